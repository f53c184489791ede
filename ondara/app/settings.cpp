/*
 * SETTINGS and RECENT: Ondara's settings file "OndaraSettings.ini", the
 * recent-project list and the start option in the registry.
 *
 * The settings text is the settings-file engine's image, guarded by the
 * engine's lock; sections missing from it are appended by the engine. The
 * reader and writer here are Ondara's own: section and key names ignore
 * case, and file errors are shown in message boxes. Text keys are written
 * Key="value"; values have no escape, so a value holding a double quote or
 * a line break is refused instead of being cut or turned into further keys.
 */
#include "app_private.h"
#include "console/console.h"

#include "ini.h"
#include "parse/parse.h"

#include <atomic>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static_assert(SETTINGS_MAX_SIZE == INI_IMAGE_SIZE, "the settings text is the engine's image");

#define _OPEN_ATTEMPTS 40
#define _OPEN_DELAY_MS 5

static std::atomic<int> _IsReady;
/* The file could not be read at start-up: nothing is written in this run,
 * which the first change refused says once. */
static std::atomic<int> _IsUnusable;
static std::atomic<int> _IsUnusableTold;

#define _MSG_SIZE 600
/* One written line "Key="value"" CR LF, with its NUL. */
#define _LINE_SIZE 600

/* A message box waits for the GUI thread, and the GUI thread's dialogs read
 * and write settings: every box of this module is shown after the engine's
 * lock is released, from a text kept meanwhile. */
static char _acInitError[_MSG_SIZE];

static void _SETTINGS_KeepError(const char* sText) {
  UTIL_CopyString(_acInitError, sText, sizeof(_acInitError));
}

static void _SETTINGS_ShowError(const char* sText) {
  if (sText[0]) {
    APP_ShowError(sText);
  }
}

/* The reason for a failed file operation; 1 in the read-only case. The
 * reasons every tool names alike come from the base library: for a write,
 * a file is only read only where it may be read, a pipe or a device is no
 * regular file, a full disk, the file-size limit; for a read, the kind of
 * a file that is not a regular one. */
const char* _APP_FileErrorReason(const char* sPath, int IsWrite, int* pIsReadOnly) {
  *pIsReadOnly = 0;
  U32 Error = SYS_GetLastError();
  const char* sShared =
      IsWrite ? SYS_FILE_GetWriteReason(sPath, Error) : SYS_FILE_GetReadReason(sPath, Error);
  if (sShared) {
    static thread_local char _acReason[64];
    *pIsReadOnly = IsWrite && Error == SYS_ERROR_ACCESS_DENIED;
    _APP_Format(_acReason, sizeof(_acReason), "%s!", sShared);
    return _acReason;
  }
  switch (Error) {
  case SYS_ERROR_FILE_NOT_FOUND: return "File not found!";
  case SYS_ERROR_PATH_NOT_FOUND: return "Path not found!";
  case SYS_ERROR_ACCESS_DENIED: return "Access is denied!";
  case SYS_ERROR_INVALID_DRIVE: return "Invalid drive!";
  case SYS_ERROR_INVALID_NAME: return "The filename syntax is incorrect!";
  default: return NULL;
  }
}

static int _APP_FileErrorText(const char* sPath, const char* sVerb, int IsWrite, char* sBuffer,
                              unsigned Size) {
  int IsReadOnly;
  const char* sReason = _APP_FileErrorReason(sPath, IsWrite, &IsReadOnly);
  if (sReason) {
    _APP_Format(sBuffer, Size, "Could not %s file [%s]!\n%s", sVerb, sPath, sReason);
  } else {
    _APP_Format(sBuffer, Size, "Could not %s file [%s]!", sVerb, sPath);
  }
  return IsReadOnly;
}

/* Reads the file into the engine's image; the caller holds the engine's
 * lock and shows the error text (sMsg, _MSG_SIZE bytes) once it has released
 * it. On failure the image is left as it was: the settings read last. */
