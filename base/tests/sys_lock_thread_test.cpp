/*
 * Exercises the sys mutex, event, thread and sleep wrappers with timing checks, extra threads and
 * forked child processes. Holder keeps a lock taken on its own thread so the test thread can probe
 * contention. The LockKinds fixture runs the same probes against an unnamed and a named lock.
 * Throughout, a wait or lock that runs out of time answers 258 and one that succeeds answers 0.
 */
#include "sys/sys.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock so that a wall-clock change during a test cannot make an elapsed time
// negative or huge.
long long MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Appending the process id keeps named locks of parallel test processes apart. A forked child
// builds on the parent's string, so both open the same lock.
std::string UniqueLockName(const char* what) {
  return std::string("kvtest-") + what + "-" + std::to_string(getpid());
}

// Holds a lock on another thread until told to let go.
class Holder {
public:
  // The constructor waits until the thread really holds the lock, so a caller can test contention
  // as soon as it returns.
  explicit Holder(SYS_MUTEX m)
      : thread_([this, m] {
          SYS_MUTEX_Lock(m, SYS_INFINITE);
          held_ = true;
          while (!release_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          SYS_MUTEX_Unlock(m);
        }) {
    while (!held_) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Release() { release_ = true; }
  // Setting release_ here covers tests that never call Release; otherwise join would wait forever.
  ~Holder() {
    release_ = true;
    thread_.join();
  }

private:
  // Both flags are declared before thread_, so they are initialized before the thread's body can
  // read them.
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::thread thread_;
};

// A false parameter creates an unnamed lock from a NULL name, and true creates a named one.
class LockKinds : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    name_ = UniqueLockName("kinds");
    m_ = SYS_MUTEX_Create(GetParam() ? name_.c_str() : NULL);
    ASSERT_NE(m_, nullptr);
  }
  void TearDown() override { SYS_MUTEX_Delete(&m_); }
  std::string name_;
  SYS_MUTEX m_ = nullptr;
};

TEST_P(LockKinds, TimedWaitsAnswer258WithinTheirTimeout) {
  Holder holder(m_);
  auto start = Clock::now();
  // A zero timeout must fail at once. The 200 ms bound only leaves slack for a slow machine.
  EXPECT_EQ(SYS_MUTEX_Lock(m_, 0), 258);
  EXPECT_LT(MsSince(start), 200);
  start = Clock::now();
  EXPECT_EQ(SYS_MUTEX_Lock(m_, 50), 258);
  long long ms = MsSince(start);
  // The bound is 49 rather than 50 because duration_cast truncates, so a full 50 ms wait can
  // measure as 49.
  EXPECT_GE(ms, 49);
  EXPECT_LT(ms, 1500);
}

TEST_P(LockKinds, InfiniteWaitBlocksUntilReleased) {
  Holder holder(m_);
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    EXPECT_EQ(SYS_MUTEX_Lock(m_, SYS_INFINITE), 0);
    taken = true;
    SYS_MUTEX_Unlock(m_);
  });
  // The 30 ms pause gives the waiter time to block. taken still being false then shows the
  // infinite wait did not return while the holder owned the lock.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(taken);
  holder.Release();
  waiter.join();
  EXPECT_TRUE(taken);
}

// Two locks and one unlock leave the lock held once. A try from another thread must then get 258,
// and only the second unlock frees it. The probes run on other threads because the owner itself
// would succeed recursively.
TEST_P(LockKinds, OwnerMayLockRecursively) {
  EXPECT_EQ(SYS_MUTEX_Lock(m_, 0), 0);
  EXPECT_EQ(SYS_MUTEX_Lock(m_, 0), 0);
  SYS_MUTEX_Unlock(m_);
  int other = -1;
  std::thread([&] { other = SYS_MUTEX_Lock(m_, 0); }).join();
  EXPECT_EQ(other, 258); // still held once
  SYS_MUTEX_Unlock(m_);
  std::thread([&] {
    other = SYS_MUTEX_Lock(m_, 0);
    SYS_MUTEX_Unlock(m_);
  }).join();
  EXPECT_EQ(other, 0);
}

