// QuorraDevice: connection to the probe and the chip, identification and
// the creation of the debug modules.
#include "target/quorra_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "loaders/loader_locators.h"
#include "modules/breakpoint_module.h"
#include "modules/hw_watchpt_module.h"
#include "modules/monitor_module.h"
#include "modules/register_layout.h"
#include "modules/register_module.h"
#include "probe/cortex_m_debug.h"
#include "probe/dbgdev_access.h"
#include "probe/pravel_ids.h"
#include "probe/probe_platform.h"
#include "server/dbg_log.h"

namespace {

using cortex_m::kCpuid;
using cortex_m::kDauthstatus;
// Words read on access port 0 to replace the ROM table's part number, and CTI bases that
// initContext picks by part and port.
constexpr uint32_t kIdcodeWord = 0x40015800;
constexpr uint32_t kDebugUnitIdcode = 0xE0042000;
constexpr uint32_t kDualCoreCti = 0xE0043000;
constexpr uint32_t kSecondCoreCtiAp1 = 0xF0001000;
// The AP's BASE register in the DAP register space.
constexpr uint16_t kApBaseRegister = 0xF8;
// Bases of the family's ROM tables, tried when the probe cannot read BASE.
constexpr uint32_t kRomBaseArmv7m = 0xE00FF003;
constexpr uint32_t kRomBaseArmv8m = 0xF0000003;
// Firmware text of the probe: "V%dJ%d..." with room to spare.
constexpr size_t kFirmwareTextSize = 50;
// Below this the target voltage is worth a log line.
constexpr float kVoltageReportLimit = 7.0f;
// Pause before the reset-pulse fall-back of a connection under reset.
constexpr unsigned kResetPulseRetryMs = 20;

// Takes bits low to high inclusive; for 0x12345678 with low 4 and high 15 the width is 12, the
// mask 0xFFF and the result 0x567. A full 32-bit width takes the all-ones mask, since shifting 1u
// by 32 is undefined.
uint32_t _bitField(uint32_t value, unsigned low, unsigned high) {
  const unsigned width = high - low + 1;
  const uint32_t mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
  return (value >> low) & mask;
}

template <size_t N> bool _contains(const std::array<uint16_t, N>& table, uint32_t id) {
  return std::find(table.begin(), table.end(), id) != table.end();
}

// CPUID part numbers for which isArmv8m holds, and so for which initContext reads DAUTHSTATUS.
bool _isArmv8mPart(uint32_t coreId) {
  return coreId == 0xD21 || coreId == 0xD22 || coreId == 0xD23;
}

// Why the probe layer's enumeration failed, in the user's words.
std::string _enumerationFailure(int result) {
  switch (result) {
  case DBGDEV_E_NO_DRIVER:
    return "the driver library was not found or is incomplete";
  case DBGDEV_E_NO_PROBE:
    return "the driver found no Pravel probe";
  case DBGDEV_E_PERMISSION:
    return "no permission to enumerate the Pravel probes";
  case DBGDEV_E_ENUMERATION:
    return "the driver reported an error";
  default:
    return "probe layer result " + std::to_string(result);
  }
}

} // namespace

// ------------------------------------------------------------ CoreSightId

void CoreSightId::decode(const uint8_t b[48]) {
  // Offsets from 0xFD0: PIDR4-7 at 0-15, PIDR0-3 at 16-31, CIDR0-3 at 32-47.
  const uint32_t pidr4 = b[0], pidr0 = b[16], pidr1 = b[20], pidr2 = b[24], pidr3 = b[28];
  const uint32_t cidr0 = b[32], cidr1 = b[36], cidr2 = b[40], cidr3 = b[44];
  // Each register contributes one byte at a 4-byte stride. With pidr0 0x12, pidr1 0x5A and pidr2
  // 0x0D, identity is (5 << 4) | 5 = 0x55, part is (0xA << 8) | 0x12 = 0xA12 and jedec is bit 3 of
  // 0x0D, that is 1.
  size = _bitField(pidr4, 4, 7);
  continuation = _bitField(pidr4, 0, 3);
  identity = (_bitField(pidr2, 0, 2) << 4) | _bitField(pidr1, 4, 7);
  part = (_bitField(pidr1, 0, 3) << 8) | _bitField(pidr0, 0, 7);
  jedec = _bitField(pidr2, 3, 3);
  revision = _bitField(pidr2, 4, 7);
  revand = _bitField(pidr3, 4, 7);
  customerModified = _bitField(pidr3, 0, 3);
  componentId = (_bitField(cidr3, 0, 7) << 20) | (_bitField(cidr2, 0, 7) << 12) |
                (_bitField(cidr1, 0, 3) << 8) | _bitField(cidr0, 0, 7);
  componentClass = _bitField(cidr1, 4, 7);
}

