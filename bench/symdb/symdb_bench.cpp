// Symbol-database benchmark: opens a firmware ELF with full parsing, makes
// the application's query walk (every global's location, file and type tree
// to depth 32) and closes it; beside it, llvm-dwarfdump-14 --statistics on the
// same file. Prints wall time and peak memory of each (each runs in a child
// process of its own, so their peaks do not mix).
//
// usage: symdb_bench <elf file>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "symdb/elf_symdb.h"
#include "var_walk.h"

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs f in a child; returns its exit status and fills the child's peak RSS (KiB).
template <typename F> int InChild(F f, long* pPeakKiB, double* pSeconds) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t p = fork();
  if (p == 0) {
    _exit(f());
  }
  int Status = 0;
  struct rusage Ru = {};
  wait4(p, &Status, 0, &Ru);
  *pSeconds = Seconds(t0);
  *pPeakKiB = Ru.ru_maxrss;
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: symdb_bench <elf file>\n");
    return 2;
  }
  const char* sPath = argv[1];
  uint64_t InfoSize = 0;
  {
    ELF_HANDLE h = ELF_Open(sPath, 0);
    if (h == NULL) {
      fprintf(stderr, "cannot open %s\n", sPath);
      return 1;
    }
    for (uint32_t i = 0; i < ELF_SEC_GetNumSections(h); i++) {
      const char* s = ELF_SEC_GetName(h, i);
      if (s != NULL && std::string(s) == ".debug_info") {
        InfoSize = ELF_SEC_GetSize(h, i);
      }
    }
    ELF_Close(h);
  }
  long OursKiB = 0, LlvmKiB = 0;
  double OursSec = 0, LlvmSec = 0;
  int Ours = InChild(
      [&]() {
        auto t0 = std::chrono::steady_clock::now();
        ELF_HANDLE h = ELF_Open(sPath, 1);
        if (h == NULL) {
          return 1;
        }
        double OpenSec = Seconds(t0);
        SYMDB_VAR_WALK w; // every element of every array, as the application lists them
        uint32_t n = ELF_GetNumGlobalVars(h);
        for (uint32_t i = 0; i < n; i++) {
          ELF_SYM_HANDLE g = ELF_GetGlobalVar(h, i);
          (void)ELF_SYM_GetLocation(g, ~0ull);
          (void)ELF_SYM_GetFileName(g);
          SYMDB_WalkVar(&w, g, false, 0);
        }
        ELF_Close(h);
        printf("symdb: open %.2f s, walk %.2f s, %u globals, %llu nodes\n", OpenSec,
               Seconds(t0) - OpenSec, n, (unsigned long long)w.Nodes);
        fflush(stdout);
        return 0;
      },
      &OursKiB, &OursSec);
  int Llvm = InChild(
      [&]() {
        if (freopen("/dev/null", "w", stdout) == NULL) {
          return 1;
        }
        execlp("llvm-dwarfdump-14", "llvm-dwarfdump-14", "--statistics", sPath, (char*)NULL);
        return 127;
      },
      &LlvmKiB, &LlvmSec);
  double Mb = (double)InfoSize / 1e6;
  printf(".debug_info: %.1f MB\n", Mb);
  printf("%-30s %10s %12s %10s\n", "", "time (s)", "peak (MiB)", "x .debug_info");
  printf("%-30s %10.2f %12.1f %10.2f%s\n", "symdb open + walk + close", OursSec, OursKiB / 1024.0,
         OursKiB * 1024.0 / (double)(InfoSize ? InfoSize : 1), Ours ? "  (failed)" : "");
  printf("%-30s %10.2f %12.1f %10.2f%s\n", "llvm-dwarfdump-14 --statistics", LlvmSec,
         LlvmKiB / 1024.0, LlvmKiB * 1024.0 / (double)(InfoSize ? InfoSize : 1),
         Llvm ? "  (failed)" : "");
  return Ours;
}
