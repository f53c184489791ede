/*
 * Escapes outside text for the console. Printable ASCII and whole, shortest-form UTF-8 characters
 * from U+00A0 on stay as they are; every other byte becomes \xNN in upper-case hex. echoText also
 * cuts long input back to a character boundary and appends the total length.
 */
#include "server/echo_text.h"

namespace {

// Length of the UTF-8 character at text[i], 0 when it is no valid one or a
// C1 control (U+0080-U+009F), whose bytes are then written one by one.
std::size_t _utf8Length(const std::string& text, std::size_t i) {
  const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t n = 0;
  unsigned minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    // A two-byte minimum of 0xA0 rejects U+0080-U+009F, the C1 controls, whose bytes are then
    // escaped singly.
    n = 2, minimum = 0xA0;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, minimum = 0x10000;
  } else {
    return 0;
  }
  if (i + n > text.size()) {
    return 0;
  }
  // Keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For
  // example, C3 A9 decodes to 0xE9 with length 2.
  unsigned value = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; k++) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      return 0;
    }
    value = (value << 6) | (byte(i + k) & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  return value < minimum || value > 0x10FFFF || surrogate ? 0 : n;
}

std::string _printable(const std::string& text, bool keepTab) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const std::size_t n = _utf8Length(text, i);
      if (n != 0) {
        out.append(text, i, n);
        i += n;
        continue;
      }
    }
    if ((c < 0x20 && !(keepTab && c == '\t')) || c >= 0x7F) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
    i++;
  }
  return out;
}

} // namespace

std::string printableText(const std::string& text) { return _printable(text, true); }

std::string echoText(const std::string& text) {
  if (text.size() <= kEchoMaxBytes) {
    return _printable(text, false);
  }
  // Not inside a character: its lead byte would show as junk.
  std::size_t cut = kEchoMaxBytes;
  // Walks back at most four bytes from the cut to the nearest byte that is not a continuation
  // byte. If a valid character starting there runs past the cut, the cut moves before it. Example:
  // a three-byte character starting at byte 299, with the cut at 300, moves the cut to 299.
  for (std::size_t back = 0; back < 4 && cut > 0; back++) {
    const std::size_t start = cut - back - 1;
    const std::size_t n = _utf8Length(text, start);
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
      if (n != 0 && start + n > cut) {
        cut = start;
      }
      break;
    }
  }
  return _printable(text.substr(0, cut), false) + "... (" + std::to_string(text.size()) +
         " bytes in all)";
}
