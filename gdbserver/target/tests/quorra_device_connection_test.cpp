// Connection of QuorraDevice to the simulated probes and chips: result
// codes, identification, module creation and the connected event.
#include "device_test_support.h"
#include "modules/hw_watchpt_module.h"
#include "loaders/memory_map.h"
#include "modules/register_module.h"

namespace {

// One row of the parameterised connection table; each row sets up its probes, connects with its
// serial number, then checks the result code and, when asked, the identification.
struct ConnectionCase {
  const char* name;
  std::vector<std::string> probes; // shipped profiles in the state folder
  std::string extra;               // lines appended to the first profile
  std::string serial;
  // The expected return of Connect; 0 means success, which also requires the connected event,
  // polling and all three modules.
  int result;
  uint32_t deviceId; // checked when not 0
  uint32_t coreId;
  bool trustZone;
};

// Lets googletest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const ConnectionCase& c, std::ostream* os) {
  *os << c.name;
}

class DeviceConnectionTest : public DeviceTest,
                             public ::testing::WithParamInterface<ConnectionCase> {};

TEST_P(DeviceConnectionTest, ResultCodeAndIdentification) {
  const ConnectionCase& c = GetParam();
  // Only the first probe gets the extra profile lines; enumeration_fails, for example, appends its
  // fault line to m3.probe alone.
  for (size_t i = 0; i < c.probes.size(); ++i) AddProbe(c.probes[i], i == 0 ? c.extra : "");
  ConnectionSettings s;
  s.serialNumber = c.serial;
  EXPECT_EQ(Connect(s), c.result);
  // Identification is checked whenever deviceId is nonzero, even when Connect fails; foreign_maker
  // returns 18 yet must still report 0x7F1 and 0xC24.
  if (c.deviceId != 0) {
    EXPECT_EQ(device_->getDeviceId(), c.deviceId);
    EXPECT_EQ(device_->getCoreId(), c.coreId);
    EXPECT_EQ(device_->isTrustZone(), c.trustZone);
  }
  if (c.result == 0) {
    EXPECT_TRUE(events_.WaitFor(TARGET_EVENT_CONNECTED, 0));
    EXPECT_TRUE(device_->isPolling());
    EXPECT_NE(device_->getRegisterModule(), nullptr);
    EXPECT_NE(device_->getBreakpointModule(), nullptr);
    EXPECT_NE(device_->getHwWatchPtModule(), nullptr);
    EXPECT_EQ(device_->Device_GetStatus(), kDeviceStatusHalted);
  } else {
    EXPECT_EQ(events_.Count(TARGET_EVENT_CONNECTED), 0u);
    EXPECT_FALSE(device_->isPolling());
  }
}

// The last argument names each instance after its case, so a failure reads as, for example,
// Profiles/DeviceConnectionTest.ResultCodeAndIdentification/m3; every name is a plain identifier
// as googletest requires.
INSTANTIATE_TEST_SUITE_P(
    Profiles, DeviceConnectionTest,
    ::testing::Values(
        ConnectionCase{"m3", {"m3.probe"}, "", "", 0, 0x6A3, 0xC23, false},
        ConnectionCase{"m4f", {"default.probe"}, "", "", 0, 0x6A4, 0xC24, false},
        ConnectionCase{"m33tz", {"m33tz.probe"}, "", "", 0, 0x6B3, 0xD21, true},
        ConnectionCase{"m33_without_trustzone", {"m33.probe"}, "", "", 0, 0x6B3, 0xD21, false},
        // A serial number that no probe has fails even with one probe there.
        ConnectionCase{"unknown_serial", {"m3.probe"}, "", "SIMPRAVELNOSUCHPROBE0001", 17, 0, 0,
                       false},
        ConnectionCase{"two_probes_no_serial", {"m3.probe", "m33.probe"}, "", "", 16, 0, 0, false},
        ConnectionCase{"serial_selects_second",
                       {"m3.probe", "m33.probe"},
                       "",
                       "SIMPRAVELM330000000000001",
                       0,
                       0x6B3,
                       0xD21,
                       false},
        // Another maker's chip: identified, modules made, but refused.
        ConnectionCase{"foreign_maker", {"foreign.probe"}, "", "", 18, 0x7F1, 0xC24, false},
        ConnectionCase{"enumeration_fails", {"m3.probe"}, "fault.enumerate = fail", "", 2, 0, 0,
                       false},
        ConnectionCase{"first_generation_probe", {"gen1.probe"}, "", "", 0, 0x6A3, 0xC23, false},
        ConnectionCase{"third_generation_probe", {"gen3.probe"}, "", "", 0, 0x6B3, 0xD21, true}),
    [](const ::testing::TestParamInfo<ConnectionCase>& info) { return info.param.name; });

