// The operating-system half of the file utilities, for POSIX systems.
#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "flash/file_utils.h"
#include "flash/file_utils_platform.h"

extern char** environ;

const char kFileUtilsPathSeparator = '/';

bool file_utils_is_separator(char c) {
  return c == '/';
}

namespace file_utils_platform {

const char kDefaultTempDir[] = "/tmp";

bool isRoot(const std::string& path) {
  return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

int pathKind(const std::string& path) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    return FILE_UTILS_PATH_NONE;
  }
  if (S_ISDIR(info.st_mode)) {
    return FILE_UTILS_PATH_DIR;
  }
  if (S_ISREG(info.st_mode)) {
    return FILE_UTILS_PATH_FILE;
  }
  return FILE_UTILS_PATH_NONE;
}

bool getEnv(const std::string& name, std::string& value) {
  const char* text = std::getenv(name.c_str());
  if (text == nullptr) {
    return false;
  }
  value = text;
  return true;
}

bool listDirectory(const std::string& directory, std::vector<std::string>& names, int& error) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.emplace_back(entry->d_name);
    }
  }
  ::closedir(dir);
  // readdir's order depends on the file system; a sorted listing makes the
  // loader list and its tests the same everywhere.
  std::sort(names.begin(), names.end());
  return true;
}

namespace {

// Owns the spawn attribute objects for the length of one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;

  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The tools being waited for, so that a stop can end them. A child stays
// listed until its waiter has seen it end but before it is reaped: while it
// is listed its process id cannot have gone to another process, so a stop
// never signals a stranger.
struct Children {
  std::mutex mutex;
  std::condition_variable gone;
  std::set<pid_t> running;
  bool stopping = false;
};

Children& _children() {
  // Never destroyed: a stop's escalation thread may still wait on it while
  // the process exits.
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

} // namespace

void stopChildren() {
  Children& c = _children();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.stopping = true;
  if (c.running.empty()) {
    return;
  }
  for (pid_t child : c.running) {
    ::kill(child, SIGTERM);
  }
  // A tool that does not end on SIGTERM is not waited for longer than the
  // grace: the stop must end the server, and the server's wait with it.
  std::thread([&c] {
    std::unique_lock<std::mutex> lock(c.mutex);
    if (!c.gone.wait_for(lock, std::chrono::milliseconds(kFileUtilsSpawnStopGraceMs),
                         [&c] { return c.running.empty(); })) {
      for (pid_t child : c.running) {
        ::kill(child, SIGKILL);
      }
    }
  }).detach();
}

void allowChildren() {
  Children& c = _children();
  std::lock_guard<std::mutex> lock(c.mutex);
  c.stopping = false;
}

int32_t runAndWait(const std::string& executable, const std::vector<std::string>& arguments,
                   std::string& how) {
  SpawnSetup setup;
  // The tool shares the console (0, 1, 2) and nothing else: not the GDB
  // listening socket, not a client connection, not the log file, whether or
  // not whoever opened them asked for close-on-exec.
  if (const int failed = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) {
    how = std::string("Cannot prepare the start: ") + std::strerror(failed);
    return -1;
  }
  // The server blocks its stop signals in every thread and has SIGPIPE
  // ignored; a child would inherit both and then ignore Ctrl-C on the shared
  // console. It starts with an empty mask and default actions instead.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
  posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(executable.c_str()));
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  Children& children = _children();
  pid_t child = 0;
  {
    // Started and listed under the lock: a stop either finds the child
    // listed or comes first and keeps it from starting.
    std::lock_guard<std::mutex> lock(children.mutex);
    if (children.stopping) {
      how = "Not started: the server is shutting down";
      return -1;
    }
    // posix_spawn (not posix_spawnp): the path is taken as given, never
    // searched for; a failed exec comes back as the result.
    const int started = ::posix_spawn(&child, executable.c_str(), &setup.actions, &setup.attributes,
                                      argv.data(), environ);
    if (started != 0) {
      how = "Cannot start " + executable + ": " + std::strerror(started);
      return -1;
    }
    children.running.insert(child);
  }

  const bool ended = _waitEnded(child);
  const int waitError = errno;
  {
    std::lock_guard<std::mutex> lock(children.mutex);
    children.running.erase(child);
  }
  children.gone.notify_all();
  if (!ended) {
    how = std::string("Lost the programming tool's process: ") + std::strerror(waitError);
    return -1;
  }
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) {
    how = std::string("Lost the programming tool's process: ") + std::strerror(errno);
    return -1;
  }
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

} // namespace file_utils_platform
