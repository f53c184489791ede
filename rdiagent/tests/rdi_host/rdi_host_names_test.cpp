// The RDI host copied under the names of real hosts and run with
// --report against the stand-in's ARM9: what the agent tells a host of each
// name (capability words, module lists), the watchpoint handle of a hit, the
// APC code sequences on the EmbeddedICE shadow registers, and the entries
// written into the host's configuration tree when the host holds its
// configuration library.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "elf_image.h"
#include "temp_dir.h"
#include "toolconf_entries.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l))
    v.push_back(l);
  return v;
}

std::string Hex(unsigned v) {
  char ac[16];
  snprintf(ac, sizeof(ac), "0x%X", v);
  return ac;
}

struct HostRun {
  std::string out;                // the host's report
  std::string written;            // calls into the host's configuration library
  std::vector<std::string> calls; // the stand-in's call log
  int status = -1;
};

class HostNames : public ::testing::Test {
protected:
  TempDir scratch;
  const std::string root = scratch.path();
  void SetUp() override {
    // Programs that load the stand-in under the sanitizers: the emulator's
    // thread-local blocks and its kept translation blocks are not ours, nor
    // what GLib keeps from its start-up when the agent brings in its windows.
    std::ofstream(root + "/lsan.supp") << "leak:libunicorn.so\nleak:libglib-2.0.so\n";
  }

  // The ARM9 probe profile, its chip with the extra lines when given.
  void makeState(const std::string& state, const std::string& chipExtra) {
    fs::create_directories(state);
    std::string profile = ReadFile(std::string(SIM_TROVIK_PROFILE_DIR) + "/arm9.trovik");
    if (!chipExtra.empty()) {
      std::string chip = ReadFile(std::string(SIM_PROFILE_DIR) + "/arm926.chip") + chipExtra;
      std::ofstream(state + "/mine926.chip") << chip;
      size_t at = profile.find("chip = arm926.chip");
      ASSERT_NE(at, std::string::npos);
      profile.replace(at, 18, "chip = mine926.chip");
    }
    std::ofstream(state + "/arm9.trovik") << profile;
  }

  // Without a display the agent opens no window: WinRDI_Config answers as
  // after Cancel and no sheet waits for a user.
  HostRun run(const char* sName, bool LoadToolConf, const std::string& chipExtra) {
    HostRun r;
    std::string dir =
        root + "/" + sName + (LoadToolConf ? "-conf" : "") + (chipExtra.empty() ? "" : "-etm");
    fs::create_directories(dir + "/work");
    fs::create_directories(dir + "/config");
    makeState(dir + "/state", chipExtra);
    std::string exe = dir + "/" + sName;
    fs::copy_file(RDI_HOST_EXE, exe);
    std::string cmd =
        "cd '" + dir +
        "/work' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM TROVIK_SIM_DIR='" + dir +
        "/state'" + " XDG_CONFIG_HOME='" + dir + "/config' KELVANE_REG_HKCU='" + dir +
        "/HKCU.reg' KELVANE_REG_HKLM='" + dir + "/HKLM.reg' TOOLCONF_REC_FILE='" + dir +
        "/rec.txt' ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}" +
        "intercept_tls_get_addr=0\" LSAN_OPTIONS=use_tls=0:suppressions='" + root +
        "/lsan.supp' '" + exe + "' --agent '" + TROVIK_RDI_LIB + "'";
    if (LoadToolConf)
      cmd += std::string(" --toolconf '") + TOOLCONF_REC_LIB + "'";
    cmd += std::string(" --report '") + FIRMWARE_ARM9 + "' 2>'" + dir + "/stderr.txt'";
    FILE* f = popen(cmd.c_str(), "r");
    if (f == nullptr)
      return r;
    char buf[256];
    while (fgets(buf, sizeof(buf), f))
      r.out += buf;
    int st = pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (r.status != 0)
      ADD_FAILURE() << sName << ": " << ReadFile(dir + "/stderr.txt");
    r.written = ReadFile(dir + "/rec.txt");
    r.calls = Lines(ReadFile(dir + "/state/calls.log"));
    return r;
  }

  static unsigned Symbol(const char* sName) {
    sim::ElfImage image;
    std::string error;
    EXPECT_TRUE(image.load(FIRMWARE_ARM9, error)) << error;
    auto s = image.symbol(sName);
    EXPECT_TRUE(s.has_value()) << sName;
    return s ? s->value : 0;
  }
};

