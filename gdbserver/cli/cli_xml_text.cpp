/*
 * Escapes arbitrary bytes for XML output. Bytes below 0x80 go through a switch that emits entity
 * or character references, or U+FFFD for forbidden controls. Bytes from 0x80 up go to
 * _utf8Sequence, and the loop either copies a whole well-formed sequence or replaces one byte and
 * moves on by one.
 */
#include "cli_xml_text.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

// Length of the well-formed UTF-8 sequence starting at `i` (2 to 4), or 0.
// Overlong forms, surrogates and code points past U+10FFFF are not
// well formed.
size_t _utf8Sequence(const std::string& s, size_t i, uint32_t& codePoint) {
  // The lead byte picks the length, its payload bits and the smallest code point that length may
  // encode. C0, C1 and F5 to FF fall in no branch and are rejected at once.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t lead = byte(i);
  size_t length = 0;
  uint32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
    min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
    min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
    min = 0x10000;
  } else {
    return 0;
  }
  // The caller guarantees i < s.size(), so the subtraction cannot wrap; a sequence cut off by the
  // end of the text is rejected.
  if (s.size() - i < length) {
    return 0;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0u) != 0x80u) {
      return 0;
    }
    codePoint = (codePoint << 6) | (byte(i + k) & 0x3Fu);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800. F4 90 80 80 decodes to
  // 0x110000, past the limit.
  if (codePoint < min || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return 0;
  }
  return length;
}

} // namespace

std::string cliXmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\t':
        out += "&#9;";
        break;
      case '\n':
        out += "&#10;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        // NUL and the other C0 controls become U+FFFD; 0x7F passes through unchanged.
        if (c < 0x20) {
          out += kReplacement;
        } else {
          out += static_cast<char>(c);
        }
        break;
      }
      ++i;
      continue;
    }
    uint32_t codePoint = 0;
    const size_t length = _utf8Sequence(text, i, codePoint);
    if (length == 0 || codePoint == 0xFFFE || codePoint == 0xFFFF) {
      out += kReplacement;
      // A bad sequence advances by a single byte, so the next byte is examined again: E2 82 41
      // gives U+FFFD for E2, U+FFFD for the lone 82, then 'A'.
      i += length == 0 ? 1 : length;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}
