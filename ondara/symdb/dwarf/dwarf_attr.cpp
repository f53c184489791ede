// DWARF reader: attribute values and their forms.
#include <cstdlib>
#include <cstring>

#include "symdb/dwarf/dwarf_private.h"

// Form codes above this are unknown to DWARF 5.
#define DWARF_MAX_FORM DW_FORM_addrx4

// Accepts a form code only if it is nonzero, is not DW_FORM_ref and does not exceed
// DWARF_MAX_FORM. A code inside that range that no switch below names still passes here; it then
// reaches the default branch, which gives DWARF_E_BAD_FORM in _dwarf_form_skip and DWARF_LEN_SLOW
// in _PlanLength.
static bool _IsKnownForm(uint64_t Form) {
  return Form != 0 && Form != DW_FORM_ref && Form <= DWARF_MAX_FORM;
}

// Moves past one value of the given form. Returns 0, or DWARF_E_BAD_FORM for a
// form code that no DWARF version defines; a value that runs past the cursor's
// end marks the cursor bad.
int _dwarf_form_skip(DWARF_CURSOR* pCur, DWARF_CU* pCU, uint64_t Form, int OffsetSize,
                     int AddrSize) {
  // Fixed-width forms go through _dwarf_cursor_skip. The two address-sized forms go through
  // _dwarf_cursor_read and throw the value away, so the read itself handles the width.
  switch (Form) {
  case DW_FORM_addr:
    (void)_dwarf_cursor_read(pCur, AddrSize);
    break;
  case DW_FORM_ref_addr:
    (void)_dwarf_cursor_read(pCur, (pCU != NULL && pCU->Version == 2) ? AddrSize : OffsetSize);
    break;
  case DW_FORM_sec_offset:
  case DW_FORM_strp:
  case DW_FORM_line_strp:
  case DW_FORM_strp_sup:
    // These four forms are one section offset wide, which is 4 or 8 bytes as OffsetSize says.
    _dwarf_cursor_skip(pCur, (uint64_t)OffsetSize);
    break;
  case DW_FORM_data1:
  case DW_FORM_flag:
  case DW_FORM_ref1:
  case DW_FORM_addrx1:
  case DW_FORM_strx1:
    _dwarf_cursor_skip(pCur, 1);
    break;
  case DW_FORM_data2:
  case DW_FORM_ref2:
  case DW_FORM_addrx2:
  case DW_FORM_strx2:
    _dwarf_cursor_skip(pCur, 2);
    break;
  case DW_FORM_addrx3:
  case DW_FORM_strx3:
    _dwarf_cursor_skip(pCur, 3);
    break;
  case DW_FORM_data4:
  case DW_FORM_ref4:
  case DW_FORM_ref_sup4:
  case DW_FORM_addrx4:
  case DW_FORM_strx4:
    _dwarf_cursor_skip(pCur, 4);
    break;
  case DW_FORM_data8:
  case DW_FORM_ref8:
  case DW_FORM_ref_sig8:
  case DW_FORM_ref_sup8:
    _dwarf_cursor_skip(pCur, 8);
    break;
  case DW_FORM_data16:
    _dwarf_cursor_skip(pCur, 16);
    break;
  case DW_FORM_block1:
    // The length prefix is read first and that many bytes are then skipped. A block1 whose prefix
    // byte is 3 consumes 1 + 3 = 4 bytes.
    _dwarf_cursor_skip(pCur, _dwarf_cursor_read(pCur, 1));
    break;
  case DW_FORM_block2:
    _dwarf_cursor_skip(pCur, _dwarf_cursor_read(pCur, 2));
    break;
  case DW_FORM_block4:
    _dwarf_cursor_skip(pCur, _dwarf_cursor_read(pCur, 4));
    break;
  case DW_FORM_block:
  case DW_FORM_exprloc:
    // The payload length is a ULEB128 prefix, so the bytes consumed are the prefix bytes plus the
    // payload.
    _dwarf_cursor_skip(pCur, _dwarf_cursor_uleb(pCur));
    break;
  case DW_FORM_string:
    (void)_dwarf_cursor_string(pCur);
    break;
  case DW_FORM_sdata:
    (void)_dwarf_cursor_sleb(pCur);
    break;
  case DW_FORM_udata:
  case DW_FORM_ref_udata:
  case DW_FORM_strx:
  case DW_FORM_addrx:
  case DW_FORM_loclistx:
  case DW_FORM_rnglistx:
    (void)_dwarf_cursor_uleb(pCur);
    break;
  // These forms take no bytes in the DIE. The constant of DW_FORM_implicit_const sits in the
  // attribute definition (pDef->ImplicitConst).
  case DW_FORM_flag_present:
  case DW_FORM_implicit_const:
    break;
  // This is reached by codes that no case names, including DW_FORM_indirect, which callers must
  // resolve before they call here.
  default:
    return DWARF_E_BAD_FORM;
  }
  // The return is 0 even when a read ran past the end. Callers must check pCur->Bad on their own.
  return 0;
}

// ---- Planned value lengths ----

static int8_t _PlanLength(uint64_t Form, const DWARF_CU* pCU) {
  // Maps a form to the byte count of its value in a unit of this shape, or to a DWARF_LEN_*
  // marker: a LEB, a NUL-terminated string, a block with a length prefix, or SLOW for forms that
  // only the cursor walk can handle.
  int AddrSize = pCU->AddrSize;
  // The widths a value read accepts (see _dwarf_cursor_read).
  bool AddrOk = AddrSize == 1 || AddrSize == 2 || AddrSize == 3 || AddrSize == 4 || AddrSize == 8;
  switch (Form) {
  case DW_FORM_addr:
    // An address width the read does not accept becomes DWARF_LEN_SLOW. Such values then go
    // through the cursor path rather than being skipped by count.
    return AddrOk ? (int8_t)AddrSize : (int8_t)DWARF_LEN_SLOW;
  case DW_FORM_ref_addr:
    if (pCU->Version == 2) {
      return AddrOk ? (int8_t)AddrSize : (int8_t)DWARF_LEN_SLOW;
    }
    // After version 2, ref_addr is offset sized, and the AddrOk test does not apply.
    return (int8_t)pCU->OffsetSize;
  case DW_FORM_sec_offset:
  case DW_FORM_strp:
  case DW_FORM_line_strp:
  case DW_FORM_strp_sup:
    return (int8_t)pCU->OffsetSize;
  case DW_FORM_data1:
  case DW_FORM_flag:
  case DW_FORM_ref1:
  case DW_FORM_addrx1:
  case DW_FORM_strx1:
    return 1;
  case DW_FORM_data2:
  case DW_FORM_ref2:
  case DW_FORM_addrx2:
  case DW_FORM_strx2:
    return 2;
  case DW_FORM_addrx3:
  case DW_FORM_strx3:
    return 3;
  case DW_FORM_data4:
  case DW_FORM_ref4:
  case DW_FORM_ref_sup4:
  case DW_FORM_addrx4:
  case DW_FORM_strx4:
    return 4;
  case DW_FORM_data8:
  case DW_FORM_ref8:
  case DW_FORM_ref_sig8:
  case DW_FORM_ref_sup8:
    return 8;
  case DW_FORM_data16:
    return 16;
  case DW_FORM_flag_present:
  case DW_FORM_implicit_const:
    return 0;
  case DW_FORM_sdata:
  case DW_FORM_udata:
  case DW_FORM_ref_udata:
  case DW_FORM_strx:
  case DW_FORM_addrx:
  case DW_FORM_loclistx:
  case DW_FORM_rnglistx:
    // These lengths are known only at walk time. _dwarf_plan_skip_var scans the bytes until it
    // finds one whose high bit is clear.
    return DWARF_LEN_LEB;
  case DW_FORM_string:
    return DWARF_LEN_STRING;
  case DW_FORM_block:
  case DW_FORM_exprloc:
    return DWARF_LEN_BLOCK_LEB;
  case DW_FORM_block1:
    return DWARF_LEN_BLOCK1;
  case DW_FORM_block2:
    return DWARF_LEN_BLOCK2;
  case DW_FORM_block4:
    return DWARF_LEN_BLOCK4;
  default:
    // This covers DW_FORM_indirect and any form no case names. The search that sees this entry
    // falls back to the cursor walk.
    return DWARF_LEN_SLOW;
  }
}

