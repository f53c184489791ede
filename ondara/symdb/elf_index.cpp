// Symbol database: the debug-information index. One walk over every unit
// leaves a table that finds a DIE by its offset, cached facts per DIE, a name
// hash, and the lists of units, globals, functions, types, namespaces, source
// lines and macros. Also the address index built after the parse.
#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "symdb/elf_private.h"

// Chunk sizes of the lists (bytes): large lists grow by large steps. The
// fuzz target builds with small ones, so that a run on a small file does not
// spend its time clearing megabytes.
#ifndef ELF_CHUNK_BIG
#define ELF_CHUNK_BIG 1000000u
#endif
#ifndef ELF_CHUNK_MID
#define ELF_CHUNK_MID 100000u
#endif
// Chunk size of the short lists: unit offsets, unit pointers and namespace extensions; unlike the
// two above it cannot be set from outside.
#define ELF_CHUNK_SMALL 10000u
// Parent levels the walk keeps; deeper subtrees with a sibling link are skipped.
#define ELF_WALK_STACK 64
// One bucket of the name hash per this many bytes of debug information.
#define ELF_NAME_BUCKET_BYTES 10

// Formatting buffer shared by every _Stat call, so statistics lines are written one at a time.
static char _acStat[ELF_NAME_BUF_SIZE];

static void _Stat(const char* sFormat, ...) __attribute__((format(printf, 1, 2)));
// Formats one statistics line into _acStat, cut to its size, and hands it to LOG_Out.
static void _Stat(const char* sFormat, ...) {
  va_list Args;
  va_start(Args, sFormat);
  vsnprintf(_acStat, sizeof(_acStat), sFormat, Args);
  va_end(Args);
  LOG_Out(_acStat);
}

// Reader reports are forwarded to the error hook with the texts the reader
// collected; the argument area is cleared so that the next report gets through.
static void _DwarfHandler(DWARF_ERROR Error, DWARF_ERROR_ARG* pArg) {
  (void)Error;
  if (pArg != NULL) {
    _ELF_ReportDwarfTexts(Error.Code, pArg);
    pArg->NumTexts = 0;
  }
}

// Reference of a DIE in its own section; a DIE without a unit counts as one of .debug_info.
uint64_t _ELF_DieRef(const DWARF_DIE* pDie) {
  return _ELF_Ref(pDie->Offset, pDie->pCU != NULL ? pDie->pCU->IsInfo : 1);
}

static bool _Key(ELF_HANDLE hFile, uint64_t Ref, uint64_t* pKey) {
  uint64_t Off = _ELF_RefOffset(Ref);
  uint64_t Key = _ELF_RefIsInfo(Ref) ? Off : hFile->InfoSize + Off;
  if (_ELF_RefIsInfo(Ref) ? Off >= hFile->InfoSize : Off >= hFile->TypesSize) {
    return false;
  }
  if (Key >= hFile->Slots.NumElems) {
    return false;
  }
  *pKey = Key;
  return true;
}

// Elements per chunk of the slot and node arrays. Every query goes through
// both, so their elements are found with constant divisors rather than the
// array's general lookup.
#define ELF_SLOTS_PER_CHUNK (ELF_CHUNK_BIG / sizeof(uint32_t))
#define ELF_NODES_PER_CHUNK (ELF_CHUNK_BIG / sizeof(ELF_DIE_NODE))

// Slot of a key through constant divisors: with the default chunk of 1000000 bytes a chunk holds
// 250000 slots, so key 600000 lies in chunk 2 at index 100000.
static inline uint32_t* _SlotAt(ELF_HANDLE hFile, uint64_t Key) {
  return (uint32_t*)hFile->Slots.papChunk[Key / ELF_SLOTS_PER_CHUNK] + Key % ELF_SLOTS_PER_CHUNK;
}

// Node of an index, found the same way through the node array's chunks.
static inline ELF_DIE_NODE* _NodeAt(ELF_HANDLE hFile, uint32_t Index) {
  return (ELF_DIE_NODE*)hFile->Nodes.papChunk[Index / ELF_NODES_PER_CHUNK] +
         Index % ELF_NODES_PER_CHUNK;
}

// Appends a zeroed node and stores its index in the slot. Index 0 is the reserved node from
// _InitTables, so a slot holding 0 has none; an index reaching ELF_NONE32, or a failed append,
// gives NULL and leaves the slot at 0.
static __attribute__((noinline)) ELF_DIE_NODE* _NewNode(ELF_HANDLE hFile, uint32_t* pSlot) {
  uint64_t Index = ELF_CARRAY_Count(&hFile->Nodes);
  ELF_DIE_NODE Zero;
  memset(&Zero, 0, sizeof(Zero));
  if (Index >= ELF_NONE32 || ELF_CARRAY_Append(&hFile->Nodes, &Zero) != 0) {
    return NULL;
  }
  *pSlot = (uint32_t)Index;
  return _NodeAt(hFile, *pSlot);
}

// Node of a DIE, made when Create is set and the slot is empty; without a reader, or for a
// reference outside both sections, there is none.
ELF_DIE_NODE* _ELF_Node(ELF_HANDLE hFile, uint64_t Ref, bool Create) {
  uint64_t Key;
  if (hFile->pDebug == NULL || !_Key(hFile, Ref, &Key)) {
    return NULL;
  }
  uint32_t* pSlot = _SlotAt(hFile, Key);
  if (*pSlot != 0) {
    return _NodeAt(hFile, *pSlot);
  }
  return Create ? _NewNode(hFile, pSlot) : NULL;
}

// Name of a DIE: the text the reader already set, else DW_AT_name read through its attributes;
// NULL when it has none or the read fails.
static const char* _DieName(DWARF_DIE* pDie) {
  if (pDie->sName != NULL) {
    return pDie->sName;
  }
  int32_t Has = 0;
  DWARF_ERROR Err;
  if (dwarf_hasattr(pDie, DW_AT_name, &Has, &Err) != DW_DLV_OK || !Has) {
    return NULL;
  }
  const char* s = NULL;
  if (dwarf_attrval_string(pDie, DW_AT_name, &s, &Err) != DW_DLV_OK) {
    return NULL;
  }
  return s;
}

// The target of a reference attribute in the DIE's own section; 0 when none.
static uint64_t _RefOf(DWARF_DIE* pDie, uint32_t Attr) {
  DWARF_ATTRIBUTE A;
  DWARF_ERROR Err;
  if (dwarf_attr_read(pDie, Attr, &A, &Err) != DW_DLV_OK) {
    return 0;
  }
  return _ELF_SectionRef(pDie, &A, &Err);
}

// Slot of the memo table for a reference and a question: What is shifted into the high bits so one
// DIE's questions tend to land apart, the product spreads the bits and the mask keeps them in
// range, which needs ELF_MEMO_SIZE to be a power of two. Entries that collide overwrite one
// another.
static ELF_MEMO_ENTRY* _MemoSlot(ELF_HANDLE hFile, uint64_t Ref, uint32_t What) {
  uint64_t h = (Ref ^ ((uint64_t)What << 40)) * 0x9E3779B97F4A7C15ull;
  return &hFile->paMemo[(h >> 40) & (ELF_MEMO_SIZE - 1)];
}

// Generation a memo entry must carry to count; 0 turns the memo off, which is the case during the
// walk and when its table could not be allocated.
uint32_t _ELF_MemoGen(ELF_HANDLE hFile) {
  return hFile->WalkDone && hFile->paMemo != NULL ? hFile->MemoGen : 0;
}

// A hit needs reference, question and generation to match, so raising MemoGen drops every stored
// answer without clearing the table. Reference 0 is never memoised.
bool _ELF_MemoGet(ELF_HANDLE hFile, uint64_t Ref, uint32_t What, uint64_t* pValue) {
  uint32_t Gen = _ELF_MemoGen(hFile);
  if (Gen == 0 || Ref == 0) {
    return false;
  }
  const ELF_MEMO_ENTRY* e = _MemoSlot(hFile, Ref, What);
  if (e->Ref != Ref || e->What != What || e->Gen != Gen) {
    return false;
  }
  *pValue = e->Value;
  return true;
}

