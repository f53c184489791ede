// The window program's controls as it runs: the agent in this process
// against the stand-in probe library, its windows in a window process of
// their own (this program again, started with --channel=, running the
// window program's main), the channel between them as in any host. The
// window process's driver clicks the real widgets as told in the file
// "command" of the scratch folder and writes what they show into "shown"
// every tick; the test waits for the state it expects there.
//
// After the agent has applied a control's change, refused or not, every
// control shows what the agent holds: a vector catch the probe refused
// while the core runs falls back and the log names the refusal, as it did
// before the windows had a process of their own; the log page's boxes
// show what the agent logs; the log cleared is shown empty; the sheet
// shows, after an Apply, the settings file as it is then. The boxes stayed
// as clicked: the agent's state read as before the click, so the window
// drew nothing new.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "agent_fixture.h"
#include "elf_image.h"
#include "gui_widgets.h"
#include "window_client.h"
#include "window_process.h"

/*********************************************************************
 * The window process's side: the driver
 */
namespace {

std::string _Dir(void) {
  const char* s = getenv("TEST_CONTROLS_DIR");
  return s ? s : "";
}

std::string _ReadFile(const std::string& Path) {
  std::ifstream In(Path);
  std::stringstream ss;
  ss << In.rdbuf();
  return ss.str();
}

template <typename T> T* _Find(QWidget* pRoot, const QString& sText) {
  for (T* p : pRoot->findChildren<T*>())
    if (p->text() == sText)
      return p;
  return nullptr;
}

StatusWindow* _Window(void) {
  for (QWidget* p : QApplication::topLevelWidgets())
    if (auto* w = qobject_cast<StatusWindow*>(p))
      return w;
  return nullptr;
}

// One command at a time: "N WHAT [ARG]", taken once (_Done) and then
// done (_Did).
int _Done = 0, _Did = 0;
bool _Busy = false;

void _Do(const std::string& What, const std::string& Arg) {
  StatusWindow* w = _Window();
  if (What == "click") {
    if (auto* p = _Find<QCheckBox>(w, QString::fromStdString(Arg)))
      p->click();
    else if (auto* b = _Find<QPushButton>(w, QString::fromStdString(Arg)))
      b->click();
  } else if (What == "apply") {
    // The sheet open: ConnectMode set to TCP/IP, then Apply.
    if (ConfigSheet* s = CONFIG_GetOpenSheet()) {
      s->Model().Change([](AGENT_SETTINGS& x) { x.ConnectMode = 2; });
      s->Refill();
      s->ApplyNow();
    }
  } else if (What == "cancel") {
    if (ConfigSheet* s = CONFIG_GetOpenSheet())
      s->reject();
  }
}

// What the controls show, one "name=value" a line.
void _Show(void) {
  StatusWindow* w = _Window();
  if (w == nullptr)
    return;
  w->Tick(); // what the link holds now, drawn
  std::ostringstream o;
  o << "done=" << _Did << "\napplied=" << GUI_Link().GetAppliedCount() << "\n";
  for (const char* s : {"Override", "R", "U", "S", "Register write", "Step"})
    if (auto* p = _Find<QCheckBox>(w, s))
      o << s << "=" << (p->isChecked() ? 1 : 0) << "\n"
        << s << ".enabled=" << (p->isEnabled() ? 1 : 0) << "\n";
  if (auto* p = w->findChild<QPlainTextEdit*>()) {
    std::string Log = p->toPlainText().toStdString();
    o << "log.refused=" << (Log.find("The probe refused the vector catch") != std::string::npos)
      << "\nlog.empty=" << Log.empty() << "\n";
  }
  if (ConfigSheet* s = CONFIG_GetOpenSheet())
    o << "sheet.Speed=" << s->Model().Working().Speed
      << "\nsheet.ConnectMode=" << s->Model().Working().ConnectMode
      << "\nsheet.CanApply=" << s->Model().CanApply() << "\n";
  std::string Tmp = _Dir() + "/shown.tmp";
  std::ofstream(Tmp) << o.str();
  rename(Tmp.c_str(), (_Dir() + "/shown").c_str());
}

void _Driver(void) {
  auto* pTimer = new QTimer(qApp);
  QObject::connect(pTimer, &QTimer::timeout, pTimer, [] {
    // A box the sheet raised (the restart box after an Apply) is answered.
    if (auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
      if (QAbstractButton* b = pBox->button(QMessageBox::Ok))
        b->click();
    if (_Busy)
      return;
    _Busy = true;
    std::istringstream In(_ReadFile(_Dir() + "/command"));
    int N = 0;
    std::string What, Arg;
    if (In >> N >> What && N > _Done) {
      std::getline(In, Arg);
      if (!Arg.empty() && Arg[0] == ' ')
        Arg.erase(0, 1);
      _Done = N;
      // Outside this timer's slot: a step that waits (the sheet's Apply,
      // its box) lets the timer go on answering boxes meanwhile.
      QTimer::singleShot(0, qApp, [N, What, Arg] {
        _Do(What, Arg);
        _Did = N;
      });
    }
    _Show();
    _Busy = false;
  });
  pTimer->start(10);
}

} // namespace

/*********************************************************************
 * The host's side
 */
namespace rdiagent_test {
namespace {

class WindowControls : public AgentTest {
protected:
  std::string scratch;
  std::future<int> run;
  int command = 0;
  long applied = 0; // the count of the window's changes the agent applied, at least

