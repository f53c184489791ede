/*
 * UTIL: string and number toolbox of the Trovik tools.
 *
 * Every function is stateless and may be called from any thread on distinct
 * buffers. Text is 8-bit and NUL-terminated; a destination is always a
 * caller-owned buffer with its size, and a bounded writer stores at most
 * size-1 characters followed by the terminating NUL.
 *
 * Parse functions take a cursor (the address of a char * into the text) and
 * move it past what they consumed only when they succeed.
 */
#ifndef UTIL_UTIL_H
#define UTIL_UTIL_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t U8;
typedef uint16_t U16;
typedef uint32_t U32;
typedef uint64_t U64;
typedef int8_t I8;
typedef int16_t I16;
typedef int32_t I32;
typedef int64_t I64;

/* A probe-DLL version number split for display (7.96j and the like). */
typedef struct {
  char acRevision[4]; /* "", one letter a..z, or "z" plus two digits */
  int Major;          /* version / 10000 */
  int Minor;          /* (version / 100) mod 100 */
} UTIL_VERSION;

/* One entry of a block list as flash-bank descriptions carry it; a list ends
 * with an entry whose NumBlocks is 0. */
typedef struct {
  U32 NumBlocks;
  U32 BlockSize; /* bytes per block */
  U32 Reserved;  /* not read */
} UTIL_BLOCK_INFO;

/* Output record of the formatter while it runs. */
typedef struct {
  char* pBuffer;  /* caller's destination */
  int BufferSize; /* its size in bytes */
  int Cnt; /* characters stored so far; a character is stored only while Cnt+1 < BufferSize */
} UTIL_PRINT_BUFFER;

/* Copying and comparing */
void UTIL_CopyString(char* sDest, const char* sSrc, unsigned DestSize);
void UTIL_CopyStringN(char* sDest, const char* sSrc, unsigned n, unsigned DestSize);
void UTIL_AppendString(char* sDest, const char* sSrc, int DestSize);
void UTIL_AppendStringN(char* sDest, const char* sSrc, unsigned n, int DestSize);
unsigned UTIL_GetStringLen(const char* s);
unsigned UTIL_GetStringLenN(const char* s, unsigned n);
int UTIL_CompareStringNoCase(const char* a, const char* b);
int UTIL_CompareStringNoCaseN(const char* a, const char* b, unsigned n);
/* Exactly n bytes, unsigned, not stopping at a NUL: 0 when equal, else the
 * difference of the first differing bytes. */
int UTIL_CompareMem(const void* a, const void* b, unsigned n);
/* Exactly n characters folded to lower case, not stopping at a NUL. */
int UTIL_CompareMemNoCase(const void* a, const void* b, unsigned n);
void UTIL_ReplaceChar(char* s, char From, char To);
void UTIL_ToLowerString(char* s);
int UTIL_ToLower(int c);
U8 UTIL_ToLowerChar(char c);
int UTIL_GetPtrDistance(const void* p, const void* q);
/* Index of the first occurrence of c in s, or -1. */
int UTIL_FindChar(const char* s, char c);

/* Characters and numbers */
U8 UTIL_IsDigit(int c);
int UTIL_GetHexDigitValue(int c);
char UTIL_SkipWhiteSpace(char** ps); /* blanks, tabs, CR and LF; returns the next character */
char UTIL_EatWhiteSpace(char** ps);  /* the same, under the name the settings reader uses */
char UTIL_SkipBlanks(char** ps);     /* the same, under the name the script runner uses */
int UTIL_ParseInt64(char** ps, I64* pValue, int DefaultHex);
int UTIL_ParseHex(char** ps, U32* pValue);
int UTIL_ParseInt(char** ps, I32* pValue);
int UTIL_ParseU32(const char* s, U32* pValue);

/* Texts */
void UTIL_FormatHex32(char* sBuffer, unsigned BufferSize, U32 v);
void UTIL_FormatSize(I64 NumBytes, char* sBuffer, unsigned BufferSize);
I64 UTIL_FormatSizeList(const UTIL_BLOCK_INFO* const* papList, int NumLists, char* sBuffer,
                        unsigned BufferSize);
void UTIL_GetCoreName(U32 CoreId, char* sBuffer, unsigned BufferSize);
void UTIL_DecodeVersion(UTIL_VERSION* pVersion, U32 Version);
const char* UTIL_GetCompanyName(void);
int UTIL_GetBuildYear(void);

/* Minimal formatter: %c %d %i %u %x %X %p %s with width, precision and 'll'.
 * Returns the address of the NUL it wrote so calls can be chained; a size of
 * 0 writes nothing and returns sBuffer. UTIL_vsnprintf advances the caller's
 * list; a function that received its list as a va_list parameter passes
 * the address of a va_copy of it. */
char* UTIL_snprintf(char* sBuffer, int BufferSize, const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
char* UTIL_vsnprintf(char* sBuffer, int BufferSize, const char* sFormat, va_list* pArgs);

#ifdef __cplusplus
}
#endif

#endif
