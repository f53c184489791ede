// DWARF reader: macro sets of ".debug_macinfo" and ".debug_macro".
#include <cstdlib>
#include <cstring>

#include "symdb/dwarf/dwarf_private.h"

// Capacity of a set's entry array when it is first allocated; _dwarf_macinfo_parse doubles it each
// time it fills, so 32 becomes 64, then 128.
#define DWARF_MACRO_INITIAL_ENTRIES 32u
// File value given to entries read outside every start-file entry; it stays at the bottom of the
// parser's file stack.
#define DWARF_MACRO_NO_FILE (~(uint64_t)0)

// One entry of a macro unit's opcode-operands table: a vendor opcode and the NumForms form codes,
// one byte each, that its operands are written in; pabForm points into the section bytes, not into
// a copy.
typedef struct {
  uint8_t Opcode;
  uint64_t NumForms;
  const uint8_t* pabForm;
} DWARF_MACRO_OPERANDS;

// Reads the opcode-operands table: a one-byte count, then for each opcode its byte, a ULEB128
// number of forms and that many form bytes. Reading stops at the first entry whose form bytes do
// not fit; only a bad cursor turns into an error, and the entries read before it stay in *pTable.
static int _dwarf_macinfo_parse_opcode_operands_table(DWARF_DEBUG* pDebug, DWARF_CURSOR* pCur,
                                                      std::vector<DWARF_MACRO_OPERANDS>* pTable,
                                                      DWARF_ERROR* pError) {
  uint8_t Count = (uint8_t)_dwarf_cursor_read(pCur, 1);
  for (uint8_t i = 0; i < Count && !pCur->Bad; i++) {
    DWARF_MACRO_OPERANDS o;
    o.Opcode = (uint8_t)_dwarf_cursor_read(pCur, 1);
    o.NumForms = _dwarf_cursor_uleb(pCur);
    o.pabForm = _dwarf_cursor_block(pCur, o.NumForms);
    if (o.pabForm == NULL) {
      break;
    }
    pTable->push_back(o);
  }
  if (pCur->Bad) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MACRO_OPERANDS);
    return DWARF_E_MACRO_OPERANDS;
  }
  return 0;
}

// Text at Offset in the string section, or NULL when it cannot be read; the reader's error record
// is discarded, so a bad offset leaves the entry without text instead of failing the set.
static const char* _StrAt(DWARF_DEBUG* pDebug, uint64_t Offset) {
  const char* s = NULL;
  DWARF_ERROR Ignored;
  if (_dwarf_read_string_from_section(pDebug, NULL, DWARF_SLOT_STR, Offset, &s, &Ignored) != 0) {
    return NULL;
  }
  return s;
}

