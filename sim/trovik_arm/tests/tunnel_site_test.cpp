/*
 * Drives a TunnelSession through the test TunnelDriver, which sends its records as exchange calls.
 * SessionExchange is the driver's transport: it casts the buffers and forwards each call to
 * TunnelSession::exchange, so every record and read appends to the fixture's shared log. The tests
 * cover whole and piecewise requests, large responses split into several answers, the slow and
 * delayed pages, the other pages, cancel, the session knobs, and refused records. The last test
 * covers TunnelRequestLength on its own.
 */
#include "tunnel_driver.h"
#include "tunnel_site.h"

#include <gtest/gtest.h>

using namespace sim::trovik;
using sim::trovik::test::TunnelAnswer;

namespace {

// The driver calls this once per exchange; `cmd` reaches the session as isCommand, so 0 is a read
// of the last answer's bytes.
struct SessionExchange {
  TunnelSession* s;
  std::vector<std::string>* log;
  int operator()(const void* w, int nw, void* r, int nr, int cmd) {
    return s->exchange(static_cast<const uint8_t*>(w), nw, static_cast<uint8_t*>(r), nr, cmd,
                       *log);
  }
};

struct Fixture : ::testing::Test {
  TunnelSession session{600012345};
  std::vector<std::string> log;
  test::TunnelDriver<SessionExchange> drv{SessionExchange{&session, &log}};
};

// Everything after the first blank line; each test only passes it a full response.
std::string Body(const std::string& response) {
  return response.substr(response.find("\r\n\r\n") + 4);
}

TEST_F(Fixture, IndexPageIsAWholeResponseWithTheSerialNumber) {
  ASSERT_EQ(drv.reserve(), 0);
  std::vector<TunnelAnswer> answers;
  std::string r = drv.fetch("GET / HTTP/1.1\r\nHost: localhost\r\n\r\n", &answers);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, kTunnelComplete);
  EXPECT_EQ(answers[0].delay, 0);
  EXPECT_EQ(r.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
  EXPECT_NE(r.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(r.find("S/N 600012345"), std::string::npos);
  EXPECT_NE(r.find("Content-Length: " + std::to_string(Body(r).size()) + "\r\n"),
            std::string::npos);
  // The request is 35 bytes (16 for the request line, 17 for the Host line, 2 for the blank line),
  // so one data record completes it. The response's last piece comes in that same answer, and one
  // read then takes all of it.
  EXPECT_EQ(log, (std::vector<std::string>{"reserve", "data 35", "request /", "complete /",
                                           "read " + std::to_string(r.size())}));
}

TEST_F(Fixture, ARequestInPiecesIsAnsweredOnceWhole) {
  ASSERT_EQ(drv.reserve(), 0);
  // Until "\r\n\r\n" has arrived, each data answer announces 0 bytes, including the answer to an
  // empty record.
  EXPECT_EQ(drv.data("GET /index.htm HT").announced, 0u);
  EXPECT_EQ(drv.data("").announced, 0u);
  EXPECT_EQ(drv.data("TP/1.1\r\n").announced, 0u);
  TunnelAnswer a = drv.data("\r\n");
  EXPECT_EQ(a.status, kTunnelComplete);
  EXPECT_NE(a.bytes.find("S/N 600012345"), std::string::npos);
}

TEST_F(Fixture, ALargePageTakesSeveralAnswersOfAtMostTheReplyBuffer) {
  ASSERT_EQ(drv.reserve(), 0);
  std::vector<TunnelAnswer> answers;
  std::string r = drv.fetch("GET /large.htm HTTP/1.1\r\n\r\n", &answers);
  EXPECT_EQ(Body(r).size(), kTunnelLargePageSize);
  // Three answers for the large page, each at most kTunnelMaxReply bytes; only the last one
  // carries kTunnelComplete.
  ASSERT_EQ(answers.size(), 3u);
  for (size_t i = 0; i < answers.size(); i++) {
    EXPECT_LE(answers[i].announced, kTunnelMaxReply);
    EXPECT_EQ(answers[i].status, i + 1 == answers.size() ? kTunnelComplete : 0);
  }
}

TEST_F(Fixture, TheSlowPageNeedsSeveralEmptyPolls) {
  ASSERT_EQ(drv.reserve(), 0);
  std::vector<TunnelAnswer> answers;
  std::string r = drv.fetch("GET /slow.htm HTTP/1.1\r\n\r\n", &answers);
  // One answer with the header alone, then kTunnelSlowPolls empty answers, then one answer with
  // the body and the completion.
  ASSERT_EQ(answers.size(), 2u + kTunnelSlowPolls);
  EXPECT_EQ(answers[0].bytes, r.substr(0, r.find("\r\n\r\n") + 4)); // the header first
  for (unsigned i = 1; i <= kTunnelSlowPolls; i++) {
    EXPECT_EQ(answers[i].announced, 0u);
    EXPECT_EQ(answers[i].status, 0);
  }
  EXPECT_EQ(answers.back().status, kTunnelComplete);
  EXPECT_NE(Body(r).find("several polls"), std::string::npos);
}

TEST_F(Fixture, TheDelayPageAsksForAHalfSecondCloseDelay) {
  ASSERT_EQ(drv.reserve(), 0);
  std::vector<TunnelAnswer> answers;
  drv.fetch("GET /delay.htm HTTP/1.1\r\n\r\n", &answers);
  ASSERT_FALSE(answers.empty());
  // Only the completing answer carries the close delay.
  EXPECT_EQ(answers.back().delay, 500);
}

TEST_F(Fixture, OtherPages) {
  ASSERT_EQ(drv.reserve(), 0);
  std::string r = drv.fetch("GET /nothing HTTP/1.1\r\n\r\n");
  EXPECT_EQ(r.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  std::string req = "POST /echo.htm?x=1 HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello";
  // The echo page sends back the whole request, header and body.
  EXPECT_EQ(Body(drv.fetch(req)), req);
  r = drv.fetch("GET /mib.bin HTTP/1.1\r\n\r\n");
  EXPECT_EQ(Body(r).size(), kTunnelMibPageSize);
  r = drv.fetch("HEAD / HTTP/1.1\r\n\r\n");
  // A HEAD answer keeps the header but has an empty body.
  EXPECT_EQ(Body(r), "");
}

TEST_F(Fixture, CancelDropsTheRequestAndTheNextOneIsServed) {
  ASSERT_EQ(drv.reserve(), 0);
  TunnelAnswer a = drv.data("GET /large.htm HTTP/1.1\r\n\r\n");
  // The large page cannot finish in one answer, so the session is still answering when the cancel
  // comes.
  EXPECT_EQ(a.status, 0);
  EXPECT_EQ(drv.cancel(), 1);
  std::string r = drv.fetch("GET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(r.find("S/N 600012345"), std::string::npos);
  // A half-sent request is dropped as well.
  drv.data("GET /large");
  EXPECT_EQ(drv.cancel(), 1);
  r = drv.fetch("GET /delay.htm HTTP/1.1\r\n\r\n");
  EXPECT_NE(r.find("Closed after a delay"), std::string::npos);
}

TEST_F(Fixture, Knobs) {
  // Refusing knob: the reservation answers 1, and the session then takes no data records.
  session.setKnobs({true, false, 0});
  EXPECT_EQ(drv.reserve(), 1);
  EXPECT_EQ(drv.data("GET / HTTP/1.1\r\n\r\n").rc, -1); // no data without a reservation

  TunnelSession big(1);
  std::vector<std::string> l;
  test::TunnelDriver<SessionExchange> d{SessionExchange{&big, &l}};
  big.setKnobs({false, true, 0});
  ASSERT_EQ(d.reserve(), 0);
  TunnelAnswer a = d.data("GET /large.htm HTTP/1.1\r\n\r\n");
  // With the oversize knob, the first answer may carry the whole large page, beyond
  // kTunnelMaxReply, and completes at once.
  EXPECT_GT(a.announced, kTunnelMaxReply);
  EXPECT_EQ(a.status, kTunnelComplete);

  TunnelSession failing(1);
  test::TunnelDriver<SessionExchange> f{SessionExchange{&failing, &l}};
  failing.setKnobs({false, false, 3});
  // With a fail-after count of 3, exchanges 1 to 3 go through. The request is incomplete until
  // "\r\n" arrives, so exchanges 2 and 3 announce nothing and need no read. The data record is
  // exchange 4 and fails, so the cancel is exchange 5.
  ASSERT_EQ(f.reserve(), 0);                        // 1
  EXPECT_GE(f.data("GET /x HTTP/1.1\r\n").rc, 0);   // 2
  EXPECT_GE(f.data("").rc, 0);                      // 3
  EXPECT_EQ(f.data("\r\n").rc, -1);                 // 4 and on
  EXPECT_EQ(f.cancel(), -1);
  EXPECT_EQ(l.back(), "! failed: exchange 5 (cancel)");
}

TEST_F(Fixture, MalformedRecordsAreRefused) {
  ASSERT_EQ(drv.reserve(), 0);
  uint8_t ans[8];
  // The payload length field says 5, but only one byte follows, so the length check refuses the
  // record.
  const uint8_t shortData[] = {0x1C, 0x09, 5, 0, 0, 0, 'a'}; // announces 5, carries 1
  EXPECT_EQ(session.exchange(shortData, sizeof shortData, ans, 8, 1, log), -1);
  const uint8_t unknown[] = {0x34, 0x12};
  EXPECT_EQ(session.exchange(unknown, 2, ans, 8, 1, log), -1);
  EXPECT_EQ(log.back(), "! unknown record 0x1234");
  // One byte is too short to hold a record type.
  EXPECT_EQ(session.exchange(unknown, 1, ans, 8, 1, log), -1);
  // Reading more than the last answer announced.
  TunnelAnswer a = drv.data("GET / HTTP/1.1\r\n\r\n", 0xFFFFFFFF);
  EXPECT_GE(a.rc, 0);
  // The announced bytes were already read out, so a read of even one more byte is refused.
  EXPECT_EQ(session.exchange(nullptr, 0, ans, 1, 0, log), -1);
}

TEST(TunnelRequest, LengthWaitsForTheHeaderAndTheBody) {
  EXPECT_EQ(TunnelRequestLength("GET / HTTP/1.1\r\n"), 0u);
  // 18 is the request line's 16 bytes plus the blank line's 2; bytes after that do not count.
  EXPECT_EQ(TunnelRequestLength("GET / HTTP/1.1\r\n\r\n"), 18u);
  EXPECT_EQ(TunnelRequestLength("GET / HTTP/1.1\r\n\r\nGET"), 18u);
  EXPECT_EQ(TunnelRequestLength("POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nab"), 0u);
  // 17 bytes for the request line, 19 for the header, 2 for the blank line and 3 for the body make
  // 41; with two body bytes the request is not complete yet.
  EXPECT_EQ(TunnelRequestLength("POST / HTTP/1.1\r\ncontent-length: 3\r\n\r\nabc"), 41u);
}

} // namespace