static int _SETTINGS_Load(char* sMsg) {
  const unsigned MsgSize = _MSG_SIZE;
  static char _acText[SETTINGS_MAX_SIZE + 1];
  INI_STATE* pIni = INI_GetState();
  /* A named pipe held the worker for ever: only a regular file is read. */
  SYS_FILE_HANDLE h = SYS_FILE_OpenToRead(pIni->acPath, SYS_FILE_READ | SYS_FILE_SHARE_READ,
                                          _OPEN_ATTEMPTS, _OPEN_DELAY_MS);
  if (h == SYS_FILE_INVALID_HANDLE) {
    _APP_FileErrorText(pIni->acPath, "open", 0, sMsg, MsgSize);
    return -1;
  }
  I64 Size = SYS_FILE_GetSize64(h);
  if (Size > SETTINGS_MAX_SIZE) {
    SYS_FILE_Close(h);
    _APP_Format(sMsg, MsgSize,
                "Could not open file [%s]\nFile too large - maximum file size (%d bytes) exceeded!",
                pIni->acPath, SETTINGS_MAX_SIZE);
    return -1;
  }
  int n = Size > 0 ? SYS_FILE_Read(h, _acText, (U32)Size) : 0;
  SYS_FILE_Close(h);
  if (Size < 0 || n != (int)Size) {
    _APP_Format(sMsg, MsgSize, "Could not open file [%s]\nFailed to read data!", pIni->acPath);
    return -1;
  }
  /* Text of another encoding would read as if no key were there, and a
   * save would add lines of this one to it: it is neither read nor ever
   * written over. */
  const char* sOther = PARSE_CheckText(_acText, n);
  if (sOther) {
    _APP_Format(sMsg, MsgSize,
                "Could not read file [%s]\nIt holds %s; settings files are read as ASCII or "
                "UTF-8 text only. Until it is saved as such, nothing is written to it.",
                pIni->acPath, sOther);
    return -1;
  }
  /* The whole file, a NUL byte in it included: a text ended at its first
   * NUL lost every line behind it at the next save. Such a NUL is a syntax
   * error of its line, which a save keeps as it stands. */
  memcpy(pIni->acImage, _acText, (size_t)n);
  pIni->acImage[n] = 0;
  pIni->Length = n;
  return 0;
}

/* Reads the file again before a change goes in, under the save lock: 0, or
 * -1 with the image as it was and the reason in sMsg. A file that is gone
 * starts empty, as at start-up. */
static int _SETTINGS_ReadAgain(char* sMsg) {
  INI_STATE* pIni = INI_GetState();
  if (SYS_FILE_GetAttributes(pIni->acPath) == SYS_FILE_INVALID_ATTRIBUTES &&
      (SYS_GetLastError() == SYS_ERROR_FILE_NOT_FOUND ||
       SYS_GetLastError() == SYS_ERROR_PATH_NOT_FOUND)) {
    pIni->acImage[0] = 0;
    pIni->Length = 0;
    return 0;
  }
  return _SETTINGS_Load(sMsg);
}

/* Writes the engine's image; the caller holds the engine's lock and shows
 * the error text (sMsg, _MSG_SIZE bytes) once it has released it. */
static int _SETTINGS_Save(char* sMsg) {
  INI_STATE* pIni = INI_GetState();
  int r = SYS_FILE_ReplaceContents(pIni->acPath, pIni->acImage, (U32)pIni->Length);
  U32 Error = r != 0 ? SYS_GetLastError() : 0;
  if (Error == SYS_ERROR_DISK_FULL || Error == SYS_ERROR_FILE_TOO_LARGE) {
    _APP_Format(sMsg, _MSG_SIZE, "Could not save file [%s]\nFailed to write data!", pIni->acPath);
  } else if (r != 0) {
    _APP_FileErrorText(pIni->acPath, "save", 1, sMsg, _MSG_SIZE);
  }
  return r == 0 ? 0 : -1;
}

