/*
 * PRINTF: the formatted-output engine of the web server.
 *
 * A printf-style formatter that writes into a bounded buffer, either once
 * (PRINTF_snprintf) or as a stream whose buffer is emptied through a flush
 * callback whenever it fills. Conversion letters it does not know can be
 * served by handlers in the format-hook list (empty in this system).
 *
 * Conversions: %% %c %d %u %x %X %p %s, flags "-+ #0", width, ".precision",
 * any number of 'h' and 'l'. Hexadecimal digits are always upper case. One
 * 'l' takes a long and "ll" a long long (both 32 bits on the 32-bit target);
 * %p prints every digit of a pointer (8 there, 16 on a 64-bit build).
 */
#ifndef PRINTF_PRINTF_H
#define PRINTF_PRINTF_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Widths and precisions above this count as this, so a format cannot make
 * the character count overflow. */
#define PRINTF_MAX_FIELD 0xFFFF

typedef struct {
  char* pBuffer;  /* destination */
  int BufferSize; /* bytes, including the byte the terminating NUL needs */
  int Cnt;        /* characters produced since the last flush, also those that did not fit */
} PRINTF_BUFFER;

typedef struct PRINTF_STREAM PRINTF_STREAM;
/* Empties the stream's buffer (sends or stores pBuffer[0..Cnt)) and sets Cnt
 * to 0. A callback that leaves Cnt as it was keeps the characters. */
typedef void PRINTF_FLUSH_FUNC(PRINTF_STREAM* pStream);

struct PRINTF_STREAM {
  void* pContext;         /* the caller's */
  PRINTF_BUFFER Buffer;   /* a stream needs at least 2 bytes to pass characters on */
  PRINTF_FLUSH_FUNC* pfFlush;
  int NumFlushed;         /* characters the callback took away during this format */
};

/* Flags handed to the number back ends and hooks. */
#define PRINTF_FLAG_LEFT 0x01u     /* "-" */
#define PRINTF_FLAG_SIGN 0x02u     /* "+" */
#define PRINTF_FLAG_BLANK 0x04u    /* " " */
#define PRINTF_FLAG_ALT 0x08u      /* "#", accepted without effect */
#define PRINTF_FLAG_ZERO 0x10u     /* "0" */
#define PRINTF_FLAG_NEGATIVE 0x20u /* set by the signed back end */
#define PRINTF_FLAG_LONG 0x40u     /* one 'l' */
#define PRINTF_FLAG_LONGLONG 0x80u /* two or more 'l' */

/* The output back ends, handed to format hooks so they print the same way. */
typedef struct {
  void (*pfStoreChar)(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, char c);
  void (*pfPrintUnsigned)(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, unsigned long long v,
                          unsigned Base, unsigned Flags, int Width, int Precision);
  void (*pfPrintSigned)(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, long long v,
                        unsigned Base, unsigned Flags, int Width, int Precision);
} PRINTF_API;

/* A handler for one more conversion letter; it takes its own arguments. */
typedef void PRINTF_HOOK_FUNC(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream,
                              const PRINTF_API* pAPI, va_list* pArgs, unsigned Flags, int Width,
                              int Precision);

typedef struct PRINTF_FORMAT_HOOK {
  struct PRINTF_FORMAT_HOOK* pNext;
  PRINTF_HOOK_FUNC* pfHandler;
  char Letter;
} PRINTF_FORMAT_HOOK;

/* Adds a hook at the head of the process-wide list; the record must stay
 * alive. Set hooks up before any thread formats. */
void PRINTF_AddFormatHook(PRINTF_FORMAT_HOOK* pHook, PRINTF_HOOK_FUNC* pfHandler, char Letter);

/* The number of characters the whole output has. The buffer ends with a NUL
 * within its size; a size of 0 writes nothing. */
int PRINTF_snprintf(char* sBuffer, int BufferSize, const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
int PRINTF_vsnprintf(char* sBuffer, int BufferSize, const char* sFormat, va_list Args);
/* The same count; the stream's buffer is flushed whenever it fills and once
 * more at the end when it holds anything. */
int PRINTF_VPrintStream(PRINTF_STREAM* pStream, const char* sFormat, va_list Args);
/* The core of the three; pStream is NULL for a plain buffer. */
int PRINTF_VFormat(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, const char* sFormat,
                   va_list* pArgs);

/* Back ends (also reached through PRINTF_API). */
void _PRINTF_StoreChar(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, char c);
void _PRINTF_PrintUnsigned(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, unsigned long long v,
                           unsigned Base, unsigned Flags, int Width, int Precision);
void _PRINTF_PrintSigned(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, long long v,
                         unsigned Base, unsigned Flags, int Width, int Precision);
void _PRINTF_Terminate(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream);

#ifdef __cplusplus
}
#endif

#endif
