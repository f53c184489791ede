// HMAC (RFC 2104, FIPS 198-1) over the hashes of this module.
#include <stddef.h>

#include "crypto/crypto_mac.h"
#include "crypto_int.h"

namespace {

// What one HMAC family needs of its hash.
typedef struct {
  // The hash init and Add are given the HMAC context itself, so each HMAC context must begin with
  // its hash context; the pads live after it at the stored offsets.
  void (*pfHashInit)(void* pContext);
  void (*pfCalc)(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData, unsigned NumBytes);
  unsigned BlockSize;
  unsigned DigestSize;
  unsigned ContextSize;  // bytes of the whole HMAC context
  size_t InnerPadOffset; // of the pad blocks inside the HMAC context
  size_t OuterPadOffset;
} _HMAC_FAMILY;

// Keys longer than one block are first replaced by their digest: with SHA-256's 64-byte block, a
// 100-byte key becomes its 32-byte hash, while a key of exactly 64 bytes is used as it stands. The
// inner hash is started over the inner pad at once, and the outer pad stays in the context until
// _Final.
void _Init(const _HMAC_FAMILY* pFam, void* pContext, const uint8_t* pKey, unsigned KeyLen) {
  uint8_t* pInner = (uint8_t*)pContext + pFam->InnerPadOffset;
  uint8_t* pOuter = (uint8_t*)pContext + pFam->OuterPadOffset;
  uint8_t aKeyDigest[CRYPTO_HASH_MAX_DIGEST_SIZE];
  if (pKey == NULL) {
    // A missing key is the all-zero key of digest length, which pads to the
    // same blocks as an empty key.
    KeyLen = 0;
  } else if (KeyLen > pFam->BlockSize) {
    pFam->pfCalc(aKeyDigest, pFam->DigestSize, pKey, KeyLen);
    pKey = aKeyDigest;
    KeyLen = pFam->DigestSize;
  }
  // XORing a short key over the pad bytes leaves the remaining bytes at their fill values, the
  // same as padding the key with zeros to a full block.
  memset(pInner, 0x36, pFam->BlockSize);
  memset(pOuter, 0x5c, pFam->BlockSize);
  if (KeyLen != 0) {
    CRYPTO_XorBytes(pInner, pKey, KeyLen);
    CRYPTO_XorBytes(pOuter, pKey, KeyLen);
  }
  pFam->pfHashInit(pContext);
  CRYPTO_HASH_Add(pContext, pInner, pFam->BlockSize);
  CRYPTO_WipeMem(aKeyDigest, sizeof(aKeyDigest));
}

// Finishes the inner hash, then reuses the same context for the outer hash over the outer pad and
// the inner digest, so the hash init must leave the pad area untouched. A MacLen below the digest
// size keeps the leading bytes, e.g. 16 of SHA-256's 32. The whole context is wiped at the end, so
// a further MAC needs a new _Init.
void _Final(const _HMAC_FAMILY* pFam, void* pContext, uint8_t* pMac, unsigned MacLen) {
  uint8_t aInner[CRYPTO_HASH_MAX_DIGEST_SIZE];
  CRYPTO_HASH_Final(pContext, aInner, pFam->DigestSize);
  pFam->pfHashInit(pContext);
  CRYPTO_HASH_Add(pContext, (const uint8_t*)pContext + pFam->OuterPadOffset, pFam->BlockSize);
  CRYPTO_HASH_Add(pContext, aInner, pFam->DigestSize);
  CRYPTO_HASH_Final(pContext, pMac, MacLen < pFam->DigestSize ? MacLen : pFam->DigestSize);
  CRYPTO_WipeMem(aInner, sizeof(aInner));
  CRYPTO_WipeMem(pContext, pFam->ContextSize);
}

// Abandons a MAC without output, wiping the pads together with the hash state.
void _Kill(const _HMAC_FAMILY* pFam, void* pContext) {
  CRYPTO_HASH_Kill(pContext);
  CRYPTO_WipeMem(pContext, pFam->ContextSize);
}

} // namespace

