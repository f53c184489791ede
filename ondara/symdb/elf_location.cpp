// Symbol database: where a symbol lives. A location description becomes at
// most two pieces of fixed kinds (no DWARF stack machine), and a DIE's or
// symbol's address ranges are gathered from its PC attributes or range list.
#include <cstdlib>
#include <cstring>

#include "symdb/elf_private.h"

// Every location starts from all zero bytes, so NumPieces 0 means "no location" and the fields of
// unused pieces read as 0.
static ELF_LOCATION _Zero() {
  ELF_LOCATION Loc;
  memset(&Loc, 0, sizeof(Loc));
  return Loc;
}

// ---- Call-frame location ----

static ELF_LOCATION _CfaLocation(ELF_HANDLE hFile, uint64_t PC) {
  // Gives an empty location when PC is ELF_NONE64 or the file has no FDE table, so a
  // DW_OP_call_frame_cfa piece then comes out all zero.
  ELF_LOCATION Loc = _Zero();
  if (PC == ELF_NONE64 || hFile->papFde == NULL) {
    return Loc;
  }
  // One-entry cache in the file record: several DW_OP_call_frame_cfa operations met for the same
  // PC search the FDEs once. Failed FDE or row lookups return before the cache is written, so they
  // are tried again next time.
  if (PC == hFile->CfaPC) {
    return hFile->CfaLoc;
  }
  DWARF_FDE* pFde = NULL;
  uint64_t Lo = 0, Hi = 0;
  DWARF_ERROR Err;
  if (dwarf_get_fde_at_pc(hFile->papFde, PC, &pFde, &Lo, &Hi, &Err) != DW_DLV_OK) {
    return Loc;
  }
  uint8_t Type = 0;
  uint64_t Relative = 0, Reg = 0, Offset = 0, RowPC = 0;
  const uint8_t* pBlock = NULL;
  if (dwarf_get_fde_info_for_cfa_reg3(pFde, PC, &Type, &Relative, &Reg, &Offset, &pBlock, &RowPC,
                                      &Err) != DW_DLV_OK) {
    return Loc;
  }
  ELF_LOC_PIECE* p = &Loc.aPiece[0];
  // The same-value marker in place of a register gives a plain register piece with register number
  // 0.
  if (Reg == DWARF_FRAME_SAME_VALUE) {
    p->Kind = ELF_LOC_REG;
    p->Reg = 0;
    Loc.NumPieces = 1;
  } else if (Type == DWARF_RULE_OFFSET) {
    // An offset rule gives register plus offset when Relative is set, else the register itself
    // with offset 0.
    p->Kind = Relative ? ELF_LOC_REG_OFFSET : ELF_LOC_REG;
    p->Reg = (uint32_t)Reg;
    p->Offset = Relative ? Offset : 0;
    Loc.NumPieces = 1;
  } else if (Type == DWARF_RULE_VAL_OFFSET) {
    p->Kind = ELF_LOC_CFA_VAL_OFFSET;
    p->Offset = Offset;
    Loc.NumPieces = 1;
  } else {
    // Expression rules are not evaluated: the error is reported and the location keeps no piece.
    // It is still cached below, so the report comes once per PC.
    _ELF_ReportError(Type == DWARF_RULE_EXPRESSION       ? ELF_ERR_CFA_EXPRESSION
                     : Type == DWARF_RULE_VAL_EXPRESSION ? ELF_ERR_CFA_VAL_EXPRESSION
                                                         : ELF_ERR_CFA_RULE);
  }
  // Written after every rule kind, the empty result included.
  hFile->CfaPC = PC;
  hFile->CfaLoc = Loc;
  return Loc;
}

// ---- Evaluation of one description ----

static int _Evaluate(ELF_HANDLE hFile, DWARF_CU* pCU, const DWARF_LOCDESC* pDesc, uint64_t PC,
                     uint32_t Attr, ELF_LOCATION* pLoc);

// Declared ahead because _Piece evaluates the inner expression of an entry value through it.
static bool _SelectEvaluate(ELF_HANDLE hFile, DWARF_CU* pCU, DWARF_LOCDESC** papDesc,
                            uint64_t Count, uint64_t PC, uint64_t Base, bool Relative,
                            uint32_t Attr, ELF_LOCATION* pLoc);

