// The SWV trace server against a scripted probe and device: one client at a
// time, the run state followed through device events, drain on halt,
// suspension around a flash download, and the ways a client session ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "server/accept_failures.h"
#include "server/sockets.h"
#include "server_test_util.h"
#include "swv_test_doubles.h"

namespace {

constexpr uint32_t kClock = 2000000;

class SwvSrvTest : public ::testing::Test {
protected:
  void TearDown() override { server.deInit(); }

  // Started on a port the system picks.
  void Start() {
    ASSERT_EQ(server.start(0), 0);
    ASSERT_NE(server.getPort(), 0);
    ASSERT_EQ(server.getState(), SWV_STATE_LISTENING);
  }
  bool WaitState(int state) {
    return WaitFor([&] { return server.getState() == state; });
  }
  // Until the stream thread has taken a client in (or seen it leave): the
  // state alone does not tell while no clock is set.
  bool WaitClient(bool in) {
    return WaitFor([&] { return server.hasClient() == in; });
  }
  std::unique_ptr<TraceClient> Connect() {
    auto client = std::make_unique<TraceClient>(server.getPort());
    EXPECT_TRUE(client->connected());
    return client;
  }
  // A client served with reception running, the target stopped.
  std::unique_ptr<TraceClient> ConnectedClient() {
    server.setSwvClock(kClock);
    Start();
    auto client = Connect();
    EXPECT_TRUE(WaitState(SWV_STATE_CONNECTED));
    return client;
  }

  ScriptedTraceProbe probe;
  SwvEventDevice device;
  SwvSrv server{&device, &probe};
};

TEST_F(SwvSrvTest, StartRefusesFirstGenerationProbeAndListensOnNothing) {
  probe.generation = 1;
  uint16_t port = FreeLoopbackPort();
  EXPECT_EQ(server.start(port), -1);
  EXPECT_EQ(server.getState(), SWV_STATE_IDLE);
  TraceClient client(port);
  EXPECT_FALSE(client.connected());
}

// A trace port whose listener no longer works (shut down under the server)
// fails every accept at once: the failure is told once, the thread pauses
// between its tries instead of spinning, and the server still shuts down.
TEST_F(SwvSrvTest, ListenerThatNoLongerWorksIsToldOnceAndTheServerStillEnds) {
  LogFile log;
  Start();
  const int listener = listenerOf(server.getPort());
  ASSERT_GE(listener, 0);
  ASSERT_EQ(shutdown(listener, SHUT_RDWR), 0);
  ASSERT_TRUE(log.waitFor("Accept failed on the SWV port")) << log.text();
  // The accept thread goes on failing; each try is logged by the socket
  // layer, its run of failures by the thread only once. Tries at least a
  // pause apart: n of them take at least n - 1 pauses, on any machine
  // however busy, where a thread that spins makes hundreds in one.
  using Clock = std::chrono::steady_clock;
  const auto t0 = Clock::now();
  const size_t before = log.count("Accept returned error code");
  ASSERT_TRUE(log.waitFor("Accept returned error code", before + 4)) << log.text();
  const size_t tries = log.count("Accept returned error code") - before;
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_LE(tries, static_cast<size_t>(ms / AcceptFailures::kPauseMs) + 1)
      << tries << " tries in " << ms << " ms";
  EXPECT_EQ(log.count("Accept failed on the SWV port"), 1u) << log.text();
  EXPECT_EQ(server.deInit(), 0);
}

TEST_F(SwvSrvTest, StartFailsWhenTracePortIsInUse) {
  ServerSocket occupant(0);
  EXPECT_EQ(server.start(occupant.getPort()), -1);
  EXPECT_EQ(server.getState(), SWV_STATE_IDLE);
}

TEST_F(SwvSrvTest, ForwardsRawBytesWhileRunningAndDrainsOnHalt) {
  auto client = ConnectedClient();
  ASSERT_EQ(probe.startCalls().size(), 1u);
  EXPECT_EQ(probe.startCalls()[0].clock, kClock);
  EXPECT_EQ(probe.startCalls()[0].size, 4096); // twice the probe's buffer

  // Collected while the target is stopped: nothing is forwarded yet.
  probe.push(std::string("\x01"
                         "a",
                         2));
  EXPECT_EQ(client->drain(0.05), "");

  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  EXPECT_EQ(server.getPollDelayUs(), 3413);                // 2048 bytes x 10 bit times / 2 MHz / 3
  const std::string raw("\x01t\x01i\x00\xff\x03tick", 11); // unframed, zero bytes too
  probe.push(raw);
  EXPECT_EQ(client->readAtLeast(13), std::string("\x01"
                                                 "a",
                                                 2) +
                                         raw);

  // What the probe still holds at the halt is sent before the server rests.
  // The bytes are in the probe before the halt is told: pushed after it, the
  // stream thread could have drained an empty probe already.
  probe.push(std::string(5000, 'z')); // more than one read takes
  device.notifyListeners(TARGET_EVENT_HALTED);
  EXPECT_EQ(server.getState(), SWV_STATE_CONNECTED);
  EXPECT_EQ(server.getPollDelayUs(), SwvSrv::kIdlePollDelayUs);
  EXPECT_EQ(client->readAtLeast(13 + 5000).size(), 13u + 5000u);
  EXPECT_TRUE(WaitFor([&] { return probe.waiting() == 0; }));
}

TEST_F(SwvSrvTest, DisabledOrFailingTracePortKeepsTargetRunConnected) {
  auto client = ConnectedClient();
  device.tracePortEnabled = false;
  device.notifyListeners(TARGET_EVENT_RESUMING);
  EXPECT_EQ(server.getState(), SWV_STATE_CONNECTED);
  device.tracePortEnabled = true;
  device.tracePortResult = -1;
  device.notifyListeners(TARGET_EVENT_RESUMING);
  EXPECT_EQ(server.getState(), SWV_STATE_CONNECTED);
  probe.push("x");
  EXPECT_EQ(client->drain(0.05), "");
}

TEST_F(SwvSrvTest, RunningAndHaltingEventsAloneChangeNothing) {
  auto client = ConnectedClient();
  device.notifyListeners(TARGET_EVENT_RUNNING);
  device.notifyListeners(TARGET_EVENT_HALTING);
  device.notifyListeners(42);
  EXPECT_EQ(server.getState(), SWV_STATE_CONNECTED);
}

TEST_F(SwvSrvTest, FlashDownloadSuspendsAndRestartsReception) {
  auto client = ConnectedClient();
  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));

  device.notifyListeners(TARGET_EVENT_CLOSING);
  EXPECT_EQ(server.getState(), SWV_STATE_SUSPENDED);
  EXPECT_EQ(probe.stopCalls(), 1);
  EXPECT_EQ(server.getPollDelayUs(), SwvSrv::kIdlePollDelayUs);

  probe.setBuffer(10, 20480); // the reconnected probe may differ
  device.notifyListeners(TARGET_EVENT_CONNECTED);
  EXPECT_EQ(server.getState(), SWV_STATE_CONNECTED);
  ASSERT_EQ(probe.startCalls().size(), 2u);
  EXPECT_EQ(probe.startCalls()[1].size, 40960);
  EXPECT_EQ(server.getStreamingPollDelayUs(), 34133);

  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  probe.push("after");
  EXPECT_EQ(client->readAtLeast(5), "after");
  EXPECT_EQ(probe.readCapacity(), 20480u);
}

