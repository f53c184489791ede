// The monitor commands against a recording target device and trace server:
// exact reply texts and results, the device operation each command asks
// for, and the refusals that must never reach the target. The probe gate
// stays closed here, so every probe command sees "no probe open".
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "modules/debug_modules.h"
#include "monitor_test_doubles.h"
#include "server/dbg_log.h"

namespace {

// Each test gets a fresh device, trace server and module. SetUp hands the module layer a pointer
// to this fixture's trace object through a static setter, so TearDown must clear it before `trace`
// is destroyed; otherwise a later test would reach a dead object.
class MonitorCommands : public ::testing::Test {
protected:
  void SetUp() override { MonitorModule::setTraceControl(&trace); }
  void TearDown() override { MonitorModule::setTraceControl(nullptr); }

  // Runs `command` the way the session hands it over: the table index and
  // the text behind the name and its separator, "\n" included.
  int Run(int index, const std::string& args) {
    // The module overwrites `reply` on every call, so each check reads only the last command's
    // text.
    return module.handle_target_monitor_command(index, args, reply);
  }

  FakeMonitorDevice device;
  FakeTraceControl trace;
  // The lambda captures `this` and reads these two fields on every vendor command, so a test can
  // change them between runs without rebuilding the module.
  uint32_t vendorIdentity = 0x20;
  bool vendorOk = true;
  QuorraMonitorModule module{&device, 0, [this](uint32_t& id) {
                               id = vendorIdentity;
                               return vendorOk;
                             }};
  std::string reply;
};

// The position of each name is the index that the MONITOR_* constants pass to Run. Ten entries
// means 0 to 9 are valid, which is why index 10 is out of range further down.
TEST_F(MonitorCommands, TableHasTenNamesInOrder) {
  int count = 0;
  const char* const* names = module.getMonitorCommands(count);
  ASSERT_EQ(count, 10);
  const char* expected[] = {
      "help",      "reset",    "flash mass_erase", "flash set_parallelism_mode",
      "led blink", "ReadAPEx", "ReadMemAP",        "vendor",
      "halt",      "swv"};
  for (int i = 0; i < count; ++i)
    EXPECT_STREQ(names[i], expected[i]) << i;
}

// The list leaves out "vendor", the maker check, although the table holds it.
const char kHelpList[] = "Supported monitor commands are:\nhelp\nreset\nflash mass_erase\n"
                         "flash set_parallelism_mode\nled blink\nReadAPEx\nReadMemAP\nhalt\nswv\n"
                         "Type \"monitor help <command>\" for a command's syntax.\n";

TEST_F(MonitorCommands, HelpListsEveryCommandButTheMakerCheck) {
  EXPECT_EQ(Run(MONITOR_HELP, ""), 0);
  EXPECT_EQ(reply, kHelpList);
  // Text made only of blanks and the newline counts as no argument, the same as the empty text.
  EXPECT_EQ(Run(MONITOR_HELP, " \n"), 0);
  EXPECT_EQ(reply, kHelpList);
}

TEST_F(MonitorCommands, HelpOfOneCommandShowsItsSyntax) {
  struct Case {
    std::string args;
    std::string reply;
  };
  const Case cases[] = {
      {"reset\n", "Usage: monitor reset [hardware|core]\n"},
      {"swv\n", "Usage: monitor swv start <clock>|stop|info\n"},
      {"help\n", "Usage: monitor help [<command>]\n"},
      // Names of two words, also with more blanks between them.
      {"flash mass_erase\n", "Usage: monitor flash mass_erase\n"},
      {"led   blink\n", "Usage: monitor led blink\n"},
      {"ReadAPEx\n", "Usage: monitor ReadAPEx apBaseAddress regAddr\n"},
      {"ReadMemAP\n", "Usage: monitor ReadMemAP apBaseAddress address numItems flags\n"},
      // A name the list does not show, or no command, gives the list.
      {"vendor\n", std::string("No monitor command \"vendor\"\n") + kHelpList},
      {"me please\n", std::string("No monitor command \"me please\"\n") + kHelpList},
      {"resetx\n", std::string("No monitor command \"resetx\"\n") + kHelpList},
      // A long text is cut, so the list still fits GDB's packet.
      {std::string(5000, 'x') + "\n",
       "No monitor command \"" + std::string(64, 'x') + "...\"\n" + kHelpList},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(MONITOR_HELP, c.args), 0) << c.args;
    // Usage replies are checked only as a prefix, followed by exactly one more line. For "reset\n"
    // the reply starts with the usage line, and the first '\n' after it must be the reply's last
    // character.
    if (c.reply.back() == '\n' && c.reply.rfind("Usage: ", 0) == 0) {
      // The syntax line first, then one line of what the command does.
      EXPECT_EQ(reply.rfind(c.reply, 0), 0u) << c.args << reply;
      EXPECT_EQ(reply.find('\n', c.reply.size()), reply.size() - 1) << c.args << reply;
    } else {
      EXPECT_EQ(reply, c.reply) << c.args;
    }
  }
  int count = 0;
  const char* const* names = module.getMonitorCommands(count);
  for (int i = 0; i < count; ++i) {
    // Help for "vendor" gives the not-found text plus the list, already checked above, so its
    // syntax is not expected.
    if (i == MONITOR_VENDOR)
      continue;
    // Two-word names such as "flash mass_erase" go in as they stand in the table.
    Run(MONITOR_HELP, std::string(names[i]) + "\n");
    EXPECT_EQ(reply.rfind(std::string("Usage: monitor ") + names[i], 0), 0u) << names[i];
  }
}

