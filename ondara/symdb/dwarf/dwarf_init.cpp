// DWARF reader: the debug handle, the sections, the allocator and the bounded
// readers of values, LEB128 numbers and strings.
#include <cstdlib>
#include <cstring>
#include <new>

#include "symdb/dwarf/dwarf_private.h"

// ---- Allocator ----

// Small records share 1,000,000-byte chunks and are freed all at once; a
// request of half a chunk or more gets a block of its own so that a chunk is
// never mostly wasted.
#define DWARF_CHUNK_SIZE 1000000u
// Caps the chunk table: 1,000,000 chunks of 1,000,000 bytes each bound the pooled records at 10^12
// bytes.
#define DWARF_MAX_CHUNKS 1000000u
// The test is Size >= this value, so a request of exactly 500,000 bytes already takes the
// separate-block path.
#define DWARF_LARGE_REQUEST 500000u
// Records hold 64-bit fields and pointers: every result is aligned for them.
#define DWARF_ALLOC_ALIGN ((uint64_t)alignof(std::max_align_t))

// Allocator state is a single process-wide record, not one per handle: _dwarf_release_mem frees
// every pooled and large block ever handed out, whichever caller asked for it.
static struct {
  uint8_t** papChunk; // grows by doubling up to DWARF_MAX_CHUNKS entries
  uint64_t CapChunk;
  int64_t CurChunk; // -1: none yet
  // Starts at DWARF_CHUNK_SIZE, and is reset to it, so a fresh state reads as a full chunk.
  uint64_t Used;    // bytes used in the current chunk
  // Every block of the large path is recorded here so that _dwarf_release_mem can free it;
  // NumLarge entries are in use out of CapLarge.
  void** papLarge;
  uint64_t NumLarge;
  uint64_t CapLarge;
} _Mem = {NULL, 0, -1, DWARF_CHUNK_SIZE, NULL, 0, 0};

// Returns zeroed memory. Large requests get their own calloc block; small ones are carved from the
// current chunk by advancing Used. No single record is freed, only the whole pool. On failure it
// records DWARF_E_MEMORY with no debug handle and returns NULL.
void* _dwarf_calloc_mem(uint64_t Size) {
  if (Size >= DWARF_LARGE_REQUEST) {
    if (_Mem.NumLarge == _Mem.CapLarge) {
      // The large-block table doubles; from an empty table (capacity 0) it starts at 10 entries.
      uint64_t NewCap = _Mem.CapLarge * 2;
      if (NewCap < 9) {
        NewCap = 10;
      }
      void** p = (void**)realloc(_Mem.papLarge, NewCap * sizeof(void*));
      if (p == NULL) {
        DWARF_SET_ERROR(NULL, NULL, DWARF_E_MEMORY);
        return NULL;
      }
      _Mem.papLarge = p;
      _Mem.CapLarge = NewCap;
    }
    void* pBlock = calloc(1, (size_t)Size);
    if (pBlock == NULL) {
      DWARF_SET_ERROR(NULL, NULL, DWARF_E_MEMORY);
      return NULL;
    }
    _Mem.papLarge[_Mem.NumLarge++] = pBlock;
    return pBlock;
  }
  // Rounds up to the alignment unit: with an alignment of 16, a request of 20 bytes takes 32, and
  // one of 32 stays 32.
  uint64_t Aligned = (Size + DWARF_ALLOC_ALIGN - 1) & ~(DWARF_ALLOC_ALIGN - 1);
  // A zero-byte request still takes one unit, so each call returns a distinct address.
  if (Aligned == 0) {
    Aligned = DWARF_ALLOC_ALIGN;
  }
  // With CurChunk at -1 no chunk exists yet and this test fails, so the first small request always
  // opens a chunk.
  if (_Mem.CurChunk >= 0 && _Mem.Used + Aligned <= DWARF_CHUNK_SIZE) {
    void* p = _Mem.papChunk[_Mem.CurChunk] + _Mem.Used;
    _Mem.Used += Aligned;
    return p;
  }
  // CurChunk + 1 is the index the new chunk will take; the table grows only when that index
  // reaches its capacity.
  if ((uint64_t)(_Mem.CurChunk + 1) >= _Mem.CapChunk) {
    if (_Mem.CapChunk >= DWARF_MAX_CHUNKS) {
      DWARF_SET_ERROR(NULL, NULL, DWARF_E_MEMORY); // a terabyte of records: refuse
      return NULL;
    }
    // The table of a million chunks is only needed for a terabyte of records;
    // it grows with use instead.
    uint64_t NewCap = _Mem.CapChunk ? _Mem.CapChunk * 2 : 64;
    // Doubling runs 64, 128, ... 524288; the next step, 1,048,576, is clipped to the 1,000,000
    // maximum.
    if (NewCap > DWARF_MAX_CHUNKS) {
      NewCap = DWARF_MAX_CHUNKS;
    }
    uint8_t** pp = (uint8_t**)realloc(_Mem.papChunk, (size_t)NewCap * sizeof(uint8_t*));
    if (pp == NULL) {
      DWARF_SET_ERROR(NULL, NULL, DWARF_E_MEMORY);
      return NULL;
    }
    _Mem.papChunk = pp;
    _Mem.CapChunk = NewCap;
  }
  // calloc returns memory aligned for any fundamental type, so offsets that are
  // multiples of DWARF_ALLOC_ALIGN stay aligned.
  uint8_t* pChunk = (uint8_t*)calloc(1, DWARF_CHUNK_SIZE);
  if (pChunk == NULL) {
    DWARF_SET_ERROR(NULL, NULL, DWARF_E_MEMORY);
    return NULL;
  }
  _Mem.CurChunk++;
  _Mem.papChunk[_Mem.CurChunk] = pChunk;
  // The new chunk's first Aligned bytes go to this request, so Used starts at that size rather
  // than zero.
  _Mem.Used = Aligned;
  return pChunk;
}

