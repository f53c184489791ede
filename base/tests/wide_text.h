// Text as UTF-16 or UTF-32 would hold it, without a byte order mark: each
// character of an ASCII text in a unit of Width bytes, little or big endian.
#pragma once

#include <string>
#include <vector>

inline std::string WideText(const std::string& Text, bool IsBigEndian, int Width) {
  std::string Wide;
  for (char c : Text) {
    std::string Unit((size_t)Width, '\0');
    Unit[IsBigEndian ? (size_t)Width - 1 : 0] = c;
    Wide += Unit;
  }
  return Wide;
}

// An ASCII text saved in each encoding the settings readers refuse, with
// what their message says the file holds.
struct OtherEncoding {
  const char* What;
  std::string Bytes;
  const char* Holds;
};
inline std::vector<OtherEncoding> OtherEncodings(const std::string& Text) {
  using namespace std::string_literals;
  return {
      {"UTF-16 LE", "\xFF\xFE" + WideText(Text, false, 2),
       "UTF-16 LE text (its byte order mark FF FE)"},
      {"UTF-16 BE", "\xFE\xFF" + WideText(Text, true, 2),
       "UTF-16 BE text (its byte order mark FE FF)"},
      {"UTF-32 LE", "\xFF\xFE\0\0"s + WideText(Text, false, 4),
       "UTF-32 LE text (its byte order mark FF FE 00 00)"},
      {"UTF-32 BE", "\0\0\xFE\xFF"s + WideText(Text, true, 4),
       "UTF-32 BE text (its byte order mark 00 00 FE FF)"},
      {"two UTF-8 marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + Text,
       "text with the UTF-8 byte order mark twice (EF BB BF EF BB BF)"},
      {"UTF-16 LE without its mark", WideText(Text, false, 2),
       "wide text without a byte order mark (NUL bytes between its characters, as UTF-16 or "
       "UTF-32 has them)"},
      {"UTF-16 BE without its mark", WideText(Text, true, 2),
       "wide text without a byte order mark (NUL bytes between its characters, as UTF-16 or "
       "UTF-32 has them)"},
  };
}
