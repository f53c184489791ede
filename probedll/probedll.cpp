/*
 * PROBEDLL: finding and loading the probe DLL and looking up its exports.
 *
 * There is no lock: the DLL handle and every slot are single pointers
 * written atomically. Two threads binding the same export store the same
 * address; two loads at once keep one handle (the loader counts the other).
 */
#include "probedll.h"

#include <string.h>

#define _PATH_SIZE SYS_MAX_PATH /* module and install paths */
#define _TEXT_SIZE 512          /* message texts */
#define _BOX_CAPTION "Trovik Error"
#define _BOX_STYLE (SYS_MB_TOPMOST | SYS_MB_TASKMODAL | SYS_MB_ICONWARNING)

static SYS_MODULE _hDLL;
static SYS_MODULE _hOwnerModule;

static SYS_MODULE _LoadHandle(void) {
  return (SYS_MODULE)__atomic_load_n(&_hDLL, __ATOMIC_ACQUIRE);
}

/*********************************************************************
 * Small path helpers of their own, so this module needs nothing of the
 * base library's text functions.
 */
static unsigned _PROBEDLL_CopyString(char* sDest, const char* sSrc, unsigned DestSize) {
  unsigned n = 0;
  if (DestSize == 0) {
    return 0;
  }
  while (sSrc && sSrc[n] && n + 1 < DestSize) {
    sDest[n] = sSrc[n];
    n++;
  }
  sDest[n] = 0;
  return n + 1; /* characters written with the NUL, so calls chain */
}

static void _PROBEDLL_AppendString(char* sDest, const char* sSrc, unsigned DestSize) {
  unsigned Len = (unsigned)strlen(sDest);
  if (Len + 1 < DestSize) {
    _PROBEDLL_CopyString(sDest + Len, sSrc, DestSize - Len);
  }
}

static int _IsSep(char c) {
  return c == '\\' || c == '/';
}

/* Drive ("C:") and directory (with its final separator) of a file path. */
static void _PROBEDLL_SplitPath(const char* sPath, char* sDrive, char* sDir) {
  sDrive[0] = 0;
  sDir[0] = 0;
  unsigned DriveLen = (sPath[0] && sPath[1] == ':') ? 2 : 0;
  unsigned DirEnd = DriveLen;
  for (unsigned i = DriveLen; sPath[i]; i++) {
    if (_IsSep(sPath[i])) {
      DirEnd = i + 1;
    }
  }
  _PROBEDLL_CopyString(sDrive, sPath, DriveLen + 1);
  if (DirEnd - DriveLen < _PATH_SIZE) {
    _PROBEDLL_CopyString(sDir, sPath + DriveLen, DirEnd - DriveLen + 1);
  }
}

/* Drive, directory and file name; a separator is put between directory and
 * name when the directory lacks one. */
static void _PROBEDLL_MakePath(char* sOut, const char* sDrive, const char* sDir,
                               const char* sName) {
  sOut[0] = 0;
  if (sDrive[0]) {
    _PROBEDLL_AppendString(sOut, sDrive, _PATH_SIZE);
    if (sDrive[strlen(sDrive) - 1] != ':') {
      _PROBEDLL_AppendString(sOut, ":", _PATH_SIZE);
    }
    if (!_IsSep(sDir[0])) {
      _PROBEDLL_AppendString(sOut, "/", _PATH_SIZE);
    }
  }
  if (sDir[0]) {
    _PROBEDLL_AppendString(sOut, sDir, _PATH_SIZE);
    if (!_IsSep(sDir[strlen(sDir) - 1])) {
      _PROBEDLL_AppendString(sOut, "/", _PATH_SIZE);
    }
  }
  _PROBEDLL_AppendString(sOut, sName, _PATH_SIZE);
}

/*********************************************************************
 * Loading
 */
/* The DLL's path in the folder of a module; -1 when the module's path is
 * unknown. */
static int _GetPathBeside(SYS_MODULE hModule, char* sOut) {
  char acModule[_PATH_SIZE], acDrive[3], acDir[_PATH_SIZE];
  sOut[0] = 0;
  if (SYS_LIB_GetFileName(hModule, acModule, sizeof(acModule)) != 0) {
    return -1;
  }
  _PROBEDLL_SplitPath(acModule, acDrive, acDir);
  _PROBEDLL_MakePath(sOut, acDrive, acDir, PROBEDLL_FILE_NAME);
  return 0;
}

/* Why the first file that was there could not be loaded: the box says
 * that rather than "not found". Loads are made on a host's thread (the
 * tools' own threads bind nothing), one at a time. */
static char _acLoadError[_TEXT_SIZE];
static char _acLoadErrorPath[_PATH_SIZE];

static int _TryLoadFile(const char* sPath) {
  char acError[_TEXT_SIZE];
  if (sPath[0] == 0) {
    return -1;
  }
  SYS_MODULE h = SYS_LIB_LoadWithError(sPath, acError, sizeof(acError));
  if (h == NULL) {
    if (acError[0] && _acLoadError[0] == 0) {
      _PROBEDLL_CopyString(_acLoadError, acError, sizeof(_acLoadError));
      _PROBEDLL_CopyString(_acLoadErrorPath, sPath, sizeof(_acLoadErrorPath));
    }
    return -1;
  }
  __atomic_store_n(&_hDLL, h, __ATOMIC_RELEASE);
  return 0;
}

