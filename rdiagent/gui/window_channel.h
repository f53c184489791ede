/*
 * The channel between the agent and its window process (TrovikRDIWindow):
 * a socket pair of packets, one message per packet. Every message starts
 * with WINCH_HEADER; what follows depends on its type. Plain C++, no Qt:
 * both the agent library and the window program include it.
 *
 * Each side's first message is HELLO with the layout of its messages
 * (WINCH_LAYOUT); the agent uses a window program of another layout (left
 * from another build, say) not at all, and the window ends at such an
 * agent's. Every message is checked against the size its type has, and
 * every field taken from it against its range, before it is used
 * (WINCH_CheckFromWindow, WINCH_DecodeFromAgent): the other side is another
 * program.
 *
 * From the agent:
 *   STATE     the state words (STATUS_SNAPSHOT), with the count of the
 *             window's ACTIONs applied so far (Arg): once the agent has
 *             applied a control's change, refused or not, the window shows
 *             the state again; the newest replaces any unsent
 *   LOG       the status log whole, with its change counter; the same
 *   POINTS    the breakpoint and watchpoint records; the same
 *   BOX       a message box to show (Id; Style, caption, text); BOX_ANSWER answers
 *   SHEET     the configuration sheet to open (Id, WINCH_SHEET_OPEN)
 *   RAISE     the open sheet to the front
 *   RESULT    the answer to a CALL of the window (Id, words of the answer)
 * From the window:
 *   UP        the status window is up; NO_WINDOW: no platform would show it
 *   BOX_ANSWER the button of a box (Id, answer)
 *   CALL      asks the agent and waits for its RESULT (Id, Kind, payload)
 *   SHEET_DONE the sheet of Id was closed
 *   ACTION    a control of the window was used (Kind, words)
 */
#ifndef RDIAGENT_WINDOW_CHANNEL_H
#define RDIAGENT_WINDOW_CHANNEL_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent.h"
#include "status_model.h"

enum WINCH_TYPE : uint32_t {
  WINCH_HELLO = 50, /* both sides, first: WINCH_LAYOUT */
  WINCH_STATE = 1,
  WINCH_LOG,
  WINCH_POINTS,
  WINCH_BOX,
  WINCH_SHEET,
  WINCH_RAISE,
  WINCH_RESULT,
  WINCH_UP = 100,
  WINCH_NO_WINDOW,
  WINCH_BOX_ANSWER,
  WINCH_CALL,
  WINCH_SHEET_DONE,
  WINCH_ACTION,
};

/* What a CALL asks for (answered while the sheet waits). */
enum WINCH_CALL_KIND : uint32_t {
  WINCH_CALL_APPLY = 1,   /* payload WINCH_SHEET_APPLY; answer WINCH_SHEET_APPLIED */
  WINCH_CALL_DLL_VERSION, /* answer one U32 */
  WINCH_CALL_PROBE_CONFIG /* the probe library's own dialog; answer empty */
};

/* The window's controls. */
enum WINCH_ACTION_KIND : uint32_t {
  WINCH_ACTION_OVERRIDE = 1, /* Arg: the Override box */
  WINCH_ACTION_VECTORS,      /* Arg: the mask of the seven boxes */
  WINCH_ACTION_CLEAR_LOG,
  WINCH_ACTION_CONFIG, /* the Configuration button */
  WINCH_ACTION_HIDDEN, /* Arg: 1 hidden in the tray, 0 shown */
};

typedef struct {
  uint32_t Type;
  uint32_t Id;   /* a box's, a sheet's or a call's */
  uint32_t Kind; /* a call's or an action's */
  uint32_t Arg;
} WINCH_HEADER;

/* The settings keys whose line the last load could not take whole. */
typedef struct {
  AGENT_SETTINGS Loaded;
  AGENT_SETTINGS Defaults;
  SETTINGS_SET_KEYS Unsaved;
  uint32_t Connected;
  char acSettingsFile[SYS_MAX_PATH];
} WINCH_SHEET_OPEN;

typedef struct {
  AGENT_SETTINGS Working;
  SETTINGS_SET_KEYS Set;
} WINCH_SHEET_APPLY;

typedef struct {
  uint32_t Result; /* CONFIG_APPLY_RESULT */
  uint32_t Connected;
  SETTINGS_SET_KEYS Unsaved;
  AGENT_SETTINGS Loaded; /* what the agent holds now: the sheet shows it */
  char acSaveFailure[512]; /* CONFIG_APPLY_SAVE_FAILED: why, NUL-terminated */
} WINCH_SHEET_APPLIED;

/* The points message: counts, then the records. */
typedef struct {
  uint32_t NumBP;
  uint32_t NumWP;
} WINCH_POINTS_HEADER;

/* The largest packet: the whole log with its header. */
#define WINCH_MAX_PACKET (sizeof(WINCH_HEADER) + 8 + STATUS_LOG_MAX + 1)

/* The layout of the messages: what they mean (the version, raised with any
 * change of a message) and the sizes of the records they carry. */
