/*
 * SYS: the thread's last error in Windows numbers.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

// Per-thread storage, so a failure on one thread never replaces the code another thread is about
// to read; the setters in this file write it directly, while other files use SYS_SetLastError.
static thread_local U32 _LastError;

U32 SYS_GetLastError(void) {
  return _LastError;
}

void SYS_SetLastError(U32 Error) {
  _LastError = Error;
}

/* "file not found" when the folder of the path exists, else "path not
 * found", which is what the callers' message tables tell apart. */
static U32 _ClassifyNotFound(const char* sPath) {
  char acDir[4096];
  if (sPath == NULL) {
    return SYS_ERROR_FILE_NOT_FOUND;
  }
  size_t Len = strlen(sPath);
  // A path too long for the copy is reported as "path not found" without looking at the disk.
  if (Len >= sizeof(acDir)) {
    return SYS_ERROR_PATH_NOT_FOUND;
  }
  memcpy(acDir, sPath, Len + 1);
  // Backs up to just after the last separator, which stays in place: "a/b.txt" stops at Len 2, and
  // cutting there leaves the folder "a/".
  while (Len > 0 && acDir[Len - 1] != '/' && acDir[Len - 1] != '\\') {
    Len--;
  }
  if (Len == 0) {
    return SYS_ERROR_FILE_NOT_FOUND; /* relative to the current folder, which exists */
  }
  acDir[Len] = 0;
  // Only the folder part is converted for stat, so "dir\x.txt" is checked as "dir/".
  for (size_t i = 0; i < Len; i++) {
    if (acDir[i] == '\\') {
      acDir[i] = '/';
    }
  }
  struct stat St;
  // The folder must exist and be a directory; a regular file standing where the folder should be
  // gives "path not found".
  if (stat(acDir, &St) == 0 && S_ISDIR(St.st_mode)) {
    return SYS_ERROR_FILE_NOT_FOUND;
  }
  return SYS_ERROR_PATH_NOT_FOUND;
}

// sPath only matters for ENOENT; with NULL the error becomes "file not found".
void _SYS_SetErrorFromErrno(int Errno, const char* sPath) {
  U32 e;
  switch (Errno) {
  case 0:
    e = SYS_ERROR_SUCCESS;
    break;
  case ENOENT:
    e = _ClassifyNotFound(sPath);
    break;
  case ENOTDIR:
    e = SYS_ERROR_PATH_NOT_FOUND;
    break;
  case EACCES:
  case EPERM:
  case EISDIR:
    e = SYS_ERROR_ACCESS_DENIED;
    break;
  case EROFS:
    e = SYS_ERROR_WRITE_PROTECT;
    break;
  case EBADF:
    e = SYS_ERROR_INVALID_HANDLE;
    break;
  case ENOMEM:
    e = SYS_ERROR_NOT_ENOUGH_MEMORY;
    break;
  // flock with LOCK_NB fails this way when another descriptor holds a conflicting lock, which
  // _OpenOnce relies on to report a sharing violation.
  case EWOULDBLOCK:
    e = SYS_ERROR_SHARING_VIOLATION;
    break;
  case EEXIST:
    e = SYS_ERROR_FILE_EXISTS;
    break;
  case ENOSPC:
  case EDQUOT:
    e = SYS_ERROR_DISK_FULL;
    break;
  case EFBIG:
    e = SYS_ERROR_FILE_TOO_LARGE;
    break;
  case ENAMETOOLONG:
    e = SYS_ERROR_FILENAME_EXCED_RANGE;
    break;
  case ENOTEMPTY:
    e = SYS_ERROR_DIR_NOT_EMPTY;
    break;
  case EILSEQ:
    e = SYS_ERROR_INVALID_NAME;
    break;
  // Any errno not listed here becomes "invalid parameter", so its detail is lost to callers.
  default:
    e = SYS_ERROR_INVALID_PARAMETER;
    break;
  }
  _LastError = e;
}

// Len >= BufferSize is refused because the terminator needs one byte: with 4096 bytes, at most
// 4095 characters fit.
char* _SYS_ToNativePath(const char* sPath, char* sBuffer, unsigned BufferSize) {
  if (sPath == NULL) {
    _LastError = SYS_ERROR_INVALID_PARAMETER;
    return NULL;
  }
  size_t Len = strlen(sPath);
  if (Len >= BufferSize) {
    _LastError = SYS_ERROR_FILENAME_EXCED_RANGE;
    return NULL;
  }
  // i <= Len copies the terminating NUL as well.
  for (size_t i = 0; i <= Len; i++) {
    sBuffer[i] = sPath[i] == '\\' ? '/' : sPath[i];
  }
  return sBuffer;
}
