// Reports for malformed input that the other tests do not reach, and bounded
// walks along type chains.
#include <gtest/gtest.h>

#include "dwarf_builder.h"
#include "symdb/dwarf/dwarf_private.h"

namespace {

// A version 4 unit whose root DIE uses abbreviation 1 and sits at offset 11. With Children set, a
// 0 byte ends the child list at once.
Bytes RootOnly(bool Children) {
  Bytes Body;
  Body.Uleb(1);
  if (Children)
    Body.U8(0);
  return UnitHeader(4, Body);
}

Bytes RootAbbrev(bool Children) {
  return AbbrevTable({{1, DW_TAG_compile_unit, Children, {}}});
}

// .debug_str is declared as 100 bytes but has no data behind it. The reader needs that section, so
// init fails; .bss has the same shape but is not needed.
TEST(DwarfErrorReports, ObjectAccessFailureOnASectionTheReaderNeeds) {
  Bytes Info = RootOnly(false);
  Bytes Abbrev = RootAbbrev(false);
  TESTELF_SECTION Secs[] = {
      {".debug_info", Info.b.data(), Info.Size(), 0},
      {".debug_abbrev", Abbrev.b.data(), Abbrev.Size(), 0},
      {".debug_str", nullptr, 100, 0}, // no bytes in the file
      {".bss", nullptr, 100, 0},       // not needed: tolerated
  };
  ELF_HANDLE h = TESTELF_FromSections(Secs, 4, 1, ELF_ENC_LITTLE);
  DWARF_DEBUG* p = nullptr;
  DWARF_ERROR Err;
  // With no callback, the failure can only be read from Err.
  EXPECT_EQ(dwarf_elf_init(h, DWARF_MODE_READ, nullptr, nullptr, &p, &Err), DW_DLV_ERROR);
  EXPECT_EQ(Err.Code, DWARF_E_OBJ_ACCESS);
  EXPECT_STREQ(dwarf_errname(Err.Code), "DWARF_E_OBJ_ACCESS");
  EXPECT_STREQ(Err.sFunc, "_dwarf_consumer_init");
  TESTELF_Close(h);
  // Dropping .debug_str while keeping .bss makes init succeed, which shows the failure came from
  // .debug_str alone.
  TESTELF_SECTION WithBss[] = {Secs[0], Secs[1], Secs[3]};
  h = TESTELF_FromSections(WithBss, 3, 1, ELF_ENC_LITTLE);
  ASSERT_EQ(dwarf_elf_init(h, DWARF_MODE_READ, nullptr, nullptr, &p, &Err), DW_DLV_OK);
  dwarf_close(p);
  TESTELF_Close(h);
}

// A single version 3 CIE with no FDE after it. The list answers NO_ENTRY and names the section in
// the report.
TEST(DwarfErrorReports, FrameSectionWithoutFdes) {
  Bytes Cie;
  Cie.U32(0xFFFFFFFFu).U8(3).Str("").Uleb(2).Sleb(-4).Uleb(14);
  Bytes Frame;
  Frame.U32(Cie.Size()).Raw(Cie);
  Session s;
  s.Add(".debug_info", RootOnly(false))
      .Add(".debug_abbrev", RootAbbrev(false))
      .Add(".debug_frame", Frame);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_CIE** pc;
  DWARF_FDE** pf;
  uint64_t nc, nf;
  EXPECT_EQ(dwarf_get_fde_list(s.pDebug, &pc, &nc, &pf, &nf, nullptr), DW_DLV_NO_ENTRY);
  const Report* r = s.Find(DWARF_E_NO_FRAME_LIST);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Texts, std::vector<std::string>{".debug_frame"});
  EXPECT_EQ(r->Func, "dwarf_get_fde_list");
}

// The version 4 CIE gives address size 4 and segment size 9. The bad segment size is reported, but
// parsing still continues with code alignment 2 and return register 14.
TEST(DwarfErrorReports, Version4CieSegmentSizeAboveEight) {
  Bytes Cie;
  Cie.U32(0xFFFFFFFFu).U8(4).Str("").U8(4).U8(9).Uleb(2).Sleb(-4).Uleb(14);
  Cie.U8(DW_CFA_def_cfa).Uleb(13).Uleb(0);
  Bytes Frame;
  Frame.U32(Cie.Size()).Raw(Cie);
  Bytes Fde;
  Fde.U32(0).U32(0x100).U32(4);
  Frame.U32(Fde.Size()).Raw(Fde);
  Session s;
  s.Add(".debug_info", RootOnly(false))
      .Add(".debug_abbrev", RootAbbrev(false))
      .Add(".debug_frame", Frame);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_CIE** pc;
  DWARF_FDE** pf;
  uint64_t nc, nf;
  ASSERT_EQ(dwarf_get_fde_list(s.pDebug, &pc, &nc, &pf, &nf, nullptr), DW_DLV_OK);
  EXPECT_TRUE(s.Reported(DWARF_E_CIE_SEG_SIZE));
  EXPECT_EQ(pc[0]->CodeAlign, 2u); // read on from the right place
  EXPECT_EQ(pc[0]->RaReg, 14u);
}

