// The request record, the send path and the mapping of library results and
// probe statuses onto the layer's codes.
#include <cstring>
#include <functional>
#include <thread>

#include "probe_test_support.h"

using DbgDevTransport = ProbeTest;

namespace {

// A raw record as a caller of SendCommand builds it.
ProbeRequest _Record(uint8_t cls, uint8_t sub, void* data, uint32_t length, uint8_t dir = 1) {
  // Zeroing the whole record first leaves every CDB byte past the two set here at zero. The CDB
  // length 10 and sense length 14 are the values RecordLayoutAsTheLibraryReadsIt expects in the
  // layer's own records.
  ProbeRequest r;
  memset(&r, 0, sizeof r);
  r.cdbLength = 10;
  r.cdb[0] = cls;
  r.cdb[1] = sub;
  r.direction = dir;
  r.data = data;
  r.dataLength = length;
  r.senseLength = 14;
  return r;
}

} // namespace

// The fake reads the record by raw offsets through DecodeRecord, so this test checks the layer's
// layout byte by byte. The command F2 36 sits in cdb[0..1]. The address is little-endian at record
// offset 3 (cdb[2..5]). The AP is in cdb[6]: that is record offset 7, because the record's first
// byte is the CDB length.
TEST_F(DbgDevTransport, RecordLayoutAsTheLibraryReadsIt) {
  OpenQuiet();
  uint32_t value = 0;
  ASSERT_EQ(dev->ReadDebugRegister(0xE000ED00, &value, 1), DBGDEV_OK);
  // The read costs exactly one record.
  ASSERT_EQ(S().records.size(), 1u);
  const FakeRecord& r = S().records[0];
  EXPECT_EQ(r.cdbLength, 10);
  EXPECT_EQ(r.cdb[0], 0xF2);
  EXPECT_EQ(r.cdb[1], 0x36);
  EXPECT_EQ(r.U32(3), 0xE000ED00u);
  EXPECT_EQ(r.cdb[6], 1); // AP at record offset 7
  EXPECT_EQ(r.direction, 1);
  // Eight bytes in: the status word plus the value, as the status-and-value test below checks for
  // the other reads.
  EXPECT_EQ(r.dataLength, 8u);
  EXPECT_EQ(r.senseLength, 14);
  EXPECT_FALSE(r.dataNull);
}

// Each case queues one status for F2 41, and _Status pops it on the next StopTraceRx, so each call
// sees only its own status. 0x0180 has the same low byte as the good status 0x80 yet maps to
// UNEXPECTED, so the layer compares the whole 16-bit word.
TEST_F(DbgDevTransport, ProbeStatusesMapToLayerCodes) {
  struct Case {
    uint16_t status;
    int expected;
  } cases[] = {
      {0x80, DBGDEV_OK},
      {0x0180, DBGDEV_E_UNEXPECTED},
      {5, DBGDEV_E_NO_TARGET},
      {9, DBGDEV_E_NO_TARGET},
      {4, DBGDEV_E_JTAG_CHAIN},
      {27, DBGDEV_E_AP_IN_USE},
      {28, DBGDEV_E_TRACE_OWNER},
      {29, DBGDEV_E_BAD_ARGUMENT},
      {17, DBGDEV_E_AP_FAULT},
      {24, DBGDEV_E_AP_FAULT},
      {25, DBGDEV_E_AP_FAULT},
      {26, DBGDEV_E_AP_FAULT},
      {48, DBGDEV_E_TCP_ID},
      {49, DBGDEV_E_TCP_ID},
      {64, DBGDEV_E_SETTINGS_CHANGED},
      {67, DBGDEV_E_NOT_SUPPORTED},
      {30, DBGDEV_E_NO_TARGET},
      {1, DBGDEV_E_UNEXPECTED},
  };
  OpenQuiet();
  for (const Case& c : cases) {
    // Queued per command; a call with nothing queued gets 0x80.
    S().forcedStatus[0xF241].push_back(c.status);
    EXPECT_EQ(dev->StopTraceRx(), c.expected) << c.status;
  }
  // The unexpected status is logged in hex together with the command bytes.
  EXPECT_TRUE(TraceLog::Contains("Error (0x180) after target cmd F2 41 00"));
}

