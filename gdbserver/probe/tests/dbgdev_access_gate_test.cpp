// The process-wide gate: closed answers, open and close, forwarding rules,
// and many threads at once.
#include <link.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "dbgdev_access.h"
#include "probe_test_support.h"
#include "scoped_lock.h"

namespace {

int _CountDriverLibraries(struct dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name != nullptr && strstr(info->dlpi_name, "PravelUSBDriver") != nullptr) {
    ++*static_cast<int*>(data);
  }
  return 0;
}

int DriverLibrariesLoaded() {
  int n = 0;
  dl_iterate_phdr(&_CountDriverLibraries, &n);
  return n;
}

// Every operation of the gate once, with harmless arguments, in a fixed
// order: their results.
std::vector<int> EveryOperation(DbgDevAccess& g) {
  uint32_t u = 0;
  uint8_t b[8] = {};
  float f = 0;
  uint16_t c = 0;
  CoreRegisterBlock block{};
  FpuRegisterBlock fpu{};
  ProbeVersion v{};
  UartParamSets sets{};
  return {
      g.EnumerateDevices(FAKE_DIR_FULL, &u, 0),
      g.GetDeviceInfo2(0, b, 75),
      g.GetDeviceInfo(0, b, 297),
      g.OpenDevice(FAKE_DIR_FULL, 0, 0),
      g.CloseDevice(),
      g.OpenAndConnect(1, FAKE_DIR_FULL, 0, 0, 0),
      g.ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}),
      g.InitMode(1),
      g.EnterDebug(1),
      g.ExitDebug(),
      g.SetComFreq(0, 1800),
      g.GetComFreqList(0, &u, nullptr, nullptr),
      g.SetPendHaltTimeout(1),
      g.GetVersion(b),
      g.GetVersionEx(&v),
      g.ReadMemory(0x20000000, b, 4, nullptr, 0),
      g.WriteMemory(0x20000000, b, 4, nullptr, 0),
      g.ReadRegister(0, &u, 0),
      g.WriteRegister(0, 0, 0),
      g.ReadDebugRegister(0xE000EDF0, &u, 0),
      g.WriteDebugRegister(0xE000EDF0, 0, 0),
      g.ReadDapRegister(0xFFFF, 0, &u),
      g.ReadAllRegisters(&block, 0),
      g.ReadAllFpuRegisters(&fpu, 0),
      g.GetCoreStatus(&u, 0),
      g.HaltCore(1, 0),
      g.StepCore(0, 0),
      g.RunCore(0, 0),
      g.ResetTarget(0, 0, 1, 0),
      g.SetBreakpoint(0x20000000, 1, 0, 0),
      g.ClearBreakpoint(0x20000000, 1, 0, 0),
      g.IsSoftwareBreakpoint(0x20000000, b),
      g.InitAccessPoint(0, 1),
      g.CloseAccessPoint(0),
      g.TargetHardReset(0),
      g.GetTargetVoltage(&f),
      g.StartTraceRx(2000000, 4096),
      g.StopTraceRx(),
      g.ReadTraceData(b, 8, &c),
      g.GetTraceBufferInfo(&u, &u),
      g.BlinkLed(),
      g.GetUartParam(0, &sets),
      g.GetTcpClientCount(&u, 0),
  };
}

} // namespace

