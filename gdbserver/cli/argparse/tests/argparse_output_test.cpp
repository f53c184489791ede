// The output: wrapping, usage, version and failure reports, written into
// string streams.
#include <gtest/gtest.h>

#include <sstream>

#include "argparse.h"

namespace {

// Runs printWrapped into a string so the exact lines, indents and newlines can be compared.
std::string wrapped(const std::string& s, int width, int indent, int offset) {
  std::ostringstream os;
  StdOutput::printWrapped(os, s, width, indent, offset);
  return os.str();
}

// The continuation offset plays no part when the text fits on one line.
TEST(PrintWrapped, ShortTextIsOneLine) {
  EXPECT_EQ(wrapped("abc", 75, 3, 3), "   abc\n");
  // Exactly at the width still fits.
  EXPECT_EQ(wrapped(std::string(72, 'x'), 75, 3, 3), "   " + std::string(72, 'x') + "\n");
  // A newline inside a short text is written as it is.
  EXPECT_EQ(wrapped("a\nb", 75, 5, 0), "     a\nb\n");
}

// 81 characters with one blank at index 60: the line ends before it, the blank is dropped, and the
// b's follow at indent 3 + 3 = 6.
TEST(PrintWrapped, CutsBeforeTheLastBlankAndIndentsContinuations) {
  const std::string s = std::string(60, 'a') + " " + std::string(20, 'b');
  EXPECT_EQ(wrapped(s, 75, 3, 3),
            "   " + std::string(60, 'a') + "\n      " + std::string(20, 'b') + "\n");
}

// The last cut point within 72 columns is the comma at index 65, so it starts the second line and
// the later bar stays inside it.
TEST(PrintWrapped, CommaAndBarBeginTheNextLine) {
  const std::string s = std::string(65, 'a') + ",bbbbbbbbbbbbbb|cc";
  EXPECT_EQ(wrapped(s, 75, 3, 0), "   " + std::string(65, 'a') + "\n   ,bbbbbbbbbbbbbb|cc\n");
}

// Without a cut point the first line holds 75 - 3 = 72 characters and the other 28 go on the next.
TEST(PrintWrapped, TextWithoutCutPointIsCutAtTheLimit) {
  const std::string s(100, 'x');
  EXPECT_EQ(wrapped(s, 75, 3, 3),
            "   " + std::string(72, 'x') + "\n      " + std::string(28, 'x') + "\n");
  // Continuation lines have offset less room: 69 characters.
  const std::string t(150, 'y');
  EXPECT_EQ(wrapped(t, 75, 3, 3), "   " + std::string(72, 'y') + "\n      " +
                                      std::string(69, 'y') + "\n      " + std::string(9, 'y') +
                                      "\n");
}

// The first 70 characters hold no cut point, but the newline at index 5 ends the line there; with
// the line end it makes an empty line, and the 80 z's then split 70 and 10.
TEST(PrintWrapped, NewlineInALongTextEndsTheLineAndAddsAnEmptyOne) {
  const std::string s = "first\n" + std::string(80, 'z');
  EXPECT_EQ(wrapped(s, 75, 5, 0),
            "     first\n\n     " + std::string(70, 'z') + "\n     " + std::string(10, 'z') + "\n");
}

TEST(PrintWrapped, BlanksAtACutAreDropped) {
  // The cut is at the last blank within the limit (column 72); the blanks
  // up to it stay on the line, those after it are dropped.
  const std::string s = std::string(70, 'a') + "     b";
  EXPECT_EQ(wrapped(s, 75, 3, 0), "   " + std::string(70, 'a') + "  \n   b\n");
}

// Each test gets fresh streams, so the usage and failure texts are checked apart.
class OutputTest : public testing::Test {
protected:
  std::ostringstream out;
  std::ostringstream err;
  StdOutput output{out, err};
};

// Parsing just the program name sets the name shown in the usage; arguments appear newest first
// and the message given to the command line closes it.
TEST_F(OutputTest, UsageListsArgumentsNewestFirst) {
  CmdLine cmd("Test program", ' ', "1.2", true);
  cmd.setOutput(&output);
  SwitchArg verbose("v", "verbose", "Turn ON verbose mode", cmd);
  ValueArg<int> port("p", "port-number", "TCP port", false, 1, "port number", cmd);
  TokenList tokens{"prog"};
  cmd.parse(tokens);
  output.printUsage(cmd);
  EXPECT_EQ(out.str(),
            "\nUSAGE: \n\n"
            "   prog  [-p <port number>] [-v] [--] [--version] [-h]\n\n\n"
            "Where: \n\n"
            "   -p <port number>,  --port-number <port number>\n"
            "     TCP port\n\n"
            "   -v,  --verbose\n"
            "     Turn ON verbose mode\n\n"
            "   --,  --ignore-rest\n"
            "     Ignores the rest of the labeled arguments following this flag\n\n"
            "   --version\n"
            "     Displays version information and exits\n\n"
            "   -h,  --help\n"
            "     Displays usage information and exits\n\n\n"
            "   Test program\n\n");
}

// The version line joins the parsed program name and the version given to the command line.
TEST_F(OutputTest, VersionLine) {
  CmdLine cmd("Test program", ' ', "7.8.0", true);
  TokenList tokens{"pravel-gdbserver"};
  cmd.parse(tokens);
  output.printVersion(cmd);
  EXPECT_EQ(out.str(), "\npravel-gdbserver  version: 7.8.0\n\n");
}

// Called directly, printFailure still throws, writes only to the error stream, and with no token
// source prints no "(in ...)" line.
TEST_F(OutputTest, FailureReportWithBriefUsage) {
  CmdLine cmd("Test program", ' ', "1.0", true);
  ValueArg<int> port("p", "port-number", "TCP port", false, 1, "port number", cmd);
  TokenList tokens{"prog"};
  cmd.parse(tokens);
  try {
    output.printFailure(cmd, CmdLineParseException("Argument already set!", port.toString()));
    FAIL();
  } catch (const ExitException& e) {
    EXPECT_EQ(e.exitStatus(), 1);
  }
  EXPECT_EQ(err.str(), "PARSE ERROR: Argument: -p (--port-number)\n"
                       "             Argument already set!\n\n"
                       "Brief USAGE: \n"
                       "   prog  [-p <port number>] [--] [--version] [-h]\n\n"
                       "For complete USAGE and HELP type: \n"
                       "   prog --help\n\n");
  EXPECT_EQ(out.str(), "");
}

// Without standard switches no help hint is printed, so the full usage follows, on the usage
// stream.
TEST_F(OutputTest, FailureWithoutArgumentOrStandardSwitchesPrintsFullUsage) {
  CmdLine cmd("Test program", ' ', "1.0", false);
  EXPECT_THROW(output.printFailure(cmd, CmdLineParseException("Too many arguments!")),
               ExitException);
  EXPECT_EQ(err.str(), "PARSE ERROR:  \n             Too many arguments!\n\n");
  EXPECT_NE(out.str().find("USAGE: "), std::string::npos);
}

// Twenty-six switches make the short usage wrap; each parse changes only the program name, whose
// length sets the continuation indent.
TEST_F(OutputTest, ShortUsageContinuationFollowsTheProgramNameUpTo37) {
  CmdLine cmd("m", ' ', "1.0", false);
  std::vector<std::unique_ptr<SwitchArg>> many;
  for (char c = 'a'; c <= 'z'; ++c) {
    many.push_back(std::make_unique<SwitchArg>(std::string(1, c),
                                               std::string("switch-") + c, "d", cmd));
  }
  for (const std::size_t nameLength : {std::size_t{10}, std::size_t{35}, std::size_t{50}}) {
    TokenList tokens{std::string(nameLength, 'n')};
    cmd.parse(tokens);
    std::ostringstream os;
    output.printShortUsage(cmd, os);
    const std::string text = os.str();
    const std::size_t second = text.find('\n') + 1;
    const std::size_t indent = text.find_first_not_of(' ', second) - second;
    // Length 10 gives 3 + 12 = 15 blanks, 35 gives 3 + 37 = 40, and 50 is held to the same 40.
    EXPECT_EQ(indent, 3 + std::min<std::size_t>(nameLength + 2, 37)) << nameLength;
  }
}

// Before any parse the program name is "not_set_yet"; the group comes first with "-- OR --"
// between members and braces in the short usage, and the ignore-rest switch is listed even without
// the other standard switches.
TEST_F(OutputTest, LongIdsOfExclusiveGroupsAreSeparated) {
  CmdLine cmd("m", ' ', "1.0", false);
  SwitchArg a("a", "alpha", "first", false);
  SwitchArg b("b", "beta", "second", false);
  cmd.addExclusive(a, b);
  std::ostringstream os;
  output.printLongUsage(cmd, os);
  EXPECT_EQ(os.str(), "   -a,  --alpha\n     (OR required)  first\n         -- OR --\n"
                      "   -b,  --beta\n     (OR required)  second\n\n\n"
                      "   --,  --ignore-rest\n"
                      "     Ignores the rest of the labeled arguments following this flag\n\n"
                      "\n   m\n");
  std::ostringstream su;
  output.printShortUsage(cmd, su);
  EXPECT_EQ(su.str(), "   not_set_yet  {-a|-b} [--]\n");
}

} // namespace
