// SM3 (GB/T 32905, ISO/IEC 10118-3).
#include "crypto/crypto_hash.h"
#include "crypto_int.h"

namespace {

// Mixes x with two rotations of itself; each round applies it to TT2 to form the new E.
inline uint32_t _P0(uint32_t x) {
  return x ^ _CRYPTO_Rotl32(x, 9) ^ _CRYPTO_Rotl32(x, 17);
}
// Same pattern with other rotation counts, used only in the message expansion.
inline uint32_t _P1(uint32_t x) {
  return x ^ _CRYPTO_Rotl32(x, 15) ^ _CRYPTO_Rotl32(x, 23);
}

// Expands the 64-byte block into 68 words, runs 64 rounds on copies of the eight state words at
// pState, then XORs the results back into them, so pState must hold eight uint32_t.
void _Compress(void* pState, const uint8_t* pBlock) {
  uint32_t* V = (uint32_t*)pState;
  uint32_t W[68];
  for (int j = 0; j < 16; j++) {
    W[j] = _CRYPTO_LoadU32BE(pBlock + 4 * j);
  }
  // Each word reads words 3, 6, 9, 13 and 16 positions back, so the loop must run upward.
  for (int j = 16; j < 68; j++) {
    W[j] = _P1(W[j - 16] ^ W[j - 9] ^ _CRYPTO_Rotl32(W[j - 3], 15)) ^ _CRYPTO_Rotl32(W[j - 13], 7) ^
           W[j - 6];
  }
  uint32_t A = V[0], B = V[1], C = V[2], D = V[3], E = V[4], F = V[5], G = V[6], H = V[7];
  for (unsigned j = 0; j < 64; j++) {
    uint32_t T = j < 16 ? 0x79cc4519 : 0x7a879d8a;
    uint32_t A12 = _CRYPTO_Rotl32(A, 12);
    // The rotation count wraps at 32, so round 40 rotates T by 8.
    uint32_t SS1 = _CRYPTO_Rotl32(A12 + E + _CRYPTO_Rotl32(T, j % 32), 7);
    uint32_t SS2 = SS1 ^ A12;
    uint32_t FF, GG;
    // Rounds 0 to 15 use plain XOR; later rounds use majority for FF and choice for GG.
    if (j < 16) {
      FF = A ^ B ^ C;
      GG = E ^ F ^ G;
    } else {
      FF = (A & B) | (A & C) | (B & C);
      GG = (E & F) | (~E & G);
    }
    // W[j + 4] reaches W[67] in round 63, which is why W holds 68 words.
    uint32_t TT1 = FF + D + SS2 + (W[j] ^ W[j + 4]);
    uint32_t TT2 = GG + H + SS1 + W[j];
    // Each register takes its neighbour's old value, so the updates run from D down to A and from
    // H down to E.
    D = C;
    C = _CRYPTO_Rotl32(B, 9);
    B = A;
    A = TT1;
    H = G;
    G = _CRYPTO_Rotl32(F, 19);
    F = E;
    E = _P0(TT2);
  }
  V[0] ^= A;
  V[1] ^= B;
  V[2] ^= C;
  V[3] ^= D;
  V[4] ^= E;
  V[5] ^= F;
  V[6] ^= G;
  V[7] ^= H;
  // The expanded words come from the message and are wiped before returning.
  CRYPTO_WipeMem(W, sizeof(W));
}

void _Init(void* pContext) {
  static const uint32_t aIV[8] = {0x7380166f, 0x4914b2b9, 0x172442d7, 0xda8a0600,
                                  0xa96f30bc, 0x163138aa, 0xe38dee4d, 0xb0fb0e4e};
  _CRYPTO_MD_Start((CRYPTO_SM3_CONTEXT*)pContext, &CRYPTO_HASH_SM3_SW, aIV);
}

void _Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  _CRYPTO_MD_AddTo<CRYPTO_SM3_CONTEXT>(pContext, pData, NumBytes, _Compress);
}

void _Get(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  _CRYPTO_MD_GetFrom<CRYPTO_SM3_CONTEXT>(pContext, 1, _Compress, CRYPTO_SM3_DIGEST_SIZE, pDigest,
                                         DigestLen);
}

void _Kill(void* pContext) {
  CRYPTO_WipeMem(pContext, sizeof(CRYPTO_SM3_CONTEXT));
}

} // namespace

const CRYPTO_HASH_API CRYPTO_HASH_SM3_SW = {
    CRYPTO_SM3_DIGEST_SIZE, NULL, NULL, _Init, _Add, _Get, _Kill};
