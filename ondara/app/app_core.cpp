/*
 * APP: the action table, the posters and their completions, start-up with
 * the command line, the product texts, nested logging with the collected
 * error text, and the message-box helpers.
 */
#include "app_private.h"

#include "console/console.h"
#include "probedll.h"
#include "symdb/elf_symdb.h"

#include <atomic>
#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>

/*********************************************************************
 * Product identity
 */
#define _PRODUCT_NAME "Ondara"
#define _VERSION_MAJOR 7
#define _VERSION_MINOR 96

static char _acVersion[16];
static char _acFullTitle[64];
static char _acShortTitle[64];
static char _acRegKey[64];

static void _APP_InitProductStrings(void) {
  static std::atomic<int> Done;
  if (Done.load()) {
    return;
  }
  _APP_Format(_acVersion, sizeof(_acVersion), "V%d.%.2d%s", _VERSION_MAJOR, _VERSION_MINOR, "j");
  _APP_Format(_acFullTitle, sizeof(_acFullTitle), "Kelvane %s %s%s", _PRODUCT_NAME, _acVersion, "");
  _APP_Format(_acShortTitle, sizeof(_acShortTitle), "%s %s", _PRODUCT_NAME, _acVersion);
  _APP_Format(_acRegKey, sizeof(_acRegKey), "Software\\Kelvane\\%s", _PRODUCT_NAME);
  Done = 1;
}

const char* APP_GetProductName(void) { return _PRODUCT_NAME; }
const char* APP_GetVersion(void) { _APP_InitProductStrings(); return _acVersion; }
const char* APP_GetFullTitle(void) { _APP_InitProductStrings(); return _acFullTitle; }
const char* APP_GetShortTitle(void) { _APP_InitProductStrings(); return _acShortTitle; }
const char* APP_GetRegistryKey(void) { _APP_InitProductStrings(); return _acRegKey; }

void _APP_Format(char* sBuffer, size_t Size, const char* sFormat, ...) {
  va_list Args;
  va_start(Args, sFormat);
  vsnprintf(sBuffer, Size, sFormat, Args);
  va_end(Args);
}

/*********************************************************************
 * Message boxes
 */
static int _ShowBox(const char* sCaption, const char* sText, const char* sButton1,
                    const char* sButton2, int Default, int Kind, int CloseResult) {
  CUST_MSG_BOX_PARA Para;
  memset(&Para, 0, sizeof(Para));
  Para.sCaption = sCaption;
  Para.sText = sText;
  Para.sButton1 = sButton1;
  Para.sButton2 = sButton2;
  Para.DefaultResult = Default;
  Para.Kind = Kind;
  Para.CloseResult = CloseResult;
  Para.AutoCloseMs = -1;
  return GUI_ShowCustMsgBox(&Para);
}

static void _ShowTitled(const char* sWhat, const char* sText, int Kind) {
  char acCaption[96];
  _APP_Format(acCaption, sizeof(acCaption), "%s %s", APP_GetShortTitle(), sWhat);
  _ShowBox(acCaption, sText, "O.K.", NULL, 0, Kind, -1);
}

void APP_ShowError(const char* sText) { _ShowTitled("Error", sText, APP_MB_WARNING); }
void APP_ShowWarning(const char* sText) { _ShowTitled("Warning", sText, APP_MB_WARNING); }
void APP_ShowInfo(const char* sText) { _ShowTitled("Information", sText, APP_MB_INFO); }

/* Why an ELF file was not taken, from the symbol database's error code: for
 * a file it could not open, the system's reason, which names what the user
 * can mend (a file the user may not read, a path that is gone). */
