/*
 * Simulates the probe's side of the link: send counts each record against the profile's USB fault
 * knobs, carry unpacks the record's data phase into an Answer, runs the chip's quantum and serves
 * trace reads, and dispatch then debugCommand route by command class and subcommand, with memory
 * shared by every transfer command. All handlers share the probe state: mode_, powered_, swd_, the
 * trace switch, the status and fault address of the last transfer, and the saved misc list. A
 * target command only succeeds after the enter-debug subcommand has set mode 2 while the target is
 * powered. A misc answer (0x52) reads the addresses saved by the last misc request (0x51).
 */
#include "sim_probe.h"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

// Features that depend on the firmware; they are only ever tested through has(), which maps each
// one to generation and J thresholds.
enum Capability {
  kFpuAndRwStatus,
  kGeneration3,
  kAccessPorts,
  kTraceAndPower,
  kSwdClockSelect,
  kJtagClockSelect,
  kDapAccess,
  k16BitAccess,
  kRwMisc,
  kTargetPower,
  kCommand55,
  kUartParam,
  kTraceInfo,
  kSwdMultidrop,
  kPowerSynchro,
};

// Clock tables of the older firmware's divider commands, by speed index.
constexpr uint32_t kSwdClockByIndex[] = {4000, 1800, 950, 480, 240, 125, 100, 50, 25, 15, 5};
// Parallel tables: a divider found at index i in a divider table selects the clock at index i of
// the matching clock table, so each pair must keep the same length (11 SWD entries, 7 JTAG).
constexpr uint32_t kJtagClockByIndex[] = {9000, 4500, 2250, 1125, 562, 281, 140};
constexpr uint16_t kSwdDividers[] = {0, 1, 3, 7, 15, 31, 40, 79, 158, 265, 798};
constexpr uint16_t kJtagDividers[] = {4, 8, 16, 32, 64, 128, 256};

// Elements a ReadWriteMisc request may carry.
constexpr uint32_t kMiscMaxCount = 64;

// Little-endian read at a byte offset, with no bounds check: bytes 0x34 0x12 give 0x1234.
uint16_t U16(const uint8_t* rec, size_t off) {
  return uint16_t(rec[off] | rec[off + 1] << 8);
}
// Little-endian 32-bit read; the caller must ensure that rec holds off+3.
uint32_t U32(const uint8_t* rec, size_t off) {
  return uint32_t(rec[off]) | uint32_t(rec[off + 1]) << 8 | uint32_t(rec[off + 2]) << 16 |
         uint32_t(rec[off + 3]) << 24;
}

} // namespace

// The data phase of one record.
struct SimProbe::Answer {
  // The host's buffer, whose address is taken from the record; the probe writes answers into it
  // and reads request data from it.
  uint8_t* data = nullptr;
  uint32_t length = 0;
  // 0 moves data from host to probe, 1 from probe to host, and 3 is a trace read with an empty
  // CDB; carry rejects any other value.
  uint8_t direction = 0;

  // An answer needs the probe-to-host direction and a buffer of at least need bytes.
  bool in(uint32_t need) const { return direction == 1 && data && length >= need; }
  // A request with need 0 is accepted with no buffer at all.
  bool out(uint32_t need) const {
    return direction == 0 && (need == 0 || (data && length >= need));
  }
  // Clamped to length, so a short buffer is never overrun.
  void clear(uint32_t n) { std::memset(data, 0, std::min(n, length)); }
  // Writes past the buffer are dropped silently, so put16 and put32 truncate instead of
  // overflowing.
  void put8(uint32_t off, uint8_t v) {
    if (off < length)
      data[off] = v;
  }
  void put16(uint32_t off, uint16_t v) {
    put8(off, uint8_t(v));
    put8(off + 1, uint8_t(v >> 8));
  }
  void put32(uint32_t off, uint32_t v) {
    for (unsigned i = 0; i < 4; ++i)
      put8(off + i, uint8_t(v >> (8 * i)));
  }
  // A status answer of `size` bytes: cleared, then the status word.
  uint32_t status(uint32_t size, uint16_t s) {
    clear(size);
    put16(0, s);
    return kLibDone;
  }
};

// mode_ reads setup_ during initialisation, which works only because setup_ is declared before
// mode_.
SimProbe::SimProbe(ProbeSetup setup) : setup_(std::move(setup)), mode_(setup_.probe.startMode) {}

SimProbe::~SimProbe() {
  // The clock's thread takes the probe lock for each slice: it must be gone
  // before the chip it runs.
  if (pacer_)
    pacer_->stopRealtime();
}

