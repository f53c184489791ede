/*
 * INI: the settings-file engine.
 */
#include "ini.h"

#include "console/console.h"
#include "parse/parse.h"
#include "util/util.h"

#include <limits.h>
#include <mutex>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#if defined(INI_IMAGE_REDZONE) && defined(__has_feature)
#if __has_feature(address_sanitizer)
#define _IMAGE_REDZONE 1
#endif
#elif defined(INI_IMAGE_REDZONE) && defined(__SANITIZE_ADDRESS__)
#define _IMAGE_REDZONE 1
#endif
#ifdef _IMAGE_REDZONE
#include <sanitizer/asan_interface.h>
#endif

#define _TEXT_SIZE (CONSOLE_ECHO_SIZE + 200) /* error texts: a path's echo whole, and why */
#define _SHARING_RETRIES 5 /* another process may hold the file briefly */
#define _SHARING_DELAY_MS 10
#define _LINE_END "\r\n" /* for a file that has no line end yet */

static INI_STATE _State;
/* A copy of the image taken before a change, to undo a change that does
 * not fit. */
static char _acUndo[INI_IMAGE_SIZE + 1];
static int _UndoLength;
/* Guards the creation of the lock, which the first accesses of several
 * threads could otherwise race for. */
static std::mutex _CreateMutex;
/* Changes gathered between INI_BeginChanges and INI_EndChanges: the image
 * as the file holds it, and whether a change of the group failed. Used by
 * the holder of the lock only. */
static int _IsGathering;
static int _HasGatherFailed;
static char _acGatherStart[INI_IMAGE_SIZE + 1];
static int _GatherStartLength;

/* The image's array is larger than its text, so a read past the text's
 * terminator finds stale bytes, not a fault. A build with INI_IMAGE_REDZONE
 * under AddressSanitizer (the fuzz targets') poisons the array behind the
 * terminator, and the padding up to Length, as a heap block of the text's
 * size would end: the engine makes room for what it writes first. Only for
 * a program in which no one else writes the image (Ondara's own writer
 * does). */
static void _SetImageRoom(int Length) {
#ifdef _IMAGE_REDZONE
  char* pArray = _State.acImage;
  char* pEnd = (char*)&_State + offsetof(INI_STATE, Length);
  ASAN_UNPOISON_MEMORY_REGION(pArray, (size_t)(pEnd - pArray));
  ASAN_POISON_MEMORY_REGION(pArray + Length + 1, (size_t)(pEnd - (pArray + Length + 1)));
#else
  (void)Length;
#endif
}

static void _INI_ReportError(const char* sText) {
  if (_State.pfError) {
    _State.pfError(sText);
  }
}

static void _EnsureLock(void) {
  std::lock_guard<std::mutex> Guard(_CreateMutex);
  if (_State.pLock == NULL) {
    _State.pLock = SYS_MUTEX_Create(NULL);
  }
}

void INI_Lock(void) {
  _EnsureLock();
  SYS_MUTEX_Lock(_State.pLock, SYS_INFINITE);
}

void INI_Unlock(void) {
  SYS_MUTEX_Unlock(_State.pLock);
}

void INI_OnExit(void) {
  std::lock_guard<std::mutex> Guard(_CreateMutex);
  SYS_MUTEX_Delete(&_State.pLock);
}

INI_STATE* INI_GetState(void) {
  return &_State;
}

static int _NumAdded;

void INI_SetFile(const char* sPath, INI_ERROR_FUNC pfError) {
  char acText[_TEXT_SIZE];
  _State.pfError = pfError;
  _NumAdded = 0;
  if (sPath == NULL || UTIL_GetStringLen(sPath) >= sizeof(_State.acPath)) {
    /* A cut path would name another file. */
    char acShown[CONSOLE_ECHO_SIZE];
    UTIL_snprintf(acText, sizeof(acText), "Could not open file [%s]\nPath too long!",
                  CONSOLE_EchoText(acShown, sizeof(acShown), sPath));
    _INI_ReportError(acText);
    _State.acPath[0] = 0;
    _State.LoadState = INI_STATE_INVALID;
    return;
  }
  int IsNewPath = strcmp(sPath, _State.acPath) != 0;
  UTIL_CopyString(_State.acPath, sPath, sizeof(_State.acPath));
  if (_State.LoadState == INI_STATE_INVALID) {
    _State.LoadState = _State.pLock ? INI_STATE_RELOAD : INI_STATE_NEVER_LOADED;
  } else if (IsNewPath && _State.LoadState == INI_STATE_LOADED) {
    _State.LoadState = INI_STATE_RELOAD;
  }
}

