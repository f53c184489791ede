// Run control and semihosting end to end on both classic profiles: the
// firmware's scenarios (written into `scenario` before a run) served by the
// agent through the host OS interface; break- and watchpoints, vector
// catch, stop requests and the faults around them.
#include "agent_fixture.h"
#include "elf_image.h"

namespace rdiagent_test {
namespace {

struct Core {
  const char* profile;
  const char* firmware;
  const char* name;
};
const Core kCores[] = {{"arm9.trovik", "firmware_arm9.elf", "arm9"},
                       {"arm7.trovik", "firmware_arm7.elf", "arm7"}};

U32 Sym(const char* elf, const char* name) {
  sim::ElfImage image;
  std::string error;
  EXPECT_TRUE(image.load(std::string(SIM_FIRMWARE_DIR) + "/" + elf, error)) << error;
  auto s = image.symbol(name);
  EXPECT_TRUE(s.has_value()) << name;
  return s ? s->value & ~1u : 0;
}

U32 Read32(U32 a) {
  U32 v = 0;
  unsigned n = 4;
  EXPECT_EQ(TROVIK_ReadProc(AGENT_HANDLE_ARM, a, &v, &n, 3), 0);
  return v;
}
void Write32(U32 a, U32 v) {
  unsigned n = 4;
  EXPECT_EQ(TROVIK_WriteProc(AGENT_HANDLE_ARM, &v, a, &n, 3), 0);
}
std::string ReadText(U32 a) {
  char ac[129] = {};
  unsigned n = 128;
  EXPECT_EQ(TROVIK_ReadProc(AGENT_HANDLE_ARM, a, ac, &n, 0), 0);
  return ac;
}

// Stops the run once `scenarios_done` reached the wanted count.
struct StopWhenDone {
  U32 addr, want;
  static int Yield(void* p) {
    auto* s = static_cast<StopWhenDone*>(p);
    U32 v = 0;
    probe::TROVIKARM_ReadMemU32(s->addr, 1, &v, nullptr);
    if (v >= s->want) {
      U32 dummy = 0;
      TROVIK_InfoProc(AGENT_HANDLE_ARM, RDISignal_Stop, &dummy, nullptr);
    }
    return 0;
  }
};

class SemihostTest : public AgentTest, public ::testing::WithParamInterface<Core> {
protected:
  std::string folder;
  void SetUp() override {
    AgentTest::SetUp();
    profile = GetParam().profile;
    folder = enterTempFolder("rdiagent-semi");
    open();
    U32 on = 1, top = 0x00220000;
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISet_Cmdline,
                              (U32*)(void*)const_cast<char*>("firmware alpha beta"), nullptr),
              0);
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIInfo_SetTopMem, &top, nullptr), 0);
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &on, nullptr), 0);
    // The start-up code clears `scenario`: run to the main loop first.
    runTo(sym("tick"));
  }
  void TearDown() override {
    WinRDI_Register_Yield_Callback(nullptr, nullptr);
    AgentTest::TearDown();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  U32 sym(const char* name) { return Sym(GetParam().firmware, name); }
  // Runs one scenario to its end and stops the run: the run's result.
  int runScenario(U32 which) {
    U32 done = Read32(sym("scenarios_done"));
    Write32(sym("scenario"), which);
    StopWhenDone stop{sym("scenarios_done"), done + 1};
    WinRDI_Register_Yield_Callback(StopWhenDone::Yield, &stop);
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    RDI_PointHandle hp = 0;
    return TROVIK_ExecuteProc(nullptr, &h, 0, &hp);
  }
};

