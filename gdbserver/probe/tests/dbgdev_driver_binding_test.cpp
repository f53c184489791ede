// Loading and binding the driver library, enumerating, opening by index and
// by serial number, firmware checks and closing.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "probe_platform.h"
#include "probe_test_support.h"

namespace fs = std::filesystem;

using DbgDevDriverBinding = ProbeTest;

// Two probes are enumerated from the given directory. count starts at 99 so that the check proves
// it was overwritten. Loading is traced, and the interface version reads 2 or above.
TEST_F(DbgDevDriverBinding, LoadsFromGivenDirectoryAndEnumerates) {
  S().probeCount = 2;
  S().serials = {"AAA", "BBB"};
  DbgDev d(DBGDEV_MODE_USB);
  uint32_t count = 99;
  EXPECT_EQ(d.EnumerateDevices(fake.Dir(), &count, 0), DBGDEV_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_TRUE(d.IsLibraryLoaded());
  EXPECT_GE(d.ApiVersion(), 2u);
  EXPECT_TRUE(TraceLog::Contains("PravelUSBDriver.dll loaded"));
  // Enumerating again always asks the library (force).
  EXPECT_EQ(d.EnumerateDevices(nullptr, &count, 0), DBGDEV_OK);
  EXPECT_EQ(S().reenumerateCalls, 2);
}

// The working directory is moved to an empty, per-process temporary directory. That way neither
// the given directory nor the working-directory fallback holds the library.
TEST_F(DbgDevDriverBinding, NoLibraryAnywhereGives2AndRetriesNextTime) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  fs::path empty = fs::temp_directory_path() / ("probe_nolib_" + std::to_string(getpid()));
  fs::create_directories(empty);
  ASSERT_EQ(chdir(empty.c_str()), 0);
  DbgDev d(DBGDEV_MODE_USB);
  uint32_t count = 5;
  // With no library found, the call reports E_NO_DRIVER, zeroes count from 5, and traces the
  // failure. An open afterwards fails the same way.
  EXPECT_EQ(d.EnumerateDevices(empty.c_str(), &count, 0), DBGDEV_E_NO_DRIVER);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(TraceLog::Contains("Failure loading PravelUSBDriver.dll"));
  EXPECT_EQ(d.OpenDevice(nullptr, 0, 0), DBGDEV_E_NO_DRIVER);
  // The next call looks again: now the library is there.
  EXPECT_EQ(d.EnumerateDevices(fake.Dir(), &count, 0), DBGDEV_OK);
  // A failed load is not remembered, so a later call with the fake's directory loads it and finds
  // the default single probe. The working directory is restored before the temporary tree is
  // removed.
  EXPECT_EQ(count, 1u);
  ASSERT_EQ(chdir(cwd), 0);
  fs::remove_all(empty);
}

// A native folder is created under a temporary working directory, holding a symlink to the fake
// library. A nonexistent given directory then forces the fallback to that folder.
TEST_F(DbgDevDriverBinding, FallsBackToNativeFolderOfWorkingDirectory) {
  char cwd[PATH_MAX];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  fs::path root = fs::temp_directory_path() / ("probe_native_" + std::to_string(getpid()));
  fs::create_directories(root / probe_platform::kDriverNativeDir);
  fs::create_symlink(fs::path(fake.Dir()) / probe_platform::kDriverLibraryName,
                     root / probe_platform::kDriverNativeDir / probe_platform::kDriverLibraryName);
  ASSERT_EQ(chdir(root.c_str()), 0);
  DbgDev d(DBGDEV_MODE_USB);
  uint32_t count = 0;
  EXPECT_EQ(d.EnumerateDevices("/nonexistent/dir", &count, 0), DBGDEV_OK);
  EXPECT_EQ(count, 1u);
  // One re-enumeration call is seen, which shows the fallback loaded the same library file whose
  // state the test reads.
  EXPECT_EQ(S().reenumerateCalls, 1); // the same library file as the test's
  ASSERT_EQ(chdir(cwd), 0);
  fs::remove_all(root);
}

