// DWARF reader: location expressions, location lists and range lists.
#include <cstdlib>
#include <cstring>

#include "symdb/dwarf/dwarf_private.h"

// ---- Expressions ----

static bool _IsRefusedOp(uint8_t Op) {
  // Opcode bytes in these values and ranges are refused before any operand is read, so the whole
  // expression fails. Every other byte reaches the switch below, and a byte with no case there
  // outside the breg range is taken as an operation with no operands.
  return Op <= 0x02 || Op == 0x04 || Op == 0x05 || Op == 0x07 || (Op >= 0xAA && Op <= 0xDF) ||
         (Op >= 0xE1 && Op <= 0xEF) || Op == 0xF1 || Op == 0xF8 || Op >= 0xFD;
}

// Counts (paOps NULL) or decodes the operations of one expression. Returns the
// number of operations, or -1 on an unknown operation or one whose operands
// run past the expression's end (such an expression is refused whole).
static int64_t _dwarf_loc_fill_loc(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_LOC_OP* paOps,
                                   uint8_t AddrSize, const uint8_t* pExpr, uint64_t Len,
                                   uint8_t* pBadOp) {
  // The cursor starts at position 0 over the expression alone, so each recorded Offset is relative
  // to the expression's first byte, not to any section.
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pExpr, 0, Len);
  // DW_OP_call_ref and the implicit pointers refer into ".debug_info" with the
  // unit's offset size (64-bit DWARF has 8), not the ELF class's.
  int OffsetSize = pCU != NULL ? pCU->OffsetSize : 4;
  // n counts decoded operations in both passes, so the fill pass writes exactly as many entries as
  // the count pass returned.
  int64_t n = 0;
  while (Cur.Pos < Cur.End) {
    // Captured before the opcode byte is read, so Offset points at the opcode itself. For example,
    // the second operation of an expression that starts with a 9-byte DW_OP_addr gets Offset 9
    // when AddrSize is 8.
    uint64_t OpOffset = Cur.Pos;
    uint8_t Op = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    uint64_t A = 0, B = 0;
    if (_IsRefusedOp(Op)) {
      *pBadOp = Op;
      return -1;
    }
    switch (Op) {
    case DW_OP_addr:
      // The address width comes from the caller: location lists pass the unit's AddrSize, while
      // dwarf_loclist_from_expr passes the debug handle's PointerSize.
      A = _dwarf_cursor_read(&Cur, AddrSize);
      break;
    case DW_OP_const1u:
    case DW_OP_pick:
    case DW_OP_deref_size:
    case DW_OP_xderef_size:
      A = _dwarf_cursor_read(&Cur, 1);
      break;
    case DW_OP_const1s:
      A = (uint64_t)_dwarf_cursor_read_signed(&Cur, 1);
      break;
    case DW_OP_const2u:
    case DW_OP_call2:
      A = _dwarf_cursor_read(&Cur, 2);
      break;
    case DW_OP_const2s:
    case DW_OP_skip:
    case DW_OP_bra:
      A = (uint64_t)_dwarf_cursor_read_signed(&Cur, 2);
      break;
    case DW_OP_const4u:
    case DW_OP_call4:
    case DW_OP_GNU_parameter_ref:
      A = _dwarf_cursor_read(&Cur, 4);
      break;
    case DW_OP_const4s:
      A = (uint64_t)_dwarf_cursor_read_signed(&Cur, 4);
      break;
    case DW_OP_const8u:
    case DW_OP_const8s:
      A = _dwarf_cursor_read(&Cur, 8);
      break;
    case DW_OP_call_ref:
      A = _dwarf_cursor_read(&Cur, OffsetSize);
      break;
    case DW_OP_constu:
    case DW_OP_plus_uconst:
    case DW_OP_regx:
    case DW_OP_piece:
    case DW_OP_convert:
    case DW_OP_reinterpret:
    case DW_OP_GNU_convert:
    case DW_OP_GNU_reinterpret:
      A = _dwarf_cursor_uleb(&Cur);
      break;
    case DW_OP_consts:
    case DW_OP_fbreg:
      A = (uint64_t)_dwarf_cursor_sleb(&Cur);
      break;
    case DW_OP_bregx:
      A = _dwarf_cursor_uleb(&Cur);
      B = (uint64_t)_dwarf_cursor_sleb(&Cur);
      break;
    case DW_OP_bit_piece:
    case DW_OP_regval_type:
    case DW_OP_GNU_regval_type:
      A = _dwarf_cursor_uleb(&Cur);
      B = _dwarf_cursor_uleb(&Cur);
      break;
    case DW_OP_implicit_value:
    case DW_OP_entry_value:
    case DW_OP_GNU_entry_value:
      A = _dwarf_cursor_uleb(&Cur);
      // For a block operand, A is the block length and B holds the block's address inside the
      // expression bytes. The decoded operation therefore points into the caller's buffer rather
      // than owning a copy.
      B = (uint64_t)(uintptr_t)_dwarf_cursor_block(&Cur, A);
      break;
    case DW_OP_implicit_pointer:
    case DW_OP_GNU_implicit_pointer:
      A = _dwarf_cursor_read(&Cur, OffsetSize);
      B = (uint64_t)_dwarf_cursor_sleb(&Cur);
      break;
    case DW_OP_addrx:
    case DW_OP_constx:
    case DW_OP_GNU_addr_index:
    case DW_OP_GNU_const_index: {
      A = _dwarf_cursor_uleb(&Cur);
      DWARF_ERROR Ignored;
      // The .debug_addr lookup runs only in the fill pass (paOps non-NULL) and only for an index
      // that was read cleanly, so counting never touches another section. A failed lookup leaves
      // the operation in place with B zeroed instead of refusing the expression.
      if (paOps != NULL && !Cur.Bad &&
          _dwarf_read_addridx_dot_debug_addr(pDebug, pCU, A, &B, &Ignored) != 0) {
        B = 0;
      }
      break;
    }
    case DW_OP_const_type:
    case DW_OP_GNU_const_type:
      (void)_dwarf_cursor_uleb(&Cur);
      A = _dwarf_cursor_read(&Cur, 1);
      B = (uint64_t)(uintptr_t)_dwarf_cursor_block(&Cur, A);
      break;
    case DW_OP_deref_type:
    case DW_OP_xderef_type:
    case DW_OP_GNU_deref_type:
      A = _dwarf_cursor_read(&Cur, 1);
      B = _dwarf_cursor_uleb(&Cur);
      break;
    default:
      // DW_OP_breg0 to DW_OP_breg31 carry a signed LEB offset. Any other operation without a case
      // (literals, plain registers, stack and arithmetic operations) consumes no operand bytes.
      if (Op >= DW_OP_breg0 && Op <= DW_OP_breg31) {
        A = (uint64_t)_dwarf_cursor_sleb(&Cur);
      }
      break;
    }
    // A cursor that has run past Len marks the failing operation in pBadOp. The -1 return makes
    // the caller refuse the whole expression, not just a truncated tail.
    if (Cur.Bad) {
      *pBadOp = Op;
      return -1;
    }
    if (paOps != NULL) {
      paOps[n].Op = Op;
      paOps[n].Operand1 = A;
      paOps[n].Operand2 = B;
      paOps[n].Offset = OpOffset;
    }
    n++;
  }
  return n;
}

