/*
 * GUI_HEADLESS: the bridge's front end without windows.
 */
#include "gui_headless.h"

#include <deque>
#include <mutex>
#include <string.h>
#include <string>

// Every read and write of _Counts and _Answers, from the bridge calls and from the GUI_HEADLESS_
// functions alike, is made under this mutex.
static std::mutex _Mutex;
static GUI_HEADLESS_COUNTS _Counts;
// Scripted file answers in push order: the flag is false for a cancelled dialog (a NULL pushed),
// otherwise the string is the path handed out.
static std::deque<std::pair<bool, std::string>> _Answers;
static APP_STARTUP _Startup;
static SYS_HANDLE _hInitDone;
// Only the address of _Window is used, as the window pointer given to GUI_SetBridge and APP_Init;
// its value is never read.
static int _Window; // the address stands for the window

#define _COUNT(Field)                                                                              \
  do {                                                                                             \
    std::lock_guard<std::mutex> Guard(_Mutex);                                                     \
    _Counts.Field++;                                                                               \
  } while (0)

static void _UpdateGUI(void*) { _COUNT(NumUpdateGUI); }
static void _UpdateData(void*) { _COUNT(NumUpdateData); }
static void _Reset(void*) { _COUNT(NumReset); }
static void _AssignColors(void*) {
  // The colours of a graph, assigned as the main window does: red, blue,
  // green, yellow, cyan, magenta.
  static const U32 _aColor[6] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u,
                                 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
  // The selection list is walked under the window lock. Only variables still at colour 0 get one,
  // chosen by their position in the list, so the seventh cell takes _aColor[6 % 6], the first
  // colour again.
  GUI_Lock();
  int i = 0;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    if (p->pNode->pVar->Color == 0) {
      p->pNode->pVar->Color = _aColor[i % 6];
    }
    i++;
  }
  GUI_Unlock();
  _COUNT(NumAssignColors);
}
static void _ShowSymbolSelection(void*) { _COUNT(NumShowSymbolSelection); }
static void _NewProjectDialog(void*) { _COUNT(NumNewProjectDialog); }
static void _OptionsDialog(void*) { _COUNT(NumOptionsDialog); }
static void _Close(void*) { _COUNT(NumClose); }
static void _FinAsyncAppInit(void*) {
  _COUNT(NumFinAsyncAppInit);
  // Sets the event GUI_HEADLESS_Start waits on; before the first Start there is no event and the
  // call is only counted.
  if (_hInitDone) {
    SYS_EVENT_Set(_hInitDone);
  }
}
static void _SetTitle(void*, const char* sTitle) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  UTIL_CopyString(_Counts.acTitle, sTitle, sizeof(_Counts.acTitle));
}
static void _UpdateRecentLists(void*, const char* const*, int) {}
static void _SetUpdatesEnabled(void*, int OnOff) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  _Counts.UpdatesEnabled = OnOff;
}
static void _SetCloseState(void*, int State) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  _Counts.CloseState = State;
}

static int _ShowCustMsgBox(void* pWindow, const CUST_MSG_BOX_PARA* p) {
  // Two buttons only when sButton2 is non-empty; NULL and "" both give a single OK box.
  int TwoButtons = p->sButton2 && p->sButton2[0];
  U32 Style = TwoButtons ? SYS_MB_YESNOCANCEL : SYS_MB_OK;
  switch (p->Kind) {
  case APP_MB_CRITICAL: Style |= SYS_MB_ICONERROR; break;
  case APP_MB_QUESTION: Style |= SYS_MB_ICONQUESTION; break;
  case APP_MB_WARNING: Style |= SYS_MB_ICONWARNING; break;
  default: Style |= SYS_MB_ICONINFORMATION; break;
  }
  if (p->DefaultResult == 1) {
    Style |= SYS_MB_DEFBUTTON2;
  }
  int r = SYS_MessageBox(pWindow, p->sText, p->sCaption, Style);
  // OK or Yes is the first button (0); No is the second (1) only in a two-button box; Cancel or
  // any other answer gives CloseResult, so PRJ_AskSave's box closed by Cancel returns -1.
  if (r == SYS_IDOK || r == SYS_IDYES) {
    return 0;
  }
  if (r == SYS_IDNO && TwoButtons) {
    return 1;
  }
  return p->CloseResult;
}

static void* _UpdateProgBar(void*, void* pDialog, const char* sLabel, int Max, int Value) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  // A negative Value closes the progress dialog: it is counted and NULL is returned as the dialog
  // handle.
  if (Value < 0) {
    _Counts.NumProgressClosed++;
    return NULL;
  }
  _Counts.NumProgressSteps++;
  _Counts.ProgressMax = Max;
  UTIL_CopyString(_Counts.acLastProgressLabel, sLabel ? sLabel : "",
                  sizeof(_Counts.acLastProgressLabel));
  // A non-NULL handle is returned so the caller can pass it back on the next step; the first step
  // gets &_Counts.
  return pDialog ? pDialog : (void*)&_Counts;
}

