/*
 * Drives the status site through the HTTP engine over an in-memory connection. SetUp installs the
 * probe state, the file-info callback and the ".gz" compressed suffix before WEBS_Init, and
 * TearDown clears the two engine-wide settings so later tests start without them. Get feeds one
 * buffer that may hold several requests and parses every response the engine wrote. The tests
 * cover the page text for each probe state, caching headers, the compressed logo, the CGI table,
 * the file-system callbacks and the packed UTC date.
 */
#include "status_site.h"
#include "webs_test_util.h"

#include <gtest/gtest.h>

#include <string>
#include <time.h>
#include <vector>

using namespace webs_test;

namespace {

class StatusSite : public ::testing::Test {
protected:
  // Zero-initialised, so a test that sets nothing sees no probe and no tunnel.
  SITE_PROBE_STATE State = {};
  WEBS_CONTEXT Ctx;
  MemConnection Conn;
  void SetUp() override {
    State.pLock = SYS_MUTEX_Create(nullptr);
    SITE_SetProbeState(&State);
    WEBS_SetFileInfoCallback(SITE_GetFileInfo);
    WEBS_SetCompressedSuffix(".gz", 0);
    WEBS_Init(&Ctx, &kMemIP, &kHeap, &SITE_FS_API, &SITE_Application);
  }
  void TearDown() override {
    WEBS_SetFileInfoCallback(nullptr);
    WEBS_SetCompressedSuffix(nullptr, 0);
    SYS_MUTEX_Delete(&State.pLock);
  }
  // A fresh MemConnection per call drops output from earlier calls; the engine must finish the
  // connection with 0.
  std::vector<Response> Get(const std::string& Requests) {
    Conn = MemConnection();
    Conn.Input.push_back(Requests);
    EXPECT_EQ(WEBS_ProcessConnection(&Ctx, &Conn, nullptr), 0);
    return ParseResponses(Conn.Output);
  }
};

TEST_F(StatusSite, WithoutAProbeThePageIsGreyAndSaysSo) {
  auto r = Get("GET / HTTP/1.1\r\n\r\n");
  ASSERT_EQ(r.size(), 1u);
  const std::string& b = r[0].Body;
  EXPECT_NE(b.find("background-color: #808080;"), std::string::npos);
  EXPECT_NE(b.find("<p>Failed to open connection to Trovik</p>"), std::string::npos);
  EXPECT_NE(b.find("<title>Trovik USB Web Server</title>"), std::string::npos);
  EXPECT_NE(b.find("<a class=\"Active\" href=\"index.htm\">Index</a>"), std::string::npos);
  EXPECT_NE(b.find("class=\"Footer\""), std::string::npos);
  EXPECT_NE(b.find("<img class=\"logo\" src=\"Kelvane.svg\""), std::string::npos);
  // No include directive may be left unexpanded in the served page.
  EXPECT_EQ(b.find("<!--#exec"), std::string::npos);
  EXPECT_EQ(r[0].Fields["Cache-Control"], "no-cache");
  // Equal Expires and Last-Modified show the page expires at once.
  EXPECT_EQ(r[0].Fields["Expires"], r[0].Fields["Last-Modified"]); // never cached
}

TEST_F(StatusSite, WithTheTunnelGrantedTheBoxIsEmptyAndTheBackgroundBlue) {
  State.IsProbeOpen = 1;
  State.IsTunnelGranted = 1;
  auto r = Get("GET /index.htm HTTP/1.0\r\n\r\n");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_NE(r[0].Body.find("background-color: #2C5B9C;"), std::string::npos);
  EXPECT_NE(r[0].Body.find("<p></p>"), std::string::npos);
}

TEST_F(StatusSite, TheLogoIsTheCompressedSvgCachedUntil2099) {
  // The first request accepts gzip and gets the stored ".gz" file; the second does not accept it
  // and finds no uncompressed copy.
  auto r = Get("GET /Kelvane.svg HTTP/1.1\r\nAccept-Encoding: gzip, deflate\r\n\r\n"
               "GET /Kelvane.svg HTTP/1.1\r\n\r\n");
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].Fields["Content-Type"], "image/svg+xml");
  EXPECT_EQ(r[0].Fields["Content-Encoding"], "gzip");
  EXPECT_EQ(r[0].Fields["Expires"], "Thu, 01 Jan 2099 00:00:00 GMT");
  EXPECT_FALSE(r[0].Has("Cache-Control"));
  ASSERT_GE(r[0].Body.size(), 10u);
  EXPECT_EQ(r[0].Body.substr(0, 2), "\x1f\x8b");
  // The body is the stored file byte for byte, not re-encoded.
  EXPECT_EQ(r[0].Body.size(), SITE_aFiles[1].NumBytes);
  // Only the compressed copy is stored.
  EXPECT_EQ(r[1].StatusLine, "HTTP/1.1 404 Not Found");
}

