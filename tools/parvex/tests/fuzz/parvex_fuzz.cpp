// libFuzzer target (CMake target parvex_reader_fuzzer, binary reader_fuzzer): a data
// file is loaded by one of the three readers and conditioned the way Parvex
// does it: a few pending writes, then the aligned S-record writer. The
// written file is read back and must hold exactly what the image held.
//
// Input: 8 option bytes, then the file's bytes.
//   [0]    reader: 0 Intel HEX, 1 S-record, else binary
//   [1..4] base address of a binary file (little-endian)
//   [5]    line alignment in data bytes (made even, not 0)
//   [6..7] block alignment in characters (little-endian, made even, above 32)
// Seed it with the reader tests' files and the ones the binary writes with
// PARVEX_FUZZ_WRITE_SEEDS=<folder>: text files longer than the readers'
// 60,000-character buffer, with the buffer's edge falling on a record mark,
// between a byte's two digits, behind a record's last digit and between CR
// and LF, e.g.
//   reader_fuzzer -max_len=70000 -max_total_time=600 corpus/ seeds/ written/
#include "readers.h"
#include "writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr size_t kNumOptionBytes = 8;

std::string TempPath(const char* sName) {
  return "/tmp/parvex_fuzz_" + std::to_string(getpid()) + "_" + sName;
}

void WriteWhole(const std::string& Path, const uint8_t* pData, size_t Size) {
  FILE* f = std::fopen(Path.c_str(), "wb");
  if (f == nullptr) {
    std::abort();
  }
  if (Size != 0 && std::fwrite(pData, 1, Size, f) != Size) {
    std::abort();
  }
  std::fclose(f);
}

// The stored bytes as maximal ranges (start address, bytes) in ascending
// order, read from the image's blocks; touching blocks are merged so that two
// images holding the same bytes compare equal however they are split.
using Runs = std::vector<std::pair<U64, std::vector<U8>>>;

Runs Contents(const DATA_IMAGE* pImg) {
  Runs m;
  for (const IMG_BLOCK* p = pImg->pFirst; p; p = p->pNext) {
    if (m.empty() || m.back().first + m.back().second.size() != p->Addr) {
      m.emplace_back(p->Addr, std::vector<U8>());
    }
    m.back().second.insert(m.back().second.end(), p->pData, p->pData + p->NumBytes);
  }
  return m;
}

U32 Le32(const uint8_t* p) {
  return (U32)p[0] | (U32)p[1] << 8 | (U32)p[2] << 16 | (U32)p[3] << 24;
}

std::string Hex(const std::vector<U8>& ab) {
  static const char acDigit[] = "0123456789ABCDEF";
  std::string s;
  for (U8 b : ab) {
    s += acDigit[b >> 4];
    s += acDigit[b & 15];
  }
  return s;
}

// One data record of 16 bytes at Addr: Intel HEX (45 characters with its
// CR LF) or S1 (44 characters).
std::string Record(bool IsHex, U32 Addr, U8 Fill) {
  std::vector<U8> ab = {16, (U8)(Addr >> 8), (U8)Addr};
  if (IsHex) {
    ab.push_back(0);
  } else {
    ab[0] = 19;
  }
  for (int i = 0; i < 16; i++) {
    ab.push_back((U8)(Fill + i));
  }
  unsigned Sum = 0;
  for (U8 b : ab) {
    Sum += b;
  }
  ab.push_back(IsHex ? (U8)(0x100 - (Sum & 0xFF)) : (U8)~Sum);
  return (IsHex ? ":" : "S1") + Hex(ab) + "\r\n";
}

// A file of records whose character Edge (counted from 0) is character
// Index of its record: blanks before that record move it there.
std::string TextAcrossEdge(bool IsHex, size_t Edge, size_t Index, size_t NumRecords) {
  size_t Len = Record(IsHex, 0, 0).size();
  size_t Before = (Edge - Index) / Len;
  std::string Text;
  for (size_t i = 0; i < NumRecords; i++) {
    if (i == Before) {
      Text += std::string(Edge - Index - Text.size(), ' ');
    }
    Text += Record(IsHex, (U32)(i * 16), (U8)i);
  }
  return Text + (IsHex ? ":00000001FF\r\n" : "S9030000FC\r\n");
}

