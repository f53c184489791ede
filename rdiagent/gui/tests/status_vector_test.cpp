// The status window's vector-catch group against the stand-in while the
// host's thread is inside execute: on the ARM9, Override and a vector box
// reach the core's EmbeddedICE register 2 at once and the SWI that follows
// is caught; on the ARM7 the group says it is not available, nothing is
// written and the SWI runs through. Widgets on the offscreen platform; any
// Qt warning fails the run.
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QTest>

#include <functional>
#include <future>
#include <thread>
#include <tuple>

#include "agent_fixture.h"
#include "elf_image.h"
#include "gui_widgets.h"
#include "qt_test_app.h"

namespace rdiagent_test {
namespace {

template <typename T> T* Find(QWidget* pRoot, const QString& sText) {
  for (T* p : pRoot->findChildren<T*>())
    if (p->text() == sText)
      return p;
  return nullptr;
}

struct Core {
  const char* profile;
  const char* firmware;
};
void PrintTo(const Core& c, std::ostream* os) {
  *os << c.profile;
}

class VectorCatchTest : public AgentTest, public ::testing::WithParamInterface<Core> {
protected:
  std::future<int> run;

  void SetUp() override {
    AgentTest::SetUp();
    EnsureTestApplication("rdiagent_status_vector_tests");
    profile = GetParam().profile;
    open();
    // No semihosting: its own catch of the SWI vector would hide the box's.
    U32 off = 0;
    ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &off, nullptr), 0);
    runTo(sym("tick"));
  }
  void TearDown() override {
    // A run a failed check left going is stopped, so the thread can end.
    if (run.valid()) {
      U32 dummy = 0;
      TROVIK_InfoProc(AGENT_HANDLE_ARM, RDISignal_Stop, &dummy, nullptr);
      run.wait();
    }
    AgentTest::TearDown();
  }
  U32 sym(const char* name) {
    sim::ElfImage image;
    std::string error;
    EXPECT_TRUE(image.load(std::string(SIM_FIRMWARE_DIR) + "/" + GetParam().firmware, error));
    auto s = image.symbol(name);
    EXPECT_TRUE(s.has_value()) << name;
    return s ? s->value & ~1u : 0;
  }
  U32 read32(U32 addr) {
    U32 v = 0;
    probe::TROVIKARM_ReadMemU32(addr, 1, &v, nullptr);
    return v;
  }
  // The host's thread goes into execute; back once the agent runs the target.
  void startRun() {
    run = std::async(std::launch::async, [] {
      RDI_ModuleHandle h = AGENT_HANDLE_ARM;
      RDI_PointHandle hit = 0;
      return TROVIK_ExecuteProc(nullptr, &h, 0, &hit);
    });
    ASSERT_TRUE(QTest::qWaitFor([] { return AGENT_Get(AGENT_State.Executing) != 0; }, 60000));
  }
  int endOfRun() {
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
      return -1;
    return run.get();
  }
  // The override catches S (0x04) in the probe, which then refuses every
  // write of EmbeddedICE register 2.
  void holdSThenRefuse() {
    AGENT_Set(AGENT_State.VCOverrideOn, 1);
    AGENT_Set(AGENT_State.VCOverrideMask, 0x04);
    ASSERT_EQ(AGENT_WriteVectorCatch(), 0);
    refuseWrites("ice:2");
  }
  static std::tuple<QCheckBox*, QCheckBox*, QCheckBox*> findOverrideUS(QWidget* pWindow) {
    return {Find<QCheckBox>(pWindow, "Override"), Find<QCheckBox>(pWindow, "U"),
            Find<QCheckBox>(pWindow, "S")};
  }
  // Override ticked, U not, S ticked: the boxes and the words behind them
  // as the probe holds 0x04.
  static void expectBoxesShowS(QCheckBox* pOverride, QCheckBox* pU, QCheckBox* pS) {
    EXPECT_TRUE(pOverride->isChecked());
    EXPECT_FALSE(pU->isChecked());
    EXPECT_TRUE(pS->isChecked());
    EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideOn), 1u);
    EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideMask), 0x04u);
  }
  static std::string statusLog() {
    std::vector<char> log(65536);
    STATUS_GetLog(log.data(), (unsigned)log.size());
    return log.data();
  }
  bool wroteVectorCatch() const {
    for (const std::string& l : calls())
      if (l.rfind("TROVIKARM_WriteICEReg(2,", 0) == 0)
        return true;
    return false;
  }
};

