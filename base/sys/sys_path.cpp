/*
 * SYS: splitting, composing and joining paths. Both '\' and '/' separate;
 * what this file composes uses '/'.
 */
#include "sys/sys_int.h"

#include <string.h>

// Name and extension parts are read into a stack buffer of this size, so a longer part comes back
// as "" from those two functions.
#define _PART_SIZE 256 /* parts of SYS_PATH_GetExtension and SYS_PATH_GetBaseName */

static int _IsSep(char c) {
  return c == '\\' || c == '/';
}

/* Copies [s, s+n) into an output of the given size; -1 when it does not fit. */
static int _CopyPart(char* sOut, unsigned OutSize, const char* s, size_t n) {
  // A NULL output means the caller does not want that part, so it counts as success.
  if (sOut == NULL) {
    return 0;
  }
  // The part needs room for its terminator too: the extension ".gz" (3 chars) needs an OutSize of
  // at least 4.
  if (n + 1 > OutSize) {
    return -1;
  }
  memcpy(sOut, s, n);
  sOut[n] = 0;
  return 0;
}

int SYS_PATH_Split(const char* sPath, char* sDrive, unsigned DriveSize, char* sDir,
                   unsigned DirSize, char* sName, unsigned NameSize, char* sExt, unsigned ExtSize) {
  char* apOut[] = {sDrive, sDir, sName, sExt};
  unsigned aSize[] = {DriveSize, DirSize, NameSize, ExtSize};
  // Every requested output starts empty, so even a NULL path leaves no stale text behind.
  for (int i = 0; i < 4; i++) {
    if (apOut[i] && aSize[i]) {
      apOut[i][0] = 0;
    }
  }
  if (sPath == NULL) {
    SYS_SetLastError(SYS_ERROR_INVALID_PARAMETER);
    return -1;
  }
  const char* s = sPath;
  // A drive is exactly two characters ending in ':'; when s[0] is non-zero, reading s[1] stays
  // inside the string.
  size_t DriveLen = (s[0] && s[1] == ':') ? 2 : 0;
  const char* pDir = s + DriveLen;
  const char* pName = pDir;
  // The name starts after the last separator of either kind.
  for (const char* p = pDir; *p; p++) {
    if (_IsSep(*p)) {
      pName = p + 1;
    }
  }
  // Only the last dot within the name counts, and the dot belongs to the extension:
  // "C:/a.b/c.tar.gz" splits into "C:", "/a.b/", "c.tar" and ".gz".
  const char* pExt = strrchr(pName, '.');
  if (pExt == NULL) {
    pExt = pName + strlen(pName);
  }
  if (_CopyPart(sDrive, DriveSize, s, DriveLen) != 0 ||
      _CopyPart(sDir, DirSize, pDir, (size_t)(pName - pDir)) != 0 ||
      _CopyPart(sName, NameSize, pName, (size_t)(pExt - pName)) != 0 ||
      _CopyPart(sExt, ExtSize, pExt, strlen(pExt)) != 0) {
    // All or nothing: parts copied before the failing one are cleared again.
    for (int i = 0; i < 4; i++) {
      if (apOut[i] && aSize[i]) {
        apOut[i][0] = 0;
      }
    }
    SYS_SetLastError(SYS_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  return 0;
}

void SYS_PATH_Make(char* sBuffer, unsigned BufferSize, const char* sDrive, const char* sDir,
                   const char* sName, const char* sExt) {
  if (sBuffer == NULL || BufferSize == 0) {
    return;
  }
  sBuffer[0] = 0;
  // UTIL_AppendString takes an int size, so larger buffers are clamped to the int range.
  int Size = (int)(BufferSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : BufferSize);
  if (sDrive && sDrive[0]) {
    UTIL_AppendString(sBuffer, sDrive, Size);
    // A bare drive letter such as "C" gets its ':' added.
    if (sDrive[strlen(sDrive) - 1] != ':') {
      UTIL_AppendString(sBuffer, ":", Size);
    }
  }
  /* A lone backslash is the root of a drive, which the drive alone names. */
  if (sDir && sDir[0] && strcmp(sDir, "\\") != 0) {
    UTIL_AppendString(sBuffer, sDir, Size);
    // A '/' is added unless the directory already ends in either separator.
    if (!_IsSep(sDir[strlen(sDir) - 1])) {
      UTIL_AppendString(sBuffer, "/", Size);
    }
  }
  if (sName) {
    UTIL_AppendString(sBuffer, sName, Size);
  }
  if (sExt && sExt[0]) {
    // The extension may be given with or without its dot.
    if (sExt[0] != '.') {
      UTIL_AppendString(sBuffer, ".", Size);
    }
    UTIL_AppendString(sBuffer, sExt, Size);
  }
}

/* The name (Ext 0) or the extension (Ext 1) of sPath, or "" when the path
 * cannot be split or the part does not fit sBuffer. */
static void _GetNamePart(const char* sPath, int Ext, char* sBuffer, unsigned BufferSize) {
  char acPart[_PART_SIZE];
  if (sBuffer == NULL || BufferSize == 0) {
    return;
  }
  sBuffer[0] = 0;
  int r = Ext ? SYS_PATH_Split(sPath, NULL, 0, NULL, 0, NULL, 0, acPart, sizeof(acPart))
              : SYS_PATH_Split(sPath, NULL, 0, NULL, 0, acPart, sizeof(acPart), NULL, 0);
  // A part that does not fit is dropped rather than cut short.
  if (r == 0 && strlen(acPart) < BufferSize) {
    UTIL_CopyString(sBuffer, acPart, BufferSize);
  }
}

void SYS_PATH_GetExtension(const char* sPath, char* sBuffer, unsigned BufferSize) {
  _GetNamePart(sPath, 1, sBuffer, BufferSize);
}

void SYS_PATH_GetBaseName(const char* sPath, char* sBuffer, unsigned BufferSize) {
  _GetNamePart(sPath, 0, sBuffer, BufferSize);
}

int SYS_PATH_IsAbsolute(const char* sPath) {
  if (sPath == NULL) {
    return 0;
  }
  // Counted as absolute: a "\\" share prefix, a leading '/', or a ':' anywhere; a single leading
  // backslash is not.
  if ((sPath[0] == '\\' && sPath[1] == '\\') || sPath[0] == '/' || strchr(sPath, ':')) {
    return 1;
  }
  return 0;
}

static void _AppendConverted(char* sBuffer, int Size, int* pLen, const char* s, size_t n) {
  // Copying stops at Size-1 characters, so the result is silently cut short, and each backslash
  // becomes '/'.
  for (size_t i = 0; i < n && *pLen + 1 < Size; i++) {
    sBuffer[(*pLen)++] = s[i] == '\\' ? '/' : s[i];
  }
  sBuffer[*pLen] = 0;
}

void SYS_PATH_Combine(const char* sBase, const char* sRel, char* sBuffer, unsigned BufferSize) {
  if (sBuffer == NULL || BufferSize == 0) {
    return;
  }
  sBuffer[0] = 0;
  if (sRel == NULL) {
    sRel = "";
  }
  if (sBase == NULL) {
    sBase = "";
  }
  /* A path that already stands alone (a share, a drive, the root) is taken
   * as it is. */
  if (SYS_PATH_IsAbsolute(sRel)) {
    UTIL_CopyString(sBuffer, sRel, BufferSize);
    return;
  }
  int Size = (int)(BufferSize > 0x7FFFFFFFu ? 0x7FFFFFFFu : BufferSize);
  size_t BaseLen = strlen(sBase);
  // A base that names an existing file is cut back to its folder, keeping the trailing separator:
  // an existing "cfg/app.ini" becomes "cfg/".
  if (SYS_FILE_Exists(sBase)) {
    while (BaseLen > 0 && !_IsSep(sBase[BaseLen - 1])) {
      BaseLen--;
    }
  }
  int Len = 0;
  _AppendConverted(sBuffer, Size, &Len, sBase, BaseLen);
  // Exactly one separator goes between base and relative path: "dir" and "a\b" give "dir/a/b".
  if (!(BaseLen > 0 && _IsSep(sBase[BaseLen - 1])) && !_IsSep(sRel[0])) {
    _AppendConverted(sBuffer, Size, &Len, "/", 1);
  }
  _AppendConverted(sBuffer, Size, &Len, sRel, strlen(sRel));
}
