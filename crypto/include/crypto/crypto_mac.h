// HMAC (RFC 2104, FIPS 198-1) over every hash of crypto_hash.h except the
// MD5+SHA-1 combination, behind the CRYPTO_MAC_API table.
//
// Use: key set-up, then CRYPTO_HASH_Add on the HMAC context for the message,
// then the final function. After the final or kill function the context holds
// only zeros and must be set up again.
#ifndef CRYPTO_MAC_H
#define CRYPTO_MAC_H

#include <stdint.h>

#include "crypto/crypto_hash.h"

typedef struct {
  uint32_t MacSize;                                                        // bytes of the full MAC
  void (*pfInit)(void* pContext, const uint8_t* pKey, unsigned KeyLen);    // key set-up
  void (*pfInitKey)(void* pContext, const uint8_t* pKey, unsigned KeyLen); // same as pfInit
  void (*pfAdd)(void* pContext, const uint8_t* pData, unsigned NumBytes);
  // Writes the first MacLen bytes (at most MacSize) and wipes the context.
  void (*pfFinal)(void* pContext, uint8_t* pMac, unsigned MacLen);
  void (*pfKill)(void* pContext); // abandons the computation, wipes the context
} CRYPTO_MAC_API;

// HMAC context of one family: the hash context first, so CRYPTO_HASH_Add works
// on the HMAC context itself, then the inner and outer pad blocks.
#define CRYPTO_HMAC_CONTEXT_TYPE(HashContext, BlockSize)                                           \
  struct {                                                                                         \
    HashContext Hash;                                                                              \
    uint8_t aInnerPad[BlockSize];                                                                  \
    uint8_t aOuterPad[BlockSize];                                                                  \
  }

typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_MD5_CONTEXT, CRYPTO_MD5_BLOCK_SIZE) CRYPTO_HMAC_MD5_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_RIPEMD160_CONTEXT,
                                 CRYPTO_RIPEMD160_BLOCK_SIZE) CRYPTO_HMAC_RIPEMD160_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA1_CONTEXT,
                                 CRYPTO_SHA1_BLOCK_SIZE) CRYPTO_HMAC_SHA1_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA256_CONTEXT,
                                 CRYPTO_SHA256_BLOCK_SIZE) CRYPTO_HMAC_SHA224_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA256_CONTEXT,
                                 CRYPTO_SHA256_BLOCK_SIZE) CRYPTO_HMAC_SHA256_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA512_CONTEXT,
                                 CRYPTO_SHA512_BLOCK_SIZE) CRYPTO_HMAC_SHA384_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA512_CONTEXT,
                                 CRYPTO_SHA512_BLOCK_SIZE) CRYPTO_HMAC_SHA512_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA512_CONTEXT,
                                 CRYPTO_SHA512_BLOCK_SIZE) CRYPTO_HMAC_SHA512_224_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA512_CONTEXT,
                                 CRYPTO_SHA512_BLOCK_SIZE) CRYPTO_HMAC_SHA512_256_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA3_CONTEXT,
                                 CRYPTO_SHA3_224_BLOCK_SIZE) CRYPTO_HMAC_SHA3_224_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA3_CONTEXT,
                                 CRYPTO_SHA3_256_BLOCK_SIZE) CRYPTO_HMAC_SHA3_256_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA3_CONTEXT,
                                 CRYPTO_SHA3_384_BLOCK_SIZE) CRYPTO_HMAC_SHA3_384_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SHA3_CONTEXT,
                                 CRYPTO_SHA3_512_BLOCK_SIZE) CRYPTO_HMAC_SHA3_512_CONTEXT;
typedef CRYPTO_HMAC_CONTEXT_TYPE(CRYPTO_SM3_CONTEXT, CRYPTO_SM3_BLOCK_SIZE) CRYPTO_HMAC_SM3_CONTEXT;

// Room for the HMAC context of any family.
typedef union {
  CRYPTO_HMAC_MD5_CONTEXT MD5;
  CRYPTO_HMAC_RIPEMD160_CONTEXT RIPEMD160;
  CRYPTO_HMAC_SHA1_CONTEXT SHA1;
  CRYPTO_HMAC_SHA256_CONTEXT SHA256;
  CRYPTO_HMAC_SHA512_CONTEXT SHA512;
  CRYPTO_HMAC_SHA3_224_CONTEXT SHA3;
  CRYPTO_HMAC_SM3_CONTEXT SM3;
} CRYPTO_HMAC_CONTEXT;

extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_MD5;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_RIPEMD160;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA1;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA224;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA256;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA384;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA3_224;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA3_256;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA3_384;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA3_512;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA512;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA512_224;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SHA512_256;
extern const CRYPTO_MAC_API CRYPTO_MAC_HMAC_SM3;

#define CRYPTO_HMAC_DECLARE(Family)                                                                \
  void CRYPTO_HMAC_##Family##_Init(void* pContext, const uint8_t* pKey, unsigned KeyLen);          \
  void CRYPTO_HMAC_##Family##_Final(void* pContext, uint8_t* pMac, unsigned MacLen);               \
  void CRYPTO_HMAC_##Family##_Kill(void* pContext);

CRYPTO_HMAC_DECLARE(MD5)
CRYPTO_HMAC_DECLARE(RIPEMD160)
CRYPTO_HMAC_DECLARE(SHA1)
CRYPTO_HMAC_DECLARE(SHA224)
CRYPTO_HMAC_DECLARE(SHA256)
CRYPTO_HMAC_DECLARE(SHA384)
CRYPTO_HMAC_DECLARE(SHA3_224)
CRYPTO_HMAC_DECLARE(SHA3_256)
CRYPTO_HMAC_DECLARE(SHA3_384)
CRYPTO_HMAC_DECLARE(SHA3_512)
CRYPTO_HMAC_DECLARE(SHA512)
CRYPTO_HMAC_DECLARE(SHA512_224)
CRYPTO_HMAC_DECLARE(SHA512_256)
CRYPTO_HMAC_DECLARE(SM3)

// XORs NumBytes source bytes into the destination.
void CRYPTO_XorBytes(uint8_t* pDest, const uint8_t* pSrc, unsigned NumBytes);

#endif
