/*
 * The agent's state, its proc vectors and module list, the open and close
 * procs, the probe connection and the target report.
 */
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <exception>
#include <new>
#include <string_view>

#include "agent.h"
#include "console/console.h"
#include "host.h"

// Every member of this structure is read and written through AGENT_Get and AGENT_Set, and
// AGENT_ResetState walks it as a plain array of AGENT_WORD, so it should hold only AGENT_WORD
// members.
AGENT_STATE AGENT_State;
AGENT_GLOBALS AGENT_Globals;

/*********************************************************************
 * Proc vectors
 */
// Said once a load for each kind of entry: the host and the user learn
// that a call answered an error for something thrown inside, and what.
// Called in a handler only: it looks at what is being handled.
void AGENT_TellThrown(const char* sWhat) noexcept {
  // One bit for each kind of entry, shared by all threads: a bit already set means that entry's
  // message was already printed during this load.
  static std::atomic<unsigned> _Told{0};
  const char* sWhy = "an exception";
  try {
    // A bare rethrow brings back the exception now being handled, so the catches below can name
    // it; with no active exception this would call std::terminate.
    throw;
  } catch (const std::bad_alloc&) {
    sWhy = "memory that could not be had";
  } catch (const std::exception& e) {
    sWhy = e.what();
  } catch (...) {
  }
  // The entry's name is hashed to one of 32 bits. Two names that land on the same bit share it, so
  // only the first of them is printed.
  unsigned Bit = 1u << (std::hash<std::string_view>{}(sWhat) % 32);
  // fetch_or sets the bit atomically and returns the old mask, so among racing callers only the
  // first to set it gets past this test.
  if (_Told.fetch_or(Bit) & Bit)
    return;
  fprintf(stderr, "TrovikRDI: %s was cut short by %s; the agent goes on, the call answers an "
                  "error\n",
          sWhat, sWhy);
  fflush(stderr);
}

// Positional initialisation: each entry must sit in the field order of AGENT_PROC_VECTOR, and a
// NULL marks a proc the agent does not offer.
static const AGENT_PROC_VECTOR _AgentVector = {
    "Multi-ICE",
    AGENT_ENTRY(TROVIK_OpenAgentProc),
    AGENT_ENTRY(TROVIK_CloseAgentProc),
    AGENT_ENTRY(TROVIK_OpenProc),
    AGENT_ENTRY(TROVIK_CloseProc),
    AGENT_ENTRY(TROVIK_ReadProc),
    AGENT_ENTRY(TROVIK_WriteProc),
    AGENT_ENTRY(TROVIK_CPUReadProc),
    AGENT_ENTRY(TROVIK_CPUWriteProc),
    AGENT_ENTRY(TROVIK_CPReadProc),
    AGENT_ENTRY(TROVIK_CPWriteProc),
    AGENT_ENTRY(TROVIK_SetBreakProc),
    AGENT_ENTRY(TROVIK_ClearBreakProc),
    AGENT_ENTRY(TROVIK_SetWatchProc),
    AGENT_ENTRY(TROVIK_ClearWatchProc),
    AGENT_ENTRY(TROVIK_ExecuteProc),
    AGENT_ENTRY(TROVIK_StepProc),
    AGENT_ENTRY(TROVIK_InfoProc),
    AGENT_ENTRY(TROVIK_PointInquiryProc),
    NULL, NULL, NULL, NULL, NULL,
    AGENT_ENTRY(TROVIK_ErrMessProc),
    NULL, NULL,
};
// A zeroed vector that carries only the type name, so every proc pointer in it is NULL.
static AGENT_PROC_VECTOR _MakeEmpty(void) {
  AGENT_PROC_VECTOR v;
  memset(&v, 0, sizeof(v));
  UTIL_CopyString(v.acRDIType, "Multi-ICE", sizeof(v.acRDIType));
  return v;
}
// No proc is allowed on the agent handle, while other handles allow only close, info and error
// text.
static const AGENT_PROC_VECTOR _AllowedAgent = _MakeEmpty();
static AGENT_PROC_VECTOR _MakeAllowedOther(void) {
  AGENT_PROC_VECTOR v = _MakeEmpty();
  v.pfClose = AGENT_ENTRY(TROVIK_CloseProc);
  v.pfInfo = AGENT_ENTRY(TROVIK_InfoProc);
  v.pfErrMess = AGENT_ENTRY(TROVIK_ErrMessProc);
  return v;
}
static const AGENT_PROC_VECTOR _AllowedOther = _MakeAllowedOther();

