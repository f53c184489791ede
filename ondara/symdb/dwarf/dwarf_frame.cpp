// DWARF reader: call-frame information of ".debug_frame".
#include <cstdlib>
#include <cstring>

#include "symdb/dwarf/dwarf_private.h"

// Searches the section's CIEs linearly by section offset. The list keeps the order in which CIEs
// were first parsed, so an FDE that names a CIE read earlier gets that same record back and no
// second copy is made. Returns null when no CIE has that offset.
static DWARF_CIE* _FindCie(DWARF_FRAME_SECTION* pFs, uint64_t Offset) {
  for (DWARF_CIE* c = pFs->pFirstCie; c != NULL; c = c->pNext) {
    if (c->Offset == Offset) {
      return c;
    }
  }
  return NULL;
}

// Decodes one pointer in the LSB (DW_EH_PE) encoding. The low nibble picks the size and
// signedness, and a high nibble of 1 adds Base. 0xFF (omit) leaves *pValue untouched and succeeds.
// Example: Encoding 0x1B uses format 0xB, which reads a signed 4-byte value such as -16; the high
// nibble 1 adds Base 0x4000, giving 0x3FF0. Any format not listed reports an augmentation error.
static int _dwarf_frame_read_lsb_encoded(DWARF_DEBUG* pDebug, uint64_t* pValue, DWARF_CURSOR* pCur,
                                         uint8_t Encoding, uint64_t Base, DWARF_ERROR* pError) {
  if (Encoding == 0xFF) {
    return 0;
  }
  uint8_t Format = Encoding & 0x0F;
  switch (Format) {
  case 0x0:
    *pValue = _dwarf_cursor_read(pCur, pDebug->PointerSize);
    break;
  case 0x1:
    *pValue = _dwarf_cursor_uleb(pCur);
    break;
  case 0x2:
    *pValue = _dwarf_cursor_read(pCur, 2);
    break;
  case 0x3:
    *pValue = _dwarf_cursor_read(pCur, 4);
    break;
  case 0x4:
  case 0xC:
    *pValue = _dwarf_cursor_read(pCur, 8);
    break;
  case 0x9:
    *pValue = (uint64_t)_dwarf_cursor_sleb(pCur);
    break;
  case 0xA:
    *pValue = (uint64_t)_dwarf_cursor_read_signed(pCur, 2);
    break;
  case 0xB:
    *pValue = (uint64_t)_dwarf_cursor_read_signed(pCur, 4);
    break;
  default:
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_AUGMENTATION);
    return DWARF_E_FRAME_AUGMENTATION;
  }
  // Base is added only when the high nibble is 1 and the format is not 0. Every other high nibble
  // leaves the raw decoded value.
  if ((Encoding >> 4) == 1 && Format != 0) {
    *pValue += Base;
  }
  return 0;
}

// Walks the augmentation string after its leading 'z' and consumes the matching fields from the
// CIE's augmentation data, in the same order as the letters. Only the 'R' byte is kept: it is the
// encoding later used for the FDE's initial location and address range. 'L' and 'P' are read only
// to keep the position right. Any other letter stops with an augmentation error.
static int _dwarf_frame_parse_lsb_cie_augment(DWARF_DEBUG* pDebug, DWARF_CIE* pCie,
                                              DWARF_ERROR* pError) {
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pCie->pAugData, 0, pCie->AugLen);
  // Starting at index 1 relies on the caller reaching here only when sAugment[0] is 'z'.
  for (const char* p = pCie->sAugment + 1; *p != '\0'; p++) {
    switch (*p) {
    case 'L':
      (void)_dwarf_cursor_read(&Cur, 1);
      break;
    case 'P': {
      // The personality pointer is decoded with its own encoding byte and then dropped. Decoding
      // it, not skipping a fixed count, is what moves the cursor past it whatever its size. With
      // Base 0, a pc-relative personality pointer is not resolved.
      uint8_t Enc = (uint8_t)_dwarf_cursor_read(&Cur, 1);
      uint64_t v = 0;
      int Ret = _dwarf_frame_read_lsb_encoded(pDebug, &v, &Cur, Enc, 0, pError);
      if (Ret != 0) {
        return Ret;
      }
      break;
    }
    case 'R':
      pCie->FdeEncoding = (uint8_t)_dwarf_cursor_read(&Cur, 1);
      break;
    default:
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_AUGMENTATION);
      return DWARF_E_FRAME_AUGMENTATION;
    }
  }
  return 0;
}

// Reads the address_size and segment_size bytes that version 4 CIEs place before the code
// alignment factor. Versions 1 and 3 have neither field, so nothing is read for them. At least
// three bytes must be left before the two are read. The address size must be 1..8 and the segment
// size 0..8.
static int _ParseCFI_V4_Members(DWARF_DEBUG* pDebug, DWARF_CURSOR* pCur, DWARF_CIE* pCie,
                                DWARF_ERROR* pError) {
  if (pCie->Version < 4) {
    return 0;
  }
  if (_dwarf_cursor_left(pCur) < 3) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
    return DWARF_E_FRAME_LENGTH;
  }
  // Both bytes are fixed-size fields: they are consumed even when their values
  // are bad, so that the fields after them are read from the right place.
  uint8_t AddrSize = (uint8_t)_dwarf_cursor_read(pCur, 1);
  uint8_t SegSize = (uint8_t)_dwarf_cursor_read(pCur, 1);
  if (AddrSize == 0 || AddrSize > 8) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_CIE_ADDR_SIZE);
    return DWARF_E_CIE_ADDR_SIZE;
  }
  if (SegSize >= 9) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_CIE_SEG_SIZE);
    return DWARF_E_CIE_SEG_SIZE;
  }
  return 0;
}

