/*
 * The dialogs' decisions without widgets.
 */
#include "dialog_logic.h"

#include "probedll.h"
#include "util/util.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

/*********************************************************************
 * Message box
 */
int MSGBOX_HasIcon(int IconKind) {
  // Only these four kinds get a standard icon; any other value means no icon.
  return IconKind == APP_MB_CRITICAL || IconKind == APP_MB_QUESTION || IconKind == APP_MB_WARNING ||
         IconKind == APP_MB_INFO;
}

int MSGBOX_CountdownTick(int* pTimeoutMs, const char* sTitle, char* sOut, unsigned Size) {
  // Size is limited to the int range that UTIL_snprintf takes.
  int Size32 = Size > 0x7FFFFFFFu ? 0x7FFFFFFF : (int)Size;
  // Once at most one tick is left, the time is set to zero and 1 tells the caller to close.
  // Otherwise one tick is taken off and whole seconds are rounded up: 2500 ms left shows 3
  // seconds, 1000 shows 2 and 999 shows 1.
  if (*pTimeoutMs <= MSGBOX_TICK_MS) {
    *pTimeoutMs = 0;
    UTIL_snprintf(sOut, Size32, "%s (closing now)", sTitle ? sTitle : "");
    return 1;
  }
  *pTimeoutMs -= MSGBOX_TICK_MS;
  UTIL_snprintf(sOut, Size32, "%s (closing in %d seconds)", sTitle ? sTitle : "",
                *pTimeoutMs / 1000 + 1);
  return 0;
}

// Lays the box out as text: a dash line, the title, a dash line, the message and a dash line, then
// each present button followed by three spaces and a closing dash line only if there is a button.
// Everything is built in one MSGBOX_COPY_SIZE buffer, and each append is given that buffer's size.
std::string MSGBOX_BuildCopyText(const char* sWindowTitle, const char* sPlainText,
                                 const char* sBtn0, const char* sBtn1) {
  static const char _sLine[] = "---------------------------\r\n";
  static const char _sBreakLine[] = "\r\n---------------------------\r\n";
  char acText[MSGBOX_COPY_SIZE];
  UTIL_CopyString(acText, _sLine, sizeof(acText));
  UTIL_AppendString(acText, sWindowTitle ? sWindowTitle : "", sizeof(acText));
  UTIL_AppendString(acText, _sBreakLine, sizeof(acText));
  UTIL_AppendString(acText, sPlainText ? sPlainText : "", sizeof(acText));
  UTIL_AppendString(acText, _sBreakLine, sizeof(acText));
  if (sBtn0) {
    UTIL_AppendString(acText, sBtn0, sizeof(acText));
    UTIL_AppendString(acText, "   ", sizeof(acText));
  }
  if (sBtn1) {
    UTIL_AppendString(acText, sBtn1, sizeof(acText));
    UTIL_AppendString(acText, "   ", sizeof(acText));
  }
  if (sBtn0 || sBtn1) {
    UTIL_AppendString(acText, _sBreakLine, sizeof(acText));
  }
  return acText;
}

// Splits the text into runs of non-blank bytes and copies each blank run unchanged. A run in which
// GUIUTIL_FindUrl finds a link is copied whole. Any other run gets MSGBOX_BREAK before every
// character whose count is a nonzero multiple of MSGBOX_WORD_MAX, so a word of 2 × MSGBOX_WORD_MAX
// + 1 characters gets two breaks. Characters are counted in UTF-8, so a break never splits a
// multi-byte character.
std::string MSGBOX_BreakLongWords(const char* sText) {
  std::string Out;
  const char* p = sText ? sText : "";
  while (*p) {
    size_t Len = strcspn(p, " \t\r\n");
    std::string Word(p, Len);
    if (GUIUTIL_FindUrl(Word.c_str()) != NULL) {
      Out += Word;
    } else {
      size_t NumChars = 0;
      for (size_t i = 0; i < Len; i++) {
        // A character starts at every byte but a UTF-8 continuation byte.
        if (((unsigned char)Word[i] & 0xC0) != 0x80) {
          if (NumChars > 0 && NumChars % MSGBOX_WORD_MAX == 0) {
            Out += MSGBOX_BREAK;
          }
          NumChars++;
        }
        Out += Word[i];
      }
    }
    p += Len;
    size_t Spaces = strspn(p, " \t\r\n");
    Out.append(p, Spaces);
    p += Spaces;
  }
  return Out;
}

