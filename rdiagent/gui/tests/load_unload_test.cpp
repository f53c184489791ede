// The agent library loaded and let go at once while its window process is
// still coming up (as a debugger that looks at every library in a folder
// does): dlclose does not hang, and the library, its threads stopped and
// joined and its window process reaped, is really unloaded in the end.
// Such a host may also end at once, while the window is still coming up.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <malloc.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent.h"
#include "open_descriptors.h"
#include "reader_kinds.h"
#include "temp_dir.h"
#include "winrdi.h"

// The leak check at exit cannot walk the thread-local blocks that
// libraries loaded with dlopen gave a thread, so it leaves thread-local
// storage out, as for every host of the agent.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
// The sanitizer runtime's own notes, made through this program's
// operator new below, are not the agent's.
extern "C" const char* __lsan_default_suppressions() { return "leak:libubsan.so\n"; }

// An allocator that fails on request: every operator new of the process
// (the agent's included, which the executable's definition stands in for)
// throws once the given number of allocations has been made.
static std::atomic<long> g_NewsLeft{-1};
static void* _New(size_t n) {
  long Left = g_NewsLeft.load();
  while (Left >= 0) {
    if (Left == 0)
      throw std::bad_alloc();
    if (g_NewsLeft.compare_exchange_weak(Left, Left - 1))
      break;
  }
  if (void* p = malloc(n ? n : 1))
    return p;
  throw std::bad_alloc();
}
void* operator new(size_t n) { return _New(n); }
void* operator new[](size_t n) { return _New(n); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }

namespace {

class AgentLoadUnload : public ::testing::Test {
protected:
  TempDir scratch;
  const std::string root = scratch.path();
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("KELVANE_REG_HKCU", (root + "/HKCU.reg").c_str(), 1);
    // The window on a platform that shows nothing, as on a display.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("TROVIKRDI_HEADLESS_WINDOWS", "1", 1);
    // A box of the agent's on that platform waits for an answer no one
    // gives: a case that meets one (a stand-in that cannot read its
    // firmware, say) fails at the bound instead of waiting for good.
    alarm(600);
  }
  ~AgentLoadUnload() override { alarm(0); }
#ifdef SIM_TROVIK_PROFILE_DIR
  // The ARM9 probe of the stand-in, beside the agent where it looks first.
  // Extra: lines added to the probe's profile (its fault knobs), in a
  // state folder of their own (a new folder is a new world to the
  // stand-in, which reads a profile when it first sees its folder).
  void UseStandIn(const std::string& Extra = "", const std::string& Folder = "state") {
    const std::string Dir = root + "/" + Folder;
    std::filesystem::create_directories(Dir);
    TempDir::Write(Dir + "/arm9.trovik",
                   TempDir::Read(std::string(SIM_TROVIK_PROFILE_DIR) + "/arm9.trovik") + Extra +
                       "\n");
    setenv("TROVIK_SIM_DIR", Dir.c_str(), 1);
  }
  void TearDown() override { unsetenv("TROVIK_SIM_DIR"); }
#endif
  // The library loaded as a host loads it, with its proc vector.
  static void Load(void** ph, const AGENT_PROC_VECTOR** pv) {
    *ph = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
    ASSERT_NE(*ph, nullptr) << dlerror();
    auto get = reinterpret_cast<const AGENT_PROC_VECTOR* (*)(void)>(dlsym(*ph, "WinRDI_GetRDIProcVec"));
    ASSERT_NE(get, nullptr);
    *pv = get();
  }
  // The last reference may be given up on a thread of the library's own
  // making: wait for it, with a bound that only guards against a hang.
  static bool Unloaded() {
    for (int i = 0; i < 2000; i++) {
      void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW | RTLD_NOLOAD);
      if (h == nullptr)
        return true;
      dlclose(h);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

TEST_F(AgentLoadUnload, LetGoWhileTheWindowComesUp) {
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    dlclose(h);
    EXPECT_TRUE(Unloaded());
  }
}

// The threads of this process.
static int ThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

template <typename F> static F Export(void* h, const char* name) {
  return reinterpret_cast<F>(dlsym(h, name));
}

// Each case runs in a process of its own (a death test's, started afresh),
// whose only children are the agent's window processes.

// Whether this process has a child that runs the window program, not
// ended; with WaitUp, waits until one is there.
static bool WindowChild(bool WaitUp) {
  for (;;) {
    bool Found = false;
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        char acPath[300], acStat[512], acComm[64] = "", State = 0;
        int Parent = 0;
        snprintf(acPath, sizeof(acPath), "/proc/%s/stat", e->d_name);
        FILE* f = fopen(acPath, "re");
        if (f == nullptr)
          continue;
        if (fgets(acStat, sizeof(acStat), f) &&
            sscanf(acStat, "%*d (%63[^)]) %c %d", acComm, &State, &Parent) == 3 &&
            Parent == getpid() && strcmp(acComm, "TrovikRDIWindow") == 0 && State != 'Z')
          Found = true;
        fclose(f);
      }
      closedir(d);
    }
    if (Found || !WaitUp)
      return Found;
    usleep(1000);
  }
}

