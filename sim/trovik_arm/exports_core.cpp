// The core's exports: session, identity, interface, run control, registers,
// memory, commands, device list and the dispatch of TROVIK_GetpFunc. A
// TROVIK_ twin runs the same code as its TROVIKARM_ namesake.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>

#include "device_list.h"
#include "profile_file.h"
#include "state.h"

using namespace sim::trovik;

namespace {

// Identity keys of the probe profile (conf for the library's own).
bool _CheckVersion(const std::string& v) {
  // Accepts 10000 to 999999, the same scale as kDefaultDllVersion (79800 for V7.98).
  uint32_t n = 0;
  return sim::ParseU32(v, n) && n >= 10000 && n < 1000000;
}
bool _CheckNumbers(const std::string& v) {
  // Every word must be a U32; an empty value has no words and passes.
  for (const auto& w : sim::SplitWords(v))
    if (!CheckU32(w))
      return false;
  return true;
}
bool _CheckSteps(const std::string& v) {
  // At least one step, each 1 to 0xFFFE: _Clamp and SetMaxSpeed take the first and last step, and
  // 0xFFFF is kAdaptiveSpeed.
  auto w = sim::SplitWords(v);
  uint32_t n = 0;
  return !w.empty() && std::all_of(w.begin(), w.end(), [&n](const std::string& s) {
    return sim::ParseU32(s, n) && n > 0 && n < 0xFFFF;
  });
}
bool _CheckUptime(const std::string& v) {
  // "none" makes GetHWInfo's uptime answer 0xFFFFFFFF.
  return v == "none" || CheckU32(v);
}
bool _CheckTifs(const std::string& v) {
  return _CheckNumbers(v);
}
bool _CheckChain(const std::string& v) {
  // IDCODE:IRLEN ... (the device nearest TDI first)
  auto words = sim::SplitWords(v);
  // One to 32 devices, the most GetIdData's record holds, each IDCODE:IRLEN with an IR length of 1
  // to 32, e.g. "0x4BA00477:4"; _Chain parses these words again without checks.
  if (words.empty() || words.size() > 32)
    return false;
  for (const auto& w : words) {
    size_t colon = w.find(':');
    uint32_t id = 0, ir = 0;
    if (colon == std::string::npos || !sim::ParseU32(w.substr(0, colon), id) ||
        !sim::ParseU32(w.substr(colon + 1), ir) || ir == 0 || ir > 32)
      return false;
  }
  return true;
}
bool _CheckDialog(const std::string& v) {
  // Up to 127 characters, the same limit as a device name in ParseDeviceLine.
  return !v.empty() && v.size() <= 127;
}

// The library conf and the probe profile both accept dll_version; _DllVersion prefers the probe's.
ProfileKey kDllVersionConf(KeyScope::Conf, "dll_version", _CheckVersion);
ProfileKey kDllVersionProbe(KeyScope::Probe, "dll_version", _CheckVersion);
ProfileKey kCompileConf(KeyScope::Conf, "compile_text", CheckText63);
// Read with conf.all, so each device line adds one device after the built-in ones.
ProfileKey kDeviceConf(KeyScope::Conf, "device", CheckAny, true);
// false leaves only the devices of the device lines.
ProfileKey kBuiltInDevices(KeyScope::Conf, "devices.builtin", CheckBool);
ProfileKey kFirmwareText(KeyScope::Probe, "firmware_text", CheckText63);
ProfileKey kHardwareVersion(KeyScope::Probe, "hardware_version", CheckU32);
ProfileKey kOem(KeyScope::Probe, "oem", CheckText63);
ProfileKey kFeatures(KeyScope::Probe, "features", CheckText63);
ProfileKey kEmuCaps(KeyScope::Probe, "emu_caps", CheckU32);
ProfileKey kCapsEx(KeyScope::Probe, "caps_ex", _CheckNumbers);
ProfileKey kUsbSpeed(KeyScope::Probe, "usb_speed_mode", CheckU32);
ProfileKey kUptime(KeyScope::Probe, "uptime", _CheckUptime);
ProfileKey kConfigIp(KeyScope::Probe, "config_ip", CheckU32);
ProfileKey kDhcpIp(KeyScope::Probe, "dhcp_ip", CheckU32);
ProfileKey kFixedVoltage(KeyScope::Probe, "fixed_voltage", CheckU32);
ProfileKey kConfigMem(KeyScope::Probe, "config_mem", CheckBool);
// A configuration memory that cannot be read.
ProfileKey kFaultConfigMem(KeyScope::Probe, "fault.config_mem", CheckBool);
ProfileKey kSpeeds(KeyScope::Probe, "speeds", _CheckSteps);
ProfileKey kAutoSpeed(KeyScope::Probe, "auto_speed", CheckU32);
ProfileKey kTifs(KeyScope::Probe, "interfaces", _CheckTifs);
ProfileKey kChain(KeyScope::Probe, "jtag_chain", _CheckChain);
ProfileKey kDeviceDialog(KeyScope::Probe, "device_dialog", _CheckDialog);

// Registers the probe does not write, "UNIT:N ...": a core register by its
// index (reg), an EmbeddedICE register (ice), an ETM register (etm), a CP15
// register by its CRn (cp15).
constexpr const char* kRefuseWriteUnits[] = {"reg", "ice", "etm", "cp15"};
bool _SplitRefusedWrite(const std::string& word, std::string& unit, uint32_t& index) {
  // Example: "cp15:1" gives unit cp15 and index 1. No colon, a non-number index or a unit outside
  // kRefuseWriteUnits fails; unit is set only once the index parsed.
  size_t colon = word.find(':');
  if (colon == std::string::npos || !sim::ParseU32(word.substr(colon + 1), index))
    return false;
  unit = word.substr(0, colon);
  return std::any_of(std::begin(kRefuseWriteUnits), std::end(kRefuseWriteUnits),
                     [&unit](const char* u) { return unit == u; });
}
bool _CheckRefuseWrite(const std::string& v) {
  auto words = sim::SplitWords(v);
  std::string unit;
  uint32_t index = 0;
  // Needs at least one word, every word a valid UNIT:N.
  return !words.empty() && std::all_of(words.begin(), words.end(), [&](const std::string& w) {
    return _SplitRefusedWrite(w, unit, index);
  });
}
ProfileKey kFaultRefuseWrite(KeyScope::Probe, "fault.refuse_write", _CheckRefuseWrite);

// Defaults of the identity.
constexpr uint32_t kDefaultDllVersion = 79800; // V7.98
constexpr const char* kDefaultCompileText = "Jun 12 2024 10:25:13";
constexpr const char* kDefaultFirmware = "Trovik V11 compiled Jun  3 2024 10:15:20";
constexpr uint32_t kDefaultHardware = 110000; // V11.00
constexpr const char* kDefaultFeatures = "RDI, FlashBP, FlashDL, JFlash, GDB";
constexpr const char* kDefaultCapsEx = "53 81";
// Clock steps in kHz used when the profile has no speeds key; _Steps sorts them, so the order here
// is free.
constexpr const char* kDefaultSpeeds = "50000 25000 15000 12000 8000 4000 2000 1000 500 200 100 50 10 5";
constexpr uint32_t kDefaultAutoSpeed = 4000;
// A requested speed of 0xFFFF is kept as is by _ApplySpeed instead of being clamped to a step.
constexpr uint32_t kAdaptiveSpeed = 0xFFFF;

// Capability numbers the callers ask for.
constexpr int kCapEthernet = 38;
// Configuration memory: 256 bytes, the IPv4 address at 32, the fixed
// target voltage at 154.
constexpr uint32_t kConfigMemSize = 256;
// The rest of the 256 bytes read as 0xFF.
constexpr uint32_t kConfigIpOffset = 32;
constexpr uint32_t kConfigVoltageOffset = 154;
// GetHWInfo masks.
constexpr uint32_t kHwInfoUptime = 0x4000;
constexpr uint32_t kHwInfoDhcpAddress = 0x10000;
// GetIdData record: int count, int total IR length, U32 ids[32], int IR lengths[32].
constexpr size_t kIdCount = 0, kIdTotalIr = 4, kIdIds = 8, kIdIrLens = 8 + 4 * 32;
constexpr size_t kIdMaxDevices = 32;
// GetHWStatus record: U16 target voltage (mV), then one byte each for
// TCK, TDI, TDO, TMS, TRES, TRST.
constexpr size_t kHwStatusSize = 8;
// The record the function of TROVIK_GetpFunc(33) fills: USB speed mode at 6.
constexpr size_t kUsbInfoSize = 16, kUsbInfoSpeedMode = 6;
constexpr int kGetpFuncUsbInfo = 33;

constexpr int kFail = -1;
// The char results: 0 done, 1 failed.
constexpr char kDone = 0, kFailed = 1;

StateImpl& S() {
  return Impl();
}

struct ChainDevice {
  uint32_t id;
  int irLen;
};

std::vector<ChainDevice> _Chain(const Profile& p, const sim::ChipProfile* chip) {
  std::vector<ChainDevice> chain;
  std::string text = p.text("jtag_chain");
  // Without a jtag_chain key the chain is one device: the open chip's JTAG DP IDCODE, or
  // 0x4BA00477 with nothing open, IR length 4.
  if (text.empty()) {
    chain.push_back({chip ? chip->jtagDpIdcode : 0x4BA00477u, 4});
    return chain;
  }
  for (const auto& w : sim::SplitWords(text)) {
    size_t colon = w.find(':');
    // Base 0 reads decimal, 0x hex or leading-0 octal.
    chain.push_back({uint32_t(std::strtoul(w.substr(0, colon).c_str(), nullptr, 0)),
                     int(std::strtoul(w.substr(colon + 1).c_str(), nullptr, 0))});
  }
  return chain;
}

std::vector<ChainDevice> _OpenChain() {
  // openSetup is null while nothing is open, and _Chain then falls back to the generic IDCODE.
  const ProbeSetup* s = S().openSetup();
  return _Chain(S().probe(), s ? &s->chip : nullptr);
}

bool _HasCap(int cap) {
  // Matches numerically, so "0x26" and "38" name the same capability; the default list "53 81"
  // lacks 38, the Ethernet one.
  for (const auto& w : sim::SplitWords(S().probe().text("caps_ex", kDefaultCapsEx)))
    if (std::strtol(w.c_str(), nullptr, 0) == cap)
      return true;
  return false;
}

std::vector<uint32_t> _Steps() {
  std::vector<uint32_t> steps;
  for (const auto& w : sim::SplitWords(S().probe().text("speeds", kDefaultSpeeds)))
    steps.push_back(uint32_t(std::strtoul(w.c_str(), nullptr, 0)));
  // Ascending: front is the slowest step, back the fastest.
  std::sort(steps.begin(), steps.end());
  return steps;
}

// The probe's clock for a request: the fastest step not above it, else
// the slowest step.
uint32_t _Clamp(uint32_t kHz) {
  // With the default steps, 3000 kHz gives 2000, 50000 or more gives 50000, and 1 gives 5, the
  // slowest, since no step lies at or below it.
  auto steps = _Steps();
  uint32_t best = steps.front();
  for (uint32_t s : steps)
    if (s <= kHz)
      best = s;
  return best;
}

void _ApplySpeed() {
  // Called after each successful open and by _SetSpeed, so a speed asked before open is applied
  // once the probe's steps are known.
  SessionSettings& st = S().settings_;
  // 0 asks for auto_speed (default 4000, itself a step), clamped like any request.
  if (st.speedAsked == 0)
    st.speedKHz = _Clamp(S().probe().u32("auto_speed", kDefaultAutoSpeed));
  else if (st.speedAsked == kAdaptiveSpeed)
    st.speedKHz = kAdaptiveSpeed;
  else
    st.speedKHz = _Clamp(st.speedAsked);
}

// Copies `text` into a caller's buffer of `size` bytes (NUL included).
void _CopyOut(char* dest, size_t size, const std::string& text) {
  // A null buffer or size 0 writes nothing; otherwise the text is cut to size - 1 bytes and always
  // NUL-terminated, e.g. size 4 and "abcdef" give "abc".
  if (!dest || size == 0)
    return;
  size_t n = std::min(size - 1, text.size());
  std::memcpy(dest, text.data(), n);
  dest[n] = 0;
}

// --------------------------------------------------------------- session

const char* _Open(TextCallback logFn, TextCallback errorFn, bool keepCallbacks) {
  // Open without callbacks keeps those already stored, e.g. by SetErrorOutHandler, instead of
  // clearing them.
  if (keepCallbacks) {
    logFn = S().logFn;
    errorFn = S().errorFn;
  }
  // open answers null on success or the failure text; the speed is applied only on success.
  const char* failure = S().open(logFn, errorFn);
  if (!failure)
    _ApplySpeed();
  return failure;
}

int _Close() {
  S().close();
  return 0;
}

// Selecting: the probe whose profile has `key` equal to `value`.
int _SelectBy(const std::string& key, const std::string& value) {
  std::string error;
  // Without a probe directory, or when enumeration fails, nothing can be selected.
  if (!S().hasDir() || !S().enumerate(error))
    return kFail;
  const auto& probes = S().probes();
  for (size_t i = 0; i < probes.size(); ++i) {
    std::string v;
    // serial comes from the probe list itself, usb_port defaults to the probe's index, other keys
    // are plain profile texts.
    if (key == "serial")
      v = std::to_string(probes[i].serial);
    else if (key == "usb_port")
      v = probes[i].profile.text("usb_port", std::to_string(i));
    else
      v = probes[i].profile.text(key);
    // An empty value never matches, and the first matching probe wins; its index becomes the
    // selection.
    if (!v.empty() && v == value) {
      S().selected = int(i);
      return 0;
    }
  }
  return kFail;
}

int _SelectBySerial(uint32_t serial) {
  return _SelectBy("serial", std::to_string(serial));
}

// --------------------------------------------------------------- identity

uint32_t _DllVersion() {
  // Probe profile first, then conf, then 79800.
  return S().probe().u32("dll_version", S().conf().u32("dll_version", kDefaultDllVersion));
}

// Texts handed out stay valid while the library is loaded.
const char* _Keep(const std::string& text) {
  // Set nodes never move, so each c_str stays valid as more texts are added; equal texts share one
  // copy.
  static std::set<std::string> kept;
  return kept.insert(text).first->c_str();
}

const char* _CompileText() {
  return _Keep(S().conf().text("compile_text", kDefaultCompileText));
}

int _FirmwareString(char* buffer, int size) {
  // A bad buffer is left untouched; with the probe closed or its USB link down the buffer gets an
  // empty string and the call fails.
  if (!buffer || size <= 0)
    return kFail;
  if (!S().isOpen() || !S().usbAlive()) {
    buffer[0] = 0;
    return kFail;
  }
  _CopyOut(buffer, size_t(size), S().probe().text("firmware_text", kDefaultFirmware));
  return 0;
}

uint32_t _HardwareVersion() {
  // 0 while no probe is open.
  return S().isOpen() ? S().probe().u32("hardware_version", kDefaultHardware) : 0;
}

char _OemString(char* buffer) {
  if (!buffer)
    return kFailed;
  // The caller's buffer is taken to hold kShortTextMax + 1 bytes; a closed probe or a missing oem
  // key gives an empty string.
  _CopyOut(buffer, kShortTextMax + 1, S().isOpen() ? S().probe().text("oem") : "");
  return kDone;
}

int _Sn() {
  // -1 while closed, else the open probe's serial number.
  if (!S().isOpen())
    return kFail;
  return int(S().openSetup()->serial);
}

int _HasCapEx(int cap) {
  return S().isOpen() && _HasCap(cap) ? 1 : 0;
}

int _HwStatus(void* record) {
  if (!record || !S().isOpen() || !S().usbAlive())
    return kFail;
  uint8_t* p = static_cast<uint8_t*>(record);
  std::memset(p, 0, kHwStatusSize);
  double volts = S().probe().real("target_voltage", 3.3);
  // 3.3 V gives 3300 mV; the + 0.5 rounds to the nearest millivolt instead of truncating.
  uint16_t mv = uint16_t(volts * 1000 + 0.5);
  std::memcpy(p, &mv, 2);
  for (size_t i = 2; i < kHwStatusSize; ++i)
    p[i] = 1; // the lines idle high
  return 0;
}

// --------------------------------------------------------------- interface

int _TifSelect(int tif) {
  if (!S().isOpen())
    return kFail;
  // Only interfaces listed in the profile (default "0 1") are accepted; others fail and keep the
  // current one.
  for (const auto& w : sim::SplitWords(S().probe().text("interfaces", "0 1")))
    if (std::strtol(w.c_str(), nullptr, 0) == tif) {
      S().settings_.tif = tif;
      // The connection was made over the previous interface, so the session counts as not
      // connected.
      S().connected_ = false;
      return 0;
    }
  return kFail;
}

int _SetSpeed(uint32_t kHz) {
  // The request is kept even while closed; _Open applies it on the next open.
  S().settings_.speedAsked = kHz;
  _ApplySpeed();
  return 0;
}

uint32_t _GetSpeed() {
  return S().isOpen() ? S().settings_.speedKHz : 0;
}

// --------------------------------------------------------------- run control

int _Go(Call& c) {
  if (!c.targetReady())
    return kFail;
  return S().target()->go() ? 0 : kFail;
}

char _IsHalted(Call& c) {
  // -1 without a ready target; any state other than Halted answers 0.
  if (!c.targetReady())
    return char(-1);
  RunState st = S().target()->state();
  return st == RunState::Halted ? 1 : 0;
}

// --------------------------------------------------------------- commands

std::string _Lower(std::string s) {
  // The uint8_t cast keeps std::tolower's argument in range for bytes above 0x7F.
  for (auto& ch : s)
    ch = char(std::tolower(uint8_t(ch)));
  return s;
}

std::string _Trim(const std::string& s) {
  // Unlike device_list.cpp's _Trim this one also strips CR and LF.
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string _Unquote(const std::string& s) {
  // Only a pair of quotes at both ends is removed; a lone quote stays.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
    return s.substr(1, s.size() - 2);
  return s;
}

std::vector<DeviceInfo> _Devices() {
  std::vector<DeviceInfo> list;
  const Profile& conf = S().conf();
  // Built-in devices first, then each device line in conf order; a line ParseDeviceLine refuses is
  // skipped.
  if (conf.flag("devices.builtin", true))
    list = BuiltInDevices();
  for (const auto& line : conf.all("device")) {
    DeviceInfo d;
    if (ParseDeviceLine(line, d))
      list.push_back(std::move(d));
  }
  return list;
}

// Keeps the device texts alive for the records handed out.
const std::vector<DeviceInfo>& _DeviceCache() {
  static std::vector<DeviceInfo> cache;
  // The list is rebuilt on every call but replaces the cache only when its length or any name
  // differs, so records handed out keep pointing at live strings and block lists while the list
  // stays the same.
  auto fresh = _Devices();
  if (fresh.size() != cache.size() ||
      !std::equal(fresh.begin(), fresh.end(), cache.begin(),
                  [](const DeviceInfo& a, const DeviceInfo& b) { return a.name == b.name; }))
    cache = std::move(fresh);
  return cache;
}

int _FindDevice(const std::string& name) {
  const auto& list = _DeviceCache();
  // Case-insensitive, first match wins; -1 when no name matches.
  for (size_t i = 0; i < list.size(); ++i)
    if (_Lower(list[i].name) == _Lower(name))
      return int(i);
  return -1;
}

// The probe profile's answer to its device dialog: a device name, or
// "cancel".
int _DialogAnswer() {
  // Without a device_dialog key the answer is cancel; a name not in the list also gives -1.
  std::string answer = S().probe().text("device_dialog", "cancel");
  if (_Lower(answer) == "cancel")
    return -1;
  return _FindDevice(answer);
}

int _CommandDevice(const std::string& arg, std::string& error) {
  std::string name = _Unquote(arg);
  // "device = ?" takes the dialog's answer and stores the list's spelling of the name.
  if (name == "?") {
    int i = _DialogAnswer();
    if (i < 0) {
      error = "No device selected.";
      return 1;
    }
    S().settings_.device = _DeviceCache()[size_t(i)].name;
    return 0;
  }
  if (_FindDevice(name) < 0) {
    error = "Unknown device \"" + name + "\".";
    return 1;
  }
  // A named device is stored as typed, its case kept; later lookups ignore case.
  S().settings_.device = name;
  return 0;
}

int _CommandScriptFile(const std::string& arg, std::string& error) {
  std::string path = _Unquote(arg);
  std::error_code ec;
  // The error_code overload reports a bad path in ec instead of throwing.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) {
    error = "Could not open script file \"" + path + "\".";
    return 1;
  }
  S().settings_.scriptFile = path;
  return 0;
}

int _CommandSearchRanges(const std::string& arg, std::string& error) {
  auto words = sim::SplitWords(arg);
  std::vector<SearchRange> ranges;
  // Words come in address and size pairs, e.g. "0x20000000 0x1000"; the loop stops at the first
  // bad pair.
  bool ok = !words.empty() && words.size() % 2 == 0;
  for (size_t i = 0; ok && i < words.size(); i += 2) {
    SearchRange r;
    // The end is summed in 64 bits so a range can reach 0x100000000 exactly without wrapping:
    // 0xFFFFF000 with size 0x1000 passes, size 0x1001 fails.
    ok = sim::ParseU32(words[i], r.address) && sim::ParseU32(words[i + 1], r.size) &&
         r.size > 0 && uint64_t(r.address) + r.size <= 0x100000000ull;
    ranges.push_back(r);
  }
  if (!ok) {
    error = "Syntax: SetHXTSearchRanges <address> <size> [<address> <size> ...]";
    return 1;
  }
  // The stored ranges change only when every pair passed.
  S().hxtRanges_ = std::move(ranges);
  return 0;
}

int _CommandNumber(const std::string& arg, std::string& error) {
  std::string t = arg;
  long v = 0;
  char* end = nullptr;
  // Any number strtol reads in full passes, e.g. "5", "-1" or "0x10"; "5x" stops at x and is
  // refused. The value itself is not kept here.
  v = std::strtol(t.c_str(), &end, 0);
  (void)v;
  if (t.empty() || (end && *end)) {
    error = "Syntax error: number expected.";
    return 1;
  }
  return 0;
}

int _CommandAny(const std::string&, std::string&) {
  return 0;
}

int _CommandShowConfig(const std::string&, std::string&) {
  // The configuration dialog of a real probe library: nothing to show here.
  S().log("ShowConfig: configuration dialog not shown (simulated probe)");
  return 0;
}

struct CoreCommand {
  const char* name;
  int (*handler)(const std::string& arg, std::string& error);
};

// Looked up before CommandTable, with names compared case-insensitively; a successful command here
// also records its argument in the settings map.
constexpr CoreCommand kCommands[] = {
    {"device", _CommandDevice},
    {"ScriptFile", _CommandScriptFile},
    {"SetHXTSearchRanges", _CommandSearchRanges},
    {"SetMSGBoxTimeout", _CommandNumber},
    {"SetSkipInitECCRAMOnConnect", _CommandNumber},
    {"SetCheckModeAfterRead", _CommandNumber},
    {"SetAllowRemoteRead", _CommandNumber},
    {"SetFlashRewriteBehavior", _CommandNumber},
    {"ProjectFile", _CommandAny},
    {"ShowConfig", _CommandShowConfig},
};

int _ExecCommand(const char* sIn, char* sError, int errorSize) {
  std::string error;
  int result = 1;
  std::string text = _Trim(sIn ? sIn : "");
  size_t n = 0;
  // The name is the leading run of letters, digits and underscores: "Device = QM4F-1024" gives
  // name "Device" and argument "QM4F-1024" once the '=' and blanks are dropped.
  while (n < text.size() && (std::isalnum(uint8_t(text[n])) || text[n] == '_'))
    ++n;
  std::string name = text.substr(0, n);
  std::string arg = _Trim(text.substr(n));
  if (!arg.empty() && arg[0] == '=')
    arg = _Trim(arg.substr(1));
  bool found = false;
  for (const auto& c : kCommands) {
    if (!name.empty() && _Lower(name) == _Lower(c.name)) {
      found = true;
      result = c.handler(arg, error);
      // Keyed by the lowercased name, so "DEVICE" and "device" share one entry; a later success
      // overwrites the earlier argument.
      if (result == 0)
        S().settings_.settings[_Lower(name)] = arg;
      break;
    }
  }
  if (!found) {
    for (const auto& c : CommandTable()) {
      if (!name.empty() && _Lower(name) == _Lower(c.first)) {
        found = true;
        // CommandTable handlers get the state itself; their arguments are not recorded in the
        // settings map.
        result = c.second(S(), arg, error);
        break;
      }
    }
  }
  if (!found) {
    error = "Unknown command \"" + name + "\".";
    result = 1;
  }
  // A failure always carries text and a success never does, so the caller's buffer ends up empty
  // on success.
  if (result != 0 && error.empty())
    error = "Command failed.";
  if (result == 0)
    error.clear();
  if (sError && errorSize > 0)
    _CopyOut(sError, size_t(errorSize), error);
  return result;
}

// --------------------------------------------------------------- memory

int _ReadItems(Call& c, uint32_t addr, uint32_t n, void* data, uint8_t* status, unsigned width) {
  if (!data || !c.targetReady())
    return kFail;
  Target* t = S().target();
  uint8_t* out = static_cast<uint8_t*>(data);
  int good = 0;
  bool faulted = false;
  // Reading stops at the first fault: every later item is reported failed and zero-filled without
  // touching the target. For 4 items with the third faulting, status is 0, 0, 1, 1 and the result
  // 2.
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t v = 0;
    bool ok = !faulted && t->read(addr + i * width, width, v);
    faulted = !ok;
    if (ok)
      ++good;
    // Copies the first width bytes of v, on a little-endian host its low bytes.
    std::memcpy(out + size_t(i) * width, &v, width);
    if (status)
      status[i] = ok ? 0 : 1;
  }
  return good;
}

