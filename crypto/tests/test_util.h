// Helpers shared by the CRYPTO tests.
#ifndef CRYPTO_TEST_UTIL_H
#define CRYPTO_TEST_UTIL_H

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

inline std::vector<uint8_t> Hex(const std::string& Text) {
  std::vector<uint8_t> Out;
  for (size_t i = 0; i + 1 < Text.size(); i += 2) {
    Out.push_back((uint8_t)std::stoul(Text.substr(i, 2), nullptr, 16));
  }
  return Out;
}

// Strict form of Hex for input from outside: false on an odd length or a
// character that is not a hexadecimal digit.
inline bool ParseHex(const std::string& Text, std::vector<uint8_t>* pOut) {
  pOut->clear();
  if (Text.size() % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < Text.size(); i += 2) {
    char* pEnd;
    std::string Byte = Text.substr(i, 2);
    unsigned long v = strtoul(Byte.c_str(), &pEnd, 16);
    if (*pEnd != 0) {
      return false;
    }
    pOut->push_back((uint8_t)v);
  }
  return true;
}

inline std::string ToHex(const uint8_t* p, size_t n) {
  static const char aDigit[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; i++) {
    s += aDigit[p[i] >> 4];
    s += aDigit[p[i] & 15];
  }
  return s;
}

inline std::string ToHex(const std::vector<uint8_t>& v) {
  return ToHex(v.data(), v.size());
}

inline std::vector<uint8_t> Bytes(const std::string& Text) {
  return std::vector<uint8_t>(Text.begin(), Text.end());
}

#endif