TEST_P(SemihostTest, ConsoleFileArgvThumbForeignAndExit) {
  // The start-up calls are served, then printf reaches the host byte for byte.
  EXPECT_EQ(runScenario(1), RDIError_UserInterrupt);
  U32 counter = Read32(sym("counter"));
  std::string want = std::string("hello from ") + GetParam().name + ", counter ";
  EXPECT_EQ(host.console.rfind(want, 0), 0u) << host.console;
  EXPECT_EQ(host.console.back(), '\n');
  (void)counter;
  host.console.clear();

  host.input = "typed line\n";
  EXPECT_EQ(runScenario(2), RDIError_UserInterrupt);
  EXPECT_EQ(ReadText(sym("console_line")), "typed line\n");

  EXPECT_EQ(runScenario(3), RDIError_UserInterrupt);
  std::ifstream f(folder + "/classic_test.txt");
  std::stringstream text;
  text << f.rdbuf();
  EXPECT_EQ(text.str(), "written by the target\n");
  EXPECT_EQ(ReadText(sym("file_line")), "written by the target\n");

  EXPECT_EQ(runScenario(4), RDIError_UserInterrupt);
  EXPECT_EQ(Read32(sym("result")), 3u);
  EXPECT_EQ(ReadText(sym("args_text")), "alpha beta");

  host.console.clear();
  EXPECT_EQ(runScenario(7), RDIError_UserInterrupt);
  EXPECT_EQ(host.console, "thumb says hi\n");

  Boxes().clear();
  EXPECT_EQ(runScenario(8), RDIError_UserInterrupt);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Boxes()[0].text.find("Software interrupt (SWI) 0x42 occured in ARM mode"),
            std::string::npos);
  EXPECT_EQ(Boxes()[0].style & 0xF, SYS_MB_YESNOCANCEL);
  EXPECT_EQ(AGENT_Get(AGENT_State.AutoRestartSWI), 1u); // the default button is Yes

  Write32(sym("scenario"), 6);
  WinRDI_Register_Yield_Callback(nullptr, nullptr);
  RDI_ModuleHandle h = AGENT_HANDLE_ARM;
  EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_TargetStopped);
}

INSTANTIATE_TEST_SUITE_P(Cores, SemihostTest, ::testing::ValuesIn(kCores),
                         [](const auto& i) { return std::string(i.param.name); });

class RunTest : public AgentTest {};

TEST_F(RunTest, WithoutAProbeRunAndStepAreNotInitialised) {
  RDI_ModuleHandle h = AGENT_HANDLE_ARM;
  EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_NotInitialised);
  EXPECT_EQ(TROVIK_StepProc(nullptr, &h, 0, 1, nullptr), RDIError_NotInitialised);
  U32 v;
  EXPECT_EQ(TROVIK_CPUReadProc(AGENT_HANDLE_ARM, 255, 1, &v), RDIError_Error);
}

// After the ARM module's close every proc that needs the probe answers
// RDIError_NotInitialised and leaves the closed probe alone (some called it
// and answered 0, a register write refused by the probe reported as done).
// While open, each of them reaches the probe with the call named.
TEST_F(RunTest, AfterCloseProcsThatNeedTheProbeAreNotInitialised) {
  open();
  ASSERT_EQ(CP15_Init(), 1); // a host asks for the module list first
  const AGENT_PROC_VECTOR* eice = EICE_GetVector(0);
  const AGENT_PROC_VECTOR* cp15 = CP15_GetVector(0);
  U32 reg = 0, watch = 0x00201000, dacr = 0x55555555;
  // The info proc with A pointing at `a` (and room for a trace item), B at
  // a count of one and an offset of 0.
  auto info = [](unsigned code, U32 a) {
    U32 words[4] = {a, 0, 0, 0}, b[2] = {1, 0};
    return TROVIK_InfoProc(AGENT_HANDLE_ARM, code, words, b);
  };
  // An APC code sequence: a shadow register read, or written with `value`.
  auto apc = [](U32 num, bool write, U32 value) {
    APC_CODE_SEQUENCE r;
    memset(&r, 0, sizeof(r));
    U32 read = 0;
    r.Kind = 4;
    r.pRegNum = &num;
    if (write) {
      r.WriteFlag = 1;
      r.pWriteValue = &value;
    } else {
      r.ReadFlag = 1;
      r.pReadValue = &read;
    }
    return APC_GetVector()->pfInfo(AGENT_HANDLE_APC, RDIInfo_CodeSequence_FirstInfo + 1,
                                   (U32*)(void*)&r, nullptr);
  };
  struct Case {
    const char* name;
    const char* probeCall; // a call it makes while the probe is open
    std::function<int()> call;
  } cases[] = {
      {"RDIInfo_ForceSystemReset", "TROVIKARM_Reset(",
       [&] { return info(RDIInfo_ForceSystemReset, 0); }},
      {"RDIPointStatus_Break", "TROVIKARM_GetBPInfo(",
       [&] { return info(RDIPointStatus_Break, 1); }},
      {"RDITrace_Control", "TROVIKARM_TRACE_Control(0x0,",
       [&] { return info(RDITrace_Control, 0); }},
      {"RDITrace_BufferExtend", "TROVIKARM_TRACE_Control(0x12,",
       [&] { return info(RDITrace_BufferExtend, 5); }},
      {"RDITrace_Read", "TROVIKARM_TRACE_Read(", [&] { return info(RDITrace_Read, 0); }},
      {"RDITrace_SetBufferFormat", "TROVIKARM_TRACE_Control(0x20,",
       [&] { return info(RDITrace_SetBufferFormat, 1); }},
      {"EICE CPUread", "TROVIKARM_ReadICEReg(",
       [&] { return eice->pfCPURead(AGENT_HANDLE_EICE, 10, 1, &reg); }},
      {"EICE CPUwrite", "TROVIKARM_WriteICEReg(",
       [&] { return eice->pfCPUWrite(AGENT_HANDLE_EICE, 10, 1, &watch); }},
      {"CP15 CPUread", "TROVIKARM_CP15_ReadEx(",
       [&] { return cp15->pfCPURead(AGENT_HANDLE_CP15, 0, 1, &reg); }},
      {"CP15 CPUwrite", "TROVIKARM_CP15_WriteEx(",
       [&] { return cp15->pfCPUWrite(AGENT_HANDLE_CP15, 4, 1, &dacr); }},
      {"APC code sequence reading a core register", "TROVIKARM_ReadICEReg(",
       [&] { return apc(1, false, 0); }},
      {"APC code sequence enabling a watchpoint unit", "TROVIKARM_SetWP(",
       [&] { return apc(12, true, 0x10D); }},
  };
  for (const Case& c : cases) {
    size_t before = calls().size();
    c.call();
    auto after = calls();
    EXPECT_GE(find(after, c.probeCall, (int)before), 0) << c.name << " while open";
  }
  ASSERT_EQ(TROVIK_CloseProc(AGENT_HANDLE_ARM), 0);
  for (const Case& c : cases) {
    size_t before = calls().size();
    EXPECT_EQ(c.call(), RDIError_NotInitialised) << c.name;
    auto after = calls();
    EXPECT_EQ(after.size(), before) << c.name << ": " << after.back();
  }
}

