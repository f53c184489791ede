// Test-side helpers over the symbol database's ELF loader: files and bytes in
// memory open through ELF_Open (without the debug-information parse), so the
// reader's tests use the production section operations; and genuine ELF
// images made of given sections.
#include "test_elf.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "symdb/elf_symdb.h"

// The 0 opens the file without the debug-information parse, so the reader's tests use only the
// loader's section operations.
ELF_HANDLE TESTELF_OpenFile(const char* sPath) {
  return ELF_Open(sPath, 0);
}

ELF_HANDLE TESTELF_OpenMemory(const uint8_t* pData, size_t Size) {
  // The loader reads files, so the bytes go through a temporary one.
  char acPath[] = "/tmp/symdb_testelf_XXXXXX";
  // mkstemp fills in the XXXXXX part and creates the file, so two tests opening bytes at once get
  // different paths; on failure nothing is written and NULL is returned.
  int fd = mkstemp(acPath);
  if (fd < 0) {
    return NULL;
  }
  size_t Done = 0;
  // write may take fewer bytes than asked, so the loop goes on until all are written; a zero or
  // failing write stops it, and the Done != Size check below then returns NULL without opening.
  while (Done < Size) {
    ssize_t n = write(fd, pData + Done, Size - Done);
    if (n <= 0) {
      break;
    }
    Done += (size_t)n;
  }
  close(fd);
  ELF_HANDLE h = Done == Size ? ELF_Open(acPath, 0) : NULL;
  // The temporary file is removed whether or not the open succeeded.
  unlink(acPath);
  return h;
}

// Writes the low Width bytes of v at Off, growing the image when needed; v = 0x1234 with Width 2
// gives 12 34 when Big and 34 12 otherwise.
static void _Put(std::vector<uint8_t>* pImg, size_t Off, uint64_t v, int Width, bool Big) {
  if (pImg->size() < Off + (size_t)Width) {
    pImg->resize(Off + (size_t)Width);
  }
  for (int i = 0; i < Width; i++) {
    int Shift = Big ? 8 * (Width - 1 - i) : 8 * i;
    (*pImg)[Off + (size_t)i] = (uint8_t)(v >> Shift);
  }
}

std::vector<uint8_t> TESTELF_BuildImage(const TESTELF_SECTION* paSec, size_t NumSec,
                                        uint8_t ElfClass, int Encoding) {
  // ElfClass 2 is ELFCLASS64; 64 and 52 are the ELF header sizes and 64 and 40 the section header
  // entry sizes of the two classes.
  const bool Is64 = ElfClass == 2;
  const bool Big = Encoding == ELF_ENC_BIG;
  const size_t EhSize = Is64 ? 64 : 52;
  const size_t ShEntSize = Is64 ? 64 : 40;
  const uint64_t SHT_PROGBITS = 1, SHT_STRTAB = 3, SHT_NOBITS = 8;
  std::vector<uint8_t> Img(EhSize, 0);
  // Section names, then the sections' bytes, then the header table.
  std::vector<uint8_t> Names(1, 0);
  std::vector<uint64_t> NameOff, DataOff;
  for (size_t i = 0; i < NumSec; i++) {
    NameOff.push_back(Names.size());
    const char* n = paSec[i].sName;
    Names.insert(Names.end(), n, n + strlen(n) + 1);
  }
  uint64_t ShStrName = Names.size();
  const char* sShStr = ".shstrtab";
  Names.insert(Names.end(), sShStr, sShStr + strlen(sShStr) + 1);
  // A section without data adds no bytes but still records the current offset.
  for (size_t i = 0; i < NumSec; i++) {
    DataOff.push_back(Img.size());
    if (paSec[i].pData != nullptr) {
      const uint8_t* p = (const uint8_t*)paSec[i].pData;
      Img.insert(Img.end(), p, p + paSec[i].Size);
    }
  }
  uint64_t ShStrOff = Img.size();
  Img.insert(Img.end(), Names.begin(), Names.end());
  // Padding to 8 keeps the section header table aligned for either class.
  while (Img.size() % 8) {
    Img.push_back(0);
  }
  uint64_t ShOff = Img.size();
  // The null section, the given sections and ".shstrtab": with NumSec 3, ShNum is 5.
  size_t ShNum = NumSec + 2;
  Img.resize(Img.size() + ShNum * ShEntSize, 0);
  // Field offsets are those of Elf32_Shdr and Elf64_Shdr; flags, link, info and entry size stay
  // zero.
  auto Header = [&](size_t Idx, uint64_t Name, uint64_t Type, uint64_t Addr, uint64_t Off,
                    uint64_t Size) {
    size_t h = (size_t)ShOff + Idx * ShEntSize;
    _Put(&Img, h, Name, 4, Big);
    _Put(&Img, h + 4, Type, 4, Big);
    _Put(&Img, h + (Is64 ? 16 : 12), Addr, Is64 ? 8 : 4, Big);
    _Put(&Img, h + (Is64 ? 24 : 16), Off, Is64 ? 8 : 4, Big);
    _Put(&Img, h + (Is64 ? 32 : 20), Size, Is64 ? 8 : 4, Big);
    _Put(&Img, h + (Is64 ? 48 : 32), 1, Is64 ? 8 : 4, Big); // alignment
  };
  for (size_t i = 0; i < NumSec; i++) {
    bool NoBits = paSec[i].pData == nullptr;
    Header(i + 1, NameOff[i], NoBits ? SHT_NOBITS : SHT_PROGBITS, paSec[i].Addr,
           NoBits ? 0 : DataOff[i], paSec[i].Size);
  }
  Header(NumSec + 1, ShStrName, SHT_STRTAB, 0, ShStrOff, Names.size());
  // Magic, class, data encoding (2 big, 1 little) and identification version 1.
  const uint8_t Ident[8] = {0x7F, 'E', 'L', 'F', ElfClass, (uint8_t)(Big ? 2 : 1), 1, 0};
  memcpy(Img.data(), Ident, sizeof(Ident));
  _Put(&Img, 16, 2, 2, Big);              // ET_EXEC
  _Put(&Img, 18, Is64 ? 62 : 40, 2, Big); // x86-64 / Arm
  _Put(&Img, 20, 1, 4, Big);              // version
  // e_phoff stays 0, so the image has no program headers.
  _Put(&Img, Is64 ? 40 : 32, ShOff, Is64 ? 8 : 4, Big);
  _Put(&Img, Is64 ? 52 : 40, EhSize, 2, Big);
  _Put(&Img, Is64 ? 58 : 46, ShEntSize, 2, Big);
  _Put(&Img, Is64 ? 60 : 48, ShNum, 2, Big);
  // e_shstrndx points at ".shstrtab", the last header: 4 when NumSec is 3.
  _Put(&Img, Is64 ? 62 : 50, NumSec + 1, 2, Big);
  return Img;
}

ELF_HANDLE TESTELF_FromSections(const TESTELF_SECTION* paSec, size_t NumSec, uint8_t ElfClass,
                                int Encoding) {
  std::vector<uint8_t> Img = TESTELF_BuildImage(paSec, NumSec, ElfClass, Encoding);
  return TESTELF_OpenMemory(Img.data(), Img.size());
}

void TESTELF_Close(ELF_HANDLE hFile) {
  ELF_Close(hFile);
}
