// Location expressions, location lists and range lists.
#include <gtest/gtest.h>

#include "dwarf_builder.h"
#include "symdb/dwarf/dwarf_private.h"

namespace {

// A unit with a variable whose DW_AT_location has the given form, and a
// subprogram with DW_AT_ranges in the given form.
struct LocUnit {
  int Version = 4;
  uint64_t LocForm = DW_FORM_sec_offset;
  uint64_t RangesForm = DW_FORM_sec_offset;
  // Raw bytes placed after each DIE's abbreviation code, so they must match LocForm and
  // RangesForm.
  Bytes LocValue;     // encoded value of DW_AT_location
  Bytes RangesValue;  // encoded value of DW_AT_ranges
  bool Bases = false; // version 5: DW_AT_loclists_base / DW_AT_rnglists_base 12
};

// Variable DIE offsets: the unit header (11 bytes for version 4, 12 for version 5), the root's
// one-byte abbreviation code, four bytes of low_pc and, in version 5, eight more for the two base
// offsets. Open subtracts those 8 when Bases is false.
const uint64_t kVarOffset4 = 11 + 1 + 4;
const uint64_t kVarOffset5 = 12 + 1 + 4 + 8;

Bytes Abbrev(const LocUnit& u) {
  // Root attributes, in the order Info writes them.
  std::vector<std::pair<uint64_t, uint64_t>> Root = {{DW_AT_low_pc, DW_FORM_addr}};
  if (u.Bases) {
    Root.push_back({DW_AT_loclists_base, DW_FORM_sec_offset});
    Root.push_back({DW_AT_rnglists_base, DW_FORM_sec_offset});
  }
  return AbbrevTable({
      {1, DW_TAG_compile_unit, true, Root},
      {2, DW_TAG_variable, false, {{DW_AT_location, u.LocForm}}},
      {3, DW_TAG_subprogram, false, {{DW_AT_ranges, u.RangesForm}}},
  });
}

Bytes Info(const LocUnit& u, uint64_t LowPC) {
  Bytes b;
  // Root DIE: abbreviation 1, with low_pc written as four bytes.
  b.Uleb(1).U32(LowPC);
  // Both bases are 12, where ListTable's offsets array starts.
  if (u.Bases)
    b.U32(12).U32(12);
  b.Uleb(2).Raw(u.LocValue);
  b.Uleb(3).Raw(u.RangesValue);
  // Ends the root's children; the variable and the subprogram have none of their own.
  b.U8(0);
  return UnitHeader(u.Version, b);
}

struct Opened {
  Session s;
  DWARF_DIE* pVar = nullptr;
  DWARF_DIE* pFunc = nullptr;
  // Releases both DIEs when the test ends, also after a failed ASSERT has returned early from the
  // test body.
  ~Opened() {
    dwarf_release(s.pDebug, pVar, DW_DLA_DIE, nullptr);
    dwarf_release(s.pDebug, pFunc, DW_DLA_DIE, nullptr);
  }
};

void Open(Opened* o, const LocUnit& u, uint64_t LowPC,
          const std::vector<std::pair<const char*, Bytes>>& Extra) {
  o->s.Add(".debug_info", Info(u, LowPC)).Add(".debug_abbrev", Abbrev(u));
  for (auto& e : Extra)
    o->s.Add(e.first, e.second);
  ASSERT_EQ(o->s.Open(), DW_DLV_OK);
  o->pVar = o->s.Die(u.Version >= 5 ? kVarOffset5 - (u.Bases ? 0 : 8) : kVarOffset4);
  ASSERT_NE(o->pVar, nullptr);
  DWARF_ERROR Err;
  // The subprogram is found as the variable's next sibling.
  ASSERT_EQ(dwarf_siblingof_b(o->s.pDebug, o->pVar, &o->pFunc, 1, &Err), DW_DLV_OK);
}

// Decodes the expression of one location-list entry into (op, operand) pairs.
std::vector<std::pair<int, int64_t>> Ops(const DWARF_LOCDESC* d) {
  std::vector<std::pair<int, int64_t>> v;
  // Only Operand1 is kept; tests read Operand2 and Offset from paOps directly.
  for (uint32_t i = 0; i < d->NumOps; i++)
    v.push_back({d->paOps[i].Op, (int64_t)d->paOps[i].Operand1});
  return v;
}

TEST(DwarfExpressions, OperandsAndTheirSigns) {
  Session s;
  Bytes Body;
  Body.Uleb(1).U8(0);
  s.Add(".debug_info", UnitHeader(4, Body))
      .Add(".debug_abbrev", AbbrevTable({{1, DW_TAG_compile_unit, true, {}}}));
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  // const1s reads its byte signed and const1u reads it unsigned, so the same 0xFF gives -1 and
  // 255; DW_OP_addr takes four address bytes, read little-endian.
  const uint8_t Expr[] = {DW_OP_const1s,
                          0xFF,
                          DW_OP_const1u,
                          0xFF,
                          DW_OP_addr,
                          1,
                          2,
                          3,
                          4,
                          DW_OP_fbreg,
                          0x7C,
                          DW_OP_bregx,
                          3,
                          0x7F,
                          DW_OP_skip,
                          0xFE,
                          0xFF,
                          DW_OP_piece,
                          4};
  DWARF_LOCDESC* d = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(dwarf_loclist_from_expr(s.pDebug, nullptr, Expr, sizeof(Expr), &d, &n, nullptr),
            DW_DLV_OK);
  EXPECT_EQ(n, 1u);
  // A bare expression yields one descriptor that covers the whole address space, from 0 to all
  // ones.
  EXPECT_EQ(d->LowPC, 0u);
  EXPECT_EQ(d->HighPC, ~(uint64_t)0);
  std::vector<std::pair<int, int64_t>> Expected = {
      {DW_OP_const1s, -1}, {DW_OP_const1u, 255}, {DW_OP_addr, 0x04030201}, {DW_OP_fbreg, -4},
      {DW_OP_bregx, 3},    {DW_OP_skip, -2},     {DW_OP_piece, 4}};
  EXPECT_EQ(Ops(d), Expected);
  // bregx has two operands: register 3 in Operand1 and the offset -1 in Operand2.
  EXPECT_EQ((int64_t)d->paOps[4].Operand2, -1);
  // Offset is where an operation starts: const1s and const1u take two bytes each, so DW_OP_addr
  // begins at 4.
  EXPECT_EQ(d->paOps[2].Offset, 4u);
  // The caller owns the descriptor and its operation array and frees both with free.
  free(d->paOps);
  free(d);
  // Unknown operations and operands past the end refuse the expression.
  const uint8_t Bad[][3] = {{DW_OP_fbreg, 0x80, 0x80}, {0xE5, 0, 0}, {DW_OP_const2u, 1, 0}};
  const uint64_t Lens[] = {3, 1, 2};
  for (int i = 0; i < 3; i++) {
    DWARF_ERROR Err;
    EXPECT_EQ(dwarf_loclist_from_expr(s.pDebug, nullptr, Bad[i], Lens[i], &d, &n, &Err),
              DW_DLV_ERROR);
    EXPECT_EQ(Err.Code, DWARF_E_LOC_OP) << i;
  }
  // An empty expression is refused as well.
  EXPECT_EQ(dwarf_loclist_from_expr(s.pDebug, nullptr, Expr, 0, &d, &n, nullptr), DW_DLV_ERROR);
}

TEST(DwarfLocLists, DebugLocBaseEntryRangeAndEnd) {
  LocUnit u;
  // In version 3, data4 makes the location an offset into .debug_loc, here 0.
  u.Version = 3;
  u.LocForm = DW_FORM_data4;
  u.LocValue.U32(0);
  u.RangesValue.U32(0);
  Bytes Loc;
  // With four-byte addresses, a begin of all ones marks a base-address entry, and its second word
  // is the new base.
  Loc.U32(0xFFFFFFFF).U32(0x9000);               // base address
  Loc.U32(0x10).U32(0x20).U16(1).U8(DW_OP_reg0); // range, as read
  // Two zero words end the list.
  Loc.U32(0).U32(0);
  Bytes Ranges;
  // Gives the subprogram's range offset 0 an end entry straight away.
  Ranges.U32(0).U32(0);
  Opened o;
  Open(&o, u, 0x8000, {{".debug_loc", Loc}, {".debug_ranges", Ranges}});
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(o.pVar, DW_AT_location, &pA, nullptr), DW_DLV_OK);
  DWARF_LOCDESC** pap = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_OK);
  // All three entries come back, the base and end entries included, each told apart by Kind.
  ASSERT_EQ(n, 3u);
  EXPECT_EQ(pap[0]->Kind, DWARF_LOCDESC_BASE);
  EXPECT_EQ(pap[0]->HighPC, 0x9000u);
  // Entry addresses are returned as read; the 0x9000 base stays only in the base entry.
  EXPECT_EQ(pap[1]->LowPC, 0x10u); // no base added
  EXPECT_EQ(pap[1]->HighPC, 0x20u);
  EXPECT_EQ(Ops(pap[1]), (std::vector<std::pair<int, int64_t>>{{DW_OP_reg0, 0}}));
  EXPECT_EQ(pap[2]->Kind, DWARF_LOCDESC_END);
  dwarf_release(o.s.pDebug, pA, DW_DLA_ATTR, nullptr);
}

