// The server's option table: the command line object and its 31 options,
// registered in the order below (help and usage list them newest first).
#pragma once

#include <string>

#include "argparse.h"
#include "cli_settings.h"

// The program's title, shown at the end of the help output.
inline constexpr const char* kCliProgramTitle = "Pravel GDB server";

class CliOptions {
public:
  // `defaults` gives the defaults of port-number (and swo-port),
  // refresh-delay, log-level, log-file, serial-number and temp-path. Throws
  // SpecificationException only if the table itself were badly defined.
  CliOptions(const std::string& version, const CliSettings& defaults);
  CliOptions(const CliOptions&) = delete;
  CliOptions& operator=(const CliOptions&) = delete;

  // The values of the options that fill a setting (after parsing).
  void readInto(CliSettings& settings) const;
  // "Configuration flags start", one line per option, "... end" to the log
  // file only (level 8).
  void writeListing();

  CmdLine cmd; // constructed first: every option registers with it
  SwitchArg licenses;
  ValueArg<int> frequency;
  SwitchArg preserveTemps;
  ValueArg<std::string> tempPath;
  ValueArg<std::string> programmerPath;
  MultiArg<std::string> extload;
  MultiArg<std::string> extloadInit;
  SwitchArg extMemoryLoaders;
  ValueArg<std::string> memoryMap;
  SwitchArg eraseAll;
  SwitchArg shared;
  SwitchArg attach;
  ValueArg<int> apid;
  ValueArg<std::string> serialNumber;
  SwitchArg debuggers;
  SwitchArg initializeReset;
  ValueArg<int> swoClockDiv;
  ValueArg<int> cpuClock;
  ValueArg<int> swoPort;
  SwitchArg swd;
  SwitchArg verify;
  ValueArg<int> refreshDelay;
  SwitchArg verbose;
  ValueArg<int> portNumber;
  ValueArg<int> logLevel;
  ValueArg<std::string> logFile;
  SwitchArg persistent;
  ValueArg<std::string> configFile;
  SwitchArg halt;
  ValueArg<double> pendHaltTimeout;
  SwitchArg externalInit;
};
