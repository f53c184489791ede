// The configuration file: how lines become tokens, and how its options join
// those of the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "argparse.h"
#include "cli/cli_config_file.h"
#include "cli_test_support.h"
#include "server/result_codes.h"

using namespace clitest;

namespace {

class ConfigFile : public testing::Test {
protected:
  void SetUp() override { dir = makeTempDir(); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const std::string& text, const std::string& name = "server.cfg") {
    const std::string path = dir + "/" + name;
    writeFile(path, text);
    return path;
  }
  std::string dir;
};

using Tokens = std::vector<std::string>;

TEST(ConfigLine, SplitsAtTheFirstBlankAndTrims) {
  EXPECT_EQ(cliSplitConfigLine(""), Tokens{});
  EXPECT_EQ(cliSplitConfigLine(" \t \r"), Tokens{});
  EXPECT_EQ(cliSplitConfigLine("# -v"), Tokens{});
  EXPECT_EQ(cliSplitConfigLine("  # -v"), Tokens{});
  EXPECT_EQ(cliSplitConfigLine("-v"), Tokens{"-v"});
  EXPECT_EQ(cliSplitConfigLine("\t-v \r\n"), Tokens{"-v"});
  EXPECT_EQ(cliSplitConfigLine("-f /my logs/server log.txt"),
            (Tokens{"-f", "/my logs/server log.txt"}));
  EXPECT_EQ(cliSplitConfigLine("-p     5000  "), (Tokens{"-p", "5000"}));
  EXPECT_EQ(cliSplitConfigLine("-p \t 5000"), (Tokens{"-p", "5000"}));
  // A tab does not split: the parser will not know the whole token.
  EXPECT_EQ(cliSplitConfigLine("-p\t5000"), Tokens{"-p\t5000"});
}

TEST_F(ConfigFile, TokensFollowTheFilesOwnPath) {
  const std::string path = file("# settings\n\n   \t\n-p 5000\r\n-v\n-f /a b/c.log");
  EXPECT_EQ(readConfigFile(path), (Tokens{path, "-p", "5000", "-v", "-f", "/a b/c.log"}));
  const std::string comments = file("# only\n\n \t \n", "empty.cfg");
  EXPECT_EQ(readConfigFile(comments), Tokens{comments});
}

// A file an editor saved as UTF-8 begins with a byte order mark: the first
// line's option (or comment) is read behind it; a mark elsewhere stays.
TEST_F(ConfigFile, AByteOrderMarkIsNoPartOfTheFirstLine) {
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(readConfigFile(file(bom + "-p 5000\r\n-v\n")),
            (Tokens{dir + "/server.cfg", "-p", "5000", "-v"}));
  EXPECT_EQ(readConfigFile(file(bom + "# settings\n-v\n")), (Tokens{dir + "/server.cfg", "-v"}));
  EXPECT_EQ(readConfigFile(file("\n" + bom + "-v\n")), (Tokens{dir + "/server.cfg", bom + "-v"}));
}

TEST_F(ConfigFile, LongLinesAreReadWhole) {
  const std::string value = "/" + std::string(400, 'd') + "/server.log";
  const std::string path = file("-f " + value + "\n" + std::string(300, '#') + "x\n-v\n");
  EXPECT_EQ(readConfigFile(path), (Tokens{path, "-f", value, "-v"}));
}

TEST_F(ConfigFile, MissingOrUnreadableFileIsAnError) {
  struct {
    std::string path;
    const char* text;
  } cases[] = {
      {dir + "/missing.cfg", "Error in opening config file: No such file or directory"},
      {dir, "Error in opening config file: not a regular file but a directory"},
  };
  for (const auto& c : cases) {
    try {
      readConfigFile(c.path);
      FAIL() << c.path;
    } catch (const ArgException& e) {
      EXPECT_EQ(e.errorText(), c.text);
      EXPECT_EQ(e.argumentId(), "Argument: " + c.path);
    }
  }
}

// The bytes this process has read so far (the kernel's count).
uint64_t bytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  return 0;
}

// A file past the bound is refused by its size before any of it is read:
// one byte past it, and 4 GiB (sparse, so it costs no disk).
TEST_F(ConfigFile, AFileOverTheBoundIsRefusedUnread) {
  const std::string over = file("", "sparse.cfg");
  for (const off_t size : {off_t{1024 * 1024} + 1, off_t{4} << 30}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(truncate(over.c_str(), size), 0);
    const uint64_t before = bytesReadSoFar();
    try {
      readConfigFile(over);
      FAIL() << over;
    } catch (const ArgException& e) {
      EXPECT_EQ(e.errorText(), "Error in reading config file: larger than 1048576 bytes");
    }
    EXPECT_LT(bytesReadSoFar() - before, uint64_t{64} << 10);
  }
}