void INI_GetFileName(char* sBuffer, unsigned BufferSize) {
  UTIL_CopyString(sBuffer, _State.acPath, BufferSize);
}

/*********************************************************************
 * File access
 */
static const char* _OpenErrorText(U32 Error) {
  switch (Error) {
  case SYS_ERROR_FILE_NOT_FOUND:
    return "File not found!";
  case SYS_ERROR_PATH_NOT_FOUND:
    return "Path not found!";
  case SYS_ERROR_ACCESS_DENIED:
    return "Access is denied!";
  case SYS_ERROR_INVALID_DRIVE:
    return "Invalid drive!";
  case SYS_ERROR_SHARING_VIOLATION:
    return "Sharing violation!";
  case SYS_ERROR_INVALID_NAME:
    return "Filename syntax is incorrect!";
  default:
    return "Invalid file handle!";
  }
}

/* The reasons every tool names alike come from the base library (a file the
 * user may not even read is refused for the denied access, not called read
 * only; a pipe or a device is no regular file). */
/* The settings file's path as its messages show it: echoed as every input
 * is, since a path comes from outside (the user's environment) and the
 * report may reach a terminal. */
static const char* _ShownPath(char* sBuffer, unsigned BufferSize, const char* sPath) {
  return CONSOLE_EchoText(sBuffer, BufferSize, sPath);
}

static const char* _SaveErrorText(U32 Error, const char* sPath) {
  const char* sShared = SYS_FILE_GetWriteReason(sPath, Error);
  if (sShared) {
    static thread_local char _acReason[64];
    UTIL_snprintf(_acReason, sizeof(_acReason), "%s!", sShared);
    return _acReason;
  }
  return Error == SYS_ERROR_SHARING_VIOLATION ? "Invalid file handle!" : _OpenErrorText(Error);
}

/* Opens with the engine's retry: only a sharing violation is retried. A
 * file opened to be read is opened only when it is a regular file: a named
 * pipe held the host's load for ever. */
static SYS_FILE_HANDLE _OpenShared(const char* sPath, SYS_FILE_FLAGS Flags) {
  for (int Try = 0;; Try++) {
    SYS_FILE_HANDLE h = (Flags & SYS_FILE_WRITE) ? SYS_FILE_Open(sPath, Flags)
                                                 : SYS_FILE_OpenToRead(sPath, Flags, 0, 0);
    if (h != SYS_FILE_INVALID_HANDLE) {
      return h;
    }
    if (SYS_GetLastError() != SYS_ERROR_SHARING_VIOLATION || Try == _SHARING_RETRIES) {
      return SYS_FILE_INVALID_HANDLE;
    }
    SYS_Sleep(_SHARING_DELAY_MS);
    SYS_SetLastError(SYS_ERROR_SHARING_VIOLATION);
  }
}

static int _FileIsMissing(const char* sPath) {
  if (SYS_FILE_GetAttributes(sPath) != SYS_FILE_INVALID_ATTRIBUTES) {
    return 0;
  }
  U32 Error = SYS_GetLastError();
  return Error == SYS_ERROR_FILE_NOT_FOUND || Error == SYS_ERROR_PATH_NOT_FOUND;
}

/* 0 with the image holding the file (empty for a missing file), or -1
 * after an error report with the image unchanged. */
