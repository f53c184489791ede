/*
 * Checks the data tunnel behind TROVIKARM_CommunicateEx by driving it with TunnelDriver, whose
 * exchanges go through a LibExchange that by default holds TROVIKARM_Lock around each call, and
 * then reading the answers, the call log and tunnel.log from the state directory. A reserve opens
 * the tunnel, a data record carries the request, and fetch sends empty records until the status
 * says complete; closing the probe ends the session.
 */
#include "trovik_harness.h"
#include "tunnel_driver.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

using namespace sim::trovik;
using namespace sim::trovik::test;

namespace {

// Lines of tunnel.log in the state directory; empty if the file is absent.
std::vector<std::string> TunnelLog(const StateDir& dir) {
  std::vector<std::string> lines;
  std::ifstream f(dir.path + "/tunnel.log");
  std::string line;
  while (std::getline(f, line))
    lines.push_back(line);
  return lines;
}

struct LibExchange {
  TrovikLib* lib;
  // Cleared to make an exchange without holding the lock, which the library flags.
  bool lock = true;
  int operator()(const void* w, int nw, void* r, int nr, int cmd) {
    if (lock)
      lib->TROVIKARM_Lock();
    int rc = lib->TROVIKARM_CommunicateEx(w, nw, r, nr, cmd);
    if (lock)
      lib->TROVIKARM_Unlock();
    return rc;
  }
};

TEST(TunnelExport, TheDefaultProbeServesItsSiteThroughTheTunnel) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.TROVIK_EMU_HasCapEx(81), 1);
  TunnelDriver<LibExchange> drv{LibExchange{&lib}};
  ASSERT_EQ(drv.reserve(), 0);
  std::string r = drv.fetch("GET / HTTP/1.1\r\n\r\n");
  EXPECT_NE(r.find("S/N " + std::to_string(lib.TROVIK_GetSN())), std::string::npos);
  lib.TROVIK_Close();
  auto log = TunnelLog(dir);
  EXPECT_EQ(log.front(), "reserve");
  for (auto& l : log)
    EXPECT_NE(l[0], '!') << l;
  auto calls = dir.calls();
  // The reserve exchange shows in the call log with its buffers as ptr: 2 bytes written, 4 read
  // and 4 returned.
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "TROVIKARM_CommunicateEx(ptr, 2, ptr, 4, 1) = 4"),
            calls.end());
}

TEST(TunnelExport, AnExchangeWithoutTheLockIsFlagged) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  // Only the reserve runs unlocked; the data record holds the lock again, so exactly one flag line
  // comes first in tunnel.log.
  TunnelDriver<LibExchange> drv{LibExchange{&lib, false}};
  EXPECT_EQ(drv.reserve(), 0); // answered as usual
  drv.exchange.lock = true;
  drv.data("GET / HTTP/1.1\r\n\r\n");
  lib.TROVIK_Close();
  auto log = TunnelLog(dir);
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[0], "! unlocked: TROVIKARM_CommunicateEx");
  EXPECT_EQ(log[1], "reserve");
  // 18 is the request's length: 14 characters of request line plus two CR LF pairs.
  EXPECT_EQ(log[2], "data 18");
}

TEST(TunnelExport, NoTunnelWithoutCapability81OrAProbe) {
  {
    StateDir dir;
    // With caps_ex given as in this profile, capability 81 is absent and reserve returns a
    // negative result.
    dir.write("a.trovik", "serial = 600000007\ncaps_ex = 53\n");
    TrovikLib lib;
    ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
    EXPECT_EQ(lib.TROVIK_EMU_HasCapEx(81), 0);
    TunnelDriver<LibExchange> drv{LibExchange{&lib}};
    EXPECT_LT(drv.reserve(), 0);
    lib.TROVIK_Close();
  }
  {
    TrovikLib lib; // no state directory: no probe
    TunnelDriver<LibExchange> drv{LibExchange{&lib}};
    EXPECT_LT(drv.reserve(), 0);
  }
}

TEST(TunnelExport, KnobsOfTheProbeProfile) {
  StateDir dir;
  dir.write("a.trovik", "serial = 600000008\ntunnel.refuse = yes\n");
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  TunnelDriver<LibExchange> drv{LibExchange{&lib}};
  // tunnel.refuse makes reserve answer 1 instead of 0.
  EXPECT_EQ(drv.reserve(), 1);
  lib.TROVIK_Close();

  StateDir dir2;
  dir2.write("a.trovik", "serial = 600000009\ntunnel.oversize = yes\ntunnel.fail_after = 3\n");
  TrovikLib lib2;
  ASSERT_EQ(lib2.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  TunnelDriver<LibExchange> d2{LibExchange{&lib2}};
  EXPECT_EQ(d2.reserve(), 0);
  TunnelAnswer a = d2.data("GET /large.htm HTTP/1.1\r\n\r\n");
  EXPECT_GT(a.announced, kTunnelMaxReply);
  // The announced size is beyond kTunnelMaxReply, and data stops at the first failing read,
  // carrying its rc.
  EXPECT_LT(a.rc, 0); // the reads beyond the third exchange fail
  lib2.TROVIK_Close();
}

TEST(TunnelExport, AReopenedProbeStartsAFreshSession) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  TunnelDriver<LibExchange> drv{LibExchange{&lib}};
  ASSERT_EQ(drv.reserve(), 0);
  drv.data("GET /large.htm HTTP/1.1\r\n\r\n");
  lib.TROVIK_Close();
  ASSERT_EQ(lib.TROVIK_OpenEx(nullptr, nullptr), nullptr);
  // Close ended the reservation, so a data record fails until reserve runs again.
  EXPECT_LT(drv.data("GET / HTTP/1.1\r\n\r\n").rc, 0); // not reserved in this session
  ASSERT_EQ(drv.reserve(), 0);
  EXPECT_NE(drv.fetch("GET / HTTP/1.1\r\n\r\n").find("S/N"), std::string::npos);
  lib.TROVIK_Close();
}

} // namespace
