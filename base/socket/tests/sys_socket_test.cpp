#include "socket/ws2_api.h"
#include "../../tests/no_free_descriptor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const U32 kLoopback = 0x7F000001u;

// A listener on a free loopback port, closed at the end.
struct Listener {
  SYS_SOCKET sock = SYS_SOCKET_OpenTCP();
  U16 port = 0;
  Listener() {
    EXPECT_GE(sock, 0);
    EXPECT_EQ(SYS_SOCKET_ListenAtTCPAddr(sock, kLoopback, 0, 4), 0);
    EXPECT_EQ(SYS_SOCKET_GetLocalPort(sock, &port), 0);
  }
  ~Listener() { SYS_SOCKET_Close(sock); }
};

// A plain client socket of the C library, so the layer is tested from outside.
int ConnectTo(U16 port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(kLoopback);
  if (connect(s, (sockaddr*)&a, sizeof(a)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// Closing with a zero linger time sends a reset instead of a FIN.
void CloseWithReset(int s) {
  linger l{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(s);
}

SYS_SOCKET AcceptOne(SYS_SOCKET listener) {
  return SYS_SOCKET_Accept(listener, 10000);
}

// A client of the C library and the layer's socket for it.
struct Connection {
  Listener l;
  int client = ConnectTo(l.port);
  SYS_SOCKET server = AcceptOne(l.sock);
  ~Connection() {
    if (client >= 0) {
      close(client);
    }
    SYS_SOCKET_Close(server);
  }
};

// A call that must wait its 10 ms time-out and then give `expected`.
template <class F> void ExpectTenMsWait(F call, int expected) {
  auto start = Clock::now();
  EXPECT_EQ(call(), expected);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  EXPECT_GE(ms, 9);
  EXPECT_LT(ms, 5000); // hang guard only
}

TEST(SysSocket, AcceptOnAQuietListenerTimesOutAfterItsWait) {
  Listener l;
  ExpectTenMsWait([&] { return SYS_SOCKET_Accept(l.sock, 10); }, SYS_SOCKET_ERR_WOULD_BLOCK);
}

// Without a free descriptor the waiting connection cannot be taken: a
// passing failure, and the same listener takes it once one is free.
TEST(SysSocket, AnAcceptWithoutAFreeDescriptorCanBeTriedAgain) {
  Listener l;
  int client = ConnectTo(l.port);
  ASSERT_GE(client, 0);
  {
    NoFreeDescriptor limit;
    errno = 0;
    EXPECT_EQ(SYS_SOCKET_Accept(l.sock, 10000), SYS_SOCKET_ERR_AGAIN);
    EXPECT_EQ(errno, EMFILE);
  }
  SYS_SOCKET s = AcceptOne(l.sock);
  EXPECT_GE(s, 0);
  SYS_SOCKET_Close(s);
  close(client);
}

// A listener that can no longer work: -1, and errno says why.
TEST(SysSocket, AnAcceptOnAListenerThatCannotWorkFails) {
  const struct {
    const char* what;
    std::function<int()> make; // the descriptor to accept on
    int error;
  } cases[] = {
      {"a listener shut down under its owner",
       [] {
         SYS_SOCKET s = SYS_SOCKET_OpenTCP();
         SYS_SOCKET_ListenAtTCPAddr(s, kLoopback, 0, 4);
         shutdown(s, SHUT_RDWR);
         return s;
       },
       EINVAL},
      {"a socket that never listened", [] { return SYS_SOCKET_OpenTCP(); }, EINVAL},
      {"a closed descriptor",
       [] {
         int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
         close(fd);
         return fd;
       },
       EBADF},
      {"no socket at all", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, ENOTSOCK},
  };
  for (const auto& c : cases) {
    const int sock = c.make();
    errno = 0;
    EXPECT_EQ(SYS_SOCKET_Accept(sock, 10000), SYS_SOCKET_INVALID) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    if (c.error == EINVAL) {
      SYS_SOCKET_Close(sock);
    } else if (c.error == ENOTSOCK) {
      close(sock);
    }
  }
}

std::vector<std::string> gTold;
void Tell(const char* sLine) {
  gTold.push_back(sLine);
}

// The accept step of the servers' loops: a run of passing failures told
// once and its end with its length, each failure followed by the pause (its
// length a lower bound, which holds on any machine however busy), and a
// listener that can no longer work told and the end of the loop.
TEST(SysSocket, AcceptOrPauseTellsARunOnceAndEndsOnADeadListener) {
  const std::string kNoFd = "Accept failed: Too many open files (error 24). ";
  const struct {
    const char* name;
    unsigned failures;    // accepts while no descriptor is free
    const char* thenWhat; // "client", "time-out" or "dead listener"
    SYS_SOCKET last;      // what the accept after them gives (>= 0: a socket)
    std::vector<std::string> told;
  } cases[] = {
      {"a time-out alone", 0, "time-out", SYS_SOCKET_ERR_WOULD_BLOCK, {}},
      {"a client alone", 0, "client", 0, {}},
      {"a run ended by a client",
       3,
       "client",
       0,
       {kNoFd + "Accepting again after a pause", "Accepting again after 3 failed accepts"}},
      {"a run ended by a time-out",
       2,
       "time-out",
       SYS_SOCKET_ERR_WOULD_BLOCK,
       {kNoFd + "Accepting again after a pause", "Accepting again after 2 failed accepts"}},
      {"a dead listener",
       0,
       "dead listener",
       SYS_SOCKET_INVALID,
       {"Accept failed: Invalid argument (error 22). The listener cannot be used any more"}},
      {"a dead listener after a run",
       1,
       "dead listener",
       SYS_SOCKET_INVALID,
       {kNoFd + "Accepting again after a pause",
        "Accept failed: Invalid argument (error 22). The listener cannot be used any more"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gTold.clear();
    gTold.reserve(8); // nothing to allocate while no descriptor is free
    Listener l;
    SYS_SOCKET_ACCEPT_RUN run = {Tell, 0};
    int client = ConnectTo(l.port);
    ASSERT_GE(client, 0);
    const auto t = Clock::now();
    {
      NoFreeDescriptor limit;
      for (unsigned i = 0; i < c.failures; i++) {
        EXPECT_EQ(SYS_SOCKET_AcceptOrPause(&run, l.sock, 10000), SYS_SOCKET_ERR_AGAIN) << i;
      }
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
    EXPECT_GE(ms, (long long)c.failures * SYS_SOCKET_ACCEPT_RETRY_MS);
    EXPECT_EQ(run.NumFailed, c.failures);
    if (std::string(c.thenWhat) != "client") {
      SYS_SOCKET_Close(AcceptOne(l.sock)); // the waiting client taken past the loop
    }
    if (std::string(c.thenWhat) == "dead listener") {
      shutdown(l.sock, SHUT_RDWR);
    }
    SYS_SOCKET last = SYS_SOCKET_AcceptOrPause(&run, l.sock, 10);
    if (c.last >= 0) {
      EXPECT_GE(last, 0);
      SYS_SOCKET_Close(last);
    } else {
      EXPECT_EQ(last, c.last);
    }
    EXPECT_EQ(gTold, c.told);
    close(client);
  }
}

TEST(SysSocket, ReceiveTellsAnOrderlyCloseFromAReset) {
  Listener l;
  for (bool reset : {false, true}) {
    int c = ConnectTo(l.port);
    ASSERT_GE(c, 0);
    SYS_SOCKET s = AcceptOne(l.sock);
    ASSERT_GE(s, 0);
    ASSERT_EQ(send(c, "abc", 3, 0), 3);
    char buf[16];
    ASSERT_GT(SYS_SOCKET_IsReadable(s, 10000), 0);
    EXPECT_EQ(SYS_SOCKET_Receive(s, buf, sizeof(buf)), 3);
    if (reset) {
      CloseWithReset(c);
    } else {
      close(c);
    }
    ASSERT_GT(SYS_SOCKET_IsReadable(s, 10000), 0);
    EXPECT_EQ(SYS_SOCKET_Receive(s, buf, sizeof(buf)), reset ? SYS_SOCKET_ERR_RESET : 0)
        << (reset ? "reset" : "orderly close");
    SYS_SOCKET_Close(s);
  }
}

// Whether a peer will send more, told without reading what it sent.
TEST(SysSocket, APeerThatClosedIsToldEvenWithDataUnread) {
  // Waits for the state (the peer's end arrives after its data); 20 s is a
  // hang guard only.
  auto becomes = [](SYS_SOCKET s, int want) {
    for (auto end = Clock::now() + std::chrono::seconds(20); Clock::now() < end;) {
      if (SYS_SOCKET_HasPeerClosed(s) == want) {
        return true;
      }
      SYS_SOCKET_IsReadable(s, 10);
    }
    return false;
  };
  for (int how : {0, 1, 2}) { // shut down its sending side, closed, reset
    Connection c;
    ASSERT_GE(c.server, 0);
    EXPECT_EQ(SYS_SOCKET_HasPeerClosed(c.server), 0);
    ASSERT_EQ(send(c.client, "abc", 3, 0), 3);
    ASSERT_GT(SYS_SOCKET_IsReadable(c.server, 10000), 0);
    EXPECT_EQ(SYS_SOCKET_HasPeerClosed(c.server), 0) << "data alone is no end";
    if (how == 0) {
      shutdown(c.client, SHUT_WR);
    } else {
      if (how == 1) {
        close(c.client);
      } else {
        CloseWithReset(c.client);
      }
      c.client = -1;
    }
    EXPECT_TRUE(becomes(c.server, 1)) << how;
    if (how != 2) {
      char buf[8];
      EXPECT_EQ(SYS_SOCKET_Receive(c.server, buf, sizeof(buf)), 3) << "the data is still there";
    }
  }
  EXPECT_EQ(SYS_SOCKET_HasPeerClosed(SYS_SOCKET_INVALID), -1);
}

TEST(SysSocket, AReceiveTimeOutWaitsAndReadsInOneCall) {
  Connection c;
  ASSERT_GE(c.server, 0);
  ASSERT_EQ(SYS_SOCKET_SetReceiveTimeout(c.server, 10), 0);
  char buf[8];
  ExpectTenMsWait([&] { return SYS_SOCKET_Receive(c.server, buf, sizeof(buf)); },
                  SYS_SOCKET_ERR_WOULD_BLOCK);
  ASSERT_EQ(send(c.client, "xy", 2, 0), 2);
  EXPECT_EQ(SYS_SOCKET_Receive(c.server, buf, sizeof(buf)), 2);
}

TEST(SysSocket, ASendToAClosedPeerFailsAndTheProcessLives) {
  Connection c;
  ASSERT_GE(c.server, 0);
  CloseWithReset(c.client);
  c.client = -1;
  std::string block(4096, 'x');
  int r = 0;
  // The first sends may still be taken by the system before the reset is seen.
  for (int i = 0; i < 1000 && r >= 0; i++) {
    r = SYS_SOCKET_Send(c.server, block.data(), (int)block.size());
    if (r >= 0) {
      SYS_SOCKET_IsWritable(c.server, 10);
    }
  }
  EXPECT_EQ(r, -1);
}

TEST(SysSocket, AddressesAndPortsComeInHostOrder) {
  Connection c;
  ASSERT_GE(c.server, 0);
  U32 local = 0;
  EXPECT_EQ(SYS_SOCKET_GetLocalAddr(c.l.sock, &local), 0);
  EXPECT_EQ(local, kLoopback);
  sockaddr_in ca{};
  socklen_t len = sizeof(ca);
  getsockname(c.client, (sockaddr*)&ca, &len);
  U32 peer = 0;
  U16 peerPort = 0;
  EXPECT_EQ(SYS_SOCKET_GetPeerAddr(c.server, &peer, &peerPort), 0);
  EXPECT_EQ(peer, kLoopback);
  EXPECT_EQ(peerPort, ntohs(ca.sin_port));
  EXPECT_EQ(SYS_SOCKET_GetPeerAddr(c.server, &peer, NULL), 0);
  EXPECT_EQ(SYS_SOCKET_SetKeepAlive(c.server), 0);
}

TEST(SysSocket, TwoListenersNeverShareAPortButARestartBindsOverTimeWait) {
  U16 port;
  {
    Listener first;
    port = first.port;
    SYS_SOCKET second = SYS_SOCKET_OpenTCP();
    EXPECT_EQ(SYS_SOCKET_ListenAtTCPAddr(second, kLoopback, port, 1), -1);
    SYS_SOCKET_Close(second);
    // A connection closed from the server side leaves TIME_WAIT behind.
    int c = ConnectTo(port);
    SYS_SOCKET s = AcceptOne(first.sock);
    ASSERT_GE(s, 0);
    SYS_SOCKET_Close(s);
    char b;
    recv(c, &b, 1, 0);
    close(c);
  }
  SYS_SOCKET again = SYS_SOCKET_OpenTCP();
  EXPECT_EQ(SYS_SOCKET_ListenAtTCPAddr(again, kLoopback, port, 1), 0);
  SYS_SOCKET_Close(again);
}

TEST(SysSocket, EverySocketHandedOutBalancesItsStartUp) {
  int before = _WS2_GetStartupCount();
  {
    Listener l;
    int c = ConnectTo(l.port);
    SYS_SOCKET s = AcceptOne(l.sock);
    ASSERT_GE(s, 0);
    EXPECT_EQ(_WS2_GetStartupCount(), before + 2);
    EXPECT_EQ(SYS_SOCKET_Close(s), 0);
    close(c);
  }
  EXPECT_EQ(_WS2_GetStartupCount(), before);
  EXPECT_EQ(_WS2_Cleanup(), before == 0 ? -1 : 0);
  if (before != 0) {
    _WS2_Startup();
  }
}

TEST(SysSocket, AMissingSocketLibraryFailsEveryOperationAndIsTriedAgain) {
  _WS2_SetLibraryName("libkv-no-such-socket-library.so");
  EXPECT_EQ(SYS_SOCKET_OpenTCP(), -1);
  EXPECT_EQ(SYS_SOCKET_Accept(3, 0), -1);
  EXPECT_EQ(SYS_SOCKET_Receive(3, NULL, 0), -1);
  EXPECT_EQ(_WS2_htonl(0x12345678u), 0x12345678u);
  EXPECT_EQ(_WS2_ntohs(0x1234), 0x1234);
  EXPECT_EQ(_WS2_closesocket(12345), 0);
  EXPECT_EQ(_WS2_WSAGetLastError(), -1);
  _WS2_SetLibraryName(NULL);
  SYS_SOCKET s = SYS_SOCKET_OpenTCP();
  EXPECT_GE(s, 0);
  EXPECT_EQ(_WS2_htonl(0x12345678u), htonl(0x12345678u));
  SYS_SOCKET_Close(s);
}

TEST(SysSocket, ErrnoMapsToTheWinsockNumbers) {
  const struct {
    int err;
    int wsa;
  } cases[] = {{EAGAIN, WS2_WSAEWOULDBLOCK},
               {EWOULDBLOCK, WS2_WSAEWOULDBLOCK},
               {ETIMEDOUT, WS2_WSAETIMEDOUT},
               {ECONNRESET, WS2_WSAECONNRESET},
               {EINTR, WS2_WSAEINTR}};
  for (const auto& c : cases) {
    errno = c.err;
    EXPECT_EQ(_WS2_WSAGetLastError(), c.wsa) << c.err;
  }
}

TEST(SysSocketHelpers, LittleEndianAndTextHelpers) {
  const U8 bytes[4] = {1, 2, 3, 4};
  EXPECT_EQ(UTIL_LoadU32LE(bytes), 0x04030201u);
  U8 out[4];
  EXPECT_EQ(UTIL_StoreU32LE(out, 0xA1B2C3D4u), out);
  EXPECT_EQ(out[0], 0xD4);
  EXPECT_EQ(out[3], 0xA1);
  EXPECT_EQ(UTIL_SwapU32(0x7F000001u), 0x0100007Fu);

  const struct {
    U32 value;
    unsigned size;
    const char* text;
  } ips[] = {{0x0100007Fu, 16, "127.0.0.1"},
             {0xFFFFFFFFu, 16, "255.255.255.255"},
             {0x0100007Fu, 6, "127.0"}};
  for (const auto& c : ips) {
    char buf[16];
    UTIL_FormatIPAddr(c.value, buf, c.size);
    EXPECT_STREQ(buf, c.text);
  }

  const struct {
    const char* text;
    int result;
  } decs[] = {{"", 1}, {"0123456789", 1}, {"12a", 0}, {" 1", 0}, {"-1", 0}};
  for (const auto& c : decs) {
    EXPECT_EQ(UTIL_IsDecString(c.text), c.result) << c.text;
  }
}

TEST(SysSocketHelpers, ParseTokenCases) {
  const struct {
    const char* input;
    unsigned size;
    char stop;
    const char* error; // NULL: success
    const char* token;
    const char* rest;
  } cases[] = {
      {"  name:rest", 16, ':', NULL, "name", ":rest"},
      {"name rest", 16, ':', NULL, "name", " rest"},
      {"a\r\n", 16, ':', NULL, "a", "\r\n"},
      {"", 16, ':', "Expected a string", "", ""},
      {"   :x", 16, ':', "Expected a string", "", ":x"},
      {"abcd", 4, ':', "Maximum string length exceeded", "", "abcd"},
      {"abc", 4, ':', NULL, "abc", ""},
  };
  for (const auto& c : cases) {
    std::string text = c.input;
    char* p = text.data();
    char buf[16] = "";
    const char* err = UTIL_ParseToken(&p, buf, c.size, c.stop);
    if (c.error) {
      EXPECT_STREQ(err, c.error) << c.input;
    } else {
      EXPECT_EQ(err, nullptr) << c.input;
      EXPECT_STREQ(buf, c.token) << c.input;
    }
    EXPECT_STREQ(p, c.rest) << c.input;
  }
}

} // namespace