// The function of TROVIK_GetpFunc(33): the probe's USB information. Like
// the TROVIK_ exports it removes its own arguments.
int SYS_STDCALL _GetUsbInfo(void* record) {
  Call c("TROVIK_GetpFunc(33)", record);
  if (!record || !c.probeReady())
    return c.ret(kFail);
  uint8_t* p = static_cast<uint8_t*>(record);
  // Zero except the speed mode, a U16 at offset 6 (default 3).
  std::memset(p, 0, kUsbInfoSize);
  uint16_t mode = uint16_t(S().probe().u32("usb_speed_mode", 3));
  std::memcpy(p + kUsbInfoSpeedMode, &mode, 2);
  return c.ret(0);
}

} // namespace

bool sim::trovik::WriteRefused(State& state, const char* unit, uint32_t index) {
  // The profile is read on every call, e.g. "reg:15 cp15:1" refuses WriteReg(15) and CP15 writes
  // with CRn 1.
  for (const auto& w : sim::SplitWords(state.probe().text("fault.refuse_write"))) {
    std::string u;
    uint32_t i = 0;
    if (_SplitRefusedWrite(w, u, i) && u == unit && i == index)
      return true;
  }
  return false;
}

// ===================================================================== exports

// A TROVIK_ twin and its TROVIKARM_ namesake with one body: each is still
// defined against its own declaration and logged under its own name.
// TROVIK_TWINS(return type, name without prefix, (parameters), result, the
// arguments logged ...).
#define TROVIK_TWINS(Ret, Name, Params, Result, ...)                                          \
  TROVIK_SIM_EXPORT Ret TROVIKARM_##Name Params {                                             \
    Call c("TROVIKARM_" #Name __VA_OPT__(, ) __VA_ARGS__);                                    \
    return c.ret(Result);                                                                     \
  }                                                                                           \
  TROVIK_SIM_EXPORT Ret TROVIK_##Name Params {                                                \
    Call c("TROVIK_" #Name __VA_OPT__(, ) __VA_ARGS__);                                       \
    return c.ret(Result);                                                                     \
  }

