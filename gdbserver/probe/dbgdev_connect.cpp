// DbgDev: probe modes, the target connection sequence and clock selection.
#include <cstring>

#include "cortex_m_debug.h"
#include "dbgdev.h"
#include "pravel_ids.h"

namespace {

using cortex_m::kDhcsr;
// The first value is written to kDhcsr by LeaveDebug on firmware without access-port commands. The
// second is written by ConnectTarget for JTAG on firmware lacking SupportsFpuAndRwStatus.
constexpr uint32_t kDhcsrReleaseAp = 0xA05F0000;
constexpr uint32_t kDhcsrDebugHalt = 0xA05F0003;

// Probe modes, first byte of the F5 answer.
constexpr uint16_t kModeIdle = 1;
constexpr uint16_t kModeDebug = 2;
// InitMode leaves any mode other than these three through LeaveStartupMode.
constexpr uint16_t kModeAlternate = 3;

// Speed tables of the older firmware's divider commands.
struct _Speed {
  int kHz;
  int divider;
};
// Both tables run from fastest to slowest, which SpeedIndexFromFreq needs to pick the first entry
// that is not above the request.
constexpr _Speed kSwdSpeeds[] = {{4000, 0}, {1800, 1}, {950, 3},  {480, 7},  {240, 15}, {125, 31},
                                 {100, 40}, {50, 79},  {25, 158}, {15, 265}, {5, 798}};
constexpr _Speed kJtagSpeeds[] = {{9000, 4}, {4500, 8},  {2250, 16}, {1125, 32},
                                  {562, 64}, {281, 128}, {140, 256}};
constexpr int kSwdSpeedCount = sizeof kSwdSpeeds / sizeof kSwdSpeeds[0];
constexpr int kJtagSpeedCount = sizeof kJtagSpeeds / sizeof kJtagSpeeds[0];
// What the divider commands choose for an index outside their table.
constexpr _Speed kSwdDefaultSpeed = {1800, 1};
constexpr _Speed kJtagDefaultSpeed = {1125, 32};

// What the older firmware reports as its clock list (15 kHz is selectable
// but was never listed).
constexpr uint32_t kSwdListedClocks[kComFreqListSize] = {4000, 1800, 950, 480, 240,
                                                         125,  100,  50,  25,  5};
constexpr uint32_t kJtagListedClocks[kComFreqListSize] = {9000, 4500, 2250, 1125, 562,
                                                          281,  140,  0,    0,    0};

// Fixed clock of firmware without clock selection.
constexpr int kFixedClockKHz = 1000;

// LeaveStartupMode tries up to 150 times, 100 ms apart, after its first 1 s pause, which is at
// least 16 s of sleeping before it gives up.
constexpr int kRestartPolls = 150;

} // namespace

// ---------------------------------------------------------------- clock tables

