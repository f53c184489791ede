/*
 * SYS_SOCKET: the socket table, its forwarders and the socket operations.
 */
#include "socket/ws2_api.h"

#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>

/* The system's socket library: the C library itself. */
#define _WS2_DEFAULT_LIB "libc.so.6"
// Passed as the version to WSAStartup, which resolves to _OwnStartup; that function ignores it.
#define _WS2_VERSION_2_2 0x0202
// _WS2_Startup puts a buffer of this size on the stack as the data argument.
#define _WSADATA_SIZE 408 /* WSADATA of a 32-bit build: room enough for any */

// Indices into _aBinding and _Api.apEntry; the order here must match the rows of _aBinding, since
// both are indexed by these values.
enum {
  _WS2_RECVFROM,
  _WS2_SENDTO,
  _WS2_SEND,
  _WS2_RECV,
  _WS2_BIND,
  _WS2_NTOHS,
  _WS2_NTOHL,
  _WS2_HTONS,
  _WS2_HTONL,
  _WS2_SELECT,
  _WS2_SOCKET,
  _WS2_CLOSESOCKET,
  _WS2_SHUTDOWN,
  _WS2_ACCEPT,
  _WS2_SETSOCKOPT,
  _WS2_GETSOCKOPT,
  _WS2_CONNECT,
  _WS2_LISTEN,
  _WS2_GETPEERNAME,
  _WS2_GETADDRINFO,
  _WS2_FREEADDRINFO,
  _WS2_GETNAMEINFO,
  _WS2_INET_ADDR,
  _WS2_WSAGETLASTERROR,
  _WS2_WSASTARTUP,
  _WS2_WSACLEANUP,
  _WS2_GETSOCKNAME,
  _WS2_IOCTLSOCKET,
  _WS2_GETHOSTNAME,
};
// Catches a table and an enum that differ in length; it cannot catch rows that are in a different
// order.
static_assert(_WS2_GETHOSTNAME + 1 == WS2_NUM_ENTRIES, "one name per entry");

// Declared ahead so that _aBinding can hold their addresses.
static int _OwnGetLastError(void);
static int _OwnStartup(U16 Version, void* pData);
static int _OwnCleanup(void);

/* Winsock name -> the name in the C library, or NULL for this module's own
 * function. */
static const struct {
  // The name the entry stands for; it documents the row and is not used in a lookup.
  const char* sWinsock;
  // The symbol looked up with dlsym; some names differ, for example select is served by poll and
  // closesocket by close.
  const char* sNative;
  // Used only when sNative is NULL: this module's own function is stored in the table in place of
  // a library symbol.
  void* pOwn;
} _aBinding[WS2_NUM_ENTRIES] = {
    {"recvfrom", "recvfrom", NULL},
    {"sendto", "sendto", NULL},
    {"send", "send", NULL},
    {"recv", "recv", NULL},
    {"bind", "bind", NULL},
    {"ntohs", "ntohs", NULL},
    {"ntohl", "ntohl", NULL},
    {"htons", "htons", NULL},
    {"htonl", "htonl", NULL},
    {"select", "poll", NULL},
    {"socket", "socket", NULL},
    {"closesocket", "close", NULL},
    {"shutdown", "shutdown", NULL},
    {"accept", "accept", NULL},
    {"setsockopt", "setsockopt", NULL},
    {"getsockopt", "getsockopt", NULL},
    {"connect", "connect", NULL},
    {"listen", "listen", NULL},
    {"getpeername", "getpeername", NULL},
    {"getaddrinfo", "getaddrinfo", NULL},
    {"freeaddrinfo", "freeaddrinfo", NULL},
    {"getnameinfo", "getnameinfo", NULL},
    {"inet_addr", "inet_addr", NULL},
    {"WSAGetLastError", NULL, (void*)&_OwnGetLastError},
    {"WSAStartup", NULL, (void*)&_OwnStartup},
    {"WSACleanup", NULL, (void*)&_OwnCleanup},
    {"getsockname", "getsockname", NULL},
    {"ioctlsocket", "ioctl", NULL},
    {"gethostname", "gethostname", NULL},
};