// ------------------------------------------------------------------ session

TROVIK_SIM_EXPORT const char* TROVIKARM_Open(void) {
  Call c("TROVIKARM_Open");
  // Keeps the callbacks already stored, unlike OpenEx.
  return c.ret(_Open(nullptr, nullptr, true));
}
TROVIK_SIM_EXPORT const char* TROVIKARM_OpenEx(TROVIKARM_LOG_FUNC pfLog,
                                               TROVIKARM_LOG_FUNC pfErrorOut) {
  Call c("TROVIKARM_OpenEx", pfLog, pfErrorOut);
  return c.ret(_Open(pfLog, pfErrorOut, false));
}
TROVIK_SIM_EXPORT const char* TROVIK_OpenEx(TROVIK_LOG_FUNC pfLog, TROVIK_LOG_FUNC pfErrorOut) {
  Call c("TROVIK_OpenEx", pfLog, pfErrorOut);
  return c.ret(_Open(pfLog, pfErrorOut, false));
}
TROVIK_TWINS(int, Close, (void), _Close())
TROVIK_SIM_EXPORT char TROVIKARM_IsOpen(void) {
  Call c("TROVIKARM_IsOpen");
  return c.ret(char(S().isOpen() ? 1 : 0));
}
TROVIK_SIM_EXPORT int TROVIKARM_HasError(void) {
  Call c("TROVIKARM_HasError");
  return c.ret(S().hasError ? 1 : 0);
}
TROVIK_SIM_EXPORT int TROVIKARM_SetErrorOutHandler(TROVIKARM_LOG_FUNC pfErrorOut) {
  Call c("TROVIKARM_SetErrorOutHandler", pfErrorOut);
  // Takes effect at once and survives a later TROVIKARM_Open.
  S().errorFn = pfErrorOut;
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIK_SetWarnOutHandler(TROVIK_LOG_FUNC pfWarnOut) {
  Call c("TROVIK_SetWarnOutHandler", pfWarnOut);
  S().warnFn = pfWarnOut;
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_SetLogFile(const char* sFile) {
  Call c("TROVIKARM_SetLogFile", sFile);
  // A null name stores an empty path.
  S().logFile = sFile ? sFile : "";
  return c.ret(0);
}
TROVIK_TWINS(int, EMU_SelectByUSBSN, (U32 SerialNo), _SelectBySerial(SerialNo), SerialNo)
TROVIK_SIM_EXPORT int TROVIK_EMU_SelectByUSBNickname(const char* sNickname) {
  Call c("TROVIK_EMU_SelectByUSBNickname", sNickname);
  // A null nickname fails without searching.
  return c.ret(sNickname ? _SelectBy("nickname", sNickname) : kFail);
}
// Port is logged but not used to select.
TROVIK_TWINS(char, SelectIP, (const char* sHost, int Port),
             char(sHost && _SelectBy("ip", sHost) == 0 ? kDone : kFailed), sHost, Port)
TROVIK_SIM_EXPORT char TROVIKARM_SelectUSB(int Port) {
  Call c("TROVIKARM_SelectUSB", Port);
  // The port number is matched as text against each probe's usb_port, which defaults to its index.
  return c.ret(char(_SelectBy("usb_port", std::to_string(Port)) == 0 ? kDone : kFailed));
}
TROVIK_SIM_EXPORT int TROVIKARM_Lock(void) {
  // Held beyond the call: the lock stays taken until TROVIKARM_Unlock.
  HoldLock("TROVIKARM_Lock");
  Call c("TROVIKARM_Lock");
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_Unlock(void) {
  int result;
  {
    // The braces end c before ReleaseLock, so its destructor runs while the lock is still held.
    Call c("TROVIKARM_Unlock");
    result = c.ret(0);
  }
  ReleaseLock();
  return result;
}

// ------------------------------------------------------------------ identity

TROVIK_TWINS(U32, GetDLLVersion, (void), _DllVersion())
TROVIK_TWINS(const char*, GetCompileDateTime, (void), _CompileText())
TROVIK_TWINS(int, GetFirmwareString, (char* sBuffer, int BufferSize),
             _FirmwareString(sBuffer, BufferSize), sBuffer, BufferSize)
TROVIK_TWINS(U32, GetHardwareVersion, (void), _HardwareVersion())
TROVIK_TWINS(char, GetOEMString, (char* sBuffer), _OemString(sBuffer), sBuffer)
TROVIK_SIM_EXPORT int TROVIKARM_GetFeatureString(char* sBuffer) {
  Call c("TROVIKARM_GetFeatureString", sBuffer);
  if (!sBuffer)
    return c.ret(kFail);
  _CopyOut(sBuffer, kShortTextMax + 1,
           S().isOpen() ? S().probe().text("features", kDefaultFeatures) : "");
  return c.ret(0);
}
TROVIK_TWINS(int, GetSN, (void), _Sn())
TROVIK_TWINS(int, EMU_HasCapEx, (int CapEx), _HasCapEx(CapEx), CapEx)
TROVIK_SIM_EXPORT U32 TROVIK_GetEmuCaps(void) {
  Call c("TROVIK_GetEmuCaps");
  return c.ret(S().isOpen() ? S().probe().u32("emu_caps", 0x40000000) : 0u);
}
TROVIK_TWINS(int, GetHWStatus, (void* pHWStatus), _HwStatus(pHWStatus), pHWStatus)
TROVIK_SIM_EXPORT int TROVIKARM_GetHWInfo(U32 Mask, U32* pValue) {
  Call c("TROVIKARM_GetHWInfo", Mask, pValue);
  if (!pValue || !c.probeReady())
    return c.ret(kFail);
  const Profile& p = S().probe();
  // Only the uptime and DHCP address masks are answered; any other mask, also both combined,
  // fails.
  if (Mask == kHwInfoUptime) {
    std::string up = p.text("uptime", "none");
    *pValue = up == "none" ? 0xFFFFFFFFu : p.u32("uptime");
  } else if (Mask == kHwInfoDhcpAddress) {
    *pValue = p.u32("dhcp_ip", 0);
  } else {
    return c.ret(kFail);
  }
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_ReadEmuConfigMem(U8* pData, U32 Offset, U32 NumBytes) {
  Call c("TROVIKARM_ReadEmuConfigMem", pData, Offset, NumBytes);
  if (!pData || !c.probeReady())
    return c.ret(kFail);
  const Profile& p = S().probe();
  // Without a config_mem key the memory exists only when capability 38 (Ethernet) is listed;
  // answer 2 means it is absent.
  if (!p.flag("config_mem", _HasCap(kCapEthernet)))
    return c.ret(2);
  if (p.flag("fault.config_mem"))
    return c.ret(kFail);
  // Written so neither sum can wrap: Offset 250 allows up to 6 bytes, 7 fail, and Offset 256
  // allows only 0.
  if (Offset > kConfigMemSize || NumBytes > kConfigMemSize - Offset)
    return c.ret(kFail);
  uint8_t mem[kConfigMemSize];
  // Unset bytes read 0xFF, like the defaults of the address (0xFFFFFFFF) and the voltage byte
  // (255).
  std::memset(mem, 0xFF, sizeof mem);
  uint32_t ip = p.u32("config_ip", 0xFFFFFFFF);
  std::memcpy(mem + kConfigIpOffset, &ip, 4);
  mem[kConfigVoltageOffset] = uint8_t(p.u32("fixed_voltage", 255));
  std::memcpy(pData, mem + Offset, NumBytes);
  return c.ret(0);
}
TROVIK_SIM_EXPORT void* TROVIK_GetpFunc(int FuncIndex) {
  Call c("TROVIK_GetpFunc", FuncIndex);
  // Index 33 is answered before the script.missing check, so it cannot be hidden.
  if (FuncIndex == kGetpFuncUsbInfo)
    return c.ret(reinterpret_cast<void*>(&_GetUsbInfo));
  // script.missing = N (a key of the script module): a library without N.
  for (const auto& n : c.state().probe().all("script.missing"))
    if (std::strtol(n.c_str(), nullptr, 0) == FuncIndex)
      return c.ret(static_cast<void*>(nullptr));
  auto it = GetpFuncTable().find(FuncIndex);
  // Any other index not in GetpFuncTable gives null.
  return c.ret(it == GetpFuncTable().end() ? nullptr : it->second);
}

// ------------------------------------------------------------------ interface

TROVIK_TWINS(int, TIF_Select, (int Interface), _TifSelect(Interface), Interface)
TROVIK_TWINS(int, SetSpeed, (U32 SpeedKHz), _SetSpeed(SpeedKHz), SpeedKHz)
TROVIK_SIM_EXPORT int TROVIKARM_SetMaxSpeed(void) {
  Call c("TROVIKARM_SetMaxSpeed");
  // The fastest step, the last after _Steps' sort.
  return c.ret(_SetSpeed(_Steps().back()));
}
TROVIK_TWINS(U32, GetSpeed, (void), _GetSpeed())
TROVIK_SIM_EXPORT int TROVIKARM_ConfigJTAG(int IRPre, int DRPre) {
  Call c("TROVIKARM_ConfigJTAG", IRPre, DRPre);
  S().settings_.irPre = IRPre;
  S().settings_.drPre = DRPre;
  // As with an interface change, the session counts as not connected after new JTAG positions.
  S().connected_ = false;
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_GetConfigData(int* pIRPre, int* pDRPre) {
  Call c("TROVIKARM_GetConfigData", pIRPre, pDRPre);
  // Null pointers are skipped, so either value can be asked alone.
  if (pIRPre)
    *pIRPre = S().settings_.irPre;
  if (pDRPre)
    *pDRPre = S().settings_.drPre;
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_Connect(void) {
  Call c("TROVIKARM_Connect");
  if (!c.probeReady())
    return c.ret(kFail);
  SessionSettings& st = S().settings_;
  // Only interface 0 gets the chain check.
  if (st.tif == 0) {
    // The position must name an Arm TAP (IDCODE bits 11:0 0x477, Arm's
    // maker code), IRPre being the IR bits of the devices before it.
    auto chain = _OpenChain();
    int ir = 0;
    // Example: chain "0x1:5 0x4BA00477:4" with DRPre 1 needs IRPre 5, the first device's IR
    // length; DRPre 0 would need IRPre 0 and an Arm IDCODE at position 0.
    bool ok = st.drPre >= 0 && size_t(st.drPre) < chain.size();
    for (int i = 0; ok && i < st.drPre; ++i)
      ir += chain[size_t(i)].irLen;
    ok = ok && ir == st.irPre && (chain[size_t(st.drPre)].id & 0xFFF) == 0x477;
    if (!ok) {
      S().reportError("No Arm device found at JTAG position " + std::to_string(st.drPre) +
                      " (IRPre " + std::to_string(st.irPre) + ").");
      return c.ret(-2);
    }
  }
  // A device not in the list or of maker Unspecified skips the core comparison.
  if (!st.device.empty()) {
    int i = _FindDevice(st.device);
    uint32_t core = i >= 0 ? _DeviceCache()[size_t(i)].core : 0;
    bool unspecified = i < 0 || _DeviceCache()[size_t(i)].manufacturer == "Unspecified";
    if (!unspecified && core != S().target()->coreId()) {
      S().reportError("The connected core does not match the selected device " + st.device + ".");
      return c.ret(-3);
    }
  }
  return c.ret(S().connect());
}
TROVIK_SIM_EXPORT int TROVIKARM_GetIdData(void* pIdData) {
  Call c("TROVIKARM_GetIdData", pIdData);
  if (!pIdData || !c.probeReady())
    return c.ret(kFail);
  uint8_t* p = static_cast<uint8_t*>(pIdData);
  auto chain = _OpenChain();
  // At most 32 devices; the memset clears count, total and both 32-entry arrays, 264 bytes, so
  // unused entries read 0.
  int count = int(std::min(chain.size(), kIdMaxDevices));
  int total = 0;
  std::memset(p, 0, kIdIrLens + 4 * kIdMaxDevices);
  for (int i = 0; i < count; ++i) {
    // The total IR length sums only the devices written.
    total += chain[size_t(i)].irLen;
    std::memcpy(p + kIdIds + 4 * size_t(i), &chain[size_t(i)].id, 4);
    std::memcpy(p + kIdIrLens + 4 * size_t(i), &chain[size_t(i)].irLen, 4);
  }
  std::memcpy(p + kIdCount, &count, 4);
  std::memcpy(p + kIdTotalIr, &total, 4);
  return c.ret(0);
}
TROVIK_SIM_EXPORT U32 TROVIKARM_JTAG_GetDeviceId(U32 DeviceIndex) {
  Call c("TROVIKARM_JTAG_GetDeviceId", DeviceIndex);
  if (!c.probeReady())
    return c.ret(0u);
  auto chain = _OpenChain();
  // 0 for an index past the chain.
  return c.ret(DeviceIndex < chain.size() ? chain[DeviceIndex].id : 0u);
}
TROVIK_SIM_EXPORT int TROVIKARM_GetScanLen(void) {
  Call c("TROVIKARM_GetScanLen");
  if (!c.probeReady())
    return c.ret(0);
  // Only the classic cores have scan chains (0 for Cortex-M).
  return c.ret(S().target()->scanLength());
}
TROVIK_SIM_EXPORT int TROVIKARM_GetDeviceFamily(void) {
  Call c("TROVIKARM_GetDeviceFamily");
  if (!c.probeReady())
    return c.ret(kFail);
  return c.ret(S().target()->deviceFamily());
}

// ------------------------------------------------------------------ run control

TROVIK_TWINS(int, Go, (void), _Go(c))
TROVIK_SIM_EXPORT int TROVIKARM_GoAllowSim(U32 NumInsts) {
  Call c("TROVIKARM_GoAllowSim", NumInsts);
  // NumInsts is not used: it runs like Go.
  return c.ret(_Go(c));
}
TROVIK_SIM_EXPORT int TROVIKARM_GoIntDis(void) {
  Call c("TROVIKARM_GoIntDis");
  // Runs like Go; interrupts are not touched here.
  return c.ret(_Go(c));
}
TROVIK_SIM_EXPORT char TROVIKARM_Halt(void) {
  Call c("TROVIKARM_Halt");
  if (!c.targetReady())
    return c.ret(kFailed);
  return c.ret(char(S().target()->halt() ? kDone : kFailed));
}
TROVIK_TWINS(char, IsHalted, (void), _IsHalted(c))
TROVIK_SIM_EXPORT char TROVIKARM_StepComposite(void) {
  Call c("TROVIKARM_StepComposite");
  if (!c.targetReady())
    return c.ret(kFailed);
  return c.ret(char(S().target()->step() ? kDone : kFailed));
}
TROVIK_SIM_EXPORT int TROVIKARM_SetResetType(int ResetType) {
  Call c("TROVIKARM_SetResetType", ResetType);
  int previous = S().settings_.resetType;
  // Types 0 to 8 are accepted and the previous type returned; any other fails and keeps the
  // current type.
  if (ResetType < 0 || ResetType > 8)
    return c.ret(kFail);
  S().settings_.resetType = ResetType;
  return c.ret(previous);
}
TROVIK_SIM_EXPORT int TROVIKARM_SetResetDelay(int DelayMs) {
  Call c("TROVIKARM_SetResetDelay", DelayMs);
  S().settings_.resetDelayMs = DelayMs;
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_ResetPullsRESET(U8 OnOff) {
  Call c("TROVIKARM_ResetPullsRESET", OnOff);
  S().settings_.resetPullsReset = OnOff != 0;
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_Reset(void) {
  Call c("TROVIKARM_Reset");
  if (!c.targetReady())
    return c.ret(kFail);
  const SessionSettings& st = S().settings_;
  // With RESET pulling on, type 0 becomes type 2; any other type is used as set.
  int type = st.resetPullsReset && st.resetType == 0 ? 2 : st.resetType;
  return c.ret(S().target()->reset(type, true) ? 0 : kFail);
}
TROVIK_SIM_EXPORT int TROVIKARM_SetEndian(int BigEndian) {
  Call c("TROVIKARM_SetEndian", BigEndian);
  // Returns the previous setting as 0 or 1.
  int previous = S().settings_.bigEndian ? 1 : 0;
  S().settings_.bigEndian = BigEndian != 0;
  return c.ret(previous);
}
TROVIK_SIM_EXPORT int TROVIKARM_SetBP(U32 BPIndex, U32 Addr) {
  Call c("TROVIKARM_SetBP", BPIndex, Addr);
  if (!c.targetReady())
    return c.ret(kFail);
  // Any nonzero answer from the breakpoint unit fails with -1.
  return c.ret(S().target()->setBreakpointUnit(BPIndex, Addr) == 0 ? 0 : kFail);
}
TROVIK_SIM_EXPORT int TROVIKARM_SetBPEx(U32 Addr, U32 Mode) {
  Call c("TROVIKARM_SetBPEx", Addr, Mode);
  if (!c.targetReady())
    return c.ret(0);
  int handle = S().target()->setBreakpoint(Addr, Mode);
  // Any non-positive handle from the target becomes 0, the failure answer.
  return c.ret(handle > 0 ? handle : 0);
}
TROVIK_SIM_EXPORT int TROVIKARM_ClrBPEx(int BPHandle) {
  Call c("TROVIKARM_ClrBPEx", BPHandle);
  if (!c.targetReady())
    return c.ret(kFail);
  // 1, not -1, for a handle that could not be cleared.
  return c.ret(S().target()->clearBreakpoint(BPHandle) ? 0 : 1);
}
TROVIK_SIM_EXPORT int TROVIKARM_FindBP(U32 Addr) {
  Call c("TROVIKARM_FindBP", Addr);
  if (!c.targetReady())
    return c.ret(0);
  return c.ret(S().target()->findBreakpoint(Addr));
}
TROVIK_SIM_EXPORT int TROVIKARM_SetWP(U32 Addr, U32 AddrMask, U32 Data, U32 DataMask, U32 Ctrl,
                                      U32 CtrlMask) {
  Call c("TROVIKARM_SetWP", Addr, AddrMask, Data, DataMask, Ctrl, CtrlMask);
  if (!c.targetReady())
    return c.ret(0);
  int handle = S().target()->setWatchpoint(Addr, AddrMask, Data, DataMask, Ctrl, CtrlMask);
  return c.ret(handle > 0 ? handle : 0);
}
TROVIK_SIM_EXPORT int TROVIKARM_ClrWP(int WPHandle) {
  Call c("TROVIKARM_ClrWP", WPHandle);
  if (!c.targetReady())
    return c.ret(kFail);
  return c.ret(S().target()->clearWatchpoint(WPHandle) ? 0 : 1);
}
TROVIK_SIM_EXPORT int TROVIKARM_GetNumWPs(void) {
  Call c("TROVIKARM_GetNumWPs");
  if (!c.targetReady())
    return c.ret(0);
  return c.ret(S().target()->numWatchpoints());
}

// ------------------------------------------------------------------ registers

TROVIK_SIM_EXPORT U32 TROVIKARM_ReadReg(U32 RegIndex) {
  Call c("TROVIKARM_ReadReg", RegIndex);
  uint32_t v = 0;
  // 0 both without a ready target and for an unreadable register.
  if (c.targetReady() && !S().target()->readRegister(RegIndex, v))
    v = 0;
  return c.ret(v);
}
TROVIK_SIM_EXPORT char TROVIKARM_WriteReg(U32 RegIndex, U32 Data) {
  Call c("TROVIKARM_WriteReg", RegIndex, Data);
  // A write refused by fault.refuse_write fails before reaching the target.
  if (!c.targetReady() || WriteRefused(c.state(), "reg", RegIndex))
    return c.ret(kFailed);
  return c.ret(char(S().target()->writeRegister(RegIndex, Data) ? kDone : kFailed));
}
TROVIK_SIM_EXPORT const char* TROVIKARM_GetRegisterName(U32 RegIndex) {
  Call c("TROVIKARM_GetRegisterName", RegIndex);
  if (!c.probeReady())
    return c.ret(static_cast<const char*>(nullptr));
  // Null without an open probe; the name comes from the target even before connecting.
  return c.ret(S().target()->registerName(RegIndex));
}

// ------------------------------------------------------------------ memory

TROVIK_SIM_EXPORT int TROVIKARM_ReadMem(U32 Addr, U32 NumBytes, void* pData) {
  Call c("TROVIKARM_ReadMem", Addr, NumBytes, pData);
  // NumBytes 0 needs no buffer.
  if ((!pData && NumBytes) || !c.targetReady())
    return c.ret(kFail);
  uint8_t* out = static_cast<uint8_t*>(pData);
  uint32_t done = S().target()->readBlock(Addr, NumBytes, out);
  if (done < NumBytes) {
    // The bytes past the readable part are zeroed and the call answers 1.
    std::memset(out + done, 0, NumBytes - done);
    return c.ret(1);
  }
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_ReadMemU8(U32 Addr, U32 NumItems, U8* pData, U8* pStatus) {
  Call c("TROVIKARM_ReadMemU8", Addr, NumItems, pData, pStatus);
  return c.ret(_ReadItems(c, Addr, NumItems, pData, pStatus, 1));
}
TROVIK_SIM_EXPORT int TROVIKARM_ReadMemU16(U32 Addr, U32 NumItems, U16* pData, U8* pStatus) {
  Call c("TROVIKARM_ReadMemU16", Addr, NumItems, pData, pStatus);
  return c.ret(_ReadItems(c, Addr, NumItems, pData, pStatus, 2));
}
TROVIK_SIM_EXPORT int TROVIKARM_ReadMemU32(U32 Addr, U32 NumItems, U32* pData, U8* pStatus) {
  Call c("TROVIKARM_ReadMemU32", Addr, NumItems, pData, pStatus);
  return c.ret(_ReadItems(c, Addr, NumItems, pData, pStatus, 4));
}
TROVIK_SIM_EXPORT int TROVIKARM_WriteMem(U32 Addr, U32 NumBytes, const void* pData) {
  Call c("TROVIKARM_WriteMem", Addr, NumBytes, pData);
  if ((!pData && NumBytes) || !c.targetReady())
    return c.ret(kFail);
  uint32_t done = S().target()->writeBlock(Addr, NumBytes, static_cast<const uint8_t*>(pData));
  // 1 when only part of the bytes were written.
  return c.ret(done == NumBytes ? 0 : 1);
}
TROVIK_SIM_EXPORT int TROVIKARM_WriteU8(U32 Addr, U8 Data) {
  Call c("TROVIKARM_WriteU8", Addr, Data);
  if (!c.targetReady())
    return c.ret(kFail);
  return c.ret(S().target()->write(Addr, 1, Data) ? 0 : 1);
}
TROVIK_SIM_EXPORT int TROVIKARM_WriteU16(U32 Addr, U16 Data) {
  Call c("TROVIKARM_WriteU16", Addr, Data);
  if (!c.targetReady())
    return c.ret(kFail);
  return c.ret(S().target()->write(Addr, 2, Data) ? 0 : 1);
}
TROVIK_SIM_EXPORT int TROVIKARM_WriteU32(U32 Addr, U32 Data) {
  Call c("TROVIKARM_WriteU32", Addr, Data);
  if (!c.targetReady())
    return c.ret(kFail);
  return c.ret(S().target()->write(Addr, 4, Data) ? 0 : 1);
}

// ------------------------------------------------------------------ commands

TROVIK_TWINS(int, ExecCommand, (const char* sIn, char* sError, int ErrorSize),
             _ExecCommand(sIn, sError, ErrorSize), sIn, sError, ErrorSize)

// ------------------------------------------------------------------ devices

TROVIK_SIM_EXPORT int TROVIKARM_DEVICE_GetInfo(int DeviceIndex, void* pDeviceInfo) {
  Call c("TROVIKARM_DEVICE_GetInfo", DeviceIndex, pDeviceInfo);
  const auto& list = _DeviceCache();
  // -1 with a null record asks for the count.
  if (DeviceIndex == -1 && !pDeviceInfo)
    return c.ret(int(list.size()));
  if (DeviceIndex < 0 || size_t(DeviceIndex) >= list.size() || !pDeviceInfo)
    return c.ret(kFail);
  uint8_t* rec = static_cast<uint8_t*>(pDeviceInfo);
  uint32_t size = 0;
  // The caller's size word sits at offset 0 in both layouts; a record below 1672 bytes is refused
  // untouched.
  std::memcpy(&size, rec + kHostLayout.size, 4);
  if (size < kDeviceRecordSize)
    return c.ret(kFail);
  // The record's pointers refer into the cache entry, valid while _DeviceCache keeps the same
  // list.
  FillDeviceRecord(list[size_t(DeviceIndex)], rec);
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_DEVICE_SelectDialog(void* hParent, U32 Flags, void* pInfo) {
  Call c("TROVIKARM_DEVICE_SelectDialog", hParent, Flags, pInfo);
  // No window: the probe profile's answer stands for the user's choice.
  return c.ret(_DialogAnswer());
}
