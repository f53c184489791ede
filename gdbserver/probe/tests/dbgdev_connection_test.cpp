// Clock selection and the target connection sequence.
#include <algorithm>

#include "pravel_ids.h"
#include "probe_test_support.h"

// Fixture for the connection tests, with helpers that read back the fake probe's log of requests.
// Each request is a FakeRecord, and tests clear that log to look at only one call.
class DbgDevConnection : public ProbeTest {
protected:
  // Returns the command code of every logged request, in the order the requests were sent. Tests
  // use it to compare where two commands fall in the sequence.
  std::vector<uint16_t> Commands() {
    std::vector<uint16_t> out;
    for (const FakeRecord& r : S().records)
      out.push_back(r.Command());
    return out;
  }
  // True when the log holds at least one request with this command code since the last clear. The
  // count does not matter.
  bool Sent(uint16_t command) { return !S().Of(command).empty(); }
};

// Checks the frequency-to-index tables for both interfaces. A request maps to the index of the
// fastest table entry that does not exceed it. For com 0, 4000 gives index 0 while 3999 drops to
// index 1, and 15 gives 9 while 14 and 5 both give the last index, 10. Requests below the slowest
// entry are refused: 4 kHz on com 0 and 139 kHz on com 1, whose floor is 140. An unknown com, such
// as 2, is refused as well.
TEST_F(DbgDevConnection, SpeedIndexTables) {
  struct Case {
    // result is the raw return code. index is what the call leaves in its output, which stays at
    // the preset -1 whenever the call refuses.
    int com, kHz, result, index;
  } cases[] = {
      {0, 5000, 0, 0}, {0, 4000, 0, 0},  {0, 3999, 0, 1},   {0, 480, 0, 3},  {0, 15, 0, 9},
      {0, 14, 0, 10},  {0, 5, 0, 10},    {0, 4, 20, -1},    {1, 9000, 0, 0}, {1, 1125, 0, 3},
      {1, 140, 0, 6},  {1, 139, 20, -1}, {2, 1000, 20, -1},
  };
  for (const Case& c : cases) {
    int index = -1;
    // The requested kHz is streamed so that a failing row can be identified.
    EXPECT_EQ(DbgDev::SpeedIndexFromFreq(c.com, c.kHz, &index), c.result) << c.kHz;
    EXPECT_EQ(index, c.index) << c.kHz;
  }
  int kHz = 0;
  // This is the reverse lookup. Index 9 of com 0 gives back 15 kHz, matching the {0, 15, 0, 9} row
  // above.
  EXPECT_EQ(DbgDev::FreqFromSpeedIndex(0, 9, 0, &kHz), DBGDEV_OK);
  EXPECT_EQ(kHz, 15);
  // This argument combination is refused, and so is a null output pointer.
  EXPECT_EQ(DbgDev::FreqFromSpeedIndex(1, 0, 7, &kHz), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(DbgDev::FreqFromSpeedIndex(0, 0, 0, nullptr), DBGDEV_E_BAD_ARGUMENT);
}

TEST_F(DbgDevConnection, SetComFreqOnGeneration2Firmware) {
  // Without SWD clock selection the clock is fixed at 1000 kHz.
  SetVersion(2, 21, 0x3A41);
  OpenQuiet();
  EXPECT_EQ(dev->SetComFreq(0, 480), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->SwdClockKHz(), 1000u);
  EXPECT_EQ(dev->SetComFreq(0, 1000), DBGDEV_OK);
  EXPECT_EQ(dev->SetComFreq(0, 4000), DBGDEV_E_CLOCK_CHANGED);
  EXPECT_TRUE(S().records.empty());

  // From J22 on, 480 is a table entry and is accepted. A request for 500 rounds down to the same
  // 480 kHz entry and returns E_CLOCK_CHANGED. Both calls therefore hand the fake the same
  // divider, 7, and a trace line records the substitution.
  SetVersion(2, 22, 0x3A41);
  OpenQuiet();
  EXPECT_EQ(dev->SetComFreq(0, 480), DBGDEV_OK);
  EXPECT_EQ(dev->SetComFreq(0, 500), DBGDEV_E_CLOCK_CHANGED);
  EXPECT_EQ(dev->SwdClockKHz(), 480u);
  EXPECT_EQ(S().dividers, (std::vector<int>{7, 7}));
  EXPECT_TRUE(TraceLog::Contains("real freq applied is 480 KHz, requested freq was 500 KHz"));
  // JTAG selection needs J24: below it, 1000 kHz.
  EXPECT_EQ(dev->SetComFreq(1, 100), DBGDEV_E_BAD_ARGUMENT);
  // At J24 JTAG selection works, but 100 kHz falls below the 140 kHz floor seen in the table test.
  // The request for 2250 is accepted, and the 16-bit field at offset 3 of the last 0xF244 request
  // carries the value 16.
  SetVersion(2, 24, 0x3A41);
  OpenQuiet();
  EXPECT_EQ(dev->SetComFreq(1, 100), DBGDEV_E_BAD_ARGUMENT); // below 140 kHz
  EXPECT_EQ(dev->SetComFreq(1, 2250), DBGDEV_OK);
  EXPECT_EQ(S().Of(0xF244).back().U16(3), 16);
  // An interface number outside the known ones is refused, even with a valid frequency.
  EXPECT_EQ(dev->SetComFreq(5, 2250), DBGDEV_E_BAD_ARGUMENT);
}

// On the default third-generation probe the clock is negotiated with the probe itself. In start-up
// mode 4 nothing is sent, and the requested 3300 kHz is only stored. In mode 1 a 0xF261 request
// carries the interface in byte 2 and 3300 in bytes 5 to 8. The fake applies 3000 instead, so the
// call returns E_CLOCK_CHANGED and the stored clock follows the probe's answer.
TEST_F(DbgDevConnection, SetComFreqOnGeneration3AsksTheProbe) {
  OpenQuiet();
  S().mode = 4; // a start-up mode: nothing is sent, the clock is kept for later
  EXPECT_EQ(dev->SetComFreq(0, 3300), DBGDEV_OK);
  EXPECT_TRUE(S().Of(0xF261).empty());
  EXPECT_EQ(dev->SwdClockKHz(), 3300u);
  S().mode = 1;
  S().appliedClock[0] = 3000;
  EXPECT_EQ(dev->SetComFreq(0, 3300), DBGDEV_E_CLOCK_CHANGED);
  EXPECT_EQ(dev->SwdClockKHz(), 3000u);
  auto set = S().Of(0xF261);
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].cdb[2], 0);
  EXPECT_EQ(set[0].U32(5), 3300u);
}

