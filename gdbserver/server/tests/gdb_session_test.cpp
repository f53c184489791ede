#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "session_harness.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string ack(const std::string& payload) {
  return "+" + rspFrame(payload);
}

const char* const kThreadsReply =
    "l<?xml version=\"1.0\"?><threads><thread id=\"1\" core=\"0\" name=\"main\"></thread>"
    "</threads>";

// Reads until what came in ends with `tail`; false after 20 s (a hang guard).
bool readThrough(RspClient& client, const std::string& tail) {
  std::string in;
  const auto giveUp = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < giveUp) {
    in += client.readAvailable(10);
    if (in.size() >= tail.size() && in.compare(in.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

} // namespace

using GdbSessionPackets = SessionHarness;

TEST_F(GdbSessionPackets, AcknowledgesAndAnswersWithExactBytes) {
  const std::string features =
      "PacketSize=4000;qXfer:memory-map:read+;qXfer:features:read+;QStartNoAckMode+;"
      "QNonStop+;qXfer:threads:read+;hwbreak+;swbreak+;vContSupported+";
  const struct {
    const char* request;
    std::string reply;
  } cases[] = {
      {"qSupported:multiprocess+;swbreak+;hwbreak+", ack(features)},
      {"?", "+$S05#b8"},
      {"", "+$#00"},
      {"Hg0", "+$#00"},
      {"!", "+$OK#9a"},
      {"T1", "+$OK#9a"},
      {"qC", "+$QC1#c5"},
      {"qCRC:20000000,4", "+$#00"}, // not taken for qC
      {"qfThreadInfo", ack("m1")},
      {"qsThreadInfo", "+$l#6c"},
      {"qAttached", "+$#00"},
      {"qUnknownQuery", "+$#00"},
      {"vMustReplyEmpty", "+$#00"},
      {"vCont?", ack("vCont;c;C;s;S;t")},
      {"vKill;1", "+$#00"},
      {"vNoSuchThing", "+$#00"},
      {"m20000000,4", ack("00010203")},
      {"m200000fe,3", ack("feff00")},
      {"m2000000g,4", "+$E31#a9"}, // non-hex digit in the address
      {"mzz,4", "+$E31#a9"},
      {"m20000000,4z", "+$E31#a9"}, // stray character behind the length
      {"m20000000", "+$E31#a9"},
      {"m123456789,4", "+$E31#a9"}, // nine address digits
      {"m10000000,4", "+$E31#a9"},  // the device refuses the range
      {"M20000000,2:0102", "+$OK#9a"},
      {"M20000000,2:01", "+$E31#a9"},   // short data writes nothing
      {"M20000000,2:01x2", "+$E31#a9"}, // non-hex data
      {"X20000000,0:", "+$OK#9a"},
      {"c1234", "+$E31#a9"}, // setting the PC needs a register module
      {"qXfer:threads:read::0,fff", ack(kThreadsReply)},
      {"qXfer:threads:read::6,7", ack("mversion")},
      {"qXfer:threads:read::1000,8", "+$E01#a6"},
      {"qXfer:threads:write::0,8", "+$#00"},
  };
  auto client = connect();
  for (const auto& c : cases) {
    EXPECT_EQ(client->exchange(c.request, c.reply.size()), c.reply) << c.request;
  }
  EXPECT_EQ(client->readAvailable(30), "") << "no stray bytes after the replies";
}

TEST_F(GdbSessionPackets, LongMemoryReadIsRefusedWithoutTouchingTheTarget) {
  auto client = connect();
  EXPECT_EQ(client->exchange("m20000000,27fe", 4 + 2 * 0x27fe + 1).size(), 4u + 2 * 0x27fe + 1);
  const int reads = device.readCalls.load();
  EXPECT_REPLY(*client, "m20000000,27ff", "+$E31#a9");
  EXPECT_EQ(device.readCalls.load(), reads);
}

TEST_F(GdbSessionPackets, EscapedBinaryDataIsWrittenUnescaped) {
  auto client = connect();
  // "}", "#", "$", "*" travel as "}" followed by the byte XOR 0x20.
  EXPECT_REPLY(*client, std::string("X20000010,4:}]}\x03}\x04}\x0a"), "+$OK#9a");
  EXPECT_REPLY(*client, "m20000010,4", ack("7d23242a"));
  // Fewer escaped bytes than the length: refused, nothing written.
  EXPECT_REPLY(*client, "X20000020,4:ab", "+$E31#a9");
  EXPECT_REPLY(*client, "m20000020,2", ack("2021"));
  // More than the length: refused like M, and nothing of it written.
  EXPECT_REPLY(*client, "X20000030,2:abcd", "+$E31#a9");
  EXPECT_REPLY(*client, "M20000030,2:616263", "+$E31#a9");
  EXPECT_REPLY(*client, std::string("X20000030,1:}]}]"), "+$E31#a9");
  EXPECT_REPLY(*client, "m20000030,4", ack("30313233"));
}

using GdbSessionFraming = SessionHarness;

TEST_F(GdbSessionFraming, AckAndNakBytesBeforeAPacketAreSkipped) {
  auto client = connect();
  client->send("+" + rspFrame("?"));
  EXPECT_EQ(client->read(8), "+$S05#b8");
  client->send("-" + rspFrame("?"));
  EXPECT_EQ(client->read(8), "+$S05#b8");
}

TEST_F(GdbSessionFraming, PacketSplitAcrossReadsIsAnsweredOnce) {
  auto client = connect();
  const std::string packet = rspFrame("m20000000,4");
  for (char c : packet) {
    client->send(std::string(1, c));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const std::string expected = ack("00010203");
  EXPECT_EQ(client->read(expected.size()), expected);
  EXPECT_EQ(client->readAvailable(30), "");
}

TEST_F(GdbSessionFraming, SeveralPacketsInOneReadAreAnsweredInOrder) {
  auto client = connect();
  client->send(rspFrame("?") + rspFrame("qC") + rspFrame("m20000000,1"));
  const std::string expected = "+$S05#b8+$QC1#c5" + ack("00");
  EXPECT_EQ(client->read(expected.size()), expected);
}

TEST_F(GdbSessionFraming, BadChecksumIsNakedAndTheResendAnswered) {
  auto client = connect();
  client->send("$m20000000,4#00");
  EXPECT_EQ(client->read(1), "-");
  EXPECT_EQ(client->readAvailable(30), "");
  EXPECT_REPLY(*client, "m20000000,4", ack("00010203"));
  client->send("$?#zz"); // checksum digits that are not hex
  EXPECT_EQ(client->read(1), "-");
}

TEST_F(GdbSessionFraming, NoAckModeDropsAcknowledgements) {
  auto client = connect();
  // The "+" still acknowledges the packet that switches acks off.
  EXPECT_REPLY(*client, "QStartNoAckMode", "+$OK#9a");
  EXPECT_REPLY(*client, "?", "$S05#b8");
  client->send("$?#00");
  EXPECT_EQ(client->readAvailable(50), "") << "no '-' in no-ack mode";
  EXPECT_REPLY(*client, "m20000000,2", rspFrame("0001"));
}

TEST_F(GdbSessionFraming, OversizedPacketEndsTheSessionAsClientLost) {
  std::string name;
  auto client = connect(&name);
  client->send("$" + std::string(kPacketBufferSize + 100, 'a'));
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
  EXPECT_EQ(manager.findSession(name)->getReason(), GDB_END_CLIENT_LOST);
}

TEST_F(GdbSessionFraming, RandomPacketsNeverUpsetTheSession) {
  auto client = connect();
  std::mt19937 random(12345);
  const std::string letters = "mMXqQvpPgGZzHTt!cs";
  const std::string argChars = "0123456789abcdefABCDEFxyz,:;}*=-+ \x03\x7f\xff";
  for (int i = 0; i < 2000; ++i) {
    std::string payload(1, letters[random() % letters.size()]);
    const size_t length = random() % 40;
    for (size_t j = 0; j < length; ++j) {
      payload += argChars[random() % argChars.size()];
    }
    client->send(rspFrame(payload));
    if (i % 50 == 0) {
      client->readAvailable(1);
    }
  }
  // The session answers in order, so the burst is over once the reply to a
  // query that no random packet can make (no 'X' or 'r' among the argument
  // characters) is in, however long a busy machine keeps the session from
  // getting there. A pause in the replies proved nothing.
  client->send(rspFrame("qXfer:threads:read::0,fff"));
  ASSERT_TRUE(readThrough(*client, rspFrame(kThreadsReply)));
  // A run that the burst started still waits for its stop.
  if (device.status.load() == kDeviceStatusRunning) {
    device.haltNow();
    EXPECT_EQ(client->read(7), "$T05#b9");
  }
  EXPECT_REPLY(*client, "qC", "+$QC1#c5");
}

using GdbSessionRunControl = SessionHarness;

TEST_F(GdbSessionRunControl, AllStopContinueIsAnsweredByTheStopReply) {
  auto client = connect();
  EXPECT_REPLY(*client, "c", "+");
  ASSERT_TRUE(waitUntil([&] { return device.runCalls.load() == 1; }));
  EXPECT_EQ(device.status.load(), kDeviceStatusRunning);
  EXPECT_FALSE(device.lastMask.load()) << "continue unmasks interrupts";
  EXPECT_EQ(client->readAvailable(30), "");
  device.haltNow();
  EXPECT_EQ(client->read(7), "$T05#b9");
  EXPECT_TRUE(device.lastMask.load()) << "a reported stop masks interrupts";
  EXPECT_EQ(client->readAvailable(30), "");
}

TEST_F(GdbSessionRunControl, AllStopVContContinueSendsNoOkBeforeTheStop) {
  auto client = connect();
  EXPECT_REPLY(*client, "vCont;c", "+");
  ASSERT_TRUE(waitUntil([&] { return device.runCalls.load() == 1; }));
  EXPECT_EQ(client->readAvailable(30), "");
  device.haltNow();
  EXPECT_EQ(client->read(7), "$T05#b9");
}

TEST_F(GdbSessionRunControl, StepIsReportedAsAStop) {
  auto client = connect();
  EXPECT_REPLY(*client, "s", "+$T05#b9");
  EXPECT_EQ(device.stepCalls.load(), 1);
}

// GDB steps with vCont only when c, C, s and S are all offered; C and S
// (with a signal a bare-metal target cannot deliver) act as c and s.
TEST_F(GdbSessionRunControl, VContWithASignalActsWithoutIt) {
  auto client = connect();
  EXPECT_REPLY(*client, "vCont;S05:1;c", "+$T05#b9");
  EXPECT_EQ(device.stepCalls.load(), 1);
  EXPECT_REPLY(*client, "vCont;C05", "+");
  ASSERT_TRUE(waitUntil([&] { return device.runCalls.load() == 1; }));
  device.haltNow();
  EXPECT_EQ(client->read(7), "$T05#b9");
}

// The device has told the halt by the time the step's packet is handled:
// the stop reply goes out in that round, before the reply to a packet that
// was already waiting behind it.
TEST_F(GdbSessionRunControl, StepStopGoesOutWithTheStepNotARoundLater) {
  auto client = connect();
  const std::string expected = "+$T05#b9+$QC1#c5";
  for (const char* step : {"vCont;s:1", "s"}) {
    client->send(rspFrame(step) + rspFrame("qC"));
    EXPECT_EQ(client->read(expected.size()), expected) << step;
    EXPECT_EQ(client->readAvailable(50), "") << step;
  }
}

// Client B continues; client A resumes too while the core runs (a step
// halts it first); the core halts, and B detaches, which resumes it, before
// the device has told that halt. The device tells it before the events of
// B's resume, and A gets the stop reply of its own resume all the same.
TEST_F(GdbSessionRunControl, DetachOfAnotherClientDoesNotSwallowTheStop) {
  // A's resume, sent while B's continue runs: a step halts the core itself;
  // after a continue the core halts on its own.
  const char* const packets[] = {"vCont;s:1;c", "s", "vCont;c", "c"};
  for (const char* packet : packets) {
    SCOPED_TRACE(packet);
    device.reset();
    device.haltSeenLater = true;
    auto a = connect();
    auto b = connect();
    EXPECT_REPLY(*b, "vCont;c", "+");
    ASSERT_TRUE(waitUntil([&] { return device.runCalls.load() == 1; }));
    const bool stepping = packet[0] == 's' || std::string(packet).find(";s") != std::string::npos;
    const int statusBefore = device.statusCalls.load();
    EXPECT_REPLY(*a, packet, "+");
    if (stepping) {
      ASSERT_TRUE(waitUntil([&] { return device.haltCalls.load() == 1; }));
    } else if (packet == std::string("c")) {
      ASSERT_TRUE(waitUntil([&] { return device.runCalls.load() == 2; }));
      device.haltUnseen();
    } else {
      ASSERT_TRUE(waitUntil([&] { return device.statusCalls.load() > statusBefore; }));
      device.haltUnseen();
    }
    EXPECT_REPLY(*b, "D", "+$OK#9a");
    EXPECT_EQ(a->read(7, 20000), "$T05#b9");
    EXPECT_EQ(device.status.load(), kDeviceStatusRunning) << "a detach resumes the core";
    EXPECT_EQ(b->readAvailable(30), "") << "a client that has left is owed no stop";
    EXPECT_EQ(a->readAvailable(30), "") << "one stop reply";
    a->close();
    b->close();
    manager.deInit();
  }
}

TEST_F(GdbSessionRunControl, CtrlCHaltsARunningTargetOnce) {
  auto client = connect();
  EXPECT_REPLY(*client, "c", "+");
  client->send("ab\x03"); // noise before the interrupt byte is dropped
  EXPECT_EQ(client->read(7), "$S02#b5");
  EXPECT_EQ(device.haltCalls.load(), 1);
  EXPECT_EQ(client->readAvailable(50), "") << "the S02 was the stop reply; no T05 follows";
}

TEST_F(GdbSessionRunControl, CtrlCOnAHaltedTargetWithoutPendingStopSendsNothing) {
  auto client = connect();
  client->send("\x03");
  EXPECT_EQ(client->readAvailable(50), "");
  EXPECT_EQ(device.haltCalls.load(), 0);
  // The next reply belongs to the next packet.
  EXPECT_REPLY(*client, "?", "+$S05#b8");
}

TEST_F(GdbSessionRunControl, CtrlCWhoseHaltFailsGetsAnError) {
  auto client = connect();
  EXPECT_REPLY(*client, "c", "+");
  device.haltResult = 4;
  client->send("\x03");
  EXPECT_EQ(client->read(7), "$E31#a9");
}

// A failed request of every kind, with the probe still there and with the
// probe lost while the request is handled (every status read from the
// failing call on answers that the probe gives no state). With the probe
// there the failure is E31 and the session goes on. Lost, the session ends
// as the device's loss, without a reply, where GDB takes a closed
// connection: an error would mislead it (a resume's for a stop, a
// breakpoint's blamed on the user's breakpoints). Where GDB cannot take the
// close (a memory read while it shows a stop, a breakpoint or watchpoint
// inserted or removed while it works out a stop, before it asks for the
// threads, a register write) the request keeps its E31, a
// register write gets E31 again, and the session ends at the next request
// where GDB takes the close.
class GdbSessionLostProbe : public SessionHarness {
protected:
  // Status reads from the `reads`-th on (0: the next one) answer no state.
  void LoseAtStatusRead(int reads) {
    device.onNextStatusRead([this, reads] {
      if (reads == 0) {
        device.status = kDeviceStatusNoAnswer;
      } else {
        LoseAtStatusRead(reads - 1);
      }
    });
  }
};

TEST_F(GdbSessionLostProbe, FailedRequestIsAnErrorWhileTheProbeAnswersAndEndsTheSessionOnceLost) {
  // What GDB is doing when the request comes, brought about by the requests
  // before it and their replies.
  using Exchange = std::vector<std::pair<const char*, std::string>>;
  const Exchange idle = {{"?", "+$S05#b8"}, {"vMustReplyEmpty", "+$#00"}};
  const Exchange showingStop = {{"?", "+$S05#b8"}};
  const Exchange unshownStep = {{"?", "+$S05#b8"}, {"s", "+$T05#b9"}};
  const Exchange shownStep = {{"?", "+$S05#b8"}, {"s", "+$T05#b9"}, {"qfThreadInfo", ack("m1")}};
  const Exchange shownStop = {{"?", "+$S05#b8"}, {"qfThreadInfo", ack("m1")}};
  const Exchange running = {{"?", "+$S05#b8"}, {"c", "+"}};
  struct Case {
    const char* what;
    const Exchange& before;
    std::string request;
    std::function<void(ScriptedTargetDevice&)> fail;
    int readsBefore; // status reads of the request before its failing call
    bool errorFirst; // lost, it still gets E31 and the session ends later
  };
  const Case cases[] = {
      {"vCont;c", idle, rspFrame("vCont;c"), [](auto& d) { d.runResult = 4; }, 1, false},
      {"c", idle, rspFrame("c"), [](auto& d) { d.runResult = 4; }, 0, false},
      {"vCont;s", showingStop, rspFrame("vCont;s:1"), [](auto& d) { d.stepResult = 4; }, 1, false},
      {"s", showingStop, rspFrame("s"), [](auto& d) { d.stepResult = 4; }, 1, false},
      {"vCtrlC", running, rspFrame("vCtrlC"), [](auto& d) { d.haltResult = 4; }, 1, false},
      {"Ctrl-C", running, "\x03", [](auto& d) { d.haltResult = 4; }, 1, false},
      {"g showing a stop", showingStop, rspFrame("g"),
       [](auto& d) { d.registers.freshReadOk = false; }, 0, false},
      {"p showing a stop", showingStop, rspFrame("pf"),
       [](auto& d) { d.registers.readResult = -1; }, 0, false},
      {"m", idle, rspFrame("m10,4"), [](auto&) {}, 0, false},
      {"m showing a stop", showingStop, rspFrame("m10,4"), [](auto&) {}, 0, true},
      {"M", showingStop, rspFrame("M10,1:00"), [](auto&) {}, 0, false},
      {"X", showingStop, rspFrame("X10,1:a"), [](auto&) {}, 0, false},
      {"Z1 while GDB works out a stop", showingStop, rspFrame("Z1,8000100,2"),
       [](auto& d) { d.breakpoints.result = 5; }, 0, true},
      {"Z1 behind a stop shown", shownStop, rspFrame("Z1,8000100,2"),
       [](auto& d) { d.breakpoints.result = 5; }, 0, false},
      {"z2 while GDB works out a watchpoint stop", showingStop, rspFrame("z2,20000010,4"),
       [](auto& d) { d.watchpoints.result = 5; }, 0, true},
      {"z1 behind a stop shown", shownStop, rspFrame("z1,8000100,2"),
       [](auto& d) { d.breakpoints.result = 5; }, 0, false},
      {"Z1 behind a step not shown", unshownStep, rspFrame("Z1,8000100,2"),
       [](auto& d) { d.breakpoints.result = 5; }, 0, true},
      {"Z1 behind a step shown", shownStep, rspFrame("Z1,8000100,2"),
       [](auto& d) { d.breakpoints.result = 5; }, 0, false},
      {"P", idle, rspFrame("Pf=00010008"), [](auto& d) { d.registers.writeResult = -1; }, 0, true},
      {"G", idle, rspFrame("G" + std::string(16 * 8, '0')),
       [](auto& d) { d.registers.writeResult = -1; }, 0, true},
      {"D", idle, rspFrame("D"), [](auto& d) { d.runResult = 4; }, 0, false},
  };
  for (const Case& c : cases) {
    for (const bool lost : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (lost ? ", probe lost" : ", probe there"));
      device.reset();
      device.withModules = true;
      std::string name;
      auto client = connect(&name);
      // The first is answered only after the halt on connection has read
      // the status.
      for (const auto& [packet, reply] : c.before) {
        EXPECT_REPLY(*client, packet, reply);
      }
      c.fail(device);
      if (lost) {
        LoseAtStatusRead(c.readsBefore);
      }
      client->send(c.request);
      const std::string ackOnly = c.request[0] == '$' ? "+" : "";
      if (!lost) {
        EXPECT_EQ(client->read(ackOnly.size() + 7), ackOnly + "$E31#a9");
        device.status = kDeviceStatusHalted;
        EXPECT_REPLY(*client, "?", "+$S05#b8");
        EXPECT_EQ(manager.findSession(name)->getState(), GDB_SESSION_RUNNING);
      } else {
        if (c.errorFirst) {
          EXPECT_EQ(client->read(ackOnly.size() + 7), ackOnly + "$E31#a9");
          device.registers.writeResult = -1;
          EXPECT_REPLY(*client, "P0=00000000", "+$E31#a9");
          EXPECT_EQ(manager.findSession(name)->getState(), GDB_SESSION_RUNNING);
          client->send(rspFrame("vCont;c"));
        }
        ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
        EXPECT_EQ(client->readAvailable(50), ackOnly) << "no reply, only the acknowledgement";
        EXPECT_EQ(manager.findSession(name)->getReason(), GDB_END_DEVICE_LOST);
      }
      client->close();
      manager.deInit();
    }
  }
}

// A glitch of the probe's link: the request's own call fails, then the
// status reads of the next K - 1 calls; the link works again within the
// second the session gives it. The request is made again and answered as
// if nothing had happened, and the session goes on. A probe that answers
// again only after that second is taken for gone.
TEST_F(GdbSessionLostProbe, AGlitchOfTheLinkIsRiddenOutAndTheRequestMadeAgain) {
  for (const int k : {1, 2, 3, 5}) {
    SCOPED_TRACE("K = " + std::to_string(k));
    device.reset();
    std::string name;
    auto client = connect(&name);
    EXPECT_REPLY(*client, "?", "+$S05#b8");
    EXPECT_REPLY(*client, "M20000010,4:0a0b0c0d", "+$OK#9a");
    device.linkDown = k;
    EXPECT_REPLY(*client, "m20000010,4", ack("0a0b0c0d"));
    EXPECT_EQ(device.linkDown.load(), 0);
    device.linkDown = k;
    client->send(rspFrame("vCont;c"));
    EXPECT_EQ(client->read(1), "+");
    ASSERT_TRUE(waitUntil([&] { return device.status.load() == kDeviceStatusRunning; }));
    device.haltNow();
    EXPECT_EQ(client->read(7), "$T05#b9") << "the run's stop";
    EXPECT_EQ(manager.findSession(name)->getState(), GDB_SESSION_RUNNING);
    client->close();
    manager.deInit();
  }
  // Silent past the window: gone, and the connection closes unanswered.
  device.reset();
  std::string name;
  auto client = connect(&name);
  EXPECT_REPLY(*client, "vMustReplyEmpty", "+$#00");
  device.linkDown = 1000000;
  client->send(rspFrame("m20000010,4"));
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
  EXPECT_EQ(client->readAvailable(50), "+");
  EXPECT_EQ(manager.findSession(name)->getReason(), GDB_END_DEVICE_LOST);
  device.linkDown = 0;
  client->close();
}

// A request whose records reached the target and whose answer alone was
// lost has acted: the session never makes it a second time (a device
// register would take the write twice). What the device could not show
// done gets the error, and the session goes on.
TEST_F(GdbSessionLostProbe, ARequestThatActedIsNeverMadeAgain) {
  device.reset();
  std::string name;
  auto client = connect(&name);
  EXPECT_REPLY(*client, "?", "+$S05#b8");
  device.answersLost = 1;
  EXPECT_REPLY(*client, "M20000010,4:0a0b0c0d", "+$E31#a9");
  EXPECT_EQ(device.writeCalls.load(), 1) << "made once";
  EXPECT_REPLY(*client, "m20000010,4", ack("0a0b0c0d"));
  EXPECT_EQ(manager.findSession(name)->getState(), GDB_SESSION_RUNNING);
  client->close();
}

TEST_F(GdbSessionRunControl, NonStopStopsAreNotifiedAndQueued) {
  auto client = connect();
  EXPECT_REPLY(*client, "QNonStop:1", "+$OK#9a");
  EXPECT_REPLY(*client, "vCont;c", "+$OK#9a");
  device.haltNow();
  std::string note = "%Stop:T05thread:1;core:0;";
  unsigned sum = 0;
  for (size_t i = 1; i < note.size(); ++i) {
    sum += static_cast<unsigned char>(note[i]);
  }
  char digits[3];
  std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
  note += "#" + std::string(digits);
  EXPECT_EQ(client->read(note.size()), note);

  // A second stop while the first notification is undrained waits in the queue.
  device.haltReason = 6;
  EXPECT_REPLY(*client, "vCont;c", "+$OK#9a");
  device.haltNow();
  EXPECT_EQ(client->readAvailable(50), "");
  EXPECT_REPLY(*client, "vStopped", ack("T05swbreak:;thread:1;core:0;"));
  EXPECT_REPLY(*client, "vStopped", "+$OK#9a");
  EXPECT_REPLY(*client, "?", ack("T05thread:1;core:0;"));
  EXPECT_REPLY(*client, "qAttached", ack("1"));
}

TEST_F(GdbSessionRunControl, NonStopStopStatusOfARunningTargetIsOk) {
  auto client = connect();
  EXPECT_REPLY(*client, "QNonStop:1", "+$OK#9a");
  EXPECT_REPLY(*client, "vCont;c", "+$OK#9a");
  EXPECT_REPLY(*client, "?", "+$OK#9a");
  EXPECT_REPLY(*client, "vCtrlC", "+$OK#9a");
  // The halt ends the resume that vCont asked for: GDB learns of it by
  // notification.
  EXPECT_EQ(client->read(6), "%Stop:");
}

TEST_F(GdbSessionRunControl, HaltOnConnectStopsARunningTarget) {
  device.status = kDeviceStatusRunning;
  auto client = connect();
  EXPECT_REPLY(*client, "?", "+$S05#b8");
  EXPECT_EQ(device.haltCalls.load(), 1);
}

using GdbSessionLifecycle = SessionHarness;

TEST_F(GdbSessionLifecycle, FailedHaltOnConnectEndsAsDeviceLost) {
  device.status = kDeviceStatusRunning;
  device.haltResult = 4;
  std::string name;
  auto client = connect(&name);
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
  EXPECT_EQ(manager.findSession(name)->getReason(), GDB_END_DEVICE_LOST);
}

TEST_F(GdbSessionLifecycle, ClientDroppingMidPacketEndsAsClientLost) {
  std::string name;
  auto client = connect(&name);
  client->send("$m2000");
  client->close();
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED));
  auto session = manager.findSession(name);
  EXPECT_EQ(session->getReason(), GDB_END_CLIENT_LOST);
  EXPECT_EQ(session->getState(), GDB_SESSION_ENDED);
  EXPECT_FALSE(manager.hasActiveSession());
}

