/*
 * IMG: sparse data image (see img.h).
 */
#include "img.h"
#include "img_index.h"

#include <string.h>

#define IMG_ADDR_SPACE ((U64)1 << 32) /* one past the last address */

/* Start address -> block. An ordered index instead of a walk of the list, so
 * that a file whose records come in descending or shuffled address order is
 * loaded in O(n log n) instead of O(n^2). */
static IMG_INDEX* _Index(DATA_IMAGE* pImg) {
  return (IMG_INDEX*)pImg->pIndex;
}

static U64 _GetEnd(const IMG_BLOCK* pBlock) {
  return (U64)pBlock->Addr + pBlock->NumBytes;
}

static U8* _GetBuffer(const IMG_BLOCK* pBlock) {
  return pBlock->pData - pBlock->FrontRoom;
}

static void _FreeBlock(IMG_BLOCK* pBlock) {
  if (pBlock->pData) {
    SYS_MEM_Free(_GetBuffer(pBlock));
  }
  SYS_MEM_Free(pBlock);
}

/* Makes sure NumNeeded bytes can be appended. Growing by an eighth of the
 * capacity plus what is needed keeps a file appended piece by piece from
 * reallocating for every piece. */
static int _GrowBack(IMG_BLOCK* pBlock, U32 NumNeeded) {
  if (pBlock->Capacity - pBlock->NumBytes >= NumNeeded) {
    return 0;
  }
  U64 NewCap = (U64)pBlock->Capacity + pBlock->Capacity / 8 + NumNeeded + IMG_MIN_CAPACITY;
  U64 Total = NewCap + pBlock->FrontRoom;
  if (Total > 0xFFFFFFFFu || Total > (U64)SIZE_MAX) {
    Total = (U64)pBlock->FrontRoom + pBlock->NumBytes + NumNeeded;
    if (Total > 0xFFFFFFFFu || Total > (U64)SIZE_MAX) {
      return -1;
    }
    NewCap = Total - pBlock->FrontRoom;
  }
  U8* pBuf = (U8*)SYS_MEM_Realloc(_GetBuffer(pBlock), (size_t)Total);
  if (pBuf == NULL) {
    return -1;
  }
  pBlock->pData = pBuf + pBlock->FrontRoom;
  pBlock->Capacity = (U32)NewCap;
  return 0;
}

/* Makes sure NumNeeded bytes can be put in front of the contents. The new
 * room in front is half the contents on top of what is needed, so a range
 * built from descending records, or joined to ranges in front of it, moves
 * its bytes only now and then; the bytes are copied once, straight to their
 * new place. */
static int _GrowFront(IMG_BLOCK* pBlock, U32 NumNeeded) {
  if (pBlock->FrontRoom >= NumNeeded) {
    return 0;
  }
  U64 NewFront = (U64)NumNeeded + pBlock->NumBytes / 2 + IMG_MIN_CAPACITY;
  U64 Total = NewFront + pBlock->Capacity;
  if (Total > 0xFFFFFFFFu || Total > (U64)SIZE_MAX) {
    NewFront = NumNeeded;
    Total = NewFront + pBlock->Capacity;
    if (Total > 0xFFFFFFFFu || Total > (U64)SIZE_MAX) {
      return -1;
    }
  }
  U8* pBuf = (U8*)SYS_MEM_AllocEx((size_t)Total, "IMG contents");
  if (pBuf == NULL) {
    return -1;
  }
  memcpy(pBuf + NewFront, pBlock->pData, pBlock->NumBytes);
  SYS_MEM_Free(_GetBuffer(pBlock));
  pBlock->pData = pBuf + NewFront;
  pBlock->FrontRoom = (U32)NewFront;
  return 0;
}

static void _PutBytes(U8* pDest, U32 NumBytes, const U8* pData, int Fill) {
  if (pData) {
    memcpy(pDest, pData, NumBytes);
  } else {
    memset(pDest, Fill & 0xFF, NumBytes);
  }
}

