// The simulator's state directory, named by the environment variable
// PRAVEL_SIM_DIR. It holds the probe profiles ("*.probe"; none means one
// probe of the built-in default profile), each probe's flash image
// ("<serial>.flash"), the lock taken while a probe is open
// ("<serial>.lock") and the programming tool's record of its calls
// ("programmer-calls.txt"). The driver library keeps nothing that must
// survive an unload anywhere else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip_profile.h"
#include "probe_profile.h"

namespace sim {

inline constexpr const char* kStateDirVariable = "PRAVEL_SIM_DIR";

// One probe of the state directory with the chip wired to it.
struct ProbeSetup {
  ProbeProfile probe;
  ChipProfile chip;
  std::string firmwarePath; // resolved path of the firmware ELF
};

// Identity of a file's current contents (a rename gives a new one).
struct FileStamp {
  uint64_t inode = 0, size = 0, mtimeNs = 0;
  bool exists = false;
  bool operator==(const FileStamp&) const = default;
};
FileStamp StampOf(const std::string& path);

class SimState {
public:
  explicit SimState(std::string dir) : dir_(std::move(dir)) {}
  // The directory named by PRAVEL_SIM_DIR; false when unset or not a directory.
  static bool FromEnvironment(SimState& state, std::string& error);

  const std::string& dir() const { return dir_; }
  // Every probe, in enumeration order (profile file names sorted).
  bool listProbes(std::vector<ProbeSetup>& probes, std::string& error) const;
  std::string flashPath(const std::string& serial) const { return dir_ + "/" + serial + ".flash"; }
  std::string lockPath(const std::string& serial) const { return dir_ + "/" + serial + ".lock"; }
  std::string programmerRecordPath() const { return dir_ + "/programmer-calls.txt"; }

  // The probe's flash image: the saved one, else the firmware programmed into
  // erased flash (and saved, so that the programming tool finds it).
  bool loadFlash(const ProbeSetup& setup, std::vector<uint8_t>& image, std::string& error) const;
  // Writes the image through a temporary file and a rename.
  bool saveFlash(const std::string& serial, const std::vector<uint8_t>& image,
                 std::string& error) const;

private:
  std::string dir_;
};

// An advisory lock on a probe's lock file; held by whoever has the probe open.
class ProbeLock {
public:
  ProbeLock() = default;
  ~ProbeLock() { release(); }
  ProbeLock(const ProbeLock&) = delete;
  ProbeLock& operator=(const ProbeLock&) = delete;
  // Never waits: false when another holder has it.
  bool tryAcquire(const std::string& path);
  void release();
  bool held() const { return fd_ >= 0; }

private:
  int fd_ = -1;
};

} // namespace sim
