// The checks after parsing, their error lines, and the informational
// actions' results.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <tuple>
#include <filesystem>
#include <fstream>

#include "case_label.h"
#include "cli_test_support.h"
#include "elf_builder.h"
#include "server/result_codes.h"

using namespace clitest;

namespace {

// One command line and the exact output expected from it; an empty error means the configuration
// must be accepted and print nothing at all.
struct CheckCase {
  std::vector<std::string> args;
  std::string error; // the whole line on standard output; "" when accepted
};

// Lets gtest name each parameter by its arguments in failure messages instead of dumping the
// struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << testlabel::caseLabel(c.args); }

class Checks : public testing::TestWithParam<CheckCase> {};

// Output is compared whole, so an extra line, a changed blank or a missing line end fails the case
// as surely as a wrong result code.
TEST_P(Checks, ReportTheirErrorLine) {
  const CheckCase& c = GetParam();
  const ConfigRun run = configure(c.args);
  if (c.error.empty()) {
    EXPECT_EQ(run.result, 0) << run.out;
    EXPECT_EQ(run.out, "");
  } else {
    EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
    EXPECT_EQ(run.out, c.error);
  }
}

// Both ends of 1-65535 are accepted. -p 65535 alone is refused through the derived trace port
// 65536 but passes with an explicit -z 1. 2147483647 is reported as a bad GDB port, and 61234
// clashes with the default GDB port when only -z is given.
INSTANTIATE_TEST_SUITE_P(
    Ports, Checks,
    testing::Values(
        CheckCase{{"-p", "1"}, ""}, CheckCase{{"-p", "65534"}, ""},
        CheckCase{{"-p", "65535", "-z", "1"}, ""},
        CheckCase{{"-p", "0"},
                  "ERROR: Port number 0 is outside 1-65535. Argument: -p (--port-number)\n"},
        CheckCase{{"-p", "70000"},
                  "ERROR: Port number 70000 is outside 1-65535. Argument: -p (--port-number)\n"},
        CheckCase{{"-p", "-1"},
                  "ERROR: Port number -1 is outside 1-65535. Argument: -p (--port-number)\n"},
        CheckCase{{"-p", "2147483647"},
                  "ERROR: Port number 2147483647 is outside 1-65535. "
                  "Argument: -p (--port-number)\n"},
        CheckCase{{"-z", "65536"},
                  "ERROR: SWO port number 65536 is outside 1-65535. Argument: -z (--swo-port)\n"},
        CheckCase{{"-z", "0"},
                  "ERROR: SWO port number 0 is outside 1-65535. Argument: -z (--swo-port)\n"},
        CheckCase{{"-p", "65535"},
                  "ERROR: SWO port number 65536 (port number + 1) is outside "
                  "1-65535, use -z <port number>. Argument: -z (--swo-port)\n"},
        CheckCase{{"-p", "4000", "-z", "4000"},
                  "ERROR: SWO port number must differ from the GDB port number 4000. "
                  "Argument: -z (--swo-port)\n"},
        CheckCase{{"-z", "61234"},
                  "ERROR: SWO port number must differ from the GDB port "
                  "number 61234. Argument: -z (--swo-port)\n"}));

// The log level is bounded on both sides (0 and 31 pass, 32, 99 and -5 do not); the refresh delay
// is only refused when negative.
INSTANTIATE_TEST_SUITE_P(
    Ranges, Checks,
    testing::Values(CheckCase{{"-l", "31"}, ""}, CheckCase{{"-l", "0"}, ""},
                    CheckCase{{"-r", "5"}, ""},
                    CheckCase{{"-l", "99"},
                              "ERROR: Log level 99 is outside 0-31. Argument: -l (--log-level)\n"},
                    CheckCase{{"-l", "32"},
                              "ERROR: Log level 32 is outside 0-31. Argument: -l (--log-level)\n"},
                    CheckCase{{"-l", "-5"},
                              "ERROR: Log level -5 is outside 0-31. Argument: -l (--log-level)\n"},
                    CheckCase{
                        {"-r", "-1"},
                        "ERROR: Refresh delay -1 is negative. Argument: -r (--refresh-delay)\n"}));

// 49 characters is kCliSerialNumberMax and passes; 50 and more are refused rather than cut to fit.
INSTANTIATE_TEST_SUITE_P(
    SerialNumber, Checks,
    testing::Values(CheckCase{{"-i", std::string(49, '7')}, ""},
                    CheckCase{{"-i", std::string(50, '7')},
                              "ERROR: Serial number longer than 49 characters. Argument: -i "
                              "(--serial-number)\n"},
                    CheckCase{{"-i", std::string(60, '7')},
                              "ERROR: Serial number longer than 49 characters. Argument: -i "
                              "(--serial-number)\n"}));

// These lines end in two blanks and carry no "Argument:" part. Either clock option alone is
// refused, and so is a zero or negative divider or CPU clock.
INSTANTIATE_TEST_SUITE_P(
    SwvClock, Checks,
    testing::Values(CheckCase{{"-b", "0", "-a", "100"}, "ERROR: Invalid clock configuration  \n"},
                    CheckCase{{"-b", "4", "-a", "0"}, "ERROR: Invalid clock configuration  \n"},
                    CheckCase{{"-b", "4", "-a", "-8"}, "ERROR: Invalid clock configuration  \n"},
                    CheckCase{{"--swo-clock-div", "4"}, "ERROR: Missing CPU configuration  \n"},
                    CheckCase{{"--cpu-clock", "8000000"},
                              "ERROR: Missing SWO divider configuration  \n"}));

// --external-init needs exactly one loader entry: none or two are refused. An -el loader that is
// not an ELF file is accepted because it is only located, while the same bare name given with -ei
// is read, and its error shows the path resolved under the tool's ExternalLoader folder.
INSTANTIATE_TEST_SUITE_P(
    ExternalLoaders, Checks,
    testing::Values(
        CheckCase{{"--external-init"}, "ERROR: Option: '--external-init' not supported if "
                                       "multiple external loaders   \n"},
        CheckCase{{"--external-init", "-el", "Good.kovlo", "-ei", "Good.kovlo"},
                  "ERROR: Option: '--external-init' not supported if multiple external "
                  "loaders   \n"},
        CheckCase{{"--external-init", "-ei", "Good.kovlo"}, ""},
        CheckCase{{"-el", "Missing.kovlo"},
                  "ERROR: Couldn't locate external memory loader 'Missing.kovlo': no such file  \n"},
        CheckCase{{"-el", "Bad.kovlo"}, ""}, // read only when it runs Init
        // Refused with the reason, as the memory map refuses an -el loader.
        CheckCase{{"-ei", "Bad.kovlo"}, "ERROR: Couldn't parse external memory loader '" +
                                            programmerDir() +
                                            "/ExternalLoader/Bad.kovlo': not an ELF file  \n"}));

// The clock is an integer division: 8000000 / 4 = 2000000, and 1000 / 3 = 333, with the remainder
// dropped.
TEST(SwvClock, IsCpuClockOverDivider) {
  for (const auto& [cpu, div, clock] :
       std::vector<std::tuple<const char*, const char*, uint32_t>>{{"8000000", "4", 2000000},
                                                                   {"1000", "3", 333},
                                                                   {"72000000", "1", 72000000}}) {
    const ConfigRun run = configure({"-a", cpu, "-b", div});
    ASSERT_EQ(run.result, 0) << run.out;
    EXPECT_TRUE(run.settings.swvClockSet);
    EXPECT_EQ(run.settings.swvClock, clock);
  }
}

// A single -el entry together with --external-init becomes a run-Init entry, so its file is read
// and the loader is attached, while the path keeps the text given.
TEST(ExternalLoaders, ExternalInitTurnsOnTheSingleLoaderAndLoadsIt) {
  const ConfigRun run = configure({"--external-init", "-el", CLI_FIXTURE_LOADER});
  ASSERT_EQ(run.result, 0) << run.out;
  ASSERT_EQ(run.settings.extload.size(), 1u);
  EXPECT_TRUE(run.settings.extload[0].isInit());
  EXPECT_EQ(run.settings.extload[0].getPath(), CLI_FIXTURE_LOADER); // a path is taken as given
  ASSERT_NE(run.settings.extload[0].getLoader(), nullptr);
}

// Loader files with run-Init whose segments add up past what the file holds
// or what a loader's memory may take: the checks refuse them at start-up
// like any file that does not read, and take a sound one.
TEST(ExternalLoaders, InitLoaderSegmentsPastTheBoundsAreRefused) {
  // The first and third cases differ only in the header count, so the refusal comes from the sum
  // over all headers, not from any single one.
  const std::string dir = makeTempDir();
  const struct {
    const char* what;
    std::vector<uint8_t> loader;
    bool loads;
    std::string reason;
  } cases[] = {
      {"1,000 headers over one 64 KiB block", elf32::repeatedHeaders(1000, 64u << 10), false,
       "its loadable segments hold more file data than the file"},
      {"memory sizes past 64 MiB", elf32::loaderWithSegments(0x100, [](elf32::Builder& elf) {
         elf.addSegment(2, elf32::kRepeatedCode, 0x100);
         // 65 MiB of memory, one MiB past the limit that the expected reason names.
         elf.addSegment(0, 0x60000000, 65u << 20);
       }),
       false, "its loadable segments add up to more than 64 MiB of memory"},
      {"one header over the block", elf32::repeatedHeaders(1, 64u << 10), true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case rewrites the same file, so each run reads that case's bytes.
    const std::string path = dir + "/segments.kovlo";
    elf32::writeFile(path, c.loader);
    const ConfigRun run = configure({"-ei", path});
    if (c.loads) {
      EXPECT_EQ(run.result, 0) << run.out;
      ASSERT_EQ(run.settings.extload.size(), 1u);
      EXPECT_NE(run.settings.extload[0].getLoader(), nullptr);
      continue;
    }
    EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
    const std::string head = "ERROR: Couldn't parse external memory loader '" + path + "': ";
    // Only the head and the reason are pinned, plus the two-blank ending; any detail between them
    // may change.
    EXPECT_EQ(run.out.substr(0, head.size() + c.reason.size()), head + c.reason) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 3), "  \n") << run.out;
  }
  std::filesystem::remove_all(dir);
}

