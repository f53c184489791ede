/*
 * SYS: console control events from the system's termination signals, and
 * a program's own ending by any signal that ends it.
 *
 * Only a program takes signals, once, from its main function before any
 * thread exists (SYS_TakeTerminationSignals): a library a host loads never
 * installs a handler, so none is left leading into it once it is unloaded,
 * none races a handler the host installs, and the host's own stay its own.
 */
#include "sys/sys_int.h"

#include <atomic>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static SYS_CTRL_HANDLER volatile _pfCtrlHandler;
/* Set once the program took its signals: the console events keep this
 * file's handler even without a control handler. */
static volatile sig_atomic_t _IsTaken;

static const int _aCtrlSignals[] = {SIGINT, SIGTERM, SIGHUP};

/* The signals that end a program by their default and that another process
 * (or a timer, a closed pipe, a limit) sends at any moment: a thread may
 * hold them off for a moment. */
static const int _aSentSignals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE,
                                    SIGALRM,   SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF,
                                    SIGIO,     SIGPWR};
/* Those that end it by default because the program itself went wrong: held
 * off they would come back at once, so they end it as they come. */
static const int _aFaultSignals[] = {SIGILL, SIGTRAP, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS};

/* Threads holding the sent signals off, and the one record of the process
 * of the signals that arrived meanwhile (one bit each), kept until no
 * thread holds any more: a release that leaves others holding hands the
 * record on whole, and the last hold to end handles each kind once, in the
 * order it came first. A signal is claimed (its bit in _Claimed) by the
 * first handler that defers it, until it is handled or given up: one that
 * comes again meanwhile is merged with it, as the system merges a signal
 * that is pending, and changes nothing of its place. */
static std::atomic<int> _NumHolding;
static std::atomic<unsigned long long> _Deferred;
static std::atomic<unsigned long long> _Claimed;
/* Threads in a release (between their hold's end and their going on),
 * and whether one of them hands the record on to the handlers now: a
 * signal that comes meanwhile, with no hold, takes its place in the record
 * behind those that came before it. */
static std::atomic<int> _NumReleasing;
static std::atomic<int> _IsHanding;
/* Per signal (index Sig - 1): when it was deferred first since it was last
 * handled (a count of deferrals: the order they came in), the thread
 * whose handler took it and when that thread began (clock ticks since boot,
 * 0 where unknown: a thread id is given again once its thread ended),
 * whether it is being sent again for a handler to handle now, how often it
 * was sent again, the last of those sendings a handler that began after it
 * was done with and returned from (a handler that ends the program never
 * returns), and how many handlers of it run now. */
static std::atomic<unsigned long long> _NumDeferrals;
static std::atomic<unsigned long long> _aDeferredAt[64];
static std::atomic<pid_t> _aTakenBy[64];
static std::atomic<unsigned long long> _aTakerStart[64];
static std::atomic<int> _aIsHanded[64];
static std::atomic<unsigned> _aNumSent[64];
static std::atomic<unsigned> _aSentReturned[64];
static std::atomic<int> _aNumHandling[64];
/* Handlers that are about to end the program (or to find out whether it
 * ends): no hold begins meanwhile, so no step starts that the end would cut
 * short and no new file comes after the handler looked for them. */
static std::atomic<int> _NumEnding;
static_assert(std::atomic<int>::is_always_lock_free &&
                  std::atomic<unsigned long long>::is_always_lock_free &&
                  std::atomic<pid_t>::is_always_lock_free &&
                  std::atomic<unsigned>::is_always_lock_free,
              "used inside a signal handler");

static int _IsSent(int Sig) {
  if (Sig >= SIGRTMIN && Sig <= SIGRTMAX) {
    return 1;
  }
  for (int s : _aSentSignals) {
    if (s == Sig) {
      return 1;
    }
  }
  return 0;
}

static void _AddSentSignals(sigset_t* pSet) {
  for (int Sig : _aSentSignals) {
    sigaddset(pSet, Sig);
  }
  for (int Sig = SIGRTMIN; Sig <= SIGRTMAX; Sig++) {
    sigaddset(pSet, Sig);
  }
}

