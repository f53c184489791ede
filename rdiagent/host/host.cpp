/*
 * Host detection, the host's configuration library and the status options.
 */
#include "host.h"

#include <dlfcn.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "sys/sys.h"

// The part after the last '/' or '\\' is kept, cut at its last '.'. For example, "a/b.c.d" gives
// "b.c", and ".rc" stays ".rc" because a dot at the start is not taken as an extension.
void HOST_GetBaseName(const char* sPath, char* sBuffer, unsigned BufferSize) {
  if (BufferSize == 0)
    return;
  // The buffer holds an empty string even when sPath is NULL.
  sBuffer[0] = 0;
  if (sPath == NULL)
    return;
  const char* s = sPath;
  for (const char* p = sPath; *p; p++) {
    if (*p == '/' || *p == '\\')
      s = p + 1;
  }
  const char* e = strrchr(s, '.');
  size_t n = e && e != s ? (size_t)(e - s) : strlen(s);
  // Longer names are cut to fit, keeping room for the NUL.
  if (n >= BufferSize)
    n = BufferSize - 1;
  memcpy(sBuffer, s, n);
  sBuffer[n] = 0;
}

void HOST_GetExeName(char* sBuffer, unsigned BufferSize) {
  char acPath[4096];
  // readlink writes no NUL; leaving one byte spare lets one be added. When it fails, the path is
  // empty and so is the name.
  ssize_t n = readlink("/proc/self/exe", acPath, sizeof(acPath) - 1);
  if (n < 0)
    n = 0;
  acPath[n] = 0;
  HOST_GetBaseName(acPath, sBuffer, BufferSize);
}

int HOST_IsRVDName(const char* sBaseName) {
  // Only the first three characters are compared, ignoring case, so "rvdhost" and "TVS" both
  // match. NULL gives 0.
  return sBaseName &&
         (strncasecmp(sBaseName, "RVD", 3) == 0 || strncasecmp(sBaseName, "TVS", 3) == 0);
}

int HOST_Detect(void) {
  char acName[256];
  HOST_GetExeName(acName, sizeof(acName));
  return HOST_IsRVDName(acName);
}

/*********************************************************************
 * The host's configuration library. RTLD_NOLOAD finds it only when the
 * host already holds it (by path or by its soname), and never loads it;
 * the reference that lookup takes is given back at once, so the host alone
 * decides when the library goes, which is also why nothing is cached.
 */
void* _GetToolConfFunc(const char* sName) {
  // RTLD_NOLOAD returns NULL when the host has not loaded the library, and never loads it.
  void* h = dlopen(SYS_DLL_FILE_NAME(TOOLCONF_LIB_NAME), RTLD_LAZY | RTLD_NOLOAD);
  if (h == NULL)
    return NULL;
  void* pf = dlsym(h, sName);
  // The reference taken by the lookup is dropped before the function pointer is returned.
  dlclose(h);
  return pf;
}

typedef int (*TOOLCONF_STR_FUNC)(void*, const char*);
typedef int (*TOOLCONF_TAG_FUNC)(void*, const char*, const char*);
typedef void* (*TOOLCONF_CHILD_FUNC)(void*, const char*);

// A missing library or function makes the result 0 without calling anything.
static int _CallStr(const char* sFunc, void* pNode, const char* s) {
  TOOLCONF_STR_FUNC pf = (TOOLCONF_STR_FUNC)_GetToolConfFunc(sFunc);
  return pf ? pf(pNode, s) : 0;
}

int ToolConf_Add(void* pNode, const char* sKeyValue) {
  return _CallStr("ToolConf_Add", pNode, sKeyValue);
}
int ToolConf_Update(void* pNode, const char* sKeyValue) {
  return _CallStr("ToolConf_Update", pNode, sKeyValue);
}
int ToolConf_AddChild(void* pNode, const char* sName) {
  return _CallStr("ToolConf_AddChild", pNode, sName);
}

int ToolConf_AddTagged(void* pNode, const char* sTag, const char* sValue) {
  TOOLCONF_TAG_FUNC pf = (TOOLCONF_TAG_FUNC)_GetToolConfFunc("ToolConf_AddTagged");
  return pf ? pf(pNode, sTag, sValue) : 0;
}

void* ToolConf_Child(void* pNode, const char* sName) {
  TOOLCONF_CHILD_FUNC pf = (TOOLCONF_CHILD_FUNC)_GetToolConfFunc("ToolConf_Child");
  return pf ? pf(pNode, sName) : NULL;
}