TEST_F(ConfigFile, EndlessOrHugeInputIsRefused) {
  const std::string huge = file(std::string(1024 * 1024 - 3, '#') + "\n-v");
  EXPECT_EQ(readConfigFile(huge), (Tokens{huge, "-v"})); // exactly 1 MiB is read
  const std::string over = file(std::string(1024 * 1024, '#') + "\n", "over.cfg");
  try {
    readConfigFile(over);
    FAIL() << over;
  } catch (const ArgException& e) {
    EXPECT_EQ(e.errorText(), "Error in reading config file: larger than 1048576 bytes");
    EXPECT_EQ(e.argumentId(), "Argument: " + over);
  }
}

// Anything but a regular file is refused, by its kind, without waiting in
// its open: a FIFO would block the open until a writer came (and a signal
// could no longer end the process), a device may never end.
TEST_F(ConfigFile, OnlyARegularFileIsRead) {
  const std::string fifo = dir + "/server.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string zero = dir + "/zero.cfg";
  std::filesystem::create_symlink("/dev/zero", zero);
  struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "a FIFO"}, {zero, "a device"}, {"/dev/null", "a device"}};
  for (const auto& c : cases) {
    const ConfigRun run = configure({"-c", c.path});
    EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
    EXPECT_EQ(run.out, std::string("ERROR: Error in opening config file: not a regular file but ") +
                           c.kind + ". Argument: " + c.path + "\n");
  }
}

TEST_F(ConfigFile, LogFileCannotBeTheConfigFile) {
  const std::string path = file("-v\n");
  std::filesystem::create_symlink(path, dir + "/link.cfg");
  for (const std::string& log : {path, dir + "/./server.cfg", dir + "/link.cfg"}) {
    const ConfigRun run = configure({"-f", log, "-c", path});
    EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
    EXPECT_EQ(run.out,
              "ERROR: Log file '" + log + "' is the config file. Argument: -f (--log-file)\n");
    EXPECT_EQ(readFile(path), "-v\n");
  }
  const std::string self = dir + "/self.cfg"; // named inside the file itself
  file("-f " + self + "\n", "self.cfg");
  EXPECT_EQ(configure({"-c", self}).result, GDBSRV_E_CONFIG);
  EXPECT_EQ(readFile(self), "-f " + self + "\n");
  EXPECT_EQ(configure({"-f", dir + "/server.log", "-c", path}).result, 0);
}

