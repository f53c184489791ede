// Reading the StorageInfo record of a loader file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "elf_builder.h"
#include "file_utils_test_support.h"
#include "loaders/loader_file.h"

namespace {

// Both directories come from macros: the programmer directory holds the shipped loader files under
// ExternalLoader and FlashLoader, and the fixture directory holds hand-made ELF files.
const std::string kProgrammer = LOADERS_PROGRAMMER_DIR;
const std::string kFixtures = LOADERS_FIXTURE_DIR;

// Each field of the record is checked against fixed values for two loader files, and getPath must
// return exactly the path that was passed to load.
TEST(LoaderFileRecord, ReadsTheCrossCompiledLoaders) {
  LoaderFile spi;
  const std::string spiPath = kProgrammer + "/ExternalLoader/SpiFlash.kovlo";
  ASSERT_TRUE(spi.load(spiPath)) << spi.getLoadError();
  EXPECT_EQ(spi.getPath(), spiPath);
  EXPECT_TRUE(spi.hasStorageInfo());
  EXPECT_EQ(spi.getDeviceName(), "SPI flash");
  EXPECT_EQ(spi.getDeviceTypeName(), "SPI_FLASH");
  EXPECT_EQ(spi.getMemoryType(), "flash");
  EXPECT_EQ(spi.getStartAddress(), 0x90000000u);
  EXPECT_EQ(spi.getSize(), 0x01000000u);
  EXPECT_EQ(spi.getPageSize(), 0x1000u);

  LoaderFile sdram;
  ASSERT_TRUE(sdram.load(kProgrammer + "/ExternalLoader/Sdram.kovlo"));
  EXPECT_EQ(sdram.getDeviceTypeName(), "SDRAM");
  EXPECT_EQ(sdram.getMemoryType(), "ram");
  EXPECT_EQ(sdram.getStartAddress(), 0xC0000000u);
}

// A device name that fills its whole field with no NUL terminator still comes back as 100
// characters, so the last ten are the digits the fixture ends with.
TEST(LoaderFileRecord, NameWithoutNulIsAllHundredCharacters) {
  LoaderFile loader;
  ASSERT_TRUE(loader.load(kFixtures + "/name100.elf"));
  EXPECT_EQ(loader.getDeviceName().size(), 100u);
  EXPECT_EQ(loader.getDeviceName().substr(90), "0123456789");
  EXPECT_EQ(loader.getDeviceTypeName(), "SRAM");
  EXPECT_EQ(loader.getMemoryType(), "ram");
}

// A LoaderFile that has never loaded anything reports empty strings and zeros. The memory type is
// the exception: it is "ram", the same value an unknown device type gives in the table below.
TEST(LoaderFileRecord, EmptyValuesBeforeAnyLoad) {
  LoaderFile loader;
  EXPECT_EQ(loader.getPath(), "");
  EXPECT_EQ(loader.getDeviceName(), "");
  EXPECT_EQ(loader.getStartAddress(), 0u);
  EXPECT_EQ(loader.getSize(), 0u);
  EXPECT_EQ(loader.getPageSize(), 0u);
  EXPECT_EQ(loader.getDeviceTypeName(), "");
  EXPECT_EQ(loader.getMemoryType(), "ram");
}

// One row of the type table: the 16-bit device type code written into the record, and the type
// name and memory type that must be reported for it.
struct TypeCase {
  uint16_t code;
  const char* name;
  const char* memory;
};

// Codes 1 to 10 each have a name. Codes 0 and 11 and the largest 16-bit value all fall back to
// "Unknown type" and "ram".
TEST(LoaderFileRecord, DeviceTypeTextsAndMemoryTypes) {
  const TypeCase cases[] = {
      {0, "Unknown type", "ram"},
      {1, "MCU_FLASH", "flash"},
      {2, "NAND_FLASH", "flash"},
      {3, "NOR_FLASH", "flash"},
      {4, "SRAM", "ram"},
      {5, "PSRAM", "ram"},
      {6, "PC_CARD", "flash"},
      {7, "SPI_FLASH", "flash"},
      {8, "I2C_FLASH", "flash"},
      {9, "SDRAM", "ram"},
      {10, "I2C_EEPROM", "flash"},
      {11, "Unknown type", "ram"},
      {0xFFFF, "Unknown type", "ram"},
  };
  // Every case rewrites the same t.elf in one scratch directory, and a fresh LoaderFile reads it,
  // so no record carries over from the case before.
  ScratchDir dir;
  for (const TypeCase& c : cases) {
    elf32::Builder b;
    // The record sits at the start of a PROGBITS section at 0x1000, and StorageInfo points at it;
    // only the type code differs between cases.
    b.addProgbits(".Dev_info", 0x1000, elf32::storageInfo("m", c.code, 0, 0x100, 4));
    b.addSymbolTable({{"StorageInfo", 0x1000}});
    const std::string path = dir.path() + "/t.elf";
    elf32::writeFile(path, b.build());
    LoaderFile loader;
    ASSERT_TRUE(loader.load(path)) << loader.getLoadError();
    EXPECT_EQ(loader.getDeviceTypeName(), c.name) << "type " << c.code;
    EXPECT_EQ(loader.getMemoryType(), c.memory) << "type " << c.code;
  }
}

// One placement of the StorageInfo symbol against a single .Dev_info section; hasRecord says
// whether a whole record fits at the symbol's address.
struct PlacementCase {
  const char* what;
  uint32_t sectionAddress;
  uint32_t sectionSize;
  uint32_t symbolValue;
  bool hasRecord;
};

TEST(LoaderFileRecord, RecordMustLieWhollyInsideOneProgbitsSection) {
  // The cases pin the record at 200 bytes. It fits exactly in a 200-byte section, and it ends
  // right at the end of a 400-byte section when placed at offset 200. At offset 201 only 199 bytes
  // remain, so it is refused. In the last case, 0xFFFFFF40 plus 200 reaches 0x100000008, which is
  // past both the section end 0xFFFFFFF0 and the 32-bit range.
  const PlacementCase cases[] = {
      {"at the start", 0x1000, 200, 0x1000, true},
      {"ending at the section end", 0x1000, 400, 0x1000 + 200, true},
      {"199 bytes before the end", 0x1000, 400, 0x1000 + 201, false},
      {"below the section", 0x1000, 400, 0x0FFF, false},
      {"past the section", 0x1000, 400, 0x1000 + 400, false},
      {"at the top of the address space", 0xFFFFFF00, 0xF0, 0xFFFFFF40, false},
  };
  ScratchDir dir;
  for (const PlacementCase& c : cases) {
    // Refused cases keep an all-zero section, so the only thing that could produce a name or size
    // there would be reading outside the section.
    std::vector<uint8_t> data(c.sectionSize, 0);
    if (c.hasRecord) {
      const std::vector<uint8_t> record = elf32::storageInfo("placed", 1, 0x8000000, 0x4000, 0x80);
      std::copy(record.begin(), record.end(), data.begin() + (c.symbolValue - c.sectionAddress));
    }
    elf32::Builder b;
    b.addProgbits(".Dev_info", c.sectionAddress, data);
    b.addSymbolTable({{"StorageInfo", c.symbolValue}});
    const std::string path = dir.path() + "/p.elf";
    elf32::writeFile(path, b.build());
    LoaderFile loader;
    // A symbol whose record doesn't fit still lets load succeed; the file just has no record.
    ASSERT_TRUE(loader.load(path)) << c.what << ": " << loader.getLoadError();
    EXPECT_EQ(loader.hasStorageInfo(), c.hasRecord) << c.what;
    EXPECT_EQ(loader.getDeviceName(), c.hasRecord ? "placed" : "") << c.what;
    EXPECT_EQ(loader.getSize(), c.hasRecord ? 0x4000u : 0u) << c.what;
  }
}

// All four sections start at 0x2000. The NOBITS section and the 100-byte .small are passed over,
// and .first supplies the record ahead of .second.
TEST(LoaderFileRecord, FirstProgbitsSectionThatHoldsTheRecordWins) {
  ScratchDir dir;
  elf32::Builder b;
  b.addSection(".bss_info", 8 /* SHT_NOBITS */, 0x2000, std::vector<uint8_t>(200, 0));
  b.addProgbits(".small", 0x2000, std::vector<uint8_t>(100, 0));
  b.addProgbits(".first", 0x2000, elf32::storageInfo("first", 1, 0, 1, 1));
  b.addProgbits(".second", 0x2000, elf32::storageInfo("second", 1, 0, 1, 1));
  b.addSymbolTable({{"StorageInfo", 0x2000}});
  const std::string path = dir.path() + "/f.elf";
  elf32::writeFile(path, b.build());
  LoaderFile loader;
  ASSERT_TRUE(loader.load(path));
  EXPECT_EQ(loader.getDeviceName(), "first");
}

// The first table lists "Other" before StorageInfo, so the search must look past symbols that
// don't match. The match in table one wins over the one in table two.
TEST(LoaderFileRecord, EarlierSymbolTableWins) {
  ScratchDir dir;
  elf32::Builder b;
  b.addProgbits(".a", 0x1000, elf32::storageInfo("from table one", 1, 0, 1, 1));
  b.addProgbits(".b", 0x3000, elf32::storageInfo("from table two", 1, 0, 1, 1));
  b.addSymbolTable({{"Other", 0x5000}, {"StorageInfo", 0x1000}}, "1");
  b.addSymbolTable({{"StorageInfo", 0x3000}}, "2");
  const std::string path = dir.path() + "/two.elf";
  elf32::writeFile(path, b.build());
  LoaderFile loader;
  ASSERT_TRUE(loader.load(path));
  EXPECT_EQ(loader.getDeviceName(), "from table one");
}

// Four kinds of input must fail to load: a file without the symbol, plain text, a missing path and
// a directory. The wording of the error is checked only for the first; for the last, only that
// some error is set.
TEST(LoaderFileRecord, FilesThatAreNoLoadersDoNotLoad) {
  ScratchDir dir;
  elf32::Builder noSymbol;
  noSymbol.addProgbits(".Dev_info", 0x1000, elf32::storageInfo("x", 1, 0, 1, 1));
  noSymbol.addSymbolTable({{"Init", 0x1000}});
  elf32::writeFile(dir.path() + "/nosym.elf", noSymbol.build());
  dir.file("text.kovlo", "not an ELF file at all");

  LoaderFile loader;
  EXPECT_FALSE(loader.load(dir.path() + "/nosym.elf"));
  EXPECT_NE(loader.getLoadError().find("no StorageInfo symbol"), std::string::npos);
  EXPECT_FALSE(loader.load(dir.path() + "/text.kovlo"));
  EXPECT_FALSE(loader.load(dir.path() + "/missing.kovlo"));
  EXPECT_FALSE(loader.load(dir.path()));
  EXPECT_FALSE(loader.getLoadError().empty());
}

// The file kind is told apart without reading; /dev/null is a character device and is reported as
// a device.
TEST(LoaderFileRecord, OnlyRegularFilesOfLoaderSizeAreRead) {
  ScratchDir dir;
  // A FIFO would block the read for good.
  const std::string fifo = dir.path() + "/fifo.kovlo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  LoaderFile loader;
  EXPECT_FALSE(loader.load(fifo));
  EXPECT_EQ(loader.getLoadError(), "not a regular file but a FIFO");
  // And so is a directory or a device, by its kind.
  EXPECT_FALSE(loader.load(dir.path()));
  EXPECT_EQ(loader.getLoadError(), "not a regular file but a directory");
  EXPECT_FALSE(loader.load("/dev/null"));
  EXPECT_EQ(loader.getLoadError(), "not a regular file but a device");
}

// The bytes this process has read so far (the kernel's count, which no
// cache hides).
uint64_t bytesReadSoFar() {
  // If /proc/self/io can't be opened or has no rchar line, 0 is returned, and the differences
  // taken from it are then 0 as well.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") {
      return value;
    }
  }
  return 0;
}

