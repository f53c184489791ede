// QuorraDevice: run control, resets, interrupt masking, memory access with
// the flash alias, and the small getters of the device interface.
#include <cstring>
#include <functional>
#include <vector>

#include "loaders/memory_map.h"
#include "modules/register_layout.h"
#include "probe/cortex_m_debug.h"
#include "probe/dbgdev_access.h"
#include "probe/pravel_ids.h"
#include "server/dbg_log.h"
#include "target/quorra_device.h"

namespace {

using cortex_m::kCfsr;
using cortex_m::kDemcr;
using cortex_m::kDemcrTrcena;
using cortex_m::kDfsr;
using cortex_m::kDhcsr;
using cortex_m::kDhcsrKey;
constexpr uint32_t kDhcsrMaskInts = cortex_m::kDhcsrCMaskInts;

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
  const bool step = resume == &DbgDevAccess::StepCore;
  // What tells a resume the probe got (its answer lost) from one it never
  // did: the halt causes the core keeps, cleared now, so that any of them
  // set once it is halted again shows that it ran, wherever it stopped.
  // Only where they cannot be cleared does the PC stand in, and it shows a
  // move only. Both are ridden out like any read: a glitch before the
  // resume leaves nothing unknown.
  ResumeEvidence evidence;
  evidence.causesCleared = readAgainOverGlitch([&] {
    return gate.WriteDebugRegister(cortex_m::kDfsr, cortex_m::kDfsrHaltCauses, apid_);
  });
  if (!evidence.causesCleared) {
    evidence.knowPc = readAgainOverGlitch(
        [&] { return gate.ReadRegister(REGSEL_PC, &evidence.pcBefore, apid_); });
  }
  notifyListeners(TARGET_EVENT_RESUMING);
  LinkRideOut window;
  unsigned actionsBefore = gate.actionsCarried();
  int r = (gate.*resume)(maskInterrupts, apid_);
  while (r != DBGDEV_OK && gate.actionsCarried() != actionsBefore) {
    // The probe may have moved the core: never resumed a second time
    // unless the core shows it did not move.
    const ResumeOutcome outcome = resumeOutcome(step, evidence);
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
           "The probe's link failed during a %s, and the core shows it never ran: it is made "
           "again\n",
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

QuorraDevice::ResumeOutcome QuorraDevice::resumeOutcome(bool step,
                                                        const ResumeEvidence& evidence) {
  const int status = awaitStatus();
  if (status == kDeviceStatusRunning) {
    // A run went; a step ends halted.
    return step ? RESUME_UNKNOWN : RESUME_DONE;
  }
  if (status != kDeviceStatusHalted) {
    return RESUME_UNKNOWN;
  }
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  if (evidence.causesCleared) {
    // Halted with a cause set: it ran and halted again, even where it
    // started (a watchpoint in a loop, a breakpoint on the first
    // instruction, an instruction that branches to itself). None set:
    // nothing has taken it out of the halt it was in.
    uint32_t causes = 0;
    if (!readAgainOverGlitch(
            [&] { return gate.ReadDebugRegister(cortex_m::kDfsr, &causes, apid_); })) {
      return RESUME_UNKNOWN;
    }
    return (causes & cortex_m::kDfsrHaltCauses) != 0 ? RESUME_DONE : RESUME_NOT_DONE;
  }
  uint32_t pc = 0;
  if (!evidence.knowPc ||
      !readAgainOverGlitch([&] { return gate.ReadRegister(REGSEL_PC, &pc, apid_); })) {
    return RESUME_UNKNOWN;
  }
  // Elsewhere it moved; at the same instruction it may have gone round and
  // come back, which only the halt causes could tell.
  return pc != evidence.pcBefore ? RESUME_DONE : RESUME_UNKNOWN;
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
  const uint32_t target = mapFlashAlias(address, getDeviceId());
  // The probe layer splits a write into records (an unaligned head and
  // tail, the transfer limit), each accounted for on its own: one answered
  // is done, one the probe never got is sent. One that may have reached the
  // target unanswered is sent again only in memory, where that is the same
  // as sending it once, and only when what is left is not read back there.
  uint32_t offset = 0;
  bool unsure = false;  // the last failed record may have reached the target
  bool checked = false; // a record was unsure and what is left read back
  int r = DBGDEV_OK;
  const bool written = readAgainOverGlitch(
      [&] {
        WriteProgress progress;
        const unsigned failures = gate.linkFailures();
        r = gate.WriteMemory(target + offset, src + offset, length - offset, nullptr, apid_,
                             &progress);
        offset += progress.done;
        unsure = r != DBGDEV_OK && gate.linkFailures() != failures && progress.unsure;
        return r;
      },
      [&] {
        if (!unsure) {
          return true;
        }
        // A device register takes every write: one whose record may have
        // reached it is never written again.
        if (!isMemorySpace(address + offset, length - offset)) {
          return false;
        }
        checked = true;
        if (holds(address + offset, src + offset, length - offset)) {
          offset = length;
          return false;
        }
        return true;
      });
  if (written || offset == length) {
    if (checked) {
      dbgLog(DBG_LOG_WARNING, "WriteMemory",
             "The probe's answer to a write at 0x%x was lost; the value is read back written\n",
             address);
    }
    return DBGDEV_OK;
  }
  if (unsure) {
    dbgLog(DBG_LOG_ERROR, "WriteMemory",
           "The probe's link failed during a write at 0x%x, which cannot be read back written: "
           "it is not made again\n",
           address + offset);
  }
  return r;
}

bool QuorraDevice::holds(uint32_t address, const uint8_t* expected, uint32_t length) {
  // Only memory reads back what was written, and a read of a device
  // register may itself change it (a FIFO, a flag cleared by reading).
  if (!isMemorySpace(address, length)) {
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

bool QuorraDevice::readAgainOverGlitch(const std::function<int()>& read,
                                       const std::function<bool()>& mayMakeAgain) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  LinkRideOut window;
  for (;;) {
    const unsigned failures = gate.linkFailures();
    if (read() == DBGDEV_OK) {
      return true;
    }
    // A refusal stands; a read the link failed is made again.
    if (gate.linkFailures() == failures || (mayMakeAgain && !mayMakeAgain())) {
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
