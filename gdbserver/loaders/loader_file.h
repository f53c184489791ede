// Flash-loader files of the programming tool, read for the memory they
// describe.
//
// A loader file is an ELF file with a data object named by the symbol
// "StorageInfo": a 200-byte little-endian record (below) whose address in
// the target's address space is the symbol's value. The record must lie
// wholly inside one SHT_PROGBITS section; its bytes are that section's file
// data at (symbol value - section address).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class LoaderElf;

// StorageInfo record layout.
constexpr size_t kStorageInfoSize = 200;
constexpr size_t kStorageInfoNameOffset = 0;       // text up to the first NUL
constexpr size_t kStorageInfoNameSize = 100;       // a name of 100 has no NUL
constexpr size_t kStorageInfoTypeOffset = 100;     // u16, StorageDeviceType
constexpr size_t kStorageInfoStartOffset = 104;    // u32, where the memory lies
constexpr size_t kStorageInfoSizeOffset = 108;     // u32, bytes
constexpr size_t kStorageInfoPageSizeOffset = 112; // u32, programming block size
// Bytes 116-199 belong to the programming tool; the server reads none of them.

// The kinds of memory a loader programs.
enum StorageDeviceType : uint16_t {
  STORAGE_MCU_FLASH = 1,
  STORAGE_NAND_FLASH = 2,
  STORAGE_NOR_FLASH = 3,
  STORAGE_SRAM = 4,
  STORAGE_PSRAM = 5,
  STORAGE_PC_CARD = 6,
  STORAGE_SPI_FLASH = 7,
  STORAGE_I2C_FLASH = 8,
  STORAGE_SDRAM = 9,
  STORAGE_I2C_EEPROM = 10,
};

// The StorageInfo record of one loader file. One object may load several
// files in a row; each load replaces the last.
class LoaderFile {
public:
  LoaderFile() = default;

  // True when the file reads as a sound ELF file with a "StorageInfo"
  // symbol, even when no section holds the whole record (then the getters
  // give their empty values). A file with any header, section or segment
  // outside the file does not load.
  bool load(const std::string& path);
  // Why the last load failed; "" after a good one.
  const std::string& getLoadError() const { return loadError_; }

  std::string getPath() const { return path_; } // of the last good load
  bool hasStorageInfo() const { return storageInfo_.has_value(); }
  std::string getDeviceName() const;     // "" without a record
  uint32_t getStartAddress() const;      // 0 without a record
  uint32_t getSize() const;              // 0 without a record
  uint32_t getPageSize() const;          // 0 without a record
  uint16_t getDeviceType() const;        // 0 without a record
  std::string getDeviceTypeName() const; // "MCU_FLASH" ... "Unknown type"; "" without a record
  std::string getMemoryType() const;     // "flash" or "ram"; "ram" without a record

  // Prints the file's header, sections, segments and symbols to standard
  // output (a diagnostic; no part of the server calls it).
  void dump() const;

private:
  uint32_t u32At(size_t offset) const;

  std::string path_;
  std::string loadError_;
  // A copy of the record, taken while the file is read.
  std::optional<std::array<uint8_t, kStorageInfoSize>> storageInfo_;
  // The file as read, kept for dump.
  std::shared_ptr<const LoaderElf> elf_;
};

// "MCU_FLASH" ... "I2C_EEPROM" for the codes 1 to 10, "Unknown type" else.
const char* storageDeviceTypeName(uint16_t type);
// The memory-map region type of a storage device: "flash" or "ram".
const char* storageDeviceMemoryType(uint16_t type);