// Fills a description's operation array (heap, freed with the description's owner).
static int _dwarf_loc_fill_locdesc(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_LOCDESC* pDesc,
                                   const uint8_t* pExpr, uint64_t Len, uint8_t AddrSize,
                                   bool InAllocator, DWARF_ERROR* pError) {
  uint8_t BadOp = 0;
  // First pass: only counts and validates, so the array can be sized exactly. A refused opcode is
  // reported by its text from _dwarf_op_text.
  int64_t n = _dwarf_loc_fill_loc(pDebug, pCU, NULL, AddrSize, pExpr, Len, &BadOp);
  if (n < 0) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_LOC_OP, _dwarf_op_text(BadOp), NULL, NULL);
    return DWARF_E_LOC_OP;
  }
  pDesc->NumOps = (uint32_t)n;
  // An empty expression is valid and leaves paOps untouched: NumOps is 0 and nothing is allocated.
  if (n == 0) {
    return 0;
  }
  size_t Bytes = (size_t)n * sizeof(DWARF_LOC_OP);
  // List descriptors are built inside the debug allocator (InAllocator true), whereas a standalone
  // expression from _dwarf_loc_fill_locexpr uses plain calloc. That is why that function frees
  // with free() on failure.
  pDesc->paOps = (DWARF_LOC_OP*)(InAllocator ? _dwarf_calloc_mem(Bytes) : calloc(1, Bytes));
  if (pDesc->paOps == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  (void)_dwarf_loc_fill_loc(pDebug, pCU, pDesc->paOps, AddrSize, pExpr, Len, &BadOp);
  return 0;
}

