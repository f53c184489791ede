/*
 * WEBS: the HTTP engine. One request at a time per connection, all buffers
 * of a connection in one allocation sized from the configuration.
 */
#include "webs.h"

#include "printf/printf.h"

#include <stddef.h>
#include <string.h>

#define _MARKER "<!--#exec cgi=\""
#define _MARKER_LEN (sizeof(_MARKER) - 1)
#define _MARKER_END "\"-->"
#define _MARKER_END_LEN (sizeof(_MARKER_END) - 1)
/* Pages are scanned through a window of this size; an include tag must fit. */
#define _PAGE_WINDOW 512
/* Room before the output buffer for a chunk's frame "\r\n<hex>\r\n" (hex of
 * a 32-bit count: at most 12 bytes). */
#define _FRAME_ROOM 16
/* Room behind it for the closing "\r\n0\r\n\r\n" and the formatter's NUL. */
#define _TAIL_ROOM 8
#define _CHUNK_END "\r\n0\r\n\r\n"
/* Decoded Basic credentials "user:password" at most this long. */
#define _CRED_SIZE 32
#define _METHOD_SIZE 8
/* Name of a compressed file; a longer one is not looked for. */
#define _GZ_NAME_SIZE 512
/* The fill-up behind each error page; browsers once replaced short error
 * pages with their own. */
#define _FILL_LINE "<!-- Fill-up to avoid error in Internet explorer -->\n"
#define _NUM_FILL_LINES 10

enum { _METHOD_GET, _METHOD_HEAD, _METHOD_POST };

struct WEBS_CONNECTION {
  const WEBS_CONTEXT* pContext;
  void* pConnInfo;
  /* Input: unparsed bytes are pIn[InStart .. InStart + InCnt). */
  char* pIn;
  uint32_t InSize;
  uint32_t InStart;
  uint32_t InCnt;
  /* Output: the first HdrLen bytes are the response header, sent unframed. */
  char* pOut;
  uint32_t OutSize;
  uint32_t OutCnt;
  uint32_t HdrLen;
  char* sName; /* root path followed by the request path: the file system's name */
  char* sUri;  /* the request path */
  uint32_t UriSize;
  char* pPara;
  uint32_t ParaSize;
  char* sFullUri;
  uint32_t FullUriSize;
  char acMethod[_METHOD_SIZE];
  int Method;
  WEBS_FILE_INFO FileInfo;
  uint32_t ContentLen;
  uint32_t NumHeaderBytes; /* of the request being read, for the header cap */
  char acCred[_CRED_SIZE];
  uint8_t HasCred;
  uint8_t IsHttp11;
  uint8_t CloseAfter;
  uint8_t IsChunked;
  uint8_t HeaderSent;
  uint8_t IsGzip;
  uint8_t IsBroken;
};

static WEBS_CONFIG _Config;
static WEBS_FILE_INFO_FUNC* _pfGetFileInfo;
static const char* _sCompressedSuffix;
static int _CompressedMode;
static const char* _sCacheControl;

static const struct {
  const char* sExt;
  const char* sType;
} _aMime[] = {
    {"gif", "image/gif"},       {"png", "image/png"},         {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},     {"svg", "image/svg+xml"},     {"htm", "text/html"},
    {"html", "text/html"},      {"cgi", "text/html"},         {"css", "text/css"},
    {"txt", "text/plain"},      {"js", "application/x-javascript"},
    {"xml", "text/xml; charset=\"utf-8\""},
};

/*********************************************************************
 * Configuration
 */
WEBS_CONFIG* WEBS_GetConfig(void) {
  return &_Config;
}

static void _SetDefault(uint32_t* pSize, uint32_t Default) {
  if (*pSize == 0) {
    *pSize = Default;
  }
}

void WEBS_Init(WEBS_CONTEXT* pContext, const WEBS_IP_API* pIP_API, const WEBS_SYS_API* pSYS_API,
               const WEBS_FS_API* pFS_API, const WEBS_APPLICATION* pApplication) {
  pContext->pIP_API = pIP_API;
  pContext->pSYS_API = pSYS_API;
  pContext->pFS_API = pFS_API;
  pContext->pApplication = pApplication;
  _SetDefault(&_Config.InBufferSize, 256);
  _SetDefault(&_Config.OutBufferSize, 1460);
  _SetDefault(&_Config.UriBufferSize, 64);
  _SetDefault(&_Config.RootPrefixSize, 12);
  _SetDefault(&_Config.ParaBufferSize, 256);
  _SetDefault(&_Config.FullUriBufferSize, 512);
  _SetDefault(&_Config.MaxHeaderSize, 16384);
}

uint32_t WEBS_GetConnectionContextSize(void) {
  return (uint32_t)sizeof(struct WEBS_CONNECTION) + _Config.InBufferSize + _FRAME_ROOM +
         _Config.OutBufferSize + _TAIL_ROOM + _Config.RootPrefixSize + _Config.UriBufferSize +
         _Config.ParaBufferSize + 1 + _Config.FullUriBufferSize;
}

void WEBS_SetFileInfoCallback(WEBS_FILE_INFO_FUNC* pfGetFileInfo) {
  _pfGetFileInfo = pfGetFileInfo;
}

void WEBS_SetCompressedSuffix(const char* sSuffix, int Mode) {
  _sCompressedSuffix = sSuffix;
  _CompressedMode = Mode;
}

void WEBS_SetCacheControl(const char* sLine) {
  _sCacheControl = sLine;
}

void* WEBS_GetConnInfo(WEBS_OUTPUT* pOutput) {
  return pOutput->pConnInfo;
}

/*********************************************************************
 * Small text helpers
 */
