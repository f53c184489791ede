/*
 * Tests the XVC server's request parser directly and its socket service end to end, against a fake
 * probe in place of the JTAG cable. XvcParse installs the fake's callbacks and feeds byte strings
 * to XVC_SERVER_ParseCommand, checking the result, the consumed count and the reply. XvcStarted
 * starts the server on a free loopback port; XvcServer adds a thread that calls XVC_SERVER_Poll
 * until TearDown, while XvcListener leaves polling to the test body so each accept is seen. The
 * global gProbe must point at the fixture's probe before any callback runs and is cleared after
 * the server stops.
 */
#include "xvc_server.h"

#include "socket/sys_socket.h"
#include "../../../base/tests/no_free_descriptor.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <netinet/in.h>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The probe side: records what was asked, answers TDO = TDI xor TMS.
struct FakeProbe {
  // Guards every field below, since client threads and the test body reach the probe at once.
  std::mutex m;
  std::vector<U32> speedsAsked;
  std::vector<U32> shiftBits;
  // Lets a test play a probe that cannot give the speed asked; FakeSetSpeed returns this instead
  // when it is nonzero.
  U32 speedInForce = 0; // 0: what was asked
  bool shiftFails = false;
  // The server's client threads shift while the test body changes this.
  void SetShiftFails(bool fails) {
    std::lock_guard<std::mutex> g(m);
    shiftFails = fails;
  }
};
// Set in each fixture's SetUp before the callbacks are installed or the server started, because
// the plain function callbacks have no other way to reach the fixture's probe.
FakeProbe* gProbe = nullptr;

int FakeShift(const U8* tdi, U8* tdo, const U8* tms, U32 numBits) {
  std::lock_guard<std::mutex> g(gProbe->m);
  gProbe->shiftBits.push_back(numBits);
  if (gProbe->shiftFails) {
    return -1;
  }
  // Works whole bytes, so bits past numBits in the last byte are XORed too; the tests pick TMS so
  // the expected TDO is easy to write, e.g. an all-zero TMS gives back TDI unchanged.
  for (U32 i = 0; i < (numBits + 7) / 8; i++) {
    tdo[i] = tdi[i] ^ tms[i];
  }
  return 0;
}

U32 FakeSetSpeed(U32 kHz) {
  std::lock_guard<std::mutex> g(gProbe->m);
  gProbe->speedsAsked.push_back(kHz);
  return gProbe->speedInForce ? gProbe->speedInForce : kHz;
}