// The commands whose answer is the status word alone read two bytes in and
// map the status as every command does.
TEST_F(DbgDevTransport, StatusOnlyCommandsReadTwoBytesAndMapTheStatus) {
  SetVersion(2, 43); // the divider commands are the older firmware's
  OpenQuiet();
  ASSERT_EQ(dev->GetCurrentMode(), DBGDEV_OK);
  const struct {
    uint16_t command;
    std::function<int()> call;
  } cases[] = {
      {0xF243, [&] { return dev->SetSwdClockDivider(3); }},
      {0xF244, [&] { return dev->SetJtagClockDivider(2); }},
      {0xF230, [&] { return dev->EnterDebugMode(1, 255, 0); }},
      {0xF234, [&] { return dev->WriteRegister(5, 1, 0); }},
      {0xF235, [&] { return dev->WriteDebugRegister(0x20000000, 1, 0); }},
      {0xF246, [&] { return dev->WriteDapRegister(1, 4, 0x55); }},
      {0xF23C, [&] { return dev->TargetHardReset(1); }},
      {0xFD01, [&] { return dev->DriveTargetPwr(1); }},
      {0xF240, [&] { return dev->StartTraceRx(2000000, 4096); }},
      {0xF241, [&] { return dev->StopTraceRx(); }},
      {0xF249, [&] { return dev->BlinkLed(0, 0); }},
      {0xF24B, [&] { return dev->InitAccessPoint(1, 1, 0xFFFFFFFF); }},
      {0xF24C, [&] { return dev->CloseAccessPoint(1); }},
      {0xFA02, [&] { return dev->SelectMcoOutput(2); }},
  };
  // Each command runs twice. The first call has status 5 queued, which maps to NO_TARGET as in the
  // mapping table. The second call finds the queue empty, so the fake answers 0x80 and the call
  // succeeds. Records are cleared per case, so Of() sees only this command's first call.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    S().records.clear();
    S().forcedStatus[c.command].push_back(5);
    EXPECT_EQ(c.call(), DBGDEV_E_NO_TARGET);
    // Of keeps records whose class and sub-command match and skips trace reads (CDB length 0).
    const std::vector<FakeRecord> sent = S().Of(c.command);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].direction, 1);
    EXPECT_EQ(sent[0].dataLength, 2u);
    // The status word needs a host buffer: with a null one, _Send returns 0 before the fake
    // executes anything.
    EXPECT_FALSE(sent[0].dataNull);
    EXPECT_EQ(c.call(), DBGDEV_OK);
  }
}

// The commands whose answer is the status word and one value read eight
// bytes in and hand the value over only when the status is good.
TEST_F(DbgDevTransport, StatusAndValueCommandsReadEightBytesAndKeepTheValueOnFailure) {
  SetVersion(2, 43);
  OpenQuiet();
  // F2 33 answers regs[cdb[2]] at data+4, so register 3 must come back as 0x11223344.
  S().regs[3] = 0x11223344;
  S().demcr = 0x01000001;
  // F2 45 looks up port << 16 | register, so ReadDapRegister(0xFFFF, 0, …) finds key 0xFFFF0000.
  S().dapRegs[0xFFFFu << 16] = 0x2BA01477;
  const struct {
    uint16_t command;
    uint32_t expected;
    std::function<int(uint32_t*)> call;
  } cases[] = {
      {0xF233, 0x11223344, [&](uint32_t* v) { return dev->ReadRegister(3, v, 0); }},
      {0xF236, 0x01000001, [&](uint32_t* v) { return dev->ReadDebugRegister(0xE000EDFC, v, 0); }},
      {0xF245, 0x2BA01477, [&](uint32_t* v) { return dev->ReadDapRegister(0xFFFF, 0, v); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    S().records.clear();
    S().forcedStatus[c.command].push_back(5);
    // A sentinel that any write to the output on failure would overwrite.
    uint32_t value = 0x5A5A5A5A;
    EXPECT_EQ(c.call(&value), DBGDEV_E_NO_TARGET);
    EXPECT_EQ(value, 0x5A5A5A5Au);
    const std::vector<FakeRecord> sent = S().Of(c.command);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].direction, 1);
    EXPECT_EQ(sent[0].dataLength, 8u);
    // With no status queued, the fake answers 0x80 and the value is handed over.
    EXPECT_EQ(c.call(&value), DBGDEV_OK);
    EXPECT_EQ(value, c.expected);
  }
}

