// The packets that reach the target through the modules the device hands out
// (registers, breakpoints, watchpoints), the flash download packets, the
// qXfer documents and the monitor query, with exact framed bytes.
#include <string>
#include <vector>

#include "session_harness.h"

namespace {

// "+" is the server's acknowledgement of the request; the framed reply follows it.
std::string ack(const std::string& payload) {
  return "+" + rspFrame(payload);
}

// A binary reply's data as it travels: "$", "#", "}" and "*" escaped.
std::string escaped(const std::string& data) {
  std::string out;
  for (char c : data) {
    // Each of the four bytes is sent as "}" and the byte XOR 0x20; for example "#" (0x23) becomes
    // "}\x03".
    if (c == '$' || c == '#' || c == '}' || c == '*') {
      out += '}';
      out += static_cast<char>(c ^ 0x20);
    } else {
      out += c;
    }
  }
  return out;
}

// Little-endian hex of a 32-bit register, as g and p send it.
std::string le32(uint32_t v) {
  char text[9];
  // Lowest byte first, so 0x08000123 prints as "23010008", the reply to "pf".
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF,
                v >> 24);
  return text;
}

// matchMonitorCommand returns positions in this array, so the order fixes the expected indexes
// below: "halt" is 8 and "swv" is 9.
const char* const kMonitorNames[] = {
    "help",      "reset",    "flash mass_erase", "flash set_parallelism_mode",
    "led blink", "ReadAPEx", "ReadMemAP",        "vendor",
    "halt",      "swv"};

} // namespace

class GdbSessionModules : public SessionHarness {
protected:
  void SetUp() override {
    SessionHarness::SetUp();
    // Set after the base SetUp, so every test here starts with a device that hands out register,
    // breakpoint and watchpoint modules.
    device.withModules = true;
  }
};

TEST_F(GdbSessionModules, RegisterPacketsReadAndWriteInTargetByteOrder) {
  // Register 15 is the pc that the resume tests write, and register 26 (d0) is 64-bit, so it reads
  // as 16 hex digits.
  device.registers.values[15] = 0x08000123;
  device.registers.values[26] = 0x0123456789abcdefull; // d0
  std::string all;
  // "g" covers registers 0 through 16, 8 hex digits each, which makes 136 digits.
  for (int i = 0; i <= 16; ++i) {
    all += le32(static_cast<uint32_t>(device.registers.values[i]));
  }
  auto client = connect();
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"g", ack(all)},
      {"pf", ack("23010008")},
      {"p1a", ack("efcdab8967452301")}, // d0: 16 digits
      {"p", "+$#00"},
      {"pz", "+$#00"},
      {"pf;", "+$#00"},
      {"P0=78563412", "+$OK#9a"},
      {"p0", ack("78563412")},
      {"P1a=1032547698badcfe", "+$OK#9a"},
      {"P1=", "+$#00"},
      {"Pz=00000000", "+$#00"},
      {"P1=0000000g", "+$#00"},
      // Numbers the core does not have: errors, not a 0 read or a lost write.
      {"pffffffff", "+$E31#a9"},
      {"p1000", "+$E31#a9"},
      {"p2a", "+$E31#a9"},
      {"Pffffffff=00000000", "+$E31#a9"},
      {"P1000=01000000", "+$E31#a9"},
      {"G00112233", "+$OK#9a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client->exchange(c.request, c.reply.size()), c.reply) << c.request;
  }
  EXPECT_EQ(device.registers.values[0], 0x12345678u);
  EXPECT_EQ(device.registers.values[26], 0xfedcba9876543210ull);
  // The G text handed to the module runs through the frame's "#", so the module sees "00112233#".
  EXPECT_EQ(device.registers.lastWriteAll, "00112233#"); // the text runs up to its "#"
  EXPECT_FALSE(device.registers.lastDescribed);
}

