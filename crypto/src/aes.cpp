// AES (FIPS 197) with 32-bit round tables; decryption runs the equivalent
// inverse cipher.
#include "crypto/crypto_cipher.h"
#include "crypto/crypto_hash.h"
#include "crypto/crypto_rng.h"
#include "crypto_int.h"

namespace {

// Multiplies x by 2 in GF(2^8) modulo the AES polynomial; when the top bit shifts out, 0x1b folds
// it back. For example, 0x80 becomes 0x100, truncated to 0x00, then XORed with 0x1b to give 0x1b.
constexpr uint8_t _XTime(uint8_t x) {
  return (uint8_t)((x << 1) ^ ((x & 0x80) ? 0x1b : 0));
}

// Shift-and-add product: for each set bit of b, r takes a times the matching power of 2. The loop
// ends once b has shifted to zero, which takes at most 8 steps. For example, _GMul(s, 3) is s ^
// _XTime(s).
constexpr uint8_t _GMul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b != 0) {
    if (b & 1) {
      r ^= a;
    }
    a = _XTime(a);
    b >>= 1;
  }
  return r;
}

constexpr uint8_t _Rotl8(uint8_t x, int n) {
  return (uint8_t)((x << n) | (x >> (8 - n)));
}

// b0 becomes the most significant byte, matching the big-endian column loads of the state.
constexpr uint32_t _Word(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
  return ((uint32_t)b0 << 24) | ((uint32_t)b1 << 16) | ((uint32_t)b2 << 8) | b3;
}

// n must lie in 1..31, because a shift by 32 is undefined for uint32_t.
constexpr uint32_t _Rotr(uint32_t x, int n) {
  return (x >> n) | (x << (32 - n));
}

// The S-box and the round tables, derived at compile time from the field
// arithmetic rather than typed in.
struct _AES_TABLES {
  uint8_t S[256];
  uint8_t IS[256];
  uint32_t TE[4][256]; // SubBytes + MixColumns, one table per byte position
  uint32_t TD[4][256]; // InvSubBytes + InvMixColumns
};

// p steps through the powers of 3 (p*3 = p ^ 2p), and q steps through their inverses in lockstep,
// so q is the inverse of p in every iteration. Because 3 generates the multiplicative group, the
// 255 iterations before p returns to 1 reach every nonzero byte exactly once.
constexpr _AES_TABLES _MakeTables() {
  _AES_TABLES t{};
  // Walk the multiplicative group with generator 3 and its inverse together.
  uint8_t p = 1, q = 1;
  do {
    p = (uint8_t)(p ^ _XTime(p));
    q ^= (uint8_t)(q << 1);
    q ^= (uint8_t)(q << 2);
    q ^= (uint8_t)(q << 4);
    if (q & 0x80) {
      q ^= 0x09;
    }
    // Affine part of SubBytes: q XORed with its rotations by 1 to 4 bits, then XORed with the
    // constant 0x63 on the next line.
    uint8_t x = (uint8_t)(q ^ _Rotl8(q, 1) ^ _Rotl8(q, 2) ^ _Rotl8(q, 3) ^ _Rotl8(q, 4));
    t.S[p] = (uint8_t)(x ^ 0x63);
  } while (p != 1);
  // Zero has no inverse and the walk never reaches it; the affine map of 0 is the constant alone.
  t.S[0] = 0x63;
  // S is a permutation, so this inversion fills every entry of IS.
  for (int i = 0; i < 256; i++) {
    t.IS[t.S[i]] = (uint8_t)i;
  }
  // TE[0][i] is MixColumns applied to a column holding S[i] in row 0, giving (2s, s, s, 3s).
  // TD[0][i] uses the inverse coefficients (14, 9, 13, 11) on IS[i]. The tables for rows 1 to 3
  // are the same words rotated right by 8, 16 and 24 bits.
  for (int i = 0; i < 256; i++) {
    uint8_t s = t.S[i];
    uint32_t e = _Word(_GMul(s, 2), s, s, _GMul(s, 3));
    uint8_t v = t.IS[i];
    uint32_t d = _Word(_GMul(v, 14), _GMul(v, 9), _GMul(v, 13), _GMul(v, 11));
    for (int k = 0; k < 4; k++) {
      // k == 0 is taken apart because _Rotr(e, 0) would shift by 32.
      t.TE[k][i] = k == 0 ? e : _Rotr(e, 8 * k);
      t.TD[k][i] = k == 0 ? d : _Rotr(d, 8 * k);
    }
  }
  return t;
}

constexpr _AES_TABLES _T = _MakeTables();

inline uint32_t _SubWord(uint32_t w) {
  return _Word(_T.S[w >> 24], _T.S[(w >> 16) & 255], _T.S[(w >> 8) & 255], _T.S[w & 255]);
}

// XORing the four row tables gives InvMixColumns of the whole column, because each table holds
// that byte's share of the column product.
inline uint32_t _InvMixColumn(uint32_t w) {
  // TD holds InvSubBytes, so undo it with S first.
  return _T.TD[0][_T.S[w >> 24]] ^ _T.TD[1][_T.S[(w >> 16) & 255]] ^
         _T.TD[2][_T.S[(w >> 8) & 255]] ^ _T.TD[3][_T.S[w & 255]];
}

