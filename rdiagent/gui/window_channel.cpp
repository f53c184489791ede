/*
 * The channel's layout and the checks of what each side takes from the
 * other: shared by the agent library and the window program.
 */
#include "window_channel.h"

// Zeroing the record first leaves every byte defined, so WINCH_IsOwnLayout can compare two layouts
// byte for byte with memcmp.
WINCH_LAYOUT WINCH_OwnLayout(void) {
  WINCH_LAYOUT l;
  memset(&l, 0, sizeof(l));
  l.Magic = WINCH_MAGIC;
  l.Version = WINCH_VERSION;
  // The order of this list is part of the layout: each side must put the same record's size at the
  // same index, or the comparison fails. The last slot holds the largest packet size instead of a
  // record size.
  const size_t aSize[WINCH_NUM_SIZES] = {
      sizeof(WINCH_HEADER),      sizeof(STATUS_SNAPSHOT),   sizeof(AGENT_SETTINGS),
      sizeof(SETTINGS_SET_KEYS), sizeof(WINCH_SHEET_OPEN),  sizeof(WINCH_SHEET_APPLY),
      sizeof(WINCH_SHEET_APPLIED), sizeof(STATUS_BP_INFO),  sizeof(STATUS_WP_INFO),
      WINCH_MAX_PACKET};
  for (int i = 0; i < WINCH_NUM_SIZES; i++)
    l.aSize[i] = (uint32_t)aSize[i];
  return l;
}

// A HELLO carries no id, kind or argument; its body is this build's layout record.
std::vector<char> WINCH_MakeHello(void) {
  WINCH_LAYOUT l = WINCH_OwnLayout();
  return WINCH_Make(WINCH_HEADER{WINCH_HELLO, 0, 0, 0}, &l, sizeof(l));
}

// Got starts zeroed, so a short HELLO fills only what it brings. For example, a body of 8 bytes
// sets Magic and Version and leaves every size zero.
int WINCH_IsOwnLayout(const char* p, size_t n, WINCH_LAYOUT* pLayout) {
  WINCH_LAYOUT Got;
  memset(&Got, 0, sizeof(Got));
  WINCH_HEADER h;
  bool IsHello = n >= sizeof(h);
  if (IsHello) {
    memcpy(&h, p, sizeof(h));
    IsHello = h.Type == WINCH_HELLO;
  }
  // Of another build's HELLO, what fits of it.
  if (IsHello)
    memcpy(&Got, p + sizeof(h),
           n - sizeof(h) < sizeof(Got) ? n - sizeof(h) : sizeof(Got));
  if (pLayout)
    *pLayout = Got;
  WINCH_LAYOUT Own = WINCH_OwnLayout();
  // The size test is needed besides memcmp: a longer HELLO whose first bytes match this layout
  // would otherwise pass.
  return IsHello && n == sizeof(h) + sizeof(Got) && memcmp(&Got, &Own, sizeof(Own)) == 0;
}

// A NUL inside the field means the text ends within it, so reading the field as a C string stays
// inside its bytes.
static bool _TextEnds(const char* p, size_t Size) { return memchr(p, 0, Size) != nullptr; }

int WINCH_SettingsTextsEnd(const AGENT_SETTINGS* p) {
  // All five texts must end inside their fields; the first one that does not makes the result 0.
  return _TextEnds(p->acTrovikARM_LogFile, sizeof(p->acTrovikARM_LogFile)) &&
         _TextEnds(p->acTrovikRDI_LogFile, sizeof(p->acTrovikRDI_LogFile)) &&
         _TextEnds(p->acSetupFile, sizeof(p->acSetupFile)) &&
         _TextEnds(p->acConfigFile, sizeof(p->acConfigFile)) &&
         _TextEnds(p->acHostName, sizeof(p->acHostName));
}

// The vector boxes' bits: vectors 0x00 to 0x1C but 0x14, which is no
// exception's.
#define _VECTOR_BITS 0xDFu

int WINCH_CheckFromWindow(const char* p, size_t n, WINCH_HEADER* pHeader) {
  WINCH_HEADER h;
  if (n < sizeof(h))
    return 0;
  // The header is handed back whenever a whole header arrived, even when the check then returns 0.
  memcpy(&h, p, sizeof(h));
  *pHeader = h;
  // n is at least a header here, so this cannot underflow.
  const size_t Body = n - sizeof(h);
  switch (h.Type) {
  case WINCH_HELLO:
    return Body == sizeof(WINCH_LAYOUT);
  case WINCH_UP:
  case WINCH_NO_WINDOW:
  case WINCH_SHEET_DONE:
    return Body == 0;
  case WINCH_BOX_ANSWER:
    return Body == 0 && h.Arg >= SYS_IDOK && h.Arg <= SYS_IDNO;
  case WINCH_CALL:
    switch (h.Kind) {
    case WINCH_CALL_APPLY: {
      if (Body != sizeof(WINCH_SHEET_APPLY))
        return 0;
      WINCH_SHEET_APPLY a;
      // The body is copied into an aligned local before its texts are checked, since p need not be
      // aligned for the record.
      memcpy(&a, p + sizeof(h), sizeof(a));
      return WINCH_SettingsTextsEnd(&a.Working);
    }
    case WINCH_CALL_DLL_VERSION:
    case WINCH_CALL_PROBE_CONFIG:
      return Body == 0;
    default:
      return 0;
    }
  case WINCH_ACTION:
    if (Body != 0)
      return 0;
    switch (h.Kind) {
    case WINCH_ACTION_OVERRIDE:
    case WINCH_ACTION_HIDDEN:
      // These two controls are on/off, so only 0 or 1 is accepted.
      return h.Arg <= 1;
    case WINCH_ACTION_VECTORS:
      // Any bit outside the vector boxes rejects the packet. For example, Arg 0x20 leaves 0x20
      // after masking and is refused, while 0x03 leaves 0 and passes.
      return (h.Arg & ~_VECTOR_BITS) == 0;
    case WINCH_ACTION_CLEAR_LOG:
    case WINCH_ACTION_CONFIG:
      return h.Arg == 0;
    default:
      return 0;
    }
  default:
    return 0;
  }
}

