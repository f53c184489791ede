/*
 * The text view's find and copy without widgets: lines in, positions and
 * text out, so the cases are tables.
 */
#ifndef GUI_TEXT_VIEW_LOGIC_H
#define GUI_TEXT_VIEW_LOGIC_H

#include <string>
#include <vector>

#define TEXTVIEW_FIND_MAX 255 /* characters of a find text that count */

typedef struct {
  int Line, Col;
} TEXTVIEW_POS;

/* Where the find text occurs next, ignoring the case of A-Z: forwards or
 * backwards from *pPos (just after or before it when a match is shown
 * there), line by line, every line once, wrapping past either end and
 * ending with the rest of the starting line. 0 and the hit in *pPos, or -1
 * (no hit, empty find text or no lines) with *pPos unchanged. */
int TEXTVIEW_Find(const std::vector<std::string>& aLine, const char* sFind, int Forward,
                  int MatchShown, TEXTVIEW_POS* pPos);

/* The text between two positions (either order; a column beyond its line
 * means the line's end), lines joined by CR LF; empty when they are equal. */
std::string TEXTVIEW_GetText(const std::vector<std::string>& aLine, TEXTVIEW_POS From,
                             TEXTVIEW_POS To);

#endif
