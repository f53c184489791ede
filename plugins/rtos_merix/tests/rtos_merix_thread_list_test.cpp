// The walk of the task list on a halt: which threads the host gets, in which
// order, and the texts it shows for them.
#include "fixture.h"

#include <algorithm>

namespace merix_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Main's state byte 0x00 alone would read Unknown, as Idle's does, but being current makes it
// Running.
TEST_F(MerixTest, RunningKernelGivesEveryTaskInListOrderWithItsDisplayText) {
  uint32_t Main = Img.Add({.Name = "Main",
                           .State = 0x00,
                           .Prio = 200,
                           .StackSize = 1024,
                           .StackUsed = 64,
                           .Saved = Frame::None});
  uint32_t Worker =
      Img.Add({.Name = "Worker", .State = 0x01, .Prio = 100, .StackSize = 512, .StackUsed = 200});
  uint32_t Blinky = Img.Add({.Name = "Blinky",
                             .State = 0x08,
                             .Prio = 50,
                             .StackSize = 2048,
                             .StackUsed = 400,
                             .Saved = Frame::Fpu,
                             .StackAligned = true});
  uint32_t Idle =
      Img.Add({.Name = "Idle", .State = 0x00, .Prio = 1, .StackSize = 256, .StackUsed = 128});
  Img.SetCurrent(Main);

  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  // Thread ids are the TCB addresses, in the order the tasks are linked.
  EXPECT_THAT(Ids(), ElementsAre(Main, Worker, Blinky, Idle));
  EXPECT_EQ(P.GetCurrentThreadId(), Main);
  EXPECT_EQ(P.Display(Main), "Main: State: Running, Prio: 200, Stack usage: 64/1024");
  EXPECT_EQ(P.Display(Worker), "Worker: State: Suspended, Prio: 100, Stack usage: 200/512");
  EXPECT_EQ(P.Display(Blinky), "Blinky: State: Waiting, Prio: 50, Stack usage: 400/2048");
  EXPECT_EQ(P.Display(Idle), "Idle: State: Unknown, Prio: 1, Stack usage: 128/256");
  EXPECT_TRUE(Host.Errors.empty()) << Host.AllErrors();
  EXPECT_EQ(Host.Mem.FailedReads, 0u);
}

TEST_F(MerixTest, StateByteGivesSuspendedWaitingOrUnknown) {
  struct Case {
    uint8_t State;
    const char* sText;
  };
  // Read off the cases: either of the two low bits gives Suspended even with higher bits set
  // (0x09, 0xFF); otherwise any bit from 0x08 up gives Waiting (0x0C); 0x00 and 0x04 stay Unknown.
  const Case aCase[] = {
      {0x00, "Unknown"}, {0x01, "Suspended"}, {0x02, "Suspended"}, {0x03, "Suspended"},
      {0x04, "Unknown"}, {0x08, "Waiting"},   {0x10, "Waiting"},   {0x80, "Waiting"},
      {0xF8, "Waiting"}, {0x09, "Suspended"}, {0xFF, "Suspended"}, {0x0C, "Waiting"},
  };
  // State 0x01 would read Suspended, which being current overrides.
  uint32_t Running = Img.Add({.Name = "Run", .State = 0x01});
  for (const Case& c : aCase) {
    Img.Add({.Name = "T", .State = c.State});
  }
  Img.SetCurrent(Running);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  // One running task plus twelve cases gives 13 threads.
  ASSERT_EQ(P.GetNumThreads(), 1u + std::size(aCase));
  // The running task is "Running" whatever its state byte says.
  EXPECT_EQ(P.Display(Running), "Run: State: Running, Prio: 100, Stack usage: 256/1024");
  for (size_t i = 0; i < std::size(aCase); i++) {
    EXPECT_EQ(P.Display(Img.Tasks[i + 1].Tcb),
              std::string("T: State: ") + aCase[i].sText + ", Prio: 100, Stack usage: 256/1024")
        << "state byte 0x" << std::hex << int(aCase[i].State);
  }
}

TEST_F(MerixTest, BeforeTheKernelStartsAPseudoThreadLeadsTheList) {
  uint32_t A = Img.Add({.Name = "A"});
  uint32_t B = Img.Add({.Name = "B", .State = 0x08});
  // No current task means the kernel has not started, so id 1 stands for what is executing and
  // leads the list.
  Img.SetCurrent(0);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_THAT(Ids(), ElementsAre(1u, A, B));
  EXPECT_EQ(P.GetCurrentThreadId(), 1u);
  // The pseudo-thread has no name, priority or stack of its own, hence Prio 0 and 0/0.
  EXPECT_EQ(P.Display(1), "Current Execution: State: Running, Prio: 0, Stack usage: 0/0");
  EXPECT_EQ(P.Display(A), "A: State: Suspended, Prio: 100, Stack usage: 256/1024");
  EXPECT_EQ(P.Display(B), "B: State: Waiting, Prio: 100, Stack usage: 256/1024");
}

