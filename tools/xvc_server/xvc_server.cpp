/*
 * XVC_SERVER: listener, client threads and request parsing (see xvc_server.h).
 */
#include "xvc_server.h"

#include "console/console.h"
#include "socket/sys_socket.h"
#include "sys/sys.h"

#include <atomic>
#include <errno.h>
#include <string.h>

#define _LOOPBACK_ADDR 0x7F000001u
#define _LISTEN_BACKLOG 1
#define _NS_PER_MS 1000000u /* period (ns) x speed (kHz) */

typedef struct {
  SYS_SOCKET Sock;
  U8 abRecv[XVC_RECV_BUFFER_SIZE];
  U8 abSend[XVC_SEND_BUFFER_SIZE];
  U32 NumBytesInBuffer; /* received, not yet consumed */
} CLIENT_CONTEXT;

static struct {
  SYS_SOCKET ListenSock;
  int IsStarted;
  U16 Port;
  int NumConnections;
  SYS_MUTEX pLock; /* the connection count, the slot and its holder's socket */
  XVC_CONN_SLOT Slot;
  SYS_SOCKET HolderSock; /* the slot holder's connection, valid while it holds the slot */
  SYS_HANDLE hSlotFreed; /* set each time a holder lets go of the slot */
  std::atomic<int> StopClients; /* set by XVC_SERVER_Stop, read by every client thread */
  XVC_SERVER_API Api;
  U32 PeriodInForce; /* ns; 0 until a speed was set */
  /* Under the lock: a ring of events, the oldest at FirstEvent. */
  XVC_EVENT aEvent[XVC_MAX_EVENTS];
  unsigned FirstEvent;
  unsigned NumEvents;
  /* The polling thread's: its run of failed accepts, and whether the
   * listener failed for good. */
  SYS_SOCKET_ACCEPT_RUN AcceptRun;
  int IsListenerLost;
} _Server = {SYS_SOCKET_INVALID, 0, 0,  0, NULL, {0, 0, 0, 0}, SYS_SOCKET_INVALID, NULL, 0,
             {NULL, NULL},       0, {}, 0, 0, {NULL, 0}, 0};

/* Under the lock. */
static void _PushEvent(int Kind, U32 IPAddr, U16 Port) {
  if (_Server.NumEvents == XVC_MAX_EVENTS) {
    _Server.FirstEvent = (_Server.FirstEvent + 1) % XVC_MAX_EVENTS;
    _Server.NumEvents--;
  }
  XVC_EVENT* p = &_Server.aEvent[(_Server.FirstEvent + _Server.NumEvents) % XVC_MAX_EVENTS];
  p->Kind = Kind;
  p->IPAddr = IPAddr;
  p->Port = Port;
  p->NumConnections = _Server.NumConnections;
  _Server.NumEvents++;
}

/*********************************************************************
 * Handlers
 */
static int _OnGetInfo(const U8* pArgs, U32* pNumBytes, U8* pSend, U32 SendSize) {
  (void)pArgs;
  *pNumBytes = 0;
  if (SendSize < XVC_INFO_LEN) {
    return XVC_END_CONNECTION;
  }
  memcpy(pSend, XVC_INFO_TEXT, XVC_INFO_LEN);
  return XVC_INFO_LEN;
}

/* Nearest whole kHz of a period, at least 1: a speed of 0 would ask the
 * probe for its automatic speed. */
static U32 _PeriodToKHz(U32 PeriodNs) {
  U32 KHz = (U32)(((U64)_NS_PER_MS + PeriodNs / 2) / PeriodNs);
  return KHz ? KHz : 1;
}

static int _OnSetTck(const U8* pArgs, U32* pNumBytes, U8* pSend, U32 SendSize) {
  if (*pNumBytes < 4) {
    *pNumBytes = 0;
    return 0;
  }
  *pNumBytes = 4;
  U32 Period = UTIL_LoadU32LE(pArgs);
  U32 Answer = Period;
  if (Period == 0) {
    /* Nothing to ask of the probe: the period in force when one is known. */
    if (_Server.PeriodInForce) {
      Answer = _Server.PeriodInForce;
    }
  } else if (_Server.Api.pfSetSpeed) {
    U32 KHz = _Server.Api.pfSetSpeed(_PeriodToKHz(Period));
    if (KHz) {
      Answer = (U32)(((U64)_NS_PER_MS + KHz / 2) / KHz);
      _Server.PeriodInForce = Answer;
    }
  }
  if (SendSize < 4) {
    return XVC_END_CONNECTION;
  }
  UTIL_StoreU32LE(pSend, Answer);
  return 4;
}

