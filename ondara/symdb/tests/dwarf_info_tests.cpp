// Units, abbreviations, DIE navigation and attribute values.
#include <gtest/gtest.h>

#include <cstring>

#include "dwarf_builder.h"
#include "symdb/dwarf/dwarf_private.h"

namespace {

// 4 length bytes + 2 version bytes + 4 abbreviation offset bytes + 1 address size byte = 11.
// Version 5 adds a unit type byte, which gives 12.
const uint64_t kV4Header = 11; // first DIE of a 32-bit version 2-4 unit
const uint64_t kV5Header = 12;

// Abbreviations most tests share: a unit with children, a named variable with
// a type, a named base type.
Bytes CommonAbbrev() {
  // Codes 1 to 3 match the DIEs that SimpleBody writes. Only code 1 has children.
  return AbbrevTable({
      {1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
      {2, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref4}}},
      {3,
       DW_TAG_base_type,
       false,
       {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}}},
  });
}

// Unit "u" (at 11): variable "v" (at 14) of base type "int" (at 21).
Bytes SimpleBody(uint64_t Header) {
  Bytes b;
  b.Uleb(1).Str("u");
  // Header + 10 is the base type's offset within the unit. The variable starts at Header + 3 (its
  // code byte plus "u\0"). Its code, "v\0" and this 4-byte reference then take 7 more bytes.
  b.Uleb(2).Str("v").U32(Header + 10);
  b.Uleb(3).Str("int").U8(4);
  // This zero ends the unit DIE's child list.
  b.U8(0);
  return b;
}

// The helper returns 0 if the tag cannot be read, and the EXPECT records that failure.
uint16_t TagOf(DWARF_DIE* p) {
  uint16_t t = 0;
  EXPECT_EQ(dwarf_tag(p, &t, nullptr), DW_DLV_OK);
  return t;
}

// Both versions 1 and 6 are rejected. The first, valid unit still walks, and the report names the
// bad unit by its section offset.
TEST(DwarfUnits, VersionOutsideTwoToFiveStopsTheWalkNamingTheUnit) {
  for (int BadVersion : {1, 6}) {
    Session s;
    Bytes Info = UnitHeader(4, SimpleBody(kV4Header));
    // The second unit's header starts where the first unit ends.
    uint64_t BadOffset = Info.Size();
    Info.Raw(UnitHeader(BadVersion, SimpleBody(kV4Header)));
    s.Add(".debug_info", Info).Add(".debug_abbrev", CommonAbbrev());
    ASSERT_EQ(s.Open(), DW_DLV_OK);
    uint16_t Version = 0;
    ASSERT_EQ(
        dwarf_next_unit_header(s.pDebug, nullptr, &Version, nullptr, nullptr, nullptr, nullptr),
        DW_DLV_OK);
    EXPECT_EQ(Version, 4);
    EXPECT_EQ(
        dwarf_next_unit_header(s.pDebug, nullptr, &Version, nullptr, nullptr, nullptr, nullptr),
        DW_DLV_ERROR);
    const Report* r = s.Find(DWARF_E_UNIT_VERSION);
    ASSERT_NE(r, nullptr);
    char Expected[64];
    snprintf(Expected, sizeof(Expected), "'compilation unit @ 0x%llX'",
             (unsigned long long)BadOffset);
    EXPECT_EQ(r->Texts, std::vector<std::string>{Expected});
    EXPECT_EQ(r->Func, "_dwarf_info_load");
    // The unit before stays usable.
    DWARF_DIE* p = s.Die(kV4Header);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->sName, "u");
    dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
  }
}

