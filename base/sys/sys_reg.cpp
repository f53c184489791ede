/*
 * SYS: the registry as a small file-backed store, and the system version
 * read from it.
 *
 * Each root is one text file:
 *   [Software\Kelvane\Trovik]
 *   "InstallPath"=sz:"/opt/kelvane/trovik"
 *   "Speed"=dword:00000fa0
 *   "Blob"=hex:01,02,ff
 * A change reads the file, edits it and writes it back through a temporary
 * file that replaces the old one, under a lock file so that processes that
 * write at the same time do not lose each other's values. A file with a
 * line this reader does not keep (one it cannot parse, a comment, a value
 * before any key) is read for what it holds but never written over: a
 * change would lose that line.
 */
#include "sys/sys_int.h"

#include <errno.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

struct SYS_REG_KEY_INFO {
  int Root;         /* 0 HKEY_CURRENT_USER, 1 HKEY_LOCAL_MACHINE */
  std::string Path; /* "Software\Kelvane\Trovik", without leading or trailing '\' */
};

namespace {

struct RegValue {
  std::string Name;
  U32 Type;
  std::vector<U8> Data;
};

struct RegKey {
  std::string Path; /* as first written */
  std::vector<RegValue> Values;
};

typedef std::map<std::string, RegKey> RegStore; /* by lower-case path */

std::mutex _Mutex;          /* serialises this process's users of the store */
char _aacRootFile[2][4096]; /* set by SYS_REG_SetRootFile; empty: default */

} // namespace

static std::string _Lower(const std::string& s) {
  std::string r = s;
  for (char& c : r) {
    c = (char)UTIL_ToLower((U8)c);
  }
  return r;
}

static std::string _NormalizeKeyPath(const std::string& Parent, const char* sSub) {
  std::string r;
  std::string In = Parent;
  if (sSub && sSub[0]) {
    In += "\\";
    In += sSub;
  }
  for (char c : In) {
    if (c == '/') {
      c = '\\';
    }
    if (c == '\\' && (r.empty() || r.back() == '\\')) {
      continue; /* no empty components */
    }
    r += c;
  }
  while (!r.empty() && r.back() == '\\') {
    r.pop_back();
  }
  return r;
}

static int _GetRootFile(int Root, char* sBuffer, unsigned BufferSize) {
  {
    std::lock_guard<std::mutex> Guard(_Mutex);
    if (_aacRootFile[Root][0]) {
      UTIL_CopyString(sBuffer, _aacRootFile[Root], BufferSize);
      return 0;
    }
  }
  const char* sEnv = getenv(Root == 0 ? "KELVANE_REG_HKCU" : "KELVANE_REG_HKLM");
  if (sEnv && sEnv[0]) {
    UTIL_CopyString(sBuffer, sEnv, BufferSize);
    return 0;
  }
  char acDir[4096];
  if (SYS_GetAppDataDir(acDir, sizeof(acDir)) != 0) {
    return -1;
  }
  UTIL_snprintf(sBuffer, (int)BufferSize, "%s/registry/%s", acDir,
                Root == 0 ? "HKCU.reg" : "HKLM.reg");
  return 0;
}

static int _RootOf(SYS_HKEY hKey, std::string* pPath) {
  if (hKey == SYS_HKEY_CURRENT_USER || hKey == SYS_HKEY_LOCAL_MACHINE) {
    pPath->clear();
    return hKey == SYS_HKEY_CURRENT_USER ? 0 : 1;
  }
  *pPath = hKey->Path;
  return hKey->Root;
}

/*********************************************************************
 * Reading and writing a store file
 */
static std::string _Escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
    case '\\':
      r += "\\\\";
      break;
    case '"':
      r += "\\\"";
      break;
    case '\n':
      r += "\\n";
      break;
    case '\r':
      r += "\\r";
      break;
    default:
      r += c;
      break;
    }
  }
  return r;
}

/* Reads a quoted text at *pp; false when it is malformed. */
static bool _ReadQuoted(const char** pp, std::string* pOut) {
  const char* p = *pp;
  if (*p != '"') {
    return false;
  }
  p++;
  pOut->clear();
  while (*p && *p != '"') {
    if (*p == '\\' && p[1]) {
      p++;
      *pOut += *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p;
    } else {
      *pOut += *p;
    }
    p++;
  }
  if (*p != '"') {
    return false;
  }
  *pp = p + 1;
  return true;
}