// Runs before any test loads a fake library in this process.
TEST(DbgDevAccessGateClosed, EveryOperationAnswers2AndNoDriverIsLoaded) {
  DbgDevAccess& g = DbgDevAccess::getInstance();
  g.close();
  ASSERT_FALSE(g.isOpen());
  const int before = DriverLibrariesLoaded();
  const std::vector<int> results = EveryOperation(g);
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], DBGDEV_E_NO_DRIVER) << "operation " << i;
  }
  uint8_t b[8] = {};
  EXPECT_EQ(g.GetProbeGeneration(), 0);
  // Absent outputs are refused before the gate looks at the probe.
  EXPECT_EQ(g.IsSoftwareBreakpoint(0x20000000, nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(g.ReadTraceData(b, 8, nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(DriverLibrariesLoaded(), before);
}

class DbgDevAccessGate : public ProbeTest {
protected:
  void SetUp() override {
    ProbeTest::SetUp();
    gate().close();
    ASSERT_EQ(gate().open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
    ASSERT_EQ(gate().OpenDevice(fake.Dir(), 0, 0), DBGDEV_OK);
  }
  void TearDown() override {
    gate().close();
    ProbeTest::TearDown();
  }
  static DbgDevAccess& gate() { return DbgDevAccess::getInstance(); }
};

TEST_F(DbgDevAccessGate, OpenWithTheSamePairKeepsTheProbe) {
  ASSERT_EQ(gate().open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
  EXPECT_EQ(S().closeCalls, 0);
  uint8_t v[7];
  EXPECT_EQ(gate().GetVersion(v), DBGDEV_OK);
}

TEST_F(DbgDevAccessGate, OpenWithAnotherApRemovesBreakpointsLeavesDebugAndCloses) {
  ASSERT_EQ(gate().ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  S().Write16(0x20000100, 0x4770);
  ASSERT_EQ(gate().SetBreakpoint(0x20000100, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  ASSERT_EQ(S().Read16(0x20000100), 0xBEBE);
  S().records.clear();
  ASSERT_EQ(gate().open(DBGDEV_MODE_USB, 1), DBGDEV_OK);
  EXPECT_EQ(S().Read16(0x20000100), 0x4770);
  EXPECT_FALSE(S().Of(0xF221).empty());
  EXPECT_EQ(S().closeCalls, 1);
  // The new layer has no probe open yet.
  uint8_t v[7];
  EXPECT_EQ(gate().GetVersion(v), DBGDEV_E_NO_PROBE);
}

TEST_F(DbgDevAccessGate, CloseWorksWithALostProbe) {
  S().sendResults.assign(100, 0); // nothing gets through any more
  gate().close();
  EXPECT_FALSE(gate().isOpen());
  EXPECT_EQ(S().closeCalls, 1);
}

// A probe found lost is asked nothing more, by any operation, until the
// gate is closed; the close sends nothing either, and a new open starts
// afresh.
TEST_F(DbgDevAccessGate, LostProbeIsAskedNothingUntilTheGateCloses) {
  ASSERT_EQ(gate().ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  ASSERT_EQ(gate().SetBreakpoint(0x20000100, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  gate().markLost(gate().opening());
  ASSERT_TRUE(gate().isLost());
  const int sends = S().sendCalls;
  const std::vector<int> results = EveryOperation(gate());
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], DBGDEV_E_USB) << "operation " << i;
  }
  EXPECT_EQ(S().sendCalls, sends);
  EXPECT_FALSE(gate().pauseUnlessLost(0));

  gate().close();
  EXPECT_EQ(S().sendCalls, sends) << "a lost probe is closed without a record";
  EXPECT_EQ(S().closeCalls, 1);
  EXPECT_FALSE(gate().isLost());
  ASSERT_EQ(gate().open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
  ASSERT_EQ(gate().OpenDevice(fake.Dir(), 0, 0), DBGDEV_OK);
  uint8_t v[7];
  EXPECT_EQ(gate().GetVersion(v), DBGDEV_OK);
  EXPECT_TRUE(gate().pauseUnlessLost(0));
}

// A thread waiting to retry is woken by the loss another thread finds, and
// one that starts to wait after it does not wait at all.
TEST_F(DbgDevAccessGate, PauseEndsWhenAnotherThreadFindsTheProbeLost) {
  constexpr unsigned kHour = 3600 * 1000;
  // A pause of an hour that the loss did not end can be neither joined nor
  // left behind: after a generous bound the test program ends, failed,
  // instead of hanging until an outside time-out.
  auto pauseEnds = [](std::future<bool>& waited, const char* what) {
    if (waited.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << what << " still waits 120 s after the loss; ending the test program";
      std::fflush(stdout);
      std::_Exit(1);
    }
    return waited.get();
  };
  std::future<bool> before =
      std::async(std::launch::async, [] { return gate().pauseUnlessLost(kHour); });
  gate().markLost(gate().opening());
  EXPECT_FALSE(pauseEnds(before, "a pause begun before the loss"));
  std::future<bool> after =
      std::async(std::launch::async, [] { return gate().pauseUnlessLost(kHour); });
  EXPECT_FALSE(pauseEnds(after, "a pause begun after the loss"));
}

// A loss belongs to the opening its failed reads were made in: a caller
// whose retries outlived a close and a new open marks nothing, and the
// probe opened since stays usable.
TEST_F(DbgDevAccessGate, LossOfAnEarlierOpeningLeavesTheProbeOpenedSince) {
  uint32_t status = 0;
  uint32_t readIn = 0;
  ASSERT_EQ(gate().GetCoreStatus(&status, 0, &readIn), DBGDEV_OK);
  const uint32_t first = gate().opening();
  EXPECT_NE(first, 0u);
  EXPECT_EQ(readIn, first) << "a status read names the opening it was made in";

  gate().close();
  EXPECT_EQ(gate().opening(), 0u);
  EXPECT_EQ(gate().GetCoreStatus(&status, 0, &readIn), DBGDEV_E_NO_DRIVER);
  EXPECT_EQ(readIn, 0u) << "a read of the closed gate names no opening";
  gate().markLost(first);
  gate().markLost(0);
  ASSERT_EQ(gate().open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
  ASSERT_EQ(gate().OpenDevice(fake.Dir(), 0, 0), DBGDEV_OK);
  const uint32_t second = gate().opening();
  EXPECT_NE(second, 0u);
  EXPECT_NE(second, first);

  // Late marks, for the closed opening and for none, after the new open.
  gate().markLost(first);
  gate().markLost(0);
  EXPECT_FALSE(gate().isLost());
  EXPECT_TRUE(gate().pauseUnlessLost(0));
  const int sends = S().sendCalls;
  uint8_t v[7];
  EXPECT_EQ(gate().GetVersion(v), DBGDEV_OK);
  EXPECT_EQ(gate().GetCoreStatus(&status, 0, &readIn), DBGDEV_OK);
  EXPECT_EQ(readIn, second);
  EXPECT_GT(S().sendCalls, sends) << "the probe opened since is asked";

  // Its own loss still counts.
  gate().markLost(second);
  EXPECT_TRUE(gate().isLost());
  EXPECT_EQ(gate().GetVersion(v), DBGDEV_E_USB);

  // Reopened with another access port: a new opening again.
  ASSERT_EQ(gate().open(DBGDEV_MODE_USB, 1), DBGDEV_OK);
  EXPECT_NE(gate().opening(), second);
  EXPECT_FALSE(gate().isLost());
}

// Threads that mark the loss of openings already closed, while another
// closes and opens the gate over and over: none of them reaches an opening
// made after its own, and a waiter is never woken by them. The threads
// start together, and each round looks at the new opening only once every
// marker has marked the closed one after the open: a gate that took a late
// mark for the open probe fails every round, not only when a marker
// happens to run at the right moment.
TEST_F(DbgDevAccessGate, LateLossesNeverReachTheOpeningMadeSince) {
  constexpr int kRounds = 200;
  constexpr int kMarkers = 3;
  std::atomic<uint32_t> closedOpening{0};
  // The round whose open is over; each marker tells the last round it
  // marked the closed opening in, counted only for a mark begun after it.
  std::atomic<int> round{0};
  std::array<std::atomic<int>, kMarkers> markedIn{};
  std::atomic<bool> done{false};
  std::atomic<int> falseLosses{0};
  std::latch started(kMarkers + 2); // the markers, the waiter and the rounds
  std::vector<std::thread> markers;
  for (int t = 0; t < kMarkers; ++t) {
    markers.emplace_back([&, t] {
      started.arrive_and_wait();
      while (!done.load()) {
        const int r = round.load();
        gate().markLost(closedOpening.load());
        markedIn[t].store(r);
      }
    });
  }
  std::thread waiter([&] {
    started.arrive_and_wait();
    while (!done.load()) {
      if (!gate().pauseUnlessLost(1)) {
        ++falseLosses;
      }
    }
  });
  started.arrive_and_wait();
  int lostRounds = 0;
  for (int i = 1; i <= kRounds; ++i) {
    const uint32_t opening = gate().opening();
    gate().close();
    closedOpening.store(opening);
    if (gate().open(DBGDEV_MODE_USB, 0) != DBGDEV_OK) {
      ADD_FAILURE() << "round " << i << ": the gate does not open";
      break;
    }
    round.store(i);
    for (auto& m : markedIn) {
      while (m.load() < i) {
        std::this_thread::yield();
      }
    }
    if (gate().isLost()) {
      ++lostRounds;
    }
  }
  done.store(true);
  for (auto& m : markers) {
    m.join();
  }
  waiter.join();
  EXPECT_EQ(lostRounds, 0) << "of " << kRounds << " rounds, the opening made since was lost";
  EXPECT_EQ(falseLosses.load(), 0) << "pauses ended by a late loss";
  EXPECT_FALSE(gate().isLost());
}

TEST_F(DbgDevAccessGate, FailedRegisterBlockReadLeavesTheCallersBlock) {
  CoreRegisterBlock block;
  memset(&block, 0xA5, sizeof block);
  CoreRegisterBlock copy = block;
  S().forcedStatus[0xF23A].push_back(5);
  EXPECT_EQ(gate().ReadAllRegisters(&block, 0), DBGDEV_E_NO_TARGET);
  EXPECT_EQ(memcmp(&block, &copy, sizeof block), 0);
  S().regs[3] = 33;
  ASSERT_EQ(gate().ReadAllRegisters(&block, 0), DBGDEV_OK);
  EXPECT_EQ(block.word[3], 33u);
  EXPECT_EQ(gate().ReadAllRegisters(nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
}

TEST_F(DbgDevAccessGate, TraceDataIsClippedToTheCallersCapacity) {
  S().trace.resize(300);
  for (size_t i = 0; i < 300; ++i)
    S().trace[i] = static_cast<uint8_t>(i);
  uint8_t buf[100];
  uint16_t count = 0;
  ASSERT_EQ(gate().ReadTraceData(buf, 100, &count), DBGDEV_OK);
  EXPECT_EQ(count, 100);
  EXPECT_EQ(buf[99], 99);
  EXPECT_EQ(S().trace.size(), 200u);
  ASSERT_EQ(gate().ReadTraceData(buf, 100, &count), DBGDEV_OK);
  EXPECT_EQ(buf[0], 100);
  S().trace.clear();
  ASSERT_EQ(gate().ReadTraceData(buf, 100, &count), DBGDEV_OK);
  EXPECT_EQ(count, 0);
}

TEST_F(DbgDevAccessGate, SoftwareBreakpointQuestionAndCurrentClockOnly) {
  uint8_t flag = 9;
  ASSERT_EQ(gate().IsSoftwareBreakpoint(0x20000000, &flag), DBGDEV_OK);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(gate().SetBreakpoint(0x20000000, 1, 0, DBGDEV_BP_SOFTWARE), DBGDEV_OK);
  ASSERT_EQ(gate().IsSoftwareBreakpoint(0x20000000, &flag), DBGDEV_OK);
  EXPECT_EQ(flag, 1);
  uint32_t current = 0;
  ASSERT_EQ(gate().GetComFreqList(0, &current, nullptr, nullptr), DBGDEV_OK);
  EXPECT_EQ(current, 4000u);
  EXPECT_EQ(gate().GetProbeGeneration(), 3);
}

// Several threads drive the gate at once, one of them holding the gate's
// mutex across a read-modify-write as the register modules do. No record
// may interleave and the read-modify-writes must not lose updates.
TEST_F(DbgDevAccessGate, ManyThreadsThroughTheGate) {
  ASSERT_EQ(gate().ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  S().Write32(0x20000000, 0);
  constexpr int kThreads = 4;
  constexpr int kRounds = 150;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ScopedLock lock(gate().mutex());
        if (!gate().isOpen()) {
          ++failures;
          continue;
        }
        uint8_t w[4];
        if (gate().ReadMemory(0x20000000, w, 4, nullptr, 0) != DBGDEV_OK)
          ++failures;
        uint32_t v = w[0] | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24;
        ++v;
        uint8_t o[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                        static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        if (gate().WriteMemory(0x20000000, o, 4, nullptr, 0) != DBGDEV_OK)
          ++failures;
        uint32_t status;
        if (gate().GetCoreStatus(&status, t % 2) != DBGDEV_OK)
          ++failures;
        uint8_t block[16];
        if (gate().ReadMemory(0x20000101, block, 13, nullptr, 0) != DBGDEV_OK)
          ++failures;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(S().Read32(0x20000000), static_cast<uint32_t>(kThreads * kRounds));
  // Every transfer is directly followed by its own status query.
  const auto& rs = S().records;
  for (size_t i = 0; i + 1 < rs.size(); ++i) {
    uint16_t c = rs[i].Command();
    if (c == 0xF207 || c == 0xF208 || c == 0xF247 || c == 0xF20C) {
      EXPECT_EQ(rs[i + 1].Command(), 0xF23E) << i;
    }
  }
}

namespace {

FakePravelState* g_exitState = nullptr;

// Registered before the gate exists, so it runs after the gate's own
// at-exit hook has closed the probe.
void _ReportAfterGateExit() {
  if (g_exitState != nullptr && g_exitState->Read16(0x20000100) == 0x4770 &&
      g_exitState->closeCalls == 1) {
    fprintf(stderr, "probe closed and code restored at exit\n");
  }
}

} // namespace

// A program that ends with the probe still open leaves the target without
// the breakpoints it set, and the probe closed.
TEST(DbgDevAccessGateExit, AtExitClosesTheProbeAndRemovesBreakpoints) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        static FakeDriverHandle fake(FAKE_DIR_FULL);
        g_exitState = &fake.S();
        std::atexit(&_ReportAfterGateExit);
        DbgDevAccess& g = DbgDevAccess::getInstance();
        g.open(DBGDEV_MODE_USB, 0);
        g.OpenDevice(FAKE_DIR_FULL, 0, 0);
        g.ConnectTarget(1, 0, 0, 0, 1, 0, 0, {});
        fake.S().Write16(0x20000100, 0x4770);
        g.SetBreakpoint(0x20000100, 1, 0, DBGDEV_BP_SOFTWARE);
        if (fake.S().Read16(0x20000100) == 0xBEBE)
          std::exit(0);
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "probe closed and code restored at exit");
}
