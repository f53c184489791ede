/*
 * Ondara main window: the GUI-free half of the menu bar, status bar and
 * widget kit.
 */
#include "gui_logic.h"

#include "util/util.h"

#include <atomic>
#include <string.h>

/*********************************************************************
 * Menu bar
 */
static const MENU_ENTRY _aEntry[MENU_NUM_ACTIONS] = {
    {"&New Project", "Ctrl+N", "Create a new Ondara Project"},
    {"&Open Project ...", "Ctrl+O", "Open a Ondara Project"},
    {"&Save Project", "Ctrl+S", "Save Ondara Project"},
    {"Save Project &as ...", NULL, "Save Ondara Project as ..."},
    {"Export &Data ...", "Ctrl+D", "Save data to csv"},
    {"Export &Raw ...", "Ctrl+R", "Save raw data to file"},
    {"Impor&t Raw", "Ctrl+T", "Load data from file"},
    {"E&xit", "Alt+X", "Quit this program"},
    {"Graph window", NULL, "Show Graph window"},
    {"Watch window", NULL, "Show Watch window"},
    {"Options ...", NULL, "Show Options"},
    // Beside the watch table's "+", which only the mouse reaches at once;
    // Insert adds as the table's Delete removes.
    {"Select &Symbols ...", "Ins", "Select the variables to sample"},
    {"Ondara User Guide", "F1", "Open the Ondara manual"},
    {"&About Ondara", "F12", "Show about dialog"},
};

// Splits the action enum into menus: each shows Count consecutive actions from First, so File
// covers New Project to Exit, View the two window actions, Tools Options and Select Symbols, Help
// the guide and About. The counts add up to MENU_NUM_ACTIONS and must follow the enum's order.
static const struct {
  const char* sTitle;
  int First, Count;
} _aMenu[] = {
    {"&File", MENU_NEW_PROJECT, 8},
    {"&View", MENU_GRAPH_WINDOW, 2},
    {"&Tools", MENU_OPTIONS, 2},
    {"&Help", MENU_USER_GUIDE, 2},
};

// Negative actions and those from MENU_NUM_ACTIONS on give NULL instead of reading past the table.
const MENU_ENTRY* MENU_GetEntry(int Action) {
  return (Action >= 0 && Action < MENU_NUM_ACTIONS) ? &_aEntry[Action] : NULL;
}

int MENU_GetNumMenus(void) {
  return (int)(sizeof(_aMenu) / sizeof(_aMenu[0]));
}

// pFirst and pCount are written only for a valid menu; on NULL they keep the caller's values.
const char* MENU_GetTitle(int Menu, int* pFirst, int* pCount) {
  if (Menu < 0 || Menu >= MENU_GetNumMenus()) {
    return NULL;
  }
  *pFirst = _aMenu[Menu].First;
  *pCount = _aMenu[Menu].Count;
  return _aMenu[Menu].sTitle;
}

// The window and Help actions are never set here and keep what aEnabled holds. While sampling, the
// File actions, Options and Select Symbols are switched off and the project and selection rules
// are skipped.
void MENU_ComputeState(bool aEnabled[MENU_NUM_ACTIONS], int IsSampling, int IsProjectOpen,
                       U32 NumSelected) {
  if (IsSampling) {
    for (int i = MENU_NEW_PROJECT; i <= MENU_EXIT; i++) {
      aEnabled[i] = false;
    }
    aEnabled[MENU_OPTIONS] = false;
    aEnabled[MENU_SELECT_SYMBOLS] = false;
    return;
  }
  for (int i = MENU_NEW_PROJECT; i <= MENU_EXIT; i++) {
    aEnabled[i] = true;
  }
  // These need an open project; the export and import actions are then turned off again below when
  // nothing is selected.
  static const int _aNeedProject[] = {MENU_OPTIONS,       MENU_SAVE_PROJECT, MENU_SAVE_PROJECT_AS,
                                      MENU_EXPORT_DATA,   MENU_EXPORT_RAW,   MENU_IMPORT_RAW,
                                      MENU_SELECT_SYMBOLS};
  for (int i : _aNeedProject) {
    aEnabled[i] = IsProjectOpen != 0;
  }
  if (NumSelected == 0) {
    aEnabled[MENU_EXPORT_DATA] = false;
    aEnabled[MENU_EXPORT_RAW] = false;
    aEnabled[MENU_IMPORT_RAW] = false;
  }
}

