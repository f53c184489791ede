// The application's walk over a variable's tree, as its variable window makes
// it: each node's name, location, type name, file, size and signedness, a
// member's position, then the members and base classes of a structure, union
// or class and the elements of an array, to depth 32; a function-typed node
// ends its branch. The benchmark and the ELF-module fuzz target walk with it.
#pragma once

#include <cstdint>

#include "symdb/elf_symdb.h"

struct SYMDB_VAR_WALK {
  uint64_t MaxElems = UINT64_MAX; // array elements walked per array
  int64_t Budget = INT64_MAX;     // nodes still to walk
  bool Thorough = false;          // also ask each node's own tag and address ranges
  uint64_t Nodes = 0;             // nodes walked
};

// Depth of the application's variable tree.
constexpr int SYMDB_VAR_WALK_DEPTH = 32;

inline void SYMDB_WalkVar(SYMDB_VAR_WALK* w, ELF_SYM_HANDLE h, bool IsMember, int Depth) {
  if (h == 0 || Depth > SYMDB_VAR_WALK_DEPTH || w->Budget <= 0) {
    return;
  }
  w->Budget--;
  w->Nodes++;
  ELF_SYM_HANDLE t = ELF_SYM_GetType(h, 1);
  uint64_t Tag = ELF_SYM_GetTag(t);
  if (w->Thorough) {
    (void)ELF_SYM_GetTag(h);
  }
  if (Tag == 0x2E) {
    return;
  }
  (void)ELF_SYM_GetName(h);
  (void)ELF_SYM_GetLocation(h, ~0ull);
  (void)ELF_SYM_GetTypeName(h);
  (void)ELF_SYM_GetFileName(h);
  (void)ELF_SYM_GetSize(h);
  (void)ELF_SYM_IsSigned(h);
  if (w->Thorough) {
    ELF_ADDR_RANGE r[2];
    (void)ELF_SYM_GetAddrRange(h, 2, r);
  }
  if (IsMember) {
    (void)ELF_SYM_GetMemberOffset(h);
    (void)ELF_SYM_GetBitSize(h);
    (void)ELF_SYM_GetBitOffset(h);
  }
  if (Tag == 0x13 || Tag == 0x17 || Tag == 0x02) {
    int n = ELF_SYM_GetNumMembers(t);
    for (int i = 0; i < n && w->Budget > 0; i++) {
      SYMDB_WalkVar(w, ELF_SYM_GetMember(t, i), true, Depth + 1);
    }
    int b = ELF_SYM_GetNumBaseClasses(t);
    for (int i = 0; i < b && w->Budget > 0; i++) {
      SYMDB_WalkVar(w, ELF_SYM_GetBaseClass(t, i), true, Depth + 1);
    }
  } else if (Tag == 0x01) {
    ELF_ARRAY_INFO a = ELF_SYM_GetArrayInfo(t);
    ELF_SYM_HANDLE e = ELF_SYM_GetType(t, 0);
    for (uint64_t i = 0; i < a.NumElems && i < w->MaxElems && w->Budget > 0; i++) {
      SYMDB_WalkVar(w, e, false, Depth + 1);
    }
  }
}
