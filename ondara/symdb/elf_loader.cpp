// Symbol database: the ELF loader (the whole file in memory, its header,
// program headers, sections and symbol tables converted once into host-order
// records), the two-slot file table, symbol handles and error reporting.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "symdb/elf_private.h"

// ELF constants used here.
enum {
  _ET_EXEC = 2,
  _SHT_SYMTAB = 2,
  _SHT_NOBITS = 8,
  _SHT_DYNSYM = 11,
  _SHT_SYMTAB_SHNDX = 18,
  _SHN_XINDEX = 0xFFFF,
  _SHN_ABS = 0xFFF1,
  _STT_NOTYPE = 0,
  _STT_OBJECT = 1,
  _STT_FUNC = 2,
  _STT_FILE = 4,
  _STT_ARM_TFUNC = 13,
};

// Standard entry sizes per class: only these bytes of an entry are read.
#define ELF32_EHDR 52u
#define ELF64_EHDR 64u
#define ELF32_PHDR 32u
#define ELF64_PHDR 56u
#define ELF32_SHDR 40u
#define ELF64_SHDR 64u
#define ELF32_SYM 16u
#define ELF64_SYM 24u

// One record pointer per slot, NULL when the slot is free; a handle counts as live only while its
// pointer is stored here, and `_ELF_Resolve` maps the slot bits of a symbol handle back through
// this table.
static ELF_HANDLE _apFile[ELF_MAX_FILES];
// Set by `ELF_Open` around the whole open; while set, `_ELF_IsValid` refuses every handle and a
// nested `ELF_Open` returns NULL.
static uint8_t _OpenRunning;
// Set by `ELF_Close` only while a record is being released, so nothing reached from the release
// can pass `_ELF_IsValid`.
static uint8_t _CloseRunning;
// Points at the record being opened; `_Release` clears it when that record goes away.
static ELF_HANDLE _pCurrent;
static ELF_ERROR_HOOK _pfHook;
static ELF_LOG_SINK _pfLogSink;
// Shared format buffer for `_ELF_LogSize` and the section check in `_ConvertSections`; lines
// longer than the buffer are cut by `snprintf`.
static char _acLogLine[ELF_NAME_BUF_SIZE];

// ---- Errors and log ----

static const char* const _asErrorText[] = {
    "Invalid ELF file handle",
    "Recursion limit exceeded in ELF parser",
    "Symbol constant value data exceeds allocation size limit",
    "DW_OP_implicit_value with data size greater than 8 bytes is not supported",
    "DW_OP_entry_value opcode encountered that does not specify an entry location",
    "symbol location description contains more parts than can be stored",
    "byte-unaligned symbol data pieces not yet supported",
    "failed to parse location description element",
    "could not parse debug info for type unit",
    "could not parse debug info for compilation unit",
    "compilation unit with DWARF5 debug information detected - DWARF5 is not yet fully supported",
    "could not parse source file info for compilation unit",
    "could not parse source line info for compilation unit",
    "could not parse macro information",
    "could not parse call frame info for compilation unit",
    "could not initialize symbol name index",
    "evaluation of opcode 'DW_EXPR_EXPRESSION' not yet implemented",
    "evaluation of opcode 'DW_EXPR_VAL_EXPRESSION' not yet implemented",
    "unknown cfi register table value type",
    "a debug information entry (DIE) at a specific data section offset could not be "
    "parsed/generated",
    "file not tagged with ELF magic number",
    "not an executable ELF file",
    "file class is ELF_CLASS_NONE",
    "data encoding is ELF_DATA_NONE",
    "header version number is not EV_CURRENT",
    "unsupported file version number",
    "a maximum number of ELF files are already open",
    "file could not be opened for reading",
    "unexpected file size",
    "parser is out of memory",
    "error reading file data",
    "failed to initialize libdwarf library",
};

// The table is indexed by `Code - ELF_ERR_INVALID_HANDLE`, so the codes must be consecutive and
// the texts must stay in code order. A code outside the range gets an empty text, never NULL.
const char* _ELF_GetErrorText(int Code) {
  if (Code < ELF_ERR_INVALID_HANDLE || Code > ELF_ERR_DWARF_INIT) {
    return "";
  }
  return _asErrorText[Code - ELF_ERR_INVALID_HANDLE];
}

// Returns the previous hook so a caller can restore it; a NULL hook turns error delivery off.
ELF_ERROR_HOOK ELF_SetErrorHook(ELF_ERROR_HOOK pfHook) {
  ELF_ERROR_HOOK pfOld = _pfHook;
  _pfHook = pfHook;
  return pfOld;
}

// Builds one info record and passes it to the hook. NULL entries are skipped, so the texts close
// up: {NULL, "a"} arrives as one text "a". At most 4 are kept.
static void _Deliver(int Code, int Kind, const char* const* papText, int NumTexts) {
  if (_pfHook == NULL) {
    return;
  }
  ELF_ERROR_INFO Info;
  memset(&Info, 0, sizeof(Info));
  Info.Code = Code;
  Info.Kind = Kind;
  for (int i = 0; i < NumTexts && Info.NumTexts < 4; i++) {
    if (papText[i] != NULL) {
      Info.apText[Info.NumTexts++] = papText[i];
    }
  }
  Info.sMessage = _ELF_GetErrorText(Code);
  _pfHook(&Info);
}

// Returns the message text as well, so a caller can report and use the text in one step.
const char* _ELF_ReportError(int Code) {
  _Deliver(Code, ELF_ERROR_KIND_NO_ARGS, NULL, 0);
  return _ELF_GetErrorText(Code);
}

void _ELF_ReportErrorArgs(int Code, const char* sText1, const char* sText2) {
  const char* as[2] = {sText1, sText2};
  _Deliver(Code, ELF_ERROR_KIND_ARGS, as, 2);
}

void _ELF_ReportErrorArg(int Code) {
  _ELF_ReportErrorArgs(Code, NULL, NULL);
}

// A NULL argument is delivered with no texts. At most the first 3 of the argument's texts are
// taken.
void _ELF_ReportDwarfTexts(int Code, const DWARF_ERROR_ARG* pArg) {
  const char* as[3] = {NULL, NULL, NULL};
  int n = pArg != NULL ? pArg->NumTexts : 0;
  for (int i = 0; i < n && i < 3; i++) {
    as[i] = pArg->apText[i];
  }
  _Deliver(Code, ELF_ERROR_KIND_NO_ARGS, as, 3);
}

// Lines are dropped when no sink is set.
void LOG_Out(const char* sLine) {
  if (_pfLogSink != NULL && sLine != NULL) {
    _pfLogSink(sLine);
  }
}

