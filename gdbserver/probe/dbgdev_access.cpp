/*
 * Puts the one open DbgDev behind a process-wide object whose recursive mutex_ is held for the
 * whole of every probe operation. The two macros make each operation lock, answer
 * DBGDEV_E_NO_DRIVER while no DbgDev exists and DBGDEV_E_USB once the current opening is marked
 * lost, and only then reach the driver. open creates the DbgDev and gives it a fresh nonzero
 * opening number. close detaches it, clears the loss and the number, then tears it down. markLost,
 * pauseUnlessLost and wakePauses use only lostMutex_ and lostChanged_, so a loss can be recorded
 * while another thread holds mutex_ inside the probe.
 */
#include "dbgdev_access.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "dbgdev.h"
#include "scoped_lock.h"

namespace {
// Owned pointer to the single gate: getInstance creates it without any lock, and _AtExit deletes
// it and sets it back to null.
DbgDevAccess* g_instance = nullptr;
} // namespace

// Each forwarding operation: lock, answer 2 while closed and 3 while the
// probe is lost, forward.
#define DBGDEV_FORWARD(call)                                                                       \
  do {                                                                                             \
    ScopedLock lock(mutex_);                                                                       \
    if (dev_ == nullptr)                                                                           \
      return DBGDEV_E_NO_DRIVER;                                                                   \
    if (lost_.load())                                                                              \
      return DBGDEV_E_USB;                                                                         \
    return dev_->call;                                                                             \
  } while (0)

// The same test for the operations that forward by hand.
#define DBGDEV_CHECK_OPEN()                                                                        \
  do {                                                                                             \
    if (dev_ == nullptr)                                                                           \
      return DBGDEV_E_NO_DRIVER;                                                                   \
    if (lost_.load())                                                                              \
      return DBGDEV_E_USB;                                                                         \
  } while (0)

DbgDevAccess& DbgDevAccess::getInstance() {
  if (g_instance == nullptr) {
    g_instance = new DbgDevAccess();
    // The handler is registered only together with the first creation, so _AtExit runs once at a
    // normal exit and closes the probe before the gate is deleted.
    std::atexit(&DbgDevAccess::_AtExit);
  }
  return *g_instance;
}

void DbgDevAccess::_AtExit() {
  if (g_instance == nullptr)
    return;
  // close runs here and then again from the destructor; the second call finds dev_ null and only
  // resets the loss fields, so calling close twice does nothing more.
  g_instance->close();
  delete g_instance;
  g_instance = nullptr;
}

DbgDevAccess::~DbgDevAccess() {
  close();
}

// Calling again with the same mode and ap while a DbgDev exists returns at once and keeps both the
// opening number and any loss mark. A different pair first closes the current DbgDev; mutex_ is
// recursive, so close can take it again.
int DbgDevAccess::open(int mode, int ap) {
  ScopedLock lock(mutex_);
  if (dev_ != nullptr && mode == mode_ && ap == ap_)
    return DBGDEV_OK;
  // The old DbgDev is torn down while ap_ still holds its own access port, because close uses ap_
  // for RemoveAllBreakpoints and Disconnect; mode_ and ap_ change only after that.
  close();
  mode_ = mode;
  ap_ = ap;
  dev_ = new DbgDev(mode);
  // Skipping 0 keeps 0 for a closed gate: after 0xFFFFFFFF openings the counter wraps to 0 and is
  // bumped to 1.
  if (++openings_ == 0) {
    ++openings_; // 0 stays "closed"
  }
  // opening_ is stored with lostMutex_ held as well, so markLost, which compares under lostMutex_
  // alone, sees either the old number or the new one and never stores lost_ in between.
  std::lock_guard<std::mutex> lostLock(lostMutex_);
  opening_.store(openings_);
  return DBGDEV_OK;
}

void DbgDevAccess::close() {
  ScopedLock lock(mutex_);
  // dev_ is nulled before the teardown, so isOpen and every operation see a closed gate from this
  // point on, even if the teardown below fails.
  DbgDev* dev = dev_;
  dev_ = nullptr;
  bool lost = false;
  {
    // The opening ends with its loss: a late mark for it finds another
    // number.
    std::lock_guard<std::mutex> lostLock(lostMutex_);
    // The loss is read before it is cleared, because it decides below whether the old probe gets
    // any records at all.
    lost = lost_.load();
    lost_.store(false);
    opening_.store(0);
  }
  // With no DbgDev the call only resets the loss state, which is why the destructor's close after
  // _AtExit has no further effect.
  if (dev == nullptr)
    return;
  // A lost probe would only fail each record, one driver time-out at a
  // time: its connection is closed without a word to it.
  if (lost) {
    dev->CloseDevice();
  } else {
    // The breakpoints are removed through the still-connected probe before Disconnect leaves debug
    // and closes the device; the results of both calls are ignored.
    dev->RemoveAllBreakpoints(ap_);
    dev->Disconnect(ap_);
  }
  delete dev;
}

