// A scripted TargetDevice for the server tests: a RAM array, a run/halt state
// the test drives, failure knobs and call counters. Zero latency.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "target/target_device.h"

class ScriptedTargetDevice : public TargetDevice {
public:
  static constexpr uint32_t kRamBase = 0x20000000;
  static constexpr uint32_t kRamSize = 0x10000;

  // The process-wide scripted device; the first call installs it as the maker
  // of kind-0 devices, so TargetDevice::getInstance() returns it.
  static ScriptedTargetDevice& instance();
  // Halted, RAM filled with (address & 0xFF), knobs and counters cleared.
  void reset();

  // What the target does on its own.
  void haltNow();        // stops (breakpoint): status halted, event 0
  void loseConnection(); // status reads fail, event 2

  int init(const ConnectionSettings& settings) override;
  int deInit() override;
  int Device_Noop() override { return 0; }
  int Device_GetStatus() override { return status.load(); }
  int Device_GetHaltReason(uint32_t& watch) override {
    watch = watchAddress.load();
    return haltReason.load();
  }
  int ReadMemory(uint32_t address, uint8_t* dest, uint32_t length) override;
  int WriteMemory(uint32_t address, const uint8_t* src, uint32_t length) override;
  int WriteFlash(uint32_t, const uint8_t*, uint32_t) override { return 0; }
  int WriteFlashDone() override { return 0; }
  int EraseFlash() override { return 0; }
  bool getMemoryMap(MemoryMap&) override { return true; }
  int Device_Run() override;
  int Device_Halt() override;
  int Device_Step() override;
  HwWatchPtModule* getHwWatchPtModule() override { return nullptr; }
  MonitorModule* getMonitorModule() override { return nullptr; }
  BreakpointModule* getBreakpointModule() override { return nullptr; }
  RegisterModule* getRegisterModule() override { return nullptr; }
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

  // Script knobs.
  std::atomic<int> status{kDeviceStatusHalted};
  std::atomic<int> initResult{0};
  std::atomic<int> haltResult{0};
  std::atomic<int> runResult{0};
  std::atomic<int> haltReason{5};
  std::atomic<uint32_t> watchAddress{0};
  std::atomic<int> apId{0};
  std::atomic<int> initDelayMs{0};   // a slow connection
  std::atomic<int> deInitDelayMs{0}; // a slow close
  // Counters.
  std::atomic<int> haltCalls{0};
  std::atomic<int> runCalls{0};
  std::atomic<int> stepCalls{0};
  std::atomic<int> readCalls{0};
  std::atomic<int> maskCalls{0};
  std::atomic<bool> lastMask{false};

  std::vector<uint8_t> ram; // guarded by ramMutex
  std::mutex ramMutex;

private:
  ScriptedTargetDevice() { reset(); }
};
