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
#include <sched.h>
#include <signal.h>
#include <string.h>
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

/* Threads holding the sent signals off, and the signals that arrived
 * meanwhile on another thread (one bit each), for the last holder to
 * send again when it lets go. */
static std::atomic<int> _NumHolding;
static std::atomic<unsigned long long> _Deferred;
/* Per signal (index Sig - 1): when it was deferred last (a count of
 * deferrals: the order they came in), the thread whose handler took it, how
 * often a holder sent it again, and the last of those sendings a handler
 * that began after it was done with and returned from (a handler that ends
 * the program never returns). */
static std::atomic<unsigned long long> _NumDeferrals;
static std::atomic<unsigned long long> _aDeferredAt[64];
static std::atomic<pid_t> _aTakenBy[64];
static std::atomic<unsigned> _aNumSent[64];
static std::atomic<unsigned> _aSentReturned[64];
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

/* A handler that began after sending Gen of Sig returns. */
static void _Returned(int Sig, unsigned Gen) {
  if (Sig > 64) {
    return;
  }
  unsigned Last = _aSentReturned[Sig - 1].load();
  while ((int)(Gen - Last) > 0 && !_aSentReturned[Sig - 1].compare_exchange_weak(Last, Gen)) {
  }
}

static void _OnSignal(int Sig) {
  int SavedErrno = errno;
  unsigned Gen = Sig <= 64 ? _aNumSent[Sig - 1].load() : 0;
  /* Announced before looking for holders; a hold looks for this after
   * counting itself, so either the hold sees it and waits, or this sees the
   * hold. A fault's signal cannot wait for a hold: it only keeps new ones
   * from starting. */
  _NumEnding.fetch_add(1);
  if (Sig <= 64 && _IsSent(Sig)) {
    if (_NumHolding.load() > 0) {
      /* A step that must not be cut short (a write over a file, a new
       * file not yet among the pending ones) is under way on another
       * thread. Its thread sends the signal again when done; this one
       * takes it back only when that thread let go meanwhile. */
      unsigned long long Bit = 1ull << (Sig - 1);
      _aDeferredAt[Sig - 1].store(_NumDeferrals.fetch_add(1) + 1);
      _aTakenBy[Sig - 1].store(gettid());
      _Deferred.fetch_or(Bit);
      if (_NumHolding.load() > 0 || !(_Deferred.fetch_and(~Bit) & Bit)) {
        _Returned(Sig, Gen);
        _NumEnding.fetch_sub(1);
        errno = SavedErrno;
        return;
      }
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
    _NumEnding.fetch_sub(1);
  }
  errno = SavedErrno;
}

static void _OnFileSizeLimit(int Sig) {
  (void)Sig; /* the write past the limit fails with EFBIG instead */
}

void _SYS_HoldSignals(sigset_t* pOld) {
  sigset_t Sent;
  sigemptyset(&Sent);
  _AddSentSignals(&Sent);
  pthread_sigmask(SIG_BLOCK, &Sent, pOld);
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
    while (_NumEnding.load() > 0) {
      sched_yield();
    }
  }
}

/* Sends Sig, which a handler deferred, to the thread that took it (so a
 * wait it interrupted then sees what its handler does now), else, where
 * that thread is gone, to the process, and returns once a handler was done
 * with it: the next one is not sent before. It is not sent to the calling
 * thread alone, whose mask may hold it off for good (a worker that leaves
 * it to the main thread); the calling thread lets it through only while it
 * waits for it, and only where it took it first or no thread is left that
 * did. */
static void _SendDeferred(int Sig, const sigset_t* pOld) {
  /* Only this file's handler says when it is done (it returns, or the
   * program ends meanwhile); one the program set since is not waited for.
   * Looked at before sending: a handler that ends the program puts the
   * default back. */
  struct sigaction Now;
  int IsOurs = sigaction(Sig, NULL, &Now) == 0 && !(Now.sa_flags & SA_SIGINFO) &&
               Now.sa_handler == _OnSignal;
  /* The handler that deferred it may still be on its way out: only one
   * that begins after this sending tells that it was dealt with. */
  unsigned Gen = _aNumSent[Sig - 1].fetch_add(1) + 1;
  pid_t Taker = _aTakenBy[Sig - 1].load();
  int IsTakenHere = Taker == gettid();
  int IsSent = tgkill(getpid(), Taker, Sig) == 0;
  for (;;) {
    if (!IsSent) {
      /* The thread that took it is gone, or was on its way out, where a
       * signal sent to it is lost. Every other thread may hold it off
       * now: this one takes it then. */
      kill(getpid(), Sig);
      IsTakenHere = 1;
    }
    if (IsTakenHere) {
      sigset_t Mask = *pOld;
      sigdelset(&Mask, Sig);
      pthread_sigmask(SIG_SETMASK, &Mask, NULL);
    }
    while (IsOurs && (int)(Gen - _aSentReturned[Sig - 1].load()) > 0 &&
           (IsTakenHere || tgkill(getpid(), Taker, 0) == 0)) {
      sched_yield();
    }
    if (!IsOurs || (int)(Gen - _aSentReturned[Sig - 1].load()) <= 0 || IsTakenHere) {
      break;
    }
    IsSent = 0;
  }
  pthread_sigmask(SIG_SETMASK, pOld, NULL);
}

void _SYS_ReleaseSignals(const sigset_t* pOld) {
  _NumHolding.fetch_sub(1);
  unsigned long long Bits = _Deferred.exchange(0);
  pthread_sigmask(SIG_SETMASK, pOld, NULL);
  /* Those held back for this thread, in the order they came: a first one
   * that a control handler takes is handled before a second ends the
   * program, and the program ends by the first that ends it. */
  while (Bits != 0) {
    int First = 0;
    for (int Sig = 1; Sig <= 64; Sig++) {
      if ((Bits & (1ull << (Sig - 1))) &&
          (First == 0 || _aDeferredAt[Sig - 1].load() < _aDeferredAt[First - 1].load())) {
        First = Sig;
      }
    }
    Bits &= ~(1ull << (First - 1));
    _SendDeferred(First, pOld);
  }
  /* A handler that took one before the holder let go, but had not yet
   * left it to the holder, decides alone: the thread goes on only once it
   * did, as it would not have gone on past the signal without the hold. */
  while (_NumEnding.load() > 0) {
    sched_yield();
  }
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