bool CoreSightId::readFromTarget(int apIndex, uint32_t romBase) {
  // Clearing first means a failed read leaves an empty identity rather than the previous one.
  clear();
  // The identity registers sit at offset 0xFD0 of the table's 4 KB page, so the low flag bits drop
  // out: 0xE00FF003 gives 0xE00FFFD0.
  const uint32_t address = (romBase & ~0xFFFu) | 0xFD0u;
  dbgLog(DBG_LOG_INFO, "readFromTarget", "Reading ROM table for AP %d @0x%x\n", apIndex, address);
  uint8_t bytes[48] = {};
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  bool ok = true;
  // With bit 1 of the base set, all 48 bytes come in one read; otherwise the bytes are read one at
  // a time and the first failure stops the loop.
  if (romBase & 2u) {
    ok = gate.ReadMemory(address, bytes, sizeof bytes, nullptr, apIndex) == DBGDEV_OK;
  } else {
    dbgLog(DBG_LOG_ERROR, "readFromTarget", "non-ADIv5 ! (should not occur with Quorra devices)\n");
    for (uint32_t i = 0; ok && i < sizeof bytes; ++i) {
      ok = gate.ReadMemory(address + i, bytes + i, 1, nullptr, apIndex) == DBGDEV_OK;
    }
  }
  if (!ok) {
    dbgLog(DBG_LOG_ERROR, "readFromTarget", "Failed to read ROM table for AP %d @0x%x\n", apIndex,
           address);
    return false;
  }
  // The port and base are stored only after a successful read, which getRomTableBase relies on to
  // reuse them.
  ap = static_cast<uint32_t>(apIndex);
  base = romBase;
  decode(bytes);
  return true;
}

bool CoreSightId::readFromTarget(int apIndex) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  uint8_t version[7] = {};
  const bool haveVersion = gate.GetVersion(version) == DBGDEV_OK;
  // The BASE register is read only when the probe reports a first version byte above 2 or a second
  // above 23; a failed version query also takes the fall-back below.
  if (haveVersion && (version[0] > 2 || version[1] > 23)) {
    uint32_t value = 0;
    if (gate.ReadDapRegister(static_cast<uint16_t>(apIndex), kApBaseRegister, &value) !=
        DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "readFromTarget", "Failed to read DAP register for AP %d\n", apIndex);
      return false;
    }
    // Bit 0 of BASE must be set for the table to be read; when clear the result is false and no
    // fall-back is tried.
    if (value & 1u) {
      return readFromTarget(apIndex, value);
    }
    return false;
  }
  dbgLog(DBG_LOG_ERROR, "readFromTarget",
         "The detected Pravel firmware version does not support the DAP read command\n");
  // The short-circuit tries the ARMv7-M base first and the ARMv8-M base only if that read fails.
  return readFromTarget(apIndex, kRomBaseArmv7m) || readFromTarget(apIndex, kRomBaseArmv8m);
}

bool CoreSightId::isVendorDevice() const {
  // Vendor means JEP106-coded (jedec bit set) with both the identity and the continuation code
  // matching the maker's.
  return jedec == 1 && identity == pravel_ids::makerJep106Code.identity &&
         continuation == pravel_ids::makerJep106Code.continuation;
}

// ------------------------------------------------------------ QuorraDevice

QuorraDevice::QuorraDevice() = default;

// Polling is stopped before the four modules are deleted.
QuorraDevice::~QuorraDevice() {
  stopPollAndNotify();
  delete monitorModule_;
  delete registerModule_;
  delete watchModule_;
  delete breakpointModule_;
}

