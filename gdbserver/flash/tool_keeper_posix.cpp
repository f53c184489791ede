// The programming tool's keeper, for POSIX systems: the process that starts
// the tool in a session of its own and, however the tool ends, ends whatever
// is left of its process tree before it reports the tool's status.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>

#include "flash/file_utils.h"
#include "flash/tool_keeper.h"

extern char** environ;

namespace tool_keeper {

namespace {

// The tools being waited for, so that a stop can end them: the process id
// of the keeper of each (below). A keeper stays listed until its waiter has
// seen it end but before it is reaped: while it is listed its process id
// cannot have gone to another process, so a stop never signals a stranger.
struct Children {
  std::mutex mutex;
  std::set<pid_t> running;
  bool stopping = false;
};

Children& _children() {
  // Never destroyed: a spawn on another thread may still use it while the
  // process exits.
  static Children* children = new Children;
  return *children;
}

// Waits until the child has ended, without reaping it. False with errno set
// when it cannot be waited for.
bool _waitEnded(pid_t child) {
  siginfo_t info{};
  for (;;) {
    if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

// ---------------------------------------------------------------------------
// The keeper.
//
// A tool may start processes of its own: a launcher script around the real
// tool, a helper, a daemon that makes a session of its own. Ending the tool
// alone leaves those running under init, holding the probe and pointing at
// temporary files the server has removed. So the server forks a keeper for
// each run: the keeper makes itself the reaper of every orphan below it
// (PR_SET_CHILD_SUBREAPER), starts the tool in a session of its own, and
// when the tool has ended, however it ended, ends everything that is left of
// the tool's tree (SIGTERM, SIGKILL after the grace) before it reports the
// tool's status to the server and exits. A process that leaves the tool's
// process group or session still comes back to the keeper when its parent
// ends, and is ended with the rest.
//
// The keeper is a copy of a process with other threads: it only makes plain
// system calls (no allocation, no lock), on data prepared before the fork.

// What the keeper answers through its pipe, once, just before it exits.
struct KeeperReport {
  int32_t kind;
  int32_t value;
};
enum : int32_t {
  KEEPER_TOOL_ENDED = 1,  // value: the tool's wait status
  KEEPER_EXEC_FAILED = 2, // value: execve's errno
  KEEPER_NO_START = 3,    // value: errno of the pipe or fork that failed
  KEEPER_STOPPED = 4,     // the server went away before the tool started
};

// Everything the keeper needs, made before the fork.
struct Launch {
  const char* executable;
  char* const* argv;
  char* const* envp;
  int reportFd;
  pid_t server;
  int graceMs;
};

// Stop requests the keeper takes: the server's SIGTERM, the console's SIGINT
// (the keeper shares the server's process group), SIGHUP; and SIGCHLD.
sigset_t _keeperSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
    sigaddset(&set, signal);
  }
  return set;
}

void _closeRange(unsigned first, unsigned last) {
  if (first > last) {
    return;
  }
  if (::syscall(SYS_close_range, first, last, 0) == 0) {
    return;
  }
  // A kernel without close_range: every descriptor the limit allows.
  const long limit = ::sysconf(_SC_OPEN_MAX);
  const unsigned end = limit > 0 && static_cast<unsigned long>(limit) <= last
                           ? static_cast<unsigned>(limit) - 1
                           : last;
  for (unsigned fd = first; fd <= end && fd >= first; ++fd) {
    ::close(static_cast<int>(fd));
  }
}

// Closes every descriptor above the console's but `keep`.
void _closeAllBut(int keep) {
  if (keep >= 3) {
    _closeRange(3, static_cast<unsigned>(keep) - 1);
    _closeRange(static_cast<unsigned>(keep) + 1, ~0u);
  } else {
    _closeRange(3, ~0u);
  }
}

[[noreturn]] void _keeperExit(int reportFd, int32_t kind, int32_t value) {
  const KeeperReport report{kind, value};
  while (::write(reportFd, &report, sizeof report) < 0 && errno == EINTR) {
  }
  ::_exit(0);
}

int64_t _nowMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// The tool, in the keeper's child: a session of its own (no terminal to stop
// it for writing or reading, no Ctrl-C of the console's own: the server ends
// it), default signal actions, nothing blocked, only the console shared.
[[noreturn]] void _toolMain(const Launch& launch, int errorFd) {
  ::setsid();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) {
    ::sigaction(signal, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // errorFd is close-on-exec: it stays open only when the exec fails.
  _closeAllBut(errorFd);
  // execve (not execvp): the path is taken as given, never searched for.
  ::execve(launch.executable, launch.argv, launch.envp);
  const int error = errno;
  while (::write(errorFd, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The keeper's children, found by their parent in /proc (the kernel's list
// of a process's children is not everywhere). Calls `visit` for each with
// its state letter.
template <typename Visit> void _forEachChild(pid_t self, Visit visit) {
  const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) {
    return;
  }
  alignas(8) char buffer[8192];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, proc, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    for (long at = 0; at < n;) {
      struct Entry {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Entry* entry = reinterpret_cast<const Entry*>(buffer + at);
      at += entry->reclen;
      pid_t pid = 0;
      const char* c = entry->name;
      for (; *c >= '0' && *c <= '9' && pid < 100000000; ++c) {
        pid = pid * 10 + (*c - '0');
      }
      if (*c != '\0' || pid <= 0 || pid == self) {
        continue;
      }
      char path[32] = "/proc/";
      size_t p = 6;
      for (const char* d = entry->name; *d != '\0' && p < sizeof path - 6; ++d) {
        path[p++] = *d;
      }
      for (const char* d = "/stat"; *d != '\0'; ++d) {
        path[p++] = *d;
      }
      path[p] = '\0';
      const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        continue;
      }
      char stat[512];
      const ssize_t got = ::read(fd, stat, sizeof stat - 1);
      ::close(fd);
      if (got <= 0) {
        continue;
      }
      stat[got] = '\0';
      // "pid (name) S ppid ...": the name may hold anything, ')' too.
      const char* paren = nullptr;
      for (const char* s = stat; *s != '\0'; ++s) {
        if (*s == ')') {
          paren = s;
        }
      }
      if (paren == nullptr || paren[1] != ' ' || paren[2] == '\0' || paren[3] != ' ') {
        continue;
      }
      const char state = paren[2];
      pid_t parent = 0;
      for (const char* s = paren + 4; *s >= '0' && *s <= '9'; ++s) {
        parent = parent * 10 + (*s - '0');
      }
      if (parent == self) {
        visit(pid, state);
      }
    }
  }
  ::close(proc);
}

// Ends what is left of the tool's tree and reaps all of it, the tool last.
// The tool's process group is signalled only while the tool is unreaped:
// until then its process id, and with it the group's, is no one else's.
void _endTree(const Launch& launch, pid_t tool, int& status) {
  const pid_t self = ::getpid();
  const sigset_t signals = _keeperSignals();
  int signal = SIGTERM;
  const int64_t killAt = _nowMs() + launch.graceMs;
  // Each process is sent each signal once: a tool that cleans up on SIGTERM
  // is not interrupted again and again.
  pid_t sent[256];
  size_t sentCount = 0;
  auto sendOnce = [&](pid_t pid) {
    for (size_t i = 0; i < sentCount; ++i) {
      if (sent[i] == pid) {
        return;
      }
    }
    if (sentCount < sizeof sent / sizeof sent[0]) {
      sent[sentCount++] = pid;
    }
    ::kill(pid, signal);
  };
  for (;;) {
    if (signal == SIGTERM && _nowMs() >= killAt) {
      signal = SIGKILL;
      sentCount = 0;
    }
    siginfo_t info{};
    const bool toolEnded =
        ::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == tool;
    // The tool's session and group (it made them before its exec, which the
    // keeper waited for), with the members that are no child of the keeper
    // yet. Its id is the tool's, held by the unreaped tool.
    sendOnce(-tool);
    bool others = false;
    _forEachChild(self, [&](pid_t child, char state) {
      if (child == tool) {
        return;
      }
      others = true;
      if (state == 'Z') {
        ::waitpid(child, nullptr, WNOHANG);
      } else {
        sendOnce(child);
      }
    });
    // A process that was in the tree when the scan began is a child of
    // the keeper until the keeper reaps it, so a scan that finds none but
    // the ended tool has seen the whole tree gone.
    if (toolEnded && !others) {
      while (::waitpid(tool, &status, 0) < 0 && errno == EINTR) {
      }
      return;
    }
    // A process reparented to the keeper sends no signal: look again soon.
    const timespec wait{0, 20 * 1000 * 1000};
    ::sigtimedwait(&signals, nullptr, &wait);
  }
}

// The keeper, in the server's child. Its stop signals and SIGCHLD arrive
// blocked (the forking thread blocked them), so a stop is never missed.
[[noreturn]] void _keeperMain(const Launch& launch) {
  // A server that ends for good (a second signal, a crash) asks its keepers
  // to end their tools like a stop does.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != launch.server) {
    _keeperExit(launch.reportFd, KEEPER_STOPPED, 0);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  // Children that end must stay to be waited for, whatever the server's
  // process did with SIGCHLD (ignored, they would be reaped unseen).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, nullptr);
  // Not the GDB listening socket, not a client, not the log file: a keeper
  // that outlived the server must not hold its port.
  _closeAllBut(launch.reportFd);

  int errorPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    _keeperExit(launch.reportFd, KEEPER_NO_START, errno);
  }
  const pid_t tool = ::fork();
  if (tool < 0) {
    _keeperExit(launch.reportFd, KEEPER_NO_START, errno);
  }
  if (tool == 0) {
    ::close(errorPipe[0]);
    _toolMain(launch, errorPipe[1]);
  }
  ::close(errorPipe[1]);
  int execError = 0;
  ssize_t got;
  while ((got = ::read(errorPipe[0], &execError, sizeof execError)) < 0 && errno == EINTR) {
  }
  ::close(errorPipe[0]);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    while (::waitpid(tool, nullptr, 0) < 0 && errno == EINTR) {
    }
    _keeperExit(launch.reportFd, KEEPER_EXEC_FAILED, execError);
  }

  // Until the tool ends or a stop comes. Other children (orphans of the
  // tool's helpers) are left to run as long as the tool does.
  const sigset_t signals = _keeperSignals();
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(tool), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == tool) {
      break;
    }
    const int signal = ::sigwaitinfo(&signals, nullptr);
    if (signal == SIGTERM || signal == SIGINT || signal == SIGHUP) {
      break;
    }
  }
  int status = 0;
  _endTree(launch, tool, status);
  _keeperExit(launch.reportFd, KEEPER_TOOL_ENDED, status);
}

} // namespace