const AGENT_PROC_VECTOR* AGENT_GetProcVector(void) { return &_AgentVector; }
// Any handle other than the agent's, known or not, gets the close, info and error-text set.
const AGENT_PROC_VECTOR* AGENT_GetAllowedVector(RDI_ModuleHandle h) {
  return h == AGENT_HANDLE_AGENT ? &_AllowedAgent : &_AllowedOther;
}

/*********************************************************************
 * State
 */
void AGENT_ResetState(void) {
  // Zeroes the whole state one word at a time through AGENT_Set. A tail smaller than one word
  // would not be touched.
  AGENT_WORD* p = (AGENT_WORD*)&AGENT_State;
  for (size_t i = 0; i < sizeof(AGENT_State) / sizeof(AGENT_WORD); ++i)
    AGENT_Set(p[i], 0);
  // These defaults come after the zeroing pass, which would otherwise wipe them.
  AGENT_Set(AGENT_State.SemiVector, 8);
  AGENT_Set(AGENT_State.ArmSWI, 0x123456);
  AGENT_Set(AGENT_State.ThumbSWI, 0xAB);
  // -1 means ETM presence has not been asked yet; AGENT_IsETMPresent fills it on first use.
  AGENT_Globals.ETMPresent = -1;
  AGENT_Globals.RDILevel = 150;
  AGENT_Globals.SemiDirFd = -1;
}

int AGENT_IsConnected(void) { return AGENT_Get(AGENT_State.Connected) != 0; }
// Gives 0 when the call does not touch the probe or the probe is connected, and
// RDIError_NotInitialised only for a probe call made while unconnected.
int AGENT_RefuseWithoutProbe(int ActsOnProbe) {
  return ActsOnProbe && !AGENT_IsConnected() ? RDIError_NotInitialised : 0;
}
U32 AGENT_GetEndian(void) { return AGENT_Get(AGENT_State.Endian); }

// Each proc returns through this, so the log shows every result by name and the value passes
// through unchanged.
static int _Return(int r) {
  RDILOG_Printf("  returns %s\n", _GetErrorName(r));
  return r;
}

/*********************************************************************
 * Errors and boxes
 */
void AGENT_HostPrintf(const char* sFormat, ...) {
  // With no host interface, or one without a print routine, the text is dropped silently.
  const HOST_OS_INTERFACE* p = AGENT_Globals.pHostIF;
  if (p == NULL || p->pfDbgPrint == NULL)
    return;
  va_list Args;
  va_start(Args, sFormat);
  // The routine is given the va_list itself, so it must be a v-style printer.
  p->pfDbgPrint(p->pDbgArg, sFormat, Args);
  va_end(Args);
}

void AGENT_Error(const char* sText) {
  /* The probe's library gives texts of its own, and a file or the target a
   * part of others: each is shown as input is echoed, its lines kept. */
  char acEcho[CONSOLE_ECHO_LINES_SIZE];
  // The text is echoed once and then sent three ways: to the host console, to the log and to a
  // message box.
  CONSOLE_EchoLines(acEcho, sizeof(acEcho), sText);
  AGENT_HostPrintf("ERROR: %s\n", acEcho);
  RDILOG_Printf("\n  ***** Error: %s", acEcho);
  AGENT_WarnBox(NULL, acEcho, "Error", SYS_MB_OK);
}

