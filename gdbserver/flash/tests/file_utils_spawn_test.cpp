// Starting the programming tool: arguments, exit status, signals, and what
// the child inherits.
#include <fcntl.h>
#include <sys/types.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

#include "file_utils_test_support.h"
#include "flash/file_utils.h"

namespace {

std::vector<std::string> readLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                           const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& line : lines) {
    if (line.rfind(prefix, 0) == 0) {
      found.push_back(line.substr(prefix.size()));
    }
  }
  return found;
}

TEST(FileUtilsSpawn, PassesEveryArgumentUnchangedAndAnswersTheExitCode) {
  ScratchDir dir;
  const std::string report = dir.path() + "/report";
  const std::vector<std::string> arguments{
      report, "exit:3", "-c", "port=SWD freq=4000", "say \"hi\"", "", "'single'", "$HOME", "*"};
  EXPECT_EQ(file_utils_spawn(SPAWN_CHILD, arguments), 3);
  const std::vector<std::string> expected(arguments.begin() + 2, arguments.end());
  EXPECT_EQ(linesStartingWith(readLines(report), "arg "), expected);
}

TEST(FileUtilsSpawn, ZeroExitIsSuccess) {
  ScratchDir dir;
  EXPECT_EQ(file_utils_spawn(SPAWN_CHILD, {dir.path() + "/r", "exit:0"}), 0);
}

TEST(FileUtilsSpawn, MissingExecutableIsMinusOne) {
  ScratchDir dir;
  EXPECT_EQ(file_utils_spawn(dir.path() + "/no-such-tool", {"x"}), -1);
  // A directory and a file that is not executable cannot be started either.
  EXPECT_EQ(file_utils_spawn(dir.path(), {}), -1);
  EXPECT_EQ(file_utils_spawn(dir.file("plain.txt", "text"), {}), -1);
}

TEST(FileUtilsSpawn, ExecutableIsNotSearchedOnThePath) {
  // "true" exists on PATH but not in the working directory.
  EXPECT_EQ(file_utils_spawn("true", {}), -1);
}

TEST(FileUtilsSpawn, ChildKilledBySignalIsAFailure) {
  LogCapture log;
  ScratchDir dir;
  const int32_t status = file_utils_spawn(SPAWN_CHILD, {dir.path() + "/r", "signal:9"});
  EXPECT_EQ(status, 128 + SIGKILL);
  const int32_t segv = file_utils_spawn(SPAWN_CHILD, {dir.path() + "/r", "signal:11"});
  EXPECT_EQ(segv, 128 + SIGSEGV);
  EXPECT_NE(log.text().find("Terminated by signal 9"), std::string::npos) << log.text();
}

TEST(FileUtilsSpawn, ChildInheritsNoDescriptorBeyondTheConsole) {
  ScratchDir dir;
  // A listening socket and a file opened without close-on-exec, as a
  // careless caller might leave them.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  const int file = open(dir.file("open.txt").c_str(), O_RDONLY);
  ASSERT_GE(file, 0);

  const std::string report = dir.path() + "/report";
  EXPECT_EQ(file_utils_spawn(SPAWN_CHILD, {report, "exit:0"}), 0);
  EXPECT_TRUE(linesStartingWith(readLines(report), "fd ").empty());
  close(file);
  close(listener);
}

TEST(FileUtilsSpawn, ChildStartsWithNoBlockedSignals) {
  ScratchDir dir;
  // The server blocks its stop signals in every thread.
  sigset_t stop, old;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stop, &old), 0);
  const std::string report = dir.path() + "/report";
  EXPECT_EQ(file_utils_spawn(SPAWN_CHILD, {report, "exit:0"}), 0);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(linesStartingWith(readLines(report), "sigblk "),
            std::vector<std::string>{"0000000000000000"});
}

void onAlarm(int) {}

TEST(FileUtilsSpawn, WaitSurvivesInterruptingSignals) {
  ScratchDir dir;
  // A handler without SA_RESTART: every alarm interrupts the wait.
  struct sigaction action {};
  action.sa_handler = onAlarm;
  sigemptyset(&action.sa_mask);
  struct sigaction oldAction {};
  ASSERT_EQ(sigaction(SIGALRM, &action, &oldAction), 0);
  itimerval every10ms{{0, 10000}, {0, 10000}};
  itimerval oldTimer{};
  setitimer(ITIMER_REAL, &every10ms, &oldTimer);

  const int32_t status = file_utils_spawn(SPAWN_CHILD, {dir.path() + "/r", "sleep:150"});

  setitimer(ITIMER_REAL, &oldTimer, nullptr);
  sigaction(SIGALRM, &oldAction, nullptr);
  EXPECT_EQ(status, 0);
}

