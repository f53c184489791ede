// Hash_DRBG over SHA-256 (NIST SP 800-90A, no prediction resistance) and the
// process-wide generator behind CRYPTO_RNG_DRBG_HASH_SHA256.
#include "crypto/crypto_hash.h"
#include "crypto/crypto_rng.h"
#include "crypto_int.h"

namespace {

const unsigned _SEED = CRYPTO_DRBG_HASH_SHA256_SEED_SIZE;

// Static storage starts zeroed, so ReseedCounter stays 0 until the first instantiation; the global
// calls below test exactly that.
CRYPTO_DRBG_HASH_SHA256_CONTEXT _Global;
// Read at each instantiation and reseed of the global generator, so a newly installed source takes
// effect from the next one.
const CRYPTO_ENTROPY_API* _pEntropy = &CRYPTO_ENTROPY_SYSTEM;

// pNumber += pAdd, both big-endian; pAdd may be shorter than pNumber.
void _AddNumberBE(uint8_t* pNumber, unsigned NumBytes, const uint8_t* pAdd, unsigned AddBytes) {
  unsigned Carry = 0;
  for (unsigned i = 0; i < NumBytes; i++) {
    unsigned Sum = pNumber[NumBytes - 1 - i] + Carry;
    if (i < AddBytes) {
      Sum += pAdd[AddBytes - 1 - i];
    }
    pNumber[NumBytes - 1 - i] = (uint8_t)Sum;
    Carry = Sum >> 8;
  }
}

// SHA-256 of Prefix || V || In, with V always 55 bytes long.
void _Hash(uint8_t* pDigest, uint8_t Prefix, const uint8_t* pV, const uint8_t* pIn,
           unsigned InLen) {
  CRYPTO_SHA256_CONTEXT Ctx;
  CRYPTO_SHA256_Init(&Ctx);
  CRYPTO_HASH_Add(&Ctx, &Prefix, 1);
  CRYPTO_HASH_Add(&Ctx, pV, _SEED);
  if (InLen != 0) {
    CRYPTO_HASH_Add(&Ctx, pIn, InLen);
  }
  CRYPTO_HASH_Final(&Ctx, pDigest, CRYPTO_SHA256_DIGEST_SIZE);
}

// Ends the process when no source is installed.
void _Entropy(uint8_t* pOut, unsigned NumBytes) {
  if (_pEntropy == NULL || _pEntropy->pfGet == NULL) {
    CRYPTO_Panic();
  }
  _pEntropy->pfGet(pOut, NumBytes);
}

// Instantiates from 55 fresh entropy bytes with no nonce or personalisation, replacing any earlier
// state.
void _InitGlobal(void) {
  uint8_t aSeed[_SEED];
  _Entropy(aSeed, sizeof(aSeed));
  CRYPTO_DRBG_HASH_SHA256_Instantiate(&_Global, aSeed, sizeof(aSeed), NULL, 0, NULL, 0);
  CRYPTO_WipeMem(aSeed, sizeof(aSeed));
}

} // namespace

// Adds Value starting at the last byte and stops as soon as the carry is zero. For example, {0x00,
// 0xFF} + 1 becomes {0x01, 0x00} and returns 0. With NumBytes 0 it returns Value unchanged.
unsigned CRYPTO_AddBE(uint8_t* pNumber, unsigned NumBytes, uint32_t Value) {
  uint64_t Carry = Value;
  while (NumBytes != 0 && Carry != 0) {
    NumBytes--;
    Carry += pNumber[NumBytes];
    pNumber[NumBytes] = (uint8_t)Carry;
    Carry >>= 8;
  }
  return (unsigned)Carry;
}

// Output block k is SHA-256(k || OutLen in bits || inputs), with k counting from 1. For example,
// OutLen 55 gives a bits field of 440 = 0x000001B8 and takes two blocks: 32 bytes, then 23. Inputs
// of length 0 are skipped, so their pointers are never read.
void CRYPTO_DRBG_HASH_SHA256_df(uint8_t* pOut, unsigned OutLen, const uint8_t* pIn1,
                                unsigned In1Len, const uint8_t* pIn2, unsigned In2Len,
                                const uint8_t* pIn3, unsigned In3Len, const uint8_t* pIn4,
                                unsigned In4Len) {
  const uint8_t* apIn[4] = {pIn1, pIn2, pIn3, pIn4};
  const unsigned aLen[4] = {In1Len, In2Len, In3Len, In4Len};
  uint8_t aBits[4];
  _CRYPTO_StoreU32BE(aBits, (uint32_t)((uint64_t)OutLen * 8));
  uint8_t aDigest[CRYPTO_SHA256_DIGEST_SIZE];
  uint8_t Counter = 1;
  while (OutLen != 0) {
    CRYPTO_SHA256_CONTEXT Ctx;
    CRYPTO_SHA256_Init(&Ctx);
    CRYPTO_HASH_Add(&Ctx, &Counter, 1);
    CRYPTO_HASH_Add(&Ctx, aBits, sizeof(aBits));
    for (int i = 0; i < 4; i++) {
      if (aLen[i] != 0) {
        CRYPTO_HASH_Add(&Ctx, apIn[i], aLen[i]);
      }
    }
    CRYPTO_HASH_Final(&Ctx, aDigest, sizeof(aDigest));
    unsigned n = OutLen < sizeof(aDigest) ? OutLen : (unsigned)sizeof(aDigest);
    memcpy(pOut, aDigest, n);
    pOut += n;
    OutLen -= n;
    Counter++;
  }
  CRYPTO_WipeMem(aDigest, sizeof(aDigest));
}

