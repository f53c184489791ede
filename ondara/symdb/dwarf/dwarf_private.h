// Internals of the DWARF reader, shared by its source files only.
#pragma once

#include <unordered_map>
#include <vector>

#include "symdb/dwarf/dwarf.h"

// Reports with the calling function's name, which is part of every report.
#define DWARF_SET_ERROR(dbg, err, code)                                                            \
  _dwarf_report_error((dbg), (err), (code), 0, __func__, __LINE__)
#define DWARF_SET_ERROR_TEXTS(dbg, err, code, t1, t2, t3)                                          \
  _dwarf_report_error_texts((dbg), (err), (code), 0, __func__, __LINE__, (t1), (t2), (t3))

void _dwarf_report_error(DWARF_DEBUG* pDebug, DWARF_ERROR* pError, int Code, int ElfCode,
                         const char* sFunc, int Line);
void _dwarf_report_error_texts(DWARF_DEBUG* pDebug, DWARF_ERROR* pError, int Code, int ElfCode,
                               const char* sFunc, int Line, const char* sText1, const char* sText2,
                               const char* sText3);
const char* _dwarf_at_text(uint64_t Code);
const char* _dwarf_form_text(uint64_t Code);
const char* _dwarf_op_text(uint64_t Code);
const char* _dwarf_hex_text(uint64_t Value);
const char* _dwarf_unit_text(uint64_t Offset);

// A bounded read position over one section (or part of one). A read that would
// pass End reads nothing, marks the cursor bad and leaves it at End, so a
// sequence of reads is checked once at its end.
typedef struct {
  DWARF_DEBUG* pDebug;
  const uint8_t* pData;
  uint64_t Pos;
  uint64_t End;
  bool Bad;
} DWARF_CURSOR;

void _dwarf_cursor_init(DWARF_CURSOR* pCur, DWARF_DEBUG* pDebug, const uint8_t* pData, uint64_t Pos,
                        uint64_t End);
uint64_t _dwarf_cursor_read(DWARF_CURSOR* pCur, int Width);
int64_t _dwarf_cursor_read_signed(DWARF_CURSOR* pCur, int Width);
uint64_t _dwarf_cursor_uleb(DWARF_CURSOR* pCur);
int64_t _dwarf_cursor_sleb(DWARF_CURSOR* pCur);
const char* _dwarf_cursor_string(DWARF_CURSOR* pCur);
const uint8_t* _dwarf_cursor_block(DWARF_CURSOR* pCur, uint64_t Len);
void _dwarf_cursor_skip(DWARF_CURSOR* pCur, uint64_t Len);
static inline uint64_t _dwarf_cursor_left(const DWARF_CURSOR* pCur) {
  return pCur->Pos < pCur->End ? pCur->End - pCur->Pos : 0;
}

// True when Off + Len stays within Size (written so that it cannot wrap).
static inline bool _dwarf_fits(uint64_t Off, uint64_t Len, uint64_t Size) {
  return Off <= Size && Len <= Size - Off;
}

uint64_t _dwarf_read_uleb(const uint8_t* pData, uint64_t* pPos, uint64_t End);
int64_t _dwarf_read_sleb(const uint8_t* pData, uint64_t* pPos, uint64_t End);
uint64_t _dwarf_decode_uleb(const uint8_t** ppCursor, const uint8_t* pEnd);
int64_t _dwarf_decode_sleb(const uint8_t** ppCursor, const uint8_t* pEnd);

DWARF_SECTION* _dwarf_find_section(DWARF_DEBUG* pDebug, int Slot);
const char* _dwarf_section_name(int Slot);
int _dwarf_read_value_from_section(DWARF_DEBUG* pDebug, DWARF_CU* pCU, int Slot, uint64_t Offset,
                                   int Width, uint64_t* pValue, DWARF_ERROR* pError);
int _dwarf_read_string_from_section(DWARF_DEBUG* pDebug, DWARF_CU* pCU, int Slot, uint64_t Offset,
                                    const char** psText, DWARF_ERROR* pError);

// An abbreviation as the reader stores it: the record of dwarf.h followed by a
// summary of its attributes, so that asking a DIE without a list for an
// attribute it lacks (the common question) needs no walk over its values.
typedef struct {
  DWARF_ABBREV Ab;
  uint64_t aHas[2]; // bit a: an attribute whose code has low 16 bits a (a < 128)
  uint8_t HasHigh;  // an attribute whose code has low 16 bits of 128 or more
  // Value lengths of its attributes in units of one shape (offset size,
  // address size, version 2 or not), made at the first DIE read without a
  // list: see _dwarf_abbrev_plan.
  uint16_t PlanShape; // 0: none made yet
  int8_t* pabLen;
} DWARF_ABBREV_EXT;

