/*
 * PRINTF: formatting into a bounded buffer or a flushed stream.
 */
#include "printf.h"

#include <stddef.h>
#include <stdint.h>

// Head of the hook list, newest first: the lookup in PRINTF_VFormat takes the first match, so a
// later hook for a letter shadows an earlier one.
static PRINTF_FORMAT_HOOK* _pFirstHook;

static const PRINTF_API _API = {_PRINTF_StoreChar, _PRINTF_PrintUnsigned, _PRINTF_PrintSigned};

static void _Flush(PRINTF_STREAM* pStream) {
  int Before = pStream->Buffer.Cnt;
  pStream->pfFlush(pStream);
  // Characters the callback took away are the fall in Cnt; a callback that keeps Cnt adds 0.
  pStream->NumFlushed += Before - pStream->Buffer.Cnt;
}

void _PRINTF_StoreChar(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, char c) {
  int IsFull = 0;
  // The last byte is kept for the NUL. With BufferSize 4, stores happen at Cnt 0, 1 and 2, and the
  // store at 2 fills the buffer and flushes a stream.
  if (pBuffer->Cnt + 1 < pBuffer->BufferSize) {
    pBuffer->pBuffer[pBuffer->Cnt] = c;
    /* The last byte is kept for the NUL, so this store filled the buffer. */
    IsFull = pBuffer->Cnt + 2 == pBuffer->BufferSize;
  }
  // Cnt grows even when nothing is stored, so the result reports the full output length.
  pBuffer->Cnt++;
  if (pStream && IsFull) {
    _Flush(pStream);
  }
}

static void _StoreRepeated(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, char c, int n) {
  while (n-- > 0) {
    _PRINTF_StoreChar(pBuffer, pStream, c);
  }
}

void _PRINTF_PrintUnsigned(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, unsigned long long v,
                           unsigned Base, unsigned Flags, int Width, int Precision) {
  static const char _acDigits[] = "0123456789ABCDEF";
  if (Base < 2 || Base > 16) {
    Base = 10;
  }
  int NumDigits = 1;
  unsigned long long Div = 1;
  /* Div becomes the value of the highest digit position the value needs. */
  while (v / Div >= Base) {
    Div *= Base;
    NumDigits++;
  }
  char Sign = 0;
  if (Flags & PRINTF_FLAG_NEGATIVE) {
    Sign = '-';
  } else if (Flags & PRINTF_FLAG_SIGN) {
    Sign = '+';
  } else if (Flags & PRINTF_FLAG_BLANK) {
    Sign = ' ';
  }
  // The sign takes one column of the width.
  if (Sign && Width > 0) {
    Width--;
  }
  // "0" without a precision pads with zeros behind the sign: for %05d of -42, Width becomes 4, the
  // zeros number 2, giving "-0042".
  if ((Flags & PRINTF_FLAG_ZERO) && Precision < 0) {
    Precision = Width;
  }
  int NumZeros = Precision > NumDigits ? Precision - NumDigits : 0;
  // A negative count, when the digits exceed the width, stores no blanks.
  int NumBlanks = Width - NumDigits - NumZeros;
  if ((Flags & PRINTF_FLAG_LEFT) == 0) {
    _StoreRepeated(pBuffer, pStream, ' ', NumBlanks);
  }
  if (Sign) {
    _PRINTF_StoreChar(pBuffer, pStream, Sign);
  }
  _StoreRepeated(pBuffer, pStream, '0', NumZeros);
  // Digits come from the highest position down; 0 still prints one "0", since Div starts at 1.
  for (; Div; Div /= Base) {
    _PRINTF_StoreChar(pBuffer, pStream, _acDigits[(v / Div) % Base]);
  }
  if (Flags & PRINTF_FLAG_LEFT) {
    _StoreRepeated(pBuffer, pStream, ' ', NumBlanks);
  }
}

