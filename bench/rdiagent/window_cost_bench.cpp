// A host call's cost with the agent's status window, against the stand-in
// probe library on the ARM9 profile, timed one call at a time: a read of
// four registers (r0 to r3) through the CPU read proc, and a read of 16
// bytes of memory through the read proc (which writes a line into the
// status log, so the window's log changes with every call). In three
// settings, each in a process of its own:
//
//   none    no display: the agent runs without windows;
//   shown   the status window shown (StartMinimized 0);
//   tray    the status window hidden in the tray (StartMinimized 1; needs
//           a system tray on the display, see the bench's target).
//
// Aim: the median with the window shown or in the tray within 10 % of the
// one without windows. Beside each round's figures: the CPU time the
// agent's own threads (all of the host's but the caller) and the window
// process spent during the round, where such a cost would come from.
// Rounds of 5,000 calls after 1,000 to warm up; the
// median and the 90th percentile of each round, each round a process of
// its own, the settings taken in turn so that a busy machine weighs on
// each alike.
//
//   window_cost_bench AGENT_LIB PROFILE_DIR [rounds]
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "agent.h"
#include "sys/sys.h"
#include "winrdi.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what, int r = 0) {
  fprintf(stderr, "window_cost_bench: %s (%d)\n", what.c_str(), r);
  exit(1);
}
void Check(const char* what, int r) {
  if (r != 0)
    Die(what, r);
}

// The child of this process that runs the window program, else 0.
pid_t WindowChild() {
  DIR* d = opendir("/proc");
  if (d == nullptr)
    return 0;
  pid_t Found = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9')
      continue;
    std::ifstream In(std::string("/proc/") + e->d_name + "/stat");
    std::string s((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    size_t Open = s.find('('), Close = s.rfind(')');
    if (Open == std::string::npos || Close == std::string::npos)
      continue;
    std::istringstream Rest(s.substr(Close + 2));
    std::string State;
    long PPid = 0;
    Rest >> State >> PPid;
    if (PPid == getpid() && s.compare(Open + 1, Close - Open - 1, "TrovikRDIWindow") == 0)
      Found = (pid_t)atoi(e->d_name);
  }
  closedir(d);
  return Found;
}

// CPU time of a process's threads (all of them), ms, from the
// scheduler's own count in nanoseconds; 0 when it is gone.
double CpuMs(pid_t Pid) {
  std::string Tasks = "/proc/" + std::to_string(Pid) + "/task";
  DIR* d = opendir(Tasks.c_str());
  if (d == nullptr)
    return 0;
  double Ms = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9')
      continue;
    unsigned long long Ns = 0;
    std::ifstream(Tasks + "/" + e->d_name + "/schedstat") >> Ns;
    Ms += double(Ns) / 1e6;
  }
  closedir(d);
  return Ms;
}

// The calling thread's, counted the same way.
double ThreadCpuMs() {
  unsigned long long Ns = 0;
  std::ifstream("/proc/thread-self/schedstat") >> Ns;
  return double(Ns) / 1e6;
}

struct Figures {
  double Median, P90;
  double OthersMs; // CPU of the host's other threads (the agent's) during the round
  double WindowMs; // CPU of the window process during the round
};
enum { kRegisters, kMemory, kKinds };
const char* const kKindName[kKinds] = {"4 registers", "16 bytes of memory"};

