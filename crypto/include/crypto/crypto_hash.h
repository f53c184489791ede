// Hash functions of the CRYPTO module and the operation-table convention the
// whole module shares.
//
// Every algorithm is reached through a constant operation table, and every
// context record begins with a pointer to the table of the implementation that
// serves it, so one set of generic calls (CRYPTO_HASH_Add/Get/Kill) works for
// every hash. For each algorithm family there is a pair of install slots, a
// preferred and a fallback table; the generic tables (CRYPTO_HASH_SHA256 ...)
// bind a new context to one of them. The fallback slot of every family holds the
// software implementation from the start, so a generic table is usable without
// any set-up.
//
// Contexts are caller-owned memory; the module allocates nothing.
#ifndef CRYPTO_HASH_H
#define CRYPTO_HASH_H

#include <stdint.h>

// Block and digest sizes, in bytes.
#define CRYPTO_MD5_DIGEST_SIZE 16u
#define CRYPTO_MD5_BLOCK_SIZE 64u
#define CRYPTO_MD5SHA1_DIGEST_SIZE 36u
#define CRYPTO_RIPEMD160_DIGEST_SIZE 20u
#define CRYPTO_RIPEMD160_BLOCK_SIZE 64u
#define CRYPTO_SHA1_DIGEST_SIZE 20u
#define CRYPTO_SHA1_BLOCK_SIZE 64u
#define CRYPTO_SHA224_DIGEST_SIZE 28u
#define CRYPTO_SHA256_DIGEST_SIZE 32u
#define CRYPTO_SHA256_BLOCK_SIZE 64u
#define CRYPTO_SHA384_DIGEST_SIZE 48u
#define CRYPTO_SHA512_DIGEST_SIZE 64u
#define CRYPTO_SHA512_224_DIGEST_SIZE 28u
#define CRYPTO_SHA512_256_DIGEST_SIZE 32u
#define CRYPTO_SHA512_BLOCK_SIZE 128u
#define CRYPTO_SHA3_224_DIGEST_SIZE 28u
#define CRYPTO_SHA3_224_BLOCK_SIZE 144u
#define CRYPTO_SHA3_256_DIGEST_SIZE 32u
#define CRYPTO_SHA3_256_BLOCK_SIZE 136u
#define CRYPTO_SHA3_384_DIGEST_SIZE 48u
#define CRYPTO_SHA3_384_BLOCK_SIZE 104u
#define CRYPTO_SHA3_512_DIGEST_SIZE 64u
#define CRYPTO_SHA3_512_BLOCK_SIZE 72u
#define CRYPTO_SM3_DIGEST_SIZE 32u
#define CRYPTO_SM3_BLOCK_SIZE 64u
#define CRYPTO_HASH_MAX_DIGEST_SIZE 64u // largest digest of any table
#define CRYPTO_HASH_MAX_BLOCK_SIZE 144u // largest block of any table (SHA3-224 rate)

typedef struct CRYPTO_HASH_API CRYPTO_HASH_API;

// Operation table of a hash. The context argument is the caller's context
// record of the algorithm (its first field points back at the serving table).
struct CRYPTO_HASH_API {
  uint32_t DigestSize;                      // bytes of the full digest
  const CRYPTO_HASH_API* (*pfGetAPI)(void); // NULL: this table is always available
  void* pReserved;                          // NULL
  void (*pfInit)(void* pContext);           // starts a new computation
  void (*pfAdd)(void* pContext, const uint8_t* pData, unsigned NumBytes);
  // Writes the first DigestLen bytes (at most DigestSize) of the digest of all
  // data added so far; the context stays usable for more data.
  void (*pfGet)(void* pContext, uint8_t* pDigest, unsigned DigestLen);
  void (*pfKill)(void* pContext); // wipes the context
};

// Buffer of one partial block, shared by the Merkle-Damgard hashes.
typedef struct {
  unsigned NumBytes; // bytes buffered so far, below the block size
  uint8_t* pBuffer;  // the block's memory, inside the context that owns it
} CRYPTO_BLOCK_BUFFER;

typedef struct {
  const CRYPTO_HASH_API* pAPI;
  uint64_t NumBytes; // bytes added
  uint32_t aState[4];
  CRYPTO_BLOCK_BUFFER Buffer;
  uint8_t aBlock[CRYPTO_MD5_BLOCK_SIZE];
} CRYPTO_MD5_CONTEXT;

typedef struct {
  const CRYPTO_HASH_API* pAPI;
  uint64_t NumBytes;
  uint32_t aState[5];
  CRYPTO_BLOCK_BUFFER Buffer;
  uint8_t aBlock[CRYPTO_RIPEMD160_BLOCK_SIZE];
} CRYPTO_RIPEMD160_CONTEXT;

