/*
 * The WinRDI_ exports.
 */
#include "winrdi.h"

#include "agent.h"
#include "host.h"

// Each export that does anything runs under AGENT_Entry: nothing thrown
// inside reaches the host. (The others answer a constant or store a word.)
static const char _sCall[] = "a WinRDI call";

// The host's parent window is a handle of its own toolkit: the sheet opens
// as a window of its own.
int SYS_STDCALL WinRDI_Config(void* pConfig, void* hParent) {
  (void)hParent;
  return AGENT_Entry(_sCall, [&] {
    AGENT_DetectHost();
    TOOLCONF_AddTargetProcessor(pConfig, AGENT_Globals.IsRVDHost);
    return STATUS_ShowConfig(1);
  });
}

int SYS_STDCALL WinRDI_Download(void* p1, void* p2) {
  (void)p1;
  (void)p2;
  return 1;
}

const void* WinRDI_GetRDIProcVec(void) {
  return AGENT_GetProcVector();
}

int WinRDI_GetVersion(void) {
  return (int)AGENT_Globals.RDILevel;
}

const char* WinRDI_Get_DLL_Description(void) {
  return "Kelvane Trovik ARM JTAG";
}

int SYS_STDCALL WinRDI_Info(void* pConfig, unsigned Code, U32* pArg1, U32* pArg2) {
  (void)pConfig;
  return AGENT_Entry(_sCall, [&] {
    switch (Code) {
    case 0x1000: return 0;
    case 0x1001: {
      AGENT_DetectHost();
      int Etm = AGENT_IsETMPresent();
      U32 Host = AGENT_Globals.IsRVDHost ? 0x80 : 0;
      if (pArg1)
        *pArg1 = 0x47 + (Etm ? 0x18 : 0) + Host;
      if (pArg2)
        *pArg2 = (Etm ? 0x67 : 0x7B) + Host;
      return 0;
    }
    case 0x1002: return (int)RDIError_UnimplementedMessage;
    default: return 0;
    }
  });
}

int SYS_STDCALL WinRDI_Initialise(void* p1, void* p2) { return WinRDI_Download(p1, p2); }

void SYS_STDCALL WinRDI_Register_Yield_Callback(WINRDI_YIELD_FUNC pf, void* pArg) {
  AGENT_Globals.pfYield = pf;
  AGENT_Globals.pYieldArg = pArg;
}

void SYS_STDCALL WinRDI_SetProgressFunc(void* p1, void* p2) {
  (void)p1;
  (void)p2;
}

int SYS_STDCALL WinRDI_SetVersion(int Level) {
  if (Level == 150 || Level == 151)
    AGENT_Globals.RDILevel = (U32)Level;
  return Level;
}

int WinRDI_Valid_RDI_DLL(void) {
  return 1;
}

void WinRDI_ZeroProgressValues(void) {
}

void AGENT_ProcessAttach(SYS_MODULE hInstance) {
  PROBEDLL_SetModuleHandle(hInstance);
  SETTINGS_Load();
  STATUS_Start(hInstance);
  AGENT_ResetState();
}

// What the agent's sessions hold goes with the library: a host that loads
// the agent for each session would keep the RDI log's descriptor (kept over
// close and open of the agent, so one session's log follows the last) and,
// without a close of the agent, the semihosting session's.
void AGENT_ProcessDetach(void) {
  STATUS_Stop();
  SEMIHOST_CloseAll();
  RDILOG_Open(NULL);
}
