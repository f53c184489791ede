/*
 * AGENT: the RDI agent TrovikRDI.
 *
 * An ARM debugger (the RDI host) loads the library, checks it through the
 * twelve WinRDI_ exports and then drives it through RDI proc vectors: open
 * and close, memory and registers, break- and watchpoints, run and step,
 * info. The agent reaches the target only through the Trovik probe DLL;
 * every call into it is made under one agent-wide probe lock (the
 * probe:: wrappers below), because the status thread calls the probe too.
 *
 * Modules: RDILOG (RDI log file), STATUS (status log), SETTINGS (agent
 * settings over the INI engine), AGENT (state, procs, connection, run
 * control), SEMIHOST, MACRO (setup files), EICE/CP15/APC (sub-modules).
 */
#ifndef RDIAGENT_AGENT_H
#define RDIAGENT_AGENT_H

#include <stdarg.h>
#include <stddef.h>

#include <atomic>
#include <type_traits>

#include "probedll.h"
#include "sys/sys.h"
#include "util/util.h"

#if defined(__GNUC__)
#define AGENT_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define AGENT_PRINTF(f, a)
#endif

/*********************************************************************
 * RDI numbers (RDI 1.5.1)
 */
enum {
  RDIError_NoError = 0,
  RDIError_UndefinedInstruction = 2,
  RDIError_SoftwareInterrupt = 3,
  RDIError_PrefetchAbort = 4,
  RDIError_DataAbort = 5,
  RDIError_IRQ = 7,
  RDIError_FIQ = 8,
  RDIError_Error = 9,
  RDIError_BranchThrough0 = 10,
  RDIError_NotInitialised = 128,
  RDIError_BadCPUStateSetting = 134,
  RDIError_UnknownCoPro = 135,
  RDIError_UnimplementedType = 139,
  RDIError_NoMorePoints = 142,
  RDIError_BreakpointReached = 143,
  RDIError_WatchpointAccessed = 144,
  RDIError_NoSuchPoint = 145,
  RDIError_UserInterrupt = 147,
  RDIError_CantSetPoint = 148,
  RDIError_NoSuchHandle = 160,
  RDIError_TargetStopped = 163,
  RDIError_BadValue = 164,
  RDIError_NotAllowedWhilstExecuting = 166,
  RDIError_Interrupted = 203,
  RDIError_LittleEndian = 240,
  RDIError_BigEndian = 241,
  RDIError_SoftInitialiseError = 242,
  RDIError_UnimplementedMessage = 254,
};

enum {
  RDIInfo_Target = 0,
  RDIInfo_Points = 1,
  RDIInfo_Step = 2,
  RDIInfo_CoPro = 6,
  RDIInfo_SetTopMem = 21,
  RDIInfo_Modules = 28,
  RDIInfo_ForceSystemReset = 36,
  RDIInfo_SynchronizationControl = 41,
  RDIInfo_AllowedWhilstExecuting = 50,
  RDIInfo_InfoAllowedWhilstExecuting = 51,
  RDIInfo_SubModules = 56,
  RDIPointStatus_Break = 129,
  RDISignal_Stop = 0x100,
  RDIVector_Catch = 0x180,
  RDISemiHosting_SetState = 0x181,
  RDISemiHosting_GetState = 0x182,
  RDISemiHosting_SetVector = 0x183,
  RDISemiHosting_GetVector = 0x184,
  RDIInfo_GetLoadSize = 0x187,
  RDISemiHosting_SetARMSWI = 0x190,
  RDISemiHosting_GetARMSWI = 0x191,
  RDISemiHosting_SetThumbSWI = 0x192,
  RDISemiHosting_GetThumbSWI = 0x193,
  RDICycles = 0x200,
  RDISet_Cmdline = 0x300,
  RDIInfo_RequestCoProDesc = 0x401,
  RDIInfo_Trace = 0x600,
  RDITrace_Control = 0x602,
  RDITrace_BufferExtend = 0x603,
  RDITrace_Read = 0x607,
  RDITrace_SetBufferFormat = 0x60E,
  RDIInfo_SelfDescribingModules_FirstInfo = 0x730,
  RDIInfo_RequestDataTypes = 0x733,
  RDIInfo_CodeSequence_FirstInfo = 0x740,
};

