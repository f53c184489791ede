/*
 * SYS: locks, events, named threads and the time bases.
 */
#include "sys/sys_int.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <new>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* A critical-section waiter spins this long before it starts sleeping. */
#define _SPIN_LIMIT_US 10000
/* Thread names as debuggers show them: 63 characters and the NUL. */
#define _THREAD_NAME_SIZE 64
/* What the kernel keeps of a thread name (15 characters and the NUL). */
#define _KERNEL_THREAD_NAME_SIZE 16

// One record serves both kinds of lock, chosen by IsCriticalSection. A critical section is a
// recursive pthread mutex. A named lock is taken in two steps: Cs keeps out other threads of this
// process, then flock on Fd keeps out other processes and other handles on the same name, since
// each handle opens its own file. Neither step counts recursion, so OwnerId and Count do that.
struct SYS_MUTEX_INFO {
  U32 IsCriticalSection; /* 1: process-local, 0: named */
  pthread_mutex_t Cs;    /* the critical section, or the in-process part of a named lock */
  /* Named locks only: the lock file (locked with flock, which the kernel
   * drops when a process dies, so an abandoned lock is free again) and the
   * owning thread with its recursion count. */
  int Fd;
  // The locking thread compares this without holding Cs. Only a thread that stored its own id can
  // read that id back, so no thread can mistake another owner for itself.
  std::atomic<U64> OwnerId; /* thread id of the owner, 0 when free; read by other threads */
  int Count;                /* the owner's recursion depth; only the owner touches it */
};

// These tags sit in the first U32 of each handle, where SYS_EVENT_Wait and SYS_CloseHandle read
// them to tell an event from a thread. Type must therefore stay the first field of both structs.
enum { _OBJ_EVENT = 0x45564E54, _OBJ_THREAD = 0x54485244 };

typedef struct {
  U32 Type; /* _OBJ_EVENT */
  pthread_mutex_t Mutex;
  pthread_cond_t Cond;
  int ManualReset;
  int IsSet;
} _SYS_EVENT;

// HasId, IsResumed and IsFinished are each awaited through _WaitFlag under Mutex. RefCount starts
// at 2: closing the handle drops one, the thread's end drops the other, and whichever comes last
// frees the record.
typedef struct {
  U32 Type; /* _OBJ_THREAD */
  pthread_mutex_t Mutex;
  pthread_cond_t Cond;
  pthread_t Thread;
  SYS_THREAD_FUNC pfFunc;
  void* pContext;
  U64 Id;
  int HasId;
  int IsResumed;
  int IsFinished;
  int ExitCode;
  int RefCount; /* the handle and the running thread */
  char acName[_THREAD_NAME_SIZE];
} _SYS_THREAD;

/*********************************************************************
 * Time
 */
#define _TICKS_PER_SECOND 1000000000ull /* ticks are nanoseconds of the monotonic clock */

static U64 _GetMonotonicNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (U64)ts.tv_sec * 1000000000ull + (U64)ts.tv_nsec;
}

/* Set once by the first caller; concurrent first calls agree on one value. */
static U64 _GetBase(std::atomic<U64>* pBase, U64 Now) {
  U64 Base = pBase->load();
  if (Base == 0) {
    U64 Expected = 0;
    // A base of 0 means "not set yet", so a reading of 0 is stored as 1. When threads race, only
    // one compare_exchange_strong stores its value, and the reload gives the losers the winner's
    // value.
    U64 Desired = Now ? Now : 1;
    pBase->compare_exchange_strong(Expected, Desired);
    Base = pBase->load();
  }
  return Base;
}

static std::atomic<U64> _TicksBase;
static std::atomic<U64> _MsBase;

U64 SYS_TIME_GetTicks(void) {
  U64 Now = _GetMonotonicNs();
  U64 Base = _GetBase(&_TicksBase, Now);
  // A thread may read Now before another thread sets a later base. Now 100 against base 105 then
  // gives 0 instead of a wrapped value.
  return Now > Base ? Now - Base : 0;
}

