// Loading the stand-in, opening and closing probes, the call log.
#include <gtest/gtest.h>

#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

TEST(TrovikVariants, FullHasEveryExportAndPartialLacksFive) {
  TrovikLib full, partial(SIM_TROVIK_PARTIAL);
  ASSERT_TRUE(full.handle && partial.handle);
  EXPECT_TRUE(full.missing().empty());
  EXPECT_EQ(partial.missing(),
            (std::vector<std::string>{"TROVIKARM_ETM_IsPresent", "TROVIKARM_GetHWInfo",
                                      "TROVIK_GetpFunc", "TROVIK_SetWarnOutHandler",
                                      "TROVIK_VSR_GetCaps"}));
  EXPECT_EQ(dlsym(full.handle, "_ZN3sim6trovik5State3GetEv"), nullptr) << "only the exports";
}

TEST(TrovikSession, EmptyStateDirOpensTheDefaultProbeAndLogsEachCall) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.TROVIKARM_IsOpen(), 1);
  EXPECT_EQ(lib.TROVIKARM_GetSN(), 600012345);
  EXPECT_EQ(lib.TROVIKARM_Close(), 0);
  EXPECT_EQ(lib.TROVIKARM_IsOpen(), 0);
  EXPECT_EQ(dir.calls(), (std::vector<std::string>{"TROVIKARM_OpenEx(NULL, NULL) = NULL",
                                                   "TROVIKARM_IsOpen() = 1",
                                                   "TROVIKARM_GetSN() = 600012345",
                                                   "TROVIKARM_Close() = 0",
                                                   "TROVIKARM_IsOpen() = 0"}));
}

TEST(TrovikSession, UnsetStateDirMeansNoProbe) {
  unsetenv("TROVIK_SIM_DIR");
  TrovikLib lib;
  const char* failure = lib.TROVIK_OpenEx(nullptr, nullptr);
  ASSERT_NE(failure, nullptr);
  EXPECT_STRNE(failure, "");
  EXPECT_EQ(lib.TROVIKARM_IsOpen(), 0);
  EXPECT_LT(lib.TROVIK_GetSN(), 0);
}

} // namespace
} // namespace sim::trovik::test
