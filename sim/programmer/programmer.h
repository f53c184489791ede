// The stand-in programming tool: its command line, the strict S-record
// reader and the run itself (record the call, find the probe, refuse while
// it is open, erase, program, verify, write the log).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

struct ProgrammerArgs {
  bool connect = false;
  std::string port;       // "SWD" or "JTAG"
  std::string speed;      // "fast" or "reliable"
  uint32_t frequency = 0; // kHz, 0 = not given
  std::string serial;     // empty = the only probe
  uint32_t ap = 0;
  std::string mode;  // UR, HOTPLUG, HwRstPulse, or empty
  std::string reset; // hwRst, or empty
  bool shared = false;
  bool eraseAll = false;
  std::vector<std::string> externalLoaders;
  std::string download;
  bool verify = false;
  bool quiet = false;
  std::string log;
};

// Parses the argument vector (without the program name). False with `error`
// on an unknown option or a missing or malformed value.
bool ParseProgrammerArgs(const std::vector<std::string>& args, ProgrammerArgs& out,
                         std::string& error);

// Data of an S-record file: bytes by address, every record checked (type,
// byte count, hexadecimal digits, checksum, the count record).
struct SRecordData {
  std::map<uint32_t, uint8_t> bytes;
  uint32_t dataRecords = 0;
  bool hasStart = false;
  uint32_t start = 0;
};
bool ParseSRecords(const std::string& text, SRecordData& data, std::string& error);

// The largest loader file the tool reads: a loader runs from the target's
// RAM, and even with its debug information a loader file stays far below
// this. Larger files are refused before they are read.
inline constexpr uint64_t kToolMaxLoaderFileSize = uint64_t{64} << 20;

// Reads a file the tool is given: a regular file of at most `limit` bytes.
// Anything else (a directory, a FIFO, a device, a larger file) is refused
// at once, with the reason in `error`; nothing waits for a writer.
bool ReadInputFile(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes,
                   std::string& error);

// True when `path` is an external loader the tool can use: a regular file
// within the loader-file bound that reads as an ELF file with a StorageInfo
// symbol. Otherwise false with the reason in `error`.
bool CheckExternalLoader(const std::string& path, std::string& error);

// Exit statuses of the tool besides 0 and a configured fault status.
inline constexpr int kExitUsage = 1;
inline constexpr int kExitNoProbe = 2;
inline constexpr int kExitNoState = 3;
inline constexpr int kExitProbeInUse = 4;
inline constexpr int kExitBadFile = 5;
inline constexpr int kExitVerify = 6;

// Runs the tool; returns its exit status. Messages go to the log file (when
// given) and, unless quiet, to standard output.
int RunProgrammer(const std::vector<std::string>& args);

} // namespace sim