TEST_F(SwvSrvTest, ClientLeavingWhileStreamingFreesThePortForTheNext) {
  auto first = ConnectedClient();
  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  first->close();
  // Bytes keep coming until a send to the closed peer fails, however long a
  // busy machine keeps the stream thread from getting there.
  ASSERT_TRUE(WaitFor(
      [&] {
        if (server.getState() == SWV_STATE_LISTENING) {
          return true;
        }
        probe.push(std::string(1024, 'q'));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return false;
      },
      60.0));
  EXPECT_GE(probe.stopCalls(), 1);

  // The next client is served; the target still runs, so it streams at once.
  auto second = Connect();
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  probe.failReads(0);
  while (probe.waiting() != 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  probe.push("next");
  EXPECT_NE(second->readAtLeast(4).find("next"), std::string::npos);
}

TEST_F(SwvSrvTest, ClientLeavingWhileTargetIsStoppedIsNoticed) {
  auto first = ConnectedClient();
  first->close();
  ASSERT_TRUE(WaitState(SWV_STATE_LISTENING));
  auto second = Connect();
  EXPECT_TRUE(WaitState(SWV_STATE_CONNECTED));
}

TEST_F(SwvSrvTest, StopEndsTheClientSessionAndServerListensAgain) {
  auto first = ConnectedClient();
  server.stop();
  EXPECT_TRUE(first->closedByServer());
  ASSERT_TRUE(WaitState(SWV_STATE_LISTENING));
  auto second = Connect();
  EXPECT_TRUE(WaitState(SWV_STATE_CONNECTED));
}

TEST_F(SwvSrvTest, ProbeReadErrorDropsTheClient) {
  auto client = ConnectedClient();
  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  probe.failReads(4);
  EXPECT_TRUE(client->closedByServer());
  EXPECT_TRUE(WaitState(SWV_STATE_LISTENING));
}

// A client that arrives before any clock is set must not hold the port for
// the whole run: it is served once the clock comes, and it can leave.
TEST_F(SwvSrvTest, ClientBeforeClockIsServedWhenClockIsSet) {
  Start();
  auto client = Connect();
  ASSERT_TRUE(WaitClient(true));
  EXPECT_EQ(server.getState(), SWV_STATE_LISTENING);
  EXPECT_TRUE(probe.startCalls().empty());

  server.setSwvClock(kClock);
  EXPECT_EQ(server.getState(), SWV_STATE_CONNECTED);
  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  probe.push("late");
  EXPECT_EQ(client->readAtLeast(4), "late");
}

TEST_F(SwvSrvTest, ClientBeforeClockThatLeavesFreesThePort) {
  Start();
  auto first = Connect();
  ASSERT_TRUE(WaitClient(true));
  first->close();
  ASSERT_TRUE(WaitClient(false)) << "the leaving is seen without a clock";
  server.setSwvClock(kClock);
  // Had the idle session kept the port, this client would wait forever.
  auto second = Connect();
  EXPECT_TRUE(WaitState(SWV_STATE_CONNECTED));
}

TEST_F(SwvSrvTest, StopEndsAnIdleClientSessionBeforeClock) {
  Start();
  auto client = Connect();
  // A stop before the session began would end nothing.
  ASSERT_TRUE(WaitClient(true));
  server.stop();
  EXPECT_TRUE(client->closedByServer());
}

TEST_F(SwvSrvTest, ReceptionRefusedLeavesClientWaitingInListening) {
  probe.startResult = 7;
  server.setSwvClock(kClock);
  Start();
  auto client = Connect();
  ASSERT_TRUE(WaitFor([&] { return probe.startCalls().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(server.getState(), SWV_STATE_LISTENING);
  probe.push("x");
  EXPECT_EQ(client->drain(0.05), "");
}

struct BufferCase {
  const char* name;
  uint32_t first;
  uint32_t size;
  uint32_t clock;
  uint16_t announced; // the size handed to the reception command
  uint32_t readChunk; // the most one poll reads
  int64_t streamDelayUs;
};

void PrintTo(const BufferCase& c, std::ostream* os) {
  *os << c.name;
}

class SwvSrvBufferTest : public SwvSrvTest, public ::testing::WithParamInterface<BufferCase> {};

TEST_P(SwvSrvBufferTest, ReceptionSizeAndPollDelayStayInRange) {
  const BufferCase& c = GetParam();
  probe.setBuffer(c.first, c.size);
  server.setSwvClock(c.clock);
  Start();
  auto client = Connect();
  ASSERT_TRUE(WaitState(SWV_STATE_CONNECTED));
  ASSERT_EQ(probe.startCalls().size(), 1u);
  EXPECT_EQ(probe.startCalls()[0].size, c.announced);
  EXPECT_EQ(server.getStreamingPollDelayUs(), c.streamDelayUs);
  device.notifyListeners(TARGET_EVENT_RESUMING);
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  probe.push("x");
  EXPECT_EQ(client->readAtLeast(1), "x");
  EXPECT_EQ(probe.readCapacity(), c.readChunk);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SwvSrvBufferTest,
    ::testing::Values(BufferCase{"Default", 10, 2048, 2000000, 4096, 2048, 3413},
                      BufferCase{"Gen3", 10, 20480, 2000000, 40960, 20480, 34133},
                      // Twice 32 KiB does not fit 16 bits: the most it can say, never 0.
                      BufferCase{"Size32KiB", 10, 32768, 2000000, 65535, 32768, 54613},
                      BufferCase{"Size1MiB", 10, 1u << 20, 2000000, 65535, 65535, 109225},
                      // Slow clocks: hours between polls in 32 bits overflowed; capped.
                      BufferCase{"Clock1Hz", 10, 2048, 1, 4096, 2048,
                                 SwvSrv::kMaxStreamPollDelayUs},
                      BufferCase{"Clock9600Hz", 10, 2048, 9600, 4096, 2048, 711111}),
    [](const ::testing::TestParamInfo<BufferCase>& info) { return info.param.name; });

TEST_F(SwvSrvTest, NoTraceInformationOrEmptyBufferKeepsListening) {
  probe.infoResult = 21;
  server.setSwvClock(kClock);
  Start();
  {
    auto client = Connect();
    ASSERT_TRUE(WaitClient(true));
    EXPECT_EQ(server.getState(), SWV_STATE_LISTENING);
  }
  ASSERT_TRUE(WaitClient(false));
  probe.infoResult = 0;
  probe.setBuffer(10, 0);
  auto client = Connect();
  ASSERT_TRUE(WaitClient(true));
  EXPECT_EQ(server.getState(), SWV_STATE_LISTENING);
  EXPECT_TRUE(probe.startCalls().empty());
}

TEST_F(SwvSrvTest, DeInitTwiceClosesThePortForGood) {
  auto client = ConnectedClient();
  uint16_t port = server.getPort();
  EXPECT_EQ(server.deInit(), 0);
  EXPECT_EQ(server.getState(), SWV_STATE_IDLE);
  EXPECT_TRUE(client->closedByServer());
  EXPECT_GE(probe.stopCalls(), 1);
  EXPECT_EQ(server.deInit(), 0);
  EXPECT_EQ(server.getState(), SWV_STATE_IDLE);
  TraceClient late(port);
  EXPECT_FALSE(late.connected());
  EXPECT_EQ(server.start(port), -1);
  // No longer a listener: events reach nothing.
  device.notifyListeners(TARGET_EVENT_RESUMING);
  EXPECT_EQ(server.getState(), SWV_STATE_IDLE);
}

// A device event told while the server starts: the teller holds the
// device's listener mutex and waits for the server's, which the start holds.
// The start must not wait for the listener mutex in turn, and the event must
// not be lost: the target runs, so a client is streamed to at once.
TEST_F(SwvSrvTest, EventToldWhileTheServerStartsIsTaken) {
  EventObserver observer(device);
  server.setSwvClock(kClock);
  probe.generationGate.arm();
  int started = -2;
  std::jthread starter;
  std::jthread teller;
  GateOpener opener(probe.generationGate); // opened before the threads are joined
  starter = std::jthread([&] { started = server.start(0); });
  ASSERT_TRUE(probe.generationGate.waitArrived()) << "the start holds the server's mutex";
  teller = std::jthread([&] { device.notifyListeners(TARGET_EVENT_RESUMING); });
  ASSERT_TRUE(WaitFor([&] { return !observer.events().empty(); }, 20.0))
      << "the event is being told";
  probe.generationGate.open();
  starter.join();
  teller.join();
  ASSERT_EQ(started, 0);
  EXPECT_EQ(server.getState(), SWV_STATE_LISTENING);

  auto client = Connect();
  ASSERT_TRUE(WaitState(SWV_STATE_STREAMING));
  probe.push("run");
  EXPECT_EQ(client->readAtLeast(3), "run");
}

// A device event told while the server shuts down: its delivery holds the
// device's listener mutex, so the shut-down must unregister without the
// server's mutex, and it ends once the delivery is over.
TEST_F(SwvSrvTest, ShutDownWhileAnEventIsToldEnds) {
  EventObserver observer(device); // told first, so it can hold the delivery
  auto client = ConnectedClient();
  observer.gate.arm();
  std::atomic<bool> ended{false};
  int result = -2;
  std::jthread teller;
  std::jthread stopper;
  GateOpener opener(observer.gate); // opened before the threads are joined
  teller = std::jthread([&] { device.notifyListeners(TARGET_EVENT_HALTED); });
  ASSERT_TRUE(observer.gate.waitArrived());
  stopper = std::jthread([&] {
    result = server.deInit();
    ended = true;
  });
  // The client session ends on the way; the shut-down then unregisters, and
  // that waits for the delivery in progress.
  ASSERT_TRUE(WaitClient(false));
  EXPECT_TRUE(client->closedByServer());
  observer.gate.open();
  if (!WaitFor([&] { return ended.load(); }, 20.0)) {
    // Deadlocked threads cannot be joined: end here rather than hang.
    std::fprintf(stderr, "SwvSrv::deInit did not end while an event was told\n");
    std::abort();
  }
  stopper.join();
  teller.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(server.getState(), SWV_STATE_IDLE);
}

TEST_F(SwvSrvTest, EventsBeforeStartAreIgnored) {
  server.setSwvClock(kClock);
  server.processEvent(SWV_EVENT_CLIENT_IN);
  server.processEvent(SWV_EVENT_TARGET_CONNECTED);
  server.stop();
  EXPECT_EQ(server.getState(), SWV_STATE_IDLE);
  EXPECT_TRUE(probe.startCalls().empty());
}

} // namespace
