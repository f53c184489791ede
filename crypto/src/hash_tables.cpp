// Generic hash tables, their install slots, the MD5+SHA-1 combination and the
// one-shot hash functions.
#include "crypto/crypto_hash.h"
#include "crypto_int.h"

namespace {

// The fallback of every family starts out as the software implementation, so
// no generic initialisation finds both slots empty.
_CRYPTO_HASH_SLOTS _MD5Slots = {NULL, &CRYPTO_HASH_MD5_SW};
_CRYPTO_HASH_SLOTS _RIPEMD160Slots = {NULL, &CRYPTO_HASH_RIPEMD160_SW};
_CRYPTO_HASH_SLOTS _SHA1Slots = {NULL, &CRYPTO_HASH_SHA1_SW};
_CRYPTO_HASH_SLOTS _SHA224Slots = {NULL, &CRYPTO_HASH_SHA224_SW};
_CRYPTO_HASH_SLOTS _SHA256Slots = {NULL, &CRYPTO_HASH_SHA256_SW};
_CRYPTO_HASH_SLOTS _SHA512Slots = {NULL, &CRYPTO_HASH_SHA512_SW};
_CRYPTO_HASH_SLOTS _SHA3_224Slots = {NULL, &CRYPTO_HASH_SHA3_224_SW};
_CRYPTO_HASH_SLOTS _SHA3_256Slots = {NULL, &CRYPTO_HASH_SHA3_256_SW};
_CRYPTO_HASH_SLOTS _SHA3_384Slots = {NULL, &CRYPTO_HASH_SHA3_384_SW};
_CRYPTO_HASH_SLOTS _SHA3_512Slots = {NULL, &CRYPTO_HASH_SHA3_512_SW};
_CRYPTO_HASH_SLOTS _SM3Slots = {NULL, &CRYPTO_HASH_SM3_SW};

// Fills one family's two slots. A NULL preferred table leaves selection to the fallback alone, and
// a NULL fallback puts the software table back, so a fallback is present after every install. The
// slots are read only when a context is initialised: the chosen table is stored in the context, so
// contexts already running keep the table they started with.
void _Install(_CRYPTO_HASH_SLOTS* pSlots, const CRYPTO_HASH_API* pPreferred,
              const CRYPTO_HASH_API* pFallback, const CRYPTO_HASH_API* pSoftware) {
  pSlots->pPreferred = pPreferred;
  pSlots->pFallback = pFallback != NULL ? pFallback : pSoftware;
}

// SHA-384 and the SHA-512/t forms: SHA-512 with other initial values.
void _InitSHA512Variant(void* pContext, const uint64_t* pIV, uint32_t DigestSize) {
  // Initialising through the SHA-512 slots lets an installed SHA-512 table also serve SHA-384 and
  // SHA-512/t, which have no slots or install call of their own. The order matters: the family's
  // own initialisation loads the SHA-512 starting state, and the copy below then replaces it, with
  // the digest size recorded in the same context.
  _CRYPTO_HASH_InitFromSlots(pContext, &_SHA512Slots);
  CRYPTO_SHA512_CONTEXT* pCtx = (CRYPTO_SHA512_CONTEXT*)pContext;
  memcpy(pCtx->aState, pIV, sizeof(pCtx->aState));
  pCtx->DigestSize = DigestSize;
}

// Every input goes to both inner contexts, each of which dispatches through the table its own
// initialisation selected.
void _MD5SHA1_Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  CRYPTO_MD5SHA1_CONTEXT* pCtx = (CRYPTO_MD5SHA1_CONTEXT*)pContext;
  CRYPTO_HASH_Add(&pCtx->MD5, pData, NumBytes);
  CRYPTO_HASH_Add(&pCtx->SHA1, pData, NumBytes);
}

