// A glitch of the probe's link under the device and its sessions: a record
// the probe never got is made again; a request whose records acted on the
// target is never made a second time, and is checked where the target can
// show it done; a client that connects during a glitch is served.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "modules/breakpoint_module.h"
#include "session_device_test.h"

// Named: the test sources of this program are compiled as one.
namespace glitch_test {

constexpr uint32_t kDemcr = 0xE000EDFC;
constexpr uint32_t kDwtCtrl = 0xE0001000;
constexpr uint32_t kDwtCyccnt = 0xE0001004;
constexpr int kReplyWaitMs = 60000;

std::string Hex32(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", address);
  return text;
}

// A 32-bit value as target memory holds it, in the hex of an m reply.
std::string LittleEndianHex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF,
                (value >> 16) & 0xFF, value >> 24);
  return text;
}

class SessionGlitchTest : public SessionDeviceTest {
protected:
  void SetUp() override {
    SessionDeviceTest::SetUp();
    elf_ = Firmware("m3");
    client_ = connectSession(manager, server, sessions);
    ASSERT_TRUE(client_->connected());
    ASSERT_EQ(Ask(*client_, "?"), "S05");
    // Past the start-up code: RAM code and variables are in place.
    ASSERT_EQ(Ask(*client_, "Z1," + Hex32(Symbol("main")) + ",2"), "OK");
    ASSERT_EQ(Ask(*client_, "vCont;c").substr(0, 3), "T05");
    ASSERT_EQ(Ask(*client_, "z1," + Hex32(Symbol("main")) + ",2"), "OK");
  }

