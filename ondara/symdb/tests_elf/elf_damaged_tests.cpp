// Damaged files: truncated and byte-flipped copies of fixtures open or fail
// cleanly, and the application's walk over whatever opens stays inside them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "elf_test_support.h"

namespace {

void WalkAll(ELF_SYM_HANDLE h, int Depth, int* pBudget) {
  if (h == 0 || Depth > 32 || --*pBudget < 0) {
    return;
  }
  ELF_SYM_HANDLE t = ELF_SYM_GetType(h, 1);
  (void)ELF_SYM_GetName(h);
  (void)ELF_SYM_GetLocation(h, ~0ull);
  (void)ELF_SYM_GetTypeName(h);
  (void)ELF_SYM_GetFileName(h);
  (void)ELF_SYM_GetSize(h);
  (void)ELF_SYM_IsSigned(h);
  (void)ELF_SYM_GetMemberOffset(h);
  (void)ELF_SYM_GetBitOffset(h);
  (void)ELF_SYM_GetArrayInfo(t);
  ELF_ADDR_RANGE r[4];
  (void)ELF_SYM_GetAddrRange(h, 4, r);
  int n = ELF_SYM_GetNumMembers(t);
  for (int i = 0; i < n && i < 64; i++) {
    WalkAll(ELF_SYM_GetMember(t, i), Depth + 1, pBudget);
  }
  int b = ELF_SYM_GetNumBaseClasses(t);
  for (int i = 0; i < b && i < 8; i++) {
    WalkAll(ELF_SYM_GetBaseClass(t, i), Depth + 1, pBudget);
  }
}

// A small deterministic generator, so a failure can be replayed.
uint32_t Next(uint32_t* s) {
  *s = *s * 1103515245u + 12345u;
  return *s >> 8;
}

TEST(ElfDamaged, TruncatedAndFlippedFixturesNeverCrash) {
  const char* asName[] = {"arm_v4_O2_g3", "arm_v5_be", "clang_v5_O2", "arm_v4_cpp_types",
                          "host64_v5"};
  uint32_t Seed = 1;
  // ELFT_DAMAGE_ROUNDS runs more rounds by hand; CI keeps it quick.
  const char* sRounds = getenv("ELFT_DAMAGE_ROUNDS");
  int Rounds = sRounds != NULL ? atoi(sRounds) : 16;
  for (const char* sName : asName) {
    std::vector<uint8_t> Orig = ELFT_ReadFile(ELFT_DwarfFixture(sName));
    ASSERT_FALSE(Orig.empty()) << sName;
    for (int Round = 0; Round < Rounds; Round++) {
      std::vector<uint8_t> b = Orig;
      if (Round % 4 == 0) {
        b.resize(Next(&Seed) % b.size()); // truncated
      } else {
        int Flips = 1 + Round % 8;
        for (int i = 0; i < Flips; i++) {
          // Headers and tables are small; aim half the flips at the first 4 KiB.
          size_t Pos =
              (i % 2 == 0 && b.size() > 4096) ? Next(&Seed) % 4096 : Next(&Seed) % b.size();
          b[Pos] ^= (uint8_t)(1u << (Next(&Seed) % 8));
        }
      }
      std::string p = ELFT_TempPath("damaged.elf");
      ELFT_WriteFile(p, b);
      SCOPED_TRACE(std::string(sName) + " round " + std::to_string(Round));
      ELF_HANDLE h = ELF_Open(p.c_str(), 1);
      if (h == nullptr) {
        continue;
      }
      int Budget = 20000;
      for (uint32_t i = 0; i < ELF_GetNumGlobalVars(h) && Budget > 0; i++) {
        WalkAll(ELF_GetGlobalVar(h, i), 0, &Budget);
      }
      for (uint32_t i = 0; i < ELF_GetNumSymbols(h); i++) {
        ELF_SYM_HANDLE s = ELF_GetSymbol(h, i);
        (void)ELF_SYM_GetName(s);
        (void)ELF_SYM_GetSize(s);
      }
      for (uint32_t i = 0; i < ELF_SEG_GetNumSegments(h); i++) {
        (void)ELF_SEG_GetData(h, i);
      }
      ELF_Close(h);
    }
  }
}

} // namespace