// Reads the three fields that every CIE layout shares, in their fixed order. They are the code
// alignment factor (ULEB), the data alignment factor (SLEB) and the return address register.
// Version 1 stores that register as one byte; later versions store it as a ULEB. The cursor must
// already be past any augmentation-specific prefix.
static void _ReadCommon(DWARF_CIE* pCie, DWARF_CURSOR* pCur) {
  pCie->CodeAlign = _dwarf_cursor_uleb(pCur);
  pCie->DataAlign = _dwarf_cursor_sleb(pCur);
  pCie->RaReg = pCie->Version == 1 ? _dwarf_cursor_read(pCur, 1) : _dwarf_cursor_uleb(pCur);
}

// Reads the entry length at pCur; sets *pEnd to the entry's end.
static int _EntryLength(DWARF_DEBUG* pDebug, DWARF_CURSOR* pCur, uint64_t* pLength,
                        uint8_t* pLenSize, uint64_t* pEnd, DWARF_ERROR* pError) {
  // A 32-bit length of 0xFFFFFFFF marks the 64-bit format: the real length follows in 8 bytes.
  // LenSize 12 counts the escape plus those 8 bytes, and callers use it to pick 8-byte CIE ids and
  // pointers. Example: FF FF FF FF followed by 0x40 at offset 0x100 gives Length 0x40, LenSize 12
  // and End 0x10C + 0x40 = 0x14C.
  uint64_t Length = _dwarf_cursor_read(pCur, 4);
  *pLenSize = 4;
  if (Length == 0xFFFFFFFFu) {
    Length = _dwarf_cursor_read(pCur, 8);
    *pLenSize = 12;
  }
  // The length must fit in what the section has left after the length field, so End never passes
  // the section's end.
  if (pCur->Bad || Length > _dwarf_cursor_left(pCur)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
    return DWARF_E_FRAME_LENGTH;
  }
  *pLength = Length;
  *pEnd = pCur->Pos + Length;
  return 0;
}

// Parses the CIE at Offset once and caches it in pFs. A later request for the same offset, as when
// several FDEs share one CIE, returns the cached record. It then computes the next position as
// Offset + LengthSize + Length without reading the bytes again. On success *ppCie points at a
// record owned by pFs, and *pNextPos is the first byte after the entry.
static int _dwarf_frame_add_cie(DWARF_DEBUG* pDebug, DWARF_FRAME_SECTION* pFs, uint64_t Offset,
                                DWARF_CIE** ppCie, uint64_t* pNextPos, DWARF_ERROR* pError) {
  DWARF_SECTION* pSec = pFs->pSec;
  DWARF_CIE* pOld = _FindCie(pFs, Offset);
  if (pOld != NULL) {
    *ppCie = pOld;
    *pNextPos = Offset + pOld->LengthSize + pOld->Length;
    return 0;
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Offset, pSec->Size);
  uint64_t Length, End;
  uint8_t LenSize;
  int Ret = _EntryLength(pDebug, &Cur, &Length, &LenSize, &End, pError);
  if (Ret != 0) {
    return Ret;
  }
  // The CIE is linked into the list right after allocation, before its body is checked. Even a CIE
  // that fails further down therefore stays owned by pFs and is freed with the section.
  DWARF_CIE* pCie = (DWARF_CIE*)calloc(1, sizeof(DWARF_CIE));
  if (pCie == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pCie->pDebug = pDebug;
  // Index is the CIE's position in papCie, which _dwarf_frame_section_init fills in list order.
  pCie->Index = pFs->NumCie++;
  pCie->Offset = Offset;
  pCie->Length = Length;
  pCie->LengthSize = LenSize;
  if (pFs->pLastCie) {
    pFs->pLastCie->pNext = pCie;
  } else {
    pFs->pFirstCie = pCie;
  }
  pFs->pLastCie = pCie;
  // From here on, reads are bounded by the entry's own end and not by the section's end.
  Cur.End = End;
  (void)_dwarf_cursor_read(&Cur, LenSize == 12 ? 8 : 4); // id
  pCie->Version = (uint16_t)_dwarf_cursor_read(&Cur, 1);
  // Versions 1, 3 and 4 are accepted; 2 and anything above 4 are not.
  if (pCie->Version != 1 && pCie->Version != 3 && pCie->Version != 4) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_CIE_VERSION);
    return DWARF_E_CIE_VERSION;
  }
  pCie->sAugment = _dwarf_cursor_string(&Cur);
  if (pCie->sAugment == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
    return DWARF_E_FRAME_LENGTH;
  }
  const char* a = pCie->sAugment;
  // The augmentation string chooses one of three layouts. An empty string or "armcc+" reads the
  // optional version 4 fields, then the common fields. A leading 'z' reads the common fields, then
  // a length-prefixed augmentation block that is parsed letter by letter. "eh" reads a
  // pointer-sized EH data word before the common fields. Any other string reads none of these, and
  // the initial instructions are taken to start right after the string.
  if (*a == '\0' || strncmp(a, "armcc+", 6) == 0) {
    (void)_ParseCFI_V4_Members(pDebug, &Cur, pCie, pError); // reported, read on
    _ReadCommon(pCie, &Cur);
  } else if (a[0] == 'z') {
    _ReadCommon(pCie, &Cur);
    pCie->AugLen = _dwarf_cursor_uleb(&Cur);
    pCie->pAugData = _dwarf_cursor_block(&Cur, pCie->AugLen);
    if (pCie->pAugData == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
      return DWARF_E_FRAME_LENGTH;
    }
    Ret = _dwarf_frame_parse_lsb_cie_augment(pDebug, pCie, pError);
    if (Ret != 0) {
      return Ret;
    }
  } else if (a[0] == 'e' && a[1] == 'h') {
    pCie->EhData = _dwarf_cursor_read(&Cur, pDebug->PointerSize);
    _ReadCommon(pCie, &Cur);
  }
  // Bad is checked once here, after every read of whichever layout was chosen.
  if (Cur.Bad) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
    return DWARF_E_FRAME_LENGTH;
  }
  // The initial instructions run from the cursor to the entry's end. Example: End 0x30 with the
  // cursor at 0x1C gives InitInstLen 0x14.
  pCie->pInitInst = pSec->pData + Cur.Pos;
  pCie->InitInstLen = End - Cur.Pos;
  *ppCie = pCie;
  *pNextPos = End;
  return 0;
}