  uint32_t Symbol(const char* name) {
    const uint32_t a = SymbolAddress(elf_, name) & ~1u;
    EXPECT_NE(a, 0u) << name;
    return a;
  }
  // The payload of the client's next reply, past its acknowledgement.
  static std::string Reply(RspClient& client) {
    std::string c;
    do {
      c = client.read(1, kReplyWaitMs);
      if (c.empty()) {
        return "<no reply>";
      }
    } while (c != "$");
    std::string payload;
    for (c = client.read(1, kReplyWaitMs); c != "#"; c = client.read(1, kReplyWaitMs)) {
      if (c.empty()) {
        return "<cut reply: " + payload + ">";
      }
      payload += c;
    }
    client.read(2, kReplyWaitMs);
    return payload;
  }
  static std::string Ask(RspClient& client, const std::string& payload) {
    client.send(rspFrame(payload));
    return Reply(client);
  }
  // The hex of a 4-byte m reply, its run-length encoding undone.
  std::string ReadWord(uint32_t address) { return ReadHex(address, 4); }
  // The hex of `length` bytes of an m reply, its run-length encoding undone.
  std::string ReadHex(uint32_t address, uint32_t length) {
    const std::string reply = Ask(*client_, "m" + Hex32(address) + "," + Hex32(length));
    std::string hex;
    for (size_t i = 0; i < reply.size(); ++i) {
      if (reply[i] == '*' && !hex.empty() && i + 1 < reply.size()) {
        hex.append(static_cast<size_t>(reply[++i] - 29), hex.back());
      } else {
        hex += reply[i];
      }
    }
    return hex;
  }
  // The next `count` records from the next one of `kind` on fail on the
  // link (never reach the probe) or, with `answers`, lose their answers.
  static void Glitch(const char* kind, unsigned count, bool answers) {
    int planned = -1;
    ProxyCall<int (*)(const char*, unsigned, unsigned, int)>(
        "UnplugProxy_Glitch", [&](auto plan) { planned = plan(kind, 1, count, answers ? 1 : 0); });
    ASSERT_EQ(planned, 0) << kind;
  }
  // Records of `kind` that reached the probe so far.
  static unsigned Forwarded(const char* kind) {
    unsigned n = 0;
    ProxyCall<unsigned (*)(const char*)>("UnplugProxy_Forwarded",
                                         [&](auto forwarded) { n = forwarded(kind); });
    return n;
  }
  // The cycle counter runs: it counts the instructions the core retires.
  void CountCycles() {
    SetDeviceWord(kDemcr, DeviceWord(kDemcr) | (1u << 24));
    SetDeviceWord(kDwtCtrl, DeviceWord(kDwtCtrl) | 1u);
  }
  uint32_t DeviceWord(uint32_t address) {
    uint8_t b[4] = {};
    DeviceLockGuard guard(*device);
    EXPECT_EQ(device->ReadMemory(address, b, 4), 0);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  void SetDeviceWord(uint32_t address, uint32_t v) {
    const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    DeviceLockGuard guard(*device);
    ASSERT_EQ(device->WriteMemory(address, b, 4), 0);
  }

  std::string elf_;
  std::unique_ptr<RspClient> client_;
};

// One record the link fails, with the probe working again at once, costs
// nothing at a memory read, a memory write, a hardware breakpoint and a
// continue: each request succeeds with right values, on the real device's
// count of link failures.
TEST_F(SessionGlitchTest, OneFailedSendCostsNothing) {
  LogCapture log;
  const uint32_t counter = Symbol("counter");
  const uint32_t tick = Symbol("tick");

  const std::string before = ReadWord(counter);
  unsigned refused = Refused();
  Glitch("memory", 1, false);
  EXPECT_EQ(ReadWord(counter), before) << "m";
  EXPECT_EQ(Refused(), refused + 1) << "the glitch came at the m";

  refused = Refused();
  Glitch("write", 1, false);
  // 0x11223344 needs no escape in the binary data.
  EXPECT_EQ(Ask(*client_, "X" + Hex32(counter) + ",4:\x44\x33\x22\x11"), "OK") << "X";
  EXPECT_EQ(Refused(), refused + 1) << "the glitch came at the X";
  EXPECT_EQ(ReadWord(counter), LittleEndianHex(0x11223344)) << "X";

  refused = Refused();
  Glitch("breakpoint", 1, false);
  EXPECT_EQ(Ask(*client_, "Z1," + Hex32(tick) + ",2"), "OK") << "Z1";
  EXPECT_EQ(Refused(), refused + 1) << "the glitch came at the Z1";
  EXPECT_EQ(Ask(*client_, "vCont;c").substr(0, 3), "T05");
  EXPECT_EQ(Pc(), tick);

  // Off the breakpoint, then on to it again through a failed run record.
  EXPECT_EQ(Ask(*client_, "z1," + Hex32(tick) + ",2"), "OK");
  EXPECT_EQ(Ask(*client_, "vCont;s:1").substr(0, 3), "T05");
  EXPECT_EQ(Ask(*client_, "Z1," + Hex32(tick) + ",2"), "OK");
  const uint32_t count = DeviceWord(counter);
  refused = Refused();
  Glitch("run", 1, false);
  EXPECT_EQ(Ask(*client_, "vCont;c").substr(0, 3), "T05") << "vCont;c";
  EXPECT_EQ(Refused(), refused + 1) << "the glitch came at the vCont;c";
  EXPECT_EQ(Pc(), tick);
  EXPECT_EQ(DeviceWord(counter), count + 1) << "one round of the main loop";
  EXPECT_FALSE(log.Contains("Device connection lost")) << log.Text();
}

// The probe takes a step and only its answers are lost (1, 2 and 3 of
// them): the core runs exactly one instruction, as the cycle counter
// shows, and the client gets the stop, not an error.
TEST_F(SessionGlitchTest, LostAnswersAtAStepRunOneInstruction) {
  CountCycles();
  uint32_t cycles = DeviceWord(kDwtCyccnt);
  EXPECT_EQ(Ask(*client_, "vCont;s:1").substr(0, 3), "T05");
  ASSERT_EQ(DeviceWord(kDwtCyccnt) - cycles, 1u) << "a step without a glitch";
  for (unsigned lost = 1; lost <= 3; ++lost) {
    const uint32_t pc = Pc();
    cycles = DeviceWord(kDwtCyccnt);
    const unsigned steps = Forwarded("step");
    Glitch("step", lost, true);
    EXPECT_EQ(Ask(*client_, "vCont;s:1").substr(0, 3), "T05") << lost << " lost";
    EXPECT_EQ(DeviceWord(kDwtCyccnt) - cycles, 1u) << lost << " lost";
    EXPECT_EQ(Forwarded("step"), steps + 1) << lost << " lost";
    EXPECT_NE(Pc(), pc) << lost << " lost";
  }
}

// The probe takes a memory write and only its answers are lost: the value
// is written once and right, and the client is told so; at a register that
// cannot be read back, written once and the client gets the error.
TEST_F(SessionGlitchTest, LostAnswersAtAWriteWriteOnce) {
  const uint32_t counter = Symbol("counter");
  for (unsigned lost = 1; lost <= 3; ++lost) {
    for (const char* packet : {"M", "X"}) {
      const uint32_t value = 0x01020300u + lost * 16 + (packet[0] == 'M');
      const std::string data = packet[0] == 'M' ? LittleEndianHex(value)
                                                : std::string{char(value), char(value >> 8),
                                                              char(value >> 16), char(value >> 24)};
      const unsigned writes = Forwarded("write");
      Glitch("write", lost, true);
      EXPECT_EQ(Ask(*client_, std::string(packet) + Hex32(counter) + ",4:" + data), "OK")
          << packet << ", " << lost << " lost";
      EXPECT_EQ(Forwarded("write"), writes + 1) << packet << ", " << lost << " lost";
      EXPECT_EQ(ReadWord(counter), LittleEndianHex(value)) << packet << ", " << lost << " lost";
    }
  }
  // A system register cannot be read back without a read of its own
  // effects: the write is made once and the client gets the error.
  constexpr uint32_t kVtor = 0xE000ED08;
  const std::string vtor = ReadWord(kVtor);
  ASSERT_EQ(vtor.size(), 8u) << vtor;
  const unsigned writes = Forwarded("write");
  Glitch("write", 1, true);
  EXPECT_EQ(Ask(*client_, "M" + Hex32(kVtor) + ",4:" + vtor), "E31");
  EXPECT_EQ(Forwarded("write"), writes + 1) << "made once";
  EXPECT_EQ(ReadWord(kVtor), vtor);
}

// A software breakpoint whose instruction write lost its answers is set
// (the breakpoint instruction is read back there), and its removal gives
// the firmware's code back; the same with the removal's answers lost, and
// with records that never reached the probe (made again: a removal made
// again still knows the instruction to put back).
TEST_F(SessionGlitchTest, LostAnswersAtASoftwareBreakpointKeepTheFirmware) {
  const uint32_t f = Symbol("ram_function");
  ASSERT_GE(f, 0x20000000u);
  const std::string where = Hex32(f) + ",2";
  const std::string code = Ask(*client_, "m" + where);
  ASSERT_EQ(code.size(), 4u) << code;
  ASSERT_NE(code, "bebe");
  for (unsigned lost = 1; lost <= 3; ++lost) {
    for (bool answers : {true, false})
      for (bool atRemoval : {false, true}) {
        const std::string name = std::to_string(lost) + (answers ? " answers lost" : " failed") +
                                 " at the " + (atRemoval ? "removal" : "insertion");
        // The code changes under the instruction cache at each: its line
        // is dropped whatever the link did to the write.
        unsigned invalidations = Forwarded("cache");
        if (!atRemoval) {
          Glitch("write", lost, answers);
        }
        EXPECT_EQ(Ask(*client_, "Z0," + where), "OK") << name;
        EXPECT_GT(Forwarded("cache"), invalidations) << name << ": Z0 drops the cache line";
        EXPECT_EQ(Ask(*client_, "m" + where), "bebe") << name;
        invalidations = Forwarded("cache");
        if (atRemoval) {
          Glitch("write", lost, answers);
        }
        EXPECT_EQ(Ask(*client_, "z0," + where), "OK") << name;
        EXPECT_GT(Forwarded("cache"), invalidations) << name << ": z0 drops the cache line";
        EXPECT_EQ(Ask(*client_, "m" + where), code) << name;
      }
  }
}

// A continue whose answers were lost, at the run record (1 to 3) or from
// the record before it (3), when the core halts again where it started: at
// a write watchpoint in the loop, the core runs one round and the client
// gets the watchpoint's stop; at a vector catch of a fault that the
// instruction it starts on raises again, the core is resumed once and the
// client gets that stop. Neither is made a second time.
TEST_F(SessionGlitchTest, LostAnswersAtAContinueThatStopsWhereItStartedRunOnce) {
  const uint32_t counter = Symbol("counter");
  const uint32_t watched = Symbol("watched");
  ASSERT_EQ(Ask(*client_, "Z2," + Hex32(watched) + ",4"), "OK");
  ASSERT_EQ(Ask(*client_, "vCont;c").substr(0, 3), "T05");
  const uint32_t pc = Pc();
  struct Case {
    const char* kind;
    unsigned lost;
  };
  for (const Case& c : {Case{"run", 1}, Case{"run", 2}, Case{"run", 3}, Case{"dfsr", 3}}) {
    const std::string name = std::to_string(c.lost) + " lost from the " + c.kind + " record";
    const uint32_t count = DeviceWord(counter);
    const unsigned runs = Forwarded("run");
    Glitch(c.kind, c.lost, true);
    const std::string reply = Ask(*client_, "vCont;c");
    EXPECT_EQ(reply.substr(0, 3), "T05") << name;
    EXPECT_NE(reply.find("watch:"), std::string::npos) << name << ": " << reply;
    EXPECT_EQ(Pc(), pc) << name;
    EXPECT_EQ(DeviceWord(counter), count + 1) << name << ": one round of the loop";
    EXPECT_EQ(Forwarded("run"), runs + 1) << name << ": one run record";
  }
  ASSERT_EQ(Ask(*client_, "z2," + Hex32(watched) + ",4"), "OK");

  // A hard fault caught by its vector catch, at the store that raised it.
  constexpr uint32_t kVcHardErr = 1u << 10;
  SetDeviceWord(kDemcr, DeviceWord(kDemcr) | kVcHardErr);
  SetDeviceWord(Symbol("fault_request"), 1);
  ASSERT_EQ(Ask(*client_, "vCont;c").substr(0, 3), "T05");
  const uint32_t faulting = Pc();
  ASSERT_NE(faulting, pc);
  for (unsigned lost = 1; lost <= 2; ++lost) {
    const unsigned runs = Forwarded("run");
    Glitch("run", lost, true);
    EXPECT_EQ(Ask(*client_, "vCont;c").substr(0, 3), "T05") << lost << " lost at the catch";
    EXPECT_EQ(Pc(), faulting) << lost << " lost at the catch";
    EXPECT_EQ(Forwarded("run"), runs + 1) << lost << " lost at the catch: one run record";
  }
}

// A step whose answers were lost on an instruction that branches to
// itself, which leaves the PC where it was: 16-bit and 32-bit, plain and
// conditional (taken). The core runs it once, as the cycle counter shows,
// and the client gets the stop.
TEST_F(SessionGlitchTest, LostAnswersAtAStepOnASelfBranchRunItOnce) {
  const uint32_t at = Symbol("ram_function");
  ASSERT_GE(at, 0x20000000u);
  CountCycles();
  constexpr uint32_t kXpsrThumbZ = 0x41000000; // Thumb bit, Z set: EQ is taken
  const struct {
    const char* name;
    const char* code; // as memory holds it
  } cases[] = {
      {"B .", "fee7"},
      {"BEQ .", "fed0"},
      {"B.W .", "fff7febf"},
      {"BEQ.W .", "3ff4feaf"},
  };
  for (const auto& c : cases) {
    for (unsigned lost = 1; lost <= 2; ++lost) {
      const std::string name = std::string(c.name) + ", " + std::to_string(lost) + " lost";
      const std::string length = std::to_string(std::strlen(c.code) / 2);
      ASSERT_EQ(Ask(*client_, "M" + Hex32(at) + "," + length + ":" + c.code), "OK") << name;
      ASSERT_EQ(Ask(*client_, "Pf=" + LittleEndianHex(at | 1u)), "OK") << name;
      ASSERT_EQ(Ask(*client_, "P19=" + LittleEndianHex(kXpsrThumbZ)), "OK") << name;
      const uint32_t cycles = DeviceWord(kDwtCyccnt);
      const unsigned steps = Forwarded("step");
      Glitch("step", lost, true);
      EXPECT_EQ(Ask(*client_, "vCont;s:1").substr(0, 3), "T05") << name;
      EXPECT_EQ(Pc(), at) << name;
      EXPECT_EQ(DeviceWord(kDwtCyccnt) - cycles, 1u) << name << ": one instruction";
      EXPECT_EQ(Forwarded("step"), steps + 1) << name;
    }
  }
}

// An unaligned write that the probe layer splits into three records (a
// byte head, a halfword, a byte tail) to RAM, with one record at each of
// them that fails on the link or whose answer is lost: the write ends OK
// with every byte right.
TEST_F(SessionGlitchTest, ASplitWriteWithOneFailedRecordIsWhole) {
  const uint32_t counter = Symbol("counter");
  const std::string around = ReadHex(counter, 8);
  ASSERT_EQ(around.size(), 16u) << around;
  unsigned round = 0;
  for (unsigned record = 1; record <= 3; ++record) {
    for (bool answers : {false, true}) {
      const std::string name = std::string(answers ? "answer lost" : "failed") + " at record " +
                               std::to_string(record);
      std::string data;
      for (unsigned i = 0; i < 6; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, "%02x", (0x10 * ++round + i) & 0xFF);
        data += byte;
      }
      const unsigned writes = Forwarded("write");
      int planned = -1;
      ProxyCall<int (*)(const char*, unsigned, unsigned, int)>(
          "UnplugProxy_Glitch",
          [&](auto plan) { planned = plan("write", record, 1, answers ? 1 : 0); });
      ASSERT_EQ(planned, 0);
      EXPECT_EQ(Ask(*client_, "M" + Hex32(counter + 1) + ",6:" + data), "OK") << name;
      EXPECT_GE(Forwarded("write"), writes + 3) << name << ": every record reached the probe";
      EXPECT_EQ(ReadHex(counter, 8), around.substr(0, 2) + data + around.substr(14)) << name;
    }
  }
}