// Every setting is stored before the probe is opened, since openDevice and connectOnce read them
// from the members.
int QuorraDevice::init(const ConnectionSettings& s) {
  serialNumber_ = s.serialNumber;
  // A server configured without a tool directory looks where the tool is
  // installed by default, as the command line's default does.
  programmerPath_ = s.quorratessaroprogrammerPath.empty() ? getDefaultProgrammerDir()
                                                          : s.quorratessaroprogrammerPath;
  swd_ = s.swd;
  verbose_ = s.verbose;
  initializeReset_ = s.initializeReset;
  verify_ = s.verify;
  shared_ = s.shared;
  attach_ = s.attach;
  apid_ = s.apid;
  frequency_ = s.frequency;
  extload_ = s.extload;
  halt_ = s.halt;
  tempPath_ = s.tempPath;
  pendHaltTimeout_ = s.pendHaltTimeout;
  preserveTemps_ = s.preserveTemps;
  // A failure of openDevice is returned as it is and initContext is never run.
  const int r = openDevice();
  if (r != 0) {
    return r;
  }
  return initContext();
}

int QuorraDevice::deInit() {
  closeDevice();
  dbgLog(DBG_LOG_INFO, "deInit", "QuorraDevice, deInit success\n");
  return 0;
}

// Only a core left running after reset is handled; every other status passes through unchanged,
// and a failed halt leaves DBGDEV_E_NOT_HALTED.
int QuorraDevice::forceHalt(int status) {
  if (status != DBGDEV_E_NOT_HALTED) {
    return status;
  }
  dbgLog(DBG_LOG_ERROR, "openDevice", "Target not halted after reset. Force halt\n");
  if (DbgDevAccess::getInstance().HaltCore(1, apid_) == DBGDEV_OK) {
    return DBGDEV_OK;
  }
  dbgLog(DBG_LOG_ERROR, "openDevice", "Failed to halt target\n");
  return DBGDEV_E_NOT_HALTED;
}

// One connection attempt at the current clock; true when the clock loop ends
// here (success, or a failure that no other clock can mend).
bool QuorraDevice::connectOnce(const std::vector<int>& others, int& status) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  const int swd = swd_ ? 1 : 0;
  // Arguments in order: under reset, attach, system reset, reset pulse; the other access ports in
  // `others` are passed along each time.
  auto connect = [&](int underReset, int attach, int sysReset, int resetPulse) {
    return gate.ConnectTarget(swd, underReset, attach, apid_, sysReset, 0, resetPulse, others);
  };
  // Whether the attempt connected; a failure is logged, and the next clock
  // may still connect.
  auto connected = [&] {
    if (status != DBGDEV_OK) {
      dbgLog(DBG_LOG_INFO, "openDevice", "Target connection failed\n");
      return false;
    }
    return true;
  };
  // The same after a reset that should have halted the core: a core left
  // running is halted by hand, and the clock loop ends whatever that gives.
  auto connectedHalted = [&] {
    // A core left running ends the clock loop whether or not the forced halt works, so the caller
    // sees DBGDEV_OK or DBGDEV_E_NOT_HALTED.
    if (status == DBGDEV_E_NOT_HALTED) {
      status = forceHalt(status);
      return true;
    }
    return connected();
  };
  if (attach_) {
    dbgLog(DBG_LOG_INFO, "openDevice", "Target connection mode: Attach\n");
    // An attach attempt that fails returns false, so openDevice tries it again at the next clock.
    status = connect(0, 1, 0, 0);
    return connected();
  }
  if (initializeReset_) {
    dbgLog(DBG_LOG_INFO, "openDevice", "Target connection mode: Under reset\n");
    status = connect(1, 0, 1, 0);
    // Any result of the under-reset attempt except DBGDEV_E_UNEXPECTED is final for this clock, a
    // running core being halted by hand.
    if (status != DBGDEV_E_UNEXPECTED) {
      return connectedHalted();
    }
    dbgLog(DBG_LOG_INFO, "openDevice",
           "Target connection failed under reset => Switch to Default with a Reset pulse\n");
    probe_platform::SleepMs(kResetPulseRetryMs);
    status = connect(0, 0, 1, 1);
    // Here a running core is not halted by hand: the loop ends with the status left
    // DBGDEV_E_NOT_HALTED, which mapStatus turns into QUORRA_E_NOT_HALTED.
    if (status == DBGDEV_E_NOT_HALTED) {
      dbgLog(DBG_LOG_INFO, "openDevice", "Target NOT HALTED after system reset\n");
      return true;
    }
    return connected();
  }
  // The device id is the one of the previous connection (0 at start-up).
  if (getDeviceId() == pravel_ids::resetPulseDeviceId) {
    dbgLog(DBG_LOG_INFO, "openDevice", "Target connection mode: Default with a Reset pulse\n");
    status = connect(0, 0, 1, 1);
  } else {
    dbgLog(DBG_LOG_INFO, "openDevice", "Target connection mode: Default\n");
    status = connect(0, 0, 1, 0);
  }
  // A plain failure gets one more attempt under reset at the same clock; a running core goes
  // straight to the forced halt.
  if (status != DBGDEV_OK && status != DBGDEV_E_NOT_HALTED) {
    dbgLog(DBG_LOG_INFO, "openDevice", "Target connection failed. Try connecting under reset\n");
    status = connect(1, 0, 1, 0);
  }
  return connectedHalted();
}