static int _ToLower(int c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static int _StartsWithNoCase(const char* s, const char* sPrefix) {
  for (; *sPrefix; s++, sPrefix++) {
    if (_ToLower((unsigned char)*s) != _ToLower((unsigned char)*sPrefix)) {
      return 0;
    }
  }
  return 1;
}

static const char* _FindNoCase(const char* s, const char* sWord) {
  for (; *s; s++) {
    if (_StartsWithNoCase(s, sWord)) {
      return s;
    }
  }
  return NULL;
}

static const char* _FindMem(const char* p, uint32_t Len, const char* sWord, uint32_t WordLen) {
  for (uint32_t i = 0; i + WordLen <= Len; i++) {
    if (memcmp(p + i, sWord, WordLen) == 0) {
      return p + i;
    }
  }
  return NULL;
}

static int _HexValue(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  c = _ToLower(c);
  return (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
}

static const char* _SkipBlanks(const char* s) {
  while (*s == ' ' || *s == '\t') {
    s++;
  }
  return s;
}

/* Whether a comma-separated list holds the token (case-insensitive). */
static int _HasToken(const char* sList, const char* sToken) {
  size_t TokenLen = strlen(sToken);
  for (const char* s = sList;;) {
    s = _SkipBlanks(s);
    const char* pEnd = s;
    while (*pEnd && *pEnd != ',') {
      pEnd++;
    }
    const char* pLast = pEnd;
    while (pLast > s && (pLast[-1] == ' ' || pLast[-1] == '\t')) {
      pLast--;
    }
    if ((size_t)(pLast - s) == TokenLen && _StartsWithNoCase(s, sToken)) {
      return 1;
    }
    if (*pEnd == 0) {
      return 0;
    }
    s = pEnd + 1;
  }
}

static const char* _GetMimeType(const char* sName) {
  const char* sDot = strrchr(sName, '.');
  if (sDot) {
    for (size_t i = 0; i < sizeof(_aMime) / sizeof(_aMime[0]); i++) {
      if (strcmp(sDot + 1, _aMime[i].sExt) == 0) {
        return _aMime[i].sType;
      }
    }
  }
  return "Unknown";
}

/* Days since 1 January 1970 of a date of the proleptic Gregorian calendar. */
static long _DaysFromCivil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  long Era = (y >= 0 ? y : y - 399) / 400;
  unsigned Yoe = (unsigned)(y - Era * 400);
  unsigned Doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + (long)Doe - 719468;
}

void WEBS_FormatDate(uint32_t PackedDate, char* sBuffer, int BufferSize) {
  static const char* const _asMonth[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  static const char* const _asDay[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  int Year = 1980 + (int)(PackedDate >> 25);
  unsigned Month = (PackedDate >> 21) & 0xF;
  unsigned Day = (PackedDate >> 16) & 0x1F;
  /* A packed date out of range is shown as the nearest valid one rather
   * than indexing past the name tables. */
  Month = Month < 1 ? 1 : (Month > 12 ? 12 : Month);
  Day = Day < 1 ? 1 : Day;
  long Days = _DaysFromCivil(Year, Month, Day);
  PRINTF_snprintf(sBuffer, BufferSize, "%s, %.2u %s %u %.2u:%.2u:%.2u GMT",
                  _asDay[((Days % 7) + 7) % 7], Day, _asMonth[Month - 1], (unsigned)Year,
                  (unsigned)(PackedDate >> 11) & 0x1F, (unsigned)(PackedDate >> 5) & 0x3F,
                  (unsigned)(PackedDate & 0x1F) * 2);
}

/*********************************************************************
 * Output
 */
static void _SendAll(WEBS_CONNECTION* pConn, const char* p, uint32_t NumBytes) {
  while (NumBytes > 0 && !pConn->IsBroken) {
    int r = pConn->pContext->pIP_API->pfSend(p, (int)NumBytes, pConn->pConnInfo);
    if (r <= 0 || (uint32_t)r > NumBytes) {
      pConn->IsBroken = 1;
      break;
    }
    p += r;
    NumBytes -= (uint32_t)r;
  }
}

/* Sends what the output buffer holds. With chunked output the bytes behind
 * the header become one chunk: its frame is put directly before them and
 * the header moves down into the room before the buffer, so header, frame
 * and data leave in one send. IsLast adds the closing chunk. */
static void _Flush(WEBS_CONNECTION* pConn, int IsLast) {
  char* p = pConn->pOut;
  uint32_t n = pConn->OutCnt;
  if (pConn->IsChunked) {
    uint32_t DataLen = pConn->OutCnt - pConn->HdrLen;
    if (DataLen > 0) {
      char acFrame[_FRAME_ROOM];
      int FrameLen = PRINTF_snprintf(acFrame, sizeof(acFrame), "\r\n%X\r\n", (unsigned)DataLen);
      p -= FrameLen;
      memmove(p, pConn->pOut, pConn->HdrLen);
      memcpy(p + pConn->HdrLen, acFrame, (size_t)FrameLen);
      n += (uint32_t)FrameLen;
    }
    if (IsLast) {
      memcpy(pConn->pOut + pConn->OutCnt, _CHUNK_END, sizeof(_CHUNK_END) - 1);
      n += (uint32_t)(sizeof(_CHUNK_END) - 1);
    }
  }
  _SendAll(pConn, p, n);
  pConn->OutCnt = 0;
  pConn->HdrLen = 0;
}

static void _OutRaw(WEBS_CONNECTION* pConn, const char* p, uint32_t NumBytes) {
  while (NumBytes > 0) {
    if (pConn->OutCnt == pConn->OutSize) {
      _Flush(pConn, 0);
    }
    uint32_t n = pConn->OutSize - pConn->OutCnt;
    n = n < NumBytes ? n : NumBytes;
    memcpy(pConn->pOut + pConn->OutCnt, p, n);
    pConn->OutCnt += n;
    p += n;
    NumBytes -= n;
  }
}

static void _OutText(WEBS_CONNECTION* pConn, const char* s) {
  _OutRaw(pConn, s, (uint32_t)strlen(s));
}

/* Header bytes are never framed: a flush while the header is written sends
 * them as they are. */
static void _OutHeaderText(WEBS_CONNECTION* pConn, const char* s) {
  uint8_t IsChunked = pConn->IsChunked;
  pConn->IsChunked = 0;
  _OutText(pConn, s);
  pConn->IsChunked = IsChunked;
  pConn->HdrLen = pConn->OutCnt;
}

static void _OutHeaderDate(WEBS_CONNECTION* pConn, const char* sName, uint32_t Date) {
  char ac[48];
  if (Date) {
    _OutHeaderText(pConn, sName);
    WEBS_FormatDate(Date, ac, sizeof(ac));
    _OutHeaderText(pConn, ac);
    _OutHeaderText(pConn, "\r\n");
  }
}

static void _SendHeader(WEBS_CONNECTION* pConn) {
  if (pConn->HeaderSent) {
    return;
  }
  pConn->HeaderSent = 1;
  _OutHeaderText(pConn, "HTTP/1.1 200 OK\r\nContent-Type: ");
  _OutHeaderText(pConn, _GetMimeType(pConn->sUri));
  _OutHeaderText(pConn, "\r\nServer: Merix/IP\r\n");
  _OutHeaderDate(pConn, "Expires: ", pConn->FileInfo.DateExp);
  _OutHeaderDate(pConn, "Last-Modified: ", pConn->FileInfo.DateLastMod);
  if (pConn->FileInfo.IsDynamic || pConn->FileInfo.IsPage) {
    _OutHeaderText(pConn, _sCacheControl ? _sCacheControl : "Cache-Control: no-cache\r\n");
  }
  if (pConn->IsGzip) {
    _OutHeaderText(pConn, "Content-Encoding: gzip\r\n");
  }
  if (pConn->CloseAfter) {
    /* The request asked for the close (error pages write their own
     * header): HTTP/1.1 has the answer say so too. */
    _OutHeaderText(pConn, "Connection: close\r\n");
  }
  if (pConn->IsChunked && pConn->Method != _METHOD_HEAD) {
    /* The first chunk's frame (or the closing chunk) starts with the CR LF
     * that ends the header. */
    _OutHeaderText(pConn, "Transfer-Encoding: chunked\r\n");
  } else {
    if (pConn->IsChunked) {
      /* A HEAD answer tells what a GET would get, but has no body and
       * therefore no chunks to end. */
      _OutHeaderText(pConn, "Transfer-Encoding: chunked\r\n");
      pConn->IsChunked = 0;
    }
    _OutHeaderText(pConn, "\r\n");
  }
}

static void _OutBody(WEBS_CONNECTION* pConn, const char* p, uint32_t NumBytes) {
  _SendHeader(pConn);
  if (pConn->Method != _METHOD_HEAD) {
    _OutRaw(pConn, p, NumBytes);
  }
}

int WEBS_SendString(WEBS_OUTPUT* pOutput, const char* sText) {
  if (sText) {
    _OutBody(pOutput, sText, (uint32_t)strlen(sText));
  } else {
    _SendHeader(pOutput);
  }
  return 0;
}

static void _PrintfFlush(PRINTF_STREAM* pStream) {
  WEBS_CONNECTION* pConn = (WEBS_CONNECTION*)pStream->pContext;
  /* Only a full buffer is sent; the end of each format leaves its text for
   * the next write, so a page is not cut into a chunk per include. */
  if ((uint32_t)pStream->Buffer.Cnt >= pConn->OutSize) {
    pConn->OutCnt = pConn->OutSize;
    _Flush(pConn, 0);
    pStream->Buffer.Cnt = 0;
  }
}

int WEBS_Printf(WEBS_OUTPUT* pOutput, const char* sFormat, ...) {
  _SendHeader(pOutput);
  if (pOutput->Method == _METHOD_HEAD) {
    return 0;
  }
  if (pOutput->OutCnt == pOutput->OutSize) {
    _Flush(pOutput, 0);
  }
  PRINTF_STREAM Stream;
  Stream.pContext = pOutput;
  /* The NUL the formatter ends with lands in the room behind the buffer. */
  Stream.Buffer.pBuffer = pOutput->pOut;
  Stream.Buffer.BufferSize = (int)pOutput->OutSize + 1;
  Stream.Buffer.Cnt = (int)pOutput->OutCnt;
  Stream.pfFlush = _PrintfFlush;
  va_list Args;
  va_start(Args, sFormat);
  int r = PRINTF_VPrintStream(&Stream, sFormat, Args);
  va_end(Args);
  pOutput->OutCnt = (uint32_t)Stream.Buffer.Cnt;
  return r;
}

/*********************************************************************
 * Error pages
 */
typedef struct {
  int Code;
  const char* sStatus;
  const char* sTitle;
  const char* sHeading;
  const char* sText;
} _ERROR_PAGE;

static const _ERROR_PAGE _aErrorPage[] = {
    {401, "HTTP/1.1 401 Unauthorized\r\n", "401 Unauthorized", "401 Unauthorized",
     "Browser not authentication-capable or authentication failed."},
    {404, "HTTP/1.1 404 Not Found\r\n", "404 Not Found", "Not Found",
     "The requested document was not found on this server."},
    {501, "HTTP/1.1 501 Not Implemented\r\n", "501 Not implemented",
     "501 Command (method) is not implemented", ""},
    {503, "HTTP/1.1 503 Service unavailable\r\n", "503 Connection limit reached",
     "503 Connection limit reached",
     "The max. number of simultaneous connections to this server reached.\n"
     "<P>Please try again later."},
};

static void _SendErrorPage(WEBS_CONNECTION* pConn, int Code, const char* sRealm) {
  int IsCloseAsked = pConn->CloseAfter;
  pConn->CloseAfter = 1;
  if (pConn->HeaderSent) {
    return;
  }
  const _ERROR_PAGE* pPage = &_aErrorPage[0];
  for (const _ERROR_PAGE& Page : _aErrorPage) {
    if (Page.Code == Code) {
      pPage = &Page;
    }
  }
  char acBody[512];
  int BodyLen = PRINTF_snprintf(
      acBody, sizeof(acBody),
      "<HTML>\n<HEAD><TITLE>%s</TITLE></HEAD>\n<BODY>\n<H1>%s</H1>\n%s\n</BODY>\n</HTML>\n",
      pPage->sTitle, pPage->sHeading, pPage->sText);
  char acLine[128];
  pConn->HeaderSent = 1;
  pConn->IsChunked = 0;
  _OutText(pConn, pPage->sStatus);
  _OutText(pConn, "Server: Merix/IP\r\nAccept-Ranges: bytes\r\nContent-Length: ");
  PRINTF_snprintf(acLine, sizeof(acLine), "%d",
                  BodyLen + (int)(_NUM_FILL_LINES * (sizeof(_FILL_LINE) - 1)));
  _OutText(pConn, acLine);
  _OutText(pConn, "\r\nContent-Type: text/html\r\nX-Pad: avoid browser bug\r\n");
  if (Code == 401) {
    _OutText(pConn, "WWW-Authenticate: Basic realm=\"");
    _OutText(pConn, sRealm ? sRealm : "Enter login data:");
    _OutText(pConn, "\"\r\n");
  }
  if (Code != 401 || IsCloseAsked) {
    _OutText(pConn, "Connection: close\r\n");
  }
  _OutText(pConn, "\r\n");
  _OutText(pConn, acBody);
  for (int i = 0; i < _NUM_FILL_LINES; i++) {
    _OutText(pConn, _FILL_LINE);
  }
  _Flush(pConn, 0);
}

/*********************************************************************
 * Input
 */
/* Receives more bytes behind the unparsed ones: 1, 0 when the peer closed,
 * -1 on failure or when the buffer is full. */
static int _Receive(WEBS_CONNECTION* pConn) {
  if (pConn->InStart > 0) {
    memmove(pConn->pIn, pConn->pIn + pConn->InStart, pConn->InCnt);
    pConn->InStart = 0;
  }
  if (pConn->InCnt == pConn->InSize) {
    return -1;
  }
  int r = pConn->pContext->pIP_API->pfReceive(pConn->pIn + pConn->InCnt,
                                              (int)(pConn->InSize - pConn->InCnt),
                                              pConn->pConnInfo);
  if (r <= 0 || (uint32_t)r > pConn->InSize - pConn->InCnt) {
    return r == 0 ? 0 : -1;
  }
  pConn->InCnt += (uint32_t)r;
  return 1;
}

static void _Consume(WEBS_CONNECTION* pConn, uint32_t NumBytes) {
  pConn->InStart += NumBytes;
  pConn->InCnt -= NumBytes;
}

enum { _LINE_OK = 1, _LINE_CLOSED = 0, _LINE_ERROR = -1, _LINE_TOO_LONG = -2 };

/* Counts consumed header bytes: -1 once a request has sent more than the
 * cap, so a client that sends header lines (or empty lines, or one endless
 * line) without end is cut off instead of read for ever. */
static int _CountHeaderBytes(WEBS_CONNECTION* pConn, uint32_t NumBytes) {
  if (NumBytes > _Config.MaxHeaderSize - pConn->NumHeaderBytes ||
      pConn->NumHeaderBytes > _Config.MaxHeaderSize) {
    pConn->NumHeaderBytes = _Config.MaxHeaderSize + 1;
    return -1;
  }
  pConn->NumHeaderBytes += NumBytes;
  return 0;
}

/* The next line, without its CR LF and terminated in place. */
static int _ReadLine(WEBS_CONNECTION* pConn, char** psLine) {
  for (;;) {
    char* p = pConn->pIn + pConn->InStart;
    char* pLF = (char*)memchr(p, '\n', pConn->InCnt);
    if (pLF) {
      uint32_t Len = (uint32_t)(pLF - p);
      _Consume(pConn, Len + 1);
      if (_CountHeaderBytes(pConn, Len + 1) < 0) {
        return _LINE_ERROR;
      }
      if (Len > 0 && p[Len - 1] == '\r') {
        Len--;
      }
      p[Len] = 0;
      *psLine = p;
      return _LINE_OK;
    }
    if (pConn->InCnt == pConn->InSize) {
      return _LINE_TOO_LONG;
    }
    int r = _Receive(pConn);
    if (r <= 0) {
      return (r == 0 && pConn->InCnt == 0) ? _LINE_CLOSED : _LINE_ERROR;
    }
  }
}

/* Drops the rest of a line too long for the input buffer. */
static int _SkipLine(WEBS_CONNECTION* pConn) {
  for (;;) {
    char* p = pConn->pIn + pConn->InStart;
    char* pLF = (char*)memchr(p, '\n', pConn->InCnt);
    uint32_t n = pLF ? (uint32_t)(pLF - p) + 1 : pConn->InCnt;
    _Consume(pConn, n);
    if (_CountHeaderBytes(pConn, n) < 0) {
      return -1;
    }
    if (pLF) {
      return 0;
    }
    if (_Receive(pConn) <= 0) {
      return -1;
    }
  }
}

/* Makes NumBytes unparsed bytes available (NumBytes <= the buffer size). */
static int _ReadBytes(WEBS_CONNECTION* pConn, uint32_t NumBytes) {
  while (pConn->InCnt < NumBytes) {
    if (_Receive(pConn) <= 0) {
      return -1;
    }
  }
  return 0;
}

static int _SkipBytes(WEBS_CONNECTION* pConn, uint32_t NumBytes) {
  while (NumBytes > 0) {
    if (pConn->InCnt == 0 && _Receive(pConn) <= 0) {
      return -1;
    }
    uint32_t n = pConn->InCnt < NumBytes ? pConn->InCnt : NumBytes;
    _Consume(pConn, n);
    NumBytes -= n;
  }
  return 0;
}

/*********************************************************************
 * Request parts
 */
static const WEBS_CGI* _FindCGI(const WEBS_CGI* paCGI, const char* sName, int UseDefault) {
  if (paCGI == NULL) {
    return NULL;
  }
  const WEBS_CGI* p = paCGI;
  for (; p->sName; p++) {
    if (strcmp(p->sName, sName) == 0) {
      return p;
    }
  }
  return UseDefault ? p : NULL;
}

static int _IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '.' || c == '_';
}

/* Pairs name=value separated by "&"; each value is decoded into the
 * parameter buffer as "name\0value\0" and handed to its CGI entry. */
static void _ParseFormParameters(WEBS_CONNECTION* pConn, const char* s, uint32_t Len) {
  const WEBS_APPLICATION* pApp = pConn->pContext->pApplication;
  uint32_t i = 0;
  if (pConn->ParaSize == 0) {
    return;
  }
  while (i < Len && s[i] != 0 && s[i] != ' ') {
    uint32_t NameStart = i;
    while (i < Len && _IsNameChar(s[i])) {
      i++;
    }
    uint32_t NameLen = i - NameStart;
    int IsPair = i < Len && s[i] == '=' && NameLen > 0 && NameLen + 2 < pConn->ParaSize;
    if (IsPair) {
      memcpy(pConn->pPara, s + NameStart, NameLen);
      pConn->pPara[NameLen] = 0;
      i++;
    }
    char* pValue = pConn->pPara + NameLen + 1;
    uint32_t ValueLen = 0;
    uint32_t ValueSize = IsPair ? pConn->ParaSize - NameLen - 1 : 0;
    while (i < Len && s[i] != 0 && s[i] != ' ' && s[i] != '&') {
      char c = s[i++];
      if (c == '+') {
        c = ' ';
      } else if (c == '%' && i + 1 < Len && _HexValue(s[i]) >= 0 && _HexValue(s[i + 1]) >= 0) {
        c = (char)(_HexValue(s[i]) * 16 + _HexValue(s[i + 1]));
        i += 2;
      }
      if (ValueLen + 1 < ValueSize) {
        pValue[ValueLen++] = c;
      }
    }
    if (IsPair) {
      pValue[ValueLen] = 0;
      const WEBS_CGI* pCGI = _FindCGI(pApp ? pApp->paCGI : NULL, pConn->pPara, 0);
      if (pCGI && pCGI->pfHandler) {
        pCGI->pfHandler(pConn, pConn->pPara, pValue);
      } else if (pApp && pApp->pfPreProcess) {
        pApp->pfPreProcess(pConn, pConn->pPara, pValue);
      }
    }
    if (i < Len && s[i] == '&') {
      i++;
    }
  }
}

/* Base64 with the URL-safe letters as well; "=" or any other character
 * ends it. -1 when the text decodes to more than fits. */
static int _DecodeBase64(const char* s, char* pOut, int OutSize) {
  uint32_t Acc = 0;
  int NumBits = 0;
  int n = 0;
  for (;; s++) {
    int v;
    char c = *s;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+' || c == '-') {
      v = 62;
    } else if (c == '/' || c == '_') {
      v = 63;
    } else {
      break;
    }
    Acc = (Acc << 6) | (uint32_t)v;
    NumBits += 6;
    if (NumBits >= 8) {
      NumBits -= 8;
      if (n + 1 >= OutSize) {
        return -1;
      }
      pOut[n++] = (char)(Acc >> NumBits);
    }
  }
  pOut[n] = 0;
  return n;
}

/* "Content-Length:" value: digits with optional blanks around; -1 for
 * anything else or a number beyond 32 bits. */
static int _ParseContentLength(const char* s, uint32_t* pValue) {
  s = _SkipBlanks(s);
  if (*s < '0' || *s > '9') {
    return -1;
  }
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (uint64_t)(*s - '0');
    if (v > 0xFFFFFFFFu) {
      return -1;
    }
  }
  if (*_SkipBlanks(s) != 0) {
    return -1;
  }
  *pValue = (uint32_t)v;
  return 0;
}