TEST_F(RunTest, BreakpointStepAndWatchpoint) {
  open();
  const char* elf = "firmware_arm9.elf";
  RDI_PointHandle hb = 0;
  ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, Sym(elf, "tick"), RDIPoint_EQ, 0, nullptr, &hb), 0);
  EXPECT_NE(hb, 0u);
  RDI_ModuleHandle h = AGENT_HANDLE_ARM;
  RDI_PointHandle hit = 0;
  EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, &hit), RDIError_BreakpointReached);
  EXPECT_EQ(hit, hb);
  EXPECT_EQ(reg(255, 16), Sym(elf, "tick"));
  U32 pc = reg(255, 16);
  EXPECT_EQ(TROVIK_StepProc(nullptr, &h, 0, 0, nullptr), 0); // count 0 steps once
  EXPECT_EQ(reg(255, 16), pc + 4);
  EXPECT_EQ(TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, hb), 0);
  EXPECT_EQ(TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, 0), 0);
  RDI_PointHandle hw = 0;
  ASSERT_EQ(TROVIK_SetWatchProc(AGENT_HANDLE_ARM, Sym(elf, "watched"), RDIPoint_EQ, 32, 0, nullptr, &hw), 0);
  EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, &hit), RDIError_WatchpointAccessed);
  EXPECT_EQ(hit, AGENT_WP_HIT_HANDLE);
  EXPECT_EQ(TROVIK_ClearWatchProc(AGENT_HANDLE_ARM, hw), 0);
}

TEST(WatchEncoding, Table) {
  struct Case {
    unsigned type, dataType;
    U32 bound, addrMask, ctrl, ctrlMask;
  } cases[] = {
      {RDIPoint_EQ, 32, 0, 0, 0x0D, 0xF8},   {RDIPoint_EQ, 0x3F, 0, 0, 0x08, 0xFF},
      {RDIPoint_MASK, 4, 0xFFFFFF00u, 0xFF, 0x0C, 0xF8}, {RDIPoint_EQ, 1, 0, 0, 0x08, 0xF8},
      {RDIPoint_EQ, 2 | 16, 0, 0, 0x0A, 0xF9},
  };
  for (auto& c : cases) {
    U32 am, ctrl, cm;
    AGENT_EncodeWatch(c.type, c.dataType, c.bound, &am, &ctrl, &cm);
    EXPECT_EQ(am, c.addrMask) << c.dataType;
    EXPECT_EQ(ctrl, c.ctrl) << c.dataType;
    EXPECT_EQ(cm, c.ctrlMask) << c.dataType;
  }
}

