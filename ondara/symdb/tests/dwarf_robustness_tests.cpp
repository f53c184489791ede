// Damaged input: every fixture, cut short at many lengths and with bytes
// changed at many places, is opened and walked through everything the reader
// offers. Run under AddressSanitizer in the sanitizer tree, this shows that no
// read leaves the file and no walk loops.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "dwarf_dump.h"
#include "fixture_names.h"
#include "test_elf.h"

namespace {

// Enough variants to reach every section of the small fixtures while the
// whole test stays within seconds under the sanitizers.
const int kCuts = 16;
const int kFlips = 40;

std::vector<uint8_t> ReadFile(const std::string& Path) {
  std::vector<uint8_t> b;
  FILE* f = fopen(Path.c_str(), "rb");
  if (f == nullptr)
    return b;
  uint8_t Buf[65536];
  size_t n;
  while ((n = fread(Buf, 1, sizeof(Buf), f)) > 0)
    b.insert(b.end(), Buf, Buf + n);
  fclose(f);
  return b;
}

void Walk(const std::vector<uint8_t>& Bytes) {
  ELF_HANDLE h = TESTELF_OpenMemory(Bytes.data(), Bytes.size());
  if (h == nullptr)
    return;
  DWARF_DEBUG* pDebug = nullptr;
  DWARF_ERROR Err;
  if (dwarf_elf_init(h, DWARF_MODE_READ, nullptr, nullptr, &pDebug, &Err) == DW_DLV_OK) {
    DWARFDUMP_WalkAll(pDebug);
    dwarf_close(pDebug);
  }
  TESTELF_Close(h);
}

class DwarfDamagedFixture : public ::testing::TestWithParam<std::string> {};

TEST_P(DwarfDamagedFixture, TruncatedAndChangedCopiesAreWalkedSafely) {
  std::vector<uint8_t> Orig = ReadFile(std::string(SYMDB_FIXTURE_DIR) + "/" + GetParam() + ".elf");
  ASSERT_FALSE(Orig.empty()) << GetParam();
  Walk(Orig);
  // The section headers sit at the end of these files; cutting the file keeps
  // them only when the cut is after them, so cuts also damage them in place.
  for (int i = 1; i <= kCuts; i++) {
    std::vector<uint8_t> Cut(Orig.begin(), Orig.begin() + (Orig.size() * i) / (kCuts + 1));
    Walk(Cut);
    std::vector<uint8_t> Zeroed = Orig;
    size_t From = (Orig.size() * i) / (kCuts + 1);
    for (size_t k = From; k < Orig.size() && k < From + 64; k++)
      Zeroed[k] = 0xFF;
    Walk(Zeroed);
  }
  uint64_t Seed = 0x9E3779B97F4A7C15ull ^ Orig.size();
  for (int i = 0; i < kFlips; i++) {
    std::vector<uint8_t> Changed = Orig;
    for (int k = 0; k < 4; k++) {
      Seed = Seed * 6364136223846793005ull + 1442695040888963407ull;
      size_t Pos = (size_t)((Seed >> 33) % Orig.size());
      if (Pos < 64)
        continue; // keep the ELF header: a damaged one just fails to open
      Changed[Pos] ^= (uint8_t)(1u << ((Seed >> 20) & 7));
    }
    Walk(Changed);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DwarfDamagedFixture, ::testing::ValuesIn(FixtureNames()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

} // namespace