static int _INI_ReadFile(void) {
  char acText[_TEXT_SIZE], acShown[CONSOLE_ECHO_SIZE];
  const char* sPath = _State.acPath;
  const char* sShown = _ShownPath(acShown, sizeof(acShown), sPath);
  if (_FileIsMissing(sPath)) {
    /* A new file starts empty: the settings of a file bound before must
     * not move into this one. */
    _SetImageRoom(0);
    _State.acImage[0] = 0;
    _State.Length = 0;
    return 0;
  }
  SYS_FILE_HANDLE h = _OpenShared(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ);
  if (h == SYS_FILE_INVALID_HANDLE) {
    U32 Error = SYS_GetLastError();
    const char* sKind = SYS_FILE_GetReadReason(sPath, Error);
    UTIL_snprintf(acText, sizeof(acText), "Could not open file [%s]\n%s%s", sShown,
                  sKind ? sKind : _OpenErrorText(Error), sKind ? "!" : "");
    _INI_ReportError(acText);
    return -1;
  }
  I64 Size = SYS_FILE_GetSize64(h);
  if (Size > INI_IMAGE_SIZE) {
    SYS_FILE_Close(h);
    UTIL_snprintf(
        acText, sizeof(acText),
        "Could not open file [%s]\nFile too large - maximum file size (%d bytes) exceeded!", sShown,
        INI_IMAGE_SIZE);
    _INI_ReportError(acText);
    return -1;
  }
  int n = Size < 0 ? -1 : SYS_FILE_Read(h, _acUndo, (U32)Size);
  SYS_FILE_Close(h);
  if (n < 0 || n != (int)Size) {
    UTIL_snprintf(acText, sizeof(acText), "Could not open file [%s]\nFailed to read data!", sShown);
    _INI_ReportError(acText);
    return -1;
  }
  /* Text of another encoding would read as if no key were there, and a
   * write would add lines of this one to it: it is neither read nor ever
   * written over. */
  const char* sOther = PARSE_CheckText(_acUndo, n);
  if (sOther) {
    UTIL_snprintf(acText, sizeof(acText),
                  "Could not read file [%s]\nIt holds %s; settings files are read as ASCII or "
                  "UTF-8 text only. Until it is saved as such, nothing is written to it.",
                  sShown, sOther);
    _INI_ReportError(acText);
    return -1;
  }
  /* The whole file, a NUL byte in it included: a text ended at its first
   * NUL lost every line behind it at the next write. Such a NUL is a
   * syntax error of its line, which a write keeps as it stands. */
  _SetImageRoom(n);
  memcpy(_State.acImage, _acUndo, (size_t)n);
  _State.acImage[n] = 0;
  _State.Length = n;
  return 0;
}

/* Writes the image over the settings file in one step: a failure leaves
 * the file as it was. 0, or 1 after an error report. */
static int _INI_WriteFile(void) {
  char acText[_TEXT_SIZE], acShown[CONSOLE_ECHO_SIZE];
  const char* sPath = _State.acPath;
  const char* sShown = _ShownPath(acShown, sizeof(acShown), sPath);
  /* The file itself is only opened to find out whether another process
   * holds it, as writing it in place would; a pipe or a device put under
   * its name does not hold the save (the replacement refuses it). */
  if (!_FileIsMissing(sPath)) {
    SYS_FILE_HANDLE h =
        _OpenShared(sPath, SYS_FILE_WRITE | SYS_FILE_SHARE_READ | SYS_FILE_DISK_ONLY);
    if (h == SYS_FILE_INVALID_HANDLE) {
      U32 Error = SYS_GetLastError();
      if (Error == SYS_ERROR_ACCESS_DENIED &&
          SYS_FILE_GetReadReason(sPath, SYS_ERROR_NOT_A_FILE) != NULL) {
        Error = SYS_ERROR_NOT_A_FILE; /* refused for what it is */
      }
      if (Error == SYS_ERROR_SHARING_VIOLATION) {
        UTIL_snprintf(acText, sizeof(acText), "Could not open file [%s]\nSharing violation!",
                      sShown);
      } else {
        UTIL_snprintf(acText, sizeof(acText), "Could not save file [%s]\n%s", sShown,
                      _SaveErrorText(Error, sPath));
      }
      _INI_ReportError(acText);
      return 1;
    }
    SYS_FILE_Close(h);
  }
  SYS_FILE_REPLACE pRep = SYS_FILE_ReplaceBegin(sPath);
  if (pRep == NULL) {
    UTIL_snprintf(acText, sizeof(acText), "Could not save file [%s]\n%s", sShown,
                  _SaveErrorText(SYS_GetLastError(), sPath));
    _INI_ReportError(acText);
    return 1;
  }
  if (SYS_FILE_ReplaceWrite(pRep, _State.acImage, (U32)_State.Length) != 0) {
    SYS_FILE_ReplaceAbort(pRep);
    UTIL_snprintf(acText, sizeof(acText), "Could not save file [%s]\nFailed to write data!", sShown);
    _INI_ReportError(acText);
    return 1;
  }
  if (SYS_FILE_ReplaceCommit(pRep) != 0) {
    U32 Error = SYS_GetLastError();
    UTIL_snprintf(acText, sizeof(acText), "Could not save file [%s]\n%s", sShown,
                  Error == SYS_ERROR_DISK_FULL || Error == SYS_ERROR_FILE_TOO_LARGE
                      ? "Failed to write data!"
                      : _SaveErrorText(Error, sPath));
    _INI_ReportError(acText);
    return 1;
  }
  return 0;
}

/*********************************************************************
 * The save lock
 */