INSTANTIATE_TEST_SUITE_P(CriticalSectionAndNamed, LockKinds, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Named" : "CriticalSection"; });

// A NULL lock is a no-op for every call, and a timed lock on it answers 0 at once.
TEST(SysMutex, NullLockIsAcceptedEverywhere) {
  EXPECT_EQ(SYS_MUTEX_Lock(NULL, 100), 0);
  SYS_MUTEX_Unlock(NULL);
  SYS_MUTEX m = NULL;
  SYS_MUTEX_Delete(&m);
  EXPECT_EQ(m, nullptr);
  SYS_MUTEX_Delete(NULL);
}

// Runs fn in a child process and returns its exit code.
template <typename Fn> int InChild(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) {
    // _exit skips the parent's destructors and gtest teardown in the child, and fn's result
    // becomes the exit code.
    _exit(fn());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child that did not exit normally, for example one killed by a signal, yields -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SysMutex, NamedLockExcludesAcrossProcesses) {
  std::string name = UniqueLockName("xproc");
  SYS_MUTEX m = SYS_MUTEX_Create(name.c_str());
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(SYS_MUTEX_Lock(m, 0), 0);
  // The child opens its own handle by name. Its result is mapped to 0, 1 or 2 because an exit code
  // keeps only 8 bits, and a raw 258 would arrive as 2.
  auto tryInChild = [&] {
    return InChild([&] {
      SYS_MUTEX c = SYS_MUTEX_Create(name.c_str());
      int r = SYS_MUTEX_Lock(c, 20);
      return r == 0 ? 0 : r == 258 ? 1 : 2;
    });
  };
  // While the parent holds the lock the child must time out (1). After the unlock it must get it
  // (0).
  EXPECT_EQ(tryInChild(), 1);
  SYS_MUTEX_Unlock(m);
  EXPECT_EQ(tryInChild(), 0);
  SYS_MUTEX_Delete(&m);
}

// The child takes the named lock and exits without unlocking. The pipe tells the parent whether
// that lock succeeded. The parent waits for the child's death before it locks, and then must get
// the lock within 1000 ms.
TEST(SysMutex, LockAbandonedByDeadProcessIsTaken) {
  std::string name = UniqueLockName("abandoned");
  int pipeFd[2];
  ASSERT_EQ(pipe(pipeFd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    SYS_MUTEX c = SYS_MUTEX_Create(name.c_str());
    int r = SYS_MUTEX_Lock(c, 0);
    char ok = r == 0 ? 1 : 0;
    (void)!write(pipeFd[1], &ok, 1);
    _exit(0); // dies holding the lock
  }
  char ok = 0;
  ASSERT_EQ(read(pipeFd[0], &ok, 1), 1);
  ASSERT_EQ(ok, 1);
  waitpid(pid, NULL, 0);
  close(pipeFd[0]);
  close(pipeFd[1]);
  SYS_MUTEX m = SYS_MUTEX_Create(name.c_str());
  EXPECT_EQ(SYS_MUTEX_Lock(m, 1000), 0);
  SYS_MUTEX_Unlock(m);
  SYS_MUTEX_Delete(&m);
}

// Going by these waits, the first create argument selects manual reset and the second the
// signalled start state. autoEv starts unsignalled and manual starts signalled.
TEST(SysEvent, AutoResetReleasesOneWaitManualStaysSet) {
  SYS_HANDLE autoEv = SYS_EVENT_Create(0, 0);
  SYS_HANDLE manual = SYS_EVENT_Create(1, 1);
  ASSERT_NE(autoEv, nullptr);
  EXPECT_EQ(SYS_EVENT_Wait(autoEv, 0), 258);
  SYS_EVENT_Set(autoEv);
  EXPECT_EQ(SYS_EVENT_Wait(autoEv, 0), 0);
  // The earlier successful wait cleared the auto-reset event, so this wait times out.
  EXPECT_EQ(SYS_EVENT_Wait(autoEv, 10), 258);
  EXPECT_EQ(SYS_EVENT_Wait(manual, 0), 0);
  EXPECT_EQ(SYS_EVENT_Wait(manual, 0), 0);
  SYS_EVENT_Reset(manual);
  EXPECT_EQ(SYS_EVENT_Wait(manual, 0), 258);

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SYS_EVENT_Set(autoEv);
  });
  // The setter fires after 20 ms. The 5000 ms limit is only a hang guard.
  EXPECT_EQ(SYS_EVENT_Wait(autoEv, 5000), 0);
  setter.join();
  EXPECT_EQ(SYS_EVENT_Wait(NULL, 10), 0);
  SYS_EVENT_Set(NULL);
  SYS_CloseHandle(autoEv);
  SYS_CloseHandle(manual);
  SYS_CloseHandle(NULL);
}

// Both fields are atomic because the new thread writes them while the test thread reads them.
struct ThreadProbe {
  std::atomic<int> runs{0};
  std::atomic<U64> id{0};
};

