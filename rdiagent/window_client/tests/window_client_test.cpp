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
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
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
    if (getenv("TEST_SAY")) // onto the host's standard error, a terminal there
      fprintf(stderr, "answering %s\n", w.c_str());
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

// Whether pid is a child of this process not yet reaped (the window
// process is a clone child: only a wait for every kind of child sees it).
static bool _ChildThere(pid_t Pid) {
  siginfo_t Info;
  Info.si_pid = 0;
  return waitid(P_PID, (id_t)Pid, &Info, WEXITED | WNOHANG | WNOWAIT | __WALL) == 0;
}

// No child at all, of any kind.
static bool _NoChildLeft(void) {
  return waitpid(-1, nullptr, WNOHANG | __WALL) < 0 && errno == ECHILD;
}

// The controlling terminal of a process (0: none), from /proc.
static long _TerminalOf(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  size_t At = s.rfind(')');
  if (At == std::string::npos)
    return -1;
  std::istringstream Rest(s.substr(At + 2));
  std::string State;
  long PPid = 0, PGrp = 0, Session = 0, Tty = -1;
  Rest >> State >> PPid >> PGrp >> Session >> Tty;
  return Tty;
}

static pid_t _StartOffscreen(void) {
  _UseOffscreen();
  GUI_StatusStart();
  CHECK(GUI_WaitForWindow() == 1);
  CHECK(GUI_IsRunning());
  pid_t Pid = GUI_WindowPid();
  CHECK(Pid > 0);
  // A session of its own, without a terminal: nothing a terminal sends to
  // the host's group reaches it.
  CHECK(getsid(Pid) == Pid);
  CHECK(getpgid(Pid) == Pid);
  CHECK(_TerminalOf(Pid) == 0);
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
  CHECK(_NoChildLeft());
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
    CHECK(_NoChildLeft());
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
 * Stand-ins for the window program (TEST_WINDOW_MODE), speaking the
 * channel themselves
 */
static bool _SendAll(int Fd, const std::vector<char>& Msg) {
  for (;;) {
    ssize_t r = send(Fd, Msg.data(), Msg.size(), MSG_NOSIGNAL);
    if (r >= 0)
      return true;
    if (errno != EINTR)
      return false;
  }
}

// The next message of a type; false at the channel's end.
// With Any, the next message of whatever type.
static bool _RecvType(int Fd, uint32_t Type, uint32_t Id, std::vector<char>* pMsg = nullptr,
                      bool Any = false) {
  std::vector<char> Buffer(WINCH_MAX_PACKET);
  for (;;) {
    ssize_t r = recv(Fd, Buffer.data(), Buffer.size(), 0);
    if (r < 0 && errno == EINTR)
      continue;
    if (r < (ssize_t)sizeof(WINCH_HEADER))
      return false;
    WINCH_HEADER h;
    memcpy(&h, Buffer.data(), sizeof(h));
    if (Any || (h.Type == Type && (Id == 0 || h.Id == Id))) {
      if (pMsg)
        pMsg->assign(Buffer.data(), Buffer.data() + r);
      return true;
    }
  }
}

static int _StandIn(const std::string& Mode, int Fd) {
  if (Mode == "never-up") { // never says anything
    for (;;)
      pause();
  }
  if (Mode == "fork-hold") {
    // Ends at once, its channel held by a process of its own that ends at
    // the channel's end.
    if (fork() == 0) {
      setsid(); // the window's pid is no longer its session's
      char b[64];
      while (read(Fd, b, sizeof(b)) > 0 || errno == EINTR) {
      }
      _exit(0);
    }
    _exit(0);
  }
  _SendAll(Fd, WINCH_MakeHello()); // this build's layout first, as the program does
  if (!_RecvType(Fd, WINCH_STATE, 0))
    return 0;
  _SendAll(Fd, WINCH_Make(WINCH_HEADER{WINCH_UP, 0, 0, 0}));
  if (Mode == "flood-actions") {
    // The controls as fast as the channel takes them, then a call behind
    // them: answered once the agent is through.
    for (uint32_t i = 0; i < 200000; i++) {
      // Each a use the agent takes: Clear log has no argument.
      WINCH_HEADER h = i % 3 == 0 ? WINCH_HEADER{WINCH_ACTION, 0, WINCH_ACTION_CLEAR_LOG, 0}
                                  : WINCH_HEADER{WINCH_ACTION, 0, WINCH_ACTION_HIDDEN, i & 1};
      if (!_SendAll(Fd, WINCH_Make(h)))
        return 1;
    }
    _SendAll(Fd, WINCH_Make(WINCH_HEADER{WINCH_CALL, 1, WINCH_CALL_DLL_VERSION, 0}));
    // The call may bring a box of the probe library's loader first: each
    // is answered as a person would.
    std::vector<char> Msg;
    while (_RecvType(Fd, 0xFFFFFFFF, 0, &Msg, true)) {
      WINCH_HEADER h;
      memcpy(&h, Msg.data(), sizeof(h));
      if (h.Type == WINCH_BOX) {
        _SendAll(Fd, WINCH_Make(WINCH_HEADER{WINCH_BOX_ANSWER, h.Id, 0, SYS_IDOK}));
      } else if (h.Type == WINCH_RESULT && h.Id == 1) {
        _Note("flood answered");
        break;
      }
    }
    while (_RecvType(Fd, 0xFFFFFFFF, 0)) {
    }
    return 0;
  }
  if (Mode == "flood-calls") {
    // Calls while never reading an answer, until the channel takes no more
    // for a second.
    int Sent = 0;
    while (Sent < 100000) {
      std::vector<char> Msg = WINCH_Make(
          WINCH_HEADER{WINCH_CALL, (uint32_t)Sent + 1, WINCH_CALL_DLL_VERSION, 0});
      ssize_t r = send(Fd, Msg.data(), Msg.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r > 0) {
        Sent++;
        continue;
      }
      if (errno == EINTR)
        continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        return 1;
      struct pollfd Out = {Fd, POLLOUT, 0};
      if (poll(&Out, 1, 1000) == 0)
        break;
    }
    _Note("calls sent " + std::to_string(Sent));
    for (;;)
      pause(); // ended by the agent
  }
  return 2;
}

/*********************************************************************
 * A terminal's signals
 */
static std::atomic<int> s_aSignalsSeen[3];

static void _CountSignal(int Sig) {
  s_aSignalsSeen[Sig == SIGINT ? 0 : Sig == SIGQUIT ? 1 : 2]++;
}

static char _StateOf(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  size_t At = s.rfind(')');
  return At == std::string::npos || At + 2 >= s.size() ? '?' : s[At + 2];
}

// The host as a debugger run from a terminal: the session's leader in the
// foreground, catching Ctrl-C, Ctrl-\ and Ctrl-Z to stop its target, with
// TOSTOP set. Its window process writes to the same terminal (its
// standard error) when it answers a box.
static int _TerminalHost(const char* sTerminal, int UpFd) {
  setsid();
  int Tty = open(sTerminal, O_RDWR);
  if (Tty < 0 || ioctl(Tty, TIOCSCTTY, 0) != 0)
    return 3;
  struct termios t;
  tcgetattr(Tty, &t);
  t.c_lflag |= ISIG | TOSTOP;
  tcsetattr(Tty, TCSANOW, &t);
  for (int Std : {0, 1, 2})
    dup2(Tty, Std);
  close(Tty);
  _FailIfStuck();
  struct sigaction Count;
  memset(&Count, 0, sizeof(Count));
  Count.sa_handler = _CountSignal;
  Count.sa_flags = SA_RESTART;
  for (int Sig : {SIGINT, SIGQUIT, SIGTSTP})
    sigaction(Sig, &Count, nullptr);
  _Answers("Ok");
  setenv("TEST_SAY", "1", 1);
  pid_t Pid = _StartOffscreen();
  if (write(UpFd, "u", 1) != 1)
    return 3;
  close(UpFd);
  while (s_aSignalsSeen[0] == 0 || s_aSignalsSeen[1] == 0 || s_aSignalsSeen[2] == 0)
    usleep(1000);
  CHECK(GUI_IsRunning());
  CHECK(_ChildThere(Pid));
  CHECK(_StateOf(Pid) != 'T');
  // The window still answers, and its line on the terminal does not stop it.
  CHECK(SYS_MessageBox(nullptr, "Still there?", "TrovikRDI", SYS_MB_OKCANCEL | SYS_MB_DEFBUTTON2) ==
        SYS_IDOK);
  CHECK(_Seen().find("box|TrovikRDI|Still there?|") == 0);
  _StopAndCheck(Pid);
  return g_CheckFailures ? 1 : 0;
}

// Ctrl-C, Ctrl-\ and Ctrl-Z typed on the terminal where the host runs in
// the foreground: the host takes them, the window stays and still
// answers, and the unload ends it.
static void _CaseTerminalSignals(void) {
  int Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  CHECK(Master >= 0 && grantpt(Master) == 0 && unlockpt(Master) == 0);
  if (Master < 0)
    return;
  std::string Terminal = ptsname(Master);
  int aUp[2];
  CHECK(pipe2(aUp, O_CLOEXEC) == 0);
  pid_t Host = fork();
  if (Host == 0) {
    close(Master);
    close(aUp[0]);
    _exit(_TerminalHost(Terminal.c_str(), aUp[1]));
  }
  close(aUp[1]);
  // Reads the terminal all the while, so that nothing written there waits.
  std::string Said;
  auto Drain = [&](int Ms) {
    struct pollfd p[2] = {{Master, POLLIN, 0}, {aUp[0], POLLIN, 0}};
    if (poll(p, 2, Ms) <= 0)
      return false;
    if (p[0].revents & POLLIN) {
      char ac[4096];
      ssize_t n = read(Master, ac, sizeof(ac));
      if (n > 0)
        Said.append(ac, (size_t)n);
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      char c;
      return read(aUp[0], &c, 1) == 1;
    }
    return false;
  };
  bool Up = false;
  for (auto End = std::chrono::steady_clock::now() + std::chrono::seconds(120);
       !Up && std::chrono::steady_clock::now() < End;)
    Up = Drain(100);
  CHECK(Up);
  // ^C, ^\ and ^Z, as a person types them.
  for (char c : {'\x03', '\x1c', '\x1a'})
    CHECK(write(Master, &c, 1) == 1);
  int Status = -1;
  for (auto End = std::chrono::steady_clock::now() + std::chrono::seconds(180);
       std::chrono::steady_clock::now() < End;) {
    if (waitpid(Host, &Status, WNOHANG) == Host)
      break;
    Drain(20);
  }
  if (!WIFEXITED(Status) && !WIFSIGNALED(Status)) {
    kill(Host, SIGKILL);
    waitpid(Host, &Status, 0);
  }
  while (Drain(0)) {
  }
  for (char ac[4096];;) { // what is left on the terminal
    struct pollfd p = {Master, POLLIN, 0};
    ssize_t n = poll(&p, 1, 0) == 1 ? read(Master, ac, sizeof(ac)) : 0;
    if (n <= 0)
      break;
    Said.append(ac, (size_t)n);
  }
  fprintf(stderr, "the terminal showed:\n%s\n", Said.c_str());
  CHECK(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
  CHECK(Said.find("answering Ok") != std::string::npos);
  close(Master);
  close(aUp[0]);
}

/*********************************************************************
 * Bounded waits
 */
// A box and the sheet asked for at once, from two threads of the host:
// each returns as without a window within 30 s, and the window process is
// ended and reaped by the agent.
static void _BoxAndSheetReturn(void) {
  auto Start = std::chrono::steady_clock::now();
  int Answer = 0, Config = 0;
  std::thread Box([&] {
    Answer = SYS_MessageBox(nullptr, "no answer", "caption", SYS_MB_YESNO | SYS_MB_DEFBUTTON2);
  });
  std::thread Sheet([&] { Config = GUI_Config(0); });
  Box.join();
  Sheet.join();
  double Took = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
  fprintf(stderr, "the box and the sheet returned after %.1f s\n", Took);
  CHECK(Took < 30);
  CHECK(Answer == SYS_IDNO);
  CHECK(Config == 1);
  CHECK(!GUI_IsRunning());
  CHECK(GUI_WaitForWindow() == 0);
}

// A display that takes the connection and never answers (a loopback X
// display whose listener accepts nothing), and a window program that
// never says it is up, with and without a pidfd: both return within the
// bound, and no child is left.
static void _CaseNoAnswer(void) {
  _FailIfStuck();
  int Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int Display = -1;
  for (int n = 50; n < 200 && Display < 0; n++) {
    struct sockaddr_in a;
    memset(&a, 0, sizeof(a));
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)(6000 + n));
    if (bind(Listener, (struct sockaddr*)&a, sizeof(a)) == 0 && listen(Listener, 8) == 0)
      Display = n;
  }
  CHECK(Display >= 0);
  struct {
    const char* sWhat;
    bool Hung; // the display, else the window program
    bool NoPidFd;
  } aCase[] = {
      {"display that never answers", true, false},
      {"window program never up", false, false},
      {"window program never up, no pidfd", false, true},
  };
  for (const auto& c : aCase) {
    fprintf(stderr, "%s\n", c.sWhat);
    if (c.Hung) {
      unsetenv("QT_QPA_PLATFORM");
      unsetenv("TEST_WINDOW_MODE");
      setenv("DISPLAY", ("127.0.0.1:" + std::to_string(Display)).c_str(), 1);
    } else {
      _UseOffscreen();
      setenv("TEST_WINDOW_MODE", "never-up", 1);
    }
    GUI_SpawnWithoutPidFd = c.NoPidFd;
    GUI_StatusStart();
    _BoxAndSheetReturn();
    pid_t Pid = GUI_WindowPid();
    if (!c.NoPidFd) { // ended and reaped before the unload
      while (GUI_WindowPid() != 0)
        usleep(1000);
      CHECK(!_ChildThere(Pid));
    }
    GUI_StatusStop();
    CHECK(_NoChildLeft());
    unsetenv("DISPLAY");
  }
  GUI_SpawnWithoutPidFd = false;
  unsetenv("TEST_WINDOW_MODE");
  close(Listener);
}