namespace {

// Keeps the device events it is told, in order.
class DeviceEventLog : public ITargetDeviceEventListener {
public:
  virtual ~DeviceEventLog() = default;
  void handleTargetDeviceEvent(int event) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  std::vector<int> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

private:
  std::mutex mutex_;
  std::vector<int> events_;
};

} // namespace

// A listener added while the connection is lost is told the loss as it is
// added; one added once the device is connected again is not.
TEST(TargetDeviceListeners, OneAddedWhileTheConnectionIsLostIsToldTheLoss) {
  ScriptedTargetDevice& device = ScriptedTargetDevice::instance();
  const struct {
    std::vector<int> before; // told before the listener is added
    bool told;
  } cases[] = {
      {{}, false},
      {{TARGET_EVENT_CONNECTION_LOST}, true},
      {{TARGET_EVENT_CONNECTION_LOST, TARGET_EVENT_HALTED, TARGET_EVENT_RESUMING}, true},
      {{TARGET_EVENT_CONNECTION_LOST, TARGET_EVENT_CLOSING}, true}, // closed, not connected
      {{TARGET_EVENT_CONNECTION_LOST, TARGET_EVENT_CLOSING, TARGET_EVENT_CONNECTED}, false},
      {{TARGET_EVENT_CONNECTED, TARGET_EVENT_CONNECTION_LOST}, true},
  };
  for (const auto& c : cases) {
    device.reset();
    for (int event : c.before) {
      device.notifyListeners(event);
    }
    DeviceEventLog log;
    device.addListener(&log);
    device.addListener(&log); // a second registration tells nothing again
    const std::vector<int> expected =
        c.told ? std::vector<int>{TARGET_EVENT_CONNECTION_LOST} : std::vector<int>{};
    EXPECT_EQ(log.events(), expected) << "after " << testing::PrintToString(c.before);
    device.removeListener(&log);
  }
  device.reset();
}