int QuorraDevice::openDevice() {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  // The probe layer is opened in shared or USB mode before the probes are counted.
  gate.open(shared_ ? DBGDEV_MODE_SHARED : DBGDEV_MODE_USB, apid_);

  uint32_t count = 0;
  const int enumerated = gate.EnumerateDevices(nullptr, &count, 0);
  if (enumerated != DBGDEV_OK) {
    // The driver gives its cause as a result only; the probe layer's
    // reading of it is all there is to name.
    dbgLog(DBG_LOG_ERROR, "openDevice", "Pravel enumeration failed: %s\n",
           _enumerationFailure(enumerated).c_str());
    return QUORRA_E_DRIVER;
  }

  int index = 0;
  uint8_t info[kProbeInfo2Size] = {};
  // With a serial number, the first probe whose serial matches in its first kProbeSerialSize
  // characters is taken; probes whose information cannot be read are skipped.
  if (!serialNumber_.empty()) {
    index = -1;
    for (uint32_t i = 0; i < count && index < 0; ++i) {
      std::memset(info, 0, sizeof info);
      if (gate.GetDeviceInfo2(static_cast<int>(i), info, sizeof info) != DBGDEV_OK) {
        continue;
      }
      char serial[kProbeSerialSize + 1] = {};
      std::memcpy(serial, info + kProbeInfo2SerialOffset, kProbeSerialSize);
      if (std::strncmp(serial, serialNumber_.c_str(), kProbeSerialSize) == 0) {
        index = static_cast<int>(i);
      }
    }
    if (index < 0) {
      return QUORRA_E_SERIAL_NOT_FOUND;
    }
  } else if (count != 1) {
    return QUORRA_E_PROBE_COUNT;
  }

  int status;
  if (shared_) {
    std::memset(info, 0, sizeof info);
    status = gate.GetDeviceInfo2(index, info, sizeof info);
    if (status == DBGDEV_OK) {
      char driverDir[260] = {};
      uint32_t sharedId = 0;
      // In shared mode the first four bytes of the probe information, in host order, are the id
      // the probe server opens the probe by.
      std::memcpy(&sharedId, info, sizeof sharedId);
      status = gate.OpenDevice(driverDir, 0, sharedId);
    } else if (status == DBGDEV_E_NOT_SUPPORTED) {
      // The status stays DBGDEV_E_NOT_SUPPORTED, so the check below closes the device and
      // mapStatus reports an unknown error.
      std::printf("TCP interface requires a more recent version of the PravelUSBDriver shared "
                  "library\n");
      std::fflush(stdout);
    }
  } else {
    status = gate.OpenDevice(nullptr, index, 0);
  }
  // Outdated firmware still connects; its status is kept in openStatus so the warning is logged
  // once the target is connected.
  if (status != DBGDEV_OK && status != DBGDEV_E_FW_OUTDATED) {
    gate.CloseDevice();
    return mapStatus(status);
  }
  const int openStatus = status;

  gate.SetPendHaltTimeout(pendHaltTimeout_);

  const int com = swd_ ? DBGDEV_COM_SWD : DBGDEV_COM_JTAG;
  std::vector<int> clocks;
  // A configured clock is the only one tried; otherwise the probe's list, capped at
  // kComFreqListSize entries, is tried in its order.
  if (frequency_ != 0) {
    clocks.push_back(frequency_);
  } else {
    uint32_t current = 0, n = kComFreqListSize;
    uint32_t list[kComFreqListSize] = {};
    const int r = gate.GetComFreqList(com, &current, &n, list);
    if (r == DBGDEV_OK) {
      for (uint32_t i = 0; i < n && i < kComFreqListSize; ++i) {
        clocks.push_back(static_cast<int>(list[i]));
      }
    } else {
      dbgLog(DBG_LOG_INFO, "openDevice", "Failed to read frequency %d. Will try at max speed.\n",
             r);
    }
    // A failed or empty list leaves -1, which the log above calls the maximum speed, so the loop
    // below always runs at least once.
    if (clocks.empty()) {
      clocks.push_back(-1);
    }
  }

  std::vector<int> others;
  // With halt set, access ports 0 and 3 other than the debugged one are passed to every connection
  // attempt: apid 0 gives {3}, apid 1 gives {0, 3}.
  if (halt_) {
    for (int ap : {0, 3}) {
      if (ap != apid_) {
        others.push_back(ap);
      }
    }
  }

  status = DBGDEV_E_CONNECTION;
  for (size_t i = 0; i < clocks.size(); ++i) {
    const int r = gate.SetComFreq(com, clocks[i]);
    if (r == DBGDEV_OK) {
      dbgLog(DBG_LOG_INFO, "openDevice", "COM frequency = %d kHz\n", clocks[i]);
    } else if (r == DBGDEV_E_CLOCK_CHANGED) {
      uint32_t current = 0;
      const int rr = gate.GetComFreqList(com, &current, nullptr, nullptr);
      if (rr == DBGDEV_OK) {
        dbgLog(DBG_LOG_INFO, "openDevice", "COM frequency = %d kHz\n", static_cast<int>(current));
      } else {
        dbgLog(DBG_LOG_INFO, "openDevice", "Failed to read frequency %d\n", rr);
      }
    } else {
      // A clock that could not be set is still tried for the connection.
      dbgLog(DBG_LOG_INFO, "openDevice", "Failed to set com freq, status %d\n", r);
    }
    if (connectOnce(others, status)) {
      break;
    }
  }
  // The warning appears only when the connection succeeded on firmware reported as outdated at
  // open.
  if (status == DBGDEV_OK && openStatus == DBGDEV_E_FW_OUTDATED) {
    dbgLog(DBG_LOG_WARNING, "openDevice", "Device firmware update for SWD mode support available\n");
  }
  return mapStatus(status);
}