/*********************************************************************
 * The child's life
 */
static int s_AliveFd = -1;
static void _SayAlive(int) {
  ssize_t r = write(s_AliveFd, "a", 1);
  (void)r;
}

// A host that reaps every child takes the window process once it ended,
// and its pid goes to a process of the host's own. The unload must leave
// that one alone, with a pidfd and without. The pid is given again
// through ns_last_pid, in a pid namespace of the case's own (with its own
// /proc), so that no other process of the machine gets a pid sooner than
// it would; skipped where that cannot be made (not root).
static void _PidReusedRows(void) {
  prctl(PR_SET_CHILD_SUBREAPER, 1); // the holder of the channel ends here
  for (bool NoPidFd : {false, true}) {
    fprintf(stderr, "%s\n", NoPidFd ? "without a pidfd" : "with a pidfd");
    _UseOffscreen();
    setenv("TEST_WINDOW_MODE", "fork-hold", 1);
    GUI_SpawnWithoutPidFd = NoPidFd;
    GUI_StatusStart();
    pid_t Pid = 0;
    while ((Pid = GUI_WindowPid()) == 0)
      usleep(1000);
    siginfo_t Info;
    CHECK(waitid(P_PID, (id_t)Pid, &Info, WEXITED) == 0);
    pid_t Stranger = -1;
    int aAlive[2] = {-1, -1};
    for (int Try = 0; Try < 50 && Stranger != Pid; Try++) {
      if (Stranger > 0) {
        kill(Stranger, SIGKILL);
        waitpid(Stranger, nullptr, 0);
        close(aAlive[0]);
      }
      CHECK(pipe2(aAlive, O_CLOEXEC) == 0);
      int Last = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
      std::string Before = std::to_string(Pid - 1);
      if (Last >= 0 && write(Last, Before.data(), Before.size()) < 0)
        fprintf(stderr, "ns_last_pid: %s\n", strerror(errno));
      if (Last >= 0)
        close(Last);
      Stranger = fork();
      if (Stranger == 0) {
        // Says it lives when asked: a signal it handles never runs once a
        // SIGKILL is there.
        s_AliveFd = aAlive[1];
        signal(SIGUSR1, _SayAlive);
        _SayAlive(0);
        for (;;)
          pause();
      }
      close(aAlive[1]);
      char c = 0;
      CHECK(read(aAlive[0], &c, 1) == 1); // ready
    }
    if (Stranger != Pid) {
      fprintf(stderr, "SKIPPED: the pid %d could not be given again (needs root): got %d\n",
              (int)Pid, (int)Stranger);
    } else {
      GUI_StatusStop();
      kill(Stranger, SIGUSR1);
      char c = 0;
      CHECK(read(aAlive[0], &c, 1) == 1); // not killed: it answers
    }
    close(aAlive[0]);
    if (Stranger > 0) {
      kill(Stranger, SIGKILL);
      waitpid(Stranger, nullptr, 0);
    }
    GUI_StatusStop();
    while (waitpid(-1, nullptr, __WALL) > 0) { // the channel's holder
    }
    CHECK(_NoChildLeft());
  }
  GUI_SpawnWithoutPidFd = false;
  unsetenv("TEST_WINDOW_MODE");
}

