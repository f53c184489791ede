// The classic ARM chip running its newlib firmware: start-up through
// semihosting, run control, the 37 registers, exception entry, EmbeddedICE
// units and vector catch, CP15 and the trace ring.
#include "classic_fixture.h"

namespace sim::test {
namespace {

constexpr const char* kCores[] = {"arm926.chip", "arm7.chip"};

// Writes `words` into RAM at `at` and points the halted core there in ARM
// (or Thumb) state with the given mode.
void placeCode(LoadedClassic& c, uint32_t at, std::initializer_list<uint32_t> words,
               uint32_t cpsr = 0xD3) {
  uint32_t a = at;
  for (uint32_t w : words) {
    c.wr(a, w);
    a += 4;
  }
  c.setReg(kCpsr, cpsr);
  c.setReg(kPc, at);
}

class ClassicCores : public ::testing::TestWithParam<const char*> {};

TEST_P(ClassicCores, StartsThroughSemihostingAndCountsAcrossHaltAndGo) {
  LoadedClassic c = LoadClassic(GetParam());
  SemihostServer server(c.access());
  c.catchSwiVector();
  uint32_t counter = c.sym("counter");
  ASSERT_TRUE(c.serveUntil(server, [&] { return c.rd(counter) > 100; }));
  // newlib's start-up asks for the heap first, then opens the console and
  // the features file, then fetches the command line.
  ASSERT_GE(server.operations.size(), 3u);
  EXPECT_EQ(server.operations[0], 0x16u);
  EXPECT_EQ(server.operations[1], 0x01u);
  EXPECT_NE(std::find(server.operations.begin(), server.operations.end(), 0x15u),
            server.operations.end());
  c.chip->halt();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.chip->haltReason(), HaltReason::Request);
  EXPECT_EQ(c.chip->readIce(ice::kDebugStatus) & 1, 1u); // DBGACK
  uint32_t frozen = c.rd(counter);
  c.chip->advance(100000);
  EXPECT_EQ(c.rd(counter), frozen);
  c.chip->go();
  c.chip->advance(100000);
  EXPECT_GT(c.rd(counter), frozen);
}

TEST_P(ClassicCores, WithoutADebuggerTheFirmwaresOwnHandlerAnswersSemihosting) {
  LoadedClassic c = LoadClassic(GetParam());
  c.chip->advance(200000);
  EXPECT_EQ(c.chip->state(), CoreState::Running);
  EXPECT_GT(c.rd(c.sym("counter")), 100u);
  EXPECT_GE(c.rd(c.sym("swi_unserved_count")), 3u);
}

TEST_P(ClassicCores, ServesTheFirmwaresSemihostingScenarios) {
  LoadedClassic c = LoadClassic(GetParam());
  SemihostServer server(c.access());
  server.commandLine = "firmware alpha beta";
  server.consoleIn = "typed line\nrest";
  server.clockValue = 1234;
  c.catchSwiVector();
  uint32_t counter = c.sym("counter"), scenario = c.sym("scenario"), done = c.sym("scenarios_done"),
           result = c.sym("result");
  ASSERT_TRUE(c.serveUntil(server, [&] { return c.rd(counter) > 10; }));
  auto runScenario = [&](uint32_t which) {
    uint32_t before = c.rd(done);
    c.chip->halt();
    c.wr(scenario, which);
    c.chip->go();
    EXPECT_TRUE(c.serveUntil(server, [&] { return c.rd(done) != before; })) << which;
    return c.rd(result);
  };
  EXPECT_EQ(runScenario(1), 1u);
  std::string name = GetParam() == std::string("arm7.chip") ? "arm7" : "arm9";
  EXPECT_NE(server.consoleOut.find("hello from " + name), std::string::npos) << server.consoleOut;
  EXPECT_EQ(runScenario(2), 11u);
  EXPECT_EQ(server.consoleIn, "rest");
  EXPECT_EQ(runScenario(3), 1u);
  EXPECT_EQ(server.files["classic_test.txt"], "written by the target\n");
  EXPECT_EQ(runScenario(4), 3u);
  EXPECT_EQ(runScenario(5), 1234u);
  EXPECT_EQ(c.rd(c.sym("time_value")), 1700000000u);
  server.consoleOut.clear();
  EXPECT_EQ(runScenario(7), 1u); // Thumb SWI 0xAB
  EXPECT_EQ(server.consoleOut, "thumb says hi\n");
  // exit: the server sees SYS_EXIT and leaves the core halted at the vector
  c.chip->halt();
  c.wr(scenario, 6);
  c.chip->go();
  c.serveUntil(server, [&] { return server.exited; });
  EXPECT_TRUE(server.exited);
  EXPECT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.reg(kPc), 0x08u);
}