// Builds an array of value lengths for an abbreviation, one entry per attribute definition in list
// order, and caches it in the DWARF_ABBREV_EXT that pAb must really be. The cache is keyed by the
// unit shape. A PlanShape of 0 means no plan exists yet. A plan built for another shape is never
// rebuilt; the call returns NULL and the caller walks with the cursor.
const int8_t* _dwarf_abbrev_make_plan(DWARF_ABBREV* pAb, const DWARF_CU* pCU) {
  DWARF_ABBREV_EXT* pX = (DWARF_ABBREV_EXT*)pAb;
  uint16_t Shape = _dwarf_unit_shape(pCU);
  if (pX->PlanShape != 0) {
    return pX->PlanShape == Shape ? pX->pabLen : NULL;
  }
  // Asks for at least one byte, so an abbreviation with no definitions still gets a plan.
  // NumAttrDefs must equal the length of the pFirst list, because the loop writes one entry per
  // node.
  int8_t* pabLen = (int8_t*)_dwarf_calloc_mem(pAb->NumAttrDefs != 0 ? pAb->NumAttrDefs : 1);
  if (pabLen == NULL) {
    // When the allocation fails, PlanShape stays 0, so a later call tries again.
    return NULL;
  }
  uint64_t i = 0;
  for (DWARF_ATTRDEF* pDef = pAb->pFirst; pDef != NULL; pDef = pDef->pNext, i++) {
    pabLen[i] = _IsKnownForm(pDef->Form) ? _PlanLength(pDef->Form, pCU) : (int8_t)DWARF_LEN_SLOW;
  }
  pX->pabLen = pabLen;
  pX->PlanShape = Shape;
  return pabLen;
}

// Moves *pPos past one value whose plan entry is Len, reading the data directly rather than
// through a cursor for LEBs and strings. Returns false when the value would end past End or when
// Len is DWARF_LEN_SLOW. On every false return *pPos is left unchanged.
bool _dwarf_plan_skip_var(DWARF_DEBUG* pDebug, const uint8_t* pData, uint64_t* pPos, uint64_t End,
                          int8_t Len) {
  uint64_t Pos = *pPos;
  uint64_t Block = 0;
  switch (Len) {
  // Each byte with the high bit set continues the number. The bytes E5 8E 26 advance the position
  // by 3. A LEB that reaches End without a closing byte fails.
  case DWARF_LEN_LEB:
    for (;;) {
      if (Pos >= End) {
        return false;
      }
      if ((pData[Pos++] & 0x80) == 0) {
        break;
      }
    }
    *pPos = Pos;
    return true;
  case DWARF_LEN_STRING: {
    if (Pos >= End) {
      return false;
    }
    // The search for the NUL is bounded by End. The new position is one byte past the NUL, so an
    // empty string consumes exactly 1 byte.
    const void* pNul = memchr(pData + Pos, 0, (size_t)(End - Pos));
    if (pNul == NULL) {
      return false;
    }
    *pPos = (uint64_t)((const uint8_t*)pNul - pData) + 1;
    return true;
  }
  case DWARF_LEN_BLOCK_LEB:
  case DWARF_LEN_BLOCK1:
  case DWARF_LEN_BLOCK2:
  case DWARF_LEN_BLOCK4: {
    DWARF_CURSOR Cur;
    _dwarf_cursor_init(&Cur, pDebug, pData, Pos, End);
    // The length prefix is read through a cursor so that its own bounds are checked. Afterwards
    // Pos is just past the prefix and Block holds the payload length.
    Block = Len == DWARF_LEN_BLOCK_LEB ? _dwarf_cursor_uleb(&Cur)
            : Len == DWARF_LEN_BLOCK1  ? _dwarf_cursor_read(&Cur, 1)
            : Len == DWARF_LEN_BLOCK2  ? _dwarf_cursor_read(&Cur, 2)
                                       : _dwarf_cursor_read(&Cur, 4);
    if (Cur.Bad) {
      return false;
    }
    Pos = Cur.Pos;
    break;
  }
  case DWARF_LEN_SLOW:
    return false;
  default:
    // A nonnegative plan entry is a fixed width, 0 for the no-byte forms. It is treated as a block
    // of that many bytes with no prefix.
    Block = (uint64_t)Len;
    break;
  }
  // The value, fixed or prefixed, must fit before End; otherwise the position is not moved.
  if (!_dwarf_fits(Pos, Block, End)) {
    return false;
  }
  *pPos = Pos + Block;
  return true;
}

