// Test-only dump of the DWARF reader's views.
#include "dwarf_dump.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Bounds of the tree walk: deeper nesting than this is not real C or C++.
const int kMaxDepth = 64;
// Caps the DIEs one walker visits, counted over every unit it walks. Walker and LocWalker each
// keep their own count, so this bound holds per walker and not for the whole dump.
const uint64_t kMaxDies = 1000000;

// Each call formats into a 1024-byte buffer and appends it to *pOut. vsnprintf cuts off longer
// text, so one very long name yields a shortened line rather than an overrun.
void Add(std::string* pOut, const char* sFmt, ...) {
  char acBuf[1024];
  va_list ap;
  va_start(ap, sFmt);
  vsnprintf(acBuf, sizeof(acBuf), sFmt, ap);
  va_end(ap);
  *pOut += acBuf;
}

// Control bytes, bytes of 0x7F and above, the double quote and the backslash are written as \xNN.
// For example a"b becomes "a\x22b". A NULL string gives (null) without quotes, so it can be told
// apart from a quoted string.
std::string Quote(const char* s) {
  if (s == NULL) {
    return "(null)";
  }
  std::string r = "\"";
  for (const char* p = s; *p; p++) {
    unsigned char c = (unsigned char)*p;
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
      char b[8];
      snprintf(b, sizeof(b), "\\x%02x", c);
      r += b;
    } else {
      r += (char)c;
    }
  }
  return r + "\"";
}

// A NULL pointer gives (none). A zero length with a real pointer gives "-". Otherwise each byte
// becomes two lowercase hex digits: {0x0a, 0xff} gives 0aff. The 4-byte buffer holds two digits
// plus the terminator.
std::string Hex(const uint8_t* p, uint64_t n) {
  std::string r;
  if (p == NULL) {
    return "(none)";
  }
  for (uint64_t i = 0; i < n; i++) {
    char b[4];
    snprintf(b, sizeof(b), "%02x", p[i]);
    r += b;
  }
  return r.empty() ? "-" : r;
}

// Picks the text by form. Address and reference forms go through the reader's decoders, whose
// result is ignored, so a failed decode prints 0x0. Strings come from Value for the inline form
// and from sValue2 for the indirect forms. Blocks take their bytes from pValue2, with Value as the
// length.
std::string ValueText(DWARF_ATTRIBUTE* pA) {
  char b[64];
  switch (pA->Form) {
  case DW_FORM_addr:
  case DW_FORM_addrx:
  case DW_FORM_addrx1:
  case DW_FORM_addrx2:
  case DW_FORM_addrx3:
  case DW_FORM_addrx4: {
    uint64_t v = 0;
    dwarf_formaddr(pA, &v, NULL);
    snprintf(b, sizeof(b), "addr:0x%" PRIx64, v);
    return b;
  }
  case DW_FORM_ref1:
  case DW_FORM_ref2:
  case DW_FORM_ref4:
  case DW_FORM_ref8:
  case DW_FORM_ref_udata:
  case DW_FORM_ref_addr: {
    uint64_t v = 0;
    dwarf_global_formref(pA, &v, NULL);
    snprintf(b, sizeof(b), "ref:0x%" PRIx64, v);
    return b;
  }
  case DW_FORM_sdata:
  case DW_FORM_implicit_const:
    // Value is reinterpreted as signed, so 0xFFFFFFFFFFFFFFFF prints as -1.
    snprintf(b, sizeof(b), "%" PRId64, (int64_t)pA->Value);
    return b;
  case DW_FORM_string:
    return "str:" + Quote((const char*)(uintptr_t)pA->Value);
  case DW_FORM_strp:
  case DW_FORM_line_strp:
  case DW_FORM_strx:
  case DW_FORM_strx1:
  case DW_FORM_strx2:
  case DW_FORM_strx3:
  case DW_FORM_strx4:
    return "str:" + Quote(pA->sValue2);
  case DW_FORM_block:
  case DW_FORM_block1:
  case DW_FORM_block2:
  case DW_FORM_block4:
  case DW_FORM_exprloc:
    return "blk:" + Hex((const uint8_t*)pA->pValue2, pA->Value);
  case DW_FORM_ref_sig8:
    // A type signature is always shown as exactly 8 bytes read from pValue2.
    return "sig:" + Hex((const uint8_t*)pA->pValue2, 8);
  case DW_FORM_loclistx:
  case DW_FORM_rnglistx:
    snprintf(b, sizeof(b), "idx:%" PRIu64, pA->Value);
    return b;
  case DW_FORM_data16:
    return "d16";
  default:
    snprintf(b, sizeof(b), "%" PRIu64, pA->Value);
    return b;
  }
}

