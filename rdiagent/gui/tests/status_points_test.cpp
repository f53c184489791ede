// The status window's point lists against the stand-in's ARM9: break- and
// watchpoints set through the RDI procs, read back with GetBPInfoEx and
// GetWPInfoEx, and the rows the lists show for them.
#include "agent_fixture.h"
#include "elf_image.h"
#include "status_model.h"

namespace rdiagent_test {
namespace {

typedef std::vector<std::vector<std::string>> Rows;

U32 Sym(const char* name) {
  sim::ElfImage image;
  std::string error;
  EXPECT_TRUE(image.load(std::string(SIM_FIRMWARE_DIR) + "/firmware_arm9.elf", error)) << error;
  auto s = image.symbol(name);
  EXPECT_TRUE(s.has_value()) << name;
  return s ? s->value & ~1u : 0;
}

std::string Hex(const char* f, U32 v) {
  char ac[32];
  snprintf(ac, sizeof(ac), f, v);
  return ac;
}

// The rows a list shows for the probe's records now.
template <typename INFO, int COLUMNS>
Rows ReadRows(int (*pfRead)(INFO*, int), void (*pfMake)(int, const INFO*, STATUS_CELL*)) {
  std::vector<INFO> a(STATUS_MAX_POINTS);
  int n = pfRead(a.data(), STATUS_MAX_POINTS);
  Rows rows;
  for (int i = 0; i < n; i++) {
    STATUS_CELL c[COLUMNS];
    pfMake(i, &a[(size_t)i], c);
    rows.emplace_back(c, c + COLUMNS);
  }
  return rows;
}
Rows BPRows() {
  return ReadRows<STATUS_BP_INFO, STATUS_BP_COLUMNS>(STATUS_ReadBPInfos, STATUS_MakeBPRow);
}
Rows WPRows() {
  return ReadRows<STATUS_WP_INFO, STATUS_WP_COLUMNS>(STATUS_ReadWPInfos, STATUS_MakeWPRow);
}

class PointListTest : public AgentTest {};

TEST_F(PointListTest, NothingWithoutAConnection) {
  makeState();
  EXPECT_EQ(BPRows(), Rows{});
  EXPECT_EQ(WPRows(), Rows{});
}

// The two EmbeddedICE units take the first two breakpoints, a third one in
// RAM becomes a software breakpoint, written into memory at the next run
// (to be set until then) and taken out at the next run after its last use
// (listed without a use, to be cleared, until then); the same address and
// mode again counts a use. The stand-in types every breakpoint "any
// implementation".
TEST_F(PointListTest, BreakpointRowsFromTheProbe) {
  open();
  const U32 tick = Sym("tick"), ram = Sym("ram_function"), thumb = 0x100;
  RDI_PointHandle h1 = 0, h1b = 0, h2 = 0, h3 = 0;
  ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, tick, RDIPoint_EQ, 0, nullptr, &h1), 0);
  ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, tick, RDIPoint_EQ, 0, nullptr, &h1b), 0);
  EXPECT_EQ(h1b, h1);
  ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, thumb, RDIPoint_16Bit, 0, nullptr, &h2), 0);
  ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, ram, RDIPoint_EQ, 0, nullptr, &h3), 0);
  const std::string s1 = Hex("0x%.4X", h1), s2 = Hex("0x%.4X", h2), s3 = Hex("0x%.4X", h3);
  const std::string a1 = Hex("0x%.8X", tick), a3 = Hex("0x%.8X", ram);
  RDI_ModuleHandle h = AGENT_HANDLE_ARM;
  struct {
    const char* what;
    std::function<void()> act;
    Rows rows;
  } steps[] = {
      {"set",
       [] {},
       {{"1", s1 + " (2)", a1, "ARM", "Any", "Hard"},
        {"2", s2, "0x00000100", "THUMB", "Any", "Hard"},
        {"3", s3, a3, "ARM", "Any", "RAM - TBS"}}},
      {"a step writes the software breakpoint",
       [&] { ASSERT_EQ(TROVIK_StepProc(nullptr, &h, 0, 1, nullptr), 0); },
       {{"1", s1 + " (2)", a1, "ARM", "Any", "Hard"},
        {"2", s2, "0x00000100", "THUMB", "Any", "Hard"},
        {"3", s3, a3, "ARM", "Any", "RAM"}}},
      {"one use of each given back",
       [&] {
         ASSERT_EQ(TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, h1), 0);
         ASSERT_EQ(TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, h3), 0);
       },
       {{"1", s1, a1, "ARM", "Any", "Hard"},
        {"2", s2, "0x00000100", "THUMB", "Any", "Hard"},
        {"3", "---", a3, "ARM", "Any", "RAM - TBC"}}},
      {"a step takes the software breakpoint out",
       [&] { ASSERT_EQ(TROVIK_StepProc(nullptr, &h, 0, 1, nullptr), 0); },
       {{"1", s1, a1, "ARM", "Any", "Hard"}, {"2", s2, "0x00000100", "THUMB", "Any", "Hard"}}},
      {"the last use of a unit's breakpoint given back",
       [&] { ASSERT_EQ(TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, h1), 0); },
       {{"1", s2, "0x00000100", "THUMB", "Any", "Hard"}}},
      {"closed: the probe is no longer asked",
       [] { TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT); },
       {}},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    st.act();
    EXPECT_EQ(BPRows(), st.rows);
  }
}

// The agent's encodings as the units hold them (enabled), an address range
// as its mask, any data as "Any" and "---"; a data value written into the
// unit through the EmbeddedICE view shows with its mask.
TEST_F(PointListTest, WatchpointRowsFromTheProbe) {
  open();
  const U32 watched = Sym("watched"), counter = Sym("counter");
  RDI_PointHandle h1 = 0, h2 = 0;
  ASSERT_EQ(TROVIK_SetWatchProc(AGENT_HANDLE_ARM, watched, RDIPoint_EQ, 32, 0, nullptr, &h1), 0);
  ASSERT_EQ(
      TROVIK_SetWatchProc(AGENT_HANDLE_ARM, counter, RDIPoint_MASK, 4, 0xFFFFFF00u, nullptr, &h2),
      0);
  Rows want = {
      {"1", Hex("0x%.4X", h1), Hex("0x%.8X", watched), "0x00000000", "Any", "---", "0x10D", "0xF8"},
      {"2", Hex("0x%.4X", h2), Hex("0x%.8X", counter), "0x000000FF", "Any", "---", "0x10C", "0xF8"},
  };
  EXPECT_EQ(WPRows(), want);

  // Unit 1's data value and mask (EmbeddedICE view modes 12 and 13).
  const U32 data[2] = {0x2A, 0xFFFFFF00u};
  const AGENT_PROC_VECTOR* eice = EICE_GetVector(0);
  ASSERT_EQ(eice->pfCPUWrite(AGENT_HANDLE_EICE, 12, 1, &data[0]), 0);
  ASSERT_EQ(eice->pfCPUWrite(AGENT_HANDLE_EICE, 13, 1, &data[1]), 0);
  want[1][4] = "0x0000002A";
  want[1][5] = "0xFFFFFF00";
  EXPECT_EQ(WPRows(), want);

  ASSERT_EQ(TROVIK_ClearWatchProc(AGENT_HANDLE_ARM, h1), 0);
  want.erase(want.begin());
  want[0][0] = "1";
  EXPECT_EQ(WPRows(), want);
}

} // namespace
} // namespace rdiagent_test