  void SetUp() override {
    AgentTest::SetUp();
    open();
    U32 off = 0;
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &off, nullptr), 0);
    runTo(sym("tick"));
    char tmpl[] = "/tmp/rdiagent-controls-XXXXXX";
    scratch = mkdtemp(tmpl);
    setenv("TEST_CONTROLS_DIR", scratch.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TROVIKRDI_HEADLESS_WINDOWS", "1", 1);
    setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
    setenv("KELVANE_REG_HKCU", (Scratch::Get().root + "/HKCU.reg").c_str(), 1);
    char ac[4096];
    ssize_t n = readlink("/proc/self/exe", ac, sizeof(ac) - 1);
    ASSERT_GT(n, 0);
    GUI_WindowProgram.assign(ac, (size_t)n);
  }
  void TearDown() override {
    if (run.valid()) {
      U32 dummy = 0;
      TROVIK_InfoProc(AGENT_HANDLE_ARM, RDISignal_Stop, &dummy, nullptr);
      run.wait();
    }
    GUI_StatusStop();
    SYS_MessageBoxSetHook(RecordBox, nullptr);
    std::filesystem::remove_all(scratch);
    AgentTest::TearDown();
  }
  U32 sym(const char* name) {
    sim::ElfImage image;
    std::string error;
    EXPECT_TRUE(image.load(std::string(SIM_FIRMWARE_DIR) + "/firmware_arm9.elf", error));
    auto s = image.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value & ~1u : 0;
  }
  void startRun() {
    run = std::async(std::launch::async, [] {
      RDI_ModuleHandle h = AGENT_HANDLE_ARM;
      RDI_PointHandle hit = 0;
      return TROVIK_ExecuteProc(nullptr, &h, 0, &hit);
    });
    for (int i = 0; i < 60000 && AGENT_Get(AGENT_State.Executing) == 0; i++)
      usleep(1000);
    ASSERT_NE(AGENT_Get(AGENT_State.Executing), 0u);
  }
  void startWindow() {
    GUI_StatusStart();
    ASSERT_EQ(GUI_WaitForWindow(), 1);
  }
  // What the window shows, as name -> value.
  std::map<std::string, std::string> shown() const {
    std::map<std::string, std::string> m;
    std::istringstream in(_ReadFile(scratch + "/shown"));
    std::string line;
    while (std::getline(in, line)) {
      size_t eq = line.find('=');
      if (eq != std::string::npos)
        m[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return m;
  }
  long appliedNow() const {
    auto m = shown();
    return m.count("applied") ? atol(m["applied"].c_str()) : 0;
  }
  // A command whose control's change the agent applies: what is expected
  // after it is looked for once the agent has applied it.
  void tellAgent(const std::string& what) {
    applied = appliedNow() + 1;
    tell(what);
  }
  void tell(const std::string& what) {
    ++command;
    std::string tmp = scratch + "/command.tmp";
    std::ofstream(tmp) << command << " " << what << "\n";
    rename(tmp.c_str(), (scratch + "/command").c_str());
  }
  // Waits, with a generous bound, until the window has done the last
  // command and shows every value asked for; false with what it shows.
  bool waitShown(const std::map<std::string, std::string>& want, std::string* pSaid) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto m = shown();
      bool ok = m["done"] == std::to_string(command) && atol(m["applied"].c_str()) >= applied;
      for (const auto& [k, v] : want)
        ok = ok && m[k] == v;
      if (ok)
        return true;
      if (std::chrono::steady_clock::now() > end) {
        *pSaid = _ReadFile(scratch + "/shown");
        return false;
      }
      usleep(5000);
    }
  }
  void expectShown(const std::map<std::string, std::string>& want) {
    std::string said;
    EXPECT_TRUE(waitShown(want, &said)) << said;
  }
};

// The probe refuses EmbeddedICE register 2 while the core runs, after it
// took S (0x04) with Override on: U ticked falls back, S stays, the log
// names the refusal; Override unticked (the host's mask, refused too)
// stays ticked.
TEST_F(WindowControls, ARefusedVectorCatchFallsBackInTheWindow) {
  AGENT_Set(AGENT_State.VCOverrideOn, 1);
  AGENT_Set(AGENT_State.VCOverrideMask, 0x04);
  ASSERT_EQ(AGENT_WriteVectorCatch(), 0);
  refuseWrites("ice:2");
  startRun();
  startWindow();
  expectShown({{"Override", "1"}, {"S", "1"}, {"U", "0"}, {"U.enabled", "1"}});
  STATUS_ClearLog();
  expectShown({{"log.refused", "0"}});

  tellAgent("click U");
  expectShown({{"Override", "1"}, {"U", "0"}, {"S", "1"}, {"log.refused", "1"}});
  EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideMask), 0x04u);
  tellAgent("click S");
  expectShown({{"Override", "1"}, {"U", "0"}, {"S", "1"}});
  tellAgent("click Override");
  expectShown({{"Override", "1"}, {"U", "0"}, {"S", "1"}});
  EXPECT_EQ(probe::TROVIKARM_ReadICEReg(2), 0x04u);
}

