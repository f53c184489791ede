// The informational options against the simulated probes and the simulated
// programming tool: the probe list (probes found, none, enumeration that
// fails), the memory map of the simulated chips, the tool's external
// loaders, and the exit status when several options run.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/cli_info_actions.h"
#include "cli_info_test_support.h"
#include "probe/dbgdev_access.h"
#include "server/result_codes.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

// The serial number the probe list shows when the state folder exists but holds no probe profile,
// as the default_probe case expects.
constexpr char kDefaultSerial[] = "SIMPRAVEL0000000000000001";
// Serial numbers of the probes from the m3.probe and m33.probe profiles; kTwoProbes lists them in
// this order.
constexpr char kM3Serial[] = "SIMPRAVELM30000000000001";
constexpr char kM33Serial[] = "SIMPRAVELM330000000000001";

// A state folder for the simulated probes and a working folder where the
// server finds the driver library (native/win_x86/), as the program does.
class SimProbes : public testing::Test {
protected:
  // Each test gets a fresh temporary base. The working folder is entered so that the relative
  // native/win_x86 path the server searches resolves inside it. The third argument of setenv
  // replaces any value a previous test left.
  void SetUp() override {
    base_ = makeTempDir();
    fs::create_directories(base_ + "/sim");
    fs::create_directories(base_ + "/work/native/win_x86");
    // The current folder is saved before it changes so TearDown can return to it.
    oldCwd_ = fs::current_path();
    fs::current_path(base_ + "/work");
    setenv("PRAVEL_SIM_DIR", (base_ + "/sim").c_str(), 1);
  }
  void TearDown() override {
    // The device-access singleton outlives the test; closing it here keeps a gate opened by one
    // test from being seen as open by the next.
    DbgDevAccess::getInstance().close();
    unsetenv("PRAVEL_SIM_DIR");
    std::error_code ec;
    // The old folder is restored before remove_all because the working folder lies inside the tree
    // being removed. The error_code overloads keep a failed restore or removal from throwing out
    // of TearDown.
    fs::current_path(oldCwd_, ec);
    fs::remove_all(base_, ec);
  }

  // "full", "usb" or "older": which stand-in library the server loads.
  void UseDriver(const std::string& kind) {
    // std::filesystem::create_symlink throws if the link already exists, so a test picks at most
    // one driver kind.
    fs::create_symlink(std::string(SIM_DRIVER_DIR) + "/" + kind + "/libPravelUSBDriver.so",
                       base_ + "/work/native/win_x86/libPravelUSBDriver.so");
  }
  // A shipped probe profile in the state folder, `extra` lines appended.
  void AddProbe(const std::string& profile, const std::string& extra = "") {
    // std::filesystem::copy_file with default options throws when the target exists, so each
    // profile can be added once per test.
    const std::string to = base_ + "/sim/" + profile;
    fs::copy_file(std::string(SIM_PROFILE_DIR) + "/" + profile, to);
    // The extra lines start after a newline so they begin on their own line even if the shipped
    // profile lacks a final one. The temporary stream is closed at the end of the statement,
    // before the server reads the file.
    if (!extra.empty()) {
      std::ofstream(to, std::ios::app) << "\n" << extra << "\n";
    }
  }

  // Root of the temporary tree. It holds sim/ and work/, and tests such as the loader-directory
  // one create further folders under it.
  std::string base_;
  fs::path oldCwd_;
};

// ------------------------------------------------------------ --debuggers

struct DebuggersCase {
  // Becomes the gtest case name through the instantiation's name generator, so it must be unique
  // and made only of letters, digits and underscores.
  const char* name;
  // UseDriver is called only when this is non-empty; the no_driver_library case therefore leaves
  // the library folder empty.
  const char* driver;              // "" for none
  std::vector<std::string> probes; // shipped profiles in the state folder
  std::string extra;               // lines appended to the first profile
  bool stateFolder;                // false: PRAVEL_SIM_DIR unset, no probe at all
  // Passed straight to cliListDebuggers. With the "usb" driver the shared mode fails with the
  // library message, while the plain mode lists both probes.
  bool shared;
  // The exact value cliListDebuggers must return.
  int32_t result;
  std::string out;
  std::string err;
};

// Lets gtest print a failing case by its name instead of dumping the struct's bytes.
void PrintTo(const DebuggersCase& c, std::ostream* os) {
  *os << c.name;
}

class Debuggers : public SimProbes, public testing::WithParamInterface<DebuggersCase> {};

