/*
 * Motorola S-record reader.
 *
 * Record: 'S' type(digit) count(1) address data checksum(1), bytes as
 * hexadecimal digit pairs; the count covers address, data and checksum, and
 * the bytes from the count to the checksum sum to 0xFF (mod 256). S1, S2 and
 * S3 carry data at a 16-, 24- or 32-bit big-endian address; every other type
 * (header, count, start address ...) is checked and ignored.
 */
#include "readers.h"
#include "reader_text.h"

#include <stddef.h>

#define MOT_RECORD_MARK 'S'

typedef struct {
  RDR_TEXT Text;
  U8 abRecord[256]; /* address and data: at most 254 bytes behind a count byte */
} MOT_READER;
static_assert(offsetof(MOT_READER, Text) == 0, "the shared text load sees the reader as RDR_TEXT");

/* Bytes of the address field by record type; 0 for the reserved S4. */
static const U8 _aAddrSize[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

static void _ReadRecord(void* pReader, DATA_IMAGE* pImg) {
  MOT_READER* pRd = (MOT_READER*)pReader;
  RDR_TEXT* pText = &pRd->Text;
  pText->Checksum = 0;
  int c = RDR_SkipWhiteSpace(pText);
  if (c != MOT_RECORD_MARK) {
    RDR_SetError(pText, c == 0 ? "Unexpected NUL character" : "Unexpected character");
    return;
  }
  pText->Pos++;
  c = RDR_SkipWhiteSpace(pText);
  if (c < '0' || c > '9') {
    RDR_SetError(pText, "Unexpected character");
    return;
  }
  pText->Pos++;
  int Type = c - '0';
  U8 Count, Checksum;
  if (RDR_ReadHexByte(pText, &Count)) {
    return;
  }
  /* A count that does not cover the address and the checksum leaves no data
   * length; taking it anyway would read bytes of another record. */
  unsigned AddrSize = _aAddrSize[Type];
  if (Count < AddrSize + 1 || Count == 0) {
    RDR_SetError(pText, "Byte count 0x%.2X too small for an S%d record", Count, Type);
    return;
  }
  if (RDR_ReadHexBytes(pText, pRd->abRecord, Count - 1u)) {
    return;
  }
  U8 Sum = pText->Checksum;
  if (RDR_ReadHexByte(pText, &Checksum)) {
    return;
  }
  if (pText->Checksum != 0xFF) {
    RDR_SetError(pText, "Checksum error! Checksum in file: 0x%.2X, checksum calculated 0x%.2X",
                 Checksum, (U8)~Sum);
    return;
  }
  if (Type < 1 || Type > 3) {
    return;
  }
  U32 Addr = 0;
  for (unsigned i = 0; i < AddrSize; i++) {
    Addr = (Addr << 8) | pRd->abRecord[i];
  }
  U32 NumBytes = Count - AddrSize - 1;
  if ((U64)Addr + NumBytes > ((U64)1 << 32)) {
    RDR_SetError(pText, "Data beyond address 0xFFFFFFFF");
  } else {
    int r = IMG_AddData(pImg, Addr, NumBytes, pRd->abRecord + AddrSize, -1);
    if (r != 0) {
      RDR_SetError(pText, r == -2 ? "Out of memory" : "Areas overlap");
    }
  }
}

static const RDR_TEXT_FORMAT _Format = {sizeof(MOT_READER), "MOT reader",     MOT_RECORD_MARK,
                                        "Malloc problem",   "Not a mot file", _ReadRecord};

int MOT_Load(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize) {
  return RDR_LoadText(pImg, sPath, sError, ErrorSize, &_Format);
}
