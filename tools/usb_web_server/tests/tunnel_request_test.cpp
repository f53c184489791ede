/*
 * Checks the request framing against a table of inputs, each with its expected result and the byte
 * count at which that result becomes known. Every case is fed byte by byte, to check that the
 * result stays MORE until the deciding byte and never changes after it, and then in two pieces
 * split at every position, to check that the cut never changes the result. A separate test shows
 * the header counts as whole at its empty line even before the body arrives.
 */
#include "tunnel_request.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Neither prefix ends its header; each case appends the empty line or further fields itself.
const std::string kGet = "GET / HTTP/1.1\r\nHost: 127.0.0.1:19680\r\n";
const std::string kPost = "POST /form.htm HTTP/1.1\r\n";

struct Case {
  const char* sName;
  std::string Bytes;
  TUNREQ_RESULT Result;
  // A case whose result is MORE has npos here, since no byte decides it.
  size_t DecidedAt; // bytes fed when the result is known; npos: never (MORE)
};

TEST(TunnelFraming, TheHeaderIsWholeAtItsEmptyLineBeforeTheBody) {
  TUNREQ Req;
  TUNREQ_Init(&Req, 1000);
  const std::string Head = "POST / HTTP/1.1\r\nContent-Length: 3\r\n";
  EXPECT_EQ(TUNREQ_Feed(&Req, (const U8*)Head.data(), (U32)Head.size()), TUNREQ_MORE);
  EXPECT_FALSE(TUNREQ_HasHeader(&Req));
  // The empty line ends the header while "ab" is still short of the length of 3, so the result
  // stays MORE but the header is whole.
  EXPECT_EQ(TUNREQ_Feed(&Req, (const U8*)"\r\nab", 4), TUNREQ_MORE);
  EXPECT_TRUE(TUNREQ_HasHeader(&Req));
}

