// The agent in-process against the stand-in probe library: a scratch
// registry naming the library's folder, a per-user folder of its own, a
// state directory with a classic ARM probe profile, a host OS interface
// that collects what the agent prints, and the message-box hook recording
// every box and answering as told.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "ini.h"
#include "winrdi.h"

namespace rdiagent_test {

struct Box {
  std::string text, caption;
  U32 style;
};

struct Host {
  std::string debug;   // the debug print
  std::string console; // written by the target
  std::string input;   // console lines the target reads
  HOST_OS_INTERFACE os{};
  Host() {
    os.pfDbgPrint = [](void* a, const char* f, va_list args) {
      char ac[2048];
      va_list c;
      va_copy(c, args);
      vsnprintf(ac, sizeof(ac), f, c);
      va_end(c);
      static_cast<Host*>(a)->debug += ac;
    };
    os.pDbgArg = this;
    os.pfWriteC = [](void* a, int c) { static_cast<Host*>(a)->console += char(c); };
    os.pfReadC = [](void* a) -> int {
      auto* h = static_cast<Host*>(a);
      if (h->input.empty())
        return -1;
      int c = (unsigned char)h->input[0];
      h->input.erase(0, 1);
      return c;
    };
    os.pfWrite = [](void* a, const char* p, int n) {
      static_cast<Host*>(a)->console.append(p, (size_t)n);
      return n;
    };
    os.pfGetS = [](void* a, char* p, int n) -> char* {
      auto* h = static_cast<Host*>(a);
      size_t e = h->input.find('\n');
      std::string line = h->input.substr(0, e == std::string::npos ? h->input.size() : e + 1);
      h->input.erase(0, line.size());
      snprintf(p, (size_t)n, "%s", line.c_str());
      return p;
    };
    os.pHostArg = this;
  }
};

inline std::vector<Box>& Boxes() {
  static std::vector<Box> v;
  return v;
}
inline int& BoxAnswer() {
  static int a = 0; // 0: the box's default button
  return a;
}
inline int RecordBox(void*, const char* t, const char* c, U32 s) {
  Boxes().push_back({t ? t : "", c ? c : "", s});
  return BoxAnswer() ? BoxAnswer() : SYS_MessageBoxGetDefaultAnswer(s);
}

// Runs `call` on a thread of its own and answers whether it ended by
// itself. A hang guard only: a call still running long after it should
// have ended (an open waiting for the other end of the FIFO `fifo`) is let
// go by opening both ends of the FIFO, so the case fails instead of the
// suite hanging.
inline bool EndsWithoutWaitingOn(const std::string& fifo, const std::function<void()>& call) {
  std::promise<void> ended;
  std::future<void> done = ended.get_future();
  std::thread t([&] {
    call();
    ended.set_value();
  });
  bool ok = done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  int fd = ok ? -1 : ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  t.join();
  if (fd >= 0)
    close(fd);
  return ok;
}

// One process-wide scratch area: the registry, the per-user folder.
struct Scratch {
  std::string root;
  Scratch() {
    char tmpl[] = "/tmp/rdiagent-test-XXXXXX";
    root = mkdtemp(tmpl);
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (root + "/HKCU.reg").c_str());
    SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, (root + "/HKLM.reg").c_str());
    SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    std::string folder = std::string(SIM_TROVIK_FULL_DIR) + "/";
    SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, folder.c_str(), (U32)folder.size() + 1);
    SYS_REG_CloseKey(k);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    std::filesystem::create_directories(root + "/config");
    SYS_MessageBoxSetHook(RecordBox, nullptr);
    AGENT_ProcessAttach(nullptr);
  }
  static Scratch& Get() {
    static Scratch s;
    return s;
  }
};

// A fresh state directory with a classic profile, settings at their
// defaults, the host interface, and the agent opened (cold start).
class AgentTest : public ::testing::Test {
protected:
  std::string dir;
  std::string cwd;
  Host host;
  const char* profile = "arm9.trovik";

  void SetUp() override { Scratch::Get(); }
  void TearDown() override {
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
    unsetenv("TROVIK_SIM_DIR");
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
      ADD_FAILURE() << "chdir back";
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    AGENT_ResetState();
    AGENT_Globals.pHostIF = nullptr;
    CP15_ResetForTest();
    Boxes().clear();
    BoxAnswer() = 0;
    RDILOG_Open(nullptr);
  }