// The probe DLL's error-out handler; may run on the status thread.
static void SYS_CDECL _OnProbeError(const char* sText) {
  AGENT_Error(sText ? sText : "");
  // Setting this flag makes TROVIK_OpenProc, which checks it after the setup file and the report,
  // disconnect and fail the open.
  AGENT_Set(AGENT_State.OpenFailed, 1);
}

void AGENT_DetectHost(void) { AGENT_Globals.IsRVDHost = (char)HOST_Detect(); }

/*********************************************************************
 * Connection
 */
typedef struct {
  int NumDevices;
  int TotalIRLen;
  U32 aId[32];
  int aIRLen[32];
} _ID_DATA;
// 4 + 4 + 32*4 + 32*4 = 264 bytes; the probe library fills this record, so its layout must not
// change.
static_assert(sizeof(_ID_DATA) == 264, "probe id record");

static const char* _OnOff(int v) { return v ? "ON" : "OFF"; }

const char* AGENT_Connect(void) {
  probe::Guard g; // the connected word and the probe's state change together
  // Already connected counts as success, which is why AGENT_ConnectIfNeeded can simply call this
  // function.
  if (AGENT_IsConnected())
    return NULL;
  // The binding's NULL for a missing library would read as a good open.
  if (PROBEDLL_Load(1) != 0) {
    AGENT_Set(AGENT_State.OpenFailed, 1);
    return "Could not load the probe library " PROBEDLL_FILE_NAME ".";
  }
  // Bound here, on the host's thread: the status thread, which the unload
  // joins while it holds the loader's lock, binds nothing itself.
  PROBEDLL_BindAll();
  SETTINGS_Load();
  SETTINGS_Activate();
  const AGENT_SETTINGS& s = SETTINGS_Active;
  probe::TROVIKARM_SetLogFile(s.TrovikARM_Enable ? s.acTrovikARM_LogFile : NULL);
  RDILOG_Open(s.TrovikRDI_Enable ? s.acTrovikRDI_LogFile : NULL);
  RDILOG_Printf("\n ");
  RDILOG_Printf("\n     [Init settings]");
  RDILOG_Printf("\n     UseSetupFile    = %s", _OnOff(s.UseSetupFile));
  RDILOG_Printf("\n ");
  RDILOG_Printf("\n     [JTAG settings]");
  RDILOG_Printf("\n     Speed           = %d", s.Speed);
  RDILOG_Printf("\n     UseAutoSpeed    = %s", _OnOff(s.UseAutoSpeed));
  RDILOG_Printf("\n     UseAdaptive     = %s", _OnOff(s.UseAdaptive));
  RDILOG_Printf("\n     MultipleTargets = %s", _OnOff(s.MultipleTargets));
  RDILOG_Printf("\n     IRLen           = %d", s.IRLen);
  RDILOG_Printf("\n     TAP_Number      = %d", s.Position);
  RDILOG_Printf("\n ");
  RDILOG_Printf("\n     [CPU settings]");
  RDILOG_Printf("\n     Endian          = %s", s.IsBigEndian ? "BIG" : "LITTLE");
  RDILOG_Printf("\n     ResetType       = %d", s.ResetType);
  RDILOG_Printf("\n     ResetDelay      = %d", s.ResetDelay);
  RDILOG_Printf("\n ");
  RDILOG_Printf("\n ");
  // Mode 2 selects the probe by host name. Otherwise, if a serial number is used, values 0 to 3
  // pick a USB port and anything else is looked up as a serial number. After the cast a negative
  // value such as -1 becomes 0xFFFFFFFF and is looked up.
  if (s.ConnectMode == 2) {
    probe::TROVIKARM_SelectIP(s.acHostName, 0);
  } else if (s.UseSerialNo) {
    if ((U32)s.USBSerialNo < 4)
      probe::TROVIKARM_SelectUSB(s.USBSerialNo);
    else if (probe::TROVIKARM_EMU_SelectByUSBSN((U32)s.USBSerialNo) < 0)
      return "No emulator with given S/N connected!";
  }
  // A NULL answer means the probe opened. On any text the probe is closed again and OpenFailed is
  // set before the text is returned.
  const char* sError = probe::TROVIKARM_Open();
  if (sError) {
    probe::TROVIKARM_Close();
    AGENT_Set(AGENT_State.OpenFailed, 1);
    return sError;
  }
  // A connect cut short by what the probe library threw closes the probe
  // again: the next one starts from a closed probe, as after a failed open.
  struct CloseUnlessConnected {
    ~CloseUnlessConnected() {
      if (!AGENT_IsConnected()) {
        AGENT_Set(AGENT_State.OpenFailed, 1);
        AGENT_Entry("the probe's close", [] { probe::TROVIKARM_Close(); });
      }
    }
  } Undo;
  char acCmd[SYS_MAX_PATH + 32], acAnswer[256];
  char acProject[SYS_MAX_PATH];
  // The project file is the configured file if one is given, and otherwise Default.troviksettings
  // appended to the working directory.
  if (s.acConfigFile[0]) {
    UTIL_CopyString(acProject, s.acConfigFile, sizeof(acProject));
  } else {
    SYS_GetWorkDir(acProject, sizeof(acProject));
    UTIL_AppendString(acProject, "Default.troviksettings", sizeof(acProject));
  }
  UTIL_snprintf(acCmd, sizeof(acCmd), "ProjectFile=\"%s\"", acProject);
  // The answers to these commands are not checked; acAnswer is only scratch space.
  probe::TROVIKARM_ExecCommand(acCmd, acAnswer, sizeof(acAnswer));
  probe::TROVIKARM_ExecCommand("device = ?", acAnswer, sizeof(acAnswer));
  probe::TROVIKARM_ExecCommand("SetFlashRewriteBehavior = 1", acAnswer, sizeof(acAnswer));
  probe::TROVIKARM_SetErrorOutHandler(AGENT_ENTRY(_OnProbeError));
  if (s.MultipleTargets)
    probe::TROVIKARM_ConfigJTAG(s.IRLen, s.Position);
  else
    probe::TROVIKARM_ConfigJTAG(0, 0);
  probe::TROVIKARM_SetResetType(s.ResetType);
  // With auto speed the speed is 0 and no explicit connect call is made. Otherwise the speed is
  // 0xFFFF when adaptive and the configured value when not, and then the probe connects.
  if (s.UseAutoSpeed) {
    probe::TROVIKARM_SetSpeed(0);
  } else {
    probe::TROVIKARM_SetSpeed(s.UseAdaptive ? 0xFFFF : (U32)s.Speed);
    probe::TROVIKARM_Connect();
  }
  _ID_DATA Id;
  memset(&Id, 0, sizeof(Id));
  probe::TROVIKARM_GetIdData(&Id);
  int IRPre = 0, DRPre = 0;
  probe::TROVIKARM_GetConfigData(&IRPre, &DRPre);
  AGENT_Set(AGENT_State.NumDevices, (U32)Id.NumDevices);
  // Only the low 16 bits of the total IR length are kept.
  AGENT_Set(AGENT_State.TotalIRLen, (U32)Id.TotalIRLen & 0xFFFF);
  // The core id is the first device's id in the scan chain.
  AGENT_Set(AGENT_State.CoreId, Id.aId[0]);
  AGENT_Set(AGENT_State.IRBitsBefore, (U32)IRPre);
  AGENT_Set(AGENT_State.DRBitsBefore, (U32)DRPre);
  AGENT_Set(AGENT_State.ScanLen, (U32)probe::TROVIKARM_GetScanLen());
  AGENT_Set(AGENT_State.DownloadCount, 0);
  // Connected is set last, so the Undo guard above still sees 0 if anything before this point
  // throws.
  AGENT_Set(AGENT_State.Connected, 1);
  AGENT_Set(AGENT_State.OpenFailed, 0);
  return NULL;
}

