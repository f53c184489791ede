// Hand-made little-endian ELF32 files for the loader tests, and helpers that
// read and patch header fields of any ELF32 file (the cross-compiled
// fixtures included) to make malformed copies.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace elf32 {

// Field offsets of the ELF32 headers.
constexpr size_t kPhoff = 0x1C, kShoff = 0x20, kPhnum = 0x2C, kShnum = 0x30, kShstrndx = 0x32;
constexpr size_t kEhdrSize = 52, kPhdrSize = 32, kShdrSize = 40, kSymSize = 16;
constexpr size_t kShType = 0x04, kShAddr = 0x0C, kShOffset = 0x10, kShSize = 0x14, kShLink = 0x18;
constexpr size_t kPType = 0x00, kPOffset = 0x04, kPPaddr = 0x0C, kPFilesz = 0x10, kPMemsz = 0x14;

inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

inline size_t sectionHeader(const std::vector<uint8_t>& b, size_t index) {
  return get32(b, kShoff) + index * kShdrSize;
}
inline size_t programHeader(const std::vector<uint8_t>& b, size_t index) {
  return get32(b, kPhoff) + index * kPhdrSize;
}

// Index of the first section of this type, or SIZE_MAX.
inline size_t findSection(const std::vector<uint8_t>& b, uint32_t type) {
  for (size_t i = 0; i < get16(b, kShnum); ++i) {
    if (get32(b, sectionHeader(b, i) + kShType) == type) {
      return i;
    }
  }
  return SIZE_MAX;
}

// File offset of the symbol-table entry of the symbol with this name, or 0.
inline size_t findSymbolEntry(const std::vector<uint8_t>& b, const std::string& name) {
  const size_t symtab = findSection(b, 2 /* SHT_SYMTAB */);
  if (symtab == SIZE_MAX) {
    return 0;
  }
  const size_t sh = sectionHeader(b, symtab);
  const size_t strtab = sectionHeader(b, get32(b, sh + kShLink));
  const uint32_t strings = get32(b, strtab + kShOffset);
  for (uint32_t at = get32(b, sh + kShOffset), end = at + get32(b, sh + kShSize); at < end;
       at += kSymSize) {
    const char* text = reinterpret_cast<const char*>(b.data() + strings + get32(b, at));
    if (name == text) {
      return at;
    }
  }
  return 0;
}

inline std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A 200-byte StorageInfo record.
inline std::vector<uint8_t> storageInfo(const std::string& name, uint16_t type, uint32_t start,
                                        uint32_t size, uint32_t page) {
  std::vector<uint8_t> r(200, 0);
  std::memcpy(r.data(), name.data(), name.size() < 100 ? name.size() : 100);
  put16(r, 100, type);
  put32(r, 104, start);
  put32(r, 108, size);
  put32(r, 112, page);
  return r;
}

// Builds an ARM ELF32 executable: sections in the order added (after the
// null section), then the section-name table; segments point at the data
// of a section or carry no file bytes.
class Builder {
public:
  struct Symbol {
    std::string name;
    uint32_t value;
  };

  // Returns the section's index.
  size_t addSection(const std::string& name, uint32_t type, uint32_t address,
                    std::vector<uint8_t> data, uint32_t link = 0, uint32_t entsize = 0) {
    sections_.push_back({name, type, address, std::move(data), link, entsize});
    return sections_.size();
  }

  size_t addProgbits(const std::string& name, uint32_t address, std::vector<uint8_t> data) {
    return addSection(name, 1 /* SHT_PROGBITS */, address, std::move(data));
  }

