/*
 * The status window's life, from the agent's load to its unload and the
 * host's exit, and the message boxes shown while it lives. The file
 * follows that life, top to bottom:
 *
 * Whether the agent shows anything: only where a person can see it, on a
 * Qt platform known to show its windows (an X server or a Wayland
 * compositor) that has come up; any other platform, and one that fails to
 * start, counts as no display. And only on a thread of its own: a host
 * that runs Qt itself gets no window, and what it asks for on its GUI
 * thread is shown modally there.
 *
 * Load (GUI_StatusStart, from the library's constructor): Qt is pinned in
 * memory, the exit gate armed, an exit handler registered, the box hook
 * installed, and the window's thread started with a reference to the
 * library that the thread holds while it comes up.
 *
 * The window's thread: Qt's application on an event loop of the agent's
 * own (never on GLib's default main context, which is the host's), made
 * without touching the process's environment and with a platform that
 * cannot end the process when it fails; the loop gated for an exit, the
 * window made and every page drawn once, the exit handler armed again,
 * the reference to the library given up, then the loop.
 *
 * While the window is up: each call of the host first waits until the
 * thread has given the library up (GUI_SettleLoad); the sheet and boxes
 * asked for on other threads run on the window's thread while the caller
 * waits.
 *
 * Unload (GUI_StatusStop, from the library's destructor): the window ends,
 * its loop quits and the thread is joined; the library's code goes only
 * once the thread has left it (past a bound this is said, and waited for
 * still). The application
 * is kept, not destroyed: Qt's state is the process's, and destroying an
 * application marks Qt as closing down for good and waits for every task
 * of Qt's global thread pool, the host's among them.
 *
 * Exit: the handler stops the thread before Qt's data goes, or the thread
 * parks at the gate for good.
 */
#include "gui_runtime.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <link.h>
#include <locale.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QtCore/private/qcoreapplication_p.h>
#include <QtCore/private/qeventdispatcher_unix_p.h>
#include <qpa/qwindowsysteminterface.h>
#include <QImage>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPixmapCache>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <new>
#include <vector>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "gui_widgets.h"

namespace {

enum class Phase { Off, Starting, Up, NoWindows };

// Never destroyed: a host that calls exit() with the library loaded runs
// the static destructors before the library's own destructor (which stops
// the thread), and a destroyed std::thread still running ends the process.
struct Runtime {
  std::mutex Lock;
  std::condition_variable Changed;
  std::thread Thread;
  bool ThreadDone = false; // the thread has left Qt and is ending
  Phase State = Phase::Off;
  QPointer<StatusWindow> pWindow;
  QApplication* pOwnApp = nullptr;
  std::thread::id GuiThread;
  std::vector<std::shared_ptr<struct BoxRequest>> Boxes; // asked for, not yet shown
  bool HookInstalled = false;
  SYS_MSGBOX_HOOK pfPrevHook = nullptr;
  void* pPrevContext = nullptr;
  bool PinHeld = false;       // the status thread holds the library
  bool UnpinJoinable = false; // UnpinThread gave the hold up, not yet joined
  pthread_t UnpinThread{};
};

// In storage of the library's own rather than on the heap: the library
// may be unloaded and loaded again, and the heap would keep every copy.
alignas(Runtime) unsigned char _aRuntime[sizeof(Runtime)];

Runtime& _R() {
  static Runtime* p = new (_aRuntime) Runtime;
  return *p;
}

} // namespace

/*
 * The exit gate's state (the gate itself is at the end of the file, with
 * the exit): armed at the load, kept to by the window's thread.
 */
extern "C" void __lsan_ignore_object(const void* p) __attribute__((weak));
extern "C" int __cxa_thread_atexit_impl(void (*pfFunc)(void*), void* pObj, void* pDSO);

struct ExitGate {
  pthread_mutex_t ExitBegun;
  pthread_mutex_t QtBusy;
  pthread_mutex_t ParkLock;
  pthread_cond_t Never; // what a parked thread waits for
  int IsParked;
};

static ExitGate* _pExitGate; // this load's, once armed
static thread_local bool _HoldsQtBusy;
// The window's thread keeps to the gate: it parks once exit has begun.
static std::atomic<bool> _ThreadGated;

// The steps of the life defined further down, where the life reaches them.
static void _ArmExitGate(void);
static bool _ExitBegun(void);
static bool _IsParked(void);
static void _TakeQtBusy(void);
static void _LeaveQtBusy(void);
static void _StopAtExit(void);
static void _ServeBoxes(void);
static void _InstallBoxHook(Runtime& r);
static void _RemoveBoxHook(Runtime& r);
static bool _WaitForWindow(std::thread::id* pGuiThread);
static bool _RunOnGuiThread(std::function<void()> f);
static void _ThreadProc(void* hPin);

/*********************************************************************
 * Whether the agent shows anything
 */
/*
 * Platforms known to show their windows to a person: an X server and a
 * Wayland compositor. Any other platform may show nothing at all
 * (offscreen, minimal, a framebuffer or display device with no screen
 * behind it): a window there is seen by no one, and a box waits for good
 * for an answer no one can give. So the agent shows windows only where it
 * knows they are seen; tests that drive the windows on offscreen or
 * minimal set TROVIKRDI_HEADLESS_WINDOWS.
 */
static bool _ShowsToPerson(const std::string& Name) {
  if (Name == "xcb" || Name.compare(0, 7, "wayland") == 0)
    return true;
  if (Name != "offscreen" && Name != "minimal")
    return false;
  const char* s = getenv("TROVIKRDI_HEADLESS_WINDOWS");
  return s != nullptr && *s != 0;
}

namespace {
struct NamedPlatform {
  std::string Name;  // the plugin's name
  std::string Entry; // with its options, as named
};
} // namespace

// The platforms in QT_QPA_PLATFORM ("name:options", several separated by
// ';', tried in turn by Qt).
static std::vector<NamedPlatform> _NamedPlatforms(void) {
  std::vector<NamedPlatform> aPlatform;
  const char* s = getenv("QT_QPA_PLATFORM");
  if (s == nullptr)
    return aPlatform;
  std::string List = s;
  for (size_t At = 0; At <= List.size();) {
    size_t End = List.find(';', At);
    if (End == std::string::npos)
      End = List.size();
    std::string Entry = List.substr(At, End - At);
    std::string Name = Entry.substr(0, Entry.find(':'));
    if (!Name.empty())
      aPlatform.push_back({Name, Entry});
    At = End + 1;
  }
  return aPlatform;
}

int GUI_HasDisplay(void) {
  std::vector<NamedPlatform> aNamed = _NamedPlatforms();
  for (const NamedPlatform& p : aNamed)
    if (_ShowsToPerson(p.Name))
      return 1;
  if (!aNamed.empty())
    return 0;
  for (const char* s : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = getenv(s);
    if (v && *v)
      return 1;
  }
  return 0;
}

/*********************************************************************
 * Which platform Qt is given. Qt ends the process when no platform it is
 * asked for starts (an X server named but gone, a Wayland socket that is
 * not there, a plugin that is missing or fails), and the host must never
 * end that way. So the agent looks first and asks only for platforms that
 * show something and would come up, and it puts a platform that always
 * starts last in the list, for one that fails all the same: a display can
 * go away at any moment.
 */
typedef void* (*_XCB_CONNECT)(const char*, int*);
typedef int (*_XCB_HAS_ERROR)(void*);
typedef void (*_XCB_DISCONNECT)(void*);

