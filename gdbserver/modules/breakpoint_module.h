// Breakpoint module: GDB's Z0/z0 (software) and Z1/z1 (hardware)
// breakpoints as probe breakpoint commands. It keeps no list: the probe
// layer remembers software breakpoints with the instructions they replaced
// and owns the Flash Patch and Breakpoint comparators.
#pragma once

#include <cstdint>

class BreakpointModule {
public:
  virtual ~BreakpointModule() = default;
  // 0 when set, -1 when the probe layer refused (logged).
  virtual int addBreakpoint(uint32_t address, bool software) = 0;
  // 0 when removed, -1 when the probe layer refused.
  virtual int removeBreakpoint(uint32_t address, bool software) = 0;
};

class QuorraBreakpointModule : public BreakpointModule {
public:
  explicit QuorraBreakpointModule(int apId) : apId_(apId) {}
  int addBreakpoint(uint32_t address, bool software) override;
  int removeBreakpoint(uint32_t address, bool software) override;
  int getApId() const { return apId_; }

private:
  int apId_;
};
