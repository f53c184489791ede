/*
 * The agent's windows run in a process of their own, TrovikRDIWindow,
 * found beside the library. What the host gets is that child process and
 * two threads of the agent's while the window lives; nothing of the
 * host's (its environment, locale, signal dispositions and masks, its
 * descriptors, its GUI toolkit) is touched.
 *
 * The channel thread starts the child, so that the child's parent-death
 * signal (set by the child) fires when this thread ends, at the unload,
 * and when the host ends in any way. It moves the channel's packets: what
 * the agent sends is never waited for (the state, the log and the points
 * replace their unsent copies: a slow or stopped window costs nothing);
 * what arrives is answers, handed to their waiters, and the controls'
 * work, handed to the status thread.
 *
 * The status thread polls the agent's state, log and probe as the window
 * showed them (40 ms shown, 1 s hidden in the tray), and does the work of
 * the window's controls and the sheet's calls.
 *
 * If the child ends while the host runs, the agent says so once and goes
 * on without windows: waiting boxes answer their default, a waiting sheet
 * returns as after Cancel. The unload ends the child (SIGKILL through its
 * pidfd) and reaps it, tolerating a host that reaped it first or ignores
 * SIGCHLD.
 */
#include "window_client.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "config_model.h"
#include "ini.h"
#include "window_channel.h"
#include "agent_for_windows.h"
#include "child_process.h"

std::string GUI_WindowProgram;

namespace {

enum class Phase { Off, Starting, Up, NoWindows };

struct BoxWait {
  bool Done = false;
  int Answer = 0;
};

struct SheetSession {
  uint32_t Id = 0;
  ConfigModel Model;
  bool Done = false;
};

// Never destroyed, in storage of the library's own: a host that calls
// exit() with the library loaded runs the static destructors before the
// library's destructor, which stops the threads.
struct Client {
  std::mutex Lock;
  std::condition_variable Changed; // for the callers waiting on the window
  std::condition_variable Work;    // for the status thread
  Phase State = Phase::Off;
  bool Stopping = false;
  bool ChildGone = false; // the channel ended while the host runs
  bool ChildSaidNo = false; // no platform would show the window
  bool LayoutAgreed = false; // the window's HELLO named this build's layout
  uint32_t Applied = 0;      // the window's actions applied so far
  int Fd = -1;            // the agent's end of the channel
  int ChildEnd = -1;      // the window's end, until the child has it
  int aWake[2] = {-1, -1};
  bool Forked = false;    // a copy of the host made by fork: no threads here
  pid_t Pid = 0;
  pid_t ReapPid = 0; // a child without a pidfd, reaped once its parent thread ended
  unsigned long long ReapStartTime = 0;
  // The window has until then to come up (GUI_UP_BOUND_S from its start).
  std::chrono::steady_clock::time_point UpBy;
  bool TimedOut = false; // it did not: the channel thread ends it
  // The window's calls taken and not yet answered, their answers unsent
  // included.
  size_t CallsInFlight = 0;
  std::string Program; // the window program started
  std::thread Channel, Status;
  // Sent in order, each awaited by a caller or a window: boxes, sheets,
  // answers. The newest state, log and points replace the unsent ones.
  // Vectors rather than deques: the record is never destroyed, and an
  // empty vector holds no memory.
  std::vector<std::vector<char>> Queue;
  std::vector<char> State_, Log, Points, Raise;
  // Arrived for the status thread: calls and actions of the window.
  std::vector<std::vector<char>> Inbox;
  std::map<uint32_t, BoxWait*> Boxes;
  std::shared_ptr<SheetSession> pSheet;
  uint32_t NextId = 1;
  bool Hidden = false;
  bool TickNow = false;
  bool HookInstalled = false;
  SYS_MSGBOX_HOOK pfPrevHook = nullptr;
  void* pPrevContext = nullptr;
};

alignas(Client) unsigned char _aClient[sizeof(Client)];

Client& _C() {
  static Client* p = new (_aClient) Client;
  return *p;
}

} // namespace

/*********************************************************************
 * Whether the agent shows anything
 */
