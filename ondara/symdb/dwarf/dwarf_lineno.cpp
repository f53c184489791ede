#include "symdb/dwarf/dwarf_private.h"
void _dwarf_lineno_cleanup(DWARF_LINE_INFO* pLine) { (void)pLine; }
