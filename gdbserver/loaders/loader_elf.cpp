#include "loaders/loader_elf.h"

#include "flash/file_utils.h"

#include <gelf.h>
#include <libelf.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <mutex>

namespace {

// The target's address space: 32 bits. A loadable segment must fit in it,
// or the low 32 bits of its addresses would land on other memory.
constexpr uint64_t kAddressSpaceSize = uint64_t{1} << 32;

bool libelfReady() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = elf_version(EV_CURRENT) != EV_NONE; });
  return ready;
}

struct ElfCloser {
  void operator()(Elf* elf) const { elf_end(elf); }
};

std::string hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// True when a table of `count` entries of `entrySize` bytes at `offset` lies
// inside the file.
bool tableInside(uint64_t offset, uint64_t count, uint64_t entrySize, uint64_t fileSize) {
  if (count == 0) {
    return true;
  }
  return offset <= fileSize && entrySize != 0 && count <= (fileSize - offset) / entrySize;
}

// Hands out the NUL-terminated names of the file's string tables as views
// into the file, and keeps count of what they add up to.
class NameReader {
public:
  enum Result { NAME_READ, NAME_OUTSIDE, NAME_OVER_BUDGET };

  explicit NameReader(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  // The name at `offset` in `table`, a string table inside the file.
  // NAME_OUTSIDE when it starts outside the table or runs past its end
  // without a terminator; NAME_OVER_BUDGET when it would take the names read
  // so far past kMaxLoaderNameBytes. No byte beyond that bound is looked at.
  Result read(const LoaderElfSection& table, uint64_t offset, std::string_view& name) {
    if (offset >= table.size) {
      return NAME_OUTSIDE;
    }
    const char* start = reinterpret_cast<const char*>(bytes_.data() + table.offset + offset);
    const uint64_t available = table.size - offset;
    const uint64_t scan = available <= left_ ? available : left_ + 1;
    const void* end = std::memchr(start, '\0', static_cast<size_t>(scan));
    if (end == nullptr) {
      return scan == available ? NAME_OUTSIDE : NAME_OVER_BUDGET;
    }
    const size_t length = static_cast<size_t>(static_cast<const char*>(end) - start);
    left_ -= length;
    name = std::string_view(start, length);
    return NAME_READ;
  }

private:
  const std::vector<uint8_t>& bytes_;
  uint64_t left_ = kMaxLoaderNameBytes;
};

std::string namesOverBudget() {
  return "its section and symbol names add up to more than " +
         std::to_string(kMaxLoaderNameBytes >> 20) + " MiB";
}

std::string loaderFileTooLarge() {
  return "larger than any loader file (at most " + std::to_string(kMaxLoaderFileSize) +
         " bytes)";
}

// The whole file, when it is a regular file of at most kMaxLoaderFileSize
// bytes.
bool readLoaderFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
  // A FIFO or device would block the open or the read, or never end it.
  std::string kind;
  int openError = 0;
  std::unique_ptr<FILE, int (*)(FILE*)> file(file_utils_open_read(path, kind, openError),
                                              std::fclose);
  if (!file) {
    error = kind.empty() ? "cannot open the file" : "not a regular file but " + kind;
    return false;
  }
  // By its size first, before any of it is read: a huge (or sparse) file
  // would otherwise be read up to the bound only to be refused. The bound
  // still holds the read, for a file that grows meanwhile.
  uint64_t size = 0;
  if (file_utils_file_size(file.get(), size) && size > kMaxLoaderFileSize) {
    error = loaderFileTooLarge();
    return false;
  }
  bytes.reserve(static_cast<size_t>(size));
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (bytes.size() + n > kMaxLoaderFileSize) {
      error = loaderFileTooLarge();
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(file.get())) {
    error = "cannot read the file";
    return false;
  }
  return true;
}

} // namespace

