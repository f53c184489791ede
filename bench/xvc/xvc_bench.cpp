// TrovikXVCDServer's speed against the stand-in probe library:
//   1. TROVIK_JTAG_StoreGetRaw in-process, 2048-byte vectors (Mbit/s of TDI);
//   2. the same vectors as back-to-back XVC shifts over loopback (Mbit/s), and
//      what the server adds to the in-process figure;
//   3. 32-bit shifts one at a time: requests/s and the 99th-percentile latency;
//   4. openFPGALoader --detect wall time.
// Aims: at most 25% added at 2048 bytes; 10,000 small requests/s; p99 < 1 ms.
//
//   xvc_bench SERVER DLL_DIR [openFPGALoader]
#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so the server inherits this process's environment, including the
// TROVIK_SIM_DIR and registry paths that the ServerProcess constructor sets just before spawning.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Each vector is 2048 bytes, so one shift is 16,384 bits; a request carries a TMS and a TDI vector
// of this size, and the reply is one TDO vector of the same size.
constexpr uint32_t kVecBytes = 2048;
// Shifts per timed round: 500 × 16,384 = 8,192,000 bits, the numerator of both Mbit/s figures.
constexpr int kBigShifts = 500;
constexpr int kRounds = 5;
// Small requests are timed one by one; after sorting, p50 is entry 10,000 and p99 is entry 19,800.
constexpr int kSmallShifts = 20000;
// The chain the bench shifts through: the JTAG-DP and one FPGA. The chip
// runs no instructions per call, so the figures are the chain's and the
// server's, not the simulated core's.
constexpr const char* kProfile =
    "serial = 123456\njtag_chain = 0x0362D093:6 0x4BA00477:4\npace.quantum = 0\n";

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// TMS low throughout (Shift-DR stays Shift-DR), random TDI.
void MakeVectors(std::vector<uint8_t>& tms, std::vector<uint8_t>& tdi) {
  tms.assign(kVecBytes, 0);
  tdi.resize(kVecBytes);
  // A fixed seed, so every run shifts the same TDI. Each byte is bits 16 to 23 of the generator
  // state, because the low bits of a power-of-two modulus generator cycle quickly.
  uint32_t x = 12345;
  for (auto& b : tdi) {
    x = x * 1103515245u + 12345u;
    b = uint8_t(x >> 16);
  }
}

// The stand-in loaded into this process, a probe open.
struct InProcessProbe {
  // Signatures of the three library exports used here; OPEN returns null on success, which the
  // constructor checks.
  typedef const char* (*OPEN)(void*, void*);
  typedef int (*RAW)(const uint8_t*, uint8_t*, const uint8_t*, uint32_t);
  typedef int (*CLOSE)(void);
  void* h = nullptr;
  RAW raw = nullptr;
  CLOSE close = nullptr;

  // Opens the probe that the current TROVIK_SIM_DIR describes, so main sets that variable to its
  // own state directory before constructing this.
  explicit InProcessProbe(const std::string& dllDir) {
    h = dlopen((dllDir + "/libTrovikARM.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      std::fprintf(stderr, "%s\n", dlerror());
      std::exit(1);
    }
    auto open = (OPEN)dlsym(h, "TROVIK_OpenEx");
    raw = (RAW)dlsym(h, "TROVIK_JTAG_StoreGetRaw");
    close = (CLOSE)dlsym(h, "TROVIK_Close");
    if (open(nullptr, nullptr) != nullptr) {
      std::fprintf(stderr, "the stand-in did not open\n");
      std::exit(1);
    }
  }
  // Closes the probe before unloading the library, because close points into the library's code.
  ~InProcessProbe() {
    close();
    dlclose(h);
  }
  // Seconds for n shifts of the vectors.
  double Run(int n, const std::vector<uint8_t>& tms, const std::vector<uint8_t>& tdi) {
    std::vector<uint8_t> tdo(tdi.size());
    auto t = Clock::now();
    for (int i = 0; i < n; i++) {
      // The length is in bits (bytes × 8). tdo is overwritten on every shift and never read.
      if (raw(tdi.data(), tdo.data(), tms.data(), uint32_t(tdi.size() * 8)) != 0) {
        std::fprintf(stderr, "shift failed\n");
        std::exit(1);
      }
    }
    return SecondsSince(t);
  }
};

// Runs the server from a private temporary directory that holds a copy of the binary and, beside
// it, a link to the probe library; the destructor stops the server with SIGINT, reaps it and
// deletes the directory.
struct ServerProcess {
  pid_t pid = -1;
  int port = 0;
  std::string dir;