TEST_F(GdbSessionModules, FailedRegisterAccessIsAnErrorNeverOk) {
  auto client = connect();
  // A failed write, malformed G data and a failed read all get E31, never OK or data.
  device.registers.writeResult = RegisterModule::kWriteFailed;
  EXPECT_REPLY(*client, "P0=78563412", "+$E31#a9");
  EXPECT_REPLY(*client, "G00000000", "+$E31#a9");
  device.registers.writeResult = RegisterModule::kMalformed;
  EXPECT_REPLY(*client, "G0", "+$E31#a9");
  device.registers.writeResult = 0;
  device.registers.readResult = -1;
  EXPECT_REPLY(*client, "pf", "+$E31#a9");
  // Without a register module nothing is claimed either.
  device.withModules = false;
  EXPECT_REPLY(*client, "g", "+$E31#a9");
  EXPECT_REPLY(*client, "P0=78563412", "+$E31#a9");
}

TEST_F(GdbSessionModules, RegistersOfARunningTargetComeFromTheCache) {
  auto client = connect();
  // With the fresh read failing, a halted target's "g" fails, while a running target's "g" is
  // served from the cached values until that cache fails too.
  device.registers.freshReadOk = false;
  EXPECT_REPLY(*client, "g", "+$E31#a9"); // halted: the failure is real
  device.status = kDeviceStatusRunning;
  std::string all;
  for (int i = 0; i <= 16; ++i) {
    all += le32(static_cast<uint32_t>(device.registers.values[i]));
  }
  EXPECT_REPLY(*client, "g", ack(all));
  device.registers.cachedReadOk = false;
  EXPECT_REPLY(*client, "g", "+$E31#a9");
}

TEST_F(GdbSessionModules, ResumeAtAnAddressSetsThePcFirst) {
  auto client = connect();
  // A continue with an address only acknowledges; the stop reply comes when the device halts. The
  // step below writes the pc, steps once and replies at once.
  EXPECT_REPLY(*client, "c20000101", "+");
  ASSERT_TRUE(waitUntil([&] { return device.runCalls.load() == 1; }));
  EXPECT_EQ(device.registers.values[15], 0x20000101u);
  device.haltNow();
  EXPECT_EQ(client->read(7), "$T05#b9");

  EXPECT_REPLY(*client, "s20000200", "+$T05#b9");
  EXPECT_EQ(device.registers.values[15], 0x20000200u);
  EXPECT_EQ(device.stepCalls.load(), 1);
}

TEST_F(GdbSessionModules, ResumeWhosePcWriteFailedDoesNotRun) {
  auto client = connect();
  device.registers.writeResult = RegisterModule::kWriteFailed;
  // The pc write fails, so neither run nor step is called and the device stays halted.
  EXPECT_REPLY(*client, "c20000101", "+$E31#a9");
  EXPECT_REPLY(*client, "s20000101", "+$E31#a9");
  EXPECT_EQ(device.runCalls.load(), 0);
  EXPECT_EQ(device.stepCalls.load(), 0);
  EXPECT_EQ(device.status.load(), kDeviceStatusHalted);
}

