/*
 * SYS: the work folder of a tool, where its logs and default files go.
 * Kept in a file of its own so that a tool may bring its own definition.
 */
#include "sys/sys_int.h"

#include <string.h>

int SYS_GetWorkDir(char* sBuffer, unsigned BufferSize) {
  char acDir[SYS_MAX_PATH];
  char acProbe[SYS_MAX_PATH + 32];
  if (sBuffer == NULL || BufferSize == 0) {
    return -1;
  }
  sBuffer[0] = 0;
  /* The executable's folder when files can be made there, as with a tool
   * unpacked into a folder of its own. */
  SYS_GetModuleDir(acDir, sizeof(acDir));
  if (acDir[0]) {
    UTIL_snprintf(acProbe, sizeof(acProbe), "%sKelvane%llu.tmp", acDir,
                  (unsigned long long)SYS_THREAD_GetCurrentId());
    SYS_FILE_HANDLE h =
        SYS_FILE_Open(acProbe, SYS_FILE_WRITE | SYS_FILE_CREATE | SYS_FILE_EXCLUSIVE);
    if (h != SYS_FILE_INVALID_HANDLE) {
      SYS_FILE_Close(h);
      SYS_FILE_Delete(acProbe);
      if (strlen(acDir) >= BufferSize) {
        return -1;
      }
      UTIL_CopyString(sBuffer, acDir, BufferSize);
      return 0;
    }
  }
  if (SYS_GetAppDataDir(acDir, sizeof(acDir)) != 0 || strlen(acDir) + 1 >= BufferSize) {
    return -1;
  }
  UTIL_snprintf(sBuffer, (int)BufferSize, "%s/", acDir);
  return 0;
}
