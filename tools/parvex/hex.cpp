/*
 * Intel HEX reader.
 *
 * Record: ':' count(1) address(2, big-endian) type(1) data(count) checksum(1),
 * all as hexadecimal digit pairs; the bytes from the count to the checksum
 * sum to 0 (mod 256). Type 00 is data at base + address; 02 sets the base to
 * a segment (value << 4), 04 (and FF) to a linear upper half (value << 16);
 * every other type (01 end of file, 03, 05 ...) is checked and ignored, so
 * data records after an end-of-file record are read too.
 */
#include "readers.h"
#include "reader_text.h"

#define HEX_RECORD_MARK ':'
#define HEX_TYPE_DATA 0x00
#define HEX_TYPE_SEGMENT 0x02
#define HEX_TYPE_LINEAR 0x04
#define HEX_TYPE_LINEAR_ALT 0xFF

typedef struct {
  RDR_TEXT Text;
  U32 BaseAddr;
  U8 abRecord[256]; /* a count byte allows at most 255 data bytes */
} HEX_READER;

static void _ReadRecord(HEX_READER* pRd, DATA_IMAGE* pImg) {
  RDR_TEXT* pText = &pRd->Text;
  int c = RDR_SkipWhiteSpace(pText);
  if (c != HEX_RECORD_MARK) {
    if (c == 0) {
      RDR_SetError(pText, "Unexpected NUL character");
    } else {
      RDR_SetError(pText, "Unexpected character (Expected: %c, Found: %c)", HEX_RECORD_MARK, c);
    }
    return;
  }
  pText->Pos++;
  pText->Checksum = 0;
  U8 Count, AddrHi, AddrLo, Type, Checksum;
  if (RDR_ReadHexByte(pText, &Count) || RDR_ReadHexByte(pText, &AddrHi) ||
      RDR_ReadHexByte(pText, &AddrLo) || RDR_ReadHexByte(pText, &Type)) {
    return;
  }
  for (unsigned i = 0; i < Count; i++) {
    if (RDR_ReadHexByte(pText, &pRd->abRecord[i])) {
      return;
    }
  }
  U8 Sum = pText->Checksum;
  if (RDR_ReadHexByte(pText, &Checksum)) {
    return;
  }
  if (pText->Checksum != 0) {
    RDR_SetError(pText, "Checksum error !\nExpected: 0x%.2X, found: 0x%.2X", (U8)(0 - Sum),
                 Checksum);
    return;
  }
  U32 Offset = ((U32)AddrHi << 8) | AddrLo;
  switch (Type) {
  case HEX_TYPE_DATA: {
    U64 End = (U64)pRd->BaseAddr + Offset + Count;
    if (End > ((U64)1 << 32)) {
      RDR_SetError(pText, "Data beyond address 0xFFFFFFFF");
    } else if (IMG_AddData(pImg, pRd->BaseAddr + Offset, Count, pRd->abRecord, -1) != 0) {
      RDR_SetError(pText, "Areas overlap");
    }
    break;
  }
  case HEX_TYPE_SEGMENT:
  case HEX_TYPE_LINEAR:
  case HEX_TYPE_LINEAR_ALT: {
    /* Without its two bytes the base would come from an earlier record. */
    if (Count < 2) {
      RDR_SetError(pText, "Address record without address");
      break;
    }
    U32 Value = ((U32)pRd->abRecord[0] << 8) | pRd->abRecord[1];
    pRd->BaseAddr = Type == HEX_TYPE_SEGMENT ? Value << 4 : Value << 16;
    break;
  }
  default:
    break;
  }
}

/* After a record: the end of the file, a Ctrl-Z or a line end. */
static void _ReadLineEnd(RDR_TEXT* pText) {
  int c = RDR_Peek(pText);
  if (c == RDR_EOF || c == RDR_CTRL_Z) {
    return;
  }
  if (c == '\r' || c == '\n') {
    RDR_SkipLineEnd(pText);
    return;
  }
  RDR_SetError(pText, "Expected CR or LF");
}

int HEX_Load(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize) {
  RDR_ERROR_BUFFER ErrBuf = {sError, ErrorSize};
  RDR_ERROR_FUNC* pfOnError = RDR_OnError;
  if (IMG_Lock(pImg) != 0) {
    return -1;
  }
  int r = 0;
  SYS_FILE_HANDLE hFile = SYS_FILE_Open(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ);
  if (hFile == SYS_FILE_INVALID_HANDLE) {
    RDR_ReportOpenError(pfOnError, &ErrBuf, sPath);
    r = -1;
  } else {
    HEX_READER* pRd = (HEX_READER*)SYS_MEM_AllocEx(sizeof(HEX_READER), "HEX reader");
    if (pRd == NULL || RDR_TextInit(&pRd->Text, hFile) != 0) {
      pfOnError(&ErrBuf, RDR_LEVEL_ERROR, "malloc Problem");
      r = -3;
    } else {
      RDR_TEXT* pText = &pRd->Text;
      pRd->BaseAddr = 0;
      int First = RDR_Peek(pText);
      if (pText->acError[0] != 0) {
        RDR_ReportLineError(pText, pfOnError, &ErrBuf); /* not readable at all */
        r = -5;
      } else if (First != HEX_RECORD_MARK) {
        pfOnError(&ErrBuf, RDR_LEVEL_ERROR, "Not a hex file");
        r = -4;
      } else {
        for (;;) {
          int c = RDR_SkipWhiteSpace(pText);
          if (pText->acError[0] != 0) {
            break; /* a read error while looking for the next record */
          }
          if (c == RDR_EOF || c == RDR_CTRL_Z) {
            break;
          }
          _ReadRecord(pRd, pImg);
          if (pText->acError[0] == 0) {
            _ReadLineEnd(pText);
          }
          if (pText->acError[0] != 0) {
            break;
          }
        }
        if (pText->acError[0] != 0) {
          RDR_ReportLineError(pText, pfOnError, &ErrBuf);
          r = -5;
        }
      }
    }
    if (pRd) {
      RDR_TextExit(&pRd->Text);
      SYS_MEM_Free(pRd);
    }
    SYS_FILE_Close(hFile);
  }
  pImg->ModCnt = 0;
  IMG_Unlock(pImg);
  return r;
}
