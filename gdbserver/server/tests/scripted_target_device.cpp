/*
 * Implements the scripted device and its register double: one process-wide object whose memory,
 * status and events follow knobs that a test sets, and whose methods count their calls. Run, halt
 * and step change the status and send listener events in a fixed order, telling any pending unseen
 * halt first. Memory lives in a RAM array guarded by a mutex. Link failures and lost answers are
 * used up one per call through atomic counters. reset restores everything between cases, and the
 * hooks let a test act at a known point inside a status read or a halt.
 */
#include "scripted_target_device.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

TargetDevice* _makeScripted() {
  return &ScriptedTargetDevice::instance();
}

} // namespace

ScriptedTargetDevice& ScriptedTargetDevice::instance() {
  // The lambda runs once, on the first call; C++ runs a local static's initialiser once even when
  // several threads arrive together, so the creator is installed once. The object is never
  // deleted.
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
  stepResult = 0;
  haltReason = 5;
  linkDown = 0;
  answersLost = 0;
  writeCalls = 0;
  watchAddress = 0;
  apId = 0;
  initDelayMs = 0;
  initLastsUntil = nullptr;
  deInitDelayMs = 0;
  haltSeenLater = false;
  haltUntold_ = false;
  statusCalls = 0;
  haltCalls = 0;
  runCalls = 0;
  stepCalls = 0;
  readCalls = 0;
  eraseCalls = 0;
  eraseResult = 0;
  maskCalls = 0;
  lastMask = false;
  withModules = false;
  monitor = nullptr;
  registers.reset();
  breakpoints.reset();
  watchpoints.reset();
  flashBlocks.clear();
  programmed.clear();
  writeFlashResult = 0;
  discardCalls = 0;
  writeFlashDoneResult = 0;
  memoryRegions.clear();
  memoryMapOutOfMemory = false;
  haltReasonOutOfMemory = false;
  resetLog.clear();
  resetResult = 0;
  {
    // The hooks are cleared under their lock, since a session thread may be taking one in runHook
    // at the same moment.
    std::lock_guard<std::mutex> lock(hookMutex_);
    statusHook_ = nullptr;
    haltHook_ = nullptr;
  }
  // Connected again: a loss an earlier case told is not told to the next
  // case's listeners.
  notifyListeners(TARGET_EVENT_CONNECTED);
  std::lock_guard<std::mutex> lock(ramMutex);
  ram.resize(kRamSize);
  // Each RAM byte starts as the low byte of its offset, e.g. address 0x20000105 reads 0x05, so
  // tests can predict reads without writing first.
  for (uint32_t i = 0; i < kRamSize; ++i) {
    ram[i] = static_cast<uint8_t>(i & 0xFF);
  }
}