static U32 _EventOfSignal(int Sig) {
  switch (Sig) {
  case SIGINT:
    return SYS_CTRL_C_EVENT;
  case SIGHUP:
    return SYS_CTRL_CLOSE_EVENT;
  default:
    return SYS_CTRL_SHUTDOWN_EVENT;
  }
}

/* The start time (field 22) of the thread whose stat line sPath names, 0
 * where it cannot be read. Only calls a signal handler may make. */
static unsigned long long _ReadStartTime(const char* sPath, char* pState) {
  int Fd = open(sPath, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return 0;
  }
  char ac[1024];
  ssize_t n = read(Fd, ac, sizeof(ac) - 1);
  close(Fd);
  if (n <= 0) {
    return 0;
  }
  ac[n] = 0;
  return SYS_ParseStatStartTime(ac, pState);
}

/* A handler that began after sending Gen of Sig returns. */
static void _Returned(int Sig, unsigned Gen) {
  if (Sig > 64) {
    return;
  }
  unsigned Last = _aSentReturned[Sig - 1].load();
  while ((int)(Gen - Last) > 0 && !_aSentReturned[Sig - 1].compare_exchange_weak(Last, Gen)) {
  }
}

/* A handler that left its signal to a holder (sStep: "deferred", or
 * "merged" with the same one that waits there) returns. */
static void _LeaveToHolder(int Sig, unsigned Gen, const char* sStep) {
  if (_SYS_pfReplaceStep != NULL) {
    _SYS_pfReplaceStep(sStep);
  }
  _Returned(Sig, Gen);
  _aNumHandling[Sig - 1].fetch_sub(1);
  _NumEnding.fetch_sub(1);
}

static void _OnSignal(int Sig) {
  int SavedErrno = errno;
  unsigned Gen = Sig <= 64 ? _aNumSent[Sig - 1].load() : 0;
  if (Sig <= 64) {
    _aNumHandling[Sig - 1].fetch_add(1);
  }
  /* Announced before looking for holders; a hold looks for this after
   * counting itself, so either the hold sees it and waits, or this sees the
   * hold. A fault's signal cannot wait for a hold: it only keeps new ones
   * from starting. */
  _NumEnding.fetch_add(1);
  if (Sig <= 64 && _IsSent(Sig)) {
    unsigned long long Bit = 1ull << (Sig - 1);
    /* Sent again from the record for a handler to handle now; only a hold
     * that began since keeps it there. */
    int IsHanded = _aIsHanded[Sig - 1].exchange(0);
    if (_NumHolding.load() > 0 || (!IsHanded && _NumReleasing.load() > 0)) {
      /* A step that must not be cut short (a write over a file, a new
       * file not yet among the pending ones) is under way on some thread,
       * or those that came before are being handled: the signal waits in
       * the record. */
      if (_Claimed.fetch_or(Bit) & Bit) {
        /* It came before and waits there, or the handler it came to first
         * is deferring it now: this one is the same signal, merged with
         * it, and the first keeps its place. */
        _LeaveToHolder(Sig, Gen, "merged");
        errno = SavedErrno;
        return;
      }
      _aDeferredAt[Sig - 1].store(_NumDeferrals.fetch_add(1) + 1);
      _aTakenBy[Sig - 1].store(gettid());
      _aTakerStart[Sig - 1].store(_ReadStartTime("/proc/thread-self/stat", NULL));
      _Deferred.fetch_or(Bit);
      /* Left there only while someone is to hand it on; else taken back,
       * where no release took it meanwhile. */
      if (_NumHolding.load() > 0 || _NumReleasing.load() > 0 ||
          !(_Deferred.fetch_and(~Bit) & Bit)) {
        _LeaveToHolder(Sig, Gen, "deferred");
        errno = SavedErrno;
        return;
      }
      _Claimed.fetch_and(~Bit); /* taken back: handled here and now */
    } else if (IsHanded && (_Deferred.fetch_and(~Bit) & Bit)) {
      _Claimed.fetch_and(~Bit); /* out of the record: handled here and now */
    }
  }
  int IsCtrl = Sig == SIGINT || Sig == SIGTERM || Sig == SIGHUP;
  SYS_CTRL_HANDLER pf = IsCtrl ? _pfCtrlHandler : NULL;
  if (pf == NULL || pf(_EventOfSignal(Sig)) == 0) {
    /* Not handled: the signal's own ending, as without a handler (a core
     * file where it leaves one), with no half-written new file left beside
     * its target. Holds stay off until the process is gone. */
    if (_SYS_pfReplaceStep != NULL) {
      _SYS_pfReplaceStep("ending");
    }
    _SYS_RemovePendingReplacements();
    signal(Sig, SIG_DFL);
    raise(Sig);
  } else {
    _Returned(Sig, Gen);
    if (Sig <= 64) {
      _aNumHandling[Sig - 1].fetch_sub(1);
    }
    _NumEnding.fetch_sub(1);
  }
  errno = SavedErrno;
}