static void _CasePidReused(void) {
#ifdef __SANITIZE_THREAD__
  // Under ThreadSanitizer the rows hang in the namespace's processes.
  fprintf(stderr, "SKIPPED: not run under ThreadSanitizer\n");
  return;
#endif
  _FailIfStuck();
  pid_t Outer = fork();
  if (Outer == 0) {
    // Ends with the case, and the namespace with its first process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) {
      fprintf(stderr, "SKIPPED: no pid namespace of the case's own (%s)\n", strerror(errno));
      _exit(0);
    }
    pid_t Init = fork();
    if (Init == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
        fprintf(stderr, "SKIPPED: no /proc of the case's own (%s)\n", strerror(errno));
        _exit(0);
      }
      // The namespace's first process takes no signal of its own (an
      // abort included): the rows run in a child of it.
      pid_t Rows = fork();
      if (Rows == 0) {
        _FailIfStuck();
        _PidReusedRows();
        _exit(g_CheckFailures ? 1 : 0);
      }
      int Status = 0;
      while (waitpid(Rows, &Status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 1);
    }
    int Status = 0;
    while (waitpid(Init, &Status, 0) < 0 && errno == EINTR) {
    }
    _exit(WIFEXITED(Status) ? WEXITSTATUS(Status) : 1);
  }
  int Status = 0;
  CHECK(waitpid(Outer, &Status, 0) == Outer);
  CHECK(WIFEXITED(Status) && WEXITSTATUS(Status) == 0);
}