// Frees every chunk up to CurChunk, the chunk table and every large block, then restores the
// initial state so the allocator can be used again. Every pointer returned by _dwarf_calloc_mem
// before this call is invalid afterwards.
void _dwarf_release_mem(void) {
  if (_Mem.papChunk != NULL) {
    for (int64_t i = 0; i <= _Mem.CurChunk; i++) {
      free(_Mem.papChunk[i]);
    }
    free(_Mem.papChunk);
  }
  for (uint64_t i = 0; i < _Mem.NumLarge; i++) {
    free(_Mem.papLarge[i]);
  }
  free(_Mem.papLarge);
  _Mem.papChunk = NULL;
  _Mem.CapChunk = 0;
  _Mem.CurChunk = -1;
  _Mem.Used = DWARF_CHUNK_SIZE;
  _Mem.papLarge = NULL;
  _Mem.NumLarge = 0;
  _Mem.CapLarge = 0;
}

// ---- Byte order ----

static uint64_t _ReadLsb(const uint8_t* pData, uint64_t* pPos, int Width) {
  // Widths other than 1, 2, 4 and 8 return 0 and leave *pPos unchanged. No end is passed here:
  // _dwarf_cursor_read checks the bounds before calling.
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    return 0;
  }
  const uint8_t* p = pData + *pPos;
  uint64_t v = 0;
  // Builds the value from the last byte down, so bytes 01 02 at width 2 give 0x0201.
  for (int i = Width - 1; i >= 0; i--) {
    v = (v << 8) | p[i];
  }
  *pPos += (uint64_t)Width;
  return v;
}

static uint64_t _ReadMsb(const uint8_t* pData, uint64_t* pPos, int Width) {
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    return 0;
  }
  const uint8_t* p = pData + *pPos;
  uint64_t v = 0;
  // Most significant byte first: bytes 01 02 at width 2 give 0x0102.
  for (int i = 0; i < Width; i++) {
    v = (v << 8) | p[i];
  }
  *pPos += (uint64_t)Width;
  return v;
}

static void _WriteLsb(uint8_t* pData, uint64_t* pPos, uint64_t Value, int Width) {
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    return;
  }
  for (int i = 0; i < Width; i++) {
    // Byte i takes bits 8i to 8i+7, so 0x0102 at width 2 is written as 02 01.
    pData[*pPos + (uint64_t)i] = (uint8_t)(Value >> (8 * i));
  }
  *pPos += (uint64_t)Width;
}

static void _WriteMsb(uint8_t* pData, uint64_t* pPos, uint64_t Value, int Width) {
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    return;
  }
  for (int i = 0; i < Width; i++) {
    // Writes the top byte first, so 0x0102 at width 2 is written as 01 02.
    pData[*pPos + (uint64_t)i] = (uint8_t)(Value >> (8 * (Width - 1 - i)));
  }
  *pPos += (uint64_t)Width;
}

// Grows the buffer by doubling (from 64 when empty) until Width bytes fit at *pPos, then writes
// with pfWrite. For example, size 64, position 62 and width 4 grow the buffer to 128. On realloc
// failure the old buffer and size are kept.
static int _WriteAlloc(uint8_t** ppData, uint64_t* pSize, uint64_t* pPos, uint64_t Value, int Width,
                       void (*pfWrite)(uint8_t*, uint64_t*, uint64_t, int)) {
  while (*pPos + (uint64_t)Width > *pSize) {
    uint64_t NewSize = *pSize ? *pSize * 2 : 64;
    uint8_t* p = (uint8_t*)realloc(*ppData, (size_t)NewSize);
    if (p == NULL) {
      DWARF_SET_ERROR(NULL, NULL, DWARF_E_MEMORY);
      return DWARF_E_MEMORY;
    }
    *ppData = p;
    *pSize = NewSize;
  }
  pfWrite(*ppData, pPos, Value, Width);
  return 0;
}

