// Argument objects: declaration checks, matching, identification texts,
// what each kind takes from the tokens, and registration order.
#include <gtest/gtest.h>

#include "argparse.h"
#include "case_label.h"

namespace {

// Parses `tokens` (program name first) into `cmd`; the parse returns only
// when nothing was wrong.
void parseAll(CmdLine& cmd, std::vector<std::string> tokens) { cmd.parse(tokens); }

// One declaration to try: flag, name, and the exact SpecificationException text expected, or
// nullptr when it must be accepted.
struct SpecCase {
  const char* flag;
  const char* name;
  const char* error; // nullptr: accepted
};

// Names each parameterised case after its flag and name in the test output.
void PrintTo(const SpecCase& c, std::ostream* os) { *os << testlabel::caseLabel({c.flag, c.name}); }

class ArgumentSpecification : public testing::TestWithParam<SpecCase> {};

// Built without standard switches, so only the declaration rules, not a clash with -h or
// --version, can refuse the switch.
TEST_P(ArgumentSpecification, IsCheckedAtConstruction) {
  const SpecCase& c = GetParam();
  CmdLine cmd("test", ' ', "1.0", false);
  if (c.error == nullptr) {
    EXPECT_NO_THROW(SwitchArg(c.flag, c.name, "d", cmd));
    return;
  }
  try {
    SwitchArg s(c.flag, c.name, "d", cmd);
    FAIL() << "accepted flag '" << c.flag << "' name '" << c.name << "'";
  } catch (const SpecificationException& e) {
    EXPECT_EQ(e.errorText(), c.error);
  }
  // A refused argument is not registered: only the ignore-rest switch is.
  EXPECT_EQ(cmd.getArgs().size(), 1u);
}

// A flag may have up to two characters or be empty, but not be a dash, two dashes or a blank; a
// name may not start with a dash or hold a blank anywhere.
INSTANTIATE_TEST_SUITE_P(
    Flags, ArgumentSpecification,
    testing::Values(
        SpecCase{"ab", "two", nullptr}, SpecCase{"", "", nullptr},
        SpecCase{"abc", "three", "Argument flag can not be longer than two characters"},
        SpecCase{"-", "dash", "Argument flag cannot be either '-' or '--' or a space."},
        SpecCase{"--", "dashes", "Argument flag cannot be either '-' or '--' or a space."},
        SpecCase{" ", "blank", "Argument flag cannot be either '-' or '--' or a space."},
        SpecCase{"x", "-name", "Argument name begin with either '-' or '--' or space."},
        SpecCase{"x", "--name", "Argument name begin with either '-' or '--' or space."},
        SpecCase{"x", "two words", "Argument name begin with either '-' or '--' or space."}));

// The help switch holds flag h, so a new flag h is refused even under a new name, and the error
// names the refused argument by its long id.
TEST(ArgumentRegistration, SameFlagOrNameIsRefused) {
  CmdLine cmd("test", ' ', "1.0", true);
  try {
    SwitchArg h("h", "hop", "d", cmd);
    FAIL();
  } catch (const SpecificationException& e) {
    EXPECT_EQ(e.errorText(), "Argument with same flag/name already exists!");
    EXPECT_EQ(e.argumentId(), "Argument: -h,  --hop");
  }
  // A taken name alone is enough: "version" belongs to the version switch, which has no flag.
  EXPECT_THROW(ValueArg<int>("", "version", "d", false, 0, "v", cmd), SpecificationException);
  // Two arguments without flags differ by name alone.
  SwitchArg a("", "alpha", "d", cmd);
  EXPECT_NO_THROW(SwitchArg("", "beta", "d", cmd));
}

// Newest-first order puts both new arguments ahead of the standard switches, which the constructor
// registered help, then version, then ignore-rest.
TEST(ArgumentRegistration, ListIsNewestFirstAfterTheStandardSwitches) {
  CmdLine cmd("test", ' ', "1.0", true);
  SwitchArg first("a", "first", "d", cmd);
  ValueArg<int> second("b", "second", "d", false, 0, "n", cmd);
  std::vector<std::string> names;
  for (const Arg* a : cmd.getArgs()) {
    names.push_back(a->getName());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"second", "first", "ignore-rest", "version", "help"}));
}