// FIPS 197 key expansion. Key lengths of 16, 24 and 32 bytes give Nk = 4, 6, 8 and NumRounds = 10,
// 12, 14. For example, a 16-byte key yields Total = 4 * 11 = 44 round-key words. Any other length
// ends the process instead of returning an error.
void _Expand(CRYPTO_AES_CONTEXT* pCtx, const uint8_t* pKey, unsigned KeyLen) {
  if (KeyLen != 16 && KeyLen != 24 && KeyLen != 32) {
    CRYPTO_Panic();
  }
  unsigned Nk = KeyLen / 4;
  pCtx->NumRounds = Nk + 6;
  unsigned Total = 4 * (pCtx->NumRounds + 1);
  uint32_t* w = pCtx->aRoundKey;
  for (unsigned i = 0; i < Nk; i++) {
    w[i] = _CRYPTO_LoadU32BE(pKey + 4 * i);
  }
  uint8_t Rcon = 1;
  for (unsigned i = Nk; i < Total; i++) {
    uint32_t t = w[i - 1];
    if (i % Nk == 0) {
      // RotWord is the left rotation by one byte; Rcon goes into the top byte and doubles in the
      // field on each use: 1, 2, 4, ..., 0x80, 0x1b, 0x36.
      t = _SubWord(_CRYPTO_Rotl32(t, 8)) ^ ((uint32_t)Rcon << 24);
      Rcon = _XTime(Rcon);
    } else if (Nk > 6 && i % Nk == 4) {
      t = _SubWord(t);
    }
    w[i] = w[i - Nk] ^ t;
  }
}

} // namespace

void CRYPTO_AES_InitEncrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  CRYPTO_AES_CONTEXT* pCtx = (CRYPTO_AES_CONTEXT*)pContext;
  pCtx->pAPI = &CRYPTO_CIPHER_AES_SW;
  _Expand(pCtx, pKey, KeyLen);
}

// Builds the key schedule of the equivalent inverse cipher. Decryption round r uses the keys of
// encryption round Nr - r, and all but the first and last pass through InvMixColumns, so
// CRYPTO_AES_Decrypt can use the same round shape as encryption. The plain schedule lives in a
// local context and is wiped afterwards.
void CRYPTO_AES_InitDecrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  CRYPTO_AES_CONTEXT* pCtx = (CRYPTO_AES_CONTEXT*)pContext;
  pCtx->pAPI = &CRYPTO_CIPHER_AES_SW;
  CRYPTO_AES_CONTEXT Enc;
  _Expand(&Enc, pKey, KeyLen);
  unsigned Nr = Enc.NumRounds;
  pCtx->NumRounds = Nr;
  // Round keys in the order decryption uses them, the inner ones passed
  // through InvMixColumns.
  for (unsigned r = 0; r <= Nr; r++) {
    for (unsigned c = 0; c < 4; c++) {
      uint32_t k = Enc.aRoundKey[4 * (Nr - r) + c];
      pCtx->aRoundKey[4 * r + c] = (r == 0 || r == Nr) ? k : _InvMixColumn(k);
    }
  }
  CRYPTO_WipeMem(&Enc, sizeof(Enc));
}