static int _ParseHeaderLine(WEBS_CONNECTION* pConn, const char* sLine) {
  if (_StartsWithNoCase(sLine, "Content-Length:")) {
    return _ParseContentLength(sLine + 15, &pConn->ContentLen);
  }
  if (_StartsWithNoCase(sLine, "Authorization:")) {
    const char* s = _SkipBlanks(sLine + 14);
    pConn->HasCred = 0;
    if (_StartsWithNoCase(s, "Basic ")) {
      /* Credentials longer than the buffer are refused, not cut. */
      pConn->HasCred = _DecodeBase64(_SkipBlanks(s + 6), pConn->acCred, _CRED_SIZE) >= 0;
    }
    return 0;
  }
  if (_StartsWithNoCase(sLine, "Connection:")) {
    /* A client that asked for the close may wait for it to know the answer
     * is complete: waiting for another request would hold it for the idle
     * time. */
    if (_HasToken(sLine + 11, "close")) {
      pConn->CloseAfter = 1;
    }
    return 0;
  }
  if (_StartsWithNoCase(sLine, "Accept-Encoding:")) {
    if (_pfGetFileInfo && _sCompressedSuffix && !pConn->FileInfo.IsDynamic &&
        !pConn->FileInfo.IsPage && _FindNoCase(sLine + 16, "gzip")) {
      pConn->IsGzip = 1;
    }
  }
  return 0;
}