TEST(ArgumentIds, ShortLongAndToString) {
  CmdLine cmd("test", ' ', "1.0", true);
  ValueArg<int> port("p", "port-number", "d", false, 0, "port number", cmd);
  SwitchArg lic("", "licenses", "d", cmd);
  MultiArg<std::string> el("el", "extload", "d", false, "file_path", cmd);
  ValueArg<std::string> req("r", "req", "d", true, "", "x", cmd);

  // toString shows the flag with the long name in parentheses; shortId brackets an optional
  // argument and puts the value label in angle brackets; longId joins the flag and long forms with
  // a comma and two blanks.
  EXPECT_EQ(port.toString(), "-p (--port-number)");
  EXPECT_EQ(port.shortId(), "[-p <port number>]");
  EXPECT_EQ(port.longId(), "-p <port number>,  --port-number <port number>");
  EXPECT_EQ(lic.toString(), "(--licenses)");
  EXPECT_EQ(lic.shortId(), "[--licenses]");
  EXPECT_EQ(lic.longId(), "--licenses");
  EXPECT_EQ(el.shortId(), "[-el <file_path>] ... ");
  EXPECT_EQ(el.longId(), "-el <file_path>,  --extload <file_path>  (accepted multiple times)");
  // A required argument loses the brackets and its description gains the "(required)  " prefix; an
  // optional description stays as written.
  EXPECT_EQ(req.shortId(), "-r <x>");
  EXPECT_EQ(req.usageDescription(), "(required)  d");
  EXPECT_EQ(port.usageDescription(), "d");

  std::vector<std::string> ids;
  for (const Arg* a : cmd.getArgs()) {
    if (a->getName() == "help" || a->getName() == "ignore-rest" || a->getName() == "version") {
      ids.push_back(a->shortId() + " | " + a->longId());
    }
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"[--] | --,  --ignore-rest",
                                           "[--version] | --version", "[-h] | -h,  --help"}));
}

// A token wrapped whole in single quotes matches as if unquoted; a lone or unbalanced quote does
// not, nor a flag letter without its dash.
TEST(ArgumentMatching, QuotedTokensAreUnwrapped) {
  CmdLine cmd("test", ' ', "1.0", false);
  SwitchArg verify("s", "verify", "d", cmd);
  ValueArg<int> port("p", "port-number", "d", false, 1, "n", cmd);
  EXPECT_TRUE(verify.matches("'--verify'"));
  EXPECT_TRUE(verify.matches("-s"));
  EXPECT_FALSE(verify.matches("'-s"));
  EXPECT_FALSE(verify.matches("s"));
  EXPECT_FALSE(verify.matches("'"));
  // Quoting works in a parse too: the next-token value "'5000'" reads as 5000.
  parseAll(cmd, {"prog", "'--verify'", "'-p'", "'5000'"});
  EXPECT_TRUE(verify.getValue());
  EXPECT_EQ(port.getValue(), 5000);
}

// Switches e and l stay unset because "-el" belongs whole to the two-character flag; each -el or
// --extload adds a value, the next-token value keeping its quotes.
TEST(ArgumentTokens, TwoCharacterFlagAndRepeatedValues) {
  CmdLine cmd("test", ' ', "1.0", true);
  SwitchArg e("e", "eee", "d", cmd);
  SwitchArg l("l", "lll", "d", cmd);
  MultiArg<std::string> el("el", "extload", "d", false, "file_path", cmd);
  parseAll(cmd, {"prog", "-el", "x", "-el", "'C:\\x y.bin'", "--extload", "z"});
  EXPECT_EQ(el.getValues(), (std::vector<std::string>{"x", "'C:\\x y.bin'", "z"}));
  EXPECT_FALSE(e.isSet());
  EXPECT_FALSE(l.isSet());
}

TEST(ArgumentTokens, ValueInTheSameToken) {
  CmdLine cmd("test", ' ', "1.0", true);
  ValueArg<int> port("p", "port-number", "d", false, 1, "n", cmd);
  ValueArg<std::string> file("f", "log-file", "d", false, "", "f", cmd);
  // With the blank as delimiter, a value may follow the flag inside one token.
  parseAll(cmd, {"prog", "-p 5000", "-f 'a b'"});
  EXPECT_EQ(port.getValue(), 5000);
  EXPECT_EQ(file.getValue(), "'a b'"); // a value inside the flag's token keeps its quotes
}

// A value argument takes the next token whatever it looks like: -f takes "-p", and the following
// -p takes the empty token.
TEST(ArgumentTokens, ValueTokenIsTakenEvenWhenItLooksLikeAFlag) {
  CmdLine cmd("test", ' ', "1.0", true);
  ValueArg<int> port("p", "port-number", "d", false, 7, "n", cmd);
  ValueArg<std::string> file("f", "log-file", "d", false, "", "f", cmd);
  parseAll(cmd, {"prog", "-f", "-p", "-p", ""});
  EXPECT_EQ(file.getValue(), "-p");
  EXPECT_EQ(port.getValue(), 7); // the empty value keeps the default
  EXPECT_TRUE(port.isSet());
}

