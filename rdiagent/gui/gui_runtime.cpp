/*
 * The status window's life, from the agent's load to its unload, and the
 * message boxes shown while it lives. The file follows that life.
 *
 * Whether the agent shows anything: only where a person can see it, on a
 * display Qt can reach (a platform that shows nothing counts as none), and
 * only on a thread of its own: a host that runs Qt itself gets no window,
 * and what it asks for on its GUI thread is shown modally there.
 *
 * Load (GUI_StatusStart, from the library's constructor): Qt is pinned in
 * memory, the exit gate armed, an exit handler registered, the box hook
 * installed, and the window's thread started with a reference to the
 * library that the thread holds while it comes up.
 *
 * The window's thread: Qt's application on Qt's own Unix event loop (never
 * on GLib's default main context, which is the host's), the loop gated for
 * an exit, the window made and every page drawn once, the exit handler
 * armed again, the reference to the library given up, then the loop.
 *
 * While the window is up: each call of the host first waits until the
 * thread has given the library up (GUI_SettleLoad); the sheet and boxes
 * asked for on other threads run on the window's thread while the caller
 * waits.
 *
 * Unload (GUI_StatusStop, from the library's destructor): the window ends,
 * its loop quits and the thread is joined, within a bound. At exit the
 * handler stops the thread before Qt's data goes, or the thread parks at
 * the gate for good.
 */
#include "gui_runtime.h"

#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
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

/*********************************************************************
 * Whether the agent shows anything
 */
/*
 * Platforms that show nothing to a person: a window there is seen by no
 * one, and a box waits for good for an answer no one can give. The agent
 * runs there as without a display, unless TROVIKRDI_HEADLESS_WINDOWS is
 * set (tests that drive the windows on such a platform).
 */
static bool _ShowsNothing(const std::string& Name) {
  if (Name != "offscreen" && Name != "minimal")
    return false;
  const char* s = getenv("TROVIKRDI_HEADLESS_WINDOWS");
  return s == nullptr || *s == 0;
}

// The names in QT_QPA_PLATFORM ("name:options", several separated by ';',
// tried in turn by Qt).
static std::vector<std::string> _NamedPlatforms(void) {
  std::vector<std::string> aName;
  const char* s = getenv("QT_QPA_PLATFORM");
  if (s == nullptr)
    return aName;
  std::string List = s;
  for (size_t At = 0; At <= List.size();) {
    size_t End = List.find(';', At);
    if (End == std::string::npos)
      End = List.size();
    std::string Name = List.substr(At, End - At);
    Name = Name.substr(0, Name.find(':'));
    if (!Name.empty())
      aName.push_back(Name);
    At = End + 1;
  }
  return aName;
}

int GUI_HasDisplay(void) {
  std::vector<std::string> aName = _NamedPlatforms();
  for (const std::string& Name : aName)
    if (!_ShowsNothing(Name))
      return 1;
  if (!aName.empty())
    return 0;
  for (const char* s : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* v = getenv(s);
    if (v && *v)
      return 1;
  }
  return 0;
}

/*********************************************************************
 * Whether Qt would come up. Qt ends the process when its platform cannot
 * start (an X server named but gone, a Wayland socket that is not there,
 * a platform named in QT_QPA_PLATFORM whose plugin is missing); the host
 * must never end that way, so the agent looks first and runs without
 * windows instead.
 */
typedef void* (*_XCB_CONNECT)(const char*, int*);
typedef int (*_XCB_HAS_ERROR)(void*);
typedef void (*_XCB_DISCONNECT)(void*);

static bool _X11Reachable(void) {
  void* hLib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
  if (hLib == nullptr)
    return false; // nor could Qt's X11 platform load
  auto pfConnect = (_XCB_CONNECT)dlsym(hLib, "xcb_connect");
  auto pfHasError = (_XCB_HAS_ERROR)dlsym(hLib, "xcb_connection_has_error");
  auto pfDisconnect = (_XCB_DISCONNECT)dlsym(hLib, "xcb_disconnect");
  bool Ok = false;
  if (pfConnect && pfHasError && pfDisconnect) {
    void* pConn = pfConnect(nullptr, nullptr);
    Ok = pConn && pfHasError(pConn) == 0;
    if (pConn)
      pfDisconnect(pConn);
  }
  dlclose(hLib);
  return Ok;
}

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
static bool _PlatformWorks(const std::string& Name) {
  if (!_PlatformPluginPresent(Name))
    return false;
  if (Name == "xcb") {
    const char* s = getenv("DISPLAY");
    return s && *s && _X11Reachable();
  }
  if (Name.compare(0, 7, "wayland") == 0) {
    const char* s = getenv("WAYLAND_DISPLAY");
    return s && *s && _WaylandReachable(s);
  }
  return true;
}