// A file past the loader bound (sparse, so it costs no disk) is refused by
// its size, with the bound named, before any of it is read: one byte past
// the bound as well as 4 GiB. A file of the bound itself is read.
TEST(LoaderFileRecord, AFileLargerThanAnyLoaderIsRefusedUnread) {
  ScratchDir dir;
  const std::string big = dir.file("big.kovlo");
  // 64 << 20 is 67108864, the bound named in the error. The 4 GiB size is shifted as off_t so that
  // it doesn't overflow int.
  for (const off_t size : {off_t{64 << 20} + 1, off_t{4} << 30}) {
    SCOPED_TRACE(size);
    ASSERT_EQ(truncate(big.c_str(), size), 0);
    LoaderFile loader;
    const uint64_t before = bytesReadSoFar();
    EXPECT_FALSE(loader.load(big));
    // Under 64 KiB leaves room for small reads made elsewhere in the process, yet it is far below
    // the size of either file.
    EXPECT_LT(bytesReadSoFar() - before, uint64_t{64} << 10);
    EXPECT_EQ(loader.getLoadError(), "larger than any loader file (at most 67108864 bytes)");
  }
  // A sparse file of exactly 64 MiB passes the size check and is read. Being all zeros, it fails
  // only as not being ELF.
  ASSERT_EQ(truncate(big.c_str(), off_t{64} << 20), 0);
  LoaderFile loader;
  EXPECT_FALSE(loader.load(big));
  EXPECT_EQ(loader.getLoadError(), "not an ELF file");
}

