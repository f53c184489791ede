/*
 * IMG: the sparse data image of a programming data file.
 *
 * An image maps 32-bit addresses to bytes: a sorted, singly linked list of
 * stored ranges (blocks) plus a list of pending single-byte writes that win
 * over the stored bytes until they are committed. The readers fill one image
 * per input file, the S-record writer walks it in runs.
 *
 * Blocks are sorted by start address, never overlap and never touch (a range
 * that ends where the next begins is joined with it). Besides the list, an
 * ordered index maps each block's start address to the block, so that adding
 * a range in any order (descending, shuffled) finds its place without walking
 * the list, and a block keeps free room at both ends of its contents, so that
 * growing it at the front does not move its bytes each time.
 *
 * IMG_AddData and IMG_GetData do not lock; callers hold the image's lock
 * (IMG_Lock) around them. The operations behind the slot table IMG_API take
 * the lock themselves.
 */
#ifndef PARVEX_IMG_H
#define PARVEX_IMG_H

#include "sys/sys.h"
#include "util/util.h"

/* A stored range. */
typedef struct IMG_BLOCK IMG_BLOCK;
struct IMG_BLOCK {
  IMG_BLOCK* pNext;
  U8* pData;     /* first byte of the range; NULL for a range that records no contents */
  U32 Addr;      /* start address */
  U32 NumBytes;  /* length of the range; start + length may be exactly 2^32 */
  U32 Capacity;  /* bytes the buffer holds from pData on (room to append = Capacity - NumBytes) */
  U32 FrontRoom; /* free bytes in front of pData (room to prepend without moving the contents) */
};

/* A pending single-byte write. */
typedef struct {
  U32 Addr;
  U32 Value; /* the byte in the low 8 bits */
} IMG_WRITE;

typedef struct {
  IMG_BLOCK* pFirst; /* NULL when the image is empty */
  IMG_BLOCK* pLast;  /* cached last block; NULL means "not known" */
  U32 NumBlocks;
  U32 ModCnt;    /* 1 after creation, +1 per change, 0 after a load and a commit */
  U32 NumWrites; /* pending writes in paWrite, oldest first */
  U32 WriteCapacity;
  IMG_WRITE* paWrite;
  SYS_MUTEX Lock;     /* created with the image, or on the first lock request */
  IMG_BLOCK* pCursor; /* block found by the last run search; NULL after every change */
  void* pIndex;       /* ordered index start address -> block (IMG_INDEX, private) */
} DATA_IMAGE;

/* Bytes a contents buffer is created with at least, and the slack added on growth. */
#define IMG_MIN_CAPACITY 128u
/* Entries by which the pending-write array grows. */
#define IMG_WRITE_GROWTH 100u
/* How long a slot-table operation waits for the image's lock. */
#define IMG_LOCK_TIMEOUT_MS 10000u

DATA_IMAGE* IMG_Create(void);
int IMG_Delete(DATA_IMAGE* pImg);

/* Stores NumBytes bytes at Addr: from pData, or (pData NULL, Fill >= 0) the low
 * 8 bits of Fill, or (neither) the range alone without contents. 0 on success
 * (a length of 0 stores nothing); -1 when the range overlaps stored data or
 * runs past 0xFFFFFFFF, -2 when memory runs out; nothing is stored then. */
int IMG_AddData(DATA_IMAGE* pImg, U32 Addr, U32 NumBytes, const U8* pData, int Fill);

/* Fetches the first run of stored bytes in [Start, End] (End inclusive):
 * runs separated by holes of at most MaxGap bytes are merged (holes read as
 * FillByte, 0 in the valid mask), the run is widened down to a multiple of
 * 2^LowAlignBits and up to just before a multiple of 2^HighAlignBits, and cut
 * to at most MaxLen bytes. pData and pValid (MaxLen bytes each) and pRunStart
 * may be NULL. Returns the run's length, 0 when nothing is stored in the range. */
U32 IMG_GetData(DATA_IMAGE* pImg, U32 Start, U32 End, U32 MaxGap, U8 FillByte, U8* pData,
                U8* pValid, U32* pRunStart, U32 MaxLen, unsigned LowAlignBits,
                unsigned HighAlignBits);

/* Writes every pending write into the blocks; 0, or 1 when one could not be
 * placed. Clears the pending writes and the modification counter. */
int IMG_CommitWrites(DATA_IMAGE* pImg);

/* The image's lock: 0 when taken, -1 when the wait timed out, -2 for a NULL
 * image or a lock that cannot be created. */
int IMG_Lock(DATA_IMAGE* pImg);
void IMG_Unlock(DATA_IMAGE* pImg);

/* The module's slot table. Reads return a negative value when a byte is
 * absent, else 1 when a byte came from a pending write and 0 when all came
 * from blocks. Multi-byte values are little-endian. */
typedef struct {
  U32 (*pfGetFirstAddr)(DATA_IMAGE* pImg);                  /* 0 */
  U32 (*pfGetLastAddr)(DATA_IMAGE* pImg);                   /* 1 */
  int (*pfRead8)(DATA_IMAGE* pImg, U32 Addr, U8* pValue);   /* 2 */
  int (*pfRead16)(DATA_IMAGE* pImg, U32 Addr, U16* pValue); /* 3 */
  int (*pfRead32)(DATA_IMAGE* pImg, U32 Addr, U32* pValue); /* 4 */
  int (*pfWrite8)(DATA_IMAGE* pImg, U32 Addr, U8 Value);    /* 5 */
  int (*pfWrite16)(DATA_IMAGE* pImg, U32 Addr, U16 Value);  /* 6 */
  int (*pfWrite32)(DATA_IMAGE* pImg, U32 Addr, U32 Value);  /* 7 */
  void (*pfDecModCnt)(DATA_IMAGE* pImg);                    /* 8 */
  void (*pfDropWrites)(DATA_IMAGE* pImg, U32 Addr);         /* 9: every pending write to Addr */
  void* apReserved10[3];                                    /* 10, 11, 12 */
  int (*pfDelete)(DATA_IMAGE* pImg);                        /* 13 */
  void* pReserved14;                                        /* 14 */
  void (*pfGetStatus)(DATA_IMAGE* pImg, U8* pStatus);       /* 15: two bytes, [1] = modified */
} IMG_API;

extern const IMG_API IMG_Api;

#endif