// A client that connects while the core runs, when the link fails the halt
// record and more: the halt rides the glitch out and the client is served.
// With the probe unplugged there for good, the session ends with its
// reason in the log.
TEST_F(SessionGlitchTest, AClientThatConnectsDuringAGlitchIsServed) {
  LogCapture log;
  for (unsigned failed : {2u, 5u}) {
    const std::string name = std::to_string(failed) + " failed records";
    client_->send(rspFrame("vCont;c"));
    ASSERT_EQ(client_->read(1, kReplyWaitMs), "+") << name;
    ASSERT_TRUE(waitUntil([&] { return device->Device_ReadStatus() == kDeviceStatusRunning; }));
    const unsigned refused = Refused();
    Glitch("halt", failed, false);
    auto second = connectSession(manager, server, sessions);
    ASSERT_TRUE(second->connected()) << name;
    EXPECT_EQ(Ask(*second, "?"), "S05") << name;
    EXPECT_GE(Refused(), refused + 2) << name << ": the glitch came at the connection";
    // The first client hears of the halt as its stop.
    EXPECT_EQ(Reply(*client_).substr(0, 1), "T") << name;
    second->close();
  }
  EXPECT_FALSE(log.Contains("Device connection lost")) << log.Text();

  client_->send(rspFrame("vCont;c"));
  ASSERT_EQ(client_->read(1, kReplyWaitMs), "+");
  ASSERT_TRUE(waitUntil([&] { return device->Device_ReadStatus() == kDeviceStatusRunning; }));
  Glitch("halt", 0, false); // unplugged for good at the halt
  auto third = connectSession(manager, server, sessions);
  ASSERT_TRUE(third->connected());
  EXPECT_TRUE(third->waitClosed(kReplyWaitMs));
  EXPECT_TRUE(waitUntil([&] {
    return log.Contains("the probe does not answer at the client's connection");
  })) << log.Text();
}

