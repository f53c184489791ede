/*
 * APP: the sampling run (start, read loop, pause, stop) and its two
 * sources: the probe's own periodic sampling (VSR) and the target-side
 * transfer channel (HXT).
 *
 * One read chain: a "Reading data" job re-posts itself from its completion
 * while sampling is active; starting again after a pause only unfreezes
 * the values when a chain is still running.
 */
#include "app_private.h"

#include "probedll.h"

#include <atomic>
#include <stdlib.h>
#include <string.h>

static std::atomic<int> _IsSampling;
static std::atomic<int> _IsFrozen{1};
static int _IsStopped = 1;
static int _NeedAlloc = 1;
static int _VSRStarted;
static VSR_BLOCK_DESC* _paDesc;
static std::atomic<U32> _SampleRate;
static PRJ_CORE _Core;

// HXT
#define _HXT_NAME_SIZE 32
#define _HXT_READ_SIZE 8192
#define _HXT_POLLS 2000
static int _HXTStarted;
static U32 _HXTChannel;
static U8* _pCarry;        // at least one record: a remainder is always below a record
static U32 _CarryLen;
static U32 _CarrySize;
static int _NoTimestampShown;

/* The rate figure: records stored over the last second. One batch over the
 * time since the read before jumps with the probe's delivery (a batch of a
 * few records after 1 ms, then one of thousands), so the reads of the last
 * second are kept and counted together. Reads follow each other 10 ms
 * apart or more; a fuller list adds to its newest read. */
#define _RATE_WINDOW_US 1000000u
#define _RATE_NUM_READS 256u

typedef struct {
  U64 Us;
  U32 NumRecords;
} _RATE_READ;

static _RATE_READ _aRateRead[_RATE_NUM_READS];
static U32 _RateFirst, _RateCount;
static U64 _RateStartUs;

void _APP_RateStart(U64 NowUs) {
  _RateFirst = 0;
  _RateCount = 0;
  _RateStartUs = NowUs;
  _SampleRate = 0;
}

U32 _APP_RateAdd(U64 NowUs, U32 NumRecords) {
  if (_RateCount == _RATE_NUM_READS) {
    _RATE_READ* pNewest = &_aRateRead[(_RateFirst + _RateCount - 1) % _RATE_NUM_READS];
    pNewest->Us = NowUs;
    pNewest->NumRecords += NumRecords;
  } else {
    _aRateRead[(_RateFirst + _RateCount) % _RATE_NUM_READS] = {NowUs, NumRecords};
    _RateCount++;
  }
  U64 Sum = 0;
  for (U32 i = 0; i < _RateCount;) {
    const _RATE_READ* p = &_aRateRead[(_RateFirst + i) % _RATE_NUM_READS];
    if (i == 0 && NowUs - p->Us >= _RATE_WINDOW_US) {
      _RateFirst = (_RateFirst + 1) % _RATE_NUM_READS;
      _RateCount--;
      continue;
    }
    Sum += p->NumRecords;
    i++;
  }
  // A run younger than a second is counted over its own time.
  U64 Span = NowUs > _RateStartUs ? NowUs - _RateStartUs : 1;
  if (Span > _RATE_WINDOW_US) {
    Span = _RATE_WINDOW_US;
  }
  U64 Rate = Sum * 1000000u / Span;
  _SampleRate = Rate > 0xFFFFFFFFu ? 0xFFFFFFFFu : (U32)Rate;
  return _SampleRate.load();
}

static U64 _NowUs(void) { return SYS_TIME_TicksToUs(SYS_TIME_GetTicks()); }

int APP_IsSampling(void) { return _IsSampling.load(); }
int APP_IsFrozen(void) { return _IsFrozen.load(); }
void _APP_SetFrozen(int OnOff) { _IsFrozen = OnOff; }
U32 APP_GetSampleRate(void) { return _SampleRate.load(); }
int _APP_IsHXTStarted(void) { return _HXTStarted; }
U32 _APP_GetHXTCarry(void) { return _CarryLen; }