// V = df(entropy || nonce || personal), then C = df(0x00 || V). ReseedCounter 1 marks the context
// as instantiated.
void CRYPTO_DRBG_HASH_SHA256_Instantiate(CRYPTO_DRBG_HASH_SHA256_CONTEXT* pDRBG,
                                         const uint8_t* pEntropy, unsigned EntropyLen,
                                         const uint8_t* pNonce, unsigned NonceLen,
                                         const uint8_t* pPersonal, unsigned PersonalLen) {
  static const uint8_t Zero = 0x00;
  CRYPTO_DRBG_HASH_SHA256_df(pDRBG->V, _SEED, pEntropy, EntropyLen, pNonce, NonceLen, pPersonal,
                             PersonalLen, NULL, 0);
  CRYPTO_DRBG_HASH_SHA256_df(pDRBG->C, _SEED, &Zero, 1, pDRBG->V, _SEED, NULL, 0, NULL, 0);
  pDRBG->ReseedCounter = 1;
}

void CRYPTO_DRBG_HASH_SHA256_Reseed(CRYPTO_DRBG_HASH_SHA256_CONTEXT* pDRBG, const uint8_t* pEntropy,
                                    unsigned EntropyLen, const uint8_t* pAdditional,
                                    unsigned AdditionalLen) {
  static const uint8_t Zero = 0x00, One = 0x01;
  uint8_t aSeed[_SEED];
  // The result goes to a temporary because V is also an input of this derivation.
  CRYPTO_DRBG_HASH_SHA256_df(aSeed, _SEED, &One, 1, pDRBG->V, _SEED, pEntropy, EntropyLen,
                             pAdditional, AdditionalLen);
  memcpy(pDRBG->V, aSeed, _SEED);
  CRYPTO_DRBG_HASH_SHA256_df(pDRBG->C, _SEED, &Zero, 1, pDRBG->V, _SEED, NULL, 0, NULL, 0);
  pDRBG->ReseedCounter = 1;
  CRYPTO_WipeMem(aSeed, sizeof(aSeed));
}

// With additional input, V first becomes V + SHA-256(0x02 || V || input). Output blocks are
// SHA-256 of a copy of V, incremented by one modulo 2^440 between blocks; for example, 40 bytes
// take two blocks, 32 bytes and 8. The state is updated even when NumBytes is 0.
void CRYPTO_DRBG_HASH_SHA256_Generate(CRYPTO_DRBG_HASH_SHA256_CONTEXT* pDRBG, uint8_t* pOut,
                                      unsigned NumBytes, const uint8_t* pAdditional,
                                      unsigned AdditionalLen) {
  uint8_t aDigest[CRYPTO_SHA256_DIGEST_SIZE];
  if (AdditionalLen != 0) {
    _Hash(aDigest, 0x02, pDRBG->V, pAdditional, AdditionalLen);
    _AddNumberBE(pDRBG->V, _SEED, aDigest, sizeof(aDigest));
  }
  // Hashgen over a copy of V.
  uint8_t aData[_SEED];
  memcpy(aData, pDRBG->V, _SEED);
  while (NumBytes != 0) {
    CRYPTO_SHA256_Calc(aDigest, sizeof(aDigest), aData, _SEED);
    unsigned n = NumBytes < sizeof(aDigest) ? NumBytes : (unsigned)sizeof(aDigest);
    memcpy(pOut, aDigest, n);
    pOut += n;
    NumBytes -= n;
    CRYPTO_AddBE(aData, _SEED, 1);
  }
  // V = V + H + C + reseed counter (mod 2^440).
  _Hash(aDigest, 0x03, pDRBG->V, NULL, 0);
  _AddNumberBE(pDRBG->V, _SEED, aDigest, sizeof(aDigest));
  _AddNumberBE(pDRBG->V, _SEED, pDRBG->C, _SEED);
  CRYPTO_AddBE(pDRBG->V, _SEED, pDRBG->ReseedCounter);
  pDRBG->ReseedCounter++;
  CRYPTO_WipeMem(aData, sizeof(aData));
  CRYPTO_WipeMem(aDigest, sizeof(aDigest));
}

// Installing NULL makes the next instantiation or reseed end the process.
void CRYPTO_RNG_InstallEntropy(const CRYPTO_ENTROPY_API* pAPI) {
  _pEntropy = pAPI;
}

// Re-instantiates even when the generator already runs, discarding its state.
void CRYPTO_RNG_Init(void) {
  _InitGlobal();
}

void CRYPTO_RNG_Get(uint8_t* pOut, unsigned NumBytes) {
  // An uninstantiated generator has V = C = 0 and would hand out the same bytes
  // in every process.
  if (_Global.ReseedCounter == 0) {
    _InitGlobal();
  }
  CRYPTO_DRBG_HASH_SHA256_Generate(&_Global, pOut, NumBytes, NULL, 0);
}

// A never-instantiated generator is instantiated instead; otherwise 55 fresh entropy bytes are
// mixed into the current V.
void CRYPTO_RNG_Reseed(void) {
  if (_Global.ReseedCounter == 0) {
    _InitGlobal();
    return;
  }
  uint8_t aSeed[_SEED];
  _Entropy(aSeed, sizeof(aSeed));
  CRYPTO_DRBG_HASH_SHA256_Reseed(&_Global, aSeed, sizeof(aSeed), NULL, 0);
  CRYPTO_WipeMem(aSeed, sizeof(aSeed));
}

int CRYPTO_ReturnZero(void) {
  return 0;
}

// Entries in table order: init, get, reseed, and the reserved slot.
const CRYPTO_RNG_API CRYPTO_RNG_DRBG_HASH_SHA256 = {CRYPTO_RNG_Init, CRYPTO_RNG_Get,
                                                    CRYPTO_RNG_Reseed, CRYPTO_ReturnZero};
