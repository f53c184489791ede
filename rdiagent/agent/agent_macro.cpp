/*
 * Setup files: a small statement language run after the core module is
 * opened (and after every reset when configured).
 */
#include <stdio.h>
#include <string.h>

#include "agent.h"
#include "console/console.h"
#include "parse/parse.h"

#define _MAX_DELAY_MS 10000u

U32 MACRO_VAR;

// Delay() sleeps through this; tests put a recorder in its place.
static MACRO_SLEEP_FUNC _pfSleep = SYS_Sleep;

MACRO_SLEEP_FUNC MACRO_SetSleepFunc(MACRO_SLEEP_FUNC pfSleep) {
  MACRO_SLEEP_FUNC pfOld = _pfSleep;
  _pfSleep = pfSleep ? pfSleep : SYS_Sleep;
  return pfOld;
}

/*********************************************************************
 * Lexer
 */
void LEX_Init(MACRO_LEXER* p, const char* sText) {
  LEX_ERROR_FUNC pf = p->pfError;
  void* pc = p->pErrorContext;
  memset(p, 0, sizeof(*p));
  p->pEnd = sText + strlen(sText);
  // A byte order mark an editor put first is no part of the first line: the
  // first statement is read behind it, and columns count from there.
  sText += PARSE_TextStart(sText, (int)(p->pEnd - sText));
  p->pCursor = sText;
  p->pLineStart = sText;
  p->pfError = pf;
  p->pErrorContext = pc;
}

void LEX_InitErrorSink(MACRO_LEXER* p, LEX_ERROR_FUNC pfError, void* pContext) {
  p->pfError = pfError;
  p->pErrorContext = pContext;
}

static void LEX_Error(MACRO_LEXER* p, const char* sText) {
  if (p->pfError)
    p->pfError(p->pErrorContext, sText);
}

static void _LexFail(MACRO_LEXER* p, const char* sText) {
  p->HasError = 1;
  LEX_Error(p, sText);
}

int LEX_HasError(MACRO_LEXER* p) { return p->HasError; }

// CR LF, LF and CR alone (old Mac files) each end one line.
static void _Advance(MACRO_LEXER* p) {
  char c = *p->pCursor++;
  if (c == '\n' || c == '\r') {
    if (!(c == '\n' && p->AfterCR))
      p->Line++;
    p->Column = 0;
    p->pLineStart = p->pCursor;
  } else {
    p->Column++;
  }
  p->AfterCR = c == '\r';
}

// A NUL byte before the end of the text is a bad byte wherever it stands:
// the lexer, which sees the end of the text in it, would otherwise report
// whatever the statement lacked there. 1 (reported at the byte) when s is
// such a byte, the cursor being at or before it on its line.
static int _FailAtNul(MACRO_LEXER* p, const char* s) {
  if (*s != 0 || s >= p->pEnd || p->HasError)
    return 0;
  while (p->pCursor < s)
    _Advance(p);
  _LexFail(p, "Unexpected NUL byte");
  return 1;
}

static int LEX_IsAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

static void LEX_SkipWhiteSpace(MACRO_LEXER* p) {
  while (!p->HasError && (*p->pCursor == ' ' || *p->pCursor == '\t' || *p->pCursor == '\r' ||
                          *p->pCursor == '\n'))
    _Advance(p);
}

static void LEX_SkipLine(MACRO_LEXER* p) {
  while (*p->pCursor && *p->pCursor != '\n' && *p->pCursor != '\r')
    _Advance(p);
}

static void LEX_SkipBlockComment(MACRO_LEXER* p) {
  _Advance(p);
  _Advance(p);
  for (;;) {
    if (_FailAtNul(p, p->pCursor))
      return;
    if (*p->pCursor == 0) {
      _LexFail(p, "Unexpected end-of-file in comment");
      return;
    }
    if (p->pCursor[0] == '/' && p->pCursor[1] == '*') {
      _LexFail(p, "Nested comments not allowed");
      return;
    }
    if (p->pCursor[0] == '*' && p->pCursor[1] == '/') {
      _Advance(p);
      _Advance(p);
      return;
    }
    _Advance(p);
  }
}