// Stores an answer computed under generation Gen; when the generation moved on meanwhile, for
// instance because computing the answer registered a DIE with a specification, the answer is
// dropped.
void _ELF_MemoPut(ELF_HANDLE hFile, uint64_t Ref, uint32_t What, uint32_t Gen, uint64_t Value) {
  if (Gen == 0 || Ref == 0 || Gen != _ELF_MemoGen(hFile)) {
    return;
  }
  ELF_MEMO_ENTRY* e = _MemoSlot(hFile, Ref, What);
  e->Ref = Ref;
  e->What = What;
  e->Gen = Gen;
  e->Value = Value;
}

// Marks a node as registered, counts it and takes its tag. For a DIE whose DW_AT_specification
// points at another DIE, the two are linked both ways: this DIE's extra record gets the target's
// offset as Decl and the target's gets this DIE's offset as Def. Both are 32-bit offsets without
// the section, so readers take them in the node's own section.
static void _Register(ELF_HANDLE hFile, DWARF_DIE* pDie, ELF_DIE_NODE* pNode) {
  pNode->Registered = 1;
  hFile->NumDies++;
  pNode->Tag = pDie->pAbbrev != NULL ? (uint16_t)pDie->pAbbrev->Tag : 0;
  uint64_t Spec = _RefOf(pDie, DW_AT_specification);
  uint64_t Self = _ELF_DieRef(pDie);
  if (Spec != 0 && Spec != Self) {
    hFile->MemoGen++; // the relations the memoised answers rest on changed
    ELF_DIE_EXTRA* pX = _ELF_Extra(hFile, pNode, true);
    if (pX != NULL) {
      pX->Decl = (uint32_t)_ELF_RefOffset(Spec);
    }
    ELF_DIE_NODE* pQ = _ELF_Node(hFile, Spec, true);
    ELF_DIE_EXTRA* pQX = _ELF_Extra(hFile, pQ, true);
    if (pQX != NULL) {
      pQX->Def = (uint32_t)pDie->Offset;
    }
  }
}

// True when Off lies in the unit's DIE range, from its first DIE up to the next unit's start; the
// unit header is outside that range.
static bool _InUnit(const DWARF_CU* pCU, int IsInfo, uint64_t Off) {
  return pCU != NULL && pCU->IsInfo == IsInfo && Off >= pCU->FirstDieOffset &&
         Off < pCU->NextOffset;
}

// Unit holding a reference: the last unit found when it still matches, else a floor search in the
// start offsets the walk recorded. With starts 0x0, 0x100 and 0x300, offset 0x150 narrows Lo to 1
// and picks the second unit; an offset before the first start, or past the end of the unit found,
// gives NULL.
static DWARF_CU* _UnitOf(ELF_HANDLE hFile, uint64_t Ref) {
  int IsInfo = _ELF_RefIsInfo(Ref);
  uint64_t Off = _ELF_RefOffset(Ref);
  if (_InUnit(hFile->pLastUnit, IsInfo, Off)) {
    return hFile->pLastUnit;
  }
  const ELF_CARRAY* pOff = IsInfo ? &hFile->CuOffsets : &hFile->TuOffsets;
  const ELF_CARRAY* pUnits = IsInfo ? &hFile->CuUnits : &hFile->TuUnits;
  uint64_t Lo = 0, Hi = ELF_CARRAY_Count(pOff);
  if (Hi == 0) {
    return NULL;
  }
  // Floor search: the last unit that starts at or before the offset.
  while (Hi - Lo > 1) {
    uint64_t Mid = Lo + (Hi - Lo) / 2;
    if (ELF_CARRAY_GetU64(pOff, Mid) <= Off) {
      Lo = Mid;
    } else {
      Hi = Mid;
    }
  }
  if (ELF_CARRAY_GetU64(pOff, Lo) > Off) {
    return NULL;
  }
  // The pointer array runs parallel to the offset array, so index Lo of both describes one unit.
  DWARF_CU* pCU = (DWARF_CU*)(uintptr_t)ELF_CARRAY_GetU64(pUnits, Lo);
  if (!_InUnit(pCU, IsInfo, Off)) {
    return NULL;
  }
  hFile->pLastUnit = pCU;
  return pCU;
}

// Makes the unit holding Ref the reader's current unit for its section; an unknown reference
// leaves both current units as they are.
void _ELF_MakeUnitCurrent(ELF_HANDLE hFile, uint64_t Ref) {
  DWARF_CU* pCU = _UnitOf(hFile, Ref);
  if (pCU == NULL) {
    return;
  }
  if (_ELF_RefIsInfo(Ref)) {
    hFile->pDebug->pInfoCur = pCU;
  } else {
    hFile->pDebug->pTypesCur = pCU;
  }
}

// A registered DIE was read and checked once, so reading it again from its
// unit cannot fail on the same bytes.
static ELF_DIE_CACHE_ENTRY* _CacheEntry(ELF_HANDLE hFile, uint64_t Ref) {
  if (hFile->paDieCache == NULL) {
    return NULL;
  }
  // The shift leaves the top 12 bits of the product and the mask cuts them to ELF_DIE_CACHE_SIZE -
  // 1, so at most 4096 slots are reached.
  uint32_t h = (uint32_t)((Ref * 0x9E3779B97F4A7C15ull) >> 52) & (ELF_DIE_CACHE_SIZE - 1);
  return &hFile->paDieCache[h];
}

// Reads a registered DIE from the cache or, on a miss, from its unit without an attribute list,
// then stores it over whatever the cache slot held. NULL when no listed unit holds the reference
// or the read fails.
static DWARF_DIE* _ReadRegistered(ELF_HANDLE hFile, uint64_t Ref, DWARF_DIE* pDie) {
  ELF_DIE_CACHE_ENTRY* pEntry = _CacheEntry(hFile, Ref);
  if (pEntry != NULL && pEntry->Ref == Ref) {
    *pDie = pEntry->Die;
    return pDie;
  }
  DWARF_CU* pCU = _UnitOf(hFile, Ref);
  DWARF_ERROR Err;
  if (pCU == NULL || dwarf_die_at(pCU, _ELF_RefOffset(Ref), pDie, &Err) != DW_DLV_OK) {
    return NULL;
  }
  if (pEntry != NULL) {
    pEntry->Ref = Ref;
    pEntry->Die = *pDie;
  }
  return pDie;
}

// DIE of a reference, into the caller's record. The cheap routes come first: the cache, then a
// registered node's unit. Otherwise the reader searches the section, which after the walk happens
// only for references that already have a node. A DIE found this way is registered, so later reads
// take the cheap routes. Offset 0 never names a DIE here.
DWARF_DIE* _ELF_GetDie(ELF_HANDLE hFile, uint64_t Ref, DWARF_DIE* pDie) {
  if (_ELF_RefOffset(Ref) == 0) {
    return NULL;
  }
  // Only registered DIEs enter the cache.
  ELF_DIE_CACHE_ENTRY* pEntry = _CacheEntry(hFile, Ref);
  if (pEntry != NULL && pEntry->Ref == Ref) {
    *pDie = pEntry->Die;
    return pDie;
  }
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  // A DIE registered during the walk may lie in a unit not listed yet; the
  // reader's own search below finds it.
  if (pNode != NULL && pNode->Registered && _ReadRegistered(hFile, Ref, pDie) != NULL) {
    return pDie;
  }
  uint64_t Key;
  if (hFile->pDebug == NULL || !_Key(hFile, Ref, &Key) || (hFile->WalkDone && pNode == NULL)) {
    return NULL;
  }
  // The walk's current units must survive a lookup made during the walk.
  DWARF_DEBUG* pDebug = hFile->pDebug;
  DWARF_CU* pSavedInfo = pDebug->pInfoCur;
  DWARF_CU* pSavedTypes = pDebug->pTypesCur;
  _ELF_MakeUnitCurrent(hFile, Ref);
  int IsInfo = _ELF_RefIsInfo(Ref);
  uint64_t Off = _ELF_RefOffset(Ref);
  DWARF_DIE* pRead = NULL;
  DWARF_ERROR Err;
  int Ret = dwarf_offdie_b(pDebug, Off, IsInfo, &pRead, &Err);
  pDebug->pInfoCur = pSavedInfo;
  pDebug->pTypesCur = pSavedTypes;
  if (Ret == DW_DLV_ERROR) {
    char acPos[32];
    snprintf(acPos, sizeof(acPos), "0x%" PRIX64, Off);
    // A reader error is reported with the offset in hexadecimal and the section name; a DIE that
    // is simply absent is not reported.
    _ELF_ReportErrorArgs(ELF_ERR_DIE_AT_OFFSET, acPos, IsInfo ? "debug.info" : "debug.types");
    return NULL;
  }
  if (Ret != DW_DLV_OK) {
    return NULL;
  }
  // The search may land on a DIE at another offset; that counts as no DIE at Ref.
  if (pRead->Offset != Off) {
    dwarf_release(pDebug, pRead, DW_DLA_DIE, NULL);
    return NULL;
  }
  pNode = _ELF_Node(hFile, Ref, true);
  if (pNode == NULL) {
    dwarf_release(pDebug, pRead, DW_DLA_DIE, NULL);
    return NULL;
  }
  *pDie = *pRead;
  // The copy keeps no attribute list or buffer pointers, so nothing in it refers to the DIE
  // released below.
  pDie->pFirstAttr = pDie->pLastAttr = NULL;
  pDie->pBuf1 = pDie->pBuf2 = NULL;
  dwarf_release(pDebug, pRead, DW_DLA_DIE, NULL);
  if (!pNode->Registered) {
    _Register(hFile, pDie, pNode);
  }
  return pDie;
}

