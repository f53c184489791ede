// Generic hash calls, install slots, selection and the block buffering shared
// by the Merkle-Damgard implementations.
#include <string.h>

#include "crypto/crypto_hash.h"
#include "crypto/crypto_rng.h"
#include "crypto_int.h"

void CRYPTO_WipeMem(void* p, unsigned NumBytes) {
#if defined(__GNUC__)
  // The empty assembly statement claims to read the memory, so the stores
  // survive dead-store elimination even when the memory is about to be
  // released; memset keeps the wipe fast enough to run after every block.
  memset(p, 0, NumBytes);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile uint8_t* pByte = (volatile uint8_t*)p;
  while (NumBytes--) {
    *pByte++ = 0;
  }
#endif
}

const CRYPTO_HASH_API* CRYPTO_SelectAPI(const CRYPTO_HASH_API* pPreferred,
                                        const CRYPTO_HASH_API* pFallback) {
  if (pPreferred == NULL) {
    return pFallback;
  }
  if (pPreferred->pfGetAPI == NULL) {
    return pPreferred;
  }
  const CRYPTO_HASH_API* pAPI = pPreferred->pfGetAPI();
  return pAPI != NULL ? pAPI : pFallback;
}

void _CRYPTO_HASH_InitFromSlots(void* pContext, const _CRYPTO_HASH_SLOTS* pSlots) {
  const CRYPTO_HASH_API* pAPI = CRYPTO_SelectAPI(pSlots->pPreferred, pSlots->pFallback);
  if (pAPI == NULL || pAPI->pfInit == NULL) {
    CRYPTO_Panic();
  }
  *(const CRYPTO_HASH_API**)pContext = pAPI;
  pAPI->pfInit(pContext);
  // A software table's own initialisation points the context at itself; an
  // installed table that delegates to it must stay the one that serves.
  *(const CRYPTO_HASH_API**)pContext = pAPI;
}

void CRYPTO_HASH_Add(void* pContext, const uint8_t* pData, unsigned NumBytes) {
  (*(const CRYPTO_HASH_API**)pContext)->pfAdd(pContext, pData, NumBytes);
}

void CRYPTO_HASH_Get(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  (*(const CRYPTO_HASH_API**)pContext)->pfGet(pContext, pDigest, DigestLen);
}

void CRYPTO_HASH_Kill(void* pContext) {
  (*(const CRYPTO_HASH_API**)pContext)->pfKill(pContext);
}

void CRYPTO_HASH_Final(void* pContext, uint8_t* pDigest, unsigned DigestLen) {
  CRYPTO_HASH_Get(pContext, pDigest, DigestLen);
  CRYPTO_HASH_Kill(pContext);
}

void _CRYPTO_InitBlockBuffer(CRYPTO_BLOCK_BUFFER* pBuf, uint8_t* pMem) {
  pBuf->NumBytes = 0;
  pBuf->pBuffer = pMem;
}

const uint8_t* _CRYPTO_CollectBlock(CRYPTO_BLOCK_BUFFER* pBuf, const uint8_t** ppData,
                                    unsigned* pNumBytes, unsigned BlockSize) {
  if (pBuf->NumBytes == 0 && *pNumBytes >= BlockSize) {
    const uint8_t* pBlock = *ppData;
    *ppData += BlockSize;
    *pNumBytes -= BlockSize;
    return pBlock;
  }
  unsigned Room = BlockSize - pBuf->NumBytes;
  unsigned n = *pNumBytes < Room ? *pNumBytes : Room;
  if (n != 0) {
    memcpy(pBuf->pBuffer + pBuf->NumBytes, *ppData, n);
    pBuf->NumBytes += n;
    *ppData += n;
    *pNumBytes -= n;
  }
  if (pBuf->NumBytes == BlockSize) {
    pBuf->NumBytes = 0;
    return pBuf->pBuffer;
  }
  return NULL;
}

const uint32_t _CRYPTO_aMDInit[5] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0};

void _CRYPTO_MD_Add(CRYPTO_BLOCK_BUFFER* pBuf, uint64_t* pCount, unsigned BlockSize,
                    const uint8_t* pData, unsigned NumBytes, void* pState,
                    void (*pfCompress)(void* pState, const uint8_t* pBlock)) {
  *pCount += NumBytes;
  const uint8_t* pBlock;
  while ((pBlock = _CRYPTO_CollectBlock(pBuf, &pData, &NumBytes, BlockSize)) != NULL) {
    pfCompress(pState, pBlock);
  }
}

void _CRYPTO_MD_Pad(CRYPTO_BLOCK_BUFFER* pBuf, unsigned BlockSize, unsigned LenBytes,
                    uint64_t NumBytes, int BigEndian, void* pState,
                    void (*pfCompress)(void* pState, const uint8_t* pBlock)) {
  uint8_t* pBlock = pBuf->pBuffer;
  unsigned n = pBuf->NumBytes;
  pBlock[n++] = 0x80;
  if (n > BlockSize - LenBytes) {
    memset(pBlock + n, 0, BlockSize - n);
    pfCompress(pState, pBlock);
    n = 0;
  }
  memset(pBlock + n, 0, BlockSize - n);
  uint64_t LowBits = NumBytes << 3;
  uint64_t HighBits = NumBytes >> 61; // only the SHA-512 family has room for it
  if (BigEndian) {
    _CRYPTO_StoreU64BE(pBlock + BlockSize - 8, LowBits);
    if (LenBytes == 16) {
      _CRYPTO_StoreU64BE(pBlock + BlockSize - 16, HighBits);
    }
  } else {
    _CRYPTO_StoreU64LE(pBlock + BlockSize - 8, LowBits);
  }
  pfCompress(pState, pBlock);
  pBuf->NumBytes = 0;
}

// Both word sizes store the state words of the digest in turn, then hand out
// as much of it as the caller asked for.
template <typename WORD>
static void _GetDigest(const WORD* pState, unsigned DigestSize, int BigEndian, uint8_t* pDigest,
                       unsigned DigestLen, void (*pfStoreBE)(uint8_t* p, WORD v),
                       void (*pfStoreLE)(uint8_t* p, WORD v)) {
  uint8_t aOut[CRYPTO_HASH_MAX_DIGEST_SIZE];
  for (unsigned i = 0; sizeof(WORD) * i < DigestSize; i++) {
    if (BigEndian) {
      pfStoreBE(aOut + sizeof(WORD) * i, pState[i]);
    } else {
      pfStoreLE(aOut + sizeof(WORD) * i, pState[i]);
    }
  }
  if (DigestLen > DigestSize) {
    DigestLen = DigestSize;
  }
  memcpy(pDigest, aOut, DigestLen);
  CRYPTO_WipeMem(aOut, sizeof(aOut));
}

void _CRYPTO_HASH_GetDigest32(const uint32_t* pState, unsigned DigestSize, int BigEndian,
                              uint8_t* pDigest, unsigned DigestLen) {
  _GetDigest(pState, DigestSize, BigEndian, pDigest, DigestLen, _CRYPTO_StoreU32BE,
             _CRYPTO_StoreU32LE);
}

void _CRYPTO_HASH_GetDigest64(const uint64_t* pState, unsigned DigestSize, int BigEndian,
                              uint8_t* pDigest, unsigned DigestLen) {
  _GetDigest(pState, DigestSize, BigEndian, pDigest, DigestLen, _CRYPTO_StoreU64BE,
             _CRYPTO_StoreU64LE);
}
