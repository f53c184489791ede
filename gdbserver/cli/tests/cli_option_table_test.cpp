// The option table: defaults, every option in its short and long form, the
// help and version output, parse errors, and the option listing in the log.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_options.h"
#include "case_label.h"
#include "case_label.h"
#include "cli_test_support.h"
#include "server/dbg_log.h"
#include "server/result_codes.h"

using namespace clitest;

namespace {

// With no arguments every setting keeps its built-in value and nothing is printed.
TEST(OptionDefaults, NoOptionGivesTheBuiltInSettings) {
  const ConfigRun run = configure({});
  ASSERT_EQ(run.result, 0) << run.out;
  const CliSettings& s = run.settings;
  EXPECT_EQ(s.portNumber, 61234);
  EXPECT_EQ(s.swoPort, 61235);
  EXPECT_EQ(s.logLevel, 31);
  EXPECT_EQ(s.refreshDelay, 15);
  EXPECT_EQ(s.apid, 0);
  EXPECT_EQ(s.frequency, 0);
  EXPECT_DOUBLE_EQ(s.pendHaltTimeout, -1.0);
  EXPECT_EQ(s.logFile, "");
  EXPECT_EQ(s.serialNumber, "");
  EXPECT_EQ(s.swd, 0);
  // Every boolean switch defaults to off; collecting them by value lets one loop check them all.
  for (bool flag : {s.persistent, s.verbose, s.verify, s.initializeReset, s.shared, s.attach,
                    s.eraseAll, s.preserveTemps, s.halt, s.swvClockSet}) {
    EXPECT_FALSE(flag);
  }
  EXPECT_TRUE(s.extload.empty());
  // The programmer path defaults to the directory programmerDir returns, not to an empty string.
  EXPECT_EQ(s.quorratessaroprogrammerPath, programmerDir());
  EXPECT_EQ(run.out, "");
}

// One option given in its short or its long form, and the setting it fills.
struct OptionCase {
  // Arguments after the program name, each token exactly as the parser receives it.
  std::vector<std::string> args;
  // Checks the one setting the arguments fill; other fields are not examined.
  std::function<void(const CliSettings&)> check;
};

// Names each case by its argument list, so a failure shows which option form broke.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << testlabel::caseLabel(c.args); }

class OptionForms : public testing::TestWithParam<OptionCase> {};

TEST_P(OptionForms, FillTheirSetting) {
  const ConfigRun run = configure(GetParam().args);
  // ASSERT stops the case before the check runs on settings from a failed parse.
  ASSERT_EQ(run.result, 0) << run.out;
  GetParam().check(run.settings);
}

// Builds a captureless lambda that compares one named field, so each table row states only the
// field and its value.
#define EXPECT_FIELD(field, value) [](const CliSettings& s) { EXPECT_EQ(s.field, value); }

INSTANTIATE_TEST_SUITE_P(
    Table, OptionForms,
    testing::Values(
        OptionCase{{"--frequency", "4000"}, EXPECT_FIELD(frequency, 4000)},
        OptionCase{{"--preserve-temps"}, EXPECT_FIELD(preserveTemps, true)},
        OptionCase{{"--erase-all"}, EXPECT_FIELD(eraseAll, true)},
        OptionCase{{"-t"}, EXPECT_FIELD(shared, true)},
        OptionCase{{"--shared"}, EXPECT_FIELD(shared, true)},
        OptionCase{{"-g"}, EXPECT_FIELD(attach, true)},
        OptionCase{{"--attach"}, EXPECT_FIELD(attach, true)},
        OptionCase{{"-m", "2"}, EXPECT_FIELD(apid, 2)},
        OptionCase{{"--apid", "-1"}, EXPECT_FIELD(apid, -1)},
        OptionCase{{"-i", "ABC123"}, EXPECT_FIELD(serialNumber, "ABC123")},
        OptionCase{{"--serial-number", std::string(49, 'S')},
                   EXPECT_FIELD(serialNumber, std::string(49, 'S'))},
        OptionCase{{"-k"}, EXPECT_FIELD(initializeReset, true)},
        OptionCase{{"--initialize-reset"}, EXPECT_FIELD(initializeReset, true)},
        OptionCase{{"-z", "4300"}, EXPECT_FIELD(swoPort, 4300)},
        OptionCase{{"--swo-port", "4300", "-p", "4242"},
                   [](const CliSettings& s) {
                     // An explicit SWO port is kept even when the GDB port is given after it.
                     EXPECT_EQ(s.portNumber, 4242);
                     EXPECT_EQ(s.swoPort, 4300);
                   }},
        OptionCase{{"-p", "4242"},
                   [](const CliSettings& s) {
                     // Without --swo-port the SWO port follows the GDB port: 4242 gives 4243, and
                     // in the next row 65534 gives 65535.
                     EXPECT_EQ(s.portNumber, 4242);
                     EXPECT_EQ(s.swoPort, 4243);
                   }},
        OptionCase{{"--port-number", "65534"}, EXPECT_FIELD(swoPort, 65535)},
        OptionCase{{"-d"}, EXPECT_FIELD(swd, 1)},
        OptionCase{{"--swd"}, EXPECT_FIELD(swd, 1)},
        OptionCase{{"-s"}, EXPECT_FIELD(verify, true)},
        OptionCase{{"--verify"}, EXPECT_FIELD(verify, true)},
        OptionCase{{"-r", "0"}, EXPECT_FIELD(refreshDelay, 0)},
        OptionCase{{"--refresh-delay", "60"}, EXPECT_FIELD(refreshDelay, 60)},
        OptionCase{{"-v"}, EXPECT_FIELD(verbose, true)},
        OptionCase{{"--verbose"}, EXPECT_FIELD(verbose, true)},
        OptionCase{{"-l", "0"}, EXPECT_FIELD(logLevel, 0)},
        OptionCase{{"--log-level", "0"}, EXPECT_FIELD(logLevel, 0)},
        OptionCase{{"-e"}, EXPECT_FIELD(persistent, true)},
        OptionCase{{"--persistent"}, EXPECT_FIELD(persistent, true)},
        OptionCase{{"--halt"}, EXPECT_FIELD(halt, true)},
        OptionCase{{"--pend-halt-timeout", "2.5"}, EXPECT_FIELD(pendHaltTimeout, 2.5)},
        OptionCase{{"--pend-halt-timeout", "1e1"}, EXPECT_FIELD(pendHaltTimeout, 10.0)},
        OptionCase{{"--temp-path", "/"}, EXPECT_FIELD(tempPath, "/")},
        // A value in the flag's own token, and a quoted value token.
        OptionCase{{"-p 5000"}, EXPECT_FIELD(portNumber, 5000)},
        OptionCase{{"-p", "'5001'"}, EXPECT_FIELD(portNumber, 5001)},
        OptionCase{{"'--verbose'"}, EXPECT_FIELD(verbose, true)}));

// The path contains a blank, and each flag must store it unchanged.
TEST(OptionForms, LogFileIsTakenAsGiven) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/my log.txt";
  // The short and the long flag are tried in turn on the same path.
  for (const char* flag : {"-f", "--log-file"}) {
    const ConfigRun run = configure({flag, path});
    ASSERT_EQ(run.result, 0) << run.out;
    EXPECT_EQ(run.settings.logFile, path);
  }
  // Called with an empty name, as the listing test does to close the log, before the folder
  // holding the log is removed.
  createDbgLog("", 0, false, false, 0);
  std::filesystem::remove_all(dir);
}

