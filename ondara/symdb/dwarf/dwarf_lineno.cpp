// DWARF reader: line tables and source files.
#include <cstdlib>
#include <cstring>

#include "symdb/dwarf/dwarf_private.h"

// Line-number program registers.
typedef struct {
  uint64_t Addr;
  uint64_t File;
  uint64_t Line;
  uint64_t Column;
  int32_t IsStmt;
  int32_t BasicBlock;
} DWARF_LINE_REGS;

// Skips leading spaces, then reports a letter or underscore followed by ':'. For example, "  C:\x"
// gives true and "ab:" gives false. On an empty string the '\0' is not a letter, so p[1] is never
// read.
static bool _IsDrivePrefixed(const char* s) {
  const char* p = s;
  while (*p == ' ') {
    p++;
  }
  char c = *p;
  bool Letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  return Letter && p[1] == ':';
}

// NULL and empty names count as not relative, so _AddFile keeps no full path for them. A leading
// '.' is always relative. Otherwise a name is relative unless it is drive-prefixed or starts with
// '\' or '/'. For example, "src/a.c" is relative, while "/usr/a.c" and "C:/a.c" are not.
static bool _IsRelative(const char* s) {
  if (s == NULL || *s == '\0') {
    return false;
  }
  if (*s == '.') {
    return true;
  }
  return !_IsDrivePrefixed(s) && *s != '\\' && *s != '/';
}

// Joins the non-NULL, non-empty parts with '/'; NULL when memory ran out.
static char* _JoinPath(const char* sA, const char* sB, const char* sC) {
  const char* aPart[3] = {sA, sB, sC};
  // Starts at 1 for the terminator and adds each non-NULL part plus one separator slot. Empty
  // parts are counted too, which only overestimates. For example, "/home", "src", "a.c" gives
  // 1+6+4+4=15 bytes for the 14 bytes of "/home/src/a.c".
  size_t Len = 1;
  for (const char* s : aPart) {
    if (s != NULL) {
      Len += strlen(s) + 1;
    }
  }
  char* r = (char*)malloc(Len);
  if (r == NULL) {
    return NULL;
  }
  r[0] = '\0';
  for (const char* s : aPart) {
    if (s == NULL || *s == '\0') {
      continue;
    }
    size_t Used = strlen(r);
    // A separator goes in only once something has been written, so NULL or empty leading parts
    // never produce a leading '/'.
    if (Used > 0) {
      r[Used++] = '/';
      r[Used] = '\0';
    }
    memcpy(r + Used, s, strlen(s) + 1);
  }
  return r;
}

// Frees everything a line table owns and accepts NULL. Because the table is calloc'd and
// free(NULL) does nothing, this also works on a table that _dwarf_lineno_init abandoned halfway.
// Only the pasDir array is freed, not the strings it points at. sFullPath is the only per-file
// string released here.
void _dwarf_lineno_cleanup(DWARF_LINE_INFO* pLine) {
  if (pLine == NULL) {
    return;
  }
  for (DWARF_LINE_FILE* f = pLine->pFirstFile; f != NULL;) {
    DWARF_LINE_FILE* pNext = f->pNext;
    free(f->sFullPath);
    free(f);
    f = pNext;
  }
  for (DWARF_LINE_ROW* r = pLine->pFirstRow; r != NULL;) {
    DWARF_LINE_ROW* pNext = r->pNext;
    free(r);
    r = pNext;
  }
  free(pLine->pabStdOpcodeLengths);
  free(pLine->pasDir);
  free(pLine->paDirLen);
  free(pLine->pasFiles);
  free(pLine->paDirFormatType);
  free(pLine->paDirFormatForm);
  free(pLine->paFileFormatType);
  free(pLine->paFileFormatForm);
  free(pLine->papRows);
  free(pLine);
}

// Appends a file entry; false when memory ran out (the caller reports it, so
// that the error record names the caller). A relative name is prefixed with
// the non-NULL ones of sBase and sDir, which the caller picks by its
// version's directory rule; with both NULL the entry keeps no full path.
static bool _AddFile(DWARF_LINE_INFO* pLine, const char* sName, uint64_t DirIndex, uint64_t MTime,
                     uint64_t Size, const char* sBase, const char* sDir) {
  // calloc leaves pNext and sFullPath NULL. A NULL sFullPath is what makes dwarf_srcfiles fall
  // back to sName.
  DWARF_LINE_FILE* pFile = (DWARF_LINE_FILE*)calloc(1, sizeof(DWARF_LINE_FILE));
  if (pFile == NULL) {
    return false;
  }
  // The name pointer is stored as given; only the joined full path is allocated by this entry.
  pFile->sName = sName;
  pFile->DirIndex = DirIndex;
  pFile->MTime = MTime;
  pFile->Size = Size;
  if (_IsRelative(sName) && (sBase != NULL || sDir != NULL)) {
    pFile->sFullPath = _JoinPath(sBase, sDir, sName);
    if (pFile->sFullPath == NULL) {
      free(pFile);
      return false;
    }
  }
  if (pLine->pLastFile != NULL) {
    pLine->pLastFile->pNext = pFile;
  } else {
    pLine->pFirstFile = pFile;
  }
  pLine->pLastFile = pFile;
  pLine->NumFiles++;
  return true;
}

