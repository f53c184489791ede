/*
 * The window process: the agent's status window, its tray icon, the
 * configuration sheet and the agent's message boxes, in a process of their
 * own that the agent starts beside its host (window_client.cpp). An
 * ordinary Qt program: the channel to the agent is descriptor 3 (a socket
 * of packets, see window_channel.h); it ends with the agent.
 *
 * argv: --channel=FD --parent=PID (the host's process).
 */
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gui_widgets.h"
#include "window_channel.h"
#include "window_process.h"

/*********************************************************************
 * Which platform Qt is given. Qt ends the program when no platform it is
 * asked for starts; the agent goes on without windows then, but says so
 * only for a window that ended. So the program looks first and asks only
 * for platforms that show something and would come up, with a last resort
 * that always starts after them, for a display that goes away meanwhile.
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
      // An X server that resets as its last client leaves (Xvfb does)
      // refuses connections for a moment, longer on a busy machine: tried
      // again for a while before the display counts as gone.
      for (int Try = 0; Try < 40 && pConn == nullptr; Try++) {
        if (Try > 0)
          usleep(50 * 1000);
        pConn = pfConnect(nullptr, nullptr);
        if (pConn && pfHasError(pConn) != 0) {
          pfDisconnect(pConn);
          pConn = nullptr;
        }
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

// The platforms that would show the windows, then the last resort; empty
// when nothing would show, or no last resort is there.
static PlatformChoice _ChoosePlatform(X11Check& Check) {
  PlatformChoice c;
  std::vector<WINCH_PLATFORM> aNamed = WINCH_NamedPlatforms();
  if (aNamed.empty()) {
    const char* s = getenv("DISPLAY");
    aNamed.push_back(s && *s ? WINCH_PLATFORM{"xcb", "xcb"} : WINCH_PLATFORM{"wayland", "wayland"});
  }
  for (const WINCH_PLATFORM& p : aNamed) {
    if (!WINCH_ShowsToPerson(p.Name) || !_PlatformWorks(p.Name, Check))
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

/*********************************************************************
 * Message boxes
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

// The sheet's own boxes, raised in this process.
static int _OwnBox(void*, const char* sText, const char* sCaption, U32 Style) {
  return _ShowBox(QString::fromLocal8Bit(sText), QString::fromLocal8Bit(sCaption), Style);
}

/*********************************************************************
 * The channel's end here: what the windows ask of the agent
 */
namespace {
class Channel : public QObject, public GuiLink, public ConfigStore {
public:
  explicit Channel(int Fd) : _Fd(Fd) {}

  // Blocks until the agent's first view of its state: the window is made
  // from it. False when the agent has gone, or its first message does not
  // name this build's layout of the channel (the agent then says so).
  bool ReadFirstState(void) {
    bool Agreed = false;
    while (!_HaveState) {
      std::vector<char> Buffer(WINCH_MAX_PACKET);
      ssize_t r = recv(_Fd, Buffer.data(), Buffer.size(), 0);
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        return false;
      if (!Agreed) {
        if (!WINCH_IsOwnLayout(Buffer.data(), (size_t)r, nullptr))
          return false;
        Agreed = true;
        continue;
      }
      _Receive(Buffer.data(), (size_t)r);
    }
    return true;
  }

  void Start(void) {
    _pRead = new QSocketNotifier(_Fd, QSocketNotifier::Read, this);
    connect(_pRead, &QSocketNotifier::activated, this, [this] { _ReadAll(); });
    _pWrite = new QSocketNotifier(_Fd, QSocketNotifier::Write, this);
    _pWrite->setEnabled(false);
    connect(_pWrite, &QSocketNotifier::activated, this, [this] { _Flush(); });
  }

  void Send(const std::vector<char>& Msg) {
    _Out.push_back(Msg);
    _Flush();
  }
  void Send(uint32_t Type, uint32_t Id = 0, uint32_t Kind = 0, uint32_t Arg = 0) {
    Send(WINCH_Make(WINCH_HEADER{Type, Id, Kind, Arg}));
  }

