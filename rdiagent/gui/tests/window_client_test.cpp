// The agent's windows in their own process, as a host without Qt sees
// them: started, the sheet and boxes shown there while the caller waits,
// ended and reaped; the window process killed, stopped, or reaped by the
// host; without a usable display no window, boxes on standard error and
// WinRDI_Config's sheet as after Cancel.
//
// The program is its own window process: started with --channel= it runs
// the window process's main, with an answerer that clicks the boxes and
// closes the sheets as TEST_ANSWERS says (one word a box or sheet, in
// turn: a button's name, "close", "reject" a sheet, "keep" leaves it) and
// notes each in the file TEST_SEEN. Any Qt warning fails the run.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "gui_widgets.h"
#include "qt_warnings.h"
#include "window_channel.h"
#include "window_client.h"
#include "window_process.h"

/*********************************************************************
 * The window process's side: the answerer
 */
static std::vector<std::string> _Words(const char* s) {
  std::vector<std::string> a;
  std::stringstream In(s ? s : "");
  std::string w;
  while (std::getline(In, w, ','))
    a.push_back(w);
  return a;
}

static void _Note(const std::string& Line) {
  const char* sFile = getenv("TEST_SEEN");
  if (sFile == nullptr)
    return;
  std::ofstream(sFile, std::ios::app) << Line << "\n";
}

static QMessageBox::StandardButton _Button(const std::string& s) {
  for (auto [sName, b] : {std::pair{"Ok", QMessageBox::Ok}, std::pair{"Cancel", QMessageBox::Cancel},
                          std::pair{"Yes", QMessageBox::Yes}, std::pair{"No", QMessageBox::No},
                          std::pair{"Abort", QMessageBox::Abort},
                          std::pair{"Retry", QMessageBox::Retry},
                          std::pair{"Ignore", QMessageBox::Ignore}})
    if (s == sName)
      return b;
  return QMessageBox::NoButton;
}

// Waits for a box or sheet shown on the screen (exposed), notes what it
// shows and answers it with the next word.
static void _Answerer(void) {
  static std::vector<std::string> _aWord = _Words(getenv("TEST_ANSWERS"));
  static size_t _Next = 0;
  static QPointer<QWidget> _pDone; // answered already
  auto* pTimer = new QTimer(qApp);
  QObject::connect(pTimer, &QTimer::timeout, pTimer, [] {
    QWidget* p = QApplication::activeModalWidget();
    if (p == nullptr || p == _pDone || p->windowHandle() == nullptr ||
        !p->windowHandle()->isExposed() || _Next >= _aWord.size())
      return;
    _pDone = p;
    const std::string w = _aWord[_Next++];
    if (auto* pBox = qobject_cast<QMessageBox*>(p)) {
      char ac[1024];
      snprintf(ac, sizeof(ac), "box|%s|%s|%d|%d|%d|%d", qPrintable(pBox->windowTitle()),
               qPrintable(pBox->text()),
               (int)pBox->windowFlags().testFlag(Qt::WindowStaysOnTopHint), (int)pBox->icon(),
               pBox->defaultButton() ? (int)pBox->standardButton(pBox->defaultButton()) : 0,
               (int)pBox->buttons().size());
      _Note(ac);
      if (QAbstractButton* b = pBox->button(_Button(w)))
        b->click();
      else if (w == "close")
        pBox->reject();
    } else if (auto* pSheet = qobject_cast<ConfigSheet*>(p)) {
      _Note("sheet|" + pSheet->windowTitle().toStdString());
      if (w == "reject")
        pSheet->reject();
    }
  });
  pTimer->start(10);
}

/*********************************************************************
 * The host's side
 */
static std::string _Root;

static std::string _Seen(void) {
  std::ifstream In(_Root + "/seen");
  std::stringstream s;
  s << In.rdbuf();
  return s.str();
}

static void _Answers(const char* s) {
  setenv("TEST_ANSWERS", s, 1);
  setenv("TEST_SEEN", (_Root + "/seen").c_str(), 1);
  std::filesystem::remove(_Root + "/seen");
}

static void _UseOffscreen(void) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TROVIKRDI_HEADLESS_WINDOWS", "1", 1);
}

