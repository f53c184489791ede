// Fixture of the device tests: a QuorraDevice connected to a simulated chip
// through the unplug proxy in front of the simulator's stand-in driver,
// found the way the program finds it (native/win_x86/ under the working
// folder), with the simulated programming tool at its default place.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probe/dbgdev_access.h"
#include "target/quorra_device.h"
#include "tests/support/sim_test_support.h"

// Records the device events in the order they arrive.
class EventRecorder : public ITargetDeviceEventListener {
public:
  virtual ~EventRecorder() = default;
  void handleTargetDeviceEvent(int event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
    cv_.notify_all();
  }
  // Waits until `event` has arrived `times` times in all.
  bool WaitFor(int event, int timeoutMs, size_t times = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return _Count(event) >= times; });
  }
  size_t Count(int event) {
    std::lock_guard<std::mutex> lock(mutex_);
    return _Count(event);
  }
  std::vector<int> Events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.clear();
  }

private:
  size_t _Count(int event) const {
    size_t n = 0;
    for (int e : events_)
      n += e == event;
    return n;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<int> events_;
};

class DeviceTest : public ::testing::Test {
protected:
  void SetUp() override {
    char tmpl[] = "/tmp/device_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    namespace fs = std::filesystem;
    fs::create_directories(base_ + "/sim");
    fs::create_directories(base_ + "/work/native/win_x86");
    fs::create_directories(base_ + "/QuorraTessaroProgrammer");
    fs::create_symlink(UNPLUG_PROXY, base_ + "/work/native/win_x86/libPravelUSBDriver.so");
    fs::create_symlink(SIM_PROGRAMMER_DIR, base_ + "/QuorraTessaroProgrammer/bin");
    oldCwd_ = fs::current_path();
    fs::current_path(base_ + "/work");
    setenv("PRAVEL_SIM_DIR", (base_ + "/sim").c_str(), 1);
    QuorraDevice::setStatusRetryPause(10);
  }

  void TearDown() override {
    if (device_) {
      device_->deInit();
      device_->removeListener(&events_);
      device_.reset();
    }
    DbgDevAccess::getInstance().close();
    Unplug(false);
    unsetenv("PRAVEL_SIM_DIR");
    std::error_code ec;
    std::filesystem::current_path(oldCwd_, ec);
    std::filesystem::remove_all(base_, ec);
  }

  // Copies a shipped probe profile into the state folder; `extra` lines are
  // appended to it.
  void AddProbe(const std::string& profile, const std::string& extra = "") {
    const std::string to = base_ + "/sim/" + profile;
    std::filesystem::copy_file(std::string(SIM_PROFILE_DIR) + "/" + profile, to);
    if (!extra.empty())
      std::ofstream(to, std::ios::app) << "\n" << extra << "\n";
  }

  int Connect(const ConnectionSettings& settings = ConnectionSettings()) {
    if (!device_) {
      device_ = std::make_unique<QuorraDevice>();
      device_->addListener(&events_);
    }
    return device_->init(settings);
  }

  // Pulls the proxy's plug (or puts it back).
  static void Unplug(bool unplugged) {
    ProxyCall<void (*)(int)>("UnplugProxy_Set", [&](auto set) { set(unplugged ? 1 : 0); });
  }
  // Records the unplugged proxy refused so far in this process.
  static unsigned Refused() {
    unsigned n = 0;
    ProxyCall<unsigned (*)()>("UnplugProxy_Refused", [&](auto refused) { n = refused(); });
    return n;
  }
  // Calls an entry point of the proxy that the device has loaded.
  template <typename Entry, typename Use> static void ProxyCall(const char* name, Use use) {
    void* lib = dlopen(UNPLUG_PROXY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto entry = reinterpret_cast<Entry>(dlsym(lib, name));
    ASSERT_NE(entry, nullptr) << name;
    use(entry);
    dlclose(lib);
  }

  uint32_t Word(uint32_t address) {
    uint8_t b[4] = {};
    EXPECT_EQ(device_->ReadMemory(address, b, 4), 0);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  void SetWord(uint32_t address, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ASSERT_EQ(device_->WriteMemory(address, b, 4), 0);
  }
  uint32_t Pc() {
    uint32_t pc = 0;
    EXPECT_EQ(DbgDevAccess::getInstance().ReadRegister(15, &pc, 0), DBGDEV_OK);
    return pc;
  }
  static std::string Firmware(const char* core) {
    return std::string(SIM_FIRMWARE_DIR) + "/firmware_" + core + ".elf";
  }

  std::string base_;
  std::filesystem::path oldCwd_;
  std::unique_ptr<QuorraDevice> device_;
  EventRecorder events_;
};