const char* AGENT_ConnectIfNeeded(void) { return AGENT_Connect(); }

void AGENT_Disconnect(void) {
  probe::Guard g;
  if (!AGENT_IsConnected())
    return;
  // The word is cleared before the probe closes, while the guard is held, so no other caller sees
  // a connected word on a closed probe.
  AGENT_Set(AGENT_State.Connected, 0);
  probe::TROVIKARM_Close();
  AGENT_Set(AGENT_State.AutoRestartSWI, 0);
  AGENT_Set(AGENT_State.NoUnknownSemiBox, 0);
  AGENT_Set(AGENT_State.SemiBPHandle, 0);
  // Putting this back to -1 makes the next AGENT_IsETMPresent ask the probe again.
  AGENT_Globals.ETMPresent = -1;
}

int AGENT_IsETMPresent(void) {
  if (AGENT_Globals.ETMPresent >= 0)
    return AGENT_Globals.ETMPresent;
  // Asking may open the connection as a side effect. If that fails, the 0 is cached too, and
  // AGENT_Disconnect clears it only when a probe was connected.
  AGENT_Connect();
  int r = AGENT_IsConnected() ? (probe::TROVIKARM_ETM_IsPresent() != 0) : 0;
  AGENT_Globals.ETMPresent = r;
  return r;
}