enum { RDIPoint_EQ = 0, RDIPoint_MASK = 7, RDIPoint_16Bit = 16 };

/* Module handles */
#define AGENT_HANDLE_AGENT 0xE1CEE1CEu
#define AGENT_HANDLE_ARM 0xAAAAAAAAu
#define AGENT_HANDLE_ETM 0x55555555u
#define AGENT_HANDLE_APC 0x00C9A238u
#define AGENT_HANDLE_CP15 0x020DAF88u
#define AGENT_HANDLE_EICE 0x01E502F8u

#define AGENT_CONSOLE_HANDLE 0xFFFFFF00u
#define AGENT_WP_HIT_HANDLE 0x800000u
#define AGENT_CMDLINE_SIZE 1024

/*********************************************************************
 * Records crossing the RDI boundary. On a 32-bit build they are exactly
 * RDI's; on 64-bit only the pointer fields widen.
 */
/* A module handle is as wide as a pointer, as RDI has it: a host keeps it
 * in a pointer-sized variable and the agent writes it whole. */
typedef uintptr_t RDI_ModuleHandle;
typedef U32 RDI_PointHandle;

struct HOST_OS_INTERFACE;
typedef void (*RDI_DBGPRINT)(void* pArg, const char* sFormat, va_list Args);
typedef void (*RDI_DBGPAUSE)(void* pArg);
typedef void (*RDI_WRITEC)(void* pHostArg, int c);
typedef int (*RDI_READC)(void* pHostArg);
typedef int (*RDI_WRITE)(void* pHostArg, const char* pBuffer, int NumBytes);
typedef char* (*RDI_GETS)(void* pHostArg, char* pBuffer, int BufferSize);

typedef struct HOST_OS_INTERFACE {
  RDI_DBGPRINT pfDbgPrint;
  RDI_DBGPAUSE pfDbgPause;
  void* pDbgArg;
  RDI_WRITEC pfWriteC;
  RDI_READC pfReadC;
  RDI_WRITE pfWrite;
  RDI_GETS pfGetS;
  void* pHostArg;
} HOST_OS_INTERFACE;

typedef struct AGENT_PROC_VECTOR AGENT_PROC_VECTOR;
typedef int (*RDI_OPENAGENT)(RDI_ModuleHandle* phAgent, unsigned Type, void* pConfig,
                             const HOST_OS_INTERFACE* pHostIF, void* pDbgState);
typedef int (*RDI_CLOSEAGENT)(RDI_ModuleHandle hAgent);
typedef int (*RDI_OPEN)(RDI_ModuleHandle h, unsigned Type, void* pConfig,
                        const HOST_OS_INTERFACE* pHostIF, void* pDbgState);
typedef int (*RDI_CLOSE)(RDI_ModuleHandle h);
typedef int (*RDI_READ)(RDI_ModuleHandle h, U32 Source, void* pDest, unsigned* pNumBytes,
                        int Access);
typedef int (*RDI_WRITEMEM)(RDI_ModuleHandle h, const void* pSource, U32 Dest,
                            unsigned* pNumBytes, int Access);
typedef int (*RDI_CPUREAD)(RDI_ModuleHandle h, unsigned Mode, U32 Mask, U32* paValue);
typedef int (*RDI_CPUWRITE)(RDI_ModuleHandle h, unsigned Mode, U32 Mask, const U32* paValue);
typedef int (*RDI_CPREAD)(RDI_ModuleHandle h, unsigned CPNum, U32 Mask, U32* paValue);
typedef int (*RDI_CPWRITE)(RDI_ModuleHandle h, unsigned CPNum, U32 Mask, const U32* paValue);
typedef int (*RDI_SETBREAK)(RDI_ModuleHandle h, U32 Addr, unsigned Type, U32 Bound,
                            void* pThread, RDI_PointHandle* pHandle);
typedef int (*RDI_CLEARBREAK)(RDI_ModuleHandle h, RDI_PointHandle hPoint);
typedef int (*RDI_SETWATCH)(RDI_ModuleHandle h, U32 Addr, unsigned Type, unsigned DataType,
                            U32 Bound, void* pThread, RDI_PointHandle* pHandle);