// At V2 J30 the lists come from built-in tables. The SWD list has 10 entries and ends 25, 5, so 15
// kHz is absent even though the index table maps 15 kHz to index 9. The JTAG list has 7 entries,
// and the slot after the last one reads 0. A null count pointer is refused.
TEST_F(DbgDevConnection, ComFreqLists) {
  SetVersion(2, 30, 0x3A41);
  OpenQuiet();
  uint32_t current = 0, count = 0, list[10];
  ASSERT_EQ(dev->GetComFreqList(0, &current, &count, list), DBGDEV_OK);
  EXPECT_EQ(count, 10u);
  EXPECT_EQ(current, 1800u);
  EXPECT_EQ(list[8], 25u);
  EXPECT_EQ(list[9], 5u); // 15 kHz is not listed
  ASSERT_EQ(dev->GetComFreqList(1, &current, &count, list), DBGDEV_OK);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(list[7], 0u);
  EXPECT_EQ(dev->GetComFreqList(0, &current, nullptr, list), DBGDEV_E_BAD_ARGUMENT);

  // Below J22 the list holds only the fixed 1000 kHz clock.
  SetVersion(2, 21, 0x3A41);
  OpenQuiet();
  ASSERT_EQ(dev->GetComFreqList(0, &current, &count, list), DBGDEV_OK);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(list[0], 1000u);

  // On third-generation firmware the list is asked of the probe. Here it holds seven entries, the
  // first of which is 24000.
  SetVersion(3, 20);
  OpenQuiet();
  ASSERT_EQ(dev->GetComFreqList(0, &current, &count, list), DBGDEV_OK);
  EXPECT_EQ(count, 7u);
  EXPECT_EQ(list[0], 24000u);
  // A probe claiming more clocks than the answer holds is cut to ten.
  S().clockList.assign(14, 100);
  ASSERT_EQ(dev->GetComFreqList(0, &current, &count, list), DBGDEV_OK);
  EXPECT_EQ(count, 10u);
  // In start-up mode 4 the probe is not asked, and the call reports E_NOT_SUPPORTED.
  S().mode = 4;
  EXPECT_EQ(dev->GetComFreqList(0, &current, &count, list), DBGDEV_E_NOT_SUPPORTED);
}