void _APP_ResetHXT(void) {
  _HXTStarted = 0;
  _CarryLen = 0;
  _NoTimestampShown = 0;
}

void _APP_ResetRunState(void) {
  PRJ_GetSettings(&_Core);
  PRJ_TRIGGER Trig;
  PRJ_GetTrigger(&Trig);
  _APP_SetRunTrigger(&Trig);
  _IsSampling = 0;
  _VSRStarted = 0;
  _APP_ResetHXT();
  _APP_ResetProbeSession();
  _IsFrozen = 1;
  _IsStopped = 1;
  _NeedAlloc = 1;
  _APP_RateStart(_NowUs());
  GUI_Lock();
  _APP_ClearSampleBuffers();
  GUI_Unlock();
}

void _APP_WarnNoTimestamp(void) {
  if (_NoTimestampShown) {
    return;
  }
  _NoTimestampShown = 1;
  APP_ShowInfo("HXT channel is set up to provide no timestamp!\nWithout timestamp Ondara will "
               "assume that data points are uniformly distributed with a gap of 100 [us] "
               "each.\nTo set up the application for timestamps, please see the Kelvane "
               "wiki:\nhttps://wiki.kelvane.com/index.php/Ondara_HXT");
}

/*********************************************************************
 * VSR
 */
int _APP_StartVSR(const PRJ_CORE* p) {
  _IsSampling = 0;
  _VSRStarted = 0;
  U32 n = APP_GetNumSelected();
  SYS_MEM_Free(_paDesc);
  _paDesc = (VSR_BLOCK_DESC*)SYS_MEM_AllocEx(sizeof(VSR_BLOCK_DESC) * (n + 1), "VSR descriptors");
  if (_paDesc == NULL) {
    return -1;
  }
  memset(_paDesc, 0, sizeof(VSR_BLOCK_DESC) * (n + 1));
  GUI_Lock();
  U32 Offset = 4, i = 0;
  for (APP_SEL_CELL* c = APP_GetSelection(); c && i < n; c = c->pNext, i++) {
    SYMBOL_NODE* pNode = c->pNode;
    pNode->pVar->RecordOffset = Offset;
    _paDesc[i].Addr = pNode->Addr;
    _paDesc[i].NumBytes = pNode->Size;
    Offset += pNode->Size;
    pNode->pVar->pCurSample = NULL;
    _APP_ResetStatistics(pNode);
    pNode->pVar->HasData = 0;
  }
  _APP_ClearSampleBuffers();
  GUI_Unlock();
  int r = TROVIK_VSR_Start(_paDesc, n, p->SamplingPeriod, 1);
  if (r >= 0) {
    _VSRStarted = 1;
    if (TROVIK_IsHalted()) {
      TROVIK_Go();
    }
    return 0;
  }
  char acMsg[200];
  const char* sWhy = r == -4   ? "Target hardware does not support VSR"
                     : r == -3 ? "Too many variables specified"
                     : r == -2 ? "Failed to allocate memory on debug probe"
                               : NULL;
  if (sWhy) {
    _APP_Format(acMsg, sizeof(acMsg), "Failed to initialize VSR: %s.", sWhy);
  } else {
    _APP_Format(acMsg, sizeof(acMsg), "Failed to inititalize VSR.");
  }
  APP_ShowWarning(acMsg);
  return r;
}

#define _LOST_TEXT_SIZE 1024

/* Records in one batch, for the rate figure. */
static U32 _NumLastRead;
/* Set when the probe DLL's read failed (the probe is lost), not our own
 * allocation. */
static int _ReadFailedInDLL;

