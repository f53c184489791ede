// libFuzzer target over the project file's walk before the XML reader
// alone (_PRJFILE_FindRefused). Its verdict must equal that of a plain
// model of the same rules written as a state machine, one byte at a time;
// and where it lets a text through, the XML reader's own document of it
// must be no deeper than 32 levels and have no element of more than 64
// attributes. Seeds: seeds/ and the files this binary writes with
// ONDARA_FUZZ_WRITE_SEEDS=<folder> (every kind of markup before nesting).
#ifndef TIXML_USE_STL
#define TIXML_USE_STL
#endif
#include <tinyxml.h>

#include "app.h"
#include "app_private.h"
#include "prjfile_private.h"

#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const size_t kNone = (size_t)-1;

int IsHex(unsigned char c) {
  return isdigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Walks a text once, byte by byte, and gives the offset of the first '<' that would open a level
// past _PRJFILE_MAX_DEPTH, or of the start tag that has more than _PRJFILE_MAX_ATTRIBUTES '='
// signs. With asReader false it follows XML's markup. With true it follows the reader, which ends
// most "<?" and "<!" markup at the first '>' and may read character references across quotes and
// markup starts.
class Model {
public:
  // s_ is held by reference, so the string must outlive the model. The tables are built only for
  // the reader's mode, and only when a "&#" occurs, as Reference reads them in no other case.
  Model(const std::string& s, bool asReader) : s_(s), n_(s.size()), reader_(asReader) {
    // Where each ';' is, and the last byte before each position that is no
    // hexadecimal (decimal) digit, as tables (for the references only the
    // reader takes).
    if (!reader_ || s_.find("&#") == std::string::npos) return;
    // nextSemi_[k] is the first ';' at or after k, or n_ when there is none. It is filled from the
    // end, so "a;b" gives {1,1,3,3}.
    nextSemi_.assign(n_ + 1, n_);
    for (size_t k = n_; k-- > 0;) nextSemi_[k] = s_[k] == ';' ? k : nextSemi_[k + 1];
    // lastNonHex_[k] is the index of the last byte before k that is no hexadecimal digit
    // (lastNonDec_ likewise for decimal), or kNone. For "&#x3C", entry 5 is 2, the 'x'.
    lastNonHex_.assign(n_ + 1, kNone);
    lastNonDec_.assign(n_ + 1, kNone);
    for (size_t k = 1; k <= n_; k++) {
      unsigned char c = s_[k - 1];
      lastNonHex_[k] = IsHex(c) ? lastNonHex_[k - 1] : k - 1;
      lastNonDec_[k] = isdigit(c) ? lastNonDec_[k - 1] : k - 1;
    }
  }

  size_t Run(int* why) {
    enum State {
      TEXT, COMMENT, CDATA, PI, TO_GT, TAG, QUOTED, DOCTYPE, DOCTYPE_COMMENT, DOCTYPE_PI,
      DECL_HEAD, DECL_BLANKS, DECL_NAME, DECL_NAME_BLANKS, DECL_VALUE_BLANKS, DECL_WORD
    };
    State st = TEXT, back = TEXT;
    char quote = 0;
    int depth = 0, attributes = 0;
    bool inSubset = false;
    size_t tag = 0, i = 0;
    while (i < n_) {
      unsigned char c = s_[i];
      switch (st) {
      case TEXT: {
        if (c == '&') {
          i = Reference(i);
          break;
        }
        if (c != '<') {
          i++;
          break;
        }
        // A '<' that ends the text reads next as 0, so it opens nothing.
        unsigned char next = i + 1 < n_ ? s_[i + 1] : 0;
        if (At(i, "<!--")) {
          st = COMMENT, i += 4;
        } else if (At(i, "<![CDATA[")) {
          st = CDATA, i += 9;
        } else if (next == '/') {
          // An end tag with nothing open leaves depth at 0, so end tags before any start do not
          // raise the limit.
          depth = depth > 0 ? depth - 1 : 0;
          st = TO_GT, i += 2;
        } else if (isalpha(next) || next == '_' || next >= 0x7F || (next == ':' && !reader_)) {
          // At depth 32 the 33rd start tag is refused at its '<', before depth becomes 33.
          if (depth == _PRJFILE_MAX_DEPTH) {
            *why = _PRJFILE_TOO_DEEP;
            return i;
          }
          // Attributes are counted per tag, and tag keeps the position of its '<' for a refusal.
          tag = i, attributes = 0;
          st = TAG, i += 2;
        } else if (!reader_ && next == '?') {
          st = PI, i += 2;
        } else if (!reader_ && At(i, "<!DOCTYPE")) {
          inSubset = false;
          st = DOCTYPE, i += 9;
        } else if (!reader_ && next == '!') {
          st = TO_GT, i += 2;
        } else if (!reader_) {
          i++;
        } else if (AtAnyCase(i, "<?xml")) {
          st = DECL_HEAD, i += 5;
        } else {
          st = TO_GT, i += 1;
        }
        break;
      }
      case COMMENT:
      case DOCTYPE_COMMENT:
        if (At(i, "-->")) {
          st = st == COMMENT ? TEXT : DOCTYPE, i += 3;
        } else {
          i++;
        }
        break;
      case CDATA:
        if (At(i, "]]>")) {
          st = TEXT, i += 3;
        } else {
          i++;
        }
        break;
      case PI:
      case DOCTYPE_PI:
        if (At(i, "?>")) {
          st = st == PI ? TEXT : DOCTYPE, i += 2;
        } else {
          i++;
        }
        break;
      case TO_GT:
        st = c == '>' ? TEXT : TO_GT, i++;
        break;
      case TAG:
        if (c == '"' || c == '\'') {
          quote = (char)c, back = TAG, st = QUOTED, i++;
        } else if (c == '>') {
          // A '>' after '/' closes an empty element, which adds no level. s_[i-1] exists because
          // TAG starts two bytes past a '<'.
          depth += s_[i - 1] != '/';
          st = TEXT, i++;
        } else {
          // Each '=' outside a quote counts as one attribute, so the 65th refuses the element at
          // its '<'.
          if (c == '=' && ++attributes > _PRJFILE_MAX_ATTRIBUTES) {
            *why = _PRJFILE_TOO_MANY_ATTRIBUTES;
            return tag;
          }
          i++;
        }
        break;
      case QUOTED:
        if (c == (unsigned char)quote) {
          st = back, i++;
        } else if (c == '&') {
          i = Reference(i);
        } else {
          i++;
        }
        break;
      case DOCTYPE:
        if (c == '"' || c == '\'') {
          quote = (char)c, back = DOCTYPE, st = QUOTED, i++;
        } else if (inSubset && At(i, "<!--")) {
          st = DOCTYPE_COMMENT, i += 4;
        } else if (inSubset && At(i, "<?")) {
          st = DOCTYPE_PI, i += 2;
        } else if (c == '>' && !inSubset) {
          st = TEXT, i++;
        } else {
          // '[' opens the internal subset and ']' closes it. Quotes, comments and PIs are skipped
          // first, so a ']' or '>' inside them counts for nothing.
          inSubset = c == '[' || (inSubset && c != ']');
          i++;
        }
        break;
      // The head moves on without consuming a byte, and it is the only state where a '>' ends the
      // declaration.
      case DECL_HEAD:
        if (c == '>') {
          st = TEXT, i++;
        } else {
          st = DECL_BLANKS;
        }
        break;
      case DECL_BLANKS:
      case DECL_NAME_BLANKS:
      case DECL_VALUE_BLANKS:
        if (IsBom(i)) {
          i += 3;
        } else if (isspace(c)) {
          i++;
        } else if (st == DECL_BLANKS) {
          // Only a name beginning with one of these words, in any case, may take a quoted value.
          // Any other word runs to the next blank or '>', quotes included, so x='1>' ends at its
          // '>' while version='1.0>' runs to its closing quote.
          bool keyword = AtAnyCase(i, "version") || AtAnyCase(i, "encoding") ||
                         AtAnyCase(i, "standalone");
          st = keyword ? DECL_NAME : DECL_WORD;
        } else if (st == DECL_NAME_BLANKS && c == '=') {
          st = DECL_VALUE_BLANKS, i++;
        } else if (st == DECL_VALUE_BLANKS && (c == '"' || c == '\'')) {
          quote = (char)c, back = DECL_HEAD, st = QUOTED, i++;
        } else {
          st = DECL_WORD;
        }
        break;
      case DECL_NAME:
        if (isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':' || c >= 0x7F) {
          i++;
        } else {
          st = DECL_NAME_BLANKS;
        }
        break;
      case DECL_WORD:
        // A blank hands control back to the head, which passes it to DECL_BLANKS to be skipped.
        if (c == '>' || isspace(c)) {
          st = DECL_HEAD;
        } else {
          i++;
        }
        break;
      }
    }
    // Markup still open when the text ends is not refused by the model.
    return kNone;
  }

private:
  bool At(size_t i, const char* tag) const { return s_.compare(i, strlen(tag), tag) == 0; }
  bool AtAnyCase(size_t i, const char* tag) const {
    size_t len = strlen(tag);
    if (n_ - i < len) return false;
    for (size_t k = 0; k < len; k++) {
      if (tolower((unsigned char)s_[i + k]) != tag[k]) return false;
    }
    return true;
  }
  bool IsBom(size_t i) const {
    return At(i, "\xEF\xBB\xBF") || At(i, "\xEF\xBF\xBE") || At(i, "\xEF\xBF\xBF");
  }
  // The reader takes "&#x...;" or "&#...;" as a whole when the bytes
  // between the ';' and the last 'x' ('#') before it are digits.
  size_t Reference(size_t i) const {
    // A '&' not followed by '#', or too near the end, is one byte of text.
    if (!reader_ || i + 2 >= n_ || s_[i + 1] != '#') return i + 1;
    bool hex = s_[i + 2] == 'x';
    size_t from = i + (hex ? 3 : 2);
    if (from >= n_) return i + 1;
    size_t semi = nextSemi_[from];
    if (semi >= n_) return i + 1;
    // stop is never kNone, because the '&' at i is neither kind of digit.
    size_t stop = hex ? lastNonHex_[semi] : lastNonDec_[semi];
    // For "&#x<!--x;" the last non-hex byte before the ';' is an 'x', so all nine bytes are taken
    // and the reader sees no comment. "&#x3C;" returns i + 6.
    return s_[stop] == (hex ? 'x' : '#') ? semi + 1 : i + 1;
  }

  const std::string& s_;
  size_t n_;
  bool reader_;
  std::vector<size_t> nextSemi_, lastNonHex_, lastNonDec_;
};

// Accepts only well-formed UTF-8 without zero bytes. Two-byte leads start at 0xC2, and the second
// byte after 0xE0, 0xED, 0xF0 and 0xF4 is bounded, which refuses overlong forms, surrogates and
// code points past U+10FFFF.
bool IsUtf8WithoutNul(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c == 0) return false;
    int len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3
            : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (int k = 1; k < len; k++) {
      if (((unsigned char)s[i + k] & 0xC0) != 0x80) return false;
    }
    // For a one-byte character at the end, s[i+1] is the string's terminating '\0', and no lead
    // below 0x80 meets the test.
    unsigned char d = s[i + 1];
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
        (c == 0xF4 && d > 0x8F)) {
      return false;
    }
    i += len;
  }
  return true;
}

