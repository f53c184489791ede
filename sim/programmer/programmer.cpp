/*
 * Simulates a programming tool: it parses a command line, picks a probe from the simulation state,
 * takes that probe's lock, and then erases, downloads S-records into the saved flash image and
 * verifies it, as asked. RunProgrammer drives the whole path. ParseProgrammerArgs fills
 * ProgrammerArgs, ReadInputFile and ParseSRecords turn the download file into an address-to-byte
 * map, and CheckExternalLoader vets each loader ELF. Every call found in a valid state is appended
 * to a record file before its command line is judged, and each failure ends with its own exit
 * code.
 */
#include "programmer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "chip_profile.h"
#include "elf_image.h"
#include "profile_file.h"
#include "sim_state.h"

namespace sim {

// Fills a local copy and assigns out only on success, so a failed parse leaves out untouched. An
// argument starting with "--" is an option, and value() takes the next argument unless it is
// missing or is itself an option.
bool ParseProgrammerArgs(const std::vector<std::string>& args, ProgrammerArgs& out,
                         std::string& error) {
  ProgrammerArgs a;
  auto isOption = [](const std::string& s) { return s.rfind("--", 0) == 0; };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size() || isOption(args[i + 1])) {
        error = arg + " needs a value";
        return false;
      }
      into = args[++i];
      return true;
    };
    if (arg == "--connect") {
      a.connect = true;
      // Connection words follow until the next option.
      while (i + 1 < args.size() && !isOption(args[i + 1])) {
        const std::string w = args[++i];
        // A word without '=' gets an empty value, so only the bare word "shared" reaches that
        // branch; "freq=0" and "sn=" both fail, since the frequency must be positive and the
        // serial non-empty.
        size_t eq = w.find('=');
        std::string key = w.substr(0, eq), val = eq == std::string::npos ? "" : w.substr(eq + 1);
        if (key == "port" && (val == "SWD" || val == "JTAG"))
          a.port = val;
        else if (key == "speed" && (val == "fast" || val == "reliable"))
          a.speed = val;
        else if (key == "freq" && ParseU32(val, a.frequency) && a.frequency > 0) {
        } else if (key == "sn" && !val.empty())
          a.serial = val;
        else if (key == "ap" && ParseU32(val, a.ap) && a.ap <= 255) {
        } else if (key == "mode" && (val == "UR" || val == "HOTPLUG" || val == "HwRstPulse"))
          a.mode = val;
        else if (key == "reset" && val == "hwRst")
          a.reset = val;
        else if (w == "shared")
          a.shared = true;
        else {
          error = "bad connection parameter '" + w + "'";
          return false;
        }
      }
    } else if (arg == "--erase") {
      std::string what;
      if (!value(what))
        return false;
      if (what != "all") {
        error = "--erase takes 'all'";
        return false;
      }
      a.eraseAll = true;
    } else if (arg == "--extload") {
      // Loaders are collected up to the next option; at least one is required, and a repeated
      // --extload adds to the list.
      while (i + 1 < args.size() && !isOption(args[i + 1]))
        a.externalLoaders.push_back(args[++i]);
      if (a.externalLoaders.empty()) {
        error = "--extload needs a loader";
        return false;
      }
    } else if (arg == "--download") {
      if (!value(a.download))
        return false;
    } else if (arg == "--verify") {
      a.verify = true;
    } else if (arg == "--quietmode") {
      a.quiet = true;
    } else if (arg == "--log") {
      if (!value(a.log))
        return false;
    } else {
      error = "unknown argument '" + arg + "'";
      return false;
    }
  }
  // These checks run after every argument has been read: a port is required, and --verify needs
  // --download.
  if (!a.connect || a.port.empty()) {
    error = "--connect port=SWD|JTAG is required";
    return false;
  }
  if (a.verify && a.download.empty()) {
    error = "--verify needs --download";
    return false;
  }
  out = a;
  return true;
}

static int _Hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

