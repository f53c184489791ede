/*
 * Tests the PARSE_ text scanner. Each step takes an error buffer and a cursor and moves the cursor
 * only when it succeeds. Once the buffer holds a message, later steps change neither the cursor,
 * the output nor the message, so a chain of calls can be checked once at its end. Integers too
 * large are clamped to the upper bound, while values below the lower bound are reported. A failed
 * quoted string is marked by a byte of 1 rather than text. PARSE_CheckText judges a whole file's
 * bytes by their encoding.
 */
#include "parse/parse.h"

#include "wide_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct IntCase {
  const char* text;
  int min, max;
  const char* error; // "" for success
  int value;         // when successful
  // How far the cursor moves: 0 on every error, and it stops before a trailing comma, so "+7,"
  // gives 2.
  int consumed;
};

TEST(ParseGetInt, RangeSignAndErrors) {
  const IntCase cases[] = {
      {"  42", 1, 100, "", 42, 4},
      {"250", 1, 100, "", 100, 3},
      {"0", 1, 100, "Expected a value >= 1", 0, 0},
      {"abc", 1, 100, "Expecting a number", 0, 0},
      {"+7,", 0, 100, "", 7, 2},
      {"-5", -10, 100, "", -5, 2},
      // The range holds for the signed value.
      {"-7", 0, 100, "Expected a value >= 0", 0, 0},
      {"-5", 1, 100, "Expected a value >= 1", 0, 0},
      // A sign without digits is not a zero.
      {"+,", 0, 100, "Expecting a number", 0, 0},
      {"-", 0, 100, "Expecting a number", 0, 0},
      // Huge magnitudes neither overflow nor wrap into range.
      {"99999999999999999999", 0, 0x7FFFFFFF, "", 0x7FFFFFFF, 20},
      {"-99999999999999999999", -100, 100, "Expected a value >= -100", 0, 0},
      {"4294967296", 0, 0x7FFFFFFF, "", 0x7FFFFFFF, 10},
  };
  for (const IntCase& c : cases) {
    char err[64] = "";
    // The texts are string literals: the cast only fits the char** the API takes, and nothing may
    // be written through p.
    char* p = const_cast<char*>(c.text);
    // A sentinel that must survive every failing case, showing a refused value is never stored.
    int v = -12345;
    PARSE_GetInt(err, sizeof(err), &p, &v, c.min, c.max);
    EXPECT_STREQ(err, c.error) << c.text;
    // For example, "0" with a minimum of 1 fails, so v must still be -12345 rather than 0 or the
    // minimum.
    EXPECT_EQ(v, c.error[0] ? -12345 : c.value) << c.text;
    EXPECT_EQ(p - c.text, c.consumed) << c.text;
  }
}

TEST(ParseSticky, StepsDoNothingWhileAnErrorIsPending) {
  char err[64] = "earlier";
  char text[] = "\"abc\" = 5";
  char* p = text;
  int v = 3;
  char dest[8] = "keep";
  // Each of these three steps would consume from text on success; the pending "earlier" must stop
  // all of them.
  PARSE_GetInt(err, sizeof(err), &p, &v, 0, 10);
  PARSE_ExpectChar(err, sizeof(err), &p, '"');
  PARSE_GetQuotedString(err, &p, dest, sizeof(dest));
  EXPECT_EQ(p, text);
  EXPECT_EQ(v, 3);
  EXPECT_STREQ(dest, "keep");
  EXPECT_STREQ(err, "earlier");
}

TEST(ParseExpectChar, ConsumesOrReportsWhatWasFound) {
  char err[64] = "";
  char text[] = "=a";
  char* p = text;
  PARSE_ExpectChar(err, sizeof(err), &p, '=');
  EXPECT_STREQ(err, "");
  EXPECT_EQ(p, text + 1);
  PARSE_ExpectChar(err, sizeof(err), &p, '=');
  EXPECT_STREQ(err, "Expected '=', got 'a'");
  EXPECT_EQ(p, text + 1);
  // An 8-byte buffer takes the message cut to 7 characters and its NUL: truncated, not overrun.
  char small[8] = "";
  PARSE_ExpectChar(small, sizeof(small), &p, '=');
  EXPECT_STREQ(small, "Expecte");
}

