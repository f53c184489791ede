// The stand-in's list of known target devices and the record layout of
// TROVIKARM_DEVICE_GetInfo. The record is written by byte offsets of our
// own table, never through a caller's struct: the 32-bit layout is the one
// the callers read; a 64-bit build widens only the pointers, each to 8
// bytes at its natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::trovik {

namespace devrec {
inline constexpr bool k64 = sizeof(void*) == 8;
inline constexpr size_t kPtr = sizeof(void*);
// Field offsets (32-bit / 64-bit).
inline constexpr size_t kSize = 0;                 // U32 record size set by the caller
inline constexpr size_t kName = k64 ? 8 : 4;       // const char* device name
inline constexpr size_t kFlashBase = k64 ? 16 : 8; // U32 base of the first flash bank
inline constexpr size_t kFlashSize = kFlashBase + 4; // U32 total flash bytes
inline constexpr size_t kRamBase = kFlashBase + 8;   // U32
inline constexpr size_t kRamSize = kFlashBase + 12;  // U32
inline constexpr size_t kManufacturer = 32;          // const char* maker name
inline constexpr size_t kCore = k64 ? 552 : 548;       // U32 core code
inline constexpr size_t kBanks = k64 ? 560 : 552;      // flash-bank entries
// One flash-bank entry: U32 size (0 ends the list), U32 base, U32 kind
// (0 internal flash), U32 page size, then the pointer to the bank's block
// list at entry offset 16: 24 bytes in both builds (the 8-byte pointer is
// at a multiple of 8 on 64-bit).
inline constexpr size_t kBankSize = 0, kBankBase = 4, kBankKind = 8, kBankPage = 12;
inline constexpr size_t kBankBlocks = 16;
inline constexpr size_t kBankEntry = 24;
inline constexpr size_t kMaxBanks = 32;
// The size the callers set (both builds); a smaller size word is refused.
inline constexpr size_t kRecordSize = 1672;
static_assert(kBanks + kMaxBanks * kBankEntry <= kRecordSize, "banks fit the record");
static_assert(k64 || (kName == 4 && kManufacturer == 32 && kCore == 548 && kBanks == 552 &&
                      kRecordSize == 1672),
              "the 32-bit record");
static_assert(!k64 || (kName % 8 == 0 && kManufacturer % 8 == 0 && kBanks % 8 == 0 &&
                       (kBanks + kBankBlocks) % 8 == 0 && kRecordSize % 8 == 0),
              "64-bit pointers at natural alignment");
} // namespace devrec

// One block run of a flash bank, as the callers read it: count, size, unused.
struct BlockRun {
  uint32_t count = 0;
  uint32_t size = 0;
  uint32_t reserved = 0;
};

struct FlashBank {
  uint32_t base = 0;
  uint32_t size = 0;
  uint32_t page = 0;
  std::vector<BlockRun> blocks; // ends with a {0, 0, 0} run
};

struct DeviceInfo {
  std::string name;
  std::string manufacturer;
  uint32_t core = 0;
  uint32_t ramBase = 0x20000000, ramSize = 0;
  std::vector<FlashBank> banks;
};

// The list: the built-in devices, then those of trovikarm.conf's `device`
// lines. Parses one such line: "NAME; MAKER; CORE; RAM_KB; BANK_KB ...".
bool ParseDeviceLine(const std::string& line, DeviceInfo& device);
// The built-in list (each shipped chip's device among them).
const std::vector<DeviceInfo>& BuiltInDevices();
// Fills a caller's record; the texts and block lists stay valid while the
// list lives.
void FillDeviceRecord(const DeviceInfo& device, uint8_t* record);

} // namespace sim::trovik