int _APP_ReadVSR(void) {
  _NumLastRead = 0;
  U32 RecordSize = APP_GetRecordSize();
  if (APP_GetNumSelected() == 0 || RecordSize == 0) {
    return 0;
  }
  // Whole records only, and at least one.
  U32 Size = APP_READ_BUF_SIZE - APP_READ_BUF_SIZE % RecordSize;
  if (Size < RecordSize) {
    Size = RecordSize;
  }
  U8* pBuf = (U8*)SYS_MEM_AllocEx(Size, "VSR read buffer");
  if (pBuf == NULL) {
    return -1;
  }
  if (_VSRStarted) {
    int n = TROVIK_VSR_Read(pBuf, Size);
    if (n < 0) {
      _ReadFailedInDLL = 1;
      SYS_MEM_Free(pBuf);
      return n;
    }
    U32 Whole = (U32)n - (U32)n % RecordSize;
    _NumLastRead = Whole / RecordSize;
    GUI_Lock();
    _APP_StoreRecords(Whole, pBuf);
    GUI_Unlock();
    if (APP_IsTargetRunning()) {
      GUI_UpdateGUI();
    }
  }
  SYS_MEM_Free(pBuf);
  return 0;
}

/*********************************************************************
 * HXT
 */
typedef struct {
  U32 Index;
  U32 Direction;
  char acName[_HXT_NAME_SIZE];
  U32 aReserved[4];
} _HXT_CHANNEL_DESC;

static void _APP_AddHXTValue(U32 Size, U32 TypeId, U32 IsSigned, const char* sLabel) {
  SYMBOL_NODE* p = APP_NewNode();
  if (p == NULL) {
    return;
  }
  APP_SetNodeName(p, sLabel);
  APP_SetFullName(p, sLabel);
  p->Size = Size;
  p->TypeId = (U8)TypeId;
  p->IsSigned = (U8)IsSigned;
  p->IsTyped = 1;
  p->IsOwnedBySelection = 1;
  APP_SelectSymbol(p);
}

int _APP_ParseHXTName(const char* sName, PRJ_CORE* pCore) {
  const char* s = strchr(sName, '_');
  int NumValues = 0;
  if (s == NULL) {
    return 0;
  }
  s++;
  while (s[0] && s[1]) {
    char c = (char)UTIL_ToLower((unsigned char)s[0]);
    int Digit = s[1] - '0';
    s += 2;
    U32 TypeId = 0;
    const char* sKind = NULL;
    if (c == 't') {
      pCore->IsHXTWithTimestamp = 1;
      PRJ_CORE Stored;
      PRJ_GetSettings(&Stored);
      Stored.IsHXTWithTimestamp = 1;
      PRJ_SetCoreSettings(&Stored);
      continue;
    }
    if (c == 'b' && Digit == 1) {
      TypeId = APP_TYPE_BOOL, sKind = "bool";
    } else if (c == 'f' && (Digit == 4 || Digit == 8)) {
      TypeId = Digit == 4 ? APP_TYPE_FLOAT : APP_TYPE_DOUBLE, sKind = "float";
    } else if ((c == 'u' || c == 'i') && (Digit == 1 || Digit == 2 || Digit == 4 || Digit == 8)) {
      int k = Digit == 1 ? 0 : Digit == 2 ? 1 : Digit == 4 ? 2 : 3;
      TypeId = (U32)((c == 'u' ? APP_TYPE_U8 : APP_TYPE_I8) + k);
      sKind = c == 'u' ? "unsigned" : "signed";
    }
    if (sKind) {
      char acLabel[64];
      _APP_Format(acLabel, sizeof(acLabel), "%d Byte %s HXT Data %d", Digit, sKind, NumValues);
      _APP_AddHXTValue((U32)Digit, TypeId, 0, acLabel);
      NumValues++;
    }
  }
  return NumValues;
}

static int _HXTFail(const char* sText) {
  APP_ShowWarning(sText);
  TROVIKARM_Close();
  _APP_ResetProbeSession();
  return -1;
}