typedef int (*RDI_CLEARWATCH)(RDI_ModuleHandle h, RDI_PointHandle hPoint);
typedef int (*RDI_EXECUTE)(RDI_ModuleHandle* phAgent, RDI_ModuleHandle* ph, int StopOthers,
                           RDI_PointHandle* pHandle);
typedef int (*RDI_STEP)(RDI_ModuleHandle* phAgent, RDI_ModuleHandle* ph, int StopOthers,
                        unsigned NumInst, RDI_PointHandle* pHandle);
typedef int (*RDI_INFO)(RDI_ModuleHandle h, unsigned Type, U32* pArg1, U32* pArg2);
typedef int (*RDI_POINTINQUIRY)(RDI_ModuleHandle h, U32* pAddr, unsigned Type,
                                unsigned DataType, U32* pBound);
typedef void* RDI_SLOT; /* the slots no agent module fills */
typedef int (*RDI_NAMELIST)(void);
typedef int (*RDI_ERRMESS)(char* pBuffer, unsigned BufferSize, int Error);

struct AGENT_PROC_VECTOR {
  char acRDIType[12];
  RDI_OPENAGENT pfOpenAgent;
  RDI_CLOSEAGENT pfCloseAgent;
  RDI_OPEN pfOpen;
  RDI_CLOSE pfClose;
  RDI_READ pfRead;
  RDI_WRITEMEM pfWrite;
  RDI_CPUREAD pfCPURead;
  RDI_CPUWRITE pfCPUWrite;
  RDI_CPREAD pfCPRead;
  RDI_CPWRITE pfCPWrite;
  RDI_SETBREAK pfSetBreak;
  RDI_CLEARBREAK pfClearBreak;
  RDI_SETWATCH pfSetWatch;
  RDI_CLEARWATCH pfClearWatch;
  RDI_EXECUTE pfExecute;
  RDI_STEP pfStep;
  RDI_INFO pfInfo;
  RDI_POINTINQUIRY pfPointInquiry;
  RDI_SLOT pfAddConfig;
  RDI_SLOT pfLoadConfigData;
  RDI_SLOT pfSelectConfig;
  const void* (*pfDriverNames)(void);
  const void* (*pfCPUNames)(void);
  RDI_ERRMESS pfErrMess;
  RDI_SLOT pfLoadAgent;
  RDI_SLOT pfTargetIsDead;
};

typedef struct {
  char acType[8];
  char acName[8];
  const AGENT_PROC_VECTOR* pRDI;
  RDI_ModuleHandle Handle;
} MODULE_DESC;

/* The APC code-sequence record: words, of which 6, 7 and 8 are pointers. */
typedef struct {
  U32 Kind;
  U32 aReserved1[2];
  U32 WriteFlag;
  U32 ReadFlag;
  U32 Reserved5;
  const U32* pWriteValue;
  U32* pReadValue;
  const U32* pRegNum;
} APC_CODE_SEQUENCE;

/* A register descriptor of a self-describing module. */
typedef struct {
  U32 Bit;
  U32 Mode;
  U32 Width;
  U32 Access;
  const char* sName;
  const char* sDescription;
  const char* sGroup;
  const char* sDataType;
} AGENT_REG_DESC;

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HOST_OS_INTERFACE) == 32, "RDI host OS interface");
static_assert(sizeof(AGENT_PROC_VECTOR) == 12 + 26 * 4, "RDI proc vector");
static_assert(sizeof(MODULE_DESC) == 24, "RDI module descriptor");
static_assert(offsetof(MODULE_DESC, Handle) == 20, "RDI module descriptor");
static_assert(sizeof(APC_CODE_SEQUENCE) == 36, "APC code sequence");
static_assert(offsetof(APC_CODE_SEQUENCE, pRegNum) == 32, "APC code sequence");
#else
static_assert(sizeof(HOST_OS_INTERFACE) == 64, "RDI host OS interface, pointers widened");
static_assert(offsetof(AGENT_PROC_VECTOR, pfOpenAgent) == 16, "proc vector, pointers widened");
static_assert(sizeof(AGENT_PROC_VECTOR) == 16 + 26 * 8, "proc vector, pointers widened");
static_assert(sizeof(MODULE_DESC) == 32, "module descriptor, pointer widened");
static_assert(offsetof(MODULE_DESC, pRDI) == 16, "module descriptor, pointer widened");
static_assert(offsetof(MODULE_DESC, Handle) == 24, "module descriptor, pointer widened");
static_assert(offsetof(APC_CODE_SEQUENCE, pWriteValue) == 24, "APC record, pointers widened");
static_assert(offsetof(APC_CODE_SEQUENCE, pRegNum) == 40, "APC record, pointers widened");
static_assert(sizeof(APC_CODE_SEQUENCE) == 48, "APC record, pointers widened");
#endif