// With no debugger catching them, the firmware's handlers take prefetch
// aborts, IRQs and FIQs from either state and return to the scenario.
TEST_P(ClassicCores, TheFirmwaresHandlersTakeAbortsAndInterrupts) {
  LoadedClassic c = LoadClassic(GetParam());
  SemihostServer server(c.access());
  c.catchSwiVector();
  ASSERT_TRUE(c.serveUntil(server, [&] { return c.rd(c.sym("counter")) > 10; }));
  for (uint32_t scenario = 16; scenario <= 21; ++scenario) {
    SCOPED_TRACE(scenario);
    uint32_t done = c.rd(c.sym("scenarios_done"));
    c.chip->halt();
    c.wr(c.sym("scenario"), scenario);
    c.chip->go();
    ASSERT_TRUE(c.serveUntil(server, [&] { return c.rd(c.sym("scenarios_done")) != done; }));
    // Each kind is counted twice: once from ARM, once from Thumb state.
    EXPECT_EQ(c.rd(c.sym("result")), (scenario - 16) % 2 + 1);
  }
  for (const char* count : {"pabt_count", "irq_count", "fiq_count"})
    EXPECT_EQ(c.rd(c.sym(count)), 2u) << count;
}

TEST_P(ClassicCores, EveryRegisterReadsAndWritesAndBankedOnesStayInTheirMode) {
  LoadedClassic c = LoadHalted(GetParam());
  // Distinct values everywhere but CPSR and PC.
  for (unsigned i = 0; i < ClassicChip::kRegisterCount; ++i) {
    if (i == kCpsr || i == kPc)
      continue;
    uint32_t v = 0x1000 + i * 0x10;
    if (i == 17 || i == 25 || i == 28 || i == 31 || i == 34)
      v = 0x10 | (i << 24); // an SPSR: a valid mode
    c.setReg(i, v);
  }
  c.setReg(kCpsr, 0x600000D3);
  c.setReg(kPc, 0x00200100);
  for (unsigned i = 0; i < ClassicChip::kRegisterCount; ++i) {
    if (i == kCpsr || i == kPc)
      continue;
    uint32_t want = (i == 17 || i == 25 || i == 28 || i == 31 || i == 34) ? (0x10 | (i << 24))
                                                                          : 0x1000 + i * 0x10;
    EXPECT_EQ(c.reg(i), want) << ClassicChip::RegisterName(i);
  }
  EXPECT_EQ(c.reg(kCpsr), 0x600000D3u);
  EXPECT_EQ(c.reg(kPc), 0x00200100u);
  EXPECT_STREQ(ClassicChip::RegisterName(9), "R15 (PC)");
  EXPECT_STREQ(ClassicChip::RegisterName(33), "R14_IRQ");
  EXPECT_EQ(ClassicChip::RegisterName(37), nullptr);
  uint32_t v = 0;
  EXPECT_FALSE(c.chip->readRegister(37, v));

  // The core itself sees each mode's bank: "mov r0, sp; mov r1, lr; mov r2, r8".
  struct Case {
    uint32_t mode;
    unsigned sp, lr, r8;
  } cases[] = {{0x1F, 15, 16, 10}, {0x11, 23, 24, 18}, {0x12, 32, 33, 10},
               {0x13, 26, 27, 10}, {0x17, 29, 30, 10}, {0x1B, 35, 36, 10}};
  for (const Case& k : cases) {
    placeCode(c, 0x00201000, {0xE1A0000D, 0xE1A0100E, 0xE1A02008}, 0xC0 | k.mode);
    for (int i = 0; i < 3; ++i)
      c.chip->step();
    EXPECT_EQ(c.reg(0), c.reg(k.sp)) << std::hex << k.mode;
    EXPECT_EQ(c.reg(1), c.reg(k.lr)) << std::hex << k.mode;
    EXPECT_EQ(c.reg(2), c.reg(k.r8)) << std::hex << k.mode;
  }
  // Registers are refused while the core runs.
  c.chip->go();
  EXPECT_FALSE(c.chip->readRegister(0, v));
  EXPECT_FALSE(c.chip->writeRegister(9, 0));
}

