// Input as the server's messages echo it.
#include <gtest/gtest.h>

#include <string>

#include "server/echo_text.h"

namespace {

// Text as it is, valid UTF-8 too; control bytes, DEL and bytes that are no
// UTF-8 as \xNN; past the bound cut at a character's end, with the mark
// that tells the whole length.
TEST(EchoText, EscapesWhatIsNoTextAndCutsLongInput) {
  const std::string a300(300, 'a');
  const struct {
    const char* what;
    std::string in, out;
  } cases[] = {
      {"plain", "/opt/tool/ExternalLoader/x.kovlo", "/opt/tool/ExternalLoader/x.kovlo"},
      {"control bytes", "\x1b[2J\r\n\x07\ty", "\\x1B[2J\\x0D\\x0A\\x07\ty"},
      {"DEL and bytes that are no UTF-8", "\x7f\xff\xc3(", "\\x7F\\xFF\\xC3("},
      {"UTF-8 stays", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"at the bound", a300, a300},
      {"one past it", a300 + "b", a300 + "... (301 bytes in all)"},
      {"900,000 digits", std::string(900000, '7'),
       std::string(300, '7') + "... (900000 bytes in all)"},
      {"a character across the bound", std::string(299, 'a') + "\xe2\x82\xac",
       std::string(299, 'a') + "... (302 bytes in all)"},
      {"a byte that is no UTF-8 at the bound", std::string(299, 'a') + "\xff\xff",
       std::string(299, 'a') + "\\xFF... (301 bytes in all)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(echoText(c.in), c.out);
  }
}

} // namespace