void WriteSeeds(const char* sDir) {
  const size_t Edge = 60000; // the first character a refill brings
  std::string Options(8, '\0');
  Options[5] = 16;
  Options[6] = 64;
  std::vector<std::pair<std::string, std::string>> Seeds;
  for (bool IsHex : {true, false}) {
    size_t Len = Record(IsHex, 0, 0).size();
    size_t Records = Edge / Len + 40;
    std::string Kind = IsHex ? "hex" : "srec";
    Options[0] = IsHex ? 0 : 1;
    Seeds.push_back({Kind + "_mark_at_edge", Options + TextAcrossEdge(IsHex, Edge, 0, Records)});
    Seeds.push_back(
        {Kind + "_digits_across_edge", Options + TextAcrossEdge(IsHex, Edge, 10, Records)});
    Seeds.push_back(
        {Kind + "_crlf_across_edge", Options + TextAcrossEdge(IsHex, Edge, Len - 1, Records)});
    // The record's last digit is the buffer's last character.
    Seeds.push_back(
        {Kind + "_cr_at_edge", Options + TextAcrossEdge(IsHex, Edge, Len - 2, Records)});
  }
  for (auto& [Name, Data] : Seeds) {
    std::string Path = std::string(sDir) + "/" + Name;
    WriteWhole(Path, (const uint8_t*)Data.data(), Data.size());
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* s = std::getenv("PARVEX_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(s);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  if (Size < kNumOptionBytes) {
    return 0;
  }
  const uint8_t* pOpt = pData;
  const std::string InPath = TempPath("in");
  const std::string OutPath = TempPath("out.srec");
  WriteWhole(InPath, pData + kNumOptionBytes, Size - kNumOptionBytes);

  DATA_IMAGE* pImg = IMG_Create();
  char acError[256] = "";
  int r;
  if (pOpt[0] == 0) {
    r = HEX_Load(pImg, InPath.c_str(), acError, sizeof(acError));
  } else if (pOpt[0] == 1) {
    r = MOT_Load(pImg, InPath.c_str(), acError, sizeof(acError));
  } else {
    r = BIN_Load(pImg, InPath.c_str(), Le32(pOpt + 1), acError, sizeof(acError));
  }
  if (std::strlen(acError) >= sizeof(acError)) {
    std::abort();
  }
  (void)r;

  // Pending writes around the ends of what was loaded, as a caller of the
  // slot table would place them.
  U32 First = IMG_Api.pfGetFirstAddr(pImg);
  U32 Last = IMG_Api.pfGetLastAddr(pImg);
  IMG_Api.pfWrite8(pImg, First, pOpt[5]);
  IMG_Api.pfWrite16(pImg, Last, (U16)(pOpt[6] | pOpt[7] << 8));
  IMG_Api.pfWrite32(pImg, Last - 1, Le32(pOpt + 1));
  U8 b8;
  U16 b16;
  U32 b32;
  IMG_Api.pfRead8(pImg, First, &b8);
  IMG_Api.pfRead16(pImg, Last - 1, &b16);
  IMG_Api.pfRead32(pImg, First + 1, &b32);
  IMG_Api.pfDropWrites(pImg, First);

  // Runs fetched as a programmer fetches them: holes merged, widened to
  // alignment units and cut to a buffer; every byte marked valid must be the
  // image's.
  U32 MaxLen = 1 + (((U32)pOpt[6] | (U32)pOpt[7] << 8) % 4096);
  std::vector<U8> abRun(MaxLen);
  std::vector<U8> abValid(MaxLen);
  U64 Next = First;
  for (int Runs = 0; Runs < 64 && Next <= Last; Runs++) {
    U32 RunStart = 0;
    U32 n = IMG_GetData(pImg, (U32)Next, Last, (U32)pOpt[5] * 16, 0xFF, abRun.data(),
                        abValid.data(), &RunStart, MaxLen, pOpt[6] % 33, pOpt[7] % 33);
    if (n == 0) {
      break;
    }
    if (n > MaxLen) {
      std::abort();
    }
    for (U32 i = 0; i < n; i++) {
      U8 b;
      if (abValid[i] && (IMG_Api.pfRead8(pImg, RunStart + i, &b) < 0 || b != abRun[i])) {
        std::abort();
      }
    }
    Next = (U64)RunStart + n;
  }

  U32 LineAlign = ((U32)pOpt[5] & ~1u) ? ((U32)pOpt[5] & ~1u) : 2u;
  U32 BlockAlign = ((U32)pOpt[6] | (U32)pOpt[7] << 8) & ~1u;
  if (BlockAlign <= 32) {
    BlockAlign = 34;
  }
  char acSaveError[256] = "";
  int rs = MOT_SaveConditioned(pImg, OutPath.c_str(), acSaveError, sizeof(acSaveError), LineAlign,
                               BlockAlign);
  if (rs == 0) {
    // What was written must read back as exactly what the image holds.
    DATA_IMAGE* pBack = IMG_Create();
    char acBackError[256] = "";
    int rb = MOT_Load(pBack, OutPath.c_str(), acBackError, sizeof(acBackError));
    Runs Expect = Contents(pImg);
    if (!Expect.empty() && (rb != 0 || Contents(pBack) != Expect)) {
      std::fprintf(stderr, "written file reads back differently (%d: %s)\n", rb, acBackError);
      std::abort();
    }
    IMG_Delete(pBack);
  }
  IMG_Delete(pImg);
  std::remove(InPath.c_str());
  std::remove(OutPath.c_str());
  return 0;
}
