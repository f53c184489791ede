/*
 * Library entry: process attach and detach of the shared library.
 */
#include "agent.h"
#ifdef RDIAGENT_WITH_WINDOWS
#include "window_client.h"
static const STATUS_WINDOWS _Windows = {GUI_StatusStart, GUI_StatusStop, GUI_Config,
                                        GUI_HasDisplay};
#endif

static void _Marker(void) {}

// Nothing of the load or the unload reaches the host: what could not be
// had (memory, say) leaves the agent on what it has, said on standard
// error.
__attribute__((constructor)) static void _OnAttach(void) {
#ifdef RDIAGENT_WITH_WINDOWS
  STATUS_SetWindows(&_Windows);
#endif
  AGENT_Entry("the library's load", [] {
    AGENT_ProcessAttach(SYS_LIB_GetModuleOfAddress((const void*)&_Marker));
  });
}

__attribute__((destructor)) static void _OnDetach(void) {
  AGENT_Entry("the library's unload", [] { AGENT_ProcessDetach(); });
}