static int _dwarf_write_lsb_alloc(uint8_t** ppData, uint64_t* pSize, uint64_t* pPos, uint64_t Value,
                                  int Width) {
  return _WriteAlloc(ppData, pSize, pPos, Value, Width, _WriteLsb);
}

static int _dwarf_write_msb_alloc(uint8_t** ppData, uint64_t* pSize, uint64_t* pPos, uint64_t Value,
                                  int Width) {
  return _WriteAlloc(ppData, pSize, pPos, Value, Width, _WriteMsb);
}

static uint64_t _DecodeLsb(const uint8_t** ppCursor, int Width) {
  // Reads from the pointer's current byte with a local position of 0, then advances the pointer by
  // the bytes consumed, which is 0 for an unsupported width.
  uint64_t Pos = 0;
  uint64_t v = _ReadLsb(*ppCursor, &Pos, Width);
  *ppCursor += Pos;
  return v;
}

static uint64_t _DecodeMsb(const uint8_t** ppCursor, int Width) {
  uint64_t Pos = 0;
  uint64_t v = _ReadMsb(*ppCursor, &Pos, Width);
  *ppCursor += Pos;
  return v;
}

// ---- LEB128 ----

// Reads at most up to End. The first nine bytes give bits 0 to 62; bit 0 of the
// tenth byte is bit 63; any further bytes of an over-long number are consumed
// and ignored.
static uint64_t _Leb(const uint8_t* pData, uint64_t* pPos, uint64_t End, bool Signed, bool* pBad) {
  // Each byte's low seven bits are ORed in at Shift, which grows by 7 per byte; the number ends at
  // the first byte with bit 7 clear. For example, E5 8E 26 gives 0x65 + (0x0E << 7) + (0x26 << 14)
  // = 624485 and consumes three bytes.
  uint64_t v = 0;
  unsigned Shift = 0;
  uint8_t b = 0;
  uint64_t Pos = *pPos;
  bool Done = false;
  while (Pos < End) {
    b = pData[Pos++];
    if (Shift < 63) {
      v |= (uint64_t)(b & 0x7F) << Shift;
    } else if (Shift == 63) {
      v |= (uint64_t)(b & 0x01) << 63;
    }
    Shift += 7;
    if ((b & 0x80) == 0) {
      Done = true;
      break;
    }
  }
  *pPos = Pos;
  // Reaching End before a terminating byte, including when Pos already starts at End, flags pBad
  // when given; *pPos is then End and the value holds the bits read so far.
  if (!Done) {
    if (pBad != NULL) {
      *pBad = true;
    }
  }
  // Sign-extends from bit 6 of the last byte read. A single 0x7F leaves Shift at 7, so all bits
  // from 7 up are set and the result is -1. After ten or more bytes Shift is 64 or more and no
  // extension is done, which keeps the shift in range.
  if (Signed && Shift < 64 && (b & 0x40) != 0) {
    v |= ~(uint64_t)0 << Shift;
  }
  return v;
}

// These variants report no truncation: a number cut off by End returns its partial value with no
// flag.
uint64_t _dwarf_read_uleb(const uint8_t* pData, uint64_t* pPos, uint64_t End) {
  return _Leb(pData, pPos, End, false, NULL);
}

int64_t _dwarf_read_sleb(const uint8_t* pData, uint64_t* pPos, uint64_t End) {
  return (int64_t)_Leb(pData, pPos, End, true, NULL);
}

// Works on a pointer pair: the distance to pEnd is the bound, and the pointer advances by the
// bytes consumed.
uint64_t _dwarf_decode_uleb(const uint8_t** ppCursor, const uint8_t* pEnd) {
  uint64_t Pos = 0;
  uint64_t v = _Leb(*ppCursor, &Pos, (uint64_t)(pEnd - *ppCursor), false, NULL);
  *ppCursor += Pos;
  return v;
}

int64_t _dwarf_decode_sleb(const uint8_t** ppCursor, const uint8_t* pEnd) {
  uint64_t Pos = 0;
  uint64_t v = _Leb(*ppCursor, &Pos, (uint64_t)(pEnd - *ppCursor), true, NULL);
  *ppCursor += Pos;
  return (int64_t)v;
}

// ---- Cursor ----

void _dwarf_cursor_init(DWARF_CURSOR* pCur, DWARF_DEBUG* pDebug, const uint8_t* pData, uint64_t Pos,
                        uint64_t End) {
  pCur->pDebug = pDebug;
  pCur->pData = pData;
  pCur->Pos = Pos;
  pCur->End = End;
  // A start past the end marks the cursor bad from the outset.
  pCur->Bad = Pos > End;
}

