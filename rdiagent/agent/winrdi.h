/*
 * The twelve WinRDI_ exports through which an RDI host loads the agent.
 */
#ifndef RDIAGENT_WINRDI_H
#define RDIAGENT_WINRDI_H

#include "sys/sys.h"

#if defined(__GNUC__)
/* With GCC or Clang each export also gets default visibility, so it stays exported from the shared
   library even when the build hides other symbols by default; other compilers get only C linkage. */
#define WINRDI_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define WINRDI_EXPORT extern "C"
#endif

/* The host's yield hook, which WinRDI_Register_Yield_Callback keeps together with the pointer it
   is to be called with. */
typedef int (*WINRDI_YIELD_FUNC)(void* pArg);

WINRDI_EXPORT int SYS_STDCALL WinRDI_Config(void* pConfig, void* hParent);
WINRDI_EXPORT int SYS_STDCALL WinRDI_Download(void* p1, void* p2);
WINRDI_EXPORT const void* WinRDI_GetRDIProcVec(void);
WINRDI_EXPORT int WinRDI_GetVersion(void);
WINRDI_EXPORT const char* WinRDI_Get_DLL_Description(void);
WINRDI_EXPORT int SYS_STDCALL WinRDI_Info(void* pConfig, unsigned Code, U32* pArg1, U32* pArg2);
WINRDI_EXPORT int SYS_STDCALL WinRDI_Initialise(void* p1, void* p2);
WINRDI_EXPORT void SYS_STDCALL WinRDI_Register_Yield_Callback(WINRDI_YIELD_FUNC pf, void* pArg);
WINRDI_EXPORT void SYS_STDCALL WinRDI_SetProgressFunc(void* p1, void* p2);
WINRDI_EXPORT int SYS_STDCALL WinRDI_SetVersion(int Level);
WINRDI_EXPORT int WinRDI_Valid_RDI_DLL(void);
WINRDI_EXPORT void WinRDI_ZeroProgressValues(void);

#endif
