// The unit walk's parent stack holds 64 levels; below that a DIE that names
// its sibling is passed over with its whole subtree, while one without
// DW_AT_sibling is still walked. Hand-made debug information, since no
// compiler nests scopes this deep.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "elf_test_support.h"
#include "symdb/elf_symdb.h"

namespace {

constexpr int kBlockLevels = 70; // lexical blocks nested under the unit

// One unit: kBlockLevels nested lexical blocks with the variable "deep" in the
// innermost, then the variable "shallow" directly under the unit.
std::string BuildNested(bool WithSibling) {
  Bytes a;
  a.Uleb(1).Uleb(0x11).U(1, 1).Uleb(0x03).Uleb(0x08).Uleb(0).Uleb(0); // compile unit, name
  a.Uleb(2).Uleb(0x0B).U(1, 1);                                       // lexical block
  if (WithSibling) {
    a.Uleb(0x01).Uleb(0x13); // DW_AT_sibling, ref4
  }
  a.Uleb(0).Uleb(0);
  // variable: name, DW_AT_location exprloc
  a.Uleb(3).Uleb(0x34).U(0, 1).Uleb(0x03).Uleb(0x08).Uleb(0x02).Uleb(0x18).Uleb(0).Uleb(0);
  a.Uleb(0);

  Bytes d;
  d.U(0, 4).U(4, 2).U(0, 4).U(4, 1); // unit header; length patched below
  d.Uleb(1).Str("nested.c");
  std::vector<uint32_t> SiblingPos;
  for (int i = 0; i < kBlockLevels; i++) {
    d.Uleb(2);
    if (WithSibling) {
      SiblingPos.push_back(d.Pos());
      d.U(0, 4);
    }
  }
  auto Var = [&](const char* sName, uint32_t Addr) {
    d.Uleb(3).Str(sName).Uleb(5).U(0x03, 1).U(Addr, 4); // DW_OP_addr
  };
  Var("deep", 0x20000000);
  // Each block's children end with a null entry; its sibling is what follows.
  for (int i = kBlockLevels - 1; i >= 0; i--) {
    d.U(0, 1);
    if (WithSibling) {
      d.Patch32(SiblingPos[i], d.Pos());
    }
  }
  Var("shallow", 0x20000004);
  d.U(0, 1); // end of the unit's children
  d.Patch32(0, d.Pos() - 4);

  return ELFT_WriteDebugElf(WithSibling ? "nested_sibling.elf" : "nested_plain.elf", 0x20000000, a,
                            d);
}

std::set<std::string> GlobalNames(ELF_HANDLE h) {
  std::set<std::string> Names;
  const uint32_t n = ELF_GetNumGlobalVars(h);
  for (uint32_t i = 0; i < n; i++) {
    const char* s = ELF_SYM_GetName(ELF_GetGlobalVar(h, i));
    Names.insert(s != nullptr ? s : "");
  }
  return Names;
}

} // namespace

TEST(ElfWalkDepth, SubtreesBelowTheStackAreSkippedOnlyWhenTheyNameTheirSibling) {
  const struct {
    bool WithSibling;
    std::set<std::string> Globals;
  } Cases[] = {
      {true, {"shallow"}},          // the deep block is passed over, the walk goes on after it
      {false, {"deep", "shallow"}}, // without a sibling to jump to, everything is walked
  };
  for (const auto& c : Cases) {
    ELF_HANDLE h = ELF_Open(BuildNested(c.WithSibling).c_str(), 1);
    ASSERT_NE(h, nullptr) << c.WithSibling;
    EXPECT_EQ(GlobalNames(h), c.Globals) << c.WithSibling;
    ELF_Close(h);
  }
}