// Where the result is known: the whole request, or the byte that spoils it.
const Case kCases[] = {
    {"header only", kGet + "\r\n", TUNREQ_COMPLETE, kGet.size() + 2},
    {"bytes behind the request", kGet + "\r\nGET /next HTTP/1.1\r\n", TUNREQ_COMPLETE,
     kGet.size() + 2},
    {"empty lines before it", "\r\n\r\n" + kGet + "\r\n", TUNREQ_COMPLETE, kGet.size() + 6},
    {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", TUNREQ_COMPLETE, 24},
    {"a slow browser's header", kGet + "X-Slow: abc", TUNREQ_MORE, std::string::npos},
    {"body by length", kPost + "content-LENGTH:  5 \r\n\r\nhelloGET", TUNREQ_COMPLETE,
     kPost.size() + 28},
    {"body not there yet", kPost + "Content-Length: 5\r\n\r\nhel", TUNREQ_MORE, std::string::npos},
    {"length 0", kPost + "Content-Length: 0\r\n\r\n", TUNREQ_COMPLETE, kPost.size() + 21},
    {"the same length twice", kPost + "Content-Length: 2\r\nContent-Length: 2\r\n\r\nab",
     TUNREQ_COMPLETE, kPost.size() + 42},
    {"chunks", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\nX",
     TUNREQ_COMPLETE, kPost.size() + 45},
    {"chunk extension and trailer",
     kPost + "Transfer-Encoding: gzip, Chunked\r\n\r\nA;x=1\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n",
     TUNREQ_COMPLETE, kPost.size() + 68},
    {"last chunk not there yet", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
     TUNREQ_MORE, std::string::npos},
    {"a damaged length", kPost + "Content-Length: 12a\r\n", TUNREQ_BAD, kPost.size() + 21},
    {"two lengths", kPost + "Content-Length: 2\r\nContent-Length: 3\r\n", TUNREQ_BAD,
     kPost.size() + 38},
    {"a length of 19 digits", kPost + "Content-Length: 1000000000000000000\r\n", TUNREQ_BAD,
     kPost.size() + 37},
    {"a length line cut by its blanks", kPost + "Content-Length:" + std::string(60, ' ') + "5\r\n",
     TUNREQ_BAD, kPost.size() + 78},
    {"an unknown coding", kPost + "Transfer-Encoding: gzip\r\n", TUNREQ_BAD, kPost.size() + 25},
    {"both framings", kPost + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", TUNREQ_BAD,
     kPost.size() + 49},
    {"a folded line", kGet + " folded\r\n", TUNREQ_BAD, kGet.size() + 9},
    {"a chunk size that is no number", kPost + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
     TUNREQ_BAD, kPost.size() + 34},
    {"a chunk without its line end", kPost + "Transfer-Encoding: chunked\r\n\r\n5\r\nhelloX\r\n",
     TUNREQ_BAD, kPost.size() + 41},
    {"a chunk size of 16 digits", kPost + "Transfer-Encoding: chunked\r\n\r\n1000000000000000\r\n",
     TUNREQ_BAD, kPost.size() + 48},
    {"a header beyond the cap", kGet + "Cookie: " + std::string(300, 'c'), TUNREQ_BAD, 256},
    {"empty lines beyond the cap", std::string(300, '\n'), TUNREQ_BAD, 256},
    {"a chunk-size line without end",
     kPost + "Transfer-Encoding: chunked\r\n\r\n1" + std::string(TUNREQ_MAX_CHUNK_LINE, ' '),
     TUNREQ_BAD, kPost.size() + 30 + TUNREQ_MAX_CHUNK_LINE + 1},
};

// With a cap of 255, the 256th header byte finds the count already at the cap and spoils the
// request, which is why both cap cases decide at 256.
const U32 kMaxHeader = 255;

TUNREQ_RESULT FeedAll(const std::string& s, size_t Split) {
  TUNREQ Req;
  TUNREQ_Init(&Req, kMaxHeader);
  // The first piece's result is ignored; only the state it leaves matters, and a Split of 0 feeds
  // no bytes at all.
  TUNREQ_Feed(&Req, (const U8*)s.data(), (U32)Split);
  return TUNREQ_Feed(&Req, (const U8*)s.data() + Split, (U32)(s.size() - Split));
}

TEST(TunnelFraming, TheResultIsKnownAtTheRightByteHoweverTheBytesArrive) {
  for (const Case& c : kCases) {
    // Byte by byte: undecided until the deciding byte, then fixed.
    TUNREQ Req;
    TUNREQ_Init(&Req, kMaxHeader);
    size_t DecidedAt = std::string::npos;
    TUNREQ_RESULT r = TUNREQ_MORE;
    for (size_t i = 0; i < c.Bytes.size(); i++) {
      TUNREQ_RESULT Now = TUNREQ_Feed(&Req, (const U8*)&c.Bytes[i], 1);
      // DecidedAt counts bytes fed, so it is i + 1; for "header only" that is kGet.size() + 2, the
      // LF of the empty line.
      if (r == TUNREQ_MORE && Now != TUNREQ_MORE) {
        DecidedAt = i + 1;
      } else if (r != TUNREQ_MORE) {
        EXPECT_EQ(Now, r) << c.sName << ": the result changed at byte " << i;
      }
      r = Now;
    }
    // Bytes after the deciding one are still fed and must be ignored: in "body by length" the
    // 21-byte length line, the 2-byte empty line and the 5-byte body decide at kPost.size() + 28,
    // and "GET" behind it changes nothing.
    EXPECT_EQ(r, c.Result) << c.sName;
    EXPECT_EQ(DecidedAt, c.DecidedAt) << c.sName;
    if (r == TUNREQ_COMPLETE) {
      // A complete request must also report its header as whole.
      EXPECT_TRUE(TUNREQ_HasHeader(&Req)) << c.sName;
    }
    // In two pieces split anywhere, and nothing more: the same result.
    for (size_t Split = 0; Split <= c.Bytes.size(); Split++) {
      // ASSERT stops at the first failing split, so one broken case does not report every split
      // position.
      ASSERT_EQ(FeedAll(c.Bytes, Split), c.Result) << c.sName << " split at " << Split;
    }
  }
}

} // namespace