ELF_LOG_SINK ELF_SetLogSink(ELF_LOG_SINK pfSink) {
  ELF_LOG_SINK pfOld = _pfLogSink;
  _pfLogSink = pfSink;
  return pfOld;
}

// The address is printed in upper-case hex without a prefix; the line goes through the shared
// buffer.
void _ELF_LogSize(uint64_t Addr) {
  snprintf(_acLogLine, sizeof(_acLogLine),
           "Symbol at address %" PRIX64 ": did not pass allocation size sanity check", Addr);
  LOG_Out(_acLogLine);
}

// Nothing fills the translation table, so every address passes unchanged.
uint64_t _ELF_TranslateAddr(uint64_t Addr) {
  return Addr;
}

// ---- Reading the image ----

static bool _Fits(uint64_t Off, uint64_t Len, uint64_t Size) {
  // Written as a subtraction so a huge `Len` cannot wrap. With `Size` 100, `Off` 10 and `Len` near
  // 2^64, `Off + Len` would wrap to a small value, but `Len <= 90` fails as it should.
  return Off <= Size && Len <= Size - Off;
}

// Assembles `Width` bytes from `p`, most significant first. Bytes 0x12 0x34 read as 0x1234 when
// `Big` is set and as 0x3412 when it is not.
static uint64_t _Read(const uint8_t* p, int Width, bool Big) {
  uint64_t v = 0;
  for (int i = 0; i < Width; i++) {
    v = (v << 8) | p[Big ? i : Width - 1 - i];
  }
  return v;
}

// A NUL-terminated text at Off inside [Start, Start + Size) of the image; NULL
// when it is not wholly inside.
static const char* _TextIn(ELF_HANDLE hFile, uint64_t Start, uint64_t Size, uint64_t Off) {
  // The region must lie in the file and `Off` must fall inside it; the `memchr` then finds the
  // terminator within the region, so a text never runs past its section.
  if (!_Fits(Start, Size, hFile->FileSize) || Off >= Size) {
    return NULL;
  }
  const char* p = (const char*)hFile->pImage + Start + Off;
  if (memchr(p, 0, (size_t)(Size - Off)) == NULL) {
    return NULL;
  }
  return p;
}

// ---- File table ----

// Compares pointers only: a handle that was closed must be refused without
// reading the memory it pointed to.
static bool _IsRegistered(ELF_HANDLE hFile) {
  if (hFile == NULL) {
    return false;
  }
  for (int i = 0; i < ELF_MAX_FILES; i++) {
    if (_apFile[i] == hFile) {
      return true;
    }
  }
  return false;
}

// A handle passes only outside open and close, while it is in the table, and after `ELF_Open` has
// set `Opened`.
bool _ELF_IsValid(ELF_HANDLE hFile) {
  return hFile != NULL && !_OpenRunning && !_CloseRunning && _IsRegistered(hFile) &&
         hFile->Opened == 1;
}

ELF_HANDLE _ELF_FileOfSlot(uint32_t Slot) {
  // NULL for a slot out of range or a free slot.
  return Slot < ELF_MAX_FILES ? _apFile[Slot] : NULL;
}

// ---- Text pool: type names live as long as their file ----

char* _ELF_PoolText(ELF_HANDLE hFile, const char* sText) {
  // Texts are appended to the newest block and never move, so the pointers handed out stay valid
  // until `_FreeTables` frees the chain. A new block holds at least 65536 bytes: a 70000-byte text
  // gets a block of exactly 70001. The free tail of the old block is left unused. Returns NULL
  // when a block cannot be allocated.
  uint64_t Len = strlen(sText) + 1;
  ELF_TEXT_BLOCK* pB = hFile->pText;
  if (pB == NULL || pB->Cap - pB->Used < Len) {
    uint64_t Cap = Len > 65536 ? Len : 65536;
    ELF_TEXT_BLOCK* pNew = (ELF_TEXT_BLOCK*)malloc(sizeof(ELF_TEXT_BLOCK) + Cap);
    if (pNew == NULL) {
      return NULL;
    }
    pNew->pNext = pB;
    pNew->Used = 0;
    pNew->Cap = Cap;
    hFile->pText = pNew;
    pB = pNew;
  }
  char* p = pB->acText + pB->Used;
  memcpy(p, sText, Len);
  pB->Used += Len;
  return p;
}

// Maps each distinct text to a number from 1; `Texts[n - 1]` holds the pooled copy for number n.
struct ELF_TEXT_INDEX {
  std::unordered_map<std::string_view, uint32_t> Numbers;
  std::vector<const char*> Texts; // number - 1
};

// The same text always gets the same number; 0 means failure (no index, no memory or too many
// texts). The map keys view the pooled copy, not `sText`, so they stay valid after the caller's
// buffer is gone.
uint32_t _ELF_TextNumber(ELF_HANDLE hFile, const char* sText) {
  if (hFile->pTexts == NULL) {
    hFile->pTexts = new (std::nothrow) ELF_TEXT_INDEX();
    if (hFile->pTexts == NULL) {
      return 0;
    }
  }
  ELF_TEXT_INDEX* pIx = hFile->pTexts;
  auto It = pIx->Numbers.find(std::string_view(sText));
  if (It != pIx->Numbers.end()) {
    return It->second;
  }
  const char* sKept = _ELF_PoolText(hFile, sText);
  // The count is capped one below `ELF_NONE32`, so a number never reaches that value.
  if (sKept == NULL || pIx->Texts.size() >= ELF_NONE32 - 1) {
    return 0;
  }
  pIx->Texts.push_back(sKept);
  uint32_t Number = (uint32_t)pIx->Texts.size();
  pIx->Numbers.emplace(std::string_view(sKept), Number);
  return Number;
}

const char* _ELF_TextOfNumber(ELF_HANDLE hFile, uint32_t Number) {
  // Returns NULL for 0, for numbers never handed out, and for a file that has no index yet.
  if (hFile->pTexts == NULL || Number == 0 || Number > hFile->pTexts->Texts.size()) {
    return NULL;
  }
  return hFile->pTexts->Texts[Number - 1];
}

// ---- Release ----

