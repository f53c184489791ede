// symdb_dwarfdump: prints a normalised view of what the DWARF reader decodes
// from an ELF file, for the end-to-end comparisons with independent tools.
//
//   symdb_dwarfdump <view> <file>     views: see dwarf_dump.h
//
// Reader errors go to standard error as "error <code> <name> <function> texts".
#include <cstdio>
#include <string>

#include "dwarf_dump.h"
#include "test_elf.h"

static void _OnError(DWARF_ERROR Error, DWARF_ERROR_ARG* pArg) {
  const char* sName = dwarf_errname(Error.Code);
  fprintf(stderr, "error %d %s %s", Error.Code, sName ? sName : "?", Error.sFunc);
  if (pArg != NULL) {
    for (int i = 0; i < 3; i++) {
      if (pArg->apText[i] != NULL) {
        fprintf(stderr, " '%s'", pArg->apText[i]);
      }
    }
    pArg->NumTexts = 0;
    pArg->apText[0] = pArg->apText[1] = pArg->apText[2] = NULL;
  }
  fprintf(stderr, "\n");
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: symdb_dwarfdump <view> <file>\n");
    return 2;
  }
  ELF_HANDLE hFile = TESTELF_OpenFile(argv[2]);
  if (hFile == NULL) {
    fprintf(stderr, "cannot read ELF file %s\n", argv[2]);
    return 1;
  }
  DWARF_ERROR_ARG Arg = {};
  DWARF_DEBUG* pDebug = NULL;
  int Ret = dwarf_elf_init(hFile, DWARF_MODE_READ, _OnError, &Arg, &pDebug, NULL);
  if (Ret != DW_DLV_OK) {
    fprintf(stderr, "dwarf_elf_init: %d\n", Ret);
    TESTELF_Close(hFile);
    return 1;
  }
  std::string Out;
  bool Known = DWARFDUMP_View(pDebug, argv[1], &Out);
  dwarf_close(pDebug);
  TESTELF_Close(hFile);
  if (!Known) {
    fprintf(stderr, "unknown view %s\n", argv[1]);
    return 2;
  }
  fwrite(Out.data(), 1, Out.size(), stdout);
  return 0;
}