int _dwarf_loc_fill_locexpr(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_LOCDESC** ppDesc,
                            const uint8_t* pExpr, uint64_t Len, uint8_t AddrSize,
                            DWARF_ERROR* pError) {
  DWARF_LOCDESC* pDesc = (DWARF_LOCDESC*)calloc(1, sizeof(DWARF_LOCDESC));
  if (pDesc == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pDesc->LowPC = 0;
  // A single expression applies at every address, so its range is the full 64-bit span from 0 to
  // all-ones.
  pDesc->HighPC = ~(uint64_t)0;
  int Ret = _dwarf_loc_fill_locdesc(pDebug, pCU, pDesc, pExpr, Len, AddrSize, false, pError);
  if (Ret != 0) {
    free(pDesc->paOps);
    free(pDesc);
    return Ret;
  }
  *ppDesc = pDesc;
  return 0;
}

int dwarf_loclist_from_expr(DWARF_DEBUG* pDebug, DWARF_CU* pCU, const uint8_t* pExpr, uint64_t Len,
                            DWARF_LOCDESC** ppDesc, uint64_t* pCount, DWARF_ERROR* pError) {
  // A zero-length expression is refused here as an argument error, unlike the empty block case in
  // dwarf_loclist_n, which yields no entry.
  if (pDebug == NULL || pExpr == NULL || Len == 0 || ppDesc == NULL || pCount == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  uint8_t AddrSize = pDebug->PointerSize;
  if (_dwarf_loc_fill_locexpr(pDebug, pCU, ppDesc, pExpr, Len, AddrSize, pError) != 0) {
    return DW_DLV_ERROR;
  }
  *pCount = 1;
  return DW_DLV_OK;
}

// ---- Location lists ----

static DWARF_LOCDESC* _NewDesc(DWARF_DEBUG* pDebug, DWARF_ERROR* pError) {
  // Descriptors come zeroed from the allocator, so NumOps is 0, paOps is NULL and Kind holds its
  // zero value until the caller sets them.
  DWARF_LOCDESC* p = (DWARF_LOCDESC*)_dwarf_calloc_mem(sizeof(DWARF_LOCDESC));
  if (p == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
  }
  return p;
}

// Grows a list's pointer array by one entry (entries are few per list).
static int _ListAppend(DWARF_DEBUG* pDebug, std::vector<DWARF_LOCDESC*>* pv, DWARF_LOCDESC* p,
                       DWARF_ERROR* pError) {
  (void)pDebug;
  (void)pError;
  pv->push_back(p);
  return 0;
}

static int _FinishList(DWARF_DEBUG* pDebug, std::vector<DWARF_LOCDESC*>& v, uint64_t Offset,
                       uint64_t Length, DWARF_LOCLIST** ppList, DWARF_ERROR* pError) {
  DWARF_LOCLIST* pList = (DWARF_LOCLIST*)_dwarf_calloc_mem(sizeof(DWARF_LOCLIST));
  DWARF_LOCDESC** pp =
      (DWARF_LOCDESC**)_dwarf_calloc_mem((v.size() ? v.size() : 1) * sizeof(void*));
  if (pList == NULL || pp == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  for (size_t i = 0; i < v.size(); i++) {
    pp[i] = v[i];
  }
  pList->papDesc = pp;
  pList->NumDesc = (uint32_t)v.size();
  pList->Offset = Offset;
  pList->Length = Length;
  *ppList = pList;
  return 0;
}

static int _dwarf_loclist_add(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset,
                              DWARF_LOCLIST** ppList, DWARF_ERROR* pError) {
  // This is the pre-DWARF-5 .debug_loc format: pairs of raw addresses, each followed by a 2-byte
  // expression length.
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_LOC);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, ".debug_loc", NULL, NULL);
    return DWARF_E_NO_ENTRY;
  }
  if (Offset >= pSec->Size) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_NO_ENTRY;
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Offset, pSec->Size);
  uint8_t AddrSize = pCU->AddrSize;
  // The all-ones marker has the unit's address width; for AddrSize 4 it is 0xFFFFFFFF. The branch
  // avoids shifting a 64-bit value by 64, which the language leaves undefined.
  uint64_t AllOnes = AddrSize >= 8 ? ~(uint64_t)0 : (((uint64_t)1 << (AddrSize * 8)) - 1);
  std::vector<DWARF_LOCDESC*> v;
  for (;;) {
    uint64_t Begin = _dwarf_cursor_read(&Cur, AddrSize);
    uint64_t End = _dwarf_cursor_read(&Cur, AddrSize);
    if (Cur.Bad) {
      // A list that hits the section end without a terminator is still returned with the entries
      // read so far, and the call succeeds.
      break; // the list runs into the section's end: keep what was read
    }
    DWARF_LOCDESC* pDesc = _NewDesc(pDebug, pError);
    if (pDesc == NULL) {
      return DWARF_E_MEMORY;
    }
    pDesc->LowPC = Begin;
    pDesc->HighPC = End;
    // Every entry becomes a descriptor, including the terminator and base-address entries. Begin
    // and End are stored as read and are not rebased here.
    _ListAppend(pDebug, &v, pDesc, pError);
    // A (0, 0) pair ends the list and carries no expression bytes.
    if (Begin == 0 && End == 0) {
      pDesc->Kind = DWARF_LOCDESC_END;
      break;
    }
    // A Begin of all-ones selects a new base. End holds that base, and the entry has no
    // expression, so the loop moves straight to the next pair.
    if (Begin == AllOnes) {
      pDesc->Kind = DWARF_LOCDESC_BASE;
      continue;
    }
    pDesc->Kind = DWARF_LOCDESC_RANGE;
    uint64_t Len = _dwarf_cursor_read(&Cur, 2);
    const uint8_t* pExpr = _dwarf_cursor_block(&Cur, Len);
    if (pExpr == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_LOC_EXPR_LENGTH);
      return DWARF_E_LOC_EXPR_LENGTH;
    }
    // Operations use the unit's address size, the same width used to read the range bounds above.
    int Ret = _dwarf_loc_fill_locdesc(pDebug, pCU, pDesc, pExpr, Len, AddrSize, true, pError);
    if (Ret != 0) {
      return Ret;
    }
  }
  // The list's Length is the number of bytes consumed from Offset up to the cursor's final
  // position.
  return _FinishList(pDebug, v, Offset, Cur.Pos - Offset, ppList, pError);
}

