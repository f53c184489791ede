// DbgDev: the probe layer of pravel-gdbserver.
//
// One object per probe connection (USB or shared through the probe server).
// It loads the probe maker's driver library, enumerates and opens probes,
// and turns every debug operation into request records sent through
// SendCommand, the only caller of the library's send entry points. Results
// are the layer's codes of probe_types.h; no operation throws.
//
// The layer is not thread-safe by itself: DbgDevAccess serialises every use
// under its recursive mutex, and SendCommand serialises the records of the
// whole process under the global send mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pravel_driver_api.h"
#include "probe_platform.h"
#include "probe_types.h"

// Receives the layer's diagnostic texts, already formatted.
using DbgDevTraceHook = void (*)(const char* text);

class DbgDev {
public:
  // Capacity of the driver directory text, terminator included.
  static constexpr size_t kDriverDirSize = 260;
  // Capacity of the probe-server address and option texts.
  static constexpr size_t kServerTextSize = 50;
  // Timeout the driver library applies to one record.
  static constexpr uint32_t kSendTimeoutMs = 5000;
  // The probe's transfer sizes: every probe, and the newer ones at speed.
  static constexpr uint32_t kSmallTransfer = 1024;
  static constexpr uint32_t kLargeTransfer = 6144;

  explicit DbgDev(int connectionMode);
  virtual ~DbgDev();
  DbgDev(const DbgDev&) = delete;
  DbgDev& operator=(const DbgDev&) = delete;

  // ---- driver library, enumeration, open --------------------------------
  int LoadAndEnumerate(const char* driverDir, uint32_t* count, int force, uint8_t flags);
  int EnumerateDevices(const char* driverDir, uint32_t* count, uint8_t flags);
  int GetDeviceInfo(int index, void* info, uint32_t size);
  int GetDeviceInfo2(int index, void* info, uint32_t size);
  int OpenDevice(const char* driverDir, int index, uint32_t sharedDeviceId);
  int CloseDevice();
  int OpenPravel(const char* driverDir, const char* serialNumber, int strict);
  int ReadSerialNumber(int index);
  int GetTcpClientCount(uint32_t* count, uint32_t clientId);
  void SetOpenExclusive(int flag);
  int GetSerialNumber(char* buffer, size_t size) const;
  int SetTcpServer(const char* host, const char* port, const char* option);

  // Diagnostic hook: printf-style texts of the failure and progress points.
  // Discarded unless a receiver is installed.
  static void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
  static void SetTraceHook(DbgDevTraceHook hook);

  // ---- command transport --------------------------------------------------
  // Sends one record; `statusLocation` is the answer's first two bytes when
  // the command answers with a status word, else null.
  int SendCommand(ProbeRequest* request, const void* statusLocation);
  // Records of the process that the library failed to carry (a USB
  // failure), counted from the start: a caller that compares the count
  // before and after its operation tells a failing link from a refusal of
  // the probe or the target.
  static unsigned LinkFailures();
  // Records of the calling thread that act on the target (a memory write, a
  // resume, a step, a reset: their work done twice if sent twice) and that
  // may have reached the probe, answered or not, counted from the thread's
  // start. An operation that failed with this count grown may have done
  // part of its work: it is checked, never made again blindly.
  static unsigned ActionsCarried();

  // ---- connection sequence and clocks -------------------------------------
  int SetComFreq(int com, int kHz);
  int GetComFreqList(int com, uint32_t* current, uint32_t* count, uint32_t* list);
  int SetSwdClockDivider(int index);
  int SetJtagClockDivider(int index);
  int SetComFreqDivider(int divider, uint32_t* value);
  static int SpeedIndexFromFreq(int com, int kHz, int* index);
  static int FreqFromSpeedIndex(int com, int swdIndex, int jtagIndex, int* kHz);
  int ConnectTarget(int swd, int underReset, int attach, int ap, int systemReset, int powerCycle,
                    int resetPulse, const std::vector<int>& otherAps);
  int OpenAndConnect(int swd, const char* driverDir, int underReset, int index, int ap);
  int InitMode(int swd);
  int EnterDebug(int swd, int multidrop);
  int ExitDebug();
  int LeaveDebug(int ap);
  int Disconnect(int ap);
  int GetCurrentMode();
  int LeaveAlternateMode();
  int LeaveStartupMode(int force);
  int EnterDebugMode(int swd, uint8_t value, int multidrop);
  int ExitDebugMode();
  int WaitTargetPowerDown();
  int InitOtherAps(const std::vector<int>& otherAps);
  int ReadIdCodes(uint32_t* first, uint32_t* second);

