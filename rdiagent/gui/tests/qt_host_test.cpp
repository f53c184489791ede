// A debugger host that runs Qt itself (its QApplication and event loop on
// its first thread) loads the agent library, opens and closes the agent
// and lets the library go, round after round: from its GUI thread (inside
// a queued call of its event loop), and from a worker while the GUI thread
// runs timers, joins the worker, or has left its loop. No round hangs or
// crashes, the agent makes no widget in such a host (its windows, the
// sheet among them, are its window process's), the library is really
// unloaded at the end of each round, and each load starts afresh.
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

bool AgentLoaded() {
  void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr)
    return false;
  dlclose(h);
  return true;
}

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
    // What the agent shows is shown on the offscreen platform, as on a
    // display; the case of a platform that shows nothing says otherwise.
    setenv("TROVIKRDI_HEADLESS_WINDOWS", "1", 1);
    EnsureTestApplication("rdiagent_qt_host_tests");
    ASSERT_FALSE(Loaded());
  }
  void TearDown() override {
    unsetenv("TROVIK_SIM_DIR");
    unsetenv("TROVIKRDI_HEADLESS_WINDOWS");
  }
  void SheetOnGuiThread(int ShownThere);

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
// the agent from a menu's slot: no status window is made, none is left.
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
    EXPECT_EQ(Up, 0);
    EXPECT_EQ(StatusWindows(), 0);
    EXPECT_FALSE(Loaded());
  }
}

// Loaded, opened, closed and let go on a worker while the GUI thread spins
// its loop and paints: no window comes up, and each round ends with the
// library unloaded by the worker's own dlclose.
TEST_F(AgentInQtHost, LoadedOnAWorker) {
  Watchdog Guard("sessions on a worker");
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i + 1);
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
      Session([] {});
      Done = true;
    });
    bool Ok = SpinUntil([&] { return Done.load(); });
    if (!Ok) {
      // A worker stuck for good: the run cannot go on without it.
      fprintf(stderr, "the worker's session never ended\n");
      _exit(3);
    }
    Worker.join();
    // Gone with the worker's unload: nothing of it waits for the GUI thread.
    EXPECT_FALSE(Loaded());
    EXPECT_TRUE(SpinUntil([] { return true; }));
    EXPECT_EQ(StatusWindows(), 0);
  }
}

/*
 * A host's round as an interpreter runs it on a worker: under the host's
 * own lock (an interpreter's), the agent is loaded, its level read, set to
 * 151 and read again, the library let go, and another library loaded and
 * let go as imports go on doing. The GUI thread's timers take the same
 * lock; an unload that waits for the GUI thread under the loader's lock
 * hangs both. Each load must answer 150 first: the level of a fresh load.
 */
struct Round {
  int First = -1, AfterSet = -1;
  bool Loaded = false;
};

std::mutex& HostLock() {
  static std::mutex m;
  return m;
}

// The GUI thread says it is about to take the host's lock; a worker that
// holds the lock and sees this knows the GUI thread serves no events until
// the lock is let go.
// A worker also waits until the GUI thread's loop has gone round twice
// since it asked (Pending), so that what its load queued there has run;
// the handshake is on the standard library's primitives, which the thread
// checker sees, where Qt's own cross-thread calls are hidden from it.
struct GuiWants {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Wanting = false;
  bool Pending = false;
  int Rounds = 0;
};
GuiWants& TheGuiWants() {
  static GuiWants w;
  return w;
}

// On the GUI thread, on each tick of its loop.
void GuiLoopWentRound() {
  GuiWants& w = TheGuiWants();
  {
    std::lock_guard<std::mutex> g(w.Lock);
    if (!w.Pending)
      return;
    w.Rounds++;
  }
  w.Changed.notify_all();
}

// On a worker: false when the loop did not go round within a generous bound.
bool WaitForGuiLoop() {
  GuiWants& w = TheGuiWants();
  std::unique_lock<std::mutex> g(w.Lock);
  w.Pending = true;
  w.Rounds = 0;
  bool Ok = w.Changed.wait_for(g, std::chrono::minutes(2), [&] { return w.Rounds >= 2; });
  w.Pending = false;
  return Ok;
}