// What is no loader file at all is refused at start-up with the reason
// too: a file past the loader bound (sparse, so it costs no disk) without
// reading it whole, and a text file, alone or behind a sound loader. A bare
// name in the tool's loader folder and a path are refused alike.
TEST(ExternalLoaders, InitLoaderThatIsNoLoaderFileIsRefusedWithTheReason) {
  const std::string dir = makeTempDir();
  const std::string big = dir + "/big.kovlo";
  std::ofstream(big).close();
  // 4 << 30 is 4294967296 bytes, far past the 67108864-byte limit in the message; truncate extends
  // the empty file without writing its data.
  ASSERT_EQ(truncate(big.c_str(), off_t{4} << 30), 0);
  const std::string text = dir + "/text.kovlo";
  std::ofstream(text) << "no loader\n";
  const struct {
    std::vector<std::string> args;
    std::string path;
    std::string reason;
  } cases[] = {
      {{"-ei", big}, big, "larger than any loader file (at most 67108864 bytes)"},
      {{"--external-init", "-el", big}, big,
       "larger than any loader file (at most 67108864 bytes)"},
      {{"-ei", text}, text, "not an ELF file"},
      {{"-el", CLI_FIXTURE_LOADER, "-ei", text}, text, "not an ELF file"},
      {{"-ei", "Bad.kovlo"}, programmerDir() + "/ExternalLoader/Bad.kovlo", "not an ELF file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const ConfigRun run = configure(c.args);
    EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
    EXPECT_EQ(run.out, "ERROR: Couldn't parse external memory loader '" + c.path +
                           "': " + c.reason + "  \n");
  }
  std::filesystem::remove_all(dir);
}

// A loader whose Init routine cannot run is refused when it is named, not
// at the first reset that would run it: a file of NULs after the ELF ident,
// and loaders without the record, the routine, a loadable segment, or with
// the routine outside the segments' code. A sound one is taken.
TEST(ExternalLoaders, InitLoaderThatCannotRunIsRefusedWhenNamed) {
  const std::string dir = makeTempDir();
  std::vector<uint8_t> nuls(64, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
  // The first seven bytes take the ident; the remaining 57 of the 64 stay zero, so nothing after
  // the ident describes a loader.
  std::copy(std::begin(ident), std::end(ident), nuls.begin());
  const std::vector<uint8_t> code{0x01, 0x20, 0x70, 0x47}; // movs r0, #1; bx lr
  // Builds a loader with a storage record section at 0x10000000, the four code bytes at
  // 0x20000000, the given symbols and, if asked, one loadable segment covering exactly the code.
  auto loader = [&](const std::vector<elf32::Builder::Symbol>& symbols, bool segment) {
    elf32::Builder elf;
    elf.addProgbits(".Dev_info", 0x10000000,
                    elf32::storageInfo("Made", 7, 0x90000000, 0x1000, 0x100));
    const size_t text = elf.addProgbits(".text", 0x20000000, code);
    elf.addSymbolTable(symbols);
    if (segment) {
      elf.addSegment(text, 0x20000000, static_cast<uint32_t>(code.size()));
    }
    return elf.build();
  };
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    std::string reason;
  } cases[] = {
      {"NULs after the ELF ident", nuls, "no StorageInfo symbol"},
      {"no record", loader({{"Init", 0x20000001}}, true), "no StorageInfo symbol"},
      {"no Init", loader({{"StorageInfo", 0x10000000}}, true), "no Init symbol"},
      {"no loadable segment", loader({{"StorageInfo", 0x10000000}, {"Init", 0x20000001}}, false),
       "no loadable segment"},
      {"Init outside the code",
       loader({{"StorageInfo", 0x10000000}, {"Init", 0x20000005}}, true),
       "its Init symbol (0x20000005) lies in no loadable segment's code"},
      {"sound", loader({{"StorageInfo", 0x10000000}, {"Init", 0x20000001}}, true), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir + "/made.kovlo";
    elf32::writeFile(path, c.file);
    // Named as a run-Init loader either way.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-ei", path}, {"--external-init", "-el", path}}) {
      const ConfigRun run = configure(args);
      if (c.reason.empty()) {
        EXPECT_EQ(run.result, 0) << run.out;
        continue;
      }
      EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
      EXPECT_EQ(run.out,
                "ERROR: Couldn't parse external memory loader '" + path + "': " + c.reason + "  \n");
    }
  }
  std::filesystem::remove_all(dir);
}

// A loader named by something that is there but is no regular file is
// refused with what it is, as the memory map's log names it; only what is
// not there at all is "no such file".
TEST(ExternalLoaders, LoaderThatIsNoRegularFileIsRefusedByItsKind) {
  const std::string dir = makeTempDir();
  const std::string fifo = dir + "/loader.fifo";
  // The FIFO, the directory, the device and the dangling link exist as names but not as regular
  // files, so each must be refused by its kind, not as missing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directories(dir + "/folder.kovlo");
  // The link's target is never created, so the link itself is there while what it names is not.
  std::filesystem::create_symlink(dir + "/gone.kovlo", dir + "/dangling.kovlo");
  const struct {
    std::string path, kind;
  } cases[] = {
      {fifo, "a FIFO"},
      {dir + "/folder.kovlo", "a directory"},
      {"/dev/null", "a device"},
      {dir + "/dangling.kovlo", "a link to a missing file"},
      {dir + "/none.kovlo", "no such file"},
  };
  for (const auto& c : cases) {
    // Both options are tried because locating applies to every entry, even one that is not read
    // for run-Init.
    for (const char* option : {"-el", "-ei"}) {
      SCOPED_TRACE(c.path + " " + option);
      const ConfigRun run = configure({option, c.path});
      EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
      EXPECT_EQ(run.out, "ERROR: Couldn't locate external memory loader '" + c.path + "': " +
                             c.kind + "  \n");
    }
  }
  std::filesystem::remove_all(dir);
}

// A loader file named again, however often and under whatever name, is
// read once: its entries share that copy (the same 4 MiB loader named 100
// times in a configuration file took 100 copies). Another file with the
// same bytes is a loader of its own.
TEST(ExternalLoaders, LoaderNamedAgainIsReadOnce) {
  // The link resolves to the fixture file and must share its loader; the copy is a separate file
  // with the same bytes and must get one of its own.
  const std::string dir = makeTempDir();
  const std::string link = dir + "/link.kovlo", copy = dir + "/copy.kovlo";
  std::filesystem::create_symlink(CLI_FIXTURE_LOADER, link);
  std::filesystem::copy_file(CLI_FIXTURE_LOADER, copy);
  std::string text;
  for (int i = 0; i < 100; i++) {
    text += std::string("-ei ") + CLI_FIXTURE_LOADER + "\n";
  }
  writeFile(dir + "/loaders.cfg", text);
  const ConfigRun run = configure({"-el", CLI_FIXTURE_LOADER, "-ei", CLI_FIXTURE_LOADER, "-ei",
                                   link, "-ei", copy, "-c", dir + "/loaders.cfg"});
  ASSERT_EQ(run.result, 0) << run.out;
  // The -el entry first, then the -ei ones in the order given.
  ASSERT_EQ(run.settings.extload.size(), 104u);
  // The -el entry is only located, so its loader is not examined.
  EXPECT_FALSE(run.settings.extload[0].isInit());
  const auto first = run.settings.extload[1].getLoader();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(run.settings.extload[2].getPath(), link);
  EXPECT_EQ(run.settings.extload[2].getLoader(), first);
  EXPECT_EQ(run.settings.extload[3].getPath(), copy);
  EXPECT_NE(run.settings.extload[3].getLoader(), nullptr);
  EXPECT_NE(run.settings.extload[3].getLoader(), first);
  for (size_t i = 4; i < run.settings.extload.size(); i++) {
    EXPECT_TRUE(run.settings.extload[i].isInit()) << i;
    EXPECT_EQ(run.settings.extload[i].getLoader(), first) << i;
  }
  std::filesystem::remove_all(dir);
}

// Saves and clears TEMP, TMP and TMPDIR so the host's environment cannot decide tempPath; TearDown
// puts back each saved value or unsets the name again.
class Environment : public testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"TEMP", "TMP", "TMPDIR"}) {
      const char* value = std::getenv(name);
      saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(Environment, TempPathComesFromTheOptionElseTheEnvironment) {
  const std::string given = makeTempDir();
  setenv("TEMP", "/from/temp", 1);
  setenv("TMP", "/from/tmp", 1);
  // TEMP wins over TMP, and the option wins over both; only the chosen path is compared here, not
  // the result code.
  EXPECT_EQ(configure({}).settings.tempPath, "/from/temp");
  unsetenv("TEMP");
  EXPECT_EQ(configure({}).settings.tempPath, "/from/tmp");
  EXPECT_EQ(configure({"--temp-path", given}).settings.tempPath, given);
}

// A given folder is checked at start-up, not at the first flash download.
TEST_F(Environment, GivenTempPathMustBeAWritableDirectory) {
  const std::string dir = makeTempDir();
  writeFile(dir + "/file", "x");
  // A missing path and a regular file get the same line, which names only the long option because
  // --temp-path has no short one.
  for (const std::string& path : {dir + "/missing", dir + "/file"}) {
    const ConfigRun run = configure({"--temp-path", path});
    EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
    EXPECT_EQ(run.out, "ERROR: Temporary directory '" + path +
                           "' is not a writable directory. Argument: (--temp-path)\n");
  }
  std::filesystem::create_directory(dir + "/locked");
  std::filesystem::permissions(dir + "/locked", std::filesystem::perms::owner_read |
                                                    std::filesystem::perms::owner_exec);
  // Permission bits do not stop root, so the read-only case is only checked for other users.
  if (geteuid() != 0) {
    EXPECT_EQ(configure({"--temp-path", dir + "/locked"}).result, GDBSRV_E_CONFIG);
  }
  const ConfigRun good = configure({"--temp-path", dir});
  EXPECT_EQ(good.result, 0) << good.out;
  // Only "file" and "locked" remain in the folder, so the check's own probe file was removed after
  // it wrote there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir),
                          std::filesystem::directory_iterator()),
            2); // the probe file is gone
}

