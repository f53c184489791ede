/*
 * SITE: the status site of TrovikUSBWebServer's local mode.
 *
 * One page naming the program and telling why the probe's own pages are not
 * reachable (no probe, or a probe without the web tunnel), with the maker's
 * logo. It is the HTTP engine's read-only file system, application record
 * (CGI includes) and file-info callback.
 */
#ifndef WEBSERVER_STATUS_SITE_H
#define WEBSERVER_STATUS_SITE_H

#include "sys/sys.h"
#include "webs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What the page shows; the program updates it under its lock. */
typedef struct {
  SYS_MUTEX pLock;    /* the program lock; the CGI entries read under it */
  int IsProbeOpen;    /* TROVIK_OpenEx succeeded */
  int IsTunnelGranted; /* capability 81 and the reservation granted */
} SITE_PROBE_STATE;

/* A row of the built-in file table; a NULL name ends it. */
typedef struct {
  const char* sName; /* with its leading "/" */
  const uint8_t* pData;
  uint32_t NumBytes;
} RO_FILE;

/* The state the CGI entries read (kept by the caller). */
void SITE_SetProbeState(SITE_PROBE_STATE* pState);

extern const WEBS_FS_API SITE_FS_API;
extern const WEBS_APPLICATION SITE_Application;
extern const RO_FILE SITE_aFiles[];
void SITE_GetFileInfo(const char* sFileName, WEBS_FILE_INFO* pInfo);
/* Now as a packed date-time, in UTC. */
uint32_t SITE_GetFATDateTime(void);

#ifdef __cplusplus
}
#endif

#endif