// One operation to one piece; false when the operation makes no piece.
static bool _Piece(ELF_HANDLE hFile, DWARF_CU* pCU, const DWARF_LOC_OP* pOp, uint64_t PC,
                   uint32_t Attr, ELF_LOC_PIECE* p) {
  // Cleared first so the inner fields and Size of every piece kind stay 0 unless set below.
  memset(p, 0, sizeof(*p));
  uint8_t Op = pOp->Op;
  bool FrameBase = Attr == DW_AT_frame_base;
  // Register numbers come from the opcode itself: DW_OP_reg5 gives Reg 5.
  if (Op >= DW_OP_reg0 && Op <= DW_OP_reg31) {
    p->Kind = ELF_LOC_REG;
    p->Reg = Op - DW_OP_reg0;
    return true;
  }
  // DW_OP_bregx carries the register in Operand1 and the offset in Operand2; breg0 to breg31 carry
  // only the offset, in Operand1.
  if ((Op >= DW_OP_breg0 && Op <= DW_OP_breg31) || Op == DW_OP_bregx) {
    uint32_t Reg = Op == DW_OP_bregx ? (uint32_t)pOp->Operand1 : (uint32_t)(Op - DW_OP_breg0);
    uint64_t Off = Op == DW_OP_bregx ? pOp->Operand2 : pOp->Operand1;
    // For a frame base, register plus offset is the base itself. Anywhere else the object lives at
    // that address, so the piece is a register address whose inner part is the register and
    // offset.
    if (FrameBase) {
      p->Kind = ELF_LOC_REG_OFFSET;
      p->Reg = Reg;
      p->Offset = Off;
    } else {
      p->Kind = ELF_LOC_REG_ADDR;
      p->InnerKind = ELF_LOC_REG_OFFSET;
      p->InnerReg = Reg;
      p->InnerOffset = Off;
    }
    return true;
  }
  // Covers the run of fixed-size and LEB128 constant opcodes, which are numbered one after another
  // in DWARF.
  if (Op >= DW_OP_const1u && Op <= DW_OP_consts) {
    p->Kind = ELF_LOC_CONST;
    p->Const = pOp->Operand1;
    return true;
  }
  switch (Op) {
  case DW_OP_addr:
    p->Kind = ELF_LOC_ADDR;
    p->Addr = pOp->Operand1;
    return true;
  // The address is taken from Operand2, not from Operand1.
  case DW_OP_addrx:
  case DW_OP_GNU_addr_index:
    p->Kind = ELF_LOC_ADDR;
    p->Addr = pOp->Operand2;
    return true;
  case DW_OP_constx:
  case DW_OP_GNU_const_index:
    p->Kind = ELF_LOC_CONST;
    p->Const = pOp->Operand2;
    return true;
  // DW_OP_regval_type keeps only its register; its type operand is dropped.
  case DW_OP_regx:
  case DW_OP_regval_type:
    p->Kind = ELF_LOC_REG;
    p->Reg = (uint32_t)pOp->Operand1;
    return true;
  // Offset from the frame base; the frame base itself is not resolved here.
  case DW_OP_fbreg:
    p->Kind = ELF_LOC_FRAME_BASE;
    p->Offset = pOp->Operand1;
    return true;
  // Left as a separate piece; _Evaluate folds it into the piece before it.
  case DW_OP_plus_uconst:
    p->Kind = ELF_LOC_MEMBER_OFFSET;
    p->Offset = pOp->Operand1;
    return true;
  // Operand1 is the byte count and Operand2 points to the bytes. Size keeps the full count even
  // when fewer bytes are copied.
  case DW_OP_implicit_value:
  case DW_OP_const_type: {
    p->Kind = ELF_LOC_CONST;
    uint64_t Len = pOp->Operand1;
    p->Size = Len;
    const uint8_t* pBytes = (const uint8_t*)(uintptr_t)pOp->Operand2;
    // Const has room for 8 bytes: a longer value is reported and only its first 8 bytes are kept.
    if (Len > 8) {
      _ELF_ReportError(ELF_ERR_IMPLICIT_VALUE);
      Len = 8;
    }
    if (pBytes != NULL) {
      memcpy(&p->Const, pBytes, (size_t)Len);
    }
    return true;
  }
  // Takes the first piece of the call-frame location. When none can be had the piece stays all
  // zero but still counts as one.
  case DW_OP_call_frame_cfa: {
    ELF_LOCATION Cfa = _CfaLocation(hFile, PC);
    *p = Cfa.aPiece[0];
    return true;
  }
  // Operand1 is the inner expression's length and Operand2 points to its bytes.
  case DW_OP_entry_value:
  case DW_OP_GNU_entry_value: {
    p->Kind = 0;
    const uint8_t* pExpr = (const uint8_t*)(uintptr_t)pOp->Operand2;
    DWARF_LOCDESC* pInner = NULL;
    uint64_t n = 0;
    DWARF_ERROR Err;
    if (pExpr == NULL || pOp->Operand1 == 0 ||
        dwarf_loclist_from_expr(hFile->pDebug, pCU, pExpr, pOp->Operand1, &pInner, &n, &Err) !=
            DW_DLV_OK) {
      // A Kind 0 piece is returned, so the operation still takes a piece slot in _Evaluate.
      return true; // an empty piece still counts
    }
    ELF_LOCATION Inner = _Zero();
    // The inner expression is evaluated as a single description with base 0 and no relative
    // ranges. Only the inner result's first piece is kept, in the inner fields.
    if (_SelectEvaluate(hFile, pCU, &pInner, 1, PC, 0, false, Attr, &Inner)) {
      p->Kind = ELF_LOC_ENTRY_VALUE;
      p->InnerKind = Inner.aPiece[0].Kind;
      p->InnerAddr = Inner.aPiece[0].Addr;
      p->InnerReg = Inner.aPiece[0].Reg;
      p->InnerOffset = Inner.aPiece[0].Offset;
    } else {
      _ELF_ReportError(ELF_ERR_ENTRY_VALUE);
    }
    // The description from dwarf_loclist_from_expr is freed together with its operation array.
    free(pInner->paOps);
    free(pInner);
    return true;
  }
  default:
    return false;
  }
}