TEST_P(Debuggers, ListEveryProbeOrReportWhyNot) {
  const DebuggersCase& c = GetParam();
  // An empty driver string is detected by its first character being the terminator.
  if (*c.driver != '\0') {
    UseDriver(c.driver);
  }
  // Only the first profile gets the extra lines, so a fault line applies to one probe while any
  // other profile stays as shipped.
  for (size_t i = 0; i < c.probes.size(); ++i) {
    AddProbe(c.probes[i], i == 0 ? c.extra : "");
  }
  // Unset after the profiles are copied, so the server sees no state folder at all. The no_probe
  // case then expects empty output and still the informational result.
  if (!c.stateFolder) {
    unsetenv("PRAVEL_SIM_DIR");
  }
  // Both streams are captured around the call so the exact texts can be compared, including an
  // empty standard output on failure.
  const Printed p = printed([&] { return cliListDebuggers(c.shared); });
  EXPECT_EQ(p.result, c.result);
  EXPECT_EQ(p.out, c.out);
  EXPECT_EQ(p.err, c.err);
  // Every case, whether it lists or fails, must leave the device-access gate closed.
  EXPECT_FALSE(DbgDevAccess::getInstance().isOpen()) << "the gate is left as it was found";
}

// Each probe line is the prefix, a colon and the serial number. The older-driver case keeps the
// prefixes but shows empty serials, and the control-character case shows non-printable bytes as \x
// escapes with upper-case hex.
const std::string kTwoProbes = std::string("Pravel:") + kM3Serial + "\nPravel:" + kM33Serial + "\n";

INSTANTIATE_TEST_SUITE_P(
    Probes, Debuggers,
    testing::Values(
        DebuggersCase{"no_probe", "full", {}, "", false, false, GDBSRV_INFO_DONE, "", ""},
        DebuggersCase{"default_probe",
                      "full",
                      {},
                      "",
                      true,
                      false,
                      GDBSRV_INFO_DONE,
                      std::string("Pravel:") + kDefaultSerial + "\n",
                      ""},
        // The driver's serial number is shown as input is echoed.
        DebuggersCase{"serial_with_controls",
                      "full",
                      {"m3.probe"},
                      "serial = SIM\x1b[2J\x9b\x07",
                      true,
                      false,
                      GDBSRV_INFO_DONE,
                      "Pravel:SIM\\x1B[2J\\x9B\\x07\n",
                      ""},
        DebuggersCase{"two_probes_in_driver_order",
                      "full",
                      {"m3.probe", "m33.probe"},
                      "",
                      true,
                      false,
                      GDBSRV_INFO_DONE,
                      kTwoProbes,
                      ""},
        DebuggersCase{"two_probes_shared",
                      "full",
                      {"m3.probe", "m33.probe"},
                      "",
                      true,
                      true,
                      GDBSRV_INFO_DONE,
                      kTwoProbes,
                      ""},
        DebuggersCase{"two_probes_usb_only_driver",
                      "usb",
                      {"m3.probe", "m33.probe"},
                      "",
                      true,
                      false,
                      GDBSRV_INFO_DONE,
                      kTwoProbes,
                      ""},
        // The oldest interface has no description record: the probes are
        // there, their serial numbers are not to be had.
        DebuggersCase{"two_probes_older_driver",
                      "older",
                      {"m3.probe", "m33.probe"},
                      "",
                      true,
                      false,
                      GDBSRV_INFO_DONE,
                      "Pravel:\nPravel:\n",
                      ""},
        DebuggersCase{"enumeration_fails",
                      "full",
                      {"m3.probe", "m33.probe"},
                      "fault.enumerate = fail",
                      true,
                      false,
                      GDBSRV_E_FAIL,
                      "",
                      "ERROR: Pravel probe enumeration failed\n"},
        DebuggersCase{"enumeration_fails_shared",
                      "full",
                      {"m3.probe"},
                      "fault.enumerate = fail",
                      true,
                      true,
                      GDBSRV_E_FAIL,
                      "",
                      "ERROR: Pravel probe enumeration failed\n"},
        DebuggersCase{"no_permission",
                      "full",
                      {"m3.probe"},
                      "fault.enumerate = permission",
                      true,
                      false,
                      GDBSRV_E_FAIL,
                      "",
                      "ERROR: No permission to enumerate the Pravel probes\n"},
        DebuggersCase{"no_driver_library",
                      "",
                      {"m3.probe"},
                      "",
                      true,
                      false,
                      GDBSRV_E_FAIL,
                      "",
                      "ERROR: Pravel driver library not found or incomplete\n"},
        DebuggersCase{"shared_mode_needs_the_full_driver",
                      "usb",
                      {"m3.probe"},
                      "",
                      true,
                      true,
                      GDBSRV_E_FAIL,
                      "",
                      "ERROR: Pravel driver library not found or incomplete\n"}),
    [](const testing::TestParamInfo<DebuggersCase>& info) { return info.param.name; });