int DbgDev::SpeedIndexFromFreq(int com, int kHz, int* index) {
  if (index == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  const _Speed* table = com == DBGDEV_COM_SWD ? kSwdSpeeds : kJtagSpeeds;
  const int n = com == DBGDEV_COM_SWD ? kSwdSpeedCount : kJtagSpeedCount;
  if (com != DBGDEV_COM_SWD && com != DBGDEV_COM_JTAG)
    return DBGDEV_E_BAD_ARGUMENT;
  // The first entry not above the request wins: 1000 kHz on SWD skips 4000 and 1800 and gives
  // index 2, which is 950 kHz. A request below the slowest entry, e.g. 3 kHz on SWD, matches
  // nothing and gives DBGDEV_E_BAD_ARGUMENT.
  for (int i = 0; i < n; ++i) {
    if (kHz >= table[i].kHz) {
      *index = i;
      return DBGDEV_OK;
    }
  }
  return DBGDEV_E_BAD_ARGUMENT;
}

int DbgDev::FreqFromSpeedIndex(int com, int swdIndex, int jtagIndex, int* kHz) {
  if (kHz == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  // Both indexes are passed, and only the one for com is used; an index out of range gives
  // DBGDEV_E_BAD_ARGUMENT.
  if (com == DBGDEV_COM_SWD && swdIndex >= 0 && swdIndex < kSwdSpeedCount) {
    *kHz = kSwdSpeeds[swdIndex].kHz;
    return DBGDEV_OK;
  }
  if (com == DBGDEV_COM_JTAG && jtagIndex >= 0 && jtagIndex < kJtagSpeedCount) {
    *kHz = kJtagSpeeds[jtagIndex].kHz;
    return DBGDEV_OK;
  }
  return DBGDEV_E_BAD_ARGUMENT;
}

// ---------------------------------------------------------------- clocks

bool DbgDev::_ClockSelectable(int com) const {
  // Generation 3 or later selects clocks on both buses, while generation 2 needs J22 for SWD and
  // J24 for JTAG.
  return (com == DBGDEV_COM_SWD && SupportsSwdClockSelect()) ||
         (com == DBGDEV_COM_JTAG && SupportsJtagClockSelect()) || IsGeneration3OrLater();
}

int DbgDev::SetComFreq(int com, int kHz) {
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  if (com != DBGDEV_COM_SWD && com != DBGDEV_COM_JTAG) {
    Trace("Com parameter, %d, is not set to JTAG or SWD.", com);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  uint32_t& field = com == DBGDEV_COM_SWD ? swdClockKHz_ : jtagClockKHz_;
  // With a fixed clock the stored clock becomes 1000 whatever is asked. A request of 1000
  // succeeds, a lower one fails, and a higher one, e.g. 4000, gives DBGDEV_E_CLOCK_CHANGED.
  if (!_ClockSelectable(com)) {
    field = kFixedClockKHz;
    if (kHz == kFixedClockKHz)
      return DBGDEV_OK;
    if (kHz < kFixedClockKHz)
      return DBGDEV_E_BAD_ARGUMENT;
    Trace(" For Target communication %d (0:SWD/1:JTAG) real freq applied is 1000 KHz, requested "
          "freq was %d KHz.",
          com, kHz);
    return DBGDEV_E_CLOCK_CHANGED;
  }
  // Before generation 3 the table entry at or below the request is applied through a divider.
  // _SetClockDivider calls back into SetComFreq only on generation 3 or later, which never takes
  // this branch, so the two cannot recurse.
  if (!IsGeneration3OrLater()) {
    int index = 0;
    int r = SpeedIndexFromFreq(com, kHz, &index);
    if (r != DBGDEV_OK)
      return r;
    r = com == DBGDEV_COM_SWD ? SetSwdClockDivider(index) : SetJtagClockDivider(index);
    const _Speed* table = com == DBGDEV_COM_SWD ? kSwdSpeeds : kJtagSpeeds;
    // The table clock is stored even when the divider command did not send, e.g. outside idle and
    // debug mode. A request of 1000 stores 950 and reports DBGDEV_E_CLOCK_CHANGED.
    field = static_cast<uint32_t>(table[index].kHz);
    if (static_cast<uint32_t>(kHz) != field) {
      Trace(" For Target communication %d (0:SWD/1:JTAG) real freq applied is %d KHz, requested "
            "freq was %d KHz.",
            com, static_cast<int>(field), kHz);
      return DBGDEV_E_CLOCK_CHANGED;
    }
    return r;
  }
  // The request is stored before any record is sent. Outside idle and debug mode it is kept for
  // the next connection and the call reports success, and InitMode later applies it.
  field = static_cast<uint32_t>(kHz);
  int r = GetCurrentMode();
  if (r != DBGDEV_OK)
    return r;
  if (probeMode_ != kModeIdle && probeMode_ != kModeDebug)
    return DBGDEV_OK;
  uint32_t applied = 0;
  r = _CommandValue(Cdb(0xF2, 0x61)
                        .Put8(3, static_cast<uint32_t>(com))
                        .Put8(4, 0)
                        .Put32(5, static_cast<uint32_t>(kHz)),
                    &applied);
  if (r != DBGDEV_OK)
    return r;
  // The probe can apply a different clock; that clock is stored and DBGDEV_E_CLOCK_CHANGED is
  // returned.
  if (applied != static_cast<uint32_t>(kHz)) {
    field = applied;
    Trace(" For Target communication %d (0:SWD/1:JTAG) real freq applied is %d KHz, requested "
          "freq was %d KHz.",
          com, static_cast<int>(applied), kHz);
    return DBGDEV_E_CLOCK_CHANGED;
  }
  return DBGDEV_OK;
}

int DbgDev::GetComFreqList(int com, uint32_t* current, uint32_t* count, uint32_t* list) {
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  if (current == nullptr || count == nullptr || list == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  if (com != DBGDEV_COM_SWD && com != DBGDEV_COM_JTAG) {
    Trace("Com parameter, %d, is not set to JTAG or SWD.", com);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  // A fixed clock answers a one-entry list of 1000 with the rest zeroed, without asking the probe.
  if (!_ClockSelectable(com)) {
    *current = kFixedClockKHz;
    *count = 1;
    list[0] = kFixedClockKHz;
    for (size_t i = 1; i < kComFreqListSize; ++i)
      list[i] = 0;
    return DBGDEV_OK;
  }
  if (!IsGeneration3OrLater()) {
    const bool swd = com == DBGDEV_COM_SWD;
    *current = swd ? swdClockKHz_ : jtagClockKHz_;
    *count = swd ? 10 : 7;
    memcpy(list, swd ? kSwdListedClocks : kJtagListedClocks, sizeof kSwdListedClocks);
    return DBGDEV_OK;
  }
  int r = GetCurrentMode();
  if (r != DBGDEV_OK)
    return r;
  // Outside idle and debug mode the probe is not asked and the call fails, whereas SetComFreq
  // succeeds in the same case.
  if (probeMode_ != kModeIdle && probeMode_ != kModeDebug)
    return DBGDEV_E_NOT_SUPPORTED;
  uint8_t a[52] = {};
  r = _Exchange(Cdb(0xF2, 0x62).Put8(3, static_cast<uint32_t>(com)), PROBE_DIR_IN, a, sizeof a,
                true);
  if (r != DBGDEV_OK)
    return r;
  *current = _LoadU32(a + 4);
  // The answer has room for ten clocks; a larger count would have callers
  // walk past the list.
  uint32_t n = _LoadU32(a + 8);
  *count = n > kComFreqListSize ? static_cast<uint32_t>(kComFreqListSize) : n;
  // All ten answered entries are copied even when the count is smaller.
  for (size_t i = 0; i < kComFreqListSize; ++i)
    list[i] = _LoadU32(a + 12 + 4 * i);
  return DBGDEV_OK;
}

// The clock of the speed table's `index` (outside the table, the default
// speed) becomes the clock of the next connection. The probe takes it at
// once only in the idle and debug modes: generation 3 by frequency, older
// probes by the divider of F2 43 (SWD) or F2 44 (JTAG).
int DbgDev::_SetClockDivider(int com, int index) {
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  const bool swd = com == DBGDEV_COM_SWD;
  if (!_ClockSelectable(com)) {
    return _FirmwareLacks("Quorra", swd ? "the SWCLK frequency selection. Default frequency kept."
                                        : "the JCLK frequency selection. Default frequency kept.");
  }
  const _Speed* table = swd ? kSwdSpeeds : kJtagSpeeds;
  const int count = swd ? kSwdSpeedCount : kJtagSpeedCount;
  _Speed speed = swd ? kSwdDefaultSpeed : kJtagDefaultSpeed;
  if (index >= 0 && index < count)
    speed = table[index];
  (swd ? swdClockKHz_ : jtagClockKHz_) = static_cast<uint32_t>(speed.kHz);
  int r = GetCurrentMode();
  if (r != DBGDEV_OK)
    return r;
  if (probeMode_ != kModeIdle && probeMode_ != kModeDebug)
    return DBGDEV_OK;
  // Generation 3 takes a frequency rather than a divider; SetComFreq reads the mode once more and
  // may report DBGDEV_E_CLOCK_CHANGED.
  if (IsGeneration3OrLater())
    return SetComFreq(com, speed.kHz);
  const uint8_t sub = swd ? 0x43 : 0x44;
  return _Command(Cdb(0xF2, sub).Put16(3, static_cast<uint32_t>(speed.divider)));
}

int DbgDev::SetSwdClockDivider(int index) {
  return _SetClockDivider(DBGDEV_COM_SWD, index);
}

int DbgDev::SetJtagClockDivider(int index) {
  return _SetClockDivider(DBGDEV_COM_JTAG, index);
}

int DbgDev::SetComFreqDivider(int divider, uint32_t* value) {
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  if (!IsGeneration3OrLater()) {
    return _FirmwareLacks("Quorra", "the communication frequency selection (support started on "
                                    "V3). Default frequency kept.");
  }
  if (divider != 1 && divider != 2 && divider != 4) {
    Trace("divider not supported, %d, (1, 2 or 4 supported).", divider);
    return DBGDEV_E_BAD_ARGUMENT;
  }
  int r = GetCurrentMode();
  if (r != DBGDEV_OK)
    return r;
  if (probeMode_ != kModeIdle && probeMode_ != kModeDebug)
    return DBGDEV_OK;
  uint8_t a[8] = {};
  r = _Exchange(Cdb(0xF2, 0x63).Put8(3, static_cast<uint32_t>(divider)), PROBE_DIR_IN, a, sizeof a,
                true);
  // value is filled only when the probe answers DBGDEV_E_SETTINGS_CHANGED, from the second answer
  // word; plain success leaves it as it was.
  if (r == DBGDEV_E_SETTINGS_CHANGED && value != nullptr)
    *value = _LoadU32(a + 4);
  return r;
}

// ---------------------------------------------------------------- probe modes

int DbgDev::GetCurrentMode() {
  uint8_t a[2] = {};
  int r = _Exchange(Cdb(0xF5, 0x00), PROBE_DIR_IN, a, sizeof a, false);
  if (r != DBGDEV_OK)
    return r;
  // Both mode fields change only on success, and every mode-dependent step reads the mode again
  // first.
  probeMode_ = a[0];
  probeModeAux_ = a[1];
  return DBGDEV_OK;
}

int DbgDev::LeaveAlternateMode() {
  return _Exchange(Cdb(0xF4, 0x01), PROBE_DIR_IN, nullptr, 0, false);
}

int DbgDev::LeaveStartupMode(int force) {
  // An aux mode above 1 is refused unless forced; InitMode always forces.
  if (probeModeAux_ > 1 && force == 0)
    return DBGDEV_E_MODE_REFUSED;
  int r = _Exchange(Cdb(0xF3, 0x07), PROBE_DIR_IN, nullptr, 0, false);
  // With an aux mode below 2 the probe stays on the bus and the exchange result is final.
  if (r != DBGDEV_OK || probeModeAux_ < 2)
    return r;
  // The probe restarts on the USB: wait for it to come back under the same
  // serial number.
  CloseDevice();
  probe_platform::SleepMs(1000);
  char serial[kProbeSerialSize + 1];
  // The serial is copied to a local before CloseDevice, so each reopen asks for the serial the
  // probe had.
  memcpy(serial, serialNumber_, sizeof serial);
  r = DBGDEV_E_NO_PROBE;
  // Only DBGDEV_E_NO_PROBE keeps the loop going, and enumerated_ is cleared before each attempt.
  // Success or any other error ends it.
  for (int i = 0; i < kRestartPolls && r == DBGDEV_E_NO_PROBE; ++i) {
    probe_platform::SleepMs(100);
    enumerated_ = 0;
    r = OpenPravel(nullptr, serial, 0);
  }
  return r;
}

int DbgDev::EnterDebugMode(int swd, uint8_t value, int multidrop) {
  if (multidrop == 1 && !SupportsSwdMultidrop())
    return _FirmwareLacks("Pravel", "the SWD multidrop.");
  swdSelected_ = swd == 1 ? 1 : 0;
  // swd 1 selects 0xA3, or 0xA5 with multidrop 1. Any other swd value is JTAG (0xA4) and ignores
  // multidrop.
  const uint8_t mode = swd != 1 ? 0xA4 : multidrop == 1 ? 0xA5 : 0xA3;
  return _Command(Cdb(0xF2, 0x30).Put8(3, mode).Put8(4, value));
}

int DbgDev::ExitDebugMode() {
  return _Exchange(Cdb(0xF2, 0x21), PROBE_DIR_IN, nullptr, 0, false);
}

int DbgDev::ReadIdCodes(uint32_t* first, uint32_t* second) {
  if (first == nullptr || second == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  uint8_t a[12] = {};
  int r = _Exchange(Cdb(0xF2, 0x31), PROBE_DIR_IN, a, sizeof a, true);
  if (r == DBGDEV_OK) {
    *first = _LoadU32(a + 4);
    *second = _LoadU32(a + 8);
  }
  return r;
}

// ---------------------------------------------------------------- sequence steps

int DbgDev::InitMode(int swd) {
  int r = GetCurrentMode();
  if (r != DBGDEV_OK) {
    // Clearing debugEntered_ on a failed mode read means a later EnterDebug does not try to leave
    // debug first.
    debugEntered_ = 0;
    return r;
  }
  if (probeMode_ == kModeIdle) {
    debugEntered_ = 0;
  } else if (probeMode_ == kModeAlternate) {
    debugEntered_ = 0;
    r = LeaveAlternateMode();
    if (r != DBGDEV_OK)
      return r;
    probeMode_ = kModeIdle;
  } else if (probeMode_ != kModeDebug) {
    debugEntered_ = 0;
    r = LeaveStartupMode(1);
    // An outdated-firmware answer counts as having left the startup mode.
    if (r == DBGDEV_E_FW_OUTDATED)
      r = DBGDEV_OK;
    if (r != DBGDEV_OK)
      return r;
    probeMode_ = kModeIdle;
    probe_platform::SleepMs(1);
  }

  const char* name = swd == 1 ? "SWD" : "JTAG";
  const int clock = static_cast<int>(swd == 1 ? swdClockKHz_ : jtagClockKHz_);
  // The stored clock of the chosen bus is applied again. Clock changes and range errors are only
  // traced, so the connection goes on.
  r = SetComFreq(swd == 1 ? DBGDEV_COM_SWD : DBGDEV_COM_JTAG, clock);
  if (r == DBGDEV_E_CLOCK_CHANGED) {
    Trace("Requested %s frequency (%d KHz) has been modified", name, clock);
    r = DBGDEV_OK;
  } else if (r == DBGDEV_E_BAD_ARGUMENT) {
    Trace("Requested %s frequency (%d KHz) param error", name, clock);
    r = DBGDEV_OK;
  }
  if (r != DBGDEV_OK)
    return r;

  float volts = targetVoltage_;
  r = GetTargetVoltage(&volts);
  // Firmware without the voltage command still lets InitMode succeed, and the stored voltage stays
  // as it was.
  if (r == DBGDEV_E_NOT_SUPPORTED)
    return DBGDEV_OK;
  if (r == DBGDEV_OK) {
    targetVoltage_ = volts;
    Trace("Target voltage detected: %f", static_cast<double>(volts));
  }
  return r;
}

int DbgDev::EnterDebug(int swd, int multidrop) {
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  // A session that is already entered is left first; if that fails, the flag is cleared and the
  // error returned.
  if (debugEntered_) {
    int r = ExitDebug();
    if (r != DBGDEV_OK) {
      debugEntered_ = 0;
      return r;
    }
  }
  int r = EnterDebugMode(swd, 255, multidrop);
  if (r != DBGDEV_OK) {
    Trace("Error (%d) while initializing Pravel in %s mode", r, swd == 1 ? "SWD" : "JTAG");
    return r;
  }
  debugEntered_ = 1;
  return DBGDEV_OK;
}

int DbgDev::ExitDebug() {
  int r = DBGDEV_OK;
  if (opened_) {
    r = GetCurrentMode();
    if (r == DBGDEV_OK && probeMode_ == kModeDebug) {
      r = ExitDebugMode();
      debugEntered_ = 0;
    }
  }
  // fpbInfoRead_ is cleared on every path, even when no probe is open.
  fpbInfoRead_ = 0;
  return r;
}

int DbgDev::LeaveDebug(int ap) {
  if (ap != 0 && !SupportsAccessPorts())
    return DBGDEV_E_NOT_SUPPORTED;
  int r = DBGDEV_OK;
  if (opened_) {
    r = GetCurrentMode();
    if (r == DBGDEV_OK && probeMode_ == kModeDebug) {
      if (debugEntered_) {
        if (SupportsAccessPorts()) {
          r = CloseAccessPoint(ap);
        } else {
          r = WriteDebugRegister(kDhcsr, kDhcsrReleaseAp, ap);
        }
      }
      // The release result is overwritten here, so only the exit result reaches the caller.
      r = ExitDebugMode();
      debugEntered_ = 0;
    }
  }
  fpbInfoRead_ = 0;
  return r;
}

int DbgDev::Disconnect(int ap) {
  // The result of LeaveDebug is ignored; the caller sees only the result of CloseDevice.
  LeaveDebug(ap);
  return CloseDevice();
}

int DbgDev::WaitTargetPowerDown() {
  // A stored voltage below 1 V, including -1, gets a fixed 1 s pause instead of polling.
  if (targetVoltage_ == -1.0f || targetVoltage_ < 1.0f) {
    probe_platform::SleepMs(1000);
    return DBGDEV_OK;
  }
  float volts = 3.0f;
  int r = DBGDEV_OK;
  // The voltage is polled every 10 ms, up to 100 times (about 1 s), until it reaches 0.1 V or
  // less. It starts at 3.0 so that the first pass always runs.
  for (int i = 0; i < 100 && volts > 0.1f && r == DBGDEV_OK; ++i) {
    probe_platform::SleepMs(10);
    r = GetTargetVoltage(&volts);
  }
  if (r != DBGDEV_OK) {
    Trace("Error (%d) in GetTargetVoltage", r);
    return r;
  }
  // A timeout is only traced and still returns success.
  if (volts > 0.1f) {
    Trace("Target power down assumed to be reached after the timeout expiration");
  } else {
    probe_platform::SleepMs(10);
  }
  return DBGDEV_OK;
}

int DbgDev::InitOtherAps(const std::vector<int>& otherAps) {
  if (!SupportsAccessPorts())
    return DBGDEV_OK;
  for (int ap : otherAps) {
    int r = InitAccessPoint(ap, 1, 0xFFFFFFFF);
    if (r == DBGDEV_OK) {
      r = HaltCore(0, ap);
      // A core held in reset counts as halted. The first AP that fails stops the loop, though
      // ConnectTarget ignores the result.
      if (r == DBGDEV_E_HELD_IN_RESET)
        r = DBGDEV_OK;
    }
    // Stop the core at its reset vector; the other catches and TRCENA stay.
    if (r == DBGDEV_OK)
      r = _ModifyDemcr(1, 0, ap);
    if (r != DBGDEV_OK)
      return r;
  }
  return DBGDEV_OK;
}

// The dual-core chip's second AP does not answer until the first core has
// been through a reset with the debugger attached; recognise the chip by
// its debug port and bring the AP up that way.
int DbgDev::_DualCoreRecovery(int swd, int ap, int underReset, int attach, int powerCycle) {
  const auto& chip = pravel_ids::DualCoreChipIds;
  if (swd == 1) {
    uint32_t dpidr = 0, targetId = 0;
    if (ReadDapRegister(0xFFFF, 0, &dpidr) != DBGDEV_OK)
      return DBGDEV_E_NO_TARGET;
    // Over SWD the chip must pass this debug-port test, and its target id read from 0x24 must
    // match chip.targetIdBits27to4. The repeated register-0 read is checked only for failure.
    if (((dpidr >> 12) & 0xF) != 2)
      return DBGDEV_E_NO_TARGET;
    if (ReadDapRegister(0xFFFF, 0x24, &targetId) != DBGDEV_OK)
      return DBGDEV_E_NO_TARGET;
    if (ReadDapRegister(0xFFFF, 0, &dpidr) != DBGDEV_OK)
      return DBGDEV_E_NO_TARGET;
    if (((targetId >> 4) & 0xFFFFFF) != chip.targetIdBits27to4)
      return DBGDEV_E_NO_TARGET;
  } else {
    uint32_t first = 0, second = 0;
    if (ReadIdCodes(&first, &second) != DBGDEV_OK)
      return DBGDEV_E_NO_TARGET;
    // Over JTAG the first id code must end in 0x477, and bits 23 to 12 of the second must match
    // chip.deviceId.
    if ((first & 0xFFF) != 0x477 || ((second >> 12) & 0xFFF) != chip.deviceId) {
      return DBGDEV_E_NO_TARGET;
    }
  }
  int r = ExitDebugMode();
  // The line is asserted under the same condition as in ConnectTarget, before debug is entered
  // again and AP 0 and the requested AP are initialised.
  if (r == DBGDEV_OK && version_.generation > 1 &&
      (powerCycle == 1 || (underReset == 1 && attach == 0))) {
    r = TargetHardReset(0);
  }
  if (r == DBGDEV_OK)
    r = EnterDebugMode(swd, 255, 0);
  if (r == DBGDEV_OK)
    r = InitAccessPoint(0, 1, 0xFFFFFFFF);
  if (r == DBGDEV_OK)
    r = InitAccessPoint(ap, 1, 0xFFFFFFFF);
  if (r == DBGDEV_OK) {
    // The result of CloseAccessPoint(0) is ignored; releasing the line ends the sequence.
    CloseAccessPoint(0);
    r = TargetHardReset(1);
  }
  // Any failure maps to DBGDEV_E_NO_TARGET, the result that led here.
  return r == DBGDEV_OK ? DBGDEV_OK : DBGDEV_E_NO_TARGET;
}

int DbgDev::ConnectTarget(int swd, int underReset, int attach, int ap, int systemReset,
                          int powerCycle, int resetPulse, const std::vector<int>& otherAps) {
  int r = DBGDEV_OK;
  // A session still entered is left first, with its result ignored.
  if (debugEntered_)
    LeaveDebug(ap);
  r = InitMode(swd);
  if (r != DBGDEV_OK)
    return r;

  if (powerCycle == 1) {
    r = DriveTargetPwr(0);
    if (r != DBGDEV_OK) {
      Trace("Error setting target power down");
      return r;
    }
  }
  bool lineAsserted = false;
  // Generation 1 never drives the line; otherwise a power cycle, or a reset connection without
  // attach, asserts it.
  if (version_.generation > 1 && (powerCycle == 1 || (underReset == 1 && attach == 0))) {
    r = TargetHardReset(0);
    if (r != DBGDEV_OK) {
      Trace("Error activating hardware reset");
      return r;
    }
    lineAsserted = true;
  }
  if (powerCycle == 1) {
    WaitTargetPowerDown();
    r = DriveTargetPwr(1);
    if (r != DBGDEV_OK)
      return r;
    probe_platform::SleepMs(10);
    // After a power cycle the connection always goes on as under reset without attach, so the core
    // is halted and reset below.
    underReset = 1;
    attach = 0;
  }

  r = EnterDebug(swd, 0);
  // The asserted line is released only when entering debug failed; on success it stays asserted
  // until ResetTarget.
  if (r != DBGDEV_OK && lineAsserted) {
    if (TargetHardReset(1) != DBGDEV_OK)
      Trace("Error releasing target reset");
  }
  if (r == DBGDEV_OK && swd == 0 && !SupportsFpuAndRwStatus()) {
    r = WriteDebugRegister(kDhcsr, kDhcsrDebugHalt, ap);
  }
  if (r == DBGDEV_OK && SupportsAccessPorts()) {
    // The result of initialising the other APs is ignored; only the main AP decides the result.
    InitOtherAps(otherAps);
    r = InitAccessPoint(ap, 1, 0xFFFFFFFF);
    // Only AP 1 triggers the recovery, and only when it answers DBGDEV_E_NO_TARGET.
    if (r == DBGDEV_E_NO_TARGET && ap == 1) {
      r = _DualCoreRecovery(swd, ap, underReset, attach, powerCycle);
    }
  }
  if (r != DBGDEV_OK)
    return r;

  if (attach == 1)
    return EnableDebug(ap);
  // Under reset, HaltCore gets 0 for wait, otherwise 1. A core held in reset counts as halted, and
  // both cases go on to ResetTarget.
  r = HaltCore(underReset == 1 ? 0 : 1, ap);
  if (r == DBGDEV_OK || r == DBGDEV_E_HELD_IN_RESET) {
    return ResetTarget(1, ap, systemReset, resetPulse);
  }
  return r;
}

int DbgDev::OpenAndConnect(int swd, const char* driverDir, int underReset, int index, int ap) {
  int r = OpenDevice(driverDir, index, 0);
  const bool outdated = r == DBGDEV_E_FW_OUTDATED;
  // Outdated firmware is carried as success through the connection.
  if (outdated)
    r = DBGDEV_OK;
  if (r != DBGDEV_OK)
    return r;
  if (ap != 0 && !SupportsAccessPorts()) {
    CloseDevice();
    Trace("Access point !=0 not supported by this FW version, close opened connection");
    return DBGDEV_E_NOT_SUPPORTED;
  }
  // The connection uses fixed choices: no attach, systemReset 1, no power cycle or pulse, and no
  // other APs.
  r = ConnectTarget(swd, underReset, 0, ap, 1, 0, 0, {});
  // A successful connection on outdated firmware still returns DBGDEV_E_FW_OUTDATED.
  if (r == DBGDEV_OK && outdated)
    return DBGDEV_E_FW_OUTDATED;
  return r;
}