// A non-NULL hModule means the table has been filled; every entry is read only through _GetEntry.
static WS2_API _Api;
// The name that dlopen uses at the next load; _WS2_SetLibraryName replaces it.
static const char* _sLibName = _WS2_DEFAULT_LIB;
// Raised by each start-up, lowered by each clean-up; _OwnCleanup never takes it below 0.
static std::atomic<int> _NumStartups{0};

/* Sockets that listen for this process alone: Close shuts them down first.
 * The system cannot be asked afterwards (its option only says "reuse
 * allowed"), so the layer remembers. */
static std::mutex _ExclusiveLock;
// Holds the listeners registered by SYS_SOCKET_ListenAtTCPAddr; SYS_SOCKET_Close looks each socket
// up here to decide on a shutdown.
static std::set<int> _ExclusiveSockets;

/*********************************************************************
 * The table
 */
static void _SYS_SOCKET_LoadAPI(void) {
  // RTLD_NOW resolves all symbols of the library at once, and RTLD_LOCAL keeps them out of the
  // global symbol scope.
  void* h = dlopen(_sLibName, RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) {
    return; /* tried again at the next call */
  }
  // A symbol that dlsym cannot find leaves a NULL entry; its forwarder then returns its Missing
  // value rather than calling through.
  for (int i = 0; i < WS2_NUM_ENTRIES; i++) {
    _Api.apEntry[i] = _aBinding[i].sNative ? dlsym(h, _aBinding[i].sNative) : _aBinding[i].pOwn;
  }
  // Set only after the loop, so a table whose load failed keeps hModule NULL and is loaded again
  // at the next _GetEntry.
  _Api.hModule = h;
}

// Loads the library lazily on first use; it returns NULL when the library cannot be opened or the
// symbol was not found.
static void* _GetEntry(int Index) {
  if (_Api.hModule == NULL) {
    _SYS_SOCKET_LoadAPI();
  }
  return _Api.hModule ? _Api.apEntry[Index] : NULL;
}

// Closes any loaded library and clears the whole table, so the next call loads from the new name;
// NULL restores the default. The start-up count is kept.
void _WS2_SetLibraryName(const char* sName) {
  if (_Api.hModule) {
    dlclose(_Api.hModule);
  }
  memset(&_Api, 0, sizeof(_Api));
  _sLibName = sName ? sName : _WS2_DEFAULT_LIB;
}

int _WS2_GetStartupCount(void) {
  return _NumStartups.load();
}

/*********************************************************************
 * The module's own WSA functions
 */
static int _OwnGetLastError(void) {
  // errno is read once, at the start, so the comparisons below all test the same value.
  int e = errno;
  if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS) {
    return WS2_WSAEWOULDBLOCK;
  }
  switch (e) {
  case ETIMEDOUT:
    return WS2_WSAETIMEDOUT;
  case ECONNRESET:
    return WS2_WSAECONNRESET;
  case EINTR:
    return WS2_WSAEINTR;
  default:
    // On Linux EBADF is 9, which gives 10009; only the four numbers above are tested by the
    // callers in this module.
    return 10000 + e; /* no caller tells the others apart */
  }
}

// Counts the start-up and always succeeds, whatever the version or data.
static int _OwnStartup(U16 Version, void* pData) {
  (void)Version;
  (void)pData;
  _NumStartups++;
  return 0;
}

static int _OwnCleanup(void) {
  int n = _NumStartups.load();
  while (n > 0) {
    // On failure compare_exchange_weak reloads n, so the loop tries again with the current count
    // and stops once the count is 0.
    if (_NumStartups.compare_exchange_weak(n, n - 1)) {
      return 0;
    }
  }
  return -1; /* nothing to balance */
}