/* 0 when allowed, else the row whose realm the 401 answer names. */
static const WEBS_ACCESS* _CheckAccess(WEBS_CONNECTION* pConn) {
  const WEBS_APPLICATION* pApp = pConn->pContext->pApplication;
  const WEBS_ACCESS* pNeed = NULL;
  if (pApp == NULL || pApp->paAccess == NULL) {
    return NULL;
  }
  for (const WEBS_ACCESS* p = pApp->paAccess; p->sPath && p->sUserPass; p++) {
    if (strncmp(pConn->sUri, p->sPath, strlen(p->sPath)) == 0) {
      if (pConn->HasCred && strcmp(pConn->acCred, p->sUserPass) == 0) {
        return NULL;
      }
      pNeed = pNeed ? pNeed : p;
    }
  }
  return pNeed;
}

static void _CallInclude(WEBS_CONNECTION* pConn, const char* p, uint32_t Len) {
  char acCall[_PAGE_WINDOW + 1];
  memcpy(acCall, p, Len);
  acCall[Len] = 0;
  char* sParameter = strchr(acCall, '?');
  if (sParameter) {
    *sParameter++ = 0;
  }
  const WEBS_APPLICATION* pApp = pConn->pContext->pApplication;
  const WEBS_CGI* pCGI = _FindCGI(pApp ? pApp->paCGI : NULL, acCall, 1);
  if (pCGI && pCGI->pfHandler) {
    pCGI->pfHandler(pConn, acCall, sParameter);
  }
}