static U32 _SaveLockMs = INI_SAVE_LOCK_MS;
static INI_SAVE_HOOK _pfSaveHook;
static SYS_FILE_SAVE_LOCK _pSaveLock; /* held by the holder of INI_Lock */

void INI_SetSaveHook(INI_SAVE_HOOK pfHook, U32 LockWaitMs) {
  _pfSaveHook = pfHook;
  _SaveLockMs = LockWaitMs;
}

void INI_CallSaveHook(int Stage) {
  if (_pfSaveHook) {
    _pfSaveHook(Stage);
  }
}

int INI_BeginSave(void) {
  char acText[_TEXT_SIZE], acShown[CONSOLE_ECHO_SIZE];
  SYS_FILE_SAVE_LOCK pLock = SYS_FILE_LockSave(_State.acPath, 0);
  if (pLock == NULL && SYS_GetLastError() == SYS_ERROR_TIMEOUT) {
    INI_CallSaveHook(INI_SAVE_WAITING);
    pLock = SYS_FILE_LockSave(_State.acPath, _SaveLockMs);
  }
  if (pLock == NULL) {
    U32 Error = SYS_GetLastError();
    const char* sShown = _ShownPath(acShown, sizeof(acShown), _State.acPath);
    if (Error == SYS_ERROR_TIMEOUT) {
      UTIL_snprintf(acText, sizeof(acText),
                    "Could not save file [%s]\nAnother program has been saving it for more "
                    "than %u.%u s. Nothing was saved: try again once it is done.",
                    sShown, _SaveLockMs / 1000, _SaveLockMs % 1000 / 100);
    } else {
      UTIL_snprintf(acText, sizeof(acText), "Could not save file [%s]\n%s", sShown,
                    _SaveErrorText(Error, _State.acPath));
    }
    _INI_ReportError(acText);
    return -1;
  }
  _pSaveLock = pLock;
  return 0;
}

void INI_EndSave(int IsWritten) {
  if (IsWritten) {
    _NumAdded = 0; /* in the file now */
  }
  SYS_FILE_UnlockSave(_pSaveLock);
  _pSaveLock = NULL;
}

static int _INI_Load(void) {
  INI_LockGuard Lock;
  int r = _INI_ReadFile();
  if (r == 0) {
    _NumAdded = 0; /* the image is the file's now */
  }
  /* A file that exists but could not be read is not replaced by an empty
   * image: the next access tries again, and nothing is written meanwhile. */
  _State.LoadState = r == 0 ? INI_STATE_LOADED : INI_STATE_RELOAD;
  return r;
}

static int _INI_EnsureLoaded(void) {
  switch (_State.LoadState) {
  case INI_STATE_LOADED:
    return 0;
  case INI_STATE_NEVER_LOADED: {
    /* The lock goes at the exit, or with the module that holds the engine
     * (a library's unload). A static object's end is registered for its
     * module; atexit() may be taken for the whole process (a sanitizer's
     * interceptor drops the module), and then ran after an unload, in code
     * no longer there. */
    static struct ExitHook {
      ~ExitHook() { INI_OnExit(); }
    } _OnExit;
    (void)_OnExit;
  }
    return _INI_Load();
  case INI_STATE_RELOAD:
    return _INI_Load();
  default:
    return -1;
  }
}

int INI_Reload(void) {
  return _State.LoadState == INI_STATE_LOADED ? _INI_Load() : _INI_EnsureLoaded();
}

/*********************************************************************
 * Editing the image
 */
static int _IsBlank(char c) {
  return c == ' ' || c == '\t';
}

/* The image may hold NUL bytes: every walk is bounded by its length. A
 * line ends in CR LF, LF or CR alone: a file of CR-only lines read as one
 * line lost every key without a word. */
static int _NextLine(int Pos) {
  return PARSE_NextLine(_State.acImage, _State.Length, Pos);
}

/* 1 when the line starting at LineStart holds a NUL byte: a syntax error
 * of that line, whatever the parser would make of the text before it. */
static int _LineHasNul(int LineStart) {
  int End = _NextLine(LineStart);
  return memchr(_State.acImage + LineStart, 0, (size_t)(End - LineStart)) != NULL;
}

/* 1 when Pos starts a line or only blanks precede it on its line. */
static int _IsAtLineStart(int Pos) {
  while (Pos > 0 && _IsBlank(_State.acImage[Pos - 1])) {
    Pos--;
  }
  return PARSE_IsLineStart(_State.acImage, _State.Length, Pos);
}

