// Multi-precision arithmetic on 32-bit limbs.
#include <stdlib.h>
#include <string.h>

#include "crypto/crypto_hash.h"
#include "crypto/crypto_mpi.h"

namespace {

// Allocation rounding in limbs, shared by every number; zero means each growth asks for exactly
// the limbs requested.
unsigned _Granularity;
uint32_t _aOneLimb[1] = {1};

inline unsigned _Max(unsigned a, unsigned b) {
  return a > b ? a : b;
}

// Compares magnitudes: -1, 0 or 1.
int _MagCmp(const uint32_t* a, unsigned na, const uint32_t* b, unsigned nb) {
  if (na != nb) {
    return na > nb ? 1 : -1;
  }
  while (na--) {
    if (a[na] != b[na]) {
      return a[na] > b[na] ? 1 : -1;
    }
  }
  return 0;
}

// r = a + b over n limbs of each (shorter inputs read as zero beyond their
// length); r may be a or b. Returns the carry.
uint32_t _MagAdd(uint32_t* r, const uint32_t* a, unsigned na, const uint32_t* b, unsigned nb,
                 unsigned n) {
  // Each step adds two limbs and a carry, at most 2^33 - 1, so the 64-bit accumulator never
  // overflows.
  uint64_t Carry = 0;
  for (unsigned i = 0; i < n; i++) {
    Carry += (uint64_t)(i < na ? a[i] : 0) + (i < nb ? b[i] : 0);
    r[i] = (uint32_t)Carry;
    Carry >>= 32;
  }
  return (uint32_t)Carry;
}

// r = a - b over n limbs; r may be a or b. Returns the borrow.
uint32_t _MagSub(uint32_t* r, const uint32_t* a, unsigned na, const uint32_t* b, unsigned nb,
                 unsigned n) {
  uint32_t Borrow = 0;
  for (unsigned i = 0; i < n; i++) {
    // A borrow shows as bit 63 of the wrapped difference: 0 - 1 gives 0xffffffffffffffff, storing
    // 0xffffffff and borrowing 1.
    uint64_t d = (uint64_t)(i < na ? a[i] : 0) - (i < nb ? b[i] : 0) - Borrow;
    r[i] = (uint32_t)d;
    Borrow = (uint32_t)(d >> 63);
  }
  return Borrow;
}

// x must be nonzero or the loop never ends; DivMod passes only the top limb of a normalized
// nonzero divisor.
unsigned _CountLeadingZeros(uint32_t x) {
  unsigned n = 0;
  while (!(x & 0x80000000u)) {
    x <<= 1;
    n++;
  }
  return n;
}

// Exchanges the values of two numbers of the same allocator without copying.
void _Swap(CRYPTO_MPI* pA, CRYPTO_MPI* pB) {
  CRYPTO_MPI t = *pA;
  *pA = *pB;
  *pB = t;
}

// Moves a temporary's value into a destination: by exchanging storage when
// both draw on the same allocator, else by copying.
int _Place(CRYPTO_MPI* pDst, CRYPTO_MPI* pTemp) {
  // After a swap the temporary holds the destination's old storage, so the caller's Kill of the
  // temporary frees it. Copying is used when the allocators differ or either side is constant.
  if (pDst->pMem == pTemp->pMem && !pDst->IsConstant && !pTemp->IsConstant) {
    _Swap(pDst, pTemp);
    return CRYPTO_MPI_OK;
  }
  return CRYPTO_MPI_Copy(pDst, pTemp);
}

} // namespace

// Every function that changes a number refuses a constant (-400, or no effect
// where it has no result), so this value cannot be changed through the API.
CRYPTO_MPI CRYPTO_MPI_One = {NULL, _aOneLimb, 1, 1, 0, 1};

// A nonzero result makes Grow take the whole fixed size every time and refuse anything larger;
// zero, also returned for a missing allocator or entry, means no limit.
unsigned _CRYPTO_MEM_GetFixedSize(CRYPTO_MEM_CONTEXT* pMem) {
  if (pMem == NULL || pMem->pAPI == NULL || pMem->pAPI->pfGetFixedSize == NULL) {
    return 0;
  }
  return pMem->pAPI->pfGetFixedSize(pMem->pUser);
}

void _CRYPTO_MEM_Free(CRYPTO_MEM_CONTEXT* pMem, void* p) {
  if (p != NULL && pMem != NULL && pMem->pAPI != NULL && pMem->pAPI->pfFree != NULL) {
    pMem->pAPI->pfFree(pMem->pUser, p);
  }
}