// Parses Motorola S-records into a sparse address-to-byte map, a count of data records and an
// optional start address. Blank lines and a trailing CR are skipped, and any record after an S7,
// S8 or S9 is an error. On failure, error names the line number and data is left unchanged.
bool ParseSRecords(const std::string& text, SRecordData& data, std::string& error) {
  SRecordData d;
  std::istringstream in(text);
  std::string line;
  int number = 0;
  bool ended = false;
  auto fail = [&](const std::string& why) {
    error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty())
      continue;
    if (ended)
      return fail("record after the termination record");
    if (line.size() < 4 || line[0] != 'S' || line[1] < '0' || line[1] > '9')
      return fail("not an S-record");
    int type = line[1] - '0';
    if (type == 4)
      return fail("reserved record type S4");
    std::vector<uint8_t> bytes;
    // An odd length is refused before conversion, so line[i + 1] always stays in range.
    if (line.size() % 2)
      return fail("odd number of hexadecimal digits");
    for (size_t i = 2; i < line.size(); i += 2) {
      int hi = _Hex(line[i]), lo = _Hex(line[i + 1]);
      if (hi < 0 || lo < 0)
        return fail("not a hexadecimal digit");
      bytes.push_back(uint8_t(hi << 4 | lo));
    }
    // The count byte covers every byte after it: for an S1 record with 2 address bytes, 2 data
    // bytes and the checksum, it must be 5.
    if (bytes[0] != bytes.size() - 1)
      return fail("byte count does not match the record");
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i)
      sum += bytes[i];
    // The checksum is the ones' complement of the low byte of the sum of the count, address and
    // data bytes.
    if (uint8_t(~sum) != bytes.back())
      return fail("checksum error");
    // Address width per type: S0, S1, S5 and S9 use 2 bytes, S2, S6 and S8 use 3, and S3 and S7
    // use 4; S4 is already refused above.
    static const int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    size_t addressBytes = size_t(kAddressBytes[type]);
    if (bytes.size() < 2 + addressBytes)
      return fail("record too short for its address");
    uint32_t address = 0;
    for (size_t i = 0; i < addressBytes; ++i)
      address = address << 8 | bytes[1 + i];
    size_t dataBegin = 1 + addressBytes, dataEnd = bytes.size() - 1;
    switch (type) {
    case 0:
      break;
    case 1:
    case 2:
    case 3:
      for (size_t i = dataBegin; i < dataEnd; ++i) {
        // The address is computed in 64 bits, so a record running past 0xFFFFFFFF is caught
        // instead of wrapping; a later record overwrites earlier bytes at the same address.
        uint64_t at = uint64_t(address) + (i - dataBegin);
        if (at > 0xFFFFFFFFull)
          return fail("data beyond the 32-bit address space");
        d.bytes[uint32_t(at)] = bytes[i];
      }
      ++d.dataRecords;
      break;
    case 5:
    case 6:
      if (dataEnd != dataBegin)
        return fail("count record with data");
      // S5 carries a 16-bit count and S6 a 24-bit one, each compared with the running number of
      // data records masked to that width; for example, 65537 data records match an S5 count of 1.
      if (address != (d.dataRecords & (type == 5 ? 0xFFFFu : 0xFFFFFFu)))
        return fail("record count " + std::to_string(address) + " but " +
                    std::to_string(d.dataRecords) + " data records");
      break;
    // Only types 7, 8 and 9 reach this branch: they end the file and supply the start address.
    default:
      d.hasStart = true;
      d.start = address;
      ended = true;
      break;
    }
  }
  data = std::move(d);
  return true;
}

bool ReadInputFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes,
                   std::string& error) {
  bytes.clear();
  // Non-blocking, so that a FIFO with no writer does not hold the open; the
  // type is then taken from what was opened, not from a name that may have
  // changed since.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The type and size come from the opened descriptor itself.
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "is a directory";
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  // The message gives the limit in whole MiB; for example, a limit of 4194304 reads "larger than 4
  // MiB".
  const std::string tooLarge = "larger than " + std::to_string(limit >> 20) + " MiB";
  if (uint64_t(info.st_size) > limit) {
    error = tooLarge;
    return false;
  }
  bytes.reserve(size_t(info.st_size));
  // The file may grow while it is read: the bound holds for what is read.
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      error = std::strerror(errno);
      return false;
    }
    if (n == 0)
      return true;
    // The limit is checked on every chunk because the file may have grown since fstat; on
    // overflow, the partial content is dropped.
    if (bytes.size() + uint64_t(n) > limit) {
      error = tooLarge;
      bytes.clear();
      return false;
    }
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
}

