// A scripted TargetDevice for the server tests: a RAM array, a run/halt state
// the test drives, failure knobs and call counters. Zero latency.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "loaders/memory_map.h"
#include "modules/breakpoint_module.h"
#include "modules/hw_watchpt_module.h"
#include "modules/monitor_module.h"
#include "modules/register_module.h"
#include "target/target_device.h"

// Registers as plain numbers: g prints them in the core's layout (r0-r15 then
// xPSR, 8 digits each, target byte order), p/P/G reach them one by one.
class ScriptedRegisterModule : public RegisterModule {
public:
  static constexpr int kRegisterCount = 42; // up to d15

  explicit ScriptedRegisterModule(TargetDevice* device) : RegisterModule(device, 0) { reset(); }
  void reset();

  using RegisterModule::getRegisterValue;
  using RegisterModule::setRegisterValue;
  int printAllRegisters(char* buffer, size_t capacity, bool targetDescriptionSent,
                        bool fromCache) override;
  int getRegisterValue(uint32_t number, EndianAwareType<unsigned long long>& value) override;
  int setRegisterValue(uint32_t number, const EndianAwareType<unsigned long long>& value) override;
  int writeAllRegisters(const char* data) override;
  int readRegisterBlock(CoreRegisterBlock&) override { return 0; }
  const char* getTargetDescription() override { return description.c_str(); }
  bool hasRegister(uint32_t number) const override { return number < kRegisterCount; }

  uint64_t values[kRegisterCount];
  int readResult = 0;         // getRegisterValue's result
  int writeResult = 0;        // setRegisterValue's and writeAllRegisters' result
  bool freshReadOk = true;    // printAllRegisters from the probe
  bool cachedReadOk = true;   // printAllRegisters from the cache
  bool lastDescribed = false; // targetDescriptionSent of the last printAllRegisters
  std::string lastWriteAll;   // the text writeAllRegisters got
  std::string description;    // the target description ("" = none)
};

// The call log of a module double: appended by the session thread, read by
// the test body while that thread may still be working (a vanished client's
// points go at its session's end, a restart has no reply to wait for), so it
// is only ever handed out as a copy taken under its lock. A double reads its
// scripted result before it logs the call, so a test that waits for the call
// may change the result for the next one.
template <typename Call> class CallLog {
public:
  void add(const Call& call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(call);
  }
  std::vector<Call> snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }

private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

// A module double's scripted result and its call log: each call takes the
// result as it stands, then logs itself.
template <typename Call> class ScriptedCalls {
public:
  int record(const Call& call) {
    const int r = result.load();
    log.add(call);
    return r;
  }
  std::vector<Call> calls() const { return log.snapshot(); }
  void reset() {
    log.clear();
    result = 0;
  }
  CallLog<Call> log;
  std::atomic<int> result{0};
};

struct ScriptedBreakpointCall {
  bool add;
  uint32_t address;
  bool software;
};

class ScriptedBreakpointModule : public BreakpointModule,
                                 public ScriptedCalls<ScriptedBreakpointCall> {
public:
  using Call = ScriptedBreakpointCall;
  int addBreakpoint(uint32_t address, bool software) override {
    return record({true, address, software});
  }
  int removeBreakpoint(uint32_t address, bool software) override {
    return record({false, address, software});
  }
};

struct ScriptedWatchPtCall {
  bool add;
  uint32_t address;
  int length;
  int kind;
};

// Records the watchpoint calls; never touches a probe.
class ScriptedWatchPtModule : public HwWatchPtModule, public ScriptedCalls<ScriptedWatchPtCall> {
public:
  using Call = ScriptedWatchPtCall;
  ScriptedWatchPtModule() : HwWatchPtModule(0) {}
  int reset_hw_wtchpt_module() override { return 0; }
  int add_hw_wtchpoint(uint32_t address, int length, int kind) override {
    return record({true, address, length, kind});
  }
  int delete_hw_wtchpoint(uint32_t address, int length, int kind) override {
    return record({false, address, length, kind});
  }
  int find_hit_hw_wtchpoint() override { return -1; }
  bool isArmv8m() const override { return false; }

protected:
  int programComparator(int, uint32_t, unsigned, int, uint32_t&, uint32_t&) override { return -1; }
  unsigned maxLog2Size() const override { return 31; }
};