TEST_F(MonitorCommands, ResetKindsAndTheirTexts) {
  static const char kUnknownReset[] =
      "Unknown reset option\nUsage: monitor reset [hardware|core]\n";
  struct Case {
    std::string args;
    // The three kinds the device receives are: no option or "\n" gives 1, "hardware" gives 2,
    // "core" gives 0.
    int kind; // -1: no reset asked for
    const char* success;
    const char* failure;
  };
  const Case cases[] = {
      {"", 1, "Quorra Successfully completed reset operation (System reset)\n",
       "Reset operation failure (System reset)\n"},
      {"\n", 1, "Quorra Successfully completed reset operation (System reset)\n",
       "Reset operation failure (System reset)\n"},
      {"hardware\n", 2, "Quorra Successfully completed reset operation (Hardware reset)\n",
       "Reset operation failure (Hardware reset)\n"},
      {"core\n", 0, "Quorra Successfully completed reset operation (Core reset)\n",
       "Reset operation failure (Core reset)\n"},
      // The option is compared whole: a second blank, a longer word or a
      // second word is not a reset kind.
      {" core\n", -1, kUnknownReset, kUnknownReset},
      {"corex\n", -1, kUnknownReset, kUnknownReset},
      {"core now\n", -1, kUnknownReset, kUnknownReset},
      {"halt\n", -1, kUnknownReset, kUnknownReset},
      {"x\n", -1, kUnknownReset, kUnknownReset},
  };
  for (const Case& c : cases) {
    // Each option runs once with the device succeeding and once failing, and the device's result
    // is expected back as the command's result.
    for (int result : {0, -1}) {
      // Cleared so each run's single recorded reset is checked alone.
      device.resets.clear();
      device.resetResult = result;
      const int r = Run(MONITOR_RESET, c.args);
      // A refused option returns -1 with the same text whatever the device would answer, and no
      // reset reaches the device.
      if (c.kind < 0) {
        EXPECT_EQ(r, -1) << c.args;
        EXPECT_TRUE(device.resets.empty()) << c.args;
        EXPECT_EQ(reply, c.failure) << c.args;
        continue;
      }
      EXPECT_EQ(device.resets, std::vector<int>{c.kind}) << c.args;
      EXPECT_EQ(r, result) << c.args;
      EXPECT_EQ(reply, result == 0 ? c.success : c.failure) << c.args;
    }
  }
}

TEST_F(MonitorCommands, MassEraseAsksTheDeviceAndReportsItsResult) {
  EXPECT_EQ(Run(MONITOR_FLASH_MASS_ERASE, ""), 0);
  EXPECT_EQ(reply, "Completed Mass erase of all pages\n");
  device.eraseResult = -1;
  EXPECT_EQ(Run(MONITOR_FLASH_MASS_ERASE, ""), -1);
  EXPECT_EQ(reply, "Mass erase failure\n");
  // The failing run still called the device, so both runs are counted.
  EXPECT_EQ(device.erases, 2);
}

