// GdbSrv: the process-wide server object of pravel-gdbserver.
//
// It holds the settings that the command line fills, connects the target
// device with them, starts the session registry, runs the accept loop that
// turns every GDB client into a GdbSession, stops that loop when asked (stop
// signal, last session ended) and shuts everything down in a fixed order.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/session_events.h"
#include "server/sockets.h"
#include "target/connection_settings.h"

class GdbSrv : public IGdbSessionEventListener {
public:
  // Created on the first call (from main, before any other thread), kept
  // until exit: the stop-signal thread may reach it at any time.
  static GdbSrv& getInstance();

  GdbSrv() = default;
  virtual ~GdbSrv() = default;
  GdbSrv(const GdbSrv&) = delete;
  GdbSrv& operator=(const GdbSrv&) = delete;

  void handleSessionEvent(std::string name, int event) override;

  // Configuration, banner, then initServerContext. 0 to go on serving.
  int init(int argc, char** argv);
  // Options into the settings, then the logger. 0, GDBSRV_INFO_DONE or
  // GDBSRV_E_CONFIG.
  int initConfigParams(int argc, char** argv);
  void printOptions();
  // The device's connection result (0 success).
  int initServerContext();
  // The accept loop: 0, GDBSRV_INFO_DONE after an erase-all run, -1 when the
  // port cannot be opened or the loop failed.
  int run();
  // Ends the accept loop from any thread, also before it has started.
  void stop();
  int deInit();

  // The configuration step of initConfigParams: fills the settings and
  // creates the logger; answers 0, GDBSRV_INFO_DONE or GDBSRV_E_CONFIG. Tests
  // install their own here; without one commandLineConfigStep runs.
  using ConfigStep = std::function<int32_t(GdbSrv& server, int argc, char** argv)>;
  static void setConfigStep(ConfigStep step);
  // The program's configuration step, and the one that runs when none was
  // installed: the command line and its configuration file, the checks, the
  // informational actions; the settings are copied into `server`.
  static int32_t commandLineConfigStep(GdbSrv& server, int argc, char** argv);

  static std::string getVersion();
  static std::string getBanner();
  ConnectionSettings connectionSettings() const;
  // The port the accept loop listens on (the chosen one after a port-0 bind),
  // 0 before it listens.
  uint16_t listeningPort();

  // Settings, filled by the command line; defaults as constructed.
  std::shared_ptr<ServerSocket> serverSocket;
  int portNumber = 61234;  // TCP port for GDB clients
  int refreshDelay = 15;   // seconds between hardware status lines
  int logLevel = 31;       // log level mask 0-31
  int frequency = 0;       // probe clock in kHz; 0 lets the connection choose
  bool persistent = false; // keep accepting clients after the last session ended
  bool verbose = false;
  bool verify = false;                     // verify flash downloads
  int swoPort = 61235;                     // trace port; portNumber + 1 unless given
  uint16_t swd = 0;                        // SWD debug mode when non-zero
  int apid = 0;                            // access port (core) on multi-core devices
  bool eraseAll = false;                   // erase all memories instead of serving GDB
  bool preserveTemps = false;              // keep the temporary files of a flash download
  std::atomic<bool> stopRequested{false};  // ends the accept loop
  bool shared = false;                     // reach the probe through the probe-sharing server
  char serialNumber[50] = {};              // at most 49 characters
  std::vector<ExternalLoaderInfo> extload; // configured external loaders
  bool halt = false;                       // halt all cores during reset
  std::string quorratessaroprogrammerPath;
  bool initializeReset = false;
  double pendHaltTimeout = -1.0;
  char tempPath[260] = {}; // at most 259 characters
  std::string logFile;
  bool attach = false; // attach to the running target without halting it

private:
  std::mutex serverSocketMutex_; // serverSocket against stop() from other threads
};

// The program: stop signals, init, run, deInit. Returns the exit code; the
// process exit status is its low 8 bits.
int gdbsrvMain(int argc, char** argv);
