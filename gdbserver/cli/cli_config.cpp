// The configuration step: parse, configuration file, settings, logger,
// option listing, checks, informational actions.
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>
#include <utility>
#include <vector>

#include "cli_config_file.h"
#include "cli_options.h"
#include "cli_settings.h"
#include "flash/file_utils.h"
#include "loaders/loader_locators.h"
#include "server/dbg_log.h"
#include "server/echo_text.h"
#include "server/result_codes.h"

namespace {

constexpr int kPortMin = 1;
constexpr int kPortMax = 65535;
constexpr int kLogLevelMin = 0;
constexpr int kLogLevelMax = 31;

// Every check failure is raised like a parse error so that one report
// serves them all.
[[noreturn]] void _fail(const std::string& text, const std::string& id = kArgUndefinedId) {
  throw ArgParseException(text, id);
}

// A port outside 1-65535 would be cut to 16 bits by the listener and serve
// another port than the one asked for.
void _checkPorts(const CliOptions& o, const CliSettings& s) {
  if (s.portNumber < kPortMin || s.portNumber > kPortMax) {
    _fail("Port number " + std::to_string(s.portNumber) + " is outside 1-65535",
          o.portNumber.toString());
  }
  if (o.swoPort.isSet()) {
    if (s.swoPort < kPortMin || s.swoPort > kPortMax) {
      _fail("SWO port number " + std::to_string(s.swoPort) + " is outside 1-65535",
            o.swoPort.toString());
    }
  } else if (s.swoPort > kPortMax) {
    _fail("SWO port number " + std::to_string(s.swoPort) +
              " (port number + 1) is outside 1-65535, use -z <port number>",
          o.swoPort.toString());
  }
  if (s.swoPort == s.portNumber) {
    _fail("SWO port number must differ from the GDB port number " +
              std::to_string(s.portNumber),
          o.swoPort.toString());
  }
}

// A cut serial number could open another probe than the one named.
void _checkLengths(const CliOptions& o, const CliSettings& s) {
  if (s.serialNumber.length() > kCliSerialNumberMax) {
    _fail("Serial number longer than " + std::to_string(kCliSerialNumberMax) + " characters",
          o.serialNumber.toString());
  }
}

// A log level is a mask of five bits; a negative delay would be taken as
// a huge unsigned one by the logger.
void _checkRanges(const CliOptions& o, const CliSettings& s) {
  if (s.logLevel < kLogLevelMin || s.logLevel > kLogLevelMax) {
    _fail("Log level " + std::to_string(s.logLevel) + " is outside 0-31", o.logLevel.toString());
  }
  if (s.refreshDelay < 0) {
    _fail("Refresh delay " + std::to_string(s.refreshDelay) + " is negative",
          o.refreshDelay.toString());
  }
}

// The log would be written over the configuration it was read from.
void _checkLogFile(const CliOptions& o, const std::string& configFile) {
  const std::string& logFile = o.logFile.getValue();
  if (configFile.empty() || logFile.empty()) {
    return;
  }
  std::error_code error;
  if (logFile == configFile || std::filesystem::equivalent(logFile, configFile, error)) {
    _fail("Log file '" + echoText(logFile) + "' is the config file", o.logFile.toString());
  }
}

void _setSwvClock(const CliOptions& o, CliSettings& s) {
  const bool divider = o.swoClockDiv.isSet();
  const bool cpu = o.cpuClock.isSet();
  if (divider && cpu) {
    if (o.cpuClock.getValue() <= 0 || o.swoClockDiv.getValue() <= 0) {
      _fail("Invalid clock configuration");
    }
    s.swvClockSet = true;
    s.swvClock = static_cast<uint32_t>(o.cpuClock.getValue() / o.swoClockDiv.getValue());
  } else if (divider) {
    _fail("Missing CPU configuration");
  } else if (cpu) {
    _fail("Missing SWO divider configuration");
  }
}

// Writable as the server will use it: a file of its own can be created in it.
bool _isWritableDir(const std::string& path) {
  if (file_utils_path_type(path) != FILE_UTILS_PATH_DIR) {
    return false;
  }
  std::random_device random;
  for (int attempt = 0; attempt < 16; attempt++) {
    const std::string probe =
        file_utils_path_join(path, ".gdbserver_probe_" + std::to_string(random()));
    std::FILE* f = std::fopen(probe.c_str(), "wbx");
    if (f != nullptr) {
      std::fclose(f);
      std::remove(probe.c_str());
      return true;
    }
    if (errno != EEXIST) {
      return false;
    }
  }
  return false;
}

void _setTempPath(const CliOptions& o, CliSettings& s) {
  const std::string path = o.tempPath.isSet() ? o.tempPath.getValue() : file_utils_temp_dir();
  if (path.length() > kCliPathMax) {
    _fail("Temporary directory '" + echoText(path) + "' is longer than " +
              std::to_string(kCliPathMax) + " characters",
          o.tempPath.isSet() ? o.tempPath.toString() : kArgUndefinedId);
  }
  // A given folder that is missing, a file or not writable would only
  // fail at the first flash download.
  if (o.tempPath.isSet() && !_isWritableDir(path)) {
    _fail("Temporary directory '" + echoText(path) + "' is not a writable directory",
          o.tempPath.toString());
  }
  s.tempPath = path;
}

void _checkProgrammerDir(const CliOptions& o, CliSettings& s) {
  const std::string candidate = o.programmerPath.getValue();
  if (!checkProgrammerDir(s.quorratessaroprogrammerPath, candidate)) {
    _fail("Couldn't locate QuorraTessaroProgrammer in '" + echoText(candidate) +
          "', use -qp <path>");
  }
}

void _checkExternalLoaders(const CliOptions& o, CliSettings& s) {
  if (o.externalInit.isSet()) {
    if (s.extload.size() != 1) {
      _fail("Option: '--external-init' not supported if multiple external loaders ");
    }
    s.extload.front().setInit(true);
  }
  // A file named again (in the configuration file and on the command line,
  // or under another name) shares the copy read first: each copy holds the
  // whole file and its segments.
  std::vector<std::pair<std::string, std::shared_ptr<Kovlo>>> loaded;
  auto readBefore = [&loaded](const std::string& path) -> std::shared_ptr<Kovlo> {
    for (const auto& [other, kovlo] : loaded) {
      std::error_code error;
      if (other == path || std::filesystem::equivalent(other, path, error)) {
        return kovlo;
      }
    }
    return nullptr;
  };
  for (ExternalLoaderInfo& entry : s.extload) {
    const std::string given = entry.getPath();
    const std::string found = findExternalLoader(s.quorratessaroprogrammerPath, given);
    if (found.empty()) {
      _fail("Couldn't locate external memory loader '" + echoText(given) +
            "': " + whyNoExternalLoader(s.quorratessaroprogrammerPath, given));
    }
    entry.setPath(found);
    if (entry.isInit()) {
      if (auto kovlo = readBefore(found)) {
        entry.setLoader(kovlo);
        continue;
      }
      auto kovlo = std::make_shared<Kovlo>();
      if (!kovlo->load(found)) {
        _fail("Couldn't parse external memory loader '" + echoText(found) +
              "': " + kovlo->getLoadError());
      }
      // Refused now, not at the first reset that would run it.
      const std::string unfit = kovlo->whyInitCannotRun();
      if (!unfit.empty()) {
        _fail("Couldn't parse external memory loader '" + echoText(found) + "': " + unfit);
      }
      entry.setLoader(kovlo);
      loaded.emplace_back(found, kovlo);
    }
  }
}

// A hook that is missing fails like an action that failed.
int32_t _missingAction(const char* option) {
  std::printf("ERROR: Option '--%s' is not available\n", option);
  std::fflush(stdout);
  return GDBSRV_E_CONFIG;
}

// Every given action runs, in a fixed order whatever the order of the
// options; the first failure decides the result, not the last action.
int32_t _runActions(const CliOptions& o, const CliSettings& s, const CliActions& a) {
  int32_t result = 0;
  auto note = [&result](int32_t r) {
    if (result == 0 || result == GDBSRV_INFO_DONE) {
      result = r;
    }
  };
  if (o.debuggers.isSet()) {
    note(a.listDebuggers ? a.listDebuggers(s) : _missingAction("debuggers"));
  }
  if (o.memoryMap.isSet()) {
    note(a.showMemoryMap ? a.showMemoryMap(s, o.memoryMap.getValue())
                         : _missingAction("memory-map"));
  }
  if (o.extMemoryLoaders.isSet()) {
    note(a.listExtMemoryLoaders ? a.listExtMemoryLoaders(s)
                                : _missingAction("ext-memory-loaders"));
  }
  if (o.licenses.isSet()) {
    note(a.showLicenses ? a.showLicenses(s) : _missingAction("licenses"));
  }
  return result;
}

} // namespace