TEST_F(GdbSessionModules, BreakAndWatchPacketsReachTheirModules) {
  auto client = connect();
  const struct {
    const char* request;
    const char* reply;
  } cases[] = {
      {"Z0,8000120,2", "+$OK#9a"},
      {"Z0,8000120,4", "+$OK#9a"}, // the kind does not change a breakpoint
      {"Z1,8000130,2", "+$OK#9a"},
      {"z0,8000120,2", "+$OK#9a"},
      {"z1,8000130,2", "+$OK#9a"},
      {"Z0,8000140,2;X2,0a01", "+$OK#9a"}, // conditions are not evaluated here
      {"Z2,20000010,4", "+$OK#9a"},
      {"Z3,20000014,2", "+$OK#9a"},
      {"Z4,20000018,1", "+$OK#9a"},
      {"z2,20000010,4", "+$OK#9a"},
      {"Z5,20000010,4", "+$#00"}, // a type the server does not offer
      {"Z0,8000120", "+$E31#a9"},
      {"Z0,zz,2", "+$E31#a9"},
      {"Z", "+$E31#a9"},
  };
  for (const auto& c : cases) {
    EXPECT_REPLY(*client, c.request, c.reply);
  }
  // Six module calls: the three Z0 (conditions ignored), the Z1, z0 and z1. The unsupported type
  // and the malformed packets never reach the module, and a repeated Z0 on the same address is
  // still passed on.
  const auto bp = device.breakpoints.calls();
  ASSERT_EQ(bp.size(), 6u);
  EXPECT_TRUE(bp[0].add && bp[0].software && bp[0].address == 0x8000120);
  EXPECT_TRUE(bp[1].add && bp[1].software && bp[1].address == 0x8000120);
  EXPECT_TRUE(bp[2].add && !bp[2].software && bp[2].address == 0x8000130);
  EXPECT_TRUE(!bp[3].add && bp[3].software);
  EXPECT_TRUE(!bp[4].add && !bp[4].software);
  EXPECT_TRUE(bp[5].add && bp[5].address == 0x8000140);
  const auto wp = device.watchpoints.calls();
  ASSERT_EQ(wp.size(), 4u);
  // Z2, Z3 and Z4 map to write, read and access watchpoints, and the length is passed as sent.
  EXPECT_TRUE(wp[0].add && wp[0].address == 0x20000010 && wp[0].length == 4 &&
              wp[0].kind == HW_WATCH_WRITE);
  EXPECT_TRUE(wp[1].add && wp[1].length == 2 && wp[1].kind == HW_WATCH_READ);
  EXPECT_TRUE(wp[2].add && wp[2].length == 1 && wp[2].kind == HW_WATCH_ACCESS);
  EXPECT_TRUE(!wp[3].add && wp[3].address == 0x20000010 && wp[3].kind == HW_WATCH_WRITE);
}

TEST_F(GdbSessionModules, RefusedBreakOrWatchPointIsAnError) {
  auto client = connect();
  // With either module refusing, setting and removing both get E31. Without modules even a valid
  // Z0 fails.
  device.breakpoints.result = -1;
  device.watchpoints.result = -1;
  EXPECT_REPLY(*client, "Z1,8000130,2", "+$E31#a9");
  EXPECT_REPLY(*client, "z0,8000130,2", "+$E31#a9");
  EXPECT_REPLY(*client, "Z2,20000010,4", "+$E31#a9");
  EXPECT_REPLY(*client, "z4,20000010,4", "+$E31#a9");
  device.withModules = false;
  device.breakpoints.result = 0;
  EXPECT_REPLY(*client, "Z0,8000130,2", "+$E31#a9");
}

// A client that vanishes without z packets or D (GDB killed mid-continue)
// takes its points with it; a point another live session also set stays
// until that session removes it too, and a detached client's are left alone.
TEST_F(GdbSessionModules, PointsOfAVanishedClientAreRemovedOthersStay) {
  std::string nameA;
  auto a = connect(&nameA);
  auto b = connect();
  // A sets a hardware breakpoint, a write watchpoint and a software breakpoint that B also sets.
  EXPECT_REPLY(*a, "Z1,800013a,2", "+$OK#9a");
  EXPECT_REPLY(*a, "Z2,20000010,4", "+$OK#9a");
  EXPECT_REPLY(*a, "Z0,20000100,2", "+$OK#9a");
  EXPECT_REPLY(*b, "Z0,20000100,2", "+$OK#9a"); // both want this one
  device.breakpoints.log.clear();
  device.watchpoints.log.clear();
  a->close();
  ASSERT_TRUE(events.waitFor(nameA, GDB_SESSION_TERMINATED));
  // The removal runs after the session ends, so the test waits for the watchpoint removal before
  // checking. Only the points A alone owned are removed.
  ASSERT_TRUE(waitUntil([&] { return device.watchpoints.log.size() == 1; }));
  const auto bp = device.breakpoints.calls();
  ASSERT_EQ(bp.size(), 1u);
  EXPECT_TRUE(!bp[0].add && !bp[0].software && bp[0].address == 0x800013a);
  const auto wp = device.watchpoints.calls();
  EXPECT_TRUE(!wp[0].add && wp[0].address == 0x20000010 && wp[0].kind == HW_WATCH_WRITE);

  // The shared one goes when its last owner removes it.
  EXPECT_REPLY(*b, "z0,20000100,2", "+$OK#9a");
  const auto after = device.breakpoints.calls();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_TRUE(!after[1].add && after[1].software && after[1].address == 0x20000100);
}

