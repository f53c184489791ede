/*
 * SYS: dynamic libraries.
 */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include "sys/sys_int.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <unistd.h>

SYS_MODULE SYS_LIB_Load(const char* sPath) {
  return SYS_LIB_LoadWithError(sPath, NULL, 0);
}

SYS_MODULE SYS_LIB_LoadWithError(const char* sPath, char* sError, unsigned ErrorSize) {
  char acNative[4096];
  if (sError && ErrorSize) {
    sError[0] = 0;
  }
  if (_SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL) {
    return NULL;
  }
  /* A bare name would make dlopen search the library path; the callers
   * always mean a file, so make it relative to the current folder. */
  if (strchr(acNative, '/') == NULL) {
    char acRel[4096];
    UTIL_snprintf(acRel, sizeof(acRel), "./%s", acNative);
    UTIL_CopyString(acNative, acRel, sizeof(acNative));
  }
  void* h = dlopen(acNative, RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) {
    const char* sWhy = dlerror();
    SYS_SetLastError(SYS_ERROR_FILE_NOT_FOUND);
    /* A file that is there and could not be loaded (no descriptor left,
     * another architecture, a symbol missing) says why; access() needs no
     * descriptor. */
    if (sError && ErrorSize && access(acNative, F_OK) == 0) {
      UTIL_CopyString(sError, sWhy ? sWhy : "the loader gave no reason", ErrorSize);
    }
  }
  return h;
}

void* SYS_LIB_GetProc(SYS_MODULE hModule, const char* sName) {
  if (hModule == NULL || sName == NULL) {
    return NULL;
  }
  return dlsym(hModule, sName);
}

SYS_MODULE SYS_LIB_GetModuleOfAddress(const void* pAddr) {
  Dl_info Info;
  struct link_map* pMap = NULL;
  if (dladdr1(pAddr, &Info, (void**)&pMap, RTLD_DL_LINKMAP) == 0 || pMap == NULL) {
    return NULL;
  }
  if (pMap->l_name == NULL || pMap->l_name[0] == 0) {
    return NULL; /* the executable */
  }
  /* The module's handle without a reference of its own: a reference kept
   * here would keep a library that asks for its own handle loaded after
   * its last dlclose, and its destructor would run only at exit. */
  SYS_MODULE hModule = dlopen(pMap->l_name, RTLD_NOW | RTLD_NOLOAD);
  if (hModule != NULL) {
    dlclose(hModule);
  }
  return hModule;
}

int SYS_LIB_GetFileName(SYS_MODULE hModule, char* sBuffer, unsigned BufferSize) {
  struct link_map* pMap = NULL;
  if (sBuffer == NULL || BufferSize == 0) {
    return -1;
  }
  sBuffer[0] = 0;
  if (hModule != NULL && dlinfo(hModule, RTLD_DI_LINKMAP, &pMap) == 0 && pMap && pMap->l_name &&
      pMap->l_name[0]) {
    if (strlen(pMap->l_name) >= BufferSize) {
      return -1;
    }
    UTIL_CopyString(sBuffer, pMap->l_name, BufferSize);
    return 0;
  }
  char acPath[4096];
  SYS_GetModuleFileName(acPath, sizeof(acPath));
  if (acPath[0] == 0 || strlen(acPath) >= BufferSize) {
    return -1;
  }
  UTIL_CopyString(sBuffer, acPath, BufferSize);
  return 0;
}
