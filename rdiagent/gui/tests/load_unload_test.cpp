// The agent library loaded and let go at once while its status thread is
// still coming up (as a debugger that looks at every library in a folder
// does): dlclose does not hang, and the library, its thread stopped and
// joined, is really unloaded in the end. Such a host may also end at once,
// while the thread is still coming up or has just given the library up.
#include <dlfcn.h>
#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent.h"
#include "open_descriptors.h"
#include "temp_dir.h"

// A host that exits with the window's thread parked leaves the font data
// Qt keeps for that thread unfreed. The leak check at exit cannot walk the
// thread-local blocks that libraries loaded with dlopen gave that thread,
// so it leaves thread-local storage out, as for every host of the agent;
// what glib keeps there for the thread's event loop then looks lost.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\n";
}
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {

class AgentLoadUnload : public ::testing::Test {
protected:
  TempDir scratch;
  const std::string root = scratch.path();
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
    setenv("KELVANE_REG_HKCU", (root + "/HKCU.reg").c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
#ifdef SIM_TROVIK_PROFILE_DIR
  // The ARM9 probe of the stand-in, beside the agent where it looks first.
  void UseStandIn() {
    std::filesystem::create_directories(root + "/state");
    std::filesystem::copy_file(std::string(SIM_TROVIK_PROFILE_DIR) + "/arm9.trovik",
                               root + "/state/arm9.trovik");
    setenv("TROVIK_SIM_DIR", (root + "/state").c_str(), 1);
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

#ifdef SIM_TROVIK_PROFILE_DIR
// A host that loads the agent for each session, with the RDI log on: every
// round opens and closes the agent against the stand-in and lets the
// library go. The process's descriptors stay as the first round left them
// (the stand-in's call log, the event loop's own); the semihosting folder
// and the RDI log were kept, two a round.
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
// The delays fall before, during and after the window coming up and the
// thread giving up its hold on the library (here some 10 to 80 ms), so the
// exit meets every stage; each must end the process with its own code,
// neither hanging on the thread nor crashing in the library's code after
// it went.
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

} // namespace