TEST_P(ClassicCores, StepExecutesOneInstructionAndEntersAVector) {
  LoadedClassic c = LoadHalted(GetParam());
  // mov r0, #5 ; svc 0x42
  placeCode(c, 0x00201000, {0xE3A00005, 0xEF000042}, 0x600000D3 & ~0x80u);
  uint64_t before = c.chip->instructionCount();
  c.chip->step();
  EXPECT_EQ(c.reg(kPc), 0x00201004u);
  EXPECT_EQ(c.reg(0), 5u);
  EXPECT_EQ(c.chip->instructionCount(), before + 1);
  c.chip->step();
  EXPECT_EQ(c.reg(kPc), 0x08u);
  EXPECT_EQ(c.reg(kCpsr) & 0xBF, 0x93u); // Supervisor, IRQs masked, ARM
  EXPECT_EQ(c.reg(kR14Svc), 0x00201008u);
  EXPECT_EQ(c.reg(kSpsrSvc), 0x60000053u);
  // Thumb: "svc 0xAB" returns two bytes on, the SPSR keeps the T bit.
  c.wr(0x00201100, 0xE7FEDFAB);
  c.setReg(kCpsr, 0x000000F3);
  c.setReg(kPc, 0x00201100);
  c.chip->step();
  EXPECT_EQ(c.reg(kPc), 0x08u);
  EXPECT_EQ(c.reg(kR14Svc), 0x00201102u);
  EXPECT_EQ(c.reg(kSpsrSvc), 0x000000F3u);
  EXPECT_EQ(c.reg(kCpsr) & 0x20, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cores, ClassicCores, ::testing::ValuesIn(kCores),
                         [](const auto& info) {
                           return std::string(info.param).substr(0, 4) == "arm9" ? "Arm9" : "Arm7";
                         });

// Exceptions the firmware raises: caught at the vector with the mode, LR
// and SPSR the core leaves; without vector catch the firmware's handler runs.
// Only the SWI and the undefined instruction leave LR one instruction past
// themselves in Thumb state; aborts and interrupts leave the same LR in both.
TEST(ClassicExceptions, VectorCatchHaltsAtTheVectorWithTheCoresEntryState) {
  struct Case {
    uint32_t scenario, catchBit, vector, mode;
    unsigned lrIndex, spsrIndex;
    uint32_t lrToInsn; // LR minus this is the raising, aborted or interrupted instruction
    bool thumb;        // the state it ran in (the SPSR's T bit)
    const char* insnSymbol; // where that instruction is, or NULL: checked below
    const char* countSymbol; // what the firmware's handler counts
  } cases[] = {
      {8, 2, 0x08, 0x13, kR14Svc, kSpsrSvc, 4, false, nullptr, "swi_foreign_count"},
      {9, 1, 0x04, 0x1B, kR14Und, kSpsrUnd, 4, false, nullptr, "undef_count"},
      {10, 4, 0x10, 0x17, kR14Abt, kSpsrAbt, 8, false, nullptr, "dabt_count"},
      {16, 3, 0x0C, 0x17, kR14Abt, kSpsrAbt, 4, false, nullptr, "pabt_count"},
      {17, 3, 0x0C, 0x17, kR14Abt, kSpsrAbt, 4, true, nullptr, "pabt_count"},
      {18, 6, 0x18, 0x12, kR14Irq, kSpsrIrq, 4, false, "interrupted_arm", "irq_count"},
      {19, 6, 0x18, 0x12, kR14Irq, kSpsrIrq, 4, true, "interrupted_thumb", "irq_count"},
      {20, 7, 0x1C, 0x11, kR14Fiq, kSpsrFiq, 4, false, "interrupted_arm", "fiq_count"},
      {21, 7, 0x1C, 0x11, kR14Fiq, kSpsrFiq, 4, true, "interrupted_thumb", "fiq_count"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.scenario);
    LoadedClassic c = LoadClassic("arm926.chip");
    SemihostServer server(c.access());
    c.catchSwiVector();
    ASSERT_TRUE(c.serveUntil(server, [&] { return c.rd(c.sym("counter")) > 10; }));
    c.chip->halt();
    c.chip->writeIce(ice::kVectorCatch, 1u << k.catchBit);
    c.wr(c.sym("scenario"), k.scenario);
    c.chip->go();
    c.runUntilHalted();
    ASSERT_EQ(c.chip->state(), CoreState::Halted);
    EXPECT_EQ(c.chip->haltReason(), HaltReason::VectorCatch);
    EXPECT_EQ((c.chip->readIce(ice::kDebugStatus) >> 6) & 0xF, 4u); // method of entry
    EXPECT_EQ(c.reg(kPc), k.vector);
    EXPECT_EQ(c.reg(kCpsr) & 0x3F, k.mode); // ARM state
    EXPECT_EQ((c.reg(k.spsrIndex) & 0x20) != 0, k.thumb);
    uint32_t at = c.reg(k.lrIndex) - k.lrToInsn;
    if (k.insnSymbol) {
      EXPECT_EQ(at, c.sym(k.insnSymbol));
    } else if (k.scenario == 16 || k.scenario == 17) {
      EXPECT_EQ(at, 0x60000000u); // the fetch nothing answered
    } else {
      uint32_t insn = c.rd(at);
      if (k.scenario == 8) {
        EXPECT_EQ(insn, 0xEF000042u);
      }
      if (k.scenario == 9) {
        EXPECT_EQ(insn, 0xE7F000F0u);
      }
      if (k.scenario == 10) {
        EXPECT_EQ(insn & 0x0C100000, 0x04000000u) << std::hex << insn; // a store
        uint32_t far = 0, fsr = 0;
        EXPECT_TRUE(c.chip->cp15Read(6, 0, 0, 0, far));
        EXPECT_TRUE(c.chip->cp15Read(5, 0, 0, 0, fsr));
        EXPECT_EQ(far, 0x60000000u);
        EXPECT_NE(fsr, 0u);
      }
    }
    // Resuming at the vector runs the firmware's handler, which returns.
    uint32_t count = c.rd(c.sym(k.countSymbol));
    c.chip->writeIce(ice::kVectorCatch, 0x04);
    c.chip->go();
    uint32_t done = c.rd(c.sym("scenarios_done"));
    ASSERT_TRUE(c.serveUntil(server, [&] { return c.rd(c.sym("scenarios_done")) != done; }));
    EXPECT_EQ(c.rd(c.sym(k.countSymbol)), count + 1);
  }
}

// The interrupt request register drives IRQ (bit 0) and FIQ (bit 1) for as
// long as a bit is set; the CPSR's I and F bits mask them, FIQ goes first,
// and the interrupt comes before the next instruction with LR 4 past it.
TEST(ClassicExceptions, InterruptRequestsAreTakenWhenUnmasked) {
  struct Case {
    const char* what;
    uint32_t lines, cpsr; // Supervisor mode, ARM state
    uint32_t vector;      // 0: no interrupt taken
    unsigned lrIndex;
  } cases[] = {
      {"IRQ", 1, 0x53, 0x18, kR14Irq},
      {"IRQ masked", 1, 0x93, 0, 0},
      {"FIQ", 2, 0x93, 0x1C, kR14Fiq},
      {"FIQ masked", 2, 0x53, 0, 0},
      {"both: FIQ first", 3, 0x13, 0x1C, kR14Fiq},
      {"none", 0, 0x13, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    LoadedClassic c = LoadHalted("arm926.chip");
    c.chip->writeIce(ice::kVectorCatch, 0xC0);
    // ldr r0, =0x80000000 (mov r0, #0x80000000); str r1, [r0]; b .
    c.setReg(1, k.lines);
    placeCode(c, 0x00201000, {0xE3A00102, 0xE5801000, 0xEAFFFFFE}, k.cpsr);
    c.chip->go();
    c.chip->advance(20);
    if (!k.vector) {
      EXPECT_EQ(c.chip->state(), CoreState::Running);
      c.chip->halt();
      EXPECT_EQ(c.reg(kPc), 0x00201008u);
      continue;
    }
    ASSERT_EQ(c.chip->state(), CoreState::Halted);
    EXPECT_EQ(c.reg(kPc), k.vector);
    EXPECT_EQ(c.reg(k.lrIndex), 0x0020100Cu);
    EXPECT_EQ(c.reg(kCpsr) & 0x80, 0x80u); // IRQs masked in the handler
  }
}

TEST(ClassicExceptions, HighVectorsMoveTheEntryTo0xFFFF0000) {
  LoadedClassic c = LoadHalted("arm926.chip");
  uint32_t control = 0;
  ASSERT_TRUE(c.chip->cp15Read(1, 0, 0, 0, control));
  ASSERT_TRUE(c.chip->cp15Write(1, 0, 0, 0, control | (1u << 13)));
  c.wr(0xFFFF0008, 0xEAFFFFFE); // b .
  c.chip->writeIce(ice::kVectorCatch, 0);
  placeCode(c, 0x00201000, {0xEF000042});
  c.chip->go();
  c.chip->advance(10);
  c.chip->halt();
  EXPECT_EQ(c.reg(kPc), 0xFFFF0008u);
  EXPECT_EQ(c.reg(kR14Svc), 0x00201004u);
}

TEST(ClassicExceptions, Arm7HasNoVectorCatchButABreakpointAtTheVectorHalts) {
  LoadedClassic c = LoadClassic("arm7.chip");
  c.chip->writeIce(ice::kVectorCatch, 0xFF);
  EXPECT_EQ(c.chip->readIce(ice::kVectorCatch), 0u);
  uint32_t v = 0;
  EXPECT_FALSE(c.chip->cp15Read(0, 0, 0, 0, v));
  c.chip->advance(200000); // the firmware's own handler serves the start-up calls
  EXPECT_EQ(c.chip->state(), CoreState::Running);
  c.chip->setIceUnit(0, IceUnit{0x08, 0x3, 0, 0xFFFFFFFF, ice::kCtrlEnable, 0xF7});
  c.chip->halt();
  c.wr(c.sym("scenario"), 8);
  c.chip->go();
  c.runUntilHalted();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.chip->haltReason(), HaltReason::Breakpoint0);
  EXPECT_EQ(c.reg(kPc), 0x08u);
  EXPECT_EQ(c.rd(c.reg(kR14Svc) - 4), 0xEF000042u);
}

// EmbeddedICE watchpoint units: address, data and control compared under
// their masks; a hit halts after the access, debugger accesses never hit.
TEST(ClassicWatchpoints, ValueAndMaskDecideWhichStoresHalt) {
  struct Case {
    const char* name;
    uint32_t am, dv, dm, cv, cm;
    bool halts;
  } cases[] = {
      {"any store to watched", 0, 0, 0xFFFFFFFF, 0x109, 0xF6, true},
      {"word store to watched", 0, 0, 0xFFFFFFFF, 0x10D, 0xF0, true},
      {"byte store only", 0, 0, 0xFFFFFFFF, 0x109, 0xF0, false},
      {"loads only", 0, 0, 0xFFFFFFFF, 0x108, 0xF0, false},
      {"data 3 (counter 1)", 0, 3, 0, 0x109, 0xF6, true},
      {"data never written", 0, 2, 0, 0x109, 0xF6, false},
      {"masked address block", 0xFF, 0, 0xFFFFFFFF, 0x109, 0xF6, true},
      {"disabled unit", 0, 0, 0xFFFFFFFF, 0x009, 0xF6, false},
      {"external input required", 0, 0, 0xFFFFFFFF, 0x129, 0xD6, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    LoadedClassic c = LoadClassic("arm926.chip");
    uint32_t watched = c.sym("watched");
    c.chip->setIceUnit(1, IceUnit{watched, k.am, k.dv, k.dm, k.cv, k.cm});
    // A debugger write to the watched word never halts.
    c.wr(watched, 0x55);
    EXPECT_EQ(c.chip->state(), CoreState::Running);
    c.chip->advance(300000);
    if (!k.halts) {
      EXPECT_EQ(c.chip->state(), CoreState::Running);
      continue;
    }
    ASSERT_EQ(c.chip->state(), CoreState::Halted);
    EXPECT_EQ(c.chip->haltReason(), HaltReason::Watchpoint1);
    // Halted after the store: the value is in memory, the PC past the store.
    uint32_t value = c.rd(watched);
    EXPECT_EQ(value, c.rd(c.sym("counter")) * 3);
    if (k.dm == 0) {
      EXPECT_EQ(value, k.dv);
    }
    uint32_t pc = c.reg(kPc);
    uint32_t previous = c.rd(pc - 4);
    EXPECT_EQ(previous & 0x0C100000, 0x04000000u) << std::hex << pc << " " << previous;
  }
}

// A unit armed on code the core has run before halts at the next access all
// the same: here a word read of `counter`, armed the way a debugger does
// (data or fetch, any mode) after each of the firmware's scenarios that a
// debugger reported it lost with. The core may have stopped between the
// load and the store of `counter++`; that store still lands, and the next
// tick's load halts.
TEST(ClassicWatchpoints, ReadWatchpointArmedOnCodeAlreadyRunHaltsAtTheNextLoad) {
  struct Case {
    const char* core;
    uint32_t scenario; // 8 foreign SWI, 9 undefined instruction, 13 Thumb data abort
  } cases[] = {{"arm926.chip", 8}, {"arm926.chip", 9}, {"arm926.chip", 13},
               {"arm7.chip", 8},   {"arm7.chip", 9},   {"arm7.chip", 13}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.core) + " after scenario " + std::to_string(k.scenario));
    LoadedClassic c = LoadClassic(k.core);
    SemihostServer server(c.access());
    c.catchSwiVector(); // on the ARM7 this takes unit 1
    // Serves semihosting; a SWI it does not serve returns at once, as a
    // debugger that restarts the core on it does. True when `done` held.
    auto serve = [&](auto done) {
      for (int i = 0; i < 2000 && !done(); ++i) {
        if (c.chip->state() == CoreState::Running) {
          c.chip->advance();
          continue;
        }
        if (c.chip->state() != CoreState::Halted || c.reg(kPc) != 0x08)
          break;
        SemihostServer::Outcome outcome = server.serve();
        if (outcome == SemihostServer::Outcome::Foreign) {
          const uint32_t lr = c.reg(kR14Svc), spsr = c.reg(kSpsrSvc);
          c.setReg(kPc, lr);
          c.setReg(kCpsr, spsr);
        } else if (outcome != SemihostServer::Outcome::Served) {
          break;
        }
        c.chip->go();
      }
      return done();
    };
    const uint32_t counter = c.sym("counter"), done = c.sym("scenarios_done");
    ASSERT_TRUE(serve([&] { return c.rd(counter) > 10; }));
    const uint32_t before = c.rd(done);
    c.chip->halt();
    c.wr(c.sym("scenario"), k.scenario);
    c.chip->go();
    ASSERT_TRUE(serve([&] { return c.rd(done) != before; }));
    c.chip->halt();
    const uint32_t armedAt = c.rd(counter);
    c.chip->setIceUnit(0, IceUnit{counter, 0, 0, 0xFFFFFFFF, 0x10C, 0xF8});
    c.chip->go();
    serve([&] { return c.chip->state() != CoreState::Running; });
    ASSERT_EQ(c.chip->state(), CoreState::Halted);
    EXPECT_EQ(c.chip->haltReason(), HaltReason::Watchpoint0);
    EXPECT_LE(c.rd(counter) - armedAt, 1u);
  }
}

