// Symbol database: the three plain containers its indexes are built on.
//
// - ELF_HASH: 64-bit keys to 64-bit values, open addressing with double
//   hashing over small buckets; grows to a prime-like bucket count.
// - ELF_CARRAY: a chunked array of fixed-size elements; grows by whole zeroed
//   chunks and never moves an element, so element addresses stay valid until
//   the array is destroyed; a sorted array supports a floor search.
// - ELF_VEC: a small doubling vector of 64-bit values.
//
// Counts and indexes are 64-bit: one element per byte of debug information is
// the expected scale. Not thread-safe; the default comparisons share one
// last-less slot.
#pragma once

#include <cstdint>

// Allocations that failed in any container since the program started.
uint64_t ELF_GetNumAllocFailures(void);

// ---- Hash table ----
typedef struct {
  uint64_t* paKey;
  uint64_t* paValue;
  uint64_t NumEntries;
} ELF_HASH_BUCKET;

typedef struct {
  ELF_HASH_BUCKET* paBucket;
  uint64_t NumBuckets;
  uint64_t MaxPerBucket;
  uint64_t NumEntries;
  uint8_t AllowDuplicates;
} ELF_HASH;

// NumBuckets 0 gives 1021, below 4 gives 4; MaxPerBucket 0 gives 10. NULL on failure.
ELF_HASH* ELF_HASH_Create(uint64_t NumBuckets, uint64_t MaxPerBucket, uint8_t AllowDuplicates);
// Returns 0, or -1 when memory ran out (the table is left as it was).
int ELF_HASH_Insert(ELF_HASH* pHash, uint64_t Key, uint64_t Value);
// The value, or 0 when the key is missing.
uint64_t ELF_HASH_Lookup(const ELF_HASH* pHash, uint64_t Key);
void ELF_HASH_Free(ELF_HASH* pHash);

// ---- Chunked array ----
// Returns -1 when the key is smaller, 0 when equal, 1 otherwise; with 1 it
// stores the element's address in *ppLastLess.
typedef int (*ELF_CARRAY_CMP)(const void* pKey, const void* pElem, const void** ppLastLess);

typedef struct {
  uint8_t** papChunk;
  uint64_t Capacity; // elements
  uint64_t NumElems;
  uint8_t IsFloat;
  int32_t NumChunks;
  uint32_t ChunkSize; // bytes
  uint32_t ElemSize;  // bytes, at least 1
  ELF_CARRAY_CMP pfCmp;
  const void** ppLastLess;
} ELF_CARRAY;

void ELF_CARRAY_Init(ELF_CARRAY* pArr, uint32_t ChunkSize, uint32_t ElemSize, uint8_t IsFloat,
                     ELF_CARRAY_CMP pfCmp, const void** ppLastLess);
int ELF_CARRAY_Append(ELF_CARRAY* pArr, const void* pElem);
int ELF_CARRAY_AppendU64(ELF_CARRAY* pArr, uint64_t Value); // the value's first ElemSize bytes
void* ELF_CARRAY_At(const ELF_CARRAY* pArr, uint64_t Index);
uint64_t ELF_CARRAY_GetU64(const ELF_CARRAY* pArr, uint64_t Index);
int ELF_CARRAY_Set(ELF_CARRAY* pArr, uint64_t Index, const void* pElem);
uint64_t ELF_CARRAY_CopyOut(const ELF_CARRAY* pArr, uint64_t Start, uint64_t Num, void* pDest);
int ELF_CARRAY_Remove(ELF_CARRAY* pArr, int64_t Start, uint64_t Num);
int ELF_CARRAY_RemoveAt(ELF_CARRAY* pArr, uint64_t Index);
int ELF_CARRAY_Reserve(ELF_CARRAY* pArr, uint64_t NumElems);
uint64_t ELF_CARRAY_Count(const ELF_CARRAY* pArr);
void ELF_CARRAY_Destroy(ELF_CARRAY* pArr);
// Index of the last element not above the key, or all ones.
uint64_t ELF_CARRAY_Floor(const ELF_CARRAY* pArr, const void* pKey);

// ---- Vector ----
typedef struct {
  uint64_t* paElem;
  uint64_t Capacity;
  uint64_t NumElems;
  uint8_t Flag; // kept for the owner
} ELF_VEC;

int ELF_VEC_Init(ELF_VEC* pVec, uint8_t Flag);
void ELF_VEC_Append(ELF_VEC* pVec, uint64_t Value);
uint64_t ELF_VEC_At(const ELF_VEC* pVec, uint64_t Index);
int ELF_VEC_Grow(ELF_VEC* pVec, uint64_t Capacity);
void ELF_VEC_Free(ELF_VEC* pVec);