TEST_P(VectorCatchTest, OverrideAndABoxWhileTheTargetRuns) {
  const bool arm9 = std::string(GetParam().profile) == "arm9.trovik";
  StatusWindow w;
  w.Tick();
  QLabel* pNotAvailable = Find<QLabel>(&w, "Not available on ARM7 cores!");
  ASSERT_NE(pNotAvailable, nullptr);
  QCheckBox* pOverride = Find<QCheckBox>(&w, "Override");
  QCheckBox* pSWI = Find<QCheckBox>(&w, "S");
  ASSERT_NE(pOverride, nullptr);
  ASSERT_NE(pSWI, nullptr);
  EXPECT_EQ(pNotAvailable->parentWidget()->isHidden(), arm9);
  EXPECT_EQ(pOverride->parentWidget()->isHidden(), !arm9);
  EXPECT_EQ(pOverride->isEnabled(), arm9);

  startRun();
  pOverride->click();
  w.Tick();
  EXPECT_EQ(pSWI->isEnabled(), arm9);
  pSWI->click();
  if (arm9) {
    EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideOn), 1u);
    EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideMask), 0x04u);
    EXPECT_EQ(probe::TROVIKARM_ReadICEReg(2), 0x04u);
  } else {
    EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideOn), 0u);
    EXPECT_FALSE(wroteVectorCatch());
  }

  // SWI 0x42 from the target's main loop.
  const U32 foreign = read32(sym("swi_foreign_count"));
  probe::TROVIKARM_WriteU32(sym("scenario"), 8);
  if (arm9) {
    EXPECT_EQ(endOfRun(), RDIError_SoftwareInterrupt);
    std::vector<char> log(65536);
    STATUS_GetLog(log.data(), (unsigned)log.size());
    EXPECT_NE(std::string(log.data()).find("...Vector catch occurred @ address 0x00000008"),
              std::string::npos);
    EXPECT_EQ(read32(sym("swi_foreign_count")), foreign);
  } else {
    // The target's own handler takes it; the run goes on until stopped.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return read32(sym("swi_foreign_count")) == foreign + 1; }, 60000));
    U32 dummy = 0;
    TROVIK_InfoProc(AGENT_HANDLE_ARM, RDISignal_Stop, &dummy, nullptr);
    EXPECT_EQ(endOfRun(), RDIError_UserInterrupt);
    EXPECT_FALSE(wroteVectorCatch());
  }
}

INSTANTIATE_TEST_SUITE_P(Cores, VectorCatchTest,
                         ::testing::Values(Core{"arm9.trovik", "firmware_arm9.elf"},
                                           Core{"arm7.trovik", "firmware_arm7.elf"}),
                         [](const ::testing::TestParamInfo<Core>& i) {
                           return std::string(i.param.profile).substr(0, 4);
                         });

// A probe that refuses EmbeddedICE register 2 while the target runs: a
// box clicked goes back to what the probe holds (S, written while it still
// took writes), with Override on, and the log says so; the SWI is caught
// as the boxes show. The boxes stayed as clicked and nothing was logged.
class RefusedVectorCatchTest : public VectorCatchTest {};

TEST_P(RefusedVectorCatchTest, BoxesGoBackToWhatTheProbeHolds) {
  holdSThenRefuse();
  ASSERT_EQ(probe::TROVIKARM_ReadICEReg(2), 0x04u);
  StatusWindow w;
  w.Tick();
  auto [pOverride, pU, pS] = findOverrideUS(&w);
  ASSERT_TRUE(pOverride && pU && pS);
  startRun();
  STATUS_ClearLog();

  struct Step {
    QCheckBox* box;
    const char* what;
  } steps[] = {{pU, "U ticked"}, {pS, "S unticked"}, {pU, "U ticked again"},
               {pOverride, "Override off"}, {pOverride, "Override off again"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.box->click();
    w.Tick();
    expectBoxesShowS(pOverride, pU, pS);
  }
  EXPECT_EQ(probe::TROVIKARM_ReadICEReg(2), 0x04u);
  std::string text = statusLog();
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("ERROR: The probe refused the vector catch", at)) !=
                      std::string::npos;
       ++at)
    ++lines;
  // Override off asked for the host's mask, which the probe also refused.
  EXPECT_EQ(lines, 5u) << text;
  EXPECT_NE(text.find("refused the vector catch 0x06; it catches 0x04."), std::string::npos)
      << text;

  const U32 foreign = read32(sym("swi_foreign_count"));
  probe::TROVIKARM_WriteU32(sym("scenario"), 8);
  EXPECT_EQ(endOfRun(), RDIError_SoftwareInterrupt);
  EXPECT_EQ(read32(sym("swi_foreign_count")), foreign);
}