// Resetting sent_ makes the fault.usb_* knobs count from this open. The pacer is created at most
// once, and only if a chip is attached at that moment; without one, carry keeps advancing the chip
// per request.
void SimProbe::opened(std::recursive_mutex& lock) {
  sent_ = 0;
  if (setup_.probe.pace == Pace::Realtime && !pacer_ && chip_) {
    pacer_ = std::make_unique<ChipPacer>(*chip_, setup_.probe.realtimeRate);
    pacer_->startRealtime(lock, setup_.probe.realtimeRate);
  }
}

// Replaces any chip already attached; a null chip returns false.
bool SimProbe::attachChip(std::unique_ptr<Chip> chip) {
  chip_ = std::move(chip);
  return chip_ != nullptr;
}

// since() applies the threshold for the probe's generation. For kRwMisc, since(32, 2, 0) holds for
// generation 2 with J 43, fails for generation 3 with J 1, and always holds for generation 4 and
// later; generation 1 never has it.
bool SimProbe::has(int c) const {
  unsigned v = setup_.probe.generation, j = setup_.probe.jtagVersion;
  // Threshold of J by generation 2, 3 and 4; later generations have it all.
  auto since = [&](unsigned j2, unsigned j3, unsigned j4) {
    if (v == 1)
      return false;
    if (v == 2)
      return j >= j2;
    if (v == 3)
      return j >= j3;
    if (v == 4)
      return j >= j4;
    return true;
  };
  switch (c) {
  case kFpuAndRwStatus:
    // Generation 1 never has it, generation 2 from J 15, and generation 3 and later always.
    return v >= 2 && (v != 2 || j >= 15);
  case kGeneration3:
    return v > 2;
  case kAccessPorts:
    return since(28, 0, 0);
  case kTraceAndPower:
    return since(13, 0, 0);
  case kSwdClockSelect:
    return (v == 2 && j >= 22) || v > 2;
  case kJtagClockSelect:
    return (v == 2 && j >= 24) || v > 2;
  case kDapAccess:
    return since(24, 0, 0);
  case k16BitAccess:
    return since(26, 0, 0);
  case kRwMisc:
    return since(32, 2, 0);
  case kTargetPower:
    return since(34, 4, 0);
  case kCommand55:
    return since(35, 5, 0);
  case kUartParam:
    return since(38, 8, 0);
  case kTraceInfo:
    return since(39, 9, 0);
  case kSwdMultidrop:
    return since(42, 12, 2);
  case kPowerSynchro:
    // Not tied to J: it needs generation 4 or later and a nonzero third extended version byte.
    return v >= 4 && setup_.probe.extVersions[2] != 0;
  default:
    return false;
  }
}

// All of these must hold: debug mode (2), probe power on, a profile voltage above zero, and an
// attached, powered chip.
bool SimProbe::targetReady() const {
  return mode_ == 2 && powered_ && setup_.probe.targetVoltage > 0 && chip_ && chip_->isPowered();
}

// Faults are checked in order: the hard failure, then the glitch window, then the command is
// carried, then answer loss. sent_ also counts failed sends. With glitch N=5 K=2, sends 6 and 7
// fail and send 8 works; with usb_after 10, every send from 11 on fails. A lost answer applies
// only to records carried successfully, so the probe's state has changed even though the host sees
// kLibAnswerLost.
uint32_t SimProbe::send(uint8_t* rec) {
  if (!rec)
    return kLibBadRecord;
  ++sent_;
  if (setup_.probe.usbFailAfter && sent_ > setup_.probe.usbFailAfter)
    return kLibUsbError;
  if (setup_.probe.usbGlitchCount && sent_ > setup_.probe.usbGlitchAfter &&
      sent_ - setup_.probe.usbGlitchAfter <= setup_.probe.usbGlitchCount)
    return kLibUsbError;
  const uint32_t done = carry(rec);
  // The probe did the record; the link then drops its answer on the way
  // back: the host sees neither data nor status.
  if (setup_.probe.usbAnswerLostCount && sent_ > setup_.probe.usbAnswerLostAfter &&
      sent_ - setup_.probe.usbAnswerLostAfter <= setup_.probe.usbAnswerLostCount &&
      done == kLibDone)
    return kLibAnswerLost;
  return done;
}