// The lengths of the abbreviation's attribute values for the unit's shape
// (one per definition: 0 or more bytes, or one of the DWARF_LEN_* kinds);
// NULL when the plan was made for units of another shape or memory ran out.
enum {
  DWARF_LEN_LEB = -1,       // one LEB128
  DWARF_LEN_STRING = -2,    // a NUL-terminated text
  DWARF_LEN_BLOCK_LEB = -3, // a LEB128 length and that many bytes
  DWARF_LEN_BLOCK1 = -4,
  DWARF_LEN_BLOCK2 = -5,
  DWARF_LEN_BLOCK4 = -6,
  DWARF_LEN_SLOW = -7, // indirect or unknown form: only the full parse knows
};
const int8_t* _dwarf_abbrev_make_plan(DWARF_ABBREV* pAb, const DWARF_CU* pCU);
static inline uint16_t _dwarf_unit_shape(const DWARF_CU* pCU) {
  // Offset size (4, 8), address size (below 256), version 2 or not: the sum
  // is unique to each combination and never 0.
  return (uint16_t)(1 + pCU->OffsetSize + ((unsigned)pCU->AddrSize << 4) +
                    (pCU->Version == 2 ? 4096 : 0));
}
static inline const int8_t* _dwarf_abbrev_plan(DWARF_ABBREV* pAb, const DWARF_CU* pCU) {
  const DWARF_ABBREV_EXT* pX = (const DWARF_ABBREV_EXT*)pAb;
  if (pX->PlanShape == 0) {
    return _dwarf_abbrev_make_plan(pAb, pCU);
  }
  return pX->PlanShape == _dwarf_unit_shape(pCU) ? pX->pabLen : NULL;
}
// Moves *pPos past one value of a variable plan length Len; false when it
// would pass End or the length needs the full parse.
bool _dwarf_plan_skip_var(DWARF_DEBUG* pDebug, const uint8_t* pData, uint64_t* pPos, uint64_t End,
                          int8_t Len);
static inline bool _dwarf_plan_skip(DWARF_DEBUG* pDebug, const uint8_t* pData, uint64_t* pPos,
                                    uint64_t End, int8_t Len) {
  if (Len >= 0) {
    if (!_dwarf_fits(*pPos, (uint64_t)Len, End)) {
      return false;
    }
    *pPos += (uint64_t)Len;
    return true;
  }
  return _dwarf_plan_skip_var(pDebug, pData, pPos, End, Len);
}
// Moves past the abbreviation code of the DIE at Pos.
static inline uint64_t _dwarf_skip_code(const uint8_t* pData, uint64_t Pos, uint64_t End) {
  while (Pos < End && (pData[Pos] & 0x80) != 0) {
    Pos++;
  }
  return Pos < End ? Pos + 1 : End;
}

// false when the abbreviation surely has no attribute matching Attr (codes
// compare on their low 16 bits).
static inline bool _dwarf_abbrev_may_have(const DWARF_ABBREV* pAb, uint32_t Attr) {
  const DWARF_ABBREV_EXT* pX = (const DWARF_ABBREV_EXT*)pAb;
  uint32_t a = Attr & 0xFFFF;
  return a >= 128 ? pX->HasHigh != 0 : ((pX->aHas[a >> 6] >> (a & 63)) & 1) != 0;
}

// Abbreviation tables, by the offset at which each table starts.
typedef struct DWARF_ABBREV_TABLE {
  std::vector<DWARF_ABBREV*> ByCode;                  // dense codes
  std::unordered_map<uint64_t, DWARF_ABBREV*> Sparse; // codes beyond the dense range
  uint64_t NumParsed = 0;                             // abbreviations read into this table
} DWARF_ABBREV_TABLE;

