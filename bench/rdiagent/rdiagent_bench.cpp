// The RDI agent against the stand-in probe library, loaded and driven the
// way an RDI debugger does (WinRDI_ exports, proc vectors), on the ARM9
// profile running the classic test firmware:
//
//   1. download: 1 MiB through the write proc into RAM, in 64 KiB and in
//      4 KiB writes (KiB/s);
//   2. semihosting calls per second: a run of SYS_CLOCK calls (the firmware
//      calls clock() in a loop). Aim: at most one 10 ms poll period per call,
//      that is 100 calls per second or more;
//   3. one SYS_WRITE of 1 MiB (the firmware's flash) to a file in the
//      semihosting folder (MiB/s);
//   4. a host that loads the agent for each session: 40 rounds of load,
//      open, three reads and writes, close, closeagent and unload; resident
//      memory and heap in use a round from round 10 to 40 (aim: flat).
//
// Each figure in both paces of the stand-in: per call (every probe call
// lets 10000 cycles pass) and realtime (a thread runs the core at 16 MHz).
//
//   rdiagent_bench AGENT_LIB PROFILE_DIR FIRMWARE_DIR [clock-calls]
#include <dlfcn.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "elf_image.h"
#include "winrdi.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void Die(const std::string& what, int r = 0) {
  fprintf(stderr, "rdiagent_bench: %s (%d)\n", what.c_str(), r);
  exit(1);
}
void Check(const char* what, int r) {
  if (r != 0)
    Die(what, r);
}

void DbgPrint(void*, const char*, va_list) {}
void WriteC(void*, int) {}
int ReadC(void*) { return -1; }
int Write(void*, const char*, int n) { return n; }
char* GetS(void*, char* p, int n) {
  if (n > 0)
    p[0] = 0;
  return p;
}
int Yield(void*) { return 0; }

struct Firmware {
  sim::ElfImage image;
  U32 sym(const char* name) const {
    auto s = image.symbol(name);
    if (!s)
      Die(std::string("no symbol ") + name);
    return s->value & ~1u;
  }
};

