/*
 * Runs the host helpers in this process and, through copies of the probe programs renamed in a
 * scratch folder and started with popen, in child processes. RunCopiedHost sets TOOLCONF_REC_FILE
 * before the child starts, so the recording library, loaded with --toolconf, appends one line per
 * call to a file. The tests then compare that file with the strings from toolconf_entries.h.
 * Environment variables are process-wide: each is set just before the children that need it and
 * removed afterwards.
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "host.h"
#include "sys/sys.h"
#include "toolconf_entries.h"

namespace fs = std::filesystem;

namespace {

// mkdtemp fills in the XXXXXX in place; the folder and everything written into it are removed when
// the object goes out of scope.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/rdiagent_host_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as "", so a record file the child never created compares
// equal to an expected empty record.
std::string ReadFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The host's exit status must be 0, so a host that returns 2 after a failed --toolconf load fails
// this expectation.
std::string RunHost(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr)
    return out;
  char buf[256];
  while (fgets(buf, sizeof(buf), f))
    out += buf;
  EXPECT_EQ(pclose(f), 0) << cmd;
  return out;
}

// Runs a copy of a host program under a name, with the recording library
// loaded first when asked; returns what it printed, and in *pWritten what
// it wrote into the configuration tree.
std::string RunCopiedHost(const TempDir& dir, const char* sProgram, const char* sName, bool Load,
                          std::string* pWritten) {
  std::string exe = dir.path + "/" + sName;
  std::string rec = dir.path + "/rec.txt";
  // copy_file refuses an existing target and the record file is appended to, so both are removed
  // first: each case then starts without the previous case's executable or lines.
  fs::remove(exe);
  fs::remove(rec);
  fs::copy_file(sProgram, exe);
  setenv("TOOLCONF_REC_FILE", rec.c_str(), 1);
  std::string cmd = "'" + exe + "'";
  if (Load)
    cmd += std::string(" --toolconf '") + TOOLCONF_REC_LIB + "'";
  // stderr is dropped because it carries dlerror's text.
  std::string out = RunHost(cmd + " 2>/dev/null");
  unsetenv("TOOLCONF_REC_FILE");
  *pWritten = ReadFile(rec);
  return out;
}

TEST(HostDetect, BaseNameDropsFolderAndExtension) {
  struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/opt/arm/bin/rvdhost", "rvdhost"},
      {"C:\\ARM\\RVD\\Core\\rvdebug.exe", "rvdebug"},
      {"/a.b/TVSx", "TVSx"},
      {"/x/host.1.exe", "host.1"},
      {".hidden", ".hidden"},
      {"", ""},
  };
  for (const auto& c : cases) {
    char buf[64];
    HOST_GetBaseName(c.path, buf, sizeof(buf));
    EXPECT_STREQ(buf, c.name) << c.path;
  }
  // A 4-byte buffer keeps 3 characters and the terminator: "rvdhost" becomes "rvd".
  char small[4];
  HOST_GetBaseName("/bin/rvdhost", small, sizeof(small));
  EXPECT_STREQ(small, "rvd");
}

// The flag comes from the name the host's executable has on disk.
TEST(HostDetect, ExecutableNamesAsTable) {
  // In the table, a name that starts with "rvd" or "tvs" in any case gives 1, with ".exe" dropped
  // first. The same letters later in the name, or "RV" alone, give 0. The name is checked both
  // through a child's output and in this process.
  struct {
    const char* exe;
    const char* name;
    int flag;
  } cases[] = {
      {"rvdhost", "rvdhost", 1}, {"TVSx", "TVSx", 1}, {"RvD.exe", "RvD", 1}, {"tvs", "tvs", 1},
      {"ArmRVD", "ArmRVD", 0},   {"RV", "RV", 0},     {"xrvd", "xrvd", 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string exe = dir.path + "/" + c.exe;
    fs::copy_file(HOST_PROBE_EXE, exe);
    std::string out = RunHost("'" + exe + "'");
    EXPECT_EQ(out, std::string("name=") + c.name + " flag=" + std::to_string(c.flag) + "\n")
        << c.exe;
    EXPECT_EQ(HOST_IsRVDName(c.name), c.flag) << c.name;
  }
}

// The host's library is used only once the host holds it, and looked up on
// every call: after the host lets go, the agent finds nothing.
TEST(HostToolConf, FunctionsResolvedOnlyWhileTheHostHoldsTheLibrary) {
  // Before dlopen no library is held: the lookup finds nothing and ToolConf_Child gives null.
  EXPECT_EQ(_GetToolConfFunc("ToolConf_Add"), nullptr);
  EXPECT_EQ(ToolConf_Child((void*)"root", "X"), nullptr);
  void* h = dlopen(TOOLCONF_REC_LIB, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  EXPECT_NE(_GetToolConfFunc("ToolConf_Add"), nullptr);
  EXPECT_EQ(_GetToolConfFunc("ToolConf_Missing"), nullptr);
  dlclose(h);
  // After dlclose the same name finds nothing again, so no pointer from the earlier lookup is
  // kept.
  EXPECT_EQ(_GetToolConfFunc("ToolConf_Add"), nullptr);
}

TEST(HostToolConf, EntriesWrittenInOrderOnlyForFlaggedHostsHoldingTheLibrary) {
  // Controller updates follow the target entries because host_probe_main calls
  // TOOLCONF_AddTargetProcessor before TOOLCONF_SetControllerOptions.
  const std::string expect = std::string(kTargetProcessorEntries) + kControllerUpdates;
  struct {
    const char* exe;
    bool load;
    std::string written;
  } cases[] = {
      {"rvdhost", true, expect},
      {"rvdhost", false, ""},
      {"ArmRVD", true, ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string written;
    RunCopiedHost(dir, HOST_PROBE_EXE, c.exe, c.load, &written);
    EXPECT_EQ(written, c.written) << c.exe << " load=" << c.load;
  }
}

#ifdef HOST_AGENT_PROBE_EXE
// The agent core in a host of each name: capability words, module lists
// and the entries WinRDI_Config writes into the host's tree.
TEST(HostAgent, FlagChangesCapabilitiesModulesAndConfigEntries) {
  // The flagged host's capability words are the plain ones plus 0x80: 0x47 + 0x80 = 0xC7 and 0x7B
  // + 0x80 = 0xFB.
  const std::string rvd = "caps=0xC7/0xFB\nmodules: ARM/ARM79_0 APC/\nsubmodules: APC/\nconfig=1\n";
  const std::string plain =
      "caps=0x47/0x7B\nmodules: ARM/ARM79_0 /EICE\nsubmodules: /EICE\nconfig=1\n";
  // agent_host_main only calls WinRDI_Config, so the controller updates are not expected here.
  const char* entries = kTargetProcessorEntries;
  struct {
    const char* exe;
    bool load;
    const std::string& out;
    const char* written;
  } cases[] = {
      {"rvdhost", true, rvd, entries}, {"TVSx", true, rvd, entries}, {"rvdhost", false, rvd, ""},
      {"ArmRVD", true, plain, ""},     {"RV", true, plain, ""},
  };
  TempDir dir;
  // The agent's store and settings stay in the scratch folder; no probe library is found.
  setenv("KELVANE_REG_HKCU", (dir.path + "/HKCU.reg").c_str(), 1);
  setenv("KELVANE_REG_HKLM", (dir.path + "/HKLM.reg").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
  for (const auto& c : cases) {
    std::string written;
    EXPECT_EQ(RunCopiedHost(dir, HOST_AGENT_PROBE_EXE, c.exe, c.load, &written), c.out) << c.exe;
    EXPECT_EQ(written, c.written) << c.exe << " load=" << c.load;
  }
  unsetenv("KELVANE_REG_HKCU");
  unsetenv("KELVANE_REG_HKLM");
}
#endif

// The registry root points at an empty file, so the first load finds no values: it gives 1, 1, 0,
// 0 and writes each missing value back as a DWORD.
TEST(HostOptions, MissingValuesWrittenWithDefaultsAndSavedValuesReadBack) {
  TempDir dir;
  std::string reg = dir.path + "/HKCU.reg";
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, reg.c_str());
  const char* key = "Software\\Kelvane\\TrovikRDI";
  STATUS_OPTIONS o;
  STATUS_LoadOptions(key, &o);
  EXPECT_EQ(o.StayOnTop, 1);
  EXPECT_EQ(o.StartMinimized, 1);
  EXPECT_EQ(o.LogWriteReg, 0);
  EXPECT_EQ(o.LogReadReg, 0);
  SYS_HKEY h = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, key);
  ASSERT_NE(h, nullptr);
  for (const char* name : {"StayOnTop", "StartMinimized", "LogWriteReg", "LogReadReg"}) {
    // v starts at 7 so the query has to overwrite it.
    U32 type = 0, v = 7, n = sizeof(v);
    EXPECT_EQ(SYS_REG_QueryValue(h, name, &type, &v, &n), 0) << name;
    EXPECT_EQ(type, SYS_REG_DWORD) << name;
  }
  SYS_REG_CloseKey(h);
  o = {0, 0, 1, 1};
  EXPECT_EQ(STATUS_SaveOptions(key, &o), 0);
  STATUS_OPTIONS back;
  STATUS_LoadOptions(key, &back);
  EXPECT_EQ(back.StayOnTop, 0);
  EXPECT_EQ(back.StartMinimized, 0);
  EXPECT_EQ(back.LogWriteReg, 1);
  EXPECT_EQ(back.LogReadReg, 1);
  // Without this reset, later tests would still read the deleted scratch file.
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, nullptr);
}

} // namespace
