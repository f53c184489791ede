// DWARF reader: error reporting and the name tables of attributes, forms and
// location operations.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "symdb/dwarf/dwarf_private.h"

// One row of a code-to-name table; the at, form and op tables included next are made of these
// rows, and _Lookup scans them by Code.
typedef struct {
  uint64_t Code;
  const char* sName;
} DWARF_NAME_ROW;

#include "symdb/dwarf/dwarf_names.inc"

// One row of the error table: the error code, the text of its enumerator's name and a short
// meaning. dwarf_errname reads the name and dwarf_errmsg reads the meaning.
typedef struct {
  int Code;
  const char* sName;
  const char* sMeaning;
} DWARF_ERROR_ROW;

// Searched front to back by Code, so row order only matters if two rows share a code; the first
// one wins.
static const DWARF_ERROR_ROW _aErrors[] = {
    {DWARF_E_NONE, "DWARF_E_NONE", "no error"},
    {DWARF_E_MEMORY, "DWARF_E_MEMORY", "out of memory"},
    {DWARF_E_OBJ_ACCESS, "DWARF_E_OBJ_ACCESS", "an object-access operation failed"},
    {DWARF_E_NO_FRAME_LIST, "DWARF_E_NO_FRAME_LIST", "\".debug_frame\" gave no CIE or FDE list"},
    {DWARF_E_NO_DIE, "DWARF_E_NO_DIE", "no DIE where one was expected"},
    {DWARF_E_NO_LOCLIST, "DWARF_E_NO_LOCLIST", "a location list was not found"},
    {DWARF_E_BAD_FORM, "DWARF_E_BAD_FORM", "form not allowed for this attribute"},
    {DWARF_E_NO_DEBUG_INFO, "DWARF_E_NO_DEBUG_INFO", "no debug information"},
    {DWARF_E_UNIT_LENGTH, "DWARF_E_UNIT_LENGTH", "unit length beyond its section"},
    {DWARF_E_UNIT_VERSION, "DWARF_E_UNIT_VERSION", "unit version not 2 to 5"},
    {DWARF_E_LOC_OP, "DWARF_E_LOC_OP", "unknown location operation"},
    {DWARF_E_LOC_EXPR_LENGTH, "DWARF_E_LOC_EXPR_LENGTH",
     "location-list expression beyond its section"},
    {DWARF_E_LINE_HEADER, "DWARF_E_LINE_HEADER", "malformed line-table header"},
    {DWARF_E_LINE_DIR_INDEX, "DWARF_E_LINE_DIR_INDEX",
     "line-table directory index beyond the list"},
    {DWARF_E_FRAME_LENGTH, "DWARF_E_FRAME_LENGTH", "call-frame entry length bad"},
    {DWARF_E_CIE_ADDR_SIZE, "DWARF_E_CIE_ADDR_SIZE", "version 4 CIE address size not 1 to 8"},
    {DWARF_E_CIE_SEG_SIZE, "DWARF_E_CIE_SEG_SIZE", "version 4 CIE segment size above 8"},
    {DWARF_E_FDE_CIE_POINTER, "DWARF_E_FDE_CIE_POINTER", "FDE's CIE pointer bad"},
    {DWARF_E_FRAME_AUGMENTATION, "DWARF_E_FRAME_AUGMENTATION",
     "unknown CIE augmentation letter or pointer encoding"},
    {DWARF_E_FRAME_INSTRUCTION, "DWARF_E_FRAME_INSTRUCTION", "unknown call-frame instruction"},
    {DWARF_E_CIE_VERSION, "DWARF_E_CIE_VERSION", "CIE version not 1, 3 or 4"},
    {DWARF_E_MACRO_FILE_STACK, "DWARF_E_MACRO_FILE_STACK",
     "macro start-file nesting too deep, or end-file without start-file"},
    {DWARF_E_MACRO_TYPE, "DWARF_E_MACRO_TYPE", "unknown macro entry type"},
    {DWARF_E_MACRO_OPERANDS, "DWARF_E_MACRO_OPERANDS", "macro operand table beyond its section"},
    {DWARF_E_RNGLIST_HEADER, "DWARF_E_RNGLIST_HEADER", "range-list table header bad"},
    {DWARF_E_LOCLIST_HEADER, "DWARF_E_LOCLIST_HEADER", "location-list table header bad"},
    {DWARF_E_UNIT_BASE, "DWARF_E_UNIT_BASE", "a unit's root DIE or base value unavailable"},
    {DWARF_E_ARGUMENT, "DWARF_E_ARGUMENT", "bad argument or offset"},
    {DWARF_E_NO_SECTION, "DWARF_E_NO_SECTION", "section missing"},
    {DWARF_E_NO_MACRO_SECTION, "DWARF_E_NO_MACRO_SECTION", "no macro section"},
    {DWARF_E_NO_ATTRIBUTE, "DWARF_E_NO_ATTRIBUTE", "attribute missing"},
    {DWARF_E_NO_DIE_AT_OFFSET, "DWARF_E_NO_DIE_AT_OFFSET", "no DIE at a section offset"},
    {DWARF_E_NO_FDE, "DWARF_E_NO_FDE", "no FDE covers the PC"},
    {DWARF_E_NO_ENTRY, "DWARF_E_NO_ENTRY", "no entry"},
    {DWARF_E_NO_CURRENT_UNIT, "DWARF_E_NO_CURRENT_UNIT", "no current unit"},
    {DWARF_E_LOCLIST_NO_BASE, "DWARF_E_LOCLIST_NO_BASE",
     "location-list offset pair without a base address"},
    {DWARF_E_SPLIT_SECTION, "DWARF_E_SPLIT_SECTION", "split-DWARF or package section present"},
    {DWARF_E_UNKNOWN_SECTION, "DWARF_E_UNKNOWN_SECTION", "unknown \".debug\" section"},
};