// A DIE in the cache is registered and tells its tag without a visit to the
// slot table, whose lines are rarely in the processor's cache.
static const DWARF_DIE* _CachedDie(ELF_HANDLE hFile, uint64_t Ref) {
  ELF_DIE_CACHE_ENTRY* pEntry = _CacheEntry(hFile, Ref);
  // Cache entries start zeroed, so Ref 0 would match an unused slot and is excluded.
  return pEntry != NULL && pEntry->Ref == Ref && Ref != 0 ? &pEntry->Die : NULL;
}

// Whether a reference names a DIE, asking the cheapest sources first; the last step may read and
// register the DIE.
bool _ELF_HasDie(ELF_HANDLE hFile, uint64_t Ref) {
  if (_CachedDie(hFile, Ref) != NULL) {
    return true;
  }
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  if (pNode != NULL && pNode->Registered && _ELF_RefOffset(Ref) != 0) {
    return true;
  }
  DWARF_DIE Die;
  return _ELF_GetDie(hFile, Ref, &Die) != NULL;
}

// Extra record of a node, appended zeroed on first use when Create is set. Record 0 is the
// reserved one, so Extra 0 means none; without Create, or when the append fails, the result is
// NULL and the node keeps Extra 0.
ELF_DIE_EXTRA* _ELF_Extra(ELF_HANDLE hFile, ELF_DIE_NODE* pNode, bool Create) {
  if (pNode == NULL) {
    return NULL;
  }
  if (pNode->Extra == 0) {
    uint64_t Index = ELF_CARRAY_Count(&hFile->Extras);
    ELF_DIE_EXTRA Zero;
    memset(&Zero, 0, sizeof(Zero));
    if (!Create || Index >= ELF_NONE32 || ELF_CARRAY_Append(&hFile->Extras, &Zero) != 0) {
      return NULL;
    }
    pNode->Extra = (uint32_t)Index;
  }
  return (ELF_DIE_EXTRA*)ELF_CARRAY_At(&hFile->Extras, pNode->Extra);
}

// Offset of the declaration this node's DIE specifies, 0 when none is linked; _ELF_NodeDef below
// gives the other direction.
uint32_t _ELF_NodeDecl(ELF_HANDLE hFile, ELF_DIE_NODE* pNode) {
  ELF_DIE_EXTRA* pX = _ELF_Extra(hFile, pNode, false);
  return pX != NULL ? pX->Decl : 0;
}

uint32_t _ELF_NodeDef(ELF_HANDLE hFile, ELF_DIE_NODE* pNode) {
  ELF_DIE_EXTRA* pX = _ELF_Extra(hFile, pNode, false);
  return pX != NULL ? pX->Def : 0;
}

// Tag of a reference, 0 when unknown: from a cached DIE, then from the node, then by reading the
// DIE, whose tag is then stored in its node. A tag of 0 in the cache or a node counts as not
// known.
uint32_t _ELF_GetTag(ELF_HANDLE hFile, uint64_t Ref) {
  const DWARF_DIE* pCached = _CachedDie(hFile, Ref);
  if (pCached != NULL && pCached->pAbbrev != NULL && (uint16_t)pCached->pAbbrev->Tag != 0) {
    return (uint16_t)pCached->pAbbrev->Tag;
  }
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  if (pNode != NULL && pNode->Tag != 0) {
    return pNode->Tag;
  }
  DWARF_DIE Die;
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
  if (pDie == NULL) {
    return 0;
  }
  uint16_t Tag = 0;
  DWARF_ERROR Err;
  if (dwarf_tag(pDie, &Tag, &Err) != DW_DLV_OK) {
    return 0;
  }
  pNode = _ELF_Node(hFile, Ref, true);
  if (pNode != NULL) {
    pNode->Tag = Tag;
  }
  return Tag;
}

// ---- Lists ----

static ELF_CARRAY* _List(ELF_HANDLE hFile, int Selector) {
  if (!hFile->ListsReady) {
    return NULL;
  }
  switch (Selector) {
  case 0x10: // the selector of the type list
    return &hFile->Types;
  case DW_TAG_compile_unit:
    return &hFile->CompUnits;
  case DW_TAG_inlined_subroutine:
    return &hFile->Inlines;
  case 0x1E:
    return &hFile->NsExtensions;
  case DW_TAG_subprogram:
    return &hFile->Funcs;
  case DW_TAG_variable:
    return &hFile->Globals;
  case DW_TAG_namespace:
    return &hFile->Namespaces;
  default:
    return NULL;
  }
}

uint64_t _ELF_ListCount(ELF_HANDLE hFile, int Selector) {
  ELF_CARRAY* p = _List(hFile, Selector);
  return p != NULL ? ELF_CARRAY_Count(p) : 0;
}

// Element Index of a list, 0 when the list is unknown or the index is past its end.
uint64_t _ELF_ListAt(ELF_HANDLE hFile, int Selector, uint64_t Index) {
  ELF_CARRAY* p = _List(hFile, Selector);
  return p != NULL && Index < ELF_CARRAY_Count(p) ? ELF_CARRAY_GetU64(p, Index) : 0;
}

// ---- Name hash ----

uint64_t _ELF_NameKey(const char* sName, uint64_t Tag, int Decl) {
  if (sName == NULL || sName[0] == 0) {
    return 0;
  }
  uint32_t H = 5381;
  H = H * 33 + (uint32_t)(int32_t)(int8_t)sName[0];
  for (const char* p = sName; *p != 0; p++) {
    H = H * 33 + (uint32_t)(int32_t)(int8_t)*p;
  }
  return (((uint64_t)H + 713) * 31 + Tag) * 31 + (uint64_t)(Decl ? 1 : 0);
}

// DIE the name hash holds for the name and tag of Ref, with Decl choosing declarations, memoised
// per reference once the walk is done; 0 when the DIE, its name or the entry is missing. Gen is
// read before the DIE is fetched, so an answer computed while a registration raised the generation
// is not stored.
uint64_t _ELF_LookupName(ELF_HANDLE hFile, uint64_t Ref, int Decl) {
  if (hFile->pNames == NULL) {
    return 0;
  }
  // The name hash is complete once the walk is done.
  uint32_t What = ELF_MEMO_NAME + (Decl ? 1 : 0);
  uint64_t Found = 0;
  if (_ELF_MemoGet(hFile, Ref, What, &Found)) {
    return Found;
  }
  uint32_t Gen = _ELF_MemoGen(hFile);
  DWARF_DIE Die;
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
  if (pDie == NULL) {
    return 0;
  }
  uint64_t Key = _ELF_NameKey(_DieName(pDie), _ELF_GetTag(hFile, Ref), Decl);
  Found = Key != 0 ? ELF_HASH_Lookup(hFile->pNames, Key) : 0;
  _ELF_MemoPut(hFile, Ref, What, Gen, Found);
  return Found;
}

