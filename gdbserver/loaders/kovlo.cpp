#include "loaders/kovlo.h"

#include <elf.h>

#include <cstdio>
#include <new>

#include "loaders/loader_elf.h"

namespace {

std::shared_ptr<const uint8_t> ownBytes(std::vector<uint8_t> bytes) {
  if (bytes.empty()) {
    return nullptr;
  }
  auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
  return std::shared_ptr<const uint8_t>(owner, owner->data());
}

} // namespace

KovloSegment::KovloSegment(uint64_t address, uint64_t memorySize, uint64_t fileSize,
                           std::vector<uint8_t> bytes)
    : KovloSegment(address, memorySize, fileSize, ownBytes(std::move(bytes))) {}

KovloSegment::KovloSegment(uint64_t address, uint64_t memorySize, uint64_t fileSize,
                           std::shared_ptr<const uint8_t> data)
    : address(address), memorySize(memorySize), fileSize(fileSize), data(std::move(data)) {}

std::vector<uint8_t> KovloSegment::getBytes() const {
  const std::span<const uint8_t> bytes = viewBytes();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

Kovlo::Kovlo() = default;
Kovlo::~Kovlo() = default;

bool Kovlo::load(const std::string& path) {
  elf_.reset();
  segments_.clear();
  // The checks at start-up read the file: running out of memory for it is
  // one more reason it does not load, never the end of the server.
  try {
    auto elf = std::make_shared<LoaderElf>();
    if (!elf->read(path, loadError_)) {
      return false;
    }
    // The ELF library is done with the file once it is read: what is kept
    // (the bytes and the records over them) is only read from here on, from
    // any thread.
    std::vector<KovloSegment> segments;
    for (const LoaderElfSegment& segment : elf->segments()) {
      if (segment.type != PT_LOAD) {
        continue;
      }
      // Checked when read: the data lies inside the file.
      std::shared_ptr<const uint8_t> data;
      if (segment.fileSize != 0) {
        data = std::shared_ptr<const uint8_t>(elf, elf->bytes().data() + segment.offset);
      }
      segments.emplace_back(segment.address, segment.memorySize, segment.fileSize, std::move(data));
    }
    segments_ = std::move(segments);
    elf_ = std::move(elf);
  } catch (const std::bad_alloc&) {
    loadError_ = "not enough memory to read it";
    return false;
  }
  loadError_.clear();
  return true;
}

uint64_t Kovlo::getSymbolAddress(const std::string& name) const {
  uint64_t value = 0;
  return elf_ && elf_->findSymbol(name, value) ? value : kKovloNoSymbol;
}

std::string Kovlo::whyInitCannotRun() const {
  if (!elf_) {
    return "no file loaded";
  }
  uint64_t value = 0;
  if (!elf_->findSymbol("StorageInfo", value)) {
    return "no StorageInfo symbol";
  }
  if (!elf_->findSymbol("Init", value)) {
    return "no Init symbol";
  }
  if (segments_.empty()) {
    return "no loadable segment";
  }
  // A Thumb routine's symbol has bit 0 set; its code starts one byte lower.
  const uint64_t code = value & ~uint64_t{1};
  for (const KovloSegment& segment : segments_) {
    if (code >= segment.getAddress() && code - segment.getAddress() < segment.getFileSize()) {
      return "";
    }
  }
  char text[96];
  std::snprintf(text, sizeof text, "its Init symbol (0x%llx) lies in no loadable segment's code",
                static_cast<unsigned long long>(value));
  return text;
}
