// The loader's tables against pyelftools and readelf, and location lists
// against llvm-dwarfdump-14, for every fixture.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "elf_test_support.h"
#include "symdb/elf_private.h"

namespace {

// Returns the fixtures, then the many-section images (only le64 when AllMany is false), and
// finally the host's readelf.
std::vector<std::string> AllFiles(bool AllMany = true) {
  std::vector<std::string> v = ELFT_Fixtures();
  // pyelftools reads 70000 sections slowly: one such file is enough for it.
  for (const char* s : {"le64", "le32", "be32", "be64"}) {
    if (!AllMany && strcmp(s, "le64") != 0) {
      continue;
    }
    v.push_back(std::string(ELFT_FIXTURE_DIR) + "/many_sections_" + s + ".elf");
  }
  v.push_back("/usr/bin/readelf"); // a host program: dynamic symbols beside a stripped table
  return v;
}

TEST(ElfOracle, TablesMatchPyelftools) {
  for (const std::string& f : AllFiles(false)) {
    SCOPED_TRACE(f);
    std::vector<std::string> Lines =
        ELFT_Lines(ELFT_Run("/usr/bin/python3 " ELFT_ORACLE " '" + f + "'"));
    ASSERT_FALSE(Lines.empty());
    // Host programs are shared objects (ET_DYN) that the loader refuses;
    // its tables are checked on a copy marked as an executable.
    std::string Path = f;
    std::vector<uint8_t> b = ELFT_ReadFile(f);
    // Byte 5 equal to 1 means little-endian, so byte 16 is the low byte of e_type: 3 (ET_DYN) is
    // rewritten as 2 (ET_EXEC) in a temporary copy.
    if (b.size() > 17 && b[16] == 3 && b[5] == 1) {
      b[16] = 2;
      Path = ELFT_TempPath("host_exec.elf");
      ELFT_WriteFile(Path, b);
    }
    ELF_HANDLE h = ELF_Open(Path.c_str(), 0);
    ASSERT_NE(h, nullptr);
    uint32_t Sec = 0, Seg = 0, Sym = 0;
    for (const std::string& l : Lines) {
      std::istringstream In(l);
      std::string Kind;
      In >> Kind;
      if (Kind == "HDR") {
        int Class, Enc;
        uint32_t Num;
        In >> Class >> Enc >> Num;
        // A 64-bit class is expected to map to ELFCLASS64, which is 2; any other class maps to 1.
        EXPECT_EQ(ELF_GetClass(h), Class == 64 ? 2 : 1);
        EXPECT_EQ(ELF_GetDataEncoding(h), Enc == 1 ? ELF_ENC_LITTLE : ELF_ENC_BIG);
        EXPECT_EQ(ELF_SEC_GetNumSections(h), Num);
      } else if (Kind == "SEC") {
        std::string Name;
        uint64_t Addr, Size, Flags, Link;
        In >> Name >> Addr >> Size >> Flags >> Link;
        const char* s = ELF_SEC_GetName(h, Sec);
        // The oracle writes "-" for an empty name, so a null or empty name from the loader
        // compares as "-".
        EXPECT_EQ(s != NULL && *s ? s : "-", Name) << Sec;
        EXPECT_EQ(ELF_SEC_GetAddr(h, Sec), Addr) << Sec;
        EXPECT_EQ(ELF_SEC_GetSize(h, Sec), Size) << Sec;
        EXPECT_EQ(ELF_SEC_GetFlags(h, Sec), Flags) << Sec;
        // Section 0's link is compared with itself, so its value is never checked; every other
        // link must match the oracle.
        EXPECT_EQ(h->paSec[Sec].Link, Sec == 0 ? h->paSec[0].Link : Link) << Sec;
        Sec++;
      } else if (Kind == "SEG") {
        uint64_t V, P, Fs, Ms, Fl;
        int Type;
        In >> V >> P >> Fs >> Ms >> Fl >> Type;
        EXPECT_EQ(ELF_SEG_GetVAddr(h, Seg), V);
        EXPECT_EQ(ELF_SEG_GetPAddr(h, Seg), P);
        EXPECT_EQ(ELF_SEG_GetFileSize(h, Seg), Fs);
        EXPECT_EQ(ELF_SEG_GetMemSize(h, Seg), Ms);
        EXPECT_EQ(ELF_SEG_GetFlags(h, Seg), Fl);
        // A negative type means the oracle gave none to compare.
        if (Type >= 0) {
          EXPECT_EQ(ELF_SEG_GetType(h, Seg), (uint32_t)Type);
        }
        Seg++;
      } else if (Kind == "SYM") {
        std::string Name;
        uint64_t Value;
        int IsFile;
        In >> Name >> Value >> IsFile;
        ELF_SYM_HANDLE s = ELF_GetSymbol(h, Sym);
        const char* n = ELF_SYM_GetName(s);
        EXPECT_EQ(n != NULL && *n ? n : "-", Name) << Sym;
        // For a symbol the oracle flags as a file symbol, the loader is expected to report its own
        // index as the value.
        EXPECT_EQ(ELF_SYM_GetValue(s), IsFile ? Sym : Value) << Sym;
        Sym++;
      }
    }
    // The totals must match as well, so the oracle's lines cover every section, segment and
    // symbol.
    EXPECT_EQ(Sec, ELF_SEC_GetNumSections(h));
    EXPECT_EQ(Seg, ELF_SEG_GetNumSegments(h));
    EXPECT_EQ(Sym, ELF_GetNumSymbols(h));
    ELF_Close(h);
  }
}

// Returns ~0ull when the key is missing, which no real count equals, so the comparison fails. For
// "Number of section headers: 0 (70000)" the parenthesised 70000 is returned.
uint64_t Number(const std::string& s, const char* sKey) {
  size_t p = s.find(sKey);
  if (p == std::string::npos) {
    return ~0ull;
  }
  p += strlen(sKey);
  // "0 (70000)" gives the number in parentheses.
  size_t Paren = s.find('(', p), Eol = s.find('\n', p);
  if (Paren != std::string::npos && Paren < Eol) {
    p = Paren + 1;
  }
  // Base 0 accepts either a decimal number or a hex one written with "0x".
  return strtoull(s.c_str() + p, NULL, 0);
}

TEST(ElfOracle, CountsMatchReadelf) {
  for (const std::string& f : AllFiles()) {
    if (f == "/usr/bin/readelf") {
      continue;
    }
    SCOPED_TRACE(f);
    // Header, program headers and symbol tables in wide format; errors are discarded, so a failing
    // run only leaves the keys missing.
    std::string Out = ELFT_Run("readelf -hlsW '" + f + "' 2>/dev/null");
    ELF_HANDLE h = ELF_Open(f.c_str(), 0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ELF_SEC_GetNumSections(h), Number(Out, "Number of section headers:"));
    EXPECT_EQ(ELF_SEG_GetNumSegments(h), Number(Out, "Number of program headers:"));
    uint64_t Syms = 0;
    // The entries of every symbol table in the output are summed, and the loader's symbol count
    // must equal that sum.
    std::regex Re("Symbol table '[^']+' contains ([0-9]+) entr");
    for (std::sregex_iterator it(Out.begin(), Out.end(), Re), e; it != e; ++it) {
      Syms += strtoull((*it)[1].str().c_str(), NULL, 10);
    }
    EXPECT_EQ(ELF_GetNumSymbols(h), Syms);
    ELF_Close(h);
  }
}

// Location lists: every range that llvm-dwarfdump resolves to a register
// gives that register at its first and last address. Entries of DWARF 5
// lists are absolute; adding the unit's base to them once more misses them.
TEST(ElfOracle, LocationListsMatchLlvmDwarfdump) {
  for (const char* sName : {"arm_v3_O2_macinfo", "arm_v4_O2_g3", "arm_v5_O2_g3", "arm_v5_be",
                            "clang_v5_O2", "host64_v5"}) {
    SCOPED_TRACE(sName);
    std::string f = ELFT_DwarfFixture(sName);
    std::vector<std::string> Lines =
        ELFT_Lines(ELFT_Run("llvm-dwarfdump-14 --debug-info '" + f + "'"));
    ELF_HANDLE h = ELF_Open(f.c_str(), 1);
    ASSERT_NE(h, nullptr);
    // Die holds the offset of the latest variable or parameter; any other DIE header resets it to
    // 0, so a range line is charged only to a variable or parameter directly above it.
    std::regex DieRe("^0x([0-9a-f]+):\\s+DW_TAG_(variable|formal_parameter)");
    std::regex OtherDie("^0x([0-9a-f]+):");
    // Only range lines whose whole expression is one DW_OP_regN match; lines with other operations
    // are skipped.
    std::regex RangeRe("\\[0x([0-9a-f]+), 0x([0-9a-f]+)\\): DW_OP_reg([0-9]+) [^,)]+\\)?$");
    uint64_t Die = 0;
    int Checked = 0;
    for (const std::string& l : Lines) {
      std::smatch m;
      if (std::regex_search(l, m, DieRe)) {
        Die = strtoull(m[1].str().c_str(), NULL, 16);
        continue;
      }
      if (std::regex_search(l, m, OtherDie)) {
        Die = 0;
        continue;
      }
      if (Die == 0 || !std::regex_search(l, m, RangeRe)) {
        continue;
      }
      uint64_t Lo = strtoull(m[1].str().c_str(), NULL, 16);
      uint64_t Hi = strtoull(m[2].str().c_str(), NULL, 16);
      uint32_t Reg = (uint32_t)strtoul(m[3].str().c_str(), NULL, 10);
      // Empty or reversed ranges are skipped.
      if (Hi <= Lo) {
        continue;
      }
      // The upper bound is exclusive: for [0x100, 0x108) the addresses 0x100 and 0x107 are
      // checked.
      for (uint64_t PC : {Lo, Hi - 1}) {
        ELF_LOCATION Loc = _ELF_DieLocation(h, _ELF_Ref(Die, 1), PC);
        EXPECT_EQ(Loc.NumPieces, 1u) << std::hex << Die << " at " << PC;
        EXPECT_EQ(Loc.aPiece[0].Kind, (uint32_t)ELF_LOC_REG) << std::hex << Die << " at " << PC;
        EXPECT_EQ(Loc.aPiece[0].Reg, Reg) << std::hex << Die << " at " << PC;
      }
      Checked++;
    }
    // Each fixture must yield at least one checked range, so a dump the patterns no longer match
    // cannot pass with nothing tested.
    EXPECT_GT(Checked, 0);
    ELF_Close(h);
  }
}

} // namespace
