// The memory map of a device, built from the programming tool's loader
// files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "elf_builder.h"
#include "file_utils_test_support.h"
#include "loaders/kovlo.h"
#include "loaders/memory_map.h"

namespace {

// Both directories come from build-time macros; tests that need broken or made-up loaders copy
// files into a ScratchDir instead of changing these.
const std::string kProgrammer = LOADERS_PROGRAMMER_DIR;
const std::string kFixtures = LOADERS_FIXTURE_DIR;

// One region as the test expects it, field by field, in the order expectRegions compares them
// against a MemoryRegion's name, type, startAddress, length and blockSize.
struct Expected {
  std::string name;
  std::string type;
  uint32_t start;
  uint32_t length;
  uint32_t block;
};

// Regions are compared by index, so the order buildMemoryMap produces is part of every test that
// uses this. The count is asserted first, so the loop never indexes past the end of `regions`.
// Each failure carries its index.
void expectRegions(const MemoryMap& map, const std::vector<Expected>& expected) {
  const std::vector<MemoryRegion>& regions = map.getRegions();
  ASSERT_EQ(regions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(regions[i].name, expected[i].name) << i;
    EXPECT_EQ(regions[i].type, expected[i].type) << i;
    EXPECT_EQ(regions[i].startAddress, expected[i].start) << i;
    EXPECT_EQ(regions[i].length, expected[i].length) << i;
    EXPECT_EQ(regions[i].blockSize, expected[i].block) << i;
  }
}

// Device 0x6a3 has an internal flash loader in the tool directory. With no external loaders the
// map holds exactly that one region, named after the device id.
TEST(MemoryMapBuild, InternalFlashOfADevice) {
  MemoryMap map;
  EXPECT_TRUE(buildMemoryMap(kProgrammer, 0x6a3, {}, map));
  expectRegions(map, {{"Quorra 0x6a3 flash", "flash", 0x08000000, 0x100000, 0x800}});
}

// The two precondition asserts pin each id to its alias table. In the map, the alias copy comes
// before the 0x08000000 region and repeats its name, length and block size.
TEST(MemoryMapBuild, FlashAliasRegionsComeFirst) {
  ASSERT_TRUE(hasFlashAliasAt00200000(0x620));
  ASSERT_TRUE(hasFlashAliasAt0C000000(0x630));
  MemoryMap low;
  // The return value is not checked here; only the regions are.
  buildMemoryMap(kProgrammer, 0x620, {}, low);
  expectRegions(low, {{"Quorra 0x620 flash", "flash", 0x00200000, 0x20000, 0x400},
                      {"Quorra 0x620 flash", "flash", 0x08000000, 0x20000, 0x400}});
  MemoryMap high;
  buildMemoryMap(kProgrammer, 0x630, {}, high);
  expectRegions(high, {{"Quorra 0x630 flash", "flash", 0x0C000000, 0x80000, 0x2000},
                       {"Quorra 0x630 flash", "flash", 0x08000000, 0x80000, 0x2000}});
}

// An id with no loader file is not a failure: the call returns true, the map stays empty and
// nothing is logged.
TEST(MemoryMapBuild, DeviceWithoutLoaderGetsNothingAndNoMessage) {
  LogCapture log;
  MemoryMap map;
  EXPECT_TRUE(buildMemoryMap(kProgrammer, 0x123, {}, map));
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(log.text(), "");
}

// The internal flash comes first, then the external loaders in the order given. Missing.kovlo adds
// no region. The 100-character name from name100.elf is expected in full, with no cut.
TEST(MemoryMapBuild, ExternalLoadersInTheirOrderAndMissingOnesLeftOut) {
  LogCapture log;
  const std::vector<ExternalLoaderInfo> loaders{
      ExternalLoaderInfo("SpiFlash.kovlo", false),
      ExternalLoaderInfo("Missing.kovlo", false),
      ExternalLoaderInfo(kFixtures + "/name100.elf", true),
  };
  MemoryMap map;
  buildMemoryMap(kProgrammer, 0x6a3, loaders, map);
  expectRegions(map, {{"Quorra 0x6a3 flash", "flash", 0x08000000, 0x100000, 0x800},
                      {"SPI flash", "flash", 0x90000000, 0x1000000, 0x1000},
                      {"012345678901234567890123456789012345678901234567890123456789012345678901234"
                       "5678901234567890123456789",
                       "ram", 0x68000000, 0x80000, 0x4}});
}

// Each unsound loader is dropped on its own. A bad internal loader does not stop the external
// ones, and a bad external loader does not stop the next, so only the SDRAM region remains.
TEST(MemoryMapBuild, UnsoundLoadersAreReportedAndLeftOut) {
  LogCapture log;
  ScratchDir tool;
  std::filesystem::create_directories(tool.path() + "/FlashLoader");
  std::filesystem::create_directories(tool.path() + "/ExternalLoader");
  // The internal loader's record section runs past the end of the file.
  std::vector<uint8_t> bytes = elf32::readFile(kProgrammer + "/FlashLoader/0x6a3.kovlo");
  // Section 1's size field becomes 0x7FFFFFFF, far beyond the file's length.
  elf32::put32(bytes, elf32::sectionHeader(bytes, elf32::findSection(bytes, 1)) + elf32::kShSize,
               0x7FFFFFFF);
  elf32::writeFile(tool.path() + "/FlashLoader/0x6a3.kovlo", bytes);
  // The external one is cut short.
  bytes = elf32::readFile(kProgrammer + "/ExternalLoader/SpiFlash.kovlo");
  // Dropping the last 64 bytes leaves the file shorter than its headers say.
  bytes.resize(bytes.size() - 64);
  elf32::writeFile(tool.path() + "/ExternalLoader/Cut.kovlo", bytes);
  std::filesystem::copy(kProgrammer + "/ExternalLoader/Sdram.kovlo",
                        tool.path() + "/ExternalLoader/Sdram.kovlo");

  MemoryMap map;
  buildMemoryMap(tool.path(), 0x6a3,
                 {ExternalLoaderInfo("Cut.kovlo", false), ExternalLoaderInfo("Sdram.kovlo", false)},
                 map);
  expectRegions(map, {{"SDRAM bank 1", "ram", 0xC0000000, 0x800000, 0x100}});
  const std::string text = log.text();
  EXPECT_NE(text.find("Couldn't parse flash loader '" + tool.path() + "/FlashLoader/0x6a3.kovlo'"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Couldn't parse external memory loader '" + tool.path() +
                      "/ExternalLoader/Cut.kovlo'"),
            std::string::npos)
      << text;
}

// A loader the checks at start-up found, which has since been deleted or
// replaced by a folder or a FIFO, is left out of the map with a log line
// that says why; the loaders around it stay.
TEST(MemoryMapBuild, LoaderGoneSinceStartUpIsLeftOutWithTheReason) {
  ScratchDir dir;
  const std::string folder = dir.path() + "/folder.kovlo";
  std::filesystem::create_directories(folder);
  const std::string fifo = dir.path() + "/fifo.kovlo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    std::string reason;
  } cases[] = {
      {dir.path() + "/deleted.kovlo", "no such file"},
      {folder, "a directory"},
      {fifo, "a FIFO"},
  };
  // Each case gets a fresh LogCapture and map, so one case's log text cannot satisfy the next
  // case's search.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    LogCapture log;
    MemoryMap map;
    // Device 0x123 has no internal loader, so the SDRAM region is the only one expected whatever
    // happens to the first loader.
    buildMemoryMap(kProgrammer, 0x123,
                   {ExternalLoaderInfo(c.path, false), ExternalLoaderInfo("Sdram.kovlo", false)},
                   map);
    expectRegions(map, {{"SDRAM bank 1", "ram", 0xC0000000, 0x800000, 0x100}});
    EXPECT_NE(log.text().find("External memory loader '" + c.path +
                              "' left out of the memory map: " + c.reason + "\n"),
              std::string::npos)
        << log.text();
  }
}

