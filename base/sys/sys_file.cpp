/*
 * SYS: files, directories, folders of the user and the executable, and
 * system time.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* The system's time record without its day of the week. */
static_assert(sizeof(SYS_DATE_TIME) == 14, "SYS_DATE_TIME layout");

/* Room for native paths; the tools' own buffers are SYS_MAX_PATH, but the
 * system's paths (temporary folders, home folders) may be longer. */
#define _NATIVE_PATH_SIZE 4096
/* Nesting limit of SYS_CreateDirRecursive within one call chain. */
#define _MAX_DIR_DEPTH 128

// Negative handles and handles above INT_MAX both become -1, so a value that does not fit an int
// is never passed on as some other descriptor.
static int _ToFd(SYS_FILE_HANDLE hFile) {
  return (hFile < 0 || hFile > 0x7FFFFFFF) ? -1 : (int)hFile;
}

// Each check after open closes the descriptor again on failure, so a -1 result never leaves a
// descriptor behind and the last error is always set.
static int _OpenOnce(const char* sNative, SYS_FILE_FLAGS Flags) {
  int OFlags = O_CLOEXEC;
  // With neither READ nor WRITE set, the file is opened read-only.
  int Access = Flags & (SYS_FILE_READ | SYS_FILE_WRITE);
  OFlags |= Access == (SYS_FILE_READ | SYS_FILE_WRITE) ? O_RDWR
            : Access == SYS_FILE_WRITE                 ? O_WRONLY
                                                       : O_RDONLY;
  if (Flags & SYS_FILE_CREATE) {
    OFlags |= O_CREAT;
    if (Flags & SYS_FILE_EXCLUSIVE) {
      OFlags |= O_EXCL;
    }
  }
  // O_NONBLOCK keeps the open of a named pipe without a writer from waiting; it is cleared again
  // once fstat shows a regular file.
  if (Flags & SYS_FILE_DISK_ONLY) {
    OFlags |= O_NONBLOCK;
  }
  /* Emptying waits until the sharing check passed, as the system checks
   * sharing before it touches the file. */
  int Fd = open(sNative, OFlags, 0666);
  if (Fd < 0) {
    _SYS_SetErrorFromErrno(errno, sNative);
    return -1;
  }
  struct stat St;
  // fstat on the descriptor checks the file that was actually opened, not whatever the path names
  // by now; directories need BACKUP_SEMANTICS, and DISK_ONLY refuses pipes, devices and sockets.
  if (fstat(Fd, &St) != 0 || (S_ISDIR(St.st_mode) && !(Flags & SYS_FILE_BACKUP_SEMANTICS)) ||
      ((Flags & SYS_FILE_DISK_ONLY) && !S_ISREG(St.st_mode))) {
    close(Fd);
    SYS_SetLastError(SYS_ERROR_ACCESS_DENIED);
    return -1;
  }
  if ((Flags & SYS_FILE_DISK_ONLY) && fcntl(Fd, F_SETFL, fcntl(Fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    // errno is saved first because close may change it.
    int e = errno;
    close(Fd);
    _SYS_SetErrorFromErrno(e, sNative);
    return -1;
  }
  // Share flags become flock modes: no sharing takes LOCK_EX, SHARE_READ alone takes LOCK_SH, and
  // any SHARE_WRITE takes no lock. Two SHARE_READ opens both get LOCK_SH, while a following
  // unshared open fails with EWOULDBLOCK.
  int LockOp = 0;
  if (!(Flags & (SYS_FILE_SHARE_READ | SYS_FILE_SHARE_WRITE))) {
    LockOp = LOCK_EX;
  } else if (!(Flags & SYS_FILE_SHARE_WRITE)) {
    LockOp = LOCK_SH;
  }
  // Directories are never locked.
  if (LockOp && !S_ISDIR(St.st_mode)) {
    int r;
    // LOCK_NB makes a held lock fail at once instead of waiting; only an interrupted call is tried
    // again.
    while ((r = flock(Fd, LockOp | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
      int e = errno;
      close(Fd);
      _SYS_SetErrorFromErrno(e, sNative);
      return -1;
    }
  }
  // Empty and non-regular files are left alone; truncating a non-empty file without WRITE is
  // refused as access denied.
  if ((Flags & SYS_FILE_TRUNCATE) && S_ISREG(St.st_mode) && St.st_size != 0) {
    if (!(Flags & SYS_FILE_WRITE) || ftruncate(Fd, 0) != 0) {
      close(Fd);
      SYS_SetLastError(SYS_ERROR_ACCESS_DENIED);
      return -1;
    }
  }
  return Fd;
}

// Up to Retries + 1 attempts: Retries 3 with DelayMs 100 makes up to 4 opens and 300 ms of
// sleeping.
SYS_FILE_HANDLE SYS_FILE_OpenEx(const char* sName, SYS_FILE_FLAGS Flags, U32 Retries, U32 DelayMs) {
  char acNative[_NATIVE_PATH_SIZE];
  if (sName == NULL || sName[0] == 0) {
    SYS_SetLastError(SYS_ERROR_INVALID_NAME);
    return SYS_FILE_INVALID_HANDLE;
  }
  if (_SYS_ToNativePath(sName, acNative, sizeof(acNative)) == NULL) {
    return SYS_FILE_INVALID_HANDLE;
  }
  int Fd;
  for (;;) {
    Fd = _OpenOnce(acNative, Flags);
    if (Fd >= 0 || Retries == 0) {
      break;
    }
    Retries--;
    // The open's error is saved and put back around the sleep, so a final failure reports the
    // open's own error.
    U32 Error = SYS_GetLastError();
    if (DelayMs) {
      SYS_Sleep(DelayMs);
    }
    SYS_SetLastError(Error);
  }
  if (Fd < 0) {
    return SYS_FILE_INVALID_HANDLE;
  }
  // The offset is moved to the end once, at open; the lseek result is not checked, and later seeks
  // still move the offset.
  if (Flags & SYS_FILE_APPEND) {
    lseek(Fd, 0, SEEK_END);
  }
  return (SYS_FILE_HANDLE)Fd;
}

SYS_FILE_HANDLE SYS_FILE_Open(const char* sName, SYS_FILE_FLAGS Flags) {
  return SYS_FILE_OpenEx(sName, Flags, 0, 0);
}

/* The kind of a file that is not a regular one, as a reader names it. */
static const char* _KindName(mode_t Mode) {
  // A regular file yields NULL; stat in the caller follows links, so a link reports the kind of
  // its target.
  if (S_ISDIR(Mode)) {
    return "a directory";
  }
  if (S_ISFIFO(Mode)) {
    return "a named pipe";
  }
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) {
    return "a device";
  }
  if (S_ISSOCK(Mode)) {
    return "a socket";
  }
  return NULL;
}

SYS_FILE_HANDLE SYS_FILE_OpenToRead(const char* sName, SYS_FILE_FLAGS Flags, U32 Retries,
                                    U32 DelayMs) {
  /* A named pipe without a writer would hold the open for ever: it is
   * opened without blocking and refused by what the descriptor is. */
  SYS_FILE_HANDLE h = SYS_FILE_OpenEx(sName, Flags | SYS_FILE_DISK_ONLY, Retries, DelayMs);
  // Access denied can mean a directory or some other non-regular file refused by _OpenOnce; a
  // fresh stat of the path tells which, and only such kinds turn the error into NOT_A_FILE.
  if (h == SYS_FILE_INVALID_HANDLE && SYS_GetLastError() == SYS_ERROR_ACCESS_DENIED &&
      SYS_FILE_GetReadReason(sName, SYS_ERROR_NOT_A_FILE) != NULL) {
    SYS_SetLastError(SYS_ERROR_NOT_A_FILE);
  }
  return h;
}

// A reason is given only for NOT_A_FILE and a path that still names a non-regular kind; the text
// lives in a per-thread buffer that the next call on the same thread overwrites.
const char* SYS_FILE_GetReadReason(const char* sPath, U32 Error) {
  char acNative[_NATIVE_PATH_SIZE];
  struct stat St;
  if (Error != SYS_ERROR_NOT_A_FILE || sPath == NULL ||
      _SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL ||
      stat(acNative, &St) != 0) {
    return NULL;
  }
  const char* sKind = _KindName(St.st_mode);
  if (sKind == NULL) {
    return NULL;
  }
  static thread_local char _acReason[64];
  UTIL_snprintf(_acReason, sizeof(_acReason), "Not a regular file but %s", sKind);
  return _acReason;
}

int SYS_FILE_IsLink(const char* sPath) {
  char acNative[_NATIVE_PATH_SIZE];
  struct stat St;
  // lstat does not follow the link, so a link whose target is gone still counts.
  return sPath && _SYS_ToNativePath(sPath, acNative, sizeof(acNative)) &&
         lstat(acNative, &St) == 0 && S_ISLNK(St.st_mode);
}

const char* SYS_FILE_GetOpenReason(const char* sPath, U32 Error) {
  // This is NULL unless Error is NOT_A_FILE, so the table below handles every other code.
  const char* sKind = SYS_FILE_GetReadReason(sPath, Error);
  if (sKind) {
    return sKind;
  }
  switch (Error) {
  case SYS_ERROR_FILE_NOT_FOUND:
  case SYS_ERROR_PATH_NOT_FOUND:
    /* The user sees the name listed: "not found" alone would puzzle. */
    if (SYS_FILE_IsLink(sPath)) {
      return "Link to a missing file";
    }
    return Error == SYS_ERROR_FILE_NOT_FOUND ? "File not found" : "Path not found";
  case SYS_ERROR_ACCESS_DENIED:
    return "Access is denied";
  case SYS_ERROR_INVALID_DRIVE:
    return "Invalid drive";
  case SYS_ERROR_SHARING_VIOLATION:
    return "Sharing violation";
  case SYS_ERROR_INVALID_NAME:
    return "Filename syntax is incorrect";
  case SYS_ERROR_FILENAME_EXCED_RANGE:
    return "File name too long";
  case SYS_ERROR_NOT_ENOUGH_MEMORY:
    return "Not enough memory";
  default: {
    // The longest output, "System error 4294967295", is 23 characters, which fits the 32 bytes.
    static thread_local char _acReason[32];
    UTIL_snprintf(_acReason, sizeof(_acReason), "System error %u", (unsigned)Error);
    return _acReason;
  }
  }
}

SYS_FILE_HANDLE SYS_FILE_OpenCreatePath(const char* sName, SYS_FILE_FLAGS Flags) {
  char acDrive[4], acDir[SYS_MAX_PATH], acName[SYS_MAX_PATH], acExt[SYS_MAX_PATH];
  char acFolder[SYS_MAX_PATH];
  if (SYS_PATH_Split(sName, acDrive, sizeof(acDrive), acDir, sizeof(acDir), acName, sizeof(acName),
                     acExt, sizeof(acExt)) != 0) {
    SYS_SetLastError(SYS_ERROR_FILENAME_EXCED_RANGE);
    return SYS_FILE_INVALID_HANDLE;
  }
  UTIL_snprintf(acFolder, sizeof(acFolder), "%s%s", acDrive, acDir);
  // A name that splits into nothing at all is refused before any folder is made.
  if (acFolder[0] == 0 && acName[0] == 0 && acExt[0] == 0) {
    SYS_SetLastError(SYS_ERROR_INVALID_NAME);
    return SYS_FILE_INVALID_HANDLE;
  }
  // Folders are made only when CREATE is set; without it the name is opened as it is.
  if ((Flags & SYS_FILE_CREATE) && acFolder[0]) {
    unsigned Len = UTIL_GetStringLen(acFolder);
    // The trailing separator is dropped, but Len > 1 keeps a lone "/" as the root.
    if (Len > 1 && (acFolder[Len - 1] == '\\' || acFolder[Len - 1] == '/')) {
      acFolder[Len - 1] = 0;
    }
    if (SYS_CreateDirRecursive(acFolder) != 0) {
      return SYS_FILE_INVALID_HANDLE;
    }
  }
  return SYS_FILE_Open(sName, Flags);
}

void SYS_FILE_Close(SYS_FILE_HANDLE hFile) {
  int Fd = _ToFd(hFile);
  if (Fd >= 0) {
    close(Fd);
  }
}

/* Reading and writing alike: pfMove(Fd, bytes done, bytes left) reads or
 * writes once and is called until NumBytes are moved. At most 2 GiB - 1 are
 * moved, so the count fits the int result; an interrupted call is repeated,
 * and a failure after some bytes moved reports those bytes. A call that moves
 * nothing ends the transfer with the bytes moved so far: end of file when
 * reading, and when writing a device that takes nothing would otherwise be
 * asked again for ever. */
template <typename MOVE> static int _MoveAll(SYS_FILE_HANDLE hFile, U32 NumBytes, MOVE pfMove) {
  int Fd = _ToFd(hFile);
  if (Fd < 0) {
    SYS_SetLastError(SYS_ERROR_INVALID_HANDLE);
    return -1;
  }
  // A larger request is cut to 2147483647 bytes, and that count is what returns, so the caller
  // must loop for the rest.
  if (NumBytes > 0x7FFFFFFFu) {
    NumBytes = 0x7FFFFFFFu;
  }
  U32 Done = 0;
  while (Done < NumBytes) {
    ssize_t n = pfMove(Fd, Done, NumBytes - Done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      _SYS_SetErrorFromErrno(errno, NULL);
      // errno is read before anything else can change it; the last error is set even when a
      // partial count is returned.
      return Done ? (int)Done : -1;
    }
    if (n == 0) {
      break;
    }
    Done += (U32)n;
  }
  return (int)Done;
}

int SYS_FILE_Read(SYS_FILE_HANDLE hFile, void* pBuffer, U32 NumBytes) {
  // Done advances the buffer pointer, so each retry continues where the last read stopped.
  return _MoveAll(hFile, NumBytes, [pBuffer](int Fd, U32 Done, U32 Left) {
    return read(Fd, (char*)pBuffer + Done, Left);
  });
}

int SYS_FILE_Write(SYS_FILE_HANDLE hFile, const void* pData, U32 NumBytes) {
  return _MoveAll(hFile, NumBytes, [pData](int Fd, U32 Done, U32 Left) {
    return write(Fd, (const char*)pData + Done, Left);
  });
}

int SYS_FILE_Flush(SYS_FILE_HANDLE hFile) {
  int Fd = _ToFd(hFile);
  // A bad handle is passed as EBADF so that it reports "invalid handle".
  if (Fd < 0 || fsync(Fd) != 0) {
    _SYS_SetErrorFromErrno(Fd < 0 ? EBADF : errno, NULL);
    return -1;
  }
  return 0;
}

// Whence goes straight to lseek, so it takes SEEK_SET, SEEK_CUR or SEEK_END; the result is 0, not
// the new position.
int SYS_FILE_Seek(SYS_FILE_HANDLE hFile, I64 Offset, int Whence) {
  int Fd = _ToFd(hFile);
  if (Fd < 0 || lseek(Fd, (off_t)Offset, Whence) < 0) {
    _SYS_SetErrorFromErrno(Fd < 0 ? EBADF : errno, NULL);
    return -1;
  }
  return 0;
}

I64 SYS_FILE_GetSize64(SYS_FILE_HANDLE hFile) {
  struct stat St;
  int Fd = _ToFd(hFile);
  if (Fd < 0 || fstat(Fd, &St) != 0) {
    _SYS_SetErrorFromErrno(Fd < 0 ? EBADF : errno, NULL);
    return -1;
  }
  return (I64)St.st_size;
}

int SYS_FILE_GetType(SYS_FILE_HANDLE hFile) {
  struct stat St;
  int Fd = _ToFd(hFile);
  if (Fd < 0 || fstat(Fd, &St) != 0) {
    _SYS_SetErrorFromErrno(Fd < 0 ? EBADF : errno, NULL);
    return SYS_FILE_TYPE_UNKNOWN;
  }
  if (S_ISREG(St.st_mode)) {
    return SYS_FILE_TYPE_DISK;
  }
  // Sockets count as pipes; block devices and directories are unknown.
  if (S_ISFIFO(St.st_mode) || S_ISSOCK(St.st_mode)) {
    return SYS_FILE_TYPE_PIPE;
  }
  return S_ISCHR(St.st_mode) ? SYS_FILE_TYPE_CHAR : SYS_FILE_TYPE_UNKNOWN;
}

U32 SYS_FILE_GetSize(SYS_FILE_HANDLE hFile) {
  I64 Size = SYS_FILE_GetSize64(hFile);
  // A failure gives 0xFFFFFFFF.
  return Size < 0 ? 0xFFFFFFFFu : (U32)Size;
}

static int _ToDateTime(const struct timespec* pTs, SYS_DATE_TIME* pDt) {
  struct tm Tm;
  time_t t = pTs->tv_sec;
  // The time is in UTC; years outside 1601 to 30827 return -1 with the record untouched.
  if (gmtime_r(&t, &Tm) == NULL || Tm.tm_year + 1900 < 1601 || Tm.tm_year + 1900 > 30827) {
    return -1;
  }
  pDt->Year = (U16)(Tm.tm_year + 1900);
  pDt->Month = (U16)(Tm.tm_mon + 1);
  pDt->Day = (U16)Tm.tm_mday;
  pDt->Hour = (U16)Tm.tm_hour;
  pDt->Minute = (U16)Tm.tm_min;
  // A leap second (60) is stored as 59.
  pDt->Second = (U16)(Tm.tm_sec > 59 ? 59 : Tm.tm_sec);
  // Nanoseconds are truncated: 999999999 ns gives 999.
  pDt->Millisecond = (U16)(pTs->tv_nsec / 1000000L);
  return 0;
}

// Either pointer may be NULL to skip it; a conversion failure returns -1 without setting the last
// error, and pLastAccess may already be filled by then.
int SYS_FILE_GetTime(SYS_FILE_HANDLE hFile, SYS_DATE_TIME* pLastAccess, SYS_DATE_TIME* pLastWrite) {
  struct stat St;
  int Fd = _ToFd(hFile);
  if (Fd < 0 || fstat(Fd, &St) != 0) {
    _SYS_SetErrorFromErrno(Fd < 0 ? EBADF : errno, NULL);
    return -1;
  }
  if (pLastAccess && _ToDateTime(&St.st_atim, pLastAccess) != 0) {
    return -1;
  }
  if (pLastWrite && _ToDateTime(&St.st_mtim, pLastWrite) != 0) {
    return -1;
  }
  return 0;
}

void SYS_GetSystemTime(SYS_DATE_TIME* pTime) {
  struct timespec Ts;
  clock_gettime(CLOCK_REALTIME, &Ts);
  // A clock outside the record's range gives an all-zero record.
  if (pTime && _ToDateTime(&Ts, pTime) != 0) {
    memset(pTime, 0, sizeof(*pTime));
  }
}

U32 SYS_FILE_GetAttributes(const char* sPath) {
  char acNative[_NATIVE_PATH_SIZE];
  struct stat St;
  if (_SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL) {
    return SYS_FILE_INVALID_ATTRIBUTES;
  }
  if (stat(acNative, &St) != 0) {
    _SYS_SetErrorFromErrno(errno, acNative);
    return SYS_FILE_INVALID_ATTRIBUTES;
  }
  // Only DIRECTORY or ARCHIVE, plus READONLY, are produced; stat follows links.
  U32 Attr = S_ISDIR(St.st_mode) ? SYS_FILE_ATTRIBUTE_DIRECTORY : SYS_FILE_ATTRIBUTE_ARCHIVE;
  // Only the owner's write bit counts, whoever runs the program: mode 0444 gives READONLY, 0644
  // does not.
  if (!(St.st_mode & S_IWUSR)) {
    Attr |= SYS_FILE_ATTRIBUTE_READONLY;
  }
  return Attr;
}

int SYS_FILE_IsReadOnly(const char* sPath) {
  char acNative[_NATIVE_PATH_SIZE];
  // A result of 1 needs an existing non-directory with the owner's write bit clear; every error
  // gives 0.
  U32 Attr = SYS_FILE_GetAttributes(sPath);
  if (Attr == SYS_FILE_INVALID_ATTRIBUTES || (Attr & SYS_FILE_ATTRIBUTE_DIRECTORY) ||
      !(Attr & SYS_FILE_ATTRIBUTE_READONLY)) {
    return 0;
  }
  /* The attribute is the owner's write right; whether this user may read
   * is the system's own check for the user it runs as. */
  if (_SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL) {
    return 0;
  }
  // AT_EACCESS checks with the effective user and group IDs.
  return faccessat(AT_FDCWD, acNative, R_OK, AT_EACCESS) == 0 ? 1 : 0;
}

int SYS_FILE_Exists(const char* sPath) {
  U32 Attr = SYS_FILE_GetAttributes(sPath);
  // Directories do not count, and any stat failure gives 0.
  return (Attr != SYS_FILE_INVALID_ATTRIBUTES && !(Attr & SYS_FILE_ATTRIBUTE_DIRECTORY)) ? 1 : 0;
}

int SYS_FILE_Delete(const char* sPath) {
  char acNative[_NATIVE_PATH_SIZE];
  if (_SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL) {
    return -1;
  }
  if (unlink(acNative) != 0) {
    _SYS_SetErrorFromErrno(errno, acNative);
    return -1;
  }
  return 0;
}

int SYS_FILE_Rename(const char* sFrom, const char* sTo) {
  char acFrom[_NATIVE_PATH_SIZE];
  char acTo[_NATIVE_PATH_SIZE];
  if (_SYS_ToNativePath(sFrom, acFrom, sizeof(acFrom)) == NULL ||
      _SYS_ToNativePath(sTo, acTo, sizeof(acTo)) == NULL) {
    return -1;
  }
  if (rename(acFrom, acTo) != 0) {
    // ENOENT is classified by the destination's folder, even when it is the source that is
    // missing.
    _SYS_SetErrorFromErrno(errno, acTo);
    return -1;
  }
  return 0;
}

/*********************************************************************
 * Directories
 */
static int _CreateDir(char* sNative, int Depth) {
  // The recursion cuts sNative at a separator and restores it, so the buffer is unchanged on
  // return; Depth runs from 0 to 128, allowing at most 129 nested calls.
  if (Depth > _MAX_DIR_DEPTH) {
    SYS_SetLastError(SYS_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  size_t Len = strlen(sNative);
  // Trailing slashes are stripped, but "/" is kept: "a/b//" becomes "a/b".
  while (Len > 1 && sNative[Len - 1] == '/') {
    sNative[--Len] = 0;
  }
  struct stat St;
  if (stat(sNative, &St) == 0) {
    if (S_ISDIR(St.st_mode)) {
      return 0;
    }
    SYS_SetLastError(SYS_ERROR_ALREADY_EXISTS);
    return -1;
  }
  // Only ENOENT leads to creating folders; other stat errors, such as ENOTDIR, are reported as
  // they are.
  if (errno != ENOENT) {
    _SYS_SetErrorFromErrno(errno, sNative);
    return -1;
  }
  /* Every missing level is made, down from the first one that exists (the
   * current folder for a relative path). */
  char* pSep = strrchr(sNative, '/');
  // No separator means a single relative level; a separator at index 0 means the parent is the
  // root, so there is nothing to recurse into.
  if (pSep && pSep != sNative) {
    *pSep = 0;
    int r = _CreateDir(sNative, Depth + 1);
    *pSep = '/';
    if (r != 0) {
      return -1;
    }
  }
  // The mode 0777 is reduced by the process umask.
  if (mkdir(sNative, 0777) != 0) {
    if (errno == EEXIST && stat(sNative, &St) == 0 && S_ISDIR(St.st_mode)) {
      return 0; /* made by someone else meanwhile */
    }
    _SYS_SetErrorFromErrno(errno, sNative);
    return -1;
  }
  return 0;
}

int SYS_CreateDirRecursive(const char* sPath) {
  char acNative[_NATIVE_PATH_SIZE];
  if (sPath == NULL || sPath[0] == 0) {
    SYS_SetLastError(SYS_ERROR_INVALID_NAME);
    return -1;
  }
  if (_SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL) {
    return -1;
  }
  return _CreateDir(acNative, 0);
}

int SYS_GetAppDataDir(char* sBuffer, unsigned BufferSize) {
  char acDir[_NATIVE_PATH_SIZE];
  if (sBuffer == NULL || BufferSize == 0) {
    return -1;
  }
  sBuffer[0] = 0;
  const char* sBase = getenv("XDG_CONFIG_HOME");
  const char* sSub = "";
  // HOME is used when XDG_CONFIG_HOME is unset or not absolute, and the passwd entry when HOME is
  // empty; only these fallbacks add "/.config".
  if (sBase == NULL || sBase[0] != '/') {
    /* XDG base directories must be absolute: a relative value is ignored. */
    sBase = getenv("HOME");
    if (sBase == NULL || sBase[0] == 0) {
      struct passwd* pPw = getpwuid(getuid());
      sBase = pPw ? pPw->pw_dir : NULL;
    }
    sSub = "/.config";
  }
  if (sBase == NULL || sBase[0] == 0) {
    SYS_SetLastError(SYS_ERROR_PATH_NOT_FOUND);
    return -1;
  }
  int n = snprintf(acDir, sizeof(acDir), "%s%s/Kelvane", sBase, sSub);
  /* A cut path would name another folder: refuse rather than truncate. */
  if (n < 0 || n >= (int)sizeof(acDir) || (unsigned)n >= BufferSize) {
    SYS_SetLastError(SYS_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  // The folder exists by the time it is returned.
  if (SYS_CreateDirRecursive(acDir) != 0) {
    return -1;
  }
  UTIL_CopyString(sBuffer, acDir, BufferSize);
  return 0;
}

void SYS_GetModuleFileName(char* sBuffer, unsigned BufferSize) {
  char acPath[_NATIVE_PATH_SIZE];
  if (sBuffer == NULL || BufferSize == 0) {
    return;
  }
  // readlink writes no terminator; one byte is kept free for it, and a failure (n of -1) gives an
  // empty string.
  ssize_t n = readlink("/proc/self/exe", acPath, sizeof(acPath) - 1);
  acPath[n > 0 ? n : 0] = 0;
  UTIL_CopyString(sBuffer, acPath, BufferSize);
}

void SYS_GetModuleDir(char* sBuffer, unsigned BufferSize) {
  char acPath[_NATIVE_PATH_SIZE];
  char acDrive[3], acDir[_NATIVE_PATH_SIZE];
  if (sBuffer == NULL || BufferSize == 0) {
    return;
  }
  SYS_GetModuleFileName(acPath, sizeof(acPath));
  // Only the drive and folder are wanted; a failed split yields an empty result.
  if (SYS_PATH_Split(acPath, acDrive, sizeof(acDrive), acDir, sizeof(acDir), NULL, 0, NULL, 0) !=
      0) {
    sBuffer[0] = 0;
    return;
  }
  SYS_PATH_Make(sBuffer, BufferSize, acDrive, acDir, NULL, NULL);
}
