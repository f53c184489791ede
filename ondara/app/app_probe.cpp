/*
 * APP: the probe session: selecting, opening and configuring the probe,
 * connecting the target, the probe's sampling limit, and run control.
 */
#include "app_private.h"

#include "probedll.h"

#include <atomic>
#include <mutex>
#include <string.h>

// Holds one probe session: `_Core` is re-read from the project settings before each connect, close
// or control call, and the atomic flags report connection and run state to other threads.
// `_APP_Connect` runs the steps in order. It loads the DLL and selects the probe by IP or USB
// serial, then opens it with the error handler. Next it configures the target: JTAG chain, device,
// script, interface, speed, connect and the sampling limit. Last it starts HXT or VSR. Only after
// all of that does it mark the session connected. Reset, go and halt act only while connected and
// not attached to an existing session.
#define _DEVICE_INFO_SIZE 1672
// The name pointer follows the size word at the pointer's natural alignment:
// offset 4 in the 32-bit layout, 8 on a 64-bit host.
#define _DEVICE_INFO_NAME_OFF (sizeof(void*) > 4 ? sizeof(void*) : 4)
#define _CAP_VSR_OWN_RATE 53
#define _ERROR_SIZE 1024

static PRJ_CORE _Core;
static std::atomic<int> _IsConnected;
static std::atomic<int> _IsTargetRunning;
static int _FreqWarningShown;
static U32 _MinPeriodUs;

int APP_IsConnected(void) { return _IsConnected.load(); }
int APP_IsTargetRunning(void) { return _IsTargetRunning.load(); }
U32 APP_GetMinSamplingPeriod(void) { return _MinPeriodUs; }
int _APP_IsExistingSession(void) { return _Core.IsExistingSession; }

// Clears the flags only; the probe stays open, and the frequency warning may be shown again
// afterwards.
void _APP_ResetProbeSession(void) {
  _IsConnected = 0;
  _IsTargetRunning = 0;
  _FreqWarningShown = 0;
}

static void _Refresh(void) { PRJ_GetSettings(&_Core); }

/* The probe DLL reports what went wrong in a call through the error handler
 * given to the open, on the calling thread or one of its own; the newest
 * text is kept for the read that failed with it. */
static std::mutex _DLLErrorLock;
static char _acDLLError[_ERROR_SIZE];

// May run on a DLL thread, hence the lock; a NULL text is stored as empty.
static void SYS_CDECL _APP_OnDLLError(const char* sText) {
  std::lock_guard<std::mutex> Guard(_DLLErrorLock);
  UTIL_CopyString(_acDLLError, sText ? sText : "", sizeof(_acDLLError));
}

// A Size of 0 discards the text; it is always cleared, so a later failure never reports an older
// message.
void _APP_TakeDLLError(char* sBuffer, unsigned Size) {
  std::lock_guard<std::mutex> Guard(_DLLErrorLock);
  if (Size) {
    UTIL_CopyString(sBuffer, _acDLLError, Size);
  }
  _acDLLError[0] = 0;
}

static void _Warnf(const char* sFormat, const char* sArg) {
  char acMsg[1200];
  _APP_Format(acMsg, sizeof(acMsg), sFormat, sArg);
  APP_ShowWarning(acMsg);
}

int _APP_OpenProbe(const PRJ_CORE* p) {
  char acNum[16];
  if (PROBEDLL_TryLoad() != 0) {
    APP_ShowWarning("Failed to load Trovik library.");
    return -1;
  }
  if (p->ConnectionKind == PRJ_CONN_IP) {
    if (TROVIKARM_SelectIP(p->acIP, 0) != 0) {
      _Warnf("Failed to select Trovik via IP ('%s').", p->acIP);
      return -1;
    }
  } else if (p->SerialNo != 0) {
    if (TROVIKARM_EMU_SelectByUSBSN(p->SerialNo) < 0) {
      _APP_Format(acNum, sizeof(acNum), "%d", (int)p->SerialNo);
      _Warnf("Failed to select Trovik via USB ('%s').", acNum);
      return -1;
    }
  }
  const char* sError = TROVIKARM_OpenEx(NULL, _APP_OnDLLError);
  if (sError) {
    _Warnf("Failed to connect to Trovik: %s", sError);
    return -1;
  }
  return 0;
}

