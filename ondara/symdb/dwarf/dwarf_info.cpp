// DWARF reader: unit headers, abbreviation tables and DIE navigation.
#include <cstdlib>
#include <cstring>

#include "symdb/dwarf/dwarf_private.h"

// Compilers number their abbreviations from 1 without gaps, so a table keeps
// them in a plain array; a code far beyond the number read so far (only damaged
// input has one) goes to the map instead, so that it cannot size the array.
#define DWARF_ABBREV_DENSE_SLACK 64u

// The terminating entry of every abbreviation table.
static DWARF_ABBREV_EXT _NullAbbrev;

// ---- Units ----

static DWARF_SECTION* _UnitSection(DWARF_DEBUG* pDebug, int IsInfo) {
  // A nonzero IsInfo selects .debug_info, otherwise .debug_types.
  return IsInfo ? pDebug->pInfoSec : pDebug->pTypesSec;
}

DWARF_SECTION* _dwarf_unit_section(DWARF_CU* pCU) {
  return _UnitSection(pCU->pDebug, pCU->IsInfo);
}

// Reads unit headers lazily from *pNext and appends each to that section's list; with LoadAll 0 it
// stops after one unit. The next offset, the all-read flag and the list ends live in the handle,
// so every call resumes where the previous one stopped. On an error the units already read stay
// listed and *pNext stays on the failing unit, so a later call tries that unit again.
int _dwarf_info_load(DWARF_DEBUG* pDebug, int LoadAll, int IsInfo, DWARF_ERROR* pError) {
  uint8_t* pAllRead = IsInfo ? &pDebug->InfoAllRead : &pDebug->TypesAllRead;
  uint32_t* pNext = IsInfo ? &pDebug->InfoNextOffset : &pDebug->TypesNextOffset;
  DWARF_CU** ppFirst = IsInfo ? &pDebug->pInfoFirst : &pDebug->pTypesFirst;
  DWARF_CU** ppLast = IsInfo ? &pDebug->pInfoLast : &pDebug->pTypesLast;
  if (*pAllRead) {
    return 0;
  }
  DWARF_SECTION* pSec = _UnitSection(pDebug, IsInfo);
  if (pSec == NULL) {
    return DWARF_E_NO_ENTRY;
  }
  int Ret = 0;
  while (*pNext < pSec->Size) {
    DWARF_CURSOR Cur;
    _dwarf_cursor_init(&Cur, pDebug, pSec->pData, *pNext, pSec->Size);
    // 0xFFFFFFFF escapes to an 8-byte length. Header offsets then become 8 bytes wide and
    // LengthSize becomes 12.
    uint64_t Length = _dwarf_cursor_read(&Cur, 4);
    uint8_t OffsetSize = 4;
    uint16_t LengthSize = 4;
    if (Length == 0xFFFFFFFFu) {
      Length = _dwarf_cursor_read(&Cur, 8);
      OffsetSize = 8;
      LengthSize = 12;
    }
    if (Cur.Bad || Length > _dwarf_cursor_left(&Cur)) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_UNIT_LENGTH);
      Ret = DWARF_E_UNIT_LENGTH;
      break;
    }
    uint64_t NextUnit = Cur.Pos + Length;
    // Example: a unit at 0xFFFFFFF0 with Length 0x20 would end past 32 bits, so it is refused.
    if (NextUnit > 0xFFFFFFFFu) { // unit offsets are kept in 32 bits
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_UNIT_LENGTH);
      Ret = DWARF_E_UNIT_LENGTH;
      break;
    }
    Cur.End = NextUnit; // the header must lie inside its unit
    uint16_t Version = (uint16_t)_dwarf_cursor_read(&Cur, 2);
    if (Cur.Bad || Version < 2 || Version > 5) {
      DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_UNIT_VERSION, _dwarf_unit_text(*pNext), NULL,
                            NULL);
      Ret = DWARF_E_UNIT_VERSION;
      break;
    }
    DWARF_CU* pCU = (DWARF_CU*)calloc(1, sizeof(DWARF_CU));
    if (pCU == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      Ret = DWARF_E_MEMORY;
      break;
    }
    pCU->pDebug = pDebug;
    pCU->IsInfo = (uint8_t)(IsInfo ? 1 : 0);
    pCU->Offset = *pNext;
    pCU->Length = (uint32_t)Length;
    pCU->LengthSize = LengthSize;
    pCU->OffsetSize = OffsetSize;
    pCU->Version = Version;
    // Before version 5 the header holds the abbreviation offset, then the address size;
    // .debug_types units add an 8-byte signature and a type offset. Version 5 puts the unit type
    // first and the address size before the abbreviation offset. The unit type then decides which
    // extra fields follow.
    if (Version < 5) {
      pCU->AbbrevOffset = _dwarf_cursor_read(&Cur, OffsetSize);
      pCU->AddrSize = (uint8_t)_dwarf_cursor_read(&Cur, 1);
      if (!IsInfo) {
        const uint8_t* pSig = _dwarf_cursor_block(&Cur, 8);
        // A null signature block leaves abTypeSig zeroed, as calloc left it.
        if (pSig != NULL) {
          memcpy(pCU->abTypeSig, pSig, 8);
        }
        pCU->TypeOffset = _dwarf_cursor_read(&Cur, OffsetSize);
      }
    } else {
      pCU->UnitType = (uint8_t)_dwarf_cursor_read(&Cur, 1);
      pCU->AddrSize = (uint8_t)_dwarf_cursor_read(&Cur, 1);
      pCU->AbbrevOffset = _dwarf_cursor_read(&Cur, OffsetSize);
      if (pCU->UnitType == DW_UT_type || pCU->UnitType == DW_UT_split_type) {
        const uint8_t* pSig = _dwarf_cursor_block(&Cur, 8);
        if (pSig != NULL) {
          memcpy(pCU->abTypeSig, pSig, 8);
        }
        pCU->TypeOffset = _dwarf_cursor_read(&Cur, OffsetSize);
      } else if (pCU->UnitType == DW_UT_skeleton || pCU->UnitType == DW_UT_split_compile) {
        pCU->SplitId = _dwarf_cursor_read(&Cur, 8);
      }
    }
    if (Cur.Bad) {
      free(pCU);
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_UNIT_LENGTH);
      Ret = DWARF_E_UNIT_LENGTH;
      break;
    }
    pCU->AbbrevOffset2 = pCU->AbbrevOffset;
    pCU->NextOffset = (uint32_t)NextUnit;
    // The header ends where the unit's first DIE begins.
    pCU->FirstDieOffset = Cur.Pos;
    if (*ppLast != NULL) {
      (*ppLast)->pNext = pCU;
    } else {
      *ppFirst = pCU;
    }
    *ppLast = pCU;
    *pNext = pCU->NextOffset;
    if (!LoadAll) {
      break;
    }
  }
  // The section is marked done once the next offset reaches its end.
  if (*pNext >= pSec->Size) {
    *pAllRead = 1;
  }
  return Ret;
}

