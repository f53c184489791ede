/*
 * SITE: files, CGI entries and file information of the status page.
 */
#include "status_site.h"

#include "probedll.h"

#include <string.h>

#define _SERVER_NAME "Trovik USB Web Server"

/* _acIndexHtm and _acLogoSvgGz, embedded from site/ at build time. */
#include "site_files.h"

// Set by SITE_SetProbeState and dereferenced by the CGI entries without a check, so it must be set
// before the engine serves a page that includes them.
static SITE_PROBE_STATE* _pState;

// The logo is the second row, which the tests index directly; the NULL row ends the table for
// every loop over it.
const RO_FILE SITE_aFiles[] = {
    {"/index.htm", _acIndexHtm, sizeof(_acIndexHtm)},
    {"/Kelvane.svg.gz", _acLogoSvgGz, sizeof(_acLogoSvgGz)},
    {NULL, NULL, 0},
};

void SITE_SetProbeState(SITE_PROBE_STATE* pState) {
  _pState = pState;
}

/*********************************************************************
 * File system
 */
static void* _FS_Open(const char* sName) {
  // The match is exact and case-sensitive and needs the leading "/", so "/index.HTM" and
  // "index.htm" both give NULL; the handle is the table row itself.
  for (const RO_FILE* p = SITE_aFiles; p->sName; p++) {
    if (strcmp(p->sName, sName) == 0) {
      return (void*)p;
    }
  }
  return NULL;
}

// Nothing to release: handles point into the static table.
static int _FS_Close(void* hFile) {
  return 0;
}

static int _FS_ReadAt(void* hFile, void* pBuffer, uint32_t Offset, uint32_t NumBytes) {
  const RO_FILE* pFile = (const RO_FILE*)hFile;
  uint32_t Size = pFile->NumBytes;
  // Checking Offset first and then comparing NumBytes with Size - Offset never overflows, unlike
  // Offset + NumBytes; with Size 10, Offset 8 and NumBytes 4, 4 > 2 refuses the read with -1.
  if (Offset > Size || NumBytes > Size - Offset) {
    return -1;
  }
  memcpy(pBuffer, pFile->pData + Offset, NumBytes);
  return 0;
}

static uint32_t _FS_GetLen(void* hFile) {
  return ((const RO_FILE*)hFile)->NumBytes;
}

static void _FS_ForEachDirEntry(void* pContext, const char* sPrefix,
                                WEBS_DIR_ENTRY_FUNC* pfCallback) {
  for (const RO_FILE* p = SITE_aFiles; p->sName; p++) {
    // A plain prefix test, so the prefix "/" lists every row in table order.
    if (strncmp(p->sName, sPrefix, strlen(sPrefix)) == 0) {
      pfCallback(pContext, (void*)p);
    }
  }
}

static void _FS_GetDirEntryFileName(void* hFile, char* sBuffer, uint32_t BufferSize) {
  // The +1 skips the leading "/", so listings give "index.htm".
  const char* sName = ((const RO_FILE*)hFile)->sName + 1;
  if (BufferSize == 0) {
    return;
  }
  size_t n = strlen(sName);
  // Truncates to BufferSize - 1 characters and always terminates: "index.htm" into 6 bytes gives
  // "index".
  n = n < BufferSize - 1 ? n : BufferSize - 1;
  memcpy(sBuffer, sName, n);
  sBuffer[n] = 0;
}

const WEBS_FS_API SITE_FS_API = {_FS_Open,   _FS_Close,          _FS_ReadAt,
                                 _FS_GetLen, _FS_ForEachDirEntry, _FS_GetDirEntryFileName};

/*********************************************************************
 * CGI entries. Each writes nothing when it is called as a form parameter.
 */
static void _BackgroundCol(WEBS_OUTPUT* pOutput, const char* sName, const char* sPara) {
  // A non-NULL sPara means the entry is called as a form parameter, which writes nothing; the flag
  // is copied under the lock and sent after it is released.
  if (sPara) {
    return;
  }
  SYS_MUTEX_Lock(_pState->pLock, SYS_INFINITE);
  int IsOpen = _pState->IsProbeOpen;
  SYS_MUTEX_Unlock(_pState->pLock);
  WEBS_SendString(pOutput, IsOpen ? "#2C5B9C" : "#808080");
}