int SETTINGS_Init(void) {
  static std::atomic<int> _IsExitRegistered;
  char acDir[APP_PATH_SIZE];
  char acPath[APP_PATH_SIZE];
  if (_IsExitRegistered.exchange(1) == 0) {
    atexit(INI_OnExit);
  }
  char acMsg[_MSG_SIZE] = "";
  INI_Lock();
  _IsReady = 0;
  _acInitError[0] = 0;
  INI_STATE* pIni = INI_GetState();
  pIni->acImage[0] = 0;
  pIni->Length = 0;
  int r = -1;
  if (SYS_GetAppDataDir(acDir, sizeof(acDir)) == 0) {
    SYS_PATH_Combine(acDir, SETTINGS_FILE_NAME, acPath, sizeof(acPath));
    INI_SetFile(acPath, _SETTINGS_KeepError);
    UTIL_CopyString(acMsg, _acInitError, sizeof(acMsg));
    /* Only a path where nothing is starts empty: a directory there is told
     * as what it is. */
    if (pIni->LoadState != INI_STATE_INVALID &&
        (SYS_FILE_GetAttributes(pIni->acPath) == SYS_FILE_INVALID_ATTRIBUTES ||
         _SETTINGS_Load(acMsg) == 0)) {
      _IsReady = 1;
      r = 0;
    }
  }
  _IsUnusable = r != 0;
  _IsUnusableTold = 0;
  INI_Unlock();
  _SETTINGS_ShowError(acMsg);
  return r;
}

void SETTINGS_Exit(void) {
  INI_Lock();
  _IsReady = 0;
  INI_Unlock();
}

/* Start of the next line (behind its CR LF, LF or CR alone: a file of
 * CR-only lines read as one line lost every key without a word), or the
 * end of the text. */
static char* _NextLine(char* s) {
  INI_STATE* pIni = INI_GetState();
  return pIni->acImage + PARSE_NextLine(pIni->acImage, pIni->Length, (int)(s - pIni->acImage));
}

/* The body of the first section of that name (behind its header line) at
 * or behind pFrom, or NULL. */
static char* _FindSectionFrom(const char* sSection, char* pFrom) {
  INI_STATE* pIni = INI_GetState();
  size_t n = strlen(sSection);
  char* pEnd = pIni->acImage + pIni->Length;
  for (char* s = pFrom; s < pEnd; s = _NextLine(s)) {
    if (s[0] == '[' && (size_t)(pEnd - s) > n + 1 &&
        UTIL_CompareStringNoCaseN(s + 1, sSection, (unsigned)n) == 0 && s[n + 1] == ']') {
      return _NextLine(s);
    }
  }
  return NULL;
}

/* The first line begins behind a byte order mark an editor put first. */
static char* _FindSection(const char* sSection) {
  INI_STATE* pIni = INI_GetState();
  return _FindSectionFrom(sSection, pIni->acImage + PARSE_TextStart(pIni->acImage, pIni->Length));
}

static char* _FindOrAddSection(const char* sSection) {
  char* pBody = _FindSection(sSection);
  return pBody ? pBody : INI_AddSection(sSection);
}

/* 1 when the line holds a NUL byte: a syntax error of that line, whatever
 * the parser would make of the text before it. */
static int _LineHasNul(const char* pLine) {
  const char* pNext = _NextLine((char*)pLine);
  return memchr(pLine, 0, (size_t)(pNext - pLine)) != NULL;
}

static void _FormatSyntaxError(char* sMsg, size_t Size, const char* sKey) {
  if (sKey) {
    _APP_Format(sMsg, Size, "Error while parsing subkey \"%s\" in settings file. Syntax error.",
                sKey);
  } else {
    _APP_Format(sMsg, Size, "Error while parsing settings file. Syntax error.");
  }
}

/* The key's line in a section body, or NULL; *ppValue is set behind the
 * key's name. */
static char* _FindKey(char* pBody, const char* sKey, char** ppValue) {
  const INI_STATE* pIni = INI_GetState();
  size_t n = strlen(sKey);
  const char* pEnd = pIni->acImage + pIni->Length;
  for (char* s = pBody; s < pEnd && *s != '['; s = _NextLine(s)) {
    char* p = s;
    while (p < pEnd && (*p == ' ' || *p == '\t')) {
      p++;
    }
    if ((size_t)(pEnd - p) > n && UTIL_CompareStringNoCaseN(p, sKey, (unsigned)n) == 0 &&
        (p[n] == ' ' || p[n] == '\t' || p[n] == '=')) {
      *ppValue = p + n;
      return s;
    }
  }
  return NULL;
}

/* The key's line in the section whose body is pBody or, when that section
 * lacks it, in a later section of the same name: a key the user put in a
 * repeated section is read, and replaced where it is, not hidden behind a
 * new line in the first. */
