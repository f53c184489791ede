// The ELF loader: open errors, the two-slot file table and its busy guard,
// symbol handles, files with many sections, sections outside the file,
// symbol names per table and the completed symbol sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

#include "address_space.h"
#include "elf_test_support.h"
#include "symdb/elf_private.h"

namespace {

std::vector<int> g_Codes;
std::vector<std::string> g_Log;

void _Hook(const ELF_ERROR_INFO* p) {
  g_Codes.push_back(p->Code);
}

void _Sink(const char* s) {
  g_Log.push_back(s);
}

class ElfLoader : public ::testing::Test {
protected:
  void SetUp() override {
    g_Codes.clear();
    g_Log.clear();
    ELF_SetErrorHook(_Hook);
    ELF_SetLogSink(_Sink);
  }
  void TearDown() override {
    ELF_SetErrorHook(NULL);
    ELF_SetLogSink(NULL);
  }
};

std::string Fx() {
  return ELFT_DwarfFixture("arm_v4_O2_g3");
}

// Writes a damaged copy of a fixture and returns its path.
std::string Damaged(const char* sName, size_t Off, const std::vector<uint8_t>& Bytes,
                    size_t TruncateTo = 0) {
  std::vector<uint8_t> b = ELFT_ReadFile(Fx());
  for (size_t i = 0; i < Bytes.size(); i++) {
    b[Off + i] = Bytes[i];
  }
  if (TruncateTo != 0) {
    b.resize(TruncateTo);
  }
  std::string p = ELFT_TempPath(sName);
  ELFT_WriteFile(p, b);
  return p;
}

TEST_F(ElfLoader, BadFilesReportTheirErrorCode) {
  std::string Empty = ELFT_TempPath("empty.elf");
  ELFT_WriteFile(Empty, {});
  struct Case {
    std::string Path;
    int Code;
  } aCase[] = {
      {Damaged("magic.elf", 3, {'G'}), 63},
      {Damaged("reloc.elf", 16, {1, 0}), 64},
      {Damaged("class.elf", 4, {0}), 65},
      {Damaged("data.elf", 5, {0}), 66},
      {Damaged("identver.elf", 6, {0}), 67},
      {Damaged("version.elf", 20, {0, 0, 0, 0}), 68},
      {ELFT_TempPath("missing.elf"), 70},
      {"/tmp", 70}, // a directory has no bytes to read
      {Empty, 71},
      {Damaged("short.elf", 0, {}, 40), 71},                    // shorter than its header
      {Damaged("shoff.elf", 32, {0xF0, 0xFF, 0xFF, 0x0F}), 73}, // section table past the end
      {Damaged("phoff.elf", 28, {0xF0, 0xFF, 0xFF, 0x0F}), 73},
  };
  for (const Case& c : aCase) {
    SCOPED_TRACE(c.Path);
    g_Codes.clear();
    EXPECT_EQ(ELF_Open(c.Path.c_str(), 1), nullptr);
    EXPECT_EQ(g_Codes, std::vector<int>{c.Code});
  }
  EXPECT_STREQ(_ELF_GetErrorText(69), "a maximum number of ELF files are already open");
  EXPECT_STREQ(_ELF_GetErrorText(75), "");
  // A failed open leaves no slot taken.
  ELF_HANDLE a = ELF_Open(Fx().c_str(), 0), b = ELF_Open(Fx().c_str(), 0);
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  ELF_Close(a);
  ELF_Close(b);
}

TEST_F(ElfLoader, TwoSlotsAndTheThirdOpenFails) {
  ELF_HANDLE a = ELF_Open(Fx().c_str(), 1);
  ELF_HANDLE b = ELF_Open(ELFT_DwarfFixture("arm_v5_O0").c_str(), 0);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  g_Codes.clear();
  EXPECT_EQ(ELF_Open(ELFT_TempPath("never-opened.elf").c_str(), 1), nullptr);
  EXPECT_EQ(g_Codes, std::vector<int>{69}); // 69, not 70: the path is not touched
  ELF_SYM_HANDLE g = ELF_GetGlobalVar(a, 0);
  ASSERT_NE(g, 0u);
  std::string Name = ELF_SYM_GetName(g);
  ELF_Close(b);
  EXPECT_EQ(Name, ELF_SYM_GetName(g)); // closing one file leaves the other's handles
  // A second parse while one file holds the reader is refused, not shared.
  ELF_HANDLE c = ELF_Open(ELFT_DwarfFixture("arm_v5_O0").c_str(), 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(ELF_GetNumGlobalVars(c), 0u);
  EXPECT_EQ(g_Codes.back(), 74);
  ELF_Close(c);
  EXPECT_EQ(Name, ELF_SYM_GetName(g));
  ELF_Close(a);
  EXPECT_EQ(ELF_SYM_GetName(g), nullptr);
}

ELF_HANDLE g_Inner = reinterpret_cast<ELF_HANDLE>(1);

void _ReenterHook(const ELF_ERROR_INFO* p) {
  g_Codes.push_back(p->Code);
  ELF_SetErrorHook(NULL);
  g_Inner = ELF_Open(ELFT_DwarfFixture("arm_v5_O0").c_str(), 1);
  ELF_SetErrorHook(_ReenterHook);
}

TEST_F(ElfLoader, OpenWhileAnOpenRunsIsRefused) {
  ELF_SetErrorHook(_ReenterHook);
  ELF_HANDLE h = ELF_Open(Damaged("reloc2.elf", 16, {1, 0}).c_str(), 0);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(g_Inner, nullptr);
  EXPECT_EQ(g_Codes, std::vector<int>{64});
}

#if !SYMDB_TEST_ASAN
// Run in a child: bounds the address space at Room bytes above what the
// process already uses, opens the file and exits with the one code the hook
// saw; 1 when the open succeeded, 2 when the hook saw no code or several, 3
// when the bound could not be set.
[[noreturn]] void OpenWithinBoundAndExit(const std::string& sPath, uint64_t Room) {
  if (!SYMDB_TEST_BoundAddressSpace(Room)) {
    _exit(3);
  }
  g_Codes.clear();
  ELF_HANDLE h = ELF_Open(sPath.c_str(), 1);
  if (h != nullptr) {
    _exit(1);
  }
  _exit(g_Codes.size() == 1 ? g_Codes[0] : 2);
}
#endif

class ElfLoaderDeathTest : public ElfLoader {};

// Error 72: a fixture grown (sparsely) to 96 MiB cannot get its image in a
// child whose address space may grow by 16 MiB only; without the bound the
// same file opens.
TEST_F(ElfLoaderDeathTest, ImageBeyondTheAddressSpaceReportsOutOfMemory) {
#if SYMDB_TEST_ASAN
  GTEST_SKIP() << "RLIMIT_AS cannot bound a process under AddressSanitizer";
#else
  const uint64_t FileSize = (uint64_t)96 << 20;
  const uint64_t Room = (uint64_t)16 << 20;
  std::string Pattern = (std::filesystem::temp_directory_path() / "symdb_oom_XXXXXX").string();
  ASSERT_NE(mkdtemp(Pattern.data()), nullptr);
  struct Remove {
    std::string sDir;
    ~Remove() {
      std::error_code Ignored;
      std::filesystem::remove_all(sDir, Ignored);
    }
  } Dir{Pattern};
  std::string sPath = Dir.sDir + "/big.elf";
  ELFT_WriteFile(sPath, ELFT_ReadFile(Fx()));
  std::error_code Ec;
  std::filesystem::resize_file(sPath, FileSize, Ec);
  ASSERT_FALSE(Ec) << Ec.message();
  ASSERT_EQ(std::filesystem::file_size(sPath), FileSize);

  EXPECT_EXIT(OpenWithinBoundAndExit(sPath, Room), ::testing::ExitedWithCode(ELF_ERR_MEMORY), "");

  // Unbounded, the same file opens: the bound alone made the open fail.
  g_Codes.clear();
  ELF_HANDLE h = ELF_Open(sPath.c_str(), 0);
  EXPECT_NE(h, nullptr);
  EXPECT_EQ(g_Codes, std::vector<int>{});
  ELF_Close(h);
#endif
}

// Wherever memory runs out while the debug information is read, the open
// fails or says so through the hook: a file never opens with part of its
// variables and no word (the application would take the rest for missing).
TEST_F(ElfLoader, ParseThatRunsOutOfMemoryNeverLeavesOutVariablesInSilence) {
#if SYMDB_TEST_ASAN
  GTEST_SKIP() << "RLIMIT_AS cannot bound a process under AddressSanitizer";
#else
  const std::string sPath = ELFT_DwarfFixture("arm_v5_cpp_types");
  ELF_HANDLE h = ELF_Open(sPath.c_str(), 1);
  ASSERT_NE(h, nullptr);
  const uint32_t NumVars = ELF_GetNumGlobalVars(h);
  ELF_Close(h);
  ASSERT_GT(NumVars, 0u);
  ASSERT_EQ(g_Codes, std::vector<int>{});
  int Whole = 0, Said = 0;
  for (uint64_t Room = 256 << 10; Room <= (uint64_t)12 << 20; Room += 256 << 10) {
    pid_t Pid = fork();
    ASSERT_NE(Pid, -1);
    if (Pid == 0) {
      if (!SYMDB_TEST_BoundAddressSpace(Room)) {
        _exit(3);
      }
      g_Codes.clear();
      ELF_HANDLE hb = ELF_Open(sPath.c_str(), 1);
      bool All = hb != nullptr && ELF_GetNumGlobalVars(hb) == NumVars;
      _exit(All && g_Codes.empty() ? 0 : !g_Codes.empty() ? 1 : 2);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Pid, &Status, 0), Pid);
    ASSERT_TRUE(WIFEXITED(Status)) << Room;
    int Code = WEXITSTATUS(Status);
    EXPECT_TRUE(Code == 0 || Code == 1) << (Room >> 10) << " KiB room: outcome " << Code;
    Whole += Code == 0;
    Said += Code == 1;
  }
  EXPECT_GT(Whole, 0);
  EXPECT_GT(Said, 0);
#endif
}

TEST_F(ElfLoader, MalformedHandlesGiveFailureValues) {
  ELF_HANDLE h = ELF_Open(Fx().c_str(), 1);
  ASSERT_NE(h, nullptr);
  ELF_SYM_HANDLE g = ELF_GetGlobalVar(h, 0);
  ASSERT_NE(g, 0u);
  const ELF_SYM_HANDLE aBad[] = {0,
                                 g ^ (1ull << 63),
                                 (g & ~(3ull << 49)) | (2ull << 49),
                                 (g & ~(3ull << 49)) | (3ull << 49),
                                 g + 1,
                                 ELF_GetSymbol(h, 0) | (1ull << 40)};
  for (ELF_SYM_HANDLE x : aBad) {
    SCOPED_TRACE(x);
    EXPECT_EQ(ELF_SYM_GetName(x), nullptr);
    EXPECT_EQ(ELF_SYM_GetTag(x), 0xFFFFu);
    EXPECT_EQ(ELF_SYM_GetType(x, 1), 0u);
    EXPECT_EQ(ELF_SYM_GetTypeName(x), nullptr);
    EXPECT_STREQ(ELF_SYM_GetFileName(x), "");
    EXPECT_EQ(ELF_SYM_GetSize(x), 0u);
    EXPECT_EQ(ELF_SYM_GetArrayInfo(x).NumDims, 0u);
    EXPECT_EQ(ELF_SYM_GetAddrRange(x, 1, NULL), 0);
    EXPECT_EQ(ELF_SYM_GetValue(x), ~0ull);
  }
  EXPECT_EQ(ELF_GetSymbol(h, ELF_GetNumSymbols(h)), 0u);
  EXPECT_NE(ELF_GetSymbol(h, ELF_GetNumSymbols(h) - 1), 0u);
  ELF_Close(h);
}

TEST_F(ElfLoader, MoreThan65535Sections) {
  // Big-endian 64-bit files keep the count in the low half of an 8-byte field.
  for (const char* sTag : {"le32", "be32", "le64", "be64"}) {
    SCOPED_TRACE(sTag);
    std::string p = std::string(ELFT_FIXTURE_DIR) + "/many_sections_" + sTag + ".elf";
    ELF_HANDLE h = ELF_Open(p.c_str(), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ELF_SEC_GetNumSections(h), 70000u);
    EXPECT_STREQ(ELF_SEC_GetName(h, 69999), ".last");
    EXPECT_EQ(ELF_SEC_GetAddr(h, 69999), 0x2000u);
    EXPECT_STREQ(ELF_SEC_GetName(h, 1), ".shstrtab");
    // The symbol's section comes from ".symtab_shndx" and does not alias 69999 - 65536.
    int64_t i = ELFT_FindSymbol(h, "last_sym");
    ASSERT_GE(i, 0);
    EXPECT_EQ(_ELF_SymbolSection(h, &h->paSym[i]), 69999u);
    EXPECT_EQ(ELF_SYM_GetValue(ELF_GetSymbol(h, (uint32_t)i)), 0x2000u);
    int64_t k = ELFT_FindSymbol(h, "first_sym");
    ASSERT_GE(k, 0);
    EXPECT_EQ(_ELF_SymbolSection(h, &h->paSym[k]), 5u);
    // The dynamic table comes first and has a string table of its own.
    EXPECT_EQ(ELF_GetNumSymbols(h), 5u);
    EXPECT_STREQ(ELF_SYM_GetName(ELF_GetSymbol(h, 1)), "dyn_only_name");
    ELF_Close(h);
  }
}

// Section headers of arm_v4_O2_g3 (32-bit little endian): index of a name.
uint64_t ShdrOffset(const std::vector<uint8_t>& b, const char* sName) {
  uint64_t ShOff = ELFT_Load(&b[32], 4, false);
  uint64_t Num = ELFT_Load(&b[48], 2, false), Str = ELFT_Load(&b[50], 2, false);
  uint64_t StrOff = ELFT_Load(&b[ShOff + Str * 40 + 16], 4, false);
  for (uint64_t i = 0; i < Num; i++) {
    uint64_t h = ShOff + i * 40;
    if (strcmp((const char*)&b[StrOff + ELFT_Load(&b[h], 4, false)], sName) == 0) {
      return h;
    }
  }
  return 0;
}

TEST_F(ElfLoader, SectionsOutsideTheFileKeepTheDebugInformation) {
  ELF_HANDLE h0 = ELF_Open(Fx().c_str(), 1);
  ASSERT_NE(h0, nullptr);
  uint32_t NumGlobals = ELF_GetNumGlobalVars(h0);
  ELF_Close(h0);
  ASSERT_GT(NumGlobals, 0u);
  for (const char* sSec : {".bss", ".comment"}) {
    SCOPED_TRACE(sSec);
    std::vector<uint8_t> b = ELFT_ReadFile(Fx());
    uint64_t Sh = ShdrOffset(b, sSec);
    ASSERT_NE(Sh, 0u);
    uint32_t Far = (uint32_t)b.size() + 0x100000u; // offset plus size pass the end
    for (int i = 0; i < 4; i++) {
      b[Sh + 16 + i] = (uint8_t)(Far >> (8 * i));
    }
    std::string p = ELFT_TempPath(std::string("outside") + sSec + ".elf");
    ELFT_WriteFile(p, b);
    ELF_HANDLE h = ELF_Open(p.c_str(), 1);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(ELF_GetNumGlobalVars(h), NumGlobals);
    uint32_t Idx = _ELF_SectionIndex(h, sSec);
    EXPECT_EQ(ELF_SEC_GetData(h, Idx), nullptr);
    EXPECT_NE(ELF_SEC_GetSize(h, Idx), 0u);
    ELF_Close(h);
  }
  bool Reported = false;
  for (const std::string& s : g_Log) {
    Reported |= s.find("lies outside the file") != std::string::npos;
  }
  EXPECT_TRUE(Reported); // the PROGBITS one; NOBITS have no bytes to check
}

// Two symbol tables with their own string tables: each name comes from the
// table its symbol table links to.
TEST_F(ElfLoader, SymbolNamesComeFromTheLinkedStringTable) {
  for (bool Is64 : {false, true}) {
    for (bool Big : {false, true}) {
      SCOPED_TRACE(Is64 * 2 + Big);
      std::string Str1("\0alpha\0", 7), Str2("\0beta_longer\0", 13);
      std::vector<ELFT_SECTION> s = {
          {".data", 1, 3, 0x100, std::vector<uint8_t>(0x20), 0, 0, 0},
          {".dynsym", 11, 2, 0,
           ELFT_SymbolTable({{0, 0, 0, 0, 0}, {1, 0x11, 1, 0x100, 4}}, Is64, Big), 0, 3,
           Is64 ? 24u : 16u},
          {".dynstr", 3, 0, 0, std::vector<uint8_t>(Str2.begin(), Str2.end()), 0, 0, 0},
          {".symtab", 2, 0, 0,
           ELFT_SymbolTable({{0, 0, 0, 0, 0}, {1, 0x11, 1, 0x108, 4}}, Is64, Big), 0, 5,
           Is64 ? 24u : 16u},
          {".strtab", 3, 0, 0, std::vector<uint8_t>(Str1.begin(), Str1.end()), 0, 0, 0},
      };
      std::string p = ELFT_TempPath("two_tables.elf");
      ELFT_WriteFile(p, ELFT_BuildElf(s, Is64, Big));
      ELF_HANDLE h = ELF_Open(p.c_str(), 0);
      ASSERT_NE(h, nullptr);
      ASSERT_EQ(ELF_GetNumSymbols(h), 4u);
      EXPECT_STREQ(ELF_SYM_GetName(ELF_GetSymbol(h, 1)), "beta_longer");
      EXPECT_STREQ(ELF_SYM_GetName(ELF_GetSymbol(h, 3)), "alpha");
      EXPECT_EQ(ELF_SYM_GetValue(ELF_GetSymbol(h, 3)), 0x108u);
      EXPECT_EQ(ELF_GetDataEncoding(h), Big ? ELF_ENC_BIG : ELF_ENC_LITTLE);
      EXPECT_EQ(ELF_GetClass(h), Is64 ? 2 : 1);
      ELF_Close(h);
    }
  }
}

TEST_F(ElfLoader, SymbolSizesAreCompletedAndChecked) {
  static const char acStr[] = "\0a\0b\0c\0f\0g\0src.c\0huge";
  std::string Str(acStr, sizeof(acStr));
  std::vector<ELFT_SYMBOL> Syms = {
      {0, 0, 0, 0, 0},
      {1, 0x11, 1, 0x100, 0},     // a: object, size 0, next at 0x108
      {3, 0x11, 1, 0x108, 4},     // b
      {5, 0x11, 1, 0x110, 0},     // c: last of .data (ends 0x120)
      {7, 0x12, 2, 0x1000, 0},    // f: function, next function at 0x1010
      {9, 0x12, 2, 0x1010, 0},    // g: highest function: to the end of .text
      {11, 0x04, 0xFFF1, 0x0, 0}, // source file
      {17, 0x11, 3, 0x10000, 0},  // huge: 20,000,000 bytes to the next symbol
      {0, 0x10, 3, 0x10000 + 20000000, 0},
  };
  std::vector<ELFT_SECTION> s = {
      {".data", 1, 3, 0x100, std::vector<uint8_t>(0x20), 0, 0, 0},
      {".text", 1, 6, 0x1000, std::vector<uint8_t>(0x40), 0, 0, 0},
      {".bigbss", 8, 3, 0x10000, {}, 20000000, 0, 0},
      {".symtab", 2, 0, 0, ELFT_SymbolTable(Syms, false, false), 0, 5, 16},
      {".strtab", 3, 0, 0, std::vector<uint8_t>(Str.begin(), Str.end()), 0, 0, 0},
  };
  std::string p = ELFT_TempPath("sizes.elf");
  ELFT_WriteFile(p, ELFT_BuildElf(s, false, false));
  ELF_HANDLE h = ELF_Open(p.c_str(), 0);
  ASSERT_NE(h, nullptr);
  auto Size = [&](const char* n) {
    return ELF_SYM_GetSize(ELF_GetSymbol(h, (uint32_t)ELFT_FindSymbol(h, n)));
  };
  EXPECT_EQ(Size("a"), 8u);
  EXPECT_EQ(Size("b"), 4u);
  EXPECT_EQ(Size("c"), 0x10u);
  EXPECT_EQ(Size("f"), 0x10u);
  EXPECT_EQ(Size("g"), 0x30u);
  EXPECT_EQ(Size("huge"), 0u);
  ASSERT_EQ(g_Log.size(), 1u);
  EXPECT_EQ(g_Log[0], "Symbol at address 10000: did not pass allocation size sanity check");
  EXPECT_EQ(ELF_SYM_GetValue(ELF_GetSymbol(h, 6)), 6u); // a file symbol's value is its index
  ELF_ADDR_RANGE r;
  EXPECT_EQ(ELF_SYM_GetAddrRange(ELF_GetSymbol(h, 1), 1, &r), 1);
  EXPECT_EQ(r.Start, 0x100u);
  EXPECT_EQ(r.End, 0x108u);
  ELF_LOCATION Loc = ELF_SYM_GetLocation(ELF_GetSymbol(h, 1), ~0ull);
  EXPECT_EQ(Loc.NumPieces, 1u);
  EXPECT_EQ(Loc.aPiece[0].Kind, (uint32_t)ELF_LOC_ADDR);
  EXPECT_EQ(Loc.aPiece[0].Addr, 0x100u);
  EXPECT_EQ(ELF_SYM_GetLocation(ELF_GetSymbol(h, 4), ~0ull).NumPieces, 0u); // a function
  ELF_Close(h);
}

TEST_F(ElfLoader, SectionSizeStopsAtTheTopOfTheAddressSpace) {
  std::vector<ELFT_SECTION> s = {
      {".top", 8, 3, 0xFFFFFFFFFFFFF000ull, {}, 0x2000, 0, 0},
  };
  std::string p = ELFT_TempPath("top.elf");
  ELFT_WriteFile(p, ELFT_BuildElf(s, true, false));
  ELF_HANDLE h = ELF_Open(p.c_str(), 1);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(ELF_SEC_GetSize(h, 1), 0xFFFu);
  EXPECT_EQ(ELF_SEC_GetData(h, 1), nullptr);
  EXPECT_EQ(ELF_GetNumGlobalVars(h), 0u); // no debug information: empty lists
  EXPECT_TRUE(g_Codes.empty());
  ASSERT_EQ(g_Log.size(), 27u);
  EXPECT_EQ(g_Log[6], "debug_info size: 0");
  EXPECT_EQ(g_Log[7], "debug_types size: 0");
  EXPECT_EQ(ELF_SEG_GetNumSegments(h), 0u);
  EXPECT_EQ(ELF_SEG_GetData(h, 0), nullptr);
  ELF_Close(h);
}

TEST_F(ElfLoader, SegmentsOfAFixture) {
  ELF_HANDLE h = ELF_Open(Fx().c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_GT(ELF_SEG_GetNumSegments(h), 0u);
  EXPECT_EQ(ELF_SEG_GetType(h, 0), 1u);
  EXPECT_NE(ELF_SEG_GetData(h, 0), nullptr);
  EXPECT_EQ(ELF_SEG_GetVAddr(h, 99), ~0ull);
  ELF_Close(h);
}

} // namespace
