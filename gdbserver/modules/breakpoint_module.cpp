#include "modules/breakpoint_module.h"

#include "probe/dbgdev_access.h"
#include "server/dbg_log.h"

namespace {

// The breakpoint instruction the probe layer writes (BKPT #0xBE), as it
// lies in memory.
constexpr uint8_t kBreakpointBytes[2] = {0xBE, 0xBE};

} // namespace

bool QuorraBreakpointModule::readBackAfterAction(uint32_t address, bool software,
                                                 unsigned actionsBefore, uint8_t (&current)[2]) {
  return software && DbgDevAccess::getInstance().actionsCarried() != actionsBefore && readBack_ &&
         readBack_(address, current, sizeof current);
}

int QuorraBreakpointModule::invalidateCache(uint32_t address) {
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  auto invalidate = [&] { return gate.InvalidateICache(address, apId_); };
  if (makeAgain_) {
    return makeAgain_(invalidate) ? DBGDEV_OK : DBGDEV_E_USB;
  }
  return invalidate();
}

int QuorraBreakpointModule::addBreakpoint(uint32_t address, bool software) {
  const char* name = "addBreakpoint";
  const int kind = software ? DBGDEV_BP_SOFTWARE : DBGDEV_BP_HARDWARE;
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  const unsigned actionsBefore = gate.actionsCarried();
  int r = gate.SetBreakpoint(address, 1, apId_, kind);
  uint8_t current[2] = {};
  if (r != DBGDEV_OK && readBackAfterAction(address, software, actionsBefore, current)) {
    // The probe layer keeps the instruction it read before the write, so a
    // write made again never saves the breakpoint as the program's code.
    if (current[0] == kBreakpointBytes[0] && current[1] == kBreakpointBytes[1]) {
      dbgLog(DBG_LOG_WARNING, name,
             "The probe's answer was lost; the breakpoint at 0x%x is read back set\n", address);
      // The code changed under the instruction cache, whose line the
      // failed request may never have dropped.
      r = invalidateCache(address);
    } else {
      r = gate.SetBreakpoint(address, 1, apId_, kind);
    }
  }
  if (r == DBGDEV_OK) {
    return 0;
  }
  if (r == DBGDEV_E_NO_COMPARATOR && !software) {
    dbgLog(DBG_LOG_ERROR, name,
           "Error: Failed to set breakpoint at address: 0x%x. Maximum number of supported "
           "hardware breakpoints reached.\n",
           address);
  } else if (r == DBGDEV_E_BP_ADDRESS) {
    dbgLog(DBG_LOG_ERROR, name,
           "Error: Failed to set %s breakpoint at address: 0x%x. Illegal address for breakpoint "
           "type.\n",
           software ? "software" : "hardware", address);
  } else {
    dbgLog(DBG_LOG_ERROR, name, "Error: Failed to set breakpoint at address: 0x%x.\n", address);
  }
  return -1;
}

int QuorraBreakpointModule::removeBreakpoint(uint32_t address, bool software) {
  const int kind = software ? DBGDEV_BP_SOFTWARE : DBGDEV_BP_HARDWARE;
  DbgDevAccess& gate = DbgDevAccess::getInstance();
  const unsigned actionsBefore = gate.actionsCarried();
  int r = gate.ClearBreakpoint(address, 1, apId_, kind);
  uint8_t current[2] = {};
  if (r != DBGDEV_OK && readBackAfterAction(address, software, actionsBefore, current)) {
    dbgLog(DBG_LOG_WARNING, "removeBreakpoint",
           "The probe's link failed while the breakpoint at 0x%x was removed: it is removed "
           "where its instruction is still there\n",
           address);
    r = gate.ClearBreakpoint(address, 1, apId_, kind);
    // The first try may have put the code back before its answer was lost:
    // the second then finds nothing to write, and the cache is dropped here.
    if (r == DBGDEV_OK) {
      r = invalidateCache(address);
    }
  }
  return r == DBGDEV_OK ? 0 : -1;
}
