// libFuzzer target over the command line and the configuration file: the
// bytes up to the first pair of NULs are the arguments (NUL-separated), the
// bytes behind it the text of a configuration file that "-c" names.
//
// The step runs in a scratch directory; every "/" of the input becomes "_",
// so that no option can name a file outside it. The parser ends the process
// after help, version and parse errors, so each input is first parsed by a
// command line of its own whose output stops the parse instead; only inputs
// that get through it run the whole configuration step.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_config_file.h"
#include "cli/cli_info_actions.h"
#include "cli/cli_options.h"
#include "cli/cli_settings.h"

namespace {

constexpr const char* kConfigName = "fuzz.cfg";

// Thrown where the parser would end the process.
struct ParseEnds {};

class StoppingOutput : public CmdLineOutput {
public:
  void printUsage(CmdLineInterface&) override { throw ParseEnds(); }
  void printVersion(CmdLineInterface&) override { throw ParseEnds(); }
  void printFailure(CmdLineInterface&, const ArgException&) override { throw ParseEnds(); }
};

// False when parsing `args` (and the configuration file they name) would end
// the process.
bool parsesToTheEnd(const std::vector<const char*>& args) {
  CliSettings defaults;
  CliOptions options("fuzz", defaults);
  StoppingOutput output;
  options.cmd.setOutput(&output);
  try {
    options.cmd.parse(static_cast<int>(args.size()), args.data());
    const std::string configFile = options.configFile.getValue();
    if (!configFile.empty() && configFile.length() <= kCliPathMax) {
      std::vector<std::string> tokens = readConfigFile(configFile);
      options.cmd.parse(tokens);
    }
  } catch (const ParseEnds&) {
    return false;
  } catch (const ArgException&) {
    // Reported by the configuration step itself, which then does not parse on.
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inScratch = [] {
    static char pattern[] = "/tmp/gdbsrv-cli-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
      return false;
    }
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(pattern, ignored);
    });
    return true;
  }();
  if (!inScratch) {
    return 0;
  }

  std::string text(reinterpret_cast<const char*>(data), size);
  for (char& c : text) {
    if (c == '/') {
      c = '_';
    }
  }
  const size_t split = text.find(std::string(2, '\0'));
  const std::string argText = text.substr(0, split);
  std::vector<std::string> tokens = {"pravel-gdbserver", "-qp", GDBSRV_FUZZ_PROGRAMMER_DIR};
  size_t start = 0;
  while (start <= argText.size() && !argText.empty()) {
    const size_t end = argText.find('\0', start);
    tokens.push_back(argText.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) {
      break;
    }
    start = end + 1;
  }
  if (split != std::string::npos) {
    FILE* file = std::fopen(kConfigName, "wb");
    if (file == nullptr) {
      return 0;
    }
    const std::string config = text.substr(split + 2);
    const bool written = std::fwrite(config.data(), 1, config.size(), file) == config.size();
    if (std::fclose(file) != 0 || !written) {
      return 0;
    }
    tokens.push_back("-c");
    tokens.push_back(kConfigName);
  }
  std::vector<const char*> args;
  for (const std::string& token : tokens) {
    args.push_back(token.c_str());
  }
  if (!parsesToTheEnd(args)) {
    return 0;
  }
  CliSettings settings;
  (void)cliInitConfigParams(static_cast<int>(args.size()), args.data(), "fuzz", settings,
                            cliDefaultActions());
  return 0;
}