typedef struct {
  const CRYPTO_HASH_API* pAPI;
  uint64_t NumBytes;
  uint32_t aState[5];
  CRYPTO_BLOCK_BUFFER Buffer;
  uint8_t aBlock[CRYPTO_SHA1_BLOCK_SIZE];
} CRYPTO_SHA1_CONTEXT;

// SHA-256 and SHA-224 (one engine, two initial states).
typedef struct {
  const CRYPTO_HASH_API* pAPI;
  uint64_t NumBytes;
  uint32_t aState[8];
  CRYPTO_BLOCK_BUFFER Buffer;
  uint8_t aBlock[CRYPTO_SHA256_BLOCK_SIZE];
} CRYPTO_SHA256_CONTEXT;
typedef CRYPTO_SHA256_CONTEXT CRYPTO_SHA224_CONTEXT;

// SHA-512 and its truncated forms SHA-384, SHA-512/224 and SHA-512/256.
typedef struct {
  const CRYPTO_HASH_API* pAPI;
  uint64_t NumBytes;
  uint64_t aState[8];
  CRYPTO_BLOCK_BUFFER Buffer;
  uint8_t aBlock[CRYPTO_SHA512_BLOCK_SIZE];
  // Bytes of the digest this context stands for. The truncated forms share the
  // SHA-512 table, whose DigestSize (64) would otherwise let a caller read
  // state bytes that are no part of their digest.
  uint32_t DigestSize;
} CRYPTO_SHA512_CONTEXT;
typedef CRYPTO_SHA512_CONTEXT CRYPTO_SHA384_CONTEXT;
typedef CRYPTO_SHA512_CONTEXT CRYPTO_SHA512_224_CONTEXT;
typedef CRYPTO_SHA512_CONTEXT CRYPTO_SHA512_256_CONTEXT;

// SHA3-224 to SHA3-512 (one Keccak-f[1600] engine).
typedef struct {
  const CRYPTO_HASH_API* pAPI;
  unsigned LaneIndex;     // index of the lane that receives the next byte
  unsigned CapacityLanes; // twice the digest size, in 64-bit lanes
  unsigned RateLanes;     // 25 - CapacityLanes
  unsigned PartialBytes;  // bytes of the current lane already absorbed (0..7)
  uint64_t aLane[25];
} CRYPTO_SHA3_CONTEXT;
typedef CRYPTO_SHA3_CONTEXT CRYPTO_SHA3_224_CONTEXT;
typedef CRYPTO_SHA3_CONTEXT CRYPTO_SHA3_256_CONTEXT;
typedef CRYPTO_SHA3_CONTEXT CRYPTO_SHA3_384_CONTEXT;
typedef CRYPTO_SHA3_CONTEXT CRYPTO_SHA3_512_CONTEXT;

typedef struct {
  const CRYPTO_HASH_API* pAPI;
  uint64_t NumBytes;
  uint32_t aState[8];
  CRYPTO_BLOCK_BUFFER Buffer;
  uint8_t aBlock[CRYPTO_SM3_BLOCK_SIZE];
} CRYPTO_SM3_CONTEXT;

// The MD5 digest followed by the SHA-1 digest of the same data.
typedef struct {
  const CRYPTO_HASH_API* pAPI; // &CRYPTO_HASH_MD5SHA1, so the generic calls reach it
  CRYPTO_MD5_CONTEXT MD5;
  CRYPTO_SHA1_CONTEXT SHA1;
} CRYPTO_MD5SHA1_CONTEXT;

// Room for the context of any hash of this module.
typedef union {
  const CRYPTO_HASH_API* pAPI;
  CRYPTO_MD5_CONTEXT MD5;
  CRYPTO_RIPEMD160_CONTEXT RIPEMD160;
  CRYPTO_SHA1_CONTEXT SHA1;
  CRYPTO_SHA256_CONTEXT SHA256;
  CRYPTO_SHA512_CONTEXT SHA512;
  CRYPTO_SHA3_CONTEXT SHA3;
  CRYPTO_SM3_CONTEXT SM3;
  CRYPTO_MD5SHA1_CONTEXT MD5SHA1;
} CRYPTO_HASH_CONTEXT;

// Generic algorithm tables: pfInit binds the context to an installed
// implementation, the other entries dispatch through the context.
extern const CRYPTO_HASH_API CRYPTO_HASH_MD5;
extern const CRYPTO_HASH_API CRYPTO_HASH_MD5SHA1;
extern const CRYPTO_HASH_API CRYPTO_HASH_RIPEMD160;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA1;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA224;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA256;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA384;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_224;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_256;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_384;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_512;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA512;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA512_224;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA512_256;
extern const CRYPTO_HASH_API CRYPTO_HASH_SM3;

