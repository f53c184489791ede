// The stand-in probe library TrovikARM: what its modules share.
//
// One process-wide State (made on first use from TROVIK_SIM_DIR) is reached
// only inside an export, through its Call. Every export begins with a Call:
//
//   TROVIK_SIM_EXPORT int TROVIKARM_ReadMem(U32 Addr, U32 NumBytes, void* pData) {
//     sim::trovik::Call c("TROVIKARM_ReadMem", Addr, NumBytes, pData);
//     if (!c.targetReady())
//       return c.ret(-1);
//     ...
//     return c.ret(0);
//   }
//
// The Call takes the library's one recursive lock (or, with the probe
// profile's `check.overlap`, also records a call that starts while another
// thread is inside one), lets the simulated time pass that one call takes,
// and writes the line "NAME(args) = result" to calls.log when the export
// returns through ret().
//
// Modules (VSR/HXT, JTAG chain, tunnel, script, classic ARM) keep their own
// data in a State slot (State::module<T>()), declare their profile keys with
// a ProfileKey object at namespace scope, reach the chip only through the
// Target, and hook into TROVIK_GetpFunc and ExecCommand through the
// registrations below. Nothing here ever opens a window.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "probedll.h" // the exports' declarations: definitions must match them

#define TROVIK_SIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace sim {
class ChipPacer;
enum class CoreState;
}

namespace sim::trovik {

// The environment variable naming the state directory.
inline constexpr const char* kStateDirVariable = "TROVIK_SIM_DIR";
// The call log in the state directory.
inline constexpr const char* kCallLogName = "calls.log";
// The texts the callers' buffers take without a size: at most 63 characters.
inline constexpr size_t kShortTextMax = 63;

// One text callback as the callers hand them (both conventions are one on
// the hosts we build for).
using TextCallback = void (*)(const char* sText);

// ---------------------------------------------------------------- profiles

// Where a key may stand.
enum class KeyScope {
  Probe, // a "*.trovik" probe profile
  Conf,  // trovikarm.conf
};

// Checks one value of a key; false refuses the file with its name and line.
using ValueCheck = bool (*)(const std::string& value);
bool CheckAny(const std::string& value);
bool CheckU32(const std::string& value);  // strtoul base 0, fits 32 bits
bool CheckBool(const std::string& value); // yes/no, true/false, on/off, 1/0
bool CheckText63(const std::string& value);

// Declares a profile key. Put one at namespace scope in the module's own
// file; every key not declared anywhere is refused with file and line.
// `repeatable`: the key may occur more than once (Profile::all()).
class ProfileKey {
public:
  ProfileKey(KeyScope scope, const char* name, ValueCheck check, bool repeatable = false);
};

// A parsed profile: the values of declared keys, as written.
class Profile {
public:
  const std::string& file() const { return file_; }
  bool has(const std::string& key) const;
  // The key's last value; `fallback` when the key is absent (or, for the
  // typed getters, when its value does not read as that type).
  std::string text(const std::string& key, const std::string& fallback = "") const;
  uint32_t u32(const std::string& key, uint32_t fallback = 0) const;
  uint64_t u64(const std::string& key, uint64_t fallback = 0) const;
  double real(const std::string& key, double fallback = 0) const;
  bool flag(const std::string& key, bool fallback = false) const;
  // Every value of a repeatable key, in file order.
  std::vector<std::string> all(const std::string& key) const;

  // Reads `text` (named `file` in errors): false with "file: line N: ..."
  // on the first undeclared key, bad value or repeated single key; the
  // profile is replaced only on success.
  bool parse(KeyScope scope, const std::string& text, const std::string& file,
             std::string& error);
  void set(const std::string& key, const std::string& value);

private:
  std::string file_;
  std::multimap<std::string, std::string> values_; // equal keys in file order
};

// ------------------------------------------------------------------ target

// What the core does, as the run-control exports see it.
enum class RunState { Running, Halted, LockedUp, InReset, Off };
// The run state of a simulated core of either kind.
RunState RunStateOf(sim::CoreState state);

// The simulated target behind the probe. The Cortex-M implementation wraps
// a sim::Chip (target_cortexm.h); an ARM7/ARM9 one can take its place.
// Memory faults are results (false), never error reports.
class Target {
public:
  virtual ~Target() = default;

