/*
 * Test helpers that find fixture executables, read and write files, run shell commands and look up
 * symbols, globals and members through the loader's API. They also build small ELF images in
 * memory. ELFT_WriteDebugElf lists its sections, ELFT_BuildElf lays out their data, the name table
 * and the headers, and ELFT_TempPath with ELFT_WriteFile puts the image on disk. All temporary
 * files of one process share a single folder that is made on first use and removed at exit.
 */
#include "elf_test_support.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>

// Adds each entry longer than four characters that ends in ".elf", except names starting with
// "many_sections". A directory that cannot be opened adds nothing.
static void _Collect(const char* sDir, std::vector<std::string>* pOut) {
  DIR* d = opendir(sDir);
  if (d == NULL) {
    return;
  }
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".elf") == 0 &&
        n.rfind("many_sections", 0) != 0) {
      pOut->push_back(std::string(sDir) + "/" + n);
    }
  }
  closedir(d);
}

std::vector<std::string> ELFT_Fixtures() {
  std::vector<std::string> v;
  _Collect(ELFT_FIXTURE_DIR, &v);
  _Collect(ELFT_DWARF_FIXTURE_DIR, &v);
  // readdir returns entries in no defined order, so sorting keeps the fixture order the same from
  // run to run.
  std::sort(v.begin(), v.end());
  return v;
}

std::string ELFT_Fixture(const std::string& sName) {
  return std::string(ELFT_FIXTURE_DIR) + "/" + sName + ".elf";
}

std::string ELFT_DwarfFixture(const std::string& sName) {
  return std::string(ELFT_DWARF_FIXTURE_DIR) + "/" + sName + ".elf";
}