// Sixteen bytes at a time go through memcpy into two 64-bit words, which works for any alignment
// of either pointer; the rest go byte by byte. For 37 bytes that is two 16-byte steps and five
// single bytes.
void CRYPTO_XorBytes(uint8_t* pDest, const uint8_t* pSrc, unsigned NumBytes) {
  while (NumBytes >= 16) {
    uint64_t d[2], s[2];
    memcpy(d, pDest, 16);
    memcpy(s, pSrc, 16);
    d[0] ^= s[0];
    d[1] ^= s[1];
    memcpy(pDest, d, 16);
    pDest += 16;
    pSrc += 16;
    NumBytes -= 16;
  }
  while (NumBytes--) {
    *pDest++ ^= *pSrc++;
  }
}

// Each family gets a descriptor and its three entry points; data goes straight to CRYPTO_HASH_Add
// because the HMAC context starts with the hash context. The MAC table carries the Init function
// in two of its entries.
#define _HMAC_FAMILY_DEFINE(Family, Hash, Block, Digest)                                           \
  namespace {                                                                                      \
  const _HMAC_FAMILY _Fam##Family = {CRYPTO_##Hash##_Init,                                         \
                                     CRYPTO_##Hash##_Calc,                                         \
                                     Block,                                                        \
                                     Digest,                                                       \
                                     sizeof(CRYPTO_HMAC_##Family##_CONTEXT),                       \
                                     offsetof(CRYPTO_HMAC_##Family##_CONTEXT, aInnerPad),          \
                                     offsetof(CRYPTO_HMAC_##Family##_CONTEXT, aOuterPad)};         \
  }                                                                                                \
  void CRYPTO_HMAC_##Family##_Init(void* pContext, const uint8_t* pKey, unsigned KeyLen) {         \
    _Init(&_Fam##Family, pContext, pKey, KeyLen);                                                  \
  }                                                                                                \
  void CRYPTO_HMAC_##Family##_Final(void* pContext, uint8_t* pMac, unsigned MacLen) {              \
    _Final(&_Fam##Family, pContext, pMac, MacLen);                                                 \
  }                                                                                                \
  void CRYPTO_HMAC_##Family##_Kill(void* pContext) {                                               \
    _Kill(&_Fam##Family, pContext);                                                                \
  }                                                                                                \
  const CRYPTO_MAC_API CRYPTO_MAC_HMAC_##Family = {                                                \
      Digest,          CRYPTO_HMAC_##Family##_Init,  CRYPTO_HMAC_##Family##_Init,                  \
      CRYPTO_HASH_Add, CRYPTO_HMAC_##Family##_Final, CRYPTO_HMAC_##Family##_Kill};

// SHA-224 uses the SHA-256 block size, and SHA-384 and the SHA-512/t forms use the SHA-512 block
// size, since each is a variant of that hash.
_HMAC_FAMILY_DEFINE(MD5, MD5, CRYPTO_MD5_BLOCK_SIZE, CRYPTO_MD5_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(RIPEMD160, RIPEMD160, CRYPTO_RIPEMD160_BLOCK_SIZE, CRYPTO_RIPEMD160_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA1, SHA1, CRYPTO_SHA1_BLOCK_SIZE, CRYPTO_SHA1_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA224, SHA224, CRYPTO_SHA256_BLOCK_SIZE, CRYPTO_SHA224_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA256, SHA256, CRYPTO_SHA256_BLOCK_SIZE, CRYPTO_SHA256_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA384, SHA384, CRYPTO_SHA512_BLOCK_SIZE, CRYPTO_SHA384_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA3_224, SHA3_224, CRYPTO_SHA3_224_BLOCK_SIZE, CRYPTO_SHA3_224_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA3_256, SHA3_256, CRYPTO_SHA3_256_BLOCK_SIZE, CRYPTO_SHA3_256_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA3_384, SHA3_384, CRYPTO_SHA3_384_BLOCK_SIZE, CRYPTO_SHA3_384_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA3_512, SHA3_512, CRYPTO_SHA3_512_BLOCK_SIZE, CRYPTO_SHA3_512_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA512, SHA512, CRYPTO_SHA512_BLOCK_SIZE, CRYPTO_SHA512_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA512_224, SHA512_224, CRYPTO_SHA512_BLOCK_SIZE, CRYPTO_SHA512_224_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SHA512_256, SHA512_256, CRYPTO_SHA512_BLOCK_SIZE, CRYPTO_SHA512_256_DIGEST_SIZE)
_HMAC_FAMILY_DEFINE(SM3, SM3, CRYPTO_SM3_BLOCK_SIZE, CRYPTO_SM3_DIGEST_SIZE)
