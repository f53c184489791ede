// The status thread as a host without Qt sees it: started, the sheet shown
// on the thread while the caller waits, stopped and joined; message boxes
// on the thread, also for a caller holding the probe lock while the
// window's timer wants the probe; without a usable display no window, boxes
// on standard error and WinRDI_Config's sheet as after Cancel.
// Any Qt warning fails the run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QWindow>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "agent.h"
#include "gui_runtime.h"
#include "gui_widgets.h"
#include "qt_warnings.h"

// A host that leaves through exit() with the window up ends with the
// window's thread stopped where it was: the font data Qt keeps for that
// thread is never freed.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

// What the box looked like when the answerer saw it.
struct SeenBox {
  QString sTitle, sText;
  bool OnTop = false;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  QMessageBox::StandardButton Default = QMessageBox::NoButton;
  int NumButtons = 0;
};

// Arms a timer on the GUI thread that waits for a message box shown on the
// screen (exposed: the window system's events reach the window's loop),
// notes what it shows and, a moment later (so the window's timer has
// ticked under it), clicks the button asked for.
static void _AnswerNextBox(QMessageBox::StandardButton Button, SeenBox* pSeen) {
  QMetaObject::invokeMethod(
      qApp,
      [Button, pSeen] {
        auto* pTimer = new QTimer(qApp);
        QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer, Button, pSeen] {
          auto* pBox = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
          if (pBox == nullptr || pBox->windowHandle() == nullptr ||
              !pBox->windowHandle()->isExposed())
            return;
          pTimer->stop();
          pTimer->deleteLater();
          pSeen->sTitle = pBox->windowTitle();
          pSeen->sText = pBox->text();
          pSeen->OnTop = pBox->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
          pSeen->Icon = pBox->icon();
          pSeen->Default = pBox->defaultButton() ? pBox->standardButton(pBox->defaultButton())
                                                 : QMessageBox::NoButton;
          pSeen->NumButtons = (int)pBox->buttons().size();
          QPointer<QMessageBox> p = pBox;
          QTimer::singleShot(200, qApp, [p, Button] {
            if (p && p->button(Button))
              p->button(Button)->click();
            else if (p)
              p->reject();
          });
        });
        pTimer->start(10);
      },
      Qt::QueuedConnection);
}

// The offscreen platform shows nothing to a person; these cases drive the
// windows there, as the agent shows them on a display.
static void _UseOffscreen(void) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TROVIKRDI_HEADLESS_WINDOWS", "1", 1);
}

static void _StartOffscreen(void) {
  _UseOffscreen();
  GUI_StatusStart();
  CHECK(GUI_WaitForWindow() == 1);
  CHECK(GUI_IsRunning());
}

static void _StopAndCheck(void) {
  GUI_StatusStop();
  CHECK(!GUI_IsRunning());
  // The application stays as the process's: Qt is not closing down, and
  // its global thread pool is there for the host.
  CHECK(QCoreApplication::instance() != nullptr);
  CHECK(!QCoreApplication::closingDown());
  CHECK(QThreadPool::globalInstance() != nullptr);
  CHECK(SYS_MessageBoxGetHook(nullptr) == nullptr);
}

// The sheet runs on the status thread while this thread waits, twice.
static void _CaseOffscreen(void) {
  _StartOffscreen();
  GUI_StatusStart(); // once only
  for (int i = 0; i < 2; i++) {
    QMetaObject::invokeMethod(
        qApp,
        [] {
          auto* pTimer = new QTimer(qApp);
          QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer] {
            if (ConfigSheet* p = CONFIG_GetOpenSheet()) {
              p->reject();
              pTimer->deleteLater();
            }
          });
          pTimer->start(10);
        },
        Qt::QueuedConnection);
    CHECK(GUI_Config(0) == 1);
  }
  _StopAndCheck();
}