static void _FreeTables(ELF_HANDLE hFile) {
  // `free` and `delete` accept NULL, so this serves a record that was only partly built by a
  // failed open.
  free(hFile->paAddrSeg);
  free(hFile->paExecSec);
  free(hFile->paAllocSec);
  hFile->paAddrSeg = NULL;
  hFile->paExecSec = hFile->paAllocSec = NULL;
  // The first three tables are set to NULL before the debug information is released.
  _ELF_FreeDebugInfo(hFile);
  ELF_TEXT_BLOCK* pB = hFile->pText;
  while (pB != NULL) {
    ELF_TEXT_BLOCK* pNext = pB->pNext;
    free(pB);
    pB = pNext;
  }
  hFile->pText = NULL;
  delete hFile->pTexts;
  hFile->pTexts = NULL;
  free(hFile->papSorted);
  free(hFile->paSym);
  free(hFile->paSeg);
  free(hFile->paSec);
  free(hFile->pHeader);
  free(hFile->pImage);
}

// Everything of the record is released before the record itself, and the
// record is plain heap memory of its own: closing the reader session (which
// frees the reader's process-wide allocator) never takes it along.
static void _Release(ELF_HANDLE hFile) {
  // The slot is cleared only when this record is the one stored there, so it never clears a slot
  // that belongs to another record. After this the pointer is out of the table, and
  // `_IsRegistered` refuses it.
  _FreeTables(hFile);
  if (_IsRegistered(hFile)) {
    _apFile[hFile->Slot] = NULL;
  }
  if (_pCurrent == hFile) {
    _pCurrent = NULL;
  }
  free(hFile);
}

// ---- Open sequence ----

static int _ConvertHeader(ELF_HANDLE hFile) {
  // Checks the magic, then that the file holds a whole header for its class, before reading any
  // field. `pHeader` is stored before the checks, so on any error code `_Release` frees it.
  const uint8_t* p = hFile->pImage;
  if (hFile->FileSize < 4 || memcmp(p,
                                    "\x7F"
                                    "ELF",
                                    4) != 0) {
    return ELF_ERR_MAGIC;
  }
  // Only class byte 2 selects the 64-bit layout; any other value is read with the 32-bit layout
  // and later refused if it is 0.
  bool Is64 = hFile->FileSize >= 5 && p[4] == 2;
  if (hFile->FileSize < (Is64 ? ELF64_EHDR : ELF32_EHDR)) {
    return ELF_ERR_FILE_SIZE;
  }
  ELF_HEADER_REC* h = (ELF_HEADER_REC*)calloc(1, sizeof(ELF_HEADER_REC));
  if (h == NULL) {
    return ELF_ERR_MEMORY;
  }
  hFile->pHeader = h;
  // Data byte 2 means big-endian; anything else is read as little-endian until the check below
  // refuses values other than 1 and 2.
  bool Big = p[5] == 2;
  memcpy(h->abIdent, p, 16);
  h->Type = (uint16_t)_Read(p + 16, 2, Big);
  h->Machine = (uint16_t)_Read(p + 18, 2, Big);
  h->Version = (uint32_t)_Read(p + 20, 4, Big);
  if (Is64) {
    h->Entry = _Read(p + 24, 8, Big);
    h->PhOff = _Read(p + 32, 8, Big);
    h->ShOff = _Read(p + 40, 8, Big);
    // From here on the two layouts agree, only shifted: flags sit at offset 48 in a 64-bit header
    // and at 36 in a 32-bit one.
    p += 48;
  } else {
    h->Entry = _Read(p + 24, 4, Big);
    h->PhOff = _Read(p + 28, 4, Big);
    h->ShOff = _Read(p + 32, 4, Big);
    p += 36;
  }
  h->Flags = (uint32_t)_Read(p, 4, Big);
  h->EhSize = (uint16_t)_Read(p + 4, 2, Big);
  h->PhEntSize = (uint16_t)_Read(p + 6, 2, Big);
  h->PhNum = (uint16_t)_Read(p + 8, 2, Big);
  h->ShEntSize = (uint16_t)_Read(p + 10, 2, Big);
  h->ShNum = (uint16_t)_Read(p + 12, 2, Big);
  h->ShStrNdx = (uint16_t)_Read(p + 14, 2, Big);
  // The fields are checked only after all of them are converted, so every error still leaves a
  // filled header record.
  if (h->Type != _ET_EXEC) {
    return ELF_ERR_NOT_EXEC;
  }
  if (h->abIdent[4] == 0) {
    return ELF_ERR_CLASS_NONE;
  }
  if (h->abIdent[5] != 1 && h->abIdent[5] != 2) {
    return ELF_ERR_DATA_NONE;
  }
  if (h->abIdent[6] != 1) {
    return ELF_ERR_IDENT_VERSION;
  }
  if (h->Version == 0) {
    return ELF_ERR_VERSION;
  }
  return 0;
}

static bool _Is64(ELF_HANDLE hFile) {
  return hFile->pHeader->abIdent[4] == 2;
}

static bool _IsBig(ELF_HANDLE hFile) {
  return hFile->pHeader->abIdent[5] == 2;
}

// A file without program headers is accepted with no segments.
static int _ConvertSegments(ELF_HANDLE hFile) {
  const ELF_HEADER_REC* h = hFile->pHeader;
  if (h->PhNum == 0) {
    return 0;
  }
  bool Is64 = _Is64(hFile), Big = _IsBig(hFile);
  uint32_t Ent = Is64 ? ELF64_PHDR : ELF32_PHDR;
  // A table that does not lie in the file, or whose entries are smaller than
  // the standard ones, cannot be read as its header says.
  if (h->PhEntSize < Ent || !_Fits(h->PhOff, (uint64_t)h->PhNum * h->PhEntSize, hFile->FileSize)) {
    return ELF_ERR_READ;
  }
  hFile->paSeg = (ELF_SEGMENT_REC*)calloc(h->PhNum, sizeof(ELF_SEGMENT_REC));
  if (hFile->paSeg == NULL) {
    return ELF_ERR_MEMORY;
  }
  for (uint32_t i = 0; i < h->PhNum; i++) {
    // Entries are stepped by the file's own entry size, which may be larger than the standard one;
    // only the standard bytes are read.
    const uint8_t* p = hFile->pImage + h->PhOff + (uint64_t)i * h->PhEntSize;
    ELF_SEGMENT_REC* s = &hFile->paSeg[i];
    s->Type = (uint32_t)_Read(p, 4, Big);
    if (Is64) {
      s->Flags = (uint32_t)_Read(p + 4, 4, Big);
      s->Offset = _Read(p + 8, 8, Big);
      s->VAddr = _Read(p + 16, 8, Big);
      s->PAddr = _Read(p + 24, 8, Big);
      s->FileSize = _Read(p + 32, 8, Big);
      s->MemSize = _Read(p + 40, 8, Big);
      s->Align = _Read(p + 48, 8, Big);
    } else {
      // The 32-bit entry puts the flags near the end (offset 24), while the 64-bit entry puts them
      // right after the type.
      s->Offset = _Read(p + 4, 4, Big);
      s->VAddr = _Read(p + 8, 4, Big);
      s->PAddr = _Read(p + 12, 4, Big);
      s->FileSize = _Read(p + 16, 4, Big);
      s->MemSize = _Read(p + 20, 4, Big);
      s->Flags = (uint32_t)_Read(p + 24, 4, Big);
      s->Align = _Read(p + 28, 4, Big);
    }
  }
  hFile->NumSegments = h->PhNum;
  return 0;
}