static char* _FindSectionKey(const char* sSection, char* pBody, const char* sKey,
                             char** ppValue) {
  char* pLine = _FindKey(pBody, sKey, ppValue);
  while (pLine == NULL && pBody != NULL) {
    pBody = _FindSectionFrom(sSection, pBody);
    pLine = pBody ? _FindKey(pBody, sKey, ppValue) : NULL;
  }
  return pLine;
}

int _SETTINGS_GetInt(const char* sSection, const char* sKey, int* pValue) {
  char acError[256] = "";
  char* s;
  int r = -1;
  INI_Lock();
  if (_IsReady) {
    char* pBody = _FindOrAddSection(sSection);
    char* pLine = pBody ? _FindSectionKey(sSection, pBody, sKey, &s) : NULL;
    if (pLine) {
      int v = 0;
      PARSE_SkipSpaces(&s);
      PARSE_ExpectChar(acError, sizeof(acError), &s, '=');
      PARSE_SkipSpaces(&s);
      PARSE_GetInt(acError, sizeof(acError), &s, &v, 0, 2147483647);
      if (acError[0] == 0 && _LineHasNul(pLine)) {
        _FormatSyntaxError(acError, sizeof(acError), sKey);
      }
      if (acError[0] == 0) {
        *pValue = v;
        r = 0;
      }
    }
  }
  INI_Unlock();
  if (acError[0]) {
    APP_ShowError(acError);
  }
  return r;
}

/* What a quoted value read could not give whole. */
#define _VALUE_WHOLE 0
#define _VALUE_TOO_LONG 1
#define _VALUE_UNCLOSED 2

/* The quoted value behind '=': it ends at its closing quote, which must be
 * on its line. A quote left open never takes the lines below it (which the
 * next reader would take for keys and sections again), and the value is
 * not used: a path that lost its end would be taken for another one. */
static int _SETTINGS_ReadValue(char* sError, unsigned ErrorSize, const char* s, char* sBuffer,
                               unsigned Size) {
  if (*s != '"') {
    _APP_Format(sError, ErrorSize, "Expected '\"'");
    return 0;
  }
  s++;
  unsigned n = 0;
  for (; *s && *s != '"' && *s != '\r' && *s != '\n'; s++) {
    if (n + 1 >= Size) {
      // Cut, it would name another path.
      _APP_Format(sError, ErrorSize, "Value too long");
      sBuffer[0] = 0;
      return _VALUE_TOO_LONG;
    }
    sBuffer[n++] = *s;
  }
  if (*s != '"') {
    _APP_Format(sError, ErrorSize, "Missing closing quote");
    sBuffer[0] = 0;
    return _VALUE_UNCLOSED;
  }
  sBuffer[n] = 0;
  return _VALUE_WHOLE;
}

int _SETTINGS_GetString(const char* sSection, const char* sKey, char* sBuffer, unsigned Size) {
  char acError[256] = "";
  char* s;
  int r = -1;
  int Damage = _VALUE_WHOLE;
  if (Size) {
    sBuffer[0] = 0;
  }
  INI_Lock();
  if (_IsReady) {
    char* pBody = _FindOrAddSection(sSection);
    char* pLine = pBody ? _FindSectionKey(sSection, pBody, sKey, &s) : NULL;
    if (pLine) {
      PARSE_SkipSpaces(&s);
      PARSE_ExpectChar(acError, sizeof(acError), &s, '=');
      PARSE_SkipSpaces(&s);
      if (acError[0] == 0) {
        Damage = _SETTINGS_ReadValue(acError, sizeof(acError), s, sBuffer, Size);
      }
      // A NUL byte is told as a syntax error, also where it cut the value
      // before its closing quote.
      if (Damage != _VALUE_TOO_LONG && _LineHasNul(pLine)) {
        Damage = _VALUE_WHOLE;
        _APP_Format(acError, sizeof(acError), "NUL byte");
        if (Size) {
          sBuffer[0] = 0; // the start of a value is not the value
        }
      }
      r = acError[0] ? -1 : 0;
    }
  }
  INI_Unlock();
  if (Damage == _VALUE_TOO_LONG) {
    // The line stays in the file as it is; only a new value replaces it.
    char acMsg[300];
    _APP_Format(acMsg, sizeof(acMsg),
                "The value of \"%s\" in the settings file is longer than the %u characters "
                "Ondara can take. It is not used.",
                sKey, Size ? Size - 1 : 0);
    APP_ShowError(acMsg);
  } else if (Damage == _VALUE_UNCLOSED) {
    char acMsg[300];
    _APP_Format(acMsg, sizeof(acMsg),
                "The value of \"%s\" in the settings file has no closing quote on its line, so "
                "it may have lost its end. It is not used.",
                sKey);
    APP_ShowError(acMsg);
  } else if (acError[0]) {
    char acMsg[300];
    _FormatSyntaxError(acMsg, sizeof(acMsg), sKey);
    APP_ShowError(acMsg);
  }
  return r;
}

