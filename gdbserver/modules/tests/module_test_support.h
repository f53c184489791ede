// Fixture of the modules' tests: a simulated chip behind the stand-in
// driver (through the fault proxy), opened and connected through the real
// probe gate, halted at the reset vector of its test firmware.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fault_proxy.h"
#include "probe/dbgdev_access.h"
#include "tests/support/sim_test_support.h"

class SimChipTest : public ::testing::Test {
protected:
  // `probe`: a shipped probe profile ("m3.probe", "m33tz.probe"), or empty
  // for the default probe on the Cortex-M4F. `extraProbe` and `chipText`
  // write a profile of the test's own (chip file "custom.chip").
  void StartChip(const std::string& probe, const std::string& extraProbe = "",
                 const std::string& chipText = "") {
    char tmpl[] = "/tmp/modules_sim_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    stateDir_ = tmpl;
    setenv("PRAVEL_SIM_DIR", stateDir_.c_str(), 1);
    if (!probe.empty()) {
      std::filesystem::copy_file(std::string(SIM_PROFILE_DIR) + "/" + probe,
                                 stateDir_ + "/a.probe");
    }
    if (!extraProbe.empty())
      std::ofstream(stateDir_ + "/a.probe", std::ios::app) << extraProbe;
    if (!chipText.empty())
      std::ofstream(stateDir_ + "/custom.chip") << chipText;
    proxyLib_ = dlopen(PROXY_DIR "/libPravelUSBDriver.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(proxyLib_, nullptr) << dlerror();
    auto state = reinterpret_cast<ProxyState* (*)()>(dlsym(proxyLib_, "ModulesProxy_State"));
    ASSERT_NE(state, nullptr);
    proxy_ = state();
    proxy_->Reset();

    DbgDevAccess& g = gate();
    g.close();
    ASSERT_EQ(g.open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
    int r = g.OpenDevice(PROXY_DIR, 0, 0);
    ASSERT_TRUE(r == DBGDEV_OK || r == DBGDEV_E_FW_OUTDATED) << r;
    ASSERT_EQ(g.ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
    proxy_->Reset();
  }

  void TearDown() override {
    gate().close();
    if (proxyLib_ != nullptr)
      dlclose(proxyLib_);
    unsetenv("PRAVEL_SIM_DIR");
    if (!stateDir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(stateDir_, ec);
    }
  }

  static DbgDevAccess& gate() { return DbgDevAccess::getInstance(); }
  ProxyState& P() { return *proxy_; }

  uint32_t Reg(uint8_t selector) {
    uint32_t v = 0;
    EXPECT_EQ(gate().ReadRegister(selector, &v, 0), DBGDEV_OK) << int(selector);
    return v;
  }
  uint32_t Word(uint32_t address) {
    uint8_t b[4] = {};
    EXPECT_EQ(gate().ReadMemory(address, b, 4, nullptr, 0), DBGDEV_OK);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  void SetWord(uint32_t address, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    ASSERT_EQ(gate().WriteMemory(address, b, 4, nullptr, 0), DBGDEV_OK);
  }
  // Runs the core until it halts (each status query lets the simulated
  // core run a quantum of instructions); false when it never halts.
  bool RunUntilHalted(int maxPolls = 2000) {
    if (gate().RunCore(0, 0) != DBGDEV_OK)
      return false;
    for (int i = 0; i < maxPolls; ++i) {
      uint32_t status = 0;
      if (gate().GetCoreStatus(&status, 0) != DBGDEV_OK)
        return false;
      if (status == DBGDEV_CORE_HALTED)
        return true;
    }
    gate().HaltCore(1, 0);
    return false;
  }
  static std::string Firmware(const char* core) {
    return std::string(SIM_FIRMWARE_DIR) + "/firmware_" + core + ".elf";
  }

  std::string stateDir_;
  void* proxyLib_ = nullptr;
  ProxyState* proxy_ = nullptr;
};
