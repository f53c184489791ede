// The stand-in library with the classic ARM probe profiles (arm9.trovik,
// arm7.trovik), driven through its exports the way the RDI agent drives a
// probe: identity, run control and registers, semihosting served at the SWI
// vector, EmbeddedICE break- and watchpoints, vector catch, CP15, ETM and
// trace, and the library's lock under two threads.
#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "classic_semihost.h"
#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

using sim::test::SemihostServer;
using sim::test::TargetAccess;

enum : U32 { kCpsr = 8, kPc = 9, kSpsrSvc = 25, kR14Svc = 27, kR14Und = 36, kR14Abt = 30 };

struct Core {
  const char* profile;
  const char* firmware;
  int family, scanLength;
  bool cp15;
};
const Core kArm9{"arm9.trovik", "firmware_arm9.elf", 9, 5, true};
const Core kArm7{"arm7.trovik", "firmware_arm7.elf", 7, 4, false};

// One open probe of a classic profile, with the helpers a debugger has.
// Halt, WriteReg and StepComposite answer 0 when done.
struct ArmProbe {
  Core core;
  StateDir dir;
  TrovikLib lib;

  explicit ArmProbe(const Core& c, const std::string& extraProfile = "") : core(c) {
    dir.useProfile(core.profile);
    if (!extraProfile.empty()) {
      std::ifstream in(std::string(SIM_TROVIK_PROFILE_DIR) + "/" + core.profile);
      std::stringstream text;
      text << in.rdbuf() << extraProfile;
      dir.write(core.profile, text.str());
    }
    EXPECT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
    EXPECT_EQ(lib.TROVIKARM_Connect(), 0);
  }
  ~ArmProbe() {
    if (lib.handle)
      lib.TROVIKARM_Close();
  }

  uint32_t sym(const std::string& name) { return FirmwareSymbol(core.firmware, name); }
  uint32_t rd(uint32_t a) {
    U32 v = 0;
    EXPECT_EQ(lib.TROVIKARM_ReadMemU32(a, 1, &v, nullptr), 1) << std::hex << a;
    return v;
  }
  void wr(uint32_t a, uint32_t v) { EXPECT_EQ(lib.TROVIKARM_WriteU32(a, v), 0) << std::hex << a; }
  bool halted() { return lib.TROVIKARM_IsHalted() == 1; }
  // Polls like the agent's run loop until the core halts (a hang guard only).
  bool waitHalted(int polls = 3000) {
    for (int i = 0; i < polls; ++i)
      if (halted())
        return true;
    return false;
  }
  TargetAccess access() {
    TrovikLib* l = &lib;
    return TargetAccess{
        [l](unsigned i, uint32_t& v) {
          v = l->TROVIKARM_ReadReg(i);
          return true;
        },
        [l](unsigned i, uint32_t v) { return l->TROVIKARM_WriteReg(i, v) == 0; },
        [l](uint32_t a, uint8_t* p, size_t n) {
          return l->TROVIKARM_ReadMem(a, U32(n), p) == 0;
        },
        [l](uint32_t a, const uint8_t* p, size_t n) {
          return l->TROVIKARM_WriteMem(a, U32(n), p) == 0;
        }};
  }
  // The firmware runs from power-on with its own SWI handler; a debugger
  // resets the core (halting at the reset vector) before it serves the
  // start-up code's semihosting calls.
  void resetHalted() {
    EXPECT_EQ(lib.TROVIKARM_Reset(), 0);
    EXPECT_TRUE(halted());
    EXPECT_EQ(lib.TROVIKARM_ReadReg(kPc), 0u);
    // RAM keeps its contents over a reset: counters that a test waits on
    // start from 0, as the start-up code would leave them.
    wr(sym("counter"), 0);
    wr(sym("scenarios_done"), 0);
  }
  // What the agent arms for semihosting: vector catch of the SWI where the
  // core has it, else a breakpoint at the vector.
  int catchSwiVector() {
    if (core.scanLength == 5) {
      EXPECT_EQ(lib.TROVIKARM_WriteICEReg(2, lib.TROVIKARM_ReadICEReg(2) | 0x04, 1), 0);
      return 0;
    }
    int handle = lib.TROVIKARM_SetBPEx(0x08, 1);
    EXPECT_GT(handle, 0);
    return handle;
  }
  // The agent's run loop: go, poll, serve semihosting calls at the vector,
  // until `done` holds or the core stops for another reason.
  template <class Done> bool serveUntil(SemihostServer& server, Done done, int rounds = 400) {
    for (int i = 0; i < rounds; ++i) {
      if (done())
        return true;
      if (halted()) {
        if (lib.TROVIKARM_ReadReg(kPc) != 0x08 ||
            server.serve() != SemihostServer::Outcome::Served)
          return done();
        EXPECT_GE(lib.TROVIKARM_GoAllowSim(10), 0);
      }
      for (int p = 0; p < 20 && !halted(); ++p) {
      }
    }
    return done();
  }
};

