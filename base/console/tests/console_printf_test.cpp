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