// Parses one attribute value at *pPos while a DIE is read. It resolves indirect forms, checks the
// value by skipping it, and, if pSlot is given, appends a DWARF_ATTR record to the DIE's list. It
// also sets pDie->sName for DW_AT_name. Returns 0 and moves *pPos; returns DWARF_E_BAD_FORM with
// an error set; or returns DWARF_E_NO_ENTRY, with no error set, when the bytes run out.
int _dwarf_attr_init(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, uint64_t* pPos, uint64_t End,
                     int OffsetSize, DWARF_CU* pCU, DWARF_DIE* pDie, DWARF_ATTRDEF* pDef,
                     uint64_t Form, int Indirect, DWARF_ATTR* pSlot, DWARF_ERROR* pError) {
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, *pPos, End);
  // An indirect form names the real one; a chain of them is read as a loop so
  // that crafted input cannot nest it deeply.
  while (Form == DW_FORM_indirect) {
    // The incoming Indirect flag may already be 1 if the caller resolved one level itself. Each
    // ULEB read here replaces Form.
    Form = _dwarf_cursor_uleb(&Cur);
    Indirect = 1;
    if (Cur.Bad) {
      return DWARF_E_NO_ENTRY;
    }
  }
  // This offset is taken after any indirect form codes, so the stored record points at the value
  // itself, and decoding never meets DW_FORM_indirect.
  uint64_t ValueOffset = Cur.Pos;
  if (!_IsKnownForm(Form) || _dwarf_form_skip(&Cur, pCU, Form, OffsetSize, pCU->AddrSize) != 0) {
    // pDie->sName may still be NULL here if the DIE's name attribute comes later in the list.
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(pDef->Attr), pDie->sName,
                          _dwarf_form_text(Form));
    return DWARF_E_BAD_FORM;
  }
  if (Cur.Bad) {
    return DWARF_E_NO_ENTRY; // the DIE runs past its unit
  }
  // With no slot the DIE keeps no list, and later lookups scan its bytes again in _FindInBytes.
  // The tail pointer keeps the list in abbreviation order and makes each append constant time.
  if (pSlot != NULL) {
    pSlot->Attr = pDef->Attr;
    pSlot->Form = (uint32_t)Form;
    pSlot->Offset = ValueOffset;
    pSlot->ImplicitConst = pDef->ImplicitConst;
    pSlot->Indirect = (uint8_t)Indirect;
    pSlot->pNext = NULL;
    if (pDie->pLastAttr != NULL) {
      pDie->pLastAttr->pNext = pSlot;
    } else {
      pDie->pFirstAttr = pSlot;
    }
    pDie->pLastAttr = pSlot;
  }
  // The name is captured while the DIE is parsed, for the error texts and for callers. Only
  // DW_FORM_string, strp and line_strp give a name. strx and other forms, or a string lookup that
  // fails, leave sName NULL, and no error is reported.
  if (pDef->Attr == DW_AT_name) {
    DWARF_CURSOR V;
    _dwarf_cursor_init(&V, pDebug, pSec->pData, ValueOffset, End);
    const char* sName = NULL;
    if (Form == DW_FORM_string) {
      sName = _dwarf_cursor_string(&V);
    } else if (Form == DW_FORM_strp || Form == DW_FORM_line_strp) {
      // The skip above has already checked that this offset lies within bounds, so V cannot go bad
      // here.
      uint64_t Off = _dwarf_cursor_read(&V, OffsetSize);
      int Slot = Form == DW_FORM_strp ? DWARF_SLOT_STR : DWARF_SLOT_LINE_STR;
      DWARF_ERROR Ignored;
      if (_dwarf_read_string_from_section(pDebug, pCU, Slot, Off, &sName, &Ignored) != 0) {
        sName = NULL;
      }
    }
    pDie->sName = sName;
  }
  *pPos = Cur.Pos;
  return 0;
}

// A DIE read without a list (most are: lists cost a heap block per DIE) is
// searched over its section bytes. Its parse already checked every value, so
// the walk cannot run past the unit.
static bool _FindInBytes(const DWARF_DIE* pDie, uint32_t Attr, DWARF_ATTR* pOut) {
  // Returns false when there is nothing to walk: no unit, no abbreviation, or an abbreviation with
  // no definitions.
  DWARF_CU* pCU = pDie->pCU;
  DWARF_ABBREV* pAb = pDie->pAbbrev;
  if (pCU == NULL || pAb == NULL || pAb->pFirst == NULL) {
    return false;
  }
  DWARF_SECTION* pSec = _dwarf_unit_section(pCU);
  if (pSec == NULL) {
    return false;
  }
  // The end of the walk is the unit's NextOffset clipped to the section size, so a unit header
  // that claims more bytes than the section holds cannot push the walk past the data.
  uint64_t End = pCU->NextOffset < pSec->Size ? pCU->NextOffset : pSec->Size;
  // The fast path needs a plan. A NULL plan, such as one built for another unit shape, sends the
  // search straight to the cursor walk below.
  const int8_t* pabLen = _dwarf_abbrev_plan(pAb, pCU);
  if (pabLen != NULL && pDie->Offset < End) {
    // The abbreviation code that opens the DIE is skipped first; the first value follows it.
    uint64_t Pos = _dwarf_skip_code(pSec->pData, pDie->Offset, End);
    uint64_t i = 0;
    for (DWARF_ATTRDEF* pDef = pAb->pFirst; pDef != NULL; pDef = pDef->pNext, i++) {
      // The first SLOW entry ends the fast walk. The cursor walk then starts again from the DIE's
      // beginning, so the earlier values are read a second time.
      if (pabLen[i] == DWARF_LEN_SLOW) {
        break; // the walk below reads indirect forms
      }
      // Attributes are matched on their low 16 bits only. A request for 0x10003 matches a
      // definition of 0x0003.
      if ((pDef->Attr & 0xFFFF) == (Attr & 0xFFFF)) {
        pOut->Attr = pDef->Attr;
        pOut->Form = pDef->Form;
        // Definitions that reach this point never use DW_FORM_indirect, because its plan entry is
        // SLOW. That is why Form comes straight from the definition and Indirect is 0.
        pOut->Offset = Pos;
        pOut->ImplicitConst = pDef->ImplicitConst;
        pOut->Indirect = 0;
        pOut->pNext = NULL;
        return true;
      }
      if (!_dwarf_plan_skip(pDie->pDebug, pSec->pData, &Pos, End, pabLen[i])) {
        return false;
      }
      // All definitions were skipped without a match, so the attribute is absent and the slower
      // walk is not needed.
      if (pDef->pNext == NULL) {
        return false; // all passed: no such attribute
      }
    }
  }
  DWARF_CURSOR Cur;
  // The slow walk reads the abbreviation code and then every value with _dwarf_form_skip,
  // resolving each chain of indirect forms as it goes.
  _dwarf_cursor_init(&Cur, pDie->pDebug, pSec->pData, pDie->Offset, End);
  (void)_dwarf_cursor_uleb(&Cur);
  for (DWARF_ATTRDEF* pDef = pAb->pFirst; pDef != NULL && !Cur.Bad; pDef = pDef->pNext) {
    uint64_t Form = pDef->Form;
    uint8_t Indirect = 0;
    while (Form == DW_FORM_indirect && !Cur.Bad) {
      Form = _dwarf_cursor_uleb(&Cur);
      Indirect = 1;
    }
    if ((pDef->Attr & 0xFFFF) == (Attr & 0xFFFF)) {
      // A bad cursor stops the loop anyway. The check is needed here only because a match returns
      // before the loop condition runs again.
      if (Cur.Bad) {
        return false;
      }
      pOut->Attr = pDef->Attr;
      pOut->Form = (uint32_t)Form;
      pOut->Offset = Cur.Pos;
      pOut->ImplicitConst = pDef->ImplicitConst;
      pOut->Indirect = Indirect;
      pOut->pNext = NULL;
      return true;
    }
    // A nonzero result from _dwarf_form_skip means a form it cannot size, so the search gives up.
    if (!_IsKnownForm(Form) || _dwarf_form_skip(&Cur, pCU, Form, pCU->OffsetSize, pCU->AddrSize)) {
      return false;
    }
  }
  return false;
}