  // A string table and a symbol table over it; returns the symbol table's index.
  size_t addSymbolTable(const std::vector<Symbol>& symbols, const std::string& suffix = "") {
    std::vector<uint8_t> strings{0};
    std::vector<uint8_t> table(kSymSize, 0); // entry 0 is the null symbol
    for (const Symbol& s : symbols) {
      std::vector<uint8_t> entry(kSymSize, 0);
      put32(entry, 0, static_cast<uint32_t>(strings.size()));
      put32(entry, 4, s.value);
      entry[12] = 0x11;         // global object
      put16(entry, 14, 0xFFF1); // absolute
      table.insert(table.end(), entry.begin(), entry.end());
      strings.insert(strings.end(), s.name.begin(), s.name.end());
      strings.push_back(0);
    }
    const size_t strtab = addSection(".strtab" + suffix, 3 /* SHT_STRTAB */, 0, strings);
    return addSection(".symtab" + suffix, 2 /* SHT_SYMTAB */, 0, table,
                      static_cast<uint32_t>(strtab), kSymSize);
  }

  // A PT_LOAD segment over the data of section `section` (0: no file bytes).
  void addSegment(size_t section, uint32_t address, uint32_t memorySize) {
    segments_.push_back({section, address, memorySize});
  }

  std::vector<uint8_t> build() const {
    std::vector<uint8_t> out(kEhdrSize + segments_.size() * kPhdrSize, 0);
    std::vector<uint32_t> offsets(sections_.size() + 1, 0);
    for (size_t i = 0; i < sections_.size(); ++i) {
      offsets[i + 1] = static_cast<uint32_t>(out.size());
      out.insert(out.end(), sections_[i].data.begin(), sections_[i].data.end());
    }
    std::vector<uint8_t> names{0};
    std::vector<uint32_t> nameAt;
    for (const Section& s : sections_) {
      nameAt.push_back(static_cast<uint32_t>(names.size()));
      names.insert(names.end(), s.name.begin(), s.name.end());
      names.push_back(0);
    }
    const uint32_t shstrtabName = static_cast<uint32_t>(names.size());
    const std::string shstrtab = ".shstrtab";
    names.insert(names.end(), shstrtab.begin(), shstrtab.end());
    names.push_back(0);
    const uint32_t namesOffset = static_cast<uint32_t>(out.size());
    out.insert(out.end(), names.begin(), names.end());
    while (out.size() % 4) {
      out.push_back(0);
    }
    const uint32_t shoff = static_cast<uint32_t>(out.size());
    const size_t shnum = sections_.size() + 2;
    out.resize(out.size() + shnum * kShdrSize, 0);

    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1 /* 32-bit */, 1 /* LE */, 1 /* v1 */};
    std::memcpy(out.data(), ident, sizeof ident);
    put16(out, 0x10, 2);  // ET_EXEC
    put16(out, 0x12, 40); // EM_ARM
    put32(out, 0x14, 1);  // EV_CURRENT
    put32(out, kPhoff, segments_.empty() ? 0 : kEhdrSize);
    put32(out, kShoff, shoff);
    put16(out, 0x28, kEhdrSize);
    put16(out, 0x2A, kPhdrSize);
    put16(out, kPhnum, static_cast<uint16_t>(segments_.size()));
    put16(out, 0x2E, kShdrSize);
    put16(out, kShnum, static_cast<uint16_t>(shnum));
    put16(out, kShstrndx, static_cast<uint16_t>(shnum - 1));

    for (size_t i = 0; i < sections_.size(); ++i) {
      const Section& s = sections_[i];
      const size_t at = shoff + (i + 1) * kShdrSize;
      put32(out, at + 0x00, nameAt[i]);
      put32(out, at + kShType, s.type);
      put32(out, at + kShAddr, s.address);
      put32(out, at + kShOffset, offsets[i + 1]);
      put32(out, at + kShSize, static_cast<uint32_t>(s.data.size()));
      put32(out, at + kShLink, s.link);
      put32(out, at + 0x24, s.entsize);
    }
    const size_t last = shoff + (shnum - 1) * kShdrSize;
    put32(out, last + 0x00, shstrtabName);
    put32(out, last + kShType, 3);
    put32(out, last + kShOffset, namesOffset);
    put32(out, last + kShSize, static_cast<uint32_t>(names.size()));