// The record points at the bridge's strings without copying them, so those strings must stay alive
// while the box runs. Bridge buttons 1 and 2 become buttons 0 and 1, and an empty label counts as
// no button. The check box starts from the caller's state only when both its text and a state
// pointer are given.
void MSGBOX_FromBridge(DIALOG_MSG_BOX_REC* pRec, const CUST_MSG_BOX_PARA* pPara) {
  memset(pRec, 0, sizeof(*pRec));
  pRec->sTitle = pPara->sCaption ? pPara->sCaption : "";
  pRec->sText = pPara->sText ? pPara->sText : "";
  pRec->sBtn0 = (pPara->sButton1 && pPara->sButton1[0]) ? pPara->sButton1 : NULL;
  pRec->sBtn1 = (pPara->sButton2 && pPara->sButton2[0]) ? pPara->sButton2 : NULL;
  pRec->sCheckBox = pPara->sCheckBox;
  pRec->CheckBoxInit = (pPara->sCheckBox && pPara->pCheckState) ? *pPara->pCheckState : 0;
  pRec->DefaultResult = pPara->DefaultResult;
  pRec->IconKind = pPara->Kind;
  pRec->TimeoutMs = pPara->AutoCloseMs;
}

// The check-box state is written back under the same condition that read it. A box closed by the
// user gives the bridge's CloseResult instead of the button result.
int MSGBOX_ToBridge(const DIALOG_MSG_BOX_REC* pRec, const CUST_MSG_BOX_PARA* pPara) {
  if (pPara->sCheckBox && pPara->pCheckState) {
    *pPara->pCheckState = pRec->CheckBoxResult;
  }
  return pRec->Cancelled ? pPara->CloseResult : pRec->Result;
}

/*********************************************************************
 * Device list
 */
const DEVSEL_INFO_LAYOUT DEVSEL_Layout32 = {4, 4, 32, 548, 552};
const DEVSEL_INFO_LAYOUT DEVSEL_Layout64 = {8, 8, 32, 552, 560};
static_assert(552 + DEVSEL_MAX_BANKS * DEVSEL_BANK_ENTRY <= DEVSEL_INFO_SIZE, "32-bit banks");
static_assert(560 + DEVSEL_MAX_BANKS * DEVSEL_BANK_ENTRY <= DEVSEL_INFO_SIZE, "64-bit banks");
static_assert((560 + DEVSEL_BANK_BLOCKS) % 8 == 0 && DEVSEL_BANK_ENTRY % 8 == 0,
              "64-bit block pointers at natural alignment");

// The info record holds pointers, so its layout follows the host's pointer size.
const DEVSEL_INFO_LAYOUT* DEVSEL_GetHostLayout(void) {
  return sizeof(void*) == 8 ? &DEVSEL_Layout64 : &DEVSEL_Layout32;
}

// Reads through memcpy, so offsets in the byte buffer need no alignment.
static const void* _ReadPtr(const U8* pInfo, unsigned Off) {
  const void* p = NULL;
  memcpy(&p, pInfo + Off, sizeof(p));
  return p;
}

static U32 _ReadU32(const U8* p) {
  U32 v;
  memcpy(&v, p, sizeof(v));
  return v;
}

// Walks the bank entries until one starts with a zero U32 or DEVSEL_MAX_BANKS are read; a bank
// without a block list is skipped without ending the walk. The formatted total is stored clamped:
// a negative total becomes 0 and one above 0xFFFFFFFF becomes 0xFFFFFFFF.
void DEVSEL_InitDeviceRec(DEVSEL_DEVICE_REC* pRec, const void* pInfo) {
  const DEVSEL_INFO_LAYOUT* L = DEVSEL_GetHostLayout();
  const U8* p = (const U8*)pInfo;
  const char* sName = (const char*)_ReadPtr(p, L->Name);
  const char* sMaker = (const char*)_ReadPtr(p, L->Manufacturer);
  UTIL_CopyString(pRec->acName, sName ? sName : "", sizeof(pRec->acName));
  UTIL_CopyString(pRec->acManufacturer, sMaker ? sMaker : "", sizeof(pRec->acManufacturer));
  pRec->Core = _ReadU32(p + L->Core);
  const UTIL_BLOCK_INFO* apList[DEVSEL_MAX_BANKS];
  int n = 0;
  for (int i = 0; i < DEVSEL_MAX_BANKS; i++) {
    const U8* pBank = p + L->Banks + (unsigned)i * DEVSEL_BANK_ENTRY;
    if (_ReadU32(pBank) == 0) {
      break;
    }
    const UTIL_BLOCK_INFO* pList = (const UTIL_BLOCK_INFO*)_ReadPtr(pBank, DEVSEL_BANK_BLOCKS);
    if (pList) {
      apList[n++] = pList;
    }
  }
  I64 Total = UTIL_FormatSizeList(apList, n, pRec->acFlashSize, sizeof(pRec->acFlashSize));
  pRec->FlashBytes = Total < 0 ? 0 : Total > 0xFFFFFFFFll ? 0xFFFFFFFFu : (U32)Total;
}