// The platform Qt comes up on shows the windows to a person.
static bool _PlatformUsable(void) {
  std::vector<std::string> aName = _NamedPlatforms();
  for (const std::string& Name : aName)
    if (_PlatformWorks(Name))
      return !_ShowsNothing(Name);
  if (!aName.empty())
    return false;
  const char* s = getenv("DISPLAY");
  if (s && *s)
    return _PlatformWorks("xcb");
  return _PlatformWorks("wayland");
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
         !_ShowsNothing(QGuiApplication::platformName().toStdString());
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

static void _ArmExitGate(void) {
  if (_pExitGate)
    return;
  ExitGate* p = (ExitGate*)malloc(sizeof(ExitGate));
  if (p == nullptr)
    return;
  if (__lsan_ignore_object)
    __lsan_ignore_object(p); // outlives the library on purpose
  pthread_mutexattr_t Attr;
  pthread_mutexattr_init(&Attr);
  pthread_mutexattr_settype(&Attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(&p->ExitBegun, &Attr);
  pthread_mutex_init(&p->QtBusy, &Attr);
  pthread_mutexattr_destroy(&Attr);
  pthread_mutex_init(&p->ParkLock, nullptr);
  pthread_cond_init(&p->Never, nullptr);
  p->IsParked = 0;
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
 * Exit: the handler that stops the window before Qt's data goes
 */
/*
 * At exit, or at an unload, which runs what the library gave atexit (after
 * its destructor has stopped the thread). At exit the gate is taken first,
 * unless the exiting thread took it already: the mutexes check their owner.
 */
static void _StopAtExit(void) {
  Runtime& r = _R();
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
    if (State == Phase::Off || r.State == Phase::Starting)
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
 * window runs on Qt's own Unix event loop instead, which Qt picks when
 * QT_NO_GLIB is set as the application is made; the variable is put back
 * as it was at once. Qt's environment functions take a lock of Qt's own,
 * so Qt's other threads read it consistently.
 */
namespace {
struct OwnEventLoop {
  bool WasSet = qEnvironmentVariableIsSet("QT_NO_GLIB");
  QByteArray Old = qgetenv("QT_NO_GLIB");
  OwnEventLoop() { qputenv("QT_NO_GLIB", "1"); }
  ~OwnEventLoop() {
    if (WasSet)
      qputenv("QT_NO_GLIB", Old);
    else
      qunsetenv("QT_NO_GLIB");
  }
};
} // namespace

static void _DrawEveryPage(StatusWindow* pWindow) {
  QImage Image(pWindow->size(), QImage::Format_ARGB32_Premultiplied);
  pWindow->render(&Image);
  if (QTabWidget* pTabs = pWindow->Tabs())
    for (int i = 0; i < pTabs->count(); i++)
      pTabs->widget(i)->render(&Image);
}

static void _ThreadProc(void* hPin) {
  Runtime& r = _R();
  // Qt is touched only with QtBusy held, from the first call on: an exit
  // that began before this thread ran parks it here.
  _TakeQtBusy();
  if (!_PlatformUsable()) {
    _UnpinLibrary(hPin);
    _ThreadDone(Phase::NoWindows);
    return;
  }
  static int argc = 1;
  static char acName[] = "TrovikRDI";
  static char* argv[] = {acName, nullptr};
  QCoreApplication::setAttribute(Qt::AA_PluginApplication);
  {
    GateFilter Filter;
    std::optional<QApplication> App;
    {
      OwnEventLoop Own;
      App.emplace(argc, argv);
    }
    _GateLoop(*App, Filter);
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
        r.pOwnApp = &*App;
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
      QTimer::singleShot(0, &*App, [] {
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
    // Requests still queued for the window are dropped with the
    // application; their callers are woken by the requests' finishers.
  }
  _ThreadDone(Phase::Off);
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
  // Qt's application ran on a status thread of an earlier load of the
  // agent: Qt took that thread for its main one for good, and an
  // application on a new thread would have no timers. Qt marks a plugin's
  // use of it with this attribute, which outlives the application.
  if (QCoreApplication::instance() == nullptr &&
      QCoreApplication::testAttribute(Qt::AA_PluginApplication)) {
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
 * Unload: the stop
 */
/*
 * Until the window's thread has ended, or has parked for good because the
 * process is exiting; a parked thread is let go, as it cannot be joined.
 * Bounded: a thread still in Qt past the bound is let go too, said on
 * standard error, since a host hung in its unload is worse than the risk
 * that thread then runs into a library that is gone.
 */
static void _EndThread(std::thread& Thread, int LimitMs) {
  Runtime& r = _R();
  bool Done, Parked = false;
  {
    std::unique_lock<std::mutex> g(r.Lock);
    auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    for (;;) {
      Done = r.ThreadDone;
      if (Done || (Parked = _IsParked()) || std::chrono::steady_clock::now() >= Until)
        break;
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
    _EndThread(Thread, 60000);
  std::lock_guard<std::mutex> g(r.Lock);
  if (r.Boxes.empty())
    std::vector<std::shared_ptr<BoxRequest>>().swap(r.Boxes);
}

