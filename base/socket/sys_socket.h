/*
 * SYS_SOCKET: plain TCP over IPv4 for the Trovik console tools, with the
 * little-endian load/store helpers of their wire records and a few text
 * helpers of the XVC server.
 *
 * The socket functions are never linked: they are looked up by name in the
 * system's socket library on first use and kept in one table (WS2_API).
 * Sockets are plain integer handles, -1 is the invalid socket. IPv4
 * addresses cross this layer as U32 in host byte order (127.0.0.1 is
 * 0x7F000001), ports as U16 in host order. Timeouts are in milliseconds.
 *
 * Results: see each function; nothing is printed by this layer (the accept
 * loop tells what happens through its caller's function).
 */
#ifndef SOCKET_SYS_SOCKET_H
#define SOCKET_SYS_SOCKET_H

#include "util/util.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int SYS_SOCKET;
#define SYS_SOCKET_INVALID (-1)

/* Result codes of SYS_SOCKET_Accept, _Receive and _Send beside bytes/-1. */
#define SYS_SOCKET_ERR_WOULD_BLOCK (-2) /* also: Accept's time-out passed */
#define SYS_SOCKET_ERR_TIMEOUT (-3)
#define SYS_SOCKET_ERR_RESET (-4)
/* Accept: the listener works, but no connection could be taken this time
 * (no descriptors or memory left, a connection aborted or failed before it
 * was taken). Another accept after a short pause may succeed. */
#define SYS_SOCKET_ERR_AGAIN (-5)

/* The Winsock error numbers that the forwarder _WS2_WSAGetLastError gives
 * for the system's errno values. */
#define WS2_WSAEINTR 10004
#define WS2_WSAEWOULDBLOCK 10035
#define WS2_WSAECONNRESET 10054
#define WS2_WSAETIMEDOUT 10060

/* A socket for TCP with TCP_NODELAY on; -1 on failure. */
SYS_SOCKET SYS_SOCKET_OpenTCP(void);
/* Binds the socket to (IPv4, Port) for this process alone and listens;
 * 0, or -1 at the first failing step. A restart binds over connections
 * still in TIME_WAIT, but two listeners never share a port. */
int SYS_SOCKET_ListenAtTCPAddr(SYS_SOCKET Sock, U32 IPAddr, U16 Port, int Backlog);
/* Waits for a connection: the new socket (TCP_NODELAY on),
 * SYS_SOCKET_ERR_WOULD_BLOCK (-2) when the time-out passed,
 * SYS_SOCKET_ERR_AGAIN (-5) when a connection could not be taken now, -1
 * when the listener can no longer work (closed, not listening, shut down).
 * After -5 and -1 errno tells why. */
SYS_SOCKET SYS_SOCKET_Accept(SYS_SOCKET ListenSock, int TimeoutMs);

/* The pause after an accept that failed for a passing reason: the
 * connection stays queued, so accepting again at once would only spin until
 * a descriptor is free. */
#define SYS_SOCKET_ACCEPT_RETRY_MS 100

/* One server's run of accepts that failed for a passing reason. */
typedef struct {
  void (*pfTell)(const char* sLine); /* the program's output for a line, without its end */
  unsigned NumFailed;                /* accepts in a row that failed for a passing reason */
} SYS_SOCKET_ACCEPT_RUN;

/* SYS_SOCKET_Accept for a server's accept loop, with its results; what
 * happens is told through pRun->pfTell. A passing failure is told once for
 * each run of them ("Accept failed: <reason> (error <n>). Accepting again
 * after a pause") and followed by the pause; a new socket or a time-out
 * ends a run ("Accepting again after <n> failed accepts"); a listener that
 * can no longer work is told ("Accept failed: <reason> (error <n>). The
 * listener cannot be used any more") and ends the caller's loop. */
SYS_SOCKET SYS_SOCKET_AcceptOrPause(SYS_SOCKET_ACCEPT_RUN* pRun, SYS_SOCKET ListenSock,
                                    int TimeoutMs);
/* > 0 ready, 0 time-out (or a signal arrived), < 0 error. */
int SYS_SOCKET_IsReadable(SYS_SOCKET Sock, int TimeoutMs);
int SYS_SOCKET_IsWritable(SYS_SOCKET Sock, int TimeoutMs);
/* 1 when the peer will send nothing more (it closed or shut down its
 * sending side, or the connection failed), even while data it sent is still
 * unread; 0 otherwise; -1 for an invalid socket. Does not wait. */
int SYS_SOCKET_HasPeerClosed(SYS_SOCKET Sock);
/* Bytes received, 0 when the peer closed in order, -2 would block,
 * -3 timed out, -4 reset by the peer, -1 other errors. */
int SYS_SOCKET_Receive(SYS_SOCKET Sock, void* pBuffer, int BufferSize);
/* Bytes sent, -2 would block, -1 other errors (a closed peer raises no
 * signal; the send fails). */
int SYS_SOCKET_Send(SYS_SOCKET Sock, const void* pData, int NumBytes);
/* The peer's address and port (pPort may be NULL): 0 or -1. */
int SYS_SOCKET_GetPeerAddr(SYS_SOCKET Sock, U32* pIPAddr, U16* pPort);
/* The local address: 0 or -1. */
int SYS_SOCKET_GetLocalAddr(SYS_SOCKET Sock, U32* pIPAddr);
/* The local port, a helper for callers that listen on port 0: 0 or -1. */
int SYS_SOCKET_GetLocalPort(SYS_SOCKET Sock, U16* pPort);
int SYS_SOCKET_SetKeepAlive(SYS_SOCKET Sock); /* 0 or -1 */
/* Lingering on close: 0 ms lingers 0 s (a reset), 1..999 ms one second,
 * longer times (ms + 500) / 1000 seconds. 0 or -1. */
int SYS_SOCKET_SetLinger(SYS_SOCKET Sock, int Ms);
/* A send that cannot hand over any byte for this long gives -2. 0 or -1. */
int SYS_SOCKET_SetSendTimeout(SYS_SOCKET Sock, int Ms);
/* A receive that gets no byte for this long (at least 1 ms) gives -2, so
 * one call both waits and reads. 0 or -1. */
int SYS_SOCKET_SetReceiveTimeout(SYS_SOCKET Sock, int Ms);
/* Shuts a listener made by SYS_SOCKET_ListenAtTCPAddr down first, then
 * closes; balances the socket's start-up. 0 or -1. */
int SYS_SOCKET_Close(SYS_SOCKET Sock);

/* Little-endian helpers */
U32 UTIL_LoadU32LE(const U8* pBytes);
U8* UTIL_StoreU32LE(U8* pBytes, U32 Value); /* gives pBytes */
U16 UTIL_LoadU16LE(const U8* pBytes);

/* Text helpers */
/* "%d.%d.%d.%d" with the low byte first: swap a host-order address first. */
void UTIL_FormatIPAddr(U32 IPAddr, char* sBuffer, unsigned BufferSize);
U32 UTIL_SwapU32(U32 Value);
int UTIL_IsDecString(const char* s); /* 1 when every character is a digit (also for "") */
/* Skips white space and takes a token up to NUL, LF, CR, space or the stop
 * character: NULL on success (cursor moved past it), else the error text. */
const char* UTIL_ParseToken(char** ps, char* sBuffer, unsigned BufferSize, char StopChar);

#ifdef __cplusplus
}
#endif

#endif
