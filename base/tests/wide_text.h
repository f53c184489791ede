// Text as UTF-16 or UTF-32 would hold it, without a byte order mark: each
// character of an ASCII text in a unit of Width bytes, little or big endian.
#pragma once

#include <string>

inline std::string WideText(const std::string& Text, bool IsBigEndian, int Width) {
  std::string Wide;
  for (char c : Text) {
    std::string Unit((size_t)Width, '\0');
    Unit[IsBigEndian ? (size_t)Width - 1 : 0] = c;
    Wide += Unit;
  }
  return Wide;
}
