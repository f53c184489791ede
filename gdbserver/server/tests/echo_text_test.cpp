// Input as the server's messages echo it.
#include <gtest/gtest.h>

#include <string>

#include "server/echo_text.h"

namespace {

// Text as it is, valid UTF-8 too; control bytes (C0 with the tab, DEL, C1
// in UTF-8 and alone) and bytes that are no UTF-8 as \xNN; past the bound
// cut at a character's end, with the mark that tells the whole length. The
// Trovik programs' echoes have the same table.
TEST(EchoText, EscapesWhatIsNoTextAndCutsLongInput) {
  const std::string a300(300, 'a');
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain", "/opt/tool/ExternalLoader/x.kovlo", "/opt/tool/ExternalLoader/x.kovlo"},
      {"a backslash stays", "C:\\tool\\x.kovlo", "C:\\tool\\x.kovlo"},
      {"C0 controls and the tab", "\x1b]0;T\x07\r\n\ty\x01", "\\x1B]0;T\\x07\\x0D\\x0A\\x09y\\x01"},
      {"ESC [2J", "\x1b[2J", "\\x1B[2J"},
      {"DEL", "a\x7f", "a\\x7F"},
      {"C1 control in UTF-8 (U+009B, CSI)", "\xc2\x9b" "2J", "\\xC2\\x9B2J"},
      {"first and last C1 in UTF-8", "\xc2\x80\xc2\x9f", "\\xC2\\x80\\xC2\\x9F"},
      {"U+00A0 is text", "\xc2\xa0", "\xc2\xa0"},
      {"raw 0x80-0x9F", "\x80\x9b\x9f", "\\x80\\x9B\\x9F"},
      {"bytes that are no UTF-8", "\xff\xc3(", "\\xFF\\xC3("},
      {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
      {"a lone surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
      {"UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"at the bound", a300, a300},
      {"one past it", a300 + "b", a300 + "... (301 bytes in all)"},
      {"900,000 digits", std::string(900000, '7'),
       std::string(300, '7') + "... (900000 bytes in all)"},
      {"a character across the bound", std::string(299, 'a') + "\xe2\x82\xac",
       std::string(299, 'a') + "... (302 bytes in all)"},
      {"a byte that is no UTF-8 at the bound", std::string(299, 'a') + "\xff\xff",
       std::string(299, 'a') + "\\xFF... (301 bytes in all)"},
      {"a C1 control across the bound", std::string(299, 'a') + "\xc2\x9b",
       std::string(299, 'a') + "\\xC2... (301 bytes in all)"},
      {"escapes past the bound", std::string(400, '\x1b'),
       [] {
         std::string s;
         for (int i = 0; i < 300; i++) s += "\\x1B";
         return s + "... (400 bytes in all)";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(echoText(c.in), c.out);
  }
}

// A whole message keeps its own tabs; every other control is escaped.
TEST(EchoText, AWholeMessageKeepsItsTabs) {
  EXPECT_EQ(printableText("\tError \xc2\x9b\x1b\n"), "\tError \\xC2\\x9B\\x1B\\x0A");
}

} // namespace