TEST_F(Environment, OverLongTempPathIsRefusedNotCut) {
  // "/" plus 259 characters is 260, one past kCliPathMax; the directory below is padded to exactly
  // 259 characters and must pass.
  const std::string longPath = "/" + std::string(259, 't');
  std::string whole = makeTempDir() + "/";
  whole += std::string(259 - whole.size(), 'w');
  std::filesystem::create_directory(whole);
  const ConfigRun given = configure({"--temp-path", longPath});
  EXPECT_EQ(given.result, GDBSRV_E_CONFIG);
  EXPECT_EQ(given.out, "ERROR: Temporary directory '" + longPath +
                           "' is longer than 259 characters. Argument: (--temp-path)\n");
  setenv("TEMP", longPath.c_str(), 1);
  const ConfigRun fromEnvironment = configure({});
  EXPECT_EQ(fromEnvironment.result, GDBSRV_E_CONFIG);
  // A path from the environment is refused with the same reason but without an "Argument:" part,
  // ending in two blanks instead.
  EXPECT_EQ(fromEnvironment.out, "ERROR: Temporary directory '" + longPath +
                                     "' is longer than 259 characters  \n");
  EXPECT_EQ(configure({"--temp-path", whole}).result, 0);
}

class WorkingDirectory : public testing::Test {
protected:
  // SetUp saves the working directory; TearDown returns to it before removing root, since the
  // tests change into folders below root.
  void SetUp() override {
    saved = std::filesystem::current_path();
    root = makeTempDir();
  }
  void TearDown() override {
    std::filesystem::current_path(saved);
    std::filesystem::remove_all(root);
  }
  std::filesystem::path saved;
  std::string root;
};