int QuorraDevice::mapStatus(int status) {
  // The probe layer's failures the device tells apart: the log line and the
  // device result of each. Any other failure is QUORRA_E_OTHER.
  struct Outcome {
    int status;
    int level;
    const char* text;
    int result;
  };
  // Each status maps to a log level, a line and a device result; the loop takes the first entry
  // whose status matches.
  static constexpr Outcome kOutcomes[] = {
      {DBGDEV_E_CONNECTION, DBG_LOG_ERROR, "Device connect error\n", QUORRA_E_CONNECT},
      {DBGDEV_E_NO_DRIVER, DBG_LOG_ERROR, "Target DLL error\n", QUORRA_E_DRIVER},
      {DBGDEV_E_USB, DBG_LOG_ERROR, "Target USB comms error\n", QUORRA_E_USB},
      {DBGDEV_E_NO_TARGET, DBG_LOG_ERROR, "Target no device found\n", QUORRA_E_NO_TARGET},
      {DBGDEV_E_JTAG_CHAIN, DBG_LOG_ERROR, "Target unknown MCU target\n", QUORRA_E_UNKNOWN_MCU},
      {DBGDEV_E_FW_TOO_OLD, DBG_LOG_ERROR,
       "Error Device firmware has to be updated for V2 Pravel\n", QUORRA_E_FIRMWARE},
      {DBGDEV_E_FW_OUTDATED, DBG_LOG_WARNING,
       "Device firmware update for SWD mode support available\n", QUORRA_E_FIRMWARE},
      {DBGDEV_E_RESET_NOT_SEEN, DBG_LOG_ERROR, "Target Reset error\n", QUORRA_E_RESET},
      {DBGDEV_E_HELD_IN_RESET, DBG_LOG_ERROR, "Target Held under Reset\n", QUORRA_E_HELD_IN_RESET},
      {DBGDEV_E_NOT_HALTED, DBG_LOG_ERROR, "Target not halted\n", QUORRA_E_NOT_HALTED},
  };
  if (status == DBGDEV_OK) {
    return 0;
  }
  for (const Outcome& o : kOutcomes) {
    if (o.status == status) {
      dbgLog(o.level, "openDevice", "%s", o.text);
      return o.result;
    }
  }
  dbgLog(DBG_LOG_ERROR, "openDevice", "Target unknown error %d\n", status);
  return QUORRA_E_OTHER;
}