static int _ShowFileDialog(void*, int Save, char* sBuffer, unsigned Size, const char* sCaption,
                           const char*, const char*) {
  std::unique_lock<std::mutex> Guard(_Mutex);
  (void)Save;
  _Counts.NumFileQuestions++;
  UTIL_CopyString(_Counts.acLastFileCaption, sCaption ? sCaption : "",
                  sizeof(_Counts.acLastFileCaption));
  // Each question takes exactly one answer, and a cancelled one is used up too; an empty queue
  // gives -1 and stays empty.
  if (_Answers.empty() || !_Answers.front().first) {
    if (!_Answers.empty()) {
      _Answers.pop_front();
    }
    return -1;
  }
  std::string Answer = _Answers.front().second;
  _Answers.pop_front();
  // The path plus its terminator must fit: with Size 260, a 260-character answer is refused.
  if (Answer.size() >= Size) {
    // Refused as the window's dialogs refuse it; the box's hook runs
    // without the lock.
    Guard.unlock();
    return GUI_RefusePathTooLong(sBuffer, Size, Answer.size());
  }
  UTIL_CopyString(sBuffer, Answer.c_str(), Size);
  return 0;
}

// Positional initializer: the order must follow the fields of GUI_BRIDGE exactly.
static const GUI_BRIDGE _Bridge = {
    _UpdateGUI,       _UpdateData,         _Reset,           _AssignColors,
    _ShowSymbolSelection, _NewProjectDialog, _OptionsDialog,  _Close,
    _FinAsyncAppInit, _SetTitle,           _UpdateRecentLists, _SetUpdatesEnabled,
    _SetCloseState,   _ShowCustMsgBox,     _UpdateProgBar,    _ShowFileDialog,
};

void GUI_HEADLESS_Install(void) {
  GUI_SetBridge(&_Bridge, &_Window);
}

void GUI_HEADLESS_PushFileAnswer(const char* sPath) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  _Answers.emplace_back(sPath != NULL, sPath ? sPath : "");
}

void GUI_HEADLESS_GetCounts(GUI_HEADLESS_COUNTS* p) {
  std::lock_guard<std::mutex> Guard(_Mutex);
  *p = _Counts;
}

static int _InitCallback(void* pWindow) {
  GUI_FinAsyncAppInit(pWindow);
  return 0;
}

APP_STARTUP* GUI_HEADLESS_Start(int Argc, char** ppArgv) {
  // Installed before APP_Init so any bridge call made during start-up already reaches this front
  // end.
  GUI_HEADLESS_Install();
  memset(&_Startup, 0, sizeof(_Startup));
  _Startup.Argc = Argc;
  _Startup.ppArgv = ppArgv;
  if (_hInitDone == NULL) {
    _hInitDone = SYS_EVENT_Create(1, 0);
  }
  // The event is created once and reset at every start, so a set left by an earlier start cannot
  // end this wait early.
  SYS_EVENT_Reset(_hInitDone);
  // If APP_Init fails there is no wait and NULL is returned.
  if (APP_Init(&_Window, &_Startup, _InitCallback) != 0) {
    return NULL;
  }
  SYS_EVENT_Wait(_hInitDone, SYS_INFINITE);
  return &_Startup;
}

static void _OnSyncDone(APP_JOB* pJob) {
  SYS_EVENT_Set((SYS_HANDLE)pJob->pParam);
}

int GUI_HEADLESS_Sync(void) {
  // A job of no action: the worker runs only its completion, in order.
  APP_JOB Job;
  memset(&Job, 0, sizeof(Job));
  SYS_HANDLE hEvent = SYS_EVENT_Create(1, 0);
  Job.pfCompletion = _OnSyncDone;
  Job.pContext = &Job;
  Job.pParam = hEvent;
  Job.ActionIndex = 0xFFFFFFFFu;
  int r = WORKER_PostJob(&Job);
  if (r == 0) {
    // The job lives on this stack, so a posted job is waited for before returning; a failed post
    // skips the wait and returns the error.
    SYS_EVENT_Wait(hEvent, SYS_INFINITE);
  }
  SYS_CloseHandle(hEvent);
  return r;
}

int GUI_HEADLESS_Close(void) {
  {
    std::lock_guard<std::mutex> Guard(_Mutex);
    // Preset to 1; the exit job's SetCloseState may overwrite it, and after the Sync the value it
    // left is read.
    _Counts.CloseState = 1;
  }
  if (APP_Exit() != 0) {
    return 2;
  }
  // Jobs run in order, so once Sync returns the exit job posted by APP_Exit has run.
  GUI_HEADLESS_Sync();
  int State;
  {
    std::lock_guard<std::mutex> Guard(_Mutex);
    State = _Counts.CloseState;
  }
  if (State == 2) {
    // State 2 is the only value that terminates the worker; 0 leaves it running.
    APP_TerminateWorker(&_Window);
  }
  return State;
}
