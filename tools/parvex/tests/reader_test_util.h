/* Record builders, image dumps and a load through a reader for the reader and
 * writer tests. */
#ifndef PARVEX_READER_TEST_UTIL_H
#define PARVEX_READER_TEST_UTIL_H

#include "img.h"

#include "parvex_test_util.h"

#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace parvex_test {

struct ImgDeleter {
  void operator()(DATA_IMAGE* p) const { IMG_Delete(p); }
};
using ImgPtr = std::unique_ptr<DATA_IMAGE, ImgDeleter>;

inline std::string Hex2(unsigned b) {
  char ac[3];
  std::snprintf(ac, sizeof(ac), "%02X", b & 0xFF);
  return ac;
}

/* One Intel HEX record without its line end; Checksum < 0 gives the right one. */
inline std::string HexRecord(unsigned Type, unsigned Addr, const std::vector<U8>& Data,
                             int Checksum = -1) {
  unsigned Sum = (unsigned)Data.size() + (Addr >> 8) + (Addr & 0xFF) + Type;
  /* Built by appending: GCC 12 warns (-Wrestrict) about a literal + std::string here. */
  std::string s(":");
  s += Hex2((unsigned)Data.size()) + Hex2(Addr >> 8) + Hex2(Addr) + Hex2(Type);
  for (U8 b : Data) {
    s += Hex2(b);
    Sum += b;
  }
  return s + Hex2(Checksum < 0 ? (0x100 - (Sum & 0xFF)) & 0xFF : (unsigned)Checksum);
}

/* The checksum HexRecord would give. */
inline unsigned HexChecksum(unsigned Type, unsigned Addr, const std::vector<U8>& Data) {
  std::string s = HexRecord(Type, Addr, Data);
  return (unsigned)std::stoul(s.substr(s.size() - 2), nullptr, 16);
}

/* One S-record (type 0..9) without its line end; Checksum < 0 gives the right one. */
inline std::string MotRecord(unsigned Type, U32 Addr, const std::vector<U8>& Data,
                             int Checksum = -1) {
  static const unsigned aAddrSize[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
  unsigned AddrSize = aAddrSize[Type];
  unsigned Count = AddrSize + (unsigned)Data.size() + 1;
  unsigned Sum = Count;
  std::string s("S");
  s += std::to_string(Type) + Hex2(Count);
  for (unsigned i = AddrSize; i > 0; i--) {
    unsigned b = (Addr >> (8 * (i - 1))) & 0xFF;
    s += Hex2(b);
    Sum += b;
  }
  for (U8 b : Data) {
    s += Hex2(b);
    Sum += b;
  }
  return s + Hex2(Checksum < 0 ? (~Sum & 0xFF) : (unsigned)Checksum);
}

inline std::vector<U8> Seq(unsigned n, unsigned First = 0) {
  std::vector<U8> v(n);
  for (unsigned i = 0; i < n; i++) {
    v[i] = (U8)(First + i);
  }
  return v;
}

/* Every stored byte of an image, walked in runs as the writer walks it. */
inline std::map<U64, U8> Contents(DATA_IMAGE* pImg) {
  std::map<U64, U8> m;
  U64 Next = 0;
  while (Next <= 0xFFFFFFFFu) {
    U8 ab[32];
    U32 Start = 0;
    U32 n = IMG_GetData(pImg, (U32)Next, 0xFFFFFFFFu, 0, 0xFF, ab, nullptr, &Start, 32, 0, 0);
    if (n == 0) {
      break;
    }
    for (U32 i = 0; i < n; i++) {
      m[(U64)Start + i] = ab[i];
    }
    Next = (U64)Start + n;
  }
  return m;
}

/* The bytes Data placed at Addr, as Contents gives them. */
inline std::map<U64, U8> At(U64 Addr, const std::vector<U8>& Data,
                            std::map<U64, U8> m = std::map<U64, U8>()) {
  for (size_t i = 0; i < Data.size(); i++) {
    m[Addr + i] = Data[i];
  }
  return m;
}

/* A reader as the tests call it: image, file name, error buffer and its size. */
using LoadFunc = int (*)(DATA_IMAGE* pImg, const char* sFile, char* sError, unsigned ErrorSize);

/* What a reader made of one file. */
struct LoadResult {
  int r;
  std::string Error;
  std::map<U64, U8> Data;
};

/* Writes Content to a fresh file named Name and loads it into a new image with
 * pfLoad (HEX_Load, MOT_Load). A load, failed or not, must leave the image's
 * modification count at 0. */
inline LoadResult LoadText(LoadFunc pfLoad, const std::string& Name, const std::string& Content) {
  TempDir Dir;
  std::string Path = Dir.File(Name);
  WriteFile(Path, Content);
  ImgPtr pImg(IMG_Create());
  char acError[256] = "";
  LoadResult Res;
  Res.r = pfLoad(pImg.get(), Path.c_str(), acError, sizeof(acError));
  Res.Error = acError;
  Res.Data = Contents(pImg.get());
  EXPECT_EQ(pImg->ModCnt, 0u);
  return Res;
}

/* A file a text reader takes, and the bytes it must give. */
struct ReadCase {
  const char* sName;
  std::string Content;
  std::map<U64, U8> Expect;
};

/* A file a text reader refuses, and the result and text it must refuse it with. */
struct ErrorCase {
  const char* sName;
  std::string Content;
  int r;
  std::string Error;
};

/* pfLoadText: LoadText bound to one reader and file name. */
inline void ExpectReads(LoadResult (*pfLoadText)(const std::string& Content),
                        std::span<const ReadCase> aCases) {
  for (const ReadCase& c : aCases) {
    SCOPED_TRACE(c.sName);
    LoadResult Res = pfLoadText(c.Content);
    EXPECT_EQ(Res.r, 0);
    EXPECT_EQ(Res.Error, "");
    EXPECT_EQ(Res.Data, c.Expect);
  }
}

inline void ExpectErrors(LoadResult (*pfLoadText)(const std::string& Content),
                         std::span<const ErrorCase> aCases) {
  for (const ErrorCase& c : aCases) {
    SCOPED_TRACE(c.sName);
    LoadResult Res = pfLoadText(c.Content);
    EXPECT_EQ(Res.r, c.r);
    EXPECT_EQ(Res.Error, c.Error);
  }
}

/* Path cannot be opened: pfLoad must refuse it with -1 and the open error's
 * text ending in sWhy, and leave the image unmodified. */
inline void ExpectNotOpened(LoadFunc pfLoad, const std::string& Path, const char* sWhy) {
  ImgPtr pImg(IMG_Create());
  char acError[256] = "";
  EXPECT_EQ(pfLoad(pImg.get(), Path.c_str(), acError, sizeof(acError)), -1);
  EXPECT_EQ(std::string(acError), "Could not open file [" + Path + "]\n" + sWhy);
  EXPECT_EQ(pImg->ModCnt, 0u);
}

} // namespace parvex_test

#endif