/*********************************************************************
 * Forwarders
 */
#define _FORWARD(Index, Type, Missing, ...)                                                        \
  do {                                                                                             \
    Type pf = (Type)_GetEntry(Index);                                                              \
    if (pf == NULL) {                                                                              \
      return Missing;                                                                              \
    }                                                                                              \
    return pf(__VA_ARGS__);                                                                        \
  } while (0)

typedef int (*_ADDR_FUNC)(int, struct sockaddr*, socklen_t*);
typedef int (*_INT_FUNC)(int);
typedef U32 (*_U32_FUNC)(U32);
typedef U16 (*_U16_FUNC)(U16);
typedef ssize_t (*_IO_FUNC)(int, void*, size_t, int);
typedef ssize_t (*_SEND_FUNC)(int, const void*, size_t, int);

int _WS2_accept(int Sock, struct sockaddr* pAddr, socklen_t* pAddrLen) {
  _FORWARD(_WS2_ACCEPT, _ADDR_FUNC, -1, Sock, pAddr, pAddrLen);
}

int _WS2_bind(int Sock, const struct sockaddr* pAddr, socklen_t AddrLen) {
  typedef int (*FUNC)(int, const struct sockaddr*, socklen_t);
  _FORWARD(_WS2_BIND, FUNC, -1, Sock, pAddr, AddrLen);
}

// Unlike most forwarders, a missing library gives 0 here, not -1.
int _WS2_closesocket(int Sock) {
  _FORWARD(_WS2_CLOSESOCKET, _INT_FUNC, 0, Sock);
}

int _WS2_getpeername(int Sock, struct sockaddr* pAddr, socklen_t* pAddrLen) {
  _FORWARD(_WS2_GETPEERNAME, _ADDR_FUNC, -1, Sock, pAddr, pAddrLen);
}

int _WS2_getsockname(int Sock, struct sockaddr* pAddr, socklen_t* pAddrLen) {
  _FORWARD(_WS2_GETSOCKNAME, _ADDR_FUNC, -1, Sock, pAddr, pAddrLen);
}

int _WS2_getsockopt(int Sock, int Level, int Name, void* pValue, socklen_t* pLen) {
  typedef int (*FUNC)(int, int, int, void*, socklen_t*);
  _FORWARD(_WS2_GETSOCKOPT, FUNC, -1, Sock, Level, Name, pValue, pLen);
}

// When the library is missing the value passes through unchanged.
U32 _WS2_htonl(U32 v) {
  _FORWARD(_WS2_HTONL, _U32_FUNC, v, v);
}

U16 _WS2_htons(U16 v) {
  _FORWARD(_WS2_HTONS, _U16_FUNC, (U16)v, v);
}

int _WS2_listen(int Sock, int Backlog) {
  typedef int (*FUNC)(int, int);
  _FORWARD(_WS2_LISTEN, FUNC, -1, Sock, Backlog);
}

U32 _WS2_ntohl(U32 v) {
  _FORWARD(_WS2_NTOHL, _U32_FUNC, v, v);
}

U16 _WS2_ntohs(U16 v) {
  _FORWARD(_WS2_NTOHS, _U16_FUNC, (U16)v, v);
}

int _WS2_recv(int Sock, void* pBuffer, size_t NumBytes, int Flags) {
  _IO_FUNC pf = (_IO_FUNC)_GetEntry(_WS2_RECV);
  return pf ? (int)pf(Sock, pBuffer, NumBytes, Flags) : -1;
}

// The table's entry for select is poll, so this takes pollfd entries and a time-out in
// milliseconds.
int _WS2_select(struct pollfd* paFds, nfds_t NumFds, int TimeoutMs) {
  typedef int (*FUNC)(struct pollfd*, nfds_t, int);
  _FORWARD(_WS2_SELECT, FUNC, -1, paFds, NumFds, TimeoutMs);
}