  // GuiLink
  void ReadState(STATUS_SNAPSHOT* pSnap) override { *pSnap = _Snap; }
  bool PollProbe(unsigned*, std::vector<STATUS_BP_INFO>* paBP,
                 std::vector<STATUS_WP_INFO>* paWP) override {
    *paBP = _aBP;
    *paWP = _aWP;
    return true;
  }
  U32 GetLogChangeCount() override { return _LogChangeCount; }
  U32 GetAppliedCount() override { return _Applied; }
  std::string GetLog() override { return _Log; }
  void ClearLog() override { Send(WINCH_ACTION, 0, WINCH_ACTION_CLEAR_LOG); }
  bool SetOverride(bool On) override {
    Send(WINCH_ACTION, 0, WINCH_ACTION_OVERRIDE, On ? 1 : 0);
    return true;
  }
  bool SetVectorBoxes(U32 Mask) override {
    Send(WINCH_ACTION, 0, WINCH_ACTION_VECTORS, Mask);
    return true;
  }
  void ShowConfig(QWidget*) override { Send(WINCH_ACTION, 0, WINCH_ACTION_CONFIG); }
  void WindowHidden(bool Hidden) override {
    if (Hidden != _Hidden) {
      _Hidden = Hidden;
      Send(WINCH_ACTION, 0, WINCH_ACTION_HIDDEN, Hidden ? 1 : 0);
    }
  }
  int IsConnected() override { return STATUS_SNAP(_Snap, Connected) != 0; }
  void GetSettingsFileName(char* sBuffer, unsigned BufferSize) override {
    UTIL_CopyString(sBuffer, _Sheet.acSettingsFile, (int)BufferSize);
  }
  void ProbeShowConfig() override { _Call(WINCH_CALL_PROBE_CONFIG, 0, nullptr, 0); }
  U32 GetProbeDLLVersion() override {
    std::vector<char> a = _Call(WINCH_CALL_DLL_VERSION, 0, nullptr, 0);
    U32 v = 0;
    if (a.size() >= sizeof(v))
      memcpy(&v, a.data(), sizeof(v));
    return v;
  }

  // ConfigStore
  void Load(AGENT_SETTINGS* pLoaded) override { *pLoaded = _Sheet.Loaded; }
  int IsSetKeyUnsaved(const SETTINGS_SET_KEYS* pSet) override {
    for (int i = 0; i < SETTINGS_NUM_KEYS; i++)
      if (pSet->abIsSet[i] && _Sheet.Unsaved.abIsSet[i])
        return 1;
    return 0;
  }
  void GetDefaults(AGENT_SETTINGS* p) override { *p = _Sheet.Defaults; }
  void Saved(AGENT_SETTINGS* pLoaded) override { *pLoaded = _Sheet.Loaded; }
  // The agent applies the working copy against the copy its own sheet
  // model opened with.
  CONFIG_APPLY_RESULT Apply(const AGENT_SETTINGS* pWorking, const SETTINGS_SET_KEYS* pSet,
                            const AGENT_SETTINGS*) override {
    WINCH_SHEET_APPLY w;
    memset(&w, 0, sizeof(w));
    w.Working = *pWorking;
    w.Set = *pSet;
    std::vector<char> a = _Call(WINCH_CALL_APPLY, _SheetId, &w, sizeof(w));
    WINCH_SHEET_APPLIED r;
    _SaveFailure.clear();
    if (a.size() != sizeof(r))
      return CONFIG_APPLY_SAVE_FAILED;
    memcpy(&r, a.data(), sizeof(r));
    if (r.Result > CONFIG_APPLY_SAVE_FAILED || !WINCH_SettingsTextsEnd(&r.Loaded))
      return CONFIG_APPLY_SAVE_FAILED;
    // The reason, where the agent gave one whole.
    if (memchr(r.acSaveFailure, 0, sizeof(r.acSaveFailure)))
      _SaveFailure = r.acSaveFailure;
    _Sheet.Unsaved = r.Unsaved;
    // What the agent holds now: the keys applied, and the others as its
    // settings file has them.
    _Sheet.Loaded = r.Loaded;
    return (CONFIG_APPLY_RESULT)r.Result;
  }
  std::string SaveFailure() override { return _SaveFailure; }

private:
  std::string _SaveFailure; // why the last Apply's save failed
  // The agent is gone (unloaded, or the host ended): so is the window.
  [[noreturn]] void _End(void) { _exit(0); }

  void _Flush(void) {
    while (!_Out.empty()) {
      ssize_t r = send(_Fd, _Out.front().data(), _Out.front().size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS))
        break;
      if (r < 0)
        _End();
      _Out.pop_front();
    }
    if (_pWrite)
      _pWrite->setEnabled(!_Out.empty());
  }