std::string ELFT_Base(const std::string& sPath) {
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole string is kept.
  std::string s = sPath.substr(sPath.rfind('/') + 1);
  // Drops the last four characters whatever they are, so "dir/a.elf" gives "a". A name of four
  // characters or fewer is returned whole.
  return s.size() > 4 ? s.substr(0, s.size() - 4) : s;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ELFT_ReadFile(const std::string& sPath) {
  std::vector<uint8_t> v;
  FILE* f = fopen(sPath.c_str(), "rb");
  if (f == NULL) {
    return v;
  }
  uint8_t ab[65536];
  size_t n;
  while ((n = fread(ab, 1, sizeof(ab), f)) > 0) {
    v.insert(v.end(), ab, ab + n);
  }
  fclose(f);
  return v;
}

// Open failures are ignored and the short-write result of fwrite is not checked.
void ELFT_WriteFile(const std::string& sPath, const std::vector<uint8_t>& Bytes) {
  FILE* f = fopen(sPath.c_str(), "wb");
  if (f != NULL) {
    if (!Bytes.empty()) {
      fwrite(Bytes.data(), 1, Bytes.size(), f);
    }
    fclose(f);
  }
}

// One directory per test process, removed with what it holds when the
// process that made it exits (not by a forked child).
struct _ELFT_TEMP_DIR {
  std::string sPath;
  pid_t Owner = 0;
  ~_ELFT_TEMP_DIR() {
    if (!sPath.empty() && getpid() == Owner) {
      std::error_code Ignored;
      std::filesystem::remove_all(sPath, Ignored);
    }
  }
};

std::string ELFT_TempPath(const std::string& sName) {
  // The function-local static is made on first call and its destructor runs at process exit.
  static _ELFT_TEMP_DIR Dir;
  if (Dir.sPath.empty()) {
    std::string Pattern = (std::filesystem::temp_directory_path() / "symdb_elf_XXXXXX").string();
    // mkdtemp replaces the X's in place, hence the writable buffer. On failure sPath stays empty,
    // so every later call tries again and meanwhile falls back to the shared temporary folder.
    if (mkdtemp(Pattern.data()) != NULL) {
      Dir.sPath = Pattern;
      Dir.Owner = getpid();
    } else {
      return std::filesystem::temp_directory_path().string() + "/" + sName;
    }
  }
  return Dir.sPath + "/" + sName;
}

// Only standard output is captured; standard error and the exit status are not.
std::string ELFT_Run(const std::string& sCommand) {
  std::string Out;
  FILE* p = popen(sCommand.c_str(), "r");
  if (p == NULL) {
    return Out;
  }
  char ac[4096];
  size_t n;
  while ((n = fread(ac, 1, sizeof(ac), p)) > 0) {
    Out.append(ac, n);
  }
  pclose(p);
  return Out;
}

// getline drops each newline, so a trailing newline adds no empty last line and empty text gives
// no lines.
std::vector<std::string> ELFT_Lines(const std::string& sText) {
  std::vector<std::string> v;
  std::istringstream In(sText);
  std::string Line;
  while (std::getline(In, Line)) {
    v.push_back(Line);
  }
  return v;
}

int64_t ELFT_FindSymbol(ELF_HANDLE hFile, const char* sName) {
  uint32_t n = ELF_GetNumSymbols(hFile);
  for (uint32_t i = 0; i < n; i++) {
    const char* s = ELF_SYM_GetName(ELF_GetSymbol(hFile, i));
    if (s != NULL && strcmp(s, sName) == 0) {
      return i;
    }
  }
  return -1;
}

std::vector<uint8_t> ELFT_BytesAt(ELF_HANDLE hFile, uint64_t Addr, uint64_t Size) {
  uint32_t n = ELF_SEC_GetNumSections(hFile);
  // Index 0 is the null section header, so the scan starts at 1.
  for (uint32_t i = 1; i < n; i++) {
    uint64_t a = ELF_SEC_GetAddr(hFile, i), s = ELF_SEC_GetSize(hFile, i);
    const uint8_t* p = ELF_SEC_GetData(hFile, i);
    // Flag bit 2 is SHF_ALLOC. The range test runs after Addr >= a, so it cannot underflow. For a
    // section at 0x1000 of size 0x100, Addr 0x10F0 with Size 0x10 ends exactly at the section end
    // and fits, while Size 0x11 does not.
    if (p != NULL && (ELF_SEC_GetFlags(hFile, i) & 2) && Addr >= a && Addr - a + Size <= s) {
      return std::vector<uint8_t>(p + (Addr - a), p + (Addr - a) + Size);
    }
  }
  return {};
}

uint64_t ELFT_Load(const uint8_t* p, int Width, bool Big) {
  uint64_t v = 0;
  for (int i = 0; i < Width; i++) {
    // Big-endian takes p[0] as the most significant byte, little-endian starts from p[Width-1].
    // For example, {0x34, 0x12} little-endian with Width 2 gives 0x1234.
    v = (v << 8) | p[Big ? i : Width - 1 - i];
  }
  return v;
}

ELF_SYM_HANDLE ELFT_Member(ELF_SYM_HANDLE hType, const char* sName) {
  int n = ELF_SYM_GetNumMembers(hType);
  for (int i = 0; i < n; i++) {
    ELF_SYM_HANDLE m = ELF_SYM_GetMember(hType, i);
    const char* s = ELF_SYM_GetName(m);
    if (s != NULL && strcmp(s, sName) == 0) {
      return m;
    }
  }
  return 0;
}

ELF_SYM_HANDLE ELFT_Global(ELF_HANDLE hFile, const char* sName) {
  uint32_t n = ELF_GetNumGlobalVars(hFile);
  for (uint32_t i = 0; i < n; i++) {
    ELF_SYM_HANDLE h = ELF_GetGlobalVar(hFile, i);
    const char* s = ELF_SYM_GetName(h);
    if (s != NULL && strcmp(s, sName) == 0) {
      return h;
    }
  }
  return 0;
}

// Grows the vector with zeros to fit, then stores the low Width bytes of v; higher bits are
// dropped.
static void _Put(std::vector<uint8_t>* p, size_t Off, uint64_t v, int Width, bool Big) {
  if (p->size() < Off + (size_t)Width) {
    p->resize(Off + (size_t)Width);
  }
  for (int i = 0; i < Width; i++) {
    (*p)[Off + (size_t)i] = (uint8_t)(v >> (Big ? 8 * (Width - 1 - i) : 8 * i));
  }
}

std::vector<uint8_t> ELFT_SymbolTable(const std::vector<ELFT_SYMBOL>& Syms, bool Is64, bool Big) {
  std::vector<uint8_t> v;
  // Entries are Elf64_Sym or Elf32_Sym. The 64-bit form puts info and section index before value
  // and size; byte 5 stays zero.
  size_t Ent = Is64 ? 24 : 16;
  for (size_t i = 0; i < Syms.size(); i++) {
    const ELFT_SYMBOL& s = Syms[i];
    size_t o = i * Ent;
    _Put(&v, o, s.Name, 4, Big);
    if (Is64) {
      _Put(&v, o + 4, s.Info, 1, Big);
      _Put(&v, o + 6, s.Shndx, 2, Big);
      _Put(&v, o + 8, s.Value, 8, Big);
      _Put(&v, o + 16, s.Size, 8, Big);
    } else {
      _Put(&v, o + 4, s.Value, 4, Big);
      _Put(&v, o + 8, s.Size, 4, Big);
      _Put(&v, o + 12, s.Info, 1, Big);
      _Put(&v, o + 14, s.Shndx, 2, Big);
    }
  }
  return v;
}

std::vector<uint8_t> ELFT_BuildElf(const std::vector<ELFT_SECTION>& Secs, bool Is64, bool Big) {
  size_t EhSize = Is64 ? 64 : 52, ShEnt = Is64 ? 64 : 40;
  std::vector<uint8_t> Img(EhSize, 0);
  // The leading NUL makes offset 0 the empty name, which the null section header uses.
  std::vector<uint8_t> Names(1, 0);
  std::vector<uint64_t> NameOff, DataOff;
  for (const auto& s : Secs) {
    NameOff.push_back(Names.size());
    Names.insert(Names.end(), s.Name.begin(), s.Name.end());
    Names.push_back(0);
  }
  uint64_t ShStrName = Names.size();
  const std::string sShStr = ".shstrtab";
  Names.insert(Names.end(), sShStr.begin(), sShStr.end());
  Names.push_back(0);
  for (const auto& s : Secs) {
    // Each section's data starts on an 8-byte file offset.
    while (Img.size() % 8) {
      Img.push_back(0);
    }
    DataOff.push_back(Img.size());
    Img.insert(Img.end(), s.Data.begin(), s.Data.end());
  }
  uint64_t ShStrOff = Img.size();
  Img.insert(Img.end(), Names.begin(), Names.end());
  while (Img.size() % 8) {
    Img.push_back(0);
  }
  uint64_t ShOff = Img.size();
  // Two extra entries: the null section at index 0 and ".shstrtab" at the end.
  size_t ShNum = Secs.size() + 2;
  Img.resize(Img.size() + ShNum * ShEnt, 0);
  // sh_info and sh_addralign are never written and stay zero.
  auto Header = [&](size_t Idx, uint64_t Name, uint64_t Type, uint64_t Flags, uint64_t Addr,
                    uint64_t Off, uint64_t Size, uint64_t Link, uint64_t EntSize) {
    size_t h = (size_t)ShOff + Idx * ShEnt;
    _Put(&Img, h, Name, 4, Big);
    _Put(&Img, h + 4, Type, 4, Big);
    _Put(&Img, h + 8, Flags, Is64 ? 8 : 4, Big);
    _Put(&Img, h + (Is64 ? 16 : 12), Addr, Is64 ? 8 : 4, Big);
    _Put(&Img, h + (Is64 ? 24 : 16), Off, Is64 ? 8 : 4, Big);
    _Put(&Img, h + (Is64 ? 32 : 20), Size, Is64 ? 8 : 4, Big);
    _Put(&Img, h + (Is64 ? 40 : 24), Link, 4, Big);
    _Put(&Img, h + (Is64 ? 56 : 36), EntSize, Is64 ? 8 : 4, Big);
  };
  for (size_t i = 0; i < Secs.size(); i++) {
    const auto& s = Secs[i];
    // A section with no Data, such as NOBITS, takes its size from Size but still records a file
    // offset.
    Header(i + 1, NameOff[i], s.Type, s.Flags, s.Addr, DataOff[i],
           s.Data.empty() ? s.Size : s.Data.size(), s.Link, s.EntSize);
  }
  Header(Secs.size() + 1, ShStrName, 3, 0, 0, ShStrOff, Names.size(), 0, 0);
  // Class, byte order and ident version 1; the remaining ident bytes stay zero.
  const uint8_t Ident[8] = {0x7F, 'E', 'L', 'F', (uint8_t)(Is64 ? 2 : 1), (uint8_t)(Big ? 2 : 1),
                            1,    0};
  memcpy(Img.data(), Ident, sizeof(Ident));
  // ET_EXEC, machine 62 (x86-64) or 40 (ARM) and version 1. There are no program headers and the
  // entry point is 0.
  _Put(&Img, 16, 2, 2, Big);
  _Put(&Img, 18, Is64 ? 62 : 40, 2, Big);
  _Put(&Img, 20, 1, 4, Big);
  _Put(&Img, Is64 ? 40 : 32, ShOff, Is64 ? 8 : 4, Big);
  _Put(&Img, Is64 ? 52 : 40, EhSize, 2, Big);
  _Put(&Img, Is64 ? 58 : 46, ShEnt, 2, Big);
  _Put(&Img, Is64 ? 60 : 48, ShNum, 2, Big);
  // e_shstrndx names the last header, ".shstrtab".
  _Put(&Img, Is64 ? 62 : 50, Secs.size() + 1, 2, Big);
  return Img;
}

std::string ELFT_WriteDebugElf(const std::string& sName, uint64_t DataAddr, const Bytes& Abbrev,
                               const Bytes& Info) {
  // ".data" is PROGBITS with write and alloc flags, so ELFT_BytesAt finds DataAddr in it. The
  // debug sections carry no flags and so are not allocated.
  std::vector<ELFT_SECTION> s = {
      {".data", 1, 3, DataAddr, std::vector<uint8_t>(0x10), 0, 0, 0},
      {".debug_abbrev", 1, 0, 0, Abbrev.b, 0, 0, 0},
      {".debug_info", 1, 0, 0, Info.b, 0, 0, 0},
  };
  const std::string Path = ELFT_TempPath(sName);
  ELFT_WriteFile(Path, ELFT_BuildElf(s, false, false));
  return Path;
}