bool LoaderElf::read(const std::string& path, std::string& error) {
  // A loader file is read where its failure is a message (the checks at
  // start-up, a session's memory map): running out of memory for it is one
  // more reason the file does not load.
  try {
    std::vector<uint8_t> bytes;
    return readLoaderFile(path, bytes, error) && parse(std::move(bytes), error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to read it";
    return false;
  }
}

bool LoaderElf::parse(std::vector<uint8_t> bytes, std::string& error) {
  bytes_ = std::move(bytes);
  sections_.clear();
  symbols_.clear();
  segments_.clear();
  if (!libelfReady()) {
    error = "the ELF library did not start";
    return false;
  }
  const uint64_t fileSize = bytes_.size();
  // libelf reads from (and may translate in) this buffer, which outlives it.
  std::unique_ptr<Elf, ElfCloser> elf(
      elf_memory(reinterpret_cast<char*>(bytes_.data()), bytes_.size()));
  if (!elf || elf_kind(elf.get()) != ELF_K_ELF) {
    error = "not an ELF file";
    return false;
  }
  GElf_Ehdr header;
  if (gelf_getehdr(elf.get(), &header) == nullptr) {
    error = std::string("bad ELF header: ") + elf_errmsg(-1);
    return false;
  }
  class_ = gelf_getclass(elf.get());
  machine_ = header.e_machine;
  entry_ = header.e_entry;

  size_t sectionCount = 0;
  size_t segmentCount = 0;
  if (elf_getshdrnum(elf.get(), &sectionCount) != 0 ||
      elf_getphdrnum(elf.get(), &segmentCount) != 0) {
    error = std::string("bad header tables: ") + elf_errmsg(-1);
    return false;
  }
  // libelf quietly ignores a section-header table that does not fit in the
  // file (and counts no sections), so the header's own count is checked too.
  const uint64_t shdrSize = gelf_fsize(elf.get(), ELF_T_SHDR, 1, EV_CURRENT);
  const uint64_t phdrSize = gelf_fsize(elf.get(), ELF_T_PHDR, 1, EV_CURRENT);
  const uint64_t declaredSections = header.e_shnum != 0 ? header.e_shnum : header.e_shoff != 0;
  if (!tableInside(header.e_shoff, declaredSections, shdrSize, fileSize) ||
      !tableInside(header.e_shoff, sectionCount, shdrSize, fileSize)) {
    error = "section headers outside the file";
    return false;
  }
  if (!tableInside(header.e_phoff, header.e_phnum, phdrSize, fileSize) ||
      !tableInside(header.e_phoff, segmentCount, phdrSize, fileSize)) {
    error = "program headers outside the file";
    return false;
  }

  for (size_t i = 0; i < sectionCount; ++i) {
    Elf_Scn* scn = elf_getscn(elf.get(), i);
    GElf_Shdr sh;
    if (scn == nullptr || gelf_getshdr(scn, &sh) == nullptr) {
      error = "unreadable section header " + std::to_string(i);
      return false;
    }
    if (sh.sh_type != SHT_NOBITS && sh.sh_type != SHT_NULL &&
        !loaderElfInside(sh.sh_offset, sh.sh_size, fileSize)) {
      error = "section " + std::to_string(i) + " (offset " + hex(sh.sh_offset) + ", size " +
              hex(sh.sh_size) + ") outside the file";
      return false;
    }
    sections_.push_back({{}, sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_offset, sh.sh_size});
  }

  // Names are read from the file's own bytes, never copied: every string
  // table was checked above to lie inside the file.
  NameReader names(bytes_);
  size_t namesIndex = 0;
  if (elf_getshdrstrndx(elf.get(), &namesIndex) != 0) {
    error = std::string("bad section-name table index: ") + elf_errmsg(-1);
    return false;
  }
  // No index (0) means sections without names; any other must name a
  // string table, or the header is not what wrote the file.
  if (namesIndex != 0 && (namesIndex >= sectionCount || sections_[namesIndex].type != SHT_STRTAB)) {
    error = "section-name table index " + hex(namesIndex) + " names no string table of the " +
            std::to_string(sectionCount) + " sections";
    return false;
  }
  if (namesIndex != 0) {
    for (size_t i = 1; i < sectionCount; ++i) {
      Elf_Scn* scn = elf_getscn(elf.get(), i);
      GElf_Shdr sh;
      gelf_getshdr(scn, &sh);
      // A section whose name lies outside the table goes without one.
      if (names.read(sections_[namesIndex], sh.sh_name, sections_[i].name) ==
          NameReader::NAME_OVER_BUDGET) {
        error = namesOverBudget();
        return false;
      }
    }
  }

  for (size_t i = 0; i < sectionCount; ++i) {
    if (sections_[i].type != SHT_SYMTAB) {
      continue;
    }
    Elf_Scn* scn = elf_getscn(elf.get(), i);
    GElf_Shdr sh;
    gelf_getshdr(scn, &sh);
    if (sh.sh_link == 0 || sh.sh_link >= sectionCount || sections_[sh.sh_link].type != SHT_STRTAB) {
      error = "symbol table " + std::to_string(i) + " has no string table";
      return false;
    }
    Elf_Data* data = elf_getdata(scn, nullptr);
    if (data == nullptr) {
      error = "unreadable symbol table " + std::to_string(i) + ": " + elf_errmsg(-1);
      return false;
    }
    const size_t symbolSize = gelf_fsize(elf.get(), ELF_T_SYM, 1, EV_CURRENT);
    const size_t count = symbolSize ? data->d_size / symbolSize : 0;
    for (size_t j = 0; j < count; ++j) {
      GElf_Sym sym;
      if (gelf_getsym(data, static_cast<int>(j), &sym) == nullptr) {
        error = "unreadable symbol " + std::to_string(j);
        return false;
      }
      LoaderElfSymbol symbol{{}, sym.st_value, static_cast<uint32_t>(i)};
      switch (names.read(sections_[sh.sh_link], sym.st_name, symbol.name)) {
      case NameReader::NAME_READ:
        break;
      case NameReader::NAME_OUTSIDE:
        error = "symbol " + std::to_string(j) + " has its name outside the string table";
        return false;
      case NameReader::NAME_OVER_BUDGET:
        error = namesOverBudget();
        return false;
      }
      symbols_.push_back(symbol);
    }
  }

  // Many headers may point at the same bytes, and every loadable segment is
  // copied or written on its own: what they add up to is bounded, not each.
  uint64_t loadFileBytes = 0;
  uint64_t loadMemoryBytes = 0;
  for (size_t i = 0; i < segmentCount; ++i) {
    GElf_Phdr ph;
    if (gelf_getphdr(elf.get(), static_cast<int>(i), &ph) == nullptr) {
      error = "unreadable program header " + std::to_string(i);
      return false;
    }
    const std::string which = "segment " + std::to_string(i) + " at " + hex(ph.p_paddr);
    if (ph.p_filesz != 0 && !loaderElfInside(ph.p_offset, ph.p_filesz, fileSize)) {
      error = which + ": data (offset " + hex(ph.p_offset) + ", size " + hex(ph.p_filesz) +
              ") outside the file";
      return false;
    }
    if (ph.p_type == PT_LOAD) {
      if (ph.p_filesz > ph.p_memsz) {
        error = which + ": file size " + hex(ph.p_filesz) + " above memory size " + hex(ph.p_memsz);
        return false;
      }
      if (ph.p_paddr > kAddressSpaceSize || ph.p_memsz > kAddressSpaceSize - ph.p_paddr) {
        error = which + ": memory size " + hex(ph.p_memsz) + " runs past the address space";
        return false;
      }
      // Each term is inside the file or the 32-bit space: neither sum can wrap.
      loadFileBytes += ph.p_filesz;
      loadMemoryBytes += ph.p_memsz;
      if (loadFileBytes > fileSize) {
        error =
            "its loadable segments hold more file data than the file (" + hex(fileSize) + " bytes)";
        return false;
      }
      if (loadMemoryBytes > kMaxLoaderMemoryBytes) {
        error = "its loadable segments add up to more than " +
                std::to_string(kMaxLoaderMemoryBytes >> 20) + " MiB of memory";
        return false;
      }
    }
    segments_.push_back({ph.p_type, ph.p_offset, ph.p_paddr, ph.p_filesz, ph.p_memsz});
  }
  return true;
}

bool LoaderElf::findSymbol(std::string_view name, uint64_t& value) const {
  for (const LoaderElfSymbol& symbol : symbols_) {
    if (symbol.name == name) {
      value = symbol.value;
      return true;
    }
  }
  return false;
}
