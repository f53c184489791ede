// QuorraDevice: core status, halt reason and the poll-and-notify thread.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>

#include "modules/hw_watchpt_module.h"
#include "modules/register_layout.h"
#include "probe/cortex_m_debug.h"
#include "probe/dbgdev_access.h"
#include "probe/probe_platform.h"
#include "server/dbg_log.h"
#include "target/quorra_device.h"

namespace {

using cortex_m::kCfsr;
using cortex_m::kDfsr;
using cortex_m::kDfsrBkpt;
using cortex_m::kDfsrDwtTrap;
using cortex_m::kDfsrExternal;
using cortex_m::kDfsrHalted;
using cortex_m::kDscsr;
using cortex_m::kHfsr;
constexpr uint32_t kDscsrCds = 1u << 16;

// A probe that gives no state is asked again this often, a second apart.
constexpr int kStatusRetries = 10;
std::atomic<unsigned> g_statusRetryMs{1000};
// Poll periods: idle, and while a run or step waits for its halt (bounds
// the delay of the stop reply).
constexpr unsigned kPollIdleMs = 100;
constexpr unsigned kPollPendingMs = 10;

// The probe state of the previous successful read: decides only whether a
// state change is logged.
std::atomic<uint32_t> g_lastReportedState{DBGDEV_CORE_RESET};

constexpr uint32_t kRunPendingBit = 1u;
constexpr uint32_t kRunGenerationStep = 2u;

} // namespace

void QuorraDevice::setStatusRetryPause(unsigned milliseconds) {
  g_statusRetryMs.store(milliseconds);
}

int QuorraDevice::Device_GetStatus() {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  uint32_t state = 0;
  // Once any caller has spent the retries on the probe, it is lost for every
  // caller: a session's packet or a second client that comes after that must
  // not wait on the probe all over again, nor one whose retries were under
  // way when another thread gave up.
  uint32_t opening = 0;
  int r = gate.GetCoreStatus(&state, apid_, &opening);
  // A device being closed waits for nobody's retries: the end of a session,
  // a download's hand-off to the tool and the server's shut-down stop the
  // poll at once, and its retries end unfinished, which marks no loss.
  bool cutShort = false;
  for (int retry = 0; r != DBGDEV_OK && retry < kStatusRetries && !gate.isLost(); ++retry) {
    dbgLog(DBG_LOG_INFO, "Device_GetStatus",
           "Pravel device status: Failed to get status, Target not responding, retrying... %d\n",
           r);
    std::printf("Target is not responding, retrying...\n");
    std::fflush(stdout);
    // A closed gate never comes back by waiting.
    if (r == DBGDEV_E_NO_DRIVER && !gate.isOpen()) {
      break;
    }
    if (!gate.pauseUnlessLost(g_statusRetryMs.load(), &stopPolling_)) {
      cutShort = !gate.isLost();
      break;
    }
    // Only failures of one opening add up to its loss: a probe opened
    // since the first of them gets its own retries.
    uint32_t again = 0;
    r = gate.GetCoreStatus(&state, apid_, &again);
    if (again != opening) {
      opening = again;
      retry = -1;
    }
  }
  if (r != DBGDEV_OK && cutShort) {
    dbgLog(DBG_LOG_INFO, "Device_GetStatus",
           "Pravel device status: retries ended, the device is being closed\n");
    return kDeviceStatusNoAnswer;
  }
  if (r != DBGDEV_OK) {
    dbgLog(DBG_LOG_INFO, "Device_GetStatus", "Pravel device status: TMO (Max Retries)\n");
    // A loss of an opening closed meanwhile marks nothing.
    gate.markLost(opening);
    return kDeviceStatusNoAnswer;
  }
  return statusOfCore(state);
}

int QuorraDevice::Device_ReadStatus() {
  uint32_t state = 0;
  if (DbgDevAccess::getInstance().GetCoreStatus(&state, apid_) != DBGDEV_OK) {
    return kDeviceStatusNoAnswer;
  }
  return statusOfCore(state);
}