int _APP_StartHXT(PRJ_CORE* p) {
  _HXTStarted = 0;
  p->IsHXTWithTimestamp = 0;
  GUI_Lock();
  APP_ClearVariables();
  GUI_Unlock();
  PRJ_SetCoreSettings(p);
  if (TROVIK_HXTERMINAL_Control(0, NULL) < 0) {
    return _HXTFail("Failed to start HXT.");
  }
  printf("Waiting until HXT Control Block is found...\n");
  void* pDlg = GUI_UpdateProgBar(NULL, "Searching for HXT control block ...", _HXT_POLLS, 0);
  int NumChannels = -2;
  for (int Poll = 1;; Poll++) {
    SYS_Sleep(5);
    U32 Dir = 0;
    NumChannels = TROVIK_HXTERMINAL_Control(3, &Dir);
    if (NumChannels >= 0) {
      break;
    }
    if (Poll >= _HXT_POLLS) {
      GUI_UpdateProgBar(pDlg, "", _HXT_POLLS, -1);
      return _HXTFail("HXT control block not found!");
    }
    pDlg = GUI_UpdateProgBar(pDlg, "Searching for HXT control block ...", _HXT_POLLS, Poll);
    if (NumChannels != -2) {
      GUI_UpdateProgBar(pDlg, "", _HXT_POLLS, -1);
      return _HXTFail("Error while searching for HXT control block!");
    }
  }
  GUI_UpdateProgBar(pDlg, "", _HXT_POLLS, -1);
  char acName[_HXT_NAME_SIZE + 1] = "";
  for (int i = 0; i < NumChannels; i++) {
    _HXT_CHANNEL_DESC Desc;
    memset(&Desc, 0, sizeof(Desc));
    Desc.Index = (U32)i;
    Desc.Direction = 0;
    TROVIK_HXTERMINAL_Control(2, &Desc);
    // The DLL's text is not trusted to be terminated.
    memcpy(acName, Desc.acName, _HXT_NAME_SIZE);
    acName[_HXT_NAME_SIZE] = 0;
    if (strncmp(acName, "Ondara_", 7) == 0) {
      _HXTChannel = (U32)i;
      break;
    }
    acName[0] = 0;
    if (i == NumChannels - 1) {
      return _HXTFail("Failed to start HXT Sampling.\n\nNo HXT Channel named Ondara_%Format% found");
    }
  }
  GUI_Lock();
  _APP_ParseHXTName(acName, p);
  _APP_CalcRecordLayout();
  GUI_Unlock();
  if (APP_GetNumSelected() == 0) {
    return _HXTFail("Failed to start HXT Sampling.\n\nThe first HXT Channel named Ondara_... "
                    "found did not contain a valid VarFormat");
  }
  _CarryLen = 0;
  _HXTStarted = 1;
  GUI_AssignColors();
  GUI_UpdateGUI();
  return 0;
}

int _APP_ReadHXT(void) {
  _NumLastRead = 0;
  if (!APP_IsConnected()) {
    GUI_UpdateGUI();
    return 0;
  }
  U32 RecordSize = APP_GetRecordSize();
  if (RecordSize == 0) {
    return 0;
  }
  if (_CarrySize < RecordSize) {
    U8* p = (U8*)SYS_MEM_Realloc(_pCarry, RecordSize);
    if (p == NULL) {
      return -1;
    }
    _pCarry = p;
    _CarrySize = RecordSize;
  }
  U32 BufSize = _HXT_READ_SIZE > RecordSize ? _HXT_READ_SIZE : RecordSize * 2;
  U8* pBuf = (U8*)SYS_MEM_AllocEx(BufSize, "HXT read buffer");
  if (pBuf == NULL) {
    return -1;
  }
  memcpy(pBuf, _pCarry, _CarryLen);
  U32 Max = RecordSize * (APP_READ_BUF_SIZE / RecordSize);
  if (Max > BufSize || Max <= _CarryLen) {
    Max = BufSize;
  }
  int n = TROVIK_HXTERMINAL_Read(_HXTChannel, (char*)pBuf + _CarryLen, Max - _CarryLen);
  if (n < 0) {
    _ReadFailedInDLL = 1;
    SYS_MEM_Free(pBuf);
    GUI_UpdateGUI();
    return -1;
  }
  U32 Total = _CarryLen + (U32)n;
  if (Total > 0) {
    U32 Rest = Total % RecordSize;
    _NumLastRead = (Total - Rest) / RecordSize;
    GUI_Lock();
    _APP_StoreRecords(Total - Rest, pBuf);
    GUI_Unlock();
    memcpy(_pCarry, pBuf + Total - Rest, Rest);
    _CarryLen = Rest;
  }
  SYS_MEM_Free(pBuf);
  GUI_UpdateGUI();
  return 0;
}