  ServerProcess(const std::string& server, const std::string& dllDir, const std::string& state) {
    char tmpl[] = "/tmp/xvc-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    fs::copy_file(server, dir + "/TrovikXVCDServer");
    fs::create_symlink(dllDir + "/libTrovikARM.so", dir + "/libTrovikARM.so");
    port = FreePort();
    std::string exe = dir + "/TrovikXVCDServer";
    std::string portText = std::to_string(port);
    std::string out = dir + "/out.txt";
    // Set before the spawn so the child inherits them; main later overrides TROVIK_SIM_DIR for its
    // own probe.
    setenv("TROVIK_SIM_DIR", state.c_str(), 1);
    setenv("KELVANE_REG_HKCU", (dir + "/hkcu.reg").c_str(), 1);
    setenv("KELVANE_REG_HKLM", (dir + "/hklm.reg").c_str(), 1);
    char* argv[] = {exe.data(), (char*)"-Port", portText.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The server's stdout goes to out.txt so its readiness line can be polled; stdin is /dev/null.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ) != 0) {
      std::perror("spawn");
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&fa);
    // 3000 polls × 10 ms = 30 s. Each poll rereads the whole file from the start.
    for (int i = 0; i < 3000; i++) { // hang guard: 30 s
      std::ifstream f(out);
      std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      if (text.find("Waiting for XVC connection") != std::string::npos)
        return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "the server did not start\n");
    std::exit(1);
  }
  ~ServerProcess() {
    kill(pid, SIGINT);
    int status;
    waitpid(pid, &status, 0);
    fs::remove_all(dir);
  }
  // a is zeroed, so the bind is to loopback port 0 and the kernel assigns a free port; getsockname
  // reads that port back before the socket is closed.
  static int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    close(s);
    return ntohs(a.sin_port);
  }
  int Connect() const {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    // Disables Nagle coalescing so each small request leaves at once instead of waiting behind
    // unacknowledged data, which would inflate the latency figures.
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, (sockaddr*)&a, sizeof(a)) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    return s;
  }
};

void SendAll(int s, const std::vector<uint8_t>& b) {
  size_t off = 0;
  while (off < b.size()) {
    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of SIGPIPE.
    ssize_t r = send(s, b.data() + off, b.size() - off, MSG_NOSIGNAL);
    if (r <= 0) {
      std::fprintf(stderr, "send failed\n");
      std::exit(1);
    }
    off += size_t(r);
  }
}

// Reads exactly n bytes; a return of 0 (peer closed) or an error ends the program.
void RecvAll(int s, uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = recv(s, p, n, 0);
    if (r <= 0) {
      std::fprintf(stderr, "the server closed the connection\n");
      std::exit(1);
    }
    p += r;
    n -= size_t(r);
  }
}