/*********************************************************************
 * Status bar
 */
static std::string _Format(const char* sFormat, long long v) {
  char ac[64];
  snprintf(ac, sizeof(ac), sFormat, v);
  return ac;
}

// From 1000 on the rate is shown in whole thousands by integer division: 999 gives "999
// Samples/s", 1500 gives "1 kSamples/s".
std::string STATUS_FormatRate(U32 r) {
  if (r < 1000) {
    return _Format("%lld ", r) + "Samples/s";
  }
  return _Format("%lld ", r / 1000) + "kSamples/s";
}

std::string STATUS_FormatBuffer(U32 NumSelected, double FillPercent) {
  // Each selected variable owns a ring of 1,048,576 eight-byte slots.
  U64 Size = (U64)NumSelected * 8388608u;
  const char* sUnit = "Byte";
  // Each step divides by 1024 only when the size exceeds 1024, stopping at MB: one variable gives
  // 8388608 bytes, 8192 KB, then "8 MB"; none gives "0 Byte".
  if (Size > 1024) {
    Size /= 1024;
    sUnit = "KB";
    if (Size > 1024) {
      Size /= 1024;
      sUnit = "MB";
    }
  }
  // Only fill levels strictly between 0 and 1e9 are shown, truncated (42.9 gives 42); zero,
  // negatives, NaN and larger values show 0.
  int Percent = (FillPercent > 0 && FillPercent < 1e9) ? (int)FillPercent : 0;
  return "Buffer: " + _Format("%lld ", (long long)Size) + sUnit + " (" + _Format("%lld", 1048576) +
         " samples), " + _Format("%lld", Percent) + " %";
}

std::string STATUS_FormatFPS(U32 TargetFPS, U32 GraphFPS) {
  // Shows the lower of target and reached rate.
  U32 v = TargetFPS < GraphFPS ? TargetFPS : GraphFPS;
  return "FPS: " + _Format("%lld", v) + "  ";
}

// Atomic, so the rates can be stored and read from different threads without the lock; the reached
// rate reads 0 until something sets it.
static std::atomic<U32> _TargetFPS{30};
static std::atomic<U32> _GraphFPS{0};

U32 APP_GetTargetFPS(void) {
  return _TargetFPS.load();
}
void APP_SetTargetFPS(U32 FPS) {
  _TargetFPS = FPS ? FPS : 1;
}
U32 APP_GetGraphFPS(void) {
  return _GraphFPS.load();
}
void APP_SetGraphFPS(U32 FPS) {
  _GraphFPS = FPS;
}

/*********************************************************************
 * Widget kit text helpers
 */
const char* GUIUTIL_FindUrl(const char* sText) {
  const char* p1 = strstr(sText, "http://");
  const char* p2 = strstr(sText, "https://");
  if (p1 == NULL) {
    return p2;
  }
  if (p2 == NULL) {
    return p1;
  }
  return p1 < p2 ? p1 : p2;
}

namespace {
// Appends within the room left; a piece that does not fit whole is cut, and
// the writer reports when the room is used up.
struct _HTML_OUT {
  char* s;
  unsigned Size, n;
  // One slot stays free for the terminator, so at most Size - 1 characters are written; Size must
  // be at least 1.
  bool Full() const { return n + 1 >= Size; }
  void Put(const char* sPiece, size_t Len) {
    while (Len-- && !Full()) {
      s[n++] = *sPiece++;
    }
    // Terminated after every piece, so the output is a string wherever writing stops.
    s[n] = 0;
  }
  void Put(const char* sPiece) { Put(sPiece, strlen(sPiece)); }
  // Link targets and texts are escaped too: a path or probe message in a
  // link must never become markup.
  void PutEscaped(const char* p, size_t Len) {
    for (size_t i = 0; i < Len && !Full(); i++) {
      PutChar(p[i]);
    }
  }
  void PutChar(char c) {
    // Special characters become entities and newlines <br>; since Put cuts at the room left, an
    // entity near the end may be written only in part.
    switch (c) {
    case '>':
      Put("&gt;");
      break;
    case '<':
      Put("&lt;");
      break;
    case '&':
      Put("&amp;");
      break;
    case '"':
      Put("&quot;");
      break;
    case '\'':
      Put("&apos;");
      break;
    case '\n':
      Put("<br>");
      break;
    default:
      Put(&c, 1);
      break;
    }
  }
};
} // namespace

