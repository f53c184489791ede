// srec_from_elf ELF DIRECTORY: collects the loadable segments of a firmware
// ELF as GDB's load sends them (at their load addresses, file bytes only),
// writes them as an S-record image into a new temporary file in DIRECTORY
// and prints its path. The end-to-end test compares that file with the
// cross toolchain's own S-record output.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flash/srec.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ELF DIRECTORY\n", argv[0]);
    return 2;
  }
  if (elf_version(EV_CURRENT) == EV_NONE) {
    std::fprintf(stderr, "libelf: %s\n", elf_errmsg(-1));
    return 1;
  }
  int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  Elf* elf = elf_begin(fd, ELF_C_READ, nullptr);
  size_t count = 0;
  if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || elf_getphdrnum(elf, &count) != 0) {
    std::fprintf(stderr, "%s: not an ELF file\n", argv[1]);
    return 1;
  }
  size_t fileSize = 0;
  const char* file = elf_rawfile(elf, &fileSize);
  srec image;
  for (size_t i = 0; i < count; ++i) {
    GElf_Phdr phdr;
    if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr || phdr.p_type != PT_LOAD ||
        phdr.p_filesz == 0) {
      continue;
    }
    if (phdr.p_offset > fileSize || phdr.p_filesz > fileSize - phdr.p_offset) {
      std::fprintf(stderr, "%s: segment %zu lies outside the file\n", argv[1], i);
      return 1;
    }
    if (image.addSegment(static_cast<uint32_t>(phdr.p_paddr),
                         reinterpret_cast<const uint8_t*>(file + phdr.p_offset),
                         static_cast<uint32_t>(phdr.p_filesz)) != 0) {
      std::fprintf(stderr, "%s: segment %zu does not fit the address space\n", argv[1], i);
      return 1;
    }
  }
  elf_end(elf);
  ::close(fd);

  std::string path;
  int error = 0;
  if (srec_write_temp_file(image, argv[2], "Pravel_GDB_server_", ".srec", path, error) != 0) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(error));
    return 1;
  }
  std::printf("%s\n", path.c_str());
  return 0;
}