// Every classic profile answers with its identity.
TEST(ClassicExports, IdentityFollowsTheCore) {
  for (const Core& core : {kArm9, kArm7}) {
    SCOPED_TRACE(core.profile);
    ArmProbe p(core);
    EXPECT_EQ(p.lib.TROVIKARM_GetScanLen(), core.scanLength);
    EXPECT_EQ(p.lib.TROVIKARM_GetDeviceFamily(), core.family);
    EXPECT_EQ(p.lib.TROVIKARM_CP15_IsPresent(), core.cp15 ? 1 : 0);
    EXPECT_EQ(p.lib.TROVIKARM_ETM_IsPresent(), 0);
    EXPECT_EQ(p.lib.TROVIK_VSR_Start(nullptr, 0, 1000, 1), -4);
    EXPECT_NE(p.lib.TROVIKARM_TIF_Select(1), 0); // JTAG only
    EXPECT_EQ(p.lib.TROVIKARM_TIF_Select(0), 0);
    uint8_t id[4 + 4 + 32 * 4 + 32 * 4] = {};
    ASSERT_EQ(p.lib.TROVIKARM_GetIdData(id), 0);
    int32_t count, irLen;
    uint32_t idcode;
    std::memcpy(&count, id, 4);
    std::memcpy(&idcode, id + 8, 4);
    std::memcpy(&irLen, id + 8 + 128, 4);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(idcode & 1, 1u);
    EXPECT_EQ(irLen, 4);
    struct Name {
      U32 index;
      const char* name;
    } names[] = {{0, "R0"},        {8, "CPSR"},      {9, "R15 (PC)"}, {16, "R14_USR"},
                 {17, "SPSR_FIQ"}, {24, "R14_FIQ"},  {25, "SPSR_SVC"}, {33, "R14_IRQ"},
                 {34, "SPSR_UND"}, {36, "R14_UND"}};
    for (const Name& n : names)
      EXPECT_STREQ(p.lib.TROVIKARM_GetRegisterName(n.index), n.name) << n.index;
    EXPECT_EQ(p.lib.TROVIKARM_GetRegisterName(37), nullptr);
    uint32_t v = 0;
    EXPECT_NE(p.lib.TROVIKARM_CP15_ReadEx(0, 0, 0, 0, &v), core.cp15 ? 1 : 0);
  }
}

TEST(ClassicExports, FirmwareRunsToMainAndCountsAcrossGoHaltAndSteps) {
  for (const Core& core : {kArm9, kArm7}) {
    SCOPED_TRACE(core.profile);
    ArmProbe p(core);
    SemihostServer server(p.access());
    p.resetHalted();
    p.catchSwiVector();
    ASSERT_EQ(p.lib.TROVIKARM_Go(), 0);
    uint32_t counter = p.sym("counter");
    ASSERT_TRUE(p.serveUntil(server, [&] { return p.rd(counter) > 50; }));
    EXPECT_EQ(server.operations.at(0), 0x16u); // SYS_HEAPINFO first
    ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
    uint32_t frozen = p.rd(counter);
    for (int i = 0; i < 20; ++i)
      EXPECT_TRUE(p.halted());
    EXPECT_EQ(p.rd(counter), frozen);
    EXPECT_EQ(p.lib.TROVIKARM_Go(), 0);
    for (int i = 0; i < 20; ++i)
      p.halted();
    EXPECT_GT(p.rd(counter), frozen);

    // One step is one instruction, also when it enters a vector.
    ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
    const uint32_t code = 0x00201000;
    p.wr(code, 0xE3A00005);     // mov r0, #5
    p.wr(code + 4, 0xEF000042); // svc 0x42
    ASSERT_EQ(p.lib.TROVIKARM_WriteReg(kCpsr, 0x600000D3), 0);
    ASSERT_EQ(p.lib.TROVIKARM_WriteReg(kPc, code), 0);
    ASSERT_EQ(p.lib.TROVIKARM_StepComposite(), 0);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), code + 4);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(0), 5u);
    ASSERT_EQ(p.lib.TROVIKARM_StepComposite(), 0);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), 0x08u);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kR14Svc), code + 8);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kSpsrSvc), 0x600000D3u);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kCpsr) & 0x1F, 0x13u);
  }
}