  // A state directory with the profile, plus profile lines.
  void makeState(const std::string& extra = "") {
    char tmpl[] = "/tmp/rdiagent-sim-XXXXXX";
    dir = mkdtemp(tmpl);
    std::ifstream in(std::string(SIM_TROVIK_PROFILE_DIR) + "/" + profile);
    std::stringstream text;
    text << in.rdbuf() << extra;
    std::ofstream(dir + "/" + profile) << text.str();
    setenv("TROVIK_SIM_DIR", dir.c_str(), 1);
    for (auto& [s, k] : std::vector<std::pair<const char*, const char*>>{})
      (void)s, (void)k;
  }
  // The same on a copy of the profile's chip with chip profile lines, in
  // the state directory beside it.
  void makeStateWithChip(const std::string& chipExtra, const std::string& extra = "") {
    makeState(extra);
    std::string probe = fileText(dir + "/" + profile);
    size_t at = probe.find("chip = ");
    size_t end = probe.find('\n', at);
    ASSERT_NE(at, std::string::npos);
    std::string chip = probe.substr(at + 7, end - at - 7);
    probe.replace(at, end - at, "chip = mine." + chip);
    std::ofstream(dir + "/" + profile) << probe;
    std::ofstream(dir + "/mine." + chip)
        << fileText(std::string(SIM_TROVIK_PROFILE_DIR) + "/../../profiles/" + chip) << chipExtra;
  }
  // From now on the probe refuses to write these registers (the stand-in's
  // fault.refuse_write words, "" none): the profile changed and the probe
  // library opened again, the target as it stood.
  void refuseWrites(const std::string& which) {
    std::string path = dir + "/" + profile;
    std::string text = fileText(path);
    size_t at = text.find("fault.refuse_write = ");
    if (at != std::string::npos)
      text.erase(at, text.find('\n', at) + 1 - at);
    if (!which.empty())
      text += "fault.refuse_write = " + which + "\n";
    std::ofstream(path) << text;
    probe::TROVIKARM_Close();
    ASSERT_EQ(probe::TROVIKARM_Open(), nullptr);
  }
  static std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
  }
  // A fresh folder made the current one (the semihosting folder of the next
  // agent open); TearDown goes back.
  std::string enterTempFolder(const std::string& prefix) {
    char buf[4096];
    cwd = getcwd(buf, sizeof(buf));
    std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
    std::string folder = mkdtemp(tmpl.data());
    if (chdir(folder.c_str()) != 0)
      ADD_FAILURE() << "chdir " << folder;
    return folder;
  }
  // Every calls.log line of the stand-in.
  std::vector<std::string> calls() const {
    std::vector<std::string> v;
    std::ifstream f(dir + "/calls.log");
    std::string l;
    while (std::getline(f, l))
      if (!l.empty() && l[0] != '!')
        v.push_back(l);
    return v;
  }
  static int find(const std::vector<std::string>& v, const std::string& prefix, int from = 0) {
    for (size_t i = (size_t)from; i < v.size(); ++i)
      if (v[i].rfind(prefix, 0) == 0)
        return (int)i;
    return -1;
  }
  static void setInt(const char* sec, const char* key, int v) {
    SETTINGS_BindFile();
    ASSERT_EQ(INI_SetInt(sec, key, v), 0);
  }
  static void setString(const char* sec, const char* key, const std::string& v) {
    SETTINGS_BindFile();
    ASSERT_EQ(INI_SetString(sec, key, v.c_str()), 0);
  }
  void defaults() {
    setInt("JTAG", "UseAutoSpeed", 1);
    setInt("CPU", "ResetType", 0);
    setInt("INIT", "UseSetupFile", 0);
    setInt("LOG", "TrovikRDI_Enable", 0);
  }
  int openAgent(unsigned type = 0) {
    RDI_ModuleHandle h = 0;
    return TROVIK_OpenAgentProc(&h, type, nullptr, &host.os, nullptr);
  }
  int openArm(unsigned type = 0) {
    return TROVIK_OpenProc(AGENT_HANDLE_ARM, type, nullptr, &host.os, nullptr);
  }
  void open(unsigned type = 0, const std::string& extra = "") {
    makeState(extra);
    defaults();
    ASSERT_EQ(openAgent(type), 0);
    ASSERT_EQ(openArm(type), 0);
  }
  U32 reg(U32 mode, int bit) {
    U32 v = 0;
    EXPECT_EQ(TROVIK_CPUReadProc(AGENT_HANDLE_ARM, mode, 1u << bit, &v), 0);
    return v;
  }
  void setReg(U32 mode, int bit, U32 v) {
    EXPECT_EQ(TROVIK_CPUWriteProc(AGENT_HANDLE_ARM, mode, 1u << bit, &v), 0);
  }
  // Runs until the core reaches `at` (a breakpoint set and cleared again),
  // e.g. the main loop, once the start-up code has cleared its variables.
  void runTo(U32 at) {
    RDI_PointHandle hb = 0;
    ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, at, RDIPoint_EQ, 0, nullptr, &hb), 0);
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    ASSERT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_BreakpointReached);
    ASSERT_EQ(TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, hb), 0);
  }
};

} // namespace rdiagent_test
