// Run control, halt reasons, polling, resets and memory access of
// QuorraDevice on the simulated Cortex-M3 running its test firmware.
#include <mutex>
#include <thread>

#include "device_test_support.h"
#include "modules/breakpoint_module.h"
#include "modules/hw_watchpt_module.h"

namespace {

constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kDfsr = 0xE000ED30;

class DeviceRunTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    AddProbe("m3.probe");
    ASSERT_EQ(Connect(), 0);
    elf_ = Firmware("m3");
    events_.Clear();
  }
  // Code and data alike: a function is found at its address without the
  // Thumb bit.
  uint32_t Symbol(const char* name) {
    const uint32_t a = SymbolAddress(elf_, name) & ~1u;
    EXPECT_NE(a, 0u) << name;
    return a;
  }
  // Runs until the poll thread reports the halt.
  void RunToHalt() {
    events_.Clear();
    ASSERT_EQ(device_->Device_Run(), 0);
    ASSERT_TRUE(events_.WaitFor(TARGET_EVENT_HALTED, 3000));
  }
  // Runs to `name` on a hardware breakpoint, which is removed again: past
  // the start-up code, RAM code and variables are in place.
  void RunTo(const char* name) {
    BreakpointModule* bp = device_->getBreakpointModule();
    ASSERT_EQ(bp->addBreakpoint(Symbol(name), false), 0);
    RunToHalt();
    ASSERT_EQ(bp->removeBreakpoint(Symbol(name), false), 0);
    events_.Clear();
  }
  std::string elf_;
};

TEST_F(DeviceRunTest, BreakpointHitIsReportedOnceWithItsReason) {
  const uint32_t tick = Symbol("tick");
  ASSERT_EQ(device_->getBreakpointModule()->addBreakpoint(tick, false), 0);
  RunToHalt();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_EQ(events_.Events(),
            (std::vector<int>{TARGET_EVENT_RESUMING, TARGET_EVENT_RUNNING, TARGET_EVENT_HALTED}));
  EXPECT_EQ(Pc(), tick);
  uint32_t watch = 0xDEAD;
  EXPECT_EQ(device_->Device_GetHaltReason(watch), HALT_REASON_BREAKPOINT);
  EXPECT_EQ(watch, 0xDEADu); // written only for watchpoints
}

TEST_F(DeviceRunTest, SoftwareBreakpointInRamIsTold) {
  const uint32_t f = Symbol("ram_function");
  ASSERT_GE(f, 0x20000000u);
  RunTo("main");
  ASSERT_EQ(device_->getBreakpointModule()->addBreakpoint(f, true), 0);
  RunToHalt();
  EXPECT_EQ(Pc(), f);
  uint32_t watch = 0;
  EXPECT_EQ(device_->Device_GetHaltReason(watch), HALT_REASON_SOFTWARE_BREAKPOINT);
}

TEST_F(DeviceRunTest, BreakpointInstructionOfTheFirmwareIsForeign) {
  RunTo("main");
  SetWord(Symbol("bkpt_request"), 1);
  RunToHalt();
  uint32_t watch = 0;
  EXPECT_EQ(device_->Device_GetHaltReason(watch), HALT_REASON_FOREIGN_BKPT);
  // The reason clears DFSR's bits, so the next halt starts clean.
  uint32_t dfsr = 0;
  ASSERT_EQ(DbgDevAccess::getInstance().ReadDebugRegister(kDfsr, &dfsr, 0), DBGDEV_OK);
  EXPECT_EQ(dfsr & 0x2u, 0u);
}

