// Multi-precision arithmetic: the limb-level rules, allocator handling, and a
// division that never disturbs the caller's divisor. Random operands against
// Python integers run in the end-to-end tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "crypto/crypto.h"

namespace {

// Heap allocator that counts blocks and can be told to fail from the N-th
// request on.
struct CountingHeap {
  // Blocks currently held. TearDown requires 0.
  int Live = 0;
  int Requests = 0;
  // While FailFrom is -1, Requests is never incremented, because the check at 397 short-circuits.
  int FailFrom = -1; // -1: never
};

void* CountingRealloc(void* pUser, void* p, unsigned NumBytes) {
  CountingHeap* pHeap = (CountingHeap*)pUser;
  // With FailFrom 2, requests 0 and 1 succeed, and request 2 and every later one return null,
  // frees aside.
  if (pHeap->FailFrom >= 0 && pHeap->Requests++ >= pHeap->FailFrom) {
    return nullptr;
  }
  void* q = realloc(p, NumBytes);
  // Only fresh allocations (p null) count. Resizing an existing block leaves Live unchanged.
  if (p == nullptr && q != nullptr) {
    pHeap->Live++;
  }
  return q;
}
void* CountingAlloc(void* pUser, unsigned NumBytes) {
  return CountingRealloc(pUser, nullptr, NumBytes);
}
void CountingFree(void* pUser, void* p) {
  ((CountingHeap*)pUser)->Live--;
  free(p);
}
// The fourth field is null here. kPoolApi supplies PoolSize there instead.
const CRYPTO_MEM_API kCountingApi = {CountingAlloc, CountingFree, CountingRealloc, nullptr};

// Pool of fixed 64-byte blocks.
unsigned PoolSize(void*) {
  // 64 bytes is 16 limbs of 32 bits, the limit the pool test reaches.
  return 64;
}
void* PoolRealloc(void* pUser, void* p, unsigned NumBytes) {
  // Any request up to 64 bytes gets a 64-byte block; an existing block is returned unchanged.
  // Anything larger fails.
  return NumBytes <= 64 ? (p != nullptr ? p : malloc(64)) : nullptr;
}
void* PoolAlloc(void* pUser, unsigned NumBytes) {
  return PoolRealloc(pUser, nullptr, NumBytes);
}
void PoolFree(void*, void* p) {
  free(p);
}
const CRYPTO_MEM_API kPoolApi = {PoolAlloc, PoolFree, PoolRealloc, PoolSize};

class CryptoMpi : public ::testing::Test {
protected:
  CountingHeap m_Heap;
  // The allocator table, an unused null, and the CountingHeap passed as pUser to each callback.
  CRYPTO_MEM_CONTEXT m_Mem = {&kCountingApi, nullptr, &m_Heap};

  void TearDown() override {
    // Resets the granularity set by GranularityRoundsGrowthUp so it cannot affect later tests,
    // then checks that the test freed every block.
    CRYPTO_MPI_SetGranularity(0);
    EXPECT_EQ(m_Heap.Live, 0) << "blocks leaked";
  }

  // Signed hexadecimal, most significant limb first.
  void Init(std::initializer_list<CRYPTO_MPI*> Numbers) {
    // Binds each number to the counting allocator, so its blocks are counted.
    for (CRYPTO_MPI* pX : Numbers) {
      CRYPTO_MPI_Init(pX, &m_Mem);
    }
  }

  // pX must be initialised.
  void Set(CRYPTO_MPI* pX, const std::string& Text) {
    // Fills limbs from the least significant end, eight hex digits each. For example, "123456789"
    // becomes limb 0 = 0x23456789 and limb 1 = 0x1. The sign is applied after the digits, then
    // Normalize runs.
    CRYPTO_MPI_Clear(pX);
    bool Neg = Text[0] == '-';
    std::string Digits = Neg ? Text.substr(1) : Text;
    unsigned Limb = 0;
    for (size_t End = Digits.size(); End > 0; Limb++) {
      size_t Begin = End >= 8 ? End - 8 : 0;
      // A failing ASSERT returns only from Set. The calling test keeps running.
      ASSERT_EQ(CRYPTO_MPI_SetLimb(
                    pX, Limb, (uint32_t)std::stoul(Digits.substr(Begin, End - Begin), nullptr, 16)),
                CRYPTO_MPI_OK);
      End = Begin;
    }
    pX->IsNegative = Neg;
    CRYPTO_MPI_Normalize(pX);
  }