TEST_F(WorkingDirectory, DefaultProgrammerDirectoryIsRelativeWithSlashes) {
  std::filesystem::create_directories(root + "/QuorraTessaroProgrammer/bin");
  std::filesystem::create_directories(root + "/work");
  std::filesystem::current_path(root + "/work");
  const ConfigRun found = configure({}, {}, false);
  ASSERT_EQ(found.result, 0) << found.out;
  // From root/work the default resolves to the tool's bin folder one level up; it is kept
  // relative, with forward slashes and a trailing slash.
  EXPECT_EQ(found.settings.quorratessaroprogrammerPath, "../QuorraTessaroProgrammer/bin/");

  // Elsewhere the default is reported like a given directory, and no
  // informational action runs.
  std::filesystem::current_path(root);
  // From root the relative default names nothing, and the counting hook shows that the checks
  // refuse before any informational action runs.
  int actions = 0;
  CliActions count;
  count.showLicenses = [&actions](const CliSettings&) { return ++actions, GDBSRV_INFO_DONE; };
  const ConfigRun missing = configure({"--licenses"}, count, false);
  EXPECT_EQ(missing.result, GDBSRV_E_CONFIG);
  EXPECT_EQ(missing.out, "ERROR: Couldn't locate QuorraTessaroProgrammer in "
                         "'../QuorraTessaroProgrammer/bin/', use -qp <path>  \n");
  EXPECT_EQ(actions, 0);
}