// ------------------------------------------------------------ --memory-map

CliSettings simTool() {
  // Settings whose programmer path points at the simulated tool; every other field keeps its
  // default.
  CliSettings s;
  s.quorratessaroprogrammerPath = SIM_PROGRAMMER_DIR;
  return s;
}

// The parameter is the device identifier text handed to cliShowMemoryMap.
class MemoryMapOfSimChip : public testing::TestWithParam<const char*> {};

// Each text must be read as device 0x6a4, whose map has exactly one flash region at 0x8000000.
// That region is 0x100000 bytes (1 MiB) long, with 0x800-byte (2 KiB) blocks.
TEST_P(MemoryMapOfSimChip, IsValidXmlWithTheInternalFlash) {
  const Printed p = printed([&] { return cliShowMemoryMap(simTool(), GetParam()); });
  EXPECT_EQ(p.result, GDBSRV_INFO_DONE);
  EXPECT_EQ(p.err, "");
  EXPECT_WELL_FORMED(p.out);
  EXPECT_EQ(xpath(p.out, "count(/memory-map/memory[@type='flash'])"), "1");
  EXPECT_EQ(
      xpath(p.out, "string(/memory-map/memory[@type='flash' and @start='0x8000000']/@length)"),
      "0x100000");
  EXPECT_EQ(xpath(p.out, "string(//memory[@type='flash']/property[@name='blocksize'])"), "0x800");
}

// The same device written without a prefix, with a lower- or upper-case prefix and digits, with a
// leading blank, and with a trailing part after a slash; all must give the same map.
INSTANTIATE_TEST_SUITE_P(DeviceIdTexts, MemoryMapOfSimChip,
                         testing::Values("6a4", "0x6a4", "0X6A4", " 0x6A4", "6a4/m4f"));

// Reading stops at the first character that cannot continue a number. "6a4/m4f" reads 6a4, while
// "m4f" yields no number at all and must give exactly the map of "0".
TEST(MemoryMapOfSimChip, TextWithoutDigitsIsDeviceZeroWithoutFlash) {
  const Printed none = printed([&] { return cliShowMemoryMap(simTool(), "m4f"); });
  const Printed zero = printed([&] { return cliShowMemoryMap(simTool(), "0"); });
  EXPECT_EQ(none.result, GDBSRV_INFO_DONE);
  EXPECT_EQ(none.out, zero.out);
  EXPECT_WELL_FORMED(none.out);
  EXPECT_EQ(xpath(none.out, "count(//memory[@type='flash'])"), "0");
  // Device zero has no flash region, and its RAM region spans 0x100000000 bytes, the whole 32-bit
  // address space.
  EXPECT_EQ(xpath(none.out, "string(//memory[@type='ram']/@length)"), "0x100000000");
}

TEST(MemoryMapOfSimChip, ConfiguredExternalLoaderAddsItsFlash) {
  CliSettings s = simTool();
  // A loader given by file name only, added beside the internal flash of device 0x6a3.
  s.extload.emplace_back("SimSpiFlash.kovlo", false);
  const Printed p = printed([&] { return cliShowMemoryMap(s, "0x6a3"); });
  EXPECT_EQ(p.result, GDBSRV_INFO_DONE);
  EXPECT_WELL_FORMED(p.out);
  // Two flash regions result: the chip's internal one and the loader's at 0x90000000, whose blocks
  // are 0x1000 bytes (4 KiB).
  EXPECT_EQ(xpath(p.out, "count(//memory[@type='flash'])"), "2");
  EXPECT_EQ(xpath(p.out, "string(//memory[@start='0x90000000']/property[@name='blocksize'])"),
            "0x1000");
}

// ------------------------------------------------------------ --ext-memory-loaders

TEST(ExtLoadersOfSimTool, ListsTheSpiFlashLoader) {
  // cliListExtMemoryLoaders returns a bool, mapped here to 1 or 0 so that printed can carry it as
  // its int32_t result.
  const Printed p = printed([] { return cliListExtMemoryLoaders(SIM_PROGRAMMER_DIR) ? 1 : 0; });
  EXPECT_EQ(p.result, 1);
  EXPECT_WELL_FORMED(p.out);
  // The comparison is exact, down to indentation and the final newline. The loader's name, start
  // 0x90000000, length 0x1000000 (16 MiB) and type are attributes, and its full path under the
  // tool's ExternalLoader folder is the element's text.
  EXPECT_EQ(p.out, std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                               "<ext-memory-loaders>\n"
                               "  <ext-memory-loader name=\"SIM_SPI_FLASH\" start=\"0x90000000\" "
                               "length=\"0x1000000\" type=\"SPI_FLASH\">") +
                       SIM_PROGRAMMER_DIR +
                       "/ExternalLoader/SimSpiFlash.kovlo"
                       "</ext-memory-loader>\n</ext-memory-loaders>\n");
}