static int _INI_InsertText(int Pos, const char* sText) {
  int Len = (int)strlen(sText);
  if (_State.Length + Len > INI_IMAGE_SIZE) {
    return -1;
  }
  _SetImageRoom(_State.Length + Len);
  char* p = _State.acImage + Pos;
  memmove(p + Len, p, (size_t)(_State.Length - Pos + 1));
  memcpy(p, sText, (size_t)Len);
  _State.Length += Len;
  return 0;
}

/* The line end the file uses, taken from its first line: a line the
 * engine adds to a file of LF-only (or CR-only) lines ends so too. */
static const char* _LineEnd(void) {
  const char* sEnd = PARSE_FirstLineEnd(_State.acImage, _State.Length);
  return sEnd ? sEnd : _LINE_END;
}

const char* INI_GetLineEnd(void) {
  return _LineEnd();
}

/* Inserts a line (sLine without its end, which is the file's own) at Pos,
 * ending the line before it first when a file without a final line end
 * leaves Pos in the middle of one. A header is only seen as one in the
 * first column, so for a header even blanks before Pos end their line
 * first. */
static int _INI_InsertLine(int Pos, const char* sLine) {
  const char* sEnd = _LineEnd();
  int IsHeader = sLine[0] == '[';
  if (IsHeader ? !PARSE_IsLineStart(_State.acImage, _State.Length, Pos) : !_IsAtLineStart(Pos)) {
    if (_INI_InsertText(Pos, sEnd) != 0) {
      return -1;
    }
    Pos += (int)strlen(sEnd);
  }
  if (_INI_InsertText(Pos, sLine) != 0) {
    return -1;
  }
  return _INI_InsertText(Pos + (int)strlen(sLine), sEnd);
}

/* The sections an access added to the image because the file lacked them:
 * they go into the file with the next write, also where that write reads
 * the file again first (a save puts them back into what it read). Only the
 * names the tools use are kept; one past these is added again by the next
 * access that needs it. */
#define _MAX_ADDED 16
#define _ADDED_NAME_SIZE 64
static char _aacAdded[_MAX_ADDED][_ADDED_NAME_SIZE];

static void _NoteAdded(const char* sName) {
  if (_NumAdded == _MAX_ADDED || strlen(sName) >= _ADDED_NAME_SIZE) {
    return;
  }
  for (int i = 0; i < _NumAdded; i++) {
    if (strcmp(_aacAdded[i], sName) == 0) {
      return;
    }
  }
  UTIL_CopyString(_aacAdded[_NumAdded++], sName, _ADDED_NAME_SIZE);
}

static int _INI_FindSection(const char* sName);

static int _INI_AddSection(const char* sName) {
  char acLine[INI_LINE_SIZE];
  char* pEnd = UTIL_snprintf(acLine, sizeof(acLine), "[%s]", sName);
  if (UTIL_GetPtrDistance(pEnd, acLine) >= (int)sizeof(acLine) - 1) {
    return -1; /* a name this long would be cut */
  }
  if (_INI_InsertLine(_State.Length, acLine) != 0) {
    return -1;
  }
  _NoteAdded(sName);
  return _State.Length;
}

void INI_PutBackAddedSections(void) {
  for (int i = 0; i < _NumAdded; i++) {
    if (_INI_FindSection(_aacAdded[i]) < 0) {
      _INI_AddSection(_aacAdded[i]); /* one that does not fit is left out */
    }
  }
}

char* INI_AddSection(const char* sName) {
  if (sName == NULL) {
    return NULL;
  }
  int Pos = _INI_AddSection(sName);
  return Pos < 0 ? NULL : _State.acImage + Pos;
}

/* Body start of the first section of that name at or behind From, or
 * -1. */
static int _INI_FindSectionFrom(const char* sName, int From) {
  const char* s = _State.acImage;
  size_t NameLen = strlen(sName);
  for (int Pos = From; Pos < _State.Length; Pos = _NextLine(Pos)) {
    if (s[Pos] == '[' && (size_t)(_State.Length - Pos) > NameLen + 1 &&
        memcmp(s + Pos + 1, sName, NameLen) == 0 && s[Pos + 1 + NameLen] == ']') {
      /* The body begins on the line after the header (blank lines
       * skipped), so nothing is ever put behind the header on its line.
       * It begins at the start of its first line: a line put in goes
       * before the blanks that indent that line, which keeps them. */
      int Body = _NextLine(Pos);
      for (;;) {
        int p = Body;
        while (p < _State.Length && _IsBlank(s[p])) {
          p++;
        }
        if (p >= _State.Length || (s[p] != '\r' && s[p] != '\n')) {
          return Body;
        }
        Body = _NextLine(p);
      }
    }
  }
  return -1;
}

