// DbgDev: request records and the one send path to the driver library.
#include <atomic>
#include <cstring>
#include <mutex>

#include "cortex_m_debug.h"
#include "dbgdev.h"
#include "scoped_lock.h"

namespace {

// Every record of the process goes through this one mutex, so that no two
// threads ever talk to the driver library at once. It is never destroyed:
// the gate's at-exit hook still sends records after static destructors ran.
std::recursive_mutex& _SendMutex() {
  static std::recursive_mutex* mutex = new std::recursive_mutex;
  return *mutex;
}

constexpr uint16_t kStatusOk = 0x80;

std::atomic<unsigned> g_linkFailures{0};
// Records of this thread that did something to the target that doing them
// again would do a second time, and that reached the probe (see
// DbgDev::ActionsCarried).
thread_local unsigned t_actionsCarried = 0;

uint32_t _CdbWord(const uint8_t* c, int offset) {
  return uint32_t(c[offset - 1]) | uint32_t(c[offset]) << 8 | uint32_t(c[offset + 1]) << 16 |
         uint32_t(c[offset + 2]) << 24;
}

// Debug registers from `address` on, `length` bytes, whose write sets a
// state that the same write again leaves as it is: the vector catch, the
// breakpoint and watchpoint units, the instruction cache's invalidation,
// the halt causes of DFSR (a write of 1 clears them; a second one finds
// them clear).
bool _StateRegisters(uint32_t address, uint32_t length) {
  using namespace cortex_m;
  const uint64_t end = uint64_t(address) + length;
  auto one = [&](uint32_t reg) { return address == reg && end <= uint64_t(reg) + 4; };
  return one(kDemcr) || one(kDfsr) || one(kIciallu) || one(kIcimvau) ||
         (address >= kFpbBase && end <= kFpbEnd) ||
         (address >= kDwtComp0 && end <= kDwtComparatorsEnd);
}

// The same for one debug register write: DHCSR sets the core's halt and
// debug enables, unless it steps the core or lets it run.
bool _SetsAState(uint32_t address, uint32_t value) {
  using namespace cortex_m;
  if (address == kDhcsr) {
    // A write that steps the core or lets it run moves it on each time.
    return (value & kDhcsrCHalt) != 0 && (value & kDhcsrCStep) == 0;
  }
  return _StateRegisters(address, 4);
}

// Whether a record acts on the target so that sending it twice does its
// work twice: a write of target memory (a device register takes every
// write: a FIFO, a flag cleared by writing it), a list of mixed accesses,
// a debug register write that resumes, steps or resets the core, a DAP
// register write, the reset line. Reads, core register writes and the
// writes that set a state can be made again.
bool _ActsOnTarget(const uint8_t* c) {
  if (c[0] != 0xF2) {
    return false;
  }
  switch (c[1]) {
  case 0x08: // 32-bit memory write
  case 0x50: // 32-bit memory write with access options
  case 0x48: // 16-bit memory write
  case 0x0D: // 8-bit memory write
    // The watchpoint unit is written as memory too.
    return !_StateRegisters(_CdbWord(c, 3), uint32_t(c[6] | c[7] << 8));
  case 0x51: // list of mixed accesses
  case 0x46: // DAP register write
  case 0x3C: // reset line
    return true;
  case 0x35: // debug register write
    return !_SetsAState(_CdbWord(c, 3), _CdbWord(c, 7));
  default:
    return false;
  }
}

} // namespace

DbgDev::Cdb& DbgDev::Cdb::Put8(int offset, uint32_t v) {
  bytes[offset - 1] = static_cast<uint8_t>(v);
  return *this;
}

DbgDev::Cdb& DbgDev::Cdb::Put16(int offset, uint32_t v) {
  Put8(offset, v);
  return Put8(offset + 1, v >> 8);
}

DbgDev::Cdb& DbgDev::Cdb::Put32(int offset, uint32_t v) {
  Put16(offset, v);
  return Put16(offset + 2, v >> 16);
}

int DbgDev::_Exchange(const Cdb& cdb, uint8_t direction, void* data, uint32_t dataLength,
                      bool withStatus) {
  ProbeRequest request;
  memset(&request, 0, sizeof request);
  request.cdbLength = cdb.length;
  memcpy(request.cdb, cdb.bytes, sizeof request.cdb);
  request.direction = direction;
  request.data = data;
  request.dataLength = dataLength;
  request.senseLength = kProbeSenseLength;
  return SendCommand(&request, withStatus ? data : nullptr);
}

int DbgDev::_Command(const Cdb& cdb, uint16_t* status) {
  uint8_t a[2] = {};
  const int r = _Exchange(cdb, PROBE_DIR_IN, a, sizeof a, true);
  if (status != nullptr)
    *status = _LoadU16(a);
  return r;
}

int DbgDev::_CommandValue(const Cdb& cdb, uint32_t* value) {
  uint8_t a[8] = {};
  const int r = _Exchange(cdb, PROBE_DIR_IN, a, sizeof a, true);
  if (r == DBGDEV_OK)
    *value = _LoadU32(a + 4);
  return r;
}

unsigned DbgDev::LinkFailures() {
  return g_linkFailures.load();
}