// sendResults overrides the library result of the next send. Any result other than 1 makes the
// fake return before executing, so no answer is written.
TEST_F(DbgDevTransport, LibraryFailuresMapTo3Or37) {
  OpenQuiet();
  S().sendResults = {0};
  // Result 0 is a library failure: it maps to DBGDEV_E_USB and is logged with the result and the
  // command bytes.
  EXPECT_EQ(dev->StopTraceRx(), DBGDEV_E_USB);
  EXPECT_TRUE(TraceLog::Contains("USB communication error (0) after target cmd F2 41"));
  // 8196 wins whatever the answer holds.
  S().sendResults = {0x2004};
  EXPECT_EQ(dev->StopTraceRx(), DBGDEV_E_RESOURCE_OWNED);
}

// A record that acts on the target (done twice if sent twice) counts as
// carried whenever the probe may have got it: answered, its answer lost, or
// failed in a way that does not say; never when the library says it never
// left the host. Reads and the writes that only set a state never count.
// Every failure counts as a link failure.
TEST_F(DbgDevTransport, ActionsCarriedCountTheRecordsThatMayHaveActed) {
  // The fake drops any DHCSR write whose top half is not 0xA05F, so every DHCSR case below carries
  // kKey.
  constexpr uint32_t kDhcsr = 0xE000EDF0;
  constexpr uint32_t kKey = 0xA05F0000;
  struct Record {
    const char* name;
    bool acts;
    std::function<int(DbgDev&)> send;
  };
  const uint8_t word[4] = {1, 2, 3, 4};
  // Each entry pairs a request with whether it acts on the target. The fake reads DHCSR bit 2 as
  // step, bit 1 as halt and bit 0 alone as run. It treats an AIRCR write keyed 0x05FA with bit 0
  // or 2 set as a core reset.
  const Record records[] = {
      {"run", true, [](DbgDev& d) { return d.WriteDebugRegister(kDhcsr, kKey | 1, 0); }},
      {"step", true, [](DbgDev& d) { return d.WriteDebugRegister(kDhcsr, kKey | 4 | 1, 0); }},
      {"halt", false, [](DbgDev& d) { return d.WriteDebugRegister(kDhcsr, kKey | 2 | 1, 0); }},
      {"system reset", true,
       [](DbgDev& d) { return d.WriteDebugRegister(0xE000ED0C, 0x05FA0004, 0); }},
      {"FPB comparator", false,
       [](DbgDev& d) { return d.WriteDebugRegister(0xE0002008, 0x08000101, 0); }},
      {"debug register read", false,
       [](DbgDev& d) {
         uint32_t v = 0;
         return d.ReadDebugRegister(kDhcsr, &v, 0);
       }},
      {"memory write", true,
       [&](DbgDev& d) { return d.WriteMemory_32Bit(0x20000000, word, 4, nullptr, 0); }},
      {"watchpoint comparator write", false,
       [&](DbgDev& d) { return d.WriteMemory_32Bit(0xE0001020, word, 4, nullptr, 0); }},
      {"memory read", false,
       [](DbgDev& d) {
         uint8_t b[4] = {};
         return d.ReadMemory_32Bit(0x20000000, b, 4, nullptr, 0);
       }},
  };
  struct Result {
    uint32_t library;
    bool reached; // the probe may have got the record
  };
  // OK, a lost answer and a bare 0 may have reached the probe; NOT_SENT and BAD_RECORD did not
  // leave the host.
  const Result results[] = {
      {PRAVEL_LIB_OK, true},        {PRAVEL_LIB_ANSWER_LOST, true}, {0, true},
      {PRAVEL_LIB_NOT_SENT, false}, {PRAVEL_LIB_BAD_RECORD, false},
  };
  OpenQuiet();
  for (const Record& record : records) {
    for (const Result& result : results) {
      // Both counters are cumulative, so each round compares the change across one send.
      const unsigned actions = DbgDev::ActionsCarried();
      const unsigned failures = DbgDev::LinkFailures();
      S().sendResults = {result.library};
      const int r = record.send(*dev);
      // Only a library OK gives DBGDEV_OK; every other result is a failure and adds one link
      // failure.
      EXPECT_EQ(r == DBGDEV_OK, result.library == PRAVEL_LIB_OK)
          << record.name << ", result " << result.library;
      EXPECT_EQ(DbgDev::ActionsCarried() - actions, record.acts && result.reached ? 1u : 0u)
          << record.name << ", result " << result.library;
      EXPECT_EQ(DbgDev::LinkFailures() - failures, result.library == PRAVEL_LIB_OK ? 0u : 1u)
          << record.name << ", result " << result.library;
    }
  }
  // The count is the calling thread's: another thread's actions are not
  // this one's.
  const unsigned actions = DbgDev::ActionsCarried();
  // The run write succeeds on another thread but must leave this thread's count unchanged.
  std::thread other([&] { EXPECT_EQ(records[0].send(*dev), DBGDEV_OK); });
  other.join();
  EXPECT_EQ(DbgDev::ActionsCarried(), actions);
  // At least one of the failed sends above must have logged a message containing "was lost".
  EXPECT_TRUE(TraceLog::Contains("was lost"));
}