/* The install folder from the registry: 0 and the folder, or -1. The
 * value must be a text that fits with its NUL. */
static int _PROBEDLL_ReadInstallPath(SYS_HKEY hRoot, char* sBuffer, unsigned BufferSize) {
  SYS_HKEY hKey = SYS_REG_OpenKey(hRoot, PROBEDLL_REG_KEY);
  if (hKey == NULL) {
    hKey = SYS_REG_OpenKey(hRoot, PROBEDLL_REG_KEY_ALT);
  }
  if (hKey == NULL) {
    return -1;
  }
  memset(sBuffer, 0, BufferSize);
  U32 Type = SYS_REG_NONE;
  U32 NumBytes = BufferSize - 1; /* the last byte stays the terminator */
  int r = SYS_REG_QueryValue(hKey, PROBEDLL_REG_VALUE, &Type, sBuffer, &NumBytes);
  SYS_REG_CloseKey(hKey);
  if (r != 0 || Type != SYS_REG_SZ) {
    sBuffer[0] = 0;
    return -1;
  }
  return sBuffer[0] ? 0 : -1;
}

/* "InstallPath" names the folder that holds the DLL. */
static void _PROBEDLL_LoadFromRegistry(SYS_HKEY hRoot) {
  char acFolder[_PATH_SIZE];
  char acPath[_PATH_SIZE];
  if (_PROBEDLL_ReadInstallPath(hRoot, acFolder, sizeof(acFolder)) != 0) {
    return;
  }
  _PROBEDLL_MakePath(acPath, "", acFolder, PROBEDLL_FILE_NAME);
  _TryLoadFile(acPath);
}

void PROBEDLL_SetModuleHandle(SYS_MODULE hModule) {
  _hOwnerModule = hModule;
}

int PROBEDLL_Load(int ShowError) {
  char acOwnPath[_PATH_SIZE];
  char acOwnerPath[_PATH_SIZE];
  if (_LoadHandle()) {
    return 0;
  }
  _acLoadError[0] = 0;
  if (_GetPathBeside(SYS_LIB_GetModuleOfAddress((const void*)&PROBEDLL_Load), acOwnPath) == 0 &&
      _TryLoadFile(acOwnPath) == 0) {
    return 0;
  }
  if (_GetPathBeside(_hOwnerModule, acOwnerPath) == 0 && _TryLoadFile(acOwnerPath) == 0) {
    return 0;
  }
  _PROBEDLL_LoadFromRegistry(SYS_HKEY_CURRENT_USER);
  if (_LoadHandle() == NULL) {
    _PROBEDLL_LoadFromRegistry(SYS_HKEY_LOCAL_MACHINE);
  }
  if (_LoadHandle()) {
    return 0;
  }
  if (ShowError) {
    char acText[_TEXT_SIZE * 2];
    unsigned n = _PROBEDLL_CopyString(acText, "Target DLL ", sizeof(acText)) - 1;
    if (_acLoadError[0]) { /* there, and could not be loaded: the loader's reason */
      n += _PROBEDLL_CopyString(acText + n, _acLoadErrorPath, sizeof(acText) - n) - 1;
      n += _PROBEDLL_CopyString(acText + n, " could not be loaded: ", sizeof(acText) - n) - 1;
      _PROBEDLL_CopyString(acText + n, _acLoadError, sizeof(acText) - n);
    } else {
      n += _PROBEDLL_CopyString(acText + n, acOwnerPath, sizeof(acText) - n) - 1;
      _PROBEDLL_CopyString(acText + n, " not found !", sizeof(acText) - n);
    }
    SYS_MessageBox(NULL, acText, _BOX_CAPTION, _BOX_STYLE);
  }
  return 1;
}

#ifdef PROBEDLL_HAS_TRYLOAD
int PROBEDLL_TryLoad(void) {
  return PROBEDLL_Load(0) == 0 ? 0 : -1;
}
#endif

int PROBEDLL_IsLoaded(void) {
  return _LoadHandle() != NULL;
}

void* PROBEDLL_FindFunc(const char* sName) {
  SYS_MODULE h = _LoadHandle();
  return h ? SYS_LIB_GetProc(h, sName) : NULL;
}

void* PROBEDLL_GetFunc(const char* sName) {
  if (PROBEDLL_Load(1) != 0) {
    return NULL;
  }
  void* pFunc = SYS_LIB_GetProc(_LoadHandle(), sName);
  if (pFunc == NULL) {
    char acText[_TEXT_SIZE];
    unsigned n = _PROBEDLL_CopyString(acText, "DLL function ", sizeof(acText)) - 1;
    n += _PROBEDLL_CopyString(acText + n, sName, sizeof(acText) - n) - 1;
    _PROBEDLL_CopyString(acText + n, "(...) not found !", sizeof(acText) - n);
    SYS_MessageBox(NULL, acText, _BOX_CAPTION, _BOX_STYLE);
  }
  return pFunc;
}
