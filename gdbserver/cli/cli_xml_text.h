// Texts from outside (loader names read from loader files, file paths) put
// into the XML documents the informational options print.
#pragma once

#include <string>

// `text` as XML 1.0 character data, usable in element content and in a
// quoted attribute value alike: the five markup characters become entity
// references; tab, line feed and carriage return become character
// references, so that attribute-value normalisation keeps them; bytes that
// are not well-formed UTF-8 and characters that XML 1.0 forbids (the other
// C0 controls, U+FFFE, U+FFFF) become U+FFFD, one per byte, so that the
// document stays well formed whatever the input holds.
std::string cliXmlEscape(const std::string& text);
