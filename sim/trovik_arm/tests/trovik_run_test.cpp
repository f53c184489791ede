// Run control, registers and memory against the test firmware's symbols,
// in both paces.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

constexpr const char* kElf = "firmware_m4f.elf";
// Register indices in the callers' numbering; the name test below checks each against the name the
// library gives it.
constexpr U32 kPc = 15, kXpsr = 16, kMsp = 17, kPsp = 18, kControl = 27, kSp = 13;

// Each test gets a probe opened through the OpenProbe base, with an optional profile text, and the
// addresses of counter and tick from the firmware's symbols, looked up after the base is
// constructed.
struct OpenM4f : OpenProbe {
  U32 counter = FirmwareSymbol(kElf, "counter");
  U32 tick = FirmwareSymbol(kElf, "tick");

  explicit OpenM4f(const std::string& profile = "") : OpenProbe(profile) {}
  // Reads one word through ReadMemU32 and expects exactly one item read; on a fault it returns the
  // 0 it started with.
  U32 read32(U32 address) {
    U32 v = 0;
    EXPECT_EQ(lib.TROVIKARM_ReadMemU32(address, 1, &v, nullptr), 1);
    return v;
  }
};

// In the default pace every library call runs the core for one quantum, so even the reads
// themselves advance the firmware.
TEST(TrovikRun, PerCallPaceRunsTheCoreAQuantumPerCall) {
  OpenM4f t;
  U32 a = t.read32(t.counter);
  U32 b = t.read32(t.counter);
  EXPECT_GT(b, a) << "the firmware's tick ran between two calls";
  EXPECT_EQ(t.lib.TROVIKARM_IsHalted(), 0);
  ASSERT_EQ(t.lib.TROVIKARM_Halt(), 0);
  EXPECT_EQ(t.lib.TROVIKARM_IsHalted(), 1);
  U32 halted = t.read32(t.counter);
  EXPECT_EQ(t.read32(t.counter), halted) << "a halted core stands still";
  EXPECT_EQ(t.lib.TROVIKARM_Go(), 0);
  // This discarded read gives the resumed core a call to run in before the compared one.
  t.read32(t.counter);
  EXPECT_GT(t.read32(t.counter), halted);
}

// The empty loops poll IsHalted: each call runs the core a quantum, so the polling itself carries
// it to the breakpoint, with 100 calls as the bound.
TEST(TrovikRun, GoStepsOffABreakpointAtThePc) {
  OpenM4f t;
  ASSERT_EQ(t.lib.TROVIKARM_Halt(), 0);
  int bp = t.lib.TROVIKARM_SetBPEx(t.tick, 2);
  ASSERT_GT(bp, 0);
  EXPECT_EQ(t.lib.TROVIKARM_FindBP(t.tick), bp);
  ASSERT_EQ(t.lib.TROVIK_Go(), 0);
  for (int i = 0; i < 100 && t.lib.TROVIK_IsHalted() == 0; ++i) {
  }
  ASSERT_EQ(t.lib.TROVIK_IsHalted(), 1);
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kPc), t.tick) << "halted before the breakpoint's instruction";
  U32 first = t.read32(t.counter);
  // Go again: the breakpoint at the PC is stepped over, the next tick stops
  // at it once more, one count later.
  ASSERT_EQ(t.lib.TROVIKARM_Go(), 0);
  for (int i = 0; i < 100 && t.lib.TROVIKARM_IsHalted() == 0; ++i) {
  }
  ASSERT_EQ(t.lib.TROVIKARM_IsHalted(), 1);
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kPc), t.tick);
  // The test expects tick to have run once between the two stops, raising counter by exactly one.
  EXPECT_EQ(t.read32(t.counter), first + 1);
  EXPECT_EQ(t.lib.TROVIKARM_ClrBPEx(bp), 0);
  EXPECT_NE(t.lib.TROVIKARM_ClrBPEx(bp), 0) << "cleared twice";
  EXPECT_EQ(t.lib.TROVIKARM_FindBP(t.tick), 0);
}

// The accepted window, past tick and at most 4 bytes on, covers one 16- or 32-bit Thumb
// instruction; the core must still be halted afterwards.
TEST(TrovikRun, StepCompositeRunsOneInstruction) {
  OpenM4f t;
  ASSERT_EQ(t.lib.TROVIKARM_Halt(), 0);
  int bp = t.lib.TROVIKARM_SetBPEx(t.tick, 2);
  ASSERT_EQ(t.lib.TROVIKARM_Go(), 0);
  for (int i = 0; i < 100 && t.lib.TROVIKARM_IsHalted() == 0; ++i) {
  }
  ASSERT_EQ(t.lib.TROVIKARM_ReadReg(kPc), t.tick);
  // From a breakpoint, too: the first instruction of tick().
  ASSERT_EQ(t.lib.TROVIKARM_StepComposite(), 0);
  U32 pc = t.lib.TROVIKARM_ReadReg(kPc);
  EXPECT_GT(pc, t.tick);
  EXPECT_LE(pc, t.tick + 4);
  EXPECT_EQ(t.lib.TROVIKARM_IsHalted(), 1);
  t.lib.TROVIKARM_ClrBPEx(bp);
}

