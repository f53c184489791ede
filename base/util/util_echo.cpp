/*
 * The echo of outside text (see console/console.h). It lives in the base
 * library itself, not in the console programs' pieces: the registry store
 * echoes a line of its file in its refusals too.
 */
#include "console/console.h"

#include <string.h>

/* Length of the UTF-8 character at s (NumLeft bytes there), 0 when it is no
 * valid one or a C1 control (U+0080-U+009F), whose bytes are then written
 * one by one. */
static unsigned _Utf8Length(const U8* s, size_t NumLeft) {
  unsigned n;
  U32 Min;
  if (s[0] >= 0xC2 && s[0] <= 0xDF) {
    n = 2, Min = 0xA0;
  } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
    n = 3, Min = 0x800;
  } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
    n = 4, Min = 0x10000;
  } else {
    return 0;
  }
  if (n > NumLeft) {
    return 0;
  }
  U32 v = s[0] & (0x7Fu >> n);
  for (unsigned k = 1; k < n; k++) {
    if ((s[k] & 0xC0) != 0x80) {
      return 0;
    }
    v = (v << 6) | (s[k] & 0x3Fu);
  }
  return v < Min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF) ? 0 : n;
}

/* The echo of the Len bytes at s into sBuffer (BufferSize > 0); the length
 * of the echo. */
static size_t _EchoBytes(char* sBuffer, unsigned BufferSize, const U8* s, size_t Len) {
  static const char _acHex[] = "0123456789ABCDEF";
  char acMark[48];
  UTIL_snprintf(acMark, sizeof(acMark), "... (%u bytes in all)", (unsigned)Len);
  size_t MarkLen = strlen(acMark);
  size_t Out = 0;
  size_t MarkAt = 0; /* the end of the last piece that leaves room for the mark */
  int Cut = 0;
  for (size_t i = 0; i < Len;) {
    unsigned n = s[i] >= 0x80 ? _Utf8Length(s + i, Len - i) : 0;
    size_t In = n ? n : 1;
    size_t Need = n ? n : (s[i] >= 0x20 && s[i] < 0x7F ? 1 : 4);
    /* Cut at a character's end: a character cut in two would show as junk. */
    if (i + In > CONSOLE_ECHO_MAX_BYTES || Out + Need + 1 > BufferSize) {
      Cut = 1;
      break;
    }
    if (n) {
      memcpy(sBuffer + Out, s + i, n);
    } else if (Need == 4) {
      sBuffer[Out] = '\\';
      sBuffer[Out + 1] = 'x';
      sBuffer[Out + 2] = _acHex[s[i] >> 4];
      sBuffer[Out + 3] = _acHex[s[i] & 15];
    } else {
      sBuffer[Out] = (char)s[i];
    }
    i += In;
    Out += Need;
    if (Out + MarkLen + 1 <= BufferSize) {
      MarkAt = Out;
    }
  }
  if (Cut) {
    /* A cut text ends in its mark; a buffer too small for the whole echo
     * shows less of the text rather than hide that it was cut (one too
     * small for the mark alone keeps what it holds). */
    if (MarkLen + 1 <= BufferSize) {
      Out = MarkAt;
      memcpy(sBuffer + Out, acMark, MarkLen);
      Out += MarkLen;
    }
  }
  sBuffer[Out] = 0;
  return Out;
}

const char* CONSOLE_EchoText(char* sBuffer, unsigned BufferSize, const char* sText) {
  const char* s = sText ? sText : "";
  return CONSOLE_EchoBytes(sBuffer, BufferSize, s, strlen(s));
}

const char* CONSOLE_EchoBytes(char* sBuffer, unsigned BufferSize, const void* pData,
                              size_t NumBytes) {
  if (sBuffer == NULL || BufferSize == 0) {
    return "";
  }
  _EchoBytes(sBuffer, BufferSize, (const U8*)(pData ? pData : ""), pData ? NumBytes : 0);
  return sBuffer;
}

const char* CONSOLE_EchoLines(char* sBuffer, unsigned BufferSize, const char* sText) {
  if (sBuffer == NULL || BufferSize == 0) {
    return "";
  }
  const char* s = sText ? sText : "";
  size_t Len = strlen(s);
  /* The line end of the last line is the caller's to write. */
  size_t End = Len;
  if (End > 0 && s[End - 1] == '\n') {
    End--;
    if (End > 0 && s[End - 1] == '\r') {
      End--;
    }
  }
  unsigned NumLines = 1;
  for (size_t i = 0; i < End; i++) {
    NumLines += s[i] == '\n';
  }
  char acMark[64];
  UTIL_snprintf(acMark, sizeof(acMark), "... (%u lines, %u bytes in all)", NumLines, (unsigned)Len);
  size_t MarkLen = strlen(acMark);
  size_t Out = 0;
  for (size_t i = 0, Line = 0;; Line++) {
    const char* pBreak = (const char*)memchr(s + i, '\n', End - i);
    size_t n = (pBreak ? (size_t)(pBreak - s) : End) - i;
    size_t Next = i + n + 1;
    if (pBreak != NULL && n > 0 && s[i + n - 1] == '\r') {
      n--; /* a CR LF is one line break */
    }
    char acLine[CONSOLE_ECHO_SIZE];
    size_t LineLen = _EchoBytes(acLine, sizeof(acLine), (const U8*)s + i, n);
    size_t Sep = Line > 0 ? 1 : 0;
    /* Room for the line, and for the mark after it where more follow: the
     * mark always fits behind a line that was taken. */
    size_t Room = Sep + LineLen + 1 + (pBreak != NULL ? 1 + MarkLen : 0);
    if (Line >= CONSOLE_ECHO_MAX_LINES || Out + Room > BufferSize) {
      if (Line == 0) {
        /* A buffer too small for the first line: that line, cut to fit. */
        _EchoBytes(sBuffer, BufferSize, (const U8*)s, n);
        return sBuffer;
      }
      sBuffer[Out++] = '\n';
      memcpy(sBuffer + Out, acMark, MarkLen);
      Out += MarkLen;
      break;
    }
    if (Sep) {
      sBuffer[Out++] = '\n';
    }
    memcpy(sBuffer + Out, acLine, LineLen);
    Out += LineLen;
    if (pBreak == NULL) {
      break;
    }
    i = Next;
  }
  sBuffer[Out] = 0;
  return sBuffer;
}