// A window program that floods its controls: the agent keeps at most one
// of each kind waiting, and the call behind them is answered.
static void _CaseFloodActions(void) {
  _FailIfStuck();
  _Answers("");
  _UseOffscreen();
  setenv("TEST_WINDOW_MODE", "flood-actions", 1);
  GUI_StatusStart();
  CHECK(GUI_WaitForWindow() == 1);
  size_t Most = 0;
  while (_Seen().find("flood answered") == std::string::npos) {
    Most = std::max(Most, GUI_HeldFromWindow());
    usleep(1000);
  }
  fprintf(stderr, "at most %zu of the window's messages held\n", Most);
  CHECK(Most <= 3);
  GUI_StatusStop();
  CHECK(_NoChildLeft());
  unsetenv("TEST_WINDOW_MODE");
}

// A window program that calls and never reads the answers: the agent
// takes no more calls than its bound, and holds no more answers.
static void _CaseFloodCalls(void) {
  _FailIfStuck();
  _Answers("");
  _UseOffscreen();
  setenv("TEST_WINDOW_MODE", "flood-calls", 1);
  GUI_StatusStart();
  CHECK(GUI_WaitForWindow() == 1);
  while (_Seen().find("calls sent") == std::string::npos)
    usleep(1000);
  int Sent = atoi(_Seen().c_str() + strlen("calls sent "));
  fprintf(stderr, "the window sent %d calls; the agent holds %zu of them and %zu answers\n", Sent,
          GUI_HeldFromWindow(), GUI_HeldForWindow());
  CHECK(Sent < 100000);
  CHECK(GUI_HeldFromWindow() <= GUI_MAX_CALLS_IN_FLIGHT);
  CHECK(GUI_HeldForWindow() <= GUI_MAX_CALLS_IN_FLIGHT);
  GUI_StatusStop();
  CHECK(_NoChildLeft());
  unsetenv("TEST_WINDOW_MODE");
}