// Accepts a loader only if it is a regular file within kToolMaxLoaderFileSize, parses as ELF and
// defines a StorageInfo symbol.
bool CheckExternalLoader(const std::string& path, std::string& error) {
  std::vector<uint8_t> bytes;
  if (!ReadInputFile(path, kToolMaxLoaderFileSize, bytes, error))
    return false;
  ElfImage loader;
  std::string why;
  if (!loader.parse(bytes, why)) {
    error = why;
    return false;
  }
  if (!loader.symbol("StorageInfo")) {
    error = "no StorageInfo symbol";
    return false;
  }
  return true;
}

namespace {

// Writes each line to the log file, if one was given and could be opened (truncated at open and
// flushed after every line), and to standard output unless quiet.
class Log {
public:
  Log(const std::string& path, bool quiet) : quiet_(quiet) {
    if (!path.empty())
      file_.open(path, std::ios::trunc);
  }
  void line(const std::string& text) {
    if (file_)
      file_ << text << "\n" << std::flush;
    if (!quiet_)
      std::cout << text << "\n";
  }

private:
  std::ofstream file_;
  bool quiet_;
};

// Appends each argument on its own line, then an empty line, so successive calls in the record
// file are separated by blank lines.
void RecordCall(const SimState& state, const std::vector<std::string>& args) {
  std::ofstream f(state.programmerRecordPath(), std::ios::app);
  for (const auto& a : args)
    f << a << "\n";
  f << "\n";
}

} // namespace

