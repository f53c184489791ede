#include "console/console.h"
#include "../../tests/probe_text_cases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Capture(void (*pfPrint)()) {
  testing::internal::CaptureStdout();
  pfPrint();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST(ConsolePrintf, WritesTheFormattedTextAsItIsWithoutALineEnd) {
  EXPECT_EQ(Capture([] { _ConsolePrintf("Set block alignment to %u.", 512u); }),
            "Set block alignment to 512.");
  EXPECT_EQ(Capture([] { _ConsolePrintf("%s|%d|%.8X\n", "a", -3, 255u); }), "a|-3|000000FF\n");
}

TEST(ConsolePrintf, NullFormatPrintsNothing) {
  EXPECT_EQ(Capture([] { _ConsolePrintf(nullptr); }), "");
}

TEST(ConsolePrintf, FormatOf4096CharactersOrMorePrintsNothing) {
  EXPECT_EQ(Capture([] {
              std::string Long(CONSOLE_MAX_FORMAT_LEN, 'x');
              _ConsolePrintf(Long.c_str());
            }),
            "");
}

TEST(ConsolePrintf, LongerTextIsCutToTheBuffer) {
  std::string Out = Capture([] {
    std::string Format(CONSOLE_MAX_FORMAT_LEN - 1, 'y');
    _ConsolePrintf(Format.c_str());
  });
  EXPECT_EQ(Out, std::string(CONSOLE_PRINT_BUFFER_SIZE - 1, 'y'));
}

} // namespace

// Input as a message echoes it: printable ASCII and whole UTF-8 characters
// from U+00A0 as they are; control bytes (C0 with the tab, DEL, C1 in UTF-8
// and alone) and bytes that are no UTF-8 as \xNN; past the bound cut at a
// character's end, with the mark that tells the whole length. The server's
// echo has the same table.
TEST(ConsoleEchoText, EscapesWhatIsNoTextAndCutsLongInput) {
  const std::string a300(300, 'a');
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain", "C:/work/app.hex", "C:/work/app.hex"},
      {"a backslash stays", "C:\\work\\app.hex", "C:\\work\\app.hex"},
      {"C0 controls and the tab", "\x1b]0;T\x07\r\n\ty\x01", "\\x1B]0;T\\x07\\x0D\\x0A\\x09y\\x01"},
      {"ESC [2J", "\x1b[2J", "\\x1B[2J"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"C1 control in UTF-8 (U+009B, CSI)", "\xc2\x9b" "2J", "\\xC2\\x9B2J"},
      {"first and last C1 in UTF-8", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      {"U+00A0 is text", "\xc2\xa0", "\xc2\xa0"},
      {"raw 0x80-0x9F", "\x80\x9b\x9f", "\\x80\\x9B\\x9F"},
      {"bytes that are no UTF-8", "\xff\xc3(", "\\xFF\\xC3("},
      {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"a lone surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"at the bound", a300, a300},
      {"one past it", a300 + "b", a300 + "... (301 bytes in all)"},
      {"900,000 digits", std::string(900000, '7'),
       std::string(300, '7') + "... (900000 bytes in all)"},
      {"a character across the bound", std::string(299, 'a') + "\xe2\x82\xac",
       std::string(299, 'a') + "... (302 bytes in all)"},
      {"a byte that is no UTF-8 at the bound", std::string(299, 'a') + "\xff\xff",
       std::string(299, 'a') + "\\xFF... (301 bytes in all)"},
      {"a C1 control across the bound", std::string(299, 'a') + "\xc2\x9b",
       std::string(299, 'a') + "\\xC2... (301 bytes in all)"},
      {"escapes past the bound", std::string(400, '\x1b'),
       [] {
         std::string s;
         for (int i = 0; i < 300; i++)
           s += "\\x1B";
         return s + "... (400 bytes in all)";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char ac[CONSOLE_ECHO_SIZE];
    EXPECT_EQ(std::string(CONSOLE_EchoText(ac, sizeof(ac), c.in.c_str())), c.out);
  }
}

// A buffer smaller than the echo cuts it sooner, at a piece's end and still
// with the mark; one too small for the mark keeps what it holds.
TEST(ConsoleEchoText, ASmallBufferCutsSoonerWithTheMark) {
  const struct {
    const char* what;
    unsigned size;
    std::string in, out;
  } cases[] = {
      {"fits whole", 4, "abc", "abc"},
      {"cut with the mark", 26, "abcdefghijklmnopqrstuvwxyz0123", "abcd... (30 bytes in all)"},
      {"an escape is not cut in two", 26, "abc\x1b" "defghijklmnopqrstuvwxyz",
       "abc... (27 bytes in all)"},
      {"no room for the mark", 8, "\x1b\x1b", "\\x1B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> buf(c.size, '#');
    EXPECT_EQ(std::string(CONSOLE_EchoText(buf.data(), c.size, c.in.c_str())), c.out);
  }
}

// A text of several lines keeps its line breaks; each line is echoed by the
// rule, and the whole is bounded in lines and by the buffer.
TEST(ConsoleEchoLines, EachLineByTheRuleTheBreaksKept) {
  for (const auto& c : probe_text_cases::Cases()) {
    SCOPED_TRACE(c.what);
    char ac[CONSOLE_ECHO_LINES_SIZE];
    EXPECT_EQ(std::string(CONSOLE_EchoLines(ac, sizeof(ac), c.text.c_str())), c.shown);
  }
  char ac[CONSOLE_ECHO_LINES_SIZE];
  EXPECT_STREQ(CONSOLE_EchoLines(ac, sizeof(ac), NULL), "");
  EXPECT_STREQ(CONSOLE_EchoLines(ac, sizeof(ac), "\r\n"), "");
}

// Lines the buffer does not hold are left off at a line's end, with the mark
// of the whole; the first line is never left off.
TEST(ConsoleEchoLines, LinesPastTheBufferAreLeftOffWithTheMark) {
  const std::string esc300(300, '\x1b');
  std::string shown300;
  for (int i = 0; i < 300; i++) {
    shown300 += "\\x1B";
  }
  const struct {
    const char* what;
    unsigned size;
    std::string in, out;
  } cases[] = {
      {"two lines of escapes, the second left off", CONSOLE_ECHO_LINES_SIZE,
       esc300 + "\n" + esc300 + "\nc", shown300 + "\n... (3 lines, 603 bytes in all)"},
      {"a line and the mark fit, the next does not", 40, "first\nsecond line that is long\nx",
       "first\n... (3 lines, 32 bytes in all)"},
      {"the first line alone, cut to fit", 26, "abcdefghijklmnopqrstuvwxyz0123\nb",
       "abcd... (30 bytes in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char> buf(c.size, '#');
    EXPECT_EQ(std::string(CONSOLE_EchoLines(buf.data(), c.size, c.in.c_str())), c.out);
  }
}
