/*
 * SYS: console control events from the system's termination signals.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <mutex>
#include <signal.h>
#include <string.h>

static SYS_CTRL_HANDLER volatile _pfCtrlHandler;
/* Set once the termination signals remove the pending replacements: they
 * keep this file's handler even without a control handler. */
static volatile sig_atomic_t _IsCleanupArmed;

static const int _aTermSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

static void _OnSignal(int Sig) {
  int SavedErrno = errno;
  SYS_CTRL_HANDLER pf = _pfCtrlHandler;
  if (pf == NULL || pf(_EventOfSignal(Sig)) == 0) {
    /* Not handled: the signal's own ending, as without a handler, with no
     * half-written new file left beside its target. */
    _SYS_RemovePendingReplacements();
    signal(Sig, SIG_DFL);
    raise(Sig);
  }
  errno = SavedErrno;
}

static void _OnFileSizeLimit(int Sig) {
  (void)Sig; /* the write past the limit fails with EFBIG instead */
}

void _SYS_ArmTerminationCleanup(void) {
  static std::once_flag _Once;
  std::call_once(_Once, [] {
    struct sigaction Action;
    memset(&Action, 0, sizeof(Action));
    sigemptyset(&Action.sa_mask);
    Action.sa_handler = _OnSignal;
    _IsCleanupArmed = 1;
    /* A signal the process ignores or handles itself stays as it is. */
    for (int Sig : _aTermSignals) {
      struct sigaction Old;
      if (sigaction(Sig, NULL, &Old) == 0 && !(Old.sa_flags & SA_SIGINFO) &&
          Old.sa_handler == SIG_DFL) {
        sigaction(Sig, &Action, NULL);
      }
    }
    /* Caught rather than ignored: a program this one starts gets the
     * default back. */
    struct sigaction Old;
    Action.sa_handler = _OnFileSizeLimit;
    Action.sa_flags = SA_RESTART;
    if (sigaction(SIGXFSZ, NULL, &Old) == 0 && !(Old.sa_flags & SA_SIGINFO) &&
        Old.sa_handler == SIG_DFL) {
      sigaction(SIGXFSZ, &Action, NULL);
    }
  });
}

/* Where this code is part of a library that a host loads and lets go again,
 * no signal may be left leading into it once it is gone: the handlers it
 * installed are given back to the default when it is unloaded (and at the
 * end of a program, which is no loss). */
static struct _Disarm {
  ~_Disarm() {
    _IsCleanupArmed = 0;
    for (int Sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
      struct sigaction Now;
      if (sigaction(Sig, NULL, &Now) == 0 && !(Now.sa_flags & SA_SIGINFO) &&
          (Now.sa_handler == _OnSignal || Now.sa_handler == _OnFileSizeLimit)) {
        signal(Sig, SIG_DFL);
      }
    }
  }
} _Disarmer;

int SYS_SetConsoleCtrlHandler(SYS_CTRL_HANDLER pfHandler) {
  _pfCtrlHandler = pfHandler;
  struct sigaction Action;
  memset(&Action, 0, sizeof(Action));
  Action.sa_handler = pfHandler || _IsCleanupArmed ? _OnSignal : SIG_DFL;
  sigemptyset(&Action.sa_mask);
  /* No SA_RESTART: a wait in progress returns so its loop sees the flag. */
  for (int Sig : _aTermSignals) {
    if (sigaction(Sig, &Action, NULL) != 0) {
      return -1;
    }
  }
  return 0;
}
