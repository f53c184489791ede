// Minimal reader of 32-bit little-endian ELF files: loadable segments by
// physical (load) address and the symbol table. Enough to program firmware
// into simulated flash and to find the addresses of its globals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim {

struct ElfSegment {
  uint32_t physicalAddress = 0; // p_paddr: where the bytes are stored (LMA)
  uint32_t memorySize = 0;
  std::vector<uint8_t> bytes; // the p_filesz file bytes
};

struct ElfSymbol {
  std::string name;
  uint32_t value = 0;
  uint32_t size = 0;
};

class ElfImage {
public:
  // Parses `bytes`; false with `error` set on anything malformed.
  bool parse(const std::vector<uint8_t>& bytes, std::string& error);
  bool load(const std::string& path, std::string& error);

  const std::vector<ElfSegment>& segments() const { return segments_; }
  const std::vector<ElfSymbol>& symbols() const { return symbols_; }
  std::optional<ElfSymbol> symbol(const std::string& name) const;
  uint32_t entry() const { return entry_; }

private:
  std::vector<ElfSegment> segments_;
  std::vector<ElfSymbol> symbols_;
  uint32_t entry_ = 0;
};

} // namespace sim