// Finds the list table header (".debug_loclists" / ".debug_rnglists") whose
// contribution holds Pos. Returns false for a bad header.
typedef struct {
  // Start is the section offset of the contribution's initial length field.
  uint64_t Start;      // of the contribution
  // End is the first byte after the contribution, computed from the initial length.
  uint64_t End;        // its end
  // Index slots are checked and resolved against ArrayStart in _ListStart.
  uint64_t ArrayStart; // first byte after the header (the offsets array)
  // AddrSize is the address size declared by the header, used for address-sized list operands.
  uint8_t AddrSize;
  // OffsetSize is 4 or 8, set by the form of the initial length, and gives the width of each
  // offsets-array entry.
  uint8_t OffsetSize;
  uint32_t NumOffsets;
} DWARF_LIST_HEADER;

static bool _FindListHeader(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, uint64_t Pos,
                            DWARF_LIST_HEADER* pHdr) {
  uint64_t Start = 0;
  // Contributions are walked from the section start, each one's length leading to the next.
  // Example: a 32-bit length of 0x20 at Start 0 gives End 4 + 0x20 = 0x24. A Pos of 0x30 then
  // moves the search on to Start 0x24.
  while (Start < pSec->Size) {
    DWARF_CURSOR Cur;
    _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Start, pSec->Size);
    uint64_t Length = _dwarf_cursor_read(&Cur, 4);
    uint8_t OffsetSize = 4;
    // The escape value switches to an 8-byte length and 8-byte offsets. Lengths just below the
    // escape are refused as unusable.
    if (Length == 0xFFFFFFFFu) {
      Length = _dwarf_cursor_read(&Cur, 8);
      OffsetSize = 8;
    } else if (Length >= 0xFFFFFFF0u) {
      return false;
    }
    // A length that claims more bytes than remain in the section stops the whole search with
    // false.
    if (Cur.Bad || Length > _dwarf_cursor_left(&Cur)) {
      return false;
    }
    uint64_t End = Cur.Pos + Length;
    if (Pos < End) {
      // The header after the length holds a 2-byte version, a 1-byte address size, a 1-byte
      // segment selector size and a 4-byte offset count. For a 32-bit contribution at 0,
      // ArrayStart is therefore 16.
      uint16_t Version = (uint16_t)_dwarf_cursor_read(&Cur, 2);
      pHdr->AddrSize = (uint8_t)_dwarf_cursor_read(&Cur, 1);
      (void)_dwarf_cursor_read(&Cur, 1); // segment selector size
      pHdr->NumOffsets = (uint32_t)_dwarf_cursor_read(&Cur, 4);
      // Only version 5 headers are accepted, and the header must fit inside its own contribution.
      if (Cur.Bad || Version != 5 || Cur.Pos > End) {
        return false;
      }
      pHdr->Start = Start;
      pHdr->End = End;
      pHdr->ArrayStart = Cur.Pos;
      pHdr->OffsetSize = OffsetSize;
      return true;
    }
    // Pos lies beyond this contribution, so the search continues with the next one.
    Start = End;
  }
  return false;
}

// Where a list of ".debug_loclists" / ".debug_rnglists" starts: an index value
// (loclistx, rnglistx) names a slot of the offsets array, whose value is
// relative to the array; a section offset names the list itself.
static bool _ListStart(DWARF_DEBUG* pDebug, DWARF_SECTION* pSec, const DWARF_LIST_HEADER* pHdr,
                       uint64_t Value, bool IsIndexSlot, uint64_t* pStart) {
  if (!IsIndexSlot) {
    *pStart = Value;
    return true;
  }
  // Value is the byte position of the slot, not an index number. It must lie at or after the
  // offsets array, and its entry must fit, as checked by _dwarf_fits against the contribution end.
  if (Value < pHdr->ArrayStart || !_dwarf_fits(Value, pHdr->OffsetSize, pHdr->End)) {
    return false;
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Value, pHdr->End);
  uint64_t Rel = _dwarf_cursor_read(&Cur, pHdr->OffsetSize);
  // The slot's content is relative to ArrayStart. Example: ArrayStart 16 and a slot holding 0x10
  // give a list start of 32, which must not lie past the contribution end.
  if (Cur.Bad || Rel > pHdr->End - pHdr->ArrayStart) {
    return false;
  }
  *pStart = pHdr->ArrayStart + Rel;
  return true;
}

static int _ReadIndexAddr(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_CURSOR* pCur, uint64_t* pAddr,
                          DWARF_ERROR* pError) {
  // The operand is a ULEB index into .debug_addr. A truncated index is reported as
  // DWARF_E_NO_ENTRY without any lookup.
  uint64_t Index = _dwarf_cursor_uleb(pCur);
  if (pCur->Bad) {
    return DWARF_E_NO_ENTRY;
  }
  return _dwarf_read_addridx_dot_debug_addr(pDebug, pCU, Index, pAddr, pError);
}

