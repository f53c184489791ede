/*
 * Sets, finds and clears GDB watchpoints on the core's DWT comparators, keeping a record per
 * comparator that mirrors what was written. create probes the unit to pick the Armv7-M or Armv8-M
 * subclass, and reset_hw_wtchpt_module must run next: it counts the comparators and frees only the
 * records of those that exist. add_hw_wtchpoint computes the aligned power-of-two range, checks it
 * against the subclass's limit and leaves the register writes to the subclass's programComparator
 * before filling the record. delete_hw_wtchpoint disables the comparator and then frees its
 * record. All register traffic goes through readWord and writeWord on the module's access port.
 */
#include "modules/hw_watchpt_module.h"

#include "probe/dbgdev_access.h"
#include "server/dbg_log.h"

namespace {

// Armv8-M DWT_DEVARCH: ARCHITECT Arm (bits 31:21), PRESENT (bit 20), ARCHID
// of the Armv8-M DWT (bits 15:0).
constexpr uint32_t kDevarchArchitectArm = 0x23B;
constexpr uint32_t kDevarchPresent = 1u << 20;
constexpr uint32_t kDevarchDwtV8 = 0x1A02;

// Armv8-M DWT_FUNCTION fields the module writes.
constexpr uint32_t kV8FunctionWritable = 0x00000C3F; // DATAVSIZE, ACTION, MATCH
constexpr uint32_t kV8ActionDebugEvent = 0x10;
constexpr uint32_t kV8MatchAccess = 4;
constexpr uint32_t kV8MatchWrite = 5;
constexpr uint32_t kV8MatchRead = 6;

// CPUID part numbers of Armv8-M cores, for a DWT that cannot be asked.
bool _armv8mPart(uint32_t coreId) {
  // The range is inclusive, and isArmv8mDwt consults it only when neither the DEVARCH test nor the
  // function-register test gave an answer.
  return coreId >= 0xD20 && coreId <= 0xD24;
}

} // namespace

// ------------------------------------------------------------ creation

bool HwWatchPtModule::isArmv8mDwt(int apId, uint32_t coreId) {
  // A throwaway Armv7-M module used only for its word reads on apId; nothing is written while
  // probing.
  QuorraHwWatchPtModuleM4M7 probe(apId);
  uint32_t devarch = 0;
  // All three fields must agree; a failed read or any other value falls through to the next test
  // instead of answering false.
  if (probe.readWord(kDwtDevarch, devarch) && (devarch >> 21) == kDevarchArchitectArm &&
      (devarch & kDevarchPresent) != 0 && (devarch & 0xFFFF) == kDevarchDwtV8) {
    return true;
  }
  // Bits 31:27 of an Armv8-M function register identify what the
  // comparator can match; on Armv7-M they are reserved and read as zero.
  uint32_t ctrl = 0;
  uint32_t function = 0;
  // The function register is read only when DWT_CTRL reports at least one comparator; once it is
  // read its answer is final, so a zero ID field returns false without checking the part number.
  if (probe.readWord(kDwtCtrl, ctrl) && (ctrl >> 28) != 0 &&
      probe.readWord(dwtFunction(0), function)) {
    return (function >> 27) != 0;
  }
  // Reached when DWT_CTRL or the function register cannot be read, or when the unit reports no
  // comparators.
  return _armv8mPart(coreId);
}

HwWatchPtModule* HwWatchPtModule::create(int apId, uint32_t coreId) {
  if (isArmv8mDwt(apId, coreId)) {
    // Before reset_hw_wtchpt_module runs, every record reads free and comparators_ is zero, so the
    // caller must reset the module before adding watchpoints.
    return new QuorraHwWatchPtModuleM33(apId);
  }
  return new QuorraHwWatchPtModuleM4M7(apId);
}

// ------------------------------------------------------------ helpers

bool HwWatchPtModule::readWord(uint32_t address, uint32_t& value) const {
  uint8_t bytes[4];
  if (DbgDevAccess::getInstance().ReadMemory(address, bytes, 4, nullptr, apId_) != 0) {
    return false;
  }
  // Target words are little-endian: the bytes 78 56 34 12 give 0x12345678.
  value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
          uint32_t(bytes[3]) << 24;
  return true;
}

bool HwWatchPtModule::writeWord(uint32_t address, uint32_t value) const {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return DbgDevAccess::getInstance().WriteMemory(address, bytes, 4, nullptr, apId_) == 0;
}

int HwWatchPtModule::findFreeRecord() const {
  // All kMaxComparators records are scanned, not just comparators_; the records of missing
  // comparators stay used after reset, so they are never handed out.
  for (int n = 0; n < kMaxComparators; ++n) {
    if (records_[n].used == 0) {
      return n;
    }
  }
  return -1;
}