static void LEX_SkipComments(MACRO_LEXER* p) {
  for (;;) {
    LEX_SkipWhiteSpace(p);
    if (p->HasError)
      return;
    const char* c = p->pCursor;
    if ((c[0] == '/' && c[1] == '/') || c[0] == '!')
      LEX_SkipLine(p);
    else if (c[0] == '/' && c[1] == '*')
      LEX_SkipBlockComment(p);
    else
      return;
  }
}

static void LEX_Expect(MACRO_LEXER* p, char c) {
  if (p->HasError)
    return;
  LEX_SkipWhiteSpace(p);
  U8 Found = (U8)*p->pCursor;
  if (Found == (U8)c) {
    _Advance(p);
    return;
  }
  if (_FailAtNul(p, p->pCursor))
    return;
  char acFound[64], ac[256];
  if (Found == 0)
    UTIL_CopyString(acFound, "End-of-file", sizeof(acFound));
  else if (Found >= 32 && Found < 127)
    UTIL_snprintf(acFound, sizeof(acFound), "'%c'", Found);
  else
    UTIL_snprintf(acFound, sizeof(acFound), "char with code 0x%X", Found);
  UTIL_snprintf(ac, sizeof(ac), "Expected '%c', Found %s", c, acFound);
  _LexFail(p, ac);
}

// A number wider than 32 bits is refused where it starts, before any of it
// is taken: its low bits would name another address or value than the
// file's, and the statement would run on it in silence.
static U32 LEX_ParseInt(MACRO_LEXER* p) {
  if (p->HasError)
    return 0xFFFFFFFFu;
  LEX_SkipWhiteSpace(p);
  const char* s = p->pCursor;
  unsigned Base = 10;
  size_t n = 0;
  if (s[0] == '0' && s[1] == 'x') {
    if (_FailAtNul(p, s + 2))
      return 0xFFFFFFFFu;
    if (UTIL_GetHexDigitValue(s[2]) < 0) {
      _Advance(p);
      _Advance(p);
      _LexFail(p, "Expected a hexadecimal digit (0..9, A..F) after hex specified \"0x\"");
      return 0xFFFFFFFFu;
    }
    Base = 16;
    n = 2;
  } else if (_FailAtNul(p, s)) {
    return 0xFFFFFFFFu;
  } else if (!UTIL_IsDigit(*s)) {
    _LexFail(p, "Expected an integer value");
    return 0xFFFFFFFFu;
  }
  U64 v = 0;
  for (;; n++) {
    int d = Base == 16 ? UTIL_GetHexDigitValue(s[n]) : UTIL_IsDigit(s[n]) ? s[n] - '0' : -1;
    if (d < 0)
      break;
    v = v * Base + (U64)d;
    if (v > 0xFFFFFFFFu) {
      _LexFail(p, "Integer value does not fit in 32 bits");
      return 0xFFFFFFFFu;
    }
  }
  for (size_t k = 0; k < n; ++k)
    _Advance(p);
  return (U32)v;
}

typedef struct {
  const char* sName;
  int Value;
} _NAMED;

// The identifier at the cursor, looked up without regard to case.
static int _FindName(MACRO_LEXER* p, const _NAMED* pTable, int* pIndex) {
  const char* s = p->pCursor;
  size_t n = 0;
  while (LEX_IsAlpha(s[n]) || UTIL_IsDigit(s[n]) || s[n] == '_')
    n++;
  // A name cut by a NUL byte is no shorter name.
  if (_FailAtNul(p, s + n))
    return 0;
  for (int i = 0; pTable[i].sName; ++i) {
    if (strlen(pTable[i].sName) == n && UTIL_CompareMemNoCase(pTable[i].sName, s, (unsigned)n) == 0) {
      for (size_t k = 0; k < n; ++k)
        _Advance(p);
      *pIndex = i;
      return 1;
    }
  }
  return 0;
}

/*********************************************************************
 * Commands
 */
static int _Args(MACRO_LEXER* p, U32* pa, int n) {
  LEX_Expect(p, '(');
  for (int i = 0; i < n; ++i) {
    if (i)
      LEX_Expect(p, ',');
    pa[i] = LEX_ParseInt(p);
  }
  LEX_Expect(p, ')');
  LEX_Expect(p, ';');
  return !p->HasError;
}

