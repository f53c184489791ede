#include "scripted_target_device.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

TargetDevice* _makeScripted() {
  return &ScriptedTargetDevice::instance();
}

} // namespace

ScriptedTargetDevice& ScriptedTargetDevice::instance() {
  static ScriptedTargetDevice* device = [] {
    auto* d = new ScriptedTargetDevice();
    TargetDeviceFactory::setCreator(&_makeScripted);
    return d;
  }();
  return *device;
}

void ScriptedTargetDevice::reset() {
  status = kDeviceStatusHalted;
  initResult = 0;
  haltResult = 0;
  runResult = 0;
  haltReason = 5;
  watchAddress = 0;
  apId = 0;
  initDelayMs = 0;
  deInitDelayMs = 0;
  haltCalls = 0;
  runCalls = 0;
  stepCalls = 0;
  readCalls = 0;
  maskCalls = 0;
  lastMask = false;
  std::lock_guard<std::mutex> lock(ramMutex);
  ram.resize(kRamSize);
  for (uint32_t i = 0; i < kRamSize; ++i) {
    ram[i] = static_cast<uint8_t>(i & 0xFF);
  }
}

int ScriptedTargetDevice::init(const ConnectionSettings&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(initDelayMs.load()));
  return initResult.load();
}

int ScriptedTargetDevice::deInit() {
  std::this_thread::sleep_for(std::chrono::milliseconds(deInitDelayMs.load()));
  return 0;
}

void ScriptedTargetDevice::haltNow() {
  status = kDeviceStatusHalted;
  notifyListeners(TARGET_EVENT_HALTED);
}

void ScriptedTargetDevice::loseConnection() {
  status = kDeviceStatusNoAnswer;
  notifyListeners(TARGET_EVENT_CONNECTION_LOST);
}

int ScriptedTargetDevice::ReadMemory(uint32_t address, uint8_t* dest, uint32_t length) {
  readCalls++;
  const uint64_t end = static_cast<uint64_t>(address) + length;
  if (address < kRamBase || end > static_cast<uint64_t>(kRamBase) + kRamSize) {
    return 4;
  }
  std::lock_guard<std::mutex> lock(ramMutex);
  std::memcpy(dest, ram.data() + (address - kRamBase), length);
  return 0;
}

int ScriptedTargetDevice::WriteMemory(uint32_t address, const uint8_t* src, uint32_t length) {
  const uint64_t end = static_cast<uint64_t>(address) + length;
  if (address < kRamBase || end > static_cast<uint64_t>(kRamBase) + kRamSize) {
    return 4;
  }
  std::lock_guard<std::mutex> lock(ramMutex);
  std::memcpy(ram.data() + (address - kRamBase), src, length);
  return 0;
}

int ScriptedTargetDevice::Device_Run() {
  runCalls++;
  if (runResult.load() != 0) {
    return runResult.load();
  }
  notifyListeners(TARGET_EVENT_RESUMING);
  status = kDeviceStatusRunning;
  notifyListeners(TARGET_EVENT_RUNNING);
  return 0;
}

int ScriptedTargetDevice::Device_Halt() {
  haltCalls++;
  notifyListeners(TARGET_EVENT_HALTING);
  if (haltResult.load() != 0) {
    return haltResult.load();
  }
  status = kDeviceStatusHalted;
  notifyListeners(TARGET_EVENT_HALTED);
  return 0;
}

int ScriptedTargetDevice::Device_Step() {
  stepCalls++;
  notifyListeners(TARGET_EVENT_RESUMING);
  notifyListeners(TARGET_EVENT_RUNNING);
  status = kDeviceStatusHalted;
  notifyListeners(TARGET_EVENT_HALTED);
  return 0;
}
