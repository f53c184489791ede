// One loader ELF file read whole into memory, checked, and taken apart into
// plain records, so that nothing that follows can read outside the file.
// Internal to the loader readers (LoaderFile, Kovlo).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The largest loader file anyone reads. A loader runs from the target's
// RAM; even with its debug information a loader file stays far below this,
// and nothing larger is read into memory.
constexpr uint64_t kMaxLoaderFileSize = uint64_t{64} << 20;

// What the section and symbol names of one file may add up to. Names are
// views into the file, but a table can name one long string from every
// entry, and finding where each name ends costs its length: without this
// bound a 1 MB file costs gigabytes. No sound loader file comes near it.
constexpr uint64_t kMaxLoaderNameBytes = 64u << 20;

// What the memory sizes of a file's loadable segments may add up to: all of
// it is written to the target when the loader is placed in its RAM, and a
// loader's code, data and zeroed data stay far below it. (What their file
// data may add up to is the file's own size: sound segments never share
// bytes, and every one of them is copied or written on its own.)
constexpr uint64_t kMaxLoaderMemoryBytes = 64u << 20;

// The names below are views into LoaderElf::bytes(): valid while the object
// that read them lives.
struct LoaderElfSection {
  std::string_view name; // from the section-name table; "" when it has none
  uint32_t type;    // SHT_*
  uint64_t flags;   // SHF_*
  uint64_t address; // sh_addr
  uint64_t offset;  // sh_offset; inside the file unless type is SHT_NOBITS
  uint64_t size;    // sh_size
};

struct LoaderElfSymbol {
  std::string_view name;
  uint64_t value;
  uint32_t section; // index of the symbol table that holds it
};

struct LoaderElfSegment {
  uint32_t type;     // PT_*
  uint64_t offset;   // p_offset
  uint64_t address;  // p_paddr
  uint64_t fileSize; // p_filesz, inside the file from offset
  uint64_t memorySize;
};

class LoaderElf {
public:
  LoaderElf() = default;
  // The records' names point into this object's bytes.
  LoaderElf(const LoaderElf&) = delete;
  LoaderElf& operator=(const LoaderElf&) = delete;

  // Reads and checks the file. False with a reason in `error` when it cannot
  // be read, is no ELF file, any header, section, segment or symbol name
  // points outside the file, its names add up to more than
  // kMaxLoaderNameBytes, the file data of its loadable segments to more than
  // the file holds or their memory sizes to more than kMaxLoaderMemoryBytes.
  bool read(const std::string& path, std::string& error);

  // As read, over bytes already in memory (the tests' hand-made files).
  bool parse(std::vector<uint8_t> bytes, std::string& error);

  int elfClass() const { return class_; }  // ELFCLASS32 or ELFCLASS64
  int machine() const { return machine_; } // e_machine
  uint64_t entry() const { return entry_; }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  const std::vector<LoaderElfSection>& sections() const { return sections_; }
  // Every symbol of every SHT_SYMTAB section, in section order and then in
  // index order: the order in which a lookup by name takes the first match.
  const std::vector<LoaderElfSymbol>& symbols() const { return symbols_; }
  const std::vector<LoaderElfSegment>& segments() const { return segments_; }

  // Value of the first symbol with this name; false when there is none.
  bool findSymbol(std::string_view name, uint64_t& value) const;

private:
  std::vector<uint8_t> bytes_;
  int class_ = 0;
  int machine_ = 0;
  uint64_t entry_ = 0;
  std::vector<LoaderElfSection> sections_;
  std::vector<LoaderElfSymbol> symbols_;
  std::vector<LoaderElfSegment> segments_;
};

// True when [offset, offset + size) lies inside a file of `fileSize` bytes,
// worked out so that no sum can wrap.
inline bool loaderElfInside(uint64_t offset, uint64_t size, uint64_t fileSize) {
  return offset <= fileSize && size <= fileSize - offset;
}
