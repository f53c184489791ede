/*
 * Registers, memory, break- and watchpoints.
 */
#include "agent.h"

// Logs the result's error name and hands the value back unchanged, so each exit can be written as
// return _Return(code) and is logged once.
static int _Return(int r) {
  RDILOG_Printf("  returns %s\n", _GetErrorName(r));
  return r;
}

/*********************************************************************
 * Register maps
 */
static int _IsKnownMode(unsigned m) {
  // Accepts only the seven mode values that the non-family-3 mapping below has indices for; any
  // other value, 255 included, counts as unknown.
  return m == 0x10 || m == 0x11 || m == 0x12 || m == 0x13 || m == 0x17 || m == 0x1B || m == 0x1F;
}

// Maps a register mask bit to a probe register index for device family 3. Bits 0-12 keep their
// number; bit 13 gives 18 when bit 1 of the selector is set, else 17; bits 16 and 17 move down by
// one; bits 18-28 come from aHigh, so bit 20 gives 22. Bit 15 and bits above 28 give -1.
static int _GetRegIndexFamily3(unsigned Mode, unsigned Bit) {
  static const int aHigh[] = {21, 23, 22, 29, 30, 31, 24, 26, 25, 28, 27};
  if (Bit <= 12)
    return (int)Bit;
  if (Bit == 13) {
    // Mode 255 takes the selector from probe register 27 instead of from the argument.
    U32 Sel = Mode == 255 ? probe::TROVIKARM_ReadReg(27) : Mode;
    return (Sel & 2) ? 18 : 17;
  }
  if (Bit == 14)
    return 14;
  if (Bit == 15)
    return -1;
  if (Bit == 16)
    return 15;
  if (Bit == 17)
    return 16;
  if (Bit >= 18 && Bit <= 28)
    return aHigh[Bit - 18];
  return -1;
}

// Maps a host register mask bit and a mode to a probe register index, or -1 when the pair has
// none. Outside family 3, bits 0-7 and bits 15-17 give the same index in every mode, and the rest
// go by mode. Example: Mode 0x13, bit 14 gives 26 + 1 = 27; Mode 0x11, bit 9 gives 19.
int AGENT_GetRegIndex(unsigned Mode, unsigned Bit) {
  if (probe::TROVIKARM_GetDeviceFamily() == 3)
    return _GetRegIndexFamily3(Mode, Bit);
  if (Bit <= 7)
    return (int)Bit;
  if (Bit == 15 || Bit == 16)
    return 9;
  if (Bit == 17)
    return 8;
  // Mode 255 resolves to the low five bits of probe register 8. A value outside the known set
  // falls back to 0x10, so the lookup still yields an index.
  if (Mode == 255) {
    Mode = probe::TROVIKARM_ReadReg(8) & 0x1F;
    if (!_IsKnownMode(Mode))
      Mode = 0x10;
  }
  // Only bits 8-14 and 18 remain here, since bits 15-17 returned above.
  if (!_IsKnownMode(Mode) || Bit > 18)
    return -1;
  // Mode 0x11 has its own indices 18-24 for bits 8-14, and 17 for bit 18.
  if (Mode == 0x11) {
    if (Bit <= 14)
      return (int)(Bit + 10);
    return 17;
  }
  // Bits 8-12 of every other mode share indices 10-14.
  if (Bit <= 12)
    return (int)(Bit + 2);
  // Bits 13 and 14 take two consecutive indices per mode. Modes 0x10 and 0x1F share 15 and 16.
  if (Bit == 13 || Bit == 14) {
    int Base;
    switch (Mode) {
    case 0x12: Base = 32; break;
    case 0x13: Base = 26; break;
    case 0x17: Base = 29; break;
    case 0x1B: Base = 35; break;
    default: Base = 15; break;
    }
    return Base + (int)(Bit - 13);
  }
  switch (Mode) { // bit 18, the SPSR
  case 0x12: return 31;
  case 0x13: return 25;
  case 0x17: return 28;
  case 0x1B: return 34;
  // Modes 0x10 and 0x1F have no bit-18 register and give -1.
  default: return -1;
  }
}

// ETM registers are laid out 16 per mode: Mode 2, bit 5 gives 37. A mode of 8 or more, or a bit of
// 16 or more, gives -1.
int AGENT_GetETMRegIndex(unsigned Mode, unsigned Bit) {
  if (Bit < 16 && Mode < 8)
    return (int)(Bit + 16 * Mode);
  return -1;
}

