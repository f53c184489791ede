/*
 * Run and step control: vector catch, the semihosting breakpoint, the
 * execute loop and the classification of each stop.
 */
#include "agent.h"

#define _POLL_MS 10
// The first polls after each start come sooner (1, 2, 4, 8 ms): a core that
// stops at once, as at every semihosting call, is seen within a millisecond
// or two instead of a whole period. A core that runs on is polled every
// _POLL_MS from then on.
#define _FIRST_POLL_MS 1

static int _Return(int r) {
  RDILOG_Printf("  returns %s\n", _GetErrorName(r));
  return r;
}

int AGENT_GetPCIndex(void) {
  int Family = probe::TROVIKARM_GetDeviceFamily();
  return Family == 3 ? 15 : Family == 2 ? 21 : 9;
}

// The catches asked for: the override's while it is on, else the host's.
static U32 _AskedVectorCatch(void) {
  return AGENT_Get(AGENT_State.VCOverrideOn) ? AGENT_Get(AGENT_State.VCOverrideMask)
                                             : AGENT_Get(AGENT_State.VCHostMask);
}

// The catches the agent wants: the asked ones, and the semihosting vector's
// while semihosting is on. 0 without the register.
static U32 _WantedVectorCatch(void) {
  if (AGENT_Get(AGENT_State.ScanLen) != 5)
    return 0;
  U32 Mask = _AskedVectorCatch() & 0xFF;
  U32 Vector = AGENT_Get(AGENT_State.SemiVector);
  if (AGENT_Get(AGENT_State.SemiEnabled) && Vector < 0x20)
    Mask |= 1u << (Vector / 4);
  return Mask;
}

// Writes the register: 1 when the probe refused. The written mask is always
// what the probe holds, for it tells the stops apart and decides whether the
// agent's breakpoint serves semihosting: after a refusal, what it still had.
static int _WriteVectorCatch(U32* pWanted) {
  U32 Mask = *pWanted = _WantedVectorCatch();
  if (AGENT_Get(AGENT_State.ScanLen) != 5) {
    AGENT_Set(AGENT_State.VCWrittenMask, 0);
    return 0;
  }
  if (probe::TROVIKARM_WriteICEReg(2, Mask, 1) == 0) {
    AGENT_Set(AGENT_State.VCWrittenMask, Mask);
    return 0;
  }
  AGENT_Set(AGENT_State.VCWrittenMask, probe::TROVIKARM_ReadICEReg(2) & 0xFF);
  return 1;
}

static int _SemihostBPAtVector(void) {
  return AGENT_Get(AGENT_State.SemiBPHandle) != 0 &&
         AGENT_Get(AGENT_State.SemiBPAddr) == AGENT_Get(AGENT_State.SemiVector);
}

// Non-zero when the core does not catch as wanted; the semihosting vector
// the agent's breakpoint serves needs no catch.
static U32 _CatchesMissing(U32 Wanted) {
  U32 Missing = Wanted ^ AGENT_Get(AGENT_State.VCWrittenMask);
  U32 Vector = AGENT_Get(AGENT_State.SemiVector);
  if (AGENT_Get(AGENT_State.SemiEnabled) && Vector < 0x20 && _SemihostBPAtVector())
    Missing &= ~(1u << (Vector / 4));
  return Missing;
}

// Exactly one of the vector's catch and the agent's breakpoint serves
// semihosting, by the written mask.
static void _PlaceSemihostBP(void) {
  U32 hBP = AGENT_Get(AGENT_State.SemiBPHandle);
  U32 Vector = AGENT_Get(AGENT_State.SemiVector);
  if (!AGENT_Get(AGENT_State.SemiEnabled)) {
    if (hBP) {
      probe::TROVIKARM_ClrBPEx((int)hBP);
      AGENT_Set(AGENT_State.SemiBPHandle, 0);
    }
    return;
  }
  if (hBP && AGENT_Get(AGENT_State.SemiBPAddr) == Vector) {
    if (AGENT_IsVectorCaught(Vector)) {
      probe::TROVIKARM_ClrBPEx((int)hBP);
      AGENT_Set(AGENT_State.SemiBPHandle, 0);
    }
    return;
  }
  if (hBP) {
    probe::TROVIKARM_ClrBPEx((int)hBP);
    AGENT_Set(AGENT_State.SemiBPHandle, 0);
  }
  if (!AGENT_IsVectorCaught(Vector)) {
    hBP = (U32)probe::TROVIKARM_SetBPEx(Vector, 1);
    AGENT_Set(AGENT_State.SemiBPHandle, hBP);
    AGENT_Set(AGENT_State.SemiBPAddr, Vector);
  }
}

