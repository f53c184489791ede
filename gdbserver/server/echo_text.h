// Texts from outside (options, file names, values of the configuration
// file, names found in a folder) as the server's messages show them.
#pragma once

#include <cstddef>
#include <string>

// Input bytes an echo shows before it is cut: a whole path fits.
constexpr std::size_t kEchoMaxBytes = 300;

// The rule of an echo, the same in the Trovik programs (CONSOLE_EchoText,
// Ondara's APP_QuoteArgument), which share no code with the server:
// - printable ASCII (0x20-0x7E, the backslash too, so a path reads as it
//   was typed) and whole, shortest-form UTF-8 characters from U+00A0 on
//   stand as they are;
// - every other byte is written \xNN (upper-case hex): the C0 controls
//   with the tab, DEL, both bytes of a C1 control in UTF-8 (U+0080-U+009F,
//   C2 80-C2 9F: U+009B is a one-byte CSI) and every byte that is no part
//   of such a character (0x80-0x9F alone act as C1 controls on a terminal
//   that takes 8-bit controls);
// - after kEchoMaxBytes input bytes the text is cut at a character's end and
//   ends with the mark "... (N bytes in all)", N its whole length.

// `text` with every byte that is no text written as \xNN, as above, but the
// tab kept: for a whole message, which may hold echoes and its own tabs.
std::string printableText(const std::string& text);

// One piece of input as a message echoes it, by the rule above, so that a
// hostile value neither drives the terminal, floods the console nor hides
// the rest of the message.
std::string echoText(const std::string& text);