namespace {

// Where the probe is lost, against what a new session does first.
enum class LossPoint {
  BeforeTheClient,      // a session made after the loss
  BeforeTheSessionRuns, // made, not started yet
  AtTheStartEvent,      // between the start announcement and halt-on-connect
  InHaltOnConnectsRead, // in halt-on-connect's status read
  InHaltOnConnectsHalt, // in its halt, whose own halted event follows the loss
  WhileServing,         // between packets
  InACtrlCsHalt,        // in a Ctrl-C's halt, its halted event following
};

// Loses the probe as the first session announces its start: the session
// thread is then between that and halt-on-connect.
class LoseOnFirstStart : public IGdbSessionEventListener {
public:
  explicit LoseOnFirstStart(ScriptedTargetDevice& device) : device_(device) {}
  virtual ~LoseOnFirstStart() = default;
  void handleSessionEvent(std::string, int event) override {
    if (event == GDB_SESSION_STARTED && !done_.exchange(true)) {
      device_.tellConnectionLost();
    }
  }

private:
  ScriptedTargetDevice& device_;
  std::atomic<bool> done_{false};
};

} // namespace

struct DeviceLossCase {
  LossPoint point;
  bool statusFails; // the probe no longer answers the session either
  const char* name;
};

void PrintTo(const DeviceLossCase& c, std::ostream* os) {
  *os << c.name;
}

