// Names for the rows of table-driven tests: CTest shows each row by what its
// value prints, so the rows print as short, readable, distinct labels.
#pragma once

#include <cctype>
#include <string>
#include <vector>

namespace testlabel {

// The tokens joined by '_'; characters other than letters, digits and
// "-+=.:" become '_', an empty token "none", a long one its first eight
// characters, '~' and its length.
inline std::string caseLabel(const std::vector<std::string>& tokens) {
  constexpr std::size_t kLongToken = 32;
  std::string label;
  for (const std::string& token : tokens) {
    std::string t = token.empty() ? "none" : token;
    if (t.length() > kLongToken) {
      t = t.substr(0, 8) + "~" + std::to_string(t.length());
    }
    for (char& c : t) {
      const bool keep = std::isalnum(static_cast<unsigned char>(c)) != 0 ||
                        std::string("-+=.:~").find(c) != std::string::npos;
      c = keep ? c : '_';
    }
    label += (label.empty() ? "" : "_") + t;
  }
  return label;
}

} // namespace testlabel
