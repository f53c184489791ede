// QuorraDevice: run control, resets, interrupt masking, memory access with
// the flash alias, and the small getters of the device interface.
#include <cstring>
#include <functional>
#include <vector>

#include "loaders/memory_map.h"
#include "modules/register_layout.h"
#include "probe/dbgdev_access.h"
#include "probe/pravel_ids.h"
#include "server/dbg_log.h"
#include "target/quorra_device.h"

namespace {

constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kDfsr = 0xE000ED30;
constexpr uint32_t kCfsr = 0xE000ED28;
constexpr uint32_t kDhcsrKey = 0xA05F0000;
constexpr uint32_t kDhcsrMaskInts = 1u << 3;
constexpr uint32_t kDemcrTrcena = 1u << 24;

constexpr uint32_t kCtiControl = 0x000;
constexpr uint32_t kCtiIntAck = 0x010;
constexpr uint32_t kCtiTrigOutStatus = 0x134;

// Trace funnel of the dual-core chip: bit 0 = the core on AP 0, bit 1 = AP 3.
constexpr uint32_t kDualCoreFunnel = 0x5C004000;

// Flash alias window of the chips whose flash is also seen at 0x00200000.
constexpr uint32_t kAliasLow = 0x00200000;
constexpr uint32_t kAliasHigh = 0x07FFFFFF;
constexpr uint32_t kAliasOffset = 0x07E00000;

constexpr uint32_t kCortexM0 = 0xC20;
constexpr uint32_t kCortexM7 = 0xC27;

// address + length beyond the 32-bit space. The sum is taken in 64 bits:
// a range that ends exactly at 2^32 is valid, and only a longer one wraps.
bool _wraps(uint32_t address, uint32_t length) {
  return static_cast<uint64_t>(address) + length > (uint64_t{1} << 32);
}

} // namespace

// ------------------------------------------------------------ run control

int QuorraDevice::resumeCore(int (DbgDevAccess::*resume)(int, int), int maskInterrupts) {
  // A run or step that has ended in a halt the poll thread has not seen yet
  // is told now, before this resume starts another: the session that waits
  // for that stop would otherwise never hear of it.
  reportPendingHalt();
  clearPendingDebugEvents();
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  // Where the core stands before it moves: it tells a resume the probe got
  // (its answer lost) from one it never did. A core that gives no PC (it
  // runs) is resumed all the same, only without that check.
  uint32_t pcBefore = 0;
  const bool knowPc = gate.ReadRegister(REGSEL_PC, &pcBefore, apid_) == DBGDEV_OK;
  const bool step = resume == &DbgDevAccess::StepCore;
  notifyListeners(TARGET_EVENT_RESUMING);
  LinkRideOut window;
  unsigned actionsBefore = gate.actionsCarried();
  int r = (gate.*resume)(maskInterrupts, apid_);
  while (r != DBGDEV_OK && gate.actionsCarried() != actionsBefore) {
    // The probe may have moved the core: never resumed a second time
    // unless the core shows it did not move.
    const ResumeOutcome outcome = resumeOutcome(step, knowPc, pcBefore);
    if (outcome == RESUME_DONE) {
      dbgLog(DBG_LOG_WARNING, "resumeCore",
             "The probe's answer to a %s was lost; the core shows it done\n",
             step ? "step" : "run");
      r = DBGDEV_OK;
      break;
    }
    if (outcome == RESUME_UNKNOWN || window.isOver()) {
      dbgLog(DBG_LOG_ERROR, "resumeCore",
             "The probe's link failed during a %s, which the core cannot show done or not "
             "done: it is not made again\n",
             step ? "step" : "run");
      break;
    }
    dbgLog(DBG_LOG_WARNING, "resumeCore",
           "The probe's link failed during a %s, and the core has not moved: it is made again\n",
           step ? "step" : "run");
    actionsBefore = gate.actionsCarried();
    r = (gate.*resume)(maskInterrupts, apid_);
  }
  if (r == DBGDEV_OK) {
    // Event 1 goes out before the run is marked pending: the halt that the
    // poll thread reports can then never be overtaken by it.
    notifyListeners(TARGET_EVENT_RUNNING);
    markRunPending();
  }
  return r;
}

