// Symbol database: generic containers.
#include "symdb/containers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Allocations the containers could not make (their callers go on without
// the element; the parse says so once at its end).
static uint64_t _NumAllocFailures;

uint64_t ELF_GetNumAllocFailures(void) {
  return _NumAllocFailures;
}

// ---- Hash table ----

#define ELF_HASH_DEFAULT_BUCKETS 1021u
#define ELF_HASH_MIN_BUCKETS 4u
#define ELF_HASH_DEFAULT_PER_BUCKET 10u

// Out-of-range requests are clamped rather than refused. For example, NumBuckets 2 becomes 4 and 0
// becomes 1021. The table is full once NumEntries reaches NumBuckets * MaxPerBucket, which is
// 10210 entries with both defaults.
ELF_HASH* ELF_HASH_Create(uint64_t NumBuckets, uint64_t MaxPerBucket, uint8_t AllowDuplicates) {
  if (NumBuckets == 0) {
    NumBuckets = ELF_HASH_DEFAULT_BUCKETS;
  } else if (NumBuckets < ELF_HASH_MIN_BUCKETS) {
    NumBuckets = ELF_HASH_MIN_BUCKETS;
  }
  if (MaxPerBucket == 0) {
    MaxPerBucket = ELF_HASH_DEFAULT_PER_BUCKET;
  }
  ELF_HASH* pHash = (ELF_HASH*)calloc(1, sizeof(ELF_HASH));
  if (pHash == NULL) {
    _NumAllocFailures++;
    return NULL;
  }
  // If this allocation fails, the header is freed as well, so the caller gets either a complete
  // table or NULL.
  pHash->paBucket = (ELF_HASH_BUCKET*)calloc((size_t)NumBuckets, sizeof(ELF_HASH_BUCKET));
  if (pHash->paBucket == NULL) {
    _NumAllocFailures++;
    free(pHash);
    return NULL;
  }
  pHash->NumBuckets = NumBuckets;
  pHash->MaxPerBucket = MaxPerBucket;
  pHash->AllowDuplicates = AllowDuplicates;
  return pHash;
}

// Each bucket owns its own key and value arrays, which are freed one by one before the bucket
// array itself. The ELF_HASH header is left to the caller, so _Grow can reuse it.
static void _FreeBuckets(ELF_HASH_BUCKET* paBucket, uint64_t Num) {
  for (uint64_t i = 0; i < Num; i++) {
    free(paBucket[i].paKey);
    free(paBucket[i].paValue);
  }
  free(paBucket);
}

void ELF_HASH_Free(ELF_HASH* pHash) {
  if (pHash == NULL) {
    return;
  }
  _FreeBuckets(pHash->paBucket, pHash->NumBuckets);
  free(pHash);
}

// Probe step: K mod (N - 2), plus one so that it is never 0.
static uint64_t _Step(uint64_t Key, uint64_t N) {
  // NumBuckets is never below 4, so N - 2 is at least 2 and the step falls between 1 and N - 2.
  // For example, with N 1021, key 5000 starts at bucket 916 with step 925, so the next bucket
  // probed is 820.
  return Key % (N - 2) + 1;
}

uint64_t ELF_HASH_Lookup(const ELF_HASH* pHash, uint64_t Key) {
  if (pHash == NULL || pHash->NumEntries == 0) {
    return 0;
  }
  uint64_t N = pHash->NumBuckets;
  uint64_t h = Key % N;
  uint64_t Step = _Step(Key, N);
  // Lookup probes the same sequence as _Place, visiting at most N buckets, and compares keys only
  // within each bucket's short array.
  for (uint64_t Visited = 0; Visited < N; Visited++) {
    const ELF_HASH_BUCKET* b = &pHash->paBucket[h];
    for (uint64_t i = 0; i < b->NumEntries; i++) {
      if (b->paKey[i] == Key) {
        return b->paValue[i];
      }
    }
    // Nothing removes entries, so a bucket that still has room ends the search. _Place would have
    // stopped there and stored the key in it.
    if (b->NumEntries < pHash->MaxPerBucket) {
      return 0; // the key would have been placed here
    }
    h = (h + Step) % N;
  }
  return 0;
}

