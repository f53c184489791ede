/*
 * Parvex: converts a programming data file (Intel HEX, S-record, binary) into
 * an S-record file conditioned for drag-and-drop programming.
 */
#ifndef PARVEX_PARVEX_H
#define PARVEX_PARVEX_H

/* Defaults of the command line. */
#define PARVEX_DEFAULT_LINE_ALIGN 8u
#define PARVEX_DEFAULT_BLOCK_ALIGN 8192u
/* Most words on the command line, the program name included. */
#define PARVEX_MAX_ARGS 6

/* The program's main sequence; returns the exit code (0 success, 1 failure). */
int PARVEX_Main(int argc, char** argv);

#endif
