// The SWV trace server on the real probe layer: the probe gate over the
// simulator's stand-in driver, whose simulated chip runs firmware that
// writes "tick N\n" lines to ITM stimulus port 0. The text is read back from
// the trace port on loopback.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <regex>
#include <string>

#include "dbgdev_access.h"
#include "swv_test_doubles.h"

// The CPU emulator under the simulated chip keeps translation blocks it
// never frees; the leak check is about the trace server, not about it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}

namespace {

constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kTrcEna = 1u << 24;
constexpr uint32_t kItmLockAccess = 0xE0000FB0;
constexpr uint32_t kItmTcr = 0xE0000E80;
constexpr uint32_t kItmTer = 0xE0000E00;

// The payload of one-byte stimulus packets (header 0x01, then the byte).
std::string ItmText(const std::string& stream) {
  std::string text;
  for (size_t i = 0; i + 1 < stream.size(); ++i) {
    if (static_cast<uint8_t>(stream[i]) == 0x01) {
      text.push_back(stream[++i]);
    }
  }
  return text;
}

class SwvSrvSim : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/swv_sim_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    stateDir_ = pattern;
    ::setenv("PRAVEL_SIM_DIR", stateDir_.c_str(), 1);
    // Held for the whole process: once the gate unloads the stand-in, the
    // emulator's own leftovers could no longer be told apart by module.
    static void* const keepLoaded =
        ::dlopen(SIM_DRIVER_DIR "/libPravelUSBDriver.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(keepLoaded, nullptr) << ::dlerror();
    DbgDevAccess& gate = DbgDevAccess::getInstance();
    ASSERT_EQ(gate.open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
    ASSERT_EQ(gate.OpenDevice(SIM_DRIVER_DIR, 0, 0), DBGDEV_OK);
    ASSERT_EQ(gate.ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
    uint32_t demcr = 0;
    ASSERT_EQ(gate.ReadDebugRegister(kDemcr, &demcr, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteDebugRegister(kDemcr, demcr | kTrcEna, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteDebugRegister(kItmLockAccess, 0xC5ACCE55, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteDebugRegister(kItmTcr, 1, 0), DBGDEV_OK);
    ASSERT_EQ(gate.WriteDebugRegister(kItmTer, 1, 0), DBGDEV_OK);
  }
  void TearDown() override {
    server.deInit();
    DbgDevAccess::getInstance().close();
    ::unsetenv("PRAVEL_SIM_DIR");
    std::error_code ec;
    std::filesystem::remove_all(stateDir_, ec);
  }

  std::string stateDir_;
  SwvEventDevice device;
  SwvSrv server{&device, nullptr}; // the probe gate
};

TEST_F(SwvSrvSim, FirmwareItmTextArrivesOnTheTracePortWhileTheTargetRuns) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  server.setSwvClock(2000000);
  ASSERT_EQ(server.start(0), 0);
  TraceClient client(server.getPort());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(WaitFor([&] { return server.getState() == SWV_STATE_CONNECTED; }));

  // As the device does it: the resume event, then the run command.
  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_EQ(gate.RunCore(0, 0), DBGDEV_OK);
  ASSERT_EQ(server.getState(), SWV_STATE_STREAMING);

  const std::regex twoLines("tick [0-9]+\n(.|\n)*tick [0-9]+\n");
  ASSERT_TRUE(
      WaitFor([&] { return std::regex_search(ItmText(client.drain(0.01)), twoLines); }, 20.0))
      << "trace bytes: " << client.received().size();

  ASSERT_EQ(gate.HaltCore(1, 0), DBGDEV_OK);
  device.notifyListeners(TARGET_EVENT_HALTED);
  EXPECT_EQ(server.getState(), SWV_STATE_CONNECTED);

  // Every line that arrived is whole, and the counts rise.
  std::string text = ItmText(client.drain(0.1));
  std::regex line("tick ([0-9]+)\n");
  long previous = -1;
  int lines = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator();
       ++it) {
    long n = std::stol((*it)[1]);
    EXPECT_GT(n, previous);
    previous = n;
    ++lines;
  }
  EXPECT_GE(lines, 2);
}

} // namespace