// Both arrays grow by exactly one slot per entry. If the second realloc fails, the key array is
// already larger, but NumEntries is unchanged, so the extra slot is simply unused.
static int _BucketAppend(ELF_HASH_BUCKET* b, uint64_t Key, uint64_t Value) {
  uint64_t* k = (uint64_t*)realloc(b->paKey, (size_t)(b->NumEntries + 1) * sizeof(uint64_t));
  if (k == NULL) {
    _NumAllocFailures++;
    return -1;
  }
  b->paKey = k;
  uint64_t* v = (uint64_t*)realloc(b->paValue, (size_t)(b->NumEntries + 1) * sizeof(uint64_t));
  if (v == NULL) {
    _NumAllocFailures++;
    return -1;
  }
  b->paValue = v;
  b->paKey[b->NumEntries] = Key;
  b->paValue[b->NumEntries] = Value;
  b->NumEntries++;
  return 0;
}

// The new bucket count depends on the current one. For example, 4 buckets give 97 and the default
// 1021 gives 9967. From 500000 buckets up, the count is twice the old one times 1.33333.
static uint64_t _GrowCount(uint64_t N) {
  uint64_t Twice = 2 * N;
  if (Twice < 100)
    return 97;
  if (Twice < 1000)
    return 997;
  if (Twice < 10000)
    return 9967;
  if (Twice < 100000)
    return 99991;
  if (Twice < 1000000)
    return 999983;
  return (uint64_t)((double)Twice * 1.33333);
}

// Places one entry; 1 when every bucket was full, -1 on memory failure.
static int _Place(ELF_HASH* pHash, uint64_t Key, uint64_t Value) {
  uint64_t N = pHash->NumBuckets;
  uint64_t h = Key % N;
  uint64_t Step = _Step(Key, N);
  for (uint64_t Visited = 0; Visited < N; Visited++) {
    ELF_HASH_BUCKET* b = &pHash->paBucket[h];
    // Without duplicates, a key already present anywhere on its probe path has its value replaced,
    // and no entry is added. With duplicates allowed, the key goes into the first bucket with
    // room.
    if (!pHash->AllowDuplicates) {
      for (uint64_t i = 0; i < b->NumEntries; i++) {
        if (b->paKey[i] == Key) {
          b->paValue[i] = Value;
          return 0;
        }
      }
    }
    if (b->NumEntries < pHash->MaxPerBucket) {
      if (_BucketAppend(b, Key, Value) != 0) {
        return -1;
      }
      pHash->NumEntries++;
      return 0;
    }
    h = (h + Step) % N;
  }
  return 1;
}

// Rebuilds every entry into a fresh table with the larger bucket count. If an entry cannot be
// placed there, the fresh table is grown recursively first. On any failure, the old table is left
// untouched.
static int _Grow(ELF_HASH* pHash) {
  ELF_HASH* pNew =
      ELF_HASH_Create(_GrowCount(pHash->NumBuckets), pHash->MaxPerBucket, pHash->AllowDuplicates);
  if (pNew == NULL) {
    return -1;
  }
  for (uint64_t i = 0; i < pHash->NumBuckets; i++) {
    const ELF_HASH_BUCKET* b = &pHash->paBucket[i];
    for (uint64_t j = 0; j < b->NumEntries; j++) {
      int r;
      while ((r = _Place(pNew, b->paKey[j], b->paValue[j])) == 1) {
        if (_Grow(pNew) != 0) {
          ELF_HASH_Free(pNew);
          return -1;
        }
      }
      if (r != 0) {
        ELF_HASH_Free(pNew);
        return -1;
      }
    }
  }
  // The rebuilt bucket array is moved into the caller's header and only the temporary header is
  // freed, so pointers that callers hold to pHash stay valid.
  _FreeBuckets(pHash->paBucket, pHash->NumBuckets);
  pHash->paBucket = pNew->paBucket;
  pHash->NumBuckets = pNew->NumBuckets;
  pHash->NumEntries = pNew->NumEntries;
  free(pNew);
  return 0;
}

int ELF_HASH_Insert(ELF_HASH* pHash, uint64_t Key, uint64_t Value) {
  if (pHash == NULL) {
    return -1;
  }
  // A full table grows before placing the entry. The loop below then grows again each time a probe
  // sequence finds every bucket it visits full.
  if (pHash->NumEntries >= pHash->NumBuckets * pHash->MaxPerBucket) {
    if (_Grow(pHash) != 0) {
      return -1;
    }
  }
  for (;;) {
    int r = _Place(pHash, Key, Value);
    if (r != 1) {
      return r;
    }
    if (_Grow(pHash) != 0) {
      return -1;
    }
  }
}

// ---- Chunked array ----

static const void* _pSharedLastLess;

