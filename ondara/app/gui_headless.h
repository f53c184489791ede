/*
 * GUI_HEADLESS: the front end without windows. Message boxes go to the base
 * library's message-box hook (SYS_MessageBox: one button is SYS_MB_OK, two
 * are SYS_MB_YESNOCANCEL, where Cancel stands for a box closed without an
 * answer); file questions take the answers scripted with
 * GUI_HEADLESS_PushFileAnswer (none left: cancelled; one longer than the
 * caller's buffer is refused as the window's dialogs refuse it); progress steps and
 * the other bridge calls are counted.
 */
#ifndef APP_GUI_HEADLESS_H
#define APP_GUI_HEADLESS_H

#include "app.h"
#include "gui_bridge.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
  int NumUpdateGUI, NumUpdateData, NumReset, NumAssignColors, NumShowSymbolSelection;
  int NumNewProjectDialog, NumOptionsDialog, NumClose, NumFinAsyncAppInit;
  int NumProgressSteps, NumProgressClosed, ProgressMax, NumFileQuestions;
  int UpdatesEnabled, CloseState;
  char acTitle[GUI_TITLE_SIZE];
  char acLastProgressLabel[128];
  char acLastFileCaption[128];
} GUI_HEADLESS_COUNTS;

/* Installs the headless front end as the bridge's window. */
void GUI_HEADLESS_Install(void);
/* Starts the application as the main window would: posts the Init job with
 * the command line and waits until start-up has finished. */
APP_STARTUP* GUI_HEADLESS_Start(int Argc, char** ppArgv);
/* The close protocol: "Exit application", then, when the close goes on,
 * the terminating job. Returns the close state (0 refused, 2 closed). */
int GUI_HEADLESS_Close(void);
/* Waits until every job posted so far has run; 0, or -1 after the worker ended. */
int GUI_HEADLESS_Sync(void);
/* Answers the next file question: a path, or NULL for a cancelled dialog. */
void GUI_HEADLESS_PushFileAnswer(const char* sPath);
void GUI_HEADLESS_GetCounts(GUI_HEADLESS_COUNTS* p);

#ifdef __cplusplus
}
#endif

#endif