// Grows the directory arrays by one slot each call. If the second realloc fails, pasDir has
// already grown but NumDirs is not advanced, so the extra slot stays unused and is freed by
// cleanup. A NULL directory (a version 5 entry without a string path) is stored with length 0. The
// length is truncated to 16 bits.
static int _AddDir(DWARF_DEBUG* pDebug, DWARF_LINE_INFO* pLine, const char* sDir,
                   DWARF_ERROR* pError) {
  const char** pas =
      (const char**)realloc(pLine->pasDir, (size_t)(pLine->NumDirs + 1) * sizeof(char*));
  if (pas == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pLine->pasDir = pas;
  uint16_t* pa =
      (uint16_t*)realloc(pLine->paDirLen, (size_t)(pLine->NumDirs + 1) * sizeof(uint16_t));
  if (pa == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pLine->paDirLen = pa;
  pLine->pasDir[pLine->NumDirs] = sDir;
  pLine->paDirLen[pLine->NumDirs] = (uint16_t)(sDir ? strlen(sDir) : 0);
  pLine->NumDirs++;
  return 0;
}

// Reads consecutive NUL-terminated strings until an empty one. In versions 2-4 the first string
// stored becomes directory index 1. A NULL from the cursor means the string could not be read
// inside the header, which is a header error.
static int _dwarf_lineno_init_include_directories(DWARF_DEBUG* pDebug, DWARF_LINE_INFO* pLine,
                                                  DWARF_CURSOR* pCur, DWARF_ERROR* pError) {
  for (;;) {
    const char* s = _dwarf_cursor_string(pCur);
    if (s == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
      return DWARF_E_LINE_HEADER;
    }
    if (*s == '\0') {
      return 0;
    }
    int Ret = _AddDir(pDebug, pLine, s, pError);
    if (Ret != 0) {
      return Ret;
    }
  }
}

// One version 2-4 file entry (also DW_LNE_define_file).
static int _dwarf_lineno_add_file(DWARF_DEBUG* pDebug, DWARF_LINE_INFO* pLine, DWARF_CURSOR* pCur,
                                  const char* sCompDir, DWARF_ERROR* pError) {
  // The four fields are read in their fixed order and checked once, after all reads.
  const char* sName = _dwarf_cursor_string(pCur);
  uint64_t DirIndex = _dwarf_cursor_uleb(pCur);
  uint64_t MTime = _dwarf_cursor_uleb(pCur);
  uint64_t Size = _dwarf_cursor_uleb(pCur);
  if (pCur->Bad || sName == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
    return DWARF_E_LINE_HEADER;
  }
  // Index n >= 1 names the n-th include directory, 0 the compilation directory.
  if (DirIndex > pLine->NumDirs) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_DIR_INDEX);
    return DWARF_E_LINE_DIR_INDEX;
  }
  // Worked cases. Index 0 has no include directory, so the compilation directory is the base:
  // "comp/a.c". An absolute directory "/usr/include" drops the base: "/usr/include/a.c". A
  // relative directory "lib" is placed under it: "comp/lib/a.c".
  const char* sDir = DirIndex >= 1 ? pLine->pasDir[DirIndex - 1] : NULL;
  const char* sBase = (sDir != NULL && !_IsRelative(sDir)) ? NULL : sCompDir;
  if (!_AddFile(pLine, sName, DirIndex, MTime, Size, sBase, sDir)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  return 0;
}

static int _dwarf_lineno_init_file_list(DWARF_DEBUG* pDebug, DWARF_LINE_INFO* pLine,
                                        DWARF_CURSOR* pCur, const char* sCompDir,
                                        DWARF_ERROR* pError) {
  for (;;) {
    // The list ends at a single zero byte, which is consumed. The byte is peeked first because
    // _dwarf_lineno_add_file would otherwise read it as an empty name. Running out of header
    // before that byte is an error.
    if (pCur->Pos >= pCur->End) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
      return DWARF_E_LINE_HEADER;
    }
    if (pCur->pData[pCur->Pos] == 0) {
      pCur->Pos++;
      return 0;
    }
    int Ret = _dwarf_lineno_add_file(pDebug, pLine, pCur, sCompDir, pError);
    if (Ret != 0) {
      return Ret;
    }
  }
}

