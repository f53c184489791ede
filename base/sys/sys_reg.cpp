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
 * file that replaces the old one, under the file's save lock so that
 * processes that write at the same time do not lose each other's values; a
 * read takes no lock. A file with a line this reader does not keep (one it
 * cannot parse, a comment, a value before any key) is read for what it
 * holds but never written over: a change would lose that line. Lines are
 * read as an editor may leave them: blanks around a line and a UTF-8 mark
 * at the start of the file are no part of them.
 */
#include "sys/sys_int.h"

#include "console/console.h"

#include <algorithm>
#include <errno.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <new>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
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

std::mutex _Mutex;          /* guards the root files set */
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

/* What a read of the store found besides its keys. */
struct StoreRead {
  int IsWhole;         /* every line kept (blank lines and the store's first line aside) */
  int HasMark;         /* the file starts with a UTF-8 byte order mark */
  unsigned BadLine;    /* the first line not kept, from 1; 0 for none */
  std::string BadText; /* that line as it stands, without its line end */
};

static int _IsBlank(char c) {
  return c == ' ' || c == '\t';
}

/* The whole file into *pText: 0, or the error. Without a lock: a change
 * replaces the store in one step, so what is read is the old store or the
 * new one. Where a folder takes no new file the store is written over in
 * place instead; a read that saw the file change meanwhile is made again. */
static int _ReadFile(const char* sFile, std::string* pText) {
  for (int Try = 0;; Try++) {
    pText->clear();
    int Fd = open(sFile, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0) {
      if (errno == ENOENT) {
        return 0;
      }
      _SYS_SetErrorFromErrno(errno, sFile);
      return (int)SYS_GetLastError();
    }
    struct stat Before, After;
    if (fstat(Fd, &Before) != 0 || !S_ISREG(Before.st_mode)) {
      close(Fd);
      return (int)SYS_ERROR_NOT_A_FILE;
    }
    if (Before.st_size > _STORE_MAX_SIZE) {
      close(Fd);
      return (int)SYS_ERROR_INVALID_DATA;
    }
    /* A file that grows past the bound while it is read is refused too. */
    char ac[16384];
    ssize_t n;
    while ((n = read(Fd, ac, sizeof(ac))) != 0) {
      if (n < 0) {
        if (errno == EINTR) {
          continue;
        }
        int Errno = errno;
        close(Fd);
        _SYS_SetErrorFromErrno(Errno, sFile);
        return (int)SYS_GetLastError();
      }
      if (pText->size() + (size_t)n > _STORE_MAX_SIZE) {
        close(Fd);
        pText->clear();
        return (int)SYS_ERROR_INVALID_DATA;
      }
      pText->append(ac, (size_t)n);
    }
    int IsSame = fstat(Fd, &After) == 0 && After.st_size == Before.st_size &&
                 After.st_mtim.tv_sec == Before.st_mtim.tv_sec &&
                 After.st_mtim.tv_nsec == Before.st_mtim.tv_nsec;
    close(Fd);
    if (IsSame || Try == 2) {
      return 0;
    }
  }
}

/* Lines that cannot be read are skipped, so one damaged line loses only
 * itself to a reader; pRead->IsWhole tells whether every line was kept, and
 * a store that was not read whole is not written over. A line is read as
 * the settings files are: the blanks around it are no part of it, and a
 * UTF-8 mark at the start of the file (an editor's) is read as nothing.
 * 0, with an empty store for a missing file; else the error, and the caller
 * neither reads nor writes the store: a named pipe in its place held every
 * access for ever, and a file of gigabytes took its size in memory at every
 * access. */