static void _ServerName(WEBS_OUTPUT* pOutput, const char* sName, const char* sPara) {
  if (sPara == NULL) {
    WEBS_SendString(pOutput, _SERVER_NAME);
  }
}

static void _ShowContent(WEBS_OUTPUT* pOutput, const char* sName, const char* sPara) {
  if (sPara) {
    return;
  }
  SYS_MUTEX_Lock(_pState->pLock, SYS_INFINITE);
  // When the probe is open and the tunnel granted, neither branch writes, which leaves the page's
  // box empty.
  if (!_pState->IsProbeOpen) {
    WEBS_SendString(pOutput, "Failed to open connection to Trovik");
  } else if (!_pState->IsTunnelGranted) {
    WEBS_Printf(pOutput,
                "<span class=\"WarningIcon\"></span> The connected Trovik (S/N %u) does not "
                "support the \"" _SERVER_NAME "\" feature",
                (unsigned)TROVIK_GetSN());
  }
  SYS_MUTEX_Unlock(_pState->pLock);
}

static void _GetFooter(WEBS_OUTPUT* pOutput, const char* sName, const char* sPara) {
  if (sPara) {
    return;
  }
  WEBS_SendString(pOutput,
                  "<div class=\"Footer\">\n"
                  "Served by <a href=\"https://www.kelvane.example/halcy\">Halcy</a>, the web "
                  "server of Kelvane's embedded software\n"
                  "<a href=\"https://www.kelvane.example/\"><img class=\"logo\" "
                  "src=\"Kelvane.svg\" alt=\"Kelvane\"></a>\n"
                  "Kelvane Systems\n"
                  "</div>\n");
}

// Handler of the table's ending row; it writes the name it was given whether or not a parameter is
// passed.
static void _UnknownCGI(WEBS_OUTPUT* pOutput, const char* sName, const char* sPara) {
  WEBS_Printf(pOutput, "Unknown CGI: %s", sName);
}

static const WEBS_CGI _aCGI[] = {
    {"BackgroundCol", _BackgroundCol}, {"ServerName", _ServerName},
    {"ShowContent", _ShowContent},     {"GetFooter", _GetFooter},
    {NULL, _UnknownCGI},
};

static const WEBS_ACCESS _aAccess[] = {
    {"/", NULL, NULL},
};

static void _PreProcess(WEBS_OUTPUT* pOutput, const char* sName, const char* sValue) {
}

static const WEBS_VFILE _aVFiles[] = {{NULL, NULL}};

const WEBS_APPLICATION SITE_Application = {_aCGI, _aAccess, _PreProcess, _aVFiles};

/*********************************************************************
 * File information
 */
uint32_t SITE_GetFATDateTime(void) {
  SYS_DATE_TIME t;
  SYS_GetSystemTime(&t);
  // Packs seconds / 2 into bits 0-4, minutes into 5-10, hours into 11-15, day into 16-20, month
  // into 21-24 and years since 1980 from bit 25 up, so later times give larger values.
  return (uint32_t)(t.Year - 1980) << 25 | (uint32_t)t.Month << 21 | (uint32_t)t.Day << 16 |
         (uint32_t)t.Hour << 11 | (uint32_t)t.Minute << 5 | (uint32_t)t.Second / 2;
}

static int _EndsWith(const char* s, const char* sEnd) {
  size_t n = strlen(s);
  size_t m = strlen(sEnd);
  // The n >= m test keeps s + n - m inside the string when the suffix is longer than the name.
  return n >= m && strcmp(s + n - m, sEnd) == 0;
}

void SITE_GetFileInfo(const char* sFileName, WEBS_FILE_INFO* pInfo) {
  uint32_t Now = SITE_GetFATDateTime();
  pInfo->IsDynamic = (uint8_t)_EndsWith(sFileName, ".cgi");
  pInfo->IsPage = (uint8_t)_EndsWith(sFileName, ".htm");
  // Every file reports now as its last change; only the expiry differs, set to now for pages and
  // dynamic files so they are never cached.
  pInfo->DateLastMod = Now;
  /* The logo is cached, the page never is. */
  pInfo->DateExp = (pInfo->IsDynamic || pInfo->IsPage) ? Now : WEBS_DATE_2099;
}
