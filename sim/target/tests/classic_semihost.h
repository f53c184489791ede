// A semihosting server for the classic ARM tests, serving calls the way the
// RDI agent does: the core halts at the SWI vector (vector catch on an ARM9,
// a breakpoint on an ARM7), the server reads the operation from R0 and its
// block from R1, performs it, writes R0, and resumes at R14_svc with the CPSR
// taken from SPSR_svc. Files live in memory; the console is two strings.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace sim::test {

// How the server reaches the target (registers in the probe's numbering).
struct TargetAccess {
  std::function<bool(unsigned, uint32_t&)> readReg;
  std::function<bool(unsigned, uint32_t)> writeReg;
  std::function<bool(uint32_t, uint8_t*, size_t)> readMem;
  std::function<bool(uint32_t, const uint8_t*, size_t)> writeMem;
};

class SemihostServer {
public:
  static constexpr uint32_t kConsole = 0xFFFFFF00;
  static constexpr uint32_t kArmSwi = 0x123456, kThumbSwi = 0xAB;

  explicit SemihostServer(TargetAccess access) : t_(std::move(access)) {}

  std::string consoleOut;
  std::string consoleIn;
  std::string commandLine = "firmware";
  std::map<std::string, std::string> files;
  std::vector<uint32_t> operations; // every operation served, in order
  bool exited = false;
  uint32_t clockValue = 0; // centiseconds the clock answers
  uint32_t foreignSwis = 0;

  enum class Outcome { Served, Exit, Foreign, Failed };

