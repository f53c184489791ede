/*
 * Agent settings in "TrovikRDISettings.ini" of the per-user folder, read
 * and written through the settings-file engine.
 */
#include <mutex>
#include <string.h>

#include "agent.h"
#include "ini.h"

AGENT_SETTINGS SETTINGS_Loaded;
AGENT_SETTINGS SETTINGS_Active;

// The loaded copy is filled on the host's thread and read by the property
// sheet on the status thread: a copy never mixes two loads.
static std::recursive_mutex _SettingsLock;

// The key this thread reads while SETTINGS_Load runs (-1 otherwise): an
// error the engine reports then belongs to it.
static thread_local int _ReadingKey = -1;
static void _KeepReadError(const char* sText);

static void _cbSettingsError(const char* sText) {
  STATUS_ErrorPrintf("%s", sText);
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

void SETTINGS_MakeLogFileName(char* sDest, const char* sBaseName, unsigned DestSize) {
  char acWork[SYS_MAX_PATH] = "";
  char acDrive[8], acDir[SYS_MAX_PATH];
  SYS_GetWorkDir(acWork, sizeof(acWork));
  SYS_PATH_Split(acWork, acDrive, sizeof(acDrive), acDir, sizeof(acDir), NULL, 0, NULL, 0);
  SYS_PATH_Make(sDest, DestSize, acDrive, acDir, sBaseName, "log");
}

void SETTINGS_SetDefaults(AGENT_SETTINGS* p) {
  memset(p, 0, sizeof(*p));
  p->Speed = 1000;
  p->UseAutoSpeed = 1;
  p->aUnstored[0] = 1;
  p->aUnstored[1] = 1;
  p->ConnectMode = 1;
  SETTINGS_MakeLogFileName(p->acTrovikARM_LogFile, "TrovikARM", sizeof(p->acTrovikARM_LogFile));
  SETTINGS_MakeLogFileName(p->acTrovikRDI_LogFile, "TrovikRDI", sizeof(p->acTrovikRDI_LogFile));
}

// One table drives loading and saving, in the file's key order.
typedef struct {
  const char* sSection;
  const char* sKey;
  size_t Offset;
  int StringSize; /* 0 for an integer */
} _KEY;

#define _I(Sec, Field) {Sec, #Field, offsetof(AGENT_SETTINGS, Field), 0}
#define _S(Sec, Key, Field) {Sec, Key, offsetof(AGENT_SETTINGS, Field), (int)sizeof(((AGENT_SETTINGS*)0)->Field)}
static const _KEY _aKeys[] = {
    _I("GENERAL", ConnectIP),
    _I("GENERAL", USBPort),
    _I("GENERAL", ConnectMode),
    _I("GENERAL", UseSerialNo),
    _I("GENERAL", USBSerialNo),
    _S("GENERAL", "HostName", acHostName),
    _S("GENERAL", "ConfigFile", acConfigFile),
    _I("INIT", UseSetupFile),
    _I("INIT", SetupAfterEveryReset),
    _S("INIT", "SetupFile", acSetupFile),
    _I("JTAG", Speed),
    _I("JTAG", UseAutoSpeed),
    _I("JTAG", UseAdaptive),
    _I("JTAG", MultipleTargets),
    _I("JTAG", Position),
    _I("JTAG", IRLen),
    _I("CPU", ResetType),
    _I("CPU", ResetDelay),
    _I("CPU", IsBigEndian),
    _I("LOG", TrovikARM_Enable),
    _S("LOG", "TrovikARM_LogFile", acTrovikARM_LogFile),
    _I("LOG", TrovikRDI_Enable),
    _S("LOG", "TrovikRDI_LogFile", acTrovikRDI_LogFile),
};

#define _NUM_KEYS (sizeof(_aKeys) / sizeof(_aKeys[0]))
static_assert(_NUM_KEYS == SETTINGS_NUM_KEYS, "a flag for each key");

// What the last load found of each key, and the values it gave (defaults
// where it gave none). A key the user did not change keeps its line as the
// file has it: written again it would lose a value the agent could not take
// whole, or only change its spelling.
typedef struct {
  int IsInFile;
  int IsNotWhole;
  char acError[256];
} _KEY_STATE;
static _KEY_STATE _aKeyState[_NUM_KEYS];
static AGENT_SETTINGS _FileValues;

static void _KeepReadError(const char* sText) {
  if (_ReadingKey >= 0 && _aKeyState[_ReadingKey].acError[0] == 0)
    UTIL_CopyString(_aKeyState[_ReadingKey].acError, sText, sizeof(_aKeyState[0].acError));
}

static int _ReadKey(const _KEY& k, AGENT_SETTINGS* p) {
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

static int _FieldDiffers(const _KEY& k, const AGENT_SETTINGS* a, const AGENT_SETTINGS* b) {
  const char* pa = (const char*)a + k.Offset;
  const char* pb = (const char*)b + k.Offset;
  return k.StringSize ? strcmp(pa, pb) != 0 : *(const int*)pa != *(const int*)pb;
}

void SETTINGS_Load(void) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_BindFile();
  SETTINGS_SetDefaults(&SETTINGS_Loaded);
  for (size_t i = 0; i < _NUM_KEYS; i++) {
    const _KEY& k = _aKeys[i];
    _KEY_STATE* pState = &_aKeyState[i];
    pState->acError[0] = 0;
    _ReadingKey = (int)i;
    int r = _ReadKey(k, &SETTINGS_Loaded);
    _ReadingKey = -1;
    pState->IsInFile = r != INI_KEY_MISSING;
    pState->IsNotWhole = r == INI_KEY_NOT_WHOLE;
    if (pState->IsNotWhole)
      STATUS_ErrorPrintf("The value of %s in the settings file could not be taken whole: the "
                         "agent uses its default, and a save leaves the line as it stands.",
                         k.sKey);
  }
  _FileValues = SETTINGS_Loaded;
}

void SETTINGS_MarkSetKeys(const AGENT_SETTINGS* pA, const AGENT_SETTINGS* pB,
                          SETTINGS_SET_KEYS* pSet) {
  for (size_t i = 0; i < _NUM_KEYS; i++) {
    const _KEY& k = _aKeys[i];
    const char* pa = (const char*)pA + k.Offset;
    const char* pb = (const char*)pB + k.Offset;
    // Bounded: a text the change did not write may have no NUL in pB.
    int Same = k.StringSize ? strncmp(pa, pb, (size_t)k.StringSize) == 0
                            : *(const int*)pa == *(const int*)pb;
    if (Same)
      pSet->abIsSet[i] = 1;
  }
}

int SETTINGS_IsSetKeyUnsaved(const SETTINGS_SET_KEYS* pSet) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  for (size_t i = 0; i < _NUM_KEYS; i++) {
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
  if (INI_BeginChanges() != 0)
    return -1;
  for (const _KEY& k : _aKeys) {
    size_t i = (size_t)(&k - _aKeys);
    // A value set for a line the load could not take whole is written even
    // when it is the default the load fell back to.
    int IsRepair = pSet && pSet->abIsSet[i] && _aKeyState[i].IsNotWhole;
    if (!IsRepair && _aKeyState[i].IsInFile && !_FieldDiffers(k, &SETTINGS_Loaded, &_FileValues))
      continue;
    const char* pField = (const char*)&SETTINGS_Loaded + k.Offset;
    int r = k.StringSize ? INI_SetString(k.sSection, k.sKey, pField)
                         : INI_SetInt(k.sSection, k.sKey, *(const int*)pField);
    if (r != 0) {
      INI_EndChanges(0);
      return r;
    }
  }
  int r = INI_EndChanges(1);
  if (r == 0) {
    // The file now holds every key as the loaded copy has it.
    for (size_t i = 0; i < _NUM_KEYS; i++) {
      if (!_aKeyState[i].IsInFile || (pSet && pSet->abIsSet[i] && _aKeyState[i].IsNotWhole) ||
          _FieldDiffers(_aKeys[i], &SETTINGS_Loaded, &_FileValues))
        _aKeyState[i] = _KEY_STATE{1, 0, ""};
    }
    _FileValues = SETTINGS_Loaded;
  }
  return r;
}

int SETTINGS_GetReadError(const char* sKey, char* sBuffer, unsigned BufferSize) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  for (size_t i = 0; i < _NUM_KEYS; i++) {
    if (strcmp(_aKeys[i].sKey, sKey) == 0 && _aKeyState[i].IsNotWhole) {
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
  int r = SETTINGS_SaveSet(pSet);
  if (r != 0)
    SETTINGS_Loaded = Before; // the loaded copy never claims what the file does not hold
  return r;
}

void SETTINGS_Activate(void) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_Active = SETTINGS_Loaded;
}
