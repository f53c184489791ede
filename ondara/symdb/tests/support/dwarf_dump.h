// Test-only dump of what the DWARF reader decodes, in normalised text views
// that the end-to-end tests compare with independent tools.
#pragma once

#include <string>

#include "symdb/dwarf/dwarf.h"

// Views: "units", "info", "lines", "loc", "frames", "macro". Returns false for
// an unknown view. Every walk is bounded, so damaged input ends the view early
// rather than looping.
bool DWARFDUMP_View(DWARF_DEBUG* pDebug, const std::string& View, std::string* pOut);
// Walks everything the reader offers without printing (robustness tests).
void DWARFDUMP_WalkAll(DWARF_DEBUG* pDebug);
