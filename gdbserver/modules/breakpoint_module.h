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
  // Makes a probe operation that sets a state (a DBGDEV_* result) again
  // while the link fails it: true once it succeeds.
  using MakeAgain = std::function<bool(const std::function<int()>& operation)>;

  // Without `readBack` a software breakpoint whose write the link may have
  // carried is left failed; without `makeAgain` the cache invalidation
  // after one is made once.
  explicit QuorraBreakpointModule(int apId, ReadBack readBack = {}, MakeAgain makeAgain = {})
      : apId_(apId), readBack_(std::move(readBack)), makeAgain_(std::move(makeAgain)) {}
  // A software breakpoint whose instruction write the link failed after it
  // may have reached the target is read back: set when the breakpoint
  // instruction is there, written once more only when it is not.
  int addBreakpoint(uint32_t address, bool software) override;
  // A removal the link failed the same way is made again once the probe
  // answers: the probe layer writes the saved instruction back only where
  // the breakpoint instruction still is. Either way the instruction cache's
  // line is dropped once the breakpoint is confirmed.
  int removeBreakpoint(uint32_t address, bool software) override;
  int getApId() const { return apId_; }

private:
  // After a failed software breakpoint write that may have reached the
  // target (a record that acted since `actionsBefore`): true once the probe
  // answers again, with the two bytes at `address` in `current`.
  bool readBackAfterAction(uint32_t address, bool software, unsigned actionsBefore,
                           uint8_t (&current)[2]);

  // Drops the instruction cache's line of `address` after its code changed
  // or may have: a DBGDEV_* result.
  int invalidateCache(uint32_t address);

  int apId_;
  ReadBack readBack_;
  MakeAgain makeAgain_;
};
