// The probe layer against the simulator's stand-in driver library and its
// simulated chip, in all three library variants. A recording proxy in front
// of the stand-in counts the records it received.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "dbgdev_access.h"
#include "probe_test_support.h"
#include "scoped_lock.h"

namespace fs = std::filesystem;

// The CPU emulator under the simulated chip keeps translation blocks it
// never frees; the leak check is about the probe layer, not about it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}

namespace {

constexpr uint32_t kRam = 0x20000000;
constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kTrcEna = 1u << 24;
// Serial the default probe reports; it is also used to reopen the probe by serial.
const char kDefaultSerial[] = "SIMPRAVEL0000000000000001";

} // namespace

// Each test gets its own temporary state directory and a freshly loaded recording proxy.
// Subclasses choose the library variant by passing another proxy directory, and tests add probe
// profiles to the directory before opening.
class DbgDevSim : public ::testing::Test {
protected:
  explicit DbgDevSim(const char* proxy = SIM_PROXY_FULL) : proxyDir_(proxy) {}

  void SetUp() override {
    char tmpl[] = "/tmp/probe_sim_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    stateDir_ = tmpl;
    // Exported before the proxy is loaded and before any open; without it, enumeration finds no
    // probe, as NoStateDirectoryMeansNoProbe checks.
    setenv("PRAVEL_SIM_DIR", stateDir_.c_str(), 1);
    proxy_ = std::make_unique<FakeDriverHandle>(proxyDir_);
    ASSERT_TRUE(proxy_->Loaded()) << proxyDir_;
    TraceLog::Clear();
    // Traces go to TraceLog, which is cleared first so messages from an earlier test cannot
    // satisfy Contains.
    DbgDev::SetTraceHook(&TraceLog::Hook);
  }
  void TearDown() override {
    // The gate is a singleton that outlives the test, so it is closed here; both it and dev are
    // released before the proxy handle they opened through.
    DbgDevAccess::getInstance().close();
    dev.reset();
    proxy_.reset();
    DbgDev::SetTraceHook(nullptr);
    unsetenv("PRAVEL_SIM_DIR");
    std::error_code ec;
    fs::remove_all(stateDir_, ec);
  }

  // One probe profile in the state directory (the default probe's keys
  // unless overridden).
  void Profile(const std::string& name, const std::string& text) {
    // The temporary stream truncates any earlier profile of that name and is flushed and closed at
    // the end of the statement, before the next Open reads it.
    std::ofstream(stateDir_ + "/" + name + ".probe") << text;
  }
  int Open(int mode = DBGDEV_MODE_USB) {
    dev = std::make_unique<DbgDev>(mode);
    return dev->OpenDevice(proxyDir_.c_str(), 0, 0);
  }
  // Open, connect over SWD (halted after a reset) and forget the records.
  void Connect() {
    int r = Open();
    // An outdated-firmware code still leaves a device that ConnectTarget can use, so both codes
    // are accepted.
    ASSERT_TRUE(r == DBGDEV_OK || r == DBGDEV_E_FW_OUTDATED) << r;
    // As the other tests vary these arguments: a first 0 selects JTAG, a second 1 connects under
    // reset, and a third 1 attaches without halting.
    ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
    S().records.clear();
  }
  size_t Transfers() {
    size_t n = 0;
    for (const FakeRecord& r : S().records) {
      uint16_t c = r.Command();
      // Only these six commands count as transfers; status queries and other records are left out,
      // and each match adds 1 through bool conversion.
      n += c == 0xF207 || c == 0xF208 || c == 0xF247 || c == 0xF248 || c == 0xF20C || c == 0xF20D;
    }
    return n;
  }
  FakePravelState& S() { return proxy_->S(); }

  std::string proxyDir_;
  std::string stateDir_;
  std::unique_ptr<FakeDriverHandle> proxy_;
  std::unique_ptr<DbgDev> dev;
};

// ---------------------------------------------------------------- open

