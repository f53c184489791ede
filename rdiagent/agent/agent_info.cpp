/*
 * The info proc: every request without a proc of its own, and trace.
 */
#include <string.h>

#include "agent.h"

// Logs the result's name and passes the value through unchanged, so a handler's result can be
// wrapped in one call.
static int _Return(int r) {
  RDILOG_Printf("  returns %s\n", _GetErrorName(r));
  return r;
}

// Calls the callback registered by info code 0x606 with the ETM handle and the current TraceState;
// does nothing if none is registered.
void TRACE_NotifyReady(void) {
  if (AGENT_Globals.pfTraceReady)
    AGENT_Globals.pfTraceReady(AGENT_HANDLE_ETM, AGENT_Globals.pTraceReadyArg,
                               AGENT_Globals.TraceState);
}

// The command goes to the probe first, and the probe's result is ignored. 0 clears TraceState, 1
// sets bit 0 and keeps the other bits, and 2 sets both low bits (3). Any other command returns
// before the callback is notified, and every path returns 0.
int TRACE_HandleControl(U32 Cmd) {
  probe::TROVIKARM_TRACE_Control(Cmd, NULL);
  switch (Cmd) {
  case 0: AGENT_Globals.TraceState = 0; break;
  case 1: AGENT_Globals.TraceState |= 1; break;
  case 2: AGENT_Globals.TraceState = 3; break;
  default: return 0;
  }
  TRACE_NotifyReady();
  return 0;
}

// Commands 1..5 select probe control codes from aCmd, so 3 goes to aCmd[2] = 19. A null pCmd
// becomes 0xFFFFFFFF, is reported as undefined and returns 1. Command 0 zeroes the properties
// without calling the probe.
static int _GetSetBufferProps(U32* pCmd, U32* pProps) {
  static const U32 aCmd[] = {16, 17, 19, 20, 18};
  U32 Cmd = pCmd ? *pCmd : 0xFFFFFFFFu;
  if (Cmd == 0) {
    if (pProps)
      *pProps = 0;
    return 0;
  }
  if (Cmd >= 1 && Cmd <= 5)
    return probe::TROVIKARM_TRACE_Control(aCmd[Cmd - 1], pProps);
  char ac[200];
  UTIL_snprintf(ac, sizeof(ac), "TRACE_GetSetBufferProps: Undefined Command 0x%X", Cmd);
  AGENT_Error(ac);
  return 1;
}

// Codes 0 and 1 return fixed masks in pB. The listed codes are refused while executing, and every
// other code is allowed (0).
static int _InfoAllowed(U32 Asked, U32* pB) {
  switch (Asked) {
  case 0:
    if (pB)
      *pB = 0x219037;
    return 0;
  case 1:
    if (pB)
      *pB = 0x1000;
    return 0;
  case 3: case 4: case 5: case 6: case 29: case 31: case 40: case 0x200: case 0xA00: case 0x8012:
  case 0x8A01: case 0x8A03:
    return RDIError_NotAllowedWhilstExecuting;
  default: return 0;
  }
}

#define _SET(p, v)                                                                                 \
  do {                                                                                             \
    if (p)                                                                                         \
      *(p) = (v);                                                                                  \
  } while (0)

/* Info codes that act on the probe: a closed one resets nothing, knows no
 * breakpoint, and neither starts, stops, sizes, formats nor reads its trace.
 * Their answers would pass for results. */
static int _NeedsProbe(unsigned Code) {
  switch (Code) {
  case RDIInfo_ForceSystemReset:
  case RDIPointStatus_Break:
  case RDITrace_Control:
  case RDITrace_BufferExtend:
  case RDITrace_Read:
  case RDITrace_SetBufferFormat: return 1;
  default: return 0;
  }
}

