/*
 * PRJFILE: the walk over a project file's text before the XML reader.
 *
 * The reader takes the file's elements by recursion, one call per level,
 * and frees its document the same way: a file nested some ten thousand
 * levels deep ends the program on the worker's stack. It also looks for
 * each new attribute of an element among those before it, so an element of
 * a hundred thousand attributes takes minutes. The walk below refuses such
 * a file first, without recursion and in time linear in the file's size.
 *
 * It walks the text twice: by the rules of XML, which say what the file
 * holds, and as the reader takes it, which says how deep the reader goes.
 * The two differ where the reader knows less than XML: it ends a
 * processing instruction, a DOCTYPE (internal subset and all) and any
 * other "<!" or "<?" markup but comments, CDATA sections and the
 * declaration at the first '>'; and in a text or a quoted value it takes
 * "&#x" ("&#") up to the next ';' when only hexadecimal (decimal) digits
 * stand between that ';' and the last 'x' ('#') before it, whatever lies
 * before them, '<' and quotes included. Where the reader would stop at an
 * error, the walk goes on as if it had not: what it counts after that
 * point can only refuse more.
 */
#include "prjfile_private.h"

#include <ctype.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

struct _WALK {
  const char* s;
  size_t n;
  int AsReader; // 1: as the reader takes the text; 0: by the rules of XML
  // The ';' the last character reference ran to, and the last byte before
  // it that is no hexadecimal (decimal) digit: many references before one
  // ';' look for it and back from it once.
  size_t Semi;
  size_t HexStop;
  size_t DecStop;
};

static int _IsAt(const _WALK* w, size_t i, const char* sTag, int IgnoreCase) {
  size_t Len = strlen(sTag);
  if (i > w->n || w->n - i < Len) {
    return 0;
  }
  for (size_t k = 0; k < Len; k++) {
    char c = w->s[i + k];
    if (c != sTag[k] && !(IgnoreCase && tolower((unsigned char)c) == sTag[k])) {
      return 0;
    }
  }
  return 1;
}

/* Behind the first sEnd at or after i; the end of the text when there is
 * none. */
static size_t _SkipPast(const _WALK* w, size_t i, const char* sEnd) {
  if (i >= w->n) {
    return w->n;
  }
  size_t End = std::string_view(w->s, w->n).find(sEnd, i);
  return End == std::string_view::npos ? w->n : End + strlen(sEnd);
}

static int _IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

/* Where the text or the quoted value goes on after the '&' at i: behind
 * the ';' of a character reference as the reader takes one, else the next
 * byte. */
static size_t _SkipReference(_WALK* w, size_t i) {
  const char* s = w->s;
  if (!w->AsReader || i + 2 >= w->n || s[i + 1] != '#') {
    return i + 1;
  }
  int IsHex = s[i + 2] == 'x';
  size_t From = i + (IsHex ? 3 : 2);
  if (From >= w->n) {
    return i + 1;
  }
  if (w->Semi < From) {
    const void* p = memchr(s + From, ';', w->n - From);
    w->Semi = p ? (size_t)((const char*)p - s) : w->n;
    // The '#' of this reference stops both looks back.
    size_t k = w->Semi;
    while (_IsHexDigit(s[k - 1])) {
      k--;
    }
    w->HexStop = k - 1;
    k = w->Semi;
    while (s[k - 1] >= '0' && s[k - 1] <= '9') {
      k--;
    }
    w->DecStop = k - 1;
  }
  if (w->Semi >= w->n) {
    return i + 1;
  }
  if (IsHex ? s[w->HexStop] == 'x' : s[w->DecStop] == '#') {
    return w->Semi + 1;
  }
  return i + 1;
}

/* The next '<' from i that the reader takes for the start of markup. */
static size_t _SkipText(_WALK* w, size_t i) {
  while (i < w->n && w->s[i] != '<') {
    i = w->s[i] == '&' ? _SkipReference(w, i) : i + 1;
  }
  return i;
}

/* Behind the closing quote of a value whose opening quote is at i. */
static size_t _SkipQuoted(_WALK* w, size_t i) {
  char Quote = w->s[i];
  i++;
  while (i < w->n && w->s[i] != Quote) {
    i = w->s[i] == '&' ? _SkipReference(w, i) : i + 1;
  }
  return i < w->n ? i + 1 : w->n;
}

/* Blanks as the reader skips them, a byte order mark among them. */
static size_t _SkipBlanks(const _WALK* w, size_t i) {
  for (;;) {
    if (_IsAt(w, i, "\xEF\xBB\xBF", 0) || _IsAt(w, i, "\xEF\xBF\xBE", 0) ||
        _IsAt(w, i, "\xEF\xBF\xBF", 0)) {
      i += 3;
    } else if (i < w->n && isspace((unsigned char)w->s[i])) {
      i++;
    } else {
      return i;
    }
  }
}

/* Behind an XML declaration that begins at i, as the reader takes it: only
 * the values of "version", "encoding" and "standalone" are read as
 * attribute values (a '>' in their quotes does not end it); anything else
 * is passed over up to a blank or the '>' that ends it. */