// Makes the section's first unit current, loading a single header if none has been read yet.
// Returns DWARF_E_NO_ENTRY when the section has no units.
static int _FirstUnit(DWARF_DEBUG* pDebug, int IsInfo, DWARF_ERROR* pError) {
  DWARF_CU** ppFirst = IsInfo ? &pDebug->pInfoFirst : &pDebug->pTypesFirst;
  DWARF_CU** ppCur = IsInfo ? &pDebug->pInfoCur : &pDebug->pTypesCur;
  uint8_t AllRead = IsInfo ? pDebug->InfoAllRead : pDebug->TypesAllRead;
  if (*ppFirst == NULL) {
    if (AllRead) {
      return DWARF_E_NO_ENTRY;
    }
    int Ret = _dwarf_info_load(pDebug, 0, IsInfo, pError);
    if (Ret != 0) {
      return Ret;
    }
    if (*ppFirst == NULL) {
      return DWARF_E_NO_ENTRY;
    }
  }
  *ppCur = *ppFirst;
  return 0;
}

// Moves to the next unit, loading one more header when the list has run out but the section has
// not. At the end *ppCur becomes null and DWARF_E_NO_ENTRY is returned. If that load fails, the
// current unit stays current.
static int _NextUnit(DWARF_DEBUG* pDebug, int IsInfo, DWARF_ERROR* pError) {
  DWARF_CU** ppCur = IsInfo ? &pDebug->pInfoCur : &pDebug->pTypesCur;
  uint8_t* pAllRead = IsInfo ? &pDebug->InfoAllRead : &pDebug->TypesAllRead;
  DWARF_CU* pCur = *ppCur;
  if (pCur == NULL) {
    return DWARF_E_NO_ENTRY;
  }
  if (pCur->pNext == NULL && !*pAllRead) {
    int Ret = _dwarf_info_load(pDebug, 0, IsInfo, pError);
    if (Ret != 0) {
      return Ret;
    }
  }
  *ppCur = pCur->pNext;
  return *ppCur == NULL ? DWARF_E_NO_ENTRY : 0;
}

int _dwarf_info_first_cu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  return _FirstUnit(pDebug, 1, pError);
}
int _dwarf_info_next_cu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  return _NextUnit(pDebug, 1, pError);
}
int _dwarf_info_first_tu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  return _FirstUnit(pDebug, 0, pError);
}
int _dwarf_info_next_tu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  return _NextUnit(pDebug, 0, pError);
}

void _dwarf_info_cleanup(DWARF_DEBUG* pDebug) {
  // Frees every unit of both sections together with its line information. It then deletes the
  // cached abbreviation tables and resets all list pointers.
  for (int s = 0; s < 2; s++) {
    DWARF_CU* pCU = s ? pDebug->pInfoFirst : pDebug->pTypesFirst;
    while (pCU != NULL) {
      DWARF_CU* pNext = pCU->pNext;
      _dwarf_lineno_cleanup(pCU->pLineInfo);
      free(pCU);
      pCU = pNext;
    }
  }
  pDebug->pInfoFirst = pDebug->pInfoLast = pDebug->pInfoCur = NULL;
  pDebug->pTypesFirst = pDebug->pTypesLast = pDebug->pTypesCur = NULL;
  if (pDebug->pPriv != NULL) {
    for (auto& e : pDebug->pPriv->Abbrev) {
      delete e.second;
    }
    pDebug->pPriv->Abbrev.clear();
  }
}