// An unload while the window's thread is busy past the bound (here a task
// of its own that waits for the test): the unload says so and waits on, as
// the library's code must not go while the thread still runs it, and
// returns once the thread has ended.
static void _CaseStopWaitsForItsThread(void) {
  _StartOffscreen();
  GUI_StopWarnMs = 100;
  std::atomic<bool> Busy{false}, Release{false}, StopReturned{false};
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        Busy = true;
        while (!Release)
          usleep(1000);
      },
      Qt::QueuedConnection);
  while (!Busy)
    usleep(1000);
  std::thread Stopper([&] {
    GUI_StatusStop();
    StopReturned = true;
  });
  while (GUI_StopsPastBound == 0 && !StopReturned)
    usleep(1000);
  CHECK(!StopReturned); // let go past the bound, into code about to go
  Release = true;
  Stopper.join();
  CHECK(GUI_StopsPastBound == 1);
  CHECK(!GUI_IsRunning());
  CHECK(QCoreApplication::instance() != nullptr);
  CHECK(!QCoreApplication::closingDown());
}

// The sheet opened from the status window, then asked for by the host's
// thread: the second request only raises the open sheet and returns at
// once, without opening the probe; closing the first ends both.
static void _CaseSecondSheetRequest(void) {
  _StartOffscreen();
  std::atomic<bool> FirstDone{false};
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        CONFIG_Show(nullptr, 0);
        FirstDone = true;
      },
      Qt::QueuedConnection);
  auto SheetOpen = [] {
    bool Open = false;
    QMetaObject::invokeMethod(
        qApp, [&] { Open = CONFIG_GetOpenSheet() != nullptr; }, Qt::BlockingQueuedConnection);
    return Open;
  };
  while (!SheetOpen())
    std::this_thread::yield();
  CHECK(GUI_Config(1) == 1);
  CHECK(SheetOpen());
  CHECK(!FirstDone);
  QMetaObject::invokeMethod(
      qApp, [] { CONFIG_GetOpenSheet()->reject(); }, Qt::BlockingQueuedConnection);
  _StopAndCheck();
  CHECK(FirstDone);
}

// Stopped before the window came up: the thread is joined all the same.
static void _CaseStopWhileStarting(void) {
  _UseOffscreen();
  GUI_StatusStart();
  GUI_StatusStop();
  CHECK(!GUI_IsRunning());
  CHECK(GUI_WaitForWindow() == 0);
  CHECK(GUI_Config(1) == 1);
}

// A thread holding the probe lock raises a box while the window is shown
// and its timer wants the probe every tick: the box appears and answers.
static void _CaseBoxFromLockedThread(void) {
  _StartOffscreen();
  SeenBox Seen;
  _AnswerNextBox(QMessageBox::No, &Seen);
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
  CHECK(Seen.sTitle == "TrovikRDI");
  CHECK(Seen.sText == "Continue?");
  CHECK(Seen.OnTop);
  CHECK(Seen.Icon == QMessageBox::Question);
  CHECK(Seen.NumButtons == 3);
  _StopAndCheck();
}

// The GUI thread needs the probe (a vector-catch box clicked) while a host
// thread holds the lock and raises a box: the GUI thread shows the box
// while it waits, then gets the lock.
static void _CaseBoxWhileGuiThreadWaitsForProbe(void) {
  _StartOffscreen();
  SeenBox Seen;
  _AnswerNextBox(QMessageBox::Ok, &Seen);
  std::atomic<bool> Locked{false}, GuiWaiting{false}, GuiDone{false};
  int Answer = 0;
  std::thread Host([&] {
    AGENT_ProbeLock();
    Locked = true;
    while (!GuiWaiting)
      std::this_thread::yield();
    Answer = SYS_MessageBox(nullptr, "Probe error", "TrovikRDI", SYS_MB_OK | SYS_MB_ICONERROR);
    AGENT_ProbeUnlock();
  });
  while (!Locked)
    std::this_thread::yield();
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        GuiWaiting = true;
        AGENT_ProbeLock();
        AGENT_ProbeUnlock();
        GuiDone = true;
      },
      Qt::BlockingQueuedConnection);
  Host.join();
  CHECK(Answer == SYS_IDOK);
  CHECK(GuiDone);
  CHECK(Seen.sText == "Probe error");
  _StopAndCheck();
}

