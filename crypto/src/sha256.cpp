// SHA-256 and SHA-224 (FIPS 180-4): one engine with two initial states.
#include "crypto/crypto_hash.h"
#include "crypto_int.h"

namespace {

// One constant per step t of the 64-step loop, added inside _ROUND.
const uint32_t _aK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// The two algorithms differ only in these starting words and in the digest length requested in
// _Get224.
const uint32_t _aInit256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
const uint32_t _aInit224[8] = {0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939,
                               0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};

// _S0 and _S1 mix the working variables a and e within each round; _s0 and _s1 are used only to
// extend the message schedule.
#define _S0(x) (_CRYPTO_Rotr32(x, 2) ^ _CRYPTO_Rotr32(x, 13) ^ _CRYPTO_Rotr32(x, 22))
#define _S1(x) (_CRYPTO_Rotr32(x, 6) ^ _CRYPTO_Rotr32(x, 11) ^ _CRYPTO_Rotr32(x, 25))
#define _s0(x) (_CRYPTO_Rotr32(x, 7) ^ _CRYPTO_Rotr32(x, 18) ^ ((x) >> 3))
#define _s1(x) (_CRYPTO_Rotr32(x, 17) ^ _CRYPTO_Rotr32(x, 19) ^ ((x) >> 10))
// One round with the working variables renamed instead of shifted: eight
// consecutive rounds bring the names back to where they started.
#define _ROUND(a, b, c, d, e, f, g, h, t)                                                          \
  do {                                                                                             \
    uint32_t T1 = h + _S1(e) + (g ^ (e & (f ^ g))) + _aK[t] + W[t];                                \
    d += T1;                                                                                       \
    h = T1 + _S0(a) + ((a & b) | (c & (a | b)));                                                   \
  } while (0)

// Folds one 64-byte block into the eight-word state at s; SHA-256 and SHA-224 contexts share this
// state and this function.
void _Compress(void* pState, const uint8_t* pBlock) {
  uint32_t* s = (uint32_t*)pState;
  uint32_t W[64];
  for (int t = 0; t < 16; t++) {
    W[t] = _CRYPTO_LoadU32BE(pBlock + 4 * t);
  }
  // Each extended word mixes four earlier ones; for example, W[16] uses W[0], W[1], W[9] and
  // W[14].
  for (int t = 16; t < 64; t++) {
    W[t] = W[t - 16] + _s0(W[t - 15]) + W[t - 7] + _s1(W[t - 2]);
  }
  uint32_t a = s[0], b = s[1], c = s[2], d = s[3], e = s[4], f = s[5], g = s[6], h = s[7];
  // Inside _ROUND, d += T1 yields the new e and h receives the new a, so the next call lists h
  // first as its a. After eight calls every name holds its own role again, which is why the loop
  // steps by 8 and covers the 64 steps in 8 passes.
  for (int t = 0; t < 64; t += 8) {
    _ROUND(a, b, c, d, e, f, g, h, t);
    _ROUND(h, a, b, c, d, e, f, g, t + 1);
    _ROUND(g, h, a, b, c, d, e, f, t + 2);
    _ROUND(f, g, h, a, b, c, d, e, t + 3);
    _ROUND(e, f, g, h, a, b, c, d, t + 4);
    _ROUND(d, e, f, g, h, a, b, c, t + 5);
    _ROUND(c, d, e, f, g, h, a, b, t + 6);
    _ROUND(b, c, d, e, f, g, h, a, t + 7);
  }
  // Adds the block result to the state the block started from.
  s[0] += a;
  s[1] += b;
  s[2] += c;
  s[3] += d;
  s[4] += e;
  s[5] += f;
  s[6] += g;
  s[7] += h;
  // Clears the message schedule derived from the block.
  CRYPTO_WipeMem(W, sizeof(W));
}

void _Init256(void* pContext) {
  _CRYPTO_MD_Start((CRYPTO_SHA256_CONTEXT*)pContext, &CRYPTO_HASH_SHA256_SW, _aInit256);
}

void _Init224(void* pContext) {
  // Uses the same context type and compression as SHA-256; only the starting words and the API
  // pointer differ.
  _CRYPTO_MD_Start((CRYPTO_SHA256_CONTEXT*)pContext, &CRYPTO_HASH_SHA224_SW, _aInit224);
}

void _Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  _CRYPTO_MD_AddTo<CRYPTO_SHA256_CONTEXT>(pContext, pData, NumBytes, _Compress);
}

void _Get256(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  _CRYPTO_MD_GetFrom<CRYPTO_SHA256_CONTEXT>(pContext, 1, _Compress, CRYPTO_SHA256_DIGEST_SIZE,
                                            pDigest, DigestLen);
}

void _Get224(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  // Same call as _Get256 except for CRYPTO_SHA224_DIGEST_SIZE, so the shorter digest comes from
  // the same final eight-word state.
  _CRYPTO_MD_GetFrom<CRYPTO_SHA256_CONTEXT>(pContext, 1, _Compress, CRYPTO_SHA224_DIGEST_SIZE,
                                            pDigest, DigestLen);
}

void _Kill(void* pContext) {
  CRYPTO_WipeMem(pContext, sizeof(CRYPTO_SHA256_CONTEXT));
}

} // namespace

// The two tables share _Add and _Kill; they differ only in digest size, init and get.
const CRYPTO_HASH_API CRYPTO_HASH_SHA256_SW = {
    CRYPTO_SHA256_DIGEST_SIZE, NULL, NULL, _Init256, _Add, _Get256, _Kill};
const CRYPTO_HASH_API CRYPTO_HASH_SHA224_SW = {
    CRYPTO_SHA224_DIGEST_SIZE, NULL, NULL, _Init224, _Add, _Get224, _Kill};