// Parses the FDE at Offset and links it into pFs before validating it, so a failure further down
// still leaves it to be freed with the section. Eh chooses the .eh_frame rules for the CIE pointer
// and the location fields. On success *pNextPos is the first byte after the entry.
static int _dwarf_frame_add_fde(DWARF_DEBUG* pDebug, DWARF_FRAME_SECTION* pFs, uint64_t Offset,
                                int Eh, uint64_t* pNextPos, DWARF_ERROR* pError) {
  DWARF_SECTION* pSec = pFs->pSec;
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Offset, pSec->Size);
  uint64_t Length, End;
  uint8_t LenSize;
  int Ret = _EntryLength(pDebug, &Cur, &Length, &LenSize, &End, pError);
  if (Ret != 0) {
    return Ret;
  }
  DWARF_FDE* pFde = (DWARF_FDE*)calloc(1, sizeof(DWARF_FDE));
  if (pFde == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pFde->pDebug = pDebug;
  pFde->pFrameSec = pFs;
  pFde->pStart = pSec->pData + Offset;
  pFde->Offset = Offset;
  pFde->Length = Length;
  if (pFs->pLastFde) {
    pFs->pLastFde->pNext = pFde;
  } else {
    pFs->pFirstFde = pFde;
  }
  pFs->pLastFde = pFde;
  pFs->NumFde++;
  Cur.End = End;
  uint64_t PtrPos = Cur.Pos;
  // With Eh, the CIE pointer is a 4-byte distance back from the pointer field itself. Example: a
  // field at 0x120 holding 0x20 names the CIE at 0x100. A zero distance, one reaching before the
  // section start, and a result outside the section are all rejected.
  if (Eh) {
    uint64_t v = _dwarf_cursor_read(&Cur, 4);
    if (Cur.Bad || v == 0 || v > PtrPos || PtrPos - v >= pSec->Size) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_FDE_CIE_POINTER);
      return DWARF_E_FDE_CIE_POINTER;
    }
    pFde->CieOffset = PtrPos - v;
  } else {
    // Without Eh, the field is an absolute section offset, 8 bytes wide in the 64-bit format.
    pFde->CieOffset = _dwarf_cursor_read(&Cur, LenSize == 12 ? 8 : 4);
    if (Cur.Bad || pFde->CieOffset >= pSec->Size) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_FDE_CIE_POINTER);
      return DWARF_E_FDE_CIE_POINTER;
    }
  }
  // The CIE must not be the FDE itself, or parsing it would recurse into this entry.
  if (pFde->CieOffset == Offset) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_FDE_CIE_POINTER);
    return DWARF_E_FDE_CIE_POINTER;
  }
  uint64_t Ignored;
  // The CIE is parsed on demand, so an FDE may come before the CIE it uses. When the section walk
  // reaches that CIE later, _dwarf_frame_add_cie returns the cached record.
  Ret = _dwarf_frame_add_cie(pDebug, pFs, pFde->CieOffset, &pFde->pCie, &Ignored, pError);
  if (Ret != 0) {
    return Ret;
  }
  if (Eh) {
    // The pc-relative base is the address of the initial-location field itself: the section's
    // address plus the field's offset in the section.
    uint64_t Base = pSec->Addr + Cur.Pos;
    Ret = _dwarf_frame_read_lsb_encoded(pDebug, &pFde->InitLoc, &Cur, pFde->pCie->FdeEncoding, Base,
                                        pError);
    if (Ret == 0) {
      // The address range is a length and not an address, so it is decoded with Base 0 even under
      // a pc-relative encoding.
      Ret = _dwarf_frame_read_lsb_encoded(pDebug, &pFde->AddrRange, &Cur, pFde->pCie->FdeEncoding,
                                          0, pError);
    }
    if (Ret != 0) {
      return Ret;
    }
    // FDE augmentation data exists only when the CIE's augmentation starts with 'z'. It is kept
    // here without being decoded.
    if (pFde->pCie->sAugment[0] == 'z') {
      pFde->AugLen = _dwarf_cursor_uleb(&Cur);
      pFde->pAugData = _dwarf_cursor_block(&Cur, pFde->AugLen);
    }
  } else {
    // Plain .debug_frame FDEs store both values as target-sized addresses.
    pFde->InitLoc = _dwarf_cursor_read(&Cur, pDebug->PointerSize);
    pFde->AddrRange = _dwarf_cursor_read(&Cur, pDebug->PointerSize);
  }
  if (Cur.Bad) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
    return DWARF_E_FRAME_LENGTH;
  }
  // The instructions take the rest of the entry, up to End.
  pFde->pInst = pSec->pData + Cur.Pos;
  pFde->InstLen = End - Cur.Pos;
  *pNextPos = End;
  return 0;
}