static IMG_BLOCK* _NewBlock(U32 Addr, U32 NumBytes, const U8* pData, int Fill) {
  IMG_BLOCK* pBlock = (IMG_BLOCK*)SYS_MEM_AllocEx(sizeof(IMG_BLOCK), "IMG block");
  if (pBlock == NULL) {
    return NULL;
  }
  memset(pBlock, 0, sizeof(*pBlock));
  pBlock->Addr = Addr;
  pBlock->NumBytes = NumBytes;
  if (pData || Fill >= 0) {
    U32 Cap = NumBytes > IMG_MIN_CAPACITY ? NumBytes : IMG_MIN_CAPACITY;
    pBlock->pData = (U8*)SYS_MEM_AllocEx(Cap, "IMG contents");
    if (pBlock->pData == NULL) {
      SYS_MEM_Free(pBlock);
      return NULL;
    }
    pBlock->Capacity = Cap;
    _PutBytes(pBlock->pData, NumBytes, pData, Fill);
  }
  return pBlock;
}

/* First block that holds Addr or lies after it (NULL when none). */
static IMG_BLOCK* _FindFrom(DATA_IMAGE* pImg, U32 Addr) {
  IMG_BLOCK* pPrev = IMG_INDEX_FindAtOrBefore(_Index(pImg), Addr);
  if (pPrev == NULL) {
    return pImg->pFirst;
  }
  return _GetEnd(pPrev) > Addr ? pPrev : pPrev->pNext;
}

/* Joins pSecond (which starts where pFirst ends) into pFirst. The bytes of
 * one block are copied into the room of the other: into a block that has
 * the room already when one does, else into the larger one, so a file that
 * fills holes between large ranges does not copy the large ranges again and
 * again. */
static void _Join(DATA_IMAGE* pImg, IMG_BLOCK* pFirst, IMG_BLOCK* pSecond) {
  if ((U64)pFirst->NumBytes + pSecond->NumBytes > 0xFFFFFFFFu) {
    return; /* only a range covering the whole address space gets here */
  }
  if (pFirst->pData) {
    int FirstHasRoom = pFirst->Capacity - pFirst->NumBytes >= pSecond->NumBytes;
    int SecondHasRoom = pSecond->FrontRoom >= pFirst->NumBytes;
    int IntoSecond = SecondHasRoom && !FirstHasRoom;
    if (!FirstHasRoom && !SecondHasRoom) {
      IntoSecond = pSecond->NumBytes > pFirst->NumBytes;
    }
    if (IntoSecond) {
      if (_GrowFront(pSecond, pFirst->NumBytes) != 0) {
        return; /* stays two touching blocks; every byte is still stored */
      }
      U8* pDest = pSecond->pData - pFirst->NumBytes;
      memcpy(pDest, pFirst->pData, pFirst->NumBytes);
      SYS_MEM_Free(_GetBuffer(pFirst));
      pFirst->pData = pDest;
      pFirst->FrontRoom = pSecond->FrontRoom - pFirst->NumBytes;
      pFirst->Capacity = pSecond->Capacity + pFirst->NumBytes;
      pSecond->pData = NULL;
    } else {
      if (_GrowBack(pFirst, pSecond->NumBytes) != 0) {
        return;
      }
      memcpy(pFirst->pData + pFirst->NumBytes, pSecond->pData, pSecond->NumBytes);
    }
  }
  pFirst->NumBytes += pSecond->NumBytes;
  pFirst->pNext = pSecond->pNext;
  IMG_INDEX_Remove(_Index(pImg), pSecond->Addr);
  if (pImg->pLast == pSecond) {
    pImg->pLast = pFirst;
  }
  pImg->NumBlocks--;
  pImg->pCursor = NULL;
  _FreeBlock(pSecond);
}

DATA_IMAGE* IMG_Create(void) {
  DATA_IMAGE* pImg = (DATA_IMAGE*)SYS_MEM_AllocEx(sizeof(DATA_IMAGE), "DATA_IMAGE");
  if (pImg == NULL) {
    return NULL;
  }
  memset(pImg, 0, sizeof(*pImg));
  pImg->pIndex = IMG_INDEX_Create();
  if (pImg->pIndex == NULL) {
    SYS_MEM_Free(pImg);
    return NULL;
  }
  pImg->ModCnt = 1;
  pImg->Lock = SYS_MUTEX_Create(NULL); /* a missing lock is made on the first request */
  return pImg;
}