// Reads a Width-byte value in the handle's byte order, or little-endian when there is no handle or
// no byte operations are installed. On any failure it returns 0, sets Bad and moves Pos to End, so
// later string and LEB reads from the cursor fail as well.
uint64_t _dwarf_cursor_read(DWARF_CURSOR* pCur, int Width) {
  if (Width != 1 && Width != 2 && Width != 4 && Width != 8) {
    if (Width == 3) { // strx3/addrx3: no byte-order operation of that width exists
      if (!_dwarf_fits(pCur->Pos, 3, pCur->End)) {
        pCur->Bad = true;
        pCur->Pos = pCur->End;
        return 0;
      }
      const uint8_t* p = pCur->pData + pCur->Pos;
      pCur->Pos += 3;
      // Big-endian is recognized only by the read function being _ReadMsb, which
      // _dwarf_consumer_init installs for big-endian files. Bytes 01 02 03 give 0x030201
      // little-endian or 0x010203 big-endian.
      bool Lsb = pCur->pDebug == NULL || pCur->pDebug->ByteOps.pfRead != _ReadMsb;
      return Lsb ? ((uint64_t)p[0] | ((uint64_t)p[1] << 8) | ((uint64_t)p[2] << 16))
                 : (((uint64_t)p[0] << 16) | ((uint64_t)p[1] << 8) | (uint64_t)p[2]);
    }
    // A width that no DWARF value has (an address size of 3, say): nothing is read.
    pCur->Bad = true;
    pCur->Pos = pCur->End;
    return 0;
  }
  if (!_dwarf_fits(pCur->Pos, (uint64_t)Width, pCur->End)) {
    pCur->Bad = true;
    pCur->Pos = pCur->End;
    return 0;
  }
  if (pCur->pDebug == NULL || pCur->pDebug->ByteOps.pfRead == NULL) {
    return _ReadLsb(pCur->pData, &pCur->Pos, Width);
  }
  return pCur->pDebug->ByteOps.pfRead(pCur->pData, &pCur->Pos, Width);
}

// Sign-extends widths 1 to 7 from their top bit: width 1 value 0xFF becomes -1, and width 3 value
// 0x800000 becomes -8388608. Width 8 needs no extension, and a failed read gives 0.
int64_t _dwarf_cursor_read_signed(DWARF_CURSOR* pCur, int Width) {
  uint64_t v = _dwarf_cursor_read(pCur, Width);
  if (Width < 8 && Width > 0) {
    unsigned Bits = (unsigned)Width * 8;
    if (v & ((uint64_t)1 << (Bits - 1))) {
      v |= ~(uint64_t)0 << Bits;
    }
  }
  return (int64_t)v;
}

uint64_t _dwarf_cursor_uleb(DWARF_CURSOR* pCur) {
  // Besides flagging an empty remainder, this check pulls a Pos beyond End back to End; a number
  // cut off by End sets Bad through _Leb's flag.
  if (pCur->Pos >= pCur->End) {
    pCur->Bad = true;
    pCur->Pos = pCur->End;
    return 0;
  }
  return _Leb(pCur->pData, &pCur->Pos, pCur->End, false, &pCur->Bad);
}

int64_t _dwarf_cursor_sleb(DWARF_CURSOR* pCur) {
  if (pCur->Pos >= pCur->End) {
    pCur->Bad = true;
    pCur->Pos = pCur->End;
    return 0;
  }
  return (int64_t)_Leb(pCur->pData, &pCur->Pos, pCur->End, true, &pCur->Bad);
}

// Returns a pointer into the data, not a copy, and advances Pos past the NUL; an empty string
// consumes one byte. A string with no NUL before End is refused, so no read runs past End.
const char* _dwarf_cursor_string(DWARF_CURSOR* pCur) {
  if (pCur->Pos >= pCur->End) {
    pCur->Bad = true;
    pCur->Pos = pCur->End;
    return NULL;
  }
  const char* s = (const char*)pCur->pData + pCur->Pos;
  const void* pNul = memchr(s, 0, (size_t)(pCur->End - pCur->Pos));
  if (pNul == NULL) {
    pCur->Bad = true;
    pCur->Pos = pCur->End;
    return NULL;
  }
  pCur->Pos += (uint64_t)((const char*)pNul - s) + 1;
  return s;
}

// Returns a pointer to Len bytes inside the data and advances past them; nothing is copied.
const uint8_t* _dwarf_cursor_block(DWARF_CURSOR* pCur, uint64_t Len) {
  if (!_dwarf_fits(pCur->Pos, Len, pCur->End)) {
    pCur->Bad = true;
    pCur->Pos = pCur->End;
    return NULL;
  }
  const uint8_t* p = pCur->pData + pCur->Pos;
  pCur->Pos += Len;
  return p;
}

// Skipping shares the bounds handling of _dwarf_cursor_block, so skipping too far sets Bad and
// leaves Pos at End.
void _dwarf_cursor_skip(DWARF_CURSOR* pCur, uint64_t Len) {
  (void)_dwarf_cursor_block(pCur, Len);
}

// ---- Sections ----