TEST_F(DbgDevSim, OpensTheDefaultProbeAndReadsItsIdentity) {
  ASSERT_EQ(Open(), DBGDEV_OK);
  EXPECT_EQ(dev->Version().generation, 2);
  EXPECT_EQ(dev->Version().jtagVersion, 43);
  EXPECT_EQ(dev->Version().productId, 0x3A44);
  EXPECT_EQ(dev->MaxTransferSize(), 6144u);
  char sn[33] = {};
  dev->GetSerialNumber(sn, 32);
  EXPECT_STREQ(sn, kDefaultSerial);
  // via is 0 on the direct USB path; the shared-mode and older-interface tests expect 1 and 2.
  for (const FakeRecord& r : S().records)
    EXPECT_EQ(r.via, 0);
  // A second open on an already open device fails with serial-not-found, while a fresh DbgDev
  // opens the same serial.
  EXPECT_EQ(dev->OpenPravel(proxyDir_.c_str(), kDefaultSerial, 1), DBGDEV_E_SERIAL_NOT_FOUND);
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  EXPECT_EQ(dev->OpenPravel(proxyDir_.c_str(), kDefaultSerial, 1), DBGDEV_OK);
}

TEST_F(DbgDevSim, FailuresOfTheStandInMapToLayerCodes) {
  struct Case {
    const char* profile;
    int expected;
  } cases[] = {
      {"fault.enumerate = permission\n", DBGDEV_E_PERMISSION},
      {"fault.enumerate = fail\n", DBGDEV_E_ENUMERATION},
      {"fault.open = refuse\n", DBGDEV_E_CONNECTION},
      {"fault.open = unsupported\n", DBGDEV_E_PLATFORM},
      {"generation = 1\njtag_version = 10\nusb_pid = 0x3A40\nchip = m3.chip\n",
       DBGDEV_E_FW_TOO_OLD},
      {"jtag_version = 30\n", DBGDEV_E_FW_OUTDATED},
  };
  // Each case overwrites a.probe, so only one fault is active at a time, and the device is dropped
  // before the next case opens.
  for (const Case& c : cases) {
    Profile("a", c.profile);
    EXPECT_EQ(Open(), c.expected) << c.profile;
    dev.reset();
  }
}

TEST_F(DbgDevSim, NoStateDirectoryMeansNoProbe) {
  unsetenv("PRAVEL_SIM_DIR");
  DbgDev d(DBGDEV_MODE_USB);
  uint32_t count = 9;
  EXPECT_EQ(d.EnumerateDevices(proxyDir_.c_str(), &count, 0), DBGDEV_E_NO_PROBE);
  EXPECT_EQ(count, 0u);
}

TEST_F(DbgDevSim, UsbFailureGives3) {
  Profile("a", "fault.usb_after = 8\n");
  ASSERT_EQ(Open(), DBGDEV_OK);
  int r = DBGDEV_OK;
  for (int i = 0; i < 20 && r == DBGDEV_OK; ++i)
    r = dev->GetCurrentMode();
  EXPECT_EQ(r, DBGDEV_E_USB);
  EXPECT_TRUE(TraceLog::Contains("USB communication error"));
}

TEST_F(DbgDevSim, NoTargetPowerGives4) {
  Profile("a", "target_voltage = 0\n");
  ASSERT_EQ(Open(), DBGDEV_OK);
  EXPECT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_E_NO_TARGET);
}

