/*
 * SYS_SOCKET: the accept step of a server's loop, as both console servers
 * run it: a failure that comes back at once (no descriptor free for the
 * waiting connection) neither fills the output nor spins, and a listener
 * that can no longer work ends the loop.
 */
#include "socket/sys_socket.h"
#include "sys/sys.h"
#include "util/util.h"

#include <errno.h>
#include <string.h>

/* "Accept failed: ..." with its reason fits; a longer reason is cut. */
#define _LINE_SIZE 160

static void _TellFailure(const SYS_SOCKET_ACCEPT_RUN* pRun, int Error, const char* sWhatNow) {
  char acLine[_LINE_SIZE];
  UTIL_snprintf(acLine, sizeof(acLine), "Accept failed: %s (error %d). %s", strerror(Error), Error,
                sWhatNow);
  pRun->pfTell(acLine);
}

SYS_SOCKET SYS_SOCKET_AcceptOrPause(SYS_SOCKET_ACCEPT_RUN* pRun, SYS_SOCKET ListenSock,
                                    int TimeoutMs) {
  SYS_SOCKET Sock = SYS_SOCKET_Accept(ListenSock, TimeoutMs);
  int Error = errno;
  if (Sock >= 0 || Sock == SYS_SOCKET_ERR_WOULD_BLOCK) {
    if (pRun->NumFailed > 0) {
      char acLine[_LINE_SIZE];
      UTIL_snprintf(acLine, sizeof(acLine), "Accepting again after %u failed accepts",
                    pRun->NumFailed);
      pRun->pfTell(acLine);
      pRun->NumFailed = 0;
    }
    return Sock;
  }
  if (Sock != SYS_SOCKET_ERR_AGAIN) {
    _TellFailure(pRun, Error, "The listener cannot be used any more");
    return SYS_SOCKET_INVALID;
  }
  if (pRun->NumFailed++ == 0) {
    _TellFailure(pRun, Error, "Accepting again after a pause");
  }
  SYS_Sleep(SYS_SOCKET_ACCEPT_RETRY_MS);
  return SYS_SOCKET_ERR_AGAIN;
}
