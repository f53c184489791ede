/*
 * Agent settings in "TrovikRDISettings.ini" of the per-user folder, read
 * and written through the settings-file engine.
 */
#include <mutex>
#include <string>
#include <string.h>

#include "agent.h"
#include "ini.h"
#include "settings_keys.h"

AGENT_SETTINGS SETTINGS_Loaded;
AGENT_SETTINGS SETTINGS_Active;

// The loaded copy is filled on the host's thread and read by the property
// sheet on the status thread: a copy never mixes two loads.
static std::recursive_mutex _SettingsLock;

// The key this thread reads while SETTINGS_Load runs (-1 otherwise): an
// error the engine reports then belongs to it.
static thread_local int _ReadingKey = -1;
// While a save reads the file again: the engine's errors were told at the
// load already, or belong to lines the save leaves as they stand.
static thread_local bool _Quiet;
static void _KeepReadError(const char* sText);

// While a load reads the file: why it could not, told once with what the
// agent does instead.
static thread_local std::string* _pLoadError;
// Why the last save failed, as the engine said it (under the settings
// lock): the sheet's box says it.
static thread_local std::string* _pSaveError;
static char _acSaveError[512];

static void _cbSettingsError(const char* sText) {
  if (_pLoadError) {
    if (_pLoadError->empty())
      *_pLoadError = sText;
    return;
  }
  if (!_Quiet)
    STATUS_ErrorPrintf("%s", sText);
  if (_pSaveError && !_Quiet && _pSaveError->empty())
    *_pSaveError = sText;
  _KeepReadError(sText);
}

void SETTINGS_BindFile(void) {
  char ac[SYS_MAX_PATH];
  INI_GetFileName(ac, sizeof(ac));
  if (ac[0])
    return;
  char acDir[SYS_MAX_PATH];
  if (SYS_GetAppDataDir(acDir, sizeof(acDir)) != 0)
    return;
  SYS_PATH_Combine(acDir, "TrovikRDISettings.ini", ac, sizeof(ac));
  INI_SetFile(ac, _cbSettingsError);
}

// What the last load found of each key, and the values it gave (defaults
// where it gave none). A key the user did not change keeps its line as the
// file has it: written again it would lose a value the agent could not take
// whole, or only change its spelling.
typedef struct {
  int IsInFile;
  int IsNotWhole;
  char acError[256];
} _KEY_STATE;
static _KEY_STATE _aKeyState[SETTINGS_NUM_KEYS];
static AGENT_SETTINGS _FileValues;

static void _KeepReadError(const char* sText) {
  if (_ReadingKey >= 0 && _aKeyState[_ReadingKey].acError[0] == 0)
    UTIL_CopyString(_aKeyState[_ReadingKey].acError, sText, sizeof(_aKeyState[0].acError));
}

static int _ReadKey(const SETTINGS_KEY& k, AGENT_SETTINGS* p) {
  char* pField = (char*)p + k.Offset;
  if (k.StringSize == 0)
    return INI_ReadInt(k.sSection, k.sKey, (int*)pField);
  char* pText = (char*)SYS_MEM_AllocEx((size_t)k.StringSize, "Settings string");
  if (pText == NULL)
    return INI_KEY_MISSING;
  int r = INI_ReadString(k.sSection, k.sKey, pText, k.StringSize);
  if (r == INI_KEY_READ)
    UTIL_CopyString(pField, pText, (unsigned)k.StringSize);
  SYS_MEM_Free(pText);
  return r;
}

static int _FieldDiffers(const SETTINGS_KEY& k, const AGENT_SETTINGS* a, const AGENT_SETTINGS* b) {
  const char* pa = (const char*)a + k.Offset;
  const char* pb = (const char*)b + k.Offset;
  return k.StringSize ? strcmp(pa, pb) != 0 : *(const int*)pa != *(const int*)pb;
}

// Reads every key from the engine's image into *p (defaults first) and
// notes what the file holds of each; a line not taken whole is named in
// the status log unless the reader is quiet.
static void _ReadKeys(AGENT_SETTINGS* p, _KEY_STATE* paState) {
  SETTINGS_SetDefaults(p);
  for (size_t i = 0; i < SETTINGS_NUM_KEYS; i++) {
    const SETTINGS_KEY& k = SETTINGS_aKey[i];
    _KEY_STATE* pState = &paState[i];
    pState->acError[0] = 0;
    _ReadingKey = (int)i;
    int r = _ReadKey(k, p);
    _ReadingKey = -1;
    pState->IsInFile = r != INI_KEY_MISSING;
    pState->IsNotWhole = r == INI_KEY_NOT_WHOLE;
    if (pState->IsNotWhole && !_Quiet)
      STATUS_ErrorPrintf("The value of %s in the settings file could not be taken whole: the "
                         "agent uses its default, and a save leaves the line as it stands.",
                         k.sKey);
  }
}

// Whether a load read the file: the agent's settings are the file's, or
// those read last (the defaults before any).
static bool _HasLoaded;
static bool _IsReadFailureTold;