typedef struct DWARF_PRIVATE {
  std::unordered_map<uint64_t, DWARF_ABBREV_TABLE*> Abbrev;
  std::unordered_map<uint64_t, DWARF_LOCLIST*> Loc;      // ".debug_loc" by offset
  std::unordered_map<uint64_t, DWARF_LOCLIST*> LocLists; // ".debug_loclists" by offset or slot
  std::unordered_map<uint64_t, DWARF_RANGES*> Ranges;    // ".debug_ranges" by offset
  std::unordered_map<uint64_t, DWARF_RANGES*> RngLists;  // ".debug_rnglists" by offset or slot
  std::vector<DWARF_MACRO_SET*> MacroSets;
  // Nesting of dwarf_unit_attr: a base attribute written in an indexed form
  // would need itself to be resolved.
  int UnitAttrDepth = 0;
  // The last attribute search: callers ask whether a DIE has an attribute,
  // then read it. A DIE is known by its unit and offset (its bytes never change).
  const DWARF_CU* pFindCU = nullptr;
  uint64_t FindOffset = 0;
  uint32_t FindAttr = 0;
  bool FindFound = false;
  DWARF_ATTR FindResult = {};
  DWARF_REG_TABLE* pFrameEntry = nullptr; // call-frame runs: the table on entry
  DWARF_REG_TABLE* pFrameSaved = nullptr; // and the remembered state
} DWARF_PRIVATE;

// Units and DIEs.
int _dwarf_info_load(DWARF_DEBUG* pDebug, int LoadAll, int IsInfo, DWARF_ERROR* pError);
int _dwarf_info_first_cu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError);
int _dwarf_info_next_cu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError);
int _dwarf_info_first_tu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError);
int _dwarf_info_next_tu(DWARF_DEBUG* pDebug, DWARF_ERROR* pError);
void _dwarf_info_cleanup(DWARF_DEBUG* pDebug);
int _dwarf_search_die_within_cu(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset,
                                DWARF_DIE** ppDie, DWARF_ERROR* pError);
DWARF_CU* _dwarf_find_cu(DWARF_DEBUG* pDebug, uint64_t Offset, int IsInfo);
int _dwarf_die_parse(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU, int OffsetSize,
                     uint64_t Offset, uint64_t End, DWARF_DIE** ppDie, int SiblingSearch,
                     DWARF_ERROR* pError);
// The DIE at Offset of the unit, into the caller's record without an attribute list.
int _dwarf_die_at(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset, DWARF_DIE* pDie,
                  DWARF_ERROR* pError);
DWARF_DIE* _dwarf_die_alloc(DWARF_DEBUG* pDebug, DWARF_ERROR* pError);
void _dwarf_die_free(DWARF_DIE* pDie);
int _dwarf_abbrev_find(DWARF_CU* pCU, uint64_t Code, DWARF_ABBREV** ppAbbrev, DWARF_ERROR* pError);
DWARF_SECTION* _dwarf_unit_section(DWARF_CU* pCU);

// Attributes.
// Records one attribute of a DIE being parsed (into pSlot, appended to the
// DIE's list, when not NULL) and moves *pPos past its value.
int _dwarf_attr_init(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, uint64_t* pPos, uint64_t End,
                     int OffsetSize, DWARF_CU* pCU, DWARF_DIE* pDie, DWARF_ATTRDEF* pDef,
                     uint64_t Form, int Indirect, DWARF_ATTR* pSlot, DWARF_ERROR* pError);
// Decodes into the caller's record; false (reported) for a form no version defines.
bool _dwarf_attr_decode(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU, DWARF_DIE* pDie,
                        const DWARF_ATTR* pAt, DWARF_ATTRIBUTE* pA, DWARF_ERROR* pError);
DWARF_ATTRIBUTE* _dwarf_attr_create(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU,
                                    DWARF_DIE* pDie, const DWARF_ATTR* pAt, DWARF_ERROR* pError);
// Where Attr's value lies: from the DIE's list when it has one, else from its
// abbreviation over the section bytes. false when the DIE has no such attribute.
bool _dwarf_attr_find(const DWARF_DIE* pDie, uint32_t Attr, DWARF_ATTR* pOut);
int _dwarf_form_skip(DWARF_CURSOR* pCur, DWARF_CU* pCU, uint64_t Form, int OffsetSize,
                     int AddrSize);
int _dwarf_read_addridx_dot_debug_addr(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Index,
                                       uint64_t* pAddr, DWARF_ERROR* pError);

// Line tables, lists, frames, macros: their cleanup at close.
void _dwarf_lineno_cleanup(DWARF_LINE_INFO* pLine);
void _dwarf_loc_cleanup(DWARF_DEBUG* pDebug);
void _dwarf_frame_cleanup(DWARF_DEBUG* pDebug);
void _dwarf_macinfo_cleanup(DWARF_DEBUG* pDebug);
int _dwarf_loc_fill_locexpr(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_LOCDESC** ppDesc,
                            const uint8_t* pExpr, uint64_t Len, uint8_t AddrSize,
                            DWARF_ERROR* pError);