// Starts with an initial AddRoundKey, then runs NumRounds - 1 table rounds. Each round combines
// SubBytes, ShiftRows, MixColumns and the round key in sixteen lookups. The last round leaves out
// MixColumns and uses S directly. rk advances four words per round and ends on word 4 * NumRounds.
void CRYPTO_AES_Encrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn) {
  const CRYPTO_AES_CONTEXT* pCtx = (const CRYPTO_AES_CONTEXT*)pContext;
  const uint32_t* rk = pCtx->aRoundKey;
  uint32_t s0 = _CRYPTO_LoadU32BE(pIn) ^ rk[0];
  uint32_t s1 = _CRYPTO_LoadU32BE(pIn + 4) ^ rk[1];
  uint32_t s2 = _CRYPTO_LoadU32BE(pIn + 8) ^ rk[2];
  uint32_t s3 = _CRYPTO_LoadU32BE(pIn + 12) ^ rk[3];
  for (unsigned r = 1; r < pCtx->NumRounds; r++) {
    rk += 4;
    // Row k of output column c comes from input column c + k (mod 4), which is ShiftRows.
    uint32_t t0 = _T.TE[0][s0 >> 24] ^ _T.TE[1][(s1 >> 16) & 255] ^ _T.TE[2][(s2 >> 8) & 255] ^
                  _T.TE[3][s3 & 255] ^ rk[0];
    uint32_t t1 = _T.TE[0][s1 >> 24] ^ _T.TE[1][(s2 >> 16) & 255] ^ _T.TE[2][(s3 >> 8) & 255] ^
                  _T.TE[3][s0 & 255] ^ rk[1];
    uint32_t t2 = _T.TE[0][s2 >> 24] ^ _T.TE[1][(s3 >> 16) & 255] ^ _T.TE[2][(s0 >> 8) & 255] ^
                  _T.TE[3][s1 & 255] ^ rk[2];
    uint32_t t3 = _T.TE[0][s3 >> 24] ^ _T.TE[1][(s0 >> 16) & 255] ^ _T.TE[2][(s1 >> 8) & 255] ^
                  _T.TE[3][s2 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* S = _T.S;
  _CRYPTO_StoreU32BE(
      pOut, _Word(S[s0 >> 24], S[(s1 >> 16) & 255], S[(s2 >> 8) & 255], S[s3 & 255]) ^ rk[0]);
  _CRYPTO_StoreU32BE(
      pOut + 4, _Word(S[s1 >> 24], S[(s2 >> 16) & 255], S[(s3 >> 8) & 255], S[s0 & 255]) ^ rk[1]);
  _CRYPTO_StoreU32BE(
      pOut + 8, _Word(S[s2 >> 24], S[(s3 >> 16) & 255], S[(s0 >> 8) & 255], S[s1 & 255]) ^ rk[2]);
  _CRYPTO_StoreU32BE(
      pOut + 12, _Word(S[s3 >> 24], S[(s0 >> 16) & 255], S[(s1 >> 8) & 255], S[s2 & 255]) ^ rk[3]);
}

// Requires a context set up by CRYPTO_AES_InitDecrypt, whose round keys are reversed and mixed.
// Row k of output column c comes from input column c - k (mod 4), which is InvShiftRows; hence t0
// takes row 1 from s3.
void CRYPTO_AES_Decrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn) {
  const CRYPTO_AES_CONTEXT* pCtx = (const CRYPTO_AES_CONTEXT*)pContext;
  const uint32_t* rk = pCtx->aRoundKey;
  uint32_t s0 = _CRYPTO_LoadU32BE(pIn) ^ rk[0];
  uint32_t s1 = _CRYPTO_LoadU32BE(pIn + 4) ^ rk[1];
  uint32_t s2 = _CRYPTO_LoadU32BE(pIn + 8) ^ rk[2];
  uint32_t s3 = _CRYPTO_LoadU32BE(pIn + 12) ^ rk[3];
  for (unsigned r = 1; r < pCtx->NumRounds; r++) {
    rk += 4;
    uint32_t t0 = _T.TD[0][s0 >> 24] ^ _T.TD[1][(s3 >> 16) & 255] ^ _T.TD[2][(s2 >> 8) & 255] ^
                  _T.TD[3][s1 & 255] ^ rk[0];
    uint32_t t1 = _T.TD[0][s1 >> 24] ^ _T.TD[1][(s0 >> 16) & 255] ^ _T.TD[2][(s3 >> 8) & 255] ^
                  _T.TD[3][s2 & 255] ^ rk[1];
    uint32_t t2 = _T.TD[0][s2 >> 24] ^ _T.TD[1][(s1 >> 16) & 255] ^ _T.TD[2][(s0 >> 8) & 255] ^
                  _T.TD[3][s3 & 255] ^ rk[2];
    uint32_t t3 = _T.TD[0][s3 >> 24] ^ _T.TD[1][(s2 >> 16) & 255] ^ _T.TD[2][(s1 >> 8) & 255] ^
                  _T.TD[3][s0 & 255] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t* IS = _T.IS;
  _CRYPTO_StoreU32BE(
      pOut, _Word(IS[s0 >> 24], IS[(s3 >> 16) & 255], IS[(s2 >> 8) & 255], IS[s1 & 255]) ^ rk[0]);
  _CRYPTO_StoreU32BE(pOut + 4,
                     _Word(IS[s1 >> 24], IS[(s0 >> 16) & 255], IS[(s3 >> 8) & 255], IS[s2 & 255]) ^
                         rk[1]);
  _CRYPTO_StoreU32BE(pOut + 8,
                     _Word(IS[s2 >> 24], IS[(s1 >> 16) & 255], IS[(s0 >> 8) & 255], IS[s3 & 255]) ^
                         rk[2]);
  _CRYPTO_StoreU32BE(pOut + 12,
                     _Word(IS[s3 >> 24], IS[(s2 >> 16) & 255], IS[(s1 >> 8) & 255], IS[s0 & 255]) ^
                         rk[3]);
}

namespace {
// Serves every key length; _Expand rejects bad lengths later.
const CRYPTO_CIPHER_API* _GetAPI(unsigned KeyLen) {
  return &CRYPTO_CIPHER_AES_SW;
}
} // namespace

// Because its pfGetAPI returns this same table, selection through the cipher slots settles on it
// for any key length.
const CRYPTO_CIPHER_API CRYPTO_CIPHER_AES_SW = {
    CRYPTO_AES_BLOCK_SIZE, _GetAPI,           NULL, CRYPTO_AES_InitEncrypt, CRYPTO_AES_InitDecrypt,
    CRYPTO_AES_Encrypt,    CRYPTO_AES_Decrypt};