static int _ConvertSections(ELF_HANDLE hFile) {
  const ELF_HEADER_REC* h = hFile->pHeader;
  bool Is64 = _Is64(hFile), Big = _IsBig(hFile);
  uint32_t Ent = Is64 ? ELF64_SHDR : ELF32_SHDR;
  uint64_t Count = h->ShNum;
  uint64_t StrNdx = h->ShStrNdx;
  // Section 0 can be read only when the table exists, its entries are wide enough, and one whole
  // entry lies in the file.
  bool Sec0 = h->ShOff != 0 && h->ShEntSize >= Ent && _Fits(h->ShOff, Ent, hFile->FileSize);
  if (Count == 0 && Sec0) {
    // Beyond 0xFFFF sections the count lives in section 0's size field, which
    // is 8 bytes wide in a 64-bit file.
    Count = _Read(hFile->pImage + h->ShOff + (Is64 ? 32 : 20), Is64 ? 8 : 4, Big);
  }
  if (StrNdx == 0xFFFF && Sec0) {
    // The extended index sits in `Link` of section 0, at offset 40 in 64-bit files and 24 in
    // 32-bit files. It is 4 bytes wide in both.
    StrNdx = _Read(hFile->pImage + h->ShOff + (Is64 ? 40 : 24), 4, Big);
  }
  if (Count == 0) {
    return 0;
  }
  // Checking `Count` against `FileSize / ShEntSize` first keeps `Count * ShEntSize` from
  // overflowing in the `_Fits` call that follows.
  if (h->ShEntSize < Ent || Count > ELF_NONE32 - 1 || Count > hFile->FileSize / h->ShEntSize ||
      !_Fits(h->ShOff, Count * h->ShEntSize, hFile->FileSize)) {
    return ELF_ERR_READ;
  }
  hFile->paSec = (ELF_SECTION_REC*)calloc((size_t)Count, sizeof(ELF_SECTION_REC));
  if (hFile->paSec == NULL) {
    return ELF_ERR_MEMORY;
  }
  for (uint64_t i = 0; i < Count; i++) {
    const uint8_t* p = hFile->pImage + h->ShOff + i * h->ShEntSize;
    ELF_SECTION_REC* s = &hFile->paSec[i];
    s->Name = (uint32_t)_Read(p, 4, Big);
    s->Type = (uint32_t)_Read(p + 4, 4, Big);
    if (Is64) {
      s->Flags = _Read(p + 8, 8, Big);
      s->Addr = _Read(p + 16, 8, Big);
      s->Offset = _Read(p + 24, 8, Big);
      s->Size = _Read(p + 32, 8, Big);
      s->Link = (uint32_t)_Read(p + 40, 4, Big);
      s->Info = (uint32_t)_Read(p + 44, 4, Big);
      s->Align = _Read(p + 48, 8, Big);
      s->EntSize = _Read(p + 56, 8, Big);
    } else {
      s->Flags = _Read(p + 8, 4, Big);
      s->Addr = _Read(p + 12, 4, Big);
      s->Offset = _Read(p + 16, 4, Big);
      s->Size = _Read(p + 20, 4, Big);
      s->Link = (uint32_t)_Read(p + 24, 4, Big);
      s->Info = (uint32_t)_Read(p + 28, 4, Big);
      s->Align = _Read(p + 32, 4, Big);
      s->EntSize = _Read(p + 36, 4, Big);
    }
  }
  hFile->NumSections = (uint32_t)Count;
  // Section names come from the string-table section; remember it in the
  // header record's field when it is a small index, else through Link of 0.
  hFile->pHeader->ShStrNdx = (uint16_t)(StrNdx < 0xFFFF ? StrNdx : 0xFFFF);
  hFile->StrtabIdx = ELF_NONE32; // set below, after names can be read
  hFile->InfoIdx = ELF_NONE32;
  // The string-table index of files with many sections is kept in Link of
  // section 0; store the resolved one there for the name lookups.
  if (StrNdx >= 0xFFFF) {
    hFile->paSec[0].Link = (uint32_t)StrNdx;
  }
  // Sections whose bytes lie outside the file are reported and get no data;
  // NOBITS sections have no bytes to check.
  for (uint32_t i = 1; i < hFile->NumSections; i++) {
    const ELF_SECTION_REC* s = &hFile->paSec[i];
    if (s->Type != _SHT_NOBITS && !_Fits(s->Offset, s->Size, hFile->FileSize)) {
      snprintf(_acLogLine, sizeof(_acLogLine),
               "Section %u lies outside the file (offset 0x%" PRIX64 ", size 0x%" PRIX64
               "): skipped",
               i, s->Offset, s->Size);
      LOG_Out(_acLogLine);
    }
  }
  // Each index is the first section with that exact name, or `ELF_NONE32` when there is none. The
  // lookups need `NumSections` and the name table set above.
  hFile->StrtabIdx = _ELF_SectionIndex(hFile, ".strtab");
  hFile->SymtabIdx = _ELF_SectionIndex(hFile, ".symtab");
  hFile->ShndxIdx = _ELF_SectionIndex(hFile, ".symtab_shndx");
  hFile->InfoIdx = _ELF_SectionIndex(hFile, ".debug_info");
  hFile->TypesIdx = _ELF_SectionIndex(hFile, ".debug_types");
  return 0;
}

static uint32_t _StringTableIndex(ELF_HANDLE hFile) {
  // 0xFFFF stands for the index held in `Link` of section 0; `_ConvertSections` stores the
  // resolved index there.
  uint32_t i = hFile->pHeader->ShStrNdx;
  if (i == 0xFFFF && hFile->NumSections != 0) {
    i = hFile->paSec[0].Link;
  }
  return i;
}

// NULL for an index out of range, a missing string table, or a name offset whose text is not
// terminated inside that table.
static const char* _SectionName(ELF_HANDLE hFile, uint32_t Index) {
  if (Index >= hFile->NumSections) {
    return NULL;
  }
  uint32_t Str = _StringTableIndex(hFile);
  if (Str >= hFile->NumSections) {
    return NULL;
  }
  const ELF_SECTION_REC* s = &hFile->paSec[Str];
  return _TextIn(hFile, s->Offset, s->Size, hFile->paSec[Index].Name);
}