TEST(DwarfUnits, LengthBeyondTheSectionIsReported) {
  Session s;
  Bytes Info;
  // The header claims 1000 bytes, but the section holds only these 11.
  Info.U32(1000).U16(4).U32(0).U8(4);
  s.Add(".debug_info", Info).Add(".debug_abbrev", CommonAbbrev());
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  EXPECT_EQ(dwarf_next_unit_header(s.pDebug, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DW_DLV_ERROR);
  EXPECT_TRUE(s.Reported(DWARF_E_UNIT_LENGTH));
}

// UnitHeader's last argument asks for the 64-bit format. Offsets then take 8 bytes even though the
// file's address size is 4. The strp value 4 skips "pad\0" and lands on "wide_name".
TEST(DwarfUnits, SixtyFourBitUnitInAThirtyTwoBitFileUsesEightByteOffsets) {
  Session s;
  Bytes Str;
  Str.Str("pad").Str("wide_name");
  Bytes Abbrev = AbbrevTable({{1, DW_TAG_compile_unit, false, {{DW_AT_name, DW_FORM_strp}}}});
  Bytes Body;
  Body.Uleb(1).U64(4); // strp of 8 bytes: only the unit's format says so
  s.Add(".debug_info", UnitHeader(4, Body, 0, 4, true)).Add(".debug_abbrev", Abbrev);
  s.Add(".debug_str", Str);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  uint16_t OffSize = 0, ExtSize = 0;
  ASSERT_EQ(dwarf_next_unit_header_sizes(s.pDebug, nullptr, nullptr, nullptr, nullptr, &OffSize,
                                         &ExtSize, nullptr, nullptr),
            DW_DLV_OK);
  EXPECT_EQ(OffSize, 8);
  EXPECT_EQ(ExtSize, 4);
  // The offset is a 4-byte escape + 8-byte length + 2-byte version + 8-byte abbreviation offset +
  // 1-byte address size = 23.
  DWARF_DIE* p = s.Die(4 + 8 + 2 + 8 + 1);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->sName, "wide_name");
  const char* t = nullptr;
  EXPECT_EQ(dwarf_attrval_string(p, DW_AT_name, &t, nullptr), DW_DLV_OK);
  EXPECT_STREQ(t, "wide_name");
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

// After the last unit, the walk returns -1 once and then starts again from the first unit.
TEST(DwarfUnits, WalkStartsAgainAfterItsEnd) {
  Session s;
  Bytes Info = UnitHeader(4, SimpleBody(kV4Header));
  Info.Raw(UnitHeader(2, SimpleBody(kV4Header)));
  s.Add(".debug_info", Info).Add(".debug_abbrev", CommonAbbrev());
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  std::vector<int> Seen;
  for (int i = 0; i < 5; i++) {
    uint16_t v = 0;
    int r = dwarf_next_unit_header(s.pDebug, nullptr, &v, nullptr, nullptr, nullptr, nullptr);
    Seen.push_back(r == DW_DLV_OK ? v : r);
  }
  EXPECT_EQ(Seen, (std::vector<int>{4, 2, -1, 4, 2}));
}

TEST(DwarfAbbrev, TablesCloseTogetherKeepTheirOwnCodes) {
  // Table A uses codes 100 and 101; table B starts L bytes later and uses
  // codes 100 - L and 101 - L, so code plus table offset would collide.
  Bytes A = AbbrevTable({{100, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
                         {101, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}}}});
  // Table B begins at abbreviation offset L, directly after table A.
  uint64_t L = A.Size();
  Bytes B = AbbrevTable({{100 - L, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
                         {101 - L, DW_TAG_base_type, false, {{DW_AT_name, DW_FORM_string}}}});
  Bytes BodyA, BodyB;
  BodyA.Uleb(100).Str("A").Uleb(101).Str("a").U8(0);
  BodyB.Uleb(100 - L).Str("B").Uleb(101 - L).Str("b").U8(0);
  Bytes Info = UnitHeader(4, BodyA, 0);
  uint64_t UnitB = Info.Size();
  Info.Raw(UnitHeader(4, BodyB, L));
  Bytes Abbrev = A;
  Abbrev.Raw(B);
  // Both orders of first lookup are tried, so neither table's parse can answer for the other's
  // codes.
  for (bool BFirst : {false, true}) {
    Session s;
    s.Add(".debug_info", Info).Add(".debug_abbrev", Abbrev);
    ASSERT_EQ(s.Open(), DW_DLV_OK);
    // Each child comes after a one-byte code (both codes are below 128) and a two-byte name such
    // as "A\0".
    uint64_t ChildA = kV4Header + 1 + 2, ChildB = UnitB + kV4Header + 1 + 2;
    if (BFirst)
      std::swap(ChildA, ChildB);
    DWARF_DIE* p1 = s.Die(ChildA);
    DWARF_DIE* p2 = s.Die(ChildB);
    ASSERT_NE(p1, nullptr);
    ASSERT_NE(p2, nullptr);
    DWARF_DIE* pa = BFirst ? p2 : p1;
    DWARF_DIE* pb = BFirst ? p1 : p2;
    EXPECT_EQ(TagOf(pa), DW_TAG_variable);
    EXPECT_STREQ(pa->sName, "a");
    EXPECT_EQ(TagOf(pb), DW_TAG_base_type);
    EXPECT_STREQ(pb->sName, "b");
    dwarf_release(s.pDebug, p1, DW_DLA_DIE, nullptr);
    dwarf_release(s.pDebug, p2, DW_DLA_DIE, nullptr);
  }
}

TEST(DwarfDies, NavigationChildSiblingAndOffsets) {
  Session s;
  s.Add(".debug_info", UnitHeader(4, SimpleBody(kV4Header))).Add(".debug_abbrev", CommonAbbrev());
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  ASSERT_EQ(dwarf_next_unit_header(s.pDebug, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            DW_DLV_OK);
  DWARF_DIE* pRoot = nullptr;
  // Passing a null DIE after next_unit_header yields the current unit's root.
  ASSERT_EQ(dwarf_siblingof_b(s.pDebug, nullptr, &pRoot, 1, nullptr), DW_DLV_OK);
  EXPECT_EQ(TagOf(pRoot), DW_TAG_compile_unit);
  DWARF_DIE* pVar = nullptr;
  ASSERT_EQ(dwarf_first_child(pRoot, &pVar, nullptr), DW_DLV_OK);
  EXPECT_STREQ(pVar->sName, "v");
  DWARF_DIE* pType = nullptr;
  ASSERT_EQ(dwarf_siblingof_b(s.pDebug, pVar, &pType, 1, nullptr), DW_DLV_OK);
  EXPECT_EQ(TagOf(pType), DW_TAG_base_type);
  uint64_t Ref = 0;
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(pVar, DW_AT_type, &pA, nullptr), DW_DLV_OK);
  // For ref4, the global form turns the unit-relative value into the section offset of the DIE it
  // names.
  ASSERT_EQ(dwarf_global_formref(pA, &Ref, nullptr), DW_DLV_OK);
  EXPECT_EQ(Ref, pType->Offset);
  dwarf_release(s.pDebug, pA, DW_DLA_ATTR, nullptr);
  DWARF_DIE* pEnd = nullptr;
  EXPECT_EQ(dwarf_siblingof_b(s.pDebug, pType, &pEnd, 1, nullptr), DW_DLV_NO_ENTRY);
  // The header's own bytes and offsets past the section are no DIE.
  DWARF_DIE* pNone = nullptr;
  DWARF_ERROR Err;
  // Offset 0 lies inside the unit header, so it is reported rather than decoded.
  EXPECT_EQ(dwarf_offdie_b(s.pDebug, 0, 1, &pNone, &Err), DW_DLV_NO_ENTRY);
  EXPECT_EQ(Err.Code, DWARF_E_NO_DIE_AT_OFFSET);
  EXPECT_EQ(dwarf_offdie_b(s.pDebug, 5000, 1, &pNone, nullptr), DW_DLV_NO_ENTRY);
  const Report* r = s.Find(DWARF_E_NO_DIE_AT_OFFSET);
  ASSERT_NE(r, nullptr);
  // 5000 is 0x1388, and the report gives the offset in hex.
  EXPECT_EQ(r->Texts, std::vector<std::string>{"0x1388"});
  for (DWARF_DIE* p : {pRoot, pVar, pType})
    dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

// The root's abbreviation has children, but its list ends right away, so child_b yields NO_ENTRY.
TEST(DwarfDies, EmptyChildListHasNoChild) {
  Session s;
  Bytes Body;
  Body.Uleb(1).Str("u").U8(0);
  s.Add(".debug_info", UnitHeader(4, Body)).Add(".debug_abbrev", CommonAbbrev());
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = s.Die(kV4Header);
  ASSERT_NE(p, nullptr);
  DWARF_DIE* c = nullptr;
  EXPECT_EQ(dwarf_child_b(p, &c, 1, nullptr), DW_DLV_NO_ENTRY);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

TEST(DwarfDies, SiblingPointersThatDoNotMoveForwardAreNotFollowed) {
  // Structure S (children, DW_AT_sibling) with one member, then variable V.
  Bytes Abbrev = AbbrevTable({
      {1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
      {2,
       DW_TAG_structure_type,
       true,
       {{DW_AT_name, DW_FORM_string}, {DW_AT_sibling, DW_FORM_ref4}}},
      {3, DW_TAG_member, false, {{DW_AT_name, DW_FORM_string}}},
      {4, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}}},
  });
  // Sibling targets relative to the unit: itself (14), the unit's root (11), 0.
  for (uint32_t Target : {14u, 11u, 0u}) {
    Bytes Body;
    Body.Uleb(1).Str("u");             // 11
    // S spans 14 to 21 (code, "S\0", 4-byte sibling), the member spans 21 to 24 (code, "m\0"), the
    // null entry sits at 24, and V follows at 25.
    Body.Uleb(2).Str("S").U32(Target); // 14
    Body.Uleb(3).Str("m");             // 21
    Body.U8(0);                        // 24
    Body.Uleb(4).Str("V");             // 25
    Body.U8(0);
    Session s;
    s.Add(".debug_info", UnitHeader(4, Body)).Add(".debug_abbrev", Abbrev);
    ASSERT_EQ(s.Open(), DW_DLV_OK);
    DWARF_DIE* pS = s.Die(14);
    ASSERT_NE(pS, nullptr);
    DWARF_DIE* pNext = nullptr;
    // Whatever the target, the sibling link is ignored, and the walk past S's children finds V at
    // 25.
    ASSERT_EQ(dwarf_siblingof_b(s.pDebug, pS, &pNext, 1, nullptr), DW_DLV_OK) << Target;
    EXPECT_EQ(pNext->Offset, 25u);
    EXPECT_STREQ(pNext->sName, "V");
    dwarf_release(s.pDebug, pS, DW_DLA_DIE, nullptr);
    dwarf_release(s.pDebug, pNext, DW_DLA_DIE, nullptr);
  }
}

TEST(DwarfDies, CrossUnitReferenceIsFollowedIntoItsOwnUnit) {
  // Unit 1 holds the base type; unit 2's variable refers to it with ref_addr,
  // as link-time optimisation writes.
  Bytes Abbrev = AbbrevTable({
      {1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
      {2, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref_addr}}},
      {3,
       DW_TAG_base_type,
       false,
       {{DW_AT_name, DW_FORM_string}, {DW_AT_byte_size, DW_FORM_data1}}},
  });
  Bytes B1;
  B1.Uleb(1).Str("one").Uleb(3).Str("int").U8(4).Uleb(3).Str("char").U8(1).U8(0);
  Bytes Info = UnitHeader(4, B1);
  // "one\0" takes 4 bytes after the root's code byte, so "int" begins 5 bytes after the header.
  uint64_t IntOff = kV4Header + 5;
  Bytes B2;
  B2.Uleb(1).Str("two").Uleb(2).Str("x").U32(IntOff).U8(0);
  uint64_t Unit2 = Info.Size();
  Info.Raw(UnitHeader(4, B2));
  Session s;
  s.Add(".debug_info", Info).Add(".debug_abbrev", Abbrev);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* pX = s.Die(Unit2 + kV4Header + 5);
  ASSERT_NE(pX, nullptr);
  uint64_t Ref = 0;
  ASSERT_EQ(dwarf_attrval_unsigned(pX, DW_AT_type, &Ref, nullptr, 0),
            DW_DLV_ERROR); // not a unit ref
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(pX, DW_AT_type, &pA, nullptr), DW_DLV_OK);
  // ref_addr is already a section offset, so the global form returns it unchanged.
  ASSERT_EQ(dwarf_global_formref(pA, &Ref, nullptr), DW_DLV_OK);
  dwarf_release(s.pDebug, pA, DW_DLA_ATTR, nullptr);
  EXPECT_EQ(Ref, IntOff);
  DWARF_DIE* pInt = s.Die(Ref);
  ASSERT_NE(pInt, nullptr);
  EXPECT_STREQ(pInt->sName, "int");
  DWARF_DIE* pChar = nullptr;
  // The sibling walk from "int" stays in unit 1 and reaches "char". This shows the DIE was loaded
  // inside its own unit.
  ASSERT_EQ(dwarf_siblingof_b(s.pDebug, pInt, &pChar, 1, nullptr), DW_DLV_OK);
  EXPECT_STREQ(pChar->sName, "char");
  for (DWARF_DIE* p : {pX, pInt, pChar})
    dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

// The -7 at the end of the abbreviation entry is the implicit constant. DW_AT_decl_line reads it
// from the abbreviation and takes no body bytes.
TEST(DwarfAttributes, ConstantFormsSignedAndUnsigned) {
  Bytes Abbrev = AbbrevTable({
      {1,
       DW_TAG_compile_unit,
       false,
       {{DW_AT_byte_size, DW_FORM_data2},
        {DW_AT_stmt_list, DW_FORM_sec_offset},
        {DW_AT_const_value, DW_FORM_sdata},
        {DW_AT_bit_size, DW_FORM_indirect},
        {DW_AT_external, DW_FORM_flag_present},
        {DW_AT_decl_line, DW_FORM_implicit_const}},
       -7},
  });
  Bytes Body;
  // Body layout: data2 0xFFFF, a 4-byte sec_offset, an SLEB -300, then for the indirect attribute
  // the form code data1 followed by its byte 5.
  Body.Uleb(1).U16(0xFFFF).U32(0xFFFFFFF0u).Sleb(-300).Uleb(DW_FORM_data1).U8(5);
  Session s;
  s.Add(".debug_info", UnitHeader(4, Body)).Add(".debug_abbrev", Abbrev);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = s.Die(kV4Header);
  ASSERT_NE(p, nullptr);
  uint64_t u = 0;
  int64_t i = 0;
  EXPECT_EQ(dwarf_attrval_unsigned(p, DW_AT_byte_size, &u, nullptr, 0), DW_DLV_OK);
  EXPECT_EQ(u, 65535u);
  // Signed reads sign-extend from the form's width. 0xFFFF becomes -1, and 0xFFFFFFF0 becomes -16.
  EXPECT_EQ(dwarf_attrval_signed(p, DW_AT_byte_size, &i, nullptr, 0), DW_DLV_OK);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(dwarf_attrval_signed(p, DW_AT_stmt_list, &i, nullptr, 0), DW_DLV_OK);
  EXPECT_EQ(i, -16);
  EXPECT_EQ(dwarf_attrval_signed(p, DW_AT_const_value, &i, nullptr, 0), DW_DLV_OK);
  EXPECT_EQ(i, -300);
  EXPECT_EQ(dwarf_attrval_number(p, DW_AT_const_value, &u, nullptr), DW_DLV_OK);
  EXPECT_EQ((int64_t)u, -300);
  EXPECT_EQ(dwarf_attrval_signed(p, DW_AT_decl_line, &i, nullptr, 0), DW_DLV_OK);
  EXPECT_EQ(i, -7);
  DWARF_ATTRIBUTE* pA = nullptr;
  ASSERT_EQ(dwarf_attr_create(p, DW_AT_bit_size, &pA, nullptr), DW_DLV_OK);
  // An indirect attribute is recorded under the form it resolved to, with Indirect set.
  EXPECT_EQ(pA->Form, (uint32_t)DW_FORM_data1);
  EXPECT_EQ(pA->Indirect, 1u);
  EXPECT_EQ(pA->Value, 5u);
  dwarf_release(s.pDebug, pA, DW_DLA_ATTR, nullptr);
  int32_t Flag = 0;
  EXPECT_EQ(dwarf_attrval_flag(p, DW_AT_external, &Flag, nullptr), DW_DLV_OK);
  EXPECT_EQ(Flag, 1);
  EXPECT_EQ(dwarf_attrval_flag(p, DW_AT_declaration, &Flag, nullptr), DW_DLV_NO_ENTRY);
  // A flag is not a number, a number is not a string.
  DWARF_ERROR Err;
  EXPECT_EQ(dwarf_attrval_unsigned(p, DW_AT_external, &u, &Err, 0), DW_DLV_ERROR);
  EXPECT_EQ(Err.Code, DWARF_E_BAD_FORM);
  const char* t;
  EXPECT_EQ(dwarf_attrval_string(p, DW_AT_byte_size, &t, nullptr), DW_DLV_ERROR);
  const Report* r = s.Find(DWARF_E_BAD_FORM);
  ASSERT_NE(r, nullptr);
  // A wrong-form report carries the attribute's name and the form's name.
  EXPECT_EQ(r->Texts, (std::vector<std::string>{"DW_AT_byte_size", "DW_FORM_data2"}));
  EXPECT_EQ(dwarf_attrval_unsigned(p, DW_AT_name, &u, &Err, 0), DW_DLV_NO_ENTRY);
  EXPECT_EQ(Err.Code, DWARF_E_NO_ATTRIBUTE);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

// An unknown form code stops the DIE from loading. The report gives the attribute, the DIE name
// read so far, and the form in hex.
TEST(DwarfAttributes, UnknownFormFailsTheDieWithItsNames) {
  Bytes Abbrev = AbbrevTable(
      {{1, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, 0x2d}}}});
  Bytes Body;
  Body.Uleb(1).Str("bad").U32(0);
  Session s;
  s.Add(".debug_info", UnitHeader(4, Body)).Add(".debug_abbrev", Abbrev);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = nullptr;
  EXPECT_EQ(dwarf_offdie_b(s.pDebug, kV4Header, 1, &p, nullptr), DW_DLV_ERROR);
  const Report* r = s.Find(DWARF_E_BAD_FORM);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->Texts, (std::vector<std::string>{"DW_AT_type", "bad", "0x2D"}));
  EXPECT_EQ(r->Func, "_dwarf_attr_init");
}

