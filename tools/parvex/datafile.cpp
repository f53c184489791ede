/*
 * DATAFILE: data-file descriptors (see datafile.h).
 */
#include "datafile.h"
#include "readers.h"
#include "writer.h"

#include <string.h>

// Each adapter fits the DATAFILE_LOADER signature; only the binary reader needs the descriptor's
// BaseAddr.
static int _LoadMot(DATAFILE* pFile, DATA_IMAGE* pImg, char* sError, unsigned ErrorSize) {
  return MOT_Load(pImg, pFile->sPath, sError, ErrorSize);
}

static int _LoadHex(DATAFILE* pFile, DATA_IMAGE* pImg, char* sError, unsigned ErrorSize) {
  return HEX_Load(pImg, pFile->sPath, sError, ErrorSize);
}

static int _LoadBin(DATAFILE* pFile, DATA_IMAGE* pImg, char* sError, unsigned ErrorSize) {
  return BIN_Load(pImg, pFile->sPath, pFile->BaseAddr, sError, ErrorSize);
}

// Searched front to back and matched on the whole extension, so ".s19" picks its own row and not
// the ".s" row.
static const DATAFILE_FORMAT _aFormat[] = {
    {".mot", _LoadMot}, {".srec", _LoadMot}, {".s19", _LoadMot}, {".s37", _LoadMot},
    {".s", _LoadMot},   {".hex", _LoadHex},  {".bin", _LoadBin},
};

// Copies exactly Len bytes and adds the NUL, so s need not end at Len; NULL when out of memory.
static char* _CopyText(const char* s, unsigned Len) {
  char* p = (char*)SYS_MEM_AllocEx(Len + 1, "DATAFILE text");
  if (p) {
    memcpy(p, s, Len);
    p[Len] = 0;
  }
  return p;
}

DATAFILE* DATAFILE_Open(const char* sPath, U32 BaseAddr, int* pError) {
  if (sPath == NULL || sPath[0] == 0) {
    *pError = DATAFILE_ERR_NO_PATH;
    return NULL;
  }
  // The count is capped at DATAFILE_MAX_PATH + 1, so any longer path reads as that and is refused.
  unsigned Len = UTIL_GetStringLenN(sPath, DATAFILE_MAX_PATH + 1);
  if (Len > DATAFILE_MAX_PATH) {
    *pError = DATAFILE_ERR_PATH; /* a cut path would name another file */
    return NULL;
  }
  char* sCopy = _CopyText(sPath, Len);
  if (sCopy == NULL) {
    *pError = DATAFILE_ERR_PATH;
    return NULL;
  }
  /* The last dot of the whole path, so a dot in a folder name with none in
   * the file name gives an extension that no row knows. */
  unsigned Dot = 0;
  // Index 0 is never checked. "dir/a.hex" (Len 9) stops at 5: stem "dir/a", extension ".hex".
  // "dir.x/file" gives ".x/file", which no row knows, so DATAFILE_ERR_EXTENSION.
  for (unsigned i = Len - 1; i > 0; i--) {
    if (sCopy[i] == '.') {
      Dot = i;
      break;
    }
  }
  DATAFILE* pFile;
  if (Dot == 0) {
    // Create looks up the format before it checks lengths: ".hex" alone matches a row but then
    // fails with DATAFILE_ERR_PATH for its empty stem, while "readme" fails with
    // DATAFILE_ERR_EXTENSION.
    pFile = DATAFILE_Create("", sCopy, BaseAddr, pError);
  } else {
    sCopy[Dot] = 0;
    // The extension is taken from sPath, not from the copy, because the copy is cut at the dot.
    pFile = DATAFILE_Create(sCopy, sPath + Dot, BaseAddr, pError);
  }
  // Create keeps its own copies, so this scratch copy is no longer needed.
  SYS_MEM_Free(sCopy);
  return pFile;
}

DATAFILE* DATAFILE_Create(const char* sStem, const char* sExt, U32 BaseAddr, int* pError) {
  if (sStem == NULL || sExt == NULL) {
    *pError = DATAFILE_ERR_NO_PATH;
    return NULL;
  }
  const DATAFILE_FORMAT* pFormat = NULL;
  for (unsigned i = 0; i < sizeof(_aFormat) / sizeof(_aFormat[0]); i++) {
    if (UTIL_CompareStringNoCase(_aFormat[i].sExt, sExt) == 0) {
      pFormat = &_aFormat[i];
      break;
    }
  }
  if (pFormat == NULL) {
    *pError = DATAFILE_ERR_EXTENSION;
    return NULL;
  }
  unsigned StemLen = UTIL_GetStringLenN(sStem, DATAFILE_MAX_PATH + 1);
  unsigned ExtLen = UTIL_GetStringLenN(sExt, DATAFILE_MAX_PATH + 1);
  // Stem and extension must both be non-empty, and their joined length must stay within
  // DATAFILE_MAX_PATH.
  if (StemLen == 0 || ExtLen == 0 || StemLen + ExtLen > DATAFILE_MAX_PATH) {
    *pError = DATAFILE_ERR_PATH;
    return NULL;
  }
  DATAFILE* pFile = (DATAFILE*)SYS_MEM_AllocEx(sizeof(DATAFILE), "DATAFILE");
  if (pFile == NULL) {
    *pError = DATAFILE_ERR_PATH;
    return NULL;
  }
  memset(pFile, 0, sizeof(*pFile));
  pFile->sPath = (char*)SYS_MEM_AllocEx(StemLen + ExtLen + 1, "DATAFILE path");
  pFile->sStem = _CopyText(sStem, StemLen);
  if (pFile->sPath == NULL || pFile->sStem == NULL) {
    DATAFILE_Delete(pFile);
    *pError = DATAFILE_ERR_PATH;
    return NULL;
  }
  memcpy(pFile->sPath, sStem, StemLen);
  // ExtLen + 1 also copies the extension's NUL, which ends sPath.
  memcpy(pFile->sPath + StemLen, sExt, ExtLen + 1);
  pFile->pFormat = pFormat;
  pFile->BaseAddr = BaseAddr;
  *pError = 0;
  return pFile;
}