// Returns NULL when no allocator or realloc entry is present, which Grow reports as a memory
// error.
void* _CRYPTO_MEM_Realloc(CRYPTO_MEM_CONTEXT* pMem, void* p, unsigned NumBytes) {
  if (pMem == NULL || pMem->pAPI == NULL || pMem->pAPI->pfRealloc == NULL) {
    return NULL;
  }
  return pMem->pAPI->pfRealloc(pMem->pUser, p, NumBytes);
}

// Changes rounding for all later growths of every number; existing allocations stay as they are.
void CRYPTO_MPI_SetGranularity(unsigned NumLimbs) {
  _Granularity = NumLimbs;
}

// Allocates nothing; storage comes with the first Grow, which fails while the allocator is NULL.
void CRYPTO_MPI_Init(CRYPTO_MPI* pX, CRYPTO_MEM_CONTEXT* pMem) {
  pX->pMem = pMem;
  pX->aLimb = NULL;
  pX->NumLimbsAlloc = 0;
  pX->NumLimbs = 0;
  pX->IsNegative = 0;
  pX->IsConstant = 0;
}

// The whole allocation is wiped, not only the used limbs, before it goes back to the allocator;
// the number keeps its allocator and reads as zero, ready for reuse. Constants are left alone.
void CRYPTO_MPI_Kill(CRYPTO_MPI* pX) {
  if (pX->IsConstant) {
    return;
  }
  if (pX->aLimb != NULL && pX->pMem != NULL) {
    CRYPTO_WipeMem(pX->aLimb, pX->NumLimbsAlloc * 4u);
    _CRYPTO_MEM_Free(pX->pMem, pX->aLimb);
  }
  CRYPTO_MPI_Init(pX, pX->pMem);
}

// Keeps the storage, so the old limbs stay in memory until Kill.
void CRYPTO_MPI_Clear(CRYPTO_MPI* pX) {
  if (pX->IsConstant) {
    return;
  }
  pX->NumLimbs = 0;
  pX->IsNegative = 0;
}

// Grow never shrinks and never changes NumLimbs; realloc keeps the limbs already present. With a
// granularity of 8, a request for 13 limbs allocates 16. The last check keeps Count * 4 within an
// unsigned.
int CRYPTO_MPI_Grow(CRYPTO_MPI* pX, unsigned NumLimbs) {
  if (NumLimbs <= pX->NumLimbsAlloc) {
    return CRYPTO_MPI_OK;
  }
  if (pX->IsConstant || pX->pMem == NULL) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  unsigned Fixed = _CRYPTO_MEM_GetFixedSize(pX->pMem);
  unsigned Count;
  if (Fixed != 0) {
    if (NumLimbs > Fixed / 4) {
      return CRYPTO_MPI_ERROR_MEMORY;
    }
    Count = Fixed / 4;
  } else {
    Count = NumLimbs;
    if (_Granularity != 0) {
      unsigned Rest = Count % _Granularity;
      if (Rest != 0) {
        if (Count > 0xffffffffu - (_Granularity - Rest)) {
          return CRYPTO_MPI_ERROR_MEMORY;
        }
        Count += _Granularity - Rest;
      }
    }
    if (Count > 0xffffffffu / 4) {
      return CRYPTO_MPI_ERROR_MEMORY;
    }
  }
  void* p = _CRYPTO_MEM_Realloc(pX->pMem, pX->aLimb, Count * 4);
  if (p == NULL) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  pX->aLimb = (uint32_t*)p;
  pX->NumLimbsAlloc = Count;
  return CRYPTO_MPI_OK;
}

// New limbs are zeroed and counted as used, so the number can carry zero top limbs until the next
// Normalize.
int CRYPTO_MPI_Extend(CRYPTO_MPI* pX, unsigned NumLimbs) {
  if (NumLimbs <= pX->NumLimbs) {
    return CRYPTO_MPI_OK;
  }
  int r = CRYPTO_MPI_Grow(pX, NumLimbs);
  if (r != CRYPTO_MPI_OK) {
    return r;
  }
  memset(pX->aLimb + pX->NumLimbs, 0, (NumLimbs - pX->NumLimbs) * 4u);
  pX->NumLimbs = NumLimbs;
  return CRYPTO_MPI_OK;
}

