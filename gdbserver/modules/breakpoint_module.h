// Breakpoint module: GDB's Z0/z0 (software) and Z1/z1 (hardware)
// breakpoints as probe breakpoint commands. It keeps no list: the probe
// layer remembers software breakpoints with the instructions they replaced
// and owns the Flash Patch and Breakpoint comparators.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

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
  // Reads target memory once the probe answers again after a failure of its
  // link: false when it stays silent or refuses.
  using ReadBack = std::function<bool(uint32_t address, uint8_t* dest, uint32_t length)>;

  // Without `readBack` a software breakpoint whose write the link may have
  // carried is left failed.
  explicit QuorraBreakpointModule(int apId, ReadBack readBack = {})
      : apId_(apId), readBack_(std::move(readBack)) {}
  // A software breakpoint whose instruction write the link failed after it
  // may have reached the target is read back: set when the breakpoint
  // instruction is there, written once more only when it is not.
  int addBreakpoint(uint32_t address, bool software) override;
  // A removal the link failed the same way is made again once the probe
  // answers: the probe layer writes the saved instruction back only where
  // the breakpoint instruction still is.
  int removeBreakpoint(uint32_t address, bool software) override;
  int getApId() const { return apId_; }

private:
  // After a failed software breakpoint write that may have reached the
  // target (a record that acted since `actionsBefore`): true once the probe
  // answers again, with the two bytes at `address` in `current`.
  bool readBackAfterAction(uint32_t address, bool software, unsigned actionsBefore,
                           uint8_t (&current)[2]);

  int apId_;
  ReadBack readBack_;
};