// Frees every CIE and FDE record, both index arrays and the section record itself. A null argument
// is accepted. The section bytes that the records point into are not freed here.
static void _FreeFrameSection(DWARF_FRAME_SECTION* pFs) {
  if (pFs == NULL) {
    return;
  }
  for (DWARF_CIE* c = pFs->pFirstCie; c != NULL;) {
    DWARF_CIE* n = c->pNext;
    free(c);
    c = n;
  }
  for (DWARF_FDE* f = pFs->pFirstFde; f != NULL;) {
    DWARF_FDE* n = f->pNext;
    free(f);
    f = n;
  }
  free(pFs->papCie);
  free(pFs->papFde);
  free(pFs);
}

// Walks the section from offset 0, entry by entry, using each entry's own length to find the next
// one. Each entry is handed to the CIE or the FDE parser according to its id. Any failure frees
// everything parsed so far and leaves *ppFs unset. On success it builds papCie and papFde in list
// order, and papFde gets one extra null slot after the last FDE.
static int _dwarf_frame_section_init(DWARF_DEBUG* pDebug, DWARF_FRAME_SECTION** ppFs,
                                     DWARF_SECTION* pSec, int Eh, DWARF_ERROR* pError) {
  DWARF_FRAME_SECTION* pFs = (DWARF_FRAME_SECTION*)calloc(1, sizeof(DWARF_FRAME_SECTION));
  if (pFs == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pFs->pSec = pSec;
  uint64_t Pos = 0;
  int Ret = 0;
  while (Pos < pSec->Size) {
    DWARF_CURSOR Cur;
    _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Pos, pSec->Size);
    uint64_t Length, End;
    uint8_t LenSize;
    Ret = _EntryLength(pDebug, &Cur, &Length, &LenSize, &End, pError);
    if (Ret != 0) {
      break;
    }
    // A zero length ends .eh_frame successfully, but in .debug_frame it is an error.
    if (Length == 0) {
      if (Eh) {
        break;
      }
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
      Ret = DWARF_E_FRAME_LENGTH;
      break;
    }
    uint64_t Id = _dwarf_cursor_read(&Cur, LenSize == 12 ? 8 : 4);
    // CIE ids differ by section. In .eh_frame a CIE's id is 0. In .debug_frame it is all ones:
    // 0xFFFFFFFF in the 32-bit format and ~0 in the 64-bit format.
    bool IsCie = Eh ? Id == 0 : (LenSize == 12 ? Id == ~(uint64_t)0 : Id == 0xFFFFFFFFu);
    uint64_t Next = End;
    if (Cur.Bad) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
      Ret = DWARF_E_FRAME_LENGTH;
      break;
    }
    if (IsCie) {
      DWARF_CIE* pCie;
      Ret = _dwarf_frame_add_cie(pDebug, pFs, Pos, &pCie, &Next, pError);
    } else {
      Ret = _dwarf_frame_add_fde(pDebug, pFs, Pos, Eh, &Next, pError);
    }
    if (Ret != 0) {
      break;
    }
    Pos = End; // every entry's own length says where the next begins
  }
  if (Ret == 0) {
    // At least one slot is allocated even when there are no CIEs, so a null result here can only
    // mean allocation failed.
    pFs->papCie = (DWARF_CIE**)calloc((size_t)(pFs->NumCie ? pFs->NumCie : 1), sizeof(void*));
    pFs->papFde = (DWARF_FDE**)calloc((size_t)(pFs->NumFde + 1), sizeof(void*));
    if (pFs->papCie == NULL || pFs->papFde == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      Ret = DWARF_E_MEMORY;
    }
  }
  if (Ret != 0) {
    _FreeFrameSection(pFs);
    return Ret;
  }
  // The lists hold exactly NumCie and NumFde records, and the arrays have NumCie (at least 1) and
  // NumFde+1 slots, so both fill loops stay in bounds.
  uint64_t i = 0;
  for (DWARF_CIE* c = pFs->pFirstCie; c != NULL; c = c->pNext) {
    pFs->papCie[i++] = c;
  }
  i = 0;
  for (DWARF_FDE* f = pFs->pFirstFde; f != NULL; f = f->pNext) {
    pFs->papFde[i++] = f;
  }
  *ppFs = pFs;
  return 0;
}

