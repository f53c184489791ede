// The GDB memory map of a device: the memories its loader files describe,
// written as GDB memory-map XML in which every address from 0 to 0xFFFFFFFF
// is covered, the space between the loaders' regions as RAM.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class ExternalLoaderInfo;

// The region types GDB knows.
extern const char* const kMemoryTypeRam;   // "ram"
extern const char* const kMemoryTypeRom;   // "rom"
extern const char* const kMemoryTypeFlash; // "flash"

struct MemoryRegion {
  MemoryRegion(const std::string& name, const std::string& type, uint32_t startAddress,
               uint32_t length, uint32_t blockSize)
      : name(name), type(type), startAddress(startAddress), length(length), blockSize(blockSize) {}

  std::string name; // the loader's device name; "" for gaps; not in the XML
  std::string type; // "ram", "rom" or "flash"
  uint32_t startAddress;
  uint32_t length;    // bytes
  uint32_t blockSize; // erase block of a "flash" region; 0 for gaps
};

class MemoryMap {
public:
  MemoryMap() = default;
  ~MemoryMap() = default;

  void addRegion(const MemoryRegion& region) { regions_.push_back(region); }
  const std::vector<MemoryRegion>& getRegions() const { return regions_; }
  std::vector<MemoryRegion>& getRegions() { return regions_; }
  bool empty() const { return regions_.empty(); }

private:
  std::vector<MemoryRegion> regions_; // in the order added, until output sorts them
};

// Device ids whose internal flash is also seen at 0x00200000 (the memory
// access moves their flash writes from 0x00200000-0x07FFFFFF up by
// 0x07E00000) and at 0x0C000000. No id is in both.
extern const std::array<uint32_t, 3> flashAlias00200000DeviceIds;
extern const std::array<uint32_t, 15> flashAlias0C000000DeviceIds;
bool hasFlashAliasAt00200000(uint32_t deviceId);
bool hasFlashAliasAt0C000000(uint32_t deviceId);

// Whether `length` bytes from `address` lie in the memory of the Cortex-M
// system address map (code, SRAM, external RAM), where a read leaves what
// it reads as it is and gives back what was written; the peripheral, device
// and system spaces are not memory (a read may clear a flag or take a FIFO
// entry). False for an empty or wrapping range.
bool isMemorySpace(uint32_t address, uint32_t length);

// Fills `map` with the regions of the device's internal flash loader (and
// its alias regions) and of every external loader that loads, in that
// order. Loader files that are missing add nothing; one that is present but
// unsound is logged and adds nothing. Always true.
bool buildMemoryMap(const std::string& programmerDir, uint32_t deviceId,
                    const std::vector<ExternalLoaderInfo>& externalLoaders, MemoryMap& map);

// The memory-map XML document. Sorts `map` by start address in place. The
// regions written never overlap, which GDB requires of a map it is to use:
// a repeated region is dropped, one that overlaps an earlier one is cut to
// start where that one ends (dropped when nothing is left), and each is
// logged. A region that runs past 2^32 is cut at 2^32. The space around the
// regions is written as "ram".
std::string output(MemoryMap& map, bool indent);

// Writes output(map, true) and a line end to standard output. Always true.
bool printMemoryMap(MemoryMap& map);

bool hasRegionType(const MemoryMap& map, const std::string& type);
std::string writeMemoryMapProlog();
// One region element, without a line end after it.
std::string regionToXml(const MemoryRegion& region, bool indent);
bool compareRegionStart(const MemoryRegion& a, const MemoryRegion& b);