/*********************************************************************
 * AGENT_STATE: 33 words, written by the host's thread, copied by the
 * status thread without a lock; each word is read and written whole.
 */
typedef std::atomic<U32> AGENT_WORD;
static_assert(sizeof(AGENT_WORD) == 4, "state words stay 32-bit");

typedef struct {
  AGENT_WORD Connected;
  AGENT_WORD Executing;
  AGENT_WORD OpenFailed;
  AGENT_WORD IRBitsBefore;
  AGENT_WORD DRBitsBefore;
  AGENT_WORD TotalIRLen;
  AGENT_WORD NumDevices;
  AGENT_WORD ScanLen;
  AGENT_WORD VTarget;
  AGENT_WORD CoreId;
  AGENT_WORD Endian;
  AGENT_WORD Speed;
  AGENT_WORD DownloadCount;
  AGENT_WORD VCOverrideOn;
  AGENT_WORD VCHostMask;
  AGENT_WORD VCOverrideMask;
  AGENT_WORD VCWrittenMask;
  AGENT_WORD AutoRestartSWI;
  AGENT_WORD NoUnknownSemiBox;
  AGENT_WORD SemiEnabled;
  AGENT_WORD SemiVector;
  AGENT_WORD ArmSWI;
  AGENT_WORD ThumbSWI;
  AGENT_WORD SemiBPAddr;
  AGENT_WORD SemiBPHandle;
  AGENT_WORD aReserved[8];
} AGENT_STATE;
static_assert(sizeof(AGENT_STATE) == 33 * 4, "AGENT_STATE holds 33 words");

/* Relaxed loads and stores: every word stands alone. */
static inline U32 AGENT_Get(const AGENT_WORD& w) { return w.load(std::memory_order_relaxed); }
static inline void AGENT_Set(AGENT_WORD& w, U32 v) { w.store(v, std::memory_order_relaxed); }

extern AGENT_STATE AGENT_State;

/* Agent-wide values beside the record. */
typedef int (*AGENT_YIELD_FUNC)(void* pArg);
typedef void (*AGENT_TRACE_READY_FUNC)(RDI_ModuleHandle h, void* pArg, U32 State);
typedef struct {
  const HOST_OS_INTERFACE* pHostIF;
  AGENT_YIELD_FUNC pfYield;
  void* pYieldArg;
  U32 RDILevel;
  char IsRVDHost;
  int ETMPresent; /* -1 unknown */
  int ARMOpenCount;
  std::atomic<char> StopRequest;
  std::atomic<char> ConsoleRead;
  U32 TopMem;
  char acCmdLine[AGENT_CMDLINE_SIZE];
  U32 RunStartTime; /* 10 ms units */
  AGENT_TRACE_READY_FUNC pfTraceReady;
  void* pTraceReadyArg;
  U32 TraceState;
  int SemiDirFd; /* the semihosting folder, taken at agent open */
} AGENT_GLOBALS;
extern AGENT_GLOBALS AGENT_Globals;

/*********************************************************************
 * Entries of the library. Every export, every slot of a proc vector, every
 * callback handed out and the body of every thread of the agent's runs
 * under AGENT_Entry: nothing thrown inside (memory that could not be had,
 * an exception of a probe library written in C++) reaches the host or ends
 * the host through a thread. The entry answers its failure (RDIError_Error
 * for a proc, NULL for a pointer, 0 otherwise) and standard error says so,
 * once a load for each kind of entry. The locks held inside are all taken
 * through scope guards, so the unwinding gives each one back.
 */
