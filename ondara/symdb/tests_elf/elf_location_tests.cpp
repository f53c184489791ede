// Locations: static locals, member offsets, the statistics of a parse.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elf_test_support.h"

namespace {

// Lines passed to the log sink, in the order they arrive; the statistics test clears it before the
// parse it checks.
std::vector<std::string> g_Log;
void _Sink(const char* s) {
  g_Log.push_back(s);
}

TEST(ElfLocation, StaticLocalsAreGlobalsWithAnAddress) {
  // The other fixtures must have the static local "calls", but clang_v5_O2 may not, and then only
  // "total" is checked.
  for (const char* sName : {"arm_v2_O0", "arm_v4_O2_g3", "arm_v5_O2_g3", "clang_v5_O2"}) {
    SCOPED_TRACE(sName);
    ELF_HANDLE h = ELF_Open(ELFT_DwarfFixture(sName).c_str(), 1);
    ASSERT_NE(h, nullptr);
    ELF_SYM_HANDLE g = ELFT_Global(h, "calls");
    if (std::string(sName) != "clang_v5_O2") {
      ASSERT_NE(g, 0u);
    }
    if (g != 0) {
      ELF_LOCATION Loc = ELF_SYM_GetLocation(g, ~0ull);
      ASSERT_EQ(Loc.NumPieces, 1u);
      EXPECT_EQ(Loc.aPiece[0].Kind, (uint32_t)ELF_LOC_ADDR);
      // The static local's ELF symbol is numbered "calls.0" or "calls.1"; if neither is found, the
      // address is not compared.
      int64_t i = ELFT_FindSymbol(h, "calls.0");
      if (i < 0) {
        i = ELFT_FindSymbol(h, "calls.1");
      }
      if (i >= 0) {
        EXPECT_EQ(Loc.aPiece[0].Addr, ELF_SYM_GetValue(ELF_GetSymbol(h, (uint32_t)i)));
      }
      EXPECT_EQ(std::string(ELF_SYM_GetTypeName(g)).rfind("static ", 0), 0u);
    }
    EXPECT_EQ(ELFT_Global(h, "total"), 0u); // a local on the stack or in a register
    ELF_Close(h);
  }
}

TEST(ElfLocation, StatisticsGoToTheLog) {
  // The sink is set before the open and cleared after the close, so exactly the lines of this one
  // parse are counted; the last of the 27 is the total time.
  ELF_SetLogSink(_Sink);
  g_Log.clear();
  ELF_HANDLE h = ELF_Open(ELFT_DwarfFixture("arm_v4_cpp_types").c_str(), 1);
  ASSERT_NE(h, nullptr);
  ELF_Close(h);
  ELF_SetLogSink(NULL);
  ASSERT_EQ(g_Log.size(), 27u);
  EXPECT_EQ(g_Log[8], "DWARF Version: 4");
  EXPECT_EQ(g_Log[9], "Data Encoding: Little Endian");
  EXPECT_EQ(g_Log[10], "Source Language: C++");
  EXPECT_NE(g_Log[7], "debug_types size: 0");
  EXPECT_EQ(g_Log[26].rfind("Total init time: ", 0), 0u);
}

} // namespace
