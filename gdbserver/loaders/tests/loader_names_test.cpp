// Loader files whose tables name one long string again and again: small
// files whose names, read one by one, add up to far more than the file. They
// are refused like any other unsound file, and the memory map goes on
// without them.
#include <gtest/gtest.h>

#include <filesystem>

#include "elf_builder.h"
#include "file_utils_test_support.h"
#include "loaders/kovlo.h"
#include "loaders/loader_elf.h"
#include "loaders/loader_file.h"
#include "loaders/memory_map.h"

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kProgrammer = LOADERS_PROGRAMMER_DIR;

using elf32::kLongName;
using elf32::repeatedNames;
constexpr uint32_t kRecordAddress = elf32::kRepeatedRecord;
// Names of the long string that take a file's names just past the bound.
constexpr size_t kOverBound = kMaxLoaderNameBytes / kLongName + 1;

// A sound loader file with `count` empty sections, all named by one string
// of kLongName letters in the section-name table.
Bytes repeatedSectionNames(size_t count) {
  elf32::Builder elf;
  elf.addProgbits(".rodata", kRecordAddress,
                  elf32::storageInfo("Repeated", 7, 0x90000000, 0x1000, 0x100));
  elf.addSymbolTable({{"StorageInfo", kRecordAddress}});
  const size_t first = elf.addProgbits(std::string(kLongName, 's'), 0, {});
  for (size_t i = 1; i < count; ++i) {
    elf.addProgbits("", 0, {});
  }
  Bytes bytes = elf.build();
  const uint32_t longAt = elf32::get32(bytes, elf32::sectionHeader(bytes, first));
  for (size_t i = first + 1; i < first + count; ++i) {
    elf32::put32(bytes, elf32::sectionHeader(bytes, i), longAt);
  }
  return bytes;
}

struct NamesCase {
  const char* what;
  std::function<Bytes()> make;
  bool loads;
};

const NamesCase kCases[] = {
    {"symbols that all name one long string",
     [] { return repeatedNames(kOverBound, [](size_t) { return 0u; }); }, false},
    {"symbols that each start one letter further into one long string",
     [] { return repeatedNames(kOverBound + 1, [](size_t i) { return static_cast<uint32_t>(i); }); },
     false},
    {"sections that all name one long string", [] { return repeatedSectionNames(kOverBound); },
     false},
    {"symbols that name one long string, within the bound",
     [] { return repeatedNames(kOverBound - 2, [](size_t) { return 0u; }); }, true},
};

TEST(LoaderNames, NamesPastTheBoundRefuseTheFileWhateverItsSize) {
  ScratchDir dir;
  for (const NamesCase& c : kCases) {
    const Bytes bytes = c.make();
    ASSERT_LT(bytes.size(), 2 * kLongName) << c.what;
    const std::string path = dir.path() + "/names.kovlo";
    elf32::writeFile(path, bytes);

    LoaderFile record;
    EXPECT_EQ(record.load(path), c.loads) << c.what << ": " << record.getLoadError();
    Kovlo kovlo;
    EXPECT_EQ(kovlo.load(path), c.loads) << c.what << ": " << kovlo.getLoadError();
    if (c.loads) {
      EXPECT_EQ(record.getDeviceName(), "Repeated") << c.what;
      EXPECT_EQ(kovlo.getSymbolAddress("StorageInfo"), kRecordAddress) << c.what;
    } else {
      EXPECT_NE(record.getLoadError().find("names add up to more than"), std::string::npos)
          << c.what << ": " << record.getLoadError();
      EXPECT_EQ(kovlo.getSymbolAddress("StorageInfo"), kKovloNoSymbol) << c.what;
    }
  }
}

TEST(LoaderNames, MemoryMapLeavesOutAFileWithNamesPastTheBound) {
  LogCapture log;
  ScratchDir tool;
  std::filesystem::create_directories(tool.path() + "/ExternalLoader");
  elf32::writeFile(tool.path() + "/ExternalLoader/Repeated.kovlo",
                   repeatedNames(kOverBound, [](size_t) { return 0u; }));
  std::filesystem::copy(kProgrammer + "/ExternalLoader/Sdram.kovlo",
                        tool.path() + "/ExternalLoader/Sdram.kovlo");

  MemoryMap map;
  buildMemoryMap(tool.path(), 0x6a3,
                 {ExternalLoaderInfo("Repeated.kovlo", false),
                  ExternalLoaderInfo("Sdram.kovlo", false)},
                 map);
  ASSERT_EQ(map.getRegions().size(), 1u);
  EXPECT_EQ(map.getRegions()[0].name, "SDRAM bank 1");
  const std::string text = log.text();
  EXPECT_NE(text.find("Couldn't parse external memory loader '" + tool.path() +
                      "/ExternalLoader/Repeated.kovlo': its section and symbol names add up"),
            std::string::npos)
      << text;
}

} // namespace