void SETTINGS_Load(void) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_BindFile();
  // The file as it is now: it may have been edited since the last load.
  std::string Error;
  _pLoadError = &Error;
  int r = INI_Reload();
  _pLoadError = nullptr;
  if (r != 0) {
    // A file that cannot be read now (made a folder, unreadable, of another
    // encoding) takes no setting away: the agent goes on with those it read
    // last, says so once until the file reads again, and reads it again at
    // the next load. No key is read meanwhile, which would try the file
    // once for each.
    if (!_HasLoaded) {
      SETTINGS_SetDefaults(&SETTINGS_Loaded);
      _FileValues = SETTINGS_Loaded;
      _HasLoaded = true; // the defaults are the settings read last now
    }
    if (!_IsReadFailureTold) {
      Error = (Error.empty() ? std::string("Could not read the settings file.") : Error) +
              "\nThe agent goes on with the settings it read last and reads the file again at "
              "the next connect.";
      STATUS_TellError(Error.c_str());
    }
    _IsReadFailureTold = true;
    return;
  }
  _IsReadFailureTold = false;
  _HasLoaded = true;
  _ReadKeys(&SETTINGS_Loaded, _aKeyState);
  _FileValues = SETTINGS_Loaded;
}



int SETTINGS_IsSetKeyUnsaved(const SETTINGS_SET_KEYS* pSet) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  for (size_t i = 0; i < SETTINGS_NUM_KEYS; i++) {
    if (pSet->abIsSet[i] && _aKeyState[i].IsNotWhole)
      return 1;
  }
  return 0;
}

int SETTINGS_Save(void) {
  return SETTINGS_SaveSet(NULL);
}

int SETTINGS_SaveSet(const SETTINGS_SET_KEYS* pSet) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_BindFile();
  // All keys or none: a key that fails must not leave those before it in
  // the file, which the next session would read as settings never applied.
  // The changes go into the file as it is now (INI_BeginChanges reads it
  // again): a line edited since the load, by hand or by another debugger
  // sharing the file, stays as it is unless the user set its key.
  if (INI_BeginChanges() != 0)
    return -1;
  // The group holds the INI lock: however it ends before its write, a
  // throw included, it ends unkept, and the lock with it.
  struct Group {
    bool Open = true;
    ~Group() {
      if (Open)
        INI_EndChanges(0);
    }
  } Changes;
  AGENT_SETTINGS Now;
  _KEY_STATE aNow[SETTINGS_NUM_KEYS];
  _Quiet = true;
  _ReadKeys(&Now, aNow);
  _Quiet = false;
  AGENT_SETTINGS Saved = SETTINGS_Loaded;
  bool abWritten[SETTINGS_NUM_KEYS] = {};
  for (size_t i = 0; i < SETTINGS_NUM_KEYS; i++) {
    const SETTINGS_KEY& k = SETTINGS_aKey[i];
    // Written: a key the user set (a line the file could not give whole is
    // repaired so, even with the default), or, without a set, one whose
    // value changed since the load; and a key the file lacks.
    bool Set = pSet ? pSet->abIsSet[i] != 0 : _FieldDiffers(k, &SETTINGS_Loaded, &_FileValues) != 0;
    if (!Set && aNow[i].IsInFile) {
      // The file's line stays, and so does the value it gives (or the
      // default, for a line it cannot give whole).
      memcpy((char*)&Saved + k.Offset, (const char*)&Now + k.Offset,
             k.StringSize ? (size_t)k.StringSize : sizeof(int));
      continue;
    }
    const char* pField = (const char*)&SETTINGS_Loaded + k.Offset;
    int r = k.StringSize ? INI_SetString(k.sSection, k.sKey, pField)
                         : INI_SetInt(k.sSection, k.sKey, *(const int*)pField);
    if (r != 0)
      return r;
    abWritten[i] = true;
  }
  Changes.Open = false;
  int r = INI_EndChanges(1);
  if (r == 0) {
    // The loaded copy is what the file now holds.
    for (size_t i = 0; i < SETTINGS_NUM_KEYS; i++)
      _aKeyState[i] = abWritten[i] ? _KEY_STATE{1, 0, ""} : aNow[i];
    SETTINGS_Loaded = Saved;
    _FileValues = Saved;
  }
  return r;
}

int SETTINGS_GetReadError(const char* sKey, char* sBuffer, unsigned BufferSize) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  for (size_t i = 0; i < SETTINGS_NUM_KEYS; i++) {
    if (strcmp(SETTINGS_aKey[i].sKey, sKey) == 0 && _aKeyState[i].IsNotWhole) {
      UTIL_CopyString(sBuffer, _aKeyState[i].acError, BufferSize);
      return 1;
    }
  }
  return 0;
}

void SETTINGS_LoadCopy(AGENT_SETTINGS* pCopy) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_Load();
  *pCopy = SETTINGS_Loaded;
}

int SETTINGS_SaveCopy(const AGENT_SETTINGS* pCopy, const SETTINGS_SET_KEYS* pSet) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  AGENT_SETTINGS Before = SETTINGS_Loaded;
  SETTINGS_Loaded = *pCopy;
  std::string Why;
  _pSaveError = &Why;
  struct Done {
    ~Done() { _pSaveError = nullptr; }
  } Ends;
  int r = SETTINGS_SaveSet(pSet);
  UTIL_CopyString(_acSaveError, r != 0 ? Why.c_str() : "", sizeof(_acSaveError));
  if (r != 0)
    SETTINGS_Loaded = Before; // the loaded copy never claims what the file does not hold
  return r;
}

void SETTINGS_GetSaveError(char* sBuffer, unsigned BufferSize) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  UTIL_CopyString(sBuffer, _acSaveError, BufferSize);
}

void SETTINGS_GetLoadedCopy(AGENT_SETTINGS* pCopy) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  *pCopy = SETTINGS_Loaded;
}

void SETTINGS_Activate(void) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_Active = SETTINGS_Loaded;
}