// One agent session on a fresh state folder, semihosting on, the firmware
// stopped at `tick` in its main loop with a breakpoint there.
class Session {
public:
  Session(const std::string& agentPath, const std::string& profiles, const Firmware& fw,
          const std::string& paceLines)
      : fw_(fw) {
    char tmpl[] = "/tmp/rdiagent-bench-XXXXXX";
    root_ = mkdtemp(tmpl);
    fs::create_directories(root_ + "/state");
    fs::create_directories(root_ + "/config");
    fs::create_directories(root_ + "/work");
    std::ifstream in(profiles + "/arm9.trovik");
    std::stringstream text;
    text << in.rdbuf() << "\n" << paceLines << "\n";
    std::ofstream(root_ + "/state/arm9.trovik") << text.str();
    setenv("TROVIK_SIM_DIR", (root_ + "/state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    setenv("KELVANE_REG_HKCU", (root_ + "/HKCU.reg").c_str(), 1);
    setenv("KELVANE_REG_HKLM", (root_ + "/HKLM.reg").c_str(), 1);
    if (chdir((root_ + "/work").c_str()) != 0)
      Die("chdir");

    lib_ = dlopen(agentPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib_ == nullptr)
      Die(dlerror());
    auto pfGetProcVec =
        reinterpret_cast<decltype(&WinRDI_GetRDIProcVec)>(dlsym(lib_, "WinRDI_GetRDIProcVec"));
    pfYield_ = reinterpret_cast<decltype(&WinRDI_Register_Yield_Callback)>(
        dlsym(lib_, "WinRDI_Register_Yield_Callback"));
    auto pfSetVersion =
        reinterpret_cast<decltype(&WinRDI_SetVersion)>(dlsym(lib_, "WinRDI_SetVersion"));
    if (!pfGetProcVec || !pfYield_ || !pfSetVersion)
      Die("WinRDI_ exports missing");
    pfSetVersion(151);
    pfYield_(Yield, nullptr);
    v_ = static_cast<const AGENT_PROC_VECTOR*>(pfGetProcVec());

    os_.pfDbgPrint = DbgPrint;
    os_.pfWriteC = WriteC;
    os_.pfReadC = ReadC;
    os_.pfWrite = Write;
    os_.pfGetS = GetS;
    Check("openagent", v_->pfOpenAgent(&hAgent_, 0, nullptr, &os_, nullptr));
    U32 top = 0x00220000, on = 1;
    Check("info(SetTopMem)", v_->pfInfo(hAgent_, RDIInfo_SetTopMem, &top, nullptr));
    Check("info(Cmdline)", v_->pfInfo(hAgent_, RDISet_Cmdline,
                                      (U32*)(void*)const_cast<char*>("firmware"), nullptr));
    Check("info(SemiHosting_SetState)", v_->pfInfo(hAgent_, RDISemiHosting_SetState, &on, nullptr));
    Check("open(ARM)", v_->pfOpen(AGENT_HANDLE_ARM, 0, nullptr, &os_, nullptr));
    U32 pc = 0, cpsr = 0xD3;
    Check("CPUwrite(PC)", v_->pfCPUWrite(AGENT_HANDLE_ARM, 255, 1u << 16, &pc));
    Check("CPUwrite(CPSR)", v_->pfCPUWrite(AGENT_HANDLE_ARM, 255, 1u << 17, &cpsr));
    Check("setbreak(tick)",
          v_->pfSetBreak(AGENT_HANDLE_ARM, fw_.sym("tick"), RDIPoint_EQ, 0, nullptr, &hTick_));
    // The start-up code's semihosting calls, then the main loop.
    if (execute() != RDIError_BreakpointReached)
      Die("the firmware does not reach its main loop");
  }
  ~Session() {
    v_->pfClose(AGENT_HANDLE_ARM);
    v_->pfCloseAgent(hAgent_);
    pfYield_(nullptr, nullptr);
    dlclose(lib_);
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  int execute() {
    RDI_ModuleHandle h = AGENT_HANDLE_ARM;
    RDI_PointHandle hit = 0;
    return v_->pfExecute(&hAgent_, &h, 0, &hit);
  }
  void write32(U32 addr, U32 value) {
    unsigned n = 4;
    Check("write", v_->pfWrite(AGENT_HANDLE_ARM, &value, addr, &n, 3));
  }
  U32 read32(U32 addr) {
    U32 v = 0;
    unsigned n = 4;
    Check("read", v_->pfRead(AGENT_HANDLE_ARM, addr, &v, &n, 3));
    return v;
  }
  // Runs one scenario of the firmware from `tick` back to `tick`: seconds.
  double scenario(U32 which, U32 count) {
    write32(fw_.sym("bench_count"), count);
    write32(fw_.sym("scenario"), which);
    auto t0 = Clock::now();
    int r = execute();
    double s = Seconds(t0);
    if (r != RDIError_BreakpointReached)
      Die("scenario run", r);
    return s;
  }
  // Seconds for `total` bytes written in blocks of `block` bytes into RAM.
  double download(size_t total, size_t block) {
    std::vector<U8> data(block);
    for (size_t i = 0; i < block; ++i)
      data[i] = (U8)(i * 13 + 7);
    auto t0 = Clock::now();
    for (size_t done = 0; done < total; done += block) {
      unsigned n = (unsigned)block;
      U32 addr = 0x00200000u + (U32)(done % 0x10000u);
      Check("write proc", v_->pfWrite(AGENT_HANDLE_ARM, data.data(), addr, &n, 0));
    }
    return Seconds(t0);
  }
  std::string workFolder() const { return root_ + "/work"; }

private:
  const Firmware& fw_;
  std::string root_;
  void* lib_ = nullptr;
  decltype(&WinRDI_Register_Yield_Callback) pfYield_ = nullptr;
  const AGENT_PROC_VECTOR* v_ = nullptr;
  HOST_OS_INTERFACE os_{};
  RDI_ModuleHandle hAgent_ = 0;
  RDI_PointHandle hTick_ = 0;
};

enum { kScenarioClockCalls = 14, kScenarioWriteFlash = 15 };

long ResidentKiB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Rounds of a host that loads the agent for each session, on one probe.
void ReloadRounds(const std::string& agent, const std::string& profiles) {
  char tmpl[] = "/tmp/rdiagent-bench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  fs::create_directories(root + "/state");
  fs::copy_file(profiles + "/arm9.trovik", root + "/state/arm9.trovik");
  setenv("TROVIK_SIM_DIR", (root + "/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  setenv("KELVANE_REG_HKCU", (root + "/HKCU.reg").c_str(), 1);
  setenv("KELVANE_REG_HKLM", (root + "/HKLM.reg").c_str(), 1);
  const int kRounds = 40, kFrom = 10;
  long rss0 = 0;
  size_t heap0 = 0;
  for (int i = 1; i <= kRounds; ++i) {
    void* lib = dlopen(agent.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr)
      Die(dlerror());
    auto pfGetProcVec =
        reinterpret_cast<decltype(&WinRDI_GetRDIProcVec)>(dlsym(lib, "WinRDI_GetRDIProcVec"));
    if (!pfGetProcVec)
      Die("WinRDI_GetRDIProcVec missing");
    auto v = static_cast<const AGENT_PROC_VECTOR*>(pfGetProcVec());
    RDI_ModuleHandle hAgent = 0;
    Check("openagent", v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr));
    Check("open(ARM)", v->pfOpen(AGENT_HANDLE_ARM, 0, nullptr, nullptr, nullptr));
    for (U32 k = 0; k < 3; ++k) {
      U8 ab[256];
      unsigned n = sizeof(ab);
      Check("read", v->pfRead(AGENT_HANDLE_ARM, 0x00200000u + k * 256, ab, &n, 0));
      n = sizeof(ab);
      Check("write", v->pfWrite(AGENT_HANDLE_ARM, ab, 0x00200000u + k * 256, &n, 0));
    }
    Check("close(ARM)", v->pfClose(AGENT_HANDLE_ARM));
    Check("closeagent", v->pfCloseAgent(hAgent));
    dlclose(lib);
    if (i == kFrom) {
      rss0 = ResidentKiB();
      heap0 = mallinfo2().uordblks;
    }
  }
  long rss = ResidentKiB();
  size_t heap = mallinfo2().uordblks;
  int n = kRounds - kFrom;
  printf("  load, session and unload, rounds %d to %d: resident %+ld KiB (%+.1f KiB a round), "
         "heap in use %+ld bytes (%+.0f a round)\n",
         kFrom, kRounds, rss - rss0, double(rss - rss0) / n, long(heap) - long(heap0),
         double(long(heap) - long(heap0)) / n);
  std::error_code ec;
  fs::remove_all(root, ec);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: rdiagent_bench AGENT_LIB PROFILE_DIR FIRMWARE_DIR [clock-calls]\n");
    return 2;
  }
  std::string agent = fs::absolute(argv[1]), profiles = fs::absolute(argv[2]);
  U32 calls = argc > 4 ? (U32)strtoul(argv[4], nullptr, 0) : 300;
  Firmware fw;
  std::string error;
  if (!fw.image.load(std::string(argv[3]) + "/firmware_arm9.elf", error))
    Die(error);
  const size_t kMiB = 1u << 20;

  struct Pace {
    const char* name;
    const char* lines;
  } paces[] = {{"per call", ""}, {"realtime", "pace = realtime"}};
  printf("TrovikRDI with the stand-in probe library, ARM9 profile\n");
  fflush(stdout);
  for (auto& p : paces) {
    // A process for each pace: both libraries keep process-wide state.
    pid_t child = fork();
    if (child < 0)
      Die("fork");
    if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return 1;
      continue;
    }
    printf("\npace: %s\n", p.name);
    Session s(agent, profiles, fw, p.lines);

    // A scenario that makes no semihosting call costs a run of its own:
    // take it off the SYS_CLOCK run.
    double base = s.scenario(kScenarioClockCalls, 0);
    double run = s.scenario(kScenarioClockCalls, calls);
    double perCall = (run - base) / calls;
    printf("  semihosting: %u SYS_CLOCK calls in %.3f s (an empty run %.3f s): %.0f calls/s, "
           "%.2f ms a call (aim: at most 10 ms, %s)\n",
           calls, run, base, perCall > 0 ? 1.0 / perCall : 0.0, perCall * 1000.0,
           perCall <= 0.010 ? "met" : "MISSED");

    double w = s.scenario(kScenarioWriteFlash, (U32)kMiB);
    std::error_code ec;
    auto size = fs::file_size(s.workFolder() + "/bench.bin", ec);
    printf("  SYS_WRITE of 1 MiB to a host file: %.3f s, %.1f MiB/s%s\n", w, 1.0 / w,
           !ec && size == kMiB ? "" : " (FILE SIZE WRONG)");

    // Last: the download overwrites the firmware's RAM.
    for (size_t block : {size_t(64 * 1024), size_t(4 * 1024)}) {
      double d = s.download(kMiB, block);
      printf("  download of 1 MiB in %zu KiB writes: %.3f s, %.0f KiB/s\n", block / 1024, d,
             1024.0 / d);
    }
    fflush(stdout);
    return 0;
  }
  // Its own process: the rounds' figures count nothing of the sessions above.
  printf("\nreloads\n");
  fflush(stdout);
  pid_t child = fork();
  if (child < 0)
    Die("fork");
  if (child == 0) {
    ReloadRounds(agent, profiles);
    fflush(stdout);
    return 0;
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