// Iterates over unit headers. With no current unit it starts at the first one, and otherwise it
// advances. At the end it clears the current unit and returns DW_DLV_NO_ENTRY, so the next call
// starts over. Null out-pointers are skipped. Example: three units give OK, OK, OK, then NO_ENTRY,
// then OK again for the first unit.
int dwarf_next_cu_header_c(DWARF_DEBUG* pDebug, int IsInfo, uint64_t* pLength, uint16_t* pVersion,
                           uint32_t* pAbbrevOffset, uint16_t* pAddrSize, uint16_t* pOffsetSize,
                           uint16_t* pExtSize, uint8_t (*pabSig)[8], uint64_t* pTypeOffset,
                           uint64_t* pNextOffset, DWARF_ERROR* pError) {
  if (pDebug == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_CU* pCur = IsInfo ? pDebug->pInfoCur : pDebug->pTypesCur;
  int Ret;
  if (pCur == NULL) {
    Ret = _FirstUnit(pDebug, IsInfo, pError);
  } else {
    Ret = _NextUnit(pDebug, IsInfo, pError);
  }
  if (Ret == DWARF_E_NO_ENTRY) {
    if (IsInfo) {
      pDebug->pInfoCur = NULL;
    } else {
      pDebug->pTypesCur = NULL;
    }
    return DW_DLV_NO_ENTRY;
  }
  if (Ret != 0) {
    return DW_DLV_ERROR;
  }
  DWARF_CU* pCU = IsInfo ? pDebug->pInfoCur : pDebug->pTypesCur;
  if (pLength)
    *pLength = pCU->Length;
  if (pVersion)
    *pVersion = pCU->Version;
  if (pAbbrevOffset)
    *pAbbrevOffset = (uint32_t)pCU->AbbrevOffset;
  if (pAddrSize)
    *pAddrSize = pCU->AddrSize;
  if (pOffsetSize)
    *pOffsetSize = pCU->LengthSize == 4 ? 4 : 8;
  if (pExtSize)
    *pExtSize = pCU->LengthSize == 4 ? 0 : 4;
  if (pNextOffset)
    *pNextOffset = pCU->NextOffset;
  // The signature and type offset are reported only for .debug_types units.
  if (!IsInfo) {
    if (pabSig)
      memcpy(*pabSig, pCU->abTypeSig, 8);
    if (pTypeOffset)
      *pTypeOffset = pCU->TypeOffset;
  }
  return DW_DLV_OK;
}

int dwarf_next_unit_header(DWARF_DEBUG* pDebug, uint64_t* pLength, uint16_t* pVersion,
                           uint32_t* pAbbrevOffset, uint16_t* pAddrSize, uint64_t* pNextOffset,
                           DWARF_ERROR* pError) {
  return dwarf_next_cu_header_c(pDebug, 1, pLength, pVersion, pAbbrevOffset, pAddrSize, NULL, NULL,
                                NULL, NULL, pNextOffset, pError);
}

int dwarf_next_unit_header_sizes(DWARF_DEBUG* pDebug, uint64_t* pLength, uint16_t* pVersion,
                                 uint32_t* pAbbrevOffset, uint16_t* pAddrSize,
                                 uint16_t* pOffsetSize, uint16_t* pExtSize, uint64_t* pNextOffset,
                                 DWARF_ERROR* pError) {
  return dwarf_next_cu_header_c(pDebug, 1, pLength, pVersion, pAbbrevOffset, pAddrSize, pOffsetSize,
                                pExtSize, NULL, NULL, pNextOffset, pError);
}

DWARF_CU* dwarf_current_cu(DWARF_DEBUG* pDebug, int IsInfo) {
  if (pDebug == NULL) {
    return NULL;
  }
  // Returns the unit the last header call moved to, or null once the iteration has ended.
  return IsInfo ? pDebug->pInfoCur : pDebug->pTypesCur;
}

// ---- Abbreviations ----

static int _dwarf_attrdef_add(DWARF_ABBREV* pAb, uint32_t Attr, uint32_t Form, uint32_t Offset,
                              int64_t ImplicitConst, DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  // Appends one attribute definition and marks its attribute in the presence bitmap of the
  // extended record. Attributes 0..127 get a bit in aHas; higher ones only set HasHigh. Example:
  // attribute 0x03 sets bit 3 of aHas[0], and 0x49 sets bit 9 of aHas[1].
  DWARF_ATTRDEF* pDef = (DWARF_ATTRDEF*)_dwarf_calloc_mem(sizeof(DWARF_ATTRDEF));
  if (pDef == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pDef->Attr = Attr;
  pDef->Form = Form;
  pDef->Offset = Offset;
  pDef->ImplicitConst = ImplicitConst;
  if (pAb->pLast != NULL) {
    pAb->pLast->pNext = pDef;
  } else {
    pAb->pFirst = pDef;
  }
  pAb->pLast = pDef;
  pAb->NumAttrDefs++;
  // The cast holds because _dwarf_abbrev_parse allocates every parsed abbreviation as a
  // DWARF_ABBREV_EXT.
  DWARF_ABBREV_EXT* pX = (DWARF_ABBREV_EXT*)pAb;
  uint32_t a = Attr & 0xFFFF;
  if (a >= 128) {
    pX->HasHigh = 1;
  } else {
    pX->aHas[a >> 6] |= (uint64_t)1 << (a & 63);
  }
  return 0;
}

// Files the abbreviation by its code. A code below 2*NumParsed+64 goes into ByCode, which grows as
// needed; a larger code goes into Sparse. Example: the 3rd abbreviation parsed has a limit of 6+64
// = 70. Code 70 therefore goes to Sparse, while code 69 would grow ByCode to 70 slots.
static int _dwarf_abbrev_add(DWARF_ABBREV_TABLE* pTab, DWARF_ABBREV* pAb) {
  pTab->NumParsed++;
  if (pAb->Code < 2 * pTab->NumParsed + DWARF_ABBREV_DENSE_SLACK) {
    if (pTab->ByCode.size() <= pAb->Code) {
      pTab->ByCode.resize((size_t)pAb->Code + 1, NULL);
    }
    pTab->ByCode[(size_t)pAb->Code] = pAb; // a later record with the same code wins
  } else {
    pTab->Sparse[pAb->Code] = pAb;
  }
  return 0;
}

// Reads one abbreviation at *pPos and files it in pTab.
static int _dwarf_abbrev_parse(DWARF_DEBUG* pDebug, DWARF_ABBREV_TABLE* pTab, uint64_t* pPos,
                               DWARF_ABBREV** ppAbbrev, DWARF_ERROR* pError) {
  // Reads the code, tag and children flag, then (attribute, form) pairs. An implicit_const form
  // carries an SLEB value right after it. A code of 0 is the table terminator and returns the
  // shared _NullAbbrev without allocating anything.
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_ABBREV);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, ".debug_abbrev", NULL, NULL);
    return DWARF_E_ARGUMENT;
  }
  if (*pPos >= pSec->Size) {
    return DWARF_E_NO_ENTRY;
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, *pPos, pSec->Size);
  uint64_t Start = Cur.Pos;
  uint64_t Code = _dwarf_cursor_uleb(&Cur);
  if (Code == 0) {
    *pPos = Cur.Pos;
    *ppAbbrev = &_NullAbbrev.Ab;
    return 0;
  }
  uint64_t Tag = _dwarf_cursor_uleb(&Cur);
  uint8_t Children = (uint8_t)_dwarf_cursor_read(&Cur, 1);
  DWARF_ABBREV* pAb = (DWARF_ABBREV*)_dwarf_calloc_mem(sizeof(DWARF_ABBREV_EXT));
  if (pAb == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pAb->Code = Code;
  pAb->Tag = Tag;
  pAb->HasChildren = Children;
  pAb->Offset = Start;
  // The abbreviation is filed before its definitions are read, so a definition that fails to
  // allocate leaves a partly built record reachable from the table.
  _dwarf_abbrev_add(pTab, pAb);
  while (!Cur.Bad) {
    uint32_t DefOffset = (uint32_t)Cur.Pos;
    uint64_t Attr = _dwarf_cursor_uleb(&Cur);
    uint64_t Form = _dwarf_cursor_uleb(&Cur);
    int64_t Implicit = 0;
    if (Form == DW_FORM_implicit_const) {
      Implicit = _dwarf_cursor_sleb(&Cur);
    }
    // The loop ends on attribute 0 whatever its form, and also on a pair cut short by the section
    // end; such a pair is not added.
    if (Attr == 0 || Cur.Bad) {
      break;
    }
    int Ret = _dwarf_attrdef_add(pAb, (uint32_t)Attr, (uint32_t)Form, DefOffset, Implicit, pDebug,
                                 pError);
    if (Ret != 0) {
      return Ret;
    }
  }
  // Length covers everything from the code through the terminating pair.
  pAb->Length = Cur.Pos - Start;
  *pPos = Cur.Pos;
  *ppAbbrev = pAb;
  return 0;
}

