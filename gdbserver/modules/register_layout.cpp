/*
 * Converts 32-bit register words to and from the 8-hex-digit fields of GDB register text, least
 * significant byte first.
 */
#include "modules/register_layout.h"

#include "server/packet_buffer.h"

size_t appendHex32(char* text, size_t position, uint32_t value) {
  static const char kDigits[] = "0123456789abcdef";
  for (int byte = 0; byte < 4; ++byte) {
    const uint32_t b = (value >> (8 * byte)) & 0xFF;
    text[position++] = kDigits[b >> 4];
    text[position++] = kDigits[b & 0xF];
  }
  return position;
}

bool parseHexField32(const char* text, uint32_t& value) {
  uint32_t v = 0;
  for (int i = 0; i < 8; ++i) {
    const int digit = hexDigitValue(text[i]);
    if (digit < 0) {
      return false; // also stops at the NUL, so nothing past it is read
    }
    // Digits build up most significant first, so "78563412" yields 0x78563412; the caller swaps
    // the bytes back.
    v = (v << 4) | static_cast<uint32_t>(digit);
  }
  value = v;
  return true;
}
