/*
 * PARSE: the scanning steps of the settings readers.
 */
#include "parse/parse.h"

#include "util/util.h"

#include <string.h>

/* Marks the failure of PARSE_GetQuotedString. */
#define _QUOTE_ERROR 1

void PARSE_SkipSpaces(char** ps) {
  while (**ps == ' ' || **ps == '\t') {
    (*ps)++;
  }
}

void PARSE_SkipLine(char** ps) {
  while (**ps && **ps != '\r' && **ps != '\n') {
    (*ps)++;
  }
  while (**ps == '\r' || **ps == '\n') {
    (*ps)++;
  }
}

int PARSE_IsDigit(int c) {
  return (c >= '0' && c <= '9') ? 1 : 0;
}

void PARSE_ExpectChar(char* sError, int ErrorSize, char** ps, char c) {
  if (sError[0]) {
    return;
  }
  if (**ps == c) {
    (*ps)++;
    return;
  }
  UTIL_snprintf(sError, ErrorSize, "Expected '%c', got '%c'", c, **ps);
}

/* Reads the number into *pValue; 0, or -1 with the error written. The
 * magnitude saturates instead of overflowing, which the range check then
 * treats like any other large value. */
static int _PARSE_ReadInt(char* sError, int ErrorSize, char** ps, long long* pValue) {
  char* s = *ps;
  int IsNegative = 0;
  PARSE_SkipSpaces(&s);
  if (*s == '+' || *s == '-') {
    IsNegative = *s == '-';
    s++;
  }
  /* A sign alone is no number: reading it as 0 would hide a damaged line. */
  if (!PARSE_IsDigit((unsigned char)*s)) {
    UTIL_snprintf(sError, ErrorSize, "Expecting a number");
    return -1;
  }
  long long v = 0;
  for (; PARSE_IsDigit((unsigned char)*s); s++) {
    if (v < 0x100000000ll) {
      v = v * 10 + (*s - '0');
    }
  }
  *pValue = IsNegative ? -v : v;
  *ps = s;
  return 0;
}

void PARSE_GetInt(char* sError, int ErrorSize, char** ps, int* pValue, int Min, int Max) {
  if (sError[0]) {
    return;
  }
  char* s = *ps;
  long long v;
  if (_PARSE_ReadInt(sError, ErrorSize, &s, &v) != 0) {
    return;
  }
  /* The range holds for the signed value: -7 does not pass a minimum of 0. */
  if (v < Min) {
    UTIL_snprintf(sError, ErrorSize, "Expected a value >= %d", Min);
    return;
  }
  if (v > Max) {
    v = Max;
  }
  *pValue = (int)v;
  *ps = s;
}

void PARSE_GetQuotedString(char* sError, char** ps, char* sDest, int DestSize) {
  if (DestSize <= 0 || sError[0]) {
    return;
  }
  char* s = *ps;
  PARSE_SkipSpaces(&s);
  if (*s != '"') {
    sError[0] = _QUOTE_ERROR;
    return;
  }
  s++;
  int n = 0;
  while (*s && *s != '"' && n < DestSize - 1) {
    sDest[n++] = *s++;
  }
  sDest[n] = 0;
  if (*s != '"') {
    sError[0] = _QUOTE_ERROR;
    return;
  }
  *ps = s + 1;
}

int PARSE_NextLine(const char* s, int Length, int Pos) {
  while (Pos < Length) {
    char c = s[Pos++];
    if (c == '\n') {
      break;
    }
    if (c == '\r') {
      if (Pos < Length && s[Pos] == '\n') {
        Pos++;
      }
      break;
    }
  }
  return Pos;
}

int PARSE_TextStart(const char* s, int Length) {
  return Length >= 3 && (unsigned char)s[0] == 0xEF && (unsigned char)s[1] == 0xBB &&
                 (unsigned char)s[2] == 0xBF
             ? 3
             : 0;
}

static int _StartsWith(const char* s, int Length, const char* sMark, int MarkLen) {
  return Length >= MarkLen && memcmp(s, sMark, (size_t)MarkLen) == 0;
}

const char* PARSE_CheckText(const char* s, int Length) {
  static const struct {
    const char* sMark;
    int Len;
    const char* sReason;
  } _aMark[] = {
      /* UTF-32 LE first: its mark starts with that of UTF-16 LE. */
      {"\xFF\xFE\0\0", 4, "UTF-32 LE text (its byte order mark FF FE 00 00)"},
      {"\0\0\xFE\xFF", 4, "UTF-32 BE text (its byte order mark 00 00 FE FF)"},
      {"\xFF\xFE", 2, "UTF-16 LE text (its byte order mark FF FE)"},
      {"\xFE\xFF", 2, "UTF-16 BE text (its byte order mark FE FF)"},
  };
  int Start = PARSE_TextStart(s, Length);
  if (Start > 0 && PARSE_TextStart(s + Start, Length - Start) > 0) {
    return "text with the UTF-8 byte order mark twice (EF BB BF EF BB BF)";
  }
  for (const auto& Mark : _aMark) {
    if (_StartsWith(s + Start, Length - Start, Mark.sMark, Mark.Len)) {
      return Mark.sReason;
    }
  }
  /* Wide text has a NUL among its first two bytes (ASCII first, as a
   * settings file starts). NUL bytes further on, however many, are damage
   * of their lines: a save keeps those lines as they stand, so counting them
   * would refuse the very file a save had just written. */
  int HasLeadingNul = (Length > Start && s[Start] == 0) || (Length > Start + 1 && s[Start + 1] == 0);
  if (HasLeadingNul) {
    return "wide text without a byte order mark (NUL bytes between its characters, as UTF-16 or "
           "UTF-32 has them)";
  }
  return NULL;
}

int PARSE_IsLineStart(const char* s, int Length, int Pos) {
  int Start = PARSE_TextStart(s, Length);
  if (Pos <= 0 || Pos == Start) {
    return 1;
  }
  if (Pos < Start) {
    return 0; /* within the mark */
  }
  /* Between the CR and the LF of one line end is no line start. */
  return s[Pos - 1] == '\n' || (s[Pos - 1] == '\r' && (Pos >= Length || s[Pos] != '\n'));
}

const char* PARSE_FirstLineEnd(const char* s, int Length) {
  for (int i = 0; i < Length; i++) {
    if (s[i] == '\n') {
      return "\n";
    }
    if (s[i] == '\r') {
      return i + 1 < Length && s[i + 1] == '\n' ? "\r\n" : "\r";
    }
  }
  return NULL;
}