int _WS2_send(int Sock, const void* pData, size_t NumBytes, int Flags) {
  _SEND_FUNC pf = (_SEND_FUNC)_GetEntry(_WS2_SEND);
  return pf ? (int)pf(Sock, pData, NumBytes, Flags) : -1;
}

int _WS2_setsockopt(int Sock, int Level, int Name, const void* pValue, socklen_t Len) {
  typedef int (*FUNC)(int, int, int, const void*, socklen_t);
  _FORWARD(_WS2_SETSOCKOPT, FUNC, -1, Sock, Level, Name, pValue, Len);
}

int _WS2_shutdown(int Sock, int How) {
  typedef int (*FUNC)(int, int);
  _FORWARD(_WS2_SHUTDOWN, FUNC, -1, Sock, How);
}

int _WS2_socket(int Domain, int Type, int Protocol) {
  typedef int (*FUNC)(int, int, int);
  _FORWARD(_WS2_SOCKET, FUNC, -1, Domain, Type, Protocol);
}

// Resolves to _OwnGetLastError, which maps errno; -1 only when the library cannot be loaded.
int _WS2_WSAGetLastError(void) {
  typedef int (*FUNC)(void);
  _FORWARD(_WS2_WSAGETLASTERROR, FUNC, -1);
}

int _WS2_WSAStartup(U16 Version, void* pData) {
  typedef int (*FUNC)(U16, void*);
  _FORWARD(_WS2_WSASTARTUP, FUNC, -1, Version, pData);
}

int _WS2_Cleanup(void) {
  typedef int (*FUNC)(void);
  _FORWARD(_WS2_WSACLEANUP, FUNC, -1);
}

// Each successful call adds one to the start-up count, which SYS_SOCKET_Close later balances
// through _WS2_Cleanup.
int _WS2_Startup(void) {
  U8 abData[_WSADATA_SIZE];
  return _WS2_WSAStartup(_WS2_VERSION_2_2, abData);
}

/*********************************************************************
 * Socket operations
 */
static int _SetBoolOption(int Sock, int Level, int Name) {
  int One = 1;
  return _WS2_setsockopt(Sock, Level, Name, &One, sizeof(One));
}

/* poll with the caller's time-out; a signal counts as "nothing yet" so the
 * caller's loop looks at its stop flags. */
static int _Wait(int Sock, short Events, int TimeoutMs) {
  struct pollfd Fd;
  Fd.fd = Sock;
  Fd.events = Events;
  Fd.revents = 0;
  // poll waits without end for a negative time-out, so a negative value is turned into 0 and the
  // call returns at once.
  if (TimeoutMs < 0) {
    TimeoutMs = 0;
  }
  int r = _WS2_select(&Fd, 1, TimeoutMs);
  if (r < 0) {
    return (errno == EINTR) ? 0 : -1;
  }
  // POLLNVAL means the descriptor is not open; it counts as ready for poll, so it is turned into
  // an error here.
  if (r > 0 && (Fd.revents & POLLNVAL)) {
    return -1;
  }
  return r;
}

SYS_SOCKET SYS_SOCKET_OpenTCP(void) {
  if (_WS2_Startup() != 0) {
    return SYS_SOCKET_INVALID;
  }
  // If socket fails, the start-up just counted is balanced by the clean-up below.
  int Sock = _WS2_socket(AF_INET, SOCK_STREAM, 0);
  if (Sock < 0) {
    _WS2_Cleanup();
    return SYS_SOCKET_INVALID;
  }
  // Its result is ignored, so a socket without TCP_NODELAY is still returned.
  _SetBoolOption(Sock, IPPROTO_TCP, TCP_NODELAY);
  return Sock;
}