// Reads a DW_LNCT_path value; NULL when the form is not a string form or the
// read fails.
static const char* _ReadPath(DWARF_DEBUG* pDebug, DWARF_CU* pCU, DWARF_CURSOR* pCur, uint64_t Form,
                             int OffsetSize, bool* pIsString) {
  // For string forms, *pIsString stays true even when the read fails. This lets callers tell a
  // broken string (an error) apart from a non-string form (skipped by form). Errors from the
  // section readers go into Ignored and surface only as NULL.
  DWARF_ERROR Ignored;
  const char* s = NULL;
  *pIsString = true;
  switch (Form) {
  case DW_FORM_string:
    return _dwarf_cursor_string(pCur);
  case DW_FORM_strp:
  case DW_FORM_line_strp: {
    uint64_t Off = _dwarf_cursor_read(pCur, OffsetSize);
    // DW_FORM_strp offsets go into the string section, and DW_FORM_line_strp offsets go into the
    // line string section.
    int Slot = Form == DW_FORM_strp ? DWARF_SLOT_STR : DWARF_SLOT_LINE_STR;
    if (pCur->Bad || _dwarf_read_string_from_section(pDebug, pCU, Slot, Off, &s, &Ignored) != 0) {
      return NULL;
    }
    return s;
  }
  case DW_FORM_strx:
  case DW_FORM_strx1:
  case DW_FORM_strx2:
  case DW_FORM_strx3:
  case DW_FORM_strx4: {
    // DW_FORM_strx1..strx4 are consecutive form codes, so Form - DW_FORM_strx1 + 1 gives the
    // operand width of 1 to 4 bytes.
    uint64_t Index = Form == DW_FORM_strx
                         ? _dwarf_cursor_uleb(pCur)
                         : _dwarf_cursor_read(pCur, (int)(Form - DW_FORM_strx1 + 1));
    uint64_t Base;
    // The index is scaled by the unit's own offset size. The division guard rejects any index
    // whose Base + Index * size would wrap 64 bits. For example, Base 8, size 4 and Index 3 read 4
    // bytes at offset 20 of the string offsets section.
    if (pCur->Bad || dwarf_unit_attr(pCU, DW_AT_str_offsets_base, &Base, &Ignored) != 0 ||
        Index > (~(uint64_t)0 - Base) / (uint64_t)pCU->OffsetSize) {
      return NULL;
    }
    uint64_t Off;
    if (_dwarf_read_value_from_section(pDebug, pCU, DWARF_SLOT_STR_OFFSETS,
                                       Base + Index * (uint64_t)pCU->OffsetSize, pCU->OffsetSize,
                                       &Off, &Ignored) != 0 ||
        _dwarf_read_string_from_section(pDebug, pCU, DWARF_SLOT_STR, Off, &s, &Ignored) != 0) {
      return NULL;
    }
    return s;
  }
  default:
    *pIsString = false;
    return NULL;
  }
}

static int _ReadFormats(DWARF_DEBUG* pDebug, DWARF_CURSOR* pCur, uint8_t* pCount,
                        uint64_t** ppaType, uint64_t** ppaForm, DWARF_ERROR* pError) {
  // The format count is a single byte. At least one element is allocated so that a zero count
  // still yields non-NULL arrays rather than looking like an allocation failure. Each entry is a
  // (content type, form) pair of ULEBs. The arrays are stored in the caller's fields before any
  // check, so cleanup frees them on every path.
  uint8_t Count = (uint8_t)_dwarf_cursor_read(pCur, 1);
  *pCount = Count;
  *ppaType = (uint64_t*)calloc(Count ? Count : 1, sizeof(uint64_t));
  *ppaForm = (uint64_t*)calloc(Count ? Count : 1, sizeof(uint64_t));
  if (*ppaType == NULL || *ppaForm == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  for (uint8_t i = 0; i < Count; i++) {
    (*ppaType)[i] = _dwarf_cursor_uleb(pCur);
    (*ppaForm)[i] = _dwarf_cursor_uleb(pCur);
  }
  if (pCur->Bad) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
    return DWARF_E_LINE_HEADER;
  }
  return 0;
}

static int _dwarf_lineno_add_include_dir_name_dwarf5(DWARF_DEBUG* pDebug, DWARF_LINE_INFO* pLine,
                                                     const char* sDir, DWARF_ERROR* pError) {
  return _AddDir(pDebug, pLine, sDir, pError);
}

// Each of the Count entries holds one value per format pair, in format order. Only a DW_LNCT_path
// string is kept, and every other value is skipped by its form. An entry whose path is absent or
// not a string form is still added as NULL, so later directory indices keep their positions.
static int _dwarf_lineno_init_include_directories_dwarf5(DWARF_DEBUG* pDebug, DWARF_CU* pCU,
                                                         DWARF_LINE_INFO* pLine, DWARF_CURSOR* pCur,
                                                         int OffsetSize, DWARF_ERROR* pError) {
  int Ret = _ReadFormats(pDebug, pCur, &pLine->NumDirFormats, &pLine->paDirFormatType,
                         &pLine->paDirFormatForm, pError);
  if (Ret != 0) {
    return Ret;
  }
  uint64_t Count = _dwarf_cursor_uleb(pCur);
  for (uint64_t d = 0; d < Count; d++) {
    const char* sDir = NULL;
    for (uint8_t i = 0; i < pLine->NumDirFormats; i++) {
      uint64_t Type = pLine->paDirFormatType[i];
      uint64_t Form = pLine->paDirFormatForm[i];
      bool IsString = false;
      if (Type == DW_LNCT_path) {
        sDir = _ReadPath(pDebug, pCU, pCur, Form, OffsetSize, &IsString);
        // A string form that fails to read is reported as DWARF_E_ARGUMENT rather than as a header
        // error.
        if (IsString && sDir == NULL) {
          DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
          return DWARF_E_ARGUMENT;
        }
      }
      if (!IsString && _dwarf_form_skip(pCur, pCU, Form, OffsetSize, pLine->AddrSize) != 0) {
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
        return DWARF_E_LINE_HEADER;
      }
    }
    if (pCur->Bad) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
      return DWARF_E_LINE_HEADER;
    }
    Ret = _dwarf_lineno_add_include_dir_name_dwarf5(pDebug, pLine, sDir, pError);
    if (Ret != 0) {
      return Ret;
    }
  }
  // This exit reports a bad cursor through its return value only, without setting an error record.
  return pCur->Bad ? DWARF_E_LINE_HEADER : 0;
}