// Zero never keeps a sign.
void CRYPTO_MPI_Normalize(CRYPTO_MPI* pX) {
  while (pX->NumLimbs != 0 && pX->aLimb[pX->NumLimbs - 1] == 0) {
    pX->NumLimbs--;
  }
  if (pX->NumLimbs == 0) {
    pX->IsNegative = 0;
  }
}

// memmove tolerates overlapping limb arrays; the result is normalized even when the source was
// not.
int CRYPTO_MPI_Copy(CRYPTO_MPI* pDst, const CRYPTO_MPI* pSrc) {
  if (pDst == pSrc) {
    return CRYPTO_MPI_OK;
  }
  if (pDst->IsConstant) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  int r = CRYPTO_MPI_Grow(pDst, pSrc->NumLimbs);
  if (r != CRYPTO_MPI_OK) {
    return r;
  }
  if (pSrc->NumLimbs != 0) {
    memmove(pDst->aLimb, pSrc->aLimb, pSrc->NumLimbs * 4u);
  }
  pDst->NumLimbs = pSrc->NumLimbs;
  pDst->IsNegative = pSrc->IsNegative;
  CRYPTO_MPI_Normalize(pDst);
  return CRYPTO_MPI_OK;
}

// The source keeps its storage but reads as zero afterwards; a constant source is copied and left
// intact.
int CRYPTO_MPI_Move(CRYPTO_MPI* pDst, CRYPTO_MPI* pSrc) {
  if (pDst == pSrc) {
    return CRYPTO_MPI_OK;
  }
  int r = CRYPTO_MPI_Copy(pDst, pSrc);
  if (r == CRYPTO_MPI_OK && !pSrc->IsConstant) {
    CRYPTO_MPI_Clear(pSrc);
  }
  return r;
}

int CRYPTO_MPI_IsZero(const CRYPTO_MPI* pX) {
  return pX->NumLimbs == 0;
}

int CRYPTO_MPI_IsNegative(const CRYPTO_MPI* pX) {
  return pX->NumLimbs != 0 && pX->IsNegative ? 1 : 0;
}

// Counts bits up to the top set bit, taking the top limb as the highest nonzero one: limbs {7, 5}
// give 32 + 3 = 35.
unsigned CRYPTO_MPI_BitCount(const CRYPTO_MPI* pX) {
  if (pX->NumLimbs == 0) {
    return 0;
  }
  uint32_t Top = pX->aLimb[pX->NumLimbs - 1];
  unsigned Bits = 0;
  while (Top != 0) {
    Bits++;
    Top >>= 1;
  }
  return 32 * (pX->NumLimbs - 1) + Bits;
}

// Rounds up: 32 bits need 1 limb, 33 need 2, 0 need none.
unsigned CRYPTO_MPI_LimbsForBits(unsigned NumBits) {
  return NumBits / 32 + (NumBits % 32 != 0);
}

uint32_t CRYPTO_MPI_GetLimb(const CRYPTO_MPI* pX, unsigned Index) {
  return Index < pX->NumLimbs ? pX->aLimb[Index] : 0;
}

// Writing zero beyond the used limbs changes nothing and allocates nothing; any write can shrink
// the number, since Normalize runs afterwards, e.g. after zeroing the top limb. The index check
// keeps Index + 1 from wrapping.
int CRYPTO_MPI_SetLimb(CRYPTO_MPI* pX, unsigned Index, uint32_t Value) {
  if (pX->IsConstant) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  if (Index >= pX->NumLimbs) {
    if (Value == 0) {
      return CRYPTO_MPI_OK;
    }
    if (Index == 0xffffffffu) {
      return CRYPTO_MPI_ERROR_MEMORY;
    }
    int r = CRYPTO_MPI_Extend(pX, Index + 1);
    if (r != CRYPTO_MPI_OK) {
      return r;
    }
  }
  pX->aLimb[Index] = Value;
  CRYPTO_MPI_Normalize(pX);
  return CRYPTO_MPI_OK;
}