// Allocates a table with NumRules zeroed rules. If either allocation fails, it frees what it got
// and returns null.
static DWARF_REG_TABLE* _NewTable(uint32_t NumRules) {
  DWARF_REG_TABLE* t = (DWARF_REG_TABLE*)calloc(1, sizeof(DWARF_REG_TABLE));
  if (t == NULL) {
    return NULL;
  }
  t->paRules = (DWARF_REG_RULE*)calloc(NumRules, sizeof(DWARF_REG_RULE));
  if (t->paRules == NULL) {
    free(t);
    return NULL;
  }
  t->NumRules = NumRules;
  return t;
}

static void _FreeTable(DWARF_REG_TABLE* t) {
  if (t != NULL) {
    free(t->paRules);
    free(t);
  }
}

// Copies Cfa and the rules of pSrc into *ppDest, creating *ppDest with pSrc's size when it is
// null. If the sizes differ, only the shared prefix is copied, and any further destination rules
// get DWARF_FRAME_UNDEFINED as their Reg. Example: a 10-rule destination and an 8-rule source copy
// rules 0..7 and mark rules 8..9 undefined.
static int _dwarf_frame_regtable_copy(DWARF_DEBUG* pDebug, DWARF_REG_TABLE** ppDest,
                                      const DWARF_REG_TABLE* pSrc, DWARF_ERROR* pError) {
  if (pSrc == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_ARGUMENT;
  }
  if (*ppDest == NULL) {
    *ppDest = _NewTable(pSrc->NumRules);
    if (*ppDest == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      return DWARF_E_MEMORY;
    }
  }
  DWARF_REG_TABLE* d = *ppDest;
  d->Cfa = pSrc->Cfa;
  uint32_t n = d->NumRules < pSrc->NumRules ? d->NumRules : pSrc->NumRules;
  memcpy(d->paRules, pSrc->paRules, n * sizeof(DWARF_REG_RULE));
  for (uint32_t i = n; i < d->NumRules; i++) {
    d->paRules[i].Reg = DWARF_FRAME_UNDEFINED;
  }
  return 0;
}