TEST(ParseGetQuotedString, FitsSevenCharactersIntoEightBytes) {
  struct Case {
    const char* text;
    bool ok;
    const char* dest;
    int consumed;
  };
  const Case cases[] = {
      {" \t\"abc\" rest", true, "abc", 7},
      {"\"1234567\"", true, "1234567", 9},
      {"\"12345678\"", false, "1234567", 0},
      {"abc", false, "", 0},
      {"\"abc", false, "abc", 0},
      {"\"\"", true, "", 2},
  };
  for (const Case& c : cases) {
    char err[16] = "";
    // Prefilled with seven x's so that a partial copy can be told from no copy.
    char dest[8] = "xxxxxxx";
    char* p = const_cast<char*>(c.text);
    PARSE_GetQuotedString(err, &p, dest, sizeof(dest));
    EXPECT_EQ(err[0] == 0, c.ok) << c.text;
    if (!c.ok) {
      // Quoted-string failures mark the buffer with the byte 1 instead of a readable message.
      EXPECT_EQ(err[0], 1) << c.text;
    }
    // Where a failing case expects an empty dest, as for unquoted "abc", nothing is promised about
    // dest, so it goes unchecked. The overlong and unterminated cases still show the 7 or 3
    // characters copied before failing.
    if (c.dest[0] || c.ok) {
      EXPECT_STREQ(dest, c.dest) << c.text;
    }
    EXPECT_EQ(p - c.text, c.consumed) << c.text;
  }
}

TEST(ParseSkip, SpacesStopAtLineEndsLinesSkipEmptyOnes) {
  char text[] = " \t x\r\n\r\n\r\nnext";
  char* p = text;
  // Stops at 'x', not at the CR LF that follows it.
  PARSE_SkipSpaces(&p);
  EXPECT_EQ(*p, 'x');
  // Skips the rest of the "x" line and the two empty lines after it, landing on "next".
  PARSE_SkipLine(&p);
  EXPECT_STREQ(p, "next");
  // On the last line, which has no line end, the cursor stops at the terminating NUL.
  PARSE_SkipLine(&p);
  EXPECT_EQ(*p, 0);
  EXPECT_EQ(PARSE_IsDigit('9'), 1);
  EXPECT_EQ(PARSE_IsDigit('x'), 0);
}

} // namespace

namespace {

// Text the settings readers take (ASCII or UTF-8, at most one UTF-8 mark,
// a stray NUL byte as damage of its line) against text of another encoding,
// with or without its mark, which they refuse whole.
TEST(ParseCheckText, OtherEncodingsAreNamedAndTheirOwnTextPasses) {
  using namespace std::string_literals;
  auto wide = [](const std::string& s, bool big, int width) { return WideText(s, big, width); };
  const std::string text = "[JTAG]\r\nSpeed = 4000\r\n";
  const struct {
    const char* what;
    std::string bytes;
    const char* reason; // a part of the reason, or nullptr: taken
  } cases[] = {
      {"ASCII", text, nullptr},
      {"one UTF-8 mark", "\xEF\xBB\xBF" + text, nullptr},
      {"UTF-8 letters", "[A]\r\nName=\"K\xC3\xB6ln\"\r\n", nullptr},
      {"empty", "", nullptr},
      {"the mark alone", "\xEF\xBB\xBF", nullptr},
      {"a stray NUL in a line", "[JTAG]\r\nSpeed = 4000\0\r\nIRLen = 4\r\n"s, nullptr},
      // Damage a save keeps as it stands: refusing it by a share of NUL
      // bytes would refuse the file that save wrote.
      {"many NUL bytes in a line", "[JTAG]\r\nSpeed = 4" + std::string(64, '\0') + "\r\n", nullptr},
      {"UTF-16 LE", "\xFF\xFE" + wide(text, false, 2), "UTF-16 LE text"},
      {"UTF-16 BE", "\xFE\xFF"s + wide(text, true, 2), "UTF-16 BE text"},
      {"UTF-32 LE", "\xFF\xFE\0\0"s + wide(text, false, 4), "UTF-32 LE text"},
      {"UTF-32 BE", "\0\0\xFE\xFF"s + wide(text, true, 4), "UTF-32 BE text"},
      {"two UTF-8 marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + text, "UTF-8 byte order mark twice"},
      {"three UTF-8 marks", "\xEF\xBB\xBF\xEF\xBB\xBF\xEF\xBB\xBF" + text, "mark twice"},
      {"a UTF-8 mark, then UTF-16 LE", "\xEF\xBB\xBF\xFF\xFE" + wide(text, false, 2),
       "UTF-16 LE text"},
      {"the UTF-16 LE mark alone", "\xFF\xFE", "UTF-16 LE text"},
      {"UTF-16 LE without a mark", wide(text, false, 2), "wide text"},
      {"UTF-16 BE without a mark", wide(text, true, 2), "wide text"},
      {"a comment line first, UTF-16 LE", wide(";x\r\n" + text, false, 2), "wide text"},
      {"NUL bytes only", std::string(64, '\0'), "wide text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The size is passed as int, so the texts here must stay far below INT_MAX.
    const char* r = PARSE_CheckText(c.bytes.data(), (int)c.bytes.size());
    if (c.reason == nullptr) {
      EXPECT_EQ(r, nullptr) << r;
    } else {
      ASSERT_NE(r, nullptr);
      // Only a part of the reason is matched, so "mark twice" fits both two and three marks.
      EXPECT_NE(std::string(r).find(c.reason), std::string::npos) << r;
    }
  }
}

} // namespace
