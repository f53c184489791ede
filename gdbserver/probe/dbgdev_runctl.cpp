// DbgDev: core state, halt, run, step, resets and breakpoints, all through
// the core's debug registers.
#include <algorithm>
#include <chrono>

#include "cortex_m_debug.h"
#include "dbgdev.h"

namespace {

using cortex_m::kAircr;
using cortex_m::kDemcr;
using cortex_m::kDhcsr;
using cortex_m::kDhcsrKey;
using cortex_m::kFpComp0;
using cortex_m::kFpCtrl;
using cortex_m::kIcimvau;

constexpr uint32_t kCDebugEn = cortex_m::kDhcsrCDebugEn;
constexpr uint32_t kCHalt = cortex_m::kDhcsrCHalt;
constexpr uint32_t kCStep = cortex_m::kDhcsrCStep;
constexpr uint32_t kCMaskInts = cortex_m::kDhcsrCMaskInts;
// DHCSR status bits in the upper half are read-only, and writes must put the debug key there
// instead, which is why values read back are masked to the low 16 bits before being written.
constexpr uint32_t kSRegRdy = 1u << 16;
constexpr uint32_t kSHalt = 1u << 17;
constexpr uint32_t kSSleep = 1u << 18;
constexpr uint32_t kSLockup = 1u << 19;
constexpr uint32_t kSRetireSt = 1u << 24;
constexpr uint32_t kSResetSt = 1u << 25;

// ResetTarget sets this vector catch so the core halts as it leaves reset, and clears it again
// afterwards.
constexpr uint32_t kVcCoreReset = 1u << 0;
// Both AIRCR values carry the register's write key; ResetTarget picks one through systemReset.
constexpr uint32_t kAircrSysResetReq = 0x05FA0004;
constexpr uint32_t kAircrVectReset = 0x05FA0001;

// After a reset, xPSR (selector 16) is written with only the Thumb bit set.
constexpr uint8_t kSelectorXpsr = 16;
constexpr uint32_t kXpsrThumb = 0x01000000;

// BKPT #0xBE.
constexpr uint16_t kBreakpointInstruction = 0xBEBE;
// SetBreakpoint with DBGDEV_BP_BY_ADDRESS uses software breakpoints inside this inclusive range
// and hardware ones elsewhere.
constexpr uint32_t kRamStart = 0x20000000;
constexpr uint32_t kRamEnd = 0x2FFFFFFF;
// FPB revision 1 comparators match the code region only.
constexpr uint32_t kFpbRev1Limit = 0x1FFFFFFF;

// Pause between two polls of the core state.
constexpr unsigned kPollSleepMs = 1;

// Waits are measured on the monotonic clock: a wall-clock step (NTP, a
// user setting the time) must neither cut a wait short nor stretch it.
class _Stopwatch {
public:
  _Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  // Elapsed time since construction, in seconds with a fractional part.
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

private:
  std::chrono::steady_clock::time_point start_;
};

} // namespace