TEST(ClassicExports, EveryRegisterIndexReadsAndWritesAndBanksFollowTheMode) {
  ArmProbe p(kArm9);
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
  auto value = [](U32 i) {
    bool spsr = i == 17 || i == 25 || i == 28 || i == 31 || i == 34;
    return spsr ? (0x10u | (i << 24)) : 0x00A00000u + i * 4;
  };
  for (U32 i = 0; i < 37; ++i) {
    if (i != kCpsr && i != kPc) {
      ASSERT_EQ(p.lib.TROVIKARM_WriteReg(i, value(i)), 0) << i;
    }
  }
  for (U32 i = 0; i < 37; ++i) {
    if (i != kCpsr && i != kPc) {
      EXPECT_EQ(p.lib.TROVIKARM_ReadReg(i), value(i)) << p.lib.TROVIKARM_GetRegisterName(i);
    }
  }
  EXPECT_EQ(p.lib.TROVIKARM_WriteReg(37, 1), 1); // refused
  // The core reads each mode's own SP and LR: "mov r0, sp; mov r1, lr".
  struct Mode {
    uint32_t mode;
    U32 sp, lr;
  } modes[] = {{0x10, 15, 16}, {0x11, 23, 24}, {0x12, 32, 33},
               {0x13, 26, 27}, {0x17, 29, 30}, {0x1B, 35, 36}};
  const uint32_t code = 0x00201000;
  p.wr(code, 0xE1A0000D);
  p.wr(code + 4, 0xE1A0100E);
  for (const Mode& m : modes) {
    ASSERT_EQ(p.lib.TROVIKARM_WriteReg(kCpsr, 0xC0 | m.mode), 0);
    ASSERT_EQ(p.lib.TROVIKARM_WriteReg(kPc, code), 0);
    ASSERT_EQ(p.lib.TROVIKARM_StepComposite(), 0);
    ASSERT_EQ(p.lib.TROVIKARM_StepComposite(), 0);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(0), value(m.sp)) << std::hex << m.mode;
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(1), value(m.lr)) << std::hex << m.mode;
  }
}

// The agent's semihosting: halt at 0x08 (vector catch on the ARM9, a
// breakpoint on the ARM7), read R0/R1, serve, set R0, resume at R14_svc.
TEST(ClassicExports, SemihostingIsServedAtTheSwiVector) {
  for (const Core& core : {kArm9, kArm7}) {
    SCOPED_TRACE(core.profile);
    ArmProbe p(core);
    SemihostServer server(p.access());
    server.commandLine = "firmware one two";
    p.resetHalted();
    int bp = p.catchSwiVector();
    ASSERT_EQ(p.lib.TROVIKARM_Go(), 0);
    if (bp) {
      EXPECT_EQ(p.lib.TROVIKARM_FindBP(0x08), bp);
    }
    uint32_t counter = p.sym("counter"), scenario = p.sym("scenario"),
             done = p.sym("scenarios_done"), result = p.sym("result");
    ASSERT_TRUE(p.serveUntil(server, [&] { return p.rd(counter) > 10; }));
    // At the vector: LR and SPSR as the core leaves them.
    ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
    p.wr(scenario, 1);
    ASSERT_EQ(p.lib.TROVIKARM_Go(), 0);
    ASSERT_TRUE(p.waitHalted());
    ASSERT_EQ(p.lib.TROVIKARM_ReadReg(kPc), 0x08u);
    uint32_t lr = p.lib.TROVIKARM_ReadReg(kR14Svc);
    EXPECT_EQ(p.rd(lr - 4), 0xEF123456u);
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kSpsrSvc) & 0x3F, 0x13u);
    if (core.scanLength == 5) {
      EXPECT_EQ((p.lib.TROVIKARM_ReadICEReg(1) >> 6) & 0xF, 4u); // entered by vector catch
    }
    uint32_t before = p.rd(done);
    ASSERT_TRUE(p.serveUntil(server, [&] { return p.rd(done) != before; }));
    EXPECT_EQ(p.rd(result), 1u);
    EXPECT_NE(server.consoleOut.find("hello from"), std::string::npos) << server.consoleOut;
    uint32_t n = p.rd(done);
    p.lib.TROVIKARM_Halt();
    p.wr(scenario, 3);
    p.lib.TROVIKARM_Go();
    ASSERT_TRUE(p.serveUntil(server, [&] { return p.rd(done) != n; }));
    EXPECT_EQ(p.rd(result), 1u);
    EXPECT_EQ(server.files["classic_test.txt"], "written by the target\n");
    n = p.rd(done);
    p.lib.TROVIKARM_Halt();
    p.wr(scenario, 4);
    p.lib.TROVIKARM_Go();
    ASSERT_TRUE(p.serveUntil(server, [&] { return p.rd(done) != n; }));
    EXPECT_EQ(p.rd(result), 3u); // argc
  }
}

