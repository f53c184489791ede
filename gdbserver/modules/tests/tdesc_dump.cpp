// Writes the target description of every register set into a directory:
// core.xml, fpu.xml, secext.xml and fpu_secext.xml.
#include <cstdio>
#include <string>

#include "modules/cortex_m_register_modules.h"

int main(int argc, char** argv) {
  // Any argument count but one exits with status 2 before a file is touched.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const struct {
    const char* file;
    bool fpu, secExt;
  } sets[] = {{"core.xml", false, false},
              {"fpu.xml", true, false},
              {"secext.xml", false, true},
              {"fpu_secext.xml", true, true}};
  for (const auto& s : sets) {
    const std::string path = std::string(argv[1]) + "/" + s.file;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
      std::perror(path.c_str());
      return 1;
    }
    const std::string xml = targetDescriptionXml(s.fpu, s.secExt);
    // A short write is noted rather than returned at once, so the file is still closed below.
    const bool ok = std::fwrite(xml.data(), 1, xml.size(), f) == xml.size();
    // fclose runs before the ok check, so it is called even after a short write, and a failed
    // flush is also reported.
    if (std::fclose(f) != 0 || !ok) {
      std::perror(path.c_str());
      return 1;
    }
  }
  return 0;
}