// pOut and Values are set by the caller. NumDies keeps rising across every Units call on the same
// walker, so a "dies" view shares one budget between .debug_info and .debug_types.
struct Walker {
  DWARF_DEBUG* pDebug;
  std::string* pOut; // NULL: walk only
  // True prints each attribute's decoded value; false prints only the attribute and form codes.
  bool Values;
  uint64_t NumDies = 0;

  // Indents two spaces per depth through the %*s width: depth 3 gives 6 spaces. Each attribute is
  // built, decoded and released in turn. The decoders run even when pOut is NULL, so a walk
  // without output still reaches them.
  void Die(DWARF_DIE* pDie, int Depth, int IsInfo) {
    if (pOut != NULL) {
      uint16_t Tag = 0;
      dwarf_tag(pDie, &Tag, NULL);
      Add(pOut, "%*sDIE 0x%" PRIx64 " tag 0x%x%s\n", Depth * 2, "", pDie->Offset, Tag,
          pDie->pAbbrev->HasChildren ? " children" : "");
    }
    for (DWARF_ATTR* pAt = pDie->pFirstAttr; pAt != NULL; pAt = pAt->pNext) {
      DWARF_ATTRIBUTE* pA = NULL;
      DWARF_ERROR Err;
      std::string Val;
      if (dwarf_attr_create(pDie, pAt->Attr, &pA, &Err) == DW_DLV_OK) {
        Val = ValueText(pA);
        // Exercise the decoders the symbol database uses.
        uint64_t u;
        int64_t s;
        const char* t;
        (void)dwarf_attrval_unsigned(pDie, pAt->Attr, &u, &Err, 1);
        (void)dwarf_attrval_signed(pDie, pAt->Attr, &s, &Err, 1);
        if (pAt->Form == DW_FORM_string || pAt->Form == DW_FORM_strp) {
          (void)dwarf_attrval_string(pDie, pAt->Attr, &t, &Err);
        }
        dwarf_release(pDebug, pA, DW_DLA_ATTR, NULL);
      } else {
        Val = "(error)";
      }
      if (pOut != NULL) {
        if (Values) {
          Add(pOut, "%*s  0x%x 0x%x %s\n", Depth * 2, "", pAt->Attr, pAt->Form, Val.c_str());
        } else {
          Add(pOut, "%*s  0x%x 0x%x\n", Depth * 2, "", pAt->Attr, pAt->Form);
        }
      }
    }
    TypeChain(pDie);
    LeanReads(pDie);
    // The count goes up before the depth test. A DIE at kMaxDepth is still printed and decoded,
    // but its children are not.
    if (++NumDies > kMaxDies || Depth >= kMaxDepth) {
      return;
    }
    DWARF_DIE* pChild = NULL;
    DWARF_ERROR Err;
    // A non-OK result means either no children or a read error; the walk treats both as the end of
    // this branch.
    if (dwarf_child_b(pDie, &pChild, IsInfo, &Err) != DW_DLV_OK) {
      return;
    }
    // Ownership of pChild passes to Siblings, which releases it.
    Siblings(pChild, Depth + 1, IsInfo);
  }