namespace {
// A connection to the X server that shows it answers. Held until Qt's own
// connection is up: an X server that resets when its last client leaves
// (Xvfb does) would otherwise go away between the look and Qt's start.
class X11Check {
public:
  ~X11Check() { Close(); }
  bool Open(void) {
    if (pConn)
      return true;
    hLib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (hLib == nullptr)
      return false; // nor could Qt's X11 platform load
    auto pfConnect = (_XCB_CONNECT)dlsym(hLib, "xcb_connect");
    auto pfHasError = (_XCB_HAS_ERROR)dlsym(hLib, "xcb_connection_has_error");
    pfDisconnect = (_XCB_DISCONNECT)dlsym(hLib, "xcb_disconnect");
    if (pfConnect && pfHasError && pfDisconnect) {
      pConn = pfConnect(nullptr, nullptr);
      if (pConn && pfHasError(pConn) != 0) {
        pfDisconnect(pConn);
        pConn = nullptr;
      }
    }
    if (pConn == nullptr)
      Close();
    return pConn != nullptr;
  }
  void Close(void) {
    if (pConn)
      pfDisconnect(pConn);
    pConn = nullptr;
    if (hLib)
      dlclose(hLib);
    hLib = nullptr;
  }

private:
  void* hLib = nullptr;
  void* pConn = nullptr;
  _XCB_DISCONNECT pfDisconnect = nullptr;
};
} // namespace