int SYS_SOCKET_ListenAtTCPAddr(SYS_SOCKET Sock, U32 IPAddr, U16 Port, int Backlog) {
  /* Exclusive use of the address: no SO_REUSEPORT, so no second listener
   * shares the port; SO_REUSEADDR so a restart binds over TIME_WAIT. */
  if (_SetBoolOption(Sock, SOL_SOCKET, SO_REUSEADDR) != 0) {
    return -1;
  }
  {
    std::lock_guard<std::mutex> Guard(_ExclusiveLock);
    // Registered before bind, so it stays in the set even if bind or listen fails, until
    // SYS_SOCKET_Close erases it.
    _ExclusiveSockets.insert(Sock);
  }
  struct sockaddr_in Addr;
  memset(&Addr, 0, sizeof(Addr));
  Addr.sin_family = AF_INET;
  Addr.sin_addr.s_addr = _WS2_htonl(IPAddr);
  Addr.sin_port = _WS2_htons(Port);
  if (_WS2_bind(Sock, (const struct sockaddr*)&Addr, sizeof(Addr)) != 0) {
    return -1;
  }
  if (_WS2_listen(Sock, Backlog) != 0) {
    return -1;
  }
  return 0;
}

/* Errors of accept (or of the wait before it) that leave the listener as
 * it was: the process or the system ran out of descriptors or memory, or
 * the connection at the head of the queue went wrong before it was taken.
 * Linux hands on the new connection's pending network errors, which are
 * to be taken like EAGAIN. Everything else (EBADF, EINVAL for a socket
 * that no longer listens, ENOTSOCK, EFAULT) will not mend by itself. */
static int _IsPassingAcceptError(int Error) {
  switch (Error) {
  case EAGAIN:
#if EWOULDBLOCK != EAGAIN
  case EWOULDBLOCK:
#endif
  case EINTR:
  case ECONNABORTED:
  case EMFILE:
  case ENFILE:
  case ENOBUFS:
  case ENOMEM:
  case EPERM: /* a firewall rule refused the connection */
  case EPROTO:
  case ENETDOWN:
  case ENOPROTOOPT:
  case EHOSTDOWN:
  case ENONET:
  case EHOSTUNREACH:
  case EOPNOTSUPP:
  case ENETUNREACH:
  case ETIMEDOUT:
  case ECONNRESET:
    return 1;
  default:
    return 0;
  }
}

SYS_SOCKET SYS_SOCKET_Accept(SYS_SOCKET ListenSock, int TimeoutMs) {
  struct pollfd Fd;
  Fd.fd = ListenSock;
  Fd.events = POLLIN;
  Fd.revents = 0;
  // The forwarder returns -1 without touching errno when the library is missing; the 0 set here
  // lets that case be reported as ENOSYS.
  errno = 0; /* a missing socket library fails without setting it */
  // As in _Wait, a negative time-out becomes 0, so the call checks once and does not wait.
  int r = _WS2_select(&Fd, 1, TimeoutMs < 0 ? 0 : TimeoutMs);
  if (r < 0) {
    if (errno == 0) {
      errno = ENOSYS;
    }
    if (errno == EINTR) {
      return SYS_SOCKET_ERR_WOULD_BLOCK; /* the caller looks at its stop flags */
    }
    return _IsPassingAcceptError(errno) ? SYS_SOCKET_ERR_AGAIN : SYS_SOCKET_INVALID;
  }
  if (r == 0) {
    return SYS_SOCKET_ERR_WOULD_BLOCK;
  }
  if (Fd.revents & POLLNVAL) {
    errno = EBADF;
    return SYS_SOCKET_INVALID;
  }
  /* A listener that was shut down or aborted polls as readable with
   * POLLHUP; its accept then fails with EINVAL and is told below. */
  int Sock = _WS2_accept(ListenSock, NULL, NULL);
  if (Sock < 0) {
    // accept's errno is classed the same way as a failed wait: a passing error gives
    // SYS_SOCKET_ERR_AGAIN, anything else SYS_SOCKET_INVALID.
    return _IsPassingAcceptError(errno) ? SYS_SOCKET_ERR_AGAIN : SYS_SOCKET_INVALID;
  }
  // The accepted socket gets its own start-up, so that SYS_SOCKET_Close can balance one clean-up
  // for each socket.
  _WS2_Startup();
  _SetBoolOption(Sock, IPPROTO_TCP, TCP_NODELAY);
  return Sock;
}

