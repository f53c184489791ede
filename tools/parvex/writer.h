/*
 * Aligned S-record writer.
 *
 * Writes a data image as Motorola S-records (S1, S2 or S3 by the address of
 * each record's last byte, at most 32 data bytes each, upper-case digits,
 * CR LF line ends, S9030000FC at the end) such that no line straddles a
 * block boundary of the output file: with B the block alignment (in
 * characters of the file), every multiple of B falls on a line start. A
 * record that would cross the next boundary is cut into a first piece that
 * fills the block (a multiple of the line alignment L data bytes) and a rest
 * that starts the next block; the room left before the boundary is filled
 * with empty lines (CR LF).
 *
 * The file is written to a temporary file beside it and renamed into place
 * only when everything was written, so a failed save leaves an existing
 * file as it was.
 */
#ifndef PARVEX_WRITER_H
#define PARVEX_WRITER_H

#include "console/console.h"
#include "img.h"

/* Most data bytes in one record. */
#define MOT_MAX_RECORD_DATA 32u
/* Size of the writer's error text. */
#define MOT_ERROR_TEXT_SIZE (CONSOLE_ECHO_SIZE + 128u)

/* 1 when L and B are usable: both even, L not 0, B above 32. */
int MOT_IsValidAlignment(U32 LineAlign, U32 BlockAlign);

/* Writes the whole image to sPath, replacing an existing file. 0 on success,
 * -1 on failure: invalid alignments (nothing is created), a file that cannot
 * be written, a write error or an address overflow. The first failure text,
 * if any, is copied into sError (bounded, terminated). Takes the image's lock
 * for the whole save and commits its pending writes first. */
int MOT_SaveConditioned(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize,
                        U32 LineAlign, U32 BlockAlign);

#endif
