// QuorraDevice: the target device of a Cortex-M chip of the Quorra family
// behind one Pravel probe.
//
// Connection (open, clock, connect, identify, create the debug modules),
// status and halt reason with the background poll-and-notify thread, run
// control and resets, memory access with the flash alias. Every probe
// operation goes through the gate DbgDevAccess; nothing here takes the
// device lock, which the calling session holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "target/target_device.h"

class srec;
class DbgDevAccess;

// Identification of one CoreSight component, decoded from the low bytes of
// its PIDR4-7, PIDR0-3 and CIDR0-3 registers (offsets 0xFD0-0xFFC).
struct CoreSightId {
  uint32_t ap = 0;               // access port the table was read through
  uint32_t base = 0;             // ROM-table base as given, with its flag bits
  uint32_t size = 0;             // PIDR4 bits 7:4
  uint32_t continuation = 0;     // JEP106 continuation code, PIDR4 bits 3:0
  uint32_t identity = 0;         // JEP106 identity code (7 bits)
  uint32_t part = 0;             // part number (12 bits): the device id
  uint32_t jedec = 0;            // PIDR2 bit 3
  uint32_t revision = 0;         // PIDR2 bits 7:4
  uint32_t revand = 0;           // PIDR3 bits 7:4
  uint32_t customerModified = 0; // PIDR3 bits 3:0
  uint32_t componentId = 0;      // CIDR3..CIDR0 packed
  uint32_t componentClass = 0;   // CIDR1 bits 7:4
  uint32_t ctiBase = 0;          // the core's cross-trigger interface; 0 = none

  void clear() { *this = CoreSightId(); }
  // Reads the identification block of the table at `base` through `ap`.
  bool readFromTarget(int ap, uint32_t base);
  // Reads the table whose base the access port announces (or, on older
  // probe firmware, the usual bases of the family).
  bool readFromTarget(int ap);
  // The chip is the maker's (JEP106 code of the Quorra family).
  bool isVendorDevice() const;
  // The 12-bit fields of the decode from the 48 identification bytes.
  void decode(const uint8_t bytes[48]);
};

// Device result codes of init, openDevice and initContext besides 0.
enum QuorraDeviceResult : int {
  QUORRA_E_CONNECT = 1,
  QUORRA_E_DRIVER = 2,
  QUORRA_E_USB = 3,
  QUORRA_E_NO_TARGET = 4,
  QUORRA_E_UNKNOWN_MCU = 5,
  QUORRA_E_FIRMWARE = 6,
  QUORRA_E_RESET = 7,
  QUORRA_E_HELD_IN_RESET = 8,
  QUORRA_E_NOT_HALTED = 9,
  QUORRA_E_CPUID = 11,
  QUORRA_E_PROBE_VERSION = 12,
  QUORRA_E_TARGET_STATE = 13,
  QUORRA_E_PROBE_COUNT = 16,
  QUORRA_E_SERIAL_NOT_FOUND = 17,
  QUORRA_E_FOREIGN_CHIP = 18,
  QUORRA_E_EXT_MEMORY = 19,
  QUORRA_E_OTHER = 255,
};

// Halt-reason codes of Device_GetHaltReason.
enum HaltReason : int {
  HALT_REASON_NONE = 0,
  HALT_REASON_READ_WATCH = 1,
  HALT_REASON_WRITE_WATCH = 2,
  HALT_REASON_ACCESS_WATCH = 3,
  HALT_REASON_BREAKPOINT = 4,
  HALT_REASON_HALT_REQUEST = 5,
  HALT_REASON_SOFTWARE_BREAKPOINT = 6,
  HALT_REASON_FOREIGN_BKPT = 7,
};

// Reset kinds of Device_Reset.
enum QuorraResetKind : int {
  QUORRA_RESET_CORE = 0,
  QUORRA_RESET_SYSTEM = 1,
  QUORRA_RESET_HARDWARE = 2,
};

class QuorraDevice : public TargetDevice {
public:
  QuorraDevice();
  ~QuorraDevice() override;