int IMG_Delete(DATA_IMAGE* pImg) {
  if (pImg == NULL) {
    return 0;
  }
  SYS_MUTEX_Delete(&pImg->Lock);
  IMG_BLOCK* pBlock = pImg->pFirst;
  while (pBlock) {
    IMG_BLOCK* pNext = pBlock->pNext;
    _FreeBlock(pBlock);
    pBlock = pNext;
  }
  IMG_INDEX_Delete(_Index(pImg));
  SYS_MEM_Free(pImg->paWrite);
  SYS_MEM_Free(pImg);
  return 0;
}

int IMG_AddData(DATA_IMAGE* pImg, U32 Addr, U32 NumBytes, const U8* pData, int Fill) {
  if (pImg == NULL) {
    return -1;
  }
  if (NumBytes == 0) {
    return 0; /* an empty range would read as "nothing stored" and end a walk early */
  }
  U64 End = (U64)Addr + NumBytes;
  if (End > IMG_ADDR_SPACE) {
    return -1;
  }
  int HasContents = (pData != NULL || Fill >= 0);
  IMG_BLOCK* pPrev;
  IMG_BLOCK* pNext;
  if (pImg->pLast && Addr >= pImg->pLast->Addr) {
    pPrev = pImg->pLast; /* the common case: a file in ascending order */
  } else {
    pPrev = IMG_INDEX_FindAtOrBefore(_Index(pImg), Addr);
  }
  pNext = pPrev ? pPrev->pNext : pImg->pFirst;
  if ((pPrev && _GetEnd(pPrev) > Addr) || (pNext && End > pNext->Addr)) {
    return -1;
  }
  pImg->ModCnt++;
  pImg->pCursor = NULL;
  /* Blocks with and without contents are never joined: a joined block could
   * not tell which of its bytes are stored. */
  int JoinPrev = pPrev && _GetEnd(pPrev) == Addr && (pPrev->pData != NULL) == HasContents &&
                 End - pPrev->Addr <= 0xFFFFFFFFu;
  int JoinNext = pNext && End == pNext->Addr && (pNext->pData != NULL) == HasContents &&
                 (U64)pNext->NumBytes + NumBytes <= 0xFFFFFFFFu;
  if (JoinPrev) {
    if (pPrev->pData) {
      if (_GrowBack(pPrev, NumBytes) != 0) {
        return -2;
      }
      _PutBytes(pPrev->pData + pPrev->NumBytes, NumBytes, pData, Fill);
    }
    pPrev->NumBytes += NumBytes;
    if (JoinNext) {
      _Join(pImg, pPrev, pNext);
    }
    return 0;
  }
  if (JoinNext) {
    if (pNext->pData) {
      if (_GrowFront(pNext, NumBytes) != 0) {
        return -2;
      }
      pNext->pData -= NumBytes;
      pNext->FrontRoom -= NumBytes;
      pNext->Capacity += NumBytes;
      _PutBytes(pNext->pData, NumBytes, pData, Fill);
    }
    IMG_INDEX_Rekey(_Index(pImg), pNext->Addr, Addr);
    pNext->Addr = Addr;
    pNext->NumBytes += NumBytes;
    return 0;
  }
  IMG_BLOCK* pBlock = _NewBlock(Addr, NumBytes, pData, Fill);
  if (pBlock == NULL) {
    return -2;
  }
  if (IMG_INDEX_Insert(_Index(pImg), pBlock) != 0) {
    _FreeBlock(pBlock);
    return -2;
  }
  if (pPrev) {
    pBlock->pNext = pPrev->pNext;
    pPrev->pNext = pBlock;
  } else {
    pBlock->pNext = pImg->pFirst;
    pImg->pFirst = pBlock;
  }
  if (pBlock->pNext == NULL) {
    pImg->pLast = pBlock;
  }
  pImg->NumBlocks++;
  return 0;
}