static int _dwarf_loclists_add(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Value, bool IsIndexSlot,
                               DWARF_LOCLIST** ppList, DWARF_ERROR* pError) {
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_LOCLISTS);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, ".debug_loclists", NULL, NULL);
    return DWARF_E_NO_ENTRY;
  }
  // Value is either a slot position or a list offset, so any value outside the section is refused
  // before the header search.
  if (Value >= pSec->Size) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_NO_ENTRY;
  }
  DWARF_LIST_HEADER Hdr;
  uint64_t Start;
  if (!_FindListHeader(pDebug, pSec, Value, &Hdr) ||
      !_ListStart(pDebug, pSec, &Hdr, Value, IsIndexSlot, &Start)) {
    return DWARF_E_LOCLIST_HEADER;
  }
  uint64_t Base = 0;
  bool HaveBase = false;
  DWARF_ERROR Ignored;
  // The unit's DW_AT_low_pc, when present, is the initial base for offset pairs. Failing to read
  // it is not an error, only a reason to leave HaveBase false.
  if (dwarf_unit_attr(pCU, DW_AT_low_pc, &Base, &Ignored) == 0) {
    HaveBase = true;
  }
  // The default location spans every address of the header's width: 0xFFFFFFFF for 4-byte
  // addresses, all 64 bits otherwise.
  uint64_t DefaultHigh = Hdr.AddrSize == 4 ? 0xFFFFFFFFu : ~(uint64_t)0;
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Start, Hdr.End);
  std::vector<DWARF_LOCDESC*> v;
  while (!Cur.Bad) {
    uint8_t Kind = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    // End of list, a kind beyond the last known one, or a truncated kind byte all end the list
    // quietly. The entries read so far are still returned.
    if (Cur.Bad || Kind == DW_LLE_end_of_list || Kind > DW_LLE_start_length) {
      break;
    }
    uint64_t Lo = 0, Hi = 0;
    int DescKind = DWARF_LOCDESC_RANGE;
    int Ret = 0;
    switch (Kind) {
    case DW_LLE_base_addressx:
      Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &Base, pError);
      if (Ret != 0) {
        return Ret;
      }
      HaveBase = true;
      // Base-address entries only update Base and produce no descriptor, unlike .debug_loc, where
      // base entries stay in the list. The continue applies to the while loop.
      continue;
    case DW_LLE_base_address:
      Base = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      HaveBase = true;
      continue;
    case DW_LLE_startx_endx:
      Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &Lo, pError);
      if (Ret == 0) {
        Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &Hi, pError);
      }
      break;
    case DW_LLE_startx_length:
      Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &Lo, pError);
      // The length is added even when the index lookup failed. The Ret check after the switch then
      // discards the entry and fails the whole list.
      Hi = Lo + _dwarf_cursor_uleb(&Cur);
      break;
    case DW_LLE_start_end:
      Lo = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      Hi = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      break;
    case DW_LLE_start_length:
      Lo = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      Hi = Lo + _dwarf_cursor_uleb(&Cur);
      break;
    case DW_LLE_offset_pair:
      Lo = _dwarf_cursor_uleb(&Cur);
      Hi = _dwarf_cursor_uleb(&Cur);
      // Offset pairs are rebased here, so descriptors carry absolute addresses. Example: Base
      // 0x1000 with the pair (0x10, 0x20) gives 0x1010 to 0x1020.
      if (HaveBase) {
        Lo += Base;
        Hi += Base;
      } else {
        // Without a base the entry is kept as a NO_BASE descriptor with a zero range, and its
        // expression is skipped. The error text is set, but the list still succeeds.
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_LOCLIST_NO_BASE);
        DescKind = DWARF_LOCDESC_NO_BASE;
        Lo = Hi = 0;
      }
      break;
    case DW_LLE_default_location:
      Lo = 0;
      Hi = DefaultHigh;
      DescKind = DWARF_LOCDESC_DEFAULT;
      break;
    default:
      break;
    }
    if (Ret != 0) {
      return Ret;
    }
    // Every kind that reaches this point is followed by a ULEB expression length and its bytes,
    // and they are consumed even when not decoded.
    uint64_t Len = _dwarf_cursor_uleb(&Cur);
    const uint8_t* pExpr = _dwarf_cursor_block(&Cur, Len);
    if (pExpr == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_LOC_EXPR_LENGTH);
      return DWARF_E_LOC_EXPR_LENGTH;
    }
    DWARF_LOCDESC* pDesc = _NewDesc(pDebug, pError);
    if (pDesc == NULL) {
      return DWARF_E_MEMORY;
    }
    pDesc->LowPC = Lo;
    pDesc->HighPC = Hi;
    pDesc->Kind = (uint8_t)DescKind;
    // A zero-length expression leaves a descriptor with no operations.
    if (Len != 0 && DescKind != DWARF_LOCDESC_NO_BASE) {
      // Operations use the unit's AddrSize, not the address size from the list header.
      Ret = _dwarf_loc_fill_locdesc(pDebug, pCU, pDesc, pExpr, Len, pCU->AddrSize, true, pError);
      if (Ret != 0) {
        return Ret;
      }
    }
    _ListAppend(pDebug, &v, pDesc, pError);
  }
  // The list is recorded under Value (the slot position or the offset passed in), but its Length
  // is counted from the resolved list Start.
  return _FinishList(pDebug, v, Value, Cur.Pos - Start, ppList, pError);
}

// Only these location-class attributes may be read as location lists; any other attribute is an
// argument error.
static bool _IsLocationAttr(uint32_t Attr) {
  switch (Attr) {
  case DW_AT_location:
  case DW_AT_string_length:
  case DW_AT_return_addr:
  case DW_AT_data_member_location:
  case DW_AT_frame_base:
  case DW_AT_segment:
  case DW_AT_static_link:
  case DW_AT_use_location:
  case DW_AT_vtable_elem_location:
    return true;
  default:
    return false;
  }
}

