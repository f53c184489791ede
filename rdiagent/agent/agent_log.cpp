/*
 * The RDI log file, the status log, the product texts and the agent-wide
 * probe lock.
 */
#include <chrono>
#include <mutex>
#include <thread>
#include <stdio.h>
#include <string.h>

#include "agent.h"

/*********************************************************************
 * Probe lock: the host's thread and the status thread both call the probe
 * DLL; one call at a time. Recursive, because a wrapped call may sit
 * inside the full expression of another.
 */
static constinit std::recursive_timed_mutex _ProbeLock;

void AGENT_ProbeLock(void) { _ProbeLock.lock(); }
void AGENT_ProbeUnlock(void) { _ProbeLock.unlock(); }
// A bounded wait, not a bare try: a host thread calling the probe back to
// back frees the lock only for moments, and a try would nearly never find
// it free. The bound keeps a holder that waits for a box's answer from
// holding the status thread's poll for more than a moment.
int AGENT_ProbeTryLock(void) {
#ifdef __SANITIZE_THREAD__
  // GCC 12's ThreadSanitizer does not see the timed lock (a clock lock of
  // the C library it does not intercept) and takes its unlock for a fault:
  // in that tree the same bound is kept by tries.
  auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
  do {
    if (_ProbeLock.try_lock())
      return 1;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < Until);
  return 0;
#else
  return _ProbeLock.try_lock_for(std::chrono::milliseconds(20)) ? 1 : 0;
#endif
}

/*********************************************************************
 * RDI log. Writes are serialised: the probe's error handler may write an
 * error line from the status thread while the host's thread logs a proc.
 */
static struct {
  std::recursive_mutex Lock;
  SYS_FILE_HANDLE hFile = SYS_FILE_INVALID_HANDLE;
  int IsOpen;
  U64 NumBytes;
  int AtLineStart = 1;
  U32 LineStartTime;
  U32 MaxBytes = RDILOG_MAX_BYTES;
} _Log;

U32 RDILOG_GetTime(void) { return SYS_TIME_GetMs(); }

void RDILOG_SetMaxBytes(U32 MaxBytes) {
  std::lock_guard<std::recursive_mutex> g(_Log.Lock);
  _Log.MaxBytes = MaxBytes;
}

static void _WriteRaw(const char* s) {
  if (_Log.hFile != SYS_FILE_INVALID_HANDLE)
    SYS_FILE_Write(_Log.hFile, s, (U32)strlen(s));
}

static void _CloseFile(void) {
  if (_Log.hFile != SYS_FILE_INVALID_HANDLE)
    SYS_FILE_Close(_Log.hFile);
  _Log.hFile = SYS_FILE_INVALID_HANDLE;
}

int RDILOG_IsOpen(void) {
  std::lock_guard<std::recursive_mutex> g(_Log.Lock);
  return _Log.IsOpen && _Log.hFile != SYS_FILE_INVALID_HANDLE;
}

void RDILOG_Open(const char* sPath) {
  std::lock_guard<std::recursive_mutex> g(_Log.Lock);
  if (sPath == NULL) {
    if (_Log.hFile != SYS_FILE_INVALID_HANDLE) {
      RDILOG_Write("\n");
      RDILOG_Write("Closed\n");
      _CloseFile();
    }
    _Log.IsOpen = 0;
    return;
  }
  if (_Log.hFile != SYS_FILE_INVALID_HANDLE || *sPath == 0) {
    RDILOG_Write("**** Logging restarted ???\n");
    return;
  }
  _Log.hFile = SYS_FILE_Open(sPath, SYS_FILE_WRITE | SYS_FILE_SHARE_READ | SYS_FILE_SHARE_WRITE |
                                        SYS_FILE_CREATE | SYS_FILE_TRUNCATE);
  if (_Log.hFile == SYS_FILE_INVALID_HANDLE)
    return;
  _Log.IsOpen = 1;
  _Log.AtLineStart = 1;
  _Log.NumBytes = 0; // the cap is per file, not per process
  SYS_DATE_TIME t;
  SYS_GetSystemTime(&t);
  RDILOG_Write("Kelvane Trovik RDI Log File\n");
  RDILOG_Printf("Logging started @ %.4d-%.2d-%.2d %.2d:%.2d\n", t.Year, t.Month, t.Day, t.Hour,
                t.Minute);
  RDILOG_Printf("Kelvane Trovik RDI DLL %s, compiled %s\n", AGENT_GetVersion(),
                AGENT_GetBuildDate());
}

void RDILOG_Write(const char* sText) {
  std::lock_guard<std::recursive_mutex> g(_Log.Lock);
  if (!_Log.IsOpen || _Log.hFile == SYS_FILE_INVALID_HANDLE || sText == NULL || *sText == 0)
    return;
  size_t Len = strlen(sText);
  _Log.NumBytes += Len;
  if (_Log.NumBytes > _Log.MaxBytes) {
    _WriteRaw("\n*** Max log file size reached, file closed. ***\n");
    _CloseFile();
    return;
  }
  char ac[64];
  if (_Log.AtLineStart) {
    U32 t = RDILOG_GetTime();
    UTIL_snprintf(ac, sizeof(ac), "T%.4X", (unsigned)(SYS_THREAD_GetCurrentId() & 0xFFFF));
    _WriteRaw(ac);
    UTIL_snprintf(ac, sizeof(ac), " %.3d:%.3d ", (int)(t / 1000), (int)(t % 1000));
    _WriteRaw(ac);
    _Log.LineStartTime = t;
    _Log.AtLineStart = 0;
  }
  int EndsLine = sText[Len - 1] == '\n';
  SYS_FILE_Write(_Log.hFile, sText, (U32)(EndsLine ? Len - 1 : Len));
  if (EndsLine) {
    UTIL_snprintf(ac, sizeof(ac), " (%.4dms)\r\n", (int)(RDILOG_GetTime() - _Log.LineStartTime));
    _WriteRaw(ac);
    _Log.AtLineStart = 1;
  }
}

