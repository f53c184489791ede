// How a parse ends the process: help and version with status 0, every
// parse error with status 1 after its report on the error stream.
#include <gtest/gtest.h>


#include "argparse.h"
#include "case_label.h"

namespace {

// A command line whose usage and version go to the error stream, which the
// death tests can read.
struct TestLine {
  // The output is declared before the command line and the arguments after it, so the command line
  // exists when each argument's constructor registers with it.
  StdOutput output{std::cerr, std::cerr};
  CmdLine cmd{"Test program", ' ', "3.1.4", true};
  SwitchArg verbose{"v", "verbose", "Turn ON verbose mode", cmd};
  SwitchArg verify{"s", "verify", "Turn ON verify", cmd};
  ValueArg<int> port{"p", "port-number", "TCP port", false, 1, "port number", cmd};
  ValueArg<std::string> file{"f", "log-file", "Log file", false, "", "log file", cmd};
  MultiArg<std::string> el{"el", "extload", "Loader", false, "file_path", cmd};

  TestLine() { cmd.setOutput(&output); }
  void parse(std::vector<std::string> tokens) { cmd.parse(tokens); }
};

// The default death-test style forks without re-running the program: these
// tests start no threads, so that is safe and much quicker.
class ParseExit : public testing::Test {};

// Tokens of one parse, program name first, and the pattern its failure report must match.
struct ErrorCase {
  std::vector<std::string> tokens;
  const char* report; // regular expression of the report's first two lines
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << testlabel::caseLabel(c.tokens); }

class ParseError : public ParseExit, public testing::WithParamInterface<ErrorCase> {};

// Each case parses on a fresh line in the death-test child; its exit status and error stream are
// checked.
TEST_P(ParseError, ReportsAndExitsWithStatusOne) {
  const ErrorCase& c = GetParam();
  EXPECT_EXIT(TestLine().parse(c.tokens), testing::ExitedWithCode(1), c.report);
}

// The blank delimiter leaves "=5000" inside the token; a plain switch takes no combined letters,
// so "-sv" matches nothing; then a value missing, repeated, split in two or not readable as an
// int, and -v with --verbose as one switch given twice.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ParseError,
    testing::Values(
        ErrorCase{{"prog", "--port-number=5000"},
                  "PARSE ERROR: Argument: --port-number=5000\n +Couldn't find match for argument"},
        ErrorCase{{"prog", "-sv"}, "PARSE ERROR: Argument: -sv\n +Couldn't find match"},
        ErrorCase{{"prog", "stray"}, "Argument: stray\n"},
        ErrorCase{{"prog", "-p"},
                  "Argument: -p \\(--port-number\\)\n +Missing a value for this argument!"},
        ErrorCase{{"prog", "-p", "50", "-p", "60"},
                  "Argument: -p \\(--port-number\\)\n +Argument already set!"},
        ErrorCase{{"prog", "-v", "--verbose"},
                  "Argument: -v \\(--verbose\\)\n +Argument already set!"},
        ErrorCase{{"prog", "-p", "1 2"}, "More than one valid value parsed from string '1 2'"},
        ErrorCase{{"prog", "-p", "0x10"}, "Couldn't read argument value from string '0x10'"},
        ErrorCase{{"prog", "-el"}, "Argument: -el \\(--extload\\)\n +Missing a value"}));

// The unknown -x fails; "my-prog" is 7 long, so continuation lines start after 3 + 9 = 12 blanks.
TEST_F(ParseExit, ReportEndsWithBriefUsageAndHelpHint) {
  EXPECT_EXIT(TestLine().parse({"my-prog", "-x"}), testing::ExitedWithCode(1),
              "Brief USAGE: \n   my-prog  \\[-el <file_path>\\] \\.\\.\\.  \\[-f <log file>\\] "
              "\\[-p <port number>\\] \\[-s\\]\n"
              // continuation lines line up after the program name
              "            \\[-v\\] \\[--\\] \\[--version\\] \\[-h\\]\n\n"
              "For complete USAGE and HELP type: \n   my-prog --help\n\n$");
}

// Help and version end the parse with status 0, help even with an unknown token after it; their
// text is on the error stream only because TestLine sends it there.
TEST_F(ParseExit, HelpAndVersionExitWithStatusZero) {
  EXPECT_EXIT(TestLine().parse({"prog", "-h"}), testing::ExitedWithCode(0),
              "^\nUSAGE: \n\n   prog  .*\n   Test program\n\n$");
  EXPECT_EXIT(TestLine().parse({"prog", "--help", "unknown"}), testing::ExitedWithCode(0),
              "USAGE");
  EXPECT_EXIT(TestLine().parse({"prog", "--version"}), testing::ExitedWithCode(0),
              "^\nprog  version: 3.1.4\n\n$");
}

// The second parse finds -v already set by the first, and its hint names "/etc/server.cfg", the
// first token of that parse.
TEST_F(ParseExit, SecondParseNamesItsOwnFirstTokenAsProgram) {
  EXPECT_EXIT(
      {
        TestLine line;
        line.parse({"prog", "-v"});
        line.parse({"/etc/server.cfg", "-v"});
      },
      testing::ExitedWithCode(1),
      "Argument: -v \\(--verbose\\)\n +Argument already set!.*   /etc/server.cfg --help");
}

// "unknown" was ignored in the first parse, but the second reads it in full and fails.
TEST_F(ParseExit, IgnoreRestDoesNotCarryIntoTheNextParse) {
  EXPECT_EXIT(
      {
        TestLine line;
        line.parse({"prog", "--", "unknown"});
        line.parse({"cfg", "unknown"});
      },
      testing::ExitedWithCode(1), "Argument: unknown\n +Couldn't find match for argument");
}

// Giving no member reports both names as missing; giving both fails at the second with the
// exclusion error.
TEST_F(ParseExit, ExclusiveGroupErrors) {
  auto withGroup = [](std::vector<std::string> tokens) {
    CmdLine cmd("m", ' ', "1.0", true);
    SwitchArg a("a", "alpha", "first", false);
    SwitchArg b("b", "beta", "second", false);
    cmd.addExclusive(a, b);
    cmd.parse(tokens);
  };
  EXPECT_EXIT(withGroup({"prog"}), testing::ExitedWithCode(1),
              "PARSE ERROR:  \n +Required arguments missing: beta, alpha");
  EXPECT_EXIT(withGroup({"prog", "-a", "-b"}), testing::ExitedWithCode(1),
              "Argument: -b \\(--beta\\)\n +Mutually exclusive argument already set!");
}

// With '=' as delimiter the value must sit in the flag's token; std::exit(0) ends the child after
// printing the port, so a good parse shows as status 0.
TEST_F(ParseExit, OtherDelimiterNeedsTheValueInTheToken) {
  auto withEquals = [](std::vector<std::string> tokens) {
    CmdLine cmd("m", '=', "1.0", true);
    ValueArg<int> port("p", "port-number", "d", false, 1, "n", cmd);
    cmd.parse(tokens);
    std::cerr << "port " << port.getValue() << std::endl;
    std::exit(0);
  };
  EXPECT_EXIT(withEquals({"prog", "--port-number=5000"}), testing::ExitedWithCode(0), "port 5000");
  EXPECT_EXIT(withEquals({"prog", "-p", "5000"}), testing::ExitedWithCode(1),
              "Couldn't find delimiter for this argument!");
}

} // namespace
