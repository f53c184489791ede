// A probe lost under the device and its sessions: once a status read has
// spent its retries, nothing asks the probe again, whichever thread or
// packet comes next, and every session ends.
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "device_test_support.h"
#include "modules/breakpoint_module.h"
#include "modules/register_module.h"
#include "rsp_client.h"
#include "server_process.h"
#include "session_device_test.h"
#include "session_harness.h"

namespace {

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

constexpr const char* kRetrying = "Failed to get status, Target not responding, retrying";

// How long a caller woken by the loss may take to end: generous, for a
// loaded machine and sanitizer builds, yet far below the hour of retry
// pause the tests set, which only the loss can cut short.
constexpr int kEndBoundMs = 120000;

// A caller still in its retry pause after the bound is one the loss did not
// wake: it can be neither joined nor left behind (it would run into the next
// test), and the device's poll thread could not be stopped either. The test
// program ends here with the test failed instead of hanging until an
// outside time-out.
void EndProgramUnless(bool ended, const char* what) {
  if (ended) {
    return;
  }
  ADD_FAILURE() << what << " did not end within " << kEndBoundMs / 1000
                << " s of the loss; ending the test program";
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// A thread that runs one device call and tells its end.
class BoundedCall {
public:
  explicit BoundedCall(std::function<void()> call)
      : thread_([this, call = std::move(call)] {
          call();
          std::lock_guard<std::mutex> lock(mutex_);
          ended_ = true;
          endedChanged_.notify_all();
        }) {}
  // Joins the thread when it ends within the bound, else ends the program.
  void Join(const char* what) {
    bool ended = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      ended = endedChanged_.wait_for(lock, std::chrono::milliseconds(kEndBoundMs),
                                     [this] { return ended_; });
    }
    EndProgramUnless(ended, what);
    thread_.join();
  }
  ~BoundedCall() {
    if (thread_.joinable()) {
      // Left by a failed assertion: the loss ends the pause if nothing else.
      DbgDevAccess::getInstance().markLost(DbgDevAccess::getInstance().opening());
      Join("a caller left waiting by a failed step");
    }
  }

private:
  std::mutex mutex_;
  std::condition_variable endedChanged_;
  bool ended_ = false;
  std::thread thread_;
};

class DeviceLossTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    AddProbe("m3.probe");
    ASSERT_EQ(Connect(), 0);
    events_.Clear();
  }
};

// The poll thread and a session's status read both wait to retry when a
// third caller finds the probe lost: both stop at once, and every later
// operation fails without a record reaching the probe.
TEST_F(DeviceLossTest, RetriesUnderWayEndWithTheLossAndNothingAsksTheProbeAfterIt) {
  LogCapture log;
  // No retry sequence ends by itself: only the loss ends them.
  QuorraDevice::setStatusRetryPause(3600 * 1000);
  ASSERT_EQ(device_->Device_Run(), 0);
  Unplug(true);
  int status = 0;
  BoundedCall reader([&] { status = device_->Device_GetStatus(); });
  // Both have failed one read and wait for their first retry.
  ASSERT_TRUE(waitUntil([&] { return Occurrences(log.Text(), kRetrying) >= 2; })) << log.Text();
  const unsigned before = Refused();
  DbgDevAccess::getInstance().markLost(DbgDevAccess::getInstance().opening());
  reader.Join("the session's status read");
  EXPECT_EQ(status, kDeviceStatusNoAnswer);
  EndProgramUnless(events_.WaitFor(TARGET_EVENT_CONNECTION_LOST, kEndBoundMs), "the poll thread");
  EXPECT_EQ(events_.Count(TARGET_EVENT_CONNECTION_LOST), 1u);

  uint8_t bytes[4] = {};
  uint32_t watch = 0;
  CoreRegisterBlock block{};
  const std::pair<const char*, std::function<bool()>> calls[] = {
      {"status", [&] { return device_->Device_GetStatus() == kDeviceStatusNoAnswer; }},
      {"halt", [&] { return device_->Device_Halt() != 0; }},
      {"run", [&] { return device_->Device_Run() != 0; }},
      {"step", [&] { return device_->Device_Step() != 0; }},
      {"read", [&] { return device_->ReadMemory(0x20000000, bytes, 4) != 0; }},
      {"write", [&] { return device_->WriteMemory(0x20000000, bytes, 4) != 0; }},
      {"reset", [&] { return device_->Device_Reset(QUORRA_RESET_SYSTEM) != 0; }},
      {"breakpoint",
       [&] { return device_->getBreakpointModule()->addBreakpoint(0x08000100, false) != 0; }},
      {"registers", [&] { return device_->getRegisterModule()->readRegisterBlock(block) != 0; }},
      {"halt reason", [&] { return device_->Device_GetHaltReason(watch) == HALT_REASON_NONE; }},
  };
  for (const auto& call : calls) {
    EXPECT_TRUE(call.second()) << call.first;
    EXPECT_EQ(Refused(), before) << call.first << " asked the lost probe";
  }
}

