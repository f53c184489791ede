// Macro sets of ".debug_macinfo" and ".debug_macro".
#include <gtest/gtest.h>

#include "dwarf_builder.h"

namespace {

Bytes MinimalInfo() {
  Bytes Body;
  Body.Uleb(1).U8(0);
  return UnitHeader(4, Body);
}

struct MacroSession {
  Session s;
  // A null Name adds no macro section; pStr adds .debug_str for the strp entries.
  explicit MacroSession(const char* Name, const Bytes& Data, const Bytes* pStr = nullptr) {
    s.Add(".debug_info", MinimalInfo())
        .Add(".debug_abbrev", AbbrevTable({{1, DW_TAG_compile_unit, false, {}}}));
    if (Name)
      s.Add(Name, Data);
    if (pStr)
      s.Add(".debug_str", *pStr);
    EXPECT_EQ(s.Open(), DW_DLV_OK);
  }
  int Get(uint32_t Set, uint64_t Max, uint64_t* pCount, DWARF_MACRO_ENTRY** ppa) {
    // Set picks the Nth macro set in section order, and Max caps the entries returned; 0 leaves
    // them uncapped, as the tests show.
    return dwarf_get_macro_details(s.pDebug, Set, Max, pCount, ppa, nullptr);
  }
};

TEST(DwarfMacros, MacinfoSetCountsItsTerminatingEntry) {
  Bytes m;
  m.U8(DW_MACRO_define).Uleb(3).Str("A 1").U8(0);
  m.U8(DW_MACRO_define).Uleb(4).Str("B 2").U8(DW_MACRO_undef).Uleb(5).Str("A").U8(0);
  MacroSession ms(".debug_macinfo", m);
  uint64_t n = 0;
  DWARF_MACRO_ENTRY* pa = nullptr;
  ASSERT_EQ(ms.Get(0, 0, &n, &pa), DW_DLV_OK);
  // The zero terminator counts as an entry, so set 0 has 2: the define, and the terminator with
  // Type 0.
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(pa[0].Line, 3u);
  EXPECT_STREQ(pa[0].sText, "A 1");
  // No start_file came first, so the file is all ones.
  EXPECT_EQ(pa[0].File, ~(uint64_t)0);
  EXPECT_EQ(pa[1].Type, 0);
  ASSERT_EQ(ms.Get(0, 1, &n, &pa), DW_DLV_OK);
  EXPECT_EQ(n, 1u);
  ASSERT_EQ(ms.Get(1, 0, &n, &pa), DW_DLV_OK);
  // Set 1 gives define, undef and terminator: 3 entries.
  EXPECT_EQ(n, 3u);
  EXPECT_STREQ(pa[1].sText, "A");
  EXPECT_EQ(ms.Get(2, 0, &n, &pa), DW_DLV_NO_ENTRY);
}

TEST(DwarfMacros, NoMacroSectionIsReportedOnce) {
  MacroSession ms(nullptr, Bytes());
  uint64_t n;
  DWARF_MACRO_ENTRY* pa;
  // Asked for twice, but reported only once.
  EXPECT_EQ(ms.Get(0, 0, &n, &pa), DW_DLV_NO_ENTRY);
  EXPECT_EQ(ms.Get(0, 0, &n, &pa), DW_DLV_NO_ENTRY);
  int Count = 0;
  for (const Report& r : ms.s.Reports)
    Count += r.Code == DWARF_E_NO_MACRO_SECTION;
  EXPECT_EQ(Count, 1);
}

TEST(DwarfMacros, StartFileStackGivesEachEntryItsFile) {
  Bytes m;
  // Pushes files 1, 2 and 3, pops back to 2, then defines X, so the define gets file 2.
  m.U8(DW_MACRO_start_file).Uleb(0).Uleb(1);
  m.U8(DW_MACRO_start_file).Uleb(1).Uleb(2);
  m.U8(DW_MACRO_start_file).Uleb(2).Uleb(3);
  m.U8(DW_MACRO_end_file);
  m.U8(DW_MACRO_define).Uleb(9).Str("X");
  m.U8(0);
  MacroSession ms(".debug_macinfo", m);
  uint64_t n;
  DWARF_MACRO_ENTRY* pa;
  ASSERT_EQ(ms.Get(0, 0, &n, &pa), DW_DLV_OK);
  // Six entries: three start_file, the end_file, the define and the terminator; pa[2] is the third
  // start_file.
  ASSERT_EQ(n, 6u);
  EXPECT_EQ(pa[2].File, 3u);
  EXPECT_EQ(pa[4].File, 2u);
}

TEST(DwarfMacros, FileStackUnderflowAndOverflowAreErrors) {
  Bytes Under;
  Under.U8(DW_MACRO_define).Uleb(1).Str("K").U8(0); // set 0 is good
  // Set 1 opens with end_file while no file is open.
  Under.U8(DW_MACRO_end_file).U8(0);
  MacroSession a(".debug_macinfo", Under);
  uint64_t n;
  DWARF_MACRO_ENTRY* pa;
  EXPECT_EQ(a.Get(0, 0, &n, &pa), DW_DLV_OK);
  EXPECT_EQ(a.Get(1, 0, &n, &pa), DW_DLV_NO_ENTRY);
  const Report* r = a.s.Find(DWARF_E_MACRO_FILE_STACK);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Func, "_dwarf_macinfo_parse");

