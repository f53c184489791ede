// The search order, the boxes and the thunks of the probe-DLL binding, each
// case in a fresh process of probedll_client with the registry pointed at
// scratch files.
#include "sys/sys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

const std::string kBin = PROBEDLL_TEST_BIN_DIR;
const std::string kFull = kBin + "/full";
const std::string kPartial = kBin + "/partial";
const std::string kDllName = "libTrovikARM.so";

class ProbeDllBinding : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/kvprobedll-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    hkcu_ = dir_ + "/HKCU.reg";
    hklm_ = dir_ + "/HKLM.reg";
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, hkcu_.c_str());
    SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, hklm_.c_str());
    setenv("KELVANE_REG_HKCU", hkcu_.c_str(), 1);
    setenv("KELVANE_REG_HKLM", hklm_.c_str(), 1);
  }
  void TearDown() override {
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, NULL);
    SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, NULL);
    unsetenv("KELVANE_REG_HKCU");
    unsetenv("KELVANE_REG_HKLM");
    std::filesystem::remove_all(dir_);
  }

  static void SetText(SYS_HKEY root, const char* key, const std::string& value) {
    SYS_HKEY k = SYS_REG_CreateKey(root, key);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, value.c_str(), (U32)value.size() + 1),
              0);
    SYS_REG_CloseKey(k);
  }

  // Runs the client (from bin, or another copy) and returns what it printed.
  static std::string Run(const std::string& steps,
                         const std::string& exe = kBin + "/probedll_client") {
    std::string cmd = exe + " " + steps + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && fgets(buf, sizeof(buf), p)) {
      out += buf;
    }
    if (p) {
      EXPECT_EQ(pclose(p), 0) << out;
    }
    return out;
  }

  std::string dir_, hkcu_, hklm_;
};

TEST_F(ProbeDllBinding, MissingDllIsReportedAtEveryCallAndThunksAnswerZero) {
  std::string out = Run("go go halted tryload");
  std::string box = "BOX Trovik Error: Target DLL " + kBin + "/" + kDllName + " not found !\n";
  EXPECT_EQ(out, box + "Go=0\n" + box + "Go=0\n" + box + "IsHalted=0\nTryLoad=-1\n");
}

// A DLL that is there and cannot be loaded (no library, no descriptor left)
// is not reported as missing: the box gives the loader's reason.
TEST_F(ProbeDllBinding, ADllThatCannotBeLoadedSaysWhy) {
  FILE* f = fopen((dir_ + "/" + kDllName).c_str(), "w");
  ASSERT_NE(f, nullptr);
  for (int i = 0; i < 20; i++) // longer than an ELF header
    fputs("not a library\n", f);
  fclose(f);
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik", dir_);
  const std::string Path = dir_ + "/" + kDllName;
  EXPECT_EQ(Run("go"), "BOX Trovik Error: Target DLL " + Path + " could not be loaded: " + Path +
                           ": invalid ELF header\nGo=0\n");
}

TEST_F(ProbeDllBinding, TryLoadShowsNothing) {
  EXPECT_EQ(Run("tryload"), "TryLoad=-1\n");
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik", kFull);
  EXPECT_EQ(Run("tryload"), "TryLoad=0\n");
}

TEST_F(ProbeDllBinding, InstallPathUnderMachineRootNamesTheDllFolder) {
  // No trailing separator: the value is the folder itself, not a file in
  // its parent (the parent holds no DLL).
  SetText(SYS_HKEY_LOCAL_MACHINE, "Software\\Kelvane\\Trovik", kFull);
  EXPECT_EQ(Run("go version"), "Go=" + std::to_string(1000 + 37) + "\nVersion=79610\n");
  SetText(SYS_HKEY_LOCAL_MACHINE, "Software\\Kelvane\\Trovik", kFull + "/");
  EXPECT_EQ(Run("version"), "Version=79610\n");
}

TEST_F(ProbeDllBinding, UserRootComesFirstAndItsTrovikKeyHidesFendrik) {
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Fendrik", kPartial);
  SetText(SYS_HKEY_LOCAL_MACHINE, "Software\\Kelvane\\Trovik", kFull);
  // Only Fendrik under HKCU: it is used, so the partial DLL answers.
  EXPECT_EQ(Run("go"), "BOX Trovik Error: DLL function TROVIKARM_Go(...) not found !\nGo=0\n");
  // A Trovik key without the value makes HKCU fail without Fendrik.
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  SYS_REG_CloseKey(k);
  EXPECT_EQ(Run("go"), "Go=1037\n");
}

TEST_F(ProbeDllBinding, InstallPathMustBeATextThatFits) {
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  U32 dword = 0x2F;
  ASSERT_EQ(SYS_REG_SetValue(k, "InstallPath", SYS_REG_DWORD, &dword, 4), 0);
  SYS_REG_CloseKey(k);
  SetText(SYS_HKEY_LOCAL_MACHINE, "Software\\Kelvane\\Fendrik", kPartial);
  EXPECT_EQ(Run("halted"), "IsHalted=1\n"); // from HKLM
  EXPECT_EQ(Run("go"), "BOX Trovik Error: DLL function TROVIKARM_Go(...) not found !\nGo=0\n");

  // A value as long as the whole buffer is refused rather than cut.
  std::string longPath = kFull + "/" + std::string(300, 'x');
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik", longPath);
  EXPECT_EQ(Run("go"), "BOX Trovik Error: DLL function TROVIKARM_Go(...) not found !\nGo=0\n");
}

TEST_F(ProbeDllBinding, RegisteredModulesFolderComesBeforeTheRegistry) {
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik", kPartial);
  EXPECT_EQ(Run("owner=" + kFull + "/libprobedll_owner.so go"), "Owner=loaded\nGo=1037\n");
}

TEST_F(ProbeDllBinding, OwnFolderComesFirst) {
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik", kPartial);
  EXPECT_EQ(Run("go", kBin + "/ownfolder/probedll_client"), "Go=1037\n");
}

TEST_F(ProbeDllBinding, MissingExportIsReportedAtEachCallWhileOthersWork) {
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik", kPartial);
  std::string goBox = "BOX Trovik Error: DLL function TROVIKARM_Go(...) not found !\n";
  std::string vsrBox = "BOX Trovik Error: DLL function TROVIK_VSR_Start(...) not found !\n";
  EXPECT_EQ(Run("go halted go vsr version load"), goBox + "Go=0\nIsHalted=1\n" + goBox + "Go=0\n" +
                                                      vsrBox + "VSR_Start=0\n" +
                                                      "Version=79610\nLoad=0\n");
}

TEST_F(ProbeDllBinding, ThunksForwardArgumentsAndResultsUnchanged) {
  SetText(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik", kFull);
  EXPECT_EQ(Run("args"), "WriteU32=edcb5678\n"
                         "SetWP=91\n"
                         "StoreGetRaw=12 0f 0e\n"
                         "ExecCommand=0 got:Set\n"
                         "LOG fake log\n"
                         "LOG fake error\n"
                         "OpenEx=NULL\n"
                         "CompileDateTime=TROVIKARM_GetCompileDateTime\n"
                         "GetpFunc=set\n");
}

} // namespace