// Abbreviations are looked up by (table offset, code): two tables whose
// offsets lie closer together than their codes must not share entries.
int _dwarf_abbrev_find(DWARF_CU* pCU, uint64_t Code, DWARF_ABBREV** ppAbbrev, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pCU->pDebug;
  if (Code == 0) {
    return DWARF_E_NO_ENTRY;
  }
  DWARF_PRIVATE* pPriv = pDebug->pPriv;
  // On first use of a table offset, the whole table is parsed and cached in the handle's Abbrev
  // map, up to its null entry or the section end. Later lookups only index the cache. The map
  // entry is created before parsing, so a table that fails partway stays cached with the entries
  // already read.
  auto It = pPriv->Abbrev.find(pCU->AbbrevOffset);
  DWARF_ABBREV_TABLE* pTab;
  if (It == pPriv->Abbrev.end()) {
    pTab = new (std::nothrow) DWARF_ABBREV_TABLE();
    if (pTab == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      return DWARF_E_MEMORY;
    }
    pPriv->Abbrev[pCU->AbbrevOffset] = pTab;
    uint64_t Pos = pCU->AbbrevOffset;
    for (;;) {
      DWARF_ABBREV* pAb = NULL;
      int Ret = _dwarf_abbrev_parse(pDebug, pTab, &Pos, &pAb, pError);
      if (Ret == DWARF_E_NO_ENTRY) {
        break;
      }
      if (Ret != 0) {
        return Ret;
      }
      if (pAb == &_NullAbbrev.Ab) {
        break;
      }
    }
  } else {
    pTab = It->second;
  }
  DWARF_ABBREV* pAb = NULL;
  // ByCode is tried first and Sparse second, because where a code was filed depends on how many
  // abbreviations had been parsed before it.
  if (Code < pTab->ByCode.size()) {
    pAb = pTab->ByCode[(size_t)Code];
  }
  if (pAb == NULL) {
    auto S = pTab->Sparse.find(Code);
    if (S != pTab->Sparse.end()) {
      pAb = S->second;
    }
  }
  if (pAb == NULL) {
    return DWARF_E_NO_ENTRY;
  }
  *ppAbbrev = pAb;
  return 0;
}

