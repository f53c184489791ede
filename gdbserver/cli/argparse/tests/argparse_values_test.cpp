// Conversion of value texts into int, double and text values.
#include <gtest/gtest.h>

#include "argparse.h"
#include "case_label.h"

namespace {

struct IntCase {
  const char* text;
  int expected;      // when error is nullptr
  const char* error; // the conversion's message
};

// gtest prints each row through this, so the row is named by its text alone: " 42" becomes "_42",
// "42 " becomes "42_", and "" becomes "none", which keeps the names distinct.
void PrintTo(const IntCase& c, std::ostream* os) { *os << testlabel::caseLabel({c.text}); }

class IntConversion : public testing::TestWithParam<IntCase> {};

TEST_P(IntConversion, ReadsOneDecimalNumber) {
  const IntCase& c = GetParam();
  // The -7 start value lets the empty-text row show that the target is left unchanged.
  int value = -7;
  if (c.error == nullptr) {
    convertValue(value, c.text, ValueLike());
    EXPECT_EQ(value, c.expected) << "'" << c.text << "'";
    return;
  }
  try {
    convertValue(value, c.text, ValueLike());
    FAIL() << "accepted '" << c.text << "' as " << value;
  } catch (const ArgParseException& e) {
    EXPECT_EQ(e.errorText(), c.error);
    // A conversion with no argument carries the id " ", which cliInitConfigParams reads as having
    // no argument to name.
    EXPECT_EQ(e.argumentId(), " ");
  }
}

// The rows accept a leading blank, a sign and INT_MAX. They refuse a trailing blank, hex,
// INT_MAX+1 and a fraction. Two numbers in one text get their own message.
INSTANTIATE_TEST_SUITE_P(
    Texts, IntConversion,
    testing::Values(IntCase{"42", 42, nullptr}, IntCase{" 42", 42, nullptr},
                    IntCase{"-5", -5, nullptr}, IntCase{"+5", 5, nullptr},
                    IntCase{"", -7, nullptr}, // empty: target unchanged
                    IntCase{"2147483647", 2147483647, nullptr},
                    IntCase{"42 ", 0, "Couldn't read argument value from string '42 '"},
                    IntCase{"0x10", 0, "Couldn't read argument value from string '0x10'"},
                    IntCase{"abc", 0, "Couldn't read argument value from string 'abc'"},
                    IntCase{"2147483648", 0,
                            "Couldn't read argument value from string '2147483648'"},
                    IntCase{"1.5", 0, "Couldn't read argument value from string '1.5'"},
                    IntCase{"4 2", 0, "More than one valid value parsed from string '4 2'"}));

TEST(DoubleConversion, AcceptsTheUsualForms) {
  for (const auto& [text, expected] : std::vector<std::pair<const char*, double>>{
           {"-1", -1.0}, {"2.5", 2.5}, {"1e3", 1000.0}, {" .5", 0.5}}) {
    double value = 0;
    convertValue(value, text, ValueLike());
    EXPECT_DOUBLE_EQ(value, expected) << text;
  }
  double value = 0;
  // A comma as the decimal separator is refused.
  EXPECT_THROW(convertValue(value, "2,5", ValueLike()), ArgParseException);
}

TEST(TextConversion, KeepsTheWholeText) {
  std::string value = "old";
  // Text values are stored as given: blanks are not trimmed, and an empty text replaces the old
  // value.
  convertValue(value, "  a b  ", StringLike());
  EXPECT_EQ(value, "  a b  ");
  convertValue(value, "", StringLike());
  EXPECT_EQ(value, "");
}

TEST(ValueArgConversion, ErrorNamesTheArgument) {
  CmdLine cmd("test", ' ', "1.0", true);
  ValueArg<int> port("p", "port-number", "d", false, 1, "n", cmd);
  TokenList tokens{"-p", "0x10"};
  // i points at the flag; "-p" holds no value after a delimiter, so the value comes from the next
  // token.
  std::size_t i = 0;
  try {
    port.processToken(i, tokens);
    FAIL();
  } catch (const ArgParseException& e) {
    EXPECT_EQ(e.errorText(), "Couldn't read argument value from string '0x10'");
    EXPECT_EQ(e.argumentId(), "Argument: -p (--port-number)");
    EXPECT_STREQ(e.what(), "-p (--port-number) -- Couldn't read argument value from string '0x10'");
  }
}

TEST(ValueArgConversion, DoubleOptionTakesItsValue) {
  CmdLine cmd("test", ' ', "1.0", true);
  ValueArg<double> timeout("", "pend-halt-timeout", "d", false, -1.0, "t", cmd);
  // The first token is the program name, as in argv.
  TokenList tokens{"prog", "--pend-halt-timeout", "2.5"};
  cmd.parse(tokens);
  EXPECT_DOUBLE_EQ(timeout.getValue(), 2.5);
}

} // namespace
