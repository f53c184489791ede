/*
 * WORKER: the job queue and the worker thread.
 *
 * A ring of 32 slots, filled in order by the posters and emptied in order by
 * the worker. The queue lock serialises posters only; the worker never takes
 * it, so a poster sleeping on a full ring cannot block the worker. A post
 * made on the worker itself cannot wait for a free slot (only the worker
 * frees slots), so such a post goes to a list of the worker's own that it
 * runs when the ring is empty.
 */
#include "app.h"

#include <atomic>
#include <string.h>

typedef struct {
  std::atomic<U32> Busy;
  APP_JOB* pJob;
} _WORKER_SLOT;

static _WORKER_SLOT _aSlot[WORKER_NUM_SLOTS];
static U32 _WriteIndex;
static std::atomic<SYS_HANDLE> _hJobEvent;
static SYS_HANDLE _hThread;
static std::atomic<U64> _WorkerThreadId;
static std::atomic<int> _Ended;
static APP_ACTION* _paAction;
static U32 _NumActions;
// Jobs posted by the worker while the ring was full, oldest first; only the
// worker touches this list.
typedef struct _OVERFLOW {
  APP_JOB* pJob;
  struct _OVERFLOW* pNext;
} _OVERFLOW;
static _OVERFLOW* _pOverflowFirst;
static _OVERFLOW* _pOverflowLast;

static SYS_MUTEX _GetQueueLock(void) {
  // Created once and never deleted: a poster may be waiting for it while the
  // worker ends.
  static SYS_MUTEX pLock = SYS_MUTEX_Create(NULL);
  return pLock;
}

static void _WORKER_Lock(void) {
  SYS_MUTEX_Lock(_GetQueueLock(), SYS_INFINITE);
}

static void _WORKER_Unlock(void) {
  SYS_MUTEX_Unlock(_GetQueueLock());
}

static int SYS_STDCALL _WORKER_Thread(void* pContext);

static void _WORKER_Start(void) {
  if (_hJobEvent.load() == NULL) {
    _hJobEvent = SYS_EVENT_Create(0, 0);
  }
  if (_hThread == NULL) {
    U64 Id = 0;
    _hThread = SYS_THREAD_Create(_WORKER_Thread, NULL, &Id, "WORKER", 0);
  }
}

int WORKER_HasEnded(void) {
  return _Ended.load();
}

int WORKER_IsWorkerThread(void) {
  return _WorkerThreadId.load() != 0 && _WorkerThreadId.load() == SYS_THREAD_GetCurrentId();
}

void WORKER_SetActionTable(const APP_ACTION* paRow, U32 NumRows) {
  _WORKER_Lock();
  if (_Ended.load()) {
    // A start-up after the end (another window of the same process): a new
    // worker. The old one cleared the ring and let go of its thread under
    // this lock before it set the flag.
    _WorkerThreadId = 0;
    _Ended = 0;
  }
  _WORKER_Start();
  if (_paAction && _NumActions == NumRows &&
      memcmp(_paAction, paRow, sizeof(APP_ACTION) * NumRows) == 0) {
    // The same table again (a second start-up): the running worker may be
    // reading it.
    _WORKER_Unlock();
    return;
  }
  SYS_MEM_Free(_paAction);
  _paAction = (APP_ACTION*)SYS_MEM_AllocEx(sizeof(APP_ACTION) * (NumRows ? NumRows : 1),
                                           "WORKER: Action table");
  if (_paAction) {
    memcpy(_paAction, paRow, sizeof(APP_ACTION) * NumRows);
    _NumActions = NumRows;
  } else {
    _NumActions = 0;
  }
  _WORKER_Unlock();
}

static int _PostFromWorker(APP_JOB* pJob) {
  _OVERFLOW* pCell = (_OVERFLOW*)SYS_MEM_AllocEx(sizeof(_OVERFLOW), "WORKER: Overflow");
  if (pCell == NULL) {
    return -1;
  }
  pCell->pJob = pJob;
  pCell->pNext = NULL;
  if (_pOverflowLast) {
    _pOverflowLast->pNext = pCell;
  } else {
    _pOverflowFirst = pCell;
  }
  _pOverflowLast = pCell;
  return 0;
}

/* Stores the job in the free slot at the write index (the queue lock held),
 * releases the lock and wakes the worker. The job pointer is stored before
 * the busy flag, which the worker reads first. */
