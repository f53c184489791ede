/*
 * Checks IMG_INDEX, which maps block start addresses to IMG_BLOCK pointers and finds the block at
 * or before an address. It is compared with a std::map queried through upper_bound, over random
 * inserts, key moves and removals, with lookups sampled throughout.
 */
#include "img_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

namespace {

/* The index against an ordered map, through enough insertions, removals and
 * moves that chunks split, empty and go away. */
TEST(DataImageIndex, AgreesWithAnOrderedMap) {
  std::mt19937 Rng(7);
  std::vector<IMG_BLOCK> aBlock(5000);
  IMG_INDEX* pIndex = IMG_INDEX_Create();
  ASSERT_NE(pIndex, nullptr);
  std::map<U32, IMG_BLOCK*> Ref;
  // upper_bound finds the first key above Addr. The entry before it is the greatest key at or
  // below Addr, or there is none when every key is larger.
  auto Check = [&](U32 Addr) {
    auto it = Ref.upper_bound(Addr);
    IMG_BLOCK* pExpect = it == Ref.begin() ? nullptr : std::prev(it)->second;
    ASSERT_EQ(IMG_INDEX_FindAtOrBefore(pIndex, Addr), pExpect) << Addr;
  };
  for (size_t i = 0; i < aBlock.size(); i++) {
    U32 Addr;
    do {
      // Keys are 2 mod 4 and lie between 2 and 3999998, so at first no key minus 1 is another key.
      // Probes up to 4000009 also reach past the highest key.
      Addr = (U32)(Rng() % 1000000) * 4 + 2;
    } while (Ref.count(Addr));
    aBlock[i].Addr = Addr;
    ASSERT_EQ(IMG_INDEX_Insert(pIndex, &aBlock[i]), 0);
    Ref[Addr] = &aBlock[i];
  }
  for (int i = 0; i < 20000; i++) {
    Check((U32)Rng() % 4000010);
  }
  Check(0);
  Check(0xFFFFFFFFu);
  /* Move entries down by one (between two entries nothing else can lie). */
  for (auto& [Addr, pBlock] : std::map<U32, IMG_BLOCK*>(Ref)) {
    if (Rng() % 3 == 0 && !Ref.count(Addr - 1)) {
      IMG_INDEX_Rekey(pIndex, Addr, Addr - 1);
      Ref.erase(Addr);
      Ref[Addr - 1] = pBlock;
      pBlock->Addr = Addr - 1;
    }
  }
  std::vector<U32> Keys;
  for (auto& [Addr, pBlock] : Ref) {
    Keys.push_back(Addr);
  }
  std::shuffle(Keys.begin(), Keys.end(), Rng);
  for (size_t i = 0; i < Keys.size(); i++) {
    IMG_INDEX_Remove(pIndex, Keys[i]);
    Ref.erase(Keys[i]);
    if (i % 50 == 0) {
      for (int k = 0; k < 50; k++) {
        Check((U32)Rng() % 4000010);
      }
    }
  }
  Check(4000000);
  // Once every key is removed, even a lookup at the top address finds nothing.
  EXPECT_EQ(IMG_INDEX_FindAtOrBefore(pIndex, 0xFFFFFFFFu), nullptr);
  IMG_INDEX_Delete(pIndex);
}

} // namespace
