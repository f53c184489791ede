// Generic cipher tables and their install slots.
#include <stddef.h>

#include "crypto/crypto_cipher.h"
#include "crypto/crypto_hash.h"
#include "crypto/crypto_rng.h"

namespace {

// Preferred and fallback AES or TDES implementations. The preferred one may be NULL, and selection
// tries it first.
typedef struct {
  const CRYPTO_CIPHER_API* pPreferred;
  const CRYPTO_CIPHER_API* pFallback;
} _CIPHER_SLOTS;

_CIPHER_SLOTS _AESSlots = {NULL, &CRYPTO_CIPHER_AES_SW};
_CIPHER_SLOTS _TDESSlots = {NULL, &CRYPTO_CIPHER_TDES_SW};

// A NULL table gives no answer. A table with pfGetAPI picks per key length and may itself answer
// NULL. A table without pfGetAPI serves every length.
const CRYPTO_CIPHER_API* _Ask(const CRYPTO_CIPHER_API* pAPI, unsigned KeyLen) {
  if (pAPI == NULL) {
    return NULL;
  }
  return pAPI->pfGetAPI != NULL ? pAPI->pfGetAPI(KeyLen) : pAPI;
}

// Ends the process when neither slot yields a table for this key length.
const CRYPTO_CIPHER_API* _Select(const _CIPHER_SLOTS* pSlots, unsigned KeyLen) {
  const CRYPTO_CIPHER_API* pAPI = _Ask(pSlots->pPreferred, KeyLen);
  if (pAPI == NULL) {
    pAPI = _Ask(pSlots->pFallback, KeyLen);
  }
  if (pAPI == NULL) {
    CRYPTO_Panic();
  }
  return pAPI;
}

// Requires every cipher context to begin with its table pointer. This overwrites whatever the
// implementation's init wrote there with the table that was selected.
void _Bind(void* pContext, const CRYPTO_CIPHER_API* pAPI) {
  *(const CRYPTO_CIPHER_API**)pContext = pAPI;
}

void _AESInitEncrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  const CRYPTO_CIPHER_API* pAPI = _Select(&_AESSlots, KeyLen);
  pAPI->pfInitEncrypt(pContext, pKey, KeyLen);
  _Bind(pContext, pAPI);
}

void _AESInitDecrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  const CRYPTO_CIPHER_API* pAPI = _Select(&_AESSlots, KeyLen);
  pAPI->pfInitDecrypt(pContext, pKey, KeyLen);
  _Bind(pContext, pAPI);
}

void _TDESInitEncrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  const CRYPTO_CIPHER_API* pAPI = _Select(&_TDESSlots, KeyLen);
  pAPI->pfInitEncrypt(pContext, pKey, KeyLen);
  _Bind(pContext, pAPI);
}

void _TDESInitDecrypt(void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  const CRYPTO_CIPHER_API* pAPI = _Select(&_TDESSlots, KeyLen);
  pAPI->pfInitDecrypt(pContext, pKey, KeyLen);
  _Bind(pContext, pAPI);
}

} // namespace

// Dispatches through the table bound at init, so the context must first have gone through one of
// the init functions.
void CRYPTO_CIPHER_Encrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn) {
  (*(const CRYPTO_CIPHER_API**)pContext)->pfEncrypt(pContext, pOut, pIn);
}

void CRYPTO_CIPHER_Decrypt(void* pContext, uint8_t* pOut, const uint8_t* pIn) {
  (*(const CRYPTO_CIPHER_API**)pContext)->pfDecrypt(pContext, pOut, pIn);
}

// A NULL fallback reinstates the software implementation.
void CRYPTO_AES_Install(const CRYPTO_CIPHER_API* pPreferred, const CRYPTO_CIPHER_API* pFallback) {
  _AESSlots.pPreferred = pPreferred;
  _AESSlots.pFallback = pFallback != NULL ? pFallback : &CRYPTO_CIPHER_AES_SW;
}

void CRYPTO_TDES_Install(const CRYPTO_CIPHER_API* pPreferred, const CRYPTO_CIPHER_API* pFallback) {
  _TDESSlots.pPreferred = pPreferred;
  _TDESSlots.pFallback = pFallback != NULL ? pFallback : &CRYPTO_CIPHER_TDES_SW;
}

// Wipes the key schedule and the bound table; the context needs a fresh init before it is used
// again.
void CRYPTO_AES_Kill(CRYPTO_AES_CONTEXT* pContext) {
  CRYPTO_WipeMem(pContext, sizeof(*pContext));
}

void CRYPTO_TDES_Kill(CRYPTO_TDES_CONTEXT* pContext) {
  CRYPTO_WipeMem(pContext, sizeof(*pContext));
}

// Generic tables: init selects and binds an implementation, and encrypt and decrypt forward to the
// bound one.
const CRYPTO_CIPHER_API CRYPTO_CIPHER_AES = {
    CRYPTO_AES_BLOCK_SIZE, NULL, NULL, _AESInitEncrypt, _AESInitDecrypt, CRYPTO_CIPHER_Encrypt,
    CRYPTO_CIPHER_Decrypt};
const CRYPTO_CIPHER_API CRYPTO_CIPHER_TDES = {
    CRYPTO_TDES_BLOCK_SIZE, NULL, NULL, _TDESInitEncrypt, _TDESInitDecrypt, CRYPTO_CIPHER_Encrypt,
    CRYPTO_CIPHER_Decrypt};