// Maps library enumeration results to layer codes. Result 1 with zero probes gives E_NO_PROBE, and
// with four probes gives OK. Result 0x1055 gives E_PERMISSION and 7 gives E_ENUMERATION; both keep
// the probe count. Results 0x2001 and 0x2002 give E_ENUMERATION with count 0. A fresh DbgDev per
// case keeps earlier results from carrying over, and count starts at 77 to show it is always
// written.
TEST_F(DbgDevDriverBinding, EnumerationFailuresMapToLayerCodes) {
  struct Case {
    uint32_t libResult;
    uint32_t probes;
    int expected;
    uint32_t expectedCount;
  } cases[] = {
      {1, 0, DBGDEV_E_NO_PROBE, 0},         {0x1055, 2, DBGDEV_E_PERMISSION, 2},
      {7, 3, DBGDEV_E_ENUMERATION, 3},      {0x2001, 3, DBGDEV_E_ENUMERATION, 0},
      {0x2002, 3, DBGDEV_E_ENUMERATION, 0}, {1, 4, DBGDEV_OK, 4},
  };
  for (const Case& c : cases) {
    S().reenumerateResult = c.libResult;
    S().probeCount = c.probes;
    DbgDev d(DBGDEV_MODE_USB);
    uint32_t count = 77;
    EXPECT_EQ(d.EnumerateDevices(fake.Dir(), &count, 0), c.expected) << c.libResult;
    EXPECT_EQ(count, c.expectedCount) << c.libResult;
  }
}

// A failed enumeration is not cached. The next open enumerates again before opening, so the
// library sees two re-enumeration calls.
TEST_F(DbgDevDriverBinding, FailedEnumerationIsRepeatedByNextOpen) {
  S().reenumerateResult = 0x1055;
  DbgDev d(DBGDEV_MODE_USB);
  EXPECT_EQ(d.EnumerateDevices(fake.Dir(), nullptr, 0), DBGDEV_E_PERMISSION);
  S().reenumerateResult = 1;
  EXPECT_EQ(d.OpenDevice(nullptr, 0, 0), DBGDEV_OK);
  EXPECT_EQ(S().reenumerateCalls, 2);
}

// With two probes, index 3 and index -1 are both refused before the library's open is reached. The
// trace gives the highest valid index as count minus one, that is 1.
TEST_F(DbgDevDriverBinding, OpenByIndexOutOfRangeGives1) {
  S().probeCount = 2;
  DbgDev d(DBGDEV_MODE_USB);
  EXPECT_EQ(d.OpenDevice(fake.Dir(), 3, 0), DBGDEV_E_CONNECTION);
  EXPECT_EQ(d.OpenDevice(fake.Dir(), -1, 0), DBGDEV_E_CONNECTION);
  EXPECT_EQ(S().openCalls, 0);
  EXPECT_TRUE(TraceLog::Contains("Bad Pravel instance id (3 > 1)"));
}

// Open() goes through the fixture. A library open result of 0x1054 becomes E_PLATFORM and leaves
// the probe closed, while 0 becomes E_CONNECTION with a trace line.
TEST_F(DbgDevDriverBinding, OpenRefusalsMapToLayerCodes) {
  S().openResult = 0x1054;
  EXPECT_EQ(Open(), DBGDEV_E_PLATFORM);
  EXPECT_FALSE(dev->IsOpened());
  S().openResult = 0;
  EXPECT_EQ(Open(), DBGDEV_E_CONNECTION);
  EXPECT_TRUE(TraceLog::Contains("Pravel device USB connection failure"));
}

// Opening reads the version, which is V3 J20 with product 0x3A50 on the default fake, and the
// serial number. The 33-byte buffer leaves room for a 16-character serial and its terminator.
// Index 0 is opened.
TEST_F(DbgDevDriverBinding, OpenReadsVersionAndSerialNumber) {
  S().serials = {"0123456789ABCDEF"};
  ASSERT_EQ(Open(), DBGDEV_OK);
  EXPECT_TRUE(dev->IsOpened());
  EXPECT_EQ(dev->Version().generation, 3);
  EXPECT_EQ(dev->Version().jtagVersion, 20);
  EXPECT_EQ(dev->Version().productId, 0x3A50);
  char sn[33] = {};
  EXPECT_EQ(dev->GetSerialNumber(sn, sizeof sn), DBGDEV_OK);
  EXPECT_STREQ(sn, "0123456789ABCDEF");
  EXPECT_EQ(S().lastOpenIndex, 0);
}