std::string Repeat(const std::string& s, int n) {
  std::string r;
  while (n-- > 0) r += s;
  return r;
}

// Writes each construct followed by 33 and then by 40,000 "<a>", as walk_0.xml through
// walk_33.xml. A file that cannot be written aborts.
void WriteSeeds(const std::string& dir) {
  const char* constructs[] = {
      "<!---->", "<!-->-->", "<!-- <a> -->", "<![CDATA[]]>", "<![CDATA[<a>]]>", "<?pi?>",
      "<?pi <a> ?>", "<?pi > <!-- ?>", "<?xml version='1.0>' encoding=\"<a>\"?>",
      "<!DOCTYPE r [<!ENTITY e \"<a>\"> <!-- > --> <?pi > ?>]>",
      "<!DOCTYPE r [<!ENTITY e \"> <!--\">]>", "<b c=\"<a>\" d='>'/>", "<b></b><c/>",
      "&#x<!--x;", "&#<![CDATA[#12;", "<b c=\"&#x\" d='x;\">", "&#x3C;&#60;&lt;",
  };
  int k = 0;
  for (const char* c : constructs) {
    for (int levels : {33, 40000}) {
      std::string name = dir + "/walk_" + std::to_string(k++) + ".xml";
      std::string text = c + Repeat("<a>", levels);
      FILE* f = fopen(name.c_str(), "wb");
      if (f == NULL || fwrite(text.data(), 1, text.size(), f) != text.size()) abort();
      fclose(f);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // With the variable set, the binary only writes seeds and exits before any input runs.
  if (const char* s = getenv("ONDARA_FUZZ_WRITE_SEEDS")) {
    WriteSeeds(s);
    exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t Size) {
  std::string text((const char*)pData, Size);
  int why = 0;
  size_t at = _PRJFILE_FindRefused(text.data(), text.size(), &why);

  int whyXml = 0, whyReader = 0;
  size_t atXml = Model(text, false).Run(&whyXml);
  size_t atReader = Model(text, true).Run(&whyReader);
  // The earlier of the two models' refusals stands; at equal offsets the XML model's reason is
  // taken.
  size_t atModel = atXml <= atReader ? atXml : atReader;
  int whyModel = atXml <= atReader ? whyXml : whyReader;
  // Reasons are compared only when the walk refuses.
  if (at != atModel || (at != kNone && why != whyModel)) {
    fprintf(stderr, "the walk says %zd (%d), the model %zd (%d): by XML %zd, as read %zd\n",
            (ssize_t)at, why, (ssize_t)atModel, whyModel, (ssize_t)atXml, (ssize_t)atReader);
    abort();
  }
  // Refused texts never reach the reader. Nor does invalid UTF-8, and c_str() would cut a text at
  // its first NUL.
  if (at != kNone || !IsUtf8WithoutNul(text)) {
    return 0;
  }
  // Let through: the reader's own document stays within the bounds.
  TiXmlDocument doc;
  doc.Parse(text.c_str(), NULL, TIXML_ENCODING_UTF8);
  // A stack stands in for recursion, so a deep document cannot exhaust this checker's own stack.
  // The document is at depth 0 and its top element at depth 1.
  std::vector<std::pair<const TiXmlNode*, int>> stack = {{&doc, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (const TiXmlElement* e = node->ToElement()) {
      int attributes = 0;
      for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next()) attributes++;
      if (depth > _PRJFILE_MAX_DEPTH || attributes > _PRJFILE_MAX_ATTRIBUTES) {
        fprintf(stderr, "let through, the reader made an element %d deep of %d attributes\n",
                depth, attributes);
        abort();
      }
    }
    for (const TiXmlNode* c = node->FirstChild(); c; c = c->NextSibling()) {
      // Only elements add a level, so text and comments keep their parent's depth.
      stack.push_back({c, depth + (c->ToElement() ? 1 : 0)});
    }
  }
  return 0;
}