// Checks _dwarf_abbrev_may_have first, so an attribute that this test rules out for the
// abbreviation is rejected without touching the bytes. A DIE with an attribute list is searched in
// that list. A DIE without one is searched in its bytes, with a one-entry cache in the private
// state.
bool _dwarf_attr_find(const DWARF_DIE* pDie, uint32_t Attr, DWARF_ATTR* pOut) {
  if (pDie->pAbbrev != NULL && !_dwarf_abbrev_may_have(pDie->pAbbrev, Attr)) {
    return false;
  }
  if (pDie->pFirstAttr == NULL) {
    DWARF_PRIVATE* pPriv = pDie->pDebug != NULL ? pDie->pDebug->pPriv : NULL;
    // Without private state or a unit there is nowhere to keep the cache, so every call scans the
    // bytes.
    if (pPriv == NULL || pDie->pCU == NULL) {
      return _FindInBytes(pDie, Attr, pOut);
    }
    // The cache key is the unit, the DIE offset and the full attribute number. A repeated query
    // reuses the stored result, including a miss.
    if (pPriv->pFindCU != pDie->pCU || pPriv->FindOffset != pDie->Offset ||
        pPriv->FindAttr != Attr) {
      pPriv->FindFound = _FindInBytes(pDie, Attr, &pPriv->FindResult);
      pPriv->pFindCU = pDie->pCU;
      pPriv->FindOffset = pDie->Offset;
      pPriv->FindAttr = Attr;
    }
    // On a miss *pOut is left untouched.
    if (pPriv->FindFound) {
      *pOut = pPriv->FindResult;
    }
    return pPriv->FindFound;
  }
  for (DWARF_ATTR* pAt = pDie->pFirstAttr; pAt != NULL; pAt = pAt->pNext) {
    // The first entry in list order whose low 16 bits match wins.
    if ((pAt->Attr & 0xFFFF) == (Attr & 0xFFFF)) {
      *pOut = *pAt;
      return true;
    }
  }
  return false;
}

// base + index * width, checked so that neither the product nor the sum wraps.
static bool _IndexPosition(uint64_t Base, uint64_t Index, uint64_t Width, uint64_t* pPos) {
  // Rejecting Index > (max - Base) / Width guarantees Index * Width <= max - Base, so neither the
  // product nor the sum wraps. A zero width is refused. With Base 0x10, Index 3 and Width 4 the
  // position is 0x1C.
  if (Width == 0 || Index > (~(uint64_t)0 - Base) / Width) {
    return false;
  }
  *pPos = Base + Index * Width;
  return true;
}

// Resolves a string index in two steps. The entry at str_offsets_base + Index * OffsetSize in the
// string offsets section gives an offset, and the string at that offset in the string section is
// the result. With base 8, index 2 and offset size 4 the entry sits at 16. Any failure gives NULL,
// and every error is dropped.
static const char* _ResolveStrx(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Index) {
  uint64_t Base;
  DWARF_ERROR Ignored;
  // Fetching the base decodes the unit's root DIE. The depth limit in dwarf_unit_attr bounds this
  // nesting.
  if (dwarf_unit_attr(pCU, DW_AT_str_offsets_base, &Base, &Ignored) != 0) {
    return NULL;
  }
  uint64_t Pos;
  if (!_IndexPosition(Base, Index, pCU->OffsetSize, &Pos)) {
    return NULL;
  }
  uint64_t Off;
  if (_dwarf_read_value_from_section(pDebug, pCU, DWARF_SLOT_STR_OFFSETS, Pos, pCU->OffsetSize,
                                     &Off, &Ignored) != 0) {
    return NULL;
  }
  const char* s = NULL;
  if (_dwarf_read_string_from_section(pDebug, pCU, DWARF_SLOT_STR, Off, &s, &Ignored) != 0) {
    return NULL;
  }
  return s;
}

// Reads entry Index of the unit's address table, at DW_AT_addr_base + Index * AddrSize. Every
// failure returns DWARF_E_NO_ENTRY. Only a missing section and an out-of-range position set an
// error; a missing base does not.
int _dwarf_read_addridx_dot_debug_addr(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Index,
                                       uint64_t* pAddr, DWARF_ERROR* pError) {
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_ADDR);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, ".debug_addr", NULL, NULL);
    return DWARF_E_NO_ENTRY;
  }
  uint64_t Base;
  DWARF_ERROR Ignored;
  if (pCU == NULL || dwarf_unit_attr(pCU, DW_AT_addr_base, &Base, &Ignored) != 0) {
    return DWARF_E_NO_ENTRY;
  }
  uint64_t Pos;
  if (!_IndexPosition(Base, Index, pCU->AddrSize, &Pos) ||
      !_dwarf_fits(Pos, pCU->AddrSize, pSec->Size)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_NO_ENTRY;
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Pos, pSec->Size);
  *pAddr = _dwarf_cursor_read(&Cur, pCU->AddrSize);
  return Cur.Bad ? DWARF_E_NO_ENTRY : 0;
}