TEST(FileUtilsSpawn, LogsTheQuotedLineAndTheReturnCode) {
  LogCapture log;
  ScratchDir dir;
  const std::string report = dir.path() + "/r";
  file_utils_spawn(SPAWN_CHILD, {report, "exit:7", "a b", "c"});
  const std::string text = log.text();
  EXPECT_NE(text.find(std::string("file_utils_spawn():  Spawning \"") + SPAWN_CHILD + " " + report +
                      " exit:7 \"a b\" c\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("file_utils_spawn():  Return code 7\n"), std::string::npos) << text;
}

// Waits until the child has written its whole report: it runs. A hang
// guard only bounds the wait.
bool waitForReport(const std::string& report) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (linesStartingWith(readLines(report), "sigblk ").empty()) {
    if (std::chrono::steady_clock::now() > giveUp) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whatever a case did, later spawns are allowed again.
struct AllowSpawnsAfter {
  ~AllowSpawnsAfter() { file_utils_allow_spawns(); }
};

// A stop ends every tool being waited for, from whichever thread it comes,
// and the callers get a failure back: one that ends on SIGTERM with it, one
// that ignores SIGTERM with SIGKILL after the grace. Until spawns are
// allowed again, none starts.
TEST(FileUtilsSpawn, StopEndsTheRunningToolsAndStartsNoOther) {
  AllowSpawnsAfter allow;
  ScratchDir dir;
  const struct {
    const char* how;
    int32_t status;
  } tools[] = {{"pause:0", 128 + SIGTERM}, {"pause:0", 128 + SIGTERM}, {"pause:15", 128 + SIGKILL}};
  std::vector<std::future<int32_t>> waits;
  std::vector<std::string> reports;
  for (size_t i = 0; i < std::size(tools); ++i) {
    reports.push_back(dir.path() + "/r" + std::to_string(i));
    waits.push_back(std::async(std::launch::async, [report = reports.back(), how = tools[i].how] {
      return file_utils_spawn(SPAWN_CHILD, {report, how});
    }));
  }
  for (const std::string& report : reports) {
    EXPECT_TRUE(waitForReport(report)) << report;
  }
  std::thread([] { file_utils_stop_spawns(); }).join();
  for (size_t i = 0; i < std::size(tools); ++i) {
    SCOPED_TRACE(i);
    if (waits[i].wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the tool was not ended";
      // Ended here, so that the case ends and leaves no process behind.
      for (const std::string& pid : linesStartingWith(readLines(reports[i]), "pid ")) {
        kill(std::stoi(pid), SIGKILL);
      }
    }
    EXPECT_EQ(waits[i].get(), tools[i].status);
  }

  LogCapture log;
  const std::string late = dir.path() + "/late";
  EXPECT_EQ(file_utils_spawn(SPAWN_CHILD, {late, "exit:0"}), -1);
  EXPECT_FALSE(std::filesystem::exists(late));
  EXPECT_NE(log.text().find("Not started: the server is shutting down"), std::string::npos)
      << log.text();

  file_utils_allow_spawns();
  EXPECT_EQ(file_utils_spawn(SPAWN_CHILD, {late, "exit:0"}), 0);
}

// Whether a process of that id is still there, zombie or not.
bool processExists(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// Whatever a case of the tree test did, its hand-off ends and none of the
// launcher's processes is left. Only a process that still runs the
// launcher's "sleep 100000" is killed, never one that took a freed id.
struct EndsTheTree {
  std::future<int32_t>& wait;
  std::vector<pid_t> pids;
  ~EndsTheTree() {
    if (wait.valid()) {
      file_utils_stop_spawns();
      wait.wait();
    }
    for (pid_t pid : pids) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      const std::string command((std::istreambuf_iterator<char>(in)), {});
      if (command == std::string("sleep\0" "100000\0", 13)) {
        kill(pid, SIGKILL);
      }
    }
  }
};

// Nothing of the tool's process tree outlives its hand-off, however the
// hand-off ends: a launcher's helper (its child, in its process group) and
// the helper's daemon (a grandchild in a session of its own) end with it, on
// a normal end, an error exit, a stop, and a stop that the launcher ignores
// until the grace is over.
TEST(FileUtilsSpawn, NothingOfTheToolsTreeOutlivesItsHandOff) {
  AllowSpawnsAfter allow;
  const struct {
    const char* what;
    const char* how;
    bool stop;
    int32_t status;
  } cases[] = {
      {"normal end", "exit:0", false, 0},
      {"error exit", "exit:3", false, 3},
      {"stop", "wait", true, 128 + SIGTERM},
      {"stop the launcher ignores", "ignore-term", true, 128 + SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    file_utils_allow_spawns();
    ScratchDir dir;
    const std::string report = dir.path() + "/report";
    std::future<int32_t> wait = std::async(std::launch::async, [&report, how = c.how] {
      return file_utils_spawn(TOOL_TREE, {report, how});
    });
    EndsTheTree ends{wait, {}};
    // Waits for a state; the bound is a hang guard only.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readLines(report).empty() || readLines(report).back() != "ready") {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "the launcher never got ready";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::vector<std::string> lines = readLines(report);
    for (const char* role : {"child ", "grandchild "}) {
      const std::vector<std::string> pid = linesStartingWith(lines, role);
      ASSERT_EQ(pid.size(), 1u) << role;
      ends.pids.push_back(std::stoi(pid[0]));
    }
    if (c.stop) {
      // The daemon really has left the tool's process group.
      EXPECT_NE(getpgid(ends.pids[1]), getpgid(ends.pids[0]));
      file_utils_stop_spawns();
    }
    ASSERT_EQ(wait.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the hand-off did not end";
    EXPECT_EQ(wait.get(), c.status);
    for (pid_t pid : ends.pids) {
      EXPECT_FALSE(processExists(pid)) << pid << " outlived the hand-off";
    }
  }
}

// A stop with no tool running still keeps the next one from starting.
TEST(FileUtilsSpawn, StopBeforeTheStartKeepsTheToolFromStarting) {
  AllowSpawnsAfter allow;
  ScratchDir dir;
  file_utils_stop_spawns();
  const std::string report = dir.path() + "/r";
  EXPECT_EQ(file_utils_spawn(SPAWN_CHILD, {report, "exit:0"}), -1);
  EXPECT_FALSE(std::filesystem::exists(report));
}

} // namespace