void TOOLCONF_AddTargetProcessor(void* pNode, int IsRVDHost) {
  if (!IsRVDHost)
    return;
  // The child is added, then looked up. If the library is missing, the lookup returns NULL and
  // nothing more is written.
  ToolConf_AddChild(pNode, "TARGET_PROCESSORS");
  void* pProcs = ToolConf_Child(pNode, "TARGET_PROCESSORS");
  if (pProcs == NULL)
    return;
  ToolConf_AddChild(pProcs, "ARM79_0");
  void* pProc = ToolConf_Child(pProcs, "ARM79_0");
  if (pProc == NULL)
    return;
  // Tagged entries are added with empty values.
  ToolConf_AddTagged(pProc, "MULTI-ICE_CONNECTION_NAME", "");
  ToolConf_Add(pProc, "MULTI-ICE_SERVER_LOCATION=localhost");
  ToolConf_Add(pProc, "MULTI-ICE_DLL_SETTINGS=0");
  ToolConf_AddTagged(pProc, "TRACEDLL_TRACECONTROLLISTITEM0", "");
  ToolConf_Add(pProc, "MULTI-ICE_DRIVER0_NAME=ARM7");
  ToolConf_Add(pProc, "MULTI-ICE_TAP0_POSITION=0");
}

void TOOLCONF_SetControllerOptions(void* pNode, int IsRVDHost) {
  if (!IsRVDHost)
    return;
  // These are updates rather than additions, so entries already in the tree are changed.
  ToolConf_Update(pNode, "RDIMSVR_CONTROLLER_USES_APC=TRUE");
  ToolConf_Update(pNode, "RDIMSVR_CONTROLLER_USES_SDM=TRUE");
}

/*********************************************************************
 * Status options
 */
static const struct {
  const char* sName;
  // A pointer to member lets one table drive the defaults, loading and saving of every option.
  int STATUS_OPTIONS::*pField;
  int Default;
} _aOption[] = {
    {"StayOnTop", &STATUS_OPTIONS::StayOnTop, 1},
    {"StartMinimized", &STATUS_OPTIONS::StartMinimized, 1},
    {"LogWriteReg", &STATUS_OPTIONS::LogWriteReg, 0},
    {"LogReadReg", &STATUS_OPTIONS::LogReadReg, 0},
};

void STATUS_SetDefaultOptions(STATUS_OPTIONS* p) {
  for (const auto& o : _aOption)
    p->*o.pField = o.Default;
}

void STATUS_LoadOptions(const char* sRegKey, STATUS_OPTIONS* p) {
  STATUS_SetDefaultOptions(p);
  SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, sRegKey);
  // When the key cannot be opened or created, the defaults already set stay in *p.
  if (hKey == NULL)
    return;
  /* The defaults of those not stored are stored in one change. */
  const unsigned NumOptions = sizeof(_aOption) / sizeof(_aOption[0]);
  // The defaults are held here because each aValue entry points into this array; it must live
  // until SYS_REG_SetValues.
  U32 aDefault[NumOptions];
  SYS_REG_VALUE aValue[NumOptions];
  unsigned NumMissing = 0;
  for (const auto& o : _aOption) {
    U32 Type = 0, v = 0, NumBytes = sizeof(v);
    // A value stored with another type or size counts as missing: it keeps its default and is
    // written back with it.
    if (SYS_REG_QueryValue(hKey, o.sName, &Type, &v, &NumBytes) == 0 && Type == SYS_REG_DWORD &&
        NumBytes == sizeof(v)) {
      p->*o.pField = (int)v;
    } else {
      aDefault[NumMissing] = (U32)o.Default;
      aValue[NumMissing] = {o.sName, SYS_REG_DWORD, &aDefault[NumMissing], sizeof(U32)};
      // For example, if only StayOnTop is stored, three entries are written in one call, with
      // values 1, 0 and 0.
      NumMissing++;
    }
  }
  if (NumMissing) {
    SYS_REG_SetValues(hKey, aValue, NumMissing);
  }
  SYS_REG_CloseKey(hKey);
}

int STATUS_SaveOptions(const char* sRegKey, const STATUS_OPTIONS* p) {
  SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, sRegKey);
  // The key is unavailable: -1 is returned and nothing is written.
  if (hKey == NULL)
    return -1;
  /* One change: a store that refuses it keeps the options it had, not a
   * part of the new ones. */
  const unsigned NumOptions = sizeof(_aOption) / sizeof(_aOption[0]);
  U32 av[NumOptions];
  SYS_REG_VALUE aValue[NumOptions];
  for (unsigned i = 0; i < NumOptions; i++) {
    // Every option is written, not only those that changed.
    av[i] = (U32)(p->*_aOption[i].pField);
    aValue[i] = {_aOption[i].sName, SYS_REG_DWORD, &av[i], sizeof(av[i])};
  }
  int r = SYS_REG_SetValues(hKey, aValue, NumOptions);
  SYS_REG_CloseKey(hKey);
  return r;
}