TEST(ClassicWatchpoints, BreakpointUnitHaltsBeforeTheInstructionAndGoPassesOverIt) {
  LoadedClassic c = LoadClassic("arm926.chip");
  uint32_t tick = c.sym("tick"), counter = c.sym("counter");
  c.chip->advance(200000);
  c.chip->setIceUnit(0, IceUnit{tick, 0x3, 0, 0xFFFFFFFF, ice::kCtrlEnable, 0xF7});
  c.runUntilHalted();
  ASSERT_EQ(c.chip->state(), CoreState::Halted);
  EXPECT_EQ(c.chip->haltReason(), HaltReason::Breakpoint0);
  EXPECT_EQ(c.reg(kPc), tick);
  uint32_t before = c.rd(counter);
  c.chip->go();
  c.runUntilHalted();
  EXPECT_EQ(c.reg(kPc), tick);
  EXPECT_EQ(c.rd(counter), before + 1);
  // A software breakpoint in RAM halts the same way and leaves memory as is.
  c.chip->setIceUnit(0, IceUnit{});
  uint32_t ramFunction = c.sym("ram_function");
  uint32_t code = c.rd(ramFunction);
  EXPECT_FALSE(c.chip->addSoftwareBreakpoint(tick)); // flash
  ASSERT_TRUE(c.chip->addSoftwareBreakpoint(ramFunction));
  EXPECT_EQ(c.rd(ramFunction), code);
  c.wr(c.sym("scenario"), 11);
  c.chip->go();
  c.runUntilHalted();
  EXPECT_EQ(c.reg(kPc), ramFunction);
  EXPECT_EQ(c.chip->haltReason(), HaltReason::BkptInstruction);
  c.chip->removeSoftwareBreakpoint(ramFunction);
  c.chip->go();
  c.chip->advance(10000);
  EXPECT_EQ(c.chip->state(), CoreState::Running);
  EXPECT_NE(c.rd(c.sym("ram_result")), 0u);
}