TEST_F(GdbSessionModules, RemovalByOneOfTwoOwnersKeepsThePointArmed) {
  auto a = connect();
  auto b = connect();
  EXPECT_REPLY(*a, "Z1,8000130,2", "+$OK#9a");
  EXPECT_REPLY(*b, "Z1,8000130,2", "+$OK#9a");
  device.breakpoints.log.clear();
  EXPECT_REPLY(*a, "z1,8000130,2", "+$OK#9a");
  // The point is still owned by B, so A's removal only drops A's claim and the module is not
  // called.
  EXPECT_EQ(device.breakpoints.log.size(), 0u);
  EXPECT_REPLY(*b, "z1,8000130,2", "+$OK#9a");
  const auto bp = device.breakpoints.calls();
  ASSERT_EQ(bp.size(), 1u);
  EXPECT_FALSE(bp[0].add);
}

TEST_F(GdbSessionModules, DetachedClientLeavesItsPointsAsTheyAre) {
  std::string name;
  auto a = connect(&name);
  EXPECT_REPLY(*a, "Z1,8000130,2", "+$OK#9a");
  // After D the session ends without removing A's breakpoint.
  EXPECT_REPLY(*a, "D", "+$OK#9a");
  device.breakpoints.log.clear();
  a->close();
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
  EXPECT_EQ(device.breakpoints.log.size(), 0u);
}

TEST_F(GdbSessionModules, AllStopStopReplyCarriesTheWatchpoint) {
  auto client = connect();
  const struct {
    int reason;
    const char* payload;
  } cases[] = {
      {2, "T05watch:20000010;"},
      {1, "T05rwatch:20000010;"},
      {3, "T05awatch:20000010;"},
      {6, "T05swbreak:;"},
      {5, "T05"},
  };
  device.watchAddress = 0x20000010;
  for (const auto& c : cases) {
    device.haltReason = c.reason;
    EXPECT_REPLY(*client, "c", "+");
    // Waits until the device runs, so the halt is reported for this continue and not before it.
    ASSERT_TRUE(waitUntil([&] { return device.status.load() == kDeviceStatusRunning; }));
    device.haltNow();
    const std::string expected = rspFrame(c.payload);
    EXPECT_EQ(client->read(expected.size()), expected) << c.reason;
  }
}

TEST_F(GdbSessionModules, RangeEndingAtTheTopOfTheAddressSpaceReachesTheDevice) {
  auto client = connect();
  const int reads = device.readCalls.load();
  // The scripted device has nothing there; the session must not refuse it.
  EXPECT_REPLY(*client, "mfffffffc,4", "+$E31#a9");
  EXPECT_EQ(device.readCalls.load(), reads + 1);
}

TEST_F(GdbSessionModules, RestartIsASystemResetWithoutReply) {
  auto client = connect();
  EXPECT_REPLY(*client, "D", "+$OK#9a");
  device.status = kDeviceStatusHalted;
  device.resetResult = -1;
  // "R00" follows a D, and the failure set on the line before it must still give no reply.
  client->send(rspFrame("R00"));
  EXPECT_EQ(client->read(1), "+");
  // The acknowledgement goes out before the packet is handled: with no reply
  // to wait for, the reset itself is the sign that the session got there.
  ASSERT_TRUE(waitUntil([&] { return device.resetLog.size() == 1; }));
  EXPECT_EQ(client->readAvailable(30), "") << "no reply, not even on failure";
  device.resetResult = 0;
  client->send(rspFrame("R00"));
  EXPECT_EQ(client->read(1), "+");
  ASSERT_TRUE(waitUntil([&] { return device.resetLog.size() == 2; }));
  EXPECT_EQ(client->readAvailable(30), "");
  // Both restarts ask the device for reset kind 1.
  EXPECT_EQ(device.resetKinds(), (std::vector<int>{1, 1}));
  // The restart ended the detached state.
  EXPECT_REPLY(*client, "?", "+$S05#b8");
}