// The output is the MD5 digest followed by the SHA-1 digest, cut to the requested length. With
// MD5's 16-byte digest, a DigestLen of 20 takes all of MD5 and the first 4 bytes of SHA-1, while a
// DigestLen of 10 takes 10 bytes of MD5 and never asks SHA-1.
void _MD5SHA1_Get(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  CRYPTO_MD5SHA1_CONTEXT* pCtx = (CRYPTO_MD5SHA1_CONTEXT*)pContext;
  if (DigestLen > CRYPTO_MD5SHA1_DIGEST_SIZE) {
    DigestLen = CRYPTO_MD5SHA1_DIGEST_SIZE;
  }
  CRYPTO_HASH_Get(&pCtx->MD5, pDigest,
                  DigestLen < CRYPTO_MD5_DIGEST_SIZE ? DigestLen : CRYPTO_MD5_DIGEST_SIZE);
  if (DigestLen > CRYPTO_MD5_DIGEST_SIZE) {
    CRYPTO_HASH_Get(&pCtx->SHA1, pDigest + CRYPTO_MD5_DIGEST_SIZE,
                    DigestLen - CRYPTO_MD5_DIGEST_SIZE);
  }
}

// Each inner context is killed through its own table before the whole combined context, its table
// pointer included, is wiped, so it must be initialised again before reuse.
void _MD5SHA1_Kill(void* pContext) {
  CRYPTO_MD5SHA1_CONTEXT* pCtx = (CRYPTO_MD5SHA1_CONTEXT*)pContext;
  CRYPTO_HASH_Kill(&pCtx->MD5);
  CRYPTO_HASH_Kill(&pCtx->SHA1);
  CRYPTO_WipeMem(pCtx, sizeof(*pCtx));
}

// Hashes one buffer with a context on the stack; Final both reads the digest and kills the
// context, so nothing is left to release after return. Because the init function decides which
// table serves, installed implementations also back the one-shot calls.
void _Calc(void (*pfInit)(void*), uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
           unsigned NumBytes) {
  CRYPTO_HASH_CONTEXT Ctx;
  pfInit(&Ctx);
  CRYPTO_HASH_Add(&Ctx, pData, NumBytes);
  CRYPTO_HASH_Final(&Ctx, pDigest, DigestLen);
}

} // namespace

// Each init stores in the context's first word whichever table the family's slots select at that
// moment; an install made later affects only contexts initialised after it.
void CRYPTO_MD5_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_MD5Slots);
}
void CRYPTO_RIPEMD160_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_RIPEMD160Slots);
}
void CRYPTO_SHA1_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA1Slots);
}
void CRYPTO_SHA224_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA224Slots);
}
void CRYPTO_SHA256_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA256Slots);
}
void CRYPTO_SHA512_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA512Slots);
}
void CRYPTO_SHA3_224_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA3_224Slots);
}
void CRYPTO_SHA3_256_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA3_256Slots);
}
void CRYPTO_SHA3_384_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA3_384Slots);
}
void CRYPTO_SHA3_512_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SHA3_512Slots);
}
void CRYPTO_SM3_Init(void* p) {
  _CRYPTO_HASH_InitFromSlots(p, &_SM3Slots);
}

// SHA-384 and the two SHA-512/t forms share SHA-512's slots, so installing a SHA-512 table changes
// them too.
void CRYPTO_SHA384_Init(void* p) {
  static const uint64_t aIV[8] = {
      0xcbbb9d5dc1059ed8ULL, 0x629a292a367cd507ULL, 0x9159015a3070dd17ULL, 0x152fecd8f70e5939ULL,
      0x67332667ffc00b31ULL, 0x8eb44a8768581511ULL, 0xdb0c2e0d64f98fa7ULL, 0x47b5481dbefa4fa4ULL};
  _InitSHA512Variant(p, aIV, CRYPTO_SHA384_DIGEST_SIZE);
}