// ---- DIEs ----

DWARF_DIE* _dwarf_die_alloc(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  // Returns a zeroed DIE, or null with the error set.
  DWARF_DIE* pDie = (DWARF_DIE*)calloc(1, sizeof(DWARF_DIE));
  if (pDie == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
  }
  return pDie;
}

// A DIE handed out with its attribute list is one heap block: the list lives
// right behind the record, so it goes with it.
void _dwarf_die_free(DWARF_DIE* pDie) {
  if (pDie == NULL) {
    return;
  }
  free(pDie->pBuf1);
  free(pDie->pBuf2);
  free(pDie);
}

static void _dwarf_die_create(DWARF_DIE* pDie, DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset,
                              uint64_t Code, DWARF_ABBREV* pAb) {
  // The record is wiped completely first, so nothing from an earlier DIE survives when a record is
  // reused.
  memset(pDie, 0, sizeof(*pDie));
  pDie->Offset = Offset;
  pDie->AbbrevCode = (uint32_t)Code;
  pDie->pAbbrev = pAb;
  pDie->pDebug = pDebug;
  pDie->pCU = pCU;
}

// Moves past the attribute values of one DIE (checking each form and caching
// its name); with paSlot (NumAttrDefs entries) also records them as its list.
static int _DieBody(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU, int OffsetSize,
                    uint64_t* pPos, uint64_t End, DWARF_DIE* pDie, DWARF_ATTR* paSlot,
                    DWARF_ERROR* pError) {
  uint64_t i = 0;
  // Values are read in definition order, with i indexing paSlot in step with the definition list.
  for (DWARF_ATTRDEF* pDef = pDie->pAbbrev->pFirst; pDef != NULL; pDef = pDef->pNext, i++) {
    int Ret = _dwarf_attr_init(pDebug, pSec, pPos, End, OffsetSize, pCU, pDie, pDef, pDef->Form, 0,
                               paSlot != NULL ? &paSlot[i] : NULL, pError);
    if (Ret != 0) {
      return Ret;
    }
  }
  pDie->EndOffset = *pPos;
  return 0;
}

// _DieBody for a DIE without a list, along the abbreviation's plan: no form
// switch and no error to report on the way. false when the plan does not
// cover the DIE (a shape or form it lacks, or bytes that run past End); the
// full parse then reads it again and reports what it finds.
static bool _DieBodyPlanned(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU, uint64_t* pPos,
                            uint64_t End, DWARF_DIE* pDie) {
  // With no plan for this abbreviation and unit, the caller falls back to the full decoder.
  const int8_t* pabLen = _dwarf_abbrev_plan(pDie->pAbbrev, pCU);
  if (pabLen == NULL) {
    return false;
  }
  uint64_t Pos = *pPos;
  uint64_t i = 0;
  for (DWARF_ATTRDEF* pDef = pDie->pAbbrev->pFirst; pDef != NULL; pDef = pDef->pNext, i++) {
    uint64_t ValueOffset = Pos;
    if (!_dwarf_plan_skip(pDebug, pSec->pData, &Pos, End, pabLen[i])) {
      return false;
    }
    // Only DW_AT_name is looked at; every other value is just skipped.
    if (pDef->Attr != DW_AT_name) {
      continue;
    }
    // As _dwarf_attr_init caches it.
    const char* sName = NULL;
    // An inline string's value is the bytes at its own offset. strp and line_strp hold an offset,
    // as wide as the unit's offsets, into the string sections.
    if (pDef->Form == DW_FORM_string) {
      sName = (const char*)pSec->pData + ValueOffset;
    } else if (pDef->Form == DW_FORM_strp || pDef->Form == DW_FORM_line_strp) {
      DWARF_CURSOR V;
      _dwarf_cursor_init(&V, pDebug, pSec->pData, ValueOffset, End);
      uint64_t Off = _dwarf_cursor_read(&V, pCU->OffsetSize);
      int Slot = pDef->Form == DW_FORM_strp ? DWARF_SLOT_STR : DWARF_SLOT_LINE_STR;
      DWARF_ERROR Ignored;
      // A bad string offset only leaves the name null, because this path has no error to report.
      if (_dwarf_read_string_from_section(pDebug, pCU, Slot, Off, &sName, &Ignored) != 0) {
        sName = NULL;
      }
    }
    pDie->sName = sName;
  }
  pDie->EndOffset = Pos;
  *pPos = Pos;
  return true;
}

