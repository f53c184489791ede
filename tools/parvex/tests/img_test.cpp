/*
 * Tests DATA_IMAGE. IMG_AddData stores ranges as a list of blocks, joins touching ranges into one
 * block, and refuses overlapping or wrapping ranges without changing anything. IMG_GetData fetches
 * runs cut to a maximum length. It can bridge holes up to a given size with a fill byte marked
 * invalid, and can widen and cut a run to alignment bits. Pending writes through the IMG_Api slot
 * table override stored bytes on reads and fetches until IMG_CommitWrites stores them. ModCnt
 * counts changes.
 */
#include "img.h"

#include "reader_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

using namespace parvex_test;

namespace {

ImgPtr NewImage() {
  ImgPtr p(IMG_Create());
  EXPECT_NE(p, nullptr);
  return p;
}

// Passes -1 as the fill argument; since a data pointer is given, the stored bytes come from v.
int Add(DATA_IMAGE* pImg, U32 Addr, const std::vector<U8>& v) {
  return IMG_AddData(pImg, Addr, (U32)v.size(), v.data(), -1);
}

/* Blocks as (start, length), in list order. */
std::vector<std::pair<U32, U32>> Blocks(const DATA_IMAGE* pImg) {
  std::vector<std::pair<U32, U32>> v;
  for (const IMG_BLOCK* p = pImg->pFirst; p; p = p->pNext) {
    v.emplace_back(p->Addr, p->NumBytes);
  }
  return v;
}

TEST(DataImage, TouchingRangesAreJoinedInEveryOrder) {
  struct Case {
    const char* sName;
    std::vector<std::pair<U32, U32>> Ranges; /* start, end (exclusive) */
    std::pair<U32, U32> Block;               /* the one block left */
  };
  // Each case must end as one block, whatever the order in which its ranges arrive. In the last
  // case, 0x100..0x104 and 0x108..0x800 are bridged by 0x104..0x108, giving 0x700 bytes.
  const Case aCases[] = {
      {"append", {{0x100, 0x110}, {0x110, 0x120}}, {0x100, 0x20}},
      {"prepend", {{0x110, 0x120}, {0x100, 0x110}}, {0x100, 0x20}},
      {"append and join", {{0x100, 0x110}, {0x120, 0x130}, {0x110, 0x120}}, {0x100, 0x30}},
      {"prepend and join", {{0x120, 0x130}, {0x100, 0x110}, {0x110, 0x120}}, {0x100, 0x30}},
      {"large second joins small first",
       {{0x100, 0x104}, {0x108, 0x800}, {0x104, 0x108}},
       {0x100, 0x700}},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sName);
    ImgPtr pImg = NewImage();
    for (auto [From, To] : c.Ranges) {
      ASSERT_EQ(Add(pImg.get(), From, Seq(To - From, (U8)From)), 0);
    }
    EXPECT_EQ(Blocks(pImg.get()), (std::vector<std::pair<U32, U32>>{c.Block}));
    EXPECT_EQ(pImg->NumBlocks, 1u);
    std::map<U64, U8> m = Contents(pImg.get());
    ASSERT_EQ(m.size(), c.Block.second);
    for (auto [From, To] : c.Ranges) {
      for (U32 a = From; a < To; a++) {
        // Each range was filled with From, From+1 and so on, so each byte must equal the low 8
        // bits of its address; a moved byte would show here.
        EXPECT_EQ(m[a], (U8)(From + (a - From))) << std::hex << a;
      }
    }
  }
}