// A monitor reset whose reset request lost its answers (1 and 2): the
// target is reset once, and GDB gets the monitor command's error, E05,
// after the command's own words; the session goes on.
TEST_F(SessionGlitchTest, LostAnswersAtAMonitorResetResetOnceAndAnswerTheError) {
  const std::string reset = "qRcmd,7265736574"; // "reset"
  for (unsigned lost = 1; lost <= 2; ++lost) {
    const unsigned resets = Forwarded("reset");
    Glitch("reset", lost, true);
    client_->send(rspFrame(reset));
    std::string reply = Reply(*client_);
    while (reply.substr(0, 1) == "O") {
      reply = Reply(*client_);
    }
    EXPECT_EQ(reply, "E05") << lost << " lost";
    EXPECT_EQ(Forwarded("reset"), resets + 1) << lost << " lost: one reset";
    EXPECT_EQ(Ask(*client_, "?").substr(0, 1), "S") << lost << " lost: the session goes on";
  }
}

// The probe is found gone by the poll (its retries spent) and by a
// client's request: whichever found it, a client that connects while it is
// still gone is let go with that reason, and one that connects once it
// answers again is served, the probe opened again for it.
TEST_F(SessionGlitchTest, AClientThatConnectsAfterALossIsServedOnceTheProbeAnswers) {
  // Unplugged by the file the proxy looks for: the device's close unloads
  // the proxy with what it was told in-process.
  const std::string unplugged = base_ + "/sim/unplugged";
  for (bool byThePoll : {true, false}) {
    const char* name = byThePoll ? "found by the poll" : "found by a request";
    LogCapture log;
    // A request finds the loss first where the poll waits long to retry.
    QuorraDevice::setStatusRetryPause(byThePoll ? 10 : 3600 * 1000);
    std::ofstream(unplugged).close();
    if (byThePoll) {
      EXPECT_TRUE(events_.WaitFor(TARGET_EVENT_CONNECTION_LOST, kReplyWaitMs)) << name;
    } else {
      client_->send(rspFrame("g"));
    }
    EXPECT_TRUE(client_->waitClosed(kReplyWaitMs)) << name;
    EXPECT_EQ(device->isConnectionLost(), byThePoll) << name;

    auto early = connectSession(manager, server, sessions);
    ASSERT_TRUE(early->connected()) << name;
    EXPECT_TRUE(early->waitClosed(kReplyWaitMs)) << name << ": still gone";
    EXPECT_TRUE(waitUntil([&] {
      return log.Contains("the probe does not answer at the client's connection");
    })) << name << ": " << log.Text();

    std::remove(unplugged.c_str());
    client_ = connectSession(manager, server, sessions);
    ASSERT_TRUE(client_->connected()) << name;
    EXPECT_EQ(Ask(*client_, "?").substr(0, 1), "S") << name << ": served";
    EXPECT_EQ(ReadWord(Symbol("counter")).size(), 8u) << name << ": served";
  }
  QuorraDevice::setStatusRetryPause(10);
}

} // namespace glitch_test