// A lone dash and an empty token raise no error and do not stop -v from being read.
TEST(ArgumentTokens, BlankedAndEmptyTokensAreIgnored) {
  CmdLine cmd("test", ' ', "1.0", true);
  SwitchArg v("v", "verbose", "d", cmd);
  parseAll(cmd, {"prog", "-", "", "-v"});
  EXPECT_TRUE(v.getValue());
}

// Giving a default-true switch flips it to false; reset brings back the default and clears the set
// mark.
TEST(ArgumentTokens, SwitchDefaultTrueIsTurnedOff) {
  CmdLine cmd("test", ' ', "1.0", false);
  SwitchArg on("o", "on", "d", cmd, true);
  EXPECT_TRUE(on.getValue());
  parseAll(cmd, {"prog", "-o"});
  EXPECT_FALSE(on.getValue());
  on.reset();
  EXPECT_TRUE(on.getValue());
  EXPECT_FALSE(on.isSet());
}

// Three letters of "-vvv", one for "-v" and one for "--verbose" make 5; the short id carries the
// repeat mark.
TEST(ArgumentTokens, CountingSwitchTakesCombinedLetters) {
  CmdLine cmd("test", ' ', "1.0", true);
  MultiSwitchArg v("v", "verbose", "d", cmd);
  parseAll(cmd, {"prog", "-vvv", "-v", "--verbose"});
  EXPECT_EQ(v.getValue(), 5);
  EXPECT_EQ(v.shortId(), "[-v] ... ");
}

// Nothing is cleared between parses: the second parse adds to the multi value, keeps the port and
// renames the program; reset restores the defaults.
TEST(ArgumentTokens, StateLastsAcrossParsesUntilReset) {
  CmdLine cmd("test", ' ', "1.0", true);
  ValueArg<int> port("p", "port-number", "d", false, 1, "n", cmd);
  MultiArg<std::string> el("el", "extload", "d", false, "f", cmd);
  parseAll(cmd, {"prog", "-p", "5", "-el", "a"});
  parseAll(cmd, {"file", "-el", "b"});
  EXPECT_EQ(port.getValue(), 5);
  EXPECT_EQ(el.getValues(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(cmd.getProgramName(), "file");
  cmd.reset();
  EXPECT_EQ(port.getValue(), 1);
  EXPECT_TRUE(el.getValues().empty());
  EXPECT_FALSE(port.isSet());
}

// After "--" the rest of that parse is ignored, even --help and an unknown token, without error;
// the ignoring state is off once the parse ends.
TEST(ArgumentTokens, IgnoreRestEndsOnlyItsOwnParse) {
  CmdLine cmd("test", ' ', "1.0", true);
  SwitchArg v("v", "verbose", "d", cmd);
  SwitchArg s("s", "verify", "d", cmd);
  ValueArg<int> port("p", "port-number", "d", false, 1, "n", cmd);
  parseAll(cmd, {"prog", "-v", "--", "-s", "--help", "unknown", "-p", "9"});
  EXPECT_TRUE(v.getValue());
  EXPECT_FALSE(s.getValue());
  EXPECT_EQ(port.getValue(), 1);
  EXPECT_FALSE(Arg::isIgnoringRest());
  // The next parse is read in full, and may hold "--" of its own.
  parseAll(cmd, {"file", "-s", "--ignore-rest", "-p", "9", "whatever"});
  // In the second parse -s comes before --ignore-rest, and the -p 9 after it is ignored again.
  EXPECT_TRUE(s.getValue());
  EXPECT_EQ(port.getValue(), 1);
}

// Switches built without a command line join it only through addExclusive, and a member's
// description gains "(OR required)  ".
TEST(ArgumentGroups, OneExclusiveMemberSatisfiesTheGroup) {
  CmdLine cmd("test", ' ', "1.0", true);
  SwitchArg b("b", "beta", "d", false);
  SwitchArg c("c", "gamma", "d", false);
  cmd.addExclusive(b, c);
  EXPECT_EQ(b.usageDescription(), "(OR required)  d");
  parseAll(cmd, {"prog", "-b"});
  EXPECT_TRUE(b.isSet());
  EXPECT_FALSE(c.isSet()); // marked by exclusion, not given
}

} // namespace