static int _GetInfoFromProbe(int DeviceIndex, void* pInfo) {
  return TROVIKARM_DEVICE_GetInfo(DeviceIndex, pInfo);
}

static DEVSEL_ALLOC_FUNC _pfAlloc = SYS_MEM_AllocEx;

// A null allocator restores SYS_MEM_AllocEx.
void DEVSEL_SetAllocator(DEVSEL_ALLOC_FUNC pfAlloc) {
  _pfAlloc = pfAlloc ? pfAlloc : SYS_MEM_AllocEx;
}

// Calling the getter with index -1 and no buffer asks for the device count; zero, negative or
// failed allocation gives NULL with *pCount 0. Each query gets a zeroed buffer whose first U32
// holds the buffer size.
DEVSEL_DEVICE_REC* DEVSEL_ReadDeviceList(DEVSEL_GET_INFO_FUNC pfGetInfo, int* pCount) {
  if (pfGetInfo == NULL) {
    pfGetInfo = _GetInfoFromProbe;
  }
  *pCount = 0;
  int n = pfGetInfo(-1, NULL);
  if (n <= 0) {
    return NULL;
  }
  size_t NumBytes = (size_t)n * sizeof(DEVSEL_DEVICE_REC);
  DEVSEL_DEVICE_REC* paRec = (DEVSEL_DEVICE_REC*)_pfAlloc(NumBytes, "Temp. device list");
  if (paRec == NULL) {
    return NULL;
  }
  memset(paRec, 0, NumBytes);
  alignas(8) U8 abInfo[DEVSEL_INFO_SIZE];
  for (int i = 0; i < n; i++) {
    memset(abInfo, 0, sizeof(abInfo));
    U32 Size = DEVSEL_INFO_SIZE;
    memcpy(abInfo, &Size, sizeof(Size));
    if (pfGetInfo(i, abInfo) < 0) {
      continue; // an unanswered index stays an empty row
    }
    DEVSEL_InitDeviceRec(&paRec[i], abInfo);
  }
  *pCount = n;
  return paRec;
}

// Lowercases ASCII letters only; other bytes go through unsigned, so bytes above 0x7F keep their
// value.
static int _LowerChar(char c) {
  return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : (U8)c;
}

static std::string _Lower(const std::string& s) {
  std::string r(s);
  for (char& c : r) {
    c = (char)_LowerChar(c);
  }
  return r;
}

// The filter is trimmed and compared without regard to ASCII case. An empty filter matches every
// cell. A leading '*' asks for a suffix, otherwise a trailing '*' asks for a prefix, and any other
// filter matches anywhere. For the cell "STM32F407", the filters " stm32* ", "*407" and "f40" all
// match, and "*" alone matches every cell.
int DEVSEL_MatchFilter(const std::string& sCell, const std::string& sRawFilter) {
  // Blanks and line ends around a pasted text are not seen in the field.
  static const char _acBlank[] = " \t\r\n\v\f";
  size_t First = sRawFilter.find_first_not_of(_acBlank);
  std::string sFilter =
      First == std::string::npos
          ? std::string()
          : sRawFilter.substr(First, sRawFilter.find_last_not_of(_acBlank) - First + 1);
  if (sFilter.empty()) {
    return 1;
  }
  std::string c = _Lower(sCell);
  std::string f = _Lower(sFilter);
  if (f[0] == '*') {
    std::string t = f.substr(1);
    return c.size() >= t.size() && c.compare(c.size() - t.size(), t.size(), t) == 0;
  }
  if (f.back() == '*') {
    std::string h = f.substr(0, f.size() - 1);
    return c.compare(0, h.size(), h) == 0;
  }
  return c.find(f) != std::string::npos;
}

