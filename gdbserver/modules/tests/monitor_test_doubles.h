// Doubles of the monitor module's tests: a target device that records the
// resets, halts and erases asked of it and answers as told, and a trace
// server that records the swv commands.
#pragma once

#include <string>
#include <vector>

#include "modules/monitor_module.h"

// The reset, halt and erase calls are recorded and answer with the result fields below. Every
// other override answers a fixed success, "halted", or an empty or null value, so the monitor
// commands' only effects to check are these records.
class FakeMonitorDevice : public TargetDevice {
public:
  // These are returned unchanged; a test sets one nonzero to drive the command's failure path.
  int resetResult = 0;
  int haltResult = 0;
  int eraseResult = 0;
  // One entry per Device_Reset call, holding the kind argument, so a refused option shows as an
  // empty vector.
  std::vector<int> resets; // kinds, in order
  int halts = 0;
  int erases = 0;

  int init(const ConnectionSettings&) override { return 0; }
  int deInit() override { return 0; }
  int Device_Noop() override { return 0; }
  int Device_GetStatus() override { return kDeviceStatusHalted; }
  int Device_GetHaltReason(uint32_t&) override { return 0; }
  int ReadMemory(uint32_t, uint8_t*, uint32_t) override { return 0; }
  int WriteMemory(uint32_t, const uint8_t*, uint32_t) override { return 0; }
  int WriteFlash(uint32_t, const uint8_t*, uint32_t) override { return 0; }
  int WriteFlashDone() override { return 0; }
  int EraseFlash() override {
    ++erases;
    return eraseResult;
  }
  bool getMemoryMap(MemoryMap&) override { return false; }
  int Device_Run() override { return 0; }
  int Device_Halt() override {
    ++halts;
    return haltResult;
  }
  int Device_Step() override { return 0; }
  HwWatchPtModule* getHwWatchPtModule() override { return nullptr; }
  MonitorModule* getMonitorModule() override { return nullptr; }
  BreakpointModule* getBreakpointModule() override { return nullptr; }
  RegisterModule* getRegisterModule() override { return nullptr; }
  uint32_t getCoreId() override { return 0xC24; }
  uint32_t getDeviceId() override { return 0x6A4; }
  int setMaskInterrupts(bool) override { return 0; }
  std::vector<DebuggerInfo> listDebuggers(bool) override { return {}; }
  int isTracePortEnabled(bool& enabled) override {
    enabled = false;
    return 0;
  }
  int getApId() override { return 0; }
  int Device_Reset(int kind) override {
    resets.push_back(kind);
    return resetResult;
  }
};

// Keeps each clock in Hz exactly as received. deInit is counted and always returns 0.
class FakeTraceControl final : public MonitorTraceControl {
public:
  std::vector<uint32_t> clocks;
  int deInits = 0;
  void setSwvClock(uint32_t clockHz) override { clocks.push_back(clockHz); }
  int deInit() override {
    ++deInits;
    return 0;
  }
};