// A linear scan over all sections, each one resolving its name again; it returns the first match.
uint32_t _ELF_SectionIndex(ELF_HANDLE hFile, const char* sName) {
  for (uint32_t i = 0; i < hFile->NumSections; i++) {
    const char* s = _SectionName(hFile, i);
    if (s != NULL && strcmp(s, sName) == 0) {
      return i;
    }
  }
  return ELF_NONE32;
}

// Used with `std::stable_sort`, so symbols at the same address keep their table order.
static bool _SortLess(const ELF_SYMBOL_REC* a, const ELF_SYMBOL_REC* b) {
  return a->Value < b->Value;
}

static uint64_t _SizeChecked(const ELF_SYMBOL_REC* pSym, uint64_t Size) {
  // A size above `ELF_MAX_SANE_SIZE` is logged with the symbol's address and replaced by 0.
  if (Size > ELF_MAX_SANE_SIZE) {
    _ELF_LogSize(pSym->Value);
    return 0;
  }
  return Size;
}

static uint64_t _SectionEnd(const ELF_SECTION_REC* s) {
  // Saturates instead of wrapping: `Addr = ELF_NONE64 - 4` with `Size = 10` gives `ELF_NONE64`.
  return s->Size > ELF_NONE64 - s->Addr ? ELF_NONE64 : s->Addr + s->Size;
}

// Fills in sizes that the table leaves at 0, using the address-sorted order, so it must run after
// `papSorted` is sorted.
static void _CompleteSizes(ELF_HANDLE hFile) {
  uint32_t n = hFile->NumSyms;
  ELF_SYMBOL_REC** pp = hFile->papSorted;
  for (uint32_t i = 0; i < n; i++) {
    ELF_SYMBOL_REC* s = pp[i];
    // Objects only: the end is the first higher address among at most the next 9 sorted symbols,
    // capped at the section end. An object at 0x1000 followed by one at 0x1010 gets size 0x10. If
    // no higher address is among those 9, `End` stays equal to `Value` and the size stays 0.
    if ((s->Info & 0xF) != _STT_OBJECT || s->Size != 0) {
      continue;
    }
    uint32_t Sec = _ELF_SymbolSection(hFile, s);
    // This skips special indices, such as absolute ones, and unreadable extended indices, because
    // they fall at or above `NumSections`.
    if (Sec >= hFile->NumSections) {
      continue;
    }
    const ELF_SECTION_REC* pSec = &hFile->paSec[Sec];
    if (pSec->Addr == ELF_NONE64 || pSec->Size == 0) {
      continue;
    }
    uint64_t End = s->Value;
    for (uint32_t k = i + 1; k < n && k <= i + 9; k++) {
      if (pp[k]->Value > s->Value) {
        End = pp[k]->Value;
        break;
      }
    }
    uint64_t SecEnd = _SectionEnd(pSec);
    if (End > SecEnd) {
      End = SecEnd;
    }
    s->Size = _SizeChecked(s, End > s->Value ? End - s->Value : 0);
  }
  for (uint32_t i = 0; i < n; i++) {
    ELF_SYMBOL_REC* s = pp[i];
    uint8_t Type = s->Info & 0xF;
    // Functions (plain or of ARM type 13) at address 0 or at `ELF_NONE64` are left alone.
    if ((Type != _STT_FUNC && Type != _STT_ARM_TFUNC) || s->Size != 0 || s->Value == 0 ||
        s->Value == ELF_NONE64) {
      continue;
    }
    uint64_t End = 0;
    bool Found = false;
    // The end of a function is the next function at a higher address, searched across all later
    // symbols.
    for (uint32_t k = i + 1; k < n && !Found; k++) {
      uint8_t t = pp[k]->Info & 0xF;
      if ((t == _STT_FUNC || t == _STT_ARM_TFUNC) && pp[k]->Value > s->Value) {
        End = pp[k]->Value;
        Found = true;
      }
    }
    // Only an absolute function may end at the next symbol of any type.
    if (!Found && s->Shndx == _SHN_ABS) {
      for (uint32_t k = i + 1; k < n && !Found; k++) {
        if (pp[k]->Value > s->Value) {
          End = pp[k]->Value;
          Found = true;
        }
      }
    }
    uint32_t Sec = _ELF_SymbolSection(hFile, s);
    const ELF_SECTION_REC* pSec = Sec < hFile->NumSections ? &hFile->paSec[Sec] : NULL;
    if (!Found) {
      // Here there is no following symbol and no section end that can be used.
      if (pSec == NULL || pSec->Size == 0 || _SectionEnd(pSec) == ELF_NONE64) {
        break; // later functions keep size 0
      }
      End = _SectionEnd(pSec);
    }
    // The cap applies even when the end came from a following symbol, so a function never reaches
    // past its section.
    if (pSec != NULL && pSec->Size != 0 && End > _SectionEnd(pSec)) {
      End = _SectionEnd(pSec);
    }
    s->Size = _SizeChecked(s, End > s->Value ? End - s->Value : 0);
  }
  // Runs after sorting and size completion, so those see the real values. File symbols then hold
  // their own position in `paSym`, not an address.
  for (uint32_t i = 0; i < n; i++) {
    if ((hFile->paSym[i].Info & 0xF) == _STT_FILE) {
      hFile->paSym[i].Value = i;
    }
  }
}

// The number of entries of at least Ent bytes that a symbol-table section
// holds within the file: only the entries that lie in the file are read. 0
// for any other section.
static uint64_t _SymbolEntries(ELF_HANDLE hFile, const ELF_SECTION_REC* s, uint64_t Ent) {
  // Entries smaller than the standard size are refused. The count covers only the bytes that lie
  // in the file: `Size` 0x100 and `EntSize` 16, with 0x80 bytes left in the file, gives 8.
  if ((s->Type != _SHT_SYMTAB && s->Type != _SHT_DYNSYM) || s->EntSize < Ent ||
      s->Offset > hFile->FileSize) {
    return 0;
  }
  return std::min(s->Size, hFile->FileSize - s->Offset) / s->EntSize;
}

