/*
 * GUI: the worker-to-GUI bridge.
 *
 * The worker reaches the windows only through these functions. What they do
 * is a table of operations (GUI_BRIDGE) that a front end installs: the Qt
 * main window installs one that emits its queued signals and waits on the
 * slots' events; the headless front end (gui_headless.h) answers message
 * boxes through the base library's message-box hook, file questions from a
 * script, and counts progress steps. Without a window every function does
 * nothing and the waiting ones give -1.
 *
 * The window lock is the bridge's own, so it exists whatever the front end.
 */
#ifndef APP_GUI_BRIDGE_H
#define APP_GUI_BRIDGE_H

#include "sys/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUI_TITLE_SIZE 388

/* One message box as the worker asks for it. */
typedef struct {
  const char* sCaption;
  const char* sText;
  const char* sButton1;
  const char* sButton2; /* NULL or "" for a single button */
  int DefaultResult;
  const char* sCheckBox; /* NULL: none */
  int* pCheckState;
  int Kind; /* 256 critical, 512 question, 768 warning, 1024 information */
  int CloseResult;
  int AutoCloseMs; /* -1: never */
} CUST_MSG_BOX_PARA;

typedef struct {
  void (*pfUpdateGUI)(void* pWindow);
  void (*pfUpdateData)(void* pWindow);
  void (*pfReset)(void* pWindow);
  void (*pfAssignColors)(void* pWindow);
  void (*pfShowSymbolSelection)(void* pWindow);
  void (*pfNewProjectDialog)(void* pWindow);
  void (*pfOptionsDialog)(void* pWindow);
  void (*pfClose)(void* pWindow);
  void (*pfFinAsyncAppInit)(void* pWindow);
  void (*pfSetTitle)(void* pWindow, const char* sTitle);
  void (*pfUpdateRecentLists)(void* pWindow, const char* const* papList1, int Count1);
  void (*pfSetUpdatesEnabled)(void* pWindow, int OnOff);
  void (*pfSetCloseState)(void* pWindow, int State);
  /* Waiting operations */
  int (*pfShowCustMsgBox)(void* pWindow, const CUST_MSG_BOX_PARA* pPara);
  void* (*pfUpdateProgBar)(void* pWindow, void* pDialog, const char* sLabel, int Max, int Value);
  int (*pfShowFileDialog)(void* pWindow, int Save, char* sBuffer, unsigned Size,
                          const char* sCaption, const char* sFilter, const char* sSelFilter);
} GUI_BRIDGE;

/* Installs a front end and its window (NULL, NULL: none). */
void GUI_SetBridge(const GUI_BRIDGE* pBridge, void* pWindow);
void* GUI_GetWindow(void);

void GUI_Lock(void);
void GUI_Unlock(void);
/* Lets go of the window lock however deep the calling thread holds it and
 * returns that depth; GUI_RetakeLock takes it again as deep. The waiting
 * calls below do this around their wait. */
int GUI_ReleaseLock(void);
void GUI_RetakeLock(int Depth);
void GUI_UpdateGUI(void);
void GUI_UpdateData(void);
void GUI_Reset(void);
void GUI_AssignColors(void);
void GUI_ShowSymbolSelection(void);
void GUI_NewProjectDialog(void);
void GUI_OptionsDialog(void);
void GUI_Close(void);
void GUI_FinAsyncAppInit(void* pWindow);
void GUI_SetTitle(const char* sTitle);
void GUI_UpdateRecentLists(void);
void GUI_SetUpdatesEnabled(int OnOff);
void GUI_SetCloseState(int State);
/* Stores imported records laid out for the selection of generation
 * SelGeneration; -1, and nothing stored, where the selection has changed
 * since (its records would be split by another layout). */
int GUI_InjectRawData(U32 NumBytes, const U8* pRecords, U32 SelGeneration);
int GUI_ShowCustMsgBox(const CUST_MSG_BOX_PARA* pPara);
void* GUI_UpdateProgBar(void* pDialog, const char* sLabel, int Max, int Value);
int GUI_ShowFileDialogOpen(char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sFilter, const char* sSelFilter);
int GUI_ShowFileDialogSave(char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sFilter, const char* sSelFilter);
/* A file dialog's answer of Len characters that does not fit the caller's
 * buffer of Size: cut to fit it would name another file. The error box says
 * so, the buffer is emptied and the answer counts as a cancel: -1. Every
 * file dialog (the widget kit's, the headless one) refuses the same way. */
int GUI_RefusePathTooLong(char* sBuffer, unsigned Size, size_t Len);

#ifdef __cplusplus
}
#endif

#endif