static long _RssKb(pid_t Pid) {
  std::ifstream In("/proc/" + std::to_string(Pid) + "/status");
  std::string Line;
  while (std::getline(In, Line))
    if (Line.compare(0, 6, "VmRSS:") == 0)
      return atol(Line.c_str() + 6);
  return -1;
}

// The window program keeps answers only for its own waiting calls: 4,000
// answers nobody asked for (60 kB each) leave it as it was. This test is
// the agent: it starts the window program on a channel of its own.
static void _CaseWindowDropsStrayResults(void) {
  _FailIfStuck();
  _UseOffscreen();
  _Answers("Ok,Ok");
  int aPair[2];
  CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aPair) == 0);
  pid_t Window = fork();
  if (Window == 0) {
    dup2(aPair[1], 3);
    // Under AddressSanitizer freed blocks wait in a quarantine, which
    // would count here as kept.
    const char* sAsan = getenv("ASAN_OPTIONS");
    setenv("ASAN_OPTIONS",
           (std::string(sAsan ? sAsan : "") + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0")
               .c_str(),
           1);
    std::string Parent = "--parent=" + std::to_string(getppid());
    execl(GUI_WindowProgram.c_str(), GUI_WindowProgram.c_str(), "--channel=3", Parent.c_str(),
          (char*)nullptr);
    _exit(127);
  }
  close(aPair[1]);
  int Fd = aPair[0];
  STATUS_SNAPSHOT Snap{};
  CHECK(_SendAll(Fd, WINCH_MakeHello())); // as the agent does, first
  CHECK(_SendAll(Fd, WINCH_Make(WINCH_HEADER{WINCH_STATE, 0, 0, 0}, &Snap, sizeof(Snap))));
  CHECK(_RecvType(Fd, WINCH_UP, 0));
  // Settled first: a box shown and answered.
  auto Box = [&](uint32_t Id) {
    CHECK(_SendAll(Fd, WINCH_MakeBox(Id, SYS_MB_OK, "caption", "sync")));
    CHECK(_RecvType(Fd, WINCH_BOX_ANSWER, Id));
  };
  Box(1);
  long Before = _RssKb(Window);
  std::vector<char> Payload(60000, 'r');
  for (uint32_t i = 0; i < 4000; i++)
    CHECK(_SendAll(Fd, WINCH_Make(WINCH_HEADER{WINCH_RESULT, 100 + i, 0, 0}, Payload.data(),
                                  Payload.size())));
  Box(2); // behind the answers: they are all taken
  long After = _RssKb(Window);
  fprintf(stderr, "the window process grew by %ld kB\n", After - Before);
  CHECK(After - Before < 64 * 1024);
  close(Fd);
  int Status = 0;
  CHECK(waitpid(Window, &Status, 0) == Window);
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
      CHECK(Said.find("its channel layout " + std::to_string(WINCH_VERSION + 1) +
                      ", the library's " + std::to_string(WINCH_VERSION)) != std::string::npos);
    if (Pid > 0)
      CHECK(!_ChildThere(Pid));
    fprintf(stderr, "%s", Said.c_str());
  }
  unsetenv("TEST_FAKE_WINDOW");
}