/* Puts the line, and the file's own line end, at the start of the section
 * body; -1 when it does not fit. A section header on the text's last line
 * without a line end gets one, so the key never lands on the header's
 * line. */
static int _InsertLine(char* pBody, const char* sLine) {
  INI_STATE* pIni = INI_GetState();
  const char* sEnd = INI_GetLineEnd();
  size_t EndLen = strlen(sEnd);
  size_t NumBreak =
      PARSE_IsLineStart(pIni->acImage, pIni->Length, (int)(pBody - pIni->acImage)) ? 0 : EndLen;
  size_t n = strlen(sLine);
  if ((size_t)pIni->Length + NumBreak + n + EndLen > INI_IMAGE_SIZE) {
    return -1;
  }
  char* pEnd = pIni->acImage + pIni->Length;
  memmove(pBody + NumBreak + n + EndLen, pBody, (size_t)(pEnd - pBody) + 1);
  memcpy(pBody, sEnd, NumBreak);
  memcpy(pBody + NumBreak, sLine, n);
  memcpy(pBody + NumBreak + n, sEnd, EndLen);
  pIni->Length += (int)(NumBreak + n + EndLen);
  return 0;
}

int _SETTINGS_SetString(const char* sSection, const char* sKey, const char* sText) {
  if (strpbrk(sText, "\"\r\n")) {
    char acMsg[APP_PATH_SIZE + 200];
    _APP_Format(acMsg, sizeof(acMsg),
                "Could not store \"%s\" in the settings file:\nthe value holds a double quote or "
                "a line break.",
                sText);
    APP_ShowError(acMsg);
    return -1;
  }
  char acLine[_LINE_SIZE];
  char acMsg[_MSG_SIZE] = "";
  // Written with the file's line end; room for CR LF is kept either way.
  int Len = snprintf(acLine, sizeof(acLine) - 2, "%s=\"%s\"", sKey, sText);
  if (Len < 0 || (size_t)Len >= sizeof(acLine) - 2) {
    // A cut line would lose its closing quote and line end, and the next
    // key would be read as part of its value.
    _APP_Format(acMsg, sizeof(acMsg),
                "Could not store the value of \"%s\" in the settings file:\nthe value is too "
                "long (%d characters at most).",
                sKey, (int)(sizeof(acLine) - strlen(sKey) - 6));
    APP_ShowError(acMsg);
    return -1;
  }
  int r = -1;
  INI_Lock();
  if (_IsReady) {
    /* The change goes into the file as it is now, under the save lock that
     * another process saving it (another Ondara) holds from its read to
     * its write: neither undoes the other's change. A file that cannot be
     * read now is not written over, and the settings read last stay. */
    _acInitError[0] = 0;
    if (INI_BeginSave() != 0) {
      UTIL_CopyString(acMsg, _acInitError, sizeof(acMsg));
      INI_Unlock();
      _SETTINGS_ShowError(acMsg);
      return -1;
    }
    if (_SETTINGS_ReadAgain(acMsg) != 0) {
      INI_EndSave(0);
      INI_Unlock();
      _SETTINGS_ShowError(acMsg);
      return -1;
    }
    INI_PutBackAddedSections();
    INI_CallSaveHook(INI_SAVE_READ);
    /* Taken whole, so a change that does not fit or cannot be saved leaves
     * the text as the file has it. */
    static char _acSaved[INI_IMAGE_SIZE + 1];
    INI_STATE* pIni = INI_GetState();
    int SavedLen = pIni->Length;
    memcpy(_acSaved, pIni->acImage, (size_t)SavedLen + 1);
    char* pBody = _FindOrAddSection(sSection);
    char* pValue;
    char* pKeyLine = pBody ? _FindSectionKey(sSection, pBody, sKey, &pValue) : NULL;
    if (pKeyLine) {
      char* pNext = _NextLine(pValue);
      memmove(pKeyLine, pNext, (size_t)(pIni->acImage + pIni->Length - pNext) + 1);
      pIni->Length -= (int)(pNext - pKeyLine);
    }
    if (pBody == NULL || _InsertLine(pBody, acLine) != 0) {
      _APP_Format(acMsg, sizeof(acMsg),
                  "Could not save file [%s]!\nThe new value of \"%s\" would make it larger than "
                  "its maximum size (%d bytes). The file is left as it was.",
                  pIni->acPath, sKey, SETTINGS_MAX_SIZE);
    } else {
      r = _SETTINGS_Save(acMsg);
    }
    if (r != 0) {
      memcpy(pIni->acImage, _acSaved, (size_t)SavedLen + 1);
      pIni->Length = SavedLen;
    }
    INI_EndSave(r == 0);
  } else if (_IsUnusable && _IsUnusableTold.exchange(1) == 0) {
    _APP_Format(acMsg, sizeof(acMsg),
                "Could not save the value of \"%s\" in the settings file [%s]:\nthe file could "
                "not be read at start-up, so no setting is saved until Ondara starts again.",
                sKey, INI_GetState()->acPath);
  }
  INI_Unlock();
  _SETTINGS_ShowError(acMsg);
  return r;
}