  // The core is halted at the SWI vector: serve the call and leave the core
  // ready to resume after the SWI (or, for a foreign SWI, untouched).
  Outcome serve() {
    uint32_t lr = 0, spsr = 0, op = 0, block = 0;
    if (!t_.readReg(27, lr) || !t_.readReg(25, spsr) || !t_.readReg(0, op) ||
        !t_.readReg(1, block))
      return Outcome::Failed;
    bool thumb = (spsr & 0x20) != 0;
    uint32_t number = 0;
    if (thumb) {
      uint8_t b[2];
      if (!t_.readMem(lr - 2, b, 2))
        return Outcome::Failed;
      number = b[0];
    } else {
      uint8_t b[4];
      if (!t_.readMem(lr - 4, b, 4))
        return Outcome::Failed;
      number = (b[0] | b[1] << 8 | b[2] << 16) & 0xFFFFFF;
    }
    if (number != (thumb ? kThumbSwi : kArmSwi)) {
      ++foreignSwis;
      return Outcome::Foreign;
    }
    operations.push_back(op);
    int64_t r0 = 0;
    bool writeR0 = true;
    switch (op) {
    case 0x01: { // SYS_OPEN
      uint32_t w[3];
      if (!words(block, w, 3))
        return Outcome::Failed;
      std::string name = text(w[0], w[2]);
      if (name == ":tt") {
        r0 = kConsole;
      } else if (name.empty() || name[0] == ':') {
        r0 = -1;
      } else {
        if (w[1] >= 4) // write, append
          files[name] = w[1] >= 8 ? files[name] : std::string();
        else if (!files.count(name)) {
          r0 = -1;
          break;
        }
        handles_[next_] = {name, 0};
        r0 = next_++;
      }
      break;
    }
    case 0x02: { // SYS_CLOSE
      uint32_t h;
      if (!words(block, &h, 1))
        return Outcome::Failed;
      r0 = handles_.erase(h) ? 0 : -1;
      break;
    }
    case 0x03: { // SYS_WRITEC
      uint8_t c;
      if (!t_.readMem(block, &c, 1))
        return Outcome::Failed;
      consoleOut += char(c);
      writeR0 = false;
      break;
    }
    case 0x04: // SYS_WRITE0
      for (uint32_t a = block;; ++a) {
        uint8_t c;
        if (!t_.readMem(a, &c, 1) || c == 0)
          break;
        consoleOut += char(c);
      }
      writeR0 = false;
      break;
    case 0x05: { // SYS_WRITE
      uint32_t w[3];
      if (!words(block, w, 3))
        return Outcome::Failed;
      std::string data = bytes(w[1], w[2]);
      if (w[0] == kConsole) {
        consoleOut += data;
      } else if (handles_.count(w[0])) {
        auto& h = handles_[w[0]];
        std::string& f = files[h.name];
        f.replace(std::min<size_t>(h.pos, f.size()), data.size(), data);
        h.pos += data.size();
      } else {
        r0 = w[2];
        break;
      }
      r0 = 0;
      break;
    }
    case 0x06: { // SYS_READ
      uint32_t w[3];
      if (!words(block, w, 3))
        return Outcome::Failed;
      std::string data;
      if (w[0] == kConsole) {
        size_t nl = consoleIn.find('\n');
        size_t n = std::min<size_t>(nl == std::string::npos ? consoleIn.size() : nl + 1, w[2]);
        data = consoleIn.substr(0, n);
        consoleIn.erase(0, n);
      } else if (handles_.count(w[0])) {
        auto& h = handles_[w[0]];
        const std::string& f = files[h.name];
        if (h.pos < f.size())
          data = f.substr(h.pos, w[2]);
        h.pos += data.size();
      } else {
        r0 = -1;
        break;
      }
      if (!data.empty() &&
          !t_.writeMem(w[1], reinterpret_cast<const uint8_t*>(data.data()), data.size()))
        return Outcome::Failed;
      r0 = int64_t(w[2]) - int64_t(data.size());
      break;
    }
    case 0x09: { // SYS_ISTTY
      uint32_t h;
      if (!words(block, &h, 1))
        return Outcome::Failed;
      r0 = h == kConsole ? 1 : 0;
      break;
    }
    case 0x0A: { // SYS_SEEK
      uint32_t w[2];
      if (!words(block, w, 2) || !handles_.count(w[0]))
        return Outcome::Failed;
      handles_[w[0]].pos = w[1];
      r0 = 0;
      break;
    }
    case 0x0C: { // SYS_FLEN
      uint32_t h;
      if (!words(block, &h, 1))
        return Outcome::Failed;
      r0 = handles_.count(h) ? int64_t(files[handles_[h].name].size()) : -1;
      break;
    }
    case 0x10: // SYS_CLOCK
      r0 = clockValue;
      break;
    case 0x11: // SYS_TIME
      r0 = 1700000000;
      break;
    case 0x13: // SYS_ERRNO
      r0 = 0;
      break;
    case 0x15: { // SYS_GET_CMDLINE
      uint32_t w[2];
      if (!words(block, w, 2))
        return Outcome::Failed;
      if (commandLine.size() + 1 > w[1]) {
        r0 = -1;
        break;
      }
      const auto* p = reinterpret_cast<const uint8_t*>(commandLine.c_str());
      uint8_t len[4] = {uint8_t(commandLine.size()), uint8_t(commandLine.size() >> 8), 0, 0};
      if (!t_.writeMem(w[0], p, commandLine.size() + 1) || !t_.writeMem(block + 4, len, 4))
        return Outcome::Failed;
      r0 = 0;
      break;
    }
    case 0x16: { // SYS_HEAPINFO: all zero, the start-up code's defaults
      uint32_t w;
      if (!words(block, &w, 1))
        return Outcome::Failed;
      uint8_t zero[16] = {};
      if (!t_.writeMem(w, zero, 16))
        return Outcome::Failed;
      writeR0 = false;
      break;
    }
    case 0x18: // SYS_EXIT
      exited = true;
      return Outcome::Exit;
    default:
      r0 = -1;
      break;
    }
    if (writeR0 && !t_.writeReg(0, uint32_t(r0)))
      return Outcome::Failed;
    return returnFromSwi() ? Outcome::Served : Outcome::Failed;
  }

  // PC = R14_svc, CPSR = SPSR_svc: as if the SWI handler had returned.
  bool returnFromSwi() {
    uint32_t lr = 0, spsr = 0;
    return t_.readReg(27, lr) && t_.readReg(25, spsr) && t_.writeReg(9, lr) &&
           t_.writeReg(8, spsr);
  }

private:
  struct Handle {
    std::string name;
    size_t pos = 0;
  };
  TargetAccess t_;
  std::map<uint32_t, Handle> handles_;
  uint32_t next_ = 1;

  bool words(uint32_t a, uint32_t* w, size_t n) {
    std::vector<uint8_t> b(n * 4);
    if (!t_.readMem(a, b.data(), b.size()))
      return false;
    for (size_t i = 0; i < n; ++i)
      w[i] = b[4 * i] | b[4 * i + 1] << 8 | b[4 * i + 2] << 16 | uint32_t(b[4 * i + 3]) << 24;
    return true;
  }
  std::string bytes(uint32_t a, uint32_t n) {
    std::string s(n, '\0');
    if (n && !t_.readMem(a, reinterpret_cast<uint8_t*>(s.data()), n))
      return {};
    return s;
  }
  std::string text(uint32_t a, uint32_t n) { return n < 256 ? bytes(a, n) : std::string(); }
};

} // namespace sim::test