int SYS_SOCKET_IsReadable(SYS_SOCKET Sock, int TimeoutMs) {
  return _Wait(Sock, POLLIN, TimeoutMs);
}

int SYS_SOCKET_IsWritable(SYS_SOCKET Sock, int TimeoutMs) {
  return _Wait(Sock, POLLOUT, TimeoutMs);
}

int SYS_SOCKET_HasPeerClosed(SYS_SOCKET Sock) {
  if (Sock < 0) {
    return -1;
  }
  struct pollfd Fd;
  Fd.fd = Sock;
  /* Pending data does not hide the end of the peer's stream. */
  Fd.events = POLLRDHUP;
  Fd.revents = 0;
  // A zero time-out makes this a check that does not wait.
  if (_WS2_select(&Fd, 1, 0) < 0) {
    return -1;
  }
  if (Fd.revents & POLLNVAL) {
    return -1;
  }
  return (Fd.revents & (POLLRDHUP | POLLHUP | POLLERR)) ? 1 : 0;
}

int SYS_SOCKET_Receive(SYS_SOCKET Sock, void* pBuffer, int BufferSize) {
  if (BufferSize < 0) {
    return -1;
  }
  int r = _WS2_recv(Sock, pBuffer, (size_t)BufferSize, 0);
  if (r >= 0) {
    return r;
  }
  // The error goes through _OwnGetLastError's errno mapping; EINTR and all errors not listed here
  // end up as -1.
  switch (_WS2_WSAGetLastError()) {
  case WS2_WSAEWOULDBLOCK:
    return SYS_SOCKET_ERR_WOULD_BLOCK;
  case WS2_WSAETIMEDOUT:
    return SYS_SOCKET_ERR_TIMEOUT;
  case WS2_WSAECONNRESET:
    return SYS_SOCKET_ERR_RESET;
  default:
    return -1;
  }
}

int SYS_SOCKET_Send(SYS_SOCKET Sock, const void* pData, int NumBytes) {
  if (NumBytes < 0) {
    return -1;
  }
  /* A peer that went away must give an error, not end the process. */
  int r = _WS2_send(Sock, pData, (size_t)NumBytes, MSG_NOSIGNAL);
  if (r >= 0) {
    return r;
  }
  return (_WS2_WSAGetLastError() == WS2_WSAEWOULDBLOCK) ? SYS_SOCKET_ERR_WOULD_BLOCK : -1;
}

static int _GetAddr(int IsPeer, SYS_SOCKET Sock, U32* pIPAddr, U16* pPort) {
  struct sockaddr_in Addr;
  socklen_t Len = sizeof(Addr);
  memset(&Addr, 0, sizeof(Addr));
  int r = IsPeer ? _WS2_getpeername(Sock, (struct sockaddr*)&Addr, &Len)
                 : _WS2_getsockname(Sock, (struct sockaddr*)&Addr, &Len);
  // A socket whose address is not IPv4 fails here, even when the call itself succeeded.
  if (r != 0 || Addr.sin_family != AF_INET) {
    return -1;
  }
  if (pIPAddr) {
    *pIPAddr = _WS2_ntohl(Addr.sin_addr.s_addr);
  }
  if (pPort) {
    *pPort = _WS2_ntohs(Addr.sin_port);
  }
  return 0;
}

int SYS_SOCKET_GetPeerAddr(SYS_SOCKET Sock, U32* pIPAddr, U16* pPort) {
  return _GetAddr(1, Sock, pIPAddr, pPort);
}

int SYS_SOCKET_GetLocalAddr(SYS_SOCKET Sock, U32* pIPAddr) {
  return _GetAddr(0, Sock, pIPAddr, NULL);
}

