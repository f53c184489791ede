// Fixture of the modules' tests: a simulated chip behind the stand-in
// driver (through the fault proxy), opened and connected through the real
// probe gate, halted at the reset vector of its test firmware.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fault_proxy.h"
#include "probe/dbgdev_access.h"
#include "server/dbg_log.h"

// Address of a symbol of an ELF file, or 0.
inline uint32_t SymbolAddress(const std::string& path, const char* name) {
  elf_version(EV_CURRENT);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return 0;
  uint32_t found = 0;
  Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
  Elf_Scn* scn = nullptr;
  while (e != nullptr && found == 0 && (scn = elf_nextscn(e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
      continue;
    Elf_Data* d = elf_getdata(scn, nullptr);
    for (size_t i = 0; d != nullptr && i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym s;
      if (gelf_getsym(d, static_cast<int>(i), &s) == nullptr)
        continue;
      const char* n = elf_strptr(e, sh.sh_link, s.st_name);
      if (n != nullptr && strcmp(n, name) == 0) {
        found = static_cast<uint32_t>(s.st_value);
        break;
      }
    }
  }
  if (e != nullptr)
    elf_end(e);
  close(fd);
  return found;
}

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

// Captures the process-wide log in a file for the tests that look at it.
class LogCapture {
public:
  LogCapture() {
    char tmpl[] = "/tmp/modules_log_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0)
      close(fd);
    path_ = tmpl;
    createDbgLog(path_, 31, false, false, 15);
  }
  ~LogCapture() {
    createDbgLog("", 0, false, false, 15);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string Text() {
    dbgLogFlush();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Contains(const std::string& s) { return Text().find(s) != std::string::npos; }

private:
  std::string path_;
};
