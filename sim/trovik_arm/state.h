// The stand-in's state behind the module interface: the probes of the state
// directory, the session with the open probe, and the call log. Only the
// core's files include this; modules use trovik_sim.h.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chip_profile.h"
#include "target_classic.h"
#include "target_cortexm.h"
#include "trovik_sim.h"

namespace sim::trovik {

// Where the built-in probe and chip profiles and the firmware live.
std::string BuiltInProbeDir();
std::string BuiltInChipDir();
std::string FirmwareDir();

// One probe of the state directory with the chip wired to it.
struct ProbeSetup {
  Profile profile;
  sim::ChipProfile chip;
  // A chip profile naming a classic core (core = arm926 | arm7) is read
  // into `classicChip` instead, and the probe gets a ClassicTarget.
  bool classic = false;
  sim::ClassicProfile classicChip;
  std::string firmwarePath; // empty: erased flash
  std::string serialText;   // "serial" as written
  uint32_t serial = 0;
};

// An exclusive advisory lock on a file, held while a probe is open, so one
// process at a time has a probe.
class FileLock {
public:
  FileLock() = default;
  ~FileLock() { release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool tryAcquire(const std::string& path); // never waits
  void release();

private:
  int fd_ = -1;
};

// Reset, speed, interface and JTAG settings of the session.
struct SessionSettings {
  int tif = 0;              // 0 JTAG, 1 SWD
  uint32_t speedKHz = 0;    // in force after a connect
  uint32_t speedAsked = 0;  // 0 auto, 0xFFFF adaptive, else kHz
  int irPre = 0, drPre = 0; // position in the JTAG chain
  int resetType = 0;
  int resetDelayMs = 0;
  bool resetPullsReset = false;
  bool bigEndian = false;
  std::string device;     // "device = NAME"
  std::string scriptFile; // "ScriptFile = PATH"
  std::map<std::string, std::string> settings; // other accepted commands, by lower-case name
};

class StateImpl : public State {
public:
  explicit StateImpl(std::string dir, bool hasDir);
  ~StateImpl() override;

  // State
  const std::string& dir() const override { return dir_; }
  bool isOpen() const override { return open_ >= 0; }
  bool usbAlive() const override { return usbAlive_; }
  const Profile& probe() const override;
  const Profile& conf() const override { return conf_; }
  Target* target() override;
  bool connected() const override { return connected_; }
  int interface() const override { return settings_.tif; }
  void reportError(const std::string& text) override;
  void reportWarning(const std::string& text) override;
  void log(const std::string& text) override;
  const std::vector<SearchRange>& hxtSearchRanges() const override { return hxtRanges_; }
  bool saveFlash(std::string& error) override;

  bool hasDir() const { return hasDir_; }
  // Reads trovikarm.conf and the probe profiles again; false (with the
  // reason) when one is malformed.
  bool enumerate(std::string& error);
  const std::vector<ProbeSetup>& probes() const { return probes_; }

  // Selection: the probe the next open takes (-1: the first).
  int selected = -1;
  // Opens the selected probe: NULL, or the text of the failure.
  const char* open(TextCallback logFn, TextCallback errorFn);
  void close();
  const ProbeSetup* openSetup() const { return open_ >= 0 ? &probes_[size_t(open_)] : nullptr; }
  CortexMTarget* cortexM();

  // Session
  SessionSettings settings_;
  bool connected_ = false;
  bool hasError = false;
  TextCallback logFn = nullptr, errorFn = nullptr, warnFn = nullptr;
  std::vector<SearchRange> hxtRanges_;
  std::string logFile; // SetLogFile
  // Connects the target (TROVIKARM_Connect and auto-connect); < 0 failure.
  int connect();

  // Call accounting: one per export call while open (fault knobs, pace).
  void countCall();
  bool usbLostReported = false;
  void writeCallLine(const std::string& line);

private:
  std::string dir_;
  bool hasDir_;
  Profile conf_;
  Profile emptyProfile_;
  std::vector<ProbeSetup> probes_;
  std::map<std::string, std::unique_ptr<Target>> targets_; // by serial
  int open_ = -1;
  FileLock lock_;
  bool usbAlive_ = true;
  uint32_t callsSinceOpen_ = 0;
  std::string openFailure_;
  FILE* callLog_ = nullptr;
};

// The one State while the library is loaded (made by the first Call).
StateImpl& Impl();

// The library's lock as TROVIKARM_Lock holds it across calls.
void HoldLock(const char* name);
bool ReleaseLock();
// Inside an export: whether the calling thread also holds the lock from
// outside this call (TROVIKARM_Lock), as exchanges that must not interleave
// with another thread's require.
bool LockHeldAcrossCalls();

// What modules registered for TROVIK_GetpFunc and ExecCommand.
std::map<int, void*>& GetpFuncTable();
std::vector<std::pair<std::string, CommandHandler>>& CommandTable();

} // namespace sim::trovik
