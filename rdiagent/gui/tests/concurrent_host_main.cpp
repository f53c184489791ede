// A host that uses Qt without an application of its own: its work runs on
// QtConcurrent, on QtCore's global thread pool, before, while and after it
// loads the agent. A task of the host still runs while the agent is let
// go, and the unload does not wait for it. After the unload the host's Qt
// is as it was: not closing down, its pool there, new tasks run.
//
// argv: the agent library. Ends with 0 when all of this held.
#include <dlfcn.h>
#include <stdio.h>

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

static int _Failures;
#define CHECK(x)                                                                                   \
  do {                                                                                             \
    if (!(x)) {                                                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #x);                       \
      _Failures++;                                                                                 \
    }                                                                                              \
  } while (0)

static int _Square(int i) { return i * i; }

// The host's pool works: a task's result comes back.
static void _PoolWorks(void) {
  CHECK(!QCoreApplication::closingDown());
  CHECK(QThreadPool::globalInstance() != nullptr);
  if (QThreadPool::globalInstance() == nullptr)
    return;
  QFuture<int> f = QtConcurrent::run(_Square, 7);
  CHECK(f.result() == 49);
}

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  _PoolWorks();
  // A long task of the host's, let go only once the agent has gone.
  std::mutex Lock;
  std::condition_variable Changed;
  bool Release = false, Released = false;
  QFuture<void> Long = QtConcurrent::run([&] {
    std::unique_lock<std::mutex> g(Lock);
    // Bounded only against a hang of this test: an unload that waited for
    // the task would keep Release false until the bound.
    Released = Changed.wait_for(g, std::chrono::seconds(120), [&] { return Release; });
  });
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  CHECK(h != nullptr);
  if (h == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  auto pfValid = (int (*)(void))dlsym(h, "WinRDI_Valid_RDI_DLL");
  CHECK(pfValid && pfValid() == 1); // the window, where there is one, is up
  _PoolWorks();
  dlclose(h);
  {
    std::lock_guard<std::mutex> g(Lock);
    Release = true;
  }
  Changed.notify_all();
  Long.waitForFinished();
  CHECK(Released);
  _PoolWorks();
  printf("%s\n", _Failures ? "failed" : "ok");
  return _Failures ? 1 : 0;
}
