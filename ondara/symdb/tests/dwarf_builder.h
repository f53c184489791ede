// Test helpers: hand-built DWARF sections and a reader session over them that
// records every error report.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "symdb/dwarf/dwarf.h"
#include "test_elf.h"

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
};

// One abbreviation: code, tag, children flag and (attribute, form) pairs; a
// pair whose form is DW_FORM_implicit_const takes its constant from Implicit.
struct AbbrevDef {
  uint64_t Code;
  uint64_t Tag;
  bool Children;
  std::vector<std::pair<uint64_t, uint64_t>> Attrs;
  int64_t Implicit = 0;
};

Bytes AbbrevTable(const std::vector<AbbrevDef>& Defs);

// A unit header (".debug_info") around Body. Version 5 writes unit type 1.
Bytes UnitHeader(int Version, const Bytes& Body, uint64_t AbbrevOffset = 0, int AddrSize = 4,
                 bool Dwarf64 = false, bool BigEndian = false);

// One report the reader made.
struct Report {
  int Code;
  std::string Func;
  std::vector<std::string> Texts;
};

// A reader session over the given sections. Open() runs dwarf_elf_init.
struct Session {
  std::vector<std::pair<std::string, Bytes>> Sections;
  std::vector<uint64_t> Addrs; // per section, 0 when absent
  uint8_t ElfClass = 1;
  int Encoding = ELF_ENC_LITTLE;
  ELF_HANDLE hFile = nullptr;
  DWARF_DEBUG* pDebug = nullptr;
  DWARF_ERROR_ARG Arg = {};
  std::vector<Report> Reports;

  Session& Add(const std::string& Name, const Bytes& Data, uint64_t Addr = 0) {
    Sections.emplace_back(Name, Data);
    Addrs.push_back(Addr);
    return *this;
  }
  int Open();
  void Close();
  ~Session() { Close(); }
  bool Reported(int Code) const;
  const Report* Find(int Code) const;
  // The DIE at a ".debug_info" offset (released by the session's owner).
  DWARF_DIE* Die(uint64_t Offset);
};