// Tags whose named DIEs enter the name hash as types; subprograms are among them.
bool _ELF_IsTypeTag(uint32_t Tag) {
  switch (Tag) {
  case DW_TAG_array_type:
  case DW_TAG_class_type:
  case DW_TAG_enumeration_type:
  case DW_TAG_pointer_type:
  case DW_TAG_reference_type:
  case DW_TAG_structure_type:
  case DW_TAG_subroutine_type:
  case DW_TAG_union_type:
  case DW_TAG_ptr_to_member_type:
  case DW_TAG_base_type:
  case DW_TAG_subprogram:
  case DW_TAG_unspecified_type:
    return true;
  default:
    return false;
  }
}

// True when the attribute reads as a nonzero number; absent or unreadable counts as false.
static bool _Flag(DWARF_DIE* pDie, uint32_t Attr) {
  uint64_t v = 0;
  return _ELF_AttrU64(pDie, Attr, &v) ? v != 0 : false;
}

static bool _Has(DWARF_DIE* pDie, uint32_t Attr) {
  int32_t Has = 0;
  DWARF_ERROR Err;
  return dwarf_hasattr(pDie, Attr, &Has, &Err) == DW_DLV_OK && Has;
}

// Enters a named DIE into the name hash under its name, tag and declaration flag: types, data DIEs
// (parameters, members, constants, variables) and inlined subroutines. Classes, structures, unions
// and enumerations whose byte size is 0 are left out.
static void _EnterName(ELF_HANDLE hFile, DWARF_DIE* pDie, uint32_t Tag) {
  const char* sName = _DieName(pDie);
  if (sName == NULL) {
    return;
  }
  bool Data = Tag == DW_TAG_formal_parameter || Tag == DW_TAG_member || Tag == DW_TAG_constant ||
              Tag == DW_TAG_variable;
  if (!_ELF_IsTypeTag(Tag) && !Data && Tag != DW_TAG_inlined_subroutine) {
    return;
  }
  if ((Tag == DW_TAG_class_type || Tag == DW_TAG_structure_type || Tag == DW_TAG_union_type ||
       Tag == DW_TAG_enumeration_type) &&
      _ELF_DieByteSize(pDie) == 0) {
    return;
  }
  uint64_t Key = _ELF_NameKey(sName, Tag, _Has(pDie, DW_AT_declaration) ? 1 : 0);
  if (Key != 0) {
    (void)ELF_HASH_Insert(hFile->pNames, Key, _ELF_DieRef(pDie));
  }
}

// ---- Visitors ----

typedef struct {
  ELF_HANDLE hFile;
  DWARF_DIE* pDie;
  uint32_t Tag;
  int IsInfo;
  uint64_t Parent; // reference; 0 none
  uint32_t ParentTag;
  uint64_t Function; // nearest enclosing subprogram/inline/subroutine type; 0 none
  int Depth;
} ELF_VISIT;

// A visitor returns 1 when it listed the DIE itself; _WalkUnit then registers the DIE.
typedef int (*ELF_VISITOR)(const ELF_VISIT* v);

// Appends to a vector made on first use; if the vector cannot be made the value is dropped, and a
// later call tries again.
static void _VecAppend(ELF_VEC** ppVec, uint64_t Value) {
  if (*ppVec == NULL) {
    ELF_VEC* p = (ELF_VEC*)calloc(1, sizeof(ELF_VEC));
    if (p == NULL || ELF_VEC_Init(p, 0) != 0) {
      free(p);
      return;
    }
    *ppVec = p;
  }
  ELF_VEC_Append(*ppVec, Value);
}

// Lists variable definitions that are not artificial; one inside a function counts only when its
// location is static.
static int _VisitGlobals(const ELF_VISIT* v) {
  if (v->Tag != DW_TAG_variable || _Has(v->pDie, DW_AT_declaration) ||
      _Flag(v->pDie, DW_AT_artificial)) {
    return 0;
  }
  if (v->Function != 0 && !_ELF_IsStaticLocation(v->hFile, _ELF_DieRef(v->pDie))) {
    return 0;
  }
  ELF_CARRAY_AppendU64(&v->hFile->Globals, _ELF_DieRef(v->pDie));
  return 1;
}

static bool _PlainDefinition(DWARF_DIE* pDie) {
  return !_Has(pDie, DW_AT_declaration) && !_Flag(pDie, DW_AT_artificial);
}

// Lists subprograms that are plain definitions, leaving out declarations and artificial ones.
static int _VisitFunctions(const ELF_VISIT* v) {
  if (v->Tag != DW_TAG_subprogram || !_PlainDefinition(v->pDie)) {
    return 0;
  }
  ELF_CARRAY_AppendU64(&v->hFile->Funcs, _ELF_DieRef(v->pDie));
  return 1;
}

static int _VisitInlines(const ELF_VISIT* v) {
  if (v->Tag != DW_TAG_inlined_subroutine || !_PlainDefinition(v->pDie)) {
    return 0;
  }
  ELF_CARRAY_AppendU64(&v->hFile->Inlines, _ELF_DieRef(v->pDie));
  return 1;
}

// Lists typedefs and enumerators always, and classes, enumerations, structures and unions only
// when they are plain definitions with a nonzero byte size; other type tags are not listed.
static int _VisitTypes(const ELF_VISIT* v) {
  bool Take = v->Tag == DW_TAG_typedef || v->Tag == DW_TAG_enumerator;
  if (!Take && (v->Tag == DW_TAG_class_type || v->Tag == DW_TAG_enumeration_type ||
                v->Tag == DW_TAG_structure_type || v->Tag == DW_TAG_union_type)) {
    uint64_t Size = 0;
    Take = _PlainDefinition(v->pDie) && _ELF_AttrU64(v->pDie, DW_AT_byte_size, &Size) && Size != 0;
  }
  if (!Take) {
    return 0;
  }
  ELF_CARRAY_AppendU64(&v->hFile->Types, _ELF_DieRef(v->pDie));
  return 1;
}

static int _VisitNamespaces(const ELF_VISIT* v) {
  if (v->Tag != DW_TAG_namespace || v->hFile->pDebug == NULL) {
    return 0;
  }
  ELF_CARRAY_AppendU64(&v->hFile->Namespaces, _ELF_DieRef(v->pDie));
  return 1;
}

// Lists namespaces whose DW_AT_extension reads as a nonzero number.
static int _VisitNsExtensions(const ELF_VISIT* v) {
  uint64_t Ext = 0;
  if (v->Tag != DW_TAG_namespace || !_ELF_AttrU64(v->pDie, DW_AT_extension, &Ext) || Ext == 0) {
    return 0;
  }
  ELF_CARRAY_AppendU64(&v->hFile->NsExtensions, _ELF_DieRef(v->pDie));
  return 1;
}

static bool _IsAggregate(uint32_t Tag) {
  return Tag == DW_TAG_class_type || Tag == DW_TAG_enumeration_type ||
         Tag == DW_TAG_structure_type || Tag == DW_TAG_union_type;
}

// The extra record of the DIE a member, local or base class is listed under,
// made on first use; NULL when it cannot be had.
static ELF_DIE_EXTRA* _OwnerExtra(ELF_HANDLE hFile, uint64_t Owner) {
  ELF_DIE_NODE* pOwner = _ELF_Node(hFile, Owner, true);
  return pOwner != NULL ? _ELF_Extra(hFile, pOwner, true) : NULL;
}

