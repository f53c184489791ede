/*
 * Finds the simulator's state directory from the environment, lists its probe profiles with their
 * chips and firmware, and keeps each probe's flash image and lock file there. listProbes resolves
 * every chip and firmware name through _Resolve, which checks the state directory before the
 * built-in directories. loadFlash reads a saved image, or builds one from the firmware ELF and
 * saves it at once through saveFlash, which writes a temporary file and renames it. StampOf
 * reports a file's inode, size and modification time, so a caller can tell when the contents
 * change. ProbeLock holds an exclusive, non-blocking flock on a probe's lock file for as long as
 * its descriptor stays open.
 */
#include "sim_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "chip.h"
#include "elf_image.h"
#include "profile_file.h"

namespace sim {

namespace fs = std::filesystem;

// A failed stat, such as on a missing file, returns the default stamp with exists false, so any
// two missing files compare equal.
FileStamp StampOf(const std::string& path) {
  struct stat st {};
  FileStamp s;
  if (::stat(path.c_str(), &st) != 0)
    return s;
  s.exists = true;
  s.inode = uint64_t(st.st_ino);
  s.size = uint64_t(st.st_size);
  // Nanoseconds are computed as seconds times 1e9 plus the nanosecond part; for example, 2 s and
  // 500 ns give 2000000500.
  s.mtimeNs = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
  return s;
}

bool SimState::FromEnvironment(SimState& state, std::string& error) {
  const char* dir = std::getenv(kStateDirVariable);
  // An empty value counts as unset, so the current directory is never picked up by accident.
  if (!dir || !*dir) {
    error = std::string(kStateDirVariable) + " is not set";
    return false;
  }
  std::error_code ec;
  // The error_code overload keeps a lookup or permission failure from throwing; such a failure is
  // reported as "not a directory".
  if (!fs::is_directory(dir, ec)) {
    error = std::string(kStateDirVariable) + " is not a directory: " + dir;
    return false;
  }
  state = SimState(dir);
  return true;
}

// A name from a profile: the state directory first, then the built-in
// directory; absolute paths as they are.
static std::string _Resolve(const std::string& dir, const std::string& name, const char* builtIn) {
  // Absolute names skip both lookups. A relative name found in the state directory wins, even when
  // the built-in directory has a file of the same name.
  if (!name.empty() && name[0] == '/')
    return name;
  std::error_code ec;
  std::string local = dir + "/" + name;
  if (fs::exists(local, ec))
    return local;
  return std::string(builtIn) + "/" + name;
}

bool SimState::listProbes(std::vector<ProbeSetup>& probes, std::string& error) const {
  probes.clear();
  std::vector<std::string> files;
  std::error_code ec;
  // Only the extension is checked, so any entry ending in .probe is taken. If listing fails
  // partway, the loop ends with ec set, and the check below reports it.
  for (const auto& entry : fs::directory_iterator(dir_, ec))
    if (entry.path().extension() == ".probe")
      files.push_back(entry.path().string());
  if (ec) {
    error = "cannot list " + dir_;
    return false;
  }
  // Sorting the full paths fixes the enumeration order, so probe index 0 is the first profile by
  // name (for example, a.probe comes before p.probe).
  std::sort(files.begin(), files.end());
  // With no profile in the directory, the built-in default profile is used as the only probe,
  // loaded and checked like any other.
  if (files.empty())
    files.push_back(std::string(SIM_PROFILE_DIR) + "/default.probe");
  for (const auto& f : files) {
    ProbeSetup s;
    if (!LoadProbeProfile(f, s.probe, error))
      return false;
    if (!LoadChipProfile(_Resolve(dir_, s.probe.chip, SIM_PROFILE_DIR), s.chip, error))
      return false;
    // A firmware named in the probe profile overrides the chip's. When both are empty,
    // firmwarePath stays empty and loadFlash starts from erased flash.
    std::string fw = s.probe.firmware.empty() ? s.chip.firmware : s.probe.firmware;
    if (!fw.empty())
      s.firmwarePath = _Resolve(dir_, fw, SIM_FIRMWARE_DIR);
    // The serial names the flash and lock files, so a duplicate fails the whole listing. Probes
    // already pushed stay in the output vector.
    for (const auto& other : probes)
      if (other.probe.serial == s.probe.serial) {
        error = f + ": serial number " + s.probe.serial + " used twice";
        return false;
      }
    probes.push_back(std::move(s));
  }
  return true;
}

bool SimState::loadFlash(const ProbeSetup& setup, std::vector<uint8_t>& image,
                         std::string& error) const {
  std::string path = flashPath(setup.probe.serial);
  // A saved image is padded with 0xFF up to the chip's flash size, or cut if it is longer. It is
  // not written back.
  if (ReadWholeFile(path, image)) {
    image.resize(setup.chip.flash.size, 0xFF);
    return true;
  }
  if (setup.firmwarePath.empty()) {
    // With no firmware, the whole flash is erased bytes (0xFF).
    image.assign(setup.chip.flash.size, 0xFF);
  } else {
    ElfImage elf;
    if (!elf.load(setup.firmwarePath, error))
      return false;
    if (!Chip::BuildFlashImage(setup.chip, elf, image, error))
      return false;
  }
  // The built image is saved at once, so later loads, and other processes reading the flash file,
  // see the same contents.
  return saveFlash(setup.probe.serial, image, error);
}

bool SimState::saveFlash(const std::string& serial, const std::vector<uint8_t>& image,
                         std::string& error) const {
  std::string path = flashPath(serial);
  // The PID in the name stops two processes saving the same serial from sharing one temporary
  // file. The rename then replaces the flash file in one step, so a reader sees either the old
  // image or the new one.
  std::string temp = path + ".tmp." + std::to_string(::getpid());
  {
    // The inner scope closes the stream before the rename. A failed write is caught by the stream
    // state right after write.
    std::ofstream f(temp, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    if (!f) {
      error = "cannot write " + temp;
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    error = "cannot rename " + temp + " to " + path;
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool ProbeLock::tryAcquire(const std::string& path) {
  // Any lock already held is dropped first, so a failed attempt leaves this object holding
  // nothing.
  release();
  // O_CREAT makes the lock file on first use. O_CLOEXEC keeps child processes from inheriting the
  // descriptor, and with it the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0)
    return false;
  // LOCK_NB makes the call fail at once, instead of waiting, when another open file description
  // holds the lock.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void ProbeLock::release() {
  if (fd_ < 0)
    return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  // -1 marks "not held"; held() reads it, and a second release() returns early because of it.
  fd_ = -1;
}

} // namespace sim
