/*
 * Tool bar and trigger bar: decisions without widgets.
 */
#include "bars_logic.h"

#include "util/util.h"

#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

static const U32 _aZoom[TOOLBAR_NUM_ZOOM] = {
    1,       2,       5,       10,       20,       50,       100,       200,       500,
    1000,    2000,    5000,    10000,    20000,    50000,    100000,    200000,    500000,
    1000000, 2000000, 5000000, 10000000, 20000000, 50000000, 100000000, 200000000, 500000000};

static const U32 _aFPS[TOOLBAR_NUM_FPS] = {1, 2, 5, 10, 15, 20, 25, 30, 40, 50, 60};

U32 TOOLBAR_GetZoomValue(int Index) {
  return (Index >= 0 && Index < TOOLBAR_NUM_ZOOM) ? _aZoom[Index] : 0;
}

std::string TOOLBAR_GetZoomText(int Index) {
  U32 v = TOOLBAR_GetZoomValue(Index);
  char ac[32];
  if (v <= 999) {
    snprintf(ac, sizeof(ac), "%u us/Div", v);
  } else if (v > 999999) {
    snprintf(ac, sizeof(ac), "%u s/Div", v / 1000000);
  } else {
    snprintf(ac, sizeof(ac), "%u ms/Div", v / 1000);
  }
  return ac;
}

U32 TOOLBAR_GetFPSValue(int Index) {
  return (Index >= 0 && Index < TOOLBAR_NUM_FPS) ? _aFPS[Index] : 0;
}

int TOOLBAR_StepZoom(int Index, int Step) {
  int n = Index + Step;
  return (n < 0 || n >= TOOLBAR_NUM_ZOOM) ? Index : n;
}

int TOOLBAR_ComputeState(int HasVariables, int IsProjectOpen, int IsConnected, int IsFrozen) {
  if (HasVariables) {
    if (!IsConnected) {
      return TOOLBAR_STATE_NOT_CONNECTED;
    }
    return IsFrozen ? TOOLBAR_STATE_PAUSED : TOOLBAR_STATE_RUNNING;
  }
  return IsProjectOpen ? TOOLBAR_STATE_NO_VARIABLES : TOOLBAR_STATE_NO_PROJECT;
}

void TOOLBAR_GetLook(int State, TOOLBAR_LOOK* p) {
  // Go, Halt and Reset act on a connected probe only; a stop closes it and
  // a lost probe is gone, so without one they are off (they stayed on, and
  // Reset did nothing without a word).
  static const TOOLBAR_LOOK _aLook[] = {
      {-1, -1, -1, -1, -1, -1, NULL},
      {0, 0, 0, 0, 9, 16, NULL},
      {0, -1, 1, 0, 8, -1, NULL},
      {1, 0, 1, 0, 8, 16, NULL},
      {1, 1, 1, 1, 6, 15, "Pause Sampling"},
      {1, 1, 1, 1, 8, 15, "Start Sampling (F5)"},
      {1, 0, 1, 0, 8, 16, "Start Sampling (F5)"},
  };
  *p = _aLook[(State >= 0 && State <= TOOLBAR_STATE_STOPPED) ? State : 0];
}

int TOOLBAR_F5Pauses(int IsSampling, int IsFrozen) {
  // The core's state decides: a flag of the tool bar's own survived a failed
  // start, and F5 then "paused" a run that never began.
  return IsSampling && !IsFrozen;
}

void TRIGGER_SetEdge(PRJ_TRIGGER* p, int Edge, int Checked) {
  if (!Checked) {
    p->On = 0;
    return;
  }
  p->On = 1;
  p->Rise = Edge != TRIGGER_EDGE_FALLING;
  p->Fall = Edge != TRIGGER_EDGE_RISING;
}

int TRIGGER_GetEdge(const PRJ_TRIGGER* p) {
  if (!p->On) {
    return -1;
  }
  if (p->Rise && p->Fall) {
    return TRIGGER_EDGE_BOTH;
  }
  if (p->Rise) {
    return TRIGGER_EDGE_RISING;
  }
  return p->Fall ? TRIGGER_EDGE_FALLING : -1;
}

double TRIGGER_ParseLevel(const char* sText) {
  // The field's validator accepts '.', so the conversion must not follow the
  // process locale: under a ',' locale "1.5" read as 1 and "1,5" as 0.
  static locale_t _C = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
  if (sText == NULL) {
    return 0;
  }
  char* pEnd;
  locale_t Old = uselocale(_C);
  double v = strtod(sText, &pEnd);
  uselocale(Old);
  while (*pEnd == ' ') {
    pEnd++;
  }
  if (pEnd == sText || *pEnd != 0 || !isfinite(v)) {
    return 0;
  }
  return v;
}