// Builds "shift:", the bit count as four little-endian bytes, then TMS, then TDI. For 32 bits: 20
// 00 00 00 followed by 4 + 4 bytes, 14 bytes in all; for 16,384 bits: 00 40 00 00 followed by 4096
// bytes.
std::vector<uint8_t> ShiftRequest(uint32_t bits, const std::vector<uint8_t>& tms,
                                  const std::vector<uint8_t>& tdi) {
  std::vector<uint8_t> r = {'s',
                            'h',
                            'i',
                            'f',
                            't',
                            ':',
                            uint8_t(bits),
                            uint8_t(bits >> 8),
                            uint8_t(bits >> 16),
                            uint8_t(bits >> 24)};
  r.insert(r.end(), tms.begin(), tms.end());
  r.insert(r.end(), tdi.begin(), tdi.end());
  return r;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: xvc_bench SERVER DLL_DIR [openFPGALoader]\n");
    return 2;
  }
  // Made absolute because ServerProcess copies the server and links the library from another
  // directory, where a relative link target would resolve against the link's own directory.
  std::string server = fs::absolute(argv[1]), dllDir = fs::absolute(argv[2]);
  // The server and this process each open a probe of their own.
  char tmplA[] = "/tmp/xvc-bench-state-XXXXXX", tmplB[] = "/tmp/xvc-bench-state-XXXXXX";
  // Two state directories, one for the server and one for this process, so the two probes keep
  // separate state.
  std::string state = mkdtemp(tmplA), ownState = mkdtemp(tmplB);
  std::ofstream(state + "/a.trovik") << kProfile;
  std::ofstream(ownState + "/a.trovik") << kProfile;

  {
    ServerProcess srv(server, dllDir, state);
    setenv("TROVIK_SIM_DIR", ownState.c_str(), 1);
    // Constructed after the server is spawned and after TROVIK_SIM_DIR has been switched, so only
    // this probe sees ownState.
    InProcessProbe probe(dllDir);
    int s = srv.Connect();
    std::vector<uint8_t> tms, tdi, tdo(kVecBytes);
    MakeVectors(tms, tdi);
    // Built once and resent for every large shift.
    auto req = ShiftRequest(kVecBytes * 8, tms, tdi);
    // The machine may be shared: rounds alternate between the two ways and
    // the best round of each counts.
    double bestIn = 1e9, bestNet = 1e9;
    for (int round = 0; round < kRounds; round++) {
      bestIn = std::min(bestIn, probe.Run(kBigShifts, tms, tdi));
      // Back to back: the next request is on its way while the last is shifted.
      SendAll(s, req);
      // Timing starts after the first request is sent; each iteration then sends the next request
      // before reading the current reply, so at most two requests are in flight.
      auto t = Clock::now();
      for (int i = 0; i < kBigShifts; i++) {
        if (i + 1 < kBigShifts)
          SendAll(s, req);
        // The reply is the TDO vector, kVecBytes bytes, which is bits / 8 for this request.
        RecvAll(s, tdo.data(), tdo.size());
      }
      bestNet = std::min(bestNet, SecondsSince(t));
    }
    double bits = double(kBigShifts) * kVecBytes * 8;
    std::printf("TROVIK_JTAG_StoreGetRaw in-process, %u-byte vectors: %.1f Mbit/s\n", kVecBytes,
                bits / bestIn / 1e6);
    std::printf("XVC shifts over loopback, %u-byte vectors back to back: %.1f Mbit/s "
                "(server adds %.1f%%; aim: at most 25%%)\n",
                kVecBytes, bits / bestNet / 1e6, (bestNet / bestIn - 1) * 100);

    // Four bytes of TMS and of TDI, all zero, and a four-byte reply: 32 bits.
    std::vector<uint8_t> small(4, 0), out(4);
    auto sreq = ShiftRequest(32, small, small);
    std::vector<double> lat;
    lat.reserve(kSmallShifts);
    auto t = Clock::now();
    for (int i = 0; i < kSmallShifts; i++) {
      auto t0 = Clock::now();
      SendAll(s, sreq);
      RecvAll(s, out.data(), out.size());
      // Round-trip time per request, in microseconds.
      lat.push_back(SecondsSince(t0) * 1e6);
    }
    double total = SecondsSince(t);
    std::sort(lat.begin(), lat.end());
    std::printf("32-bit shifts one at a time: %.0f requests/s (aim: 10,000), p50 %.0f us, "
                "p99 %.0f us (aim: below 1000 us)\n",
                kSmallShifts / total, lat[lat.size() / 2], lat[lat.size() * 99 / 100]);
    close(s);
  }

  // A fresh server on the same state directory; the first one has already been stopped at the end
  // of the block above.
  if (argc > 3) {
    ServerProcess srv(server, dllDir, state);
    std::string cmd = std::string(argv[3]) + " -c xvc-client --ip 127.0.0.1 --port " +
                      std::to_string(srv.port) + " --detect >/dev/null 2>&1";
    auto t = Clock::now();
    // std::system returns the raw wait status, so a tool that exits with 1 is printed as 256.
    int r = std::system(cmd.c_str());
    std::printf("openFPGALoader --detect: %.3f s (exit %d)\n", SecondsSince(t), r);
  }
  // State directories are removed only here, after every server using them has exited.
  fs::remove_all(state);
  fs::remove_all(ownState);
  return 0;
}