/*********************************************************************
 * Target report
 */
static void _VersionSuffix(U32 v, char* s, unsigned Size) {
  // The last two decimal digits become a letter suffix: 0 gives none, 1 to 26 give 'a' to 'z', and
  // 27 to 99 give "z01" to "z73". For example, r = 3 gives "c".
  U32 r = v % 100;
  if (r == 0)
    s[0] = 0;
  else if (r <= 26)
    UTIL_snprintf(s, (int)Size, "%c", (int)(0x60 + r));
  else
    UTIL_snprintf(s, (int)Size, "z%.2d", (int)(r - 26));
}

void AGENT_ReportTarget(void) {
  AGENT_HostPrintf("Kelvane Trovik RDI DLL V%d.%.2d%s, compiled %s\n", 7, 96, "j",
                   AGENT_GetBuildDate());
  U32 v = probe::TROVIKARM_GetDLLVersion();
  char acSuffix[8];
  _VersionSuffix(v, acSuffix, sizeof(acSuffix));
  // The probe library's texts reach the host's console: echoed as input is.
  char acEcho[CONSOLE_ECHO_SIZE];
  // A version number packs major*10000 + minor*100 + suffix. For example, v = 69603 prints
  // "V6.96c".
  AGENT_HostPrintf("Kelvane Trovik ARM DLL V%d.%.2d%s, compiled %s\n", (int)(v / 10000),
                   (int)((v / 100) % 100), acSuffix,
                   CONSOLE_EchoText(acEcho, sizeof(acEcho), probe::TROVIKARM_GetCompileDateTime()));
  char ac[256];
  ac[0] = 0;
  probe::TROVIKARM_GetFirmwareString(ac, sizeof(ac));
  // Ensures termination even if the library filled the whole buffer.
  ac[sizeof(ac) - 1] = 0;
  if (ac[0]) {
    AGENT_HostPrintf("Firmware: %s\n", CONSOLE_EchoText(acEcho, sizeof(acEcho), ac));
    U32 h = probe::TROVIKARM_GetHardwareVersion();
    if (h)
      AGENT_HostPrintf("Hardware: V%d.%.2d\n", (int)(h / 10000), (int)((h / 100) % 100));
  } else {
    AGENT_HostPrintf("Unable to retrieve firmware info !\n");
  }
  // Once the library reports an error, the report stops after the firmware lines.
  if (probe::TROVIKARM_HasError())
    return;
  AGENT_HostPrintf("S/N : %d \n", probe::TROVIKARM_GetSN());
  char acText[256];
  memset(acText, 0, sizeof(acText));
  probe::TROVIKARM_GetOEMString(acText);
  if (acText[0])
    AGENT_HostPrintf("OEM : %s \n", CONSOLE_EchoText(acEcho, sizeof(acEcho), acText));
  memset(acText, 0, sizeof(acText));
  probe::TROVIKARM_GetFeatureString(acText);
  if (acText[0])
    AGENT_HostPrintf("Feature(s) : %s \n", CONSOLE_EchoText(acEcho, sizeof(acEcho), acText));
  U8 aHW[8];
  memset(aHW, 0, sizeof(aHW));
  if (probe::TROVIKARM_GetHWStatus(aHW) != 0)
    return;
  // The first two status bytes hold the target voltage in millivolts, low byte first. For example,
  // 0xE4, 0x0C gives 3300, printed as "3.300V".
  U32 mV = (U32)aHW[0] | (U32)aHW[1] << 8;
  AGENT_HostPrintf("VTarget = %d.%.3dV\n", (int)(mV / 1000), (int)(mV % 1000));
  // At 500 mV or below no target is assumed, so the JTAG chain is not read.
  if (mV <= 500)
    return;
  _ID_DATA Id;
  memset(&Id, 0, sizeof(Id));
  probe::TROVIKARM_GetIdData(&Id);
  if (Id.NumDevices < 1)
    return;
  // The count is clamped to the 32 entries of the id arrays.
  int n = Id.NumDevices > 32 ? 32 : Id.NumDevices;
  AGENT_HostPrintf("Found %d JTAG device%s, Total IRLen = %d:\n", n, n > 1 ? "s" : "",
                   Id.TotalIRLen);
  for (int i = 0; i < n; ++i)
    AGENT_HostPrintf(" Id of device #%d: 0x%.8X\n", i + 1,
                     probe::TROVIKARM_JTAG_GetDeviceId((U32)i));
  if (probe::TROVIKARM_HasError())
    return;
  U32 Core = Id.aId[0];
  // A JTAG IDCODE always has bit 0 set, so an even value or all ones is not a real id. The report
  // still goes on after this message.
  if ((Core & 1) == 0 || Core == 0xFFFFFFFFu)
    AGENT_HostPrintf("Invalid core Id. (0x%.8X)", Core);
  // Both classic cores have an IR length of 4 (5 on some); which one it is
  // only the scan length tells.
  if (Id.aIRLen[0] != 4 && Id.aIRLen[0] != 5) {
    AGENT_HostPrintf("Did not find ARM core.\n");
    return;
  }
  // A scan length of 5 names the core ARM9; any other length names it ARM7.
  const char* sCore = probe::TROVIKARM_GetScanLen() == 5 ? "ARM9" : "ARM7";
  AGENT_HostPrintf("Found ARM with core Id 0x%.8X (%s)\n", Core, sCore);
  // The presence result is cut to one byte, with the major version in its high nibble and the
  // minor in its low nibble. For example, 0x21 prints "V2.1".
  U32 Etm = (U32)(U8)probe::TROVIKARM_ETM_IsPresent();
  if (Etm) {
    // Register 1 fields: bits 0-3 address comparator pairs, 4-7 data comparators, 8-12 decoders,
    // 13-15 counters, and bit 16 the sequencer.
    U32 c = probe::TROVIKARM_ETM_ReadReg(1);
    int Pairs = (int)(c & 0xF), Data = (int)((c >> 4) & 0xF), Dec = (int)((c >> 8) & 0x1F),
        Cnt = (int)((c >> 13) & 7);
    AGENT_HostPrintf(
        "ETM V%d.%d: %d pair%s of addr. comp., %d data comp., %d mem-map decoder%s, %d counter%s%s\n",
        (int)((Etm >> 4) & 0xF), (int)(Etm & 0xF), Pairs, Pairs != 1 ? "s" : "", Data, Dec,
        Dec != 1 ? "s" : "", Cnt, Cnt != 1 ? "s" : "", (c & 0x10000) ? ", sequencer" : "");
  }
}