int GUI_HasDisplay(void) {
  std::vector<WINCH_PLATFORM> aNamed = WINCH_NamedPlatforms();
  for (const WINCH_PLATFORM& p : aNamed)
    if (WINCH_ShowsToPerson(p.Name))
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
 * Sending: never waits for the window
 */
static void _WakeChannel(Client& c) {
  if (c.aWake[1] >= 0) {
    char b = 1;
    ssize_t r = write(c.aWake[1], &b, 1); // a full pipe is awake already
    (void)r;
  }
}

// With the lock held.
static void _Queue(Client& c, std::vector<char> Msg) {
  c.Queue.push_back(std::move(Msg));
  _WakeChannel(c);
}

// Sends what it can; false when the channel broke.
static bool _Flush(Client& c) {
  for (;;) {
    std::vector<char>* p = nullptr;
    bool Queued = false;
    {
      std::lock_guard<std::mutex> g(c.Lock);
      if (!c.Queue.empty()) {
        p = &c.Queue.front();
        Queued = true;
      } else if (!c.State_.empty())
        p = &c.State_;
      else if (!c.Log.empty())
        p = &c.Log;
      else if (!c.Points.empty())
        p = &c.Points;
      else if (!c.Raise.empty())
        p = &c.Raise;
      if (p == nullptr)
        return true;
      ssize_t r = send(c.Fd, p->data(), p->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
        return true;
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0)
        return false;
      if (Queued) {
        WINCH_HEADER h;
        memcpy(&h, p->data(), sizeof(h));
        if (h.Type == WINCH_RESULT && c.CallsInFlight > 0)
          c.CallsInFlight--;
        c.Queue.erase(c.Queue.begin());
      }
      else
        std::vector<char>().swap(*p);
    }
  }
}

static bool _WantsToSend(Client& c) {
  std::lock_guard<std::mutex> g(c.Lock);
  return !c.Queue.empty() || !c.State_.empty() || !c.Log.empty() || !c.Points.empty() ||
         !c.Raise.empty();
}

/*********************************************************************
 * The child: started by the channel thread, ended and reaped by it
 */
static std::string _WindowProgram(void) {
  if (!GUI_WindowProgram.empty())
    return GUI_WindowProgram;
  Dl_info Info;
  if (dladdr((void*)&GUI_StatusStart, &Info) == 0 || Info.dli_fname == nullptr)
    return std::string();
  std::string Path = Info.dli_fname;
  size_t Slash = Path.rfind('/');
  return (Slash == std::string::npos ? std::string(".") : Path.substr(0, Slash)) +
         "/TrovikRDIWindow";
}

// A descriptor at 3 or above, so that the child's standard ones never
// land on it.
static int _AboveStandard(int Fd) {
  if (Fd >= 3)
    return Fd;
  int New = fcntl(Fd, F_DUPFD_CLOEXEC, 3);
  close(Fd);
  return New;
}


/*********************************************************************
 * Receiving
 */
static void _WindowEnded(Client& c, bool Silent) {
  bool Tell = false;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    if (c.Stopping)
      return;
    Tell = !c.ChildGone && !c.ChildSaidNo && !Silent;
    c.ChildGone = true;
    c.State = Phase::NoWindows;
  }
  c.Changed.notify_all();
  if (Tell) {
    fprintf(stderr, "TrovikRDI: the status window's process ended; the agent goes on without "
                    "windows\n");
    fflush(stderr);
  }
}

// A window program of another build reads and writes the messages at
// other offsets: its Apply would land in the user's settings file as
// something else. Said once; the channel then ends.
static void _OtherLayout(Client& c, const char* p, size_t n) {
  WINCH_LAYOUT Got;
  WINCH_IsOwnLayout(p, n, &Got);
  std::string Program;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    if (c.Stopping)
      return;
    Program = c.Program;
    c.ChildSaidNo = true; // nothing more to say when it ends
    c.State = Phase::NoWindows;
  }
  c.Changed.notify_all();
  fprintf(stderr, "TrovikRDI: the status window's program %s does not match this library (its "
                  "channel layout %u, the library's %u); the agent goes on without windows\n",
          Program.empty() ? "TrovikRDIWindow" : Program.c_str(), (unsigned)Got.Version, (unsigned)WINCH_VERSION);
  fflush(stderr);
}