QuorraDevice::ResumeOutcome QuorraDevice::resumeOutcome(bool step, bool knowPc, uint32_t pcBefore) {
  const int status = awaitStatus();
  if (status == kDeviceStatusRunning) {
    // A run went; a step ends halted.
    return step ? RESUME_UNKNOWN : RESUME_DONE;
  }
  if (status != kDeviceStatusHalted || !knowPc) {
    return RESUME_UNKNOWN;
  }
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  uint32_t pc = 0;
  if (!readAgainOverGlitch([&] { return gate.ReadRegister(REGSEL_PC, &pc, apid_); })) {
    return RESUME_UNKNOWN;
  }
  if (pc != pcBefore) {
    return RESUME_DONE; // stepped, or ran and stopped again
  }
  // Still at the same instruction: the core did not move, unless that
  // instruction branches to itself.
  uint8_t code[4] = {};
  if (!readAgainOverGlitch([&] { return gate.ReadMemory(pc & ~1u, code, 4, nullptr, apid_); })) {
    return RESUME_UNKNOWN;
  }
  const uint16_t first = static_cast<uint16_t>(code[0] | code[1] << 8);
  const uint16_t second = static_cast<uint16_t>(code[2] | code[3] << 8);
  const bool selfBranch = first == 0xE7FE ||                                            // B .
                          ((first & 0xF0FF) == 0xD0FE && (first & 0x0E00) != 0x0E00) || // B<c> .
                          (first == 0xF7FF && second == 0xBFFE);                        // B.W .
  return selfBranch ? RESUME_UNKNOWN : RESUME_NOT_DONE;
}

int QuorraDevice::Device_Run() {
  return resumeCore(&DbgDevAccess::RunCore, 0);
}

int QuorraDevice::Device_Step() {
  const int r = resumeCore(&DbgDevAccess::StepCore, 1);
  if (r == DBGDEV_OK) {
    // The probe's step command returns once the instruction has retired:
    // the core is halted again now, and the stop is told at once instead of
    // at the poll thread's next round.
    reportPendingHalt();
  }
  return r;
}

int QuorraDevice::Device_Halt() {
  notifyListeners(TARGET_EVENT_HALTING);
  return DbgDevAccess::getInstance().HaltCore(1, apid_);
}

int QuorraDevice::isCtiEnabled(bool& enabled) {
  uint32_t control = 0;
  if (DbgDevAccess::getInstance().ReadDebugRegister(coreSightId_.ctiBase + kCtiControl, &control,
                                                    apid_) != DBGDEV_OK) {
    return -1;
  }
  enabled = (control & 1u) != 0;
  return 0;
}

// A debug request that the other core raised through the cross-trigger
// interface stays pending and would halt this core again at once.
int QuorraDevice::clearPendingDebugEvents() {
  if (coreSightId_.ctiBase == 0) {
    return 0;
  }
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  bool enabled = false;
  if (isCtiEnabled(enabled) != 0) {
    dbgLog(DBG_LOG_ERROR, "clearPendingDebugEvents",
           "QuorraDevice::clearPendingDebugEvents(): CTI check failed\n");
    return -1;
  }
  if (!enabled) {
    return 0;
  }
  uint32_t status = 0;
  if (gate.ReadDebugRegister(coreSightId_.ctiBase + kCtiTrigOutStatus, &status, apid_) !=
      DBGDEV_OK) {
    dbgLog(DBG_LOG_ERROR, "clearPendingDebugEvents",
           "QuorraDevice::clearPendingDebugEvents(): Failed reading CTI_TRGOSTS_REG\n");
    return -1;
  }
  if (status & 1u) {
    if (gate.WriteDebugRegister(coreSightId_.ctiBase + kCtiIntAck, 1, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "clearPendingDebugEvents",
             "QuorraDevice::clearPendingDebugEvents(): Failure writing CTI_INTACK_REG\n");
      return -1;
    }
    dbgLog(DBG_LOG_INFO, "clearPendingDebugEvents",
           "QuorraDevice::clearPendingDebugEvents(): ACK the EDBGRQ\n");
  }
  return 0;
}

