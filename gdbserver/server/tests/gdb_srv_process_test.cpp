// The server as a process: start-up, stop signals, exit statuses, the end of
// a non-persistent server. Each test starts its own server on a free port.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "rsp_client.h"
#include "server_process.h"
#include "server/gdb_srv.h"
#include "server/result_codes.h"
#include "server/sockets.h"

extern char** environ;

namespace {

// kServer is the build whose device is steered by the SCRIPTED_* environment entries passed to
// ServerProcess; kProduct is used where the test needs the product's own behaviour, such as its
// information options or a missing driver library.
const char* kServer = SCRIPTED_SERVER_PATH;
const char* kProduct = PRODUCT_SERVER_PATH;

} // namespace

TEST(GdbSrvProcess, StopSignalWhileWaitingShutsDownInOrder) {
  // Both stop signals must take the same orderly path. Each loop pass starts a fresh server on a
  // newly chosen port, so one pass's teardown cannot disturb the next.
  for (int sig : {SIGINT, SIGTERM}) {
    const uint16_t port = freeLoopbackPort();
    ServerProcess server(kServer, {"-p", std::to_string(port)});
    ASSERT_TRUE(server.waitOutput("Waiting for debugger connection...")) << server.output();
    // The clock starts just before the signal, so the 2500 ms bound measures only the reaction to
    // the stop and not the start-up.
    const auto t = Clock::now();
    server.signal(sig);
    // The loop itself notices within 100 ms; the margin is for slow
    // sanitizer builds on a busy machine. Timed to the server's last line,
    // not to the end of the process: what a sanitizer checks at exit takes
    // seconds of its own on a loaded machine.
    ASSERT_TRUE(server.waitOutput("Exit.\n")) << server.output();
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(),
              2500);
    // The status is read only after "Exit." was seen. Exit code 0 means a stop signal counts as a
    // normal end, not as a failure.
    const int status = server.waitExit();
    EXPECT_EQ(exitCode(status), 0) << server.output();
    const std::string out = server.output();
    // The banner and the device line show start-up had finished before the signal; "Shutting
    // down..." and "Exit." show the shutdown ran to its end.
    EXPECT_NE(out.find("Orvandt Pravel GDB server. Version 7.8.0"), std::string::npos);
    EXPECT_NE(out.find("Pravel device initialization OK\n"), std::string::npos);
    EXPECT_NE(out.find("Shutting down...\n"), std::string::npos);
    EXPECT_NE(out.find("Exit.\n"), std::string::npos);
  }
}

TEST(GdbSrvProcess, StopSignalBeforeTheSocketExistsStillStops) {
  const uint16_t port = freeLoopbackPort();
  // The device connects until the stop has been taken, however late the
  // signal leaves here.
  ServerProcess server(kServer, {"-p", std::to_string(port)},
                       {"SCRIPTED_DEVICE_INIT_UNTIL_STOP=1"});
  // The options banner is printed before the device connects, so a signal sent right after it
  // arrives before any socket exists.
  ASSERT_TRUE(server.waitOutput("Starting server with the following options:"));
  server.signal(SIGINT); // while the device connects
  const int status = server.waitExit();
  EXPECT_EQ(exitCode(status), 0) << server.output();
  // The listening message never appears: the stop is taken during the device connection, and the
  // server still ends with status 0.
  EXPECT_EQ(server.output().find("Waiting for debugger connection..."), std::string::npos);
}