// Starting from mode 3, InitMode sends 0xF401, reads the target voltage (3.3 V from the fake), and
// re-sends the stored clock through 0xF261. Starting from start-up mode 7, it sends 0xF307
// instead.
TEST_F(DbgDevConnection, InitModeLeavesOtherModesAndMeasuresVoltage) {
  OpenQuiet();
  S().mode = 3;
  ASSERT_EQ(dev->InitMode(1), DBGDEV_OK);
  EXPECT_TRUE(Sent(0xF401));
  EXPECT_NEAR(dev->TargetVoltage(), 3.3, 0.01);
  EXPECT_TRUE(Sent(0xF261)); // clock applied again
  S().mode = 7;              // a start-up mode
  // The log is cleared so that the Sent check below sees only the second InitMode call.
  S().records.clear();
  ASSERT_EQ(dev->InitMode(1), DBGDEV_OK);
  EXPECT_TRUE(Sent(0xF307));
}

// InitMode does not drop an already entered debug state. ConnectTarget, however, must send the
// exit command 0xF221 before the enter command 0xF230. The std::find calls take the first
// occurrence of each, so an exit sent later does not count.
TEST_F(DbgDevConnection, InitModeInDebugModeKeepsDebugEnteredThenConnectLeavesFirst) {
  OpenQuiet();
  ASSERT_EQ(dev->EnterDebug(1, 0), DBGDEV_OK);
  ASSERT_TRUE(dev->IsDebugEntered());
  ASSERT_EQ(dev->InitMode(1), DBGDEV_OK);
  EXPECT_TRUE(dev->IsDebugEntered());
  S().records.clear();
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  auto cmds = Commands();
  auto exitAt = std::find(cmds.begin(), cmds.end(), 0xF221);
  auto enterAt = std::find(cmds.begin(), cmds.end(), 0xF230);
  ASSERT_NE(exitAt, cmds.end());
  EXPECT_LT(exitAt, enterAt);
}

// This connect, with first argument 1, enters with 0xA3 in byte 2 and 0xFF in byte 3, opens the
// access port, and ends halted. A reset is performed through a write to 0xE000ED0C, the address
// the test checks as aircr. Every 0xF23C request carries a non-zero byte 2; the under-reset test
// shows that 0 holds the line and 1 releases it.
TEST_F(DbgDevConnection, NormalConnectHaltsAndResets) {
  OpenQuiet();
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  auto enter = S().Of(0xF230);
  ASSERT_EQ(enter.size(), 1u);
  EXPECT_EQ(enter[0].cdb[2], 0xA3);
  EXPECT_EQ(enter[0].cdb[3], 0xFF);
  EXPECT_TRUE(dev->IsDebugEntered());
  EXPECT_TRUE(S().halted);
  EXPECT_TRUE(Sent(0xF24B)); // AP opened
  bool aircr = false;
  for (const FakeRecord& r : S().Of(0xF235))
    aircr |= r.U32(3) == 0xE000ED0C;
  EXPECT_TRUE(aircr);
  for (const FakeRecord& r : S().Of(0xF23C))
    EXPECT_NE(r.cdb[2], 0); // never asserted
}

