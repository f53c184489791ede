// The stand-in as the tools meet it: found by the probe-DLL binding through
// "InstallPath" in a scratch registry store naming full/, its exports called
// through the binding's thunks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "probedll.h"

namespace {

// Both registry root files point into a fresh temporary directory, so the only install path the
// binding can find is this value naming the full build's folder with a trailing slash; the empty
// state subdirectory named by TROVIK_SIM_DIR gives the default probe.
TEST(TrovikThroughBinding, InstallPathNamingFullLoadsTheStandIn) {
  char pattern[] = "/tmp/trovik-binding-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (dir + "/HKCU.reg").c_str());
  SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, (dir + "/HKLM.reg").c_str());
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, PROBEDLL_REG_KEY);
  ASSERT_NE(k, nullptr);
  std::string folder = std::string(SIM_TROVIK_FULL_DIR) + "/";
  // The size passed counts the terminating NUL, hence size() + 1.
  ASSERT_EQ(SYS_REG_SetValue(k, PROBEDLL_REG_VALUE, SYS_REG_SZ, folder.c_str(),
                             (U32)folder.size() + 1),
            0);
  SYS_REG_CloseKey(k);
  std::filesystem::create_directory(dir + "/state");
  setenv("TROVIK_SIM_DIR", (dir + "/state").c_str(), 1);

  ASSERT_EQ(PROBEDLL_TryLoad(), 0);
  EXPECT_EQ(TROVIKARM_GetDLLVersion(), 79800u);
  ASSERT_EQ(TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_EQ(TROVIKARM_GetSN(), 600012345);
  // Both name prefixes reach one core: it reports running before the halt and halted after it.
  EXPECT_EQ(TROVIK_IsHalted(), 0);
  EXPECT_EQ(TROVIKARM_Halt(), 0);
  EXPECT_EQ(TROVIKARM_IsHalted(), 1);
  EXPECT_EQ(TROVIKARM_Close(), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/state/calls.log"));

  // The variable and both root files are reset before the directory goes, so nothing later in the
  // process reads the removed files.
  unsetenv("TROVIK_SIM_DIR");
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, NULL);
  SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, NULL);
  std::filesystem::remove_all(dir);
}

} // namespace