// A host without Qt, with a display, that lets the library go and loads it
// again at once: every load starts from the state of a first load and
// starts a window process of its own, though the last one's window was
// still coming up when the host let it go; each unload leaves no child,
// not even a zombie.
TEST_F(AgentLoadUnload, ReloadedAtOnceStartsFresh) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(120); // a hang fails the case instead of the whole run
        int before = ThreadCount();
        for (int i = 0; i < 20; i++) {
          void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
          if (h == nullptr)
            _exit(2);
          int Level = Export<decltype(&WinRDI_GetVersion)>(h, "WinRDI_GetVersion")();
          if (ThreadCount() <= before || !WindowChild(true)) {
            fprintf(stderr, "no status window in load %d\n", i + 1);
            _exit(3);
          }
          if (Level != 150) {
            fprintf(stderr, "round %d answered %d\n", i + 1, Level);
            _exit(4);
          }
          Export<decltype(&WinRDI_SetVersion)>(h, "WinRDI_SetVersion")(151);
          dlclose(h);
          if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD) {
            fprintf(stderr, "a child left after unload %d\n", i + 1);
            _exit(5);
          }
        }
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// Whichever export a host calls first, the host's own reference is the last
// one once the call has returned: its dlclose unloads the library there and
// then, with the window up.
TEST_F(AgentLoadUnload, EveryExportLeavesTheHostTheLastReference) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::pair<const char*, std::function<void(void*)>> aCase[] = {
      {"WinRDI_Download",
       [](void* h) { Export<decltype(&WinRDI_Download)>(h, "WinRDI_Download")(nullptr, nullptr); }},
      {"WinRDI_GetRDIProcVec",
       [](void* h) { Export<decltype(&WinRDI_GetRDIProcVec)>(h, "WinRDI_GetRDIProcVec")(); }},
      {"WinRDI_GetVersion",
       [](void* h) { Export<decltype(&WinRDI_GetVersion)>(h, "WinRDI_GetVersion")(); }},
      {"WinRDI_Get_DLL_Description",
       [](void* h) {
         Export<decltype(&WinRDI_Get_DLL_Description)>(h, "WinRDI_Get_DLL_Description")();
       }},
      {"WinRDI_Info",
       [](void* h) {
         U32 a = 0, b = 0;
         Export<decltype(&WinRDI_Info)>(h, "WinRDI_Info")(nullptr, 0x1000, &a, &b);
       }},
      {"WinRDI_Initialise",
       [](void* h) {
         Export<decltype(&WinRDI_Initialise)>(h, "WinRDI_Initialise")(nullptr, nullptr);
       }},
      {"WinRDI_Register_Yield_Callback",
       [](void* h) {
         Export<decltype(&WinRDI_Register_Yield_Callback)>(h, "WinRDI_Register_Yield_Callback")(
             [](void*) { return 0; }, nullptr);
       }},
      {"WinRDI_SetProgressFunc",
       [](void* h) {
         Export<decltype(&WinRDI_SetProgressFunc)>(h, "WinRDI_SetProgressFunc")(nullptr, nullptr);
       }},
      {"WinRDI_SetVersion",
       [](void* h) { Export<decltype(&WinRDI_SetVersion)>(h, "WinRDI_SetVersion")(150); }},
      {"WinRDI_Valid_RDI_DLL",
       [](void* h) { Export<decltype(&WinRDI_Valid_RDI_DLL)>(h, "WinRDI_Valid_RDI_DLL")(); }},
      {"WinRDI_ZeroProgressValues",
       [](void* h) {
         Export<decltype(&WinRDI_ZeroProgressValues)>(h, "WinRDI_ZeroProgressValues")();
       }},
  };
  for (const auto& c : aCase) {
    SCOPED_TRACE(c.first);
    EXPECT_EXIT(
        {
          alarm(120);
          int before = ThreadCount();
          void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
          if (h == nullptr)
            _exit(2);
          c.second(h);
          if (ThreadCount() <= before) {
            fprintf(stderr, "no status thread\n");
            _exit(3);
          }
          dlclose(h);
          if (void* hStill = dlopen(TROVIK_RDI_LIB, RTLD_NOW | RTLD_NOLOAD)) {
            (void)hStill;
            fprintf(stderr, "still loaded after the host let go\n");
            _exit(4);
          }
          exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

#ifdef SIM_TROVIK_PROFILE_DIR
// A host that loads the agent for each session, with the RDI log on: every
// round opens and closes the agent against the stand-in and lets the
// library go. The process's descriptors stay as the first round left them
// (the stand-in's call log, the event loop's own); the semihosting folder
// and the RDI log were kept, two a round.
#ifdef SIM_TROVIK_PROFILE_DIR
// A settings file that is no regular file is passed over: the host's load
// and the agent's open end (a named pipe held the load for ever), the agent
// runs on its defaults, and the file is left as it is.
TEST_F(AgentLoadUnload, ASettingsFileThatIsNoRegularFileIsPassedOver) {
  UseStandIn();
  const std::string kinds = root + "/kinds";
  const std::string file = root + "/Kelvane/TrovikRDISettings.ini";
  for (const auto& k : reader_kinds::Make(kinds, "plain.ini", "[JTAG]\r\nSpeed = 4000\r\n")) {
    SCOPED_TRACE(k.name);
    std::filesystem::create_directories(root + "/Kelvane");
    std::filesystem::remove(file);
    std::filesystem::create_symlink(k.path, file);
    void* h = nullptr;
    const AGENT_PROC_VECTOR* v = nullptr;
    int opened = -1;
    reader_kinds::RunBounded(kinds + "/fifo", [&] {
      Load(&h, &v);
      if (v == nullptr)
        return;
      RDI_ModuleHandle hAgent = 0;
      opened = v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr);
      v->pfCloseAgent(hAgent);
    });
    EXPECT_EQ(opened, 0);
    if (h)
      dlclose(h);
    ASSERT_TRUE(Unloaded());
    struct stat st;
    ASSERT_EQ(stat(k.path.c_str(), &st), 0);
    if (std::string(k.name) == "named pipe without a writer") {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
    if (k.told == nullptr) {
      EXPECT_EQ(TempDir::Read(k.path), "[JTAG]\r\nSpeed = 4000\r\n");
    }
  }
}
#endif

TEST_F(AgentLoadUnload, ReloadedSessionsKeepNoDescriptor) {
  UseStandIn();
  std::filesystem::create_directories(root + "/Kelvane");
  TempDir::Write(root + "/Kelvane/TrovikRDISettings.ini",
                 "[LOG]\r\nTrovikRDI_Enable=1\r\nTrovikRDI_LogFile=\"" + root + "/rdi.log\"\r\n");
  size_t first = 0;
  for (int i = 0; i < 9; i++) {
    SCOPED_TRACE(i + 1);
    void* h = nullptr;
    const AGENT_PROC_VECTOR* v = nullptr;
    ASSERT_NO_FATAL_FAILURE(Load(&h, &v));
    RDI_ModuleHandle hAgent = 0;
    EXPECT_EQ(v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(v->pfCloseAgent(hAgent), 0);
    dlclose(h);
    ASSERT_TRUE(Unloaded());
    if (i == 0)
      first = OpenDescriptors();
    else
      EXPECT_EQ(OpenDescriptors(), first);
  }
  EXPECT_NE(TempDir::Read(root + "/rdi.log").find("TROVIK_CloseAgentProc()"),
            std::string::npos);
}

// The heap in use, as the allocator counts it (under AddressSanitizer its
// own allocator's count: the C library's is not used there).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void) __attribute__((weak));
static size_t HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes)
    return __sanitizer_get_current_allocated_bytes();
  return mallinfo2().uordblks;
}

// A host that loads the agent for each session and uses the target: load,
// open, three reads and writes of RAM, close, closeagent, unload, 25 times.
// What a round allocates goes with the library: the heap after the last
// round is where it stood after the fifth (the first rounds leave what the
// stand-in, which stays loaded, and the C library's loader keep for good).
TEST_F(AgentLoadUnload, ReloadedSessionsKeepNoHeap) {
  UseStandIn();
  const U32 Ram = 0x00200000; // the ARM926 chip's RAM
  size_t after5 = 0;
  for (int i = 0; i < 25; i++) {
    SCOPED_TRACE(i + 1);
    void* h = nullptr;
    const AGENT_PROC_VECTOR* v = nullptr;
    ASSERT_NO_FATAL_FAILURE(Load(&h, &v));
    RDI_ModuleHandle hAgent = 0;
    ASSERT_EQ(v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(v->pfOpen(AGENT_HANDLE_ARM, 0, nullptr, nullptr, nullptr), 0);
    for (U32 k = 0; k < 3; k++) {
      U8 ab[256];
      unsigned n = sizeof(ab);
      EXPECT_EQ(v->pfRead(AGENT_HANDLE_ARM, Ram + k * sizeof(ab), ab, &n, 0), 0);
      ab[0] = (U8)(i + k);
      n = sizeof(ab);
      EXPECT_EQ(v->pfWrite(AGENT_HANDLE_ARM, ab, Ram + k * sizeof(ab), &n, 0), 0);
    }
    EXPECT_EQ(v->pfClose(AGENT_HANDLE_ARM), 0);
    EXPECT_EQ(v->pfCloseAgent(hAgent), 0);
    dlclose(h);
    ASSERT_TRUE(Unloaded());
    if (i == 4)
      after5 = HeapInUse();
  }
  // A round that kept what it allocated would add a hundred kilobytes or
  // more each time; the bound leaves room for the allocator's own notes.
  size_t last = HeapInUse();
  EXPECT_LE(last, after5 + 256 * 1024) << "after round 5: " << after5 << ", after 25: " << last;
}
#endif

// The host lets go of the library and leaves through exit() a moment later.
// The delays fall before, during and after the window process coming up,
// so the exit meets every stage; each must end the process with its own
// code, neither hanging on the agent's threads nor crashing in the
// library's code after it went.
TEST_F(AgentLoadUnload, LetGoThenExitAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int DelayUs : {0, 1000, 3000, 6000, 10000, 15000, 20000, 30000, 45000, 70000}) {
    for (int i = 0; i < 4; i++) {
      SCOPED_TRACE(testing::Message() << DelayUs << " us, run " << i);
      EXPECT_EXIT(
          {
            alarm(120); // a hang fails the case instead of the whole run
            void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
            if (h == nullptr)
              _exit(2);
            usleep(DelayUs);
            dlclose(h);
            exit(0);
          },
          testing::ExitedWithCode(0), "");
    }
  }
}

// The tasks (threads) the real user of this process runs, as the limit on
// processes counts them.
static int TasksOfUser(uid_t Uid) {
  int n = 0;
  if (DIR* d = opendir("/proc")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9')
        continue;
      char acPath[300];
      snprintf(acPath, sizeof(acPath), "/proc/%s/task", e->d_name);
      struct stat st;
      if (stat((std::string("/proc/") + e->d_name).c_str(), &st) != 0 || st.st_uid != Uid)
        continue;
      if (DIR* t = opendir(acPath)) {
        while (dirent* f = readdir(t))
          n += f->d_name[0] != '.';
        closedir(t);
      }
    }
    closedir(d);
  }
  return n;
}

// A host's load, a call of each kind and its unload, then its exit with
// code 0; another code says which step failed.
[[noreturn]] static void LoadCallUnloadExit(void) {
  void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
  g_NewsLeft = -1;
  if (h == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    _exit(2);
  }
  if (Export<decltype(&WinRDI_GetVersion)>(h, "WinRDI_GetVersion")() != 150)
    _exit(3);
  auto get = Export<const AGENT_PROC_VECTOR* (*)(void)>(h, "WinRDI_GetRDIProcVec");
  U32 a = 0, b = 0;
  if (get == nullptr || get()->pfInfo(AGENT_HANDLE_AGENT, 0x1000, &a, &b) < 0)
    _exit(4);
  dlclose(h);
  if (waitpid(-1, nullptr, WNOHANG) != -1 || errno != ECHILD)
    _exit(5);
  // Room again for what the exit may start (a leak check's thread).
  struct rlimit Limit;
  if (getrlimit(RLIMIT_NPROC, &Limit) == 0) {
    Limit.rlim_cur = Limit.rlim_max;
    setrlimit(RLIMIT_NPROC, &Limit);
  }
  exit(0);
}

// This process as a user of its own, whose tasks are its own only, with
// Extra tasks more allowed than it has.
static void LimitTasks(int Extra) {
  if (setgroups(0, nullptr) != 0 || setresgid(4242, 4242, 4242) != 0 ||
      setresuid(4242, 4242, 4242) != 0)
    _exit(10);
  rlim_t n = (rlim_t)(TasksOfUser(4242) + Extra);
  struct rlimit Limit = {n, n + 64}; // the hard limit: room for the exit
  if (setrlimit(RLIMIT_NPROC, &Limit) != 0)
    _exit(11);
}

// A host that loads the agent where no thread, or only some, can be had
// (a limit on processes, a cgroup's pids.max, no memory for a stack): its
// dlopen returns, the calls answer, the unload returns and the host exits
// with its own code, with no child left. Under the limit at once, and
// with one, two and three more tasks allowed (a status thread, then the
// channel thread, then the window process's start).
TEST_F(AgentLoadUnload, NoThreadToSpareNeverEndsTheHost) {
  if (geteuid() != 0)
    GTEST_SKIP() << "a limit on processes binds a user without the right to pass it: needs root "
                    "to take another user";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int Extra : {0, 1, 2, 3}) {
    SCOPED_TRACE(Extra);
    // Past two tasks more, what fails depends on the tasks the C library
    // and the sanitizers start: only the exit's code is checked.
    const char* sTold = Extra < 2 ? "a thread for the status window could not be had" : "";
    EXPECT_EXIT(
        {
          alarm(120);
          LimitTasks(Extra);
          LoadCallUnloadExit();
        },
        testing::ExitedWithCode(0), sTold);
  }
}

