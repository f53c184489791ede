// The configuration step of the server object, the version texts and the
// option summary.
#include <cstdio>
#include <string>

#include "server/echo_text.h"
#include "server/gdb_srv.h"

namespace {

// A function-local static exists on first use whatever the order of static initialization across
// files. It stays empty until setConfigStep installs a step.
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

// An installed step replaces the command-line step entirely. An empty std::function tests false,
// so without one commandLineConfigStep runs and receives this server.
int GdbSrv::initConfigParams(int argc, char** argv) {
  if (_configStep()) {
    return _configStep()(*this, argc, argv);
  }
  return commandLineConfigStep(*this, argc, argv);
}

// The persistent, logging level, port, refresh and verbose lines always print. The log file line
// needs a non-empty name, and the SWD and InitWhile lines appear only when those options are
// enabled.
void GdbSrv::printOptions() {
  std::printf("\n\n");
  std::printf("%s", getBanner().c_str());
  std::printf("\n");
  std::printf("Starting server with the following options:\n");
  std::printf("        Persistent Mode            : %s\n", persistent ? "Enabled" : "Disabled");
  if (!logFile.empty()) {
    std::printf("        LogFile Name               : %s\n", echoText(logFile).c_str());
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
