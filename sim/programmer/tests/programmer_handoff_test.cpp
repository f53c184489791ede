// The hand-off a debugger makes: close the probe, run the programming tool,
// open again and find the new firmware running.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "driver_harness.h"
#include "elf_builder.h"
#include "programmer.h"

extern char** environ;

namespace sim::test {
namespace {

// Spawns the tool with `args` after its own path and this process's environment, then polls every
// 10 ms instead of blocking in waitpid, so the timeout can be checked. The result is the exit
// status; -1 when the spawn fails or the tool ends without exiting (a signal), and -2 when it is
// killed after 120 seconds.
int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), SIM_PROGRAMMER);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, SIM_PROGRAMMER, nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  // A tool that waits for something that never comes is a failure of its
  // own (-2), not a test that never ends; the bound is a hang guard only.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > giveUp) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that it is not left as a zombie.
      waitpid(pid, &status, 0);
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The read starts at the symbol's address rounded down to a word, and the string begins at the
// symbol's offset within that word. For example, a symbol at 0x20000106 gives a read from
// 0x20000104, skipping 2 bytes, so 6 of the 8 bytes read can hold the name; the string ends at its
// first zero byte.
std::string FirmwareName(OpenProbe& probe, const std::string& elf) {
  auto bytes = probe.read(0x07, FirmwareSymbol(elf, "firmware_name") & ~3u, 8);
  return std::string(reinterpret_cast<const char*>(bytes.data()) +
                     (FirmwareSymbol(elf, "firmware_name") & 3));
}

// The state directory names the probe's flash image after this serial, as "<serial>.flash".
const std::string kSerial = "SIMPRAVEL0000000000000001";

// The first probe is closed at the end of its block, before the tool runs, because the tool
// refuses with status 4 while the probe is open. After a verified download, a new open must find
// the other image's name and a counter that still grows.
TEST(ProgrammerHandOff, NewImageRunsAtTheNextOpen) {
  StateDir dir;
  DriverLib lib(SIM_DRIVER_FULL);
  {
    OpenProbe probe(lib);
    probe.enterDebug();
    EXPECT_EQ(FirmwareName(probe, "firmware_m4f.elf").substr(0, 3), "m4f");
  }
  std::string log = dir.path + "/tool.log";
  int status = RunTool({"--connect", "port=SWD", "speed=fast", "mode=UR", "reset=hwRst",
                        "--download", std::string(SIM_FIRMWARE_DIR) + "/firmware_m3.srec",
                        "--verify", "--quietmode", "--log", log});
  ASSERT_EQ(status, 0) << ReadText(log);
  EXPECT_NE(ReadText(log).find("verified"), std::string::npos);
  std::string calls = ReadText(dir.path + "/programmer-calls.txt");
  // "--connect\nport=SWD\n" is 19 characters: the tool records its arguments one per line, in the
  // order given.
  EXPECT_EQ(calls.substr(0, 19), "--connect\nport=SWD\n");

  OpenProbe probe(lib);
  probe.enterDebug();
  EXPECT_EQ(FirmwareName(probe, "firmware_m3.elf").substr(0, 2), "m3");
  uint32_t counter = FirmwareSymbol("firmware_m3.elf", "counter");
  // The counter is read three times and only the third value is compared, which leaves the running
  // firmware time to count.
  uint32_t first = probe.read32(counter);
  probe.read32(counter);
  EXPECT_GT(probe.read32(counter), first) << "the new firmware runs";
}

// The probe stays open for the whole test, so the tool must answer with kExitProbeInUse and say
// "in use" in its log.
TEST(ProgrammerHandOff, RefusesWhileTheProbeIsOpen) {
  StateDir dir;
  DriverLib lib(SIM_DRIVER_FULL);
  OpenProbe probe(lib);
  std::string log = dir.path + "/tool.log";
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all", "--log", log}), 4);
  EXPECT_NE(ReadText(log).find("in use"), std::string::npos);
}

// Opening the probe once creates the flash image that later runs are compared against. The tool
// must find a damaged file before it writes anything, so the file keeps every byte.
TEST(ProgrammerHandOff, DamagedFileLeavesTheFlashAlone) {
  StateDir dir;
  {
    DriverLib lib(SIM_DRIVER_FULL);
    OpenProbe probe(lib); // creates the flash image
  }
  std::string flash = dir.path + "/" + kSerial + ".flash";
  std::string before = ReadText(flash);
  // Two records the reader must reject for their checksums; the expected status is kExitBadFile.
  std::ofstream(dir.path + "/bad.srec") << "S3070800000011228D\nS3070800000411228E\n";
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--download", dir.path + "/bad.srec", "--log",
                     dir.path + "/tool.log"}),
            5);
  EXPECT_NE(ReadText(dir.path + "/tool.log").find("checksum"), std::string::npos);
  EXPECT_EQ(ReadText(flash), before);

  // A second file the tool refuses with status 5; again the flash keeps every byte.
  std::ofstream(dir.path + "/outside.srec") << "S30730000000112295\n";
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--download", dir.path + "/outside.srec"}), 5);
  EXPECT_EQ(ReadText(flash), before);
}

