/*
 * TUNREQ: the framing of one HTTP/1.1 request, byte by byte, so a request
 * may arrive in pieces of any size.
 */
#include "tunnel_request.h"

#include <string.h>

enum {
  _ST_START,      /* empty lines before the request line */
  _ST_HEADER,     /* request line and header lines */
  _ST_BODY,       /* Content-Length bytes */
  _ST_CHUNK_SIZE, /* a chunk's size line */
  _ST_CHUNK_DATA, /* a chunk's bytes */
  _ST_CHUNK_END,  /* the line end behind a chunk's bytes */
  _ST_TRAILER,    /* trailer lines behind the last chunk */
  _ST_DONE,
  _ST_BAD
};

/* Digits of a length beyond which it cannot be meant (and would overflow). */
#define _MAX_LENGTH_DIGITS 18
#define _MAX_CHUNK_SIZE_DIGITS 15

void TUNREQ_Init(TUNREQ* pReq, U32 MaxHeaderSize) {
  memset(pReq, 0, sizeof(*pReq));
  pReq->State = _ST_START;
  pReq->MaxHeaderSize = MaxHeaderSize;
}

static int _ToLower(int c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

static int _IsBlank(char c) {
  return c == ' ' || c == '\t';
}

/* The text from s to pEnd without blanks around it equals sWord, ignoring case. */
static int _IsWord(const char* s, const char* pEnd, const char* sWord) {
  while (s < pEnd && _IsBlank(*s)) {
    s++;
  }
  while (pEnd > s && _IsBlank(pEnd[-1])) {
    pEnd--;
  }
  size_t n = strlen(sWord);
  if ((size_t)(pEnd - s) != n) {
    return 0;
  }
  for (size_t i = 0; i < n; i++) {
    if (_ToLower((unsigned char)s[i]) != sWord[i]) {
      return 0;
    }
  }
  return 1;
}

static int _ParseLength(const char* s, U64* pValue) {
  while (_IsBlank(*s)) {
    s++;
  }
  U64 v = 0;
  int n = 0;
  for (; *s >= '0' && *s <= '9'; s++, n++) {
    if (n == _MAX_LENGTH_DIGITS) {
      return -1;
    }
    v = v * 10 + (U64)(*s - '0');
  }
  while (_IsBlank(*s)) {
    s++;
  }
  if (n == 0 || *s != 0) {
    return -1;
  }
  *pValue = v;
  return 0;
}

/* One header line (not the request line): -1 when it makes the request
 * malformed. */
static int _OnHeaderLine(TUNREQ* pReq) {
  const char* s = pReq->acLine;
  int IsCut = pReq->LineLen > TUNREQ_LINE_SIZE - 1;
  if (_IsBlank(s[0])) {
    return -1; /* a folded line could continue a framing field */
  }
  const char* pColon = strchr(s, ':');
  if (pColon == NULL) {
    return 0;
  }
  if (_IsWord(s, pColon, "content-length")) {
    U64 v;
    if (IsCut || _ParseLength(pColon + 1, &v) < 0 || (pReq->HasLength && v != pReq->Length)) {
      return -1;
    }
    pReq->HasLength = 1;
    pReq->Length = v;
  } else if (_IsWord(s, pColon, "transfer-encoding")) {
    /* Only chunked framing can be followed; it must be the last coding. */
    const char* pLast = strrchr(pColon + 1, ',');
    pLast = pLast ? pLast + 1 : pColon + 1;
    if (IsCut || !_IsWord(pLast, pLast + strlen(pLast), "chunked")) {
      return -1;
    }
    pReq->IsChunked = 1;
  }
  return 0;
}

static int _OnChunkSizeLine(TUNREQ* pReq) {
  const char* s = pReq->acLine;
  U64 v = 0;
  int n = 0;
  for (;; s++, n++) {
    int c = _ToLower((unsigned char)*s);
    int Digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (Digit < 0) {
      break;
    }
    if (n == _MAX_CHUNK_SIZE_DIGITS) {
      return -1;
    }
    v = v * 16 + (U64)Digit;
  }
  while (_IsBlank(*s)) {
    s++;
  }
  /* The size may carry extensions behind ";", which are not looked at. */
  if (n == 0 || (*s != 0 && *s != ';')) {
    return -1;
  }
  pReq->Left = v;
  pReq->State = v ? _ST_CHUNK_DATA : _ST_TRAILER;
  return 0;
}

/* A whole line is in acLine (its start) and LineLen; moves State on. */
static void _OnLine(TUNREQ* pReq) {
  int IsEmpty = pReq->LineLen == 0;
  switch (pReq->State) {
  case _ST_START:
    if (!IsEmpty) {
      pReq->State = _ST_HEADER; /* the request line, the probe's to judge */
    }
    break;
  case _ST_HEADER:
    if (!IsEmpty) {
      pReq->State = _OnHeaderLine(pReq) < 0 ? _ST_BAD : _ST_HEADER;
    } else if (pReq->IsChunked && pReq->HasLength) {
      pReq->State = _ST_BAD; /* two framings: which one the probe follows is unknown */
    } else if (pReq->IsChunked) {
      pReq->State = _ST_CHUNK_SIZE;
    } else if (pReq->HasLength && pReq->Length > 0) {
      pReq->Left = pReq->Length;
      pReq->State = _ST_BODY;
    } else {
      pReq->State = _ST_DONE;
    }
    break;
  case _ST_CHUNK_SIZE:
    if (_OnChunkSizeLine(pReq) < 0) {
      pReq->State = _ST_BAD;
    }
    break;
  case _ST_CHUNK_END:
    pReq->State = IsEmpty ? _ST_CHUNK_SIZE : _ST_BAD;
    break;
  case _ST_TRAILER:
    if (IsEmpty) {
      pReq->State = _ST_DONE;
    }
    break;
  default:
    break;
  }
}

static int _CountsAsHeader(int State) {
  return State == _ST_START || State == _ST_HEADER || State == _ST_TRAILER;
}

TUNREQ_RESULT TUNREQ_Feed(TUNREQ* pReq, const U8* pData, U32 NumBytes) {
  U32 i = 0;
  while (i < NumBytes && pReq->State != _ST_DONE && pReq->State != _ST_BAD) {
    if (pReq->State == _ST_BODY || pReq->State == _ST_CHUNK_DATA) {
      U64 n = NumBytes - i;
      n = n < pReq->Left ? n : pReq->Left;
      i += (U32)n;
      pReq->Left -= n;
      if (pReq->Left == 0) {
        pReq->State = pReq->State == _ST_BODY ? _ST_DONE : _ST_CHUNK_END;
      }
      continue;
    }
    char c = (char)pData[i++];
    if (_CountsAsHeader(pReq->State)) {
      if (pReq->NumHeaderBytes >= pReq->MaxHeaderSize) {
        pReq->State = _ST_BAD;
        break;
      }
      pReq->NumHeaderBytes++;
    } else if (pReq->LineLen >= TUNREQ_MAX_CHUNK_LINE) {
      pReq->State = _ST_BAD;
      break;
    }
    if (c == '\n') {
      /* A CR before the LF belongs to the line end. */
      U32 Len = pReq->LineLen - (pReq->LastIsCR ? 1 : 0);
      pReq->acLine[Len < TUNREQ_LINE_SIZE - 1 ? Len : TUNREQ_LINE_SIZE - 1] = 0;
      pReq->LineLen = Len;
      _OnLine(pReq);
      pReq->LineLen = 0;
      pReq->LastIsCR = 0;
      continue;
    }
    if (pReq->LineLen < TUNREQ_LINE_SIZE - 1) {
      pReq->acLine[pReq->LineLen] = c;
    }
    pReq->LineLen++;
    pReq->LastIsCR = c == '\r';
  }
  if (pReq->State == _ST_DONE) {
    return TUNREQ_COMPLETE;
  }
  return pReq->State == _ST_BAD ? TUNREQ_BAD : TUNREQ_MORE;
}

int TUNREQ_HasHeader(const TUNREQ* pReq) {
  return pReq->State != _ST_START && pReq->State != _ST_HEADER && pReq->State != _ST_BAD;
}
