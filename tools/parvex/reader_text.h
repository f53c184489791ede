/*
 * What the data-file readers share: the error sink that copies a failure text
 * into the caller's buffer, the open-failure texts, the frame of a load, and
 * the buffered character source and record loop of the two text readers
 * (Intel HEX, S-record).
 *
 * The character source knows where the characters read from the file end, so
 * a NUL byte inside the file is seen as a character (and refused by the
 * readers), never mistaken for the end of the file, and it refills whenever
 * the buffer runs dry, so a long run of blanks or blank lines is read through
 * instead of ending the file early.
 */
#ifndef PARVEX_READER_TEXT_H
#define PARVEX_READER_TEXT_H

#include "console/console.h"
#include "img.h"

/* The error callback of a load or save: (context, level, text). */
typedef void RDR_ERROR_FUNC(void* pContext, int Level, const char* sText);

/* The caller's error buffer. */
typedef struct {
  char* sBuffer;
  unsigned BufferSize;
} RDR_ERROR_BUFFER;

/* Every failure text is reported at this level. */
#define RDR_LEVEL_ERROR 2

/* Copies the text at level 2 into the RDR_ERROR_BUFFER given as context
 * (bounded, terminated). Each load or save reports at most one text. */
void RDR_OnError(void* pContext, int Level, const char* sText);

/* Reports the failure text for an open of sPath that failed, chosen by the
 * operating system's last error. */
void RDR_ReportOpenError(RDR_ERROR_FUNC* pfOnError, void* pContext, const char* sPath);

/* Reads the opened file sPath into the image; returns the load's result. pUser
 * is what the reader handed to RDR_Load. */
typedef int RDR_READ_FUNC(SYS_FILE_HANDLE hFile, const char* sPath, DATA_IMAGE* pImg,
                          RDR_ERROR_BUFFER* pErrBuf, const void* pUser);

/* The frame of every load: holds the image's lock throughout, opens sPath
 * (reporting a failed open, result -1), reads it with pfRead, closes it and
 * clears the image's modification counter, whatever the result. */
int RDR_Load(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize,
             RDR_READ_FUNC* pfRead, const void* pUser);

/* Size of the text buffer, and the most characters a refill puts into it
 * (one byte stays free for the NUL behind the last character). */
#define RDR_TEXT_BUFFER_SIZE 60001u
#define RDR_TEXT_MAX_CHARS 60000u
/* Size of a text reader's error text. */
#define RDR_ERROR_TEXT_SIZE 128u
/* Size of a reader's report ("Error in line N: ...", "Could not open
 * file [<path>]..."): room for the echo of a path and the text around it. */
#define RDR_REPORT_SIZE (CONSOLE_ECHO_SIZE + 256u)

/* Returned by RDR_Peek at the end of the file. */
#define RDR_EOF (-1)
/* DOS end-of-file mark: a text file may end with it; what follows is ignored. */
#define RDR_CTRL_Z 0x1A

typedef struct {
  SYS_FILE_HANDLE hFile;
  char* pBuf;                        /* RDR_TEXT_BUFFER_SIZE bytes */
  U32 NumChars;                      /* characters in pBuf */
  U32 Pos;                           /* reading position in pBuf */
  int AtEnd;                         /* the file has no more characters */
  int LineCnt;                       /* line ends passed so far */
  U8 Checksum;                       /* running sum of the bytes of the current record */
  char acError[RDR_ERROR_TEXT_SIZE]; /* first parse error; once set every step does nothing */
} RDR_TEXT;

/* Sets up the source on an open file: 0, or -1 when the buffer cannot be
 * allocated. */
int RDR_TextInit(RDR_TEXT* pText, SYS_FILE_HANDLE hFile);
void RDR_TextExit(RDR_TEXT* pText);

/* Moves the unread rest to the front and reads what fits behind it. Returns
 * the number of unread characters now in the buffer (0 at the end). */
U32 RDR_TextRefill(RDR_TEXT* pText);

/* The character at the reading position as 0..255, or RDR_EOF. */
static inline int RDR_Peek(RDR_TEXT* pText) {
  if (pText->Pos >= pText->NumChars && RDR_TextRefill(pText) == 0) {
    return RDR_EOF;
  }
  return (U8)pText->pBuf[pText->Pos];
}

/* Records the first parse error (printf-style, base formatter). */
void RDR_SetError(RDR_TEXT* pText, const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Skips blanks, tabs and line ends; a CR LF pair counts as one line. Returns
 * the next character (RDR_Peek). */
int RDR_SkipWhiteSpace(RDR_TEXT* pText);

/* Consumes one line end (CR, LF or CR LF) at the reading position, counting
 * it. The caller has seen CR or LF there. */
void RDR_SkipLineEnd(RDR_TEXT* pText);

/* Reads two hexadecimal digits into *pByte and adds the byte to the running
 * checksum; 0, or -1 with the error recorded. */
int RDR_ReadHexByte(RDR_TEXT* pText, U8* pByte);

/* RDR_ReadHexByte for NumBytes bytes in a row into pDest. */
int RDR_ReadHexBytes(RDR_TEXT* pText, U8* pDest, unsigned NumBytes);

/* Reports "Error in line N: <error>" through the sink when an error is set. */
void RDR_ReportLineError(RDR_TEXT* pText, RDR_ERROR_FUNC* pfOnError, void* pContext);

/* What sets one record format apart from the other. */
typedef struct {
  unsigned ReaderSize;     /* the format's reader state, an RDR_TEXT first */
  const char* sReaderName; /* allocation label of the reader state */
  int RecordMark;          /* the character every record starts with */
  const char* sNoMemory;   /* failure text when the reader cannot be set up */
  const char* sWrongType;  /* failure text when the file does not start with RecordMark */
  /* Reads one record at the reading position (blanks before it allowed) and
   * what must follow it; a failure is left in the RDR_TEXT's error. */
  void (*pfReadRecord)(void* pReader, DATA_IMAGE* pImg);
} RDR_TEXT_FORMAT;

/* Loads a text file record by record (see readers.h for the results). The
 * reader state starts zeroed. */
int RDR_LoadText(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize,
                 const RDR_TEXT_FORMAT* pFormat);

#endif