// The guard keeps n + Limbs + 1 within an unsigned. Limbs move from the top down so each source
// limb is read before it is overwritten. Example: the one limb 0x80000001 shifted by 33 bits gives
// limbs {0, 2, 1}.
int CRYPTO_MPI_ShiftLeft(CRYPTO_MPI* pX, unsigned NumBits) {
  if (pX->IsConstant) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  if (pX->NumLimbs == 0 || NumBits == 0) {
    return CRYPTO_MPI_OK;
  }
  unsigned Limbs = NumBits / 32, Bits = NumBits % 32;
  unsigned n = pX->NumLimbs;
  if (Limbs > 0xfffffffeu - n) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  unsigned NewN = n + Limbs + (Bits != 0);
  int r = CRYPTO_MPI_Grow(pX, NewN);
  if (r != CRYPTO_MPI_OK) {
    return r;
  }
  uint32_t* a = pX->aLimb;
  if (Bits == 0) {
    memmove(a + Limbs, a, n * 4u);
  } else {
    a[n + Limbs] = a[n - 1] >> (32 - Bits);
    for (unsigned i = n - 1; i > 0; i--) {
      a[i + Limbs] = (a[i] << Bits) | (a[i - 1] >> (32 - Bits));
    }
    a[Limbs] = a[0] << Bits;
  }
  memset(a, 0, Limbs * 4u);
  pX->NumLimbs = NewN;
  CRYPTO_MPI_Normalize(pX);
  return CRYPTO_MPI_OK;
}

// Drops the lowest limbs; the top limb is unchanged, so no normalizing is needed.
void CRYPTO_MPI_ShiftRightLimbs(CRYPTO_MPI* pX, unsigned NumLimbs) {
  if (pX->IsConstant) {
    return;
  }
  if (NumLimbs >= pX->NumLimbs) {
    CRYPTO_MPI_Clear(pX);
    return;
  }
  memmove(pX->aLimb, pX->aLimb + NumLimbs, (pX->NumLimbs - NumLimbs) * 4u);
  pX->NumLimbs -= NumLimbs;
}

// Shifts the magnitude and keeps the sign, so -5 shifted by 1 gives -2, not -3.
int CRYPTO_MPI_ShiftRight(CRYPTO_MPI* pX, unsigned NumBits) {
  if (pX->IsConstant) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  unsigned Limbs = NumBits / 32, Bits = NumBits % 32;
  CRYPTO_MPI_ShiftRightLimbs(pX, Limbs);
  if (Bits != 0 && pX->NumLimbs != 0) {
    uint32_t* a = pX->aLimb;
    unsigned n = pX->NumLimbs;
    for (unsigned i = 0; i + 1 < n; i++) {
      a[i] = (a[i] >> Bits) | (a[i + 1] << (32 - Bits));
    }
    a[n - 1] >>= Bits;
  }
  CRYPTO_MPI_Normalize(pX);
  return CRYPTO_MPI_OK;
}

namespace {

// x = x + s * y where s is +1 or -1 applied to y's sign.
int _AddSigned(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, int NegateY) {
  // x + x doubles by a shift and x - x clears, covering the case where both operands share
  // storage.
  if (pX->IsConstant) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  if (pX == pY) {
    if (NegateY) {
      CRYPTO_MPI_Clear(pX);
      return CRYPTO_MPI_OK;
    }
    return CRYPTO_MPI_ShiftLeft(pX, 1);
  }
  int YNeg = CRYPTO_MPI_IsNegative(pY) ^ (NegateY && pY->NumLimbs != 0);
  int XNeg = CRYPTO_MPI_IsNegative(pX);
  unsigned nx = pX->NumLimbs, ny = pY->NumLimbs;
  if (ny == 0) {
    return CRYPTO_MPI_OK;
  }
  // Equal signs, or x zero, add the magnitudes with a spare limb for the carry and take y's sign;
  // otherwise the smaller magnitude is subtracted from the larger, which decides the sign.
  // Example: x = 3 plus y = -5 takes the last branch, computing 5 - 3 and giving -2.
  if (XNeg == YNeg || nx == 0) {
    unsigned n = _Max(nx, ny);
    int r = CRYPTO_MPI_Grow(pX, n + 1);
    if (r != CRYPTO_MPI_OK) {
      return r;
    }
    pX->aLimb[n] = _MagAdd(pX->aLimb, pX->aLimb, nx, pY->aLimb, ny, n);
    pX->NumLimbs = n + 1;
    pX->IsNegative = (uint8_t)YNeg;
  } else if (_MagCmp(pX->aLimb, nx, pY->aLimb, ny) >= 0) {
    _MagSub(pX->aLimb, pX->aLimb, nx, pY->aLimb, ny, nx);
  } else {
    int r = CRYPTO_MPI_Grow(pX, ny);
    if (r != CRYPTO_MPI_OK) {
      return r;
    }
    _MagSub(pX->aLimb, pY->aLimb, ny, pX->aLimb, nx, ny);
    pX->NumLimbs = ny;
    pX->IsNegative = (uint8_t)YNeg;
  }
  CRYPTO_MPI_Normalize(pX);
  return CRYPTO_MPI_OK;
}

} // namespace