  // ---- TargetDevice ----------------------------------------------------
  int init(const ConnectionSettings& settings) override;
  int deInit() override;
  int Device_Noop() override { return 0; }
  int Device_GetStatus() override;
  int Device_ReadStatus() override;
  int Device_GetHaltReason(uint32_t& watchAddress) override;
  int ReadMemory(uint32_t address, uint8_t* dest, uint32_t length) override;
  int WriteMemory(uint32_t address, const uint8_t* src, uint32_t length) override;
  int WriteFlash(uint32_t address, const uint8_t* src, uint32_t length) override;
  int WriteFlashDone() override;
  int EraseFlash() override;
  void DiscardFlash() override;
  bool getMemoryMap(MemoryMap& map) override;
  int Device_Run() override;
  int Device_Halt() override;
  int Device_Step() override;
  HwWatchPtModule* getHwWatchPtModule() override { return watchModule_; }
  MonitorModule* getMonitorModule() override { return monitorModule_; }
  BreakpointModule* getBreakpointModule() override { return breakpointModule_; }
  RegisterModule* getRegisterModule() override { return registerModule_; }
  uint32_t getCoreId() override { return coreId_; }
  uint32_t getDeviceId() override { return coreSightId_.part; }
  int setMaskInterrupts(bool mask) override;
  std::vector<DebuggerInfo> listDebuggers(bool shared) override;
  int isTracePortEnabled(bool& enabled) override;
  int getApId() override { return apid_; }
  int Device_Reset(int kind) override;
  unsigned linkFailures() override;
  unsigned actionsCarried() override;
  bool reopenAfterLoss() override;

  // After a write the probe's link failed in, which may have reached the
  // target: once the probe answers again (within about a second), whether
  // the target holds `expected` at `address`. Only memory is read back; a
  // device register's read could change it (false there).
  bool holds(uint32_t address, const uint8_t* expected, uint32_t length);
  // The same wait, then a read of target memory (made again while the link
  // fails it): false when the probe stays silent or refuses.
  bool readBack(uint32_t address, uint8_t* dest, uint32_t length);
  // Runs `read` (a probe read, or a write that sets a state: a DBGDEV_*
  // result) again while the link fails it, over about a second: true once
  // it succeeds. `mayMakeAgain`, when given, is asked after each failure of
  // the link and ends the tries with false.
  bool readAgainOverGlitch(const std::function<int()>& read,
                           const std::function<bool()>& mayMakeAgain = {});

  // ---- connection ------------------------------------------------------
  int openDevice();
  int initContext();
  int closeDevice();
  bool getVendorId(uint32_t& identity);
  bool getRomTableBase(uint32_t& base);
  int readCoreId(uint32_t& part, int ap);
  bool isTrustZone() const { return trustZone_; }
  const CoreSightId& getCoreSightId() const { return coreSightId_; }

  // The address a transfer really uses: the flash alias window of the chips
  // whose flash is also seen at 0x00200000 moves up to 0x08000000.
  static uint32_t mapFlashAlias(uint32_t address, uint32_t deviceId);

  // Pause between the status reads of a probe that gives no state (1000 ms;
  // ten retries before the target counts as lost).
  static void setStatusRetryPause(unsigned milliseconds);

  // ---- flash hand-off and external memories (quorra_device_flash.cpp,
  // quorra_device_extmem.cpp) ----------------------------------------------
  // Hot-plug: the tool must connect to the running chip, not under reset.
  int checkStateRequirement(bool& hotPlug);
  // Runs the programming tool; `file` empty: no download. The tool's exit
  // status; -1 when it could not be started or its log file not be made.
  int spawnTessaroProgrammer(const std::string& file, bool erase, bool hotPlug);
  // Places the loader in RAM and runs its Init on the halted core; true
  // only when Init returned 1 at the trap. The core's registers are back as
  // they were in every case once they could be saved.
  bool initExternalMemory(const std::shared_ptr<Kovlo>& loader);

  // Pause between the polls of a loader's Init run (100 ms; tests shorten
  // it, the number of polls stays 100).
  static void setExternalInitPollPause(unsigned milliseconds);

