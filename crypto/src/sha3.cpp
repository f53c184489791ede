// SHA3-224 to SHA3-512 (FIPS 202) on one Keccak-f[1600] engine.
#include "crypto/crypto_hash.h"
#include "crypto_int.h"

namespace {

// One constant per round, XORed into lane 0 at the end of each of the 24 rounds.
const uint64_t _aRC[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};

// Rho rotation of lane x + 5y, and where pi moves it: (x, y) -> (y, 2x + 3y).
constexpr unsigned char _aRho[25] = {0,  1,  62, 28, 27, 36, 44, 6,  55, 20, 3,  10, 43,
                                     25, 39, 41, 45, 15, 21, 8,  18, 2,  61, 56, 14};
// For example, lane 1 (x = 1, y = 0) is rotated by 1 and moves to (0, 2), which is index 10.
constexpr unsigned char _aPi[25] = {0,  10, 20, 5, 15, 16, 1,  11, 21, 6, 7,  17, 2,
                                    12, 22, 23, 8, 18, 3,  13, 14, 24, 9, 19, 4};

// The loops have constant trip counts and table-driven constants; unrolled,
// every rotation and index becomes a constant.
void _Permute(uint64_t* s) {
  // In each round, C and D XOR every lane with the parities of two neighbouring columns. The
  // rotate-and-move step places lanes into B, each row is then rebuilt from three of its B lanes,
  // and lane 0 takes the round constant.
  for (int Round = 0; Round < 24; Round++) {
    uint64_t C[5], D[5], B[25];
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) {
      C[x] = s[x] ^ s[x + 5] ^ s[x + 10] ^ s[x + 15] ^ s[x + 20];
    }
#pragma GCC unroll 5
    for (int x = 0; x < 5; x++) {
      D[x] = C[(x + 4) % 5] ^ _CRYPTO_Rotl64(C[(x + 1) % 5], 1);
    }
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++) {
      // i % 5 is the column x of lane i, so every lane takes its own column's D value.
      B[_aPi[i]] = _CRYPTO_Rotl64(s[i] ^ D[i % 5], _aRho[i]);
    }
#pragma GCC unroll 25
    for (int i = 0; i < 25; i++) {
      // Row is the index of the first lane in i's row, and the indexes wrap inside that row. i = 7
      // gives Row 5 and combines B[8] and B[9], while i = 9 uses B[5] and B[6].
      int Row = i - i % 5;
      s[i] = B[i] ^ (~B[Row + (i + 1) % 5] & B[Row + (i + 2) % 5]);
    }
    s[0] ^= _aRC[Round];
  }
}

// Capacity is twice the digest size in 64-bit lanes, and the rate is the rest of the 25 lanes. For
// example, 256 bits gives 8 capacity and 17 rate lanes (136 bytes per permutation), and 512 bits
// gives 16 and 9.
void _InitBits(CRYPTO_SHA3_CONTEXT* pCtx, const CRYPTO_HASH_API* pAPI, unsigned DigestBits) {
  pCtx->pAPI = pAPI;
  pCtx->CapacityLanes = 2 * DigestBits / 64;
  pCtx->RateLanes = 25 - pCtx->CapacityLanes;
  pCtx->LaneIndex = 0;
  pCtx->PartialBytes = 0;
  memset(pCtx->aLane, 0, sizeof(pCtx->aLane));
}

void _Init224(void* p) {
  _InitBits((CRYPTO_SHA3_CONTEXT*)p, &CRYPTO_HASH_SHA3_224_SW, 224);
}
void _Init256(void* p) {
  _InitBits((CRYPTO_SHA3_CONTEXT*)p, &CRYPTO_HASH_SHA3_256_SW, 256);
}
void _Init384(void* p) {
  _InitBits((CRYPTO_SHA3_CONTEXT*)p, &CRYPTO_HASH_SHA3_384_SW, 384);
}
void _Init512(void* p) {
  _InitBits((CRYPTO_SHA3_CONTEXT*)p, &CRYPTO_HASH_SHA3_512_SW, 512);
}