static size_t _SkipDeclaration(_WALK* w, size_t i) {
  const char* s = w->s;
  size_t n = w->n;
  i += 5;
  while (i < n && s[i] != '>') {
    i = _SkipBlanks(w, i);
    if (_IsAt(w, i, "version", 1) || _IsAt(w, i, "encoding", 1) ||
        _IsAt(w, i, "standalone", 1)) {
      while (i < n && (isalnum((unsigned char)s[i]) || (s[i] && strchr("_-.:", s[i])) ||
                       (unsigned char)s[i] >= 0x7F)) {
        i++;
      }
      i = _SkipBlanks(w, i);
      if (i < n && s[i] == '=') {
        i = _SkipBlanks(w, i + 1);
        if (i < n && (s[i] == '"' || s[i] == '\'')) {
          i = _SkipQuoted(w, i);
          continue;
        }
      }
    }
    while (i < n && s[i] != '>' && !isspace((unsigned char)s[i])) {
      i++;
    }
  }
  return i < n ? i + 1 : n;
}

/* Behind a DOCTYPE by the rules of XML, from behind its keyword at i: its
 * '>' is the first outside quotes and outside the internal subset in
 * brackets, whose comments and processing instructions may hold any of
 * these. */
static size_t _SkipDoctype(_WALK* w, size_t i) {
  int InSubset = 0;
  while (i < w->n) {
    char c = w->s[i];
    if (c == '"' || c == '\'') {
      i = _SkipQuoted(w, i);
    } else if (InSubset && _IsAt(w, i, "<!--", 0)) {
      i = _SkipPast(w, i + 4, "-->");
    } else if (InSubset && _IsAt(w, i, "<?", 0)) {
      i = _SkipPast(w, i + 2, "?>");
    } else if (c == '>' && !InSubset) {
      return i + 1;
    } else {
      InSubset = c == '[' ? 1 : c == ']' ? 0 : InSubset;
      i++;
    }
  }
  return w->n;
}

/* The '>' that ends a start tag, from i inside it (the end of the text
 * when none does), and the number of its attributes: each has one '='
 * outside quotes (a value without quotes may hold more, counted as more
 * attributes). */
static size_t _SkipTag(_WALK* w, size_t i, int* pNumAttributes) {
  int Num = 0;
  while (i < w->n && w->s[i] != '>') {
    char c = w->s[i];
    if (c == '"' || c == '\'') {
      i = _SkipQuoted(w, i);
    } else {
      Num += c == '=';
      i++;
    }
  }
  *pNumAttributes = Num;
  return i;
}

/* The offset of the first element of one walk that is nested deeper than
 * _PRJFILE_MAX_DEPTH or has more than _PRJFILE_MAX_ATTRIBUTES attributes
 * (*pWhy tells which), or npos. */
static size_t _Walk(_WALK* w, int* pWhy) {
  const char* s = w->s;
  size_t n = w->n;
  int Depth = 0;
  for (size_t i = _SkipText(w, 0); i < n; i = _SkipText(w, i)) {
    unsigned char c = i + 1 < n ? (unsigned char)s[i + 1] : 0;
    if (_IsAt(w, i, "<!--", 0)) {
      i = _SkipPast(w, i + 4, "-->");
    } else if (_IsAt(w, i, "<![CDATA[", 0)) {
      i = _SkipPast(w, i + 9, "]]>");
    } else if (c == '/') {
      Depth -= Depth > 0;
      i = _SkipPast(w, i + 2, ">");
    } else if (isalpha(c) || c == '_' || c >= 0x7F || (c == ':' && !w->AsReader)) {
      if (Depth + 1 > _PRJFILE_MAX_DEPTH) {
        *pWhy = _PRJFILE_TOO_DEEP;
        return i;
      }
      int NumAttributes;
      size_t End = _SkipTag(w, i + 2, &NumAttributes);
      if (NumAttributes > _PRJFILE_MAX_ATTRIBUTES) {
        *pWhy = _PRJFILE_TOO_MANY_ATTRIBUTES;
        return i;
      }
      if (End >= n) {
        break;
      }
      Depth += s[End - 1] != '/';
      i = End + 1;
    } else if (!w->AsReader) {
      if (c == '?') {
        i = _SkipPast(w, i + 2, "?>");
      } else if (_IsAt(w, i, "<!DOCTYPE", 0)) {
        i = _SkipDoctype(w, i + 9);
      } else if (c == '!') {
        i = _SkipPast(w, i + 2, ">");
      } else {
        i++; // a '<' that begins no markup
      }
    } else if (_IsAt(w, i, "<?xml", 1)) {
      i = _SkipDeclaration(w, i);
    } else {
      i = _SkipPast(w, i + 1, ">");
    }
  }
  return std::string::npos;
}

size_t _PRJFILE_FindRefused(const char* sText, size_t Len, int* pWhy) {
  _WALK Xml = {sText, Len, 0, 0, 0, 0};
  _WALK Reader = {sText, Len, 1, 0, 0, 0};
  int WhyXml = 0, WhyReader = 0;
  size_t AtXml = _Walk(&Xml, &WhyXml);
  size_t AtReader = _Walk(&Reader, &WhyReader);
  *pWhy = AtXml <= AtReader ? WhyXml : WhyReader;
  return std::min(AtXml, AtReader);
}
