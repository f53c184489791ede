// Time and bytes allocated per read of generated loader files with an
// external-loader reader (Kovlo), the one the server reads -ei files with:
// a sound one, and ones whose program headers or symbol names point at the
// same bytes again and again.
//
//   gdbserver_loaders_bench [reads]      (default 20 per file)
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "alloc_budget.h"
#include "elf_builder.h"
#include "loaders/kovlo.h"

namespace {

using Clock = std::chrono::steady_clock;

struct File {
  const char* what;
  std::function<std::vector<uint8_t>()> make;
};

} // namespace

int main(int argc, char** argv) {
  const int reads = argc > 1 ? std::atoi(argv[1]) : 20;
  char dir[] = "/tmp/loaders-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string path = std::string(dir) + "/loader.kovlo";
  const File files[] = {
      {"sound: one header over 64 KiB", [] { return elf32::repeatedHeaders(1, 64u << 10); }},
      {"1,000 headers over one 64 KiB block",
       [] { return elf32::repeatedHeaders(1000, 64u << 10); }},
      {"8,000 headers over one 256 KiB block",
       [] { return elf32::repeatedHeaders(8000, 256u << 10); }},
      {"3,000 symbols naming one 1 MiB string",
       [] { return elf32::repeatedNames(3000, [](size_t) { return 0u; }); }},
  };
  std::printf("%-40s %9s %6s %12s %14s\n", "file", "bytes", "loads", "ms/read", "allocated/read");
  for (const File& file : files) {
    const std::vector<uint8_t> bytes = file.make();
    elf32::writeFile(path, bytes);
    bool loads = false;
    size_t allocated = 0;
    const auto start = Clock::now();
    for (int i = 0; i < reads; ++i) {
      Kovlo kovlo;
      AllocationBudget budget;
      loads = kovlo.load(path);
      allocated = budget.bytes();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count() / reads;
    std::printf("%-40s %9zu %6s %12.3f %14zu\n", file.what, bytes.size(), loads ? "yes" : "no", ms,
                allocated);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident set: %ld KiB\n", usage.ru_maxrss);
  unlink(path.c_str());
  rmdir(dir);
  return 0;
}