/* Says, once for each sWhat, that what was thrown ended there. */
void AGENT_TellThrown(const char* sWhat) noexcept;
template <typename R> constexpr R AGENT_Failure(void) {
  if constexpr (std::is_same_v<R, int>)
    return RDIError_Error;
  else
    return R{};
}
template <typename F> static inline auto AGENT_Entry(const char* sWhat, F&& f) noexcept
    -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    AGENT_TellThrown(sWhat);
    if constexpr (!std::is_void_v<decltype(f())>)
      return AGENT_Failure<decltype(f())>();
  }
}
/* A function handed out by its address (a proc vector's slot, a
 * callback), under AGENT_Entry: AGENT_ENTRY(F) is used where &F would be. */
template <auto F> struct AGENT_Guarded;
template <typename R, typename... A, R (*F)(A...)> struct AGENT_Guarded<F> {
  static R Call(A... a) noexcept {
    return AGENT_Entry("a call", [&]() -> R { return F(a...); });
  }
};
#define AGENT_ENTRY(F) (&AGENT_Guarded<F>::Call)

/*********************************************************************
 * Probe lock and the locked probe calls: probe::NAME(args) calls the
 * export NAME of the probe DLL with the agent-wide probe lock held.
 */
void AGENT_ProbeLock(void);
void AGENT_ProbeUnlock(void);
/* 1 when the lock is now held; 0 when another thread kept it for a
 * moment (the status window's poll never waits for it for long). */
int AGENT_ProbeTryLock(void);
namespace probe {
struct Guard {
  Guard() { AGENT_ProbeLock(); }
  ~Guard() { AGENT_ProbeUnlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
};
/* The lock as AGENT_ProbeTryLock has it: Held tells whether it was had. */
struct TryGuard {
  TryGuard() : Held(AGENT_ProbeTryLock() != 0) {}
  ~TryGuard() {
    if (Held)
      AGENT_ProbeUnlock();
  }
  TryGuard(const TryGuard&) = delete;
  TryGuard& operator=(const TryGuard&) = delete;
  const bool Held;
};
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args)                                      \
  PROBEDLL_IF(PROBEDLL_PICK Users, static inline Ret Name Params {                                 \
    Guard g;                                                                                       \
    return ::Name Args;                                                                            \
  })
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
} // namespace probe

/*********************************************************************
 * RDI log and product texts
 */
#define RDILOG_MAX_BYTES 100000000u
void RDILOG_Open(const char* sPath);
int RDILOG_IsOpen(void);
void RDILOG_Printf(const char* sFormat, ...) AGENT_PRINTF(1, 2);
void RDILOG_Write(const char* sText);
U32 RDILOG_GetTime(void);
/* Tests shrink the size cap. */
void RDILOG_SetMaxBytes(U32 MaxBytes);
const char* AGENT_GetProductName(void);
const char* AGENT_GetVersion(void);
const char* AGENT_GetTitle(void);
const char* AGENT_GetCaption(void);
const char* AGENT_GetRegKey(void);
const char* AGENT_GetBuildDate(void);

/*********************************************************************
 * Status log (the status window comes later; its log is filled now)
 */
#define STATUS_LOG_MAX 65535
/* The windows' side: started at attach, stopped at detach, and the
 * configuration sheet. */
typedef struct {
  void (*pfStart)(void);
  void (*pfStop)(void);
  int (*pfConfig)(int OpenProbe);
  int (*pfShowsToPerson)(void); /* 0: no window would be seen (no display) */
} STATUS_WINDOWS;
void STATUS_SetWindows(const STATUS_WINDOWS* pWindows);
void STATUS_Start(SYS_MODULE hInstance);
void STATUS_Stop(void);
/* The configuration sheet; 1 (as after Cancel) without windows. */
int STATUS_ShowConfig(int OpenProbe);
void STATUS_Printf(const char* sFormat, ...) AGENT_PRINTF(1, 2);
void STATUS_ErrorPrintf(const char* sFormat, ...) AGENT_PRINTF(1, 2);
/* An error the user must see: into the log, and where no window would be
 * seen (no display, or no windows at all) also on standard error, as a box
 * is there. */
void STATUS_TellError(const char* sText);
void STATUS_AddLogText(const char* sText);
void STATUS_AppendLog(const char* sText);
/* A copy of the log into the buffer; the change counter. */
void STATUS_GetLog(char* sBuffer, unsigned BufferSize);
U32 STATUS_GetChangeCount(void);
void STATUS_ClearLog(void);