// False when the channel is to end: the window speaks another layout.
static bool _Receive(Client& c, const char* p, size_t n) {
  bool Agreed;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    Agreed = c.LayoutAgreed;
  }
  if (!Agreed) {
    // The first message must say the window's layout is this build's.
    if (!WINCH_IsOwnLayout(p, n, nullptr)) {
      _OtherLayout(c, p, n);
      return false;
    }
    std::lock_guard<std::mutex> g(c.Lock);
    c.LayoutAgreed = true;
    return true;
  }
  WINCH_HEADER h;
  if (!WINCH_CheckFromWindow(p, n, &h))
    return true; // dropped: nothing of it is taken
  {
    std::lock_guard<std::mutex> g(c.Lock);
    switch (h.Type) {
    case WINCH_UP:
      if (c.State == Phase::Starting)
        c.State = Phase::Up;
      break;
    case WINCH_NO_WINDOW:
      c.ChildSaidNo = true;
      c.State = Phase::NoWindows;
      break;
    case WINCH_BOX_ANSWER: {
      auto i = c.Boxes.find(h.Id);
      if (i != c.Boxes.end()) {
        i->second->Done = true;
        i->second->Answer = (int)h.Arg;
      }
      break;
    }
    case WINCH_SHEET_DONE:
      if (c.pSheet && c.pSheet->Id == h.Id) {
        c.pSheet->Done = true;
        c.pSheet = nullptr;
      }
      break;
    case WINCH_CALL:
      // Bounded by the channel thread, which reads no more while
      // GUI_MAX_CALLS_IN_FLIGHT calls wait for their answers.
      c.CallsInFlight++;
      c.Inbox.emplace_back(p, p + n);
      c.Work.notify_all();
      return true;
    case WINCH_ACTION: {
      // A control's newest use stands for the earlier ones not yet done
      // (each sets what the control shows), and it goes after every other
      // one: at most one of each kind waits, however fast they come.
      if (h.Kind < WINCH_ACTION_OVERRIDE || h.Kind > WINCH_ACTION_HIDDEN)
        return true;
      for (auto i = c.Inbox.begin(); i != c.Inbox.end(); ++i) {
        WINCH_HEADER Old;
        memcpy(&Old, i->data(), sizeof(Old));
        if (Old.Type == WINCH_ACTION && Old.Kind == h.Kind) {
          c.Inbox.erase(i);
          break;
        }
      }
      c.Inbox.emplace_back(p, p + n);
      c.Work.notify_all();
      return true;
    }
    default:
      return true;
    }
  }
  c.Changed.notify_all();
  return true;
}

/*********************************************************************
 * The channel thread
 */
// Past the bound of its start: the agent goes on without windows, as
// for a refused display, and the channel thread ends the child. With the
// lock held; true when this gave up.
static bool _GiveUpStarting(Client& c) {
  if (c.State != Phase::Starting)
    return false;
  c.State = Phase::NoWindows;
  c.TimedOut = true;
  _WakeChannel(c);
  c.Changed.notify_all();
  return true;
}

// Whether the channel thread may read the window's next messages: not
// while the calls it has taken and not yet answered (their answers unsent
// included) are at the bound, so a window that calls and never reads
// waits in its own socket instead of growing the host.
static bool _MayRead(Client& c) {
  std::lock_guard<std::mutex> g(c.Lock);
  return c.CallsInFlight < GUI_MAX_CALLS_IN_FLIGHT;
}

// Said once a load: the windows' work could not have what it needed (a
// view or a call's answer dropped), and goes on.
static void _TellShort(const char* sWhat) {
  static std::atomic<bool> _Told{false};
  if (_Told.exchange(true))
    return;
  fprintf(stderr, "TrovikRDI: %s could not be had; the windows go on without it\n", sWhat);
  fflush(stderr);
}