Bytes Le32(U32 v) {
  return {U8(v), U8(v >> 8), U8(v >> 16), U8(v >> 24)};
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) {
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// The request as sent on the wire: name and colon, a little-endian bit count, then TMS bytes and
// TDI bytes, each (bits + 7) / 8 long.
Bytes ShiftRequest(U32 bits, const Bytes& tms, const Bytes& tdi) {
  return Cat({Text("shift:"), Le32(bits), tms, tdi});
}

class XvcParse : public ::testing::Test {
protected:
  void SetUp() override {
    gProbe = &probe_;
    XVC_SERVER_API api = {FakeShift, FakeSetSpeed};
    XVC_SERVER_SetCallbacks(&api);
  }
  void TearDown() override {
    XVC_SERVER_SetCallbacks(nullptr);
    gProbe = nullptr;
  }
  // Gives the result; consumed and reply through the out parameters.
  int Parse(const Bytes& in, U32* consumed, Bytes* reply) {
    // Filling with 0xEE first means any reply byte the parser fails to write shows up as 0xEE in
    // the compared reply.
    reply->assign(XVC_SEND_BUFFER_SIZE, 0xEE);
    int r = XVC_SERVER_ParseCommand(in.data(), (U32)in.size(), consumed, reply->data(),
                                    (U32)reply->size());
    // Only a positive result counts as reply bytes; 0 (wait for more) and negative results leave
    // an empty reply.
    reply->resize(r > 0 ? (size_t)r : 0);
    return r;
  }
  FakeProbe probe_;
};

TEST_F(XvcParse, RequestsAsATable) {
  const Bytes tms2 = {0x01, 0x01}, tdi2 = {0xA5, 0x01};
  const struct {
    const char* what;
    Bytes in;
    int result;
    U32 consumed;
    Bytes reply;
  } cases[] = {
      {"getinfo", Text("getinfo:"), 20, 8, Text("xvcServer_v1.0:2048\n")},
      {"capitals", Text("GETINFO:"), 20, 8, Text("xvcServer_v1.0:2048\n")},
      {"white space first", Text("\r\n getinfo:"), 20, 11, Text("xvcServer_v1.0:2048\n")},
      {"separator not yet there", Text("getinfo"), 0, 0, {}},
      {"half a name", Text("get"), 0, 0, {}},
      {"nothing but white space", Text(" \n"), 0, 0, {}},
      {"unknown name", Text("bogus:"), -1, 0, {}},
      {"empty name", Text(":x"), -1, 0, {}},
      {"name of 12 characters", Text("getinfoxxxxx:"), -1, 0, {}},
      {"name of 12 characters, unfinished", Text("getinfoxxxxx"), -1, 0, {}},
      {"settck short", Cat({Text("settck:"), {100, 0}}), 0, 0, {}},
      {"settck 100", Cat({Text("settck:"), Le32(100)}), 4, 11, Le32(100)},
      {"shift n=9", ShiftRequest(9, tms2, tdi2), 2, 14, {0xA4, 0x00}},
      {"shift n=9 one byte short", Cat({Text("shift:"), Le32(9), tms2, {0xA5}}), 0, 0, {}},
      {"shift count incomplete", Cat({Text("shift:"), {9, 0}}), 0, 0, {}},
      {"shift of 0 bits", Cat({Text("shift:"), Le32(0)}), 0, 10, {}},
      {"shift near 2^32 bits", Cat({Text("shift:"), Le32(0xFFFFFFF9u)}), XVC_END_CONNECTION, 0, {}},
      {"shift beyond the buffer", Cat({Text("shift:"), Le32(4092 * 8)}), XVC_END_CONNECTION, 0, {}},
      {"shift that just fits, waiting", Cat({Text("shift:"), Le32(4091 * 8)}), 0, 0, {}},
  };
  // consumed starts at 99 so the check also proves the parser writes 0 when it waits or refuses,
  // rather than leaving the value alone.
  for (const auto& c : cases) {
    U32 consumed = 99;
    Bytes reply;
    EXPECT_EQ(Parse(c.in, &consumed, &reply), c.result) << c.what;
    // For "shift n=9" that is 6 name bytes, 4 count bytes, 2 TMS and 2 TDI, so 14; the reply is
    // 0xA5^0x01 = 0xA4 and 0x01^0x01 = 0x00.
    EXPECT_EQ(consumed, c.consumed) << c.what;
    EXPECT_EQ(reply, c.reply) << c.what;
  }
  // Only complete shifts of at least one bit reach the probe.
  EXPECT_EQ(probe_.shiftBits, std::vector<U32>{9});
}

TEST_F(XvcParse, TheLargestAdvertisedShiftFits) {
  Bytes tms(2048, 0x00), tdi(2048, 0x5A);
  U32 consumed;
  Bytes reply;
  // 2048 is the size the info text advertises; with TMS all zero the fake's TDO equals TDI, and 6
  // + 4 + 2 * 2048 bytes are consumed.
  EXPECT_EQ(Parse(ShiftRequest(2048 * 8, tms, tdi), &consumed, &reply), 2048);
  EXPECT_EQ(consumed, 6u + 4 + 4096);
  EXPECT_EQ(reply, tdi);
}

TEST_F(XvcParse, SetTckAsksWholeKilohertzAndAnswersThePeriodInForce) {
  const struct {
    U32 period;
    U32 probeGives; // 0: takes what is asked
    std::vector<U32> asked;
    U32 answer;
  } cases[] = {
      {100, 0, {10000}, 100},
      {166, 0, {6024}, 166},
      {100, 8000, {10000}, 125},
      {2000000, 0, {1}, 1000000}, // above 1 ms: at least 1 kHz, never "auto"
      {0xFFFFFFFFu, 0, {1}, 1000000},
      {1, 0, {1000000}, 1},
      {100, 0xFFFFFFFFu, {10000}, 0}, // an absurd probe answer rounds down, no fault
  };
  // The kHz asked is 1000000 / period rounded, never below 1, and the answer converts the probe's
  // kHz back the same way: 166 ns asks 6024 kHz and 1000000 / 6024 rounds to 166 again.
  for (const auto& c : cases) {
    // Cleared per case because the fixture's probe lives across all cases of this test.
    probe_.speedsAsked.clear();
    probe_.speedInForce = c.probeGives;
    U32 consumed;
    Bytes reply;
    ASSERT_EQ(Parse(Cat({Text("settck:"), Le32(c.period)}), &consumed, &reply), 4) << c.period;
    EXPECT_EQ(probe_.speedsAsked, c.asked) << c.period;
    EXPECT_EQ(UTIL_LoadU32LE(reply.data()), c.answer) << c.period;
  }
}

TEST_F(XvcParse, SetTckNeverDividesByZero) {
  U32 consumed;
  Bytes reply;
  // A period of 0 asks nothing of the probe.
  XVC_SERVER_SetCallbacks(nullptr);
  XVC_SERVER_API api = {FakeShift, FakeSetSpeed};
  XVC_SERVER_SetCallbacks(&api);
  probe_.speedInForce = 0;
  // Period 0 answers without calling the probe, so no division by a zero period happens.
  ASSERT_EQ(Parse(Cat({Text("settck:"), Le32(0)}), &consumed, &reply), 4);
  EXPECT_TRUE(probe_.speedsAsked.empty());
  // A probe that reports 0 kHz: the asked period is answered.
  struct ZeroProbe {
    static U32 SetSpeed(U32) { return 0; }
  };
  XVC_SERVER_API zero = {FakeShift, ZeroProbe::SetSpeed};
  XVC_SERVER_SetCallbacks(&zero);
  // With the probe reporting 0 kHz there is nothing to divide by, and the period asked (250) is
  // given back unchanged.
  ASSERT_EQ(Parse(Cat({Text("settck:"), Le32(250)}), &consumed, &reply), 4);
  EXPECT_EQ(UTIL_LoadU32LE(reply.data()), 250u);
}

TEST_F(XvcParse, AFailedShiftEndsTheConnectionInsteadOfAnsweringGarbage) {
  probe_.SetShiftFails(true);
  U32 consumed;
  Bytes reply;
  EXPECT_EQ(Parse(ShiftRequest(8, {0}, {0}), &consumed, &reply), XVC_END_CONNECTION);
}

// ---------------------------------------------------------------- sockets

// The server started on a free loopback port over the fake probe.
class XvcStarted : public ::testing::Test {
protected:
  void SetUp() override {
    gProbe = &probe_;
    XVC_SERVER_API api = {FakeShift, FakeSetSpeed};
    // Port 0 lets the system choose a free port, which GetPort then reports; a 0 from GetPort
    // would mean no listener.
    ASSERT_EQ(XVC_SERVER_StartAt(0x7F000001u, 0, &api), 0);
    port_ = XVC_SERVER_GetPort();
    ASSERT_NE(port_, 0);
  }
  void TearDown() override {
    XVC_SERVER_Stop();
    gProbe = nullptr;
  }
  FakeProbe probe_;
  U16 port_ = 0;
};

// The server polled on a thread of its own until the test ends.
class XvcServer : public XvcStarted {
protected:
  void SetUp() override {
    XvcStarted::SetUp();
    if (HasFatalFailure())
      return;
    // Polls in a tight loop until stop_ is set; stop_ is atomic because the test thread writes it.
    poller_ = std::thread([this] {
      while (!stop_) {
        XVC_SERVER_Poll();
      }
    });
  }
  void TearDown() override {
    // The poller is joined before Stop, so Poll never runs on a stopped server from that thread;
    // the check below then expects -1 once the server is stopped.
    stop_ = true;
    if (poller_.joinable())
      poller_.join();
    XvcStarted::TearDown();
    EXPECT_EQ(XVC_SERVER_Poll(), -1);
  }
  int Connect() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port_);
    a.sin_addr.s_addr = htonl(0x7F000001u);
    // A receive timeout of 30 s bounds every Recv and ClosedByServer, so a server that neither
    // answers nor closes fails the test instead of hanging it.
    timeval tv{30, 0}; // hang guard
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    EXPECT_EQ(connect(s, (sockaddr*)&a, sizeof(a)), 0);
    return s;
  }
  static void Send(int s, const Bytes& b) {
    ASSERT_EQ(send(s, b.data(), b.size(), MSG_NOSIGNAL), (ssize_t)b.size());
  }
  static Bytes Recv(int s, size_t n) {
    Bytes b(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(s, b.data() + got, n - got, 0);
      // On a timeout, error or close the loop stops early and the shorter result makes the
      // caller's comparison fail.
      if (r <= 0) {
        break;
      }
      got += (size_t)r;
    }
    b.resize(got);
    return b;
  }
  // Whether the server closed the socket (0 from recv) within the hang guard.
  static bool ClosedByServer(int s) {
    char c;
    // recv gives 0 only on an orderly close; a timeout gives -1 and so reads as not closed.
    return recv(s, &c, 1, 0) == 0;
  }
  // Nothing more arrives within a short look (no extra reply).
  static bool NothingPending(int s) {
    char c;
    // EAGAIN from a non-blocking read means nothing had arrived at that instant; it cannot rule
    // out bytes still on the way.
    return recv(s, &c, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
  }
  bool WaitSlot(bool inUse) {
    // Checks every 10 ms for up to 3000 tries, about 30 s; GetConnInfo with no buffer still
    // returns the number of held slots.
    for (int i = 0; i < 3000; i++) {
      if ((XVC_SERVER_GetConnInfo(nullptr, 0) == 1) == inUse) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::atomic<bool> stop_{false};
  std::thread poller_;
};

TEST_F(XvcServer, AShiftSentOneByteAtATimeIsAnsweredOnce) {
  int s = Connect();
  Bytes req = ShiftRequest(9, {0x00, 0x01}, {0x5A, 0x00});
  for (uint8_t b : req) {
    Send(s, {b});
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // With TMS 0x00, 0x01 the fake returns 0x5A ^ 0x00 and 0x00 ^ 0x01, so 0x5A, 0x01.
  EXPECT_EQ(Recv(s, 2), (Bytes{0x5A, 0x01}));
  Send(s, Text("getinfo:"));
  // Exactly the info text arriving proves no second answer to the byte-by-byte shift was sent
  // before it.
  EXPECT_EQ(Recv(s, 20), Text(XVC_INFO_TEXT)); // nothing came before it
  close(s);
}

TEST_F(XvcServer, PipelinedRequestsAreAnsweredInOrder) {
  int s = Connect();
  Bytes all = Cat({Text("getinfo:"), Text("settck:"), Le32(100)});
  for (int i = 0; i < 100; i++) {
    // TMS of zero makes each 32-bit shift echo its TDI, so answer i is i * 0x01010101, e.g.
    // 0x05050505 for i = 5.
    all = Cat({all, ShiftRequest(32, Le32(0), Le32((U32)i * 0x01010101u))});
  }
  all = Cat({all, Cat({Text("shift:"), Le32(0)}), Text("getinfo:")});
  Send(s, all);
  EXPECT_EQ(Recv(s, 20), Text(XVC_INFO_TEXT));
  EXPECT_EQ(Recv(s, 4), Le32(100));
  for (int i = 0; i < 100; i++) {
    ASSERT_EQ(Recv(s, 4), Le32((U32)i * 0x01010101u)) << i;
  }
  // The 0-bit shift answers nothing and holds nothing up.
  EXPECT_EQ(Recv(s, 20), Text(XVC_INFO_TEXT));
  close(s);
}

TEST_F(XvcServer, ASecondClientIsClosedAtOnceAndTheFirstGoesOn) {
  int first = Connect();
  Send(first, Text("getinfo:"));
  ASSERT_EQ(Recv(first, 20).size(), 20u);
  ASSERT_TRUE(WaitSlot(true));
  XVC_CONN_SLOT info{};
  ASSERT_EQ(XVC_SERVER_GetConnInfo(&info, 1), 1);
  EXPECT_EQ(info.IPAddr, 0x7F000001u);
  U32 id = info.ConnId;
  int second = Connect();
  // The second client is closed while the first still holds the single slot.
  EXPECT_TRUE(ClosedByServer(second));
  close(second);
  Send(first, ShiftRequest(8, {0x0F}, {0xFF}));
  // TMS 0x0F and TDI 0xFF give 0xF0 from the fake, showing the first client is still served after
  // the refusal.
  EXPECT_EQ(Recv(first, 1), Bytes{0xF0});
  ASSERT_EQ(XVC_SERVER_GetConnInfo(&info, 0), 1);
  EXPECT_EQ(info.ConnId, id) << "the slot still belongs to the first client";
  close(first);
  EXPECT_TRUE(WaitSlot(false));
}

// A tool run twice in a row connects again the moment its first run has
// closed; the first client's service may not have noticed the close yet.
TEST_F(XvcServer, AClientThatConnectsRightAfterThePreviousClosedIsServed) {
  for (int i = 0; i < 300; i++) {
    int s = Connect();
    Send(s, Text("getinfo:"));
    ASSERT_EQ(Recv(s, 20), Text(XVC_INFO_TEXT)) << "connection " << i << " was refused";
    close(s);
  }
  // Half-closed counts as gone too: the client has nothing more to ask.
  for (int i = 0; i < 50; i++) {
    int s = Connect();
    Send(s, Text("getinfo:"));
    ASSERT_EQ(Recv(s, 20), Text(XVC_INFO_TEXT)) << "half-closed " << i << " was refused";
    shutdown(s, SHUT_WR);
    // Connects while the previous client has only half-closed, before its full close, and expects
    // to be served.
    int next = Connect();
    close(s);
    Send(next, Text("getinfo:"));
    ASSERT_EQ(Recv(next, 20), Text(XVC_INFO_TEXT)) << "after half-closed " << i;
    close(next);
  }
  EXPECT_TRUE(WaitSlot(false));
}

// What the main loop tells comes from this record; a count looked at now
// and then misses connections shorter than one look.
TEST_F(XvcServer, EveryHolderAndEveryEndIsRecorded) {
  auto portOf = [](int s) {
    sockaddr_in a{};
    socklen_t n = sizeof(a);
    getsockname(s, (sockaddr*)&a, &n);
    return ntohs(a.sin_port);
  };
  std::vector<U16> served;
  for (int i = 0; i < 20; i++) {
    int s = Connect();
    Send(s, Text("getinfo:"));
    ASSERT_EQ(Recv(s, 20).size(), 20u);
    served.push_back(portOf(s));
    // Once, while the slot is held, a second client is turned away; it must add a close event but
    // no new-connection event.
    if (i == 10) {
      int second = Connect(); // turned away while the slot is held
      EXPECT_TRUE(ClosedByServer(second));
      close(second);
    }
    close(s);
  }
  // Waits for the state: 21 ends; 20 s is a hang guard only.
  std::vector<XVC_EVENT> events;
  int ends = 0;
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       ends < 21 && std::chrono::steady_clock::now() < end;) {
    XVC_EVENT e;
    if (XVC_SERVER_GetEvent(&e)) {
      events.push_back(e);
      // 20 served connections and the one turned away each end with a close event, hence waiting
      // for 21.
      ends += e.Kind == XVC_EVENT_CLOSED;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::vector<U16> told;
  for (const XVC_EVENT& e : events) {
    if (e.Kind == XVC_EVENT_NEW) {
      EXPECT_EQ(e.IPAddr, 0x7F000001u);
      told.push_back(e.Port);
    }
  }
  EXPECT_EQ(ends, 21);
  // Ports of the client sockets, compared in order with the ports reported in new-connection
  // events.
  EXPECT_EQ(told, served) << "each holder once, in order; the one turned away never";
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Kind, XVC_EVENT_CLOSED);
  EXPECT_EQ(events.back().NumConnections, 0);
  XVC_EVENT none;
  // Once every event has been read, GetEvent returns 0.
  EXPECT_EQ(XVC_SERVER_GetEvent(&none), 0);
}

TEST_F(XvcServer, FaultsEndOnlyTheirConnection) {
  const struct {
    const char* what;
    Bytes request;
    bool probeFails;
  } cases[] = {
      {"a shift that never fits", Cat({Text("shift:"), Le32(0xFFFFFFFFu)}), false},
      {"a failing probe", ShiftRequest(8, {0}, {0}), true},
      {"a full buffer of an unknown name", Bytes(XVC_RECV_BUFFER_SIZE, 'x'), false},
  };
  for (const auto& c : cases) {
    // Set before connecting and reset only after the slot is free, so the following client's
    // service sees a working probe.
    probe_.SetShiftFails(c.probeFails);
    int s = Connect();
    Send(s, c.request);
    EXPECT_TRUE(ClosedByServer(s)) << c.what;
    close(s);
    ASSERT_TRUE(WaitSlot(false)) << c.what;
    probe_.SetShiftFails(false);
    int next = Connect();
    Send(next, Text("getinfo:"));
    EXPECT_EQ(Recv(next, 20), Text(XVC_INFO_TEXT)) << c.what;
    // The next client gets the info text and nothing after it, so no bytes of the faulty request
    // leak into the new connection.
    EXPECT_TRUE(NothingPending(next)) << c.what;
    close(next);
    ASSERT_TRUE(WaitSlot(false)) << c.what;
  }
}

TEST_F(XvcServer, AClientThatVanishesMidRequestLeavesTheServerListening) {
  int s = Connect();
  Bytes req = ShiftRequest(64, Bytes(8, 0), Bytes(8, 1));
  // Cutting 5 bytes leaves the TDI short, so the server holds a partial request when the client
  // goes.
  req.resize(req.size() - 5);
  Send(s, req);
  ASSERT_TRUE(WaitSlot(true)); // served before it vanishes
  // Linger on with zero time makes close reset the connection instead of closing it in order.
  linger l{1, 0};
  setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  close(s);
  ASSERT_TRUE(WaitSlot(false));
  int next = Connect();
  Send(next, Text("getinfo:"));
  EXPECT_EQ(Recv(next, 20), Text(XVC_INFO_TEXT));
  close(next);
}

// The listening descriptor of a port, found among the process's own.
int ListenerOf(U16 port) {
  // Scans descriptors 3 to 4095 for an IPv4 socket bound to the port that is listening
  // (SO_ACCEPTCONN).
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    int listening = 0;
    socklen_t optLen = sizeof(listening);
    if (getsockname(fd, (sockaddr*)&a, &len) == 0 && a.sin_family == AF_INET &&
        ntohs(a.sin_port) == port &&
        getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optLen) == 0 && listening) {
      return fd;
    }
  }
  return -1;
}

// The server polled on the test's own thread, so that every accept is seen.
class XvcListener : public XvcStarted {
protected:
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search restarts one past each match, so overlapping matches are counted too.
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) {
      ++n;
    }
    return n;
  }
};