TEST(TrovikRun, RegistersByTheCallersNumbersWithNames) {
  OpenM4f t;
  ASSERT_EQ(t.lib.TROVIKARM_Halt(), 0);
  struct Reg {
    U32 index;
    const char* name;
  };
  for (const Reg& r : {Reg{0, "R0"}, Reg{kSp, "R13 (SP)"}, Reg{kPc, "R15 (PC)"},
                       Reg{kXpsr, "XPSR"}, Reg{kMsp, "MSP"}, Reg{kPsp, "PSP"},
                       Reg{kControl, "CONTROL"}})
    EXPECT_STREQ(t.lib.TROVIKARM_GetRegisterName(r.index), r.name);
  // An index with no register, here 200, gives a null name, and writing it below fails.
  EXPECT_EQ(t.lib.TROVIKARM_GetRegisterName(200), nullptr);
  U32 pc = t.lib.TROVIKARM_ReadReg(kPc);
  // The halted PC must lie in the 1 MiB window starting at 0x08000000.
  EXPECT_GE(pc, 0x08000000u);
  EXPECT_LT(pc, 0x08100000u);
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kXpsr) & (1u << 24), 1u << 24) << "Thumb bit";
  // SP reads as the stack pointer in use; with CONTROL's two low bits clear, that is MSP in
  // privileged thread mode.
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kSp), t.lib.TROVIKARM_ReadReg(kMsp)) << "thread mode on MSP";
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kControl) & 3, 0u) << "privileged, on MSP";
  EXPECT_EQ(t.lib.TROVIKARM_WriteReg(5, 0x12345678), 0);
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(5), 0x12345678u);
  EXPECT_EQ(t.lib.TROVIKARM_WriteReg(kPsp, 0x20001000), 0);
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kPsp), 0x20001000u);
  EXPECT_NE(t.lib.TROVIKARM_WriteReg(200, 1), 0);
  // While the core runs its registers cannot be read.
  ASSERT_EQ(t.lib.TROVIKARM_Go(), 0);
  EXPECT_NE(t.lib.TROVIKARM_WriteReg(5, 1), 0);
}

// Bytes round-trip at an unaligned address, sized writes land where sized reads find them, and the
// ReadMemU variants return the count of items read rather than 0; the status array starts at 9 so
// a written 0 shows.
TEST(TrovikRun, MemoryResultsAndFaultsAreNoErrorReports) {
  OpenM4f t;
  ASSERT_EQ(t.lib.TROVIKARM_Halt(), 0);
  U32 ram = 0x20010000;
  const uint8_t bytes[7] = {1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(t.lib.TROVIKARM_WriteMem(ram + 1, sizeof bytes, bytes), 0);
  uint8_t back[7] = {};
  EXPECT_EQ(t.lib.TROVIKARM_ReadMem(ram + 1, sizeof back, back), 0);
  EXPECT_EQ(std::memcmp(back, bytes, sizeof bytes), 0);
  EXPECT_EQ(t.lib.TROVIKARM_WriteU8(ram, 0xAB), 0);
  EXPECT_EQ(t.lib.TROVIKARM_WriteU16(ram + 8, 0xBEEF), 0);
  EXPECT_EQ(t.lib.TROVIKARM_WriteU32(ram + 12, 0xCAFEF00D), 0);
  U8 b = 0;
  U16 h = 0;
  U32 w = 0;
  U8 status[4] = {9, 9, 9, 9};
  EXPECT_EQ(t.lib.TROVIKARM_ReadMemU8(ram, 1, &b, status), 1);
  EXPECT_EQ(b, 0xAB);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(t.lib.TROVIKARM_ReadMemU16(ram + 8, 1, &h, nullptr), 1);
  EXPECT_EQ(h, 0xBEEF);
  EXPECT_EQ(t.lib.TROVIKARM_ReadMemU32(ram + 12, 1, &w, nullptr), 1);
  EXPECT_EQ(w, 0xCAFEF00Du);

  // Unmapped memory: the count of items read before the fault, a status per
  // item, and no error report.
  U32 words[4] = {};
  // With RAM ending at 0x20020000, four words from 8 bytes below it put two inside and two
  // outside: 2 items read, statuses 0, 0, 1, 1.
  U32 end = 0x20020000; // end of RAM
  EXPECT_EQ(t.lib.TROVIKARM_ReadMemU32(end - 8, 4, words, status), 2);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 0);
  EXPECT_EQ(status[2], 1);
  EXPECT_EQ(status[3], 1);
  uint8_t buf[16];
  // A fault at unmapped 0x60000000 is a result of 1 for ReadMem and WriteU32, while nothing
  // reaches the error callback or HasError.
  EXPECT_EQ(t.lib.TROVIKARM_ReadMem(0x60000000, sizeof buf, buf), 1);
  EXPECT_EQ(t.lib.TROVIKARM_WriteU32(0x60000000, 1), 1);
  EXPECT_TRUE(Callbacks::errors().empty());
  EXPECT_EQ(t.lib.TROVIKARM_HasError(), 0);
}

