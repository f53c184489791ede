// Line tables: headers of versions 2 to 5, file paths and the line program.
#include <gtest/gtest.h>

#include "dwarf_builder.h"
#include "symdb/dwarf/dwarf_private.h"

namespace {

const std::vector<uint8_t> kStdLengths = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

struct LineHeader {
  int Version = 4;
  uint8_t LineRange = 14;
  uint8_t OpcodeBase = 13;
  int8_t LineBase = -5;
  std::vector<uint8_t> StdLengths = kStdLengths;
  int HeaderLengthDelta = 0; // damage the header length
};

// A line table: header, the directory and file part (already encoded), program.
Bytes LineTable(const LineHeader& h, const Bytes& DirsAndFiles, const Bytes& Program) {
  Bytes Rest;
  Rest.U8(2).U8(1); // minimum instruction length 2, maximum operations 1
  // Versions below 4 have no maximum-operations byte, so the 1 just written is dropped and the
  // later fields move up by one.
  if (h.Version < 4) {
    Rest.b.pop_back();
  }
  // default_is_stmt 1, then line_base, line_range and opcode_base; line_base is cast so that a
  // negative value goes in as its two's-complement byte.
  Rest.U8(1).U8((uint8_t)h.LineBase).U8(h.LineRange).U8(h.OpcodeBase);
  for (uint8_t l : h.StdLengths)
    Rest.U8(l);
  Rest.Raw(DirsAndFiles);
  Bytes Body;
  // Version 5 puts address size 4 and segment selector size 0 between the version and
  // header_length.
  Body.U16(h.Version);
  if (h.Version >= 5)
    Body.U8(4).U8(0);
  // header_length covers only Rest: the program bytes follow it and are outside that count.
  Body.U32(Rest.Size() + h.HeaderLengthDelta).Raw(Rest).Raw(Program);
  Bytes t;
  // The 32-bit unit_length counts every byte after itself.
  return t.U32(Body.Size()).Raw(Body);
}

// Version 2-4 directories and files: each file is (name, directory index).
Bytes DirsFiles4(const std::vector<const char*>& Dirs,
                 const std::vector<std::pair<const char*, uint64_t>>& Files) {
  // Each directory and file list ends with a zero byte, and each file carries its name, its
  // directory index, and a zero modification time and length.
  Bytes b;
  for (const char* d : Dirs)
    b.Str(d);
  b.U8(0);
  for (auto& f : Files)
    b.Str(f.first).Uleb(f.second).Uleb(0).Uleb(0);
  b.U8(0);
  return b;
}

// Compile-unit DIE with abbreviation 1: DW_AT_stmt_list as offset 0 of .debug_line, an optional
// inline comp_dir, then the zero that ends its children. The attribute order must match
// LinesAbbrev.
Bytes UnitWithLines(const char* CompDir) {
  Bytes Body;
  Body.Uleb(1).U32(0);
  if (CompDir)
    Body.Str(CompDir);
  Body.U8(0);
  return UnitHeader(4, Body);
}

Bytes LinesAbbrev(bool CompDir) {
  // Built from the same CompDir choice as UnitWithLines, because an abbreviation that lists
  // comp_dir when the unit omits it would shift every later byte.
  std::vector<std::pair<uint64_t, uint64_t>> a = {{DW_AT_stmt_list, DW_FORM_sec_offset}};
  if (CompDir)
    a.push_back({DW_AT_comp_dir, DW_FORM_string});
  return AbbrevTable({{1, DW_TAG_compile_unit, true, a}});
}

// FilesRet and RowsRet keep the return codes; Files and Rows are filled only when the matching
// call returned DW_DLV_OK; Codes holds every report the session collected.
struct LinesResult {
  int FilesRet = 0;
  int RowsRet = 0;
  std::vector<std::string> Files;
  std::vector<std::vector<uint64_t>> Rows; // address, file, line, column
  std::vector<int> Codes;
};

LinesResult Read(const Bytes& Line, const char* CompDir = "C:/work", int UnitVersion = 4) {
  Session s;
  Bytes Info = UnitWithLines(CompDir);
  // Other unit versions get the same body under their own header.
  if (UnitVersion != 4) {
    Bytes Body;
    Body.Uleb(1).U32(0);
    if (CompDir)
      Body.Str(CompDir);
    Body.U8(0);
    Info = UnitHeader(UnitVersion, Body);
  }
  s.Add(".debug_info", Info).Add(".debug_abbrev", LinesAbbrev(CompDir != nullptr));
  s.Add(".debug_line", Line);
  LinesResult r;
  EXPECT_EQ(s.Open(), DW_DLV_OK);
  // The compile-unit DIE follows the unit header directly: offset 11 for version 4 (4+2+4+1 bytes)
  // and 12 for version 5, whose header has one more byte.
  DWARF_DIE* p = s.Die(UnitVersion >= 5 ? 12 : 11);
  EXPECT_NE(p, nullptr);
  // When the DIE is missing, the result keeps its zero return codes and empty lists.
  if (p == nullptr)
    return r;
  const char** pas = nullptr;
  uint64_t n = 0;
  r.FilesRet = dwarf_srcfiles(p, &pas, &n, nullptr);
  // The loop condition stops at once when the call failed, so pas is read only after DW_DLV_OK.
  for (uint64_t i = 0; r.FilesRet == DW_DLV_OK && i < n; i++)
    r.Files.push_back(pas[i]);
  DWARF_LINE_ROW** pap = nullptr;
  // n is reused and now receives the row count.
  r.RowsRet = dwarf_srclines(p, &pap, &n, nullptr);
  for (uint64_t i = 0; r.RowsRet == DW_DLV_OK && i < n; i++) {
    r.Rows.push_back({pap[i]->Addr, pap[i]->File, pap[i]->Line, pap[i]->Column});
  }
  // Reports are gathered after both calls, so codes raised by either one land in Codes.
  for (const Report& rep : s.Reports)
    r.Codes.push_back(rep.Code);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
  return r;
}

bool Has(const std::vector<int>& v, int c) {
  return std::find(v.begin(), v.end(), c) != v.end();
}

Bytes SimpleProgram() {
  Bytes p;
  // Extended opcode: a zero byte, then length 5 for the sub-opcode plus four address bytes.
  p.U8(0).Uleb(5).U8(DW_LNE_set_address).U32(0x8000); // set address
  p.U8(DW_LNS_copy);                                  // row 0x8000 line 1
  p.U8(DW_LNS_advance_line).Sleb(9);                  // line 10
  p.U8(13 + 5 + 2 * 14);                              // special: addr += 2*2, line += 0
  // advance_pc scales its operand by the minimum instruction length: 3*2 = 6, so 0x8004 becomes
  // 0x800A.
  p.U8(DW_LNS_advance_pc).Uleb(3);                    // addr += 6
  p.U8(DW_LNS_advance_line).Sleb(-4);
  p.U8(DW_LNS_set_column).Uleb(7);
  p.U8(DW_LNS_copy);
  p.U8(DW_LNS_const_add_pc); // addr += (255-13)/14 * 2 = 34
  // fixed_advance_pc takes a two-byte operand that is not scaled, so the address grows by exactly
  // 0x10.
  p.U8(DW_LNS_fixed_advance_pc).U16(0x10);
  p.U8(DW_LNS_copy);
  p.U8(0).Uleb(1).U8(DW_LNE_end_sequence); // no row
  return p;
}

TEST(DwarfLines, ProgramRowsOfSpecialAndStandardOpcodes) {
  LinesResult r = Read(LineTable({}, DirsFiles4({}, {{"main.c", 0}}), SimpleProgram()));
  ASSERT_EQ(r.RowsRet, DW_DLV_OK);
  // The last row is 0x800A + 34 + 0x10 = 0x803C; column 7 carries over because nothing resets it
  // between rows.
  std::vector<std::vector<uint64_t>> Expected = {
      {0x8000, 1, 1, 0},
      {0x8004, 1, 10, 0},
      {0x800A, 1, 6, 7},
      {0x800A + 34 + 0x10, 1, 6, 7},
  };
  EXPECT_EQ(r.Rows, Expected);
}

TEST(DwarfLines, UnknownStandardOpcodeConsumesItsDeclaredOperands) {
  LineHeader h;
  // With opcode base 14, opcode 13 is standard and takes its operand count from the thirteenth
  // StdLengths entry.
  h.OpcodeBase = 14;
  h.StdLengths = kStdLengths;
  h.StdLengths.push_back(2); // opcode 13 takes two operands
  Bytes p;
  p.U8(13).Uleb(300).Uleb(400); // would be special opcodes if not consumed
  p.U8(DW_LNS_copy);
  LinesResult r = Read(LineTable(h, DirsFiles4({}, {{"a.c", 0}}), p));
  ASSERT_EQ(r.RowsRet, DW_DLV_OK);
  EXPECT_EQ(r.Rows, (std::vector<std::vector<uint64_t>>{{0, 1, 1, 0}}));
}

TEST(DwarfLines, ZeroLineRangeOrOpcodeBaseIsAMalformedHeader) {
  // Which 0 zeroes line_range, the divisor for special opcodes; Which 1 zeroes opcode_base and
  // writes no operand counts.
  for (int Which = 0; Which < 2; Which++) {
    LineHeader h;
    if (Which == 0) {
      h.LineRange = 0;
    } else {
      h.OpcodeBase = 0;
      h.StdLengths.clear();
    }
    LinesResult r = Read(LineTable(h, DirsFiles4({}, {{"a.c", 0}}), SimpleProgram()));
    EXPECT_EQ(r.RowsRet, DW_DLV_ERROR) << Which;
    EXPECT_TRUE(Has(r.Codes, DWARF_E_LINE_HEADER)) << Which;
  }
}

TEST(DwarfLines, HeaderLengthThatDoesNotMatchIsAMalformedHeader) {
  // -3 ends the header inside the file entry, 5 ends it inside the program, and 100000 points past
  // the whole table.
  for (int Delta : {-3, 5, 100000}) {
    LineHeader h;
    h.HeaderLengthDelta = Delta;
    LinesResult r = Read(LineTable(h, DirsFiles4({}, {{"a.c", 0}}), SimpleProgram()));
    // A bad header length already makes dwarf_srcfiles fail.
    EXPECT_EQ(r.FilesRet, DW_DLV_ERROR) << Delta;
    EXPECT_TRUE(Has(r.Codes, DWARF_E_LINE_HEADER)) << Delta;
  }
}

TEST(DwarfLines, Version4PathsFromCompilationDirectoryAndIncludeDirectories) {
  // In version 4, directory index 0 means the compilation directory and 1 onward index the include
  // list, so main.c in directory 1 becomes C:/work/src/main.c. Absolute directories and absolute
  // file names are used without the compilation directory.
  LinesResult r = Read(LineTable(
      {},
      DirsFiles4({"src", "/usr/include"},
                 {{"main.c", 0}, {"main.c", 1}, {"main.c", 2}, {"C:/x/a.c", 1}, {"/x/a.c", 0}}),
      SimpleProgram()));
  ASSERT_EQ(r.FilesRet, DW_DLV_OK);
  EXPECT_EQ(r.Files, (std::vector<std::string>{"C:/work/main.c", "C:/work/src/main.c",
                                               "/usr/include/main.c", "C:/x/a.c", "/x/a.c"}));
  // Without a compilation directory a name in directory 0 stays as it is.
  r = Read(LineTable({}, DirsFiles4({"src"}, {{"main.c", 0}, {"b.c", 1}}), SimpleProgram()),
           nullptr);
  // src/b.c stays relative too, since no compilation directory is put in front.
  EXPECT_EQ(r.Files, (std::vector<std::string>{"main.c", "src/b.c"}));
}

TEST(DwarfLines, Version4DirectoryIndexBeyondTheList) {
  // Only one include directory exists, so index 1 is the last valid one and 2 fails.
  LinesResult r = Read(LineTable({}, DirsFiles4({"src"}, {{"main.c", 2}}), SimpleProgram()));
  EXPECT_EQ(r.FilesRet, DW_DLV_ERROR);
  EXPECT_TRUE(Has(r.Codes, DWARF_E_LINE_DIR_INDEX));
}

// Version 5 directories (inline strings) and files (path, directory index in
// the given form).
Bytes DirsFiles5(size_t NumDirs, const std::vector<std::pair<const char*, uint64_t>>& Files,
                 uint64_t DirForm, bool WithoutIndexEntry = false) {
  // Directory format: one field, an inline path. Directory 0 is /cu and every later one is the
  // relative name d.
  Bytes b;
  b.U8(1).Uleb(DW_LNCT_path).Uleb(DW_FORM_string);
  b.Uleb(NumDirs);
  for (size_t i = 0; i < NumDirs; i++) {
    b.Str(i == 0 ? "/cu" : "d");
  }
  // File format: two fields, the inline path and the directory index in DirForm; the index bytes
  // below follow that form.
  b.U8(2).Uleb(DW_LNCT_path).Uleb(DW_FORM_string).Uleb(DW_LNCT_directory_index).Uleb(DirForm);
  b.Uleb(Files.size() + (WithoutIndexEntry ? 0 : 0));
  for (auto& f : Files) {
    b.Str(f.first);
    // data2 writes two bytes, data1 one byte and any other form a ULEB, so DirForm must be one of
    // data2, data1 or a ULEB form.
    if (DirForm == DW_FORM_data2)
      b.U16(f.second);
    else if (DirForm == DW_FORM_data1)
      b.U8(f.second);
    else
      b.Uleb(f.second);
  }
  return b;
}

TEST(DwarfLines, Version5DirectoryIndexIsZeroBased) {
  LineHeader h;
  h.Version = 5;
  // Three directories: indexes 0 to 2 are valid, 3 is not.
  LinesResult r =
      Read(LineTable(h, DirsFiles5(3, {{"a.c", 0}, {"b.c", 2}}, DW_FORM_udata), SimpleProgram()),
           "/cu", 5);
  ASSERT_EQ(r.FilesRet, DW_DLV_OK);
  // Directory 0 is /cu itself, while the relative d of directory 2 is joined to the compilation
  // directory: /cu/d/b.c.
  EXPECT_EQ(r.Files, (std::vector<std::string>{"/cu/a.c", "/cu/d/b.c"}));
  r = Read(LineTable(h, DirsFiles5(3, {{"a.c", 3}}, DW_FORM_udata), SimpleProgram()), "/cu", 5);
  EXPECT_EQ(r.FilesRet, DW_DLV_ERROR);
  EXPECT_TRUE(Has(r.Codes, DWARF_E_LINE_DIR_INDEX));
  // A two-byte index selects directory 300 of 301.
  r = Read(LineTable(h, DirsFiles5(301, {{"c.c", 300}}, DW_FORM_data2), SimpleProgram()), "/cu", 5);
  ASSERT_EQ(r.FilesRet, DW_DLV_OK);
  EXPECT_EQ(r.Files, (std::vector<std::string>{"/cu/d/c.c"}));
}

TEST(DwarfLines, Version5FileWithoutDirectoryIndexIsLeftOut) {
  LineHeader h;
  h.Version = 5;
  Bytes b;
  // Both formats have only a path field, so no file names a directory index.
  b.U8(1).Uleb(DW_LNCT_path).Uleb(DW_FORM_string).Uleb(1).Str("/cu");
  b.U8(1).Uleb(DW_LNCT_path).Uleb(DW_FORM_string).Uleb(2).Str("x.c").Str("y.c");
  LinesResult r = Read(LineTable(h, b, SimpleProgram()), "/cu", 5);
  EXPECT_EQ(r.FilesRet, DW_DLV_NO_ENTRY); // no file had both
  // The line program does not need the file names, so the rows still decode.
  EXPECT_EQ(r.RowsRet, DW_DLV_OK);
}

TEST(DwarfLines, MissingStatementListOrLineSection) {
  Session s;
  Bytes Body;
  // The root has only DW_AT_name, so there is no statement list to follow.
  Body.Uleb(1).Str("u").U8(0);
  s.Add(".debug_info", UnitHeader(4, Body));
  s.Add(".debug_abbrev",
        AbbrevTable({{1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}}}));
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = s.Die(11);
  ASSERT_NE(p, nullptr);
  const char** pas;
  uint64_t n;
  DWARF_ERROR Err;
  EXPECT_EQ(dwarf_srcfiles(p, &pas, &n, &Err), DW_DLV_NO_ENTRY);
  EXPECT_EQ(Err.Code, DWARF_E_NO_ATTRIBUTE);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);

  LinesResult r;
  // Second session: the unit has DW_AT_stmt_list, but no .debug_line section is added.
  Session t;
  t.Add(".debug_info", UnitWithLines("/w")).Add(".debug_abbrev", LinesAbbrev(true));
  ASSERT_EQ(t.Open(), DW_DLV_OK);
  p = t.Die(11);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(dwarf_srcfiles(p, &pas, &n, nullptr), DW_DLV_NO_ENTRY);
  const Report* rep = t.Find(DWARF_E_NO_ATTRIBUTE);
  ASSERT_NE(rep, nullptr);
  // The report names what was being read.
  EXPECT_EQ(rep->Texts[0], "source files");
  dwarf_release(t.pDebug, p, DW_DLA_DIE, nullptr);
}

} // namespace
