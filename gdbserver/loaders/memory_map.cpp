/*
 * Builds the target's memory map from a device's internal flash loader and the chosen external
 * loaders, then writes it as GDB memory-map XML. buildMemoryMap adds one region per loader and,
 * for device ids in the alias lists, copies of the flash region at fixed alias addresses. output
 * sorts the map's regions in place by start and makes them disjoint. It then fills each hole and
 * the tail up to 2^32 with ram regions and renders each region by its type. printMemoryMap writes
 * that XML to standard output.
 */
#include "loaders/memory_map.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "flash/file_utils.h"
#include "loaders/kovlo.h"
#include "loaders/loader_file.h"
#include "loaders/loader_locators.h"
#include "pravel_ids.h"
#include "server/dbg_log.h"
#include "server/echo_text.h"

const char* const kMemoryTypeRam = "ram";
const char* const kMemoryTypeRom = "rom";
const char* const kMemoryTypeFlash = "flash";

namespace {

// Kept 64-bit: 2^32 fits in neither a region's 32-bit start nor its length.
constexpr uint64_t kAddressSpaceSize = uint64_t{1} << 32;
constexpr uint32_t kFlashAlias00200000 = 0x00200000;
constexpr uint32_t kFlashAlias0C000000 = 0x0C000000;

// Copies each 16-bit id into a 32-bit array of the same size, so lookups compare with 32-bit
// device ids.
template <size_t N> constexpr std::array<uint32_t, N> widen(const std::array<uint16_t, N>& ids) {
  std::array<uint32_t, N> wide{};
  for (size_t i = 0; i < N; ++i) {
    wide[i] = ids[i];
  }
  return wide;
}

template <size_t N> bool contains(const std::array<uint32_t, N>& ids, uint32_t id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

uint64_t endOf(const MemoryRegion& region) {
  // Summed in 64 bits: start 0xFFFF0000 with length 0x20000 ends at 0x100010000, which 32 bits
  // would wrap to 0x10000.
  return uint64_t{region.startAddress} + region.length;
}

bool sameRegion(const MemoryRegion& a, const MemoryRegion& b) {
  // Names are not compared, so two loaders with the same geometry and type but different names
  // count as a repeat.
  return a.startAddress == b.startAddress && a.length == b.length && a.type == b.type &&
         a.blockSize == b.blockSize;
}

// The sorted regions made fit for GDB, which ignores a whole map with any
// two regions overlapping (and with it every flash region): nothing past
// 2^32, no empty region, no repeat, no overlap. The region that starts first
// keeps its space. Logged to the file only, so that a printed map stays
// clean XML.
std::vector<MemoryRegion> disjointRegions(const std::vector<MemoryRegion>& sorted) {
  std::vector<MemoryRegion> kept;
  for (MemoryRegion region : sorted) {
    // Cut at 2^32: start 0xFFFF0000 with length 0x20000 keeps length 0x10000.
    if (endOf(region) > kAddressSpaceSize) {
      dbgLogToFile(DBG_LOG_ERROR, "output",
                   "Region at 0x%x length 0x%x runs past the address space; cut at its end\n",
                   region.startAddress, region.length);
      region.length = static_cast<uint32_t>(kAddressSpaceSize - region.startAddress);
    }
    // Also drops a loaded file without a record, whose size reads as 0.
    if (region.length == 0) {
      dbgLogToFile(DBG_LOG_WARNING, "output", "Empty region at 0x%x left out\n",
                   region.startAddress);
      continue;
    }
    if (!kept.empty()) {
      const MemoryRegion& previous = kept.back();
      const uint64_t previousEnd = endOf(previous);
      // Only the last kept region needs checking: kept regions are disjoint and in order, so it
      // reaches furthest.
      if (region.startAddress < previousEnd) {
        if (sameRegion(region, previous)) {
          dbgLogToFile(DBG_LOG_WARNING, "output", "Duplicate region at 0x%x length 0x%x left out\n",
                       region.startAddress, region.length);
          continue;
        }
        dbgLogToFile(DBG_LOG_ERROR, "output",
                     "Overlapping regions detected. Region ends at 0x%" PRIx64
                     ", next region start at 0x%x\n",
                     previousEnd, region.startAddress);
        if (endOf(region) <= previousEnd) {
          dbgLogToFile(DBG_LOG_ERROR, "output",
                       "Region at 0x%x length 0x%x lies inside the one before; left out\n",
                       region.startAddress, region.length);
          continue;
        }
        // Length first, as it needs the original start. Previous 0x08000000 length 0x100000 ends
        // at 0x08100000; a region at 0x08080000 length 0x100000 becomes start 0x08100000 length
        // 0x80000.
        region.length = static_cast<uint32_t>(endOf(region) - previousEnd);
        region.startAddress = static_cast<uint32_t>(previousEnd);
        dbgLogToFile(DBG_LOG_ERROR, "output", "Region cut to start at 0x%x length 0x%x\n",
                     region.startAddress, region.length);
      }
    }
    kept.push_back(region);
  }
  return kept;
}

MemoryRegion gap(uint64_t start, uint64_t length) {
  // Holes are filled as unnamed ram; the casts hold because output asks only for holes that end at
  // a region's start.
  return MemoryRegion("", kMemoryTypeRam, static_cast<uint32_t>(start),
                      static_cast<uint32_t>(length), 0);
}

std::string hex(uint32_t value) {
  // Sixteen bytes hold the longest text, "0xffffffff" and its NUL.
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

} // namespace

const std::array<uint32_t, 3> flashAlias00200000DeviceIds =
    widen(pravel_ids::flashAlias00200000DeviceIds);
const std::array<uint32_t, 15> flashAlias0C000000DeviceIds =
    widen(pravel_ids::flashAlias0C000000DeviceIds);

bool hasFlashAliasAt00200000(uint32_t deviceId) {
  return contains(flashAlias00200000DeviceIds, deviceId);
}

bool hasFlashAliasAt0C000000(uint32_t deviceId) {
  return contains(flashAlias0C000000DeviceIds, deviceId);
}

bool isMemorySpace(uint32_t address, uint32_t length) {
  // The regions of the architecture's map: code and SRAM below the
  // peripherals, external RAM between them and the external devices.
  constexpr uint64_t kPeripheralStart = 0x40000000;
  constexpr uint64_t kExternalRamStart = 0x60000000;
  constexpr uint64_t kExternalDeviceStart = 0xA0000000;
  // A 64-bit end: in 32 bits, address 0xFFFFF000 with length 0x2000 would wrap and pass.
  const uint64_t end = uint64_t(address) + length;
  if (length == 0 || end > (uint64_t{1} << 32)) {
    return false;
  }
  // The whole range must lie below 0x40000000 or within 0x60000000 to 0xA0000000. Address
  // 0x3FFFF000 with length 0x2000 ends at 0x40001000 and fails; 0x60000000 with length 0x1000
  // passes.
  return end <= kPeripheralStart || (address >= kExternalRamStart && end <= kExternalDeviceStart);
}

bool buildMemoryMap(const std::string& programmerDir, uint32_t deviceId,
                    const std::vector<ExternalLoaderInfo>& externalLoaders, MemoryMap& map) {
  // One LoaderFile serves every file below; each load replaces the record of the one before.
  LoaderFile loader;
  if (loadFlashLoader(programmerDir, deviceId, loader)) {
    const std::string name = loader.getDeviceName();
    const std::string type = loader.getMemoryType();
    const uint32_t size = loader.getSize();
    const uint32_t pageSize = loader.getPageSize();
    // Alias regions repeat the flash size and page size at fixed addresses; only the main region
    // takes its start from the record.
    if (hasFlashAliasAt00200000(deviceId)) {
      map.addRegion(MemoryRegion(name, type, kFlashAlias00200000, size, pageSize));
    }
    if (hasFlashAliasAt0C000000(deviceId)) {
      map.addRegion(MemoryRegion(name, type, kFlashAlias0C000000, size, pageSize));
    }
    // A loaded file without a record gives all zeros, an empty region that output leaves out.
    map.addRegion(MemoryRegion(name, type, loader.getStartAddress(), size, pageSize));
  } else {
    // A device without an internal flash loader is normal; a loader file
    // that is there but unsound is not.
    const std::string path = file_utils_path_join(
        file_utils_path_join(programmerDir, "FlashLoader"), flashLoaderFileName(deviceId));
    // A path that is no regular file means the device has no internal loader, which is not logged.
    if (file_utils_path_type(path) == FILE_UTILS_PATH_FILE) {
      dbgLog(DBG_LOG_ERROR, "buildMemoryMap", "Couldn't parse flash loader '%s': %s\n",
             path.c_str(), loader.getLoadError().c_str());
    }
  }
  for (const ExternalLoaderInfo& info : externalLoaders) {
    // Searched again at each build, since the file may have gone or changed since start-up.
    const std::string path = findExternalLoader(programmerDir, info.getPath());
    if (path.empty()) {
      // The checks at start-up found it: it has gone or changed since.
      dbgLog(DBG_LOG_ERROR, "buildMemoryMap",
             "External memory loader '%s' left out of the memory map: %s\n",
             echoText(info.getPath()).c_str(),
             whyNoExternalLoader(programmerDir, info.getPath()).c_str());
      continue;
    }
    if (!loader.load(path)) {
      dbgLog(DBG_LOG_ERROR, "buildMemoryMap", "Couldn't parse external memory loader '%s': %s\n",
             echoText(path).c_str(), loader.getLoadError().c_str());
      continue;
    }
    map.addRegion(MemoryRegion(loader.getDeviceName(), loader.getMemoryType(),
                               loader.getStartAddress(), loader.getSize(), loader.getPageSize()));
  }
  // Always true: a failing loader only leaves its region out and goes to the log.
  return true;
}

bool compareRegionStart(const MemoryRegion& a, const MemoryRegion& b) {
  return a.startAddress < b.startAddress;
}

bool hasRegionType(const MemoryMap& map, const std::string& type) {
  const std::vector<MemoryRegion>& regions = map.getRegions();
  return std::any_of(regions.begin(), regions.end(),
                     [&](const MemoryRegion& r) { return r.type == type; });
}

std::string writeMemoryMapProlog() {
  return "<?xml version=\"1.0\"?>\n"
         "<!DOCTYPE memory-map\n"
         "          PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\"\n"
         "                 \"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n";
}

std::string regionToXml(const MemoryRegion& region, bool indent) {
  const std::string pad = indent ? "    " : "";
  const std::string element = "<memory type=\"" + region.type + "\" start=\"" +
                              hex(region.startAddress) + "\" length=\"" + hex(region.length) + "\"";
  // ram and rom carry no property, so the element closes itself.
  if (region.type == kMemoryTypeRam || region.type == kMemoryTypeRom) {
    return pad + element + "/>";
  }
  if (region.type == kMemoryTypeFlash) {
    // Flash needs a blocksize property; with indent its line gets two pads, eight spaces.
    return pad + element + ">\n" + pad + pad + "<property name=\"blocksize\">" +
           hex(region.blockSize) + "</property>\n" + pad + "</memory>";
  }
  // Only code that adds its own regions can get here; the text makes the
  // fault plain in the document GDB reports as unreadable.
  return pad + element + "ERROR unknown type " + region.type;
}

std::string output(MemoryMap& map, bool indent) {
  std::vector<MemoryRegion>& regions = map.getRegions();
  // Stable, so that of two regions with the same start the one added first
  // keeps its space.
  std::stable_sort(regions.begin(), regions.end(), compareRegionStart);

  std::vector<MemoryRegion> written;
  // Where the written map stops so far; 64-bit since the last region may end at exactly 2^32.
  uint64_t end = 0;
  for (const MemoryRegion& region : disjointRegions(regions)) {
    // A region at 0x08000000 written first is preceded by a ram gap from 0 of length 0x08000000.
    if (region.startAddress > end) {
      written.push_back(gap(end, region.startAddress - end));
    }
    written.push_back(region);
    end = endOf(region);
  }

  std::string xml = writeMemoryMapProlog() + "<memory-map>\n";
  for (const MemoryRegion& region : written) {
    xml += regionToXml(region, indent);
    xml += '\n';
  }
  // The map covers the whole space, 0xFFFFFFFF included: GDB refuses
  // accesses to an address no region holds. The last gap may be 2^32 bytes
  // long, more than a region's length holds.
  if (end < kAddressSpaceSize) {
    // 96 bytes hold the element with both numbers at their longest, the length being 0x100000000
    // when no region was written.
    char text[96];
    std::snprintf(text, sizeof text, "<memory type=\"%s\" start=\"0x%" PRIx64
                  "\" length=\"0x%" PRIx64 "\"/>\n",
                  kMemoryTypeRam, end, kAddressSpaceSize - end);
    // Indented as regionToXml indents the other regions.
    xml += (indent ? "    " : "") + std::string(text);
  }
  xml += "</memory-map>";
  return xml;
}

bool printMemoryMap(MemoryMap& map) {
  const std::string xml = output(map, true);
  // Written by size rather than as a C string.
  std::fwrite(xml.data(), 1, xml.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  // Always true.
  return true;
}
