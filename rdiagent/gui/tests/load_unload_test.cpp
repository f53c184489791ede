// The agent library loaded and let go at once while its status thread is
// still coming up (as a debugger that looks at every library in a folder
// does): dlclose does not hang, and the library, its thread stopped and
// joined, is really unloaded in the end.
#include <dlfcn.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "temp_dir.h"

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

} // namespace
