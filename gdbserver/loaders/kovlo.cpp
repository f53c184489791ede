#include "loaders/kovlo.h"

#include <elf.h>

#include "loaders/loader_elf.h"

KovloSegment::KovloSegment(uint64_t address, uint64_t memorySize, uint64_t fileSize,
                           std::vector<uint8_t> bytes)
    : address(address), memorySize(memorySize), fileSize(fileSize), bytes(std::move(bytes)) {}

bool Kovlo::load(const std::string& path) {
  symbols_.clear();
  segments_.clear();
  LoaderElf elf;
  if (!elf.read(path, loadError_)) {
    return false;
  }
  loadError_.clear();
  // Everything is taken out of the file now, so the object needs no ELF
  // library state afterwards and can be read from any thread.
  for (const LoaderElfSymbol& symbol : elf.symbols()) {
    symbols_.push_back({symbol.name, symbol.value});
  }
  for (const LoaderElfSegment& segment : elf.segments()) {
    if (segment.type != PT_LOAD) {
      continue;
    }
    std::vector<uint8_t> bytes;
    if (segment.fileSize != 0) {
      // Checked when read: the data lies inside the file.
      const uint8_t* data = elf.bytes().data() + segment.offset;
      bytes.assign(data, data + segment.fileSize);
    }
    segments_.emplace_back(segment.address, segment.memorySize, segment.fileSize, std::move(bytes));
  }
  return true;
}

uint64_t Kovlo::getSymbolAddress(const std::string& name) const {
  for (const Symbol& symbol : symbols_) {
    if (symbol.name == name) {
      return symbol.value;
    }
  }
  return kKovloNoSymbol;
}