U64 SYS_TIME_TicksToUs(U64 Ticks) {
  /* Integer division keeps every microsecond; a float of the tick rate
   * would lose them after an hour or so. */
  return Ticks / (_TICKS_PER_SECOND / 1000000ull);
}

U64 SYS_TIME_GetUsSince(U64 Ticks) {
  U64 Now = SYS_TIME_GetTicks();
  return SYS_TIME_TicksToUs(Now > Ticks ? Now - Ticks : 0);
}

U32 SYS_TIME_GetMs(void) {
  U64 NowMs = _GetMonotonicNs() / 1000000ull + 1; /* never 0, which marks "no base yet" */
  U64 Base = _GetBase(&_MsBase, NowMs);
  // The first call returns 0, because its own NowMs becomes the base. The U32 result wraps after
  // 2^32 ms, about 49.7 days.
  return (U32)(NowMs - Base);
}

// nanosleep writes the time still left back into ts. A sleep cut short by a signal therefore
// resumes with the remainder, and any other failure ends the sleep.
void SYS_Sleep(U32 Ms) {
  struct timespec ts;
  ts.tv_sec = Ms / 1000;
  ts.tv_nsec = (long)(Ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Nanoseconds carry into seconds: a clock at 5.9 s plus 250 ms gives 5 s and 1.15e9 ns, which is
// stored as 6 s and 0.15e9 ns.
static void _GetDeadline(U32 TimeoutMs, struct timespec* pTs) {
  clock_gettime(CLOCK_MONOTONIC, pTs);
  pTs->tv_sec += TimeoutMs / 1000;
  pTs->tv_nsec += (long)(TimeoutMs % 1000) * 1000000L;
  if (pTs->tv_nsec >= 1000000000L) {
    pTs->tv_sec++;
    pTs->tv_nsec -= 1000000000L;
  }
}

static int _IsPast(const struct timespec* pDeadline) {
  struct timespec Now;
  clock_gettime(CLOCK_MONOTONIC, &Now);
  return Now.tv_sec > pDeadline->tv_sec ||
         (Now.tv_sec == pDeadline->tv_sec && Now.tv_nsec >= pDeadline->tv_nsec);
}

/*********************************************************************
 * Locks
 */
/* Named locks live as files in a folder only this user can write, so
 * another user cannot take or fake them. */
int _SYS_GetUserLockDir(char* sBuffer, unsigned BufferSize, int InTmp) {
  const char* sRuntime = InTmp ? NULL : getenv("XDG_RUNTIME_DIR");
  int n = snprintf(sBuffer, BufferSize, "%s/kelvane-locks-%u",
                   (sRuntime && sRuntime[0]) ? sRuntime : "/tmp", (unsigned)getuid());
  if (n < 0 || (unsigned)n >= BufferSize) {
    SYS_SetLastError(SYS_ERROR_FILENAME_EXCED_RANGE);
    return -1;
  }
  // A folder that already exists is accepted, but lstat then checks it without following a link. A
  // link, a non-folder, or a folder owned by another user gives SYS_ERROR_ACCESS_DENIED, which
  // lets a caller retry with InTmp set.
  if (mkdir(sBuffer, 0700) != 0 && errno != EEXIST) {
    _SYS_SetErrorFromErrno(errno, sBuffer);
    return -1;
  }
  struct stat St;
  if (lstat(sBuffer, &St) != 0 || !S_ISDIR(St.st_mode) || St.st_uid != getuid()) {
    SYS_SetLastError(SYS_ERROR_ACCESS_DENIED);
    return -1;
  }
  return 0;
}

// Maps a lock name to one file in the user's lock folder by turning each '/' and '\\' into '_'.
// For example, "a/b" becomes "<folder>/a_b", the same file as the name "a_b". A longer name is cut
// at 1023 characters of path.
static int _OpenLockFile(const char* sName) {
  char acDir[512];
  char acPath[1024];
  if (_SYS_GetUserLockDir(acDir, sizeof(acDir), 0) != 0) {
    return -1;
  }
  int n = snprintf(acPath, sizeof(acPath), "%s/", acDir);
  for (const char* s = sName; *s && n < (int)sizeof(acPath) - 1; s++) {
    acPath[n++] = (*s == '/' || *s == '\\') ? '_' : *s;
  }
  acPath[n] = 0;
  int Fd = open(acPath, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (Fd < 0) {
    _SYS_SetErrorFromErrno(errno, acPath);
  }
  return Fd;
}

// A NULL name gives a recursive, process-local lock. Any other name opens its lock file now and
// keeps it open until SYS_MUTEX_Delete. If that open fails, the record is freed and NULL is
// returned, with the error set by the folder or file step.
SYS_MUTEX SYS_MUTEX_Create(const char* sName) {
  void* p = SYS_MEM_AllocEx(sizeof(SYS_MUTEX_INFO), "Mutex info");
  if (p == NULL) {
    return NULL;
  }
  SYS_MUTEX pMutex = new (p) SYS_MUTEX_INFO();
  pMutex->Fd = -1;
  if (sName == NULL) {
    pthread_mutexattr_t Attr;
    pthread_mutexattr_init(&Attr);
    pthread_mutexattr_settype(&Attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&pMutex->Cs, &Attr);
    pthread_mutexattr_destroy(&Attr);
    pMutex->IsCriticalSection = 1;
    return pMutex;
  }
  pMutex->Fd = _OpenLockFile(sName);
  if (pMutex->Fd < 0) {
    pMutex->~SYS_MUTEX_INFO();
    SYS_MEM_Free(p);
    return NULL;
  }
  // This is a default mutex, not a recursive one: the owner's repeated locks are counted in Count
  // and never reach Cs.
  pthread_mutex_init(&pMutex->Cs, NULL);
  pMutex->IsCriticalSection = 0;
  return pMutex;
}

void SYS_MUTEX_Delete(SYS_MUTEX* ppMutex) {
  if (ppMutex == NULL || *ppMutex == NULL) {
    return;
  }
  SYS_MUTEX pMutex = *ppMutex;
  pthread_mutex_destroy(&pMutex->Cs);
  if (pMutex->Fd >= 0) {
    close(pMutex->Fd); /* also drops a lock still held */
  }
  pMutex->~SYS_MUTEX_INFO();
  SYS_MEM_Free(pMutex);
  *ppMutex = NULL;
}

// The owner's own trylock succeeds at once, since the mutex is recursive. A timed wait retries
// without pause for the first 10 ms, then sleeps 1 ms between tries, and gives up once elapsed
// time exceeds the limit. With 50 ms, that is about 10 ms of spinning and then about 40 sleeps.
static int _LockCriticalSection(SYS_MUTEX pMutex, U32 TimeoutMs) {
  if (TimeoutMs == SYS_INFINITE) {
    pthread_mutex_lock(&pMutex->Cs);
    return 0;
  }
  if (pthread_mutex_trylock(&pMutex->Cs) == 0) {
    return 0;
  }
  U64 LimitUs = (U64)TimeoutMs * 1000;
  U64 Start = SYS_TIME_GetTicks();
  for (;;) {
    if (pthread_mutex_trylock(&pMutex->Cs) == 0) {
      return 0;
    }
    U64 ElapsedUs = SYS_TIME_GetUsSince(Start);
    if (ElapsedUs > LimitUs) {
      return SYS_WAIT_TIMEOUT;
    }
    if (ElapsedUs > _SPIN_LIMIT_US) {
      SYS_Sleep(1);
    }
  }
}

// A lock by the owner only counts. Otherwise Cs is taken first and held while the file lock is
// awaited; every failure releases Cs before returning, so a failed call holds neither. Without a
// time-out flock blocks; with one, both steps are tried each millisecond against one shared
// deadline.
static int _LockNamed(SYS_MUTEX pMutex, U32 TimeoutMs) {
  U64 Self = SYS_THREAD_GetCurrentId();
  if (pMutex->OwnerId.load() == Self) {
    pMutex->Count++;
    return 0;
  }
  struct timespec Deadline;
  if (TimeoutMs == SYS_INFINITE) {
    pthread_mutex_lock(&pMutex->Cs);
  } else {
    _GetDeadline(TimeoutMs, &Deadline);
    /* Polled like the lock file below, once per millisecond. */
    while (pthread_mutex_trylock(&pMutex->Cs) != 0) {
      if (_IsPast(&Deadline)) {
        return SYS_WAIT_TIMEOUT;
      }
      SYS_Sleep(1);
    }
  }
  for (;;) {
    int Op = TimeoutMs == SYS_INFINITE ? LOCK_EX : (LOCK_EX | LOCK_NB);
    if (flock(pMutex->Fd, Op) == 0) {
      break;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EWOULDBLOCK) {
      _SYS_SetErrorFromErrno(errno, NULL);
      pthread_mutex_unlock(&pMutex->Cs);
      return (int)SYS_WAIT_FAILED;
    }
    if (_IsPast(&Deadline)) {
      pthread_mutex_unlock(&pMutex->Cs);
      return SYS_WAIT_TIMEOUT;
    }
    SYS_Sleep(1);
  }
  pMutex->Count = 1;
  pMutex->OwnerId.store(Self);
  return 0;
}

int SYS_MUTEX_Lock(SYS_MUTEX pMutex, U32 TimeoutMs) {
  if (pMutex == NULL) {
    return 0;
  }
  return pMutex->IsCriticalSection ? _LockCriticalSection(pMutex, TimeoutMs)
                                   : _LockNamed(pMutex, TimeoutMs);
}

void SYS_MUTEX_Unlock(SYS_MUTEX pMutex) {
  if (pMutex == NULL) {
    return;
  }
  if (pMutex->IsCriticalSection) {
    pthread_mutex_unlock(&pMutex->Cs);
    return;
  }
  // An unlock by a thread other than the owner does nothing. So does an unlock beyond the number
  // of locks taken, because OwnerId is 0 by then.
  if (pMutex->OwnerId.load() != SYS_THREAD_GetCurrentId()) {
    return; /* only the owner can release, as with the system's mutexes */
  }
  // Only the unlock that brings Count to 0 releases the lock. Cs is released last, so another
  // thread of this process gets past it only after the file lock is free.
  if (--pMutex->Count == 0) {
    pMutex->OwnerId.store(0);
    flock(pMutex->Fd, LOCK_UN);
    pthread_mutex_unlock(&pMutex->Cs);
  }
}

/*********************************************************************
 * Events and threads
 */
static void _InitMonotonicCond(pthread_cond_t* pCond) {
  pthread_condattr_t Attr;
  pthread_condattr_init(&Attr);
  pthread_condattr_setclock(&Attr, CLOCK_MONOTONIC);
  pthread_cond_init(pCond, &Attr);
  pthread_condattr_destroy(&Attr);
}

/* Waits on Cond until *pFlag is set; 0, or 258 when the time-out passed. */
static int _WaitFlag(pthread_mutex_t* pMutex, pthread_cond_t* pCond, int* pFlag, U32 TimeoutMs) {
  // The caller holds pMutex. The deadline is fixed once, so wake-ups that find the flag still
  // clear do not extend the wait. After ETIMEDOUT the flag is checked once more, since it may have
  // been set just as time ran out.
  struct timespec Deadline;
  if (TimeoutMs != SYS_INFINITE) {
    _GetDeadline(TimeoutMs, &Deadline);
  }
  while (!*pFlag) {
    if (TimeoutMs == SYS_INFINITE) {
      pthread_cond_wait(pCond, pMutex);
    } else if (pthread_cond_timedwait(pCond, pMutex, &Deadline) == ETIMEDOUT) {
      return *pFlag ? 0 : SYS_WAIT_TIMEOUT;
    }
  }
  return 0;
}

SYS_HANDLE SYS_EVENT_Create(int ManualReset, int InitialState) {
  _SYS_EVENT* pEvent = (_SYS_EVENT*)SYS_MEM_AllocEx(sizeof(_SYS_EVENT), "Event");
  if (pEvent == NULL) {
    return NULL;
  }
  pEvent->Type = _OBJ_EVENT;
  pthread_mutex_init(&pEvent->Mutex, NULL);
  _InitMonotonicCond(&pEvent->Cond);
  pEvent->ManualReset = ManualReset ? 1 : 0;
  pEvent->IsSet = InitialState ? 1 : 0;
  return pEvent;
}

void SYS_EVENT_Set(SYS_HANDLE hEvent) {
  _SYS_EVENT* pEvent = (_SYS_EVENT*)hEvent;
  if (pEvent == NULL || pEvent->Type != _OBJ_EVENT) {
    return;
  }
  // Broadcast wakes every waiter. For an auto-reset event, the first waiter to regain Mutex clears
  // IsSet in SYS_EVENT_Wait, and the rest find it 0 and wait again, so one set releases one
  // waiter.
  pthread_mutex_lock(&pEvent->Mutex);
  pEvent->IsSet = 1;
  pthread_cond_broadcast(&pEvent->Cond);
  pthread_mutex_unlock(&pEvent->Mutex);
}

void SYS_EVENT_Reset(SYS_HANDLE hEvent) {
  _SYS_EVENT* pEvent = (_SYS_EVENT*)hEvent;
  if (pEvent == NULL || pEvent->Type != _OBJ_EVENT) {
    return;
  }
  pthread_mutex_lock(&pEvent->Mutex);
  pEvent->IsSet = 0;
  pthread_mutex_unlock(&pEvent->Mutex);
}

// NULL counts as signaled and returns 0. A thread handle becomes signaled once its function has
// returned and stays so. Any other tag gives SYS_WAIT_FAILED.
int SYS_EVENT_Wait(SYS_HANDLE hObject, U32 TimeoutMs) {
  if (hObject == NULL) {
    return 0;
  }
  int r;
  if (*(U32*)hObject == _OBJ_EVENT) {
    _SYS_EVENT* pEvent = (_SYS_EVENT*)hObject;
    pthread_mutex_lock(&pEvent->Mutex);
    r = _WaitFlag(&pEvent->Mutex, &pEvent->Cond, &pEvent->IsSet, TimeoutMs);
    if (r == 0 && !pEvent->ManualReset) {
      pEvent->IsSet = 0; /* an auto-reset event releases one waiter */
    }
    pthread_mutex_unlock(&pEvent->Mutex);
    return r;
  }
  if (*(U32*)hObject == _OBJ_THREAD) {
    _SYS_THREAD* pThread = (_SYS_THREAD*)hObject;
    pthread_mutex_lock(&pThread->Mutex);
    r = _WaitFlag(&pThread->Mutex, &pThread->Cond, &pThread->IsFinished, TimeoutMs);
    pthread_mutex_unlock(&pThread->Mutex);
    return r;
  }
  SYS_SetLastError(SYS_ERROR_INVALID_HANDLE);
  return (int)SYS_WAIT_FAILED;
}

static void _ReleaseThread(_SYS_THREAD* pThread) {
  pthread_mutex_lock(&pThread->Mutex);
  // The count is decremented under Mutex, so closing the handle and the thread's end never both
  // see the same count. Only the caller that reaches 0 frees the record, after unlocking.
  int Left = --pThread->RefCount;
  pthread_mutex_unlock(&pThread->Mutex);
  if (Left == 0) {
    pthread_mutex_destroy(&pThread->Mutex);
    pthread_cond_destroy(&pThread->Cond);
    pThread->Type = 0;
    SYS_MEM_Free(pThread);
  }
}

// An event is destroyed at once, so no thread may still be waiting on it or setting it. A thread
// handle only drops its reference; a running thread keeps the record alive until _ThreadMain ends.
void SYS_CloseHandle(SYS_HANDLE h) {
  if (h == NULL) {
    return;
  }
  U32 Type = *(U32*)h;
  if (Type == _OBJ_EVENT) {
    _SYS_EVENT* pEvent = (_SYS_EVENT*)h;
    pthread_mutex_destroy(&pEvent->Mutex);
    pthread_cond_destroy(&pEvent->Cond);
    pEvent->Type = 0;
    SYS_MEM_Free(pEvent);
  } else if (Type == _OBJ_THREAD) {
    _ReleaseThread((_SYS_THREAD*)h);
  }
}

// The thread first publishes its kernel id for a SYS_THREAD_Create waiting on HasId. It then waits
// for IsResumed, which a suspended start leaves at 0 until SYS_THREAD_Resume. Its own reference is
// dropped last and may free the record.
static void* _ThreadMain(void* p) {
  _SYS_THREAD* pThread = (_SYS_THREAD*)p;
  pthread_mutex_lock(&pThread->Mutex);
  pThread->Id = (U64)syscall(SYS_gettid);
  pThread->HasId = 1;
  pthread_cond_broadcast(&pThread->Cond);
  _WaitFlag(&pThread->Mutex, &pThread->Cond, &pThread->IsResumed, SYS_INFINITE);
  pthread_mutex_unlock(&pThread->Mutex);

  // The function runs without Mutex, so name, exit-code and wait calls from other threads are not
  // blocked meanwhile.
  int ExitCode = pThread->pfFunc(pThread->pContext);

  pthread_mutex_lock(&pThread->Mutex);
  pThread->ExitCode = ExitCode;
  pThread->IsFinished = 1;
  pthread_cond_broadcast(&pThread->Cond);
  pthread_mutex_unlock(&pThread->Mutex);
  _ReleaseThread(pThread);
  return NULL;
}

// The record is zeroed, so every flag starts at 0. RefCount is already 2 before the thread starts,
// since the thread may finish and drop its reference before this returns. The thread is detached,
// so its end is seen only through IsFinished.
SYS_HANDLE SYS_THREAD_Create(SYS_THREAD_FUNC pfFunc, void* pContext, U64* pThreadId,
                             const char* sName, U32 Flags) {
  if (pfFunc == NULL) {
    SYS_SetLastError(SYS_ERROR_INVALID_PARAMETER);
    return NULL;
  }
  _SYS_THREAD* pThread = (_SYS_THREAD*)SYS_MEM_AllocEx(sizeof(_SYS_THREAD), "Thread info");
  if (pThread == NULL) {
    return NULL;
  }
  memset((void*)pThread, 0, sizeof(*pThread));
  pThread->Type = _OBJ_THREAD;
  pthread_mutex_init(&pThread->Mutex, NULL);
  _InitMonotonicCond(&pThread->Cond);
  pThread->pfFunc = pfFunc;
  pThread->pContext = pContext;
  pThread->IsResumed = (Flags & SYS_THREAD_FLAG_SUSPENDED) ? 0 : 1;
  pThread->RefCount = 2;
  pthread_attr_t Attr;
  pthread_attr_init(&Attr);
  pthread_attr_setdetachstate(&Attr, PTHREAD_CREATE_DETACHED);
  int r = pthread_create(&pThread->Thread, &Attr, _ThreadMain, pThread);
  pthread_attr_destroy(&Attr);
  // pthread_create returns its error instead of setting errno. The thread never ran, so the record
  // is freed directly.
  if (r != 0) {
    _SYS_SetErrorFromErrno(r, NULL);
    pthread_mutex_destroy(&pThread->Mutex);
    pthread_cond_destroy(&pThread->Cond);
    SYS_MEM_Free(pThread);
    return NULL;
  }
  if (sName) {
    SYS_THREAD_SetName(pThread, sName);
  }
  // HasId is set before the thread waits for IsResumed, so this wait also ends for a suspended
  // thread.
  if (pThreadId) {
    pthread_mutex_lock(&pThread->Mutex);
    _WaitFlag(&pThread->Mutex, &pThread->Cond, &pThread->HasId, SYS_INFINITE);
    *pThreadId = pThread->Id;
    pthread_mutex_unlock(&pThread->Mutex);
  }
  return pThread;
}

int SYS_THREAD_Resume(SYS_HANDLE hThread) {
  _SYS_THREAD* pThread = (_SYS_THREAD*)hThread;
  if (pThread == NULL || pThread->Type != _OBJ_THREAD) {
    SYS_SetLastError(SYS_ERROR_INVALID_HANDLE);
    return -1;
  }
  pthread_mutex_lock(&pThread->Mutex);
  pThread->IsResumed = 1;
  pthread_cond_broadcast(&pThread->Cond);
  pthread_mutex_unlock(&pThread->Mutex);
  return 0;
}

// The kernel name goes through a buffer of _KERNEL_THREAD_NAME_SIZE bytes, while acName keeps up
// to _THREAD_NAME_SIZE bytes for SYS_THREAD_GetName. A NULL name is refused with
// SYS_ERROR_INVALID_HANDLE.
int SYS_THREAD_SetName(SYS_HANDLE hThread, const char* sName) {
  _SYS_THREAD* pThread = (_SYS_THREAD*)hThread;
  if (pThread == NULL || pThread->Type != _OBJ_THREAD || sName == NULL) {
    SYS_SetLastError(SYS_ERROR_INVALID_HANDLE);
    return -1;
  }
  char acKernel[_KERNEL_THREAD_NAME_SIZE];
  UTIL_CopyString(acKernel, sName, sizeof(acKernel));
  pthread_mutex_lock(&pThread->Mutex);
  UTIL_CopyString(pThread->acName, sName, sizeof(pThread->acName));
  /* Under the lock a thread that has not finished cannot exit yet, so its
   * pthread_t is still valid. */
  if (!pThread->IsFinished) {
    pthread_setname_np(pThread->Thread, acKernel);
  }
  pthread_mutex_unlock(&pThread->Mutex);
  return 0;
}

void SYS_THREAD_GetName(SYS_HANDLE hThread, char* sBuffer, unsigned BufferSize) {
  _SYS_THREAD* pThread = (_SYS_THREAD*)hThread;
  if (sBuffer == NULL || BufferSize == 0) {
    return;
  }
  sBuffer[0] = 0;
  if (pThread == NULL || pThread->Type != _OBJ_THREAD) {
    return;
  }
  pthread_mutex_lock(&pThread->Mutex);
  UTIL_CopyString(sBuffer, pThread->acName, BufferSize);
  pthread_mutex_unlock(&pThread->Mutex);
}

// Returns -1 both for a bad handle and for a thread still running; *pExitCode is written only
// after the thread has finished.
int SYS_THREAD_GetExitCode(SYS_HANDLE hThread, int* pExitCode) {
  _SYS_THREAD* pThread = (_SYS_THREAD*)hThread;
  if (pThread == NULL || pThread->Type != _OBJ_THREAD) {
    return -1;
  }
  pthread_mutex_lock(&pThread->Mutex);
  int r = pThread->IsFinished ? 0 : -1;
  if (r == 0 && pExitCode) {
    *pExitCode = pThread->ExitCode;
  }
  pthread_mutex_unlock(&pThread->Mutex);
  return r;
}

// This is the same kernel id that _ThreadMain stores as Id and that _LockNamed records as OwnerId.
U64 SYS_THREAD_GetCurrentId(void) {
  return (U64)syscall(SYS_gettid);
}

// Reads the start time, field 22 of a line in /proc/<pid>/stat format. In "1 (a) b) S 0 ...", the
// last ')' precedes " S", so *pState gets 'S' and counting starts there as field 3. Returns 0 when
// the ')' or a later field is missing.
unsigned long long SYS_ParseStatStartTime(const char* sStat, char* pState) {
  /* The name in parentheses may hold blanks and parentheses: the fields
   * are counted from behind the last ')', where field 3 begins. */
  const char* p = strrchr(sStat, ')');
  if (p == NULL || p[1] != ' ') {
    return 0;
  }
  p += 2;
  if (pState != NULL) {
    *pState = *p;
  }
  // Each blank starts the next field, so the loop stops just past the 19th blank, at the start of
  // field 22.
  for (int Field = 3; Field < 22 && *p; p++) {
    if (*p == ' ') {
      Field++;
    }
  }
  unsigned long long v = 0;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (unsigned long long)(*p - '0');
  }
  return v;
}