static void _OnFileSizeLimit(int Sig) {
  (void)Sig; /* the write past the limit fails with EFBIG instead */
}

/* How long a release waits for one signal's handler, and for a handler
 * that decides whether the program ends. A handler runs within microseconds
 * of its sending; past this bound the thread goes on, and the signal stays
 * where the system keeps it (pending at the thread it was sent to). */
#define _RELEASE_WAIT_MS 2000
#define _ENDING_WAIT_MS 10000
/* Yields before it sleeps, so a wait that lasts burns no core. */
#define _YIELDS_BEFORE_SLEEP 64
#define _SLEEP_NS (200 * 1000)

static long long _NowMs(void) {
  struct timespec Ts;
  clock_gettime(CLOCK_MONOTONIC, &Ts);
  return (long long)Ts.tv_sec * 1000 + Ts.tv_nsec / 1000000;
}

/* One step of a wait: the first ones yield, later ones sleep briefly. */
static void _Pause(unsigned Step) {
  if (Step < _YIELDS_BEFORE_SLEEP) {
    sched_yield();
  } else {
    struct timespec Ts = {0, _SLEEP_NS};
    nanosleep(&Ts, NULL);
  }
}

/* Waits while a handler that may end the program runs, at most MaxMs. */
static void _AwaitNoEnding(long long MaxMs) {
  long long Deadline = _NowMs() + MaxMs;
  for (unsigned Step = 0; _NumEnding.load() > 0 && _NowMs() < Deadline; Step++) {
    _Pause(Step);
  }
}

static int _IsOurHandler(int Sig) {
  struct sigaction Now;
  return sigaction(Sig, NULL, &Now) == 0 && !(Now.sa_flags & SA_SIGINFO) &&
         Now.sa_handler == _OnSignal;
}

void _SYS_HoldSignals(sigset_t* pOld) {
  /* Where this file's handler takes a signal it stays open on the holding
   * thread too: the handler defers it as on any other thread, so a signal
   * sent to the holder takes its place among those that came before and
   * after it. Any other handler (a host's, where a library writes) must
   * not run in the middle of the step: those are held off on this thread. */
  sigset_t Held;
  sigemptyset(&Held);
  _AddSentSignals(&Held);
  if (_IsTaken || _pfCtrlHandler != NULL) {
    for (int Sig = 1; Sig <= 64; Sig++) {
      if (sigismember(&Held, Sig) == 1 && _IsOurHandler(Sig)) {
        sigdelset(&Held, Sig);
      }
    }
  }
  pthread_sigmask(SIG_BLOCK, &Held, pOld);
  for (;;) {
    _NumHolding.fetch_add(1);
    if (_NumEnding.load() == 0) {
      return;
    }
    /* A handler on another thread is ending the program, or deciding
     * whether to: the step does not start before it decided. */
    _NumHolding.fetch_sub(1);
    if (_SYS_pfReplaceStep != NULL) {
      _SYS_pfReplaceStep("held back");
    }
    _AwaitNoEnding(_ENDING_WAIT_MS);
    if (_NumEnding.load() > 0) {
      _NumHolding.fetch_add(1); /* it decides for longer than any handler: go on */
      return;
    }
  }
}