int SYS_SOCKET_GetLocalPort(SYS_SOCKET Sock, U16* pPort) {
  return _GetAddr(0, Sock, NULL, pPort);
}

int SYS_SOCKET_SetKeepAlive(SYS_SOCKET Sock) {
  return _SetBoolOption(Sock, SOL_SOCKET, SO_KEEPALIVE);
}

int SYS_SOCKET_SetReceiveTimeout(SYS_SOCKET Sock, int Ms) {
  struct timeval Tv;
  // Ms = 1500 gives 1 s and 500000 µs; Ms = 0 becomes 1 ms, which is 0 s and 1000 µs.
  Ms = Ms < 1 ? 1 : Ms; /* 0 would mean for ever */
  Tv.tv_sec = Ms / 1000;
  Tv.tv_usec = (Ms % 1000) * 1000;
  return _WS2_setsockopt(Sock, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof(Tv)) == 0 ? 0 : -1;
}

int SYS_SOCKET_Close(SYS_SOCKET Sock) {
  if (Sock < 0) {
    return -1;
  }
  int IsExclusive;
  {
    std::lock_guard<std::mutex> Guard(_ExclusiveLock);
    // erase returns 1 only when the socket was registered as a listener, and 0 otherwise.
    IsExclusive = (int)_ExclusiveSockets.erase(Sock);
  }
  if (IsExclusive) {
    _WS2_shutdown(Sock, SHUT_RDWR);
  }
  _WS2_closesocket(Sock);
  // The close result is not returned; the result is the clean-up's, which is -1 when no start-up
  // is left to balance.
  return _WS2_Cleanup();
}

/*********************************************************************
 * Little-endian and text helpers
 */
U32 UTIL_LoadU32LE(const U8* pBytes) {
  // The bytes 01 02 03 04 load as 0x04030201.
  return (U32)pBytes[0] | ((U32)pBytes[1] << 8) | ((U32)pBytes[2] << 16) | ((U32)pBytes[3] << 24);
}

U8* UTIL_StoreU32LE(U8* pBytes, U32 Value) {
  pBytes[0] = (U8)Value;
  pBytes[1] = (U8)(Value >> 8);
  pBytes[2] = (U8)(Value >> 16);
  pBytes[3] = (U8)(Value >> 24);
  return pBytes;
}

void UTIL_FormatIPAddr(U32 IPAddr, char* sBuffer, unsigned BufferSize) {
  UTIL_snprintf(sBuffer, (int)BufferSize, "%d.%d.%d.%d", (int)(IPAddr & 0xFF),
                (int)((IPAddr >> 8) & 0xFF), (int)((IPAddr >> 16) & 0xFF), (int)(IPAddr >> 24));
}

U32 UTIL_SwapU32(U32 Value) {
  // 0x11223344 becomes 0x44332211.
  return (Value >> 24) | ((Value >> 8) & 0xFF00u) | ((Value << 8) & 0xFF0000u) | (Value << 24);
}

int UTIL_IsDecString(const char* s) {
  // An empty string never enters the loop, so it counts as decimal.
  for (; *s; s++) {
    if (*s < '0' || *s > '9') {
      return 0;
    }
  }
  return 1;
}

const char* UTIL_ParseToken(char** ps, char* sBuffer, unsigned BufferSize, char StopChar) {
  UTIL_SkipWhiteSpace(ps);
  const char* s = *ps;
  unsigned n = 0;
  while (s[n] && s[n] != '\n' && s[n] != '\r' && s[n] != ' ' && s[n] != StopChar) {
    n++;
  }
  if (n == 0) {
    return "Expected a string";
  }
  // A token needs n characters plus the NUL, so with BufferSize 4 "abc" fits and "abcd" fails; on
  // failure the cursor has only moved past the white space.
  if (n >= BufferSize) {
    return "Maximum string length exceeded";
  }
  memcpy(sBuffer, s, n);
  sBuffer[n] = 0;
  *ps += n;
  return NULL;
}