static const char* _dwarf_lineno_read_file_name_dwarf5(DWARF_DEBUG* pDebug, DWARF_CU* pCU,
                                                       DWARF_CURSOR* pCur, uint64_t Form,
                                                       int OffsetSize, bool* pIsString) {
  return _ReadPath(pDebug, pCU, pCur, Form, OffsetSize, pIsString);
}

// Returns false for unsupported forms so the caller skips the value with _dwarf_form_skip instead.
static bool _dwarf_lineno_read_directory_index_dwarf5(DWARF_CURSOR* pCur, uint64_t Form,
                                                      uint64_t* pValue) {
  switch (Form) {
  case DW_FORM_data1:
    *pValue = _dwarf_cursor_read(pCur, 1);
    return true;
  case DW_FORM_data2:
    *pValue = _dwarf_cursor_read(pCur, 2);
    return true;
  case DW_FORM_udata:
    *pValue = _dwarf_cursor_uleb(pCur);
    return true;
  default:
    return false;
  }
}

static bool _dwarf_lineno_read_file_mod_time_dwarf5(DWARF_CURSOR* pCur, uint64_t Form,
                                                    uint64_t* pValue) {
  switch (Form) {
  case DW_FORM_data4:
    *pValue = _dwarf_cursor_read(pCur, 4);
    return true;
  case DW_FORM_data8:
    *pValue = _dwarf_cursor_read(pCur, 8);
    return true;
  case DW_FORM_udata:
    *pValue = _dwarf_cursor_uleb(pCur);
    return true;
  // A block timestamp is stepped over, and the time is recorded as 0.
  case DW_FORM_block:
    _dwarf_cursor_skip(pCur, _dwarf_cursor_uleb(pCur));
    *pValue = 0;
    return true;
  default:
    return false;
  }
}

static bool _dwarf_lineno_read_file_size_dwarf5(DWARF_CURSOR* pCur, uint64_t Form,
                                                uint64_t* pValue) {
  switch (Form) {
  case DW_FORM_data1:
  case DW_FORM_data2:
  case DW_FORM_data4:
  case DW_FORM_data8:
    *pValue = _dwarf_cursor_read(pCur, Form == DW_FORM_data1   ? 1
                                       : Form == DW_FORM_data2 ? 2
                                       : Form == DW_FORM_data4 ? 4
                                                               : 8);
    return true;
  case DW_FORM_udata:
    *pValue = _dwarf_cursor_uleb(pCur);
    return true;
  default:
    return false;
  }
}

// Only a 16-byte DW_FORM_data16 digest is recognized. It is skipped and not stored.
static bool _dwarf_lineno_read_md5_dwarf5(DWARF_CURSOR* pCur, uint64_t Form) {
  if (Form != DW_FORM_data16) {
    return false;
  }
  _dwarf_cursor_skip(pCur, 16);
  return true;
}