static int _OnShift(const U8* pArgs, U32* pNumBytes, U8* pSend, U32 SendSize) {
  U32 Avail = *pNumBytes;
  *pNumBytes = 0;
  if (Avail < 4) {
    return 0;
  }
  U32 NumBits = UTIL_LoadU32LE(pArgs);
  U64 NumVecBytes = ((U64)NumBits + 7) / 8; /* 64 bits: n near 2^32 must not wrap */
  U64 NumNeeded = 4 + 2 * NumVecBytes;
  /* A request that can never fit the receive buffer (behind at least the
   * name "shift" and its separator) would only stall the client. */
  if (NumNeeded > XVC_RECV_BUFFER_SIZE - 6 || NumVecBytes > SendSize) {
    return XVC_END_CONNECTION;
  }
  if (Avail < NumNeeded) {
    return 0;
  }
  *pNumBytes = (U32)NumNeeded;
  if (NumBits == 0) {
    return 0; /* consumed; nothing to answer */
  }
  const U8* pTMS = pArgs + 4;
  const U8* pTDI = pTMS + NumVecBytes;
  /* TDO garbage must never be answered as if the probe had shifted it. */
  if (_Server.Api.pfShift == NULL || _Server.Api.pfShift(pTDI, pSend, pTMS, NumBits) < 0) {
    return XVC_END_CONNECTION;
  }
  return (int)NumVecBytes;
}

static const XVC_COMMAND _aCommands[] = {
    {"getinfo", _OnGetInfo, {0, 0}},
    {"settck", _OnSetTck, {0, 0}},
    {"shift", _OnShift, {0, 0}},
    {NULL, NULL, {0, 0}},
};

