// Test-only dump of the DWARF reader's views.
#include "dwarf_dump.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <vector>

namespace {

// Bounds of the tree walk: deeper nesting than this is not real C or C++.
const int kMaxDepth = 64;
const uint64_t kMaxDies = 1000000;

void Add(std::string* pOut, const char* sFmt, ...) {
  char acBuf[1024];
  va_list ap;
  va_start(ap, sFmt);
  vsnprintf(acBuf, sizeof(acBuf), sFmt, ap);
  va_end(ap);
  *pOut += acBuf;
}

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

struct Walker {
  DWARF_DEBUG* pDebug;
  std::string* pOut; // NULL: walk only
  bool Values;
  uint64_t NumDies = 0;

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
    if (++NumDies > kMaxDies || Depth >= kMaxDepth) {
      return;
    }
    DWARF_DIE* pChild = NULL;
    DWARF_ERROR Err;
    if (dwarf_child_b(pDie, &pChild, IsInfo, &Err) != DW_DLV_OK) {
      return;
    }
    Siblings(pChild, Depth + 1, IsInfo);
  }

  // Walks pFirst and its siblings; takes ownership of pFirst.
  void Siblings(DWARF_DIE* pFirst, int Depth, int IsInfo) {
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
      if (pNext->Offset <= Prev || NumDies > kMaxDies) {
        dwarf_release(pDebug, pNext, DW_DLA_DIE, NULL);
        break;
      }
      pCur = pNext;
    }
  }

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

}  // namespace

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
  return false;
}

void DWARFDUMP_WalkAll(DWARF_DEBUG* pDebug) {
  Walker w{pDebug, NULL, true};
  w.Units(1);
  w.Units(0);
}