int QuorraDevice::awaitStatus() {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  LinkRideOut rideOut;
  for (;;) {
    const int status = Device_ReadStatus();
    if (status != kDeviceStatusNoAnswer || !gate.isOpen()) {
      return status;
    }
    const unsigned pause = rideOut.nextPauseMs();
    if (pause == 0 || !gate.pauseUnlessLost(pause)) {
      return kDeviceStatusNoAnswer;
    }
  }
}

bool QuorraDevice::probeGone() {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  if (!gate.isOpen()) {
    return false; // closed, not lost: a failed tool run left it so
  }
  if (!gate.isLost() && awaitStatus() != kDeviceStatusNoAnswer) {
    return false;
  }
  // Lost for every caller, as when the poll's retries run out: nothing asks
  // the probe again, and every session hears of it once.
  gate.markLost(gate.opening());
  stopPollAndNotify(); // the poll, woken by the loss, may tell it first
  if (!isConnectionLost()) {
    notifyListeners(TARGET_EVENT_CONNECTION_LOST);
  }
  return true;
}

int QuorraDevice::statusOfCore(uint32_t state) {
  const bool changed = g_lastReportedState.exchange(state) != state;
  auto report = [&](int level, const char* text) {
    if (changed) {
      dbgLog(level, "Device_GetStatus", "%s", text);
    }
  };
  switch (state) {
  case DBGDEV_CORE_RUNNING:
    report(DBG_LOG_INFO, "Pravel device status: RUN_MODE\n");
    return kDeviceStatusRunning;
  case DBGDEV_CORE_HALTED:
    report(DBG_LOG_INFO, "Pravel device status: HALT_MODE\n");
    return kDeviceStatusHalted;
  case DBGDEV_CORE_LOCKUP:
    report(DBG_LOG_INFO, "Pravel device status: LOCKUP\n");
    return haltLockedUpCore();
  case DBGDEV_CORE_SLEEPING:
    report(DBG_LOG_INFO, "Pravel device status: SLEEP_MODE\n");
    return kDeviceStatusRunning;
  case DBGDEV_CORE_RESET:
    report(DBG_LOG_INFO, "Pravel device status: RESET_MODE\n");
    return kDeviceStatusRunning;
  default:
    report(DBG_LOG_ERROR, "Pravel device status: UNKNOWN\n");
    return kDeviceStatusLockup;
  }
}

int QuorraDevice::haltLockedUpCore() {
  // A locked-up core has stopped executing: that is a stop of the program
  // to report, not a lost target. Halting it puts it in debug state, where
  // its registers can be read and the fault status registers still tell why
  // it stopped; a reset (monitor reset, a download) starts it again. Nothing
  // here resets it: that would wipe the very state the user has to see.
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  const int r = gate.HaltCore(0, apid_);
  uint32_t state = DBGDEV_CORE_LOCKUP;
  if (r == DBGDEV_OK) {
    gate.GetCoreStatus(&state, apid_);
  }
  if (state != DBGDEV_CORE_HALTED) {
    dbgLog(DBG_LOG_ERROR, "Device_GetStatus", "Core locked up and could not be halted (%d)\n", r);
    return kDeviceStatusLockup;
  }
  g_lastReportedState.store(state);
  uint32_t cfsr = 0;
  uint32_t hfsr = 0;
  gate.ReadDebugRegister(kCfsr, &cfsr, apid_);
  gate.ReadDebugRegister(kHfsr, &hfsr, apid_);
  dbgLog(DBG_LOG_ERROR, "Device_GetStatus",
         "Core locked up, halted it (CFSR 0x%08X, HFSR 0x%08X); a reset starts it again\n", cfsr,
         hfsr);
  return kDeviceStatusHalted;
}

