/*
 * TrovikUSBWebServer: listener, probe check, tunnel mode and local mode.
 *
 * Lock order: the program lock, then the probe DLL's lock (TROVIKARM_Lock).
 * A tunnel request holds the program lock from the moment it has arrived
 * whole (or fills the send buffer) to its end, so only one browser request
 * talks to the probe at a time, and a browser that sends slowly holds
 * nobody up.
 */
#include "webserver.h"

#include "console/console.h"
#include "printf/printf.h"
#include "probedll.h"
#include "socket/sys_socket.h"
#include "status_site.h"
#include "tunnel_request.h"
#include "webs.h"

#include <atomic>
#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#define _LOOPBACK 0x7F000001u
#define _LISTEN_BACKLOG 30
#define _ACCEPT_WAIT_MS 1000
/* Idle accept waits in a row that end the program. */
#define _NUM_IDLE_WAITS 2
/* The same before the first connection of the browser the program opened:
 * a browser that starts cold on a busy machine takes seconds to connect,
 * and nothing else keeps the program up meanwhile. */
#define _NUM_IDLE_WAITS_FOR_BROWSER 30
#define _LOG_BUFFER_SIZE 2048
#define _LOG_MAX_FORMAT_LEN 4096
#define _URL_SIZE 128
/* How long a new browser connection may take to send its first bytes. The
 * probe is not involved yet, so waiting costs nothing but the thread. */
#define _FIRST_REQUEST_WAIT_MS 2000
/* How long a request may take to arrive whole, from its first byte (in
 * tunnel mode: time spent waiting for the browser, not for the probe). A
 * client that sends slowly, byte by byte, is cut off instead of holding a
 * thread, one of the local places or the probe for as long as it likes. */
#define _REQUEST_ARRIVAL_MS 5000
/* Waits for more browser bytes while a request runs; each ends in a poll
 * of the probe. */
#define _REQUEST_POLL_WAIT_MS 1
/* A tunnel request in which no byte moved either way for this long (a
 * probe that never completes, a browser that stalls) is cancelled, so it
 * cannot hold the program lock for ever. Also the time a send to a browser
 * may wait. */
#define _TUNNEL_STALL_MS 5000
/* A local connection that sends nothing for this long is closed. */
#define _LOCAL_IDLE_MS 5000
/* Local connections served at once; more get the engine's 503 page. */
#define _MAX_LOCAL_CONNECTIONS 16
#define _LOCAL_LINGER_MS 1000
/* Reading what a refused connection sent, so closing it does not reset
 * the 503 answer away. */
#define _REFUSE_DRAIN_MS 500

/* A connection the engine serves. pConnInfo of its callbacks. */
typedef struct {
  SYS_SOCKET Sock;
  const U8* pPreRead; /* bytes of the first request read before the engine took over */
  U32 NumPreRead;
  U32 NumSends;     /* the engine sends only once a request has arrived whole ... */
  U32 NumSendsSeen; /* ... so a send since the last receive means a new request */
  int IsArriving;   /* a byte of the request being read has arrived */
  U64 ArrivalStart; /* ticks of that byte */
} _WEBS_CONN;

/* OpenerStatus until the opener has ended. */
#define _OPENER_RUNNING INT_MIN

typedef struct {
  SITE_PROBE_STATE Probe; /* lock and the flags the status page reads */
  int NumActive;          /* browser connections being served */
  SYS_SOCKET ListenSock;
  std::atomic<int> StopLocal; /* set by the main thread, read by the connection threads */
  /* How the browser's opener ended (SYS_SHELL_OPEN_END), set by the thread
   * that reaps it. Lock-free: that thread may tell it while the program
   * ends, after the program lock is gone. */
  std::atomic<int> OpenerStatus;
  int IsListenerLost; /* the listener failed for good: the program ends with 1 */
} _PROGRAM_STATE;

static _PROGRAM_STATE _State = {{NULL, 0, 0}, 0, SYS_SOCKET_INVALID, 0, _OPENER_RUNNING, 0};

/* When the accept loop of either mode ends the program. */
typedef struct {
  int NumIdle;         /* accept waits in a row that ended without a socket while none was active */
  int IsBrowserOpened; /* the opener started, so a browser is on its way */
  int HasConnected;    /* a connection was accepted */
  SYS_SOCKET_ACCEPT_RUN Accept; /* its run of accepts that failed for a passing reason */
} _IDLE_RULE;

