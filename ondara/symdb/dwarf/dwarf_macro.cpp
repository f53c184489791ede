#include "symdb/dwarf/dwarf_private.h"
void _dwarf_macinfo_cleanup(DWARF_DEBUG* pDebug) { (void)pDebug; }
