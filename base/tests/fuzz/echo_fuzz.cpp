// libFuzzer target (CMake target base_echo_fuzzer, binary echo_fuzzer): the
// echo of a text from outside, as the Trovik programs make it
// (CONSOLE_EchoText) and as pravel-gdbserver makes it (echoText,
// printableText), which share no code.
//
// Input: one option byte (the size of a second, small buffer for
// CONSOLE_EchoText: 1 + 5 * byte), then the text. CONSOLE_EchoText takes the
// text up to its first NUL, in a buffer of its own size; the server's echoes
// take it whole.
//
// Checked on every input, by the rule every echo follows, stated here
// without the code under test:
// - the text is read as pieces: a whole, shortest-form UTF-8 character from
//   U+00A0 on (no surrogate, at most U+10FFFF), or else one byte;
// - a piece shows as itself when it is such a character or printable ASCII
//   (0x20-0x7E; the tab too in printableText), every other byte as \xNN
//   (upper-case hex);
// - a text of more than 300 bytes shows the pieces that end within its
//   first 300 bytes, then "... (N bytes in all)"; a shorter one shows whole;
// - an echo into a buffer too small for it holds, terminated inside the
//   buffer, a shorter run of whole pieces and the mark when there is room
//   for it.
// So the output holds only printable ASCII, whole characters from U+00A0 on
// and escapes, shows at most the bound plus the mark, and un-escaping it
// gives back a prefix of the input cut between pieces.
// With ECHO_FUZZ_WRITE_SEEDS=<folder> the binary writes its seeds there and
// ends: words around the bound that end in every kind of UTF-8 lead byte,
// whole, cut short and broken, and the texts the rule names.
#include "console/console.h"
#include "server/echo_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kBound = 300;
static_assert(kBound == CONSOLE_ECHO_MAX_BYTES && kBound == kEchoMaxBytes,
              "both echoes cut at the same bound");