bool DbgDevAccess::isOpen() {
  ScopedLock lock(mutex_);
  return dev_ != nullptr;
}

void DbgDevAccess::markLost(uint32_t opening) {
  {
    std::lock_guard<std::mutex> lock(lostMutex_);
    // 0 names a closed gate; GetCoreStatus reports 0 when nothing is open. A caller that read
    // opening 5 while the gate has since been reopened as 6 changes nothing here.
    if (opening == 0 || opening != opening_.load()) {
      return;
    }
    lost_.store(true);
  }
  // Notifying after the unlock loses no wake-up, because lost_ was stored under lostMutex_ and
  // every waiter tests lost_ again in its predicate.
  lostChanged_.notify_all();
}

bool DbgDevAccess::pauseUnlessLost(unsigned milliseconds, const std::atomic<bool>* cancel) {
  std::unique_lock<std::mutex> lock(lostMutex_);
  // wait_for with a predicate tests it before waiting and returns true when it holds. The negation
  // is therefore true only when the full time passed with no loss and no cancel. A loss or cancel
  // that is already set returns false at once.
  return !lostChanged_.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] {
    return lost_.load() || (cancel != nullptr && cancel->load());
  });
}

void DbgDevAccess::wakePauses() {
  {
    // Taken so that a pause between its test and its wait cannot miss the
    // wake-up.
    std::lock_guard<std::mutex> lock(lostMutex_);
  }
  lostChanged_.notify_all();
}

// Both counts are read through static DbgDev functions, so they take no lock and answer even while
// the gate is closed.
unsigned DbgDevAccess::linkFailures() const {
  return DbgDev::LinkFailures();
}

unsigned DbgDevAccess::actionsCarried() const {
  return DbgDev::ActionsCarried();
}

int DbgDevAccess::EnumerateDevices(const char* driverDir, uint32_t* count, uint8_t flags) {
  // Enumeration goes through the same guard as the other operations, so it answers
  // DBGDEV_E_NO_DRIVER until open has created a DbgDev.
  DBGDEV_FORWARD(EnumerateDevices(driverDir, count, flags));
}
int DbgDevAccess::GetDeviceInfo2(int index, void* info, uint32_t size) {
  DBGDEV_FORWARD(GetDeviceInfo2(index, info, size));
}
int DbgDevAccess::GetDeviceInfo(int index, void* info, uint32_t size) {
  DBGDEV_FORWARD(GetDeviceInfo(index, info, size));
}
int DbgDevAccess::OpenDevice(const char* driverDir, int index, uint32_t sharedDeviceId) {
  DBGDEV_FORWARD(OpenDevice(driverDir, index, sharedDeviceId));
}
int DbgDevAccess::CloseDevice() {
  DBGDEV_FORWARD(CloseDevice());
}
int DbgDevAccess::OpenAndConnect(int swd, const char* driverDir, int underReset, int index,
                                 int ap) {
  DBGDEV_FORWARD(OpenAndConnect(swd, driverDir, underReset, index, ap));
}
int DbgDevAccess::ConnectTarget(int swd, int underReset, int attach, int ap, int systemReset,
                                int powerCycle, int resetPulse, const std::vector<int>& otherAps) {
  DBGDEV_FORWARD(
      ConnectTarget(swd, underReset, attach, ap, systemReset, powerCycle, resetPulse, otherAps));
}
int DbgDevAccess::InitMode(int swd) {
  DBGDEV_FORWARD(InitMode(swd));
}
int DbgDevAccess::EnterDebug(int swd) {
  // The second argument of DbgDev::EnterDebug is multidrop, so multidrop is never requested
  // through the gate.
  DBGDEV_FORWARD(EnterDebug(swd, 0));
}
int DbgDevAccess::ExitDebug() {
  DBGDEV_FORWARD(ExitDebug());
}
int DbgDevAccess::SetComFreq(int com, int kHz) {
  // Only the low byte of com is forwarded, e.g. 0x101 arrives as 1.
  DBGDEV_FORWARD(SetComFreq(com & 0xFF, kHz));
}

