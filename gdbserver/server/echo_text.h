// Texts from outside (options, file names, values of the configuration
// file, names found in a folder) as the server's messages show them.
#pragma once

#include <cstddef>
#include <string>

// Input bytes an echo shows before it is cut: a whole path fits.
constexpr std::size_t kEchoMaxBytes = 300;

// `text` with every byte a terminal could take as a command (control
// characters but the tab, DEL, bytes that are no UTF-8) written as \xNN,
// so that junk read from a file shows as what it is. For a whole message
// that holds echoes.
std::string printableText(const std::string& text);

// One piece of input as a message echoes it: printable as above, and cut
// after kEchoMaxBytes bytes (at a character's end) with a mark that says
// how long it was, "... (900000 bytes in all)", so that a hostile value
// neither floods the console nor hides the rest of the message.
std::string echoText(const std::string& text);