/* The byte at Addr: value | 0x100 from the newest pending write, the stored
 * byte, -1 when no block holds it, -2 when its block has no contents. */
static int _ReadByte(DATA_IMAGE* pImg, U32 Addr) {
  for (U32 i = pImg->NumWrites; i > 0; i--) {
    if (pImg->paWrite[i - 1].Addr == Addr) {
      return (int)(pImg->paWrite[i - 1].Value & 0xFF) | 0x100;
    }
  }
  IMG_BLOCK* pBlock = _FindFrom(pImg, Addr);
  if (pBlock == NULL || pBlock->Addr > Addr) {
    return -1;
  }
  if (pBlock->pData == NULL) {
    return -2;
  }
  return pBlock->pData[Addr - pBlock->Addr];
}

U32 IMG_GetData(DATA_IMAGE* pImg, U32 Start, U32 End, U32 MaxGap, U8 FillByte, U8* pData,
                U8* pValid, U32* pRunStart, U32 MaxLen, unsigned LowAlignBits,
                unsigned HighAlignBits) {
  if (pImg == NULL || MaxLen == 0 || Start > End) {
    return 0;
  }
  IMG_BLOCK* pBlock = NULL;
  /* A walk of ascending runs finds its block at the cursor or one step on. */
  if (pImg->pCursor && Start >= pImg->pCursor->Addr) {
    IMG_BLOCK* p = pImg->pCursor;
    for (int Steps = 0; p && Steps < 4; Steps++) {
      if (_GetEnd(p) > Start) {
        pBlock = p;
        break;
      }
      p = p->pNext;
    }
    if (pBlock == NULL && p != NULL) {
      pBlock = _FindFrom(pImg, Start);
    }
  } else {
    pBlock = _FindFrom(pImg, Start);
  }
  if (pBlock == NULL || pBlock->Addr > End) {
    return 0;
  }
  pImg->pCursor = pBlock;
  U64 Limit = (U64)End + 1;
  U64 RunStart = pBlock->Addr > Start ? pBlock->Addr : Start;
  U64 RunEnd = _GetEnd(pBlock) < Limit ? _GetEnd(pBlock) : Limit;
  if (MaxGap != 0) {
    for (IMG_BLOCK* p = pBlock->pNext; p && p->Addr <= End && RunEnd - RunStart < MaxLen;
         p = p->pNext) {
      if (p->Addr - RunEnd > MaxGap) {
        break;
      }
      RunEnd = _GetEnd(p) < Limit ? _GetEnd(p) : Limit;
      pImg->pCursor = p;
    }
  }
  if (LowAlignBits != 0) {
    U64 Mask = LowAlignBits >= 32 ? 0xFFFFFFFFu : (((U64)1 << LowAlignBits) - 1);
    RunStart &= ~Mask;
  }
  U64 HighUnit = HighAlignBits >= 32 ? IMG_ADDR_SPACE : ((U64)1 << HighAlignBits);
  RunEnd = (RunEnd + HighUnit - 1) / HighUnit * HighUnit;
  U64 Len = RunEnd - RunStart;
  if (Len > MaxLen) {
    U64 Excess = (RunStart + MaxLen) % HighUnit;
    Len = Excess < MaxLen ? MaxLen - Excess : MaxLen;
  }
  if (pData || pValid) {
    if (pData) {
      memset(pData, FillByte, (size_t)Len);
    }
    if (pValid) {
      memset(pValid, 0, (size_t)Len);
    }
    U64 Stop = RunStart + Len;
    for (IMG_BLOCK* p = _FindFrom(pImg, (U32)RunStart); p && p->Addr < Stop; p = p->pNext) {
      if (p->pData == NULL) {
        continue;
      }
      U64 From = p->Addr > RunStart ? p->Addr : RunStart;
      U64 To = _GetEnd(p) < Stop ? _GetEnd(p) : Stop;
      if (pData) {
        memcpy(pData + (From - RunStart), p->pData + (From - p->Addr), (size_t)(To - From));
      }
      if (pValid) {
        memset(pValid + (From - RunStart), 1, (size_t)(To - From));
      }
    }
    /* Oldest first, so the newest pending write to an address wins. */
    for (U32 i = 0; i < pImg->NumWrites; i++) {
      U64 Addr = pImg->paWrite[i].Addr;
      if (Addr >= RunStart && Addr < Stop) {
        if (pData) {
          pData[Addr - RunStart] = (U8)pImg->paWrite[i].Value;
        }
        if (pValid) {
          pValid[Addr - RunStart] = 1;
        }
      }
    }
  }
  if (Len != 0 && pRunStart) {
    *pRunStart = (U32)RunStart;
  }
  return (U32)Len;
}