TEST(DataImage, OverlappingRangesAreRefusedWithoutChange) {
  ImgPtr pImg = NewImage();
  // Blocks now span 0x100..0x10F and 0x120..0x12F, and each refused range below covers at least
  // one of their bytes.
  ASSERT_EQ(Add(pImg.get(), 0x100, Seq(0x10, 0)), 0);
  ASSERT_EQ(Add(pImg.get(), 0x120, Seq(0x10, 0x20)), 0);
  std::map<U64, U8> Before = Contents(pImg.get());
  EXPECT_EQ(Add(pImg.get(), 0x110, Seq(0x18, 0x80)), -1); /* runs into 0x120 */
  EXPECT_EQ(Add(pImg.get(), 0x10F, Seq(2, 0x80)), -1);    /* starts inside */
  EXPECT_EQ(Add(pImg.get(), 0xF0, Seq(0x11, 0x80)), -1);  /* ends inside */
  EXPECT_EQ(Add(pImg.get(), 0xF0, Seq(0x50, 0x80)), -1);  /* covers both */
  EXPECT_EQ(Add(pImg.get(), 0x125, Seq(1, 0x80)), -1);
  EXPECT_EQ(Contents(pImg.get()), Before);
  // The block list is also untouched, not only the bytes.
  EXPECT_EQ(Blocks(pImg.get()), (std::vector<std::pair<U32, U32>>{{0x100, 0x10}, {0x120, 0x10}}));
}

TEST(DataImage, ZeroLengthRangeAddsNothing) {
  ImgPtr pImg = NewImage();
  // A zero-length range succeeds but creates no block.
  ASSERT_EQ(Add(pImg.get(), 0x100, {}), 0);
  ASSERT_EQ(Add(pImg.get(), 0x200, Seq(4, 1)), 0);
  EXPECT_EQ(Blocks(pImg.get()), (std::vector<std::pair<U32, U32>>{{0x200, 4}}));
  EXPECT_EQ(Contents(pImg.get()).size(), 4u);
}

TEST(DataImage, RangeEndingAtTheLastAddressIsStoredAndWrappingOneRefused) {
  ImgPtr pImg = NewImage();
  // 0xFFFFFFF0 + 0x10 ends exactly at 0xFFFFFFFF. The next range, 0xFFFFFFE0 + 0x11, reaches
  // 0xFFFFFFF0 and overlaps. The range after that, 0xFFFFFF00 + 0x101, would wrap past 32 bits.
  EXPECT_EQ(Add(pImg.get(), 0xFFFFFFF0u, Seq(0x10, 0)), 0);
  EXPECT_EQ(Add(pImg.get(), 0xFFFFFFE0u, Seq(0x11, 0)), -1);
  EXPECT_EQ(Add(pImg.get(), 0xFFFFFFE0u, Seq(0x10, 0)), 0); /* prepends */
  EXPECT_EQ(IMG_AddData(pImg.get(), 0xFFFFFF00u, 0x101, nullptr, 0), -1);
  EXPECT_EQ(IMG_AddData(pImg.get(), 0, 0xFFFFFFFFu, nullptr, -1), -1); /* overlaps the top */
  EXPECT_EQ(Blocks(pImg.get()), (std::vector<std::pair<U32, U32>>{{0xFFFFFFE0u, 0x20}}));
  // The last address is inclusive: the top byte itself.
  EXPECT_EQ(IMG_Api.pfGetLastAddr(pImg.get()), 0xFFFFFFFFu);
  std::map<U64, U8> m = Contents(pImg.get());
  EXPECT_EQ(m.size(), 0x20u);
  EXPECT_EQ(m.rbegin()->first, 0xFFFFFFFFu);
}

TEST(DataImage, FetchesRunsOfAtMostTheMaximumLength) {
  ImgPtr pImg = NewImage();
  ASSERT_EQ(Add(pImg.get(), 0x1000, Seq(40, 0)), 0);
  U8 ab[32];
  U32 Start = 0;
  // With a maximum of 32, the first run covers 0x1000..0x101F of the 40 bytes. A call from 0x1020
  // gets the remaining 8, and a call from 0x1028 finds nothing.
  EXPECT_EQ(IMG_GetData(pImg.get(), 0, 0xFFFFFFFFu, 0, 0xFF, ab, nullptr, &Start, 32, 0, 0), 32u);
  EXPECT_EQ(Start, 0x1000u);
  EXPECT_EQ(ab[31], 31);
  EXPECT_EQ(IMG_GetData(pImg.get(), 0x1020, 0xFFFFFFFFu, 0, 0xFF, ab, nullptr, &Start, 32, 0, 0),
            8u);
  EXPECT_EQ(Start, 0x1020u);
  EXPECT_EQ(ab[0], 32);
  EXPECT_EQ(IMG_GetData(pImg.get(), 0x1028, 0xFFFFFFFFu, 0, 0xFF, ab, nullptr, &Start, 32, 0, 0),
            0u);
  /* A run is cut at the end of the range asked for. */
  EXPECT_EQ(IMG_GetData(pImg.get(), 0x1004, 0x1009, 0, 0xFF, ab, nullptr, &Start, 32, 0, 0), 6u);
  EXPECT_EQ(Start, 0x1004u);
  // The range ends below the only block, so no run is found.
  EXPECT_EQ(IMG_GetData(pImg.get(), 0, 0xFFF, 0, 0xFF, ab, nullptr, &Start, 32, 0, 0), 0u);
}