void _APP_WarnSampleFreqLimit(int SerialNo, int FreqHz) {
  if (_FreqWarningShown) {
    return;
  }
  _FreqWarningShown = 1;
  char acMsg[2048];
  // Integer division: 50 shows "50 Hz", 125000 shows "125 kHz", and 1500 shows "1 kHz".
  int Shown = FreqHz > 999 ? FreqHz / 1000 : FreqHz;
  _APP_Format(acMsg, sizeof(acMsg),
              "The connected Trovik probe (S/N: %d) can only be used with a maximum sampling "
              "frequency of up to %i %s.\n\nHigher sampling rates are available with the Trovik "
              "PRO and Trovik ULTRA models.\nSee the Kelvane product comparison for details.",
              SerialNo, Shown, FreqHz > 999 ? "kHz" : "Hz");
  APP_ShowWarning(acMsg);
}

int _APP_ConfigureTarget(PRJ_CORE* p) {
  char acCmd[600];
  char acError[_ERROR_SIZE];
  if (p->Interface == PRJ_IF_JTAG && p->JTAG_DRPre >= 0) {
    TROVIKARM_ConfigJTAG(p->JTAG_IRPre, p->JTAG_DRPre);
  }
  TROVIKARM_ExecCommand("SetSkipInitECCRAMOnConnect = 1", NULL, 0);
  // The device the user picks is written both into this copy and into the stored project settings,
  // so a later connect finds it named.
  if (p->acDevice[0] == 0 || UTIL_CompareStringNoCase(p->acDevice, "unspecified") == 0) {
    int Index = TROVIKARM_DEVICE_SelectDialog(GUI_GetWindow(), 0, 0);
    if (Index < 0) {
      APP_ShowWarning("User cancelled device selection.");
      return -1;
    }
    // The record's size word first, everything else zero; the name field is
    // a pointer into the DLL's own table.
    union {
      U8 ab[_DEVICE_INFO_SIZE];
      U32 Size;
    } Info;
    // Zeroed first, so a name the DLL leaves unset reads back as NULL.
    memset(&Info, 0, sizeof(Info));
    Info.Size = _DEVICE_INFO_SIZE;
    TROVIKARM_DEVICE_GetInfo(Index, &Info);
    const char* sName = NULL;
    // Copied byte-wise from the computed offset rather than read through a cast pointer into the
    // byte array.
    memcpy(&sName, Info.ab + _DEVICE_INFO_NAME_OFF, sizeof(sName));
    UTIL_CopyString(p->acDevice, sName ? sName : "", sizeof(p->acDevice));
    PRJ_CORE Stored;
    PRJ_GetSettings(&Stored);
    UTIL_CopyString(Stored.acDevice, p->acDevice, sizeof(Stored.acDevice));
    PRJ_SetCoreSettings(&Stored);
  }
  // Failure is seen by text arriving in acError, not by a return value.
  acError[0] = 0;
  _APP_Format(acCmd, sizeof(acCmd), "device = %s", p->acDevice);
  TROVIKARM_ExecCommand(acCmd, acError, sizeof(acError));
  if (acError[0]) {
    _Warnf("Failed to select target device '%s'.", p->acDevice);
    return -1;
  }
  if (p->acScriptFile[0]) {
    acError[0] = 0;
    _APP_Format(acCmd, sizeof(acCmd), "ScriptFile = %s", p->acScriptFile);
    TROVIKARM_ExecCommand(acCmd, acError, sizeof(acError));
    if (acError[0]) {
      _Warnf("Failed to select script file '%s'.", p->acScriptFile);
      return -1;
    }
  }
  TROVIKARM_TIF_Select(p->Interface);
  TROVIKARM_SetSpeed((U32)p->Speed);
  if (APP_GetSearchRangeCmd()[0]) {
    if (TROVIK_ExecCommand(APP_GetSearchRangeCmd(), NULL, 0) != 0) {
      APP_LogError("Wrong syntax for \"-HXTSearchRange\".\n", 0);
      return -1;
    }
  }
  if (TROVIKARM_Connect() < 0) {
    APP_ShowWarning("Failed to establish connection to target.");
    return -1;
  }
  // HXT sessions keep whatever sampling limit was set before.
  if (p->IsHXTSession) {
    return 0;
  }
  // Without the capability the limit is 20000 us (50 Hz). A DLL below 51100 gets 10 us. Otherwise
  // the probe's reported maximum decides: 100000 Hz gives 1000000/100000 = 10 us. If the
  // capability query fails, the limit is left unchanged.
  if (!TROVIKARM_EMU_HasCapEx(_CAP_VSR_OWN_RATE)) {
    _MinPeriodUs = 20000;
    if (p->SamplingPeriod < 20000) {
      _APP_WarnSampleFreqLimit(TROVIKARM_GetSN(), 50);
    }
  } else if (TROVIKARM_GetDLLVersion() < 51100) {
    _MinPeriodUs = 10;
  } else {
    U32 aCaps[8];
    memset(aCaps, 0, sizeof(aCaps));
    aCaps[0] = sizeof(aCaps);
    if (TROVIK_VSR_GetCaps(aCaps) == 0) {
      U32 MaxFreq = aCaps[1];
      if (MaxFreq == 0) {
        // No figure means no limit the probe can tell us.
        _MinPeriodUs = 0;
      } else {
        _MinPeriodUs = 1000000u / MaxFreq;
        if (p->SamplingPeriod < _MinPeriodUs) {
          _APP_WarnSampleFreqLimit(TROVIKARM_GetSN(), (int)MaxFreq);
        }
      }
    }
  }
  return 0;
}