static int _dwarf_lineno_init_file_list_dwarf5(DWARF_DEBUG* pDebug, DWARF_CU* pCU,
                                               DWARF_LINE_INFO* pLine, DWARF_CURSOR* pCur,
                                               int OffsetSize, DWARF_ERROR* pError) {
  int Ret = _ReadFormats(pDebug, pCur, &pLine->NumFileFormats, &pLine->paFileFormatType,
                         &pLine->paFileFormatForm, pError);
  if (Ret != 0) {
    return Ret;
  }
  uint64_t Count = _dwarf_cursor_uleb(pCur);
  // Each entry is parsed field by field following the file formats. Read tells the loop whether
  // the value was consumed; if not, it is skipped by form. The loop stops early once the cursor
  // goes bad, and the final check turns that into a header error.
  for (uint64_t n = 0; n < Count && !pCur->Bad; n++) {
    const char* sName = NULL;
    bool HasPath = false, HasDir = false;
    uint64_t DirIndex = 0, MTime = 0, Size = 0;
    for (uint8_t i = 0; i < pLine->NumFileFormats; i++) {
      uint64_t Type = pLine->paFileFormatType[i];
      uint64_t Form = pLine->paFileFormatForm[i];
      bool Read = false;
      if (Type == DW_LNCT_path) {
        bool IsString = false;
        sName = _dwarf_lineno_read_file_name_dwarf5(pDebug, pCU, pCur, Form, OffsetSize, &IsString);
        if (IsString && sName == NULL) {
          DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
          return DWARF_E_ARGUMENT;
        }
        Read = IsString;
        HasPath = IsString;
      } else if (Type == DW_LNCT_directory_index) {
        Read = _dwarf_lineno_read_directory_index_dwarf5(pCur, Form, &DirIndex);
        HasDir = Read;
      } else if (Type == DW_LNCT_timestamp) {
        Read = _dwarf_lineno_read_file_mod_time_dwarf5(pCur, Form, &MTime);
      } else if (Type == DW_LNCT_size) {
        Read = _dwarf_lineno_read_file_size_dwarf5(pCur, Form, &Size);
      } else if (Type == DW_LNCT_MD5) {
        Read = _dwarf_lineno_read_md5_dwarf5(pCur, Form);
      }
      if (!Read && _dwarf_form_skip(pCur, pCU, Form, OffsetSize, pLine->AddrSize) != 0) {
        DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
        return DWARF_E_LINE_HEADER;
      }
    }
    if (pCur->Bad) {
      break;
    }
    // Entries lacking a string path or a readable directory index are consumed but not added to
    // the file list.
    if (!HasPath || !HasDir) {
      continue;
    }
    // Directory entries are numbered from 0 in version 5.
    if (DirIndex >= pLine->NumDirs) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_DIR_INDEX);
      return DWARF_E_LINE_DIR_INDEX;
    }
    const char* sDir = pLine->pasDir[DirIndex];
    // A relative directory other than entry 0 is placed under entry 0. For example, directories
    // ["/build", "src"] with index 1 and name "a.c" give "/build/src/a.c", while index 0 gives
    // "/build/a.c". A NULL directory is not relative, so such an entry gets no base. With both
    // parts NULL, _AddFile keeps no full path.
    const char* sDir0 = (DirIndex != 0 && _IsRelative(sDir)) ? pLine->pasDir[0] : NULL;
    if (!_AddFile(pLine, sName, DirIndex, MTime, Size, sDir0, sDir)) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      return DWARF_E_MEMORY;
    }
  }
  if (pCur->Bad) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
    return DWARF_E_LINE_HEADER;
  }
  return 0;
}

