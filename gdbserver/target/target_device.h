// TargetDevice: the one door through which the server core reaches the chip.
//
// The process has exactly one device, made on first use by
// TargetDeviceFactory. A session holds the device lock (recursive) for the
// handling of each packet; device events reach every registered listener.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "target/connection_settings.h"

class MemoryMap;
class HwWatchPtModule;
class MonitorModule;
class BreakpointModule;
class RegisterModule;

// Codes passed to ITargetDeviceEventListener::handleTargetDeviceEvent.
enum TargetDeviceEvent : int {
  TARGET_EVENT_HALTED = 0,          // poll thread: a pending run or step has halted
  TARGET_EVENT_RUNNING = 1,         // run/step accepted by the probe
  TARGET_EVENT_CONNECTION_LOST = 2, // poll thread: a status read failed
  TARGET_EVENT_RESUMING = 3,        // before a run/step is sent
  TARGET_EVENT_HALTING = 4,         // before a halt is sent
  TARGET_EVENT_CLOSING = 5,         // the probe connection is being closed
  TARGET_EVENT_CONNECTED = 6,       // last step of a successful connection
};

// Device_GetStatus results besides 0 (running) and 1 (halted).
constexpr int kDeviceStatusRunning = 0;
constexpr int kDeviceStatusHalted = 1;
constexpr int kDeviceStatusLockup = static_cast<int>(0x8008FFFFu);
constexpr int kDeviceStatusNoAnswer = static_cast<int>(0x8008FFFEu);

class ITargetDeviceEventListener {
public:
  // Called with the listener mutex held, on the notifying thread: return
  // quickly and never add or remove listeners from here.
  virtual void handleTargetDeviceEvent(int event) = 0;

protected:
  ~ITargetDeviceEventListener() = default; // never deleted through the interface
};

// One connected probe.
class DebuggerInfo {
public:
  DebuggerInfo(const std::string& serialNumber, const std::string& type)
      : serialNumber_(serialNumber), type_(type) {}
  DebuggerInfo(const DebuggerInfo&) = default;
  DebuggerInfo& operator=(const DebuggerInfo&) = default;
  virtual ~DebuggerInfo() = default;
  std::string getSerialNumber() const { return serialNumber_; }
  std::string getDebuggerType() const { return type_; }

private:
  std::string serialNumber_;
  std::string type_;
};

class TargetDevice {
public:
  TargetDevice() = default;
  TargetDevice(const TargetDevice&) = delete;
  TargetDevice& operator=(const TargetDevice&) = delete;

  // The process-wide device, made by TargetDeviceFactory::create(0) on the
  // first call and kept for the life of the process. Null only when no device
  // kind is available ("Failed to create target device" is logged once).
  static TargetDevice* getInstance();

  virtual int init(const ConnectionSettings& settings) = 0; // 0 or a result 1-19, 255
  virtual int deInit() = 0;
  virtual int Device_Noop() = 0;
  virtual int Device_GetStatus() = 0; // 1 halted, 0 running, kDeviceStatus* otherwise
  // The same from one read, without the retries: for a caller that owes a
  // client an answer now (a session), which must not wait them out. A probe
  // that gives no state at this read answers kDeviceStatusNoAnswer.
  virtual int Device_ReadStatus() { return Device_GetStatus(); }
  virtual int Device_GetHaltReason(uint32_t& watchAddress) = 0; // halt-reason code 0-7
  virtual int ReadMemory(uint32_t address, uint8_t* dest, uint32_t length) = 0;
  virtual int WriteMemory(uint32_t address, const uint8_t* src, uint32_t length) = 0;
  virtual int WriteFlash(uint32_t address, const uint8_t* src, uint32_t length) = 0;
  virtual int WriteFlashDone() = 0;
  virtual int EraseFlash() = 0;
  // Drops the blocks collected since the last WriteFlashDone, so that an
  // aborted download is never programmed with the next one.
  virtual void DiscardFlash() {}
  virtual bool getMemoryMap(MemoryMap& map) = 0;
  virtual int Device_Run() = 0;
  virtual int Device_Halt() = 0;
  virtual int Device_Step() = 0;
  virtual HwWatchPtModule* getHwWatchPtModule() = 0;
  virtual MonitorModule* getMonitorModule() = 0;
  virtual BreakpointModule* getBreakpointModule() = 0;
  virtual RegisterModule* getRegisterModule() = 0;
  virtual uint32_t getCoreId() = 0;   // CPUID part number (12 bits)
  virtual uint32_t getDeviceId() = 0; // chip device id (12 bits)
  virtual int setMaskInterrupts(bool mask) = 0;
  virtual std::vector<DebuggerInfo> listDebuggers(bool shared) = 0;
  virtual int isTracePortEnabled(bool& enabled) = 0;
  virtual int getApId() = 0;
  // Core (0), system (1) or hardware (2) reset with the work that follows
  // it: 0, or -1 (also for any other kind and for a device without resets).
  virtual int Device_Reset(int kind) { return -1; }
  // Requests the probe's link failed to carry so far (a count that only
  // grows): compared before and after a failed request, it tells a glitch
  // of the link from a refusal of the probe or the target.
  virtual unsigned linkFailures() { return 0; }
  // Records of the calling thread that acted on the target (a memory write,
  // a resume or step, a reset: what done twice is done twice) and may have
  // reached the probe, answered or not: a count that only grows. A request
  // that failed with this count grown is never made again; a device whose
  // link cannot tell gives 0.
  virtual unsigned actionsCarried() { return 0; }
  // For a client that connects after the connection was lost: opens the
  // probe again and connects to the target as at the start, once. True when
  // connected (at once when nothing was lost); a device that cannot open
  // again gives false.
  virtual bool reopenAfterLoss() { return false; }
  virtual ~TargetDevice() = default;

