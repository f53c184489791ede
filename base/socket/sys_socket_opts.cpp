/*
 * SYS_SOCKET: the options the web server sets on its browser connections,
 * and the 16-bit little-endian load of its tunnel records.
 */
#include "socket/ws2_api.h"

#include <sys/time.h>

int SYS_SOCKET_SetLinger(SYS_SOCKET Sock, int Ms) {
  struct linger Linger;
  Linger.l_onoff = 1;
  if (Ms <= 0) {
    Linger.l_linger = 0;
  } else if (Ms < 1000) {
    Linger.l_linger = 1;
  } else {
    Linger.l_linger = (Ms + 500) / 1000;
  }
  return _WS2_setsockopt(Sock, SOL_SOCKET, SO_LINGER, &Linger, sizeof(Linger)) == 0 ? 0 : -1;
}

int SYS_SOCKET_SetSendTimeout(SYS_SOCKET Sock, int Ms) {
  struct timeval Tv;
  Ms = Ms < 0 ? 0 : Ms;
  Tv.tv_sec = Ms / 1000;
  Tv.tv_usec = (Ms % 1000) * 1000;
  return _WS2_setsockopt(Sock, SOL_SOCKET, SO_SNDTIMEO, &Tv, sizeof(Tv)) == 0 ? 0 : -1;
}

U16 UTIL_LoadU16LE(const U8* pBytes) {
  return (U16)(pBytes[0] | (pBytes[1] << 8));
}