static const char* const _asSlotName[DWARF_NUM_SLOTS] = {
    ".debug_info",   ".debug_types",    ".debug_loc",         ".debug_str",
    ".debug_abbrev", ".debug_frame",    ".debug_line",        ".debug_macinfo",
    ".debug_macro",  ".debug_ranges",   ".debug_aranges",     ".eh_frame",
    ".symtab",       ".strtab",         ".symtab_shndx",      ".note",
    ".note.iar",     ".debug_loclists", ".debug_rnglists",    ".debug_line_str",
    ".debug_names",  ".debug_addr",     ".debug_str_offsets",
};

// Filing order of the ".debug" names and their slots.
static const struct {
  const char* sName;
  int Slot;
} _aFiling[] = {
    {".debug_info", 0},      {".debug_types", 1},        {".debug_loc", 2},
    {".debug_str", 3},       {".debug_abbrev", 4},       {".debug_frame", 5},
    {".debug_line", 6},      {".debug_macinfo", 7},      {".debug_macro", 8},
    {".debug_ranges", 9},    {".debug_aranges", 10},     {".debug_loclists", 17},
    {".debug_rnglists", 18}, {".debug_line_str", 19},    {".debug_names", 20},
    {".debug_addr", 21},     {".debug_str_offsets", 22},
};

// These names only decide whether _dwarf_consumer_init reports an unfiled ".debug" section as
// split or as unknown; they get no slot.
static const char* const _asSplitSections[] = {
    ".debug_abbrev.dwo",      ".debug_info.dwo",  ".debug_line.dwo",
    ".debug_loclists.dwo",    ".debug_macro.dwo", ".debug_str.dwo",
    ".debug_str_offsets.dwo", ".debug_cu_index",  ".debug_tu_index",
};

// Maps a slot number to its name through _asSlotName; slots outside the table give NULL.
const char* _dwarf_section_name(int Slot) {
  if (Slot < 0 || Slot >= DWARF_NUM_SLOTS) {
    return NULL;
  }
  return _asSlotName[Slot];
}

// aSlot holds an index into paSection, or -1 when no such section was found; an index at or past
// NumSections is treated the same as -1.
DWARF_SECTION* _dwarf_find_section(DWARF_DEBUG* pDebug, int Slot) {
  if (pDebug == NULL || Slot < 0 || Slot >= DWARF_NUM_SLOTS) {
    return NULL;
  }
  int64_t Index = pDebug->aSlot[Slot];
  if (Index < 0 || (uint64_t)Index >= pDebug->NumSections) {
    return NULL;
  }
  return &pDebug->paSection[Index];
}

// Reads one Width-byte value at Offset in the slot's section, in the handle's byte order. A
// missing section is recorded as DWARF_E_NO_SECTION with its name but returned as
// DWARF_E_NO_ENTRY; an Offset that _dwarf_fits rejects against the section size gives
// DWARF_E_ARGUMENT.
int _dwarf_read_value_from_section(DWARF_DEBUG* pDebug, DWARF_CU* pCU, int Slot, uint64_t Offset,
                                   int Width, uint64_t* pValue, DWARF_ERROR* pError) {
  (void)pCU;
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, Slot);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, _dwarf_section_name(Slot), NULL,
                          NULL);
    return DWARF_E_NO_ENTRY;
  }
  if (!_dwarf_fits(Offset, (uint64_t)Width, pSec->Size)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_ARGUMENT;
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Offset, pSec->Size);
  *pValue = _dwarf_cursor_read(&Cur, Width);
  return 0;
}

// On success *psText points into the section bytes, not into a copy.
int _dwarf_read_string_from_section(DWARF_DEBUG* pDebug, DWARF_CU* pCU, int Slot, uint64_t Offset,
                                    const char** psText, DWARF_ERROR* pError) {
  (void)pCU;
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, Slot);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, _dwarf_section_name(Slot), NULL,
                          NULL);
    return DWARF_E_NO_ENTRY;
  }
  // The text must end inside the section: a string that runs to the section's
  // end without a NUL would be read past it.
  if (Offset >= pSec->Size ||
      memchr(pSec->pData + Offset, 0, (size_t)(pSec->Size - Offset)) == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_ARGUMENT;
  }
  *psText = (const char*)pSec->pData + Offset;
  return 0;
}

// ---- Object access over the ELF file ----

static int _ElfGetSectionInfo(void* pObj, uint64_t Index, DWARF_OBJ_SECTION_INFO* pInfo,
                              int* pError) {
  ELF_HANDLE hFile = (ELF_HANDLE)pObj;
  // Files may hold more than 65535 sections: keep the whole index.
  if (Index >= ELF_SEC_GetNumSections(hFile)) {
    *pError = DWARF_E_OBJ_ACCESS;
    return DW_DLV_ERROR;
  }
  // The index was checked against the section count, so narrowing to 32 bits keeps it whole.
  const uint32_t Idx = (uint32_t)Index;
  pInfo->Addr = ELF_SEC_GetAddr(hFile, Idx);
  pInfo->Size = pInfo->Addr == ~(uint64_t)0 ? 0 : ELF_SEC_GetSize(hFile, Idx);
  pInfo->sName = ELF_SEC_GetName(hFile, Idx);
  return DW_DLV_OK;
}

