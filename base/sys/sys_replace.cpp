/*
 * SYS: replacing a file's contents as one step (see sys.h).
 */
#include "sys/sys_int.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

/* Room for native paths, as the other file functions have it. */
#define _NATIVE_PATH_SIZE 4096
/* Links followed from the target before giving up, as the system does. */
#define _MAX_LINK_HOPS 40
/* Names tried for the new file before giving up. */
#define _TEMP_ATTEMPTS 100
/* Characters of the target's name kept in the new file's name: with the dot
 * before it and the marker behind it (".", 16 digits, ".tmp") the name stays
 * within the 255 a folder entry may have, whatever the target's length. */
#define _TEMP_NAME_KEEP 200
/* Bytes moved at a time when the contents are written over the target. */
#define _COPY_CHUNK 65536
/* Bytes gathered before they are written: callers hand over a line at a
 * time. */
#define _BUFFER_SIZE 65536
/* Replacements in progress at once whose new file a termination signal
 * removes; one beyond them still works, only without that. */
#define _PENDING_SLOTS 64

struct SYS_FILE_REPLACE_INFO {
  std::string Target; /* the file that gets the contents, links resolved */
  std::string Temp;   /* the new file beside it; empty when writing in place */
  int Fd;             /* where the contents go meanwhile */
  int TargetFd;       /* the target, opened for writing in place; else -1 */
  int Slot;           /* the new file's entry among the pending ones; else -1 */
  int HasFailed;      /* a write failed: the commit refuses */
  U32 Error;          /* that write's error */
  U32 NumBuffered;
  char acBuffer[_BUFFER_SIZE];
};

/*
 * The new files still pending, for a termination signal to remove. An entry
 * is only read by the handler while it is armed; it carries the process's
 * id, so a forked child that is ended leaves its parent's files alone.
 */
enum { _SLOT_FREE, _SLOT_FILLING, _SLOT_ARMED };
/* Constant-initialised: a library's own threads may replace a file while
 * the library's later constructors still run, and a dynamic initialiser would
 * then clear a slot in use. */
struct _PENDING {
  std::atomic<int> State{_SLOT_FREE};
  pid_t Pid = 0;
  char acName[_NATIVE_PATH_SIZE] = {};
};
static constinit _PENDING _aPending[_PENDING_SLOTS];

static int _ArmPending(const std::string& Name) {
  if (Name.size() >= _NATIVE_PATH_SIZE) {
    return -1;
  }
  for (int i = 0; i < _PENDING_SLOTS; i++) {
    int Free = _SLOT_FREE;
    if (_aPending[i].State.compare_exchange_strong(Free, _SLOT_FILLING)) {
      memcpy(_aPending[i].acName, Name.c_str(), Name.size() + 1);
      _aPending[i].Pid = getpid();
      _aPending[i].State.store(_SLOT_ARMED);
      return i;
    }
  }
  return -1;
}

static void _DisarmPending(int Slot) {
  if (Slot >= 0) {
    _aPending[Slot].State.store(_SLOT_FREE);
  }
}

void _SYS_RemovePendingReplacements(void) {
  pid_t Self = getpid();
  for (int i = 0; i < _PENDING_SLOTS; i++) {
    if (_aPending[i].State.load() == _SLOT_ARMED && _aPending[i].Pid == Self) {
      unlink(_aPending[i].acName);
    }
  }
}

static void _Free(SYS_FILE_REPLACE pRep) {
  if (pRep->Fd >= 0) {
    close(pRep->Fd);
  }
  if (pRep->TargetFd >= 0) {
    close(pRep->TargetFd);
  }
  if (!pRep->Temp.empty()) {
    unlink(pRep->Temp.c_str());
  }
  _DisarmPending(pRep->Slot);
  delete pRep;
}

/* Follows the links the path's last part leads through, also to a file that
 * does not exist yet (which is then made where the last link points). *pSt
 * is the file's; *pExists 0 when there is none. 0 or -1 with errno set. */
