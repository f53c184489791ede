// Helpers shared by the tests that run the simulated chip's firmware: where
// the firmware's symbols are, and what the process-wide log said.
#pragma once

#include <fcntl.h>
#include <gelf.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server/dbg_log.h"

// Address of a symbol of an ELF file, or 0. A function's address keeps its
// Thumb bit.
inline uint32_t SymbolAddress(const std::string& path, const char* name) {
  elf_version(EV_CURRENT);
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0)
    return 0;
  uint32_t found = 0;
  Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
  Elf_Scn* scn = nullptr;
  while (e != nullptr && found == 0 && (scn = elf_nextscn(e, scn)) != nullptr) {
    GElf_Shdr sh;
    if (gelf_getshdr(scn, &sh) == nullptr || sh.sh_type != SHT_SYMTAB || sh.sh_entsize == 0)
      continue;
    Elf_Data* d = elf_getdata(scn, nullptr);
    for (size_t i = 0; d != nullptr && i < sh.sh_size / sh.sh_entsize; ++i) {
      GElf_Sym s;
      if (gelf_getsym(d, static_cast<int>(i), &s) == nullptr)
        continue;
      const char* n = elf_strptr(e, sh.sh_link, s.st_name);
      if (n != nullptr && std::strcmp(n, name) == 0) {
        found = static_cast<uint32_t>(s.st_value);
        break;
      }
    }
  }
  if (e != nullptr)
    elf_end(e);
  close(fd);
  return found;
}

// Captures the process-wide log in a file for the tests that look at it.
class LogCapture {
public:
  LogCapture() {
    char tmpl[] = "/tmp/gdbserver_log_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd >= 0)
      close(fd);
    path_ = tmpl;
    createDbgLog(path_, 31, false, false, 15);
  }
  ~LogCapture() {
    createDbgLog("", 0, false, false, 15);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  std::string Text() {
    dbgLogFlush();
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Contains(const std::string& s) { return Text().find(s) != std::string::npos; }

private:
  std::string path_;
};
