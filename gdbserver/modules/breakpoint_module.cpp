#include "modules/breakpoint_module.h"

#include "probe/dbgdev_access.h"
#include "server/dbg_log.h"

int QuorraBreakpointModule::addBreakpoint(uint32_t address, bool software) {
  const char* name = "addBreakpoint";
  const int kind = software ? DBGDEV_BP_SOFTWARE : DBGDEV_BP_HARDWARE;
  const int r = DbgDevAccess::getInstance().SetBreakpoint(address, 1, apId_, kind);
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
  return DbgDevAccess::getInstance().ClearBreakpoint(address, 1, apId_, kind) == DBGDEV_OK ? 0 : -1;
}