// Decodes the value at pAt->Offset into pA. Value holds the raw reading; Value2, sValue2 or
// pValue2 hold the resolved address, string or bytes. pA is zeroed first, so every field a form
// does not use reads as 0 or NULL. Returns false only for an unknown form. A read that runs past
// the unit only marks the local cursor bad, and the call still returns true.
bool _dwarf_attr_decode(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU, DWARF_DIE* pDie,
                        const DWARF_ATTR* pAt, DWARF_ATTRIBUTE* pA, DWARF_ERROR* pError) {
  uint64_t Form = pAt->Form;
  if (!_IsKnownForm(Form)) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(pAt->Attr), pDie->sName,
                          _dwarf_form_text(Form));
    return false;
  }
  memset(pA, 0, sizeof(*pA));
  pA->pDie = pDie;
  pA->Attr = pAt->Attr;
  pA->Form = (uint32_t)Form;
  pA->Indirect = pAt->Indirect;
  int OffsetSize = pCU->OffsetSize;
  int AddrSize = pCU->AddrSize;
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, pAt->Offset,
                     pCU->NextOffset < pSec->Size ? pCU->NextOffset : pSec->Size);
  DWARF_ERROR Ignored;
  switch (Form) {
  case DW_FORM_addr:
    pA->Value = _dwarf_cursor_read(&Cur, AddrSize);
    break;
  case DW_FORM_data1:
  case DW_FORM_flag:
  case DW_FORM_ref1:
    pA->Value = _dwarf_cursor_read(&Cur, 1);
    break;
  case DW_FORM_data2:
  case DW_FORM_ref2:
    pA->Value = _dwarf_cursor_read(&Cur, 2);
    break;
  case DW_FORM_data4:
  case DW_FORM_ref4:
  case DW_FORM_ref_sup4:
    pA->Value = _dwarf_cursor_read(&Cur, 4);
    break;
  case DW_FORM_data8:
  case DW_FORM_ref8:
  case DW_FORM_ref_sup8:
    pA->Value = _dwarf_cursor_read(&Cur, 8);
    break;
  case DW_FORM_ref_addr:
    // This uses the same width rule as _dwarf_form_skip: address sized in version 2, offset sized
    // after that.
    pA->Value = _dwarf_cursor_read(&Cur, pCU->Version == 2 ? AddrSize : OffsetSize);
    break;
  case DW_FORM_sec_offset:
    pA->Value = _dwarf_cursor_read(&Cur, OffsetSize);
    break;
  case DW_FORM_udata:
  case DW_FORM_ref_udata:
    pA->Value = _dwarf_cursor_uleb(&Cur);
    break;
  case DW_FORM_sdata:
    pA->Value = (uint64_t)_dwarf_cursor_sleb(&Cur);
    break;
  case DW_FORM_flag_present:
    pA->Value = 1;
    break;
  case DW_FORM_implicit_const:
    // The value comes from the abbreviation; no bytes are read.
    pA->Value = (uint64_t)pAt->ImplicitConst;
    break;
  case DW_FORM_data16:
    // The 16 bytes are split into two 8-byte reads. The first 8 go into Value and the next 8 into
    // Value2.
    pA->Value = _dwarf_cursor_read(&Cur, 8);
    pA->Value2 = _dwarf_cursor_read(&Cur, 8);
    break;
  case DW_FORM_string:
    // A pointer to the NUL-terminated text inside the section is stored as an integer in Value.
    // dwarf_attrval_string casts it back.
    pA->Value = (uint64_t)(uintptr_t)_dwarf_cursor_string(&Cur);
    break;
  case DW_FORM_strp:
  case DW_FORM_line_strp: {
    // Value keeps the section offset and sValue2 the text. sValue2 stays NULL when the lookup
    // fails.
    pA->Value = _dwarf_cursor_read(&Cur, OffsetSize);
    const char* s = NULL;
    int Slot = Form == DW_FORM_strp ? DWARF_SLOT_STR : DWARF_SLOT_LINE_STR;
    if (!Cur.Bad &&
        _dwarf_read_string_from_section(pDebug, pCU, Slot, pA->Value, &s, &Ignored) == 0) {
      pA->sValue2 = s;
    }
    break;
  }
  case DW_FORM_strp_sup:
    // Only the offset is kept; sValue2 stays NULL for this form.
    pA->Value = _dwarf_cursor_read(&Cur, OffsetSize);
    break;
  case DW_FORM_strx:
  case DW_FORM_strx1:
  case DW_FORM_strx2:
  case DW_FORM_strx3:
  case DW_FORM_strx4:
    // The width comes from the form code, since strx1 to strx4 are consecutive codes in DWARF 5.
    // DW_FORM_strx3 gives 3 - 1 + 1... that is, Form - strx1 + 1 = 3 bytes.
    pA->Value = Form == DW_FORM_strx ? _dwarf_cursor_uleb(&Cur)
                                     : _dwarf_cursor_read(&Cur, (int)(Form - DW_FORM_strx1 + 1));
    if (!Cur.Bad) {
      pA->sValue2 = _ResolveStrx(pDebug, pCU, pA->Value);
    }
    break;
  case DW_FORM_addrx:
  case DW_FORM_addrx1:
  case DW_FORM_addrx2:
  case DW_FORM_addrx3:
  case DW_FORM_addrx4: {
    // The same rule gives the width for addrx1 to addrx4. Value2 gets the address from the address
    // table. If the lookup fails, Value2 stays 0, which looks the same as a real address 0.
    pA->Value = Form == DW_FORM_addrx ? _dwarf_cursor_uleb(&Cur)
                                      : _dwarf_cursor_read(&Cur, (int)(Form - DW_FORM_addrx1 + 1));
    uint64_t Addr = 0;
    if (!Cur.Bad &&
        _dwarf_read_addridx_dot_debug_addr(pDebug, pCU, pA->Value, &Addr, &Ignored) == 0) {
      pA->Value2 = Addr;
    }
    break;
  }
  case DW_FORM_loclistx:
  case DW_FORM_rnglistx: {
    // Value2 becomes the position of the index's entry in the list offsets table, base + index *
    // OffsetSize, not the position of the list itself. With base 0x0C, index 2 and offset size 4
    // that is 0x14. On any failure Value2 stays 0.
    pA->Value = _dwarf_cursor_uleb(&Cur);
    uint64_t Base;
    uint32_t BaseAttr = Form == DW_FORM_loclistx ? DW_AT_loclists_base : DW_AT_rnglists_base;
    uint64_t Pos;
    if (!Cur.Bad && dwarf_unit_attr(pCU, BaseAttr, &Base, &Ignored) == 0 &&
        _IndexPosition(Base, pA->Value, (uint64_t)OffsetSize, &Pos)) {
      pA->Value2 = Pos;
    }
    break;
  }
  case DW_FORM_block1:
  case DW_FORM_block2:
  case DW_FORM_block4:
  case DW_FORM_block:
  case DW_FORM_exprloc: {
    uint64_t Len = Form == DW_FORM_block1   ? _dwarf_cursor_read(&Cur, 1)
                   : Form == DW_FORM_block2 ? _dwarf_cursor_read(&Cur, 2)
                   : Form == DW_FORM_block4 ? _dwarf_cursor_read(&Cur, 4)
                                            : _dwarf_cursor_uleb(&Cur);
    // A block that does not fit gives NULL, and its length is then forced to 0, so Value never
    // claims bytes without a pointer. Every block form fills Value and pValue2; all of them except
    // exprloc also fill BlockLen and pBlock.
    const uint8_t* p = _dwarf_cursor_block(&Cur, Len);
    if (p == NULL) {
      Len = 0;
    }
    pA->Value = Len;
    pA->pValue2 = p;
    if (Form != DW_FORM_exprloc) {
      pA->BlockLen = Len;
      pA->pBlock = p;
    }
    break;
  }
  case DW_FORM_ref_sig8:
    // Value holds the length, 8, and pValue2 points at the 8 signature bytes in the section, or is
    // NULL if they do not fit.
    pA->Value = 8;
    pA->pValue2 = _dwarf_cursor_block(&Cur, 8);
    break;
  // A known form that no case names decodes to the zeroed record.
  default:
    break;
  }
  return true;
}

// Decodes into a local record and copies it into a new heap block owned by the caller. The
// pointers inside still refer to section data and string storage, not to copies.
DWARF_ATTRIBUTE* _dwarf_attr_create(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, DWARF_CU* pCU,
                                    DWARF_DIE* pDie, const DWARF_ATTR* pAt, DWARF_ERROR* pError) {
  DWARF_ATTRIBUTE Value;
  if (!_dwarf_attr_decode(pDebug, pSec, pCU, pDie, pAt, &Value, pError)) {
    return NULL;
  }
  DWARF_ATTRIBUTE* pA = (DWARF_ATTRIBUTE*)malloc(sizeof(DWARF_ATTRIBUTE));
  if (pA == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return NULL;
  }
  *pA = Value;
  return pA;
}

// ---- Accessors ----

// The accessors decode into the caller's stack: only dwarf_attr_create hands
// out a value record of its own.
static bool _Decode(DWARF_DIE* pDie, const DWARF_ATTR* pAt, DWARF_ATTRIBUTE* pA,
                    DWARF_ERROR* pError) {
  // The section comes from the DIE's unit; a unit without one fails with no error set.
  DWARF_SECTION* pSec = _dwarf_unit_section(pDie->pCU);
  if (pSec == NULL) {
    return false;
  }
  return _dwarf_attr_decode(pDie->pDebug, pSec, pDie->pCU, pDie, pAt, pA, pError);
}

// Returns DW_DLV_NO_ENTRY, with DWARF_E_NO_ATTRIBUTE set, when the attribute is absent. A missing
// unit section gives DW_DLV_ERROR without setting an error.
int dwarf_attr_create(DWARF_DIE* pDie, uint32_t Attr, DWARF_ATTRIBUTE** ppAttr,
                      DWARF_ERROR* pError) {
  if (pDie == NULL || ppAttr == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, Attr, &At)) {
    DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_NO_ATTRIBUTE, _dwarf_at_text(Attr),
                          pDie->sName, NULL);
    return DW_DLV_NO_ENTRY;
  }
  DWARF_SECTION* pSec = _dwarf_unit_section(pDie->pCU);
  DWARF_ATTRIBUTE* pA =
      pSec != NULL ? _dwarf_attr_create(pDie->pDebug, pSec, pDie->pCU, pDie, &At, pError) : NULL;
  if (pA == NULL) {
    return DW_DLV_ERROR;
  }
  *ppAttr = pA;
  return DW_DLV_OK;
}

