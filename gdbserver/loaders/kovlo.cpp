#include "loaders/kovlo.h"

#include <elf.h>

#include "loaders/loader_elf.h"

KovloSegment::KovloSegment(uint64_t address, uint64_t memorySize, uint64_t fileSize,
                           std::vector<uint8_t> bytes)
    : address(address), memorySize(memorySize), fileSize(fileSize), bytes(std::move(bytes)) {}

Kovlo::Kovlo() = default;
Kovlo::~Kovlo() = default;

bool Kovlo::load(const std::string& path) {
  elf_.reset();
  segments_.clear();
  auto elf = std::make_unique<LoaderElf>();
  if (!elf->read(path, loadError_)) {
    return false;
  }
  loadError_.clear();
  // The ELF library is done with the file once it is read: what is kept
  // (the bytes and the records over them) is only read from here on, from
  // any thread.
  for (const LoaderElfSegment& segment : elf->segments()) {
    if (segment.type != PT_LOAD) {
      continue;
    }
    std::vector<uint8_t> bytes;
    if (segment.fileSize != 0) {
      // Checked when read: the data lies inside the file.
      const uint8_t* data = elf->bytes().data() + segment.offset;
      bytes.assign(data, data + segment.fileSize);
    }
    segments_.emplace_back(segment.address, segment.memorySize, segment.fileSize, std::move(bytes));
  }
  elf_ = std::move(elf);
  return true;
}

uint64_t Kovlo::getSymbolAddress(const std::string& name) const {
  uint64_t value = 0;
  return elf_ && elf_->findSymbol(name, value) ? value : kKovloNoSymbol;
}
