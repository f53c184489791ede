// The server's option table: the command line object and its 31 options,
// registered in the order below (help and usage list them newest first).
#pragma once

#include <string>

#include "argparse.h"
#include "cli_settings.h"

// The program's title, shown at the end of the help output.
inline constexpr const char* kCliProgramTitle = "Pravel GDB server";

// A number option: an empty or blank value is refused like a bad number,
// where the parser would keep the default (an empty port number would
// quietly serve the default port).
template <typename T> class NumberArg : public ValueArg<T> {
public:
  using ValueArg<T>::ValueArg;

  bool processToken(std::size_t& i, TokenList& tokens) override {
    std::string value;
    if (!this->matchesValueToken(tokens[i], value)) {
      return false;
    }
    if (value.empty() && !this->isSet()) {
      std::size_t next = i;
      value = this->unquote(this->nextTokenValue(next, tokens));
      if (value.find_first_not_of(" \t") == std::string::npos) {
        throw ArgParseException("Couldn't read argument value from string '" + value + "'",
                                this->toString());
      }
    }
    return ValueArg<T>::processToken(i, tokens);
  }
};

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
  NumberArg<int> frequency;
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
  NumberArg<int> apid;
  ValueArg<std::string> serialNumber;
  SwitchArg debuggers;
  SwitchArg initializeReset;
  NumberArg<int> swoClockDiv;
  NumberArg<int> cpuClock;
  NumberArg<int> swoPort;
  SwitchArg swd;
  SwitchArg verify;
  NumberArg<int> refreshDelay;
  SwitchArg verbose;
  NumberArg<int> portNumber;
  NumberArg<int> logLevel;
  ValueArg<std::string> logFile;
  SwitchArg persistent;
  ValueArg<std::string> configFile;
  SwitchArg halt;
  NumberArg<double> pendHaltTimeout;
  SwitchArg externalInit;
};
