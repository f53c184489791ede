/*
 * Drives a simulated classic ARM chip for the probe layer. Create pairs the chip with a pacer that
 * advances it by instruction count, and BuildFlashImage turns a firmware file into the flash image
 * Create takes. Execution requests pass straight to the chip, except that go and step first call
 * settleBreakpoints. Breakpoints take one of the two EmbeddedICE units when freeUnit finds one;
 * otherwise they become software breakpoints, accepted only in RAM, with use counts and pending
 * flags. Watchpoints always need a unit. unitOwner_ ties each unit to the handle holding it, and
 * breakpoints and watchpoints draw handles from one counter.
 */
#include "target_classic.h"

#include <algorithm>

#include "elf_image.h"

namespace sim::trovik {

namespace {

// What a breakpoint unit compares: an instruction fetch (nOPC low) at the
// address, whatever the size, direction and data.
constexpr uint32_t kFetchControl = sim::ice::kCtrlEnable;
// This pair is what programBreakpoint puts into the unit's control value and control mask for
// every breakpoint.
constexpr uint32_t kFetchControlMask = 0xF7;

// Breakpoint type of the information record: the mode (1 ARM, 2 Thumb) and
// "any implementation" (RAM and flash permitted, hardware preferred).
constexpr uint32_t kTypeAnyImplementation = 0x130;
// Implementation flags of a software breakpoint waiting for the next run.
constexpr uint32_t kToBeSet = 0x6;
// These flags are ORed into the implementation flags that breakpointInfo and breakpointFlags
// report, and settleBreakpoints resets them to 0.
constexpr uint32_t kToBeCleared = 0x4;

// A software breakpoint is accepted only where this holds, that is, at an address inside the
// profile's RAM range.
bool _InRam(const sim::ClassicProfile& p, uint32_t address) {
  return p.ram.contains(address);
}

} // namespace

// Returns null, with error set by ClassicChip::Create, when no chip can be built. Flash is loaded
// before power-on. The pacer asks for n instructions and is told how far the chip's instruction
// count actually moved.
std::unique_ptr<ClassicTarget> ClassicTarget::Create(const sim::ClassicProfile& profile,
                                                     const std::vector<uint8_t>& flash,
                                                     uint64_t clockHz, std::string& error) {
  auto chip = sim::ClassicChip::Create(profile, error);
  if (!chip)
    return nullptr;
  std::unique_ptr<ClassicTarget> t(new ClassicTarget());
  chip->setFlash(flash);
  chip->powerOn();
  t->chip_ = std::move(chip);
  sim::ClassicChip* c = t->chip_.get();
  t->pacer_ = std::make_unique<sim::ChipPacer>(
      [c](uint64_t n) {
        uint64_t before = c->instructionCount();
        c->advance(n);
        return c->instructionCount() - before;
      },
      clockHz);
  return t;
}

bool ClassicTarget::BuildFlashImage(const sim::ClassicProfile& profile, const std::string& elfPath,
                                    std::vector<uint8_t>& image, std::string& error) {
  sim::ElfImage elf;
  if (!elf.load(elfPath, error))
    return false;
  // Every byte starts as 0xFF, which is erased flash, so bytes that no segment covers stay erased.
  image.assign(profile.flash.size, 0xFF);
  bool any = false;
  for (const auto& s : elf.segments()) {
    // Empty segments are skipped, and so are segments whose start address lies outside flash; the
    // length is checked only in the next step.
    if (s.bytes.empty() || !profile.flash.contains(s.physicalAddress))
      continue;
    uint32_t off = s.physicalAddress - profile.flash.base;
    // Example: flash of 0x10000 bytes and a segment at offset 0xFF00 with 0x200 bytes; only 0x100
    // bytes are left, so the whole build fails.
    if (s.bytes.size() > image.size() - off) {
      error = elfPath + ": a segment does not fit into flash";
      return false;
    }
    std::copy(s.bytes.begin(), s.bytes.end(), image.begin() + off);
    any = true;
  }
  // The error is set only when nothing was copied, so true means at least one segment landed in
  // flash.
  if (!any)
    error = elfPath + ": no loadable segment falls into flash";
  return any;
}

// The pacer's realtime running is stopped before the members, chip included, are destroyed.
ClassicTarget::~ClassicTarget() {
  if (pacer_)
    pacer_->stopRealtime();
}

// Arm926 gives 9 and any other classic core gives 7; coreId and scanLength choose their values by
// the same test.
int ClassicTarget::deviceFamily() const {
  return chip_->profile().core == sim::ClassicCore::Arm926 ? 9 : 7;
}

uint32_t ClassicTarget::coreId() const {
  return chip_->profile().core == sim::ClassicCore::Arm926 ? 0x09260000u : 0x07000000u;
}

int ClassicTarget::scanLength() const {
  return chip_->profile().core == sim::ClassicCore::Arm926 ? 5 : 4;
}

bool ClassicTarget::read(uint32_t address, unsigned width, uint32_t& value) {
  return chip_->debugRead(address, width, value);
}
bool ClassicTarget::write(uint32_t address, unsigned width, uint32_t value) {
  return chip_->debugWrite(address, width, value);
}
bool ClassicTarget::readRegister(unsigned index, uint32_t& value) {
  return chip_->readRegister(index, value);
}
bool ClassicTarget::writeRegister(unsigned index, uint32_t value) {
  return chip_->writeRegister(index, value);
}
const char* ClassicTarget::registerName(unsigned index) const {
  return sim::ClassicChip::RegisterName(index);
}

RunState ClassicTarget::state() const {
  return RunStateOf(chip_->state());
}

// Refused when the chip is unpowered; otherwise true only if the chip reports Halted after the
// request.
bool ClassicTarget::halt() {
  if (!chip_->isPowered())
    return false;
  chip_->halt();
  return chip_->state() == sim::CoreState::Halted;
}

// A core that is already running counts as success, and any state other than Running or Halted
// refuses. Pending software-breakpoint changes are settled before the core runs.
bool ClassicTarget::go() {
  if (chip_->state() == sim::CoreState::Running)
    return true;
  if (chip_->state() != sim::CoreState::Halted)
    return false;
  settleBreakpoints();
  chip_->go();
  return true;
}

// True only when the single step ends with the core halted again.
bool ClassicTarget::step() {
  if (chip_->state() != sim::CoreState::Halted)
    return false;
  settleBreakpoints();
  chip_->step();
  return chip_->state() == sim::CoreState::Halted;
}

// Powers the chip on if needed and always returns true.
bool ClassicTarget::reset(int type, bool haltAfter) {
  if (!chip_->isPowered())
    chip_->powerOn();
  // Type 3 is "no reset": the core is only halted.
  if (type != 3)
    chip_->reset();
  // Nothing runs between the reset and the halt: the core stops at the
  // reset vector, as with a breakpoint at 0 or vector catch.
  if (haltAfter && chip_->state() != sim::CoreState::Halted)
    chip_->halt();
  return true;
}

// A unit is free only when no handle owns it and its control value lacks the enable bit. A unit
// set through setBreakpointUnit or written through the ICE registers is therefore never handed
// out. Unit 0 is tried before 1; -1 when both are taken.
int ClassicTarget::freeUnit() const {
  for (unsigned u = 0; u < 2; ++u)
    if (unitOwner_[u] == 0 && !(chip_->iceUnit(u).cv & sim::ice::kCtrlEnable))
      return int(u);
  return -1;
}

void ClassicTarget::programBreakpoint(unsigned unit, uint32_t address, uint32_t mode) {
  // The ignored low address bits match the instruction size: bit 0 for Thumb, bits 0-1 for ARM. An
  // ARM breakpoint at 0x1002 compares 0x1000 with mask 3, and the all-ones data mask makes the
  // data a don't-care.
  uint32_t ignore = mode == 2 ? 1u : 3u;
  chip_->setIceUnit(unit, sim::IceUnit{address & ~ignore, ignore, 0, 0xFFFFFFFF, kFetchControl,
                                       kFetchControlMask});
}

// Mode 0 is taken as ARM, and modes above 2 are refused. The address is aligned to the mode, so
// ARM 0x1003 becomes 0x1000. A match on address and mode gains a use and keeps its handle;
// otherwise it takes a free unit or goes into software, and returns -1 when neither works.
int ClassicTarget::setBreakpoint(uint32_t address, uint32_t mode) {
  if (mode == 0)
    mode = 1;
  if (mode > 2)
    return -1;
  address &= mode == 2 ? ~1u : ~3u;
  for (auto& bp : breakpoints_)
    if (bp.address == address && bp.mode == mode) {
      // One waiting to be cleared is still in memory: it simply stays.
      if (bp.uses == 0) {
        // Its last use was given back, so the chip had already dropped it; it goes back in and
        // loses its to-be-cleared flag.
        chip_->addSoftwareBreakpoint(address);
        bp.pending = 0;
      }
      ++bp.uses;
      return bp.handle;
    }
  Breakpoint bp;
  bp.address = address;
  bp.mode = mode;
  int unit = freeUnit();
  if (unit >= 0) {
    programBreakpoint(unsigned(unit), address, mode);
    bp.unit = unit;
  } else if (!_InRam(chip_->profile(), address) || !chip_->addSoftwareBreakpoint(address)) {
    return -1;
  }
  // Handles start at 1 and come from a counter shared with watchpoints, so 0 can mean "none" in
  // unitOwner_ and findBreakpoint.
  bp.handle = nextHandle_++;
  if (bp.unit >= 0)
    unitOwner_[size_t(bp.unit)] = bp.handle;
  else
    bp.pending = kToBeSet;
  breakpoints_.push_back(bp);
  return bp.handle;
}

// Units other than 0 and 1 are refused. The unit is programmed as an ARM-mode fetch breakpoint
// with no owner and no record, so it appears in no list and stays out of freeUnit's reach while
// enabled.
int ClassicTarget::setBreakpointUnit(unsigned unit, uint32_t address) {
  if (unit >= 2)
    return -1;
  // The unit is taken as it is, from whoever held it.
  int owner = unitOwner_[unit];
  if (owner != 0) {
    // The previous holder's record is removed without a clear call, so its handle becomes unknown
    // to clearBreakpoint and clearWatchpoint.
    breakpoints_.erase(std::remove_if(breakpoints_.begin(), breakpoints_.end(),
                                      [&](const Breakpoint& b) { return b.handle == owner; }),
                       breakpoints_.end());
    watchpoints_.erase(std::remove_if(watchpoints_.begin(), watchpoints_.end(),
                                      [&](const Watchpoint& w) { return w.handle == owner; }),
                       watchpoints_.end());
    unitOwner_[unit] = 0;
  }
  programBreakpoint(unit, address, 1);
  return 0;
}

// Fails for an unknown handle and for one already at zero uses. Each call gives back one use, and
// the record changes only when the last use goes.
bool ClassicTarget::clearBreakpoint(int handle) {
  auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(),
                         [&](const Breakpoint& b) { return b.handle == handle; });
  if (it == breakpoints_.end() || it->uses == 0)
    return false;
  if (--it->uses > 0)
    return true;
  if (it->unit >= 0) {
    chip_->setIceUnit(unsigned(it->unit), sim::IceUnit{});
    unitOwner_[size_t(it->unit)] = 0;
  } else {
    // The core is halted until the next run: taking it out of the chip now
    // is the same as restoring memory then.
    chip_->removeSoftwareBreakpoint(it->address);
    // A software breakpoint set since the last run never went into memory, so its record is
    // dropped at once. One that did go in stays flagged, with no use, until settleBreakpoints.
    if (it->pending != kToBeSet) {
      it->pending = kToBeCleared;
      return true;
    }
  }
  breakpoints_.erase(it);
  return true;
}