int CRYPTO_MPI_Add(CRYPTO_MPI* pX, const CRYPTO_MPI* pY) {
  return _AddSigned(pX, pY, 0);
}
int CRYPTO_MPI_Sub(CRYPTO_MPI* pX, const CRYPTO_MPI* pY) {
  return _AddSigned(pX, pY, 1);
}

// Keeps only the low NumLimbs limbs of the product, i.e. the product modulo 2^(32*NumLimbs), with
// its sign. The product is built in a temporary from pMem, so pX and pY may be the same number,
// and is then placed into pX.
int CRYPTO_MPI_MulN(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, unsigned NumLimbs,
                    CRYPTO_MEM_CONTEXT* pMem) {
  unsigned nx = pX->NumLimbs, ny = pY->NumLimbs;
  if (pX->IsConstant) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  if (nx == 0 || ny == 0 || NumLimbs == 0) {
    CRYPTO_MPI_Clear(pX);
    return CRYPTO_MPI_OK;
  }
  uint64_t Full = (uint64_t)nx + ny;
  unsigned n = NumLimbs < Full ? NumLimbs : (unsigned)Full;
  CRYPTO_MPI T;
  CRYPTO_MPI_Init(&T, pMem);
  int r = CRYPTO_MPI_Grow(&T, n);
  if (r != CRYPTO_MPI_OK) {
    CRYPTO_MPI_Kill(&T);
    return r;
  }
  const uint32_t* a = pX->aLimb;
  const uint32_t* b = pY->aLimb;
  // Column by column: a three-word accumulator (c2 : Acc) collects every
  // partial product of limb k.
  uint64_t Acc = 0;
  uint32_t c2 = 0;
  for (unsigned k = 0; k < n; k++) {
    // Only pairs with i < nx and k - i < ny feed column k: with nx = 2 and ny = 3, column 3 takes
    // just a[1] * b[2].
    unsigned iStart = k >= ny ? k - ny + 1 : 0;
    unsigned iEnd = k < nx ? k : nx - 1;
    for (unsigned i = iStart; i <= iEnd; i++) {
      uint64_t p = (uint64_t)a[i] * b[k - i];
      Acc += p;
      // Each overflow of the 64-bit accumulator is counted in c2, which becomes the top half of
      // the carry into the next column.
      c2 += Acc < p;
    }
    T.aLimb[k] = (uint32_t)Acc;
    Acc = (Acc >> 32) | ((uint64_t)c2 << 32);
    c2 = 0;
  }
  T.NumLimbs = n;
  T.IsNegative = (uint8_t)(CRYPTO_MPI_IsNegative(pX) ^ CRYPTO_MPI_IsNegative(pY));
  CRYPTO_MPI_Normalize(&T);
  r = _Place(pX, &T);
  CRYPTO_MPI_Kill(&T);
  return r;
}

// The full product needs nx + ny limbs; a sum that wraps is refused.
int CRYPTO_MPI_Mul(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, CRYPTO_MEM_CONTEXT* pMem) {
  unsigned n = pX->NumLimbs + pY->NumLimbs;
  if (n < pX->NumLimbs) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  return CRYPTO_MPI_MulN(pX, pY, n, pMem);
}