  // Reads the DIE again without a list, as the symbol database does, and at
  // an offset inside it where no DIE starts, and asks both for attributes.
  void LeanReads(DWARF_DIE* pDie) {
    // These attributes are asked of every lean read, whether the DIE has them or not, to cover the
    // "absent" path too.
    static const uint32_t aAttr[] = {DW_AT_name,     DW_AT_type,    DW_AT_byte_size,
                                     DW_AT_location, DW_AT_sibling, DW_AT_data_member_location,
                                     DW_AT_low_pc,   DW_AT_high_pc, DW_AT_declaration};
    // EndOffset - 1 is the last byte of this DIE. A read there must fail or decode without reading
    // past the unit.
    uint64_t aOffset[] = {pDie->Offset, pDie->EndOffset - 1};
    for (uint64_t Offset : aOffset) {
      // The lean DIE lives on the stack and is filled in place, so it is never given to
      // dwarf_release.
      DWARF_DIE Lean;
      DWARF_ERROR Err;
      if (dwarf_die_at(pDie->pCU, Offset, &Lean, &Err) != DW_DLV_OK) {
        continue;
      }
      for (uint32_t Attr : aAttr) {
        int32_t Has = 0;
        uint64_t u = 0;
        const char* t = NULL;
        (void)dwarf_hasattr(&Lean, Attr, &Has, &Err);
        (void)dwarf_attrval_number(&Lean, Attr, &u, &Err);
        (void)dwarf_attrval_string(&Lean, Attr, &t, &Err);
      }
      // The full DIE's attribute codes are reused on both lean reads, including the one at the
      // inner offset where they need not match.
      for (DWARF_ATTR* pAt = pDie->pFirstAttr; pAt != NULL; pAt = pAt->pNext) {
        uint64_t u = 0;
        (void)dwarf_attrval_unsigned(&Lean, pAt->Attr, &u, &Err, 1);
      }
    }
  }

  // Follows DW_AT_type as the symbol database does, bounded.
  void TypeChain(DWARF_DIE* pDie) {
    // The first hop is taken before the loop, so at most DWARF_MAX_TYPE_CHAIN lookups happen in
    // all. A type cycle such as A→B→A therefore ends.
    DWARF_DIE* pCur = NULL;
    DWARF_ERROR Err;
    if (dwarf_typeof(pDie, &pCur, &Err) != DW_DLV_OK) {
      return;
    }
    for (int Hop = 1; Hop < DWARF_MAX_TYPE_CHAIN; Hop++) {
      DWARF_DIE* pNext = NULL;
      int Ret = dwarf_typeof(pCur, &pNext, &Err);
      // The current DIE is released as soon as the next one is known, so at most two are held at
      // once.
      dwarf_release(pDebug, pCur, DW_DLA_DIE, NULL);
      pCur = NULL;
      if (Ret != DW_DLV_OK) {
        break;
      }
      pCur = pNext;
    }
    // pCur is the last DIE reached, or NULL after a failed hop.
    dwarf_release(pDebug, pCur, DW_DLA_DIE, NULL);
  }

  // Walks pFirst and its siblings; takes ownership of pFirst.
  void Siblings(DWARF_DIE* pFirst, int Depth, int IsInfo) {
    // Each DIE is walked and then released once its sibling has been fetched. The sibling query
    // needs the DIE, so the offset is saved before the release.
    DWARF_DIE* pCur = pFirst;
    while (pCur != NULL) {
      Die(pCur, Depth, IsInfo);
      DWARF_DIE* pNext = NULL;
      DWARF_ERROR Err;
      int Ret = dwarf_siblingof_b(pDebug, pCur, &pNext, IsInfo, &Err);
      uint64_t Prev = pCur->Offset;
      dwarf_release(pDebug, pCur, DW_DLA_DIE, NULL);
      pCur = NULL;
      if (Ret != DW_DLV_OK) {
        break;
      }
      // Stops unless the next DIE lies after the current one: a sibling at 0x18 after a DIE at
      // 0x20 ends the loop. It also stops once the budget is spent, because Die only cuts off
      // children and would otherwise keep going through siblings.
      if (pNext->Offset <= Prev || NumDies > kMaxDies) {
        dwarf_release(pDebug, pNext, DW_DLA_DIE, NULL);
        break;
      }
      pCur = pNext;
    }
  }

