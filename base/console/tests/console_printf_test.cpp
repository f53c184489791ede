#include "console/console.h"

#include <gtest/gtest.h>

#include <string>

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

// Input as a message echoes it: text as it is, valid UTF-8 too; control
// bytes, DEL and bytes that are no UTF-8 as \xNN; past the bound cut at a
// character's end, with the mark that tells the whole length.
TEST(ConsoleEchoText, EscapesWhatIsNoTextAndCutsLongInput) {
  const std::string a300(300, 'a');
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain", "C:/work/app.hex", "C:/work/app.hex"},
      {"tab stays", "a\tb", "a\tb"},
      {"control bytes", "\x1b[2J\r\n\x07", "\\x1B[2J\\x0D\\x0A\\x07"},
      {"DEL and bytes that are no UTF-8", "\x7f\xff\xc3(\xed\xa0\x80",
       "\\x7F\\xFF\\xC3(\\xED\\xA0\\x80"},
      {"UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"at the bound", a300, a300},
      {"one past it", a300 + "b", a300 + "... (301 bytes in all)"},
      {"900,000 digits", std::string(900000, '7'),
       std::string(300, '7') + "... (900000 bytes in all)"},
      {"a character across the bound", std::string(299, 'a') + "\xc3\xa9",
       std::string(299, 'a') + "... (301 bytes in all)"},
      {"escapes of the cut part", std::string(300, '\x01') + "x",
       [] {
         std::string s;
         for (int i = 0; i < 300; i++)
           s += "\\x01";
         return s + "... (301 bytes in all)";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char ac[CONSOLE_ECHO_SIZE];
    EXPECT_EQ(std::string(CONSOLE_EchoText(ac, sizeof(ac), c.in.c_str())), c.out);
  }
  // A buffer too small for the whole echo still ends its text.
  char small[8];
  EXPECT_EQ(std::string(CONSOLE_EchoText(small, sizeof(small), "\x1b\x1b")), "\\x1B");
}
