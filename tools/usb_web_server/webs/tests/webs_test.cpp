/*
 * Unit tests that drive the HTTP engine over one in-memory connection per case. Serve queues
 * request pieces for the receive callback and runs WEBS_ProcessConnection until the input ends or
 * the engine stops. ParseResponses then splits the captured output into responses for checking.
 * SetUp resets the static file system, the call logs and the engine's global settings, and loops
 * with several cases call SetUp and replace Conn themselves, since the fixture runs SetUp once per
 * TEST_F. The CGI, access and virtual-file tables give the engine names to resolve, so includes,
 * credentials and parameters show up in the call logs.
 */
#include "webs_test_util.h"

#include <string>
#include <vector>

using namespace webs_test;

namespace {

// Only CgiEcho appends here, so unknown names and CgiLong leave no trace, and the order is call
// order, which lets tests compare whole vectors.
std::vector<std::string> gCalls; // CGI calls seen: "name|parameter" (parameter "-" for NULL)

// Writes to the page only when the include has no parameter, so "Name" becomes "[Name:42]" while
// "Color?x=1" and every form-parameter call add nothing to the output.
void CgiEcho(WEBS_OUTPUT* pOut, const char* sName, const char* sPara) {
  gCalls.push_back(std::string(sName) + "|" + (sPara ? sPara : "-"));
  if (sPara == nullptr) {
    WEBS_Printf(pOut, "[%s:%d]", sName, 42);
  }
}

// Bound to the table's null-name row, so any include whose name matches no row lands here;
// kIndex's "Nope" becomes "Unknown CGI: Nope".
void CgiUnknown(WEBS_OUTPUT* pOut, const char* sName, const char* sPara) {
  WEBS_Printf(pOut, "Unknown CGI: %s", sName);
}

// 300 entries of 5 bytes give 1500 bytes, more than the 1460-byte frames that the large-file test
// expects.
void CgiLong(WEBS_OUTPUT* pOut, const char*, const char*) {
  // More than one output buffer, so the formatter's stream must flush.
  for (int i = 0; i < 300; i++) {
    WEBS_Printf(pOut, "%04d|", i);
  }
}

// Collects the form parameters whose names match no CGI row, as "name=value" with the value as the
// engine passed it.
std::vector<std::string> gPre;
void PreProcess(WEBS_OUTPUT*, const char* sName, const char* sValue) {
  gPre.push_back(std::string(sName) + "=" + sValue);
}

// The parameter is the raw query string for a GET and the body for a POST, as
// VirtualFilesGetTheirParameters expects.
void VFileStatus(WEBS_OUTPUT* pOut, const char* sPara) {
  WEBS_SendString(pOut, "status:");
  WEBS_SendString(pOut, sPara);
}

// The row with a null name must stay last: it ends the table and takes every unmatched name.
const WEBS_CGI kCGI[] = {
    {"Name", CgiEcho}, {"Color", CgiEcho}, {"Long", CgiLong}, {nullptr, CgiUnknown}};
// Both "/secret" rows guard the same path: the first row's realm is the one the 401 page
// announces, and the second adds another accepted credential. The "/" row with no realm leaves
// every other path open.
const WEBS_ACCESS kAccess[] = {
    {"/secret", "Private area", "admin:pa55"},
    {"/secret", nullptr, "guest:guest"},
    {"/", nullptr, nullptr},
};
// "status2.cgi" is absent, so it gets a 404 even though FileInfo calls it dynamic.
const WEBS_VFILE kVFiles[] = {{"status.cgi", VFileStatus}, {nullptr, nullptr}};
const WEBS_APPLICATION kApp = {kCGI, kAccess, PreProcess, kVFiles};

// Classifies by suffix alone. Pages and dynamic files expire when last modified, which the root
// test sees as "Cache-Control: no-cache". Other files get the 2099 expiry and no Cache-Control.
void FileInfo(const char* sName, WEBS_FILE_INFO* p) {
  std::string s = sName;
  auto EndsWith = [&](const char* e) {
    return s.size() >= strlen(e) && s.compare(s.size() - strlen(e), strlen(e), e) == 0;
  };
  p->IsDynamic = EndsWith(".cgi");
  p->IsPage = EndsWith(".htm");
  p->DateLastMod = 0x5A8C6000; // 12 Apr 2025 12:00:00
  p->DateExp = (p->IsDynamic || p->IsPage) ? p->DateLastMod : WEBS_DATE_2099;
}

// Three includes: one without a parameter, one with "x=1", and one whose name matches no CGI row;
// kIndexOut is what they expand to.
const char kIndex[] = "<html><!--#exec cgi=\"Name\"--> and <!--#exec cgi=\"Color?x=1\"-->"
                      "<!--#exec cgi=\"Nope\"--></html>";
const char kIndexOut[] = "<html>[Name:42] and Unknown CGI: Nope</html>";

class Webs : public ::testing::Test {
protected:
  // Initialised again by every SetUp, including the ones that loops call themselves.
  WEBS_CONTEXT Ctx;
  // Loops assign a fresh MemConnection so that input, output and the send and receive counters
  // start empty for each case.
  MemConnection Conn;
  void SetUp() override {
    gCalls.clear();
    gPre.clear();
    // MemFS keeps its files and log in statics that outlive a test, so they must be cleared before
    // the files are added again.
    MemFS::Files.clear();
    MemFS::Opened.clear();
    MemFS::Files["/index.htm"] = kIndex;
    MemFS::Files["/logo.svg"] = "<svg>plain</svg>";
    MemFS::Files["/logo.svg.gz"] = std::string("\x1f\x8b\x08gzipped", 11);
    MemFS::Files["/style.css"] = "body{}";
    MemFS::Files["/secret/a.txt"] = "hidden";
    // Both settings are global to the engine, so TearDown resets them; mode 0 appends ".gz" to the
    // name, while the mode-1 test replaces the last character.
    WEBS_SetFileInfoCallback(FileInfo);
    WEBS_SetCompressedSuffix(".gz", 0);
    WEBS_Init(&Ctx, &kMemIP, &kHeap, &kMemFS, &kApp);
  }
  // NumLive is never reset, so this check covers every connection the test served, looped cases
  // included.
  void TearDown() override {
    WEBS_SetFileInfoCallback(nullptr);
    WEBS_SetCompressedSuffix(nullptr, 0);
    EXPECT_EQ(Heap::NumLive, 0);
  }
  // Each piece stays a separate entry, so a test can tell from Conn.Input whether the engine ever
  // asked for a later piece.
  int Serve(std::vector<std::string> Pieces) {
    for (auto& p : Pieces) {
      Conn.Input.push_back(p);
    }
    return WEBS_ProcessConnection(&Ctx, &Conn, nullptr);
  }
};

TEST_F(Webs, RootOnHttp11IsTheIndexPageChunkedWithItsIncludes) {
  EXPECT_EQ(Serve({"GET / HTTP/1.1\r\nHost: x\r\n\r\n"}), 0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r[0].Fields["Content-Type"], "text/html");
  EXPECT_EQ(r[0].Fields["Server"], "Merix/IP");
  EXPECT_EQ(r[0].Fields["Cache-Control"], "no-cache");
  EXPECT_EQ(r[0].Fields["Last-Modified"], "Sat, 12 Apr 2025 12:00:00 GMT");
  EXPECT_TRUE(r[0].Chunked);
  EXPECT_FALSE(r[0].Has("Content-Length"));
  EXPECT_EQ(r[0].Body, kIndexOut);
  // The unknown include calls CgiUnknown, which logs nothing, so only two calls appear.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"Name|-", "Color|x=1"}));
  EXPECT_EQ(MemFS::Opened, (std::vector<std::string>{"/index.htm"}));
  // One send for header, frame, body and closing chunk.
  EXPECT_EQ(Conn.NumSends, 1);
}

// An HTTP/1.0 answer has neither chunks nor Content-Length, so its body runs to the end of the
// connection, and the engine closes without reading the second piece.
TEST_F(Webs, Http10GetsThePageUnchunkedAndTheConnectionEnds) {
  EXPECT_EQ(Serve({"GET /index.htm HTTP/1.0\r\n\r\n", "GET /style.css HTTP/1.0\r\n\r\n"}), 0);
  EXPECT_EQ(Conn.Input.size(), 1u); // the second request was never read
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_FALSE(r[0].Chunked);
  EXPECT_FALSE(r[0].Has("Content-Length"));
  EXPECT_EQ(r[0].Body, kIndexOut);
}

TEST_F(Webs, ErrorPages) {
  struct {
    const char* Request;
    const char* Status;
    const char* Extra; // a header line the page must carry
    const char* Title;
  } Cases[] = {
      {"PUT / HTTP/1.1\r\n\r\n", "HTTP/1.1 501 Not Implemented", "Connection: close\r\n",
       "<TITLE>501 Not implemented</TITLE>"},
      {"GET /missing.htm HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Connection: close\r\n",
       "<H1>Not Found</H1>\nThe requested document was not found on this server.\n"},
      {"GET /secret/a.txt HTTP/1.1\r\n\r\n", "HTTP/1.1 401 Unauthorized",
       "WWW-Authenticate: Basic realm=\"Private area\"\r\n", "<TITLE>401 Unauthorized</TITLE>"},
      {"GET /status2.cgi HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Connection: close\r\n",
       "404"},
  };
  // The trailing GET shares one piece with the failing request, so a single response proves that
  // it was never answered.
  for (auto& c : Cases) {
    SetUp();
    Conn = MemConnection();
    // The connection is closed after an error page: the GET behind it is not read.
    EXPECT_EQ(Serve({std::string(c.Request) + "GET / HTTP/1.1\r\n\r\n"}), 0) << c.Request;
    auto r = ParseResponses(Conn.Output);
    ASSERT_EQ(r.size(), 1u) << c.Request;
    EXPECT_EQ(r[0].StatusLine, c.Status);
    EXPECT_NE(r[0].Head.find(c.Extra), std::string::npos) << r[0].Head;
    EXPECT_EQ(r[0].Fields["Content-Type"], "text/html");
    EXPECT_EQ(r[0].Fields["X-Pad"], "avoid browser bug");
    EXPECT_EQ(r[0].Fields["Accept-Ranges"], "bytes");
    EXPECT_NE(r[0].Body.find(c.Title), std::string::npos) << r[0].Body;
    // Content-Length is the HTML document plus the 530 bytes of fill-up.
    size_t DocLen = r[0].Body.find("</HTML>\n") + 8;
    EXPECT_EQ(std::stoul(r[0].Fields["Content-Length"]), DocLen + 530);
    // The +2 is the empty line's CR LF, which ParseResponses drops when it splits Head from Body.
    EXPECT_EQ(Conn.Output.size(), r[0].Head.size() + 2 + DocLen + 530);
    EXPECT_EQ(r[0].Body.substr(DocLen, 53), "<!-- Fill-up to avoid error in Internet explorer -->\n");
  }
}

TEST_F(Webs, WithoutAFileSystemEveryConnectionGets503) {
  // A null file system replaces SetUp's; the engine still answers with a 503 but returns -1.
  WEBS_Init(&Ctx, &kMemIP, &kHeap, nullptr, &kApp);
  EXPECT_EQ(Serve({"GET / HTTP/1.1\r\n\r\n"}), -1);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].StatusLine, "HTTP/1.1 503 Service unavailable");
  EXPECT_NE(r[0].Body.find("<P>Please try again later."), std::string::npos);
}