// ------------------------------------------------------------ resets

int QuorraDevice::forceHaltAfterReset(int status) {
  if (status == DBGDEV_E_NOT_HALTED) {
    dbgLog(DBG_LOG_ERROR, "Device_Reset", "Target not halted after reset. Force halt\n");
    if (DbgDevAccess::getInstance().HaltCore(1, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "Device_Reset", "Failed to halt target\n");
      return -1;
    }
    return 0;
  }
  if (status != DBGDEV_OK) {
    dbgLog(DBG_LOG_ERROR, "Device_Reset", "Failed to reset target.\n");
    return -1;
  }
  return 0;
}

int QuorraDevice::Quorra_SystemReset() {
  dbgLog(DBG_LOG_INFO, "Quorra_SystemReset", "Enter Quorra_SystemReset() function \n");
  int pulse = 0;
  if (getDeviceId() == pravel_ids::resetPulseDeviceId) {
    dbgLog(DBG_LOG_INFO, "Quorra_SystemReset", "Applying a reset pulse\n");
    pulse = 1;
  }
  return forceHaltAfterReset(DbgDevAccess::getInstance().ResetTarget(0, apid_, 1, pulse));
}

int QuorraDevice::Quorra_CoreReset() {
  dbgLog(DBG_LOG_INFO, "Quorra_CoreReset", "Enter Quorra_CoreReset() function \n");
  return forceHaltAfterReset(DbgDevAccess::getInstance().ResetTarget(0, apid_, 0, 0));
}

int QuorraDevice::Quorra_HardwareReset() {
  dbgLog(DBG_LOG_INFO, "Quorra_HardwareReset", "Enter Quorra_HardwareReset() function \n");
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  if (gate.GetProbeGeneration() < 2) {
    dbgLog(DBG_LOG_ERROR, "Quorra_HardwareReset", "Hardware reset not supported.\n");
    return -1;
  }
  if (gate.TargetHardReset(0) != DBGDEV_OK) {
    dbgLog(DBG_LOG_ERROR, "Quorra_HardwareReset", "Failure activating hardware reset.\n");
    return -1;
  }
  return forceHaltAfterReset(gate.ResetTarget(1, apid_, 1, 0));
}

int QuorraDevice::Device_Reset(int kind) {
  int r;
  switch (kind) {
  case QUORRA_RESET_SYSTEM:
    r = Quorra_SystemReset();
    break;
  case QUORRA_RESET_HARDWARE:
    r = Quorra_HardwareReset();
    break;
  case QUORRA_RESET_CORE:
    r = Quorra_CoreReset();
    break;
  default:
    return -1;
  }
  if (r != 0) {
    return -1;
  }
  if (initAfterReset(kind) != 0) {
    dbgLog(DBG_LOG_ERROR, "Device_Reset", "Device_Reset(), failed initialize after reset.\n");
  }
  return 0;
}

