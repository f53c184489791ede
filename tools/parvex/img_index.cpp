/*
 * IMG: the image's ordered index (see img_index.h).
 */
#include "img_index.h"

#include <string.h>

// One second-level chunk: aAddr[i] is the key of apBlock[i], so every move of entries shifts both
// arrays by the same amount.
typedef struct {
  U32 NumEntries;
  U32 aAddr[IMG_INDEX_CHUNK_MAX]; /* sorted, unique */
  IMG_BLOCK* apBlock[IMG_INDEX_CHUNK_MAX];
} IMG_INDEX_CHUNK;

// Each paFirstAddr[c] equals papChunk[c]->aAddr[0]; Insert, Remove and Rekey keep it so, and
// Remove frees a chunk once it empties, so every filed chunk holds at least one entry.
struct IMG_INDEX {
  U32 NumChunks;
  U32 Capacity;     /* entries of the two top arrays */
  U32* paFirstAddr; /* first address of each chunk, sorted */
  IMG_INDEX_CHUNK** papChunk;
};

/* Number of entries of a sorted array that are at or below Addr. */
static U32 _CountAtOrBelow(const U32* paAddr, U32 NumEntries, U32 Addr) {
  // Binary search for the upper bound. With {10, 20, 30}: Addr 20 gives 2, Addr 5 gives 0, Addr 35
  // gives 3.
  U32 Lo = 0;
  U32 Hi = NumEntries;
  while (Lo < Hi) {
    U32 Mid = Lo + (Hi - Lo) / 2;
    if (paAddr[Mid] <= Addr) {
      Lo = Mid + 1;
    } else {
      Hi = Mid;
    }
  }
  return Lo;
}

/* The chunk that holds (or would hold) Addr: the last one whose first
 * address is at or below it, else the first one. */
static U32 _FindChunk(const IMG_INDEX* pIndex, U32 Addr) {
  U32 n = _CountAtOrBelow(pIndex->paFirstAddr, pIndex->NumChunks, Addr);
  // When Addr lies below every chunk's first address, chunk 0 is used, so an insertion there
  // becomes its new first entry.
  return n ? n - 1 : 0;
}

/* Chunk and position of Addr's entry; -1 when Addr has none. */
static int _FindEntry(const IMG_INDEX* pIndex, U32 Addr, U32* pChunkIndex, U32* pPos) {
  if (pIndex->NumChunks == 0) {
    return -1;
  }
  U32 c = _FindChunk(pIndex, Addr);
  const IMG_INDEX_CHUNK* pChunk = pIndex->papChunk[c];
  U32 n = _CountAtOrBelow(pChunk->aAddr, pChunk->NumEntries, Addr);
  // n of 0 means Addr lies below the chunk's first entry; a mismatch means Addr falls between two
  // entries.
  if (n == 0 || pChunk->aAddr[n - 1] != Addr) {
    return -1;
  }
  *pChunkIndex = c;
  *pPos = n - 1;
  return 0;
}

IMG_INDEX* IMG_INDEX_Create(void) {
  IMG_INDEX* pIndex = (IMG_INDEX*)SYS_MEM_AllocEx(sizeof(IMG_INDEX), "IMG index");
  if (pIndex) {
    // Zeroed: no chunks, capacity 0 and NULL arrays, so the first insertion grows the top arrays.
    memset(pIndex, 0, sizeof(*pIndex));
  }
  return pIndex;
}

void IMG_INDEX_Delete(IMG_INDEX* pIndex) {
  if (pIndex == NULL) {
    return;
  }
  // Only the chunks and top arrays are freed; the blocks the entries point to are not.
  for (U32 i = 0; i < pIndex->NumChunks; i++) {
    SYS_MEM_Free(pIndex->papChunk[i]);
  }
  SYS_MEM_Free(pIndex->paFirstAddr);
  SYS_MEM_Free(pIndex->papChunk);
  SYS_MEM_Free(pIndex);
}

IMG_BLOCK* IMG_INDEX_FindAtOrBefore(const IMG_INDEX* pIndex, U32 Addr) {
  // With no chunks the search does not touch paFirstAddr and gives 0, so an empty index returns
  // NULL.
  U32 n = _CountAtOrBelow(pIndex->paFirstAddr, pIndex->NumChunks, Addr);
  if (n == 0) {
    return NULL;
  }
  const IMG_INDEX_CHUNK* pChunk = pIndex->papChunk[n - 1];
  U32 Pos = _CountAtOrBelow(pChunk->aAddr, pChunk->NumEntries, Addr);
  return pChunk->apBlock[Pos - 1]; /* Pos >= 1: the chunk's first address is at or below */
}

/* Makes room for one more chunk at the top; 0 or -1. */
static int _GrowTop(IMG_INDEX* pIndex) {
  if (pIndex->NumChunks < pIndex->Capacity) {
    return 0;
  }
  // Capacity goes 0, 16, 32, 64 and so on.
  U32 NewCap = pIndex->Capacity ? 2 * pIndex->Capacity : 16;
  U32* paAddr = (U32*)SYS_MEM_Realloc(pIndex->paFirstAddr, (size_t)NewCap * sizeof(U32));
  if (paAddr == NULL) {
    return -1;
  }
  // Stored before the second reallocation so that a failure there keeps the moved array; Capacity
  // rises only after both succeed.
  pIndex->paFirstAddr = paAddr;
  IMG_INDEX_CHUNK** papChunk =
      (IMG_INDEX_CHUNK**)SYS_MEM_Realloc(pIndex->papChunk, (size_t)NewCap * sizeof(void*));
  if (papChunk == NULL) {
    return -1;
  }
  pIndex->papChunk = papChunk;
  pIndex->Capacity = NewCap;
  return 0;
}

