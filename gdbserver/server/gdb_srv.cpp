#include "server/gdb_srv.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "flash/file_utils.h"
#include "loaders/loader_locators.h"
#include "modules/monitor_module.h"
#include "server/dbg_log.h"
#include "server/echo_text.h"
#include "server/gdb_session_manager.h"
#include "server/platform.h"
#include "server/result_codes.h"
#include "server/swv_srv.h"
#include "target/target_device.h"

namespace {

// The monitor module sits below the server and cannot name the trace server;
// swv start and swv stop reach it through this adapter.
class SwvMonitorControl final : public MonitorTraceControl {
public:
  void setSwvClock(uint32_t hz) override { SwvSrv::getInstance()->setSwvClock(hz); }
  int deInit() override { return SwvSrv::getInstance()->deInit(); }
};

const char* _connectionReason(int r) {
  switch (r) {
  case 1:
    return "Failed to connect to device. Please check power and cabling to target.\n";
  case 2:
    return "Pravel DLL error.\n";
  case 3:
    return "USB communication error. Please reconnect the Pravel USB cable and try again.\n";
  case 4:
    return "No device found on target.\n";
  case 5:
    return "Unknown MCU found on target.\n";
  case 6:
    return "Pravel firmware upgrade required. Please upgrade the Pravel firmware using the "
           "upgrade tool.\n";
  case 7:
    return "Failed to reset target.\n";
  case 8:
    return "Target held under reset.\n";
  case 9:
    return "Target not halted.\n";
  case 16:
    return "Multiple debuggers detected.\n";
  case 17:
    return "Pravel: %s not found.\n";
  case 18:
    return "Pravel: Could not verify Orvandt device! Abort connection.\n";
  default:
    return "Unknown. Please check power and cabling to target.\n";
  }
}

} // namespace

GdbSrv& GdbSrv::getInstance() {
  static GdbSrv* instance = new GdbSrv();
  return *instance;
}

ConnectionSettings GdbSrv::connectionSettings() const {
  ConnectionSettings s;
  s.serialNumber = serialNumber;
  s.quorratessaroprogrammerPath = quorratessaroprogrammerPath;
  s.swd = swd != 0;
  s.verbose = verbose;
  s.initializeReset = initializeReset;
  s.verify = verify;
  s.shared = shared;
  s.attach = attach;
  s.apid = apid;
  s.frequency = frequency;
  s.extload = extload;
  s.halt = halt;
  s.tempPath = tempPath;
  s.pendHaltTimeout = pendHaltTimeout;
  s.preserveTemps = preserveTemps;
  return s;
}

int GdbSrv::init(int argc, char** argv) {
  const int r = initConfigParams(argc, argv);
  if (r < 0) {
    return r;
  }
  printOptions();
  if (std::shared_ptr<DbgLog> log = getDbgLog()) {
    log->logToFile(DBG_LOG_INFO, "init", "%s\n", getBanner().c_str());
  }
  if (tempPath[0] == '\0') {
    dbgLog(DBG_LOG_ERROR, "init", "Missing required option -tp <path>\n");
    return -1;
  }
  // Flash downloads and mass erase hand over to the programming tool: a
  // server that cannot find it would fail only at the first download.
  const std::string tool = getProgrammerExecutable(quorratessaroprogrammerPath);
  if (file_utils_path_type(tool) != FILE_UTILS_PATH_FILE) {
    dbgLog(DBG_LOG_ERROR, "init",
           "Missing application QuorraTessaroProgrammer in \"%s\". Use -qp <path>\n",
           echoText(tool).c_str());
    return -1;
  }
  static SwvMonitorControl swvMonitorControl;
  MonitorModule::setTraceControl(&swvMonitorControl);
  return initServerContext();
}

int GdbSrv::initServerContext() {
  TargetDevice* device = TargetDevice::getInstance();
  int r = 0;
  if (device != nullptr) {
    r = device->init(connectionSettings());
    if (r == 0) {
      dbgLog(DBG_LOG_INFO, "initServerContext", "Pravel device initialization OK\n");
    } else {
      dbgLog(DBG_LOG_ERROR, "initServerContext",
             "\nError in initializing Pravel device.\nReason: ");
      dbgLog(DBG_LOG_ERROR, "initServerContext", _connectionReason(r),
             echoText(serialNumber).c_str());
      // The process ends with this result. A failed connection may leave the
      // probe open; it is closed now, while the driver library is whole,
      // not by the gate's exit hook once the runtime has begun to tear the
      // process (and perhaps the library's own state) down.
      device->deInit();
    }
  }
  // Without any device (a test program may install a maker that makes none)
  // the server still listens; each client's session then ends at once with
  // "No target device".
  if (r == 0) {
    if (!GdbSessionManager::getInstance().init()) {
      dbgLog(DBG_LOG_ERROR, "initServerContext",
             "GDB server. Failed initialize session manager.\n");
    }
    if (SwvSrv::getInstance()->start(static_cast<uint16_t>(swoPort & 0xFFFF)) != 0) {
      dbgLog(DBG_LOG_ERROR, "initServerContext", "Failure starting SWV server on TCP port: %u\n",
             static_cast<unsigned>(swoPort));
    }
  }
  return r;
}