TEST(ClassicCp15, ReadsTheModelsValuesAndKeepsControlWrites) {
  LoadedClassic c = LoadHalted("arm926.chip");
  uint32_t v = 0;
  ASSERT_TRUE(c.chip->cp15Read(0, 0, 0, 0, v));
  EXPECT_EQ(v, 0x41069265u);
  ASSERT_TRUE(c.chip->cp15Read(0, 0, 0, 1, v));
  EXPECT_NE(v, 0u); // cache type
  uint32_t control = 0;
  ASSERT_TRUE(c.chip->cp15Read(1, 0, 0, 0, control));
  ASSERT_TRUE(c.chip->cp15Write(1, 0, 0, 0, control | 0x5));
  ASSERT_TRUE(c.chip->cp15Read(1, 0, 0, 0, v));
  EXPECT_EQ(v & 0x5, 0x5u);
  ASSERT_TRUE(c.chip->cp15Write(1, 0, 0, 0, v & ~0x5u));
  ASSERT_TRUE(c.chip->cp15Read(1, 0, 0, 0, v));
  EXPECT_EQ(v & 0x5, 0u);
  struct Rw {
    uint32_t crn, op2, value, mask;
  } rw[] = {{2, 0, 0x00204000, 0xFFFFC000}, {3, 0, 0x55555555, 0xFFFFFFFF},
            {5, 0, 0x000000F5, 0x000000FF}, {6, 0, 0x12345678, 0xFFFFFFFF}};
  for (const Rw& r : rw) {
    ASSERT_TRUE(c.chip->cp15Write(r.crn, 0, 0, r.op2, r.value)) << r.crn;
    ASSERT_TRUE(c.chip->cp15Read(r.crn, 0, 0, r.op2, v)) << r.crn;
    EXPECT_EQ(v & r.mask, r.value & r.mask) << r.crn;
  }
  EXPECT_FALSE(c.chip->cp15Write(0, 0, 0, 0, 1)); // the ID is read-only

  // The part number can be overridden to reach other views.
  LoadedClassic other = LoadClassic("arm926.chip", "cp15_part = 0x920\n");
  ASSERT_TRUE(other.chip->cp15Read(0, 0, 0, 0, v));
  EXPECT_EQ(v, 0x41069205u);
}

