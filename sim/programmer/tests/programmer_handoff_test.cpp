// The hand-off a debugger makes: close the probe, run the programming tool,
// open again and find the new firmware running.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "driver_harness.h"
#include "elf_builder.h"

extern char** environ;

namespace sim::test {
namespace {

int RunTool(std::vector<std::string> args) {
  args.insert(args.begin(), SIM_PROGRAMMER);
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, SIM_PROGRAMMER, nullptr, nullptr, argv.data(), environ) != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string FirmwareName(OpenProbe& probe, const std::string& elf) {
  auto bytes = probe.read(0x07, FirmwareSymbol(elf, "firmware_name") & ~3u, 8);
  return std::string(reinterpret_cast<const char*>(bytes.data()) +
                     (FirmwareSymbol(elf, "firmware_name") & 3));
}

const std::string kSerial = "SIMPRAVEL0000000000000001";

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
  EXPECT_EQ(calls.substr(0, 19), "--connect\nport=SWD\n");

  OpenProbe probe(lib);
  probe.enterDebug();
  EXPECT_EQ(FirmwareName(probe, "firmware_m3.elf").substr(0, 2), "m3");
  uint32_t counter = FirmwareSymbol("firmware_m3.elf", "counter");
  uint32_t first = probe.read32(counter);
  probe.read32(counter);
  EXPECT_GT(probe.read32(counter), first) << "the new firmware runs";
}

TEST(ProgrammerHandOff, RefusesWhileTheProbeIsOpen) {
  StateDir dir;
  DriverLib lib(SIM_DRIVER_FULL);
  OpenProbe probe(lib);
  std::string log = dir.path + "/tool.log";
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all", "--log", log}), 4);
  EXPECT_NE(ReadText(log).find("in use"), std::string::npos);
}

TEST(ProgrammerHandOff, DamagedFileLeavesTheFlashAlone) {
  StateDir dir;
  {
    DriverLib lib(SIM_DRIVER_FULL);
    OpenProbe probe(lib); // creates the flash image
  }
  std::string flash = dir.path + "/" + kSerial + ".flash";
  std::string before = ReadText(flash);
  std::ofstream(dir.path + "/bad.srec") << "S3070800000011228D\nS3070800000411228E\n";
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--download", dir.path + "/bad.srec", "--log",
                     dir.path + "/tool.log"}),
            5);
  EXPECT_NE(ReadText(dir.path + "/tool.log").find("checksum"), std::string::npos);
  EXPECT_EQ(ReadText(flash), before);

  std::ofstream(dir.path + "/outside.srec") << "S30730000000112295\n";
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--download", dir.path + "/outside.srec"}), 5);
  EXPECT_EQ(ReadText(flash), before);
}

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
    std::remove(log.c_str());
    EXPECT_EQ(RunTool({"--connect", "port=SWD", "--extload", loader, "--download",
                       dir.path + "/ext.srec", "--log", log}),
              c.exit)
        << ReadText(log);
    EXPECT_EQ(ReadText(log).find("Error: cannot use external loader " + loader) !=
                  std::string::npos,
              c.exit != 0)
        << ReadText(log);
  }
}

TEST(ProgrammerHandOff, EraseAllFillsTheFlash) {
  StateDir dir;
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all", "--quietmode"}), 0);
  std::string flash = ReadText(dir.path + "/" + kSerial + ".flash");
  ASSERT_EQ(flash.size(), 0x100000u);
  EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos);
}

TEST(ProgrammerHandOff, FaultKnobAndUnknownProbe) {
  StateDir dir;
  dir.write("p.probe", "fault.programmer_exit = 7\n");
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all"}), 7);
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "sn=NOSUCHPROBE", "--erase", "all"}), 2);
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--bogus"}), 1);
  unsetenv("PRAVEL_SIM_DIR");
  EXPECT_EQ(RunTool({"--connect", "port=SWD", "--erase", "all"}), 3);
}

} // namespace
} // namespace sim::test
