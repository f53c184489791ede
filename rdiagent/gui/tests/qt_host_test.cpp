// A debugger host that runs Qt itself (its QApplication and event loop on
// its first thread) loads the agent library, opens and closes the agent
// and lets the library go, round after round: from its GUI thread (inside
// a queued call of its event loop), and from a worker while the GUI thread
// keeps spinning its loop and painting every window. No round hangs or
// crashes, the status window lives on the GUI thread and goes with the
// library, and the library is really unloaded at the end of each round.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent.h"
#include "qt_test_app.h"
#include "temp_dir.h"

// As for every host that loads the agent with dlopen (see the load and
// unload tests): the leak check leaves thread-local storage out, and the
// thread-local blocks of libraries loaded later are not intercepted. The
// plugins Qt loads for the first window in the host stay loaded for good;
// the loader's list of their dependencies, asked for from the agent's code
// that is gone by the end, is the same three blocks however many rounds
// run, and the leak check finds no pointer to it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:_dl_map_object_deps\n";
}
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

namespace {

// Ends the run when what it guards has not ended within a generous bound:
// a hang on the GUI thread itself (a load that never returns) cannot be
// caught by a wait on that thread.
class Watchdog {
public:
  explicit Watchdog(std::string What) : _What(std::move(What)), _Thread([this] { _Watch(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> g(_Lock);
      _IsDone = true;
    }
    _Done.notify_all();
    _Thread.join();
  }

private:
  void _Watch() {
    std::unique_lock<std::mutex> g(_Lock);
    if (!_Done.wait_for(g, std::chrono::minutes(3), [this] { return _IsDone; })) {
      fprintf(stderr, "never ended: %s\n", _What.c_str());
      fflush(stderr);
      _exit(3);
    }
  }
  std::string _What;
  std::mutex _Lock;
  std::condition_variable _Done;
  bool _IsDone = false;
  std::thread _Thread;
};

// The status windows now up in the process.
int StatusWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("StatusWindow"))
      n++;
  return n;
}

class AgentInQtHost : public ::testing::Test {
protected:
  TempDir scratch;
  const std::string root = scratch.path();
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    setenv("KELVANE_REG_HKCU", (root + "/HKCU.reg").c_str(), 1);
    // The ARM9 probe of the stand-in, beside the agent where it looks first.
    std::filesystem::create_directories(root + "/state");
    std::filesystem::copy_file(std::string(SIM_TROVIK_PROFILE_DIR) + "/arm9.trovik",
                               root + "/state/arm9.trovik");
    setenv("TROVIK_SIM_DIR", (root + "/state").c_str(), 1);
    EnsureTestApplication("rdiagent_qt_host_tests");
    ASSERT_FALSE(Loaded());
  }
  void TearDown() override { unsetenv("TROVIK_SIM_DIR"); }

  static bool Loaded() {
    void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW | RTLD_NOLOAD);
    if (h == nullptr)
      return false;
    dlclose(h);
    return true;
  }

  // A host's session: load, open and close the agent, let the library go.
  // Between open and close, Between runs (the window's state to wait for).
  static void Session(const std::function<void()>& Between) {
    void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    auto get = reinterpret_cast<const AGENT_PROC_VECTOR* (*)(void)>(dlsym(h, "WinRDI_GetRDIProcVec"));
    ASSERT_NE(get, nullptr);
    const AGENT_PROC_VECTOR* v = get();
    RDI_ModuleHandle hAgent = 0;
    EXPECT_EQ(v->pfOpenAgent(&hAgent, 0, nullptr, nullptr, nullptr), 0);
    Between();
    EXPECT_EQ(v->pfCloseAgent(hAgent), 0);
    dlclose(h);
  }

  // The GUI thread spins its event loop, showing and painting every status
  // window, until Done holds; false when a generous bound passes first.
  static bool SpinUntil(const std::function<bool()>& Done) {
    auto Until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!Done()) {
      if (std::chrono::steady_clock::now() > Until)
        return false;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("StatusWindow")) {
          w->show();
          w->repaint();
        }
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// Loaded on the GUI thread, from inside its event loop as a debugger loads
// the agent from a menu's slot: the window is up on that thread as soon as
// the load returns, and the unload there takes it away.
TEST_F(AgentInQtHost, LoadedOnTheGuiThread) {
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i + 1);
    Watchdog Guard("a session on the GUI thread");
    bool Ran = false;
    int Up = -1;
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          Session([&] {
            Up = StatusWindows();
            SpinUntil([] { return true; });
          });
          Ran = true;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(SpinUntil([&] { return Ran; }));
    EXPECT_EQ(Up, 1);
    EXPECT_EQ(StatusWindows(), 0);
    EXPECT_FALSE(Loaded());
  }
}

// Loaded and let go on a worker while the GUI thread spins its loop and
// paints: in odd rounds the worker closes once the window is up and has
// been painted, in even ones at once, while the window may still be on
// its way. Each round ends with the library unloaded and no window left.
TEST_F(AgentInQtHost, LoadedOnAWorker) {
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i + 1);
    std::atomic<bool> Painted{false}, Done{false};
    std::thread Worker([&] {
      Session([&] {
        if (i % 2) {
          while (!Painted)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      Done = true;
    });
    bool Seen = false;
    bool Ok = SpinUntil([&] {
      if (StatusWindows() > 0) {
        Painted = Seen; // seen before, so painted once since
        Seen = true;
      }
      return Done.load();
    });
    if (!Ok) {
      // A worker stuck for good: the run cannot go on without it.
      fprintf(stderr, "the worker's session never ended\n");
      _exit(3);
    }
    Worker.join();
    // The library may hold itself until the GUI thread has taken the
    // window up; it goes once the loop has run that, and its unload waits
    // for the GUI thread to end the window. The GUI thread therefore stays
    // out of the dynamic loader meanwhile: another thread looks.
    std::atomic<bool> Gone{false};
    std::thread Looker([&] {
      while (Loaded())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      Gone = true;
    });
    bool Unloaded = SpinUntil([&] { return Gone.load(); });
    if (!Unloaded) {
      fprintf(stderr, "the library was never unloaded\n");
      _exit(3);
    }
    Looker.join();
    EXPECT_EQ(StatusWindows(), 0);
  }
}

} // namespace
