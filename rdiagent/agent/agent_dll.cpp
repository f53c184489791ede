/*
 * Library entry: process attach and detach of the shared library.
 */
#include "agent.h"

static void _Marker(void) {}

__attribute__((constructor)) static void _OnAttach(void) {
  AGENT_ProcessAttach(SYS_LIB_GetModuleOfAddress((const void*)&_Marker));
}

__attribute__((destructor)) static void _OnDetach(void) { AGENT_ProcessDetach(); }