  // Whether the poll-and-notify thread runs (tests).
  bool isPolling() const { return pollThread_.joinable() && !stopPolling_.load(); }

private:
  // ---- status and polling ------------------------------------------------
  bool startPollAndNotify();
  // A locked-up core found by a status read: halted, so that it reports as
  // a stop. kDeviceStatusHalted, or kDeviceStatusLockup when it stays locked.
  int haltLockedUpCore();
  // The Device_GetStatus result of a core state the probe gave; a change of
  // state is logged.
  int statusOfCore(uint32_t state);
  bool stopPollAndNotify();
  void pollAndNotifyRun();
  // The core state, read again over about a second while the probe gives
  // none (LinkRideOut): for work inside a client's request, which must ride
  // out a glitch of the link but never wait out the poll's retries.
  int awaitStatus();
  // Whether the probe is gone: already lost, or silent through a ride-out,
  // which makes it lost for every caller (the listeners are told). Work
  // that would hand the probe over (the programming tool) asks first.
  bool probeGone();
  // A run or step was accepted: the next halted status is its stop.
  void markRunPending();
  // A pending run or step whose core is halted: its halt is reported now,
  // unless the poll thread got there first. Nothing when no run is pending.
  void reportPendingHalt();
  // Forgets a pending run, so that a stop of an earlier connection is never
  // reported on a new one.
  void clearRunPending();

  // ---- run control and resets -------------------------------------------
  // Device_Run and Device_Step: `resume` is the gate's RunCore or StepCore.
  // A resume whose records the link failed after one that moves the core
  // may have reached it: it is made again only where the core shows it did
  // not move.
  int resumeCore(int (DbgDevAccess::*resume)(int maskInterrupts, int ap), int maskInterrupts);
  enum ResumeOutcome { RESUME_DONE, RESUME_NOT_DONE, RESUME_UNKNOWN };
  // What was taken before a resume to tell afterwards whether it went.
  struct ResumeEvidence {
    bool causesCleared = false; // DFSR's halt causes were cleared
    bool knowPc = false;        // else: the PC before, where it could be read
    uint32_t pcBefore = 0;
  };
  // What the core shows of a resume the link hid the end of, once the probe
  // answers: done (a run runs; halted with a halt cause set, or failing
  // those at another instruction), not done (halted with none set), or
  // neither.
  ResumeOutcome resumeOutcome(bool step, const ResumeEvidence& evidence);
  int Quorra_SystemReset();
  int Quorra_CoreReset();
  int Quorra_HardwareReset();
  int Quorra_ClearFaultStatus();
  int initAfterReset(int kind);
  int clearPendingDebugEvents();
  int isCtiEnabled(bool& enabled);
  int forceHaltAfterReset(int status);
  int initExternalMemories();
  // Connects again after the tool ran: 0, or -1 after telling the
  // listeners that the connection is lost.
  int reconnectAfterProgrammer();

  // ---- connection helpers --------------------------------------------------
  bool connectOnce(const std::vector<int>& others, int& status);
  int forceHalt(int status);
  int readCpuDetails();
  int readFirmwareText();
  void createModules();
  int mapStatus(int status);
  bool readWord(uint32_t address, uint32_t& value, int ap);
  bool isArmv8m() const;

  CoreSightId coreSightId_;
  MonitorModule* monitorModule_ = nullptr;
  RegisterModule* registerModule_ = nullptr;
  HwWatchPtModule* watchModule_ = nullptr;
  BreakpointModule* breakpointModule_ = nullptr;
  uint32_t coreId_ = 0;

  // Connection settings, in their order.
  std::string serialNumber_;
  std::string programmerPath_;
  bool swd_ = false;
  bool verbose_ = false;
  bool initializeReset_ = false;
  bool verify_ = false;
  bool shared_ = false;
  bool attach_ = false;
  int apid_ = 0;
  int frequency_ = 0;
  std::vector<ExternalLoaderInfo> extload_;
  bool halt_ = false;
  std::string tempPath_;
  double pendHaltTimeout_ = -1.0;
  bool preserveTemps_ = false;

  bool trustZone_ = false;
  uint32_t probeStateAtConnect_ = 0;

  // The blocks of the flash download in progress; none between downloads.
  std::shared_ptr<srec> pendingImage_;
  // A loader's Init is running: a reset made during that run must not
  // start another one.
  bool extMemInitRunning_ = false;

  // The poll-and-notify thread and its flags. The run state packs a
  // generation count (bits 31:1) with the run-pending flag (bit 0) in one
  // word: the poll thread clears the flag only if no resume happened
  // between its snapshot and its status read, so a halted status read
  // before a new run started is never reported as that run's stop.
  std::thread pollThread_;
  std::atomic<bool> stopPolling_{false};
  std::atomic<uint32_t> runState_{0};
};