// The three requests are one with gzip accepted and a .gz copy present, one accepting nothing, and
// one accepting gzip for a file with no compressed copy.
TEST_F(Webs, GzipIsChosenForStaticFilesOfABrowserThatAcceptsIt) {
  EXPECT_EQ(Serve({"GET /logo.svg HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\n\r\n"
                   "GET /logo.svg HTTP/1.1\r\n\r\n"
                   "GET /style.css HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n"}),
            0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].Fields["Content-Encoding"], "gzip");
  EXPECT_EQ(r[0].Fields["Content-Type"], "image/svg+xml");
  EXPECT_EQ(r[0].Fields["Expires"], "Thu, 01 Jan 2099 00:00:00 GMT");
  EXPECT_FALSE(r[0].Has("Cache-Control"));
  EXPECT_EQ(r[0].Body, std::string("\x1f\x8b\x08gzipped", 11));
  EXPECT_FALSE(r[1].Has("Content-Encoding"));
  EXPECT_EQ(r[1].Body, "<svg>plain</svg>");
  // No compressed copy: the plain file, and no gzip header.
  EXPECT_FALSE(r[2].Has("Content-Encoding"));
  EXPECT_EQ(r[2].Body, "body{}");
  EXPECT_EQ(r[2].Fields["Content-Type"], "text/css");
}

