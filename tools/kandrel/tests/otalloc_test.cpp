// The option-value arena: rounding, which block serves a request, blocks of
// their own for big requests, and the chain freed by destroy (LeakSanitizer
// watches the sanitizer build).
#include "otalloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Capacity that OTALLOC_Create gives its first block and that each appended ordinary block gets;
// every size below is measured against it.
constexpr U32 kMiB4 = OTALLOC_BLOCK_SIZE;

// Follows pNext from the head, so index 0 is the arena block itself and each later index is the
// next block appended behind it.
std::vector<OTALLOC_BLOCK*> Chain(OTALLOC_BLOCK* p) {
  std::vector<OTALLOC_BLOCK*> v;
  for (; p; p = p->pNext) {
    v.push_back(p);
  }
  return v;
}

// With debug mode on, the test expects a SYS_MEM_BLOCK header right in front of the arena block,
// whose size covers the block struct and its data together.
TEST(Otalloc, CreateMakesOneZeroedBlockTaggedForTheHeapDebugger) {
  SYS_MEM_SetDebugMode(1);
  OTALLOC_BLOCK* pArena = OTALLOC_Create();
  ASSERT_NE(pArena, nullptr);
  // The data area starts right after the OTALLOC_BLOCK struct, in the same allocation.
  EXPECT_EQ(pArena->pData, reinterpret_cast<U8*>(pArena + 1));
  EXPECT_EQ(pArena->pNext, nullptr);
  EXPECT_EQ(pArena->NumBytesUsed, 0u);
  EXPECT_EQ(pArena->Capacity, kMiB4);
  std::vector<U8> zeros(kMiB4, 0);
  EXPECT_EQ(std::memcmp(pArena->pData, zeros.data(), kMiB4), 0);
  const SYS_MEM_BLOCK* pHeader = reinterpret_cast<const SYS_MEM_BLOCK*>(pArena) - 1;
  EXPECT_STREQ(pHeader->sDescription, OTALLOC_BLOCK_TAG);
  EXPECT_EQ(pHeader->NumBytes, sizeof(OTALLOC_BLOCK) + kMiB4);
  OTALLOC_Destroy(pArena);
  // Debug mode is switched back off so the other tests run without headers.
  SYS_MEM_SetDebugMode(0);
}

TEST(Otalloc, RequestsAreRoundedToEightBytesAndServedFrontToBack) {
  OTALLOC_BLOCK* pArena = OTALLOC_Create();
  ASSERT_NE(pArena, nullptr);
  // Each request is rounded up to a multiple of 8 and added to the running total: 1→8, 8→16, 9 (as
  // 16)→32, 0 adds nothing so stays 32, 15 (as 16)→48, 16→64, 17 (as 24)→88.
  struct Case {
    U32 request, used;
  } cases[] = {{1, 8}, {8, 16}, {9, 32}, {0, 32}, {15, 48}, {16, 64}, {17, 88}};
  U8* pExpected = pArena->pData;
  for (const Case& c : cases) {
    U8* p = static_cast<U8*>(OTALLOC_Alloc(pArena, c.request));
    EXPECT_EQ(p, pExpected) << c.request;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % OTALLOC_GRANULE, 0u) << c.request;
    EXPECT_EQ(pArena->NumBytesUsed, c.used) << c.request;
    // Each pointer must start exactly where the previous rounded request ended; a zero request
    // returns the current end without moving it.
    pExpected = pArena->pData + c.used;
  }
  EXPECT_EQ(pArena->pNext, nullptr);
  OTALLOC_Destroy(pArena);
}

TEST(Otalloc, TheFirstBlockWithRoomServesAndAFullChainGrowsAtItsEnd) {
  OTALLOC_BLOCK* pArena = OTALLOC_Create();
  ASSERT_NE(pArena, nullptr);
  // 24 bytes then cannot fit in the first block and force a second block; 13 rounds to 16, which
  // still fits the first.
  ASSERT_NE(OTALLOC_Alloc(pArena, kMiB4 - 16), nullptr); // 16 bytes left in the first block
  U8* p24 = static_cast<U8*>(OTALLOC_Alloc(pArena, 24));
  auto chain = Chain(pArena);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(p24, chain[1]->pData);
  EXPECT_EQ(chain[1]->Capacity, kMiB4);
  EXPECT_EQ(chain[1]->NumBytesUsed, 24u);
  U8* p16 = static_cast<U8*>(OTALLOC_Alloc(pArena, 13)); // rounded to 16: fits the first block
  EXPECT_EQ(p16, pArena->pData + kMiB4 - 16);
  EXPECT_EQ(pArena->NumBytesUsed, kMiB4);
  // The first block is now exactly full (used equals capacity), so the 1-byte request, rounded to
  // 8, goes to the second block at offset 24.
  U8* p8 = static_cast<U8*>(OTALLOC_Alloc(pArena, 1));
  EXPECT_EQ(p8, chain[1]->pData + 24);
  std::memset(p8, 0xAA, 8); // what was handed out is writable to its rounded end
  EXPECT_EQ(Chain(pArena).size(), 2u);
  OTALLOC_Destroy(pArena);
}

TEST(Otalloc, BigRequestsGetABlockOfTheirOwnAppended) {
  OTALLOC_BLOCK* pArena = OTALLOC_Create();
  ASSERT_NE(pArena, nullptr);
  ASSERT_NE(OTALLOC_Alloc(pArena, 100), nullptr);
  // A request of a whole block's size gets a new block sized to it, although the first block still
  // has room.
  U8* pBig = static_cast<U8*>(OTALLOC_Alloc(pArena, kMiB4)); // even with room in block one
  U8* pBigger = static_cast<U8*>(OTALLOC_Alloc(pArena, kMiB4 + kMiB4 / 4 + 1));
  auto chain = Chain(pArena);
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(pBig, chain[1]->pData);
  EXPECT_EQ(chain[1]->Capacity, kMiB4);
  EXPECT_EQ(chain[1]->NumBytesUsed, kMiB4);
  EXPECT_EQ(pBigger, chain[2]->pData);
  // kMiB4 + kMiB4/4 + 1 rounded up to 8 gives kMiB4 + kMiB4/4 + 8, so the block's capacity is the
  // rounded request and it is used completely.
  EXPECT_EQ(chain[2]->Capacity, kMiB4 + kMiB4 / 4 + 8);
  EXPECT_EQ(chain[2]->NumBytesUsed, chain[2]->Capacity);
  EXPECT_EQ(pBigger[kMiB4 + kMiB4 / 4], 0); // zeroed to its end
  // Small requests still go to the first block.
  EXPECT_EQ(OTALLOC_Alloc(pArena, 8), pArena->pData + 104);
  OTALLOC_Destroy(pArena);
}

TEST(Otalloc, RefusesWhatCannotBeServed) {
  OTALLOC_BLOCK* pArena = OTALLOC_Create();
  ASSERT_NE(pArena, nullptr);
  EXPECT_EQ(OTALLOC_Alloc(pArena, 0xFFFFFFFFu), nullptr); // rounding would wrap
  // 0xFFFFFFF9 is the smallest request whose rounding up to 8 passes 32 bits.
  EXPECT_EQ(OTALLOC_Alloc(pArena, 0xFFFFFFF9u), nullptr);
  EXPECT_EQ(OTALLOC_Alloc(nullptr, 8), nullptr);
  // Refused requests leave no block behind.
  EXPECT_EQ(Chain(pArena).size(), 1u);
  OTALLOC_Destroy(pArena);
  // A null arena is accepted and nothing happens.
  OTALLOC_Destroy(nullptr);
}

} // namespace