class GdbSessionFlash : public SessionHarness {
protected:
  void SetUp() override {
    SessionHarness::SetUp();
    // Two flash regions: 0x08000000 up to 0x08100000, and 0x90000000 with a size of 0x70000000,
    // ending at the top of the 32-bit space, for the boundary cases.
    device.memoryRegions.emplace_back("int", kMemoryTypeFlash, 0x08000000, 0x100000, 0x800);
    device.memoryRegions.emplace_back("spi", kMemoryTypeFlash, 0x90000000, 0x70000000, 0x1000);
  }
};

TEST_F(GdbSessionFlash, DownloadBlocksAreCollectedAndProgrammedAtDone) {
  auto client = connect();
  EXPECT_REPLY(*client, "vFlashErase:08000000,400", "+$OK#9a");
  // "}" escapes: 0x7d 0x23 travel as "}]}\x03".
  EXPECT_REPLY(*client, std::string("vFlashWrite:8000000:\x01\x02}]}\x03"), "+$OK#9a");
  // A zero-length block is stored as a block of its own, so two blocks are held and both are
  // programmed at vFlashDone.
  EXPECT_REPLY(*client, "vFlashWrite:8000004:", "+$OK#9a"); // an empty block
  ASSERT_EQ(device.flashBlocks.size(), 2u);
  EXPECT_EQ(device.flashBlocks[0].first, 0x8000000u);
  EXPECT_EQ(device.flashBlocks[0].second, (std::vector<uint8_t>{1, 2, 0x7d, 0x23}));
  EXPECT_REPLY(*client, "vFlashDone", "+$OK#9a");
  EXPECT_EQ(device.programmed.size(), 2u);
  EXPECT_REPLY(*client, "vFlashUnknown", "+$#00");
}

TEST_F(GdbSessionFlash, BlocksOfAnAbortedDownloadAreNeverProgrammed) {
  auto client = connect();
  EXPECT_REPLY(*client, "vFlashErase:08000000,400", "+$OK#9a");
  EXPECT_REPLY(*client, "vFlashWrite:8000000:AAAA", "+$OK#9a");
  // GDB gave up; the next download starts with its own erase.
  EXPECT_REPLY(*client, "vFlashErase:08000000,400", "+$OK#9a");
  EXPECT_REPLY(*client, "vFlashErase:08000400,400", "+$OK#9a"); // same download
  EXPECT_REPLY(*client, "vFlashWrite:8000400:BB", "+$OK#9a");
  EXPECT_REPLY(*client, "vFlashDone", "+$OK#9a");
  ASSERT_EQ(device.programmed.size(), 1u);
  EXPECT_EQ(device.programmed[0].first, 0x8000400u);
  EXPECT_EQ(device.discardCalls.load(), 2); // first download, then the second one
}

TEST_F(GdbSessionFlash, SessionEndDropsAnOpenDownload) {
  std::string name;
  auto client = connect(&name);
  EXPECT_REPLY(*client, "vFlashErase:08000000,400", "+$OK#9a");
  EXPECT_REPLY(*client, "vFlashWrite:8000000:AAAA", "+$OK#9a");
  const int before = device.discardCalls.load();
  client->close();
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
  // Closing the session discards the open download once and programs nothing.
  EXPECT_EQ(device.discardCalls.load(), before + 1);
  EXPECT_TRUE(device.flashBlocks.empty());
}

