/*
 * Console programs' shared pieces: the message printer and the row of an
 * option table; and the echo of outside text, which is part of the base
 * library itself (util/util_echo.cpp), as the registry store uses it too.
 *
 * An option table is an array of CLI_OPTION rows ended by a row whose name
 * is NULL; a short and a long name of the same option are two rows with the
 * same handler. Names are compared without regard to case.
 */
#ifndef CONSOLE_CONSOLE_H
#define CONSOLE_CONSOLE_H

#include "util/util.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the printer's text buffer; longer texts are cut. */
#define CONSOLE_PRINT_BUFFER_SIZE 2048
/* A format of this many characters or more prints nothing. */
#define CONSOLE_MAX_FORMAT_LEN 4096

/* Handler of an option's value text: 0, or negative on failure. */
typedef int CLI_OPTION_HANDLER(const char* sValue);

typedef struct {
  const char* sName; /* e.g. "-Port"; NULL ends the table */
  CLI_OPTION_HANDLER* pfHandler;
} CLI_OPTION;

/* Input bytes an echo shows before it is cut: a whole path fits. */
#define CONSOLE_ECHO_MAX_BYTES 300
/* Room for any echo: every byte shown as \xNN, the mark and the end. */
#define CONSOLE_ECHO_SIZE (CONSOLE_ECHO_MAX_BYTES * 4 + 48)

/* sText (an option's value, a file name, a line or byte read from a file, a
 * value from the probe) as a message echoes it, so that hostile input
 * neither drives the terminal nor floods the console. The rule of every
 * echo, in pravel-gdbserver's echoText too, which shares no code with this:
 * - printable ASCII (0x20-0x7E, the backslash too, so a path reads as it was
 *   typed) and whole, shortest-form UTF-8 characters from U+00A0 on stand as
 *   they are;
 * - every other byte is written \xNN (upper-case hex): the C0 controls with
 *   the tab, DEL, both bytes of a C1 control in UTF-8 (U+0080-U+009F, C2 80
 *   to C2 9F: U+009B is a one-byte CSI) and every byte that is no part of
 *   such a character (0x80-0x9F alone act as C1 controls on a terminal that
 *   takes 8-bit controls);
 * - after CONSOLE_ECHO_MAX_BYTES input bytes the text is cut at a
 *   character's end and ends with the mark "... (N bytes in all)", N its
 *   whole length. A buffer too small for the whole echo cuts it earlier,
 *   with the same mark.
 * Written into sBuffer (CONSOLE_ECHO_SIZE bytes hold any echo whole);
 * returns sBuffer. */
const char* CONSOLE_EchoText(char* sBuffer, unsigned BufferSize, const char* sText);
/* As CONSOLE_EchoText, of the NumBytes bytes at pData, which may hold NUL
 * bytes (each shown \x00): a line read from a file as it stands. */
const char* CONSOLE_EchoBytes(char* sBuffer, unsigned BufferSize, const void* pData,
                              size_t NumBytes);

/* Lines an echo of several lines shows at most. */
#define CONSOLE_ECHO_MAX_LINES 8
/* Room for an echo of several lines that a message of the printer holds
 * whole, with room for its own words: the first line always fits whole. */
#define CONSOLE_ECHO_LINES_SIZE (CONSOLE_PRINT_BUFFER_SIZE - 128)

/* sText (a text of the probe's library, which may have several lines) as a
 * message shows it: its line breaks ("\n", and "\r\n" alike) are kept as
 * "\n", one at its very end is left to the caller, and each line is echoed
 * by the rule of CONSOLE_EchoText (a lone CR is \x0D), cut after
 * CONSOLE_ECHO_MAX_BYTES bytes with its own mark "... (N bytes in all)".
 * Past CONSOLE_ECHO_MAX_LINES lines, or past the line the buffer holds
 * last, the lines left are left off and the echo ends with a line
 * "... (L lines, N bytes in all)", of the whole text. Written into sBuffer
 * (of CONSOLE_ECHO_LINES_SIZE bytes, say; one smaller than CONSOLE_ECHO_SIZE
 * may show only a part of the first line); returns sBuffer. */
const char* CONSOLE_EchoLines(char* sBuffer, unsigned BufferSize, const char* sText);

/* The row named sName (case-insensitive), or NULL. */
const CLI_OPTION* CLI_FindOption(const CLI_OPTION* paOptions, const char* sName);

/* 1 when sWord asks a console program for its usage in place of a run
 * ("-h", "-?", "--help" or "/?", without regard to case), else 0. */
int CLI_IsHelpWord(const char* sWord);

/* Formats with the base formatter (UTIL_vsnprintf) and writes the text to
 * standard output as it is, without adding a line end. A NULL format, or
 * one of CONSOLE_MAX_FORMAT_LEN characters or more, prints nothing. */
void _ConsolePrintf(const char* sFormat, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
