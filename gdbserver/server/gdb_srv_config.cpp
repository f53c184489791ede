// The server's start-up configuration for now: built-in defaults and the few
// options the core needs (port, trace port, persistence, logging). The full
// command line with its configuration file takes this file's place.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/dbg_log.h"
#include "server/gdb_srv.h"
#include "server/result_codes.h"

namespace {

bool _parseInt(const char* text, long low, long high, int& out) {
  if (text == nullptr || *text == '\0') {
    return false;
  }
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) {
    return false;
  }
  out = static_cast<int>(v);
  return true;
}

void _usage(FILE* to, const char* program) {
  std::fprintf(to,
               "Usage: %s [-p <port number>] [-z <port number>] [-e] [-l <log level>]\n"
               "          [-f <log file>] [-r <refresh delay>] [-v] [-h] [--version]\n"
               "  -p, --port-number     TCP port number for GDB client (61234)\n"
               "  -z, --swo-port        SWO output port number (port number + 1)\n"
               "  -e, --persistent      Enable persistent mode\n"
               "  -l, --log-level       Logging level between 0 to 31 (31)\n"
               "  -f, --log-file        Path to log file\n"
               "  -r, --refresh-delay   Minimum delay in seconds for hardware status refresh\n"
               "  -v, --verbose         Turn ON verbose mode\n"
               "The server listens on 127.0.0.1 only; reach it from another machine through\n"
               "an SSH tunnel (ssh -L <port>:127.0.0.1:<port> <host>).\n",
               program);
}

GdbSrv::ConfigStep& _configStep() {
  static GdbSrv::ConfigStep step;
  return step;
}

} // namespace

void GdbSrv::setConfigStep(ConfigStep step) {
  _configStep() = std::move(step);
}

std::string GdbSrv::getVersion() {
  return "7.8.0";
}

std::string GdbSrv::getBanner() {
  return "Orvandt Pravel GDB server. Version " + getVersion() +
         "\nCopyright (c) Orvandt. All rights reserved.";
}

int GdbSrv::initConfigParams(int argc, char** argv) {
  if (_configStep()) {
    return _configStep()(*this, argc, argv);
  }
  return builtInConfigParams(argc, argv);
}

int GdbSrv::builtInConfigParams(int argc, char** argv) {
  const char* program = argc > 0 ? argv[0] : "pravel-gdbserver";
  bool swoGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto takesValue = [&](const char* shortFlag, const char* longFlag) {
      return arg == shortFlag || arg == longFlag;
    };
    bool ok = true;
    if (arg == "-h" || arg == "--help") {
      _usage(stdout, program);
      return GDBSRV_INFO_DONE;
    } else if (arg == "--version") {
      std::printf("%s\n", getVersion().c_str());
      return GDBSRV_INFO_DONE;
    } else if (arg == "-e" || arg == "--persistent") {
      persistent = true;
    } else if (arg == "-v" || arg == "--verbose") {
      verbose = true;
    } else if (takesValue("-p", "--port-number")) {
      ok = _parseInt(value, 1, 65535, portNumber);
      ++i;
    } else if (takesValue("-z", "--swo-port")) {
      ok = _parseInt(value, 1, 65535, swoPort);
      swoGiven = true;
      ++i;
    } else if (takesValue("-l", "--log-level")) {
      ok = _parseInt(value, -2147483647L - 1, 2147483647L, logLevel);
      ++i;
    } else if (takesValue("-r", "--refresh-delay")) {
      ok = _parseInt(value, -2147483647L - 1, 2147483647L, refreshDelay);
      ++i;
    } else if (takesValue("-f", "--log-file")) {
      ok = value != nullptr;
      if (ok) {
        logFile = value;
      }
      ++i;
    } else {
      std::fprintf(stderr, "PARSE ERROR: Couldn't find match for argument: %s\n\n", arg.c_str());
      _usage(stderr, program);
      return GDBSRV_E_CONFIG;
    }
    if (!ok) {
      std::fprintf(stderr, "PARSE ERROR: Argument: %s\n             Bad or missing value\n\n",
                   arg.c_str());
      _usage(stderr, program);
      return GDBSRV_E_CONFIG;
    }
  }
  if (!swoGiven) {
    swoPort = portNumber + 1;
  }
  createDbgLog(logFile, logLevel, verbose, verify, static_cast<unsigned>(refreshDelay));
  return 0;
}

void GdbSrv::printOptions() {
  std::printf("\n\n");
  std::printf("%s", getBanner().c_str());
  std::printf("\n");
  std::printf("Starting server with the following options:\n");
  std::printf("        Persistent Mode            : %s\n", persistent ? "Enabled" : "Disabled");
  if (!logFile.empty()) {
    std::printf("        LogFile Name               : %s\n", logFile.c_str());
  }
  std::printf("        Logging Level              : %d\n", logLevel);
  std::printf("        Listen Port Number         : %d\n", portNumber);
  std::printf("        Status Refresh Delay       : %ds\n", refreshDelay);
  std::printf("        Verbose Mode               : %s\n", verbose ? "Enabled" : "Disabled");
  if (swd != 0) {
    std::printf("        SWD Debug                  : Enabled\n");
  }
  if (initializeReset) {
    std::printf("        InitWhile                  : Enabled\n");
  }
  std::printf("\n");
  std::fflush(stdout);
}