// Runs just before the core runs: records with no use are dropped and the rest lose their pending
// flags, since memory now matches the list.
void ClassicTarget::settleBreakpoints() {
  breakpoints_.erase(std::remove_if(breakpoints_.begin(), breakpoints_.end(),
                                    [](const Breakpoint& b) { return b.uses == 0; }),
                     breakpoints_.end());
  for (auto& bp : breakpoints_)
    bp.pending = 0;
}

// Compares the address aligned to each breakpoint's own mode, so Thumb 0x2001 finds a Thumb
// breakpoint at 0x2000. Records with no use are skipped, and 0 means none was found.
int ClassicTarget::findBreakpoint(uint32_t address) const {
  for (const auto& bp : breakpoints_)
    if (bp.uses > 0 && bp.address == (address & (bp.mode == 2 ? ~1u : ~3u)))
      return bp.handle;
  return 0;
}

// Needs a free unit and returns -1 without one. Address, data and their masks go into the unit as
// given; the control value keeps bits 0-8 and the control mask keeps bits 0-7.
int ClassicTarget::setWatchpoint(uint32_t address, uint32_t addressMask, uint32_t data,
                                 uint32_t dataMask, uint32_t ctrl, uint32_t ctrlMask) {
  int unit = freeUnit();
  if (unit < 0)
    return -1;
  // Enabled whatever bit 8 of the control value says: callers differ in
  // whether they pass it.
  chip_->setIceUnit(unsigned(unit), sim::IceUnit{address, addressMask, data, dataMask,
                                                 (ctrl | sim::ice::kCtrlEnable) & 0x1FF,
                                                 ctrlMask & 0xFF});
  Watchpoint wp;
  wp.handle = nextHandle_++;
  wp.unit = unsigned(unit);
  unitOwner_[size_t(unit)] = wp.handle;
  watchpoints_.push_back(wp);
  return wp.handle;
}

