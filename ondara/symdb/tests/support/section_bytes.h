// Test helper: the bytes of a hand-made section (DWARF or ELF), written in
// the chosen byte order.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

// Bytes of one section, written in the chosen byte order.
struct Bytes {
  std::vector<uint8_t> b;
  bool Big = false;

  Bytes() = default;
  explicit Bytes(bool BigEndian) : Big(BigEndian) {}
  Bytes(std::initializer_list<uint8_t> l) : b(l) {}

  Bytes& U(uint64_t v, int Width) {
    for (int i = 0; i < Width; i++) {
      int Shift = Big ? 8 * (Width - 1 - i) : 8 * i;
      b.push_back((uint8_t)(v >> Shift));
    }
    return *this;
  }
  Bytes& U8(uint64_t v) { return U(v, 1); }
  Bytes& U16(uint64_t v) { return U(v, 2); }
  Bytes& U32(uint64_t v) { return U(v, 4); }
  Bytes& U64(uint64_t v) { return U(v, 8); }
  Bytes& Uleb(uint64_t v) {
    do {
      uint8_t c = v & 0x7F;
      v >>= 7;
      b.push_back(c | (v ? 0x80 : 0));
    } while (v);
    return *this;
  }
  Bytes& Sleb(int64_t v) {
    for (;;) {
      uint8_t c = v & 0x7F;
      v >>= 7;
      bool Done = (v == 0 && !(c & 0x40)) || (v == -1 && (c & 0x40));
      b.push_back(c | (Done ? 0 : 0x80));
      if (Done)
        return *this;
    }
  }
  Bytes& Str(const char* s) {
    while (*s)
      b.push_back((uint8_t)*s++);
    b.push_back(0);
    return *this;
  }
  Bytes& Raw(const Bytes& o) {
    b.insert(b.end(), o.b.begin(), o.b.end());
    return *this;
  }
  size_t Size() const { return b.size(); }
  uint32_t Pos() const { return (uint32_t)b.size(); }
  // Overwrites 4 bytes at Pos (a length or reference known only later).
  void Patch32(uint32_t Pos, uint32_t v) {
    for (int i = 0; i < 4; i++) {
      int Shift = Big ? 8 * (3 - i) : 8 * i;
      b[Pos + i] = (uint8_t)(v >> Shift);
    }
  }
};
