/*
 * DATA: sample data files. ORAW is whole sample records (timestamp and each
 * selected variable's raw bytes); CSV is a text table with a field under
 * every header. Both follow the rings' logical order, oldest to newest.
 * Numbers are written in the C locale's form whatever the user's locale.
 */
#include "app_private.h"

#include <inttypes.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>

/* The C formatter with the "C" locale, so a decimal point stays '.'. */
static int _FormatC(char* sBuffer, size_t Size, const char* sFormat, double v) {
  static locale_t _CLocale = newlocale(LC_ALL_MASK, "C", (locale_t)0);
  locale_t Old = uselocale(_CLocale);
  int n = snprintf(sBuffer, Size, sFormat, v);
  uselocale(Old);
  return n;
}

/* One CSV field as written: "%f" of the largest double has 309 digits before
 * its point, with ';', sign, point and 6 decimals 318 characters. */
#define _FIELD_SIZE 320

static void _FormatField(const SYMBOL_NODE* p, const U64* pSlot, char* s, size_t Size) {
  U64 w = pSlot ? *pSlot : 0;
  switch (p->TypeId) {
  case APP_TYPE_FLOAT:
  case APP_TYPE_DOUBLE:
    _FormatC(s, Size, ";%f", APP_GetSlotValue(p, &w, NULL));
    break;
  case APP_TYPE_BOOL: case APP_TYPE_U8: snprintf(s, Size, ";%u", (unsigned)(U8)w); break;
  case APP_TYPE_U16: snprintf(s, Size, ";%u", (unsigned)(U16)w); break;
  case APP_TYPE_U32: snprintf(s, Size, ";%u", (unsigned)(U32)w); break;
  case APP_TYPE_U64: snprintf(s, Size, ";%" PRIu64, w); break;
  case APP_TYPE_I8: snprintf(s, Size, ";%i", (int)(I8)w); break;
  case APP_TYPE_I16: snprintf(s, Size, ";%i", (int)(I16)w); break;
  case APP_TYPE_I32: snprintf(s, Size, ";%i", (int)(I32)w); break;
  case APP_TYPE_I64: snprintf(s, Size, ";%" PRId64, (I64)w); break;
  case APP_TYPE_BITFIELD:
    if (p->IsSigned) {
      snprintf(s, Size, ";%" PRId64, (I64)APP_GetBitFieldValue(w, p));
    } else {
      snprintf(s, Size, ";%" PRIu64, APP_GetBitFieldValue(w, p));
    }
    break;
  default: snprintf(s, Size, ";"); break; // an empty field keeps the columns in place
  }
}

/* The file's new contents; the first failure sticks and ends the filling. */
typedef struct {
  SYS_FILE_REPLACE pRep;
  int IsBad;
} _OUT;

static void _OutWrite(_OUT* pOut, const void* pData, size_t NumBytes) {
  if (!pOut->IsBad && SYS_FILE_ReplaceWrite(pOut->pRep, pData, (U32)NumBytes) != 0) {
    pOut->IsBad = 1;
  }
}

static void _OutText(_OUT* pOut, const char* s) { _OutWrite(pOut, s, strlen(s)); }

/* The reason is named where the user can act on it: a file that may not be
 * written, a missing folder, a target that is no regular file, a full
 * disk. */
static void _ReportFile(const char* sVerb, const char* sPath) {
  char acMsg[APP_PATH_SIZE + 128];
  int IsReadOnly;
  const char* sReason = _APP_FileErrorReason(sPath, strcmp(sVerb, "write") == 0, &IsReadOnly);
  if (sReason) {
    _APP_Format(acMsg, sizeof(acMsg), "Could not %s file [%s]!\n%s", sVerb, sPath, sReason);
  } else {
    _APP_Format(acMsg, sizeof(acMsg), "Could not %s file [%s]!", sVerb, sPath);
  }
  APP_ShowError(acMsg);
}

/* Replaces a file by what pfFill writes, in one step: a failure leaves the
 * old file as it was. */
static int _WriteThrough(const char* sPath, void (*pfFill)(_OUT* pOut)) {
  _OUT Out = {};
  Out.pRep = SYS_FILE_ReplaceBegin(sPath);
  if (Out.pRep == NULL) {
    _ReportFile("write", sPath);
    return -1;
  }
  pfFill(&Out);
  int r;
  if (Out.IsBad) {
    SYS_FILE_ReplaceAbort(Out.pRep);
    r = -1;
  } else {
    r = SYS_FILE_ReplaceCommit(Out.pRep);
  }
  if (r != 0) {
    _ReportFile("write", sPath);
    return -1;
  }
  return 0;
}