static void _Queue(APP_JOB* pJob) {
  _WORKER_SLOT* pSlot = &_aSlot[_WriteIndex];
  pSlot->pJob = pJob;
  pSlot->Busy.store(1, std::memory_order_release);
  _WriteIndex = (_WriteIndex + 1) % WORKER_NUM_SLOTS;
  _WORKER_Unlock();
  SYS_EVENT_Set(_hJobEvent.load());
}

int WORKER_PostJob(APP_JOB* pJob) {
  if (_Ended.load()) {
    return -1;
  }
  if (WORKER_IsWorkerThread()) {
    // The worker may not wait for a slot (it is the one that frees them) nor
    // for the queue lock (a poster holding it may be waiting for a slot).
    if (SYS_MUTEX_Lock(_GetQueueLock(), 0) != 0) {
      return _PostFromWorker(pJob);
    }
    _WORKER_SLOT* pSlot = &_aSlot[_WriteIndex];
    if (pSlot->Busy.load(std::memory_order_acquire) || _pOverflowFirst) {
      _WORKER_Unlock();
      return _PostFromWorker(pJob);
    }
    _Queue(pJob);
    return 0;
  }
  _WORKER_Lock();
  if (_Ended.load()) {
    _WORKER_Unlock();
    return -1;
  }
  _WORKER_Start();
  while (_aSlot[_WriteIndex].Busy.load(std::memory_order_acquire)) {
    if (_Ended.load()) {
      _WORKER_Unlock();
      return -1;
    }
    SYS_Sleep(1);
  }
  _Queue(pJob);
  return 0;
}

/* Runs one job; 1 when it was the terminating job. */
static int _RunJob(APP_JOB* pJob) {
  U32 n = _NumActions;
  U32 i = pJob->ActionIndex;
  if (i < n) {
    if (i == n - 1) {
      return 1;
    }
    if (_paAction[i].pfHandler) {
      _paAction[i].pfHandler(pJob);
    }
  }
  if (pJob->pfCompletion) {
    pJob->pfCompletion(pJob);
  }
  return 0;
}

static int SYS_STDCALL _WORKER_Thread(void* pContext) {
  U32 r = 0;
  APP_JOB* pLast = NULL;
  _WorkerThreadId = SYS_THREAD_GetCurrentId();
  for (;;) {
    _WORKER_SLOT* pSlot = &_aSlot[r];
    if (pSlot->Busy.load(std::memory_order_acquire) == 0) {
      if (_pOverflowFirst) {
        _OVERFLOW* pCell = _pOverflowFirst;
        _pOverflowFirst = pCell->pNext;
        if (_pOverflowFirst == NULL) {
          _pOverflowLast = NULL;
        }
        APP_JOB* pJob = pCell->pJob;
        SYS_MEM_Free(pCell);
        if (_RunJob(pJob)) {
          pLast = pJob;
          break;
        }
        continue;
      }
      SYS_EVENT_Wait(_hJobEvent.load(), SYS_INFINITE);
      continue;
    }
    APP_JOB* pJob = pSlot->pJob;
    if (_RunJob(pJob)) {
      pLast = pJob;
      pSlot->Busy.store(0, std::memory_order_release);
      break;
    }
    pSlot->Busy.store(0, std::memory_order_release);
    r = (r + 1) % WORKER_NUM_SLOTS;
  }
  // Posters check the ended flag under the queue lock, so once it is set
  // under the lock no new job reaches the ring. Everything of this worker is
  // let go under the same lock, since a new start-up may start another
  // worker as soon as the flag is set.
  SYS_MUTEX_Lock(_GetQueueLock(), SYS_INFINITE);
  _WriteIndex = 0;
  for (U32 i = 0; i < WORKER_NUM_SLOTS; i++) {
    _aSlot[i].Busy.store(0);
    _aSlot[i].pJob = NULL;
  }
  while (_pOverflowFirst) {
    _OVERFLOW* pCell = _pOverflowFirst;
    _pOverflowFirst = pCell->pNext;
    SYS_MEM_Free(pCell);
  }
  _pOverflowLast = NULL;
  SYS_HANDLE hThread = _hThread;
  _hThread = NULL;
  SYS_CloseHandle(hThread);
  _Ended = 1;
  SYS_MUTEX_Unlock(_GetQueueLock());
  if (pLast && pLast->pContext) {
    SYS_EVENT_Set((SYS_HANDLE)pLast->pContext);
  }
  return 0;
}