// This works like dwarf_attr_create but decodes into the caller's record, and it sets no error
// when the attribute is absent.
int dwarf_attr_read(DWARF_DIE* pDie, uint32_t Attr, DWARF_ATTRIBUTE* pAttr, DWARF_ERROR* pError) {
  if (pDie == NULL || pAttr == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, Attr, &At)) {
    return DW_DLV_NO_ENTRY;
  }
  return _Decode(pDie, &At, pAttr, pError) ? DW_DLV_OK : DW_DLV_ERROR;
}

// Returns DW_DLV_OK whenever the arguments are valid. Presence is reported only through *pFlag, as
// 0 or 1.
int dwarf_hasattr(DWARF_DIE* pDie, uint32_t Attr, int32_t* pFlag, DWARF_ERROR* pError) {
  if (pDie == NULL || pFlag == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  *pFlag = _dwarf_attr_find(pDie, Attr, &At);
  return DW_DLV_OK;
}

int dwarf_attrval_flag(DWARF_DIE* pDie, uint32_t Attr, int32_t* pFlag, DWARF_ERROR* pError) {
  if (pDie == NULL || pFlag == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, Attr, &At)) {
    return DW_DLV_NO_ENTRY;
  }
  // DW_FORM_data1 is accepted here as well as the two flag forms. The form is checked before any
  // decoding, and any nonzero value reads as 1.
  if (At.Form != DW_FORM_flag && At.Form != DW_FORM_flag_present && At.Form != DW_FORM_data1) {
    DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(Attr), pDie->sName,
                          _dwarf_form_text(At.Form));
    return DW_DLV_ERROR;
  }
  DWARF_ATTRIBUTE A;
  if (!_Decode(pDie, &At, &A, pError)) {
    return DW_DLV_ERROR;
  }
  *pFlag = A.Value != 0;
  return DW_DLV_OK;
}

// The signed reading of a decoded value; false for a form without one.
static bool _SignedOf(const DWARF_ATTRIBUTE* pA, int64_t* pValue) {
  // Sign-extends by the width of the form. A data1 byte 0xFF gives -1 and a data2 value 0x8000
  // gives -32768. For data16 only the first 8 bytes, held in Value, are used.
  switch (pA->Form) {
  case DW_FORM_data1:
    *pValue = (int8_t)pA->Value;
    return true;
  case DW_FORM_data2:
    *pValue = (int16_t)pA->Value;
    return true;
  case DW_FORM_data4:
  case DW_FORM_sec_offset:
    *pValue = (int32_t)pA->Value;
    return true;
  case DW_FORM_data8:
  case DW_FORM_sdata:
  case DW_FORM_data16:
  case DW_FORM_implicit_const:
    *pValue = (int64_t)pA->Value;
    return true;
  default:
    return false;
  }
}

int dwarf_attrval_signed(DWARF_DIE* pDie, uint32_t Attr, int64_t* pValue, DWARF_ERROR* pError,
                         uint8_t Quiet) {
  if (pDie == NULL || pValue == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, Attr, &At)) {
    DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_NO_ATTRIBUTE, _dwarf_at_text(Attr),
                          pDie->sName, NULL);
    return DW_DLV_NO_ENTRY;
  }
  DWARF_ATTRIBUTE A;
  if (!_Decode(pDie, &At, &A, pError)) {
    return DW_DLV_ERROR;
  }
  if (!_SignedOf(&A, pValue)) {
    if (!Quiet) {
      DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(Attr),
                            pDie->sName, _dwarf_form_text(At.Form));
    }
    return DW_DLV_ERROR;
  }
  return DW_DLV_OK;
}

// Returns the raw value for data, address and reference forms; a reference is returned as the
// unit-relative number read. For index forms it returns the resolved Value2 rather than the index.
static bool _UnsignedOf(const DWARF_ATTRIBUTE* pA, uint64_t* pValue) {
  switch (pA->Form) {
  case DW_FORM_addr:
  case DW_FORM_data1:
  case DW_FORM_data2:
  case DW_FORM_data4:
  case DW_FORM_data8:
  case DW_FORM_data16:
  case DW_FORM_udata:
  case DW_FORM_ref1:
  case DW_FORM_ref2:
  case DW_FORM_ref4:
  case DW_FORM_ref8:
  case DW_FORM_ref_udata:
  case DW_FORM_sec_offset:
  case DW_FORM_ref_sup4:
  case DW_FORM_ref_sup8:
  case DW_FORM_implicit_const:
    *pValue = pA->Value;
    return true;
  case DW_FORM_addrx:
  case DW_FORM_addrx1:
  case DW_FORM_addrx2:
  case DW_FORM_addrx3:
  case DW_FORM_addrx4:
  case DW_FORM_loclistx:
  case DW_FORM_rnglistx:
    *pValue = pA->Value2;
    return true;
  default:
    return false;
  }
}

int dwarf_attrval_unsigned(DWARF_DIE* pDie, uint32_t Attr, uint64_t* pValue, DWARF_ERROR* pError,
                           uint8_t Quiet) {
  if (pDie == NULL || pValue == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_DEBUG* pDebug = pDie->pDebug;
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, Attr, &At)) {
    // Only DW_AT_type gets a fallback through DW_AT_abstract_origin. If there is no origin either,
    // the result is DW_DLV_ERROR with no error set.
    if (Attr != DW_AT_type) {
      DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_ATTRIBUTE, _dwarf_at_text(Attr), pDie->sName,
                            NULL);
      return DW_DLV_NO_ENTRY;
    }
    // A concrete instance takes its type from its abstract origin (one step).
    DWARF_ATTR Origin;
    if (!_dwarf_attr_find(pDie, DW_AT_abstract_origin, &Origin)) {
      return DW_DLV_ERROR;
    }
    // The origin must be a unit-local reference. It is looked up in this DIE's own unit.
    if (Origin.Form != DW_FORM_ref1 && Origin.Form != DW_FORM_ref2 && Origin.Form != DW_FORM_ref4 &&
        Origin.Form != DW_FORM_ref8 && Origin.Form != DW_FORM_ref_udata) {
      if (!Quiet) {
        DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_BAD_FORM,
                              _dwarf_at_text(DW_AT_abstract_origin), pDie->sName,
                              _dwarf_form_text(Origin.Form));
      }
      return DW_DLV_ERROR;
    }
    DWARF_ATTRIBUTE A;
    if (!_Decode(pDie, &Origin, &A, pError)) {
      return DW_DLV_ERROR;
    }
    // A unit at offset 0x100 with a reference value of 0x2A gives the target 0x12A.
    uint64_t Target = pDie->pCU->Offset + A.Value;
    DWARF_DIE OriginDie;
    int Ret = _dwarf_die_at(pDebug, pDie->pCU, Target, &OriginDie, pError);
    // A target that lands in the unit header is refused like a failed lookup: DWARF_E_NO_DIE is
    // set and DW_DLV_NO_ENTRY is returned.
    if (Ret != 0 || Target < pDie->pCU->FirstDieOffset) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_DIE);
      return DW_DLV_NO_ENTRY;
    }
    DWARF_ATTR Type;
    // An origin that has no DW_AT_type gives DW_DLV_NO_ENTRY with no error. Its own origin is not
    // followed.
    int Result = DW_DLV_NO_ENTRY;
    if (_dwarf_attr_find(&OriginDie, DW_AT_type, &Type)) {
      DWARF_ATTRIBUTE T;
      if (_Decode(&OriginDie, &Type, &T, pError) && _UnsignedOf(&T, pValue)) {
        Result = DW_DLV_OK;
      } else {
        Result = DW_DLV_ERROR;
      }
    }
    return Result;
  }
  DWARF_ATTRIBUTE A;
  if (!_Decode(pDie, &At, &A, pError)) {
    return DW_DLV_ERROR;
  }
  if (!_UnsignedOf(&A, pValue)) {
    if (!Quiet) {
      DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(Attr), pDie->sName,
                            _dwarf_form_text(At.Form));
    }
    return DW_DLV_ERROR;
  }
  return DW_DLV_OK;
}