// Lists members, methods and enumerators that sit directly under a class, structure, union or
// enumeration, in the owner's extra record. When a definition linked through a specification is
// already registered for the DIE, the owner lists that definition instead, taken in the same
// section; the result is 1 only when the DIE listed itself, so only then is it registered.
static int _VisitMembers(const ELF_VISIT* v) {
  if ((v->Tag != DW_TAG_member && v->Tag != DW_TAG_subprogram && v->Tag != DW_TAG_enumerator) ||
      v->Parent == 0 || !_IsAggregate(v->ParentTag) || _Flag(v->pDie, DW_AT_artificial)) {
    return 0;
  }
  uint64_t Self = _ELF_DieRef(v->pDie);
  ELF_DIE_NODE* pSelf = _ELF_Node(v->hFile, Self, true);
  uint32_t SelfDef = _ELF_NodeDef(v->hFile, pSelf);
  uint64_t Def = SelfDef != 0 ? _ELF_Ref(SelfDef, v->IsInfo) : Self;
  ELF_DIE_EXTRA* pX = _OwnerExtra(v->hFile, v->Parent);
  if (pX == NULL) {
    return 0;
  }
  _VecAppend(&pX->pMembers, Def);
  v->hFile->NumMembers++;
  return Def == Self ? 1 : 0;
}

// Lists variables and parameters that are not declarations under the nearest enclosing subprogram,
// inlined subroutine or subroutine type, at any depth below it.
static int _VisitLocals(const ELF_VISIT* v) {
  if ((v->Tag != DW_TAG_variable && v->Tag != DW_TAG_formal_parameter) || v->Function == 0 ||
      _Has(v->pDie, DW_AT_declaration)) {
    return 0;
  }
  ELF_DIE_EXTRA* pX = _OwnerExtra(v->hFile, v->Function);
  if (pX == NULL) {
    return 0;
  }
  _VecAppend(&pX->pLocals, _ELF_DieRef(v->pDie));
  v->hFile->NumLocals++;
  return 1;
}

// Lists inheritance entries that are not artificial under their parent.
static int _VisitBases(const ELF_VISIT* v) {
  if (v->Tag != DW_TAG_inheritance || v->Parent == 0 || _Flag(v->pDie, DW_AT_artificial)) {
    return 0;
  }
  ELF_DIE_EXTRA* pX = _OwnerExtra(v->hFile, v->Parent);
  if (pX == NULL) {
    return 0;
  }
  _VecAppend(&pX->pBases, _ELF_DieRef(v->pDie));
  return 1;
}

// Type units run only the type, member and base visitors; the counts passed to _WalkUnit in
// _WalkSection must match the lengths of these arrays.
static const ELF_VISITOR _apTypeUnitVisitors[] = {_VisitTypes, _VisitMembers, _VisitBases};
static const ELF_VISITOR _apInfoVisitors[] = {_VisitGlobals, _VisitFunctions,  _VisitInlines,
                                              _VisitTypes,   _VisitNamespaces, _VisitNsExtensions,
                                              _VisitMembers, _VisitLocals,     _VisitBases};

// ---- Unit walk ----

static bool _ReadCode(const DWARF_SECTION* pSec, uint64_t* pPos, uint64_t End, uint64_t* pCode) {
  uint64_t v = 0;
  int Shift = 0;
  while (*pPos < End) {
    uint8_t b = pSec->pData[(*pPos)++];
    if (Shift < 64) {
      v |= (uint64_t)(b & 0x7F) << Shift;
    }
    Shift += 7;
    if ((b & 0x80) == 0) {
      *pCode = v;
      return true;
    }
  }
  return false;
}

// One kept level of the walk: the parent DIE's reference and tag.
typedef struct {
  uint64_t Ref;
  uint32_t Tag;
} ELF_WALK_ENTRY;

// Walks the children of one unit DIE in section order, keeping a stack of parents, and runs every
// visitor once on each DIE not yet visited. Each DIE is read through its abbreviation, and its end
// offset is where the next one starts. Returns -1 on a code that runs off the unit, a DIE that
// cannot be read, or one that does not move forward, which would otherwise repeat forever.
static int _WalkUnit(ELF_HANDLE hFile, DWARF_DIE* pUnitDie, const ELF_VISITOR* papVis, int NumVis) {
  DWARF_DEBUG* pDebug = hFile->pDebug;
  DWARF_CU* pCU = pUnitDie->pCU;
  int IsInfo = pCU->IsInfo;
  const DWARF_SECTION* pSec = IsInfo ? pDebug->pInfoSec : pDebug->pTypesSec;
  if (pSec == NULL || pSec->pData == NULL || pUnitDie->pAbbrev == NULL ||
      !pUnitDie->pAbbrev->HasChildren) {
    return 0;
  }
  // The walk stops at the unit's end or the section's end, whichever comes first.
  uint64_t End = std::min<uint64_t>(pCU->NextOffset, pSec->Size);
  uint64_t Pos = pUnitDie->EndOffset;
  ELF_WALK_ENTRY aStack[ELF_WALK_STACK];
  int NumStack = 0;
  int Depth = 0;
  while (Pos < End) {
    uint64_t DieOffset = Pos;
    uint64_t Code = 0;
    uint64_t Next = Pos;
    if (!_ReadCode(pSec, &Next, End, &Code)) {
      return -1;
    }
    // Code 0 closes the current child list; at depth 0 it closes the unit DIE's own list and the
    // walk ends. The stack never holds more entries than the open depth: closing depth 66 leaves
    // Depth 65 and NumStack 64.
    if (Code == 0) {
      Pos = Next;
      if (Depth == 0) {
        break;
      }
      Depth--;
      if (NumStack > Depth) {
        NumStack = Depth;
      }
      continue;
    }
    DWARF_DIE Die;
    DWARF_DIE* pDie = &Die;
    DWARF_ERROR Err;
    if (dwarf_die_at(pCU, DieOffset, pDie, &Err) != DW_DLV_OK || pDie->EndOffset <= DieOffset) {
      return -1;
    }
    Pos = pDie->EndOffset;
    uint32_t Tag = (uint32_t)pDie->pAbbrev->Tag;
    uint64_t Ref = _ELF_Ref(DieOffset, IsInfo);
    ELF_VISIT v;
    v.hFile = hFile;
    v.pDie = pDie;
    v.Tag = Tag;
    v.IsInfo = IsInfo;
    // Parent and enclosing function come from the kept levels only; below ELF_WALK_STACK levels
    // they are the deepest kept ones.
    v.Parent = NumStack > 0 ? aStack[NumStack - 1].Ref : 0;
    v.ParentTag = NumStack > 0 ? aStack[NumStack - 1].Tag : 0;
    v.Function = 0;
    for (int i = NumStack - 1; i >= 0; i--) {
      uint32_t t = aStack[i].Tag;
      if (t == DW_TAG_subprogram || t == DW_TAG_inlined_subroutine || t == DW_TAG_subroutine_type) {
        v.Function = aStack[i].Ref;
        break;
      }
    }
    v.Depth = Depth;
    ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, true);
    int Took = 0;
    // Visited keeps a DIE from being visited twice; a node made earlier by a lookup or a
    // registration may still lack its tag, which the walk fills in.
    if (pNode != NULL && !pNode->Visited) {
      if (pNode->Tag == 0) {
        pNode->Tag = (uint16_t)Tag;
      }
      for (int i = 0; i < NumVis; i++) {
        Took |= papVis[i](&v);
      }
      pNode = _ELF_Node(hFile, Ref, true); // visitors may have grown the nodes
      pNode->Visited = 1;
    }
    if (pNode != NULL) {
      // The parent offset is set on every pass; children of the unit DIE get 0, since the unit DIE
      // is never on the stack.
      pNode->Parent = (uint32_t)_ELF_RefOffset(v.Parent);
    }
    _EnterName(hFile, pDie, Tag);
    bool HasChildren = pDie->pAbbrev->HasChildren != 0;
    uint64_t Sibling = 0;
    // Only DIEs with children met at ELF_WALK_STACK levels or deeper look for a sibling link; one
    // that lies after the DIE and within the unit makes the walk jump over the whole subtree.
    if (HasChildren && Depth >= ELF_WALK_STACK) {
      Sibling = _RefOf(pDie, DW_AT_sibling);
    }
    // Only DIEs a visitor listed are registered here; the others stay in the slot table as
    // unregistered nodes.
    if (Took && pNode != NULL && !pNode->Registered) {
      _Register(hFile, pDie, pNode);
    }
    if (!HasChildren) {
      continue;
    }
    uint64_t SibOff = _ELF_RefOffset(Sibling);
    if (Sibling != 0 && SibOff > DieOffset && SibOff <= End) {
      Pos = SibOff; // skip the deep subtree
      continue;
    }
    // A full stack still counts the level in Depth, so the matching code 0 closes the right level.
    if (NumStack < ELF_WALK_STACK) {
      aStack[NumStack].Ref = Ref;
      aStack[NumStack].Tag = Tag;
      NumStack++;
    }
    Depth++;
  }
  return 0;
}