// A box raised on the GUI thread itself is shown there directly; the
// button sets, default buttons, icons and answers as a table.
static void _CaseBoxOnGuiThread(void) {
  _StartOffscreen();
  struct {
    U32 Style;
    QMessageBox::StandardButton Click;
    int Answer;
    QMessageBox::StandardButton Default;
    int NumButtons;
    QMessageBox::Icon Icon;
  } aCase[] = {
      {SYS_MB_OK | SYS_MB_ICONERROR, QMessageBox::Ok, SYS_IDOK, QMessageBox::Ok, 1,
       QMessageBox::Critical},
      {SYS_MB_OKCANCEL | SYS_MB_DEFBUTTON2, QMessageBox::Cancel, SYS_IDCANCEL, QMessageBox::Cancel,
       2, QMessageBox::NoIcon},
      {SYS_MB_ABORTRETRYIGNORE | SYS_MB_DEFBUTTON3 | SYS_MB_ICONWARNING, QMessageBox::Ignore,
       SYS_IDIGNORE, QMessageBox::Ignore, 3, QMessageBox::Warning},
      {SYS_MB_YESNOCANCEL | SYS_MB_ICONQUESTION, QMessageBox::Yes, SYS_IDYES, QMessageBox::Yes, 3,
       QMessageBox::Question},
      {SYS_MB_YESNO | SYS_MB_DEFBUTTON2 | SYS_MB_ICONINFORMATION, QMessageBox::No, SYS_IDNO,
       QMessageBox::No, 2, QMessageBox::Information},
      {SYS_MB_RETRYCANCEL, QMessageBox::Retry, SYS_IDRETRY, QMessageBox::Retry, 2,
       QMessageBox::NoIcon},
      // Closed without a button: the box's default answer.
      {SYS_MB_YESNO | SYS_MB_DEFBUTTON2, QMessageBox::NoButton, SYS_IDNO, QMessageBox::No, 2,
       QMessageBox::NoIcon},
  };
  for (const auto& c : aCase) {
    SeenBox Seen;
    _AnswerNextBox(c.Click, &Seen);
    int Answer = 0;
    QMetaObject::invokeMethod(
        qApp, [&] { Answer = SYS_MessageBox(nullptr, "text", "caption", c.Style); },
        Qt::BlockingQueuedConnection);
    fprintf(stderr, "style 0x%X: answer %d\n", (unsigned)c.Style, Answer);
    CHECK(Answer == c.Answer);
    CHECK(Seen.Default == c.Default);
    CHECK(Seen.NumButtons == c.NumButtons);
    CHECK(Seen.Icon == c.Icon);
    CHECK(!Seen.OnTop);
  }
  _StopAndCheck();
}

// A display or platform that is named but cannot come up: no window, and
// Qt never gets the chance to end the process.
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
  }
}

// A box shown where no one sees it would wait for good: such a case ends
// through the alarm's signal instead (a bound against a hang only).
static void _FailIfStuck(void) { alarm(120); }