// The unsigned reading, else the signed one, from one search and one decode.
int dwarf_attrval_number(DWARF_DIE* pDie, uint32_t Attr, uint64_t* pValue, DWARF_ERROR* pError) {
  if (pDie == NULL || pValue == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, Attr, &At)) {
    // Errors from the fallback are collected here and dropped.
    DWARF_ERROR Quiet;
    // The unsigned reading takes a missing type from the abstract origin.
    if (Attr == DW_AT_type && dwarf_attrval_unsigned(pDie, Attr, pValue, &Quiet, 1) == DW_DLV_OK) {
      return DW_DLV_OK;
    }
    DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_NO_ATTRIBUTE, _dwarf_at_text(Attr),
                          pDie->sName, NULL);
    return DW_DLV_NO_ENTRY;
  }
  DWARF_ATTRIBUTE A;
  if (!_Decode(pDie, &At, &A, pError)) {
    return DW_DLV_ERROR;
  }
  // The unsigned reading comes first, so data forms are zero-extended: a data1 byte 0xFF gives
  // 255. Among the forms here, only sdata has no unsigned reading and takes the signed path, where
  // -1 becomes 0xFFFFFFFFFFFFFFFF.
  if (_UnsignedOf(&A, pValue)) {
    return DW_DLV_OK;
  }
  int64_t v;
  if (!_SignedOf(&A, &v)) {
    // Forms with neither reading fail without setting an error.
    return DW_DLV_ERROR;
  }
  *pValue = (uint64_t)v;
  return DW_DLV_OK;
}

int dwarf_attrval_string(DWARF_DIE* pDie, uint32_t Attr, const char** psText, DWARF_ERROR* pError) {
  if (pDie == NULL || psText == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, Attr, &At)) {
    DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_NO_ATTRIBUTE, _dwarf_at_text(Attr),
                          pDie->sName, NULL);
    return DW_DLV_NO_ENTRY;
  }
  // strp_sup passes this check, but decoding leaves its text NULL. A failed string lookup does the
  // same. Either way the call returns DW_DLV_OK with *psText NULL, so callers must test for NULL.
  switch (At.Form) {
  case DW_FORM_string:
  case DW_FORM_strp:
  case DW_FORM_line_strp:
  case DW_FORM_strp_sup:
  case DW_FORM_strx:
  case DW_FORM_strx1:
  case DW_FORM_strx2:
  case DW_FORM_strx3:
  case DW_FORM_strx4:
    break;
  default:
    DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(Attr), pDie->sName,
                          _dwarf_form_text(At.Form));
    return DW_DLV_ERROR;
  }
  DWARF_ATTRIBUTE A;
  if (!_Decode(pDie, &At, &A, pError)) {
    return DW_DLV_ERROR;
  }
  *psText = At.Form == DW_FORM_string ? (const char*)(uintptr_t)A.Value : A.sValue2;
  return DW_DLV_OK;
}