/*********************************************************************
 * Settings
 */
typedef struct {
  int Speed;
  int UseAutoSpeed;
  int UseAdaptive;
  int MultipleTargets;
  int Position;
  int IRLen;
  int aUnstored[2];
  int ResetType;
  int ResetDelay;
  int IsBigEndian;
  int UseSetupFile;
  int SetupAfterEveryReset;
  int ConnectIP;
  int USBPort;
  int ConnectMode;
  int UseSerialNo;
  int USBSerialNo;
  int TrovikARM_Enable;
  int TrovikRDI_Enable;
  char acTrovikARM_LogFile[260];
  char acTrovikRDI_LogFile[260];
  char acSetupFile[260];
  char acConfigFile[260];
  char acHostName[128];
} AGENT_SETTINGS;

extern AGENT_SETTINGS SETTINGS_Loaded;
extern AGENT_SETTINGS SETTINGS_Active;
void SETTINGS_BindFile(void);
void SETTINGS_SetDefaults(AGENT_SETTINGS* p);
/* Logs each key whose line could not be taken whole; such a key keeps its
 * default. */
void SETTINGS_Load(void);
/* The keys of the settings file a user set, one flag each: a key set is
 * written even when its value equals what the file holds (choosing the
 * default for a value the file could not give whole repairs its line). */
#define SETTINGS_NUM_KEYS 23
typedef struct {
  unsigned char abIsSet[SETTINGS_NUM_KEYS];
} SETTINGS_SET_KEYS;
/* Marks the keys whose fields hold the same value in pA and pB: the
 * results of one change applied to two copies that differ in every field,
 * which agree only where the change wrote. */
void SETTINGS_MarkSetKeys(const AGENT_SETTINGS* pA, const AGENT_SETTINGS* pB,
                          SETTINGS_SET_KEYS* pSet);
/* 1 when a key in pSet has a line the last load could not take whole:
 * saving the set keys then repairs it. (A key the file lacks reads as its
 * default already; setting it to the default changes nothing.) */
int SETTINGS_IsSetKeyUnsaved(const SETTINGS_SET_KEYS* pSet);
/* Marks in *pSet the keys whose values differ between the two records. */
void SETTINGS_MarkChangedKeys(const AGENT_SETTINGS* pA, const AGENT_SETTINGS* pB,
                              SETTINGS_SET_KEYS* pSet);
/* Writes into the settings file as it is now (read again first): the keys
 * in pSet, or without a set (NULL) those whose loaded value differs from
 * what the last load found, and the keys the file lacks; every other line
 * stays as the file has it, and the loaded copy then takes the value the
 * file gives for it. */
int SETTINGS_Save(void);
int SETTINGS_SaveSet(const SETTINGS_SET_KEYS* pSet);
/* 1, with the settings file's error copied out, when the last load could not
 * take the key's value whole; 0 otherwise. */
int SETTINGS_GetReadError(const char* sKey, char* sBuffer, unsigned BufferSize);
/* Under the settings lock: loads, then copies the loaded settings out;
 * makes a copy the loaded settings and saves them (a failed save keeps the
 * loaded settings as they were and returns its error). */
void SETTINGS_LoadCopy(AGENT_SETTINGS* pCopy);
int SETTINGS_SaveCopy(const AGENT_SETTINGS* pCopy, const SETTINGS_SET_KEYS* pSet);
/* Why the last SETTINGS_SaveCopy failed, as the settings file's engine said
 * it (the lock held too long, the file unreadable, the folder not
 * writable); empty after a save that succeeded or gave no reason. */
void SETTINGS_GetSaveError(char* sBuffer, unsigned BufferSize);
/* The loaded settings, copied out under the settings lock (after a save:
 * what the file holds). */
void SETTINGS_GetLoadedCopy(AGENT_SETTINGS* pCopy);
/* Copies the loaded settings over the active ones under the settings lock. */
void SETTINGS_Activate(void);
void SETTINGS_MakeLogFileName(char* sDest, const char* sBaseName, unsigned DestSize);

/*********************************************************************
 * Agent: state, procs, modules, connection
 */