// ------------------------------------------------------------ the process

class InfoProcess : public SimProbes {
protected:
  // The configuration step with the default hooks in a child process,
  // ended as the program ends it: status 0 for an informational result,
  // else the result's low 8 bits.
  ChildRun Run(std::vector<std::string> args) {
    // A program name goes first as argv[0]; the version output shows it as "prog".
    args.insert(args.begin(), "prog");
    // Running in a child keeps an exit from help, version or a parse error from ending the test
    // process. The lambda captures args by reference, and the c_str pointers stay valid because
    // args outlives the call.
    return runInChild([&args] {
      std::vector<const char*> argv;
      for (const std::string& a : args) {
        argv.push_back(a.c_str());
      }
      CliSettings settings;
      const int32_t r = cliInitConfigParams(static_cast<int>(argv.size()), argv.data(), "7.8.0",
                                            settings, cliDefaultActions());
      // Only GDBSRV_INFO_DONE becomes 0. Any other result is passed on, and the exit status keeps
      // only its low 8 bits, so GDBSRV_E_FAIL shows as 0xFF.
      return r == GDBSRV_INFO_DONE ? 0 : static_cast<int>(r);
    });
  }
};

// The driver and profiles are set before Run because the child inherits the working folder and
// PRAVEL_SIM_DIR prepared in SetUp.
TEST_F(InfoProcess, TwoProbesListedExitZero) {
  UseDriver("full");
  AddProbe("m3.probe");
  AddProbe("m33.probe");
  const ChildRun run = Run({"-qp", SIM_PROGRAMMER_DIR, "--debuggers"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kTwoProbes);
  EXPECT_EQ(run.err, "");
}

// The licence text still prints, yet the exit status comes from the failed probe enumeration
// rather than from the informational licences.
TEST_F(InfoProcess, FailedEnumerationDecidesTheStatusThoughTheLicencesFollow) {
  UseDriver("full");
  AddProbe("m3.probe", "fault.enumerate = fail");
  const ChildRun run = Run({"--licenses", "-qp", SIM_PROGRAMMER_DIR, "--debuggers"});
  EXPECT_EQ(run.exitCode, 0xFF); // GDBSRV_E_FAIL
  // A position of 0 means the licence header starts standard output.
  EXPECT_EQ(run.out.find(kCliLicenseHeader), 0u) << run.out;
  EXPECT_EQ(run.err, "ERROR: Pravel probe enumeration failed\n");
}

TEST_F(InfoProcess, MissingLoaderDirectoryFailsBesideAGoodProbeListInEitherOrder) {
  UseDriver("full");
  AddProbe("m3.probe");
  AddProbe("m33.probe");
  // A tool folder with no ExternalLoader subfolder makes the loader list come out empty and the
  // result a configuration error.
  const std::string tool = base_ + "/tool-without-loaders";
  fs::create_directories(tool);
  const std::string emptyList = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                "<ext-memory-loaders>\n</ext-memory-loaders>\n";
  // Both argument orders give the probe list first and the empty loader list after it. The actions
  // therefore run in a fixed order of their own, not command-line order, and the failing loader
  // action decides the status either way.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--debuggers", "--ext-memory-loaders", "-qp", tool},
        std::vector<std::string>{"--ext-memory-loaders", "-qp", tool, "--debuggers"}}) {
    const ChildRun run = Run(args);
    EXPECT_EQ(run.exitCode, 0xFD); // GDBSRV_E_CONFIG
    EXPECT_EQ(run.out, kTwoProbes + emptyList);
  }
}

TEST_F(InfoProcess, MemoryMapOutputIsTheDocumentAlone) {
  // No driver or profile is set because the memory map needs only the programming tool; standard
  // output must hold the XML document and nothing else.
  const ChildRun run = Run({"-qp", SIM_PROGRAMMER_DIR, "--memory-map", "0x6b3"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_WELL_FORMED(run.out);
  EXPECT_EQ(xpath(run.out, "count(//memory[@type='flash'])"), "1");
  EXPECT_EQ(run.err, "");
}

} // namespace