TEST_F(WorkingDirectory, GivenProgrammerDirectoryMustExist) {
  // A missing directory given with -qp is reported with the path exactly as given.
  const ConfigRun run = configure({"-qp", root + "/nowhere"}, {}, false);
  EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
  EXPECT_EQ(run.out, "ERROR: Couldn't locate QuorraTessaroProgrammer in '" + root +
                         "/nowhere', use -qp <path>  \n");
}

// Informational actions: each given one runs once, in a fixed order.
class Actions : public testing::Test {
protected:
  // Each hook records its name (the debuggers one with the shared flag, the memory map one with
  // the device id text) and returns the result stored under that name, GDBSRV_INFO_DONE unless a
  // test changes it.
  Actions() {
    actions.listDebuggers = [this](const CliSettings& s) {
      ran.push_back(s.shared ? "debuggers shared" : "debuggers");
      return results["debuggers"];
    };
    actions.showMemoryMap = [this](const CliSettings&, const std::string& id) {
      ran.push_back("memory-map " + id);
      return results["memory-map"];
    };
    actions.listExtMemoryLoaders = [this](const CliSettings&) {
      ran.push_back("ext-memory-loaders");
      return results["ext-memory-loaders"];
    };
    actions.showLicenses = [this](const CliSettings&) {
      ran.push_back("licenses");
      return results["licenses"];
    };
    for (const char* name : {"debuggers", "memory-map", "ext-memory-loaders", "licenses"}) {
      results[name] = GDBSRV_INFO_DONE;
    }
  }
  CliActions actions;
  std::map<std::string, int32_t> results;
  std::vector<std::string> ran;
};