// SendCommand's second argument says where the status word is. With nullptr, the layer skips the
// status check, so the 5 the fake writes into answer is ignored and the call returns OK.
TEST_F(DbgDevTransport, NoStatusLocationMeansNoStatusCheck) {
  OpenQuiet();
  uint8_t answer[2] = {0x05, 0x00};
  ProbeRequest r = _Record(0xF2, 0x41, answer, 2);
  S().forcedStatus[0xF241].push_back(5);
  EXPECT_EQ(dev->SendCommand(&r, nullptr), DBGDEV_OK);
  // The first send consumed the queued 5, so it is queued again; this time the layer reads it from
  // answer and maps it to NO_TARGET.
  S().forcedStatus[0xF241].push_back(5);
  EXPECT_EQ(dev->SendCommand(&r, answer), DBGDEV_E_NO_TARGET);
}

// Each malformed request is refused before the library is called, so sendCalls stays 0. The cases
// are a null record, an 88-byte data phase with no buffer, and a status location backed by only
// one byte.
TEST_F(DbgDevTransport, RecordsWithoutBackingMemoryNeverReachTheLibrary) {
  OpenQuiet();
  EXPECT_EQ(dev->SendCommand(nullptr, nullptr), DBGDEV_E_BAD_ARGUMENT);
  ProbeRequest noData = _Record(0xF2, 0x3A, nullptr, 88);
  EXPECT_EQ(dev->SendCommand(&noData, nullptr), DBGDEV_E_BAD_ARGUMENT);
  uint8_t one = 0;
  ProbeRequest tooShortForStatus = _Record(0xF2, 0x41, &one, 1);
  EXPECT_EQ(dev->SendCommand(&tooShortForStatus, &one), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(S().sendCalls, 0);
  // The operations refuse absent outputs before building a record.
  EXPECT_EQ(dev->ReadRegister(0, nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->ReadDebugRegister(0, nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->ReadDapRegister(0, 0, nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetVersion(nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetVersionEx(nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->ReadIdCodes(nullptr, nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetCoreStatus(nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->GetTraceByteCount(nullptr), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->ReadTraceBytes(nullptr, 10), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->ReadMemory(0x20000000, nullptr, 8, nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(dev->WriteMemory(0x20000000, nullptr, 8, nullptr, 0), DBGDEV_E_BAD_ARGUMENT);
  EXPECT_EQ(S().sendCalls, 0);
}

// A DbgDev that was constructed but never opened answers NO_PROBE and never calls the library.
TEST_F(DbgDevTransport, ClosedProbeGives26WithoutSending) {
  dev = std::make_unique<DbgDev>(DBGDEV_MODE_USB);
  uint8_t a[2];
  ProbeRequest r = _Record(0xF5, 0, a, 2);
  EXPECT_EQ(dev->SendCommand(&r, nullptr), DBGDEV_E_NO_PROBE);
  EXPECT_EQ(S().sendCalls, 0);
}

// Four threads times 200 sends gives 800 records. The fake's record log has no lock of its own, so
// this count depends on the layer passing one send at a time into the library.
TEST_F(DbgDevTransport, SendsFromManyThreadsAllArrive) {
  OpenQuiet();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        uint8_t a[2];
        ProbeRequest r = _Record(0xF5, 0, a, 2);
        EXPECT_EQ(dev->SendCommand(&r, nullptr), DBGDEV_OK);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(S().records.size(), 800u);
}