// The default comparison of elements of type T, read unaligned. A key that is
// neither less than nor equal to the element (a NaN key among floats) compares
// greater, and only then is the element recorded as the last one found less.
template <typename T> static int _CmpDefault(const void* k, const void* e, const void** pp) {
  T a, b;
  memcpy(&a, k, sizeof(T));
  memcpy(&b, e, sizeof(T));
  if (a < b)
    return -1;
  if (a == b)
    return 0;
  *pp = e;
  return 1;
}

void ELF_CARRAY_Init(ELF_CARRAY* pArr, uint32_t ChunkSize, uint32_t ElemSize, uint8_t IsFloat,
                     ELF_CARRAY_CMP pfCmp, const void** ppLastLess) {
  // The struct is zeroed so that NumChunks, Capacity and NumElems start at 0. An ElemSize of 0 is
  // stored as 1 to keep the divisions in _PerChunk defined.
  memset(pArr, 0, sizeof(*pArr));
  pArr->ChunkSize = ChunkSize;
  pArr->ElemSize = ElemSize ? ElemSize : 1;
  pArr->IsFloat = IsFloat;
  pArr->pfCmp = pfCmp;
  pArr->ppLastLess = ppLastLess;
  // Default comparisons exist only for 4- and 8-byte elements. For any other size pfCmp stays
  // NULL, and ELF_CARRAY_Floor then answers all ones.
  if (pfCmp == NULL) {
    if (IsFloat) {
      pArr->pfCmp = ElemSize == 4 ? _CmpDefault<float> : ElemSize == 8 ? _CmpDefault<double> : NULL;
    } else {
      pArr->pfCmp = ElemSize == 4   ? _CmpDefault<int32_t>
                    : ElemSize == 8 ? _CmpDefault<int64_t>
                                    : NULL;
    }
    pArr->ppLastLess = pArr->pfCmp ? &_pSharedLastLess : NULL;
  }
}

static uint64_t _PerChunk(const ELF_CARRAY* pArr) {
  return pArr->ChunkSize / pArr->ElemSize;
}

int ELF_CARRAY_Reserve(ELF_CARRAY* pArr, uint64_t NumElems) {
  uint64_t Per = _PerChunk(pArr);
  if (Per == 0) {
    return -1; // a chunk smaller than one element holds nothing
  }
  // The element count is rounded up to whole chunks. For example, with 4096-byte chunks of 8-byte
  // elements (512 per chunk), 1000 elements need 2 chunks. The cap keeps the count within the
  // int32_t NumChunks.
  uint64_t Needed = (NumElems + Per - 1) / Per;
  if (Needed <= (uint64_t)pArr->NumChunks) {
    return 0;
  }
  if (Needed > INT32_MAX) {
    return -1;
  }
  uint8_t** pp = (uint8_t**)realloc(pArr->papChunk, (size_t)Needed * sizeof(uint8_t*));
  if (pp == NULL) {
    _NumAllocFailures++;
    // The chunks go, and with them the elements: a count left standing would
    // send a later access into the missing chunk table.
    ELF_CARRAY_Destroy(pArr);
    return -1;
  }
  pArr->papChunk = pp;
  while ((uint64_t)pArr->NumChunks < Needed) {
    uint8_t* c = (uint8_t*)calloc(1, pArr->ChunkSize);
    // Chunks allocated before a failure stay counted in NumChunks and Capacity, so a later Reserve
    // only adds the rest.
    if (c == NULL) {
      _NumAllocFailures++;
      return -1;
    }
    pArr->papChunk[pArr->NumChunks++] = c;
    pArr->Capacity += Per;
  }
  return 0;
}

void* ELF_CARRAY_At(const ELF_CARRAY* pArr, uint64_t Index) {
  if (Index >= pArr->NumElems) {
    return NULL;
  }
  // Lookups by DIE key run millions of times a parse; 32-bit division is
  // several times cheaper than 64-bit on common hosts, and keys fit.
  if (Index <= 0xFFFFFFFFu) {
    uint32_t Per = pArr->ChunkSize / pArr->ElemSize;
    uint32_t i = (uint32_t)Index;
    return pArr->papChunk[i / Per] + (size_t)(i % Per) * pArr->ElemSize;
  }
  uint64_t Per = _PerChunk(pArr);
  return pArr->papChunk[Index / Per] + (Index % Per) * pArr->ElemSize;
}

int ELF_CARRAY_Append(ELF_CARRAY* pArr, const void* pElem) {
  if (ELF_CARRAY_Reserve(pArr, pArr->NumElems + 1) != 0) {
    return -1;
  }
  // The count is raised before ELF_CARRAY_At is called so that the new last index passes its
  // bounds check.
  pArr->NumElems++;
  memcpy(ELF_CARRAY_At(pArr, pArr->NumElems - 1), pElem, pArr->ElemSize);
  return 0;
}

