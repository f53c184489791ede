/*
 * UTIL: the small allocation-free formatter behind message texts, log lines
 * and settings values. It knows a fixed subset of printf conversions and
 * never writes beyond the caller's buffer.
 */
#include "util/util.h"

/* Widths and precisions beyond this only add blanks or zeros that no buffer
 * of ours can hold; capping them keeps the digit loops short and the
 * arithmetic on them from overflowing. */
#define _MAX_FIELD 0xFFFF

static void _UTIL_StoreChar(UTIL_PRINT_BUFFER* pBuf, char c) {
  if (pBuf->Cnt + 1 < pBuf->BufferSize) {
    pBuf->pBuffer[pBuf->Cnt++] = c;
  }
}

static void _UTIL_PrintUnsigned64(UTIL_PRINT_BUFFER* pBuf, U64 v, unsigned Base, int Width,
                                  int Upper, int Precision) {
  const char* sDigits = Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int NumDigits = 1;
  U64 Div = 1;
  /* Div becomes the value of the highest digit position the value needs. */
  while (v / Div >= Base) {
    Div *= Base;
    NumDigits++;
  }
  int NumZeros = Precision > NumDigits ? Precision - NumDigits : 0;
  int NumBlanks = Width - NumDigits - NumZeros;
  while (NumBlanks-- > 0) {
    _UTIL_StoreChar(pBuf, ' ');
  }
  while (NumZeros-- > 0) {
    _UTIL_StoreChar(pBuf, '0');
  }
  for (; Div; Div /= Base) {
    _UTIL_StoreChar(pBuf, sDigits[(v / Div) % Base]);
  }
}

static void _UTIL_PrintUnsigned(UTIL_PRINT_BUFFER* pBuf, U32 v, unsigned Base, int Width, int Upper,
                                int Precision) {
  _UTIL_PrintUnsigned64(pBuf, v, Base, Width, Upper, Precision);
}

static void _UTIL_PrintInt64(UTIL_PRINT_BUFFER* pBuf, I64 v, unsigned Base, int Width,
                             int Precision) {
  U64 Magnitude = (U64)v;
  if (v < 0) {
    _UTIL_StoreChar(pBuf, '-');
    Magnitude = 0 - Magnitude; /* defined also for the most negative value */
  }
  _UTIL_PrintUnsigned64(pBuf, Magnitude, Base, Width, 0, Precision);
}

static void _UTIL_PrintInt(UTIL_PRINT_BUFFER* pBuf, I32 v, unsigned Base, int Width,
                           int Precision) {
  _UTIL_PrintInt64(pBuf, v, Base, Width, Precision);
}

static int _ReadField(const char** ps) {
  int v = 0;
  while (**ps >= '0' && **ps <= '9') {
    if (v < _MAX_FIELD) {
      v = v * 10 + (**ps - '0');
    }
    (*ps)++;
  }
  return v > _MAX_FIELD ? _MAX_FIELD : v;
}

char* UTIL_vsnprintf(char* sBuffer, int BufferSize, const char* sFormat, va_list* pArgs) {
  UTIL_PRINT_BUFFER Buf;
  if (sBuffer == NULL || BufferSize <= 0) {
    return sBuffer;
  }
  Buf.pBuffer = sBuffer;
  Buf.BufferSize = BufferSize;
  Buf.Cnt = 0;
  const char* s = sFormat ? sFormat : "";
  while (*s) {
    char c = *s++;
    if (c != '%') {
      _UTIL_StoreChar(&Buf, c);
      continue;
    }
    if (*s == '%') {
      _UTIL_StoreChar(&Buf, '%');
      s++;
      continue;
    }
    int Width = _ReadField(&s);
    int Precision = 0;
    if (*s == '.') {
      s++;
      Precision = _ReadField(&s);
    }
    int NumL = 0;
    while (*s == 'l') {
      NumL++;
      s++;
    }
    c = *s;
    if (c == 0) {
      break; /* a conversion cut short by the end of the format ends the output */
    }
    s++;
    switch (c) {
    case 'c':
      _UTIL_StoreChar(&Buf, (char)va_arg(*pArgs, int));
      break;
    case 'd':
    case 'i':
      if (NumL >= 2) {
        _UTIL_PrintInt64(&Buf, (I64)va_arg(*pArgs, long long), 10, Width, Precision);
      } else {
        _UTIL_PrintInt(&Buf, va_arg(*pArgs, int), 10, Width, Precision);
      }
      break;
    case 'u':
    case 'x':
    case 'X': {
      unsigned Base = c == 'u' ? 10 : 16;
      int Upper = c == 'X';
      if (NumL >= 2) {
        _UTIL_PrintUnsigned64(&Buf, (U64)va_arg(*pArgs, unsigned long long), Base, Width, Upper,
                              Precision);
      } else {
        _UTIL_PrintUnsigned(&Buf, va_arg(*pArgs, unsigned), Base, Width, Upper, Precision);
      }
      break;
    }
    case 'p':
      /* Eight positions fit a 32-bit address; a 64-bit one simply needs more. */
      _UTIL_PrintUnsigned64(&Buf, (U64)(uintptr_t)va_arg(*pArgs, void*), 16, 8, 0, Precision);
      break;
    case 's': {
      const char* sArg = va_arg(*pArgs, const char*);
      if (sArg) {
        while (*sArg) {
          _UTIL_StoreChar(&Buf, *sArg++);
        }
      }
      break;
    }
    default:
      break; /* unknown conversions print nothing and take no argument */
    }
  }
  sBuffer[Buf.Cnt] = 0;
  return sBuffer + Buf.Cnt;
}

char* UTIL_snprintf(char* sBuffer, int BufferSize, const char* sFormat, ...) {
  va_list Args;
  va_start(Args, sFormat);
  char* p = UTIL_vsnprintf(sBuffer, BufferSize, sFormat, &Args);
  va_end(Args);
  return p;
}
