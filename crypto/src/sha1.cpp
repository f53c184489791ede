// SHA-1 (FIPS 180-4).
#include "crypto/crypto_hash.h"
#include "crypto_int.h"

namespace {

// Folds one 64-byte block into the five-word state at s by adding the 80-step result back onto the
// starting words.
void _Compress(void* pState, const uint8_t* pBlock) {
  uint32_t* s = (uint32_t*)pState;
  uint32_t W[80];
  for (int t = 0; t < 16; t++) {
    W[t] = _CRYPTO_LoadU32BE(pBlock + 4 * t);
  }
  // Each new word is the rotate-by-one XOR of four earlier ones; for example, W[16] comes from
  // W[13], W[8], W[2] and W[0].
  for (int t = 16; t < 80; t++) {
    W[t] = _CRYPTO_Rotl32(W[t - 3] ^ W[t - 8] ^ W[t - 14] ^ W[t - 16], 1);
  }
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4];
  for (int t = 0; t < 80; t++) {
    uint32_t f, k;
    if (t < 20) {
      // Equals (b & c) | (~b & d): each bit comes from c where b is set and from d otherwise.
      f = d ^ (b & (c ^ d));
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      // Majority of b, c and d: a bit is set where at least two of them have it set.
      f = (b & c) | (d & (b | c));
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t T = _CRYPTO_Rotl32(a, 5) + f + e + k + W[t];
    e = d;
    d = c;
    c = _CRYPTO_Rotl32(b, 30);
    b = a;
    a = T;
  }
  s[0] += a;
  s[1] += b;
  s[2] += c;
  s[3] += d;
  s[4] += e;
  // Clears the 80-word schedule, which is derived from the message block.
  CRYPTO_WipeMem(W, sizeof(W));
}

void _Init(void* pContext) {
  _CRYPTO_MD_Start((CRYPTO_SHA1_CONTEXT*)pContext, &CRYPTO_HASH_SHA1_SW, _CRYPTO_aMDInit);
}

void _Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  _CRYPTO_MD_AddTo<CRYPTO_SHA1_CONTEXT>(pContext, pData, NumBytes, _Compress);
}

void _Get(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  _CRYPTO_MD_GetFrom<CRYPTO_SHA1_CONTEXT>(pContext, 1, _Compress, CRYPTO_SHA1_DIGEST_SIZE, pDigest,
                                          DigestLen);
}

void _Kill(void* pContext) {
  CRYPTO_WipeMem(pContext, sizeof(CRYPTO_SHA1_CONTEXT));
}

} // namespace

const CRYPTO_HASH_API CRYPTO_HASH_SHA1_SW = {
    CRYPTO_SHA1_DIGEST_SIZE, NULL, NULL, _Init, _Add, _Get, _Kill};