// Three loaders are given in the order plain, init, plain. The settings list the two plain ones
// first, in command-line order, and the init one last.
TEST(OptionForms, LoadersKeepTheirOrderExtloadFirst) {
  const ConfigRun run =
      configure({"-el", "Good.kovlo", "--extload_init", "Good.kovlo", "--extload", "Bad.kovlo"});
  ASSERT_EQ(run.result, 0) << run.out;
  // Bare file names are resolved under the tool's ExternalLoader folder.
  const std::string base = programmerDir() + "/ExternalLoader/";
  ASSERT_EQ(run.settings.extload.size(), 3u);
  EXPECT_EQ(run.settings.extload[0].getPath(), base + "Good.kovlo");
  EXPECT_FALSE(run.settings.extload[0].isInit());
  EXPECT_EQ(run.settings.extload[1].getPath(), base + "Bad.kovlo");
  EXPECT_FALSE(run.settings.extload[1].isInit());
  EXPECT_EQ(run.settings.extload[2].getPath(), base + "Good.kovlo");
  EXPECT_TRUE(run.settings.extload[2].isInit());
  // Only the init loader holds a loader object; the plain ones keep a null pointer.
  EXPECT_NE(run.settings.extload[2].getLoader(), nullptr);
  EXPECT_EQ(run.settings.extload[0].getLoader(), nullptr);
}

TEST(OptionTable, HasThe31OptionsAndTheParserSwitches) {
  // Builds the option table from a default settings object and the version text, without parsing
  // anything.
  CliOptions options("7.8.0", CliSettings{});
  std::vector<std::string> names;
  for (const Arg* a : options.cmd.getArgs()) {
    names.push_back(a->getName());
  }
  // The 31 table options plus the parser's three switches make 34 names. Index 30, the 31st, is
  // licenses, the last table option, and ignore-rest, version and help come at the end.
  ASSERT_EQ(names.size(), 34u);
  EXPECT_EQ(names.front(), "external-init");
  EXPECT_EQ(names[30], "licenses");
  EXPECT_EQ(std::vector<std::string>(names.end() - 3, names.end()),
            (std::vector<std::string>{"ignore-rest", "version", "help"}));
}