// Clearing zeroes the unit's registers and frees its owner slot, so freeUnit can hand the unit out
// again.
bool ClassicTarget::clearWatchpoint(int handle) {
  auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(),
                         [&](const Watchpoint& w) { return w.handle == handle; });
  if (it == watchpoints_.end())
    return false;
  chip_->setIceUnit(it->unit, sim::IceUnit{});
  unitOwner_[it->unit] = 0;
  watchpoints_.erase(it);
  return true;
}

// Counts the watchpoints currently set, not the units that could hold one.
int ClassicTarget::numWatchpoints() const {
  return int(watchpoints_.size());
}

// The index runs over records in the order they were set, including unused ones waiting to be
// cleared. out[3] combines bit 0, set for a unit, with the pending flags.
bool ClassicTarget::breakpointInfo(int index, uint32_t out[5]) const {
  if (index < 0 || size_t(index) >= breakpoints_.size())
    return false;
  const Breakpoint& bp = breakpoints_[size_t(index)];
  out[0] = uint32_t(bp.handle);
  out[1] = bp.address;
  out[2] = bp.mode | kTypeAnyImplementation;
  out[3] = (bp.unit >= 0 ? 1u : 0u) | bp.pending;
  out[4] = bp.uses;
  return true;
}

int ClassicTarget::breakpointFlags(int handle) const {
  for (const auto& bp : breakpoints_)
    if (bp.handle == handle)
      return int((bp.unit >= 0 ? 1u : 0u) | bp.pending);
  return -1;
}

