/*
 * Shared parts of the data-file readers (see reader_text.h).
 */
#include "reader_text.h"

#include <string.h>

void RDR_OnError(void* pContext, int Level, const char* sText) {
  RDR_ERROR_BUFFER* pErr = (RDR_ERROR_BUFFER*)pContext;
  // Only error-level texts are kept, and a missing context, buffer or buffer size turns the report
  // into nothing; each kept text replaces the buffer's earlier content.
  if (Level != RDR_LEVEL_ERROR || pErr == NULL || pErr->sBuffer == NULL || pErr->BufferSize == 0) {
    return;
  }
  UTIL_CopyString(pErr->sBuffer, sText, pErr->BufferSize);
}

void RDR_ReportOpenError(RDR_ERROR_FUNC* pfOnError, void* pContext, const char* sPath) {
  const char* sReason;
  char acKind[80];
  // When a kind text comes back it is reported instead of the system error, with "!" appended as
  // the fixed texts have.
  const char* sKind = SYS_FILE_GetReadReason(sPath, SYS_GetLastError());
  if (sKind) {
    UTIL_snprintf(acKind, sizeof(acKind), "%s!", sKind);
  }
  // A kind text forces the SYS_ERROR_NOT_A_FILE branch, the only one that reads acKind, which is
  // filled just for that case.
  switch (sKind ? SYS_ERROR_NOT_A_FILE : SYS_GetLastError()) {
  case SYS_ERROR_NOT_A_FILE:
    sReason = acKind;
    break;
  case SYS_ERROR_FILE_NOT_FOUND:
    sReason = "File not found!";
    break;
  case SYS_ERROR_PATH_NOT_FOUND:
    sReason = "Path not found!";
    break;
  case SYS_ERROR_ACCESS_DENIED:
    sReason = "Access is denied!";
    break;
  case SYS_ERROR_INVALID_DRIVE:
    sReason = "Invalid drive!";
    break;
  case SYS_ERROR_INVALID_NAME:
    sReason = "The filename syntax is incorrect!";
    break;
  default:
    sReason = "Invalid file handle!";
    break;
  }
  char acText[RDR_REPORT_SIZE];
  char acPath[CONSOLE_ECHO_SIZE];
  // The path is echoed into its own buffer, and the whole report is bounded by RDR_REPORT_SIZE.
  UTIL_snprintf(acText, sizeof(acText), "Could not open file [%s]\n%s",
                CONSOLE_EchoText(acPath, sizeof(acPath), sPath), sReason);
  pfOnError(pContext, RDR_LEVEL_ERROR, acText);
}

