#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "../../../base/tests/no_free_descriptor.h"
#include "server_test_util.h"
#include "rsp_client.h"
#include "server/accept_failures.h"
#include "server/dbg_log.h"
#include "server/sockets.h"

namespace {

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point t) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// A connected pair: the server side as ClientSocket, the peer as RspClient.
struct Connection {
  ServerSocket server{0};
  std::unique_ptr<RspClient> peer;
  std::shared_ptr<ClientSocket> socket;
  Connection() {
    peer = std::make_unique<RspClient>(server.getPort());
    socket = server.WaitConnection();
  }
};

// Until `done` holds; 30 s is a hang guard only.
template <class F> bool WaitUntil(F done) {
  for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
    if (done()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

} // namespace

// A run of failed accepts, as both listeners of the server keep it: told
// once when it begins, with its length when an accept ends it, and every
// failure followed by the pause (its length a lower bound, which holds on
// any machine however busy).
TEST(AcceptFailures, ARunIsToldOnceAndItsEndWithItsLength) {
  const struct {
    const char* name;
    const char* events; // f: a failed accept, a: one that took a client, w: a new wait
    const char* told;
  } cases[] = {
      {"no failure", "a", ""},
      {"one failure", "fa", "first, after 1; "},
      {"a run of three", "fffa", "first, after 3; "},
      {"two runs", "ffafffa", "first, after 2; first, after 3; "},
      {"a run not ended", "ff", "first, "},
      {"a new wait ends a run untold", "ffwfa", "first, first, after 1; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AcceptFailures failures;
    std::string told;
    unsigned failed = 0, run = 0;
    const auto t = Clock::now();
    for (const char* e = c.events; *e; ++e) {
      if (*e == 'f') {
        failures.failed([&] { told += "first, "; });
        ++failed;
        ++run;
      } else if (*e == 'a') {
        failures.ended([&](unsigned n) { told += "after " + std::to_string(n) + "; "; });
        run = 0;
      } else {
        failures.ended();
        run = 0;
      }
      EXPECT_EQ(failures.count(), run) << e - c.events;
    }
    EXPECT_EQ(told, c.told);
    EXPECT_GE(msSince(t), static_cast<long>(failed) * AcceptFailures::kPauseMs);
  }
}

// Any local process that holds enough connections can leave the server
// without a free descriptor. The accept that fails then is told once, the
// listener stays, and the waiting client is taken once a descriptor is free.
TEST(ServerSocket, AnAcceptWithoutAFreeDescriptorWaitsForOne) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer tree checks every call on the logger's shared handle with
  // UBSan's vptr check, which looks at memory through a pipe of its own and
  // takes the failed pipe for a bad object.
  GTEST_SKIP() << "needs free descriptors under UBSan";
#endif
  LogFile log;
  ServerSocket server(0);
  RspClient client(server.getPort());
  ASSERT_TRUE(client.connected());
  std::future<std::shared_ptr<ClientSocket>> waiter;
  {
    NoFreeDescriptor limit;
    waiter = std::async(std::launch::async, [&server] { return server.WaitConnection(); });
    EXPECT_TRUE(log.waitFor("Accept failed on port"));
    // A few more rounds of the failing accept, told no more.
    EXPECT_TRUE(WaitUntil([&] { return server.failedAccepts() >= 4; })) << server.failedAccepts();
  }
  std::shared_ptr<ClientSocket> accepted;
  EXPECT_NO_THROW(accepted = waiter.get());
  EXPECT_TRUE(accepted);
  const std::string text = log.text();
  size_t told = 0;
  for (size_t at = 0; (at = text.find("Accept failed on port", at)) != std::string::npos; ++at) {
    ++told;
  }
  EXPECT_EQ(told, 1u) << text;
  EXPECT_NE(text.find("Too many open files"), std::string::npos) << text;
  const size_t end = text.find("Accepting again on port");
  ASSERT_NE(end, std::string::npos) << text;
  unsigned port = 0, length = 0;
  ASSERT_EQ(std::sscanf(text.c_str() + end, "Accepting again on port %u after %u failed accepts",
                        &port, &length),
            2)
      << text;
  EXPECT_GE(length, 4u) << text;
  EXPECT_EQ(server.failedAccepts(), 0u);
}

// A listener that can no longer work (shut down under the server) is still a
// failure of the accept.
TEST(ServerSocket, AListenerShutDownUnderTheServerFailsTheAccept) {
  ServerSocket server(0);
  const int listener = listenerOf(server.getPort());
  ASSERT_GE(listener, 0);
  ASSERT_EQ(shutdown(listener, SHUT_RDWR), 0);
  try {
    server.WaitConnection();
    FAIL() << "the accept on a listener that was shut down succeeded";
  } catch (const char* e) {
    EXPECT_STREQ(e, "ACCEPT_ERR");
  }
}

TEST(ServerSocket, ListensOnLoopbackOnly) {
  ServerSocket server(0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  // Peek at the listening address through a client connection's peer name.
  RspClient client(server.getPort());
  ASSERT_TRUE(client.connected());
  auto accepted = server.WaitConnection();
  ASSERT_TRUE(accepted);
  ASSERT_EQ(getsockname(accepted->descriptor(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_EQ(ntohl(addr.sin_addr.s_addr), INADDR_LOOPBACK);
}

TEST(ServerSocket, StopBeforeWaitReturnsEmptyAtOnce) {
  ServerSocket server(0);
  server.stop();
  const auto t = Clock::now();
  EXPECT_FALSE(server.WaitConnection());
  EXPECT_LT(msSince(t), 200);
}

TEST(ServerSocket, StopWhileWaitingReturnsWithinAPollPeriod) {
  ServerSocket server(0);
  auto waiter = std::async(std::launch::async, [&server] { return server.WaitConnection(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto t = Clock::now();
  server.stop();
  EXPECT_FALSE(waiter.get());
  EXPECT_LT(msSince(t), 300);
}

TEST(ServerSocket, SecondSocketOnABusyPortThrowsBindError) {
  ServerSocket first(0);
  try {
    ServerSocket second(first.getPort());
    FAIL() << "bind succeeded twice";
  } catch (const char* e) {
    EXPECT_STREQ(e, "BIND_ERR");
  }
}

TEST(ServerSocket, PortCanBeReboundRightAfterAClose) {
  uint16_t port;
  {
    Connection c; // leaves a connection behind in TIME_WAIT
    port = c.server.getPort();
    c.socket.reset();
  }
  EXPECT_NO_THROW(ServerSocket again(port));
}

TEST(ServerSocket, AcceptedConnectionsSendWithoutNagleDelay) {
  // A "+" written on its own must not wait for the peer's delayed ACK.
  Connection c;
  int on = 0;
  socklen_t len = sizeof on;
  ASSERT_EQ(getsockopt(c.socket->descriptor(), IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
  EXPECT_NE(on, 0);
}

TEST(ClientSocket, ReadAfterPeerCloseIsZero) {
  Connection c;
  c.peer->close();
  char buf[8];
  EXPECT_EQ(c.socket->waitReadable(1000000, nullptr), 1);
  EXPECT_EQ(c.socket->read(buf, sizeof buf), 0);
}

TEST(ClientSocket, WriteOfNothingSendsNothing) {
  Connection c;
  EXPECT_EQ(c.socket->write("", 0), 0);
  EXPECT_EQ(c.peer->readAvailable(20), "");
}

TEST(ClientSocket, WriteToAVanishedPeerFailsWithoutASignal) {
  Connection c;
  c.peer->close();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string block(65536, 'x');
  int r = 0;
  for (int i = 0; i < 50 && r >= 0; ++i) {
    r = c.socket->write(block.data(), static_cast<int>(block.size()));
  }
  EXPECT_EQ(r, -1);
  EXPECT_NE(c.socket->getLastError(), 0);
}

TEST(ClientSocket, WriteToAPeerThatStopsReadingTimesOut) {
  Connection c;
  c.socket->setSendTimeout(200);
  const std::string block(1 << 20, 'x');
  const auto t = Clock::now();
  int r = 0;
  for (int i = 0; i < 64 && r >= 0; ++i) {
    r = c.socket->write(block.data(), static_cast<int>(block.size()));
  }
  EXPECT_EQ(r, -1);
  EXPECT_LT(msSince(t), 5000);
}

TEST(ClientSocket, WaitReadableHonoursCancelAndTimeOut) {
  Connection c;
  const bool cancel = true;
  auto t = Clock::now();
  EXPECT_EQ(c.socket->waitReadable(1000000, &cancel), 0);
  EXPECT_LT(msSince(t), 20);
  t = Clock::now();
  EXPECT_EQ(c.socket->waitReadable(10000, nullptr), 0);
  EXPECT_GE(msSince(t), 9);
  c.peer->send("$");
  EXPECT_EQ(c.socket->waitReadable(1000000, nullptr), 1);
  char ch = 0;
  EXPECT_EQ(c.socket->read(&ch, 1), 1);
  EXPECT_EQ(ch, '$');
}

TEST(ClientSocket, ShutdownWakesABlockedRead) {
  Connection c;
  auto reader = std::async(std::launch::async, [&c] {
    char buf[4];
    return c.socket->read(buf, sizeof buf);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  c.socket->shutdown();
  ASSERT_EQ(reader.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0);
}