  // IsInfo 1 walks the .debug_info units and 0 walks .debug_types. Each loop advances the reader
  // to the next unit header; only after that do dwarf_current_cu and a NULL sibling query refer to
  // that unit. The loop ends on the first non-OK header, which is either the end or damage.
  void Units(int IsInfo) {
    DWARF_ERROR Err;
    for (;;) {
      uint64_t Len = 0, TypeOff = 0, Next = 0;
      uint16_t Ver = 0, AddrSize = 0, OffSize = 0, ExtSize = 0;
      uint32_t Abbrev = 0;
      uint8_t abSig[8] = {0};
      int Ret = dwarf_next_cu_header_c(pDebug, IsInfo, &Len, &Ver, &Abbrev, &AddrSize, &OffSize,
                                       &ExtSize, &abSig, &TypeOff, &Next, &Err);
      if (Ret != DW_DLV_OK) {
        break;
      }
      DWARF_CU* pCU = dwarf_current_cu(pDebug, IsInfo);
      if (pOut != NULL) {
        Add(pOut, "UNIT %s 0x%x v%u addr %u off %u abbrev 0x%x", IsInfo ? "info" : "types",
            pCU->Offset, Ver, AddrSize, OffSize, Abbrev);
        // Only version 5 headers carry a unit type. The signature and type offset are printed for
        // .debug_types units and for version 5 type units.
        if (Ver >= 5) {
          Add(pOut, " ut %u", pCU->UnitType);
        }
        if (!IsInfo || pCU->UnitType == DW_UT_type) {
          Add(pOut, " sig %s tyoff 0x%" PRIx64, Hex(pCU->abTypeSig, 8).c_str(), pCU->TypeOffset);
        }
        Add(pOut, "\n");
      }
      DWARF_DIE* pRoot = NULL;
      if (dwarf_siblingof_b(pDebug, NULL, &pRoot, IsInfo, &Err) == DW_DLV_OK) {
        Siblings(pRoot, 0, IsInfo);
      }
    }
  }
};

// Calls pfEach with the root DIE of every unit of ".debug_info".
template <typename F> void ForEachUnitRoot(DWARF_DEBUG* pDebug, F pfEach) {
  // All header outputs are NULL; the call is used only to advance to the next unit. The root is
  // released after the callback, so the callback must not keep it.
  DWARF_ERROR Err;
  while (dwarf_next_cu_header_c(pDebug, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                &Err) == DW_DLV_OK) {
    DWARF_DIE* pRoot = NULL;
    if (dwarf_siblingof_b(pDebug, NULL, &pRoot, 1, &Err) == DW_DLV_OK) {
      pfEach(dwarf_current_cu(pDebug, 1), pRoot);
      dwarf_release(pDebug, pRoot, DW_DLA_DIE, NULL);
    }
  }
}

// For each unit, prints the file names of its line program, then every row with its address, file
// index, line, column and is_stmt flag as 0 or 1.
void Lines(DWARF_DEBUG* pDebug, std::string* pOut) {
  ForEachUnitRoot(pDebug, [&](DWARF_CU* pCU, DWARF_DIE* pRoot) {
    DWARF_ERROR Err;
    const char** pasFiles = NULL;
    uint64_t NumFiles = 0;
    if (pOut)
      Add(pOut, "UNIT 0x%x\n", pCU->Offset);
    if (dwarf_srcfiles(pRoot, &pasFiles, &NumFiles, &Err) == DW_DLV_OK) {
      for (uint64_t i = 0; i < NumFiles; i++) {
        if (pOut)
          Add(pOut, "FILE %s\n", Quote(pasFiles[i]).c_str());
      }
    }
    DWARF_LINE_ROW** papRows = NULL;
    uint64_t NumRows = 0;
    if (dwarf_srclines(pRoot, &papRows, &NumRows, &Err) == DW_DLV_OK) {
      for (uint64_t i = 0; i < NumRows; i++) {
        const DWARF_LINE_ROW* r = papRows[i];
        if (pOut) {
          Add(pOut, "ROW 0x%" PRIx64 " file %" PRIu64 " line %" PRIu64 " col %" PRIu64 " stmt %d\n",
              r->Addr, r->File, r->Line, r->Column, r->IsStmt ? 1 : 0);
        }
      }
    }
  });
}

