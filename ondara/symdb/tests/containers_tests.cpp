// The symbol database's hash table, chunked array and vector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "address_space.h"
#include "symdb/containers.h"

namespace {

// Zero arguments select the defaults checked here, 1021 buckets of at most 10 entries each. A
// request for 3 buckets is raised to 4, and freeing a null table is accepted.
TEST(ElfHash, CreationDefaultsAndMinimum) {
  ELF_HASH* h = ELF_HASH_Create(0, 0, 0);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->NumBuckets, 1021u);
  EXPECT_EQ(h->MaxPerBucket, 10u);
  ELF_HASH_Free(h);
  h = ELF_HASH_Create(3, 1, 0);
  EXPECT_EQ(h->NumBuckets, 4u);
  // Lookup answers 0 for a missing key, so a stored 0 could not be told apart from absence; the
  // other tests store only values of 1 or more.
  EXPECT_EQ(ELF_HASH_Lookup(h, 5), 0u); // empty table
  ELF_HASH_Free(h);
  ELF_HASH_Free(nullptr);
}

// With one entry allowed per bucket, 97 keys fit in 97 buckets without growth. The 98th insert is
// the one that grows the table, and every earlier key must still be found afterwards.
TEST(ElfHash, GrowsToTheNextSizeAndKeepsEveryKey) {
  ELF_HASH* h = ELF_HASH_Create(97, 1, 0);
  for (uint64_t k = 1; k <= 97; k++) {
    ASSERT_EQ(ELF_HASH_Insert(h, k * 7919, k), 0);
  }
  EXPECT_EQ(h->NumBuckets, 97u);
  ASSERT_EQ(ELF_HASH_Insert(h, 98 * 7919, 98), 0);
  EXPECT_EQ(h->NumBuckets, 997u); // 2 x 97 = 194, below 1,000
  for (uint64_t k = 1; k <= 98; k++) {
    EXPECT_EQ(ELF_HASH_Lookup(h, k * 7919), k);
  }
  EXPECT_EQ(ELF_HASH_Lookup(h, 12345), 0u);
  ELF_HASH_Free(h);
}

// The third argument chooses what happens to an equal key. With 0 the new value replaces the old
// one and one entry remains; with 1 both entries are kept and lookup returns the first one
// inserted.
TEST(ElfHash, DuplicatesReplacedOrKept) {
  ELF_HASH* h = ELF_HASH_Create(11, 2, 0);
  ELF_HASH_Insert(h, 42, 1);
  ELF_HASH_Insert(h, 42, 2);
  EXPECT_EQ(ELF_HASH_Lookup(h, 42), 2u);
  EXPECT_EQ(h->NumEntries, 1u);
  ELF_HASH_Free(h);
  h = ELF_HASH_Create(11, 2, 1);
  ELF_HASH_Insert(h, 42, 1);
  ELF_HASH_Insert(h, 42, 2);
  EXPECT_EQ(h->NumEntries, 2u);
  EXPECT_EQ(ELF_HASH_Lookup(h, 42), 1u); // the one found first
  ELF_HASH_Free(h);
}

// Starting from 4 buckets, 5000 inserts force several growths. Values are k + 1 so that none of
// them is the 0 that lookup uses for a missing key.
TEST(ElfHash, ManyKeysAcrossSeveralGrowths) {
  ELF_HASH* h = ELF_HASH_Create(4, 1, 0);
  for (uint64_t k = 0; k < 5000; k++) {
    ASSERT_EQ(ELF_HASH_Insert(h, k * 0x9E3779B97F4A7C15ull, k + 1), 0);
  }
  for (uint64_t k = 0; k < 5000; k++) {
    ASSERT_EQ(ELF_HASH_Lookup(h, k * 0x9E3779B97F4A7C15ull), k + 1);
  }
  ELF_HASH_Free(h);
}