int AGENT_WriteVectorCatch(void) {
  U32 Wanted;
  if (!_WriteVectorCatch(&Wanted))
    return 0;
  // A semihosting call is still served when the probe does not catch its
  // vector: the agent's breakpoint takes it.
  _PlaceSemihostBP();
  return _CatchesMissing(Wanted) ? RDIError_Error : 0;
}

int AGENT_UpdateVectorCatch(void) {
  return AGENT_Get(AGENT_State.Executing) ? AGENT_WriteVectorCatch() : 0;
}

void AGENT_TakeHeldVectorCatch(U32 Asked) {
  U32 SemiBit = 0;
  U32 Vector = AGENT_Get(AGENT_State.SemiVector);
  if (AGENT_Get(AGENT_State.SemiEnabled) && Vector < 0x20)
    SemiBit = 1u << (Vector / 4);
  U32 Held = AGENT_Get(AGENT_State.VCWrittenMask) & 0xDF;
  AGENT_Set(AGENT_State.VCOverrideMask, (Held & ~SemiBit) | (Asked & SemiBit & 0xDF));
  AGENT_Set(AGENT_State.VCOverrideOn, 1);
  STATUS_ErrorPrintf("The probe refused the vector catch 0x%.2X; it catches 0x%.2X.",
                     (unsigned)(Asked & 0xDF), (unsigned)Held);
}

// After a refused write of catches asked while the core stood: the user's
// override falls back to what the probe holds, as when refused while the
// core runs, so the next start is not refused again for the same catch. A
// host's own mask stays as the host asked, since the host hears of the
// refusal and its next request decides; the log names the refusal.
static void _TellRefusedVectorCatch(int WasOverride, U32 Asked) {
  if (WasOverride) {
    AGENT_TakeHeldVectorCatch(Asked);
    return;
  }
  STATUS_ErrorPrintf("The probe refused the vector catch 0x%.2X the debugger asked for; it "
                     "catches 0x%.2X.",
                     (unsigned)(Asked & 0xDF),
                     (unsigned)(AGENT_Get(AGENT_State.VCWrittenMask) & 0xDF));
}

// The write each start of the core makes: 0, or RDIError_Error after the
// refusal was dealt with.
static int _WriteVectorCatchForRun(void) {
  int WasOverride = AGENT_Get(AGENT_State.VCOverrideOn) != 0;
  U32 Asked = _AskedVectorCatch();
  int r = AGENT_WriteVectorCatch();
  if (r != 0)
    _TellRefusedVectorCatch(WasOverride, Asked);
  return r;
}

int AGENT_IsVectorCaught(U32 Addr) {
  if (Addr & 3 || Addr >= 0x20)
    return 0;
  return (AGENT_Get(AGENT_State.VCWrittenMask) >> (Addr / 4)) & 1;
}

int AGENT_UpdateSemihostBP(void) {
  if (!AGENT_IsConnected())
    return 0;
  int WasOverride = AGENT_Get(AGENT_State.VCOverrideOn) != 0;
  U32 Asked = _AskedVectorCatch();
  U32 Wanted;
  int Refused = _WriteVectorCatch(&Wanted);
  _PlaceSemihostBP();
  if (Refused && _CatchesMissing(Wanted)) {
    _TellRefusedVectorCatch(WasOverride, Asked);
    return RDIError_Error;
  }
  U32 Vector = AGENT_Get(AGENT_State.SemiVector);
  int Served = AGENT_IsVectorCaught(Vector) || _SemihostBPAtVector();
  return !AGENT_Get(AGENT_State.SemiEnabled) || Served ? 0 : RDIError_Error;
}

void AGENT_PumpMessages(void) {
  // A host without windows has no message to dispatch: the yield callback
  // is its one way back in while the target runs.
  if (AGENT_Globals.pfYield)
    AGENT_Globals.pfYield(AGENT_Globals.pYieldArg);
}

static void _EndRun(void) {
  AGENT_Globals.TraceState = 4;
  TRACE_NotifyReady();
  AGENT_Set(AGENT_State.Executing, 0);
}

// How far past the instruction to return to the core leaves R14 on
// exception entry, by vector (0x00-0x1C) and state (ARM, Thumb). Only the
// instructions that raise an exception themselves (undefined instruction,
// SWI) leave R14 one instruction past them; aborts and interrupts leave the
// same offset in either state: 4 past the instruction whose fetch aborted or
// that had not run yet when the interrupt came, 8 past an aborted load or
// store. Reset and 0x14 are never undone.
static const U8 _aR14Offset[8][2] = {
    {0, 0}, {4, 2}, {4, 2}, {4, 4}, {8, 8}, {0, 0}, {4, 4}, {4, 4},
};