  // TROVIKARM_GetDeviceFamily: 3 Cortex-M, 7 ARM7, 9 ARM9.
  virtual int deviceFamily() const = 0;
  // The device list's core code (Cortex-M4 0x0E0000FF ...).
  virtual uint32_t coreId() const = 0;
  // TROVIKARM_GetScanLen: the classic core's scan chain length (5 ARM9,
  // 4 ARM7); 0 for a core without one.
  virtual int scanLength() const { return 0; }

  // Memory: one access of 1, 2 or 4 bytes; blocks of any alignment.
  virtual bool read(uint32_t address, unsigned width, uint32_t& value) = 0;
  virtual bool write(uint32_t address, unsigned width, uint32_t value) = 0;
  // Reads or writes n bytes; answers how many were done before a fault.
  uint32_t readBlock(uint32_t address, uint32_t n, uint8_t* out);
  uint32_t writeBlock(uint32_t address, uint32_t n, const uint8_t* in);

  // Registers by the callers' numbering (Cortex-M: 0-12 R0-R12, 13 SP,
  // 14 LR, 15 PC, 16 xPSR, 17 MSP, 18 PSP, 27 CONTROL ...). False: no such
  // register, or the core is not halted.
  virtual bool readRegister(unsigned index, uint32_t& value) = 0;
  virtual bool writeRegister(unsigned index, uint32_t value) = 0;
  // NULL when there is no such register.
  virtual const char* registerName(unsigned index) const = 0;

  virtual RunState state() const = 0;
  virtual bool halt() = 0;
  // Resumes; a breakpoint at the PC is stepped over first.
  virtual bool go() = 0;
  // One instruction (also off a breakpoint at the PC).
  virtual bool step() = 0;
  // TROVIKARM_SetResetType's numbering; the core halts after the reset
  // when `halt` is set.
  virtual bool reset(int type, bool halt) = 0;

  // Breakpoints (a handle > 0, or < 0 when none is free) and watchpoints.
  virtual int setBreakpoint(uint32_t address, uint32_t mode) = 0;
  virtual bool clearBreakpoint(int handle) = 0;
  virtual int findBreakpoint(uint32_t address) const = 0; // handle or 0
  // TROVIKARM_SetBP: a breakpoint in hardware unit `unit` (classic cores),
  // without a handle; 0 done, < 0 refused. Elsewhere any free comparator.
  virtual int setBreakpointUnit(unsigned unit, uint32_t address) {
    (void)unit;
    return setBreakpoint(address, 0) > 0 ? 0 : -1;
  }
  virtual int setWatchpoint(uint32_t address, uint32_t addressMask, uint32_t data,
                            uint32_t dataMask, uint32_t ctrl, uint32_t ctrlMask) = 0;
  virtual bool clearWatchpoint(int handle) = 0;
  virtual int numWatchpoints() const = 0;

  // The target's clock; every execution of the core goes through it.
  virtual sim::ChipPacer& pacer() = 0;
  uint64_t nowUs();
};

// ------------------------------------------------------------------- state

// Per-module data kept with the State; the hooks tell it about the session.
class ModuleData {
public:
  virtual ~ModuleData() = default;
  virtual void opened() {}  // a probe was opened
  virtual void closing() {} // the probe is about to close (also on USB loss)
};

// One address range of "SetHXTSearchRanges".
struct SearchRange {
  uint32_t address = 0;
  uint32_t size = 0;
};

class State {
public:
  // Inside an export only (the Call holds the lock).
  static State& Get();

  // The state directory; empty when TROVIK_SIM_DIR is unset (no probe).
  virtual const std::string& dir() const = 0;
  // A file in the state directory.
  std::string path(const std::string& name) const { return dir() + "/" + name; }

