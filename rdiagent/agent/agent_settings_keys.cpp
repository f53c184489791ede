/*
 * The agent's settings keys, their defaults and which keys a change set:
 * shared by the agent and its window program's sheet.
 */
#include <string.h>

#include "settings_keys.h"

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
#define _I(Sec, Field) {Sec, #Field, offsetof(AGENT_SETTINGS, Field), 0}
#define _S(Sec, Key, Field) {Sec, Key, offsetof(AGENT_SETTINGS, Field), (int)sizeof(((AGENT_SETTINGS*)0)->Field)}
const SETTINGS_KEY SETTINGS_aKey[SETTINGS_NUM_KEYS] = {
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

// Marks each key whose value in pA is (Same) or is not (!Same) the one in pB.
// Texts are compared within their field: a text a change did not write may
// have no NUL.
static void _MarkKeys(const AGENT_SETTINGS* pA, const AGENT_SETTINGS* pB, bool Same,
                      SETTINGS_SET_KEYS* pSet) {
  for (size_t i = 0; i < SETTINGS_NUM_KEYS; i++) {
    const SETTINGS_KEY& k = SETTINGS_aKey[i];
    const char* pa = (const char*)pA + k.Offset;
    const char* pb = (const char*)pB + k.Offset;
    bool Equal = k.StringSize ? strncmp(pa, pb, (size_t)k.StringSize) == 0
                              : *(const int*)pa == *(const int*)pb;
    if (Equal == Same)
      pSet->abIsSet[i] = 1;
  }
}

void SETTINGS_MarkSetKeys(const AGENT_SETTINGS* pA, const AGENT_SETTINGS* pB,
                          SETTINGS_SET_KEYS* pSet) {
  _MarkKeys(pA, pB, true, pSet);
}

void SETTINGS_MarkChangedKeys(const AGENT_SETTINGS* pA, const AGENT_SETTINGS* pB,
                              SETTINGS_SET_KEYS* pSet) {
  _MarkKeys(pA, pB, false, pSet);
}