TEST(ElfCArray, ChunksHoldWholeElementsAndNeverMove) {
  ELF_CARRAY a;
  // Each 10-byte chunk takes only one whole 8-byte element. The address of element 0 must stay the
  // same while four more chunks are added.
  ELF_CARRAY_Init(&a, 10, 8, 0, nullptr, nullptr);
  ASSERT_EQ(ELF_CARRAY_AppendU64(&a, 1), 0);
  void* p0 = ELF_CARRAY_At(&a, 0);
  for (uint64_t v = 2; v <= 5; v++)
    ASSERT_EQ(ELF_CARRAY_AppendU64(&a, v), 0);
  EXPECT_EQ(a.NumChunks, 5); // one 8-byte element per 10-byte chunk
  EXPECT_EQ(ELF_CARRAY_At(&a, 0), p0);
  EXPECT_EQ(ELF_CARRAY_GetU64(&a, 4), 5u);
  EXPECT_EQ(ELF_CARRAY_At(&a, 5), nullptr);
  EXPECT_EQ(ELF_CARRAY_GetU64(&a, 5), 0u);
  uint64_t Out[3] = {};
  // Copies elements 1 to 3, which hold 2, 3 and 4. A range from index 4 that would reach index 6
  // copies nothing, and the call returns 0 rather than a partial count.
  EXPECT_EQ(ELF_CARRAY_CopyOut(&a, 1, 3, Out), 3u);
  EXPECT_EQ(Out[0], 2u);
  EXPECT_EQ(Out[2], 4u);
  EXPECT_EQ(ELF_CARRAY_CopyOut(&a, 4, 3, Out), 0u); // beyond the chunks
  // Removing two elements from index 1 drops 2 and 3 and leaves 1, 4, 5. A negative start fails
  // with -1, and so does a range that ends past the three remaining elements.
  EXPECT_EQ(ELF_CARRAY_Remove(&a, 1, 2), 0);
  EXPECT_EQ(ELF_CARRAY_Count(&a), 3u);
  EXPECT_EQ(ELF_CARRAY_GetU64(&a, 1), 4u);
  EXPECT_EQ(ELF_CARRAY_Remove(&a, -1, 1), -1);
  EXPECT_EQ(ELF_CARRAY_Remove(&a, 2, 2), -1);
  uint64_t Nine = 9;
  // Set only overwrites existing slots, so index 3, which equals the count, fails.
  EXPECT_EQ(ELF_CARRAY_Set(&a, 0, &Nine), 0);
  EXPECT_EQ(ELF_CARRAY_Set(&a, 3, &Nine), -1);
  ELF_CARRAY_Destroy(&a);
  EXPECT_EQ(ELF_CARRAY_Count(&a), 0u);
}

// A chunk table that cannot grow takes the elements with the chunks: nothing
// stays reachable through the freed table. Run in a child whose address space
// cannot take the 8 GiB table asked for; the exit code tells what it saw.
TEST(ElfCArrayDeathTest, FailedTableGrowthLeavesNoElementBehind) {
#if SYMDB_TEST_ASAN
  GTEST_SKIP() << "RLIMIT_AS cannot bound a process under AddressSanitizer";
#else
  // Each failed step exits with its own code from 1 to 5, so the exit status also shows which step
  // went wrong.
  auto Child = []() {
    ELF_CARRAY a;
    ELF_CARRAY_Init(&a, 1, 1, 0, nullptr, nullptr); // one chunk per element
    for (uint64_t v = 1; v <= 3; v++) {
      if (ELF_CARRAY_AppendU64(&a, v) != 0) {
        _exit(1);
      }
    }
    if (!SYMDB_TEST_BoundAddressSpace((uint64_t)16 << 20)) {
      _exit(2);
    }
    // With one element per chunk, a reserve of 2^30 elements needs a chunk table of 2^30 entries.
    // That is far past the 16 MiB bound, so the reserve must fail.
    if (ELF_CARRAY_Reserve(&a, (uint64_t)1 << 30) != -1) {
      _exit(3);
    }
    bool Empty = a.NumChunks == 0 && a.Capacity == 0 && ELF_CARRAY_Count(&a) == 0 &&
                 ELF_CARRAY_At(&a, 0) == nullptr && ELF_CARRAY_GetU64(&a, 2) == 0;
    if (!Empty) {
      _exit(4);
    }
    // The array takes elements again after the failure.
    _exit(ELF_CARRAY_AppendU64(&a, 7) == 0 && ELF_CARRAY_GetU64(&a, 0) == 7 ? 0 : 5);
  };
  // EXPECT_EXIT runs the lambda in a child process, so the address-space bound never reaches the
  // test runner.
  EXPECT_EXIT(Child(), ::testing::ExitedWithCode(0), "");
#endif
}

