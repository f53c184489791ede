/*
 * Reads a loader ELF file through LoaderElf, copies out its 200-byte StorageInfo record and
 * decodes fields of that copy as little-endian numbers. load must come first: it clears the old
 * record, and only on success replaces the path and the kept LoaderElf. After a failed load the
 * getters therefore give their empty values, while dump still shows the last good file. Each
 * getter checks for a record before reading; u32At does not and relies on its callers. The two
 * free functions turn a storage device code into its name and into the memory type the memory map
 * uses.
 */
#include "loaders/loader_file.h"

#include <elf.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "loaders/loader_elf.h"

namespace {

// Indexed by device code minus one, so the order must follow StorageDeviceType from 1 (MCU_FLASH)
// to 10 (I2C_EEPROM).
const char* const kStorageTypeNames[] = {
    "MCU_FLASH", "NAND_FLASH", "NOR_FLASH", "SRAM",  "PSRAM",
    "PC_CARD",   "SPI_FLASH",  "I2C_FLASH", "SDRAM", "I2C_EEPROM",
};

} // namespace

const char* storageDeviceTypeName(uint16_t type) {
  // Range check first: code 0 or a code above 10 would index outside the table. Code 7 gives index
  // 6, "SPI_FLASH".
  if (type >= STORAGE_MCU_FLASH && type <= STORAGE_I2C_EEPROM) {
    return kStorageTypeNames[type - 1];
  }
  return "Unknown type";
}

const char* storageDeviceMemoryType(uint16_t type) {
  // SRAM, PSRAM and SDRAM fall to the default, as does any unknown code, including the 0 that
  // getDeviceType gives without a record.
  switch (type) {
  case STORAGE_MCU_FLASH:
  case STORAGE_NAND_FLASH:
  case STORAGE_NOR_FLASH:
  case STORAGE_PC_CARD:
  case STORAGE_SPI_FLASH:
  case STORAGE_I2C_FLASH:
  case STORAGE_I2C_EEPROM:
    return "flash";
  default:
    return "ram";
  }
}

bool LoaderFile::load(const std::string& path) {
  // Cleared before anything can fail, so a failed load never leaves the previous file's record
  // behind.
  storageInfo_.reset();
  // Read at start-up and for every memory map: running out of memory for a
  // file is one more reason it does not load, never the end of the server.
  try {
    auto elf = std::make_shared<LoaderElf>();
    if (!elf->read(path, loadError_)) {
      return false;
    }
    uint64_t value = 0;
    // The value is the record's address in the target, not a file offset; the section loop below
    // turns it into one.
    if (!elf->findSymbol("StorageInfo", value)) {
      loadError_ = "no StorageInfo symbol";
      return false;
    }
    // Path and file are kept from here on even when no section holds the record, since load still
    // succeeds then.
    path_ = path;
    elf_ = elf;
    for (const LoaderElfSection& section : elf->sections()) {
      // Only sections with file data can hold the record's bytes, and a section starting above the
      // value cannot contain it.
      if (section.type != SHT_PROGBITS || value < section.address) {
        continue;
      }
      // Differences only, so that a record near the top of the 64-bit space
      // cannot wrap round into a section.
      const uint64_t offset = value - section.address;
      // The whole record must fit: for a section at 0x20000000 of size 0x400 and a value of
      // 0x20000380, the offset is 0x380 and only 0x80 bytes remain, fewer than 200, so that
      // section is passed over.
      if (offset > section.size || section.size - offset < kStorageInfoSize) {
        continue;
      }
      // The section lies inside the file (checked when it was read).
      std::array<uint8_t, kStorageInfoSize> record;
      // The bytes sit at the section's file offset plus the record's distance into the section.
      std::memcpy(record.data(), elf->bytes().data() + section.offset + offset, record.size());
      storageInfo_ = record;
      // The first section in header order that holds the whole record wins.
      break;
    }
  } catch (const std::bad_alloc&) {
    loadError_ = "not enough memory to read it";
    return false;
  }
  // Also reached when no section held the record: a good load with hasStorageInfo false.
  loadError_.clear();
  return true;
}

