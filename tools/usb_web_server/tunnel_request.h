/*
 * TUNREQ: where a browser's request ends in the bytes the tunnel relays.
 *
 * The tunnel passes a browser's bytes to the probe's own web server as they
 * are, and holds the probe for one request at a time. So that a slow
 * browser cannot hold it, the program collects a request before it takes
 * the probe, and needs to know when the request is whole: its header up to
 * the empty line, then a body of Content-Length bytes or in chunks
 * (HTTP/1.1 message framing). A request whose framing cannot be told
 * (a damaged length, an unknown transfer coding, both framings at once, a
 * folded header line) or whose header is larger than allowed is malformed:
 * relaying it could leave the probe's server waiting for a body that never
 * comes, or reading the next request as part of this one.
 */
#ifndef WEBSERVER_TUNNEL_REQUEST_H
#define WEBSERVER_TUNNEL_REQUEST_H

#include "sys/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  TUNREQ_MORE,     /* the request is not whole yet */
  TUNREQ_COMPLETE, /* the request is whole; later bytes are behind it */
  TUNREQ_BAD       /* malformed or too large: not to be relayed */
} TUNREQ_RESULT;

/* Room for the start of a line: a header field's name and the value of the
 * two fields that frame the body. A longer line of those fields is
 * malformed, as no sound value needs the room. */
#define TUNREQ_LINE_SIZE 64
/* A chunk-size line (the size and its extensions) at most this long. */
#define TUNREQ_MAX_CHUNK_LINE 1024

typedef struct {
  int State;                     /* where in the request the next byte is */
  U32 MaxHeaderSize;             /* request line, header and trailer lines together */
  U32 NumHeaderBytes;            /* of those so far, empty lines before the request included */
  U32 LineLen;                   /* bytes of the current line so far */
  char acLine[TUNREQ_LINE_SIZE]; /* its start, NUL-terminated when the line ends */
  U8 LastIsCR;                   /* the line's last byte so far is a CR */
  U64 Length;                    /* Content-Length, when HasLength */
  U64 Left;                      /* body or chunk bytes still to come */
  U8 HasLength;
  U8 IsChunked;
} TUNREQ;

void TUNREQ_Init(TUNREQ* pReq, U32 MaxHeaderSize);
/* Takes the next bytes of the connection. Once the result is COMPLETE or
 * BAD it stays so, whatever follows. */
TUNREQ_RESULT TUNREQ_Feed(TUNREQ* pReq, const U8* pData, U32 NumBytes);
/* 1 once the header has ended (the body, if any, may still be coming). */
int TUNREQ_HasHeader(const TUNREQ* pReq);

#ifdef __cplusplus
}
#endif

#endif