static void _ReportVerifyError(MACRO_LEXER* p, int ReadFailed, int Size, U32 Addr, U32 Expected,
                               U32 Found) {
  char acFormat[256], ac[256];
  if (ReadFailed) {
    UTIL_snprintf(ac, sizeof(ac),
                  "Could not read memory @ address 0x%.8X\nduring execution of macro file", Addr);
    LEX_Error(p, ac);
    return;
  }
  if (Expected == Found)
    return;
  UTIL_snprintf(acFormat, sizeof(acFormat),
                "Verification failed @ address 0x%%.8X: Expected: 0x%%.%dX, Found: "
                "0x%%.%dX\nduring execution of macro file",
                2 * Size, 2 * Size);
  // The format is our own, built just above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  UTIL_snprintf(ac, sizeof(ac), acFormat, Addr, Expected, Found);
#pragma GCC diagnostic pop
  LEX_Error(p, ac);
}

static U32 _SizeMask(int Size) { return Size == 4 ? 0xFFFFFFFFu : (1u << (8 * Size)) - 1; }

static int _ReadSized(U32 Addr, int Size, U32* pValue) {
  *pValue = 0;
  if (Size == 1) {
    U8 v = 0;
    int r = probe::TROVIKARM_ReadMemU8(Addr, 1, &v, NULL);
    *pValue = v;
    return r == 1;
  }
  if (Size == 2) {
    U16 v = 0;
    int r = probe::TROVIKARM_ReadMemU16(Addr, 1, &v, NULL);
    *pValue = v;
    return r == 1;
  }
  return probe::TROVIKARM_ReadMemU32(Addr, 1, pValue, NULL) == 1;
}

static void _WriteSized(U32 Addr, int Size, U32 Value) {
  if (Size == 1)
    probe::TROVIKARM_WriteU8(Addr, (U8)Value);
  else if (Size == 2)
    probe::TROVIKARM_WriteU16(Addr, (U16)Value);
  else
    probe::TROVIKARM_WriteU32(Addr, Value);
}

static void _Reset(int Type, const U32* pDelay) {
  probe::TROVIKARM_SetResetType(Type);
  if (pDelay)
    probe::TROVIKARM_SetResetDelay((int)(*pDelay < _MAX_DELAY_MS ? *pDelay : _MAX_DELAY_MS));
  probe::TROVIKARM_ResetPullsRESET(1);
  probe::TROVIKARM_Reset();
}

// A probe register as a message names it: the probe's name, else its number.
struct _REG_NAME {
  char ac[32];
};
static _REG_NAME _RegName(U32 Reg) {
  _REG_NAME r;
  const char* s = probe::TROVIKARM_GetRegisterName(Reg);
  if (s && *s)
    UTIL_snprintf(r.ac, sizeof(r.ac), "%s", s);
  else
    UTIL_snprintf(r.ac, sizeof(r.ac), "%u", Reg);
  return r;
}

static void _DisableMMU(MACRO_LEXER* p, U32 Addr) {
  static const U32 aCode[4] = {0xEE111F10, 0xE3C11005, 0xEE011F10, 0xEAFFFFFE};
  U8 ab[16], abBack[16];
  int Big = AGENT_GetEndian() == RDIError_BigEndian;
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < 4; ++k)
      ab[i * 4 + k] = (U8)(aCode[i] >> (Big ? 24 - 8 * k : 8 * k));
  char ac[256];
  probe::TROVIKARM_WriteMem(Addr, 16, ab);
  if (probe::TROVIKARM_ReadMem(Addr, 16, abBack) != 0) {
    UTIL_snprintf(ac, sizeof(ac), "Failed to read memory @ address 0x%.8X when disabling MMU.", Addr);
    LEX_Error(p, ac);
    return;
  }
  if (memcmp(ab, abBack, 16) != 0) {
    UTIL_snprintf(ac, sizeof(ac), "Memory verification failed @ address 0x%.8X when disabling MMU.", Addr);
    LEX_Error(p, ac);
    return;
  }
  probe::TROVIKARM_SetBP(0, Addr + 12);
  // The core starts only at the code in the mode it needs: a register the
  // probe did not write would run it from wherever it stood.
  static const U32 aReg[2] = {8, 9};
  const U32 aValue[2] = {0xD3, Addr};
  for (int i = 0; i < 2; ++i)
    if (probe::TROVIKARM_WriteReg(aReg[i], aValue[i]) != 0) {
      UTIL_snprintf(ac, sizeof(ac), "Failed to write register %s when disabling MMU.",
                    _RegName(aReg[i]).ac);
      LEX_Error(p, ac);
      return;
    }
  probe::TROVIKARM_GoIntDis();
  U32 Start = SYS_TIME_GetMs();
  while (probe::TROVIKARM_IsHalted() != 1) {
    if (SYS_TIME_GetMs() - Start > 250) {
      LEX_Error(p, "Timeout while disabling MMU, core does not stop");
      return;
    }
    SYS_Sleep(1);
  }
  U32 Pc = probe::TROVIKARM_ReadReg(9);
  if (Pc != Addr + 12) {
    UTIL_snprintf(ac, sizeof(ac),
                  "PC of target system has unexpected value of 0x%.8X after disabling MMU.", Pc);
    LEX_Error(p, ac);
  }
}

