// Test-only ELF loader, hand-parsed so that it accepts any bytes without
// reading outside them (the robustness tests feed it damaged files).
#include "test_elf.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

struct TESTELF_SEC {
  std::string Name;
  bool HasName;
  uint64_t Addr;
  uint64_t Size;
  int64_t Offset; // into the image; -1: no bytes
};

// The test loader's own record. It is not the production ELF_FILE (the real
// loader defines that one); handles are converted at this file's edge.
struct TESTELF_FILE {
  std::vector<uint8_t> Image;
  uint8_t Class;
  int Encoding;
  std::vector<TESTELF_SEC> Secs;
};

static uint64_t _Get(const TESTELF_FILE* f, uint64_t Off, int Width) {
  uint64_t v = 0;
  for (int i = 0; i < Width; i++) {
    int k = f->Encoding == ELF_ENC_BIG ? i : Width - 1 - i;
    v = (v << 8) | f->Image[Off + (uint64_t)k];
  }
  return v;
}

static bool _Fits(uint64_t Off, uint64_t Len, uint64_t Size) {
  return Off <= Size && Len <= Size - Off;
}

static ELF_HANDLE _Handle(TESTELF_FILE* f) {
  return reinterpret_cast<ELF_HANDLE>(f);
}

static TESTELF_FILE* _File(ELF_HANDLE h) {
  return reinterpret_cast<TESTELF_FILE*>(h);
}

static TESTELF_FILE* _Parse(std::vector<uint8_t>&& Bytes) {
  TESTELF_FILE* f = new TESTELF_FILE();
  f->Image = std::move(Bytes);
  const std::vector<uint8_t>& b = f->Image;
  if (b.size() < 52 ||
      memcmp(b.data(),
             "\x7f"
             "ELF",
             4) != 0 ||
      (b[4] != 1 && b[4] != 2) || (b[5] != 1 && b[5] != 2)) {
    delete f;
    return NULL;
  }
  f->Class = b[4];
  f->Encoding = b[5] == 2 ? ELF_ENC_BIG : ELF_ENC_LITTLE;
  bool Is64 = f->Class == 2;
  if (Is64 && b.size() < 64) {
    delete f;
    return NULL;
  }
  uint64_t ShOff = Is64 ? _Get(f, 0x28, 8) : _Get(f, 0x20, 4);
  uint64_t ShEntSize = _Get(f, Is64 ? 0x3A : 0x2E, 2);
  uint64_t ShNum = _Get(f, Is64 ? 0x3C : 0x30, 2);
  uint64_t ShStrNdx = _Get(f, Is64 ? 0x3E : 0x32, 2);
  uint64_t MinEnt = Is64 ? 64 : 40;
  if (ShNum == 0 || ShOff == 0) {
    return f; // no sections
  }
  if (ShEntSize < MinEnt || ShNum > b.size() / ShEntSize ||
      !_Fits(ShOff, ShNum * ShEntSize, b.size())) {
    delete f;
    return NULL;
  }
  struct Raw {
    uint64_t Name, Type, Addr, Offset, Size;
  };
  std::vector<Raw> Raws;
  for (uint64_t i = 0; i < ShNum; i++) {
    uint64_t h = ShOff + i * ShEntSize;
    Raw r;
    r.Name = _Get(f, h, 4);
    r.Type = _Get(f, h + 4, 4);
    r.Addr = Is64 ? _Get(f, h + 16, 8) : _Get(f, h + 12, 4);
    r.Offset = Is64 ? _Get(f, h + 24, 8) : _Get(f, h + 16, 4);
    r.Size = Is64 ? _Get(f, h + 32, 8) : _Get(f, h + 20, 4);
    Raws.push_back(r);
  }
  const Raw* pStr = ShStrNdx < ShNum ? &Raws[ShStrNdx] : NULL;
  for (const Raw& r : Raws) {
    TESTELF_SEC s;
    s.HasName = false;
    if (pStr != NULL && _Fits(pStr->Offset, pStr->Size, b.size()) && r.Name < pStr->Size) {
      const char* p = (const char*)b.data() + pStr->Offset + r.Name;
      const void* pNul = memchr(p, 0, pStr->Size - r.Name);
      if (pNul != NULL) {
        s.Name.assign(p, (const char*)pNul - p);
        s.HasName = true;
      }
    }
    s.Addr = r.Addr;
    s.Size = r.Size;
    const uint64_t SHT_NOBITS = 8;
    s.Offset = (r.Type != SHT_NOBITS && r.Type != 0 && _Fits(r.Offset, r.Size, b.size()))
                   ? (int64_t)r.Offset
                   : -1;
    f->Secs.push_back(s);
  }
  return f;
}