// Runs CFA instructions over pTable and stops before the first advance that would move past ReqPC.
// *pRowPC ends as the location of the last row applied. Loc is the starting address; Caf scales
// advances and Daf scales offsets. Example: Loc 0x1000, Caf 1, ReqPC 0x1005. advance_loc 4 reaches
// 0x1004 and is applied; a later advance_loc 2 would reach 0x1006, so the loop stops with *pRowPC
// 0x1004.
static int _dwarf_frame_run_inst(DWARF_DEBUG* pDebug, DWARF_REG_TABLE* pTable, const uint8_t* pInst,
                                 uint64_t Len, uint64_t Caf, int64_t Daf, uint64_t Loc,
                                 uint64_t ReqPC, uint64_t* pRowPC, DWARF_ERROR* pError) {
  // The entry copy (for DW_CFA_restore) and the remembered state live in the
  // handle and are reused: every CFA query runs the instructions anew.
  DWARF_PRIVATE* pPriv = pDebug->pPriv;
  DWARF_REG_TABLE* pInit = pPriv->pFrameEntry;
  DWARF_REG_TABLE* pSaved = pPriv->pFrameSaved;
  bool HaveSaved = false;
  // pInit is a snapshot of pTable as it arrives, and DW_CFA_restore returns rules to it. For the
  // FDE pass that is the state left by the CIE's initial instructions.
  int Ret = _dwarf_frame_regtable_copy(pDebug, &pInit, pTable, pError);
  pPriv->pFrameEntry = pInit;
  if (Ret != 0) {
    return Ret;
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pInst, 0, Len);
  *pRowPC = Loc;
  const uint16_t Cfa = pDebug->FrameCfaCol;
  while (Cur.Pos < Cur.End && Ret == 0) {
    uint8_t b = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    // The top two bits select the three compact opcodes (advance, offset, restore), which carry
    // their operand in the low six bits. Any other byte is an opcode on its own.
    uint8_t High = b & 0xC0, Low = b & 0x3F;
    uint64_t Reg = 0;
    bool Advance = false;
    uint64_t NewLoc = Loc;
    if (High == DW_CFA_advance_loc) {
      NewLoc = Loc + Low * Caf;
      Advance = true;
    } else if (High == DW_CFA_offset) {
      Reg = Low;
      // Offsets are factored. Example: an operand of 2 with Daf -8 gives -16, a save slot at
      // CFA-16.
      int64_t Off = (int64_t)_dwarf_cursor_uleb(&Cur) * Daf;
      if (Reg >= pTable->NumRules) {
        Ret = DWARF_E_ARGUMENT;
        break;
      }
      // The rule fields are, in order, OffsetRelative, ValueType, Reg, Offset and pBlock. Here the
      // register is saved at CFA+Off, with Reg set to the handle's CFA column.
      pTable->paRules[Reg] = {1, DWARF_RULE_OFFSET, Cfa, Off, NULL};
    } else if (High == DW_CFA_restore) {
      Reg = Low;
      if (Reg >= pTable->NumRules) {
        Ret = DWARF_E_ARGUMENT;
        break;
      }
      pTable->paRules[Reg] = pInit->paRules[Reg];
    } else {
      switch (b) {
      case DW_CFA_nop:
        break;
      case DW_CFA_set_loc:
        NewLoc = _dwarf_cursor_read(&Cur, pDebug->PointerSize);
        Advance = true;
        break;
      case DW_CFA_advance_loc1:
        NewLoc = Loc + _dwarf_cursor_read(&Cur, 1) * Caf;
        Advance = true;
        break;
      case DW_CFA_advance_loc2:
        NewLoc = Loc + _dwarf_cursor_read(&Cur, 2) * Caf;
        Advance = true;
        break;
      case DW_CFA_advance_loc4:
        NewLoc = Loc + _dwarf_cursor_read(&Cur, 4) * Caf;
        Advance = true;
        break;
      case DW_CFA_offset_extended:
      case DW_CFA_offset_extended_sf:
      case DW_CFA_val_offset:
      case DW_CFA_val_offset_sf: {
        Reg = _dwarf_cursor_uleb(&Cur);
        bool Sf = b == DW_CFA_offset_extended_sf || b == DW_CFA_val_offset_sf;
        // Only the _sf forms read a signed operand, and both kinds are multiplied by Daf.
        int64_t Off = Sf ? _dwarf_cursor_sleb(&Cur) : (int64_t)_dwarf_cursor_uleb(&Cur);
        uint8_t Type = (b == DW_CFA_val_offset || b == DW_CFA_val_offset_sf) ? DWARF_RULE_VAL_OFFSET
                                                                             : DWARF_RULE_OFFSET;
        if (Reg >= pTable->NumRules) {
          Ret = DWARF_E_ARGUMENT;
          break;
        }
        pTable->paRules[Reg] = {1, Type, Cfa, Off * Daf, NULL};
        break;
      }
      case DW_CFA_restore_extended:
        Reg = _dwarf_cursor_uleb(&Cur);
        if (Reg >= pTable->NumRules) {
          Ret = DWARF_E_ARGUMENT;
          break;
        }
        pTable->paRules[Reg] = pInit->paRules[Reg];
        break;
      case DW_CFA_undefined:
      case DW_CFA_same_value:
        Reg = _dwarf_cursor_uleb(&Cur);
        if (Reg >= pTable->NumRules) {
          Ret = DWARF_E_ARGUMENT;
          break;
        }
        // Undefined and same-value are stored as a non-relative rule whose Reg is the handle's
        // special column number, not a real register.
        pTable->paRules[Reg] = {
            0, DWARF_RULE_OFFSET,
            (uint16_t)(b == DW_CFA_undefined ? pDebug->FrameUndefined : pDebug->FrameSameValue), 0,
            NULL};
        break;
      case DW_CFA_register: {
        Reg = _dwarf_cursor_uleb(&Cur);
        uint64_t Reg2 = _dwarf_cursor_uleb(&Cur);
        if (Reg >= pTable->NumRules || Reg2 >= pTable->NumRules) {
          Ret = DWARF_E_ARGUMENT;
          break;
        }
        // The register's value lives in register Reg2, stored as a non-relative rule naming Reg2.
        pTable->paRules[Reg] = {0, DWARF_RULE_OFFSET, (uint16_t)Reg2, 0, NULL};
        break;
      }
      case DW_CFA_remember_state:
        // Only one remembered state is kept, so a second remember_state overwrites the first.
        Ret = _dwarf_frame_regtable_copy(pDebug, &pSaved, pTable, pError);
        pPriv->pFrameSaved = pSaved;
        HaveSaved = Ret == 0;
        break;
      case DW_CFA_restore_state:
        if (!HaveSaved) {
          DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
        } else {
          (void)_dwarf_frame_regtable_copy(pDebug, &pTable, pSaved, pError);
        }
        break;
      case DW_CFA_def_cfa:
      case DW_CFA_def_cfa_sf: {
        Reg = _dwarf_cursor_uleb(&Cur);
        int64_t Off = b == DW_CFA_def_cfa ? (int64_t)_dwarf_cursor_uleb(&Cur)
                                          : _dwarf_cursor_sleb(&Cur) * Daf;
        if (Reg >= pTable->NumRules) {
          Ret = DWARF_E_ARGUMENT;
          break;
        }
        pTable->Cfa = {1, DWARF_RULE_OFFSET, (uint16_t)Reg, Off, NULL};
        break;
      }
      case DW_CFA_def_cfa_register:
        Reg = _dwarf_cursor_uleb(&Cur);
        if (Reg >= pTable->NumRules) {
          Ret = DWARF_E_ARGUMENT;
          break;
        }
        pTable->Cfa.Reg = (uint16_t)Reg;
        pTable->Cfa.OffsetRelative = 1;
        pTable->Cfa.ValueType = DWARF_RULE_OFFSET;
        break;
      case DW_CFA_def_cfa_offset:
        pTable->Cfa.Offset = (int64_t)_dwarf_cursor_uleb(&Cur);
        pTable->Cfa.OffsetRelative = 1;
        break;
      case DW_CFA_def_cfa_offset_sf:
        pTable->Cfa.Offset = _dwarf_cursor_sleb(&Cur) * Daf;
        pTable->Cfa.OffsetRelative = 1;
        break;
      case DW_CFA_def_cfa_expression: {
        uint64_t L = _dwarf_cursor_uleb(&Cur);
        const uint8_t* p = _dwarf_cursor_block(&Cur, L);
        // For an expression CFA, Offset holds the block's length and pBlock points at the block's
        // bytes in the instruction stream.
        pTable->Cfa = {0, DWARF_RULE_EXPRESSION, 0, (int64_t)L, p};
        break;
      }
      case DW_CFA_expression:
      case DW_CFA_val_expression: {
        Reg = _dwarf_cursor_uleb(&Cur);
        uint64_t L = _dwarf_cursor_uleb(&Cur);
        const uint8_t* p = _dwarf_cursor_block(&Cur, L);
        if (Reg >= pTable->NumRules) {
          Ret = DWARF_E_ARGUMENT;
          break;
        }
        pTable->paRules[Reg] = {
            0,
            (uint8_t)(b == DW_CFA_expression ? DWARF_RULE_EXPRESSION : DWARF_RULE_VAL_EXPRESSION),
            0, (int64_t)L, p};
        break;
      }
      default:
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_INSTRUCTION);
        Ret = DWARF_E_FRAME_INSTRUCTION;
        break;
      }
    }
    // The register bounds checks above only set Ret and leave the switch, so the error is recorded
    // here once for all of them.
    if (Ret == DWARF_E_ARGUMENT) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    }
    if (Ret == 0 && Cur.Bad) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_FRAME_LENGTH);
      Ret = DWARF_E_FRAME_LENGTH;
    }
    // An advance is applied only if it stays at or below ReqPC. The instructions already run then
    // describe the row that covers ReqPC.
    if (Ret == 0 && Advance) {
      if (NewLoc > ReqPC) {
        break;
      }
      Loc = NewLoc;
      *pRowPC = Loc;
    }
  }
  return Ret;
}