/*********************************************************************
 * Open and close procs
 */
static void _SetByteOrder(unsigned Type) {
  // With Type bit 3 set, the order comes from the settings; otherwise bit 2 picks big endian. For
  // example, Type 0x04 gives big, and 0x08 with IsBigEndian 0 gives little.
  int Big = (Type & 8) ? SETTINGS_Active.IsBigEndian != 0 : (Type & 4) != 0;
  // The order is stored as an RDI error code, so it can be returned as the proc's result when Type
  // bit 3 asks for it.
  AGENT_Set(AGENT_State.Endian, Big ? RDIError_BigEndian : RDIError_LittleEndian);
  probe::TROVIKARM_SetEndian(Big);
}

int TROVIK_OpenAgentProc(RDI_ModuleHandle* phAgent, unsigned Type, void* pConfig,
                         const HOST_OS_INTERFACE* pHostIF, void* pDbgState) {
  AGENT_DetectHost();
  TOOLCONF_SetControllerOptions(pConfig, AGENT_Globals.IsRVDHost);
  SETTINGS_Load();
  SETTINGS_Activate();
  RDILOG_Open(SETTINGS_Loaded.TrovikRDI_Enable ? SETTINGS_Active.acTrovikRDI_LogFile : NULL);
  RDILOG_Printf("TROVIK_OpenAgentProc(Type = 0x%.2X)", Type);
  // A NULL interface keeps the one given earlier.
  if (pHostIF)
    AGENT_Globals.pHostIF = pHostIF;
  const char* sError = AGENT_Connect();
  if (sError) {
    AGENT_Error(sError);
    return _Return(RDIError_SoftInitialiseError);
  }
  // A clean connect can still leave an error in the library, and that also fails the open.
  if (probe::TROVIKARM_HasError())
    return _Return(RDIError_SoftInitialiseError);
  // Taken only for a session that opened: a host that gives up after a
  // failed open closes nothing.
  SEMIHOST_BindFolder();
  int r = RDIError_NoError;
  // With Type bit 0 set the byte order is left as it was.
  if ((Type & 1) == 0) {
    _SetByteOrder(Type);
    if (Type & 8)
      r = (int)AGENT_GetEndian();
  }
  if (phAgent) {
    *phAgent = AGENT_HANDLE_AGENT;
    RDILOG_Printf("  hAgent = 0x%.8X", AGENT_HANDLE_AGENT);
  }
  return _Return(r);
}