int GUIUTIL_TextToHtml(const char* sText, char* sOut, unsigned Size) {
  if (sOut == NULL || Size == 0) {
    return 0;
  }
  sOut[0] = 0;
  if (sText == NULL) {
    return 0;
  }
  // Decided on the whole input, so the result is 1 even when the link lies beyond what fits into
  // sOut.
  int HasLink = GUIUTIL_FindUrl(sText) != NULL;
  _HTML_OUT Out = {sOut, Size, 0};
  const char* p = sText;
  const char* pLink = GUIUTIL_FindUrl(p);
  bool PendingCR = false;
  while (*p && !Out.Full()) {
    // A carriage return is held back: before a newline it adds nothing, as the newline gives <br>;
    // before anything else it becomes <br> here. So "a\r\nb" and "a\rb" both become "a<br>b".
    if (PendingCR && *p != '\n') {
      Out.Put("<br>");
      if (Out.Full()) {
        break;
      }
    }
    if (p == pLink) {
      // The link ends at the first space, tab, line break, quote, parenthesis or comma; at most
      // 2047 of its characters are written, as target and text, but all of it is skipped.
      size_t Len = strcspn(p, " \t\r\n\"(),");
      size_t Shown = Len > 2047 ? 2047 : Len;
      Out.Put("<a href=\"");
      Out.PutEscaped(p, Shown);
      Out.Put("\">");
      Out.PutEscaped(p, Shown);
      Out.Put("</a>");
      p += Len;
      pLink = GUIUTIL_FindUrl(p);
      PendingCR = false;
      continue;
    }
    if (*p == '\r') {
      PendingCR = true;
    } else {
      PendingCR = false;
      Out.PutChar(*p);
    }
    p++;
  }
  // A trailing carriage return still gives <br>, unless the loop stopped because the output was
  // full.
  if (PendingCR && *p == 0) {
    Out.Put("<br>");
  }
  return HasLink;
}

void GUIUTIL_ApplySaveExtension(char* sPath, unsigned Size, const char* sSelFilter) {
  if (sPath == NULL || Size == 0 || sSelFilter == NULL) {
    return;
  }
  // Only the part after the last '/' is checked, so a dot in a folder name is no extension; a dot
  // with at least one character after it is.
  const char* pSlash = strrchr(sPath, '/');
  const char* pName = pSlash ? pSlash + 1 : sPath;
  const char* pDot = strrchr(pName, '.');
  if (pDot && strlen(pDot) >= 2) {
    return; // the name has an extension of its own
  }
  const char* pExt = strrchr(sSelFilter, '.');
  if (pExt == NULL) {
    return;
  }
  // The extension runs from the filter's last '.' to ')': "CSV files (*.csv)" gives ".csv"; with
  // several patterns the last wins.
  size_t Len = strcspn(pExt, ")");
  if (Len > 255) {
    Len = 255;
  }
  std::string Ext(pExt, Len);
  // "All files (*.*)" names no extension: appending ".*" made a wildcard
  // file name.
  if (Ext.size() < 2 || Ext.find_first_of("*?") != std::string::npos) {
    return;
  }
  UTIL_AppendString(sPath, Ext.c_str(), Size);
}

/*********************************************************************
 * Main window placement
 */
static int _FitSide(int Want, int Min, int Room) {
  // Clamped to the room first, then raised to the minimum, so the minimum wins over a smaller
  // room.
  int v = Want < Room ? Want : Room;
  return v > Min ? v : Min;
}

static int _CentreSide(int AvailPos, int AvailLen, int Len) {
  // A length that fills or exceeds the area starts at its edge; otherwise the margin is halved by
  // integer division.
  return Len >= AvailLen ? AvailPos : AvailPos + (AvailLen - Len) / 2;
}

GUI_RECT GUI_PlaceMainWindow(GUI_RECT Avail, int WantW, int WantH, int MinW, int MinH, int FrameW,
                             int FrameH) {
  GUI_RECT r;
  // Example: an area at x 0, 1920 wide, with WantW 1600, MinW 800 and FrameW 16 gives room 1904,
  // width 1600 and a 1616 frame at x 152.
  r.w = _FitSide(WantW, MinW, Avail.w - FrameW);
  r.h = _FitSide(WantH, MinH, Avail.h - FrameH);
  r.x = _CentreSide(Avail.x, Avail.w, r.w + FrameW);
  r.y = _CentreSide(Avail.y, Avail.h, r.h + FrameH);
  return r;
}