static int _AddRow(DWARF_DEBUG* pDebug, DWARF_LINE_INFO* pLine, const DWARF_LINE_REGS* pRegs,
                   DWARF_ERROR* pError) {
  // Appends a snapshot of the current registers. Rows therefore stay in the order the program
  // emits them. pLineInfo links each row back to its table.
  DWARF_LINE_ROW* pRow = (DWARF_LINE_ROW*)calloc(1, sizeof(DWARF_LINE_ROW));
  if (pRow == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pRow->pLineInfo = pLine;
  pRow->Addr = pRegs->Addr;
  pRow->File = pRegs->File;
  pRow->Line = pRegs->Line;
  pRow->Column = pRegs->Column;
  pRow->BasicBlock = pRegs->BasicBlock;
  pRow->IsStmt = pRegs->IsStmt;
  if (pLine->pLastRow != NULL) {
    pLine->pLastRow->pNext = pRow;
  } else {
    pLine->pFirstRow = pRow;
  }
  pLine->pLastRow = pRow;
  pLine->NumRows++;
  return 0;
}

static void _ResetRegs(DWARF_LINE_REGS* pRegs, const DWARF_LINE_INFO* pLine) {
  memset(pRegs, 0, sizeof(*pRegs));
  pRegs->File = 1;
  pRegs->Line = 1;
  pRegs->IsStmt = pLine->DefaultIsStmt;
}

static int _dwarf_lineno_run_program(DWARF_DEBUG* pDebug, DWARF_LINE_INFO* pLine, DWARF_CU* pCU,
                                     DWARF_CURSOR* pCur, const char* sCompDir,
                                     DWARF_ERROR* pError) {
  DWARF_LINE_REGS Regs;
  _ResetRegs(&Regs, pLine);
  const uint64_t MinInst = pLine->MinInstLength;
  while (pCur->Pos < pCur->End && !pCur->Bad) {
    uint8_t Op = (uint8_t)_dwarf_cursor_read(pCur, 1);
    // A special opcode advances both address and line, then appends a row. For example, with
    // OpcodeBase 13, LineBase -5, LineRange 14 and MinInst 1, opcode 75 gives Adjusted 62: the
    // address moves by 62/14=4 and the line by -5+62%14=+1. A negative line step wraps through
    // unsigned arithmetic.
    if (Op >= pLine->OpcodeBase) {
      uint8_t Adjusted = (uint8_t)(Op - pLine->OpcodeBase);
      Regs.Addr += (uint64_t)(Adjusted / pLine->LineRange) * MinInst;
      Regs.Line += (uint64_t)((int64_t)pLine->LineBase + Adjusted % pLine->LineRange);
      int Ret = _AddRow(pDebug, pLine, &Regs, pError);
      if (Ret != 0) {
        return Ret;
      }
      Regs.BasicBlock = 0;
      continue;
    }
    switch (Op) {
    case 0: {
      // Len counts the sub-opcode byte plus its operands. If the length runs past the unit, Bad
      // ends the outer loop, and the rows gathered so far are kept because the function still
      // returns 0.
      uint64_t Len = _dwarf_cursor_uleb(pCur);
      if (pCur->Bad) {
        break;
      }
      if (Len == 0) {
        continue; // an empty extended opcode carries nothing
      }
      if (!_dwarf_fits(pCur->Pos, Len, pCur->End)) {
        pCur->Bad = true;
        break;
      }
      uint64_t OpEnd = pCur->Pos + Len;
      uint8_t Sub = (uint8_t)_dwarf_cursor_read(pCur, 1);
      switch (Sub) {
      case DW_LNE_end_sequence:
        _ResetRegs(&Regs, pLine);
        break;
      case DW_LNE_set_address:
        Regs.Addr = _dwarf_cursor_read(pCur, pCU->AddrSize);
        break;
      case DW_LNE_define_file: {
        // The file entry is parsed through a copy of the cursor limited to OpEnd, so it cannot
        // read past this opcode. The main cursor is then moved by the jump below.
        DWARF_CURSOR Sub2 = *pCur;
        Sub2.End = OpEnd;
        int Ret = _dwarf_lineno_add_file(pDebug, pLine, &Sub2, sCompDir, pError);
        if (Ret != 0) {
          return Ret;
        }
        break;
      }
      case DW_LNE_set_discriminator:
        (void)_dwarf_cursor_uleb(pCur);
        break;
      default:
        break;
      }
      // The length, not the operand the reader expected, says where the next
      // opcode begins.
      pCur->Pos = OpEnd;
      // Clearing Bad means a failed operand read inside a well-sized extended opcode does not stop
      // the program.
      pCur->Bad = false;
      break;
    }
    case DW_LNS_copy: {
      int Ret = _AddRow(pDebug, pLine, &Regs, pError);
      if (Ret != 0) {
        return Ret;
      }
      Regs.BasicBlock = 0;
      break;
    }
    case DW_LNS_advance_pc:
      Regs.Addr += _dwarf_cursor_uleb(pCur) * MinInst;
      break;
    case DW_LNS_advance_line:
      Regs.Line += (uint64_t)_dwarf_cursor_sleb(pCur);
      break;
    case DW_LNS_set_file:
      Regs.File = _dwarf_cursor_uleb(pCur);
      break;
    case DW_LNS_set_column:
      Regs.Column = _dwarf_cursor_uleb(pCur);
      break;
    case DW_LNS_negate_stmt:
      Regs.IsStmt = !Regs.IsStmt;
      break;
    case DW_LNS_set_basic_block:
      Regs.BasicBlock = 1;
      break;
    case DW_LNS_const_add_pc:
      // This adds the address step of special opcode 255. With OpcodeBase 13 and LineRange 14 that
      // is (255-13)/14=17 times MinInst.
      Regs.Addr += (uint64_t)((255 - pLine->OpcodeBase) / pLine->LineRange) * MinInst;
      break;
    case DW_LNS_fixed_advance_pc:
      // The 2-byte operand is added unscaled; it is not multiplied by MinInst.
      Regs.Addr += _dwarf_cursor_read(pCur, 2);
      break;
    case DW_LNS_set_prologue_end:
    case DW_LNS_set_epilogue_begin:
      break;
    case DW_LNS_set_isa:
      (void)_dwarf_cursor_uleb(pCur);
      break;
    default:
      // An unrecognized standard opcode is stepped over using the header's operand count for it,
      // each operand a ULEB. Op is below OpcodeBase here, so it indexes inside the table.
      for (uint8_t i = 0; i < pLine->pabStdOpcodeLengths[Op]; i++) {
        (void)_dwarf_cursor_uleb(pCur);
      }
      break;
    }
  }
  return 0;
}

// Parses the line table at Offset in the line section, runs its program, and only on full success
// stores the result in pCU->pLineInfo. When no line section exists it returns 0 without storing
// anything. _LineInfoOf reports that case as no entry. A failed comp_dir lookup simply leaves the
// base directory NULL.
static int _dwarf_lineno_init(DWARF_DIE* pDie, uint64_t Offset, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pDie->pDebug;
  DWARF_CU* pCU = pDie->pCU;
  if (pCU == NULL || pDebug == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_ARGUMENT);
    return DWARF_E_ARGUMENT;
  }
  DWARF_SECTION* pSec = _dwarf_find_section(pDebug, DWARF_SLOT_LINE);
  if (pSec == NULL) {
    return 0;
  }
  const char* sCompDir = NULL;
  DWARF_ATTR At;
  if (_dwarf_attr_find(pDie, DW_AT_comp_dir, &At)) {
    DWARF_ERROR Ignored;
    if (dwarf_attrval_string(pDie, DW_AT_comp_dir, &sCompDir, &Ignored) != DW_DLV_OK) {
      sCompDir = NULL;
    }
  }
  DWARF_CURSOR Cur;
  _dwarf_cursor_init(&Cur, pDebug, pSec->pData, Offset, pSec->Size);
  uint64_t Length = _dwarf_cursor_read(&Cur, 4);
  int OffsetSize = 4;
  // A first length of 0xFFFFFFFF selects the 64-bit format. In that format the real length follows
  // in 8 bytes, and header offsets become 8 bytes wide.
  if (Length == 0xFFFFFFFFu) {
    Length = _dwarf_cursor_read(&Cur, 8);
    OffsetSize = 8;
  }
  if (Cur.Bad || Length > _dwarf_cursor_left(&Cur)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
    return DWARF_E_LINE_HEADER;
  }
  // From here on, reads are confined to this one unit.
  Cur.End = Cur.Pos + Length;
  DWARF_LINE_INFO* pLine = (DWARF_LINE_INFO*)calloc(1, sizeof(DWARF_LINE_INFO));
  if (pLine == NULL) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
    return DWARF_E_MEMORY;
  }
  pLine->UnitLength = Length;
  pLine->Version = (uint16_t)_dwarf_cursor_read(&Cur, 2);
  pLine->AddrSize = pCU->AddrSize;
  if (pLine->Version >= 5) {
    // Version 5 headers carry their own address and segment selector sizes. Earlier versions take
    // the address size from the compilation unit.
    pLine->AddrSize = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    pLine->SegSelSize = (uint8_t)_dwarf_cursor_read(&Cur, 1);
  }
  // header_length counts from just after its own field, which is why HeaderStart is taken here.
  pLine->HeaderLength = _dwarf_cursor_read(&Cur, OffsetSize);
  uint64_t HeaderStart = Cur.Pos;
  pLine->MinInstLength = (uint8_t)_dwarf_cursor_read(&Cur, 1);
  pLine->MaxOpsPerInst = pLine->Version >= 4 ? (uint8_t)_dwarf_cursor_read(&Cur, 1) : 1;
  pLine->DefaultIsStmt = (uint8_t)_dwarf_cursor_read(&Cur, 1);
  pLine->LineBase = (int8_t)_dwarf_cursor_read(&Cur, 1);
  pLine->LineRange = (uint8_t)_dwarf_cursor_read(&Cur, 1);
  pLine->OpcodeBase = (uint8_t)_dwarf_cursor_read(&Cur, 1);
  int Ret = 0;
  // line_range divides every special opcode and opcode_base sizes the length
  // table: 0 in either is no line table at all.
  if (Cur.Bad || pLine->LineRange == 0 || pLine->OpcodeBase == 0 ||
      pLine->HeaderLength > _dwarf_cursor_left(&Cur) + (Cur.Pos - HeaderStart) ||
      pLine->HeaderLength < (uint64_t)(Cur.Pos - HeaderStart) + (uint64_t)(pLine->OpcodeBase - 1)) {
    DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
    Ret = DWARF_E_LINE_HEADER;
  }
  if (Ret == 0) {
    // The table has OpcodeBase bytes so that any Op below OpcodeBase indexes it. Slot 0 is never
    // filled and stays 0.
    pLine->pabStdOpcodeLengths = (uint8_t*)calloc(pLine->OpcodeBase, 1);
    if (pLine->pabStdOpcodeLengths == NULL) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_MEMORY);
      Ret = DWARF_E_MEMORY;
    }
  }
  if (Ret == 0) {
    for (uint8_t i = 1; i < pLine->OpcodeBase; i++) {
      pLine->pabStdOpcodeLengths[i] = (uint8_t)_dwarf_cursor_read(&Cur, 1);
    }
    uint64_t HeaderEnd = HeaderStart + pLine->HeaderLength;
    // The directory and file tables are read through a cursor bounded by HeaderEnd and must end
    // exactly there. The program then always starts at HeaderEnd.
    DWARF_CURSOR Hdr = Cur;
    Hdr.End = HeaderEnd;
    if (pLine->Version >= 5) {
      Ret = _dwarf_lineno_init_include_directories_dwarf5(pDebug, pCU, pLine, &Hdr, OffsetSize,
                                                          pError);
      if (Ret == 0) {
        Ret = _dwarf_lineno_init_file_list_dwarf5(pDebug, pCU, pLine, &Hdr, OffsetSize, pError);
      }
    } else {
      Ret = _dwarf_lineno_init_include_directories(pDebug, pLine, &Hdr, pError);
      if (Ret == 0) {
        Ret = _dwarf_lineno_init_file_list(pDebug, pLine, &Hdr, sCompDir, pError);
      }
    }
    if (Ret != 0) {
      DWARF_SET_ERROR(pDebug, pError, Ret);
    } else if (Hdr.Pos != HeaderEnd) {
      DWARF_SET_ERROR(pDebug, pError, DWARF_E_LINE_HEADER);
      Ret = DWARF_E_LINE_HEADER;
    } else {
      Cur.Pos = HeaderEnd;
      Cur.Bad = false;
      Ret = _dwarf_lineno_run_program(pDebug, pLine, pCU, &Cur, sCompDir, pError);
    }
  }
  // On any failure the partly built table is freed and pCU->pLineInfo is left untouched, so a
  // later call parses again from scratch.
  if (Ret != 0) {
    _dwarf_lineno_cleanup(pLine);
    return Ret;
  }
  pCU->pLineInfo = pLine;
  return 0;
}