    for (size_t i = 0; i < segments_.size(); ++i) {
      const Segment& g = segments_[i];
      const size_t at = kEhdrSize + i * kPhdrSize;
      const uint32_t fileSize =
          g.section ? static_cast<uint32_t>(sections_[g.section - 1].data.size()) : 0;
      put32(out, at + kPType, 1); // PT_LOAD
      put32(out, at + kPOffset, g.section ? offsets[g.section] : 0);
      put32(out, at + 0x08, g.address);
      put32(out, at + kPPaddr, g.address);
      put32(out, at + kPFilesz, fileSize);
      put32(out, at + kPMemsz, g.memorySize);
    }
    return out;
  }

private:
  struct Section {
    std::string name;
    uint32_t type;
    uint32_t address;
    std::vector<uint8_t> data;
    uint32_t link;
    uint32_t entsize;
  };
  struct Segment {
    size_t section;
    uint32_t address;
    uint32_t memorySize;
  };
  std::vector<Section> sections_;
  std::vector<Segment> segments_;
};

// Loader files that small as they are, name or hold far more than their
// size: every one is sound apart from that, with a StorageInfo record at
// kRepeatedRecord.
constexpr uint32_t kRepeatedRecord = 0x20000000;
constexpr uint32_t kRepeatedCode = 0x20001000;
constexpr size_t kLongName = 1u << 20;

// Its symbol table also holds `count` symbols named at the offsets
// `nameAt(i)` of one string of kLongName letters (offset 0 is its first
// letter).
inline std::vector<uint8_t> repeatedNames(size_t count,
                                          const std::function<uint32_t(size_t)>& nameAt) {
  Builder elf;
  elf.addProgbits(".rodata", kRepeatedRecord,
                  storageInfo("Repeated", 7, 0x90000000, 0x1000, 0x100));
  const std::string record = "StorageInfo";
  std::vector<uint8_t> strings{0};
  strings.insert(strings.end(), record.begin(), record.end());
  strings.push_back(0);
  const uint32_t longAt = static_cast<uint32_t>(strings.size());
  strings.insert(strings.end(), kLongName, 'n');
  strings.push_back(0);

  std::vector<uint8_t> table(2 * kSymSize, 0); // the null symbol, then StorageInfo
  put32(table, kSymSize, 1);
  put32(table, kSymSize + 4, kRepeatedRecord);
  for (size_t i = 0; i < count; ++i) {
    std::vector<uint8_t> entry(kSymSize, 0);
    put32(entry, 0, longAt + nameAt(i));
    table.insert(table.end(), entry.begin(), entry.end());
  }
  const size_t strtab = elf.addSection(".strtab", 3, 0, strings);
  elf.addSection(".symtab", 2, 0, table, static_cast<uint32_t>(strtab), kSymSize);
  return elf.build();
}

// An Init symbol at kRepeatedCode over a code block of `blockSize` bytes
// (section 2; section 1 holds the record), and the segments `addSegments`
// adds.
inline std::vector<uint8_t> loaderWithSegments(size_t blockSize,
                                               const std::function<void(Builder&)>& addSegments) {
  Builder elf;
  elf.addProgbits(".rodata", kRepeatedRecord,
                  storageInfo("Repeated", 7, 0x90000000, 0x1000, 0x100));
  std::vector<uint8_t> code(blockSize);
  for (size_t i = 0; i < blockSize; ++i) {
    code[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  elf.addProgbits(".text", kRepeatedCode, std::move(code));
  elf.addSymbolTable({{"StorageInfo", kRepeatedRecord}, {"Init", kRepeatedCode | 1}});
  addSegments(elf);
  return elf.build();
}

// `headers` PT_LOAD headers over that one code block.
inline std::vector<uint8_t> repeatedHeaders(size_t headers, size_t blockSize) {
  return loaderWithSegments(blockSize, [&](Builder& elf) {
    for (size_t i = 0; i < headers; ++i) {
      elf.addSegment(2, kRepeatedCode, static_cast<uint32_t>(blockSize));
    }
  });
}

} // namespace elf32