/* How the thread that took a signal stands towards it now. */
enum { _TAKER_GONE, _TAKER_TAKES, _TAKER_BLOCKS };

/* 1 when /proc shows this process's threads under the ids this process
 * gives them (not so under a /proc of another PID namespace). */
static int _IsProcOurs(void) {
  char acLink[64], acWant[64];
  ssize_t n = readlink("/proc/thread-self", acLink, sizeof(acLink) - 1);
  if (n <= 0) {
    return 0;
  }
  acLink[n] = 0;
  snprintf(acWant, sizeof(acWant), "%d/task/%d", (int)getpid(), (int)gettid());
  return strcmp(acLink, acWant) == 0;
}

/* The bits of a mask line ("SigBlk:\t0000000000010000") of a status text. */
static unsigned long long _MaskOf(const char* sStatus, const char* sField) {
  const char* p = strstr(sStatus, sField);
  if (p == NULL) {
    return 0;
  }
  unsigned long long v = 0;
  for (p += strlen(sField); *p == '\t' || *p == ' '; p++) {
  }
  for (;; p++) {
    int d = *p >= '0' && *p <= '9' ? *p - '0' : *p >= 'a' && *p <= 'f' ? *p - 'a' + 10 : -1;
    if (d < 0) {
      return v;
    }
    v = v << 4 | (unsigned)d;
  }
}

/* The thread Tid, which took Sig and began at Start (0: unknown): gone
 * (ended, ending, or its id given to another thread), taking Sig, or
 * blocking it (*pIsPending: Sig waits at it). */
static int _TakerState(pid_t Tid, unsigned long long Start, int Sig, int* pIsPending) {
  *pIsPending = 0;
  if (tgkill(getpid(), Tid, 0) != 0) {
    return _TAKER_GONE;
  }
  if (!_IsProcOurs()) {
    return _TAKER_TAKES; /* nothing more to be known */
  }
  /* What cannot be read (no descriptor left, say) tells nothing: the
   * thread is there. */
  char acPath[64];
  char State = 0;
  snprintf(acPath, sizeof(acPath), "/proc/self/task/%d/stat", (int)Tid);
  unsigned long long Now = _ReadStartTime(acPath, &State);
  if (Now != 0 && ((Start != 0 && Now != Start) || State == 'Z' || State == 'X')) {
    return _TAKER_GONE;
  }
  snprintf(acPath, sizeof(acPath), "/proc/self/task/%d/status", (int)Tid);
  int Fd = open(acPath, O_RDONLY | O_CLOEXEC);
  if (Fd < 0) {
    return _TAKER_TAKES;
  }
  char acStatus[4096];
  ssize_t n = read(Fd, acStatus, sizeof(acStatus) - 1);
  close(Fd);
  if (n <= 0) {
    return _TAKER_TAKES;
  }
  acStatus[n] = 0;
  unsigned long long Bit = 1ull << (Sig - 1);
  if (!(_MaskOf(acStatus, "\nSigBlk:") & Bit)) {
    return _TAKER_TAKES;
  }
  *pIsPending = (_MaskOf(acStatus, "\nSigPnd:") & Bit) != 0;
  return _TAKER_BLOCKS;
}

/* Sends Sig to the process, where the system gives it to a thread that
 * takes it (the main thread first); the calling thread takes it too while
 * it waits, so it is taken even where every other thread holds it off. */
static void _SendToProcess(int Sig, const sigset_t* pHeld) {
  sigset_t Mask = *pHeld;
  sigdelset(&Mask, Sig);
  pthread_sigmask(SIG_SETMASK, &Mask, NULL);
  kill(getpid(), Sig);
}