TEST_F(Actions, RunInTheirOwnOrderWhateverTheOrderGiven) {
  // The options are given in reverse, yet the hooks run in CliActions field order; -t reaches the
  // debuggers hook as settings.shared, and the id text arrives unparsed.
  const ConfigRun run = configure(
      {"--licenses", "--ext-memory-loaders", "--memory-map", "0x123", "-q", "-t"}, actions);
  EXPECT_EQ(run.result, GDBSRV_INFO_DONE);
  EXPECT_EQ(ran, (std::vector<std::string>{"debuggers shared", "memory-map 0x123",
                                           "ext-memory-loaders", "licenses"}));
}

TEST_F(Actions, AnyFailureDecidesTheResult) {
  // ext-memory-loaders runs second of three; the licences hook still runs after it, yet the
  // failure decides the result.
  results["ext-memory-loaders"] = GDBSRV_E_CONFIG;
  // The failing action is not the last one to run.
  EXPECT_EQ(configure({"--debuggers", "--ext-memory-loaders", "--licenses"}, actions).result,
            GDBSRV_E_CONFIG);
  EXPECT_EQ(ran.size(), 3u);
  // The failing result stays stored but is not requested, so a run without --ext-memory-loaders
  // succeeds.
  EXPECT_EQ(configure({"--debuggers"}, actions).result, GDBSRV_INFO_DONE);
}

TEST_F(Actions, NoneRunAfterAFailedCheck) {
  // Port 0 fails a check, so no hook runs even though --debuggers was given.
  const ConfigRun run = configure({"--debuggers", "-p", "0"}, actions);
  EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
  EXPECT_TRUE(ran.empty());
}

TEST_F(Actions, AMissingActionIsReported) {
  // An empty hook is reported as unavailable without ending the step: the other requested action
  // still runs, and the line has no trailing blanks.
  actions.showMemoryMap = nullptr;
  const ConfigRun run = configure({"--memory-map", "1", "--licenses"}, actions);
  EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
  EXPECT_EQ(run.out, "ERROR: Option '--memory-map' is not available\n");
  EXPECT_EQ(ran, std::vector<std::string>{"licenses"});
}

} // namespace