#define WINCH_MAGIC 0x48435754u /* "TWCH" */
#define WINCH_VERSION 2u
#define WINCH_NUM_SIZES 10
typedef struct {
  uint32_t Magic;
  uint32_t Version;
  uint32_t aSize[WINCH_NUM_SIZES];
} WINCH_LAYOUT;
/* This build's layout. */
WINCH_LAYOUT WINCH_OwnLayout(void);
/* The HELLO of this build. */
std::vector<char> WINCH_MakeHello(void);
/* 1 when the packet is a HELLO of this build's layout; *pLayout (may be
 * NULL) gets what the packet says of its layout, zeros where it says
 * nothing. */
int WINCH_IsOwnLayout(const char* p, size_t n, WINCH_LAYOUT* pLayout);

/* 1 when every text of the settings record ends inside its field. */
int WINCH_SettingsTextsEnd(const AGENT_SETTINGS* p);

/* The agent's check of a packet of the window: 1 when it may be used, its
 * header in *pHeader; 0 for a packet of a size its type does not have, an
 * unknown type or kind, or a field out of its range (a box's answer that
 * is no button, a mask with bits of no box, an Apply whose texts do not
 * end inside their fields). */
int WINCH_CheckFromWindow(const char* p, size_t n, WINCH_HEADER* pHeader);

/* A packet of the agent as the window takes it. */
typedef struct {
  WINCH_HEADER Header;
  WINCH_LAYOUT Layout;           /* HELLO */
  STATUS_SNAPSHOT Snap;          /* STATE */
  std::string Log;               /* LOG */
  std::vector<STATUS_BP_INFO> aBP; /* POINTS */
  std::vector<STATUS_WP_INFO> aWP;
  std::string Caption, Text;     /* BOX */
  WINCH_SHEET_OPEN Sheet;        /* SHEET */
  std::vector<char> Result;      /* RESULT: the answer's bytes */
} WINCH_FROM_AGENT;
/* The window's decoding of a packet of the agent: 1 with *pMsg filled, 0
 * for a packet to drop (as WINCH_CheckFromWindow: its size, its type, a
 * count or a text out of its bounds). */
int WINCH_DecodeFromAgent(const char* p, size_t n, WINCH_FROM_AGENT* pMsg);

/* A message as bytes: the header, then the payload pieces. */
inline std::vector<char> WINCH_Make(const WINCH_HEADER& h, const void* p1 = nullptr,
                                    size_t n1 = 0, const void* p2 = nullptr, size_t n2 = 0) {
  std::vector<char> v(sizeof(h) + n1 + n2);
  memcpy(v.data(), &h, sizeof(h));
  if (n1)
    memcpy(v.data() + sizeof(h), p1, n1);
  if (n2)
    memcpy(v.data() + sizeof(h) + n1, p2, n2);
  return v;
}

/* A box's payload: the caption, a NUL, the text. */
inline std::vector<char> WINCH_MakeBox(uint32_t Id, uint32_t Style, const char* sCaption,
                                       const char* sText) {
  std::string s = std::string(sCaption) + '\0' + sText;
  return WINCH_Make(WINCH_HEADER{WINCH_BOX, Id, 0, Style}, s.data(), s.size());
}

/*
 * Platforms known to show their windows to a person: an X server and a
 * Wayland compositor. Any other platform may show nothing at all
 * (offscreen, minimal, a framebuffer or display device with no screen
 * behind it): a window there is seen by no one, and a box waits for good
 * for an answer no one can give. So the agent shows windows only where it
 * knows they are seen; tests that drive the windows on offscreen or
 * minimal set TROVIKRDI_HEADLESS_WINDOWS.
 */
inline bool WINCH_ShowsToPerson(const std::string& Name) {
  if (Name == "xcb" || Name.compare(0, 7, "wayland") == 0)
    return true;
  if (Name != "offscreen" && Name != "minimal")
    return false;
  const char* s = getenv("TROVIKRDI_HEADLESS_WINDOWS");
  return s != nullptr && *s != 0;
}

typedef struct {
  std::string Name;  /* the plugin's name */
  std::string Entry; /* with its options, as named */
} WINCH_PLATFORM;

/* The platforms in QT_QPA_PLATFORM ("name:options", several separated by
 * ';', tried in turn by Qt). */
inline std::vector<WINCH_PLATFORM> WINCH_NamedPlatforms(void) {
  std::vector<WINCH_PLATFORM> aPlatform;
  const char* s = getenv("QT_QPA_PLATFORM");
  if (s == nullptr)
    return aPlatform;
  std::string List = s;
  for (size_t At = 0; At <= List.size();) {
    size_t End = List.find(';', At);
    if (End == std::string::npos)
      End = List.size();
    std::string Entry = List.substr(At, End - At);
    std::string Name = Entry.substr(0, Entry.find(':'));
    if (!Name.empty())
      aPlatform.push_back({Name, Entry});
    At = End + 1;
  }
  return aPlatform;
}

#endif