// The length of the piece at s[i]: that of a whole character from U+00A0
// on, else 1. Written from the UTF-8 table, not from either echo.
size_t PieceLength(const std::string& s, size_t i) {
  const unsigned char b0 = (unsigned char)s[i];
  size_t n;
  if (b0 < 0xC2 || b0 > 0xF4) {
    return 1;
  }
  n = b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  if (i + n > s.size()) {
    return 1;
  }
  unsigned long v = b0 & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
  for (size_t k = 1; k < n; k++) {
    const unsigned char b = (unsigned char)s[i + k];
    if (b < 0x80 || b > 0xBF) {
      return 1;
    }
    v = (v << 6) | (b & 0x3F);
  }
  const unsigned long aMin[5] = {0, 0, 0xA0, 0x800, 0x10000};
  if (v < aMin[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
    return 1;
  }
  return n;
}

// The shown form of the piece of n bytes at s[i].
std::string Shown(const std::string& s, size_t i, size_t n, bool KeepTab) {
  const unsigned char c = (unsigned char)s[i];
  if (n > 1 || (c >= 0x20 && c <= 0x7E) || (KeepTab && c == '\t')) {
    return s.substr(i, n);
  }
  static const char acHex[] = "0123456789ABCDEF";
  return std::string("\\x") + acHex[c >> 4] + acHex[c & 15];
}

[[noreturn]] void Fail(const char* sWhat, const std::string& Text, const std::string& Out) {
  std::fprintf(stderr, "%s: a text of %zu bytes shows as %zu bytes:\n%s\n", sWhat, Text.size(),
               Out.size(), Out.c_str());
  std::abort();
}

// The count of input bytes whose shown pieces Body is, every piece whole and
// ending within Bound bytes (0: no bound); -1 when Body is no such run.
long ShownPrefix(const std::string& Text, const std::string& Body, size_t Bound, bool KeepTab) {
  size_t i = 0; // in Text
  size_t o = 0; // in Body
  while (o < Body.size()) {
    if (i >= Text.size()) {
      return -1;
    }
    const size_t n = PieceLength(Text, i);
    const std::string Piece = Shown(Text, i, n, KeepTab);
    if ((Bound && i + n > Bound) || Body.compare(o, Piece.size(), Piece) != 0) {
      return -1;
    }
    i += n;
    o += Piece.size();
  }
  return (long)i;
}

// Out is the echo of Text: the shown pieces of a prefix of Text, then the
// mark when that is not all of Text. With BufferSize 0 (room for any echo)
// the prefix is every piece that ends within Bound; with a buffer, a
// shorter prefix may stand, and the mark is left out only when the buffer
// has no room for it.
void CheckEcho(const char* sWhat, const std::string& Text, const std::string& Out, size_t Bound,
               size_t BufferSize, bool KeepTab) {
  const std::string Mark = "... (" + std::to_string(Text.size()) + " bytes in all)";
  // The most the rule lets show: the pieces that end within the bound.
  size_t Most = 0;
  while (Most < Text.size() && (!Bound || Most + PieceLength(Text, Most) <= Bound)) {
    Most += PieceLength(Text, Most);
  }
  // A text may itself end in what reads as the mark: an echo that shows it
  // whole is that text, not a cut one.
  long Shown = ShownPrefix(Text, Out, Bound, KeepTab);
  const bool Whole = Shown >= 0 && (size_t)Shown == Text.size();
  bool HasMark = !Whole && Out.size() >= Mark.size() &&
                 Out.compare(Out.size() - Mark.size(), Mark.size(), Mark) == 0;
  if (HasMark) {
    const long Cut = ShownPrefix(Text, Out.substr(0, Out.size() - Mark.size()), Bound, KeepTab);
    HasMark = Cut >= 0 && (size_t)Cut < Text.size();
    if (HasMark) {
      Shown = Cut;
    }
  }
  const bool MarkFits = BufferSize == 0 || Mark.size() + 1 <= BufferSize;
  if (Shown < 0 || (size_t)Shown > Most || (BufferSize == 0 && (size_t)Shown != Most) ||
      ((size_t)Shown < Text.size() && !HasMark && MarkFits)) {
    Fail(sWhat, Text, Out);
  }
}

// Out is the echo of several lines of Text (the Trovik programs' echo of a
// text of the probe's library) in a buffer of BufferSize bytes, by the rule
// stated apart from it: a line break is LF or CR LF, one at the very end is
// the caller's; each line shows as its own echo (above), whole, the lines
// joined by LF; at most kMaxLines of them, and where lines are left off
// (past kMaxLines, or past what the buffer holds) a last line "... (L lines,
// N bytes in all)" of the whole text; a buffer too small for a line's echo
// may show the first line alone, cut as one text's echo is. So the output
// holds no byte below 0x20 but LF and no 0x7F, and is terminated within the
// buffer.
constexpr size_t kMaxLines = CONSOLE_ECHO_MAX_LINES;
void CheckEchoLines(const std::string& Text, const char* pOut, size_t BufferSize) {
  const char* pEnd = static_cast<const char*>(std::memchr(pOut, 0, BufferSize));
  if (pEnd == nullptr) {
    Fail("CONSOLE_EchoLines, unterminated", Text, std::string(pOut, BufferSize));
  }
  const std::string Out(pOut, (size_t)(pEnd - pOut));
  for (unsigned char c : Out) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) {
      Fail("CONSOLE_EchoLines, a control byte shown raw", Text, Out);
    }
  }
  // The lines of the text, a final line break left off.
  std::string Body = Text;
  if (!Body.empty() && Body.back() == '\n') {
    Body.pop_back();
    if (!Body.empty() && Body.back() == '\r') {
      Body.pop_back();
    }
  }
  std::vector<std::string> Lines;
  for (size_t i = 0;;) {
    size_t j = Body.find('\n', i);
    std::string Line = Body.substr(i, j == std::string::npos ? std::string::npos : j - i);
    if (j != std::string::npos && !Line.empty() && Line.back() == '\r') {
      Line.pop_back();
    }
    Lines.push_back(Line);
    if (j == std::string::npos) {
      break;
    }
    i = j + 1;
  }
  std::vector<std::string> Shown;
  for (size_t i = 0;;) {
    size_t j = Out.find('\n', i);
    Shown.push_back(Out.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) {
      break;
    }
    i = j + 1;
  }
  // A buffer smaller than any echo of a line may show only a part of the
  // first line, with its own mark.
  if (Shown.size() == 1 && BufferSize < CONSOLE_ECHO_SIZE) {
    CheckEcho("CONSOLE_EchoLines, first line", Lines[0], Out, kBound, BufferSize, false);
    return;
  }
  const std::string Mark = "... (" + std::to_string(Lines.size()) + " lines, " +
                           std::to_string(Text.size()) + " bytes in all)";
  const bool Cut = Shown.size() != Lines.size() || Shown.back() == Mark;
  const size_t NumShown = Cut ? Shown.size() - 1 : Shown.size();
  if (Cut && (Shown.back() != Mark || NumShown == 0 || NumShown >= Lines.size())) {
    Fail("CONSOLE_EchoLines, lines left off without their mark", Text, Out);
  }
  if (NumShown > kMaxLines || Out.size() + 1 > BufferSize) {
    Fail("CONSOLE_EchoLines, past its bounds", Text, Out);
  }
  for (size_t i = 0; i < NumShown; i++) {
    CheckEcho("CONSOLE_EchoLines, a line", Lines[i], Shown[i], kBound, 0, false);
  }
}