  void _ReadAll(void) {
    std::vector<char> Buffer(WINCH_MAX_PACKET);
    for (;;) {
      ssize_t r = recv(_Fd, Buffer.data(), Buffer.size(), MSG_DONTWAIT);
      if (r < 0 && errno == EINTR)
        continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
      if (r <= 0)
        _End();
      _Receive(Buffer.data(), (size_t)r);
    }
  }

  void _Receive(const char* p, size_t n) {
    WINCH_FROM_AGENT m;
    if (!WINCH_DecodeFromAgent(p, n, &m))
      return; // dropped: nothing of it is taken
    const WINCH_HEADER& h = m.Header;
    switch (h.Type) {
    case WINCH_STATE:
      _Snap = m.Snap;
      _Applied = h.Arg;
      _HaveState = true;
      break;
    case WINCH_LOG:
      _Log = std::move(m.Log);
      _LogChangeCount = h.Arg;
      break;
    case WINCH_POINTS:
      _aBP = std::move(m.aBP);
      _aWP = std::move(m.aWP);
      break;
    case WINCH_BOX: {
      Box b{h.Id, h.Arg, std::move(m.Caption), std::move(m.Text)};
      // Each waits for a caller of the agent's; past the bound one is
      // answered at once as without a window.
      if (_aBox.size() >= _MAX_BOXES_WAITING) {
        Send(WINCH_BOX_ANSWER, b.Id, 0, (uint32_t)SYS_MessageBoxGetDefaultAnswer(b.Style));
        break;
      }
      _aBox.push_back(b);
      QTimer::singleShot(0, this, [this] { _ServeBoxes(); });
      break;
    }
    case WINCH_SHEET: {
      WINCH_SHEET_OPEN o = m.Sheet;
      uint32_t Id = h.Id;
      QTimer::singleShot(0, this, [this, o, Id] { _ShowSheet(o, Id); });
      break;
    }
    case WINCH_RAISE:
      if (ConfigSheet* pSheet = CONFIG_GetOpenSheet()) {
        pSheet->raise();
        pSheet->activateWindow();
      }
      break;
    case WINCH_RESULT:
      // Kept only for a call that waits for it, and once.
      if (_Waiting.count(h.Id) != 0 && _Results.count(h.Id) == 0)
        _Results[h.Id] = std::move(m.Result);
      break;
    default:
      break;
    }
  }

  // A call the agent answers while this waits; the window's events, the
  // agent's boxes among them, go on meanwhile.
  std::vector<char> _Call(uint32_t Kind, uint32_t Arg, const void* p, size_t n) {
    const uint32_t Id = _NextCall++;
    _Waiting.insert(Id);
    Send(WINCH_Make(WINCH_HEADER{WINCH_CALL, Id, Kind, Arg}, p, n));
    while (_Results.count(Id) == 0)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    _Waiting.erase(Id);
    std::vector<char> a = std::move(_Results[Id]);
    _Results.erase(Id);
    return a;
  }

  static constexpr size_t _MAX_BOXES_WAITING = 64;

  struct Box {
    uint32_t Id;
    uint32_t Style;
    std::string sCaption, sText;
  };

  void _ServeBoxes(void) {
    if (_ServingBoxes)
      return;
    _ServingBoxes = true;
    while (!_aBox.empty()) {
      Box b = _aBox.front();
      _aBox.pop_front();
      int Answer = _ShowBox(QString::fromLocal8Bit(b.sText.c_str()),
                            QString::fromLocal8Bit(b.sCaption.c_str()), b.Style);
      Send(WINCH_BOX_ANSWER, b.Id, 0, (uint32_t)Answer);
    }
    _ServingBoxes = false;
  }

  void _ShowSheet(const WINCH_SHEET_OPEN& o, uint32_t Id) {
    _Sheet = o;
    _SheetId = Id;
    CONFIG_Show(nullptr, 0);
    Send(WINCH_SHEET_DONE, Id);
  }

  int _Fd;
  QSocketNotifier* _pRead = nullptr;
  QSocketNotifier* _pWrite = nullptr;
  std::deque<std::vector<char>> _Out;
  bool _HaveState = false;
  STATUS_SNAPSHOT _Snap{};
  std::string _Log;
  U32 _LogChangeCount = 0xFFFFFFFEu;
  U32 _Applied = 0;
  std::vector<STATUS_BP_INFO> _aBP;
  std::vector<STATUS_WP_INFO> _aWP;
  bool _Hidden = false;
  std::deque<Box> _aBox;
  bool _ServingBoxes = false;
  WINCH_SHEET_OPEN _Sheet{};
  uint32_t _SheetId = 0;
  uint32_t _NextCall = 1;
  std::set<uint32_t> _Waiting; // the calls waiting for their answers
  std::map<uint32_t, std::vector<char>> _Results;
};
} // namespace

