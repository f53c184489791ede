/*
 * Library entry: process attach and detach of the shared library.
 */
#include <stdio.h>

#include "agent.h"
#ifdef RDIAGENT_WITH_WINDOWS
#include "window_client.h"
static const STATUS_WINDOWS _Windows = {GUI_StatusStart, GUI_StatusStop, GUI_Config};
#endif

static void _Marker(void) {}

// Nothing of the load or the unload reaches the host: what could not be
// had (memory, say) leaves the agent on what it has, said on standard
// error.
static void _Tell(const char* sWhen) {
  fprintf(stderr, "TrovikRDI: memory could not be had at the library's %s; the agent goes on "
                  "with what it has\n", sWhen);
  fflush(stderr);
}

__attribute__((constructor)) static void _OnAttach(void) {
#ifdef RDIAGENT_WITH_WINDOWS
  STATUS_SetWindows(&_Windows);
#endif
  try {
    AGENT_ProcessAttach(SYS_LIB_GetModuleOfAddress((const void*)&_Marker));
  } catch (...) {
    _Tell("load");
  }
}

__attribute__((destructor)) static void _OnDetach(void) {
  try {
    AGENT_ProcessDetach();
  } catch (...) {
    _Tell("unload");
  }
}
