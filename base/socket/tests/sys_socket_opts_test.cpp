/*
 * Checks, from outside the layer, three things: linger times are rounded to whole seconds, a send
 * stuck on full buffers ends with would-block after its time-out, and the 16-bit load reads
 * little-endian. Each test opens and closes its own loopback sockets.
 */
#include "socket/sys_socket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const U32 kLoopback = 0x7F000001u;

TEST(SysSocketOptions, LingerSecondsFollowTheMilliseconds) {
  struct {
    int Ms;
    int Seconds;
  } Cases[] = {{0, 0}, {1, 1}, {999, 1}, {1000, 1}, {1499, 1}, {1500, 2}, {2600, 3}};
  for (auto& c : Cases) {
    SYS_SOCKET s = SYS_SOCKET_OpenTCP();
    ASSERT_GE(s, 0);
    EXPECT_EQ(SYS_SOCKET_SetLinger(s, c.Ms), 0);
    linger l{};
    socklen_t n = sizeof(l);
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &n), 0);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, c.Seconds) << c.Ms;
    SYS_SOCKET_Close(s);
  }
  // A bad descriptor makes setsockopt fail, reported as -1.
  EXPECT_EQ(SYS_SOCKET_SetLinger(-1, 10), -1);
}

TEST(SysSocketOptions, ASendThatCannotProceedEndsAfterItsTimeout) {
  SYS_SOCKET l = SYS_SOCKET_OpenTCP();
  ASSERT_EQ(SYS_SOCKET_ListenAtTCPAddr(l, kLoopback, 0, 1), 0);
  U16 Port = 0;
  ASSERT_EQ(SYS_SOCKET_GetLocalPort(l, &Port), 0);
  int c = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(kLoopback);
  ASSERT_EQ(connect(c, (sockaddr*)&a, sizeof(a)), 0);
  SYS_SOCKET s = SYS_SOCKET_Accept(l, 10000);
  ASSERT_GE(s, 0);
  ASSERT_EQ(SYS_SOCKET_SetSendTimeout(s, 50), 0);
  // The peer never reads: the buffers fill, then a send gives up.
  static char Block[65536];
  int r = 0;
  // The bound stops a send that never blocks; the first negative result ends the loop.
  for (int i = 0; i < 10000 && r >= 0; i++) {
    r = SYS_SOCKET_Send(s, Block, sizeof(Block));
  }
  EXPECT_EQ(r, SYS_SOCKET_ERR_WOULD_BLOCK);
  close(c);
  SYS_SOCKET_Close(s);
  SYS_SOCKET_Close(l);
}

TEST(SysSocketOptions, LoadU16LE) {
  const U8 b[] = {0x1C, 0x0B};
  // The first byte is the low one: 0x1C | 0x0B << 8.
  EXPECT_EQ(UTIL_LoadU16LE(b), 0x0B1C);
}

} // namespace