TEST_F(Webs, TheOtherCompressedModeReplacesTheLastCharacter) {
  // Mode 1 makes "/logo.svg" look for "/logo.sv_", the suffix "_" replacing the final "g";
  // TearDown resets the suffix afterwards.
  WEBS_SetCompressedSuffix("_", 1);
  MemFS::Files["/logo.sv_"] = "Z";
  EXPECT_EQ(Serve({"GET /logo.svg HTTP/1.1\r\nAccept-Encoding: gzip\r\n\r\n"}), 0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Body, "Z");
}

TEST_F(Webs, AnIncludeSplitAcrossTwoWindowReadsIsFound) {
  // The tag is 23 bytes, so these offsets put it before, across and right at offset 512; for
  // example, 505 puts it at bytes 505 to 527.
  for (size_t Split : {500u, 505u, 510u, 511u, 512u, 497u}) {
    SetUp();
    Conn = MemConnection();
    std::string Page = std::string(Split, 'a') + "<!--#exec cgi=\"Name\"-->" + std::string(700, 'b');
    MemFS::Files["/index.htm"] = Page;
    EXPECT_EQ(Serve({"GET / HTTP/1.1\r\n\r\n"}), 0);
    auto r = ParseResponses(Conn.Output);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].Body, std::string(Split, 'a') + "[Name:42]" + std::string(700, 'b')) << Split;
  }
}

