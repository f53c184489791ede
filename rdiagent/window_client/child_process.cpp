/*
 * The window program's process: started from the channel thread with its
 * pidfd where the kernel gives one, ended and reaped.
 */
#include "child_process.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "sys/sys.h"
#include "window_client.h"

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x1000
#endif

namespace {
// What the child needs between its clone and its exec, made before the
// clone: the child may then use nothing but system calls.
struct SpawnPlan {
  const char* sPath;
  char* const* aArg;
  char* const* aEnv;
  int ChildEnd;
  volatile int Error; // the exec's error, where the program could not start
  char acStat[512];   // the child's /proc/self/stat, read by the child itself
};

// The kernel's record of a signal's action, as rt_sigaction takes it.
struct KernelSigAction {
  uintptr_t Handler;
  unsigned long Flags;
  uintptr_t Restorer;
  uint64_t Mask;
};
} // namespace

// The child from its clone to its exec. It shares the host's memory while
// the host's thread waits for the exec (as vfork), so it makes system
// calls only: no library state, no allocation, no sanitizer's hook.
__attribute__((no_sanitize("address", "thread", "undefined"))) static int _ChildMain(void* pPlan) {
  SpawnPlan& s = *(SpawnPlan*)pPlan;
  // A session of its own, without a terminal: what a terminal sends to the
  // host's process group (Ctrl-C, Ctrl-\, Ctrl-Z, a hang-up) never reaches
  // it, and a write to the host's standard error on a terminal never stops
  // it (no SIGTTOU outside the terminal's session). It still ends with the
  // host: the death signal is set before the host's thread goes on, so no
  // end of that thread can come first.
  syscall(SYS_setsid);
  syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
  // Its start time, which tells it from a later process of the same pid
  // where no pidfd is to be had.
  int Stat = (int)syscall(SYS_openat, AT_FDCWD, "/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (Stat >= 0) {
    syscall(SYS_read, Stat, s.acStat, sizeof(s.acStat) - 1);
    syscall(SYS_close, Stat);
  }
  // Every signal at its default (an ignored one would stay ignored through
  // the exec); the mask, all blocked by the spawning thread, is cleared
  // just before the exec.
  KernelSigAction Default = {(uintptr_t)SIG_DFL, 0, 0, 0};
  for (int Sig = 1; Sig < 65; Sig++)
    if (Sig != SIGKILL && Sig != SIGSTOP)
      syscall(SYS_rt_sigaction, Sig, &Default, nullptr, sizeof(Default.Mask));
  // /dev/null in and out, the host's standard error, the channel as 3,
  // nothing else.
  int Null = (int)syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR | O_CLOEXEC);
  if (Null < 0) {
    s.Error = errno;
    syscall(SYS_exit, 127);
  }
  for (int Std : {0, 1})
    if (Null != Std)
      syscall(SYS_dup3, Null, Std, 0);
    else
      syscall(SYS_fcntl, Std, F_SETFD, 0);
  if (s.ChildEnd != 3)
    syscall(SYS_dup3, s.ChildEnd, 3, 0);
  else
    syscall(SYS_fcntl, 3, F_SETFD, 0);
  if (syscall(SYS_close_range, 4, ~0u, 0) != 0) {
    struct rlimit Limit = {1024, 1024};
    syscall(SYS_prlimit64, 0, RLIMIT_NOFILE, nullptr, &Limit);
    for (rlim_t Fd = 4; Fd < Limit.rlim_cur && Fd < (1u << 20); Fd++)
      syscall(SYS_close, (int)Fd);
  }
  uint64_t None = 0;
  syscall(SYS_rt_sigprocmask, SIG_SETMASK, &None, nullptr, sizeof(None));
  syscall(SYS_execve, s.sPath, s.aArg, s.aEnv);
  s.Error = errno;
  syscall(SYS_exit, 127);
  return 127;
}

// Starts the window program. Its pidfd comes with the start itself, from
// the kernel, so no other process can ever be taken for it, even where the
// host reaps every child at once and its pid is given again. A kernel
// without pidfds (before 5.2), or a filter that refuses them, gives none:
// *pPidFd is then -1, and *pStartTime tells the child from a later process
// of its pid.
bool GUI_SpawnWithoutPidFd = false;