TEST(DwarfLocLists, FromVersion4Data4IsAConstantNotAListOffset) {
  LocUnit u;
  u.LocForm = DW_FORM_data4;
  u.LocValue.U32(0);
  u.RangesValue.U32(0);
  Bytes Loc;
  Loc.U32(0x10).U32(0x20).U16(1).U8(DW_OP_reg0).U32(0).U32(0);
  Opened o;
  Open(&o, u, 0, {{".debug_loc", Loc}});
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(o.pVar, DW_AT_location, &pA, nullptr), DW_DLV_OK);
  DWARF_LOCDESC** pap = nullptr;
  uint64_t n = 0;
  // Even with a valid list at offset 0 of .debug_loc, a version 4 data4 value is not followed, so
  // no list is found.
  EXPECT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_NO_ENTRY);
  dwarf_release(o.s.pDebug, pA, DW_DLA_ATTR, nullptr);
}

TEST(DwarfLocLists, ExprlocIsNotAList) {
  LocUnit u;
  u.LocForm = DW_FORM_exprloc;
  u.LocValue.Uleb(1).U8(DW_OP_reg1);
  u.RangesValue.U32(0);
  Opened o;
  Open(&o, u, 0, {});
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(o.pVar, DW_AT_location, &pA, nullptr), DW_DLV_OK);
  DWARF_LOCDESC** pap = nullptr;
  uint64_t n = 0;
  EXPECT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_NO_ENTRY);
  // The refusal is reported with the attribute, the wanted class and the form found.
  const Report* r = o.s.Find(DWARF_E_BAD_FORM);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Texts, (std::vector<std::string>{"DW_AT_location", "loclist", "DW_FORM_exprloc"}));
  dwarf_release(o.s.pDebug, pA, DW_DLA_ATTR, nullptr);
}