/* A header field: a name that holds the separator, a quote or a line break
 * (a project file's names may) is quoted, its quotes doubled, so every line
 * keeps one field per column for a CSV reader. */
static void _PutHeaderField(_OUT* pOut, const char* sName) {
  _OutText(pOut, ";");
  if (strpbrk(sName, ";\"\r\n") == NULL) {
    _OutText(pOut, sName);
    return;
  }
  _OutText(pOut, "\"");
  for (const char* s = sName; *s; s++) {
    if (*s == '"') {
      _OutText(pOut, "\"");
    }
    _OutWrite(pOut, s, 1);
  }
  _OutText(pOut, "\"");
}

static void _FillCSV(_OUT* pOut) {
  _OutText(pOut, "Timestamp");
  // Each column named as the watch table and the trigger bar name its
  // variable: statics of one name by what tells them apart.
  GUI_Lock();
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    char acName[APP_NAME_SIZE + APP_PATH_SIZE];
    APP_GetNodeShownName(p->pNode, NULL, acName, sizeof(acName));
    _PutHeaderField(pOut, acName);
  }
  GUI_Unlock();
  _OutText(pOut, "\r\n");
  U32 Num = APP_GetNumSamples();
  char acField[_FIELD_SIZE];
  for (U32 i = 0; i < Num && !pOut->IsBad; i++) {
    snprintf(acField, sizeof(acField), "%u", APP_GetTimestamp(i));
    _OutText(pOut, acField);
    for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
      _FormatField(p->pNode, APP_GetSample(p->pNode, i), acField, sizeof(acField));
      _OutText(pOut, acField);
    }
    _OutText(pOut, "\r\n");
  }
}

static void _FillRaw(_OUT* pOut) {
  U32 Num = APP_GetNumSamples();
  static const U8 _aZero[256] = {0};
  for (U32 i = 0; i < Num && !pOut->IsBad; i++) {
    U32 Ts = APP_GetTimestamp(i);
    U8 ab[4] = {(U8)Ts, (U8)(Ts >> 8), (U8)(Ts >> 16), (U8)(Ts >> 24)};
    _OutWrite(pOut, ab, 4);
    for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
      const SYMBOL_NODE* n = p->pNode;
      const U64* pSlot = APP_GetSample(n, i);
      U64 w = pSlot ? *pSlot : 0;
      U32 k = n->Size < 8 ? n->Size : 8;
      _OutWrite(pOut, &w, k);
      for (U32 Rest = n->Size - k; Rest && !pOut->IsBad;) {
        U32 Chunk = Rest < sizeof(_aZero) ? Rest : (U32)sizeof(_aZero);
        _OutWrite(pOut, _aZero, Chunk);
        Rest -= Chunk;
      }
    }
  }
}

int DATA_WriteCSV(const char* sPath) { return _WriteThrough(sPath, _FillCSV); }

int DATA_WriteRaw(const char* sPath) {
  if (_WriteThrough(sPath, _FillRaw) != 0) {
    return -1;
  }
  char acText[4096];
  UTIL_CopyString(acText, "Raw data exported in the order:\nTimestamp", sizeof(acText));
  GUI_Lock();
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    UTIL_AppendString(acText, "\n", sizeof(acText));
    // As the CSV header and the watch table name it.
    char acName[APP_NAME_SIZE + APP_PATH_SIZE];
    APP_GetNodeBoxName(p->pNode, NULL, acName, sizeof(acName));
    UTIL_AppendString(acText, acName, sizeof(acText));
  }
  GUI_Unlock();
  APP_ShowMessage(acText, "OK", NULL, 0, APP_MB_INFO, -1);
  return 0;
}

static int _Export(int IsCSV) {
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  char acPath[APP_PATH_SIZE];
  SETTINGS_GetDataFolder(acPath, sizeof(acPath));
  if (GUI_ShowFileDialogSave(acPath, sizeof(acPath), "Export Data",
                             IsCSV ? "CSV (*.csv)" : "ORAW (*.oraw)", NULL) != 0 ||
      acPath[0] == 0) {
    return -1;
  }
  SETTINGS_SetDataFolder(acPath);
  UTIL_CopyString(IsCSV ? Core.acDataFile : Core.acRawFile, acPath, APP_PATH_SIZE);
  PRJ_SetCoreSettings(&Core);
  return IsCSV ? DATA_WriteCSV(acPath) : DATA_WriteRaw(acPath);
}