// Turns each operation into at most one piece and keeps at most two pieces. Returns 0 when at
// least one piece was made, else -1.
static int _Evaluate(ELF_HANDLE hFile, DWARF_CU* pCU, const DWARF_LOCDESC* pDesc, uint64_t PC,
                     uint32_t Attr, ELF_LOCATION* pLoc) {
  *pLoc = _Zero();
  for (uint32_t i = 0; i < pDesc->NumOps; i++) {
    const DWARF_LOC_OP* pOp = &pDesc->paOps[i];
    ELF_LOC_PIECE Piece;
    if (_Piece(hFile, pCU, pOp, PC, Attr, &Piece)) {
      // A third piece is reported, and the remaining operations are skipped.
      if (pLoc->NumPieces >= 2) {
        _ELF_ReportError(ELF_ERR_TOO_MANY_PIECES);
        break;
      }
      pLoc->aPiece[pLoc->NumPieces++] = Piece;
    } else if (pOp->Op == DW_OP_piece) {
      if (pLoc->NumPieces > 0) {
        pLoc->aPiece[pLoc->NumPieces - 1].Size = pOp->Operand1;
      }
    } else if (pOp->Op == DW_OP_bit_piece) {
      // Bit pieces are reported and not applied.
      _ELF_ReportError(ELF_ERR_BIT_PIECE);
    } else {
      _ELF_ReportError(ELF_ERR_LOC_ELEMENT);
    }
  }
  if (pLoc->NumPieces == 0) {
    return -1;
  }
  // Folds a trailing plus_uconst into the first piece. DW_OP_addr 0x1000 then plus_uconst 8 gives
  // one ADDR piece of 0x1008. DW_OP_reg3 then plus_uconst 4 gives REG_OFFSET of register 3 plus 4.
  // Any other kind has its Offset raised.
  if (pLoc->NumPieces == 2 && pLoc->aPiece[1].Kind == ELF_LOC_MEMBER_OFFSET) {
    ELF_LOC_PIECE* p = &pLoc->aPiece[0];
    uint64_t v = pLoc->aPiece[1].Offset;
    if (p->Kind == ELF_LOC_ADDR) {
      p->Addr += v;
    } else if (p->Kind == ELF_LOC_REG) {
      p->Kind = ELF_LOC_REG_OFFSET;
      p->Offset = v;
    } else {
      p->Offset += v;
    }
    memset(&pLoc->aPiece[1], 0, sizeof(pLoc->aPiece[1]));
    pLoc->NumPieces = 1;
  }
  // A final DW_OP_stack_value means the piece computes the value rather than its place: the
  // piece's own kind and fields move to the inner fields, and the kind becomes STACK_VALUE.
  if (pLoc->NumPieces == 1 && pDesc->NumOps > 0 &&
      pDesc->paOps[pDesc->NumOps - 1].Op == DW_OP_stack_value) {
    ELF_LOC_PIECE* p = &pLoc->aPiece[0];
    p->InnerKind = p->Kind;
    p->InnerAddr = p->Addr;
    p->InnerReg = p->Reg;
    p->InnerOffset = p->Offset;
    p->Kind = ELF_LOC_STACK_VALUE;
  }
  return 0;
}

