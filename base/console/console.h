/*
 * Console programs' shared pieces: the message printer and the row of an
 * option table.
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

/* sText (an option's value, a file name, a byte read from a file) as a
 * message echoes it: every byte a terminal could take as a command (control
 * characters but the tab, DEL, bytes that are no UTF-8) as \xNN, and cut
 * after CONSOLE_ECHO_MAX_BYTES bytes, at a character's end, with a mark that
 * says how long it was ("... (900000 bytes in all)"), so that hostile input
 * neither floods the console nor drives the terminal. Written into sBuffer
 * (CONSOLE_ECHO_SIZE bytes hold any echo whole); returns sBuffer. */
const char* CONSOLE_EchoText(char* sBuffer, unsigned BufferSize, const char* sText);

/* The row named sName (case-insensitive), or NULL. */
const CLI_OPTION* CLI_FindOption(const CLI_OPTION* paOptions, const char* sName);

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