// A client that comes while the process has no free descriptor waits in the
// queue: the failure is told once for the run, and the client is taken once
// a descriptor is free.
TEST_F(XvcListener, AnAcceptWithoutAFreeDescriptorIsToldOnceAndTriedAgain) {
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port_);
  a.sin_addr.s_addr = htonl(0x7F000001u);
  // The connection completes into the listen queue before descriptors run out, so only the
  // server's accept is short of one.
  ASSERT_EQ(connect(client, (sockaddr*)&a, sizeof(a)), 0);
  testing::internal::CaptureStdout();
  {
    NoFreeDescriptor limit;
    for (int i = 0; i < 3; i++) {
      // While limit is in scope each poll returns 0, serving nobody; the message counts below show
      // the failure is printed once over these three polls.
      EXPECT_EQ(XVC_SERVER_Poll(), 0) << i;
    }
  }
  int n = 0;
  for (int i = 0; i < 3000 && n == 0; i++) { // hang guard
    // After limit ends a descriptor is free again, and a later poll returns 1 once it takes the
    // queued client.
    n = XVC_SERVER_Poll();
  }
  EXPECT_EQ(n, 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(out, "Server: Accept failed"), 1u) << out;
  EXPECT_EQ(Count(out, "Too many open files"), 1u) << out;
  EXPECT_EQ(Count(out, "Server: Accepting again after 3 failed accepts"), 1u) << out;
  close(client);
}