/* The first line begins behind a byte order mark an editor put first: its
 * "[GENERAL]" is that section, not one named with the mark's bytes (whose
 * keys went unread, and a save added a second [GENERAL]). */
static int _INI_FindSection(const char* sName) {
  return _INI_FindSectionFrom(sName, PARSE_TextStart(_State.acImage, _State.Length));
}

static int _INI_FindOrAddSection(const char* sName) {
  if (sName == NULL) {
    return PARSE_TextStart(_State.acImage, _State.Length);
  }
  int Pos = _INI_FindSection(sName);
  return Pos >= 0 ? Pos : _INI_AddSection(sName);
}

/* Start of the key's line within a section body, or -1; *pValue is set
 * behind the key's name. */
static int _INI_FindKey(int Body, const char* sKey, char** ppValue) {
  const char* s = _State.acImage;
  unsigned KeyLen = UTIL_GetStringLen(sKey);
  for (int Pos = Body; Pos < _State.Length; Pos = _NextLine(Pos)) {
    int p = Pos;
    while (_IsBlank(s[p])) {
      p++;
    }
    if (s[p] == '[') {
      return -1; /* the next section */
    }
    char c = s[p + KeyLen < (unsigned)_State.Length ? p + KeyLen : _State.Length];
    if (KeyLen && UTIL_CompareStringNoCaseN(s + p, sKey, KeyLen) == 0 &&
        (c == ' ' || c == '\t' || c == '=' || c == '[')) {
      *ppValue = _State.acImage + p + KeyLen;
      return Pos;
    }
  }
  return -1;
}

/* The key's line in the section whose body starts at Body or, when that
 * section lacks it, in a later section of the same name: a file with the
 * section twice has its keys read from both, and a key the user put in the
 * second is neither missed nor hidden behind a new line in the first. */
static int _INI_FindSectionKey(const char* sSection, int Body, const char* sKey,
                               char** ppValue) {
  int KeyLine = _INI_FindKey(Body, sKey, ppValue);
  while (KeyLine < 0 && sSection != NULL && Body < _State.Length) {
    Body = _INI_FindSectionFrom(sSection, Body);
    if (Body < 0) {
      break;
    }
    KeyLine = _INI_FindKey(Body, sKey, ppValue);
  }
  return KeyLine;
}

static void _INI_DeleteKey(int LineStart) {
  int End = _NextLine(LineStart);
  char* p = _State.acImage;
  memmove(p + LineStart, p + End, (size_t)(_State.Length - End + 1));
  _State.Length -= End - LineStart;
  _SetImageRoom(_State.Length);
}

/*********************************************************************
 * Keys
 */
static void _FormatSyntaxError(char* sError, int ErrorSize, const char* sKey) {
  if (sKey && sKey[0]) {
    UTIL_snprintf(sError, ErrorSize,
                  "Error while parsing subkey \"%s\" in settings file. Syntax error.", sKey);
  } else {
    UTIL_snprintf(sError, ErrorSize, "Error while parsing settings file. Syntax error.");
  }
}

/* With the lock held: the key's line, or -1 where the section lacks it;
 * *ppValueText behind its '=' (sError says what stood there instead). */
static int _INI_FindValue(const char* sSection, const char* sKey, char** ppValueText,
                          char* sError, int ErrorSize) {
  int Body = _INI_FindOrAddSection(sSection);
  int KeyLine = Body < 0 ? -1 : _INI_FindSectionKey(sSection, Body, sKey, ppValueText);
  if (KeyLine >= 0) {
    sError[0] = 0;
    PARSE_SkipSpaces(ppValueText);
    PARSE_ExpectChar(sError, ErrorSize, ppValueText, '=');
  }
  return KeyLine;
}

int INI_ReadInt(const char* sSection, const char* sKey, int* pValue) {
  char acError[_TEXT_SIZE];
  char* pValueText;
  if (_INI_EnsureLoaded() != 0) {
    return INI_KEY_MISSING;
  }
  int Value = *pValue;
  {
    INI_LockGuard Lock;
    int KeyLine = _INI_FindValue(sSection, sKey, &pValueText, acError, sizeof(acError));
    if (KeyLine < 0) {
      return INI_KEY_MISSING;
    }
    /* The whole range INI_SetInt writes: "%d" of the smallest int is read back too. */
    PARSE_GetInt(acError, sizeof(acError), &pValueText, &Value, INT_MIN, INT_MAX);
    if (acError[0] == 0 && _LineHasNul(KeyLine)) {
      _FormatSyntaxError(acError, sizeof(acError), sKey);
    }
  }
  if (acError[0]) {
    _INI_ReportError(acError);
    return INI_KEY_NOT_WHOLE;
  }
  *pValue = Value;
  return INI_KEY_READ;
}