static int _Resolve(std::string* pPath, struct stat* pSt, int* pExists) {
  for (int Hop = 0;; Hop++) {
    if (lstat(pPath->c_str(), pSt) != 0) {
      if (errno == ENOENT) {
        *pExists = 0;
        return 0;
      }
      return -1;
    }
    if (!S_ISLNK(pSt->st_mode)) {
      *pExists = 1;
      return 0;
    }
    if (Hop == _MAX_LINK_HOPS) {
      errno = ELOOP;
      return -1;
    }
    char acLink[_NATIVE_PATH_SIZE];
    ssize_t n = readlink(pPath->c_str(), acLink, sizeof(acLink) - 1);
    if (n <= 0) {
      return -1;
    }
    acLink[n] = 0;
    if (acLink[0] == '/') {
      *pPath = acLink;
    } else {
      size_t Sep = pPath->rfind('/');
      *pPath = (Sep == std::string::npos ? std::string() : pPath->substr(0, Sep + 1)) + acLink;
    }
    if (pPath->size() >= _NATIVE_PATH_SIZE) {
      errno = ENAMETOOLONG;
      return -1;
    }
  }
}

static U64 _RandomBits(void) {
  static std::atomic<U64> _Count;
  U64 v = 0;
  if (getrandom(&v, sizeof(v), GRND_NONBLOCK) == (ssize_t)sizeof(v)) {
    return v;
  }
  struct timespec Ts;
  clock_gettime(CLOCK_MONOTONIC, &Ts);
  return ((U64)getpid() << 32) ^ (U64)Ts.tv_nsec ^ ((U64)Ts.tv_sec << 20) ^ ++_Count;
}

/* Creates the new file beside the target under a name no entry has; only a
 * file this call creates is ever used, so no file of the user's (nor a link
 * planted under a likely name) is touched. The file is among the pending
 * ones (*pSlot) before a termination signal can reach this thread. -1 with
 * errno set. */
static int _CreateBeside(const std::string& Target, int Exists, std::string* pTemp, int* pSlot) {
  size_t Sep = Target.rfind('/');
  std::string Dir = Sep == std::string::npos ? std::string() : Target.substr(0, Sep + 1);
  std::string Name = Sep == std::string::npos ? Target : Target.substr(Sep + 1);
  size_t Keep = Name.size() < _TEMP_NAME_KEEP ? Name.size() : _TEMP_NAME_KEEP;
  while (Keep > 0 && Keep < Name.size() && ((unsigned char)Name[Keep] & 0xC0) == 0x80) {
    Keep--; /* not within a character of several bytes */
  }
  for (int i = 0; i < _TEMP_ATTEMPTS; i++) {
    char acMark[32];
    snprintf(acMark, sizeof(acMark), ".%016llx.tmp", (unsigned long long)_RandomBits());
    *pTemp = Dir + "." + Name.substr(0, Keep) + acMark;
    sigset_t Term, Old;
    sigemptyset(&Term);
    sigaddset(&Term, SIGINT);
    sigaddset(&Term, SIGTERM);
    sigaddset(&Term, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &Term, &Old);
    /* A file that replaces another is born private and gets the old one's
     * rights; a new file gets what the user's mask gives any new file.
     * Readable too: where the target may not be renamed over, the commit
     * copies from it. */
    int Fd = open(pTemp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, Exists ? 0600 : 0666);
    int e = errno;
    if (Fd >= 0) {
      *pSlot = _ArmPending(*pTemp);
    }
    pthread_sigmask(SIG_SETMASK, &Old, NULL);
    if (Fd >= 0) {
      return Fd;
    }
    errno = e;
    if (errno != EEXIST) {
      break;
    }
  }
  pTemp->clear();
  return -1;
}