int WINCH_DecodeFromAgent(const char* p, size_t n, WINCH_FROM_AGENT* pMsg) {
  WINCH_HEADER h;
  // Packets longer than the largest one the agent sends are dropped before anything is read.
  if (n < sizeof(h) || n > WINCH_MAX_PACKET)
    return 0;
  memcpy(&h, p, sizeof(h));
  // Only Header and the field of the packet's type are written; the other fields keep what they
  // held.
  pMsg->Header = h;
  p += sizeof(h);
  const size_t Body = n - sizeof(h);
  switch (h.Type) {
  case WINCH_HELLO:
    if (Body != sizeof(WINCH_LAYOUT))
      return 0;
    memcpy(&pMsg->Layout, p, sizeof(pMsg->Layout));
    return 1;
  case WINCH_STATE:
    if (Body != sizeof(STATUS_SNAPSHOT))
      return 0;
    memcpy(&pMsg->Snap, p, sizeof(pMsg->Snap));
    return 1;
  case WINCH_LOG:
    // The whole log and its NUL, nothing behind it.
    if (Body == 0 || Body > STATUS_LOG_MAX + 1 || memchr(p, 0, Body) != p + Body - 1)
      return 0;
    // The trailing NUL is dropped. For example, a body of "hello\0" (6 bytes) gives a log of
    // "hello".
    pMsg->Log.assign(p, Body - 1);
    return 1;
  case WINCH_POINTS: {
    WINCH_POINTS_HEADER c;
    if (Body < sizeof(c))
      return 0;
    memcpy(&c, p, sizeof(c));
    // Bounding both counts first keeps the products below from overflowing and the resizes below
    // from growing past the limit.
    if (c.NumBP > STATUS_MAX_POINTS || c.NumWP > STATUS_MAX_POINTS)
      return 0;
    const size_t nBP = c.NumBP * sizeof(STATUS_BP_INFO), nWP = c.NumWP * sizeof(STATUS_WP_INFO);
    // For example, NumBP 2 and NumWP 0 need exactly sizeof(c) plus twice sizeof(STATUS_BP_INFO).
    if (Body != sizeof(c) + nBP + nWP)
      return 0;
    pMsg->aBP.resize(c.NumBP);
    pMsg->aWP.resize(c.NumWP);
    // The copy is skipped for an empty list, whose data() may be null.
    if (nBP)
      memcpy(pMsg->aBP.data(), p + sizeof(c), nBP);
    if (nWP)
      memcpy(pMsg->aWP.data(), p + sizeof(c) + nBP, nWP);
    return 1;
  }
  case WINCH_BOX: {
    // The caption, a NUL, the text; no other NUL.
    const char* pNul = (const char*)memchr(p, 0, Body);
    // An empty body has no NUL and is dropped. The second search covers only the bytes after the
    // first NUL. For example, "Err\0Disk full" gives "Err" and "Disk full", and "Err\0" gives an
    // empty text.
    if (pNul == nullptr || memchr(pNul + 1, 0, Body - (size_t)(pNul + 1 - p)) != nullptr)
      return 0;
    pMsg->Caption.assign(p, (size_t)(pNul - p));
    pMsg->Text.assign(pNul + 1, Body - (size_t)(pNul + 1 - p));
    return 1;
  }
  case WINCH_SHEET:
    if (Body != sizeof(WINCH_SHEET_OPEN))
      return 0;
    memcpy(&pMsg->Sheet, p, sizeof(pMsg->Sheet));
    // The texts are checked in the copy, which is what the window goes on to use.
    return WINCH_SettingsTextsEnd(&pMsg->Sheet.Loaded) &&
           WINCH_SettingsTextsEnd(&pMsg->Sheet.Defaults) &&
           memchr(pMsg->Sheet.acSettingsFile, 0, sizeof(pMsg->Sheet.acSettingsFile)) != nullptr;
  case WINCH_RAISE:
    return Body == 0;
  case WINCH_RESULT:
    // A RESULT may have any length, even none; its bytes are kept as they came.
    pMsg->Result.assign(p, p + Body);
    return 1;
  default:
    return 0;
  }
}
