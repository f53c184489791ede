// The state object, the export guard and the dispatch registries.
#include "state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "elf_image.h"
#include "profile_file.h"

namespace sim::trovik {

namespace fs = std::filesystem;

// ------------------------------------------------------------ core keys

namespace {

// Accepts exactly "per-call" or "realtime"; any other spelling, an empty value included, fails.
bool _CheckPace(const std::string& v) {
  return v == "per-call" || v == "realtime";
}
// Needs a positive count and at least one more word. "3 Flash timeout" passes with count 3, while
// "0 x" and a lone "3" fail. countCall later splits the same value into its count and its text.
bool _CheckErrorAfter(const std::string& v) {
  auto w = SplitWords(v);
  uint32_t n = 0;
  return w.size() >= 2 && ParseU32(w[0], n) && n > 0;
}
// Limits the serial to 1..0x7FFFFFFF, so it also fits a positive signed 32-bit integer.
bool _CheckSerial(const std::string& v) {
  uint32_t n = 0;
  return ParseU32(v, n) && n > 0 && n <= 0x7FFFFFFF;
}
// Rejects any slash, so a valid chip value is a bare file name that _Resolve looks up in a
// directory.
bool _CheckName(const std::string& v) {
  return !v.empty() && v.find('/') == std::string::npos;
}
// Allows 0 up to but not including 6 volts. connect() refuses anything below 1.0.
bool _CheckVoltage(const std::string& v) {
  double d = 0;
  return ParseDouble(v, d) && d >= 0 && d < 6;
}

// Identity of the probe and its wiring.
ProfileKey kSerial(KeyScope::Probe, "serial", _CheckSerial);
ProfileKey kNickname(KeyScope::Probe, "nickname", CheckText63);
ProfileKey kChip(KeyScope::Probe, "chip", _CheckName);
ProfileKey kFirmware(KeyScope::Probe, "firmware", CheckAny);
ProfileKey kUsbPort(KeyScope::Probe, "usb_port", CheckU32);
ProfileKey kIp(KeyScope::Probe, "ip", CheckText63);
ProfileKey kTargetVoltage(KeyScope::Probe, "target_voltage", _CheckVoltage);
// Fault knobs and checks.
ProfileKey kFaultOpen(KeyScope::Probe, "fault.open", CheckText63);
// When set, connect() reports "Could not connect to target." and fails on every attempt.
ProfileKey kFaultConnect(KeyScope::Probe, "fault.connect", CheckBool);
// countCall marks USB as lost once this many calls have been counted since open. The default of 0
// turns the check off.
ProfileKey kFaultUsbAfter(KeyScope::Probe, "fault.usb_after", CheckU32);
ProfileKey kFaultErrorAfter(KeyScope::Probe, "fault.error_after", _CheckErrorAfter);
// open copies this flag into gCheckOverlap and close clears it, so overlap checks only run while
// this probe is open.
ProfileKey kCheckOverlap(KeyScope::Probe, "check.overlap", CheckBool);
// Exports that throw std::bad_alloc at every call, as this library does
// where memory cannot be had: names of exports, one word each.
ProfileKey kFaultThrow(KeyScope::Probe, "fault.throw", [](const std::string& v) {
  // An empty list fails. Each word must be shorter than 64 characters and made only of letters,
  // digits or underscores.
  auto w = SplitWords(v);
  return !w.empty() && std::all_of(w.begin(), w.end(), [](const std::string& n) {
    return n.size() < 64 && std::all_of(n.begin(), n.end(), [](char c) {
      // The cast to unsigned char keeps isalnum defined for bytes above 0x7F.
      return std::isalnum((unsigned char)c) || c == '_';
    });
  });
});
// Pace: trovikarm.conf for every probe, a probe profile for its own.
ProfileKey kPaceConf(KeyScope::Conf, "pace", _CheckPace);
// A probe's own pace overrides trovikarm.conf, and "per-call" is used when neither gives one (see
// open).
ProfileKey kPaceProbe(KeyScope::Probe, "pace", _CheckPace);
// The amount passed to the pacer's run on each counted call in per-call pace. The probe value wins
// over the conf value, and kDefaultQuantum applies when neither is set.
ProfileKey kQuantumConf(KeyScope::Conf, "pace.quantum", CheckU32);
ProfileKey kQuantumProbe(KeyScope::Probe, "pace.quantum", CheckU32);
// The rate handed to startRealtime in realtime pace. It defaults to the pacer's own clockHz.
ProfileKey kRateConf(KeyScope::Conf, "pace.rate", CheckU32);
ProfileKey kRateProbe(KeyScope::Probe, "pace.rate", CheckU32);
// Read only from trovikarm.conf, when open creates a target. A target that already exists keeps
// its clock.
ProfileKey kClockConf(KeyScope::Conf, "clock_hz", CheckU32);

// Simulated core clock: one instruction per cycle at 16 MHz (the sampling
// firmware converts its cycle counter with the same figure).
constexpr uint64_t kDefaultClockHz = 16000000;
constexpr uint64_t kDefaultQuantum = 10000;

// The default probe's serial number when a profile gives none.
constexpr const char* kDefaultSerial = "600012345";

// ------------------------------------------------------------ the lock

std::recursive_mutex& _Lock() {
  // A function-local static is built on first use, so _StateSlot can force it to exist before the
  // state it must outlive.
  static std::recursive_mutex lock;
  return lock;
}
// Threads inside an export (or holding TROVIKARM_Lock), for check.overlap.
std::atomic<int> gInside{0};
// Set and cleared together with the open probe, so HoldLock records overlaps only while
// check.overlap is on.
std::atomic<bool> gCheckOverlap{false};
// Counts this thread's nested HoldLock calls. Only the outermost one changes gInside.
thread_local int tDepth = 0;
// Overlaps seen, written to the call log by the next call that holds the
// lock: the holder's own next call need not wait for the other thread.
std::mutex gOverlapMutex;
// Filled by HoldLock and drained by the next Call::enter, always under gOverlapMutex.
std::vector<std::string> gOverlaps;

std::unique_ptr<StateImpl>& _StateSlot() {
  // The lock is made first so that it outlives the state, whose end takes it.
  static std::recursive_mutex& lock = _Lock();
  (void)lock;
  // Replaced by Impl whenever the state directory changes, which discards all targets and modules.
  static std::unique_ptr<StateImpl> state;
  return state;
}

} // namespace

// These directories are fixed at build time by macros, not taken from the environment.
std::string BuiltInProbeDir() {
  return SIM_TROVIK_PROFILE_DIR;
}
std::string BuiltInChipDir() {
  return SIM_PROFILE_DIR;
}
std::string FirmwareDir() {
  return SIM_FIRMWARE_DIR;
}

// ------------------------------------------------------------ file lock

bool FileLock::tryAcquire(const std::string& path) {
  // Releasing first means a second acquire on the same object never leaks the earlier descriptor
  // or its lock.
  release();
  // O_CREAT lets the lock file be created on first use, and O_CLOEXEC keeps the descriptor out of
  // child processes.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  // LOCK_NB makes a lock already held by another process fail at once instead of blocking. open
  // reports that as "in use by another program".
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// Safe to call repeatedly: once fd_ is -1 it does nothing.
void FileLock::release() {
  if (fd_ < 0)
    return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

// ------------------------------------------------------------ state

StateImpl& Impl() {
  auto& slot = _StateSlot();
  // An unset variable and an empty one differ. Unset means no probe at all, while empty means the
  // default probe without a directory.
  const char* env = std::getenv(kStateDirVariable);
  std::string dir = env ? env : "";
  bool hasDir = env != nullptr;
  // A new state directory is a new world: a fresh chip, a fresh session.
  if (!slot || slot->dir() != dir || slot->hasDir() != hasDir)
    slot = std::make_unique<StateImpl>(dir, hasDir);
  return *slot;
}

State& State::Get() {
  return Impl();
}

// Errors from this first enumeration are dropped. open enumerates again and reports them.
StateImpl::StateImpl(std::string dir, bool hasDir) : dir_(std::move(dir)), hasDir_(hasDir) {
  std::string error;
  enumerate(error);
}

StateImpl::~StateImpl() {
  // The library may be unloaded (or the state replaced) without a close
  // while the realtime pacer runs: its thread samples under the lock.
  std::lock_guard<std::recursive_mutex> g(_Lock());
  // close stops the realtime pacer under the lock before the modules and targets are destroyed.
  close();
  // Module data goes before the targets it may point into.
  modules_.clear();
  if (callLog_)
    std::fclose(callLog_);
}

// ok reports only whether the file could be opened. A missing file yields ok false and an empty
// text.
static std::string _ReadText(const std::string& path, bool& ok) {
  std::ifstream f(path);
  ok = bool(f);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A name from a profile: the state directory first, then `builtIn`;
// absolute paths as they are.
static std::string _Resolve(const std::string& dir, const std::string& name,
                            const std::string& builtIn) {
  // With dir "/s" and name "m4f.chip", this yields "/s/m4f.chip" if that exists, otherwise builtIn
  // + "/m4f.chip". A filesystem error counts as absent.
  if (!name.empty() && name[0] == '/')
    return name;
  std::error_code ec;
  if (!dir.empty() && fs::exists(dir + "/" + name, ec))
    return dir + "/" + name;
  return builtIn + "/" + name;
}

bool StateImpl::enumerate(std::string& error) {
  std::vector<ProbeSetup> found;
  // Without the variable there are no probes, and open reports "No Trovik probe found."
  if (!hasDir_) {
    probes_.clear();
    return true;
  }
  // An empty TROVIK_SIM_DIR is the default probe without a directory.
  const std::string& stateDir = dir_;
  std::error_code notDir;
  if (!stateDir.empty() && !fs::is_directory(stateDir, notDir)) {
    error = std::string(kStateDirVariable) + " is not a directory: " + stateDir;
    return false;
  }
  bool ok = false;
  if (!stateDir.empty()) {
    std::string confPath = path("trovikarm.conf");
    std::string text = _ReadText(confPath, ok);
    Profile conf;
    // A missing conf is not an error: conf_ is then reset to an empty profile. Only a conf that is
    // present and malformed fails.
    if (ok && !conf.parse(KeyScope::Conf, text, confPath, error))
      return false;
    conf_ = conf;
  }
  std::vector<std::string> files;
  std::error_code ec;
  if (!stateDir.empty())
    for (const auto& entry : fs::directory_iterator(stateDir, ec))
      if (entry.path().extension() == ".trovik")
        files.push_back(entry.path().string());
  // Sorting by path keeps probe indexes, and so `selected`, stable between enumerations.
  std::sort(files.begin(), files.end());
  if (files.empty())
    files.push_back(BuiltInProbeDir() + "/default.trovik");
  for (const auto& f : files) {
    ProbeSetup s;
    std::string text = _ReadText(f, ok);
    if (!ok) {
      error = "cannot read " + f;
      return false;
    }
    if (!s.profile.parse(KeyScope::Probe, text, f, error))
      return false;
    s.serialText = s.profile.text("serial", kDefaultSerial);
    // Base 0 accepts 0x numbers. serialText is kept as written, because it names the flash, lock
    // and target entries.
    s.serial = uint32_t(std::strtoul(s.serialText.c_str(), nullptr, 0));
    std::string chipName = s.profile.text("chip", "m4f.chip");
    std::string chipPath = _Resolve(stateDir, chipName, BuiltInChipDir());
    std::vector<uint8_t> chipText;
    // An unreadable chip file counts as non-classic, and LoadChipProfile then reports the error.
    s.classic = sim::ReadWholeFile(chipPath, chipText) &&
                sim::IsClassicProfileText(std::string(chipText.begin(), chipText.end()));
    if (s.classic ? !sim::LoadClassicProfile(chipPath, s.classicChip, error)
                  : !sim::LoadChipProfile(chipPath, s.chip, error))
      return false;
    // The probe's firmware key overrides the chip's. An empty value or "none" leaves firmwarePath
    // empty, which gives erased flash.
    std::string fw = s.profile.text("firmware", s.classic ? s.classicChip.firmware : s.chip.firmware);
    if (!fw.empty() && fw != "none")
      s.firmwarePath = _Resolve(stateDir, fw, FirmwareDir());
    // Serials are compared as numbers, so "16" and "0x10" in two profiles collide.
    for (const auto& other : found)
      if (other.serial == s.serial) {
        error = f + ": serial number " + s.serialText + " used twice";
        return false;
      }
    found.push_back(std::move(s));
  }
  // The open probe keeps its place: a profile may not vanish under it.
  if (open_ >= 0)
    return true;
  probes_ = std::move(found);
  return true;
}

// Precedence: the open probe, then a valid `selected`, then the first probe, then an empty
// profile.
const Profile& StateImpl::probe() const {
  if (open_ >= 0)
    return probes_[size_t(open_)].profile;
  if (selected >= 0 && size_t(selected) < probes_.size())
    return probes_[size_t(selected)].profile;
  if (!probes_.empty())
    return probes_[0].profile;
  return emptyProfile_;
}

Target* StateImpl::target() {
  const ProbeSetup* s = openSetup();
  if (!s)
    return nullptr;
  // Targets are keyed by serial text and close never erases them, so reopening a probe resumes the
  // same chip.
  auto it = targets_.find(s->serialText);
  return it == targets_.end() ? nullptr : it->second.get();
}

CortexMTarget* StateImpl::cortexM() {
  return dynamic_cast<CortexMTarget*>(target());
}

static bool _LoadFlash(const StateImpl& st, const ProbeSetup& s, std::vector<uint8_t>& image,
                       std::string& error) {
  std::string path = st.path(s.serialText + ".flash");
  uint32_t flashSize = s.classic ? s.classicChip.flash.size : s.chip.flash.size;
  // A saved flash file wins and is fitted to the chip's flash size. A 1 KiB file on 64 KiB of
  // flash is padded with 0xFF, and a longer file is cut.
  if (!st.dir().empty() && sim::ReadWholeFile(path, image)) {
    image.resize(flashSize, 0xFF);
    return true;
  }
  if (s.firmwarePath.empty()) {
    image.assign(flashSize, 0xFF);
    return true;
  }
  if (s.classic)
    return ClassicTarget::BuildFlashImage(s.classicChip, s.firmwarePath, image, error);
  sim::ElfImage elf;
  return elf.load(s.firmwarePath, error) && sim::Chip::BuildFlashImage(s.chip, elf, image, error);
}

bool StateImpl::saveFlash(std::string& error) {
  Target* t = target();
  if (!t || dir_.empty()) {
    error = "no open probe with a state directory";
    return false;
  }
  std::string file = path(openSetup()->serialText + ".flash");
  // Writing to a per-process temp file and renaming it means the .flash file is replaced whole,
  // never left half written.
  std::string temp = file + ".tmp." + std::to_string(::getpid());
  auto* classic = dynamic_cast<ClassicTarget*>(t);
  const auto& image = classic ? classic->chip().flash() : cortexM()->chip().flash();
  {
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!f) {
      error = "cannot write " + temp;
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), file.c_str()) != 0) {
    error = "cannot rename " + temp;
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

// Returns nullptr on success. On failure it returns a message owned by openFailure_, valid until
// the next failing open.
const char* StateImpl::open(TextCallback logCb, TextCallback errorCb) {
  if (isOpen())
    close();
  logFn = logCb;
  errorFn = errorCb;
  warnFn = nullptr;
  hasError = false;
  std::string error;
  if (!hasDir_) {
    openFailure_ = "No Trovik probe found.";
    return openFailure_.c_str();
  }
  if (!enumerate(error)) {
    openFailure_ = "Bad probe configuration: " + error;
    return openFailure_.c_str();
  }
  size_t index = selected >= 0 ? size_t(selected) : 0;
  if (index >= probes_.size()) {
    openFailure_ = "No Trovik probe found.";
    return openFailure_.c_str();
  }
  const ProbeSetup& s = probes_[index];
  // The fault text becomes the failure message exactly as written.
  if (s.profile.has("fault.open")) {
    openFailure_ = s.profile.text("fault.open");
    return openFailure_.c_str();
  }
  // Only a probe with a state directory takes a lock file. The directory-less default probe can be
  // opened by several processes.
  if (!dir_.empty() && !lock_.tryAcquire(path(s.serialText + ".lock"))) {
    openFailure_ = "Trovik S/N " + s.serialText + " is in use by another program.";
    return openFailure_.c_str();
  }
  // operator[] makes an empty slot, so a failed start erases it and releases the lock, letting the
  // next open try again.
  auto& slot = targets_[s.serialText];
  if (!slot) {
    std::vector<uint8_t> image;
    uint64_t clock = conf_.u64("clock_hz", kDefaultClockHz);
    if (_LoadFlash(*this, s, image, error)) {
      if (s.classic)
        slot = ClassicTarget::Create(s.classicChip, image, clock, error);
      else
        slot = CortexMTarget::Create(s.chip, image, clock, error);
    }
    if (!slot) {
      targets_.erase(s.serialText);
      lock_.release();
      openFailure_ = "Cannot start the simulated target: " + error;
      return openFailure_.c_str();
    }
  }
  // open_ is set before the modules' opened hooks run, so they see an open probe and its target.
  open_ = int(index);
  usbAlive_ = true;
  usbLostReported = false;
  callsSinceOpen_ = 0;
  connected_ = false;
  gCheckOverlap = s.profile.flag("check.overlap");
  for (auto& m : modules_)
    m.second->opened();
  std::string pace = s.profile.text("pace", conf_.text("pace", "per-call"));
  if (pace == "realtime")
    slot->pacer().startRealtime(_Lock(), s.profile.u64("pace.rate", conf_.u64("pace.rate", slot->pacer().clockHz())));
  return nullptr;
}

void StateImpl::close() {
  if (!isOpen())
    return;
  // The pacer's thread runs the modules' periodic hooks: it ends before
  // they are taken down.
  if (Target* t = target())
    t->pacer().stopRealtime();
  for (auto& m : modules_)
    m.second->closing();
  lock_.release();
  open_ = -1;
  connected_ = false;
  hasError = false;
  gCheckOverlap = false;
}

int StateImpl::connect() {
  Target* t = target();
  if (!t || !usbAlive_)
    return -1;
  const Profile& p = probe();
  // A probe with no target_voltage counts as 3.3 V. Anything under 1.0 fails before any other
  // check.
  if (p.real("target_voltage", 3.3) < 1.0) {
    reportError("Target voltage too low. Please check the target power supply.");
    return -1;
  }
  if (p.flag("fault.connect")) {
    reportError("Could not connect to target.");
    return -1;
  }
  // Only Cortex-M targets get enableDebug; a classic target connects without it.
  if (CortexMTarget* m = cortexM())
    m->enableDebug();
  connected_ = true;
  return 0;
}

// Runs once per export call while a probe is open. It applies the USB and error faults, then
// advances per-call simulation.
void StateImpl::countCall() {
  if (!isOpen())
    return;
  ++callsSinceOpen_;
  const Profile& p = probe();
  uint32_t usbAfter = p.u32("fault.usb_after", 0);
  // With usb_after 5, calls 1 to 5 pass and the 6th marks USB lost. usbAlive_ keeps the pacer stop
  // and the closing hooks from repeating.
  if (usbAfter && callsSinceOpen_ > usbAfter && usbAlive_) {
    usbAlive_ = false;
    if (Target* t = target())
      t->pacer().stopRealtime();
    for (auto& m : modules_)
      m.second->closing();
  }
  if (p.has("fault.error_after")) {
    // "N TEXT": the text is everything behind the count.
    std::string value = p.text("fault.error_after");
    size_t countEnd = value.find_first_of(" \t");
    size_t textStart = value.find_first_not_of(" \t", countEnd);
    // "3 Flash timeout" reports "Flash timeout" on exactly the third counted call since open, and
    // on no other.
    if (std::strtoul(value.c_str(), nullptr, 0) == callsSinceOpen_)
      reportError(value.substr(textStart));
  }
  if (!usbAlive_)
    return;
  Target* t = target();
  // In per-call pace each call advances the simulation by one quantum. In realtime pace the
  // pacer's thread does that.
  if (t && !t->pacer().realtime())
    t->pacer().run(p.u64("pace.quantum", conf_.u64("pace.quantum", kDefaultQuantum)));
}

// The call log is opened lazily, kept open and flushed per line so another process can follow it.
// logFile is reopened for every line.
void StateImpl::writeCallLine(const std::string& line) {
  if (!dir_.empty()) {
    if (!callLog_)
      callLog_ = std::fopen(path(kCallLogName).c_str(), "a");
    if (callLog_) {
      std::fputs((line + "\n").c_str(), callLog_);
      std::fflush(callLog_);
    }
  }
  if (!logFile.empty()) {
    if (FILE* f = std::fopen(logFile.c_str(), "a")) {
      std::fputs((line + "\n").c_str(), f);
      std::fclose(f);
    }
  }
}

// hasError stays set until the next open or close.
void StateImpl::reportError(const std::string& text) {
  hasError = true;
  writeCallLine("! error: " + text);
  if (errorFn)
    errorFn(text.c_str());
}

// With no warning callback, the warning goes to the log callback with a "WARNING: " prefix.
void StateImpl::reportWarning(const std::string& text) {
  writeCallLine("! warning: " + text);
  if (warnFn)
    warnFn(text.c_str());
  else if (logFn)
    logFn(("WARNING: " + text).c_str());
}

void StateImpl::log(const std::string& text) {
  if (logFn)
    logFn(text.c_str());
  if (!logFile.empty()) {
    if (FILE* f = std::fopen(logFile.c_str(), "a")) {
      std::fputs((text + "\n").c_str(), f);
      std::fclose(f);
    }
  }
}

// ------------------------------------------------------------ calls

std::string FormatValue(const char* text) {
  if (!text)
    return "NULL";
  std::string out = "\"";
  // Copies at most 200 characters. Quotes and backslashes get a backslash, a newline becomes \n
  // and other control bytes become '?', so a"b is logged as "a\"b".
  for (size_t i = 0; text[i] && i < 200; ++i) {
    char c = text[i];
    if (c == '"' || c == '\\')
      out += '\\';
    if (c == '\n')
      out += "\\n";
    else if (uint8_t(c) < 0x20)
      out += '?';
    else
      out += c;
  }
  return out + "\"";
}

std::string FormatValue(const void* p) {
  return p ? "ptr" : "NULL";
}

std::string FormatValue(long long v) {
  return std::to_string(v);
}

std::string FormatValue(unsigned long long v) {
  char buf[24];
  // Always uppercase hex, so 255 is logged as "0xFF". 24 bytes hold "0x", 16 digits and the
  // terminator.
  std::snprintf(buf, sizeof buf, "0x%llX", v);
  return buf;
}

void HoldLock(const char* name) {
  if (tDepth++ == 0) {
    // The overlap is recorded before waiting for the lock, while another thread is still inside.
    // That thread's next call then logs it without having to wait.
    if (gCheckOverlap && gInside.load() > 0) {
      std::lock_guard<std::mutex> g(gOverlapMutex);
      gOverlaps.push_back(name);
    }
    gInside++;
    _Lock().lock();
  } else {
    _Lock().lock();
  }
}

// Returns false without unlocking when this thread holds nothing, so an unbalanced release does no
// harm.
bool ReleaseLock() {
  if (tDepth == 0)
    return false;
  if (--tDepth == 0)
    gInside--;
  _Lock().unlock();
  return true;
}

// A depth above 1 means the thread already held the lock, for example through TROVIKARM_Lock, when
// the current call began.
bool LockHeldAcrossCalls() {
  return tDepth > 1;
}

// The order matters: the lock comes first, then Impl, which may replace the state, then the
// overlap lines, then countCall, and last the fault.throw check.
void Call::enter(const std::string& args) {
  args_ = args;
  HoldLock(name_);
  state_ = &Impl();
  std::vector<std::string> overlaps;
  {
    std::lock_guard<std::mutex> g(gOverlapMutex);
    overlaps.swap(gOverlaps);
  }
  for (const auto& name : overlaps)
    Impl().writeCallLine("! overlap: " + name + " started while another thread was inside a call");
  Impl().countCall();
  // No destructor runs for a guard whose constructor throws: the lock is
  // given back here.
  for (const auto& w : SplitWords(Impl().probe().text("fault.throw")))
    if (w == name_) {
      logged_ = true;
      Impl().writeCallLine(std::string(name_) + "(" + args_ + ") throws std::bad_alloc");
      ReleaseLock();
      throw std::bad_alloc();
    }
}

// Logs at most once per call. The destructor falls back to "?" when no result was given.
void Call::finish(const std::string& result) {
  if (logged_)
    return;
  logged_ = true;
  Impl().writeCallLine(std::string(name_) + "(" + args_ + ") = " + result);
}

Call::~Call() {
  if (!logged_)
    finish("?");
  ReleaseLock();
}

bool Call::probeReady() {
  StateImpl& s = Impl();
  if (!s.isOpen())
    return false;
  // USB loss is reported once per open, because open resets usbLostReported.
  if (!s.usbAlive()) {
    if (!s.usbLostReported) {
      s.usbLostReported = true;
      s.reportError("Communication with the probe failed (USB connection lost).");
    }
    return false;
  }
  return true;
}

bool Call::targetReady() {
  // The target is connected lazily on the first call that needs it.
  return probeReady() && (Impl().connected() || Impl().connect() >= 0);
}

// ------------------------------------------------------------ registries

std::map<int, void*>& GetpFuncTable() {
  // Function-local statics exist before any provider in another file registers at static
  // initialisation.
  static std::map<int, void*> table;
  return table;
}

GetpFuncProvider::GetpFuncProvider(int index, void* function) {
  // Registering the same index again replaces the earlier function.
  GetpFuncTable()[index] = function;
}

std::vector<std::pair<std::string, CommandHandler>>& CommandTable() {
  static std::vector<std::pair<std::string, CommandHandler>> table;
  return table;
}

CommandProvider::CommandProvider(const char* name, CommandHandler handler) {
  // Duplicate names are kept, in registration order.
  CommandTable().emplace_back(name, handler);
}

} // namespace sim::trovik
