// The classic ARM target of the stand-in: a sim::ClassicChip (ARM926EJ-S or
// ARM7TDMI) as the probe sees it through the EmbeddedICE logic. Breakpoints
// take a watchpoint unit while one is free and become software breakpoints
// in RAM otherwise; watchpoints take a unit; the units are the same
// registers ReadICEReg and WriteICEReg reach.
//
// A software breakpoint goes into memory, or out of it, only when the core
// next runs (go or step), as a probe that patches memory does it: until
// then a new one is flagged "to be set" and one whose last use was given
// back stays listed with no use, flagged "to be cleared". Breakpoints in a
// unit take effect at once.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "chip_pacer.h"
#include "classic_chip.h"
#include "trovik_sim.h"

namespace sim::trovik {

class ClassicTarget : public Target {
public:
  // A powered chip running from `flash`, on a clock of `clockHz`.
  static std::unique_ptr<ClassicTarget> Create(const sim::ClassicProfile& profile,
                                               const std::vector<uint8_t>& flash,
                                               uint64_t clockHz, std::string& error);
  // The flash image of a firmware file (erased flash outside its segments).
  static bool BuildFlashImage(const sim::ClassicProfile& profile, const std::string& elfPath,
                              std::vector<uint8_t>& image, std::string& error);
  ~ClassicTarget() override;

  sim::ClassicChip& chip() { return *chip_; }

  int deviceFamily() const override;
  uint32_t coreId() const override;
  int scanLength() const override;
  bool read(uint32_t address, unsigned width, uint32_t& value) override;
  bool write(uint32_t address, unsigned width, uint32_t value) override;
  bool readRegister(unsigned index, uint32_t& value) override;
  bool writeRegister(unsigned index, uint32_t value) override;
  const char* registerName(unsigned index) const override;
  RunState state() const override;
  bool halt() override;
  bool go() override;
  bool step() override;
  bool reset(int type, bool halt) override;
  int setBreakpoint(uint32_t address, uint32_t mode) override;
  int setBreakpointUnit(unsigned unit, uint32_t address) override;
  bool clearBreakpoint(int handle) override;
  int findBreakpoint(uint32_t address) const override;
  int setWatchpoint(uint32_t address, uint32_t addressMask, uint32_t data, uint32_t dataMask,
                    uint32_t ctrl, uint32_t ctrlMask) override;
  bool clearWatchpoint(int handle) override;
  int numWatchpoints() const override;
  sim::ChipPacer& pacer() override { return *pacer_; }

  // Breakpoint information: handle, address, type, implementation flags,
  // use count. The count without an index.
  int breakpointCount() const { return int(breakpoints_.size()); }
  bool breakpointInfo(int index, uint32_t out[5]) const;
  // Implementation flags of a breakpoint (bit 0: hardware), -1 unknown.
  int breakpointFlags(int handle) const;
  // Watchpoint information: handle, address, address mask, data, data
  // mask, control, control mask (the unit's registers as they are now).
  int watchpointCount() const { return int(watchpoints_.size()); }
  bool watchpointInfo(int index, uint32_t out[7]) const;

  // The trace commands of TRACE_Control; 0 done, -1 refused.
  int traceControl(uint32_t command, uint32_t* data);

private:
  ClassicTarget() = default;
  struct Breakpoint {
    int handle = 0;
    uint32_t address = 0;
    uint32_t mode = 1; // 1 ARM, 2 Thumb
    int unit = -1;     // EmbeddedICE unit, or -1 for a software breakpoint
    uint32_t uses = 1; // 0: cleared, waiting for the next run to go
    uint32_t pending = 0; // kToBeSet, kToBeCleared or 0 (implementation flags)
  };
  struct Watchpoint {
    int handle = 0;
    unsigned unit = 0;
  };
  int freeUnit() const;
  // The software breakpoints' pending changes done: the core runs next.
  void settleBreakpoints();
  void programBreakpoint(unsigned unit, uint32_t address, uint32_t mode);

  std::unique_ptr<sim::ClassicChip> chip_;
  std::unique_ptr<sim::ChipPacer> pacer_;
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  std::array<int, 2> unitOwner_{}; // handle holding a unit, 0 none
  int nextHandle_ = 1;
};

} // namespace sim::trovik
