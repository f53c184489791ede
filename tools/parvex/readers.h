/*
 * Data-file readers: load a programming data file into a data image.
 *
 * BIN_Load places a raw binary file at a base address, HEX_Load reads Intel
 * HEX and MOT_Load Motorola S-records (S1, S2, S3). Each holds the image's
 * lock for the whole load and clears the image's modification counter when it
 * ends, whatever the result. The first failure text is copied into the
 * caller's error buffer (bounded, terminated); for a text file it reads
 * "Error in line N: ..." with the 1-based line.
 *
 * Results: 0 read to its end; -1 file not opened (binary: also no memory,
 * a read error or data beyond 0xFFFFFFFF); -3 no memory for the text buffer;
 * -4 the first character is not the record mark; -5 parse, checksum,
 * overlap or read error in a record. What the image already holds stays in
 * it after a failure.
 */
#ifndef PARVEX_READERS_H
#define PARVEX_READERS_H

#include "img.h"

int BIN_Load(DATA_IMAGE* pImg, const char* sPath, U32 BaseAddr, char* sError, unsigned ErrorSize);
int HEX_Load(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize);
int MOT_Load(DATA_IMAGE* pImg, const char* sPath, char* sError, unsigned ErrorSize);

#endif