  Bytes Over;
  // As many pushes as the stack size is already too many, and the set is refused.
  for (int i = 0; i < DWARF_MACRO_FILE_STACK_SIZE; i++)
    Over.U8(DW_MACRO_start_file).Uleb(0).Uleb(1);
  Over.U8(0);
  MacroSession b(".debug_macinfo", Over);
  EXPECT_EQ(b.Get(0, 0, &n, &pa), DW_DLV_NO_ENTRY);
  EXPECT_TRUE(b.s.Reported(DWARF_E_MACRO_FILE_STACK));
}

TEST(DwarfMacros, DebugMacroHeaderOperandTableAndStrings) {
  Bytes Str;
  Str.Str("S 7");
  Bytes m;
  // With flag bit 0x01 clear, offsets are four bytes: the line offset here and the strp and import
  // offsets below.
  m.U16(5).U8(0x06).U32(0);                   // flags: line offset, operand table
  m.U8(1).U8(0xE5).Uleb(1).U8(DW_FORM_udata); // vendor 0xE5: one udata operand
  m.U8(0xE5).Uleb(300);
  m.U8(DW_MACRO_define_strp).Uleb(2).U32(0);
  m.U8(DW_MACRO_import).U32(0x40);
  m.U8(0);
  MacroSession ms(".debug_macro", m, &Str);
  uint64_t n;
  DWARF_MACRO_ENTRY* pa;
  ASSERT_EQ(ms.Get(0, 0, &n, &pa), DW_DLV_OK);
  // Four entries: the vendor entry, define_strp, import and the terminator. The strp text comes
  // from offset 0 of .debug_str, and import keeps its 0x40 offset.
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(pa[0].Type, 0xE5);
  EXPECT_STREQ(pa[1].sText, "S 7");
  EXPECT_EQ(pa[2].Offset, 0x40u);
}

TEST(DwarfMacros, UnknownTypeAndOperandTableBeyondTheSection) {
  Bytes Unknown;
  Unknown.U8(0x42).U8(0);
  MacroSession a(".debug_macinfo", Unknown);
  uint64_t n;
  DWARF_MACRO_ENTRY* pa;
  EXPECT_EQ(a.Get(0, 0, &n, &pa), DW_DLV_NO_ENTRY);
  EXPECT_TRUE(a.s.Reported(DWARF_E_MACRO_TYPE));

  Bytes Table;
  // Flags 0x04 has no line-offset bit, so the operand table follows at once; it claims 50 forms
  // for opcode 0xE0, but only one byte remains.
  Table.U16(5).U8(0x04).U8(1).U8(0xE0).Uleb(50).U8(DW_FORM_udata);
  MacroSession b(".debug_macro", Table);
  EXPECT_EQ(b.Get(0, 0, &n, &pa), DW_DLV_NO_ENTRY);
  EXPECT_TRUE(b.s.Reported(DWARF_E_MACRO_OPERANDS));
}

} // namespace