static int _ElfGetByteOrder(void* pObj) {
  // Returns 1 for anything but big-endian data; _dwarf_consumer_init installs the little-endian
  // operations only on 1.
  return ELF_GetDataEncoding((ELF_HANDLE)pObj) == ELF_ENC_BIG ? 0 : 1;
}

static uint8_t _ElfGetLengthSize(void* pObj) {
  // ELF class 2 is the 64-bit class: offsets are 8 bytes there and 4 otherwise.
  return ELF_GetClass((ELF_HANDLE)pObj) == 2 ? 8 : 4;
}

static uint8_t _ElfGetPointerSize(void* pObj) {
  // Same class test: 8-byte addresses for 64-bit files, 4 otherwise.
  return ELF_GetClass((ELF_HANDLE)pObj) == 2 ? 8 : 4;
}

static uint64_t _ElfGetSectionCount(void* pObj) {
  return ELF_SEC_GetNumSections((ELF_HANDLE)pObj);
}

static int _ElfLoadSection(void* pObj, uint64_t Index, const uint8_t** ppData, int* pError) {
  ELF_HANDLE hFile = (ELF_HANDLE)pObj;
  const uint8_t* p =
      Index < ELF_SEC_GetNumSections(hFile) ? ELF_SEC_GetData(hFile, (uint32_t)Index) : NULL;
  if (p == NULL) {
    *pError = DWARF_E_OBJ_ACCESS;
    return DW_DLV_ERROR;
  }
  *ppData = p;
  return DW_DLV_OK;
}

// The initializer is positional, so this order must match the fields of DWARF_OBJ_OPS.
static const DWARF_OBJ_OPS _ElfObjOps = {
    _ElfGetSectionInfo, _ElfGetByteOrder,    _ElfGetLengthSize,
    _ElfGetPointerSize, _ElfGetSectionCount, _ElfLoadSection,
};

// Wraps the ELF handle in an access record that the rest of the reader uses only through pOps. The
// record is freed by dwarf_elf_init's failure path and by dwarf_close, not by
// _dwarf_consumer_cleanup.
static int _dwarf_elf_init(DWARF_DEBUG* pDebug, ELF_HANDLE hFile, DWARF_ERROR* pError) {
  DWARF_OBJ_ACCESS* pAccess = (DWARF_OBJ_ACCESS*)calloc(1, sizeof(DWARF_OBJ_ACCESS));
  if (pAccess == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pAccess->pObj = hFile;
  pAccess->pOps = &_ElfObjOps;
  pDebug->pObjAccess = pAccess;
  return 0;
}

// The string table points into the bytes of .debug_str and is not copied, so its capacity equals
// its size. A missing .debug_str is recorded as an error, yet init still succeeds with an empty
// table.
static int _dwarf_strtab_init(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_STR);
  if (pSec == NULL) {
    pDebug->pStrTab = NULL;
    pDebug->StrTabSize = 0;
    pDebug->StrTabCap = 0;
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, ".debug_str", NULL, NULL);
    return 0;
  }
  pDebug->pStrTab = pSec->pData;
  pDebug->StrTabSize = pSec->Size;
  pDebug->StrTabCap = pSec->Size;
  return 0;
}

// Whether the reader reads this section's bytes: only those must be loadable.
static bool _IsFiledName(const char* sName) {
  if (sName == NULL) {
    return false;
  }
  if (strcmp(sName, ".eh_frame") == 0) {
    return true;
  }
  // Checks the ".debug" names that get a slot; .eh_frame, tested above, is the only other name the
  // reader reads.
  for (const auto& f : _aFiling) {
    if (strcmp(sName, f.sName) == 0) {
      return true;
    }
  }
  return false;
}