TEST(ClassicExports, WatchpointsHaltAfterAMatchingStoreNeverOnTheDebuggersOwn) {
  ArmProbe p(kArm9);
  uint32_t watched = p.sym("watched"), counter = p.sym("counter");
  // A word write, the way the agent encodes it (bit 8 not passed).
  int wp = p.lib.TROVIKARM_SetWP(watched, 0, 0, 0xFFFFFFFF, 0x0D, 0xF8);
  ASSERT_GT(wp, 0);
  EXPECT_EQ(p.lib.TROVIKARM_GetNumWPs(), 1);
  // SetWP and the ICE registers are one state.
  uint32_t unit = p.lib.TROVIKARM_ReadICEReg(8) == watched ? 8 : 16;
  EXPECT_EQ(p.lib.TROVIKARM_ReadICEReg(int(unit)), watched);
  EXPECT_EQ(p.lib.TROVIKARM_ReadICEReg(int(unit) + 4), 0x10Du);
  EXPECT_EQ(p.lib.TROVIKARM_ReadICEReg(int(unit) + 5), 0xF8u);
  EXPECT_EQ(p.lib.TROVIKARM_GetWPInfoEx(-1, nullptr), 1);
  U32 info[7] = {};
  ASSERT_EQ(p.lib.TROVIKARM_GetWPInfoEx(0, info), 0);
  EXPECT_EQ(std::vector<U32>(info, info + 7),
            (std::vector<U32>{U32(wp), watched, 0, 0, 0xFFFFFFFF, 0x10D, 0xF8}));
  EXPECT_EQ(p.lib.TROVIKARM_GetWPInfoEx(1, info), -1);
  ASSERT_TRUE(p.waitHalted());
  uint32_t pc = p.lib.TROVIKARM_ReadReg(kPc);
  EXPECT_EQ(p.rd(watched), p.rd(counter) * 3); // the store is done
  EXPECT_EQ(p.rd(pc - 4) & 0x0C100000, 0x04000000u) << std::hex << pc; // it was the last one
  EXPECT_EQ((p.lib.TROVIKARM_ReadICEReg(1) >> 6) & 0xF, unit == 8 ? 6u : 7u);

  // Only the data 0x55AA55AA now, which the firmware never stores: the
  // debugger's own store of it does not halt the core either.
  p.lib.TROVIKARM_WriteICEReg(int(unit) + 2, 0x55AA55AA, 0);
  p.lib.TROVIKARM_WriteICEReg(int(unit) + 3, 0, 0);
  p.lib.TROVIKARM_Go();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(p.lib.TROVIKARM_WriteU32(watched, 0x55AA55AA), 0);
    EXPECT_FALSE(p.halted());
  }
  ASSERT_EQ(p.lib.TROVIKARM_GetWPInfoEx(0, info), 0);
  EXPECT_EQ(info[3], 0x55AA55AAu);
  EXPECT_EQ(info[4], 0u);
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);

  // Data value and mask: the next multiple of three, low byte compared.
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
  uint32_t next = (p.rd(counter) + 5) * 3;
  p.lib.TROVIKARM_WriteICEReg(int(unit) + 2, next & 0xFF, 0);
  p.lib.TROVIKARM_WriteICEReg(int(unit) + 3, 0xFFFFFF00, 0);
  p.lib.TROVIKARM_Go();
  ASSERT_TRUE(p.waitHalted());
  EXPECT_EQ(p.rd(watched) & 0xFF, next & 0xFF);

  EXPECT_EQ(p.lib.TROVIKARM_ClrWP(wp), 0);
  EXPECT_NE(p.lib.TROVIKARM_ClrWP(wp), 0);
  EXPECT_EQ(p.lib.TROVIKARM_GetNumWPs(), 0);
  EXPECT_EQ(p.lib.TROVIKARM_ReadICEReg(int(unit) + 4) & 0x100, 0u);
  // Two units: a third watchpoint finds none free.
  int a = p.lib.TROVIKARM_SetWP(watched, 0, 0, 0xFFFFFFFF, 0x109, 0xF6);
  int b = p.lib.TROVIKARM_SetWP(counter, 0, 0, 0xFFFFFFFF, 0x109, 0xF6);
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_EQ(p.lib.TROVIKARM_SetWP(counter + 4, 0, 0, 0xFFFFFFFF, 0x109, 0xF6), 0);
  EXPECT_EQ(p.lib.TROVIKARM_GetNumWPs(), 2);
}