DATA_IMAGE* DATAFILE_Load(DATAFILE* pFile) {
  if (pFile == NULL) {
    return NULL;
  }
  // A kept image is returned as is; a failed load keeps none, so the next call tries again.
  if (pFile->pImg) {
    return pFile->pImg;
  }
  DATA_IMAGE* pImg = IMG_Create();
  if (pImg == NULL) {
    UTIL_CopyString(pFile->acError, "Out of memory.", sizeof(pFile->acError));
    return NULL;
  }
  pFile->acError[0] = 0;
  if (pFile->pFormat->pfLoad(pFile, pImg, pFile->acError, sizeof(pFile->acError)) != 0) {
    IMG_Delete(pImg);
    return NULL;
  }
  pFile->pImg = pImg;
  return pImg;
}

// The error text is cleared first, so after the call acError holds only this save's failure.
int DATAFILE_SaveConditioned(DATAFILE* pFile, DATA_IMAGE* pImg, U32 LineAlign, U32 BlockAlign) {
  pFile->acError[0] = 0;
  return MOT_SaveConditioned(pImg, pFile->sPath, pFile->acError, sizeof(pFile->acError), LineAlign,
                             BlockAlign);
}

void DATAFILE_Delete(DATAFILE* pFile) {
  if (pFile == NULL) {
    return;
  }
  // The kept image is freed with the descriptor, so a pointer returned by DATAFILE_Load is invalid
  // after this call.
  IMG_Delete(pFile->pImg);
  SYS_MEM_Free(pFile->sPath);
  SYS_MEM_Free(pFile->sStem);
  SYS_MEM_Free(pFile->sDir);
  SYS_MEM_Free(pFile->sBaseName);
  SYS_MEM_Free(pFile->sFileName);
  SYS_MEM_Free(pFile);
}

/* Takes the path apart into directory, base name and file name on the first
 * request; a part that does not fit reads as empty. */
static void _Split(DATAFILE* pFile) {
  // sDir serves as the "already split" mark; if its copy failed, the next request splits again.
  if (pFile->sDir) {
    return;
  }
  char acDrive[8], acDir[DATAFILE_MAX_PART + 1], acName[DATAFILE_MAX_PART + 1];
  char acExt[DATAFILE_MAX_PART + 1], acFile[2 * DATAFILE_MAX_PART + 2];
  if (SYS_PATH_Split(pFile->sPath, acDrive, sizeof(acDrive), acDir, sizeof(acDir), acName,
                     sizeof(acName), acExt, sizeof(acExt)) != 0) {
    // If splitting fails, every part reads as empty.
    acDrive[0] = acDir[0] = acName[0] = acExt[0] = 0;
  }
  char acFullDir[sizeof(acDrive) + sizeof(acDir)];
  UTIL_snprintf(acFullDir, sizeof(acFullDir), "%s%s", acDrive, acDir);
  UTIL_snprintf(acFile, sizeof(acFile), "%s%s", acName, acExt);
  // Name plus extension can reach 2 * DATAFILE_MAX_PART characters; 200 + 100 = 300 > 255 gives an
  // empty file name.
  if (UTIL_GetStringLen(acFile) > DATAFILE_MAX_PART) {
    acFile[0] = 0;
  }
  pFile->sDir = _CopyText(acFullDir, UTIL_GetStringLen(acFullDir));
  pFile->sBaseName = _CopyText(acName, UTIL_GetStringLen(acName));
  pFile->sFileName = _CopyText(acFile, UTIL_GetStringLen(acFile));
}

const char* DATAFILE_GetPath(DATAFILE* pFile) {
  return pFile->sPath;
}

const char* DATAFILE_GetDir(DATAFILE* pFile) {
  _Split(pFile);
  // An empty string stands in when the copy could not be made.
  return pFile->sDir ? pFile->sDir : "";
}

const char* DATAFILE_GetBaseName(DATAFILE* pFile) {
  _Split(pFile);
  return pFile->sBaseName ? pFile->sBaseName : "";
}

const char* DATAFILE_GetFileName(DATAFILE* pFile) {
  _Split(pFile);
  return pFile->sFileName ? pFile->sFileName : "";
}

const char* DATAFILE_GetError(const DATAFILE* pFile) {
  return pFile->acError;
}