int HwWatchPtModule::findRecord(uint32_t address, uint32_t length, int kind) const {
  // Only comparators that exist: the others are taken but watch nothing.
  for (int n = 0; n < comparators_; ++n) {
    const HwWatchPtRecord& r = records_[n];
    // Address, length and kind must all match, so a read and a write watchpoint on one variable
    // take two records.
    if (r.used != 0 && r.address == address && r.length == length && r.accessKind == kind) {
      return n;
    }
  }
  return -1;
}

void HwWatchPtModule::fillRecord(int n, uint32_t address, uint32_t length, uint32_t base,
                                 uint32_t sizeCode, int kind, uint32_t functionValue) {
  HwWatchPtRecord& r = records_[n];
  r.used = 1;
  r.address = address;
  r.length = length;
  r.rangeBase = base;
  r.sizeCode = sizeCode;
  r.accessKind = kind;
  r.functionValue = functionValue;
}

void HwWatchPtModule::clearRecord(int n) {
  records_[n].used = 0;
}

// ------------------------------------------------------------ operations

int HwWatchPtModule::reset_hw_wtchpt_module() {
  const char* name = "reset_hw_wtchpt_module";
  comparators_ = 0;
  for (HwWatchPtRecord& r : records_) {
    // Every record starts taken, and only the loop below frees the records of comparators the unit
    // reports; NUMCOMP 2 leaves records 2 and 3 taken until the next reset.
    r = HwWatchPtRecord();
    r.used = 1; // until the unit says the comparator exists
  }
  uint32_t demcr = 0;
  if (!readWord(kDemcr, demcr) || !writeWord(kDemcr, demcr | kDemcrTrcena)) {
    return -1;
  }
  uint32_t ctrl = 0;
  if (!readWord(kDwtCtrl, ctrl)) {
    return -1;
  }
  const int numComp = static_cast<int>(ctrl >> 28);
  if (numComp == 0) {
    dbgLog(DBG_LOG_WARNING, name, "Hardware watchpoint not supported by the target \n");
    // This is a success with no record freed, so every later add fails for want of a free
    // register.
    return 0;
  }
  dbgLog(DBG_LOG_INFO, name, "Hardware watchpoint supported by the target \n");
  // NUMCOMP 8, for example, gives comparators_ 4.
  comparators_ = numComp < kMaxComparators ? numComp : kMaxComparators;
  bool ok = true;
  for (int n = 0; n < comparators_; ++n) {
    records_[n].used = 0;
    uint32_t function = 0;
    // The write comes first in each && so it is still attempted after an earlier failure. Every
    // existing comparator is disabled even when one transfer fails, and the result is then -1.
    ok = writeWord(dwtFunction(n), 0) && ok;
    ok = readWord(dwtFunction(n), function) && ok;
    records_[n].functionValue = function;
  }
  return ok ? 0 : -1;
}

int HwWatchPtModule::add_hw_wtchpoint(uint32_t address, int length, int kind) {
  const char* name = "add_hw_wtchpoint";
  if (kind != HW_WATCH_READ && kind != HW_WATCH_WRITE && kind != HW_WATCH_ACCESS) {
    dbgLog(DBG_LOG_ERROR, name, "Unsupported watchpoint kind %d\n", kind);
    return -1;
  }
  if (length <= 0) {
    dbgLog(DBG_LOG_ERROR, name, "Unsupported value of length (%d)\n", length);
    return -1;
  }
  const uint32_t len = static_cast<uint32_t>(length);
  // A repeated request with the same key succeeds without touching the hardware, so a double
  // insert uses one comparator.
  if (findRecord(address, len, kind) >= 0) {
    return 0;
  }
  const int n = findFreeRecord();
  if (n < 0) {
    dbgLog(DBG_LOG_ERROR, name, "couldn't find an empty Watch-point register\n");
    return -1;
  }

  // The smallest aligned power-of-two range that holds [address, address +
  // length); computed in 64 bits so that a range reaching the top of the
  // address space cannot wrap.
  const uint64_t end = uint64_t(address) + len;
  unsigned log2Size = 0;
  uint64_t base = address;
  // Example: address 0x1003 with length 2 gives end 0x1005. Sizes 1, 2 and 4 stop short at 0x1004,
  // and size 8 from base 0x1000 reaches 0x1008, so log2Size is 3. If even 2^32 from base 0 cannot
  // reach end, the loop leaves log2Size at 33.
  for (; log2Size <= 32; ++log2Size) {
    const uint64_t size = uint64_t(1) << log2Size;
    base = uint64_t(address) & ~(size - 1);
    if (base + size >= end) {
      break;
    }
  }
  // The 8-byte range in the example above is refused on Armv8-M (limit 2^2 bytes) and watched as
  // 0x1000-0x1007 on Armv7-M.
  if (log2Size > maxLog2Size()) {
    dbgLog(DBG_LOG_ERROR, name,
           "Cannot watch %d bytes at 0x%x: a comparator covers at most %u aligned bytes\n", length,
           address, 1u << maxLog2Size());
    return -1;
  }
  if ((uint64_t(1) << log2Size) != len || base != address) {
    dbgLog(DBG_LOG_WARNING, name, "Watching 0x%x-0x%x to cover %d bytes at 0x%x\n",
           static_cast<uint32_t>(base), static_cast<uint32_t>(base + (uint64_t(1) << log2Size) - 1),
           length, address);
  }

  uint32_t demcr = 0;
  // TRCENA is set again before each programming instead of relying on reset, and the other DEMCR
  // bits are kept.
  if (!readWord(kDemcr, demcr) || !writeWord(kDemcr, demcr | kDemcrTrcena)) {
    return -1;
  }
  uint32_t sizeCode = 0;
  uint32_t functionValue = 0;
  if (programComparator(n, static_cast<uint32_t>(base), log2Size, kind, sizeCode, functionValue) !=
      0) {
    return -1;
  }
  fillRecord(n, address, len, static_cast<uint32_t>(base), sizeCode, kind, functionValue);
  return 0;
}