int QuorraDevice::Device_GetHaltReason(uint32_t& watchAddress) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  uint32_t dfsr = 0;
  if (gate.ReadDebugRegister(kDfsr, &dfsr, apid_) != DBGDEV_OK) {
    dfsr = 0;
  }
  dbgLog(DBG_LOG_DEBUG, "Device_GetHaltReason", "NVIC_DFSR_REG = 0x%.8X \n", dfsr);

  if (!(dfsr & kDfsrDwtTrap) && isArmv8m()) {
    uint32_t dscsr = 0;
    if (gate.ReadDebugRegister(kDscsr, &dscsr, apid_) == DBGDEV_OK) {
      dbgLog(DBG_LOG_INFO, "Device_GetHaltReason",
             (dscsr & kDscsrCds) ? "Secure state\n" : "Non-secure state\n");
    }
  }

  auto clearDfsr = [&] { gate.WriteDebugRegister(kDfsr, dfsr, apid_); };

  if (dfsr & kDfsrDwtTrap) {
    clearDfsr();
    if (watchModule_ == nullptr) {
      return HALT_REASON_NONE;
    }
    const int n = watchModule_->find_hit_hw_wtchpoint();
    if (n < 0 || n >= HwWatchPtModule::kMaxComparators) {
      return HALT_REASON_NONE;
    }
    const HwWatchPtRecord& record = watchModule_->getRecord(n);
    if (!record.used) {
      return HALT_REASON_NONE;
    }
    switch (record.accessKind) {
    case HW_WATCH_READ:
      watchAddress = record.address;
      return HALT_REASON_READ_WATCH;
    case HW_WATCH_WRITE:
      watchAddress = record.address;
      return HALT_REASON_WRITE_WATCH;
    case HW_WATCH_ACCESS:
      watchAddress = record.address;
      return HALT_REASON_ACCESS_WATCH;
    default:
      return HALT_REASON_NONE;
    }
  }
  if (dfsr & kDfsrBkpt) {
    int reason = HALT_REASON_BREAKPOINT;
    uint32_t pc = 0;
    uint8_t half[2] = {};
    if (gate.ReadRegister(REGSEL_PC, &pc, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "Device_GetHaltReason",
             "(ReadRegister)Failed determine breakpoint type\n");
    } else if (gate.ReadMemory(pc, half, 2, nullptr, apid_) != DBGDEV_OK) {
      dbgLog(DBG_LOG_ERROR, "Device_GetHaltReason", "(Read)Failed determine breakpoint type\n");
    } else if (half[1] == 0xBE) {
      uint8_t isSoftware = 0;
      if (gate.IsSoftwareBreakpoint(pc, &isSoftware) != DBGDEV_OK) {
        dbgLog(DBG_LOG_ERROR, "Device_GetHaltReason",
               "(Read)Failed determine software breakpoint type\n");
      } else {
        reason = isSoftware ? HALT_REASON_SOFTWARE_BREAKPOINT : HALT_REASON_FOREIGN_BKPT;
      }
    }
    clearDfsr();
    return reason;
  }
  if (dfsr & kDfsrExternal) {
    clearDfsr();
    return HALT_REASON_HALT_REQUEST;
  }
  if (dfsr & kDfsrHalted) {
    return HALT_REASON_HALT_REQUEST;
  }
  if (dfsr != 0) {
    clearDfsr();
  }
  return HALT_REASON_NONE;
}

void QuorraDevice::markRunPending() {
  // A new generation with the flag set: a snapshot taken by the poll thread
  // before this resume can no longer clear it.
  uint32_t s = runState_.load();
  while (!runState_.compare_exchange_weak(s, ((s | kRunPendingBit) + kRunGenerationStep))) {
  }
}