// Closing the device (a session's end, the hand-off to the programming
// tool, the server's shut-down) while the poll waits to retry a failed
// status read ends the poll at once: the retries are cut short, which marks
// no loss and tells none. The retry pause is an hour, so only the close can
// end it within the bound.
TEST_F(DeviceLossTest, ClosingTheDeviceEndsThePollsRetriesWithoutALoss) {
  LogCapture log;
  QuorraDevice::setStatusRetryPause(3600 * 1000);
  Unplug(true);
  ASSERT_TRUE(waitUntil([&] { return log.Contains(kRetrying); })) << log.Text();
  BoundedCall close([&] { device_->deInit(); });
  close.Join("the device's close");
  EXPECT_FALSE(device_->isPolling());
  EXPECT_EQ(events_.Count(TARGET_EVENT_CONNECTION_LOST), 0u) << log.Text();
  EXPECT_FALSE(log.Contains("TMO (Max Retries)")) << log.Text();
}

// A download whose probe is gone (the poll waits to retry, and the probe
// stays silent through the download's own reads) starts no programming
// tool: the probe is lost for every caller at once, told once, and the
// retries are not waited for.
TEST_F(DeviceLossTest, ADownloadStartsNoToolOnAProbeThatIsGone) {
  LogCapture log;
  QuorraDevice::setStatusRetryPause(3600 * 1000);
  const uint8_t block[4] = {1, 2, 3, 4};
  ASSERT_EQ(device_->WriteFlash(0x08000000, block, sizeof block), 0);
  Unplug(true);
  ASSERT_TRUE(waitUntil([&] { return log.Contains(kRetrying); })) << log.Text();
  int result = 0;
  BoundedCall done([&] { result = device_->WriteFlashDone(); });
  done.Join("the download");
  EXPECT_EQ(result, -1);
  EXPECT_TRUE(DbgDevAccess::getInstance().isLost());
  EXPECT_EQ(events_.Count(TARGET_EVENT_CONNECTION_LOST), 1u) << log.Text();
  EXPECT_FALSE(log.Contains("Switching to QuorraTessaroProgrammer")) << log.Text();
  EXPECT_FALSE(std::filesystem::exists(base_ + "/sim/programmer-calls.txt"));
  EXPECT_EQ(device_->EraseFlash(), -1) << "nor does an erase";
  EXPECT_FALSE(std::filesystem::exists(base_ + "/sim/programmer-calls.txt"));
}

// The server's sessions over the device: the test holds the device lock
// while each session has a request in hand, the probe goes, the poll
// thread tells the loss, and only then do the requests get the device.
using SessionLossTest = SessionDeviceTest;

TEST_F(SessionLossTest, RequestsThatComeAfterTheLossNeverAskTheProbeAndEverySessionEnds) {
  LogCapture log;
  struct Request {
    const char* what;
    std::string bytes;
    std::string reply; // before the connection closes
  };
  // No error reply once the probe is lost: GDB takes one to a resume or an
  // interrupt for a stop, and blames one to a breakpoint on the user. The
  // clients show no stop, so none of these is a request where GDB cannot
  // take its connection closed.
  const Request requests[] = {
      {"vCont;c", rspFrame("vCont;c"), ""},
      {"g", rspFrame("g"), ""},
      {"m", rspFrame("m20000000,4"), ""},
      {"Z1", rspFrame("Z1,8000100,2"), ""},
      {"Ctrl-C", "\x03", ""},
  };
  std::vector<std::unique_ptr<RspClient>> clients;
  for (size_t i = 0; i <= std::size(requests); ++i) {
    clients.push_back(connectSession(manager, server, sessions));
    ASSERT_TRUE(clients.back()->connected());
  }
  RspClient& idle = *clients.back(); // a second client with nothing to ask
  // The core runs, and the session that interrupts it waits for its stop.
  RspClient& interrupter = *clients[std::size(requests) - 1];
  interrupter.send(rspFrame("vCont;c"));
  ASSERT_EQ(interrupter.read(1, 60000), "+");
  ASSERT_TRUE(events_.WaitFor(TARGET_EVENT_RUNNING, 60000));

  device->lock();
  for (size_t i = 0; i < std::size(requests); ++i) {
    clients[i]->send(requests[i].bytes);
    if (requests[i].bytes[0] == '$') {
      // Acknowledged: the session handles it as soon as it gets the lock.
      EXPECT_EQ(clients[i]->read(1, 60000), "+") << requests[i].what;
    }
  }
  EXPECT_TRUE(
      waitUntil([&] { return log.Contains("Received Ctrl-C from the client"); }));
  Unplug(true);
  const bool told = events_.WaitFor(TARGET_EVENT_CONNECTION_LOST, 60000);
  const unsigned atLoss = Refused();
  device->unlock();
  ASSERT_TRUE(told);

  for (size_t i = 0; i < std::size(requests); ++i) {
    EXPECT_EQ(clients[i]->read(7, 60000), requests[i].reply) << requests[i].what;
    EXPECT_TRUE(clients[i]->waitClosed(60000)) << requests[i].what;
  }
  EXPECT_TRUE(idle.waitClosed(60000)) << "the idle client is let go";
  EXPECT_EQ(Refused(), atLoss) << "a request asked the lost probe";
  EXPECT_TRUE(waitUntil([&] {
    return Occurrences(log.Text(), "GDB session terminated: Device connection lost") ==
           clients.size();
  })) << log.Text();
}

