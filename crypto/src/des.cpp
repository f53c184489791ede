// DES (FIPS 46-3) and its triple form TDES (NIST SP 800-67), EDE.
//
// Bit positions in the tables below count from 1 at the most significant bit,
// as the standard writes them.
#include "crypto/crypto_cipher.h"
#include "crypto/crypto_hash.h"
#include "crypto/crypto_rng.h"
#include "crypto_int.h"

namespace {

// The 56 entries never name bits 8, 16, ..., 64, so the key's parity bits are dropped unchecked.
const uint8_t _aPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                           10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                           63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                           14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
const uint8_t _aPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                           26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                           51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The rotations sum to 28, so C and D are back at their start after round 16.
const uint8_t _aShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
const uint8_t _aIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                          62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                          57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                          61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of _aIP, applied after the last round.
const uint8_t _aFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                          38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                          36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                          34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Used only at compile time, folded into the SP tables.
constexpr uint8_t _aP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                             2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Each S-box is 4 rows of 16 entries, stored row by row.
constexpr uint8_t _aS[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4, 9,  7,  2, 13, 12, 0,  5,  10, 3,  13, 4,  7, 15, 2,
     8,  14, 12, 0,  1,  10, 6,  9, 11, 5,  0, 14, 7,  11, 10, 4,  13, 1,  5,  8, 12, 6,
     9,  3,  2,  15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0,  8,  13, 3, 12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4, 9,
     1, 10, 14, 3,  5,  12, 2,  15, 8, 6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6, 8,
     0, 5,  9,  2,  6,  11, 13, 8,  1, 4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2, 8,  4, 6, 15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4, 12, 5, 6, 11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3, 5,  8, 2, 1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// S-box i looked up with a 6-bit group and passed through P, so a round is
// eight lookups and XORs.
struct _SP_TABLES {
  uint32_t SP[8][64];
};

// Row comes from the outer bits of the 6-bit group and column from the middle four. For example, v
// = 33 (100001b) gives Row 3, Col 0, and _aS[0][48] = 15. S-box i's 4-bit output sits in nibble i
// from the top before P scatters it.
constexpr _SP_TABLES _MakeSP() {
  _SP_TABLES t{};
  for (int i = 0; i < 8; i++) {
    for (int v = 0; v < 64; v++) {
      int Row = ((v >> 4) & 2) | (v & 1);
      int Col = (v >> 1) & 15;
      uint32_t Pre = (uint32_t)_aS[i][Row * 16 + Col] << (28 - 4 * i);
      uint32_t Out = 0;
      for (int j = 0; j < 32; j++) {
        // Output bit j + 1 of P is input bit _aP[j], both counted from 1 at the most significant
        // bit.
        if (Pre & (0x80000000u >> (_aP[j] - 1))) {
          Out |= 0x80000000u >> j;
        }
      }
      t.SP[i][v] = Out;
    }
  }
  return t;
}

constexpr _SP_TABLES _SP = _MakeSP();

// Output bit i is input bit pTable[i] of an InBits-wide value.
uint64_t _Permute(uint64_t In, unsigned InBits, const uint8_t* pTable, unsigned OutBits) {
  uint64_t Out = 0;
  for (unsigned i = 0; i < OutBits; i++) {
    Out = (Out << 1) | ((In >> (InBits - pTable[i])) & 1);
  }
  return Out;
}

// PC1 splits the key into 28-bit halves C and D, which rotate left per round. PC2 then takes 48
// bits, cut into eight 6-bit groups with group 0 from the top. Each group is one byte, so _F can
// XOR it straight into an SP index. The same schedule serves both directions.
void _KeySchedule(uint8_t aRoundKey[CRYPTO_DES_ROUNDS][8], const uint8_t* pKey) {
  uint64_t CD = _Permute(_CRYPTO_LoadU64BE(pKey), 64, _aPC1, 56);
  uint32_t C = (uint32_t)(CD >> 28), D = (uint32_t)(CD & 0x0fffffff);
  for (unsigned r = 0; r < CRYPTO_DES_ROUNDS; r++) {
    unsigned n = _aShifts[r];
    // The mask drops the bits the left shift pushed above bit 27.
    C = ((C << n) | (C >> (28 - n))) & 0x0fffffff;
    D = ((D << n) | (D >> (28 - n))) & 0x0fffffff;
    uint64_t K = _Permute(((uint64_t)C << 28) | D, 56, _aPC2, 48);
    for (unsigned g = 0; g < 8; g++) {
      aRoundKey[r][g] = (uint8_t)((K >> (42 - 6 * g)) & 63);
    }
  }
}

inline uint32_t _F(uint32_t R, const uint8_t* pK) {
  // E: group g takes bits 4g .. 4g+5 of R with bit 0 standing for bit 32 and
  // bit 33 for bit 1, i.e. a window over R extended by one bit at each end.
  uint64_t T = ((uint64_t)(R & 1) << 33) | ((uint64_t)R << 1) | (R >> 31);
  uint32_t Out = 0;
  for (unsigned g = 0; g < 8; g++) {
    // For g = 0 the window is bits 33..28, i.e. R bits 32, 1, 2, 3, 4, 5; for g = 7 it is bits
    // 5..0, i.e. 28..32 and 1. Each window is XORed with its key group and looked up in SP, which
    // already applies S and P.
    Out ^= _SP.SP[g][((T >> (28 - 4 * g)) & 63) ^ pK[g]];
  }
  return Out;
}

// IP, then 16 Feistel rounds, then FP. Decryption runs the same rounds with the round keys in
// reverse order.
uint64_t _DES(uint64_t Block, const uint8_t aRoundKey[CRYPTO_DES_ROUNDS][8], int Decrypt) {
  uint64_t x = _Permute(Block, 64, _aIP, 64);
  uint32_t L = (uint32_t)(x >> 32), R = (uint32_t)x;
  for (unsigned r = 0; r < CRYPTO_DES_ROUNDS; r++) {
    uint32_t t = L ^ _F(R, aRoundKey[Decrypt ? CRYPTO_DES_ROUNDS - 1 - r : r]);
    L = R;
    R = t;
  }
  // R goes before L so the output undoes the last round's swap.
  return _Permute(((uint64_t)R << 32) | L, 64, _aFP, 64);
}

} // namespace

// An 8-byte key gives single DES. A 16-byte key uses its first 8 bytes again as the third key (K1,
// K2, K1), and a 24-byte key gives three independent keys. Any other length ends the process. The
// same schedules serve encryption and decryption.
void CRYPTO_TDES_InitKey(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  if (KeyLen != 8 && KeyLen != 16 && KeyLen != 24) {
    CRYPTO_Panic();
  }
  CRYPTO_TDES_CONTEXT* pCtx = (CRYPTO_TDES_CONTEXT*)pContext;
  pCtx->pAPI = &CRYPTO_CIPHER_TDES_SW;
  pCtx->KeyLen = KeyLen;
  _KeySchedule(pCtx->aSchedule[0], pKey);
  if (KeyLen == 8) {
    return;
  }
  _KeySchedule(pCtx->aSchedule[1], pKey + 8);
  _KeySchedule(pCtx->aSchedule[2], KeyLen == 24 ? pKey + 16 : pKey);
}

// EDE: encrypt with K1, decrypt with K2, encrypt with K3. An 8-byte key stops after the first
// step.
void CRYPTO_TDES_Encrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn) {
  const CRYPTO_TDES_CONTEXT* pCtx = (const CRYPTO_TDES_CONTEXT*)pContext;
  uint64_t x = _DES(_CRYPTO_LoadU64BE(pIn), pCtx->aSchedule[0], 0);
  if (pCtx->KeyLen != 8) {
    x = _DES(x, pCtx->aSchedule[1], 1);
    x = _DES(x, pCtx->aSchedule[2], 0);
  }
  _CRYPTO_StoreU64BE(pOut, x);
}