// A host with only a few descriptors to spare (3 to 6 free below its limit;
// with only the standard ones open, an RLIMIT_NOFILE of 6 to 9): three
// rounds of load, call and unload each leave no child, not even the zombie
// of a window process that ended before its exec (its start time never
// read), and the host exits with its own code.
// Leaves Spare descriptors free: the limit bounds the numbers a new one may
// take, and is put past the Spare-th free number.
static void LimitDescriptors(rlim_t Spare) {
  struct rlimit Limit;
  getrlimit(RLIMIT_NOFILE, &Limit);
  rlim_t Free = 0, Fd = 0;
  for (; Free < Spare; Fd++)
    Free += fcntl((int)Fd, F_GETFD) < 0 && errno == EBADF;
  Limit.rlim_cur = Fd;
  if (setrlimit(RLIMIT_NOFILE, &Limit) != 0)
    _exit(2);
}

TEST_F(AgentLoadUnload, FewDescriptorsLeaveNoChild) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "UBSan's check of an object's type reads its memory through a pipe of its "
                  "own, which the limit leaves no room for: it reports a fault where there is "
                  "none";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (rlim_t Spare : {3, 4, 5, 6}) {
    SCOPED_TRACE(Spare);
    EXPECT_EXIT(
        {
          alarm(120);
          LimitDescriptors(Spare);
          for (int Round = 0; Round < 3; Round++) {
            void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
            if (h == nullptr) {
              fprintf(stderr, "%s\n", dlerror());
              _exit(3);
            }
            if (Export<decltype(&WinRDI_GetVersion)>(h, "WinRDI_GetVersion")() != 150)
              _exit(4);
            dlclose(h);
            if (waitpid(-1, nullptr, WNOHANG | __WALL) != -1 || errno != ECHILD) {
              fprintf(stderr, "a child left after round %d\n", Round + 1);
              _exit(5);
            }
          }
          exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
}

// Memory that cannot be had at the load, at each of the load's first
// allocations in turn: the load returns, the calls answer, the unload
// returns, the host exits with its own code.
TEST_F(AgentLoadUnload, NoMemoryAtTheLoadNeverEndsTheHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (long After : {0L, 1L, 2L, 3L, 5L, 8L, 12L, 20L, 40L, 80L}) {
    SCOPED_TRACE(After);
    EXPECT_EXIT(
        {
          alarm(120);
          g_NewsLeft = After;
          LoadCallUnloadExit();
        },
        testing::ExitedWithCode(0), "");
  }
}

#ifdef SIM_TROVIK_PROFILE_DIR
// A host that connects and lets the library go at once: the status thread,
// which the unload joins while it holds the loader's lock, finds what it
// calls of the probe library bound already; every unload returns.
TEST_F(AgentLoadUnload, UnloadAtOnceAfterAConnectReturns) {
  UseStandIn();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(300); // a hang fails the case instead of the whole run
        for (int i = 0; i < 150; i++) {
          void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
          if (h == nullptr)
            _exit(2);
          auto get = Export<const AGENT_PROC_VECTOR* (*)(void)>(h, "WinRDI_GetRDIProcVec");
          const AGENT_PROC_VECTOR* v = get();
          RDI_ModuleHandle hAgent = 0;
          if (v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr) != 0 ||
              v->pfOpen(AGENT_HANDLE_ARM, 0, nullptr, nullptr, nullptr) != 0) {
            fprintf(stderr, "round %d: no connect\n", i + 1);
            _exit(3);
          }
          dlclose(h);
        }
        exit(0);
      },
      testing::ExitedWithCode(0), "");
}
#endif