// A process's start time from its stat line; 0 when there is none.
static unsigned long long _StartTimeOf(const char* sStat) {
  return SYS_ParseStatStartTime(sStat, nullptr);
}

static unsigned long long _StartTimeOfPid(pid_t Pid) {
  char acPath[64], acStat[512] = "";
  snprintf(acPath, sizeof(acPath), "/proc/%d/stat", (int)Pid);
  int Fd = open(acPath, O_RDONLY | O_CLOEXEC);
  if (Fd < 0)
    return 0;
  ssize_t n = read(Fd, acStat, sizeof(acStat) - 1);
  close(Fd);
  acStat[n > 0 ? n : 0] = 0;
  return _StartTimeOf(acStat);
}

// The C library's own clone. ThreadSanitizer's interceptor in front of
// it takes any clone for a fork and, with the memory shared, marks the
// host itself as a forked child; in such a build it is passed by.
// Looked up on the host's thread at the start: the channel thread may not
// take the loader's lock (an unload that holds it joins that thread).
typedef int (*CLONE_FN)(int (*)(void*), void*, int, void*, ...);
static CLONE_FN _pfClone = nullptr;

void CHILD_FindClone(void) {
  if (_pfClone)
    return;
  CLONE_FN pf = nullptr;
#ifdef __SANITIZE_THREAD__
  if (void* hLibc = dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD)) {
    pf = reinterpret_cast<CLONE_FN>(dlsym(hLibc, "clone"));
    dlclose(hLibc);
  }
#endif
  _pfClone = pf ? pf : &clone;
}

void CHILD_ReapWithoutPidFd(pid_t Pid, unsigned long long StartTime);

// How long a child that was ended, or ended itself, is waited for: it is
// then left to the host (a child stuck in the kernel holds nothing here).
static const int _REAP_BOUND_MS = 5000;

// Waits for the child by its pid, within the bound, while IsOurs() says
// the pid is still the child's.
template <typename F>
static void _ReapWhile(pid_t Pid, std::chrono::steady_clock::time_point Until, F&& IsOurs) {
  while (IsOurs()) {
    pid_t r = waitpid(Pid, nullptr, WNOHANG | __WALL);
    if (r == Pid || (r < 0 && errno != EINTR))
      return;
    if (std::chrono::steady_clock::now() > Until)
      return; // left to the host
    usleep(1000);
  }
}

static std::chrono::steady_clock::time_point _ReapUntil(void) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(_REAP_BOUND_MS);
}

// While the pidfd's process is there, ended or not, its pid is its own:
// it is waited for by that pid. Where the pidfd's signal is refused as
// well, its start time tells it.
static void _ReapByPid(int PidFd, pid_t Pid, unsigned long long StartTime,
                       std::chrono::steady_clock::time_point Until) {
  bool Refused = false;
  _ReapWhile(Pid, Until, [&] {
    if (syscall(SYS_pidfd_send_signal, PidFd, 0, nullptr, 0) == 0)
      return true;
    Refused = errno != ESRCH; // ESRCH: reaped already, by the host
    return false;
  });
  if (Refused)
    CHILD_ReapWithoutPidFd(Pid, StartTime);
}

// Reaps the child through its pidfd, within the bound, and closes the
// pidfd. Where the kernel has pidfds but no wait on them (5.2, 5.3) or a
// filter refuses that wait, it is reaped by its pid while its pidfd shows
// it is still there.
static void _Reap(int PidFd, pid_t Pid, unsigned long long StartTime) {
  auto Until = _ReapUntil();
  for (;;) {
    siginfo_t Info;
    Info.si_pid = 0;
    if (waitid((idtype_t)P_PIDFD, (id_t)PidFd, &Info, WEXITED | WNOHANG | __WALL) == 0) {
      if (Info.si_pid != 0)
        break; // reaped
    } else if (errno == EINTR) {
      continue;
    } else if (errno == ECHILD) {
      break; // the host reaped it
    } else {
      _ReapByPid(PidFd, Pid, StartTime, Until);
      break;
    }
    auto Left = Until - std::chrono::steady_clock::now();
    if (Left <= std::chrono::steady_clock::duration::zero())
      break; // left to the host
    // Readable once the child has ended (a kernel too old for that wakes
    // at the millisecond).
    struct pollfd Ended = {PidFd, POLLIN, 0};
    int Ms = (int)std::chrono::ceil<std::chrono::milliseconds>(Left).count();
    if (poll(&Ended, 1, Ms < 1 ? 1 : Ms) < 0 && errno != EINTR)
      usleep(1000);
    else if (!(Ended.revents & POLLIN))
      usleep(1000);
  }
  close(PidFd);
}

