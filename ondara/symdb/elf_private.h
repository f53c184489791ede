// Internals of the symbol database, shared by its elf_*.cpp files only.
#pragma once

#include <cstdint>

#include "symdb/containers.h"
#include "symdb/dwarf/dwarf.h"
#include "symdb/elf_symdb.h"

#define ELF_NONE32 0xFFFFFFFFu
#define ELF_NONE64 (~(uint64_t)0)

// Sizes above this are taken for damaged symbols and reported.
#define ELF_MAX_SANE_SIZE 10000000u

// The ELF header in the 64-bit layout, host byte order.
typedef struct {
  uint8_t abIdent[16];
  uint16_t Type;
  uint16_t Machine;
  uint32_t Version;
  uint64_t Entry;
  uint64_t PhOff;
  uint64_t ShOff;
  uint32_t Flags;
  uint16_t EhSize;
  uint16_t PhEntSize;
  uint16_t PhNum;
  uint16_t ShEntSize;
  uint16_t ShNum;
  uint16_t ShStrNdx;
} ELF_HEADER_REC;

typedef struct {
  uint32_t Name;
  uint32_t Type;
  uint64_t Flags;
  uint64_t Addr;
  uint64_t Offset;
  uint64_t Size;
  uint32_t Link;
  uint32_t Info;
  uint64_t Align;
  uint64_t EntSize;
} ELF_SECTION_REC;

typedef struct {
  uint32_t Type;
  uint32_t Flags;
  uint64_t Offset;
  uint64_t VAddr;
  uint64_t PAddr;
  uint64_t FileSize;
  uint64_t MemSize;
  uint64_t Align;
} ELF_SEGMENT_REC;

typedef struct {
  uint32_t Name;
  uint8_t Info;
  uint8_t Other;
  uint16_t Shndx;
  uint64_t Value;
  uint64_t Size;
  // Where the record came from: names come from the string table that its
  // own table links to, and extended section indices from the index table
  // that belongs to its own table, at its position there.
  uint32_t StrSec;   // ELF_NONE32: none
  uint32_t ShndxSec; // ELF_NONE32: none
  uint32_t TableIdx;
  uint32_t SortedPos;
} ELF_SYMBOL_REC;

// Cached facts of one DIE, one per DIE met (walked or read on demand). Kept
// small: there is one per DIE of the file; the few DIEs with a type name or
// lists have an extra record. No reader record is kept: a registered DIE is
// read again from the section bytes into the caller's record when asked for,
// which costs less than holding millions of them.
typedef struct {
  uint32_t Parent;   // offset in the DIE's own section; 0: none
  uint32_t Extra;    // number of its ELF_DIE_EXTRA; 0: none
  uint32_t TypeName; // number of its type name among the file's texts; 0: not built yet
  uint16_t Tag;      // 0: not yet known
  uint8_t Visited;
  uint8_t Registered; // in the DIE index: its bytes were read and checked once
} ELF_DIE_NODE;

// Relations and lists, which few DIEs have.
typedef struct {
  uint32_t Decl;     // offset of the declaration this DIE completes; 0: none
  uint32_t Def;      // offset of the definition that completes this DIE; 0: none
  ELF_VEC* pMembers; // NULL until the first entry
  ELF_VEC* pLocals;
  ELF_VEC* pBases;
} ELF_DIE_EXTRA;

// Registered DIEs read lately, direct-mapped by reference: a query reads the
// same few DIEs (a variable, its type chain, its unit) many times over, and a
// copy costs less than a parse.
#define ELF_DIE_CACHE_SIZE 4096u
typedef struct {
  uint64_t Ref; // 0: empty
  DWARF_DIE Die;
} ELF_DIE_CACHE_ENTRY;

// Answers of the relation walks (attribute inheritance, type, size), memoised
// by reference once the walk is done: the application asks the same questions
// of every element of an array and of every use of a type. An answer holds
// for the generation it was computed in; recording a declaration or
// definition after the walk starts a new one.
#define ELF_MEMO_SIZE 8192u // small enough to stay in the processor's cache
typedef struct {
  uint64_t Ref;  // 0: empty
  uint32_t What; // attribute code, or ELF_MEMO_*
  uint32_t Gen;
  uint64_t Value;
} ELF_MEMO_ENTRY;
enum {
  ELF_MEMO_TYPE = 0x10000, // + the accept-self flag
  ELF_MEMO_SIZE_OF = 0x20000,
  ELF_MEMO_NAME = 0x30000, // + the declaration flag
  ELF_MEMO_REF = 0x40000,  // + the attribute code: the DIE an inherited reference names
  ELF_MEMO_SIGNED = 0x50000,
};