// Permutes once all RateLanes are filled and restarts at lane 0, so LaneIndex always stays below
// RateLanes.
inline void _NextLane(CRYPTO_SHA3_CONTEXT* pCtx) {
  if (++pCtx->LaneIndex == pCtx->RateLanes) {
    _Permute(pCtx->aLane);
    pCtx->LaneIndex = 0;
  }
}

// Absorbs bytes little-endian in three phases: finish a partly filled lane, XOR in whole 8-byte
// lanes, then buffer the tail. After the first loop either no input is left or PartialBytes is 0,
// so the tail leaves at most 7 bytes pending and never advances the lane.
void _Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  CRYPTO_SHA3_CONTEXT* pCtx = (CRYPTO_SHA3_CONTEXT*)pContext;
  while (NumBytes != 0 && pCtx->PartialBytes != 0) {
    pCtx->aLane[pCtx->LaneIndex] ^= (uint64_t)*pData++ << (8 * pCtx->PartialBytes);
    NumBytes--;
    if (++pCtx->PartialBytes == 8) {
      pCtx->PartialBytes = 0;
      _NextLane(pCtx);
    }
  }
  while (NumBytes >= 8) {
    pCtx->aLane[pCtx->LaneIndex] ^= _CRYPTO_LoadU64LE(pData);
    pData += 8;
    NumBytes -= 8;
    _NextLane(pCtx);
  }
  while (NumBytes != 0) {
    pCtx->aLane[pCtx->LaneIndex] ^= (uint64_t)*pData++ << (8 * pCtx->PartialBytes);
    pCtx->PartialBytes++;
    NumBytes--;
  }
}

void _Get(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  // Pads and permutes a copy, so the caller's context is left unchanged and can still take more
  // data or give another digest.
  CRYPTO_SHA3_CONTEXT Copy = *(const CRYPTO_SHA3_CONTEXT*)pContext;
  // Domain bits 01 followed by the first padding bit, then the final padding
  // bit at the end of the rate.
  Copy.aLane[Copy.LaneIndex] ^= (uint64_t)0x06 << (8 * Copy.PartialBytes);
  // If the message ends at the last byte of the last rate lane, both padding groups fall in the
  // same byte and combine to 0x86.
  Copy.aLane[Copy.RateLanes - 1] ^= 0x8000000000000000ULL;
  _Permute(Copy.aLane);
  // The digest length in bytes is CapacityLanes * 4, half the capacity; for example, 7 lanes gives
  // 28 bytes for SHA3-224.
  _CRYPTO_HASH_GetDigest64(Copy.aLane, Copy.CapacityLanes * 4, 0, pDigest, DigestLen);
  CRYPTO_WipeMem(&Copy, sizeof(Copy));
}

void _Kill(void* pContext) {
  CRYPTO_WipeMem(pContext, sizeof(CRYPTO_SHA3_CONTEXT));
}

} // namespace

// All four variants share _Add, _Get and _Kill; the rate and output length come from the values
// each init stores in the context.
const CRYPTO_HASH_API CRYPTO_HASH_SHA3_224_SW = {
    CRYPTO_SHA3_224_DIGEST_SIZE, NULL, NULL, _Init224, _Add, _Get, _Kill};
const CRYPTO_HASH_API CRYPTO_HASH_SHA3_256_SW = {
    CRYPTO_SHA3_256_DIGEST_SIZE, NULL, NULL, _Init256, _Add, _Get, _Kill};
const CRYPTO_HASH_API CRYPTO_HASH_SHA3_384_SW = {
    CRYPTO_SHA3_384_DIGEST_SIZE, NULL, NULL, _Init384, _Add, _Get, _Kill};
const CRYPTO_HASH_API CRYPTO_HASH_SHA3_512_SW = {
    CRYPTO_SHA3_512_DIGEST_SIZE, NULL, NULL, _Init512, _Add, _Get, _Kill};