ELF_HANDLE TESTELF_OpenMemory(const uint8_t* pData, size_t Size) {
  return _Handle(_Parse(std::vector<uint8_t>(pData, pData + Size)));
}

ELF_HANDLE TESTELF_OpenFile(const char* sPath) {
  FILE* fp = fopen(sPath, "rb");
  if (fp == NULL) {
    return NULL;
  }
  std::vector<uint8_t> Bytes;
  uint8_t Buf[65536];
  size_t n;
  while ((n = fread(Buf, 1, sizeof(Buf), fp)) > 0) {
    Bytes.insert(Bytes.end(), Buf, Buf + n);
  }
  fclose(fp);
  return _Handle(_Parse(std::move(Bytes)));
}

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
  for (size_t i = 0; i < NumSec; i++) {
    DataOff.push_back(Img.size());
    if (paSec[i].pData != nullptr) {
      const uint8_t* p = (const uint8_t*)paSec[i].pData;
      Img.insert(Img.end(), p, p + paSec[i].Size);
    }
  }
  uint64_t ShStrOff = Img.size();
  Img.insert(Img.end(), Names.begin(), Names.end());
  while (Img.size() % 8) {
    Img.push_back(0);
  }
  uint64_t ShOff = Img.size();
  size_t ShNum = NumSec + 2;
  Img.resize(Img.size() + ShNum * ShEntSize, 0);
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
  const uint8_t Ident[8] = {0x7F, 'E', 'L', 'F', ElfClass, (uint8_t)(Big ? 2 : 1), 1, 0};
  memcpy(Img.data(), Ident, sizeof(Ident));
  _Put(&Img, 16, 2, 2, Big);              // ET_EXEC
  _Put(&Img, 18, Is64 ? 62 : 40, 2, Big); // x86-64 / Arm
  _Put(&Img, 20, 1, 4, Big);              // version
  _Put(&Img, Is64 ? 40 : 32, ShOff, Is64 ? 8 : 4, Big);
  _Put(&Img, Is64 ? 52 : 40, EhSize, 2, Big);
  _Put(&Img, Is64 ? 58 : 46, ShEntSize, 2, Big);
  _Put(&Img, Is64 ? 60 : 48, ShNum, 2, Big);
  _Put(&Img, Is64 ? 62 : 50, NumSec + 1, 2, Big);
  return Img;
}

ELF_HANDLE TESTELF_FromSections(const TESTELF_SECTION* paSec, size_t NumSec, uint8_t ElfClass,
                                int Encoding) {
  return _Handle(_Parse(TESTELF_BuildImage(paSec, NumSec, ElfClass, Encoding)));
}

void TESTELF_Close(ELF_HANDLE hFile) {
  delete _File(hFile);
}

int ELF_GetDataEncoding(ELF_HANDLE hFile) {
  return hFile ? _File(hFile)->Encoding : ELF_ENC_UNKNOWN;
}

uint8_t ELF_GetClass(ELF_HANDLE hFile) {
  return hFile ? _File(hFile)->Class : 0;
}

uint32_t ELF_SEC_GetNumSections(ELF_HANDLE hFile) {
  return hFile ? (uint32_t)_File(hFile)->Secs.size() : 0;
}

const char* ELF_SEC_GetName(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= _File(hFile)->Secs.size() || !_File(hFile)->Secs[Index].HasName) {
    return NULL;
  }
  return _File(hFile)->Secs[Index].Name.c_str();
}

uint64_t ELF_SEC_GetAddr(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= _File(hFile)->Secs.size()) {
    return ~(uint64_t)0;
  }
  return _File(hFile)->Secs[Index].Addr;
}

uint64_t ELF_SEC_GetSize(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= _File(hFile)->Secs.size()) {
    return 0;
  }
  const TESTELF_SEC& s = _File(hFile)->Secs[Index];
  uint64_t Room = ~(uint64_t)0 - s.Addr;
  return s.Size > Room ? Room : s.Size;
}

const uint8_t* ELF_SEC_GetData(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= _File(hFile)->Secs.size() || _File(hFile)->Secs[Index].Offset < 0) {
    return NULL;
  }
  return _File(hFile)->Image.data() + _File(hFile)->Secs[Index].Offset;
}
