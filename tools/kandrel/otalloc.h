/*
 * OTALLOC: a grow-only arena for values that live as long as the program's
 * run (Kandrel's option values). Allocations are never freed one by one;
 * destroying the arena frees every block of its chain.
 */
#ifndef KANDREL_OTALLOC_H
#define KANDREL_OTALLOC_H

#include "sys/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity of a block: the first one, and every block appended for a
 * request smaller than this. A request of this size or more gets a block
 * of exactly its own size. */
#define OTALLOC_BLOCK_SIZE 4194304u
/* Every request is rounded up to a multiple of this. */
#define OTALLOC_GRANULE 8u
/* The heap tag of the blocks. */
#define OTALLOC_BLOCK_TAG "OTALLOC block"

/* The header in front of each block's data. The first block of an arena is
 * the arena's handle. */
typedef struct OTALLOC_BLOCK {
  U8* pData;                   /* the block's data, right behind this header */
  struct OTALLOC_BLOCK* pNext; /* next block of the chain, NULL at its end */
  U32 NumBytesUsed;            /* taken from the front of the data */
  U32 Capacity;                /* bytes of data */
} OTALLOC_BLOCK;

/* A new arena of one zeroed block; NULL when the heap has no room. */
OTALLOC_BLOCK* OTALLOC_Create(void);
/* NumBytes rounded up to OTALLOC_GRANULE, zeroed; NULL when the heap has
 * no room or the rounded size does not fit 32 bits. */
void* OTALLOC_Alloc(OTALLOC_BLOCK* pArena, U32 NumBytes);
/* Frees every block of the chain; NULL is ignored. */
void OTALLOC_Destroy(OTALLOC_BLOCK* pArena);

#ifdef __cplusplus
}
#endif

#endif