/*********************************************************************
 * Log
 */
static void _Log(const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

static void _Log(const char* sFormat, ...) {
  char acLine[_LOG_BUFFER_SIZE];
  if (sFormat == NULL || strnlen(sFormat, _LOG_MAX_FORMAT_LEN) >= _LOG_MAX_FORMAT_LEN) {
    return;
  }
  va_list Args;
  va_start(Args, sFormat);
  PRINTF_vsnprintf(acLine, sizeof(acLine), sFormat, Args);
  va_end(Args);
  /* One write per line, so lines of several threads do not mix. */
  flockfile(stdout);
  fputs(acLine, stdout);
  fputc('\n', stdout);
  fflush(stdout);
  funlockfile(stdout);
}

/* The library's texts are echoed as input is: they come from outside. */
static void SYS_STDCALL _OnProbeLog(const char* sText) {
  char acEcho[CONSOLE_ECHO_LINES_SIZE];
  _Log("%s", CONSOLE_EchoLines(acEcho, sizeof(acEcho), sText));
}

static void SYS_STDCALL _OnProbeError(const char* sText) {
  char acEcho[CONSOLE_ECHO_LINES_SIZE];
  _Log("ERROR: %s", CONSOLE_EchoLines(acEcho, sizeof(acEcho), sText));
}

static void _ChangeActive(int Delta) {
  SYS_MUTEX_Lock(_State.Probe.pLock, SYS_INFINITE);
  _State.NumActive += Delta;
  SYS_MUTEX_Unlock(_State.Probe.pLock);
}

static int _GetActive(void) {
  SYS_MUTEX_Lock(_State.Probe.pLock, SYS_INFINITE);
  int n = _State.NumActive;
  SYS_MUTEX_Unlock(_State.Probe.pLock);
  return n;
}

static void _WaitUntilNoneActive(void) {
  while (_GetActive() > 0) {
    SYS_Sleep(1);
  }
}

static void _FormatUrl(char* sUrl, unsigned Size) {
  PRINTF_snprintf(sUrl, Size, "%s:%u", "http://localhost", (unsigned)WEBSERVER_PORT);
}

static void _OnOpenerEnd(void* pContext, int Status) {
  (void)pContext;
  _State.OpenerStatus = Status;
}

/* 1 when the opener started; how it ends goes to _State.OpenerStatus. */
static int _OpenBrowser(void) {
  char acUrl[_URL_SIZE];
  _FormatUrl(acUrl, sizeof(acUrl));
  if (SYS_ShellOpenEx(acUrl, _OnOpenerEnd, NULL) != 0) {
    _Log("Failed to open the browser at %s", acUrl);
    return 0;
  }
  return 1;
}

/* An opener that failed (xdg-open without a browser ends with 3) sent no
 * browser: no one is known to be coming from then on. One that ended with
 * 0 may have handed the address to a browser that already runs, so the
 * wait for it goes on. Looked at after every accept wait until the first
 * connection, whenever the opener ended. */
static void _NoteOpenerEnd(_IDLE_RULE* pRule) {
  if (!pRule->IsBrowserOpened || pRule->HasConnected) {
    return;
  }
  int Status = _State.OpenerStatus;
  if (Status == _OPENER_RUNNING || Status == 0) {
    return;
  }
  char acUrl[_URL_SIZE];
  _FormatUrl(acUrl, sizeof(acUrl));
  if (Status > 0) {
    _Log("Failed to open the browser at %s (the opener ended with status %d)", acUrl, Status);
  } else {
    _Log("Failed to open the browser at %s (signal %d ended the opener)", acUrl, -Status);
  }
  pRule->IsBrowserOpened = 0;
}

static void _CountConnection(_IDLE_RULE* pRule) {
  _NoteOpenerEnd(pRule);
  pRule->NumIdle = 0;
  pRule->HasConnected = 1;
}

/* An accept wait that ended without a socket; 1 when it ends the program.
 * Without an opened browser no one is known to be coming, so the short
 * rule holds from the start, or from the opener's failure on. */
static int _CountIdleWait(_IDLE_RULE* pRule) {
  _NoteOpenerEnd(pRule);
  if (_GetActive() > 0) {
    pRule->NumIdle = 0;
    return 0;
  }
  pRule->NumIdle++;
  if (pRule->HasConnected || !pRule->IsBrowserOpened) {
    return pRule->NumIdle >= _NUM_IDLE_WAITS;
  }
  if (pRule->NumIdle == _NUM_IDLE_WAITS) {
    char acUrl[_URL_SIZE];
    _FormatUrl(acUrl, sizeof(acUrl));
    _Log("Waiting up to %u s for the browser to connect to %s",
         (unsigned)(_NUM_IDLE_WAITS_FOR_BROWSER * _ACCEPT_WAIT_MS / 1000), acUrl);
  }
  return pRule->NumIdle >= _NUM_IDLE_WAITS_FOR_BROWSER;
}

/* What the accept loop tells, in the log. */
static void _TellAcceptLine(const char* sLine) {
  _Log("%s", sLine);
}

/* An accept that ended without a new socket and without a time-out;
 * 1 when the listener can no longer work and the accept loop is to end.
 * After a passing failure a client waits in the queue, so it is not idle
 * time. */
static int _OnAcceptFailed(_IDLE_RULE* pRule, SYS_SOCKET Result) {
  if (Result != SYS_SOCKET_ERR_AGAIN) {
    _State.IsListenerLost = 1;
    return 1;
  }
  pRule->NumIdle = 0;
  return 0;
}

/* The end of either mode's accept loop. */
static void _CloseListener(void) {
  _Log("Closed listener. Shutdown");
  SYS_SOCKET_Close(_State.ListenSock);
  _State.ListenSock = SYS_SOCKET_INVALID;
}

static SYS_SOCKET _CreateListener(void) {
  SYS_SOCKET Sock = SYS_SOCKET_OpenTCP();
  if (Sock == SYS_SOCKET_INVALID) {
    _Log("Failed to put socket into listener state");
    _Log("No socket: %s", strerror(errno));
    return SYS_SOCKET_INVALID;
  }
  if (SYS_SOCKET_ListenAtTCPAddr(Sock, _LOOPBACK, WEBSERVER_PORT, _LISTEN_BACKLOG) != 0) {
    int Error = errno;
    _Log("Failed to put socket into listener state");
    if (Error == EADDRINUSE) {
      _Log("Port %u of 127.0.0.1 is taken, most likely by another TrovikUSBWebServer; "
           "the browser is opened on it.",
           (unsigned)WEBSERVER_PORT);
    } else {
      _Log("Port %u of 127.0.0.1: %s", (unsigned)WEBSERVER_PORT, strerror(Error));
    }
    SYS_SOCKET_Close(Sock);
    return SYS_SOCKET_INVALID;
  }
  return Sock;
}

/*********************************************************************
 * Tunnel mode
 */
static void _StoreU16LE(U8* p, U16 v) {
  p[0] = (U8)v;
  p[1] = (U8)(v >> 8);
}

/* Every exchange with the probe holds its lock, also the cancel: the
 * program lock keeps other browser requests out, but not the probe DLL's
 * other users. */
static int _CancelOnProbe(void) {
  U8 abCmd[2];
  U8 Answer;
  _StoreU16LE(abCmd, WEBSERVER_CMD_CANCEL);
  TROVIKARM_Lock();
  int r = TROVIKARM_CommunicateEx(abCmd, sizeof(abCmd), &Answer, 1, 1);
  TROVIKARM_Unlock();
  return r < 0 ? -1 : 0;
}

/* Cancels the request of a thread that holds the program lock. A probe that
 * does not even take the cancel is gone (its USB link is lost): later
 * browsers get the status page that says so instead of an empty reply. */
static void _CancelRequest(unsigned Id) {
  if (_CancelOnProbe() < 0 && _State.Probe.IsTunnelGranted) {
    _Log("Socket %u: Trovik does not answer. Serving the status page from now on", Id);
    _State.Probe.IsTunnelGranted = 0;
    _State.Probe.IsProbeOpen = 0;
  }
}

static int _Reserve(void) {
  U8 abCmd[2];
  U8 abAnswer[4];
  _StoreU16LE(abCmd, WEBSERVER_CMD_RESERVE);
  TROVIKARM_Lock();
  int r = TROVIKARM_CommunicateEx(abCmd, sizeof(abCmd), abAnswer, sizeof(abAnswer), 1);
  TROVIKARM_Unlock();
  if (r < 0) {
    return -1;
  }
  return UTIL_LoadU32LE(abAnswer) == 0 ? 0 : -1;
}

/* Sends every byte; -1 when the browser is gone or took nothing for the
 * stall time. */
static int _SendToBrowser(SYS_SOCKET Sock, const U8* p, U32 NumBytes) {
  while (NumBytes > 0) {
    int r = SYS_SOCKET_Send(Sock, p, (int)NumBytes);
    if (r <= 0) {
      return -1;
    }
    p += r;
    NumBytes -= (U32)r;
  }
  return 0;
}

typedef enum { _XCHG_OK, _XCHG_PROBE_FAILED, _XCHG_BROWSER_GONE } _XCHG_RESULT;

/* One data exchange: the record with n browser bytes out, the answer and
 * its reply bytes in, forwarded to the browser in pieces of the reply
 * buffer. An answer is read to its end even when the browser is gone, so
 * the probe link stays in step. */
static _XCHG_RESULT _Exchange(SYS_SOCKET Sock, U8* pSend, U32 n, U8* pReply, U16* pStatus,
                              U16* pDelay, U32* pNumReplied) {
  U8 abAnswer[WEBSERVER_DATA_ANSWER_SIZE];
  _XCHG_RESULT Result = _XCHG_OK;
  _StoreU16LE(pSend, WEBSERVER_CMD_DATA);
  UTIL_StoreU32LE(pSend + 2, n);
  *pNumReplied = 0;
  TROVIKARM_Lock();
  int r = TROVIKARM_CommunicateEx(pSend, (int)(n + WEBSERVER_DATA_HEADER_SIZE), abAnswer,
                                  sizeof(abAnswer), 1);
  if (r < 0) {
    TROVIKARM_Unlock();
    return _XCHG_PROBE_FAILED;
  }
  *pStatus = UTIL_LoadU16LE(abAnswer);
  *pDelay = UTIL_LoadU16LE(abAnswer + 2);
  U32 m = UTIL_LoadU32LE(abAnswer + 4);
  if (m) {
    _Log("Socket %u: Browser <- Trovik: %u bytes", (unsigned)Sock, (unsigned)m);
  }
  while (m > 0) {
    U32 Piece = m < WEBSERVER_TUNNEL_BUFFER_SIZE ? m : WEBSERVER_TUNNEL_BUFFER_SIZE;
    if (TROVIKARM_CommunicateEx(NULL, 0, pReply, (int)Piece, 0) < 0) {
      Result = _XCHG_PROBE_FAILED;
      break;
    }
    if (Result == _XCHG_OK && _SendToBrowser(Sock, pReply, Piece) < 0) {
      Result = _XCHG_BROWSER_GONE;
    }
    *pNumReplied += Piece;
    m -= Piece;
  }
  TROVIKARM_Unlock();
  return Result;
}

typedef enum { _ARRIVED, _ARRIVED_NOTHING, _ARRIVED_LATE, _ARRIVED_BAD } _ARRIVAL;

/* Collects the browser's request without the program lock, until it is
 * whole or fills the buffer. *pNumBytes gets the bytes collected,
 * *pArrivalUs the time it took from the first byte. */
static _ARRIVAL _CollectRequest(SYS_SOCKET Sock, U8* pBuffer, U32 BufferSize, TUNREQ* pReq,
                                U32* pNumBytes, U64* pArrivalUs) {
  U32 n = 0;
  *pNumBytes = 0;
  if (SYS_SOCKET_IsReadable(Sock, _FIRST_REQUEST_WAIT_MS) <= 0) {
    return _ARRIVED_NOTHING;
  }
  U64 Start = SYS_TIME_GetTicks();
  for (;;) {
    int Got = SYS_SOCKET_Receive(Sock, pBuffer + n, (int)(BufferSize - n));
    if (Got <= 0) {
      return _ARRIVED_NOTHING;
    }
    TUNREQ_RESULT r = TUNREQ_Feed(pReq, pBuffer + n, (U32)Got);
    n += (U32)Got;
    *pNumBytes = n;
    *pArrivalUs = SYS_TIME_GetUsSince(Start);
    /* A body may be larger than the buffer, the header may not. */
    if (r == TUNREQ_BAD || (n == BufferSize && !TUNREQ_HasHeader(pReq))) {
      return _ARRIVED_BAD;
    }
    if (r == TUNREQ_COMPLETE || n == BufferSize) {
      return _ARRIVED;
    }
    const U64 LimitUs = (U64)_REQUEST_ARRIVAL_MS * 1000;
    for (;;) {
      *pArrivalUs = SYS_TIME_GetUsSince(Start);
      if (*pArrivalUs >= LimitUs) {
        return _ARRIVED_LATE;
      }
      int Ready = SYS_SOCKET_IsReadable(Sock, (int)((LimitUs - *pArrivalUs + 999) / 1000));
      if (Ready < 0) {
        return _ARRIVED_NOTHING;
      }
      if (Ready > 0) {
        break;
      }
    }
  }
}

/* Local mode's engine, which tunnel mode falls back on. */
static void _ServeStatusSite(SYS_SOCKET Sock, const U8* pPreRead, U32 NumPreRead);
static void _CloseLocal(SYS_SOCKET Sock);
static void _PrepareStatusSite(void);

static int SYS_STDCALL _HandleBrowser(void* pContext) {
  SYS_SOCKET Sock = (SYS_SOCKET)(intptr_t)pContext;
  unsigned Id = (unsigned)Sock;
  _Log("Socket %u: Opened", Id);
  U8* pSend = (U8*)SYS_MEM_AllocEx(WEBSERVER_TUNNEL_BUFFER_SIZE, "Tunnel send buffer");
  U8* pReply = (U8*)SYS_MEM_AllocEx(WEBSERVER_TUNNEL_BUFFER_SIZE, "Tunnel reply buffer");
  U8* pData = pSend ? pSend + WEBSERVER_DATA_HEADER_SIZE : NULL;
  const U32 DataSize = WEBSERVER_TUNNEL_BUFFER_SIZE - WEBSERVER_DATA_HEADER_SIZE;
  int InRequest = 0;
  int IsStatusSite = 0;
  U16 Delay = 0;
  U32 LastMoveMs = 0;
  U32 n = 0;
  U64 ArrivalUs = 0;
  TUNREQ Req;
  /* The header has to fit the send buffer: the probe is taken only for a
   * request whose framing is known. */
  TUNREQ_Init(&Req, DataSize);
  SYS_SOCKET_SetSendTimeout(Sock, _TUNNEL_STALL_MS);
  _ARRIVAL Arrival = _ARRIVED_NOTHING;
  if (pSend && pReply) {
    Arrival = _CollectRequest(Sock, pData, DataSize, &Req, &n, &ArrivalUs);
  }
  if (Arrival == _ARRIVED_LATE) {
    _Log("Socket %u: Request incomplete after %u ms", Id, (unsigned)_REQUEST_ARRIVAL_MS);
  } else if (Arrival == _ARRIVED_BAD) {
    _Log("Socket %u: Malformed request", Id);
  } else if (Arrival == _ARRIVED) {
    _Log("Socket %u: New request started", Id);
    SYS_MUTEX_Lock(_State.Probe.pLock, SYS_INFINITE);
    InRequest = 1;
    IsStatusSite = !_State.Probe.IsTunnelGranted;
    LastMoveMs = SYS_TIME_GetMs();
  }
  int IsWhole = TUNREQ_Feed(&Req, NULL, 0) == TUNREQ_COMPLETE;
  while (InRequest && !IsStatusSite) {
    if (n) {
      _Log("Socket %u: Browser -> Trovik: %u bytes", Id, (unsigned)n);
    }
    U16 Status = 0;
    U32 NumReplied = 0;
    _XCHG_RESULT x = _Exchange(Sock, pSend, n, pReply, &Status, &Delay, &NumReplied);
    if (x == _XCHG_PROBE_FAILED) {
      _Log("Socket %u: Communication with Trovik failed. Cancelling request on Trovik side", Id);
      _CancelRequest(Id);
      Delay = 0;
      break;
    }
    if (x == _XCHG_BROWSER_GONE && Status != WEBSERVER_STATUS_COMPLETE) {
      _Log("Socket %u: Browser communication breakdown in the middle HTTP request. Cancelling "
           "request on Trovik side",
           Id);
      _CancelRequest(Id);
      Delay = 0;
      break;
    }
    if (Status == WEBSERVER_STATUS_COMPLETE) {
      _Log("Socket %u: Request complete", Id);
      break;
    }
    if (n || NumReplied) {
      LastMoveMs = SYS_TIME_GetMs();
    } else if (SYS_TIME_GetMs() - LastMoveMs >= _TUNNEL_STALL_MS) {
      _Log("Socket %u: Request stalled for %u ms. Cancelling request on Trovik side", Id,
           (unsigned)_TUNNEL_STALL_MS);
      _CancelRequest(Id);
      Delay = 0;
      break;
    }
    /* More of the request (one larger than the buffer), or bytes behind it. */
    U64 WaitStart = SYS_TIME_GetTicks();
    int r = SYS_SOCKET_IsReadable(Sock, _REQUEST_POLL_WAIT_MS);
    n = 0;
    if (r > 0) {
      int Got = SYS_SOCKET_Receive(Sock, pData, (int)DataSize);
      r = Got > 0 ? 1 : -1;
      n = Got > 0 ? (U32)Got : 0;
    }
    if (r < 0) {
      _Log("Socket %u: Browser communication breakdown in the middle HTTP request. Cancelling "
           "request on Trovik side",
           Id);
      _CancelRequest(Id);
      Delay = 0;
      break;
    }
    if (!IsWhole) {
      /* Only the time spent waiting for the browser counts, not the
       * probe's: a large request goes at the probe's pace. */
      ArrivalUs += SYS_TIME_GetUsSince(WaitStart);
      TUNREQ_RESULT Framing = TUNREQ_Feed(&Req, pData, n);
      IsWhole = Framing == TUNREQ_COMPLETE;
      if (Framing == TUNREQ_BAD) {
        _Log("Socket %u: Malformed request. Cancelling request on Trovik side", Id);
      } else if (!IsWhole && ArrivalUs >= (U64)_REQUEST_ARRIVAL_MS * 1000) {
        _Log("Socket %u: Request incomplete after %u ms. Cancelling request on Trovik side", Id,
             (unsigned)_REQUEST_ARRIVAL_MS);
      } else {
        continue;
      }
      _CancelRequest(Id);
      Delay = 0;
      break;
    }
  }
  if (InRequest) {
    SYS_MUTEX_Unlock(_State.Probe.pLock);
  }
  if (IsStatusSite) {
    /* The probe went away while this request arrived. */
    _ServeStatusSite(Sock, pData, n);
    _Log("Socket %u: Closed", Id);
    _CloseLocal(Sock);
  } else {
    if (Delay) {
      SYS_Sleep(Delay);
    }
    _Log("Socket %u: Closed", Id);
    SYS_SOCKET_Close(Sock);
  }
  SYS_MEM_Free(pSend);
  SYS_MEM_Free(pReply);
  _ChangeActive(-1);
  return 0;
}

static void _StartThread(SYS_THREAD_FUNC pfThread, SYS_SOCKET Sock, const char* sName) {
  /* Counted before the thread runs, so an accept wait that ends meanwhile
   * does not count as idle. */
  _ChangeActive(1);
  SYS_HANDLE hThread = SYS_THREAD_Create(pfThread, (void*)(intptr_t)Sock, NULL, sName, 0);
  if (hThread == NULL) {
    SYS_SOCKET_Close(Sock);
    _ChangeActive(-1);
    return;
  }
  SYS_CloseHandle(hThread);
}

static void _RunTunnelServer(int IsBrowserOpened) {
  _IDLE_RULE Rule = {0, IsBrowserOpened, 0, {_TellAcceptLine, 0}};
  _PrepareStatusSite();
  for (;;) {
    SYS_SOCKET Sock = SYS_SOCKET_AcceptOrPause(&Rule.Accept, _State.ListenSock, _ACCEPT_WAIT_MS);
    if (Sock >= 0) {
      _CountConnection(&Rule);
      _StartThread(_HandleBrowser, Sock, "HandleBrowser");
      continue;
    }
    if (Sock != SYS_SOCKET_ERR_WOULD_BLOCK) {
      if (_OnAcceptFailed(&Rule, Sock)) {
        break;
      }
      continue;
    }
    if (_CountIdleWait(&Rule)) {
      break;
    }
  }
  _CloseListener();
  /* The probe is closed after this; no thread may still use it. */
  _WaitUntilNoneActive();
}

/*********************************************************************
 * Local mode
 */
static int _IP_Send(const void* pData, int NumBytes, void* pConnInfo) {
  _WEBS_CONN* pConn = (_WEBS_CONN*)pConnInfo;
  pConn->NumSends++;
  return SYS_SOCKET_Send(pConn->Sock, pData, NumBytes);
}

static int _IP_Receive(void* pBuffer, int BufferSize, void* pConnInfo) {
  _WEBS_CONN* pConn = (_WEBS_CONN*)pConnInfo;
  if (pConn->NumPreRead > 0) {
    U32 n = pConn->NumPreRead < (U32)BufferSize ? pConn->NumPreRead : (U32)BufferSize;
    memcpy(pBuffer, pConn->pPreRead, n);
    pConn->pPreRead += n;
    pConn->NumPreRead -= n;
    return (int)n;
  }
  if (pConn->NumSends != pConn->NumSendsSeen) {
    pConn->NumSendsSeen = pConn->NumSends;
    pConn->IsArriving = 0;
  }
  U32 StartMs = SYS_TIME_GetMs();
  for (;;) {
    if (_State.StopLocal) {
      return -1;
    }
    if (pConn->IsArriving &&
        SYS_TIME_GetUsSince(pConn->ArrivalStart) >= (U64)_REQUEST_ARRIVAL_MS * 1000) {
      return -1;
    }
    int r = SYS_SOCKET_IsReadable(pConn->Sock, 10);
    if (r > 0) {
      break;
    }
    if (r < 0 || SYS_TIME_GetMs() - StartMs >= _LOCAL_IDLE_MS) {
      return -1;
    }
  }
  int n = SYS_SOCKET_Receive(pConn->Sock, pBuffer, BufferSize);
  if (n > 0 && !pConn->IsArriving) {
    pConn->IsArriving = 1;
    pConn->ArrivalStart = SYS_TIME_GetTicks();
  }
  return n;
}

static void* _Alloc(uint32_t NumBytes) {
  return SYS_MEM_AllocEx(NumBytes, "WEBS connection");
}

static const WEBS_IP_API _IP_API = {_IP_Send, _IP_Receive};
static const WEBS_SYS_API _SYS_API = {_Alloc, SYS_MEM_Free};

static void _CloseLocal(SYS_SOCKET Sock) {
  SYS_SOCKET_SetLinger(Sock, _LOCAL_LINGER_MS);
  SYS_SOCKET_Close(Sock);
}

/* Serves the status site on a connection until it is to be closed; the
 * first bytes may have been read already. */
static void _ServeStatusSite(SYS_SOCKET Sock, const U8* pPreRead, U32 NumPreRead) {
  _WEBS_CONN Conn;
  memset(&Conn, 0, sizeof(Conn));
  Conn.Sock = Sock;
  Conn.pPreRead = pPreRead;
  Conn.NumPreRead = NumPreRead;
  WEBS_CONTEXT Context;
  SYS_SOCKET_SetSendTimeout(Sock, _LOCAL_IDLE_MS);
  WEBS_Init(&Context, &_IP_API, &_SYS_API, &SITE_FS_API, &SITE_Application);
  WEBS_ProcessConnection(&Context, &Conn, NULL);
}

static int SYS_STDCALL _WebsClientThread(void* pContext) {
  SYS_SOCKET Sock = (SYS_SOCKET)(intptr_t)pContext;
  _ServeStatusSite(Sock, NULL, 0);
  _CloseLocal(Sock);
  _ChangeActive(-1);
  return 0;
}

/* A connection above the cap: the engine without a file system answers
 * 503 at once. */
static void _RefuseConnection(SYS_SOCKET Sock) {
  WEBS_CONTEXT Context;
  _WEBS_CONN Conn;
  memset(&Conn, 0, sizeof(Conn));
  Conn.Sock = Sock;
  char acDiscard[256];
  SYS_SOCKET_SetSendTimeout(Sock, _REFUSE_DRAIN_MS);
  WEBS_Init(&Context, &_IP_API, &_SYS_API, NULL, &SITE_Application);
  WEBS_ProcessConnection(&Context, &Conn, NULL);
  U32 StartMs = SYS_TIME_GetMs();
  while (SYS_TIME_GetMs() - StartMs < _REFUSE_DRAIN_MS && SYS_SOCKET_IsReadable(Sock, 50) > 0 &&
         SYS_SOCKET_Receive(Sock, acDiscard, sizeof(acDiscard)) > 0) {
  }
  _CloseLocal(Sock);
}

/* The engine's configuration is process-wide: it is set here, before any
 * connection thread runs, so the threads' own WEBS_Init calls only read it.
 * Tunnel mode needs it too, for when the probe goes away. */
static void _PrepareStatusSite(void) {
  SITE_SetProbeState(&_State.Probe);
  WEBS_SetFileInfoCallback(SITE_GetFileInfo);
  WEBS_SetCompressedSuffix(".gz", 0);
  WEBS_CONTEXT Defaults;
  WEBS_Init(&Defaults, &_IP_API, &_SYS_API, &SITE_FS_API, &SITE_Application);
}

static void _RunLocalServer(void) {
  _IDLE_RULE Rule = {0, _OpenBrowser(), 0, {_TellAcceptLine, 0}};
  _PrepareStatusSite();
  while (!_State.StopLocal) {
    SYS_SOCKET Sock = SYS_SOCKET_AcceptOrPause(&Rule.Accept, _State.ListenSock, _ACCEPT_WAIT_MS);
    if (Sock == SYS_SOCKET_ERR_WOULD_BLOCK) {
      if (_CountIdleWait(&Rule)) {
        _State.StopLocal = 1;
      }
      continue;
    }
    if (Sock < 0) {
      if (_OnAcceptFailed(&Rule, Sock)) {
        break;
      }
      continue;
    }
    _CountConnection(&Rule);
    if (_GetActive() >= _MAX_LOCAL_CONNECTIONS) {
      _RefuseConnection(Sock);
      continue;
    }
    _StartThread(_WebsClientThread, Sock, "WEBS_CLIENT");
  }
  _CloseListener();
  _WaitUntilNoneActive();
}

/*********************************************************************
 * Main sequence
 */
static void _PrintBanner(void) {
  _Log("Kelvane Trovik USB Web Server");
  _Log("Compiled %s %s", __DATE__, __TIME__);
  _Log("Gives the browser on this machine the web pages of a Trovik probe.");
  _Log("Copyright (c) Kelvane Systems. All rights reserved.");
  _Log("------------------------------------------------------------ \n");
}

int WEBSERVER_Main(void) {
  _PrintBanner();
  _State.Probe.pLock = SYS_MUTEX_Create(NULL);
  _State.ListenSock = _CreateListener();
  if (_State.ListenSock == SYS_SOCKET_INVALID) {
    /* Most likely another instance serves the port: show its pages. This
     * one served nothing, which its exit code says. */
    _OpenBrowser();
    SYS_MUTEX_Delete(&_State.Probe.pLock);
    return 1;
  }
  int IsTunnel = 0;
  int IsOpened = 0;
  /* Without the probe DLL every export's thunk answers 0, which would read
   * as an open probe; load it first. */
  if (PROBEDLL_Load(1) == 0) {
    const char* sError = TROVIK_OpenEx(_OnProbeLog, _OnProbeError);
    if (sError == NULL) {
      IsOpened = 1;
      SYS_MUTEX_Lock(_State.Probe.pLock, SYS_INFINITE);
      _State.Probe.IsProbeOpen = 1;
      SYS_MUTEX_Unlock(_State.Probe.pLock);
      TROVIK_SetWarnOutHandler(_OnProbeLog);
      if (TROVIK_EMU_HasCapEx(WEBSERVER_CAP_WEB_TUNNEL)) {
        if (_Reserve() == 0) {
          SYS_MUTEX_Lock(_State.Probe.pLock, SYS_INFINITE);
          _State.Probe.IsTunnelGranted = 1;
          SYS_MUTEX_Unlock(_State.Probe.pLock);
          IsTunnel = 1;
        } else {
          _Log("Failed to allocate resources in Trovik");
        }
      }
    } else {
      char acEcho[CONSOLE_ECHO_LINES_SIZE];
      _Log("Failed to open connection to Trovik: %s",
           CONSOLE_EchoLines(acEcho, sizeof(acEcho), sError));
    }
  }
  if (IsTunnel) {
    _RunTunnelServer(_OpenBrowser());
  } else {
    _RunLocalServer();
  }
  /* Also after the probe went away: the DLL frees what the open took. */
  if (IsOpened) {
    TROVIK_Close();
  }
  if (_State.ListenSock != SYS_SOCKET_INVALID) {
    SYS_SOCKET_Close(_State.ListenSock);
    _State.ListenSock = SYS_SOCKET_INVALID;
  }
  SYS_MUTEX_Delete(&_State.Probe.pLock);
  /* A listener lost for good is a failure; every other end is the idle
   * end the program is made for. */
  return _State.IsListenerLost ? 1 : 0;
}
