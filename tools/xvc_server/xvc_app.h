/*
 * TrovikXVCDServer's program: command line, probe connection and report,
 * and the accept loop until a console control event.
 */
#ifndef XVC_SERVER_XVC_APP_H
#define XVC_SERVER_XVC_APP_H

#include "util/util.h"

#ifdef __cplusplus
extern "C" {
#endif

/* How the probe is chosen. */
typedef enum {
  PROBE_SELECT_DEFAULT = 0,
  PROBE_SELECT_USB_SN = 1,
  PROBE_SELECT_USB_NICKNAME = 2,
  PROBE_SELECT_IP = 3, /* IP address, tunnel or nickname over TCP/IP */
} PROBE_SELECT_KIND;

typedef struct {
  PROBE_SELECT_KIND Kind;
  const char* sText; /* the option's value; NULL for the default probe */
} PROBE_SELECT;

/* The revision suffix of a probe-DLL version ("", "a".."z", "z01"...). */
void XVC_APP_FormatRevision(U32 Version, char* sBuffer, unsigned BufferSize);

/* The whole program; gives the exit code (0, or 1 when a step failed). */
int XVC_APP_Main(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