/*********************************************************************
 * Memory
 */
static int _IsMemAccess(int Access) { return (Access >= 0 && Access <= 3) || (Access >= 8 && Access <= 11); }

// Reads *pNumBytes bytes from Source into pDest. Each of these gives RDIError_DataAbort before the
// probe is called: no connection, an access code outside 0-3 and 8-11, a NULL count, or a NULL
// buffer with a non-zero count. A zero count with a NULL buffer is passed on. Any non-zero probe
// result also becomes RDIError_DataAbort, and the count is never changed.
int TROVIK_ReadProc(RDI_ModuleHandle h, U32 Source, void* pDest, unsigned* pNumBytes, int Access) {
  unsigned n = pNumBytes ? *pNumBytes : 0;
  RDILOG_Printf("TROVIK_ReadProc (h = %s, Addr = 0x%.8X, 0x%.4X Bytes, %s)", _GetHandleName(h),
                Source, n, _GetAccessName(Access));
  if (!AGENT_IsConnected() || !_IsMemAccess(Access) || pNumBytes == NULL ||
      (pDest == NULL && n))
    return _Return(RDIError_DataAbort);
  STATUS_Printf("Reading %d bytes @ address 0x%.8X\n", (int)n, Source);
  return _Return(probe::TROVIKARM_ReadMem(Source, n, pDest) == 0 ? 0 : RDIError_DataAbort);
}

// Makes the same checks as TROVIK_ReadProc in the other direction. The download counter grows by n
// only after the probe took the write.
int TROVIK_WriteProc(RDI_ModuleHandle h, const void* pSource, U32 Dest, unsigned* pNumBytes,
                     int Access) {
  unsigned n = pNumBytes ? *pNumBytes : 0;
  RDILOG_Printf("TROVIK_WriteProc(h = %s, Addr = 0x%.8X, 0x%.4X Bytes, %s)", _GetHandleName(h),
                Dest, n, _GetAccessName(Access));
  if (!AGENT_IsConnected() || !_IsMemAccess(Access) || pNumBytes == NULL ||
      (pSource == NULL && n))
    return _Return(RDIError_DataAbort);
  STATUS_Printf("Downloading %d bytes @ address 0x%.8X\n", (int)n, Dest);
  // A write the probe refused is no download and must not read as one.
  if (probe::TROVIKARM_WriteMem(Dest, n, pSource) != 0)
    return _Return(RDIError_DataAbort);
  AGENT_Set(AGENT_State.DownloadCount, AGENT_Get(AGENT_State.DownloadCount) + n);
  return _Return(0);
}

/*********************************************************************
 * CPU registers
 */
