/*
 * The data image's ordered index: block start address -> block. Private to
 * the IMG module.
 *
 * Two levels of sorted arrays: a top array with the first start address of
 * each chunk, and chunks of up to IMG_INDEX_CHUNK_MAX sorted entries. A
 * search is two binary searches over contiguous memory, which costs far
 * fewer cache misses than a node-based tree when records arrive in shuffled
 * order; an insertion moves at most one chunk's entries.
 */
#ifndef PARVEX_IMG_INDEX_H
#define PARVEX_IMG_INDEX_H

#include "img.h"

/* Entries per chunk: large enough that the top array stays short, small
 * enough that moving a chunk's entries on an insertion stays cheap. */
#define IMG_INDEX_CHUNK_MAX 256u

typedef struct IMG_INDEX IMG_INDEX;

IMG_INDEX* IMG_INDEX_Create(void);
void IMG_INDEX_Delete(IMG_INDEX* pIndex);
/* The block with the greatest start address at or below Addr; NULL when none. */
IMG_BLOCK* IMG_INDEX_FindAtOrBefore(const IMG_INDEX* pIndex, U32 Addr);
/* Files pBlock under pBlock->Addr (not yet filed); 0, or -1 without memory. */
int IMG_INDEX_Insert(IMG_INDEX* pIndex, IMG_BLOCK* pBlock);
/* Removes the entry of the block that starts at Addr. */
void IMG_INDEX_Remove(IMG_INDEX* pIndex, U32 Addr);
/* Moves the entry at OldAddr to NewAddr; no other entry may lie between them. */
void IMG_INDEX_Rekey(IMG_INDEX* pIndex, U32 OldAddr, U32 NewAddr);

#endif