void CRYPTO_SHA512_224_Init(void* p) {
  static const uint64_t aIV[8] = {
      0x8c3d37c819544da2ULL, 0x73e1996689dcd4d6ULL, 0x1dfab7ae32ff9c82ULL, 0x679dd514582f9fcfULL,
      0x0f6d2b697bd44da8ULL, 0x77e36f7304c48942ULL, 0x3f9d85a86a1d36c8ULL, 0x1112e6ad91d692a1ULL};
  _InitSHA512Variant(p, aIV, CRYPTO_SHA512_224_DIGEST_SIZE);
}

void CRYPTO_SHA512_256_Init(void* p) {
  static const uint64_t aIV[8] = {
      0x22312194fc2bf72cULL, 0x9f555fa3c84c64c2ULL, 0x2393b86b6f53b151ULL, 0x963877195940eabdULL,
      0x96283ee2a88effe3ULL, 0xbe5e1e2553863992ULL, 0x2b0199fc2c85b8aaULL, 0x0eb72ddc81c52ca2ULL};
  _InitSHA512Variant(p, aIV, CRYPTO_SHA512_256_DIGEST_SIZE);
}

// The combined table goes into the first word so the generic Add, Get and Kill reach the combined
// functions; the two inner contexts then pick their own tables from the MD5 and SHA-1 slots.
void CRYPTO_MD5SHA1_Init(void* pContext) {
  CRYPTO_MD5SHA1_CONTEXT* pCtx = (CRYPTO_MD5SHA1_CONTEXT*)pContext;
  pCtx->pAPI = &CRYPTO_HASH_MD5SHA1;
  CRYPTO_MD5_Init(&pCtx->MD5);
  CRYPTO_SHA1_Init(&pCtx->SHA1);
}

// The software table passed last is what a NULL fallback reverts to. The slots are shared by the
// whole program, and an install changes the choice for every later initialisation of that family.
void CRYPTO_MD5_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_MD5Slots, pPref, pFall, &CRYPTO_HASH_MD5_SW);
}
void CRYPTO_RIPEMD160_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_RIPEMD160Slots, pPref, pFall, &CRYPTO_HASH_RIPEMD160_SW);
}
void CRYPTO_SHA1_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA1Slots, pPref, pFall, &CRYPTO_HASH_SHA1_SW);
}
void CRYPTO_SHA224_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA224Slots, pPref, pFall, &CRYPTO_HASH_SHA224_SW);
}
void CRYPTO_SHA256_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA256Slots, pPref, pFall, &CRYPTO_HASH_SHA256_SW);
}
void CRYPTO_SHA512_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA512Slots, pPref, pFall, &CRYPTO_HASH_SHA512_SW);
}
void CRYPTO_SHA3_224_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA3_224Slots, pPref, pFall, &CRYPTO_HASH_SHA3_224_SW);
}
void CRYPTO_SHA3_256_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA3_256Slots, pPref, pFall, &CRYPTO_HASH_SHA3_256_SW);
}
void CRYPTO_SHA3_384_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA3_384Slots, pPref, pFall, &CRYPTO_HASH_SHA3_384_SW);
}
void CRYPTO_SHA3_512_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SHA3_512Slots, pPref, pFall, &CRYPTO_HASH_SHA3_512_SW);
}
void CRYPTO_SM3_Install(const CRYPTO_HASH_API* pPref, const CRYPTO_HASH_API* pFall) {
  _Install(&_SM3Slots, pPref, pFall, &CRYPTO_HASH_SM3_SW);
}

// A generic table serves only through its Init: that call stores the selected implementation table
// in the context, and the generic Add, Get and Kill entries then forward through that stored
// pointer, so these tables never process data themselves.
#define _GENERIC_TABLE(Name, Size, Init)                                                           \
  const CRYPTO_HASH_API Name = {                                                                   \
      Size, NULL, NULL, Init, CRYPTO_HASH_Add, CRYPTO_HASH_Get, CRYPTO_HASH_Kill}