  // Prints the top limb without padding and every lower limb as eight digits, so limbs {0x8, 0x4}
  // print as "400000008". Zero prints as "0" with no sign.
  static std::string Str(const CRYPTO_MPI* pX) {
    if (CRYPTO_MPI_IsZero(pX)) {
      return "0";
    }
    std::string s = CRYPTO_MPI_IsNegative(pX) ? "-" : "";
    char aBuf[12];
    // Counts i down from NumLimbs - 1 to 0 without wrapping the unsigned index.
    for (unsigned i = pX->NumLimbs; i-- > 0;) {
      snprintf(aBuf, sizeof(aBuf), i + 1 == pX->NumLimbs ? "%x" : "%08x", pX->aLimb[i]);
      s += aBuf;
    }
    return s;
  }
};

TEST_F(CryptoMpi, MultiplicationSignsAndZero) {
  struct {
    const char* pA;
    const char* pB;
    const char* pProduct;
  } const aCase[] = {
      {"-3", "5", "-f"},
      {"-3", "-5", "f"},
      {"0", "-5", "0"},
      {"ffffffffffffffff", "ffffffffffffffff", "fffffffffffffffe0000000000000001"},
  };
  for (const auto& c : aCase) {
    CRYPTO_MPI a, b;
    Init({&a, &b});
    Set(&a, c.pA);
    Set(&b, c.pB);
    ASSERT_EQ(CRYPTO_MPI_Mul(&a, &b, &m_Mem), CRYPTO_MPI_OK);
    EXPECT_EQ(Str(&a), c.pProduct);
    // A zero product, such as 0 × -5, must have no limbs and no sign.
    if (CRYPTO_MPI_IsZero(&a)) {
      EXPECT_EQ(a.NumLimbs, 0u);
      EXPECT_FALSE(CRYPTO_MPI_IsNegative(&a));
    }
    CRYPTO_MPI_Kill(&a);
    CRYPTO_MPI_Kill(&b);
  }
  // Only the low limbs asked for.
  CRYPTO_MPI a, b;
  Init({&a, &b});
  Set(&a, "ffffffffffffffff");
  Set(&b, "ffffffffffffffff");
  // The full product's limbs from the bottom are 1, 0, fffffffe, ffffffff. Keeping three drops the
  // top limb. With 0 limbs kept, the result is zero.
  ASSERT_EQ(CRYPTO_MPI_MulN(&a, &b, 3, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&a), "fffffffe0000000000000001");
  ASSERT_EQ(CRYPTO_MPI_MulN(&a, &b, 0, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&a), "0");
  CRYPTO_MPI_Kill(&a);
  CRYPTO_MPI_Kill(&b);
}

TEST_F(CryptoMpi, ShiftsMoveWholeLimbsAndBits) {
  CRYPTO_MPI x;
  Init({&x});
  Set(&x, "1");
  // Shifting 1 left by 32 moves it into limb 1 and leaves limb 0 zero, so the bit count becomes
  // 33.
  ASSERT_EQ(CRYPTO_MPI_ShiftLeft(&x, 32), CRYPTO_MPI_OK);
  ASSERT_EQ(x.NumLimbs, 2u);
  EXPECT_EQ(x.aLimb[0], 0u);
  EXPECT_EQ(x.aLimb[1], 1u);
  EXPECT_EQ(CRYPTO_MPI_BitCount(&x), 33u);
  ASSERT_EQ(CRYPTO_MPI_ShiftRight(&x, 33), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbs, 0u);
  Set(&x, "80000001");
  // 0x80000001 << 35 is (0x80000001 << 3) << 32, that is, 0x400000008 followed by one zero limb.
  ASSERT_EQ(CRYPTO_MPI_ShiftLeft(&x, 35), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&x), "40000000800000000");
  CRYPTO_MPI_ShiftRightLimbs(&x, 1);
  EXPECT_EQ(Str(&x), "400000008");
  // Dropping more limbs than the number has leaves zero.
  CRYPTO_MPI_ShiftRightLimbs(&x, 5);
  EXPECT_EQ(x.NumLimbs, 0u);
  CRYPTO_MPI_Kill(&x);
}