// The data pointer sits at an unaligned offset, so it is copied with memcpy rather than read in
// place.
uint32_t SimProbe::carry(uint8_t* rec) {
  Answer a;
  std::memcpy(&a.data, rec + record::kData, sizeof(a.data));
  a.length = U32(rec, record::kDataLength);
  a.direction = rec[record::kDirection];
  uint8_t cdbLength = rec[record::kCdbLength];
  if (cdbLength > 16 || (a.direction != 0 && a.direction != 1 && a.direction != 3))
    return kLibBadRecord;
  if (a.length > 0 && !a.data)
    return kLibBadRecord;
  if (a.length > (1u << 20))
    return kLibBadRecord; // no probe command moves that much
  // The chip advances before the command is examined, so records that are then rejected still
  // consume a quantum.
  if (chip_ && chip_->isPowered()) {
    // Per request the chip runs its quantum now; in real time its clock
    // thread runs it, and a request sees it as it is at this moment.
    if (!pacer_)
      chip_->advance();
    // Output produced while tracing is off is dropped, so a later trace start never sees stale
    // bytes.
    if (!traceOn_)
      chip_->discardSwo(); // the probe only collects while tracing
  }
  // An empty CDB is a trace read and requires direction 3. If the buffer holds 64 bytes and 10 are
  // pending, the host gets those 10 followed by 54 zeros; the read is not capped by
  // traceBufferSize.
  if (cdbLength == 0) {
    if (a.direction != 3)
      return kLibBadRecord;
    size_t n = chip_ && traceOn_ ? chip_->readSwo(a.data, a.length) : 0;
    if (n < a.length)
      std::memset(a.data + n, 0, a.length - n);
    return kLibDone;
  }
  if (a.direction == 3)
    return kLibBadRecord;
  uint8_t cls = rec[1], sub = rec[2];
  // These three debug subcommands carry their arguments in a full 16-byte CDB; all other commands
  // need at least 10 bytes.
  bool longCdb = cls == 0xF2 && (sub == 0x59 || sub == 0x5A || sub == 0x5B);
  if (cdbLength < (longCdb ? 16 : 10))
    return kLibBadRecord;
  return dispatch(rec, a);
}

// Routes by the class byte at rec[1]. A known class with an unknown subcommand breaks to the
// generic not-supported answer at the end.
uint32_t SimProbe::dispatch(const uint8_t* rec, Answer& a) {
  const ProbeProfile& p = setup_.probe;
  uint8_t cls = rec[1], sub = rec[2];
  switch (cls) {
  case 0xF1:
    if (sub != 0x80)
      break;
    if (!a.in(6))
      return kLibBadRecord;
    a.clear(6);
    // The six-bit J is split across two bytes. With the defaults (generation 2, J 43, aux 28),
    // byte 0 is 0x20|0x0A = 0x2A and byte 1 is (3<<6)|0x1C = 0xDC; the USB ids follow as
    // little-endian words.
    a.put8(0, uint8_t((p.generation << 4) | ((p.jtagVersion >> 2) & 0xF)));
    a.put8(1, uint8_t(((p.jtagVersion & 3) << 6) | (p.auxVersion & 0x3F)));
    a.put16(2, p.usbVendorId);
    a.put16(4, p.usbProductId);
    return kLibDone;
  // Answered only from generation 3 on; bytes 6 and 7 stay zero.
  case 0xFB:
    if (sub != 0x80)
      break;
    if (!a.in(12))
      return kLibBadRecord;
    if (!has(kGeneration3))
      return a.status(12, kStatusNotSupported);
    a.clear(12);
    a.put8(0, p.generation);
    a.put8(1, p.auxVersion);
    a.put8(2, p.jtagVersion);
    for (unsigned i = 0; i < 3; ++i)
      a.put8(3 + i, p.extVersions[i]);
    a.put16(8, p.usbVendorId);
    a.put16(10, p.usbProductId);
    return kLibDone;
  // The subcommand is not checked: any 0xF5 request returns the current mode and modeAux.
  case 0xF5:
    if (!a.in(2))
      return kLibBadRecord;
    a.put8(0, mode_);
    a.put8(1, p.modeAux);
    return kLibDone;
  // This subcommand and the two 0xF4 ones set mode 1 without an answer; afterwards targetReady
  // fails until debug mode is entered again.
  case 0xF3:
    if (sub != 0x07)
      break;
    mode_ = 1;
    return kLibDone;
  case 0xF4:
    if (sub != 0x00 && sub != 0x01)
      break;
    mode_ = 1;
    return kLibDone;
  // The second word is chosen so that the formula gives the voltage back. At 3.3 V,
  // 3.3*1489/2.4+0.5 = 2047.875, which truncates to 2047, and 2.4*2047/1489 is about 3.299 V. With
  // probe power off, the second word is 0.
  case 0xF7: {
    if (!a.in(8))
      return kLibBadRecord;
    // The probe measures against a reference: volts = 2 * 1.2 * a1 / a0.
    const uint32_t a0 = 1489;
    double volts = powered_ ? p.targetVoltage : 0.0;
    a.clear(8);
    a.put32(0, a0);
    a.put32(4, uint32_t(volts * a0 / 2.4 + 0.5));
    return kLibDone;
  }
  // The word stays zero unless the firmware has kFpuAndRwStatus.
  case 0xF8:
    if (sub != 0x80)
      break;
    if (!a.in(4))
      return kLibBadRecord;
    a.clear(4);
    if (has(kFpuAndRwStatus))
      a.put32(0, 0x00000001);
    return kLibDone;
  // Reports OK only if the firmware has 16-bit access and the subcommand is 4 or less.
  case 0xFA:
    if (!a.in(2))
      return kLibBadRecord;
    return a.status(2, has(k16BitAccess) && sub <= 4 ? kStatusOk : kStatusNotSupported);
  // Subcommand 0 cuts the target power and 1 restores it. Power-on only powers a chip that is off,
  // while power-off always calls powerOff. mode_ is left as it is, but targetReady still blocks
  // target commands while the power is off.
  case 0xFD:
    if (!a.in(2))
      return kLibBadRecord;
    if (!has(kTargetPower))
      return a.status(2, kStatusNotSupported);
    if (sub > 1)
      return a.status(2, kStatusBadRequest);
    powered_ = sub == 1;
    if (chip_) {
      if (powered_ && !chip_->isPowered())
        chip_->powerOn();
      if (!powered_)
        chip_->powerOff();
    }
    return a.status(2, kStatusOk);
  case 0xF2:
    return debugCommand(rec, a);
  default:
    break;
  }
  // A command this firmware does not know.
  if (a.direction == 1 && a.data && a.length >= 2)
    return a.status(2, kStatusNotSupported);
  // A record with no answer buffer, or one sent host-to-probe, is accepted silently.
  return kLibDone;
}