// "0x" + 16 digits + NUL fits; the unit text adds its fixed words.
#define DWARF_HEX_TEXT_SIZE 32
// The longest unit text is 22 fixed characters, 16 hex digits, a closing quote and a NUL, which is
// 40 bytes.
#define DWARF_UNIT_TEXT_SIZE 64

// Shared by every call: each _dwarf_hex_text call, including the fallback in the *_text lookups,
// overwrites the text any earlier call returned. A report that formats two unknown codes gets the
// same pointer twice.
static char _acHexText[DWARF_HEX_TEXT_SIZE];
static char _acUnitText[DWARF_UNIT_TEXT_SIZE];

// Nothing in the program sets these; they stay for a caller without a handle.
static DWARF_HANDLER _pfDefaultHandler;
static DWARF_ERROR_ARG* _pDefaultArg;

// Sends a report down one of three routes, first match wins: fill the caller's record, call the
// handle's handler, or call the default handler. If none applies, the report is dropped.
static void _Report(DWARF_DEBUG* pDebug, DWARF_ERROR* pError, int Code, int ElfCode,
                    const char* sFunc, int Line, bool HasTexts, const char* sText1,
                    const char* sText2, const char* sText3) {
  // Quiet reports into the caller's record are frequent (a missing attribute
  // is one), so the record's kilobyte of message text is not cleared or
  // copied whole: it is left empty.
  if (pError != NULL) {
    pError->Code = Code;
    pError->ElfCode = ElfCode;
    pError->sFunc = sFunc;
    pError->Line = Line;
    pError->acMsg[0] = 0;
    return;
  }
  // Built on the stack and passed by value, so the handler gets its own copy. Nothing is kept
  // after the call.
  DWARF_ERROR Rec;
  // Zeroing the whole record leaves acMsg empty and any field not set below at zero.
  memset(&Rec, 0, sizeof(Rec));
  Rec.Code = Code;
  Rec.ElfCode = ElfCode;
  Rec.sFunc = sFunc;
  Rec.Line = Line;
  if (pDebug != NULL && pDebug->pfHandler != NULL) {
    DWARF_ERROR_ARG* pArg = pDebug->pHandlerArg;
    // Texts are attached only by the *_texts entry point and only when there is an argument block
    // to carry them. A plain report leaves any waiting texts alone.
    if (HasTexts && pArg != NULL) {
      if (pArg->NumTexts >= 1) {
        return; // the texts of the earlier report are still waiting
      }
      pArg->apText[0] = sText1;
      pArg->apText[1] = sText2;
      pArg->apText[2] = sText3;
      // Counts only the non-null pointers. For example, (a, NULL, c) gives 2 while slot 1 stays
      // NULL, so a handler must test each slot rather than read the first NumTexts.
      pArg->NumTexts = (uint8_t)((sText1 != NULL) + (sText2 != NULL) + (sText3 != NULL));
    }
    // Called even when pArg is NULL; the handler gets the NULL as its argument.
    pDebug->pfHandler(Rec, pArg);
    return;
  }
  // Reached when there is no handle or the handle has no handler.
  if (_pfDefaultHandler != NULL) {
    _pfDefaultHandler(Rec, _pDefaultArg);
  }
}

