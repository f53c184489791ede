// libFuzzer target (CMake target base_parse_fuzzer, binary parse_fuzzer): the
// settings-line scanner and the text and number helpers over outside text.
//
// Input: 4 option bytes, then the text (NUL-terminated in a buffer of its
// own size, so a read behind its end is seen).
//   [0] destination size of the bounded copies and of the quoted string
//   [1] a character to look for, replace and expect
//   [2] count for the N-bounded helpers
//   [3] bit 0: the number parsers default to hexadecimal
// The whole input (option bytes too) is also a settings text whose kind
// PARSE_CheckText and PARSE_TextStart tell, checked against the rule
// written out here apart from them.
// Seed it with settings lines and numbers, e.g.
//   parse_fuzzer -max_total_time=600 corpus/ seeds/
#include "parse/parse.h"
#include "util/util.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kNumOptionBytes = 4;

void Check(bool Ok) {
  if (!Ok) {
    std::abort();
  }
}

// The scanning steps a settings reader chains over one line after another.
void ScanLines(std::vector<char> Text, unsigned DestSize, char c) {
  char* s = Text.data();
  char* pEnd = s + Text.size() - 1;
  std::vector<char> Dest(DestSize ? DestSize : 1);
  for (int Lines = 0; *s && Lines < 64; Lines++) {
    char acError[64] = "";
    int v = 0;
    char* p = s;
    PARSE_SkipSpaces(&p);
    PARSE_ExpectChar(acError, sizeof(acError), &p, c);
    PARSE_GetInt(acError, sizeof(acError), &p, &v, -100, 100000);
    Check(acError[0] != 0 || (v >= -100 && v <= 100000));
    acError[0] = 0;
    PARSE_GetInt(acError, sizeof(acError), &p, &v, -0x7FFFFFFF, 0x7FFFFFFF);
    acError[0] = 0;
    PARSE_GetQuotedString(acError, &p, Dest.data(), (int)DestSize);
    Check(DestSize == 0 || std::memchr(Dest.data(), 0, Dest.size()) != nullptr);
    Check(p >= Text.data() && p <= pEnd);
    char* pLine = s;
    PARSE_SkipLine(&s);
    Check(s > pLine || *s == 0);
    Check(s <= pEnd);
  }
}

void ParseNumbers(std::vector<char> Text, int DefaultHex) {
  char* pEnd = Text.data() + Text.size() - 1;
  for (char* s = Text.data(); *s;) {
    char* p = s;
    I64 v64;
    U32 u32;
    I32 i32;
    char acText[64];
    if (UTIL_ParseInt64(&p, &v64, DefaultHex) == 0) {
      Check(p > s && p <= pEnd);
      UTIL_FormatSize(v64, acText, sizeof(acText));
      UTIL_GetCoreName((U32)v64, acText, sizeof(acText));
      UTIL_VERSION Version;
      UTIL_DecodeVersion(&Version, (U32)v64);
      Check(std::memchr(Version.acRevision, 0, sizeof(Version.acRevision)) != nullptr);
      s = p;
      continue;
    }
    p = s;
    UTIL_ParseHex(&p, &u32);
    p = s;
    UTIL_ParseInt(&p, &i32);
    UTIL_ParseU32(s, &u32);
    UTIL_FormatHex32(acText, sizeof(acText), u32);
    s++;
  }
}