TEST_F(CryptoMpi, LimbAccessNormalises) {
  CRYPTO_MPI x;
  CRYPTO_MPI_Init(&x, &m_Mem);
  ASSERT_EQ(CRYPTO_MPI_SetLimb(&x, 3, 7), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbs, 4u);
  EXPECT_EQ(CRYPTO_MPI_GetLimb(&x, 3), 7u);
  EXPECT_EQ(CRYPTO_MPI_GetLimb(&x, 100), 0u);
  // Writing zero past the top limb does not grow the number.
  ASSERT_EQ(CRYPTO_MPI_SetLimb(&x, 9, 0), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbs, 4u);
  // Clearing the top limb normalises away every zero limb below it, so the number becomes 0 limbs.
  ASSERT_EQ(CRYPTO_MPI_SetLimb(&x, 3, 0), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbs, 0u);
  EXPECT_EQ(CRYPTO_MPI_LimbsForBits(0), 0u);
  EXPECT_EQ(CRYPTO_MPI_LimbsForBits(33), 2u);
  // Rounds up to whole 32-bit limbs. 0xffffffff bits gives 2^27 limbs, so the rounding must not
  // overflow.
  EXPECT_EQ(CRYPTO_MPI_LimbsForBits(0xffffffffu), 0x8000000u);
  // Extend sets NumLimbs to 3 with zero limbs, and the value is read back without normalising.
  ASSERT_EQ(CRYPTO_MPI_Extend(&x, 3), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbs, 3u);
  EXPECT_EQ(CRYPTO_MPI_GetLimb(&x, 2), 0u);
  CRYPTO_MPI_Kill(&x);
}

TEST_F(CryptoMpi, DivisionExamples) {
  struct {
    const char* pA;
    const char* pM;
    const char* pQ;
    const char* pR;
  } const aCase[] = {
      {"10000000000000000", "3", "5555555555555555", "1"}, // 2^64 / 3
      {"10000000000000000", "100000001", "ffffffff", "1"}, // 2^64 / (2^32 + 1)
      {"5", "7", "0", "5"},                                // shorter than the divisor
      {"-7", "2", "-3", "-1"},                             // truncating, like C
      {"7", "-2", "-3", "1"},
      {"ffffffffffffffffffffffff", "ffffffff", "10000000100000001", "0"},
  };
  for (const auto& c : aCase) {
    CRYPTO_MPI a, m, q;
    Init({&a, &m, &q});
    Set(&a, c.pA);
    Set(&m, c.pM);
    Set(&q, "123");
    // The remainder replaces a and the quotient replaces q; q was seeded with 123 to show it is
    // overwritten. The quotient truncates toward zero, and the remainder takes the dividend's
    // sign: -7/2 gives -3 rem -1, and 7/-2 gives -3 rem 1.
    ASSERT_EQ(CRYPTO_MPI_DivMod(&a, &q, &m, &m_Mem), CRYPTO_MPI_OK);
    EXPECT_EQ(Str(&q), c.pQ) << c.pA << " / " << c.pM;
    EXPECT_EQ(Str(&a), c.pR) << c.pA << " % " << c.pM;
    EXPECT_EQ(Str(&m), c.pM) << "divisor changed";
    CRYPTO_MPI_Kill(&a);
    CRYPTO_MPI_Kill(&m);
    CRYPTO_MPI_Kill(&q);
  }
}