/* An unnamed file in the temporary folder, gone when closed. */
static int _CreateScratch(void) {
  const char* sDir = getenv("TMPDIR");
  if (sDir == NULL || sDir[0] != '/') {
    sDir = "/tmp";
  }
  int Fd = open(sDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return Fd;
  }
  std::string Pattern = std::string(sDir) + "/kvreplace-XXXXXX";
  Fd = mkostemp(&Pattern[0], O_CLOEXEC);
  if (Fd >= 0) {
    unlink(Pattern.c_str());
  }
  return Fd;
}

/* The user may write the file: the system's own check for the user the
 * process runs as, and the read-only attribute, which even an administrator
 * does not write over. */
static int _MayWrite(const std::string& Target, const struct stat* pSt) {
  if (!(pSt->st_mode & S_IWUSR)) {
    errno = EACCES;
    return 0;
  }
  return faccessat(AT_FDCWD, Target.c_str(), W_OK, AT_EACCESS) == 0;
}

SYS_FILE_REPLACE SYS_FILE_ReplaceBegin(const char* sPath) {
  char acNative[_NATIVE_PATH_SIZE];
  if (sPath == NULL || sPath[0] == 0) {
    SYS_SetLastError(SYS_ERROR_INVALID_NAME);
    return NULL;
  }
  if (_SYS_ToNativePath(sPath, acNative, sizeof(acNative)) == NULL) {
    return NULL;
  }
  size_t Len = strlen(acNative);
  if (acNative[Len - 1] == '/') {
    SYS_SetLastError(SYS_ERROR_INVALID_NAME);
    return NULL;
  }
  _SYS_ArmTerminationCleanup();
  SYS_FILE_REPLACE pRep = new SYS_FILE_REPLACE_INFO();
  pRep->Fd = -1;
  pRep->TargetFd = -1;
  pRep->Slot = -1;
  pRep->Target = acNative;
  struct stat St;
  int Exists = 0;
  if (_Resolve(&pRep->Target, &St, &Exists) != 0) {
    _SYS_SetErrorFromErrno(errno, pRep->Target.c_str());
    _Free(pRep);
    return NULL;
  }
  if (Exists && !S_ISREG(St.st_mode)) {
    SYS_SetLastError(S_ISDIR(St.st_mode) ? SYS_ERROR_ACCESS_DENIED : SYS_ERROR_NOT_A_FILE);
    _Free(pRep);
    return NULL;
  }
  if (Exists && !_MayWrite(pRep->Target, &St)) {
    _SYS_SetErrorFromErrno(errno, pRep->Target.c_str());
    _Free(pRep);
    return NULL;
  }
  pRep->Fd = _CreateBeside(pRep->Target, Exists, &pRep->Temp, &pRep->Slot);
  if (pRep->Fd < 0) {
    int e = errno;
    /* A folder that takes no new file, around a file the user may write:
     * the contents are prepared whole first and then written over it. */
    if (Exists && (e == EACCES || e == EPERM)) {
      pRep->TargetFd = open(pRep->Target.c_str(), O_WRONLY | O_CLOEXEC);
      e = errno;
      if (pRep->TargetFd >= 0) {
        pRep->Fd = _CreateScratch();
        e = errno;
      }
    }
    if (pRep->Fd < 0) {
      _SYS_SetErrorFromErrno(e, pRep->Target.c_str());
      _Free(pRep);
      return NULL;
    }
    return pRep;
  }
  if (Exists) {
    /* The owner first: a change of owner clears the set-id bits. Where the
     * user may not give the file away, the group alone may still be kept. */
    if (fchown(pRep->Fd, St.st_uid, St.st_gid) != 0) {
      int Ignored = fchown(pRep->Fd, (uid_t)-1, St.st_gid);
      (void)Ignored;
    }
    if (fchmod(pRep->Fd, St.st_mode & 07777) != 0) {
      _SYS_SetErrorFromErrno(errno, pRep->Target.c_str());
      _Free(pRep);
      return NULL;
    }
  }
  return pRep;
}