int SETTINGS_GetCurrentProject(char* sBuffer, unsigned Size) {
  return _SETTINGS_GetString("PROJECT", "Current", sBuffer, Size);
}

int SETTINGS_SetCurrentProject(const char* sPath) {
  int r = _SETTINGS_SetString("PROJECT", "Current", sPath);
  RECENT_Add(1, sPath);
  GUI_UpdateRecentLists();
  return r;
}

static void _FolderOf(const char* sFilePath, char* sBuffer, unsigned Size) {
  char acDrive[16], acDir[APP_PATH_SIZE];
  SYS_PATH_Split(sFilePath, acDrive, sizeof(acDrive), acDir, sizeof(acDir), NULL, 0, NULL, 0);
  SYS_PATH_Make(sBuffer, Size, acDrive, acDir, "", "");
}

static int _SetFolder(const char* sKey, const char* sFilePath) {
  char acFolder[APP_PATH_SIZE];
  _FolderOf(sFilePath, acFolder, sizeof(acFolder));
  return _SETTINGS_SetString("PATH", sKey, acFolder);
}

int SETTINGS_GetDataFolder(char* sBuffer, unsigned Size) {
  int r = _SETTINGS_GetString("PATH", "DataFiles", sBuffer, Size);
  if (Size && sBuffer[0] == 0) {
    SYS_GetModuleDir(sBuffer, Size);
  }
  return r;
}

int SETTINGS_SetDataFolder(const char* s) { return _SetFolder("DataFiles", s); }
int SETTINGS_GetProjectFolder(char* s, unsigned n) {
  return _SETTINGS_GetString("PATH", "ProjectFiles", s, n);
}
int SETTINGS_SetProjectFolder(const char* s) { return _SetFolder("ProjectFiles", s); }
int SETTINGS_GetELFFolder(char* s, unsigned n) {
  return _SETTINGS_GetString("PATH", "ELFFiles", s, n);
}
int SETTINGS_SetELFFolder(const char* s) { return _SetFolder("ELFFiles", s); }

int SETTINGS_GetLogLevel(void) {
  int v = 3;
  if (_SETTINGS_GetInt("LOG", "LogLevel", &v) != 0) {
    return 3;
  }
  return v < 1 ? 1 : v > 9 ? 9 : v;
}

/*********************************************************************
 * Recent-file lists
 */