// Parses the line table lazily on first use and caches it in the compilation unit. It converts
// internal error codes into DW_DLV results. The offset comes from the DIE's DW_AT_stmt_list. A
// table that is still absent after a successful parse, meaning there is no line section, is
// reported as no entry, naming sWhat.
static int _LineInfoOf(DWARF_DIE* pDie, const char* sWhat, DWARF_ERROR* pError) {
  DWARF_DEBUG* pDebug = pDie->pDebug;
  if (pDie->pCU == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_ATTRIBUTE, "compilation unit", pDie->sName,
                          NULL);
    return DW_DLV_ERROR;
  }
  if (pDie->pCU->pLineInfo == NULL) {
    DWARF_ATTR At;
    uint64_t Offset;
    DWARF_ERROR Ignored;
    if (!_dwarf_attr_find(pDie, DW_AT_stmt_list, &At) ||
        dwarf_attrval_unsigned(pDie, DW_AT_stmt_list, &Offset, &Ignored, 1) != DW_DLV_OK) {
      DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_ATTRIBUTE, "DW_AT_stmt_list", pDie->sName,
                            NULL);
      return DW_DLV_NO_ENTRY;
    }
    if (_dwarf_lineno_init(pDie, Offset, pError) != 0) {
      return DW_DLV_ERROR;
    }
  }
  if (pDie->pCU->pLineInfo == NULL) {
    DWARF_SET_ERROR_TEXTS(pDebug, pError, DWARF_E_NO_ATTRIBUTE, sWhat, pDie->sName, NULL);
    return DW_DLV_NO_ENTRY;
  }
  return DW_DLV_OK;
}

