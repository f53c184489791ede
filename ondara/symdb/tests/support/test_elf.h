// Test helpers of the DWARF reader's tests: open a file, bytes in memory or
// given sections through the symbol database's ELF loader (ELF_Open without
// the debug-information parse), whose section operations (symdb/elf.h) the
// reader then uses. At most two files are open at once, as in the loader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "symdb/elf.h"

// One section handed to TESTELF_FromSections; the bytes are copied.
typedef struct {
  const char* sName;
  const void* pData; // NULL: the section has no bytes in the file
  uint64_t Size;
  uint64_t Addr;
} TESTELF_SECTION;

// Opens an ELF file (32 or 64 bit, either byte order); NULL when the file
// cannot be read or is not a well-formed ELF file.
ELF_HANDLE TESTELF_OpenFile(const char* sPath);
// The same over bytes in memory (copied).
ELF_HANDLE TESTELF_OpenMemory(const uint8_t* pData, size_t Size);
// The bytes of a genuine ELF file made of the given sections (after the null
// section, and followed by ".shstrtab"); sections without data are SHT_NOBITS.
// ElfClass 1 or 2, Encoding ELF_ENC_LITTLE or ELF_ENC_BIG. Written to a file it
// opens with any ELF reader.
std::vector<uint8_t> TESTELF_BuildImage(const TESTELF_SECTION* paSec, size_t NumSec,
                                        uint8_t ElfClass, int Encoding);
// TESTELF_OpenMemory over TESTELF_BuildImage.
ELF_HANDLE TESTELF_FromSections(const TESTELF_SECTION* paSec, size_t NumSec, uint8_t ElfClass,
                                int Encoding);
void TESTELF_Close(ELF_HANDLE hFile);