// Reads one set at *pPos into *ppaEntry (grown as needed).
static int _dwarf_macinfo_parse(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, uint64_t* pPos,
                                DWARF_MACRO_ENTRY** ppaEntry, uint64_t* pCap, uint64_t* pCount,
                                DWARF_ERROR* pError) {
  // MacroKind 5 selects the .debug_macro layout with its header and extra opcodes; 4 means
  // .debug_macinfo, which has no header and only define, undef, start-file, end-file and vendor
  // entries.
  bool IsMacro = pDebug->MacroKind == 5;
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, *pPos, pSec->Size);
  // Width of section offsets in .debug_macro entries: 4 unless header flag bit 0 asks for 8; for
  // .debug_macinfo it never changes.
  int OffsetSize = 4;
  std::vector<DWARF_MACRO_OPERANDS> Operands;
  if (IsMacro) {
    (void)_dwarf_cursor_read(&Cur, 2); // version
    uint8_t Flags = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    if (Flags & 1) {
      OffsetSize = 8;
    }
    if (Flags & 2) {
      (void)_dwarf_cursor_read(&Cur, OffsetSize); // line-table offset
    }
    if (Flags & 4) {
      int Ret = _dwarf_macinfo_parse_opcode_operands_table(pDebug, &Cur, &Operands, pError);
      if (Ret != 0) {
        return Ret;
      }
    }
  }
  // Files being read, innermost on top; each entry takes its File from the top, so an entry inside
  // a start/end pair gets that pair's file number.
  std::vector<uint64_t> Stack;
  Stack.push_back(DWARF_MACRO_NO_FILE);
  uint64_t n = 0;
  int Ret = 0;
  while (!Cur.Bad && Cur.Pos < Cur.End) {
    // When all Cap slots are used the array doubles; if realloc fails the old array stays in
    // *ppaEntry unchanged and the caller still owns it.
    if (n == *pCap) {
      uint64_t NewCap = *pCap * 2;
      DWARF_MACRO_ENTRY* p =
          (DWARF_MACRO_ENTRY*)realloc(*ppaEntry, (size_t)NewCap * sizeof(DWARF_MACRO_ENTRY));
      if (p == NULL) {
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
        return DWARF_E_MEMORY;
      }
      *ppaEntry = p;
      *pCap = NewCap;
    }
    DWARF_MACRO_ENTRY* e = &(*ppaEntry)[n];
    memset(e, 0, sizeof(*e));
    // Offset is the entry's own position in the section, cut to 32 bits; import entries replace it
    // below with the offset they import.
    e->Offset = (uint32_t)Cur.Pos;
    e->Type = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    e->File = Stack.back();
    uint8_t t = e->Type;
    // Type 0 ends the set and the terminator itself is counted: a set of two defines has Count 3.
    if (t == 0) {
      n++;
      break;
    }
    if (t == DW_MACRO_define || t == DW_MACRO_undef) {
      e->Line = _dwarf_cursor_uleb(&Cur);
      e->sText = _dwarf_cursor_string(&Cur);
    } else if (t == DW_MACRO_start_file) {
      e->Line = _dwarf_cursor_uleb(&Cur);
      uint64_t File = _dwarf_cursor_uleb(&Cur);
      // Nesting deeper than DWARF_MACRO_FILE_STACK_SIZE stops the set with an error, and this
      // start-file entry is not counted.
      if (Stack.size() >= DWARF_MACRO_FILE_STACK_SIZE) {
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_MACRO_FILE_STACK);
        Ret = DWARF_E_MACRO_FILE_STACK;
        break;
      }
      Stack.push_back(File);
      e->File = File;
    } else if (t == DW_MACRO_end_file) {
      // The bottom entry stands for "no file": an end without a start is an error.
      if (Stack.size() <= 1) {
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_MACRO_FILE_STACK);
        Ret = DWARF_E_MACRO_FILE_STACK;
        break;
      }
      Stack.pop_back();
    } else if (IsMacro && (t == DW_MACRO_define_strp || t == DW_MACRO_undef_strp ||
                           t == DW_MACRO_define_sup || t == DW_MACRO_undef_sup)) {
      e->Line = _dwarf_cursor_uleb(&Cur);
      e->sText = _StrAt(pDebug, _dwarf_cursor_read(&Cur, OffsetSize));
    } else if (IsMacro && (t == DW_MACRO_import || t == DW_MACRO_import_sup)) {
      e->Offset = (uint32_t)_dwarf_cursor_read(&Cur, OffsetSize);
    } else if (IsMacro && (t == DW_MACRO_define_strx || t == DW_MACRO_undef_strx)) {
      e->Line = _dwarf_cursor_uleb(&Cur);
      e->sText = _StrAt(pDebug, _dwarf_cursor_uleb(&Cur));
    } else if (IsMacro && t >= 0xE0) {
      for (const DWARF_MACRO_OPERANDS& o : Operands) {
        if (o.Opcode == t) {
          for (uint64_t i = 0; i < o.NumForms; i++) {
            if (_dwarf_form_skip(&Cur, NULL, o.pabForm[i], OffsetSize, pDebug->PointerSize) != 0) {
              Cur.Bad = true;
            }
          }
          break;
        }
      }
    } else if (!IsMacro && t == DW_MACINFO_vendor_ext) {
      (void)_dwarf_cursor_uleb(&Cur);
      (void)_dwarf_cursor_string(&Cur);
    } else {
      // Any other type, or a .debug_macro-only type met in .debug_macinfo, stops the set with an
      // error.
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MACRO_TYPE);
      Ret = DWARF_E_MACRO_TYPE;
      break;
    }
    // An entry whose operands ran past the section end is not counted, and the loop then ends on
    // the bad cursor.
    if (!Cur.Bad) {
      n++;
    }
  }
  *pPos = Cur.Bad ? pSec->Size : Cur.Pos;
  *pCount = n;
  return Ret;
}