bool QuorraDevice::readWord(uint32_t address, uint32_t& value, int ap) {
  uint8_t b[4] = {};
  if (DbgDevAccess::getInstance().ReadMemory(address, b, 4, nullptr, ap) != DBGDEV_OK) {
    return false;
  }
  // The four bytes are assembled little-endian: 78 56 34 12 read from memory give 0x12345678.
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool QuorraDevice::isArmv8m() const {
  return _isArmv8mPart(coreId_);
}

int QuorraDevice::readCoreId(uint32_t& part, int ap) {
  uint32_t cpuid = 0;
  if (!readWord(kCpuid, cpuid, ap)) {
    dbgLog(DBG_LOG_ERROR, "readCoreId", "QuorraDevice::readCoreId(): Failed to read coreId\n");
    return -1;
  }
  // The 12-bit part number is bits 4-15 of CPUID; on a failed read `part` is left untouched and -1
  // returned.
  part = _bitField(cpuid, 4, 15);
  return 0;
}

bool QuorraDevice::getVendorId(uint32_t& identity) {
  // The identity is written out even when the chip is not the vendor's; only the return value
  // tells which.
  identity = coreSightId_.identity;
  return coreSightId_.isVendorDevice();
}

bool QuorraDevice::getRomTableBase(uint32_t& base) {
  // The cached base is reused only when it was read through the debugged port; after initContext
  // read through another port the table is read afresh, and the cache is left as it is.
  if (coreSightId_.ap == static_cast<uint32_t>(apid_) && coreSightId_.base != 0) {
    base = coreSightId_.base;
    return true;
  }
  CoreSightId fresh;
  if (!fresh.readFromTarget(apid_)) {
    return false;
  }
  base = fresh.base;
  return true;
}

int QuorraDevice::readCpuDetails() {
  uint32_t cpuid = 0;
  if (!readWord(kCpuid, cpuid, apid_)) {
    dbgLog(DBG_LOG_ERROR, "initContext", "Failed to CPU details\n");
    return QUORRA_E_CPUID;
  }
  coreId_ = _bitField(cpuid, 4, 15);
  return 0;
}

int QuorraDevice::readFirmwareText() {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  uint8_t version[7] = {};
  if (gate.GetVersion(version) != DBGDEV_OK) {
    dbgLog(DBG_LOG_ERROR, "initContext", "Pravel Failed to get version information");
    return QUORRA_E_PROBE_VERSION;
  }
  char text[kFirmwareTextSize] = {};
  size_t used = 0;
  auto append = [&](char letter, unsigned value) {
    const int n = std::snprintf(text + used, sizeof text - used, "%c%u", letter, value);
    if (n > 0) {
      // snprintf returns the length it wanted, so `used` is clamped to the last byte and later
      // appends write nothing once the text is full.
      used = std::min(sizeof text - 1, used + static_cast<size_t>(n));
    }
  };
  // Older probes give their version in the 7-byte block: V and J from bytes 0 and 1, then a letter
  // with byte 2 for each suffix entry whose product id matches bytes 5 and 6 read little-endian.
  if (gate.GetProbeGeneration() < 3) {
    append('V', version[0]);
    append('J', version[1]);
    const uint16_t productId = static_cast<uint16_t>(version[5] | version[6] << 8);
    for (const pravel_ids::ProbeModelSuffix& s : pravel_ids::probeModelSuffixes) {
      if (s.productId == productId) {
        append(s.letter, version[2]);
      }
    }
  } else {
    ProbeVersion v{};
    if (gate.GetVersionEx(&v) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "initContext", "Pravel Failed to get extended version information");
      return QUORRA_E_PROBE_VERSION;
    }
    append('V', v.generation);
    // Zero fields are skipped: generation 3 with JTAG version 7 and the rest 0 gives "V3J7".
    if (v.jtagVersion != 0) append('J', v.jtagVersion);
    if (v.version3 != 0) append('M', v.version3);
    if (v.version4 != 0) append('B', v.version4);
    if (v.auxVersion != 0) append('S', v.auxVersion);
  }
  dbgLog(DBG_LOG_INFO, "initContext", "Pravel Firmware version : %s\n", text);
  return 0;
}