// The loader's own start, 0x00200000, equals the 0x620 alias address. The map keeps two regions,
// but the XML must hold a single flash element.
TEST(MemoryMapBuild, AliasEqualToTheLoaderStartIsWrittenOnce) {
  // A 0x620 device whose loader itself starts at the alias address.
  ScratchDir tool;
  std::filesystem::create_directories(tool.path() + "/FlashLoader");
  elf32::Builder b;
  b.addProgbits(".Dev_info", 0x10000000,
                elf32::storageInfo("low flash", 1, 0x00200000, 0x1000, 0x100));
  b.addSymbolTable({{"StorageInfo", 0x10000000}});
  elf32::writeFile(tool.path() + "/FlashLoader/0x620.kovlo", b.build());
  MemoryMap map;
  buildMemoryMap(tool.path(), 0x620, {}, map);
  ASSERT_EQ(map.getRegions().size(), 2u);
  const std::string xml = output(map, false);
  size_t flashElements = 0;
  // Counts the occurrences of type="flash" by searching again from one past each hit.
  for (size_t at = xml.find("type=\"flash\""); at != std::string::npos;
       at = xml.find("type=\"flash\"", at + 1)) {
    ++flashElements;
  }
  EXPECT_EQ(flashElements, 1u) << xml;
}

TEST(MemoryMapPrint, WritesTheIndentedDocumentAndALineEnd) {
  MemoryMap map;
  buildMemoryMap(kProgrammer, 0x6a3, {}, map);
  // The expected text is built from a copy taken before printing, so it does not depend on what
  // printing does to `map`.
  MemoryMap copy = map;
  testing::internal::CaptureStdout();
  EXPECT_TRUE(printMemoryMap(map));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), output(copy, true) + "\n");
}

} // namespace