int IMG_CommitWrites(DATA_IMAGE* pImg) {
  if (IMG_Lock(pImg) != 0) {
    return 1;
  }
  int r = 0;
  for (U32 i = 0; i < pImg->NumWrites; i++) {
    U32 Addr = pImg->paWrite[i].Addr;
    U8 Value = (U8)pImg->paWrite[i].Value;
    IMG_BLOCK* pBlock = _FindFrom(pImg, Addr);
    if (pBlock && pBlock->Addr <= Addr) {
      if (pBlock->pData) {
        pBlock->pData[Addr - pBlock->Addr] = Value;
      } else {
        r = 1; /* a range without contents cannot hold a value */
      }
    } else if (IMG_AddData(pImg, Addr, 1, &Value, -1) != 0) {
      r = 1;
    }
  }
  SYS_MEM_Free(pImg->paWrite);
  pImg->paWrite = NULL;
  pImg->NumWrites = 0;
  pImg->WriteCapacity = 0;
  pImg->ModCnt = 0;
  pImg->pCursor = NULL;
  IMG_Unlock(pImg);
  return r;
}

int IMG_Lock(DATA_IMAGE* pImg) {
  if (pImg == NULL) {
    return -2;
  }
  if (pImg->Lock == NULL) {
    pImg->Lock = SYS_MUTEX_Create(NULL);
    if (pImg->Lock == NULL) {
      return -2;
    }
  }
  return SYS_MUTEX_Lock(pImg->Lock, IMG_LOCK_TIMEOUT_MS) == 0 ? 0 : -1;
}

void IMG_Unlock(DATA_IMAGE* pImg) {
  if (pImg) {
    SYS_MUTEX_Unlock(pImg->Lock);
  }
}

/*********************************************************************
 * Slot table operations: each takes the image's lock for its duration;
 * an operation that cannot get the lock does nothing and reports -1.
 */

static U32 _GetFirstAddr(DATA_IMAGE* pImg) {
  if (IMG_Lock(pImg) != 0) {
    return 0;
  }
  U32 Addr = pImg->pFirst ? pImg->pFirst->Addr : 0;
  IMG_Unlock(pImg);
  return Addr;
}

static U32 _GetLastAddr(DATA_IMAGE* pImg) {
  if (IMG_Lock(pImg) != 0) {
    return 0;
  }
  U32 Addr = pImg->pLast ? (U32)(_GetEnd(pImg->pLast) - 1) : 0;
  IMG_Unlock(pImg);
  return Addr;
}

/* Reads NumBytes (1, 2 or 4) little-endian bytes. */
static int _ReadValue(DATA_IMAGE* pImg, U32 Addr, unsigned NumBytes, U32* pValue) {
  if ((U64)Addr + NumBytes > IMG_ADDR_SPACE) {
    return -1;
  }
  if (IMG_Lock(pImg) != 0) {
    return -1;
  }
  U32 Value = 0;
  int r = 0;
  for (unsigned i = 0; i < NumBytes; i++) {
    int v = _ReadByte(pImg, Addr + i);
    if (v < 0) {
      r = NumBytes == 1 ? v : -1;
      break;
    }
    if (v & 0x100) {
      r = 1;
    }
    Value |= (U32)(v & 0xFF) << (8 * i);
  }
  IMG_Unlock(pImg);
  if (r >= 0) {
    *pValue = Value;
  }
  return r;
}