int QuorraDevice::initContext() {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  // A run of an earlier connection is over: its stop must not be reported
  // on this one.
  clearRunPending();

  // This read fills coreSightId_ through the debugged port; the overrides below change only its
  // part number or replace it with another port's identity.
  if (!coreSightId_.readFromTarget(apid_)) {
    dbgLog(DBG_LOG_ERROR, "initContext", "Failed to read ROM table via AP %d\n", apid_);
    return QUORRA_E_OTHER;
  }
  const bool vendor = coreSightId_.isVendorDevice();
  // The two part overrides run in order, so the second test sees the part the first may have
  // replaced; a failed read leaves the ROM table's part.
  if (vendor && coreSightId_.part == pravel_ids::idcodeRomPart && apid_ == 0) {
    uint32_t v = 0;
    if (readWord(kIdcodeWord, v, 0)) {
      coreSightId_.part = v & 0xFFF;
    }
  }
  if (vendor && apid_ == 0 && _contains(pravel_ids::debugUnitIdParts, coreSightId_.part)) {
    uint32_t part = 0;
    if (readCoreId(part, 0) == 0) {
      // Which word holds the chip id depends on the core part read from CPUID; only its low 12
      // bits become the part.
      const uint32_t address = (part == 0xC20 || part == 0xC60) ? kIdcodeWord : kDebugUnitIdcode;
      uint32_t v = 0;
      if (readWord(address, v, 0)) {
        coreSightId_.part = v & 0xFFF;
      }
    }
  }
  // On some access ports of the two-core chips only the other port's ROM
  // table tells which chip this is.
  auto readThrough = [&](int otherAp) {
    if (gate.InitAccessPoint(otherAp, 0) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "initContext", "Failed to init AP %d\n", otherAp);
      return false;
    }
    // A successful read here replaces the whole identity, port and base included, with the other
    // port's; a failed one leaves it cleared. The other port is closed on both outcomes.
    if (!coreSightId_.readFromTarget(otherAp)) {
      gate.CloseAccessPoint(otherAp);
      dbgLog(DBG_LOG_ERROR, "initContext", "Failed to read ROM table via AP %d\n", otherAp);
      return false;
    }
    gate.CloseAccessPoint(otherAp);
    return true;
  };
  // On port 2 of the dual-core device the chip is identified through port 1.
  if (vendor && coreSightId_.part == pravel_ids::dualCoreDeviceId && apid_ == 2) {
    if (!readThrough(1)) {
      return QUORRA_E_OTHER;
    }
  }
  // On port 1, a ROM table with continuation code 4 and one of the two second-core identities is
  // replaced by the table read through port 0.
  if (coreSightId_.jedec == 1 && coreSightId_.continuation == 4 && apid_ == 1 &&
      ((coreSightId_.identity == pravel_ids::armJep106Code.identity &&
        coreSightId_.part == pravel_ids::secondCoreArmPart) ||
       (coreSightId_.identity == pravel_ids::secondCoreDesignerIdentity &&
        coreSightId_.part == pravel_ids::secondCorePart))) {
    if (!readThrough(0)) {
      return QUORRA_E_OTHER;
    }
  }
  // The CTI base follows the final part: the second-core part gets one base on port 0, another on
  // port 1 and none elsewhere.
  if (coreSightId_.part == pravel_ids::dualCoreDeviceId) {
    coreSightId_.ctiBase = kDualCoreCti;
  } else if (coreSightId_.part == pravel_ids::secondCorePart) {
    coreSightId_.ctiBase = apid_ == 0 ? kDualCoreCti : (apid_ == 1 ? kSecondCoreCtiAp1 : 0);
  } else {
    coreSightId_.ctiBase = 0;
  }

  // The core part must be known before the watchpoint module, the ARMv8-M test and the register
  // module below, all of which use coreId_.
  int r = readCpuDetails();
  if (r != 0) {
    return r;
  }

  // Reconnecting replaces the earlier module; create may return null, and only a created module is
  // reset.
  delete watchModule_;
  watchModule_ = HwWatchPtModule::create(apid_, coreId_);
  if (watchModule_ != nullptr) {
    watchModule_->reset_hw_wtchpt_module();
  }

  r = readFirmwareText();
  if (r != 0) {
    return r;
  }

  dbgLog(DBG_LOG_INFO, "initContext", "Device ID: 0x%x\n", getDeviceId());
  uint32_t pc = 0;
  gate.ReadRegister(REGSEL_PC, &pc, apid_);
  dbgLog(DBG_LOG_INFO, "initContext", "PC: 0x%x\n", pc);

  uint32_t state = 0;
  // The state read here decides the branch of the switch at the end.
  if (gate.GetCoreStatus(&state, apid_) != DBGDEV_OK) {
    dbgLog(DBG_LOG_ERROR, "initContext", "Pravel Failed to get target status\n");
    return QUORRA_E_TARGET_STATE;
  }
  // Only the state to log: one read, never the retries.
  Device_ReadStatus();

  float volts = 0.0f;
  // The voltage is logged only when read successfully and below the limit.
  if (gate.GetTargetVoltage(&volts) == DBGDEV_OK && volts < kVoltageReportLimit) {
    dbgLog(DBG_LOG_INFO, "initContext", "Pravel detects target voltage = %.2f V\n",
           static_cast<double>(volts));
  }

  // Each module of an earlier connection is deleted before its replacement is built; the callbacks
  // capture this device.
  delete monitorModule_;
  monitorModule_ =
      new QuorraMonitorModule(this, apid_, [this](uint32_t& id) { return getVendorId(id); });
  delete breakpointModule_;
  breakpointModule_ = new QuorraBreakpointModule(
      apid_,
      [this](uint32_t address, uint8_t* dest, uint32_t length) {
        return readBack(address, dest, length);
      },
      [this](const std::function<int()>& operation) { return readAgainOverGlitch(operation); });

  if (isArmv8m()) {
    uint32_t dauth = 0;
    if (gate.ReadDebugRegister(kDauthstatus, &dauth, apid_) == DBGDEV_OK) {
      // Any of DAUTHSTATUS bits 4-5 set marks TrustZone active; a failed read leaves the earlier
      // value of trustZone_.
      trustZone_ = (dauth & 0x30u) != 0;
    }
    dbgLog(DBG_LOG_INFO, "initContext", trustZone_ ? "TrustZone: Active\n" : "TrustZone: Inactive\n");
  }

  delete registerModule_;
  registerModule_ = nullptr;
  uint8_t version[7] = {};
  // The register module is told the probe is capable when the first version byte exceeds 2 or the
  // second exceeds 14; a failed version query counts as not capable.
  const bool capable =
      gate.GetVersion(version) == DBGDEV_OK && (version[0] > 2 || version[1] > 14);
  registerModule_ = RegisterModule::create(this, apid_, coreId_, capable, trustZone_);

  // A chip that is not the vendor's fails only now, with every module built but polling not
  // started and no connected event sent; after a read through another port this tests that port's
  // identity.
  if (!coreSightId_.isVendorDevice()) {
    return QUORRA_E_FOREIGN_CHIP;
  }

  switch (state) {
  case DBGDEV_CORE_HALTED:
    dbgLog(DBG_LOG_INFO, "initContext", "Pravel device status: HALT_MODE\n");
    // External memories are set up only for a halted core and only when not attaching.
    if (!attach_ && initExternalMemories() != 0) {
      dbgLog(DBG_LOG_ERROR, "initContext", "Failed to initialize external memory!\n");
      return QUORRA_E_EXT_MEMORY;
    }
    break;
  case DBGDEV_CORE_LOCKUP:
    dbgLog(DBG_LOG_WARNING, "initContext",
           "Device in lock up state, possibly \"read and debug\" protected. Use monitor commands "
           "to remove the protection\n");
    break;
  case DBGDEV_CORE_RUNNING:
    dbgLog(DBG_LOG_INFO, "initContext", "Pravel device status: RUN_MODE\n");
    break;
  default:
    dbgLog(DBG_LOG_ERROR, "initContext", "Pravel device status: UNKNOWN\n");
    break;
  }

  // Listeners are told of the connection only once polling has started.
  if (!startPollAndNotify()) {
    return QUORRA_E_OTHER;
  }
  notifyListeners(TARGET_EVENT_CONNECTED);
  return 0;
}

int QuorraDevice::closeDevice() {
  dbgLog(DBG_LOG_INFO, "closeDevice", "QuorraDevice, closeDevice() entry\n");
  // Listeners hear of the close while the probe is still open, before polling stops and the probe
  // layer is closed.
  notifyListeners(TARGET_EVENT_CLOSING);
  stopPollAndNotify();
  // A run still pending is dropped so that a later connection reports no stop of this one.
  clearRunPending();
  DbgDevAccess::getInstance().close();
  dbgLog(DBG_LOG_INFO, "closeDevice", "QuorraDevice, closeDevice() exit\n");
  return 0;
}