  virtual bool isOpen() const = 0;
  virtual bool usbAlive() const = 0;
  // The open (else the selected, else the first) probe's profile;
  // an empty profile without any probe.
  virtual const Profile& probe() const = 0;
  // trovikarm.conf (every key at its default when the file is absent).
  virtual const Profile& conf() const = 0;
  // The open probe's target, NULL when none is open.
  virtual Target* target() = 0;
  // Whether the target is connected (TROVIKARM_Connect or auto-connect).
  virtual bool connected() const = 0;
  // The interface in force: 0 JTAG, 1 SWD.
  virtual int interface() const = 0;

  // Error report: the error-out callback, and HasError set until the next
  // open or close. Warnings go to the warn-out callback (else the log),
  // log lines to the log callback and the SetLogFile file.
  virtual void reportError(const std::string& text) = 0;
  virtual void reportWarning(const std::string& text) = 0;
  virtual void log(const std::string& text) = 0;

  // Ranges of the last accepted "SetHXTSearchRanges" (empty: search RAM).
  virtual const std::vector<SearchRange>& hxtSearchRanges() const = 0;

  // Saves the chip's flash to "<serial>.flash", so the next process sees it.
  virtual bool saveFlash(std::string& error) = 0;

  // A module's data: made on first use, kept while the State lives.
  template <class T> T& module() {
    static_assert(std::is_base_of_v<ModuleData, T>);
    auto& slot = modules_[std::type_index(typeid(T))];
    if (!slot)
      slot = std::make_unique<T>();
    return static_cast<T&>(*slot);
  }

protected:
  State() = default;
  virtual ~State() = default;
  std::map<std::type_index, std::unique_ptr<ModuleData>> modules_;
};

// The probe profile's `fault.refuse_write`: whether the probe refuses to
// write register `index` of `unit` ("reg" core, "ice" EmbeddedICE, "etm",
// "cp15" by CRn). A refused write answers the export's failure result and
// leaves the register as it was.
bool WriteRefused(State& state, const char* unit, uint32_t index);

// ------------------------------------------------------------------- calls

// Arguments and results as the call log writes them: signed numbers in
// decimal, unsigned ones in hex, input texts quoted, pointers NULL or ptr.
std::string FormatValue(const char* text);
std::string FormatValue(const void* p);
std::string FormatValue(long long v);
std::string FormatValue(unsigned long long v);
template <class T> std::string FormatValue(T v) {
  if constexpr (std::is_same_v<T, char*>)
    return FormatValue(static_cast<const void*>(v)); // an output buffer
  else if constexpr (std::is_pointer_v<T>)
    return FormatValue(reinterpret_cast<const void*>(v));
  else if constexpr (std::is_signed_v<T>)
    return FormatValue(static_cast<long long>(v));
  else
    return FormatValue(static_cast<unsigned long long>(v));
}

// The guard of one export call (see the top of this file).
class Call {
public:
  template <class... A> explicit Call(const char* name, const A&... args) : name_(name) {
    std::string a;
    ((a += (a.empty() ? "" : ", ") + FormatValue(args)), ...);
    enter(a);
  }
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  // Logs "NAME(args) = result" and gives the result back.
  template <class R> R ret(R result) {
    finish(FormatValue(result));
    return result;
  }

  State& state() { return *state_; }
  // A probe is open and its USB link alive. After a USB loss the first
  // such question reports "USB communication failed" once.
  bool probeReady();
  // probeReady(), and the target connected: the first target access of a
  // session connects at auto speed when TROVIKARM_Connect was not called
  // (failures reported).
  bool targetReady();

private:
  void enter(const std::string& args);
  void finish(const std::string& result);
  const char* name_;
  std::string args_;
  State* state_ = nullptr;
  bool logged_ = false;
  bool counted_ = false;
};

// ------------------------------------------------------- dispatch hooks

// TROVIK_GetpFunc(index): a module provides the function of an index.
class GetpFuncProvider {
public:
  GetpFuncProvider(int index, void* function);
};

// An ExecCommand command of a module: `name` compared ignoring case; the
// handler gets the text behind the name (after a '=' when one follows) and
// answers 0, or non-zero with `error` set.
using CommandHandler = int (*)(State& state, const std::string& argument, std::string& error);
class CommandProvider {
public:
  CommandProvider(const char* name, CommandHandler handler);
};

} // namespace sim::trovik