// The CDB holds the address at offset 3, a 16-bit byte count at 7 and the access port at 9.
// Failures are reported through lastStatus_ and lastFault_, which later status subcommands read,
// while the call itself still returns kLibDone. Reading 16 bytes at 0x1000 where the element at
// 0x1008 faults leaves bytes 0-7 filled, bytes 8-15 zero, and lastFault_ = 0x1008; a write keeps
// the elements it wrote before the fault.
uint32_t SimProbe::memory(const uint8_t* rec, Answer& a, unsigned width, bool write) {
  uint32_t address = U32(rec, 3);
  uint32_t length = U16(rec, 7);
  unsigned ap = rec[9];
  // A one-byte transfer moves two bytes on the data phase.
  uint32_t phase = (width == 1 && length == 1) ? 2 : length;
  if (write ? !a.out(phase) : !a.in(phase))
    return kLibBadRecord;
  // The data phase must match the transfer size exactly; a longer buffer is rejected too.
  if (a.length != phase)
    return kLibBadRecord;
  lastFault_ = 0;
  // Cleared before any check, so every failed read returns zeros.
  if (!write)
    a.clear(phase);
  if (!targetReady()) {
    lastStatus_ = noTargetStatus();
    return kLibDone;
  }
  uint32_t limit = width == 1 ? setup_.probe.max8BitTransfer() : setup_.probe.maxTransfer();
  if (!chip_->hasAccessPort(ap)) {
    lastStatus_ = kStatusBadApIndex;
    return kLibDone;
  }
  // For example, a 32-bit access at 0x20000002 or a count of 6 is a bad request, and so is any
  // count above the width's limit (64 or 512 bytes for 8-bit).
  if (length > limit || (address % width) || (length % width)) {
    lastStatus_ = kStatusBadRequest;
    return kLibDone;
  }
  lastStatus_ = kStatusOk;
  for (uint32_t off = 0; off < length; off += width) {
    uint32_t at = address + off;
    uint32_t value = 0;
    bool ok;
    if (write) {
      // Copies width bytes in the host's byte order.
      std::memcpy(&value, a.data + off, width);
      ok = chip_->debugWrite(ap, at, width, value);
    } else {
      ok = chip_->debugRead(ap, at, width, value);
      if (ok)
        std::memcpy(a.data + off, &value, width);
    }
    if (!ok) {
      lastStatus_ = kStatusApFault;
      lastFault_ = at;
      break;
    }
  }
  return kLibDone;
}