TEST_F(MonitorCommands, ParallelismModeIsAcceptedAndDoesNothing) {
  EXPECT_EQ(Run(MONITOR_FLASH_SET_PARALLELISM_MODE, "x16\n"), 0);
  EXPECT_EQ(reply, "Redundant argument set parallelism\n");
  // The argument is ignored and neither a reset nor an erase is asked of the device.
  EXPECT_TRUE(device.resets.empty());
  EXPECT_EQ(device.erases, 0);
}

TEST_F(MonitorCommands, HaltFailureIsAFailure) {
  EXPECT_EQ(Run(MONITOR_HALT, ""), 0);
  EXPECT_EQ(reply, "Trying to halt core...\n");
  // Any nonzero halt result becomes -1, not the device's own value. The "Trying" line stays ahead
  // of the failure line.
  device.haltResult = 18;
  EXPECT_EQ(Run(MONITOR_HALT, ""), -1);
  EXPECT_EQ(reply, "Trying to halt core...\nHalt operation failure\n");
  EXPECT_EQ(device.halts, 2);
}

TEST_F(MonitorCommands, MakerCheckFailureIsAFailure) {
  EXPECT_EQ(Run(MONITOR_VENDOR, ""), 0);
  EXPECT_EQ(reply, "Vendor JEP106ID = 0x20\n");
  vendorOk = false;
  EXPECT_EQ(Run(MONITOR_VENDOR, ""), -1);
  EXPECT_EQ(reply, "Could not verify Orvandt device! Abort connection.\n");
  // A module made without a check never claims the chip.
  QuorraMonitorModule unchecked(&device, 0);
  // With no check function the command fails with the same text as a failed check.
  EXPECT_EQ(unchecked.handle_target_monitor_command(MONITOR_VENDOR, "", reply), -1);
  EXPECT_EQ(reply, "Could not verify Orvandt device! Abort connection.\n");
}

TEST_F(MonitorCommands, SwvStartTakesKiloHertzInHex) {
  static const char kSwvRefused[] =
      "Invalid argument\nUsage: monitor swv start <clock>|stop|info\n";
  struct Case {
    const char* args;
    int result;
    const char* reply;
    // The clock is stored in Hz: the hex argument is kHz times 1000. For example 3e8 is 1000 kHz,
    // giving 1000000, and 2000 is 8192 kHz, giving 8192000.
    uint32_t clock; // 0: none set
  };
  const Case cases[] = {
      {"start 3e8\n", 0, "OK\n", 1000000},
      {"start 2000\n", 0, "OK\n", 8192000},
      {"start 0x3E8\n", 0, "OK\n", 1000000},
      {"start 418937\n", 0, "OK\n", 0x418937u * 1000u}, // the largest that fits
      {"start\n", -1, kSwvRefused, 0},
      {"start zz\n", -1, kSwvRefused, 0},
      // Zero would leave the trace waiting for a clock; these would wrap.
      {"start 0\n", -1, kSwvRefused, 0},
      {"start 418938\n", -1, kSwvRefused, 0},
      {"start ffffffff\n", -1, kSwvRefused, 0},
      {"start 100000000\n", -1, kSwvRefused, 0},
  };
  for (const Case& c : cases) {
    // Cleared so each case checks only the clock its own run set.
    trace.clocks.clear();
    EXPECT_EQ(Run(MONITOR_SWV, c.args), c.result) << c.args;
    EXPECT_EQ(reply, c.reply) << c.args;
    if (c.clock == 0) {
      EXPECT_TRUE(trace.clocks.empty()) << c.args;
    } else {
      EXPECT_EQ(trace.clocks, std::vector<uint32_t>{c.clock}) << c.args;
    }
  }
}

TEST_F(MonitorCommands, SwvWordsStopAndRefusals) {
  const std::string usage = "Usage: monitor swv start <clock>|stop|info\n";
  struct Case {
    const char* args;
    int result;
    std::string reply;
  };
  const Case cases[] = {
      {"", 0, "Missing argument\n" + usage},
      {" \n", 0, "Missing argument\n" + usage},
      {"foo\n", -1, "Invalid argument \"foo\"\n" + usage},
      // A leading blank makes an empty first word.
      {" stop\n", -1, "Invalid argument \"\"\n" + usage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(MONITOR_SWV, c.args), c.result) << c.args;
    EXPECT_EQ(reply, c.reply) << c.args;
  }
  // None of the refused words reached the trace server. Only "stop" calls its deInit, once.
  EXPECT_TRUE(trace.clocks.empty());
  EXPECT_EQ(trace.deInits, 0);
  EXPECT_EQ(Run(MONITOR_SWV, "stop\n"), 0);
  EXPECT_EQ(reply, "OK\n");
  EXPECT_EQ(trace.deInits, 1);
}