int DbgDevAccess::GetComFreqList(int com, uint32_t* current, uint32_t* count, uint32_t* list) {
  ScopedLock lock(mutex_);
  DBGDEV_CHECK_OPEN();
  uint32_t ownCount = 0;
  uint32_t ownList[kComFreqListSize] = {};
  // DbgDev::GetComFreqList refuses a null count or list, so both are swapped for locals of
  // kComFreqListSize entries. A list that was given is swapped too when count is null. current
  // must still be non-null.
  if (count == nullptr) {
    count = &ownCount;
    list = ownList;
  }
  return dev_->GetComFreqList(com & 0xFF, current, count, list);
}

int DbgDevAccess::SetPendHaltTimeout(double seconds) {
  DBGDEV_FORWARD(SetPendHaltTimeout(seconds));
}
int DbgDevAccess::GetVersion(uint8_t* out7) {
  DBGDEV_FORWARD(GetVersion(out7));
}
int DbgDevAccess::GetVersionEx(ProbeVersion* version) {
  DBGDEV_FORWARD(GetVersionEx(version));
}

// The DbgDev answers from its stored version without a record, so neither the loss mark nor the
// driver is consulted.
int DbgDevAccess::GetProbeGeneration() {
  ScopedLock lock(mutex_);
  if (dev_ == nullptr)
    return 0;
  return dev_->GetProbeGeneration();
}

int DbgDevAccess::ReadMemory(uint32_t address, uint8_t* buffer, uint32_t length,
                             uint32_t* faultAddress, int ap) {
  DBGDEV_FORWARD(ReadMemory(address, buffer, length, faultAddress, ap, nullptr));
}
int DbgDevAccess::WriteMemory(uint32_t address, const uint8_t* data, uint32_t length,
                              uint32_t* faultAddress, int ap, WriteProgress* progress) {
  DBGDEV_FORWARD(WriteMemory(address, data, length, faultAddress, ap, nullptr, progress));
}
int DbgDevAccess::ReadRegister(uint8_t selector, uint32_t* value, int ap) {
  DBGDEV_FORWARD(ReadRegister(selector, value, ap));
}
int DbgDevAccess::WriteRegister(uint8_t selector, uint32_t value, int ap) {
  DBGDEV_FORWARD(WriteRegister(selector, value, ap));
}
int DbgDevAccess::ReadDebugRegister(uint32_t address, uint32_t* value, int ap) {
  DBGDEV_FORWARD(ReadDebugRegister(address, value, ap, nullptr));
}
int DbgDevAccess::WriteDebugRegister(uint32_t address, uint32_t value, int ap) {
  DBGDEV_FORWARD(WriteDebugRegister(address, value, ap, nullptr));
}
int DbgDevAccess::ReadDapRegister(uint16_t port, uint16_t reg, uint32_t* value) {
  DBGDEV_FORWARD(ReadDapRegister(port, reg, value));
}