/*********************************************************************
 * Run control
 */
/* A run that waits for an edge it can never see stores nothing for ever:
 * an edge of a variable it does not sample, or of one whose type the
 * trigger test does not compare. Such a start is refused, naming the
 * variable, so that the user selects it, chooses another one or switches
 * the trigger off. A run that no longer waits (its trigger off or fired)
 * is not refused. The trigger keeps its variable's name. */
static int _APP_RefuseTrigger(const PRJ_TRIGGER* p) {
  if (!p->On || p->Triggered) {
    return 0;
  }
  GUI_Lock();
  SYMBOL_NODE* pNode = APP_FindTriggerVariable(p);
  int Sampled = pNode != NULL;
  int CanTrigger = APP_CanTrigger(pNode);
  // Named as the trigger bar names it: with its source file where a
  // variable of the same name in another file is sampled.
  // Whole before it is cut for the box, so that the mark gives its length.
  char acName[PRJ_TRIGGER_NAME_SIZE + APP_PATH_SIZE + APP_NAME_SIZE + 32];
  PRJ_GetTriggerShownName(p, acName, sizeof(acName));
  GUI_Unlock();
  APP_CutForBox(acName, sizeof(acName));
  if (CanTrigger) {
    return 0;
  }
  char acMsg[PRJ_TRIGGER_NAME_SIZE + 200];
  if (p->acSymbol[0] == 0) {
    _APP_Format(acMsg, sizeof(acMsg),
                "The trigger is on but has no variable.\nChoose a trigger variable or switch the "
                "trigger off.");
  } else if (!Sampled) {
    _APP_Format(acMsg, sizeof(acMsg),
                "The trigger waits for an edge of '%s', which is not sampled.\nSelect it for "
                "sampling, choose another trigger variable or switch the trigger off.",
                acName);
  } else {
    _APP_Format(acMsg, sizeof(acMsg),
                "The trigger waits for an edge of '%s', whose type cannot start a trigger.\n"
                "Choose a trigger variable of another type or switch the trigger off.",
                acName);
  }
  APP_ShowWarning(acMsg);
  return 1;
}

int _APP_StopRun(APP_JOB* pJob) {
  int r;
  if (_Core.IsHXTSession) {
    r = TROVIK_HXTERMINAL_Control(1, NULL);
  } else if (_VSRStarted && !_Core.IsExistingSession) {
    r = TROVIK_VSR_Stop();
  } else {
    r = APP_IsConnected() ? 0 : -1;
  }
  SYS_MEM_Free(_paDesc);
  _paDesc = NULL;
  _APP_CloseProbe();
  _APP_SetTargetRunning(0);
  _VSRStarted = 0;
  _IsSampling = 0;
  _IsFrozen = 1;
  _IsStopped = 1;
  // No records come any more: a figure left standing would claim they do.
  _SampleRate = 0;
  if (pJob) {
    pJob->Result = r;
  }
  GUI_UpdateGUI();
  return r;
}

/* Opens the probe for a run unless it is open; 0 or the connect failure. */
static int _APP_ConnectForRun(void) {
  return APP_IsConnected() ? 0 : _APP_Connect();
}