void RDILOG_Printf(const char* sFormat, ...) {
  if (!RDILOG_IsOpen())
    return;
  char ac[1024];
  va_list Args;
  va_start(Args, sFormat);
  UTIL_vsnprintf(ac, sizeof(ac), sFormat, &Args);
  va_end(Args);
  RDILOG_Write(ac);
}

/*********************************************************************
 * Status log: a bounded text the status window shows; lines end in CR LF.
 */
// Constant-initialized: the library's constructor starts the status
// thread, which reads the log at once, before the dynamic initializers of
// this file may have run.
static struct StatusLog {
  std::mutex Lock;
  char acText[STATUS_LOG_MAX + 1] = {};
  unsigned Len = 0;
  U32 ChangeCount = 0;
} constinit _Status;

// The windows, where the library is built with them; without, the agent
// runs without windows and the sheet answers as after Cancel.
static const STATUS_WINDOWS* _pWindows;

void STATUS_SetWindows(const STATUS_WINDOWS* pWindows) { _pWindows = pWindows; }

void STATUS_Start(SYS_MODULE hInstance) {
  (void)hInstance;
  if (_pWindows)
    _pWindows->pfStart();
}

void STATUS_Stop(void) {
  if (_pWindows)
    _pWindows->pfStop();
}

int STATUS_ShowConfig(int OpenProbe) { return _pWindows ? _pWindows->pfConfig(OpenProbe) : 1; }

void STATUS_AppendLog(const char* sText) {
  size_t Len = strlen(sText);
  std::lock_guard<std::mutex> g(_Status.Lock);
  if (Len > STATUS_LOG_MAX)
    return;
  while (_Status.Len + Len > STATUS_LOG_MAX) {
    char* p = strstr(_Status.acText, "\r\n");
    if (p == NULL) {
      _Status.Len = 0;
      _Status.acText[0] = 0;
      break;
    }
    unsigned Drop = (unsigned)(p + 2 - _Status.acText);
    memmove(_Status.acText, _Status.acText + Drop, _Status.Len - Drop + 1);
    _Status.Len -= Drop;
  }
  memcpy(_Status.acText + _Status.Len, sText, Len + 1);
  _Status.Len += (unsigned)Len;
  _Status.ChangeCount++;
}

void STATUS_AddLogText(const char* sText) {
  // Every LF gains a CR unless one is there; at most one extra byte per LF.
  size_t n = strlen(sText);
  char* p = (char*)SYS_MEM_AllocEx(2 * n + 1, "Status log text");
  if (p == NULL)
    return;
  char* d = p;
  for (size_t i = 0; i < n; ++i) {
    if (sText[i] == '\n' && (i == 0 || sText[i - 1] != '\r'))
      *d++ = '\r';
    *d++ = sText[i];
  }
  *d = 0;
  STATUS_AppendLog(p);
  SYS_MEM_Free(p);
}

static void _StatusVPrintf(const char* sPrefix, const char* sFormat, va_list* pArgs) {
  if (strlen(sFormat) >= 2048)
    return;
  char ac[4096];
  UTIL_CopyString(ac, sPrefix, sizeof(ac));
  size_t n = strlen(ac);
  UTIL_vsnprintf(ac + n, (int)(sizeof(ac) - n), sFormat, pArgs);
  n = strlen(ac);
  if (n == 0 || ac[n - 1] != '\n')
    UTIL_AppendString(ac, "\n", sizeof(ac));
  STATUS_AddLogText(ac);
}

void STATUS_Printf(const char* sFormat, ...) {
  va_list Args;
  va_start(Args, sFormat);
  _StatusVPrintf("", sFormat, &Args);
  va_end(Args);
}

void STATUS_ErrorPrintf(const char* sFormat, ...) {
  va_list Args;
  va_start(Args, sFormat);
  _StatusVPrintf("ERROR: ", sFormat, &Args);
  va_end(Args);
}

void STATUS_TellError(const char* sText) {
  STATUS_ErrorPrintf("%s", sText);
  if (_pWindows && _pWindows->pfShowsToPerson && _pWindows->pfShowsToPerson())
    return;
  fprintf(stderr, "TrovikRDI: %s\n", sText);
  fflush(stderr);
}

void STATUS_GetLog(char* sBuffer, unsigned BufferSize) {
  std::lock_guard<std::mutex> g(_Status.Lock);
  UTIL_CopyString(sBuffer, _Status.acText, BufferSize);
}

U32 STATUS_GetChangeCount(void) {
  std::lock_guard<std::mutex> g(_Status.Lock);
  return _Status.ChangeCount;
}

void STATUS_ClearLog(void) {
  std::lock_guard<std::mutex> g(_Status.Lock);
  _Status.Len = 0;
  _Status.acText[0] = 0;
  _Status.ChangeCount++;
}
