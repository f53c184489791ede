// libFuzzer target (CMake target xvc_server_fuzzer, binary xvc_fuzzer): a
// client's request stream through the server's own client service, over a
// socket pair, to the stand-in's JTAG chain. Every answer the server gives
// must be the one a reading of the protocol of our own gives, with TDO from
// a TAP model of our own, and nothing may follow the last whole request.
//
// Input: 1 option byte, then the request stream.
//   [0]  the stream is written in pieces of (value % 64 + 1) * 7 bytes, so
//        the server sees requests split anywhere. The client then closes its
//        sending side and reads until the server closes.
// Seed it with a few sessions, e.g.
//   xvc_fuzzer -max_total_time=600 corpus/ seeds/
#include "jtag_chain.h"
#include "xvc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The chain behind the probe: devices from TDO, one with an IDCODE
// instruction of its own.
const std::vector<trovik_sim::JtagTapInfo> kChain = {
    {0x4BA00477u, 4, 0}, {0x0362D093u, 6, 0x09}, {0x1234567Bu, 5, 0}};
// The probe's clock steps (kHz): the fastest not above the one asked, else
// the slowest.
const uint32_t kSteps[] = {5, 100, 1000, 4000, 12000, 30000};

// A hang guard only: every exchange here is over in milliseconds.
constexpr int kHangGuardMs = 20000;

void Check(bool ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "xvc_fuzzer: %s\n", what);
    std::abort();
  }
}

uint32_t Le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

uint32_t ProbeSpeed(uint32_t asked) {
  uint32_t best = kSteps[0];
  for (uint32_t s : kSteps) {
    if (s <= asked) {
      best = s;
    }
  }
  return best;
}

// ------------------------------------------------------------------ probe

struct Probe {
  std::mutex m;
  trovik_sim::JtagChain chain{kChain};
  std::vector<uint32_t> speedsAsked;
} gProbe;

int ProbeShift(const U8* tdi, U8* tdo, const U8* tms, U32 numBits) {
  std::lock_guard<std::mutex> g(gProbe.m);
  gProbe.chain.Shift(tms, tdi, tdo, numBits);
  return 0;
}

U32 ProbeSetSpeed(U32 kHz) {
  std::lock_guard<std::mutex> g(gProbe.m);
  gProbe.speedsAsked.push_back(kHz);
  return ProbeSpeed(kHz);
}

// ------------------------------------------------------------- TAP model

// IEEE 1149.1 as the test reads it: the states by name, each register a
// list of bits with the next one out first.
enum State { TLR, RTI, SDS, CDR, SDR, E1D, PDR, E2D, UDR, SIS, CIR, SIR, E1I, PIR, E2I, UIR };
const State kNext[16][2] = {
    {RTI, TLR}, {RTI, SDS}, {CDR, SIS}, {SDR, E1D}, {SDR, E1D}, {PDR, UDR}, {PDR, E2D}, {SDR, UDR},
    {RTI, SDS}, {CIR, TLR}, {SIR, E1I}, {SIR, E1I}, {PIR, UIR}, {PIR, E2I}, {SIR, UIR}, {RTI, SDS},
};

class TapModel {
public:
  TapModel() {
    for (const auto& t : kChain) {
      Dev d;
      d.idcode = t.idcode;
      d.irLen = t.irLength;
      d.idcodeInstr = t.idcodeInstruction ? t.idcodeInstruction : ((1u << t.irLength) - 2);
      d.ir = d.idcodeInstr;
      devs_.push_back(d);
    }
  }
  Bytes Shift(uint32_t n, const uint8_t* tms, const uint8_t* tdi) {
    Bytes out((n + 7) / 8, 0);
    for (uint32_t i = 0; i < n; i++) {
      int o = Clock((tms[i / 8] >> (i % 8)) & 1, (tdi[i / 8] >> (i % 8)) & 1);
      out[i / 8] = (uint8_t)(out[i / 8] | o << (i % 8));
    }
    return out;
  }

private:
  struct Dev {
    uint32_t idcode, irLen, idcodeInstr, ir;
    std::vector<int> irBits, drBits;
  };
  int Clock(int tms, int tdi) {
    int tdo = 0;
    if (state_ == SDR || state_ == SIR) {
      int carry = tdi;
      for (size_t k = devs_.size(); k-- > 0;) {
        std::vector<int>& bits = state_ == SIR ? devs_[k].irBits : devs_[k].drBits;
        int out = bits.front();
        bits.erase(bits.begin());
        bits.push_back(carry);
        carry = out;
      }
      tdo = carry;
    }
    state_ = kNext[state_][tms];
    for (Dev& d : devs_) {
      if (state_ == TLR) {
        d.ir = d.idcodeInstr;
      } else if (state_ == CIR) {
        d.irBits.assign(d.irLen, 0);
        d.irBits[0] = 1;
      } else if (state_ == UIR) {
        d.ir = 0;
        for (uint32_t b = 0; b < d.irLen; b++) {
          d.ir |= (uint32_t)d.irBits[b] << b;
        }
      } else if (state_ == CDR) {
        d.drBits.clear();
        if (d.ir == d.idcodeInstr) {
          for (int b = 0; b < 32; b++) {
            d.drBits.push_back((d.idcode >> b) & 1);
          }
        } else {
          d.drBits.push_back(0);
        }
      }
    }
    return tdo;
  }
  std::vector<Dev> devs_;
  State state_ = TLR;
};

// ------------------------------------------------------ protocol reading

