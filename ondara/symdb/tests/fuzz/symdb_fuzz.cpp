// libFuzzer target (CMake target symdb_elf_fuzzer, binary symdb_fuzzer): the input is opened as
// an ELF file with full parsing, the application's query walk runs over it (every global's
// location, file and type tree to depth 32, the function and type lists), then every section,
// segment and symbol accessor, and the file is closed. Seed it with both fixture folders, e.g.
//   symdb_fuzzer -max_total_time=600 corpus/ <build>/ondara/symdb/tests/fixtures
//                <build>/ondara/symdb/tests_elf/fixtures/layout_*.elf
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "symdb/elf_private.h"
#include "var_walk.h"

namespace {

// The application shows the first elements of an array one by one; every element has the same
// type, so a few of them exercise the walk as well as millions would.
constexpr uint64_t kMaxElems = 4;
// Nodes walked per input: a small file whose types nest wide at every level would otherwise
// grow the walk exponentially with the depth, which says nothing of the queries.
constexpr int kBudget = 20000;

// Functions as a call-stack view asks of them: name, source, code ranges, the frame's location
// at its first instruction.
void WalkFunction(ELF_SYM_HANDLE h) {
  (void)ELF_SYM_GetName(h);
  (void)ELF_SYM_GetFileName(h);
  (void)ELF_SYM_GetTypeName(h);
  ELF_ADDR_RANGE ar[4];
  int n = ELF_SYM_GetAddrRange(h, 4, ar);
  (void)ELF_SYM_GetLocation(h, n > 0 ? ar[0].Start : ~0ull);
}

// The accessors promise that Size bytes are there to read: the sanitizer checks both ends.
void TouchBytes(const uint8_t* p, uint64_t Size) {
  if (p != nullptr && Size != 0) {
    volatile uint8_t Sink = p[0] ^ p[Size - 1];
    (void)Sink;
  }
}

void WalkTables(ELF_HANDLE h) {
  (void)ELF_GetDataEncoding(h);
  (void)ELF_GetClass(h);
  for (uint32_t i = 0; i < ELF_SEC_GetNumSections(h); i++) {
    const char* sName = ELF_SEC_GetName(h, i);
    (void)(sName != nullptr ? strlen(sName) : 0);
    (void)ELF_SEC_GetAddr(h, i);
    (void)ELF_SEC_GetFlags(h, i);
    TouchBytes(ELF_SEC_GetData(h, i), ELF_SEC_GetSize(h, i));
  }
  for (uint32_t i = 0; i < ELF_SEG_GetNumSegments(h); i++) {
    (void)ELF_SEG_GetType(h, i);
    (void)ELF_SEG_GetFlags(h, i);
    (void)ELF_SEG_GetVAddr(h, i);
    (void)ELF_SEG_GetPAddr(h, i);
    (void)ELF_SEG_GetMemSize(h, i);
    TouchBytes(ELF_SEG_GetData(h, i), ELF_SEG_GetFileSize(h, i));
  }
  for (uint32_t i = 0; i < ELF_GetNumSymbols(h); i++) {
    ELF_SYM_HANDLE s = ELF_GetSymbol(h, i);
    (void)ELF_SYM_GetName(s);
    (void)ELF_SYM_GetTag(s);
    (void)ELF_SYM_GetSize(s);
    (void)ELF_SYM_GetValue(s);
    (void)ELF_SYM_GetLocation(s, ~0ull);
    ELF_ADDR_RANGE r;
    (void)ELF_SYM_GetAddrRange(s, 1, &r);
  }
}

// One file for every run of this process; ELF_Open takes a path.
int InputFd() {
  static int Fd = -1;
  if (Fd < 0) {
    Fd = memfd_create("symdb_fuzz", 0);
    if (Fd < 0) {
      perror("memfd_create");
      abort();
    }
  }
  return Fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  int Fd = InputFd();
  if (ftruncate(Fd, 0) != 0 || pwrite(Fd, pData, Size, 0) != (ssize_t)Size) {
    abort();
  }
  char acPath[64];
  snprintf(acPath, sizeof(acPath), "/proc/self/fd/%d", Fd);
  ELF_HANDLE h = ELF_Open(acPath, 1);
  if (h == nullptr) {
    return 0;
  }
  SYMDB_VAR_WALK w;
  w.MaxElems = kMaxElems;
  w.Budget = kBudget;
  w.Thorough = true;
  uint32_t n = ELF_GetNumGlobalVars(h);
  for (uint32_t i = 0; i < n && w.Budget > 0; i++) {
    ELF_SYM_HANDLE g = ELF_GetGlobalVar(h, i);
    (void)ELF_SYM_GetLocation(g, ~0ull);
    (void)ELF_SYM_GetFileName(g);
    SYMDB_WalkVar(&w, g, false, 0);
  }
  uint64_t NumFuncs = _ELF_ListCount(h, DW_TAG_subprogram);
  for (uint64_t i = 0; i < NumFuncs && w.Budget > 0; i++, w.Budget--) {
    WalkFunction(_ELF_DieHandle(h, _ELF_ListAt(h, DW_TAG_subprogram, i)));
  }
  uint64_t NumTypes = _ELF_ListCount(h, 0x10);
  for (uint64_t i = 0; i < NumTypes && w.Budget > 0; i++) {
    SYMDB_WalkVar(&w, _ELF_DieHandle(h, _ELF_ListAt(h, 0x10, i)), false, 0);
  }
  // Units and namespaces: what a source or scope view names.
  static const int aiNamed[] = {DW_TAG_compile_unit, DW_TAG_namespace, DW_TAG_inlined_subroutine};
  for (int Selector : aiNamed) {
    uint64_t Num = _ELF_ListCount(h, Selector);
    for (uint64_t i = 0; i < Num && w.Budget > 0; i++, w.Budget--) {
      ELF_SYM_HANDLE s = _ELF_DieHandle(h, _ELF_ListAt(h, Selector, i));
      (void)ELF_SYM_GetName(s);
      (void)ELF_SYM_GetFileName(s);
    }
  }
  WalkTables(h);
  ELF_Close(h);
  return 0;
}