// The controls the agent takes as asked show what it then holds too, and
// the log page's boxes, which the agent does not take at all, show what it
// logs.
TEST_F(WindowControls, ControlsTakenAndShownOnlyShowTheAgent) {
  startRun();
  startWindow();
  expectShown({{"Override", "0"}, {"Register write", "0"}, {"Step", "1"}});
  tellAgent("click Override");
  expectShown({{"Override", "1"}, {"U.enabled", "1"}});
  EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideOn), 1u);
  tellAgent("click U");
  expectShown({{"U", "1"}});
  EXPECT_EQ(probe::TROVIKARM_ReadICEReg(2) & 0x02u, 0x02u);
  tell("click Register write");
  expectShown({{"Register write", "0"}});
  tell("click Step");
  expectShown({{"Step", "1"}});
  STATUS_Printf("a line the log shows");
  expectShown({{"log.empty", "0"}});
  tellAgent("click &Clear log");
  expectShown({{"log.empty", "1"}});
}

// The sheet opened from the window, the settings file edited by hand while
// it is open, then Apply of another key: the file keeps the edit, and the
// sheet shows it.
TEST_F(WindowControls, TheSheetShowsWhatTheAgentHoldsAfterAnApply) {
  startWindow();
  setInt("JTAG", "Speed", 4000);
  tell("click &Configuration");
  expectShown({{"sheet.Speed", "4000"}, {"sheet.ConnectMode", "1"}});
  char acFile[SYS_MAX_PATH];
  INI_GetFileName(acFile, sizeof(acFile));
  std::string text = _ReadFile(acFile);
  size_t at = text.find("Speed = 4000");
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, 12, "Speed = 2000");
  std::ofstream(acFile, std::ios::binary | std::ios::trunc) << text;
  tell("apply");
  expectShown({{"sheet.Speed", "2000"}, {"sheet.ConnectMode", "2"}, {"sheet.CanApply", "0"}});
  std::string saved = _ReadFile(acFile);
  EXPECT_NE(saved.find("Speed = 2000"), std::string::npos) << saved;
  EXPECT_NE(saved.find("ConnectMode = 2"), std::string::npos) << saved;
  tell("cancel");
  expectShown({});
}

} // namespace
} // namespace rdiagent_test

int main(int argc, char** argv) {
  if (argc >= 2 && strncmp(argv[1], "--channel=", 10) == 0)
    return WINDOW_Main(argc, argv, _Driver);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
