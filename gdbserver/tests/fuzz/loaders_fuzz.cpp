// libFuzzer target over the files a user or a device description hands the
// server: the bytes are one loader file, read as the internal flash loader
// of two devices (one per flash alias), as an external loader, and as a
// loader whose code is placed in target RAM; and, taken as a table of
// regions, they are the memory map GDB is sent.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loaders/kovlo.h"
#include "loaders/loader_file.h"
#include "loaders/loader_locators.h"
#include "loaders/memory_map.h"
#include "server/dbg_log.h"

namespace {

// What one region of the table takes: start, length, block size, type.
constexpr size_t kRegionRecordSize = 13;

struct Scratch {
  std::string programmerDir;
  std::string loaderPath; // ExternalLoader/fuzz.kovlo; the flash loaders link to it
  std::vector<uint32_t> deviceIds;
};

Scratch makeScratch() {
  Scratch s;
  char pattern[] = "/tmp/gdbsrv-loaders-fuzz-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (root == nullptr) {
    std::abort();
  }
  s.programmerDir = root;
  static std::string removed;
  removed = s.programmerDir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(removed, ignored);
  });
  const std::string flash = s.programmerDir + "/FlashLoader";
  const std::string external = s.programmerDir + "/ExternalLoader";
  if (mkdir(flash.c_str(), 0700) != 0 || mkdir(external.c_str(), 0700) != 0) {
    std::abort();
  }
  s.loaderPath = external + "/fuzz.kovlo";
  s.deviceIds = {flashAlias00200000DeviceIds[0], flashAlias0C000000DeviceIds[0]};
  for (uint32_t id : s.deviceIds) {
    const std::string link = flash + "/" + flashLoaderFileName(id);
    if (symlink(s.loaderPath.c_str(), link.c_str()) != 0) {
      std::abort();
    }
  }
  return s;
}

uint32_t u32At(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool logReady = createDbgLog("", 0, false, false, 15) == 0;
  static const Scratch scratch = makeScratch();
  if (!logReady) {
    return 0;
  }

  FILE* file = std::fopen(scratch.loaderPath.c_str(), "wb");
  if (file == nullptr) {
    return 0;
  }
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) {
    return 0;
  }

  LoaderFile loader;
  if (loader.load(scratch.loaderPath)) {
    (void)loader.getDeviceName();
    (void)loader.getDeviceTypeName();
    (void)loader.getMemoryType();
  }
  Kovlo kovlo;
  if (kovlo.load(scratch.loaderPath)) {
    (void)kovlo.getSymbolAddress("Init");
    (void)kovlo.getSegments();
  }
  const std::vector<ExternalLoaderInfo> external = {ExternalLoaderInfo("fuzz.kovlo", false)};
  for (uint32_t id : scratch.deviceIds) {
    MemoryMap map;
    buildMemoryMap(scratch.programmerDir, id, external, map);
    (void)output(map, true);
  }

  static const char* const kTypes[] = {kMemoryTypeRam, kMemoryTypeRom, kMemoryTypeFlash};
  MemoryMap regions;
  for (size_t at = 0; at + kRegionRecordSize <= size; at += kRegionRecordSize) {
    const uint8_t* r = data + at;
    regions.addRegion(
        MemoryRegion("fuzz", kTypes[r[12] % 3], u32At(r), u32At(r + 4), u32At(r + 8)));
  }
  (void)output(regions, false);
  return 0;
}