int TROVIK_CPUReadProc(RDI_ModuleHandle h, unsigned Mode, U32 Mask, U32* paValue) {
  // Reads the registers selected by Mask into paValue, packed in ascending bit order with no gaps:
  // Mask 0x5 fills paValue[0] from bit 0 and paValue[1] from bit 2. The first unmapped bit or
  // probe error ends the call with RDIError_Error, and the slots already filled stay filled.
  RDILOG_Printf("TROVIK_CPUReadProc(h = %s, Mode = 0x%.2X, Mask = 0x%.5X)", _GetHandleName(h),
                Mode, Mask);
  if (!AGENT_IsConnected())
    return _Return(RDIError_Error);
  char ac[200];
  // Only the core and ETM modules are served. Any other handle is logged as an error and answered
  // with RDIError_UnimplementedMessage.
  if (h != AGENT_HANDLE_ARM && h != AGENT_HANDLE_ETM) {
    UTIL_snprintf(ac, sizeof(ac), "CPUReadProc() Module:0x%llX, Mode = 0x%X, Mask = 0x%X",
                  (unsigned long long)h, Mode, Mask);
    AGENT_Error(ac);
    return _Return(RDIError_UnimplementedMessage);
  }
  // An empty Mask with a NULL array is accepted and reads nothing.
  if (paValue == NULL && Mask)
    return _Return(RDIError_Error);
  int IsArm = h == AGENT_HANDLE_ARM;
  unsigned m = Mode;
  // For the core, short mode codes gain bit 4: 3 becomes 0x13, 11 becomes 0x1B and 15 becomes
  // 0x1F. 255 already has the bit and keeps its meaning in AGENT_GetRegIndex.
  if (IsArm && (m <= 3 || m == 7 || m == 11 || m == 15))
    m |= 0x10;
  int Slot = 0;
  for (unsigned Bit = 0; Bit < 32; ++Bit) {
    if ((Mask & (1u << Bit)) == 0)
      continue;
    // The error check comes after the lookup, because the lookup itself may read a probe register
    // when the mode is 255.
    int Index = IsArm ? AGENT_GetRegIndex(m, Bit) : AGENT_GetETMRegIndex(m, Bit);
    // A probe error stops the read; the host must not take the rest as read.
    if (probe::TROVIKARM_HasError())
      return _Return(RDIError_Error);
    if (Index < 0) {
      UTIL_snprintf(ac, sizeof(ac),
                    IsArm ? "CPUReadProc() CPU: Unsupported register: Bit %d, Mode 0x%X"
                          : "CPUReadProc() ETM: Unsupported register: Bit %d, Mode 0x%X",
                    (int)Bit, m);
      AGENT_Error(ac);
      return _Return(RDIError_Error);
    }
    U32 v = IsArm ? probe::TROVIKARM_ReadReg((U32)Index) : probe::TROVIKARM_ETM_ReadReg((U32)Index);
    paValue[Slot++] = v;
    // Names are looked up only while the log is open, so a closed log skips the lookups.
    if (IsArm && RDILOG_IsOpen()) {
      const char* sName = probe::TROVIKARM_GetRegisterName((U32)Index);
      RDILOG_Printf(" %s=%.8X", sName ? sName : "?", v);
    }
  }
  return _Return(0);
}

// Writes the registers selected by Mask from paValue, in the same packed ascending order that
// TROVIK_CPUReadProc fills. A failure at any bit leaves the registers for earlier bits written.
int TROVIK_CPUWriteProc(RDI_ModuleHandle h, unsigned Mode, U32 Mask, const U32* paValue) {
  RDILOG_Printf("TROVIK_CPUWriteProc(h = %s, Mode = 0x%.2X, Mask = 0x%.5X)", _GetHandleName(h),
                Mode, Mask);
  if (!AGENT_IsConnected())
    return _Return(RDIError_Error);
  char ac[200];
  if (h != AGENT_HANDLE_ARM && h != AGENT_HANDLE_ETM) {
    UTIL_snprintf(ac, sizeof(ac), "CPUWriteProc() Module:0x%llX, Mode = 0x%X, Mask = 0x%X",
                  (unsigned long long)h, Mode, Mask);
    AGENT_Error(ac);
    return _Return(RDIError_UnimplementedMessage);
  }
  if (paValue == NULL && Mask)
    return _Return(RDIError_Error);
  int IsArm = h == AGENT_HANDLE_ARM;
  int Slot = 0;
  for (unsigned Bit = 0; Bit < 32; ++Bit) {
    if ((Mask & (1u << Bit)) == 0)
      continue;
    int Index = IsArm ? AGENT_GetRegIndex(Mode, Bit) : AGENT_GetETMRegIndex(Mode, Bit);
    if (Index < 0) {
      UTIL_snprintf(ac, sizeof(ac),
                    IsArm ? "CPUWriteProc() CPU: Unsupported register: Bit %d, Mode 0x%X"
                          : "CPUWriteProc() ETM: Unsupported register: Bit %d, Mode 0x%X",
                    (int)Bit, Mode);
      AGENT_Error(ac);
      return _Return(RDIError_Error);
    }
    U32 v = paValue[Slot++];
    int Refused;
    if (IsArm) {
      if (RDILOG_IsOpen()) {
        const char* sName = probe::TROVIKARM_GetRegisterName((U32)Index);
        RDILOG_Printf(" %s=%.8X", sName ? sName : "?", v);
      }
      Refused = probe::TROVIKARM_WriteReg((U32)Index, v) != 0;
    } else {
      Refused = probe::TROVIKARM_ETM_WriteReg((U32)Index, v, 0) != 0;
      // After the probe takes a write to ETM register 0, register 4 is read and its value dropped.
      if (!Refused && Index == 0)
        probe::TROVIKARM_ETM_ReadReg(4);
    }
    // A register the probe refused (the core runs, the unit does not take
    // it) is no register written: the host would read another value back.
    // The request ends there, as at an unsupported register.
    if (Refused)
      return _Return(RDIError_Error);
  }
  return _Return(0);
}