TEST(DwarfErrorReports, ChildrenRunningPastTheUnitAndNoCurrentUnit) {
  Session s;
  Bytes Body;
  Body.Uleb(1); // says it has children, but the unit ends here
  s.Add(".debug_info", UnitHeader(4, Body)).Add(".debug_abbrev", RootAbbrev(true));
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = nullptr;
  DWARF_ERROR Err;
  // Passing a null DIE before any unit has been entered leaves no unit to search, which is a
  // separate error from a missing DIE.
  EXPECT_EQ(dwarf_siblingof_b(s.pDebug, nullptr, &p, 1, &Err), DW_DLV_ERROR);
  EXPECT_EQ(Err.Code, DWARF_E_NO_CURRENT_UNIT);
  // The root is at offset 11: a 4-byte length plus 7 header bytes.
  p = s.Die(11);
  ASSERT_NE(p, nullptr);
  DWARF_DIE* c = nullptr;
  // The abbreviation promises children, yet the unit ends right after the root's code byte, so no
  // child is found.
  EXPECT_EQ(dwarf_child_b(p, &c, 1, &Err), DW_DLV_NO_ENTRY);
  EXPECT_EQ(Err.Code, DWARF_E_NO_DIE);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

// A version 5 header with an empty body is 12 bytes and holds no root DIE, so DW_AT_addr_base has
// nowhere to come from. These calls return the error code itself rather than a DW_DLV value.
TEST(DwarfErrorReports, UnitBaseUnavailable) {
  Session s;
  Bytes Info = UnitHeader(5, Bytes()); // a unit without a root DIE
  s.Add(".debug_info", Info).Add(".debug_abbrev", RootAbbrev(false));
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  ASSERT_EQ(dwarf_next_unit_header(s.pDebug, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DW_DLV_OK);
  uint64_t v;
  EXPECT_EQ(dwarf_unit_attr(dwarf_current_cu(s.pDebug, 1), DW_AT_addr_base, &v, nullptr),
            DWARF_E_UNIT_BASE);
  EXPECT_EQ(dwarf_unit_addr_base(nullptr, &v, nullptr), DWARF_E_ARGUMENT);
}

// Both base attributes use index forms, and resolving an index needs the base it names. The reader
// has to give up instead of calling itself again.
TEST(DwarfErrorReports, BaseAttributesInIndexedFormsDoNotRecurse) {
  Bytes Abb = AbbrevTable({{1,
                            DW_TAG_compile_unit,
                            false,
                            {{DW_AT_name, DW_FORM_strx1},
                             {DW_AT_str_offsets_base, DW_FORM_strx1},
                             {DW_AT_addr_base, DW_FORM_addrx1},
                             {DW_AT_low_pc, DW_FORM_addrx1}}}});
  Bytes Body;
  // Abbreviation code 1, then one index byte of 0 for each of the four attributes. The root sits
  // at 12, just after the version 5 header.
  Body.Uleb(1).U8(0).U8(0).U8(0).U8(0);
  Session s;
  s.Add(".debug_info", UnitHeader(5, Body)).Add(".debug_abbrev", Abb);
  s.Add(".debug_str", Bytes{'a', 0}).Add(".debug_str_offsets", Bytes{0, 0, 0, 0, 0, 0, 0, 0});
  s.Add(".debug_addr", Bytes{0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = s.Die(12);
  ASSERT_NE(p, nullptr);
  const char* t = "x";
  // The call succeeds but sets the string to null, because the name's index cannot be resolved.
  EXPECT_EQ(dwarf_attrval_string(p, DW_AT_name, &t, nullptr), DW_DLV_OK);
  EXPECT_EQ(t, nullptr);
  // The unresolvable base reads as 0, as any failed index resolution does.
  uint64_t v = 1;
  (void)dwarf_unit_low_pc(p->pCU, &v, nullptr);
  EXPECT_EQ(v, 0u);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

TEST(DwarfErrorReports, BadListTableHeadersAreReturnedNotReported) {
  Bytes Abb =
      AbbrevTable({{1, DW_TAG_compile_unit, true, {}},
                   {2,
                    DW_TAG_variable,
                    false,
                    {{DW_AT_location, DW_FORM_sec_offset}, {DW_AT_ranges, DW_FORM_sec_offset}}}});
  Bytes Body;
  // Root code 1 at offset 12, then the variable at 13, whose location and ranges both point to
  // offset 12 of their list sections. A final 0 closes the root's children.
  Body.Uleb(1).Uleb(2).U32(12).U32(12).U8(0);
  Bytes BadTable;
  // The length of 20 covers version 4, address size 4, segment size 0, an offset count of 0 and 12
  // zero bytes (2+1+1+4+12).
  BadTable.U32(20).U16(4).U8(4).U8(0).U32(0).Raw(Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Session s;
  s.Add(".debug_info", UnitHeader(5, Body)).Add(".debug_abbrev", Abb);
  s.Add(".debug_loclists", BadTable).Add(".debug_rnglists", BadTable);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = s.Die(13);
  ASSERT_NE(p, nullptr);
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(p, DW_AT_location, &pA, nullptr), DW_DLV_OK);
  DWARF_LOCDESC** pap;
  uint64_t n;
  // The loclist read reports NO_LOCLIST. The ranges read below also comes back NO_ENTRY, and
  // neither header error shows up among the reports.
  EXPECT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_NO_ENTRY);
  EXPECT_TRUE(s.Reported(DWARF_E_NO_LOCLIST));
  DWARF_RANGE* pr;
  EXPECT_EQ(dwarf_get_die_ranges(p, &pr, &n, nullptr), DW_DLV_NO_ENTRY);
  EXPECT_FALSE(s.Reported(DWARF_E_LOCLIST_HEADER));
  EXPECT_FALSE(s.Reported(DWARF_E_RNGLIST_HEADER));
  dwarf_release(s.pDebug, pA, DW_DLA_ATTR, nullptr);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

TEST(DwarfTypeChains, CyclesEndAtTheChainLimit) {
  Bytes Abb = AbbrevTable(
      {{1, DW_TAG_compile_unit, true, {}},
       {2, DW_TAG_typedef, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref4}}},
       {3, DW_TAG_const_type, false, {{DW_AT_type, DW_FORM_ref_addr}}}});
  Bytes Body;
  // Offsets follow from the sizes: the code byte, the name with its terminator, then the 4-byte
  // reference, e.g. 12 + 1 + 2 + 4 = 19. The unit starts at section offset 0, so the unit-relative
  // ref4 and the section-relative ref_addr name the same DIEs here.
  Body.Uleb(1);                    // 11
  Body.Uleb(2).Str("A").U32(19);   // 12 -> 19
  Body.Uleb(3).U32(12);            // 19 -> 12 (through ref_addr)
  Body.Uleb(2).Str("S").U32(24);   // 24 -> itself
  Body.Uleb(2).Str("O").U32(5000); // 31 -> outside the unit
  Body.U8(0);
  Session s;
  s.Add(".debug_info", UnitHeader(4, Body)).Add(".debug_abbrev", Abb);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  // The chain from 12 loops 12, 19, 12 and the chain from 24 points to itself. Each hop keeps
  // resolving, so only the loop's own cap of DWARF_MAX_TYPE_CHAIN ends the walk.
  for (uint64_t Start : {12u, 24u}) {
    DWARF_DIE* pCur = s.Die(Start);
    ASSERT_NE(pCur, nullptr);
    int Hops = 0;
    std::vector<uint64_t> Seen;
    while (Hops < DWARF_MAX_TYPE_CHAIN) {
      DWARF_DIE* pNext = nullptr;
      int r = dwarf_typeof(pCur, &pNext, nullptr);
      // Each DIE is released as soon as its successor is known, so at most two DIEs are held at a
      // time.
      dwarf_release(s.pDebug, pCur, DW_DLA_DIE, nullptr);
      pCur = nullptr;
      if (r != DW_DLV_OK)
        break;
      Seen.push_back(pNext->Offset);
      pCur = pNext;
      Hops++;
    }
    dwarf_release(s.pDebug, pCur, DW_DLA_DIE, nullptr);
    EXPECT_EQ(Hops, DWARF_MAX_TYPE_CHAIN) << Start;
    EXPECT_EQ(Seen[0], Start == 12 ? 19u : 24u);
    if (Start == 12) {
      EXPECT_EQ(Seen[1], 12u);
    }
  }
  DWARF_DIE* pO = s.Die(31);
  ASSERT_NE(pO, nullptr);
  DWARF_DIE* pT = nullptr;
  // The reference to 5000 falls outside the unit, so typeof answers NO_ENTRY and reports that no
  // DIE is at that offset.
  EXPECT_EQ(dwarf_typeof(pO, &pT, nullptr), DW_DLV_NO_ENTRY);
  EXPECT_TRUE(s.Reported(DWARF_E_NO_DIE_AT_OFFSET));
  dwarf_release(s.pDebug, pO, DW_DLA_DIE, nullptr);
}

} // namespace
