/*
 * What the project file's reader (prjfile.cpp) shares with the walk over its
 * text before the XML reader (prjfile_lexer.cpp).
 */
#ifndef APP_PRJFILE_PRIVATE_H
#define APP_PRJFILE_PRIVATE_H

#include <stddef.h>

/* Elements a project may nest: it uses five levels ("OndaraProject",
 * "Project", "SelectedSymbols", "Symbol", "Options"); the rest is room for
 * elements a later version adds. Attributes an element may have: a
 * variable's "Options" has 22. */
#define _PRJFILE_MAX_DEPTH 32
#define _PRJFILE_MAX_ATTRIBUTES 64
#define _PRJFILE_TOO_DEEP 1
#define _PRJFILE_TOO_MANY_ATTRIBUTES 2
/* The offset of the first element of a project file's text (UTF-8 without
 * NUL) nested deeper than _PRJFILE_MAX_DEPTH or with more than
 * _PRJFILE_MAX_ATTRIBUTES attributes, *pWhy telling which; (size_t)-1 when
 * the XML reader may take the text. */
size_t _PRJFILE_FindRefused(const char* sText, size_t Len, int* pWhy);

#endif