// Picks the first description that covers PC and evaluates it. Entries of
// ".debug_loc" (units of version 2 to 4) are relative to the base address,
// which their base-address entries change; DWARF 5 list entries and plain
// expressions come from the reader already absolute, so no base is added.
static bool _SelectEvaluate(ELF_HANDLE hFile, DWARF_CU* pCU, DWARF_LOCDESC** papDesc,
                            uint64_t Count, uint64_t PC, uint64_t Base, bool Relative,
                            uint32_t Attr, ELF_LOCATION* pLoc) {
  // PC 0 or ELF_NONE64 asks for no particular PC: the first description with operations is taken.
  bool Any = PC == 0 || PC == ELF_NONE64;
  for (uint64_t i = 0; i < Count; i++) {
    const DWARF_LOCDESC* d = papDesc[i];
    // Null entries are skipped; an end entry stops the search.
    if (d == NULL) {
      continue;
    }
    if (d->Kind == DWARF_LOCDESC_END) {
      break;
    }
    // A base-address entry carries the new base in HighPC. It changes Base only for relative lists
    // and never matches by itself.
    if (d->Kind == DWARF_LOCDESC_BASE) {
      if (Relative) {
        Base = d->HighPC;
      }
      continue;
    }
    // Entries without operations are skipped, so they never match.
    if (d->NumOps == 0) {
      continue;
    }
    // Plain expressions and default entries match any PC.
    bool Match = Any || d->Kind == DWARF_LOCDESC_EXPR || d->Kind == DWARF_LOCDESC_DEFAULT;
    if (!Match) {
      // Only range entries of relative lists are shifted by the base. The end is clamped to
      // ELF_NONE64 so the addition cannot wrap.
      uint64_t Add = (Relative && d->Kind == DWARF_LOCDESC_RANGE) ? Base : 0;
      uint64_t Lo = d->LowPC + Add;
      uint64_t Hi = d->HighPC > ELF_NONE64 - Add ? ELF_NONE64 : d->HighPC + Add;
      // Ranges are half-open. With Base 0x400000, LowPC 0x10 and HighPC 0x20, PCs 0x400010 to
      // 0x40001F match. An empty range (Lo == Hi) matches exactly Lo.
      Match = Lo == Hi ? PC == Lo : (Lo <= PC && PC < Hi);
    }
    if (Match) {
      // The first match decides: if it yields no piece the result is false, and later entries are
      // not tried.
      return _Evaluate(hFile, pCU, d, PC, Attr, pLoc) == 0;
    }
  }
  return false;
}

// data4 and data8 count as constants only from version 4 on. Before that they held list offsets,
// so they are read as location lists instead.
static bool _IsConstantForm(uint32_t Form, uint16_t Version) {
  switch (Form) {
  case DW_FORM_data1:
  case DW_FORM_data2:
  case DW_FORM_udata:
  case DW_FORM_sdata:
  case DW_FORM_implicit_const:
    return true;
  case DW_FORM_data4:
  case DW_FORM_data8:
    return Version >= 4;
  default:
    return false;
  }
}

// The base for relative location lists: the unit DIE's DW_AT_low_pc, or 0 when the unit DIE or
// that attribute is missing.
static uint64_t _UnitLowPC(ELF_HANDLE hFile, DWARF_CU* pCU) {
  DWARF_DIE Unit;
  DWARF_DIE* pUnit = _ELF_GetDie(hFile, _ELF_Ref(pCU->FirstDieOffset, pCU->IsInfo), &Unit);
  uint64_t Low = 0;
  if (pUnit == NULL || !_ELF_AttrU64(pUnit, DW_AT_low_pc, &Low)) {
    return 0;
  }
  return Low;
}