static int _dwarf_loc_add(DWARF_CU* pCU, DWARF_ATTRIBUTE* pAttr, DWARF_ERROR* pError) {
  if (pAttr->BlockLen == 0) {
    return 0;
  }
  return _dwarf_loc_fill_locexpr(pCU->pDebug, pCU, &pAttr->pLocDesc, pAttr->pBlock, pAttr->BlockLen,
                                 pCU->AddrSize, pError);
}

int dwarf_loclist_n(DWARF_ATTRIBUTE* pAttr, DWARF_LOCDESC*** ppapDesc, uint64_t* pCount,
                    DWARF_ERROR* pError) {
  if (pAttr == NULL || ppapDesc == NULL || pCount == NULL || pAttr->pDie == NULL ||
      pAttr->pDie->pCU == NULL) {
    DWARF_SET_ERROR(pAttr && pAttr->pDie ? pAttr->pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_CU* pCU = pAttr->pDie->pCU;
  DWARF_DEBUG* pDebug = pCU->pDebug;
  if (!_IsLocationAttr(pAttr->Attr)) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_ARGUMENT, _dwarf_at_text(pAttr->Attr), NULL,
                          NULL);
    return DW_DLV_ERROR;
  }
  DWARF_PRIVATE* pPriv = pDebug->pPriv;
  int Which = 0; // 1 ".debug_loc", 2 ".debug_loclists"
  bool IsSlot = false;
  uint64_t Key = pAttr->Value;
  switch (pAttr->Form) {
  case DW_FORM_block:
  case DW_FORM_block1:
  case DW_FORM_block2:
  case DW_FORM_block4:
    // A block is decoded once and cached in the attribute's pLocDesc. The returned array is the
    // address of that single field, so its count is always 1.
    if (pAttr->pLocDesc == NULL && _dwarf_loc_add(pCU, pAttr, pError) != 0) {
      return DW_DLV_ERROR;
    }
    if (pAttr->pLocDesc == NULL) {
      return DW_DLV_NO_ENTRY; // an empty block describes nothing
    }
    *ppapDesc = &pAttr->pLocDesc;
    *pCount = 1;
    return DW_DLV_OK;
  case DW_FORM_data4:
  case DW_FORM_data8:
    // From DWARF 4 on these forms hold constants (GCC writes large member
    // offsets as data4); only older units point into ".debug_loc" with them.
    if (pCU->Version >= 4) {
      return DW_DLV_NO_ENTRY;
    }
    Which = 1;
    break;
  case DW_FORM_sec_offset:
    // A section offset points into .debug_loclists only for units newer than version 4; older
    // units use .debug_loc.
    Which = pCU->Version > 4 ? 2 : 1;
    break;
  case DW_FORM_loclistx:
    Which = 2;
    IsSlot = true;
    Key = pAttr->Value2;
    // Value2 holds the resolved slot position, and zero means it could not be resolved.
    if (Key == 0) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_LOCLIST);
      return DW_DLV_NO_ENTRY; // no DW_AT_loclists_base to resolve the index
    }
    break;
  case DW_FORM_data1:
  case DW_FORM_data2:
    // Small constant forms never name a location list.
    return DW_DLV_NO_ENTRY;
  default:
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_BAD_FORM, _dwarf_at_text(pAttr->Attr), "loclist",
                          _dwarf_form_text(pAttr->Form));
    return DW_DLV_NO_ENTRY;
  }
  auto& Table = Which == 1 ? pPriv->Loc : pPriv->LocLists;
  // Slots and list offsets are both section offsets but mean different things.
  uint64_t TableKey = IsSlot ? (Key | ((uint64_t)1 << 63)) : Key;
  auto It = Table.find(TableKey);
  DWARF_LOCLIST* pList = NULL;
  if (It != Table.end()) {
    pList = It->second;
  } else {
    int Ret = Which == 1 ? _dwarf_loclist_add(pDebug, pCU, Key, &pList, pError)
                         : _dwarf_loclists_add(pDebug, pCU, Key, IsSlot, &pList, pError);
    // A missing section, an offset outside it, or an unreadable header becomes DW_DLV_NO_ENTRY
    // with DWARF_E_NO_LOCLIST. Other failures are reported as errors.
    if (Ret == DWARF_E_NO_ENTRY || Ret == DWARF_E_LOCLIST_HEADER) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_NO_LOCLIST);
      return DW_DLV_NO_ENTRY;
    }
    if (Ret != 0) {
      return DW_DLV_ERROR;
    }
    // Only successfully built lists are cached, so a failed offset is parsed again on each call.
    // Later calls return the same descriptor array.
    Table[TableKey] = pList;
  }
  *ppapDesc = pList->papDesc;
  *pCount = pList->NumDesc;
  return DW_DLV_OK;
}

// ---- Range lists ----