// The result is never negative. The limit keeps 2n within an unsigned.
int CRYPTO_MPI_Square(CRYPTO_MPI* pX, CRYPTO_MEM_CONTEXT* pMem) {
  if (pX->IsConstant) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  unsigned n = pX->NumLimbs;
  if (n == 0) {
    return CRYPTO_MPI_OK;
  }
  if (n > 0x7fffffffu) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  CRYPTO_MPI T;
  CRYPTO_MPI_Init(&T, pMem);
  int r = CRYPTO_MPI_Grow(&T, 2 * n);
  if (r != CRYPTO_MPI_OK) {
    CRYPTO_MPI_Kill(&T);
    return r;
  }
  const uint32_t* a = pX->aLimb;
  uint32_t* t = T.aLimb;
  memset(t, 0, 2 * n * 4u);
  // Cross products a_i * a_j (i < j) once ...
  for (unsigned i = 0; i + 1 < n; i++) {
    uint64_t Carry = 0;
    for (unsigned j = i + 1; j < n; j++) {
      Carry += (uint64_t)a[i] * a[j] + t[i + j];
      t[i + j] = (uint32_t)Carry;
      Carry >>= 32;
    }
    // The row's final carry lands in a limb no earlier row has written.
    t[i + n] = (uint32_t)Carry;
  }
  // ... doubled ...
  uint32_t Top = 0;
  for (unsigned i = 0; i < 2 * n; i++) {
    uint32_t v = t[i];
    t[i] = (v << 1) | Top;
    Top = v >> 31;
  }
  // ... plus the squares along the diagonal.
  uint64_t Carry = 0;
  for (unsigned i = 0; i < n; i++) {
    uint64_t sq = (uint64_t)a[i] * a[i];
    Carry += (uint64_t)t[2 * i] + (uint32_t)sq;
    t[2 * i] = (uint32_t)Carry;
    Carry >>= 32;
    Carry += (uint64_t)t[2 * i + 1] + (sq >> 32);
    t[2 * i + 1] = (uint32_t)Carry;
    Carry >>= 32;
  }
  T.NumLimbs = 2 * n;
  CRYPTO_MPI_Normalize(&T);
  r = _Place(pX, &T);
  CRYPTO_MPI_Kill(&T);
  return r;
}

// Replaces a with the remainder and stores the quotient when pQ is given, truncating toward zero:
// the remainder takes a's sign and the quotient the product of signs, so -7 by 2 gives quotient -3
// and remainder -1. If |a| < |m|, a stays as it is and the quotient is zero.
int CRYPTO_MPI_DivMod(CRYPTO_MPI* pA, CRYPTO_MPI* pQ, const CRYPTO_MPI* pM,
                      CRYPTO_MEM_CONTEXT* pMem) {
  if (pM->NumLimbs == 0) {
    return CRYPTO_MPI_ERROR_DIVIDE_BY_ZERO;
  }
  if (pA->IsConstant || (pQ != NULL && pQ->IsConstant)) {
    return CRYPTO_MPI_ERROR_MEMORY;
  }
  int ANeg = CRYPTO_MPI_IsNegative(pA);
  int QNeg = ANeg ^ CRYPTO_MPI_IsNegative(pM);
  if (_MagCmp(pA->aLimb, pA->NumLimbs, pM->aLimb, pM->NumLimbs) < 0) {
    // |a| < |m|: the remainder is a itself.
    if (pQ != NULL) {
      CRYPTO_MPI_Clear(pQ);
    }
    return CRYPTO_MPI_OK;
  }
  // Work on copies only: the caller's divisor is never shifted, even when it is
  // also the dividend or the quotient, and an error leaves every operand as
  // it was.
  CRYPTO_MPI D, R, Q;
  CRYPTO_MPI_Init(&D, pMem);
  CRYPTO_MPI_Init(&R, pMem);
  CRYPTO_MPI_Init(&Q, pMem);
  int r = CRYPTO_MPI_Copy(&D, pM);
  if (r == CRYPTO_MPI_OK) {
    r = CRYPTO_MPI_Copy(&R, pA);
  }
  unsigned Shift = 0;
  if (r == CRYPTO_MPI_OK) {
    D.IsNegative = R.IsNegative = 0;
    // Normalise so the divisor's top bit is set; a one-limb divisor goes one
    // limb further up so the two-limb estimate below always applies.
    Shift = _CountLeadingZeros(D.aLimb[D.NumLimbs - 1]) + (D.NumLimbs == 1 ? 32 : 0);
    // A divisor of 3 is shifted by 30 + 32 = 62 bits, becoming two limbs with the top bit set.
    r = CRYPTO_MPI_ShiftLeft(&D, Shift);
  }
  if (r == CRYPTO_MPI_OK) {
    r = CRYPTO_MPI_ShiftLeft(&R, Shift);
  }
  unsigned n = D.NumLimbs;
  if (r == CRYPTO_MPI_OK) {
    r = CRYPTO_MPI_Extend(&R, R.NumLimbs + 1); // room for the estimate's overflow
  }
  // After the same shift the dividend has at least as many limbs as the divisor, plus the spare
  // limb, so QLen is at least 1.
  unsigned QLen = r == CRYPTO_MPI_OK ? R.NumLimbs - n : 0;
  if (r == CRYPTO_MPI_OK) {
    r = CRYPTO_MPI_Extend(&Q, QLen);
  }
  if (r == CRYPTO_MPI_OK) {
    uint32_t* d = D.aLimb;
    uint32_t* u = R.aLimb;
    uint32_t dTop = d[n - 1], dNext = d[n - 2];
    for (unsigned j = QLen; j-- > 0;) {
      uint64_t Num = ((uint64_t)u[j + n] << 32) | u[j + n - 1];
      // The quotient digit is estimated from the window's top two limbs over the divisor's top
      // limb, capped to one limb.
      uint64_t qHat = Num / dTop;
      uint64_t rHat = Num % dTop;
      if (qHat > 0xffffffffu) {
        qHat = 0xffffffffu;
        rHat = Num - qHat * dTop;
      }
      // Knuth's test on the next limb removes nearly every add-back.
      while (rHat <= 0xffffffffu && qHat * dNext > ((rHat << 32) | u[j + n - 2])) {
        qHat--;
        rHat += dTop;
      }
      // u[j .. j+n] -= qHat * d
      uint64_t MulCarry = 0;
      uint32_t Borrow = 0;
      for (unsigned i = 0; i < n; i++) {
        uint64_t p = qHat * d[i] + MulCarry;
        MulCarry = p >> 32;
        uint64_t s = (uint64_t)u[i + j] - (uint32_t)p - Borrow;
        u[i + j] = (uint32_t)s;
        Borrow = (uint32_t)(s >> 63);
      }
      // The top limb takes the last carry and borrow; bit 63 of s then marks a negative window.
      uint64_t s = (uint64_t)u[j + n] - MulCarry - Borrow;
      u[j + n] = (uint32_t)s;
      // While the window went negative, add the divisor back.
      while (s >> 63) {
        qHat--;
        uint32_t Carry = _MagAdd(u + j, u + j, n, d, n, n);
        s = (uint64_t)u[j + n] + Carry;
        u[j + n] = (uint32_t)s;
        // A carry out of the top limb means the window is back to nonnegative; otherwise bit 63
        // stays set to go round again.
        s = (s >> 32) ? 0 : ((uint64_t)1 << 63);
      }
      Q.aLimb[j] = (uint32_t)qHat;
    }
    // The remainder fits in the divisor's n limbs; shifting back undoes the normalization.
    R.NumLimbs = n;
    CRYPTO_MPI_Normalize(&R);
    CRYPTO_MPI_ShiftRight(&R, Shift);
    R.IsNegative = (uint8_t)(ANeg && R.NumLimbs != 0);
    Q.IsNegative = (uint8_t)QNeg;
    CRYPTO_MPI_Normalize(&Q);
    r = _Place(pA, &R);
    if (r == CRYPTO_MPI_OK && pQ != NULL) {
      r = _Place(pQ, &Q);
    }
  }
  CRYPTO_MPI_Kill(&D);
  CRYPTO_MPI_Kill(&R);
  CRYPTO_MPI_Kill(&Q);
  return r;
}