void _PRINTF_PrintSigned(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, long long v,
                         unsigned Base, unsigned Flags, int Width, int Precision) {
  unsigned long long Magnitude = (unsigned long long)v;
  if (v < 0) {
    // Negation in unsigned arithmetic cannot overflow.
    Magnitude = 0ull - Magnitude; /* also right for the most negative value */
    Flags |= PRINTF_FLAG_NEGATIVE;
  }
  _PRINTF_PrintUnsigned(pBuffer, pStream, Magnitude, Base, Flags, Width, Precision);
}

void _PRINTF_Terminate(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream) {
  if (pBuffer->BufferSize <= 0) {
    return; /* no room even for the NUL */
  }
  // The NUL goes behind the output, or into the last byte when the output was cut.
  int Pos = pBuffer->Cnt < pBuffer->BufferSize - 1 ? pBuffer->Cnt : pBuffer->BufferSize - 1;
  pBuffer->pBuffer[Pos] = 0;
  // A full buffer is skipped here, since the store that filled it already flushed.
  if (pStream && pBuffer->Cnt > 0 && pBuffer->Cnt + 1 < pBuffer->BufferSize) {
    _Flush(pStream);
  }
}

void PRINTF_AddFormatHook(PRINTF_FORMAT_HOOK* pHook, PRINTF_HOOK_FUNC* pfHandler, char Letter) {
  pHook->pfHandler = pfHandler;
  pHook->Letter = Letter;
  pHook->pNext = _pFirstHook;
  _pFirstHook = pHook;
}

// Reads no digits as 0 and saturates at PRINTF_MAX_FIELD, so "99999" gives 65535.
static int _ParseField(const char** psFormat) {
  const char* s = *psFormat;
  int v = 0;
  while (*s >= '0' && *s <= '9') {
    v = v * 10 + (*s - '0');
    if (v > PRINTF_MAX_FIELD) {
      v = PRINTF_MAX_FIELD;
    }
    s++;
  }
  *psFormat = s;
  return v;
}

static unsigned long long _TakeUnsigned(va_list* pArgs, unsigned Flags) {
  if (Flags & PRINTF_FLAG_LONGLONG) {
    return va_arg(*pArgs, unsigned long long);
  }
  if (Flags & PRINTF_FLAG_LONG) {
    return va_arg(*pArgs, unsigned long);
  }
  return va_arg(*pArgs, unsigned);
}

static long long _TakeSigned(va_list* pArgs, unsigned Flags) {
  if (Flags & PRINTF_FLAG_LONGLONG) {
    return va_arg(*pArgs, long long);
  }
  if (Flags & PRINTF_FLAG_LONG) {
    return va_arg(*pArgs, long);
  }
  return va_arg(*pArgs, int);
}