// Every CP15 access a debugger may make is answered without ending the
// process: the emulator cannot read the cache and TLB operations nor c10,
// so the operations are refused as on the core, the TLB lockdown registers
// and a protection-unit part's region registers are kept by the chip.
TEST(ClassicCp15, RegistersTheEmulatorCannotReadAreKeptOrRefused) {
  enum Kind { Kept, Refused, WriteOnly };
  struct Case {
    const char* part;
    uint32_t crn, crm, op2;
    Kind kind;
  } cases[] = {
      {"", 10, 0, 0, Kept},      {"", 10, 0, 1, Kept},          {"", 10, 4, 0, Refused},
      {"", 7, 5, 0, WriteOnly},  {"", 7, 0, 4, WriteOnly},      {"", 7, 14, 2, WriteOnly},
      {"", 8, 7, 0, WriteOnly},  {"", 8, 5, 1, WriteOnly},      {"0x606", 5, 0, 0, Kept},
      {"0x606", 5, 0, 1, Kept},  {"0x606", 6, 0, 0, Kept},      {"0x606", 6, 3, 1, Kept},
      {"0x606", 10, 0, 0, Kept}, {"0x606", 7, 0, 4, WriteOnly},
  };
  for (const Case& k : cases) {
    std::string extra = *k.part ? std::string("cp15_part = ") + k.part + "\n" : "";
    LoadedClassic c = LoadHalted("arm926.chip", extra);
    std::string what = std::string(k.part) + " c" + std::to_string(k.crn) + ",c" +
                       std::to_string(k.crm) + "," + std::to_string(k.op2);
    uint32_t v = 0xDEAD;
    switch (k.kind) {
    case Kept:
      ASSERT_TRUE(c.chip->cp15Read(k.crn, k.crm, 0, k.op2, v)) << what;
      EXPECT_EQ(v, 0u) << what;
      ASSERT_TRUE(c.chip->cp15Write(k.crn, k.crm, 0, k.op2, 0x12345671)) << what;
      ASSERT_TRUE(c.chip->cp15Read(k.crn, k.crm, 0, k.op2, v)) << what;
      EXPECT_EQ(v, 0x12345671u) << what;
      break;
    case WriteOnly:
      EXPECT_TRUE(c.chip->cp15Write(k.crn, k.crm, 0, k.op2, 0)) << what;
      [[fallthrough]];
    case Refused:
      EXPECT_FALSE(c.chip->cp15Read(k.crn, k.crm, 0, k.op2, v)) << what;
      break;
    }
  }
  // A protection-unit part keeps its own c5 and c6: an abort's status and
  // address go to the model's FSR and FAR, not into the region registers.
  LoadedClassic mmu = LoadHalted("arm926.chip");
  uint32_t v = 0;
  ASSERT_TRUE(mmu.chip->cp15Write(6, 0, 0, 0, 0x00200000));
  ASSERT_TRUE(mmu.chip->cp15Read(6, 0, 0, 0, v));
  EXPECT_EQ(v, 0x00200000u);
  EXPECT_FALSE(mmu.chip->cp15Read(6, 2, 0, 0, v)); // no such register on the ARM926
}