class GdbSessionDeviceLoss : public SessionHarness,
                             public testing::WithParamInterface<DeviceLossCase> {};

// The device tells a loss once: a session learns of it wherever it stands,
// and so does every session made before the probe is connected again. Unless
// the case says otherwise the status reads on, so the event is all a session
// has to go by.
TEST_P(GdbSessionDeviceLoss, LostDeviceConnectionEndsTheSession) {
  const DeviceLossCase& c = GetParam();
  auto lose = [&] {
    if (c.statusFails) {
      device.loseConnection();
    } else {
      device.tellConnectionLost();
    }
  };
  LoseOnFirstStart loseOnStart(device);
  std::string name;
  std::unique_ptr<RspClient> client;
  std::shared_ptr<GdbSession> unregistered; // a session made outside the registry
  switch (c.point) {
  case LossPoint::BeforeTheClient:
    lose();
    client = connect(&name);
    break;
  case LossPoint::BeforeTheSessionRuns:
    client = std::make_unique<RspClient>(server.getPort());
    unregistered = std::make_shared<GdbSession>(server.WaitConnection(), &events);
    name = unregistered->getName();
    lose();
    ASSERT_EQ(unregistered->start(), 0);
    break;
  case LossPoint::AtTheStartEvent:
    manager.addListener(&loseOnStart, "");
    client = connect(&name);
    break;
  case LossPoint::InHaltOnConnectsRead:
    device.onNextStatusRead(lose);
    client = connect(&name);
    break;
  case LossPoint::InHaltOnConnectsHalt:
    device.status = kDeviceStatusRunning;
    device.onNextHalt(lose);
    client = connect(&name);
    break;
  case LossPoint::WhileServing:
    client = connect(&name);
    EXPECT_REPLY(*client, "qC", "+$QC1#c5");
    lose();
    break;
  case LossPoint::InACtrlCsHalt:
    client = connect(&name);
    EXPECT_REPLY(*client, "qC", "+$QC1#c5");
    device.status = kDeviceStatusRunning;
    device.onNextHalt(lose);
    client->send("\x03");
    break;
  }
  const bool ended = events.waitFor(name, GDB_SESSION_TERMINATED);
  manager.removeListener(&loseOnStart);
  if (unregistered) {
    unregistered->dispose(true);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ((unregistered ? unregistered : manager.findSession(name))->getReason(),
            GDB_END_DEVICE_LOST);

  // A session made after the loss ends as well, without asking the lost
  // probe to halt.
  device.status = kDeviceStatusRunning;
  const int haltsBefore = device.haltCalls.load();
  std::string second;
  auto late = connect(&second);
  ASSERT_TRUE(events.waitFor(second, GDB_SESSION_TERMINATED));
  EXPECT_EQ(manager.findSession(second)->getReason(), GDB_END_DEVICE_LOST);
  EXPECT_EQ(device.haltCalls.load(), haltsBefore);

  // Connected again: the next session is served.
  device.status = kDeviceStatusHalted;
  device.notifyListeners(TARGET_EVENT_CONNECTED);
  std::string third;
  auto again = connect(&third);
  EXPECT_REPLY(*again, "qC", "+$QC1#c5");
  again->close();
  ASSERT_TRUE(events.waitFor(third, GDB_SESSION_TERMINATED));
  EXPECT_EQ(manager.findSession(third)->getReason(), GDB_END_CLIENT_LOST);
  device.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Points, GdbSessionDeviceLoss,
    testing::Values(DeviceLossCase{LossPoint::BeforeTheClient, false, "BeforeTheClient"},
                    DeviceLossCase{LossPoint::BeforeTheSessionRuns, false, "BeforeTheSessionRuns"},
                    DeviceLossCase{LossPoint::AtTheStartEvent, false, "AtTheStartEvent"},
                    DeviceLossCase{LossPoint::InHaltOnConnectsRead, false, "InHaltOnConnectsRead"},
                    DeviceLossCase{LossPoint::InHaltOnConnectsHalt, false, "InHaltOnConnectsHalt"},
                    DeviceLossCase{LossPoint::WhileServing, false, "WhileServing"},
                    DeviceLossCase{LossPoint::WhileServing, true, "WhileServingStatusFailing"},
                    DeviceLossCase{LossPoint::InACtrlCsHalt, false, "InACtrlCsHalt"}),
    [](const testing::TestParamInfo<DeviceLossCase>& info) { return info.param.name; });

TEST_F(GdbSessionLifecycle, KillThenIdleEndsTheSessionAfterTheWait) {
  std::string name;
  auto client = connect(&name);
  EXPECT_REPLY(*client, "k", "+");
  const auto t = Clock::now();
  EXPECT_REPLY(*client, "?", "+$X09#c1");
  ASSERT_TRUE(events.waitFor(name, GDB_SESSION_TERMINATED, 3000));
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
  EXPECT_GE(waited, 400);
  EXPECT_EQ(manager.findSession(name)->getReason(), GDB_END_NONE);
  EXPECT_STREQ(GdbSession::reasonToString(GDB_END_NONE), "N/A");
}

TEST_F(GdbSessionLifecycle, PacketDuringTheKillWaitKeepsTheSession) {
  std::string name;
  auto client = connect(&name);
  EXPECT_REPLY(*client, "D", "+$OK#9a");
  EXPECT_REPLY(*client, "?", "+$X09#c1");
  // The session reads this packet a round after the one that started the
  // wait: it is inside the wait without a pause here, and a pause would only
  // eat into the 500 ms that a busy machine may need.
  EXPECT_REPLY(*client, "qC", "+$QC1#c5");
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_REPLY(*client, "qC", "+$QC1#c5");
  EXPECT_EQ(manager.findSession(name)->getState(), GDB_SESSION_RUNNING);
}

TEST_F(GdbSessionLifecycle, SeveralClientsAreServedAtOnce) {
  std::string first;
  std::string second;
  auto a = connect(&first);
  auto b = connect(&second);
  EXPECT_NE(first, second);
  EXPECT_EQ(std::stoul(second), std::stoul(first) + 1);
  EXPECT_REPLY(*b, "m20000001,1", ack("01"));
  EXPECT_REPLY(*a, "m20000002,1", ack("02"));
  a->close();
  ASSERT_TRUE(events.waitFor(first, GDB_SESSION_TERMINATED));
  EXPECT_TRUE(manager.hasActiveSession());
  b->close();
  ASSERT_TRUE(events.waitFor(second, GDB_SESSION_TERMINATED));
  EXPECT_FALSE(manager.hasActiveSession());
}

TEST_F(GdbSessionLifecycle, OutOfMemoryInOnePacketCostsThatPacketOnly) {
  // Each packet here builds the memory map, which runs out of memory.
  const char* const kPackets[] = {"qXfer:memory-map:read::0,fff", "vFlashErase:08000000,800"};
  std::string first;
  std::string second;
  auto a = connect(&first);
  auto b = connect(&second);
  device.memoryRegions = {MemoryRegion("flash", kMemoryTypeFlash, 0x08000000, 0x10000, 0x800)};
  device.memoryMapOutOfMemory = true;
  for (const char* packet : kPackets) {
    EXPECT_REPLY(*a, packet, ack("E31"));
    EXPECT_REPLY(*a, "m20000001,1", ack("01"));
    EXPECT_REPLY(*b, "m20000002,1", ack("02"));
  }
  device.memoryMapOutOfMemory = false;
  EXPECT_REPLY(*a, "vFlashErase:08000000,800", ack("OK"));
  EXPECT_EQ(manager.findSession(first)->getState(), GDB_SESSION_RUNNING);
  EXPECT_EQ(manager.findSession(second)->getState(), GDB_SESSION_RUNNING);
}

TEST_F(GdbSessionLifecycle, OutOfMemoryBetweenPacketsEndsThatSessionOnly) {
  std::string first;
  std::string second;
  auto a = connect(&first);
  auto b = connect(&second);
  EXPECT_REPLY(*a, "c", "+");
  ASSERT_TRUE(waitUntil([&] { return device.runCalls.load() == 1; }));
  device.haltReasonOutOfMemory = true;
  device.haltNow(); // the stop report of a's idle round runs out of memory
  ASSERT_TRUE(events.waitFor(first, GDB_SESSION_TERMINATED));
  device.haltReasonOutOfMemory = false;
  EXPECT_REPLY(*b, "m20000002,1", ack("02"));
  EXPECT_EQ(manager.findSession(second)->getState(), GDB_SESSION_RUNNING);
  EXPECT_TRUE(manager.hasActiveSession());
}

TEST_F(GdbSessionLifecycle, ShutDownDisposesARunningSession) {
  std::string name;
  auto client = connect(&name);
  EXPECT_REPLY(*client, "?", "+$S05#b8");
  auto session = manager.findSession(name);
  manager.deInit();
  EXPECT_EQ(session->getReason(), GDB_END_DISPOSED);
  EXPECT_TRUE(client->waitClosed(1000)) << "the registry dropped the last handle";
}

TEST_F(GdbSessionLifecycle, ShutDownIsNotHeldUpByAClientThatStopsReading) {
  std::string name;
  auto client = connect(&name);
  // Ask for far more reply bytes than the socket buffers hold, never reading.
  std::string requests;
  for (int i = 0; i < 1000; ++i) {
    requests += rspFrame("m20000000,2000");
  }
  client->send(requests);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto session = manager.findSession(name);
  const auto t = Clock::now();
  manager.deInit();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count(), 2000);
  EXPECT_EQ(session->getReason(), GDB_END_DISPOSED);
}