// Whether pid is a child of this process not yet reaped.
static bool _ChildThere(pid_t Pid) {
  siginfo_t Info;
  Info.si_pid = 0;
  return waitid(P_PID, (id_t)Pid, &Info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

static pid_t _StartOffscreen(void) {
  _UseOffscreen();
  GUI_StatusStart();
  CHECK(GUI_WaitForWindow() == 1);
  CHECK(GUI_IsRunning());
  pid_t Pid = GUI_WindowPid();
  CHECK(Pid > 0);
  CHECK(getpgid(Pid) == getpgid(0));
  return Pid;
}

// Stopped: the window process is gone and reaped, nothing of the agent's
// stays in the host.
static void _StopAndCheck(pid_t Pid) {
  GUI_StatusStop();
  CHECK(!GUI_IsRunning());
  CHECK(GUI_WindowPid() == 0);
  CHECK(!_ChildThere(Pid));
  CHECK(kill(Pid, 0) != 0);
  CHECK(SYS_MessageBoxGetHook(nullptr) == nullptr);
}

static std::string _SheetTitle(void) {
  char ac[128];
  CONFIG_GetSheetTitle(ac, sizeof(ac));
  return ac;
}

// Waits until the window process noted what it was asked for.
static void _WaitSeen(const std::string& What) {
  while (_Seen().find(What) == std::string::npos)
    usleep(2000);
}

// The sheet in the window process while this thread waits, twice.
static void _CaseOffscreen(void) {
  _Answers("reject,reject");
  pid_t Pid = _StartOffscreen();
  GUI_StatusStart(); // once only
  CHECK(GUI_WindowPid() == Pid);
  for (int i = 0; i < 2; i++)
    CHECK(GUI_Config(0) == 1);
  const std::string Sheet = "sheet|" + _SheetTitle() + "\n";
  CHECK(_Seen() == Sheet + Sheet);
  _StopAndCheck(Pid);
}

// A sheet open, then asked for by another of the host's threads: the second
// request only raises the open sheet and returns at once. The window
// process killed then: the first returns as after Cancel, and the agent
// goes on without windows.
static void _CaseSecondSheetRequest(void) {
  _Answers("keep");
  pid_t Pid = _StartOffscreen();
  std::atomic<bool> FirstDone{false};
  std::thread First([&] {
    CHECK(GUI_Config(0) == 1);
    FirstDone = true;
  });
  _WaitSeen("sheet|");
  CHECK(GUI_Config(1) == 1);
  CHECK(!FirstDone);
  kill(Pid, SIGKILL);
  First.join();
  CHECK(GUI_WaitForWindow() == 0);
  CHECK(!GUI_IsRunning());
  CHECK(SYS_MessageBox(nullptr, "no window", "caption", SYS_MB_YESNO | SYS_MB_DEFBUTTON2) ==
        SYS_IDNO);
  CHECK(GUI_Config(0) == 1);
  _StopAndCheck(Pid);
}

// Stopped before the window came up: the process is ended and reaped all
// the same.
static void _CaseStopWhileStarting(void) {
  _UseOffscreen();
  GUI_StatusStart();
  GUI_StatusStop();
  CHECK(!GUI_IsRunning());
  CHECK(GUI_WaitForWindow() == 0);
  CHECK(GUI_Config(1) == 1);
  CHECK(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// A thread holding the probe lock raises a box while the window's poll
// wants the probe every tick: the box appears and answers.
static void _CaseBoxFromLockedThread(void) {
  _Answers("No");
  pid_t Pid = _StartOffscreen();
  int Answer = 0;
  std::thread Host([&] {
    AGENT_ProbeLock();
    AGENT_Set(AGENT_State.Connected, 1);
    Answer = SYS_MessageBox(nullptr, "Continue?", "TrovikRDI",
                            SYS_MB_YESNOCANCEL | SYS_MB_ICONQUESTION | SYS_MB_TOPMOST);
    AGENT_Set(AGENT_State.Connected, 0);
    AGENT_ProbeUnlock();
  });
  Host.join();
  CHECK(Answer == SYS_IDNO);
  char ac[256];
  snprintf(ac, sizeof(ac), "box|TrovikRDI|Continue?|1|%d|%d|3\n", (int)QMessageBox::Question,
           (int)QMessageBox::Yes);
  CHECK(_Seen() == ac);
  _StopAndCheck(Pid);
}

// The button sets, default buttons, icons and answers as a table, asked
// for on the host's threads.
static void _CaseBoxStyles(void) {
  _Answers("Ok,Cancel,Ignore,Yes,No,Retry,close");
  pid_t Pid = _StartOffscreen();
  struct {
    U32 Style;
    int Answer;
    QMessageBox::StandardButton Default;
    int NumButtons;
    QMessageBox::Icon Icon;
  } aCase[] = {
      {SYS_MB_OK | SYS_MB_ICONERROR, SYS_IDOK, QMessageBox::Ok, 1, QMessageBox::Critical},
      {SYS_MB_OKCANCEL | SYS_MB_DEFBUTTON2, SYS_IDCANCEL, QMessageBox::Cancel, 2,
       QMessageBox::NoIcon},
      {SYS_MB_ABORTRETRYIGNORE | SYS_MB_DEFBUTTON3 | SYS_MB_ICONWARNING, SYS_IDIGNORE,
       QMessageBox::Ignore, 3, QMessageBox::Warning},
      {SYS_MB_YESNOCANCEL | SYS_MB_ICONQUESTION, SYS_IDYES, QMessageBox::Yes, 3,
       QMessageBox::Question},
      {SYS_MB_YESNO | SYS_MB_DEFBUTTON2 | SYS_MB_ICONINFORMATION, SYS_IDNO, QMessageBox::No, 2,
       QMessageBox::Information},
      {SYS_MB_RETRYCANCEL, SYS_IDRETRY, QMessageBox::Retry, 2, QMessageBox::NoIcon},
      // Closed without a button: the box's default answer.
      {SYS_MB_YESNO | SYS_MB_DEFBUTTON2, SYS_IDNO, QMessageBox::No, 2, QMessageBox::NoIcon},
  };
  for (const auto& c : aCase) {
    std::filesystem::remove(_Root + "/seen");
    int Answer = SYS_MessageBox(nullptr, "text", "caption", c.Style);
    fprintf(stderr, "style 0x%X: answer %d\n", (unsigned)c.Style, Answer);
    CHECK(Answer == c.Answer);
    char ac[256];
    snprintf(ac, sizeof(ac), "box|caption|text|0|%d|%d|%d\n", (int)c.Icon, (int)c.Default,
             c.NumButtons);
    CHECK(_Seen() == ac);
  }
  _StopAndCheck(Pid);
}

// The window process killed while a box waits: the box answers its
// default, and from then on the agent runs without windows.
static void _CaseWindowKilled(void) {
  _Answers("keep");
  pid_t Pid = _StartOffscreen();
  int Answer = 0;
  std::thread Host([&] {
    Answer = SYS_MessageBox(nullptr, "Killed?", "TrovikRDI", SYS_MB_YESNO | SYS_MB_DEFBUTTON2);
  });
  _WaitSeen("box|TrovikRDI|Killed?");
  kill(Pid, SIGKILL);
  Host.join();
  CHECK(Answer == SYS_IDNO);
  CHECK(!GUI_IsRunning());
  CHECK(GUI_Config(1) == 1);
  // Reaped by the agent, not left to the host.
  while (GUI_WindowPid() != 0)
    usleep(1000);
  CHECK(!_ChildThere(Pid));
  GUI_StatusStop();
}

// A stopped window process never holds the host up: the agent's updates
// wait, replaced by newer ones, the unload returns and the process is
// gone and reaped.
static void _CaseWindowStopped(void) {
  pid_t Pid = _StartOffscreen();
  kill(Pid, SIGSTOP);
  for (int i = 0; i < 20000; i++)
    STATUS_Printf("line %d of a log the stopped window never reads", i);
  GUI_StatusStop();
  CHECK(!_ChildThere(Pid));
  CHECK(kill(Pid, 0) != 0);
}

// A host that reaps every child, or ignores SIGCHLD: the agent's stop
// still returns, and the window process is gone.
static void _CaseHostReaps(void) {
  for (int Way = 0; Way < 2; Way++) {
    struct sigaction Before;
    std::atomic<bool> Reaping{true};
    std::thread Reaper;
    if (Way == 0) {
      struct sigaction Ignore;
      memset(&Ignore, 0, sizeof(Ignore));
      Ignore.sa_handler = SIG_IGN;
      sigaction(SIGCHLD, &Ignore, &Before);
    } else {
      Reaper = std::thread([&] {
        while (Reaping)
          if (waitpid(-1, nullptr, WNOHANG) <= 0)
            usleep(1000);
      });
    }
    pid_t Pid = _StartOffscreen();
    GUI_StatusStop();
    CHECK(kill(Pid, 0) != 0);
    if (Way == 0) {
      sigaction(SIGCHLD, &Before, nullptr);
    } else {
      Reaping = false;
      Reaper.join();
    }
  }
}

// A display or platform that is named but cannot come up: no window, and
// the window process says so and ends.
static void _CaseUnreachableDisplay(void) {
  struct {
    const char* sDisplay;
    const char* sWayland;
    const char* sPlatform;
  } aCase[] = {
      {":1987", nullptr, nullptr},
      {nullptr, "gone-0", nullptr},
      {nullptr, nullptr, "nosuchplatform"},
      {":1987", nullptr, "xcb"},
      {":1987", nullptr, "nosuchplatform;xcb:someoption"},
  };
  for (const auto& c : aCase) {
    fprintf(stderr, "DISPLAY=%s WAYLAND_DISPLAY=%s QT_QPA_PLATFORM=%s\n",
            c.sDisplay ? c.sDisplay : "-", c.sWayland ? c.sWayland : "-",
            c.sPlatform ? c.sPlatform : "-");
    for (auto [sVar, sValue] :
         {std::pair{"DISPLAY", c.sDisplay}, std::pair{"WAYLAND_DISPLAY", c.sWayland},
          std::pair{"QT_QPA_PLATFORM", c.sPlatform}}) {
      if (sValue)
        setenv(sVar, sValue, 1);
      else
        unsetenv(sVar);
    }
    GUI_StatusStart();
    CHECK(GUI_WaitForWindow() == 0);
    CHECK(!GUI_IsRunning());
    CHECK(GUI_Config(1) == 1);
    // Boxes fall back to standard error and their default button.
    CHECK(SYS_MessageBox(nullptr, "no window", "caption", SYS_MB_YESNO | SYS_MB_DEFBUTTON2) ==
          SYS_IDNO);
    GUI_StatusStop();
    CHECK(SYS_MessageBoxGetHook(nullptr) == nullptr);
    CHECK(waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
  }
}

// A box shown where no one sees it would wait for good: such a case ends
// through the alarm's signal instead (a bound against a hang only).
static void _FailIfStuck(void) { alarm(120); }

// What asks to show something, from a thread of the host: a box and the
// sheet. Without a window each returns at once, the box with its default
// answer.
static void _NothingShown(void) {
  CHECK(GUI_WaitForWindow() == 0);
  CHECK(!GUI_IsRunning());
  CHECK(GUI_WindowPid() == 0);
  CHECK(GUI_Config(1) == 1);
  CHECK(SYS_MessageBox(nullptr, "no window", "caption", SYS_MB_YESNO | SYS_MB_DEFBUTTON2) ==
        SYS_IDNO);
  int Answer = 0;
  std::thread([&] { Answer = SYS_MessageBox(nullptr, "from another thread", "caption",
                                            SYS_MB_OKCANCEL | SYS_MB_DEFBUTTON2); })
      .join();
  CHECK(Answer == SYS_IDCANCEL);
}

// Platforms not known to show something to a person count as no display:
// no window process, boxes on standard error with their default answer,
// the sheet as after Cancel; also with a display named beside them.
static void _CaseHeadlessPlatforms(void) {
  _FailIfStuck();
  const char* aPlatform[] = {"offscreen",   "minimal",  "minimal:enable_fonts",
                             "offscreen",   "offscreen;minimal", "nosuchplatform;offscreen",
                             "vkkhrdisplay", "linuxfb", "eglfs", "minimalegl",
                             "linuxfb;offscreen", "vnc", nullptr};
  for (size_t i = 0; i < sizeof(aPlatform) / sizeof(aPlatform[0]); i++) {
    const char* sDisplay = i == 3 ? ":1987" : nullptr;
    fprintf(stderr, "QT_QPA_PLATFORM=%s DISPLAY=%s\n", aPlatform[i] ? aPlatform[i] : "-",
            sDisplay ? sDisplay : "-");
    for (auto [sVar, sValue] :
         {std::pair{"QT_QPA_PLATFORM", aPlatform[i]}, std::pair{"DISPLAY", sDisplay}}) {
      if (sValue)
        setenv(sVar, sValue, 1);
      else
        unsetenv(sVar);
    }
    CHECK(GUI_HasDisplay() == 0);
    GUI_StatusStart();
    _NothingShown();
    GUI_StatusStop();
    CHECK(SYS_MessageBoxGetHook(nullptr) == nullptr);
  }
}

// A host that runs Qt itself on a platform that shows nothing: a box and
// the sheet asked for on its GUI thread return at once too, and so do
// those of a worker.
static void _CaseHeadlessQtHost(void) {
  _FailIfStuck();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char acName[] = "host";
  static char* argv[] = {acName, nullptr};
  QApplication App(argc, argv);
  GUI_StatusStart();
  _NothingShown();
  GUI_StatusStop();
}

// On a real display (the case runs under Xvfb), without the test's leave
// for headless platforms: the window comes up, and a box from a host
// thread and the sheet are shown there and answered.
static void _CaseDisplayShows(void) {
  _FailIfStuck();
  CHECK(GUI_HasDisplay());
  _Answers("No,reject");
  GUI_StatusStart();
  CHECK(GUI_WaitForWindow() == 1);
  pid_t Pid = GUI_WindowPid();
  int Answer = 0;
  std::thread([&] { Answer = SYS_MessageBox(nullptr, "Shown?", "TrovikRDI", SYS_MB_YESNO); })
      .join();
  CHECK(Answer == SYS_IDNO);
  CHECK(GUI_Config(0) == 1);
  CHECK(_Seen().find("box|TrovikRDI|Shown?|") == 0);
  CHECK(_Seen().find("\nsheet|" + _SheetTitle() + "\n") != std::string::npos);
  _StopAndCheck(Pid);
}

/*********************************************************************
 * A window program of another build: TEST_FAKE_WINDOW says what it sends
 * first ("version": a HELLO of the next version, "size": one whose Apply
 * is a byte longer, "old": no HELLO, UP at once as before the layout was
 * said). Then it reads until the agent ends the channel.
 */
static int _FakeWindow(const char* sWay) {
  const int Fd = 3;
  WINCH_LAYOUT l = WINCH_OwnLayout();
  std::vector<char> First;
  if (strcmp(sWay, "old") == 0) {
    First = WINCH_Make(WINCH_HEADER{WINCH_UP, 0, 0, 0});
  } else {
    if (strcmp(sWay, "version") == 0)
      l.Version++;
    else
      l.aSize[5]++;
    First = WINCH_Make(WINCH_HEADER{WINCH_HELLO, 0, 0, 0}, &l, sizeof(l));
  }
  if (send(Fd, First.data(), First.size(), MSG_NOSIGNAL) < 0)
    return 1;
  std::vector<char> Up = WINCH_Make(WINCH_HEADER{WINCH_UP, 0, 0, 0});
  send(Fd, Up.data(), Up.size(), MSG_NOSIGNAL);
  std::vector<char> Buffer(WINCH_MAX_PACKET);
  while (recv(Fd, Buffer.data(), Buffer.size(), 0) > 0) {
  }
  return 0;
}

// Standard error of this process into a file while f runs; what it got.
static std::string _StderrOf(const std::function<void()>& f) {
  fflush(stderr);
  const std::string File = _Root + "/stderr";
  int Saved = dup(2);
  int To = open(File.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  dup2(To, 2);
  close(To);
  f();
  fflush(stderr);
  dup2(Saved, 2);
  close(Saved);
  std::ifstream In(File);
  std::stringstream ss;
  ss << In.rdbuf();
  return ss.str();
}

// A window program that reports another layout of the channel, or none:
// the agent takes nothing of it, says so once on standard error, ends it
// and goes on without windows (the sheet as after Cancel, boxes with their
// default answer on standard error).
static void _CaseOtherLayout(void) {
  _FailIfStuck();
  for (const char* sWay : {"version", "size", "old"}) {
    fprintf(stderr, "window program: %s\n", sWay);
    setenv("TEST_FAKE_WINDOW", sWay, 1);
    _UseOffscreen();
    pid_t Pid = 0;
    std::string Said = _StderrOf([&] {
      GUI_StatusStart();
      CHECK(GUI_WaitForWindow() == 0);
      Pid = GUI_WindowPid();
      CHECK(!GUI_IsRunning());
      CHECK(GUI_Config(0) == 1);
      CHECK(SYS_MessageBox(nullptr, "no window", "caption", SYS_MB_YESNO | SYS_MB_DEFBUTTON2) ==
            SYS_IDNO);
      // Ended by the agent, not by the unload.
      while (GUI_WindowPid() != 0)
        usleep(1000);
      GUI_StatusStop();
    });
    const std::string Line = "does not match this library";
    size_t At = Said.find(Line);
    CHECK(At != std::string::npos);
    CHECK(Said.find(Line, At + 1) == std::string::npos);
    CHECK(Said.find("process ended") == std::string::npos);
    if (strcmp(sWay, "version") == 0)
      CHECK(Said.find("its channel layout 2, the library's 1") != std::string::npos);
    if (Pid > 0)
      CHECK(!_ChildThere(Pid));
    fprintf(stderr, "%s", Said.c_str());
  }
  unsetenv("TEST_FAKE_WINDOW");
}

int main(int argc, char** argv) {
  if (argc >= 2 && strncmp(argv[1], "--channel=", 10) == 0) {
    if (const char* sWay = getenv("TEST_FAKE_WINDOW"))
      return _FakeWindow(sWay);
    qInstallMessageHandler(FailOnQtWarnings);
    return WINDOW_Main(argc, argv, _Answerer);
  }
  if (argc != 2)
    return 2;
  GUI_WindowProgram = "/proc/self/exe";
  {
    char ac[4096];
    ssize_t n = readlink("/proc/self/exe", ac, sizeof(ac) - 1);
    if (n > 0)
      GUI_WindowProgram.assign(ac, (size_t)n);
  }
  _Root = MakeTestHome("rdiagent-window");
  std::string Case = argv[1];
  if (Case != "displayShows") {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  unsetenv("TROVIKRDI_HEADLESS_WINDOWS");
  qInstallMessageHandler(FailOnQtWarnings);
  if (Case == "offscreen") {
    _CaseOffscreen();
  } else if (Case == "secondSheetRequest") {
    _CaseSecondSheetRequest();
  } else if (Case == "stopWhileStarting") {
    _CaseStopWhileStarting();
  } else if (Case == "boxFromLockedThread") {
    _CaseBoxFromLockedThread();
  } else if (Case == "boxStyles") {
    _CaseBoxStyles();
  } else if (Case == "windowKilled") {
    _CaseWindowKilled();
  } else if (Case == "windowStopped") {
    _CaseWindowStopped();
  } else if (Case == "hostReaps") {
    _CaseHostReaps();
  } else if (Case == "unreachableDisplay") {
    _CaseUnreachableDisplay();
  } else if (Case == "headlessPlatforms") {
    _CaseHeadlessPlatforms();
  } else if (Case == "headlessQtHost") {
    _CaseHeadlessQtHost();
  } else if (Case == "displayShows") {
    unsetenv("QT_QPA_PLATFORM");
    _CaseDisplayShows();
  } else if (Case == "otherLayout") {
    _CaseOtherLayout();
  } else if (Case == "exitWhileRunning") {
    // A host that leaves through exit() with the window up: the window
    // process ends with it.
    _StartOffscreen();
    std::filesystem::remove_all(_Root);
    exit(g_CheckFailures ? 1 : 0);
  } else {
    unsetenv("QT_QPA_PLATFORM");
    CHECK(!GUI_HasDisplay());
    GUI_StatusStart();
    CHECK(!GUI_IsRunning());
    CHECK(GUI_WaitForWindow() == 0);
    CHECK(GUI_Config(1) == 1);
    GUI_StatusStop();
  }
  std::filesystem::remove_all(_Root);
  return g_CheckFailures ? 1 : 0;
}