// The remainder keeps x's sign, so it can be negative.
int CRYPTO_MPI_Mod(CRYPTO_MPI* pX, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem) {
  return CRYPTO_MPI_DivMod(pX, NULL, pM, pMem);
}

// The zero-modulus check comes first so x is left unchanged on that error.
int CRYPTO_MPI_ModMul(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, const CRYPTO_MPI* pM,
                      CRYPTO_MEM_CONTEXT* pMem) {
  if (pM->NumLimbs == 0) {
    return CRYPTO_MPI_ERROR_DIVIDE_BY_ZERO;
  }
  int r = CRYPTO_MPI_Mul(pX, pY, pMem);
  return r != CRYPTO_MPI_OK ? r : CRYPTO_MPI_Mod(pX, pM, pMem);
}

int CRYPTO_MPI_ModSquare(CRYPTO_MPI* pX, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem) {
  if (pM->NumLimbs == 0) {
    return CRYPTO_MPI_ERROR_DIVIDE_BY_ZERO;
  }
  int r = CRYPTO_MPI_Square(pX, pMem);
  return r != CRYPTO_MPI_OK ? r : CRYPTO_MPI_Mod(pX, pM, pMem);
}

namespace {

// Pre-grows the accumulator to twice the modulus length, room for a product before reduction, then
// sets it to 1.
int _BasicSetOne(void* pDomain, CRYPTO_MPI* pX, void* pUnused, const CRYPTO_MPI* pM) {
  unsigned n = pM->NumLimbs;
  int r = CRYPTO_MPI_Grow(pX, 2 * _Max(n, 1));
  if (r != CRYPTO_MPI_OK) {
    return r;
  }
  CRYPTO_MPI_Clear(pX);
  return CRYPTO_MPI_SetLimb(pX, 0, 1);
}

int _BasicLeave(void* pDomain, CRYPTO_MPI* pX, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem) {
  return CRYPTO_MPI_OK;
}

int _BasicMul(CRYPTO_MPI* pX, const CRYPTO_MPI* pY, void* pDomain, const CRYPTO_MPI* pM,
              CRYPTO_MEM_CONTEXT* pMem) {
  return CRYPTO_MPI_ModMul(pX, pY, pM, pMem);
}

int _BasicSquare(CRYPTO_MPI* pX, void* pDomain, const CRYPTO_MPI* pM, CRYPTO_MEM_CONTEXT* pMem) {
  return CRYPTO_MPI_ModSquare(pX, pM, pMem);
}

} // namespace

