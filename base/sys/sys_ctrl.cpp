/*
 * SYS: console control events from the system's termination signals.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <signal.h>
#include <string.h>

static SYS_CTRL_HANDLER volatile _pfCtrlHandler;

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
    /* Not handled: the signal's own ending, as without a handler. */
    signal(Sig, SIG_DFL);
    raise(Sig);
  }
  errno = SavedErrno;
}

int SYS_SetConsoleCtrlHandler(SYS_CTRL_HANDLER pfHandler) {
  static const int aSignals[] = {SIGINT, SIGTERM, SIGHUP};
  _pfCtrlHandler = pfHandler;
  struct sigaction Action;
  memset(&Action, 0, sizeof(Action));
  Action.sa_handler = pfHandler ? _OnSignal : SIG_DFL;
  sigemptyset(&Action.sa_mask);
  /* No SA_RESTART: a wait in progress returns so its loop sees the flag. */
  for (int Sig : aSignals) {
    if (sigaction(Sig, &Action, NULL) != 0) {
      return -1;
    }
  }
  return 0;
}
