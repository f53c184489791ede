/*
 * SYS_SOCKET: the table of socket functions bound by name and its
 * forwarders. Private to the socket layer and its tests.
 *
 * The tools were designed over Windows Sockets; here the table is filled
 * from the C library. Each Winsock name is bound to its POSIX counterpart
 * (select to poll, closesocket to close, ioctlsocket to ioctl); the three
 * WSA functions have no counterpart and are this module's own: start-up and
 * clean-up only count, WSAGetLastError maps errno to Winsock's numbers.
 */
#ifndef SOCKET_WS2_API_H
#define SOCKET_WS2_API_H

#include "socket/sys_socket.h"

#include <poll.h>
#include <stddef.h>
#include <sys/socket.h>

#ifdef __cplusplus
extern "C" {
#endif

#define WS2_NUM_ENTRIES 29

/* The library's handle and its entry points, in Winsock's order: recvfrom,
 * sendto, send, recv, bind, ntohs, ntohl, htons, htonl, select, socket,
 * closesocket, shutdown, accept, setsockopt, getsockopt, connect, listen,
 * getpeername, getaddrinfo, freeaddrinfo, getnameinfo, inet_addr,
 * WSAGetLastError, WSAStartup, WSACleanup, getsockname, ioctlsocket,
 * gethostname. An entry the library lacks stays NULL. */
typedef struct {
  void* hModule;
  void* apEntry[WS2_NUM_ENTRIES];
} WS2_API;

/* Forwarders: a missing library or entry gives -1, except the byte-order
 * converters (their argument, 16-bit ones cut to 16 bits) and closesocket
 * (0). A library that could not be loaded is tried again at the next call. */
int _WS2_accept(int Sock, struct sockaddr* pAddr, socklen_t* pAddrLen);
int _WS2_bind(int Sock, const struct sockaddr* pAddr, socklen_t AddrLen);
int _WS2_closesocket(int Sock);
int _WS2_getpeername(int Sock, struct sockaddr* pAddr, socklen_t* pAddrLen);
int _WS2_getsockname(int Sock, struct sockaddr* pAddr, socklen_t* pAddrLen);
int _WS2_getsockopt(int Sock, int Level, int Name, void* pValue, socklen_t* pLen);
U32 _WS2_htonl(U32 v);
U16 _WS2_htons(U16 v);
int _WS2_listen(int Sock, int Backlog);
U32 _WS2_ntohl(U32 v);
U16 _WS2_ntohs(U16 v);
int _WS2_recv(int Sock, void* pBuffer, size_t NumBytes, int Flags);
/* Bound to poll: waits have no descriptor limit. */
int _WS2_select(struct pollfd* paFds, nfds_t NumFds, int TimeoutMs);
int _WS2_send(int Sock, const void* pData, size_t NumBytes, int Flags);
int _WS2_setsockopt(int Sock, int Level, int Name, const void* pValue, socklen_t Len);
int _WS2_shutdown(int Sock, int How);
int _WS2_socket(int Domain, int Type, int Protocol);
int _WS2_WSAGetLastError(void);
int _WS2_WSAStartup(U16 Version, void* pData);
int _WS2_Cleanup(void); /* WSACleanup: -1 without a start-up to balance */
int _WS2_Startup(void); /* WSAStartup for version 2.2 */

/* Test hooks: the library the table is filled from (NULL: the C library),
 * emptying the table; and the count of start-ups not yet cleaned up. */
void _WS2_SetLibraryName(const char* sName);
int _WS2_GetStartupCount(void);

#ifdef __cplusplus
}
#endif

#endif