// Evaluates Attr on the DIE that holds it, following the inheritance relations from Ref. A
// constant data member location is read as a plain number further down. Returns an empty location
// when nothing applies.
ELF_LOCATION _ELF_AttrLocation(ELF_HANDLE hFile, uint64_t Ref, uint64_t PC, uint32_t Attr) {
  ELF_LOCATION Loc = _Zero();
  DWARF_DIE Die, Owner;
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
  if (pDie == NULL || hFile->pDebug == NULL) {
    return Loc;
  }
  DWARF_DIE* pOwner = _ELF_InheritedDie(hFile, Ref, Attr, &Owner);
  // Member lists get base 0 instead of the unit's low PC.
  bool Member = _ELF_GetTag(hFile, Ref) == DW_TAG_member;
  if (pOwner != NULL && pOwner->pCU != NULL) {
    DWARF_CU* pCU = pOwner->pCU;
    DWARF_ATTRIBUTE* pA = NULL;
    DWARF_ERROR Err;
    if (dwarf_attr_create(pOwner, Attr, &pA, &Err) == DW_DLV_OK) {
      bool Done = false;
      // An exprloc form is one expression. A zero-length one is skipped, so Done stays false.
      if (pA->Form == DW_FORM_exprloc) {
        const uint8_t* pBytes = NULL;
        uint64_t Len = 0;
        DWARF_LOCDESC* pDesc = NULL;
        uint64_t n = 0;
        if (dwarf_formexprloc(pA, &Len, &pBytes, &Err) == DW_DLV_OK && Len != 0 &&
            dwarf_loclist_from_expr(hFile->pDebug, pCU, pBytes, Len, &pDesc, &n, &Err) ==
                DW_DLV_OK) {
          Done = _SelectEvaluate(hFile, pCU, &pDesc, 1, PC, 0, false, Attr, &Loc);
          free(pDesc->paOps);
          free(pDesc);
        }
      } else if (!_IsConstantForm(pA->Form, pCU->Version)) {
        DWARF_LOCDESC** papDesc = NULL;
        uint64_t Count = 0;
        if (dwarf_loclist_n(pA, &papDesc, &Count, &Err) == DW_DLV_OK) {
          uint64_t Base = Member ? 0 : _UnitLowPC(hFile, pCU);
          // Units up to version 4 use relative ".debug_loc" lists.
          bool Relative = pCU->Version <= 4;
          Done = _SelectEvaluate(hFile, pCU, papDesc, Count, PC, Base, Relative, Attr, &Loc);
        }
      }
      dwarf_release(hFile->pDebug, pA, DW_DLA_ATTR, NULL);
      if (Done) {
        return Loc;
      }
    }
    // Throws away whatever a failed evaluation left behind before the fallbacks.
    Loc = _Zero();
  }
  // Only data member locations have a numeric fallback.
  if (Attr != DW_AT_data_member_location) {
    return Loc;
  }
  uint64_t v = 0;
  if (pOwner != NULL) {
    // A constant member location becomes a member-offset piece with that byte offset.
    if (_ELF_AttrU64(pOwner, Attr, &v)) {
      Loc.NumPieces = 1;
      Loc.aPiece[0].Kind = ELF_LOC_MEMBER_OFFSET;
      Loc.aPiece[0].Offset = v;
    } else if (_ELF_AttrU64(pDie, DW_AT_data_bit_offset, &v)) {
      Loc.NumPieces = 1;
      Loc.aPiece[0].Kind = ELF_LOC_MEMBER_OFFSET;
    }
    return Loc;
  }
  // No DIE holds the attribute: a member with DW_AT_data_bit_offset, or any member of a union,
  // still gets a zero member-offset piece.
  ELF_DIE_NODE* pNode = _ELF_Node(hFile, Ref, false);
  uint64_t Parent =
      pNode != NULL && pNode->Parent != 0 ? _ELF_Ref(pNode->Parent, _ELF_RefIsInfo(Ref)) : 0;
  if (_ELF_AttrU64(pDie, DW_AT_data_bit_offset, &v) ||
      (Parent != 0 && _ELF_GetTag(hFile, Parent) == DW_TAG_union_type)) {
    Loc.NumPieces = 1;
    Loc.aPiece[0].Kind = ELF_LOC_MEMBER_OFFSET;
  }
  return Loc;
}