/* Sends Sig, which a handler deferred, to the thread that took it (Taker,
 * begun at Start: a wait it interrupted then sees what its handler does
 * now), and returns once a handler was done with it, or after a bound: the
 * next one is not sent before. Where that thread cannot take it now (it
 * ended, its id went to another thread, or it holds the signal off), it goes
 * to the process, as the system would have sent it. pHeld: the calling
 * thread's mask meanwhile. 1 when a handler of this file returned from it,
 * 0 when none is known to have. */
static int _SendDeferred(int Sig, pid_t Taker, unsigned long long Start, const sigset_t* pHeld) {
  /* Only this file's handler says when it is done (it returns, or the
   * program ends meanwhile); one the program set since is not waited for.
   * Looked at before sending: a handler that ends the program puts the
   * default back. */
  int IsOurs = _IsOurHandler(Sig);
  /* The handler that deferred it may still be on its way out: only one
   * that begins after this sending tells that it was dealt with. */
  unsigned Gen = _aNumSent[Sig - 1].fetch_add(1) + 1;
  _aIsHanded[Sig - 1].store(1);
  int IsPending;
  int IsAtTaker = 0;
  if (Taker == gettid()) {
    /* Taken here while this thread held: it is handled here now, as the
     * sending returns. */
    sigset_t Mask = *pHeld;
    sigdelset(&Mask, Sig);
    pthread_sigmask(SIG_SETMASK, &Mask, NULL);
    tgkill(getpid(), Taker, Sig);
  } else if (_TakerState(Taker, Start, Sig, &IsPending) == _TAKER_TAKES &&
             tgkill(getpid(), Taker, Sig) == 0) {
    IsAtTaker = 1;
  } else {
    _SendToProcess(Sig, pHeld);
  }
  long long Deadline = _NowMs() + _RELEASE_WAIT_MS;
  int IsDone = 0;
  for (unsigned Step = 0; IsOurs && !(IsDone = (int)(Gen - _aSentReturned[Sig - 1].load()) <= 0) &&
                          _NowMs() < Deadline;
       Step++) {
    _Pause(Step);
    if (!IsAtTaker) {
      continue;
    }
    /* It ended before its handler ran (a signal sent to a thread on its
     * way out is lost with it), or it held the signal off since it was
     * looked at, so it waits there: the process takes it. Not while a
     * handler of it runs, which holds it off too until it returns. */
    int State = _TakerState(Taker, Start, Sig, &IsPending);
    if (State == _TAKER_GONE ||
        (State == _TAKER_BLOCKS && IsPending && _aNumHandling[Sig - 1].load() == 0)) {
      IsAtTaker = 0;
      _SendToProcess(Sig, pHeld);
    }
  }
  pthread_sigmask(SIG_SETMASK, pHeld, NULL);
  return IsDone;
}

/* Hands the record on to the handlers while no thread holds: the earliest
 * first, each sent again and waited for before the next, so a first one that
 * a control handler takes is handled before a second ends the program, and
 * the program ends by the first that ends it. A hold that begins
 * meanwhile keeps the rest (the one sent last among them, where its handler
 * found the hold) for its own release. One thread hands at a time; another
 * last release meanwhile leaves it to that one, which looks once more after
 * it stopped. */
static void _HandOn(const sigset_t* pHeld) {
  while (_IsHanding.exchange(1) == 0) {
    unsigned long long Bits;
    while (_NumHolding.load() == 0 && (Bits = _Deferred.load()) != 0) {
      int First = 0;
      for (int Sig = 1; Sig <= 64; Sig++) {
        if ((Bits & (1ull << (Sig - 1))) &&
            (First == 0 || _aDeferredAt[Sig - 1].load() < _aDeferredAt[First - 1].load())) {
          First = Sig;
        }
      }
      unsigned long long Bit = 1ull << (First - 1);
      if (!_SendDeferred(First, _aTakenBy[First - 1].load(), _aTakerStart[First - 1].load(),
                         pHeld) &&
          (_Deferred.fetch_and(~Bit) & Bit)) {
        /* No handler is known to have taken it: it is left where the
         * system keeps it (sent, marked to be handled when it comes), and
         * its place in the record is given up. */
        _Claimed.fetch_and(~Bit);
      }
    }
    _IsHanding.store(0);
    if (_NumHolding.load() > 0 || _Deferred.load() == 0) {
      return;
    }
  }
}