  // ---- registers, DAP, memory ---------------------------------------------
  int GetVersion(uint8_t* out7);
  int ReadVersion(ProbeVersion* out);
  int GetVersionEx(ProbeVersion* out);
  int ReadRegister(uint8_t selector, uint32_t* value, int ap);
  int WriteRegister(uint8_t selector, uint32_t value, int ap);
  int ReadDebugRegister(uint32_t address, uint32_t* value, int ap,
                        const AccessOption* option = nullptr);
  int WriteDebugRegister(uint32_t address, uint32_t value, int ap,
                         const AccessOption* option = nullptr);
  int ReadDapRegister(uint16_t port, uint16_t reg, uint32_t* value);
  int WriteDapRegister(uint16_t port, uint16_t reg, uint32_t value);
  int ReadAllRegisters(int ap);
  int ReadAllFpuRegisters(int ap);
  int ReadMemory(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* faultAddress, int ap,
                 const AccessOption* option = nullptr);
  // `progress`, when given, tells how far a write that fails got.
  int WriteMemory(uint32_t address, const uint8_t* data, uint32_t length, uint32_t* faultAddress,
                  int ap, const AccessOption* option = nullptr, WriteProgress* progress = nullptr);
  int ReadMemory_32Bit(uint32_t address, uint8_t* buffer, uint16_t length, uint32_t* faultAddress,
                       int ap, const AccessOption* option = nullptr);
  int ReadMemory_16Bit(uint32_t address, uint8_t* buffer, uint16_t length, uint32_t* faultAddress,
                       int ap, const AccessOption* option = nullptr);
  int ReadMemory_8Bit(uint32_t address, uint8_t* buffer, uint16_t length, uint32_t* faultAddress,
                      int ap, const AccessOption* option = nullptr);
  int WriteMemory_32Bit(uint32_t address, const uint8_t* data, uint16_t length,
                        uint32_t* faultAddress, int ap, const AccessOption* option = nullptr);
  int WriteMemory_16Bit(uint32_t address, const uint8_t* data, uint16_t length,
                        uint32_t* faultAddress, int ap, const AccessOption* option = nullptr);
  int WriteMemory_8Bit(uint32_t address, const uint8_t* data, uint16_t length,
                       uint32_t* faultAddress, int ap, const AccessOption* option = nullptr);
  // Transfers with a forced access width: 0 bytes, 1 halfwords, 2 words.
  int ReadMemoryAs(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* faultAddress,
                   int ap, const AccessOption* option, int width);
  int WriteMemoryAs(uint32_t address, const uint8_t* data, uint32_t length, uint32_t* faultAddress,
                    int ap, const AccessOption* option, int width);
  int GetLastRWStatus(uint32_t* faultAddress);
  uint32_t TransferLimit() const;
  int ReadWriteMisc(uint32_t count, const uint8_t* kinds, const uint32_t* words, uint32_t* values,
                    int* statuses, int retries);
  int ReadWriteMiscMaxSize(uint32_t* max);
  int ReadProbeInfoWord(uint32_t* value);

  // ---- run control, reset, breakpoints ------------------------------------
  int GetCoreStatus(uint32_t* status, int ap);
  int HaltCore(int wait, int ap);
  int RunCore(int maskInterrupts, int ap);
  int StepCore(int maskInterrupts, int ap);
  int EnableDebug(int ap);
  int WaitForReset(double timeoutSeconds, int ap);
  int ResetTarget(int resetLineAsserted, int ap, int systemReset, int resetPulse);
  int SetPendHaltTimeout(double seconds);
  int SetResetDelay(double milliseconds);
  int SetBreakpoint(uint32_t address, int enable, int ap, int kind);
  // Drops the instruction cache's line of `address`, after its code changed.
  int InvalidateICache(uint32_t address, int ap);
  int ClearBreakpoint(uint32_t address, int enable, int ap, int kind);
  bool IsSoftwareBreakpoint(uint32_t address) const;
  int RemoveAllBreakpoints(int ap);
  int RearmBreakpoints(int ap);
  int ReadFpbInfo(int ap);
  int WriteFpbComparator(int index, int ap);