int RunProgrammer(const std::vector<std::string>& argv) {
  ProgrammerArgs a;
  std::string error;
  bool parsed = ParseProgrammerArgs(argv, a, error);
  // Find the log even on a bad command line, so the caller sees why.
  if (!parsed) {
    // On a bad command line the last "--log X" pair wins, and quiet mode is ignored so that the
    // error is always shown.
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "--log")
        a.log = argv[i + 1];
  }
  Log log(a.log, parsed && a.quiet);
  log.line("Quorra programmer (simulated)");
  // The call is recorded only once the state is found, but before the usage check, so rejected
  // command lines are recorded too.
  SimState state("");
  if (!SimState::FromEnvironment(state, error)) {
    log.line("Error: " + error);
    return kExitNoState;
  }
  RecordCall(state, argv);
  if (!parsed) {
    log.line("Error: " + error);
    return kExitUsage;
  }

  std::vector<ProbeSetup> probes;
  if (!state.listProbes(probes, error)) {
    log.line("Error: " + error);
    return kExitNoProbe;
  }
  const ProbeSetup* setup = nullptr;
  // Without sn, a probe is chosen only when exactly one is listed; with sn, the last probe whose
  // serial matches is chosen.
  for (const auto& p : probes)
    if (a.serial.empty() ? probes.size() == 1 : p.probe.serial == a.serial)
      setup = &p;
  if (!setup) {
    log.line(a.serial.empty() ? "Error: no single probe connected"
                              : "Error: no probe with serial number " + a.serial);
    return kExitNoProbe;
  }
  // A nonzero programmerExit in the profile ends the run with that code before the lock is taken.
  if (setup->probe.programmerExit != 0) {
    log.line("Error: connection to the target failed");
    return setup->probe.programmerExit;
  }
  ProbeLock lock;
  // The lock is per serial; if another holder has it, the run ends with kExitProbeInUse and the
  // flash is left untouched.
  if (!lock.tryAcquire(state.lockPath(setup->probe.serial))) {
    log.line("Error: probe " + setup->probe.serial + " is in use by another program");
    return kExitProbeInUse;
  }
  log.line("Probe " + setup->probe.serial + ", port " + a.port +
           (a.mode.empty() ? "" : ", mode " + a.mode));
  if (setup->probe.programmerHang) {
    // A tool that never finishes: whoever waits for it sees the process
    // (its id in programmer.pid) hold the probe until a signal ends it.
    log.line("Waiting for a signal");
    std::ofstream(state.dir() + "/programmer.pid") << ::getpid() << "\n";
    for (;;)
      ::pause();
  }

  // Every loader is checked before the flash image is loaded or changed.
  for (const auto& path : a.externalLoaders) {
    if (!CheckExternalLoader(path, error)) {
      log.line("Error: cannot use external loader " + path + ": " + error);
      return kExitBadFile;
    }
  }

  std::vector<uint8_t> flash;
  if (!state.loadFlash(*setup, flash, error)) {
    log.line("Error: " + error);
    return kExitBadFile;
  }
  const ChipProfile& chip = setup->chip;
  // A mass erase fills the whole image with 0xFF before any download, which also makes the page
  // erase below unnecessary.
  if (a.eraseAll) {
    std::fill(flash.begin(), flash.end(), 0xFF);
    log.line("Mass erase done");
  }

  std::map<uint32_t, uint8_t> programmed;
  if (!a.download.empty()) {
    std::vector<uint8_t> raw;
    if (!ReadInputFile(a.download, UINT64_MAX, raw, error)) {
      log.line("Error: cannot read " + a.download + ": " + error);
      return kExitBadFile;
    }
    SRecordData data;
    if (!ParseSRecords(std::string(raw.begin(), raw.end()), data, error)) {
      log.line("Error: " + a.download + ": " + error);
      return kExitBadFile;
    }
    uint32_t external = 0;
    // Each address maps to an image offset. An address inside the flash range gives the address
    // minus the base; with an alias at zero, an address below the flash size is its own offset.
    // Otherwise the byte is counted as external when loaders were given, and is an error when none
    // were. For example, base 0x08000000 and address 0x08000010 give offset 0x10.
    for (const auto& [address, byte] : data.bytes) {
      uint32_t offset = 0;
      if (chip.flash.contains(address))
        offset = address - chip.flash.base;
      else if (chip.flashAliasAtZero && address < chip.flash.size)
        offset = address;
      else if (!a.externalLoaders.empty()) {
        ++external; // belongs to a memory an external loader programs
        continue;
      } else {
        char buf[80];
        std::snprintf(buf, sizeof buf, "Error: address 0x%08X is outside the flash", address);
        log.line(buf);
        return kExitBadFile;
      }
      programmed[offset] = byte;
    }
    // Flash is programmed page by page: every page touched is erased first.
    if (!a.eraseAll) {
      // Because programmed is ordered by offset, bytes of one page are adjacent, so comparing with
      // the last page erases each page once; for example, with 2048-byte pages, offsets 0x10 and
      // 0x900 erase pages 0 and 1. The end is clamped to the image size for a final partial page.
      uint32_t page = chip.flashPageSize, last = 0xFFFFFFFFu;
      for (const auto& entry : programmed) {
        uint32_t p = entry.first / page;
        if (p == last)
          continue;
        last = p;
        uint64_t begin = uint64_t(p) * page, end = std::min<uint64_t>(begin + page, flash.size());
        std::fill(flash.begin() + long(begin), flash.begin() + long(end), 0xFF);
      }
    }
    for (const auto& [offset, byte] : programmed)
      flash[offset] = byte;
    log.line("Download: " + std::to_string(programmed.size()) + " bytes to flash" +
             (external ? ", " + std::to_string(external) + " bytes to external memory" : ""));
  }

  // The image is saved even when neither an erase nor a download was asked for.
  if (!state.saveFlash(setup->probe.serial, flash, error)) {
    log.line("Error: " + error);
    return kExitBadFile;
  }
  // Verification re-reads the saved file and compares its size and every downloaded byte; bytes
  // that were only erased are not compared.
  if (a.verify) {
    std::vector<uint8_t> back;
    if (!ReadWholeFile(state.flashPath(setup->probe.serial), back) || back.size() != flash.size()) {
      log.line("Error: verification failed");
      return kExitVerify;
    }
    for (const auto& [offset, byte] : programmed)
      if (back[offset] != byte) {
        log.line("Error: verification failed at offset " + std::to_string(offset));
        return kExitVerify;
      }
    log.line("Download verified successfully");
  }
  log.line("Done");
  return 0;
}

} // namespace sim