static int _Read8(DATA_IMAGE* pImg, U32 Addr, U8* pValue) {
  U32 v;
  int r = _ReadValue(pImg, Addr, 1, &v);
  if (r >= 0) {
    *pValue = (U8)v;
  }
  return r;
}

static int _Read16(DATA_IMAGE* pImg, U32 Addr, U16* pValue) {
  U32 v;
  int r = _ReadValue(pImg, Addr, 2, &v);
  if (r >= 0) {
    *pValue = (U16)v;
  }
  return r;
}

static int _Read32(DATA_IMAGE* pImg, U32 Addr, U32* pValue) {
  return _ReadValue(pImg, Addr, 4, pValue);
}

static int _WriteValue(DATA_IMAGE* pImg, U32 Addr, unsigned NumBytes, U32 Value) {
  if ((U64)Addr + NumBytes > IMG_ADDR_SPACE) {
    return -1;
  }
  if (IMG_Lock(pImg) != 0) {
    return -1;
  }
  int r = 0;
  if (pImg->WriteCapacity - pImg->NumWrites < NumBytes) {
    U32 NewCap = pImg->WriteCapacity + IMG_WRITE_GROWTH;
    IMG_WRITE* pNew =
        (IMG_WRITE*)SYS_MEM_Realloc(pImg->paWrite, (size_t)NewCap * sizeof(IMG_WRITE));
    if (pNew == NULL) {
      r = -1;
    } else {
      pImg->paWrite = pNew;
      pImg->WriteCapacity = NewCap;
    }
  }
  if (r == 0) {
    for (unsigned i = 0; i < NumBytes; i++) {
      pImg->paWrite[pImg->NumWrites].Addr = Addr + i;
      pImg->paWrite[pImg->NumWrites].Value = (Value >> (8 * i)) & 0xFF;
      pImg->NumWrites++;
    }
    pImg->ModCnt++;
  }
  IMG_Unlock(pImg);
  return r;
}

static int _Write8(DATA_IMAGE* pImg, U32 Addr, U8 Value) {
  return _WriteValue(pImg, Addr, 1, Value);
}
static int _Write16(DATA_IMAGE* pImg, U32 Addr, U16 Value) {
  return _WriteValue(pImg, Addr, 2, Value);
}
static int _Write32(DATA_IMAGE* pImg, U32 Addr, U32 Value) {
  return _WriteValue(pImg, Addr, 4, Value);
}

static void _DecModCnt(DATA_IMAGE* pImg) {
  if (IMG_Lock(pImg) != 0) {
    return;
  }
  if (pImg->ModCnt != 0) {
    pImg->ModCnt--;
  }
  IMG_Unlock(pImg);
}

static void _DropWrites(DATA_IMAGE* pImg, U32 Addr) {
  if (IMG_Lock(pImg) != 0) {
    return;
  }
  U32 n = 0;
  for (U32 i = 0; i < pImg->NumWrites; i++) {
    if (pImg->paWrite[i].Addr != Addr) {
      pImg->paWrite[n++] = pImg->paWrite[i];
    }
  }
  pImg->NumWrites = n;
  IMG_Unlock(pImg);
}

static void _GetStatus(DATA_IMAGE* pImg, U8* pStatus) {
  pStatus[0] = 0;
  pStatus[1] = 0;
  if (IMG_Lock(pImg) != 0) {
    return;
  }
  pStatus[1] = pImg->ModCnt != 0 ? 1 : 0;
  IMG_Unlock(pImg);
}

const IMG_API IMG_Api = {
    _GetFirstAddr,
    _GetLastAddr,
    _Read8,
    _Read16,
    _Read32,
    _Write8,
    _Write16,
    _Write32,
    _DecModCnt,
    _DropWrites,
    {NULL, NULL, NULL},
    IMG_Delete,
    NULL,
    _GetStatus,
};