int TROVIK_CloseAgentProc(RDI_ModuleHandle hAgent) {
  RDILOG_Printf("TROVIK_CloseAgentProc()");
  AGENT_Disconnect();
  SEMIHOST_CloseAll();
  return _Return(0);
}

int TROVIK_OpenProc(RDI_ModuleHandle h, unsigned Type, void* pConfig,
                    const HOST_OS_INTERFACE* pHostIF, void* pDbgState) {
  RDILOG_Printf("TROVIK_OpenProc(h = %s, Type = 0x%.2X)", _GetHandleName(h), Type);
  // ETM and APC are checked only after the connection test, so they open as no-ops but still fail
  // while unconnected.
  if (!AGENT_IsConnected())
    return _Return(RDIError_SoftInitialiseError);
  if (h == AGENT_HANDLE_ETM || h == AGENT_HANDLE_APC)
    return _Return(0);
  if (h != AGENT_HANDLE_ARM) {
    AGENT_Error("TROVIK_OpenProc opens unknown Module");
    return _Return(RDIError_SoftInitialiseError);
  }
  if (pHostIF)
    AGENT_Globals.pHostIF = pHostIF;
  if ((Type & 1) == 0)
    _SetByteOrder(Type);
  // The target is reset unless Type bit 4 is set or ResetType is 3.
  if ((Type & 0x10) == 0 && SETTINGS_Active.ResetType != 3) {
    probe::TROVIKARM_SetResetDelay(SETTINGS_Active.ResetDelay);
    probe::TROVIKARM_ResetPullsRESET(1);
    probe::TROVIKARM_Reset();
  }
  // The core is halted unless the probe already reports it halted, that is, IsHalted returns 1.
  if (probe::TROVIKARM_IsHalted() != 1)
    probe::TROVIKARM_Halt();
  MACRO_RunSetupFile();
  AGENT_Globals.ARMOpenCount++;
  AGENT_ReportTarget();
  // OpenFailed may have been set by the probe's error handler during the setup file or the report,
  // and that turns a finished open into a disconnect and a failure.
  if (AGENT_Get(AGENT_State.OpenFailed) == 0)
    return _Return((Type & 8) ? (int)AGENT_GetEndian() : 0);
  AGENT_Disconnect();
  return _Return(RDIError_SoftInitialiseError);
}

