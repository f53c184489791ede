/*
 * APP_TREE_POOL: the nodes, texts and type descriptions of a variable
 * tree, kept in large blocks that are freed with the tree (a tree of
 * millions of nodes would otherwise spend a heap block on each). Names,
 * type names and source files repeat across the nodes (every member of
 * every instance of a structure, every variable of a file), so these are
 * kept once each and shared.
 */
#include "app_private.h"

#include <stddef.h>
#include <string.h>

#define _BLOCK_SIZE (256 * 1024) /* bytes a block holds, unless one item is larger */
#define _RECORD_ALIGN 8           /* of the records (nodes) taken from a block */
#define _MIN_SLOTS 1024         /* first size of the table of shared texts (a power of 2) */

typedef struct _POOL_BLOCK {
  struct _POOL_BLOCK* pNext;
  size_t Used;
  size_t Size;
  alignas(_RECORD_ALIGN) char acData[1];
} _POOL_BLOCK;

struct APP_TREE_POOL {
  _POOL_BLOCK* pBlock; /* newest first */
  const char** papSlot; /* open addressing; NULL = free */
  size_t NumSlots;
  size_t NumUsed;
  int IsScratch;         /* texts not shared; blocks given back to a mark */
  _POOL_BLOCK* pSpare;   /* scratch: the last block given back, taken again first */
};

APP_TREE_POOL* APP_POOL_Create(void) {
  APP_TREE_POOL* p = (APP_TREE_POOL*)SYS_MEM_AllocEx(sizeof(APP_TREE_POOL), "Tree pool");
  if (p) {
    memset(p, 0, sizeof(*p));
  }
  return p;
}

void APP_POOL_Free(APP_TREE_POOL* p) {
  if (p == NULL) {
    return;
  }
  for (_POOL_BLOCK* b = p->pBlock; b;) {
    _POOL_BLOCK* pNext = b->pNext;
    SYS_MEM_Free(b);
    b = pNext;
  }
  SYS_MEM_Free(p->pSpare);
  SYS_MEM_Free(p->papSlot);
  SYS_MEM_Free(p);
}

APP_TREE_POOL* APP_POOL_CreateScratch(void) {
  APP_TREE_POOL* p = APP_POOL_Create();
  if (p) {
    p->IsScratch = 1;
  }
  return p;
}

APP_POOL_MARK APP_POOL_GetMark(APP_TREE_POOL* p) {
  APP_POOL_MARK Mark = {p->pBlock, p->pBlock ? p->pBlock->Used : 0};
  return Mark;
}

void APP_POOL_Release(APP_TREE_POOL* p, APP_POOL_MARK Mark) {
  while (p->pBlock && p->pBlock != Mark.pBlock) {
    _POOL_BLOCK* b = p->pBlock;
    p->pBlock = b->pNext;
    /* A walk that goes to and fro over a block's end would otherwise ask
     * the heap for a block each time. */
    if (p->pSpare == NULL && b->Size == _BLOCK_SIZE) {
      p->pSpare = b;
    } else {
      SYS_MEM_Free(b);
    }
  }
  if (p->pBlock) {
    p->pBlock->Used = Mark.Used;
  }
}

static char* _Alloc(APP_TREE_POOL* p, size_t NumBytes, size_t Align) {
  _POOL_BLOCK* b = p->pBlock;
  size_t Pad = b ? (Align - b->Used % Align) % Align : 0;
  if (b == NULL || b->Size - b->Used < NumBytes + Pad) {
    Pad = 0;
    size_t Size = NumBytes > _BLOCK_SIZE ? NumBytes : _BLOCK_SIZE;
    if (p->pSpare && Size == _BLOCK_SIZE) {
      b = p->pSpare;
      p->pSpare = NULL;
    } else {
      b = (_POOL_BLOCK*)SYS_MEM_AllocEx(offsetof(_POOL_BLOCK, acData) + Size, "Tree block");
    }
    if (b == NULL) {
      return NULL;
    }
    b->Used = 0;
    b->Size = Size;
    /* A block taken for one long text goes behind the current one, whose
     * free room stays in use (a scratch pool gives back newest first). */
    if (p->pBlock && Size > _BLOCK_SIZE && !p->IsScratch) {
      b->pNext = p->pBlock->pNext;
      p->pBlock->pNext = b;
    } else {
      b->pNext = p->pBlock;
      p->pBlock = b;
    }
  }
  char* s = b->acData + b->Used + Pad;
  b->Used += Pad + NumBytes;
  return s;
}

char* APP_POOL_Alloc(APP_TREE_POOL* p, size_t NumBytes) {
  return _Alloc(p, NumBytes, 1);
}

void* APP_POOL_AllocRecord(APP_TREE_POOL* p, size_t NumBytes) {
  return _Alloc(p, NumBytes, _RECORD_ALIGN);
}

const char* APP_POOL_Add(APP_TREE_POOL* p, const char* s) {
  size_t n = strlen(s) + 1;
  char* d = APP_POOL_Alloc(p, n);
  if (d) {
    memcpy(d, s, n);
  }
  return d;
}

static size_t _Hash(const char* s) {
  size_t h = 14695981039346656037ull; /* FNV-1a */
  for (; *s; s++) {
    h = (h ^ (unsigned char)*s) * 1099511628211ull;
  }
  return h;
}

static int _Grow(APP_TREE_POOL* p) {
  size_t NumSlots = p->NumSlots ? p->NumSlots * 2 : _MIN_SLOTS;
  const char** pa = (const char**)SYS_MEM_AllocEx(NumSlots * sizeof(*pa), "Tree text table");
  if (pa == NULL) {
    return -1;
  }
  memset(pa, 0, NumSlots * sizeof(*pa));
  for (size_t i = 0; i < p->NumSlots; i++) {
    const char* s = p->papSlot[i];
    if (s) {
      size_t j = _Hash(s) & (NumSlots - 1);
      while (pa[j]) {
        j = (j + 1) & (NumSlots - 1);
      }
      pa[j] = s;
    }
  }
  SYS_MEM_Free(p->papSlot);
  p->papSlot = pa;
  p->NumSlots = NumSlots;
  return 0;
}

const char* APP_POOL_Share(APP_TREE_POOL* p, const char* s) {
  if (s == NULL || s[0] == 0) {
    return "";
  }
  if (p->IsScratch) {
    return APP_POOL_Add(p, s);
  }
  /* Kept at most half full, so a search ends soon at a free slot. */
  if ((p->NumUsed + 1) * 2 > p->NumSlots && _Grow(p) != 0) {
    return NULL;
  }
  size_t Mask = p->NumSlots - 1;
  size_t i = _Hash(s) & Mask;
  for (; p->papSlot[i]; i = (i + 1) & Mask) {
    if (strcmp(p->papSlot[i], s) == 0) {
      return p->papSlot[i];
    }
  }
  const char* d = APP_POOL_Add(p, s);
  if (d) {
    p->papSlot[i] = d;
    p->NumUsed++;
  }
  return d;
}