#ifdef SIM_TROVIK_PROFILE_DIR
// What a host's session answers, call by call.
struct SessionAnswers {
  int Info, OpenAgent, Open, Read, Close, CloseAgent;
  bool operator==(const SessionAnswers&) const = default;
  // Each call answers as without a throw or, where it met one, with an
  // error (the host's thread calls some of the status thread's exports
  // too).
  bool AsWithout(const SessionAnswers& Plain) const {
    const int aGot[] = {Info, OpenAgent, Open, Read, Close, CloseAgent};
    const int aPlain[] = {Plain.Info, Plain.OpenAgent, Plain.Open,
                          Plain.Read, Plain.Close,     Plain.CloseAgent};
    for (size_t i = 0; i < sizeof(aGot) / sizeof(aGot[0]); i++)
      if (aGot[i] != aPlain[i] && aGot[i] != RDIError_Error)
        return false;
    return true;
  }
};

// A session as a debugger makes it: the connect through WinRDI_Info, the
// agent and the ARM opened, a read, both closed. With UntilThrown, the
// close waits until the probe library's call log shows that export threw
// (on the status thread).
static SessionAnswers RunSession(void* h, const std::string& CallLog, const char* sUntilThrown) {
  SessionAnswers a{};
  const AGENT_PROC_VECTOR* v =
      Export<const AGENT_PROC_VECTOR* (*)(void)>(h, "WinRDI_GetRDIProcVec")();
  U32 Arg1 = 0, Arg2 = 0;
  a.Info = Export<decltype(&WinRDI_Info)>(h, "WinRDI_Info")(nullptr, 0x1001, &Arg1, &Arg2);
  RDI_ModuleHandle hAgent = 0;
  a.OpenAgent = v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr);
  a.Open = v->pfOpen(AGENT_HANDLE_ARM, 0, nullptr, nullptr, nullptr);
  U8 ab[64];
  unsigned n = sizeof(ab);
  a.Read = v->pfRead(AGENT_HANDLE_ARM, 0x00200000, ab, &n, 0);
  if (sUntilThrown) {
    const std::string Thrown = std::string(sUntilThrown) + "(";
    for (;;) { // bounded by the case's alarm
      std::string Log = TempDir::Read(CallLog);
      size_t At = Log.find(Thrown);
      if (At != std::string::npos && Log.find("throws std::bad_alloc", At) != std::string::npos)
        break;
      usleep(1000);
    }
  }
  a.Close = v->pfClose(AGENT_HANDLE_ARM);
  a.CloseAgent = v->pfCloseAgent(hAgent);
  return a;
}