// A caught exception is undone: the core is back in the mode and state it
// ran in, at the instruction that raised the exception, whose fetch aborted
// or that an interrupt came before, and the firmware's own handler never
// ran. Only the undefined instruction (and the SWI) leave R14 one
// instruction past themselves; a prefetch abort, IRQ and FIQ leave it 4
// bytes past and a data abort 8 bytes past in either state.
bool IsArmStore(U32 w) { return (w & 0x0C100000u) == 0x04000000u; } // STR
bool IsThumbStore(U32 h) { return (h & 0xF800u) == 0x6000u || (h & 0xFE00u) == 0x5000u; }

TEST_F(RunTest, VectorCatchUndoesTheException) {
  const char* elf = "firmware_arm9.elf";
  auto insnAt = [](U32 pc, bool thumb) {
    return thumb ? (Read32(pc & ~3u) >> (8 * (pc & 2))) & 0xFFFF : Read32(pc);
  };
  auto at = [elf](const char* symbol) {
    return [elf, symbol](U32 pc) { return pc == Sym(elf, symbol); };
  };
  auto atUnmapped = [](U32 pc) { return pc == 0x60000000u; }; // the fetch nothing answered
  struct Case {
    const char* what;
    U32 mask, scenario;
    int result;
    const char* handlerCount;
    bool thumb;
    std::function<bool(U32)> atFault; // given the PC
  } cases[] = {
      {"undefined instruction", 0x02, 9, RDIError_UndefinedInstruction, "undef_count", false,
       [&](U32 pc) { return insnAt(pc, false) == 0xE7F000F0u; }},
      {"data abort", 0x10, 10, RDIError_DataAbort, "dabt_count", false,
       [&](U32 pc) { return IsArmStore(insnAt(pc, false)); }},
      {"data abort in Thumb state", 0x10, 13, RDIError_DataAbort, "dabt_count", true,
       [&](U32 pc) { return IsThumbStore(insnAt(pc, true)); }},
      {"prefetch abort", 0x08, 16, RDIError_PrefetchAbort, "pabt_count", false, atUnmapped},
      {"prefetch abort in Thumb state", 0x08, 17, RDIError_PrefetchAbort, "pabt_count", true,
       atUnmapped},
      {"IRQ", 0x40, 18, RDIError_IRQ, "irq_count", false, at("interrupted_arm")},
      {"IRQ in Thumb state", 0x40, 19, RDIError_IRQ, "irq_count", true, at("interrupted_thumb")},
      {"FIQ", 0x80, 20, RDIError_FIQ, "fiq_count", false, at("interrupted_arm")},
      {"FIQ in Thumb state", 0x80, 21, RDIError_FIQ, "fiq_count", true, at("interrupted_thumb")},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &c.mask, nullptr), 0);
    // Run up to main's loop first so the scenario is taken.
    RDI_PointHandle hb = 0;
    ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, Sym(elf, "tick"), RDIPoint_EQ, 0, nullptr, &hb), 0);
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    ASSERT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_BreakpointReached);
    TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, hb);
    U32 modeBefore = reg(255, 17) & 0x1F;
    Write32(Sym(elf, "scenario"), c.scenario);
    EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), c.result);
    U32 pc = reg(255, 16), cpsr = reg(255, 17);
    EXPECT_EQ(cpsr & 0x1F, modeBefore);
    EXPECT_EQ((cpsr & 0x20) != 0, c.thumb);
    EXPECT_TRUE(c.atFault(pc)) << std::hex << "PC 0x" << pc;
    EXPECT_EQ(Read32(Sym(elf, c.handlerCount)), 0u);
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