// What a server that reads the protocol right answers to a stream: the
// answers in order, and the speeds it asks of the probe. A request is
// served only when all of it has arrived and it fits the receive buffer
// with the white space and name in front of it; an unknown or malformed
// request ends the answers.
struct Expected {
  Bytes answers;
  std::vector<uint32_t> speeds;
};

uint32_t gPeriodInForce = 0; // kept from one client to the next, as the server does

Expected Read(const uint8_t* s, size_t n) {
  Expected e;
  TapModel tap;
  size_t pos = 0;
  for (;;) {
    size_t i = pos;
    while (i < n && (s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n')) {
      i++;
    }
    size_t nameStart = i;
    while (i < n && s[i] != ':' && s[i] != 0 && s[i] != '\r' && s[i] != '\n' && s[i] != ' ') {
      i++;
    }
    size_t nameLen = i - nameStart;
    if (nameLen >= XVC_MAX_NAME_LEN || i >= n || nameLen == 0) {
      return e;
    }
    std::string name;
    for (size_t k = nameStart; k < i; k++) {
      name += (char)((s[k] >= 'A' && s[k] <= 'Z') ? s[k] + 32 : s[k]);
    }
    size_t args = i + 1;
    size_t avail = n - args;
    size_t need;
    if (name == "getinfo") {
      need = 0;
    } else if (name == "settck") {
      need = 4;
    } else if (name == "shift") {
      if (avail < 4) {
        return e;
      }
      uint64_t bytes = ((uint64_t)Le32(s + args) + 7) / 8;
      if (4 + 2 * bytes > XVC_RECV_BUFFER_SIZE - 6) {
        return e; // can never fit: the server ends the connection
      }
      need = (size_t)(4 + 2 * bytes);
    } else {
      return e;
    }
    if (avail < need || args + need - pos > XVC_RECV_BUFFER_SIZE) {
      return e;
    }
    const uint8_t* a = s + args;
    if (name == "getinfo") {
      const char* info = XVC_INFO_TEXT;
      e.answers.insert(e.answers.end(), info, info + XVC_INFO_LEN);
    } else if (name == "settck") {
      uint32_t period = Le32(a);
      uint32_t answer = period;
      if (period == 0) {
        answer = gPeriodInForce ? gPeriodInForce : 0;
      } else {
        uint32_t kHz = (uint32_t)((1000000ull + period / 2) / period);
        kHz = kHz ? kHz : 1;
        e.speeds.push_back(kHz);
        uint32_t inForce = ProbeSpeed(kHz);
        answer = (1000000u + inForce / 2) / inForce;
        gPeriodInForce = answer;
      }
      for (int b = 0; b < 4; b++) {
        e.answers.push_back((uint8_t)(answer >> (8 * b)));
      }
    } else {
      uint32_t bits = Le32(a);
      size_t bytes = (bits + 7u) / 8u;
      if (bits) {
        Bytes tdo = tap.Shift(bits, a + 4, a + 4 + bytes);
        e.answers.insert(e.answers.end(), tdo.begin(), tdo.end());
      }
    }
    pos = args + need;
  }
}

// ------------------------------------------------------------------ client

// Writes the stream in pieces while reading whatever comes back, then
// closes the sending side and reads until the server closes. A server that
// closed early may refuse the rest of the stream.
Bytes Exchange(int fd, const uint8_t* s, size_t n, size_t piece) {
  Bytes got;
  size_t sent = 0;
  bool writing = true;
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  for (;;) {
    if (writing && sent == n) {
      writing = false;
      shutdown(fd, SHUT_WR);
    }
    pollfd p = {fd, (short)(POLLIN | (writing ? POLLOUT : 0)), 0};
    int r = poll(&p, 1, kHangGuardMs);
    if (r < 0 && errno == EINTR) {
      continue; // the fuzzer's own timer
    }
    Check(r > 0, "the server neither answered nor closed");
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t buf[4096];
      ssize_t k = recv(fd, buf, sizeof(buf), 0);
      if (k > 0) {
        got.insert(got.end(), buf, buf + k);
      } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
        return got; // the server closed
      }
    }
    if (writing && (p.revents & POLLOUT)) {
      size_t len = std::min(piece, n - sent);
      ssize_t k = send(fd, s + sent, len, MSG_NOSIGNAL);
      if (k > 0) {
        sent += (size_t)k;
      } else if (k < 0 && errno != EAGAIN && errno != EINTR) {
        writing = false; // the server closed: the rest cannot arrive
      }
    }
  }
}

bool Start() {
  XVC_SERVER_API api = {ProbeShift, ProbeSetSpeed};
  // The listener is never used; the client service needs a started server.
  Check(XVC_SERVER_StartAt(0x7F000001u, 0, &api) == 0, "the server did not start");
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = Start();
  (void)started;
  if (size < 1) {
    return 0;
  }
  const size_t piece = (data[0] % 64u + 1u) * 7u;
  const uint8_t* stream = data + 1;
  const size_t n = size - 1;

  {
    std::lock_guard<std::mutex> g(gProbe.m);
    gProbe.chain.Reset();
    gProbe.speedsAsked.clear();
  }
  Expected want = Read(stream, n);

  int sv[2];
  Check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0, "socketpair");
  std::thread server([&] {
    // The fuzzer's timer signal goes to its own thread: in the program no
    // signal but the stop reaches a client thread.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    XVC_SERVER_ServeClient(sv[0]);
  });
  Bytes got = Exchange(sv[1], stream, n, piece);
  server.join();
  close(sv[1]);
  Check(got == want.answers, "the answers differ from the model's");
  std::lock_guard<std::mutex> g(gProbe.m);
  Check(gProbe.speedsAsked == want.speeds, "the speeds asked of the probe differ");
  return 0;
}
