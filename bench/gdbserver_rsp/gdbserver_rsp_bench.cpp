// Round-trip time of small `m` packets through one GDB session on loopback,
// against the scripted device (no target latency): what the protocol core
// itself costs per packet, with and without acknowledgements.
//
//   gdbserver_rsp_bench [packets]      (default 10000 per mode)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rsp_client.h"
#include "scripted_target_device.h"
#include "server/dbg_log.h"
#include "server/gdb_session_manager.h"
#include "server/sockets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Round-trip times in microseconds over one run, and how many replies differed from the expected
// bytes.
struct Figures {
  double medianUs;
  double p90Us;
  double meanUs;
  int failures;
};

// Times each round trip from sending the request to the last expected byte, plus the client's own
// "+" in ack mode. It needs packets of at least 1, because the figures index into the sorted
// times; with 10000 they are read at positions 5000 and 9000.
Figures measure(RspClient& client, bool ackMode, int packets) {
  const std::string request = rspFrame("m20000000,4");
  const std::string reply = rspFrame("00010203");
  // With acknowledgements the server first sends "+" for the request, then the reply frame.
  const std::string expected = ackMode ? "+" + reply : reply;
  std::vector<double> us;
  us.reserve(static_cast<size_t>(packets));
  int failures = 0;
  for (int i = 0; i < packets; ++i) {
    const auto t = Clock::now();
    client.send(request);
    const std::string got = client.read(expected.size(), 2000);
    if (ackMode) {
      client.send("+"); // GDB acknowledges every reply
    }
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    // A wrong reply still counts towards the times.
    if (got != expected) {
      ++failures;
    }
  }
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) {
    sum += v;
  }
  return Figures{us[us.size() / 2], us[us.size() * 9 / 10], sum / static_cast<double>(us.size()),
                 failures};
}

void print(const char* mode, int packets, const Figures& f) {
  std::printf("%-8s %6d packets  median %7.1f us  p90 %7.1f us  mean %7.1f us%s\n", mode, packets,
              f.medianUs, f.p90Us, f.meanUs, f.failures ? "  (WRONG REPLIES)" : "");
}

} // namespace

int main(int argc, char** argv) {
  const int packets = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  createDbgLog("", 0, false, false, 15); // errors only: logging is not measured
  ScriptedTargetDevice::instance().reset();

  GdbSessionManager manager;
  ServerSocket server(0);
  RspClient client(server.getPort());
  if (!client.connected() || !manager.createSession(server.WaitConnection())) {
    std::fprintf(stderr, "could not start a session\n");
    return 1;
  }
  std::printf("GDB session round trip of 'm20000000,4' on loopback, zero-latency device\n");
  const Figures ack = measure(client, true, packets);
  print("ack", packets, ack);
  // Switches off acknowledgements. The 7 bytes read are the server's "+" and the six-byte "$OK#.."
  // frame, and the client's "+" answers that last acknowledged reply.
  client.send(rspFrame("QStartNoAckMode"));
  client.read(7, 2000);
  client.send("+");
  const Figures noAck = measure(client, false, packets);
  print("no-ack", packets, noAck);
  client.close();
  manager.deInit();
  // Fails when either mode saw a wrong reply.
  return ack.failures + noAck.failures == 0 ? 0 : 1;
}