int RDR_Load(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize,
             RDR_READ_FUNC* pfRead, const void* pUser) {
  RDR_ERROR_BUFFER ErrBuf = {sError, ErrorSize};
  // A lock that cannot be taken ends the load with -1 before the file is opened or the error
  // buffer written.
  if (IMG_Lock(pImg) != 0) {
    return -1;
  }
  int r;
  /* Only a regular file: a named pipe without a writer held the load. */
  SYS_FILE_HANDLE hFile = SYS_FILE_OpenToRead(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
  // A failed open reports its reason into the caller's buffer and skips pfRead.
  if (hFile == SYS_FILE_INVALID_HANDLE) {
    RDR_ReportOpenError(RDR_OnError, &ErrBuf, sPath);
    r = -1;
  } else {
    r = pfRead(hFile, sPath, pImg, &ErrBuf, pUser);
    SYS_FILE_Close(hFile);
  }
  // The modification counter is cleared on success and failure alike, while the lock is still
  // held.
  pImg->ModCnt = 0;
  IMG_Unlock(pImg);
  return r;
}

int RDR_TextInit(RDR_TEXT* pText, SYS_FILE_HANDLE hFile) {
  // Zeroing leaves NumChars and Pos at 0, so the first RDR_Peek triggers a refill, and leaves
  // acError empty.
  memset(pText, 0, sizeof(*pText));
  pText->hFile = hFile;
  pText->pBuf = (char*)SYS_MEM_AllocEx(RDR_TEXT_BUFFER_SIZE, "Text reader buffer");
  if (pText->pBuf == NULL) {
    return -1;
  }
  pText->pBuf[0] = 0;
  return 0;
}

void RDR_TextExit(RDR_TEXT* pText) {
  SYS_MEM_Free(pText->pBuf);
  pText->pBuf = NULL;
}

U32 RDR_TextRefill(RDR_TEXT* pText) {
  U32 NumUnread = pText->NumChars - pText->Pos;
  // At the end of the file, or with no buffer, nothing is moved or read and the unread count is
  // returned as is.
  if (pText->AtEnd || pText->pBuf == NULL) {
    return NumUnread;
  }
  // Source and destination overlap, hence memmove: Pos 59990 with NumChars 60000 moves 10
  // characters to the front and leaves room for 59990 more.
  memmove(pText->pBuf, pText->pBuf + pText->Pos, NumUnread);
  pText->Pos = 0;
  pText->NumChars = NumUnread;
  /* Only what fits behind the unread rest: the rest already takes room. */
  while (pText->NumChars < RDR_TEXT_MAX_CHARS) {
    int r = SYS_FILE_Read(pText->hFile, pText->pBuf + pText->NumChars,
                          RDR_TEXT_MAX_CHARS - pText->NumChars);
    if (r < 0) {
      RDR_SetError(pText, "Could not read file.");
      pText->AtEnd = 1;
      break;
    }
    if (r == 0) {
      pText->AtEnd = 1;
      break;
    }
    pText->NumChars += (U32)r;
    // Short reads are repeated until 1000 unread characters are buffered, the buffer is full, or
    // the file ends.
    if (pText->NumChars - pText->Pos >= 1000) {
      break; /* enough for a record; fill the rest on the next refill */
    }
  }
  // NumChars never exceeds RDR_TEXT_MAX_CHARS, so the NUL always fits in the last byte of the
  // buffer.
  pText->pBuf[pText->NumChars] = 0;
  return pText->NumChars - pText->Pos;
}

void RDR_SetError(RDR_TEXT* pText, const char* sFormat, ...) {
  // Only the first error is kept; later ones are dropped so the report names the first cause.
  if (pText->acError[0] != 0) {
    return;
  }
  va_list Args;
  va_start(Args, sFormat);
  UTIL_vsnprintf(pText->acError, sizeof(pText->acError), sFormat, &Args);
  va_end(Args);
}

void RDR_SkipLineEnd(RDR_TEXT* pText) {
  // Pos moves past the first character without checking it, which is why the caller must have seen
  // CR or LF there.
  int c = RDR_Peek(pText);
  pText->Pos++;
  pText->LineCnt++;
  // CR LF counts once; LF followed by CR counts as two line ends.
  if (c == '\r' && RDR_Peek(pText) == '\n') {
    pText->Pos++;
  }
}

int RDR_SkipWhiteSpace(RDR_TEXT* pText) {
  for (;;) {
    int c = RDR_Peek(pText);
    if (c == ' ' || c == '\t') {
      pText->Pos++;
    } else if (c == '\r' || c == '\n') {
      RDR_SkipLineEnd(pText);
    } else {
      return c;
    }
  }
}

int RDR_ReadHexByte(RDR_TEXT* pText, U8* pByte) {
  // Once an error is set nothing more is read, so a record reader can read several bytes in a row
  // and check once.
  if (pText->acError[0] != 0) {
    return -1;
  }
  int Hi = UTIL_GetHexDigitValue(RDR_Peek(pText));
  if (Hi >= 0) {
    pText->Pos++;
    int Lo = UTIL_GetHexDigitValue(RDR_Peek(pText));
    if (Lo >= 0) {
      pText->Pos++;
      *pByte = (U8)((Hi << 4) | Lo);
      // The checksum wraps at 256: bytes 0xF0 and 0x20 leave 0x10.
      pText->Checksum = (U8)(pText->Checksum + *pByte);
      return 0;
    }
  }
  // On a bad first digit Pos stays put; on a bad second digit Pos has already passed the first.
  RDR_SetError(pText, "Expected Hex character : 0..9, A..F");
  return -1;
}

int RDR_ReadHexBytes(RDR_TEXT* pText, U8* pDest, unsigned NumBytes) {
  for (unsigned i = 0; i < NumBytes; i++) {
    if (RDR_ReadHexByte(pText, &pDest[i])) {
      return -1;
    }
  }
  return 0;
}

void RDR_ReportLineError(RDR_TEXT* pText, RDR_ERROR_FUNC* pfOnError, void* pContext) {
  if (pText->acError[0] == 0) {
    return;
  }
  char acReport[RDR_REPORT_SIZE];
  UTIL_snprintf(acReport, sizeof(acReport), "Error in line %d: %s", pText->LineCnt + 1,
                pText->acError);
  pfOnError(pContext, RDR_LEVEL_ERROR, acReport);
}

static int _ReadText(SYS_FILE_HANDLE hFile, const char* sPath, DATA_IMAGE* pImg,
                     RDR_ERROR_BUFFER* pErrBuf, const void* pUser) {
  (void)sPath;
  const RDR_TEXT_FORMAT* pFormat = (const RDR_TEXT_FORMAT*)pUser;
  // ReaderSize covers the format's own state, which begins with an RDR_TEXT, so the same block
  // serves as both.
  void* pReader = SYS_MEM_AllocEx(pFormat->ReaderSize, pFormat->sReaderName);
  if (pReader != NULL) {
    memset(pReader, 0, pFormat->ReaderSize);
  }
  RDR_TEXT* pText = (RDR_TEXT*)pReader;
  int r = 0;
  if (pText == NULL || RDR_TextInit(pText, hFile) != 0) {
    RDR_OnError(pErrBuf, RDR_LEVEL_ERROR, pFormat->sNoMemory);
    r = -3;
  } else {
    // This first peek does the first refill, so a read error shows up here before the record mark
    // is checked.
    int First = RDR_Peek(pText);
    if (pText->acError[0] != 0) {
      RDR_ReportLineError(pText, RDR_OnError, pErrBuf); /* not readable at all */
      r = -5;
    } else if (First != pFormat->RecordMark) {
      RDR_OnError(pErrBuf, RDR_LEVEL_ERROR, pFormat->sWrongType);
      r = -4;
    } else {
      for (;;) {
        // Blank lines and spaces between records are skipped; Ctrl-Z or the end of the file ends
        // the records without error.
        int c = RDR_SkipWhiteSpace(pText);
        /* A read error while looking for the next record ends the file too. */
        if (pText->acError[0] != 0 || c == RDR_EOF || c == RDR_CTRL_Z) {
          break;
        }
        // The format's reader consumes one record; its failure is seen only through acError.
        pFormat->pfReadRecord(pReader, pImg);
        if (pText->acError[0] != 0) {
          break;
        }
      }
      if (pText->acError[0] != 0) {
        RDR_ReportLineError(pText, RDR_OnError, pErrBuf);
        r = -5;
      }
    }
  }
  // The text buffer is freed before the reader state that holds it.
  if (pText != NULL) {
    RDR_TextExit(pText);
    SYS_MEM_Free(pReader);
  }
  return r;
}

int RDR_LoadText(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize,
                 const RDR_TEXT_FORMAT* pFormat) {
  return RDR_Load(pImg, sPath, sError, ErrorSize, _ReadText, pFormat);
}