// Entries of the address index.
typedef struct {
  uint64_t VAddr, PAddr, FileSize, MemSize;
  uint32_t Flags, Type;
  const uint8_t* pData;
} ELF_ADDR_SEGMENT;

typedef struct {
  uint64_t Addr, Size;
  uint32_t Index;
} ELF_ADDR_SECTION;

// Blocks of the file's text pool (type names).
typedef struct ELF_TEXT_BLOCK {
  struct ELF_TEXT_BLOCK* pNext;
  uint64_t Used, Cap;
  char acText[1];
} ELF_TEXT_BLOCK;

struct ELF_FILE {
  uint8_t Opened;
  uint8_t Slot;
  uint32_t NumSyms;
  uint32_t StrtabIdx, SymtabIdx, ShndxIdx, InfoIdx, TypesIdx;
  uint64_t FileSize;
  uint64_t Clock;
  uint8_t* pImage;
  ELF_HEADER_REC* pHeader;
  uint32_t NumSections;
  ELF_SECTION_REC* paSec;
  uint32_t NumSegments;
  ELF_SEGMENT_REC* paSeg;
  ELF_SYMBOL_REC* paSym;
  ELF_SYMBOL_REC** papSorted;
  DWARF_DEBUG* pDebug;
  uint16_t MaxVersion;
  uint32_t Language; // 1 C, 2 C++
  uint64_t InfoSize, TypesSize, DebugSize;
  uint32_t NumDies, NumFdes, NumCies, NumMembers, NumLocals;
  uint64_t CfaPC;
  ELF_LOCATION CfaLoc;
  // One 32-bit slot per byte of ".debug_info" + ".debug_types" (the DIE key):
  // the number of the DIE's node, 0 = none. 32-bit numbers instead of
  // pointers halve the biggest table of a parse on a 64-bit host.
  ELF_CARRAY Slots;
  ELF_CARRAY Nodes;                // ELF_DIE_NODE; node 0 unused
  ELF_CARRAY Extras;               // ELF_DIE_EXTRA; record 0 unused
  ELF_CARRAY CuOffsets, TuOffsets; // u64
  ELF_CARRAY CuUnits, TuUnits;     // DWARF_CU* as u64, parallel to the offsets
  ELF_CARRAY Globals, Namespaces, NsExtensions, Types, CompUnits, Funcs, Inlines; // DIE refs
  ELF_CARRAY Lines, Macros;                                                       // pointers as u64
  DWARF_CU* pLastUnit;             // unit of the last DIE read again: lookups cluster
  ELF_DIE_CACHE_ENTRY* paDieCache; // ELF_DIE_CACHE_SIZE entries
  ELF_MEMO_ENTRY* paMemo;          // ELF_MEMO_SIZE entries
  uint32_t MemoGen;
  uint8_t ListsReady;
  // Set once every unit was walked: each DIE then has a node, so an offset
  // without one is no DIE's start and is not parsed on demand.
  uint8_t WalkDone;
  ELF_HASH* pNames;
  DWARF_CIE** papCie;
  uint64_t NumCie;
  DWARF_FDE** papFde;
  uint64_t NumFde;
  DWARF_ERROR_ARG ErrArg;
  ELF_TEXT_BLOCK* pText;
  // Type names, each text once (most DIEs share theirs), numbered from 1.
  struct ELF_TEXT_INDEX* pTexts;
  // Address index (current file).
  uint8_t IsBigEndian;
  ELF_ADDR_SEGMENT* paAddrSeg;
  ELF_ADDR_SECTION* paExecSec;
  uint32_t NumExecSec;
  ELF_ADDR_SECTION* paAllocSec;
  uint32_t NumAllocSec;
  uint64_t SymLow, SymHigh;
};