// needTarget and apOk write the status answer themselves and return false, so the caller just
// returns kLibDone. apOk dereferences chip_, so it must run after needTarget, which guarantees a
// chip.
uint32_t SimProbe::debugCommand(const uint8_t* rec, Answer& a) {
  const ProbeProfile& p = setup_.probe;
  uint8_t sub = rec[2];
  auto needTarget = [&](uint32_t size) -> bool {
    if (targetReady())
      return true;
    a.status(size, noTargetStatus());
    return false;
  };
  auto apOk = [&](unsigned ap, uint32_t size) -> bool {
    if (chip_->hasAccessPort(ap))
      return true;
    a.status(size, kStatusBadApIndex);
    return false;
  };
  switch (sub) {
  // Only debug mode (2) is left; any other mode stays as it is, and there is no answer.
  case 0x21: // leave debug mode
    if (mode_ == 2)
      mode_ = 1;
    return kLibDone;
  // 0xA4 selects JTAG and the other two kinds select SWD; 0xA5 also needs multidrop support. swd_
  // is set before the power check, so a failed entry still changes which no-target status later
  // answers use.
  case 0x30: { // enter debug mode
    if (!a.in(2))
      return kLibBadRecord;
    uint8_t kind = rec[3];
    if (kind != 0xA3 && kind != 0xA4 && kind != 0xA5)
      return a.status(2, kStatusBadRequest);
    if (kind == 0xA5 && !has(kSwdMultidrop))
      return a.status(2, kStatusNotSupported);
    swd_ = kind != 0xA4;
    if (!powered_ || p.targetVoltage <= 0 || !chip_ || !chip_->isPowered())
      return a.status(2, noTargetStatus());
    mode_ = 2;
    return a.status(2, kStatusOk);
  }
  // Over SWD the answer holds the DPIDR and a zero second word; over JTAG it holds the DP and
  // boundary IDCODEs.
  case 0x31: { // identification codes
    if (!a.in(12))
      return kLibBadRecord;
    if (!needTarget(12))
      return kLibDone;
    a.status(12, kStatusOk);
    const ChipProfile& c = chip_->profile();
    a.put32(4, swd_ ? c.dpidr : c.jtagDpIdcode);
    a.put32(8, swd_ ? 0 : c.jtagBoundaryIdcode);
    return kLibDone;
  }
  // Accepted with an OK status and no effect.
  case 0x32:
  case 0x38:
  case 0x39:
    if (!a.in(2))
      return kLibBadRecord;
    return a.status(2, kStatusOk);
  // The register index is at rec[3] and must be below 0x80; the access port is at rec[4]. A read
  // that fails on a halted core means a bad register; otherwise the core is running.
  case 0x33: { // read one core register
    if (!a.in(8))
      return kLibBadRecord;
    if (!needTarget(8) || !apOk(rec[4], 8))
      return kLibDone;
    uint32_t v = 0;
    if (rec[3] >= 0x80)
      return a.status(8, kStatusBadRequest);
    if (!chip_->readCoreRegister(rec[3], v))
      return a.status(8,
                      chip_->state() == CoreState::Halted ? kStatusBadRequest : kStatusCoreRunning);
    a.status(8, kStatusOk);
    a.put32(4, v);
    return kLibDone;
  }
  // The value is at bytes 4-7 and the access port at rec[8].
  case 0x34: { // write one core register
    if (!a.in(2))
      return kLibBadRecord;
    if (!needTarget(2) || !apOk(rec[8], 2))
      return kLibDone;
    if (rec[3] >= 0x80)
      return a.status(2, kStatusBadRequest);
    if (!chip_->writeCoreRegister(rec[3], U32(rec, 4)))
      return a.status(2,
                      chip_->state() == CoreState::Halted ? kStatusBadRequest : kStatusCoreRunning);
    return a.status(2, kStatusOk);
  }
  // The address is at 3, the value at 7 and the access port at 11; the address must be
  // word-aligned.
  case 0x35: { // write a debug register
    if (!a.in(2))
      return kLibBadRecord;
    if (!needTarget(2) || !apOk(rec[11], 2))
      return kLibDone;
    uint32_t address = U32(rec, 3);
    if (address & 3)
      return a.status(2, kStatusBadRequest);
    return a.status(2, chip_->debugWrite(rec[11], address, 4, U32(rec, 7)) ? kStatusOk
                                                                           : kStatusApFault);
  }
  // The address is at 3 and the access port at rec[7].
  case 0x36: { // read a debug register
    if (!a.in(8))
      return kLibBadRecord;
    if (!needTarget(8) || !apOk(rec[7], 8))
      return kLibDone;
    uint32_t address = U32(rec, 3), v = 0;
    if (address & 3)
      return a.status(8, kStatusBadRequest);
    if (!chip_->debugRead(rec[7], address, 4, v))
      return a.status(8, kStatusApFault);
    a.status(8, kStatusOk);
    a.put32(4, v);
    return kLibDone;
  }
  // The 88-byte answer holds registers 0-14 at offsets 4-60, registers 15-18 at 64-76, and
  // register 20 at 84. Offsets 80-83 stay zero from the status clear, and register 19 is never
  // sent. The core must be halted.
  case 0x3A: { // all core registers
    if (!a.in(88))
      return kLibBadRecord;
    if (!needTarget(88) || !apOk(rec[3], 88))
      return kLibDone;
    if (chip_->state() != CoreState::Halted)
      return a.status(88, kStatusCoreRunning);
    a.status(88, kStatusOk);
    uint32_t v = 0;
    for (unsigned r = 0; r <= 14; ++r) {
      chip_->readCoreRegister(r, v);
      a.put32(4 + 4 * r, v);
    }
    const unsigned tail[] = {15, 16, 17, 18};
    for (unsigned i = 0; i < 4; ++i) {
      chip_->readCoreRegister(tail[i], v);
      a.put32(64 + 4 * i, v);
    }
    chip_->readCoreRegister(20, v);
    a.put32(84, v);
    return kLibDone;
  }
  // The capability is checked before the target, so old firmware answers not-supported even with
  // no target. Registers 64-95 fill offsets 4-131 and register 33 goes at 132.
  case 0x3D: { // floating-point registers
    if (!a.in(136))
      return kLibBadRecord;
    if (!has(kFpuAndRwStatus))
      return a.status(136, kStatusNotSupported);
    if (!needTarget(136) || !apOk(rec[3], 136))
      return kLibDone;
    if (!chip_->profile().hasFpu())
      return a.status(136, kStatusBadRequest);
    if (chip_->state() != CoreState::Halted)
      return a.status(136, kStatusCoreRunning);
    a.status(136, kStatusOk);
    uint32_t v = 0;
    for (unsigned s = 0; s < 32; ++s) {
      chip_->readCoreRegister(64 + s, v);
      a.put32(4 + 4 * s, v);
    }
    chip_->readCoreRegister(33, v);
    a.put32(132, v);
    return kLibDone;
  }
  // The transfer subcommands map to width and direction here. The firmware-gated ones break to the
  // generic not-supported answer on firmware that lacks them.
  case 0x07:
    return memory(rec, a, 4, false);
  case 0x08:
    return memory(rec, a, 4, true);
  case 0x54:
    if (!has(kRwMisc))
      break;
    return memory(rec, a, 4, false);
  case 0x50:
    if (!has(k16BitAccess))
      break;
    return memory(rec, a, 4, true);
  case 0x47:
    if (!has(k16BitAccess))
      break;
    return memory(rec, a, 2, false);
  case 0x48:
    if (!has(k16BitAccess))
      break;
    return memory(rec, a, 2, true);
  case 0x0C:
    return memory(rec, a, 1, false);
  case 0x0D:
    return memory(rec, a, 1, true);
  // Reports the status and fault address left by the last memory(); lastStatus_ starts OK, and
  // memory() is the only place that changes it.
  case 0x3E: // status of the last memory transfer, with the fault address
    if (!a.in(12))
      return kLibBadRecord;
    if (!has(kFpuAndRwStatus))
      return a.status(12, kStatusNotSupported);
    a.status(12, lastStatus_);
    a.put32(4, lastFault_);
    return kLibDone;
  case 0x3B:
    if (!a.in(2))
      return kLibBadRecord;
    return a.status(2, lastStatus_);
  // 0 asserts the reset line, 1 releases it and 2 pulses it. Without a powered chip the status is
  // still OK, but nothing happens.
  case 0x3C: { // reset line
    if (!a.in(2))
      return kLibBadRecord;
    if (!has(kTraceAndPower))
      return a.status(2, kStatusNotSupported);
    uint8_t state = rec[3];
    if (state > 2)
      return a.status(2, kStatusBadRequest);
    if (chip_ && chip_->isPowered()) {
      if (state == 0)
        chip_->setResetLine(true);
      if (state == 1)
        chip_->setResetLine(false);
      if (state == 2) {
        chip_->setResetLine(true);
        chip_->setResetLine(false);
      }
    }
    return a.status(2, kStatusOk);
  }
  // Needs a nonzero 16-bit value at offset 3 and a nonzero 32-bit value at 5. Pending chip output
  // is discarded so the trace starts empty.
  case 0x40: // start trace reception
    if (!a.in(2))
      return kLibBadRecord;
    if (!has(kTraceAndPower))
      return a.status(2, kStatusNotSupported);
    if (U16(rec, 3) == 0 || U32(rec, 5) == 0)
      return a.status(2, kStatusBadRequest);
    traceOn_ = true;
    traceSize_ = U16(rec, 3);
    if (chip_)
      chip_->discardSwo();
    return a.status(2, kStatusOk);
  case 0x41:
    if (!a.in(2))
      return kLibBadRecord;
    if (!has(kTraceAndPower))
      return a.status(2, kStatusNotSupported);
    traceOn_ = false;
    return a.status(2, kStatusOk);
  // A raw count with no status word, capped by the profile's buffer and the 16-bit field: 5000
  // pending with a 2048-byte buffer reports 2048.
  case 0x42: { // trace bytes waiting
    if (!a.in(2))
      return kLibBadRecord;
    size_t n = (traceOn_ && chip_ && has(kTraceAndPower)) ? chip_->swoPending() : 0;
    n = std::min<size_t>({n, p.traceBufferSize, 0xFFFF});
    a.put16(0, uint16_t(n));
    return kLibDone;
  }
  // The divider must match a table entry exactly: an SWD divider of 3 is at index 2 and selects
  // 950 kHz. Any other divider is a bad request and leaves the clock unchanged.
  case 0x43:
  case 0x44: { // older clock dividers
    if (!a.in(2))
      return kLibBadRecord;
    bool swd = sub == 0x43;
    if (!has(swd ? kSwdClockSelect : kJtagClockSelect))
      return a.status(2, kStatusNotSupported);
    uint16_t divider = U16(rec, 3);
    const uint16_t* table = swd ? kSwdDividers : kJtagDividers;
    size_t count = swd ? std::size(kSwdDividers) : std::size(kJtagDividers);
    for (size_t i = 0; i < count; ++i)
      if (table[i] == divider) {
        (swd ? swdKHz_ : jtagKHz_) = swd ? kSwdClockByIndex[i] : kJtagClockByIndex[i];
        return a.status(2, kStatusOk);
      }
    return a.status(2, kStatusBadRequest);
  }
  // Port 0xFFFF addresses the debug port; the register is at offset 5 and a written value at 7.
  // Debug-port writes report OK without reaching the chip.
  case 0x45:
  case 0x46: { // debug-port and access-port registers
    bool read = sub == 0x45;
    uint32_t size = read ? 8 : 2;
    if (!a.in(size))
      return kLibBadRecord;
    if (!has(kDapAccess))
      return a.status(size, kStatusNotSupported);
    if (!needTarget(size))
      return kLibDone;
    uint16_t port = U16(rec, 3), reg = U16(rec, 5);
    uint32_t v = 0;
    bool ok;
    if (port == 0xFFFF) {
      ok = read && chip_->readDpRegister(reg, v);
      if (!read)
        ok = true; // writes to the debug port are taken and ignored
    } else {
      if (!apOk(port, size))
        return kLibDone;
      ok = read ? chip_->readApRegister(port, reg, v)
                : chip_->writeApRegister(port, reg, U32(rec, 7));
    }
    if (!ok)
      return a.status(size, kStatusApFault);
    a.status(size, kStatusOk);
    if (read)
      a.put32(4, v);
    return kLibDone;
  }
  // No state changes here.
  case 0x49:
    if (!a.in(2))
      return kLibBadRecord;
    return a.status(2, has(kAccessPorts) ? kStatusOk : kStatusNotSupported);
  // 0x4B also rejects a selector at rec[4] above 2; both commands only check the target and the
  // access port.
  case 0x4B:
  case 0x4C:
    if (!a.in(2))
      return kLibBadRecord;
    if (!has(kAccessPorts))
      return a.status(2, kStatusNotSupported);
    if (sub == 0x4B && rec[4] > 2)
      return a.status(2, kStatusBadRequest);
    if (!needTarget(2) || !apOk(rec[3], 2))
      return kLibDone;
    return a.status(2, kStatusOk);
  // The count at offset 3 must be 1 to 64. The data phase holds count kind bytes padded to a
  // multiple of 4, followed by count 32-bit addresses: for count 5 that is 8 + 20 = 28 bytes,
  // which is 4*(5+2). The addresses are kept for the next 0x52.
  case 0x51: { // ReadWriteMisc, request: kinds then addresses
    if (!has(kRwMisc))
      break;
    uint32_t count = U32(rec, 3);
    if (count == 0 || count > kMiscMaxCount)
      return kLibBadRecord;
    uint32_t size = 4 * (count + (count + 3) / 4);
    if (!a.out(size))
      return kLibBadRecord;
    miscKinds_.assign(a.data, a.data + count);
    miscWords_.assign(count, 0);
    uint32_t words = ((count + 3) / 4) * 4;
    for (uint32_t i = 0; i < count; ++i)
      std::memcpy(&miscWords_[i], a.data + words + 4 * i, 4);
    return kLibDone;
  }
  // Returns count values followed by count element statuses (0x80 read, 0x08 failed). Each saved
  // address is rounded down to a word. Elements beyond the saved list stay zero.
  case 0x52: { // ReadWriteMisc, answer: values then element statuses
    if (!has(kRwMisc))
      break;
    uint32_t count = U32(rec, 3);
    if (count == 0 || count > kMiscMaxCount || !a.in(8 * count))
      return kLibBadRecord;
    a.clear(8 * count);
    for (uint32_t i = 0; i < count && i < miscWords_.size(); ++i) {
      uint32_t v = 0;
      bool ok = targetReady() && chip_->debugRead(miscWords_[i] & ~3u, 4, v);
      a.put32(4 * i, v);
      a.put32(4 * (count + i), ok ? 0x80 : 0x08);
    }
    return kLibDone;
  }
  case 0x53:
    if (!a.in(2))
      return kLibBadRecord;
    // A raw count: the largest misc list, or zero without the capability.
    a.put16(0, has(kRwMisc) ? uint16_t(kMiscMaxCount) : 0);
    return kLibDone;
  case 0x55:
    if (!a.in(2))
      return kLibBadRecord;
    return a.status(2, has(kCommand55) ? kStatusOk : kStatusNotSupported);
  // Fixed parameter values behind an OK status.
  case 0x57: // trace/UART parameter sets
    if (!a.in(36))
      return kLibBadRecord;
    if (!has(kUartParam))
      return a.status(36, kStatusNotSupported);
    a.status(36, kStatusOk);
    a.put32(4, 2000); // highest SWO rate in kbaud
    a.put32(8, 2);
    a.put32(12, 2000), a.put32(16, 1), a.put32(20, 1);
    a.put32(24, 1000), a.put32(28, 1), a.put32(32, 1);
    return kLibDone;
  // The first value goes at byte 2 and the buffer size at offset 4; the rest stays zero.
  case 0x58: // trace information
    if (!a.in(48))
      return kLibBadRecord;
    if (!has(kTraceInfo))
      return a.status(48, kStatusNotSupported);
    a.status(48, kStatusOk);
    a.put8(2, p.traceFirstValue);
    a.put32(4, p.traceBufferSize);
    return kLibDone;
  case 0x59:
    if (!a.in(16))
      return kLibBadRecord;
    if (!has(kPowerSynchro))
      return a.status(16, kStatusNotSupported);
    return a.status(16, kStatusOk);
  // Needs a 16-byte CDB (see carry); its 4*count bytes of data are accepted and dropped.
  case 0x5A:
    if (!has(kSwdMultidrop))
      break;
    if (!a.out(4u * U16(rec, 3)))
      return kLibBadRecord;
    return kLibDone;
  // The answer size grows with the count at offset 3: a count of 3 needs 10 bytes.
  case 0x5B: {
    uint32_t size = 2u * U16(rec, 3) + 4;
    if (!a.in(size))
      return kLibBadRecord;
    if (!has(kSwdMultidrop))
      return a.status(size, kStatusNotSupported);
    return a.status(size, kStatusOk); // no multidrop targets on this wire
  }
  // Picks the fastest profile clock not above the requested one, or the slowest clock if all are
  // faster. With the default SWD list, 4000 gives 3300 and 2 gives 5; the applied value is echoed
  // at offset 4.
  case 0x61: { // set a clock
    if (!a.in(8))
      return kLibBadRecord;
    if (!has(kGeneration3))
      return a.status(8, kStatusNotSupported);
    uint8_t iface = rec[3];
    if (iface > 1)
      return a.status(8, kStatusBadRequest);
    const auto& list = iface == 0 ? p.swdClocks : p.jtagClocks;
    uint32_t want = U32(rec, 5), applied = *std::min_element(list.begin(), list.end());
    for (uint32_t k : list)
      if (k <= want && k > applied)
        applied = k;
    (iface == 0 ? swdKHz_ : jtagKHz_) = applied;
    a.status(8, kStatusOk);
    a.put32(4, applied);
    return kLibDone;
  }
  // Current clock at 4, count at 8, clocks from 12; the 52-byte answer holds ten entries, and put8
  // drops any beyond that.
  case 0x62: { // clock list
    if (!a.in(52))
      return kLibBadRecord;
    if (!has(kGeneration3))
      return a.status(52, kStatusNotSupported);
    uint8_t iface = rec[3];
    if (iface > 1)
      return a.status(52, kStatusBadRequest);
    const auto& list = iface == 0 ? p.swdClocks : p.jtagClocks;
    a.status(52, kStatusOk);
    a.put32(4, iface == 0 ? swdKHz_ : jtagKHz_);
    a.put32(8, uint32_t(list.size()));
    for (size_t i = 0; i < list.size(); ++i)
      a.put32(12 + 4 * uint32_t(i), list[i]);
    return kLibDone;
  }
  // Echoes the selector, which must be 1, 2 or 4.
  case 0x63:
    if (!a.in(8))
      return kLibBadRecord;
    if (!has(kGeneration3))
      return a.status(8, kStatusNotSupported);
    if (rec[3] != 1 && rec[3] != 2 && rec[3] != 4)
      return a.status(8, kStatusBadRequest);
    a.status(8, kStatusOk);
    a.put32(4, rec[3]);
    return kLibDone;
  default:
    break;
  }
  // The generic answer for a known class with an unknown or gated subcommand.
  if (a.direction == 1 && a.data && a.length >= 2)
    return a.status(2, kStatusNotSupported);
  return kLibDone;
}

} // namespace sim
