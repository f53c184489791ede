#include "readers.h"

#include "parvex_test_util.h"
#include "reader_test_util.h"

#include <gtest/gtest.h>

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
  /* Nothing was placed at low addresses. */
  EXPECT_EQ(IMG_Api.pfGetFirstAddr(pImg.get()), 0xFFFF0000u);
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
  EXPECT_NE(std::string(acError), "");
  EXPECT_EQ(pImg->pFirst, nullptr);
}

} // namespace