TEST_F(MonitorCommands, SwvWithoutATraceServerFails) {
  // TearDown clears the pointer again, so removing it here touches no other test.
  MonitorModule::setTraceControl(nullptr);
  EXPECT_EQ(Run(MONITOR_SWV, "start 3e8\n"), -1);
  EXPECT_EQ(reply, "SWV trace server not available\n");
  EXPECT_EQ(Run(MONITOR_SWV, "stop\n"), -1);
  EXPECT_EQ(reply, "SWV trace server not available\n");
  // The fixture's trace object was detached, so nothing reached it.
  EXPECT_TRUE(trace.clocks.empty());
}

TEST_F(MonitorCommands, ProbeCommandsWithNoProbeOpen) {
  // The probe gate is never opened in this fixture. LED blink still returns 0 with a not-supported
  // text, while the three reads return -1.
  EXPECT_EQ(Run(MONITOR_LED_BLINK, ""), 0);
  EXPECT_EQ(reply, "LED Blink not supported\n");
  EXPECT_EQ(Run(MONITOR_READ_AP_EX, "0 0xFC\n"), -1);
  EXPECT_EQ(reply, "ERROR: ReadAPEx, failed read DAP register:\n");
  EXPECT_EQ(Run(MONITOR_READ_MEM_AP, "0 0x20000000 1 0\n"), -1);
  EXPECT_EQ(reply, "ERROR: ReadMemAP, failed reading memory.\n");
  EXPECT_EQ(Run(MONITOR_SWV, "info\n"), -1);
  EXPECT_EQ(reply, "Unable to get info (2)\n");
}

TEST_F(MonitorCommands, AccessPortReadArgumentErrors) {
  const std::string apUsage = "Usage: ReadAPEx apBaseAddress regAddr\n";
  const std::string memUsage = "Usage: ReadMemAP apBaseAddress address numItems flags\n";
  // The count and parameter errors both end with the usage line. That usage line omits "monitor",
  // unlike the help replies.
  const std::string apCount = "ERROR: ReadAPEx, wrong number of parameters.\n" + apUsage;
  const std::string apParam = "ERROR: ReadAPEx, parameter error.\n" + apUsage;
  const std::string memCount = "ERROR: ReadMemAP, wrong number of parameters.\n" + memUsage;
  const std::string memParam = "ERROR: ReadMemAP, parameter error.\n" + memUsage;
  struct Case {
    int index;
    const char* args;
    // The cases hold references, so the strings above must outlive the array; being declared first
    // in the same scope, they do.
    const std::string& reply;
  };
  const Case cases[] = {
      {MONITOR_READ_AP_EX, "", apCount},
      {MONITOR_READ_AP_EX, "1\n", apCount},
      {MONITOR_READ_AP_EX, "1 2 3\n", apCount},
      {MONITOR_READ_AP_EX, "zz 0\n", apParam},
      {MONITOR_READ_AP_EX, "0 zz\n", apParam},
      {MONITOR_READ_AP_EX, " 0 0xFC\n", apCount},          // leading blank: an empty first word
      {MONITOR_READ_AP_EX, "0x100000000 0xFC\n", apParam}, // beyond 32 bits
      // The probe takes a 16-bit register address: never cut a larger one.
      {MONITOR_READ_AP_EX, "0 0x10000\n", apParam},
      {MONITOR_READ_AP_EX, "0 0x100FC\n", apParam},
      {MONITOR_READ_MEM_AP, "0 0x20000000 2\n", memCount},
      {MONITOR_READ_MEM_AP, "0 0x20000000 2 0 0\n", memCount},
      {MONITOR_READ_MEM_AP, "0 0x20000000 256 0\n", memParam},
      {MONITOR_READ_MEM_AP, "0 0x20000000 2 1\n", memParam},
      {MONITOR_READ_MEM_AP, "0 nowhere 2 0\n", memParam},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.index, c.args), -1) << c.args;
    EXPECT_EQ(reply, c.reply) << c.args;
  }
}