// Writes the PC, then the CPSR: 0 both written, else the probe refused one
// (and the CPSR is not tried after a refused PC).
static int _SetPcAndCpsr(U32 Pc, U32 Cpsr) {
  if (probe::TROVIKARM_WriteReg(9, Pc) != 0)
    return 1;
  return probe::TROVIKARM_WriteReg(8, Cpsr) != 0;
}

// The core sits at an exception vector because of a vector catch: go back
// into the mode and state it ran in, at the instruction it returns to.
// Non-zero: the probe refused, and the exception is not undone.
static int _UndoException(U32 Vector) {
  U32 Cpsr = probe::TROVIKARM_ReadReg(8);
  U32 R14, Spsr;
  switch (Cpsr & 0x1F) {
  case 0x11: R14 = probe::TROVIKARM_ReadReg(24); Spsr = probe::TROVIKARM_ReadReg(17); break;
  case 0x12: R14 = probe::TROVIKARM_ReadReg(33); Spsr = probe::TROVIKARM_ReadReg(31); break;
  case 0x13: R14 = probe::TROVIKARM_ReadReg(27); Spsr = probe::TROVIKARM_ReadReg(25); break;
  case 0x17: R14 = probe::TROVIKARM_ReadReg(30); Spsr = probe::TROVIKARM_ReadReg(28); break;
  case 0x1B: R14 = probe::TROVIKARM_ReadReg(36); Spsr = probe::TROVIKARM_ReadReg(34); break;
  default: R14 = probe::TROVIKARM_ReadReg(16); Spsr = Cpsr; break;
  }
  return _SetPcAndCpsr(R14 - _aR14Offset[Vector / 4 & 7][(Spsr & 0x20) ? 1 : 0], Spsr);
}

static int _ReturnFromSWI(U32 R14, U32 Spsr) { return _SetPcAndCpsr(R14, Spsr); }

// A probe that fails while the core stands ends the run as one that fails
// while it runs: RDIError_Error, the core left as it is.
static int _EndRunWithProbeError(void) {
  AGENT_Set(AGENT_State.Executing, 0);
  return _Return(RDIError_Error);
}

typedef enum { _SWI_CONTINUE, _SWI_STOP, _SWI_PROBE_ERROR } _SWI_ACTION;