// A third argument of 1 attaches without stopping the target. The target is still running
// afterwards, 0xE000ED0C is never written, and bit 1 of any DHCSR write at 0xE000EDF0 stays clear.
// With first argument 0, byte 2 of the enter request is 0xA4, which the test's comment marks as
// JTAG.
TEST_F(DbgDevConnection, AttachNeverHaltsOrResets) {
  OpenQuiet();
  S().halted = false;
  ASSERT_EQ(dev->ConnectTarget(0, 0, 1, 0, 1, 0, 0, {}), DBGDEV_OK);
  EXPECT_FALSE(S().halted);
  EXPECT_EQ(S().Of(0xF230)[0].cdb[2], 0xA4); // JTAG
  for (const FakeRecord& r : S().Of(0xF235)) {
    EXPECT_NE(r.U32(3), 0xE000ED0Cu);
    if (r.U32(3) == 0xE000EDF0) {
      EXPECT_EQ(r.U32(7) & 2, 0u);
    }
  }
}

// A second argument of 1 connects under reset. Exactly two 0xF23C requests go out: 0 to hold the
// line, then 1 to release it. The target ends halted and out of reset.
TEST_F(DbgDevConnection, UnderResetHoldsTheLineAndReleasesItAfterReset) {
  OpenQuiet();
  ASSERT_EQ(dev->ConnectTarget(1, 1, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  auto line = S().Of(0xF23C);
  ASSERT_EQ(line.size(), 2u);
  EXPECT_EQ(line[0].cdb[2], 0);
  EXPECT_EQ(line[1].cdb[2], 1);
  EXPECT_FALSE(S().heldInReset);
  EXPECT_TRUE(S().halted);
}

// On first-generation firmware the under-reset connect sends no line requests and no access-port
// requests. The return value is not checked here.
TEST_F(DbgDevConnection, UnderResetOnGeneration1LeavesTheLineAlone) {
  SetVersion(1, 20, 0x3A40);
  OpenQuiet();
  dev->ConnectTarget(1, 1, 0, 0, 1, 0, 0, {});
  EXPECT_TRUE(S().Of(0xF23C).empty());
  EXPECT_TRUE(S().Of(0xF24B).empty()); // no access-port commands either
}

// On V2 J14 with JTAG, the first memory write goes to DHCSR (0xE000EDF0). Its value is 0xA05F0003:
// the 0xA05F key in the upper half plus bits 0 and 1.
TEST_F(DbgDevConnection, JtagOnOldFirmwareWritesDhcsrItself) {
  SetVersion(2, 14, 0x3A41);
  OpenQuiet();
  dev->ConnectTarget(0, 0, 0, 0, 1, 0, 0, {});
  auto w = S().Of(0xF235);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0].U32(3), 0xE000EDF0u);
  EXPECT_EQ(w[0].U32(7), 0xA05F0003u);
}

// Status 5 is queued for the next 0xF230, so entering debug fails. The under-reset connect must
// still release the line before it returns E_NO_TARGET, and the trace names SWD mode.
TEST_F(DbgDevConnection, EnterDebugFailureReleasesTheLine) {
  OpenQuiet();
  S().forcedStatus[0xF230].push_back(5);
  EXPECT_EQ(dev->ConnectTarget(1, 1, 0, 0, 1, 0, 0, {}), DBGDEV_E_NO_TARGET);
  EXPECT_FALSE(S().heldInReset);
  EXPECT_TRUE(TraceLog::Contains("while initializing Pravel in SWD mode"));
}

// The last argument lists further access ports, here AP 2, which is opened first. DEMCR
// (0xE000EDFC) is written on AP 2, as byte 10 of the request shows. The write keeps the preset bit
// 24 and adds bit 0.
TEST_F(DbgDevConnection, OtherApsStopAtTheirResetVector) {
  OpenQuiet();
  S().demcr = 1u << 24;
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {2}), DBGDEV_OK);
  auto inits = S().Of(0xF24B);
  ASSERT_GE(inits.size(), 2u);
  EXPECT_EQ(inits[0].cdb[2], 2);
  bool demcrOnAp2 = false;
  for (const FakeRecord& r : S().Of(0xF235)) {
    if (r.U32(3) == 0xE000EDFC && r.cdb[10] == 2) {
      demcrOnAp2 = true;
      EXPECT_EQ(r.U32(7), (1u << 24) | 1u); // TRCENA kept
    }
  }
  EXPECT_TRUE(demcrOnAp2);
}