// A ".debug_loclists" / ".debug_rnglists" contribution: 12-byte header, an
// offsets array of one entry (relative value 4) and the given lists.
Bytes ListTable(const Bytes& Lists) {
  Bytes Body;
  // Version 5, address size 4, segment selector size 0, one offset entry, then that entry, 4. With
  // the 4-byte unit_length the header is 12 bytes, so the array starts at 12 and its entry points
  // to 12 + 4 = 16, where Lists begin.
  Body.U16(5).U8(4).U8(0).U32(1).U32(4);
  Body.Raw(Lists);
  Bytes t;
  return t.U32(Body.Size()).Raw(Body);
}

TEST(DwarfLocLists, LoclistsBaseAddressAndOffsetPair) {
  // At 16 (array start 12 + 4): base 0x9000, pair 0x10-0x20, end.
  Bytes Lists;
  Lists.U8(DW_LLE_base_address).U32(0x9000);
  Lists.U8(DW_LLE_offset_pair).Uleb(0x10).Uleb(0x20).Uleb(1).U8(DW_OP_reg3);
  Lists.U8(DW_LLE_end_of_list);
  // sec_offset 16 names the list directly; loclistx 0 reads slot 0 of the array at loclists_base
  // 12 and gets 12 + 4 = 16. Both must yield the same entry.
  for (bool ByIndex : {false, true}) {
    LocUnit u;
    u.Version = 5;
    u.Bases = true;
    u.LocForm = ByIndex ? DW_FORM_loclistx : DW_FORM_sec_offset;
    if (ByIndex) {
      u.LocValue.Uleb(0);
    } else {
      u.LocValue.U32(16);
    }
    u.RangesValue.U32(16);
    Opened o;
    // The unit's low_pc 0x100 is overridden by the base_address entry, so the pair becomes 0x9010
    // to 0x9020 rather than 0x110 to 0x120.
    Open(&o, u, 0x100, {{".debug_loclists", ListTable(Lists)}});
    DWARF_ATTRIBUTE* pA = nullptr;
    ASSERT_EQ(dwarf_attr_create(o.pVar, DW_AT_location, &pA, nullptr), DW_DLV_OK);
    DWARF_LOCDESC** pap = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_OK) << ByIndex;
    // Unlike .debug_loc, only the located range is returned here; the base and end entries are not
    // counted.
    ASSERT_EQ(n, 1u);
    EXPECT_EQ(pap[0]->LowPC, 0x9010u);
    EXPECT_EQ(pap[0]->HighPC, 0x9020u);
    EXPECT_EQ(Ops(pap[0]), (std::vector<std::pair<int, int64_t>>{{DW_OP_reg3, 0}}));
    dwarf_release(o.s.pDebug, pA, DW_DLA_ATTR, nullptr);
  }
}