TEST_F(DeviceRunTest, WriteWatchpointGivesItsReasonAndAddress) {
  RunTo("main");
  const uint32_t watched = Symbol("watched");
  ASSERT_EQ(device_->getHwWatchPtModule()->add_hw_wtchpoint(watched, 4, HW_WATCH_WRITE), 0);
  RunToHalt();
  uint32_t address = 0;
  EXPECT_EQ(device_->Device_GetHaltReason(address), HALT_REASON_WRITE_WATCH);
  EXPECT_EQ(address, watched);
  // The reason read cleared DFSR: a halt request now reads as one.
  ASSERT_EQ(device_->getHwWatchPtModule()->delete_hw_wtchpoint(watched, 4, HW_WATCH_WRITE), 0);
  ASSERT_EQ(device_->Device_Run(), 0);
  ASSERT_EQ(device_->Device_Halt(), 0);
  EXPECT_EQ(device_->Device_GetHaltReason(address), HALT_REASON_HALT_REQUEST);
}

TEST_F(DeviceRunTest, HaltDuringARunIsReportedByThePollThread) {
  ASSERT_EQ(device_->Device_Run(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(device_->Device_GetStatus(), kDeviceStatusRunning);
  ASSERT_EQ(device_->Device_Halt(), 0);
  EXPECT_TRUE(events_.WaitFor(TARGET_EVENT_HALTED, 1000));
  EXPECT_EQ(events_.Count(TARGET_EVENT_HALTING), 1u);
  uint32_t watch = 0;
  EXPECT_EQ(device_->Device_GetHaltReason(watch), HALT_REASON_HALT_REQUEST);
}

// The step is over when the probe's command returns: its halt is told by
// Device_Step itself or, should it poll first, by the poll thread, never by
// both.
TEST_F(DeviceRunTest, StepMovesThePcAndReportsTheHaltOnce) {
  const uint32_t before = Pc();
  ASSERT_EQ(device_->Device_Step(), 0);
  EXPECT_TRUE(events_.WaitFor(TARGET_EVENT_HALTED, 1000));
  EXPECT_NE(Pc(), before);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(events_.Count(TARGET_EVENT_HALTED), 1u);
}

// A run that halted before the poll thread saw it, and another resume right
// after (one client's detach while another's step has just halted the
// core): the halt is told before the new run's events, so that the client
// waiting for that stop hears of it.
TEST_F(DeviceRunTest, HaltThePollThreadHasNotSeenIsToldBeforeTheNextResume) {
  ASSERT_EQ(device_->Device_Run(), 0);
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  // Holding the gate keeps the poll thread from reading the core's state.
  std::lock_guard<std::recursive_mutex> hold(gate.mutex());
  ASSERT_EQ(gate.HaltCore(1, 0), DBGDEV_OK); // the core stops, as on a breakpoint
  ASSERT_EQ(device_->Device_Run(), 0);
  EXPECT_EQ(events_.Events(),
            (std::vector<int>{TARGET_EVENT_RESUMING, TARGET_EVENT_RUNNING, TARGET_EVENT_HALTED,
                              TARGET_EVENT_RESUMING, TARGET_EVENT_RUNNING}));
}

// A run that was pending when the connection closed belongs to that
// connection: the halted core found by the next one is no stop of it.
TEST_F(DeviceRunTest, NoStopFromARunOfTheEarlierConnection) {
  ASSERT_EQ(device_->Device_Run(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(device_->deInit(), 0);
  events_.Clear();
  ASSERT_EQ(Connect(), 0);
  ASSERT_EQ(device_->Device_GetStatus(), kDeviceStatusHalted);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(events_.Count(TARGET_EVENT_HALTED), 0u);
}

// Resume and halt in quick succession, many times: every halt of a pending
// run is reported, and no halted status read before a resume is ever
// reported as the stop of that resume.
TEST_F(DeviceRunTest, ResumeAndHaltRacesLoseNoHaltAndInventNone) {
  for (int i = 0; i < 40; ++i) {
    events_.Clear();
    ASSERT_EQ(device_->Device_Run(), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(500 * (i % 7)));
    EXPECT_EQ(events_.Count(TARGET_EVENT_HALTED), 0u) << "spurious stop in round " << i;
    ASSERT_EQ(device_->Device_Halt(), 0);
    ASSERT_TRUE(events_.WaitFor(TARGET_EVENT_HALTED, 1000)) << "halt lost in round " << i;
  }
}

TEST_F(DeviceRunTest, LostProbeDuringARunIsReportedOnceAndPollingEnds) {
  ASSERT_EQ(device_->Device_Run(), 0);
  Unplug(true);
  ASSERT_TRUE(events_.WaitFor(TARGET_EVENT_CONNECTION_LOST, 3000));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(events_.Count(TARGET_EVENT_CONNECTION_LOST), 1u);
  EXPECT_EQ(events_.Count(TARGET_EVENT_HALTED), 0u);
  EXPECT_FALSE(device_->isPolling());
  EXPECT_EQ(device_->Device_GetStatus(), kDeviceStatusNoAnswer);
}

// A lock-up is a stop of the program: the poll thread reports it as a halt,
// the core can be read where it faulted with the fault status set, polling
// goes on, and a reset starts the firmware again.
TEST_F(DeviceRunTest, LockupIsAStopThatAResetRecovers) {
  constexpr uint32_t kCfsr = 0xE000ED28;
  RunTo("main");
  SetWord(Symbol("fault_request"), 1);
  RunToHalt();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(events_.Count(TARGET_EVENT_CONNECTION_LOST), 0u);
  EXPECT_TRUE(device_->isPolling());
  EXPECT_EQ(device_->Device_GetStatus(), kDeviceStatusHalted);
  uint32_t cfsr = 0;
  ASSERT_EQ(DbgDevAccess::getInstance().ReadDebugRegister(kCfsr, &cfsr, 0), DBGDEV_OK);
  EXPECT_NE(cfsr, 0u) << "the fault status tells why it stopped";
  const uint32_t tick = Symbol("tick");
  EXPECT_GE(Pc(), tick) << "halted where it faulted, not reset";

  // A step from there faults again and stops again.
  events_.Clear();
  ASSERT_EQ(device_->Device_Step(), 0);
  EXPECT_TRUE(events_.WaitFor(TARGET_EVENT_HALTED, 3000));

  ASSERT_EQ(device_->Device_Reset(QUORRA_RESET_SYSTEM), 0);
  EXPECT_EQ(Pc(), Symbol("Reset_Handler"));
  ASSERT_EQ(device_->getBreakpointModule()->addBreakpoint(tick, false), 0);
  RunToHalt();
  EXPECT_EQ(Pc(), tick);
}

// Resets own only VC_CORERESET of DEMCR; the vector catches someone else set
// survive every kind, and TRCENA is set afterwards.
TEST_F(DeviceRunTest, ResetsKeepTheDemcrBitsTheyDoNotOwn) {
  constexpr uint32_t kOthers = (1u << 10) | (1u << 9) | (1u << 8) | (1u << 4);
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  const uint32_t entry = Symbol("Reset_Handler");
  for (int kind : {QUORRA_RESET_CORE, QUORRA_RESET_SYSTEM, QUORRA_RESET_HARDWARE}) {
    ASSERT_EQ(gate.WriteDebugRegister(kDemcr, kOthers, 0), DBGDEV_OK);
    ASSERT_EQ(device_->Device_Run(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(device_->Device_Reset(kind), 0) << kind;
    uint32_t demcr = 0;
    ASSERT_EQ(gate.ReadDebugRegister(kDemcr, &demcr, 0), DBGDEV_OK);
    EXPECT_EQ(demcr & kOthers, kOthers) << kind;
    EXPECT_NE(demcr & (1u << 24), 0u) << "TRCENA, kind " << kind;
    EXPECT_EQ(demcr & 1u, 0u) << "VC_CORERESET left set, kind " << kind;
    EXPECT_EQ(device_->Device_GetStatus(), kDeviceStatusHalted);
    EXPECT_EQ(Pc(), entry) << kind;
  }
  EXPECT_EQ(device_->Device_Reset(3), -1);
}

// After a reset the fault status registers are cleared by writing back what
// they show; both values are logged.
TEST_F(DeviceRunTest, ResetClearsTheFaultStatusRegisters) {
  LogCapture log;
  ASSERT_EQ(device_->Device_Reset(QUORRA_RESET_CORE), 0);
  EXPECT_TRUE(log.Contains("Quorra_ClearFaultStatus():  NVIC_DFSR_REG = 0x0000000"));
  EXPECT_TRUE(log.Contains("Quorra_ClearFaultStatus():  NVIC_CFGFSR_REG = 0x00000000\n"));
  EXPECT_FALSE(log.Contains("Failed #1"));
}

TEST_F(DeviceTest, HardwareResetNeedsASecondGenerationProbe) {
  AddProbe("gen1.probe");
  ASSERT_EQ(Connect(), 0);
  LogCapture log;
  EXPECT_EQ(device_->Device_Reset(QUORRA_RESET_HARDWARE), -1);
  EXPECT_TRUE(log.Contains("Hardware reset not supported.\n"));
}

TEST_F(DeviceRunTest, MemoryRoundTripAndTheTopOfTheAddressSpace) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  ASSERT_EQ(device_->WriteMemory(0x20010001, data, sizeof data), 0);
  uint8_t back[6] = {};
  ASSERT_EQ(device_->ReadMemory(0x20010001, back, sizeof back), 0);
  EXPECT_EQ(0, std::memcmp(data, back, sizeof data));

  LogCapture log;
  uint8_t b[8] = {};
  // Ending exactly at 2^32 is a valid range; it reaches the probe.
  EXPECT_NE(device_->ReadMemory(0xFFFFFFFC, b, 4), -1);
  EXPECT_NE(device_->WriteMemory(0xFFFFFFFF, b, 1), -1);
  EXPECT_NE(device_->ReadMemory(0xFFFFFFFF, b, 0), -1);
  EXPECT_FALSE(log.Contains("Wrapping"));
  // One byte further wraps and is refused without a probe access.
  EXPECT_EQ(device_->ReadMemory(0xFFFFFFFD, b, 4), -1);
  EXPECT_TRUE(log.Contains("Wrapping read detected. Addr: 0xfffffffd; Length: 4\n"));
  EXPECT_EQ(device_->WriteMemory(0xFFFFFFF0, b, 0x20), -1);
  EXPECT_TRUE(log.Contains("Wrapping write detected. Addr: 0xfffffff0; Length: 32\n"));
}

TEST(FlashAlias, MovesOnlyTheWindowOfTheAliasChips) {
  struct Case {
    uint32_t address, deviceId, expected;
  } cases[] = {
      {0x00200000, 0x620, 0x08000000}, {0x07FFFFFF, 0x621, 0x0FDFFFFF},
      {0x001FFFFF, 0x620, 0x001FFFFF}, {0x08000000, 0x622, 0x08000000},
      {0x00200000, 0x6A3, 0x00200000}, {0x00200000, 0x630, 0x00200000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuorraDevice::mapFlashAlias(c.address, c.deviceId), c.expected)
        << std::hex << c.address << " " << c.deviceId;
  }
}

TEST_F(DeviceRunTest, InterruptMaskingIsLeftAloneOnCoresOtherThanM7) {
  uint32_t before = 0, after = 0;
  ASSERT_EQ(DbgDevAccess::getInstance().ReadDebugRegister(0xE000EDF0, &before, 0), DBGDEV_OK);
  EXPECT_EQ(device_->setMaskInterrupts(true), 0);
  ASSERT_EQ(DbgDevAccess::getInstance().ReadDebugRegister(0xE000EDF0, &after, 0), DBGDEV_OK);
  EXPECT_EQ(before & 0x8u, after & 0x8u);
}

} // namespace