// Picks the attribute by tag: members and inheritance use DW_AT_data_member_location, subprograms
// and inlined subroutines their frame base, and all others DW_AT_location.
ELF_LOCATION _ELF_DieLocation(ELF_HANDLE hFile, uint64_t Ref, uint64_t PC) {
  uint32_t Attr;
  switch (_ELF_GetTag(hFile, Ref)) {
  case DW_TAG_member: {
    ELF_LOCATION Loc = _ELF_AttrLocation(hFile, Ref, PC, DW_AT_data_member_location);
    // A member whose data member location yields no piece is tried again with DW_AT_location.
    return Loc.NumPieces != 0 ? Loc : _ELF_AttrLocation(hFile, Ref, PC, DW_AT_location);
  }
  case DW_TAG_inheritance:
    Attr = DW_AT_data_member_location;
    break;
  case DW_TAG_inlined_subroutine:
  case DW_TAG_subprogram:
    Attr = DW_AT_frame_base;
    break;
  default:
    Attr = DW_AT_location;
    break;
  }
  return _ELF_AttrLocation(hFile, Ref, PC, Attr);
}

// Constants and addresses are fixed. Register pieces count only when their register is neither the
// undefined nor the same-value marker.
static bool _StaticKind(const ELF_LOC_PIECE* p) {
  switch (p->Kind) {
  case ELF_LOC_CONST:
  case ELF_LOC_ADDR:
    return true;
  case ELF_LOC_REG:
  case ELF_LOC_REG_OFFSET:
    return p->Reg != DWARF_FRAME_UNDEFINED && p->Reg != DWARF_FRAME_SAME_VALUE;
  default:
    return false;
  }
}

// PC 0 takes the first description regardless of range. Static means one ADDR piece, or an ADDR
// piece followed by a fixed-kind piece.
bool _ELF_IsStaticLocation(ELF_HANDLE hFile, uint64_t Ref) {
  ELF_LOCATION Loc = _ELF_AttrLocation(hFile, Ref, 0, DW_AT_location);
  if (Loc.NumPieces == 1) {
    return Loc.aPiece[0].Kind == ELF_LOC_ADDR;
  }
  return Loc.NumPieces == 2 && Loc.aPiece[0].Kind == ELF_LOC_ADDR && _StaticKind(&Loc.aPiece[1]);
}

// ---- Address ranges ----

static bool _IsAddressForm(uint32_t Form) {
  // A DW_AT_high_pc in one of these forms is an end address; in any other form it is a length
  // added to DW_AT_low_pc.
  switch (Form) {
  case DW_FORM_addr:
  case DW_FORM_addrx:
  case DW_FORM_addrx1:
  case DW_FORM_addrx2:
  case DW_FORM_addrx3:
  case DW_FORM_addrx4:
  case 0x1F01: // DW_FORM_GNU_addr_index
    return true;
  default:
    return false;
  }
}