int _APP_Connect(void) {
  _Refresh();
  // Configuration runs only after the open succeeded; on either failure the session is not marked
  // connected.
  if (_APP_OpenProbe(&_Core) != 0 || _APP_ConfigureTarget(&_Core) != 0) {
    return -1;
  }
  int r;
  if (_Core.IsHXTSession) {
    // An HXT transfer already started is not started again.
    r = _APP_IsHXTStarted() ? 0 : _APP_StartHXT(&_Core);
    if (r >= 0) {
      PRJ_CORE Now;
      PRJ_GetSettings(&Now);
      if (!Now.IsHXTWithTimestamp) {
        _APP_WarnNoTimestamp();
      }
    }
  } else {
    r = _APP_StartVSR(&_Core);
  }
  if (r < 0) {
    return r;
  }
  // Set only once the sampling source has started.
  _IsConnected = 1;
  return 0;
}

void _APP_CloseProbe(void) {
  _Refresh();
  if (!_IsConnected.load()) {
    return;
  }
  // A probe attached to an existing session is left open, yet the session no longer counts as
  // connected.
  if (!_Core.IsExistingSession) {
    TROVIKARM_Close();
  }
  _IsConnected = 0;
}

static int _MayControl(void) {
  _Refresh();
  return _IsConnected.load() && !_Core.IsExistingSession;
}

int APP_ResetTarget(void) {
  if (!_MayControl()) {
    return -1;
  }
  int r = TROVIKARM_Reset();
  // The target counts as stopped after a reset whatever the reset returned.
  _IsTargetRunning = 0;
  return r;
}

void APP_GoTarget(void) {
  if (!_MayControl()) {
    return;
  }
  TROVIKARM_Go();
  _IsTargetRunning = 1;
}

int APP_HaltTarget(void) {
  if (!_MayControl()) {
    return -1;
  }
  // The cast keeps the result in 0..255, so a halt that ran never returns the -1 used for "not
  // allowed".
  int r = (U8)TROVIKARM_Halt();
  _IsTargetRunning = 0;
  return r;
}

void _APP_SetTargetRunning(int OnOff) { _IsTargetRunning = OnOff; }