int dwarf_formaddr(DWARF_ATTRIBUTE* pAttr, uint64_t* pValue, DWARF_ERROR* pError) {
  // The debug handle is found before the argument check, so an error can still be attributed when
  // only pValue is NULL.
  DWARF_DEBUG* pDebug = pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL;
  if (pAttr == NULL || pValue == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  switch (pAttr->Form) {
  case DW_FORM_addr:
    *pValue = pAttr->Value;
    return DW_DLV_OK;
  case DW_FORM_addrx:
  case DW_FORM_addrx1:
  case DW_FORM_addrx2:
  case DW_FORM_addrx3:
  case DW_FORM_addrx4:
    *pValue = pAttr->Value2;
    return DW_DLV_OK;
  default:
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
}

int dwarf_formexprloc(DWARF_ATTRIBUTE* pAttr, uint64_t* pLen, const uint8_t** ppBytes,
                      DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL;
  // Only exprloc is accepted. A block that did not fit was decoded as length 0 with a NULL
  // pointer.
  if (pAttr == NULL || pLen == NULL || ppBytes == NULL || pAttr->Form != DW_FORM_exprloc) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  *pLen = pAttr->Value;
  *ppBytes = (const uint8_t*)pAttr->pValue2;
  return DW_DLV_OK;
}

int dwarf_formflag(DWARF_ATTRIBUTE* pAttr, int32_t* pFlag, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL;
  // Unlike dwarf_attrval_flag, this does not accept DW_FORM_data1.
  if (pAttr == NULL || pFlag == NULL ||
      (pAttr->Form != DW_FORM_flag && pAttr->Form != DW_FORM_flag_present)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  *pFlag = pAttr->Value != 0;
  return DW_DLV_OK;
}

int dwarf_formsdata(DWARF_ATTRIBUTE* pAttr, int64_t* pValue, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL;
  // The check uses the same sign-extension rules as the signed accessor. *pValue is written only
  // on success.
  if (pAttr == NULL || pValue == NULL || !_SignedOf(pAttr, pValue)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  return DW_DLV_OK;
}

int dwarf_formsig8(DWARF_ATTRIBUTE* pAttr, uint8_t (*pabSig)[8], DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL;
  if (pAttr == NULL || pabSig == NULL || pAttr->Form != DW_FORM_ref_sig8 ||
      pAttr->pValue2 == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  // Copies the 8 signature bytes into the caller's array; the record keeps pointing into the
  // section.
  memcpy(*pabSig, pAttr->pValue2, 8);
  return DW_DLV_OK;
}

int dwarf_formudata(DWARF_ATTRIBUTE* pAttr, uint64_t* pValue, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL;
  if (pAttr == NULL || pValue == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  // This set is narrower than _UnsignedOf: address and reference forms are refused here.
  switch (pAttr->Form) {
  case DW_FORM_data1:
  case DW_FORM_data2:
  case DW_FORM_data4:
  case DW_FORM_data8:
  case DW_FORM_data16:
  case DW_FORM_udata:
  case DW_FORM_sec_offset:
  case DW_FORM_ref_sup4:
  case DW_FORM_ref_sup8:
  case DW_FORM_implicit_const:
    *pValue = pAttr->Value;
    return DW_DLV_OK;
  case DW_FORM_addrx:
  case DW_FORM_addrx1:
  case DW_FORM_addrx2:
  case DW_FORM_addrx3:
  case DW_FORM_addrx4:
  case DW_FORM_loclistx:
  case DW_FORM_rnglistx:
    *pValue = pAttr->Value2;
    return DW_DLV_OK;
  default:
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
}

int dwarf_global_formref(DWARF_ATTRIBUTE* pAttr, uint64_t* pOffset, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL;
  if (pAttr == NULL || pOffset == NULL || pAttr->pDie == NULL || pAttr->pDie->pCU == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  // Turns the value into a section-wide offset. Global forms are returned as read. Unit-local
  // references add the unit's offset, so a unit at 0x200 with a ref4 value of 0x30 gives 0x230.
  // Index forms return their resolved Value2.
  switch (pAttr->Form) {
  case DW_FORM_ref_addr:
  case DW_FORM_sec_offset:
  case DW_FORM_ref_sup4:
  case DW_FORM_ref_sup8:
    *pOffset = pAttr->Value;
    return DW_DLV_OK;
  case DW_FORM_ref1:
  case DW_FORM_ref2:
  case DW_FORM_ref4:
  case DW_FORM_ref8:
  case DW_FORM_ref_udata:
    *pOffset = pAttr->pDie->pCU->Offset + pAttr->Value;
    return DW_DLV_OK;
  case DW_FORM_addrx:
  case DW_FORM_addrx1:
  case DW_FORM_addrx2:
  case DW_FORM_addrx3:
  case DW_FORM_addrx4:
  case DW_FORM_loclistx:
  case DW_FORM_rnglistx:
    *pOffset = pAttr->Value2;
    return DW_DLV_OK;
  default:
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
}

// Follows DW_AT_type to the DIE it names. A unit-local reference is searched inside this unit. A
// ref_addr is looked up by its global offset. A type signature gives DW_DLV_NO_ENTRY.
int dwarf_typeof(DWARF_DIE* pDie, DWARF_DIE** ppType, DWARF_ERROR* pError) {
  if (pDie == NULL || ppType == NULL || pDie->pCU == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, DW_AT_type, &At)) {
    return DW_DLV_NO_ENTRY;
  }
  DWARF_ATTRIBUTE A;
  if (!_Decode(pDie, &At, &A, pError)) {
    return DW_DLV_ERROR;
  }
  uint32_t Form = A.Form;
  uint64_t Value = A.Value;
  DWARF_CU* pCU = pDie->pCU;
  DWARF_DEBUG* pDebug = pDie->pDebug;
  switch (Form) {
  case DW_FORM_ref1:
  case DW_FORM_ref2:
  case DW_FORM_ref4:
  case DW_FORM_ref8:
  case DW_FORM_ref_udata: {
    uint64_t Target = pCU->Offset + Value;
    // The target must lie between the unit's first DIE and its end. With the unit at 0x100, the
    // first DIE at 0x10B and the end at 0x400, the value 0x40 gives 0x140, which is accepted,
    // while 0x5 gives 0x105, which falls in the header and is refused.
    if (Value >= pCU->NextOffset || Target < pCU->FirstDieOffset || Target >= pCU->NextOffset) {
      DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_DIE_AT_OFFSET, _dwarf_hex_text(Target), NULL,
                            NULL);
      return DW_DLV_NO_ENTRY;
    }
    int Ret = _dwarf_search_die_within_cu(pDebug, pCU, Target, ppType, pError);
    if (Ret == 0) {
      return DW_DLV_OK;
    }
    // A search result of DWARF_E_NO_ENTRY or -1 means no DIE starts at the target. Any other
    // failure is a real error.
    if (Ret == DWARF_E_NO_ENTRY || Ret == -1) {
      DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_DIE_AT_OFFSET, _dwarf_hex_text(Target), NULL,
                            NULL);
      return DW_DLV_NO_ENTRY;
    }
    return DW_DLV_ERROR;
  }
  case DW_FORM_ref_addr:
    // The global offset is looked up in the same kind of section as this unit, as IsInfo says.
    return dwarf_offdie_b(pDebug, Value, pCU->IsInfo, ppType, pError);
  case DW_FORM_ref_sig8:
    // The type unit behind a signature is not looked up here, and no error is set.
    return DW_DLV_NO_ENTRY;
  default:
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(DW_AT_type), pDie->sName,
                          _dwarf_form_text(Form));
    return DW_DLV_ERROR;
  }
}

// Legitimate nesting is two deep: DW_AT_low_pc in DW_FORM_addrx needs DW_AT_addr_base.
#define DWARF_MAX_UNIT_ATTR_DEPTH 2

// Reads an attribute of the unit's root DIE as a number through dwarf_attrval_number. Returns 0 or
// a DWARF_E_* code, not a DW_DLV_* code, and sets pError only for bad arguments. Decoding indexed
// forms calls back into this function for their bases, so a depth counter in the private state
// allows two levels. DW_AT_low_pc in addrx at depth 1 needs DW_AT_addr_base at depth 2; if that
// base were itself indexed, a third call would be refused.
int dwarf_unit_attr(DWARF_CU* pCU, uint32_t Attr, uint64_t* pValue, DWARF_ERROR* pError) {
  if (pCU == NULL || pValue == NULL) {
    DWARF_SET_ERROR(pCU ? pCU->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DWARF_E_ARGUMENT;
  }
  DWARF_DEBUG* pDebug = pCU->pDebug;
  DWARF_PRIVATE* pPriv = pDebug->pPriv;
  if (pPriv->UnitAttrDepth >= DWARF_MAX_UNIT_ATTR_DEPTH) {
    return DWARF_E_UNIT_BASE; // a base in an indexed form refers to itself
  }
  // Every path after this increment reaches the decrement below, so the depth returns to its old
  // value.
  pPriv->UnitAttrDepth++;
  DWARF_ERROR Quiet;
  DWARF_DIE Root;
  DWARF_ATTR At;
  int Ret = 0;
  if (_dwarf_die_at(pDebug, pCU, pCU->FirstDieOffset, &Root, &Quiet) != 0) {
    Ret = DWARF_E_UNIT_BASE;
  } else if (!_dwarf_attr_find(&Root, Attr, &At)) {
    Ret = DWARF_E_NO_ATTRIBUTE;
  } else if (dwarf_attrval_number(&Root, Attr, pValue, &Quiet) != DW_DLV_OK) {
    Ret = DWARF_E_UNIT_BASE;
  }
  pPriv->UnitAttrDepth--;
  return Ret;
}

// Each wrapper below returns the same internal codes as dwarf_unit_attr for one fixed attribute of
// the root DIE.
int dwarf_unit_addr_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError) {
  return dwarf_unit_attr(pCU, DW_AT_addr_base, pValue, pError);
}
int dwarf_unit_str_offsets_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError) {
  return dwarf_unit_attr(pCU, DW_AT_str_offsets_base, pValue, pError);
}
int dwarf_unit_rnglists_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError) {
  return dwarf_unit_attr(pCU, DW_AT_rnglists_base, pValue, pError);
}
int dwarf_unit_loclists_base(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError) {
  return dwarf_unit_attr(pCU, DW_AT_loclists_base, pValue, pError);
}
int dwarf_unit_low_pc(DWARF_CU* pCU, uint64_t* pValue, DWARF_ERROR* pError) {
  return dwarf_unit_attr(pCU, DW_AT_low_pc, pValue, pError);
}