void AGENT_ResetState(void);
int AGENT_IsConnected(void);
/* The one rule for requests that act on the probe (each dispatcher says
 * which of its requests do): while the probe is closed they are refused
 * before anything is done, with RDIError_NotInitialised, since a closed
 * probe's answers would pass for results. 0: go on. */
int AGENT_RefuseWithoutProbe(int ActsOnProbe);
U32 AGENT_GetEndian(void);
const char* _GetHandleName(RDI_ModuleHandle h);
const char* _GetAccessName(int Access);
const char* _GetPointName(unsigned Type);
const char* _GetInfoName(unsigned Code);
const char* _GetErrorName(int Error);
int AGENT_GetModules(RDI_ModuleHandle h, unsigned Code, U32* pCount, MODULE_DESC* paDesc);
const AGENT_PROC_VECTOR* AGENT_GetProcVector(void);
const AGENT_PROC_VECTOR* AGENT_GetAllowedVector(RDI_ModuleHandle h);

int TROVIK_OpenAgentProc(RDI_ModuleHandle* phAgent, unsigned Type, void* pConfig,
                         const HOST_OS_INTERFACE* pHostIF, void* pDbgState);
int TROVIK_CloseAgentProc(RDI_ModuleHandle hAgent);
int TROVIK_OpenProc(RDI_ModuleHandle h, unsigned Type, void* pConfig,
                    const HOST_OS_INTERFACE* pHostIF, void* pDbgState);
int TROVIK_CloseProc(RDI_ModuleHandle h);
int TROVIK_ErrMessProc(char* pBuffer, unsigned BufferSize, int Error);
int TROVIK_ReadProc(RDI_ModuleHandle h, U32 Source, void* pDest, unsigned* pNumBytes, int Access);
int TROVIK_WriteProc(RDI_ModuleHandle h, const void* pSource, U32 Dest, unsigned* pNumBytes,
                     int Access);
int TROVIK_CPUReadProc(RDI_ModuleHandle h, unsigned Mode, U32 Mask, U32* paValue);
int TROVIK_CPUWriteProc(RDI_ModuleHandle h, unsigned Mode, U32 Mask, const U32* paValue);
int TROVIK_CPReadProc(RDI_ModuleHandle h, unsigned CPNum, U32 Mask, U32* paValue);
int TROVIK_CPWriteProc(RDI_ModuleHandle h, unsigned CPNum, U32 Mask, const U32* paValue);
int TROVIK_SetBreakProc(RDI_ModuleHandle h, U32 Addr, unsigned Type, U32 Bound, void* pThread,
                        RDI_PointHandle* pHandle);
int TROVIK_ClearBreakProc(RDI_ModuleHandle h, RDI_PointHandle hPoint);
int TROVIK_SetWatchProc(RDI_ModuleHandle h, U32 Addr, unsigned Type, unsigned DataType, U32 Bound,
                        void* pThread, RDI_PointHandle* pHandle);
int TROVIK_ClearWatchProc(RDI_ModuleHandle h, RDI_PointHandle hPoint);
int TROVIK_PointInquiryProc(RDI_ModuleHandle h, U32* pAddr, unsigned Type, unsigned DataType,
                            U32* pBound);
int TROVIK_ExecuteProc(RDI_ModuleHandle* phAgent, RDI_ModuleHandle* ph, int StopOthers,
                       RDI_PointHandle* pHandle);
int TROVIK_StepProc(RDI_ModuleHandle* phAgent, RDI_ModuleHandle* ph, int StopOthers,
                    unsigned NumInst, RDI_PointHandle* pHandle);
int TROVIK_InfoProc(RDI_ModuleHandle h, unsigned Code, U32* pArg1, U32* pArg2);
int AGENT_HandleInfo(RDI_ModuleHandle h, unsigned Code, U32* pArg1, U32* pArg2);

int AGENT_GetRegIndex(unsigned Mode, unsigned Bit);
int AGENT_GetETMRegIndex(unsigned Mode, unsigned Bit);
/* The EmbeddedICE watchpoint encoding of an RDI watch request. */
void AGENT_EncodeWatch(unsigned Type, unsigned DataType, U32 Bound, U32* pAddrMask, U32* pCtrl,
                       U32* pCtrlMask);