TEST(ElfCArray, FloorSearchOverSortedElements) {
  ELF_CARRAY a;
  // At four elements per chunk, the nine values span three chunks, so the search has to cross
  // chunk borders.
  ELF_CARRAY_Init(&a, 32, 8, 0, nullptr, nullptr); // four per chunk
  for (int64_t v : {10, 20, 20, 30, 40, 50, 60, 70, 80})
    ELF_CARRAY_Append(&a, &v);
  // Floor gives the index of the last element not greater than the key. Key 20 matches indexes 1
  // and 2 and yields 2, key 79 yields 7 (value 70), and any key below 10 yields ~0.
  struct {
    int64_t Key;
    uint64_t Index;
  } Cases[] = {{5, ~(uint64_t)0}, {10, 0}, {15, 0}, {20, 2}, {25, 2},
               {40, 4},           {45, 4}, {79, 7}, {80, 8}, {1000, 8}};
  for (auto& c : Cases) {
    EXPECT_EQ(ELF_CARRAY_Floor(&a, &c.Key), c.Index) << c.Key;
  }
  ELF_CARRAY_Destroy(&a);
  ELF_CARRAY f;
  // With a fourth argument of 1, elements compare as doubles: 2.0 lies between 1.5 and 2.5, so the
  // result is index 1.
  ELF_CARRAY_Init(&f, 64, 8, 1, nullptr, nullptr);
  for (double v : {0.5, 1.5, 2.5})
    ELF_CARRAY_Append(&f, &v);
  double k = 2.0;
  EXPECT_EQ(ELF_CARRAY_Floor(&f, &k), 1u);
  k = NAN;
  EXPECT_EQ(ELF_CARRAY_Floor(&f, &k), 2u); // a NaN key compares greater
  ELF_CARRAY_Destroy(&f);
  ELF_CARRAY n;
  ELF_CARRAY_Init(&n, 64, 3, 0, nullptr, nullptr); // no default comparison for 3 bytes
  uint8_t e[3] = {1, 2, 3};
  ELF_CARRAY_Append(&n, e);
  EXPECT_EQ(ELF_CARRAY_Floor(&n, e), ~(uint64_t)0);
  ELF_CARRAY_Destroy(&n);
}

TEST(ElfVec, DoublesAndAnswersZeroOutOfRange) {
  ELF_VEC v;
  // Flag keeps the value given to Init. Capacity becomes 4 on the first append and doubles only
  // when full: the 5th append makes it 8 and the 9th makes it 16.
  ASSERT_EQ(ELF_VEC_Init(&v, 7), 0);
  std::vector<uint64_t> Caps;
  for (uint64_t i = 0; i < 9; i++) {
    ELF_VEC_Append(&v, i * 10);
    Caps.push_back(v.Capacity);
  }
  EXPECT_EQ(Caps, (std::vector<uint64_t>{4, 4, 4, 4, 8, 8, 8, 8, 16}));
  EXPECT_EQ(ELF_VEC_At(&v, 8), 80u);
  // Reading at NumElems, or after Free, answers 0 instead of failing.
  EXPECT_EQ(ELF_VEC_At(&v, v.NumElems), 0u);
  EXPECT_EQ(v.Flag, 7);
  ELF_VEC_Free(&v);
  EXPECT_EQ(ELF_VEC_At(&v, 0), 0u);
}

} // namespace