TEST(ClassicExports, BreakpointsTakeUnitsFirstThenRamAndReportTheirRecords) {
  ArmProbe p(kArm9);
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
  uint32_t tick = p.sym("tick"), ramFunction = p.sym("ram_function");
  int h1 = p.lib.TROVIKARM_SetBPEx(tick, 1);
  int h2 = p.lib.TROVIKARM_SetBPEx(0x08, 1);
  int h3 = p.lib.TROVIKARM_SetBPEx(ramFunction, 1);
  EXPECT_GT(h1, 0);
  EXPECT_GT(h2, 0);
  EXPECT_GT(h3, 0);
  EXPECT_EQ(p.lib.TROVIKARM_SetBPEx(0x0C, 1), 0); // flash, no unit left
  EXPECT_EQ(p.lib.TROVIKARM_SetWP(tick, 0, 0, 0xFFFFFFFF, 0x109, 0xF6), 0);
  EXPECT_EQ(p.lib.TROVIKARM_FindBP(tick), h1);
  EXPECT_EQ(p.lib.TROVIKARM_FindBP(tick + 4), 0);
  EXPECT_EQ(p.lib.TROVIKARM_GetBPInfoEx(-1, nullptr), 3);
  struct Row {
    int handle;
    uint32_t address, flags;
  } rows[] = {{h1, tick, 1}, {h2, 0x08, 1}, {h3, ramFunction, 0}};
  for (int i = 0; i < 3; ++i) {
    U32 info[5] = {};
    ASSERT_EQ(p.lib.TROVIKARM_GetBPInfoEx(i, info), 0);
    EXPECT_EQ(info[0], U32(rows[i].handle));
    EXPECT_EQ(info[1], rows[i].address);
    EXPECT_EQ(info[2] & 3, 1u); // ARM
    EXPECT_EQ(info[3] & 1, rows[i].flags);
    EXPECT_EQ(info[4], 1u);
    EXPECT_GE(p.lib.TROVIKARM_GetBPInfo(rows[i].handle), 0);
  }
  EXPECT_EQ(p.lib.TROVIKARM_GetBPInfoEx(3, nullptr), -1);
  EXPECT_EQ(p.lib.TROVIKARM_GetBPInfo(999), -1);

  // The hardware breakpoint halts before tick; Go passes over it.
  uint32_t counter = p.sym("counter");
  p.lib.TROVIKARM_Go();
  ASSERT_TRUE(p.waitHalted());
  EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), tick);
  uint32_t c0 = p.rd(counter);
  p.lib.TROVIKARM_Go();
  ASSERT_TRUE(p.waitHalted());
  EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), tick);
  EXPECT_EQ(p.rd(counter), c0 + 1);

  EXPECT_EQ(p.lib.TROVIKARM_ClrBPEx(h1), 0);
  EXPECT_NE(p.lib.TROVIKARM_ClrBPEx(h1), 0);
  EXPECT_EQ(p.lib.TROVIKARM_GetBPInfo(h1), -1);
  // The software breakpoint in RAM halts at ram_function.
  p.wr(p.sym("scenario"), 11);
  p.lib.TROVIKARM_Go();
  ASSERT_TRUE(p.waitHalted());
  EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), ramFunction);
  EXPECT_EQ(p.lib.TROVIKARM_FindBP(ramFunction), h3);

  // SetBP programs a unit directly (the setup macros' way).
  EXPECT_EQ(p.lib.TROVIKARM_SetBP(0, 0x100), 0);
  EXPECT_EQ(p.lib.TROVIKARM_ReadICEReg(8), 0x100u);
  EXPECT_EQ(p.lib.TROVIKARM_ReadICEReg(12) & 0x108, 0x100u);
}

// A software breakpoint's change waits for the next run, as with a probe
// that patches memory: a new one is to be set (flags 0x6) until a step or
// go writes it; its last use given back leaves it listed without a use, to
// be cleared (0x4), neither found nor halting, until the next run takes it
// away. One set and cleared before any run never waits.
TEST(ClassicExports, SoftwareBreakpointChangesWaitForTheNextRun) {
  ArmProbe p(kArm9);
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
  uint32_t tick = p.sym("tick"), ramFunction = p.sym("ram_function");
  // Both units taken: RAM gets software breakpoints.
  ASSERT_GT(p.lib.TROVIKARM_SetBPEx(tick, 1), 0);
  ASSERT_GT(p.lib.TROVIKARM_SetBPEx(0x0C, 1), 0);
  int h = p.lib.TROVIKARM_SetBPEx(ramFunction, 1);
  ASSERT_GT(h, 0);
  auto info = [&](int i) {
    std::array<U32, 5> a{};
    EXPECT_EQ(p.lib.TROVIKARM_GetBPInfoEx(i, a.data()), 0);
    return a;
  };
  EXPECT_EQ(info(2)[3], 0x6u);
  EXPECT_EQ(p.lib.TROVIKARM_GetBPInfo(h), 0x6);
  int g = p.lib.TROVIKARM_SetBPEx(ramFunction + 8, 1);
  ASSERT_GT(g, 0);
  EXPECT_EQ(p.lib.TROVIKARM_ClrBPEx(g), 0);
  EXPECT_EQ(p.lib.TROVIKARM_GetBPInfoEx(-1, nullptr), 3);

  ASSERT_EQ(p.lib.TROVIKARM_StepComposite(), 0);
  EXPECT_EQ(info(2)[3], 0u);
  EXPECT_EQ(p.lib.TROVIKARM_ClrBPEx(h), 0);
  std::array<U32, 5> a = info(2);
  EXPECT_EQ(a[0], U32(h));
  EXPECT_EQ(a[3], 0x4u);
  EXPECT_EQ(a[4], 0u);
  EXPECT_EQ(p.lib.TROVIKARM_FindBP(ramFunction), 0);
  EXPECT_NE(p.lib.TROVIKARM_ClrBPEx(h), 0);
  // Set again before the run: the same one, with one use, still in memory.
  EXPECT_EQ(p.lib.TROVIKARM_SetBPEx(ramFunction, 1), h);
  a = info(2);
  EXPECT_EQ(a[3], 0u);
  EXPECT_EQ(a[4], 1u);
  EXPECT_EQ(p.lib.TROVIKARM_ClrBPEx(h), 0);

  // ram_function runs through; every halt is the unit's at tick.
  uint32_t done = p.rd(p.sym("scenarios_done"));
  p.wr(p.sym("scenario"), 11);
  for (int i = 0; i < 4 && p.rd(p.sym("scenarios_done")) == done; ++i) {
    ASSERT_EQ(p.lib.TROVIKARM_Go(), 0);
    ASSERT_TRUE(p.waitHalted());
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), tick);
  }
  EXPECT_EQ(p.rd(p.sym("scenarios_done")), done + 1);
  EXPECT_EQ(p.lib.TROVIKARM_GetBPInfoEx(-1, nullptr), 2);
}