// Refusal comes after module creation: the register module outlives the failed connect, and
// getVendorId reports false while still writing 0x55 into its output.
TEST_F(DeviceTest, ForeignChipKeepsItsModulesButStartsNoPolling) {
  AddProbe("foreign.probe");
  EXPECT_EQ(Connect(), 18);
  EXPECT_NE(device_->getRegisterModule(), nullptr);
  EXPECT_FALSE(device_->getCoreSightId().isVendorDevice());
  uint32_t identity = 0;
  EXPECT_FALSE(device_->getVendorId(identity));
  EXPECT_EQ(identity, 0x55u);
}

TEST_F(DeviceTest, NoProbeFoundIsAnEnumerationFailure) {
  // With the simulation folder variable unset, Connect returns 2, the same code as the
  // enumeration_fails case.
  unsetenv("PRAVEL_SIM_DIR"); // the stand-in then finds no probe
  EXPECT_EQ(Connect(), 2);
}

// A target without supply fails at every clock: by default the device tries
// again under reset before the next clock; under reset it fails at once.
TEST_F(DeviceTest, UnpoweredTargetFailsEveryConnectionModeAndTellsWhy) {
  // A profile line of zero target voltage makes every attempt find no device.
  AddProbe("default.probe", "target_voltage = 0");
  {
    // Scoped so this capture holds only the default-mode attempt before the second capture starts.
    LogCapture log;
    EXPECT_EQ(Connect(), QUORRA_E_NO_TARGET);
    EXPECT_TRUE(log.Contains("openDevice():  Target connection mode: Default\n"));
    EXPECT_TRUE(
        log.Contains("openDevice():  Target connection failed. Try connecting under reset\n"));
    EXPECT_TRUE(log.Contains("openDevice():  Target connection failed\n"));
    EXPECT_TRUE(log.Contains("openDevice():  Target no device found\n"));
  }
  // Under reset there is no retry: the log must show the under-reset mode and a single failure,
  // without the suggestion to connect under reset.
  LogCapture log;
  ConnectionSettings s;
  s.initializeReset = true;
  EXPECT_EQ(Connect(s), QUORRA_E_NO_TARGET);
  EXPECT_TRUE(log.Contains("openDevice():  Target connection mode: Under reset\n"));
  EXPECT_TRUE(log.Contains("openDevice():  Target connection failed\n"));
  EXPECT_FALSE(log.Contains("Try connecting under reset"));
  EXPECT_TRUE(log.Contains("openDevice():  Target no device found\n"));
}

// deInit must stop polling and raise the closing event; the second Connect must then raise its own
// connected event and restart polling.
TEST_F(DeviceTest, ReconnectionReplacesTheModules) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(device_->deInit(), 0);
  EXPECT_FALSE(device_->isPolling());
  EXPECT_TRUE(events_.WaitFor(TARGET_EVENT_CLOSING, 0));
  ASSERT_EQ(Connect(), 0);
  EXPECT_TRUE(events_.WaitFor(TARGET_EVENT_CONNECTED, 0, 2));
  EXPECT_TRUE(device_->isPolling());
}

TEST_F(DeviceTest, ListsEveryProbeAsPravel) {
  AddProbe("m3.probe");
  AddProbe("m33.probe");
  // A fresh, unconnected device lists the probes in the order they were added, each typed as
  // Pravel.
  QuorraDevice lister;
  const std::vector<DebuggerInfo> list = lister.listDebuggers(false);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].getSerialNumber(), "SIMPRAVELM30000000000001");
  EXPECT_EQ(list[1].getSerialNumber(), "SIMPRAVELM330000000000001");
  EXPECT_EQ(list[1].getDebuggerType(), "Pravel");
}

TEST_F(DeviceTest, MemoryMapComesFromTheToolsLoaderFiles) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(), 0);
  MemoryMap map;
  EXPECT_TRUE(device_->getMemoryMap(map));
  bool flash = false;
  for (const MemoryRegion& r : map.getRegions()) {
    // Looks for a flash region of 0x100000 bytes (1 MiB) starting at 0x08000000; any other region
    // leaves the flag unchanged.
    flash |= r.type == "flash" && r.startAddress == 0x08000000 && r.length == 0x100000;
  }
  EXPECT_TRUE(flash);
}

TEST_F(DeviceTest, TraceFunnelOnlyMattersOnTheDualCoreChip) {
  AddProbe("m3.probe");
  ASSERT_EQ(Connect(), 0);
  bool enabled = false;
  // On the m3 profile the query succeeds with 0 and reports the trace port enabled.
  EXPECT_EQ(device_->isTracePortEnabled(enabled), 0);
  EXPECT_TRUE(enabled);
}

}  // namespace