// Even an empty task list yields one thread, the pseudo-thread.
TEST_F(MerixTest, KernelWithoutTasksGivesOnlyThePseudoThread) {
  Img.SetCurrent(0);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_THAT(Ids(), ElementsAre(1u));
}

TEST_F(MerixTest, ElevenTasksGrowTheListAndAllAreReported) {
  std::vector<uint32_t> Expected;
  for (int i = 0; i < 11; i++) {
    Expected.push_back(Img.Add({.Name = "T" + std::to_string(i), .Saved = Frame::None}));
  }
  // Current is mid-list to show the running task keeps its list place.
  Img.SetCurrent(Expected[3]);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_THAT(Ids(), ElementsAreArray(Expected));
  EXPECT_EQ(P.Display(Expected[10]), "T10: State: Suspended, Prio: 100, Stack usage: 256/1024");
  // Room for ten, then twenty.
  ASSERT_FALSE(Host.AllocSizes.empty());
  // The first allocation holds ten entries; the eleventh task makes the plug-in allocate room for
  // twenty.
  EXPECT_EQ(Host.AllocSizes[0], 10 * kThreadEntrySize);
  EXPECT_NE(std::find(Host.AllocSizes.begin(), Host.AllocSizes.end(), 20 * kThreadEntrySize),
            Host.AllocSizes.end());
}

TEST_F(MerixTest, StackUsageCountsTheFillPatternFromTheBase) {
  struct Case {
    uint32_t Size;
    uint32_t Used;
    const char* sUsage;
  };
  // Worked for 1026/64: 962 bytes are unused, whole words from the base give 960 bytes of fill, so
  // 1026 - 960 = 66 is shown.
  const Case aCase[] = {
      {1024, 64, "64/1024"},     // Only the top 64 bytes used
      {1024, 0, "0/1024"},       // Never ran
      {512, 512, "512/512"},     // No fill left
      {4096, 1000, "1000/4096"}, // Scan spans several reads
      {1026, 64, "66/1026"},     // A part word at the top is never fill
      {0, 0, "0/0"},
  };
  for (const Case& c : aCase) {
    Img.Add({.Name = "T", .StackSize = c.Size, .StackUsed = c.Used, .Saved = Frame::None});
  }
  // Tasks[0] runs; EndsWith checks only the usage, since its state text differs.
  Img.SetCurrent(Img.Tasks[0].Tcb);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  for (size_t i = 0; i < std::size(aCase); i++) {
    EXPECT_THAT(P.Display(Img.Tasks[i].Tcb), ::testing::EndsWith(aCase[i].sUsage)) << "case " << i;
  }
}

TEST_F(MerixTest, StackScanStopsAtTheFirstUsedWord) {
  // A big stack whose top alone is used: the scan reads the fill, but the
  // used part above its first word costs no reads.
  Img.Add({.Name = "Big", .StackSize = 0x8000, .StackUsed = 0x4000, .Saved = Frame::None});
  Img.SetCurrent(Img.Tasks[0].Tcb);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_EQ(P.Display(Img.Tasks[0].Tcb),
            "Big: State: Running, Prio: 100, Stack usage: 16384/32768");
  // The 0x4000 bytes of fill must be read, plus at most 512 of the used part; with blocks of at
  // most 256 bytes that is at least 64 reads.
  EXPECT_LE(Host.Mem.BytesRead, 0x4000u + 512u);
  for (const auto& a : Host.Mem.BlockReads) {
    EXPECT_LE(a.NumBytes, 256u) << "stack read in one block of " << a.NumBytes;
  }
}