// Returns the number of ranges found and writes no more than MaxRanges of them. paRange may be
// NULL to count only.
int _ELF_DieAddrRanges(ELF_HANDLE hFile, uint64_t Ref, int MaxRanges, ELF_ADDR_RANGE* paRange) {
  DWARF_DIE Die;
  DWARF_DIE* pDie = _ELF_GetDie(hFile, Ref, &Die);
  if (pDie == NULL || pDie->pCU == NULL) {
    return 0;
  }
  uint64_t Low = 0, High = 0;
  // A low/high pair gives at most one range and takes precedence over DW_AT_ranges.
  if (_ELF_AttrU64(pDie, DW_AT_low_pc, &Low) && _ELF_AttrU64(pDie, DW_AT_high_pc, &High)) {
    DWARF_ATTRIBUTE* pA = NULL;
    DWARF_ERROR Err;
    if (dwarf_attr_create(pDie, DW_AT_high_pc, &pA, &Err) == DW_DLV_OK) {
      if (!_IsAddressForm(pA->Form)) {
        // A length is added with clamping: low 0x1000 and length 0x40 give end 0x1040, while an
        // overflowing sum gives ELF_NONE64.
        High = High > ELF_NONE64 - Low ? ELF_NONE64 : Low + High;
      }
      dwarf_release(hFile->pDebug, pA, DW_DLA_ATTR, NULL);
    }
    // Empty or inverted pairs give no range.
    if (High <= Low) {
      return 0;
    }
    // The count is 1 even when no room was given.
    if (paRange != NULL && MaxRanges > 0) {
      paRange[0].Start = Low;
      paRange[0].End = High;
    }
    return 1;
  }
  DWARF_RANGE* paR = NULL;
  uint64_t Count = 0;
  DWARF_ERROR Err;
  int32_t Has = 0;
  if (dwarf_hasattr(pDie, DW_AT_ranges, &Has, &Err) != DW_DLV_OK || !Has ||
      dwarf_get_die_ranges(pDie, &paR, &Count, &Err) != DW_DLV_OK) {
    return 0;
  }
  // Offset pairs start relative to the unit's low PC; a low PC of ELF_NONE64 counts as 0.
  uint64_t Base = _UnitLowPC(hFile, pDie->pCU);
  if (Base == ELF_NONE64) {
    Base = 0;
  }
  int Kept = 0;
  for (uint64_t i = 0; i < Count; i++) {
    const DWARF_RANGE* r = &paR[i];
    uint64_t Start, End;
    // A base entry carries the new base in its End field and yields no range.
    if (r->Kind == DWARF_RANGE_BASE) {
      Base = r->End;
      continue;
    }
    // An offset pair adds the current base: base 0x400000 with pair 0x10..0x30 gives
    // 0x400010..0x400030.
    if (r->Kind == DWARF_RANGE_OFFSET_PAIR) {
      Start = Base + r->Begin;
      End = Base + r->End;
    } else if (r->Kind == DWARF_RANGE_ABSOLUTE) {
      Start = r->Begin;
      End = r->End;
    } else {
      continue;
    }
    // Ranges that are inverted, or whose start or end is 0, are dropped.
    if (End < Start || Start == 0 || End == 0) {
      continue;
    }
    // Kept also counts ranges beyond MaxRanges, so the result tells how many a bigger buffer would
    // need.
    if (paRange != NULL && Kept < MaxRanges) {
      paRange[Kept].Start = Start;
      paRange[Kept].End = End;
    }
    Kept++;
  }
  return Kept;
}

// ---- Public queries ----

ELF_LOCATION ELF_SYM_GetLocation(ELF_SYM_HANDLE hSym, uint64_t PC) {
  ELF_HANDLE hFile;
  uint64_t Ref;
  int IsSym;
  ELF_LOCATION Loc = _Zero();
  if (!_ELF_Resolve(hSym, &hFile, &Ref, &IsSym)) {
    return Loc;
  }
  if (!IsSym) {
    return _ELF_DieLocation(hFile, Ref, PC);
  }
  const ELF_SYMBOL_REC* s = &hFile->paSym[Ref];
  switch (s->Info & 0xF) {
  // Type 0 gives the symbol value as a constant and type 1 gives it as an address; any other type
  // gives no location.
  case 0:
    Loc.NumPieces = 1;
    Loc.aPiece[0].Kind = ELF_LOC_CONST;
    Loc.aPiece[0].Const = s->Value;
    break;
  case 1:
    Loc.NumPieces = 1;
    Loc.aPiece[0].Kind = ELF_LOC_ADDR;
    Loc.aPiece[0].Addr = s->Value;
    break;
  default:
    break;
  }
  return Loc;
}

// A symbol always gives one range, from its value up by _ELF_SymbolSize. A DIE handle gives
// however many _ELF_DieAddrRanges finds.
int ELF_SYM_GetAddrRange(ELF_SYM_HANDLE hSym, int MaxRanges, ELF_ADDR_RANGE* paRange) {
  ELF_HANDLE hFile;
  uint64_t Ref;
  int IsSym;
  if (!_ELF_Resolve(hSym, &hFile, &Ref, &IsSym)) {
    return 0;
  }
  if (!IsSym) {
    return _ELF_DieAddrRanges(hFile, Ref, MaxRanges, paRange);
  }
  const ELF_SYMBOL_REC* s = &hFile->paSym[Ref];
  if (paRange != NULL && MaxRanges > 0) {
    paRange[0].Start = s->Value;
    paRange[0].End = s->Value + _ELF_SymbolSize(s);
  }
  return 1;
}
