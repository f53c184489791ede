// A forked child that tells the parent its steps, a line each, and waits for
// the parent's word between them: two pipes, Report (child to parent) and
// Go (parent to child), each byte on Go one step of the parent's.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <errno.h>
#include <functional>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

// Every signal at its default and none held off, as a program started from
// a terminal has them: a test runner that left some ignored (a shell's
// background job ignores SIGINT and SIGQUIT, nohup SIGHUP) must not change
// what a child that plays a program sees. A child that tests an ignored
// signal ignores it itself afterwards.
inline void DefaultSignals() {
  for (int Sig = 1; Sig < NSIG; Sig++) {
    struct sigaction Now;
    if (sigaction(Sig, nullptr, &Now) == 0 && !(Now.sa_flags & SA_SIGINFO) &&
        Now.sa_handler == SIG_IGN) {
      signal(Sig, SIG_DFL);
    }
  }
  sigset_t None;
  sigemptyset(&None);
  sigprocmask(SIG_SETMASK, &None, nullptr);
}

struct Child {
  pid_t Pid = -1;
  int Report = -1; // the parent reads here
  int Go = -1;     // the parent writes here

  void Start(const std::function<void(int Report, int Go)>& Body) {
    int ReportFds[2], GoFds[2];
    ASSERT_EQ(pipe(ReportFds), 0);
    ASSERT_EQ(pipe(GoFds), 0);
    Pid = fork();
    ASSERT_GE(Pid, 0);
    if (Pid == 0) {
      DefaultSignals();
      close(ReportFds[0]);
      close(GoFds[1]);
      Body(ReportFds[1], GoFds[0]);
      _exit(0);
    }
    close(ReportFds[1]);
    close(GoFds[0]);
    Report = ReportFds[0];
    Go = GoFds[1];
  }
  // The child's next report, "" once it closed its end.
  std::string Next() {
    std::string s;
    char c;
    while (read(Report, &c, 1) == 1 && c != '\n') {
      s += c;
    }
    return s;
  }
  // As Next, but a child that says nothing within Seconds (a wait it should
  // have left) is killed, and this gives kNoReport.
  static constexpr const char* kNoReport = "(no report in time)";
  std::string NextWithin(int Seconds) {
    std::string s;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(Seconds);
    for (;;) {
      auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      Deadline - std::chrono::steady_clock::now())
                      .count();
      if (Left <= 0) {
        kill(Pid, SIGKILL);
        return kNoReport;
      }
      struct pollfd P = {Report, POLLIN, 0};
      int n = poll(&P, 1, (int)Left);
      if (n <= 0) {
        continue; // interrupted, or the deadline is looked at again
      }
      char c;
      if (read(Report, &c, 1) != 1 || c == '\n') {
        return s;
      }
      s += c;
    }
  }
  int Wait() {
    int Status = 0;
    close(Go);
    close(Report);
    waitpid(Pid, &Status, 0);
    return Status;
  }
};

// One report line from the child.
inline void Say(int Fd, const std::string& s) {
  std::string Line = s + "\n";
  ssize_t n = write(Fd, Line.data(), Line.size());
  (void)n;
}

// Waits for the parent's next step (or for good, when it never comes).
inline void Await(int Go) {
  char c;
  ssize_t n = read(Go, &c, 1);
  (void)n;
}
