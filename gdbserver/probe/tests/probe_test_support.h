// Shared fixture of the probe layer's tests: a fresh fake driver state, a
// DbgDev over it, and the layer's trace texts collected.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dbgdev.h"
#include "fake_driver_handle.h"

class TraceLog {
public:
  static void Hook(const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Texts().push_back(text);
  }
  static void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Texts().clear();
  }
  static bool Contains(const std::string& part) {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const std::string& t : Texts()) {
      if (t.find(part) != std::string::npos)
        return true;
    }
    return false;
  }

private:
  static std::vector<std::string>& Texts() {
    static std::vector<std::string> texts;
    return texts;
  }
  static std::mutex& Mutex() {
    static std::mutex m;
    return m;
  }
};

class ProbeTest : public ::testing::Test {
protected:
  explicit ProbeTest(const char* dir = FAKE_DIR_FULL) : fake(dir) {}

  void SetUp() override {
    ASSERT_TRUE(fake.Loaded()) << fake.Dir();
    TraceLog::Clear();
    DbgDev::SetTraceHook(&TraceLog::Hook);
  }
  void TearDown() override {
    dev.reset();
    DbgDev::SetTraceHook(nullptr);
  }

  // A DbgDev with the fake's probe open (USB mode unless said).
  int Open(int mode = DBGDEV_MODE_USB, uint32_t sharedId = 0) {
    dev = std::make_unique<DbgDev>(mode);
    return dev->OpenDevice(fake.Dir(), 0, sharedId);
  }
  // Open and forget the records the open itself sent. Older firmware opens
  // with 15 (usable, not the newest).
  void OpenQuiet() {
    int r = Open();
    ASSERT_TRUE(r == DBGDEV_OK || r == DBGDEV_E_FW_OUTDATED) << r;
    S().records.clear();
    S().sendCalls = 0;
  }
  void SetVersion(int generation, int jtag, uint16_t productId = 0x3A50) {
    S().generation = static_cast<uint8_t>(generation);
    S().jtag = static_cast<uint8_t>(jtag);
    S().productId = productId;
  }
  FakePravelState& S() { return fake.S(); }

  FakeDriverHandle fake;
  std::unique_ptr<DbgDev> dev;
};