// Reverses the EDE steps: decrypt with K3, encrypt with K2, decrypt with K1.
void CRYPTO_TDES_Decrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn) {
  const CRYPTO_TDES_CONTEXT* pCtx = (const CRYPTO_TDES_CONTEXT*)pContext;
  uint64_t x = _CRYPTO_LoadU64BE(pIn);
  if (pCtx->KeyLen != 8) {
    x = _DES(x, pCtx->aSchedule[2], 1);
    x = _DES(x, pCtx->aSchedule[1], 0);
  }
  x = _DES(x, pCtx->aSchedule[0], 1);
  _CRYPTO_StoreU64BE(pOut, x);
}

namespace {
const CRYPTO_CIPHER_API* _GetAPI(unsigned KeyLen) {
  return &CRYPTO_CIPHER_TDES_SW;
}
} // namespace

// Both init slots take CRYPTO_TDES_InitKey because the schedule does not depend on direction.
const CRYPTO_CIPHER_API CRYPTO_CIPHER_TDES_SW = {CRYPTO_TDES_BLOCK_SIZE,
                                                 _GetAPI,
                                                 NULL,
                                                 CRYPTO_TDES_InitKey,
                                                 CRYPTO_TDES_InitKey,
                                                 CRYPTO_TDES_Encrypt,
                                                 CRYPTO_TDES_Decrypt};