TEST_F(Webs, TagsThatNeverEndAreText) {
  // The first tag lacks its closing quote and "-->" for 600 bytes, and the second is cut off at
  // the end of the page, so the page must come out unchanged.
  std::string Page = "x<!--#exec cgi=\"Name" + std::string(600, 'q') + "<!--#exec cgi=\"";
  MemFS::Files["/index.htm"] = Page;
  EXPECT_EQ(Serve({"GET / HTTP/1.1\r\n\r\n"}), 0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Body, Page);
}

TEST_F(Webs, TwoPipelinedRequestsAreBothAnswered) {
  EXPECT_EQ(Serve({"GET /style.css HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"}), 0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Body, "body{}");
  EXPECT_EQ(r[1].Body, kIndexOut);
}

// Every byte is its own piece, so each receive returns a single byte and the header is parsed
// across 68 reads.
TEST_F(Webs, RequestsArriveInPiecesOfAnySize) {
  std::string Request = "GET /style.css HTTP/1.1\r\nUser-Agent: test\r\n\r\nGET / HTTP/1.1\r\n\r\n";
  std::vector<std::string> Bytes;
  for (char c : Request) {
    Bytes.push_back(std::string(1, c));
  }
  EXPECT_EQ(Serve(Bytes), 0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].Body, kIndexOut);
}

TEST_F(Webs, HeadOnHttp11EndsTheHeaderAndTheConnectionGoesOn) {
  EXPECT_EQ(Serve({"HEAD / HTTP/1.1\r\n\r\nHEAD /logo.svg HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"}),
            0);
  // The first two answers are marked as HEAD, so no body is read after their headers.
  auto r = ParseResponses(Conn.Output, {true, true, false});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].StatusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(r[0].Fields["Transfer-Encoding"], "chunked");
  EXPECT_EQ(r[1].Fields["Content-Type"], "image/svg+xml");
  EXPECT_EQ(r[2].Body, kIndexOut);
  // The closing chunk appears once: the HEAD answers announce chunked encoding but send no chunks.
  EXPECT_EQ(Conn.Output.find("0\r\n\r\n"), Conn.Output.rfind("0\r\n\r\n")); // only the GET's
  // Two calls are "Name|-" and "Color|x=1" from the single GET.
  EXPECT_TRUE(gCalls.size() == 2u); // the HEADs ran no includes
}