// Unit offset in hexadecimal for reports; empty when there is no unit.
static void _UnitText(char* acBuf, size_t Size, DWARF_CU* pCU) {
  if (pCU == NULL) {
    acBuf[0] = 0;
  } else {
    snprintf(acBuf, Size, "0x%" PRIX64, (uint64_t)pCU->Offset);
  }
}

// Appends the unit's line rows to Lines when it has DW_AT_stmt_list; the list holds the row
// pointers dwarf_srclines returned, not copies. A reader error is reported, a missing table is
// not.
static void _ReadUnitLines(ELF_HANDLE hFile, DWARF_DIE* pUnitDie) {
  if (!_Has(pUnitDie, DW_AT_stmt_list)) {
    return;
  }
  DWARF_LINE_ROW** papRows = NULL;
  uint64_t Count = 0;
  DWARF_ERROR Err;
  int Ret = dwarf_srclines(pUnitDie, &papRows, &Count, &Err);
  if (Ret == DW_DLV_ERROR) {
    _ELF_ReportErrorArg(ELF_ERR_SRC_LINES);
    return;
  }
  if (Ret != DW_DLV_OK) {
    return;
  }
  for (uint64_t i = 0; i < Count; i++) {
    ELF_CARRAY_AppendU64(&hFile->Lines, (uint64_t)(uintptr_t)papRows[i]);
  }
}

// Raises the file's language to 2 when a unit is judged to be written in it, from DW_AT_language
// or, without that attribute, from the unit's name: "main.cpp" gives 2, while "util.c" and "x.cc"
// give 1, since ".cpp" is tested first. The value only ever moves up from the 1 that
// _ELF_ParseDebugInfo sets.
static void _TakeLanguage(ELF_HANDLE hFile, DWARF_DIE* pUnitDie) {
  uint64_t Lang = 0;
  uint32_t L = 0;
  if (_ELF_AttrU64(pUnitDie, DW_AT_language, &Lang)) {
    switch (Lang) {
    case 0x01:
    case 0x02:
    case 0x0C:
    case 0x1D:
      L = 1;
      break;
    case 0x04:
    case 0x19:
    case 0x1A:
    case 0x21:
      L = 2;
      break;
    default:
      break;
    }
  } else {
    const char* sName = _DieName(pUnitDie);
    if (sName != NULL) {
      L = strstr(sName, ".cpp") != NULL ? 2 : (strstr(sName, ".c") != NULL ? 1 : 0);
    }
  }
  if (L == 2) {
    hFile->Language = 2;
  }
}

// Clock ticks as milliseconds: with CLOCKS_PER_SEC at 1000000, 2500000 ticks give 2500 ms.
static long _Ms(clock_t Ticks) {
  return (long)((double)Ticks * 1000.0 / CLOCKS_PER_SEC);
}

// Walks every unit of one section; returns the clock time spent.
static clock_t _WalkSection(ELF_HANDLE hFile, int IsInfo, clock_t* pLineTime) {
  DWARF_DEBUG* pDebug = hFile->pDebug;
  clock_t Spent = 0;
  for (;;) {
    uint16_t Version = 0;
    DWARF_ERROR Err;
    int Ret = dwarf_next_cu_header_c(pDebug, IsInfo, NULL, &Version, NULL, NULL, NULL, NULL, NULL,
                                     NULL, NULL, &Err);
    if (Ret == DW_DLV_NO_ENTRY) {
      break;
    }
    DWARF_CU* pCU = dwarf_current_cu(pDebug, IsInfo);
    char acUnit[32];
    if (Ret != DW_DLV_OK || pCU == NULL) {
      _UnitText(acUnit, sizeof(acUnit), pCU);
      _ELF_ReportErrorArgs(IsInfo ? ELF_ERR_COMP_UNIT : ELF_ERR_TYPE_UNIT, acUnit, NULL);
      break; // the unit chain cannot be followed past a bad header
    }
    clock_t t0 = clock();
    DWARF_DIE UnitDie;
    DWARF_DIE* pUnitDie = &UnitDie;
    // A unit whose DIE cannot be read is reported, left out of every list and skipped.
    if (dwarf_die_at(pCU, pCU->FirstDieOffset, pUnitDie, &Err) != DW_DLV_OK) {
      _UnitText(acUnit, sizeof(acUnit), pCU);
      _ELF_ReportErrorArgs(IsInfo ? ELF_ERR_COMP_UNIT : ELF_ERR_TYPE_UNIT, acUnit, NULL);
      continue;
    }
    uint64_t Ref = _ELF_DieRef(pUnitDie);
    ELF_CARRAY* pOff = IsInfo ? &hFile->CuOffsets : &hFile->TuOffsets;
    ELF_CARRAY* pUnits = IsInfo ? &hFile->CuUnits : &hFile->TuUnits;
    // Starts are appended in chain order, and _UnitOf's floor search needs them ascending.
    ELF_CARRAY_AppendU64(pOff, pCU->Offset);
    ELF_CARRAY_AppendU64(pUnits, (uint64_t)(uintptr_t)pCU);
    ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, true);
    if (pNode == NULL) {
      continue;
    }
    // The unit DIE is marked visited, so no later step runs visitors on it.
    if (!pNode->Registered) {
      _Register(hFile, pUnitDie, pNode);
      pNode->Visited = 1;
    }
    if (IsInfo) {
      ELF_CARRAY_AppendU64(&hFile->CompUnits, Ref);
    }
    // A walk that stops early is reported, but the DIEs it reached stay listed.
    int WalkRet = IsInfo ? _WalkUnit(hFile, pUnitDie, _apInfoVisitors, 9)
                         : _WalkUnit(hFile, pUnitDie, _apTypeUnitVisitors, 3);
    if (WalkRet != 0) {
      _UnitText(acUnit, sizeof(acUnit), pCU);
      _ELF_ReportErrorArgs(IsInfo ? ELF_ERR_COMP_UNIT : ELF_ERR_TYPE_UNIT, acUnit, NULL);
    }
    Spent += clock() - t0;
    if (Version > hFile->MaxVersion) {
      hFile->MaxVersion = Version;
    }
    if (IsInfo) {
      clock_t t1 = clock();
      _ReadUnitLines(hFile, pUnitDie);
      *pLineTime += clock() - t1;
      _TakeLanguage(hFile, pUnitDie);
    }
  }
  return Spent;
}