// One setting, in this process: the agent loaded and opened, then the
// rounds of reads.
std::vector<Figures> Measure(const std::string& agent, const std::string& profiles,
                             const char* sSetting) {
  char tmpl[] = "/tmp/rdiagent-window-bench-XXXXXX";
  std::string root = mkdtemp(tmpl);
  fs::create_directories(root + "/state");
  fs::copy_file(profiles + "/arm9.trovik", root + "/state/arm9.trovik");
  setenv("TROVIK_SIM_DIR", (root + "/state").c_str(), 1);
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  setenv("KELVANE_REG_HKCU", (root + "/HKCU.reg").c_str(), 1);
  setenv("KELVANE_REG_HKLM", (root + "/HKLM.reg").c_str(), 1);
  bool Windows = strcmp(sSetting, "none") != 0;
  if (!Windows) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
  } else {
    SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik RDI");
    U32 v = strcmp(sSetting, "tray") == 0 ? 1 : 0;
    SYS_REG_SetValue(hKey, "StartMinimized", SYS_REG_DWORD, &v, sizeof(v));
    SYS_REG_CloseKey(hKey);
  }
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
  if (Windows) {
    auto Until = Clock::now() + std::chrono::seconds(60);
    while (WindowChild() == 0) {
      if (Clock::now() > Until)
        Die("no window process");
      usleep(10000);
    }
    sleep(2); // the window up and settled (a benchmark, not a test)
  }
  auto Read = [&](int Kind) {
    U32 aReg[4];
    if (Kind == kRegisters) {
      Check("CPUread", v->pfCPURead(AGENT_HANDLE_ARM, 255, 0xF, aReg));
    } else {
      unsigned n = sizeof(aReg);
      Check("read", v->pfRead(AGENT_HANDLE_ARM, 0x00200000u, aReg, &n, 0));
    }
  };
  std::vector<Figures> Out;
  pid_t Window = WindowChild();
  for (int Kind = 0; Kind < kKinds; Kind++) {
    for (int i = 0; i < 1000; i++)
      Read(Kind);
    double Process0 = CpuMs(getpid()), Thread0 = ThreadCpuMs();
    double Window0 = Window ? CpuMs(Window) : 0;
    std::vector<double> us(5000);
    for (double& t : us) {
      auto t0 = Clock::now();
      Read(Kind);
      t = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    }
    double Others = CpuMs(getpid()) - Process0 - (ThreadCpuMs() - Thread0);
    double WindowMs = Window ? CpuMs(Window) - Window0 : 0;
    std::sort(us.begin(), us.end());
    Out.push_back({us[us.size() / 2], us[us.size() * 9 / 10], Others, WindowMs});
  }
  Check("close(ARM)", v->pfClose(AGENT_HANDLE_ARM));
  Check("closeagent", v->pfCloseAgent(hAgent));
  dlclose(lib);
  std::error_code ec;
  fs::remove_all(root, ec);
  return Out;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: window_cost_bench AGENT_LIB PROFILE_DIR [rounds]\n");
    return 2;
  }
  std::string agent = fs::absolute(argv[1]), profiles = fs::absolute(argv[2]);
  int Rounds = argc > 3 ? atoi(argv[3]) : 3;
  const char* aSetting[] = {"none", "shown", "tray"};
  printf("TrovikRDI: microseconds a call (5,000 calls a round), ARM9 profile of the stand-in\n");
  fflush(stdout);
  std::vector<Figures> aaaFigures[kKinds][3];
  for (int r = 0; r < Rounds; r++)
    for (int i = 0; i < 3; i++) {
      int aPipe[2];
      if (pipe(aPipe) != 0)
        Die("pipe");
      pid_t Child = fork();
      if (Child < 0)
        Die("fork");
      if (Child == 0) {
        close(aPipe[0]);
        for (const Figures& f : Measure(agent, profiles, aSetting[i]))
          dprintf(aPipe[1], "%f %f %f %f\n", f.Median, f.P90, f.OthersMs, f.WindowMs);
        _exit(0);
      }
      close(aPipe[1]);
      std::string Text;
      char ac[256];
      for (ssize_t n; (n = read(aPipe[0], ac, sizeof(ac))) > 0;)
        Text.append(ac, (size_t)n);
      close(aPipe[0]);
      int Status = 0;
      waitpid(Child, &Status, 0);
      if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0)
        Die(std::string("the setting ") + aSetting[i] + " failed");
      std::istringstream In(Text);
      for (int Kind = 0; Kind < kKinds; Kind++) {
        Figures f{0, 0, 0, 0};
        In >> f.Median >> f.P90 >> f.OthersMs >> f.WindowMs;
        aaaFigures[Kind][i].push_back(f);
      }
    }
  for (int Kind = 0; Kind < kKinds; Kind++) {
    printf("a read of %s:\n", kKindName[Kind]);
    double aMedian[3] = {0, 0, 0};
    for (int i = 0; i < 3; i++) {
      printf("  %-6s", aSetting[i]);
      std::vector<double> aM;
      for (const Figures& f : aaaFigures[Kind][i]) {
        printf("  %6.2f (p90 %6.2f; agent %5.1f ms, window %5.1f ms)", f.Median, f.P90,
               f.OthersMs, f.WindowMs);
        aM.push_back(f.Median);
      }
      std::sort(aM.begin(), aM.end());
      aMedian[i] = aM[aM.size() / 2];
      printf("\n");
    }
    for (int i = 1; i < 3; i++)
      printf("  %s against none, median of the rounds' medians: %+.1f %% (aim: within 10 %%, "
             "%s)\n",
             aSetting[i], 100.0 * (aMedian[i] / aMedian[0] - 1.0),
             aMedian[i] <= aMedian[0] * 1.10 ? "met" : "MISSED");
  }
  return 0;
}
