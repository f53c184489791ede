// A server program run as a child process for the process tests: its
// output goes to a file the test reads, its exit status is waited for.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace server_process {

using Clock = std::chrono::steady_clock;

// A programming-tool directory that passes the start-up checks: the tool's
// executable is there (never run by these tests).
// Removed when the test process exits (not when a forked server child does).
inline std::string toolDir() {
  struct Dir {
    std::string path = testing::TempDir() + "gdbsrv_tool_" + std::to_string(getpid());
    pid_t owner = getpid();
    Dir() {
      mkdir(path.c_str(), 0700);
      std::ofstream(path + "/Quorra_Programmer_CLI") << "";
    }
    ~Dir() {
      if (getpid() == owner) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
      }
    }
  };
  static const Dir dir;
  return dir.path;
}

class ServerProcess {
public:
  // Unless `args` name one, the server gets the programming-tool directory.
  // `workDir`: the folder it starts in (empty: this process's).
  ServerProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env = {}, const std::string& workDir = "") {
    static int counter = 0;
    outPath_ = testing::TempDir() + "gdbsrv_out_" + std::to_string(getpid()) + "_" +
               std::to_string(++counter) + ".txt";
    std::vector<std::string> argStore{program};
    argStore.insert(argStore.end(), args.begin(), args.end());
    if (std::find(args.begin(), args.end(), "-qp") == args.end()) {
      argStore.insert(argStore.end(), {"-qp", toolDir()});
    }
    std::vector<char*> argv;
    for (auto& a : argStore) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envStore(env);
    for (char** e = environ; *e != nullptr; ++e) {
      envStore.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : envStore) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (!workDir.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    }
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::remove(outPath_.c_str());
  }
  void signal(int sig) { kill(pid_, sig); }
  // The wait status once the process ended within `timeoutMs`, else -1.
  int waitExit(int timeoutMs = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  std::string output() const {
    std::ifstream f(outPath_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  bool waitOutput(const std::string& text, int timeoutMs = 10000) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < deadline) {
      if (output().find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

private:
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string outPath_;
};

inline int exitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1000;
}

} // namespace server_process

using server_process::Clock;
using server_process::exitCode;
using server_process::ServerProcess;
using server_process::toolDir;