// The DIE found goes to *ppDie as a heap block with its attribute list, or,
// with pLean, into the caller's record without one. The DIEs that a sibling
// search passes over are read into a record on the stack: nothing is
// allocated for them.
static int _DieParse(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU, int OffsetSize,
                     uint64_t Offset, uint64_t End, DWARF_DIE** ppDie, DWARF_DIE* pLean,
                     int SiblingSearch, DWARF_ERROR* pError) {
  // Clamping End keeps the walk inside the section even when a unit claims more bytes than it has.
  if (End > pSec->Size) {
    End = pSec->Size;
  }
  // Without SiblingSearch, the first DIE is the result, and a 0 code there returns -1. With
  // SiblingSearch the walk starts at Level 1 inside a skipped DIE's children. Each DIE with
  // children adds a level and each null entry removes one, until a DIE appears at Level 0 or
  // below. Example: C1 (no children), null, then B: C1 at Level 1 is skipped, the null drops to 0,
  // and B is found. A null entry at Level 0 returns -1 instead.
  int64_t Level = 1;
  uint64_t Pos = Offset;
  for (;;) {
    if (Pos >= End) {
      return DWARF_E_NO_ENTRY;
    }
    uint64_t DieOffset = Pos;
    DWARF_CURSOR Cur;
    _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Pos, End);
    uint64_t Code = _dwarf_cursor_uleb(&Cur);
    if (Cur.Bad) {
      return DWARF_E_NO_ENTRY;
    }
    Pos = Cur.Pos;
    if (Code == 0) {
      if (!SiblingSearch || Level == 0) {
        return -1;
      }
      Level--;
      continue;
    }
    DWARF_ABBREV* pAb = NULL;
    int Ret = _dwarf_abbrev_find(pCU, Code, &pAb, pError);
    if (Ret != 0) {
      return Ret;
    }
    bool Found = !SiblingSearch || Level <= 0;
    // With no pLean, the DIE and its attribute slots are one allocation, with the slots right
    // after the record, and the full decoder fills them.
    if (Found && pLean == NULL) {
      // NumAttrDefs is bounded by the abbreviation section (two bytes a definition).
      DWARF_DIE* pDie =
          (DWARF_DIE*)calloc(1, sizeof(DWARF_DIE) + (size_t)pAb->NumAttrDefs * sizeof(DWARF_ATTR));
      if (pDie == NULL) {
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
        return DWARF_E_MEMORY;
      }
      _dwarf_die_create(pDie, pDebug, pCU, DieOffset, Code, pAb);
      Ret =
          _DieBody(pDebug, pSec, pCU, OffsetSize, &Pos, End, pDie, (DWARF_ATTR*)(pDie + 1), pError);
      if (Ret != 0) {
        _dwarf_die_free(pDie);
        return Ret;
      }
      *ppDie = pDie;
      return 0;
    }
    DWARF_DIE Stack;
    DWARF_DIE* pDie = Found ? pLean : &Stack;
    _dwarf_die_create(pDie, pDebug, pCU, DieOffset, Code, pAb);
    // The planned path is used only with the unit's own offset size. Otherwise, or when the plan
    // gives up, the full decoder reads from the same Pos, because _DieBodyPlanned writes Pos back
    // only on success.
    if (OffsetSize != pCU->OffsetSize || !_DieBodyPlanned(pDebug, pSec, pCU, &Pos, End, pDie)) {
      // The reset drops any name the planned path cached before it gave up.
      _dwarf_die_create(pDie, pDebug, pCU, DieOffset, Code, pAb);
      Ret = _DieBody(pDebug, pSec, pCU, OffsetSize, &Pos, End, pDie, NULL, pError);
      if (Ret != 0) {
        return Ret;
      }
    }
    if (Found) {
      return 0;
    }
    if (pAb->HasChildren) {
      Level++;
    }
  }
}

int _dwarf_die_parse(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU, int OffsetSize,
                     uint64_t Offset, uint64_t End, DWARF_DIE** ppDie, int SiblingSearch,
                     DWARF_ERROR* pError) {
  // The DIE comes back as a heap block that the caller releases with _dwarf_die_free.
  return _DieParse(pDebug, pSec, pCU, OffsetSize, Offset, End, ppDie, NULL, SiblingSearch, pError);
}

int _dwarf_die_at(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset, DWARF_DIE* pDie,
                  DWARF_ERROR* pError) {
  DWARF_SECTION* pSec = _dwarf_unit_section(pCU);
  if (pSec == NULL) {
    return DWARF_E_NO_ENTRY;
  }
  // The DIE is read into the caller's record without an attribute list, and nothing is allocated
  // for it.
  return _DieParse(pDebug, pSec, pCU, pCU->OffsetSize, Offset, pCU->NextOffset, NULL, pDie, 0,
                   pError);
}