TEST(TrovikRun, ChipFaultKnobFailsDebugAccessesAsResults) {
  StateDir dir;
  std::ifstream in(std::string(SIM_PROFILE_DIR) + "/m4f.chip");
  std::string chip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The chip file is the shipped m4f.chip with one line appended that makes the 0x1000 bytes from
  // 0x20018000 fail.
  dir.write("m4f.chip", chip + "fault.memory = 0x20018000 0x1000\n");
  TrovikLib lib;
  Callbacks::Clear();
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, Callbacks::Error), nullptr);
  U32 w[2] = {};
  U8 status[2] = {9, 9};
  // Two words from 0x20017FFC: the first ends just below the range and reads, the second starts at
  // 0x20018000 and faults, so 1 item is read.
  EXPECT_EQ(lib.TROVIKARM_ReadMemU32(0x20017FFC, 2, w, status), 1);
  EXPECT_EQ(status[0], 0);
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(lib.TROVIKARM_WriteU32(0x20018000, 1), 1);
  // 0x20018000 + 0x1000 is 0x20019000, the first address past the range.
  EXPECT_EQ(lib.TROVIKARM_WriteU32(0x20019000, 1), 0) << "behind the range";
  EXPECT_TRUE(Callbacks::errors().empty());
}

TEST(TrovikRun, ResetHaltsAtTheResetVectorAndRestartsTheFirmware) {
  OpenM4f t;
  for (int i = 0; i < 10; ++i)
    t.lib.TROVIKARM_IsHalted();
  ASSERT_GT(t.read32(t.counter), 5u);
  for (int type : {0, 1, 2}) {
    SCOPED_TRACE(type);
    t.lib.TROVIKARM_SetResetType(type);
    EXPECT_EQ(t.lib.TROVIKARM_Reset(), 0);
    EXPECT_EQ(t.lib.TROVIKARM_IsHalted(), 1);
    U32 entry = 0;
    ASSERT_EQ(t.lib.TROVIKARM_ReadMem(0x08000004, 4, &entry), 0);
    // Word 1 of the vector table holds the reset entry with bit 0 set for Thumb; the PC holds it
    // with that bit cleared, and MSP starts as word 0.
    EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kPc), entry & ~1u);
    EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kMsp), t.read32(0x08000000));
  }
  EXPECT_EQ(t.lib.TROVIKARM_Go(), 0);
  for (int i = 0; i < 5; ++i)
    t.lib.TROVIKARM_IsHalted();
  EXPECT_GT(t.read32(t.counter), 0u);
}

// The test expects the firmware to store three times counter into watched, so a halt right after
// that store finds the two consistent.
TEST(TrovikRun, WatchpointHaltsAfterTheWrite) {
  OpenM4f t;
  U32 watched = FirmwareSymbol(kElf, "watched");
  ASSERT_EQ(t.lib.TROVIKARM_Halt(), 0);
  EXPECT_EQ(t.lib.TROVIKARM_GetNumWPs(), 4);
  int wp = t.lib.TROVIKARM_SetWP(watched, 0, 0, 0xFFFFFFFF, 1, 0);
  ASSERT_GT(wp, 0);
  ASSERT_EQ(t.lib.TROVIKARM_Go(), 0);
  for (int i = 0; i < 100 && t.lib.TROVIKARM_IsHalted() == 0; ++i) {
  }
  ASSERT_EQ(t.lib.TROVIKARM_IsHalted(), 1);
  EXPECT_EQ(t.read32(watched), t.read32(t.counter) * 3) << "halted right after the store";
  EXPECT_EQ(t.lib.TROVIKARM_ClrWP(wp), 0);
  EXPECT_NE(t.lib.TROVIKARM_ClrWP(wp), 0);
}

// In the realtime pace the core runs on its own between calls, so the test sleeps instead of
// calling; one 30-second deadline bounds both waits.
TEST(TrovikRun, RealtimePaceRunsWithoutCallsAndHaltsAtBreakpoints) {
  OpenM4f t("pace = realtime\npace.rate = 2000000\n");
  U32 first = t.read32(t.counter);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  U32 now = first;
  while (now == first && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = t.read32(t.counter);
  }
  EXPECT_GT(now, first) << "the core ran between calls";
  int bp = t.lib.TROVIKARM_SetBPEx(t.tick, 2);
  ASSERT_GT(bp, 0);
  while (t.lib.TROVIKARM_IsHalted() != 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(t.lib.TROVIKARM_IsHalted(), 1);
  EXPECT_EQ(t.lib.TROVIKARM_ReadReg(kPc), t.tick);
  // Once the breakpoint has halted it, the counter must stay the same across 20 ms of wall time.
  U32 stopped = t.read32(t.counter);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(t.read32(t.counter), stopped);
  EXPECT_EQ(t.lib.TROVIKARM_Close(), 0);
}

} // namespace
} // namespace sim::trovik::test
