// Texts of the probe's library (or of a script it runs) and how a message
// shows them: the rule of every echo, line breaks kept. One table for every
// path such a text takes to the terminal.
#pragma once

#include <string>
#include <vector>

namespace probe_text_cases {

struct Case {
  const char* what;
  std::string text;  // as the library gives it
  std::string shown; // as the message shows it
};

inline std::vector<Case> Cases() {
  std::string ten;
  for (int i = 0; i < 10; i++) {
    ten += (i ? "\nL" : "L") + std::to_string(i);
  }
  return {
      {"plain", "provisioned serial 7", "provisioned serial 7"},
      {"colour", "\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
      {"a title and a bell", "\x1b]0;owned\x07", "\\x1B]0;owned\\x07"},
      {"DEL", "x\x7f", "x\\x7F"},
      {"C1 CSI in UTF-8, and alone",
       "a\xc2\x9b"
       "2J\x9b",
       "a\\xC2\\x9B2J\\x9B"},
      {"no UTF-8", "\xff\xfe", "\\xFF\\xFE"},
      {"UTF-8 stays", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"a tab", "a\tb", "a\\x09b"},
      {"lines kept", "one\ntwo", "one\ntwo"},
      {"CR LF is a line break", "one\r\ntwo", "one\ntwo"},
      {"a lone CR", "50%\rdone", "50%\\x0Ddone"},
      {"the line end at the end is the message's", "done\n", "done"},
      {"an empty line kept", "a\n\nb", "a\n\nb"},
      {"a long line cut", std::string(400, 'a') + "\nb",
       std::string(300, 'a') + "... (400 bytes in all)\nb"},
      {"more lines than are shown", ten,
       "L0\nL1\nL2\nL3\nL4\nL5\nL6\nL7\n... (10 lines, 29 bytes in all)"},
  };
}

} // namespace probe_text_cases