static const _NAMED _aRegNames[] = {
    {"CPSR", 8},      {"R15 (PC)", 9},  {"R8_USR", 10},   {"R9_USR", 11},   {"R10_USR", 12},
    {"R11_USR", 13},  {"R12_USR", 14},  {"R13_USR", 15},  {"R14_USR", 16},  {"SPSR_FIQ", 17},
    {"R8_FIQ", 18},   {"R9_FIQ", 19},   {"R10_FIQ", 20},  {"R11_FIQ", 21},  {"R12_FIQ", 22},
    {"R13_FIQ", 23},  {"R14_FIQ", 24},  {"SPSR_SVC", 25}, {"R13_SVC", 26},  {"R14_SVC", 27},
    {"SPSR_ABT", 28}, {"R13_ABT", 29},  {"R14_ABT", 30},  {"SPSR_IRQ", 31}, {"R13_IRQ", 32},
    {"R14_IRQ", 33},  {"SPSR_UND", 34}, {"R13_UND", 35},  {"R14_UND", 36},  {"R0", 0},
    {"R1", 1},        {"R2", 2},        {"R3", 3},        {"R4", 4},        {"R5", 5},
    {"R6", 6},        {"R7", 7},        {"PC", 9},        {"R15", 9},       {NULL, 0}};

static void _WriteRegister(MACRO_LEXER* p) {
  LEX_Expect(p, '(');
  LEX_SkipWhiteSpace(p);
  if (p->HasError)
    return;
  U32 Reg;
  int Index;
  if (UTIL_IsDigit(*p->pCursor)) {
    Reg = LEX_ParseInt(p);
  } else if (_FindName(p, _aRegNames, &Index)) {
    Reg = (U32)_aRegNames[Index].Value;
  } else {
    if (!p->HasError)
      _LexFail(p, "Unknown identifier");
    return;
  }
  LEX_Expect(p, ',');
  U32 Value = LEX_ParseInt(p);
  LEX_Expect(p, ')');
  LEX_Expect(p, ';');
  if (p->HasError || probe::TROVIKARM_WriteReg(Reg, Value) == 0)
    return;
  // A register the probe did not write is a failed command, as a memory
  // read that failed: the file goes on with the next statement.
  char ac[256];
  UTIL_snprintf(ac, sizeof(ac), "Could not write register %s\nduring execution of macro file",
                _RegName(Reg).ac);
  LEX_Error(p, ac);
}