// The unit is read back on each call, so a change made through the ICE registers shows up here.
bool ClassicTarget::watchpointInfo(int index, uint32_t out[7]) const {
  if (index < 0 || size_t(index) >= watchpoints_.size())
    return false;
  const Watchpoint& wp = watchpoints_[size_t(index)];
  sim::IceUnit u = chip_->iceUnit(wp.unit);
  const uint32_t values[7] = {uint32_t(wp.handle), u.av, u.am, u.dv, u.dm, u.cv, u.cm};
  std::copy(values, values + 7, out);
  return true;
}

// Commands 0, 1, 2 and 20 need no data word. Every other command needs a non-null data pointer,
// and unknown commands return -1.
int ClassicTarget::traceControl(uint32_t command, uint32_t* data) {
  sim::ClassicChip& c = *chip_;
  switch (command) {
  case 0: // stop
    c.setTraceEnabled(false);
    return 0;
  case 1: // start
    c.setTraceEnabled(true);
    return 0;
  case 2: // flush and start again
    c.clearTrace();
    c.setTraceEnabled(true);
    return 0;
  case 20: // flush
    c.clearTrace();
    return 0;
  default:
    break;
  }
  if (!data)
    return -1;
  switch (command) {
  case 16: // capacity in entries
    *data = c.traceCapacity();
    return 0;
  case 17: // set the capacity (the ring is emptied)
    return c.setTraceCapacity(*data) ? 0 : -1;
  case 18: // entries held
    *data = c.traceCount();
    return 0;
  case 19: // recording?
    *data = c.traceEnabled() ? 1 : 0;
    return 0;
  case 32: // buffer format: only the plain address format is offered
    // Only this one value is accepted, and nothing is stored either way.
    return *data == 0x100 ? 0 : -1;
  default:
    return -1;
  }
}

} // namespace sim::trovik