int dwarf_die_at(DWARF_CU* pCU, uint64_t Offset, DWARF_DIE* pDie, DWARF_ERROR* pError) {
  if (pCU == NULL || pCU->pDebug == NULL || pDie == NULL) {
    DWARF_SET_ERROR(pCU ? pCU->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  // An offset inside the header or past the unit gives NO_ENTRY without any parsing.
  int Ret = Offset < pCU->FirstDieOffset || Offset >= pCU->NextOffset
                ? DWARF_E_NO_ENTRY
                : _dwarf_die_at(pCU->pDebug, pCU, Offset, pDie, pError);
  if (Ret == DWARF_E_NO_ENTRY) {
    DWARF_SET_ERROR_TEXTS(pCU->pDebug, pError, DWARF_E_NO_DIE_AT_OFFSET, _dwarf_hex_text(Offset),
                          NULL, NULL);
    return DW_DLV_NO_ENTRY;
  }
  // -1, meaning a null entry at Offset, gives NO_ENTRY without an error text.
  if (Ret == -1) {
    return DW_DLV_NO_ENTRY;
  }
  return Ret == 0 ? DW_DLV_OK : DW_DLV_ERROR;
}

// Searches only the units loaded so far, in list order.
DWARF_CU* _dwarf_find_cu(DWARF_DEBUG* pDebug, uint64_t Offset, int IsInfo) {
  for (DWARF_CU* pCU = IsInfo ? pDebug->pInfoFirst : pDebug->pTypesFirst; pCU != NULL;
       pCU = pCU->pNext) {
    if (pCU->FirstDieOffset <= Offset && Offset < pCU->NextOffset) {
      return pCU;
    }
  }
  return NULL;
}

int _dwarf_search_die_within_cu(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset,
                                DWARF_DIE** ppDie, DWARF_ERROR* pError) {
  if (pDebug == NULL || pCU == NULL || ppDie == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_ARGUMENT;
  }
  DWARF_SECTION* pSec = _dwarf_unit_section(pCU);
  if (pSec == NULL) {
    return DWARF_E_NO_ENTRY;
  }
  return _dwarf_die_parse(pDebug, pSec, pCU, pCU->OffsetSize, Offset, pCU->NextOffset, ppDie, 0,
                          pError);
}

// Finds the DIE at a section offset. The current unit is tried first; otherwise every remaining
// header is loaded and the owning unit is searched for. The result is a heap DIE with its
// attribute list, released through dwarf_release with DW_DLA_DIE.
int dwarf_offdie_b(DWARF_DEBUG* pDebug, uint64_t Offset, int IsInfo, DWARF_DIE** ppDie,
                   DWARF_ERROR* pError) {
  if (pDebug == NULL || ppDie == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_CU* pCur = IsInfo ? pDebug->pInfoCur : pDebug->pTypesCur;
  DWARF_CU* pCU = NULL;
  // A DIE lies between the unit's first DIE and its end; the header's own
  // bytes are not a DIE.
  if (pCur != NULL && pCur->FirstDieOffset <= Offset && Offset < pCur->NextOffset) {
    pCU = pCur;
  } else {
    // Units before a malformed one stay usable, so a failed load is not final.
    (void)_dwarf_info_load(pDebug, 1, IsInfo, pError);
    pCU = _dwarf_find_cu(pDebug, Offset, IsInfo);
  }
  if (pCU == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_DIE_AT_OFFSET, _dwarf_hex_text(Offset), NULL,
                          NULL);
    return DW_DLV_NO_ENTRY;
  }
  int Ret = _dwarf_search_die_within_cu(pDebug, pCU, Offset, ppDie, pError);
  if (Ret == DWARF_E_NO_ENTRY) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_DIE_AT_OFFSET, _dwarf_hex_text(Offset), NULL,
                          NULL);
    return DW_DLV_NO_ENTRY;
  }
  if (Ret == -1) {
    return DW_DLV_NO_ENTRY;
  }
  return Ret == 0 ? DW_DLV_OK : DW_DLV_ERROR;
}

int dwarf_child_b(DWARF_DIE* pDie, DWARF_DIE** ppChild, int IsInfo, DWARF_ERROR* pError) {
  if (pDie == NULL || ppChild == NULL || pDie->pAbbrev == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  if (!pDie->pAbbrev->HasChildren) {
    return DW_DLV_NO_ENTRY;
  }
  DWARF_DEBUG* pDebug = pDie->pDebug;
  DWARF_CU* pCU = pDie->pCU;
  if (pCU == NULL || pDebug == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_SECTION* pSec = _UnitSection(pDebug, IsInfo);
  if (pSec == NULL || (IsInfo ? 1 : 0) != pCU->IsInfo) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  // The first child begins right after the DIE's own attributes, at EndOffset. A null entry there
  // means there is no child: -1 becomes NO_ENTRY.
  int Ret = _dwarf_die_parse(pDebug, pSec, pCU, pCU->OffsetSize, pDie->EndOffset, pCU->NextOffset,
                             ppChild, 0, pError);
  if (Ret == DWARF_E_NO_ENTRY) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_DIE);
    return DW_DLV_NO_ENTRY;
  }
  if (Ret == -1) {
    return DW_DLV_NO_ENTRY;
  }
  return Ret == 0 ? DW_DLV_OK : DW_DLV_ERROR;
}