TEST(ClassicTrace, TheRingHoldsTheAddressesJustExecuted) {
  LoadedClassic c = LoadHalted("arm926.chip", "trace_buffer = 4\n");
  std::vector<uint32_t> pcs;
  c.chip->setTraceEnabled(true);
  for (int i = 0; i < 6; ++i) {
    pcs.push_back(c.reg(kPc));
    c.chip->step();
  }
  ASSERT_EQ(c.chip->traceCount(), 4u);
  uint32_t got[8] = {};
  EXPECT_EQ(c.chip->readTrace(0, got, 8), 4u);
  EXPECT_EQ(std::vector<uint32_t>(got, got + 4), std::vector<uint32_t>(pcs.begin() + 2, pcs.end()));
  EXPECT_EQ(c.chip->readTrace(3, got, 8), 1u);
  EXPECT_EQ(got[0], pcs[5]);
  EXPECT_EQ(c.chip->readTrace(4, got, 8), 0u);
  c.chip->setTraceEnabled(false);
  c.chip->step();
  EXPECT_EQ(c.chip->traceCount(), 4u);
  c.chip->clearTrace();
  EXPECT_EQ(c.chip->traceCount(), 0u);
}

// Nothing at the vectors: the prefetch abort cannot be taken either, and
// the core locks up instead of spinning inside one advance.
TEST(ClassicExceptions, AnUnfetchableVectorLocksTheCoreUp) {
  ClassicProfile p;
  std::string error;
  ASSERT_TRUE(ParseClassicProfile("flash = 0x00100000 0x00100000\n", p, error)) << error;
  auto chip = ClassicChip::Create(p, error);
  ASSERT_NE(chip, nullptr) << error;
  chip->powerOn();
  chip->advance(1000);
  EXPECT_EQ(chip->state(), CoreState::LockedUp);
  chip->halt();
  EXPECT_EQ(chip->state(), CoreState::Halted);
  uint32_t cpsr = 0;
  ASSERT_TRUE(chip->readRegister(8, cpsr));
  EXPECT_EQ(cpsr & 0x1F, 0x17u); // Abort mode
}