int DbgDev::GetCoreStatus(uint32_t* status, int ap) {
  if (status == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  *status = DBGDEV_CORE_RUNNING;
  uint32_t d = 0;
  // *status is already set to running, so a failed read leaves that value behind.
  int r = ReadDebugRegister(kDhcsr, &d, ap);
  if (r != DBGDEV_OK)
    return r;
  // When several bits are set, reset wins over halt, then lockup over sleep; running only when
  // none is set. Example: S_RESET_ST and S_HALT together give DBGDEV_CORE_RESET.
  if (d & (kSResetSt | kSHalt)) {
    *status = (d & kSResetSt) ? DBGDEV_CORE_RESET : DBGDEV_CORE_HALTED;
  } else if (d & (kSLockup | kSSleep)) {
    *status = (d & kSLockup) ? DBGDEV_CORE_LOCKUP : DBGDEV_CORE_SLEEPING;
  }
  return DBGDEV_OK;
}

int DbgDev::HaltCore(int wait, int ap) {
  _Stopwatch watch;
  uint32_t status = DBGDEV_CORE_RUNNING;
  int r;
  for (;;) {
    // The halt request is written again on every poll, not just once.
    r = WriteDebugRegister(kDhcsr, kDhcsrKey | kCHalt | kCDebugEn, ap);
    if (r == DBGDEV_OK)
      r = GetCoreStatus(&status, ap);
    // Only wait == 1 polls; any other value makes a single attempt. Polling ends on halt, on
    // error, or after pendHaltTimeout_ seconds.
    if (wait != 1 || status == DBGDEV_CORE_HALTED || r != DBGDEV_OK ||
        watch.Seconds() >= pendHaltTimeout_) {
      break;
    }
    probe_platform::SleepMs(kPollSleepMs);
  }
  if (status == DBGDEV_CORE_HALTED || r != DBGDEV_OK)
    return r;
  // A reset seen on the last poll gets one more reading: still in reset means held in reset, and
  // halted counts as success.
  if (status == DBGDEV_CORE_RESET) {
    r = GetCoreStatus(&status, ap);
    if (r != DBGDEV_OK)
      return r;
    if (status == DBGDEV_CORE_RESET) {
      Trace("Target is held under reset");
      return DBGDEV_E_HELD_IN_RESET;
    }
    if (status == DBGDEV_CORE_HALTED)
      return DBGDEV_OK;
    Trace("Target not HALTED after halt sequence + reset (status=%d)", static_cast<int>(status));
    return DBGDEV_E_NOT_HALTED;
  }
  // Sleeping, lockup and running all end here as not halted.
  Trace("Target is neither HALTED nor under RESET after init sequence (status=%d)",
        static_cast<int>(status));
  return DBGDEV_E_NOT_HALTED;
}

int DbgDev::RunCore(int maskInterrupts, int ap) {
  if (maskInterrupts == 1) {
    // Mask interrupts while still halted, so none is taken on the way out.
    int r = WriteDebugRegister(kDhcsr, kDhcsrKey | kCMaskInts | kCHalt | kCDebugEn, ap);
    if (r != DBGDEV_OK)
      return r;
    // The second write drops C_HALT but keeps C_MASKINTS, so the core runs with interrupts masked.
    return WriteDebugRegister(kDhcsr, kDhcsrKey | kCMaskInts | kCDebugEn, ap);
  }
  // Without masking, C_MASKINTS is written as 0, so any earlier mask is lifted as the core starts.
  return WriteDebugRegister(kDhcsr, kDhcsrKey | kCDebugEn, ap);
}

int DbgDev::StepCore(int maskInterrupts, int ap) {
  int r;
  if (maskInterrupts == 1) {
    r = WriteDebugRegister(kDhcsr, kDhcsrKey | kCMaskInts | kCHalt | kCDebugEn, ap);
    if (r == DBGDEV_OK) {
      r = WriteDebugRegister(kDhcsr, kDhcsrKey | kCMaskInts | kCStep | kCDebugEn, ap);
    }
  } else {
    // C_HALT is left out so the step bit takes effect; with masking, a halted write sets the mask
    // first.
    r = WriteDebugRegister(kDhcsr, kDhcsrKey | kCStep | kCDebugEn, ap);
  }
  if (r != DBGDEV_OK)
    return r;

  uint32_t d = 0;
  r = ReadDebugRegister(kDhcsr, &d, ap);
  if (r != DBGDEV_OK)
    return r;
  // A reading with none of retire, halt, register-ready or debug-enable set is treated as the step
  // not having happened.
  if ((d & (kSRetireSt | kSHalt | kSRegRdy | kCDebugEn)) == 0)
    return DBGDEV_E_UNEXPECTED;
  // The retire bit clears on read; a second reading of 1 means another
  // instruction retired, so wait until the core has settled.
  _Stopwatch watch;
  while ((d & kSRetireSt) && watch.Seconds() < pendHaltTimeout_) {
    r = ReadDebugRegister(kDhcsr, &d, ap);
    if (r != DBGDEV_OK)
      return r;
  }
  r = ReadDebugRegister(kDhcsr, &d, ap);
  if (r != DBGDEV_OK)
    return r;
  // The control bits are written back as read, without C_STEP and C_MASKINTS, and the key replaces
  // the upper status half.
  return WriteDebugRegister(kDhcsr, kDhcsrKey | (d & 0xFFFF & ~(kCStep | kCMaskInts)), ap);
}

int DbgDev::EnableDebug(int ap) {
  uint32_t d = 0;
  int r = ReadDebugRegister(kDhcsr, &d, ap);
  if (r != DBGDEV_OK)
    return r;
  // Read-modify-write keeps the current control bits, such as C_HALT, while setting C_DEBUGEN.
  return WriteDebugRegister(kDhcsr, kDhcsrKey | (d & 0xFFFF) | kCDebugEn, ap);
}

int DbgDev::WaitForReset(double timeoutSeconds, int ap) {
  _Stopwatch watch;
  uint32_t status = DBGDEV_CORE_RUNNING;
  int r;
  for (;;) {
    // A timeout of 0 still polls once. On timeout the last poll's error is returned instead of
    // DBGDEV_E_RESET_NOT_SEEN.
    r = GetCoreStatus(&status, ap);
    if (r == DBGDEV_OK && status == DBGDEV_CORE_RESET)
      return DBGDEV_OK;
    if (watch.Seconds() >= timeoutSeconds)
      break;
    probe_platform::SleepMs(kPollSleepMs);
  }
  if (r != DBGDEV_OK)
    return r;
  Trace("System reset has not raised up after %d seconds", static_cast<int>(timeoutSeconds));
  return DBGDEV_E_RESET_NOT_SEEN;
}

// DEMCR also holds TRCENA (trace and DWT watchpoints) and the other vector
// catches that the debugger set up; a reset only owns VC_CORERESET.
int DbgDev::_ModifyDemcr(uint32_t set, uint32_t clear, int ap) {
  uint32_t demcr = 0;
  int r = ReadDebugRegister(kDemcr, &demcr, ap);
  if (r != DBGDEV_OK)
    return r;
  return WriteDebugRegister(kDemcr, (demcr & ~clear) | set, ap);
}

int DbgDev::ResetTarget(int resetLineAsserted, int ap, int systemReset, int resetPulse) {
  // The vector catch goes on first so the core halts as it leaves reset; if it fails, no reset is
  // requested but the waits below still run.
  int r = _ModifyDemcr(kVcCoreReset, 0, ap);

  bool held = false;
  if (resetLineAsserted == 1) {
    // A reset line already asserted shows as reset on two immediate polls, and then no reset is
    // requested.
    held = WaitForReset(0, ap) == DBGDEV_OK && WaitForReset(0, ap) == DBGDEV_OK;
  }

  if (!held) {
    if (r == DBGDEV_OK) {
      if (resetPulse == 1) {
        // resetPulse asks the probe for a hardware reset; otherwise AIRCR chooses between a system
        // reset and a vector reset.
        r = TargetHardReset(2);
      } else {
        r = WriteDebugRegister(kAircr, systemReset == 1 ? kAircrSysResetReq : kAircrVectReset, ap);
      }
      // On generation 1 probes one read of AIRCR follows the request and its result is discarded.
      if (r == DBGDEV_OK && version_.generation == 1) {
        uint32_t ignored = 0;
        ReadDebugRegister(kAircr, &ignored, ap);
      }
    }
    // resetDelay_ is in milliseconds and is truncated to whole ones.
    if (resetDelay_ > 0)
      probe_platform::SleepMs(static_cast<unsigned>(resetDelay_));
    if (r == DBGDEV_OK) {
      // The debug port does not answer while the chip resets.
      _Stopwatch watch;
      uint32_t ignored = 0;
      for (;;) {
        // AIRCR is polled every 500 ms until it answers or pendHaltTimeout_ passes; a failure here
        // becomes the result.
        r = ReadDebugRegister(kAircr, &ignored, ap);
        if (r == DBGDEV_OK || watch.Seconds() >= pendHaltTimeout_)
          break;
        probe_platform::SleepMs(500);
      }
    }
    // Not seeing the reset is only traced; the status checks below decide the result.
    if (r == DBGDEV_OK && WaitForReset(pendHaltTimeout_, ap) != DBGDEV_OK) {
      Trace("Failure detecting reset");
    }
  }

  // With the line asserted, newer probes call TargetHardReset(1) afterwards; its error is kept
  // only if nothing failed earlier.
  if (version_.generation > 1 && resetLineAsserted == 1) {
    int rr = TargetHardReset(1);
    if (r == DBGDEV_OK)
      r = rr;
  }
  if (held && resetDelay_ > 0)
    probe_platform::SleepMs(static_cast<unsigned>(resetDelay_));

  uint32_t status = DBGDEV_CORE_RUNNING;
  if (r == DBGDEV_OK) {
    _Stopwatch watch;
    // Waits up to pendHaltTimeout_ for the core to leave the reset state.
    for (;;) {
      r = GetCoreStatus(&status, ap);
      if (r != DBGDEV_OK || status != DBGDEV_CORE_RESET || watch.Seconds() >= pendHaltTimeout_) {
        break;
      }
      probe_platform::SleepMs(kPollSleepMs);
    }
  }

  if (r == DBGDEV_OK) {
    switch (status) {
    case DBGDEV_CORE_RESET:
      Trace("Target reset still active after %d seconds", static_cast<int>(pendHaltTimeout_));
      r = DBGDEV_E_HELD_IN_RESET;
      break;
    // A locked-up core gets one more halt request and must read as halted right after, or the
    // result is DBGDEV_E_NOT_HALTED.
    case DBGDEV_CORE_LOCKUP:
      Trace("Device is lockup; workaround: set Halt bit again");
      r = WriteDebugRegister(kDhcsr, kDhcsrKey | kCHalt | kCDebugEn, ap);
      if (r == DBGDEV_OK)
        r = GetCoreStatus(&status, ap);
      if (r == DBGDEV_OK) {
        if (status == DBGDEV_CORE_HALTED) {
          Trace("Workaround OK: device is now Halted");
        } else {
          Trace("Workaround KO: device still not Halted");
          r = DBGDEV_E_NOT_HALTED;
        }
      }
      break;
    // A running core is polled every 100 ms for up to pendHaltTimeout_ before it is reported as
    // not halted.
    case DBGDEV_CORE_RUNNING: {
      Trace("Target was reset but core is not halted");
      _Stopwatch watch;
      while (r == DBGDEV_OK && status == DBGDEV_CORE_RUNNING &&
             watch.Seconds() < pendHaltTimeout_) {
        probe_platform::SleepMs(100);
        Trace("Wait for core to halt");
        r = GetCoreStatus(&status, ap);
      }
      if (r == DBGDEV_OK && status == DBGDEV_CORE_RUNNING) {
        Trace("Target was reset but core is not halted");
        r = DBGDEV_E_NOT_HALTED;
      }
      break;
    }
    case DBGDEV_CORE_HALTED:
      break;
    default:
      Trace("Target was reset but core is not halted");
      r = DBGDEV_E_NOT_HALTED;
      break;
    }
  }

  // Even when the core is held in reset, xPSR gets the Thumb bit and the vector catch is cleared;
  // the first error in the whole sequence is the one returned.
  if (r == DBGDEV_OK || r == DBGDEV_E_HELD_IN_RESET) {
    int rr = WriteRegister(kSelectorXpsr, kXpsrThumb, ap);
    if (r == DBGDEV_OK)
      r = rr;
    rr = _ModifyDemcr(0, kVcCoreReset, ap);
    if (r == DBGDEV_OK)
      r = rr;
  }
  return r;
}

int DbgDev::SetPendHaltTimeout(double seconds) {
  // A negative value falls back to 2 seconds.
  pendHaltTimeout_ = seconds < 0 ? 2.0 : seconds;
  return DBGDEV_OK;
}

int DbgDev::SetResetDelay(double milliseconds) {
  // Negative delays become 0, which skips the delay sleeps in ResetTarget.
  resetDelay_ = milliseconds < 0 ? 0.0 : milliseconds;
  return DBGDEV_OK;
}

// ---------------------------------------------------------------- breakpoints

int DbgDev::_ReadHalfword(uint32_t address, uint16_t* value, int ap) {
  uint8_t b[2] = {};
  // ReadMemory chooses the access: a halfword transfer at a word- or halfword-aligned address when
  // 16-bit access exists, bytes otherwise; the value is assembled low byte first.
  int r = ReadMemory(address, b, 2, nullptr, ap);
  if (r == DBGDEV_OK)
    *value = _LoadU16(b);
  return r;
}

int DbgDev::_WriteHalfword(uint32_t address, uint16_t value, int ap) {
  // Stored low byte first, matching _ReadHalfword.
  uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return WriteMemory(address, b, 2, nullptr, ap);
}

int DbgDev::InvalidateICache(uint32_t address, int ap) {
  // The address goes to ICIMVAU so the instruction cache drops its copy of the line just patched.
  return WriteDebugRegister(kIcimvau, address, ap);
}

int DbgDev::ReadFpbInfo(int ap) {
  // Only the first successful FP_CTRL read reaches the probe; later calls reuse the cached
  // results.
  if (fpbInfoRead_)
    return DBGDEV_OK;
  uint32_t ctrl = 0;
  int r = ReadDebugRegister(kFpCtrl, &ctrl, ap);
  if (r != DBGDEV_OK)
    return r;
  fpbInfoRead_ = 1;
  // A non-zero revision field (bits 28-31) marks revision 2 comparators, which take a full
  // address.
  fpbRev2_ = ctrl >= 0x10000000 ? 1 : 0;
  // Bits 4-7 give the comparator count, capped to the number of slots the table holds.
  uint16_t count = static_cast<uint16_t>((ctrl >> 4) & 0xF);
  if (count > kFpbMaxSlots) {
    Trace("The target has %d flash point we only %d can be used with current software", count,
          static_cast<int>(kFpbMaxSlots));
    count = kFpbMaxSlots;
  }
  fpbCount_ = count;
  return DBGDEV_OK;
}

int DbgDev::WriteFpbComparator(int index, int ap) {
  int r = ReadFpbInfo(ap);
  // A failed FP_CTRL read is reported as a bad argument, like an index outside 0..fpbCount_-1.
  if (r != DBGDEV_OK || index < 0 || index >= fpbCount_)
    return DBGDEV_E_BAD_ARGUMENT;
  const FpbSlot& slot = fpbSlots_[index];
  const uint32_t comp = kFpComp0 + 4 * static_cast<uint32_t>(index);
  // A free slot clears its comparator, and FP_CTRL is then left as it is.
  if (slot.state == 0)
    return WriteDebugRegister(comp, 0, ap);
  uint32_t value;
  if (fpbRev2_) {
    value = slot.address | 1;
  } else if (slot.state == 2) {
    // Revision 1 keeps address bits 2-28 and selects halfwords in the top bits: both for a
    // two-halfword slot, otherwise upper or lower by address bit 1. Example: 0x08000102 in a
    // single slot gives 0x08000100 | 0x80000001 = 0x88000101.
    value = (slot.address & 0x1FFFFFFC) | 0xC0000001;
  } else {
    value = (slot.address & 0x1FFFFFFC) | ((slot.address & 2) ? 0x80000001 : 0x40000001);
  }
  r = WriteDebugRegister(comp, value, ap);
  if (r != DBGDEV_OK)
    return r;
  return WriteDebugRegister(kFpCtrl, 3, ap); // KEY | ENABLE
}

int DbgDev::SetBreakpoint(uint32_t address, int enable, int ap, int kind) {
  if (kind == DBGDEV_BP_BY_ADDRESS) {
    kind = (address >= kRamStart && address <= kRamEnd) ? DBGDEV_BP_SOFTWARE : DBGDEV_BP_HARDWARE;
  }
  if (kind == DBGDEV_BP_SOFTWARE) {
    // The original halfword is saved only the first time, so setting the same address again cannot
    // save the breakpoint instruction as the original.
    if (!IsSoftwareBreakpoint(address)) {
      uint16_t saved = 0;
      int r = _ReadHalfword(address, &saved, ap);
      if (r != DBGDEV_OK)
        return r;
      softwareBreakpoints_.push_back({address, saved});
    }
    // enable other than 1 only records the breakpoint; RearmBreakpoints writes it later.
    if (enable != 1)
      return DBGDEV_OK;
    int r = _WriteHalfword(address, kBreakpointInstruction, ap);
    if (r == DBGDEV_OK)
      r = InvalidateICache(address, ap);
    return r;
  }

  // A failed FP_CTRL read is held back while the slot table is updated, and is returned before
  // anything is programmed.
  const int kept = ReadFpbInfo(ap);
  // Bit 0 (Thumb) is dropped so 0x08000101 and 0x08000100 share a slot.
  address &= ~1u;
  if (!fpbRev2_ && address > kFpbRev1Limit)
    return DBGDEV_E_BP_ADDRESS;
  int found = -1;
  // Revision 2 needs an exact match; revision 1 matches any slot on the same word, and the other
  // halfword turns it into a two-halfword slot. Example: slot 0x08000100 plus a request at
  // 0x08000102 gives state 2 with secondAddress 0x08000102.
  for (int i = 0; i < fpbCount_ && found < 0; ++i) {
    FpbSlot& s = fpbSlots_[i];
    if (s.state == 0)
      continue;
    if (fpbRev2_) {
      if (s.address == address)
        found = i;
    } else if ((s.address & ~2u) == (address & ~2u)) {
      found = i;
      if (s.address != address) {
        s.state = 2;
        s.secondAddress = address;
      }
    }
  }
  if (found < 0) {
    if (fpbUsed_ >= fpbCount_)
      return DBGDEV_E_NO_COMPARATOR;
    // The first free slot is taken and counted in fpbUsed_.
    for (int i = 0; i < fpbCount_ && found < 0; ++i) {
      if (fpbSlots_[i].state == 0) {
        fpbSlots_[i] = FpbSlot{address, 0, 1};
        ++fpbUsed_;
        found = i;
      }
    }
    if (found < 0)
      return DBGDEV_E_NO_COMPARATOR;
  }
  if (kept != DBGDEV_OK)
    return kept;
  if (enable == 1)
    return WriteFpbComparator(found, ap);
  return DBGDEV_OK;
}

int DbgDev::ClearBreakpoint(uint32_t address, int enable, int ap, int kind) {
  // DBGDEV_BP_BY_ADDRESS tries the software list first and falls through to the comparators when
  // the address is not there; kinds that are neither software, hardware nor by-address do nothing.
  if (kind == DBGDEV_BP_SOFTWARE || kind == DBGDEV_BP_BY_ADDRESS) {
    auto it = std::find_if(softwareBreakpoints_.begin(), softwareBreakpoints_.end(),
                           [&](const SoftwareBreakpoint& b) { return b.address == address; });
    if (it != softwareBreakpoints_.end()) {
      const SoftwareBreakpoint bp = *it;
      uint16_t current = 0;
      int r = _ReadHalfword(address, &current, ap);
      // The program may have overwritten the breakpoint since: leave its code.
      if (r == DBGDEV_OK && current == kBreakpointInstruction) {
        r = _WriteHalfword(address, bp.savedHalfword, ap);
        if (r == DBGDEV_OK)
          r = InvalidateICache(address, ap);
      }
      // Forgotten once its instruction is gone: a removal that failed keeps
      // the instruction it replaced, for the removal made again.
      if (r == DBGDEV_OK) {
        softwareBreakpoints_.erase(
            std::find_if(softwareBreakpoints_.begin(), softwareBreakpoints_.end(),
                         [&](const SoftwareBreakpoint& b) { return b.address == address; }));
      }
      return r;
    }
    if (kind == DBGDEV_BP_SOFTWARE)
      return DBGDEV_E_BP_ADDRESS;
  } else if (kind != DBGDEV_BP_HARDWARE) {
    return DBGDEV_OK;
  }

  const int kept = ReadFpbInfo(ap);
  address &= ~1u;
  int found = -1;
  // A single-address slot is freed; in a two-halfword slot the other halfword stays. Example:
  // state 2 at 0x08000100 with second 0x08000102, cleared at 0x08000100, becomes a single slot at
  // 0x08000102.
  for (int i = 0; i < fpbCount_ && found < 0; ++i) {
    FpbSlot& s = fpbSlots_[i];
    if (s.state == 1 && s.address == address) {
      s.state = 0;
      if (fpbUsed_ > 0)
        --fpbUsed_;
      found = i;
    } else if (s.state == 2 && s.address == address) {
      s.address = s.secondAddress;
      s.state = 1;
      found = i;
    } else if (!fpbRev2_ && s.state == 2 && s.secondAddress == address) {
      s.state = 1;
      found = i;
    }
  }
  if (kept != DBGDEV_OK)
    return kept;
  // Only a slot that changed is reprogrammed, and only when enable is 1; an address in no slot
  // succeeds without any probe access.
  if (found >= 0 && enable == 1)
    return WriteFpbComparator(found, ap);
  return DBGDEV_OK;
}

bool DbgDev::IsSoftwareBreakpoint(uint32_t address) const {
  return std::any_of(softwareBreakpoints_.begin(), softwareBreakpoints_.end(),
                     [&](const SoftwareBreakpoint& b) { return b.address == address; });
}

int DbgDev::RemoveAllBreakpoints(int ap) {
  if (!opened_)
    return DBGDEV_E_NO_TARGET;
  int r = DBGDEV_OK;
  // Software breakpoints are restored until the first error; the list is emptied even if some were
  // not restored.
  for (const SoftwareBreakpoint& bp : softwareBreakpoints_) {
    if (r != DBGDEV_OK)
      break;
    uint16_t current = 0;
    r = _ReadHalfword(bp.address, &current, ap);
    if (r == DBGDEV_OK && current == kBreakpointInstruction) {
      r = _WriteHalfword(bp.address, bp.savedHalfword, ap);
    }
  }
  softwareBreakpoints_.clear();
  if (r == DBGDEV_OK)
    r = ReadFpbInfo(ap);
  // Every slot state is cleared even after an error, but comparator registers are written only
  // while no error has occurred.
  for (size_t i = 0; i < kFpbMaxSlots; ++i) {
    fpbSlots_[i].state = 0;
    if (r == DBGDEV_OK && i < fpbCount_) {
      r = WriteDebugRegister(kFpComp0 + 4 * static_cast<uint32_t>(i), 0, ap);
    }
  }
  fpbUsed_ = 0;
  return r;
}

int DbgDev::RearmBreakpoints(int ap) {
  if (!opened_)
    return DBGDEV_E_NO_TARGET;
  for (const SoftwareBreakpoint& bp : softwareBreakpoints_) {
    // Saved originals are not read again: every recorded address gets the breakpoint instruction,
    // including ones set with enable other than 1.
    int r = _WriteHalfword(bp.address, kBreakpointInstruction, ap);
    if (r == DBGDEV_OK)
      r = InvalidateICache(bp.address, ap);
    if (r != DBGDEV_OK)
      return r;
  }
  // Every comparator is rewritten from its slot, free ones as 0, stopping at the first error.
  for (int i = 0; i < fpbCount_; ++i) {
    int r = WriteFpbComparator(i, ap);
    if (r != DBGDEV_OK)
      return r;
  }
  return DBGDEV_OK;
}
