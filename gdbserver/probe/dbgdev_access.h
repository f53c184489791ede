// DbgDevAccess: the process-wide gate to the probe.
//
// Every probe operation of the server, from any thread, goes through this
// one object. It owns the open DbgDev and holds its recursive mutex for the
// whole of each operation, including every record sent and every wait
// inside it, so that sessions, the poll thread, the trace server and the
// register modules never interleave probe requests. While no DbgDev is open
// every operation answers 2 and the driver library is never touched.
//
// Lock order: a caller's device lock, then this gate's mutex, then the
// global send mutex of the probe layer.
//
// A probe found lost (its state could not be read after all the retries)
// stays lost until the gate is closed: from then on every operation answers
// 3 at once, without a record, so that no caller waits on it again. Each
// open probe is one opening of the gate, numbered; a loss names the opening
// its failed reads were made in, so that a caller whose retries outlived a
// close and a new open cannot mark the probe opened since.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "probe_types.h"

class DbgDev;

class DbgDevAccess {
public:
  // The gate; created on first use (from the start-up thread, before any
  // other thread runs) and closed and deleted at exit.
  static DbgDevAccess& getInstance();

  // Creates the probe layer for a connection mode (DBGDEV_MODE_USB or
  // DBGDEV_MODE_SHARED) and access port; the same pair again keeps the open
  // probe as it is. The probe itself is opened by OpenDevice.
  int open(int mode, int ap);
  // Removes all breakpoints, leaves debug mode and closes the probe,
  // ignoring failures so that a lost probe can always be closed; a probe
  // marked lost is closed without a record. Clears the loss.
  void close();
  // For callers that need several operations to be atomic: hold a
  // ScopedLock on mutex(), answer 2 when !isOpen(), then call the gate.
  std::recursive_mutex& mutex() { return mutex_; }
  bool isOpen();

  // The opening of the probe now open; 0 while closed. Each opening gets a
  // number of its own (they wrap only after 2^32 - 1 of them).
  uint32_t opening() const { return opening_.load(); }
  // The probe of `opening` is lost: when it is still the open one, every
  // operation answers DBGDEV_E_USB without touching the driver, and every
  // pauseUnlessLost ends, until close(); a loss of an opening closed since
  // changes nothing. Takes no lock that a probe operation holds, so a thread
  // may mark the loss while another one waits inside the probe.
  void markLost(uint32_t opening);
  bool isLost() const { return lost_.load(); }
  // Waits `milliseconds`, or less when the probe is (or becomes) lost or
  // `cancel` (when given) is (or becomes) set and wakePauses is called;
  // false when it is lost or cancelled.
  bool pauseUnlessLost(unsigned milliseconds, const std::atomic<bool>* cancel = nullptr);
  // Wakes every pauseUnlessLost, so that one whose cancel flag was just set
  // ends now.
  void wakePauses();
  // Records the driver library failed to carry, process-wide (see
  // DbgDev::LinkFailures).
  unsigned linkFailures() const;
  // Records of the calling thread that acted on the target and may have
  // reached the probe (see DbgDev::ActionsCarried).
  unsigned actionsCarried() const;

  // ---- probe operations; results are the probe layer's codes ------------
  int EnumerateDevices(const char* driverDir, uint32_t* count, uint8_t flags);
  int GetDeviceInfo2(int index, void* info, uint32_t size);
  int GetDeviceInfo(int index, void* info, uint32_t size);
  int OpenDevice(const char* driverDir, int index, uint32_t sharedDeviceId);
  int CloseDevice();
  int OpenAndConnect(int swd, const char* driverDir, int underReset, int index, int ap);
  int ConnectTarget(int swd, int underReset, int attach, int ap, int systemReset, int powerCycle,
                    int resetPulse, const std::vector<int>& otherAps);
  int InitMode(int swd);
  int EnterDebug(int swd);
  int ExitDebug();
  int SetComFreq(int com, int kHz);
  // `count` and `list` may both be absent: only the current clock is wanted.
  int GetComFreqList(int com, uint32_t* current, uint32_t* count, uint32_t* list);
  int SetPendHaltTimeout(double seconds);
  int GetVersion(uint8_t* out7);
  int GetVersionEx(ProbeVersion* version);
  // 0 (not 2) while closed.
  int GetProbeGeneration();
  int ReadMemory(uint32_t address, uint8_t* buffer, uint32_t length, uint32_t* faultAddress,
                 int ap);
  // `progress`, when given, tells how far a write that fails got.
  int WriteMemory(uint32_t address, const uint8_t* data, uint32_t length, uint32_t* faultAddress,
                  int ap, WriteProgress* progress = nullptr);
  int ReadRegister(uint8_t selector, uint32_t* value, int ap);
  int WriteRegister(uint8_t selector, uint32_t value, int ap);
  int ReadDebugRegister(uint32_t address, uint32_t* value, int ap);
  int WriteDebugRegister(uint32_t address, uint32_t value, int ap);
  int ReadDapRegister(uint16_t port, uint16_t reg, uint32_t* value);
  // The caller's block changes only on success.
  int ReadAllRegisters(CoreRegisterBlock* block, int ap);
  int ReadAllFpuRegisters(FpuRegisterBlock* block, int ap);
  int GetCoreStatus(uint32_t* status, int ap);
  // The same; `opening` receives the opening the read was made in (0 when
  // the gate was closed).
  int GetCoreStatus(uint32_t* status, int ap, uint32_t* opening);
  int HaltCore(int wait, int ap);
  int StepCore(int maskInterrupts, int ap);
  int RunCore(int maskInterrupts, int ap);
  int ResetTarget(int resetLineAsserted, int ap, int systemReset, int resetPulse);
  int SetBreakpoint(uint32_t address, int enable, int ap, int kind);
  int ClearBreakpoint(uint32_t address, int enable, int ap, int kind);
  int IsSoftwareBreakpoint(uint32_t address, uint8_t* isSoftware);
  int InvalidateICache(uint32_t address, int ap);
  int InitAccessPoint(int ap, int mode);
  int CloseAccessPoint(int ap);
  int TargetHardReset(int state);
  int GetTargetVoltage(float* volts);
  int StartTraceRx(uint32_t baudRate, uint16_t bufferSize);
  int StopTraceRx();
  // Reads at most `capacity` waiting trace bytes; the rest stays in the
  // probe for the next call.
  int ReadTraceData(uint8_t* buffer, uint32_t capacity, uint16_t* count);
  int GetTraceBufferInfo(uint32_t* first, uint32_t* size);
  int BlinkLed();
  int GetUartParam(uint32_t flags, UartParamSets* sets);
  int GetTcpClientCount(uint32_t* count, uint32_t clientId);

private:
  DbgDevAccess() = default;
  ~DbgDevAccess();
  DbgDevAccess(const DbgDevAccess&) = delete;
  DbgDevAccess& operator=(const DbgDevAccess&) = delete;
  static void _AtExit();

  DbgDev* dev_ = nullptr;
  int ap_ = 0;
  std::recursive_mutex mutex_;
  int mode_ = 0;
  std::atomic<bool> lost_{false};
  // Changed only with both mutex_ and lostMutex_ held, so that a read under
  // either one sees the opening its operation or its loss belongs to.
  std::atomic<uint32_t> opening_{0};
  uint32_t openings_ = 0; // openings so far; under mutex_
  // Guards the loss and the wake-up of pauseUnlessLost: a leaf, taken after
  // any other lock and never held across a probe operation.
  std::mutex lostMutex_;
  std::condition_variable lostChanged_;
};