TEST_F(MonitorCommands, IndexOutOfRangeAndMissingDeviceAreLogged) {
  // mkstemp creates a unique file; the descriptor is closed at once because createDbgLog is given
  // the path instead.
  char tmpl[] = "/tmp/monitor_log_XXXXXX";
  const int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  createDbgLog(tmpl, 31, false, false, 15);

  EXPECT_EQ(Run(10, ""), -1);
  EXPECT_EQ(reply, "Monitor command out of range: id = 10\n");
  EXPECT_EQ(Run(-1, ""), -1);
  EXPECT_EQ(reply, "Monitor command out of range: id = -1\n");
  // A module made with no device refuses even help, with the text shown, and logs "TargetDev ==
  // NULL".
  QuorraMonitorModule orphan(nullptr, 0);
  EXPECT_EQ(orphan.handle_target_monitor_command(MONITOR_HELP, "", reply), -1);
  EXPECT_EQ(reply, "Reset operation failure\n");

  // Flushed before reading, so buffered log lines are in the file.
  dbgLogFlush();
  std::ifstream in(tmpl);
  // The log is read into a string, and logging is reopened without this path, before the file is
  // removed, so the checks below run on the copy.
  const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  createDbgLog("", 0, false, false, 15);
  std::filesystem::remove(tmpl);
  EXPECT_NE(log.find("Monitor command out of range\n"), std::string::npos) << log;
  EXPECT_NE(log.find("TargetDev == NULL\n"), std::string::npos) << log;
}

// Runs of blanks, tabs, '\r' and '\n' separate words, and trailing white space adds no word. A
// leading blank yields an empty first word, which is why " core", " stop" and " 0 0xFC" are
// refused above.
TEST(MonitorWords, SplitAtRunsOfWhiteSpace) {
  using Words = std::vector<std::string>;
  EXPECT_EQ(monitor_split_words(""), Words{});
  EXPECT_EQ(monitor_split_words("\n"), Words{});
  EXPECT_EQ(monitor_split_words(" \t \n"), Words{});
  EXPECT_EQ(monitor_split_words("a"), Words{"a"});
  EXPECT_EQ(monitor_split_words("a\n"), Words{"a"});
  EXPECT_EQ(monitor_split_words("a  b\tc\n"), (Words{"a", "b", "c"}));
  EXPECT_EQ(monitor_split_words(" a b\n"), (Words{"", "a", "b"}));
  EXPECT_EQ(monitor_split_words("a\r\nb"), (Words{"a", "b"}));
}

TEST(MonitorWords, NumbersReadLikeStrtoul) {
  struct Case {
    const char* word;
    int base;
    bool ok;
    uint32_t value;
  };
  // Base 0 picks decimal, octal or hex from the prefix. Parsing stops at the first character that
  // does not fit and keeps what came before, so "09" gives 0 and "12zz" gives 12. A text with no
  // digit, a minus sign, or a value of 2^32 or more fails.
  const Case cases[] = {
      {"0", 0, true, 0},
      {"42", 0, true, 42},
      {"0x2A", 0, true, 42},
      {"0X2a", 0, true, 42},
      {"052", 0, true, 42},
      {"09", 0, true, 0}, // octal stops at the 9
      {"12zz", 0, true, 12},
      {"0x", 0, true, 0}, // the 0 is the number, the x ends it
      {"0xffffffff", 0, true, 0xFFFFFFFF},
      {"4294967295", 0, true, 0xFFFFFFFF},
      {"4294967296", 0, false, 0},
      {"0x100000000", 0, false, 0},
      {"040000000000", 0, false, 0},
      {"", 0, false, 0},
      {"zz", 0, false, 0},
      {"-1", 0, false, 0},
      {"3e8", 16, true, 1000},
      {"0x3e8", 16, true, 1000},
      {"3E8", 16, true, 1000},
      {"g", 16, false, 0},
      {"ffffffff", 16, true, 0xFFFFFFFF},
      {"100000000", 16, false, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 0;
    EXPECT_EQ(monitor_parse_u32(c.word, c.base, value), c.ok) << c.word;
    // On failure the value is not checked.
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.word;
    }
  }
}

} // namespace