// The core halted at the semihosting vector. _SWI_CONTINUE: run on;
// _SWI_STOP: *pResult is the run's result; _SWI_PROBE_ERROR: the probe did
// not take the return from the SWI.
static _SWI_ACTION _HandleSemihostStop(U32 Pc, int* pResult) {
  U32 R14 = probe::TROVIKARM_ReadReg(27);
  U32 Spsr = probe::TROVIKARM_ReadReg(25);
  int Thumb = (Spsr & 0x20) != 0;
  U8 ab[4] = {0, 0, 0, 0};
  U32 Number, SwiAddr;
  int ReadOk;
  if (Thumb) {
    SwiAddr = R14 - 2;
    ReadOk = probe::TROVIKARM_ReadMem(SwiAddr, 2, ab) == 0;
    Number = ab[0];
  } else {
    SwiAddr = R14 - 4;
    ReadOk = probe::TROVIKARM_ReadMem(SwiAddr, 4, ab) == 0;
    Number = ((U32)ab[0] | (U32)ab[1] << 8 | (U32)ab[2] << 16);
  }
  U32 Expected = Thumb ? AGENT_Get(AGENT_State.ThumbSWI) : AGENT_Get(AGENT_State.ArmSWI);
  if (ReadOk && Number == Expected) {
    int r = SEMIHOST_HandleSWI();
    if (r == 0)
      return _ReturnFromSWI(R14, Spsr) ? _SWI_PROBE_ERROR : _SWI_CONTINUE;
    if (r > 0)
      return _SWI_CONTINUE;
    // A call whose result the probe did not write stays unreturned.
    if (r != SEMIHOST_NOT_RETURNED && _ReturnFromSWI(R14, Spsr))
      return _SWI_PROBE_ERROR;
    STATUS_Printf("...Target halted @ semihosting vector (PC = 0x%.8X)\n", Pc);
    *pResult = RDIError_TargetStopped;
    return _SWI_STOP;
  }
  if (!AGENT_Get(AGENT_State.AutoRestartSWI)) {
    char ac[2048];
    UTIL_snprintf(ac, sizeof(ac),
                  "Software interrupt (SWI) 0x%X occured in %s mode @ address 0x%.8X.\n\n", Number,
                  Thumb ? "THUMB" : "ARM", SwiAddr);
    UTIL_AppendString(ac,
                      "This SWI is not used for semihosting, but causes the CPU core to be halted.\n"
                      "Do you want the core to be automatically restarted when this happens ?\n\n",
                      sizeof(ac));
    UTIL_AppendString(
        ac,
        "NOTE:\nClicking on 'yes' will prevent this message from popping up, but the core will "
        "still be halted every\ntime. If your application requires semihosting as well as having "
        "its own SWI handler, you should set\n",
        sizeof(ac));
    UTIL_AppendString(ac,
                      "the semihosting vector to an address in your SWI handler. This address "
                      "must point to an instruction\nthat is only executed if your SWI handler "
                      "has identified a call to a semihosting SWI. All registers\n",
                      sizeof(ac));
    UTIL_AppendString(ac,
                      "must already have been restored to whatever values they had on entry to "
                      "your SWI handler.\n\n",
                      sizeof(ac));
    UTIL_AppendString(ac,
                      "For more information on semihosting and SWIs, please refer to the ARM ADS "
                      "debug target guide.",
                      sizeof(ac));
    int Answer = AGENT_WarnBox(NULL, ac, "Warning", SYS_MB_YESNOCANCEL);
    if (Answer == SYS_IDCANCEL) {
      if (_ReturnFromSWI(R14, Spsr))
        return _SWI_PROBE_ERROR;
      STATUS_Printf("...Target halted @ semihosting vector (PC = 0x%.8X)\n", Pc);
      *pResult = 0;
      return _SWI_STOP;
    }
    if (Answer == SYS_IDYES)
      AGENT_Set(AGENT_State.AutoRestartSWI, 1);
  }
  return _ReturnFromSWI(R14, Spsr) ? _SWI_PROBE_ERROR : _SWI_CONTINUE;
}

static int _ClassifyStop(U32 Pc, RDI_PointHandle* pHandle) {
  int hBP = probe::TROVIKARM_FindBP(Pc);
  if (hBP) {
    RDILOG_Printf("  BPHandle = 0x%.4X", (U32)hBP);
    if (pHandle)
      *pHandle = (RDI_PointHandle)hBP;
    STATUS_Printf("...Breakpoint reached @ address 0x%.8X (BPHandle = 0x%.4X)\n", Pc, (U32)hBP);
    return RDIError_BreakpointReached;
  }
  U32 Mask = AGENT_Get(AGENT_State.VCWrittenMask);
  static const int aResult[8] = {RDIError_BranchThrough0, RDIError_UndefinedInstruction,
                                 RDIError_SoftwareInterrupt, RDIError_PrefetchAbort,
                                 RDIError_DataAbort, -1, RDIError_IRQ, RDIError_FIQ};
  if (Mask && Pc < 0x20 && (Pc & 3) == 0 && Pc != 0x14 && ((Mask >> (Pc / 4)) & 1)) {
    int r = aResult[Pc / 4];
    STATUS_Printf("...Vector catch occurred @ address 0x%.8X\n", Pc);
    // An exception the probe did not undo is no stop the host can go on
    // from as from a caught one.
    if (r != RDIError_BranchThrough0 && _UndoException(Pc))
      return RDIError_Error;
    return r;
  }
  if (probe::TROVIKARM_GetNumWPs() != 0) {
    RDILOG_Printf("  WPHandle = 0x%.4X", AGENT_WP_HIT_HANDLE);
    if (pHandle)
      *pHandle = AGENT_Globals.IsRVDHost ? 0xFFFFFFFFu : AGENT_WP_HIT_HANDLE;
    STATUS_Printf("...Watchpoint reached @ address 0x%.8X (WPHandle = 0x800000)\n", Pc);
    return RDIError_WatchpointAccessed;
  }
  STATUS_Printf("...Target halted (PC = 0x%.8X)\n", Pc);
  return 0;
}

