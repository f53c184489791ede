// Helpers private to the CRYPTO module: byte-order loads and stores, rotations
// and the install-slot record.
#ifndef CRYPTO_INT_H
#define CRYPTO_INT_H

#include <stdint.h>
#include <string.h>

#include "crypto/crypto_hash.h"

static inline uint32_t _CRYPTO_LoadU32BE(const uint8_t* p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}
static inline uint32_t _CRYPTO_LoadU32LE(const uint8_t* p) {
  return ((uint32_t)p[3] << 24) | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}
static inline uint64_t _CRYPTO_LoadU64BE(const uint8_t* p) {
  return ((uint64_t)_CRYPTO_LoadU32BE(p) << 32) | _CRYPTO_LoadU32BE(p + 4);
}
static inline uint64_t _CRYPTO_LoadU64LE(const uint8_t* p) {
  return ((uint64_t)_CRYPTO_LoadU32LE(p + 4) << 32) | _CRYPTO_LoadU32LE(p);
}
static inline void _CRYPTO_StoreU32BE(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)(v >> 24);
  p[1] = (uint8_t)(v >> 16);
  p[2] = (uint8_t)(v >> 8);
  p[3] = (uint8_t)v;
}
static inline void _CRYPTO_StoreU32LE(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}
static inline void _CRYPTO_StoreU64BE(uint8_t* p, uint64_t v) {
  _CRYPTO_StoreU32BE(p, (uint32_t)(v >> 32));
  _CRYPTO_StoreU32BE(p + 4, (uint32_t)v);
}
static inline void _CRYPTO_StoreU64LE(uint8_t* p, uint64_t v) {
  _CRYPTO_StoreU32LE(p, (uint32_t)v);
  _CRYPTO_StoreU32LE(p + 4, (uint32_t)(v >> 32));
}
static inline uint32_t _CRYPTO_Rotl32(uint32_t x, unsigned n) {
  return (x << (n & 31)) | (x >> ((32 - n) & 31));
}
static inline uint32_t _CRYPTO_Rotr32(uint32_t x, unsigned n) {
  return (x >> (n & 31)) | (x << ((32 - n) & 31));
}
static inline uint64_t _CRYPTO_Rotl64(uint64_t x, unsigned n) {
  return (x << (n & 63)) | (x >> ((64 - n) & 63));
}
static inline uint64_t _CRYPTO_Rotr64(uint64_t x, unsigned n) {
  return (x >> (n & 63)) | (x << ((64 - n) & 63));
}

// A preferred and a fallback implementation of one algorithm family.
typedef struct {
  const CRYPTO_HASH_API* pPreferred;
  const CRYPTO_HASH_API* pFallback;
} _CRYPTO_HASH_SLOTS;

// Binds pContext to the table the slots select and starts it; ends the process
// through CRYPTO_Panic when the slots yield no table.
void _CRYPTO_HASH_InitFromSlots(void* pContext, const _CRYPTO_HASH_SLOTS* pSlots);

// The initial chaining values MD5, SHA-1 and RIPEMD-160 share: MD4's four
// words, which MD5 keeps, and the fifth SHA-1 added, which RIPEMD-160 took over.
extern const uint32_t _CRYPTO_aMDInit[5];

// Pads a Merkle-Damgard copy: 0x80, zeros, then the message length in bits
// written by pfWriteLen into the last LenBytes bytes of the final block. Calls
// pfCompress for each block it completes.
void _CRYPTO_MD_Pad(CRYPTO_BLOCK_BUFFER* pBuf, unsigned BlockSize, unsigned LenBytes,
                    uint64_t NumBytes, int BigEndian, void* pState,
                    void (*pfCompress)(void* pState, const uint8_t* pBlock));

// Write the first DigestLen bytes (at most DigestSize) of a digest made of
// 32-bit (DigestSize at most 32) or 64-bit (at most 64) state words, each
// stored in the given byte order.
void _CRYPTO_HASH_GetDigest32(const uint32_t* pState, unsigned DigestSize, int BigEndian,
                              uint8_t* pDigest, unsigned DigestLen);
void _CRYPTO_HASH_GetDigest64(const uint64_t* pState, unsigned DigestSize, int BigEndian,
                              uint8_t* pDigest, unsigned DigestLen);

// Shared step of the Merkle-Damgard implementations' pfAdd.
void _CRYPTO_MD_Add(CRYPTO_BLOCK_BUFFER* pBuf, uint64_t* pCount, unsigned BlockSize,
                    const uint8_t* pData, unsigned NumBytes, void* pState,
                    void (*pfCompress)(void* pState, const uint8_t* pBlock));

// The Merkle-Damgard contexts (MD5, RIPEMD-160, SHA-1, SHA-256, SHA-512, SM3)
// share one layout: pAPI, NumBytes, aState, Buffer and aBlock, the buffer one
// block long. Their start, add and digest steps are written once here over it.

// Points pCtx at pAPI and starts it from the initial chaining values pIV.
template <typename CTX>
inline void _CRYPTO_MD_Start(CTX* pCtx, const CRYPTO_HASH_API* pAPI, const void* pIV) {
  pCtx->pAPI = pAPI;
  pCtx->NumBytes = 0;
  memcpy(pCtx->aState, pIV, sizeof(pCtx->aState));
  _CRYPTO_InitBlockBuffer(&pCtx->Buffer, pCtx->aBlock);
}

template <typename CTX>
inline void _CRYPTO_MD_AddTo(void* pContext, const uint8_t* pData, unsigned NumBytes,
                             void (*pfCompress)(void* pState, const uint8_t* pBlock)) {
  CTX* pCtx = (CTX*)pContext;
  pCtx->Buffer.pBuffer = pCtx->aBlock; // the record may have been copied
  _CRYPTO_MD_Add(&pCtx->Buffer, &pCtx->NumBytes, (unsigned)sizeof(pCtx->aBlock), pData, NumBytes,
                 pCtx->aState, pfCompress);
}

// Pads a copy, so the context stays usable for more data. The message length
// at the end of the last block is two state words wide in every one of them;
// the state words are stored in the same byte order as that length.
template <typename CTX>
inline void _CRYPTO_MD_GetFrom(const void* pContext, int BigEndian,
                               void (*pfCompress)(void* pState, const uint8_t* pBlock),
                               unsigned DigestSize, uint8_t* pDigest, unsigned DigestLen) {
  CTX Copy = *(const CTX*)pContext;
  Copy.Buffer.pBuffer = Copy.aBlock;
  _CRYPTO_MD_Pad(&Copy.Buffer, (unsigned)sizeof(Copy.aBlock), 2 * (unsigned)sizeof(Copy.aState[0]),
                 Copy.NumBytes, BigEndian, Copy.aState, pfCompress);
  if constexpr (sizeof(Copy.aState[0]) == 8) {
    _CRYPTO_HASH_GetDigest64(Copy.aState, DigestSize, BigEndian, pDigest, DigestLen);
  } else {
    _CRYPTO_HASH_GetDigest32(Copy.aState, DigestSize, BigEndian, pDigest, DigestLen);
  }
  CRYPTO_WipeMem(&Copy, sizeof(Copy));
}

#endif