static void _ChannelProc(int ChildEnd, std::string Program) {
  Client& c = _C();
  int Error = 0, PidFd = -1;
  unsigned long long StartTime = 0;
  pid_t Pid = Program.empty() ? 0 : CHILD_Spawn(Program, ChildEnd, &PidFd, &StartTime, &Error);
  {
    std::lock_guard<std::mutex> g(c.Lock);
    close(ChildEnd);
    c.ChildEnd = -1;
  }
  if (Pid <= 0) {
    fprintf(stderr, "TrovikRDI: the status window's program %s could not be started (%s); the "
                    "agent goes on without windows\n",
            Program.empty() ? "TrovikRDIWindow" : Program.c_str(), strerror(Error ? Error : ENOENT));
    fflush(stderr);
    _WindowEnded(c, true);
    return;
  }
  {
    std::lock_guard<std::mutex> g(c.Lock);
    c.Pid = Pid;
  }
  bool Broke = false, TimedOut = false;
  try {
    std::vector<char> Buffer(WINCH_MAX_PACKET);
    for (;;) {
      int Timeout = -1;
      {
        std::lock_guard<std::mutex> g(c.Lock);
        if (c.Stopping)
          break;
        if (c.State == Phase::Starting) {
          auto Left = c.UpBy - std::chrono::steady_clock::now();
          if (Left <= std::chrono::steady_clock::duration::zero())
            _GiveUpStarting(c);
          else
            Timeout = (int)std::chrono::ceil<std::chrono::milliseconds>(Left).count();
        }
        if (c.TimedOut) {
          TimedOut = true;
          break;
        }
      }
      bool Read = _MayRead(c);
      struct pollfd aPoll[2] = {
          {c.Fd, (short)((Read ? POLLIN : 0) | (_WantsToSend(c) ? POLLOUT : 0)), 0},
          {c.aWake[0], POLLIN, 0}};
      if (poll(aPoll, 2, Timeout) < 0) {
        if (errno == EINTR)
          continue;
        Broke = true;
        break;
      }
      if (aPoll[1].revents & POLLIN) {
        char ac[64];
        while (read(c.aWake[0], ac, sizeof(ac)) > 0) {
        }
      }
      if (!Read && (aPoll[0].revents & (POLLHUP | POLLERR))) {
        Broke = true; // gone with calls unanswered: they no longer matter
        break;
      }
      if (aPoll[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        while (_MayRead(c)) {
          ssize_t r = recv(c.Fd, Buffer.data(), Buffer.size(), MSG_DONTWAIT);
          if (r > 0) {
            if (!_Receive(c, Buffer.data(), (size_t)r)) {
              Broke = true;
              break;
            }
            continue;
          }
          if (r < 0 && errno == EINTR)
            continue;
          if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
          Broke = true; // the end: the child has gone
          break;
        }
        if (Broke)
          break;
      }
      if (!_Flush(c)) {
        Broke = true;
        break;
      }
    }
  } catch (...) { // memory: the window goes, the agent goes on without it
    _TellShort("memory for the status window's channel");
    Broke = true;
  }
  if (TimedOut) {
    fprintf(stderr, "TrovikRDI: the status window did not come up within %d s; the agent goes on "
                    "without windows\n",
            GUI_UP_BOUND_S);
    fflush(stderr);
  }
  if (Broke)
    _WindowEnded(c, false);
  if (PidFd >= 0) {
    // Not under the lock: every window call and the host's fork (the
    // fork handler takes it) would wait for a child slow to end.
    CHILD_End(PidFd, Pid, StartTime);
    std::lock_guard<std::mutex> g(c.Lock);
    c.Pid = 0;
  } else {
    std::lock_guard<std::mutex> g(c.Lock);
    c.ReapPid = Pid; // once this thread has ended: see CHILD_ReapWithoutPidFd
    c.ReapStartTime = StartTime;
  }
}

// A host call waits for the window to come up at most until the bound of
// its start; past it the agent goes on without windows.
static void _WaitWhileStarting(Client& c, std::unique_lock<std::mutex>& g) {
  if (!c.Changed.wait_until(g, c.UpBy, [&] { return c.State != Phase::Starting; }))
    _GiveUpStarting(c);
}

/*********************************************************************
 * Message boxes: shown by the window process while the caller waits
 */
static int _BoxHook(void* pContext, const char* sText, const char* sCaption, U32 Style) {
  (void)pContext;
  Client& c = _C();
  {
    std::unique_lock<std::mutex> g(c.Lock);
    _WaitWhileStarting(c, g);
    if (c.State == Phase::Up) {
      BoxWait w;
      uint32_t Id = c.NextId++;
      c.Boxes[Id] = &w;
      _Queue(c, WINCH_MakeBox(Id, Style, sCaption, sText));
      c.Changed.wait(g, [&] { return w.Done || c.State != Phase::Up; });
      c.Boxes.erase(Id);
      if (w.Done)
        return w.Answer;
    }
  }
  // No window to show it: a line on standard error, the default button.
  fprintf(stderr, "%s: %s\n", sCaption, sText);
  fflush(stderr);
  return SYS_MessageBoxGetDefaultAnswer(Style);
}

/*********************************************************************
 * The sheet: opened in the window process, applied here
 */
// The keys whose line the last load could not take whole.
static SETTINGS_SET_KEYS _UnsavedKeys(void) {
  SETTINGS_SET_KEYS Unsaved{};
  for (int i = 0; i < SETTINGS_NUM_KEYS; i++) {
    SETTINGS_SET_KEYS One{};
    One.abIsSet[i] = 1;
    Unsaved.abIsSet[i] = (unsigned char)SETTINGS_IsSetKeyUnsaved(&One);
  }
  return Unsaved;
}

static std::vector<char> _SheetOpening(SheetSession& s) {
  WINCH_SHEET_OPEN o;
  memset(&o, 0, sizeof(o));
  s.Model.Open();
  o.Loaded = s.Model.Loaded();
  SETTINGS_SetDefaults(&o.Defaults);
  o.Unsaved = _UnsavedKeys();
  o.Connected = (uint32_t)AGENT_IsConnected();
  INI_GetFileName(o.acSettingsFile, sizeof(o.acSettingsFile));
  return WINCH_Make(WINCH_HEADER{WINCH_SHEET, s.Id, 0, 0}, &o, sizeof(o));
}

// A sheet of its own, or the open one raised: false in that case.
static std::shared_ptr<SheetSession> _BeginSheet(Client& c) {
  std::lock_guard<std::mutex> g(c.Lock);
  if (c.pSheet) {
    // Once, however often it is asked for while the window does not read.
    c.Raise = WINCH_Make(WINCH_HEADER{WINCH_RAISE, c.pSheet->Id, 0, 0});
    _WakeChannel(c);
    return nullptr;
  }
  c.pSheet = std::make_shared<SheetSession>();
  c.pSheet->Id = c.NextId++;
  return c.pSheet;
}

static void _SendSheet(Client& c, SheetSession& s) {
  std::vector<char> Msg = _SheetOpening(s);
  std::lock_guard<std::mutex> g(c.Lock);
  _Queue(c, std::move(Msg));
}

int GUI_Config(int OpenProbe) {
  if (!GUI_WaitForWindow())
    return 1; // no windows: as after Cancel
  Client& c = _C();
  std::shared_ptr<SheetSession> p = _BeginSheet(c);
  if (p == nullptr)
    return 1;
  bool Opened = LINK_OpenProbeForSheet(OpenProbe);
  // The window asks the status thread for the probe library's version and
  // configuration: bound here, where the loader's lock may be taken.
  PROBEDLL_BindAll();
  _SendSheet(c, *p);
  {
    std::unique_lock<std::mutex> g(c.Lock);
    c.Changed.wait(g, [&] { return p->Done || c.State != Phase::Up; });
    if (c.pSheet == p)
      c.pSheet = nullptr;
  }
  LINK_CloseProbeAfterSheet(Opened);
  return 1;
}

/*********************************************************************
 * The status thread: the window's view of the agent, and its controls
 */
static void _Answer(Client& c, uint32_t Id, const void* p = nullptr, size_t n = 0) {
  std::lock_guard<std::mutex> g(c.Lock);
  _Queue(c, WINCH_Make(WINCH_HEADER{WINCH_RESULT, Id, 0, 0}, p, n));
}

static void _Call(Client& c, const WINCH_HEADER& h, const char* p, size_t n) {
  switch (h.Kind) {
  case WINCH_CALL_APPLY: {
    WINCH_SHEET_APPLIED a;
    memset(&a, 0, sizeof(a));
    a.Result = CONFIG_APPLY_UNCHANGED;
    std::shared_ptr<SheetSession> s;
    {
      std::lock_guard<std::mutex> g(c.Lock);
      s = c.pSheet;
    }
    if (s && s->Id == h.Arg && n >= sizeof(WINCH_SHEET_APPLY)) {
      WINCH_SHEET_APPLY w;
      memcpy(&w, p, sizeof(w));
      s->Model.Take(w.Working, w.Set);
      a.Result = (uint32_t)s->Model.Apply();
      if (a.Result == CONFIG_APPLY_SAVE_FAILED)
        UTIL_CopyString(a.acSaveFailure, s->Model.SaveFailure().c_str(),
                        sizeof(a.acSaveFailure));
    }
    a.Connected = (uint32_t)AGENT_IsConnected();
    a.Unsaved = _UnsavedKeys();
    if (s)
      a.Loaded = s->Model.Loaded();
    else
      SETTINGS_GetLoadedCopy(&a.Loaded);
    _Answer(c, h.Id, &a, sizeof(a));
    break;
  }
  case WINCH_CALL_DLL_VERSION: {
    U32 v = probe::TROVIKARM_GetDLLVersion();
    _Answer(c, h.Id, &v, sizeof(v));
    break;
  }
  case WINCH_CALL_PROBE_CONFIG:
    LINK_ProbeShowConfig();
    _Answer(c, h.Id);
    break;
  default:
    _Answer(c, h.Id);
    break;
  }
}

// A sheet asked for by the window's Configuration button: nobody waits
// for it here; the window says when it is closed.
static void _SheetFromWindow(Client& c) {
  std::shared_ptr<SheetSession> p = _BeginSheet(c);
  if (p)
    _SendSheet(c, *p);
}

// Then the window shows what the agent holds, whether it took the change,
// refused it (the probe's catch register), or made it another.
static void _Action(Client& c, const WINCH_HEADER& h) {
  switch (h.Kind) {
  case WINCH_ACTION_OVERRIDE:
    LINK_SetOverride(h.Arg != 0);
    break;
  case WINCH_ACTION_VECTORS:
    LINK_SetVectorBoxes(h.Arg);
    break;
  case WINCH_ACTION_CLEAR_LOG:
    STATUS_ClearLog();
    break;
  case WINCH_ACTION_CONFIG:
    _SheetFromWindow(c);
    break;
  case WINCH_ACTION_HIDDEN: {
    std::lock_guard<std::mutex> g(c.Lock);
    c.Hidden = h.Arg != 0;
    break;
  }
  default:
    break;
  }
  std::lock_guard<std::mutex> g(c.Lock);
  c.Applied++;
}

namespace {
struct View {
  unsigned TickCount = 0;
  uint32_t Applied = 0; // the count the window was last told
  U32 LogChangeCount = 0xFFFFFFFFu;
  bool HaveSnap = false, HavePoints = false;
  STATUS_SNAPSHOT Snap{};
  std::vector<STATUS_BP_INFO> aBP;
  std::vector<STATUS_WP_INFO> aWP;
};
} // namespace

static void _Tick(Client& c, View& v) {
  bool Hidden;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    Hidden = c.Hidden;
  }
  std::vector<char> Points, Log, State;
  if (!Hidden) {
    std::vector<STATUS_BP_INFO> aBP;
    std::vector<STATUS_WP_INFO> aWP;
    // A poll the probe library cut short by a throw is a busy probe's:
    // the state and the log still go out (the window's first view among
    // them, which it waits for to come up).
    bool Polled = AGENT_Entry("the status window's poll of the probe",
                              [&] { return LINK_PollProbe(&v.TickCount, &aBP, &aWP); });
    if (Polled &&
        (!v.HavePoints || aBP.size() != v.aBP.size() || aWP.size() != v.aWP.size() ||
         (!aBP.empty() && memcmp(aBP.data(), v.aBP.data(), aBP.size() * sizeof(aBP[0])) != 0) ||
         (!aWP.empty() && memcmp(aWP.data(), v.aWP.data(), aWP.size() * sizeof(aWP[0])) != 0))) {
      v.HavePoints = true;
      v.aBP = aBP;
      v.aWP = aWP;
      WINCH_POINTS_HEADER n{(uint32_t)aBP.size(), (uint32_t)aWP.size()};
      std::vector<char> Records(sizeof(n) + aBP.size() * sizeof(aBP[0]) +
                                aWP.size() * sizeof(aWP[0]));
      memcpy(Records.data(), &n, sizeof(n));
      if (!aBP.empty())
        memcpy(Records.data() + sizeof(n), aBP.data(), aBP.size() * sizeof(aBP[0]));
      if (!aWP.empty())
        memcpy(Records.data() + sizeof(n) + aBP.size() * sizeof(aBP[0]), aWP.data(),
               aWP.size() * sizeof(aWP[0]));
      Points = WINCH_Make(WINCH_HEADER{WINCH_POINTS, 0, 0, 0}, Records.data(), Records.size());
    }
    U32 Changes = STATUS_GetChangeCount();
    if (Changes != v.LogChangeCount) {
      v.LogChangeCount = Changes;
      std::string Text = LINK_GetLog();
      Log = WINCH_Make(WINCH_HEADER{WINCH_LOG, 0, 0, Changes}, Text.c_str(), Text.size() + 1);
    }
  }
  STATUS_SNAPSHOT Now;
  STATUS_ReadState(&AGENT_State, &Now);
  uint32_t Applied;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    Applied = c.Applied;
  }
  if (!v.HaveSnap || memcmp(&Now, &v.Snap, sizeof(Now)) != 0 || Applied != v.Applied) {
    v.HaveSnap = true;
    v.Snap = Now;
    v.Applied = Applied;
    State = WINCH_Make(WINCH_HEADER{WINCH_STATE, 0, 0, Applied}, &Now, sizeof(Now));
  }
  if (Points.empty() && Log.empty() && State.empty())
    return;
  std::lock_guard<std::mutex> g(c.Lock);
  if (!Points.empty())
    c.Points.swap(Points);
  if (!Log.empty())
    c.Log.swap(Log);
  if (!State.empty())
    c.State_.swap(State);
  _WakeChannel(c);
}

