/*
 * The channel between the agent and its window process (TrovikRDIWindow):
 * a socket pair of packets, one message per packet. Every message starts
 * with WINCH_HEADER; what follows depends on its type. Plain C++, no Qt:
 * both the agent library and the window program include it.
 *
 * From the agent:
 *   STATE     the state words (STATUS_SNAPSHOT); the newest replaces any unsent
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
} WINCH_SHEET_APPLIED;

/* The points message: counts, then the records. */
typedef struct {
  uint32_t NumBP;
  uint32_t NumWP;
} WINCH_POINTS_HEADER;

/* The largest packet: the whole log with its header. */
#define WINCH_MAX_PACKET (sizeof(WINCH_HEADER) + 8 + STATUS_LOG_MAX + 1)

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