// Software implementations (pfGetAPI NULL: always available).
extern const CRYPTO_HASH_API CRYPTO_HASH_MD5_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_RIPEMD160_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA1_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA224_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA256_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_224_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_256_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_384_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA3_512_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SHA512_SW;
extern const CRYPTO_HASH_API CRYPTO_HASH_SM3_SW;

// Per-algorithm initialisation through the install slots (the pfInit entries
// of the generic tables).
void CRYPTO_MD5_Init(void* pContext);
void CRYPTO_MD5SHA1_Init(void* pContext);
void CRYPTO_RIPEMD160_Init(void* pContext);
void CRYPTO_SHA1_Init(void* pContext);
void CRYPTO_SHA224_Init(void* pContext);
void CRYPTO_SHA256_Init(void* pContext);
void CRYPTO_SHA384_Init(void* pContext);
void CRYPTO_SHA512_Init(void* pContext);
void CRYPTO_SHA512_224_Init(void* pContext);
void CRYPTO_SHA512_256_Init(void* pContext);
void CRYPTO_SHA3_224_Init(void* pContext);
void CRYPTO_SHA3_256_Init(void* pContext);
void CRYPTO_SHA3_384_Init(void* pContext);
void CRYPTO_SHA3_512_Init(void* pContext);
void CRYPTO_SM3_Init(void* pContext);

// Install slots. A NULL fallback puts the software implementation back, so a
// family always has a table to bind to. SHA-384, SHA-512/224 and SHA-512/256
// use the SHA-512 slots; SHA3-224 to SHA3-512 have one pair each.
void CRYPTO_MD5_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_RIPEMD160_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA1_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA224_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA256_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA512_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA3_224_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA3_256_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA3_384_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SHA3_512_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);
void CRYPTO_SM3_Install(const CRYPTO_HASH_API* pPreferred, const CRYPTO_HASH_API* pFallback);

// Generic calls: dispatch through the table the context points to.
void CRYPTO_HASH_Add(void* pContext, const uint8_t* pData, unsigned NumBytes);
void CRYPTO_HASH_Get(void* pContext, uint8_t* pDigest, unsigned DigestLen);
void CRYPTO_HASH_Kill(void* pContext);
void CRYPTO_HASH_Final(void* pContext, uint8_t* pDigest, unsigned DigestLen); // Get, then Kill

// No preferred table: the fallback. A preferred table without pfGetAPI: the
// preferred table. Otherwise whatever its pfGetAPI returns, or the fallback
// when that is NULL.
const CRYPTO_HASH_API* CRYPTO_SelectAPI(const CRYPTO_HASH_API* pPreferred,
                                        const CRYPTO_HASH_API* pFallback);

// Zeroes memory in a way the compiler may not remove.
void CRYPTO_WipeMem(void* p, unsigned NumBytes);

// Block buffering of the Merkle-Damgard hashes.
void _CRYPTO_InitBlockBuffer(CRYPTO_BLOCK_BUFFER* pBuf, uint8_t* pMem);
// Returns the next complete block (straight from the caller's data when
// nothing is buffered) or NULL once the data is used up; advances *ppData and
// *pNumBytes past what it consumed.
const uint8_t* _CRYPTO_CollectBlock(CRYPTO_BLOCK_BUFFER* pBuf, const uint8_t** ppData,
                                    unsigned* pNumBytes, unsigned BlockSize);

// One-shot hashes: DigestLen bytes (at most the digest size) of the digest of
// pData.
void CRYPTO_MD5_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData, unsigned NumBytes);
void CRYPTO_RIPEMD160_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                           unsigned NumBytes);
void CRYPTO_SHA1_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                      unsigned NumBytes);
void CRYPTO_SHA224_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                        unsigned NumBytes);
void CRYPTO_SHA256_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                        unsigned NumBytes);
void CRYPTO_SHA384_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                        unsigned NumBytes);
void CRYPTO_SHA512_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                        unsigned NumBytes);
void CRYPTO_SHA512_224_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                            unsigned NumBytes);
void CRYPTO_SHA512_256_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                            unsigned NumBytes);
void CRYPTO_SHA3_224_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                          unsigned NumBytes);
void CRYPTO_SHA3_256_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                          unsigned NumBytes);
void CRYPTO_SHA3_384_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                          unsigned NumBytes);
void CRYPTO_SHA3_512_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData,
                          unsigned NumBytes);
void CRYPTO_SM3_Calc(uint8_t* pDigest, unsigned DigestLen, const uint8_t* pData, unsigned NumBytes);

#endif