  // ---- probe capabilities, trace, voltage, power, UART --------------------
  bool SupportsFpuAndRwStatus() const;
  bool IsGeneration3OrLater() const;
  bool SupportsAccessPorts() const;
  bool SupportsTraceAndPower() const;
  bool SupportsSwdClockSelect() const;
  bool SupportsJtagClockSelect() const;
  bool SupportsDapAccess() const;
  bool Supports16BitAccess() const;
  bool SupportsRwMisc() const;
  bool SupportsTargetPower() const;
  bool SupportsCommand55(bool extended) const;
  bool SupportsUartParam() const;
  bool SupportsTraceInfo() const;
  bool SupportsSwdMultidrop() const;
  bool SupportsExtendedRegisters() const;
  bool SupportsPowerSynchro() const;
  bool IsFirmwareOutdated() const;
  int GetProbeGeneration() const;

  int GetTargetVoltage(float* volts);
  int TargetHardReset(int state);
  int DriveTargetPwr(int on);
  int StartTraceRx(uint32_t baudRate, uint16_t bufferSize);
  int StopTraceRx();
  int GetTraceByteCount(uint16_t* count);
  int ReadTraceBytes(uint8_t* buffer, uint16_t count);
  int GetTraceBufferInfo(uint32_t* first, uint32_t* size);
  int GetUartParam(uint32_t flags, UartParamSets* sets);
  int BlinkLed(uint8_t byte, uint16_t value);
  int InitAccessPoint(int ap, int mode, uint32_t word);
  int CloseAccessPoint(int ap);
  int SelectMcoOutput(int kind);
  int PowerSynchro(uint32_t word, uint8_t byte7, const AccessOption* option, uint8_t byte11,
                   uint32_t* out4, uint32_t* out8, uint32_t* out12);
  int SwdMultidropGetTargetList(const uint16_t* request, uint16_t count, uint16_t* list,
                                uint16_t* found, int retries);

  // ---- state seen by the gate and by tests --------------------------------
  bool IsOpened() const { return opened_ != 0; }
  bool IsDebugEntered() const { return debugEntered_ != 0; }
  bool IsLibraryLoaded() const { return libraryLoaded_ != 0; }
  const ProbeVersion& Version() const { return version_; }
  const CoreRegisterBlock& RegisterBlock() const { return registerBlock_; }
  const FpuRegisterBlock& FpuBlock() const { return fpuBlock_; }
  uint32_t ApiVersion() const { return apiVersion_; }
  uint32_t MaxTransferSize() const { return maxTransferSize_; }
  int ConnectionMode() const { return connectionMode_; }
  uint32_t SwdClockKHz() const { return swdClockKHz_; }
  uint32_t JtagClockKHz() const { return jtagClockKHz_; }
  float TargetVoltage() const { return targetVoltage_; }
  uint16_t ProbeMode() const { return probeMode_; }
  double PendHaltTimeout() const { return pendHaltTimeout_; }
  const std::vector<SoftwareBreakpoint>& SoftwareBreakpoints() const {
    return softwareBreakpoints_;
  }
  const FpbSlot& FpbSlotAt(size_t i) const { return fpbSlots_[i]; }
  uint16_t FpbCount() const { return fpbCount_; }
  uint8_t FpbUsed() const { return fpbUsed_; }

private:
  // Command block under construction; Put* take record offsets (the class
  // is byte 1, the first argument byte 3).
  struct Cdb {
    uint8_t bytes[kProbeCdbSize] = {};
    uint8_t length = 10;
    Cdb(uint8_t cls, uint8_t sub) {
      bytes[0] = cls;
      bytes[1] = sub;
    }
    Cdb& Put8(int offset, uint32_t v);
    Cdb& Put16(int offset, uint32_t v);
    Cdb& Put32(int offset, uint32_t v);
  };