/* Sends a page, running the includes it holds. The window keeps the
 * unsent tail of each read, so a tag split across two reads is found. */
static void _SendPage(WEBS_CONNECTION* pConn, void* hFile) {
  const WEBS_FS_API* pFS = pConn->pContext->pFS_API;
  char acWin[_PAGE_WINDOW];
  uint32_t Len = 0;
  uint32_t Off = 0;
  uint32_t FileLen = pFS->pfGetLen(hFile);
  _SendHeader(pConn);
  while (!pConn->IsBroken) {
    uint32_t n = _PAGE_WINDOW - Len;
    n = n < FileLen - Off ? n : FileLen - Off;
    if (n > 0) {
      if (pFS->pfReadAt(hFile, acWin + Len, Off, n) != 0) {
        break;
      }
      Off += n;
      Len += n;
    }
    int IsEnd = Off >= FileLen;
    if (Len == 0) {
      break;
    }
    uint32_t Used;
    const char* pTag = _FindMem(acWin, Len, _MARKER, _MARKER_LEN);
    if (pTag) {
      Used = (uint32_t)(pTag - acWin);
      _OutBody(pConn, acWin, Used);
      const char* pCall = pTag + _MARKER_LEN;
      const char* pEnd = _FindMem(pCall, Len - Used - (uint32_t)_MARKER_LEN, _MARKER_END,
                                  _MARKER_END_LEN);
      if (pEnd) {
        _CallInclude(pConn, pCall, (uint32_t)(pEnd - pCall));
        Used = (uint32_t)(pEnd - acWin) + (uint32_t)_MARKER_END_LEN;
      } else if (Used == 0 && (IsEnd || Len == _PAGE_WINDOW)) {
        /* A tag that cannot end within a window is text. */
        _OutBody(pConn, acWin, (uint32_t)_MARKER_LEN);
        Used = (uint32_t)_MARKER_LEN;
      }
    } else {
      /* The last bytes may be the start of a tag that the next read ends. */
      uint32_t Keep = IsEnd ? 0 : (Len < _MARKER_LEN - 1 ? Len : (uint32_t)_MARKER_LEN - 1);
      Used = Len - Keep;
      _OutBody(pConn, acWin, Used);
    }
    memmove(acWin, acWin + Used, Len - Used);
    Len -= Used;
  }
}

