/*
 * Binary reader: the file's bytes, in order, from a base address on.
 */
#include "readers.h"
#include "reader_text.h"

/* Size of the pieces the file is read and stored in. */
#define BIN_PIECE_SIZE 32768u

static int _Read(SYS_FILE_HANDLE hFile, const char* sPath, DATA_IMAGE* pImg,
                 RDR_ERROR_BUFFER* pErrBuf, const void* pUser) {
  U32 BaseAddr = *(const U32*)pUser;
  U8* pBuf = (U8*)SYS_MEM_AllocEx(BIN_PIECE_SIZE, "BIN read buffer");
  if (pBuf == NULL) {
    RDR_OnError(pErrBuf, RDR_LEVEL_ERROR, "Could not read file. Out of memory.");
    return -1;
  }
  int r = 0;
  U64 Offset = 0;
  char acText[RDR_REPORT_SIZE];
  char acPath[CONSOLE_ECHO_SIZE];
  CONSOLE_EchoText(acPath, sizeof(acPath), sPath);
  /* A device or a pipe has no end to stop at: the null device would be read
   * until memory runs out. A file that cannot fit is refused before any of
   * it is read. */
  int Type = SYS_FILE_GetType(hFile);
  I64 Size = SYS_FILE_GetSize64(hFile);
  if (Type != SYS_FILE_TYPE_DISK) {
    UTIL_snprintf(acText, sizeof(acText), "Could not read file [%s]\nNot a file on a disk.",
                  acPath);
    RDR_OnError(pErrBuf, RDR_LEVEL_ERROR, acText);
    SYS_MEM_Free(pBuf);
    return -1;
  }
  if (Size > 0 && (U64)BaseAddr + (U64)Size > ((U64)1 << 32)) {
    UTIL_snprintf(acText, sizeof(acText), "File does not fit below 4 GB at base address 0x%.8X",
                  BaseAddr);
    RDR_OnError(pErrBuf, RDR_LEVEL_ERROR, acText);
    SYS_MEM_Free(pBuf);
    return -1;
  }
  for (;;) {
    int NumRead = SYS_FILE_Read(hFile, pBuf, BIN_PIECE_SIZE);
    if (NumRead == 0) {
      break;
    }
    if (NumRead < 0) {
      UTIL_snprintf(acText, sizeof(acText), "Could not read file [%s]", acPath);
      RDR_OnError(pErrBuf, RDR_LEVEL_ERROR, acText);
      r = -1;
      break;
    }
    /* Wrapping to address 0 would place the rest of the file there. */
    if ((U64)BaseAddr + Offset + (U32)NumRead > ((U64)1 << 32)) {
      UTIL_snprintf(acText, sizeof(acText), "File does not fit below 4 GB at base address 0x%.8X",
                    BaseAddr);
      RDR_OnError(pErrBuf, RDR_LEVEL_ERROR, acText);
      r = -1;
      break;
    }
    int Added = IMG_AddData(pImg, (U32)(BaseAddr + Offset), (U32)NumRead, pBuf, -1);
    if (Added != 0) {
      RDR_OnError(pErrBuf, RDR_LEVEL_ERROR,
                  Added == -2 ? "Could not read file. Out of memory." : "Areas overlap");
      r = -1;
      break;
    }
    Offset += (U32)NumRead;
  }
  SYS_MEM_Free(pBuf);
  return r;
}

int BIN_Load(DATA_IMAGE* pImg, const char* sPath, U32 BaseAddr, char* sError, unsigned ErrorSize) {
  return RDR_Load(pImg, sPath, sError, ErrorSize, _Read, &BaseAddr);
}