int TROVIK_ExecuteProc(RDI_ModuleHandle* phAgent, RDI_ModuleHandle* ph, int StopOthers,
                       RDI_PointHandle* pHandle) {
  RDILOG_Printf("TROVIK_ExecuteProc(..., h = %s, StopOthers = %s)",
                _GetHandleName(ph ? *ph : 0), StopOthers ? "TRUE" : "FALSE");
  if (!AGENT_IsConnected())
    return _Return(RDIError_NotInitialised);
  if (pHandle)
    *pHandle = 0xFFFFFFFFu;
  STATUS_Printf("Starting target CPU...\n");
  AGENT_Globals.StopRequest = 0;
  AGENT_Set(AGENT_State.Executing, 1);
  // A core that would not stop where the host asked is not started.
  if (_WriteVectorCatchForRun() != 0)
    return _EndRunWithProbeError();
  AGENT_Globals.RunStartTime = SYS_TIME_GetMs() / 10;
  int r = 0;
  for (;;) {
    U32 Wait = _FIRST_POLL_MS;
    if (probe::TROVIKARM_IsHalted() == 1)
      probe::TROVIKARM_GoAllowSim(10);
    if (AGENT_Globals.StopRequest)
      goto Stop;
    while (probe::TROVIKARM_IsHalted() != 1) {
      if (probe::TROVIKARM_HasError())
        return _EndRunWithProbeError();
      if (AGENT_Globals.StopRequest)
        goto Stop;
      AGENT_PumpMessages();
      SYS_Sleep(Wait);
      Wait = Wait * 2 < _POLL_MS ? Wait * 2 : _POLL_MS;
    }
    {
      U32 Pc = probe::TROVIKARM_ReadReg((U32)AGENT_GetPCIndex());
      if (AGENT_Get(AGENT_State.SemiEnabled) == 1 && Pc == AGENT_Get(AGENT_State.SemiVector)) {
        _SWI_ACTION Action = _HandleSemihostStop(Pc, &r);
        if (Action == _SWI_CONTINUE)
          continue;
        if (Action == _SWI_PROBE_ERROR)
          return _EndRunWithProbeError();
        break;
      }
      r = _ClassifyStop(Pc, pHandle);
      if (r == RDIError_Error)
        return _EndRunWithProbeError();
      break;
    }
  Stop:
    probe::TROVIKARM_Halt();
    r = RDIError_UserInterrupt;
    break;
  }
  _EndRun();
  return _Return(r);
}

int TROVIK_StepProc(RDI_ModuleHandle* phAgent, RDI_ModuleHandle* ph, int StopOthers,
                    unsigned NumInst, RDI_PointHandle* pHandle) {
  RDILOG_Printf("TROVIK_StepProc(..., h = %s, StopOthers = %s, nInst = %d)",
                _GetHandleName(ph ? *ph : 0), StopOthers ? "TRUE" : "FALSE", (int)NumInst);
  STATUS_Printf("TROVIK_StepProc(..., h = %s, StopOthers = %s, nInst = %d)",
                _GetHandleName(ph ? *ph : 0), StopOthers ? "TRUE" : "FALSE", (int)NumInst);
  if (!AGENT_IsConnected())
    return _Return(RDIError_NotInitialised);
  unsigned n = NumInst ? NumInst : 1;
  STATUS_Printf("Performing single steps (n = %d) ...\n", (int)n);
  AGENT_Set(AGENT_State.Executing, 1);
  if (_WriteVectorCatchForRun() != 0)
    return _EndRunWithProbeError();
  int PcIndex = AGENT_GetPCIndex();
  for (unsigned i = 0; i < n; ++i) {
    U32 Pc = probe::TROVIKARM_ReadReg((U32)PcIndex);
    if (AGENT_Get(AGENT_State.SemiEnabled) && Pc == AGENT_Get(AGENT_State.SemiVector)) {
      STATUS_Printf("...Target halted @ semihosting vector (PC = 0x%.8X)\n", Pc);
      _EndRun();
      return _Return(RDIError_SoftwareInterrupt);
    }
    RDILOG_Printf(" PC = %.8X", Pc);
    probe::TROVIKARM_StepComposite();
  }
  U32 Pc = probe::TROVIKARM_ReadReg((U32)PcIndex);
  int r = 0;
  int hBP = probe::TROVIKARM_FindBP(Pc);
  if (hBP) {
    RDILOG_Printf("  BPHandle = 0x%.4X", (U32)hBP);
    if (pHandle)
      *pHandle = (RDI_PointHandle)hBP;
    STATUS_Printf("...Breakpoint reached @ address 0x%.8X (BPHandle = 0x%.4X)\n", Pc, (U32)hBP);
    r = RDIError_BreakpointReached;
  } else {
    STATUS_Printf("...Target halted (PC = 0x%.8X)\n", Pc);
  }
  _EndRun();
  return _Return(r);
}