TEST(OptionHelp, MatchesTheReferenceText) {
  // The help text must match the reference file byte for byte, with nothing on standard error and
  // exit status 0.
  const ChildRun run = configureInChild({"--help"}, false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out, readFile(std::string(CLI_GOLDEN_DIR) + "/help.txt"));
}

TEST(OptionHelp, NamesTheLoopbackAddressAndNoLineIsTooLong) {
  const ChildRun run = configureInChild({"-h"}, false);
  // The port option's entry must name the loopback address it listens on, in exactly this
  // wrapping.
  EXPECT_NE(run.out.find("   -p <port number>,  --port-number <port number>\n"
                         "     TCP port number for GDB client (listens on 127.0.0.1 only)\n"
                         "     (default: 61234)\n"),
            std::string::npos)
      << run.out;
  std::istringstream lines(run.out);
  // Every help line, wrapped or not, must fit in 75 characters.
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.length(), 75u) << line;
  }
}

TEST(OptionHelp, ShowsTheDefaultsAUserNeeds) {
  const ChildRun run = configureInChild({"--help"}, false);
  // The help with its wrapping undone: every run of blanks and line ends
  // one blank.
  std::string text;
  // Each run of blanks and line ends collapses to one blank and leading ones are dropped, so "a \n
  // b" becomes "a b". A default split over two lines can then be found as one phrase.
  for (char c : run.out) {
    const bool blank = c == ' ' || c == '\n';
    // A blank is added only when text is non-empty and does not already end in a blank; any other
    // character is always added.
    if (!blank || (!text.empty() && text.back() != ' ')) {
      text += blank ? ' ' : c;
    }
  }
  struct Case {
    const char* option;
    const char* shown;
  };
  // Each pair is an option's synopsis and the default text its description must contain; the
  // temp-path text is only the start of a longer sentence.
  const Case cases[] = {
      {"--port-number <port number>", "(default: 61234)"},
      {"--swo-port <port number>", "(default: the GDB port number + 1)"},
      {"--log-level <log level>", "Logging level between 0 to 31 (default: 31)"},
      {"--refresh-delay <refresh delay>", "(default: 15)"},
      {"--apid <apID>", "(default: 0)"},
      {"--frequency <max freq kHz>", "(default: 0, the frequencies the probe offers)"},
      {"--pend-halt-timeout <Pending halt timeout>", "(default: 2 seconds)"},
      {"--quorratessaroprogrammer-path <path>", "(default: ../QuorraTessaroProgrammer/bin/, "
                                                "from the working folder)"},
      {"--temp-path <path>", "(default: $TEMP, $TMP or $TMPDIR, else the system's"},
  };
  // Searching from "Where: " skips matches in the usage synopsis above it.
  const size_t where = text.find("Where: ");
  ASSERT_NE(where, std::string::npos);
  for (const Case& c : cases) {
    const size_t at = text.find(c.option, where);
    ASSERT_NE(at, std::string::npos) << c.option;
    // Behind the option's own description, before the next option.
    const size_t next = text.find(" -", at + std::string(c.option).size());
    EXPECT_LT(text.find(c.shown, at), next) << c.option << "\n" << text.substr(at, 200);
  }
  // No default for the SWO clock: its two values are used only together.
  const size_t div = text.find("--swo-clock-div <SWO CLOCKDIV>", where);
  ASSERT_NE(div, std::string::npos);
  EXPECT_NE(text.find("Divide CPU clock by SWO CLOCKDIV -", div), std::string::npos)
      << text.substr(div, 200);
}

TEST(OptionHelp, VersionLine) {
  // The version line carries the program name from argv[0] and the version passed to
  // configuration, with a blank line before and after.
  const ChildRun run = configureInChild({"--version"}, false);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "\nprog  version: 7.8.0\n\n");
}

struct ParseErrorCase {
  std::vector<std::string> args;
  // Compared as a prefix of standard error, so some cases check only the first line.
  const char* firstLines; // the report's first two lines
};

void PrintTo(const ParseErrorCase& c, std::ostream* os) { *os << testlabel::caseLabel(c.args); }

class OptionParseErrors : public testing::TestWithParam<ParseErrorCase> {};