enum {
  _SetJTAGSpeed, _Delay, _DisableMMUCmd, _DisableChecks, _EnableChecks, _Go, _Halt, _ResetCmd,
  _ResetWP, _ResetDBGRQ, _ResetBP0, _ResetADI, _Read8, _Read16, _Read32, _SetAllowRemoteRead,
  _SetAllowRemoteWrite, _Verify8, _Verify16, _Verify32, _Write8, _Write16, _Write32,
  _WriteVerify8, _WriteVerify16, _WriteVerify32, _WriteRegisterCmd, _WriteJTAG_IR, _WriteJTAG_DR,
  _VarAND, _VarOR, _VarXOR, _VarBEQ, _VarBNE, _VarWrite8, _VarWrite16, _VarWrite32,
};
static const _NAMED _aCommands[] = {
    {"SetJTAGSpeed", 0}, {"Delay", 0}, {"DisableMMU", 0}, {"DisableChecks", 0},
    {"EnableChecks", 0}, {"Go", 0}, {"Halt", 0}, {"Reset", 0}, {"ResetWP", 0},
    {"ResetDBGRQ", 0}, {"ResetBP0", 0}, {"ResetADI", 0}, {"Read8", 0}, {"Read16", 0},
    {"Read32", 0}, {"SetAllowRemoteRead", 0}, {"SetAllowRemoteWrite", 0}, {"Verify8", 0},
    {"Verify16", 0}, {"Verify32", 0}, {"Write8", 0}, {"Write16", 0}, {"Write32", 0},
    {"WriteVerify8", 0}, {"WriteVerify16", 0}, {"WriteVerify32", 0}, {"WriteRegister", 0},
    {"WriteJTAG_IR", 0}, {"WriteJTAG_DR", 0}, {"VarAND", 0}, {"VarOR", 0}, {"VarXOR", 0},
    {"VarBEQ", 0}, {"VarBNE", 0}, {"VarWrite8", 0}, {"VarWrite16", 0}, {"VarWrite32", 0},
    {NULL, 0}};

static int LEX_FindCommand(MACRO_LEXER* p) {
  LEX_SkipComments(p);
  if (p->HasError)
    return -1;
  if (!LEX_IsAlpha(*p->pCursor)) {
    _LexFail(p, "No identifier");
    return -1;
  }
  int Index;
  if (_FindName(p, _aCommands, &Index))
    return Index;
  if (!p->HasError)
    _LexFail(p, "Unknown identifier");
  return -1;
}