int INI_GetInt(const char* sSection, const char* sKey, int* pValue) {
  return INI_ReadInt(sSection, sKey, pValue) == INI_KEY_MISSING ? 1 : 0;
}

/* 1 when a quoted value that stopped at the buffer's end does go on to its
 * closing quote on its line: too long, not damaged. */
static int _IsValueTooLong(const char* pStop) {
  const char* pEnd = _State.acImage + _State.Length;
  for (const char* p = pStop; p < pEnd && *p != '\r' && *p != '\n'; p++) {
    if (*p == '"') {
      return 1;
    }
    if (*p == 0) {
      return 0;
    }
  }
  return 0;
}

int INI_ReadString(const char* sSection, const char* sKey, char* sBuffer, int BufferSize) {
  char acError[_TEXT_SIZE];
  char* pValueText;
  if (sBuffer && BufferSize > 0) {
    sBuffer[0] = 0;
  }
  if (sBuffer == NULL || BufferSize <= 0 || _INI_EnsureLoaded() != 0) {
    return INI_KEY_MISSING;
  }
  int IsTooLong = 0;
  {
    INI_LockGuard Lock;
    int KeyLine = _INI_FindValue(sSection, sKey, &pValueText, acError, sizeof(acError));
    if (KeyLine < 0) {
      return INI_KEY_MISSING;
    }
    if (acError[0] == 0) {
      PARSE_SkipSpaces(&pValueText);
      PARSE_GetQuotedString(acError, &pValueText, sBuffer, BufferSize);
      /* The parser reads across line ends: a value with a line break in it
       * lost its closing quote, and took lines of other keys. */
      int HasLineBreak = strpbrk(sBuffer, "\r\n") != NULL;
      int n = (int)strlen(sBuffer);
      IsTooLong = acError[0] && !HasLineBreak && n == BufferSize - 1 && *pValueText == '"' &&
                  _IsValueTooLong(pValueText + 1 + n);
      if (HasLineBreak) {
        acError[0] = 1;
      }
    }
    if (_LineHasNul(KeyLine)) {
      acError[0] = 1;
      IsTooLong = 0;
    }
  }
  if (acError[0]) {
    /* The start of a value is not the value. */
    sBuffer[0] = 0;
    if (IsTooLong) {
      UTIL_snprintf(acError, sizeof(acError),
                    "Error while parsing subkey \"%s\" in settings file. The value is longer "
                    "than the %d characters it can have.",
                    sKey, BufferSize - 1);
    } else {
      _FormatSyntaxError(acError, sizeof(acError), sKey);
    }
    _INI_ReportError(acError);
    return INI_KEY_NOT_WHOLE;
  }
  return INI_KEY_READ;
}

int INI_GetString(const char* sSection, const char* sKey, char* sBuffer, int BufferSize) {
  return INI_ReadString(sSection, sKey, sBuffer, BufferSize) == INI_KEY_READ ? 0 : -1;
}

/* Puts the line as the first line of the section's body, replacing the
 * key's old line, and writes the file. Undone when it does not fit. */