// A round on a worker. AfterLoad runs without the host's lock. With
// GuiBlocked the library is let go once the GUI thread waits for the
// host's lock (false when it never did within a generous bound).
bool RunRound(Round* pRound, const std::function<void()>& AfterLoad, bool GuiBlocked) {
  Round& r = *pRound;
  std::unique_lock<std::mutex> g(HostLock());
  void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
  r.Loaded = h != nullptr;
  if (h == nullptr) {
    ADD_FAILURE() << dlerror();
    return true;
  }
  auto get = reinterpret_cast<int (*)(void)>(dlsym(h, "WinRDI_GetVersion"));
  auto set = reinterpret_cast<int (*)(int)>(dlsym(h, "WinRDI_SetVersion"));
  if (get && set) {
    r.First = get();
    set(151);
    r.AfterSet = get();
  }
  g.unlock();
  AfterLoad();
  g.lock();
  if (GuiBlocked) {
    GuiWants& w = TheGuiWants();
    std::unique_lock<std::mutex> gw(w.Lock);
    w.Wanting = false;
    if (!w.Changed.wait_for(gw, std::chrono::minutes(2), [&] { return w.Wanting; }))
      return false;
  }
  dlclose(h);
  void* other = dlopen("libz.so.1", RTLD_NOW);
  if (other)
    dlclose(other);
  return true;
}

Round RunRound() {
  Round r;
  RunRound(&r, [] {}, false);
  return r;
}

void ExpectFresh(const std::vector<Round>& rounds, size_t want) {
  ASSERT_EQ(rounds.size(), want);
  for (size_t i = 0; i < rounds.size(); i++) {
    SCOPED_TRACE(i + 1);
    EXPECT_TRUE(rounds[i].Loaded);
    EXPECT_EQ(rounds[i].First, 150);
    EXPECT_EQ(rounds[i].AfterSet, 151);
  }
}

// The GUI thread runs its loop with a timer that takes the host's lock and
// looks into the dynamic loader on every tick, until Done holds; false when
// a generous bound passes first.
bool RunTimersUntil(const std::function<bool()>& Done, int* pTicks) {
  QEventLoop Loop;
  QTimer Tick;
  Tick.setInterval(1);
  QObject::connect(&Tick, &QTimer::timeout, [&] {
    GuiLoopWentRound();
    {
      GuiWants& w = TheGuiWants();
      {
        std::lock_guard<std::mutex> gw(w.Lock);
        w.Wanting = true;
      }
      w.Changed.notify_all();
      std::lock_guard<std::mutex> g(HostLock());
      void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW | RTLD_NOLOAD);
      if (h)
        dlclose(h);
    }
    ++*pTicks;
    if (Done())
      Loop.quit();
  });
  bool TimedOut = false;
  QTimer Bound;
  Bound.setSingleShot(true);
  QObject::connect(&Bound, &QTimer::timeout, [&] {
    TimedOut = true;
    Loop.quit();
  });
  Tick.start();
  Bound.start(std::chrono::minutes(2));
  Loop.exec();
  return !TimedOut;
}

// A worker stuck for good holds the loader's lock: the run cannot go on.
void EndIfStuck(bool Ended, const char* sWhat) {
  if (!Ended) {
    fprintf(stderr, "never ended: %s\n", sWhat);
    fflush(stderr);
    _exit(3);
  }
}

// Twenty rounds on a worker while the GUI thread's timers run. Each round
// lets the library go while the GUI thread waits for the host's lock, after
// the loop has run what the load queued for it.
TEST_F(AgentInQtHost, TwentyRoundsOnAWorkerWhileTimersRun) {
  // The GUI thread's own bounds cannot end a hang of the GUI thread itself.
  Watchdog Guard("twenty rounds on a worker while timers run");
  std::vector<Round> rounds;
  std::atomic<bool> Done{false}, GuiSeen{true};
  std::thread Worker([&] {
    for (int i = 0; i < 20; i++) {
      Round r;
      GuiSeen = GuiSeen && RunRound(
                               &r,
                               [&] {
                                 // What the load queued for the GUI thread has run.
                                 GuiSeen = GuiSeen && WaitForGuiLoop();
                               },
                               true);
      rounds.push_back(r);
    }
    Done = true;
  });
  int Ticks = 0;
  EndIfStuck(RunTimersUntil([&] { return Done.load(); }, &Ticks), "twenty rounds on a worker");
  Worker.join();
  ExpectFresh(rounds, 20);
  EXPECT_TRUE(GuiSeen);
  EXPECT_GT(Ticks, 0);
  EXPECT_FALSE(Loaded());
  EXPECT_EQ(StatusWindows(), 0);
}

