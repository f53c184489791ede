/*
 * XVC_SERVER: the Xilinx Virtual Cable 1.0 server of TrovikXVCDServer.
 *
 * One listener, one client at a time: a second client is accepted and
 * closed at once, unless the first has already closed its side; then the
 * second waits for the first's service to end and takes its place. Each
 * accepted socket gets a thread "ClientThread" that parses the client's
 * requests and carries every shift out through the callbacks, which
 * connect the server to the probe.
 *
 * Requests (all numbers little-endian U32):
 *   "getinfo:"                       -> "xvcServer_v1.0:2048\n" (20 bytes)
 *   "settck:" period-ns              -> the period in force (4 bytes)
 *   "shift:" n, TMS[b], TDI[b]       -> TDO[b], b = ceil(n / 8)
 * Names are compared without regard to case.
 */
#ifndef XVC_SERVER_XVC_SERVER_H
#define XVC_SERVER_XVC_SERVER_H

#include "socket/sys_socket.h"
#include "util/util.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XVC_DEFAULT_PORT 2542
#define XVC_MAX_CONNECTIONS 1
/* A client's buffers. The largest request, a shift of the advertised 2048
 * vector bytes, takes 6 + 4 + 2 x 2048 bytes. */
#define XVC_RECV_BUFFER_SIZE 8192
#define XVC_SEND_BUFFER_SIZE 8192
#define XVC_INFO_TEXT "xvcServer_v1.0:2048\n"
#define XVC_INFO_LEN 20
#define XVC_MAX_NAME_LEN 12 /* a command name of this many characters or more is unknown */
#define XVC_POLL_MS 10
/* How long a newcomer looks for the holder's close before it is turned away:
 * on a busy host the close of a client that reconnects at once can reach
 * the server after its new connection does. */
#define XVC_CLOSE_GRACE_POLLS 20
#define XVC_SEND_TIMEOUT_MS 5000

/* How the server reaches the probe. */
typedef struct {
  /* Shifts NumBits: TDI and TMS vectors in, TDO out (ceil(NumBits / 8)
   * bytes each, least significant bit first); 0, or negative on failure. */
  int (*pfShift)(const U8* pTDI, U8* pTDO, const U8* pTMS, U32 NumBits);
  /* Asks for a speed (kHz); gives the speed in force (kHz), 0 when unknown. */
  U32 (*pfSetSpeed)(U32 SpeedKHz);
} XVC_SERVER_API;

/* The one connection slot. */
typedef struct {
  U32 IPAddr; /* the peer, host order */
  U16 Port;
  int IsInUse;
  U32 ConnId; /* counts the clients that held the slot: tells a new client from the last */
} XVC_CONN_SLOT;

/* A change of the connections, in the order it happened. A connection may
 * begin and end, and the next one begin, between two looks of the main
 * loop, so it is told from this record rather than from the count. */
#define XVC_EVENT_NEW 1    /* a client took the slot */
#define XVC_EVENT_CLOSED 2 /* a connection ended, also one turned away */
typedef struct {
  int Kind;
  U32 IPAddr;         /* XVC_EVENT_NEW: the peer, host order */
  U16 Port;           /* XVC_EVENT_NEW: the peer's port */
  int NumConnections; /* XVC_EVENT_CLOSED: the connections left */
} XVC_EVENT;
/* Events kept until they are taken. The main loop takes them every turn,
 * and each turn accepts one connection at most, so a handful are pending;
 * should the loop fall this far behind, the oldest go. */
#define XVC_MAX_EVENTS 64

/* A request handler: pArgs are the bytes after the command name and its
 * separator, *pNumBytes their count; on return *pNumBytes holds the bytes
 * the handler used. Gives the reply length (0 with bytes used: an empty
 * reply; 0 without: more bytes are needed), or XVC_END_CONNECTION. */
#define XVC_END_CONNECTION (-2)
typedef int XVC_HANDLER(const U8* pArgs, U32* pNumBytes, U8* pSend, U32 SendSize);

typedef struct {
  const char* sName; /* NULL ends the table */
  XVC_HANDLER* pfHandler;
  U32 aReserved[2];
} XVC_COMMAND;

void XVC_SERVER_SetCallbacks(const XVC_SERVER_API* pApi);
/* Listens on IPAddr:Port (host order) and prints the listener's lines;
 * 0, or -1 after the failure's text. Port 0 takes a free port. */
int XVC_SERVER_StartAt(U32 IPAddr, U16 Port, const XVC_SERVER_API* pApi);
/* XVC_SERVER_StartAt on the loopback address. */
int XVC_SERVER_Start(U16 Port, const XVC_SERVER_API* pApi);
/* The port listened on (0 without a listener). */
U16 XVC_SERVER_GetPort(void);
/* Accepts a waiting client (10 ms wait); the number of connections, -1
 * without a listener or once it failed for good (told on the console). An
 * accept that fails for a passing reason (no descriptors left) is told
 * once for each run of them and followed by a short pause. */
int XVC_SERVER_Poll(void);
/* 1 and the slot when a client holds it; the address only with WantAddr. */
int XVC_SERVER_GetConnInfo(XVC_CONN_SLOT* pInfo, int WantAddr);
/* 1 and the oldest event not yet taken, 0 when there is none. */
int XVC_SERVER_GetEvent(XVC_EVENT* pEvent);
/* Tells the clients to stop, waits until every client thread is done,
 * closes the listener. The probe may be closed afterwards. */
void XVC_SERVER_Stop(void);

/* Serves one accepted client on the calling thread, as each client thread
 * does, until the client ends or the server stops, and closes the socket.
 * A client that finds the slot held is closed at once. Needs a started
 * server; for the client threads and the tests. */
void XVC_SERVER_ServeClient(SYS_SOCKET Sock);

/* One parse step over pending request bytes, for the client loop and the
 * tests: the reply length, 0 when nothing could be consumed yet, -1 for an
 * unknown name (its bytes stay), XVC_END_CONNECTION; *pNumConsumed gets
 * the bytes consumed. */
int XVC_SERVER_ParseCommand(const U8* pData, U32 NumBytes, U32* pNumConsumed, U8* pSend,
                            U32 SendSize);

#ifdef __cplusplus
}
#endif

#endif