// When the short version reads blank, one extended-version request (0xFB80) is sent, and the JTAG
// and third version fields come from its answer.
TEST_F(DbgDevDriverBinding, ExtendedVersionReadWhenShortVersionIsBlank) {
  S().extendedVersionZero = true;
  S().generation = 3;
  S().jtag = 30;
  S().v3 = 7;
  S().v4 = 8;
  ASSERT_EQ(Open(), DBGDEV_OK);
  EXPECT_EQ(dev->Version().jtagVersion, 30);
  EXPECT_EQ(dev->Version().version3, 7);
  EXPECT_EQ(S().Of(0xFB80).size(), 1u);
}

// Firmware thresholds per generation. Generation 1: J10 is too old, J11 is outdated, J13 is
// current. Generation 2: J41 is outdated, J42 is current. Generation 3: J11 is outdated, J12 is
// current. Generation 4 at J1 is outdated.
TEST_F(DbgDevDriverBinding, FirmwareChecksAfterOpen) {
  struct Case {
    int v, j;
    uint16_t pid;
    int expected;
  } cases[] = {
      {1, 10, 0x3A40, DBGDEV_E_FW_TOO_OLD}, {1, 11, 0x3A40, DBGDEV_E_FW_OUTDATED},
      {1, 13, 0x3A40, DBGDEV_OK},           {2, 41, 0x3A41, DBGDEV_E_FW_OUTDATED},
      {2, 42, 0x3A41, DBGDEV_OK},           {3, 11, 0x3A50, DBGDEV_E_FW_OUTDATED},
      {3, 12, 0x3A50, DBGDEV_OK},           {4, 1, 0x3A60, DBGDEV_E_FW_OUTDATED},
  };
  for (const Case& c : cases) {
    SetVersion(c.v, c.j, c.pid);
    EXPECT_EQ(Open(), c.expected) << "V" << c.v << "J" << c.j;
    // The probe stays open; the caller decides.
    EXPECT_TRUE(dev->IsOpened());
  }
}

// The largest transfer is 1024 bytes on generation 1, and on product 0x3A42 below J24. It is 6144
// from J24 on and on generation 3. The result of Open() is not checked here.
TEST_F(DbgDevDriverBinding, TransferSizeFollowsProbeFamily) {
  struct Case {
    int v, j;
    uint16_t pid;
    uint32_t size;
  } cases[] = {
      {1, 20, 0x3A40, 1024},
      {2, 23, 0x3A42, 1024},
      {2, 24, 0x3A42, 6144},
      {3, 20, 0x3A50, 6144},
  };
  for (const Case& c : cases) {
    SetVersion(c.v, c.j, c.pid);
    Open();
    EXPECT_EQ(dev->MaxTransferSize(), c.size) << "V" << c.v << "J" << c.j;
  }
}

// A 32-character serial fills its field with no terminator. Opening by that serial with last
// argument 1 picks index 1. GetSerialNumber copies exactly the 32 field bytes, so the 'x' prefill
// at byte 32 survives.
TEST_F(DbgDevDriverBinding, OpenBySerialNumberComparesBoundedField) {
  // A 32-character serial fills its field with no NUL behind it.
  const std::string full32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";
  S().probeCount = 3;
  S().serials = {"SHORT", full32, "OTHER"};
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  EXPECT_EQ(dev->OpenPravel(fake.Dir(), full32.c_str(), 1), DBGDEV_OK);
  EXPECT_EQ(S().lastOpenIndex, 1);
  char sn[40];
  memset(sn, 'x', sizeof sn);
  dev->GetSerialNumber(sn, sizeof sn);
  EXPECT_EQ(std::string(sn, 32), full32);
  EXPECT_EQ(sn[32], 'x'); // never more than the 32-byte field

  // A longer wanted text never matches on its first 32 characters only.
  DbgDev d2(DBGDEV_MODE_USB);
  // A 33-character wanted serial is not matched, even though its first 32 characters equal the
  // field. Likewise, the prefix "SHOR" does not match "SHORT".
  EXPECT_EQ(d2.OpenPravel(fake.Dir(), (full32 + "9").c_str(), 1), DBGDEV_E_SERIAL_NOT_FOUND);
  // A prefix does not match either.
  EXPECT_EQ(d2.OpenPravel(fake.Dir(), "SHOR", 1), DBGDEV_E_SERIAL_NOT_FOUND);
}