static int _IsSpace(U8 c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

static int _IsNameEnd(U8 c) {
  return c == ':' || c == 0 || c == '\r' || c == '\n' || c == ' ';
}

int XVC_SERVER_ParseCommand(const U8* pData, U32 NumBytes, U32* pNumConsumed, U8* pSend,
                            U32 SendSize) {
  *pNumConsumed = 0;
  U32 i = 0;
  while (i < NumBytes && _IsSpace(pData[i])) {
    i++;
  }
  U32 NameStart = i;
  while (i < NumBytes && !_IsNameEnd(pData[i]) && i - NameStart < XVC_MAX_NAME_LEN) {
    i++;
  }
  U32 NameLen = i - NameStart;
  if (NameLen >= XVC_MAX_NAME_LEN) {
    return -1;
  }
  if (i >= NumBytes) {
    return 0; /* the separator has not arrived */
  }
  if (NameLen == 0) {
    return -1;
  }
  char acName[XVC_MAX_NAME_LEN];
  memcpy(acName, pData + NameStart, NameLen);
  acName[NameLen] = 0;
  const XVC_COMMAND* pCmd = _aCommands;
  while (pCmd->sName && UTIL_CompareStringNoCase(pCmd->sName, acName) != 0) {
    pCmd++;
  }
  if (pCmd->sName == NULL) {
    return -1;
  }
  U32 ArgsStart = i + 1; /* past the separator */
  U32 NumArgs = NumBytes - ArgsStart;
  int r = pCmd->pfHandler(pData + ArgsStart, &NumArgs, pSend, SendSize);
  if (r == XVC_END_CONNECTION) {
    return r;
  }
  if (r > 0 || NumArgs > 0) {
    *pNumConsumed = ArgsStart + NumArgs;
  }
  return r;
}

/*********************************************************************
 * Clients
 */
/* The socket's send time-out bounds each wait for room (XVC_SEND_TIMEOUT_MS). */
static int _SendAll(SYS_SOCKET Sock, const U8* pData, U32 NumBytes) {
  while (NumBytes) {
    int r = SYS_SOCKET_Send(Sock, pData, (int)NumBytes);
    if (r <= 0) {
      return -1;
    }
    /* A signal can cut a send short; the rest follows. */
    pData += r;
    NumBytes -= (U32)r;
  }
  return 0;
}

static int _ServiceClient(CLIENT_CONTEXT* pCtx) {
  if (pCtx->NumBytesInBuffer >= XVC_RECV_BUFFER_SIZE) {
    return -1;
  }
  /* One call waits up to XVC_POLL_MS (the socket's receive time-out) and
   * reads: a busy client costs no extra wait call per request. */
  int r = SYS_SOCKET_Receive(pCtx->Sock, pCtx->abRecv + pCtx->NumBytesInBuffer,
                             (int)(XVC_RECV_BUFFER_SIZE - pCtx->NumBytesInBuffer));
  if (r == SYS_SOCKET_ERR_WOULD_BLOCK) {
    return 0;
  }
  if (r <= 0) {
    return -1;
  }
  pCtx->NumBytesInBuffer += (U32)r;
  U32 Pos = 0;
  for (;;) {
    U32 NumConsumed;
    r = XVC_SERVER_ParseCommand(pCtx->abRecv + Pos, pCtx->NumBytesInBuffer - Pos, &NumConsumed,
                                pCtx->abSend, sizeof(pCtx->abSend));
    if (r == XVC_END_CONNECTION) {
      return -1;
    }
    if (NumConsumed == 0) {
      break;
    }
    if (r > 0 && _SendAll(pCtx->Sock, pCtx->abSend, (U32)r) != 0) {
      return -1;
    }
    Pos += NumConsumed;
  }
  if (Pos) {
    memmove(pCtx->abRecv, pCtx->abRecv + Pos, pCtx->NumBytesInBuffer - Pos);
    pCtx->NumBytesInBuffer -= Pos;
  }
  /* A full buffer that nothing could be taken from never makes progress. */
  return pCtx->NumBytesInBuffer >= XVC_RECV_BUFFER_SIZE ? -1 : 0;
}

/* 1 when Sock took the slot, 0 when another client holds it. A tool run
 * twice in a row connects again the moment its first run closed, often
 * before that run's service has read the close: a holder whose client will
 * send nothing more is about to let go, so the newcomer waits for it
 * instead of being turned away. That close may itself still be on its way
 * (on a busy host it can arrive after the new connection), so a holder that
 * looks alive is looked at again for a short while first. */
static int _TakeSlot(SYS_SOCKET Sock) {
  int PollsLeft = XVC_CLOSE_GRACE_POLLS;
  for (;;) {
    SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
    if (!_Server.Slot.IsInUse) {
      U32 IPAddr = 0;
      U16 Port = 0;
      SYS_SOCKET_GetPeerAddr(Sock, &IPAddr, &Port);
      _Server.Slot.IsInUse = 1;
      _Server.Slot.IPAddr = IPAddr;
      _Server.Slot.Port = Port;
      _Server.Slot.ConnId++;
      _Server.HolderSock = Sock;
      _PushEvent(XVC_EVENT_NEW, IPAddr, Port);
      SYS_MUTEX_Unlock(_Server.pLock);
      return 1;
    }
    /* The holder closes its socket only after it let go, under the lock:
     * the socket looked at here is still the holder's. */
    int HolderEnding = !_Server.StopClients && SYS_SOCKET_HasPeerClosed(_Server.HolderSock) == 1;
    int Stopping = _Server.StopClients;
    SYS_MUTEX_Unlock(_Server.pLock);
    if (!HolderEnding && (Stopping || PollsLeft-- <= 0)) {
      return 0;
    }
    /* Bounded, so a newcomer that missed the signal looks again. */
    SYS_EVENT_Wait(_Server.hSlotFreed, XVC_POLL_MS);
  }
}

static void _FreeSlot(void) {
  SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
  _Server.Slot.IsInUse = 0;
  _Server.HolderSock = SYS_SOCKET_INVALID;
  SYS_EVENT_Set(_Server.hSlotFreed);
  SYS_MUTEX_Unlock(_Server.pLock);
}

void XVC_SERVER_ServeClient(SYS_SOCKET Sock) {
  CLIENT_CONTEXT* pCtx = (CLIENT_CONTEXT*)SYS_MEM_AllocEx(sizeof(CLIENT_CONTEXT), "CLIENT_CONTEXT");
  if (pCtx == NULL) {
    SYS_SOCKET_Close(Sock);
    return;
  }
  memset(pCtx, 0, sizeof(*pCtx));
  pCtx->Sock = Sock;
  SYS_SOCKET_SetKeepAlive(Sock);
  SYS_SOCKET_SetReceiveTimeout(Sock, XVC_POLL_MS);
  SYS_SOCKET_SetSendTimeout(Sock, XVC_SEND_TIMEOUT_MS);
  int HasSlot = _TakeSlot(Sock);
  if (HasSlot) {
    while (!_Server.StopClients && _ServiceClient(pCtx) == 0) {
    }
    /* Let go before the close: whoever connects once this client has
     * closed finds the slot free. */
    _FreeSlot();
  }
  SYS_SOCKET_Close(Sock);
  SYS_MEM_Free(pCtx);
}

static int SYS_STDCALL _ClientThread(void* pContext) {
  XVC_SERVER_ServeClient((SYS_SOCKET)(intptr_t)pContext);
  SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
  _Server.NumConnections--;
  _PushEvent(XVC_EVENT_CLOSED, 0, 0);
  SYS_MUTEX_Unlock(_Server.pLock);
  return 0;
}

/*********************************************************************
 * Server
 */
void XVC_SERVER_SetCallbacks(const XVC_SERVER_API* pApi) {
  if (pApi) {
    _Server.Api = *pApi;
  } else {
    memset(&_Server.Api, 0, sizeof(_Server.Api));
  }
}

/* What the accept loop tells, on the server's console. */
static void _TellAcceptLine(const char* sLine) {
  _ConsolePrintf("Server: %s\n", sLine);
}

int XVC_SERVER_StartAt(U32 IPAddr, U16 Port, const XVC_SERVER_API* pApi) {
  if (_Server.IsStarted) {
    return -1;
  }
  XVC_SERVER_SetCallbacks(pApi);
  _Server.StopClients = 0;
  _Server.PeriodInForce = 0;
  _Server.FirstEvent = 0;
  _Server.NumEvents = 0;
  _Server.AcceptRun.pfTell = _TellAcceptLine;
  _Server.AcceptRun.NumFailed = 0;
  _Server.IsListenerLost = 0;
  if (_Server.pLock == NULL) {
    _Server.pLock = SYS_MUTEX_Create(NULL);
    if (_Server.pLock == NULL) {
      _ConsolePrintf("Server: Failed to create connection list mutex.\n");
      return -1;
    }
  }
  if (_Server.hSlotFreed == NULL) {
    _Server.hSlotFreed = SYS_EVENT_Create(0, 0);
    if (_Server.hSlotFreed == NULL) {
      _ConsolePrintf("Server: Failed to create connection slot event.\n");
      return -1;
    }
  }
  SYS_SOCKET Sock = SYS_SOCKET_OpenTCP();
  if (Sock < 0) {
    _ConsolePrintf("Server: Failed to create socket.\n");
    return -1;
  }
  if (SYS_SOCKET_ListenAtTCPAddr(Sock, IPAddr, Port, _LISTEN_BACKLOG) != 0) {
    int Error = errno;
    _ConsolePrintf("Server: Failed to listen on TCP/IP port %u\n", (unsigned)Port);
    if (Error == EADDRINUSE) {
      _ConsolePrintf("Another program listens on it: choose another port with -Port <PortNo>.\n");
    } else {
      _ConsolePrintf("%s\n", strerror(Error));
    }
    SYS_SOCKET_Close(Sock);
    return -1;
  }
  U32 LocalAddr;
  U16 LocalPort;
  if (SYS_SOCKET_GetLocalAddr(Sock, &LocalAddr) != 0 ||
      SYS_SOCKET_GetLocalPort(Sock, &LocalPort) != 0) {
    _ConsolePrintf("Server: Could not retrieve socket information.\n");
    SYS_SOCKET_Close(Sock);
    return -1;
  }
  _Server.ListenSock = Sock;
  _Server.Port = LocalPort;
  _ConsolePrintf("Max client connections: %u\n", (unsigned)XVC_MAX_CONNECTIONS);
  _ConsolePrintf("Listening on TCP/IP port %u\n", (unsigned)LocalPort);
  _Server.IsStarted = 1;
  return 0;
}

int XVC_SERVER_Start(U16 Port, const XVC_SERVER_API* pApi) {
  /* Whoever reaches the port drives the JTAG chain; other hosts come in
   * through an SSH forward to the loopback address. */
  return XVC_SERVER_StartAt(_LOOPBACK_ADDR, Port, pApi);
}

U16 XVC_SERVER_GetPort(void) {
  return _Server.IsStarted ? _Server.Port : 0;
}

int XVC_SERVER_Poll(void) {
  if (_Server.ListenSock < 0 || _Server.IsListenerLost) {
    return -1;
  }
  SYS_SOCKET Sock = SYS_SOCKET_AcceptOrPause(&_Server.AcceptRun, _Server.ListenSock, XVC_POLL_MS);
  if (Sock == SYS_SOCKET_INVALID) {
    /* The listener will not recover: the polling ends for good. */
    _Server.IsListenerLost = 1;
    return -1;
  }
  if (Sock >= 0) {
    SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
    _Server.NumConnections++;
    SYS_MUTEX_Unlock(_Server.pLock);
    SYS_HANDLE hThread =
        SYS_THREAD_Create(_ClientThread, (void*)(intptr_t)Sock, NULL, "ClientThread", 0);
    if (hThread) {
      SYS_CloseHandle(hThread);
    } else {
      SYS_SOCKET_Close(Sock);
      SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
      _Server.NumConnections--;
      SYS_MUTEX_Unlock(_Server.pLock);
    }
  }
  SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
  int n = _Server.NumConnections;
  SYS_MUTEX_Unlock(_Server.pLock);
  return n;
}

int XVC_SERVER_GetConnInfo(XVC_CONN_SLOT* pInfo, int WantAddr) {
  if (_Server.pLock == NULL) {
    return 0;
  }
  SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
  XVC_CONN_SLOT Slot = _Server.Slot;
  SYS_MUTEX_Unlock(_Server.pLock);
  if (!Slot.IsInUse) {
    return 0;
  }
  if (pInfo) {
    pInfo->IsInUse = 1;
    pInfo->ConnId = Slot.ConnId;
    pInfo->IPAddr = WantAddr ? Slot.IPAddr : 0;
    pInfo->Port = WantAddr ? Slot.Port : 0;
  }
  return 1;
}

int XVC_SERVER_GetEvent(XVC_EVENT* pEvent) {
  if (_Server.pLock == NULL) {
    return 0;
  }
  SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
  int r = 0;
  if (_Server.NumEvents) {
    *pEvent = _Server.aEvent[_Server.FirstEvent];
    _Server.FirstEvent = (_Server.FirstEvent + 1) % XVC_MAX_EVENTS;
    _Server.NumEvents--;
    r = 1;
  }
  SYS_MUTEX_Unlock(_Server.pLock);
  return r;
}

void XVC_SERVER_Stop(void) {
  if (!_Server.IsStarted) {
    return;
  }
  _Server.StopClients = 1;
  /* The probe is closed after this: no client thread may still be inside
   * a shift. A client ends within one 10 ms wait or one bounded send. */
  for (;;) {
    SYS_MUTEX_Lock(_Server.pLock, SYS_INFINITE);
    int n = _Server.NumConnections;
    SYS_MUTEX_Unlock(_Server.pLock);
    if (n <= 0) {
      break;
    }
    SYS_Sleep(XVC_POLL_MS);
  }
  SYS_MUTEX_Delete(&_Server.pLock);
  SYS_CloseHandle(_Server.hSlotFreed);
  _Server.hSlotFreed = NULL;
  SYS_SOCKET_Close(_Server.ListenSock);
  _Server.ListenSock = SYS_SOCKET_INVALID;
  _Server.IsStarted = 0;
  _Server.Port = 0;
}
