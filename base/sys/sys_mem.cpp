/*
 * SYS: the heap of the Trovik tools. Running out of memory shows a box;
 * heap-debug mode frames every block with a header and a guard zone and
 * checks both when the block goes back.
 */
#include "sys/sys.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

/* Header layout as the 32-bit tools had it, pointer fields widened on
 * 64-bit hosts. */
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SYS_MEM_BLOCK) == 20, "SYS_MEM_BLOCK layout");
#else
static_assert(sizeof(SYS_MEM_BLOCK) == 32, "SYS_MEM_BLOCK layout");
#endif
static_assert(offsetof(SYS_MEM_BLOCK, sDescription) == 8, "SYS_MEM_BLOCK layout");

#define _TEXT_SIZE_ALLOC 64
#define _TEXT_SIZE_OVERFLOW 512

static std::atomic<int> _IsDebugMode;
static std::atomic<int> _ListLock; /* spin lock of the live-block list; the list changes briefly */
static SYS_MEM_BLOCK* _pFirst;     /* newest live block */

static void _Lock(void) {
  while (_ListLock.exchange(1, std::memory_order_acquire) != 0) {
  }
}

static void _Unlock(void) {
  _ListLock.store(0, std::memory_order_release);
}

void SYS_MEM_SetDebugMode(int OnOff) {
  _IsDebugMode = OnOff ? 1 : 0;
}

int SYS_MEM_GetDebugMode(void) {
  return _IsDebugMode;
}

static void _ReportOutOfMemory(const char* sFormat, size_t NumBytes) {
  char acText[_TEXT_SIZE_ALLOC];
  UTIL_snprintf(acText, sizeof(acText), sFormat, (unsigned long long)NumBytes);
  SYS_MessageBox(NULL, acText, "Error", SYS_MB_TOPMOST | SYS_MB_TASKMODAL | SYS_MB_ICONERROR);
}

/* A framed, listed block; NULL without a box when the heap fails. */
static void* _AllocDebug(size_t NumBytes, const char* sDescription) {
  if (NumBytes > 0xFFFFFFFFu - sizeof(SYS_MEM_BLOCK) - SYS_MEM_GUARD_SIZE) {
    return NULL; /* the header counts in 32 bits */
  }
  SYS_MEM_BLOCK* pBlock =
      (SYS_MEM_BLOCK*)malloc(sizeof(SYS_MEM_BLOCK) + NumBytes + SYS_MEM_GUARD_SIZE);
  if (pBlock == NULL) {
    return NULL;
  }
  U8* pUser = (U8*)(pBlock + 1);
  memset(pUser + NumBytes, SYS_MEM_GUARD_BYTE, SYS_MEM_GUARD_SIZE);
  pBlock->NumBytes = (U32)NumBytes;
  pBlock->Signature = SYS_MEM_SIGNATURE;
  pBlock->sDescription = sDescription;
  pBlock->pPrev = NULL;
  _Lock();
  pBlock->pNext = _pFirst;
  if (_pFirst) {
    _pFirst->pPrev = pBlock;
  }
  _pFirst = pBlock;
  _Unlock();
  return pUser;
}

void* SYS_MEM_AllocEx(size_t NumBytes, const char* sDescription) {
  void* p = _IsDebugMode ? _AllocDebug(NumBytes, sDescription) : malloc(NumBytes ? NumBytes : 1);
  if (p == NULL) {
    _ReportOutOfMemory("Failed to allocate 0x%.8llX bytes of memory!", NumBytes);
  }
  return p;
}

void* SYS_MEM_AllocZeroedEx(size_t NumBytes, const char* sDescription) {
  void* p;
  if (_IsDebugMode) {
    p = _AllocDebug(NumBytes, sDescription);
    if (p) {
      memset(p, 0, NumBytes);
    }
  } else {
    p = calloc(NumBytes ? NumBytes : 1, 1);
  }
  if (p == NULL) {
    _ReportOutOfMemory("Failed to allocate 0x%.8llX bytes of memory!", NumBytes);
  }
  return p;
}

void* SYS_MEM_Alloc(size_t NumBytes) {
  return SYS_MEM_AllocEx(NumBytes, NULL);
}

int _SYS_MEM_CheckBlock(SYS_MEM_BLOCK* pHeader) {
  char acText[_TEXT_SIZE_OVERFLOW];
  if (pHeader == NULL) {
    return 0;
  }
  if (pHeader->Signature != SYS_MEM_SIGNATURE) {
    SYS_MessageBox(NULL, "Wrong alloc signature in memory block !", " Debug Error",
                   SYS_MB_TOPMOST | SYS_MB_TASKMODAL | SYS_MB_ICONWARNING);
    return -1;
  }
  const U8* pGuard = (const U8*)(pHeader + 1) + pHeader->NumBytes;
  /* Reports how far the damage reaches: the last damaged guard byte, counted
   * from the first byte behind the caller's. */
  int Extent = 0;
  for (int i = 0; i < SYS_MEM_GUARD_SIZE; i++) {
    if (pGuard[i] != SYS_MEM_GUARD_BYTE) {
      Extent = i + 1;
    }
  }
  if (Extent) {
    UTIL_snprintf(acText, sizeof(acText), "Buffer overflow in memory block. %d bytes overflowed.",
                  Extent);
    SYS_MessageBox(NULL, acText, " Debug Error",
                   SYS_MB_TOPMOST | SYS_MB_TASKMODAL | SYS_MB_ICONWARNING);
    return -1;
  }
  return 0;
}

void SYS_MEM_Free(void* p) {
  if (p == NULL) {
    return;
  }
  if (!_IsDebugMode) {
    free(p);
    return;
  }
  SYS_MEM_BLOCK* pBlock = (SYS_MEM_BLOCK*)p - 1;
  if (_SYS_MEM_CheckBlock(pBlock) != 0) {
    return; /* a damaged block never reaches free(); it stays listed */
  }
  memset(p, SYS_MEM_GUARD_BYTE, pBlock->NumBytes);
  _Lock();
  if (pBlock->pPrev) {
    pBlock->pPrev->pNext = pBlock->pNext;
  } else {
    _pFirst = pBlock->pNext;
  }
  if (pBlock->pNext) {
    pBlock->pNext->pPrev = pBlock->pPrev;
  }
  _Unlock();
  free(pBlock);
}

void* SYS_MEM_Realloc(void* p, size_t NumBytes) {
  if (!_IsDebugMode) {
    return realloc(p, NumBytes ? NumBytes : 1);
  }
  if (p == NULL) {
    return SYS_MEM_AllocEx(NumBytes, NULL);
  }
  SYS_MEM_BLOCK* pBlock = (SYS_MEM_BLOCK*)p - 1;
  if (_SYS_MEM_CheckBlock(pBlock) != 0) {
    return NULL;
  }
  void* pNew = _AllocDebug(NumBytes, pBlock->sDescription);
  if (pNew == NULL) {
    _ReportOutOfMemory("Failed to reallocate 0x%.8llX bytes of memory!", NumBytes);
    return NULL;
  }
  memcpy(pNew, p, NumBytes < pBlock->NumBytes ? NumBytes : pBlock->NumBytes);
  SYS_MEM_Free(p);
  return pNew;
}
