/*
 * The text view's find and copy.
 */
#include "text_view_logic.h"

#include <string.h>

// Only the ASCII letters A-Z are folded, whatever the locale. Every other byte, including those of
// multibyte text, stays as it is.
static std::string _Lower(const char* s, size_t Len) {
  std::string r(s, Len);
  for (char& c : r) {
    if (c >= 'A' && c <= 'Z') {
      c = (char)(c - 'A' + 'a');
    }
  }
  return r;
}

// The first occurrence starting within [Min, Max] of the line, or the last
// one when Last is set; -1 when none.
static int _FindInLine(const std::string& sLine, const std::string& sFind, int Min, int Max,
                       bool Last) {
  int n = (int)sLine.size(), k = (int)sFind.size();
  if (n < k) {
    return -1; // shorter than the find text
  }
  if (Min < 0) {
    Min = 0;
  }
  // Max is clamped to the last start where the find text still fits; a 10-byte line and a 3-byte
  // text allow starts 0..7.
  if (Max > n - k) {
    Max = n - k;
  }
  if (Min > Max) {
    return -1;
  }
  // Only the line is lowered here; the caller passes sFind already lowered.
  std::string s = _Lower(sLine.data(), sLine.size());
  if (Last) {
    size_t i = s.rfind(sFind, (size_t)Max);
    return (i != std::string::npos && (int)i >= Min) ? (int)i : -1;
  }
  size_t i = s.find(sFind, (size_t)Min);
  return (i != std::string::npos && (int)i <= Max) ? (int)i : -1;
}

int TEXTVIEW_Find(const std::vector<std::string>& aLine, const char* sFind, int Forward,
                  int MatchShown, TEXTVIEW_POS* pPos) {
  int NumLines = (int)aLine.size();
  if (sFind == NULL || sFind[0] == 0 || NumLines == 0) {
    return -1;
  }
  // At most TEXTVIEW_FIND_MAX bytes of the find text count.
  std::string Find = _Lower(sFind, strnlen(sFind, TEXTVIEW_FIND_MAX));
  int Line = pPos->Line, Col = pPos->Col;
  // An out-of-range position restarts at the edge of the first or last line, as if no match were
  // shown.
  if (Line < 0 || Line >= NumLines) {
    Line = Forward ? 0 : NumLines - 1;
    Col = Forward ? 0 : 0x7FFFFFFF;
    MatchShown = 0;
  }
  const int Big = 0x7FFFFFFF;
  int Hit;
  // The starting line from the start position on, ...
  if (Forward) {
    // With a match shown, the search starts one column after it, or one before it going back. So
    // "aa" in "aaa" gives a hit at 0, then at 1.
    Hit = _FindInLine(aLine[Line], Find, MatchShown ? Col + 1 : Col, Big, false);
  } else {
    Hit = _FindInLine(aLine[Line], Find, 0, MatchShown ? Col - 1 : Col, true);
  }
  // ... the other lines once, wrapping past the end, ...
  int L = Line;
  for (int i = 1; Hit < 0 && i < NumLines; i++) {
    L = Forward ? (Line + i) % NumLines : (Line - i + NumLines) % NumLines;
    // Going backwards, each line gives its last hit.
    Hit = _FindInLine(aLine[L], Find, 0, Big, !Forward);
  }
  // ... and the rest of the starting line last.
  if (Hit < 0) {
    L = Line;
    if (Forward) {
      // Last comes the part of the starting line that the first step skipped. So a lone hit at a
      // shown column 5 is found again through the range 0..5.
      Hit = _FindInLine(aLine[Line], Find, 0, (MatchShown ? Col + 1 : Col) - 1, false);
    } else {
      Hit = _FindInLine(aLine[Line], Find, (MatchShown ? Col - 1 : Col) + 1, Big, true);
    }
  }
  if (Hit < 0) {
    return -1;
  }
  pPos->Line = L;
  pPos->Col = Hit;
  return 0;
}

std::string TEXTVIEW_GetText(const std::vector<std::string>& aLine, TEXTVIEW_POS From,
                             TEXTVIEW_POS To) {
  if (To.Line < From.Line || (To.Line == From.Line && To.Col < From.Col)) {
    TEXTVIEW_POS t = From;
    From = To;
    To = t;
  }
  int NumLines = (int)aLine.size();
  if (From.Line < 0) {
    From.Line = 0;
    From.Col = 0;
  }
  if (To.Line >= NumLines) {
    To.Line = NumLines - 1;
    // A To beyond the last line takes that line's whole text; a column past a line's end is cut to
    // the end below.
    To.Col = 0x7FFFFFFF;
  }
  std::string r;
  for (int L = From.Line; L <= To.Line; L++) {
    const std::string& s = aLine[L];
    size_t Begin = L == From.Line ? (size_t)(From.Col < 0 ? 0 : From.Col) : 0;
    size_t End = L == To.Line ? (size_t)(To.Col < 0 ? 0 : To.Col) : s.size();
    if (End > s.size()) {
      End = s.size();
    }
    if (L != From.Line) {
      // CR LF joins every pair of lines, empty ones included.
      r += "\r\n";
    }
    if (Begin < End) {
      r.append(s, Begin, End - Begin);
    }
  }
  return r;
}