// The array of names is built once and cached in the line table, which owns it. Cleanup frees it,
// and callers must not. Each entry is the joined full path when one was built, otherwise the raw
// name, in file list order. The program has already run during parsing, so files added by
// DW_LNE_define_file are included. Zero files gives DW_DLV_NO_ENTRY.
int dwarf_srcfiles(DWARF_DIE* pDie, const char*** ppasFiles, uint64_t* pCount,
                   DWARF_ERROR* pError) {
  if (pDie == NULL || ppasFiles == NULL || pCount == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  DWARF_ATTR At;
  if (!_dwarf_attr_find(pDie, DW_AT_stmt_list, &At)) {
    DWARF_SET_ERROR_TEXTS(pDie->pDebug, pError, DWARF_E_NO_ATTRIBUTE, "DW_AT_stmt_list",
                          pDie->sName, NULL);
    return DW_DLV_NO_ENTRY;
  }
  int Ret = _LineInfoOf(pDie, "source files", pError);
  if (Ret != DW_DLV_OK) {
    return Ret;
  }
  DWARF_LINE_INFO* pLine = pDie->pCU->pLineInfo;
  if (pLine->NumFiles == 0) {
    return DW_DLV_NO_ENTRY;
  }
  if (pLine->pasFiles == NULL) {
    pLine->pasFiles = (const char**)calloc((size_t)pLine->NumFiles, sizeof(char*));
    if (pLine->pasFiles == NULL) {
      DWARF_SET_ERROR(pDie->pDebug, pError, DWARF_E_MEMORY);
      return DW_DLV_ERROR;
    }
    uint64_t i = 0;
    for (DWARF_LINE_FILE* f = pLine->pFirstFile; f != NULL; f = f->pNext) {
      pLine->pasFiles[i++] = f->sFullPath != NULL ? f->sFullPath : f->sName;
    }
  }
  *ppasFiles = pLine->pasFiles;
  *pCount = pLine->NumFiles;
  return DW_DLV_OK;
}

// Returns the rows as a cached array of pointers in program order. The array is built on first
// call and owned and freed by the line table. Zero rows gives DW_DLV_NO_ENTRY.
int dwarf_srclines(DWARF_DIE* pDie, DWARF_LINE_ROW*** ppapRows, uint64_t* pCount,
                   DWARF_ERROR* pError) {
  if (pDie == NULL || ppapRows == NULL || pCount == NULL) {
    DWARF_SET_ERROR(pDie ? pDie->pDebug : NULL, pError, DWARF_E_ARGUMENT);
    return DW_DLV_ERROR;
  }
  int Ret = _LineInfoOf(pDie, "source lines", pError);
  if (Ret != DW_DLV_OK) {
    return Ret;
  }
  DWARF_LINE_INFO* pLine = pDie->pCU->pLineInfo;
  if (pLine->NumRows == 0) {
    return DW_DLV_NO_ENTRY;
  }
  if (pLine->papRows == NULL) {
    pLine->papRows = (DWARF_LINE_ROW**)calloc((size_t)pLine->NumRows, sizeof(DWARF_LINE_ROW*));
    if (pLine->papRows == NULL) {
      DWARF_SET_ERROR(pDie->pDebug, pError, DWARF_E_MEMORY);
      return DW_DLV_ERROR;
    }
    uint64_t i = 0;
    for (DWARF_LINE_ROW* r = pLine->pFirstRow; r != NULL; r = r->pNext) {
      pLine->papRows[i++] = r;
    }
  }
  *ppapRows = pLine->papRows;
  *pCount = pLine->NumRows;
  return DW_DLV_OK;
}