// The register writes that put the core back after a stop are probe
// accesses like any other: a write the probe refuses ends the run with
// RDIError_Error, the core left as the refusal left it, where the run
// answered the clean stop (or ran on after a semihosting call) as if the
// core were back where it came from. A semihosting result the probe does not
// write into R0 stops the target in the SWI with the semihosting stop.
TEST_F(RunTest, RegisterTheProbeDoesNotWriteEndsTheRun) {
  const char* elf = "firmware_arm9.elf";
  struct Case {
    const char* what;
    const char* refuse;
    U32 mask, scenario; // a vector catch of the scenario's exception; 0: semihosting
    int result;
    U32 pc;   // 0: at the data abort's store
    U32 mode; // the core's mode after the run
  } cases[] = {
      {"caught data abort, PC refused", "reg:9", 0x10, 10, RDIError_Error, 0x10, 0x17},
      {"caught data abort, CPSR refused", "reg:8", 0x10, 10, RDIError_Error, 0, 0x17},
      {"return from a semihosting call, PC refused", "reg:9", 0, 0, RDIError_Error, 0x08, 0x13},
      {"semihosting result, R0 refused", "reg:0", 0, 0, RDIError_TargetStopped, 0x08, 0x13},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    open(0, std::string("fault.refuse_write = ") + c.refuse + "\n");
    RDI_PointHandle hb = 0;
    ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, Sym(elf, "tick"), RDIPoint_EQ, 0, nullptr, &hb), 0);
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    if (c.scenario) {
      ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &c.mask, nullptr), 0);
      ASSERT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_BreakpointReached);
      Write32(Sym(elf, "scenario"), c.scenario);
    } else {
      // The start-up code's first semihosting call.
      U32 on = 1;
      ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &on, nullptr), 0);
    }
    Boxes().clear();
    EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), c.result);
    EXPECT_EQ(AGENT_Get(AGENT_State.Executing), 0u);
    U32 pc = reg(255, 16);
    if (c.pc) {
      EXPECT_EQ(pc, c.pc);
    } else {
      EXPECT_TRUE(IsArmStore(Read32(pc))) << std::hex << "PC 0x" << pc;
    }
    EXPECT_EQ(reg(255, 17) & 0x1F, c.mode);
    EXPECT_EQ(Read32(Sym(elf, "dabt_count")), 0u);
    if (c.result == RDIError_TargetStopped) {
      ASSERT_EQ(Boxes().size(), 1u);
      EXPECT_EQ(Boxes()[0].text.rfind("Semi hosting error: Could not write the result of operation ", 0), 0u)
          << Boxes()[0].text;
    } else {
      EXPECT_TRUE(Boxes().empty());
    }
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