// The counting pass and the reading pass use the same `_SymbolEntries`, so `n` ends equal to
// `Total`. `paSym` holds every table's entries back to back, in file order.
static int _ConvertSymbols(ELF_HANDLE hFile) {
  bool Is64 = _Is64(hFile), Big = _IsBig(hFile);
  uint64_t Ent = Is64 ? ELF64_SYM : ELF32_SYM;
  uint64_t Total = 0;
  for (uint32_t i = 0; i < hFile->NumSections; i++) {
    Total += _SymbolEntries(hFile, &hFile->paSec[i], Ent);
  }
  if (Total == 0) {
    return 0;
  }
  // This keeps every symbol count and index below `ELF_NONE32`.
  if (Total > ELF_NONE32 - 1) {
    return ELF_ERR_READ;
  }
  hFile->paSym = (ELF_SYMBOL_REC*)calloc((size_t)Total, sizeof(ELF_SYMBOL_REC));
  hFile->papSorted = (ELF_SYMBOL_REC**)calloc((size_t)Total, sizeof(ELF_SYMBOL_REC*));
  // Either array may be the one that failed; `_Release` frees both on the error path.
  if (hFile->paSym == NULL || hFile->papSorted == NULL) {
    return ELF_ERR_MEMORY;
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < hFile->NumSections; i++) {
    const ELF_SECTION_REC* s = &hFile->paSec[i];
    uint64_t Count = _SymbolEntries(hFile, s, Ent);
    if (Count == 0) {
      continue;
    }
    uint32_t ShndxSec = ELF_NONE32;
    // The first extended-index section whose `Link` names this table serves all of its entries.
    for (uint32_t k = 0; k < hFile->NumSections; k++) {
      if (hFile->paSec[k].Type == _SHT_SYMTAB_SHNDX && hFile->paSec[k].Link == i) {
        ShndxSec = k;
        break;
      }
    }
    for (uint64_t j = 0; j < Count; j++) {
      const uint8_t* p = hFile->pImage + s->Offset + j * s->EntSize;
      ELF_SYMBOL_REC* r = &hFile->paSym[n];
      r->Name = (uint32_t)_Read(p, 4, Big);
      if (Is64) {
        r->Info = p[4];
        r->Other = p[5];
        r->Shndx = (uint16_t)_Read(p + 6, 2, Big);
        r->Value = _Read(p + 8, 8, Big);
        r->Size = _Read(p + 16, 8, Big);
      } else {
        // The 32-bit entry stores value and size before info, other and the section index; the
        // 64-bit entry stores them after.
        r->Value = _Read(p + 4, 4, Big);
        r->Size = _Read(p + 8, 4, Big);
        r->Info = p[12];
        r->Other = p[13];
        r->Shndx = (uint16_t)_Read(p + 14, 2, Big);
      }
      // A `Link` out of range leaves the symbol without a string table, and `_ELF_SymbolName` then
      // returns NULL.
      r->StrSec = s->Link < hFile->NumSections ? s->Link : ELF_NONE32;
      r->ShndxSec = ShndxSec;
      // The position within its own table, which is needed to find its entry in the extended-index
      // section.
      r->TableIdx = (uint32_t)j;
      hFile->papSorted[n] = r;
      n++;
    }
  }
  hFile->NumSyms = n;
  std::stable_sort(hFile->papSorted, hFile->papSorted + n, _SortLess);
  for (uint32_t i = 0; i < n; i++) {
    // `SortedPos` lets a symbol find its neighbours in `papSorted`.
    hFile->papSorted[i]->SortedPos = i;
  }
  _CompleteSizes(hFile);
  return 0;
}

// The name is an offset into the string table that the symbol's table links to; NULL when it
// cannot be read.
const char* _ELF_SymbolName(ELF_HANDLE hFile, const ELF_SYMBOL_REC* pSym) {
  if (pSym->StrSec >= hFile->NumSections) {
    return NULL;
  }
  const ELF_SECTION_REC* s = &hFile->paSec[pSym->StrSec];
  return _TextIn(hFile, s->Offset, s->Size, pSym->Name);
}

uint32_t _ELF_SymbolSection(ELF_HANDLE hFile, const ELF_SYMBOL_REC* pSym) {
  // Any index other than the extended marker is returned raw, special values included, so callers
  // compare it with `NumSections`.
  if (pSym->Shndx != _SHN_XINDEX) {
    return pSym->Shndx;
  }
  if (pSym->ShndxSec >= hFile->NumSections) {
    return ELF_NONE32;
  }
  const ELF_SECTION_REC* s = &hFile->paSec[pSym->ShndxSec];
  // Each 4-byte entry of the extended-index section matches the symbol at the same table position.
  // Entry 5 is read at byte 20.
  uint64_t Pos = (uint64_t)pSym->TableIdx * 4;
  if (Pos + 4 > s->Size || !_Fits(s->Offset, Pos + 4, hFile->FileSize)) {
    return ELF_NONE32;
  }
  uint32_t v = (uint32_t)_Read(hFile->pImage + s->Offset + Pos, 4, _IsBig(hFile));
  // An entry of 0xFFFF gives `ELF_NONE32`, the same result as an unreadable entry.
  return v == 0xFFFF ? ELF_NONE32 : v;
}

uint64_t _ELF_SymbolSize(const ELF_SYMBOL_REC* pSym) {
  // Clamps the size so that `Value + size` cannot pass `ELF_NONE64`: `Value = ELF_NONE64 - 3` with
  // size 8 gives 3.
  uint64_t Room = ELF_NONE64 - pSym->Value;
  return pSym->Size > Room ? Room : pSym->Size;
}