// The worker has loaded the agent and the GUI thread's loop has run all
// that was queued meanwhile; then the GUI thread stops serving its loop
// (it joins the worker, or its loop has ended) while the worker lets the
// library go.
enum class GuiThen { JoinsTheWorker, LoopEnded };

void RoundsWhileTheGuiThreadWaits(GuiThen Then, int n) {
  std::vector<Round> rounds;
  for (int i = 0; i < n; i++) {
    std::mutex m;
    std::condition_variable cv;
    bool Posted = false, Unload = false, Finished = false;
    std::thread Worker([&] {
      Round r;
      RunRound(&r, [&] {
        // What the load queued for the GUI thread has run.
        bool Went = WaitForGuiLoop();
        std::unique_lock<std::mutex> g(m);
        Posted = Went;
        cv.wait(g, [&] { return Unload; });
      }, false);
      std::lock_guard<std::mutex> g(m);
      rounds.push_back(r);
      Finished = true;
      cv.notify_all();
    });
    bool Seen = [&] {
      QEventLoop Loop;
      QTimer Poll, Bound;
      QObject::connect(&Poll, &QTimer::timeout, [&] {
        GuiLoopWentRound();
        std::lock_guard<std::mutex> g(m);
        if (Posted)
          Loop.quit();
      });
      bool TimedOut = false;
      QObject::connect(&Bound, &QTimer::timeout, [&] {
        TimedOut = true;
        Loop.quit();
      });
      Poll.start(1);
      Bound.setSingleShot(true);
      Bound.start(std::chrono::minutes(2));
      Loop.exec();
      return !TimedOut;
    }();
    EndIfStuck(Seen, "the worker's load");
    {
      std::lock_guard<std::mutex> g(m);
      Unload = true;
    }
    cv.notify_all();
    if (Then == GuiThen::JoinsTheWorker) {
      // Straight from the GUI thread, inside a call of its loop.
      // A join that never returns is the watchdog's.
      QEventLoop Loop;
      QTimer::singleShot(0, &Loop, [&] {
        Worker.join();
        Loop.quit();
      });
      Loop.exec();
    } else {
      std::unique_lock<std::mutex> g(m);
      EndIfStuck(cv.wait_for(g, std::chrono::minutes(2), [&] { return Finished; }),
                 "an unload after the loop ended");
      g.unlock();
      Worker.join();
    }
    EXPECT_FALSE(AgentLoaded());
  }
  ExpectFresh(rounds, (size_t)n);
  EXPECT_EQ(StatusWindows(), 0);
}

TEST_F(AgentInQtHost, GuiThreadJoinsTheUnloadingWorker) {
  Watchdog Guard("rounds whose unload the GUI thread joins");
  RoundsWhileTheGuiThreadWaits(GuiThen::JoinsTheWorker, 20);
}

TEST_F(AgentInQtHost, UnloadAfterTheEventLoopEnded) {
  Watchdog Guard("rounds unloaded after the loop ended");
  RoundsWhileTheGuiThreadWaits(GuiThen::LoopEnded, 20);
}

// The level a round set is not what the next load answers, whichever
// thread loads: twenty rounds on the GUI thread inside its loop, twenty on
// a worker while the loop spins.
TEST_F(AgentInQtHost, EachLoadStartsFresh) {
  Watchdog Guard("rounds of a fresh load");
  std::vector<Round> onGui;
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        for (int i = 0; i < 20; i++)
          onGui.push_back(RunRound());
      },
      Qt::QueuedConnection);
  ASSERT_TRUE(SpinUntil([&] { return onGui.size() == 20; }));
  ExpectFresh(onGui, 20);
  std::vector<Round> onWorker;
  std::atomic<bool> Done{false};
  std::thread Worker([&] {
    for (int i = 0; i < 20; i++)
      onWorker.push_back(RunRound());
    Done = true;
  });
  EndIfStuck(SpinUntil([&] { return Done.load(); }), "twenty rounds on a worker");
  Worker.join();
  ExpectFresh(onWorker, 20);
  EXPECT_FALSE(Loaded());
}