// Installs the byte-order operations and sizes from the object, then copies every section's name,
// address, size and bytes into paSection and records in aSlot the index of each section the reader
// uses. A name that appears twice is filed at its last index, since later matches overwrite the
// slot. Unknown or split ".debug" sections only record an error.
static int _dwarf_consumer_init(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  const DWARF_OBJ_OPS* pOps = pDebug->pObjAccess->pOps;
  void* pObj = pDebug->pObjAccess->pObj;
  if (pOps->pfGetByteOrder(pObj) == 1) {
    pDebug->ByteOps.pfRead = _ReadLsb;
    pDebug->ByteOps.pfWrite = _WriteLsb;
    pDebug->ByteOps.pfWriteAlloc = _dwarf_write_lsb_alloc;
    pDebug->ByteOps.pfDecode = _DecodeLsb;
  } else {
    pDebug->ByteOps.pfRead = _ReadMsb;
    pDebug->ByteOps.pfWrite = _WriteMsb;
    pDebug->ByteOps.pfWriteAlloc = _dwarf_write_msb_alloc;
    pDebug->ByteOps.pfDecode = _DecodeMsb;
  }
  pDebug->PointerSize = pOps->pfGetPointerSize(pObj);
  pDebug->OffsetSize = pOps->pfGetLengthSize(pObj);
  uint64_t Count = pOps->pfGetSectionCount(pObj);
  if (Count == 0) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_DEBUG_INFO);
    return DWARF_E_NO_DEBUG_INFO;
  }
  pDebug->paSection = (DWARF_SECTION*)calloc((size_t)Count, sizeof(DWARF_SECTION));
  if (pDebug->paSection == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pDebug->NumSections = Count;
  // Slots start at -1, so _dwarf_find_section returns NULL for any section the walk does not find.
  for (int i = 0; i < DWARF_NUM_SLOTS; i++) {
    pDebug->aSlot[i] = -1;
  }
  for (uint64_t i = 0; i < Count; i++) {
    DWARF_OBJ_SECTION_INFO Info;
    int Err = 0;
    if (pOps->pfGetSectionInfo(pObj, i, &Info, &Err) != DW_DLV_OK) {
      DWARF_SET_ERROR(pDebug, pError, Err);
      return Err;
    }
    DWARF_SECTION* pSec = &pDebug->paSection[i];
    pSec->sName = Info.sName;
    pSec->Addr = Info.Addr;
    pSec->Size = Info.Size;
    const uint8_t* pData = NULL;
    if (pOps->pfLoadSection(pObj, i, &pData, &Err) != DW_DLV_OK) {
      // Sections without bytes in the file (the null section, ".bss") cannot be
      // loaded; only the ones the reader reads must be.
      if (_IsFiledName(Info.sName) && Info.Size != 0) {
        DWARF_SET_ERROR(pDebug, pError, Err);
        return Err;
      }
      // A section that failed to load keeps its entry, but with no bytes and Size 0.
      pData = NULL;
      pSec->Size = 0;
    }
    pSec->pData = pData;
    const char* sName = Info.sName;
    if (sName == NULL) {
      continue;
    }
    // Names not starting with ".debug" are skipped, except .eh_frame, which has no entry in
    // _aFiling.
    if (strncmp(sName, ".debug", 6) != 0) {
      if (strcmp(sName, ".eh_frame") == 0) {
        pDebug->aSlot[DWARF_SLOT_EH_FRAME] = (int64_t)i;
      }
      continue;
    }
    bool Filed = false;
    for (const auto& f : _aFiling) {
      if (strcmp(sName, f.sName) == 0) {
        pDebug->aSlot[f.Slot] = (int64_t)i;
        Filed = true;
        break;
      }
    }
    if (Filed) {
      continue;
    }
    bool Split = false;
    for (const char* s : _asSplitSections) {
      if (strcmp(sName, s) == 0) {
        Split = true;
        break;
      }
    }
    // The error is recorded but not returned, so the walk goes on with the next section.
    DWARF_SET_ERROR_TEXTS(pDebug, pError, Split ? DWARF_E_SPLIT_SECTION : DWARF_E_UNKNOWN_SECTION,
                          sName, NULL, NULL);
  }
  // Both sections are required. Their absence is DWARF_E_NO_DEBUG_INFO, which dwarf_elf_init turns
  // into DW_DLV_NO_ENTRY.
  if (_dwarf_find_section(pDebug, DWARF_SLOT_ABBREV) == NULL ||
      _dwarf_find_section(pDebug, DWARF_SLOT_INFO) == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_DEBUG_INFO);
    return DWARF_E_NO_DEBUG_INFO;
  }
  pDebug->pInfoSec = _dwarf_find_section(pDebug, DWARF_SLOT_INFO);
  pDebug->pTypesSec = _dwarf_find_section(pDebug, DWARF_SLOT_TYPES);
  // The frame settings take the defaults defined in dwarf_private.h.
  pDebug->FrameRuleTableSize = DWARF_FRAME_RULE_TABLE_SIZE;
  pDebug->FrameRuleInitial = DWARF_FRAME_INITIAL_RULE;
  pDebug->FrameCfaCol = DWARF_FRAME_CFA_COL;
  pDebug->FrameSameValue = DWARF_FRAME_SAME_VALUE;
  pDebug->FrameUndefined = DWARF_FRAME_UNDEFINED;
  return 0;
}

// Releases what _dwarf_init set up: the per-part cleanups, pPriv and paSection. pObjAccess, the
// handle and the pooled memory are freed by the callers. delete and free do nothing on NULL, so
// pPriv or paSection may still be unset when dwarf_elf_init's failure path calls this.
static void _dwarf_consumer_cleanup(DWARF_DEBUG* pDebug) {
  _dwarf_info_cleanup(pDebug);
  _dwarf_loc_cleanup(pDebug);
  _dwarf_frame_cleanup(pDebug);
  _dwarf_macinfo_cleanup(pDebug);
  delete pDebug->pPriv;
  pDebug->pPriv = NULL;
  free(pDebug->paSection);
  pDebug->paSection = NULL;
}

