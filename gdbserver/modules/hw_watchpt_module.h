// DWT watchpoint modules: GDB's Z2/Z3/Z4 watchpoints on the comparators of
// the core's Data Watchpoint and Trace unit.
//
// A watchpoint is identified by its address, length and kind together, as
// GDB identifies it: a write and a read watchpoint on one variable are two
// comparators, and removing one leaves the other armed. A range the
// comparator cannot match exactly is widened to the smallest aligned
// power-of-two range that covers it, or refused when the unit cannot cover
// it; a comparator is never left watching less than was asked.
#pragma once

#include <cstdint>

#include "probe/cortex_m_debug.h"

// One comparator as the module uses it. The halt-reason logic reads `used`,
// `address` and `accessKind` of the comparator that fired.
struct HwWatchPtRecord {
  uint8_t used = 0;           // 1: a watchpoint is set, or the comparator does not exist
  uint32_t address = 0;       // the watched address as GDB gave it
  int32_t accessKind = 0;     // HW_WATCH_READ, HW_WATCH_WRITE, HW_WATCH_ACCESS
  uint32_t sizeCode = 0;      // Armv7-M: DWT_MASK read back; Armv8-M: DATAVSIZE written
  uint32_t functionValue = 0; // DWT_FUNCTION read back after the last programming or reset
  uint32_t length = 0;        // the watched length as GDB gave it; 0 on a missing comparator
  uint32_t rangeBase = 0;     // start of the aligned range the comparator matches
};

// Access kinds, as GDB's packet handler passes them (the Armv7-M function codes).
enum HwWatchKind : int {
  HW_WATCH_READ = 5,   // Z3
  HW_WATCH_WRITE = 6,  // Z2
  HW_WATCH_ACCESS = 7, // Z4
};

class HwWatchPtModule {
public:
  // Comparators used at most (a unit with more is used only up to four).
  static constexpr int kMaxComparators = 4;

  // Debug registers.
  static constexpr uint32_t kDemcr = cortex_m::kDemcr;
  static constexpr uint32_t kDemcrTrcena = cortex_m::kDemcrTrcena;
  static constexpr uint32_t kDwtCtrl = cortex_m::kDwtCtrl;
  static constexpr uint32_t kDwtDevarch = cortex_m::kDwtDevarch;
  static constexpr uint32_t kFunctionMatched = 1u << 24;
  static constexpr uint32_t dwtComp(int n) {
    return cortex_m::kDwtComp0 + 16u * static_cast<uint32_t>(n);
  }
  static constexpr uint32_t dwtMask(int n) { return dwtComp(n) + 4; }
  static constexpr uint32_t dwtFunction(int n) { return dwtComp(n) + 8; }

  explicit HwWatchPtModule(int apId) : apId_(apId) {}
  virtual ~HwWatchPtModule() = default;
  HwWatchPtModule(const HwWatchPtModule&) = delete;
  HwWatchPtModule& operator=(const HwWatchPtModule&) = delete;

  // The module for the core's debug architecture: Armv8-M when the DWT says
  // so (its DEVARCH register, or the ID field of a comparator's function
  // register), else by CPUID part number `coreId`; Armv7-M otherwise.
  // Probes the target through the gate; the caller then resets the module.
  static HwWatchPtModule* create(int apId, uint32_t coreId);
  // The architecture test of create.
  static bool isArmv8mDwt(int apId, uint32_t coreId);

  // Enables the DWT, counts the comparators, disables them and clears the
  // records: 0, or -1 when a register transfer failed.
  virtual int reset_hw_wtchpt_module();
  // 0 when set (or already set with the same address, length and kind),
  // -1 when not set: no free comparator, a range the unit cannot cover, a
  // kind other than 5-7, or a failed transfer (the comparator stays free).
  virtual int add_hw_wtchpoint(uint32_t address, int length, int kind);
  // 0 when removed, or when no watchpoint has that address, length and
  // kind; -1 when the comparator could not be disabled (it stays recorded,
  // so that a retry can free it).
  virtual int delete_hw_wtchpoint(uint32_t address, int length, int kind);
  virtual int hw_wtchpt_reserved(int, int) { return 0; }
  // Index of the first comparator whose MATCHED bit is set, or -1. Reading
  // the function register clears MATCHED on Armv7-M.
  virtual int find_hit_hw_wtchpoint();

  const HwWatchPtRecord& getRecord(int n) const { return records_[n]; }
  int getComparatorCount() const { return comparators_; }
  int getApId() const { return apId_; }
  virtual bool isArmv8m() const = 0;

protected:
  // Programs comparator n for the aligned range [base, base + 2^log2Size):
  // 0 with the size code and function value read back, or -1 (comparator
  // left disabled where possible).
  virtual int programComparator(int n, uint32_t base, unsigned log2Size, int kind,
                                uint32_t& sizeCode, uint32_t& functionValue) = 0;
  // Largest power-of-two range (log2) a comparator of this unit can match.
  virtual unsigned maxLog2Size() const = 0;

  int findFreeRecord() const;
  // The taken record with this key, or -1.
  int findRecord(uint32_t address, uint32_t length, int kind) const;
  void fillRecord(int n, uint32_t address, uint32_t length, uint32_t base, uint32_t sizeCode,
                  int kind, uint32_t functionValue);
  void clearRecord(int n);

  bool readWord(uint32_t address, uint32_t& value) const;
  bool writeWord(uint32_t address, uint32_t value) const;

private:
  int apId_;
  int comparators_ = 0;
  HwWatchPtRecord records_[kMaxComparators];
};

// Cortex-M3, M4, M7 (Armv7-M): comparator, mask and function registers.
class QuorraHwWatchPtModuleM4M7 : public HwWatchPtModule {
public:
  explicit QuorraHwWatchPtModuleM4M7(int apId) : HwWatchPtModule(apId) {}
  bool isArmv8m() const override { return false; }

protected:
  int programComparator(int n, uint32_t base, unsigned log2Size, int kind, uint32_t& sizeCode,
                        uint32_t& functionValue) override;
  unsigned maxLog2Size() const override { return 31; }
};

// Armv8-M (Cortex-M33, M55, M85 ...): comparator and function registers,
// the size (1, 2 or 4 bytes) in the function register.
class QuorraHwWatchPtModuleM33 : public HwWatchPtModule {
public:
  explicit QuorraHwWatchPtModuleM33(int apId) : HwWatchPtModule(apId) {}
  bool isArmv8m() const override { return true; }

protected:
  int programComparator(int n, uint32_t base, unsigned log2Size, int kind, uint32_t& sizeCode,
                        uint32_t& functionValue) override;
  unsigned maxLog2Size() const override { return 2; }
};