// A listener that can no longer work ends the polling for good, told once.
TEST_F(XvcListener, AListenerShutDownUnderTheServerEndsThePolling) {
  const int listener = ListenerOf(port_);
  ASSERT_GE(listener, 0);
  // Shutting the listener down from outside makes the server's next accept fail in a way the
  // polling treats as final.
  ASSERT_EQ(shutdown(listener, SHUT_RDWR), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(XVC_SERVER_Poll(), -1);
  // A second poll also returns -1 but prints nothing more, as the count of one shows.
  EXPECT_EQ(XVC_SERVER_Poll(), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Count(out, "The listener cannot be used any more"), 1u) << out;
}

TEST(XvcServerStart, ASecondStartAndABusyPortFail) {
  XVC_SERVER_API api = {FakeShift, FakeSetSpeed};
  ASSERT_EQ(XVC_SERVER_StartAt(0x7F000001u, 0, &api), 0);
  // A second start while the first is running fails, leaving the first server in place.
  EXPECT_EQ(XVC_SERVER_StartAt(0x7F000001u, 0, &api), -1);
  U16 busy = XVC_SERVER_GetPort();
  XVC_SERVER_Stop();
  SYS_SOCKET other = SYS_SOCKET_OpenTCP();
  // Another socket now listens on the port the stopped server used, so the next start must fail to
  // listen.
  ASSERT_EQ(SYS_SOCKET_ListenAtTCPAddr(other, 0x7F000001u, busy, 1), 0);
  testing::internal::CaptureStdout();
  EXPECT_EQ(XVC_SERVER_StartAt(0x7F000001u, busy, &api), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Server: Failed to listen on TCP/IP port " + std::to_string(busy) +
                     "\nAnother program listens on it: choose another port with -Port "
                     "<PortNo>.\n"),
            std::string::npos)
      << out;
  SYS_SOCKET_Close(other);
  // A failed start leaves no port in use, so GetPort reports 0.
  EXPECT_EQ(XVC_SERVER_GetPort(), 0);
}

} // namespace