// Reduces the library's comparison to -1, 0 or 1 so that _Less can negate it.
static int _CompareNoCase(const std::string& a, const std::string& b) {
  int r = UTIL_CompareStringNoCase(a.c_str(), b.c_str());
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// In the manufacturer column "Unspecified" sorts before any other name; columns 3 and 4 compare
// the numeric values passed in; every other column compares text without regard to case.
int DEVSEL_CompareCells(int Column, const std::string& sL, const std::string& sR, U64 NumL,
                        U64 NumR) {
  switch (Column) {
  case 0: {
    int UL = sL == "Unspecified", UR = sR == "Unspecified";
    if (UL && !UR) {
      return -1;
    }
    if (UR && !UL) {
      return 1;
    }
    return _CompareNoCase(sL, sR);
  }
  case 3:
  case 4:
    return NumL < NumR ? -1 : NumL > NumR ? 1 : 0;
  default:
    return _CompareNoCase(sL, sR);
  }
}

/*********************************************************************
 * Symbol selection
 */
int SYMSEL_IsSelectable(const SYMBOL_NODE* pNode) {
  // Only typed leaves that lie within 4 GB can be chosen.
  return pNode->IsTyped && pNode->pFirstChild == NULL && !pNode->IsPast4GB;
}

int SYMSEL_IsUnsupported(const SYMBOL_NODE* pNode) {
  U32 t = pNode->TypeId;
  return t == APP_TYPE_UNSUPPORTED || t == 3 || t == 4 || t == APP_TYPE_U64 || t == APP_TYPE_I64;
}

// Gives the lowercased file and name and, with HasItem, also the type text (cut to 199 bytes), the
// size in decimal and the address in hex: size 4 at 0x2000 adds "4" and "0x2000".
std::string SYMSEL_GetMatchText(const SYMBOL_NODE* pNode, const char* sTypeText, int HasItem) {
  // A filter is a C string: it never holds the NUL between the texts, so
  // no match spans two of them.
  std::string s = pNode->acFile ? pNode->acFile : "";
  s += '\0';
  s += pNode->acName ? pNode->acName : "";
  if (HasItem) {
    char ac[200];
    UTIL_CopyString(ac, sTypeText ? sTypeText : "", sizeof(ac));
    s += '\0';
    s += ac;
    UTIL_snprintf(ac, sizeof(ac), "%i", (int)pNode->Size);
    s += '\0';
    s += ac;
    // The row's address text: a wrapped address matches nothing.
    UTIL_snprintf(ac, sizeof(ac), pNode->IsPast4GB ? "past 4 GB" : "0x%X", pNode->Addr);
    s += '\0';
    s += ac;
  }
  return _Lower(s);
}

std::string SYMSEL_LowerFilter(const char* sFilter) {
  return _Lower(sFilter ? sFilter : "");
}

// Tells whether the filter could match the text of a bracket, the past-4-GB address or a hex
// address. For example, "0x20", "x", "4 g" and the empty filter give 1, but "main" gives 0 because
// 'm' is not a hex digit.
int SYMSEL_MayMatchAnyNode(const std::string& f) {
  if (f.find_first_of("[]") != std::string::npos) {
    return 1;
  }
  // The address text of a node past 4 GB.
  if (std::string("past 4 gb").find(f) != std::string::npos) {
    return 1;
  }
  // Part of "0x" and hexadecimal digits.
  size_t i = 0;
  if (f.size() >= 2 && f[0] == '0' && f[1] == 'x') {
    i = 2;
  } else if (!f.empty() && f[0] == 'x') {
    i = 1;
  }
  return f.find_first_not_of("0123456789abcdef", i) == std::string::npos;
}

int SYMSEL_NodeMatches(const SYMBOL_NODE* pNode, const char* sTypeText, int HasItem,
                       const char* sFilter) {
  // Matches are plain substring tests after lowercasing, so an empty filter matches every node.
  std::string f = SYMSEL_LowerFilter(sFilter);
  return SYMSEL_GetMatchText(pNode, sTypeText, HasItem).find(f) != std::string::npos;
}

/* Shows a node's whole subtree, collapsed. */
static void _ShowBelow(const SYMBOL_NODE* pNode, const SYMSEL_FILTER_OPS* pOps) {
  for (const SYMBOL_NODE* p = pNode->pFirstChild; p; p = p->pNextSibling) {
    pOps->pfSetItem(pOps->pContext, p, 1, 0);
    _ShowBelow(p, pOps);
  }
}

// A matching node is shown expanded and its whole subtree shown collapsed. A node that does not
// match first has its children loaded through pfSearchDue, if that is given and children are due.
// It is then shown expanded when any descendant matches, and hidden otherwise. Returns 1 if any
// node of this sibling chain was shown.
int SYMSEL_ApplyFilter(const SYMBOL_NODE* pFirst, const SYMSEL_FILTER_OPS* pOps) {
  int Any = 0;
  // Depth follows the variable tree (bounded when it is built); the
  // siblings, which may be tens of thousands of globals, take a loop.
  for (const SYMBOL_NODE* p = pFirst; p; p = p->pNextSibling) {
    if (pOps->pfMatches(pOps->pContext, p)) {
      pOps->pfSetItem(pOps->pContext, p, 1, 1);
      _ShowBelow(p, pOps);
      Any = 1;
      continue;
    }
    if (pOps->pfSearchDue && APP_HasChildrenDue(p)) {
      pOps->pfSearchDue(pOps->pContext, (SYMBOL_NODE*)p);
    }
    if (p->pFirstChild && SYMSEL_ApplyFilter(p->pFirstChild, pOps)) {
      pOps->pfSetItem(pOps->pContext, p, 1, 1);
      Any = 1;
    } else {
      pOps->pfSetItem(pOps->pContext, p, 0, 0);
    }
  }
  return Any;
}

/*********************************************************************
 * New-project dialog
 */
const NEWPRJ_COMBO_ENTRY NEWPRJ_aInterface[NEWPRJ_NUM_INTERFACES] = {
    {"JTAG", PRJ_IF_JTAG}, {"SWD", PRJ_IF_SWD}, {"FINE", PRJ_IF_FINE}};

int NEWPRJ_GetInterfaceValue(int Index) {
  if (Index < 0 || Index >= NEWPRJ_NUM_INTERFACES) {
    // An out-of-range index falls back to the first entry, JTAG.
    Index = 0;
  }
  return NEWPRJ_aInterface[Index].Value;
}

int NEWPRJ_GetInterfaceIndex(int Value) {
  for (int i = 0; i < NEWPRJ_NUM_INTERFACES; i++) {
    if (NEWPRJ_aInterface[i].Value == Value) {
      return i;
    }
  }
  // A value not in the table maps to index 0.
  return 0;
}

static double _ParseNumber(const char* sText) {
  char ac[64];
  // Text beyond 63 bytes is cut off before parsing, and strtod ignores whatever follows the
  // number.
  UTIL_CopyString(ac, sText ? sText : "", sizeof(ac));
  return strtod(ac, NULL);
}

U32 NEWPRJ_ParsePeriod(const char* sText) {
  double p = _ParseNumber(sText);
  // Fractions are truncated ("2.7" gives 2), and values at or above 4294967295 saturate.
  if (!(p > 0)) { // negative, zero and NaN
    return 0;
  }
  if (p >= 4294967295.0) {
    return 0xFFFFFFFFu;
  }
  return (U32)p;
}

std::string NEWPRJ_FormatRateLabel(const char* sText) {
  U32 Period = NEWPRJ_ParsePeriod(sText);
  U32 f = 0;
  const char* sUnit = "Hz";
  // The rate is 1,000,000 divided by the period, shown in kHz from 1000 up with the rest dropped.
  // "10" gives 100000, shown as 100kHz; "3" gives 333kHz; "2000" gives 500Hz. Zero, invalid text
  // and periods above 1,000,000 show 0Hz.
  if (Period) {
    f = 1000000u / Period;
    if (f >= 1000) {
      f /= 1000;
      sUnit = "kHz";
    }
  }
  char ac[64];
  UTIL_snprintf(ac, sizeof(ac), "us, Sample Rate: %d%s", (int)f, sUnit);
  return ac;
}

int NEWPRJ_ParseSerialNo(const char* sText, U32* pSerialNo) {
  // Leading blanks and tabs are skipped and digits are read up to the first other character:
  // "123abc" gives 123 and "" gives 0. A value above 0xFFFFFFFF returns -1 and leaves *pSerialNo
  // unchanged.
  const char* p = sText ? sText : "";
  while (*p == ' ' || *p == '\t') {
    p++;
  }
  U64 v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (U64)(*p - '0');
    if (v > 0xFFFFFFFFull) {
      return -1;
    }
  }
  *pSerialNo = (U32)v;
  return 0;
}

/*********************************************************************
 * Welcome dialog
 */
int WELCOME_GetStartOption(int IsChecked, int IsRecentChecked) {
  // 0 when the option is off; otherwise 1 for the recent-project choice, 2 for the other choice.
  if (!IsChecked) {
    return 0;
  }
  return IsRecentChecked ? 1 : 2;
}