// This setup has DPIDR version 2 and a target ID made of the dual-core chip's bits 27..4 shifted
// left by 4, with 0x7 in the low bits. The queued statuses make the first AP-open request fail and
// the following two succeed. The recovery sends 0xF245 and 0xF24C and the connect succeeds.
TEST_F(DbgDevConnection, DualCoreRecoveryBringsUpAp1) {
  OpenQuiet();
  S().dapRegs[0xFFFF0000] = 0x2BA02477; // DPIDR version 2
  S().dapRegs[0xFFFF0024] = pravel_ids::DualCoreChipIds.targetIdBits27to4 << 4 | 0x7;
  // AP 1 does not answer at first; the recovery's own open of it succeeds.
  S().forcedStatus[0xF24B] = {5, 0x80, 0x80};
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 1, 1, 0, 0, {}), DBGDEV_OK);
  EXPECT_TRUE(Sent(0xF245));
  EXPECT_TRUE(Sent(0xF24C));

  // Another chip: the recovery gives up with 4.
  OpenQuiet();
  // With any other target ID and a failing AP open, the connect fails with E_NO_TARGET.
  S().dapRegs[0xFFFF0024] = 0x12345670;
  S().forcedStatus[0xF24B] = {5};
  EXPECT_EQ(dev->ConnectTarget(1, 0, 0, 1, 1, 0, 0, {}), DBGDEV_E_NO_TARGET);
}

// A sixth argument of 1 power-cycles the target. Exactly one 0xFD00 and one 0xFD01 are sent, and
// the target ends powered and out of reset.
TEST_F(DbgDevConnection, PowerCycleSwitchesTargetPower) {
  OpenQuiet();
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 1, 0, {}), DBGDEV_OK);
  auto power = S().Of(0xFD00);
  EXPECT_EQ(power.size(), 1u);
  EXPECT_EQ(S().Of(0xFD01).size(), 1u);
  EXPECT_TRUE(S().powered);
  EXPECT_FALSE(S().heldInReset);
}

// Disconnect sends 0xF24C and the debug exit 0xF221, then closes the probe. The library's close
// runs exactly once, and both the opened and debug-entered flags end false.
TEST_F(DbgDevConnection, DisconnectLeavesDebugAndCloses) {
  OpenQuiet();
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  S().records.clear();
  EXPECT_EQ(dev->Disconnect(0), DBGDEV_OK);
  EXPECT_TRUE(Sent(0xF24C));
  EXPECT_TRUE(Sent(0xF221));
  EXPECT_FALSE(dev->IsOpened());
  EXPECT_FALSE(dev->IsDebugEntered());
  EXPECT_EQ(S().closeCalls, 1);
}

// On V2 J27, asking for another access port (last argument 1) is refused, and the probe is not
// left open. With 0, the connect goes through but reports E_FW_OUTDATED, while debug is entered.
TEST_F(DbgDevConnection, OpenAndConnectRefusesOtherApOnOldFirmware) {
  SetVersion(2, 27, 0x3A41);
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  EXPECT_EQ(dev->OpenAndConnect(1, fake.Dir(), 0, 0, 1), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_FALSE(dev->IsOpened());
  // Usable but not the newest firmware: connected, and told so.
  EXPECT_EQ(dev->OpenAndConnect(1, fake.Dir(), 0, 0, 0), DBGDEV_E_FW_OUTDATED);
  EXPECT_TRUE(dev->IsDebugEntered());
}

// While the fake reports auxiliary mode 2, leaving start-up mode without the restart flag is
// refused. With the flag, the probe is closed once and opened again, giving two opens in total
// counting the one in OpenQuiet, and it ends open.
TEST_F(DbgDevConnection, LeavingStartupModeRestartsAndReopensTheProbe) {
  OpenQuiet();
  S().modeAux = 2;
  dev->GetCurrentMode();
  EXPECT_EQ(dev->LeaveStartupMode(0), DBGDEV_E_MODE_REFUSED);
  S().modeAux = 0; // after the restart
  ASSERT_EQ(dev->LeaveStartupMode(1), DBGDEV_OK);
  EXPECT_TRUE(dev->IsOpened());
  EXPECT_EQ(S().closeCalls, 1);
  EXPECT_EQ(S().openCalls, 2);
}
