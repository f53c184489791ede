// The programming tool's command line.
#include <gtest/gtest.h>

#include "programmer.h"

namespace sim {
namespace {

// The command line the server uses for a download: the port, mode and reset values land in their
// fields, --quietmode sets quiet, and verify stays false because --verify is absent.
TEST(ProgrammerArgs, DownloadVectorOfTheServer) {
  ProgrammerArgs a;
  std::string error;
  ASSERT_TRUE(
      ParseProgrammerArgs({"--connect", "port=SWD", "speed=fast", "mode=UR", "reset=hwRst",
                           "--download", "/tmp/x.srec", "--quietmode", "--log", "/tmp/x.log"},
                          a, error))
      << error;
  EXPECT_EQ(a.port, "SWD");
  EXPECT_EQ(a.mode, "UR");
  EXPECT_EQ(a.reset, "hwRst");
  EXPECT_EQ(a.download, "/tmp/x.srec");
  EXPECT_TRUE(a.quiet);
  EXPECT_FALSE(a.verify);
  EXPECT_EQ(a.log, "/tmp/x.log");
}

// Every optional part at once: freq and ap parse as numbers, sn becomes the serial, the bare word
// shared is a flag, "--erase all" sets eraseAll, and --extload takes each following word up to the
// next option.
TEST(ProgrammerArgs, EveryOptionalPart) {
  ProgrammerArgs a;
  std::string error;
  ASSERT_TRUE(
      ParseProgrammerArgs({"--connect", "port=JTAG", "speed=fast", "freq=4000", "sn=ABC", "ap=1",
                           "mode=HOTPLUG", "shared", "--erase", "all", "--extload", "a.kovlo",
                           "b.kovlo", "--download", "f.srec", "--verify", "--log", "l.log"},
                          a, error))
      << error;
  EXPECT_EQ(a.frequency, 4000u);
  EXPECT_EQ(a.serial, "ABC");
  EXPECT_EQ(a.ap, 1u);
  EXPECT_TRUE(a.shared);
  EXPECT_TRUE(a.eraseAll);
  EXPECT_EQ(a.externalLoaders, (std::vector<std::string>{"a.kovlo", "b.kovlo"}));
  EXPECT_TRUE(a.verify);
}

// Each command line must be refused with a non-empty error: none at all, no --connect, no port or
// an unknown one, a non-numeric freq, an erase other than all, an option without its value
// (--download followed at once by --log counts as one), --verify with nothing to download, and an
// unknown option.
TEST(ProgrammerArgs, BadCommandLinesAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--download", "f.srec"},
      {"--connect", "speed=fast"},
      {"--connect", "port=USB"},
      {"--connect", "port=SWD", "freq=fast"},
      {"--connect", "port=SWD", "--erase", "sector"},
      {"--connect", "port=SWD", "--erase"},
      {"--connect", "port=SWD", "--verify"},
      {"--connect", "port=SWD", "--download", "--log", "x"},
      {"--connect", "port=SWD", "--extload"},
      {"--connect", "port=SWD", "--frobnicate"},
  };
  for (const auto& args : cases) {
    ProgrammerArgs a;
    std::string error;
    // The argument count in the message tells which case failed.
    EXPECT_FALSE(ParseProgrammerArgs(args, a, error)) << args.size();
    EXPECT_FALSE(error.empty());
  }
}

} // namespace
} // namespace sim