TEST(ClassicProfile, RefusesBadValuesWithTheLine) {
  ClassicProfile p;
  std::string error;
  EXPECT_FALSE(ParseClassicProfile("core = arm11\n", p, error));
  EXPECT_NE(error.find("line 1"), std::string::npos) << error;
  EXPECT_FALSE(ParseClassicProfile("\nram = 0x200000\n", p, error));
  EXPECT_NE(error.find("line 2"), std::string::npos) << error;
  EXPECT_FALSE(ParseClassicProfile("cp15_part = 0x1000\n", p, error));
  EXPECT_FALSE(ParseClassicProfile("etm = 0x21\n", p, error));
  EXPECT_FALSE(ParseClassicProfile("cpuid = 1\n", p, error));
  ASSERT_TRUE(ParseClassicProfile("core = arm7\netm = 0x21 0x00010124\n", p, error)) << error;
  EXPECT_EQ(p.firmware, "firmware_arm7.elf");
  EXPECT_FALSE(p.hasCp15());
  EXPECT_EQ(p.etmVersion, 0x21u);
  EXPECT_TRUE(IsClassicProfileText("# x\ncore = arm926\n"));
  EXPECT_FALSE(IsClassicProfileText("core = cortex-m3\n"));
}

} // namespace
} // namespace sim::test
