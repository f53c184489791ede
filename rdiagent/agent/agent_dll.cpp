/*
 * Library entry: process attach and detach of the shared library.
 */
#include "agent.h"
#ifdef RDIAGENT_WITH_WINDOWS
#include "window_client.h"
static const STATUS_WINDOWS _Windows = {GUI_StatusStart, GUI_StatusStop, GUI_Config};
#endif

static void _Marker(void) {}

__attribute__((constructor)) static void _OnAttach(void) {
#ifdef RDIAGENT_WITH_WINDOWS
  STATUS_SetWindows(&_Windows);
#endif
  AGENT_ProcessAttach(SYS_LIB_GetModuleOfAddress((const void*)&_Marker));
}

__attribute__((destructor)) static void _OnDetach(void) { AGENT_ProcessDetach(); }