// Creates the handle's shared rule table once, sized by FrameRuleTableSize; later calls return 0
// without doing anything.
static int _dwarf_frame_interal_table_init(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  if (pDebug->pFrameRegTable != NULL) {
    return 0;
  }
  pDebug->pFrameRegTable = _NewTable(pDebug->FrameRuleTableSize);
  if (pDebug->pFrameRegTable == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  return 0;
}

// Builds the row for PC in the handle's shared table. It resets every rule to FrameRuleInitial,
// runs the CIE's initial instructions to their end, then runs the FDE's instructions up to PC.
// Every query reuses that table, so *ppTable is good only until the next query. A PC below InitLoc
// skips the FDE instructions and reports InitLoc as the row.
static int _dwarf_frame_get_internal_table(DWARF_FDE* pFde, uint64_t PC, DWARF_REG_TABLE** ppTable,
                                           uint64_t* pRowPC, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pFde->pDebug;
  DWARF_REG_TABLE* t = pDebug->pFrameRegTable;
  if (t == NULL) {
    return DWARF_E_UNIT_BASE;
  }
  memset(&t->Cfa, 0, sizeof(t->Cfa));
  for (uint32_t i = 0; i < t->NumRules; i++) {
    memset(&t->paRules[i], 0, sizeof(DWARF_REG_RULE));
    t->paRules[i].Reg = pDebug->FrameRuleInitial;
  }
  DWARF_CIE* pCie = pFde->pCie;
  uint64_t Row = 0;
  // Loc 0 with ReqPC all ones lets every advance in the initial instructions apply.
  int Ret = _dwarf_frame_run_inst(pDebug, t, pCie->pInitInst, pCie->InitInstLen, pCie->CodeAlign,
                                  pCie->DataAlign, 0, ~(uint64_t)0, &Row, pError);
  if (Ret != 0) {
    return Ret;
  }
  Row = pFde->InitLoc;
  if (PC >= pFde->InitLoc) {
    Ret = _dwarf_frame_run_inst(pDebug, t, pFde->pInst, pFde->InstLen, pCie->CodeAlign,
                                pCie->DataAlign, pFde->InitLoc, PC, &Row, pError);
    if (Ret != 0) {
      return Ret;
    }
  }
  *ppTable = t;
  *pRowPC = Row;
  return 0;
}

// Parses .debug_frame into pDebug->pFrame on first use. When the section is absent it returns 0
// and leaves pFrame null.
static int _dwarf_frame_section_load(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  if (pDebug->pFrame != NULL) {
    return 0;
  }
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_FRAME);
  if (pSec == NULL) {
    return 0;
  }
  return _dwarf_frame_section_init(pDebug, &pDebug->pFrame, pSec, 0, pError);
}

// Returns the CIE and FDE index arrays for .debug_frame, parsing the section on first call. The
// arrays stay owned by the handle. An absent section, or one without any CIE or without any FDE,
// gives DW_DLV_NO_ENTRY.
int dwarf_get_fde_list(DWARF_DEBUG* pDebug, DWARF_CIE*** ppapCie, uint64_t* pNumCie,
                       DWARF_FDE*** ppapFde, uint64_t* pNumFde, DWARF_ERROR* pError) {
  if (pDebug == NULL || ppapCie == NULL || pNumCie == NULL || ppapFde == NULL || pNumFde == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  // The shared rule table is created here so that later FDE queries have a table to fill.
  if (_dwarf_frame_interal_table_init(pDebug, pError) != 0) {
    return DW_DLV_ERROR;
  }
  if (_dwarf_find_section(pDebug, DWARF_SLOT_FRAME) == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, ".debug_frame", NULL, NULL);
    return DW_DLV_NO_ENTRY;
  }
  if (_dwarf_frame_section_load(pDebug, pError) != 0) {
    return DW_DLV_ERROR;
  }
  DWARF_FRAME_SECTION* pFs = pDebug->pFrame;
  if (pFs == NULL || pFs->NumCie == 0 || pFs->NumFde == 0) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_FRAME_LIST, ".debug_frame", NULL, NULL);
    return DW_DLV_NO_ENTRY;
  }
  *ppapCie = pFs->papCie;
  *pNumCie = pFs->NumCie;
  *ppapFde = pFs->papFde;
  *pNumFde = pFs->NumFde;
  return DW_DLV_OK;
}

