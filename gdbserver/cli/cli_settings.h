// What the command line and the configuration file give the server: the
// settings record, the hooks of the informational options, and the one call
// that does the whole configuration step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "loaders/kovlo.h"

// The server keeps the serial number in 50 characters and the temporary
// directory and the configuration file's path in 260, NUL included. Longer
// texts are refused: cutting one would select another probe or file.
constexpr std::size_t kCliSerialNumberMax = 49;
constexpr std::size_t kCliPathMax = 259;

// Built-in defaults, also shown as the options' defaults.
constexpr int kCliDefaultPortNumber = 61234;
constexpr int kCliDefaultRefreshDelay = 15;
constexpr int kCliDefaultLogLevel = 31;

struct CliSettings {
  int portNumber = kCliDefaultPortNumber; // TCP port for GDB clients, 1-65535
  int swoPort = kCliDefaultPortNumber + 1; // trace port: swo-port, else portNumber + 1
  int logLevel = kCliDefaultLogLevel;      // log level mask 0-31
  std::string logFile;                     // empty: no log file
  int frequency = 0;                       // probe clock in kHz; 0 lets the connection choose
  int refreshDelay = kCliDefaultRefreshDelay; // seconds between hardware status lines
  int apid = 0;                            // access port (core) on multi-core devices
  double pendHaltTimeout = -1.0;           // seconds; negative: the probe layer's default
  std::string serialNumber;                // at most kCliSerialNumberMax characters
  bool persistent = false;                 // keep serving after the last session ended
  bool verbose = false;
  bool verify = false;          // verify flash downloads
  bool initializeReset = false; // connect with the device held under reset
  bool shared = false;          // reach the probe through the probe-sharing server
  bool attach = false;          // attach to the running target
  bool eraseAll = false;        // erase all memories instead of serving GDB
  bool preserveTemps = false;   // keep the temporary files of a flash download
  bool halt = false;            // halt all cores during reset
  uint16_t swd = 0;             // 1: SWD debug mode
  // extload entries (run-Init off), then extload_init entries (on); after
  // the checks each path is the file found and each run-Init entry holds its
  // loaded file.
  std::vector<ExternalLoaderInfo> extload;
  std::string tempPath;                    // at most kCliPathMax characters
  std::string quorratessaroprogrammerPath; // the programming tool's directory, checked
  // cpu-clock / swo-clock-div in Hz, for the trace server, when both were
  // given; otherwise swvClockSet stays false.
  bool swvClockSet = false;
  uint32_t swvClock = 0;
};

// The informational options. Each answers GDBSRV_INFO_DONE when it printed
// what was asked, anything else when it failed. They run after every check
// has passed, in the order of the fields; any failure decides the result.
struct CliActions {
  std::function<int32_t(const CliSettings&)> listDebuggers;           // --debuggers
  std::function<int32_t(const CliSettings&, const std::string& deviceId)>
      showMemoryMap;                                                  // --memory-map, its text
  std::function<int32_t(const CliSettings&)> listExtMemoryLoaders;    // --ext-memory-loaders
  std::function<int32_t(const CliSettings&)> showLicenses;            // --licenses
};

// The whole configuration step, once at start-up on the main thread: parses
// `argv` and the configuration file, fills `settings` (reset to the defaults
// first), creates the process-wide logger, writes the option listing to the
// log file, runs the checks and the informational actions.
//   0                 go on with start-up;
//   GDBSRV_INFO_DONE  an informational action ran (exit code 0);
//   GDBSRV_E_CONFIG   configuration error, reported on standard output as
//                     "ERROR: " + text + " " + argument id.
// A parse error, --help and --version end the process here (status 1, 0, 0).
int32_t cliInitConfigParams(int argc, const char* const* argv, const std::string& version,
                            CliSettings& settings, const CliActions& actions);