// A vector-catch write the probe refuses is not taken as done: the agent
// keeps what the probe still holds. A run or step that would not stop where
// the host asked ends with RDIError_Error before the core starts, and a
// catch asked for while the core runs, or a semihosting change whose catch
// the probe keeps, is answered with it. Semihosting whose vector the probe
// does not catch is served through the agent's breakpoint, or refused when
// no unit is left for one. A catch the probe took before it refused stops
// the core as ever. Each case reaches the main loop with `held` caught and
// semihosting as `semihostingHeld`, then the probe refuses.
TEST_F(RunTest, VectorCatchTheProbeDoesNotWrite) {
  const char* elf = "firmware_arm9.elf";
  enum Action { kRun, kStep, kCatchWhileRunning, kSemihostingOn, kSemihostingOnNoUnitLeft, kSemihostingOff };
  struct Case {
    const char* what;
    U32 held;
    bool semihostingHeld;
    Action action;
    int answer; // of the run, step or info call
  } cases[] = {
      {"undefined-instruction catch at the run's start", 0, false, kRun, RDIError_Error},
      {"undefined-instruction catch at the step's start", 0, false, kStep, RDIError_Error},
      {"undefined-instruction catch while the core runs", 0, false, kCatchWhileRunning,
       RDIError_Error},
      {"undefined-instruction catch the probe holds", 0x02, false, kRun,
       RDIError_UndefinedInstruction},
      {"semihosting on", 0, false, kSemihostingOn, 0},
      {"semihosting on with no unit left", 0, false, kSemihostingOnNoUnitLeft, RDIError_Error},
      {"semihosting off while the probe catches its vector", 0, true, kSemihostingOff,
       RDIError_Error},
  };
  const U32 kUndefined = 0x02, kSemiVector = 0x08;
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    open();
    const U32 tick = Sym(elf, "tick");
    RDI_PointHandle hb = 0;
    ASSERT_EQ(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, tick, RDIPoint_EQ, 0, nullptr, &hb), 0);
    U32 on = 1, off = 0, mask = c.held;
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &mask, nullptr), 0);
    if (c.semihostingHeld) {
      ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &on, nullptr), 0);
    }
    // Semihosting is turned on before the start-up code opens the console.
    const bool fromReset = c.action == kSemihostingOn || c.action == kSemihostingOnNoUnitLeft;
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    if (!fromReset) {
      ASSERT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_BreakpointReached);
    }
    refuseWrites("ice:2");
    mask = kUndefined;
    switch (c.action) {
    case kRun:
      ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &mask, nullptr), 0);
      Write32(Sym(elf, "scenario"), 9);
      EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), c.answer);
      break;
    case kStep:
      ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &mask, nullptr), 0);
      EXPECT_EQ(TROVIK_StepProc(nullptr, &h, 0, 1, nullptr), c.answer);
      break;
    case kCatchWhileRunning: {
      // The host asks while the core runs the main loop, then stops it.
      ASSERT_EQ(TROVIK_ClearBreakProc(AGENT_HANDLE_ARM, hb), 0);
      struct Asker {
        int answer = -1;
        static int Yield(void* p) {
          auto* a = static_cast<Asker*>(p);
          U32 m = 0x02, dummy = 0;
          if (a->answer == -1)
            a->answer = TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &m, nullptr);
          TROVIK_InfoProc(AGENT_HANDLE_ARM, RDISignal_Stop, &dummy, nullptr);
          return 0;
        }
      } asker;
      WinRDI_Register_Yield_Callback(Asker::Yield, &asker);
      EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_UserInterrupt);
      WinRDI_Register_Yield_Callback(nullptr, nullptr);
      EXPECT_EQ(asker.answer, c.answer);
      break;
    }
    case kSemihostingOnNoUnitLeft: {
      RDI_PointHandle hw = 0;
      ASSERT_EQ(TROVIK_SetWatchProc(AGENT_HANDLE_ARM, Sym(elf, "watched"), RDIPoint_EQ, 32, 0,
                                    nullptr, &hw), 0);
    }
      [[fallthrough]];
    case kSemihostingOn:
      EXPECT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &on, nullptr),
                c.answer);
      break;
    case kSemihostingOff:
      EXPECT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &off, nullptr),
                c.answer);
      break;
    }
    EXPECT_EQ(AGENT_Get(AGENT_State.Executing), 0u);
    // What the probe holds, not what was asked for.
    EXPECT_EQ(AGENT_IsVectorCaught(0x04), c.held == kUndefined);
    EXPECT_EQ(AGENT_IsVectorCaught(kSemiVector), c.semihostingHeld);
    if (c.action == kRun || c.action == kStep) {
      if (c.answer == RDIError_Error) {
        // The core was not started.
        EXPECT_EQ(reg(255, 16), tick);
      }
      EXPECT_EQ(Read32(Sym(elf, "undef_count")), 0u);
    }
    if (c.action == kSemihostingOn) {
      // The agent serves the start-up code's calls and a printf's; the
      // firmware's own SWI handler sees none of them.
      EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_BreakpointReached);
      Write32(Sym(elf, "scenario"), 1);
      EXPECT_EQ(TROVIK_ExecuteProc(nullptr, &h, 0, nullptr), RDIError_BreakpointReached);
      EXPECT_EQ(host.console.rfind("hello from arm9, counter ", 0), 0u) << host.console;
      EXPECT_EQ(Read32(Sym(elf, "swi_unserved_count")), 0u);
    }
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

TEST_F(RunTest, FailedWriteIsNoDownload) {
  makeState();
  defaults();
  ASSERT_EQ(openAgent(), 0);
  U32 v = 0x12345678;
  unsigned n = 4;
  EXPECT_EQ(TROVIK_WriteProc(AGENT_HANDLE_ARM, &v, 0x00200000, &n, 3), 0);
  EXPECT_EQ(AGENT_Get(AGENT_State.DownloadCount), 4u);
  EXPECT_EQ(TROVIK_WriteProc(AGENT_HANDLE_ARM, &v, 0x70000000, &n, 3), RDIError_DataAbort);
  EXPECT_EQ(AGENT_Get(AGENT_State.DownloadCount), 4u);
  EXPECT_EQ(TROVIK_ReadProc(AGENT_HANDLE_ARM, 0x00200000, &v, &n, 4), RDIError_DataAbort);
}

} // namespace
} // namespace rdiagent_test