int DbgDevAccess::ReadAllRegisters(CoreRegisterBlock* block, int ap) {
  ScopedLock lock(mutex_);
  DBGDEV_CHECK_OPEN();
  if (block == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  // The DbgDev fills its own block, which is copied out under the same lock, so no other thread's
  // read can replace it between the read and the copy.
  int r = dev_->ReadAllRegisters(ap);
  if (r == DBGDEV_OK)
    *block = dev_->RegisterBlock();
  return r;
}

int DbgDevAccess::ReadAllFpuRegisters(FpuRegisterBlock* block, int ap) {
  ScopedLock lock(mutex_);
  DBGDEV_CHECK_OPEN();
  if (block == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  int r = dev_->ReadAllFpuRegisters(ap);
  if (r == DBGDEV_OK)
    *block = dev_->FpuBlock();
  return r;
}

int DbgDevAccess::GetCoreStatus(uint32_t* status, int ap) {
  DBGDEV_FORWARD(GetCoreStatus(status, ap));
}
int DbgDevAccess::GetCoreStatus(uint32_t* status, int ap, uint32_t* opening) {
  ScopedLock lock(mutex_);
  // The opening is taken under mutex_ before the open test, so no open or close can come between
  // it and the read. A closed gate reports 0 alongside DBGDEV_E_NO_DRIVER, and 0 is the value
  // markLost ignores.
  if (opening != nullptr) {
    *opening = opening_.load();
  }
  DBGDEV_CHECK_OPEN();
  return dev_->GetCoreStatus(status, ap);
}
int DbgDevAccess::HaltCore(int wait, int ap) {
  DBGDEV_FORWARD(HaltCore(wait, ap));
}
int DbgDevAccess::StepCore(int maskInterrupts, int ap) {
  DBGDEV_FORWARD(StepCore(maskInterrupts, ap));
}
int DbgDevAccess::RunCore(int maskInterrupts, int ap) {
  DBGDEV_FORWARD(RunCore(maskInterrupts, ap));
}
int DbgDevAccess::ResetTarget(int resetLineAsserted, int ap, int systemReset, int resetPulse) {
  DBGDEV_FORWARD(ResetTarget(resetLineAsserted, ap, systemReset, resetPulse));
}
int DbgDevAccess::SetBreakpoint(uint32_t address, int enable, int ap, int kind) {
  DBGDEV_FORWARD(SetBreakpoint(address, enable, ap, kind));
}
int DbgDevAccess::ClearBreakpoint(uint32_t address, int enable, int ap, int kind) {
  DBGDEV_FORWARD(ClearBreakpoint(address, enable, ap, kind));
}

int DbgDevAccess::IsSoftwareBreakpoint(uint32_t address, uint8_t* isSoftware) {
  // The argument is checked before the lock, so a null isSoftware gives DBGDEV_E_BAD_ARGUMENT even
  // while the gate is closed or lost.
  if (isSoftware == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  ScopedLock lock(mutex_);
  DBGDEV_CHECK_OPEN();
  *isSoftware = dev_->IsSoftwareBreakpoint(address) ? 1 : 0;
  return DBGDEV_OK;
}

int DbgDevAccess::InvalidateICache(uint32_t address, int ap) {
  DBGDEV_FORWARD(InvalidateICache(address, ap));
}

int DbgDevAccess::InitAccessPoint(int ap, int mode) {
  // The third word is fixed at 0xFFFFFFFF for every caller of the gate, the same value
  // ConnectTarget passes.
  DBGDEV_FORWARD(InitAccessPoint(ap, mode, 0xFFFFFFFF));
}
int DbgDevAccess::CloseAccessPoint(int ap) {
  DBGDEV_FORWARD(CloseAccessPoint(ap));
}
int DbgDevAccess::TargetHardReset(int state) {
  // Only the low byte of state is forwarded.
  DBGDEV_FORWARD(TargetHardReset(state & 0xFF));
}
int DbgDevAccess::GetTargetVoltage(float* volts) {
  DBGDEV_FORWARD(GetTargetVoltage(volts));
}
int DbgDevAccess::StartTraceRx(uint32_t baudRate, uint16_t bufferSize) {
  DBGDEV_FORWARD(StartTraceRx(baudRate, bufferSize));
}
int DbgDevAccess::StopTraceRx() {
  DBGDEV_FORWARD(StopTraceRx());
}

int DbgDevAccess::ReadTraceData(uint8_t* buffer, uint32_t capacity, uint16_t* count) {
  if (count == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  *count = 0;
  // *count was zeroed before the lock, so every failure, including a closed or lost gate, reports
  // zero bytes read.
  ScopedLock lock(mutex_);
  DBGDEV_CHECK_OPEN();
  uint16_t waiting = 0;
  int r = dev_->GetTraceByteCount(&waiting);
  if (r != DBGDEV_OK)
    return r;
  // The waiting count is clipped to capacity: 3000 waiting bytes with a capacity of 1024 reads
  // 1024. Because waiting is 16-bit, a capacity of 65535 or more never clips.
  if (waiting > capacity)
    waiting = static_cast<uint16_t>(capacity);
  *count = waiting;
  // A count of zero sends no read record at all.
  if (waiting == 0)
    return DBGDEV_OK;
  return dev_->ReadTraceBytes(buffer, waiting);
}

int DbgDevAccess::GetTraceBufferInfo(uint32_t* first, uint32_t* size) {
  DBGDEV_FORWARD(GetTraceBufferInfo(first, size));
}
int DbgDevAccess::BlinkLed() {
  DBGDEV_FORWARD(BlinkLed(0, 0));
}
int DbgDevAccess::GetUartParam(uint32_t flags, UartParamSets* sets) {
  DBGDEV_FORWARD(GetUartParam(flags, sets));
}
int DbgDevAccess::GetTcpClientCount(uint32_t* count, uint32_t clientId) {
  DBGDEV_FORWARD(GetTcpClientCount(count, clientId));
}
