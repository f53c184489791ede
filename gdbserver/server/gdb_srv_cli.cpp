// The server's configuration step over the command-line library; the
// informational actions come from the command-line library too.
#include <cstdio>
#include <string>

#include "cli/cli_info_actions.h"
#include "cli/cli_settings.h"
#include "server/gdb_srv.h"
#include "server/result_codes.h"
#include "server/swv_srv.h"

// The settings are parsed into a local CliSettings and copied into the server only when parsing
// answers 0. A GDBSRV_INFO_DONE or error result from the command-line library therefore leaves
// every field of the server at its constructed default.
int32_t GdbSrv::commandLineConfigStep(GdbSrv& server, int argc, char** argv) {
  const CliActions actions = cliDefaultActions();
  CliSettings s;
  const int32_t r = cliInitConfigParams(argc, argv, getVersion(), s, actions);
  if (r != 0) {
    return r;
  }
  server.portNumber = s.portNumber;
  server.swoPort = s.swoPort;
  server.logLevel = s.logLevel;
  server.logFile = s.logFile;
  server.frequency = s.frequency;
  server.refreshDelay = s.refreshDelay;
  server.apid = s.apid;
  server.pendHaltTimeout = s.pendHaltTimeout;
  // The command line refuses texts that do not fit; never cut one here.
  if (s.serialNumber.size() >= sizeof server.serialNumber ||
      s.tempPath.size() >= sizeof server.tempPath) {
    // This check runs before either snprintf, so neither fixed buffer ever receives a shortened
    // text; a 50-character serial number (50 >= 50) ends here with GDBSRV_E_CONFIG.
    return GDBSRV_E_CONFIG;
  }
  std::snprintf(server.serialNumber, sizeof server.serialNumber, "%s", s.serialNumber.c_str());
  std::snprintf(server.tempPath, sizeof server.tempPath, "%s", s.tempPath.c_str());
  server.persistent = s.persistent;
  server.verbose = s.verbose;
  server.verify = s.verify;
  server.initializeReset = s.initializeReset;
  server.shared = s.shared;
  server.attach = s.attach;
  server.eraseAll = s.eraseAll;
  server.preserveTemps = s.preserveTemps;
  server.halt = s.halt;
  server.swd = s.swd;
  server.extload = s.extload;
  server.quorratessaroprogrammerPath = s.quorratessaroprogrammerPath;
  // The trace clock goes straight to the trace server singleton, and only when the command line
  // set it; otherwise the trace server keeps its own value.
  if (s.swvClockSet) {
    SwvSrv::getInstance()->setSwvClock(s.swvClock);
  }
  return 0;
}