/* Files a new chunk at top position c. */
static void _InsertChunk(IMG_INDEX* pIndex, U32 c, IMG_INDEX_CHUNK* pChunk) {
  U32 NumMoved = pIndex->NumChunks - c;
  memmove(pIndex->paFirstAddr + c + 1, pIndex->paFirstAddr + c, NumMoved * sizeof(U32));
  memmove(pIndex->papChunk + c + 1, pIndex->papChunk + c, NumMoved * sizeof(void*));
  pIndex->paFirstAddr[c] = pChunk->aAddr[0];
  pIndex->papChunk[c] = pChunk;
  pIndex->NumChunks++;
}

int IMG_INDEX_Insert(IMG_INDEX* pIndex, IMG_BLOCK* pBlock) {
  U32 Addr = pBlock->Addr;
  // Grown before any chunk is touched, so a split never lacks a top slot for its upper half.
  if (_GrowTop(pIndex) != 0) {
    return -1;
  }
  if (pIndex->NumChunks == 0) {
    IMG_INDEX_CHUNK* pChunk =
        (IMG_INDEX_CHUNK*)SYS_MEM_AllocEx(sizeof(IMG_INDEX_CHUNK), "IMG index chunk");
    if (pChunk == NULL) {
      return -1;
    }
    pChunk->NumEntries = 1;
    pChunk->aAddr[0] = Addr;
    pChunk->apBlock[0] = pBlock;
    _InsertChunk(pIndex, 0, pChunk);
    return 0;
  }
  U32 c = _FindChunk(pIndex, Addr);
  IMG_INDEX_CHUNK* pChunk = pIndex->papChunk[c];
  U32 Pos = _CountAtOrBelow(pChunk->aAddr, pChunk->NumEntries, Addr);
  // Split a full chunk. With 256 entries, Half is 128: the lower chunk keeps entries 0 to 127, and
  // the upper one gets 128 to 255. A Pos of 200 moves into the upper chunk as 72, while a Pos of
  // 128 stays as the lower chunk's new last entry.
  if (pChunk->NumEntries == IMG_INDEX_CHUNK_MAX) {
    /* Split in halves; the upper half becomes the next chunk. */
    IMG_INDEX_CHUNK* pUpper =
        (IMG_INDEX_CHUNK*)SYS_MEM_AllocEx(sizeof(IMG_INDEX_CHUNK), "IMG index chunk");
    if (pUpper == NULL) {
      return -1;
    }
    U32 Half = IMG_INDEX_CHUNK_MAX / 2;
    pUpper->NumEntries = IMG_INDEX_CHUNK_MAX - Half;
    memcpy(pUpper->aAddr, pChunk->aAddr + Half, pUpper->NumEntries * sizeof(U32));
    memcpy(pUpper->apBlock, pChunk->apBlock + Half, pUpper->NumEntries * sizeof(void*));
    pChunk->NumEntries = Half;
    _InsertChunk(pIndex, c + 1, pUpper);
    if (Pos > Half) {
      pChunk = pUpper;
      Pos -= Half;
      c++;
    }
  }
  // Addr must not already be filed; an equal address would be placed after the existing entry.
  U32 NumMoved = pChunk->NumEntries - Pos;
  memmove(pChunk->aAddr + Pos + 1, pChunk->aAddr + Pos, NumMoved * sizeof(U32));
  memmove(pChunk->apBlock + Pos + 1, pChunk->apBlock + Pos, NumMoved * sizeof(void*));
  pChunk->aAddr[Pos] = Addr;
  pChunk->apBlock[Pos] = pBlock;
  pChunk->NumEntries++;
  // Pos 0 occurs only in chunk 0 for an address below all others, and the top key must follow it.
  if (Pos == 0) {
    pIndex->paFirstAddr[c] = Addr;
  }
  return 0;
}

void IMG_INDEX_Remove(IMG_INDEX* pIndex, U32 Addr) {
  U32 c, Pos;
  if (_FindEntry(pIndex, Addr, &c, &Pos) != 0) {
    return;
  }
  IMG_INDEX_CHUNK* pChunk = pIndex->papChunk[c];
  U32 NumMoved = pChunk->NumEntries - Pos - 1;
  memmove(pChunk->aAddr + Pos, pChunk->aAddr + Pos + 1, NumMoved * sizeof(U32));
  memmove(pChunk->apBlock + Pos, pChunk->apBlock + Pos + 1, NumMoved * sizeof(void*));
  pChunk->NumEntries--;
  // An emptied chunk is dropped from both top arrays, since FindAtOrBefore reads entry Pos - 1 and
  // needs each chunk non-empty.
  if (pChunk->NumEntries == 0) {
    SYS_MEM_Free(pChunk);
    NumMoved = pIndex->NumChunks - c - 1;
    memmove(pIndex->paFirstAddr + c, pIndex->paFirstAddr + c + 1, NumMoved * sizeof(U32));
    memmove(pIndex->papChunk + c, pIndex->papChunk + c + 1, NumMoved * sizeof(void*));
    pIndex->NumChunks--;
  } else if (Pos == 0) {
    // The chunk's first entry was removed, so its top key takes the next one.
    pIndex->paFirstAddr[c] = pChunk->aAddr[0];
  }
}

void IMG_INDEX_Rekey(IMG_INDEX* pIndex, U32 OldAddr, U32 NewAddr) {
  U32 c, Pos;
  if (_FindEntry(pIndex, OldAddr, &c, &Pos) != 0) {
    return;
  }
  // The key is changed in place without moving the entry, so order holds only when no other entry
  // lies between the two addresses.
  pIndex->papChunk[c]->aAddr[Pos] = NewAddr;
  if (Pos == 0) {
    pIndex->paFirstAddr[c] = NewAddr;
  }
}