TEST(DwarfLocLists, OffsetPairWithoutABaseIsReported) {
  Bytes Lists;
  Lists.U8(DW_LLE_offset_pair).Uleb(1).Uleb(2).Uleb(1).U8(DW_OP_reg3).U8(DW_LLE_end_of_list);
  LocUnit u;
  u.Version = 5;
  u.LocValue.U32(16);
  u.RangesValue.U32(0);
  Session s;
  // A unit without DW_AT_low_pc.
  Bytes Body;
  // The root has abbreviation 1 and no attributes; the variable has location offset 16. With no
  // low_pc and no base entry, the offset pair has nothing to be added to.
  Body.Uleb(1).Uleb(2).U32(16).U8(0);
  s.Add(".debug_info", UnitHeader(5, Body));
  s.Add(".debug_abbrev",
        AbbrevTable({{1, DW_TAG_compile_unit, true, {}},
                     {2, DW_TAG_variable, false, {{DW_AT_location, DW_FORM_sec_offset}}}}));
  s.Add(".debug_loclists", ListTable(Lists));
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  // Variable DIE: the 12-byte version 5 header plus the root's one-byte code.
  DWARF_DIE* p = s.Die(13);
  ASSERT_NE(p, nullptr);
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(p, DW_AT_location, &pA, nullptr), DW_DLV_OK);
  DWARF_LOCDESC** pap = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_OK);
  ASSERT_EQ(n, 1u);
  // The entry is still returned, marked DWARF_LOCDESC_NO_BASE, and the call succeeds while the
  // missing base is reported.
  EXPECT_EQ(pap[0]->Kind, DWARF_LOCDESC_NO_BASE);
  EXPECT_TRUE(s.Reported(DWARF_E_LOCLIST_NO_BASE));
  dwarf_release(s.pDebug, pA, DW_DLA_ATTR, nullptr);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