void _APP_ShowRegistryError(const char* sWhat) {
  int IsReadOnly;
  const char* sReason = SYS_REG_GetErrorText((int)SYS_GetLastError());
  /* The store's reason names its file and a line of it, each echoed. */
  char acStore[3 * CONSOLE_ECHO_SIZE];
  if (sReason) {
    _APP_Format(acStore, sizeof(acStore), "%s!", sReason);
    sReason = acStore;
  } else {
    sReason = _APP_FileErrorReason("", 0, &IsReadOnly);
  }
  char acMsg[sizeof(acStore) + 200];
  _APP_Format(acMsg, sizeof(acMsg), "Could not save %s in the registry!%s%s", sWhat,
              sReason ? "\n" : "", sReason ? sReason : "");
  APP_ShowError(acMsg);
}

typedef struct {
  char acKey[500];
  int Max;
  char aacEntry[RECENT_MAX][APP_PATH_SIZE];
  int Count;
} _RECENT_LIST;

static _RECENT_LIST _aList[2];

/* The list's entries as the store has them; -1 (the list as it was) when
 * the key cannot be read, -2 when the store holds fewer than Max. */
static int _RECENT_Read(_RECENT_LIST* p) {
  SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, p->acKey);
  if (hKey == NULL) {
    return -1;
  }
  int r = 0;
  p->Count = 0;
  for (int i = 1; i <= p->Max; i++) {
    char acName[16];
    U32 Type = 0, n = APP_PATH_SIZE - 1;
    _APP_Format(acName, sizeof(acName), "File%i", i);
    char* s = p->aacEntry[p->Count];
    memset(s, 0, APP_PATH_SIZE);
    if (SYS_REG_QueryValue(hKey, acName, &Type, s, &n) != 0) {
      r = -2;
      break;
    }
    s[APP_PATH_SIZE - 1] = 0;
    p->Count++;
  }
  SYS_REG_CloseKey(hKey);
  return r;
}

/* The save lock of the list: the settings file's, which every Ondara of
 * this user shares (the store's own lock is held only inside each of its
 * calls). NULL without a settings file, and when another Ondara holds it
 * past the bound settings saves wait, which is told. */
static SYS_FILE_SAVE_LOCK _RECENT_LockSave(int* pTimedOut) {
  char acPath[APP_PATH_SIZE + 1];
  *pTimedOut = 0;
  INI_Lock();
  INI_GetFileName(acPath, sizeof(acPath));
  INI_Unlock();
  if (acPath[0] == 0) {
    return NULL;
  }
  SYS_FILE_SAVE_LOCK pLock = SYS_FILE_LockSave(acPath, 0);
  if (pLock == NULL && SYS_GetLastError() == SYS_ERROR_TIMEOUT) {
    INI_CallSaveHook(INI_SAVE_WAITING);
    pLock = SYS_FILE_LockSave(acPath, INI_SAVE_LOCK_MS);
    *pTimedOut = pLock == NULL && SYS_GetLastError() == SYS_ERROR_TIMEOUT;
  }
  return pLock;
}

int RECENT_Load(int List, const char* sBaseKey, int Max) {
  if (List < 0 || List > 1) {
    return -1;
  }
  _RECENT_LIST* p = &_aList[List];
  char acBase[300];
  if (sBaseKey == NULL) {
    _APP_Format(acBase, sizeof(acBase), "%s\\", APP_GetRegistryKey());
    sBaseKey = acBase;
  }
  p->Max = Max < 0 ? 0 : Max > RECENT_MAX ? RECENT_MAX : Max;
  p->Count = 0;
  _APP_Format(p->acKey, sizeof(p->acKey), "%sRecent File List %d\\", sBaseKey, List);
  return _RECENT_Read(p);
}

int RECENT_Save(int List) {
  if (List < 0 || List > 1) {
    return -1;
  }
  _RECENT_LIST* p = &_aList[List];
  if (p->acKey[0] == 0) {
    return -1;
  }
  SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, p->acKey);
  if (hKey == NULL) {
    return -1;
  }
  /* The list is one change: a store that refuses it (full, or holding a
   * line it cannot read) keeps the list it had, not a part of each. */
  char aacName[RECENT_MAX][16];
  SYS_REG_VALUE aValue[RECENT_MAX];
  for (int i = 0; i < p->Count; i++) {
    _APP_Format(aacName[i], sizeof(aacName[i]), "File%i", i + 1);
    // REG_EXPAND_SZ
    aValue[i] = {aacName[i], 2u, p->aacEntry[i], (U32)strlen(p->aacEntry[i])};
  }
  int Error = SYS_REG_SetValues(hKey, aValue, (unsigned)p->Count);
  SYS_REG_CloseKey(hKey);
  if (Error != 0) {
    SYS_SetLastError((U32)Error);
    return -2;
  }
  return 0;
}