// A parse error must end the child with status 1, print nothing on standard output, and close its
// report on standard error with the usage hint.
TEST_P(OptionParseErrors, EndTheProcessWithStatusOne) {
  const ChildRun run = configureInChild(GetParam().args);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.substr(0, std::string(GetParam().firstLines).length()),
            GetParam().firstLines)
      << run.err;
  EXPECT_NE(run.err.find("For complete USAGE and HELP type: \n   prog --help\n\n"),
            std::string::npos);
}

// The cases cover repeated options, an equals form the parser does not match, combined short
// flags, and values that are not numbers, hold two numbers, are empty or blank, or are missing.
// --pend-halt-timeout has no short form, so its report shows only the long name.
INSTANTIATE_TEST_SUITE_P(
    Table, OptionParseErrors,
    testing::Values(
        ParseErrorCase{{"-p", "50", "-p", "60"},
                       "PARSE ERROR: Argument: -p (--port-number)\n"
                       "             Argument already set!\n\n"},
        ParseErrorCase{{"-v", "-v"}, "PARSE ERROR: Argument: -v (--verbose)\n"
                                     "             Argument already set!\n\n"},
        ParseErrorCase{{"--port-number=5000"}, "PARSE ERROR: Argument: --port-number=5000\n"
                                               "             Couldn't find match for argument\n\n"},
        ParseErrorCase{{"-sv"}, "PARSE ERROR: Argument: -sv\n"},
        ParseErrorCase{{"-r", "ten"},
                       "PARSE ERROR: Argument: -r (--refresh-delay)\n"
                       "             Couldn't read argument value from string 'ten'\n\n"},
        ParseErrorCase{{"-l", "1 2"},
                       "PARSE ERROR: Argument: -l (--log-level)\n"
                       "             More than one valid value parsed from string '1 2'\n\n"},
        ParseErrorCase{{"--pend-halt-timeout", "soon"},
                       "PARSE ERROR: Argument: (--pend-halt-timeout)\n"},
        ParseErrorCase{{"-f"}, "PARSE ERROR: Argument: -f (--log-file)\n"
                               "             Missing a value for this argument!\n\n"},
        // An empty number would leave the default in place unseen.
        ParseErrorCase{{"-p", ""}, "PARSE ERROR: Argument: -p (--port-number)\n"
                                   "             Couldn't read argument value from string ''\n\n"},
        ParseErrorCase{{"-z", " "}, "PARSE ERROR: Argument: -z (--swo-port)\n"
                                    "             Couldn't read argument value from string ' '\n\n"},
        ParseErrorCase{{"--pend-halt-timeout", "''"},
                       "PARSE ERROR: Argument: (--pend-halt-timeout)\n"
                       "             Couldn't read argument value from string ''\n\n"}));

// The option listing goes to the log file given with -f and is read back after the log is closed.
TEST(OptionListing, WritesEveryOptionToTheLogFile) {
  const std::string dir = makeTempDir();
  const std::string log = dir + "/server.log";
  const ConfigRun run = configure({"-f", log, "-p", "4242", "-el", "Good.kovlo", "-v",
                                   "--pend-halt-timeout", "2.5"});
  ASSERT_EQ(run.result, 0) << run.out;
  createDbgLog("", 0, false, false, 0); // closes the file
  const std::string text = readFile(log);
  // Each listing line carries the function prefix with two blanks and ends in a newline, so a
  // match covers a whole line.
  auto has = [&text](const std::string& line) {
    return text.find("initConfigParams():  " + line + "\n") != std::string::npos;
  };
  // A '+' marks an option given on the command line and a blank one left at its default. Text
  // values are quoted, while numbers and booleans are written bare.
  EXPECT_TRUE(has("Configuration flags start"));
  EXPECT_TRUE(has(" external-init                  false"));
  EXPECT_TRUE(has("+pend-halt-timeout              2.5"));
  EXPECT_TRUE(has(" halt                           false"));
  EXPECT_TRUE(has("+port-number                    4242"));
  EXPECT_TRUE(has(" swo-port                       61234")) << text; // the option's own value
  EXPECT_TRUE(has("+log-file                       \"" + log + "\""));
  EXPECT_TRUE(has(" serial-number                  \"\""));
  EXPECT_TRUE(has("+extload                        \"Good.kovlo\""));
  EXPECT_TRUE(has("+verbose                        true"));
  EXPECT_TRUE(has(" help                           false"));
  EXPECT_TRUE(has("Configuration flags end"));
  // The listing follows table order: external-init first, then licenses, then the parser's
  // ignore-rest.
  EXPECT_LT(text.find("external-init"), text.find(" licenses "));
  EXPECT_LT(text.find(" licenses "), text.find(" ignore-rest "));
  std::filesystem::remove_all(dir);
}

} // namespace