TEST_F(Webs, LargeFilesAndLongIncludesLeaveInFullFrames) {
  std::string Big;
  for (int i = 0; i < 5000; i++) {
    Big += (char)('a' + i % 26);
  }
  MemFS::Files["/big.txt"] = Big;
  MemFS::Files["/long.htm"] = "<!--#exec cgi=\"Long\"-->end";
  EXPECT_EQ(Serve({"GET /big.txt HTTP/1.1\r\n\r\nGET /long.htm HTTP/1.1\r\n\r\n"}), 0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Body, Big);
  EXPECT_EQ(r[0].Fields["Content-Type"], "text/plain");
  // The first frame shares the buffer with the header; the rest are full.
  ASSERT_GE(r[0].ChunkSizes.size(), 3u);
  // Frames after the first carry 1460 bytes each, so the 5000-byte file needs at least three
  // frames.
  EXPECT_EQ(r[0].ChunkSizes[1], 1460u);
  std::string Want;
  char Buf[8];
  for (int i = 0; i < 300; i++) {
    snprintf(Buf, sizeof(Buf), "%04d|", i);
    Want += Buf;
  }
  EXPECT_EQ(r[1].Body, Want + "end");
}

TEST_F(Webs, ShortSendsAreRepeatedUntilEveryByteIsSent) {
  // Every send takes at most 7 bytes, so the engine has to repeat each send until its whole buffer
  // is out.
  Conn.MaxSendBytes = 7;
  EXPECT_EQ(Serve({"GET / HTTP/1.1\r\n\r\n"}), 0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Body, kIndexOut);
}

TEST_F(Webs, AFailedSendEndsAllOutput) {
  MemFS::Files["/big.txt"] = std::string(10000, 'x');
  // The first send succeeds and every later one fails.
  Conn.FailSendAfter = 1;
  EXPECT_EQ(Serve({"GET /big.txt HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"}), -1);
  EXPECT_EQ(Conn.NumSends, 2); // the failing one, and nothing after it
  // Searching from offset 1 skips the first status line, so finding none shows the second request
  // was never answered.
  EXPECT_EQ(Conn.Output.find("HTTP/1.1", 1), std::string::npos);
}

