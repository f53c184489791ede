/*
 * The agent's product texts and its boxes: shared by the agent and its
 * window program, which shows them with nothing else of the agent.
 */
#include <mutex>

#include "agent.h"

/*********************************************************************
 * Product texts
 */
#define _VERSION_MAJOR 7
// The three parts make the version text: major 7, minor 96 printed with two digits and letter "j"
// give "V7.96j"; a minor of 5 would print as "V7.05".
#define _VERSION_MINOR 96
#define _VERSION_LETTER "j"
static const char _sBuildDate[] = "May 29 2024 15:46:33";

// Each text is built once, on the first getter call, and kept for the life of the process, so the
// returned pointers stay valid.
static struct {
  std::once_flag Once;
  char acVersion[16];
  char acTitle[64];
  char acCaption[64];
  char acRegKey[64];
} _Product;

static void _InitProductStrings(void) {
  // call_once lets threads that ask at the same moment build the texts only once; later callers
  // wait until the buffers are filled.
  std::call_once(_Product.Once, [] {
    UTIL_snprintf(_Product.acVersion, sizeof(_Product.acVersion), "V%d.%.2d", _VERSION_MAJOR,
                  _VERSION_MINOR);
    UTIL_AppendString(_Product.acVersion, _VERSION_LETTER, sizeof(_Product.acVersion));
    UTIL_snprintf(_Product.acTitle, sizeof(_Product.acTitle), "Kelvane %s %s%s",
                  AGENT_GetProductName(), _Product.acVersion, "");
    UTIL_snprintf(_Product.acCaption, sizeof(_Product.acCaption), "%s %s", AGENT_GetProductName(),
                  _Product.acVersion);
    UTIL_snprintf(_Product.acRegKey, sizeof(_Product.acRegKey), "Software\\Kelvane\\%s",
                  AGENT_GetProductName());
  });
}

// Returns the literal itself, without _InitProductStrings: the one-time builder calls this getter,
// and calling back into it on the same flag would block.
const char* AGENT_GetProductName(void) { return "Trovik RDI"; }
const char* AGENT_GetVersion(void) {
  _InitProductStrings();
  return _Product.acVersion;
}
const char* AGENT_GetTitle(void) {
  _InitProductStrings();
  return _Product.acTitle;
}
const char* AGENT_GetCaption(void) {
  _InitProductStrings();
  return _Product.acCaption;
}
const char* AGENT_GetRegKey(void) {
  _InitProductStrings();
  return _Product.acRegKey;
}
const char* AGENT_GetBuildDate(void) { return _sBuildDate; }

/*********************************************************************
 * Boxes
 */
int AGENT_MessageBox(void* hOwner, const char* sText, const char* sTitle, U32 Style) {
  char acCaption[64];
  // A null or empty title leaves the caption alone; otherwise the title follows the caption after
  // one space.
  if (sTitle && *sTitle)
    UTIL_snprintf(acCaption, sizeof(acCaption), "%s %s", AGENT_GetCaption(), sTitle);
  else
    UTIL_CopyString(acCaption, AGENT_GetCaption(), sizeof(acCaption));
  return SYS_MessageBox(hOwner, sText, acCaption, Style);
}

int AGENT_WarnBox(void* hOwner, const char* sText, const char* sTitle, U32 Style) {
  // Keeps the caller's style bits and adds a warning icon, topmost and task-modal.
  return AGENT_MessageBox(hOwner, sText, sTitle,
                          Style | SYS_MB_ICONWARNING | SYS_MB_TOPMOST | SYS_MB_TASKMODAL);
}

