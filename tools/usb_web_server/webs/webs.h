/*
 * WEBS: a small HTTP/1.1 server engine.
 *
 * WEBS_ProcessConnection serves one connection on the caller's thread until
 * it is to be closed; the caller owns the connection and closes it. The
 * engine knows no sockets, files or heap of its own: the caller hands it
 * tables of callbacks for connection input and output, memory, a read-only
 * file system and the application's CGI entries.
 *
 * Pages (".htm" by default, or as the file-info callback says) are scanned
 * for server-side includes "<!--#exec cgi="Name?Param"-->" that call CGI
 * entries; other files are sent as they are, and a pre-compressed copy
 * (the name plus a suffix such as ".gz") is preferred for a browser that
 * accepts gzip. HTTP/1.1 responses are chunked and the connection stays
 * open for the next request unless the request said "Connection: close"
 * (the answer then says so too); HTTP/1.0 responses end with the
 * connection.
 *
 * The configuration (buffer sizes, file-info callback, compressed suffix)
 * is process-wide: set it before the first connection.
 */
#ifndef WEBS_WEBS_H
#define WEBS_WEBS_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What CGI handlers write to: the connection being served. */
typedef struct WEBS_CONNECTION WEBS_OUTPUT;

typedef struct {
  /* Bytes sent (a short count is sent again from there), or negative. */
  int (*pfSend)(const void* pData, int NumBytes, void* pConnInfo);
  /* Bytes received, 0 when the peer closed, negative on failure. */
  int (*pfReceive)(void* pBuffer, int BufferSize, void* pConnInfo);
} WEBS_IP_API;

typedef struct {
  void* (*pfAlloc)(uint32_t NumBytes);
  void (*pfFree)(void* p);
} WEBS_SYS_API;

typedef void WEBS_DIR_ENTRY_FUNC(void* pContext, void* hFile);

typedef struct {
  void* (*pfOpen)(const char* sName); /* NULL when there is no such file */
  int (*pfClose)(void* hFile);
  int (*pfReadAt)(void* hFile, void* pBuffer, uint32_t Offset, uint32_t NumBytes); /* 0 = ok */
  uint32_t (*pfGetLen)(void* hFile);
  void (*pfForEachDirEntry)(void* pContext, const char* sPrefix, WEBS_DIR_ENTRY_FUNC* pfCallback);
  void (*pfGetDirEntryFileName)(void* hFile, char* sBuffer, uint32_t BufferSize);
} WEBS_FS_API;

/* A CGI entry: called by an include (sParameter is the text after "?", or
 * NULL) or by a form parameter of that name (sParameter is its value). */
typedef void WEBS_CGI_FUNC(WEBS_OUTPUT* pOutput, const char* sName, const char* sParameter);

typedef struct {
  const char* sName; /* NULL ends the table; that row's handler serves unknown names */
  WEBS_CGI_FUNC* pfHandler;
} WEBS_CGI;

typedef struct {
  const char* sPath;     /* path prefix the row protects */
  const char* sRealm;    /* shown by the browser; NULL: "Enter login data:" */
  const char* sUserPass; /* "user:password"; NULL: no authentication (ends the scan) */
} WEBS_ACCESS;

typedef void WEBS_VFILE_FUNC(WEBS_OUTPUT* pOutput, const char* sParameters);

typedef struct {
  const char* sName; /* path without its leading "/"; NULL ends the table */
  WEBS_VFILE_FUNC* pfHandler;
} WEBS_VFILE;

typedef struct {
  const WEBS_CGI* paCGI;
  const WEBS_ACCESS* paAccess; /* NULL: no authentication */
  /* Form parameters whose name is in no CGI row; may be NULL. */
  void (*pfPreProcess)(WEBS_OUTPUT* pOutput, const char* sName, const char* sValue);
  const WEBS_VFILE* paVFiles; /* NULL or ended by a NULL name */
} WEBS_APPLICATION;

typedef struct {
  const WEBS_IP_API* pIP_API;
  const WEBS_SYS_API* pSYS_API;
  const WEBS_FS_API* pFS_API; /* NULL: every connection gets the 503 page */
  const WEBS_APPLICATION* pApplication;
} WEBS_CONTEXT;

/* Packed date-time: bits 31-25 year - 1980, 24-21 month, 20-16 day, 15-11
 * hour, 10-5 minute, 4-0 seconds / 2; 0 means no such header. Read as UTC. */
typedef struct {
  uint8_t IsDynamic; /* served by the virtual-file table, never cached */
  uint8_t IsPage;    /* scanned for includes, never cached */
  uint32_t DateLastMod;
  uint32_t DateExp;
} WEBS_FILE_INFO;

typedef void WEBS_FILE_INFO_FUNC(const char* sFileName, WEBS_FILE_INFO* pInfo);

/* Packed date of 1 January 2099, the Expires date of files that never change. */
#define WEBS_DATE_2099 0xEE210000u
/* Packed date of 1 January 1995, a past Expires date. */
#define WEBS_DATE_1995 0x1E210000u

/* The connection's buffer sizes; 0 takes the default on WEBS_Init. */
typedef struct {
  uint32_t InBufferSize;    /* request bytes not yet parsed (default 256) */
  uint32_t OutBufferSize;   /* response bytes per send (default 1460, one TCP segment) */
  uint32_t UriBufferSize;   /* path of the request (default 64) */
  uint32_t RootPrefixSize;  /* room for a root path before the path (default 12) */
  uint32_t ParaBufferSize;  /* form parameters; 0 turns their parsing off (default 256) */
  uint32_t FullUriBufferSize; /* target with its "?" parameters (default 512) */
  /* Request line and header lines of one request together, empty lines
   * before it included: a request that sends more is not answered and its
   * connection ends (default 16384). Not part of the connection record. */
  uint32_t MaxHeaderSize;
} WEBS_CONFIG;

/* The process-wide configuration, for setting sizes before WEBS_Init. */
WEBS_CONFIG* WEBS_GetConfig(void);

void WEBS_Init(WEBS_CONTEXT* pContext, const WEBS_IP_API* pIP_API, const WEBS_SYS_API* pSYS_API,
               const WEBS_FS_API* pFS_API, const WEBS_APPLICATION* pApplication);
/* 0 when the connection ended in order, -1 otherwise. sRootPath (NULL for
 * none) is put in front of every path handed to the file system. */
int WEBS_ProcessConnection(WEBS_CONTEXT* pContext, void* pConnInfo, const char* sRootPath);
uint32_t WEBS_GetConnectionContextSize(void);
void WEBS_SetFileInfoCallback(WEBS_FILE_INFO_FUNC* pfGetFileInfo);
/* Mode 0 appends sSuffix to a file name; another mode puts its first
 * character in place of the name's last character. NULL: no compressed files. */
void WEBS_SetCompressedSuffix(const char* sSuffix, int Mode);
/* Replaces "Cache-Control: no-cache\r\n" (NULL: back to it). */
void WEBS_SetCacheControl(const char* sLine);

/* For CGI handlers: both send the 200 header first when it was not sent. */
int WEBS_Printf(WEBS_OUTPUT* pOutput, const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
int WEBS_SendString(WEBS_OUTPUT* pOutput, const char* sText);
/* The caller's connection handle of an output. */
void* WEBS_GetConnInfo(WEBS_OUTPUT* pOutput);

/* The IMF-fixdate of a packed date ("Thu, 01 Jan 2099 00:00:00 GMT"). */
void WEBS_FormatDate(uint32_t PackedDate, char* sBuffer, int BufferSize);

#ifdef __cplusplus
}
#endif

#endif