// Elements wider than 8 bytes are refused, because Buf holds only the value's 8 bytes.
int ELF_CARRAY_AppendU64(ELF_CARRAY* pArr, uint64_t Value) {
  uint8_t Buf[8] = {0};
  memcpy(Buf, &Value, 8);
  if (pArr->ElemSize > 8) {
    return -1;
  }
  return ELF_CARRAY_Append(pArr, Buf);
}

uint64_t ELF_CARRAY_GetU64(const ELF_CARRAY* pArr, uint64_t Index) {
  const void* p = ELF_CARRAY_At(pArr, Index);
  if (p == NULL) {
    return 0;
  }
  uint64_t v = 0;
  // At most 8 bytes are read into a zeroed word. An index out of range also gives 0, just like a
  // stored zero.
  memcpy(&v, p, pArr->ElemSize < 8 ? pArr->ElemSize : 8);
  return v;
}

int ELF_CARRAY_Set(ELF_CARRAY* pArr, uint64_t Index, const void* pElem) {
  void* p = ELF_CARRAY_At(pArr, Index);
  if (p == NULL) {
    return -1;
  }
  memcpy(p, pElem, pArr->ElemSize);
  return 0;
}

uint64_t ELF_CARRAY_CopyOut(const ELF_CARRAY* pArr, uint64_t Start, uint64_t Num, void* pDest) {
  // The range is checked against Capacity, not NumElems.
  if (Num == 0 || Start > pArr->Capacity || Num > pArr->Capacity - Start) {
    return 0;
  }
  uint64_t Per = _PerChunk(pArr);
  uint8_t* d = (uint8_t*)pDest;
  uint64_t Done = 0;
  // Each pass copies one contiguous run that stays within a single chunk. For example, with 512
  // elements per chunk, Start 510 and Num 5 copy 2 elements from chunk 0, then 3 from chunk 1.
  while (Done < Num) {
    uint64_t i = Start + Done;
    uint64_t InChunk = Per - i % Per;
    uint64_t n = Num - Done < InChunk ? Num - Done : InChunk;
    memcpy(d + Done * pArr->ElemSize, pArr->papChunk[i / Per] + (i % Per) * pArr->ElemSize,
           (size_t)(n * pArr->ElemSize));
    Done += n;
  }
  return Done;
}

int ELF_CARRAY_Remove(ELF_CARRAY* pArr, int64_t Start, uint64_t Num) {
  if (Start < 0 || (uint64_t)Start > pArr->NumElems || Num > pArr->NumElems - (uint64_t)Start) {
    return -1;
  }
  // Later elements move down one at a time, from low to high indexes. The bytes past the new count
  // are left in their chunks.
  for (uint64_t i = (uint64_t)Start; i + Num < pArr->NumElems; i++) {
    memcpy(ELF_CARRAY_At(pArr, i), ELF_CARRAY_At(pArr, i + Num), pArr->ElemSize);
  }
  pArr->NumElems -= Num;
  return 0;
}

int ELF_CARRAY_RemoveAt(ELF_CARRAY* pArr, uint64_t Index) {
  if (Index > INT64_MAX) {
    return -1;
  }
  return ELF_CARRAY_Remove(pArr, (int64_t)Index, 1);
}

uint64_t ELF_CARRAY_Count(const ELF_CARRAY* pArr) {
  return pArr->NumElems;
}

// ChunkSize, ElemSize and the comparison are kept, so the array can be filled again without
// another Init.
void ELF_CARRAY_Destroy(ELF_CARRAY* pArr) {
  for (int32_t i = 0; i < pArr->NumChunks; i++) {
    free(pArr->papChunk[i]);
  }
  free(pArr->papChunk);
  pArr->papChunk = NULL;
  pArr->NumChunks = 0;
  pArr->Capacity = 0;
  pArr->NumElems = 0;
}

