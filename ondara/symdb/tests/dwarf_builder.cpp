/*
 * Builds DWARF byte images for tests and runs the library reader over them. AbbrevTable and
 * UnitHeader encode abbreviations and unit headers. A Session packs its named sections into an
 * in-memory ELF, opens the reader on it, and collects each error report through _Record into
 * Reports. The static _pCurrent ties that callback to the most recently opened session. Open sets
 * it before init so that reports made during init are caught, and Close clears it only if it still
 * points at the closing session. The reader is closed before its ELF handle.
 */
#include "dwarf_builder.h"

#include <gtest/gtest.h>

// Each entry is code, tag, a children byte, and attribute/form pairs, ended by a 0,0 pair. An
// implicit_const form is followed by its signed constant, and a single 0 ends the table.
Bytes AbbrevTable(const std::vector<AbbrevDef>& Defs) {
  Bytes a;
  for (const AbbrevDef& d : Defs) {
    a.Uleb(d.Code).Uleb(d.Tag).U8(d.Children ? 1 : 0);
    for (auto& p : d.Attrs) {
      a.Uleb(p.first).Uleb(p.second);
      if (p.second == DW_FORM_implicit_const) {
        a.Sleb(d.Implicit);
      }
    }
    a.U8(0).U8(0);
  }
  a.U8(0);
  return a;
}

// The length prefix counts everything after itself. A 32-bit version 4 header is 2+4+1 = 7 bytes,
// so the root DIE sits at offset 4+7 = 11; version 5 takes 2+1+1+4 = 8 bytes, which puts it at 12.
// The 64-bit form writes the 0xFFFFFFFF escape and then an 8-byte length.
Bytes UnitHeader(int Version, const Bytes& Body, uint64_t AbbrevOffset, int AddrSize, bool Dwarf64,
                 bool BigEndian) {
  Bytes Hdr(BigEndian);
  Hdr.U16(Version);
  int OffSize = Dwarf64 ? 8 : 4;
  if (Version >= 5) {
    Hdr.U8(DW_UT_compile).U8(AddrSize).U(AbbrevOffset, OffSize);
  } else {
    Hdr.U(AbbrevOffset, OffSize).U8(AddrSize);
  }
  Hdr.Raw(Body);
  Bytes u(BigEndian);
  if (Dwarf64) {
    u.U32(0xFFFFFFFFu).U64(Hdr.Size());
  } else {
    u.U32(Hdr.Size());
  }
  return u.Raw(Hdr);
}

static Session* _pCurrent;

// Copies the code, the function name (empty when null) and the non-null texts, then empties the
// argument block so the next report starts clean.
static void _Record(DWARF_ERROR Error, DWARF_ERROR_ARG* pArg) {
  Report r;
  r.Code = Error.Code;
  r.Func = Error.sFunc ? Error.sFunc : "";
  if (pArg != nullptr) {
    for (const char* s : pArg->apText) {
      if (s != nullptr) {
        r.Texts.push_back(s);
      }
    }
    *pArg = DWARF_ERROR_ARG{};
  }
  if (_pCurrent != nullptr) {
    _pCurrent->Reports.push_back(r);
  }
}

int Session::Open() {
  std::vector<TESTELF_SECTION> v;
  for (size_t i = 0; i < Sections.size(); i++) {
    v.push_back({Sections[i].first.c_str(), Sections[i].second.b.data(),
                 Sections[i].second.b.size(), Addrs[i]});
  }
  hFile = TESTELF_FromSections(v.data(), v.size(), ElfClass, Encoding);
  _pCurrent = this;
  return dwarf_elf_init(hFile, DWARF_MODE_READ, _Record, &Arg, &pDebug, nullptr);
}

void Session::Close() {
  if (pDebug != nullptr) {
    dwarf_close(pDebug);
    pDebug = nullptr;
  }
  if (hFile != nullptr) {
    TESTELF_Close(hFile);
    hFile = nullptr;
  }
  if (_pCurrent == this) {
    _pCurrent = nullptr;
  }
}

bool Session::Reported(int Code) const {
  return Find(Code) != nullptr;
}

// Returns the first report with the code. The pointer is into Reports and becomes invalid once
// another report is pushed.
const Report* Session::Find(int Code) const {
  for (const Report& r : Reports) {
    if (r.Code == Code) {
      return &r;
    }
  }
  return nullptr;
}

DWARF_DIE* Session::Die(uint64_t Offset) {
  DWARF_DIE* p = nullptr;
  if (dwarf_offdie_b(pDebug, Offset, 1, &p, nullptr) != DW_DLV_OK) {
    return nullptr;
  }
  return p;
}