TEST_F(Webs, BasicCredentials) {
  struct {
    const char* Auth;
    const char* Status;
  } Cases[] = {
      {"Basic YWRtaW46cGE1NQ==", "HTTP/1.1 200 OK"},   // admin:pa55
      {"Basic Z3Vlc3Q6Z3Vlc3Q=", "HTTP/1.1 200 OK"},   // guest:guest, the second row
      {"basic   YWRtaW46cGE1NQ", "HTTP/1.1 200 OK"},   // no padding
      {"Basic YWRtaW46d3Jvbmc=", "HTTP/1.1 401 Unauthorized"}, // admin:wrong
      {"Digest abc", "HTTP/1.1 401 Unauthorized"},
      // "admin:pa55" followed by 40 more bytes: longer than the 31-byte buffer.
      {"Basic YWRtaW46cGE1NWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFh",
       "HTTP/1.1 401 Unauthorized"},
  };
  for (auto& c : Cases) {
    SetUp();
    Conn = MemConnection();
    // The return value is not checked; only the status line and body matter here.
    Serve({std::string("GET /secret/a.txt HTTP/1.1\r\nAuthorization: ") + c.Auth + "\r\n\r\n"});
    auto r = ParseResponses(Conn.Output);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].StatusLine, c.Status) << c.Auth;
    if (r[0].StatusLine == "HTTP/1.1 200 OK") {
      EXPECT_EQ(r[0].Body, "hidden");
    }
  }
  // A path no protected row names needs nothing.
  SetUp();
  Conn = MemConnection();
  Serve({"GET /style.css HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(ParseResponses(Conn.Output)[0].StatusLine, "HTTP/1.1 200 OK");
}

TEST_F(Webs, FormParameters) {
  EXPECT_EQ(Serve({"GET /style.css?Name=a+b%41%2b&zz=1%2&Color=%4 HTTP/1.1\r\n\r\n"
                   "POST /style.css HTTP/1.1\r\nContent-Length: 16\r\n\r\nName=x%20y&odd=%"
                   "GET /x.txt?=bad&Name&Name=%zz HTTP/1.1\r\n\r\n"}),
            0);
  // "a+b%41%2b" decodes to "a bA+": the plus becomes a space and each escape becomes its byte.
  // "%4" is too short and "%zz" is not hex, so both stay as they are. The empty name "=bad" and
  // "Name" without "=" give no call.
  EXPECT_EQ(gCalls, (std::vector<std::string>{"Name|a bA+", "Color|%4", "Name|x y", "Name|%zz"}));
  // These names match no CGI row, so they go to PreProcess with their escapes undecoded.
  EXPECT_EQ(gPre, (std::vector<std::string>{"zz=1%2", "odd=%"}));
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].Body, "body{}");
  // The parameters of the third request were handled even though its file is missing.
  EXPECT_EQ(r[2].StatusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(Webs, VirtualFilesGetTheirParameters) {
  EXPECT_EQ(Serve({"GET /status.cgi?a=1&b=2 HTTP/1.1\r\n\r\n"
                   "POST /status.cgi HTTP/1.1\r\nContent-Length: 3\r\n\r\nc=3"}),
            0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Body, "status:a=1&b=2");
  // ".cgi" makes FileInfo return a dynamic file, whose expiry equals its modification date.
  EXPECT_EQ(r[0].Fields["Cache-Control"], "no-cache");
  EXPECT_EQ(r[1].Body, "status:c=3");
}

TEST_F(Webs, ProtocolErrorsEndTheConnectionWithoutAnAnswer) {
  // Cases: an unknown version, a missing version, a damaged or empty Content-Length, lengths
  // beyond 32 and 64 bits, a 257-byte body that never comes, overlong request lines, and input
  // that ends inside the header. Each must end with -1 and nothing sent.
  const char* Cases[] = {
      "GET / HTTP/2.0\r\n\r\n",
      "GET /\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: \r\n\r\n",
      // 2^32 + 5 must not wrap to a 5-byte body.
      "POST / HTTP/1.1\r\nContent-Length: 4294967301\r\n\r\nhello",
      "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\nhello",
      "POST / HTTP/1.1\r\nContent-Length: 257\r\n\r\n",
      "GET /aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa HTTP/1.1\r\n\r\n",
      "GET /xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
      "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
      "GET / HTTP/1.1\r\nHost: cut off",
  };
  for (const char* c : Cases) {
    SetUp();
    Conn = MemConnection();
    EXPECT_EQ(Serve({c}), -1) << c;
    EXPECT_EQ(Conn.Output, "") << c;
  }
}

TEST_F(Webs, AnOverlongHeaderLineIsSkipped) {
  // The 1000-byte Cookie line is dropped, and the request is still answered.
  EXPECT_EQ(Serve({"GET /style.css HTTP/1.1\r\nCookie: " + std::string(1000, 'c') +
                   "\r\nAccept: */*\r\n\r\n"}),
            0);
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Body, "body{}");
}