  // Builds and sends one record; `withStatus` checks the answer's status.
  int _Exchange(const Cdb& cdb, uint8_t direction, void* data, uint32_t dataLength,
                bool withStatus);
  // A command whose answer is its status word alone (2 bytes in), mapped as
  // SendCommand maps it; `status`, when given, receives the word as answered.
  int _Command(const Cdb& cdb, uint16_t* status = nullptr);
  // A command whose answer is its status word and one 32-bit value (8 bytes
  // in, the value at byte 4); `value` is written only on success.
  int _CommandValue(const Cdb& cdb, uint32_t* value);
  // Little-endian fields of an answer.
  static uint16_t _LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
  static uint32_t _LoadU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  }
  // Traces that the probe's firmware lacks `feature` and answers
  // DBGDEV_E_NOT_SUPPORTED; `maker` names the firmware in the text.
  int _FirmwareLacks(const char* maker, const char* feature);
  int _BindEntryPoints();
  int _Enumerate(uint8_t flags, bool* reportCount);
  int _OpenByInterface(int index, uint32_t sharedDeviceId);
  int _IdentifyOpenedProbe(int index);
  int _CheckFirmware();
  int _CheckDeviceInfoCall(int index, const void* info, const char* name);
  // Whether the SWD or JTAG clock of this firmware can be chosen at all.
  bool _ClockSelectable(int com) const;
  // SetSwdClockDivider and SetJtagClockDivider.
  int _SetClockDivider(int com, int index);
  int _ReadMemoryBlock(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* fault, int ap,
                       const AccessOption* option, bool write, int forcedWidth,
                       WriteProgress* progress = nullptr);
  int _Transfer(int width, bool write, uint32_t address, uint8_t* buffer, uint16_t length,
                uint32_t* fault, int ap, const AccessOption* option);
  int _ModifyDemcr(uint32_t set, uint32_t clear, int ap);
  int _ReadHalfword(uint32_t address, uint16_t* value, int ap);
  int _WriteHalfword(uint32_t address, uint16_t value, int ap);
  int _DualCoreRecovery(int swd, int ap, int underReset, int attach, int powerCycle);
  void _ClearEntryPoints();
  bool _CurrentInterface() const { return apiVersion_ != 1; }
  bool _Shared() const { return connectionMode_ == DBGDEV_MODE_SHARED; }

  CoreRegisterBlock registerBlock_{};
  FpuRegisterBlock fpuBlock_{};
  uint8_t opened_ = 0;
  uint8_t debugEntered_ = 0;
  ProbeVersion version_{};
  PravelDriverApi api_{};
  uint32_t enumHandle_ = 0;
  uint32_t deviceHandle_ = 0;
  uint32_t sharedDeviceId_ = 0;
  char serialNumber_[kProbeSerialSize + 1] = {}; // always NUL-terminated
  probe_platform::LibraryHandle library_ = nullptr;
  uint16_t probeMode_ = 255;
  uint8_t probeModeAux_ = 0;
  uint32_t probeCount_ = 0;
  uint32_t miscMaxCount_ = 0;
  uint8_t openExclusive_ = 0;
  char driverDir_[kDriverDirSize] = {};
  uint8_t serverVersion_[16] = {};
  uint32_t apiVersion_ = 1;
  uint8_t libraryLoaded_ = 0;
  uint8_t enumerated_ = 0;
  int connectionMode_;
  uint32_t maxTransferSize_ = kSmallTransfer;
  char serverAddress_[kServerTextSize] = {};
  char serverOption_[kServerTextSize] = "-a";
  uint8_t swdSelected_ = 0;
  uint32_t swdClockKHz_ = 1800;
  uint32_t jtagClockKHz_ = 1125;
  float targetVoltage_ = -1.0f;
  std::vector<SoftwareBreakpoint> softwareBreakpoints_;
  double pendHaltTimeout_ = 2.0;
  double resetDelay_ = 0.0;
  uint8_t fpbUsed_ = 0;
  FpbSlot fpbSlots_[kFpbMaxSlots] = {};
  uint16_t fpbCount_ = kFpbMaxSlots;
  uint8_t fpbInfoRead_ = 0;
  uint8_t fpbRev2_ = 0;
};