TEST(ClassicExports, VectorCatchHaltsAtTheUndefinedAndDataAbortVectors) {
  struct Case {
    uint32_t scenario, bit, vector;
    U32 lr;
    uint32_t back;
  } cases[] = {{9, 1, 0x04, kR14Und, 4}, {10, 4, 0x10, kR14Abt, 8}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scenario);
    ArmProbe p(kArm9);
    SemihostServer server(p.access());
    p.resetHalted();
    p.catchSwiVector();
    ASSERT_EQ(p.lib.TROVIKARM_Go(), 0);
    ASSERT_TRUE(p.serveUntil(server, [&] { return p.rd(p.sym("counter")) > 10; }));
    ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
    EXPECT_EQ(p.lib.TROVIKARM_WriteICEReg(2, 1u << k.bit, 1), 0);
    EXPECT_EQ(p.lib.TROVIKARM_ReadICEReg(2), 1u << k.bit);
    p.wr(p.sym("scenario"), k.scenario);
    p.lib.TROVIKARM_Go();
    ASSERT_TRUE(p.waitHalted());
    EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), k.vector);
    uint32_t insn = p.rd(p.lib.TROVIKARM_ReadReg(k.lr) - k.back);
    if (k.scenario == 9) {
      EXPECT_EQ(insn, 0xE7F000F0u);
    } else {
      U32 far = 0;
      ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(6, 0, 0, 0, &far), 0);
      EXPECT_EQ(far, 0x60000000u);
    }
  }
  // The ARM7 has no vector-catch register.
  ArmProbe arm7(kArm7);
  EXPECT_EQ(arm7.lib.TROVIKARM_WriteICEReg(2, 0xFF, 1), 0);
  EXPECT_EQ(arm7.lib.TROVIKARM_ReadICEReg(2), 0u);
}

TEST(ClassicExports, Cp15ReadsTheModelAndKeepsControlWrites) {
  ArmProbe p(kArm9);
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
  U32 v = 0;
  ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(0, 0, 0, 0, &v), 0);
  EXPECT_EQ(v, 0x41069265u);
  ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(0, 0, 0, 1, &v), 0);
  EXPECT_NE(v, 0u);
  U32 control = 0;
  ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &control), 0);
  ASSERT_EQ(p.lib.TROVIKARM_CP15_WriteEx(1, 0, 0, 0, control | 5), 0);
  ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &v), 0);
  EXPECT_EQ(v & 5, 5u);
  ASSERT_EQ(p.lib.TROVIKARM_CP15_WriteEx(1, 0, 0, 0, v & ~5u), 0);
  ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &v), 0);
  EXPECT_EQ(v & 5, 0u);
  EXPECT_NE(p.lib.TROVIKARM_CP15_ReadEx(0, 0, 0, 0, nullptr), 0);
  EXPECT_NE(p.lib.TROVIKARM_CP15_WriteEx(0, 0, 0, 0, 1), 0);
}

// The setup files' DisableMMU: code in RAM reads the control register,
// clears bits 0 and 2, writes it back and spins; a breakpoint set with
// SetBP on the spin stops it there.
TEST(ClassicExports, TargetCodeSeesTheSameCp15AndSetBPStopsIt) {
  ArmProbe p(kArm9);
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
  U32 control = 0;
  ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &control), 0);
  ASSERT_EQ(p.lib.TROVIKARM_CP15_WriteEx(1, 0, 0, 0, control | 4), 0);
  const uint32_t code = 0x00202000;
  const uint32_t words[] = {0xEE111F10, 0xE3C11005, 0xEE011F10, 0xEAFFFFFE};
  ASSERT_EQ(p.lib.TROVIKARM_WriteMem(code, sizeof words, words), 0);
  ASSERT_EQ(p.lib.TROVIKARM_SetBP(0, code + 12), 0);
  ASSERT_EQ(p.lib.TROVIKARM_WriteReg(kCpsr, 0xD3), 0);
  ASSERT_EQ(p.lib.TROVIKARM_WriteReg(kPc, code), 0);
  ASSERT_EQ(p.lib.TROVIKARM_GoIntDis(), 0);
  ASSERT_TRUE(p.waitHalted());
  EXPECT_EQ(p.lib.TROVIKARM_ReadReg(kPc), code + 12);
  U32 v = 0;
  ASSERT_EQ(p.lib.TROVIKARM_CP15_ReadEx(1, 0, 0, 0, &v), 0);
  EXPECT_EQ(v & 5, 0u);
  EXPECT_EQ(v & ~5u, control & ~5u);
  EXPECT_EQ(p.lib.TROVIKARM_SetBP(2, code), -1);
}

