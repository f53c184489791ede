/*
 * What Ondara's main window shows, computed without widgets: menu enable
 * states, status-bar texts, the tool bar's display state, the widget kit's
 * text helpers and the save-file extension rule. The widgets only apply
 * these results, so the tests need no pixels for them.
 */
#ifndef GUI_LOGIC_H
#define GUI_LOGIC_H

#include "sys/sys.h"

#include <string>

/*********************************************************************
 * Menu bar
 */
enum {
  MENU_NEW_PROJECT = 0,
  MENU_OPEN_PROJECT,
  MENU_SAVE_PROJECT,
  MENU_SAVE_PROJECT_AS,
  MENU_EXPORT_DATA,
  MENU_EXPORT_RAW,
  MENU_IMPORT_RAW,
  MENU_EXIT,
  MENU_GRAPH_WINDOW,
  MENU_WATCH_WINDOW,
  MENU_OPTIONS,
  MENU_SELECT_SYMBOLS,
  MENU_USER_GUIDE,
  MENU_ABOUT,
  MENU_NUM_ACTIONS
};

typedef struct {
  const char* sText;
  const char* sShortcut; /* NULL: none */
  const char* sStatusTip;
} MENU_ENTRY;

/* One row per action, in the order of the enum above. */
const MENU_ENTRY* MENU_GetEntry(int Action);
/* The menus' titles and the first action of each (a row past the end ends them). */
int MENU_GetNumMenus(void);
const char* MENU_GetTitle(int Menu, int* pFirst, int* pCount);
/* Applies the enable rule to the current states (aEnabled is changed in place:
 * while sampling runs only the File actions and Options are touched). */
void MENU_ComputeState(bool aEnabled[MENU_NUM_ACTIONS], int IsSampling, int IsProjectOpen,
                       U32 NumSelected);

/*********************************************************************
 * Status bar
 */
std::string STATUS_FormatRate(U32 SamplesPerSecond);
std::string STATUS_FormatBuffer(U32 NumSelected, double FillPercent);
std::string STATUS_FormatFPS(U32 TargetFPS, U32 GraphFPS);

/* Frame rates: the tool bar sets the target, the graph publishes what it reached. */
U32 APP_GetTargetFPS(void);
void APP_SetTargetFPS(U32 FPS);
U32 APP_GetGraphFPS(void);
void APP_SetGraphFPS(U32 FPS);

/*********************************************************************
 * Main window placement
 */
typedef struct {
  int x, y, w, h;
} GUI_RECT;

/* The main window's first place on its screen: the wanted client size, cut
 * so that the window with its frame (FrameW, FrameH: what the frame adds to
 * the client size) fits the screen's available area, but never below the
 * minimum size; the frame centred in that area and, when it is larger still,
 * at the area's top left. Returns the frame's top left and the client size. */
GUI_RECT GUI_PlaceMainWindow(GUI_RECT Avail, int WantW, int WantH, int MinW, int MinH, int FrameW,
                             int FrameH);

/*********************************************************************
 * Widget kit text helpers
 */
/* The earlier of the first "http://" and "https://", NULL when neither occurs. */
const char* GUIUTIL_FindUrl(const char* sText);
/* Plain text as HTML into sOut (always terminated, at most Size - 1 characters);
 * 1 when the text holds a link, else 0. */
int GUIUTIL_TextToHtml(const char* sText, char* sOut, unsigned Size);
/* A chosen save path without an extension gets the selected filter's one
 * (a filter whose extension is a wildcard adds nothing). */
void GUIUTIL_ApplySaveExtension(char* sPath, unsigned Size, const char* sSelFilter);

#endif