class ScriptedTargetDevice : public TargetDevice {
public:
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 0x10000;

  // The process-wide scripted device; the first call installs it as the maker
  // of kind-0 devices, so TargetDevice::getInstance() returns it.
  static ScriptedTargetDevice& instance();
  // Connected and halted, RAM filled with (address & 0xFF), knobs and
  // counters cleared.
  void reset();

  // What the target does on its own.
  void haltNow();        // stops (breakpoint): status halted, event 0
  void loseConnection(); // status reads fail, event 2
  // Event 2 only: the status still reads, as from a probe that answered a
  // session's read after the poll had given it up. A session learns of the
  // loss from the event alone.
  void tellConnectionLost() { notifyListeners(TARGET_EVENT_CONNECTION_LOST); }
  // Run once, on the calling thread: inside the next Device_GetStatus before
  // it answers, or inside the next Device_Halt after its halting event and
  // before the halt. A test loses the probe there, at a known point of what
  // a session does.
  void onNextStatusRead(std::function<void()> hook);
  void onNextHalt(std::function<void()> hook);
  // Stops (breakpoint) before the device has seen it: status halted, no
  // event yet. As the probe-backed device does, the next resume tells the
  // halt (event 0) before its own events.
  void haltUnseen();

  int init(const ConnectionSettings& settings) override;
  int deInit() override;
  int Device_Noop() override { return 0; }
  // Counted once the status is read, as a module double logs its calls: a
  // test that waits for the read may then change the status for the next.
  int Device_GetStatus() override {
    runHook(statusHook_);
    const int s = takeLinkFailure() ? kDeviceStatusNoAnswer : status.load();
    statusCalls++;
    return s;
  }
  unsigned linkFailures() override { return linkFailureCount.load(); }
  unsigned actionsCarried() override { return actionsCarriedCount.load(); }
  int Device_GetHaltReason(uint32_t& watch) override {
    if (haltReasonOutOfMemory.load()) {
      throw std::bad_alloc();
    }
    watch = watchAddress.load();
    return haltReason.load();
  }
  int ReadMemory(uint32_t address, uint8_t* dest, uint32_t length) override;
  int WriteMemory(uint32_t address, const uint8_t* src, uint32_t length) override;
  int WriteFlash(uint32_t address, const uint8_t* src, uint32_t length) override;
  int WriteFlashDone() override;
  void DiscardFlash() override {
    discardCalls++;
    flashBlocks.clear();
  }
  int EraseFlash() override {
    eraseCalls++;
    return eraseResult.load();
  }
  bool getMemoryMap(MemoryMap& map) override;
  int Device_Run() override;
  int Device_Halt() override;
  int Device_Step() override;
  HwWatchPtModule* getHwWatchPtModule() override { return withModules ? &watchpoints : nullptr; }
  MonitorModule* getMonitorModule() override { return monitor; }
  BreakpointModule* getBreakpointModule() override { return withModules ? &breakpoints : nullptr; }
  RegisterModule* getRegisterModule() override { return withModules ? &registers : nullptr; }
  uint32_t getCoreId() override { return 0xC24; }
  uint32_t getDeviceId() override { return 0x415; }
  int setMaskInterrupts(bool mask) override {
    maskCalls++;
    lastMask = mask;
    return 0;
  }
  std::vector<DebuggerInfo> listDebuggers(bool) override { return {}; }
  int isTracePortEnabled(bool& enabled) override {
    enabled = false;
    return 0;
  }
  int getApId() override { return apId.load(); }
  int Device_Reset(int kind) override {
    const int r = resetResult.load();
    resetLog.add(kind);
    return r;
  }
  std::vector<int> resetKinds() const { return resetLog.snapshot(); }

