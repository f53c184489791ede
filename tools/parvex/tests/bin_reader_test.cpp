#include "readers.h"

#include "parvex_test_util.h"
#include "reader_test_util.h"

#include "../../../base/tests/reader_kinds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/resource.h>
#include <unistd.h>

using namespace parvex_test;

namespace {

std::string Pattern(size_t n) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) {
    s[i] = (char)(i * 7 + (i >> 8));
  }
  return s;
}

TEST(BinReader, PlacesTheFileAtTheBaseAddress) {
  struct Case {
    const char* sName;
    size_t Size;
    U32 Base;
  };
  const Case aCases[] = {
      {"empty file", 0, 0},
      {"small file at 0", 100, 0},
      {"several read pieces", 100000, 0x08000000},
      {"exactly one piece", 32768, 0x20000000},
      {"ending at 0xFFFFFFFF", 0x10000, 0xFFFF0000u},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.sName);
    TempDir Dir;
    std::string Path = Dir.File("in.bin");
    std::string Content = Pattern(c.Size);
    WriteFile(Path, Content);
    ImgPtr pImg(IMG_Create());
    char acError[256] = "";
    EXPECT_EQ(BIN_Load(pImg.get(), Path.c_str(), c.Base, acError, sizeof(acError)), 0);
    EXPECT_STREQ(acError, "");
    EXPECT_EQ(pImg->ModCnt, 0u);
    EXPECT_EQ(Contents(pImg.get()), At(c.Base, std::vector<U8>(Content.begin(), Content.end())));
    EXPECT_LE(pImg->NumBlocks, 1u);
  }
}

TEST(BinReader, FileThatWouldWrapPast4GBIsRefused) {
  TempDir Dir;
  std::string Path = Dir.File("in.bin");
  WriteFile(Path, Pattern(0x10001));
  ImgPtr pImg(IMG_Create());
  char acError[256] = "";
  EXPECT_EQ(BIN_Load(pImg.get(), Path.c_str(), 0xFFFF0000u, acError, sizeof(acError)), -1);
  EXPECT_STREQ(acError, "File does not fit below 4 GB at base address 0xFFFF0000");
  /* Nothing was placed at low addresses, nor anywhere else. */
  EXPECT_EQ(pImg->pFirst, nullptr);
}

TEST(BinReader, MissingFileIsReported) {
  TempDir Dir;
  ExpectNotOpened([](DATA_IMAGE* pImg, const char* sFile, char* sError,
                     unsigned ErrorSize) { return BIN_Load(pImg, sFile, 0, sError, ErrorSize); },
                  Dir.File("missing.bin"), "File not found!");
}

TEST(BinReader, DirectoryIsNotReadAsData) {
  TempDir Dir;
  ImgPtr pImg(IMG_Create());
  char acError[256] = "";
  EXPECT_EQ(BIN_Load(pImg.get(), Dir.Path.string().c_str(), 0, acError, sizeof(acError)), -1);
  EXPECT_EQ(std::string(acError), "Could not open file [" + Dir.Path.string() +
                                      "]\nNot a regular file but a directory!");
  EXPECT_EQ(pImg->pFirst, nullptr);
}

// Reading only stops at a file's end: the null device (a .bin linked to it)
// would be read until memory runs out, a file too large for the address
// space would be stored up to 4 GB before being refused.
TEST(BinReader, EndlessOrHugeFilesAreRefusedBeforeAnythingIsRead) {
  TempDir Dir;
  std::string Zero = Dir.File("zero.bin");
  std::filesystem::create_symlink("/dev/zero", Zero);
  std::string Huge = Dir.File("huge.bin");
  WriteFile(Huge, "");
  std::filesystem::resize_file(Huge, 0x100000001ull); // sparse: nothing is written
  struct Case {
    std::string Path;
    U32 Base;
    std::string Error;
  };
  const Case aCases[] = {
      {Zero, 0, "Could not open file [" + Zero + "]\nNot a regular file but a device!"},
      {Huge, 0, "File does not fit below 4 GB at base address 0x00000000"},
  };
  for (const Case& c : aCases) {
    SCOPED_TRACE(c.Path);
    ImgPtr pImg(IMG_Create());
    char acError[256] = "";
    EXPECT_EQ(BIN_Load(pImg.get(), c.Path.c_str(), c.Base, acError, sizeof(acError)), -1);
    EXPECT_EQ(std::string(acError), c.Error);
    EXPECT_EQ(pImg->pFirst, nullptr);
  }
}