// A copy of the ARM926 chip profile with `extra` lines, as `name` in `dir`.
void WriteArm926Chip(const StateDir& dir, const std::string& name, const std::string& extra) {
  std::ifstream in(std::string(SIM_PROFILE_DIR) + "/arm926.chip");
  std::stringstream chip;
  chip << in.rdbuf() << extra;
  dir.write(name, chip.str());
}

TEST(ClassicExports, Cp15PartNumberAndEtmComeFromTheChipProfile) {
  StateDir dir;
  WriteArm926Chip(dir, "arm920.chip", "cp15_part = 0x920\netm = 0x21 0x00010124\n");
  dir.write("a.trovik", "serial = 600012399\nchip = arm920.chip\ninterfaces = 0\n"
                        "jtag_chain = 0x0920B477:4\n");
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  U32 v = 0;
  ASSERT_EQ(lib.TROVIKARM_CP15_ReadEx(0, 0, 0, 0, &v), 0);
  EXPECT_EQ((v >> 4) & 0xFFF, 0x920u);
  EXPECT_EQ(uint8_t(lib.TROVIKARM_ETM_IsPresent()), 0x21);
  EXPECT_EQ(lib.TROVIKARM_ETM_ReadReg(1), 0x00010124u);
  EXPECT_EQ(lib.TROVIKARM_ETM_WriteReg(0, 0x1000, 0), 0);
  EXPECT_EQ(lib.TROVIKARM_ETM_ReadReg(0), 0x1000u);
  EXPECT_NE(lib.TROVIKARM_ETM_WriteReg(1, 0, 0), 0); // configuration is read-only
  lib.TROVIKARM_Close();
}

// `fault.refuse_write` names registers the probe does not write: each
// export answers its failure result and the register keeps its value, while
// its neighbours are written as before.
TEST(ClassicExports, RefusedRegisterWritesLeaveTheRegister) {
  StateDir dir;
  WriteArm926Chip(dir, "etm926.chip", "etm = 0x21 0x00010124\n");
  dir.write("a.trovik", "serial = 600012399\nchip = etm926.chip\ninterfaces = 0\n"
                        "jtag_chain = 0x0926B477:4\n"
                        "fault.refuse_write = reg:1 ice:9 etm:3 cp15:3\n");
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  ASSERT_EQ(lib.TROVIKARM_Halt(), 0);
  struct Case {
    std::function<int(uint32_t)> write; // the export's result
    std::function<uint32_t()> read;
    int refused; // the export's failure result
  };
  auto reg = [&](U32 i) {
    return Case{[&lib, i](uint32_t v) { return int(lib.TROVIKARM_WriteReg(i, v)); },
                [&lib, i] { return lib.TROVIKARM_ReadReg(i); }, 1};
  };
  auto ice = [&](int i) {
    return Case{[&lib, i](uint32_t v) { return lib.TROVIKARM_WriteICEReg(i, v, 0); },
                [&lib, i] { return lib.TROVIKARM_ReadICEReg(i); }, -1};
  };
  auto etm = [&](U32 i) {
    return Case{[&lib, i](uint32_t v) { return lib.TROVIKARM_ETM_WriteReg(i, v, 0); },
                [&lib, i] { return lib.TROVIKARM_ETM_ReadReg(i); }, -1};
  };
  auto cp15 = [&](U32 crn) {
    return Case{[&lib, crn](uint32_t v) { return lib.TROVIKARM_CP15_WriteEx(crn, 0, 0, 0, v); },
                [&lib, crn] {
                  U32 v = 0;
                  EXPECT_EQ(lib.TROVIKARM_CP15_ReadEx(crn, 0, 0, 0, &v), 0);
                  return v;
                },
                -1};
  };
  struct Row {
    const char* name;
    Case c;
    bool refused;
  } rows[] = {{"R0", reg(0), false},         {"R1", reg(1), true},
              {"WP0_AV", ice(8), false},     {"WP0_AM", ice(9), true},
              {"ETM 2", etm(2), false},      {"ETM 3", etm(3), true},
              {"CP15 TTBR", cp15(2), false}, {"CP15 DACR", cp15(3), true}};
  for (const Row& r : rows) {
    uint32_t before = r.c.read(), value = before ^ 0x55000000u;
    if (r.refused) {
      EXPECT_EQ(r.c.write(value), r.c.refused) << r.name;
      EXPECT_EQ(r.c.read(), before) << r.name;
    } else {
      EXPECT_EQ(r.c.write(value), 0) << r.name;
      EXPECT_EQ(r.c.read(), value) << r.name;
    }
  }
  lib.TROVIKARM_Close();
}