TEST_F(Webs, ConnectionCloseEndsTheConnectionRightAfterTheAnswer) {
  const struct {
    const char* sField;
    bool Closes;
  } Cases[] = {
      {"Connection: close", true},
      {"connection:CLOSE ", true},
      {"Connection: keep-alive, close", true},
      {"Connection: keep-alive", false},
      {"Connection: closed", false},
      {"X-Connection: close", false},
  };
  // Name and value match without regard to case or a trailing space, and "close" may stand in a
  // list; "closed" and "X-Connection" must not match.
  for (const auto& c : Cases) {
    SetUp();
    Conn = MemConnection();
    // The next request waits in its own piece: a connection that is closed
    // never asks for it.
    EXPECT_EQ(Serve({std::string("GET /style.css HTTP/1.1\r\n") + c.sField + "\r\n\r\n",
                     "GET / HTTP/1.1\r\n\r\n"}),
              0)
        << c.sField;
    auto r = ParseResponses(Conn.Output);
    ASSERT_EQ(r.size(), c.Closes ? 1u : 2u) << c.sField;
    EXPECT_EQ(r[0].Body, "body{}");
    // One piece left means the second request was never read; none left means the connection went
    // on and consumed it.
    EXPECT_EQ(Conn.Input.size(), c.Closes ? 1u : 0u) << c.sField;
    // The answer says that it closes, and only then.
    if (c.Closes) {
      EXPECT_EQ(r[0].Fields["Connection"], "close") << c.sField;
    } else {
      EXPECT_FALSE(r[0].Has("Connection")) << c.sField;
      EXPECT_FALSE(r[1].Has("Connection")) << c.sField;
    }
  }
}

TEST_F(Webs, EveryKindOfAnswerToAConnectionCloseRequestSaysItCloses) {
  const struct {
    const char* sRequest;
    const char* sStatus;
    bool IsHead;
  } Cases[] = {
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"HEAD / HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", true},
      {"GET /status.cgi HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"GET / HTTP/1.0\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", false},
      {"GET /missing.htm HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 404 Not Found", false},
      {"GET /secret/a.txt HTTP/1.1\r\nConnection: close\r\n\r\n", "HTTP/1.1 401 Unauthorized",
       false},
  };
  for (const auto& c : Cases) {
    SetUp();
    Conn = MemConnection();
    Serve({c.sRequest});
    // Only the HEAD case is parsed without a body.
    auto r = ParseResponses(Conn.Output, {c.IsHead});
    ASSERT_EQ(r.size(), 1u) << c.sRequest;
    EXPECT_EQ(r[0].StatusLine, c.sStatus) << c.sRequest;
    EXPECT_EQ(r[0].Fields["Connection"], "close") << c.sRequest;
    // Finding the same position from both ends proves there is exactly one Connection line.
    EXPECT_EQ(r[0].Head.find("Connection:"), r[0].Head.rfind("Connection:")) << c.sRequest;
  }
  // Unlike the other error pages, 401 says nothing of the close unless asked.
  SetUp();
  Conn = MemConnection();
  Serve({"GET /secret/a.txt HTTP/1.1\r\n\r\n"});
  auto r = ParseResponses(Conn.Output);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].Has("WWW-Authenticate"));
  EXPECT_FALSE(r[0].Has("Connection"));
}