// The display's connect and the window's start have this long; the agent
// waits a little longer for the window to come up.
static const unsigned _DISPLAY_BOUND_S = 10;
static int _ChannelFd = -1;

static void _DisplayTooSlow(int) {
  static const char _acSay[] = "TrovikRDIWindow: the display did not answer within 10 s; the "
                               "agent goes on without windows\n";
  ssize_t r = write(2, _acSay, sizeof(_acSay) - 1);
  (void)r;
  WINCH_HEADER h = {WINCH_NO_WINDOW, 0, 0, 0};
  r = send(_ChannelFd, &h, sizeof(h), MSG_DONTWAIT | MSG_NOSIGNAL);
  _exit(0);
}

static bool _Arg(const char* s, const char* sName, long* pValue) {
  size_t n = strlen(sName);
  if (strncmp(s, sName, n) != 0)
    return false;
  char* pEnd;
  *pValue = strtol(s + n, &pEnd, 10);
  return *pEnd == 0;
}

int WINDOW_Main(int argc, char** argv, void (*pfUp)(void)) {
  long Fd = -1, Parent = 0;
  for (int i = 1; i < argc; i++)
    if (!_Arg(argv[i], "--channel=", &Fd) && !_Arg(argv[i], "--parent=", &Parent)) {
      fprintf(stderr, "TrovikRDIWindow: unknown argument %s; the program is started by the agent "
                      "library\n", argv[i]);
      return 2;
    }
  if (Fd < 0 || Parent <= 0) {
    fprintf(stderr, "TrovikRDIWindow: the program is started by the agent library\n");
    return 2;
  }
  // Ends with the agent's channel thread, the host's process among it; a
  // host that ended before this was set is seen in the parent's id.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != (pid_t)Parent)
    return 0;
  Channel Link((int)Fd);
  Link.Send(WINCH_MakeHello()); // before anything else
  if (!Link.ReadFirstState())
    return 0;
  // A display that takes the connection and never answers would hold the
  // look below or Qt's own connect for good: past the bound the program
  // says so and ends, and the agent goes on without windows.
  _ChannelFd = (int)Fd;
  struct sigaction Alarm;
  memset(&Alarm, 0, sizeof(Alarm));
  Alarm.sa_handler = _DisplayTooSlow;
  sigaction(SIGALRM, &Alarm, nullptr);
  alarm(_DISPLAY_BOUND_S);
  X11Check Check;
  PlatformChoice Choice = _ChoosePlatform(Check);
  if (Choice.List.empty()) {
    const char* sDisplay = getenv("DISPLAY");
    const char* sWayland = getenv("WAYLAND_DISPLAY");
    fprintf(stderr, "TrovikRDIWindow: no display answered (DISPLAY=%s, WAYLAND_DISPLAY=%s); the "
                    "agent goes on without windows\n",
            sDisplay ? sDisplay : "", sWayland ? sWayland : "");
    Link.Send(WINCH_NO_WINDOW);
    return 0;
  }
  std::string Platforms = Choice.List;
  char sPlatformArg[] = "-platform";
  char* aArg[] = {argv[0], sPlatformArg, Platforms.data(), nullptr};
  int Argc = 3;
  QApplication App(Argc, aArg);
  Check.Close(); // Qt's own connection is up, or its platform failed
  // The platform that came up: the last resort shows nothing.
  const std::string Platform = QGuiApplication::platformName().toStdString();
  bool Shows = false;
  for (const std::string& Name : Choice.aShows)
    Shows = Shows || Name == Platform;
  if (!Shows) {
    fprintf(stderr, "TrovikRDIWindow: the display went away as the window started (Qt came up on "
                    "%s); the agent goes on without windows\n", Platform.c_str());
    Link.Send(WINCH_NO_WINDOW);
    return 0;
  }
  App.setQuitOnLastWindowClosed(false);
  GUI_SetLink(&Link);
  CONFIG_SetStore(&Link);
  SYS_MessageBoxSetHook(_OwnBox, nullptr);
  Link.Start();
  StatusWindow Window;
  alarm(0);
  if (pfUp)
    pfUp();
  Link.Send(WINCH_UP);
  return App.exec();
}