// The DIE at 21 has no DW_AT_type of its own. The lookup follows its abstract origin to "v" at 14
// and returns v's raw reference 0x40.
TEST(DwarfAttributes, TypeOfAnAbstractOrigin) {
  Bytes Abbrev = AbbrevTable({
      {1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
      {2, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}, {DW_AT_type, DW_FORM_ref4}}},
      {3, DW_TAG_variable, false, {{DW_AT_abstract_origin, DW_FORM_ref4}}},
  });
  Bytes Body;
  Body.Uleb(1).Str("u");           // 11
  Body.Uleb(2).Str("v").U32(0x40); // 14
  Body.Uleb(3).U32(14);            // 21
  Body.U8(0);
  Session s;
  s.Add(".debug_info", UnitHeader(4, Body)).Add(".debug_abbrev", Abbrev);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* p = s.Die(21);
  ASSERT_NE(p, nullptr);
  uint64_t t = 0;
  EXPECT_EQ(dwarf_attrval_unsigned(p, DW_AT_type, &t, nullptr, 0), DW_DLV_OK);
  EXPECT_EQ(t, 0x40u);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

TEST(DwarfAttributes, IndexedStringsAndAddressesOfVersion5) {
  Bytes Abbrev = AbbrevTable({
      {1,
       DW_TAG_compile_unit,
       true,
       {{DW_AT_name, DW_FORM_strx1},
        {DW_AT_str_offsets_base, DW_FORM_sec_offset},
        {DW_AT_addr_base, DW_FORM_sec_offset},
        {DW_AT_low_pc, DW_FORM_addrx}}},
      {2,
       DW_TAG_variable,
       false,
       {{DW_AT_name, DW_FORM_strx},
        {DW_AT_location, DW_FORM_exprloc},
        {DW_AT_const_value, DW_FORM_addrx2}}},
      {3, DW_TAG_base_type, false, {{DW_AT_name, DW_FORM_strx}}},
      {4, DW_TAG_member, false, {{DW_AT_type, DW_FORM_ref_sig8}}},
  });
  Bytes Str;
  Str.Str("unit").Str("var"); // 0, 5
  Bytes Offs;
  // The 8-byte header gives a base of 8, matching the root's DW_AT_str_offsets_base. Index 0 maps
  // to "unit" and index 1 maps to "var".
  Offs.U32(8).U16(5).U16(0).U32(0).U32(5); // header, then [0]=0, [1]=5
  Bytes Addr;
  // The 8-byte header (length, version, address size 4, segment size 0) puts entry [0] at the
  // addr_base of 8. [0] holds 0x8000 and [1] holds 0x20000010.
  Addr.U32(12).U16(5).U8(4).U8(0).U32(0x8000).U32(0x20000010); // [0], [1]
  Bytes Body;
  Body.Uleb(1).U8(0).U32(8).U32(8).Uleb(0); // 12
  // The exprloc length 3 covers DW_OP_addrx, its ULEB index 1, and DW_OP_stack_value. The addrx2
  // constant is index 1.
  Body.Uleb(2).Uleb(1).Uleb(3).U8(DW_OP_addrx).Uleb(1).U8(DW_OP_stack_value).U16(1);
  // 8 + 2^62 × 4 = 2^64 + 8, which wraps past the section.
  Body.Uleb(3).Uleb((uint64_t)1 << 62); // base + index x 4 wraps
  Body.Uleb(4).Raw(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Body.U8(0);
  Session s;
  s.Add(".debug_info", UnitHeader(5, Body)).Add(".debug_abbrev", Abbrev);
  s.Add(".debug_str", Str).Add(".debug_str_offsets", Offs).Add(".debug_addr", Addr);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_DIE* pRoot = s.Die(kV5Header);
  ASSERT_NE(pRoot, nullptr);
  EXPECT_EQ(pRoot->sName, nullptr); // the cache holds only inline and offset strings
  const char* t = nullptr;
  EXPECT_EQ(dwarf_attrval_string(pRoot, DW_AT_name, &t, nullptr), DW_DLV_OK);
  EXPECT_STREQ(t, "unit");
  uint64_t Low = 0;
  EXPECT_EQ(dwarf_unit_low_pc(pRoot->pCU, &Low, nullptr), 0);
  EXPECT_EQ(Low, 0x8000u);
  DWARF_DIE* pVar = nullptr;
  ASSERT_EQ(dwarf_child_b(pRoot, &pVar, 1, nullptr), DW_DLV_OK);
  EXPECT_EQ(dwarf_attrval_string(pVar, DW_AT_name, &t, nullptr), DW_DLV_OK);
  EXPECT_STREQ(t, "var");
  uint64_t v = 0;
  EXPECT_EQ(dwarf_attrval_unsigned(pVar, DW_AT_const_value, &v, nullptr, 0), DW_DLV_OK);
  EXPECT_EQ(v, 0x20000010u);
  DWARF_ATTRIBUTE* pLoc = nullptr;
  ASSERT_EQ(dwarf_attr_create(pVar, DW_AT_location, &pLoc, nullptr), DW_DLV_OK);
  uint64_t Len;
  const uint8_t* pExpr;
  ASSERT_EQ(dwarf_formexprloc(pLoc, &Len, &pExpr, nullptr), DW_DLV_OK);
  DWARF_LOCDESC* pDesc = nullptr;
  uint64_t n = 0;
  ASSERT_EQ(dwarf_loclist_from_expr(s.pDebug, pRoot->pCU, pExpr, Len, &pDesc, &n, nullptr),
            DW_DLV_OK);
  ASSERT_EQ(pDesc->NumOps, 2u);
  // For DW_OP_addrx, the first operand keeps the index and the second holds the address looked up
  // in .debug_addr.
  EXPECT_EQ(pDesc->paOps[0].Operand1, 1u);
  EXPECT_EQ(pDesc->paOps[0].Operand2, 0x20000010u);
  // The description and its operation array are released with free, not dwarf_release.
  free(pDesc->paOps);
  free(pDesc);
  dwarf_release(s.pDebug, pLoc, DW_DLA_ATTR, nullptr);
  DWARF_DIE* pType = nullptr;
  ASSERT_EQ(dwarf_siblingof_b(s.pDebug, pVar, &pType, 1, nullptr), DW_DLV_OK);
  t = "not touched";
  EXPECT_EQ(dwarf_attrval_string(pType, DW_AT_name, &t, nullptr), DW_DLV_OK);
  EXPECT_EQ(t, nullptr); // base + index x 4 passes 2^64: no text
  DWARF_DIE* pMember = nullptr;
  ASSERT_EQ(dwarf_siblingof_b(s.pDebug, pType, &pMember, 1, nullptr), DW_DLV_OK);
  DWARF_ATTRIBUTE* pSig = nullptr;
  ASSERT_EQ(dwarf_attr_create(pMember, DW_AT_type, &pSig, nullptr), DW_DLV_OK);
  uint8_t abSig[8];
  ASSERT_EQ(dwarf_formsig8(pSig, &abSig, nullptr), DW_DLV_OK);
  EXPECT_EQ(memcmp(abSig, "\x01\x02\x03\x04\x05\x06\x07\x08", 8), 0);
  dwarf_release(s.pDebug, pSig, DW_DLA_ATTR, nullptr);
  for (DWARF_DIE* p : {pRoot, pVar, pType, pMember})
    dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

TEST(DwarfAttributes, StrxWithoutABaseIsNullWithoutAReport) {
  Bytes Abbrev = AbbrevTable({{1, DW_TAG_compile_unit, false, {{DW_AT_name, DW_FORM_strx}}}});
  Bytes Body;
  Body.Uleb(1).Uleb(0);
  Session s;
  s.Add(".debug_info", UnitHeader(5, Body)).Add(".debug_abbrev", Abbrev);
  s.Add(".debug_str", Bytes{'a', 0});
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  // Reports from Open, such as missing sections, are counted first, so only reports made while
  // reading the DIE would change the count.
  size_t Before = s.Reports.size();
  DWARF_DIE* p = s.Die(kV5Header);
  ASSERT_NE(p, nullptr);
  const char* t = "x";
  // With no DW_AT_str_offsets_base, a strx name reads as success with a null text.
  EXPECT_EQ(dwarf_attrval_string(p, DW_AT_name, &t, nullptr), DW_DLV_OK);
  EXPECT_EQ(t, nullptr);
  EXPECT_EQ(s.Reports.size(), Before);
  dwarf_release(s.pDebug, p, DW_DLA_DIE, nullptr);
}

} // namespace
