/*
 * Aligned S-record writer (see writer.h).
 */
#include "writer.h"
#include "reader_text.h"

#include <string.h>

typedef struct {
  SYS_FILE_REPLACE pOut; /* the output's new contents */
  const char* sPath;
  char acError[MOT_ERROR_TEXT_SIZE]; /* the first failure of the save */
} MOT_WRITER;

#define MOT_END_RECORD "S9030000FC\r\n"
#define MOT_END_RECORD_LEN 12u
#define MOT_EMPTY_LINE_LEN 2u
/* A record line: "S", type, count, up to 4 address bytes, data, checksum, CR LF. */
#define MOT_LINE_MAX (2u + 2u + 8u + 2u * MOT_MAX_RECORD_DATA + 2u + 2u)

static const char _acHex[] = "0123456789ABCDEF";

/* Why the output could not be written, for the reasons a user can act on;
 * NULL when there is none to name. */
static const char* _OutputErrorReason(U32 Error, const char* sPath) {
  const char* sReason = SYS_FILE_GetWriteReason(sPath, Error);
  if (sReason) {
    return sReason;
  }
  switch (Error) {
  case SYS_ERROR_ACCESS_DENIED: return "Access denied";
  case SYS_ERROR_PATH_NOT_FOUND: return "Path not found";
  case SYS_ERROR_FILENAME_EXCED_RANGE: return "Filename too long";
  case SYS_ERROR_WRITE_PROTECT: return "Write protected";
  default: return NULL;
  }
}

/* Keeps the save's first failure: sLead, the reason the last error gives
 * and, for a file that could not be written at all, its path. */
static void _SetError(MOT_WRITER* pW, const char* sLead, int WithPath) {
  if (pW->acError[0] != 0) {
    return;
  }
  const char* sReason = _OutputErrorReason(SYS_GetLastError(), pW->sPath);
  char acPath[CONSOLE_ECHO_SIZE];
  UTIL_snprintf(pW->acError, sizeof(pW->acError), "%s%s%s%s%s%s", sLead, sReason ? " " : "",
                sReason ? sReason : "", sReason ? "." : "", WithPath ? "\n" : "",
                WithPath ? CONSOLE_EchoText(acPath, sizeof(acPath), pW->sPath) : "");
}

static void _Append(MOT_WRITER* pW, const char* pText, U32 NumChars) {
  if (SYS_FILE_ReplaceWrite(pW->pOut, pText, NumChars) != 0) {
    _SetError(pW, "Error writing file.", 0);
  }
}

static char* _PutByte(char* p, U8 b) {
  p[0] = _acHex[b >> 4];
  p[1] = _acHex[b & 15];
  return p + 2;
}

/* Appends one record line (type 1, 2, 3, or 9 for the end record) and returns
 * its length in characters, CR LF included. */
static U32 _MOT_WriteRecord(MOT_WRITER* pW, int Type, U32 Addr, U32 NumBytes, const U8* pData) {
  if (Type == 9) {
    _Append(pW, MOT_END_RECORD, MOT_END_RECORD_LEN);
    return MOT_END_RECORD_LEN;
  }
  char acLine[MOT_LINE_MAX];
  unsigned AddrSize = (unsigned)Type + 1;
  U8 Count = (U8)(AddrSize + NumBytes + 1);
  U8 Sum = Count;
  char* p = acLine;
  *p++ = 'S';
  *p++ = (char)('0' + Type);
  p = _PutByte(p, Count);
  for (unsigned i = AddrSize; i > 0; i--) {
    U8 b = (U8)(Addr >> (8 * (i - 1)));
    Sum = (U8)(Sum + b);
    p = _PutByte(p, b);
  }
  for (U32 i = 0; i < NumBytes; i++) {
    Sum = (U8)(Sum + pData[i]);
    p = _PutByte(p, pData[i]);
  }
  p = _PutByte(p, (U8)~Sum);
  *p++ = '\r';
  *p++ = '\n';
  U32 Len = (U32)(p - acLine);
  _Append(pW, acLine, Len);
  return Len;
}

static void _WriteEmptyLines(MOT_WRITER* pW, U64 NumChars) {
  for (; NumChars >= MOT_EMPTY_LINE_LEN; NumChars -= MOT_EMPTY_LINE_LEN) {
    _Append(pW, "\r\n", MOT_EMPTY_LINE_LEN);
  }
}

int MOT_IsValidAlignment(U32 LineAlign, U32 BlockAlign) {
  return LineAlign != 0 && (LineAlign & 1) == 0 && (BlockAlign & 1) == 0 && BlockAlign > 32;
}

/* The conditioning loop: walks the image in runs of at most 32 bytes and
 * cuts and pads so that every multiple of BlockAlign characters falls on a
 * line start. Every line has an even length, so the room left in a block is
 * even and is filled exactly by empty lines. */