static int _dwarf_ranges_parse_dwarf4(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_SECTION* pSec,
                                      uint64_t Offset, std::vector<DWARF_RANGE>* pv) {
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Offset, pSec->Size);
  uint8_t AddrSize = pCU->AddrSize;
  // The all-ones marker uses the unit's address width, as in _dwarf_loclist_add.
  uint64_t AllOnes = AddrSize >= 8 ? ~(uint64_t)0 : (((uint64_t)1 << (AddrSize * 8)) - 1);
  for (;;) {
    DWARF_RANGE r;
    // DWARF 4 range entries are fixed pairs of raw addresses. A truncated pair ends the list with
    // what was read, and the function always returns 0.
    r.Begin = _dwarf_cursor_read(&Cur, AddrSize);
    r.End = _dwarf_cursor_read(&Cur, AddrSize);
    if (Cur.Bad) {
      break;
    }
    if (r.Begin == 0 && r.End == 0) {
      r.Kind = DWARF_RANGE_END;
      pv->push_back(r);
      break;
    }
    // Every pair other than the terminator and base selectors is stored as an offset pair. Its
    // bounds are not rebased here.
    r.Kind = r.Begin == AllOnes ? DWARF_RANGE_BASE : DWARF_RANGE_OFFSET_PAIR;
    if (r.Kind == DWARF_RANGE_BASE) {
      // The base marker is widened to the full 64 bits, so callers see the same marker for 4-byte
      // and 8-byte units. End holds the new base.
      r.Begin = ~(uint64_t)0;
    }
    pv->push_back(r);
  }
  return 0;
}

static int _dwarf_ranges_parse_dwarf5(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_SECTION* pSec,
                                      uint64_t Value, bool IsIndexSlot,
                                      std::vector<DWARF_RANGE>* pv, DWARF_ERROR* pError) {
  DWARF_LIST_HEADER Hdr;
  uint64_t Start;
  if (!_FindListHeader(pDebug, pSec, Value, &Hdr) ||
      !_ListStart(pDebug, pSec, &Hdr, Value, IsIndexSlot, &Start)) {
    return DWARF_E_RNGLIST_HEADER;
  }
  // Unlike the DWARF 4 reader, the base marker here stays at the header's address width, for
  // example 0xFFFFFFFF for 4-byte addresses.
  uint64_t AllOnes = Hdr.AddrSize >= 8 ? ~(uint64_t)0 : (((uint64_t)1 << (Hdr.AddrSize * 8)) - 1);
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Start, Hdr.End);
  DWARF_ERROR Ignored;
  (void)pError;
  // The list ends at DW_RLE_end_of_list or when the cursor runs out. Either way the entries read
  // so far are kept.
  while (!Cur.Bad) {
    uint8_t Kind = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    if (Cur.Bad) {
      break;
    }
    DWARF_RANGE r = {0, 0, DWARF_RANGE_ABSOLUTE};
    int Ret = 0;
    switch (Kind) {
    case DW_RLE_end_of_list:
      r.Kind = DWARF_RANGE_END;
      pv->push_back(r);
      return 0;
    case DW_RLE_base_addressx:
      r.Kind = DWARF_RANGE_BASE;
      // A base entry is stored in the same shape as DWARF 4: the marker in Begin and the new base
      // in End.
      r.Begin = AllOnes;
      // Index-lookup errors go to a local error record. Any failure drops the whole list with
      // DWARF_E_NO_ENTRY, which _GetRanges turns into DW_DLV_NO_ENTRY.
      Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &r.End, &Ignored);
      break;
    case DW_RLE_startx_endx:
      Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &r.Begin, &Ignored);
      if (Ret == 0) {
        Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &r.End, &Ignored);
      }
      break;
    case DW_RLE_startx_length:
      Ret = _ReadIndexAddr(pDebug, pCU, &Cur, &r.Begin, &Ignored);
      r.End = r.Begin + _dwarf_cursor_uleb(&Cur);
      break;
    case DW_RLE_offset_pair:
      r.Kind = DWARF_RANGE_OFFSET_PAIR;
      // Offset pairs are kept relative, as in DWARF 4, so the caller applies the current base.
      r.Begin = _dwarf_cursor_uleb(&Cur);
      r.End = _dwarf_cursor_uleb(&Cur);
      break;
    case DW_RLE_base_address:
      r.Kind = DWARF_RANGE_BASE;
      r.Begin = AllOnes;
      r.End = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      break;
    case DW_RLE_start_end:
      r.Begin = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      r.End = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      break;
    case DW_RLE_start_length:
      r.Begin = _dwarf_cursor_read(&Cur, Hdr.AddrSize);
      r.End = r.Begin + _dwarf_cursor_uleb(&Cur);
      break;
    default:
      // No operand bytes are consumed here, so whatever follows the unknown kind byte is read as
      // the next kind.
      r.Kind = DWARF_RANGE_OFFSET_PAIR; // counted with empty fields
      break;
    }
    if (Ret != 0) {
      return DWARF_E_NO_ENTRY;
    }
    // An entry whose operands ran past the contribution end is dropped, and the loop then stops.
    if (!Cur.Bad) {
      pv->push_back(r);
    }
  }
  return 0;
}