// The probe goes while every client is stopped, and the poll thread's
// retries take an hour: a client's request that meets the loss, the
// request another client has pending behind it, and a client that connects
// meanwhile are each answered (their connections closed, or an error where
// GDB could not take the close) and their sessions end as the device's loss
// while the retries still run, never held until the retries are spent.
TEST_F(SessionLossTest, RequestsDuringTheRetriesAreNotHeldUntilTheyAreSpent) {
  LogCapture log;
  QuorraDevice::setStatusRetryPause(3600 * 1000);
  auto first = connectSession(manager, server, sessions);
  auto second = connectSession(manager, server, sessions);
  ASSERT_TRUE(first->connected() && second->connected());
  EXPECT_EQ(first->exchange("?", 8, 60000), "+$S05#b8");
  EXPECT_EQ(second->exchange("?", 8, 60000), "+$S05#b8");
  Unplug(true);
  // The poll thread has met the loss and waits for its first retry.
  ASSERT_TRUE(waitUntil([&] { return log.Contains(kRetrying); })) << log.Text();

  // The resume's status read, and the memory read behind it on the device
  // lock. The second client shows a stop (its "?" was answered): its read
  // keeps the error, and its next request that GDB makes only after a stop
  // ends the session.
  first->send(rspFrame("vCont;c"));
  second->send(rspFrame("m20000000,4"));
  const bool firstClosed = first->waitClosed(60000);
  const std::string secondReply = second->read(8, 60000);
  second->send(rspFrame("vCont;c"));
  const bool secondClosed = second->waitClosed(60000);
  std::unique_ptr<RspClient> third;
  bool thirdClosed = false;
  if (firstClosed && secondClosed) {
    third = std::make_unique<RspClient>(server.getPort());
    EXPECT_TRUE(manager.createSession(server.WaitConnection()));
    thirdClosed = third->waitClosed(60000);
  }
  const bool spent = DbgDevAccess::getInstance().isLost();
  // Whatever was left waiting: the loss ends the retries.
  DbgDevAccess::getInstance().markLost(DbgDevAccess::getInstance().opening());
  EXPECT_TRUE(firstClosed) << "the client whose resume met the loss";
  EXPECT_EQ(secondReply, "+$E31#a9") << "the client whose request waited behind it";
  EXPECT_TRUE(secondClosed) << "the client whose request waited behind it";
  EXPECT_TRUE(thirdClosed) << "a client that connected meanwhile";
  EXPECT_FALSE(spent) << "the retries were spent before the clients were let go";
  // The third ends at its halt on connection, with its reason.
  EXPECT_TRUE(waitUntil([&] {
    return Occurrences(log.Text(), "GDB session terminated: Device connection lost") == 3;
  })) << log.Text();
  EXPECT_TRUE(log.Contains("the probe does not answer at the client's connection")) << log.Text();
}

// The program over the stand-in: the probe goes while the core runs, the
// client then interrupts or reads the registers. The session ends, and the
// persistent server, stopped afterwards, exits with 0 and, in a sanitizer
// build, with nothing left allocated.
TEST_F(DeviceTest, PersistentServerStoppedAfterALossDuringARunExitsCleanly) {
  AddProbe("m3.probe");
  const std::string unplugged = base_ + "/sim/unplugged";
  for (const std::string& after : {std::string("\x03"), rspFrame("g")}) {
    SCOPED_TRACE(after == "\x03" ? "Ctrl-C" : "g");
    std::remove(unplugged.c_str());
    const uint16_t port = freeLoopbackPort();
    ServerProcess server(PRODUCT_SERVER_PATH,
                         {"-p", std::to_string(port), "-e", "-qp",
                          base_ + "/QuorraTessaroProgrammer/bin"},
                         {}, base_ + "/work");
    ASSERT_TRUE(server.waitOutput("Waiting for debugger connection", 120000)) << server.output();
    {
      RspClient client(port);
      ASSERT_TRUE(client.connected());
      client.send(rspFrame("vCont;c"));
      ASSERT_TRUE(server.waitOutput("handle_vCont_c, continue thread", 60000)) << server.output();
      std::ofstream(unplugged).close();
      client.send(after);
      EXPECT_TRUE(client.waitClosed(120000)) << server.output();
    }
    ASSERT_TRUE(server.waitOutput("GDB session terminated: Device connection lost", 60000))
        << server.output();
    server.signal(SIGTERM);
    EXPECT_EQ(exitCode(server.waitExit(120000)), 0) << server.output();
    EXPECT_EQ(server.output().find("LeakSanitizer"), std::string::npos) << server.output();
  }
  std::remove(unplugged.c_str());
}

} // namespace
