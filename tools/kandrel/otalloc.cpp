/*
 * OTALLOC: blocks come from the heap with their header in front; requests
 * are served front to back from the first block in chain order with room.
 */
#include "otalloc.h"

#include <string.h>

/* The header is a multiple of the granule on both widths, so data that
 * starts behind it keeps the heap's alignment. */
static_assert(sizeof(OTALLOC_BLOCK) % OTALLOC_GRANULE == 0, "header keeps data aligned");
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(OTALLOC_BLOCK) == 16, "32-bit header");
#else
static_assert(sizeof(OTALLOC_BLOCK) == 24, "64-bit header");
#endif

static OTALLOC_BLOCK* _NewBlock(U32 Capacity) {
  if ((size_t)Capacity > SIZE_MAX - sizeof(OTALLOC_BLOCK)) {
    return NULL; /* a 32-bit host cannot address header and data */
  }
  OTALLOC_BLOCK* pBlock =
      (OTALLOC_BLOCK*)SYS_MEM_AllocEx(sizeof(OTALLOC_BLOCK) + (size_t)Capacity, OTALLOC_BLOCK_TAG);
  if (pBlock == NULL) {
    return NULL;
  }
  memset(pBlock, 0, sizeof(OTALLOC_BLOCK) + (size_t)Capacity);
  pBlock->pData = (U8*)(pBlock + 1);
  pBlock->Capacity = Capacity;
  return pBlock;
}

OTALLOC_BLOCK* OTALLOC_Create(void) {
  return _NewBlock(OTALLOC_BLOCK_SIZE);
}

void* OTALLOC_Alloc(OTALLOC_BLOCK* pArena, U32 NumBytes) {
  if (pArena == NULL || NumBytes > 0xFFFFFFFFu - (OTALLOC_GRANULE - 1)) {
    return NULL;
  }
  U32 n = (NumBytes + (OTALLOC_GRANULE - 1)) & ~(OTALLOC_GRANULE - 1);
  OTALLOC_BLOCK* pLast = pArena;
  if (n < OTALLOC_BLOCK_SIZE) {
    for (OTALLOC_BLOCK* p = pArena; p; p = p->pNext) {
      if (p->Capacity - p->NumBytesUsed >= n) {
        void* pMem = p->pData + p->NumBytesUsed;
        p->NumBytesUsed += n;
        return pMem;
      }
      pLast = p;
    }
  } else {
    while (pLast->pNext) {
      pLast = pLast->pNext;
    }
  }
  OTALLOC_BLOCK* pNew = _NewBlock(n < OTALLOC_BLOCK_SIZE ? OTALLOC_BLOCK_SIZE : n);
  if (pNew == NULL) {
    return NULL;
  }
  pNew->NumBytesUsed = n;
  pLast->pNext = pNew;
  return pNew->pData;
}

void OTALLOC_Destroy(OTALLOC_BLOCK* pArena) {
  while (pArena) {
    OTALLOC_BLOCK* pNext = pArena->pNext;
    SYS_MEM_Free(pArena);
    pArena = pNext;
  }
}