int DATA_ExportCSV(void) { return _Export(1); }
int DATA_ExportRaw(void) { return _Export(0); }

int DATA_ImportRawDialog(void* pWindow) {
  (void)pWindow;
  char acPath[APP_PATH_SIZE];
  SETTINGS_GetDataFolder(acPath, sizeof(acPath));
  if (GUI_ShowFileDialogOpen(acPath, sizeof(acPath), "Open ORAW file", "ORAW (*.oraw)", NULL) !=
          0 ||
      acPath[0] == 0) {
    return -1;
  }
  SETTINGS_SetDataFolder(acPath);
  return APP_ImportRaw(acPath);
}

int DATA_ImportRaw(const char* sPath) {
  U64 RecordSize = 4;
  U32 NumSel = 0;
  // On the worker: the symbol selection dialog changes the selection on the
  // window's thread under the window lock, also while this import reads
  // the file or shows its boxes, so the records are stored only under the
  // selection whose layout split them.
  GUI_Lock();
  U32 SelGeneration = APP_GetSelectionGeneration();
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    RecordSize += p->pNode->Size;
    NumSel++;
  }
  GUI_Unlock();
  // Only a regular file: a named pipe without a writer held the worker.
  SYS_FILE_HANDLE h = SYS_FILE_OpenToRead(sPath, SYS_FILE_READ | SYS_FILE_SHARE_READ, 0, 0);
  if (h == SYS_FILE_INVALID_HANDLE) {
    _ReportFile("open", sPath);
    return -1;
  }
  I64 Len = SYS_FILE_GetSize64(h);
  if (Len < 0) {
    SYS_FILE_Close(h);
    _ReportFile("read", sPath);
    return -1;
  }
  char acMsg[300];
  if ((U64)Len % RecordSize) {
    _APP_Format(acMsg, sizeof(acMsg),
                "File size does not align with selected symbols!\nFile size: %lld Bytes\nSize of "
                "selected symbols + timestamp: %llu Bytes",
                (long long)Len, (unsigned long long)RecordSize);
    APP_ShowWarning(acMsg);
  }
  if ((U64)Len > (U64)NumSel * 8388608u + 4194304u) {
    APP_ShowWarning("File size exceeds symbol buffers!\n Excess data will be discarded.");
  }
  // Only the newest ring-full of records can be kept, so only those are read.
  U64 NumRecords = (U64)Len / RecordSize;
  U64 Skip = NumRecords > APP_RING_LEN ? NumRecords - APP_RING_LEN : 0;
  U64 Keep = NumRecords - Skip;
  if (Keep * RecordSize > 0xFFFFFFFFu) {
    // The store takes a 32-bit byte count: the newest records that fit it.
    Skip += Keep - 0xFFFFFFFFu / RecordSize;
    Keep = 0xFFFFFFFFu / RecordSize;
  }
  U64 NumBytes = Keep * RecordSize;
  U8* pData = NumBytes ? (U8*)SYS_MEM_AllocEx((size_t)NumBytes, "Import data") : NULL;
  int r = 0;
  if (NumBytes && pData == NULL) {
    r = -1;
  } else if (NumBytes) {
    if (SYS_FILE_Seek(h, (I64)(Skip * RecordSize), SEEK_SET) != 0) {
      r = -1;
    }
    for (U64 Done = 0; r == 0 && Done < NumBytes;) {
      U32 Chunk = (NumBytes - Done) > 0x40000000u ? 0x40000000u : (U32)(NumBytes - Done);
      int n = SYS_FILE_Read(h, pData + Done, Chunk);
      if (n <= 0) {
        r = -1;
        break;
      }
      Done += (U64)n;
    }
  }
  SYS_FILE_Close(h);
  if (r != 0) {
    SYS_MEM_Free(pData);
    _ReportFile("read", sPath);
    return -1;
  }
  r = GUI_InjectRawData((U32)NumBytes, pData, SelGeneration);
  SYS_MEM_Free(pData);
  if (r != 0) {
    APP_ShowWarning("The selected variables changed while the file was read, so its records "
                    "no longer fit them: nothing was imported.\nImport the file again.");
  }
  return r;
}

int _APP_ExecImportRaw(APP_JOB* pJob) {
  pJob->Result = DATA_ImportRaw(((APP_JOB_PATH*)pJob)->acPath);
  return pJob->Result;
}