int ScriptedTargetDevice::init(const ConnectionSettings&) {
  std::this_thread::sleep_for(std::chrono::milliseconds(initDelayMs.load()));
  if (initLastsUntil) {
    // A minute at most, so a test whose condition never comes still ends.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // After the fixed delay, the condition is polled every millisecond.
    while (!initLastsUntil() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  return initResult.load();
}

int ScriptedTargetDevice::deInit() {
  std::this_thread::sleep_for(std::chrono::milliseconds(deInitDelayMs.load()));
  return 0;
}

void ScriptedTargetDevice::haltNow() {
  // Clearing the flag first stops a later resume from telling this halt a second time.
  haltUntold_ = false;
  status = kDeviceStatusHalted;
  notifyListeners(TARGET_EVENT_HALTED);
}

void ScriptedTargetDevice::haltUnseen() {
  status = kDeviceStatusHalted;
  haltUntold_ = true;
}

void ScriptedTargetDevice::tellUnseenHalt() {
  // exchange tests and clears the flag in one step, so only one of several callers sends the
  // event.
  if (haltUntold_.exchange(false)) {
    notifyListeners(TARGET_EVENT_HALTED);
  }
}

void ScriptedTargetDevice::onNextStatusRead(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  statusHook_ = std::move(hook);
}

void ScriptedTargetDevice::onNextHalt(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(hookMutex_);
  haltHook_ = std::move(hook);
}

void ScriptedTargetDevice::runHook(std::function<void()>& hook) {
  std::function<void()> taken;
  {
    std::lock_guard<std::mutex> lock(hookMutex_);
    // The hook runs outside the lock, so it may set a new hook or call device methods that take
    // hookMutex_ again without deadlocking on the non-recursive mutex.
    taken.swap(hook);
  }
  if (taken) {
    taken();
  }
}

void ScriptedTargetDevice::loseConnection() {
  status = kDeviceStatusNoAnswer;
  notifyListeners(TARGET_EVENT_CONNECTION_LOST);
}

int ScriptedTargetDevice::ReadMemory(uint32_t address, uint8_t* dest, uint32_t length) {
  readCalls++;
  // A link failure is counted as a read and returns 3 before any range check.
  if (takeLinkFailure()) {
    return 3;
  }
  // The end is computed in 64 bits, so an address near 0xFFFFFFFF plus a length cannot wrap below
  // the RAM end; the valid range is 0x20000000 up to but not including 0x20010000.
  const uint64_t end = static_cast<uint64_t>(address) + length;
  if (address < kRamBase || end > static_cast<uint64_t>(kRamBase) + kRamSize) {
    return 4;
  }
  std::lock_guard<std::mutex> lock(ramMutex);
  std::memcpy(dest, ram.data() + (address - kRamBase), length);
  return 0;
}

int ScriptedTargetDevice::WriteMemory(uint32_t address, const uint8_t* src, uint32_t length) {
  // An out-of-range write returns 4 without counting a call or an action.
  const uint64_t end = static_cast<uint64_t>(address) + length;
  if (address < kRamBase || end > static_cast<uint64_t>(kRamBase) + kRamSize) {
    return 4;
  }
  writeCalls++;
  {
    std::lock_guard<std::mutex> lock(ramMutex);
    std::memcpy(ram.data() + (address - kRamBase), src, length);
  }
  actionsCarriedCount++;
  int lost = answersLost.load();
  // Takes one lost answer if any are left. A failed compare_exchange_weak reloads lost, so the
  // loop retries with the current count. The memory has already changed, so a caller that gets 3
  // has still written.
  while (lost > 0 && !answersLost.compare_exchange_weak(lost, lost - 1)) {
  }
  if (lost > 0) {
    linkFailureCount++;
    return 3;
  }
  return 0;
}

// The call is counted once the target runs: a test that waits for the count
// and then halts the target must not have its halt overtaken by the run.
int ScriptedTargetDevice::Device_Run() {
  if (takeLinkFailure()) {
    runCalls++;
    return 3;
  }
  if (runResult.load() != 0) {
    runCalls++;
    return runResult.load();
  }
  // A pending unseen halt goes out before the resume events, so listeners never see running
  // without the stop that came before it.
  tellUnseenHalt();
  notifyListeners(TARGET_EVENT_RESUMING);
  status = kDeviceStatusRunning;
  notifyListeners(TARGET_EVENT_RUNNING);
  runCalls++;
  return 0;
}

int ScriptedTargetDevice::Device_Halt() {
  haltCalls++;
  notifyListeners(TARGET_EVENT_HALTING);
  runHook(haltHook_);
  // The halting event and the hook come before the scripted result, so even a failing halt is
  // announced and counted.
  if (haltResult.load() != 0) {
    return haltResult.load();
  }
  if (haltSeenLater.load()) {
    haltUnseen();
    return 0;
  }
  status = kDeviceStatusHalted;
  notifyListeners(TARGET_EVENT_HALTED);
  return 0;
}

int ScriptedTargetDevice::Device_Step() {
  stepCalls++;
  if (stepResult.load() != 0) {
    return stepResult.load();
  }
  // Step sends resuming, running and then halted, and the status already reads halted when the
  // halted event goes out.
  tellUnseenHalt();
  notifyListeners(TARGET_EVENT_RESUMING);
  notifyListeners(TARGET_EVENT_RUNNING);
  status = kDeviceStatusHalted;
  notifyListeners(TARGET_EVENT_HALTED);
  return 0;
}

int ScriptedTargetDevice::WriteFlash(uint32_t address, const uint8_t* src, uint32_t length) {
  // A failing WriteFlash keeps nothing of its block.
  if (writeFlashResult != 0) {
    return writeFlashResult;
  }
  flashBlocks.emplace_back(address, std::vector<uint8_t>(src, src + length));
  return 0;
}

int ScriptedTargetDevice::WriteFlashDone() {
  if (writeFlashDoneResult != 0) {
    return writeFlashDoneResult;
  }
  // programmed is replaced by the collected blocks, and flashBlocks is emptied so the next
  // download starts from nothing.
  programmed = flashBlocks;
  flashBlocks.clear();
  return 0;
}

bool ScriptedTargetDevice::getMemoryMap(MemoryMap& map) {
  if (memoryMapOutOfMemory.load()) {
    // Throws instead of returning false.
    throw std::bad_alloc();
  }
  for (const MemoryRegion& region : memoryRegions) {
    map.addRegion(region);
  }
  return true;
}

void ScriptedRegisterModule::reset() {
  for (int i = 0; i < kRegisterCount; ++i) {
    // Register i starts at 0x11111111 times the low four bits of i: r3 holds 0x33333333 and r17
    // holds 0x11111111.
    values[i] = 0x11111111u * static_cast<uint32_t>(i & 0xF);
  }
  readResult = 0;
  writeResult = 0;
  freshReadOk = true;
  cachedReadOk = true;
  lastDescribed = false;
  lastWriteAll.clear();
  description.clear();
}

int ScriptedRegisterModule::printAllRegisters(char* buffer, size_t capacity,
                                              bool targetDescriptionSent, bool fromCache) {
  // Recorded even when the read is scripted to fail.
  lastDescribed = targetDescriptionSent;
  if (!(fromCache ? cachedReadOk : freshReadOk)) {
    return 0;
  }
  std::string text;
  char word[9];
  // Seventeen registers, each printed least significant byte first, so 0x12345678 becomes
  // "78563412" and the text is 136 characters long.
  for (int i = 0; i <= 16; ++i) {
    const uint32_t v = static_cast<uint32_t>(values[i]);
    std::snprintf(word, sizeof word, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF,
                  (v >> 16) & 0xFF, v >> 24);
    text += word;
  }
  // Needs room for the NUL as well, so capacity must be at least 137; a short buffer gives 0, the
  // same as a failed read.
  if (text.size() + 1 > capacity) {
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int ScriptedRegisterModule::getRegisterValue(uint32_t number,
                                             EndianAwareType<unsigned long long>& value) {
  if (readResult != 0) {
    return readResult;
  }
  value = EndianAwareType<unsigned long long>::fromLittleEndian(
      number < kRegisterCount ? values[number] : 0);
  return 0;
}

int ScriptedRegisterModule::setRegisterValue(uint32_t number,
                                             const EndianAwareType<unsigned long long>& value) {
  if (writeResult != 0) {
    return writeResult;
  }
  if (number < kRegisterCount) {
    // A write to an unknown number succeeds without effect.
    values[number] = value.toLittleEndian();
  }
  return 0;
}

int ScriptedRegisterModule::writeAllRegisters(const char* data) {
  // The text is kept even when writeResult makes the call fail.
  lastWriteAll = data;
  return writeResult;
}