TEST_F(CryptoMpi, DivisorSurvivesEveryPath) {
  // Dividend and divisor are the same record: q = 1, r = 0 ...
  CRYPTO_MPI a, q, m;
  Init({&a, &q, &m});
  Set(&a, "123456789abcdef0123456789");
  Set(&q, "0");
  // a is both the dividend and the divisor. The divisor must keep its value until the quotient of
  // 1 and the remainder of 0 are written.
  ASSERT_EQ(CRYPTO_MPI_DivMod(&a, &q, &a, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&a), "0");
  EXPECT_EQ(Str(&q), "1");
  // ... and the quotient lands in the divisor's record only at the end.
  Set(&a, "123456789abcdef0123456789");
  Set(&m, "fedcba987");
  // The quotient record is the divisor, so the divisor must be read to the end before the quotient
  // overwrites it.
  ASSERT_EQ(CRYPTO_MPI_DivMod(&a, &m, &m, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&m), "124924924998d0e9");
  EXPECT_EQ(Str(&a), "a14026baa");
  // A constant divisor is read, never written.
  Set(&a, "17");
  // The divisor is the shared constant one, which must not be written. The quotient is the
  // dividend and the remainder is 0.
  ASSERT_EQ(CRYPTO_MPI_DivMod(&a, &q, &CRYPTO_MPI_One, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&a), "0");
  EXPECT_EQ(Str(&q), "17");
  EXPECT_EQ(CRYPTO_MPI_One.NumLimbs, 1u);
  EXPECT_EQ(CRYPTO_MPI_One.aLimb[0], 1u);
  // Division by zero changes nothing.
  CRYPTO_MPI Zero;
  Set(&a, "1234");
  Set(&q, "99");
  CRYPTO_MPI_Init(&Zero, &m_Mem);
  // Both DivMod and Mod report division by zero and leave a and q as they were.
  EXPECT_EQ(CRYPTO_MPI_DivMod(&a, &q, &Zero, &m_Mem), CRYPTO_MPI_ERROR_DIVIDE_BY_ZERO);
  EXPECT_EQ(CRYPTO_MPI_Mod(&a, &Zero, &m_Mem), CRYPTO_MPI_ERROR_DIVIDE_BY_ZERO);
  EXPECT_EQ(Str(&a), "1234");
  EXPECT_EQ(Str(&q), "99");
  CRYPTO_MPI_Kill(&a);
  CRYPTO_MPI_Kill(&q);
  CRYPTO_MPI_Kill(&m);
}

TEST_F(CryptoMpi, FailedAllocationLeavesOperandsAsTheyWere) {
  // Make the n-th allocation fail for every n the operation makes; the
  // divisor, the dividend and the quotient keep their values each time.
  const char* pA = "fedcba9876543210fedcba9876543210fedcba9876543210";
  const char* pM = "123456789abcdef12345";
  int Failures = 0;
  // Each pass resets Requests, so FailFrom counts from 0 within that one DivMod call. The
  // allocations made by Set happen before this point and are not counted.
  for (int FailAt = 0; FailAt < 12; FailAt++) {
    CRYPTO_MPI a, m, q;
    Init({&a, &m, &q});
    Set(&a, pA);
    Set(&m, pM);
    Set(&q, "5");
    m_Heap.Requests = 0;
    m_Heap.FailFrom = FailAt;
    int r = CRYPTO_MPI_DivMod(&a, &q, &m, &m_Mem);
    m_Heap.FailFrom = -1;
    EXPECT_EQ(Str(&m), pM) << "fail at " << FailAt;
    // On a memory error, the dividend and the quotient keep their old values. Otherwise the
    // division must complete with the known quotient.
    if (r == CRYPTO_MPI_ERROR_MEMORY) {
      Failures++;
      EXPECT_EQ(Str(&a), pA) << "fail at " << FailAt;
      EXPECT_EQ(Str(&q), "5") << "fail at " << FailAt;
    } else {
      ASSERT_EQ(r, CRYPTO_MPI_OK);
      EXPECT_EQ(Str(&q), "e0000000000000c5d004fa000000a");
    }
    CRYPTO_MPI_Kill(&a);
    CRYPTO_MPI_Kill(&m);
    CRYPTO_MPI_Kill(&q);
  }
  EXPECT_GE(Failures, 3); // the copies, the shifts and the quotient each allocate
  // Same for a multiplication.
  CRYPTO_MPI a, b;
  Init({&a, &b});
  Set(&a, pA);
  Set(&b, pM);
  m_Heap.Requests = 0;
  // FailFrom 0 makes every allocation fail. Both Mul and Square must report it and leave a
  // unchanged.
  m_Heap.FailFrom = 0;
  EXPECT_EQ(CRYPTO_MPI_Mul(&a, &b, &m_Mem), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_Square(&a, &m_Mem), CRYPTO_MPI_ERROR_MEMORY);
  m_Heap.FailFrom = -1;
  EXPECT_EQ(Str(&a), pA);
  CRYPTO_MPI_Kill(&a);
  CRYPTO_MPI_Kill(&b);
}