void QuorraDevice::reportPendingHalt() {
  // The poll thread may see the same halt: only one of the two reports it.
  const uint32_t before = runState_.load();
  // One read: this runs inside a client's request, which must never wait
  // out the retries; a halt it misses is the poll thread's to report.
  if (!(before & kRunPendingBit) || Device_ReadStatus() != kDeviceStatusHalted) {
    return;
  }
  uint32_t expected = before;
  if (runState_.compare_exchange_strong(expected, before & ~kRunPendingBit)) {
    notifyListeners(TARGET_EVENT_HALTED);
  }
}

void QuorraDevice::clearRunPending() {
  uint32_t s = runState_.load();
  while (!runState_.compare_exchange_weak(s, (s & ~kRunPendingBit) + kRunGenerationStep)) {
  }
}

void QuorraDevice::pollAndNotifyRun() {
  unsigned period = kPollIdleMs;
  bool connected = true;
  dbgLog(DBG_LOG_INFO, "pollAndNotifyRun", "QuorraDevice, pollAndNotify running...\n");
  while (!stopPolling_.load()) {
    // A round that throws (an allocation failure in a listener, a lock-up
    // recovery that runs a loader) is logged and the poll goes on: let out
    // of this thread it would end the process.
    try {
      const uint32_t before = runState_.load();
      const int rc = Device_GetStatus();
      if (rc >= 0) {
        if (before & kRunPendingBit) {
          period = kPollPendingMs;
          // Only the run that was pending when the status was asked for is
          // over; a resume since then started another run.
          uint32_t expected = before;
          if (rc == kDeviceStatusHalted &&
              runState_.compare_exchange_strong(expected, before & ~kRunPendingBit)) {
            period = kPollIdleMs;
            notifyListeners(TARGET_EVENT_HALTED);
          }
        }
        // A step reports its own halt: with nothing pending any more the idle
        // period applies again, whose sleep ends as soon as the next run starts.
        if (!(runState_.load() & kRunPendingBit)) {
          period = kPollIdleMs;
        }
        connected = true;
      } else if (rc == kDeviceStatusNoAnswer && connected && !stopPolling_.load()) {
        // Only a probe that no longer answers is a lost target; a core in an
        // unknown state is asked again at the next round. Retries cut short
        // by the device's close tell nothing.
        connected = false;
        notifyListeners(TARGET_EVENT_CONNECTION_LOST);
        stopPolling_.store(true);
      }
    } catch (const std::exception& e) {
      dbgLog(DBG_LOG_ERROR, "pollAndNotifyRun", "QuorraDevice, poll round failed: %s\n", e.what());
    }
    // Sleep in short steps so that closing the device never waits a whole
    // idle period for this thread.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(period);
    while (!stopPolling_.load() && std::chrono::steady_clock::now() < until &&
           !DbgDevAccess::getInstance().isLost()) {
      probe_platform::SleepMs(period < 5 ? period : 5);
      if (period == kPollIdleMs && (runState_.load() & kRunPendingBit)) {
        break; // a run started: poll at the short period at once
      }
    }
  }
  dbgLog(DBG_LOG_INFO, "pollAndNotifyRun", "QuorraDevice, pollAndNotify stopped\n");
}

bool QuorraDevice::startPollAndNotify() {
  stopPollAndNotify();
  stopPolling_.store(false);
  try {
    pollThread_ = std::thread(&QuorraDevice::pollAndNotifyRun, this);
  } catch (const std::system_error&) {
    dbgLog(DBG_LOG_ERROR, "startPollAndNotify", "QuorraDevice. Fail start poll/notify.\n");
    return false;
  }
  return true;
}

bool QuorraDevice::stopPollAndNotify() {
  stopPolling_.store(true);
  // A poll waiting to retry a status read ends its wait now.
  DbgDevAccess::getInstance().wakePauses();
  if (pollThread_.joinable()) {
    if (pollThread_.get_id() == std::this_thread::get_id()) {
      pollThread_.detach();
    } else {
      try {
        pollThread_.join();
      } catch (const std::system_error&) {
      }
    }
  }
  return true;
}