// Works on plain residues, reducing by division after every step; the domain pointer is ignored.
const CRYPTO_MPI_MOD_API CRYPTO_MPI_MOD_BASIC = {_BasicSetOne, _BasicLeave, _BasicMul,
                                                 _BasicSquare};

// Left-to-right square-and-multiply over the bits of |e|, its sign ignored: for e = 5 (binary 101)
// the accumulator goes 1, b, b^2, b^4, b^5, and e = 0 gives 1 mod m. x may also be e or m, because
// x changes only at the final placement and the modulus is copied.
int CRYPTO_MPI_ModExp(CRYPTO_MPI* pX, const CRYPTO_MPI* pE, const CRYPTO_MPI* pM,
                      const CRYPTO_MPI_MOD_API* pAPI, void* pDomain, CRYPTO_MEM_CONTEXT* pMem) {
  if (pM->NumLimbs == 0) {
    return CRYPTO_MPI_ERROR_DIVIDE_BY_ZERO;
  }
  CRYPTO_MPI M, Base, Acc;
  CRYPTO_MPI_Init(&M, pMem);
  CRYPTO_MPI_Init(&Base, pMem);
  CRYPTO_MPI_Init(&Acc, pMem);
  int r = CRYPTO_MPI_Copy(&M, pM);
  if (r == CRYPTO_MPI_OK) {
    M.IsNegative = 0;
    r = CRYPTO_MPI_Copy(&Base, pX);
  }
  if (r == CRYPTO_MPI_OK) {
    r = CRYPTO_MPI_Mod(&Base, &M, pMem);
  }
  if (r == CRYPTO_MPI_OK && CRYPTO_MPI_IsNegative(&Base)) {
    r = CRYPTO_MPI_Add(&Base, &M); // a residue in 0 .. m-1
  }
  if (r == CRYPTO_MPI_OK) {
    r = pAPI->pfSetOne(pDomain, &Acc, NULL, &M);
  }
  for (unsigned Bit = CRYPTO_MPI_BitCount(pE); r == CRYPTO_MPI_OK && Bit-- > 0;) {
    r = pAPI->pfSquare(&Acc, pDomain, &M, pMem);
    if (r == CRYPTO_MPI_OK && ((CRYPTO_MPI_GetLimb(pE, Bit / 32) >> (Bit % 32)) & 1)) {
      r = pAPI->pfMul(&Acc, &Base, pDomain, &M, pMem);
    }
  }
  if (r == CRYPTO_MPI_OK) {
    r = pAPI->pfLeave(pDomain, &Acc, &M, pMem);
  }
  if (r == CRYPTO_MPI_OK) {
    r = CRYPTO_MPI_Mod(&Acc, &M, pMem); // 1 is not a residue modulo 1
  }
  if (r == CRYPTO_MPI_OK) {
    r = _Place(pX, &Acc);
  }
  CRYPTO_MPI_Kill(&M);
  CRYPTO_MPI_Kill(&Base);
  CRYPTO_MPI_Kill(&Acc);
  return r;
}

namespace {

void* _HeapAlloc(void* pUser, unsigned NumBytes) {
  return malloc(NumBytes);
}
void _HeapFree(void* pUser, void* p) {
  free(p);
}
void* _HeapRealloc(void* pUser, void* p, unsigned NumBytes) {
  return realloc(p, NumBytes);
}

} // namespace

const CRYPTO_MEM_API CRYPTO_MEM_HEAP = {_HeapAlloc, _HeapFree, _HeapRealloc, NULL};