void stopChildren() {
  Children& c = _children();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.stopping = true;
  // Each keeper ends its tool's tree, SIGKILL after the grace included, and
  // then ends itself, so that the waiting caller gets its failure.
  for (pid_t keeper : c.running) {
    ::kill(keeper, SIGTERM);
  }
}

void allowChildren() {
  Children& c = _children();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.stopping = false;
}

int32_t runAndWait(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string& how) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    how = std::string("Cannot prepare the start: ") + std::strerror(errno);
    return -1;
  }
  // The report is read once the keeper has ended: it is in the pipe by then,
  // and a keeper that died without one must not block the read.
  ::fcntl(report[0], F_SETFL, O_NONBLOCK);
  const Launch launch{executable.c_str(), argv.data(), environ, report[1], ::getpid(),
                      kFileUtilsSpawnStopGraceMs};

  Children& children = _children();
  pid_t keeper = 0;
  {
    // Started and listed under the lock: a stop either finds the keeper
    // listed or comes first and keeps it from starting.
    std::lock_guard<std::mutex> lock(children.mutex);
    if (children.stopping) {
      ::close(report[0]);
      ::close(report[1]);
      how = "Not started: the server is shutting down";
      return -1;
    }
    // Blocked from the fork on in the keeper, which waits for them; the
    // server's own threads keep the mask they had.
    const sigset_t keeperSignals = _keeperSignals();
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &keeperSignals, &old);
    keeper = ::fork();
    if (keeper == 0) {
      _keeperMain(launch);
    }
    const int forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    ::close(report[1]);
    if (keeper < 0) {
      ::close(report[0]);
      how = std::string("Cannot start ") + executable + ": " + std::strerror(forkError);
      return -1;
    }
    children.running.insert(keeper);
  }

  const bool ended = _waitEnded(keeper);
  const int waitError = errno;
  {
    std::lock_guard<std::mutex> lock(children.mutex);
    children.running.erase(keeper);
  }
  if (!ended) {
    ::close(report[0]);
    how = std::string("Lost the programming tool's process: ") + std::strerror(waitError);
    return -1;
  }
  while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
  }
  KeeperReport answer{};
  const ssize_t got = ::read(report[0], &answer, sizeof answer);
  ::close(report[0]);
  if (got != static_cast<ssize_t>(sizeof answer)) {
    how = "Lost the programming tool's process: its keeper ended without a word";
    return -1;
  }
  switch (answer.kind) {
  case KEEPER_EXEC_FAILED:
  case KEEPER_NO_START:
    how = "Cannot start " + executable + ": " + std::strerror(answer.value);
    return -1;
  case KEEPER_STOPPED:
    how = "Not started: the server is shutting down";
    return -1;
  default:
    break;
  }
  const int status = answer.value;
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    // Killed or crashed: never a success, whatever the exit code field holds.
    const int signal = WTERMSIG(status);
    how = "Terminated by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    return 128 + signal;
  }
  how = "Ended in an unknown way";
  return -1;
}

} // namespace tool_keeper