static void _StatusProc(void) {
  // The unload joins this thread while it holds the loader's lock: what
  // it calls of the probe library was bound on the host's thread.
  PROBEDLL_NoBindingOnThisThread(1);
  struct Bound {
    ~Bound() { PROBEDLL_NoBindingOnThisThread(0); }
  } Ends;
  Client& c = _C();
  View v;
  try {
    _Tick(c, v); // the window's first view, before anything else is sent
  } catch (...) {
    _TellShort("memory for the status window's view");
  }
  for (;;) {
    std::vector<char> Msg;
    {
      std::unique_lock<std::mutex> g(c.Lock);
      auto Interval = std::chrono::milliseconds(c.Hidden ? 1000 : 40);
      c.Work.wait_for(g, Interval, [&] { return c.Stopping || !c.Inbox.empty() || c.TickNow; });
      if (c.Stopping)
        return;
      c.TickNow = false;
      if (!c.Inbox.empty()) {
        Msg = std::move(c.Inbox.front());
        c.Inbox.erase(c.Inbox.begin());
      }
    }
    WINCH_HEADER h{};
    if (!Msg.empty())
      memcpy(&h, Msg.data(), sizeof(h));
    bool Answered = h.Type != WINCH_CALL;
    try {
      if (h.Type == WINCH_CALL) {
        _Call(c, h, Msg.data() + sizeof(h), Msg.size() - sizeof(h));
        Answered = true;
      } else if (!Msg.empty()) {
        _Action(c, h);
      }
      _Tick(c, v);
    } catch (...) {
      _TellShort("memory for the status window's work");
      try {
        if (!Answered)
          _Answer(c, h.Id); // the window waits for it: an empty answer
      } catch (...) {
        // Left to the window's end: its calls no longer matter then.
      }
    }
  }
}