// ---- Loader (elf_loader.cpp) ----
const char* _ELF_ReportError(int Code);
void _ELF_ReportErrorArgs(int Code, const char* sText1, const char* sText2);
void _ELF_ReportErrorArg(int Code);
void _ELF_ReportDwarfTexts(int Code, const DWARF_ERROR_ARG* pArg);
bool _ELF_IsValid(ELF_HANDLE hFile);
ELF_HANDLE _ELF_FileOfSlot(uint32_t Slot);
uint32_t _ELF_SectionIndex(ELF_HANDLE hFile, const char* sName);
const char* _ELF_SymbolName(ELF_HANDLE hFile, const ELF_SYMBOL_REC* pSym);
uint32_t _ELF_SymbolSection(ELF_HANDLE hFile, const ELF_SYMBOL_REC* pSym);
uint64_t _ELF_SymbolSize(const ELF_SYMBOL_REC* pSym);
uint64_t _ELF_TranslateAddr(uint64_t Addr);
void _ELF_LogSize(uint64_t Addr);
char* _ELF_PoolText(ELF_HANDLE hFile, const char* sText);
// The number of a text among the file's type names (added when new); 0 when
// memory ran out.
uint32_t _ELF_TextNumber(ELF_HANDLE hFile, const char* sText);
const char* _ELF_TextOfNumber(ELF_HANDLE hFile, uint32_t Number);

// ---- Handles ----
#define ELF_HANDLE_TAG 0xB23ull
#define ELF_REF_INFO_BIT ((uint64_t)1 << 48)
#define ELF_REF_OFFSET_MASK (((uint64_t)1 << 48) - 1)
ELF_SYM_HANDLE _ELF_DieHandle(ELF_HANDLE hFile, uint64_t Ref);
ELF_SYM_HANDLE _ELF_SymHandle(ELF_HANDLE hFile, uint32_t Index);
// Resolves a handle: its file, and either its DIE reference (*pIsSym 0) or its
// symbol index (*pIsSym 1). false when it does not resolve.
bool _ELF_Resolve(ELF_SYM_HANDLE hSym, ELF_HANDLE* phFile, uint64_t* pRef, int* pIsSym);

// ---- Index (elf_index.cpp) ----
int _ELF_ParseDebugInfo(ELF_HANDLE hFile);
void _ELF_BuildAddrIndex(ELF_HANDLE hFile);
void _ELF_FreeDebugInfo(ELF_HANDLE hFile);
static inline uint64_t _ELF_Ref(uint64_t Offset, int IsInfo) {
  return (Offset & ELF_REF_OFFSET_MASK) | (IsInfo ? ELF_REF_INFO_BIT : 0);
}
static inline uint64_t _ELF_RefOffset(uint64_t Ref) {
  return Ref & ELF_REF_OFFSET_MASK;
}
static inline int _ELF_RefIsInfo(uint64_t Ref) {
  return (Ref & ELF_REF_INFO_BIT) ? 1 : 0;
}
// The DIE of a reference (read and registered on demand), read into *pDie
// (no attribute list: nothing to release); NULL when none.
DWARF_DIE* _ELF_GetDie(ELF_HANDLE hFile, uint64_t Ref, DWARF_DIE* pDie);
// Whether the reference names a DIE (registered on demand), without reading it
// when it is registered.
bool _ELF_HasDie(ELF_HANDLE hFile, uint64_t Ref);
// The DIE's cache node, created on first use; NULL when the key lies beyond
// the indexed range.
ELF_DIE_NODE* _ELF_Node(ELF_HANDLE hFile, uint64_t Ref, bool Create);
uint32_t _ELF_GetTag(ELF_HANDLE hFile, uint64_t Ref);
// The node's extra record; NULL when it has none and Create is false.
ELF_DIE_EXTRA* _ELF_Extra(ELF_HANDLE hFile, ELF_DIE_NODE* pNode, bool Create);
// The node's declaration and definition offsets; 0 when none.
uint32_t _ELF_NodeDecl(ELF_HANDLE hFile, ELF_DIE_NODE* pNode);
uint32_t _ELF_NodeDef(ELF_HANDLE hFile, ELF_DIE_NODE* pNode);
uint64_t _ELF_ListCount(ELF_HANDLE hFile, int Selector);
uint64_t _ELF_ListAt(ELF_HANDLE hFile, int Selector, uint64_t Index);
// Tags of the DIEs that the name hash and the type queries take as types.
bool _ELF_IsTypeTag(uint32_t Tag);
uint64_t _ELF_NameKey(const char* sName, uint64_t Tag, int Decl);
uint64_t _ELF_LookupName(ELF_HANDLE hFile, uint64_t Ref, int Decl);
uint64_t _ELF_DieRef(const DWARF_DIE* pDie);
// The generation a memoised answer computed now belongs to; 0 while answers
// cannot be kept (during the walk, or without the table).
uint32_t _ELF_MemoGen(ELF_HANDLE hFile);
bool _ELF_MemoGet(ELF_HANDLE hFile, uint64_t Ref, uint32_t What, uint64_t* pValue);
// Keeps an answer computed in generation Gen, unless a newer one began since.
void _ELF_MemoPut(ELF_HANDLE hFile, uint64_t Ref, uint32_t What, uint32_t Gen, uint64_t Value);
// Makes the unit holding the reference the reader's current unit.
void _ELF_MakeUnitCurrent(ELF_HANDLE hFile, uint64_t Ref);

