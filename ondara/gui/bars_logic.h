/*
 * The tool bar's and the trigger bar's decisions without widgets: the zoom
 * and frame-rate lists, the display state, what F5 does, the trigger's edge
 * settings, the threshold's reading and the variable box's match.
 */
#ifndef GUI_BARS_LOGIC_H
#define GUI_BARS_LOGIC_H

#include "app.h"

#include <string>

#define TOOLBAR_NUM_ZOOM 27
#define TOOLBAR_DEFAULT_ZOOM 18
#define TOOLBAR_NUM_FPS 11
#define TOOLBAR_DEFAULT_FPS 7

U32 TOOLBAR_GetZoomValue(int Index);
std::string TOOLBAR_GetZoomText(int Index);
U32 TOOLBAR_GetFPSValue(int Index);
/* The zoom entry after Zoom In (Step -1) or Zoom Out (Step +1); the ends stay. */
int TOOLBAR_StepZoom(int Index, int Step);

enum {
  TOOLBAR_STATE_NONE = 0,
  TOOLBAR_STATE_NO_PROJECT,
  TOOLBAR_STATE_NO_VARIABLES,
  TOOLBAR_STATE_NOT_CONNECTED,
  TOOLBAR_STATE_RUNNING,
  TOOLBAR_STATE_PAUSED,
  TOOLBAR_STATE_STOPPED,
};

typedef struct {
  signed char StartEnabled, StopEnabled, ZoomEnabled, TargetEnabled; /* -1: unchanged */
  int StartIcon, StopIcon;                                           /* -1: unchanged */
  const char* sStartToolTip;                                         /* NULL: unchanged */
} TOOLBAR_LOOK;

int TOOLBAR_ComputeState(int HasVariables, int IsProjectOpen, int IsConnected, int IsFrozen);
void TOOLBAR_GetLook(int State, TOOLBAR_LOOK* p);
/* F5: 1 pauses, 0 starts. A run that failed to start is not paused. */
int TOOLBAR_F5Pauses(int IsSampling, int IsFrozen);

/* Trigger edges */
enum { TRIGGER_EDGE_RISING = 0, TRIGGER_EDGE_FALLING, TRIGGER_EDGE_BOTH };
void TRIGGER_SetEdge(PRJ_TRIGGER* p, int Edge, int Checked);
/* The edge to check for a record (-1: none). */
int TRIGGER_GetEdge(const PRJ_TRIGGER* p);
/* The threshold text as a level: '.' as the decimal point whatever the
 * locale; 0 when it is not a number. */
double TRIGGER_ParseLevel(const char* sText);
/* A selected variable as the trigger bar lists it. */
typedef struct {
  const char* sFullName;
  const char* sFile; /* source file */
  U32 Addr;
  U8 CanTrigger; /* APP_CanTrigger */
  const char* sFunction; /* of a static declared in one, "" at file scope; NULL: not known */
} TRIGGER_ENTRY;
/* What the variable box shows for a trigger record over the selected
 * variables: the entry to make current, or -1 with the text the box shows
 * instead in *psInPlace (empty: nothing). The entry is the variable the run
 * triggers on, found as the run finds it (PRJ_TriggerFit): the same full
 * name, source file and function, the one at the record's address first, else the
 * last one. A trigger variable that is not sampled or whose type cannot
 * start a trigger, or a trigger that is on without one, is said in place of
 * an entry, the variable named as sTriggerName (NULL: its full name); a
 * trigger that is off and names none shows the first entry that can start
 * one, which an edge checked then takes. */
int TRIGGER_GetShownEntry(const TRIGGER_ENTRY* paEntry, int NumEntries, const PRJ_TRIGGER* p,
                          const char* sTriggerName, std::string* psInPlace);

/*********************************************************************
 * Watch table
 */
/* "2M/div", "2k/div", "500/div". */
std::string WATCH_FormatYRes(U32 YRes);
/* A typed Y offset: an optional sign and decimal digits, the empty text
 * reading as 0; 0 when it matches (value in *pValue), -1 when refused. */
int WATCH_ParseYOffset(const char* sText, double* pValue);
/* An offset within 0.01 of zero is shown and kept as 0. */
double WATCH_SnapYOffset(double v);
/* Removing a variable is refused while a VSR run holds the selection. */
int WATCH_CanRemove(int IsHXTSession, int IsSampling);
/* The "+" row's button: only with a project open and no run going. */
int WATCH_CanAdd(int IsProjectOpen, int IsSampling);

/* The context menu's entries, in this order. */
enum {
  WATCH_MENU_SHOW = 0,
  WATCH_MENU_YOFFSET_UP,
  WATCH_MENU_YOFFSET_DOWN,
  WATCH_MENU_YRES_UP,
  WATCH_MENU_YRES_DOWN,
  WATCH_MENU_DRAW_LINE,
  WATCH_MENU_REMOVE,
  WATCH_NUM_MENU
};

typedef struct {
  const char* sText;
  bool Present, Enabled, Checkable, Checked;
} WATCH_MENU_ENTRY;

/* The menu for a click on a row: empty without a selected variable; no
 * "Remove Symbol" in an HXT session, a disabled one while a run goes on. */
void WATCH_ComputeMenu(WATCH_MENU_ENTRY aEntry[WATCH_NUM_MENU], const SYMBOL_NODE* pSelected,
                       int IsHXTSession, int IsSampling);

#endif