static int _LoadStore(const char* sFile, RegStore* pStore, StoreRead* pRead) {
  pStore->clear();
  pRead->IsWhole = 1;
  pRead->HasMark = 0;
  pRead->BadLine = 0;
  pRead->BadText.clear();
  std::string Text;
  int r = _ReadFile(sFile, &Text);
  if (r != 0) {
    return r;
  }
  RegKey* pKey = NULL;
  size_t Pos = 0;
  if (Text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    pRead->HasMark = 1;
    Pos = 3;
  }
  for (unsigned LineNo = 1; Pos < Text.size(); LineNo++) {
    size_t End = Text.find('\n', Pos);
    size_t Next = End == std::string::npos ? Text.size() : End + 1;
    if (End == std::string::npos) {
      End = Text.size();
    } else if (End > Pos && Text[End - 1] == '\r') {
      End--; /* a CR belongs to the line end after it */
    }
    /* A CR alone, or a NUL, is no part of a line the store writes. */
    int IsKept = 1;
    std::string Line = Text.substr(Pos, End - Pos);
    if (Line.find_first_of(std::string("\0\r", 2)) != std::string::npos) {
      IsKept = 0;
      Line.erase(
          std::remove_if(Line.begin(), Line.end(), [](char c) { return c == 0 || c == '\r'; }),
          Line.end());
    }
    size_t First = 0, Last = Line.size();
    while (First < Last && _IsBlank(Line[First])) {
      First++;
    }
    while (Last > First && _IsBlank(Line[Last - 1])) {
      Last--;
    }
    Line = Line.substr(First, Last - First);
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
    } else if (!Line.empty() && !(LineNo == 1 && Line == _acHeader)) {
      IsKept = 0;
    }
    if (!IsKept && pRead->IsWhole) {
      pRead->IsWhole = 0;
      pRead->BadLine = LineNo;
      pRead->BadText = Text.substr(Pos, End - Pos);
    }
    Pos = Next;
  }
  return 0;
}

/* A store that would be larger than it is read up to is not written: its
 * next read would refuse it whole, and every key of the root, InstallPath
 * among them, would be lost with it. The change is refused and the store
 * keeps what it had. */
