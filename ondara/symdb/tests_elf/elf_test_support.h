// Helpers of the symbol-database tests: fixtures, files, outside tools, and
// reading a program's bytes by address through the loader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "section_bytes.h"
#include "symdb/elf_symdb.h"

// Every compiled fixture (ours and the DWARF reader's), as paths.
std::vector<std::string> ELFT_Fixtures();
std::string ELFT_Fixture(const std::string& sName);      // ours, by name
std::string ELFT_DwarfFixture(const std::string& sName); // the reader's, by name
std::string ELFT_Base(const std::string& sPath);         // file name without folder and ".elf"

std::vector<uint8_t> ELFT_ReadFile(const std::string& sPath);
void ELFT_WriteFile(const std::string& sPath, const std::vector<uint8_t>& Bytes);
// A path in a fresh per-process temporary folder.
std::string ELFT_TempPath(const std::string& sName);
// Standard output of a shell command.
std::string ELFT_Run(const std::string& sCommand);
std::vector<std::string> ELFT_Lines(const std::string& sText);

// Index of the first ELF symbol with this name; -1 when none.
int64_t ELFT_FindSymbol(ELF_HANDLE hFile, const char* sName);
// Bytes of the image at a target address (from the section holding it);
// empty when no section with bytes holds the whole range.
std::vector<uint8_t> ELFT_BytesAt(ELF_HANDLE hFile, uint64_t Addr, uint64_t Size);
uint64_t ELFT_Load(const uint8_t* p, int Width, bool Big);
// The member of a structure type with this name; 0 when none.
ELF_SYM_HANDLE ELFT_Member(ELF_SYM_HANDLE hType, const char* sName);
// The global variable with this name; 0 when none.
ELF_SYM_HANDLE ELFT_Global(ELF_HANDLE hFile, const char* sName);

// A small ELF executable made in memory for the loader's edge cases.
typedef struct {
  std::string Name;
  uint32_t Type; // 1 PROGBITS, 2 SYMTAB, 3 STRTAB, 8 NOBITS ...
  uint64_t Flags;
  uint64_t Addr;
  std::vector<uint8_t> Data; // NOBITS: none, Size says how big
  uint64_t Size;             // used when Data is empty
  uint32_t Link;
  uint64_t EntSize;
} ELFT_SECTION;

typedef struct {
  uint32_t Name; // offset in the string table
  uint8_t Info;
  uint16_t Shndx;
  uint64_t Value;
  uint64_t Size;
} ELFT_SYMBOL;

// Sections follow the null section; ".shstrtab" is added last.
std::vector<uint8_t> ELFT_BuildElf(const std::vector<ELFT_SECTION>& Secs, bool Is64, bool Big);
// Writes a little-endian 32-bit executable with 16 bytes of ".data" at DataAddr and the hand-made
// ".debug_abbrev" and ".debug_info" into the temporary folder; returns its path.
std::string ELFT_WriteDebugElf(const std::string& sName, uint64_t DataAddr, const Bytes& Abbrev,
                               const Bytes& Info);
// The bytes of a symbol table of the class and byte order.
std::vector<uint8_t> ELFT_SymbolTable(const std::vector<ELFT_SYMBOL>& Syms, bool Is64, bool Big);