TEST_F(MerixTest, NamesAreReadWholeInChunksThatStayInsideOneKilobyteBlock) {
  const std::string Long(100, 'L');
  const std::string Max(255, 'M');
  struct Case {
    std::string Name;
    uint32_t At;
  };
  // 0x200507F0 lies 16 bytes below 0x20050800, so the first chunk there may take at most 16 bytes
  // before the boundary.
  const Case aCase[] = {
      {Long, 0x20050000},             // Several chunks
      {"AcrossTheBlock", 0x200503F8}, // Crosses a 1 KiB boundary after 8 bytes
      {Long, 0x200507F0},             // Long and across a boundary
      {Max, 0x20050C05},              // 255 characters, unaligned start
  };
  for (const Case& c : aCase) {
    Img.Add({.Name = c.Name, .Saved = Frame::None, .NameAt = c.At});
  }
  Img.SetCurrent(0);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  for (size_t i = 0; i < std::size(aCase); i++) {
    std::string Text = P.Display(Img.Tasks[i].Tcb);
    std::string Expected = aCase[i].Name + ": State: Suspended, Prio: 100, Stack usage: 256/1024";
    // Expected text is cut to RTOS_DISPLAY_BUF_SIZE - 1 characters, which matters for the
    // 255-character name whose suffix does not fit.
    EXPECT_EQ(Text, Expected.substr(0, RTOS_DISPLAY_BUF_SIZE - 1)) << "case " << i;
  }
  for (const auto& a : Host.Mem.BlockReads) {
    // Only reads within the region holding these names are checked.
    if (a.Addr >= 0x20050000 && a.Addr < 0x20051000) {
      EXPECT_LE(a.NumBytes, 32u);
      EXPECT_EQ(a.Addr / 1024, (a.Addr + a.NumBytes - 1) / 1024)
          << "name read crosses a 1 KiB boundary at 0x" << std::hex << a.Addr;
    }
  }
}

TEST_F(MerixTest, LongestNameIsCutToTheDisplayBuffer) {
  uint32_t Tcb = Img.Add({.Name = std::string(255, 'N'), .Saved = Frame::None});
  Img.SetCurrent(Tcb);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  int Len = 0;
  // A 255-character name leaves no room for the state text: the display is the name alone and its
  // length is the buffer size less one.
  std::string Text = P.Display(Tcb, &Len);
  EXPECT_EQ(Len, RTOS_DISPLAY_BUF_SIZE - 1);
  EXPECT_EQ(Text, std::string(255, 'N'));
}

TEST_F(MerixTest, TaskWithoutANameShowsNoName) {
  uint32_t Empty = Img.Add({.Name = "", .Saved = Frame::None});
  // Empty points at an empty string and Null has no name pointer; both must show No Name rather
  // than whatever lies at the address.
  uint32_t Null = Img.Add({.Saved = Frame::None, .NoName = true});
  Img.SetCurrent(0);
  // Address 0 holds the vector table; its first byte must not become a name.
  Host.Mem.Map(0, 16, 'V');
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_EQ(P.Display(Empty), "No Name: State: Suspended, Prio: 100, Stack usage: 256/1024");
  EXPECT_EQ(P.Display(Null), "No Name: State: Suspended, Prio: 100, Stack usage: 256/1024");
}

TEST_F(MerixTest, IdsOutsideTheListGivePlaceholders) {
  uint32_t Tcb = Img.Add({.Saved = Frame::None});
  Img.SetCurrent(Tcb);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  // 1 is the pseudo-thread id only when no task runs; here a task is current, so 1 is as unknown
  // as any other address.
  EXPECT_EQ(P.Display(0x12345678), "???: State: Unknown, Prio: Unknown, Stack: Unknown");
  EXPECT_EQ(P.Display(1), "???: State: Unknown, Prio: Unknown, Stack: Unknown");
  // GetThreadId takes an index, so 1 is past the single entry and 0xFFFFFFFF far past; both give
  // 0.
  EXPECT_EQ(P.GetThreadId(1), 0u);
  EXPECT_EQ(P.GetThreadId(0xFFFFFFFF), 0u);
}

TEST_F(MerixTest, EveryUpdateReplacesTheList) {
  uint32_t A = Img.Add({.Name = "A", .Saved = Frame::None});
  Img.SetCurrent(A);
  ASSERT_EQ(P.UpdateThreads(), 0);
  EXPECT_THAT(Ids(), ElementsAre(A));
  // Baseline of live host allocations after a one-task walk.
  size_t LiveAfterFirst = Host.LiveAllocs();

  uint32_t B = Img.Add({.Name = "B", .Saved = Frame::None});
  // Renaming A in target memory shows the second walk rereads names instead of reusing the old
  // text.
  Host.Mem.WriteString(Img.Tasks[0].NameAddr, "A2");
  Img.SetCurrent(B);
  ASSERT_EQ(P.UpdateThreads(), 0);
  EXPECT_THAT(Ids(), ElementsAre(A, B));
  EXPECT_EQ(P.GetCurrentThreadId(), B);
  EXPECT_EQ(P.Display(A), "A2: State: Suspended, Prio: 100, Stack usage: 256/1024");
  EXPECT_EQ(Host.LiveAllocs(), LiveAfterFirst + 1); // One more name, same list
}

} // namespace
} // namespace merix_test