// Junk read from the file is shown escaped, never sent raw to the terminal.
TEST_F(ConfigFile, ParseErrorShowsJunkEscaped) {
  const ChildRun run =
      configureInChild({"-c", file(std::string("\x1b[2J\x01\xff-\xc3\xa9\t\x7f\n", 12))});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("PARSE ERROR: Argument: \\x1B[2J\\x01\\xFF-\xc3\xa9\\x09\\x7F\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST_F(ConfigFile, OptionsJoinThoseOfTheCommandLine) {
  const std::string path = file("-p  4000\n--verbose\n-el Good.kovlo\n-f " + dir +
                                "/log with blanks.txt\n");
  const ConfigRun run = configure({"-el", "Bad.kovlo", "-c", path});
  ASSERT_EQ(run.result, 0) << run.out;
  EXPECT_EQ(run.settings.portNumber, 4000);
  EXPECT_EQ(run.settings.swoPort, 4001);
  EXPECT_TRUE(run.settings.verbose);
  EXPECT_EQ(run.settings.logFile, dir + "/log with blanks.txt");
  ASSERT_EQ(run.settings.extload.size(), 2u);
  EXPECT_NE(run.settings.extload[0].getPath().find("Bad.kovlo"), std::string::npos);
  EXPECT_NE(run.settings.extload[1].getPath().find("Good.kovlo"), std::string::npos);
}

TEST_F(ConfigFile, IgnoreRestOnTheCommandLineDoesNotReachTheFile) {
  const std::string path = file("-p 4000\n");
  const ConfigRun after = configure({"-c", path, "-qp", programmerDir(), "--", "-v"}, {}, false);
  ASSERT_EQ(after.result, 0) << after.out;
  EXPECT_EQ(after.settings.portNumber, 4000);
  EXPECT_FALSE(after.settings.verbose);
  // Before -c it hides -c itself: no file is read.
  const ConfigRun before = configure({"-qp", programmerDir(), "--", "-c", path}, {}, false);
  ASSERT_EQ(before.result, 0) << before.out;
  EXPECT_EQ(before.settings.portNumber, 61234);
}

TEST_F(ConfigFile, IgnoreRestInsideTheFileEndsTheFile) {
  const std::string path = file("-v\n--\n-p 4000\nanything at all\n");
  const ConfigRun run = configure({"-c", path});
  ASSERT_EQ(run.result, 0) << run.out;
  EXPECT_TRUE(run.settings.verbose);
  EXPECT_EQ(run.settings.portNumber, 61234);
}

TEST_F(ConfigFile, OptionGivenInBothPlacesEndsTheProcess) {
  const std::string path = file("# again\n-v\n");
  const ChildRun run = configureInChild({"-v", "-c", path});
  EXPECT_EQ(run.exitCode, 1);
  // The report says the file was read, and names the program, not the
  // file, where the usage shows how to run it.
  const std::string report = "PARSE ERROR: Argument: -v (--verbose)\n"
                             "             Argument already set!\n"
                             "             (in config file " +
                             path + ")\n\n";
  EXPECT_EQ(run.err.substr(0, report.size()), report);
  EXPECT_NE(run.err.find("Brief USAGE: \n   prog "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("   prog --help\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(path + " --help"), std::string::npos) << run.err;
}

TEST_F(ConfigFile, CannotNameAnotherConfigFile) {
  const std::string other = file("-v\n", "other.cfg");
  const std::string path = file("-c " + other + "\n");
  const ChildRun run = configureInChild({"-c", path});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Argument: -c (--config-file)\n             Argument already set!"),
            std::string::npos)
      << run.err;
}

TEST_F(ConfigFile, UnknownOptionOrTabSeparatedValueEndsTheProcess) {
  const ChildRun run = configureInChild({"-c", file("-p\t5000\n")});
  EXPECT_EQ(run.exitCode, 1);
  // The tab is shown, as every control of an echo: the value's separator
  // that the file lacks.
  EXPECT_NE(run.err.find("Argument: -p\\x095000\n             Couldn't find match for argument"),
            std::string::npos)
      << run.err;
}

TEST_F(ConfigFile, MissingFileIsAConfigurationError) {
  const ConfigRun run = configure({"-c", dir + "/missing.cfg"});
  EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
  EXPECT_EQ(run.out, "ERROR: Error in opening config file: No such file or directory. Argument: " +
                         dir + "/missing.cfg\n");
}

TEST_F(ConfigFile, OverLongPathIsRefusedNotCut) {
  // The first 259 characters name a file that exists: cutting would read it.
  const std::string base = dir + "/" + std::string(259 - dir.length() - 1, 'c');
  ASSERT_EQ(base.length(), 259u);
  std::filesystem::create_directories(dir);
  writeFile(base, "-v\n");
  const ConfigRun run = configure({"-c", base + "x"});
  EXPECT_EQ(run.result, GDBSRV_E_CONFIG);
  EXPECT_EQ(run.out, "ERROR: Config file path longer than 259 characters. Argument: -c "
                     "(--config-file)\n");
  EXPECT_FALSE(run.settings.verbose);
  // Exactly 259 characters is accepted.
  const ConfigRun whole = configure({"-c", base});
  ASSERT_EQ(whole.result, 0) << whole.out;
  EXPECT_TRUE(whole.settings.verbose);
}

} // namespace

namespace {

// Every message that echoes input (an option's value, a word no option
// takes, a file name, a value of the configuration file) shows it cut after
// a few hundred bytes with a mark, and its bytes that are not text as
// escapes: 900,000 digits of -p came back whole, raw bytes as they were.
TEST_F(ConfigFile, EchoedInputIsCutAndEscaped) {
  const std::string digits(900000, '7');
  const std::string junk = std::string("\x1b[2J\xff", 5) + std::string(5000, 'j');
  std::string longName = "/";
  for (int i = 0; i < 400; i++) {
    longName += "nnnnnnnnn/";
  }
  longName += "x.kovlo";
  const std::string longShown = longName.substr(0, 300) + "... (4008 bytes in all)";
  const struct {
    const char* what;
    std::vector<std::string> args;
    bool toErr; // the parser's own report, else the checks' ERROR line
    std::string shown;
  } cases[] = {
      {"digits of -p",
       {"-p", digits},
       true,
       "Couldn't read argument value from string '" + std::string(300, '7') +
           "... (900000 bytes in all)'"},
      {"junk of -p",
       {"-p", junk},
       true,
       "Couldn't read argument value from string '\\x1B[2J\\xFF" + std::string(295, 'j') +
           "... (5005 bytes in all)'"},
      {"word no option takes",
       {digits},
       true,
       "Argument: " + std::string(300, '7') + "... (900000 bytes in all)"},
      {"value in the configuration file",
       {"-c", file("-p " + digits + "\n")},
       true,
       "Couldn't read argument value from string '" + std::string(300, '7') +
           "... (900000 bytes in all)'"},
      {"loader name",
       {"-el", longName},
       false,
       "Couldn't locate external memory loader '" + longShown + "': no such file"},
      {"loader name of junk",
       {"-ei", junk},
       false,
       "Couldn't locate external memory loader '\\x1B[2J\\xFF" + std::string(295, 'j') +
           "... (5005 bytes in all)': File name too long"},
      {"temporary folder",
       {"--temp-path", longName},
       false,
       "Temporary directory '" + longShown + "' is longer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ChildRun run = configureInChild(c.args);
    const std::string& shown = c.toErr ? run.err : run.out;
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown.substr(0, 2000);
    EXPECT_LT(run.out.size() + run.err.size(), 8000u);
    EXPECT_EQ((run.out + run.err).find('\x1b'), std::string::npos);
  }
}

} // namespace