// A window program that cannot be run (no execute right): its start ends
// before the exec, the agent goes on without windows, and no child is left,
// not even the zombie of one that never got its exit signal.
static void _CaseExecFails(void) {
  _FailIfStuck();
  const std::string Before = GUI_WindowProgram;
  GUI_WindowProgram = _Root + "/not-a-program";
  std::ofstream(GUI_WindowProgram) << "not a program\n";
  for (bool WithoutPidFd : {false, true}) {
    GUI_SpawnWithoutPidFd = WithoutPidFd;
    _UseOffscreen();
    GUI_StatusStart();
    CHECK(GUI_WaitForWindow() == 0);
    CHECK(GUI_Config(0) == 1);
    GUI_StatusStop();
    CHECK(_NoChildLeft());
  }
  GUI_SpawnWithoutPidFd = false;
  GUI_WindowProgram = Before;
}

// Refuses, in this process and its children, a system call whose first
// argument has Bits set (Mask) or equals Bits (not Mask), with Error: a
// sandbox's filter, or a kernel that lacks what is asked. A mask of no bits
// refuses every call.
static bool _Refuse(long Nr, uint32_t Bits, bool Mask, int Error) {
  const bool Every = Mask && Bits == 0;
  struct sock_filter aCode[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)Nr, 0, 2), // another: allowed
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
      Every ? sock_filter BPF_JUMP(BPF_JMP | BPF_JA | BPF_K, 1, 0, 0)
            : sock_filter BPF_JUMP(BPF_JMP | (Mask ? BPF_JSET : BPF_JEQ) | BPF_K, Bits, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ((uint32_t)Error & SECCOMP_RET_DATA)),
  };
  struct sock_fprog Prog = {(unsigned short)(sizeof(aCode) / sizeof(aCode[0])), aCode};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &Prog) == 0;
}