// A child that ended before its exec: reaped by its pid, within the bound
// (it is ending already: its vfork has returned).
static void _ReapNeverStarted(pid_t Pid) {
  _ReapWhile(Pid, _ReapUntil(), [] { return true; });
}

pid_t CHILD_Spawn(const std::string& Program, int ChildEnd, int* pPidFd,
                  unsigned long long* pStartTime, int* pError) {
  *pPidFd = -1;
  *pStartTime = 0;
  char acParent[32];
  snprintf(acParent, sizeof(acParent), "--parent=%d", (int)getpid());
  char* aArg[] = {(char*)Program.c_str(), (char*)"--channel=3", acParent, nullptr};
  SpawnPlan Plan = {Program.c_str(), aArg, environ, ChildEnd, 0, {0}};
  const size_t StackSize = 64 * 1024;
  void* pStack = mmap(nullptr, StackSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (pStack == MAP_FAILED) {
    *pError = errno;
    return 0;
  }
  void* pTop = (char*)pStack + StackSize;
  int PidFd = -1;
  pid_t Pid = -1;
  if (!GUI_SpawnWithoutPidFd)
    Pid = _pfClone(_ChildMain, pTop, CLONE_VM | CLONE_VFORK | CLONE_PIDFD, &Plan, &PidFd);
  // Any refusal of the pidfd's flag (EINVAL from a kernel that does not
  // know it, EPERM or ENOSYS from a sandbox's filter) falls back on the
  // start without a pidfd.
  if (Pid < 0 || GUI_SpawnWithoutPidFd) {
    PidFd = -1;
    Pid = _pfClone(_ChildMain, pTop, CLONE_VM | CLONE_VFORK, &Plan);
  }
  int CloneError = errno;
  munmap(pStack, StackSize);
  if (Pid < 0) {
    *pError = CloneError;
    return 0;
  }
  if (Plan.Error != 0) { // ended without its exec: reaped here
    // Started with no exit signal, it is waited for as a clone (__WALL);
    // only its exec gives it SIGCHLD. Until then no wait of the host's
    // (which waits for SIGCHLD children) takes it: the pid is this one's,
    // whatever the child got to (its start time may never have been read).
    *pError = Plan.Error;
    _ReapNeverStarted(Pid);
    if (PidFd >= 0)
      close(PidFd);
    return 0;
  }
  *pPidFd = PidFd;
  // A child that could not read its own start time is asked from here: it
  // has just made its exec and is this process's child still.
  *pStartTime = _StartTimeOf(Plan.acStat);
  if (*pStartTime == 0)
    *pStartTime = _StartTimeOfPid(Pid);
  return Pid;
}

// Ends the child and reaps it, through its pidfd: no other process can be
// hit, and a host that reaped it first makes the wait answer ECHILD.
// A kill through the pidfd that a filter refuses (EPERM, ENOSYS) is made
// by the pid while the pidfd shows the child has not ended: until then its
// pid is its own.
void CHILD_End(int PidFd, pid_t Pid, unsigned long long StartTime) {
  if (syscall(SYS_pidfd_send_signal, PidFd, SIGKILL, nullptr, 0) != 0 && errno != ESRCH) {
    struct pollfd Ended = {PidFd, POLLIN, 0};
    if (poll(&Ended, 1, 0) == 0)
      kill(Pid, SIGKILL);
  }
  _Reap(PidFd, Pid, StartTime);
}

// Without a pidfd no signal is sent: the pid may be another process's by
// now. The child ends by its death signal, which the end of the channel
// thread (its parent) fires, or at the end of its channel; it is reaped
// while its pid still has the child's start time (a host that reaped it
// first may have had the pid given to a child of its own).
void CHILD_ReapWithoutPidFd(pid_t Pid, unsigned long long StartTime) {
  _ReapWhile(Pid, _ReapUntil(),
             [&] { return StartTime != 0 && _StartTimeOfPid(Pid) == StartTime; });
}