int HwWatchPtModule::delete_hw_wtchpoint(uint32_t address, int length, int kind) {
  const char* name = "delete_hw_wtchpoint";
  const int n = length > 0 ? findRecord(address, static_cast<uint32_t>(length), kind) : -1;
  if (n < 0) {
    dbgLog(DBG_LOG_WARNING, name, "Couldn't find a Watchpoint at address 0x%x\n", address);
    return 0;
  }
  // The comparator is disabled before the record is freed; on failure the record stays used, so a
  // comparator that may still be armed is not handed out.
  if (!writeWord(dwtFunction(n), 0)) {
    dbgLog(DBG_LOG_ERROR, name, "Failed to disable the Watchpoint at address 0x%x\n", address);
    return -1;
  }
  clearRecord(n);
  return 0;
}

int HwWatchPtModule::find_hit_hw_wtchpoint() {
  for (int n = 0; n < comparators_; ++n) {
    uint32_t function = 0;
    if (readWord(dwtFunction(n), function) && (function & kFunctionMatched) != 0) {
      return n;
    }
  }
  return -1;
}

// ------------------------------------------------------------ Armv7-M

int QuorraHwWatchPtModuleM4M7::programComparator(int n, uint32_t base, unsigned log2Size, int kind,
                                                 uint32_t& sizeCode, uint32_t& functionValue) {
  const uint32_t function = static_cast<uint32_t>(kind) & 0xF;
  uint32_t comp = 0;
  uint32_t mask = 0;
  uint32_t fn = 0;
  // COMP and MASK are written before FUNCTION, so the comparator is armed only once its address
  // and range are in place; the three reads then check what the unit accepted.
  const bool ok = writeWord(dwtComp(n), base) && writeWord(dwtMask(n), log2Size) &&
                  writeWord(dwtFunction(n), function) && readWord(dwtComp(n), comp) &&
                  readWord(dwtMask(n), mask) && readWord(dwtFunction(n), fn);
  if (!ok) {
    writeWord(dwtFunction(n), 0);
    return -1;
  }
  // The largest mask is the implementation's: a smaller one read back
  // would watch only part of the range.
  if (mask != log2Size || (fn & 0xF) != function) {
    dbgLog(DBG_LOG_ERROR, "add_hw_wtchpoint",
           "DWT comparator %d cannot watch %u bytes at 0x%x (mask %u, function 0x%x read back)\n",
           n, 1u << log2Size, base, mask, fn);
    writeWord(dwtFunction(n), 0);
    return -1;
  }
  sizeCode = mask;
  functionValue = fn;
  return 0;
}

// ------------------------------------------------------------ Armv8-M

int QuorraHwWatchPtModuleM33::programComparator(int n, uint32_t base, unsigned log2Size, int kind,
                                                uint32_t& sizeCode, uint32_t& functionValue) {
  uint32_t match = kV8MatchAccess;
  if (kind == HW_WATCH_WRITE) {
    match = kV8MatchWrite;
  } else if (kind == HW_WATCH_READ) {
    match = kV8MatchRead;
  }
  // DATAVSIZE (bits 11:10) takes log2Size, which is 0 to 2 here. Example: a 4-byte write
  // watchpoint gives (2 << 10) | 0x10 | 5 = 0x815.
  const uint32_t function = (log2Size << 10) | kV8ActionDebugEvent | match;
  uint32_t comp = 0;
  uint32_t fn = 0;
  const bool ok = writeWord(dwtComp(n), base) && writeWord(dwtFunction(n), function) &&
                  readWord(dwtComp(n), comp) && readWord(dwtFunction(n), fn);
  if (!ok) {
    writeWord(dwtFunction(n), 0);
    return -1;
  }
  // A comparator without data-address matching keeps another MATCH value.
  if ((fn & kV8FunctionWritable) != function) {
    dbgLog(DBG_LOG_ERROR, "add_hw_wtchpoint",
           "DWT comparator %d cannot watch %u bytes at 0x%x (function 0x%x read back)\n", n,
           1u << log2Size, base, fn);
    writeWord(dwtFunction(n), 0);
    return -1;
  }
  sizeCode = log2Size;
  functionValue = fn;
  return 0;
}