int QuorraDevice::Quorra_ClearFaultStatus() {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  // A fault status register clears the bits written back to it as read;
  // each step that fails has its own log line.
  auto clear = [&](uint32_t address, const char* name, const char* readFailed,
                   const char* writeFailed) {
    uint32_t value = 0;
    if (gate.ReadDebugRegister(address, &value, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "Quorra_ClearFaultStatus", "%s", readFailed);
      return false;
    }
    dbgLog(DBG_LOG_INFO, "Quorra_ClearFaultStatus", "%s = 0x%.8X\n", name, value);
    if (gate.WriteDebugRegister(address, value, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "Quorra_ClearFaultStatus", "%s", writeFailed);
      return false;
    }
    return true;
  };
  if (!clear(kDfsr, "NVIC_DFSR_REG", "Failed #10 \n", "Failed #11 \n")) {
    return -1;
  }
  if (coreId_ == kCortexM0) {
    return 0; // no CFSR on the Cortex-M0
  }
  if (!clear(kCfsr, "NVIC_CFGFSR_REG", "Failed #12 \n", "Failed #13\n")) {
    return -1;
  }
  return 0;
}

int QuorraDevice::initAfterReset(int kind) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  int result = 0;
  dbgLog(DBG_LOG_INFO, "initAfterReset", "Enter Quorra_InitAfterReset() function \n");
  if (Quorra_ClearFaultStatus() != 0) {
    dbgLog(DBG_LOG_ERROR, "initAfterReset",
           "Quorra_InitAfterReset(), failure clear fault status.\n");
    result = -1;
  }
  // Read-modify-write under the gate's mutex: the vector catches and the
  // monitor bits of DEMCR belong to others and must survive.
  {
    std::lock_guard<std::recursive_mutex> lock(gate.mutex());
    uint32_t demcr = 0;
    if (gate.ReadDebugRegister(kDemcr, &demcr, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "initAfterReset",
             "Quorra_InitAfterReset(), failure enable TRCENA, read.\n");
      result = -1;
    } else if (gate.WriteDebugRegister(kDemcr, demcr | kDemcrTrcena, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "initAfterReset",
             "Quorra_InitAfterReset(), failure enable TRCENA, write.\n");
      result = -1;
    }
  }
  if (kind == QUORRA_RESET_SYSTEM || kind == QUORRA_RESET_HARDWARE) {
    if (initExternalMemories() != 0) {
      dbgLog(DBG_LOG_ERROR, "initAfterReset", "Failed to initialize external memory\n");
      result = -1;
    }
  }
  return result;
}

// ------------------------------------------------------------ interrupts, trace

int QuorraDevice::setMaskInterrupts(bool mask) {
  if (getCoreId() != kCortexM7) {
    return 0;
  }
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  std::lock_guard<std::recursive_mutex> lock(gate.mutex());
  uint32_t dhcsr = 0;
  const int r = gate.ReadDebugRegister(kDhcsr, &dhcsr, apid_);
  if (r != DBGDEV_OK) {
    return r;
  }
  uint32_t value = kDhcsrKey | (dhcsr & 0xFFFFu);
  value = mask ? (value | kDhcsrMaskInts) : (value & ~kDhcsrMaskInts);
  return gate.WriteDebugRegister(kDhcsr, value, apid_);
}

int QuorraDevice::isTracePortEnabled(bool& enabled) {
  enabled = false;
  if (getDeviceId() == pravel_ids::dualCoreDeviceId) {
    uint8_t b[4] = {};
    if (ReadMemory(kDualCoreFunnel, b, 4) != 0) {
      return -1;
    }
    const uint32_t funnel = uint32_t(b[0]) | uint32_t(b[1]) << 8;
    enabled = ((funnel & 1u) && apid_ == 0) || ((funnel & 2u) && apid_ == 3);
    return 0;
  }
  enabled = true;
  return 0;
}

std::vector<DebuggerInfo> QuorraDevice::listDebuggers(bool shared) {
  std::vector<DebuggerInfo> list;
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  gate.open(shared ? DBGDEV_MODE_SHARED : DBGDEV_MODE_USB, apid_);
  uint32_t count = 0;
  if (gate.EnumerateDevices(nullptr, &count, 0) != DBGDEV_OK) {
    return list;
  }
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t info[kProbeInfo2Size] = {};
    if (gate.GetDeviceInfo2(static_cast<int>(i), info, sizeof info) != DBGDEV_OK) {
      continue;
    }
    char serial[kProbeSerialSize + 1] = {};
    std::memcpy(serial, info + kProbeInfo2SerialOffset, kProbeSerialSize);
    list.emplace_back(serial, "Pravel");
  }
  return list;
}