TEST(GdbSrvProcess, SecondStopSignalEndsTheShutDownAtOnce) {
  const uint16_t port = freeLoopbackPort();
  // A 5000 ms device deinit delay keeps the first shutdown busy long enough for the second signal
  // to land inside it.
  ServerProcess server(kServer, {"-p", std::to_string(port)},
                       {"SCRIPTED_DEVICE_DEINIT_DELAY_MS=5000"});
  ASSERT_TRUE(server.waitOutput("Waiting for debugger connection..."));
  server.signal(SIGINT);
  ASSERT_TRUE(server.waitOutput("Shutting down..."));
  server.signal(SIGINT);
  // The 4000 ms limit is shorter than the 5000 ms deinit delay, so exiting within it proves the
  // delay was cut short. The assertion message reads a -1 from waitExit as "still running".
  const int status = server.waitExit(4000);
  ASSERT_NE(status, -1) << "the second signal did not end the process";
  // Death by SIGINT itself, rather than an exit code, shows the second signal ended the process
  // directly instead of letting shutdown finish.
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST(GdbSrvProcess, BusyPortIsReportedWithAFailureStatus) {
  // A ServerSocket built with port 0 takes some free port and holds it for the whole test, so the
  // server's own listen on that port fails.
  ServerSocket occupant(0);
  ServerProcess server(kServer, {"-p", std::to_string(occupant.getPort())});
  const int status = server.waitExit();
  // 255 is the start-up failure status here, and the message both names the busy port and suggests
  // -p.
  EXPECT_EQ(exitCode(status), 255) << server.output();
  EXPECT_NE(server.output().find("Failure starting GDB server: TCP port " +
                                 std::to_string(occupant.getPort()) +
                                 " not available.\nAnother program may be listening on it: "
                                 "choose another port with -p <port number>.\n"),
            std::string::npos)
      << server.output();
}

TEST(GdbSrvProcess, DeviceConnectionFailureEndsWithItsResult) {
  // The scripted device returns 17 from init, and the same 17 is expected as the exit code: the
  // device's result is passed through unchanged.
  ServerProcess server(kServer, {"-p", std::to_string(freeLoopbackPort())},
                       {"SCRIPTED_DEVICE_INIT_RESULT=17"});
  const int status = server.waitExit();
  EXPECT_EQ(exitCode(status), 17);
  const std::string out = server.output();
  EXPECT_NE(out.find("\nError in initializing Pravel device.\nReason: Pravel:  not found.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Waiting for debugger connection..."), std::string::npos);
}

TEST(GdbSrvProcess, CommandLineErrorsEndWithTheirStatus) {
  // Each case pairs arguments with an exit code and an output fragment. Parser-level errors give
  // 1, rejected values give 0xFD, and help gives 0.
  const struct {
    std::vector<std::string> args;
    int code; // 1: the parser's own report; 0xFD: GDBSRV_E_CONFIG 0x8004FFFD
    const char* text;
  } cases[] = {
      {{"--no-such-option"}, 1, "PARSE ERROR: Argument: --no-such-option"},
      {{"-p"}, 1, "PARSE ERROR: Argument: -p (--port-number)"},
      {{"-p", "0x10"}, 1, "PARSE ERROR: Argument: -p (--port-number)"},
      {{"-p", "70000"},
       0xFD,
       "ERROR: Port number 70000 is outside 1-65535. Argument: -p (--port-number)\n"},
      {{"-p", "0"}, 0xFD, "ERROR: Port number 0 is outside 1-65535. Argument: -p"},
      {{"-c", "/nonexistent-folder/server.cfg"},
       0xFD,
       "ERROR: Error in opening config file: No such file or directory. "
       "Argument: /nonexistent-folder/server.cfg\n"},
      // Help and version end the program before it starts serving.
      {{"--help"},
       0,
       "     TCP port number for GDB client (listens on 127.0.0.1 only)\n"
       "     (default: 61234)\n"},
      {{"-h"}, 0, "     Logging level between 0 to 31\n     (default: 31)\n"},
  };
  for (const auto& c : cases) {
    ServerProcess server(kServer, c.args);
    // The first argument is streamed into a failure message so a failing case can be told apart.
    EXPECT_EQ(exitCode(server.waitExit()), c.code) << c.args[0];
    EXPECT_NE(server.output().find(c.text), std::string::npos) << server.output();
    // No case reaches the listening stage, whether it is an error or help.
    EXPECT_EQ(server.output().find("Waiting for debugger connection"), std::string::npos);
  }
}

TEST(GdbSrvProcess, MissingProgrammingToolStopsTheStartUp) {
  // The empty directory stands for a tool path without the programmer CLI. mkdir's result is not
  // checked, so the test also proceeds when the directory already exists.
  const std::string empty = toolDir() + "/empty";
  mkdir(empty.c_str(), 0700);
  ServerProcess server(kServer, {"-p", std::to_string(freeLoopbackPort()), "-qp", empty});
  EXPECT_EQ(exitCode(server.waitExit()), 255);
  const std::string out = server.output();
  EXPECT_NE(out.find("Missing application QuorraTessaroProgrammer in \"" + empty +
                     "/Quorra_Programmer_CLI\". Use -qp <path>\n"),
            std::string::npos)
      << out;
  // The tool check comes before device initialization, since the OK line never appears.
  EXPECT_EQ(out.find("Pravel device initialization OK"), std::string::npos);
}

TEST(GdbSrvProcess, InformationalOptionsPrintAndEndTheProgram) {
  ServerProcess licenses(kProduct, {"--licenses"});
  EXPECT_EQ(exitCode(licenses.waitExit()), 0);
  // rfind with position 0 returns 0 only when the output starts with the text, so this asserts
  // that the heading is the first thing printed.
  EXPECT_EQ(
      licenses.output().rfind("Orvandt Pravel GDB server is powered by following softwares\n", 0),
      0u)
      << licenses.output();
  EXPECT_NE(licenses.output().find("libelf"), std::string::npos);
  // A tool directory without loaders: the empty list, the reason as an
  // error line, and a failure status.
  ServerProcess loaders(kProduct, {"--ext-memory-loaders"});
  // The status is 0xFD even though the XML document is still printed, with an empty list.
  EXPECT_EQ(exitCode(loaders.waitExit()), 0xFD);
  EXPECT_EQ(
      loaders.output().rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ext-memory-loaders>\n"
                             "</ext-memory-loaders>\n",
                             0),
      0u)
      << loaders.output();
  EXPECT_NE(loaders.output().find("ERROR: No external loader directory 'ExternalLoader'"),
            std::string::npos)
      << loaders.output();
}

