// Loading the stand-in, selecting, opening and closing probes, the fault
// knobs, the callbacks and the call log.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "trovik_harness.h"

namespace sim::trovik::test {
namespace {

// Serial of the probe that opens when the state directory holds no profile of its own.
constexpr int kDefaultSerial = 600012345;

// Looks the counter symbol up again on each call and reads 4 bytes of it, expecting ReadMem to
// return 0.
uint32_t ReadCounter(TrovikLib& lib) {
  uint32_t v = 0;
  EXPECT_EQ(lib.TROVIKARM_ReadMem(FirmwareSymbol("firmware_m4f.elf", "counter"), 4, &v), 0);
  return v;
}

TEST(TrovikVariants, FullHasEveryExportAndPartialLacksFive) {
  TrovikLib full, partial(SIM_TROVIK_PARTIAL);
  ASSERT_TRUE(full.handle && partial.handle);
  EXPECT_TRUE(full.missing().empty());
  // missing() is compared as an ordered list, so the five names must come in this order.
  EXPECT_EQ(partial.missing(),
            (std::vector<std::string>{"TROVIKARM_ETM_IsPresent", "TROVIKARM_GetHWInfo",
                                      "TROVIK_GetpFunc", "TROVIK_SetWarnOutHandler",
                                      "TROVIK_VSR_GetCaps"}));
  EXPECT_EQ(dlsym(full.handle, "_ZN3sim6trovik5State3GetEv"), nullptr) << "only the exports";
}

TEST(TrovikSession, EmptyStateDirOpensTheDefaultProbeAndLogsEachCall) {
  StateDir dir;
  TrovikLib lib;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.TROVIKARM_IsOpen(), 1);
  EXPECT_EQ(lib.TROVIKARM_GetSN(), kDefaultSerial);
  EXPECT_EQ(lib.TROVIKARM_Close(), 0);
  EXPECT_EQ(lib.TROVIKARM_IsOpen(), 0);
  // Each call is one line of name, arguments and result, with null pointers written as NULL; the
  // call after Close is logged too.
  EXPECT_EQ(dir.calls(), (std::vector<std::string>{"TROVIKARM_OpenEx(NULL, NULL) = NULL",
                                                   "TROVIKARM_IsOpen() = 1",
                                                   "TROVIKARM_GetSN() = 600012345",
                                                   "TROVIKARM_Close() = 0",
                                                   "TROVIKARM_IsOpen() = 0"}));
}

TEST(TrovikSession, EmptyVariableIsTheDefaultProbeWithoutFilesAndAMissingDirIsRefused) {
  setenv("TROVIK_SIM_DIR", "", 1);
  {
    TrovikLib lib;
    ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
    EXPECT_EQ(lib.TROVIKARM_GetSN(), kDefaultSerial);
    U32 v = 0;
    // Flash at 0x08000000 still reads, so the default probe has its chip without any profile file.
    EXPECT_EQ(lib.TROVIKARM_ReadMem(0x08000000, 4, &v), 0);
    EXPECT_EQ(lib.TROVIKARM_Close(), 0);
  }
  setenv("TROVIK_SIM_DIR", "/nonexistent/trovik-state", 1);
  TrovikLib lib;
  const char* failure = lib.TROVIKARM_OpenEx(nullptr, nullptr);
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(std::string(failure).find("not a directory"), std::string::npos) << failure;
  // The variable is unset again so later tests start with none.
  unsetenv("TROVIK_SIM_DIR");
}

// With the variable unset, open returns a nonempty failure text and the other calls report
// failure: IsOpen 0, a negative serial and a negative selection result.
TEST(TrovikSession, UnsetStateDirMeansNoProbe) {
  unsetenv("TROVIK_SIM_DIR");
  TrovikLib lib;
  const char* failure = lib.TROVIK_OpenEx(nullptr, nullptr);
  ASSERT_NE(failure, nullptr);
  EXPECT_STRNE(failure, "");
  EXPECT_EQ(lib.TROVIKARM_IsOpen(), 0);
  EXPECT_LT(lib.TROVIK_GetSN(), 0);
  EXPECT_LT(lib.TROVIKARM_EMU_SelectByUSBSN(kDefaultSerial), 0);
}

// Three probes: default, second (nickname Bench2, USB port 1), ethernet.
struct Selection {
  // Label shown by SCOPED_TRACE.
  const char* what;
  std::function<int(TrovikLib&)> select; // the selection call's result
  int result;                            // expected
  int serial;                            // opened afterwards
};

// Each case gets a fresh state directory with all three profiles and a new library, runs its
// selection before TROVIKARM_Open and checks which serial opened; a failed selection falls back to
// the default probe.
TEST(TrovikSession, SelectsByEachKeyElseTheFirstProbe) {
  // Selections return 0 on success; the EMU_SelectBy calls fail with -1, SelectUSB and SelectIP
  // with 1.
  const Selection cases[] = {
      {"nothing", [](TrovikLib&) { return 0; }, 0, kDefaultSerial},
      {"serial", [](TrovikLib& l) { return l.TROVIKARM_EMU_SelectByUSBSN(600054321); }, 0,
       600054321},
      {"serial, TROVIK_", [](TrovikLib& l) { return l.TROVIK_EMU_SelectByUSBSN(174000001); }, 0,
       174000001},
      {"unknown serial", [](TrovikLib& l) { return l.TROVIKARM_EMU_SelectByUSBSN(12345); }, -1,
       kDefaultSerial},
      {"nickname", [](TrovikLib& l) { return l.TROVIK_EMU_SelectByUSBNickname("Bench2"); }, 0,
       600054321},
      {"unknown nickname", [](TrovikLib& l) { return l.TROVIK_EMU_SelectByUSBNickname("x"); },
       -1, kDefaultSerial},
      {"USB port", [](TrovikLib& l) { return int(l.TROVIKARM_SelectUSB(1)); }, 0, 600054321},
      {"unused USB port", [](TrovikLib& l) { return int(l.TROVIKARM_SelectUSB(3)); }, 1,
       kDefaultSerial},
      {"IP", [](TrovikLib& l) { return int(l.TROVIKARM_SelectIP("192.168.1.50", 0)); }, 0,
       174000001},
      {"IP, TROVIK_", [](TrovikLib& l) { return int(l.TROVIK_SelectIP("192.168.1.50", 0)); }, 0,
       174000001},
      {"unknown IP", [](TrovikLib& l) { return int(l.TROVIK_SelectIP("10.0.0.1", 0)); }, 1,
       kDefaultSerial},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateDir dir;
    dir.useProfile("default.trovik");
    dir.useProfile("second.trovik");
    dir.useProfile("ethernet.trovik");
    TrovikLib lib;
    EXPECT_EQ(c.select(lib), c.result);
    ASSERT_EQ(lib.TROVIKARM_Open(), nullptr);
    EXPECT_EQ(lib.TROVIKARM_GetSN(), c.serial);
    lib.TROVIKARM_Close();
  }
}

struct OpenKnob {
  const char* profile;
  const char* failure; // NULL: opens
};

// Each profile is written as a.trovik, so parse errors name that file and the line; the oem value
// is 64 characters long and refused, and the last case is a valid profile that opens.
TEST(TrovikSession, BadProfilesAndTheOpenKnobGiveFailureTexts) {
  const OpenKnob cases[] = {
      {"fault.open = Probe firmware update required\n", "Probe firmware update required"},
      {"serial = 600000001\nbogus = 1\n", "a.trovik: line 2: unknown key 'bogus'"},
      {"serial = 600000001\nserial = 600000002\n", "a.trovik: line 2: 'serial' given twice"},
      {"check.overlap = maybe\n", "a.trovik: line 1: bad value for 'check.overlap'"},
      {"oem = 0123456789012345678901234567890123456789012345678901234567890123\n",
       "a.trovik: line 1: bad value for 'oem'"},
      {"chip = missing.chip\n", "missing.chip"},
      {"serial = 600000001\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    StateDir dir;
    dir.write("a.trovik", c.profile);
    TrovikLib lib;
    const char* failure = lib.TROVIKARM_OpenEx(nullptr, nullptr);
    if (!c.failure) {
      EXPECT_EQ(failure, nullptr);
      continue;
    }
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(std::string(failure).find(c.failure), std::string::npos) << failure;
    EXPECT_EQ(lib.TROVIKARM_IsOpen(), 0);
  }
}

TEST(TrovikSession, UsbLossFailsLaterCallsAfterOneErrorReport) {
  OpenProbe p("fault.usb_after = 3\n");
  TrovikLib& lib = p.lib;
  uint32_t v = 0;
  EXPECT_EQ(lib.TROVIKARM_ReadMem(0x20000000, 4, &v), 0); // calls 1 to 3 work
  EXPECT_EQ(lib.TROVIKARM_GetSN(), kDefaultSerial);
  EXPECT_EQ(lib.TROVIKARM_IsHalted(), 0);
  // From the fourth call on, each call fails in its own return convention: -1 for the memory
  // accesses, 1 for Halt.
  EXPECT_EQ(lib.TROVIKARM_ReadMem(0x20000000, 4, &v), -1);
  EXPECT_EQ(lib.TROVIKARM_Halt(), 1);
  EXPECT_EQ(lib.TROVIKARM_WriteU32(0x20000000, 1), -1);
  // The loss is reported once, through the callback and as one '! error: ' event, however many
  // calls fail after it.
  EXPECT_EQ(Callbacks::errors().size(), 1u);
  EXPECT_EQ(p.dir.events("! error: ").size(), 1u);
  EXPECT_EQ(lib.TROVIKARM_HasError(), 1);
  EXPECT_EQ(lib.TROVIKARM_Close(), 0);
  EXPECT_EQ(lib.TROVIKARM_HasError(), 0) << "cleared by the close";
  // A new open brings the link back.
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_EQ(lib.TROVIKARM_ReadMem(0x20000000, 4, &v), 0);
}

// HasError is a call too: GetSN, HasError, GetSN make three, so the third reports the error yet
// returns the serial.
TEST(TrovikSession, ErrorKnobReportsInsideACallThatSucceeds) {
  OpenProbe p("fault.error_after = 3 Target reset detected\n");
  TrovikLib& lib = p.lib;
  EXPECT_EQ(lib.TROVIKARM_GetSN(), kDefaultSerial);
  EXPECT_EQ(lib.TROVIKARM_HasError(), 0);
  EXPECT_EQ(lib.TROVIKARM_GetSN(), kDefaultSerial) << "the third call succeeds";
  EXPECT_EQ(Callbacks::errors(), std::vector<std::string>{"Target reset detected"});
  EXPECT_EQ(lib.TROVIKARM_HasError(), 1);
  // The count starts again at each open; HasError is cleared by the open;
  // TROVIKARM_Open keeps the error-out callback, SetErrorOutHandler
  // replaces it.
  lib.TROVIKARM_Close();
  ASSERT_EQ(lib.TROVIKARM_Open(), nullptr);
  EXPECT_EQ(lib.TROVIKARM_HasError(), 0);
  // HasError, GetSN and GetSN count 1 to 3 again, so a second report arrives through the kept
  // callback.
  lib.TROVIKARM_GetSN();
  lib.TROVIKARM_GetSN();
  EXPECT_EQ(Callbacks::errors().size(), 2u);
  lib.TROVIKARM_Close();
  ASSERT_EQ(lib.TROVIKARM_Open(), nullptr);
  // SetErrorOutHandler is call 1 here, so the second GetSN triggers the report, which no callback
  // receives but HasError still records.
  lib.TROVIKARM_SetErrorOutHandler(nullptr);
  lib.TROVIKARM_GetSN();
  lib.TROVIKARM_GetSN();
  EXPECT_EQ(Callbacks::errors().size(), 2u);
  EXPECT_EQ(lib.TROVIKARM_HasError(), 1);
}

TEST(TrovikSession, ErrorKnobTextIsEverythingBehindTheCount) {
  // After the count the spaces are skipped and the rest, leading digit included, is the text; the
  // first call triggers it.
  OpenProbe p("fault.error_after = 1   1 of 2 links lost\n");
  p.lib.TROVIKARM_GetSN();
  EXPECT_EQ(Callbacks::errors(), std::vector<std::string>{"1 of 2 links lost"});
}

TEST(TrovikSession, ShowConfigOpensNoWindowAndTellsTheLog) {
  StateDir dir;
  TrovikLib lib;
  Callbacks::Clear();
  ASSERT_EQ(lib.TROVIK_OpenEx(Callbacks::StdLog, Callbacks::StdError), nullptr);
  // The buffer starts as "x" so the check sees ExecCommand clear it.
  char error[256] = "x";
  EXPECT_EQ(lib.TROVIKARM_ExecCommand("ShowConfig", error, sizeof error), 0);
  EXPECT_STREQ(error, "");
  EXPECT_FALSE(Callbacks::logs().empty());
}

TEST(TrovikSession, OneProcessPerProbe) {
  StateDir dir;
  dir.write("a.trovik", "serial = 600000001\n");
  // Another process holds the probe: its lock file is taken.
  int fd = ::open((dir.path + "/600000001.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // flock locks belong to the open file, so this descriptor keeps the library out even within one
  // process.
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  TrovikLib lib;
  const char* failure = lib.TROVIKARM_OpenEx(nullptr, nullptr);
  ASSERT_NE(failure, nullptr);
  EXPECT_NE(std::string(failure).find("in use"), std::string::npos) << failure;
  ::close(fd);
  EXPECT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  // Now this process holds it.
  int other = ::open((dir.path + "/600000001.lock").c_str(), O_RDWR);
  // This second open of the file gets its own lock, which now conflicts with the library's.
  EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
  lib.TROVIKARM_Close();
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0) << "released by the close";
  ::close(other);
}

// One library object across three opens: a reopen in the same state directory keeps the chip and
// its counter running, while a new directory brings a chip whose counter starts below the earlier
// value.
TEST(TrovikSession, ChipRunsOnAcrossReopenAndANewStateDirIsFresh) {
  TrovikLib lib;
  uint32_t before = 0;
  {
    StateDir dir;
    ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
    for (int i = 0; i < 20; ++i)
      lib.TROVIKARM_IsHalted();
    // Twenty calls in the per-call pace take the counter past 10.
    before = ReadCounter(lib);
    EXPECT_GT(before, 10u);
    lib.TROVIKARM_Close();
    ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
    EXPECT_GT(ReadCounter(lib), before) << "no power-on reset at the reopen";
    lib.TROVIKARM_Close();
  }
  StateDir fresh;
  ASSERT_EQ(lib.TROVIKARM_OpenEx(nullptr, nullptr), nullptr);
  EXPECT_LT(ReadCounter(lib), before) << "another state directory, another chip";
}

TEST(TrovikSession, SetLogFileCopiesTheCallLines) {
  StateDir dir;
  TrovikLib lib;
  std::string copy = dir.path + "/copy.log";
  // The copy receives the SetLogFile line itself; SetLogFile(nullptr) stops copying before its own
  // line is written, so only the first GetDLLVersion follows, its version written in hexadecimal.
  EXPECT_EQ(lib.TROVIKARM_SetLogFile(copy.c_str()), 0);
  lib.TROVIKARM_GetDLLVersion();
  EXPECT_EQ(lib.TROVIKARM_SetLogFile(nullptr), 0);
  lib.TROVIKARM_GetDLLVersion();
  std::ifstream f(copy);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "TROVIKARM_SetLogFile(\"" + copy +
                     "\") = 0\nTROVIKARM_GetDLLVersion() = 0x137B8\n");
}

} // namespace
} // namespace sim::trovik::test
