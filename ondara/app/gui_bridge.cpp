/*
 * GUI: dispatch of the bridge functions to the installed front end.
 */
#include "gui_bridge.h"

#include "app.h"
#include "app_private.h"


// Forwards the application's window requests to a front end installed as a table of function
// pointers plus a window handle, and keeps the window lock that orders access to the application's
// shared state. Each forward does nothing, or returns -1 or the given dialog, unless the window,
// the bridge and the needed slot are all set. Calls that wait on the window (message boxes,
// progress, file dialogs) let go of every level of the lock this thread holds and retake the same
// depth afterwards. GUI_InjectRawData refuses records whose selection generation no longer matches
// the current one.
static const GUI_BRIDGE* _pBridge;
static void* _pWindow;

void GUI_SetBridge(const GUI_BRIDGE* pBridge, void* pWindow) {
  _pBridge = pBridge;
  // Clearing the bridge also clears the window, so the window check alone stops each forward once
  // the bridge is removed.
  _pWindow = pBridge ? pWindow : NULL;
}

void* GUI_GetWindow(void) {
  return _pWindow;
}

static SYS_MUTEX _GetLock(void) {
  // Created once and kept for the whole run: a reader may still be waiting
  // for it while the program ends.
  static SYS_MUTEX pLock = SYS_MUTEX_Create(NULL);
  return pLock;
}

// How deep this thread holds the window lock, so that a waiting bridge call
// can let go of it while the window answers.
static thread_local int _LockDepth;

void GUI_Lock(void) {
  SYS_MUTEX_Lock(_GetLock(), SYS_INFINITE);
  _LockDepth++;
}

void GUI_Unlock(void) {
  _LockDepth--;
  SYS_MUTEX_Unlock(_GetLock());
}

// Unlocks once per level this thread took, so two nested GUI_Lock calls give 2. That number must
// go back to GUI_RetakeLock so the thread ends as deep as it began. Zero means nothing was held
// and nothing is released.
int GUI_ReleaseLock(void) {
  int Depth = _LockDepth;
  for (int i = 0; i < Depth; i++) {
    GUI_Unlock();
  }
  return Depth;
}

void GUI_RetakeLock(int Depth) {
  for (int i = 0; i < Depth; i++) {
    GUI_Lock();
  }
}

// The ## drops the comma when no arguments follow, so slots that take only the window expand
// correctly.
#define _GUI_CALL(Fn, ...)                                                                         \
  do {                                                                                             \
    if (_pWindow && _pBridge && _pBridge->Fn) {                                                    \
      _pBridge->Fn(_pWindow, ##__VA_ARGS__);                                                       \
    }                                                                                              \
  } while (0)

void GUI_UpdateGUI(void) { _GUI_CALL(pfUpdateGUI); }
void GUI_UpdateData(void) { _GUI_CALL(pfUpdateData); }
void GUI_Reset(void) { _GUI_CALL(pfReset); }
void GUI_AssignColors(void) { _GUI_CALL(pfAssignColors); }
void GUI_ShowSymbolSelection(void) { _GUI_CALL(pfShowSymbolSelection); }
void GUI_NewProjectDialog(void) { _GUI_CALL(pfNewProjectDialog); }
void GUI_OptionsDialog(void) { _GUI_CALL(pfOptionsDialog); }
void GUI_Close(void) { _GUI_CALL(pfClose); }
void GUI_SetTitle(const char* sTitle) { _GUI_CALL(pfSetTitle, sTitle); }
void GUI_SetUpdatesEnabled(int OnOff) { _GUI_CALL(pfSetUpdatesEnabled, OnOff); }
void GUI_SetCloseState(int State) { _GUI_CALL(pfSetCloseState, State); }

// Uses the window handed in rather than the stored one, so this runs even while no window has been
// installed.
void GUI_FinAsyncAppInit(void* pWindow) {
  if (pWindow && _pBridge && _pBridge->pfFinAsyncAppInit) {
    _pBridge->pfFinAsyncAppInit(pWindow);
  }
}

void GUI_UpdateRecentLists(void) {
  const char* apList[10];
  // n is how many of the at most 10 entries were filled, and the front end gets only those.
  int n = APP_GetRecentList(1, 10, apList);
  _GUI_CALL(pfUpdateRecentLists, apList, n);
}

int GUI_InjectRawData(U32 NumBytes, const U8* pRecords, U32 SelGeneration) {
  GUI_Lock();
  // The generation is compared under the lock the selection is changed under, so it cannot change
  // between this check and the injection.
  if (APP_GetSelectionGeneration() != SelGeneration) {
    GUI_Unlock();
    return -1;
  }
  APP_InjectRawData(NumBytes, pRecords);
  GUI_Unlock();
  GUI_UpdateData();
  return 0;
}

int GUI_ShowCustMsgBox(const CUST_MSG_BOX_PARA* pPara) {
  if (_pWindow == NULL || _pBridge == NULL || _pBridge->pfShowCustMsgBox == NULL) {
    return -1;
  }
  // The window's slot takes the lock, so a caller that holds it would wait
  // for ever.
  int Depth = GUI_ReleaseLock();
  int r = _pBridge->pfShowCustMsgBox(_pWindow, pPara);
  GUI_RetakeLock(Depth);
  return r;
}

void* GUI_UpdateProgBar(void* pDialog, const char* sLabel, int Max, int Value) {
  if (_pWindow == NULL || _pBridge == NULL || _pBridge->pfUpdateProgBar == NULL) {
    return pDialog;
  }
  int Depth = GUI_ReleaseLock();
  void* p = _pBridge->pfUpdateProgBar(_pWindow, pDialog, sLabel, Max, Value);
  GUI_RetakeLock(Depth);
  return p;
}

// Empties the buffer so the caller holds no path. Size counts the terminator, so a Size of 260
// reports 259 characters. The result is always -1.
int GUI_RefusePathTooLong(char* sBuffer, unsigned Size, size_t Len) {
  if (sBuffer && Size) {
    sBuffer[0] = 0;
  }
  char acMsg[160];
  _APP_Format(acMsg, sizeof(acMsg),
              "The path is longer than the %u characters a path can have.\n"
              "The chosen path has %zu characters.",
              Size ? Size - 1 : 0, Len);
  APP_ShowError(acMsg);
  return -1;
}

static int _ShowFileDialog(int Save, char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sFilter, const char* sSelFilter) {
  if (_pWindow == NULL || _pBridge == NULL || _pBridge->pfShowFileDialog == NULL ||
      sBuffer == NULL || Size == 0) {
    return -1;
  }
  // A save dialog needs a caption and a filter; an open dialog may go without them.
  if (Save && (sCaption == NULL || sFilter == NULL)) {
    return -1;
  }
  int Depth = GUI_ReleaseLock();
  int r = _pBridge->pfShowFileDialog(_pWindow, Save, sBuffer, Size, sCaption, sFilter, sSelFilter);
  GUI_RetakeLock(Depth);
  return r;
}

int GUI_ShowFileDialogOpen(char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sFilter, const char* sSelFilter) {
  return _ShowFileDialog(0, sBuffer, Size, sCaption, sFilter, sSelFilter);
}

int GUI_ShowFileDialogSave(char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sFilter, const char* sSelFilter) {
  return _ShowFileDialog(1, sBuffer, Size, sCaption, sFilter, sSelFilter);
}