// A probe library written in C++ throws where memory cannot be had (the
// stand-in does, from the exports its profile names, at every call).
// Whichever export throws, of those the connect calls on the host's thread
// and those the status thread polls: every call returns, those that met
// the throw with an error, the unload returns, and the host exits with its
// own code. (The status thread's
// poll kept the probe lock when a call threw; a connect's throw ended the
// host.)
TEST_F(AgentLoadUnload, AThrowingProbeLibraryNeverEndsTheHost) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* sExport;
    bool OnStatusThread;
  };
  const Case aCase[] = {
      {"TROVIKARM_SetLogFile", false},    {"TROVIKARM_Open", false},
      {"TROVIKARM_ExecCommand", false},   {"TROVIKARM_SetErrorOutHandler", false},
      {"TROVIKARM_ConfigJTAG", false},    {"TROVIKARM_SetResetType", false},
      {"TROVIKARM_SetSpeed", false},      {"TROVIKARM_GetIdData", false},
      {"TROVIKARM_GetConfigData", false}, {"TROVIKARM_GetScanLen", false},
      {"TROVIKARM_ETM_IsPresent", false}, {"TROVIKARM_IsOpen", true},
      {"TROVIKARM_GetBPInfoEx", true},    {"TROVIKARM_GetWPInfoEx", true},
      {"TROVIKARM_HasError", true},       {"TROVIKARM_GetHWStatus", true},
      {"TROVIKARM_GetSpeed", true},
  };
  // The answers of a session with nothing thrown.
  UseStandIn();
  SessionAnswers Plain{};
  {
    void* h = nullptr;
    const AGENT_PROC_VECTOR* v = nullptr;
    ASSERT_NO_FATAL_FAILURE(Load(&h, &v));
    Plain = RunSession(h, "", nullptr);
    dlclose(h);
    ASSERT_TRUE(Unloaded());
  }
  ASSERT_EQ(Plain, (SessionAnswers{0, 0, 0, 0, 0, 0}));
  for (const Case& c : aCase) {
    SCOPED_TRACE(c.sExport);
    UseStandIn(std::string("fault.throw = ") + c.sExport, c.sExport);
    const std::string CallLog = root + "/" + c.sExport + "/calls.log";
    // The connect's export throws at every connect: each call that
    // connects answers an error; the status thread's throws leave the
    // host's calls as they were.
    EXPECT_EXIT(
        {
          alarm(120); // a hang (a lock kept) fails the case
          void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
          if (h == nullptr)
            _exit(2);
          SessionAnswers a = RunSession(h, CallLog, c.OnStatusThread ? c.sExport : nullptr);
          dlclose(h);
          // A connect's throw answers the connect's call an error; the calls
          // after it answer as after a connect that failed.
          if (c.OnStatusThread ? !a.AsWithout(Plain) : a.Info != RDIError_Error) {
            fprintf(stderr, "answers %d %d %d %d %d %d\n", a.Info, a.OpenAgent, a.Open, a.Read,
                    a.Close, a.CloseAgent);
            _exit(3);
          }
          exit(0);
        },
        testing::ExitedWithCode(0), "could not be had");
  }
}
#endif

} // namespace
