// Enumerating and opening probes through each variant of the driver library,
// the lock that keeps a probe to one user, shared mode and the fault knobs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "driver_harness.h"

namespace sim::test {
namespace {

// The serial number that the single probe reported for a state directory holding no profile must
// carry.
constexpr const char* kDefaultSerial = "SIMPRAVEL0000000000000001";

// Reads a NUL-terminated serial from a device record, starting at the given byte offset; no length
// is passed, so the terminator must lie inside the record.
std::string SerialAt(const uint8_t* record, size_t offset) {
  return std::string(reinterpret_cast<const char*>(record + offset));
}

// Loads the three library variants and checks which entry points each one resolves. The full and
// USB variants carry both the current and the older calls, only the full one carries the TCP
// calls, and the older variant lacks the current calls but keeps its own.
TEST(DriverVariants, EachVariantExportsItsInterfaces) {
  DriverLib full(SIM_DRIVER_FULL), usb(SIM_DRIVER_USB), older(SIM_DRIVER_OLDER);
  ASSERT_TRUE(full.handle && usb.handle && older.handle);
  for (DriverLib* lib : {&full, &usb}) {
    EXPECT_TRUE(lib->Reenumerate && lib->GetNbDevices && lib->GetDeviceInfo &&
                lib->GetDeviceInfo2 && lib->OpenDevice && lib->CloseDevice && lib->SendCommand &&
                lib->GetLibApiVer);
    EXPECT_TRUE(lib->EnumReenumerate && lib->EnumGetNbDevices && lib->EnumGetDevice &&
                lib->OlderGetDeviceInfo && lib->OlderOpenDevice && lib->OlderOpenDeviceExclusive &&
                lib->OlderCloseDevice && lib->OlderSendCommand);
  }
  EXPECT_TRUE(full.ReenumerateTcp && full.OpenDeviceTcp && full.CloseDeviceTcp &&
              full.SendCommandTcp && full.GetNumOfDeviceClientsTcp && full.GetServerVersion);
  EXPECT_FALSE(usb.ReenumerateTcp || usb.OpenDeviceTcp || usb.CloseDeviceTcp ||
               usb.SendCommandTcp || usb.GetNumOfDeviceClientsTcp || usb.GetServerVersion);
  EXPECT_FALSE(older.Reenumerate || older.GetNbDevices || older.OpenDevice || older.SendCommand ||
               older.GetDeviceInfo2 || older.GetLibApiVer);
  EXPECT_TRUE(older.EnumReenumerate && older.OlderSendCommand);
}

// Runs the current-interface test once for each library variant listed at instantiation.
class CurrentInterface : public ::testing::TestWithParam<const char*> {};

TEST_P(CurrentInterface, OpensByIndexAndBySerialNumber) {
  StateDir dir;
  // Two profiles give two probes; only the second names a chip file, so its core can be identified
  // below.
  dir.write("a.probe", "serial = SIMA0001\n");
  dir.write("b.probe", "serial = SIMB0002\nchip = m3.chip\n");
  DriverLib lib(GetParam());
  ASSERT_TRUE(lib.handle);
  // Enumeration comes first, and the count and record queries read its result; with the two
  // profiles written above, the count is 2.
  ASSERT_EQ(lib.Reenumerate(0, 0), 1u);
  ASSERT_EQ(lib.GetNbDevices(0), 2u);
  // The two record layouts differ: the 75-byte one from GetDeviceInfo2 holds the serial at offset
  // 4, and the 297-byte one from GetDeviceInfo holds it at offset 260.
  uint8_t info2[75], info[297];
  ASSERT_EQ(lib.GetDeviceInfo2(0, 1, info2, sizeof info2), 1u);
  EXPECT_EQ(SerialAt(info2, 4), "SIMB0002");
  ASSERT_EQ(lib.GetDeviceInfo(0, 0, info, sizeof info), 1u);
  EXPECT_EQ(SerialAt(info, 260), "SIMA0001");
  // Index 2 is one past the two probes, and a null buffer is refused even when a valid length is
  // given.
  EXPECT_NE(lib.GetDeviceInfo2(0, 2, info2, sizeof info2), 1u) << "index out of range";
  EXPECT_NE(lib.GetDeviceInfo2(0, 0, nullptr, 75), 1u);

  // By serial number: the index whose record carries it.
  int found = -1;
  // Scans every index and keeps the one whose record carries the wanted serial; with the profiles
  // above, that is index 1.
  for (uint8_t i = 0; i < 2; ++i)
    if (lib.GetDeviceInfo2(0, i, info2, sizeof info2) == 1 && SerialAt(info2, 4) == "SIMB0002")
      found = i;
  ASSERT_EQ(found, 1);
  // While probe holds index 1 open, the second open of that index below is refused.
  OpenProbe probe(lib, uint8_t(found));
  ASSERT_NE(probe.handle, 0u);
  EXPECT_EQ(probe.enterDebug(), 0x80);
  // Bits 4 to 15 of the word read at this address are compared, and the expected value depends on
  // the chip file named in b.probe.
  EXPECT_EQ((probe.readDebug(0xE000ED00) >> 4) & 0xFFF, 0xC23u) << "the Cortex-M3 of b.probe";

  uint32_t other = 0;
  EXPECT_NE(lib.OpenDevice(0, 1, 1, &other), 1u) << "a probe has one user at a time";
  // Index 0 is a different probe and still free, so it opens; its handle closes once, and a second
  // close of the same handle fails.
  EXPECT_EQ(lib.OpenDevice(0, 0, 1, &other), 1u);
  EXPECT_EQ(lib.CloseDevice(other), 1u);
  EXPECT_NE(lib.CloseDevice(other), 1u) << "closed twice";
}

INSTANTIATE_TEST_SUITE_P(Variants, CurrentInterface,
                         ::testing::Values(SIM_DRIVER_FULL, SIM_DRIVER_USB));

// The older interface works through enumeration handles: each index yields a handle, the record
// for that handle is read, and the handle whose serial matches is the one opened.
TEST(OlderInterface, OpensByIndexAndBySerialNumber) {
  StateDir dir;
  dir.write("a.probe", "serial = SIMA0001\n");
  dir.write("b.probe", "serial = SIMB0002\n");
  DriverLib lib(SIM_DRIVER_OLDER);
  ASSERT_TRUE(lib.handle);
  lib.EnumReenumerate();
  ASSERT_EQ(lib.EnumGetNbDevices(), 2u);
  uint32_t found = 0;
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t enumHandle = 0;
    ASSERT_EQ(lib.EnumGetDevice(i, &enumHandle), 1u);
    uint8_t info[297];
    ASSERT_EQ(lib.OlderGetDeviceInfo(enumHandle, info, sizeof info), 1u);
    if (SerialAt(info, 260) == "SIMB0002")
      found = enumHandle;
  }
  // A handle of 0 is taken to mean that no record matched the serial.
  ASSERT_NE(found, 0u);
  uint32_t device = 0;
  // After an exclusive open, a plain open of the same enumeration handle is refused.
  ASSERT_EQ(lib.OlderOpenDeviceExclusive(found, &device), 1u);
  uint32_t again = 0;
  EXPECT_NE(lib.OlderOpenDevice(found, &again), 1u);
  // Older commands take both the enumeration handle and the device handle; for a profile that sets
  // no generation, the high nibble of the first answer byte must be 2.
  Request version({0xF1, 0x80}, 1, 6);
  ASSERT_EQ(lib.OlderSendCommand(found, device, version.rec.data(), 5000), 1u);
  EXPECT_EQ(version.data[0] >> 4, 2) << "generation";
  Request enter({0xF2, 0x30, 0xA3, 0xFF}, 1, 2);
  ASSERT_EQ(lib.OlderSendCommand(found, device, enter.rec.data(), 5000), 1u);
  EXPECT_EQ(enter.status(), 0x80);
  EXPECT_EQ(lib.OlderCloseDevice(found, device), 1u);
}

// With the variable unset, enumeration still reports success but finds no probe, so opening index
// 0 fails.
TEST(DriverEnumeration, NoStateDirectoryMeansNoProbe) {
  unsetenv("PRAVEL_SIM_DIR");
  DriverLib lib(SIM_DRIVER_FULL);
  EXPECT_EQ(lib.Reenumerate(0, 0), 1u);
  EXPECT_EQ(lib.GetNbDevices(0), 0u);
  uint32_t h = 0;
  EXPECT_NE(lib.OpenDevice(0, 0, 1, &h), 1u);
}

// An empty state directory differs from no directory at all: it yields one default probe carrying
// the fixed serial.
TEST(DriverEnumeration, EmptyStateDirectoryHasTheDefaultProbe) {
  StateDir dir;
  DriverLib lib(SIM_DRIVER_FULL);
  EXPECT_EQ(lib.Reenumerate(0, 0), 1u);
  ASSERT_EQ(lib.GetNbDevices(0), 1u);
  uint8_t info2[75];
  ASSERT_EQ(lib.GetDeviceInfo2(0, 0, info2, sizeof info2), 1u);
  EXPECT_EQ(SerialAt(info2, 4), kDefaultSerial);
  // Once the default probe has been opened, a flash image file named after its serial is expected
  // in the state directory.
  OpenProbe probe(lib);
  EXPECT_TRUE(std::filesystem::exists(dir.path + "/" + kDefaultSerial + ".flash"))
      << "the firmware image is kept in the state directory";
}

// Each case writes one fault line into a profile; enumerateResult is what Reenumerate must return,
// and openResult is what OpenDevice must return for index 0 when enumeration went through.
TEST(DriverFaults, KnobsMakeEnumerationAndOpenFail) {
  struct Case {
    const char* profile;
    bool enumerates;
    uint32_t enumerateResult;
    uint32_t openResult;
  } cases[] = {
      {"fault.enumerate = permission\n", false, 0x1055, 0},
      {"fault.enumerate = fail\n", false, 0, 0},
      {"fault.open = refuse\n", true, 1, 0},
      {"fault.open = unsupported\n", true, 1, 0x1054},
  };
  for (const auto& c : cases) {
    StateDir dir;
    dir.write("p.probe", c.profile);
    DriverLib lib(SIM_DRIVER_FULL);
    EXPECT_EQ(lib.Reenumerate(0, 0), c.enumerateResult) << c.profile;
    // Even a failed enumeration leaves the count at 1 for the one profile.
    EXPECT_EQ(lib.GetNbDevices(0), 1u) << "the count is still reported";
    // Cases whose enumeration fails skip the open.
    if (!c.enumerates)
      continue;
    uint32_t h = 0;
    EXPECT_EQ(lib.OpenDevice(0, 0, 1, &h), c.openResult) << c.profile;
  }
}

// With fault.usb_after = 2, the first two sends succeed and every later one fails, so the link
// does not recover.
TEST(DriverFaults, UsbFailureAfterSomeCommands) {
  StateDir dir;
  dir.write("p.probe", "fault.usb_after = 2\n");
  DriverLib lib(SIM_DRIVER_FULL);
  OpenProbe probe(lib);
  Request mode({0xF5}, 1, 2);
  EXPECT_EQ(probe.send(mode), 1u);
  EXPECT_EQ(probe.send(mode), 1u);
  EXPECT_NE(probe.send(mode), 1u);
  EXPECT_NE(probe.send(mode), 1u);
}

// A glitch: the K sends after the N-th fail, and the link works again.
TEST(DriverFaults, UsbGlitchFailsSomeCommandsThenWorks) {
  StateDir dir;
  // With "2 3", sends 1 and 2 go through, sends 3 to 5 fail, and from send 6 on the link works
  // again, as the table below spells out.
  dir.write("p.probe", "fault.usb_glitch = 2 3\n");
  DriverLib lib(SIM_DRIVER_FULL);
  OpenProbe probe(lib);
  Request mode({0xF5}, 1, 2);
  const bool carried[] = {true, true, false, false, false, true, true};
  for (size_t i = 0; i < std::size(carried); ++i) {
    EXPECT_EQ(probe.send(mode) == 1u, carried[i]) << "send " << i + 1;
  }
}

// Lost answers: the K sends after the N-th reach the probe, which does
// them, and only their answers fail to come back; a send the link never
// carried is not done. A command that changes the probe's mode shows which.
TEST(DriverFaults, UsbAnswerLostDoesTheCommandAndFailsItsSend) {
  struct Case {
    const char* fault;
    uint32_t result;   // of the mode change
    uint8_t modeAfter; // the probe's mode read afterwards
  };
  // Both faults hit the first send after the mode read. With an answer lost, the enter-debug
  // command still runs, so the mode reads 2 afterwards; with a glitch it never arrives, so the
  // mode stays 1. The two failing sends return different codes.
  const Case cases[] = {
      {"fault.usb_answer_lost = 1 1\n", 0x1007, 2},
      {"fault.usb_glitch = 1 1\n", 0x1005, 1},
  };
  for (const Case& c : cases) {
    StateDir dir;
    dir.write("p.probe", c.fault);
    DriverLib lib(SIM_DRIVER_FULL);
    OpenProbe probe(lib);
    Request mode({0xF5}, 1, 2);
    ASSERT_EQ(probe.send(mode), 1u) << c.fault;
    ASSERT_EQ(mode.data[0], 1) << c.fault;
    Request enterDebug({0xF2, 0x30, 0xA3}, 1, 2);
    EXPECT_EQ(probe.send(enterDebug), c.result) << c.fault;
    ASSERT_EQ(probe.send(mode), 1u) << c.fault;
    EXPECT_EQ(mode.data[0], c.modeAfter) << c.fault;
  }
}

// A value that cannot be parsed fails enumeration and leaves the count at 0, unlike the fault
// knobs above, which keep the count at 1.
TEST(DriverFaults, BrokenProfileEnumeratesNothing) {
  StateDir dir;
  dir.write("p.probe", "generation = twelve\n");
  DriverLib lib(SIM_DRIVER_FULL);
  EXPECT_NE(lib.Reenumerate(0, 0), 1u);
  EXPECT_EQ(lib.GetNbDevices(0), 0u);
}

// Shared mode through the TCP calls: the probe id comes from the first four bytes of its record,
// and two opens from one process count as two clients.
TEST(DriverShared, ClientsOfOneProcessShareTheProbe) {
  StateDir dir;
  DriverLib lib(SIM_DRIVER_FULL);
  ASSERT_EQ(lib.ReenumerateTcp(2, 0, "", "-a"), 1u);
  uint8_t version[16];
  ASSERT_EQ(lib.GetServerVersion(version), 1u);
  EXPECT_GE(version[0], 2);
  uint8_t info2[75];
  ASSERT_EQ(lib.GetDeviceInfo2(2, 0, info2, sizeof info2), 1u);
  uint32_t id = 0;
  // The TCP calls address a probe by this id rather than by index; an id of 0 names no probe.
  std::memcpy(&id, info2, 4);
  ASSERT_NE(id, 0u);
  EXPECT_NE(lib.OpenDeviceTcp(2, 0, 0), 1u) << "id 0 is no probe";
  ASSERT_EQ(lib.OpenDeviceTcp(2, id, 0), 1u);
  ASSERT_EQ(lib.OpenDeviceTcp(2, id, 0), 1u);
  EXPECT_EQ(lib.GetNumOfDeviceClientsTcp(id), 2u);
  Request mode({0xF5}, 1, 2);
  EXPECT_EQ(lib.SendCommandTcp(id, mode.rec.data(), 5000), 1u);
  EXPECT_EQ(mode.data[0], 1) << "idle";
  // Each open needs its own close. After the second close, the id accepts no more commands and the
  // probe can be opened by index again through the USB call.
  EXPECT_EQ(lib.CloseDeviceTcp(id, 0), 1u);
  EXPECT_EQ(lib.CloseDeviceTcp(id, 0), 1u);
  EXPECT_NE(lib.SendCommandTcp(id, mode.rec.data(), 5000), 1u);
  uint32_t h = 0;
  EXPECT_EQ(lib.OpenDevice(0, 0, 1, &h), 1u) << "free again for a USB user";
  lib.CloseDevice(h);
}

// What the exit handler of the program below reaches, and what it got.
DriverLib* g_exitLib = nullptr;
uint32_t g_exitHandle = 0;

// Runs as an exit handler: it sends one command, closes the handle, and prints both results to
// stderr, where the death test matches them.
void _CloseAtExit() {
  Request mode({0xF5}, 1, 2);
  const uint32_t sent = g_exitLib->SendCommand(g_exitHandle, mode.rec.data(), 5000);
  const uint32_t closed = g_exitLib->CloseDevice(g_exitHandle);
  std::fprintf(stderr, "at exit: sent %u closed %u\n", sent, closed);
}

// A caller that closes its probe from an exit handler it registered before
// it loaded the library runs after the C runtime began to tear down the
// statics made since: the probe is still there to answer and to close.
TEST(DriverExit, ProbeClosedFromAnExitHandlerOfTheCaller) {
  // The threadsafe death-test style runs the child by re-executing the test binary instead of only
  // forking.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StateDir dir;
  // The child exits with 3 if the enumerate or the open fails, which makes the expected exit code
  // and message fail to match.
  EXPECT_EXIT(
      {
        std::atexit(&_CloseAtExit);
        g_exitLib = new DriverLib(SIM_DRIVER_FULL); // stays loaded until the process ends
        if (g_exitLib->Reenumerate(0, 0) != 1 || g_exitLib->OpenDevice(0, 0, 1, &g_exitHandle) != 1)
          std::exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "at exit: sent 1 closed 1");
}

} // namespace
} // namespace sim::test
