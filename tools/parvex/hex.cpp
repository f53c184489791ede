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

#include <stddef.h>

#define HEX_RECORD_MARK ':'
#define HEX_TYPE_DATA 0x00
#define HEX_TYPE_SEGMENT 0x02
#define HEX_TYPE_LINEAR 0x04
#define HEX_TYPE_LINEAR_ALT 0xFF

typedef struct {
  RDR_TEXT Text;
  U32 BaseAddr;     /* 0 until an address record sets it */
  U8 abRecord[256]; /* a count byte allows at most 255 data bytes */
} HEX_READER;
static_assert(offsetof(HEX_READER, Text) == 0, "the shared text load sees the reader as RDR_TEXT");

static void _ReadRecord(HEX_READER* pRd, DATA_IMAGE* pImg) {
  RDR_TEXT* pText = &pRd->Text;
  int c = RDR_SkipWhiteSpace(pText);
  if (c != HEX_RECORD_MARK) {
    if (c == 0) {
      RDR_SetError(pText, "Unexpected NUL character");
    } else {
      /* The byte as text: a control byte of the file would drive the
       * terminal, one that is no UTF-8 show as junk. */
      char acFound[2] = {(char)c, 0};
      char acEcho[8];
      RDR_SetError(pText, "Unexpected character (Expected: %c, Found: %s)", HEX_RECORD_MARK,
                   CONSOLE_EchoText(acEcho, sizeof(acEcho), acFound));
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
  if (RDR_ReadHexBytes(pText, pRd->abRecord, Count)) {
    return;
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
    } else {
      int r = IMG_AddData(pImg, pRd->BaseAddr + Offset, Count, pRd->abRecord, -1);
      if (r != 0) {
        RDR_SetError(pText, r == -2 ? "Out of memory" : "Areas overlap");
      }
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

/* A record and the line end behind it. */
static void _ReadRecordLine(void* pReader, DATA_IMAGE* pImg) {
  HEX_READER* pRd = (HEX_READER*)pReader;
  _ReadRecord(pRd, pImg);
  if (pRd->Text.acError[0] == 0) {
    _ReadLineEnd(&pRd->Text);
  }
}

static const RDR_TEXT_FORMAT _Format = {sizeof(HEX_READER), "HEX reader",     HEX_RECORD_MARK,
                                        "malloc Problem",   "Not a hex file", _ReadRecordLine};

int HEX_Load(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize) {
  return RDR_LoadText(pImg, sPath, sError, ErrorSize, &_Format);
}