TEST_F(Webs, AHeaderBeyondTheCapIsCutOffWithoutAnAnswer) {
  const uint32_t Cap = WEBS_GetConfig()->MaxHeaderSize;
  // With a 25-byte request line, 100-byte lines and a 2-byte empty line, (16384 - 25 - 2) / 100
  // gives 163 lines and 16327 bytes, within the cap. 164 lines give 16400 bytes, beyond it before
  // the empty line even arrives.
  ASSERT_EQ(Cap, 16384u);
  const std::string Line = "X-Fill: " + std::string(90, 'f') + "\r\n"; // 100 bytes
  auto Lines = [&](size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) {
      s += Line;
    }
    return s;
  };
  const std::string Get = "GET /style.css HTTP/1.1\r\n"; // 25 bytes
  const struct {
    const char* sName;
    std::string Head; // up to the empty line that ends the header
    bool Answered;
  } Cases[] = {
      {"lines up to the cap", Get + Lines((Cap - 25 - 2) / 100), true},
      {"many short lines", Get + Lines(Cap / 100 + 1), false},
      {"one endless line", Get + "Cookie: " + std::string(Cap, 'c') + "\r\n", false},
      {"empty lines before the request", std::string(Cap, '\n') + Get, false},
  };
  for (const auto& c : Cases) {
    SetUp();
    Conn = MemConnection();
    // Pieces of 1000 bytes and then far more, as a client that never stops.
    std::vector<std::string> Pieces;
    // The two CR LF bytes added here form the empty line that ends the header.
    std::string All = c.Head + "\r\n";
    for (size_t i = 0; i < All.size(); i += 1000) {
      Pieces.push_back(All.substr(i, 1000));
    }
    for (int i = 0; i < 100; i++) {
      Pieces.push_back(Lines(10));
    }
    int r = Serve(Pieces);
    if (c.Answered) {
      EXPECT_EQ(ParseResponses(Conn.Output).at(0).Body, "body{}") << c.sName;
    } else {
      EXPECT_EQ(r, -1) << c.sName;
      EXPECT_EQ(Conn.Output, "") << c.sName;
      // Cut off near the cap, not after reading what the client sends.
      size_t Left = 0;
      for (const auto& p : Conn.Input) {
        Left += p.size();
      }
      // The trailing pieces hold exactly 100 times 1000 bytes, so this much left unread shows the
      // engine stopped before taking any of them.
      EXPECT_GE(Left, 100u * Lines(10).size()) << c.sName;
    }
  }
}

TEST_F(Webs, ABodyOnAGetIsNotReadAsTheNextRequest) {
  // The 4 body bytes "PUT " belong to the GET, so the next request is "GET /", and two answers
  // come back rather than a 501.
  EXPECT_EQ(Serve({"GET /style.css HTTP/1.1\r\nContent-Length: 4\r\n\r\nPUT GET / HTTP/1.1\r\n\r\n"}),
            0);
  EXPECT_EQ(ParseResponses(Conn.Output).size(), 2u);
}

TEST_F(Webs, TheConnectionRecordComesFromOneAllocationOfTheAdvertisedSize) {
  // Cleared here so that only allocations made while serving are counted.
  Heap::Sizes.clear();
  Serve({"GET / HTTP/1.1\r\n\r\n"});
  ASSERT_EQ(Heap::Sizes.size(), 1u);
  EXPECT_EQ(Heap::Sizes[0], WEBS_GetConnectionContextSize());
}

TEST_F(Webs, ARootPathIsPutBeforeEveryName) {
  MemFS::Files["/www/index.htm"] = "root";
  Conn.Input.push_back("GET / HTTP/1.1\r\n\r\n");
  // "/www" is joined before the path the root maps to, so the engine opens "/www/index.htm".
  EXPECT_EQ(WEBS_ProcessConnection(&Ctx, &Conn, "/www"), 0);
  EXPECT_EQ(MemFS::Opened, (std::vector<std::string>{"/www/index.htm"}));
  EXPECT_EQ(ParseResponses(Conn.Output)[0].Body, "root");
}

// The packed date holds the year minus 1980 from bit 25, the month from bit 21, the day from bit
// 16, the hour from bit 11, the minute from bit 5 and half the seconds in the low five bits. In
// the third case, 44 gives 2024, 2 gives February and 29 gives 58 seconds. All zeros with day 1 of
// month 1 gives 1980.
TEST(WebsDate, ImfFixdate) {
  struct {
    uint32_t Packed;
    const char* Want;
  } Cases[] = {
      {WEBS_DATE_2099, "Thu, 01 Jan 2099 00:00:00 GMT"},
      {WEBS_DATE_1995, "Sun, 01 Jan 1995 00:00:00 GMT"},
      {(44u << 25) | (2u << 21) | (29u << 16) | (23u << 11) | (59u << 5) | 29u,
       "Thu, 29 Feb 2024 23:59:58 GMT"},
      {(0u << 25) | (1u << 21) | (1u << 16), "Tue, 01 Jan 1980 00:00:00 GMT"},
  };
  for (auto& c : Cases) {
    char Buf[40];
    WEBS_FormatDate(c.Packed, Buf, sizeof(Buf));
    EXPECT_STREQ(Buf, c.Want);
  }
}

} // namespace