static bool _WaylandReachable(const char* sName) {
  std::string Path = sName;
  if (Path[0] != '/') {
    const char* sDir = getenv("XDG_RUNTIME_DIR");
    if (sDir == nullptr || *sDir == 0)
      return false;
    Path = std::string(sDir) + "/" + Path;
  }
  struct stat st;
  return stat(Path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

static bool _PlatformPluginPresent(const std::string& Name) {
  std::vector<std::string> aDir;
  if (const char* s = getenv("QT_PLUGIN_PATH")) {
    std::string List = s;
    for (size_t At = 0; At <= List.size();) {
      size_t End = List.find(':', At);
      if (End == std::string::npos)
        End = List.size();
      if (End > At)
        aDir.push_back(List.substr(At, End - At));
      At = End + 1;
    }
  }
  aDir.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
  for (const std::string& Dir : aDir) {
    struct stat st;
    if (stat((Dir + "/platforms/libq" + Name + ".so").c_str(), &st) == 0)
      return true;
  }
  return false;
}

// Whether a platform Qt may be asked for comes up: its plugin is there and,
// for the display servers, the server answers.
static bool _PlatformWorks(const std::string& Name, X11Check& Check) {
  if (!_PlatformPluginPresent(Name))
    return false;
  if (Name == "xcb") {
    const char* s = getenv("DISPLAY");
    return s && *s && Check.Open();
  }
  if (Name.compare(0, 7, "wayland") == 0) {
    const char* s = getenv("WAYLAND_DISPLAY");
    return s && *s && _WaylandReachable(s);
  }
  return true;
}

namespace {
struct PlatformChoice {
  std::string List;                // for Qt's -platform, tried in turn
  std::vector<std::string> aShows; // those of the list that show windows
};
} // namespace

/*
 * The platforms that would show the windows, then the last resort, which
 * starts wherever its plugin is there. The list goes to the application's
 * command line, which Qt reads before QT_QPA_PLATFORM. Empty when nothing
 * would show, or no last resort is there.
 */
static PlatformChoice _ChoosePlatform(X11Check& Check) {
  PlatformChoice c;
  std::vector<NamedPlatform> aNamed = _NamedPlatforms();
  if (aNamed.empty()) {
    const char* s = getenv("DISPLAY");
    aNamed.push_back(s && *s ? NamedPlatform{"xcb", "xcb"} : NamedPlatform{"wayland", "wayland"});
  }
  for (const NamedPlatform& p : aNamed) {
    if (!_ShowsToPerson(p.Name) || !_PlatformWorks(p.Name, Check))
      continue;
    c.List += (c.List.empty() ? "" : ";") + p.Entry;
    c.aShows.push_back(p.Name);
  }
  if (c.aShows.empty())
    return PlatformChoice();
  for (const char* sLast : {"offscreen", "minimal"})
    if (_PlatformPluginPresent(sLast)) {
      c.List += std::string(";") + sLast;
      return c;
    }
  return PlatformChoice();
}

/*
 * A host that runs Qt itself gets no status window. Widgets live on the
 * thread of the host's QApplication and must be deleted there, and a host
 * may let the library go from any thread, at any time: its dlclose runs
 * the library's destructor under the dynamic loader's lock, where waiting
 * for the GUI thread hangs the host as soon as that thread wants the
 * loader or a lock the unloading thread holds (an interpreter's), or has
 * left its event loop. Keeping the library loaded until the GUI thread
 * has deleted the window instead would hand the host's next load the old
 * load's state, since a library that stays mapped is not constructed
 * again. So nothing of the library outlives a call into it on the host's
 * GUI thread: the sheet asked for there, and a box raised there, are shown
 * modally and gone before the call returns; elsewhere a box is a line on
 * standard error with its default answer, and the sheet answers as after
 * Cancel. The status log is kept as ever. A host with only a
 * QCoreApplication likewise runs without windows.
 */
static bool _OnHostGuiThread(void) {
  QCoreApplication* pApp = QCoreApplication::instance();
  return pApp && pApp->thread() == QThread::currentThread() &&
         qobject_cast<QApplication*>(pApp) != nullptr &&
         _ShowsToPerson(QGuiApplication::platformName().toStdString());
}

// In a host that runs Qt itself, on its GUI thread: the agent has no window
// there, and what is shown is gone before the call returns.
static bool _ShowsOnHostGuiThread(void) {
  Runtime& r = _R();
  {
    std::lock_guard<std::mutex> g(r.Lock);
    if (r.State != Phase::NoWindows || r.pOwnApp)
      return false;
  }
  return _OnHostGuiThread();
}

/*********************************************************************
 * Load: what the agent holds while it is loaded
 */
// Qt stays loaded once the agent has used it: it keeps state for the whole
// process (the thread it takes for the main one, its glib sources) that an
// unload would leave half torn down and a second load would trip over.
static void _PinQt(void) {
  for (const void* p : {(const void*)&qVersion, (const void*)&QGuiApplication::platformName,
                        (const void*)&QApplication::style}) {
    Dl_info Info;
    struct link_map* pMap = nullptr;
    if (dladdr1(p, &Info, (void**)&pMap, RTLD_DL_LINKMAP) && pMap && pMap->l_name &&
        pMap->l_name[0])
      (void)dlopen(pMap->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  }
}

/*
 * While the thread comes up, its Qt loads plugins and needs the dynamic
 * loader's lock, which a host's dlclose holds while it runs the library's
 * destructor (STATUS_Stop, which joins the thread). So the thread holds a
 * reference to the library until it is up: a dlclose meanwhile leaves the
 * library loaded. The reference is then given up on a thread of its own
 * whose start routine is dlclose itself: when that is the last reference,
 * the destructor runs there, stops and joins the status thread, and no
 * code of the library is left to return into once it is unmapped.
 *
 * A host that unloads the library and loads it again at once would get
 * the old load back while that reference stands, with the old load's
 * state, since a library that stays mapped is not constructed again. So
 * each call of the host into the library first waits until the reference
 * is given up and the thread that gave it up has ended (GUI_SettleLoad):
 * from then on the host's own reference is the last, and its dlclose
 * unloads the library. The host holds a reference while it calls, so the
 * thread's dlclose never runs the destructor then.
 */
static void* _PinLibrary(void) {
  Dl_info Info;
  struct link_map* pMap = nullptr;
  if (dladdr1((void*)&_PinLibrary, &Info, (void**)&pMap, RTLD_DL_LINKMAP) == 0 || pMap == nullptr ||
      pMap->l_name == nullptr || pMap->l_name[0] == 0)
    return nullptr; // linked into the program: never unloaded
  return dlopen(pMap->l_name, RTLD_NOW | RTLD_NOLOAD);
}

static void _UnpinLibrary(void* hPin) {
  if (hPin == nullptr)
    return;
  Runtime& r = _R();
  {
    // Held while the thread starts: a destructor it runs finds it named.
    std::lock_guard<std::mutex> g(r.Lock);
    r.PinHeld = false;
    // Once the process is exiting the library stays to the end: a last
    // reference given up now would unload it under the exit.
    if (!_ExitBegun()) {
      typedef void* (*START)(void*);
      int (*pfClose)(void*) = dlclose;
      START pfStart;
      static_assert(sizeof(pfStart) == sizeof(pfClose), "function pointers");
      memcpy(&pfStart, &pfClose, sizeof(pfStart));
      pthread_t Thread;
      // Without the thread the library simply stays loaded.
      if (pthread_create(&Thread, nullptr, pfStart, hPin) == 0) {
        r.UnpinThread = Thread;
        r.UnpinJoinable = true;
      }
    }
  }
  r.Changed.notify_all();
}

/*********************************************************************
 * Load: the entry
 */
void GUI_StatusStart(void) {
  Runtime& r = _R();
  std::unique_lock<std::mutex> g(r.Lock);
  _PinQt(); // also without windows: the libraries Qt brings in stay as well
  if (r.State != Phase::Off || r.Thread.joinable() || !GUI_HasDisplay())
    return;
  // Qt's application was made on a status thread of an earlier load of
  // the agent, and is kept (see the unload): Qt took that thread for its
  // main one for good, and the application runs no loop on another. Qt
  // marks a plugin's use of it with this attribute.
  if (QCoreApplication::testAttribute(Qt::AA_PluginApplication)) {
    STATUS_Printf("The status window opens only on the first load in a process.");
    return;
  }
  _InstallBoxHook(r);
  if (QCoreApplication::instance()) {
    r.State = Phase::NoWindows;
    return;
  }
  r.State = Phase::Starting;
  _ArmExitGate();
  // An exit before the window is up, from any thread, takes the gate too;
  // an unload runs this after the destructor has stopped the thread.
  atexit(_StopAtExit);
  // Not waiting for the window: this may run in the library's constructor,
  // under the dynamic loader's lock that the new thread's Qt needs.
  r.ThreadDone = false;
  _ThreadGated = _pExitGate != nullptr;
  void* hPin = _PinLibrary();
  r.PinHeld = hPin != nullptr;
  r.Thread = std::thread(_ThreadProc, hPin);
}

/*********************************************************************
 * The window's thread
 */
/*
 * The window's thread leaves QtBusy only while its event loop sleeps: the
 * loop's dispatcher says when it is about to block, and the thread takes
 * QtBusy again before Qt delivers anything it woke for: when the dispatcher
 * wakes, and before each event is delivered. (The window system's events
 * are read into Qt's queue before their delivery: a plugin application
 * gets no native event filter.)
 */
static std::atomic<QAbstractEventDispatcher*> _pDispatcher; // the gated loop's

namespace {
class GateFilter : public QObject {
public:
  bool eventFilter(QObject*, QEvent*) override {
    _TakeQtBusy();
    return false;
  }
};
} // namespace

static void _GateLoop(QApplication& App, GateFilter& Filter) {
  QAbstractEventDispatcher* pDispatcher = QAbstractEventDispatcher::instance();
  if (_pExitGate == nullptr || pDispatcher == nullptr) {
    _ThreadGated = false;
    _LeaveQtBusy(); // never left while it sleeps: exit must not wait for it
    return;
  }
  QObject::connect(pDispatcher, &QAbstractEventDispatcher::aboutToBlock, &Filter,
                   [] { _LeaveQtBusy(); }, Qt::DirectConnection);
  QObject::connect(pDispatcher, &QAbstractEventDispatcher::awake, &Filter, [] { _TakeQtBusy(); },
                   Qt::DirectConnection);
  App.installEventFilter(&Filter);
  _pDispatcher = pDispatcher;
}

// The thread's last words: Qt is left to an exit, and a stop may join.
static void _ThreadDone(Phase State) {
  Runtime& r = _R();
  _LeaveQtBusy();
  {
    std::lock_guard<std::mutex> g(r.Lock);
    // A window that ended with its display leaves the agent without one.
    if (State == Phase::Off || r.State == Phase::Starting ||
        (State == Phase::NoWindows && r.State == Phase::Up))
      r.State = State;
    r.ThreadDone = true;
  }
  r.Changed.notify_all();
}

/*
 * Qt runs the event loop of an application on GLib's default main context
 * where GLib is there, and that context is the host's: a GTK host, or any
 * host with a GLib main loop, runs its loop on it. Only one thread at a
 * time runs a context's loop, so the window's loop and the host's would
 * wait for each other, and each would run the other's callbacks. The
 * window runs on a dispatcher of the agent's own instead: Qt's Unix event
 * loop, which also delivers the window system's events as Qt's platforms
 * do, and on X11 takes in the server's events. It is the thread's before
 * the application is made, so Qt makes none of its own. Nothing of this
 * goes through the process's environment: the host's threads read it at
 * any time, and a write there can pull the array from under a reader.
 */
typedef void (*_XCB_PROCESS)(void* pConnection, QEventLoop::ProcessEventsFlags Flags);

/*
 * The X11 platform reads the server's events on a thread of its own and
 * leaves them to the dispatcher it would have made; with the agent's
 * dispatcher they are taken in here, through the platform's own function
 * on its connection. Qt ends the process when it finds that connection
 * broken there, so the connection is looked at first: broken, the display
 * has gone away, and the window ends as without a display.
 */
namespace {
struct X11Events {
  _XCB_PROCESS pfProcess = nullptr;
  void* pQtConnection = nullptr;  // the platform's
  void* pXcbConnection = nullptr; // the X protocol's, for its state
  _XCB_HAS_ERROR pfHasError = nullptr;
  bool Lost = false;
};
} // namespace

static X11Events _X11; // while the window's application runs on X11

/*
 * Xlib's handler for a broken connection is one for the whole process, and
 * the one Qt's X11 platform sets ends the process, as Xlib's own does. Qt
 * talks to the server through Xlib too, so where it meets the broken
 * connection there before the dispatcher looks at it, the host would end.
 * While the window runs, the agent's handler stands in front of it: for the
 * window's display the call returns (Xlib 1.7 and later let a display's
 * handler return, its exit handler then being the display's own, here one
 * that returns as well), and the window ends where the dispatcher next
 * looks; any other display goes to the handler that was there. Both are
 * given back on the window's thread as it leaves the window, the process's
 * handler only where it is still the agent's: one set meanwhile stays.
 */
struct _XDisplay;
typedef int (*_XIO_HANDLER)(_XDisplay*);
typedef void (*_XIO_EXIT_HANDLER)(_XDisplay*, void*);
typedef _XIO_HANDLER (*_XIO_SET)(_XIO_HANDLER);
typedef void (*_XIO_SET_EXIT)(_XDisplay*, _XIO_EXIT_HANDLER, void*);

namespace {
struct XlibBreak {
  _XIO_SET pfSet = nullptr;
  _XIO_SET_EXIT pfSetExit = nullptr;
  _XDisplay* pDisplay = nullptr; // the window's, while the handler stands
};
} // namespace

static XlibBreak _XIO; // the window's thread's
// Read by the handler on any thread. The handler before is kept once
// known: a display of the host's may break on a thread of its own while
// the window's thread gives the handler back.
static std::atomic<_XDisplay*> _pXIODisplay;
static std::atomic<_XIO_HANDLER> _pfXIOBefore;

static int _OnXlibBreak(_XDisplay* pDisplay) {
  if (pDisplay != nullptr && pDisplay == _pXIODisplay.load())
    return 0; // the window ends at the dispatcher's next look
  _XIO_HANDLER pfBefore = _pfXIOBefore.load();
  return pfBefore ? pfBefore(pDisplay) : 0;
}

static void _OnXlibBreakExit(_XDisplay*, void*) {}

// On the window's thread, with Qt's X11 platform up on pDisplay.
static void _TakeXlibBreak(_XDisplay* pDisplay) {
  _XIO = XlibBreak();
  void* hX11 = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD); // stays with Qt's platform
  if (hX11 == nullptr || pDisplay == nullptr)
    return;
  _XIO.pfSet = (_XIO_SET)dlsym(hX11, "XSetIOErrorHandler");
  // Without it (before Xlib 1.7) a handler that returns ends the process
  // all the same.
  _XIO.pfSetExit = (_XIO_SET_EXIT)dlsym(hX11, "XSetIOErrorExitHandler");
  dlclose(hX11);
  if (_XIO.pfSet == nullptr || _XIO.pfSetExit == nullptr)
    return;
  _XIO.pDisplay = pDisplay;
  _pXIODisplay.store(pDisplay);
  _XIO.pfSetExit(pDisplay, _OnXlibBreakExit, nullptr);
  _pfXIOBefore.store(_XIO.pfSet(_OnXlibBreak));
}

// Broke: the window's display went away. Xlib then holds the display's
// lock for the thread that met the break for good, so the display's exit
// handler is left as it is (nothing uses a broken display again, and its
// handler is reached only through a handler for the process that
// returns).
static void _GiveXlibBreakBack(bool Broke) {
  if (_XIO.pDisplay == nullptr)
    return;
  _XIO_HANDLER pfNow = _XIO.pfSet(_pfXIOBefore.load());
  if (pfNow != _OnXlibBreak)
    _XIO.pfSet(pfNow); // set by someone else meanwhile: theirs stays
  if (!Broke)
    _XIO.pfSetExit(_XIO.pDisplay, nullptr, nullptr); // Xlib's own again
  _pXIODisplay.store(nullptr);
  _XIO = XlibBreak();
}

// Reads a word where one may not be: the kernel, not the process, faults.
static bool _ReadWord(int* aPipe, const void* p, void** pWord) {
  return write(aPipe[1], p, sizeof(void*)) == (ssize_t)sizeof(void*) &&
         read(aPipe[0], pWord, sizeof(void*)) == (ssize_t)sizeof(void*);
}

// The platform's connection object, among the first words of its
// integration: the one whose table of virtual functions is the
// connection's.
static void* _FindQtConnection(void* hLib) {
  void** ppIntegration = (void**)dlsym(hLib, "_ZN15QXcbIntegration10m_instanceE");
  char* pTable = (char*)dlsym(hLib, "_ZTV14QXcbConnection");
  if (ppIntegration == nullptr || *ppIntegration == nullptr || pTable == nullptr)
    return nullptr;
  const void* pWant = pTable + 2 * sizeof(void*);
  int aPipe[2];
  if (pipe2(aPipe, O_CLOEXEC) != 0)
    return nullptr;
  void* pFound = nullptr;
  for (int i = 0; i < 64 && pFound == nullptr; i++) {
    void* pWord;
    if (!_ReadWord(aPipe, (void**)*ppIntegration + i, &pWord))
      break;
    void* pFirst;
    if (pWord && (uintptr_t)pWord % alignof(void*) == 0 && _ReadWord(aPipe, pWord, &pFirst) &&
        pFirst == pWant)
      pFound = pWord;
  }
  close(aPipe[0]);
  close(aPipe[1]);
  return pFound;
}

// On the window's thread once the application is up on X11.
static bool _TakeX11Events(void) {
  _X11 = X11Events();
  // Both stay loaded with Qt's platform, which is never unloaded.
  void* hQpa = dlopen("libQt6XcbQpa.so.6", RTLD_LAZY | RTLD_NOLOAD);
  void* hXcb = dlopen("libxcb.so.1", RTLD_LAZY | RTLD_NOLOAD);
  auto* pNative = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (hQpa == nullptr || hXcb == nullptr || pNative == nullptr)
    return false;
  _X11.pfProcess = (_XCB_PROCESS)dlsym(
      hQpa, "_ZN14QXcbConnection16processXcbEventsE6QFlagsIN10QEventLoop17ProcessEventsFlagEE");
  _X11.pfHasError = (_XCB_HAS_ERROR)dlsym(hXcb, "xcb_connection_has_error");
  _X11.pXcbConnection = pNative->connection();
  _X11.pQtConnection = _FindQtConnection(hQpa);
  if (_X11.pfProcess && _X11.pfHasError && _X11.pXcbConnection && _X11.pQtConnection) {
    _TakeXlibBreak((_XDisplay*)pNative->display());
    return true;
  }
  _X11 = X11Events();
  return false;
}

static void _ReadX11Events(QEventLoop::ProcessEventsFlags Flags) {
  if (_X11.pfProcess == nullptr || _X11.Lost)
    return;
  if (_X11.pfHasError(_X11.pXcbConnection) != 0) {
    _X11.Lost = true;
    fprintf(stderr, "TrovikRDI: the display went away; the status window ends\n");
    fflush(stderr);
    QCoreApplication::exit(0);
    return;
  }
  _X11.pfProcess(_X11.pQtConnection, Flags);
}

namespace {
class OwnDispatcher : public QEventDispatcherUNIX {
public:
  bool processEvents(QEventLoop::ProcessEventsFlags Flags) override {
    const bool Sent = QEventDispatcherUNIX::processEvents(Flags);
    _ReadX11Events(Flags);
    return QWindowSystemInterface::sendWindowSystemEvents(Flags) || Sent;
  }
};
} // namespace

/*
 * The application's command line, the platforms to try on it. Qt keeps
 * the pointers for the application's life, which is the process's (see
 * the unload), so they are not the library's: it may be unloaded.
 */
static char** _AppArguments(const std::string& Platforms, int** ppArgc) {
  const char* aArg[] = {"TrovikRDI", "-platform", Platforms.c_str()};
  const int n = (int)(sizeof(aArg) / sizeof(aArg[0]));
  int* pArgc = (int*)malloc(sizeof(int));
  char** pArgv = (char**)calloc(n + 1, sizeof(char*));
  if (pArgc == nullptr || pArgv == nullptr) {
    free(pArgc);
    free(pArgv);
    return nullptr;
  }
  *pArgc = n;
  for (int i = 0; i < n; i++)
    pArgv[i] = strdup(aArg[i]);
  if (__lsan_ignore_object) {
    __lsan_ignore_object(pArgc); // outlive the library on purpose
    __lsan_ignore_object(pArgv);
    for (int i = 0; i < n; i++)
      if (pArgv[i])
        __lsan_ignore_object(pArgv[i]);
  }
  *ppArgc = pArgc;
  return pArgv;
}

static void _DrawEveryPage(StatusWindow* pWindow) {
  QImage Image(pWindow->size(), QImage::Format_ARGB32_Premultiplied);
  pWindow->render(&Image);
  if (QTabWidget* pTabs = pWindow->Tabs())
    for (int i = 0; i < pTabs->count(); i++)
      pTabs->widget(i)->render(&Image);
}

static void _ThreadProc(void* hPin) {
  Runtime& r = _R();
  // A write to an X server that went away raises SIGPIPE on the writing
  // thread, and a host that left it at its default would end by it. This
  // thread and those Qt starts from it (the one reading the server's
  // events among them) hold it off for their lives: the write fails
  // instead, and the window ends as its display is found gone. The host's
  // threads, and its own disposition, stay as they are.
  sigset_t Pipe;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
  // Qt is touched only with QtBusy held, from the first call on: an exit
  // that began before this thread ran parks it here.
  _TakeQtBusy();
  X11Check Check;
  PlatformChoice Choice = _ChoosePlatform(Check);
  int* pArgc = nullptr;
  char** pArgv = Choice.List.empty() ? nullptr : _AppArguments(Choice.List, &pArgc);
  if (pArgv == nullptr) {
    _UnpinLibrary(hPin);
    _ThreadDone(Phase::NoWindows);
    return;
  }
  QCoreApplication::setAttribute(Qt::AA_PluginApplication);
  // Qt sets the process's locale from the environment as its first
  // application is made, and that locale is the host's (its number
  // formats, its character set). Qt is made to do it here, once for the
  // process, and the host's locale is put back at once: the change lasts
  // two calls rather than the making of the application, and what stays
  // is the host's own.
  {
    const char* s = setlocale(LC_ALL, nullptr);
    const std::string HostLocale = s ? s : "C";
    QCoreApplicationPrivate::initLocale();
    setlocale(LC_ALL, HostLocale.c_str());
  }
  QThread::currentThread()->setEventDispatcher(new OwnDispatcher);
  // Kept for the process's life, see the unload.
  QApplication* pApp = new QApplication(*pArgc, pArgv);
  Check.Close(); // Qt's own connection is up, or its platform failed
  if (__lsan_ignore_object)
    __lsan_ignore_object(pApp);
  // Qt takes this thread for its main one, and the plugins it loads here
  // (platform, image formats) stay until the process ends, each counting
  // on the thread's data. That data loses one count too many when a
  // thread other than the process's first ran the application, and at
  // exit the second plugin destroyed would free it under the next one:
  // a corrupted heap while the host ends. An object of the thread that
  // lives as long as the process keeps the data.
  static QObject* _pKeepThreadData = nullptr;
  if (_pKeepThreadData == nullptr) {
    _pKeepThreadData = new QObject;
    if (__lsan_ignore_object)
      __lsan_ignore_object(_pKeepThreadData); // outlives the library on purpose
  }
  // The platform that came up: the last resort, or one whose events the
  // window could not take in, shows nothing.
  const std::string Platform = QGuiApplication::platformName().toStdString();
  bool Shows = false;
  for (const std::string& Name : Choice.aShows)
    Shows = Shows || Name == Platform;
  if (Shows && Platform == "xcb")
    Shows = _TakeX11Events();
  if (!Shows) {
    _UnpinLibrary(hPin);
    _ThreadDone(Phase::NoWindows);
    return;
  }
  {
    QApplication* App = pApp;
    GateFilter Filter;
    _GateLoop(*App, Filter);
    App->setQuitOnLastWindowClosed(false);
    // Qt's pixmap cache is one for the process, made on this thread, and
    // its flush timer runs here from the first pixmap the window caches. A
    // host that exits with the window up parks this thread, and the cache,
    // destroyed by Qt's exit handler on the exiting thread, would stop that
    // timer from there. Without a cache there is no such timer; the window
    // is small enough to draw uncached.
    QPixmapCache::setCacheLimit(0);
    StatusWindow* pWindow = new StatusWindow;
    bool Stopped;
    {
      std::lock_guard<std::mutex> g(r.Lock);
      // Stopped meanwhile: the request to end found no window to tell.
      Stopped = r.State != Phase::Starting;
      if (!Stopped) {
        // Still starting: the window is up for the host only once the
        // handler below is in place.
        r.pOwnApp = App;
        r.pWindow = pWindow;
        r.GuiThread = std::this_thread::get_id();
      }
    }
    AGENT_SetProbeWaitService(_ServeBoxes);
    if (Stopped) {
      _UnpinLibrary(hPin);
      pWindow->End();
    } else {
      // Fonts, style and the painter's own data come with a drawing of
      // every page, shown or not. The hold on the library is given up once
      // that is done: drawing loads plugins, and the host's calls wait for
      // this (GUI_SettleLoad), so a dlclose after them does not meet it.
      // The backing store comes with the first drawing on the screen.
      _DrawEveryPage(pWindow);
      if (pWindow->isVisible())
        pWindow->repaint();
      GUI_ArmExitStop();
      _UnpinLibrary(hPin);
      QTimer::singleShot(0, App, [] {
        {
          std::lock_guard<std::mutex> g(_R().Lock);
          if (_R().State == Phase::Starting)
            _R().State = Phase::Up;
        }
        _R().Changed.notify_all();
      });
      App->exec();
    }
    {
      std::lock_guard<std::mutex> g(r.Lock);
      r.pWindow = nullptr;
      r.pOwnApp = nullptr;
    }
    _pDispatcher = nullptr;
    delete pWindow;
    // Requests still queued for the window went with it; their callers are
    // woken by the requests' finishers. What else is queued on this thread
    // goes now, while the library whose code it runs is still here: the
    // application stays, and nothing would ever deliver or drop it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::removePostedEvents(nullptr);
  }
  const Phase Done = _X11.Lost ? Phase::NoWindows : Phase::Off;
  _GiveXlibBreakBack(_X11.Lost);
  _X11 = X11Events();
  _ThreadDone(Done); // the last of this library the thread runs
}

/*********************************************************************
 * While the window is up: the host's calls
 */
// The thread that gave the library up is left to end on its own: it runs
// nothing of the library, and a join here (the library's destructor, maybe
// at the process's exit under the loader's lock) could wait for its dlclose.
static void _LetUnpinThreadGo(Runtime& r) {
  if (r.UnpinJoinable) {
    r.UnpinJoinable = false;
    pthread_detach(r.UnpinThread);
  }
}

/*
 * The host's calls wait at most this long. A host that called from a
 * library constructor of its own would hold the loader's lock that the
 * coming-up thread waits for; past the bound the call goes on, and only a
 * load at once after the unload finds the old state.
 */
static const int _SETTLE_LIMIT_MS = 30000;

void GUI_SettleLoad(void) {
  Runtime& r = _R();
  pthread_t Thread;
  auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(_SETTLE_LIMIT_MS);
  {
    std::unique_lock<std::mutex> g(r.Lock);
    if (!r.PinHeld && !r.UnpinJoinable)
      return;
    if (std::this_thread::get_id() == r.Thread.get_id())
      return; // the status thread itself
    if (!r.Changed.wait_until(g, Until, [&] { return !r.PinHeld; }) || !r.UnpinJoinable)
      return;
    Thread = r.UnpinThread;
    r.UnpinJoinable = false;
  }
  struct timespec Limit;
  clock_gettime(CLOCK_REALTIME, &Limit);
  Limit.tv_sec += _SETTLE_LIMIT_MS / 1000;
  if (pthread_timedjoin_np(Thread, nullptr, &Limit) != 0) {
    std::lock_guard<std::mutex> g(r.Lock);
    if (!r.UnpinJoinable) {
      r.UnpinThread = Thread; // to be let go at the stop
      r.UnpinJoinable = true;
    } else {
      pthread_detach(Thread);
    }
  }
}

int GUI_WaitForWindow(void) {
  std::thread::id GuiThread;
  return _WaitForWindow(&GuiThread) ? 1 : 0;
}

int GUI_IsRunning(void) {
  Runtime& r = _R();
  std::lock_guard<std::mutex> g(r.Lock);
  return r.pWindow != nullptr;
}

int GUI_Config(int OpenProbe) {
  std::thread::id GuiThread;
  if (!_WaitForWindow(&GuiThread)) {
    if (_ShowsOnHostGuiThread())
      return CONFIG_Show(nullptr, OpenProbe) ? 1 : 0;
    return 1; // no windows: as after Cancel
  }
  if (std::this_thread::get_id() == GuiThread)
    return CONFIG_Show(nullptr, OpenProbe) ? 1 : 0;
  int Result = 1;
  _RunOnGuiThread([&] { Result = CONFIG_Show(nullptr, OpenProbe) ? 1 : 0; });
  return Result;
}

/*********************************************************************
 * Running a function on the GUI thread while the caller waits.
 * The request carries a finisher: if Qt drops it unrun (its window was
 * deleted first), the finisher still wakes the caller.
 */
namespace {
struct Waiter {
  std::mutex Lock;
  std::condition_variable Done;
  bool IsDone = false;
  bool Ran = false;
  void Finish(bool Ran_) {
    std::lock_guard<std::mutex> g(Lock);
    if (!IsDone) {
      IsDone = true;
      Ran = Ran_;
      Done.notify_all();
    }
  }
};
} // namespace

// The window's own thread, while it finishes coming up, counts as up: it
// must not wait for itself.
static bool _OnGuiThreadLocked(const Runtime& r) {
  return r.pWindow && std::this_thread::get_id() == r.GuiThread;
}

// Waits while the status thread is still coming up; true when the window
// is up, with the thread it lives on. Never called from a library
// constructor: the thread's QApplication loads plugins, which needs the
// dynamic loader's lock the constructor's caller holds.
static bool _WaitForWindow(std::thread::id* pGuiThread) {
  Runtime& r = _R();
  std::unique_lock<std::mutex> g(r.Lock);
  r.Changed.wait(g, [&] { return r.State != Phase::Starting || _OnGuiThreadLocked(r); });
  *pGuiThread = r.GuiThread;
  return (r.State == Phase::Up || _OnGuiThreadLocked(r)) && r.pWindow;
}

// False when no window was there to run it. The request is posted under
// the runtime's lock: the window is never deleted while the lock names it.
static bool _RunOnGuiThread(std::function<void()> f) {
  Runtime& r = _R();
  auto pWaiter = std::make_shared<Waiter>();
  {
    std::shared_ptr<void> Finisher(nullptr, [pWaiter](void*) { pWaiter->Finish(false); });
    std::unique_lock<std::mutex> g(r.Lock);
    r.Changed.wait(g, [&] { return r.State != Phase::Starting; });
    if (r.State != Phase::Up || !r.pWindow)
      return false;
    QMetaObject::invokeMethod(
        r.pWindow.data(),
        [f = std::move(f), pWaiter, Finisher] {
          f();
          pWaiter->Finish(true);
        },
        Qt::QueuedConnection);
  }
  std::unique_lock<std::mutex> g(pWaiter->Lock);
  pWaiter->Done.wait(g, [&] { return pWaiter->IsDone; });
  return pWaiter->Ran;
}

/*********************************************************************
 * Message boxes and the probe lock. Every probe call of the agent holds the
 * agent-wide probe lock, and the probe library may report an error (which
 * raises a box) from inside such a call; the RDI procs raise boxes too.
 * Widgets live on the GUI thread alone, so a box asked for on another
 * thread is queued for the GUI thread and the asking thread waits for the
 * answer, possibly still holding the probe lock (a probe error reported
 * during the connection, which holds the lock as a whole). The GUI thread
 * therefore never blocks on the probe lock without showing those boxes:
 *  - the status window's timer waits for the lock only a moment, and leaves
 *    the poll of the probe to a later tick when another thread keeps it;
 *  - where the GUI thread must have the lock (a vector-catch box clicked,
 *    the sheet opening the probe), AGENT_ProbeLock shows the queued boxes
 *    while it waits (AGENT_SetProbeWaitService);
 *  - a box asked for on the GUI thread itself (the sheet's boxes, an error
 *    reported inside the timer's own probe call) is shown there directly,
 *    in a nested event loop; queueing it would wait for itself;
 *  - a box still queued when the window ends answers its default button,
 *    so the asking thread never waits for good.
 * The asking thread holds no lock the GUI thread takes besides the probe
 * lock: the status log, the settings and the RDI log are each released
 * before a box is raised.
 */
static int _ShowBox(const QString& sText, const QString& sCaption, U32 Style) {
  static const QMessageBox::StandardButton _aaButton[6][3] = {
      {QMessageBox::Ok, QMessageBox::NoButton, QMessageBox::NoButton},
      {QMessageBox::Ok, QMessageBox::Cancel, QMessageBox::NoButton},
      {QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore},
      {QMessageBox::Yes, QMessageBox::No, QMessageBox::Cancel},
      {QMessageBox::Yes, QMessageBox::No, QMessageBox::NoButton},
      {QMessageBox::Retry, QMessageBox::Cancel, QMessageBox::NoButton}};
  U32 Set = Style & 0xF;
  if (Set > 5)
    Set = 0;
  QMessageBox Box;
  Box.setWindowTitle(sCaption);
  Box.setText(sText);
  switch (Style & 0xF0) {
  case SYS_MB_ICONERROR:
    Box.setIcon(QMessageBox::Critical);
    break;
  case SYS_MB_ICONQUESTION:
    Box.setIcon(QMessageBox::Question);
    break;
  case SYS_MB_ICONWARNING:
    Box.setIcon(QMessageBox::Warning);
    break;
  case SYS_MB_ICONINFORMATION:
    Box.setIcon(QMessageBox::Information);
    break;
  default:
    break;
  }
  if (Style & SYS_MB_TOPMOST)
    Box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QPushButton* apButton[3] = {};
  int n = 0;
  for (QMessageBox::StandardButton b : _aaButton[Set]) {
    if (b != QMessageBox::NoButton)
      apButton[n++] = Box.addButton(b);
  }
  U32 Default = (Style >> 8) & 0xF;
  Box.setDefaultButton(apButton[(int)Default < n ? Default : 0]);
  Box.exec();
  QAbstractButton* pClicked = Box.clickedButton();
  switch (pClicked ? Box.standardButton(pClicked) : QMessageBox::NoButton) {
  case QMessageBox::Ok:
    return SYS_IDOK;
  case QMessageBox::Cancel:
    return SYS_IDCANCEL;
  case QMessageBox::Abort:
    return SYS_IDABORT;
  case QMessageBox::Retry:
    return SYS_IDRETRY;
  case QMessageBox::Ignore:
    return SYS_IDIGNORE;
  case QMessageBox::Yes:
    return SYS_IDYES;
  case QMessageBox::No:
    return SYS_IDNO;
  default:
    return SYS_MessageBoxGetDefaultAnswer(Style);
  }
}

namespace {
struct BoxRequest {
  QString Text, Caption;
  U32 Style = 0;
  int Answer = 0;
  bool Done = false;
};
} // namespace

// On the GUI thread: the boxes other threads asked for, oldest first. Run
// from the event loop, and by AGENT_ProbeLock while this thread waits.
static void _ServeBoxes(void) {
  Runtime& r = _R();
  for (;;) {
    std::shared_ptr<BoxRequest> p;
    {
      std::lock_guard<std::mutex> g(r.Lock);
      if (r.Boxes.empty())
        return;
      p = r.Boxes.front();
      r.Boxes.erase(r.Boxes.begin());
    }
    int Answer = _ShowBox(p->Text, p->Caption, p->Style);
    GUI_ArmExitStop();
    {
      std::lock_guard<std::mutex> g(r.Lock);
      p->Answer = Answer;
      p->Done = true;
    }
    r.Changed.notify_all();
  }
}

static int _BoxHook(void* pContext, const char* sText, const char* sCaption, U32 Style) {
  (void)pContext;
  Runtime& r = _R();
  if (_ShowsOnHostGuiThread())
    return _ShowBox(QString::fromLocal8Bit(sText), QString::fromLocal8Bit(sCaption), Style);
  auto p = std::make_shared<BoxRequest>();
  p->Text = QString::fromLocal8Bit(sText);
  p->Caption = QString::fromLocal8Bit(sCaption);
  p->Style = Style;
  {
    std::unique_lock<std::mutex> g(r.Lock);
    r.Changed.wait(g, [&] { return r.State != Phase::Starting || _OnGuiThreadLocked(r); });
    if ((r.State == Phase::Up || _OnGuiThreadLocked(r)) && r.pWindow) {
      if (std::this_thread::get_id() == r.GuiThread) {
        g.unlock();
        int Answer = _ShowBox(p->Text, p->Caption, Style);
        GUI_ArmExitStop();
        return Answer;
      }
      r.Boxes.push_back(p);
      QMetaObject::invokeMethod(r.pWindow.data(), &_ServeBoxes, Qt::QueuedConnection);
      r.Changed.wait(g, [&] { return p->Done || r.State != Phase::Up; });
      if (p->Done)
        return p->Answer;
      // The window ended first.
      for (auto i = r.Boxes.begin(); i != r.Boxes.end(); ++i)
        if (*i == p) {
          r.Boxes.erase(i);
          break;
        }
    }
  }
  // No window to show it: a line on standard error, the default button.
  fprintf(stderr, "%s: %s\n", sCaption, sText);
  fflush(stderr);
  return SYS_MessageBoxGetDefaultAnswer(Style);
}

static void _InstallBoxHook(Runtime& r) {
  r.pfPrevHook = SYS_MessageBoxGetHook(&r.pPrevContext);
  SYS_MessageBoxSetHook(_BoxHook, nullptr);
  r.HookInstalled = true;
}

static void _RemoveBoxHook(Runtime& r) {
  if (!r.HookInstalled)
    return;
  r.HookInstalled = false;
  void* pContext;
  if (SYS_MessageBoxGetHook(&pContext) == _BoxHook)
    SYS_MessageBoxSetHook(r.pfPrevHook, r.pPrevContext);
}

/*********************************************************************
 * Unload: the stop
 */
/*
 * The window's application is not destroyed with the window. Destroying a
 * QApplication marks Qt as closing down for good (closingDown() stays
 * true, and Qt's global thread pool, once deleted, is not made again) and
 * first waits for every task of that pool, the host's among them: a host
 * that runs its work on Qt without an application of its own would wait in
 * its unload for its own tasks and then find its pool gone. So the
 * application stays for the process's life, and the thread ends without
 * it. What of this library the application held goes before the thread
 * ends: the window, the gate's filter and what was queued on the thread;
 * the dispatcher ends with the thread, so nothing the application keeps
 * runs code of an unloaded library.
 */
/*
 * Until the window's thread has ended, or has parked for good because the
 * process is exiting; a parked thread is let go, as it cannot be joined.
 * Past the bound it is said on standard error. In the exit the library
 * stays mapped, so a thread still in Qt then is let go. In an unload the
 * library's code goes as this returns, and a thread that still runs it
 * would crash the host when it comes back into it: the unload waits on.
 */
int GUI_StopWarnMs = 60000;
std::atomic<int> GUI_StopsPastBound{0};
static std::atomic<bool> _InExit{false}; // the process's exit handlers run

static void _EndThread(std::thread& Thread, int LimitMs) {
  Runtime& r = _R();
  bool Done, Parked = false, Told = false;
  {
    std::unique_lock<std::mutex> g(r.Lock);
    auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
      Done = r.ThreadDone;
      if (Done || (Parked = _IsParked()))
        break;
      if (!Told && std::chrono::steady_clock::now() >= Until) {
        Told = true;
        if (_InExit.load())
          break;
        fprintf(stderr,
                "TrovikRDI: the status window's thread has not ended within %d s; the unload "
                "waits for it, as its code cannot be removed while it runs\n",
                LimitMs / 1000);
        fflush(stderr);
        GUI_StopsPastBound++;
      }
      r.Changed.wait_for(g, std::chrono::milliseconds(10));
    }
  }
  if (Done) {
    Thread.join(); // it has only to return
    return;
  }
  if (!Parked)
    fprintf(stderr, "TrovikRDI: the status window's thread did not end within %d s; it is let go\n",
            LimitMs / 1000);
  Thread.detach();
}

void GUI_StatusStop(void) {
  Runtime& r = _R();
  std::thread Thread;
  {
    std::unique_lock<std::mutex> g(r.Lock);
    _LetUnpinThreadGo(r);
    if (r.State == Phase::Off && !r.Thread.joinable())
      return;
    _RemoveBoxHook(r);
    if (r.Thread.joinable() && r.Thread.get_id() == std::this_thread::get_id()) {
      // The process is ended from inside the window's own loop (Qt's X11
      // platform or Xlib on a display that went away): this thread is in
      // exit and never returns to Qt, and it cannot wait for itself.
      r.State = Phase::Off;
      r.Thread.detach();
      return;
    }
    if (r.Thread.joinable() && _ThreadGated && _ExitBegun()) {
      // The process is ending: nothing of Qt may run any more, and the
      // window's thread parks when it next wants Qt. Woken from its poll,
      // it gets there at once.
      r.State = Phase::Off;
      Thread = std::move(r.Thread);
      QAbstractEventDispatcher* pDispatcher = _pDispatcher;
      g.unlock();
      if (pDispatcher)
        pDispatcher->wakeUp();
      _EndThread(Thread, 10000);
      return;
    }
    if (r.pOwnApp && r.pWindow) {
      QPointer<StatusWindow> p = r.pWindow;
      QApplication* pApp = r.pOwnApp;
      QMetaObject::invokeMethod(pApp, [p, pApp] {
        if (p)
          p->End();
        pApp->quit();
      });
    }
    r.State = Phase::Off;
    Thread = std::move(r.Thread);
  }
  r.Changed.notify_all();
  // Never ended from outside: the library's code stays mapped until the
  // thread has left it, so wait for it, which takes a moment.
  if (Thread.joinable())
    _EndThread(Thread, GUI_StopWarnMs);
  std::lock_guard<std::mutex> g(r.Lock);
  if (r.Boxes.empty())
    std::vector<std::shared_ptr<BoxRequest>>().swap(r.Boxes);
}

/*********************************************************************
 * Exit: the gate
 */
/*
 * Once exit has begun the window's thread must not touch Qt, since Qt's
 * data goes in the exit handlers. The gate: the exiting thread takes
 * ExitBegun (nothing else ever holds it for long), then QtBusy, which the
 * window's thread holds from its start to its end except while its event
 * loop sleeps. So exit waits until the window's thread sleeps, and that
 * thread, woken, finds QtBusy gone for good, parks in the C library and is
 * gone with the process, as an ended process's threads are.
 *
 * Where the exiting thread takes the gate: the handler registered with
 * atexit takes it in any case; but handlers of Qt's registered later run
 * before it. What runs before every exit handler are the exiting thread's
 * own thread-exit functions, so a load on the process's first thread (the
 * one that exits, as a rule) also registers two of them there, taking the
 * two mutexes in turn. The functions registered are the C library's own,
 * on mutexes that are never freed: this library may be unloaded long
 * before the process ends, and a registered function of its own would
 * then pin it in memory. A thread other than the first cannot register
 * them for the first, and one of them that ended would take the gate.
 *
 * The library may also be unloaded while the process exits: a host's
 * dlclose on another thread, or the last reference given up after the
 * window came up (see _UnpinLibrary). Its destructor then waits until the
 * window's thread has parked, inside the C library and for good, so that
 * no code of the library is left to return into once it is unmapped.
 */

static void _ArmExitGate(void) {
  if (_pExitGate)
    return;
  ExitGate* p = (ExitGate*)malloc(sizeof(ExitGate));
  if (p == nullptr)
    return;
  pthread_mutexattr_t Attr;
  pthread_mutexattr_init(&Attr);
  pthread_mutexattr_settype(&Attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&p->ExitBegun, &Attr);
  pthread_mutex_init(&p->QtBusy, &Attr);
  pthread_mutexattr_destroy(&Attr);
  pthread_mutex_init(&p->ParkLock, nullptr);
  pthread_cond_init(&p->Never, nullptr);
  p->IsParked = 0;
  if (__lsan_ignore_object)
    __lsan_ignore_object(p); // outlives the library on purpose
  _pExitGate = p;
  if (syscall(SYS_gettid) != getpid())
    return; // a thread other than the first: the exit handler alone
  typedef int (*LOCK)(pthread_mutex_t*);
  typedef void (*DTOR)(void*);
  LOCK pfLock = pthread_mutex_lock;
  DTOR pfDtor;
  static_assert(sizeof(pfDtor) == sizeof(pfLock), "function pointers");
  memcpy(&pfDtor, &pfLock, sizeof(pfDtor));
  // Run newest first: QtBusy is taken after ExitBegun. They count as the
  // C library's, which stays loaded. Where the second is not registered,
  // the exit handler takes ExitBegun, and the window's thread, kept from
  // QtBusy until then, parks.
  void* pOwner = (void*)pfLock;
  if (__cxa_thread_atexit_impl(pfDtor, &p->QtBusy, pOwner) == 0)
    (void)__cxa_thread_atexit_impl(pfDtor, &p->ExitBegun, pOwner);
}

// True once the exiting thread has passed the gate.
static bool _ExitBegun(void) {
  if (_pExitGate == nullptr)
    return false;
  if (pthread_mutex_trylock(&_pExitGate->ExitBegun) != 0)
    return true;
  pthread_mutex_unlock(&_pExitGate->ExitBegun);
  return false;
}

/*
 * The window's thread once exit has begun: it stops where it is, in a
 * wait of the C library that nothing ends, and says so first. Whoever
 * sees IsParked took ParkLock after the wait gave it up, so by then this
 * thread is inside the wait and never runs code of this library again.
 */
[[noreturn]] static void _Park(void) {
  ExitGate* p = _pExitGate;
  pthread_mutex_lock(&p->ParkLock);
  p->IsParked = 1;
  for (;;)
    pthread_cond_wait(&p->Never, &p->ParkLock);
}

static bool _IsParked(void) {
  ExitGate* p = _pExitGate;
  if (p == nullptr)
    return false;
  pthread_mutex_lock(&p->ParkLock);
  bool Parked = p->IsParked != 0;
  pthread_mutex_unlock(&p->ParkLock);
  return Parked;
}

// Only the window's thread and an exiting thread take QtBusy, and the
// exiting thread takes ExitBegun first and keeps both: QtBusy out of reach
// means exit has begun.
static void _TakeQtBusy(void) {
  if (_pExitGate == nullptr || _HoldsQtBusy)
    return;
  for (;;) {
    int r = pthread_mutex_trylock(&_pExitGate->QtBusy);
    if (r == 0) {
      _HoldsQtBusy = true;
      return;
    }
    if (r != EBUSY)
      return;
    if (_ExitBegun())
      _Park();
    sched_yield(); // the exiting thread between its two mutexes
  }
}

static void _LeaveQtBusy(void) {
  if (_pExitGate && _HoldsQtBusy && pthread_mutex_unlock(&_pExitGate->QtBusy) == 0)
    _HoldsQtBusy = false;
}

/*********************************************************************
 * Exit: the handler that stops the window before Qt's data goes
 */
/*
 * At exit, or at an unload, which runs what the library gave atexit (after
 * its destructor has stopped the thread). At exit the gate is taken first,
 * unless the exiting thread took it already: the mutexes check their owner.
 */
static void _StopAtExit(void) {
  Runtime& r = _R();
  _InExit = true;
  {
    std::lock_guard<std::mutex> g(r.Lock);
    if (!r.Thread.joinable())
      return; // stopped already: an unload, or a second handler
  }
  if (_pExitGate && _ThreadGated) {
    (void)pthread_mutex_lock(&_pExitGate->ExitBegun);
    if (!_HoldsQtBusy)
      (void)pthread_mutex_lock(&_pExitGate->QtBusy);
  }
  GUI_StatusStop();
}

/*
 * A host may leave through exit() with the library loaded: the exit
 * handlers, Qt's among them, run before the library's destructor, and
 * Qt's data would go while this thread still uses it. Exit handlers run
 * newest first, so a handler registered after Qt made its data stops the
 * thread before that data goes (_StopAtExit, above). Qt makes some of it
 * only on first use (a drawing, a sheet, a box), so the window draws
 * every page once before the handler is first registered, and the
 * handler is registered again after each sheet and box; a second stop
 * finds the thread gone and returns.
 */
void GUI_ArmExitStop(void) {
  Runtime& r = _R();
  {
    std::lock_guard<std::mutex> g(r.Lock);
    if (r.pOwnApp == nullptr || std::this_thread::get_id() != r.GuiThread)
      return;
  }
  atexit(_StopAtExit);
}