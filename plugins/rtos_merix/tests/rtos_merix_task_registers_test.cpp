// Registers of suspended tasks, recovered from the context each task saved on
// its stack: plain and floating-point frames, the stack-alignment pad, tasks
// caught inside the kernel's switch routine, and the live-register cases.
#include "fixture.h"

#include <cstdio>

namespace merix_test {
namespace {

// Where the kernel and the core leave each register in the saved context,
// by host register number (R0-R3 excepted: their slots hold scheduler
// scratch values).
int ExpectedOffset(uint32_t Index, bool Fpu) {
  if (Index >= 4 && Index <= 11) {
    return int(4 * (Index - 3)); // R4 at 4 ... R11 at 32
  }
  const uint32_t HwFrame = Fpu ? 104 : 40;
  switch (Index) {
  case 12:
    return int(HwFrame + 16);
  case 14:
    return int(HwFrame + 20);
  case 15:
    return int(HwFrame + 24);
  case 16:
    return int(HwFrame + 28);
  }
  if (Fpu && Index >= 24 && Index <= 39) {
    return int(136 + 4 * (Index - 24)); // S0-S15 stacked by the core
  }
  if (Fpu && Index >= 40 && Index <= 55) {
    return int(40 + 4 * (Index - 40)); // S16-S31 pushed by the kernel
  }
  return -1;
}

std::string HexBytes(const uint8_t* p, size_t n) {
  std::string s;
  char ac[3];
  for (size_t i = 0; i < n; i++) {
    std::snprintf(ac, sizeof(ac), "%02x", p[i]);
    s += ac;
  }
  return s;
}

std::string HexLE(uint32_t v) {
  uint8_t ab[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return HexBytes(ab, 4);
}

class TaskRegisters : public MerixTest {
protected:
  // The text the host must get for one register of a suspended task.
  std::string Expected(const Task& t, uint32_t Index, bool SwitchSymbolsKnown = true) {
    const bool Fpu = t.Spec.Saved == Frame::Fpu;
    const bool InSwitch = SwitchSymbolsKnown && t.Spec.PC >= MerixImage::kOSSwitch &&
                          t.Spec.PC <= MerixImage::kOSSwitchEnd;
    if (Index <= 3) {
      return "efbeadde";
    }
    if (Index == 13) {
      uint32_t SP = t.SavedSP + (Fpu ? 208 : 72);
      SP += t.Spec.StackAligned ? 4 : 0;
      SP += InSwitch ? 8 : 0;
      return HexLE(SP);
    }
    if (Index == 15 && InSwitch) {
      return HexLE(MerixImage::kLR);
    }
    if (Fpu && Index >= 56 && Index <= 71) {
      uint32_t k = Index - 56;
      return Expected(t, 24 + 2 * k) + Expected(t, 25 + 2 * k);
    }
    int Off = ExpectedOffset(Index, Fpu);
    if (Off < 0) {
      return "-1";
    }
    uint8_t ab[4];
    EXPECT_TRUE(Host.Mem.Read(t.SavedSP + uint32_t(Off), ab, 4));
    return HexBytes(ab, 4);
  }
};

TEST_F(TaskRegisters, EverySuspendedTaskGivesItsSavedRegisters) {
  const TaskSpec aSpec[] = {
      {.Name = "Basic", .Saved = Frame::Basic},
      {.Name = "BasicPad", .Saved = Frame::Basic, .StackAligned = true},
      {.Name = "Fpu", .StackUsed = 300, .Saved = Frame::Fpu},
      {.Name = "FpuPad", .StackUsed = 300, .Saved = Frame::Fpu, .StackAligned = true},
      {.Name = "InSwitch", .Saved = Frame::Basic, .PC = MerixImage::kOSSwitch + 0x10},
      {.Name = "FpuInSwitch",
       .StackUsed = 300,
       .Saved = Frame::Fpu,
       .StackAligned = true,
       .PC = MerixImage::kOSSwitch + 0x20},
      {.Name = "AtSwitchStart", .Saved = Frame::Basic, .PC = MerixImage::kOSSwitch},
      {.Name = "AtSwitchEnd", .Saved = Frame::Basic, .PC = MerixImage::kOSSwitchEnd},
      {.Name = "BeforeSwitch", .Saved = Frame::Basic, .PC = MerixImage::kOSSwitch - 2},
      {.Name = "AfterSwitch", .Saved = Frame::Basic, .PC = MerixImage::kOSSwitchEnd + 2},
  };
  uint32_t Running = Img.Add({.Name = "Running", .Saved = Frame::None});
  for (const TaskSpec& s : aSpec) {
    Img.Add(s);
  }
  Img.SetCurrent(Running);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();

  for (size_t i = 1; i < Img.Tasks.size(); i++) {
    const Task& t = Img.Tasks[i];
    for (uint32_t Index = 0; Index <= 80; Index++) {
      EXPECT_EQ(P.Reg(Index, t.Tcb), Expected(t, Index)) << t.Spec.Name << " register " << Index;
    }
  }
  EXPECT_TRUE(Host.Errors.empty()) << Host.AllErrors();
}

TEST_F(TaskRegisters, KnownValuesOfOneTask) {
  // The examples a user would check by hand.
  uint32_t Running = Img.Add({.Name = "Running", .Saved = Frame::None});
  uint32_t Tcb = Img.Add(
      {.Name = "F", .StackUsed = 300, .Saved = Frame::Fpu, .StackAligned = true, .PC = 0x0800ABCD});
  const Task& t = Img.Tasks[1];
  Host.Mem.WriteU32(t.SavedSP + 40, 0x3F800000);  // S16 = 1.0f
  Host.Mem.WriteU32(t.SavedSP + 136, 0x00000000); // S0, S1: the double 1.0
  Host.Mem.WriteU32(t.SavedSP + 140, 0x3FF00000);
  Img.SetCurrent(Running);
  ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
  EXPECT_EQ(P.Reg(2, Tcb), "efbeadde");
  EXPECT_EQ(P.Reg(40, Tcb), "0000803f");
  EXPECT_EQ(P.Reg(56, Tcb), "000000000000f03f");
  EXPECT_EQ(P.Reg(15, Tcb), "cdab0008");
  EXPECT_EQ(P.Reg(16, Tcb), "00020001"); // xPSR: Thumb bit and the pad bit
  EXPECT_EQ(P.Reg(13, Tcb), HexLE(t.SavedSP + 208 + 4));
}

TEST_F(TaskRegisters, WithoutTheSwitchSymbolsTheFrameIsTakenAsItIs) {
  struct Case {
    uint32_t Start;
    uint32_t End;
  };
  const Case aCase[] = {{0, 0}, {MerixImage::kOSSwitch, 0}, {0, MerixImage::kOSSwitchEnd}};
  uint32_t Running = Img.Add({.Name = "Running", .Saved = Frame::None});
  uint32_t Tcb = Img.Add({.Name = "InSwitch", .PC = MerixImage::kOSSwitch + 4});
  Img.SetCurrent(Running);
  for (const Case& c : aCase) {
    P.SetSymbol("OS_Switch", c.Start);
    P.SetSymbol("OS_Switch_End", c.End);
    ASSERT_EQ(P.UpdateThreads(), 0) << Host.AllErrors();
    EXPECT_EQ(P.Reg(15, Tcb), HexLE(MerixImage::kOSSwitch + 4));
    EXPECT_EQ(P.Reg(13, Tcb), Expected(Img.Tasks[1], 13, false));
  }
}

TEST_F(TaskRegisters, RunningTaskPseudoThreadAndUnknownIdsUseTheLiveRegisters) {
  uint32_t Running = Img.Add({.Name = "Running"});
  uint32_t Other = Img.Add({.Name = "Other"});
  Img.SetCurrent(Running);
  ASSERT_EQ(P.UpdateThreads(), 0);
  const uint32_t aId[] = {0, 1, Running, 0x20000104, 0xFFFFFFFF};
  for (uint32_t Id : aId) {
    for (uint32_t Index = 0; Index <= 80; Index++) {
      EXPECT_EQ(P.Reg(Index, Id), "-1") << std::hex << Id << " register " << std::dec << Index;
    }
  }
  // Indices 17 to 23 and S/D registers of a task without FPU context too.
  for (uint32_t Index : {17u, 20u, 23u, 24u, 55u, 56u, 71u, 72u, 1000u}) {
    EXPECT_EQ(P.Reg(Index, Other), "-1") << Index;
  }
}

TEST_F(TaskRegisters, KernelNotStartedStillGivesTaskFrames) {
  uint32_t Tcb = Img.Add({.Name = "Created"});
  Img.SetCurrent(0);
  ASSERT_EQ(P.UpdateThreads(), 0);
  EXPECT_EQ(P.Reg(1, 1), "-1");
  EXPECT_EQ(P.Reg(14, Tcb), HexLE(MerixImage::kLR));
}

TEST_F(TaskRegisters, FrameCacheFollowsTheTaskAskedFor) {
  uint32_t Running = Img.Add({.Name = "Running", .Saved = Frame::None});
  uint32_t A = Img.Add({.Name = "A"});
  uint32_t B = Img.Add({.Name = "B", .StackUsed = 300, .Saved = Frame::Fpu});
  Img.SetCurrent(Running);
  ASSERT_EQ(P.UpdateThreads(), 0);
  for (int Round = 0; Round < 2; Round++) {
    EXPECT_EQ(P.Reg(4, A), Expected(Img.Tasks[1], 4));
    EXPECT_EQ(P.Reg(12, B), Expected(Img.Tasks[2], 12));
    EXPECT_EQ(P.Reg(12, A), Expected(Img.Tasks[1], 12));
  }
  // Registers of one task read one after the other share one frame read.
  unsigned long Before = Host.Mem.NumReads;
  for (uint32_t Index = 4; Index <= 16; Index++) {
    P.Reg(Index, A);
  }
  EXPECT_LE(Host.Mem.NumReads - Before, 3u);

  // The target ran and the task saved a new context: a new halt forgets the
  // old one.
  Host.Mem.WriteU32(Img.Tasks[1].SavedSP + 4, 0xCAFEF00D);
  EXPECT_EQ(P.Reg(4, A), HexLE(MerixImage::FillerWord(1, 4)));
  ASSERT_EQ(P.UpdateThreads(), 0);
  EXPECT_EQ(P.Reg(4, A), "0df0feca");
}

} // namespace
} // namespace merix_test
