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

struct ELF_FILE {
  std::vector<uint8_t> Image;
  uint8_t Class;
  int Encoding;
  std::vector<TESTELF_SEC> Secs;
};

static uint64_t _Get(const ELF_FILE* f, uint64_t Off, int Width) {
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

static ELF_FILE* _Parse(std::vector<uint8_t>&& Bytes) {
  ELF_FILE* f = new ELF_FILE();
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
  return _Parse(std::vector<uint8_t>(pData, pData + Size));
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
  return _Parse(std::move(Bytes));
}

ELF_HANDLE TESTELF_FromSections(const TESTELF_SECTION* paSec, size_t NumSec, uint8_t ElfClass,
                                int Encoding) {
  ELF_FILE* f = new ELF_FILE();
  f->Class = ElfClass;
  f->Encoding = Encoding;
  TESTELF_SEC Null = {"", true, 0, 0, -1};
  f->Secs.push_back(Null);
  for (size_t i = 0; i < NumSec; i++) {
    TESTELF_SEC s;
    s.Name = paSec[i].sName;
    s.HasName = true;
    s.Addr = paSec[i].Addr;
    s.Size = paSec[i].Size;
    s.Offset = -1;
    if (paSec[i].pData != NULL) {
      s.Offset = (int64_t)f->Image.size();
      const uint8_t* p = (const uint8_t*)paSec[i].pData;
      f->Image.insert(f->Image.end(), p, p + paSec[i].Size);
    }
    f->Secs.push_back(s);
  }
  if (f->Image.empty()) {
    f->Image.push_back(0); // data() of a zero-length section must not be NULL
  }
  return f;
}

void TESTELF_Close(ELF_HANDLE hFile) {
  delete hFile;
}

int ELF_GetDataEncoding(ELF_HANDLE hFile) {
  return hFile ? hFile->Encoding : ELF_ENC_UNKNOWN;
}

uint8_t ELF_GetClass(ELF_HANDLE hFile) {
  return hFile ? hFile->Class : 0;
}

uint32_t ELF_SEC_GetNumSections(ELF_HANDLE hFile) {
  return hFile ? (uint32_t)hFile->Secs.size() : 0;
}

const char* ELF_SEC_GetName(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= hFile->Secs.size() || !hFile->Secs[Index].HasName) {
    return NULL;
  }
  return hFile->Secs[Index].Name.c_str();
}

uint64_t ELF_SEC_GetAddr(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= hFile->Secs.size()) {
    return ~(uint64_t)0;
  }
  return hFile->Secs[Index].Addr;
}

uint64_t ELF_SEC_GetSize(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= hFile->Secs.size()) {
    return 0;
  }
  const TESTELF_SEC& s = hFile->Secs[Index];
  uint64_t Room = ~(uint64_t)0 - s.Addr;
  return s.Size > Room ? Room : s.Size;
}

const uint8_t* ELF_SEC_GetData(ELF_HANDLE hFile, uint32_t Index) {
  if (hFile == NULL || Index >= hFile->Secs.size() || hFile->Secs[Index].Offset < 0) {
    return NULL;
  }
  return hFile->Image.data() + hFile->Secs[Index].Offset;
}