bool QuorraDevice::getMemoryMap(MemoryMap& map) {
  return buildMemoryMap(programmerPath_, getDeviceId(), extload_, map);
}

// ------------------------------------------------------------ memory

uint32_t QuorraDevice::mapFlashAlias(uint32_t address, uint32_t deviceId) {
  if (hasFlashAliasAt00200000(deviceId) && address >= kAliasLow && address <= kAliasHigh) {
    return address + kAliasOffset;
  }
  return address;
}

int QuorraDevice::ReadMemory(uint32_t address, uint8_t* dest, uint32_t length) {
  if (_wraps(address, length)) {
    dbgLog(DBG_LOG_ERROR, "ReadMemory", "Wrapping read detected. Addr: 0x%x; Length: %u\n", address,
           length);
    return -1;
  }
  return DbgDevAccess::getInstance().ReadMemory(mapFlashAlias(address, getDeviceId()), dest, length,
                                                nullptr, apid_);
}

int QuorraDevice::WriteMemory(uint32_t address, const uint8_t* src, uint32_t length) {
  if (_wraps(address, length)) {
    dbgLog(DBG_LOG_ERROR, "WriteMemory", "Wrapping write detected. Addr: 0x%x; Length: %u\n",
           address, length);
    return -1;
  }
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  const unsigned actionsBefore = gate.actionsCarried();
  const int r =
      gate.WriteMemory(mapFlashAlias(address, getDeviceId()), src, length, nullptr, apid_);
  if (r != DBGDEV_OK && gate.actionsCarried() != actionsBefore) {
    // Some of it may be written: never written again, only checked.
    if (holds(address, src, length)) {
      dbgLog(DBG_LOG_WARNING, "WriteMemory",
             "The probe's answer to a write at 0x%x was lost; the value is read back written\n",
             address);
      return DBGDEV_OK;
    }
    dbgLog(DBG_LOG_ERROR, "WriteMemory",
           "The probe's link failed during a write at 0x%x, which cannot be read back written: "
           "it is not made again\n",
           address);
  }
  return r;
}

bool QuorraDevice::holds(uint32_t address, const uint8_t* expected, uint32_t length) {
  // Only memory reads back what was written, and a read of a device
  // register may itself change it (a FIFO, a flag cleared by reading).
  const uint64_t end = static_cast<uint64_t>(address) + length;
  const bool memory = (end <= 0x40000000u) || (address >= 0x60000000u && end <= 0xA0000000u);
  if (length == 0 || _wraps(address, length) || !memory) {
    return false;
  }
  std::vector<uint8_t> back(length);
  return readBack(address, back.data(), length) && std::memcmp(back.data(), expected, length) == 0;
}

bool QuorraDevice::readBack(uint32_t address, uint8_t* dest, uint32_t length) {
  if (awaitStatus() == kDeviceStatusNoAnswer) {
    return false;
  }
  return readAgainOverGlitch([&] { return ReadMemory(address, dest, length); });
}

bool QuorraDevice::readAgainOverGlitch(const std::function<int()>& read) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  LinkRideOut window;
  for (;;) {
    const unsigned failures = gate.linkFailures();
    if (read() == DBGDEV_OK) {
      return true;
    }
    // A refusal stands; a read the link failed is made again.
    if (gate.linkFailures() == failures) {
      return false;
    }
    const unsigned pause = window.nextPauseMs();
    if (pause == 0 || !gate.pauseUnlessLost(pause)) {
      return false;
    }
  }
}

unsigned QuorraDevice::linkFailures() {
  return DbgDevAccess::getInstance().linkFailures();
}

unsigned QuorraDevice::actionsCarried() {
  return DbgDevAccess::getInstance().actionsCarried();
}