static int _MOT_WriteConditioned(DATA_IMAGE* pImg, MOT_WRITER* pW, U32 LineAlign, U32 BlockAlign) {
  if (!MOT_IsValidAlignment(LineAlign, BlockAlign)) {
    return -1;
  }
  const U64 AddrSpace = (U64)1 << 32;
  const U64 Unit = 2 * (U64)LineAlign; /* characters of LineAlign data bytes */
  U64 NextAddr = 0;
  U64 NumChars = 0;
  int Done = 0;
  U8 abData[MOT_MAX_RECORD_DATA];
  while (!Done) {
    U32 Start = 0;
    U32 n = 0;
    /* Data that ends at 0xFFFFFFFF leaves nothing further to fetch. */
    if (NextAddr < AddrSpace) {
      n = IMG_GetData(pImg, (U32)NextAddr, 0xFFFFFFFFu, 0, 0xFF, abData, NULL, &Start,
                      MOT_MAX_RECORD_DATA, 0, 0);
    }
    int Type = 9;
    U64 Overhead = MOT_END_RECORD_LEN;
    if (n == 0) {
      Done = 1;
    } else {
      U64 LastAddr = (U64)Start + n - 1;
      Type = LastAddr <= 0xFFFF ? 1 : (LastAddr <= 0xFFFFFF ? 2 : 3);
      Overhead = 2 * (U64)Type + 10;
    }
    const U8* pData = abData;
    U64 Room = BlockAlign - NumChars % BlockAlign;
    if (Overhead + 2 * (U64)n > Room) {
      /* Fill the block with as many whole line-alignment units as fit. */
      if (!Done && Room > Overhead) {
        U32 NumFirst = (U32)((Room - Overhead) / Unit * LineAlign);
        if (NumFirst != 0) {
          U32 Len = _MOT_WriteRecord(pW, Type, Start, NumFirst, pData);
          NumChars += Len;
          Room -= Len;
          Start += NumFirst;
          pData += NumFirst;
          n -= NumFirst;
        }
      }
      if (Room < BlockAlign) {
        _WriteEmptyLines(pW, Room);
        NumChars += Room;
      }
      /* A block too small for a whole record: cut again at each boundary as
       * long as at least one unit fits into a block. */
      while (!Done && Overhead + 2 * (U64)n > BlockAlign && BlockAlign > Overhead) {
        U32 NumFirst = (U32)((BlockAlign - Overhead) / Unit * LineAlign);
        if (NumFirst == 0) {
          break;
        }
        U32 Len = _MOT_WriteRecord(pW, Type, Start, NumFirst, pData);
        _WriteEmptyLines(pW, BlockAlign - Len);
        NumChars += BlockAlign;
        Start += NumFirst;
        pData += NumFirst;
        n -= NumFirst;
      }
    }
    NumChars += _MOT_WriteRecord(pW, Type, Start, n, pData);
    NextAddr = (U64)Start + n;
  }
  return 0;
}

/* Begins replacing the output; a missing folder is made first, as a new
 * output in a new folder is asked for. */
static SYS_FILE_REPLACE _BeginOutput(const char* sPath) {
  SYS_FILE_REPLACE pOut = SYS_FILE_ReplaceBegin(sPath);
  if (pOut != NULL || SYS_GetLastError() != SYS_ERROR_PATH_NOT_FOUND) {
    return pOut;
  }
  unsigned Len = UTIL_GetStringLen(sPath);
  char* sFolder = (char*)SYS_MEM_AllocEx(Len + 1, "MOT_WRITER folder");
  if (sFolder == NULL) {
    SYS_SetLastError(SYS_ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  UTIL_CopyString(sFolder, sPath, Len + 1);
  while (Len > 0 && sFolder[Len - 1] != '/' && sFolder[Len - 1] != '\\') {
    Len--;
  }
  sFolder[Len > 1 ? Len - 1 : Len] = 0;
  int r = sFolder[0] ? SYS_CreateDirRecursive(sFolder) : -1;
  SYS_MEM_Free(sFolder);
  if (r != 0) {
    SYS_SetLastError(SYS_ERROR_PATH_NOT_FOUND);
    return NULL;
  }
  return SYS_FILE_ReplaceBegin(sPath);
}

int MOT_SaveConditioned(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize,
                        U32 LineAlign, U32 BlockAlign) {
  if (pImg == NULL) {
    return -1;
  }
  if (IMG_Lock(pImg) != 0) {
    return -1;
  }
  RDR_ERROR_BUFFER ErrBuf = {sError, ErrorSize};
  U32 ModCnt = pImg->ModCnt;
  IMG_CommitWrites(pImg);
  int r = 0;
  /* Checked before anything is created, so bad options never touch a file. */
  if (!MOT_IsValidAlignment(LineAlign, BlockAlign)) {
    r = -1;
  } else {
    MOT_WRITER* pW = (MOT_WRITER*)SYS_MEM_AllocEx(sizeof(MOT_WRITER), "MOT_WRITER");
    if (pW == NULL) {
      RDR_OnError(&ErrBuf, RDR_LEVEL_ERROR, "Could not write file. Out of memory.");
      r = -1;
    } else if (sPath == NULL || sPath[0] == 0) {
      RDR_OnError(&ErrBuf, RDR_LEVEL_ERROR, "Could not write file. Invalid filename.");
      r = -1;
    } else {
      memset(pW, 0, sizeof(*pW));
      pW->sPath = sPath;
      pW->pOut = _BeginOutput(sPath);
      if (pW->pOut == NULL) {
        _SetError(pW, "Could not write file.", 1);
      } else {
        r = _MOT_WriteConditioned(pImg, pW, LineAlign, BlockAlign);
        if (SYS_FILE_ReplaceFlush(pW->pOut) != 0) {
          _SetError(pW, "Error writing file.", 0);
        }
        if (r != 0 || pW->acError[0] != 0) {
          SYS_FILE_ReplaceAbort(pW->pOut);
        } else if (SYS_FILE_ReplaceCommit(pW->pOut) != 0) {
          _SetError(pW, "Could not write file.", 1);
        }
        pW->pOut = NULL;
      }
      if (pW->acError[0] != 0) {
        RDR_OnError(&ErrBuf, RDR_LEVEL_ERROR, pW->acError);
        r = -1;
      }
    }
    SYS_MEM_Free(pW);
  }
  if (r != 0) {
    pImg->ModCnt = ModCnt;
  }
  IMG_Unlock(pImg);
  return r;
}