  // Script knobs.
  std::atomic<int> status{kDeviceStatusHalted};
  std::atomic<int> initResult{0};
  std::atomic<int> haltResult{0};
  std::atomic<int> runResult{0};
  std::atomic<int> stepResult{0};
  std::atomic<int> haltReason{5};
  // A glitch of the probe's link: the next this many status reads, memory
  // reads and runs fail as the link drops them (no state, a USB failure),
  // each one counted in linkFailures.
  std::atomic<int> linkDown{0};
  std::atomic<unsigned> linkFailureCount{0};
  // Lost answers: the next this many memory writes are made, then fail as
  // the link lost their answers (a link failure). Every write that reaches
  // the memory counts as an action carried.
  std::atomic<int> answersLost{0};
  std::atomic<unsigned> actionsCarriedCount{0};
  bool takeLinkFailure() {
    int left = linkDown.load();
    while (left > 0 && !linkDown.compare_exchange_weak(left, left - 1)) {
    }
    if (left <= 0) {
      return false;
    }
    linkFailureCount++;
    return true;
  }
  std::atomic<uint32_t> watchAddress{0};
  std::atomic<int> apId{0};
  std::atomic<int> eraseResult{0};
  std::atomic<int> initDelayMs{0};   // a slow connection
  std::atomic<int> deInitDelayMs{0}; // a slow close
  // A halt that Device_Halt brings about is seen later, as by the probe-
  // backed device's poll thread: see haltUnseen.
  std::atomic<bool> haltSeenLater{false};
  // After the delay, the connection lasts until this answers true (set
  // before the server starts; empty: no wait).
  std::function<bool()> initLastsUntil;
  // Counters.
  std::atomic<int> statusCalls{0};
  std::atomic<int> haltCalls{0};
  std::atomic<int> runCalls{0};
  std::atomic<int> stepCalls{0};
  std::atomic<int> readCalls{0};
  std::atomic<int> writeCalls{0};
  std::atomic<int> eraseCalls{0};
  std::atomic<int> maskCalls{0};
  std::atomic<bool> lastMask{false};

  std::vector<uint8_t> ram; // guarded by ramMutex
  std::mutex ramMutex;

  // The modules, handed out while `withModules` is set; touched by the
  // session thread only while a test waits for its reply.
  bool withModules = false;
  ScriptedRegisterModule registers{this};
  MonitorModule* monitor = nullptr; // handed out as it is, not owned
  ScriptedBreakpointModule breakpoints;
  ScriptedWatchPtModule watchpoints;

  // Flash download: the blocks WriteFlash accepted since the last
  // WriteFlashDone, and what that call programmed.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> flashBlocks;
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> programmed;
  int writeFlashResult = 0;
  std::atomic<int> discardCalls{0};
  int writeFlashDoneResult = 0;
  CallLog<int> resetLog; // Device_Reset calls: the kinds asked for
  std::atomic<int> resetResult{0};
  // The regions getMemoryMap hands out.
  std::vector<MemoryRegion> memoryRegions;
  // While set, getMemoryMap runs out of memory (as one built from a hostile
  // loader file would), and Device_GetHaltReason, which a session also calls
  // between packets to report a stop.
  std::atomic<bool> memoryMapOutOfMemory{false};
  std::atomic<bool> haltReasonOutOfMemory{false};

private:
  ScriptedTargetDevice() { reset(); }
  // Tells a halt that nobody has told yet (event 0).
  void tellUnseenHalt();
  // Takes the hook out under the lock and runs it without.
  void runHook(std::function<void()>& hook);
  std::atomic<bool> haltUntold_{false};
  std::mutex hookMutex_;
  std::function<void()> statusHook_; // guarded by hookMutex_
  std::function<void()> haltHook_;   // guarded by hookMutex_
};
