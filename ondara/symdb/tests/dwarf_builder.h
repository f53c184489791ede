// Test helpers: hand-built DWARF sections and a reader session over them that
// records every error report.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "section_bytes.h"
#include "symdb/dwarf/dwarf.h"
#include "test_elf.h"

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