// Callers must check storageInfo_ first. Bytes 01 02 03 04 read as 0x04030201.
uint32_t LoaderFile::u32At(size_t offset) const {
  const uint8_t* b = storageInfo_->data() + offset;
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

std::string LoaderFile::getDeviceName() const {
  if (!storageInfo_) {
    return "";
  }
  const char* name = reinterpret_cast<const char*>(storageInfo_->data() + kStorageInfoNameOffset);
  // strnlen stops at 100 bytes, so a name that fills its field without a NUL is still read only
  // inside the record.
  return std::string(name, strnlen(name, kStorageInfoNameSize));
}

uint32_t LoaderFile::getStartAddress() const {
  return storageInfo_ ? u32At(kStorageInfoStartOffset) : 0;
}

uint32_t LoaderFile::getSize() const {
  return storageInfo_ ? u32At(kStorageInfoSizeOffset) : 0;
}

uint32_t LoaderFile::getPageSize() const {
  return storageInfo_ ? u32At(kStorageInfoPageSizeOffset) : 0;
}

uint16_t LoaderFile::getDeviceType() const {
  if (!storageInfo_) {
    return 0;
  }
  const uint8_t* b = storageInfo_->data() + kStorageInfoTypeOffset;
  // Low byte first.
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

std::string LoaderFile::getDeviceTypeName() const {
  return storageInfo_ ? storageDeviceTypeName(getDeviceType()) : "";
}

std::string LoaderFile::getMemoryType() const {
  // No record check, unlike getDeviceTypeName: type 0 maps to "ram".
  return storageDeviceMemoryType(getDeviceType());
}

void LoaderFile::dump() const {
  // elf_ is not cleared by a failed load, so this may show the last good file.
  if (!elf_) {
    std::printf("No loader file loaded\n");
    return;
  }
  const LoaderElf& elf = *elf_;
  std::printf("ELF file %s: class %d-bit, machine %d, entry 0x%" PRIx64 ", %zu bytes\n",
              path_.c_str(), elf.elfClass() == ELFCLASS64 ? 64 : 32, elf.machine(), elf.entry(),
              elf.bytes().size());
  std::printf("Sections:\n  [Nr] %-20s %-8s %-18s %-10s %-10s\n", "Name", "Type", "Address",
              "Offset", "Size");
  for (size_t i = 0; i < elf.sections().size(); ++i) {
    const LoaderElfSection& s = elf.sections()[i];
    // Names are views without a terminating NUL, hence the precision taken from their size.
    std::printf("  [%2zu] %-20.*s %-8u 0x%016" PRIx64 " 0x%08" PRIx64 " 0x%08" PRIx64 "\n", i,
                static_cast<int>(s.name.size()), s.name.data(), s.type, s.address, s.offset,
                s.size);
  }
  std::printf("Segments:\n  %-8s %-10s %-18s %-10s %-10s\n", "Type", "Offset", "PhysAddr",
              "FileSize", "MemSize");
  for (const LoaderElfSegment& s : elf.segments()) {
    std::printf("  0x%-6x 0x%08" PRIx64 " 0x%016" PRIx64 " 0x%08" PRIx64 " 0x%08" PRIx64 "\n",
                s.type, s.offset, s.address, s.fileSize, s.memorySize);
  }
  std::printf("Symbols:\n");
  for (const LoaderElfSymbol& s : elf.symbols()) {
    std::printf("  [%2u] 0x%016" PRIx64 " %.*s\n", s.section, s.value,
                static_cast<int>(s.name.size()), s.name.data());
  }
  if (storageInfo_) {
    std::printf("StorageInfo: \"%s\" %s start 0x%x size 0x%x page 0x%x\n", getDeviceName().c_str(),
                getDeviceTypeName().c_str(), getStartAddress(), getSize(), getPageSize());
  }
  std::fflush(stdout);
}