static ELF_HANDLE _OpenSequence(const char* sPath) {
  // Takes the first free slot.
  int Slot = -1;
  for (int i = 0; i < ELF_MAX_FILES; i++) {
    if (_apFile[i] == NULL) {
      Slot = i;
      break;
    }
  }
  if (Slot < 0) {
    _ELF_ReportError(ELF_ERR_TOO_MANY_FILES);
    return NULL;
  }
  // Only regular files: a directory or a pipe has no size to read, and a
  // named pipe without a writer would hold the open itself, so it is opened
  // without waiting and refused by what the descriptor is.
  int Fd = sPath != NULL ? open(sPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  struct stat St;
  if (Fd >= 0 && (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) ||
                  fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
    close(Fd);
    Fd = -1;
    errno = EINVAL;
  }
  FILE* fp = Fd >= 0 ? fdopen(Fd, "rb") : NULL;
  // When `fdopen` fails the descriptor is still open, so it is closed here.
  if (fp == NULL && Fd >= 0) {
    close(Fd);
  }
  if (fp == NULL) {
    _ELF_ReportError(ELF_ERR_OPEN);
    return NULL;
  }
  long Size = -1;
  if (fseek(fp, 0, SEEK_END) == 0) {
    Size = ftell(fp);
  }
  // An empty file, or one whose size cannot be measured, is refused before any allocation.
  if (Size <= 0 || fseek(fp, 0, SEEK_SET) != 0) {
    fclose(fp);
    _ELF_ReportError(ELF_ERR_FILE_SIZE);
    return NULL;
  }
  ELF_HANDLE hFile = (ELF_HANDLE)calloc(1, sizeof(struct ELF_FILE));
  uint8_t* pImage = hFile != NULL ? (uint8_t*)malloc((size_t)Size) : NULL;
  if (pImage == NULL) {
    free(hFile);
    fclose(fp);
    _ELF_ReportError(ELF_ERR_MEMORY);
    return NULL;
  }
  // The whole file is read at once. A short read frees everything, since the record is not yet in
  // the table.
  size_t Got = fread(pImage, 1, (size_t)Size, fp);
  fclose(fp);
  if (Got != (size_t)Size) {
    free(pImage);
    free(hFile);
    _ELF_ReportError(ELF_ERR_READ);
    return NULL;
  }
  hFile->pImage = pImage;
  hFile->FileSize = (uint64_t)Size;
  hFile->Slot = (uint8_t)Slot;
  // `Opened` stays 0 until `ELF_Open` finishes, so `_ELF_IsValid` refuses the handle during
  // conversion.
  hFile->Opened = 0;
  hFile->Clock = (uint64_t)clock();
  hFile->StrtabIdx = hFile->SymtabIdx = hFile->ShndxIdx = ELF_NONE32;
  hFile->InfoIdx = hFile->TypesIdx = ELF_NONE32;
  hFile->CfaPC = ELF_NONE64;
  // The record is registered before conversion, so helpers that check only registration, such as
  // the section getters, already work on it.
  _apFile[Slot] = hFile;
  _pCurrent = hFile;
  // Each step needs the one before: sections need the header, and symbols need the sections. The
  // first error stops the chain.
  int Err = _ConvertHeader(hFile);
  if (Err == 0) {
    Err = _ConvertSegments(hFile);
  }
  if (Err == 0) {
    Err = _ConvertSections(hFile);
  }
  if (Err == 0) {
    Err = _ConvertSymbols(hFile);
  }
  // A failed conversion is reported, and the partly built record is released and taken out of its
  // slot.
  if (Err != 0) {
    _ELF_ReportError(Err);
    _Release(hFile);
    return NULL;
  }
  return hFile;
}

// The reader's allocator and tables are process-wide: a second session would
// share them, and closing either would free the other's memory.
static bool _OtherHoldsSession(ELF_HANDLE hFile) {
  // A file holds a session when its `pDebug` is set.
  for (int i = 0; i < ELF_MAX_FILES; i++) {
    if (_apFile[i] != NULL && _apFile[i] != hFile && _apFile[i]->pDebug != NULL) {
      return true;
    }
  }
  return false;
}

ELF_HANDLE ELF_Open(const char* sPath, uint8_t ParseAll) {
  // Refuses to run while an open or close is in progress, which also rules out nested opens.
  if (_OpenRunning || _CloseRunning) {
    return NULL;
  }
  _OpenRunning = 1;
  ELF_HANDLE hFile = _OpenSequence(sPath);
  if (hFile != NULL && ParseAll) {
    // When another file already holds a session, the debug information of this file is not parsed,
    // but it still opens.
    if (_OtherHoldsSession(hFile)) {
      _ELF_ReportError(ELF_ERR_DWARF_INIT);
    } else {
      (void)_ELF_ParseDebugInfo(hFile);
    }
    // The address index is built whether or not the debug information was parsed, and a parse
    // failure does not stop the open.
    _ELF_BuildAddrIndex(hFile);
  }
  if (hFile != NULL) {
    hFile->Opened = 1;
  }
  _OpenRunning = 0;
  return hFile;
}

void ELF_Close(ELF_HANDLE hFile) {
  // Stale, NULL and unknown handles are ignored.
  if (!_ELF_IsValid(hFile)) {
    return;
  }
  // While set, every handle fails `_ELF_IsValid` until the release is done.
  _CloseRunning = 1;
  _Release(hFile);
  _CloseRunning = 0;
}

// ---- File queries ----

int ELF_GetDataEncoding(ELF_HANDLE hFile) {
  // Checks only registration, so it also works on a record that is still being opened.
  if (!_IsRegistered(hFile) || hFile->pHeader == NULL) {
    return ELF_ENC_UNKNOWN;
  }
  switch (hFile->pHeader->abIdent[5]) {
  case 1:
    return ELF_ENC_LITTLE;
  case 2:
    return ELF_ENC_BIG;
  default:
    return ELF_ENC_UNKNOWN;
  }
}

uint8_t ELF_GetClass(ELF_HANDLE hFile) {
  if (!_IsRegistered(hFile) || hFile->pHeader == NULL) {
    return 0;
  }
  return hFile->pHeader->abIdent[4];
}

uint32_t ELF_GetNumGlobalVars(ELF_HANDLE hFile) {
  if (!_ELF_IsValid(hFile)) {
    return 0;
  }
  return (uint32_t)_ELF_ListCount(hFile, DW_TAG_variable);
}

ELF_SYM_HANDLE ELF_GetGlobalVar(ELF_HANDLE hFile, uint32_t Index) {
  // Returns handle 0 for an index past the variable list.
  if (!_ELF_IsValid(hFile) || Index >= _ELF_ListCount(hFile, DW_TAG_variable)) {
    return 0;
  }
  return _ELF_DieHandle(hFile, _ELF_ListAt(hFile, DW_TAG_variable, Index));
}

uint32_t ELF_GetNumSymbols(ELF_HANDLE hFile) {
  return _ELF_IsValid(hFile) ? hFile->NumSyms : 0;
}

ELF_SYM_HANDLE ELF_GetSymbol(ELF_HANDLE hFile, uint32_t Index) {
  // Returns handle 0 for an index at or past `NumSyms`.
  if (!_ELF_IsValid(hFile) || Index >= hFile->NumSyms) {
    return 0;
  }
  return _ELF_SymHandle(hFile, Index);
}

// ---- Sections and segments ----

uint32_t ELF_SEC_GetNumSections(ELF_HANDLE hFile) {
  // The section getters check only registration; flags are the exception and need a fully opened
  // file.
  return _IsRegistered(hFile) ? hFile->NumSections : 0;
}

const char* ELF_SEC_GetName(ELF_HANDLE hFile, uint32_t Index) {
  return _IsRegistered(hFile) ? _SectionName(hFile, Index) : NULL;
}

uint64_t ELF_SEC_GetAddr(ELF_HANDLE hFile, uint32_t Index) {
  if (!_IsRegistered(hFile) || Index >= hFile->NumSections) {
    return ELF_NONE64;
  }
  return _ELF_TranslateAddr(hFile->paSec[Index].Addr);
}

uint64_t ELF_SEC_GetSize(ELF_HANDLE hFile, uint32_t Index) {
  if (!_IsRegistered(hFile) || Index >= hFile->NumSections) {
    return 0;
  }
  const ELF_SECTION_REC* s = &hFile->paSec[Index];
  // Like `_ELF_SymbolSize`, the size is clamped so that `Addr + size` cannot pass `ELF_NONE64`.
  uint64_t Room = ELF_NONE64 - s->Addr;
  return s->Size > Room ? Room : s->Size;
}

uint64_t ELF_SEC_GetFlags(ELF_HANDLE hFile, uint32_t Index) {
  if (!_ELF_IsValid(hFile) || Index >= hFile->NumSections) {
    return 0;
  }
  return hFile->paSec[Index].Flags;
}

const uint8_t* ELF_SEC_GetData(ELF_HANDLE hFile, uint32_t Index) {
  if (!_IsRegistered(hFile) || Index >= hFile->NumSections) {
    return NULL;
  }
  const ELF_SECTION_REC* s = &hFile->paSec[Index];
  // NOBITS sections (".bss") and the null section have no bytes in the file.
  if (Index == 0 || s->Type == _SHT_NOBITS || s->Type == 0 ||
      !_Fits(s->Offset, s->Size, hFile->FileSize)) {
    return NULL;
  }
  return hFile->pImage + s->Offset;
}

// Segments need a fully opened file, unlike most section getters.
static const ELF_SEGMENT_REC* _Seg(ELF_HANDLE hFile, uint32_t Index) {
  if (!_ELF_IsValid(hFile) || Index >= hFile->NumSegments) {
    return NULL;
  }
  return &hFile->paSeg[Index];
}

uint32_t ELF_SEG_GetNumSegments(ELF_HANDLE hFile) {
  return _ELF_IsValid(hFile) ? hFile->NumSegments : 0;
}

uint32_t ELF_SEG_GetType(ELF_HANDLE hFile, uint32_t Index) {
  const ELF_SEGMENT_REC* s = _Seg(hFile, Index);
  return s ? s->Type : 0;
}

uint32_t ELF_SEG_GetFlags(ELF_HANDLE hFile, uint32_t Index) {
  const ELF_SEGMENT_REC* s = _Seg(hFile, Index);
  return s ? s->Flags : 0;
}

uint64_t ELF_SEG_GetVAddr(ELF_HANDLE hFile, uint32_t Index) {
  const ELF_SEGMENT_REC* s = _Seg(hFile, Index);
  return s ? s->VAddr : ELF_NONE64;
}

uint64_t ELF_SEG_GetPAddr(ELF_HANDLE hFile, uint32_t Index) {
  const ELF_SEGMENT_REC* s = _Seg(hFile, Index);
  return s ? s->PAddr : ELF_NONE64;
}

uint64_t ELF_SEG_GetFileSize(ELF_HANDLE hFile, uint32_t Index) {
  const ELF_SEGMENT_REC* s = _Seg(hFile, Index);
  return s ? s->FileSize : 0;
}

uint64_t ELF_SEG_GetMemSize(ELF_HANDLE hFile, uint32_t Index) {
  const ELF_SEGMENT_REC* s = _Seg(hFile, Index);
  return s ? s->MemSize : 0;
}

const uint8_t* ELF_SEG_GetData(ELF_HANDLE hFile, uint32_t Index) {
  const ELF_SEGMENT_REC* s = _Seg(hFile, Index);
  // An empty segment or one that does not lie wholly in the file gives NULL.
  if (s == NULL || s->FileSize == 0 || !_Fits(s->Offset, s->FileSize, hFile->FileSize)) {
    return NULL;
  }
  return hFile->pImage + s->Offset;
}

// ---- Handles ----

ELF_SYM_HANDLE _ELF_DieHandle(ELF_HANDLE hFile, uint64_t Ref) {
  // Layout: the tag from bit 52 up, the slot in bits 49 and 50, bit 51 clear for a DIE reference,
  // and the reference bits below. A reference of 0 gives the invalid handle 0.
  if (!_IsRegistered(hFile) || Ref == 0) {
    return 0;
  }
  return (ELF_HANDLE_TAG << 52) | ((uint64_t)hFile->Slot << 49) |
         (Ref & (ELF_REF_INFO_BIT | ELF_REF_OFFSET_MASK));
}

ELF_SYM_HANDLE _ELF_SymHandle(ELF_HANDLE hFile, uint32_t Index) {
  if (!_IsRegistered(hFile)) {
    return 0;
  }
  // Bit 51 marks a symbol handle, and the index sits in the low bits.
  return (ELF_HANDLE_TAG << 52) | ((uint64_t)1 << 51) | ((uint64_t)hFile->Slot << 49) | Index;
}

// Decodes a handle from `_ELF_DieHandle` or `_ELF_SymHandle`. It fails on a wrong tag, a slot out
// of range or unused, a file not fully open, or a target that does not exist. The outputs are
// written only on success.
bool _ELF_Resolve(ELF_SYM_HANDLE hSym, ELF_HANDLE* phFile, uint64_t* pRef, int* pIsSym) {
  if (hSym == 0 || (hSym >> 52) != ELF_HANDLE_TAG) {
    return false;
  }
  uint32_t Slot = (uint32_t)((hSym >> 49) & 3);
  if (Slot >= ELF_MAX_FILES) {
    return false;
  }
  ELF_HANDLE hFile = _apFile[Slot];
  if (!_ELF_IsValid(hFile)) {
    return false;
  }
  int IsSym = (int)((hSym >> 51) & 1);
  if (IsSym) {
    uint64_t Index = hSym & ELF_REF_OFFSET_MASK;
    // A symbol handle with the reference's info bit set is not one this file produces, so it is
    // refused.
    if ((hSym & ELF_REF_INFO_BIT) != 0 || Index >= hFile->NumSyms) {
      return false;
    }
    *pRef = Index;
  } else {
    uint64_t Ref = hSym & (ELF_REF_INFO_BIT | ELF_REF_OFFSET_MASK);
    if (!_ELF_HasDie(hFile, Ref)) {
      return false;
    }
    *pRef = Ref;
  }
  *phFile = hFile;
  *pIsSym = IsSym;
  return true;
}