TEST(GdbSrvProcess, EraseAllEndsWithTheEraseResult) {
  const struct {
    const char* eraseResult;
    int code;
  } cases[] = {{"0", 0}, {"-1", 255}};
  for (const auto& c : cases) {
    ServerProcess server(kServer, {"-p", std::to_string(freeLoopbackPort()), "--erase-all"},
                         {std::string("SCRIPTED_DEVICE_ERASE_RESULT=") + c.eraseResult});
    EXPECT_EQ(exitCode(server.waitExit()), c.code) << server.output();
    const std::string out = server.output();
    // With --erase-all the server erases and ends without serving, yet it still prints "Exit.".
    EXPECT_EQ(out.find("Waiting for debugger connection"), std::string::npos);
    EXPECT_NE(out.find("Exit.\n"), std::string::npos);
    EXPECT_EQ(out.find("Failed to erase the device") != std::string::npos, c.code != 0);
  }
}

// A server without -e ends when its last client leaves, not its first.
TEST(GdbSrvProcess, NonPersistentServerEndsWithItsLastSession) {
  const uint16_t port = freeLoopbackPort();
  ServerProcess server(kServer, {"-p", std::to_string(port)});
  ASSERT_TRUE(server.waitOutput("Waiting for debugger connection..."));
  {
    RspClient a(port);
    ASSERT_TRUE(server.waitOutput("Debugger connected"));
    // b connects while a is still open, and both get the stop reply to "?", so two sessions are
    // served at the same time.
    RspClient b(port);
    EXPECT_REPLY(a, "?", "+$S05#b8");
    EXPECT_REPLY(b, "?", "+$S05#b8");
    a.close();
    // The 200 ms pause lets the server react to a's close. waitExit(10) returning -1 means the
    // process is still running.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(server.waitExit(10), -1) << "a second client is still connected";
    EXPECT_REPLY(b, "qC", "+$QC1#c5");
  }
  // Leaving the block destroys b, the last client, which should end the server with status 0.
  EXPECT_EQ(exitCode(server.waitExit()), 0) << server.output();
}

TEST(GdbSrvProcess, PersistentServerWaitsForTheNextClient) {
  const uint16_t port = freeLoopbackPort();
  // -e keeps the server alive: two clients connect in turn and each disconnects at the end of its
  // loop pass, yet only SIGINT ends the process.
  ServerProcess server(kServer, {"-p", std::to_string(port), "-e"});
  ASSERT_TRUE(server.waitOutput("Waiting for debugger connection..."));
  for (int i = 0; i < 2; ++i) {
    RspClient client(port);
    EXPECT_REPLY(client, "?", "+$S05#b8");
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server.waitExit(10), -1);
  server.signal(SIGINT);
  EXPECT_EQ(exitCode(server.waitExit()), 0);
}