void WriteSeeds(const char* sDir) {
  std::vector<std::pair<std::string, std::string>> aSeed;
  const char* const asEnd[] = {
      "\xC2",         "\xC2\xA0",     "\xC2\x9B",     "\xDF\xBF",     "\xC0\x80",
      "\xC1\xBF",     "\xE0",         "\xE0\xA0",     "\xE0\xA0\x80", "\xE0\x80\x80",
      "\xE2",         "\xE2\x82",     "\xE2\x82\xAC", "\xED\xA0\x80", "\xEF\xBB\xBF",
      "\xF0",         "\xF0\x9F",     "\xF0\x9F\x98", "\xF0\x9F\x98\x80",
      "\xF0\x80\x80\x80", "\xF4\x8F\xBF\xBF", "\xF4\x90\x80\x80", "\xF5\x80\x80\x80",
      "\xFF",         "\x80",         "\x9B",         "\x7F",         "\x1B[31m"};
  const size_t aLen[] = {296, 297, 298, 299, 300};
  int Count = 0;
  for (const char* sEnd : asEnd) {
    for (size_t Len : aLen) {
      for (const char* sTail : {"", "b", "\x80\x80\x80\x80 tail"}) {
        std::string Text = std::string(1, (char)(Count * 7)) + std::string(Len, 'a') + sEnd + sTail;
        aSeed.push_back({"word_" + std::to_string(Count++), Text});
      }
    }
  }
  aSeed.push_back({"mark", std::string("\x10\xEF\xBB\xBFkey=value")});
  aSeed.push_back({"escapes", std::string("\x20\\x41 \\ \t\r\n\x1B]0;t\x07 \xC2\x85 \xE2\x80\xAE")});
  aSeed.push_back({"nul", std::string("\x30 before\0after", 15)});
  // A text that itself ends in what reads as the mark of its length.
  aSeed.push_back({"ends_in_mark", std::string("\x25\x8A" "a\xE2\x82\xAC" "aa... (28 bytes in all)")});
  aSeed.push_back({"euro_run", std::string(1, '\x40') + std::string(150, 'x') + [] {
                     std::string s;
                     for (int i = 0; i < 60; i++) {
                       s += "\xE2\x82\xAC";
                     }
                     return s;
                   }()});
  for (auto& [Name, Data] : aSeed) {
    FILE* f = std::fopen((std::string(sDir) + "/" + Name).c_str(), "wb");
    if (f == nullptr || std::fwrite(Data.data(), 1, Data.size(), f) != Data.size()) {
      std::perror(sDir);
      std::exit(1);
    }
    std::fclose(f);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* s = std::getenv("ECHO_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(s);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  const size_t SmallSize = 1 + 5 * (size_t)pData[0];
  const std::string Text((const char*)pData + 1, Size - 1);

  // The server's echoes: the text whole.
  CheckEcho("echoText", Text, echoText(Text), kBound, 0, false);
  CheckEcho("printableText", Text, printableText(Text), 0, 0, true);

  // The Trovik programs' echo: up to the first NUL, in a buffer of its own
  // size so that a read behind it is seen.
  const std::string CText(Text.c_str());
  std::vector<char> In(CText.begin(), CText.end());
  In.push_back(0);
  std::vector<char> Out(CONSOLE_ECHO_SIZE);
  const char* s = CONSOLE_EchoText(Out.data(), (unsigned)Out.size(), In.data());
  if (s != Out.data() || std::memchr(Out.data(), 0, Out.size()) == nullptr) {
    Fail("CONSOLE_EchoText", CText, std::string(Out.data(), Out.size()));
  }
  CheckEcho("CONSOLE_EchoText", CText, Out.data(), kBound, 0, false);
  std::vector<char> Small(SmallSize);
  CONSOLE_EchoText(Small.data(), (unsigned)Small.size(), In.data());
  if (std::memchr(Small.data(), 0, Small.size()) == nullptr) {
    Fail("CONSOLE_EchoText, small buffer", CText, std::string(Small.data(), Small.size()));
  }
  CheckEcho("CONSOLE_EchoText, small buffer", CText, Small.data(), kBound, SmallSize, false);

  // The same text as several lines, in the buffer the programs give it and
  // in the small one.
  std::vector<char> Lines(CONSOLE_ECHO_LINES_SIZE);
  CONSOLE_EchoLines(Lines.data(), (unsigned)Lines.size(), In.data());
  CheckEchoLines(CText, Lines.data(), Lines.size());
  CONSOLE_EchoLines(Small.data(), (unsigned)Small.size(), In.data());
  CheckEchoLines(CText, Small.data(), Small.size());
  return 0;
}
