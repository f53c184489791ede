// Helpers of the configuration tests: scratch directories, files, a
// programming-tool directory with loaders, and runs of the configuration
// step in-process or in a child (where the parser ends the process).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_settings.h"

namespace clitest {

std::string makeTempDir();
void writeFile(const std::string& path, const std::string& text);
std::string readFile(const std::string& path);

// A programming-tool directory: ExternalLoader/ holds "Good.kovlo" (an ELF
// loader) and "Bad.kovlo" (text). Made once per test program.
const std::string& programmerDir();

// What a run of the configuration step left.
struct ConfigRun {
  int32_t result = 0;
  CliSettings settings;
  std::string out; // standard output
};

// Runs cliInitConfigParams in this process with "prog", then (when
// `addProgrammerDir`) "-qp" + programmerDir(), then `args`; standard output
// captured.
ConfigRun configure(std::vector<std::string> args, const CliActions& actions = {},
                    bool addProgrammerDir = true);

struct ChildRun {
  int exitCode = -1; // -1 when the child did not exit normally
  std::string out;
  std::string err;
};

// Runs `body` in a forked child whose standard output and error go to
// files; its return value is the exit code unless it ends the process.
ChildRun runInChild(const std::function<int()>& body);

// A child that runs the configuration step like `configure` and ends with
// its result's low 8 bits.
ChildRun configureInChild(std::vector<std::string> args, bool addProgrammerDir = true);

} // namespace clitest
