// The Cortex-M target of the stand-in: a sim::Chip seen through its debug
// port, as the probe sees it (DHCSR for run control, DCRSR for registers,
// the flash-patch unit for breakpoints, DWT comparators for watchpoints).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "chip.h"
#include "chip_pacer.h"
#include "trovik_sim.h"

namespace sim::trovik {

// Core codes of the device list for the chip's core.
uint32_t CoreIdOf(sim::CoreKind core);

class CortexMTarget : public Target {
public:
  // A powered chip running from `flash`, on a clock of `clockHz`.
  static std::unique_ptr<CortexMTarget> Create(const sim::ChipProfile& profile,
                                               const std::vector<uint8_t>& flash,
                                               uint64_t clockHz, std::string& error);
  ~CortexMTarget() override;

  sim::Chip& chip() { return *chip_; }

  int deviceFamily() const override { return 3; }
  uint32_t coreId() const override;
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
  bool clearBreakpoint(int handle) override;
  int findBreakpoint(uint32_t address) const override;
  int setWatchpoint(uint32_t address, uint32_t addressMask, uint32_t data, uint32_t dataMask,
                    uint32_t ctrl, uint32_t ctrlMask) override;
  bool clearWatchpoint(int handle) override;
  int numWatchpoints() const override;
  sim::ChipPacer& pacer() override { return *pacer_; }

  // The debug logic enabled (DHCSR.C_DEBUGEN), as a probe's connect does.
  void enableDebug();

private:
  CortexMTarget() = default;
  struct Breakpoint {
    int handle = 0;
    uint32_t address = 0;
    uint32_t mode = 0;
    int comparator = -1;  // FPB comparator, or -1 for an instruction in RAM
    uint16_t saved = 0;   // the instruction a software breakpoint replaced
  };
  struct Watchpoint {
    int handle = 0;
    unsigned comparator = 0;
  };
  bool setComparator(int comparator, uint32_t address, bool enable);
  bool arm(Breakpoint& bp, bool on);
  const Breakpoint* breakpointAt(uint32_t address) const;
  bool stepOnce();

  std::unique_ptr<sim::Chip> chip_;
  std::unique_ptr<sim::ChipPacer> pacer_;
  std::vector<Breakpoint> breakpoints_;
  std::vector<Watchpoint> watchpoints_;
  int nextHandle_ = 1;
};

} // namespace sim::trovik