static int _dwarf_ranges_add(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Value, bool IsIndexSlot,
                             DWARF_RANGES** ppRanges, DWARF_ERROR* pError) {
  // The unit's version chooses the section: version 5 and later read .debug_rnglists, earlier
  // versions read .debug_ranges.
  bool V5 = pCU->Version >= 5;
  int Slot = V5 ? DWARF_SLOT_RNGLISTS : DWARF_SLOT_RANGES;
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, Slot);
  if (pSec == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_SECTION, _dwarf_section_name(Slot), NULL,
                          NULL);
    return DWARF_E_NO_ENTRY;
  }
  if (Value >= pSec->Size) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_NO_ENTRY;
  }
  std::vector<DWARF_RANGE> v;
  int Ret = V5 ? _dwarf_ranges_parse_dwarf5(pDebug, pCU, pSec, Value, IsIndexSlot, &v, pError)
               : _dwarf_ranges_parse_dwarf4(pDebug, pCU, pSec, Value, &v);
  if (Ret != 0) {
    return Ret;
  }
  DWARF_RANGES* pR = (DWARF_RANGES*)_dwarf_calloc_mem(sizeof(DWARF_RANGES));
  DWARF_RANGE* pa =
      (DWARF_RANGE*)_dwarf_calloc_mem((v.size() ? v.size() : 1) * sizeof(DWARF_RANGE));
  if (pR == NULL || pa == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  if (!v.empty()) {
    // The parsed entries are copied from the temporary vector into allocator memory, which
    // outlives this call.
    memcpy(pa, v.data(), v.size() * sizeof(DWARF_RANGE));
  }
  pR->Offset = Value;
  pR->paRange = pa;
  pR->NumRanges = v.size();
  *ppRanges = pR;
  return 0;
}

static int _GetRanges(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Value, bool IsIndexSlot,
                      DWARF_RANGE** ppaRange, uint64_t* pCount, uint64_t* pByteCount,
                      DWARF_ERROR* pError) {
  if (pDebug == NULL || pCU == NULL || ppaRange == NULL || pCount == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  // ".debug_ranges" and ".debug_rnglists" are separate sections: a list of
  // one must never be answered for the same offset in the other.
  auto& Table = pCU->Version >= 5 ? pDebug->pPriv->RngLists : pDebug->pPriv->Ranges;
  // Bit 63 marks slot keys, so a slot position and a list offset with the same number never share
  // an entry in the cache.
  uint64_t Key = IsIndexSlot ? (Value | ((uint64_t)1 << 63)) : Value;
  DWARF_RANGES* pR = NULL;
  auto It = Table.find(Key);
  if (It != Table.end()) {
    pR = It->second;
  } else {
    int Ret = _dwarf_ranges_add(pDebug, pCU, Value, IsIndexSlot, &pR, pError);
    // A missing section, an offset out of range, a bad header or a failed index lookup all give
    // DW_DLV_NO_ENTRY rather than an error.
    if (Ret == DWARF_E_NO_ENTRY || Ret == DWARF_E_RNGLIST_HEADER) {
      return DW_DLV_NO_ENTRY;
    }
    if (Ret != 0) {
      return DW_DLV_ERROR;
    }
    // Only successful results are cached, so a failed offset is parsed again on each call.
    Table[Key] = pR;
  }
  *ppaRange = pR->paRange;
  *pCount = pR->NumRanges;
  if (pByteCount != NULL) {
    *pByteCount = 2ull * pCU->AddrSize * pR->NumRanges;
  }
  return DW_DLV_OK;
}

int dwarf_get_ranges(DWARF_DEBUG* pDebug, DWARF_CU* pCU, uint64_t Offset, DWARF_RANGE** ppaRange,
                     uint64_t* pCount, uint64_t* pByteCount, DWARF_ERROR* pError) {
  if (pDebug != NULL) {
    (void)_dwarf_info_load(pDebug, 1, 1, pError);
  }
  return _GetRanges(pDebug, pCU, Offset, false, ppaRange, pCount, pByteCount, pError);
}

int dwarf_get_die_ranges(DWARF_DIE* pDie, DWARF_RANGE** ppaRange, uint64_t* pCount,
                         DWARF_ERROR* pError) {
  if (pDie == NULL || pDie->pCU == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTRIBUTE* pA = NULL;
  // Missing DW_AT_ranges is passed on as the caller's return value, typically no entry.
  int Ret = dwarf_attr_create(pDie, DW_AT_ranges, &pA, pError);
  if (Ret != DW_DLV_OK) {
    return Ret;
  }
  bool IsSlot = pA->Form == DW_FORM_rnglistx;
  // The form decides the key: for rnglistx, Value2 holds the resolved slot position; otherwise
  // Value is the section offset.
  uint64_t Value = IsSlot ? pA->Value2 : pA->Value;
  bool Usable = !IsSlot || Value != 0;
  // The needed values are copied out before the attribute is freed.
  free(pA);
  if (!Usable) {
    return DW_DLV_NO_ENTRY; // no DW_AT_rnglists_base to resolve the index
  }
  return _GetRanges(pDie->pDebug, pDie->pCU, Value, IsSlot, ppaRange, pCount, NULL, pError);
}

void _dwarf_loc_cleanup(DWARF_DEBUG* pDebug) {
  if (pDebug->pPriv == NULL) {
    return;
  }
  // List memory lives in the allocator; only the tables go here.
  pDebug->pPriv->Loc.clear();
  pDebug->pPriv->LocLists.clear();
  pDebug->pPriv->Ranges.clear();
  pDebug->pPriv->RngLists.clear();
}
