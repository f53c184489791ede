/*
 * DATAFILE: a programming data file bound to its reader by the extension.
 *
 * Extensions (compared without regard to case): ".mot", ".srec", ".s19",
 * ".s37", ".s" (S-record), ".hex" (Intel HEX), ".bin" (binary at the
 * descriptor's base address).
 */
#ifndef PARVEX_DATAFILE_H
#define PARVEX_DATAFILE_H

#include "console/console.h"
#include "img.h"

/* Longest path a descriptor takes (characters, without the NUL). */
#define DATAFILE_MAX_PATH 8191u
/* Longest directory, base name or file name taken apart from a path. */
#define DATAFILE_MAX_PART 255u
/* Size of the error text kept from a load or save. */
#define DATAFILE_ERROR_SIZE (CONSOLE_ECHO_SIZE + 256u)

/* Errors of DATAFILE_Open and DATAFILE_Create. */
#define DATAFILE_ERR_EXTENSION (-1) /* the extension is in no row */
#define DATAFILE_ERR_PATH (-2)      /* no full path: a part empty or too long, or no memory */
#define DATAFILE_ERR_NO_PATH (-3)   /* NULL or empty path */

typedef struct DATAFILE DATAFILE;

typedef int DATAFILE_LOADER(DATAFILE* pFile, DATA_IMAGE* pImg, char* sError, unsigned ErrorSize);

/* A row of the extension table. */
typedef struct {
  const char* sExt; /* with its dot */
  DATAFILE_LOADER* pfLoad;
} DATAFILE_FORMAT;

struct DATAFILE {
  char* sPath;     /* full path (heap copy) */
  char* sDir;      /* made on first request */
  char* sBaseName; /* file name without folder and extension; on first request */
  char* sFileName; /* file name with extension; on first request */
  const DATAFILE_FORMAT* pFormat;
  U32 BaseAddr;
  DATA_IMAGE* pImg;                  /* made on the first load and kept */
  char* sStem;                       /* the path without its extension */
  char acError[DATAFILE_ERROR_SIZE]; /* failure text of the last load or save */
};

/* Binds sPath by the text from its last '.' (never the first character; no
 * such dot: the whole path counts as the extension). NULL with *pError set
 * on failure. */
DATAFILE* DATAFILE_Open(const char* sPath, U32 BaseAddr, int* pError);
/* Binds sStem + sExt. */
DATAFILE* DATAFILE_Create(const char* sStem, const char* sExt, U32 BaseAddr, int* pError);
/* The kept image, or a new one loaded by the row's reader (NULL on failure;
 * the reader's text is then in acError). */
DATA_IMAGE* DATAFILE_Load(DATAFILE* pFile);
/* Writes pImg conditioned to the descriptor's path (MOT_SaveConditioned). */
int DATAFILE_SaveConditioned(DATAFILE* pFile, DATA_IMAGE* pImg, U32 LineAlign, U32 BlockAlign);
void DATAFILE_Delete(DATAFILE* pFile);

const char* DATAFILE_GetPath(DATAFILE* pFile);
const char* DATAFILE_GetDir(DATAFILE* pFile);
const char* DATAFILE_GetBaseName(DATAFILE* pFile);
const char* DATAFILE_GetFileName(DATAFILE* pFile);
const char* DATAFILE_GetError(const DATAFILE* pFile);

#endif