// Finds the FDE whose range holds PC by a linear search. The count comes from the section record
// of papFde[0], so papFde must be that section's full array. HighPC is inclusive: InitLoc 0x1000
// with AddrRange 0x20 gives 0x1000..0x101F.
int dwarf_get_fde_at_pc(DWARF_FDE** papFde, uint64_t PC, DWARF_FDE** ppFde, uint64_t* pLowPC,
                        uint64_t* pHighPC, DWARF_ERROR* pError) {
  if (papFde == NULL || papFde[0] == NULL || ppFde == NULL || pLowPC == NULL || pHighPC == NULL ||
      papFde[0]->pFrameSec == NULL) {
    DWARF_SET_ERROR(papFde && papFde[0] ? papFde[0]->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_FRAME_SECTION* pFs = papFde[0]->pFrameSec;
  for (uint64_t i = 0; i < pFs->NumFde; i++) {
    DWARF_FDE* f = papFde[i];
    // Subtracting before comparing avoids overflow when InitLoc + AddrRange would pass 2^64.
    if (PC >= f->InitLoc && PC - f->InitLoc < f->AddrRange) {
      *ppFde = f;
      *pLowPC = f->InitLoc;
      *pHighPC = f->InitLoc + f->AddrRange - 1;
      return DW_DLV_OK;
    }
  }
  DWARF_SET_ERROR_TEXTS(papFde[0]->pDebug, pError, DWARF_E_NO_FDE, _dwarf_hex_text(PC), NULL, NULL);
  return DW_DLV_NO_ENTRY;
}

static int _RulesAt(DWARF_FDE* pFde, uint64_t PC, DWARF_REG_TABLE** ppTable, uint64_t* pRowPC,
                    DWARF_ERROR* pError) {
  // A PC outside the FDE's range is rejected before any instruction is run.
  if (PC < pFde->InitLoc || PC - pFde->InitLoc >= pFde->AddrRange) {
    DWARF_SET_ERROR(pFde->pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  if (_dwarf_frame_get_internal_table(pFde, PC, ppTable, pRowPC, pError) != 0) {
    return DW_DLV_ERROR;
  }
  return DW_DLV_OK;
}

int dwarf_get_fde_info_for_cfa_reg3(DWARF_FDE* pFde, uint64_t PC, uint8_t* pValueType,
                                    uint64_t* pOffsetRelative, uint64_t* pReg, uint64_t* pOffset,
                                    const uint8_t** ppBlock, uint64_t* pRowPC,
                                    DWARF_ERROR* pError) {
  if (pFde == NULL || pValueType == NULL || pOffsetRelative == NULL || pReg == NULL ||
      pOffset == NULL || ppBlock == NULL || pRowPC == NULL) {
    DWARF_SET_ERROR(pFde ? pFde->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_REG_TABLE* t = NULL;
  int Ret = _RulesAt(pFde, PC, &t, pRowPC, pError);
  if (Ret != DW_DLV_OK) {
    return Ret;
  }
  *pValueType = t->Cfa.ValueType;
  *pOffsetRelative = t->Cfa.OffsetRelative;
  *pReg = t->Cfa.Reg;
  *pOffset = (uint64_t)t->Cfa.Offset;
  *ppBlock = t->Cfa.pBlock;
  return DW_DLV_OK;
}

int dwarf_get_fde_info_for_all_regs3(DWARF_FDE* pFde, uint64_t PC, DWARF_REG_TABLE* pTable,
                                     uint64_t* pRowPC, DWARF_ERROR* pError) {
  if (pFde == NULL || pTable == NULL || pRowPC == NULL) {
    DWARF_SET_ERROR(pFde ? pFde->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_REG_TABLE* t = NULL;
  int Ret = _RulesAt(pFde, PC, &t, pRowPC, pError);
  if (Ret != DW_DLV_OK) {
    return Ret;
  }
  // The CFA is always copied. The rules are copied only when the caller supplied paRules, and then
  // only as many as both tables hold.
  pTable->Cfa = t->Cfa;
  uint32_t n = pTable->NumRules < t->NumRules ? pTable->NumRules : t->NumRules;
  if (pTable->paRules != NULL) {
    memcpy(pTable->paRules, t->paRules, n * sizeof(DWARF_REG_RULE));
  }
  return DW_DLV_OK;
}

// Frees the per-handle rule tables and both parsed frame sections, and nulls each pointer so that
// a repeated call finds nothing left to free.
void _dwarf_frame_cleanup(DWARF_DEBUG* pDebug) {
  if (pDebug->pPriv != NULL) {
    _FreeTable(pDebug->pPriv->pFrameEntry);
    _FreeTable(pDebug->pPriv->pFrameSaved);
    pDebug->pPriv->pFrameEntry = NULL;
    pDebug->pPriv->pFrameSaved = NULL;
  }
  _FreeTable(pDebug->pFrameRegTable);
  pDebug->pFrameRegTable = NULL;
  _FreeFrameSection(pDebug->pFrame);
  pDebug->pFrame = NULL;
  _FreeFrameSection(pDebug->pEhFrame);
  pDebug->pEhFrame = NULL;
}