INSTANTIATE_TEST_SUITE_P(Cores, RefusedVectorCatchTest,
                         ::testing::Values(Core{"arm9.trovik", "firmware_arm9.elf"}),
                         [](const ::testing::TestParamInfo<Core>& i) {
                           return std::string(i.param.profile).substr(0, 4);
                         });

// The same probe with the core halted: Override and U ticked make no probe
// call, the write waits for the next start of the core. The start that the
// probe refuses answers RDIError_Error, and then the boxes show what the
// probe holds and the log names the refusal; the next start goes. Every
// way that starts the core or writes the pending catch while it stands.
// The boxes stayed ticked, and every later start was refused.
class HaltedRefusedVectorCatchTest : public VectorCatchTest {
protected:
  size_t catchWrites() const {
    size_t n = 0;
    for (const std::string& l : calls())
      n += l.rfind("TROVIKARM_WriteICEReg(2,", 0) == 0;
    return n;
  }
};

TEST_P(HaltedRefusedVectorCatchTest, AStartThatIsRefusedShowsWhatTheProbeHolds) {
  holdSThenRefuse();
  StatusWindow w;
  w.Tick();
  auto [pOverride, pU, pS] = findOverrideUS(&w);
  ASSERT_TRUE(pOverride && pU && pS);
  ASSERT_TRUE(pOverride->isChecked());

  auto step = [] {
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    RDI_PointHandle hit = 0;
    return TROVIK_StepProc(nullptr, &h, 0, 1, &hit);
  };
  auto go = [] {
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    RDI_PointHandle hit = 0;
    return TROVIK_ExecuteProc(nullptr, &h, 0, &hit);
  };
  // A go that the probe takes runs until stopped.
  auto goAndStop = [this] {
    startRun();
    U32 dummy = 0;
    TROVIK_InfoProc(AGENT_HANDLE_ARM, RDISignal_Stop, &dummy, nullptr);
    return endOfRun();
  };
  auto semihosting = [] {
    U32 off = 0;
    return TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDISemiHosting_SetState, &off, nullptr);
  };
  struct Way {
    const char* what;
    std::function<int()> refused, next;
    int wantNext;
  } ways[] = {
      {"step", step, step, 0},
      {"go", go, goAndStop, RDIError_UserInterrupt},
      {"semihosting set, then go", semihosting, goAndStop, RDIError_UserInterrupt},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    size_t writes = catchWrites();
    pU->click();
    w.Tick();
    EXPECT_TRUE(pU->isChecked());
    EXPECT_EQ(AGENT_Get(AGENT_State.VCOverrideMask), 0x06u);
    EXPECT_EQ(catchWrites(), writes) << "a write while the core stands";
    STATUS_ClearLog();

    EXPECT_EQ(way.refused(), RDIError_Error);
    w.Tick();
    expectBoxesShowS(pOverride, pU, pS);
    EXPECT_EQ(probe::TROVIKARM_ReadICEReg(2), 0x04u);
    std::string text = statusLog();
    const std::string line = "ERROR: The probe refused the vector catch 0x06; it catches 0x04.";
    size_t at = text.find(line);
    EXPECT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("refused the vector catch", at + line.size()), std::string::npos) << text;

    EXPECT_EQ(way.next(), way.wantNext);
    w.Tick();
    EXPECT_FALSE(pU->isChecked());
  }

  // The host's own mask, asked while the core stands: the host hears of the
  // refusal at each start, the log names it, and the override stays off.
  pOverride->click();
  w.Tick();
  ASSERT_EQ(AGENT_Get(AGENT_State.VCOverrideOn), 0u);
  U32 mask = 0x06;
  ASSERT_EQ(TROVIK_InfoProc(AGENT_HANDLE_AGENT, RDIVector_Catch, &mask, nullptr), 0);
  STATUS_ClearLog();
  RDI_ModuleHandle h = AGENT_HANDLE_ARM;
  RDI_PointHandle hit = 0;
  EXPECT_EQ(TROVIK_StepProc(nullptr, &h, 0, 1, &hit), RDIError_Error);
  w.Tick();
  EXPECT_FALSE(pOverride->isChecked());
  EXPECT_EQ(AGENT_Get(AGENT_State.VCHostMask), 0x06u);
  EXPECT_NE(statusLog().find("ERROR: The probe refused the vector catch 0x06 the debugger "
                             "asked for; it catches 0x04."),
            std::string::npos)
      << statusLog();
}

INSTANTIATE_TEST_SUITE_P(Cores, HaltedRefusedVectorCatchTest,
                         ::testing::Values(Core{"arm9.trovik", "firmware_arm9.elf"}),
                         [](const ::testing::TestParamInfo<Core>& i) {
                           return std::string(i.param.profile).substr(0, 4);
                         });

} // namespace
} // namespace rdiagent_test
