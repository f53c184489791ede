/*
 * SYS: the save lock of a file that processes read, change and write back.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#define _NATIVE_PATH_SIZE 4096
/* A waiter tries again this often; a save holds the lock for milliseconds
 * unless its disk is slow. */
#define _POLL_MS 2

struct SYS_FILE_SAVE_LOCK_INFO {
  int Fd;
  char acLockPath[_NATIVE_PATH_SIZE];
};

/* The file's path as the system resolves it: the file a link leads to, or
 * for a file not made yet its resolved folder and its name. The path as
 * given where not even its folder is there. 0, or -1 when it does not fit
 * (a cut path would name another lock). */
static int _ResolvePath(const char* sNative, char* sBuffer, unsigned BufferSize) {
  char acReal[PATH_MAX];
  int n;
  if (realpath(sNative, acReal) != NULL) {
    n = snprintf(sBuffer, BufferSize, "%s", acReal);
    return n >= 0 && (unsigned)n < BufferSize ? 0 : -1;
  }
  const char* sName = strrchr(sNative, '/');
  char acDir[_NATIVE_PATH_SIZE];
  if (sName == NULL) {
    n = snprintf(acDir, sizeof(acDir), ".");
    sName = sNative;
  } else {
    n = snprintf(acDir, sizeof(acDir), "%.*s", (int)(sName - sNative), sNative);
    if (acDir[0] == 0) {
      n = snprintf(acDir, sizeof(acDir), "/");
    }
    sName++;
  }
  if (n >= 0 && (unsigned)n < sizeof(acDir) && realpath(acDir, acReal) != NULL) {
    n = snprintf(sBuffer, BufferSize, "%s%s%s", acReal, strcmp(acReal, "/") == 0 ? "" : "/",
                 sName);
  } else {
    n = snprintf(sBuffer, BufferSize, "%s", sNative);
  }
  return n >= 0 && (unsigned)n < BufferSize ? 0 : -1;
}

/* The stand-in in this user's lock folder: named by a hash of the resolved
 * path, which may be longer than a name can be. */
static int _UserLockPath(const char* sResolved, char* sBuffer, unsigned BufferSize) {
  char acDir[_NATIVE_PATH_SIZE];
  /* A runtime folder the user cannot write (one inherited from another
   * user) leaves the one in /tmp. */
  if (_SYS_GetUserLockDir(acDir, sizeof(acDir), 0) != 0 &&
      _SYS_GetUserLockDir(acDir, sizeof(acDir), 1) != 0) {
    return -1;
  }
  U64 Hash = 0xcbf29ce484222325ull; /* FNV-1a */
  for (const char* s = sResolved; *s; s++) {
    Hash = (Hash ^ (unsigned char)*s) * 0x100000001b3ull;
  }
  int n = snprintf(sBuffer, BufferSize, "%s/save-%016llx.lock", acDir, (unsigned long long)Hash);
  if (n < 0 || (unsigned)n >= BufferSize) {
    SYS_SetLastError(SYS_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  return 0;
}

/* The lock file opened (made where missing); -1 with errno set. Only a
 * regular file of its own name is taken: a link, a pipe or a folder planted
 * there is no lock file. */
static int _OpenLockFile(const char* sLockPath) {
  int Fd = open(sLockPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (Fd < 0) {
    return -1;
  }
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    close(Fd);
    errno = EACCES;
    return -1;
  }
  return Fd;
}

/* 1 when the lock file's name still leads to the file Fd holds: a holder
 * removes it before it lets go, so a waiter that then takes the lock of the
 * removed file holds nothing and opens the name again. */
static int _IsStillNamed(int Fd, const char* sLockPath) {
  struct stat Held, Named;
  return fstat(Fd, &Held) == 0 && lstat(sLockPath, &Named) == 0 && Held.st_dev == Named.st_dev &&
         Held.st_ino == Named.st_ino;
}

/* 0 with the lock taken (*pFd its file), 1 when the bound passed, -1 when
 * the lock file cannot be opened (errno set). */
static int _Take(const char* sLockPath, U32 TimeoutMs, U64 Start, int* pFd) {
  for (;;) {
    int Fd = _OpenLockFile(sLockPath);
    if (Fd < 0) {
      return -1;
    }
    for (;;) {
      if (flock(Fd, LOCK_EX | LOCK_NB) == 0) {
        break;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EWOULDBLOCK) {
        int Errno = errno;
        close(Fd);
        errno = Errno;
        return -1;
      }
      if (TimeoutMs != SYS_INFINITE && SYS_TIME_GetUsSince(Start) >= (U64)TimeoutMs * 1000) {
        close(Fd);
        return 1;
      }
      SYS_Sleep(_POLL_MS);
    }
    if (_IsStillNamed(Fd, sLockPath)) {
      *pFd = Fd;
      return 0;
    }
    close(Fd);
  }
}

SYS_FILE_SAVE_LOCK SYS_FILE_LockSave(const char* sPath, U32 TimeoutMs) {
  char acNative[_NATIVE_PATH_SIZE];
  char acResolved[_NATIVE_PATH_SIZE];
  U64 Start = SYS_TIME_GetTicks();
  if (sPath == NULL || _SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL) {
    if (sPath == NULL) {
      SYS_SetLastError(SYS_ERROR_INVALID_PARAMETER);
    }
    return NULL;
  }
  void* p = SYS_MEM_AllocEx(sizeof(SYS_FILE_SAVE_LOCK_INFO), "Save lock");
  if (p == NULL) {
    SYS_SetLastError(SYS_ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  SYS_FILE_SAVE_LOCK pLock = new (p) SYS_FILE_SAVE_LOCK_INFO();
  int r = -1;
  if (_ResolvePath(acNative, acResolved, sizeof(acResolved)) != 0) {
    SYS_SetLastError(SYS_ERROR_FILENAME_EXCED_RANGE);
    r = -2;
  } else {
    int n = snprintf(pLock->acLockPath, sizeof(pLock->acLockPath), "%s.lock", acResolved);
    if (n > 0 && (unsigned)n < sizeof(pLock->acLockPath)) {
      r = _Take(pLock->acLockPath, TimeoutMs, Start, &pLock->Fd);
    }
  }
  if (r == -1) {
    /* No lock file beside it: the stand-in in the user's lock folder. */
    r = _UserLockPath(acResolved, pLock->acLockPath, sizeof(pLock->acLockPath)) == 0
            ? _Take(pLock->acLockPath, TimeoutMs, Start, &pLock->Fd)
            : -2;
    if (r == -1) {
      _SYS_SetErrorFromErrno(errno, pLock->acLockPath);
    }
  }
  if (r != 0) {
    if (r == 1) {
      SYS_SetLastError(SYS_ERROR_TIMEOUT);
    }
    pLock->~SYS_FILE_SAVE_LOCK_INFO();
    SYS_MEM_Free(p);
    return NULL;
  }
  /* What saves killed before their rename left beside the file goes now,
   * before this save adds its own. */
  _SYS_RemoveStaleReplacements(acResolved);
  return pLock;
}

void SYS_FILE_UnlockSave(SYS_FILE_SAVE_LOCK pLock) {
  if (pLock == NULL) {
    return;
  }
  /* Removed while held, so no one takes the file after it is let go; not
   * where the name leads elsewhere now (removed by hand and made anew by
   * another save, which holds that one). */
  if (_IsStillNamed(pLock->Fd, pLock->acLockPath)) {
    unlink(pLock->acLockPath);
  }
  close(pLock->Fd); /* lets go of the lock */
  pLock->~SYS_FILE_SAVE_LOCK_INFO();
  SYS_MEM_Free(pLock);
}