TEST(ClassicExports, TraceReadsBackTheAddressesJustExecuted) {
  ArmProbe p(kArm9);
  ASSERT_EQ(p.lib.TROVIKARM_Halt(), 0);
  ASSERT_EQ(p.lib.TROVIKARM_TRACE_Control(2, nullptr), 0);
  std::vector<U32> pcs;
  for (int i = 0; i < 5; ++i) {
    pcs.push_back(p.lib.TROVIKARM_ReadReg(kPc));
    ASSERT_EQ(p.lib.TROVIKARM_StepComposite(), 0);
  }
  U32 n = 16;
  U32 items[16] = {};
  ASSERT_EQ(p.lib.TROVIKARM_TRACE_Read(items, 0, &n), 0);
  ASSERT_EQ(n, 5u);
  EXPECT_EQ(std::vector<U32>(items, items + 5), pcs);
  n = 2;
  ASSERT_EQ(p.lib.TROVIKARM_TRACE_Read(items, 3, &n), 0);
  EXPECT_EQ(std::vector<U32>(items, items + n), std::vector<U32>(pcs.begin() + 3, pcs.end()));
  U32 word = 0;
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(18, &word), 0);
  EXPECT_EQ(word, 5u);
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(19, &word), 0);
  EXPECT_EQ(word, 1u);
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(0, nullptr), 0);
  p.lib.TROVIKARM_StepComposite();
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(18, &word), 0);
  EXPECT_EQ(word, 5u);
  word = 2;
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(17, &word), 0);
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(16, &word), 0);
  EXPECT_EQ(word, 2u);
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(20, nullptr), 0);
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(18, &word), 0);
  EXPECT_EQ(word, 0u);
  word = 0x100;
  EXPECT_EQ(p.lib.TROVIKARM_TRACE_Control(32, &word), 0);
  word = 0x200;
  EXPECT_NE(p.lib.TROVIKARM_TRACE_Control(32, &word), 0);
  EXPECT_NE(p.lib.TROVIKARM_TRACE_Control(16, nullptr), 0);
  EXPECT_NE(p.lib.TROVIKARM_TRACE_Control(7, &word), 0);
  EXPECT_NE(p.lib.TROVIKARM_TRACE_Read(items, 0, nullptr), 0);
}

// The status window's thread and the host's thread both call the library;
// its one lock keeps every call whole: each logged call is one line, and a
// watchpoint set and cleared by one thread is never seen half-made by the
// other.
TEST(ClassicExports, TwoThreadsNeverInterleave) {
  ArmProbe p(kArm9);
  uint32_t watched = p.sym("watched");
  std::atomic<bool> stop{false};
  std::atomic<int> statusCalls{0}, torn{0};
  std::thread status([&] {
    while (!stop) {
      U32 info[7] = {};
      int n = p.lib.TROVIKARM_GetWPInfoEx(-1, nullptr);
      int r = p.lib.TROVIKARM_GetWPInfoEx(0, info);
      statusCalls += 2;
      if (n < 0 || n > 1 || (r == 0 && (info[1] != watched || (info[5] & 0x100) == 0)))
        ++torn;
    }
  });
  int hostCalls = 0;
  for (int i = 0; i < 200; ++i) {
    int wp = p.lib.TROVIKARM_SetWP(watched, 0, 0, 0xFFFFFFFF, 0x109, 0xF6);
    p.lib.TROVIKARM_ReadICEReg(1);
    p.lib.TROVIKARM_ClrWP(wp);
    hostCalls += 3;
  }
  stop = true;
  status.join();
  EXPECT_EQ(torn.load(), 0);
  auto calls = p.dir.calls();
  size_t classicCalls = 0;
  for (const auto& line : calls) {
    bool whole = line.rfind("TROVIKARM_", 0) == 0 && line.find(") = ") != std::string::npos &&
                 line.find("TROVIKARM_", 1) == std::string::npos;
    EXPECT_TRUE(whole) << line;
    if (line.rfind("TROVIKARM_GetWPInfoEx", 0) == 0 || line.rfind("TROVIKARM_SetWP", 0) == 0 ||
        line.rfind("TROVIKARM_ClrWP", 0) == 0 || line.rfind("TROVIKARM_ReadICEReg", 0) == 0)
      ++classicCalls;
  }
  EXPECT_EQ(classicCalls, size_t(hostCalls + statusCalls.load()));
}

} // namespace
} // namespace sim::trovik::test