_GENERIC_TABLE(CRYPTO_HASH_MD5, CRYPTO_MD5_DIGEST_SIZE, CRYPTO_MD5_Init);
// The combination needs its own Add, Get and Kill because its context holds two hash contexts
// rather than one.
const CRYPTO_HASH_API CRYPTO_HASH_MD5SHA1 = {CRYPTO_MD5SHA1_DIGEST_SIZE,
                                             NULL,
                                             NULL,
                                             CRYPTO_MD5SHA1_Init,
                                             _MD5SHA1_Add,
                                             _MD5SHA1_Get,
                                             _MD5SHA1_Kill};
_GENERIC_TABLE(CRYPTO_HASH_RIPEMD160, CRYPTO_RIPEMD160_DIGEST_SIZE, CRYPTO_RIPEMD160_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA1, CRYPTO_SHA1_DIGEST_SIZE, CRYPTO_SHA1_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA224, CRYPTO_SHA224_DIGEST_SIZE, CRYPTO_SHA224_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA256, CRYPTO_SHA256_DIGEST_SIZE, CRYPTO_SHA256_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA384, CRYPTO_SHA384_DIGEST_SIZE, CRYPTO_SHA384_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA3_224, CRYPTO_SHA3_224_DIGEST_SIZE, CRYPTO_SHA3_224_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA3_256, CRYPTO_SHA3_256_DIGEST_SIZE, CRYPTO_SHA3_256_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA3_384, CRYPTO_SHA3_384_DIGEST_SIZE, CRYPTO_SHA3_384_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA3_512, CRYPTO_SHA3_512_DIGEST_SIZE, CRYPTO_SHA3_512_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA512, CRYPTO_SHA512_DIGEST_SIZE, CRYPTO_SHA512_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA512_224, CRYPTO_SHA512_224_DIGEST_SIZE, CRYPTO_SHA512_224_Init);
_GENERIC_TABLE(CRYPTO_HASH_SHA512_256, CRYPTO_SHA512_256_DIGEST_SIZE, CRYPTO_SHA512_256_Init);
_GENERIC_TABLE(CRYPTO_HASH_SM3, CRYPTO_SM3_DIGEST_SIZE, CRYPTO_SM3_Init);

// Each generated one-shot hashes a whole buffer in one call, through the same slot selection as a
// context initialised by hand.
#define _ONE_SHOT(Name, Init)                                                                      \
  void Name(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData, unsigned NumBytes) {       \
    _Calc(Init, pDigest, DigestLen, pData, NumBytes);                                              \
  }

_ONE_SHOT(CRYPTO_MD5_Calc, CRYPTO_MD5_Init)
_ONE_SHOT(CRYPTO_RIPEMD160_Calc, CRYPTO_RIPEMD160_Init)
_ONE_SHOT(CRYPTO_SHA1_Calc, CRYPTO_SHA1_Init)
_ONE_SHOT(CRYPTO_SHA224_Calc, CRYPTO_SHA224_Init)
_ONE_SHOT(CRYPTO_SHA256_Calc, CRYPTO_SHA256_Init)
_ONE_SHOT(CRYPTO_SHA384_Calc, CRYPTO_SHA384_Init)
_ONE_SHOT(CRYPTO_SHA512_Calc, CRYPTO_SHA512_Init)
_ONE_SHOT(CRYPTO_SHA512_224_Calc, CRYPTO_SHA512_224_Init)
_ONE_SHOT(CRYPTO_SHA512_256_Calc, CRYPTO_SHA512_256_Init)
_ONE_SHOT(CRYPTO_SHA3_224_Calc, CRYPTO_SHA3_224_Init)
_ONE_SHOT(CRYPTO_SHA3_256_Calc, CRYPTO_SHA3_256_Init)
_ONE_SHOT(CRYPTO_SHA3_384_Calc, CRYPTO_SHA3_384_Init)
_ONE_SHOT(CRYPTO_SHA3_512_Calc, CRYPTO_SHA3_512_Init)
_ONE_SHOT(CRYPTO_SM3_Calc, CRYPTO_SM3_Init)