// Sets up every list and table for one parse. ListsReady is set before anything can fail, so
// _ELF_FreeDebugInfo destroys the lists even after a partial setup. The slot array gets one slot
// per byte of debug information with NumElems set directly, and a slot reading 0 means no node.
// The name hash gets one bucket per 10 bytes: 5000000 bytes give 500000 buckets. Cache and memo
// may be missing; only the name hash decides the result.
static bool _InitTables(ELF_HANDLE hFile) {
  ELF_CARRAY_Init(&hFile->Slots, ELF_CHUNK_BIG, sizeof(uint32_t), 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Nodes, ELF_CHUNK_BIG, sizeof(ELF_DIE_NODE), 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Extras, ELF_CHUNK_MID, sizeof(ELF_DIE_EXTRA), 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->CuOffsets, ELF_CHUNK_SMALL, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->TuOffsets, ELF_CHUNK_SMALL, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->CuUnits, ELF_CHUNK_SMALL, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->TuUnits, ELF_CHUNK_SMALL, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Globals, ELF_CHUNK_BIG, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Namespaces, ELF_CHUNK_MID, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->NsExtensions, ELF_CHUNK_SMALL, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Types, ELF_CHUNK_BIG, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->CompUnits, ELF_CHUNK_BIG, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Funcs, ELF_CHUNK_BIG, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Inlines, ELF_CHUNK_BIG, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Lines, ELF_CHUNK_BIG, 8, 0, NULL, NULL);
  ELF_CARRAY_Init(&hFile->Macros, ELF_CHUNK_BIG, 8, 0, NULL, NULL);
  hFile->ListsReady = 1;
  if (ELF_CARRAY_Reserve(&hFile->Slots, hFile->DebugSize) != 0) {
    return false;
  }
  hFile->Slots.NumElems = hFile->DebugSize;
  ELF_DIE_NODE Zero;
  memset(&Zero, 0, sizeof(Zero));
  ELF_DIE_EXTRA ZeroExtra;
  memset(&ZeroExtra, 0, sizeof(ZeroExtra));
  // Number 0 means none in both.
  if (ELF_CARRAY_Append(&hFile->Nodes, &Zero) != 0 ||
      ELF_CARRAY_Append(&hFile->Extras, &ZeroExtra) != 0) {
    return false;
  }
  hFile->pNames = ELF_HASH_Create(hFile->DebugSize / ELF_NAME_BUCKET_BYTES, 1, 0);
  // Without the cache every read parses: slower, not wrong.
  hFile->paDieCache = (ELF_DIE_CACHE_ENTRY*)calloc(ELF_DIE_CACHE_SIZE, sizeof(ELF_DIE_CACHE_ENTRY));
  hFile->paMemo = (ELF_MEMO_ENTRY*)calloc(ELF_MEMO_SIZE, sizeof(ELF_MEMO_ENTRY));
  // MemoGen starts at 1 because generation 0 means the memo is off.
  hFile->MemoGen = 1;
  return hFile->pNames != NULL;
}

// Opens the reader, walks .debug_types and then .debug_info, marks the walk done, which turns on
// the memo and limits _ELF_GetDie's searches, then lists the macros, reads the frame entries and
// logs statistics. Result becomes 0 only when the reader opened; a frame list that is not
// returned, or any allocation failure counted during the parse, makes it -1.
int _ELF_ParseDebugInfo(ELF_HANDLE hFile) {
  // What the indexes could not hold is left out of them: said once.
  uint64_t NumAllocFailures = ELF_GetNumAllocFailures();
  memset(&hFile->ErrArg, 0, sizeof(hFile->ErrArg));
  DWARF_ERROR Err;
  DWARF_DEBUG* pDebug = NULL;
  int InitRet =
      dwarf_elf_init(hFile, DWARF_MODE_READ, _DwarfHandler, &hFile->ErrArg, &pDebug, &Err);
  if (InitRet == DW_DLV_ERROR) {
    _ELF_ReportError(ELF_ERR_DWARF_INIT);
    return -1;
  }
  // Without debug information (no entry) the file opens with empty lists and
  // statistics of zeros.
  if (InitRet != DW_DLV_OK) {
    pDebug = NULL;
  }
  hFile->pDebug = pDebug;
  if (pDebug != NULL) {
    pDebug->pOwner = hFile;
  }
  // Language starts at 1 and only _TakeLanguage raises it.
  hFile->Language = 1;
  hFile->NumDies = hFile->NumMembers = hFile->NumLocals = 0;
  hFile->CfaPC = ELF_NONE64;
  hFile->InfoSize = 0;
  hFile->TypesSize = 0;
  if (pDebug != NULL && pDebug->pInfoSec != NULL && hFile->InfoIdx != ELF_NONE32) {
    hFile->InfoSize = ELF_SEC_GetSize(hFile, hFile->InfoIdx);
  }
  if (pDebug != NULL && pDebug->pTypesSec != NULL && hFile->TypesIdx != ELF_NONE32) {
    hFile->TypesSize = ELF_SEC_GetSize(hFile, hFile->TypesIdx);
  }
  hFile->DebugSize = hFile->InfoSize + hFile->TypesSize;
  if (!_InitTables(hFile)) {
    _ELF_ReportError(ELF_ERR_MEMORY);
    return -1;
  }
  clock_t LineTime = 0, TypesTime = 0, InfoTime = 0, MacroTime = 0, FrameTime = 0;
  int Result = -1;
  if (pDebug != NULL) {
    TypesTime = _WalkSection(hFile, 0, &LineTime);
    InfoTime = _WalkSection(hFile, 1, &LineTime);
    hFile->WalkDone = 1;

    clock_t t0 = clock();
    // Reads macro sets until the reader has no more; the first call reads the macro section. Only
    // entries of types 1, 5, 8 and 11 are listed, as pointers into the reader's sets, which stay
    // until the reader is closed.
    for (uint32_t Set = 0;; Set++) {
      uint64_t Count = 0;
      DWARF_MACRO_ENTRY* paEntry = NULL;
      int Ret = dwarf_get_macro_details(pDebug, Set, 0, &Count, &paEntry, &Err);
      if (Ret == DW_DLV_ERROR) {
        _ELF_ReportErrorArg(ELF_ERR_MACROS);
        break;
      }
      if (Ret != DW_DLV_OK) {
        break;
      }
      for (uint64_t i = 0; i < Count; i++) {
        uint8_t t = paEntry[i].Type;
        if (t == 1 || t == 5 || t == 8 || t == 11) {
          ELF_CARRAY_AppendU64(&hFile->Macros, (uint64_t)(uintptr_t)&paEntry[i]);
        }
      }
    }
    MacroTime = clock() - t0;

    t0 = clock();
    Result = 0;
    // Any result but DW_DLV_OK, no entry included, leaves the frame lists empty and the result -1;
    // only a reader error is reported.
    int Ret = dwarf_get_fde_list(pDebug, &hFile->papCie, &hFile->NumCie, &hFile->papFde,
                                 &hFile->NumFde, &Err);
    if (Ret != DW_DLV_OK) {
      if (Ret == DW_DLV_ERROR) {
        _ELF_ReportErrorArg(ELF_ERR_FRAMES);
      }
      hFile->papCie = NULL;
      hFile->papFde = NULL;
      hFile->NumCie = hFile->NumFde = 0;
      Result = -1;
    }
    hFile->NumCies = (uint32_t)hFile->NumCie;
    hFile->NumFdes = (uint32_t)hFile->NumFde;
    FrameTime = clock() - t0;
  }

  // Allocation failures anywhere in the parse show up as a change of the global counter taken at
  // the start.
  if (ELF_GetNumAllocFailures() != NumAllocFailures) {
    _ELF_ReportError(ELF_ERR_MEMORY);
    Result = -1;
  }
  int Enc = ELF_GetDataEncoding(hFile);
  _Stat("parsed debug types section in ms: %ld", _Ms(TypesTime));
  _Stat("parsed debug info section in ms: %ld", _Ms(InfoTime));
  _Stat("parsed source line info in ms: %ld", _Ms(LineTime));
  _Stat("parsed macro info in ms: %ld", _Ms(MacroTime));
  _Stat("parsed call frame info in ms: %ld", _Ms(FrameTime));
  _Stat("File Size: %llu", (unsigned long long)hFile->FileSize);
  _Stat("debug_info size: %llu", (unsigned long long)hFile->InfoSize);
  _Stat("debug_types size: %llu", (unsigned long long)hFile->TypesSize);
  _Stat("DWARF Version: %d", (int)hFile->MaxVersion);
  _Stat("Data Encoding: %s", Enc == ELF_ENC_LITTLE ? "Little Endian"
                             : Enc == ELF_ENC_BIG  ? "Big Endian"
                                                   : "Unknown data encoding");
  _Stat("Source Language: %s", hFile->Language == 2 ? "C++" : "C");
  _Stat("%8u ELF symbols", hFile->NumSyms);
  _Stat("%8u DWARF symbols", hFile->NumDies);
  _Stat("%8lld Funcs", (long long)ELF_CARRAY_Count(&hFile->Funcs));
  _Stat("%8lld InlineFuncs", (long long)ELF_CARRAY_Count(&hFile->Inlines));
  _Stat("%8lld Global variables", (long long)ELF_CARRAY_Count(&hFile->Globals));
  _Stat("%8lld Types", (long long)ELF_CARRAY_Count(&hFile->Types));
  _Stat("%8u Members", hFile->NumMembers);
  _Stat("%8u Local variables", hFile->NumLocals);
  _Stat("%8lld Compilation units", (long long)ELF_CARRAY_Count(&hFile->CompUnits));
  _Stat("%8lld SrcLines", (long long)ELF_CARRAY_Count(&hFile->Lines));
  _Stat("%8lld Namespaces", (long long)ELF_CARRAY_Count(&hFile->Namespaces));
  _Stat("%8lld Namespace extensions", (long long)ELF_CARRAY_Count(&hFile->NsExtensions));
  _Stat("%8lld Macros", (long long)ELF_CARRAY_Count(&hFile->Macros));
  _Stat("%8u FDEs", hFile->NumFdes);
  _Stat("%8u CIEs", hFile->NumCies);
  // The total adds the rounded phase times, so it can differ by a few milliseconds from the raw
  // ticks' sum.
  _Stat("Total init time: %ld ms",
        _Ms(TypesTime) + _Ms(InfoTime) + _Ms(LineTime) + _Ms(MacroTime) + _Ms(FrameTime));
  return Result;
}