// GDB was told where flash is: an erase or a write not wholly inside one
// flash region is refused at once, and the download in progress is left as
// it was (nothing added, nothing dropped, nothing programmed).
TEST_F(GdbSessionFlash, EraseAndWriteOutsideTheFlashAreRefusedAndChangeNothing) {
  auto client = connect();
  // An erase and a write go in first, so the later checks can show that the refused packets left
  // them in place.
  EXPECT_REPLY(*client, "vFlashErase:08000000,800", "+$OK#9a");
  EXPECT_REPLY(*client, "vFlashWrite:8000000:AAAA", "+$OK#9a");
  const int discards = device.discardCalls.load();
  const struct {
    std::string request;
    const char* reply;
  } cases[] = {
      {"vFlashWrite:0:\x01\x02\x03\x04", "+$E05#aa"},   // the alias at 0 is not flash here
      {"vFlashWrite:20000000:AB", "+$E05#aa"},          // RAM
      {"vFlashWrite:80ffffe:ABCD", "+$E05#aa"},         // runs past the end of flash
      {"vFlashWrite:7fffffe:AB", "+$E05#aa"},           // starts before it
      {"vFlashWrite:fffffffe:ABCD", "+$E05#aa"},        // runs past 2^32
      {"vFlashErase:0,800", "+$E05#aa"},                // starts a download elsewhere
      {"vFlashErase:80ff800,1000", "+$E05#aa"},         // runs past the end
      {"vFlashErase:8000000", "+$E05#aa"},              // malformed
      {"vFlashErase:8000000,zz", "+$E05#aa"},           // malformed
      {"vFlashWrite:80ffffe:AB", "+$OK#9a"},            // its last bytes
      {"vFlashWrite:fffffffe:AB", "+$OK#9a"},           // the top of the space
  };
  for (const auto& c : cases) {
    EXPECT_REPLY(*client, c.request, c.reply);
  }
  EXPECT_EQ(device.discardCalls.load(), discards);
  // The first block plus the two accepted edge writes; the refused packets added and dropped
  // nothing.
  ASSERT_EQ(device.flashBlocks.size(), 3u);
  EXPECT_EQ(device.flashBlocks[0].first, 0x8000000u);
  EXPECT_EQ(device.flashBlocks[1].first, 0x80ffffeu);
  EXPECT_EQ(device.flashBlocks[2].first, 0xfffffffeu);
  EXPECT_TRUE(device.programmed.empty());
  EXPECT_REPLY(*client, "vFlashErase:08000000,100000", "+$OK#9a"); // the whole region
}

TEST_F(GdbSessionFlash, FailuresGetASingleE05) {
  auto client = connect();
  const struct {
    std::string request;
    const char* reply;
  } cases[] = {
      {"vFlashWrite:8000000", "+$E05#aa"},      // no ":" behind the address
      {"vFlashWrite::0102", "+$E05#aa"},        // no address
      {"vFlashWrite:800000g:0102", "+$E05#aa"}, // not hex
      {"vFlashWrite:8000000:01}", "+$E05#aa"},  // dangling escape
  };
  for (const auto& c : cases) {
    EXPECT_REPLY(*client, c.request, c.reply);
  }
  EXPECT_TRUE(device.flashBlocks.empty());
  device.writeFlashResult = -1; // the block could not be stored
  EXPECT_REPLY(*client, "vFlashWrite:8000000:01", "+$E05#aa");
  device.writeFlashDoneResult = -1;
  EXPECT_REPLY(*client, "vFlashDone", "+$E05#aa");
  // Each failure got one E05 and nothing else; the short read catches a second reply.
  EXPECT_EQ(client->readAvailable(30), "");
}

using GdbSessionQueries = SessionHarness;

TEST_F(GdbSessionQueries, TargetDescriptionIsServedInChunksAndChangesTheRegisterText) {
  device.withModules = true;
  // The text is padded to 4991 characters and closed with the 9-character "</target>", making
  // exactly 5000; the comment inserts bytes that must be escaped.
  std::string description = "<?xml version=\"1.0\"?><target><architecture>arm</architecture>";
  description += "<!-- }#$* -->"; // bytes that must be escaped on the wire
  while (description.size() < 4990) {
    description += "<feature name=\"x\"/>";
  }
  description.resize(4991);
  description += "</target>"; // 5000 characters
  ASSERT_EQ(description.size(), 5000u);
  device.registers.description = description;

  auto client = connect();
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"qXfer:features:read:target.xml:0,fff", ack("m" + escaped(description.substr(0, 0xfff)))},
      {"qXfer:features:read:target.xml:fff,fff", ack("l" + escaped(description.substr(0xfff)))},
      {"qXfer:features:read:target.xml:fff,389", ack("l" + escaped(description.substr(0xfff)))},
      {"qXfer:features:read:target.xml:1388,10", "+$E01#a6"}, // offset = length
      {"qXfer:features:read:other.xml:0,fff", "+$E00#a5"},
      {"qXfer:features:write:target.xml:0,fff", "+$#00"},
      {"qXfer:nothing:read::0,fff", "+$#00"},
      {"qXfer:memory-map:read:annex:0,fff", "+$#00"},
      {"qXfer:features:read", "+$E00#a5"}, // cut short: still one answer
      {"qXfer:features:read:target.xml", "+$E00#a5"},
      {"qXfer:features:read:target.xml:0", "+$E00#a5"},
      {"qXfer:features", "+$#00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(client->exchange(c.request, c.reply.size()), c.reply) << c.request;
  }
  // The reply size is 1 + 2 + 136 + 3: the acknowledgement, "$", 17 registers of 8 digits and "#"
  // with two checksum digits.
  client->exchange("g", 4 + 17 * 8 + 1);
  // Once the description has been sent, "g" is read with it, and the kill packet clears that.
  EXPECT_TRUE(device.registers.lastDescribed);
  // Kill forgets that the description was sent.
  client->send(rspFrame("k"));
  EXPECT_EQ(client->read(1), "+");
  client->exchange("g", 4 + 17 * 8 + 1);
  EXPECT_FALSE(device.registers.lastDescribed);
}