TEST_F(DbgDevSim, OlderFirmwareRefusesBeforeSending) {
  // Generation 1 with version 13 opens but caps transfers at 1024 bytes. The three calls return
  // not-supported without producing a single record, so the refusal happens before anything is
  // sent.
  Profile("a", "generation = 1\njtag_version = 13\nusb_pid = 0x3A40\nchip = m3.chip\n");
  ASSERT_EQ(Open(), DBGDEV_OK);
  EXPECT_EQ(dev->MaxTransferSize(), 1024u);
  S().records.clear();
  float volts;
  EXPECT_EQ(dev->GetTargetVoltage(&volts), DBGDEV_E_NOT_SUPPORTED);
  uint8_t b[2];
  EXPECT_EQ(dev->ReadMemory_16Bit(kRam, b, 2, nullptr, 0), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_EQ(dev->InitAccessPoint(1, 1, 0xFFFFFFFF), DBGDEV_E_NOT_SUPPORTED);
  EXPECT_TRUE(S().records.empty());
}

// ---------------------------------------------------------------- memory

TEST_F(DbgDevSim, MemoryTransfersAreSplitAsTheLimitSays) {
  Profile("a", "generation = 1\njtag_version = 13\nusb_pid = 0x3A40\nchip = m3.chip\n");
  Connect();
  std::vector<uint8_t> data(4096);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<uint8_t>(i * 13);
  ASSERT_EQ(dev->WriteMemory(kRam + 0x200, data.data(), 4096, nullptr, 0), DBGDEV_OK);
  // Under the 1024-byte limit the 4096 bytes go as five transfers, each with its status query, and
  // reading them back takes the same ten records.
  EXPECT_EQ(Transfers(), 5u);
  EXPECT_EQ(S().records.size(), 10u); // each transfer and its status query
  S().records.clear();
  std::vector<uint8_t> back(4096);
  ASSERT_EQ(dev->ReadMemory(kRam + 0x200, back.data(), 4096, nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(back, data);
  EXPECT_EQ(S().records.size(), 10u);
}

TEST_F(DbgDevSim, FastProbeMovesBigBlocksInOneTransfer) {
  Connect();
  std::vector<uint8_t> data(6144, 0x5A);
  // 6144 bytes equals the default probe's MaxTransferSize, so one transfer and its status query
  // make two records.
  ASSERT_EQ(dev->WriteMemory(kRam, data.data(), 6144, nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(S().records.size(), 2u);
  S().records.clear();
  uint8_t odd[7];
  // From kRam + 1, three bytes reach the word boundary at kRam + 4 and the remaining four go as
  // one word; odd[6] is the byte at kRam + 7, from the 0x5A fill.
  ASSERT_EQ(dev->ReadMemory(kRam + 1, odd, 7, nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(Transfers(), 2u); // 3 bytes, then a word
  EXPECT_EQ(odd[6], 0x5A);
}

TEST_F(DbgDevSim, UnmappedMemoryFaults) {
  Connect();
  uint8_t b[8];
  uint32_t fault = 0;
  // The fault address comes back as the start address, and the trace names the 32-bit read used
  // for the aligned 8 bytes.
  EXPECT_EQ(dev->ReadMemory(0x60000000, b, 8, &fault, 0), DBGDEV_E_AP_FAULT);
  EXPECT_EQ(fault, 0x60000000u);
  EXPECT_TRUE(TraceLog::Contains("Error (32) in ReadMemory_32Bit"));
}

TEST_F(DbgDevSim, BadAccessPortIndexGives20) {
  Connect();
  // 200 lies outside the valid access-port indexes and is rejected as a bad argument.
  EXPECT_EQ(dev->InitAccessPoint(200, 1, 0xFFFFFFFF), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_TRUE(TraceLog::Contains("Incorrect Access Port index"));
}

// ---------------------------------------------------------------- run control

TEST_F(DbgDevSim, ConnectHaltsAtTheResetVectorAndSteps) {
  Connect();
  uint32_t status = 99;
  ASSERT_EQ(dev->GetCoreStatus(&status, 0), DBGDEV_OK);
  EXPECT_EQ(status, DBGDEV_CORE_HALTED);
  uint8_t vec[8];
  ASSERT_EQ(dev->ReadMemory(0x08000000, vec, 8, nullptr, 0), DBGDEV_OK);
  // Bytes 4 to 7 of the vector table are read little-endian, with bit 0 cleared; the cast on
  // vec[7] keeps the top shift out of int's sign bit.
  const uint32_t reset = (vec[4] | vec[5] << 8 | vec[6] << 16 | uint32_t(vec[7]) << 24) & ~1u;
  uint32_t pc = 0;
  ASSERT_EQ(dev->ReadRegister(15, &pc, 0), DBGDEV_OK);
  EXPECT_EQ(pc, reset);
  ASSERT_EQ(dev->StepCore(0, 0), DBGDEV_OK);
  uint32_t pc2 = 0;
  ASSERT_EQ(dev->ReadRegister(15, &pc2, 0), DBGDEV_OK);
  EXPECT_NE(pc2, pc);
  ASSERT_EQ(dev->RunCore(0, 0), DBGDEV_OK);
  ASSERT_EQ(dev->GetCoreStatus(&status, 0), DBGDEV_OK);
  EXPECT_NE(status, DBGDEV_CORE_HALTED);
  ASSERT_EQ(dev->HaltCore(1, 0), DBGDEV_OK);
  ASSERT_EQ(dev->ReadAllRegisters(0), DBGDEV_OK);
  EXPECT_NE(dev->RegisterBlock().word[21], 0u);
}

TEST_F(DbgDevSim, HardwareBreakpointStopsTheCore) {
  Connect();
  uint32_t pc = 0, pc2 = 0;
  ASSERT_EQ(dev->ReadRegister(15, &pc, 0), DBGDEV_OK);
  ASSERT_EQ(dev->StepCore(0, 0), DBGDEV_OK);
  ASSERT_EQ(dev->ReadRegister(15, &pc2, 0), DBGDEV_OK);
  // The reset returns the halted core to the reset PC, so running from there reaches pc2, the
  // address one step later; status is polled at most 200 times.
  ASSERT_EQ(dev->ResetTarget(0, 0, 1, 0), DBGDEV_OK);
  ASSERT_EQ(dev->SetBreakpoint(pc2, 1, 0, DBGDEV_BP_BY_ADDRESS), DBGDEV_OK);
  ASSERT_EQ(dev->RunCore(0, 0), DBGDEV_OK);
  uint32_t status = 0;
  for (int i = 0; i < 200 && status != DBGDEV_CORE_HALTED; ++i) {
    ASSERT_EQ(dev->GetCoreStatus(&status, 0), DBGDEV_OK);
  }
  EXPECT_EQ(status, DBGDEV_CORE_HALTED);
  uint32_t at = 0;
  ASSERT_EQ(dev->ReadRegister(15, &at, 0), DBGDEV_OK);
  EXPECT_EQ(at, pc2);
  EXPECT_EQ(dev->RemoveAllBreakpoints(0), DBGDEV_OK);
}

TEST_F(DbgDevSim, ResetKeepsTraceEnable) {
  Connect();
  uint32_t demcr = 0;
  ASSERT_EQ(dev->ReadDebugRegister(kDemcr, &demcr, 0), DBGDEV_OK);
  // Read-modify-write, so only the trace-enable bit is added. After the reset, that bit must
  // remain while bit 0, which the reset sets only while it runs, is clear again.
  ASSERT_EQ(dev->WriteDebugRegister(kDemcr, demcr | kTrcEna, 0), DBGDEV_OK);
  ASSERT_EQ(dev->ResetTarget(0, 0, 1, 0), DBGDEV_OK);
  ASSERT_EQ(dev->ReadDebugRegister(kDemcr, &demcr, 0), DBGDEV_OK);
  EXPECT_EQ(demcr & kTrcEna, kTrcEna);
  EXPECT_EQ(demcr & 1u, 0u);
}

TEST_F(DbgDevSim, AttachLeavesTheCoreRunning) {
  ASSERT_EQ(Open(), DBGDEV_OK);
  // A third argument of 1 attaches, so the core must not be halted afterwards.
  ASSERT_EQ(dev->ConnectTarget(1, 0, 1, 0, 1, 0, 0, {}), DBGDEV_OK);
  uint32_t status = 99;
  ASSERT_EQ(dev->GetCoreStatus(&status, 0), DBGDEV_OK);
  EXPECT_NE(status, DBGDEV_CORE_HALTED);
}

TEST_F(DbgDevSim, ConnectUnderResetAndOverJtag) {
  ASSERT_EQ(Open(), DBGDEV_OK);
  // A second argument of 1 connects under reset and leaves the core halted; reconnecting with a
  // first argument of 0 goes over JTAG, which shows in the last 0xF230 record.
  ASSERT_EQ(dev->ConnectTarget(1, 1, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  uint32_t status = 99;
  ASSERT_EQ(dev->GetCoreStatus(&status, 0), DBGDEV_OK);
  EXPECT_EQ(status, DBGDEV_CORE_HALTED);
  ASSERT_EQ(dev->ConnectTarget(0, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  EXPECT_EQ(S().Of(0xF230).back().cdb[2], 0xA4);
}

TEST_F(DbgDevSim, ClockListAndSelection) {
  ASSERT_EQ(Open(), DBGDEV_OK);
  uint32_t current = 0, count = 0, list[10];
  ASSERT_EQ(dev->GetComFreqList(0, &current, &count, list), DBGDEV_OK);
  EXPECT_EQ(count, 10u); // a generation-2 probe reports the fixed list
  EXPECT_EQ(dev->SetComFreq(0, 480), DBGDEV_OK);
  EXPECT_EQ(dev->SetComFreq(0, 500), DBGDEV_E_CLOCK_CHANGED);
}

// ---------------------------------------------------------------- variants

class DbgDevSimUsb : public DbgDevSim {
protected:
  DbgDevSimUsb() : DbgDevSim(SIM_PROXY_USB) {}
};

TEST_F(DbgDevSimUsb, UsbModeWorksSharedModeGives2) {
  ASSERT_EQ(Open(), DBGDEV_OK);
  // The USB-only variant opens with an API version of at least 2 but has no driver for shared
  // mode.
  EXPECT_GE(dev->ApiVersion(), 2u);
  DbgDev shared(DBGDEV_MODE_SHARED);
  EXPECT_EQ(shared.EnumerateDevices(proxyDir_.c_str(), nullptr, 0), DBGDEV_E_NO_DRIVER);
}

class DbgDevSimOlder : public DbgDevSim {
protected:
  DbgDevSimOlder() : DbgDevSim(SIM_PROXY_OLDER) {}
};

TEST_F(DbgDevSimOlder, OpensAndConnectsThroughTheOlderInterface) {
  ASSERT_EQ(Open(), DBGDEV_OK);
  // The older interface reports API version 1, routes every record with via 2 and does not support
  // GetDeviceInfo.
  EXPECT_EQ(dev->ApiVersion(), 1u);
  EXPECT_TRUE(dev->IsOpened());
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  uint8_t b[16];
  EXPECT_EQ(dev->ReadMemory(kRam, b, 16, nullptr, 0), DBGDEV_OK);
  ASSERT_FALSE(S().records.empty());
  for (const FakeRecord& r : S().records)
    EXPECT_EQ(r.via, 2);
  uint8_t rec[297];
  EXPECT_EQ(dev->GetDeviceInfo(0, rec, 297), DBGDEV_E_NOT_SUPPORTED);
}

// ---------------------------------------------------------------- shared mode

TEST_F(DbgDevSim, SharedModeThroughTheProbeServer) {
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_SHARED);
  uint32_t count = 0;
  ASSERT_EQ(dev->EnumerateDevices(proxyDir_.c_str(), &count, 0), DBGDEV_OK);
  ASSERT_EQ(count, 1u);
  uint8_t rec[75];
  ASSERT_EQ(dev->GetDeviceInfo2(0, rec, 75), DBGDEV_OK);
  // The first four bytes of the record, read little-endian, are the id that OpenDevice takes in
  // place of a driver directory.
  const uint32_t id = rec[0] | rec[1] << 8 | rec[2] << 16 | uint32_t(rec[3]) << 24;
  char empty[DbgDev::kDriverDirSize] = {};
  ASSERT_EQ(dev->OpenDevice(empty, 0, id), DBGDEV_OK);
  ASSERT_EQ(dev->ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  for (const FakeRecord& r : S().records)
    EXPECT_EQ(r.via, 1);
  uint32_t clients = 0;
  EXPECT_EQ(dev->GetTcpClientCount(&clients, 0), DBGDEV_OK);
  EXPECT_GE(clients, 1u);
}

// ---------------------------------------------------------------- the gate

TEST_F(DbgDevSim, GateSerialisesThreadsOnTheSimulatedProbe) {
  // Uses the singleton gate rather than dev; the word at kRam + 0x100 is zeroed first and serves
  // as a shared counter.
  DbgDevAccess& g = DbgDevAccess::getInstance();
  ASSERT_EQ(g.open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
  ASSERT_EQ(g.OpenDevice(proxyDir_.c_str(), 0, 0), DBGDEV_OK);
  ASSERT_EQ(g.ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  uint8_t zero[4] = {};
  ASSERT_EQ(g.WriteMemory(kRam + 0x100, zero, 4, nullptr, 0), DBGDEV_OK);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  constexpr int kThreads = 4, kRounds = 50;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        // The lock spans the read, increment and write, so no thread's update is lost; 4 threads
        // times 50 rounds leave exactly 200 in the low byte.
        ScopedLock lock(g.mutex());
        uint8_t w[4];
        if (g.ReadMemory(kRam + 0x100, w, 4, nullptr, 0) != DBGDEV_OK)
          ++failures;
        ++w[0];
        if (g.WriteMemory(kRam + 0x100, w, 4, nullptr, 0) != DBGDEV_OK)
          ++failures;
        uint32_t st;
        if (g.GetCoreStatus(&st, 0) != DBGDEV_OK)
          ++failures;
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(failures.load(), 0);
  uint8_t w[4];
  ASSERT_EQ(g.ReadMemory(kRam + 0x100, w, 4, nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(w[0], (kThreads * kRounds) & 0xFF);
  g.close();
  EXPECT_EQ(g.GetCoreStatus(nullptr, 0), DBGDEV_E_NO_DRIVER);
}

TEST_F(DbgDevSim, TraceBytesOfTheRunningFirmwareReachTheGate) {
  DbgDevAccess& g = DbgDevAccess::getInstance();
  ASSERT_EQ(g.open(DBGDEV_MODE_USB, 0), DBGDEV_OK);
  ASSERT_EQ(g.OpenDevice(proxyDir_.c_str(), 0, 0), DBGDEV_OK);
  ASSERT_EQ(g.ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}), DBGDEV_OK);
  uint32_t demcr = 0;
  ASSERT_EQ(g.ReadDebugRegister(kDemcr, &demcr, 0), DBGDEV_OK);
  // TRCENA enables trace, then the ITM is unlocked and enabled with stimulus port 0, so the
  // running firmware's stimulus writes produce trace bytes.
  ASSERT_EQ(g.WriteDebugRegister(kDemcr, demcr | kTrcEna, 0), DBGDEV_OK);
  ASSERT_EQ(g.WriteDebugRegister(0xE0000FB0, 0xC5ACCE55, 0), DBGDEV_OK); // ITM lock access
  ASSERT_EQ(g.WriteDebugRegister(0xE0000E80, 1, 0), DBGDEV_OK);          // ITMENA
  ASSERT_EQ(g.WriteDebugRegister(0xE0000E00, 1, 0), DBGDEV_OK);          // stimulus port 0
  uint32_t first = 0, size = 0;
  ASSERT_EQ(g.GetTraceBufferInfo(&first, &size), DBGDEV_OK);
  // The receive buffer is twice the size that GetTraceBufferInfo reports.
  ASSERT_EQ(g.StartTraceRx(2000000, static_cast<uint16_t>(2 * size)), DBGDEV_OK);
  ASSERT_EQ(g.RunCore(0, 0), DBGDEV_OK);
  std::vector<uint8_t> stream;
  // Polls at most 200 times with 5 ms sleeps, about one second, until 64 bytes arrive; each count
  // must stay within the buffer passed.
  for (int i = 0; i < 200 && stream.size() < 64; ++i) {
    uint8_t buf[32];
    uint16_t count = 0;
    ASSERT_EQ(g.ReadTraceData(buf, sizeof buf, &count), DBGDEV_OK);
    ASSERT_LE(count, sizeof buf);
    stream.insert(stream.end(), buf, buf + count);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(g.StopTraceRx(), DBGDEV_OK);
  // One-byte stimulus writes arrive as a 0x01 header and the byte.
  const uint8_t tick[] = {0x01, 't', 0x01, 'i', 0x01, 'c', 0x01, 'k'};
  EXPECT_NE(std::search(stream.begin(), stream.end(), std::begin(tick), std::end(tick)),
            stream.end())
      << "trace bytes: " << stream.size();
}

namespace {

// Address of a global symbol of the simulated chip's firmware.
uint32_t _FirmwareSymbol(const char* name) {
  // Runs nm on the firmware image and parses address, type and name from each line; the last
  // matching line wins, and 0 means popen failed or the name was absent.
  std::string cmd = std::string("arm-none-eabi-nm -g ") + SIM_FIRMWARE_M4F;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr)
    return 0;
  char line[256];
  uint32_t address = 0;
  while (fgets(line, sizeof line, p) != nullptr) {
    unsigned long a = 0;
    char type = 0;
    char sym[128] = {};
    if (sscanf(line, "%lx %c %127s", &a, &type, sym) == 3 && strcmp(sym, name) == 0) {
      address = static_cast<uint32_t>(a);
    }
  }
  pclose(p);
  return address;
}

} // namespace

TEST_F(DbgDevSim, SoftwareBreakpointInRamStopsTheCore) {
  // Bit 0 of a Thumb function symbol is set; clearing it gives the address the PC will hold at the
  // breakpoint.
  const uint32_t fn = _FirmwareSymbol("ram_function") & ~1u;
  ASSERT_NE(fn, 0u);
  Connect();
  // Let the start-up code copy the RAM functions before patching them.
  ASSERT_EQ(dev->RunCore(0, 0), DBGDEV_OK);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(dev->HaltCore(1, 0), DBGDEV_OK);
  uint8_t original[2];
  // The original two bytes are kept to check that ClearBreakpoint puts them back.
  ASSERT_EQ(dev->ReadMemory(fn, original, 2, nullptr, 0), DBGDEV_OK);
  ASSERT_EQ(dev->SetBreakpoint(fn, 1, 0, DBGDEV_BP_BY_ADDRESS), DBGDEV_OK);
  // For this RAM address the layer chose a software breakpoint, unlike the one set in
  // HardwareBreakpointStopsTheCore.
  EXPECT_TRUE(dev->IsSoftwareBreakpoint(fn));
  ASSERT_EQ(dev->RunCore(0, 0), DBGDEV_OK);
  uint32_t status = 0;
  // Polled at most 500 times; after that, the PC must sit exactly on the function.
  for (int i = 0; i < 500 && status != DBGDEV_CORE_HALTED; ++i) {
    ASSERT_EQ(dev->GetCoreStatus(&status, 0), DBGDEV_OK);
  }
  ASSERT_EQ(status, DBGDEV_CORE_HALTED);
  uint32_t pc = 0;
  ASSERT_EQ(dev->ReadRegister(15, &pc, 0), DBGDEV_OK);
  EXPECT_EQ(pc, fn);
  ASSERT_EQ(dev->ClearBreakpoint(fn, 1, 0, DBGDEV_BP_BY_ADDRESS), DBGDEV_OK);
  uint8_t now[2];
  ASSERT_EQ(dev->ReadMemory(fn, now, 2, nullptr, 0), DBGDEV_OK);
  EXPECT_EQ(now[0], original[0]);
  EXPECT_EQ(now[1], original[1]);
}