/* Writes all of it to the new contents; the first failure sticks. */
static int _WriteThrough(SYS_FILE_REPLACE pRep, const char* p, U32 NumBytes) {
  while (NumBytes) {
    ssize_t n = write(pRep->Fd, p, NumBytes);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      _SYS_SetErrorFromErrno(n < 0 ? errno : ENOSPC, pRep->Target.c_str());
      pRep->HasFailed = 1;
      pRep->Error = SYS_GetLastError();
      return -1;
    }
    p += n;
    NumBytes -= (U32)n;
  }
  return 0;
}

/* 0 while more may be written; else -1 with the last error set to why not
 * (a failed write's error sticks). */
static int _CheckWritable(SYS_FILE_REPLACE pRep) {
  if (pRep == NULL) {
    SYS_SetLastError(SYS_ERROR_INVALID_HANDLE);
    return -1;
  }
  if (pRep->HasFailed) {
    SYS_SetLastError(pRep->Error);
    return -1;
  }
  return 0;
}

int SYS_FILE_ReplaceFlush(SYS_FILE_REPLACE pRep) {
  if (_CheckWritable(pRep) != 0) {
    return -1;
  }
  U32 n = pRep->NumBuffered;
  pRep->NumBuffered = 0;
  return _WriteThrough(pRep, pRep->acBuffer, n);
}

int SYS_FILE_ReplaceWrite(SYS_FILE_REPLACE pRep, const void* pData, U32 NumBytes) {
  if (_CheckWritable(pRep) != 0) {
    return -1;
  }
  const char* p = (const char*)pData;
  if (NumBytes <= _BUFFER_SIZE - pRep->NumBuffered) {
    memcpy(pRep->acBuffer + pRep->NumBuffered, p, NumBytes);
    pRep->NumBuffered += NumBytes;
    return 0;
  }
  if (SYS_FILE_ReplaceFlush(pRep) != 0) {
    return -1;
  }
  if (NumBytes >= _BUFFER_SIZE) {
    return _WriteThrough(pRep, p, NumBytes);
  }
  memcpy(pRep->acBuffer, p, NumBytes);
  pRep->NumBuffered = NumBytes;
  return 0;
}

/* Writes the prepared contents over the target. Everything that can be
 * found out beforehand is: the size limit the process has, and the room on
 * the disk, taken before the first byte of the target changes. */
static int _CommitInPlace(SYS_FILE_REPLACE pRep) {
  struct stat St;
  if (fstat(pRep->Fd, &St) != 0) {
    return -1;
  }
  off_t Size = St.st_size;
  struct rlimit Limit;
  if (getrlimit(RLIMIT_FSIZE, &Limit) == 0 && Limit.rlim_cur != RLIM_INFINITY &&
      (rlim_t)Size > Limit.rlim_cur) {
    errno = EFBIG;
    return -1;
  }
  if (Size > 0 && fallocate(pRep->TargetFd, FALLOC_FL_KEEP_SIZE, 0, Size) != 0 &&
      (errno == ENOSPC || errno == EDQUOT)) {
    return -1;
  }
  char* pChunk = (char*)malloc(_COPY_CHUNK);
  if (pChunk == NULL) {
    errno = ENOMEM;
    return -1;
  }
  int r = 0;
  for (off_t Off = 0; Off < Size && r == 0;) {
    ssize_t n = pread(pRep->Fd, pChunk, _COPY_CHUNK, Off);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (n == 0) {
        errno = EIO;
      }
      r = -1;
      break;
    }
    for (ssize_t Done = 0; Done < n;) {
      ssize_t w = pwrite(pRep->TargetFd, pChunk + Done, (size_t)(n - Done), Off + Done);
      if (w < 0 && errno == EINTR) {
        continue;
      }
      if (w <= 0) {
        if (w == 0) {
          errno = ENOSPC;
        }
        r = -1;
        break;
      }
      Done += w;
    }
    Off += n;
  }
  int e = errno;
  free(pChunk);
  errno = e;
  if (r == 0 && (ftruncate(pRep->TargetFd, Size) != 0 || fsync(pRep->TargetFd) != 0)) {
    r = -1;
  }
  return r;
}