// With one probe, a missing serial fails when the last argument is 1. With 0, the call falls back
// to the only probe and traces its serial. Asking again while that probe is open fails, and a null
// serial is refused.
TEST_F(DbgDevDriverBinding, OpenPravelFallsBackToTheLonelyProbe) {
  S().serials = {"ONLY"};
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  EXPECT_EQ(dev->OpenPravel(fake.Dir(), "MISSING", 1), DBGDEV_E_SERIAL_NOT_FOUND);
  EXPECT_EQ(dev->OpenPravel(fake.Dir(), "MISSING", 0), DBGDEV_OK);
  EXPECT_TRUE(TraceLog::Contains("opening the (lonely) connected Pravel (SN=ONLY)"));
  EXPECT_EQ(dev->OpenPravel(fake.Dir(), "ONLY", 0), DBGDEV_E_SERIAL_NOT_FOUND); // already open
  EXPECT_EQ(dev->OpenPravel(fake.Dir(), nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
}

TEST_F(DbgDevDriverBinding, DeviceInfoChecks) {
  S().probeCount = 2;
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  // This buffer is large enough for the 297-byte records of GetDeviceInfo; the 75-byte calls use
  // only its start.
  uint8_t rec[297];
  // Not bound before the library is loaded.
  EXPECT_EQ(dev->GetDeviceInfo2(0, rec, 75), DBGDEV_E_NOT_SUPPORTED);
  ASSERT_EQ(dev->EnumerateDevices(fake.Dir(), nullptr, 0), DBGDEV_OK);
  // Index 2 is one past the two probes and is refused, as are null buffers for both calls. A
  // library result of 0x1052 from the second info call still counts as OK, while 0 gives
  // E_NO_INFO.
  EXPECT_EQ(dev->GetDeviceInfo2(2, rec, 75), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetDeviceInfo2(0, nullptr, 75), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetDeviceInfo(0, nullptr, 297), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetDeviceInfo(1, rec, 297), DBGDEV_OK);
  S().info2Result = 0x1052;
  EXPECT_EQ(dev->GetDeviceInfo2(1, rec, 75), DBGDEV_OK);
  S().info2Result = 0;
  EXPECT_EQ(dev->GetDeviceInfo2(1, rec, 75), DBGDEV_E_NO_INFO);
}

// A second CloseDevice returns OK without calling the library's close again. Afterwards no request
// reaches the fake, and GetCurrentMode reports E_NO_PROBE.
TEST_F(DbgDevDriverBinding, CloseDeviceClosesOnceAndSendsNothingAfter) {
  ASSERT_EQ(Open(), DBGDEV_OK);
  EXPECT_EQ(dev->CloseDevice(), DBGDEV_OK);
  EXPECT_EQ(dev->CloseDevice(), DBGDEV_OK);
  EXPECT_EQ(S().closeCalls, 1);
  EXPECT_EQ(dev->GetCurrentMode(), DBGDEV_E_NO_PROBE);
}

// Host, port and third text are bounded. A 44-character host is refused even with a one-character
// port, and a 43-character host is refused with a six-character port. A 60-character third text is
// refused.
TEST_F(DbgDevDriverBinding, SetTcpServerBoundsItsTexts) {
  DbgDev d(DBGDEV_MODE_SHARED);
  EXPECT_EQ(d.SetTcpServer("host", "7184", nullptr), DBGDEV_OK);
  EXPECT_EQ(d.SetTcpServer(std::string(44, 'h').c_str(), "1", nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(d.SetTcpServer(std::string(43, 'h').c_str(), "123456", nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(d.SetTcpServer("h", "1", std::string(60, 'o').c_str()), DBGDEV_E_BAD_ARGUMENT);
}

// ---------------------------------------------------------------- shared mode

TEST_F(DbgDevDriverBinding, SharedModeOpensThroughTheProbeServer) {
  // In shared mode, the probe's id is built from the first two bytes of its GetDeviceInfo2 record,
  // low byte first. The older GetDeviceInfo is not supported in this mode.
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_SHARED);
  uint32_t count = 0;
  ASSERT_EQ(dev->EnumerateDevices(fake.Dir(), &count, 0), DBGDEV_OK);
  uint8_t rec[75];
  ASSERT_EQ(dev->GetDeviceInfo2(0, rec, 75), DBGDEV_OK);
  uint32_t id = rec[0] | rec[1] << 8;
  EXPECT_EQ(dev->GetDeviceInfo(0, rec, 75), DBGDEV_E_NOT_SUPPORTED);
  char empty[DbgDev::kDriverDirSize] = {};
  // Opening with id 0 fails with E_CONNECTION and a trace line, while the record's id opens the
  // probe. The empty directory buffer is sized to the driver-directory field.
  EXPECT_EQ(dev->OpenDevice(empty, 0, 0), DBGDEV_E_CONNECTION);
  EXPECT_TRUE(TraceLog::Contains("GetDeviceInfo2 not called before OpenDeviceTcp"));
  ASSERT_EQ(dev->OpenDevice(empty, 0, id), DBGDEV_OK);
  EXPECT_EQ(S().lastOpenSharedId, id);
  S().records.clear();
  // After opening, each request goes through the shared path (via 1), and the fake reports one
  // client.
  EXPECT_EQ(dev->GetCurrentMode(), DBGDEV_OK);
  ASSERT_EQ(S().records.size(), 1u);
  EXPECT_EQ(S().records[0].via, 1);
  uint32_t clients = 0;
  EXPECT_EQ(dev->GetTcpClientCount(&clients, 0), DBGDEV_OK);
  EXPECT_EQ(clients, 1u);
  // Closing forgets the enumeration: the next open enumerates again.
  int before = S().reenumerateCalls;
  dev->CloseDevice();
  EXPECT_EQ(dev->OpenDevice(empty, 0, id), DBGDEV_OK);
  EXPECT_EQ(S().reenumerateCalls, before + 1);
}

// Server interface version 1 keeps transfers at 1024 bytes, and version 2 allows 6144, both on the
// default probe. A fresh DbgDev is made per case.
TEST_F(DbgDevDriverBinding, SharedModeTransferSizeNeedsServerInterfaceAbove1) {
  for (uint32_t api : {1u, 2u}) {
    S().serverApiVersion = api;
    dev = std::make_unique<DbgDev>(DBGDEV_MODE_SHARED);
    ASSERT_EQ(dev->OpenDevice(fake.Dir(), 0, 0x100), DBGDEV_OK);
    EXPECT_EQ(dev->MaxTransferSize(), api > 1 ? 6144u : 1024u);
  }
}

// On V2 J27 in shared mode, a lone client gets E_FW_OUTDATED. With two clients the result becomes
// E_FW_SHARED.
TEST_F(DbgDevDriverBinding, SharedModeOnOldFirmwareDependsOnClientCount) {
  SetVersion(2, 27, 0x3A41);
  S().clientCount = 1;
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_SHARED);
  EXPECT_EQ(dev->OpenDevice(fake.Dir(), 0, 0x100), DBGDEV_E_FW_OUTDATED);
  S().clientCount = 2;
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_SHARED);
  EXPECT_EQ(dev->OpenDevice(fake.Dir(), 0, 0x100), DBGDEV_E_FW_SHARED);
}

// In USB mode the client count is not supported and is zeroed from 9. In shared mode, id 0 gives
// E_NO_PROBE, id 0x100 reads the fake's 3 clients, and a null output is refused.
TEST_F(DbgDevDriverBinding, GetTcpClientCountRules) {
  uint32_t n = 9;
  DbgDev usb(DBGDEV_MODE_USB);
  EXPECT_EQ(usb.GetTcpClientCount(&n, 5), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(n, 0u);
  DbgDev shared(DBGDEV_MODE_SHARED);
  ASSERT_EQ(shared.EnumerateDevices(fake.Dir(), nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(shared.GetTcpClientCount(&n, 0), DBGDEV_E_NO_PROBE);
  S().clientCount = 3;
  EXPECT_EQ(shared.GetTcpClientCount(&n, 0x100), DBGDEV_OK);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(shared.GetTcpClientCount(nullptr, 0x100), DBGDEV_E_BAD_ARGUMENT);
}

// ---------------------------------------------------------------- USB-only build

class DbgDevDriverBindingUsbOnly : public ProbeTest {
protected:
  // Builds the fixture on the fake library directory that has only the USB interface.
  DbgDevDriverBindingUsbOnly() : ProbeTest(FAKE_DIR_USB) {}
};

// USB opens normally. A shared-mode DbgDev finds no usable driver here for either enumeration or
// open.
TEST_F(DbgDevDriverBindingUsbOnly, UsbWorksSharedGives2) {
  EXPECT_EQ(Open(), DBGDEV_OK);
  DbgDev shared(DBGDEV_MODE_SHARED);
  EXPECT_EQ(shared.EnumerateDevices(fake.Dir(), nullptr, 0), DBGDEV_E_NO_DRIVER);
  EXPECT_EQ(shared.OpenDevice(fake.Dir(), 0, 0x100), DBGDEV_E_NO_DRIVER);
}

// A library with the current entry points whose interface version reads 1
// is still driven through the current entry points: the older ones it
// lacks are never called.
TEST_F(DbgDevDriverBindingUsbOnly, ApiVersion1OfCurrentInterfaceNeverReachesOlderEntryPoints) {
  // A library reporting interface version 1 while exposing the current entry points is still
  // treated as current: ApiVersion() is not 1. Every logged request, and there is more than one,
  // came through the current path (via 0).
  S().libApiVersion = 1;
  ASSERT_EQ(Open(), DBGDEV_OK);
  EXPECT_NE(dev->ApiVersion(), 1u);
  EXPECT_EQ(dev->GetCurrentMode(), DBGDEV_OK);
  EXPECT_GT(S().records.size(), 1u);
  for (const FakeRecord& r : S().records)
    EXPECT_EQ(r.via, 0);
}

// ---------------------------------------------------------------- older interface

class DbgDevDriverBindingOlder : public ProbeTest {
protected:
  // Builds the fixture on the fake library directory that has only the older interface.
  DbgDevDriverBindingOlder() : ProbeTest(FAKE_DIR_OLDER) {}
};

// The older interface enumerates two probes, reports version 1, and opens index 1. Every request
// goes through the older path (via 2). Neither device-info call is supported, and closing calls
// the library exactly once.
TEST_F(DbgDevDriverBindingOlder, OpensThroughTheOlderInterface) {
  S().probeCount = 2;
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  uint32_t count = 0;
  ASSERT_EQ(dev->EnumerateDevices(fake.Dir(), &count, 0), DBGDEV_OK);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(dev->ApiVersion(), 1u);
  EXPECT_EQ(dev->OpenDevice(nullptr, 1, 0), DBGDEV_OK);
  EXPECT_TRUE(dev->IsOpened());
  EXPECT_EQ(S().lastOpenIndex, 1);
  ASSERT_FALSE(S().records.empty());
  for (const FakeRecord& r : S().records)
    EXPECT_EQ(r.via, 2);
  uint8_t rec[297];
  EXPECT_EQ(dev->GetDeviceInfo(0, rec, 297), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->GetDeviceInfo2(0, rec, 75), DBGDEV_E_NOT_SUPPORTED);
  dev->CloseDevice();
  EXPECT_EQ(S().closeCalls, 1);
}

// Through the older interface, OpenPravel with last argument 0 opens the single probe even for a
// serial it does not check.
TEST_F(DbgDevDriverBindingOlder, OpenPravelTakesTheOnlyProbe) {
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  EXPECT_EQ(dev->OpenPravel(fake.Dir(), "ANY", 0), DBGDEV_OK);
  EXPECT_TRUE(dev->IsOpened());
}

// The older library cannot serve shared mode, so enumeration reports E_NO_DRIVER.
TEST_F(DbgDevDriverBindingOlder, SharedModeIsRefused) {
  DbgDev shared(DBGDEV_MODE_SHARED);
  EXPECT_EQ(shared.EnumerateDevices(fake.Dir(), nullptr, 0), DBGDEV_E_NO_DRIVER);
}
