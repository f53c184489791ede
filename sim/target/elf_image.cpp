#include "elf_image.h"

#include <cstring>

#include "profile_file.h"

namespace sim {

namespace {

uint32_t _U32(const std::vector<uint8_t>& b, uint64_t off) {
  return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 |
         uint32_t(b[off + 3]) << 24;
}
uint16_t _U16(const std::vector<uint8_t>& b, uint64_t off) {
  return uint16_t(b[off] | b[off + 1] << 8);
}
// True when [off, off + len) lies inside the file.
bool _Fits(const std::vector<uint8_t>& b, uint64_t off, uint64_t len) {
  return off <= b.size() && len <= b.size() - off;
}

// Many headers may point at the same bytes, and many symbols at one long
// name: every segment and name is copied on its own, so what they add up to
// is bounded, not each. Segments hold no more file data than the file (sound
// ones never share bytes); names, no more than any ELF file this reads.
constexpr uint64_t kMaxNameBytes = 64u << 20;

} // namespace

bool ElfImage::parse(const std::vector<uint8_t>& b, std::string& error) {
  segments_.clear();
  symbols_.clear();
  if (!_Fits(b, 0, 52) || std::memcmp(b.data(),
                                      "\x7f"
                                      "ELF",
                                      4) != 0) {
    error = "not an ELF file";
    return false;
  }
  if (b[4] != 1 || b[5] != 1) {
    error = "not a 32-bit little-endian ELF file";
    return false;
  }
  entry_ = _U32(b, 24);
  uint32_t phoff = _U32(b, 28), shoff = _U32(b, 32);
  uint16_t phentsize = _U16(b, 42), phnum = _U16(b, 44);
  uint16_t shentsize = _U16(b, 46), shnum = _U16(b, 48);
  if (phnum && (phentsize < 32 || !_Fits(b, phoff, uint64_t(phentsize) * phnum))) {
    error = "program headers outside the file";
    return false;
  }
  uint64_t segmentBytes = 0;
  for (unsigned i = 0; i < phnum; ++i) {
    uint64_t h = phoff + uint64_t(i) * phentsize;
    if (_U32(b, h) != 1)
      continue; // PT_LOAD only
    uint32_t off = _U32(b, h + 4), paddr = _U32(b, h + 12);
    uint32_t filesz = _U32(b, h + 16), memsz = _U32(b, h + 20);
    if (!_Fits(b, off, filesz)) {
      error = "segment data outside the file";
      return false;
    }
    segmentBytes += filesz;
    if (segmentBytes > b.size()) {
      error = "segments hold more data than the file";
      return false;
    }
    ElfSegment s;
    s.physicalAddress = paddr;
    s.memorySize = memsz;
    s.bytes.assign(b.begin() + off, b.begin() + off + filesz);
    segments_.push_back(std::move(s));
  }
  if (shnum && (shentsize < 40 || !_Fits(b, shoff, uint64_t(shentsize) * shnum))) {
    error = "section headers outside the file";
    return false;
  }
  uint64_t nameBytesLeft = kMaxNameBytes;
  for (unsigned i = 0; i < shnum; ++i) {
    uint64_t h = shoff + uint64_t(i) * shentsize;
    if (_U32(b, h + 4) != 2)
      continue; // SHT_SYMTAB
    uint32_t off = _U32(b, h + 16), size = _U32(b, h + 20), link = _U32(b, h + 24);
    uint32_t entsize = _U32(b, h + 36);
    if (entsize < 16 || link >= shnum || !_Fits(b, off, size)) {
      error = "bad symbol table";
      return false;
    }
    uint64_t sh = shoff + uint64_t(link) * shentsize;
    uint32_t stroff = _U32(b, sh + 16), strsize = _U32(b, sh + 20);
    if (!_Fits(b, stroff, strsize)) {
      error = "bad string table";
      return false;
    }
    for (uint32_t k = 0; k + entsize <= size; k += entsize) {
      uint64_t e = off + uint64_t(k);
      uint32_t nameOff = _U32(b, e);
      if (nameOff >= strsize)
        continue;
      const char* name = reinterpret_cast<const char*>(b.data() + stroff + nameOff);
      // No byte past the bound is looked at: finding a name's end costs its
      // length too.
      const uint64_t available = strsize - nameOff;
      const uint64_t scan = available <= nameBytesLeft ? available : nameBytesLeft + 1;
      size_t len = strnlen(name, static_cast<size_t>(scan));
      if (len > nameBytesLeft) {
        error = "symbol names add up to more than 64 MiB";
        return false;
      }
      nameBytesLeft -= len;
      if (len == 0)
        continue;
      ElfSymbol s;
      s.name.assign(name, len);
      s.value = _U32(b, e + 4);
      s.size = _U32(b, e + 8);
      symbols_.push_back(std::move(s));
    }
  }
  return true;
}

bool ElfImage::load(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes)) {
    error = "cannot read " + path;
    return false;
  }
  if (!parse(bytes, error)) {
    error = path + ": " + error;
    return false;
  }
  return true;
}

std::optional<ElfSymbol> ElfImage::symbol(const std::string& name) const {
  for (const auto& s : symbols_)
    if (s.name == name)
      return s;
  return std::nullopt;
}

} // namespace sim
