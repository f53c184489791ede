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

static void _cbSettingsError(const char* sText) { STATUS_ErrorPrintf("%s", sText); }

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

static void _GetInt(const char* sSection, const char* sKey, int* pField) {
  int v = *pField;
  if (INI_GetInt(sSection, sKey, &v) == 0)
    *pField = v;
}

static void _GetString(const char* sSection, const char* sKey, char* pField, int Size) {
  char* p = (char*)SYS_MEM_AllocEx((size_t)Size, "Settings string");
  if (p == NULL)
    return;
  if (INI_GetString(sSection, sKey, p, Size) == 0)
    UTIL_CopyString(pField, p, (unsigned)Size);
  SYS_MEM_Free(p);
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

void SETTINGS_Load(void) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_BindFile();
  SETTINGS_SetDefaults(&SETTINGS_Loaded);
  for (const _KEY& k : _aKeys) {
    char* pField = (char*)&SETTINGS_Loaded + k.Offset;
    if (k.StringSize)
      _GetString(k.sSection, k.sKey, pField, k.StringSize);
    else
      _GetInt(k.sSection, k.sKey, (int*)pField);
  }
}

int SETTINGS_Save(void) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_BindFile();
  // All keys or none: a key that fails must not leave those before it in
  // the file, which the next session would read as settings never applied.
  if (INI_BeginChanges() != 0)
    return -1;
  for (const _KEY& k : _aKeys) {
    const char* pField = (const char*)&SETTINGS_Loaded + k.Offset;
    int r = k.StringSize ? INI_SetString(k.sSection, k.sKey, pField)
                         : INI_SetInt(k.sSection, k.sKey, *(const int*)pField);
    if (r != 0) {
      INI_EndChanges(0);
      return r;
    }
  }
  return INI_EndChanges(1);
}

void SETTINGS_LoadCopy(AGENT_SETTINGS* pCopy) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_Load();
  *pCopy = SETTINGS_Loaded;
}

int SETTINGS_SaveCopy(const AGENT_SETTINGS* pCopy) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  AGENT_SETTINGS Before = SETTINGS_Loaded;
  SETTINGS_Loaded = *pCopy;
  int r = SETTINGS_Save();
  if (r != 0)
    SETTINGS_Loaded = Before; // the loaded copy never claims what the file does not hold
  return r;
}

void SETTINGS_Activate(void) {
  std::lock_guard<std::recursive_mutex> g(_SettingsLock);
  SETTINGS_Active = SETTINGS_Loaded;
}
