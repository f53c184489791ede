// A minimal GDB remote stub over the debug modules, for end-to-end checks
// of the modules with a real GDB: registers (g, G, p, P, target.xml),
// breakpoints and watchpoints go through the modules; memory and run
// control straight through the probe gate. One client, all-stop, loopback.
//
// usage: module_rsp_stub DRIVER_DIR   (PRAVEL_SIM_DIR names the chip)
// Prints the port it listens on as its first line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "modules/debug_modules.h"
#include "probe/dbgdev_access.h"
#include "server/packet_buffer.h"

// LeakSanitizer looks this function up by its exact C name and ignores leaks reported inside
// libunicorn.so.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\n";
}

namespace {

constexpr uint32_t kCpuid = 0xE000ED00;
constexpr uint32_t kDfsr = 0xE000ED30;
constexpr uint32_t kDauthstatus = 0xE000EFB8;

DbgDevAccess& Gate() {
  return DbgDevAccess::getInstance();
}

// Assembles the four bytes little-endian; on failure v keeps its old value, which is why callers
// zero it first.
bool ReadWord(uint32_t address, uint32_t& v) {
  uint8_t b[4];
  if (Gate().ReadMemory(address, b, 4, nullptr, 0) != 0)
    return false;
  v = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

// The gate's result is not returned to the caller.
void WriteWord(uint32_t address, uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  Gate().WriteMemory(address, b, 4, nullptr, 0);
}

// Emits two lowercase digits per byte, high nibble first, in memory order: {0x12, 0xAB} gives
// "12ab".
std::string Hex(const uint8_t* p, size_t n) {
  static const char d[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// Serves one GDB connection until the socket closes or Handle returns false; the module pointers
// are borrowed from main, which outlives Serve.
class Stub {
public:
  Stub(int fd, RegisterModule* regs, HwWatchPtModule* watch, BreakpointModule* bp)
      : fd_(fd), regs_(regs), watch_(watch), bp_(bp) {}

  void Serve() {
    std::string packet;
    while (Receive(packet)) {
      if (!Handle(packet))
        break;
    }
  }

private:
  // Drops bytes until '$', so acks and a Ctrl-C between packets are skipped. It then collects the
  // body up to '#', reads the two checksum characters and answers '+'. Any short read ends Serve.
  bool Receive(std::string& packet) {
    char c;
    for (;;) {
      if (read(fd_, &c, 1) != 1)
        return false;
      if (c == '$')
        break;
    }
    packet.clear();
    for (;;) {
      if (read(fd_, &c, 1) != 1)
        return false;
      if (c == '#')
        break;
      packet += c;
    }
    char sum[2];
    if (read(fd_, sum, 2) != 2)
      return false;
    return write(fd_, "+", 1) == 1;
  }
  // The checksum is the byte sum modulo 256 in two hex digits: "OK" is 0x4F+0x4B=0x9A, so "$OK#9a"
  // is sent. It then reads one byte, the ack, and ignores its value.
  void Send(const std::string& body) {
    unsigned sum = 0;
    for (char c : body)
      sum += static_cast<uint8_t>(c);
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
    const std::string out = "$" + body + tail;
    if (write(fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
      return;
    char ack;
    if (read(fd_, &ack, 1) != 1)
      return;
  }

  // Runs until the core halts or GDB interrupts; the stop reply.
  std::string Resume(bool step) {
    // The status poll loops without sleeping; each pass also polls the socket with a zero timeout,
    // so GDB's interrupt byte 0x03 halts the core. A failed status query answers X09.
    if (step) {
      Gate().StepCore(0, 0);
    } else {
      Gate().RunCore(0, 0);
    }
    for (;;) {
      uint32_t status = 0;
      if (Gate().GetCoreStatus(&status, 0) != 0)
        return "X09";
      if (status == DBGDEV_CORE_HALTED)
        break;
      pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) {
        char c;
        if (read(fd_, &c, 1) == 1 && c == 3) {
          Gate().HaltCore(1, 0);
          break;
        }
      }
    }
    // Writing DFSR back clears the bits it had set, since they are write-one-to-clear, so the next
    // stop starts clean. Bit 2 marks a DWT trap.
    uint32_t dfsr = 0;
    ReadWord(kDfsr, dfsr);
    WriteWord(kDfsr, dfsr);
    if (dfsr & 4) {
      // Only a matched comparator whose record is in use gives a watch stop, e.g.
      // T05watch:20000010;. Breakpoints, steps and interrupts answer S05.
      const int hit = watch_->find_hit_hw_wtchpoint();
      if (hit >= 0 && watch_->getRecord(hit).used) {
        const HwWatchPtRecord& r = watch_->getRecord(hit);
        const char* kind = r.accessKind == HW_WATCH_READ    ? "rwatch"
                           : r.accessKind == HW_WATCH_WRITE ? "watch"
                                                            : "awatch";
        char reply[64];
        snprintf(reply, sizeof reply, "T05%s:%08x;", kind, r.address);
        return reply;
      }
    }
    return "S05";
  }

  // Returns false only for k and D, which end the session; unknown packets get an empty reply,
  // meaning not supported.
  bool Handle(const std::string& packet) {
    const char* p = packet.c_str();
    uint32_t a = 0, n = 0;
    switch (p[0]) {
    case '?':
      Send("S05");
      return true;
    case 'g': {
      char text[kRegisterTextBufferSize];
      // described_ says whether GDB has fetched target.xml yet; a count of zero or less becomes
      // E01.
      const int count = regs_->printAllRegisters(text, sizeof text, described_, false);
      Send(count > 0 ? std::string(text, count) : "E01");
      return true;
    }
    case 'G':
      Send(regs_->writeAllRegisters(p + 1) == 0 ? "OK" : "E01");
      return true;
    case 'p': {
      parseHex32(p + 1, '#', n);
      EndianAwareType<unsigned long long> v;
      if (regs_->getRegisterValue(n, v) != 0) {
        Send("E01");
        return true;
      }
      // A 32-bit register holding 0x08000123 is sent as "23010008": registerBitSize(n)/8 bytes,
      // little-endian.
      uint64_t value = v.toLittleEndian();
      Send(Hex(reinterpret_cast<uint8_t*>(&value), RegisterModule::registerBitSize(n) / 8));
      return true;
    }
    case 'P': {
      // GDB sends the value in target byte order; parseHex64 reads those digits as one number, so
      // the value is built with fromBigEndian.
      const char* eq = strchr(p, '=');
      uint64_t digits = 0;
      parseHex32(p + 1, '=', n);
      parseHex64(eq + 1, '\0', digits);
      const int r =
          regs_->setRegisterValue(n, EndianAwareType<unsigned long long>::fromBigEndian(digits));
      Send(r == 0 ? "OK" : "E01");
      return true;
    }
    case 'm': {
      sscanf(p + 1, "%x,%x", &a, &n);
      std::vector<uint8_t> buf(n);
      // Lengths above 2048 bytes are refused with E01.
      if (n > 2048 || Gate().ReadMemory(a, buf.data(), n, nullptr, 0) != 0) {
        Send("E01");
      } else {
        Send(Hex(buf.data(), n));
      }
      return true;
    }
    case 'M': {
      sscanf(p + 1, "%x,%x", &a, &n);
      const char* data = strchr(p, ':');
      std::vector<uint8_t> buf(n);
      // A missing ':', a bad hex decode or a failed write answers E01.
      if (data == nullptr || n > 2048 || hexToBin(data + 1, buf.data(), n) < 0 ||
          Gate().WriteMemory(a, buf.data(), n, nullptr, 0) != 0) {
        Send("E01");
      } else {
        Send("OK");
      }
      return true;
    }
    case 'c':
      Send(Resume(false));
      return true;
    case 's':
      Send(Resume(true));
      return true;
    case 'Z':
    case 'z': {
      unsigned type = 0;
      // Types 0 and 1 are software and hardware breakpoints; 2, 3 and 4 are write, read and access
      // watchpoints, whose third field is the watched length.
      sscanf(p + 1, "%u,%x,%x", &type, &a, &n);
      int r = -1;
      const bool insert = p[0] == 'Z';
      if (type <= 1) {
        // A memory map would make GDB ask for hardware breakpoints in flash.
        const bool software = type == 0 && a >= 0x20000000;
        // The software or hardware choice depends only on type and address, so removal picks the
        // same kind that insertion did.
        r = insert ? bp_->addBreakpoint(a, software) : bp_->removeBreakpoint(a, software);
      } else if (type <= 4) {
        const int kind = type == 2 ? HW_WATCH_WRITE : type == 3 ? HW_WATCH_READ : HW_WATCH_ACCESS;
        r = insert ? watch_->add_hw_wtchpoint(a, static_cast<int>(n), kind)
                   : watch_->delete_hw_wtchpoint(a, static_cast<int>(n), kind);
      } else {
        Send("");
        return true;
      }
      Send(r == 0 ? "OK" : "E01");
      return true;
    }
    // k ends the session without a reply.
    case 'k':
      return false;
    case 'D':
      Send("OK");
      return false;
    case 'H':
      Send("OK");
      return true;
    case 'q':
      break;
    default:
      Send("");
      return true;
    }
    if (packet.rfind("qSupported", 0) == 0) {
      // PacketSize is hex, 4096 bytes.
      Send("PacketSize=1000;qXfer:features:read+;hwbreak+;swbreak+");
    } else if (packet.rfind("qXfer:features:read:target.xml:", 0) == 0) {
      // From here on, g is answered with described_ true. 'm' means more follows and 'l' the last
      // piece. For a 5000-byte description, 0,fff returns m and 4095 bytes, then fff,fff returns l
      // and the last 905. An offset past the end gets a bare l.
      described_ = true;
      sscanf(p + strlen("qXfer:features:read:target.xml:"), "%x,%x", &a, &n);
      const std::string xml = regs_->getTargetDescription();
      if (a >= xml.size()) {
        Send("l");
      } else {
        const std::string part = xml.substr(a, n);
        Send((a + part.size() >= xml.size() ? "l" : "m") + part);
      }
    } else if (packet == "qAttached") {
      Send("1");
    } else if (packet == "qC") {
      Send("QC1");
    } else if (packet == "qfThreadInfo") {
      Send("m1");
    } else if (packet == "qsThreadInfo") {
      Send("l");
    } else {
      Send("");
    }
    return true;
  }

  int fd_;
  RegisterModule* regs_;
  HwWatchPtModule* watch_;
  BreakpointModule* bp_;
  // Set by the first target.xml read and never cleared.
  bool described_ = false;
};

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DRIVER_DIR\n", argv[0]);
    return 2;
  }
  DbgDevAccess& g = Gate();
  g.open(DBGDEV_MODE_USB, 0);
  const int opened = g.OpenDevice(argv[1], 0, 0);
  // An outdated-firmware result from OpenDevice still counts as opened.
  if ((opened != 0 && opened != DBGDEV_E_FW_OUTDATED) ||
      g.ConnectTarget(1, 0, 0, 0, 1, 0, 0, {}) != 0) {
    fprintf(stderr, "cannot connect the simulated target\n");
    return 1;
  }
  uint32_t cpuid = 0, dauth = 0;
  ReadWord(kCpuid, cpuid);
  // The part number is CPUID bits 4 to 15; a failed read leaves part 0. Only parts 0xD20 to 0xD24
  // read DAUTHSTATUS, and either bit of 0x30 enables the security-extension registers.
  const uint32_t part = (cpuid >> 4) & 0xFFF;
  const bool armv8m = part >= 0xD20 && part <= 0xD24;
  const bool trustZone = armv8m && ReadWord(kDauthstatus, dauth) && (dauth & 0x30) != 0;
  std::unique_ptr<RegisterModule> regs(RegisterModule::create(nullptr, 0, part, true, trustZone));
  std::unique_ptr<HwWatchPtModule> watch(HwWatchPtModule::create(0, part));
  watch->reset_hw_wtchpt_module();
  QuorraBreakpointModule bp(0);

  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  // Port 0 in the zeroed address lets the kernel pick a free port; getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    perror("listen");
    return 1;
  }
  // Flushed before accept blocks, so the process that started the stub can read the port and
  // connect.
  printf("%u\n", ntohs(addr.sin_port));
  fflush(stdout);
  // One client only: the listener closes right after accept.
  const int fd = accept(listener, nullptr, nullptr);
  close(listener);
  if (fd < 0)
    return 1;
  // Every reply is one small write that GDB waits for: never hold it back.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Stub(fd, regs.get(), watch.get(), &bp).Serve();
  close(fd);
  g.close();
  return 0;
}