TEST_F(CryptoMpi, PoolBlockBoundsGrowth) {
  CRYPTO_MEM_CONTEXT Pool = {&kPoolApi, nullptr, nullptr};
  CRYPTO_MPI x;
  CRYPTO_MPI_Init(&x, &Pool);
  // 17 limbs need 68 bytes, which is more than the 64-byte pool block. 16 limbs fit exactly, and a
  // later growth past that still fails.
  EXPECT_EQ(CRYPTO_MPI_Grow(&x, 17), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_Grow(&x, 16), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbsAlloc, 16u);
  EXPECT_EQ(CRYPTO_MPI_Grow(&x, 17), CRYPTO_MPI_ERROR_MEMORY);
  CRYPTO_MPI_Kill(&x);
}

TEST_F(CryptoMpi, GranularityRoundsGrowthUp) {
  // With granularity 8, growth rounds up: 3 limbs become 8, and 9 limbs become 16.
  CRYPTO_MPI_SetGranularity(8);
  CRYPTO_MPI x;
  CRYPTO_MPI_Init(&x, &m_Mem);
  ASSERT_EQ(CRYPTO_MPI_Grow(&x, 3), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbsAlloc, 8u);
  ASSERT_EQ(CRYPTO_MPI_Grow(&x, 9), CRYPTO_MPI_OK);
  EXPECT_EQ(x.NumLimbsAlloc, 16u);
  CRYPTO_MPI_Kill(&x);
}