// Only these attributes are decoded as location expressions or lists. LocWalker skips all others
// except DW_AT_ranges.
bool IsLocationAttr(uint32_t Attr) {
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

// Renders the operations separated by spaces, such as DW_OP_fbreg(-20). An unknown opcode is shown
// as op0x followed by its hex value.
std::string OpsText(const DWARF_LOCDESC* pDesc) {
  std::string r;
  for (uint32_t i = 0; i < pDesc->NumOps; i++) {
    const DWARF_LOC_OP& o = pDesc->paOps[i];
    const char* sName = NULL;
    char b[128];
    if (dwarf_op_name(o.Op, &sName) != DW_DLV_OK) {
      snprintf(b, sizeof(b), "op0x%x", o.Op);
      sName = b;
    }
    // The name is copied out before b is reused for the arguments, since sName may point into b.
    std::string Name = sName;
    if (Name == "DW_OP_GNU_addrx")
      Name = "DW_OP_GNU_addr_index";
    if (Name == "DW_OP_GNU_constx")
      Name = "DW_OP_GNU_const_index";
    std::string Args;
    uint8_t Op = o.Op;
    // Signed single operands are cast back: an fbreg operand of 0xFFFFFFFFFFFFFFEC prints (-20).
    bool SignedA = Op == DW_OP_consts || Op == DW_OP_fbreg ||
                   (Op >= DW_OP_breg0 && Op <= DW_OP_breg31) || Op == DW_OP_const1s ||
                   Op == DW_OP_const2s || Op == DW_OP_const4s || Op == DW_OP_const8s ||
                   Op == DW_OP_skip || Op == DW_OP_bra;
    bool Block = Op == DW_OP_implicit_value || Op == DW_OP_entry_value ||
                 Op == DW_OP_GNU_entry_value || Op == DW_OP_const_type ||
                 Op == DW_OP_GNU_const_type;
    bool TwoArgs = Op == DW_OP_bregx || Op == DW_OP_bit_piece || Op == DW_OP_regval_type ||
                   Op == DW_OP_GNU_regval_type || Op == DW_OP_deref_type ||
                   Op == DW_OP_GNU_deref_type || Op == DW_OP_xderef_type ||
                   Op == DW_OP_implicit_pointer || Op == DW_OP_GNU_implicit_pointer;
    bool NoArgs =
        (Op >= DW_OP_lit0 && Op <= DW_OP_lit31) || (Op >= DW_OP_reg0 && Op <= DW_OP_reg31);
    if (Block) {
      // Block operands are shown only as (blk), never as bytes.
      Args = "(blk)";
    } else if (TwoArgs) {
      bool SignedB =
          Op == DW_OP_bregx || Op == DW_OP_implicit_pointer || Op == DW_OP_GNU_implicit_pointer;
      if (SignedB) {
        snprintf(b, sizeof(b), "(%" PRIu64 ",%" PRId64 ")", o.Operand1, (int64_t)o.Operand2);
      } else {
        snprintf(b, sizeof(b), "(%" PRIu64 ",%" PRIu64 ")", o.Operand1, o.Operand2);
      }
      Args = b;
    } else if (!NoArgs && (o.Operand1 != 0 || SignedA || Op == DW_OP_addr || Op == DW_OP_const1u ||
                           Op == DW_OP_const2u || Op == DW_OP_const4u || Op == DW_OP_constu ||
                           Op == DW_OP_plus_uconst || Op == DW_OP_piece || Op == DW_OP_regx ||
                           Op == DW_OP_addrx || Op == DW_OP_GNU_parameter_ref)) {
      if (SignedA) {
        snprintf(b, sizeof(b), "(%" PRId64 ")", (int64_t)o.Operand1);
      } else {
        snprintf(b, sizeof(b), "(%" PRIu64 ")", o.Operand1);
      }
      Args = b;
    }
    if (!r.empty())
      r += " ";
    r += Name + Args;
  }
  return r;
}

// Walks every DIE of every .debug_info unit and prints its address ranges and location
// descriptions. pOut NULL only exercises the decoders.
struct LocWalker {
  DWARF_DEBUG* pDebug;
  std::string* pOut;
  uint64_t NumDies = 0;

  void Attrs(DWARF_DIE* pDie) {
    DWARF_ERROR Err;
    uint64_t CuBase = 0;
    // When the unit has no usable low_pc, CuBase stays 0 and ranges are taken relative to 0.
    bool HaveBase = dwarf_unit_low_pc(pDie->pCU, &CuBase, &Err) == 0;
    (void)HaveBase;
    for (DWARF_ATTR* pAt = pDie->pFirstAttr; pAt != NULL; pAt = pAt->pNext) {
      if (pAt->Attr == DW_AT_ranges) {
        DWARF_RANGE* paR = NULL;
        uint64_t n = 0;
        if (dwarf_get_die_ranges(pDie, &paR, &n, &Err) == DW_DLV_OK) {
          if (pOut)
            Add(pOut, "RNG 0x%" PRIx64 "\n", pDie->Offset);
          uint64_t Base = CuBase;
          for (uint64_t i = 0; i < n; i++) {
            const DWARF_RANGE& r = paR[i];
            // A base entry sets the base from its End field; offset pairs are added to it. For
            // example, base 0x1000 with the pair (0x10, 0x20) gives [0x1010,0x1020). Other kinds
            // print nothing.
            if (r.Kind == DWARF_RANGE_BASE) {
              Base = r.End;
            } else if (r.Kind == DWARF_RANGE_OFFSET_PAIR || r.Kind == DWARF_RANGE_ABSOLUTE) {
              uint64_t Lo = r.Kind == DWARF_RANGE_ABSOLUTE ? r.Begin : Base + r.Begin;
              uint64_t Hi = r.Kind == DWARF_RANGE_ABSOLUTE ? r.End : Base + r.End;
              if (pOut)
                Add(pOut, "  [0x%" PRIx64 ",0x%" PRIx64 ")\n", Lo, Hi);
            }
          }
        }
        continue;
      }
      if (!IsLocationAttr(pAt->Attr)) {
        continue;
      }
      DWARF_ATTRIBUTE* pA = NULL;
      if (dwarf_attr_create(pDie, pAt->Attr, &pA, &Err) != DW_DLV_OK) {
        continue;
      }
      // Inline expression forms decode into a single descriptor. Zero-length blocks are skipped.
      // The descriptor and its op array are allocated for the caller, which frees both here.
      if (pA->Form == DW_FORM_exprloc || pA->Form == DW_FORM_block || pA->Form == DW_FORM_block1 ||
          pA->Form == DW_FORM_block2 || pA->Form == DW_FORM_block4) {
        DWARF_LOCDESC* pDesc = NULL;
        uint64_t n = 0;
        const uint8_t* pBytes = (const uint8_t*)pA->pValue2;
        if (pA->Value != 0 && dwarf_loclist_from_expr(pDebug, pDie->pCU, pBytes, pA->Value, &pDesc,
                                                      &n, &Err) == DW_DLV_OK) {
          if (pOut)
            Add(pOut, "EXPR 0x%" PRIx64 " 0x%x %s\n", pDie->Offset, pAt->Attr,
                OpsText(pDesc).c_str());
          free(pDesc->paOps);
          free(pDesc);
        }
      } else {
        // Other forms are treated as references to a location list.
        DWARF_LOCDESC** papDesc = NULL;
        uint64_t n = 0;
        if (dwarf_loclist_n(pA, &papDesc, &n, &Err) == DW_DLV_OK) {
          if (pOut)
            Add(pOut, "LOC 0x%" PRIx64 " 0x%x\n", pDie->Offset, pAt->Attr);
          uint64_t Base = CuBase;
          for (uint64_t i = 0; i < n; i++) {
            const DWARF_LOCDESC* d = papDesc[i];
            if (d->Kind == DWARF_LOCDESC_BASE) {
              Base = d->HighPC;
              continue;
            }
            if (d->Kind == DWARF_LOCDESC_END) {
              continue;
            }
            uint64_t Lo = d->LowPC, Hi = d->HighPC;
            // Before version 5, entry bounds are offsets from the current base: base 0x400000 with
            // (0x10, 0x18) gives [0x400010,0x400018). In version 5 they are used as given.
            if (pDie->pCU->Version < 5) {
              Lo += Base;
              Hi += Base;
            }
            if (pOut) {
              if (d->Kind == DWARF_LOCDESC_DEFAULT) {
                Add(pOut, "  default %s\n", OpsText(d).c_str());
              } else {
                Add(pOut, "  [0x%" PRIx64 ",0x%" PRIx64 ") %s\n", Lo, Hi, OpsText(d).c_str());
              }
            }
          }
        }
      }
      dwarf_release(pDebug, pA, DW_DLA_ATTR, NULL);
    }
  }

  // Depth-first: children are walked before the next sibling. Children stop at kMaxDepth. Siblings
  // continue only while offsets strictly increase, as in Walker::Siblings.
  void Tree(DWARF_DIE* pFirst, int Depth) {
    DWARF_DIE* pCur = pFirst;
    DWARF_ERROR Err;
    while (pCur != NULL && ++NumDies <= kMaxDies) {
      Attrs(pCur);
      DWARF_DIE* pChild = NULL;
      if (Depth < kMaxDepth && dwarf_child_b(pCur, &pChild, 1, &Err) == DW_DLV_OK) {
        Tree(pChild, Depth + 1);
      }
      DWARF_DIE* pNext = NULL;
      int Ret = dwarf_siblingof_b(pDebug, pCur, &pNext, 1, &Err);
      uint64_t Prev = pCur->Offset;
      dwarf_release(pDebug, pCur, DW_DLA_DIE, NULL);
      pCur = NULL;
      if (Ret == DW_DLV_OK && pNext->Offset > Prev) {
        pCur = pNext;
      } else if (Ret == DW_DLV_OK) {
        dwarf_release(pDebug, pNext, DW_DLA_DIE, NULL);
      }
    }
    // Reached when the budget ends the loop while a DIE is still held.
    if (pCur != NULL) {
      dwarf_release(pDebug, pCur, DW_DLA_DIE, NULL);
    }
  }

  // Uses the same header, current unit and root sequence as Walker::Units, for .debug_info only.
  void Run() {
    DWARF_ERROR Err;
    while (dwarf_next_cu_header_c(pDebug, 1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
                                  &Err) == DW_DLV_OK) {
      DWARF_DIE* pRoot = NULL;
      if (dwarf_siblingof_b(pDebug, NULL, &pRoot, 1, &Err) == DW_DLV_OK) {
        Tree(pRoot, 0);
      }
    }
  }
};

// Prints the CFA as register plus signed offset, for example "cfa r7+8". Offset rules appear as c
// or v with the offset, such as " r16=c-8". Undefined appears as u, a register copy as rN, and
// same-value prints nothing because b is emptied first.
std::string RulesText(const DWARF_REG_TABLE& t) {
  std::string r;
  char b[96];
  if (t.Cfa.ValueType == DWARF_RULE_EXPRESSION) {
    r = "cfa expr";
  } else {
    snprintf(b, sizeof(b), "cfa r%u%+" PRId64, t.Cfa.Reg, t.Cfa.Offset);
    r = b;
  }
  for (uint32_t i = 0; i < t.NumRules; i++) {
    const DWARF_REG_RULE& u = t.paRules[i];
    b[0] = '\0';
    if (u.ValueType == DWARF_RULE_EXPRESSION) {
      snprintf(b, sizeof(b), " r%u=e", i);
    } else if (u.ValueType == DWARF_RULE_VAL_EXPRESSION) {
      snprintf(b, sizeof(b), " r%u=ve", i);
    } else if (u.OffsetRelative) {
      snprintf(b, sizeof(b), " r%u=%s%+" PRId64, i,
               u.ValueType == DWARF_RULE_VAL_OFFSET ? "v" : "c", u.Offset);
    } else if (u.Reg == DWARF_FRAME_UNDEFINED) {
      snprintf(b, sizeof(b), " r%u=u", i);
    } else if (u.Reg != DWARF_FRAME_SAME_VALUE) {
      snprintf(b, sizeof(b), " r%u=r%u", i, u.Reg);
    }
    r += b;
  }
  return r;
}

void Frames(DWARF_DEBUG* pDebug, std::string* pOut) {
  DWARF_CIE** papCie = NULL;
  DWARF_FDE** papFde = NULL;
  uint64_t NumCie = 0, NumFde = 0;
  DWARF_ERROR Err;
  if (dwarf_get_fde_list(pDebug, &papCie, &NumCie, &papFde, &NumFde, &Err) != DW_DLV_OK) {
    return;
  }
  // One rule buffer is reused for every query. NumRules is reset to its full size each time
  // because the reader may change it.
  std::vector<DWARF_REG_RULE> Rules(DWARF_FRAME_RULE_TABLE_SIZE);
  // The FDE lookup by address is exercised on every FDE's first address.
  for (uint64_t i = 0; i < NumFde; i++) {
    DWARF_FDE* f = papFde[i];
    if (pOut) {
      Add(pOut, "FDE 0x%" PRIx64 " [0x%" PRIx64 ",0x%" PRIx64 ") cie 0x%" PRIx64 "\n", f->Offset,
          f->InitLoc, f->InitLoc + f->AddrRange, f->CieOffset);
    }
    DWARF_FDE* pAt = NULL;
    uint64_t Lo, Hi;
    (void)dwarf_get_fde_at_pc(papFde, f->InitLoc, &pAt, &Lo, &Hi, &Err);
    // A code alignment of 0 would never advance Off, so 1 is used instead.
    uint64_t Step = f->pCie->CodeAlign ? f->pCie->CodeAlign : 1;
    uint64_t LastRow = ~(uint64_t)0;
    // Bounded: a damaged FDE may claim a huge range.
    uint64_t Limit = f->AddrRange / Step < 4096 ? f->AddrRange : 4096 * Step;
    for (uint64_t Off = 0; Off < Limit; Off += Step) {
      DWARF_REG_TABLE t = {};
      t.NumRules = (uint32_t)Rules.size();
      t.paRules = Rules.data();
      uint64_t Row = 0;
      if (dwarf_get_fde_info_for_all_regs3(f, f->InitLoc + Off, &t, &Row, &Err) != DW_DLV_OK) {
        if (pOut)
          Add(pOut, "  error\n");
        break;
      }
      uint8_t Type;
      uint64_t Rel, Reg, COff, RowPC;
      const uint8_t* pBlock;
      (void)dwarf_get_fde_info_for_cfa_reg3(f, f->InitLoc + Off, &Type, &Rel, &Reg, &COff, &pBlock,
                                            &RowPC, &Err);
      // Rows are printed only when the returned row changes, so each rule row appears once.
      // LastRow starts at all ones so the first row prints.
      if (Row != LastRow) {
        LastRow = Row;
        if (pOut)
          Add(pOut, "  ROW 0x%" PRIx64 " %s\n", Row, RulesText(t).c_str());
      }
    }
  }
}

// Asks for macro sets 0, 1, 2 and so on until the reader fails. Without output, every set is still
// fetched.
void Macros(DWARF_DEBUG* pDebug, std::string* pOut) {
  DWARF_ERROR Err;
  for (uint32_t SetNo = 0;; SetNo++) {
    uint64_t Count = 0;
    DWARF_MACRO_ENTRY* pa = NULL;
    if (dwarf_get_macro_details(pDebug, SetNo, 0, &Count, &pa, &Err) != DW_DLV_OK) {
      break;
    }
    if (pOut == NULL) {
      continue;
    }
    Add(pOut, "SET\n");
    for (uint64_t i = 0; i < Count; i++) {
      const DWARF_MACRO_ENTRY& e = pa[i];
      // Type codes are grouped into the DEF, UNDEF, START, END and IMPORT lines. Any other code
      // prints nothing.
      switch (e.Type) {
      case 1:
      case 5:
      case 8:
      case 11:
        Add(pOut, "DEF %" PRIu64 " %s\n", e.Line, Quote(e.sText).c_str());
        break;
      case 2:
      case 6:
      case 9:
      case 12:
        Add(pOut, "UNDEF %" PRIu64 " %s\n", e.Line, Quote(e.sText).c_str());
        break;
      case 3:
        Add(pOut, "START %" PRIu64 " %" PRIu64 "\n", e.Line, e.File);
        break;
      case 4:
        Add(pOut, "END\n");
        break;
      case 7:
      case 10:
        Add(pOut, "IMPORT 0x%x\n", e.Offset);
        break;
      default:
        break;
      }
    }
  }
}

} // namespace