uint64_t ELF_CARRAY_Floor(const ELF_CARRAY* pArr, const void* pKey) {
  const uint64_t None = ~(uint64_t)0;
  if (pArr->pfCmp == NULL || pArr->ppLastLess == NULL || pArr->NumChunks == 0 ||
      pArr->NumElems == 0) {
    return None;
  }
  uint64_t Per = _PerChunk(pArr);
  uint64_t UsedChunks = (pArr->NumElems + Per - 1) / Per;
  const void* Dummy;
  uint64_t c = 0;
  // The first phase picks a single chunk by comparing the key with the first element of
  // neighbouring chunks. The binary search below then runs only inside that chunk.
  while (c + 1 < UsedChunks) {
    const void* pNextFirst = pArr->papChunk[c + 1];
    const void* pCurFirst = pArr->papChunk[c];
    if (pArr->pfCmp(pKey, pNextFirst, &Dummy) >= 0 || pArr->pfCmp(pKey, pCurFirst, &Dummy) < 0) {
      c++;
    } else {
      break;
    }
  }
  uint64_t First = c * Per;
  uint64_t Count = pArr->NumElems - First < Per ? pArr->NumElems - First : Per;
  *pArr->ppLastLess = NULL;
  uint64_t Lo = 0, Hi = Count;
  int64_t Found = -1;
  // Each time the search moves right, it records that element, so the last one recorded is the
  // greatest element below the key. For example, searching 10, 20, 30 for 25 records 20 at Mid 1,
  // and 30 then sends Hi down to 2, so the answer is index 1.
  while (Lo < Hi) {
    uint64_t Mid = Lo + (Hi - Lo) / 2;
    const void* e = pArr->papChunk[c] + Mid * pArr->ElemSize;
    int r = pArr->pfCmp(pKey, e, pArr->ppLastLess);
    if (r == 0) {
      Found = (int64_t)Mid;
      break;
    }
    if (r < 0) {
      Hi = Mid;
    } else {
      Lo = Mid + 1;
    }
  }
  uint64_t Index;
  if (Found >= 0) {
    Index = First + (uint64_t)Found;
  } else {
    const uint8_t* pLess = (const uint8_t*)*pArr->ppLastLess;
    // No element compared was below the key, so every element searched is greater and there is no
    // floor.
    if (pLess == NULL) {
      return None;
    }
    Index = First + (uint64_t)(pLess - pArr->papChunk[c]) / pArr->ElemSize;
  }
  // Among equal elements the floor is the last one.
  while (Index + 1 < pArr->NumElems &&
         pArr->pfCmp(pKey, ELF_CARRAY_At(pArr, Index + 1), &Dummy) == 0) {
    Index++;
  }
  return Index;
}

// ---- Vector ----

#define ELF_VEC_INITIAL 4u

int ELF_VEC_Init(ELF_VEC* pVec, uint8_t Flag) {
  pVec->Flag = Flag;
  pVec->NumElems = 0;
  // On allocation failure Capacity stays 0, and the first Append then tries to allocate 4 slots
  // again.
  pVec->paElem = (uint64_t*)calloc(ELF_VEC_INITIAL, sizeof(uint64_t));
  pVec->Capacity = pVec->paElem ? ELF_VEC_INITIAL : 0;
  _NumAllocFailures += pVec->paElem == NULL;
  return pVec->paElem ? 0 : -1;
}

int ELF_VEC_Grow(ELF_VEC* pVec, uint64_t Capacity) {
  if (Capacity <= pVec->Capacity) {
    return 0;
  }
  uint64_t* p = (uint64_t*)realloc(pVec->paElem, (size_t)Capacity * sizeof(uint64_t));
  if (p == NULL) {
    _NumAllocFailures++;
    return -1;
  }
  // The new tail is zeroed, so slots between NumElems and Capacity always read as 0.
  memset(p + pVec->Capacity, 0, (size_t)(Capacity - pVec->Capacity) * sizeof(uint64_t));
  pVec->paElem = p;
  pVec->Capacity = Capacity;
  return 0;
}

void ELF_VEC_Append(ELF_VEC* pVec, uint64_t Value) {
  // A full vector doubles its capacity, or starts with 4 slots if it has none. If that growth
  // fails, the value is dropped, and the only trace is the failure counter.
  if (pVec->NumElems == pVec->Capacity &&
      ELF_VEC_Grow(pVec, pVec->Capacity ? pVec->Capacity * 2 : ELF_VEC_INITIAL) != 0) {
    return;
  }
  pVec->paElem[pVec->NumElems++] = Value;
}

uint64_t ELF_VEC_At(const ELF_VEC* pVec, uint64_t Index) {
  // An index beyond the count, or a vector without storage, reads as 0.
  if (pVec->paElem == NULL || Index >= pVec->NumElems) {
    return 0;
  }
  return pVec->paElem[Index];
}

void ELF_VEC_Free(ELF_VEC* pVec) {
  free(pVec->paElem);
  pVec->paElem = NULL;
  pVec->Capacity = 0;
  pVec->NumElems = 0;
}