// What asks to show something, from a thread of the host without Qt: a box
// and the sheet. Without a window each returns at once, the box with its
// default answer.
static void _NothingShown(void) {
  CHECK(GUI_WaitForWindow() == 0);
  CHECK(!GUI_IsRunning());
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
// no status window, boxes on standard error with their default answer, the
// sheet as after Cancel; also with a display named beside them.
static void _CaseHeadlessPlatforms(void) {
  _FailIfStuck();
  struct {
    const char* sPlatform;
    const char* sDisplay;
    bool NamesDisplay; // as the environment alone tells
  } aCase[] = {
      {"offscreen", nullptr, false},
      {"minimal", nullptr, false},
      {"minimal:enable_fonts", nullptr, false},
      {"offscreen", ":1987", false},
      {"offscreen;minimal", nullptr, false},
      {"nosuchplatform;offscreen", nullptr, false},
      // Platforms not known to show anything to a person, whether their
      // plugin is there or not: Qt either shows nothing, or cannot start
      // them without a screen and would end the process.
      {"vkkhrdisplay", nullptr, false},
      {"linuxfb", nullptr, false},
      {"eglfs", nullptr, false},
      {"minimalegl", nullptr, false},
      {"linuxfb;offscreen", nullptr, false},
      {"vnc", nullptr, false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : aCase) {
    fprintf(stderr, "QT_QPA_PLATFORM=%s DISPLAY=%s\n", c.sPlatform ? c.sPlatform : "-",
            c.sDisplay ? c.sDisplay : "-");
    for (auto [sVar, sValue] :
         {std::pair{"QT_QPA_PLATFORM", c.sPlatform}, std::pair{"DISPLAY", c.sDisplay}}) {
      if (sValue)
        setenv(sVar, sValue, 1);
      else
        unsetenv(sVar);
    }
    CHECK(GUI_HasDisplay() == (c.NamesDisplay ? 1 : 0));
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
  GUI_StatusStart();
  CHECK(GUI_WaitForWindow() == 1);
  SeenBox Seen;
  _AnswerNextBox(QMessageBox::No, &Seen);
  int Answer = 0;
  std::thread([&] { Answer = SYS_MessageBox(nullptr, "Shown?", "TrovikRDI", SYS_MB_YESNO); })
      .join();
  CHECK(Answer == SYS_IDNO);
  CHECK(Seen.sText == "Shown?");
  std::atomic<bool> Closed{false};
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        auto* pTimer = new QTimer(qApp);
        QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer, &Closed] {
          if (ConfigSheet* p = CONFIG_GetOpenSheet(); p && p->isVisible()) {
            p->reject();
            Closed = true;
            pTimer->deleteLater();
          }
        });
        pTimer->start(10);
      },
      Qt::QueuedConnection);
  CHECK(GUI_Config(0) == 1);
  CHECK(Closed);
  _StopAndCheck();
}

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  std::string root = MakeTestHome("rdiagent-thread");
  std::string Case = argv[1];
  if (Case != "displayShows") {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  }
  unsetenv("TROVIKRDI_HEADLESS_WINDOWS");
  qInstallMessageHandler(FailOnQtWarnings);
  if (Case == "offscreen") {
    _CaseOffscreen();
  } else if (Case == "stopWaitsForItsThread") {
    _CaseStopWaitsForItsThread();
  } else if (Case == "secondSheetRequest") {
    _CaseSecondSheetRequest();
  } else if (Case == "stopWhileStarting") {
    _CaseStopWhileStarting();
  } else if (Case == "boxFromLockedThread") {
    _CaseBoxFromLockedThread();
  } else if (Case == "boxWhileGuiThreadWaitsForProbe") {
    _CaseBoxWhileGuiThreadWaitsForProbe();
  } else if (Case == "boxOnGuiThread") {
    _CaseBoxOnGuiThread();
  } else if (Case == "unreachableDisplay") {
    _CaseUnreachableDisplay();
  } else if (Case == "headlessPlatforms") {
    _CaseHeadlessPlatforms();
  } else if (Case == "headlessQtHost") {
    _CaseHeadlessQtHost();
  } else if (Case == "displayShows") {
    unsetenv("QT_QPA_PLATFORM");
    _CaseDisplayShows();
  } else if (Case == "exitWhileRunning") {
    // A host that leaves through exit() with the window up and drawn. The
    // window's thread stops touching Qt as exit begins and ends with the
    // process; Qt's teardown on the exiting thread finds no timer of that
    // thread left to stop (the pixmap cache's flush timer was one, and Qt
    // said "Timers cannot be stopped from another thread").
    _StartOffscreen();
    std::filesystem::remove_all(root);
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
  std::filesystem::remove_all(root);
  return g_CheckFailures ? 1 : 0;
}