// pPriv is created before the sections are filed, and the string table is set last because it
// points into the filed .debug_str section.
static int _dwarf_init(DWARF_DEBUG* pDebug, DWARF_HANDLER pfHandler, DWARF_ERROR_ARG* pArg,
                       DWARF_ERROR* pError) {
  pDebug->pfHandler = pfHandler;
  pDebug->pHandlerArg = pArg;
  // nothrow new yields NULL on failure instead of throwing, which fits the error-code returns;
  // _dwarf_consumer_cleanup releases it with delete.
  pDebug->pPriv = new (std::nothrow) DWARF_PRIVATE();
  if (pDebug->pPriv == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  int Ret = _dwarf_consumer_init(pDebug, pError);
  if (Ret != 0) {
    return Ret;
  }
  return _dwarf_strtab_init(pDebug, pError);
}

// Only DWARF_MODE_READ is accepted. Returns DW_DLV_OK with *ppDebug set; otherwise DW_DLV_NO_ENTRY
// when .debug_info or .debug_abbrev is missing, or DW_DLV_ERROR, and in both failure cases
// *ppDebug is not written.
int dwarf_elf_init(ELF_HANDLE hFile, int Mode, DWARF_HANDLER pfHandler, DWARF_ERROR_ARG* pArg,
                   DWARF_DEBUG** ppDebug, DWARF_ERROR* pError) {
  if (hFile == NULL || ppDebug == NULL || Mode != DWARF_MODE_READ) {
    DWARF_SET_ERROR(NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_DEBUG* pDebug = (DWARF_DEBUG*)calloc(1, sizeof(DWARF_DEBUG));
  if (pDebug == NULL) {
    DWARF_SET_ERROR(NULL, pError, DWARF_E_MEMORY);
    return DW_DLV_ERROR;
  }
  pDebug->Mode = Mode;
  // Only the handle itself exists at this point, so a failure frees just it.
  if (_dwarf_elf_init(pDebug, hFile, pError) != 0) {
    free(pDebug);
    return DW_DLV_ERROR;
  }
  int Ret = _dwarf_init(pDebug, pfHandler, pArg, pError);
  if (Ret != 0) {
    _dwarf_consumer_cleanup(pDebug);
    free(pDebug->pObjAccess);
    free(pDebug);
    // Also empties the process-wide record pool of _dwarf_calloc_mem.
    _dwarf_release_mem();
    return Ret == DWARF_E_NO_DEBUG_INFO ? DW_DLV_NO_ENTRY : DW_DLV_ERROR;
  }
  *ppDebug = pDebug;
  return DW_DLV_OK;
}

// A NULL handle is accepted and returns 0. Closing frees the handle and every record from
// _dwarf_calloc_mem, so none of them may be used afterwards.
int dwarf_close(DWARF_DEBUG* pDebug) {
  if (pDebug == NULL) {
    return 0;
  }
  _dwarf_consumer_cleanup(pDebug);
  free(pDebug->pObjAccess);
  free(pDebug);
  _dwarf_release_mem();
  return 0;
}

int dwarf_get_address_size(DWARF_DEBUG* pDebug, uint16_t* pSize, DWARF_ERROR* pError) {
  if (pDebug == NULL || pSize == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  *pSize = pDebug->PointerSize;
  return DW_DLV_OK;
}

// Returns the string at Offset in .debug_str and its length without the NUL. For a section holding
// "ab\0c\0" (size 5), offset 0 gives "ab" with length 2, offset 3 gives "c" with length 1, offset
// 5 gives DW_DLV_NO_ENTRY, and offset 6 gives an error.
int dwarf_get_str(DWARF_DEBUG* pDebug, int64_t Offset, const char** psText, uint64_t* pLen,
                  DWARF_ERROR* pError) {
  if (pDebug == NULL || psText == NULL || pLen == NULL || Offset < 0) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_STR);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, ".debug_str", NULL, NULL);
    return DW_DLV_NO_ENTRY;
  }
  if ((uint64_t)Offset > pSec->Size) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_ARGUMENT, "offset", NULL, NULL);
    return DW_DLV_ERROR;
  }
  // An Offset equal to the size is the end of the table, and it is reported as no entry rather
  // than as an error.
  if ((uint64_t)Offset == pSec->Size) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_ENTRY);
    return DW_DLV_NO_ENTRY;
  }
  const char* s = (const char*)pSec->pData + Offset;
  const void* pNul = memchr(s, 0, (size_t)(pSec->Size - (uint64_t)Offset));
  if (pNul == NULL) {
    // The last text of the section has no NUL: refuse it rather than read on.
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_ARGUMENT, "offset", NULL, NULL);
    return DW_DLV_ERROR;
  }
  *psText = s;
  *pLen = (uint64_t)((const char*)pNul - s);
  return DW_DLV_OK;
}