static void _SendFile(WEBS_CONNECTION* pConn, void* hFile) {
  const WEBS_FS_API* pFS = pConn->pContext->pFS_API;
  uint32_t FileLen = pFS->pfGetLen(hFile);
  _SendHeader(pConn);
  if (pConn->Method == _METHOD_HEAD) {
    return;
  }
  for (uint32_t Off = 0; Off < FileLen && !pConn->IsBroken;) {
    if (pConn->OutCnt == pConn->OutSize) {
      _Flush(pConn, 0);
    }
    uint32_t n = pConn->OutSize - pConn->OutCnt;
    n = n < FileLen - Off ? n : FileLen - Off;
    if (pFS->pfReadAt(hFile, pConn->pOut + pConn->OutCnt, Off, n) != 0) {
      /* The body is cut: no closing chunk, and only closing the connection
       * tells the browser. */
      _Flush(pConn, 0);
      pConn->IsChunked = 0;
      pConn->CloseAfter = 1;
      break;
    }
    pConn->OutCnt += n;
    Off += n;
  }
}

/* The compressed file's name, or 0 when it does not fit. */
static int _MakeCompressedName(const char* sName, char* sBuffer, uint32_t BufferSize) {
  size_t Len = strlen(sName);
  size_t SuffixLen = strlen(_sCompressedSuffix);
  if (_CompressedMode == 0) {
    if (Len + SuffixLen + 1 > BufferSize) {
      return 0;
    }
    memcpy(sBuffer, sName, Len);
    memcpy(sBuffer + Len, _sCompressedSuffix, SuffixLen + 1);
  } else {
    if (Len == 0 || SuffixLen == 0 || Len + 1 > BufferSize) {
      return 0;
    }
    memcpy(sBuffer, sName, Len + 1);
    sBuffer[Len - 1] = _sCompressedSuffix[0];
  }
  return 1;
}