static int _SaveStore(const char* sFile, const RegStore& Store, const StoreRead& Read) {
  /* An editor's mark stays first, as in the settings files. */
  std::string Text = std::string(Read.HasMark ? "\xEF\xBB\xBF" : "") + _acHeader + "\n";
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

/* How long a change waits for another program's change of the store: as
 * long as a save waits for a settings file. */
U32 _SYS_REG_LockWaitMs = 10000;

/* The last refusal of a change on this thread, in words that name the
 * store's file: SYS_REG_GetErrorText gives it for its error. */
static thread_local struct {
  U32 Error;
  char acText[3 * CONSOLE_ECHO_SIZE];
} _Refusal;

static int _Refuse(U32 Error, const char* sFile, const StoreRead* pRead) {
  char acFile[CONSOLE_ECHO_SIZE], acLine[CONSOLE_ECHO_SIZE];
  CONSOLE_EchoText(acFile, sizeof(acFile), sFile);
  _Refusal.Error = Error;
  switch (Error) {
  case SYS_ERROR_BADDB:
    CONSOLE_EchoBytes(acLine, sizeof(acLine), pRead->BadText.data(), pRead->BadText.size());
    UTIL_snprintf(_Refusal.acText, sizeof(_Refusal.acText),
                  "The registry store holds lines it cannot read, and is not written over: "
                  "[%s] line %u reads [%s]. Mend or remove that line in a text editor, then "
                  "try again",
                  acFile, pRead->BadLine, acLine);
    break;
  case SYS_ERROR_NO_SYSTEM_RESOURCES:
    UTIL_snprintf(_Refusal.acText, sizeof(_Refusal.acText),
                  "The registry store has no room for it: [%s] holds %u bytes at most", acFile,
                  (unsigned)_STORE_MAX_SIZE);
    break;
  case SYS_ERROR_TIMEOUT:
    UTIL_snprintf(_Refusal.acText, sizeof(_Refusal.acText),
                  "Another program has been changing the registry store [%s] for more than "
                  "%u.%u s. Nothing was saved: try again once it is done",
                  acFile, _SYS_REG_LockWaitMs / 1000, _SYS_REG_LockWaitMs % 1000 / 100);
    break;
  default:
    _Refusal.acText[0] = 0;
    break;
  }
  return (int)Error;
}

/* The save lock of the store, for the length of one read-modify-write:
 * processes (and threads) that change the store at once keep each other's
 * values. Readers take none, so a program that holds it for good (stopped
 * in a debugger) holds up no read, and a change waits for it no longer
 * than a save of a settings file does. */
class _StoreLock {
public:
  _StoreLock(const char* sFile) : _pLock(NULL), _Error(0) {
    _Refusal.Error = 0;
    /* The lock goes beside the store, whose folder is made first: one made
     * in the user's lock folder while the folder was missing would be
     * another lock than the next change's. */
    char acDir[4096];
    UTIL_CopyString(acDir, sFile, sizeof(acDir));
    char* pSep = strrchr(acDir, '/');
    if (pSep && pSep != acDir) {
      *pSep = 0;
      SYS_CreateDirRecursive(acDir);
    }
    _pLock = SYS_FILE_LockSave(sFile, _SYS_REG_LockWaitMs);
    /* Where no lock file can be made at all the store is still replaced
     * in one step; only another program's change holds this one off. */
    if (_pLock == NULL && SYS_GetLastError() == SYS_ERROR_TIMEOUT) {
      _Error = (U32)_Refuse(SYS_ERROR_TIMEOUT, sFile, NULL);
    }
  }
  ~_StoreLock() { SYS_FILE_UnlockSave(_pLock); }
  /* 0, or SYS_ERROR_TIMEOUT while another program held it all the time. */
  U32 Error() const { return _Error; }

private:
  SYS_FILE_SAVE_LOCK _pLock;
  U32 _Error;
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
  /* A key that is there is opened without the lock: a program that holds
   * it holds up no one who only reads. */
  RegStore Store;
  StoreRead Read;
  int Loaded = _LoadStore(acFile, &Store, &Read);
  if (Loaded != 0) {
    SYS_SetLastError((U32)Loaded);
    return NULL;
  }
  if (Store.find(_Lower(Path)) == Store.end()) {
    if (!Create) {
      SYS_SetLastError(SYS_ERROR_FILE_NOT_FOUND);
      return NULL;
    }
    _StoreLock Lock(acFile);
    if (Lock.Error() != 0) {
      SYS_SetLastError(Lock.Error());
      return NULL;
    }
    Loaded = _LoadStore(acFile, &Store, &Read);
    if (Loaded != 0) {
      SYS_SetLastError((U32)Loaded);
      return NULL;
    }
    if (Store.find(_Lower(Path)) == Store.end()) {
      if (!Read.IsWhole) {
        SYS_SetLastError((U32)_Refuse(SYS_ERROR_BADDB, acFile, &Read));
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
      int r = _SaveStore(acFile, Store, Read);
      if (r != 0) {
        SYS_SetLastError(r == SYS_ERROR_NO_SYSTEM_RESOURCES ? (U32)_Refuse((U32)r, acFile, NULL)
                                                            : (U32)r);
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

/* Finds the stored key hKey names and hands it to Use(sFile, Store, Key,
 * Read) with the store loaded; for a change (IsChange) under the store's
 * lock, so that what Use saves is based on what it read. The roots
 * themselves take no change, and a store that was not read whole is not
 * written over. */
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
  RegStore Store;
  StoreRead Read;
  if (!IsChange) {
    int Loaded = _LoadStore(acFile, &Store, &Read);
    if (Loaded != 0) {
      return Loaded;
    }
    auto It = Store.find(_Lower(Path));
    if (It == Store.end()) {
      return SYS_ERROR_FILE_NOT_FOUND; /* the key was deleted meanwhile */
    }
    return Use(acFile, Store, It->second, Read);
  }
  _StoreLock Lock(acFile);
  if (Lock.Error() != 0) {
    return (int)Lock.Error();
  }
  int Loaded = _LoadStore(acFile, &Store, &Read);
  if (Loaded != 0) {
    return Loaded;
  }
  auto It = Store.find(_Lower(Path));
  if (It == Store.end()) {
    return SYS_ERROR_FILE_NOT_FOUND;
  }
  if (!Read.IsWhole) {
    return _Refuse(SYS_ERROR_BADDB, acFile, &Read);
  }
  return Use(acFile, Store, It->second, Read);
}

int SYS_REG_QueryValue(SYS_HKEY hKey, const char* sName, U32* pType, void* pData, U32* pNumBytes) {
  return _WithStoredKey(hKey, 0, [&](const char*, RegStore&, RegKey& Key, const StoreRead&) {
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
  return _WithStoredKey(
      hKey, 1, [&](const char* sFile, RegStore& Store, RegKey& Key, const StoreRead& Read) {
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
        int r = _SaveStore(sFile, Store, Read);
        return r == SYS_ERROR_NO_SYSTEM_RESOURCES ? _Refuse((U32)r, sFile, NULL) : r;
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
  if (_Refusal.acText[0] && (int)_Refusal.Error == Error) {
    return _Refusal.acText;
  }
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
