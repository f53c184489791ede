#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "rsp_client.h"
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

} // namespace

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
