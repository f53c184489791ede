// loaders_print_tool map PROGRAMMER_DIR DEVICE_ID [EXTERNAL_LOADER...]
//   The device's memory map as the server prints it.
// loaders_print_tool loader FILE
//   What the server reads of one loader file, one "key value" per line:
//   its StorageInfo record, its loadable segments (address, memory size,
//   file size, bytes in hex) and the value of its Init symbol.
// Used by the end-to-end checks that compare with outside readers.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "loaders/kovlo.h"
#include "loaders/loader_file.h"
#include "loaders/memory_map.h"

namespace {

int printMap(int argc, char** argv) {
  std::vector<ExternalLoaderInfo> loaders;
  for (int i = 4; i < argc; ++i) {
    loaders.emplace_back(argv[i], false);
  }
  MemoryMap map;
  buildMemoryMap(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 16)), loaders, map);
  printMemoryMap(map);
  return 0;
}

int printLoader(const char* path) {
  LoaderFile record;
  Kovlo kovlo;
  if (!record.load(path) || !kovlo.load(path)) {
    std::printf("error %s\n", record.getLoadError().c_str());
    return 1;
  }
  std::printf("name %s\ntype %u\ntypename %s\nmemory %s\nstart 0x%x\nsize 0x%x\npage 0x%x\n",
              record.getDeviceName().c_str(), record.getDeviceType(),
              record.getDeviceTypeName().c_str(), record.getMemoryType().c_str(),
              record.getStartAddress(), record.getSize(), record.getPageSize());
  for (const KovloSegment& segment : kovlo.getSegments()) {
    std::printf("segment 0x%llx 0x%llx 0x%llx ",
                static_cast<unsigned long long>(segment.getAddress()),
                static_cast<unsigned long long>(segment.getMemorySize()),
                static_cast<unsigned long long>(segment.getFileSize()));
    for (uint8_t byte : segment.getBytes()) {
      std::printf("%02x", byte);
    }
    std::printf("\n");
  }
  std::printf("init 0x%llx\n", static_cast<unsigned long long>(kovlo.getSymbolAddress("Init")));
  return 0;
}

} // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "map" && argc >= 4) {
    return printMap(argc, argv);
  }
  if (mode == "loader" && argc == 3) {
    return printLoader(argv[2]);
  }
  std::fprintf(stderr, "usage: %s map DIR DEVICE_ID [LOADER...] | loader FILE\n", argv[0]);
  return 2;
}