/* A value line, read whole: false for one that does not parse to its end. */
static bool _ParseValue(const char* p, RegValue* pValue) {
  if (!_ReadQuoted(&p, &pValue->Name) || *p++ != '=') {
    return false;
  }
  pValue->Data.clear();
  if (strncmp(p, "sz:", 3) == 0) {
    std::string Text;
    p += 3;
    if (!_ReadQuoted(&p, &Text) || *p != 0) {
      return false;
    }
    pValue->Type = SYS_REG_SZ;
    pValue->Data.assign(Text.begin(), Text.end());
    pValue->Data.push_back(0);
    return true;
  }
  if (strncmp(p, "dword:", 6) == 0) {
    p += 6;
    size_t NumDigits = 0;
    while (UTIL_GetHexDigitValue((U8)p[NumDigits]) >= 0) {
      NumDigits++;
    }
    if (NumDigits == 0 || NumDigits > 8 || p[NumDigits] != 0) {
      return false;
    }
    unsigned long v = strtoul(p, NULL, 16);
    pValue->Type = SYS_REG_DWORD;
    for (int i = 0; i < 4; i++) {
      pValue->Data.push_back((U8)(v >> (8 * i)));
    }
    return true;
  }
  /* hex(<type>): any other type, hex: binary */
  pValue->Type = SYS_REG_BINARY;
  if (strncmp(p, "hex(", 4) == 0) {
    char* pEnd;
    if (UTIL_GetHexDigitValue((U8)p[4]) < 0) {
      return false;
    }
    pValue->Type = (U32)strtoul(p + 4, &pEnd, 16);
    p = pEnd;
    if (*p++ != ')') {
      return false;
    }
  } else if (strncmp(p, "hex", 3) == 0) {
    p += 3;
  } else {
    return false;
  }
  if (*p++ != ':') {
    return false;
  }
  while (*p) {
    int Hi = UTIL_GetHexDigitValue((U8)p[0]);
    int Lo = Hi >= 0 ? UTIL_GetHexDigitValue((U8)p[1]) : -1;
    if (Lo < 0) {
      return false;
    }
    pValue->Data.push_back((U8)(Hi * 16 + Lo));
    p += 2;
    if (*p == ',') {
      p++;
    }
  }
  return true;
}

/* Largest store read: the tools keep a few keys with short values in it,
 * and it is read whole at every access. */
#define _STORE_MAX_SIZE (1024 * 1024)

/* The first line of every store written. */
static const char _acHeader[] = "; Kelvane settings store";

/* Lines that cannot be read are skipped, so one damaged line loses only
 * itself to a reader; *pIsWhole tells whether every line was kept (blank
 * lines and the store's first line aside), and a store that was not read
 * whole is not written over. 0, with an empty store for a missing file;
 * else the error, and the caller neither reads nor writes the store: a
 * named pipe in its place held every access for ever, and a file of
 * gigabytes took its size in memory at every access. */