int _APP_ExecReadStart(APP_JOB* pJob) {
  PRJ_GetSettings(&_Core);
  PRJ_TRIGGER Trig;
  PRJ_GetTrigger(&Trig);
  // Resuming a paused run: its read chain is still going. The trigger in
  // force is taken (the trigger bar is open while paused and stores its
  // edits in the project), but a run that no longer waits, its trigger
  // fired or off, is not armed again: waiting would drop what it stored.
  int Resume = _IsSampling.load() && _APP_GetReadChain();
  if (Resume) {
    PRJ_TRIGGER Run;
    _APP_GetRunTrigger(&Run);
    Trig.Triggered = Run.Triggered || !Run.On;
  } else {
    Trig.Triggered = 0;
    PRJ_SetTrigger(&Trig);
    _APP_SetRunTrigger(&Trig);
    _APP_RateStart(_NowUs());
  }
  // The trigger is checked against the values the run samples, before any
  // is sampled: an HXT session's values are made by its connection (its
  // transfer starts further on), while a VSR connection starts sampling
  // the selection as it stands.
  int r = 0;
  if (!Resume && _Core.IsHXTSession) {
    r = _APP_ConnectForRun();
  }
  if (r >= 0 && _APP_RefuseTrigger(&Trig)) {
    r = _APP_START_REFUSED;
  }
  if (r >= 0 && !Resume) {
    r = _APP_ConnectForRun();
  }
  if (r < 0) {
    // A refused resume leaves the run paused; a start that cannot go on
    // ends as a stop does. The start's completion reports either.
    if (Resume) {
      GUI_UpdateGUI();
    } else {
      _APP_StopRun(NULL);
    }
    pJob->Result = r;
    GUI_UpdateData();
    return r;
  }
  if (Resume) {
    PRJ_SetTrigger(&Trig);
    _APP_SetRunTrigger(&Trig);
    _IsFrozen = 0;
    GUI_UpdateGUI();
    return 0;
  }
  PRJ_GetSettings(&_Core);
  GUI_Lock();
  _APP_CalcRecordLayout();
  if (_IsStopped) {
    // Cleared before the new rings are made, which are zero already.
    _APP_ClearSampleBuffers();
    _APP_AllocSampleBuffers();
    // Bytes carried from a run before belong to no record of this one (a
    // check for an empty ring at each read would also drop the first pieces
    // of a record that arrives in parts).
    _CarryLen = 0;
    _NeedAlloc = 0;
  } else if (_NeedAlloc) {
    _APP_AllocSampleBuffers();
    _NeedAlloc = 0;
  }
  GUI_Unlock();
  if (_Core.IsHXTSession) {
    TROVIK_HXTERMINAL_Control(0, NULL);
  }
  if (APP_IsConnected()) {
    _APP_SetTargetRunning(!TROVIKARM_IsHalted());
  }
  _IsSampling = 1;
  _IsFrozen = 0;
  _IsStopped = 0;
  GUI_UpdateGUI();
  pJob->Result = 0;
  if (!_APP_GetReadChain()) {
    _APP_SetReadChain(1);
    if (APP_ReadContinue() != 0) {
      _APP_SetReadChain(0);
    }
  }
  return 0;
}

int _APP_ExecRead(APP_JOB* pJob) {
  if (!_IsSampling.load()) {
    pJob->Result = -1;
    return -1;
  }
  PRJ_GetSettings(&_Core);
  _APP_TakeDLLError(NULL, 0);
  _ReadFailedInDLL = 0;
  int r = _Core.IsHXTSession ? _APP_ReadHXT() : _APP_ReadVSR();
  if (r < 0) {
    char acError[_LOST_TEXT_SIZE];
    _APP_TakeDLLError(acError, sizeof(acError));
    _APP_StopRun(NULL);
    // The run has ended with this read, so the user hears of it once.
    if (_ReadFailedInDLL) {
      APP_ShowWarning(acError[0] ? acError : "Lost connection to Trovik");
    }
  } else {
    _APP_RateAdd(_NowUs(), _NumLastRead);
  }
  pJob->Result = r;
  return r;
}

int _APP_ExecReadPause(APP_JOB* pJob) {
  (void)pJob;
  _IsFrozen = 1;
  return 0;
}

int _APP_ExecReadStop(APP_JOB* pJob) {
  return _APP_StopRun(pJob);
}