TEST(DataImage, GapsUpToTheMaximumAreBridgedWithTheFillByte) {
  ImgPtr pImg = NewImage();
  ASSERT_EQ(Add(pImg.get(), 0x0, Seq(4, 1)), 0);
  ASSERT_EQ(Add(pImg.get(), 0x8, Seq(4, 9)), 0);
  ASSERT_EQ(Add(pImg.get(), 0x20, Seq(4, 0x21)), 0);
  U8 ab[32], abValid[32];
  U32 Start = 0;
  /* Maximum gap 0: runs never bridge a hole. */
  EXPECT_EQ(IMG_GetData(pImg.get(), 0, 0xFFFFFFFFu, 0, 0xEE, ab, abValid, &Start, 32, 0, 0), 4u);
  /* Maximum gap 4 bridges 0x4..0x7 but not 0xC..0x1F. */
  ASSERT_EQ(IMG_GetData(pImg.get(), 0, 0xFFFFFFFFu, 4, 0xEE, ab, abValid, &Start, 32, 0, 0), 12u);
  // The hole 0x4..0x7 is four bytes, so it is filled with 0xEE and marked 0 in abValid. The hole
  // 0xC..0x1F is 20 bytes, more than 4, so the run stops at 0xB.
  const U8 abExpect[12] = {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE, 9, 10, 11, 12};
  const U8 abExpectValid[12] = {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(std::vector<U8>(ab, ab + 12), std::vector<U8>(abExpect, abExpect + 12));
  EXPECT_EQ(std::vector<U8>(abValid, abValid + 12),
            std::vector<U8>(abExpectValid, abExpectValid + 12));
}

TEST(DataImage, AlignmentWidensTheRunAndCutsItAtAnAlignedEnd) {
  ImgPtr pImg = NewImage();
  ASSERT_EQ(Add(pImg.get(), 0x1003, Seq(6, 0)), 0);
  U8 ab[64];
  U32 Start = 0;
  /* Down to a multiple of 4, up to just before a multiple of 16. */
  EXPECT_EQ(IMG_GetData(pImg.get(), 0, 0xFFFFFFFFu, 0, 0xFF, ab, nullptr, &Start, 64, 2, 4), 16u);
  // Low alignment 2 bits moves the start from 0x1003 down to 0x1000, and high alignment 4 bits
  // extends the end from 0x1008 to 0x100F, 16 bytes in all. ab[0..2] are fill bytes, and ab[3] is
  // the first stored byte.
  EXPECT_EQ(Start, 0x1000u);
  EXPECT_EQ(ab[0], 0xFF);
  EXPECT_EQ(ab[3], 0);
  /* A long run cut to the maximum ends just before a multiple of 2^HighAlignBits. */
  ImgPtr pBig = NewImage();
  ASSERT_EQ(Add(pBig.get(), 0x1004, Seq(100, 0)), 0);
  // A 32-byte cut from 0x1004 would end at 0x1023. It is pulled back to 0x101F, just before the
  // multiple of 16 at 0x1020, which leaves 28 bytes.
  EXPECT_EQ(IMG_GetData(pBig.get(), 0, 0xFFFFFFFFu, 0, 0xFF, ab, nullptr, &Start, 32, 0, 4), 28u);
  EXPECT_EQ(Start, 0x1004u);
}

TEST(DataImage, RecordsInAnyOrderGiveTheSameImage) {
  /* 4096 records of 32 bytes with a few holes, added ascending, descending
   * and shuffled; every order must leave the same bytes in the same blocks. */
  std::vector<std::pair<U32, std::vector<U8>>> Records;
  std::mt19937 Rng(1234);
  // Skipping each i with i % 97 == 13 leaves holes. Indices 0 and 4095 are kept, so the first and
  // last addresses checked below exist.
  for (U32 i = 0; i < 4096; i++) {
    if (i % 97 == 13) {
      continue;
    }
    std::vector<U8> v(32);
    for (U8& b : v) {
      b = (U8)Rng();
    }
    Records.emplace_back(0x08000000u + 32 * i, v);
  }
  std::map<U64, U8> Expect;
  for (auto& [Addr, v] : Records) {
    for (U32 i = 0; i < 32; i++) {
      Expect[(U64)Addr + i] = v[i];
    }
  }
  std::vector<std::vector<std::pair<U32, std::vector<U8>>>> Orders(3, Records);
  std::reverse(Orders[1].begin(), Orders[1].end());
  std::shuffle(Orders[2].begin(), Orders[2].end(), Rng);
  std::vector<std::pair<U32, U32>> FirstBlocks;
  for (size_t o = 0; o < Orders.size(); o++) {
    SCOPED_TRACE(o);
    ImgPtr pImg = NewImage();
    for (auto& [Addr, v] : Orders[o]) {
      ASSERT_EQ(Add(pImg.get(), Addr, v), 0);
    }
    EXPECT_EQ(Contents(pImg.get()), Expect);
    std::vector<std::pair<U32, U32>> b = Blocks(pImg.get());
    // NumBlocks must match the length of the block list.
    EXPECT_EQ(b.size(), pImg->NumBlocks);
    if (o == 0) {
      FirstBlocks = b;
    } else {
      EXPECT_EQ(b, FirstBlocks);
    }
    EXPECT_EQ(IMG_Api.pfGetFirstAddr(pImg.get()), 0x08000000u);
    EXPECT_EQ(IMG_Api.pfGetLastAddr(pImg.get()), 0x08000000u + 32 * 4096 - 1);
  }
}

TEST(DataImage, FillAndRangeWithoutContents) {
  ImgPtr pImg = NewImage();
  ASSERT_EQ(IMG_AddData(pImg.get(), 0x10, 4, nullptr, 0x15A), 0); /* low 8 bits of the fill */
  ASSERT_EQ(IMG_AddData(pImg.get(), 0x40, 4, nullptr, -1), 0);
  U8 b = 0;
  // Read8 returns 0 for a stored byte, -2 inside a range without contents and -1 outside every
  // range.
  EXPECT_EQ(IMG_Api.pfRead8(pImg.get(), 0x13, &b), 0);
  EXPECT_EQ(b, 0x5A);
  EXPECT_EQ(IMG_Api.pfRead8(pImg.get(), 0x41, &b), -2);
  EXPECT_EQ(IMG_Api.pfRead8(pImg.get(), 0x20, &b), -1);
  U8 ab[4], abValid[4];
  U32 Start = 0;
  // The range without contents is still fetched, as fill bytes marked invalid.
  EXPECT_EQ(IMG_GetData(pImg.get(), 0x40, 0xFFFFFFFFu, 0, 0xEE, ab, abValid, &Start, 4, 0, 0), 4u);
  EXPECT_EQ(ab[0], 0xEE);
  EXPECT_EQ(abValid[0], 0);
}

TEST(DataImage, PendingWritesWinUntilCommitted) {
  ImgPtr pImg = NewImage();
  ASSERT_EQ(Add(pImg.get(), 0x100, Seq(8, 0)), 0);
  // Resetting ModCnt lets the status show the effect of the writes alone; Status[1] goes from 0 to
  // 1 once writes are pending.
  pImg->ModCnt = 0;
  U8 Status[2];
  IMG_Api.pfGetStatus(pImg.get(), Status);
  EXPECT_EQ(Status[1], 0);
  ASSERT_EQ(IMG_Api.pfWrite32(pImg.get(), 0x102, 0xA1B2C3D4u), 0);
  ASSERT_EQ(IMG_Api.pfWrite8(pImg.get(), 0x103, 0x77), 0); /* newer write to the same address */
  ASSERT_EQ(IMG_Api.pfWrite16(pImg.get(), 0x200, 0xBEEF), 0);
  IMG_Api.pfGetStatus(pImg.get(), Status);
  EXPECT_EQ(Status[1], 1);
  U32 v32 = 0;
  // Write32 puts D4 C3 B2 A1 at 0x102..0x105 in little-endian order, and the newer Write8 replaces
  // 0x103 with 0x77. Bytes 00 01 D4 77 read as 0x77D40100, and the return of 1 reflects the
  // pending writes. The untouched 0x106..0x107 below return 0.
  EXPECT_EQ(IMG_Api.pfRead32(pImg.get(), 0x100, &v32), 1);
  EXPECT_EQ(v32, 0x77D40100u);
  U16 v16 = 0;
  EXPECT_EQ(IMG_Api.pfRead16(pImg.get(), 0x106, &v16), 0);
  EXPECT_EQ(v16, 0x0706);
  EXPECT_EQ(IMG_Api.pfRead16(pImg.get(), 0x107, &v16), -1); /* 0x108 is absent */
  U8 ab[8];
  U32 Start = 0;
  // Fetching also sees pending writes: 0x103 holds 0x77 and 0x105 holds 0xA1.
  ASSERT_EQ(IMG_GetData(pImg.get(), 0x100, 0xFFFFFFFFu, 0, 0xFF, ab, nullptr, &Start, 8, 0, 0), 8u);
  EXPECT_EQ(ab[3], 0x77);
  EXPECT_EQ(ab[5], 0xA1);
  // Dropping 0x201 removes the high byte of the 16-bit write and keeps 0xEF at 0x200.
  IMG_Api.pfDropWrites(pImg.get(), 0x201);
  EXPECT_EQ(IMG_CommitWrites(pImg.get()), 0);
  // After the commit nothing is pending, and the stored bytes now read back with return 0.
  EXPECT_EQ(pImg->ModCnt, 0u);
  EXPECT_EQ(pImg->NumWrites, 0u);
  EXPECT_EQ(IMG_Api.pfRead32(pImg.get(), 0x102, &v32), 0);
  EXPECT_EQ(v32, 0xA1B277D4u);
  U8 b = 0;
  EXPECT_EQ(IMG_Api.pfRead8(pImg.get(), 0x200, &b), 0); /* a new one-byte range */
  EXPECT_EQ(b, 0xEF);
  EXPECT_EQ(IMG_Api.pfRead8(pImg.get(), 0x201, &b), -1); /* its write was dropped */
}

TEST(DataImage, ModificationCounterCountsChanges) {
  ImgPtr pImg = NewImage();
  // A new image starts with ModCnt 1 and one add makes it 2. Three decrements end at 0, so the
  // counter does not go below zero.
  EXPECT_EQ(pImg->ModCnt, 1u);
  ASSERT_EQ(Add(pImg.get(), 0, Seq(1, 0)), 0);
  EXPECT_EQ(pImg->ModCnt, 2u);
  IMG_Api.pfDecModCnt(pImg.get());
  IMG_Api.pfDecModCnt(pImg.get());
  IMG_Api.pfDecModCnt(pImg.get());
  EXPECT_EQ(pImg->ModCnt, 0u);
}

TEST(DataImage, NullImageIsAccepted) {
  // Each entry point accepts a null image and returns its failure or empty value.
  EXPECT_EQ(IMG_Delete(nullptr), 0);
  EXPECT_EQ(IMG_Lock(nullptr), -2);
  EXPECT_EQ(IMG_AddData(nullptr, 0, 1, nullptr, 0), -1);
  EXPECT_EQ(IMG_GetData(nullptr, 0, 1, 0, 0, nullptr, nullptr, nullptr, 32, 0, 0), 0u);
}

} // namespace