int SYS_STDCALL ProbeThread(void* p) {
  ThreadProbe* probe = static_cast<ThreadProbe*>(p);
  probe->id = SYS_THREAD_GetCurrentId();
  probe->runs++;
  // The distinctive return value lets the test check that the exit code passes through.
  return 42;
}

TEST(SysThread, SuspendedThreadRunsOnlyAfterResume) {
  ThreadProbe probe;
  U64 id = 0;
  SYS_HANDLE h =
      SYS_THREAD_Create(ProbeThread, &probe, &id, "Suspended", SYS_THREAD_FLAG_SUSPENDED);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(id, 0u);
  // A thread handle can be waited on like an event. 258 after 30 ms shows the suspended thread has
  // not finished.
  EXPECT_EQ(SYS_EVENT_Wait(h, 30), 258);
  EXPECT_EQ(probe.runs, 0);
  int code = 0;
  // GetExitCode answers -1 while the thread has not ended.
  EXPECT_EQ(SYS_THREAD_GetExitCode(h, &code), -1);
  EXPECT_EQ(SYS_THREAD_Resume(h), 0);
  EXPECT_EQ(SYS_EVENT_Wait(h, 5000), 0);
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.id, id);
  EXPECT_NE(id, SYS_THREAD_GetCurrentId());
  EXPECT_EQ(SYS_THREAD_GetExitCode(h, &code), 0);
  EXPECT_EQ(code, 42);
  SYS_CloseHandle(h);
}

TEST(SysThread, NullIdAddressStoresNothingAndHandleMayCloseEarly) {
  ThreadProbe probe;
  SYS_HANDLE h = SYS_THREAD_Create(ProbeThread, &probe, NULL, NULL, 0);
  ASSERT_NE(h, nullptr);
  SYS_CloseHandle(h); // the thread keeps running on its own
  // A busy machine may start it late; the time is a hang guard only.
  const auto giveUp = Clock::now() + std::chrono::seconds(30);
  while (probe.runs == 0 && Clock::now() < giveUp) {
    SYS_Sleep(2);
  }
  EXPECT_EQ(probe.runs, 1);
  // A NULL thread function makes Create fail with NULL.
  EXPECT_EQ(SYS_THREAD_Create(NULL, NULL, NULL, NULL, 0), nullptr);
}

// Ends when the test opens the gate; the time-out is a hang guard only, far
// beyond any pause of a busy machine (the thread must still be alive when
// the test reads its name from the system).
int SYS_STDCALL WaitForEvent(void* p) {
  return SYS_EVENT_Wait(p, 60000);
}

// The 70-character name reads back cut to 63. The id from Create must be the system thread id,
// since it is used in the /proc path below.
TEST(SysThread, NameIsCutTo63CharactersAndShowsToTheSystem) {
  SYS_HANDLE gate = SYS_EVENT_Create(1, 0);
  U64 id = 0;
  std::string longName(70, 'n');
  longName[0] = 'W';
  SYS_HANDLE h = SYS_THREAD_Create(WaitForEvent, gate, &id, longName.c_str(), 0);
  ASSERT_NE(h, nullptr);
  char name[128];
  SYS_THREAD_GetName(h, name, sizeof(name));
  EXPECT_EQ(std::string(name), longName.substr(0, 63));
  // The system keeps the first 15 characters, which debuggers and ps show.
  std::ifstream comm("/proc/self/task/" + std::to_string(id) + "/comm");
  std::string shown;
  std::getline(comm, shown);
  EXPECT_EQ(shown, longName.substr(0, 15));
  EXPECT_EQ(SYS_THREAD_SetName(h, "WORKER"), 0);
  SYS_THREAD_GetName(h, name, sizeof(name));
  EXPECT_STREQ(name, "WORKER");
  // Naming a NULL handle fails with -1.
  EXPECT_EQ(SYS_THREAD_SetName(NULL, "x"), -1);
  // Opening the gate lets the thread end before its handle is closed.
  SYS_EVENT_Set(gate);
  EXPECT_EQ(SYS_EVENT_Wait(h, 5000), 0);
  SYS_CloseHandle(h);
  SYS_CloseHandle(gate);
}

TEST(SysSleep, SuspendsForAtLeastTheTime) {
  auto start = Clock::now();
  SYS_Sleep(20);
  // 19 rather than 20 allows for millisecond truncation.
  EXPECT_GE(MsSince(start), 19);
}

} // namespace
