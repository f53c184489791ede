// The text view's find and copy on lines, without widgets.
#include "text_view_logic.h"

#include <gtest/gtest.h>

static const std::vector<std::string> _aText = {
    "Connecting to probe",   // 0
    "",                      // 1
    "probe found: S/N 1234", // 2
    "PROBE ready",           // 3
    "pro",                   // 4: shorter than "probe"
};

// Each case starts at Start; MatchShown set means the hit at Start is already shown and is stepped
// over. A hit returns 0 and moves Pos onto it, while no hit returns -1 and leaves Pos as it was.
// Example: "o" backward from {0, 30} finds the 'o' of "probe" at 16, and the next step back finds
// the one in "to" at 12.
TEST(OndaraTextViewFind, BothDirectionsWrappingAndCase) {
  struct {
    const char* sWhat;
    const char* sFind;
    int Forward, MatchShown;
    TEXTVIEW_POS Start;
    int Found;
    TEXTVIEW_POS Expect;
  } aCase[] = {
      {"forward from the top, nothing shown yet", "probe", 1, 0, {0, 0}, 0, {0, 14}},
      {"a position without a match shown is itself a candidate", "probe", 1, 0, {2, 0}, 0, {2, 0}},
      {"forward past a shown match", "probe", 1, 1, {0, 14}, 0, {2, 0}},
      {"A-Z ignore their case", "probe", 1, 1, {2, 0}, 0, {3, 0}},
      {"the find text's case does not count either", "PrObE", 1, 0, {0, 0}, 0, {0, 14}},
      {"forward wraps from the last line to the first", "probe", 1, 1, {3, 0}, 0, {0, 14}},
      {"backward before a shown match", "probe", 0, 1, {3, 0}, 0, {2, 0}},
      {"backward wraps from the first line to the last", "probe", 0, 1, {0, 14}, 0, {3, 0}},
      {"backward takes the last hit of a line", "o", 0, 0, {0, 30}, 0, {0, 16}},
      {"backward within a line", "o", 0, 1, {0, 16}, 0, {0, 12}},
      {"forward within a line", "o", 1, 1, {0, 1}, 0, {0, 12}},
      {"a single hit is found again after a full round", "S/N", 1, 1, {2, 13}, 0, {2, 13}},
      {"the start line's earlier part comes last", "connecting", 1, 0, {0, 3}, 0, {0, 0}},
      {"no hit anywhere", "flash", 1, 0, {0, 0}, -1, {0, 0}},
      {"no hit backwards", "flash", 0, 1, {2, 0}, -1, {2, 0}},
      {"empty find text", "", 1, 0, {0, 0}, -1, {0, 0}},
      {"a start beyond the lines begins at the top", "probe", 1, 1, {9, 0}, 0, {0, 14}},
      {"and backwards at the bottom", "probe", 0, 1, {9, 0}, 0, {3, 0}},
  };
  // SCOPED_TRACE names the failing case in each EXPECT's report.
  for (auto& c : aCase) {
    SCOPED_TRACE(c.sWhat);
    TEXTVIEW_POS Pos = c.Start;
    EXPECT_EQ(TEXTVIEW_Find(_aText, c.sFind, c.Forward, c.MatchShown, &Pos), c.Found);
    EXPECT_EQ(Pos.Line, c.Expect.Line);
    EXPECT_EQ(Pos.Col, c.Expect.Col);
  }
  // With no lines there is nothing to search, so -1 even for a non-empty find text.
  TEXTVIEW_POS Pos = {0, 0};
  EXPECT_EQ(TEXTVIEW_Find({}, "probe", 1, 0, &Pos), -1);
}

// Only the first 255 characters of a find text count.
TEST(OndaraTextViewFind, LongFindTextAndLongLines) {
  std::string Long(300, 'x');
  std::vector<std::string> a = {std::string(600, 'a') + std::string(255, 'x') + "y"};
  TEXTVIEW_POS Pos = {0, 0};
  // The 300 x's plus "zzz" are cut to 255 x's, which match the line's 255 x's right after its 600
  // a's, so the "zzz" never has to match.
  EXPECT_EQ(TEXTVIEW_Find(a, (Long + "zzz").c_str(), 1, 0, &Pos), 0);
  EXPECT_EQ(Pos.Col, 600);
}

// From and To may come in either order, and columns or lines beyond the text are clipped to its
// end. Example: {3, 6} to {4, 0} gives "ready" and the line break only.
TEST(OndaraTextViewCopy, LinesJoinedByCRLF) {
  struct {
    const char* sWhat;
    TEXTVIEW_POS From, To;
    const char* sExpect;
  } aCase[] = {
      {"whole text", {0, 0}, {4, 3}, "Connecting to probe\r\n\r\nprobe found: S/N 1234\r\nPROBE ready\r\npro"},
      {"part of one line", {2, 6}, {2, 11}, "found"},
      {"across lines", {2, 13}, {3, 5}, "S/N 1234\r\nPROBE"},
      {"backwards selection", {3, 5}, {2, 13}, "S/N 1234\r\nPROBE"},
      {"an empty line inside", {0, 14}, {2, 5}, "probe\r\n\r\nprobe"},
      {"end column past the line", {3, 6}, {3, 99}, "ready"},
      {"ending at a line's start", {3, 6}, {4, 0}, "ready\r\n"},
      {"nothing selected", {2, 4}, {2, 4}, ""},
      {"beyond the last line", {3, 6}, {9, 0}, "ready\r\npro"},
  };
  for (auto& c : aCase) {
    SCOPED_TRACE(c.sWhat);
    EXPECT_EQ(TEXTVIEW_GetText(_aText, c.From, c.To), c.sExpect);
  }
  // No lines give an empty text whatever the range.
  EXPECT_EQ(TEXTVIEW_GetText({}, {0, 0}, {3, 3}), "");
}
