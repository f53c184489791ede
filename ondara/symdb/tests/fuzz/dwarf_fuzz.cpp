// libFuzzer target (CMake target symdb_dwarf_fuzzer, binary dwarf_fuzzer): an ELF file is opened
// and everything the DWARF reader offers is walked. Seed it with the fixtures, e.g.
//   dwarf_fuzzer -max_total_time=600 corpus/ <build>/ondara/symdb/tests/fixtures
#include <cstddef>
#include <cstdint>

#include "dwarf_dump.h"
#include "test_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  ELF_HANDLE h = TESTELF_OpenMemory(pData, Size);
  if (h == nullptr) {
    return 0;
  }
  DWARF_DEBUG* pDebug = nullptr;
  DWARF_ERROR Err;
  if (dwarf_elf_init(h, DWARF_MODE_READ, nullptr, nullptr, &pDebug, &Err) == DW_DLV_OK) {
    DWARFDUMP_WalkAll(pDebug);
    dwarf_close(pDebug);
  }
  TESTELF_Close(h);
  return 0;
}