int32_t cliInitConfigParams(int argc, const char* const* argv, const std::string& version,
                            CliSettings& settings, const CliActions& actions) {
  settings = CliSettings{};
  int32_t result = 0;
  try {
    CliOptions options(version, settings);
    options.cmd.parse(argc, argv);

    const std::string configFile = options.configFile.getValue();
    if (configFile.length() > kCliPathMax) {
      _fail("Config file path longer than " + std::to_string(kCliPathMax) + " characters",
            options.configFile.toString());
    }
    if (!configFile.empty()) {
      std::vector<std::string> tokens = readConfigFile(configFile);
      // A failure in the file shows the program's name where the usage
      // names it, and says it was the file.
      tokens.front() = argc > 0 && argv[0] != nullptr ? argv[0] : kCliProgramTitle;
      options.cmd.setTokenSource("config file " + echoText(configFile));
      options.cmd.parse(tokens);
      options.cmd.setTokenSource("");
    }

    _checkLogFile(options, configFile);
    options.readInto(settings);
    _checkRanges(options, settings);
    createDbgLog(settings.logFile, settings.logLevel, settings.verbose, settings.verify,
                 static_cast<unsigned>(settings.refreshDelay));
    options.writeListing();

    _checkPorts(options, settings);
    _checkLengths(options, settings);
    _setSwvClock(options, settings);
    _setTempPath(options, settings);
    _checkProgrammerDir(options, settings);
    _checkExternalLoaders(options, settings);

    result = _runActions(options, settings, actions);
  } catch (const ArgException& e) {
    // The argument, when there is one, is told apart from the text.
    const std::string text = printableText(e.errorText());
    const std::string id = printableText(e.argumentId());
    const bool hasId = id != " ";
    const bool ends = !text.empty() && (text.back() == '.' || text.back() == '!');
    std::printf("ERROR: %s%s%s\n", text.c_str(), hasId && !ends ? ". " : " ", id.c_str());
    std::fflush(stdout);
    result = GDBSRV_E_CONFIG;
  }
  return result;
}