int AGENT_HandleInfo(RDI_ModuleHandle h, unsigned Code, U32* pA, U32* pB) {
  // Any nonzero answer from AGENT_RefuseWithoutProbe is returned before the switch, so
  // probe-backed codes never run their case without it.
  if (int r = AGENT_RefuseWithoutProbe(_NeedsProbe(Code)))
    return r;
  switch (Code) {
  case RDIInfo_Target:
    // The ETM module reports a different capability word than the other handles.
    _SET(pA, h == AGENT_HANDLE_ETM ? 0x80030u : 0x1219037u);
    _SET(pB, 0x5069636Fu);
    return 0;
  case RDIInfo_Points: _SET(pA, 0x11E0u); return 0;
  case RDIInfo_Step: _SET(pA, 7u); return 0;
  case 5: case 7: case 20: case 29: case 35: case 43: return 0;
  case RDIInfo_CoPro: _SET(pB, 0u); return 0;
  case RDIInfo_SetTopMem:
    if (pA)
      AGENT_Globals.TopMem = *pA;
    return 0;
  case RDIInfo_Modules:
  case RDIInfo_SubModules: return AGENT_GetModules(h, Code, pA, (MODULE_DESC*)pB);
  case 31: case 32: case 33: return RDIError_UnimplementedType;
  case RDIInfo_ForceSystemReset:
    probe::TROVIKARM_SetResetDelay(SETTINGS_Active.ResetDelay);
    probe::TROVIKARM_ResetPullsRESET(1);
    probe::TROVIKARM_Reset();
    if (SETTINGS_Active.SetupAfterEveryReset)
      MACRO_RunSetupFile();
    return 0;
  case RDIInfo_SynchronizationControl: _SET(pA, 1u); return 0;
  case RDIInfo_AllowedWhilstExecuting:
    // The caller's pA buffer receives a pointer, not a U32, so it must have room for one.
    if (pA)
      *(const AGENT_PROC_VECTOR**)(void*)pA = AGENT_GetAllowedVector(h);
    return 0;
  case RDIInfo_InfoAllowedWhilstExecuting: return _InfoAllowed(pA ? *pA : 0, pB);
  case RDIPointStatus_Break: {
    // pA carries the breakpoint handle in and is cleared on the way out. A probe result of -1
    // means no such handle, any other negative result sets pB to 0, and zero or more sets it to 1.
    if (pA == NULL || pB == NULL)
      return RDIError_NoSuchHandle;
    int r = probe::TROVIKARM_GetBPInfo((int)*pA);
    if (r == -1)
      return RDIError_NoSuchHandle;
    *pA = 0;
    *pB = r >= 0 ? 1 : 0;
    return 0;
  }
  case RDISignal_Stop:
    AGENT_Globals.StopRequest = 1;
    // Only raises the stop flag; Interrupted is returned only while a console read is pending.
    return AGENT_Globals.ConsoleRead ? RDIError_Interrupted : 0;
  case RDIVector_Catch:
    if (pA)
      AGENT_Set(AGENT_State.VCHostMask, *pA);
    return AGENT_UpdateVectorCatch();
  case RDISemiHosting_SetState:
    // Only 0 and 1 are accepted. After each setter below, the semihosting breakpoint is rebuilt
    // from the new state.
    if (pA == NULL || *pA > 1)
      return RDIError_UnimplementedMessage;
    AGENT_Set(AGENT_State.SemiEnabled, *pA);
    return AGENT_UpdateSemihostBP();
  case RDISemiHosting_GetState: _SET(pA, AGENT_Get(AGENT_State.SemiEnabled)); return 0;
  case RDISemiHosting_SetVector:
    if (pA)
      AGENT_Set(AGENT_State.SemiVector, *pA);
    return AGENT_UpdateSemihostBP();
  case RDISemiHosting_GetVector: _SET(pA, AGENT_Get(AGENT_State.SemiVector)); return 0;
  case RDIInfo_GetLoadSize: _SET(pA, 0x8000u); return 0;
  case RDISemiHosting_SetARMSWI:
    if (pA)
      AGENT_Set(AGENT_State.ArmSWI, *pA);
    return AGENT_UpdateSemihostBP();
  case RDISemiHosting_GetARMSWI: _SET(pA, AGENT_Get(AGENT_State.ArmSWI)); return 0;
  case RDISemiHosting_SetThumbSWI:
    if (pA)
      AGENT_Set(AGENT_State.ThumbSWI, *pA);
    return AGENT_UpdateSemihostBP();
  case RDISemiHosting_GetThumbSWI: _SET(pA, AGENT_Get(AGENT_State.ThumbSWI)); return 0;
  case RDICycles: _SET(pA, 0u); return 0;
  case RDISet_Cmdline: {
    // pA carries a string pointer. It is copied only when a NUL appears within AGENT_CMDLINE_SIZE
    // bytes, so the string and its NUL fit. A null or longer string keeps the old line and still
    // returns 0.
    const char* s = (const char*)pA;
    if (s && strnlen(s, AGENT_CMDLINE_SIZE) < AGENT_CMDLINE_SIZE)
      memcpy(AGENT_Globals.acCmdLine, s, strlen(s) + 1);
    return 0;
  }
  case RDIInfo_RequestCoProDesc: return RDIError_UnknownCoPro;
  case RDIInfo_Trace: _SET(pA, 0u); return 0;
  case 0x601: return 0;
  case RDITrace_Control: return TRACE_HandleControl(pA ? *pA : 0xFFFFFFFFu);
  case RDITrace_BufferExtend: return _GetSetBufferProps(pA, pB);
  case 0x604: _SET(pA, 0u); return 0;
  case 0x605: return 0;
  case 0x606:
    // pA and pB are taken as the trace-ready callback and its argument, and the callback is told
    // the current state at once.
    AGENT_Globals.pfTraceReady = (AGENT_TRACE_READY_FUNC)(void*)pA;
    AGENT_Globals.pTraceReadyArg = pB;
    TRACE_NotifyReady();
    return 0;
  case RDITrace_Read:
    if (pB == NULL)
      return RDIError_Error;
    // pB must point to at least two words, because pB[1] is passed along with pB itself.
    return probe::TROVIKARM_TRACE_Read(pA, pB[1], pB);
  case 0x608: case 0x609: case 0x60A: case 0x60B: case 0x60C: return 0;
  case 0x60D:
    if (pA)
      *pA |= 0x100;
    return 0;
  case RDITrace_SetBufferFormat: {
    U32 Format = pA ? *pA : 0;
    // A null pA sends format 0; any nonzero probe result becomes BadValue.
    return probe::TROVIKARM_TRACE_Control(32, &Format) ? RDIError_BadValue : 0;
  }
  case 0x700: case 0x701: case 0x702: case 0xA00: return 0;
  case 0x8190: case 0x8191: case 0x8192: case 0x8193: return 0;
  default: return RDIError_UnimplementedMessage;
  }
}

int TROVIK_InfoProc(RDI_ModuleHandle h, unsigned Code, U32* pArg1, U32* pArg2) {
  // Entry point: logs the handle and code, then logs the result through _Return.
  RDILOG_Printf("TROVIK_InfoProc(h = %s, %s, ...)", _GetHandleName(h), _GetInfoName(Code));
  return _Return(AGENT_HandleInfo(h, Code, pArg1, pArg2));
}