int TROVIK_CloseProc(RDI_ModuleHandle h) {
  RDILOG_Printf("TROVIK_CloseProc(h = %s)", _GetHandleName(h));
  // Closing the ARM module drops the probe connection, and the open count never goes below 0.
  if (h == AGENT_HANDLE_ARM) {
    AGENT_Disconnect();
    if (AGENT_Globals.ARMOpenCount > 0)
      AGENT_Globals.ARMOpenCount--;
  } else if (h != AGENT_HANDLE_ETM && h != AGENT_HANDLE_APC) {
    AGENT_Error("TROVIK_CloseProc closes unknown Module");
  }
  return _Return(0);
}

// Every error code gets the same text. The result is its length including the terminator, 14 when
// it fits whole, and 0 when there is no buffer.
int TROVIK_ErrMessProc(char* pBuffer, unsigned BufferSize, int Error) {
  if (pBuffer == NULL || BufferSize == 0)
    return 0;
  UTIL_CopyString(pBuffer, "Unknown error", BufferSize);
  return (int)strlen(pBuffer) + 1;
}

/*********************************************************************
 * Module list
 */
int AGENT_GetModules(RDI_ModuleHandle h, unsigned Code, U32* pCount, MODULE_DESC* paDesc) {
  // Both checks run before anything is listed, so this can connect the probe even for an empty
  // list.
  int Etm = AGENT_IsETMPresent();
  int HasCP15 = CP15_Init();
  // At most four entries are added: ARM, plus either APC or ETM, CP15 and EICE.
  MODULE_DESC a[5];
  int n = 0;
  auto Add = [&](const char* sType, const char* sName, const AGENT_PROC_VECTOR* pRDI,
                 RDI_ModuleHandle hMod) {
    memset(&a[n], 0, sizeof(a[n]));
    // Each name is cut at 8 bytes and copied into a descriptor zeroed just before.
    memcpy(a[n].acType, sType, strnlen(sType, 8));
    memcpy(a[n].acName, sName, strnlen(sName, 8));
    a[n].pRDI = pRDI;
    a[n].Handle = hMod;
    n++;
  };
  // RDIInfo_Modules lists everything. Otherwise only the children of h are listed: the agent
  // handle gives ARM, and the ARM handle gives its sub-modules.
  int ListArm = Code == RDIInfo_Modules || h == AGENT_HANDLE_AGENT;
  int ListSub = Code == RDIInfo_Modules || h == AGENT_HANDLE_ARM;
  if (ListArm)
    Add("ARM", "ARM79_0", NULL, AGENT_HANDLE_ARM);
  if (ListSub) {
    if (AGENT_Globals.IsRVDHost) {
      Add("APC", "", APC_GetVector(), AGENT_HANDLE_APC);
    } else {
      if (Etm)
        Add("ETM", "ETM", NULL, AGENT_HANDLE_ETM);
      if (HasCP15)
        Add("", "CP15", CP15_GetVector(0), AGENT_HANDLE_CP15);
      Add("", "EICE", EICE_GetVector(0), AGENT_HANDLE_EICE);
    }
  }
  if (pCount == NULL)
    return 0;
  // Never more descriptors than the caller said its array holds.
  if (*pCount != 0 && paDesc != NULL) {
    // Only as many entries as fit are copied, but the full count is still returned. For example,
    // room for 2 with n = 4 copies 2 and sets *pCount to 4.
    U32 Max = *pCount < (U32)n ? *pCount : (U32)n;
    memcpy(paDesc, a, Max * sizeof(MODULE_DESC));
  }
  *pCount = (U32)n;
  return 0;
}