static void _ServeFile(WEBS_CONNECTION* pConn) {
  const WEBS_FS_API* pFS = pConn->pContext->pFS_API;
  void* hFile = NULL;
  if (pConn->IsGzip) {
    char acName[_GZ_NAME_SIZE];
    if (_MakeCompressedName(pConn->sName, acName, sizeof(acName))) {
      hFile = pFS->pfOpen(acName);
    }
    pConn->IsGzip = hFile != NULL;
  }
  if (hFile == NULL) {
    hFile = pFS->pfOpen(pConn->sName);
  }
  if (hFile == NULL) {
    _SendErrorPage(pConn, 404, NULL);
    return;
  }
  if (pConn->FileInfo.IsPage && pConn->Method != _METHOD_HEAD) {
    _SendPage(pConn, hFile);
  } else {
    _SendFile(pConn, hFile);
  }
  pFS->pfClose(hFile);
}

static void _ServeVirtualFile(WEBS_CONNECTION* pConn, const char* sParameters) {
  const WEBS_APPLICATION* pApp = pConn->pContext->pApplication;
  const WEBS_VFILE* p = pApp ? pApp->paVFiles : NULL;
  for (; p && p->sName; p++) {
    if (strcmp(p->sName, pConn->sUri + 1) == 0) {
      if (pConn->Method == _METHOD_HEAD) {
        _SendHeader(pConn);
      } else if (p->pfHandler) {
        p->pfHandler(pConn, sParameters);
      }
      return;
    }
  }
  _SendErrorPage(pConn, 404, NULL);
}

static void _ResetRequest(WEBS_CONNECTION* pConn) {
  pConn->IsHttp11 = 0;
  pConn->IsChunked = 0;
  pConn->HeaderSent = 0;
  pConn->IsGzip = 0;
  pConn->HasCred = 0;
  pConn->ContentLen = 0;
  pConn->OutCnt = 0;
  pConn->HdrLen = 0;
  pConn->FileInfo.IsDynamic = 0;
  pConn->FileInfo.IsPage = 1;
  pConn->FileInfo.DateLastMod = 0;
  pConn->FileInfo.DateExp = WEBS_DATE_1995;
  if (pConn->ParaSize) {
    pConn->pPara[0] = 0;
  }
}

/* The request line: 0, or -1 when the connection fails without an answer;
 * an unknown method is answered with the 501 page (CloseAfter set). */
static int _ParseRequestLine(WEBS_CONNECTION* pConn, char* sLine, const char** psQuery) {
  static const char* const _asMethod[] = {"get", "head", "post"};
  uint32_t n = 0;
  while (sLine[n] && sLine[n] != ' ') {
    n++;
  }
  pConn->Method = -1;
  for (int i = 0; i < 3; i++) {
    if (strlen(_asMethod[i]) == n && _StartsWithNoCase(sLine, _asMethod[i])) {
      pConn->Method = i;
    }
  }
  uint32_t MethodLen = n < _METHOD_SIZE - 1 ? n : _METHOD_SIZE - 1;
  memcpy(pConn->acMethod, sLine, MethodLen);
  pConn->acMethod[MethodLen] = 0;
  if (pConn->Method < 0) {
    _SendErrorPage(pConn, 501, NULL);
    return 0;
  }
  const char* s = _SkipBlanks(sLine + n);
  uint32_t TargetLen = 0;
  while ((unsigned char)s[TargetLen] > ' ' && s[TargetLen] != 0x7F) {
    TargetLen++;
  }
  if (TargetLen == 0 || TargetLen >= pConn->FullUriSize) {
    return -1;
  }
  memcpy(pConn->sFullUri, s, TargetLen);
  pConn->sFullUri[TargetLen] = 0;
  const char* sVersion = strstr(s + TargetLen, " HTTP/");
  if (sVersion == NULL) {
    return -1;
  }
  sVersion += 6;
  if (strncmp(sVersion, "1.1", 3) == 0) {
    pConn->IsHttp11 = 1;
  } else if (strncmp(sVersion, "1.0", 3) != 0) {
    return -1;
  }
  if (*_SkipBlanks(sVersion + 3) != 0) {
    return -1;
  }
  char* sQuery = strchr(pConn->sFullUri, '?');
  uint32_t PathLen = sQuery ? (uint32_t)(sQuery - pConn->sFullUri) : TargetLen;
  if (PathLen == 1 && pConn->sFullUri[0] == '/') {
    if (pConn->UriSize < sizeof("/index.htm")) {
      return -1;
    }
    memcpy(pConn->sUri, "/index.htm", sizeof("/index.htm"));
  } else {
    if (PathLen >= pConn->UriSize) {
      return -1;
    }
    memcpy(pConn->sUri, pConn->sFullUri, PathLen);
    pConn->sUri[PathLen] = 0;
  }
  *psQuery = sQuery ? sQuery + 1 : NULL;
  pConn->IsChunked = pConn->IsHttp11;
  return 0;
}

