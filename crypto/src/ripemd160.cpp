// RIPEMD-160 (ISO/IEC 10118-3).
#include "crypto/crypto_hash.h"
#include "crypto_int.h"

namespace {

// Message-word order and rotation of the left and right lines.
const unsigned char _aRL[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                                7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                                3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                                1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                                4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Read at the same step j as _aRL; each entry picks which of the 16 block words X the right line
// adds at that step.
const unsigned char _aRR[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                                6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                                15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                                8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                                12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Left-line rotation amount for each step j; the right line takes its amounts from _aSR at the
// same j.
const unsigned char _aSL[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                                7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                                11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                                11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                                9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
const unsigned char _aSR[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                                9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                                9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                                15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                                8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// Constants for each group of 16 steps, indexed by Round = j >> 4 (0 to 4). The left line's first
// constant and the right line's last are zero.
const uint32_t _aKL[5] = {0x00000000, 0x5a827999, 0x6ed9eba1, 0x8f1bbcdc, 0xa953fd4e};
const uint32_t _aKR[5] = {0x50a28be6, 0x5c4dd124, 0x6d703ef3, 0x7a6d76e9, 0x00000000};

// Round 0 to 3 pick the first four cases, and 4 falls to the default. The left line passes Round
// and the right passes 4 - Round, so at j = 0 the left uses x ^ y ^ z while the right uses x ^ (y
// | ~z).
inline uint32_t _F(unsigned Round, uint32_t x, uint32_t y, uint32_t z) {
  switch (Round) {
  case 0:
    return x ^ y ^ z;
  case 1:
    return (x & y) | (~x & z);
  case 2:
    return (x | ~y) ^ z;
  case 3:
    return (x & z) | (y & ~z);
  default:
    return x ^ (y | ~z);
  }
}

// Folds one 64-byte block into the five-word chaining value at pState. Two lines run side by side
// from the same starting words and are merged into the chaining value only at the end.
void _Compress(void* pState, const uint8_t* pBlock) {
  uint32_t* h = (uint32_t*)pState;
  uint32_t X[16];
  // Block words are read little-endian, unlike the big-endian loads in the SHA files below.
  for (int i = 0; i < 16; i++) {
    X[i] = _CRYPTO_LoadU32LE(pBlock + 4 * i);
  }
  uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
  uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
  for (unsigned j = 0; j < 80; j++) {
    // Step j maps to round j / 16. For example, j = 37 gives Round 2, so the left line adds
    // _aKL[2] and the right line also uses function case 2.
    unsigned Round = j >> 4;
    uint32_t t =
        _CRYPTO_Rotl32(al + _F(Round, bl, cl, dl) + X[_aRL[j]] + _aKL[Round], _aSL[j]) + el;
    // Shifts the five words down one place; c is rotated by 10 as it moves into d, and the step
    // result becomes the new b.
    al = el;
    el = dl;
    dl = _CRYPTO_Rotl32(cl, 10);
    cl = bl;
    bl = t;
    // The right line walks the boolean functions in reverse order.
    t = _CRYPTO_Rotl32(ar + _F(4 - Round, br, cr, dr) + X[_aRR[j]] + _aKR[Round], _aSR[j]) + er;
    ar = er;
    er = dr;
    dr = _CRYPTO_Rotl32(cr, 10);
    cr = br;
    br = t;
  }
  // The merge crosses the two lines and shifts word positions by one. The new h[0] needs the old
  // h[1], which is overwritten next, so it is held in t and stored last.
  uint32_t t = h[1] + cl + dr;
  h[1] = h[2] + dl + er;
  h[2] = h[3] + el + ar;
  h[3] = h[4] + al + br;
  h[4] = h[0] + bl + cr;
  h[0] = t;
  // Clears the block words copied onto the stack.
  CRYPTO_WipeMem(X, sizeof(X));
}

void _Init(void* pContext) {
  // Starts from _CRYPTO_aMDInit, the same starting table SHA-1 uses in this document.
  _CRYPTO_MD_Start((CRYPTO_RIPEMD160_CONTEXT*)pContext, &CRYPTO_HASH_RIPEMD160_SW, _CRYPTO_aMDInit);
}

void _Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  _CRYPTO_MD_AddTo<CRYPTO_RIPEMD160_CONTEXT>(pContext, pData, NumBytes, _Compress);
}

void _Get(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  // Passes 0 where the SHA files pass 1, with the RIPEMD-160 digest size as the length to produce.
  _CRYPTO_MD_GetFrom<CRYPTO_RIPEMD160_CONTEXT>(pContext, 0, _Compress, CRYPTO_RIPEMD160_DIGEST_SIZE,
                                               pDigest, DigestLen);
}

void _Kill(void* pContext) {
  // Wipes the whole context, so it must be initialised again before any further use.
  CRYPTO_WipeMem(pContext, sizeof(CRYPTO_RIPEMD160_CONTEXT));
}

} // namespace

// Binds the digest size to the four entry points above; both NULL slots are left empty.
const CRYPTO_HASH_API CRYPTO_HASH_RIPEMD160_SW = {
    CRYPTO_RIPEMD160_DIGEST_SIZE, NULL, NULL, _Init, _Add, _Get, _Kill};