TEST_F(GdbSessionQueries, WithoutDescriptionTheFeaturesReadIsAnError) {
  auto client = connect();
  EXPECT_REPLY(*client, "qXfer:features:read:target.xml:0,fff", "+$E00#a5");
  device.withModules = true;
  // A module without a description fails the same way as no module.
  EXPECT_REPLY(*client, "qXfer:features:read:target.xml:0,fff", "+$E00#a5");
}

TEST_F(GdbSessionQueries, MemoryMapIsTheDevicesMapAsXml) {
  device.memoryRegions.emplace_back("int", kMemoryTypeFlash, 0x08000000, 0x100000, 0x4000);
  device.memoryRegions.emplace_back("ram", kMemoryTypeRam, 0x20000000, 0x20000, 0);
  MemoryMap map;
  device.getMemoryMap(map);
  // The expected reply is the device's own map turned into XML, and the test first checks that it
  // names the flash start.
  const std::string xml = output(map, false);
  ASSERT_NE(xml.find("<memory type=\"flash\" start=\"0x8000000\""), std::string::npos) << xml;
  auto client = connect();
  EXPECT_REPLY(*client, "qXfer:memory-map:read::0,4000", ack("l" + escaped(xml)));
  // Four bytes from offset 5 leave more behind, so the chunk is marked "m".
  EXPECT_REPLY(*client, "qXfer:memory-map:read::5,4", ack("m" + escaped(xml.substr(5, 4))));
}

TEST_F(GdbSessionQueries, MonitorCommandWithoutAMonitorModuleIsAnError) {
  auto client = connect();
  // "qRcmd" carries the command as hex; without a monitor module, an empty or non-hex command also
  // gets E05.
  EXPECT_REPLY(*client, "qRcmd,68656c70", "+$E05#aa"); // "help"
  EXPECT_REPLY(*client, "qRcmd,", "+$E05#aa");
  EXPECT_REPLY(*client, "qRcmd,zz", "+$E05#aa");
}

TEST(MonitorCommandMatch, WholeWordsOnly) {
  const struct {
    const char* command;
    int index;
    const char* args;
  } cases[] = {
      {"help\n", 0, ""},
      {"reset\n", 1, ""},
      {"reset hardware\n", 1, "hardware\n"},
      {"resetx\n", -1, ""},
      {"flash mass_erase\n", 2, ""},
      {"flash mass_erase!\n", -1, ""},
      {"flash set_parallelism_mode 2\n", 3, "2\n"},
      {"swv start 72000000\n", 9, "start 72000000\n"},
      {"halt", 8, ""},
      {"hal\n", -1, ""},
      {"\n", -1, ""},
      {"", -1, ""},
  };
  for (const auto& c : cases) {
    // "stale" shows that args is always overwritten: on a match with the rest after the command
    // and its space, newline kept, and on no match with "".
    std::string args = "stale";
    // A name matches only as whole words ending at a space, a newline or the end: "resetx",
    // "mass_erase!" and "hal" fail, and "halt" with no newline matches.
    EXPECT_EQ(GdbSession::matchMonitorCommand(kMonitorNames, 10, c.command, args), c.index)
        << c.command;
    EXPECT_EQ(args, c.args) << c.command;
  }
}