// ---- Queries (elf_query.cpp) ----
// Attribute value as an unsigned number (address, constant, flag, reference
// forms); false when missing or unreadable.
bool _ELF_AttrU64(DWARF_DIE* pDie, uint32_t Attr, uint64_t* pValue);
// The DIE's own size in bytes: DW_AT_byte_size, else DW_AT_bit_size / 8; 0
// when it has neither.
static inline uint64_t _ELF_DieByteSize(DWARF_DIE* pDie) {
  uint64_t v = 0;
  if (_ELF_AttrU64(pDie, DW_AT_byte_size, &v)) {
    return v;
  }
  if (_ELF_AttrU64(pDie, DW_AT_bit_size, &v)) {
    return v / 8;
  }
  return 0;
}
// The target of an attribute value read from pDie when its form references a
// DIE in pDie's own section; 0 for any other form, or for offset 0. *pErr is
// the caller's scratch error record.
static inline uint64_t _ELF_SectionRef(DWARF_DIE* pDie, DWARF_ATTRIBUTE* pA, DWARF_ERROR* pErr) {
  switch (pA->Form) {
  case DW_FORM_ref_addr:
  case DW_FORM_ref1:
  case DW_FORM_ref2:
  case DW_FORM_ref4:
  case DW_FORM_ref8:
  case DW_FORM_ref_udata: {
    uint64_t Off = 0;
    if (dwarf_global_formref(pA, &Off, pErr) == DW_DLV_OK && Off != 0) {
      return _ELF_Ref(Off, pDie->pCU->IsInfo);
    }
    return 0;
  }
  default:
    return 0;
  }
}
// The DIE that holds Attr for the DIE of Ref, following declaration, abstract
// origin and definition (at most 5 steps), read into *pOut; NULL when none.
DWARF_DIE* _ELF_InheritedDie(ELF_HANDLE hFile, uint64_t Ref, uint32_t Attr, DWARF_DIE* pOut);
uint64_t _ELF_RefAttr(ELF_HANDLE hFile, uint64_t Ref, uint32_t Attr);
uint64_t _ELF_Enclosing(ELF_HANDLE hFile, uint64_t Ref, const uint32_t* paTags, int NumTags);
bool _ELF_InsideFunction(ELF_HANDLE hFile, uint64_t Ref);
uint64_t _ELF_Definition(ELF_HANDLE hFile, uint64_t Ref);
bool _ELF_IsDeclaration(ELF_HANDLE hFile, uint64_t Ref);
uint64_t _ELF_SizeCheck(uint64_t Size, uint64_t Addr);

// ---- Locations (elf_location.cpp) ----
ELF_LOCATION _ELF_AttrLocation(ELF_HANDLE hFile, uint64_t Ref, uint64_t PC, uint32_t Attr);
ELF_LOCATION _ELF_DieLocation(ELF_HANDLE hFile, uint64_t Ref, uint64_t PC);
bool _ELF_IsStaticLocation(ELF_HANDLE hFile, uint64_t Ref);
int _ELF_DieAddrRanges(ELF_HANDLE hFile, uint64_t Ref, int MaxRanges, ELF_ADDR_RANGE* paRange);