// Where clone's pidfd flag is refused (a kernel that does not know it, a
// sandbox's filter that refuses it with EPERM or ENOSYS), or waits on a
// pidfd are (kernels 5.2 and 5.3), or signals through a pidfd (older
// container profiles): the window comes up, and the stop leaves no child,
// not even a zombie. Each in a process of its own, the filter installed
// there.
static void _CasePidFdRefused(void) {
  _FailIfStuck();
  struct Refusal {
    const char* sName;
    long Nr;
    uint32_t Bits;
    bool Mask;
    int Error;
  };
  const Refusal aRefusal[] = {
      {"clone's pidfd flag, EINVAL", SYS_clone, 0x1000 /* CLONE_PIDFD */, true, EINVAL},
      {"clone's pidfd flag, EPERM", SYS_clone, 0x1000, true, EPERM},
      {"clone's pidfd flag, ENOSYS", SYS_clone, 0x1000, true, ENOSYS},
      {"waits on a pidfd, EINVAL", SYS_waitid, 3 /* P_PIDFD */, false, EINVAL},
      {"waits on a pidfd, EPERM", SYS_waitid, 3, false, EPERM},
      {"the pidfd's signal, EPERM", SYS_pidfd_send_signal, 0, true, EPERM},
      {"the pidfd's signal, ENOSYS", SYS_pidfd_send_signal, 0, true, ENOSYS},
  };
  for (const Refusal& r : aRefusal) {
    pid_t Pid = fork();
    if (Pid == 0) {
      if (!_Refuse(r.Nr, r.Bits, r.Mask, r.Error))
        _exit(3);
      _UseOffscreen();
      GUI_StatusStart();
      CHECK(GUI_WaitForWindow() == 1);
      GUI_StatusStop();
      CHECK(_NoChildLeft());
      _exit(g_CheckFailures ? 1 : 0);
    }
    int Status = -1;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    if (!(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)) {
      fprintf(stderr, "%s: the child ended with %d\n", r.sName, Status);
      CHECK(false);
    }
  }
}

// A host with only a few descriptors to spare (its standard ones open):
// the window process's start runs out of them at one stage or another, the
// child before its exec among them, whose start time is never read. The
// agent goes on, each round's child is reaped, whatever it got to. Each
// limit in a process of its own.
static void _CaseFewDescriptors(void) {
#ifdef __SANITIZE_ADDRESS__
  // UBSan's check of an object's type reads its memory through a pipe of
  // its own, which the limit leaves no room for: it reports a fault where
  // there is none.
  fprintf(stderr, "skipped under AddressSanitizer and UBSan\n");
  return;
#endif
  _FailIfStuck();
  for (rlim_t Limit : {5, 6, 7, 8, 9}) {
    pid_t Pid = fork();
    if (Pid == 0) {
      syscall(SYS_close_range, 3, ~0u, 0);
      struct rlimit r = {Limit, Limit};
      if (setrlimit(RLIMIT_NOFILE, &r) != 0)
        _exit(3);
      _UseOffscreen();
      for (int Round = 0; Round < 3; Round++) {
        GUI_StatusStart();
        GUI_WaitForWindow();
        GUI_StatusStop();
        if (!_NoChildLeft())
          _exit(10 + Round);
      }
      _exit(g_CheckFailures ? 1 : 0);
    }
    int Status = -1;
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    if (!(WIFEXITED(Status) && WEXITSTATUS(Status) == 0)) {
      fprintf(stderr, "RLIMIT_NOFILE %d: the child ended with %d\n", (int)Limit, Status);
      CHECK(false);
    }
  }
}

int main(int argc, char** argv) {
  if (argc >= 2 && strncmp(argv[1], "--channel=", 10) == 0) {
    if (const char* sMode = getenv("TEST_WINDOW_MODE"))
      return _StandIn(sMode, atoi(argv[1] + 10));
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
  } else if (Case == "terminalSignals") {
    _CaseTerminalSignals();
  } else if (Case == "noAnswer") {
    _CaseNoAnswer();
  } else if (Case == "pidReused") {
    _CasePidReused();
  } else if (Case == "floodActions") {
    _CaseFloodActions();
  } else if (Case == "floodCalls") {
    _CaseFloodCalls();
  } else if (Case == "windowDropsStrayResults") {
    _CaseWindowDropsStrayResults();
  } else if (Case == "displayShows") {
    unsetenv("QT_QPA_PLATFORM");
    _CaseDisplayShows();
  } else if (Case == "otherLayout") {
    _CaseOtherLayout();
  } else if (Case == "execFails") {
    _CaseExecFails();
  } else if (Case == "pidfdRefused") {
    _CasePidFdRefused();
  } else if (Case == "fewDescriptors") {
    _CaseFewDescriptors();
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