// Picks the macro section on first use: .debug_macinfo when present, else .debug_macro, and reads
// every set in it one after another. With neither section MacroKind stays 4 and no sets exist, so
// later calls find nothing instead of searching again. Only memory failures discard the sets
// already read.
static int _dwarf_macinfo_init(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_MACINFO);
  pDebug->MacroKind = 4;
  if (pSec == NULL) {
    pSec = _dwarf_find_section(pDebug, DWARF_SLOT_MACRO);
    if (pSec != NULL) {
      pDebug->MacroKind = 5;
    }
  }
  if (pSec == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_MACRO_SECTION);
    return 0;
  }
  std::vector<DWARF_MACRO_SET*>& Sets = pDebug->pPriv->MacroSets;
  uint64_t Pos = 0;
  // Each pass reads one set starting at Pos, which the parser moves past the set's terminator, or
  // to the section size when the bytes ran out.
  while (Pos < pSec->Size) {
    uint64_t Cap = DWARF_MACRO_INITIAL_ENTRIES;
    DWARF_MACRO_ENTRY* pa = (DWARF_MACRO_ENTRY*)calloc((size_t)Cap, sizeof(DWARF_MACRO_ENTRY));
    if (pa == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      _dwarf_macinfo_cleanup(pDebug);
      return DWARF_E_MEMORY;
    }
    uint64_t Count = 0;
    uint64_t Before = Pos;
    int Ret = _dwarf_macinfo_parse(pDebug, pSec, &Pos, &pa, &Cap, &Count, pError);
    if (Ret == DWARF_E_MEMORY) {
      free(pa);
      _dwarf_macinfo_cleanup(pDebug);
      return Ret;
    }
    // A parse error, an empty set or no forward movement ends the reading; the sets stored so far
    // are kept and the error code goes back to the caller, which treats only memory failures as
    // errors.
    if (Ret != 0 || Count == 0 || Pos <= Before) {
      free(pa); // the sets read so far stay
      return Ret;
    }
    DWARF_MACRO_SET* pSet = (DWARF_MACRO_SET*)calloc(1, sizeof(DWARF_MACRO_SET));
    if (pSet == NULL) {
      free(pa);
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      _dwarf_macinfo_cleanup(pDebug);
      return DWARF_E_MEMORY;
    }
    pSet->paEntry = pa;
    pSet->NumEntries = Count;
    Sets.push_back(pSet);
  }
  return 0;
}

// Returns set SetNo, reading the macro section on the first call. *ppaEntry points at the reader's
// own array, which lives until _dwarf_macinfo_cleanup. MaxCount 0 means no limit, otherwise it
// caps the count: with 10 entries MaxCount 4 gives 4 and MaxCount 20 gives 10. A SetNo past the
// last set gives DW_DLV_NO_ENTRY.
int dwarf_get_macro_details(DWARF_DEBUG* pDebug, uint32_t SetNo, uint64_t MaxCount,
                            uint64_t* pCount, DWARF_MACRO_ENTRY** ppaEntry, DWARF_ERROR* pError) {
  if (pDebug == NULL || pCount == NULL || ppaEntry == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  if (pDebug->MacroKind == 0) {
    int Ret = _dwarf_macinfo_init(pDebug, pError);
    if (Ret == DWARF_E_MEMORY) {
      return DW_DLV_ERROR;
    }
  }
  std::vector<DWARF_MACRO_SET*>& Sets = pDebug->pPriv->MacroSets;
  if (SetNo >= Sets.size()) {
    return DW_DLV_NO_ENTRY;
  }
  DWARF_MACRO_SET* pSet = Sets[SetNo];
  *ppaEntry = pSet->paEntry;
  *pCount = (MaxCount != 0 && MaxCount < pSet->NumEntries) ? MaxCount : pSet->NumEntries;
  return DW_DLV_OK;
}

// Frees every set and its entries and empties the list; MacroKind is left as it is, so a later
// dwarf_get_macro_details does not read the section again and finds no sets.
void _dwarf_macinfo_cleanup(DWARF_DEBUG* pDebug) {
  if (pDebug->pPriv == NULL) {
    return;
  }
  for (DWARF_MACRO_SET* p : pDebug->pPriv->MacroSets) {
    free(p->paEntry);
    free(p);
  }
  pDebug->pPriv->MacroSets.clear();
}
