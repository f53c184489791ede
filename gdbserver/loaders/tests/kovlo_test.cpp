// External loaders in memory: segments, symbols, and the shared descriptor.
#include <gtest/gtest.h>

#include "elf_builder.h"
#include "file_utils_test_support.h"
#include "loaders/kovlo.h"

namespace {

// The fixture directory comes from the LOADERS_FIXTURE_DIR definition, and each test appends
// "/name" to it.
const std::string kFixtures = LOADERS_FIXTURE_DIR;

// In the fixture, the first PT_LOAD segment has as many file bytes as memory bytes (0x100), while
// the second has 0x40 file bytes in a 0x80-byte memory image. getBytes follows the file size, not
// the memory size.
TEST(KovloSegments, OnePerLoadHeaderWithTheFileBytesOnly) {
  const std::string path = kFixtures + "/two_segments.elf";
  Kovlo kovlo;
  ASSERT_TRUE(kovlo.load(path)) << kovlo.getLoadError();
  const std::vector<KovloSegment> segments = kovlo.getSegments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].getAddress(), 0x20000000u);
  EXPECT_EQ(segments[0].getMemorySize(), 0x100u);
  EXPECT_EQ(segments[0].getBytes().size(), 0x100u);
  EXPECT_EQ(segments[1].getAddress(), 0x20000100u);
  EXPECT_EQ(segments[1].getMemorySize(), 0x80u);
  EXPECT_EQ(segments[1].getFileSize(), 0x40u);
  EXPECT_EQ(segments[1].getBytes().size(), 0x40u);

  // The bytes are the file's at each program header's offset.
  const std::vector<uint8_t> file = elf32::readFile(path);
  // The expected bytes are cut straight from the raw file at each header's p_offset, so the check
  // does not rely on Kovlo's own reading of the headers.
  for (size_t i = 0; i < 2; ++i) {
    const uint32_t offset = elf32::get32(file, elf32::programHeader(file, i) + elf32::kPOffset);
    const std::vector<uint8_t> expected(file.begin() + offset,
                                        file.begin() + offset + segments[i].getBytes().size());
    EXPECT_EQ(segments[i].getBytes(), expected) << "segment " << i;
  }
  // init_value, the first word of the data segment.
  const std::vector<uint8_t> data = segments[1].getBytes();
  // The word is read little-endian from the start of the second segment's file bytes.
  EXPECT_EQ(elf32::get32(data, 0), 0x5AA5F00Du);
}

TEST(KovloSymbols, ValueOfTheFirstSymbolOrAllOnes) {
  const std::string path = kFixtures + "/two_segments.elf";
  Kovlo kovlo;
  ASSERT_TRUE(kovlo.load(path));
  const std::vector<uint8_t> file = elf32::readFile(path);
  // findSymbolEntry gives 0 for a missing name, and offset +4 of the entry is st_value.
  const size_t init = elf32::findSymbolEntry(file, "Init");
  ASSERT_NE(init, 0u);
  EXPECT_EQ(kovlo.getSymbolAddress("Init"), elf32::get32(file, init + 4));
  // The low bit is kept as stored, not cleared.
  EXPECT_EQ(kovlo.getSymbolAddress("Init") & 1, 1u); // a Thumb routine
  EXPECT_EQ(kovlo.getSymbolAddress("NoSuchRoutine"), kKovloNoSymbol);
  // Entry 0 is the null symbol, with name offset 0 (the empty string) and value 0. The lookup
  // includes it, so "" yields 0 rather than kKovloNoSymbol.
  EXPECT_EQ(kovlo.getSymbolAddress(""), 0u); // the null symbol's empty name
}

// Both tables define Init, and the first one's value wins. Write exists only in the second table,
// yet it is still found, so later tables are searched for names the earlier ones lack. No segments
// are added, so the segment list is empty.
TEST(KovloSymbols, EarlierSymbolTableWins) {
  ScratchDir dir;
  elf32::Builder b;
  b.addSymbolTable({{"Init", 0x20000011}}, "1");
  b.addSymbolTable({{"Init", 0x30000021}, {"Write", 0x30000041}}, "2");
  elf32::writeFile(dir.path() + "/k.elf", b.build());
  Kovlo kovlo;
  ASSERT_TRUE(kovlo.load(dir.path() + "/k.elf")) << kovlo.getLoadError();
  EXPECT_EQ(kovlo.getSymbolAddress("Init"), 0x20000011u);
  EXPECT_EQ(kovlo.getSymbolAddress("Write"), 0x30000041u);
  EXPECT_TRUE(kovlo.getSegments().empty());
}

// The first segment covers section 1 (two file bytes, 0x10 bytes of memory). Section 0 gives the
// second segment offset 0 and file size 0.
TEST(KovloSegments, SegmentWithoutFileBytes) {
  ScratchDir dir;
  elf32::Builder b;
  const size_t code = b.addProgbits(".text", 0x20000000, {0x70, 0x47}); // bx lr
  b.addSegment(code, 0x20000000, 0x10);
  b.addSegment(0, 0x20000010, 0x100);
  elf32::writeFile(dir.path() + "/z.elf", b.build());
  Kovlo kovlo;
  ASSERT_TRUE(kovlo.load(dir.path() + "/z.elf")) << kovlo.getLoadError();
  const std::vector<KovloSegment> segments = kovlo.getSegments();
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].getBytes(), (std::vector<uint8_t>{0x70, 0x47}));
  EXPECT_TRUE(segments[1].getBytes().empty());
  EXPECT_EQ(segments[1].getMemorySize(), 0x100u);
}

// The failed second load also clears the segments and symbols of the earlier good load.
TEST(KovloLoad, FailedLoadLeavesNothingBehind) {
  Kovlo kovlo;
  ASSERT_TRUE(kovlo.load(kFixtures + "/two_segments.elf"));
  EXPECT_FALSE(kovlo.load(kFixtures + "/no-such-file.elf"));
  EXPECT_TRUE(kovlo.getSegments().empty());
  EXPECT_EQ(kovlo.getSymbolAddress("Init"), kKovloNoSymbol);
}

// A copy shares the same Kovlo object through the pointer but holds its own path string. Changing
// the original's path afterwards leaves the copy's path as it was.
TEST(ExternalLoaderInfoCopies, ShareTheLoadedFile) {
  ExternalLoaderInfo info("SpiFlash.kovlo", false);
  EXPECT_EQ(info.getPath(), "SpiFlash.kovlo");
  EXPECT_FALSE(info.isInit());
  EXPECT_EQ(info.getLoader(), nullptr);

  auto kovlo = std::make_shared<Kovlo>();
  info.setInit(true);
  info.setPath("/opt/tool/ExternalLoader/SpiFlash.kovlo");
  info.setLoader(kovlo);
  const ExternalLoaderInfo copy = info;
  EXPECT_EQ(copy.getLoader().get(), kovlo.get());
  EXPECT_TRUE(copy.isInit());
  EXPECT_EQ(copy.getPath(), "/opt/tool/ExternalLoader/SpiFlash.kovlo");
  info.setPath("changed");
  EXPECT_EQ(copy.getPath(), "/opt/tool/ExternalLoader/SpiFlash.kovlo");
}

} // namespace