void _SYS_ReleaseSignals(const sigset_t* pOld) {
  /* One that comes to this thread from now on waits in the record behind
   * those that came before it. */
  sigset_t Held = *pOld;
  _AddSentSignals(&Held);
  pthread_sigmask(SIG_SETMASK, &Held, NULL);
  _NumReleasing.fetch_add(1);
  _NumHolding.fetch_sub(1);
  for (;;) {
    if (_NumHolding.load() == 0) {
      _HandOn(&Held);
    }
    /* The last thread to leave its release looks once more: a handler
     * that found releases under way left its signal in the record. */
    if (_NumReleasing.fetch_sub(1) != 1 || _NumHolding.load() > 0 || _Deferred.load() == 0) {
      break;
    }
    _NumReleasing.fetch_add(1);
  }
  pthread_sigmask(SIG_SETMASK, pOld, NULL);
  /* A handler that took one before the holder let go, but had not yet
   * left it to the holder, decides alone: the thread goes on only once it
   * did, as it would not have gone on past the signal without the hold. */
  _AwaitNoEnding(_ENDING_WAIT_MS);
}

unsigned long long _SYS_DeferredSignals(void) {
  return _Deferred.load();
}

/* Installs Handler for Sig where the program left it to its default: one
 * ignored (as nohup does) or handled otherwise stays as it is. */
static void _TakeIfDefault(int Sig, void (*Handler)(int), int Flags) {
  struct sigaction Old;
  if (sigaction(Sig, NULL, &Old) != 0 || (Old.sa_flags & SA_SIGINFO) || Old.sa_handler != SIG_DFL) {
    return;
  }
  struct sigaction Action;
  memset(&Action, 0, sizeof(Action));
  sigemptyset(&Action.sa_mask);
  Action.sa_handler = Handler;
  Action.sa_flags = Flags;
  sigaction(Sig, &Action, NULL);
}

void SYS_TakeTerminationSignals(void) {
  if (_IsTaken) {
    return;
  }
  _IsTaken = 1;
  for (int Sig : _aSentSignals) {
    /* The console events interrupt a wait, so its loop sees the flag a
     * control handler set; the others end the program or, held off, let
     * the interrupted call go on. */
    int IsCtrl = Sig == SIGINT || Sig == SIGTERM || Sig == SIGHUP;
    _TakeIfDefault(Sig, _OnSignal, IsCtrl ? 0 : SA_RESTART);
  }
  for (int Sig = SIGRTMIN; Sig <= SIGRTMAX; Sig++) {
    _TakeIfDefault(Sig, _OnSignal, SA_RESTART);
  }
  for (int Sig : _aFaultSignals) {
    _TakeIfDefault(Sig, _OnSignal, 0);
  }
  /* Caught rather than ignored: a program this one starts gets the
   * default back. */
  _TakeIfDefault(SIGXFSZ, _OnFileSizeLimit, SA_RESTART);
}

int SYS_SetConsoleCtrlHandler(SYS_CTRL_HANDLER pfHandler) {
  _pfCtrlHandler = pfHandler;
  struct sigaction Action;
  memset(&Action, 0, sizeof(Action));
  Action.sa_handler = pfHandler || _IsTaken ? _OnSignal : SIG_DFL;
  sigemptyset(&Action.sa_mask);
  /* No SA_RESTART: a wait in progress returns so its loop sees the flag. */
  for (int Sig : _aCtrlSignals) {
    if (sigaction(Sig, &Action, NULL) != 0) {
      return -1;
    }
  }
  return 0;
}