int TROVIK_CPReadProc(RDI_ModuleHandle h, unsigned CPNum, U32 Mask, U32* paValue) {
  RDILOG_Printf("TROVIK_CPReadProc(h = %s, ...)", _GetHandleName(h));
  return _Return(0);
}

int TROVIK_CPWriteProc(RDI_ModuleHandle h, unsigned CPNum, U32 Mask, const U32* paValue) {
  RDILOG_Printf("TROVIK_CPWriteProc(h = %s, ...)", _GetHandleName(h));
  return _Return(RDIError_UnimplementedMessage);
}

/*********************************************************************
 * Break- and watchpoints
 */
int TROVIK_SetBreakProc(RDI_ModuleHandle h, U32 Addr, unsigned Type, U32 Bound, void* pThread,
                        RDI_PointHandle* pHandle) {
  // Sets a breakpoint at Addr, ARM (size 1) for RDIPoint_EQ or Thumb (size 2) for RDIPoint_16Bit.
  // A probe handle of 0 means nothing was set and gives RDIError_CantSetPoint. *pHandle is written
  // only on success and only when given.
  RDILOG_Printf("TROVIK_SetBreakProc(h = %s, Addr = 0x%.8X, %s, ...)", _GetHandleName(h), Addr,
                _GetPointName(Type));
  if (!AGENT_IsConnected())
    return _Return(RDIError_CantSetPoint);
  if (Type != RDIPoint_EQ && Type != RDIPoint_16Bit) {
    char ac[200];
    UTIL_snprintf(ac, sizeof(ac), "Unsupported breakpoint type: %s @ addr 0x%X",
                  _GetPointName(Type), Addr);
    AGENT_Error(ac);
    return _Return(RDIError_CantSetPoint);
  }
  int Thumb = Type == RDIPoint_16Bit;
  int hBP = probe::TROVIKARM_SetBPEx(Addr, Thumb ? 2 : 1);
  // This status line is printed before the handle is checked, so a failed set shows handle 0x0000.
  STATUS_Printf(Thumb ? "Setting breakpoint @ address 0x%.8X, Thumb, BPHandle = 0x%.4X\n"
                      : "Setting breakpoint @ address 0x%.8X, ARM, BPHandle = 0x%.4X\n",
                Addr, (U32)hBP);
  if (hBP == 0)
    return _Return(RDIError_CantSetPoint);
  RDILOG_Printf("  BPHandle = 0x%.4X", (U32)hBP);
  if (pHandle)
    *pHandle = (RDI_PointHandle)hBP;
  return _Return(0);
}

int TROVIK_ClearBreakProc(RDI_ModuleHandle h, RDI_PointHandle hPoint) {
  RDILOG_Printf("TROVIK_ClearBreakProc(h = %s, BPHandle = 0x%.4X)", _GetHandleName(h), hPoint);
  if (!AGENT_IsConnected())
    return _Return(RDIError_NoSuchPoint);
  // Two handles succeed at once without a probe call: 0, which a successful set never returns, and
  // 0xFFFFFFFF, which TROVIK_ExecuteProc leaves in *pHandle when no point was hit.
  if (hPoint == 0 || hPoint == 0xFFFFFFFFu)
    return _Return(0);
  STATUS_Printf("Removing breakpoint with BPHandle = 0x%.4X\n", hPoint);
  return _Return(probe::TROVIKARM_ClrBPEx((int)hPoint) ? RDIError_NoSuchPoint : 0);
}