/*********************************************************************
 * Load and unload
 */
// A host that forks without exec gives its child no end of the channel
// (the window ends with the host, and its end is seen as it ends), and
// the child, which has none of the agent's threads, runs without windows.
static void _BeforeFork(void) { _C().Lock.lock(); }
static void _AfterForkInParent(void) { _C().Lock.unlock(); }
static void _AfterForkInChild(void) {
  Client& c = _C();
  for (int* p : {&c.Fd, &c.ChildEnd, &c.aWake[0], &c.aWake[1]})
    if (*p >= 0) {
      close(*p);
      *p = -1;
    }
  c.Forked = true;
  if (c.State != Phase::Off)
    c.State = Phase::NoWindows;
  c.Lock.unlock();
}

// What the threads and the channel left in the record, given back: the
// record outlives the library, so it holds no memory once the windows are
// stopped or their start undone (the status thread's first view is there
// even where the channel thread could not be had).
static void _ReleaseBuffers(Client& c) {
  std::vector<std::vector<char>>().swap(c.Queue);
  std::vector<std::vector<char>>().swap(c.Inbox);
  std::vector<char>().swap(c.State_);
  std::vector<char>().swap(c.Log);
  std::vector<char>().swap(c.Points);
  std::vector<char>().swap(c.Raise);
  std::string().swap(c.Program);
}