TEST(GdbSrvProcess, ProductWithoutAProbeDriverReportsTheConnectionFailure) {
  // Run where no driver library can be found.
  ServerProcess server(kProduct, {"-p", std::to_string(freeLoopbackPort())});
  const int status = server.waitExit();
  // Status 2, with the "DLL error" reason, is what a missing driver library produces on this path.
  EXPECT_EQ(exitCode(status), 2) << server.output();
  const std::string out = server.output();
  EXPECT_NE(out.find("\nError in initializing Pravel device.\nReason: Pravel DLL error.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("Waiting for debugger connection..."), std::string::npos);
}

TEST(GdbSrvProcess, LogFileRecordsSessionsInItsLineFormat) {
  const uint16_t port = freeLoopbackPort();
  // The process id in the file name keeps concurrent runs of the test from writing to the same
  // log.
  const std::string logFile =
      testing::TempDir() + "gdbsrv_log_" + std::to_string(getpid()) + ".log";
  ServerProcess server(kServer, {"-p", std::to_string(port), "-e", "-f", logFile});
  ASSERT_TRUE(server.waitOutput("Waiting for debugger connection..."));
  {
    RspClient client(port);
    // A lone '-' goes ahead of the frame. The server still answers with the ack and the stop
    // reply, and it logs one warning that it ignored the '-'.
    client.send("-" + rspFrame("?"));
    // read(8) takes exactly the eight bytes of "+" plus the reply frame.
    EXPECT_EQ(client.read(8), "+$S05#b8");
  }
  // Waiting for the cleanup line ensures the session has ended and been logged before the stop
  // signal.
  ASSERT_TRUE(server.waitOutput("Cleanup session: 1"));
  server.signal(SIGINT);
  EXPECT_EQ(exitCode(server.waitExit()), 0);
  std::ifstream f(logFile);
  std::stringstream s;
  s << f.rdbuf();
  const std::string log = s.str();
  std::remove(logFile.c_str());
  // Each entry is a regex for "] function():  message" with two spaces. Brackets, parentheses and
  // dots are escaped, and \d+ stands for the connection number.
  const char* lines[] = {
      R"(\] init\(\):  Orvandt Pravel GDB server\. Version 7\.8\.0)",
      R"(\] handleSessionEvent\(\):  GdbSessionManager, session started: 1\n)",
      R"(\] read\(\):  <\d+> Rx: -\$\?#3f\n)",
      R"(\] write\(\):  <\d+> Tx: \$S05#b8\n)",
      R"(\] run\(\):  GDB session terminated: Client connection lost\n)",
      R"(\] cleanup\(\):  Cleanup session: 1\n)",
      R"(\] ~GdbSession\(\):  GDB session disposed: 1\n)",
      R"(\] deInit\(\):  GdbSrv, deInit exit\.\n)",
  };
  for (const char* line : lines) {
    EXPECT_TRUE(std::regex_search(log, std::regex(line))) << line << "\n" << log;
  }
  // Every line starts with a bracket, space-padded seconds with three decimals, then a function
  // name with "():" and two spaces.
  EXPECT_TRUE(std::regex_search(log, std::regex(R"((^|\n)\[ *\d+\.\d{3}\] \w+\(\):  )")));
  size_t warnings = 0;
  // The search restarts one character past each hit, counting every occurrence; exactly one is
  // expected for the single '-'.
  for (size_t at = log.find("Ignoring a '-'"); at != std::string::npos;
       at = log.find("Ignoring a '-'", at + 1)) {
    ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
}

// The configuration is parsed in-process. The trace port defaults to the GDB port plus one, so
// 3333 gives 3334, unless -z sets it, as 4300 does.
TEST(GdbSrvConfig, TracePortFollowsTheGdbPortUnlessGiven) {
  const struct {
    std::vector<std::string> args;
    int port;
    int swoPort;
  } cases[] = {
      {{}, 61234, 61235},
      {{"-p", "3333"}, 3333, 3334},
      {{"--port-number", "4242", "-z", "4300"}, 4242, 4300},
  };
  for (const auto& c : cases) {
    GdbSrv server;
    // -qp toolDir() is put first so the tool check passes. argv points into store's strings, which
    // must outlive the call.
    std::vector<std::string> store{"pravel-gdbserver", "-qp", toolDir()};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& a : store) {
      argv.push_back(a.data());
    }
    ASSERT_EQ(server.initConfigParams(static_cast<int>(argv.size()), argv.data()), 0);
    EXPECT_EQ(server.portNumber, c.port);
    EXPECT_EQ(server.swoPort, c.swoPort);
    // With none of these options given: not persistent, and log level 31.
    EXPECT_FALSE(server.persistent);
    EXPECT_EQ(server.logLevel, 31);
  }
}

TEST(GdbSrvConfig, InstalledConfigurationStepReplacesTheBuiltInOne) {
  int calls = 0;
  // The installed step replaces the command-line parsing in initConfigParams. The lambda captures
  // calls by reference, so it is cleared below before calls goes out of scope.
  GdbSrv::setConfigStep([&calls](GdbSrv& server, int argc, char** argv) -> int32_t {
    ++calls;
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[1], "--anything-the-program-knows");
    server.portNumber = 4444;
    return 0;
  });
  GdbSrv server;
  std::string program = "pravel-gdbserver";
  std::string option = "--anything-the-program-knows";
  char* argv[] = {program.data(), option.data()};
  EXPECT_EQ(server.initConfigParams(2, argv), 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(server.portNumber, 4444);
  // The step is set through a static call, not on one object, so it is reset to keep it from
  // reaching later tests.
  GdbSrv::setConfigStep(nullptr);
  // Without one, the command line is the step.
  std::string qp = "-qp";
  std::string dir = toolDir();
  std::string port = "-p";
  std::string number = "4321";
  char* line[] = {program.data(), qp.data(), dir.data(), port.data(), number.data()};
  GdbSrv plain;
  EXPECT_EQ(plain.initConfigParams(5, line), 0);
  EXPECT_EQ(plain.portNumber, 4321);
  EXPECT_EQ(plain.swoPort, 4322);
  EXPECT_EQ(plain.quorratessaroprogrammerPath, dir);
  // A temporary directory is chosen even though no option names one.
  EXPECT_NE(plain.tempPath[0], '\0') << "a temporary directory is always chosen";
}

TEST(GdbSrvConfig, ConnectionSettingsCarryTheServerSettings) {
  GdbSrv server;
  // serialNumber and tempPath are fixed char arrays; snprintf with sizeof keeps each copy inside
  // its array.
  std::snprintf(server.serialNumber, sizeof server.serialNumber, "%s", "SN123");
  std::snprintf(server.tempPath, sizeof server.tempPath, "%s", "/tmp/x");
  server.quorratessaroprogrammerPath = "/opt/tool";
  // 7 is set to show that any non-zero swd becomes true in the settings.
  server.swd = 7;
  server.apid = 2;
  server.frequency = 4000;
  server.pendHaltTimeout = 2.5;
  server.attach = true;
  server.preserveTemps = true;
  server.extload.emplace_back("/l/a.ldr", false);
  // The second entry is built with its init flag set, which isInit reports below.
  server.extload.emplace_back("/l/b.ldr", true);
  const ConnectionSettings s = server.connectionSettings();
  EXPECT_EQ(s.serialNumber, "SN123");
  EXPECT_EQ(s.quorratessaroprogrammerPath, "/opt/tool");
  EXPECT_TRUE(s.swd) << "any non-zero value means SWD";
  EXPECT_EQ(s.apid, 2);
  EXPECT_EQ(s.frequency, 4000);
  EXPECT_EQ(s.tempPath, "/tmp/x");
  EXPECT_EQ(s.pendHaltTimeout, 2.5);
  EXPECT_TRUE(s.attach);
  EXPECT_TRUE(s.preserveTemps);
  // verify is never set on the server, so the settings carry false.
  EXPECT_FALSE(s.verify);
  ASSERT_EQ(s.extload.size(), 2u);
  EXPECT_EQ(s.extload[1].getPath(), "/l/b.ldr");
  EXPECT_TRUE(s.extload[1].isInit());
}