int TRIGGER_GetShownEntry(const TRIGGER_ENTRY* paEntry, int NumEntries, const PRJ_TRIGGER* p,
                          const char* sTriggerName, std::string* psInPlace) {
  psInPlace->clear();
  if (p->acSymbol[0] == 0) {
    if (p->On) {
      *psInPlace = "(no variable)";
      return -1;
    }
    for (int i = 0; i < NumEntries; i++) {
      if (paEntry[i].CanTrigger) {
        return i;
      }
    }
    return -1;
  }
  // Found as the run finds its variable: a box that matched a prefix
  // showed "a" for a trigger on "ab", or on a variable not sampled at all,
  // and one that matched the full name alone showed the other of two
  // statics of one name.
  int r = -1;
  for (int i = 0; i < NumEntries; i++) {
    int Fit = PRJ_TriggerFit(p, paEntry[i].sFullName, paEntry[i].sFile, paEntry[i].sFunction,
                             paEntry[i].Addr);
    if (Fit == 2) {
      r = i;
      break;
    }
    if (Fit == 1) {
      r = i;
    }
  }
  std::string sName = sTriggerName ? sTriggerName : p->acSymbol;
  if (r < 0) {
    *psInPlace = sName + " (not sampled)";
  } else if (!paEntry[r].CanTrigger) {
    // Shown as its entry, it looked like a trigger the run waits for,
    // while no value of it ever fires.
    *psInPlace = sName + " (type cannot trigger)";
    r = -1;
  }
  return r;
}

/*********************************************************************
 * Watch table
 */
std::string WATCH_FormatYRes(U32 v) {
  char ac[32];
  if (v >= 1000000) {
    UTIL_snprintf(ac, sizeof(ac), "%iM/div", (int)(v / 1000000));
  } else if (v >= 1000) {
    UTIL_snprintf(ac, sizeof(ac), "%ik/div", (int)(v / 1000));
  } else {
    UTIL_snprintf(ac, sizeof(ac), "%i/div", (int)v);
  }
  return ac;
}

int WATCH_ParseYOffset(const char* sText, double* pValue) {
  const char* p = sText ? sText : "";
  if (*p == '+' || *p == '-') {
    p++;
  }
  for (const char* q = p; *q; q++) {
    if (*q < '0' || *q > '9') {
      return -1;
    }
  }
  // Offsets are whole divisions when typed; more digits than a double holds
  // exactly still read as a number.
  *pValue = (sText && *p) ? strtod(sText, NULL) : 0;
  return 0;
}

double WATCH_SnapYOffset(double v) {
  return (v > -0.01 && v < 0.01) ? 0 : v;
}

int WATCH_CanRemove(int IsHXTSession, int IsSampling) {
  return !IsHXTSession && !IsSampling;
}

int WATCH_CanAdd(int IsProjectOpen, int IsSampling) {
  return IsProjectOpen && !IsSampling;
}

void WATCH_ComputeMenu(WATCH_MENU_ENTRY aEntry[WATCH_NUM_MENU], const SYMBOL_NODE* p,
                       int IsHXTSession, int IsSampling) {
  static const char* _asText[WATCH_NUM_MENU] = {"Show",          "Y-Offset up",       "Y-Offset down",
                                                "Y-Resolution up", "Y-Resolution down", "Draw Line",
                                                "Remove Symbol"};
  for (int i = 0; i < WATCH_NUM_MENU; i++) {
    WATCH_MENU_ENTRY& e = aEntry[i];
    e.sText = _asText[i];
    e.Present = p != NULL;
    e.Enabled = true;
    e.Checkable = i == WATCH_MENU_SHOW || i == WATCH_MENU_DRAW_LINE;
    e.Checked = false;
  }
  if (p == NULL) {
    return;
  }
  aEntry[WATCH_MENU_SHOW].Checked = p->pVar->ShowInGraph != 0;
  aEntry[WATCH_MENU_DRAW_LINE].Checked = p->pVar->DrawStyle == 0 || p->pVar->DrawStyle == 2;
  aEntry[WATCH_MENU_REMOVE].Present = !IsHXTSession;
  aEntry[WATCH_MENU_REMOVE].Enabled = !IsSampling;
}