TEST_F(CryptoMpi, ConstantsAndNumbersWithoutAllocator) {
  // The shared constant refuses to be a destination.
  CRYPTO_MPI_Kill(&CRYPTO_MPI_One);
  CRYPTO_MPI_Clear(&CRYPTO_MPI_One);
  CRYPTO_MPI_ShiftRightLimbs(&CRYPTO_MPI_One, 1);
  EXPECT_EQ(CRYPTO_MPI_SetLimb(&CRYPTO_MPI_One, 0, 5), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_Add(&CRYPTO_MPI_One, &CRYPTO_MPI_One), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_Sub(&CRYPTO_MPI_One, &CRYPTO_MPI_One), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_ShiftLeft(&CRYPTO_MPI_One, 3), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_ShiftRight(&CRYPTO_MPI_One, 3), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_Square(&CRYPTO_MPI_One, &m_Mem), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_Mul(&CRYPTO_MPI_One, &CRYPTO_MPI_One, &m_Mem), CRYPTO_MPI_ERROR_MEMORY);
  CRYPTO_MPI Two;
  Init({&Two});
  Set(&Two, "2");
  EXPECT_EQ(CRYPTO_MPI_Copy(&CRYPTO_MPI_One, &Two), CRYPTO_MPI_ERROR_MEMORY);
  // A null quotient pointer is accepted here; the call still fails on the constant destination.
  EXPECT_EQ(CRYPTO_MPI_DivMod(&CRYPTO_MPI_One, nullptr, &Two, &m_Mem), CRYPTO_MPI_ERROR_MEMORY);
  EXPECT_EQ(CRYPTO_MPI_ModExp(&CRYPTO_MPI_One, &Two, &Two, &CRYPTO_MPI_MOD_BASIC, nullptr, &m_Mem),
            CRYPTO_MPI_ERROR_MEMORY);
  CRYPTO_MPI_Kill(&Two);
  EXPECT_EQ(CRYPTO_MPI_One.NumLimbs, 1u);
  EXPECT_EQ(CRYPTO_MPI_One.aLimb[0], 1u);
  EXPECT_TRUE(CRYPTO_MPI_One.IsConstant);
  CRYPTO_MPI x;
  // Without a memory context, any growth fails with ERROR_MEMORY. Kill is still called on the
  // number.
  CRYPTO_MPI_Init(&x, nullptr);
  EXPECT_EQ(CRYPTO_MPI_SetLimb(&x, 0, 1), CRYPTO_MPI_ERROR_MEMORY);
  CRYPTO_MPI_Kill(&x);
  // Copy and move between allocators.
  CRYPTO_MPI a, b;
  Init({&a, &b});
  Set(&a, "-abcdef0123456789");
  CRYPTO_MPI_Init(&b, &m_Mem);
  // A copy from the constant into an allocating number succeeds.
  ASSERT_EQ(CRYPTO_MPI_Copy(&b, &CRYPTO_MPI_One), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&b), "1");
  // Move gives b the value of a and leaves a as zero.
  ASSERT_EQ(CRYPTO_MPI_Move(&b, &a), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&b), "-abcdef0123456789");
  EXPECT_EQ(Str(&a), "0");
  CRYPTO_MPI_Kill(&a);
  CRYPTO_MPI_Kill(&b);
}

TEST_F(CryptoMpi, ModularArithmeticTable) {
  CRYPTO_MPI b, e, m;
  Init({&b, &e, &m});
  Set(&b, "4");
  Set(&e, "d");
  Set(&m, "1f1");
  ASSERT_EQ(CRYPTO_MPI_ModExp(&b, &e, &m, &CRYPTO_MPI_MOD_BASIC, nullptr, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&b), "1bd"); // 4^13 mod 497 = 445
  CRYPTO_MPI One;
  CRYPTO_MPI_Init(&One, &m_Mem);
  Set(&m, "123456789abcdef01");
  // m has 3 limbs, so One must have room for at least 6 limbs after pfSetOne.
  ASSERT_EQ(CRYPTO_MPI_MOD_BASIC.pfSetOne(nullptr, &One, nullptr, &m), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&One), "1");
  EXPECT_GE(One.NumLimbsAlloc, 2 * m.NumLimbs);
  EXPECT_EQ(CRYPTO_MPI_MOD_BASIC.pfLeave(nullptr, &One, &m, &m_Mem), 0);
  Set(&b, "fffffffffffffffff");
  Set(&e, "10");
  ASSERT_EQ(CRYPTO_MPI_MOD_BASIC.pfMul(&b, &e, nullptr, &m, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&b), "f00f"); // (2^68 - 1) * 16 mod m
  // 16 squared is 256 (0x100), below m, so no reduction takes place.
  ASSERT_EQ(CRYPTO_MPI_MOD_BASIC.pfSquare(&e, nullptr, &m, &m_Mem), CRYPTO_MPI_OK);
  EXPECT_EQ(Str(&e), "100");
  CRYPTO_MPI_Kill(&b);
  CRYPTO_MPI_Kill(&e);
  CRYPTO_MPI_Kill(&m);
  CRYPTO_MPI_Kill(&One);
}

} // namespace