// Undoes a start that could not be had whole: the threads started are
// stopped and joined, the descriptors closed; the agent runs without
// windows. With the lock held (given up while a thread is joined).
static void _UndoStart(Client& c, std::unique_lock<std::mutex>& g) {
  std::thread Status = std::move(c.Status);
  if (Status.joinable()) {
    c.Stopping = true;
    g.unlock();
    c.Work.notify_all();
    Status.join();
    g.lock();
    c.Stopping = false;
  }
  for (int* p : {&c.Fd, &c.ChildEnd, &c.aWake[0], &c.aWake[1]})
    if (*p >= 0) {
      close(*p);
      *p = -1;
    }
  if (c.HookInstalled) {
    c.HookInstalled = false;
    void* pContext;
    if (SYS_MessageBoxGetHook(&pContext) == _BoxHook)
      SYS_MessageBoxSetHook(c.pfPrevHook, c.pPrevContext);
  }
  _ReleaseBuffers(c);
  c.State = Phase::NoWindows;
  c.Changed.notify_all();
}

// The signal mask of the thread that starts the agent's threads, all
// blocked while they start (they inherit it) and given back however the
// start ends.
namespace {
class AllSignalsBlocked {
public:
  AllSignalsBlocked() {
    sigset_t All;
    sigfillset(&All);
    pthread_sigmask(SIG_SETMASK, &All, &Before);
  }
  ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &Before, nullptr); }

private:
  sigset_t Before;
};
} // namespace

static void _TellNoWindows(const char* sWhat, int Error) {
  fprintf(stderr, "TrovikRDI: %s could not be had (%s); the agent goes on without windows\n",
          sWhat, strerror(Error));
  fflush(stderr);
}