  void lock() { deviceLock_.lock(); }
  void unlock() { deviceLock_.unlock(); }

  // A listener added while the connection is lost (told lost and not told
  // connected since) is told the loss at once, on the adding thread with the
  // listener mutex held: the loss is told only once, so a listener that came
  // later would never learn of it.
  void addListener(ITargetDeviceEventListener* listener);
  void removeListener(ITargetDeviceEventListener* listener);
  // Calls every listener in the order added, with the listener mutex held.
  void notifyListeners(int event);
  // The connection was told lost and not told connected since.
  bool isConnectionLost();

private:
  std::recursive_mutex deviceLock_;
  std::vector<ITargetDeviceEventListener*> listeners_;
  std::mutex listenerMutex_;
  bool connectionLost_ = false; // guarded by listenerMutex_
};

// The status reads that ride out a glitch of the probe's link: a caller
// whose request failed asks for the core state again for about a second
// before it takes the probe for gone. A glitch is mostly over within
// milliseconds, so the pauses start short and double; the last read comes
// at the end of the window, well within GDB's 2 s reply time, so that a
// client still hears of a probe that stays gone.
class LinkRideOut {
public:
  static constexpr unsigned kWindowMs = 1000;
  LinkRideOut() : start_(std::chrono::steady_clock::now()) {}
  bool isOver() const {
    return std::chrono::steady_clock::now() - start_ >= std::chrono::milliseconds(kWindowMs);
  }
  // The pause before the next read, or 0 once the window is over.
  unsigned nextPauseMs() {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start_)
                             .count();
    if (elapsed >= static_cast<long long>(kWindowMs)) {
      return 0;
    }
    const unsigned left = kWindowMs - static_cast<unsigned>(elapsed);
    const unsigned pause = pause_ < left ? pause_ : left;
    pause_ *= 2;
    return pause;
  }

private:
  std::chrono::steady_clock::time_point start_;
  unsigned pause_ = 5;
};

// Holds the device lock for the length of a scope.
class DeviceLockGuard {
public:
  explicit DeviceLockGuard(TargetDevice& device) : device_(device) { device_.lock(); }
  ~DeviceLockGuard() { device_.unlock(); }
  DeviceLockGuard(const DeviceLockGuard&) = delete;
  DeviceLockGuard& operator=(const DeviceLockGuard&) = delete;

private:
  TargetDevice& device_;
};

// Base of the register and monitor modules: they reach the device through it.
class TargetModule {
public:
  explicit TargetModule(TargetDevice* device) : device_(device) {}
  virtual ~TargetModule() = default;
  TargetDevice* getTargetDevice() const { return device_; }

private:
  TargetDevice* device_;
};

class TargetDeviceFactory {
public:
  using Creator = TargetDevice* (*)();

  virtual ~TargetDeviceFactory() = default;
  // Kind 0 is the probe-backed device; every other kind gives none.
  static TargetDevice* create(int kind);
  // Replaces the maker of kind-0 devices. Test programs install their device
  // double here before the first TargetDevice::getInstance call.
  static void setCreator(Creator creator);
};