// With a loader, the record that the next line writes is taken as 2 bytes for external memory and
// the run succeeds. Given the S-record file itself as a loader, the tool refuses with status 5.
TEST(ProgrammerHandOff, ExternalLoadersTakeTheBytesOutsideFlash) {
  StateDir dir;
  std::ofstream(dir.path + "/ext.srec") << "S30790000000112235\n";
  std::string loader = std::string(SIM_FIRMWARE_DIR) + "/loader_init_ok.elf";
  std::string log = dir.path + "/tool.log";
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--extload", loader, "--download",
                     dir.path + "/ext.srec", "--log", log}),
            0)
      << ReadText(log);
  EXPECT_NE(ReadText(log).find("2 bytes to external memory"), std::string::npos);
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--extload", dir.path + "/ext.srec", "--download",
                     dir.path + "/ext.srec"}),
            5)
      << "not a loader";
}

// Loader files that hold or name far more than their size are refused
// before anything is programmed; a sound one is taken.
TEST(ProgrammerHandOff, ExternalLoadersPastTheBoundsAreRefused) {
  StateDir dir;
  // The same one-record file as in the test above, which a sound loader takes.
  std::ofstream(dir.path + "/ext.srec") << "S30790000000112235\n";
  const struct {
    const char* what;
    std::vector<uint8_t> loader;
    int exit;
  } cases[] = {
      {"1,000 headers over one 64 KiB block", elf32::repeatedHeaders(1000, 64u << 10), 5},
      {"symbols that all name one 1 MiB string, past 64 MiB",
       elf32::repeatedNames(65, [](size_t) { return 0u; }), 5},
      {"one header over the block", elf32::repeatedHeaders(1, 64u << 10), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string loader = dir.path + "/loader.kovlo";
    elf32::writeFile(loader, c.loader);
    const std::string log = dir.path + "/tool.log";
    // The log is removed before each case, so whatever is found in it comes from this run alone.
    std::remove(log.c_str());
    EXPECT_EQ(RunTool({"--connect", "port=SWD", "--extload", loader, "--download",
                       dir.path + "/ext.srec", "--log", log}),
              c.exit)
        << ReadText(log);
    // The refusal message must appear exactly when the exit status is not 0.
    EXPECT_EQ(ReadText(log).find("Error: cannot use external loader " + loader) !=
                  std::string::npos,
              c.exit != 0)
        << ReadText(log);
  }
}

// What the tool is given as a loader but cannot use is refused at once, with
// the reason, and nothing is programmed: it never waits for a FIFO's writer
// nor reads a file past the loader bound, wherever the file stands in the
// list.
TEST(ProgrammerHandOff, LoadersThatAreNoLoaderFilesAreRefusedWithTheirReason) {
  StateDir dir;
  std::ofstream(dir.path + "/ext.srec") << "S30790000000112235\n";
  const std::string good = std::string(SIM_FIRMWARE_DIR) + "/loader_init_ok.elf";
  const std::string folder = dir.path + "/folder.kovlo";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string fifo = dir.path + "/fifo.kovlo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // truncate gives the empty file its size without writing data, so even the 1 GiB file takes
  // almost no disk space.
  auto sparse = [&](const std::string& name, uint64_t size) {
    const std::string path = dir.path + "/" + name;
    std::ofstream(path).close();
    EXPECT_EQ(truncate(path.c_str(), off_t(size)), 0);
    return path;
  };
  // kToolMaxLoaderFileSize + 1 is the smallest size that must be refused.
  const std::string justOver = sparse("over.kovlo", kToolMaxLoaderFileSize + 1);
  const std::string gib = sparse("gib.kovlo", uint64_t{1} << 30);
  const std::string text = dir.path + "/text.kovlo";
  std::ofstream(text) << "not a loader\n";
  const std::string noRecord = std::string(SIM_FIRMWARE_DIR) + "/firmware_m3.elf";
  const struct {
    const char* what;
    std::vector<std::string> loaders;
    std::string refused;
    std::string reason;
  } cases[] = {
      {"a directory", {folder}, folder, "is a directory"},
      {"a FIFO nobody writes", {fifo}, fifo, "not a regular file"},
      {"a FIFO behind a sound loader", {good, fifo}, fifo, "not a regular file"},
      {"one byte past the bound", {justOver}, justOver, "larger than 64 MiB"},
      {"a sparse 1 GiB file", {gib}, gib, "larger than 64 MiB"},
      {"a text file", {text}, text, "not an ELF file"},
      {"an ELF file without a record", {noRecord}, noRecord, "no StorageInfo symbol"},
  };
  const std::string flash = dir.path + "/" + kSerial + ".flash";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = dir.path + "/tool.log";
    std::remove(log.c_str());
    std::vector<std::string> args = {"--connect", "port=SWD", "--extload"};
    args.insert(args.end(), c.loaders.begin(), c.loaders.end());
    args.insert(args.end(), {"--download", dir.path + "/ext.srec", "--log", log});
    // The flash is read before each case and compared after it, so a refused loader must not have
    // programmed anything.
    const std::string before = ReadText(flash);
    EXPECT_EQ(RunTool(args), kExitBadFile) << ReadText(log);
    EXPECT_NE(ReadText(log).find("Error: cannot use external loader " + c.refused + ": " +
                                 c.reason + "\n"),
              std::string::npos)
        << ReadText(log);
    EXPECT_EQ(ReadText(flash), before);
  }
}