TEST_F(StatusSite, IncludesWithAParameterOrAnUnknownNameWriteWhatTheySay) {
  // The CGI table: handlers write nothing when given a parameter text; the
  // ending row names an unknown include.
  const WEBS_CGI* p = SITE_Application.paCGI;
  int NumRows = 0;
  for (; p->sName; p++) {
    NumRows++;
  }
  EXPECT_EQ(NumRows, 4);
  // The lambda below converts to a plain function pointer only without captures, so the table end
  // and start are kept in statics it can reach.
  static const WEBS_CGI* gEnd = p;
  static const WEBS_CGI* gTable = SITE_Application.paCGI;
  static const WEBS_CGI kCGI[] = {
      {"Test", [](WEBS_OUTPUT* o, const char*, const char*) {
         for (const WEBS_CGI* q = gTable; q->sName; q++) {
           // Every named handler gets a parameter text, so none of them may write anything.
           q->pfHandler(o, q->sName, "x=1");
         }
         // The ending row's handler is called directly with a name absent from the table; only its
         // text should appear between the brackets.
         gEnd->pfHandler(o, "Nonsense", nullptr);
       }},
      {nullptr, nullptr}};
  static const WEBS_APPLICATION kApp = {kCGI, nullptr, nullptr, nullptr};
  // The test swaps in an in-memory file system and its own application, re-initialising the
  // context so Get serves "/t.htm" from them.
  MemFS::Files.clear();
  MemFS::Files["/t.htm"] = "[<!--#exec cgi=\"Test\"-->]";
  WEBS_Init(&Ctx, &kMemIP, &kHeap, &kMemFS, &kApp);
  auto r = Get("GET /t.htm HTTP/1.1\r\n\r\n");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].Body, "[Unknown CGI: Nonsense]");
}

TEST_F(StatusSite, FileSystem) {
  std::vector<std::string> Names;
  SITE_FS_API.pfForEachDirEntry(&Names, "/", [](void* pContext, void* hFile) {
    char Buf[64];
    SITE_FS_API.pfGetDirEntryFileName(hFile, Buf, sizeof(Buf));
    ((std::vector<std::string>*)pContext)->push_back(Buf);
  });
  EXPECT_EQ(Names, (std::vector<std::string>{"index.htm", "Kelvane.svg.gz"}));
  void* h = SITE_FS_API.pfOpen("/index.htm");
  ASSERT_NE(h, nullptr);
  char Small[6];
  SITE_FS_API.pfGetDirEntryFileName(h, Small, sizeof(Small));
  EXPECT_STREQ(Small, "index");
  char Buf[4];
  // Starting two bytes before the end and asking for four runs past the file, so the read is
  // refused rather than shortened.
  EXPECT_NE(SITE_FS_API.pfReadAt(h, Buf, SITE_FS_API.pfGetLen(h) - 2, 4), 0); // past the end
  EXPECT_EQ(SITE_FS_API.pfReadAt(h, Buf, 0, 4), 0);
  EXPECT_EQ(SITE_FS_API.pfClose(h), 0);
  EXPECT_EQ(SITE_FS_API.pfOpen("/index.HTM"), nullptr);
  EXPECT_EQ(SITE_FS_API.pfOpen("index.htm"), nullptr);
}

TEST_F(StatusSite, FileInfoAndDatesInUtc) {
  WEBS_FILE_INFO i = {};
  SITE_GetFileInfo("/x.cgi", &i);
  EXPECT_TRUE(i.IsDynamic);
  EXPECT_FALSE(i.IsPage);
  EXPECT_EQ(i.DateExp, i.DateLastMod);
  SITE_GetFileInfo("/index.htm", &i);
  EXPECT_FALSE(i.IsDynamic);
  EXPECT_TRUE(i.IsPage);
  SITE_GetFileInfo("/Kelvane.svg", &i);
  EXPECT_EQ(i.DateExp, WEBS_DATE_2099);
  // Packed dates grow with time, so now lies between two UTC readings. They read
  // the wall clock the server reads: time() reads the kernel's coarse copy, which
  // can still show the last second just after the fine clock has moved on.
  auto Pack = []() {
    // CLOCK_REALTIME with gmtime_r gives the same UTC fields SITE_GetFATDateTime packs, with month
    // and year shifted to its ranges.
    struct timespec Now;
    clock_gettime(CLOCK_REALTIME, &Now);
    struct tm t;
    gmtime_r(&Now.tv_sec, &t);
    return (uint32_t)(t.tm_year + 1900 - 1980) << 25 | (uint32_t)(t.tm_mon + 1) << 21 |
           (uint32_t)t.tm_mday << 16 | (uint32_t)t.tm_hour << 11 | (uint32_t)t.tm_min << 5 |
           (uint32_t)t.tm_sec / 2;
  };
  uint32_t Before = Pack();
  uint32_t d = SITE_GetFATDateTime();
  uint32_t After = Pack();
  // Packed values grow with time, so a server reading taken between two test readings must lie
  // between them.
  EXPECT_LE(Before, d);
  EXPECT_LE(d, After);
}

} // namespace
