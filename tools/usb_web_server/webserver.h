/*
 * TrovikUSBWebServer: gives a browser on this machine the web pages a
 * Trovik probe serves over USB (tunnel mode), or its own status page when
 * the probe cannot (local mode). Listens on 127.0.0.1 port 19680, opens the
 * browser there, and ends by itself once no browser has been connected for
 * two accept waits of a second in a row; until the browser it opened first
 * connects, for thirty.
 */
#ifndef WEBSERVER_WEBSERVER_H
#define WEBSERVER_WEBSERVER_H

#ifdef __cplusplus
extern "C" {
#endif

#define WEBSERVER_PORT 19680
/* Capability of a probe that serves web pages through the tunnel. */
#define WEBSERVER_CAP_WEB_TUNNEL 81

/* Tunnel records on the probe link (little-endian). */
#define WEBSERVER_CMD_RESERVE 0x0B1C
#define WEBSERVER_CMD_DATA 0x091C
#define WEBSERVER_CMD_CANCEL 0x0A1C
#define WEBSERVER_STATUS_COMPLETE 2
/* Each direction's buffer: 6 bytes of data header and browser bytes, or
 * reply bytes of the probe. */
#define WEBSERVER_TUNNEL_BUFFER_SIZE 16384
#define WEBSERVER_DATA_HEADER_SIZE 6
#define WEBSERVER_DATA_ANSWER_SIZE 8

/* Runs the program; the exit code: 0 after the idle end (or when another
 * instance serves the port), 1 when the listener failed for good. */
int WEBSERVER_Main(void);

#ifdef __cplusplus
}
#endif

#endif
