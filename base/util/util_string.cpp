/*
 * UTIL: bounded copies and appends, case-insensitive comparison, character
 * helpers.
 */
#include "util/util.h"

#include <string.h>

/* Folds 'A'..'Z' to 'a'..'z' and every other byte to itself. A table rather
 * than tolower() so the result never depends on the C locale. */
static const U8 _aFold[256] = {
#define _R8(b)                                                                                     \
  (U8)(b), (U8)(b + 1), (U8)(b + 2), (U8)(b + 3), (U8)(b + 4), (U8)(b + 5), (U8)(b + 6), (U8)(b + 7)
    _R8(0x00), _R8(0x08), _R8(0x10), _R8(0x18), _R8(0x20), _R8(0x28), _R8(0x30), _R8(0x38),
    0x40,      'a',       'b',       'c',       'd',       'e',       'f',       'g',
    'h',       'i',       'j',       'k',       'l',       'm',       'n',       'o',
    'p',       'q',       'r',       's',       't',       'u',       'v',       'w',
    'x',       'y',       'z',       0x5B,      0x5C,      0x5D,      0x5E,      0x5F,
    _R8(0x60), _R8(0x68), _R8(0x70), _R8(0x78), _R8(0x80), _R8(0x88), _R8(0x90), _R8(0x98),
    _R8(0xA0), _R8(0xA8), _R8(0xB0), _R8(0xB8), _R8(0xC0), _R8(0xC8), _R8(0xD0), _R8(0xD8),
    _R8(0xE0), _R8(0xE8), _R8(0xF0), _R8(0xF8),
#undef _R8
};

// Copies at most DestSize - 1 bytes and always terminates once it copies at all: with DestSize 4,
// "hello" becomes "hel". A null pointer or a zero size leaves the destination untouched.
void UTIL_CopyString(char* sDest, const char* sSrc, unsigned DestSize) {
  if (sDest == NULL || sSrc == NULL || DestSize == 0) {
    return;
  }
  unsigned n = 0;
  while (n + 1 < DestSize && sSrc[n] != 0) {
    sDest[n] = sSrc[n];
    n++;
  }
  sDest[n] = 0;
}

// Limits the copy to n characters by passing on n + 1 as the size when that is smaller. 0xFFFFFFFF
// means no limit and is kept out of the sum, where n + 1 would wrap to 0. With n 3 and DestSize
// 10, Size becomes 4.
void UTIL_CopyStringN(char* sDest, const char* sSrc, unsigned n, unsigned DestSize) {
  unsigned Size = DestSize;
  if (n < 0xFFFFFFFFu && n + 1 < Size) {
    Size = n + 1;
  }
  UTIL_CopyString(sDest, sSrc, Size);
}

// Appends as much of sSrc as fits, using the unlimited count 0xFFFFFFFF.
void UTIL_AppendString(char* sDest, const char* sSrc, int DestSize) {
  UTIL_AppendStringN(sDest, sSrc, 0xFFFFFFFFu, DestSize);
}

void UTIL_AppendStringN(char* sDest, const char* sSrc, unsigned n, int DestSize) {
  if (sDest == NULL || sSrc == NULL || DestSize <= 0) {
    return;
  }
  /* Look for the end only within the buffer: an unterminated destination must
   * not be read past its size. */
  int Len = 0;
  while (Len < DestSize && sDest[Len] != 0) {
    Len++;
  }
  // A destination that is already full, or that has no terminator within DestSize, gets nothing
  // appended.
  if (Len >= DestSize - 1) {
    return;
  }
  // Room counts the characters that fit besides the terminator. DestSize 10 holding "abc" gives
  // Room 6; n 2 cuts it to 2, so two characters and a 0 are written from offset 3.
  unsigned Room = (unsigned)(DestSize - 1 - Len);
  if (n < Room) {
    Room = n;
  }
  UTIL_CopyString(sDest + Len, sSrc, Room + 1);
}

unsigned UTIL_GetStringLen(const char* s) {
  return s ? (unsigned)strlen(s) : 0;
}