void Strings(const std::vector<char>& Text, unsigned DestSize, char c, unsigned n) {
  const char* s = Text.data();
  std::vector<char> Dest(DestSize ? DestSize : 1, 'x');
  UTIL_CopyString(Dest.data(), s, DestSize);
  UTIL_CopyStringN(Dest.data(), s, n, DestSize);
  UTIL_AppendString(Dest.data(), s, (int)DestSize);
  UTIL_AppendStringN(Dest.data(), s, n, (int)DestSize);
  Check(DestSize == 0 || std::memchr(Dest.data(), 0, Dest.size()) != nullptr);
  Check(UTIL_GetStringLenN(s, n) <= n);
  Check(UTIL_GetStringLen(s) == std::strlen(s));
  int i = UTIL_FindChar(s, c);
  Check(i < 0 || s[i] == c);
  std::vector<char> Other = Text;
  UTIL_ToLowerString(Other.data());
  Check(UTIL_CompareStringNoCase(s, Other.data()) == 0);
  Check(UTIL_CompareStringNoCaseN(s, Other.data(), n) == 0);
  size_t Len = std::strlen(s);
  unsigned m = n < Len ? n : (unsigned)Len;
  Check(UTIL_CompareMemNoCase(s, Other.data(), m) == 0);
  UTIL_CompareMem(s, Other.data(), m);
  UTIL_ReplaceChar(Other.data(), c, '_');
  char* p = Other.data();
  UTIL_SkipWhiteSpace(&p);
  UTIL_EatWhiteSpace(&p);
  UTIL_SkipBlanks(&p);
  // Outside text through the formatter: as an argument, with the sizes a
  // caller passes (the formatter has no '*' field).
  char acOut[128];
  UTIL_snprintf(acOut, (int)(DestSize % sizeof(acOut)), "[%s] %.5s %20s|%5.3s", s, s, s, s);
  UTIL_snprintf(acOut, sizeof(acOut), "%c%d%x", c, (int)n, (unsigned)DestSize);
}

// The kind of a settings text by the rule the readers follow (stated in
// docs/base.md, "Encodings of a settings file"): behind one UTF-8 mark
// (EF BB BF), a second UTF-8 mark, the byte order mark of UTF-32 LE (FF FE
// 00 00), UTF-32 BE (00 00 FE FF), UTF-16 LE (FF FE) or BE (FE FF), or a NUL
// among the first two bytes (wide text without a mark) is refused; any
// other text is taken, NUL bytes further on too. The word the refusal's
// reason holds, or nullptr for a text that is taken.
const char* RefusedAs(const std::string& Text) {
  const std::string Mark = "\xEF\xBB\xBF";
  const std::string s = Text.compare(0, 3, Mark) == 0 ? Text.substr(3) : Text;
  auto Starts = [&](const char* p, size_t n) { return s.compare(0, n, std::string(p, n)) == 0; };
  if (Starts("\xEF\xBB\xBF", 3)) {
    return "twice";
  }
  if (Starts("\xFF\xFE\0\0", 4)) {
    return "UTF-32 LE";
  }
  if (Starts("\0\0\xFE\xFF", 4)) {
    return "UTF-32 BE";
  }
  if (Starts("\xFF\xFE", 2)) {
    return "UTF-16 LE";
  }
  if (Starts("\xFE\xFF", 2)) {
    return "UTF-16 BE";
  }
  if ((s.size() > 0 && s[0] == 0) || (s.size() > 1 && s[1] == 0)) {
    return "wide text";
  }
  return nullptr;
}

void CheckKind(const uint8_t* pData, size_t Size) {
  // In a buffer of its own size, so that a read behind its end is seen.
  std::vector<char> Text(pData, pData + Size);
  const std::string s(Text.begin(), Text.end());
  const char* sWhy = PARSE_CheckText(Text.data(), (int)Text.size());
  const char* sExpected = RefusedAs(s);
  Check((sWhy == nullptr) == (sExpected == nullptr));
  Check(sWhy == nullptr || std::strstr(sWhy, sExpected) != nullptr);
  Check(PARSE_TextStart(Text.data(), (int)Text.size()) ==
        (s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  CheckKind(pData, Size);
  if (Size < kNumOptionBytes) {
    return 0;
  }
  unsigned DestSize = pData[0];
  char c = (char)pData[1];
  unsigned n = pData[2];
  int DefaultHex = pData[3] & 1;
  std::vector<char> Text(pData + kNumOptionBytes, pData + Size);
  Text.push_back('\0');
  Text.shrink_to_fit();
  ScanLines(Text, DestSize, c == 0 ? '=' : c);
  ParseNumbers(Text, DefaultHex);
  Strings(Text, DestSize, c, n);
  return 0;
}