static int _LoadStore(const char* sFile, RegStore* pStore, int* pIsWhole) {
  pStore->clear();
  *pIsWhole = 1;
  int Fd = open(sFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (Fd < 0) {
    if (errno == ENOENT) {
      return 0;
    }
    _SYS_SetErrorFromErrno(errno, sFile);
    return (int)SYS_GetLastError();
  }
  struct stat St;
  if (fstat(Fd, &St) != 0 || !S_ISREG(St.st_mode)) {
    close(Fd);
    return (int)SYS_ERROR_NOT_A_FILE;
  }
  if (St.st_size > _STORE_MAX_SIZE) {
    close(Fd);
    return (int)SYS_ERROR_INVALID_DATA;
  }
  FILE* pFile = fdopen(Fd, "rb");
  if (pFile == NULL) {
    close(Fd);
    return (int)SYS_ERROR_NOT_ENOUGH_MEMORY;
  }
  std::string Line;
  RegKey* pKey = NULL;
  int c;
  long NumRead = 0;
  int IsLineKept = 1; /* no byte of the line so far is one a line cannot hold */
  int IsFirst = 1;
  int AfterCR = 0;
  do {
    c = fgetc(pFile);
    /* A file that grew past the bound since its size was taken. */
    if (c != EOF && ++NumRead > _STORE_MAX_SIZE) {
      fclose(pFile);
      pStore->clear();
      return (int)SYS_ERROR_INVALID_DATA;
    }
    /* A CR belongs to the line end after it; one alone, or a NUL, is no
     * part of a line the store writes. */
    if (AfterCR && c != '\n') {
      IsLineKept = 0;
    }
    AfterCR = c == '\r';
    if (c != EOF && c != '\n') {
      if (c == 0) {
        IsLineKept = 0;
      } else if (c != '\r') {
        Line += (char)c;
      }
      continue;
    }
    int IsKept = IsLineKept;
    if (!Line.empty() && Line[0] == '[' && Line.back() == ']') {
      std::string Path = _NormalizeKeyPath(Line.substr(1, Line.size() - 2), NULL);
      pKey = &(*pStore)[_Lower(Path)];
      pKey->Path = Path;
    } else if (pKey && !Line.empty() && Line[0] == '"') {
      RegValue Value;
      if (_ParseValue(Line.c_str(), &Value)) {
        pKey->Values.push_back(Value);
      } else {
        IsKept = 0;
      }
    } else if (!Line.empty() && !(IsFirst && Line == _acHeader)) {
      IsKept = 0;
    }
    if (!IsKept) {
      *pIsWhole = 0;
    }
    IsFirst = 0;
    IsLineKept = 1;
    Line.clear();
  } while (c != EOF);
  fclose(pFile);
  return 0;
}

/* A store that would be larger than it is read up to is not written: its
 * next read would refuse it whole, and every key of the root, InstallPath
 * among them, would be lost with it. The change is refused and the store
 * keeps what it had. */
static int _SaveStore(const char* sFile, const RegStore& Store) {
  std::string Text = std::string(_acHeader) + "\n";
  char ac[16];
  for (const auto& Entry : Store) {
    const RegKey& Key = Entry.second;
    Text += "[" + Key.Path + "]\n";
    if (Text.size() > _STORE_MAX_SIZE) {
      return SYS_ERROR_NO_SYSTEM_RESOURCES;
    }
    for (const RegValue& Value : Key.Values) {
      Text += "\"" + _Escape(Value.Name) + "\"=";
      if (Value.Type == SYS_REG_SZ && !Value.Data.empty() && Value.Data.back() == 0 &&
          memchr(Value.Data.data(), 0, Value.Data.size() - 1) == NULL) {
        Text += "sz:\"" + _Escape(std::string(Value.Data.begin(), Value.Data.end() - 1)) + "\"";
      } else if (Value.Type == SYS_REG_DWORD && Value.Data.size() == 4) {
        U32 v = (U32)Value.Data[0] | (U32)Value.Data[1] << 8 | (U32)Value.Data[2] << 16 |
                (U32)Value.Data[3] << 24;
        UTIL_snprintf(ac, sizeof(ac), "%.8x", v);
        Text += std::string("dword:") + ac;
      } else {
        if (Value.Type == SYS_REG_BINARY) {
          Text += "hex:";
        } else {
          UTIL_snprintf(ac, sizeof(ac), "hex(%x):", Value.Type);
          Text += ac;
        }
        for (size_t i = 0; i < Value.Data.size(); i++) {
          UTIL_snprintf(ac, sizeof(ac), "%s%.2x", i ? "," : "", Value.Data[i]);
          Text += ac;
        }
      }
      Text += "\n";
      if (Text.size() > _STORE_MAX_SIZE) {
        return SYS_ERROR_NO_SYSTEM_RESOURCES;
      }
    }
  }
  char acDir[4096];
  UTIL_CopyString(acDir, sFile, sizeof(acDir));
  char* pSep = strrchr(acDir, '/');
  if (pSep && pSep != acDir) {
    *pSep = 0;
    if (SYS_CreateDirRecursive(acDir) != 0) {
      return SYS_ERROR_ACCESS_DENIED;
    }
  }
  /* In one step: an entry planted at a likely temporary name is never
   * written through, and the store keeps its rights and a link to it. */
  if (SYS_FILE_ReplaceContents(sFile, Text.data(), (U32)Text.size()) != 0) {
    return SYS_ERROR_ACCESS_DENIED;
  }
  return 0;
}

/* Holds this process's mutex and, across processes, a lock file beside
 * the store for the length of one read-modify-write. */
class _StoreLock {
public:
  _StoreLock(const char* sFile) : _Guard(_Mutex), _Fd(-1) {
    std::string Lock = std::string(sFile) + ".lock";
    char acDir[4096];
    UTIL_CopyString(acDir, sFile, sizeof(acDir));
    char* pSep = strrchr(acDir, '/');
    if (pSep && pSep != acDir) {
      *pSep = 0;
      SYS_CreateDirRecursive(acDir);
    }
    /* Not through a link, nor held by a pipe put in its place: without
     * the lock file the store is still replaced in one step. */
    _Fd = open(Lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (_Fd >= 0) {
      while (flock(_Fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~_StoreLock() {
    if (_Fd >= 0) {
      close(_Fd);
    }
  }

private:
  std::lock_guard<std::mutex> _Guard;
  int _Fd;
};

/*********************************************************************
 * Interface
 */
void SYS_REG_SetRootFile(SYS_HKEY hRoot, const char* sFile) {
  int Root = hRoot == SYS_HKEY_CURRENT_USER ? 0 : hRoot == SYS_HKEY_LOCAL_MACHINE ? 1 : -1;
  if (Root < 0) {
    return;
  }
  std::lock_guard<std::mutex> Guard(_Mutex);
  UTIL_CopyString(_aacRootFile[Root], sFile ? sFile : "", sizeof(_aacRootFile[Root]));
}

static SYS_HKEY _OpenOrCreate(SYS_HKEY hParent, const char* sSubKey, int Create) {
  std::string ParentPath;
  char acFile[4096];
  if (hParent == NULL) {
    SYS_SetLastError(SYS_ERROR_INVALID_HANDLE);
    return NULL;
  }
  int Root = _RootOf(hParent, &ParentPath);
  std::string Path = _NormalizeKeyPath(ParentPath, sSubKey);
  if (Path.empty()) {
    SYS_SetLastError(SYS_ERROR_INVALID_PARAMETER);
    return NULL;
  }
  /* A key's path is a line of the store as it is: a line break in it would
   * make lines of its own. */
  if (Path.find_first_of("\r\n") != std::string::npos) {
    SYS_SetLastError(SYS_ERROR_INVALID_NAME);
    return NULL;
  }
  if (_GetRootFile(Root, acFile, sizeof(acFile)) != 0) {
    SYS_SetLastError(SYS_ERROR_PATH_NOT_FOUND);
    return NULL;
  }
  {
    _StoreLock Lock(acFile);
    RegStore Store;
    int IsWhole;
    int Loaded = _LoadStore(acFile, &Store, &IsWhole);
    if (Loaded != 0) {
      SYS_SetLastError((U32)Loaded);
      return NULL;
    }
    if (Store.find(_Lower(Path)) == Store.end()) {
      if (!Create) {
        SYS_SetLastError(SYS_ERROR_FILE_NOT_FOUND);
        return NULL;
      }
      if (!IsWhole) {
        SYS_SetLastError(SYS_ERROR_BADDB);
        return NULL;
      }
      /* Every level of the path becomes a key, as the system makes them. */
      for (size_t Pos = 0; Pos != std::string::npos;) {
        Pos = Path.find('\\', Pos + 1);
        std::string Level = Path.substr(0, Pos);
        RegKey& Key = Store[_Lower(Level)];
        if (Key.Path.empty()) {
          Key.Path = Level;
        }
      }
      int r = _SaveStore(acFile, Store);
      if (r != 0) {
        SYS_SetLastError((U32)r);
        return NULL;
      }
    }
  }
  SYS_REG_KEY_INFO* pKey = new (std::nothrow) SYS_REG_KEY_INFO();
  if (pKey == NULL) {
    SYS_SetLastError(SYS_ERROR_NOT_ENOUGH_MEMORY);
    return NULL;
  }
  pKey->Root = Root;
  pKey->Path = Path;
  return pKey;
}

SYS_HKEY SYS_REG_CreateKey(SYS_HKEY hParent, const char* sSubKey) {
  return _OpenOrCreate(hParent, sSubKey, 1);
}

SYS_HKEY SYS_REG_OpenKey(SYS_HKEY hParent, const char* sSubKey) {
  return _OpenOrCreate(hParent, sSubKey, 0);
}

void SYS_REG_CloseKey(SYS_HKEY hKey) {
  if (hKey == NULL || hKey == SYS_HKEY_CURRENT_USER || hKey == SYS_HKEY_LOCAL_MACHINE) {
    return;
  }
  delete hKey;
}

static RegValue* _FindValue(RegKey* pKey, const char* sName) {
  std::string Name = _Lower(sName ? sName : "");
  for (RegValue& Value : pKey->Values) {
    if (_Lower(Value.Name) == Name) {
      return &Value;
    }
  }
  return NULL;
}

/* Finds the stored key hKey names and hands it to Use(sFile, Store, Key) with
 * the store loaded and locked, so that what Use saves is based on what it
 * read. IsChange: the roots themselves take no change, and a store that was
 * not read whole is not written over. */
template <typename USE> static int _WithStoredKey(SYS_HKEY hKey, int IsChange, USE Use) {
  std::string Path;
  char acFile[4096];
  if (hKey == NULL) {
    return 1;
  }
  int Root = _RootOf(hKey, &Path);
  if (IsChange && Path.empty()) {
    return SYS_ERROR_ACCESS_DENIED; /* values live in keys, not in the roots */
  }
  if (_GetRootFile(Root, acFile, sizeof(acFile)) != 0) {
    return SYS_ERROR_PATH_NOT_FOUND;
  }
  _StoreLock Lock(acFile);
  RegStore Store;
  int IsWhole;
  int Loaded = _LoadStore(acFile, &Store, &IsWhole);
  if (Loaded != 0) {
    return Loaded;
  }
  auto It = Store.find(_Lower(Path));
  if (It == Store.end()) {
    return SYS_ERROR_FILE_NOT_FOUND; /* the key was deleted meanwhile */
  }
  if (IsChange && !IsWhole) {
    return SYS_ERROR_BADDB;
  }
  return Use(acFile, Store, It->second);
}

int SYS_REG_QueryValue(SYS_HKEY hKey, const char* sName, U32* pType, void* pData, U32* pNumBytes) {
  return _WithStoredKey(hKey, 0, [&](const char* sFile, RegStore& Store, RegKey& Key) {
    RegValue* pValue = _FindValue(&Key, sName);
    if (pValue == NULL) {
      return SYS_ERROR_FILE_NOT_FOUND;
    }
    if (pType) {
      *pType = pValue->Type;
    }
    if (pData == NULL) {
      return 0;
    }
    if (pNumBytes == NULL) {
      return SYS_ERROR_INVALID_PARAMETER;
    }
    U32 Len = (U32)pValue->Data.size();
    if (Len > *pNumBytes) {
      *pNumBytes = Len;
      return SYS_ERROR_MORE_DATA;
    }
    if (Len) {
      memcpy(pData, pValue->Data.data(), Len);
    }
    *pNumBytes = Len;
    return 0;
  });
}

/* Sets the values of aNew, or deletes the value sDelete, in one read and
 * one write of the store: all of them or, refused, none. */
static int _Change(SYS_HKEY hKey, const std::vector<RegValue>& aNew, const char* sDelete) {
  return _WithStoredKey(hKey, 1, [&](const char* sFile, RegStore& Store, RegKey& Key) {
    for (const RegValue& New : aNew) {
      RegValue* pOld = _FindValue(&Key, New.Name.c_str());
      if (pOld) {
        *pOld = New;
      } else {
        Key.Values.push_back(New);
      }
    }
    if (sDelete) {
      RegValue* pOld = _FindValue(&Key, sDelete);
      if (pOld == NULL) {
        return SYS_ERROR_FILE_NOT_FOUND;
      }
      Key.Values.erase(Key.Values.begin() + (pOld - Key.Values.data()));
    }
    return _SaveStore(sFile, Store);
  });
}

int SYS_REG_SetValues(SYS_HKEY hKey, const SYS_REG_VALUE* paValue, unsigned NumValues) {
  if (hKey == NULL) {
    return 1;
  }
  if (paValue == NULL && NumValues) {
    return SYS_ERROR_INVALID_PARAMETER;
  }
  std::vector<RegValue> aNew;
  size_t NumBytes = 0;
  for (unsigned i = 0; i < NumValues; i++) {
    const SYS_REG_VALUE* p = &paValue[i];
    if (p->pData == NULL && p->NumBytes) {
      return SYS_ERROR_INVALID_PARAMETER;
    }
    NumBytes += p->NumBytes;
    if (NumBytes > _STORE_MAX_SIZE) {
      return SYS_ERROR_NO_SYSTEM_RESOURCES; /* taken in memory for nothing */
    }
    RegValue Value;
    Value.Name = p->sName ? p->sName : "";
    Value.Type = p->Type;
    Value.Data.assign((const U8*)p->pData, (const U8*)p->pData + p->NumBytes);
    aNew.push_back(std::move(Value));
  }
  return _Change(hKey, aNew, NULL);
}

int SYS_REG_SetValue(SYS_HKEY hKey, const char* sName, U32 Type, const void* pData, U32 NumBytes) {
  SYS_REG_VALUE Value = {sName, Type, pData, NumBytes};
  return SYS_REG_SetValues(hKey, &Value, 1);
}

int SYS_REG_DeleteValue(SYS_HKEY hKey, const char* sName) {
  return _Change(hKey, std::vector<RegValue>(), sName ? sName : "");
}

const char* SYS_REG_GetErrorText(int Error) {
  switch (Error) {
  case SYS_ERROR_BADDB:
    return "The registry store holds lines it cannot read, and is not written over";
  case SYS_ERROR_NO_SYSTEM_RESOURCES:
    return "The registry store has no room for it";
  case SYS_ERROR_INVALID_NAME:
    return "A name with a line break cannot be stored";
  default:
    return NULL;
  }
}

/*********************************************************************
 * System version
 */
SYS_WINVER SYS_GetWindowsVersion(void) {
  static const struct {
    const char* sVersion;
    SYS_WINVER Code;
  } _aVersion[] = {{"11.0", SYS_WINVER_11},  {"10.0", SYS_WINVER_10}, {"6.3", SYS_WINVER_8_1},
                   {"6.2", SYS_WINVER_8},    {"6.1", SYS_WINVER_7},   {"6.0", SYS_WINVER_VISTA},
                   {"5.2", SYS_WINVER_2003}, {"5.1", SYS_WINVER_XP},  {"5.0", SYS_WINVER_2000}};
  char acVersion[64];
  char acBuild[32];
  U32 Type;
  U32 NumBytes;
  SYS_HKEY hKey =
      SYS_REG_OpenKey(SYS_HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  if (hKey == NULL) {
    return SYS_WINVER_UNKNOWN;
  }
  memset(acVersion, 0, sizeof(acVersion));
  NumBytes = sizeof(acVersion) - 1;
  if (SYS_REG_QueryValue(hKey, "CurrentVersion", &Type, acVersion, &NumBytes) != 0) {
    SYS_REG_CloseKey(hKey);
    return SYS_WINVER_UNKNOWN;
  }
  /* Later systems still say 6.3 here and carry their real number in
   * separate values. */
  if (UTIL_CompareStringNoCase(acVersion, "6.3") == 0 &&
      SYS_REG_QueryValue(hKey, "CurrentMajorVersionNumber", &Type, NULL, NULL) == 0) {
    memset(acBuild, 0, sizeof(acBuild));
    NumBytes = sizeof(acBuild) - 1;
    U32 U;
    if (SYS_REG_QueryValue(hKey, "CurrentBuildNumber", &Type, acBuild, &NumBytes) == 0 &&
        UTIL_ParseU32(acBuild, &U) == 0 && U >= 22000) {
      UTIL_CopyString(acVersion, "11.0", sizeof(acVersion));
    } else {
      UTIL_CopyString(acVersion, "10.0", sizeof(acVersion));
    }
  }
  SYS_REG_CloseKey(hKey);
  for (unsigned i = 0; i < sizeof(_aVersion) / sizeof(_aVersion[0]); i++) {
    if (UTIL_CompareStringNoCase(acVersion, _aVersion[i].sVersion) == 0) {
      return _aVersion[i].Code;
    }
  }
  return SYS_WINVER_UNKNOWN;
}
