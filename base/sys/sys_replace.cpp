/*
 * SYS: replacing a file's contents as one step (see sys.h).
 */
#include "sys/sys_int.h"

#include <atomic>
#include <ctype.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/file.h>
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
#define _MARK_DIGITS 16
/* Bytes moved at a time when the contents are written over the target. */
#define _COPY_CHUNK 65536
/* Bytes gathered before they are written: callers hand over a line at a
 * time. */
#define _BUFFER_SIZE 65536
/* Replacements in progress at once whose new file a termination signal
 * removes; one beyond them still works, only without that. */
#define _PENDING_SLOTS 64

struct SYS_FILE_REPLACE_INFO {
  std::string Given;  /* the path as the caller gave it, in native form */
  std::string Target; /* the file that gets the contents, links resolved */
  std::string Scratch; /* the temporary folder the contents go to, if there */
  int Exists;         /* the target existed at the begin, as Seen */
  struct stat Seen;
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

void (*_SYS_pfReplaceStep)(const char* sStep);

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

/* The rule the system applies to the links it follows itself where it
 * protects them (as Debian has it by default), applied here always: a link
 * in a folder that anyone may write and that has the sticky bit (as /tmp)
 * is only followed by its owner, or where it is the folder owner's. Another
 * user could otherwise plant one there and have this user's own files
 * written. */
static int _MayFollow(const std::string& Link, const struct stat* pLink) {
  if (pLink->st_uid == geteuid()) {
    return 1;
  }
  size_t Sep = Link.rfind('/');
  std::string Dir = Sep == std::string::npos ? "." : Sep == 0 ? "/" : Link.substr(0, Sep);
  struct stat St;
  if (stat(Dir.c_str(), &St) != 0) {
    return 1; /* the link's own lookup says what is wrong */
  }
  if ((St.st_mode & (S_ISVTX | S_IWOTH)) != (S_ISVTX | S_IWOTH)) {
    return 1;
  }
  return St.st_uid == pLink->st_uid;
}

/* Follows the links the path's last part leads through, also to a file that
 * does not exist yet (which is then made where the last link points), as
 * far as a protecting system would follow them. *pSt is the file's; *pExists 0 when
 * there is none. 0 or -1 with errno set; *pIsRefusedLink 1 for a link not
 * followed. */
static int _Resolve(std::string* pPath, struct stat* pSt, int* pExists, int* pIsRefusedLink) {
  *pIsRefusedLink = 0;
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
    if (!_MayFollow(*pPath, pSt)) {
      *pIsRefusedLink = 1;
      errno = EACCES;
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

/* The folder of Target (with its '/', empty for the working folder) and
 * the start of its new files' names: a dot and as much of the target's name
 * as fits, cut at a character's start. The names end in the random marker
 * (".", _MARK_DIGITS hex digits, ".tmp"). */
static void _TempNameStart(const std::string& Target, std::string* pDir, std::string* pStart) {
  size_t Sep = Target.rfind('/');
  *pDir = Sep == std::string::npos ? std::string() : Target.substr(0, Sep + 1);
  std::string Name = Sep == std::string::npos ? Target : Target.substr(Sep + 1);
  size_t Keep = Name.size() < _TEMP_NAME_KEEP ? Name.size() : _TEMP_NAME_KEEP;
  while (Keep > 0 && Keep < Name.size() && ((unsigned char)Name[Keep] & 0xC0) == 0x80) {
    Keep--; /* not within a character of several bytes */
  }
  *pStart = "." + Name.substr(0, Keep);
}

/* Takes the lock that tells a new file's writer runs: held on the open file
 * until it is renamed or removed, and let go by the system however the
 * writer ends, so no other process (whatever its id namespace, and an id
 * given again does not matter) takes it meanwhile. 1 when taken and the
 * name still leads to the file (a remover of a stale one may have taken it
 * first, between the file's creation and this lock, and removed it). */
static int _LockNewFile(int Fd, const char* sName) {
  int r;
  while ((r = flock(Fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  struct stat Held, Named;
  if (r != 0) {
    /* A file system without locks: the file is not seen as stale either,
     * as the remover's lock fails there too. Another's lock: not this
     * file's to use. */
    return errno != EWOULDBLOCK;
  }
  return fstat(Fd, &Held) == 0 && lstat(sName, &Named) == 0 && Held.st_dev == Named.st_dev &&
         Held.st_ino == Named.st_ino;
}

/* Creates the new file beside the target under a name no entry has; only a
 * file this call creates is ever used, so no file of the user's (nor a link
 * planted under a likely name) is touched. It is the user's alone until the
 * commit gives it the target's rights: nobody else may read or write what
 * is about to become the target, nor what a killed process leaves. It is
 * among the pending ones (*pSlot) before a termination signal is handled
 * on any thread, and locked while it is written (_LockNewFile). -1 with
 * errno set. */
static int _CreateBeside(const std::string& Target, std::string* pTemp, int* pSlot) {
  std::string Dir, Start;
  _TempNameStart(Target, &Dir, &Start);
  for (int i = 0; i < _TEMP_ATTEMPTS; i++) {
    char acMark[32];
    snprintf(acMark, sizeof(acMark), ".%0*llx.tmp", _MARK_DIGITS,
             (unsigned long long)_RandomBits());
    *pTemp = Dir + Start + acMark;
    sigset_t Old;
    _SYS_HoldSignals(&Old);
    /* Readable too: where the target may not be renamed over after all,
     * the commit copies from it. */
    /* A signal deferred on this thread meanwhile interrupts the call. */
    int Fd;
    do {
      Fd = open(pTemp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    } while (Fd < 0 && errno == EINTR);
    int e = errno;
    if (Fd >= 0 && !_LockNewFile(Fd, pTemp->c_str())) {
      close(Fd); /* removed as stale before it was locked: another name */
      Fd = -1;
      e = EEXIST;
    } else if (Fd >= 0) {
      if (_SYS_pfReplaceStep != NULL) {
        _SYS_pfReplaceStep("created");
      }
      *pSlot = _ArmPending(*pTemp);
    }
    _SYS_ReleaseSignals(&Old);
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

/* 1 when sEntry is a name _CreateBeside gives a new file of the target. */
static int _IsNewFileName(const char* sEntry, const std::string& Start) {
  size_t Len = strlen(sEntry);
  const size_t MarkLen = 1 + _MARK_DIGITS + 4;
  if (Len != Start.size() + MarkLen || memcmp(sEntry, Start.data(), Start.size()) != 0) {
    return 0;
  }
  const char* sMark = sEntry + Start.size();
  if (sMark[0] != '.' || strcmp(sMark + 1 + _MARK_DIGITS, ".tmp") != 0) {
    return 0;
  }
  for (int i = 1; i <= _MARK_DIGITS; i++) {
    if (!isxdigit((unsigned char)sMark[i]) || isupper((unsigned char)sMark[i])) {
      return 0;
    }
  }
  return 1;
}

void _SYS_RemoveStaleReplacements(const char* sTarget) {
  std::string Dir, Start;
  _TempNameStart(sTarget, &Dir, &Start);
  DIR* pDir = opendir(Dir.empty() ? "." : Dir.c_str());
  if (pDir == NULL) {
    return;
  }
  int DirFd = dirfd(pDir);
  struct dirent* pEntry;
  while ((pEntry = readdir(pDir)) != NULL) {
    if (!_IsNewFileName(pEntry->d_name, Start)) {
      continue;
    }
    int Fd = openat(DirFd, pEntry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
      continue;
    }
    /* Stale only where no writer holds its lock: one that runs still holds
     * it, in this process or any other, whether it takes the save lock or
     * not. The name must still lead to the file locked: a writer that
     * finished meanwhile renamed it over its target. */
    struct stat Held, Named;
    if (flock(Fd, LOCK_EX | LOCK_NB) == 0 && fstat(Fd, &Held) == 0 && S_ISREG(Held.st_mode) &&
        fstatat(DirFd, pEntry->d_name, &Named, AT_SYMLINK_NOFOLLOW) == 0 &&
        Held.st_dev == Named.st_dev && Held.st_ino == Named.st_ino) {
      unlinkat(DirFd, pEntry->d_name, 0);
    }
    close(Fd);
  }
  closedir(pDir);
}

/* An unnamed file in the temporary folder (*pDir), gone when closed. */
static int _CreateScratch(std::string* pDir) {
  const char* sDir = getenv("TMPDIR");
  if (sDir == NULL || sDir[0] != '/') {
    sDir = "/tmp";
  }
  *pDir = sDir;
  int Fd = open(sDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (Fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) {
    return Fd;
  }
  std::string Pattern = std::string(sDir) + "/kvreplace-XXXXXX";
  /* Named only for a moment, which no signal may make last. */
  sigset_t Old;
  _SYS_HoldSignals(&Old);
  std::string Name = Pattern;
  do {
    Pattern = Name;
    Fd = mkostemp(&Pattern[0], O_CLOEXEC);
  } while (Fd < 0 && errno == EINTR);
  int e = errno;
  if (Fd >= 0) {
    unlink(Pattern.c_str());
  }
  _SYS_ReleaseSignals(&Old);
  errno = e;
  return Fd;
}

/*
 * Why the last replacement failed, where the error alone would mislead: a
 * failure in the temporary folder names that folder, not the target, and a
 * link not followed says so. Kept per thread, for the path it was about.
 */
static thread_local struct {
  U32 Error;
  char acPath[_NATIVE_PATH_SIZE];
  char acReason[512];
} _Why;

static void _ClearWhy(void) {
  _Why.Error = SYS_ERROR_SUCCESS;
  _Why.acPath[0] = 0;
}

static void _NoteWhy(SYS_FILE_REPLACE pRep, const char* sReason) {
  _Why.Error = SYS_GetLastError();
  snprintf(_Why.acPath, sizeof(_Why.acPath), "%s", pRep->Given.c_str());
  snprintf(_Why.acReason, sizeof(_Why.acReason), "%s", sReason);
}

/* Sets the last error from a failure in the temporary folder. */
static void _FailInScratch(SYS_FILE_REPLACE pRep, int Errno) {
  _SYS_SetErrorFromErrno(Errno, pRep->Scratch.c_str());
  const char* sFormat;
  switch (SYS_GetLastError()) {
  case SYS_ERROR_FILE_TOO_LARGE: return; /* the process's limit, wherever it writes */
  case SYS_ERROR_DISK_FULL: sFormat = "Disk full in the temporary folder %s"; break;
  case SYS_ERROR_FILE_NOT_FOUND:
  case SYS_ERROR_PATH_NOT_FOUND: sFormat = "Temporary folder %s not found"; break;
  case SYS_ERROR_ACCESS_DENIED: sFormat = "Temporary folder %s may not be written"; break;
  case SYS_ERROR_WRITE_PROTECT: sFormat = "Temporary folder %s is write protected"; break;
  default: sFormat = "Temporary folder %s could not be used"; break;
  }
  char acReason[sizeof(_Why.acReason)];
  snprintf(acReason, sizeof(acReason), sFormat, pRep->Scratch.c_str());
  _NoteWhy(pRep, acReason);
}

/* Opens the target to write over it, without following a link and only
 * when it is still the file seen at the begin; else the error says it was
 * replaced. A pipe put in its place does not hold the open. 0 or -1. */
static int _OpenSeen(SYS_FILE_REPLACE pRep) {
  int Fd = open(pRep->Target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ELOOP || errno == ENXIO || errno == ENOENT) {
      SYS_SetLastError(SYS_ERROR_FILE_REPLACED);
    } else {
      _SYS_SetErrorFromErrno(errno, pRep->Target.c_str());
    }
    return -1;
  }
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode) || St.st_dev != pRep->Seen.st_dev ||
      St.st_ino != pRep->Seen.st_ino) {
    close(Fd);
    SYS_SetLastError(SYS_ERROR_FILE_REPLACED);
    return -1;
  }
  pRep->TargetFd = Fd;
  return 0;
}

/* Whether the target's folder has the sticky bit and will refuse this user
 * renaming over the target: another owner's file in another owner's
 * folder. The contents are then prepared in the temporary folder, so that
 * no file of this user's is left beside the target should the process be
 * killed. Where this guesses wrong, the commit still finds out. */
static int _StickyRefusesRename(const std::string& Target, const struct stat* pSt) {
  uid_t Self = geteuid();
  if (Self == 0 || pSt->st_uid == Self) {
    return 0;
  }
  size_t Sep = Target.rfind('/');
  std::string Dir = Sep == std::string::npos ? "." : Sep == 0 ? "/" : Target.substr(0, Sep);
  struct stat St;
  return stat(Dir.c_str(), &St) == 0 && (St.st_mode & S_ISVTX) && St.st_uid != Self;
}

/* The rights a new file gets from the user's mask; read where the process
 * shows it, as setting the mask to read it would change it for every
 * thread meanwhile. */
static mode_t _NewFileMode(void) {
  mode_t Mask = 022;
  FILE* pf = fopen("/proc/self/status", "re");
  if (pf != NULL) {
    char acLine[256];
    while (fgets(acLine, sizeof(acLine), pf) != NULL) {
      unsigned m;
      if (sscanf(acLine, "Umask: %o", &m) == 1) {
        Mask = (mode_t)m;
        break;
      }
    }
    fclose(pf);
  }
  return 0666 & ~Mask;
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
  _ClearWhy();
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
  SYS_FILE_REPLACE pRep = new SYS_FILE_REPLACE_INFO();
  pRep->Fd = -1;
  pRep->TargetFd = -1;
  pRep->Slot = -1;
  pRep->Given = acNative;
  pRep->Target = acNative;
  struct stat& St = pRep->Seen;
  int IsRefusedLink = 0;
  if (_Resolve(&pRep->Target, &St, &pRep->Exists, &IsRefusedLink) != 0) {
    _SYS_SetErrorFromErrno(errno, pRep->Target.c_str());
    if (IsRefusedLink) {
      _NoteWhy(pRep, "Another user's link in a shared folder is not followed");
    }
    _Free(pRep);
    return NULL;
  }
  int Exists = pRep->Exists;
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
  int InPlace = Exists && _StickyRefusesRename(pRep->Target, &St);
  if (!InPlace) {
    pRep->Fd = _CreateBeside(pRep->Target, &pRep->Temp, &pRep->Slot);
    int e = errno;
    if (pRep->Fd >= 0) {
      return pRep;
    }
    /* A folder that takes no new file, around a file the user may write:
     * the contents are prepared whole first and then written over it. */
    if (!Exists || (e != EACCES && e != EPERM)) {
      _SYS_SetErrorFromErrno(e, pRep->Target.c_str());
      _Free(pRep);
      return NULL;
    }
  }
  if (_OpenSeen(pRep) != 0) {
    _Free(pRep);
    return NULL;
  }
  pRep->Fd = _CreateScratch(&pRep->Scratch);
  if (pRep->Fd < 0) {
    _FailInScratch(pRep, errno);
    _Free(pRep);
    return NULL;
  }
  return pRep;
}

/* Fails a write that would pass the process's file-size limit before it is
 * made, so that the limit's signal is never sent for it (a host that loads
 * this code may have left that signal to end the process): *pNumBytes is
 * cut to what still fits. 0, or -1 with errno EFBIG when nothing does. */
static int _FitLimit(int Fd, size_t* pNumBytes) {
  struct rlimit Limit;
  if (getrlimit(RLIMIT_FSIZE, &Limit) != 0 || Limit.rlim_cur == RLIM_INFINITY) {
    return 0;
  }
  off_t Off = lseek(Fd, 0, SEEK_CUR);
  if (Off < 0) {
    return 0;
  }
  if ((rlim_t)Off >= Limit.rlim_cur) {
    errno = EFBIG;
    return -1;
  }
  if ((rlim_t)*pNumBytes > Limit.rlim_cur - (rlim_t)Off) {
    *pNumBytes = (size_t)(Limit.rlim_cur - (rlim_t)Off);
  }
  return 0;
}

/* Writes all of it to the new contents; the first failure sticks. */
static int _WriteThrough(SYS_FILE_REPLACE pRep, const char* p, U32 NumBytes) {
  while (NumBytes) {
    size_t Part = NumBytes;
    ssize_t n = _FitLimit(pRep->Fd, &Part) == 0 ? write(pRep->Fd, p, Part) : -1;
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      if (pRep->TargetFd >= 0) {
        _FailInScratch(pRep, n < 0 ? errno : ENOSPC);
      } else {
        _SYS_SetErrorFromErrno(n < 0 ? errno : ENOSPC, pRep->Target.c_str());
      }
      pRep->HasFailed = 1;
      pRep->Error = SYS_GetLastError();
      return -1;
    }
    p += n;
    NumBytes -= (U32)n;
    if (_SYS_pfReplaceStep != NULL) {
      _SYS_pfReplaceStep("written");
    }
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
  /* The calls below may see EINTR: a signal deferred on this thread. */
  int Taken;
  do {
    Taken = Size > 0 ? fallocate(pRep->TargetFd, FALLOC_FL_KEEP_SIZE, 0, Size) : 0;
  } while (Taken != 0 && errno == EINTR);
  if (Taken != 0 && (errno == ENOSPC || errno == EDQUOT)) {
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
    if (r == 0 && Off == n && _SYS_pfReplaceStep != NULL) {
      _SYS_pfReplaceStep("writing over");
    }
  }
  int e = errno;
  free(pChunk);
  errno = e;
  if (r == 0) {
    int Done;
    while ((Done = ftruncate(pRep->TargetFd, Size)) != 0 && errno == EINTR) {
    }
    while (Done == 0 && (Done = fsync(pRep->TargetFd)) != 0 && errno == EINTR) {
    }
    r = Done == 0 ? 0 : -1;
  }
  return r;
}

/* Writes the prepared contents over the target opened at the begin (or
 * after a refused rename), while the target's name still leads to it: the
 * file another user put in its place meanwhile is not this user's to
 * write. Signals that would end the process wait until it is done, so it
 * is never left half old, half new. 0, or -1 with the last error set. */
static int _WriteOver(SYS_FILE_REPLACE pRep) {
  sigset_t Old;
  _SYS_HoldSignals(&Old);
  struct stat Now, Held;
  int r;
  if (lstat(pRep->Target.c_str(), &Now) != 0 || fstat(pRep->TargetFd, &Held) != 0 ||
      Now.st_dev != Held.st_dev || Now.st_ino != Held.st_ino) {
    SYS_SetLastError(SYS_ERROR_FILE_REPLACED);
    r = -1;
  } else {
    r = _CommitInPlace(pRep);
    if (r != 0) {
      _SYS_SetErrorFromErrno(errno, pRep->Target.c_str());
    }
  }
  _SYS_ReleaseSignals(&Old);
  return r;
}

/* Gives the new file the rights it has as the target: the old one's (the
 * owner first: a change of owner clears the set-id bits; where the user may
 * not give the file away, the group alone may still be kept), or what the
 * user's mask gives any new file. Only now: until it is the target, it is
 * the user's alone. 0 or -1 with errno set. */
static int _GiveTargetRights(SYS_FILE_REPLACE pRep) {
  if (!pRep->Exists) {
    return fchmod(pRep->Fd, _NewFileMode());
  }
  if (fchown(pRep->Fd, pRep->Seen.st_uid, pRep->Seen.st_gid) != 0) {
    int Ignored = fchown(pRep->Fd, (uid_t)-1, pRep->Seen.st_gid);
    (void)Ignored;
  }
  return fchmod(pRep->Fd, pRep->Seen.st_mode & 07777);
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
    int r = _WriteOver(pRep);
    _Free(pRep);
    return r;
  }
  /* On the disk before it is named: a crash after the rename must not
   * leave an empty file in the target's place. */
  int r = fsync(pRep->Fd);
  if (r == 0) {
    r = _GiveTargetRights(pRep);
  }
  int e = errno;
  if (r == 0 && rename(pRep->Temp.c_str(), pRep->Target.c_str()) == 0) {
    pRep->Temp.clear(); /* the name is the target's now */
  } else if (r == 0) {
    r = -1;
    e = errno;
    /* A folder with the sticky bit takes no renaming over another owner's
     * file, which the user may still be let write: then it is written over
     * as in a folder that takes no new file, from the new file made the
     * user's alone again. */
    if (pRep->Exists && (e == EPERM || e == EACCES)) {
      int Ignored = fchmod(pRep->Fd, 0600);
      (void)Ignored;
      r = _OpenSeen(pRep) == 0 ? _WriteOver(pRep) : -1;
      if (r != 0) {
        _Free(pRep); /* the last error says why */
        return -1;
      }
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
  char acNative[_NATIVE_PATH_SIZE];
  if (_Why.acPath[0] != 0 && Error == _Why.Error && sPath != NULL &&
      _SYS_ToNativePath(sPath, acNative, sizeof(acNative)) != NULL &&
      strcmp(acNative, _Why.acPath) == 0) {
    return _Why.acReason;
  }
  switch (Error) {
  case SYS_ERROR_FILE_REPLACED: return "File was replaced while it was written";
  case SYS_ERROR_ACCESS_DENIED:
    /* A file the user may not even read is refused for the denied access. */
    return SYS_FILE_IsReadOnly(sPath) ? "File has read only attribute" : NULL;
  case SYS_ERROR_NOT_A_FILE: return "Not a regular file";
  case SYS_ERROR_DISK_FULL: return "Disk full";
  case SYS_ERROR_FILE_TOO_LARGE: return "File too large";
  default: return NULL;
  }
}
