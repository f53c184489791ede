/*
 * Presents a simulated Cortex-M chip to the probe layer by driving its architectural debug
 * registers through the chip's debug port. Halting, stepping and resetting write DHCSR, DEMCR and
 * AIRCR. Breakpoints in the code region take a flash-patch comparator; elsewhere they become BKPT
 * halfwords in memory, with the replaced halfword kept. write, stepOnce, go and reset cooperate to
 * keep those halfwords in place. Watchpoints program DWT comparators. The file also provides the
 * generic Target block transfers and the core-state mapping that the classic target uses as well.
 */
#include "target_cortexm.h"

#include <algorithm>

namespace sim::trovik {

namespace {

// DHCSR, DEMCR, AIRCR, the FPB control register, the first FPB comparator and the first DWT
// comparator, all in the system control space.
constexpr uint32_t kDhcsr = 0xE000EDF0;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kAircr = 0xE000ED0C;
constexpr uint32_t kFpCtrl = 0xE0002000;
constexpr uint32_t kFpComp0 = 0xE0002008;
constexpr uint32_t kDwtComp0 = 0xE0001020;

// Every DHCSR write carries this key in its upper half; the architecture ignores writes without
// it.
constexpr uint32_t kDhcsrKey = 0xA05F0000;
constexpr uint32_t kDebugEn = 1, kHaltBit = 2, kStepBit = 4;
constexpr uint32_t kVcCoreReset = 1;
// This is the Thumb BKPT #0 encoding that software breakpoints write into memory.
constexpr uint16_t kBkptInstruction = 0xBE00;
// The flash-patch unit reaches the code region only.
constexpr uint32_t kCodeRegionEnd = 0x20000000;

// Callers' register numbers, their DCRSR selectors and names.
struct RegisterInfo {
  unsigned index;
  int selector; // DCRSR REGSEL; -1 derived from another register
  const char* name;
};
// Indices 19 and 28-31 are absent, so reads, writes and names for them fail. The entries with
// selector -1 are always handled by _FieldOf before _Find is reached.
constexpr RegisterInfo kRegisters[] = {
    {0, 0, "R0"},          {1, 1, "R1"},         {2, 2, "R2"},           {3, 3, "R3"},
    {4, 4, "R4"},          {5, 5, "R5"},         {6, 6, "R6"},           {7, 7, "R7"},
    {8, 8, "R8"},          {9, 9, "R9"},         {10, 10, "R10"},        {11, 11, "R11"},
    {12, 12, "R12"},       {13, 13, "R13 (SP)"}, {14, 14, "R14 (LR)"},   {15, 15, "R15 (PC)"},
    {16, 16, "XPSR"},      {17, 17, "MSP"},      {18, 18, "PSP"},        {20, 20, "CFBP"},
    {21, -1, "APSR"},      {22, -1, "EPSR"},     {23, -1, "IPSR"},       {24, -1, "PRIMASK"},
    {25, -1, "BASEPRI"},   {26, -1, "FAULTMASK"}, {27, -1, "CONTROL"},   {32, 33, "FPSCR"},
};
// S0-S31 follow FPSCR as 33-64.
constexpr unsigned kFirstFpRegister = 33;
const char* const kFpNames[32] = {
    "S0",  "S1",  "S2",  "S3",  "S4",  "S5",  "S6",  "S7",  "S8",  "S9",  "S10",
    "S11", "S12", "S13", "S14", "S15", "S16", "S17", "S18", "S19", "S20", "S21",
    "S22", "S23", "S24", "S25", "S26", "S27", "S28", "S29", "S30", "S31"};

// A linear search that returns null for an index not in the table.
const RegisterInfo* _Find(unsigned index) {
  for (const auto& r : kRegisters)
    if (r.index == index)
      return &r;
  return nullptr;
}

// Position and width of the fields packed into xPSR (21-23) and into the
// CONTROL/FAULTMASK/BASEPRI/PRIMASK word (24-27).
struct Field {
  int source;
  unsigned shift;
  uint32_t mask;
};
// Example: BASEPRI (25) is bits 8-15 of word 20, so reading it shifts that word right by 8 and
// keeps 0xFF. APSR, EPSR and IPSR keep their bits in place in xPSR.
bool _FieldOf(unsigned index, Field& f) {
  switch (index) {
  case 21:
    f = {16, 0, 0xF80F0000};
    return true;
  case 22:
    f = {16, 0, 0x0700FC00};
    return true;
  case 23:
    f = {16, 0, 0x000001FF};
    return true;
  case 24:
    f = {20, 0, 0x1};
    return true;
  case 25:
    f = {20, 8, 0xFF};
    return true;
  case 26:
    f = {20, 16, 0x1};
    return true;
  case 27:
    f = {20, 24, 0x7};
    return true;
  default:
    return false;
  }
}

} // namespace

// A value outside the three listed kinds gets the same ID as CortexM4F.
uint32_t CoreIdOf(sim::CoreKind core) {
  switch (core) {
  case sim::CoreKind::CortexM3:
    return 0x030000FF;
  case sim::CoreKind::CortexM4F:
    return 0x0E0000FF;
  case sim::CoreKind::CortexM33:
    return 0x0E0200FF;
  }
  return 0x0E0000FF;
}

// Returns null, with error set by Chip::Create, when no chip can be built. Flash is loaded before
// power-on.
std::unique_ptr<CortexMTarget> CortexMTarget::Create(const sim::ChipProfile& profile,
                                                     const std::vector<uint8_t>& flash,
                                                     uint64_t clockHz, std::string& error) {
  auto chip = sim::Chip::Create(profile, error);
  if (!chip)
    return nullptr;
  std::unique_ptr<CortexMTarget> t(new CortexMTarget());
  chip->setFlash(flash);
  chip->powerOn();
  t->chip_ = std::move(chip);
  t->pacer_ = std::make_unique<sim::ChipPacer>(*t->chip_, clockHz);
  return t;
}

CortexMTarget::~CortexMTarget() {
  if (pacer_)
    pacer_->stopRealtime();
}

uint32_t CortexMTarget::coreId() const {
  return CoreIdOf(chip_->profile().core);
}

void CortexMTarget::enableDebug() {
  uint32_t dhcsr = 0;
  chip_->debugRead(kDhcsr, 4, dhcsr);
  // Keep the halt request of a halted core; a running one runs on.
  uint32_t halted = (dhcsr & (1u << 17)) ? kHaltBit : 0;
  chip_->debugWrite(kDhcsr, 4, kDhcsrKey | kDebugEn | halted);
}

bool CortexMTarget::read(uint32_t address, unsigned width, uint32_t& value) {
  return chip_->debugRead(address, width, value);
}

bool CortexMTarget::write(uint32_t address, unsigned width, uint32_t value) {
  // A breakpoint instruction in RAM stays in place under a write of its
  // halfword; the write changes the instruction it restores.
  for (auto& bp : breakpoints_) {
    // Only software breakpoints are in memory, and their halfword must lie wholly inside the
    // write, so byte writes never match. Example: a breakpoint at 0x20000102 and a word write of
    // 0x11223344 at 0x20000100 give shift 16; saved becomes 0x1122 and 0xBE003344 is written.
    if (bp.comparator < 0 && address <= bp.address && bp.address + 2 <= address + width) {
      unsigned shift = 8 * (bp.address - address);
      bp.saved = uint16_t(value >> shift);
      value = (value & ~(0xFFFFu << shift)) | (uint32_t(kBkptInstruction) << shift);
    }
  }
  return chip_->debugWrite(address, width, value);
}

// Indices 33-64 are S0-S31 at selectors 64-95, so index 40 (S7) reads selector 71. Indices 21-27
// are fields cut out of a shared word, and everything else maps through kRegisters.
bool CortexMTarget::readRegister(unsigned index, uint32_t& value) {
  if (index >= kFirstFpRegister && index < kFirstFpRegister + 32)
    return chip_->readCoreRegister(64 + (index - kFirstFpRegister), value);
  Field f;
  if (_FieldOf(index, f)) {
    uint32_t w = 0;
    if (!chip_->readCoreRegister(unsigned(f.source), w))
      return false;
    value = (w >> f.shift) & f.mask;
    return true;
  }
  const RegisterInfo* r = _Find(index);
  return r && chip_->readCoreRegister(unsigned(r->selector), value);
}

bool CortexMTarget::writeRegister(unsigned index, uint32_t value) {
  if (index >= kFirstFpRegister && index < kFirstFpRegister + 32)
    return chip_->writeCoreRegister(64 + (index - kFirstFpRegister), value);
  Field f;
  if (_FieldOf(index, f)) {
    uint32_t w = 0;
    if (!chip_->readCoreRegister(unsigned(f.source), w))
      return false;
    // Read-modify-write: only the field's bits change and the rest of the shared word is written
    // back as read. Value bits beyond the field are dropped.
    w = (w & ~(f.mask << f.shift)) | ((value & f.mask) << f.shift);
    return chip_->writeCoreRegister(unsigned(f.source), w);
  }
  const RegisterInfo* r = _Find(index);
  return r && chip_->writeCoreRegister(unsigned(r->selector), value);
}

// Returns null for S0-S31 and FPSCR on a chip without an FPU, and for unlisted indices, so callers
// can tell which registers exist.
const char* CortexMTarget::registerName(unsigned index) const {
  if (index >= kFirstFpRegister && index < kFirstFpRegister + 32)
    return chip_->profile().hasFpu() ? kFpNames[index - kFirstFpRegister] : nullptr;
  if (index == 32 && !chip_->profile().hasFpu())
    return nullptr;
  const RegisterInfo* r = _Find(index);
  return r ? r->name : nullptr;
}

// PoweredOff, and any value not listed, maps to Off.
RunState RunStateOf(sim::CoreState state) {
  switch (state) {
  case sim::CoreState::Running:
    return RunState::Running;
  case sim::CoreState::Halted:
    return RunState::Halted;
  case sim::CoreState::LockedUp:
    return RunState::LockedUp;
  case sim::CoreState::HeldInReset:
    return RunState::InReset;
  case sim::CoreState::PoweredOff:
    break;
  }
  return RunState::Off;
}

RunState CortexMTarget::state() const {
  return RunStateOf(chip_->state());
}

bool CortexMTarget::halt() {
  if (!chip_->isPowered())
    return false;
  // True only if the core reports Halted after the halt request.
  chip_->debugWrite(kDhcsr, 4, kDhcsrKey | kDebugEn | kHaltBit);
  return chip_->state() == sim::CoreState::Halted;
}

const CortexMTarget::Breakpoint* CortexMTarget::breakpointAt(uint32_t address) const {
  for (const auto& bp : breakpoints_)
    if (bp.address == (address & ~1u))
      return &bp;
  return nullptr;
}

// Steps one instruction through the DHCSR step bit. go and step both use it. True when the core
// ends halted or locked up.
bool CortexMTarget::stepOnce() {
  uint32_t pc = 0;
  if (!chip_->readCoreRegister(15, pc))
    return false;
  // A breakpoint halts before its instruction: take it away for the step.
  Breakpoint* bp = const_cast<Breakpoint*>(breakpointAt(pc));
  if (bp)
    arm(*bp, false);
  chip_->debugWrite(kDhcsr, 4, kDhcsrKey | kDebugEn | kStepBit);
  if (bp)
    arm(*bp, true);
  return chip_->state() == sim::CoreState::Halted || chip_->state() == sim::CoreState::LockedUp;
}

// A halted core sitting on a breakpoint would stop there at once, so it is stepped past it first.
// If the step does not leave it halted, go fails; if the step lands on another breakpoint, the
// core stays halted and go returns true.
bool CortexMTarget::go() {
  if (chip_->state() == sim::CoreState::Running)
    return true;
  if (chip_->state() != sim::CoreState::Halted)
    return false;
  uint32_t pc = 0;
  if (chip_->readCoreRegister(15, pc) && breakpointAt(pc)) {
    stepOnce();
    if (chip_->state() != sim::CoreState::Halted)
      return false;
    if (chip_->readCoreRegister(15, pc) && breakpointAt(pc))
      return true; // the step ran onto the next breakpoint
  }
  chip_->debugWrite(kDhcsr, 4, kDhcsrKey | kDebugEn);
  return true;
}

bool CortexMTarget::step() {
  if (chip_->state() != sim::CoreState::Halted)
    return false;
  return stepOnce();
}

bool CortexMTarget::reset(int type, bool haltAfter) {
  if (!chip_->isPowered())
    chip_->powerOn();
  uint32_t demcr = 0;
  chip_->debugRead(kDemcr, 4, demcr);
  // With haltAfter, vector catch on core reset makes the core halt at the reset vector. DEMCR is
  // written back afterwards without the catch bit.
  if (haltAfter)
    chip_->debugWrite(kDemcr, 4, demcr | kVcCoreReset);
  chip_->debugWrite(kDhcsr, 4, kDhcsrKey | kDebugEn);
  if (type == 2) {
    // The reset line: the whole chip, debug settings kept.
    chip_->setResetLine(true);
    chip_->setResetLine(false);
  } else {
    // 0 and the others: the system reset request; 1: the core only.
    chip_->debugWrite(kAircr, 4, 0x05FA0000u | (type == 1 ? 1u : 4u));
  }
  chip_->debugWrite(kDemcr, 4, demcr & ~kVcCoreReset);
  // Halting directly is the fallback when vector catch did not leave the core halted.
  if (haltAfter && chip_->state() != sim::CoreState::Halted)
    halt();
  // A reset clears the flash-patch unit: set the breakpoints again.
  for (auto& bp : breakpoints_)
    arm(bp, true);
  return true;
}

// FPB revision 2 takes the address plus the enable bit. Revision 1 takes address bits 28:2 and a
// replace field that picks the upper halfword when bit 1 is set. Example for revision 1 at 0x102:
// 0x80000101. Disabling writes 0, and FP_CTRL is enabled on every call.
bool CortexMTarget::setComparator(int comparator, uint32_t address, bool enable) {
  uint32_t value = 0;
  if (enable) {
    if (chip_->profile().fpbRevision == 2)
      value = (address & ~1u) | 1u;
    else
      value = (address & 0x1FFFFFFCu) | ((address & 2) ? 0x80000000u : 0x40000000u) | 1u;
  }
  chip_->debugWrite(kFpCtrl, 4, 3); // KEY | ENABLE
  return chip_->debugWrite(kFpComp0 + 4 * uint32_t(comparator), 4, value);
}

// Comparator breakpoints switch their comparator on or off; software ones write BKPT or the saved
// halfword.
bool CortexMTarget::arm(Breakpoint& bp, bool on) {
  if (bp.comparator >= 0)
    return setComparator(bp.comparator, bp.address, on);
  return chip_->debugWrite(bp.address, 2, on ? kBkptInstruction : bp.saved);
}

// The Thumb bit is dropped. A breakpoint already at the address returns its handle with no use
// count. Below 0x20000000 the first comparator no other breakpoint holds is taken, and -1 is
// returned when all are held; elsewhere the halfword is saved and BKPT is written.
int CortexMTarget::setBreakpoint(uint32_t address, uint32_t mode) {
  address &= ~1u;
  if (const Breakpoint* old = breakpointAt(address))
    return old->handle;
  Breakpoint bp;
  bp.address = address;
  bp.mode = mode;
  if (address < kCodeRegionEnd) {
    unsigned n = chip_->profile().fpbCodeComparators;
    for (unsigned c = 0; c < n && bp.comparator < 0; ++c)
      if (std::none_of(breakpoints_.begin(), breakpoints_.end(),
                       [c](const Breakpoint& b) { return b.comparator == int(c); }))
        bp.comparator = int(c);
    if (bp.comparator < 0)
      return -1; // every comparator in use
  } else {
    uint32_t w = 0;
    if (!chip_->debugRead(address, 2, w))
      return -1;
    bp.saved = uint16_t(w);
  }
  if (!arm(bp, true))
    return -1;
  bp.handle = nextHandle_++;
  breakpoints_.push_back(bp);
  return bp.handle;
}

bool CortexMTarget::clearBreakpoint(int handle) {
  for (auto it = breakpoints_.begin(); it != breakpoints_.end(); ++it) {
    if (it->handle == handle) {
      arm(*it, false);
      breakpoints_.erase(it);
      return true;
    }
  }
  return false;
}

int CortexMTarget::findBreakpoint(uint32_t address) const {
  const Breakpoint* bp = breakpointAt(address);
  return bp ? bp->handle : 0;
}

int CortexMTarget::setWatchpoint(uint32_t address, uint32_t addressMask, uint32_t data,
                                 uint32_t dataMask, uint32_t ctrl, uint32_t ctrlMask) {
  unsigned n = chip_->profile().dwtComparators;
  int free = -1;
  for (unsigned c = 0; c < n && free < 0; ++c)
    if (std::none_of(watchpoints_.begin(), watchpoints_.end(),
                     [c](const Watchpoint& w) { return w.comparator == c; }))
      free = int(c);
  if (free < 0)
    return -1;
  // The mask gives the address bits ignored; DWT masks whole low bits.
  unsigned maskBits = 0;
  // Counts the run of low one bits: mask 0x7 gives 3, and mask 0x5 gives 1 because counting stops
  // at the first zero bit.
  while (maskBits < 31 && (addressMask >> maskBits) & 1)
    ++maskBits;
  // Control bit 0 is the direction (1 = write); masked, both directions.
  uint32_t function = (ctrlMask & 1) ? 7 : ((ctrl & 1) ? 6 : 5);
  // Comparators sit in 16-byte blocks with COMP, MASK and FUNCTION at offsets 0, 4 and 8, so
  // comparator 2 starts at 0xE0001040. FUNCTION 5 watches reads, 6 watches writes and 7 watches
  // both.
  uint32_t base = kDwtComp0 + 16 * uint32_t(free);
  chip_->debugWrite(base, 4, address & ~addressMask);
  chip_->debugWrite(base + 4, 4, maskBits);
  chip_->debugWrite(base + 8, 4, function);
  Watchpoint w;
  w.handle = nextHandle_++;
  w.comparator = unsigned(free);
  watchpoints_.push_back(w);
  return w.handle;
}

bool CortexMTarget::clearWatchpoint(int handle) {
  for (auto it = watchpoints_.begin(); it != watchpoints_.end(); ++it) {
    if (it->handle == handle) {
      // FUNCTION 0 disables the comparator; COMP and MASK keep their old values.
      chip_->debugWrite(kDwtComp0 + 16 * it->comparator + 8, 4, 0);
      watchpoints_.erase(it);
      return true;
    }
  }
  return false;
}

// Reports the comparators the profile has, not how many are in use.
int CortexMTarget::numWatchpoints() const {
  return int(chip_->profile().dwtComparators);
}

// ------------------------------------------------------------ Target helpers

uint32_t Target::readBlock(uint32_t address, uint32_t n, uint8_t* out) {
  // Aligned words are used while at least four bytes remain, single bytes otherwise, and words are
  // unpacked little-endian. Example: 8 bytes from 0x1001 are bytes at 0x1001-0x1003, a word at
  // 0x1004 and a byte at 0x1008. The loop stops at the first failed read.
  uint32_t done = 0;
  while (done < n) {
    uint32_t a = address + done;
    uint32_t value = 0;
    if ((a & 3) == 0 && n - done >= 4) {
      if (!read(a, 4, value))
        break;
      for (unsigned i = 0; i < 4; ++i)
        out[done + i] = uint8_t(value >> (8 * i));
      done += 4;
    } else {
      if (!read(a, 1, value))
        break;
      out[done++] = uint8_t(value);
    }
  }
  return done;
}

uint32_t Target::writeBlock(uint32_t address, uint32_t n, const uint8_t* in) {
  // Uses the same word-or-byte split as readBlock and packs bytes little-endian. It goes through
  // the virtual write, so CortexMTarget keeps its BKPT halfwords. Returns the bytes written before
  // the first failure.
  uint32_t done = 0;
  while (done < n) {
    uint32_t a = address + done;
    if ((a & 3) == 0 && n - done >= 4) {
      uint32_t v = uint32_t(in[done]) | uint32_t(in[done + 1]) << 8 |
                   uint32_t(in[done + 2]) << 16 | uint32_t(in[done + 3]) << 24;
      if (!write(a, 4, v))
        break;
      done += 4;
    } else {
      if (!write(a, 1, in[done]))
        break;
      ++done;
    }
  }
  return done;
}

// The time is whatever the target's pacer reports.
uint64_t Target::nowUs() {
  return pacer().nowUs();
}

} // namespace sim::trovik