int dwarf_first_child(DWARF_DIE* pDie, DWARF_DIE** ppChild, DWARF_ERROR* pError) {
  // With no DIE or no unit this falls back to .debug_info, and dwarf_child_b then rejects the call
  // anyway.
  int IsInfo = (pDie != NULL && pDie->pCU != NULL) ? pDie->pCU->IsInfo : 1;
  return dwarf_child_b(pDie, ppChild, IsInfo, pError);
}

// A null pDie returns the first DIE of the current unit. For a DIE without children, the sibling
// begins right at EndOffset. For a DIE with children, a usable DW_AT_sibling jumps straight to its
// target; otherwise the level-counting walk skips the children.
int dwarf_siblingof_b(DWARF_DEBUG* pDebug, DWARF_DIE* pDie, DWARF_DIE** ppSibling, int IsInfo,
                      DWARF_ERROR* pError) {
  if (pDebug == NULL || ppSibling == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_CU* pCur = IsInfo ? pDebug->pInfoCur : pDebug->pTypesCur;
  if (pDie == NULL) {
    if (pCur == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_CURRENT_UNIT);
      return DW_DLV_ERROR;
    }
    return dwarf_offdie_b(pDebug, pCur->FirstDieOffset, IsInfo, ppSibling, pError);
  }
  // The DIE's own unit bounds the walk, so DIEs reached through a reference into
  // another unit walk their siblings there.
  DWARF_CU* pCU = pDie->pCU;
  if (pCU == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_CURRENT_UNIT);
    return DW_DLV_ERROR;
  }
  if (pCU->IsInfo != (IsInfo ? 1 : 0)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_SECTION* pSec = _UnitSection(pDebug, IsInfo);
  uint64_t Offset = pDie->EndOffset;
  int SiblingSearch = 0;
  if (pDie->pAbbrev->HasChildren) {
    SiblingSearch = 1;
    DWARF_ATTR At;
    DWARF_ATTRIBUTE Val;
    if (_dwarf_attr_find(pDie, DW_AT_sibling, &At) &&
        _dwarf_attr_decode(pDebug, pSec, pCU, pDie, &At, &Val, NULL)) {
      // ref_addr is a section offset, while the other ref forms count from the unit's start,
      // header included. Example: a unit at 0x100 with a ref4 value of 0x2A gives 0x12A.
      uint64_t Target = Val.Form == DW_FORM_ref_addr ? Val.Value : pCU->Offset + Val.Value;
      bool IsRef = Val.Form == DW_FORM_ref_addr || Val.Form == DW_FORM_ref1 ||
                   Val.Form == DW_FORM_ref2 || Val.Form == DW_FORM_ref4 ||
                   Val.Form == DW_FORM_ref8 || Val.Form == DW_FORM_ref_udata;
      // A sibling must lie after the DIE's own children start, or the walk
      // could go round in circles; a bad one falls back to the scan.
      if (IsRef && Target >= pDie->EndOffset && Target < pCU->NextOffset) {
        Offset = Target;
        SiblingSearch = 0;
      }
    }
  }
  int Ret = _dwarf_die_parse(pDebug, pSec, pCU, pCU->OffsetSize, Offset, pCU->NextOffset, ppSibling,
                             SiblingSearch, pError);
  if (Ret == DWARF_E_NO_ENTRY) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_DIE);
    return DW_DLV_NO_ENTRY;
  }
  if (Ret == -1) {
    return DW_DLV_NO_ENTRY;
  }
  return Ret == 0 ? DW_DLV_OK : DW_DLV_ERROR;
}

int dwarf_tag(DWARF_DIE* pDie, uint16_t* pTag, DWARF_ERROR* pError) {
  if (pDie == NULL || pTag == NULL || pDie->pAbbrev == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  *pTag = (uint16_t)pDie->pAbbrev->Tag;
  return DW_DLV_OK;
}

// A block chained through its first word, which is how DW_DLA_BLOCK_CHAIN walks and frees it.
typedef struct DWARF_CHAIN {
  struct DWARF_CHAIN* pNext;
} DWARF_CHAIN;

// Frees pObj by Kind and ignores kinds it does not know. An attribute is freed together with its
// location description and that description's op array. The return value is Kind itself.
int dwarf_release(DWARF_DEBUG* pDebug, void* pObj, int Kind, void* pReserved) {
  (void)pDebug;
  (void)pReserved;
  switch (Kind) {
  case DW_DLA_DIE:
    _dwarf_die_free((DWARF_DIE*)pObj);
    break;
  case DW_DLA_ATTR: {
    DWARF_ATTRIBUTE* pAttr = (DWARF_ATTRIBUTE*)pObj;
    if (pAttr != NULL && pAttr->pLocDesc != NULL) {
      free(pAttr->pLocDesc->paOps);
      free(pAttr->pLocDesc);
    }
    free(pAttr);
    break;
  }
  case DW_DLA_BLOCK12:
  case DW_DLA_BLOCK18:
  case DW_DLA_BLOCK20:
  case DW_DLA_BLOCK21:
    free(pObj);
    break;
  case DW_DLA_BLOCK_CHAIN: {
    DWARF_CHAIN* p = (DWARF_CHAIN*)pObj;
    while (p != NULL) {
      DWARF_CHAIN* pNext = p->pNext;
      free(p);
      p = pNext;
    }
    break;
  }
  default:
    break;
  }
  return Kind;
}