static void _Run(MACRO_LEXER* p, int Cmd) {
  U32 a[2] = {0, 0};
  char ac[64], acAnswer[64];
  int Size;
  switch (Cmd) {
  case _WriteRegisterCmd: _WriteRegister(p); return;
  case _WriteJTAG_IR: LEX_Error(p, "The command WriteJTAG_IR() is currently not supported."); return;
  case _WriteJTAG_DR: LEX_Error(p, "The command WriteJTAG_DR() is currently not supported."); return;
  case _VarBEQ: LEX_Error(p, "The command VarBEQ() is currently not supported."); return;
  case _VarBNE: LEX_Error(p, "The command VarBNE() is currently not supported."); return;
  case _ResetCmd: {
    // One argument is the delay; two are type and delay.
    LEX_Expect(p, '(');
    a[0] = LEX_ParseInt(p);
    LEX_SkipWhiteSpace(p);
    int Two = *p->pCursor == ',';
    if (Two) {
      LEX_Expect(p, ',');
      a[1] = LEX_ParseInt(p);
    }
    LEX_Expect(p, ')');
    LEX_Expect(p, ';');
    if (!p->HasError)
      _Reset(Two ? (int)a[0] : 0, Two ? &a[1] : &a[0]);
    return;
  }
  default: break;
  }
  int NumArgs;
  switch (Cmd) {
  case _DisableChecks: case _EnableChecks: case _Go: case _Halt: case _ResetWP: case _ResetDBGRQ:
  case _ResetADI: NumArgs = 0; break;
  case _Verify8: case _Verify16: case _Verify32: case _Write8: case _Write16: case _Write32:
  case _WriteVerify8: case _WriteVerify16: case _WriteVerify32: NumArgs = 2; break;
  default: NumArgs = 1; break;
  }
  if (!_Args(p, a, NumArgs))
    return;
  switch (Cmd) {
  case _SetJTAGSpeed:
    if (a[0] == 0)
      probe::TROVIKARM_SetMaxSpeed();
    else
      probe::TROVIKARM_SetSpeed(a[0]);
    break;
  case _Delay: _pfSleep(a[0] < _MAX_DELAY_MS ? a[0] : _MAX_DELAY_MS); break;
  case _DisableMMUCmd: _DisableMMU(p, a[0]); break;
  case _DisableChecks: probe::TROVIKARM_ExecCommand("SetCheckModeAfterRead = 0", acAnswer, sizeof(acAnswer)); break;
  case _EnableChecks: probe::TROVIKARM_ExecCommand("SetCheckModeAfterRead = 1", acAnswer, sizeof(acAnswer)); break;
  case _Go: probe::TROVIKARM_Go(); break;
  case _Halt: probe::TROVIKARM_Halt(); break;
  case _ResetWP: _Reset(4, NULL); break;
  case _ResetDBGRQ: _Reset(5, NULL); break;
  case _ResetBP0: _Reset(1, &a[0]); break;
  case _ResetADI: _Reset(2, NULL); break;
  case _Read8: case _Read16: case _Read32:
    Size = Cmd == _Read8 ? 1 : Cmd == _Read16 ? 2 : 4;
    _ReadSized(a[0], Size, &MACRO_VAR);
    break;
  case _SetAllowRemoteRead:
  case _SetAllowRemoteWrite:
    UTIL_snprintf(ac, sizeof(ac), Cmd == _SetAllowRemoteRead ? "SetAllowRemoteRead = %d" : "SetAllowRemoteWrite = %d",
                  a[0] ? 1 : 0);
    probe::TROVIKARM_ExecCommand(ac, acAnswer, sizeof(acAnswer));
    break;
  case _Verify8: case _Verify16: case _Verify32: {
    Size = Cmd == _Verify8 ? 1 : Cmd == _Verify16 ? 2 : 4;
    U32 v;
    int Ok = _ReadSized(a[0], Size, &v);
    _ReportVerifyError(p, !Ok, Size, a[0], a[1] & _SizeMask(Size), v);
    break;
  }
  case _Write8: case _Write16: case _Write32:
    _WriteSized(a[0], Cmd == _Write8 ? 1 : Cmd == _Write16 ? 2 : 4, a[1]);
    break;
  case _WriteVerify8: case _WriteVerify16: case _WriteVerify32: {
    Size = Cmd == _WriteVerify8 ? 1 : Cmd == _WriteVerify16 ? 2 : 4;
    _WriteSized(a[0], Size, a[1]);
    U32 v;
    int Ok = _ReadSized(a[0], Size, &v);
    _ReportVerifyError(p, !Ok, Size, a[0], a[1] & _SizeMask(Size), v);
    break;
  }
  case _VarAND: MACRO_VAR &= a[0]; break;
  case _VarOR: MACRO_VAR |= a[0]; break;
  case _VarXOR: MACRO_VAR ^= a[0]; break;
  case _VarWrite8: probe::TROVIKARM_WriteU8(a[0], (U8)MACRO_VAR); break;
  case _VarWrite16: probe::TROVIKARM_WriteU16(a[0], (U16)MACRO_VAR); break;
  case _VarWrite32: probe::TROVIKARM_WriteU32(a[0], MACRO_VAR); break;
  default: break;
  }
}

void MACRO_Execute(MACRO_LEXER* p) {
  for (;;) {
    LEX_SkipComments(p);
    if (p->HasError || *p->pCursor == 0)
      return;
    int Cmd = LEX_FindCommand(p);
    if (Cmd >= 0)
      _Run(p, Cmd);
  }
}

// The file's name and its line are shown as every input is echoed: with no
// window the box is a line on standard error, where a control byte of the
// file would drive the user's terminal. The box is sized for both echoes
// whole, so the error text between them is never cut away.
static void _cbShowSetupError(void* pContext, const char* sText) {
  const MACRO_LEXER* p = (const MACRO_LEXER*)pContext;
  char ac[2 * CONSOLE_ECHO_SIZE + 500], acLine[81];
  char acFile[CONSOLE_ECHO_SIZE], acShown[CONSOLE_ECHO_SIZE];
  size_t n = 0;
  while (n < 80 && p->pLineStart[n] && p->pLineStart[n] != '\n' && p->pLineStart[n] != '\r')
    n++;
  // At most 80 bytes of the line, not ending inside a UTF-8 character,
  // which would show as bytes that are no text.
  if (n == 80) {
    size_t Lead = n;
    while (Lead > n - 3 && ((U8)p->pLineStart[Lead] & 0xC0) == 0x80)
      Lead--;
    if (Lead < n && (U8)p->pLineStart[Lead] >= 0xC0)
      n = Lead;
  }
  memcpy(acLine, p->pLineStart, n);
  acLine[n] = 0;
  UTIL_snprintf(ac, sizeof(ac), "Error in file %s, line %d, column %d:\n%s\n",
                CONSOLE_EchoText(acFile, sizeof(acFile), SETTINGS_Loaded.acSetupFile),
                p->Line + 1, p->Column + 1, sText);
  UTIL_AppendString(ac, CONSOLE_EchoText(acShown, sizeof(acShown), acLine), sizeof(ac));
  AGENT_WarnBox(NULL, ac, "Error", SYS_MB_OK);
}

