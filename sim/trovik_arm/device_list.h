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

// Where each field of the record lies, for one pointer width.
struct DeviceLayout {
  size_t pointer;      // bytes of a pointer field
  size_t size;         // U32 record size set by the caller
  size_t name;         // const char* device name
  size_t flashBase;    // U32 base of the first flash bank (0 without one)
  size_t flashSize;    // U32 total flash bytes
  size_t ramBase;      // U32
  size_t ramSize;      // U32
  size_t manufacturer; // const char* maker name
  size_t core;         // U32 core code
  size_t banks;        // flash-bank entries
};
// One flash-bank entry, 24 bytes in both layouts: U32 size (0 ends the
// list), U32 base, U32 kind (0 internal flash), U32 page size, and at 16
// the pointer to the bank's block list (at a multiple of 8 on 64-bit).
inline constexpr size_t kBankSize = 0, kBankBase = 4, kBankKind = 8, kBankPage = 12;
inline constexpr size_t kBankBlocks = 16;
inline constexpr size_t kBankEntry = 24;
inline constexpr size_t kMaxBanks = 32;
// The size the callers set (both layouts); a smaller size word is refused.
inline constexpr size_t kDeviceRecordSize = 1672;

// The callers' 32-bit layout, and the same with 8-byte pointers at their
// natural alignment (everything behind a widened pointer moves up).
inline constexpr DeviceLayout kLayout32{4, 0, 4, 8, 12, 16, 20, 32, 548, 552};
inline constexpr DeviceLayout kLayout64{8, 0, 8, 16, 20, 24, 28, 32, 552, 560};
inline constexpr const DeviceLayout& kHostLayout = sizeof(void*) == 8 ? kLayout64 : kLayout32;

static_assert(kLayout32.name == 4 && kLayout32.manufacturer == 32 && kLayout32.core == 548 &&
                  kLayout32.banks == 552,
              "the callers' 32-bit record");
static_assert(kLayout64.name % 8 == 0 && kLayout64.manufacturer % 8 == 0 &&
                  (kLayout64.banks + kBankBlocks) % 8 == 0 && kBankEntry % 8 == 0,
              "64-bit pointers at natural alignment");
static_assert(kLayout64.banks + kMaxBanks * kBankEntry <= kDeviceRecordSize &&
                  kLayout32.banks + kMaxBanks * kBankEntry <= kDeviceRecordSize,
              "every bank fits the record");
static_assert(kHostLayout.pointer == sizeof(void*), "the host's layout");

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
// Fills a caller's record in `layout` (pointers wider than the layout's are
// cut to its width, which only tests of the other layout see); the texts
// and block lists stay valid while the list lives.
void FillDeviceRecord(const DeviceInfo& device, uint8_t* record,
                      const DeviceLayout& layout = kHostLayout);

} // namespace sim::trovik