// "info" prints the values of .debug_info DIEs. "dies" prints only the codes, but also walks
// .debug_types. An unknown view adds nothing and returns false.
bool DWARFDUMP_View(DWARF_DEBUG* pDebug, const std::string& View, std::string* pOut) {
  if (View == "info" || View == "dies") {
    // pyelftools, the oracle of the values, reads no type units of ".debug_types".
    Walker w{pDebug, pOut, View == "info"};
    w.Units(1);
    if (View == "dies") {
      w.Units(0);
    }
    return true;
  }
  if (View == "loc") {
    LocWalker w{pDebug, pOut};
    w.Run();
    return true;
  }
  if (View == "frames") {
    Frames(pDebug, pOut);
    return true;
  }
  if (View == "macro") {
    Macros(pDebug, pOut);
    return true;
  }
  if (View == "lines") {
    Lines(pDebug, pOut);
    return true;
  }
  return false;
}

// Runs every view with no output, so each decoder is reached on the input without building text.
// The robustness test and both fuzz targets call it on damaged files.
void DWARFDUMP_WalkAll(DWARF_DEBUG* pDebug) {
  Walker w{pDebug, NULL, true};
  w.Units(1);
  w.Units(0);
  Lines(pDebug, NULL);
  LocWalker l{pDebug, NULL};
  l.Run();
  Frames(pDebug, NULL);
  Macros(pDebug, NULL);
}
