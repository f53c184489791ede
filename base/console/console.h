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
