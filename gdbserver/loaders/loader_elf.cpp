#include "loaders/loader_elf.h"

#include "flash/file_utils.h"

#include <gelf.h>
#include <libelf.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// A loader runs from the target's RAM; even with its debug information a
// loader file stays far below this, and nothing larger is read into memory.
constexpr size_t kMaxLoaderFileSize = 64u << 20;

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

} // namespace

bool LoaderElf::read(const std::string& path, std::string& error) {
  // A FIFO or device would block the read or never end it.
  if (file_utils_path_type(path) != FILE_UTILS_PATH_FILE) {
    error = "not a regular file";
    return false;
  }
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    error = "cannot open the file";
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
    if (bytes.size() + n > kMaxLoaderFileSize) {
      error = "larger than any loader file";
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  if (std::ferror(file.get())) {
    error = "cannot read the file";
    return false;
  }
  return parse(std::move(bytes), error);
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

  size_t namesIndex = 0;
  const bool haveNames = elf_getshdrstrndx(elf.get(), &namesIndex) == 0;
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
    const char* name =
        haveNames && i != 0 ? elf_strptr(elf.get(), namesIndex, sh.sh_name) : nullptr;
    sections_.push_back(
        {name ? name : "", sh.sh_type, sh.sh_flags, sh.sh_addr, sh.sh_offset, sh.sh_size});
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
      // libelf answers null for a name that starts outside the string table
      // or runs past its end without a terminator.
      const char* name = elf_strptr(elf.get(), sh.sh_link, sym.st_name);
      if (name == nullptr) {
        error = "symbol " + std::to_string(j) + " has its name outside the string table";
        return false;
      }
      symbols_.push_back({name, sym.st_value, static_cast<uint32_t>(i)});
    }
  }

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
    }
    segments_.push_back({ph.p_type, ph.p_offset, ph.p_paddr, ph.p_filesz, ph.p_memsz});
  }
  return true;
}

bool LoaderElf::findSymbol(const std::string& name, uint64_t& value) const {
  for (const LoaderElfSymbol& symbol : symbols_) {
    if (symbol.name == name) {
      value = symbol.value;
      return true;
    }
  }
  return false;
}
