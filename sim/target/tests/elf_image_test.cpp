// The simulator's ELF reader: symbols and segments of the test firmware,
// damaged files that must give an error, never a crash, and small files whose
// headers and symbols point at the same bytes again and again.
#include <gtest/gtest.h>

#include <random>

#include "alloc_budget.h"
#include "chip.h"
#include "elf_builder.h"
#include "elf_image.h"
#include "profile_file.h"

namespace sim {
namespace {

std::vector<uint8_t> FirmwareBytes() {
  std::vector<uint8_t> bytes;
  EXPECT_TRUE(ReadWholeFile(std::string(SIM_FIRMWARE_DIR) + "/firmware_m4f.elf", bytes));
  return bytes;
}

TEST(ElfImageRead, FirmwareSymbolsAndFlashImage) {
  ElfImage elf;
  std::string error;
  ASSERT_TRUE(elf.parse(FirmwareBytes(), error)) << error;
  auto counter = elf.symbol("counter");
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->size, 4u);
  EXPECT_GE(counter->value, 0x20000000u);
  EXPECT_FALSE(elf.symbol("no_such_symbol"));
  ChipProfile p;
  std::vector<uint8_t> image;
  ASSERT_TRUE(Chip::BuildFlashImage(p, elf, image, error)) << error;
  EXPECT_EQ(image.size(), p.flash.size);
  EXPECT_EQ(image[0] | image[1] << 8 | image[2] << 16 | uint32_t(image[3]) << 24, 0x20020000u);

  ChipProfile tiny;
  tiny.flash = {0x08000000, 0x100};
  EXPECT_FALSE(Chip::BuildFlashImage(tiny, elf, image, error)) << "does not fit";
  ChipProfile elsewhere;
  elsewhere.flash = {0x10000000, 0x100000};
  elsewhere.flashAliasAtZero = false;
  EXPECT_FALSE(Chip::BuildFlashImage(elsewhere, elf, image, error)) << "nothing falls into flash";
}

TEST(ElfImageRead, DamagedFilesGiveErrors) {
  std::vector<uint8_t> good = FirmwareBytes();
  ElfImage elf;
  std::string error;
  EXPECT_FALSE(elf.parse({}, error));
  EXPECT_FALSE(elf.parse({0x7F, 'E', 'L', 'F'}, error));
  for (size_t cut : {size_t(16), size_t(52), size_t(60), good.size() / 2, good.size() - 1}) {
    std::vector<uint8_t> truncated(good.begin(), good.begin() + long(cut));
    elf.parse(truncated, error); // any answer, no crash
  }
  std::mt19937 rng(7);
  for (int i = 0; i < 400; ++i) {
    std::vector<uint8_t> damaged = good;
    for (int k = 0; k < 8; ++k)
      damaged[rng() % 64] = uint8_t(rng());
    for (int k = 0; k < 8; ++k)
      damaged[rng() % damaged.size()] = uint8_t(rng());
    elf.parse(damaged, error);
  }
}

constexpr size_t kNameBound = 64u << 20;

// Symbols that all name one long string.
std::vector<uint8_t> RepeatedNames(size_t count) {
  return elf32::repeatedNames(count, [](size_t) { return 0u; });
}

struct BoundCase {
  const char* what;
  std::function<std::vector<uint8_t>()> make;
  const char* refusal; // part of the error; nullptr when the file reads
  size_t names;        // what the names copied may add up to
};

const BoundCase kBoundCases[] = {
    {"1,000 headers over one 64 KiB block", [] { return elf32::repeatedHeaders(1000, 64u << 10); },
     "segments hold more data than the file", 0},
    {"100 symbols that all name one 1 MiB string", [] { return RepeatedNames(100); },
     "symbol names add up to more than", kNameBound},
    {"symbols that all name one 1 MiB string, within 64 MiB",
     [] { return RepeatedNames(kNameBound / elf32::kLongName - 2); }, nullptr, kNameBound},
    {"one header over the block", [] { return elf32::repeatedHeaders(1, 64u << 10); }, nullptr, 0},
};

TEST(ElfImageRead, SegmentsAndNamesAddUpToABound) {
  for (const BoundCase& c : kBoundCases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = c.make();
    ElfImage elf;
    std::string error;
    bool read = false;
    size_t allocated = 0;
    {
      AllocationBudget budget;
      read = elf.parse(bytes, error);
      allocated = budget.bytes();
    }
    // Records over the headers and symbols, and the names it keeps.
    EXPECT_LE(allocated, 2 * bytes.size() + c.names + (64u << 10));
    EXPECT_EQ(read, c.refusal == nullptr) << error;
    if (c.refusal) {
      EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
      continue;
    }
    ASSERT_TRUE(elf.symbol("StorageInfo"));
    EXPECT_EQ(elf.symbol("StorageInfo")->value, elf32::kRepeatedRecord);
  }
}

} // namespace
} // namespace sim