unsigned DbgDev::ActionsCarried() {
  return t_actionsCarried;
}

int DbgDev::SendCommand(ProbeRequest* request, const void* statusLocation) {
  if (request == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  if (!opened_)
    return DBGDEV_E_NO_PROBE;
  // The library moves the data phase through the record's pointer: a record
  // whose buffer is missing, or too short for the status it answers, would
  // have it write where nothing was provided.
  if (request->dataLength != 0 && request->data == nullptr)
    return DBGDEV_E_BAD_ARGUMENT;
  if (statusLocation != nullptr &&
      (request->direction != PROBE_DIR_IN || request->dataLength < 2)) {
    return DBGDEV_E_BAD_ARGUMENT;
  }

  uint32_t lib;
  {
    ScopedLock lock(_SendMutex());
    if (!_CurrentInterface()) {
      if (api_.DrashelSendCommand == nullptr)
        return DBGDEV_E_NO_DRIVER;
      lib = api_.DrashelSendCommand(enumHandle_, deviceHandle_, request, kSendTimeoutMs);
    } else if (!_Shared()) {
      if (api_.SendCommand == nullptr)
        return DBGDEV_E_NO_DRIVER;
      lib = api_.SendCommand(deviceHandle_, request, kSendTimeoutMs);
    } else {
      if (sharedDeviceId_ == 0) {
        Trace(" GetDeviceInfo2/OpenDevice must be called before sending command via pravel-TCP ");
        return DBGDEV_E_CONNECTION;
      }
      if (api_.SendCommandTcp == nullptr)
        return DBGDEV_E_NO_DRIVER;
      lib = api_.SendCommandTcp(sharedDeviceId_, request, kSendTimeoutMs);
    }
  }

  const uint8_t* c = request->cdb;
  // A record the probe may have got: only the results that say it never
  // did leave the target untouched.
  const bool mayHaveReached = lib != PRAVEL_LIB_RESOURCE_OWNED && lib != PRAVEL_LIB_NOT_SENT &&
                              lib != PRAVEL_LIB_BAD_RECORD;
  if (mayHaveReached && _ActsOnTarget(c)) {
    ++t_actionsCarried;
  }
  if (lib != PRAVEL_LIB_OK) {
    if (lib == PRAVEL_LIB_RESOURCE_OWNED) {
      Trace("Shared command not done because resource owned by another client");
      return DBGDEV_E_RESOURCE_OWNED;
    }
    g_linkFailures.fetch_add(1);
    if (lib == PRAVEL_LIB_ANSWER_LOST) {
      Trace("USB communication error: the answer to target cmd %02hX %02hX %02hX %02hX %02hX "
            "%02hX %02hX %02hX %02hX %02hX was lost",
            c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
      return DBGDEV_E_USB;
    }
    Trace("USB communication error (%d) after target cmd %02hX %02hX %02hX %02hX %02hX %02hX "
          "%02hX %02hX %02hX %02hX",
          static_cast<int>(lib), c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
    return DBGDEV_E_USB;
  }
  if (statusLocation == nullptr)
    return DBGDEV_OK;

  const uint8_t* s = static_cast<const uint8_t*>(statusLocation);
  const uint16_t status = static_cast<uint16_t>(s[0] | s[1] << 8);
  switch (status) {
  case kStatusOk:
    return DBGDEV_OK;
  case 5:
    Trace("No target device detected: check JTAG signals");
    return DBGDEV_E_NO_TARGET;
  case 9:
    Trace("Error getting target IDCODE: if SWD, check SWD connection");
    return DBGDEV_E_NO_TARGET;
  case 4:
    Trace("Unknown JTAG chain detected on target: check JTAG connection");
    return DBGDEV_E_JTAG_CHAIN;
  case 27:
    Trace("The selected Access Port is already in use");
    return DBGDEV_E_AP_IN_USE;
  case 28:
    Trace("The caller is becoming the new owner of trace Access Ports");
    return DBGDEV_E_TRACE_OWNER;
  case 29:
    Trace("Incorrect Access Port index");
    return DBGDEV_E_BAD_ARGUMENT;
  case 17:
  case 24:
  case 25:
  case 26:
    Trace("Access Port fault: 0x%02hx", status);
    return DBGDEV_E_AP_FAULT;
  case 48:
  case 49:
    Trace("TCP ID error: 0x%02hx", status);
    return DBGDEV_E_TCP_ID;
  case 64:
    Trace("Some Pravel settings have been automatically modified during the Pravel freq "
          "switch: 0x%02hx",
          status);
    return DBGDEV_E_SETTINGS_CHANGED;
  case 67:
    Trace("Command not supported by this Pravel version: 0x%02hx", status);
    return DBGDEV_E_NOT_SUPPORTED;
  case 30:
    Trace("Target selection issue in SWD multidrop");
    return DBGDEV_E_NO_TARGET;
  default:
    Trace("Error (0x%hx) after target cmd %02hX %02hX %02hX %02hX %02hX %02hX %02hX %02hX "
          "%02hX %02hX",
          status, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9]);
    return DBGDEV_E_UNEXPECTED;
  }
}