// What cannot be had (a thread, a descriptor, memory) leaves the agent
// without windows, said once; nothing of it reaches the host.
static void _Start(Client& c, std::unique_lock<std::mutex>& g) {
  if (c.State != Phase::Off || c.Channel.joinable() || c.Status.joinable() || !GUI_HasDisplay())
    return;
  int aPair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, aPair) != 0) {
    int Error = errno;
    c.State = Phase::NoWindows;
    _TellNoWindows("a channel for the status window", Error);
    return;
  }
  aPair[0] = _AboveStandard(aPair[0]);
  aPair[1] = _AboveStandard(aPair[1]);
  if (aPair[0] < 0 || aPair[1] < 0 || pipe2(c.aWake, O_CLOEXEC | O_NONBLOCK) != 0) {
    int Error = errno;
    for (int Fd : aPair)
      if (Fd >= 0)
        close(Fd);
    c.State = Phase::NoWindows;
    _TellNoWindows("a channel for the status window", Error);
    return;
  }
  static bool _AtForkSet = false;
  if (!_AtForkSet)
    _AtForkSet = pthread_atfork(_BeforeFork, _AfterForkInParent, _AfterForkInChild) == 0;
  fcntl(aPair[0], F_SETFL, O_NONBLOCK);
  c.Fd = aPair[0];
  c.ChildEnd = aPair[1];
  c.State = Phase::Starting;
  c.UpBy = std::chrono::steady_clock::now() + std::chrono::seconds(GUI_UP_BOUND_S);
  c.TimedOut = false;
  c.CallsInFlight = 0;
  c.Stopping = false;
  c.ChildGone = false;
  c.ChildSaidNo = false;
  c.LayoutAgreed = false;
  c.Applied = 0;
  _Queue(c, WINCH_MakeHello()); // before anything else
  c.Hidden = false;
  CONFIG_SetStore(LINK_AgentStore()); // the sheet's Apply is the agent's
  c.pfPrevHook = SYS_MessageBoxGetHook(&c.pPrevContext);
  SYS_MessageBoxSetHook(_BoxHook, nullptr);
  c.HookInstalled = true;
  // Found here: the loader's lock that dladdr takes is this thread's
  // already where a library constructor runs this, while a thread of the
  // agent's would wait for it under an unload that joins that thread.
  CHILD_FindClone();
  c.Program = _WindowProgram();
  std::string Program = c.Program;
  // The threads take no signal of the host's: they block them all, and
  // the child gets its own defaults.
  AllSignalsBlocked Blocked;
  try {
    // Each thread's body is an entry of the library: what its inner
    // handlers do not take ends the thread there, never the host.
    c.Status = std::thread([] { AGENT_Entry("the status thread", _StatusProc); });
    c.Channel = std::thread(
        [](int ChildEnd, std::string Program) {
          AGENT_Entry("the status window's channel", [&] { _ChannelProc(ChildEnd, Program); });
        },
        aPair[1], std::move(Program));
  } catch (const std::system_error& e) {
    _UndoStart(c, g);
    _TellNoWindows("a thread for the status window", e.code().value());
  }
}

void GUI_StatusStart(void) {
  Client& c = _C();
  std::unique_lock<std::mutex> g(c.Lock);
  try {
    _Start(c, g);
  } catch (...) { // memory
    if (!g.owns_lock())
      g.lock();
    _UndoStart(c, g);
    _TellNoWindows("memory for the status window", ENOMEM);
  }
}

void GUI_StatusStop(void) {
  Client& c = _C();
  std::thread Channel, Status;
  {
    std::lock_guard<std::mutex> g(c.Lock);
    if (c.HookInstalled) {
      c.HookInstalled = false;
      void* pContext;
      if (SYS_MessageBoxGetHook(&pContext) == _BoxHook)
        SYS_MessageBoxSetHook(c.pfPrevHook, c.pPrevContext);
    }
    if (c.Forked || (!c.Channel.joinable() && !c.Status.joinable())) {
      c.State = Phase::Off;
      return;
    }
    c.Stopping = true;
    c.State = Phase::Off;
    Channel = std::move(c.Channel);
    Status = std::move(c.Status);
    _WakeChannel(c);
  }
  c.Changed.notify_all();
  c.Work.notify_all();
  if (Status.joinable())
    Status.join();
  if (Channel.joinable())
    Channel.join();
  std::unique_lock<std::mutex> g(c.Lock);
  for (int* p : {&c.Fd, &c.aWake[0], &c.aWake[1]})
    if (*p >= 0) {
      close(*p);
      *p = -1;
    }
  c.CallsInFlight = 0;
  pid_t Reap = c.ReapPid;
  unsigned long long StartTime = c.ReapStartTime;
  c.ReapPid = 0;
  c.Pid = 0;
  if (Reap > 0) {
    g.unlock();
    CHILD_ReapWithoutPidFd(Reap, StartTime);
    g.lock();
  }
  _ReleaseBuffers(c);
  c.pSheet = nullptr;
  c.Stopping = false;
}

int GUI_WaitForWindow(void) {
  Client& c = _C();
  std::unique_lock<std::mutex> g(c.Lock);
  _WaitWhileStarting(c, g);
  return c.State == Phase::Up ? 1 : 0;
}

int GUI_IsRunning(void) {
  Client& c = _C();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.State == Phase::Up ? 1 : 0;
}

pid_t GUI_WindowPid(void) {
  Client& c = _C();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.Pid;
}

size_t GUI_HeldFromWindow(void) {
  Client& c = _C();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.Inbox.size();
}

size_t GUI_HeldForWindow(void) {
  Client& c = _C();
  std::lock_guard<std::mutex> g(c.Lock);
  return c.Queue.size();
}