// The file to program is read the same way: a directory or a FIFO in its
// place is refused with the reason, at once.
TEST(ProgrammerHandOff, DownloadThatIsNoFileIsRefusedWithTheReason) {
  StateDir dir;
  const std::string folder = dir.path + "/folder.srec";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string fifo = dir.path + "/fifo.srec";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The file to download goes through the same checks, and the reasons match those given for
  // loaders.
  for (const auto& [path, reason] : {std::pair<std::string, std::string>{folder, "is a directory"},
                                     {fifo, "not a regular file"}}) {
    SCOPED_TRACE(path);
    const std::string log = dir.path + "/tool.log";
    EXPECT_EQ(RunTool({"--connect", "port=SWD", "--download", path, "--log", log}), kExitBadFile);
    EXPECT_NE(ReadText(log).find("Error: cannot read " + path + ": " + reason), std::string::npos)
        << ReadText(log);
  }
}

// The knob that makes the tool never finish: it holds the probe, says so
// with its process id, and ends only by a signal.
TEST(ProgrammerHandOff, HangKnobWaitsUntilASignalEndsTheTool) {
  // The fault knob goes into the probe's file in the state directory. The tool is spawned here
  // instead of through RunTool, which would wait for it to end.
  StateDir dir;
  dir.write("p.probe", "fault.programmer_hang = yes\n");
  std::vector<std::string> args = {SIM_PROGRAMMER, "--connect", "port=SWD", "--erase", "all"};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, SIM_PROGRAMMER, nullptr, nullptr, argv.data(), environ), 0);
  const std::string pidFile = dir.path + "/programmer.pid";
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls until the pid file holds a complete line, giving up after 60 seconds.
  while (ReadText(pidFile).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The tool writes its own process id, followed by a newline, into programmer.pid.
  EXPECT_EQ(ReadText(pidFile), std::to_string(pid) + "\n");
  int status = 0;
  // With WNOHANG, a result of 0 means the child has not ended yet.
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the tool is still waiting";
  kill(pid, SIGTERM);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // The tool must end by SIGTERM itself, not by exiting from a handler.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

// No probe was opened in this test: erasing all must still produce a 0x100000-byte (1 MiB) image
// in which every byte is 0xFF.
TEST(ProgrammerHandOff, EraseAllFillsTheFlash) {
  StateDir dir;
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all", "--quietmode"}), 0);
  std::string flash = ReadText(dir.path + "/" + kSerial + ".flash");
  ASSERT_EQ(flash.size(), 0x100000u);
  EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
}

TEST(ProgrammerHandOff, FaultKnobAndUnknownProbe) {
  StateDir dir;
  // A fault.programmer_exit knob makes the tool end with the status it names.
  dir.write("p.probe", "fault.programmer_exit = 7\n");
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all"}), 7);
  // With the knob still set, an unknown serial gives kExitNoProbe (2), not 7.
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "sn=NOSUCHPROBE", "--erase", "all"}), 2);
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--bogus"}), 1);
  // Removing the state directory's variable from this process's environment also removes it from
  // every tool spawned afterwards, which then exits with kExitNoState.
  unsetenv("PRAVEL_SIM_DIR");
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all"}), 3);
}

} // namespace
} // namespace sim::test