TEST(DwarfLocLists, ExpressionPastTheSectionAndMissingSection) {
  LocUnit u;
  u.Version = 3;
  u.LocForm = DW_FORM_data4;
  u.LocValue.U32(0);
  u.RangesValue.U32(0);
  Bytes Loc;
  // The entry declares 50 expression bytes, but only one follows.
  Loc.U32(0x10).U32(0x20).U16(50).U8(DW_OP_reg0);
  {
    Opened o;
    Open(&o, u, 0, {{".debug_loc", Loc}});
    DWARF_ATTRIBUTE* pA = nullptr;
    ASSERT_EQ(dwarf_attr_create(o.pVar, DW_AT_location, &pA, nullptr), DW_DLV_OK);
    DWARF_LOCDESC** pap;
    uint64_t n;
    EXPECT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_ERROR);
    EXPECT_TRUE(o.s.Reported(DWARF_E_LOC_EXPR_LENGTH));
    dwarf_release(o.s.pDebug, pA, DW_DLA_ATTR, nullptr);
  }
  {
    Opened o;
    // Same unit, with no .debug_loc at all.
    Open(&o, u, 0, {});
    DWARF_ATTRIBUTE* pA = nullptr;
    ASSERT_EQ(dwarf_attr_create(o.pVar, DW_AT_location, &pA, nullptr), DW_DLV_OK);
    DWARF_LOCDESC** pap;
    uint64_t n;
    EXPECT_EQ(dwarf_loclist_n(pA, &pap, &n, nullptr), DW_DLV_NO_ENTRY);
    bool Named = false;
    // Named becomes true if any report is NO_SECTION with .debug_loc as its only text.
    for (const Report& r : o.s.Reports) {
      Named |= r.Code == DWARF_E_NO_SECTION && r.Texts == std::vector<std::string>{".debug_loc"};
    }
    EXPECT_TRUE(Named);
    EXPECT_TRUE(o.s.Reported(DWARF_E_NO_LOCLIST));
    dwarf_release(o.s.pDebug, pA, DW_DLA_ATTR, nullptr);
  }
}