static int _INI_SetLine(const char* sSection, const char* sKey, const char* sLine) {
  char acText[_TEXT_SIZE];
  char* pValueText;
  if (_INI_EnsureLoaded() != 0) {
    return -1;
  }
  INI_LockGuard Lock;
  if (!_IsGathering) {
    /* One change is a group of one: it goes into the file as it is now,
     * under the save lock, and not into the image as it was read. One that
     * fails leaves the image as it was before it, as the read left it. */
    static char _acBefore[INI_IMAGE_SIZE + 1];
    int BeforeLength = _State.Length;
    memcpy(_acBefore, _State.acImage, (size_t)BeforeLength + 1);
    int r = INI_BeginChanges();
    if (r == 0) {
      r = _INI_SetLine(sSection, sKey, sLine);
      int Written = INI_EndChanges(r == 0);
      r = r == 0 ? Written : r;
      if (r != 0) {
        _SetImageRoom(BeforeLength);
        memcpy(_State.acImage, _acBefore, (size_t)BeforeLength + 1);
        _State.Length = BeforeLength;
      }
    }
    return r;
  }
  memcpy(_acUndo, _State.acImage, (size_t)_State.Length + 1);
  _UndoLength = _State.Length;
  int Body = _INI_FindOrAddSection(sSection);
  int r = -1;
  if (Body >= 0) {
    int KeyLine = _INI_FindSectionKey(sSection, Body, sKey, &pValueText);
    if (KeyLine >= 0) {
      _INI_DeleteKey(KeyLine);
    }
    r = _INI_InsertLine(Body, sLine);
  }
  if (r != 0) {
    _SetImageRoom(_UndoLength);
    memcpy(_State.acImage, _acUndo, (size_t)_UndoLength + 1);
    _State.Length = _UndoLength;
    Lock.Unlock();
    UTIL_snprintf(
        acText, sizeof(acText),
        "Could not save file [%s]\nFile too large - maximum file size (%d bytes) exceeded!",
        _State.acPath, INI_IMAGE_SIZE);
    _HasGatherFailed |= _IsGathering;
    _INI_ReportError(acText);
    return 1;
  }
  return 0;
}

int INI_BeginChanges(void) {
  if (_INI_EnsureLoaded() != 0) {
    return -1;
  }
  INI_LockGuard Lock;
  /* The changes go into the file as it is now: it may have been edited
   * since the image was read (by hand, or by another process sharing it),
   * and writing the old image back would undo those edits. Another
   * process's save between this read and the write would be undone so
   * too: the save lock keeps it out until the write is done. A file that
   * cannot be read now is not written over. */
  if (INI_BeginSave() != 0) {
    return -1;
  }
  if (_INI_ReadFile() != 0) {
    INI_EndSave(0);
    _State.LoadState = INI_STATE_RELOAD;
    return -1;
  }
  /* A group that fails leaves the image as the file has it. */
  memcpy(_acGatherStart, _State.acImage, (size_t)_State.Length + 1);
  _GatherStartLength = _State.Length;
  INI_PutBackAddedSections();
  INI_CallSaveHook(INI_SAVE_READ);
  _IsGathering = 1;
  _HasGatherFailed = 0;
  Lock.Keep(); /* until INI_EndChanges */
  return 0;
}

int INI_EndChanges(int Keep) {
  int r = 1;
  _IsGathering = 0;
  if (Keep && !_HasGatherFailed) {
    r = _INI_WriteFile();
  }
  if (r != 0) {
    _SetImageRoom(_GatherStartLength);
    memcpy(_State.acImage, _acGatherStart, (size_t)_GatherStartLength + 1);
    _State.Length = _GatherStartLength;
  }
  INI_EndSave(r == 0);
  INI_Unlock();
  return r;
}

/* Formats a key line; -1 when it would be cut (its line end included). */
static int _FormatLine(char* sLine, const char* sFormat, const char* sKey, const void* pValue,
                       int IsText) {
  char* pEnd = IsText ? UTIL_snprintf(sLine, INI_LINE_SIZE, sFormat, sKey, (const char*)pValue)
                      : UTIL_snprintf(sLine, INI_LINE_SIZE, sFormat, sKey, *(const int*)pValue);
  return UTIL_GetPtrDistance(pEnd, sLine) >= INI_LINE_SIZE - 1 - (int)strlen(_LINE_END) ? -1 : 0;
}

int INI_SetInt(const char* sSection, const char* sKey, int Value) {
  char acLine[INI_LINE_SIZE];
  if (sKey == NULL || sKey[0] == 0 ||
      _FormatLine(acLine, "%s = %d", sKey, &Value, 0) != 0) {
    return 1;
  }
  return _INI_SetLine(sSection, sKey, acLine);
}

int INI_SetString(const char* sSection, const char* sKey, const char* sText) {
  char acLine[INI_LINE_SIZE];
  char acError[_TEXT_SIZE];
  if (sText == NULL) {
    sText = "";
  }
  /* Such a text would end the value early or start a line of its own,
   * which could even forge keys or sections. */
  if (strpbrk(sText, "\"\r\n")) {
    UTIL_snprintf(acError, sizeof(acError),
                  "Could not save subkey \"%s\": the text holds a double quote or a line break.",
                  sKey ? sKey : "");
    _INI_ReportError(acError);
    return 1;
  }
  if (sKey == NULL || sKey[0] == 0 ||
      _FormatLine(acLine, "%s=\"%s\"", sKey, sText, 1) != 0) {
    return 1;
  }
  return _INI_SetLine(sSection, sKey, acLine);
}