void _APP_ELFOpenErrorText(const char* sPath, int Code, char* sBuffer, size_t Size) {
  char acWhy[160] = "";
  if (Code == ELF_ERR_OPEN || Code == 0) {
    // Opened as the reader opens it, so a named pipe does not hold this
    // either, and one that is not a regular file is named by its kind.
    SYS_FILE_HANDLE h = SYS_FILE_OpenToRead(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
    if (h != SYS_FILE_INVALID_HANDLE) {
      SYS_FILE_Close(h);
      UTIL_CopyString(acWhy, "Not a regular file!", sizeof(acWhy));
    } else {
      int IsReadOnly;
      U32 Error = SYS_GetLastError();
      const char* sReason = _APP_FileErrorReason(sPath, 0, &IsReadOnly);
      if (sReason) {
        UTIL_CopyString(acWhy, sReason, sizeof(acWhy));
      } else {
        _APP_Format(acWhy, sizeof(acWhy), "System error %u!", (unsigned)Error);
      }
    }
  } else if (Code == ELF_ERR_MEMORY) {
    UTIL_CopyString(acWhy, "Not enough memory.", sizeof(acWhy));
  } else {
    const char* sText = _ELF_GetErrorText(Code);
    if (sText[0]) {
      _APP_Format(acWhy, sizeof(acWhy), "%c%s.", toupper((unsigned char)sText[0]), sText + 1);
    }
  }
  _APP_Format(sBuffer, Size, "Could not open ELF file [%s]!%s%s", sPath, acWhy[0] ? "\n" : "",
              acWhy);
}

int APP_ShowMessage(const char* sText, const char* sButton1, const char* sButton2, int Default,
                    int Kind, int CloseResult) {
  return _ShowBox(APP_GetShortTitle(), sText, sButton1, sButton2, Default, Kind, CloseResult);
}

/*********************************************************************
 * Logging. Lines go to the sink that discards them; what reaches the user
 * is the error text collected over the outermost section.
 */
#define _LOG_ERROR_SIZE 4096

static int _LogLevel;
static char _acErrors[_LOG_ERROR_SIZE];
static int _NumErrors;
static U32 _LogStartMs;

static void _LogOut(const char* sLine, int IsError) {
  (void)IsError;
  (void)sLine;
}

int APP_GetLogLevelNesting(void) { return _LogLevel; }

void APP_LogBegin(const char* sText) {
  _LogOut(sText, 0);
  if (_LogLevel == 0) {
    _acErrors[0] = 0;
    _NumErrors = 0;
    _LogStartMs = SYS_TIME_GetMs();
  }
  _LogLevel++;
}

void APP_LogEnd(const char* sText) {
  if (_NumErrors == 0) {
    _LogOut(sText, 1);
  }
  if (_LogLevel > 0) {
    _LogLevel--;
  }
  if (_LogLevel == 0 && _acErrors[0]) {
    char acText[_LOG_ERROR_SIZE];
    UTIL_CopyString(acText, _acErrors, sizeof(acText));
    _acErrors[0] = 0;
    if (_NumErrors) {
      _NumErrors = 0;
      APP_ShowError(acText);
    } else {
      APP_ShowMessage(acText, "OK", NULL, 0, APP_MB_INFO, -1);
    }
  }
}

void APP_Log(const char* sText) { _LogOut(sText, 0); }

void APP_Logf(const char* sFormat, ...) {
  char acLine[1024];
  va_list Args;
  va_start(Args, sFormat);
  vsnprintf(acLine, sizeof(acLine), sFormat, Args);
  va_end(Args);
  APP_Log(acLine);
}

void APP_LogError(const char* sText, int Force) {
  (void)Force;
  char acLine[2048];
  _APP_Format(acLine, sizeof(acLine), "ERROR: %s", sText);
  size_t n = strlen(acLine);
  if (n && acLine[n - 1] == '\n') {
    acLine[n - 1] = 0;
  }
  _LogOut(acLine, 1);
  size_t Len = strlen(_acErrors);
  if (Len && _acErrors[Len - 1] != '\n') {
    UTIL_AppendString(_acErrors, "\n", sizeof(_acErrors));
  }
  UTIL_AppendString(_acErrors, sText, sizeof(_acErrors));
  _NumErrors++;
  if (_LogLevel == 0) {
    // Outside every section nothing would show the text later: it is shown
    // now, as the end of a section shows it (a section begun for it would
    // clear it first).
    _LogLevel = 1;
    APP_LogEnd("");
  }
}

void APP_LogErrorf(const char* sFormat, ...) {
  char acLine[1024];
  va_list Args;
  va_start(Args, sFormat);
  vsnprintf(acLine, sizeof(acLine), sFormat, Args);
  va_end(Args);
  APP_LogError(acLine, 0);
}

/*********************************************************************
 * Jobs and posters
 */
static const APP_ACTION _aAction[APP_NUM_ACTIONS] = {
    {_APP_ExecInit, "Initialize application"},
    {_APP_ExecExit, "Exit application"},
    {_APP_ExecCreateProject, "Create project"},
    {_APP_ExecInitProjSettings, "Initialize Project Settings"},
    {_APP_ExecParseELFFile, "Parse ELF File"},
    {_APP_ExecRead, "Reading data"},
    {_APP_ExecReadStart, "Start reading data"},
    {_APP_ExecReadPause, "Pause reading data"},
    {_APP_ExecReadStop, "Stop reading data"},
    {_APP_ExecSaveProject, "Save project"},
    {_APP_ExecSaveProjectAs, "Save project as"},
    {_APP_ExecOpenProjFile, "Open project file"},
    {_APP_ExecImportRaw, "Import Raw"},
    {_APP_ExecCheckELFModifications, "Check modified ELF"},
    {_APP_ExecUpdateProjSettings, "Update project settings"},
    {_APP_ExecSetAppStartAction, "Set AppStart action"},
    {NULL, NULL},
};

static std::atomic<int> _ReadChain;
static std::atomic<int> _NumReadJobs; // "Reading data" jobs queued or running
void _APP_SetReadChain(int OnOff) { _ReadChain = OnOff; }
int _APP_GetReadChain(void) { return _ReadChain.load(); }
int _APP_GetNumReadJobs(void) { return _NumReadJobs.load(); }

void _APP_FreeJob(APP_JOB* pJob) {
  SYS_MEM_Free(pJob->pContext ? pJob->pContext : pJob);
}

static void _APP_OnJobDone(APP_JOB* pJob) {
  _APP_FreeJob(pJob);
}

static void _APP_OnExitDone(APP_JOB* pJob) {
  if (pJob->Result == 0 || pJob->Result == 2) {
    GUI_SetCloseState(pJob->Result);
  }
  _APP_FreeJob(pJob);
}

static void _APP_OnProjSettingsDone(APP_JOB* pJob) {
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  if (Core.IsHXTSession) {
    _APP_Connect();
  }
  _APP_FreeJob(pJob);
}

static void _APP_OnParseELFDone(APP_JOB* pJob) {
  _APP_FreeJob(pJob);
  APP_SetELFParsePending(0);
  GUI_SetUpdatesEnabled(1);
  GUI_UpdateGUI();
}

static void _APP_OnReadDone(APP_JOB* pJob) {
  _APP_FreeJob(pJob);
  _NumReadJobs--;
  SYS_Sleep(10);
  if (APP_IsSampling()) {
    if (APP_ReadContinue() != 0) {
      _APP_SetReadChain(0);
    }
  } else {
    _APP_SetReadChain(0);
  }
}

static void _APP_OnReadStartDone(APP_JOB* pJob) {
  int r = pJob->Result;
  _APP_FreeJob(pJob);
  // A refusal has said why in its own box: a second one would only repeat
  // that the run did not start.
  if (r < 0 && r != _APP_START_REFUSED) {
    APP_ShowError("Failed to start data sampling.");
  }
}

static APP_JOB* _AllocJob(size_t Size, const char* sDesc, U32 Action, APP_JOB_FUNC pfDone,
                          void* pParam) {
  APP_JOB* pJob = (APP_JOB*)SYS_MEM_AllocEx(Size, sDesc);
  if (pJob == NULL) {
    APP_ShowError("Insufficient memory!");
    return NULL;
  }
  memset(pJob, 0, Size);
  pJob->pfCompletion = pfDone;
  pJob->pContext = pJob;
  pJob->pParam = pParam;
  pJob->ActionIndex = Action;
  return pJob;
}

static int _Post(APP_JOB* pJob) {
  if (pJob == NULL) {
    return -1;
  }
  if (WORKER_PostJob(pJob) != 0) {
    SYS_MEM_Free(pJob);
    return -1;
  }
  return 0;
}

static int _PostSimple(const char* sDesc, U32 Action, APP_JOB_FUNC pfDone) {
  return _Post(_AllocJob(sizeof(APP_JOB), sDesc, Action, pfDone, GUI_GetWindow()));
}

static int _PostPath(const char* sDesc, U32 Action, const char* sPath, int Rematch,
                     APP_JOB_FUNC pfDone, void* pParam) {
  APP_JOB_PATH* p =
      (APP_JOB_PATH*)_AllocJob(sizeof(APP_JOB_PATH), sDesc, Action, pfDone, pParam);
  if (p == NULL) {
    return -1;
  }
  UTIL_CopyString(p->acPath, sPath ? sPath : "", sizeof(p->acPath));
  p->Rematch = (U8)(Rematch != 0);
  return _Post(&p->Job);
}

static int _PostSettings(const char* sDesc, U32 Action, const PROJECT_SETTINGS* pSettings,
                         APP_JOB_FUNC pfDone) {
  if (pSettings == NULL) {
    return -1;
  }
  APP_JOB_SETTINGS* p = (APP_JOB_SETTINGS*)_AllocJob(sizeof(APP_JOB_SETTINGS), sDesc, Action,
                                                     pfDone, GUI_GetWindow());
  if (p == NULL) {
    return -1;
  }
  p->Settings = *pSettings;
  return _Post(&p->Job);
}

void APP_InstallActions(void) { WORKER_SetActionTable(_aAction, APP_NUM_ACTIONS); }

int APP_Init(void* pWindow, APP_STARTUP* pStartup, APP_INIT_CALLBACK pfCallback) {
  APP_InstallActions();
  APP_JOB_INIT* p = (APP_JOB_INIT*)_AllocJob(sizeof(APP_JOB_INIT), "APP: <Init> Job",
                                             APP_ACTION_INIT, _APP_OnJobDone, pWindow);
  if (p == NULL) {
    return -1;
  }
  p->pStartup = pStartup;
  p->pfCallback = pfCallback;
  return _Post(&p->Job);
}

int APP_Exit(void) { return _PostSimple("APP: <Exit>", APP_ACTION_EXIT, _APP_OnExitDone); }

int APP_CreateProject(const char* sPath) {
  return _PostPath("APP: <CreateProject> Job", APP_ACTION_CREATE_PROJECT, sPath, 0,
                   _APP_OnJobDone, GUI_GetWindow());
}

int APP_InitProjSettings(const PROJECT_SETTINGS* p) {
  return _PostSettings("APP: <InitProjSettings>", APP_ACTION_INIT_PROJ_SETTINGS, p,
                       _APP_OnProjSettingsDone);
}

int APP_ParseELFFile(const char* sPath, int Rematch) {
  return _PostPath("APP: <ParseELFFile>", APP_ACTION_PARSE_ELF, sPath, Rematch,
                   _APP_OnParseELFDone, GUI_GetWindow());
}

int APP_ReadContinue(void) {
  _NumReadJobs++;
  int r = _PostSimple("APP: <ReadStart>", APP_ACTION_READ, _APP_OnReadDone);
  if (r != 0) {
    _NumReadJobs--;
  }
  return r;
}

int APP_ReadStart(void) {
  return _PostSimple("APP: <ReadStart>", APP_ACTION_READ_START, _APP_OnReadStartDone);
}

int APP_ReadPause(void) {
  return _PostSimple("APP: <ReadPause>", APP_ACTION_READ_PAUSE, _APP_OnJobDone);
}

int APP_ReadStop(void) {
  return _PostSimple("APP: <ReadStop>", APP_ACTION_READ_STOP, _APP_OnJobDone);
}

int APP_SaveProject(void) {
  return _PostSimple("APP: <SaveProject>", APP_ACTION_SAVE_PROJECT, _APP_OnJobDone);
}

int APP_SaveProjectAs(void) {
  return _PostSimple("APP: <SaveProjectAs>", APP_ACTION_SAVE_PROJECT_AS, _APP_OnJobDone);
}

int APP_OpenProjFile(void* pWidget, const char* sPath, int* pResult,
                     APP_INIT_CALLBACK pfCallback) {
  APP_JOB_PATH* p = (APP_JOB_PATH*)_AllocJob(sizeof(APP_JOB_PATH), "APP: <OpenProjFile> Job",
                                             APP_ACTION_OPEN_PROJ_FILE, _APP_OnJobDone, pWidget);
  if (p == NULL) {
    return -1;
  }
  UTIL_CopyString(p->acPath, sPath ? sPath : "", sizeof(p->acPath));
  p->pResult = pResult;
  p->pfCallback = pfCallback;
  return _Post(&p->Job);
}

int APP_ImportRaw(const char* sPath) {
  return _PostPath("APP: <ImportRaw>", APP_ACTION_IMPORT_RAW, sPath, 0, _APP_OnJobDone,
                   GUI_GetWindow());
}

int APP_CheckELFModifications(void) {
  return _PostSimple("APP: <CheckELFModifications> Job", APP_ACTION_CHECK_ELF, _APP_OnJobDone);
}

int APP_UpdateProjSettings(const PROJECT_SETTINGS* p) {
  return _PostSettings("APP: <UpdateProjSettings> Job", APP_ACTION_UPDATE_PROJ_SETTINGS, p,
                       _APP_OnJobDone);
}

int APP_SetAppStartAction(int Option) {
  APP_JOB_OPTION* p =
      (APP_JOB_OPTION*)_AllocJob(sizeof(APP_JOB_OPTION), "APP: <SetAppStartAction> Job",
                                 APP_ACTION_SET_APP_START, _APP_OnJobDone, GUI_GetWindow());
  if (p == NULL) {
    return -1;
  }
  p->Option = Option;
  return _Post(&p->Job);
}

void APP_TerminateWorker(void* pWindow, APP_WAIT_HOOK pfWaitHook, void* pContext) {
  APP_JOB Job;
  memset(&Job, 0, sizeof(Job));
  SYS_HANDLE hEvent = SYS_EVENT_Create(0, 0);
  Job.pContext = hEvent;
  Job.pParam = pWindow;
  Job.ActionIndex = APP_ACTION_TERMINATE;
  if (WORKER_PostJob(&Job) == 0) {
    if (hEvent == NULL) {
      // Nothing to wait on: the ended flag tells the same, a little earlier.
      while (!WORKER_HasEnded()) {
        if (pfWaitHook) {
          pfWaitHook(pContext);
        }
        SYS_Sleep(APP_WAIT_HOOK_MS);
      }
    } else if (pfWaitHook == NULL) {
      SYS_EVENT_Wait(hEvent, SYS_INFINITE);
    } else {
      while (SYS_EVENT_Wait(hEvent, APP_WAIT_HOOK_MS) != 0) {
        pfWaitHook(pContext);
      }
    }
  }
  SYS_CloseHandle(hEvent);
}

/*********************************************************************
 * Command line
 */
typedef int (*_CMDLINE_FUNC)(const char* sRest, int NameLen, U32 Mask);

typedef struct {
  const char* sName;
  U32 Mask;
  _CMDLINE_FUNC pfHandler;
  const char* sHelp;
} CMDLINE_OPTION;

static char _acSearchRangeCmd[512];
static int _ProjectGiven;
/* The project the pre-scan found first: a second one is refused. */
static char _acGivenProject[APP_PATH_SIZE];
static int _IsParsing;
static int _CmdLineError;
/* The execute pass only lists what it would do, into _acNotDone: the
 * settings file could not be read at start-up. */
static int _IsListingOnly;
static char _acNotDone[2048];

/* One line of what the start left out; sFormat takes the argument. */
static void _CMDLINE_NotDone(const char* sFormat, const char* sArg) {
  char acLine[APP_PATH_SIZE + 80];
  acLine[0] = '\n';
  _APP_Format(acLine + 1, sizeof(acLine) - 1, sFormat, sArg);
  UTIL_AppendString(_acNotDone, acLine, sizeof(_acNotDone));
}

static int _CMDLINE_OpenPrj(const char* sRest, int NameLen, U32 Mask) {
  (void)NameLen;
  if ((Mask & 1) && _IsListingOnly) {
    _CMDLINE_NotDone("Not opened: the project [%s] named on the command line.", sRest);
  } else if (Mask & 1) {
    PRJ_Open(sRest);
  }
  if (Mask & 2) {
    // One project is open at a time: the second one given closed the first
    // at once, and the user was not told that one was left out. Refused as
    // an argument that is no option is, before anything is opened.
    if (_ProjectGiven) {
      APP_Logf("CMDLINE: Second project [%s] given after [%s] detected!", sRest,
               _acGivenProject);
      char acShown[256], acFirst[256];
      APP_QuoteArgument(sRest, acShown, sizeof(acShown));
      APP_QuoteArgument(_acGivenProject, acFirst, sizeof(acFirst));
      fprintf(stderr,
              "CMDLINE: Second project [%s] given after [%s] detected! Only one project can "
              "be opened.\n",
              acShown, acFirst);
      _CmdLineError = 1;
      return -1;
    }
    _ProjectGiven = 1;
    UTIL_CopyString(_acGivenProject, sRest, sizeof(_acGivenProject));
  }
  return 0;
}

static int _CMDLINE_HXTSearchRanges(const char* sRest, int NameLen, U32 Mask) {
  (void)Mask;
  if (_IsListingOnly) {
    // Named by the whole argument, as the user typed it.
    _CMDLINE_NotDone("Not set: the HXT search ranges [%s] of the command line.", sRest - NameLen);
    return 0;
  }
  char acText[512];
  UTIL_CopyString(acText, sRest, sizeof(acText));
  UTIL_ReplaceChar(acText, ',', ' ');
  _APP_Format(_acSearchRangeCmd, sizeof(_acSearchRangeCmd), "SetHXTSearchRanges%s", acText);
  return 0;
}

static const CMDLINE_OPTION _aOption[] = {
    {"-openprj", 3, _CMDLINE_OpenPrj, "Opens an existing project. Syntax: -openprj<FILENAME>"},
    {"-HXTSearchRanges", 1, _CMDLINE_HXTSearchRanges,
     "Defines HXT search ranges. Syntax: "
     "-HXTSearchRanges,<RangeAddr>,<RangeSize>[,<RangeAddr1>,<RangeSize1>,..]"},
};

const char* APP_GetSearchRangeCmd(void) { return _acSearchRangeCmd; }

/* sArg as it can be shown on a terminal, by the rule of every echo of the
 * Trovik programs (console.h): printable ASCII and whole UTF-8 characters
 * from U+00A0 as they are, every other byte (C0 and C1 controls, DEL, bytes
 * that are no UTF-8) as "\xNN", cut after 300 bytes with "... (N bytes in
 * all)"; a smaller buffer cuts it sooner. */
void APP_QuoteArgument(const char* sArg, char* sBuffer, size_t Size) {
  if (Size == 0) {
    return;
  }
  CONSOLE_EchoText(sBuffer, Size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (unsigned)Size, sArg);
}

void APP_CutForBox(char* sName, size_t Size) {
  if (Size == 0) {
    return;
  }
  std::string Name(sName, strnlen(sName, Size));
  APP_QuoteArgument(Name.c_str(), sName, Size);
}

int APP_ParseCmdLine(int Argc, char** ppArgv, U32 Mask) {
  int Result = 0;
  char acCmd[64];
  _IsParsing = 1;
  _CmdLineError = 0;
  if (Mask & 2) {
    _ProjectGiven = 0;
    _acGivenProject[0] = 0;
  }
  TROVIKARM_ExecCommand("SetMSGBoxTimeout = 0", NULL, 0);
  for (int i = 1; i < Argc; i++) {
    const char* sArg = ppArgv[i] ? ppArgv[i] : "";
    if (sArg[0] == '-' || sArg[0] == '/') {
      int Matched = 0;
      for (const CMDLINE_OPTION& Opt : _aOption) {
        unsigned Len = (unsigned)strlen(Opt.sName);
        // The option's own leading '-' stands for '/' as well.
        if (strlen(sArg) < Len || UTIL_CompareStringNoCaseN(sArg + 1, Opt.sName + 1, Len - 1)) {
          continue;
        }
        if ((Opt.Mask & Mask) == 0) {
          // An option of the other pass: known, so no file name.
          Matched = 1;
          continue;
        }
        int r = Opt.pfHandler(sArg + Len, (int)Len, Mask);
        if (r < 0 || _CmdLineError) {
          _IsParsing = 0;
          return -1;
        }
        if (r == 1) {
          _IsParsing = 0;
          return 1;
        }
        Matched = 1;
        break;
      }
      // Here '/' also begins every absolute path: one that names no option
      // is taken as a file argument.
      if (Matched || sArg[0] == '-') {
        continue;
      }
    }
    char acExt[32];
    SYS_PATH_GetExtension(sArg, acExt, sizeof(acExt));
    if (UTIL_CompareStringNoCase(acExt, ".ondara") == 0) {
      if (_CMDLINE_OpenPrj(sArg, 0, Mask) < 0) {
        Result = -1; // parsing goes on with the next argument
      }
    } else {
      APP_Logf("CMDLINE: Incorrect command line option [%s] detected!", sArg);
      // The log is not shown: the run fails, and standard error says why.
      char acShown[CONSOLE_ECHO_SIZE];
      APP_QuoteArgument(sArg, acShown, sizeof(acShown));
      fprintf(stderr, "CMDLINE: Incorrect command line option [%s] detected!\n", acShown);
      _CmdLineError = 1;
      Result = -1; // parsing goes on with the next argument
    }
  }
  _APP_Format(acCmd, sizeof(acCmd), "SetMSGBoxTimeout = %i", -1);
  TROVIKARM_ExecCommand(acCmd, NULL, 0);
  _IsParsing = 0;
  return Result;
}

/*********************************************************************
 * Small actions
 */
int _APP_ExecInit(APP_JOB* pJob) {
  APP_JOB_INIT* p = (APP_JOB_INIT*)pJob;
  APP_STARTUP* pStart = p->pStartup;
  int Argc = pStart ? pStart->Argc : 0;
  char** ppArgv = pStart ? pStart->ppArgv : NULL;
  _ProjectGiven = 0;
  _acGivenProject[0] = 0;
  _acNotDone[0] = 0;
  if (pStart) {
    pStart->Close = 0;
  }
  int SettingsResult = SETTINGS_Init();
  APP_UpdateTitle();
  RECENT_Load(1, NULL, 10);
  GUI_UpdateRecentLists();
  if (APP_ParseCmdLine(Argc, ppArgv, 2) < 0) {
    if (pStart) {
      pStart->Close = 1;
    }
  } else {
    APP_LogBegin("Application log started");
    UTIL_VERSION Version;
    UTIL_DecodeVersion(&Version, TROVIKARM_GetDLLVersion());
    const char* sDate = TROVIKARM_GetCompileDateTime();
    APP_Logf("TrovikARM.dll V%d.%.2d%s (DLL compiled %s)", Version.Major, Version.Minor,
             Version.acRevision, sDate ? sDate : "");
    APP_LogEnd("");
    if (Argc > 1) {
      APP_LogBegin("Optional command line parameters found");
      for (int i = 0; i < Argc; i++) {
        APP_Logf("[%d]: %s", i, ppArgv[i]);
      }
      APP_LogEnd("");
    }
    if (pStart) {
      if (Argc < 2) {
        int Option = APP_GetStartOption();
        pStart->ShowNewProject = 0;
        pStart->ShowWelcome = 0;
        if (Option == 1) {
          char acPath[APP_PATH_SIZE];
          if (SettingsResult != 0) {
            // The last project is named in the file that could not be read.
            UTIL_AppendString(_acNotDone, "\nNot opened: the last project, which that file names.",
                              sizeof(_acNotDone));
          } else if (SETTINGS_GetCurrentProject(acPath, sizeof(acPath)) == 0 && acPath[0]) {
            PRJ_Open(acPath);
          }
        } else if (Option == 2) {
          pStart->ShowNewProject = 1;
        } else {
          pStart->ShowWelcome = 1;
        }
      } else {
        pStart->ShowNewProject = 0;
        pStart->ShowWelcome = 0;
        pStart->StartMode = _ProjectGiven ? 2 : 0;
      }
    }
    if (SettingsResult != 0) {
      // The command line is not carried out, and the settings file's own
      // box does not say so: what it asked for is named here, so that an
      // empty window is not all the user learns of a project not opened.
      APP_Logf("Failed to initialize %s", APP_GetProductName());
      _IsListingOnly = 1;
      APP_ParseCmdLine(Argc, ppArgv, 1);
      _IsListingOnly = 0;
      if (_acNotDone[0]) {
        char acMsg[sizeof(_acNotDone) + 100];
        _APP_Format(acMsg, sizeof(acMsg), "Failed to initialize %s: its settings file could not "
                    "be read.%s", APP_GetProductName(), _acNotDone);
        APP_LogError(acMsg, 1);
      }
    } else {
      APP_ParseCmdLine(Argc, ppArgv, 1);
    }
  }
  if (p->pfCallback) {
    p->pfCallback(pJob->pParam);
  }
  return 0;
}

int _APP_ExecExit(APP_JOB* pJob) {
  if (PRJ_IsOpen() && PRJ_Close() != 0) {
    pJob->Result = 0;
    return 0;
  }
  pJob->Result = 2;
  if (APP_IsSampling()) {
    _APP_StopRun(NULL);
  }
  _APP_CloseProbe();
  return 2;
}

int _APP_ExecOpenProjFile(APP_JOB* pJob) {
  APP_JOB_PATH* p = (APP_JOB_PATH*)pJob;
  int r = PRJ_Open(p->acPath);
  pJob->Result = r;
  if (p->pResult) {
    *p->pResult = r;
  }
  if (p->pfCallback) {
    return p->pfCallback(pJob->pParam);
  }
  return r;
}

int _APP_ExecSetAppStartAction(APP_JOB* pJob) {
  APP_JOB_OPTION* p = (APP_JOB_OPTION*)pJob;
  pJob->Result = APP_SetStartOption(p->Option);
  if (pJob->Result != 0) {
    _APP_ShowRegistryError("the choice of what Ondara does at start-up");
  }
  return pJob->Result;
}