// After a failed load the device name is empty but getPath still gives the last good file, and a
// later good load fills the record again.
TEST(LoaderFileRecord, EachLoadReplacesTheLast) {
  LoaderFile loader;
  const std::string spi = kProgrammer + "/ExternalLoader/SpiFlash.kovlo";
  ASSERT_TRUE(loader.load(spi));
  // A failed load leaves no record behind, and the path of the last good one.
  EXPECT_FALSE(loader.load(kProgrammer + "/ExternalLoader/ReadMe.txt"));
  EXPECT_EQ(loader.getDeviceName(), "");
  EXPECT_EQ(loader.getPath(), spi);
  ASSERT_TRUE(loader.load(kProgrammer + "/ExternalLoader/Sdram.kovlo"));
  EXPECT_EQ(loader.getDeviceName(), "SDRAM bank 1");
}

TEST(LoaderFileRecord, DumpNamesTheRecord) {
  LoaderFile loader;
  ASSERT_TRUE(loader.load(kProgrammer + "/ExternalLoader/SpiFlash.kovlo"));
  // dump writes to stdout, so stdout is captured around the call to check the section name and the
  // record line.
  testing::internal::CaptureStdout();
  loader.dump();
  const std::string text = testing::internal::GetCapturedStdout();
  EXPECT_NE(text.find(".Dev_info"), std::string::npos) << text;
  EXPECT_NE(text.find("StorageInfo: \"SPI flash\" SPI_FLASH start 0x90000000"), std::string::npos)
      << text;
}

} // namespace