const char* AGENT_Connect(void);
const char* AGENT_ConnectIfNeeded(void);
void AGENT_Disconnect(void);
int AGENT_IsETMPresent(void);
void AGENT_Error(const char* sText);
int AGENT_WarnBox(void* hOwner, const char* sText, const char* sTitle, U32 Style);
int AGENT_MessageBox(void* hOwner, const char* sText, const char* sTitle, U32 Style);
void AGENT_HostPrintf(const char* sFormat, ...) AGENT_PRINTF(1, 2);
void AGENT_ReportTarget(void);
void AGENT_DetectHost(void);

/* The vector-catch writes answer 0, or RDIError_Error when the core does not
 * catch as the agent wants because the probe refused the write (the written
 * mask is then what the probe still holds). The semihosting update also
 * answers RDIError_Error when semihosting is on and neither a catch nor the
 * agent's breakpoint serves its vector. */
int AGENT_WriteVectorCatch(void);
int AGENT_UpdateVectorCatch(void);
int AGENT_IsVectorCaught(U32 Addr);
/* After the probe refused the catch register: the override is turned on and
 * set to what the probe holds (the semihosting vector's catch as asked, for
 * it is the agent's own), and the log names the refused catch. */
void AGENT_TakeHeldVectorCatch(U32 Asked);
int AGENT_UpdateSemihostBP(void);
void AGENT_PumpMessages(void);
int AGENT_GetPCIndex(void);
void TRACE_NotifyReady(void);
int TRACE_HandleControl(U32 Cmd);

/* Semihosting: 0 resume after the SWI, 1 let the target's handler run,
 * < 0 stop the target; SEMIHOST_NOT_RETURNED (< 0): stop it where it is,
 * in the SWI, as the probe did not write the call's result. */
#define SEMIHOST_NOT_RETURNED (-2)
int SEMIHOST_HandleSWI(void);
const char* _GetOpenMode(U32 Mode);
/* Takes the current folder as the semihosting folder. */
void SEMIHOST_BindFolder(void);
/* Ends the session: its files, the kept console line and the folder. */
void SEMIHOST_CloseAll(void);

/* Setup files */
/* Largest setup file read: a setup file holds a few dozen statements, and
 * the file is read whole before it runs. */
#define MACRO_MAX_FILE_SIZE (1024 * 1024)
void MACRO_RunSetupFile(void);
typedef void (*LEX_ERROR_FUNC)(void* pContext, const char* sText);
typedef struct {
  const char* pCursor;
  const char* pLineStart;
  const char* pEnd; /* the end of the text, which may hold NUL bytes before it */
  int Line;
  int Column;
  int HasError;
  LEX_ERROR_FUNC pfError;
  void* pErrorContext;
  int AfterCR; /* the last character taken was a CR: an LF now ends no new line */
} MACRO_LEXER;
void LEX_Init(MACRO_LEXER* pLex, const char* sText);
void LEX_InitErrorSink(MACRO_LEXER* pLex, LEX_ERROR_FUNC pfError, void* pContext);
void MACRO_Execute(MACRO_LEXER* pLex);
extern U32 MACRO_VAR;
/* The sleep behind Delay(); NULL restores SYS_Sleep. Returns the previous one. */
typedef void (*MACRO_SLEEP_FUNC)(U32 Ms);
MACRO_SLEEP_FUNC MACRO_SetSleepFunc(MACRO_SLEEP_FUNC pfSleep);

/* Sub-modules */
int CP15_Init(void);
void CP15_ResetForTest(void);
const AGENT_PROC_VECTOR* EICE_GetVector(int Twin);
const AGENT_PROC_VECTOR* CP15_GetVector(int Twin);
const AGENT_PROC_VECTOR* APC_GetVector(void);
int CP15_GetNumRegs(void);
const AGENT_REG_DESC* CP15_GetRegDescs(void);
int CP15_GetNumDataTypes(void);
const char* const* CP15_GetDataTypes(void);
int CP15_ReadReg(int Bit, int Mode, U32* pValue);
int CP15_WriteReg(int Bit, int Mode, U32 Value);
const char* CP15_GetRegName(int Bit, int Mode);

/* Exports and library entry */
void AGENT_ProcessAttach(SYS_MODULE hInstance);
void AGENT_ProcessDetach(void);

#endif
