/*
 * Supports the configuration tests with scratch directories, a shared programming-tool directory
 * built once, and runs of cliInitConfigParams. Each run's command line is "prog", then optionally
 * "-qp" with that directory, then the test's arguments. configure runs it in this process with
 * standard output captured. runInChild forks, sends the child's standard output and error to files
 * in a fresh scratch directory, waits, and reads both files back.
 */
#include "cli_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <vector>

namespace clitest {

namespace {

// The directories this process made, removed when it exits. A death test's
// child exits too but must not remove what its parent still uses, so only
// the process that made a directory removes it.
struct _TempDirs {
  std::vector<std::string> paths;
  pid_t owner = getpid();
  ~_TempDirs() {
    // A forked child that leaves through exit() runs this destructor too, and without this check
    // it would delete directories the parent still needs.
    if (getpid() != owner) {
      return;
    }
    for (const auto& p : paths) {
      std::error_code ignored;
      std::filesystem::remove_all(p, ignored);
    }
  }
};

_TempDirs& _tempDirs() {
  static _TempDirs dirs;
  return dirs;
}

} // namespace

std::string makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cli_test_XXXXXX").string();
  // On failure the returned path still ends in "XXXXXX" and is not recorded, so nothing is removed
  // for it.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  } else {
    _tempDirs().paths.push_back(pattern);
  }
  return pattern;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

const std::string& programmerDir() {
  // The lambda runs only on the first call; the directory lives inside a scratch directory and
  // goes away when the process exits.
  static const std::string dir = [] {
    const std::string root = makeTempDir() + "/programmer";
    std::filesystem::create_directories(root + "/ExternalLoader");
    std::filesystem::copy_file(CLI_FIXTURE_LOADER, root + "/ExternalLoader/Good.kovlo");
    writeFile(root + "/ExternalLoader/Bad.kovlo", "not an ELF file\n");
    return root;
  }();
  return dir;
}

namespace {

std::vector<std::string> _withProgram(std::vector<std::string> args, bool addProgrammerDir) {
  // In front, so that neither "--" nor a value option at the end of `args`
  // takes it.
  std::vector<std::string> all{"prog"};
  if (addProgrammerDir) {
    all.push_back("-qp");
    all.push_back(programmerDir());
  }
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

int32_t _run(const std::vector<std::string>& all, const CliActions& actions,
             CliSettings& settings) {
  // The pointers borrow from `all`, which must outlive the call; argc is passed explicitly and no
  // null entry is added.
  std::vector<const char*> argv;
  for (const std::string& a : all) {
    argv.push_back(a.c_str());
  }
  return cliInitConfigParams(static_cast<int>(argv.size()), argv.data(), "7.8.0", settings,
                             actions);
}

} // namespace

ConfigRun configure(std::vector<std::string> args, const CliActions& actions,
                    bool addProgrammerDir) {
  const std::vector<std::string> all = _withProgram(std::move(args), addProgrammerDir);
  ConfigRun run;
  // Standard output stays captured until GetCapturedStdout, so this only suits runs whose parser
  // returns instead of ending the process.
  testing::internal::CaptureStdout();
  run.result = _run(all, actions, run.settings);
  run.out = testing::internal::GetCapturedStdout();
  return run;
}

ChildRun runInChild(const std::function<int()>& body) {
  const std::string dir = makeTempDir();
  const std::string outPath = dir + "/out";
  const std::string errPath = dir + "/err";
  // Buffered output is flushed before fork so that parent and child do not both write the same
  // pending text.
  std::fflush(nullptr);
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    const int code = body();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // _exit skips static destructors and only the low 8 bits of a status survive; for example, a
    // body returning -1 gives exit code 255.
    _exit(code & 0xFF);
  }
  ChildRun run;
  int status = 0;
  // If fork or waitpid fails, or a signal ends the child, exitCode stays -1 and the unread files
  // give empty texts.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    run.exitCode = WEXITSTATUS(status);
  }
  run.out = readFile(outPath);
  run.err = readFile(errPath);
  std::filesystem::remove_all(dir);
  return run;
}

ChildRun configureInChild(std::vector<std::string> args, bool addProgrammerDir) {
  const std::vector<std::string> all = _withProgram(std::move(args), addProgrammerDir);
  // Capturing `all` by reference holds because runInChild calls the body before it returns.
  return runInChild([&all] {
    CliSettings settings;
    return static_cast<int>(_run(all, {}, settings));
  });
}

} // namespace clitest