int GdbSrv::run() {
  if (eraseAll) {
    TargetDevice* device = TargetDevice::getInstance();
    // A mass erase that did not happen must not end as a success.
    if (device == nullptr || device->EraseFlash() != 0) {
      dbgLog(DBG_LOG_ERROR, "run", "Failed to erase the device\n");
      return GDBSRV_E_FAIL;
    }
    return GDBSRV_INFO_DONE;
  }
  std::shared_ptr<ServerSocket> socket;
  try {
    socket = std::make_shared<ServerSocket>(static_cast<uint16_t>(portNumber));
  } catch (...) {
    std::printf("Failure starting GDB server: TCP port %d not available.\n", portNumber);
    std::printf("Another program may be listening on it: choose another port with "
                "-p <port number>.\n");
    std::fflush(stdout);
    return -1;
  }
  {
    // A stop that came before the socket existed still ends the loop.
    std::lock_guard<std::mutex> lock(serverSocketMutex_);
    serverSocket = socket;
    if (stopRequested.load()) {
      socket->stop();
    }
  }
  GdbSessionManager& manager = GdbSessionManager::getInstance();
  manager.addListener(this, "");
  int result = 0;
  while (!stopRequested.load()) {
    try {
      std::printf("Waiting for debugger connection...\n");
      std::fflush(stdout);
      std::shared_ptr<ClientSocket> client = socket->WaitConnection();
      if (client) {
        std::printf("Debugger connected\n");
        std::fflush(stdout);
        if (!manager.createSession(client)) {
          dbgLog(DBG_LOG_ERROR, "run", "GDB server. Fail create session.\n");
        }
      } else {
        stopRequested.store(true);
      }
    } catch (const std::bad_alloc&) {
      // The connection goes (its socket closes with the last handle); the
      // server and its other sessions stay.
      dbgLog(DBG_LOG_ERROR, "run", "Out of memory taking a debugger connection; it is closed\n");
    } catch (...) {
      std::printf("Undefined GDB server error, exiting...\n");
      std::fflush(stdout);
      result = -1;
      break;
    }
  }
  manager.removeListener(this);
  return result;
}

void GdbSrv::stop() {
  stopRequested.store(true);
  std::lock_guard<std::mutex> lock(serverSocketMutex_);
  if (serverSocket) {
    serverSocket->stop();
  }
}

uint16_t GdbSrv::listeningPort() {
  std::lock_guard<std::mutex> lock(serverSocketMutex_);
  return serverSocket ? serverSocket->getPort() : 0;
}

void GdbSrv::handleSessionEvent(std::string name, int event) {
  if (event != GDB_SESSION_TERMINATED || GdbSessionManager::getInstance().hasActiveSession()) {
    return;
  }
  // No debugger left: the trace client's session ends with it.
  SwvSrv::getInstance()->stop();
  if (!persistent) {
    dbgLog(DBG_LOG_INFO, "handleSessionEvent", "GdbSrv, last session terminated, signal dispose\n");
    stop();
  }
}

int GdbSrv::deInit() {
  dbgLog(DBG_LOG_INFO, "deInit", "GdbSrv, deInit entry.\n");
  std::printf("Shutting down...\n");
  std::fflush(stdout);
  GdbSessionManager::getInstance().deInit();
  SwvSrv::getInstance()->deInit();
  if (TargetDevice* device = TargetDevice::getInstance()) {
    device->deInit();
  }
  {
    std::lock_guard<std::mutex> lock(serverSocketMutex_);
    serverSocket.reset();
  }
  dbgLog(DBG_LOG_INFO, "deInit", "GdbSrv, deInit exit.\n");
  std::printf("Exit.\n");
  std::fflush(stdout);
  return 0;
}

int gdbsrvMain(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked
  // signals and only the watcher ever sees them.
  platform::blockStopSignals();
  GdbSrv& server = GdbSrv::getInstance();
  platform::startStopSignalWatcher([](int) {
    // A programming tool that runs now would hold a session (or the erase
    // of --erase-all) and with it the shut-down for as long as it takes:
    // it is ended, and no other is started.
    file_utils_stop_spawns();
    GdbSrv::getInstance().stop();
  });

  int code;
  const int r = server.init(argc, argv);
  if (r == 0) {
    const int runResult = server.run();
    code = server.deInit();
    // A port that cannot be opened or a failed accept loop is a failure.
    if (runResult != 0 && runResult != GDBSRV_INFO_DONE) {
      code = runResult;
    }
  } else if (r == GDBSRV_INFO_DONE) {
    code = 0;
  } else {
    code = r;
  }
  std::fflush(stdout);
  return code;
}