// Turns an RDI watch type and data type into the probe's address mask and its control value and
// mask. RDIPoint_MASK matches under ~Bound, while RDIPoint_EQ uses AddrMask 0. DataType bits 0-2
// ask for reads and bits 3-5 for writes; 0x09, 0x12 and 0x24 pick byte, half and word in either
// direction.
void AGENT_EncodeWatch(unsigned Type, unsigned DataType, U32 Bound, U32* pAddrMask, U32* pCtrl,
                       U32* pCtrlMask) {
  U32 AddrMask = Type == RDIPoint_MASK ? ~Bound : 0;
  U32 Ctrl = 8, CtrlMask = 0xF8;
  int Read = (DataType & 7) != 0, Write = (DataType & 0x38) != 0;
  // With one direction only, Ctrl bit 0 names it (1 for write). Both or neither set bit 0 in the
  // mask instead.
  if (Read != Write) {
    if (Write)
      Ctrl |= 1;
  } else {
    CtrlMask = 0xF9;
  }
  int Byte = (DataType & 0x09) != 0, Half = (DataType & 0x12) != 0, Word = (DataType & 0x24) != 0;
  // With one size only, Ctrl bits 1-2 name it (0 byte, 2 half, 4 word); several or none set both
  // bits in the mask. Example: DataType 0x20 (word write) gives Ctrl 0x0D and CtrlMask 0xF8, while
  // 0x3F gives Ctrl 0x08 and CtrlMask 0xFF.
  if (Byte + Half + Word == 1) {
    if (Half)
      Ctrl |= 2;
    else if (Word)
      Ctrl |= 4;
  } else {
    CtrlMask |= 6;
  }
  *pAddrMask = AddrMask;
  *pCtrl = Ctrl;
  *pCtrlMask = CtrlMask;
}

// Sets a watchpoint for RDIPoint_EQ or RDIPoint_MASK only. The probe gets the encoded address and
// control fields with data 0 under data mask 0xFFFFFFFF. A probe handle of 0 gives
// RDIError_CantSetPoint and leaves *pHandle untouched.
int TROVIK_SetWatchProc(RDI_ModuleHandle h, U32 Addr, unsigned Type, unsigned DataType, U32 Bound,
                        void* pThread, RDI_PointHandle* pHandle) {
  RDILOG_Printf("TROVIK_SetWatchProc(h = %s, Addr = 0x%.8X, %s, ...)", _GetHandleName(h), Addr,
                _GetPointName(Type));
  if (!AGENT_IsConnected())
    return _Return(RDIError_CantSetPoint);
  if (Type != RDIPoint_EQ && Type != RDIPoint_MASK) {
    char ac[200];
    UTIL_snprintf(ac, sizeof(ac), "Unsupported watchpoint type: %s @ addr 0x%X",
                  _GetPointName(Type), Addr);
    AGENT_Error(ac);
    return _Return(RDIError_CantSetPoint);
  }
  U32 AddrMask, Ctrl, CtrlMask;
  AGENT_EncodeWatch(Type, DataType, Bound, &AddrMask, &Ctrl, &CtrlMask);
  STATUS_Printf("Setting watchpoint (Addr = 0x%.2X, AddrMask = 0x%.2X, Data = 0x%.2X, DataMask = "
                "0x%.2X, Ctrl = 0x%.2X, CtrlMask = 0x%.2X, )\n",
                Addr, AddrMask, 0u, 0xFFFFFFFFu, Ctrl, CtrlMask);
  int hWP = probe::TROVIKARM_SetWP(Addr, AddrMask, 0, 0xFFFFFFFFu, Ctrl, CtrlMask);
  if (hWP == 0)
    return _Return(RDIError_CantSetPoint);
  RDILOG_Printf("  WPHandle = 0x%.4X", (U32)hWP);
  if (pHandle)
    *pHandle = (RDI_PointHandle)hWP;
  return _Return(0);
}

int TROVIK_ClearWatchProc(RDI_ModuleHandle h, RDI_PointHandle hPoint) {
  RDILOG_Printf("TROVIK_ClearWatchProc(h = %s, BPHandle = 0x%.4X)", _GetHandleName(h), hPoint);
  if (!AGENT_IsConnected())
    return _Return(RDIError_NoSuchPoint);
  STATUS_Printf("Removing watchpoint with WPHandle = 0x%.4X\n", hPoint);
  // Any non-zero result from the probe is reported as RDIError_NoSuchPoint.
  return _Return(probe::TROVIKARM_ClrWP((int)hPoint) ? RDIError_NoSuchPoint : 0);
}

int TROVIK_PointInquiryProc(RDI_ModuleHandle h, U32* pAddr, unsigned Type, unsigned DataType,
                            U32* pBound) {
  RDILOG_Printf("TROVIK_PointInquiryProc(h = %s, ...)", _GetHandleName(h));
  // Every inquiry answers RDIError_NoMorePoints without writing pAddr or pBound.
  return _Return(RDIError_NoMorePoints);
}
