// MD5 (RFC 1321).
#include "crypto/crypto_hash.h"
#include "crypto_int.h"

namespace {

// Per-round additive constants: floor(abs(sin(i + 1)) * 2^32).
const uint32_t _aK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// Rotation amounts, four per round, repeating within the round; step 17 (round 1) uses entry 5, a
// rotation of 9.
const unsigned char _aShift[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};

// Runs 64 steps in four rounds of sixteen, each round with its own mixing function and message
// word order; step 17, for instance, reads word (5*17+1) & 15 = 6. The message words are loaded
// little-endian and wiped on exit.
void _Compress(void* pState, const uint8_t* pBlock) {
  uint32_t* s = (uint32_t*)pState;
  uint32_t X[16];
  for (int i = 0; i < 16; i++) {
    X[i] = _CRYPTO_LoadU32LE(pBlock + 4 * i);
  }
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    switch (i >> 4) {
    case 0:
      f = d ^ (b & (c ^ d));
      g = i;
      break;
    case 1:
      f = c ^ (d & (b ^ c));
      g = (5 * i + 1) & 15;
      break;
    case 2:
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
      break;
    default:
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
      break;
    }
    // The four working words rotate roles after each step, with only b taking a newly computed
    // value.
    uint32_t t = d;
    d = c;
    c = b;
    b = b + _CRYPTO_Rotl32(a + f + _aK[i] + X[g], _aShift[((i >> 4) << 2) | (i & 3)]);
    a = t;
  }
  s[0] += a;
  s[1] += b;
  s[2] += c;
  s[3] += d;
  CRYPTO_WipeMem(X, sizeof(X));
}

// The software table goes into the context, so generic calls dispatch here unless slot
// initialisation puts an installed table in its place afterwards.
void _Init(void* pContext) {
  _CRYPTO_MD_Start((CRYPTO_MD5_CONTEXT*)pContext, &CRYPTO_HASH_MD5_SW, _CRYPTO_aMDInit);
}

void _Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  _CRYPTO_MD_AddTo<CRYPTO_MD5_CONTEXT>(pContext, pData, NumBytes, _Compress);
}

void _Get(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  _CRYPTO_MD_GetFrom<CRYPTO_MD5_CONTEXT>(pContext, 0, _Compress, CRYPTO_MD5_DIGEST_SIZE, pDigest,
                                         DigestLen);
}

// A killed context holds only zeros and must be initialised again before use.
void _Kill(void* pContext) {
  CRYPTO_WipeMem(pContext, sizeof(CRYPTO_MD5_CONTEXT));
}

} // namespace

const CRYPTO_HASH_API CRYPTO_HASH_MD5_SW = {
    CRYPTO_MD5_DIGEST_SIZE, NULL, NULL, _Init, _Add, _Get, _Kill};