// Frees what the parse built: the vectors of every extra record from 1 on, the lists, the name
// hash, the cache and memo, and last the reader. Each step resets its state, so a second call does
// nothing more.
void _ELF_FreeDebugInfo(ELF_HANDLE hFile) {
  if (hFile->ListsReady) {
    uint64_t NumExtra = ELF_CARRAY_Count(&hFile->Extras);
    for (uint64_t i = 1; i < NumExtra; i++) {
      ELF_DIE_EXTRA* p = (ELF_DIE_EXTRA*)ELF_CARRAY_At(&hFile->Extras, i);
      ELF_VEC* apVec[3] = {p->pMembers, p->pLocals, p->pBases};
      for (ELF_VEC* v : apVec) {
        if (v != NULL) {
          ELF_VEC_Free(v);
          free(v);
        }
      }
    }
    ELF_CARRAY* apArr[] = {
        &hFile->Slots,      &hFile->Nodes,        &hFile->Extras,  &hFile->CuOffsets,
        &hFile->TuOffsets,  &hFile->CuUnits,      &hFile->TuUnits, &hFile->Globals,
        &hFile->Namespaces, &hFile->NsExtensions, &hFile->Types,   &hFile->CompUnits,
        &hFile->Funcs,      &hFile->Inlines,      &hFile->Lines,   &hFile->Macros};
    for (ELF_CARRAY* a : apArr) {
      ELF_CARRAY_Destroy(a);
    }
    hFile->ListsReady = 0;
  }
  if (hFile->pNames != NULL) {
    ELF_HASH_Free(hFile->pNames);
    hFile->pNames = NULL;
  }
  free(hFile->paDieCache);
  hFile->paDieCache = NULL;
  free(hFile->paMemo);
  hFile->paMemo = NULL;
  hFile->pLastUnit = NULL;
  if (hFile->pDebug != NULL) {
    dwarf_close(hFile->pDebug);
    hFile->pDebug = NULL;
  }
}

// ---- Address index ----

static bool _AddrLess(const ELF_ADDR_SECTION& a, const ELF_ADDR_SECTION& b) {
  return a.Addr < b.Addr;
}

// Builds the address tables: a copy of each segment with its bytes in the image, the sections
// split by flag bits 4 and 2 into two arrays sorted by address, and the range of symbol addresses.
// Segment records whose addresses are all ones stay zeroed.
void _ELF_BuildAddrIndex(ELF_HANDLE hFile) {
  hFile->IsBigEndian = ELF_GetDataEncoding(hFile) == ELF_ENC_BIG;
  if (hFile->NumSegments != 0) {
    hFile->paAddrSeg = (ELF_ADDR_SEGMENT*)calloc(hFile->NumSegments, sizeof(ELF_ADDR_SEGMENT));
  }
  for (uint32_t i = 0; hFile->paAddrSeg != NULL && i < hFile->NumSegments; i++) {
    const ELF_SEGMENT_REC* s = &hFile->paSeg[i];
    if (s->VAddr == ELF_NONE64 || s->PAddr == ELF_NONE64) {
      continue;
    }
    ELF_ADDR_SEGMENT* e = &hFile->paAddrSeg[i];
    e->VAddr = s->VAddr;
    e->PAddr = s->PAddr;
    e->FileSize = s->FileSize;
    e->MemSize = s->MemSize;
    e->Flags = s->Flags;
    e->Type = s->Type;
    // pData is set only when the segment's file bytes lie inside the image; the test is written so
    // that offset plus size cannot wrap.
    e->pData = s->FileSize != 0 && s->Offset <= hFile->FileSize &&
                       s->FileSize <= hFile->FileSize - s->Offset
                   ? hFile->pImage + s->Offset
                   : NULL;
    // Segments of type 1 have their start moved up to the lowest flag-2 section lying wholly
    // within their file bytes: with VAddr 0x400000 and that section at 0x400238, Gap is 0x238, the
    // addresses and pData move up by it and FileSize shrinks by it, which the containment test
    // keeps from going below 0; MemSize stops at 0.
    if (s->Type != 1) {
      continue;
    }
    uint64_t Lowest = ELF_NONE64;
    for (uint32_t k = 0; k < hFile->NumSections; k++) {
      const ELF_SECTION_REC* c = &hFile->paSec[k];
      if ((c->Flags & 2) == 0 || c->Addr < s->VAddr) {
        continue;
      }
      uint64_t Rel = c->Addr - s->VAddr;
      if (Rel <= s->FileSize && c->Size <= s->FileSize - Rel && c->Addr < Lowest) {
        Lowest = c->Addr;
      }
    }
    if (Lowest != ELF_NONE64) {
      uint64_t Gap = Lowest - s->VAddr;
      e->VAddr += Gap;
      e->PAddr += Gap;
      if (e->pData != NULL) {
        e->pData += Gap;
      }
      e->FileSize -= Gap;
      e->MemSize = e->MemSize > Gap ? e->MemSize - Gap : 0;
    }
  }
  if (hFile->NumSections != 0) {
    hFile->paExecSec = (ELF_ADDR_SECTION*)calloc(hFile->NumSections, sizeof(ELF_ADDR_SECTION));
    hFile->paAllocSec = (ELF_ADDR_SECTION*)calloc(hFile->NumSections, sizeof(ELF_ADDR_SECTION));
  }
  // Both arrays are filled only when both were allocated; otherwise both counts stay 0. A section
  // with flag bit 4 goes only to the first array.
  if (hFile->paExecSec != NULL && hFile->paAllocSec != NULL) {
    for (uint32_t k = 0; k < hFile->NumSections; k++) {
      const ELF_SECTION_REC* c = &hFile->paSec[k];
      ELF_ADDR_SECTION e = {c->Addr, c->Size, k};
      if (c->Flags & 4) {
        hFile->paExecSec[hFile->NumExecSec++] = e;
      } else if (c->Flags & 2) {
        hFile->paAllocSec[hFile->NumAllocSec++] = e;
      }
    }
    std::sort(hFile->paExecSec, hFile->paExecSec + hFile->NumExecSec, _AddrLess);
    std::sort(hFile->paAllocSec, hFile->paAllocSec + hFile->NumAllocSec, _AddrLess);
  }
  // Symbols whose address does not translate are skipped; with none left SymLow stays all ones and
  // SymHigh 0.
  hFile->SymLow = ELF_NONE64;
  hFile->SymHigh = 0;
  for (uint32_t i = 0; i < hFile->NumSyms; i++) {
    const ELF_SYMBOL_REC* s = &hFile->paSym[i];
    uint64_t v = _ELF_TranslateAddr(s->Value);
    if (v == ELF_NONE64) {
      continue;
    }
    hFile->SymLow = std::min(hFile->SymLow, v);
    hFile->SymHigh = std::max(hFile->SymHigh, v + _ELF_SymbolSize(s));
  }
}