// The last call log line of a call, and its index; "" and -1 without one.
std::string LastCall(const std::vector<std::string>& calls, const std::string& prefix,
                     int* pAt = nullptr) {
  for (int i = (int)calls.size() - 1; i >= 0; --i)
    if (calls[(size_t)i].rfind(prefix, 0) == 0) {
      if (pAt)
        *pAt = i;
      return calls[(size_t)i];
    }
  if (pAt)
    *pAt = -1;
  return "";
}

// What a plain host is told, and how its points behave.
const char* const kPlainReport = "caps=0x47/0x7B\n"
                                 "modules: ARM/ARM79_0 /CP15 /EICE\n"
                                 "submodules: /CP15 /EICE\n"
                                 "config=1\n"
                                 "run: 143\n"
                                 "watch: 144 handle=0x800000\n"
                                 "run: 143\n";

// A flagged host: the APC module alone below ARM, the watchpoint hit
// without a handle, and the APC sequences. DBGSTAT is the stand-in's
// register as the call log shows it.
std::string FlaggedReport(const char* sCaps, const std::string& sDebugStatus) {
  return std::string("caps=") + sCaps +
         "\n"
         "modules: ARM/ARM79_0 APC/\n"
         "submodules: APC/\n"
         "config=1\n"
         "run: 143\n"
         "watch: 144 handle=0xFFFFFFFF\n"
         "run: 143\n"
         "apc first info: 0\n"
         "apc kind 3: 134\n"
         // semihosting's vector catch of the SWI, not the 0xAA the shadow got
         "apc vector catch: write 0, read 0 0x00000004\n"
         "apc debug status: read 0 " +
         sDebugStatus +
         "\n"
         "apc write 8-13: 0 0 0 0 0 0\n"
         "apc read 9: 0 0x00000000\n"
         "apc watch: 144 handle=0xFFFFFFFF\n"
         "run: 143\n"
         "apc disable: 0\n"
         // from the breakpoint at `tick` round the loop to it again: the
         // store to `watched` no longer stops the run
         "run: 143\n";
}

TEST_F(HostNames, FlagModulesCapabilitiesPointsAndToolConfigurationAsTable) {
  const std::string written = std::string(kTargetProcessorEntries) + kControllerUpdates;
  const char* const etm = "etm = 0x21 0x00000000\n";
  struct {
    const char* exe;
    bool flagged;
    bool toolconf;
    const char* chip;
    const char* caps;
    std::string written;
  } cases[] = {
      {"rvdhost", true, true, "", "0xC7/0xFB", written},
      {"TVSx", true, true, "", "0xC7/0xFB", written},
      {"rvdhost", true, false, "", "0xC7/0xFB", ""},
      {"rvdhost", true, true, etm, "0xDF/0xE7", written},
      {"ArmRVD", false, true, "", "", ""},
      {"RV", false, false, "", "", ""},
  };
  const unsigned watched = Symbol("watched");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.exe) + (c.toolconf ? " with" : " without") +
                 " the configuration library" + (c.chip[0] ? ", ETM" : ""));
    HostRun r = run(c.exe, c.toolconf, c.chip);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.written, c.written);
    if (!c.flagged) {
      EXPECT_EQ(r.out, kPlainReport);
      std::string line = LastCall(r.calls, "TROVIKARM_SetWP(");
      EXPECT_EQ(line.substr(0, line.find(" = ")),
                "TROVIKARM_SetWP(" + Hex(watched) + ", 0x0, 0x0, 0xFFFFFFFF, 0xD, 0xF8)");
      continue;
    }
    // A read below 8 goes to the core's register: the host sees its value.
    std::string status = LastCall(r.calls, "TROVIKARM_ReadICEReg(1) = ");
    ASSERT_FALSE(status.empty());
    unsigned v = (unsigned)strtoul(status.substr(status.find("= ") + 2).c_str(), nullptr, 0);
    char acStatus[16];
    snprintf(acStatus, sizeof(acStatus), "0x%.8X", v);
    EXPECT_EQ(r.out, FlaggedReport(c.caps, acStatus));
    // The unit as the shadow registers gave it, the one set last; the
    // enable bit cleared takes it away and sets none.
    int set = -1, cleared = -1;
    std::string line = LastCall(r.calls, "TROVIKARM_SetWP(", &set);
    EXPECT_EQ(line.substr(0, line.find(" = ")),
              "TROVIKARM_SetWP(" + Hex(watched) + ", 0x0, 0x0, 0xFFFFFFFF, 0x10D, 0xF0)");
    std::string handle = line.substr(line.find(" = ") + 3);
    EXPECT_EQ(LastCall(r.calls, "TROVIKARM_ClrWP(", &cleared),
              "TROVIKARM_ClrWP(" + handle + ") = 0");
    EXPECT_GT(cleared, set);
  }
}

} // namespace