/* One request: 0 to go on with the next, 1 when the connection is to be
 * closed in order, -1 when it failed. */
static int _HandleRequest(WEBS_CONNECTION* pConn) {
  char* sLine;
  int r;
  pConn->NumHeaderBytes = 0;
  /* Empty lines between requests are allowed. */
  do {
    r = _ReadLine(pConn, &sLine);
  } while (r == _LINE_OK && sLine[0] == 0);
  if (r != _LINE_OK) {
    return r == _LINE_CLOSED ? 1 : -1;
  }
  _ResetRequest(pConn);
  const char* sQuery = NULL;
  if (_ParseRequestLine(pConn, sLine, &sQuery) < 0) {
    return -1;
  }
  if (pConn->CloseAfter) {
    return pConn->IsBroken ? -1 : 1;
  }
  if (_pfGetFileInfo) {
    _pfGetFileInfo(pConn->sName, &pConn->FileInfo);
  }
  if (sQuery) {
    if (pConn->FileInfo.IsDynamic) {
      if (pConn->ParaSize == 0 || strlen(sQuery) >= pConn->ParaSize) {
        return -1;
      }
      memcpy(pConn->pPara, sQuery, strlen(sQuery) + 1);
    } else {
      _ParseFormParameters(pConn, sQuery, (uint32_t)strlen(sQuery));
    }
  }
  for (;;) {
    r = _ReadLine(pConn, &sLine);
    if (r == _LINE_TOO_LONG) {
      if (_SkipLine(pConn) < 0) {
        return -1;
      }
      continue;
    }
    if (r != _LINE_OK) {
      return -1;
    }
    if (sLine[0] == 0) {
      break;
    }
    if (_ParseHeaderLine(pConn, sLine) < 0) {
      return -1;
    }
  }
  const WEBS_ACCESS* pDenied = _CheckAccess(pConn);
  if (pConn->Method == _METHOD_POST) {
    if (pConn->ContentLen > pConn->InSize || _ReadBytes(pConn, pConn->ContentLen) < 0) {
      return -1;
    }
    const char* pBody = pConn->pIn + pConn->InStart;
    if (pDenied == NULL) {
      if (pConn->FileInfo.IsDynamic) {
        if (pConn->ParaSize == 0 || pConn->ContentLen >= pConn->ParaSize) {
          return -1;
        }
        memcpy(pConn->pPara, pBody, pConn->ContentLen);
        pConn->pPara[pConn->ContentLen] = 0;
      } else {
        _ParseFormParameters(pConn, pBody, pConn->ContentLen);
      }
    }
    _Consume(pConn, pConn->ContentLen);
  } else if (pConn->ContentLen > 0 && _SkipBytes(pConn, pConn->ContentLen) < 0) {
    return -1;
  }
  if (pDenied) {
    _SendErrorPage(pConn, 401, pDenied->sRealm);
  } else if (pConn->FileInfo.IsDynamic) {
    _ServeVirtualFile(pConn, pConn->ParaSize ? pConn->pPara : "");
  } else {
    _ServeFile(pConn);
  }
  /* After an error page, which was sent and closes the connection, this
   * sends nothing. */
  _SendHeader(pConn);
  _Flush(pConn, 1);
  if (pConn->IsBroken) {
    return -1;
  }
  return (pConn->CloseAfter || !pConn->IsHttp11) ? 1 : 0;
}

int WEBS_ProcessConnection(WEBS_CONTEXT* pContext, void* pConnInfo, const char* sRootPath) {
  uint32_t Size = WEBS_GetConnectionContextSize();
  char* pMem = (char*)pContext->pSYS_API->pfAlloc(Size);
  if (pMem == NULL) {
    return -1;
  }
  memset(pMem, 0, Size);
  WEBS_CONNECTION* pConn = (WEBS_CONNECTION*)pMem;
  char* p = pMem + sizeof(WEBS_CONNECTION);
  pConn->pContext = pContext;
  pConn->pConnInfo = pConnInfo;
  pConn->pIn = p;
  pConn->InSize = _Config.InBufferSize;
  p += _Config.InBufferSize + _FRAME_ROOM;
  pConn->pOut = p;
  pConn->OutSize = _Config.OutBufferSize;
  p += _Config.OutBufferSize + _TAIL_ROOM;
  /* The root path ends where the path begins, so the two read as one name. */
  size_t RootLen = sRootPath ? strlen(sRootPath) : 0;
  if (RootLen > _Config.RootPrefixSize) {
    pContext->pSYS_API->pfFree(pMem);
    return -1;
  }
  pConn->sUri = p + _Config.RootPrefixSize;
  pConn->sName = pConn->sUri - RootLen;
  memcpy(pConn->sName, sRootPath ? sRootPath : "", RootLen);
  pConn->UriSize = _Config.UriBufferSize;
  p += _Config.RootPrefixSize + _Config.UriBufferSize;
  pConn->pPara = p;
  pConn->ParaSize = _Config.ParaBufferSize;
  p += _Config.ParaBufferSize + 1;
  pConn->sFullUri = p;
  pConn->FullUriSize = _Config.FullUriBufferSize;
  int r;
  if (pContext->pFS_API == NULL) {
    _SendErrorPage(pConn, 503, NULL);
    r = -1;
  } else {
    do {
      r = _HandleRequest(pConn);
    } while (r == 0);
    r = r > 0 ? 0 : -1;
  }
  pContext->pSYS_API->pfFree(pMem);
  return r;
}