// Reports with no extra texts, so any texts already waiting in the handler's argument block stay
// as they are.
void _dwarf_report_error(DWARF_DEBUG* pDebug, DWARF_ERROR* pError, int Code, int ElfCode,
                         const char* sFunc, int Line) {
  _Report(pDebug, pError, Code, ElfCode, sFunc, Line, false, NULL, NULL, NULL);
}

// The up to three texts are borrowed pointers. Texts from _dwarf_hex_text or _dwarf_unit_text
// point into the shared static buffers.
void _dwarf_report_error_texts(DWARF_DEBUG* pDebug, DWARF_ERROR* pError, int Code, int ElfCode,
                               const char* sFunc, int Line, const char* sText1, const char* sText2,
                               const char* sText3) {
  _Report(pDebug, pError, Code, ElfCode, sFunc, Line, true, sText1, sText2, sText3);
}

// Linear scan that returns the first row whose Code matches. It returns NULL when nothing matches
// or when NumRows is 0.
static const char* _Lookup(const DWARF_NAME_ROW* paRow, size_t NumRows, uint64_t Code) {
  for (size_t i = 0; i < NumRows; i++) {
    if (paRow[i].Code == Code) {
      return paRow[i].sName;
    }
  }
  return NULL;
}

// Only gives a row count for a real array in scope, not for a pointer.
#define DWARF_COUNT(a) (sizeof(a) / sizeof((a)[0]))

// On DW_DLV_NO_ENTRY, *psName is left untouched, so a caller must not read it after that result.
static int _Name(const DWARF_NAME_ROW* paRow, size_t NumRows, uint64_t Code, const char** psName) {
  if (psName == NULL) {
    return DW_DLV_NO_ENTRY;
  }
  const char* s = _Lookup(paRow, NumRows, Code);
  if (s == NULL) {
    return DW_DLV_NO_ENTRY;
  }
  *psName = s;
  return DW_DLV_OK;
}

int dwarf_at_name(uint64_t Code, const char** psName) {
  return _Name(_dwarf_at_names, DWARF_COUNT(_dwarf_at_names), Code, psName);
}

int dwarf_form_name(uint64_t Code, const char** psName) {
  return _Name(_dwarf_form_names, DWARF_COUNT(_dwarf_form_names), Code, psName);
}

int dwarf_op_name(uint64_t Code, const char** psName) {
  return _Name(_dwarf_op_names, DWARF_COUNT(_dwarf_op_names), Code, psName);
}

// Uppercase hex with no padding: 255 gives "0xFF" and 0 gives "0x0". The result lives in
// _acHexText until the next call.
const char* _dwarf_hex_text(uint64_t Value) {
  snprintf(_acHexText, sizeof(_acHexText), "0x%" PRIX64, Value);
  return _acHexText;
}

// An offset of 0x1A gives "'compilation unit @ 0x1A'", quotes included.
const char* _dwarf_unit_text(uint64_t Offset) {
  snprintf(_acUnitText, sizeof(_acUnitText), "'compilation unit @ 0x%" PRIX64 "'", Offset);
  return _acUnitText;
}

// Never returns NULL: an attribute code missing from the table, such as 0x3fff, comes back as
// "0x3FFF" in the shared hex buffer.
const char* _dwarf_at_text(uint64_t Code) {
  const char* s = _Lookup(_dwarf_at_names, DWARF_COUNT(_dwarf_at_names), Code);
  return s != NULL ? s : _dwarf_hex_text(Code);
}

const char* _dwarf_form_text(uint64_t Code) {
  const char* s = _Lookup(_dwarf_form_names, DWARF_COUNT(_dwarf_form_names), Code);
  return s != NULL ? s : _dwarf_hex_text(Code);
}

const char* _dwarf_op_text(uint64_t Code) {
  const char* s = _Lookup(_dwarf_op_names, DWARF_COUNT(_dwarf_op_names), Code);
  return s != NULL ? s : _dwarf_hex_text(Code);
}

// Returns NULL for a code that has no row in _aErrors.
const char* dwarf_errname(int Code) {
  for (const DWARF_ERROR_ROW& r : _aErrors) {
    if (r.Code == Code) {
      return r.sName;
    }
  }
  return NULL;
}

// Returns NULL for a code that has no row in _aErrors, the same rule as dwarf_errname.
const char* dwarf_errmsg(int Code) {
  for (const DWARF_ERROR_ROW& r : _aErrors) {
    if (r.Code == Code) {
      return r.sMeaning;
    }
  }
  return NULL;
}