// The sheet a host asks for on its GUI thread is shown there, modally, and
// gone when the call returns; asked for on a worker it answers at once, as
// after Cancel, and no widget of the agent is made.
// On a platform that shows nothing to a person (the host's offscreen one,
// taken as it is) the sheet is not shown on the GUI thread either: the call
// returns at once, as after Cancel.
TEST_F(AgentInQtHost, SheetInTheWindowProcess) { SheetOnGuiThread(1); }

TEST_F(AgentInQtHost, NoSheetWhereNothingIsShown) {
  unsetenv("TROVIKRDI_HEADLESS_WINDOWS");
  SheetOnGuiThread(0);
}

// The agent's window process: the child of this process that runs the
// program beside the agent, or 0.
static pid_t WindowProcess() {
  std::string Dir = std::filesystem::path(TROVIK_RDI_LIB).parent_path().string();
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    pid_t Pid = (pid_t)atoi(e.path().filename().c_str());
    if (Pid <= 0)
      continue;
    FILE* f = fopen(("/proc/" + std::to_string(Pid) + "/stat").c_str(), "r");
    if (f == nullptr)
      continue;
    int Parent = 0;
    char acComm[64] = "";
    char State = 0;
    int n = fscanf(f, "%*d (%63[^)]) %c %d", acComm, &State, &Parent);
    fclose(f);
    if (n == 3 && Parent == getpid() && std::string(acComm) == "TrovikRDIWindow" && State != 'Z')
      return Pid;
  }
  return 0;
}

// WinRDI_Config on the host's GUI thread, where the agent shows something
// (ShownThere): the sheet is the window process's, the host shows no
// dialog of its own, and the call waits for the sheet's end, here the
// window process killed under it; it returns as after Cancel, and so does
// a later call from a worker, the agent going on without windows. Where
// nothing is shown, both return at once.
void AgentInQtHost::SheetOnGuiThread(int ShownThere) {
  Watchdog Guard("the sheet on the GUI thread");
  void* h = dlopen(TROVIK_RDI_LIB, RTLD_NOW);
  ASSERT_NE(h, nullptr) << dlerror();
  auto config = reinterpret_cast<int (*)(void*, void*)>(dlsym(h, "WinRDI_Config"));
  ASSERT_NE(config, nullptr);
  const int Before = (int)QApplication::topLevelWidgets().size();
  int Shown = 0;
  QTimer Closer;
  QObject::connect(&Closer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible()) {
        Shown++;
        d->reject();
      }
  });
  Closer.start(1);
  int Result = -1;
  std::atomic<bool> Calling{false}, Ran{false};
  QMetaObject::invokeMethod(
      qApp,
      [&] {
        Calling = true;
        Result = config(nullptr, nullptr);
        Ran = true;
      },
      Qt::QueuedConnection);
  std::thread Ender;
  if (ShownThere) {
    Ender = std::thread([&] {
      pid_t Pid = 0;
      while (!Calling || (Pid = WindowProcess()) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_FALSE(Ran) << "the sheet's call returned with its sheet still there";
      kill(Pid, SIGKILL);
    });
  }
  ASSERT_TRUE(SpinUntil([&] { return Ran.load(); }));
  if (Ender.joinable())
    Ender.join();
  EXPECT_EQ(Result, 1);
  EXPECT_EQ(Shown, 0);
  int WorkerResult = -1;
  std::thread([&] { WorkerResult = config(nullptr, nullptr); }).join();
  EXPECT_EQ(WorkerResult, 1);
  EXPECT_TRUE(SpinUntil([] { return true; }));
  EXPECT_EQ(Shown, 0);
  Closer.stop();
  dlclose(h);
  EXPECT_FALSE(Loaded());
  EXPECT_EQ(WindowProcess(), 0);
  EXPECT_LE((int)QApplication::topLevelWidgets().size(), Before);
}

} // namespace
