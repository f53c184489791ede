// DIEs read without an attribute list (dwarf_die_at, as the symbol database
// reads them) answer every attribute question exactly as the navigating
// operations' DIEs with their lists do, on real compiler output and on the
// shapes that the value-length plans leave to the full parse.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dwarf_builder.h"
#include "fixture_names.h"
#include "test_elf.h"

namespace {

// Asked of every DIE besides its own attributes: codes it may well lack,
// and one beyond the summarised range.
const uint32_t kProbes[] = {DW_AT_sibling,
                            DW_AT_location,
                            DW_AT_name,
                            DW_AT_byte_size,
                            DW_AT_type,
                            DW_AT_declaration,
                            DW_AT_specification,
                            DW_AT_abstract_origin,
                            DW_AT_data_member_location,
                            DW_AT_high_pc,
                            DW_AT_const_value,
                            0x2137};

std::string Fmt(const char* sFormat, uint64_t a, uint64_t b = 0) {
  char ac[96];
  snprintf(ac, sizeof(ac), sFormat, a, b);
  return ac;
}

// Every answer the reader gives about one attribute of a DIE, as text.
std::string Answers(DWARF_DIE* p, uint32_t Attr) {
  DWARF_ERROR E;
  std::string s;
  int32_t Has = -1;
  s += Fmt("has %" PRIu64 " %" PRIu64, (uint64_t)dwarf_hasattr(p, Attr, &Has, &E), (uint64_t)Has);
  DWARF_ATTRIBUTE* pA = nullptr;
  int r = dwarf_attr_create(p, Attr, &pA, &E);
  s += Fmt(" create %" PRIu64, (uint64_t)r);
  // The record decoded on the stack must be the heap record's twin, and a
  // missing attribute must read as missing, not as an error.
  DWARF_ATTRIBUTE Read;
  int rr = dwarf_attr_read(p, Attr, &Read, &E);
  EXPECT_EQ(rr, r) << Fmt("attr %" PRIx64, Attr);
  if (r == DW_DLV_OK) {
    s += Fmt(" form %" PRIx64 " ind %" PRIu64, pA->Form, pA->Indirect);
    s += Fmt(" value %" PRIx64 " %" PRIx64, pA->Value, pA->Value2);
    s += Fmt(" block %" PRIu64 " %" PRIxPTR, pA->BlockLen, (uintptr_t)pA->pBlock);
    if (rr == DW_DLV_OK) {
      EXPECT_EQ(Read.pDie, pA->pDie);
      EXPECT_EQ(Read.Attr, pA->Attr);
      EXPECT_EQ(Read.Form, pA->Form);
      EXPECT_EQ(Read.Indirect, pA->Indirect);
      EXPECT_EQ(Read.Value, pA->Value);
      EXPECT_EQ(Read.Value2, pA->Value2);
      EXPECT_EQ(Read.BlockLen, pA->BlockLen);
      EXPECT_EQ(Read.pBlock, pA->pBlock);
      EXPECT_EQ(Read.pLocDesc, nullptr);
    }
    dwarf_release(p->pDebug, pA, DW_DLA_ATTR, nullptr);
  }
  uint64_t u = 0;
  r = dwarf_attrval_unsigned(p, Attr, &u, &E, 1);
  s += Fmt(" unsigned %" PRIu64 " %" PRIx64, (uint64_t)r, r == DW_DLV_OK ? u : 0);
  int64_t v = 0;
  r = dwarf_attrval_signed(p, Attr, &v, &E, 1);
  s += Fmt(" signed %" PRIu64 " %" PRIx64, (uint64_t)r, r == DW_DLV_OK ? (uint64_t)v : 0);
  r = dwarf_attrval_number(p, Attr, &u, &E);
  s += Fmt(" number %" PRIu64 " %" PRIx64, (uint64_t)r, r == DW_DLV_OK ? u : 0);
  const char* t = nullptr;
  r = dwarf_attrval_string(p, Attr, &t, &E);
  s += Fmt(" string %" PRIu64 " %" PRIxPTR, (uint64_t)r, r == DW_DLV_OK ? (uintptr_t)t : 0);
  int32_t f = 0;
  r = dwarf_attrval_flag(p, Attr, &f, &E);
  s += Fmt(" flag %" PRIu64 " %" PRIu64, (uint64_t)r, r == DW_DLV_OK ? (uint64_t)f : 0);
  return s;
}

// Compares the DIE and its subtree (depth bounded) with their lean reads.
void CompareTree(DWARF_DEBUG* pDebug, DWARF_DIE* pDie, int IsInfo, int Depth, uint64_t* pCount) {
  for (int Guard = 0; pDie != nullptr && Guard < 100000; Guard++) {
    DWARF_DIE Lean;
    DWARF_ERROR E;
    ASSERT_EQ(dwarf_die_at(pDie->pCU, pDie->Offset, &Lean, &E), DW_DLV_OK) << pDie->Offset;
    EXPECT_EQ(Lean.pFirstAttr, nullptr);
    EXPECT_EQ(Lean.EndOffset, pDie->EndOffset) << pDie->Offset;
    EXPECT_EQ(Lean.pAbbrev, pDie->pAbbrev) << pDie->Offset;
    EXPECT_EQ(Lean.sName, pDie->sName) << pDie->Offset;
    std::vector<uint32_t> Codes(std::begin(kProbes), std::end(kProbes));
    for (DWARF_ATTR* pAt = pDie->pFirstAttr; pAt != nullptr; pAt = pAt->pNext) {
      Codes.push_back(pAt->Attr);
    }
    for (uint32_t a : Codes) {
      ASSERT_EQ(Answers(&Lean, a), Answers(pDie, a)) << "DIE " << pDie->Offset << " attr " << a;
    }
    (*pCount)++;
    DWARF_DIE* pChild = nullptr;
    if (Depth < 64 && dwarf_child_b(pDie, &pChild, IsInfo, &E) == DW_DLV_OK) {
      CompareTree(pDebug, pChild, IsInfo, Depth + 1, pCount);
    }
    DWARF_DIE* pNext = nullptr;
    int r = Depth > 0 ? dwarf_siblingof_b(pDebug, pDie, &pNext, IsInfo, &E) : DW_DLV_NO_ENTRY;
    dwarf_release(pDebug, pDie, DW_DLA_DIE, nullptr);
    pDie = r == DW_DLV_OK ? pNext : nullptr;
  }
}

class DwarfLeanDies : public ::testing::TestWithParam<std::string> {};

TEST_P(DwarfLeanDies, AnswerAsTheListedDiesOfEveryUnit) {
  std::string Path = std::string(SYMDB_FIXTURE_DIR) + "/" + GetParam() + ".elf";
  ELF_HANDLE h = TESTELF_OpenFile(Path.c_str());
  ASSERT_NE(h, nullptr) << Path;
  DWARF_DEBUG* pDebug = nullptr;
  DWARF_ERROR E;
  if (dwarf_elf_init(h, DWARF_MODE_READ, nullptr, nullptr, &pDebug, &E) != DW_DLV_OK) {
    TESTELF_Close(h);
    GTEST_SKIP() << "no debug information in " << GetParam();
  }
  uint64_t Count = 0;
  for (int IsInfo = 0; IsInfo < 2; IsInfo++) {
    while (dwarf_next_cu_header_c(pDebug, IsInfo, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, &E) == DW_DLV_OK) {
      DWARF_DIE* pRoot = nullptr;
      if (dwarf_siblingof_b(pDebug, nullptr, &pRoot, IsInfo, &E) == DW_DLV_OK) {
        CompareTree(pDebug, pRoot, IsInfo, 0, &Count);
      }
    }
  }
  dwarf_close(pDebug);
  TESTELF_Close(h);
  EXPECT_GT(Count, 0u);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DwarfLeanDies, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// One abbreviation table serves a unit of 4-byte and one of 8-byte
// addresses: the plan made for the first must not be used for the second.
// An indirect form and a block are left to the full parse.
TEST(DwarfLeanDiesCrafted, OtherUnitShapesAndIndirectFormsTakeTheFullParse) {
  Bytes Abbrev = AbbrevTable({
      {1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
      {2,
       DW_TAG_variable,
       false,
       {{DW_AT_low_pc, DW_FORM_addr},
        {DW_AT_byte_size, DW_FORM_indirect},
        {DW_AT_location, DW_FORM_exprloc},
        {DW_AT_name, DW_FORM_string}}},
  });
  auto Body = [](int AddrSize) {
    Bytes b;
    b.Uleb(1).Str("u");
    b.Uleb(2).U(0x1122334455667788ull, AddrSize).Uleb(DW_FORM_data2).U16(0x1234);
    b.Uleb(3).U8(0x03).U16(0xBEEF); // DW_OP_addr-like bytes: only the length matters
    b.Str("var");
    b.U8(0);
    return b;
  };
  Bytes Info = UnitHeader(4, Body(4), 0, 4);
  uint64_t Second = Info.Size();
  Info.Raw(UnitHeader(4, Body(8), 0, 8));
  Session s;
  s.Add(".debug_info", Info).Add(".debug_abbrev", Abbrev);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  struct {
    uint64_t UnitStart;
    uint64_t LowPC;
  } aCase[] = {{0, 0x55667788ull}, {Second, 0x1122334455667788ull}};
  DWARF_ERROR E;
  for (const auto& c : aCase) {
    ASSERT_EQ(dwarf_next_cu_header_c(s.pDebug, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr, &E),
              DW_DLV_OK);
    DWARF_CU* pCU = dwarf_current_cu(s.pDebug, 1);
    ASSERT_NE(pCU, nullptr);
    uint64_t VarOffset = c.UnitStart + 11 + 3; // header, then the unit DIE "u"
    DWARF_DIE Lean;
    ASSERT_EQ(dwarf_die_at(pCU, VarOffset, &Lean, &E), DW_DLV_OK) << c.UnitStart;
    DWARF_DIE* pListed = s.Die(VarOffset);
    ASSERT_NE(pListed, nullptr);
    EXPECT_EQ(Lean.EndOffset, pListed->EndOffset);
    EXPECT_STREQ(Lean.sName, "var");
    uint64_t v = 0;
    EXPECT_EQ(dwarf_attrval_unsigned(&Lean, DW_AT_low_pc, &v, &E, 0), DW_DLV_OK);
    EXPECT_EQ(v, c.LowPC);
    EXPECT_EQ(dwarf_attrval_unsigned(&Lean, DW_AT_byte_size, &v, &E, 0), DW_DLV_OK);
    EXPECT_EQ(v, 0x1234u);
    for (uint32_t a : {DW_AT_low_pc, DW_AT_byte_size, DW_AT_location, DW_AT_name, DW_AT_type}) {
      EXPECT_EQ(Answers(&Lean, a), Answers(pListed, a)) << c.UnitStart << " attr " << a;
    }
    dwarf_release(s.pDebug, pListed, DW_DLA_DIE, nullptr);
  }
}

// Reads that find no DIE: reported as dwarf_offdie_b reports them.
TEST(DwarfLeanDiesCrafted, OffsetsWithoutADieAndBadFormsAreReported) {
  Bytes Abbrev = AbbrevTable({
      {1, DW_TAG_compile_unit, true, {{DW_AT_name, DW_FORM_string}}},
      {2, DW_TAG_variable, false, {{DW_AT_name, DW_FORM_string}}},
      {3, DW_TAG_variable, false, {{DW_AT_name, 0x7F}}}, // no such form
  });
  Bytes b;
  b.Uleb(1).Str("u"); // 11
  b.Uleb(2).Str("v"); // 14
  b.Uleb(3).U8(0x41); // 17
  b.U8(0);            // 19: end of the unit's children
  Session s;
  s.Add(".debug_info", UnitHeader(4, b)).Add(".debug_abbrev", Abbrev);
  ASSERT_EQ(s.Open(), DW_DLV_OK);
  DWARF_ERROR E;
  ASSERT_EQ(dwarf_next_cu_header_c(s.pDebug, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, &E),
            DW_DLV_OK);
  DWARF_CU* pCU = dwarf_current_cu(s.pDebug, 1);
  ASSERT_NE(pCU, nullptr);
  struct {
    uint64_t Offset;
    int Result;
    int Reported; // DWARF_E_NONE: nothing
  } aCase[] = {
      {14, DW_DLV_OK, DWARF_E_NONE},
      {19, DW_DLV_NO_ENTRY, DWARF_E_NONE},               // a null entry
      {17, DW_DLV_ERROR, DWARF_E_BAD_FORM},              // a form no version defines
      {5, DW_DLV_NO_ENTRY, DWARF_E_NO_DIE_AT_OFFSET},    // the unit header
      {1000, DW_DLV_NO_ENTRY, DWARF_E_NO_DIE_AT_OFFSET}, // past the unit
  };
  for (const auto& c : aCase) {
    s.Reports.clear();
    DWARF_DIE Lean;
    EXPECT_EQ(dwarf_die_at(pCU, c.Offset, &Lean, nullptr), c.Result) << c.Offset;
    if (c.Reported == DWARF_E_NONE) {
      EXPECT_TRUE(s.Reports.empty()) << c.Offset;
    } else {
      EXPECT_TRUE(s.Reported(c.Reported)) << c.Offset;
    }
  }
  DWARF_DIE Lean;
  EXPECT_EQ(dwarf_die_at(nullptr, 14, &Lean, &E), DW_DLV_ERROR);
  EXPECT_EQ(E.Code, DWARF_E_ARGUMENT);
  EXPECT_EQ(dwarf_die_at(pCU, 14, nullptr, &E), DW_DLV_ERROR);
}

} // namespace