void RECENT_Add(int List, const char* sPath) {
  if (List < 0 || List > 1 || sPath == NULL) {
    return;
  }
  _RECENT_LIST* p = &_aList[List];
  /* Another Ondara's list went into the store since this one read it: the
   * path goes to the front of the list as the store has it now, under the
   * lock another Ondara holds from its read to its write, so that neither
   * saves its own list over the other's. */
  SYS_FILE_SAVE_LOCK pLock = NULL;
  int TimedOut = 0;
  if (p->acKey[0]) {
    pLock = _RECENT_LockSave(&TimedOut);
    if (TimedOut) {
      char acMsg[200];
      _APP_Format(acMsg, sizeof(acMsg),
                  "Could not save the list of recent projects:\nanother Ondara has been saving "
                  "it for more than %u s. This Ondara's menu shows it; the saved one stays as "
                  "it was.",
                  INI_SAVE_LOCK_MS / 1000);
      APP_ShowError(acMsg);
    }
    _RECENT_LIST Stored = *p;
    if (!TimedOut && _RECENT_Read(&Stored) != -1) {
      *p = Stored;
    }
    INI_CallSaveHook(INI_SAVE_READ);
  }
  for (int i = 0; i < p->Count; i++) {
    if (UTIL_CompareStringNoCase(p->aacEntry[i], sPath) == 0) {
      memmove(p->aacEntry[i], p->aacEntry[i + 1], (size_t)(p->Count - i - 1) * APP_PATH_SIZE);
      p->Count--;
      break;
    }
  }
  if (p->Count < p->Max) {
    p->Count++;
  }
  if (p->Count > 0) {
    memmove(p->aacEntry[1], p->aacEntry[0], (size_t)(p->Count - 1) * APP_PATH_SIZE);
    UTIL_CopyString(p->aacEntry[0], sPath, APP_PATH_SIZE);
    // A list never loaded has no key to be written to.
    if (p->acKey[0] && !TimedOut && RECENT_Save(List) != 0) {
      _APP_ShowRegistryError("the list of recent projects");
    }
  }
  SYS_FILE_UnlockSave(pLock);
}

int RECENT_GetCount(int List) { return (List < 0 || List > 1) ? 0 : _aList[List].Count; }

const char* RECENT_GetEntry(int List, int Index) {
  if (List < 0 || List > 1 || Index < 0 || Index >= _aList[List].Count) {
    return NULL;
  }
  return _aList[List].aacEntry[Index];
}

int APP_GetRecentList(int List, int Max, const char** papEntry) {
  int n = RECENT_GetCount(List);
  if (n > Max) {
    n = Max;
  }
  for (int i = 0; i < n; i++) {
    papEntry[i] = RECENT_GetEntry(List, i);
  }
  return n;
}

int APP_GetStartOption(void) {
  SYS_HKEY hKey = SYS_REG_OpenKey(SYS_HKEY_CURRENT_USER, APP_GetRegistryKey());
  if (hKey == NULL) {
    return 0;
  }
  U32 Value = 0, Type = 0, n = sizeof(Value);
  if (SYS_REG_QueryValue(hKey, "DontShowAgainStartOndara", &Type, &Value, &n) != 0) {
    Value = 0;
  }
  SYS_REG_CloseKey(hKey);
  return (int)Value;
}

int APP_SetStartOption(int Value) {
  SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, APP_GetRegistryKey());
  if (hKey == NULL) {
    return -1;
  }
  U32 v = (U32)Value;
  int r = SYS_REG_SetValue(hKey, "DontShowAgainStartOndara", SYS_REG_DWORD, &v, sizeof(v));
  SYS_REG_CloseKey(hKey);
  return r == 0 ? 0 : -1;
}
