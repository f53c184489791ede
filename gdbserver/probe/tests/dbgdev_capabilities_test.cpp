// Firmware capability gates, trace reception, voltage, reset line, power,
// UART parameters and access-port commands.
#include "probe_test_support.h"

using DbgDevCapabilities = ProbeTest;

TEST_F(DbgDevCapabilities, PredicateThresholdsPerGeneration) {
  // One row per firmware version V.J gives the expected answer of each predicate and whether the
  // firmware counts as outdated. For example, V2.J43 and V3.J13 support everything and are
  // current, while V4.J1 lacks only multidrop and extended registers and is still outdated.
  struct Case {
    int v, j;
    bool fpu, aps, trace, dap, h16, misc, power, uart, info, multidrop, ext, outdated;
  } cases[] = {
      {1, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {2, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {2, 13, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {2, 15, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1},
      {2, 24, 1, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}, {2, 26, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1},
      {2, 28, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1}, {2, 43, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
      {3, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1},  {3, 13, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
      {4, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 1},  {4, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    // Each row reopens the fake probe with its own version, so every predicate is judged from a
    // fresh open.
    SetVersion(c.v, c.j);
    Open();
    SCOPED_TRACE("V" + std::to_string(c.v) + "J" + std::to_string(c.j));
    EXPECT_EQ(dev->SupportsFpuAndRwStatus(), c.fpu);
    EXPECT_EQ(dev->SupportsAccessPorts(), c.aps);
    EXPECT_EQ(dev->SupportsTraceAndPower(), c.trace);
    EXPECT_EQ(dev->SupportsDapAccess(), c.dap);
    EXPECT_EQ(dev->Supports16BitAccess(), c.h16);
    EXPECT_EQ(dev->SupportsRwMisc(), c.misc);
    EXPECT_EQ(dev->SupportsTargetPower(), c.power);
    EXPECT_EQ(dev->SupportsUartParam(), c.uart);
    EXPECT_EQ(dev->SupportsTraceInfo(), c.info);
    EXPECT_EQ(dev->SupportsSwdMultidrop(), c.multidrop);
    EXPECT_EQ(dev->SupportsExtendedRegisters(), c.ext);
    EXPECT_EQ(dev->IsFirmwareOutdated(), c.outdated);
  }
}

TEST_F(DbgDevCapabilities, ProbeGenerationAbove3CountsAs4) {
  // Generation 5 is reported as 4.
  SetVersion(5, 5);
  Open();
  EXPECT_EQ(dev->GetProbeGeneration(), 4);
}

TEST_F(DbgDevCapabilities, TraceAndPowerNeedJ13OnGeneration2) {
  SetVersion(2, 12, 0x3A41);
  OpenQuiet();
  // The mode is read first so it cannot be the reason TargetHardReset is refused. Records are then
  // cleared so that any send by a refused call would show.
  dev->GetCurrentMode();
  S().records.clear();
  float volts = 0;
  uint16_t count = 0;
  uint8_t buf[4];
  uint32_t first = 0, size = 0;
  EXPECT_EQ(dev->GetTargetVoltage(&volts), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->TargetHardReset(0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->StartTraceRx(2000000, 4096), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->StopTraceRx(), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->GetTraceByteCount(&count), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->ReadTraceBytes(buf, 4), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->GetTraceBufferInfo(&first, &size), DBGDEV_E_NOT_SUPPORTED);
  // Every call at V2.J12 was refused before anything was sent.
  EXPECT_TRUE(S().records.empty());

  SetVersion(2, 13, 0x3A41);
  OpenQuiet();
  EXPECT_EQ(dev->GetTargetVoltage(&volts), DBGDEV_OK);
  // At J13 voltage works, but the reset line also needs the current mode, which this fresh open
  // has not read yet.
  EXPECT_EQ(dev->TargetHardReset(0), DBGDEV_E_NOT_SUPPORTED); // mode not read yet
  dev->GetCurrentMode();
  EXPECT_EQ(dev->TargetHardReset(0), DBGDEV_OK);
  EXPECT_EQ(dev->StartTraceRx(2000000, 4096), DBGDEV_OK);
  auto start = S().Of(0xF240);
  ASSERT_EQ(start.size(), 1u);
  // The start record carries the buffer size as a 16-bit value at offset 3 and the rate as a
  // 32-bit value at offset 5.
  EXPECT_EQ(start[0].U16(3), 4096);
  EXPECT_EQ(start[0].U32(5), 2000000u);
}

TEST_F(DbgDevCapabilities, TargetVoltageFromTheReferenceRatio) {
  OpenQuiet();
  float volts = -5;
  ASSERT_EQ(dev->GetTargetVoltage(&volts), DBGDEV_OK);
  // The fake's default readings convert to 3.3 V.
  EXPECT_NEAR(volts, 3.3, 0.001);
  S().voltA0 = 0;
  volts = -5;
  // With a zero reference reading the call still reports success but leaves volts at its previous
  // value. A null output is accepted as well.
  EXPECT_EQ(dev->GetTargetVoltage(&volts), DBGDEV_OK);
  EXPECT_EQ(volts, -5);
  EXPECT_EQ(dev->GetTargetVoltage(nullptr), DBGDEV_OK);
}

TEST_F(DbgDevCapabilities, BadArgumentsSendNothing) {
  OpenQuiet();
  dev->GetCurrentMode();
  S().records.clear();
  // Each argument outside its allowed set returns the bad-argument code, and the reset case also
  // logs the value it got.
  EXPECT_EQ(dev->TargetHardReset(3), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_TRUE(TraceLog::Contains("Unexpected parameter (3) in TargetHardReset"));
  EXPECT_EQ(dev->DriveTargetPwr(2), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->InitAccessPoint(0, 3, 0), DBGDEV_E_BAD_ARGUMENT);
  UartParamSets sets;
  EXPECT_EQ(dev->GetUartParam(1, &sets), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetUartParam(0, nullptr), DBGDEV_E_BAD_ARGUMENT);
  uint32_t first;
  EXPECT_EQ(dev->GetTraceBufferInfo(&first, nullptr), DBGDEV_E_BAD_ARGUMENT);
  // None of the refused calls reached the probe.
  EXPECT_TRUE(S().records.empty());
}

TEST_F(DbgDevCapabilities, TraceBufferInfoDefaultsAndQuery) {
  SetVersion(3, 8);
  OpenQuiet();
  uint32_t first = 0, size = 0;
  // V3.J8 gets the fixed answers 10 and 20480 without asking the probe; V3.J9 queries it and gets
  // the fake's 16 and 4096.
  ASSERT_EQ(dev->GetTraceBufferInfo(&first, &size), DBGDEV_OK);
  EXPECT_EQ(first, 10u);
  EXPECT_EQ(size, 20480u);
  EXPECT_TRUE(S().records.empty());
  SetVersion(3, 9);
  OpenQuiet();
  ASSERT_EQ(dev->GetTraceBufferInfo(&first, &size), DBGDEV_OK);
  EXPECT_EQ(first, 16u);
  EXPECT_EQ(size, 4096u);
}

TEST_F(DbgDevCapabilities, TraceBytesAreReadWithTheTraceRecord) {
  OpenQuiet();
  S().trace = {1, 2, 3, 4, 5};
  uint16_t count = 0;
  ASSERT_EQ(dev->GetTraceByteCount(&count), DBGDEV_OK);
  EXPECT_EQ(count, 5);
  uint8_t buf[5] = {};
  ASSERT_EQ(dev->ReadTraceBytes(buf, 5), DBGDEV_OK);
  EXPECT_EQ(buf[4], 5);
  // The byte read is a single record with no command block, direction 3 and a five-byte data
  // phase.
  const FakeRecord& r = S().records.back();
  EXPECT_EQ(r.cdbLength, 0);
  EXPECT_EQ(r.direction, 3);
  EXPECT_EQ(r.dataLength, 5u);
}

TEST_F(DbgDevCapabilities, UartParamSetsAreBounded) {
  OpenQuiet();
  UartParamSets sets{};
  ASSERT_EQ(dev->GetUartParam(0, &sets), DBGDEV_OK);
  // The fake answers leading value 0x11 and two sets; 105 is the third field of the second set.
  EXPECT_EQ(sets.leading, 0x11u);
  EXPECT_EQ(sets.count, 2u);
  EXPECT_EQ(sets.set[1][2], 105u);
  S().uartCount = 3;
  // A reply claiming three sets, more than the two allowed, is refused with the unexpected-reply
  // code and logged.
  EXPECT_EQ(dev->GetUartParam(0, &sets), DBGDEV_E_UNEXPECTED);
  EXPECT_TRUE(TraceLog::Contains("(3>2 datasets)"));
}

TEST_F(DbgDevCapabilities, TargetPowerNeedsFirmwareAndAKnownMode) {
  OpenQuiet();
  EXPECT_EQ(dev->DriveTargetPwr(0), DBGDEV_OK); // mode 255 is not 0
  // Request 0 succeeds and the fake stays unpowered.
  EXPECT_FALSE(S().powered);
  SetVersion(3, 3);
  OpenQuiet();
  // V3.J3 lacks target power, which the table above first grants at V3.J13.
  EXPECT_EQ(dev->DriveTargetPwr(1), DBGDEV_E_NOT_SUPPORTED);
  dev->CloseDevice();
  // Once the device is closed, the missing-probe answer comes before any firmware check.
  EXPECT_EQ(dev->DriveTargetPwr(1), DBGDEV_E_NO_PROBE);
}

TEST_F(DbgDevCapabilities, AccessPortCommandsNeedJ28OnGeneration2) {
  SetVersion(2, 27, 0x3A41);
  OpenQuiet();
  // At V2.J27 all three commands are refused; the threshold is J28.
  EXPECT_EQ(dev->InitAccessPoint(1, 1, 0xFFFFFFFF), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->CloseAccessPoint(1), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->BlinkLed(0, 0), DBGDEV_E_NOT_SUPPORTED);
  SetVersion(2, 28, 0x3A41);
  OpenQuiet();
  ASSERT_EQ(dev->InitAccessPoint(1, 1, 0xFFFFFFFF), DBGDEV_OK);
  const FakeRecord& r = S().records.back();
  EXPECT_EQ(r.Command(), 0xF24B);
  // Record layout: first argument in byte 2, second in byte 3, and the 32-bit argument at offset
  // 5.
  EXPECT_EQ(r.cdb[2], 1);
  EXPECT_EQ(r.cdb[3], 1);
  EXPECT_EQ(r.U32(5), 0xFFFFFFFFu);
}

TEST_F(DbgDevCapabilities, OperationsWithoutCallersCheckBeforeSending) {
  SetVersion(2, 25, 0x3A41);
  OpenQuiet();
  uint32_t word = 0;
  // At V2.J25 the firmware checks split: ReadProbeInfoWord, WriteDapRegister and a zero-count
  // ReadWriteMisc with null arrays succeed, while MCO selection, the divider, a one-entry
  // ReadWriteMisc and PowerSynchro are refused.
  EXPECT_EQ(dev->SelectMcoOutput(1), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->ReadProbeInfoWord(&word), DBGDEV_OK); // J25 has the FPU/status commands
  EXPECT_EQ(dev->SetComFreqDivider(2, &word), DBGDEV_E_NOT_SUPPORTED);
  uint8_t kinds[1] = {0};
  uint32_t words[1] = {0}, values[1];
  int statuses[1];
  EXPECT_EQ(dev->ReadWriteMisc(0, nullptr, nullptr, nullptr, nullptr, 1), DBGDEV_OK);
  EXPECT_EQ(dev->ReadWriteMisc(1, kinds, words, values, statuses, 1), DBGDEV_E_NOT_SUPPORTED);
  uint32_t out[3];
  EXPECT_EQ(dev->PowerSynchro(0, 0, nullptr, 0, &out[0], &out[1], &out[2]), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->WriteDapRegister(0xFFFF, 4, 0), DBGDEV_OK);
  S().records.clear();

  SetVersion(2, 14, 0x3A41);
  OpenQuiet();
  word = 0;
  EXPECT_EQ(dev->ReadProbeInfoWord(&word), DBGDEV_E_NOT_SUPPORTED);
  // A refused read still fills the output word with all ones.
  EXPECT_EQ(word, 0xFFFFFFFFu);

  SetVersion(3, 20);
  OpenQuiet();
  // V3.J20 passes the firmware checks, so the arguments are judged instead: MCO kind 5, divider 3
  // and this misc entry are refused, and nothing is sent.
  EXPECT_EQ(dev->SelectMcoOutput(5), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->SetComFreqDivider(3, &word), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->ReadWriteMisc(1, kinds, words, values, statuses, 1), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_TRUE(S().records.empty());
  // Kind 4 needs generation 3; older probes get 2.
  EXPECT_EQ(dev->SelectMcoOutput(4), DBGDEV_OK);
  EXPECT_EQ(S().records.back().Command(), 0xFA04);
  SetVersion(2, 26, 0x3A41);
  OpenQuiet();
  EXPECT_EQ(dev->SelectMcoOutput(4), DBGDEV_OK);
  EXPECT_EQ(S().records.back().Command(), 0xFA02);
}

// The firmware checks name what the firmware lacks, each in its own text.
TEST_F(DbgDevCapabilities, FirmwareChecksTellWhatTheFirmwareLacks) {
  // V2.J13 lacks every feature tried below. Each call is refused without sending a record and logs
  // its own text naming version V2.J13, some adding which default is kept.
  SetVersion(2, 13, 0x3A41);
  OpenQuiet();
  uint32_t value = 0;
  uint8_t buf[2] = {};
  uint8_t kinds[1] = {0};
  uint32_t words[1] = {0}, values[1];
  int statuses[1];
  EXPECT_EQ(dev->SetSwdClockDivider(0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->SetJtagClockDivider(0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->SetComFreqDivider(2, &value), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->EnterDebugMode(1, 255, 1), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->ReadDapRegister(0xFFFF, 0, &value), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->WriteDapRegister(0xFFFF, 4, 0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->ReadMemory_16Bit(0x20000000, buf, 2, nullptr, 0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->ReadWriteMiscMaxSize(&value), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->ReadWriteMisc(1, kinds, words, values, statuses, 1), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->SelectMcoOutput(0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_TRUE(S().records.empty());
  const char* const texts[] = {
      "The detected Quorra firmware version (V2.J13) does not support the SWCLK frequency "
      "selection. Default frequency kept.",
      "The detected Quorra firmware version (V2.J13) does not support the JCLK frequency "
      "selection. Default frequency kept.",
      "The detected Quorra firmware version (V2.J13) does not support the communication frequency "
      "selection (support started on V3). Default frequency kept.",
      "The detected Pravel firmware version (V2.J13) does not support the SWD multidrop.",
      "The detected Quorra firmware version (V2.J13) does not support the DAP read command.",
      "The detected Quorra firmware version (V2.J13) does not support the DAP write command.",
      "The detected Pravel firmware version (V2.J13) does not support 16 bits accesses.",
      "The detected Quorra firmware version (V2.J13) does not support ReadWriteMisc commands.",
      "The detected Pravel firmware version (V2.J13) does not support the MCO output selection. "
      "Default output (HSE) kept or no MCO feature.",
  };
  for (const char* text : texts)
    EXPECT_TRUE(TraceLog::Contains(text)) << text;
}