int SYS_FILE_ReplaceCommit(SYS_FILE_REPLACE pRep) {
  if (pRep == NULL) {
    SYS_SetLastError(SYS_ERROR_INVALID_HANDLE);
    return -1;
  }
  if (SYS_FILE_ReplaceFlush(pRep) != 0) {
    _Free(pRep);
    return -1;
  }
  if (pRep->TargetFd >= 0) {
    int r = _CommitInPlace(pRep);
    if (r != 0) {
      _SYS_SetErrorFromErrno(errno, pRep->Target.c_str());
    }
    _Free(pRep);
    return r;
  }
  /* On the disk before it is named: a crash after the rename must not
   * leave an empty file in the target's place. */
  int r = fsync(pRep->Fd);
  int e = errno;
  if (r == 0 && rename(pRep->Temp.c_str(), pRep->Target.c_str()) == 0) {
    pRep->Temp.clear(); /* the name is the target's now */
  } else if (r == 0) {
    r = -1;
    e = errno;
    /* A folder with the sticky bit takes no renaming over another owner's
     * file, which the user may still be let write: then it is written over
     * as in a folder that takes no new file. */
    if (e == EPERM || e == EACCES) {
      pRep->TargetFd = open(pRep->Target.c_str(), O_WRONLY | O_CLOEXEC);
      if (pRep->TargetFd >= 0) {
        r = _CommitInPlace(pRep);
      }
      e = errno;
    }
  }
  close(pRep->Fd); /* what it holds is on the disk: the sync said so */
  pRep->Fd = -1;
  if (r != 0) {
    _SYS_SetErrorFromErrno(e, pRep->Target.c_str());
    _Free(pRep);
    return -1;
  }
  if (pRep->TargetFd >= 0) {
    _Free(pRep); /* written in place: the folder's names are as they were */
    return 0;
  }
  size_t Sep = pRep->Target.rfind('/');
  std::string Dir = Sep == std::string::npos ? "." : Sep == 0 ? "/" : pRep->Target.substr(0, Sep);
  int DirFd = open(Dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (DirFd >= 0) {
    fsync(DirFd); /* the new name on the disk too; the contents are already */
    close(DirFd);
  }
  _Free(pRep);
  return 0;
}

void SYS_FILE_ReplaceAbort(SYS_FILE_REPLACE pRep) {
  if (pRep) {
    U32 Error = SYS_GetLastError();
    _Free(pRep);
    SYS_SetLastError(Error);
  }
}

int SYS_FILE_ReplaceContents(const char* sPath, const void* pData, U32 NumBytes) {
  SYS_FILE_REPLACE pRep = SYS_FILE_ReplaceBegin(sPath);
  if (pRep == NULL) {
    return -1;
  }
  if (SYS_FILE_ReplaceWrite(pRep, pData, NumBytes) != 0) {
    SYS_FILE_ReplaceAbort(pRep);
    return -1;
  }
  return SYS_FILE_ReplaceCommit(pRep);
}

const char* SYS_FILE_GetWriteReason(const char* sPath, U32 Error) {
  switch (Error) {
  case SYS_ERROR_ACCESS_DENIED:
    /* A file the user may not even read is refused for the denied access. */
    return SYS_FILE_IsReadOnly(sPath) ? "File has read only attribute" : NULL;
  case SYS_ERROR_NOT_A_FILE: return "Not a regular file";
  case SYS_ERROR_DISK_FULL: return "Disk full";
  case SYS_ERROR_FILE_TOO_LARGE: return "File too large";
  default: return NULL;
  }
}
