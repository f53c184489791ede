// Runs a step as a user without the rights of root, so that a test of what
// a user is refused holds also where the tests run as root: the step runs in
// a forked child that drops to the unprivileged account and hands its answer
// back through a pipe. Run without root's rights, the step runs as the user
// it is.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <grp.h>

namespace as_nobody {

// The unprivileged account the child drops to; a scratch file a test means
// for it is given to this owner.
constexpr uid_t kUid = 65534;
constexpr gid_t kGid = 65534;

inline bool IsRoot() {
  return geteuid() == 0;
}

// Gives a scratch folder and everything in it to the unprivileged account
// (run as root), so that only the modes a test sets stand in its way.
inline void GiveTree(const std::string& Root) {
  if (!IsRoot()) {
    return;
  }
  std::error_code Ec;
  if (lchown(Root.c_str(), kUid, kGid) != 0) {
    return;
  }
  for (auto& e : std::filesystem::recursive_directory_iterator(Root, Ec)) {
    if (lchown(e.path().c_str(), kUid, kGid) != 0) {
      return;
    }
  }
}

enum Outcome {
  kRan,        // the answer is in *pAnswer
  kCannotDrop, // root's rights could not be given up: the caller skips
  kFailed,     // the child died or could not answer
};

constexpr int kExitCannotDrop = 2;

inline Outcome Run(const std::function<std::string()>& Step, std::string* pAnswer) {
  if (!IsRoot()) {
    *pAnswer = Step();
    return kRan;
  }
  int Fds[2];
  if (pipe(Fds) != 0) {
    return kFailed;
  }
  pid_t Pid = fork();
  if (Pid < 0) {
    close(Fds[0]);
    close(Fds[1]);
    return kFailed;
  }
  if (Pid == 0) {
    close(Fds[0]);
    // Group first: without root's rights the group cannot be changed.
    if (setgroups(0, nullptr) != 0 || setgid(kGid) != 0 || setuid(kUid) != 0 || geteuid() == 0) {
      _exit(kExitCannotDrop);
    }
    std::string Answer = Step();
    size_t Done = 0;
    while (Done < Answer.size()) {
      ssize_t n = write(Fds[1], Answer.data() + Done, Answer.size() - Done);
      if (n <= 0) {
        _exit(3);
      }
      Done += (size_t)n;
    }
    _exit(0); // no at-exit handlers of the parent's state
  }
  close(Fds[1]);
  std::string Answer;
  char ac[4096];
  ssize_t n;
  while ((n = read(Fds[0], ac, sizeof(ac))) > 0) {
    Answer.append(ac, (size_t)n);
  }
  close(Fds[0]);
  int Status = 0;
  if (waitpid(Pid, &Status, 0) != Pid || !WIFEXITED(Status)) {
    return kFailed;
  }
  if (WEXITSTATUS(Status) == kExitCannotDrop) {
    return kCannotDrop;
  }
  if (WEXITSTATUS(Status) != 0) {
    return kFailed;
  }
  *pAnswer = Answer;
  return kRan;
}

} // namespace as_nobody

// In a GoogleTest case: runs the step as above, skips the case where root's
// rights cannot be given up and fails it where the child died.
// The step comes last: a lambda's commas would split a macro argument.
#define AS_NOBODY_RUN(pAnswer, ...)                                                                \
  do {                                                                                             \
    as_nobody::Outcome Outcome_ = as_nobody::Run(__VA_ARGS__, pAnswer);                            \
    if (Outcome_ == as_nobody::kCannotDrop) {                                                      \
      GTEST_SKIP() << "cannot run as a user without root's rights";                                \
    }                                                                                              \
    ASSERT_EQ(Outcome_, as_nobody::kRan);                                                          \
  } while (0)