TEST(DwarfRanges, RangesAndRnglistsAreKeptApart) {
  // A version 4 unit and a version 5 unit ask for lists at the same offset 16
  // of their own sections.
  Bytes Ranges;
  // Offset 16 is the third entry, 0x10 to 0x20, followed by an end entry at 24.
  Ranges.U32(0).U32(0).U32(0).U32(0); // offsets 0 and 8: end entries
  Ranges.U32(0x10).U32(0x20).U32(0).U32(0);
  Bytes Rng;
  // At offset 16 of .debug_rnglists: one start_end entry, then the end.
  Rng.U8(DW_RLE_start_end).U32(0xA000).U32(0xA100).U8(DW_RLE_end_of_list);
  Bytes RngTable = ListTable(Rng);
  Bytes Abb = AbbrevTable({{1,
                            DW_TAG_compile_unit,
                            false,
                            {{DW_AT_low_pc, DW_FORM_addr}, {DW_AT_ranges, DW_FORM_sec_offset}}}});
  Bytes B4, B5;
  // Both units' roots: abbreviation 1, low_pc 0x1000 and ranges offset 16.
  B4.Uleb(1).U32(0x1000).U32(16);
  B5.Uleb(1).U32(0x1000).U32(16);
  Bytes Info = UnitHeader(4, B4);
  // The second unit starts where the first ends, and its root is 12 bytes in.
  uint64_t U5 = Info.Size();
  Info.Raw(UnitHeader(5, B5));
  Session s;
  s.Add(".debug_info", Info).Add(".debug_abbrev", Abb);
  s.Add(".debug_ranges", Ranges).Add(".debug_rnglists", RngTable);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p4 = s.Die(11);
  DWARF_DIE* p5 = s.Die(U5 + 12);
  ASSERT_NE(p4, nullptr);
  ASSERT_NE(p5, nullptr);
  DWARF_RANGE* pa = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(dwarf_get_die_ranges(p4, &pa, &n, nullptr), DW_DLV_OK);
  ASSERT_EQ(n, 2u);
  // The version 4 unit reads .debug_ranges: begin 0x10 comes back as read, not rebased on low_pc
  // 0x1000.
  EXPECT_EQ(pa[0].Kind, (uint32_t)DWARF_RANGE_OFFSET_PAIR);
  EXPECT_EQ(pa[0].Begin, 0x10u);
  EXPECT_EQ(pa[1].Kind, (uint32_t)DWARF_RANGE_END);
  ASSERT_EQ(dwarf_get_die_ranges(p5, &pa, &n, nullptr), DW_DLV_OK);
  ASSERT_EQ(n, 2u);
  // The version 5 unit reads .debug_rnglists at the same offset and gets the absolute range
  // instead.
  EXPECT_EQ(pa[0].Kind, (uint32_t)DWARF_RANGE_ABSOLUTE);
  EXPECT_EQ(pa[0].Begin, 0xA000u);
  EXPECT_EQ(pa[0].End, 0xA100u);
  uint64_t Bytes = 0;
  // Reading by offset through the first unit also uses .debug_ranges; the byte count out is 16,
  // for two 8-byte entries.
  ASSERT_EQ(dwarf_get_ranges(s.pDebug, p4->pCU, 16, &pa, &n, &Bytes, nullptr), DW_DLV_OK);
  EXPECT_EQ(pa[0].Begin, 0x10u);
  EXPECT_EQ(Bytes, 16u);
  dwarf_release(s.pDebug, p4, DW_DLA_DIE, nullptr);
  dwarf_release(s.pDebug, p5, DW_DLA_DIE, nullptr);
}

TEST(DwarfRanges, RnglistxNamesASlotOfTheOffsetsArray) {
  // The offsets array's only slot says 4: the list starts at 12 + 4 = 16.
  Bytes Rng;
  Rng.U8(DW_RLE_base_address).U32(0x7000);
  Rng.U8(DW_RLE_offset_pair).Uleb(4).Uleb(8);
  Rng.U8(DW_RLE_start_length).U32(0xB000).Uleb(0x20);
  Rng.U8(DW_RLE_end_of_list);
  LocUnit u;
  u.Version = 5;
  u.Bases = true;
  // An exprloc location keeps the variable simple, since only the subprogram's ranges are checked.
  u.LocForm = DW_FORM_exprloc;
  u.LocValue.Uleb(1).U8(DW_OP_reg0);
  u.RangesForm = DW_FORM_rnglistx;
  // Slot 0 of the array at rnglists_base 12 holds 4, so the list starts at 16.
  u.RangesValue.Uleb(0);
  Opened o;
  Open(&o, u, 0, {{".debug_rnglists", ListTable(Rng)}});
  DWARF_RANGE* pa = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(dwarf_get_die_ranges(o.pFunc, &pa, &n, nullptr), DW_DLV_OK);
  ASSERT_EQ(n, 4u);
  // Base entries are returned with their address in End.
  EXPECT_EQ(pa[0].Kind, (uint32_t)DWARF_RANGE_BASE);
  EXPECT_EQ(pa[0].End, 0x7000u);
  EXPECT_EQ(pa[1].Kind, (uint32_t)DWARF_RANGE_OFFSET_PAIR);
  // The offset pair keeps its raw begin of 4 instead of 0x7004.
  EXPECT_EQ(pa[1].Begin, 4u);
  EXPECT_EQ(pa[2].Begin, 0xB000u);
  // start_length gives End = 0xB000 + 0x20.
  EXPECT_EQ(pa[2].End, 0xB020u);
  EXPECT_EQ(pa[3].Kind, (uint32_t)DWARF_RANGE_END);
}

} // namespace