void MACRO_RunSetupFile(void) {
  if (!SETTINGS_Loaded.UseSetupFile)
    return;
  char ac[CONSOLE_ECHO_SIZE + 200]; // the name's echo whole, and the reason
  // A name the settings file did not give whole names no file: the user
  // learns why nothing runs, and no other file is tried.
  char acError[300];
  if (SETTINGS_GetReadError("SetupFile", acError, sizeof(acError))) {
    UTIL_snprintf(ac, sizeof(ac), "The setup file is not run: its name could not be read.\n%s",
                  acError);
    AGENT_WarnBox(NULL, ac, "Error", SYS_MB_OK);
    return;
  }
  char acFile[CONSOLE_ECHO_SIZE];
  CONSOLE_EchoText(acFile, sizeof(acFile), SETTINGS_Loaded.acSetupFile);
  SYS_FILE_HANDLE h =
      SYS_FILE_OpenToRead(SETTINGS_Loaded.acSetupFile, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
  if (h == SYS_FILE_INVALID_HANDLE) {
    const char* sKind = SYS_FILE_GetReadReason(SETTINGS_Loaded.acSetupFile, SYS_GetLastError());
    UTIL_snprintf(ac, sizeof(ac), "Could not open file %s%s%s", acFile, sKind ? "\n" : "",
                  sKind ? sKind : "");
    AGENT_WarnBox(NULL, ac, "Error", SYS_MB_OK);
    return;
  }
  // The whole size, checked before any of it is read: a file of a few
  // statements never comes near the bound, and a larger one (or its low
  // 32 bits, which would run its start as all of it) took the host's
  // memory and seconds before the lexer stopped at its first line.
  I64 Size64 = SYS_FILE_GetSize64(h);
  if (Size64 > MACRO_MAX_FILE_SIZE) {
    SYS_FILE_Close(h);
    UTIL_snprintf(ac, sizeof(ac),
                  "Could not read file %s\nFile too large - maximum file size (%d bytes) exceeded!",
                  acFile, MACRO_MAX_FILE_SIZE);
    AGENT_WarnBox(NULL, ac, "Error", SYS_MB_OK);
    return;
  }
  U32 Size = Size64 < 0 ? 0xFFFFFFFFu : (U32)Size64;
  char* p = Size == 0xFFFFFFFFu ? NULL : (char*)SYS_MEM_AllocEx((size_t)Size + 1, "Setup file");
  if (p == NULL) {
    SYS_FILE_Close(h);
    AGENT_WarnBox(NULL, "ERROR: Could not malloc file buffer.\n", "Error", SYS_MB_OK);
    return;
  }
  int n = SYS_FILE_Read(h, p, Size);
  SYS_FILE_Close(h);
  if (n != (int)Size) {
    SYS_MEM_Free(p);
    AGENT_WarnBox(NULL, "ERROR: Could not read file.\n", "Error", SYS_MB_OK);
    return;
  }
  p[Size] = 0;
  MACRO_LEXER Lex;
  memset(&Lex, 0, sizeof(Lex));
  LEX_InitErrorSink(&Lex, _cbShowSetupError, &Lex);
  LEX_Init(&Lex, p);
  Lex.pEnd = p + Size;
  MACRO_Execute(&Lex);
  // The statements stop at a NUL byte between them as at the end of the
  // text; one before the end is a bad byte of its line, so the statements
  // behind it are not skipped without a word.
  _FailAtNul(&Lex, Lex.pCursor);
  SYS_MEM_Free(p);
}