int PRINTF_VFormat(PRINTF_BUFFER* pBuffer, PRINTF_STREAM* pStream, const char* sFormat,
                   va_list* pArgs) {
  int CntAtStart = pBuffer->Cnt;
  if (pStream) {
    pStream->NumFlushed = 0;
    // A buffer left full by an earlier call is emptied first, so new characters have room.
    if (pBuffer->Cnt > 0 && pBuffer->Cnt + 1 >= pBuffer->BufferSize) {
      _Flush(pStream);
    }
  }
  const char* s = sFormat ? sFormat : "";
  while (*s) {
    char c = *s++;
    if (c != '%') {
      _PRINTF_StoreChar(pBuffer, pStream, c);
      continue;
    }
    unsigned Flags = 0;
    for (;; s++) {
      if (*s == '-') {
        Flags |= PRINTF_FLAG_LEFT;
      } else if (*s == '+') {
        Flags |= PRINTF_FLAG_SIGN;
      } else if (*s == ' ') {
        Flags |= PRINTF_FLAG_BLANK;
      } else if (*s == '#') {
        Flags |= PRINTF_FLAG_ALT;
      } else if (*s == '0') {
        Flags |= PRINTF_FLAG_ZERO;
      } else {
        break;
      }
    }
    int Width = _ParseField(&s);
    int Precision = -1;
    if (*s == '.') {
      s++;
      Precision = _ParseField(&s);
    }
    // 'h' is accepted and ignored; short arguments arrive promoted to int anyway.
    for (; *s == 'h' || *s == 'l'; s++) {
      if (*s == 'l') {
        Flags |= (Flags & PRINTF_FLAG_LONG) ? PRINTF_FLAG_LONGLONG : PRINTF_FLAG_LONG;
      }
    }
    char Conv = *s;
    // A format that ends inside a conversion stops output there.
    if (Conv == 0) {
      break;
    }
    s++;
    switch (Conv) {
    case '%':
      _PRINTF_StoreChar(pBuffer, pStream, '%');
      break;
    case 'c':
      _PRINTF_StoreChar(pBuffer, pStream, (char)va_arg(*pArgs, int));
      break;
    case 'd':
      _PRINTF_PrintSigned(pBuffer, pStream, _TakeSigned(pArgs, Flags), 10, Flags, Width,
                          Precision);
      break;
    case 'u':
      _PRINTF_PrintUnsigned(pBuffer, pStream, _TakeUnsigned(pArgs, Flags), 10, Flags, Width,
                            Precision);
      break;
    case 'x':
    case 'X':
      _PRINTF_PrintUnsigned(pBuffer, pStream, _TakeUnsigned(pArgs, Flags), 16, Flags, Width,
                            Precision);
      break;
    case 'p':
      // Width is ignored, and the precision of two digits per byte shows every digit of the
      // pointer.
      _PRINTF_PrintUnsigned(pBuffer, pStream, (uintptr_t)va_arg(*pArgs, void*), 16, Flags, 0,
                            (int)(2 * sizeof(void*)));
      break;
    case 's': {
      const char* sText = va_arg(*pArgs, const char*);
      // A NULL string prints nothing.
      while (sText && *sText) {
        _PRINTF_StoreChar(pBuffer, pStream, *sText++);
      }
      break;
    }
    default: {
      // "%_" takes the next character as the hook letter, so a hook can also serve a letter the
      // switch handles itself.
      if (Conv == '_') {
        Conv = *s;
        if (Conv == 0) {
          break;
        }
        s++;
      }
      // A letter with no hook prints nothing and consumes no argument.
      for (PRINTF_FORMAT_HOOK* p = _pFirstHook; p; p = p->pNext) {
        if (p->Letter == Conv) {
          p->pfHandler(pBuffer, pStream, &_API, pArgs, Flags, Width, Precision);
          break;
        }
      }
      break;
    }
    }
  }
  _PRINTF_Terminate(pBuffer, pStream);
  // The characters flushed plus the growth of Cnt give the total this call produced.
  return (pStream ? pStream->NumFlushed : 0) + pBuffer->Cnt - CntAtStart;
}

int PRINTF_vsnprintf(char* sBuffer, int BufferSize, const char* sFormat, va_list Args) {
  // A negative size counts as 0: nothing is written, but the length is still returned.
  PRINTF_BUFFER Buffer = {sBuffer, BufferSize > 0 ? BufferSize : 0, 0};
  va_list Copy;
  // The copy leaves the caller's Args unconsumed.
  va_copy(Copy, Args);
  int r = PRINTF_VFormat(&Buffer, NULL, sFormat, &Copy);
  va_end(Copy);
  return r;
}

int PRINTF_snprintf(char* sBuffer, int BufferSize, const char* sFormat, ...) {
  va_list Args;
  va_start(Args, sFormat);
  int r = PRINTF_vsnprintf(sBuffer, BufferSize, sFormat, Args);
  va_end(Args);
  return r;
}

int PRINTF_VPrintStream(PRINTF_STREAM* pStream, const char* sFormat, va_list Args) {
  va_list Copy;
  va_copy(Copy, Args);
  int r = PRINTF_VFormat(&pStream->Buffer, pStream, sFormat, &Copy);
  va_end(Copy);
  return r;
}