// Every data-file reader opens only a regular file: a named pipe without a
// writer (which held the load for ever), a directory and a device are
// refused at once with their kind named; the control, "abc" in each
// format's words, is read.
TEST(DataFileReaders, FilesThatAreNoRegularFilesAreRefusedByTheirKind) {
  TempDir Dir;
  struct Reader {
    const char* sName;
    const char* sControl;
    std::function<int(DATA_IMAGE*, const char*, char*, unsigned)> pfLoad;
  } aReaders[] = {
      {"bin", "abc",
       [](DATA_IMAGE* p, const char* s, char* e, unsigned n) { return BIN_Load(p, s, 0, e, n); }},
      {"hex", ":03000000616263D7\n:00000001FF\n", HEX_Load},
      {"mot", "S1060000616263D3\nS9030000FC\n", MOT_Load},
  };
  for (const Reader& r : aReaders) {
    const std::string Kinds = Dir.File(r.sName);
    for (const auto& k : reader_kinds::Make(Kinds, "control", r.sControl)) {
      SCOPED_TRACE(std::string(r.sName) + ": " + k.name);
      ImgPtr pImg(IMG_Create());
      char acError[256] = "";
      int Result = 0;
      reader_kinds::RunBounded(Kinds + "/fifo", [&] {
        Result = r.pfLoad(pImg.get(), k.path.c_str(), acError, sizeof(acError));
      });
      if (k.told == nullptr) {
        EXPECT_EQ(Result, 0) << acError;
        ASSERT_NE(pImg->pFirst, nullptr);
        continue;
      }
      EXPECT_EQ(Result, -1);
      EXPECT_EQ(std::string(acError),
                "Could not open file [" + k.path + "]\nNot a regular file but " + k.told + "!");
      EXPECT_EQ(pImg->pFirst, nullptr);
    }
  }
}

#if !defined(__SANITIZE_ADDRESS__)
#if defined(__SANITIZE_THREAD__)
// The bounded child's allocation must come back as NULL rather than end it.
extern "C" const char* __tsan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

// Memory running out is reported as such, not as overlapping areas. The
// child process gets a bounded address space for a large file of zeros.
void LoadWithBoundedMemory(const std::string& Path) {
  std::ifstream Status("/proc/self/statm");
  size_t Pages = 0;
  Status >> Pages;
  struct rlimit Limit;
  Limit.rlim_cur = Limit.rlim_max = Pages * (size_t)sysconf(_SC_PAGESIZE) + (128u << 20);
  setrlimit(RLIMIT_AS, &Limit);
  ImgPtr pImg(IMG_Create());
  char acError[256] = "";
  int r = BIN_Load(pImg.get(), Path.c_str(), 0, acError, sizeof(acError));
  fprintf(stderr, "[%s]\n", acError);
  _exit(r == -1 ? 0 : 1);
}

TEST(BinReader, OutOfMemoryIsReportedAsSuch) {
  TempDir Dir;
  std::string Path = Dir.File("big.bin");
  WriteFile(Path, "");
  std::filesystem::resize_file(Path, 512ull << 20);
  EXPECT_EXIT(LoadWithBoundedMemory(Path), ::testing::ExitedWithCode(0),
              "\\[Could not read file. Out of memory.\\]");
}
#endif

} // namespace