unsigned UTIL_GetStringLenN(const char* s, unsigned n) {
  unsigned Len = 0;
  if (s == NULL) {
    return 0;
  }
  while (Len < n && s[Len] != 0) {
    Len++;
  }
  return Len;
}

// Folds both strings through the table and stops at the first difference or at the shared end. The
// difference is taken on the folded bytes read as signed 8-bit values, so bytes from 0x80 up order
// below ASCII.
int UTIL_CompareStringNoCase(const char* a, const char* b) {
  for (;;) {
    U8 ca = _aFold[(U8)*a++];
    U8 cb = _aFold[(U8)*b++];
    if (ca != cb || ca == 0) {
      return (int)(I8)ca - (int)(I8)cb;
    }
  }
}

// The same comparison over at most n characters, ending early at a shared terminator; n 0 gives 0.
int UTIL_CompareStringNoCaseN(const char* a, const char* b, unsigned n) {
  while (n--) {
    int ca = UTIL_ToLower((U8)*a++);
    int cb = UTIL_ToLower((U8)*b++);
    if (ca != cb) {
      return (int)(I8)ca - (int)(I8)cb;
    }
    if (ca == 0) {
      break;
    }
  }
  return 0;
}

int UTIL_CompareMem(const void* a, const void* b, unsigned n) {
  const U8* pa = (const U8*)a;
  const U8* pb = (const U8*)b;
  for (unsigned i = 0; i < n; i++) {
    if (pa[i] != pb[i]) {
      return (int)pa[i] - (int)pb[i];
    }
  }
  return 0;
}

// Unlike the string comparisons, this one compares the folded bytes as unsigned values, and zero
// bytes do not end it.
int UTIL_CompareMemNoCase(const void* a, const void* b, unsigned n) {
  const U8* pa = (const U8*)a;
  const U8* pb = (const U8*)b;
  for (unsigned i = 0; i < n; i++) {
    int ca = _aFold[pa[i]];
    int cb = _aFold[pb[i]];
    if (ca != cb) {
      return ca - cb;
    }
  }
  return 0;
}

void UTIL_ReplaceChar(char* s, char From, char To) {
  if (s == NULL) {
    return;
  }
  for (; *s; s++) {
    if (*s == From) {
      *s = To;
    }
  }
}

void UTIL_ToLowerString(char* s) {
  if (s == NULL) {
    return;
  }
  for (; *s; s++) {
    *s = (char)UTIL_ToLower((U8)*s);
  }
}

int UTIL_ToLower(int c) {
  return (c >= 'A' && c <= 'Z') ? c + 32 : c;
}

U8 UTIL_ToLowerChar(char c) {
  return (U8)UTIL_ToLower((U8)c);
}

int UTIL_GetPtrDistance(const void* p, const void* q) {
  uintptr_t a = (uintptr_t)p;
  uintptr_t b = (uintptr_t)q;
  // Absolute distance, whichever pointer is the higher one.
  return (int)(a > b ? a - b : b - a);
}

// Index of the first c before the terminator, else -1, so searching for 0 gives -1.
int UTIL_FindChar(const char* s, char c) {
  if (s == NULL) {
    return -1;
  }
  for (int i = 0; s[i]; i++) {
    if (s[i] == c) {
      return i;
    }
  }
  return -1;
}

U8 UTIL_IsDigit(int c) {
  return (c >= '0' && c <= '9') ? 1 : 0;
}

// 'B' gives 11; any byte that is not a hex digit gives -1.
int UTIL_GetHexDigitValue(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Moves *ps past spaces, tabs, CR and LF and returns the character it then points at, which is 0
// at the end of the string.
char UTIL_SkipWhiteSpace(char** ps) {
  char* s = *ps;
  while (*s == ' ' || *s == '\t' || *s == '\r' || *s == '\n') {
    s++;
  }
  *ps = s;
  return *s;
}

char UTIL_EatWhiteSpace(char** ps) {
  return UTIL_SkipWhiteSpace(ps);
}

char UTIL_SkipBlanks(char** ps) {
  return UTIL_SkipWhiteSpace(ps);
}
