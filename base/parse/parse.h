/*
 * PARSE: the scanning steps of the settings readers.
 *
 * The steps share a sticky error buffer: the first step that fails writes
 * its message there, and every step that can fail does nothing while the
 * buffer is not empty, so a reader chains steps and looks at the buffer
 * once. PARSE_GetQuotedString marks its failure by setting the first byte
 * to 1 instead of writing a text.
 */
#ifndef PARSE_PARSE_H
#define PARSE_PARSE_H

#ifdef __cplusplus
extern "C" {
#endif

void PARSE_SkipSpaces(char** ps); /* blanks and tabs, not line ends */
void PARSE_SkipLine(char** ps);   /* to the next non-empty line */
void PARSE_ExpectChar(char* sError, int ErrorSize, char** ps, char c);
/* A signed decimal between Min and Max: below Min is an error ("Expected a
 * value >= %d"), above Max reads as Max; a sign without digits is
 * "Expecting a number". */
void PARSE_GetInt(char* sError, int ErrorSize, char** ps, int* pValue, int Min, int Max);
void PARSE_GetQuotedString(char* sError, char** ps, char* sDest, int DestSize);
int PARSE_IsDigit(int c);

/* Lines of a settings text of Length bytes, which may hold NUL bytes: a
 * line ends in CR LF, LF alone or CR alone (a file saved with old Mac line
 * ends), so no line end makes the whole file one line. */
/* Where the text's first line begins: behind a UTF-8 byte order mark (EF BB
 * BF, which editors put at the start of a file they save as UTF-8), else
 * 0. The mark belongs to no line: "[GENERAL]" behind it is a section
 * header, and a writer keeps the mark first. */
int PARSE_TextStart(const char* s, int Length);
/* Why a settings text of Length bytes is not one the readers can take, or
 * NULL when it is: ASCII or UTF-8, with at most one UTF-8 mark first.
 * Refused, since every key would read as missing and a writer would add
 * lines of another encoding: text that starts with the byte order mark of
 * UTF-16 or UTF-32 (little or big endian), text that starts with the UTF-8
 * mark twice, and wide text without a mark (a NUL byte among its first
 * two). NUL bytes elsewhere are damage of their lines, which the readers
 * report line by line and keep.
 * The reason names what the text is, to follow "It holds ": "UTF-16 LE
 * text (its byte order mark FF FE)", no final punctuation. */
const char* PARSE_CheckText(const char* s, int Length);
/* Start of the line behind the one Pos is on, or Length at the end. */
int PARSE_NextLine(const char* s, int Length, int Pos);
/* 1 when Pos starts a line (the text's end behind a line end too, and the
 * first line behind a byte order mark). */
int PARSE_IsLineStart(const char* s, int Length, int Pos);
/* The line end of the text's first line ("\r\n", "\n" or "\r"), or NULL
 * for a text without one. */
const char* PARSE_FirstLineEnd(const char* s, int Length);

#ifdef __cplusplus
}
#endif

#endif
