/*
 * Semihosting: the target's SWI calls served on the host.
 *
 * Files the target names are opened inside the semihosting folder (the
 * host's working folder when the agent opened): absolute names, ".." and
 * links that lead out of it are refused by the kernel (RESOLVE_BENEATH).
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "agent.h"

#define _MAX_FILES 64
#define _CHUNK 65536u /* host buffer for SYS_WRITE and SYS_READ */
#define _NAME_MAX 200

static FILE* _apFile[_MAX_FILES]; /* handle = index + 1 */

/* A console line the host gave that the target's memory did not take: the
 * next console read gets it before the host is asked again, as bytes of a
 * file stay in the file. The line's characters only, no terminator. */
static struct {
  char* p;
  U32 Len;
} _Console;

static void _ForgetConsoleLine(void) {
  SYS_MEM_Free(_Console.p);
  _Console.p = NULL;
  _Console.Len = 0;
}

// What the current call took from the host: given back when the probe does
// not write the call's result, since the target never learns of it. The
// console characters go before the kept line, the bytes read stay in the
// file, and a file opened is closed.
static struct {
  char* pConsole;
  U32 ConsoleLen;
  FILE* pFile;
  U32 FileRead;
  U32 Opened; // the handle, 0: none
} _Took;

// The first n characters of the kept line went to the target.
static void _TakeConsoleChars(U32 n) {
  _Console.Len -= n;
  memmove(_Console.p, _Console.p + n, _Console.Len);
  if (_Console.Len == 0)
    _ForgetConsoleLine();
}

// Characters the target did not get go before the kept line, its next
// console input.
static void _KeepConsoleChars(const char* p, U32 n) {
  char* pLine = (char*)SYS_MEM_AllocEx(n + _Console.Len, "Semihosting console line");
  if (pLine == NULL)
    return;
  memcpy(pLine, p, n);
  if (_Console.Len)
    memcpy(pLine + n, _Console.p, _Console.Len);
  SYS_MEM_Free(_Console.p);
  _Console.p = pLine;
  _Console.Len += n;
}

static void _GiveBack(void) {
  if (_Took.ConsoleLen)
    _KeepConsoleChars(_Took.pConsole, _Took.ConsoleLen);
  if (_Took.pFile && _Took.FileRead)
    fseeko(_Took.pFile, -(off_t)_Took.FileRead, SEEK_CUR);
  if (_Took.Opened) {
    fclose(_apFile[_Took.Opened - 1]);
    _apFile[_Took.Opened - 1] = NULL;
  }
}

static void _ForgetTook(void) {
  SYS_MEM_Free(_Took.pConsole);
  memset(&_Took, 0, sizeof(_Took));
}

void SEMIHOST_BindFolder(void) {
  if (AGENT_Globals.SemiDirFd >= 0)
    close(AGENT_Globals.SemiDirFd);
  AGENT_Globals.SemiDirFd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

void SEMIHOST_CloseAll(void) {
  for (FILE*& f : _apFile)
    if (f) {
      fclose(f);
      f = NULL;
    }
  _ForgetConsoleLine();
  // The next agent open takes the folder again: a host that unloads the
  // agent between sessions would keep a descriptor for each.
  if (AGENT_Globals.SemiDirFd >= 0)
    close(AGENT_Globals.SemiDirFd);
  AGENT_Globals.SemiDirFd = -1;
}

const char* _GetOpenMode(U32 Mode) {
  static const char* const as[] = {"r", "rb", "r+", "r+b", "w", "wb",
                                   "w+", "w+b", "a", "ab", "a+", "a+b"};
  if (Mode < 12)
    return as[Mode];
  AGENT_Error("Semi hosting error: SYS_OPEN: Illegal open mode");
  return "";
}

static FILE* _OpenBeneath(const char* sName, const char* sMode) {
  if (AGENT_Globals.SemiDirFd < 0 || *sMode == 0)
    return NULL;
  int Flags;
  int Plus = strchr(sMode, '+') != NULL;
  switch (sMode[0]) {
  case 'r': Flags = Plus ? O_RDWR : O_RDONLY; break;
  case 'w': Flags = (Plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC; break;
  default: Flags = (Plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
  }
  struct open_how How;
  memset(&How, 0, sizeof(How));
  How.flags = (U64)(Flags | O_CLOEXEC);
  How.mode = (Flags & O_CREAT) ? 0666 : 0;
  How.resolve = RESOLVE_BENEATH;
  // The open never waits: a FIFO would wait for its other end, and the
  // target's call keeps the host from the run loop (and its stop) until it
  // returns. Only a file on a disk is a file to the target.
  How.flags |= O_NONBLOCK | O_NOCTTY;
  int fd = (int)syscall(SYS_openat2, AGENT_Globals.SemiDirFd, sName, &How, sizeof(How));
  if (fd < 0)
    return NULL;
  struct stat St;
  if (fstat(fd, &St) != 0 || !S_ISREG(St.st_mode) ||
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EACCES;
    return NULL;
  }
  FILE* f = fdopen(fd, sMode);
  if (f == NULL)
    close(fd);
  return f;
}

static FILE* _GetFile(U32 Handle) {
  if (Handle == 0 || Handle > _MAX_FILES)
    return NULL;
  return _apFile[Handle - 1];
}

static int _ReadBlock(U32 Addr, U32* pa, U32 n) {
  return probe::TROVIKARM_ReadMemU32(Addr, n, pa, NULL) == (int)n;
}

// 1: written; 0: the probe refused.
static int _SetR0(U32 v) { return probe::TROVIKARM_WriteReg(0, v) == 0; }

static const HOST_OS_INTERFACE* _Host(void) { return AGENT_Globals.pHostIF; }

static void _WriteC(int c) {
  const HOST_OS_INTERFACE* h = _Host();
  if (h && h->pfWriteC)
    h->pfWriteC(h->pHostArg, c);
}

static U32 _Open(U32 Block) {
  U32 a[3];
  if (!_ReadBlock(Block, a, 3))
    return 0xFFFFFFFFu;
  if (a[2] >= _NAME_MAX) {
    AGENT_Error("Semi hosting error: SYS_OPEN: Max. File name size exceeded");
    return 0xFFFFFFFFu;
  }
  char acName[_NAME_MAX + 1];
  memset(acName, 0, sizeof(acName));
  if (probe::TROVIKARM_ReadMem(a[0], a[2], acName) != 0)
    return 0xFFFFFFFFu; // a name not read is no name to open
  acName[a[2]] = 0;
  if (strcmp(acName, ":tt") == 0)
    return AGENT_CONSOLE_HANDLE;
  const char* sMode = _GetOpenMode(a[1]);
  for (U32 i = 0; i < _MAX_FILES; ++i) {
    if (_apFile[i])
      continue;
    _apFile[i] = _OpenBeneath(acName, sMode);
    return _apFile[i] ? i + 1 : 0xFFFFFFFFu;
  }
  return 0xFFFFFFFFu;
}

// The bytes not written, as the target's library expects.
static U32 _Write(U32 Block) {
  U32 a[3];
  if (!_ReadBlock(Block, a, 3))
    return 0xFFFFFFFFu;
  U32 Handle = a[0], Addr = a[1], Left = a[2];
  FILE* f = NULL;
  if (Handle != AGENT_CONSOLE_HANDLE && (f = _GetFile(Handle)) == NULL)
    return 0xFFFFFFFFu;
  if (Left == 0)
    return 0;
  U8* p = (U8*)SYS_MEM_AllocEx(_CHUNK, "Semihosting buffer");
  if (p == NULL)
    return Left;
  while (Left) {
    U32 n = Left < _CHUNK ? Left : _CHUNK;
    if (probe::TROVIKARM_ReadMem(Addr, n, p) != 0)
      break;
    U32 Done;
    if (f) {
      Done = (U32)fwrite(p, 1, n, f);
      fflush(f);
    } else {
      const HOST_OS_INTERFACE* h = _Host();
      int w = (h && h->pfWrite) ? h->pfWrite(h->pHostArg, (const char*)p, (int)n) : 0;
      Done = w < 0 ? 0 : (U32)w > n ? n : (U32)w;
    }
    Left -= Done;
    Addr += Done;
    if (Done < n)
      break;
  }
  SYS_MEM_Free(p);
  return Left;
}

static U32 _Read(U32 Block) {
  U32 a[3];
  if (!_ReadBlock(Block, a, 3))
    return 0xFFFFFFFFu;
  U32 Handle = a[0], Addr = a[1], Len = a[2];
  if (Handle == AGENT_CONSOLE_HANDLE) {
    const HOST_OS_INTERFACE* h = _Host();
    U32 Size = Len < _CHUNK ? Len : _CHUNK;
    char* p = (char*)SYS_MEM_AllocEx(Size + 1, "Semihosting buffer");
    if (p == NULL)
      return 0xFFFFFFFFu;
    memset(p, 0, Size + 1);
    int Kept = _Console.Len != 0;
    if (Kept && Size) {
      // As much as the host would give for this size: the rest stays.
      memcpy(p, _Console.p, _Console.Len < Size - 1 ? _Console.Len : Size - 1);
    } else if (!Kept) {
      AGENT_Globals.ConsoleRead = 1;
      if (h && h->pfGetS && Size)
        h->pfGetS(h->pHostArg, p, (int)Size);
      AGENT_Globals.ConsoleRead = 0;
    }
    U32 i = (U32)strnlen(p, Size);
    U32 n = i + 1 < Size ? i + 1 : Size;
    int Stored = probe::TROVIKARM_WriteMem(Addr, n, p) == 0;
    if (Stored && Kept) {
      _TakeConsoleChars(i);
    } else if (!Stored && !Kept && i) {
      // The host has given the line up; only the agent can keep it now.
      _Console.p = p;
      _Console.Len = i;
      p = NULL;
    }
    if (Stored && i) {
      _Took.pConsole = p;
      _Took.ConsoleLen = i;
      p = NULL;
    }
    SYS_MEM_Free(p);
    return Stored ? Len - i : Len;
  }
  FILE* f = _GetFile(Handle);
  if (f == NULL)
    return 0xFFFFFFFFu;
  U8* p = (U8*)SYS_MEM_AllocEx(_CHUNK, "Semihosting buffer");
  if (p == NULL)
    return 0xFFFFFFFFu;
  U32 Total = 0;
  while (Total < Len) {
    U32 Want = Len - Total < _CHUNK ? Len - Total : _CHUNK;
    U32 Got = (U32)fread(p, 1, Want, f);
    if (Got && probe::TROVIKARM_WriteMem(Addr + Total, Got, p) != 0) {
      // Bytes the target never got stay in the file for its next read.
      fseeko(f, -(off_t)Got, SEEK_CUR);
      break;
    }
    Total += Got;
    if (Got < Want)
      break;
  }
  SYS_MEM_Free(p);
  _Took.pFile = f;
  _Took.FileRead = Total;
  return Len - Total;
}

// A character read takes the kept line's next character first: the host
// gave the line up before this key, and the target reads it in order.
static U32 _ReadC(void) {
  U32 c = 0xFFFFFFFFu;
  const HOST_OS_INTERFACE* h = _Host();
  if (_Console.Len) {
    c = (U8)_Console.p[0];
    _TakeConsoleChars(1);
  } else if (h && h->pfReadC) {
    c = (U32)h->pfReadC(h->pHostArg);
  }
  if (c <= 0xFF) {
    _Took.pConsole = (char*)SYS_MEM_AllocEx(1, "Semihosting console line");
    if (_Took.pConsole) {
      _Took.pConsole[0] = (char)c;
      _Took.ConsoleLen = 1;
    }
  }
  return c;
}

static void _Refused(const char* sText) { AGENT_Error(sText); }

int SEMIHOST_HandleSWI(void) {
  _ForgetTook();
  U32 Op = probe::TROVIKARM_ReadReg(0);
  U32 Block = probe::TROVIKARM_ReadReg(1);
  U32 a[4];
  U32 R0 = 0xFFFFFFFFu;
  switch (Op) {
  case 0x01:
    R0 = _Open(Block);
    if (_GetFile(R0))
      _Took.Opened = R0;
    break;
  case 0x02:
    if (_ReadBlock(Block, a, 1) && a[0] != AGENT_CONSOLE_HANDLE) {
      FILE* f = _GetFile(a[0]);
      if (f) {
        R0 = fclose(f) == 0 ? 0 : 0xFFFFFFFFu;
        _apFile[a[0] - 1] = NULL;
      }
    }
    break;
  case 0x03: {
    U8 c = 0;
    if (probe::TROVIKARM_ReadMemU8(Block, 1, &c, NULL) == 1)
      _WriteC(c);
    break;
  }
  case 0x04: {
    // On to the NUL, however long the text.
    U8 ab[256];
    for (U32 Addr = Block;; Addr += sizeof(ab)) {
      if (probe::TROVIKARM_ReadMem(Addr, sizeof(ab), ab) != 0)
        break;
      size_t i = 0;
      for (; i < sizeof(ab) && ab[i]; ++i)
        _WriteC(ab[i]);
      if (i < sizeof(ab))
        break;
    }
    R0 = 4;
    break;
  }
  case 0x05: R0 = _Write(Block); break;
  case 0x06: R0 = _Read(Block); break;
  case 0x07: R0 = _ReadC(); break;
  case 0x08: R0 = 0; break;
  case 0x09:
    R0 = _ReadBlock(Block, a, 1) ? (a[0] == AGENT_CONSOLE_HANDLE ? 1 : 0) : 0xFFFFFFFFu;
    break;
  case 0x0A:
    // The target's positions are unsigned 32-bit: all of them reach the
    // file, past 2 GiB too.
    if (_ReadBlock(Block, a, 2)) {
      FILE* f = _GetFile(a[0]);
      if (f)
        R0 = fseeko(f, (off_t)a[1], SEEK_SET) == 0 ? 0 : 0xFFFFFFFFu;
    }
    break;
  case 0x0C:
    if (_ReadBlock(Block, a, 1)) {
      FILE* f = _GetFile(a[0]);
      if (f) {
        off_t Pos = ftello(f);
        if (Pos >= 0 && fseeko(f, 0, SEEK_END) == 0) {
          off_t End = ftello(f);
          fseeko(f, Pos, SEEK_SET);
          // A length the target's word cannot hold is no length to it: the
          // low 32 bits would name another size.
          R0 = End >= 0 && (U64)End <= 0xFFFFFFFFu ? (U32)End : 0xFFFFFFFFu;
        }
      }
    }
    break;
  case 0x0D: _Refused("Semi hosting error: SYS_TMPNAM: Declined for security reasons."); break;
  case 0x0E:
    _Refused("Semi hosting error: SYS_REMOVE: Target tries to remove file. Declined for security "
             "reasons.");
    break;
  case 0x0F:
    _Refused("Semi hosting error: SYS_RENAME: Target tries to rename file. Declined for security "
             "reasons.");
    break;
  case 0x10:
    // Counted in milliseconds from the start, whose counter wraps at 2^32:
    // the difference of the two in 10 ms units would jump at the wrap.
    R0 = (SYS_TIME_GetMs() - AGENT_Globals.RunStartTime * 10) / 10;
    break;
  case 0x11: R0 = (U32)time(NULL); break;
  case 0x12:
    _Refused("Semi hosting error: SYS_SYSTEM: Target tries to pass a command to host command "
             "interpreter. Declined for security reasons.");
    break;
  case 0x13: R0 = (U32)errno; break;
  case 0x15:
    if (_ReadBlock(Block, a, 2)) {
      U32 Len = (U32)strlen(AGENT_Globals.acCmdLine);
      if (Len + 1 <= a[1]) {
        probe::TROVIKARM_WriteMem(a[0], Len + 1, AGENT_Globals.acCmdLine);
        probe::TROVIKARM_WriteU32(Block + 4, Len);
        R0 = 0;
      } else {
        AGENT_Error("Semi hosting error: SYS_GET_CMDLINE: Buffer too small.");
      }
    }
    break;
  case 0x16:
    if (_ReadBlock(Block, a, 1)) {
      probe::TROVIKARM_WriteU32(a[0], 0);
      probe::TROVIKARM_WriteU32(a[0] + 4, 0);
      probe::TROVIKARM_WriteU32(a[0] + 8, AGENT_Globals.TopMem);
      probe::TROVIKARM_WriteU32(a[0] + 12, 0);
    }
    R0 = 0x16;
    break;
  case 0x17: return 1;
  case 0x18: return -1;
  case 0x30:
  case 0x31: break;
  default:
    if (!AGENT_Get(AGENT_State.NoUnknownSemiBox)) {
      char ac[1024];
      UTIL_snprintf(ac, sizeof(ac),
                    "Unsupported semihosting functionality (R0 = 0x%.2X).\n\nDo you want to "
                    "suppress this warning next time when this happens ?",
                    Op);
      if (AGENT_WarnBox(NULL, ac, "Warning", SYS_MB_YESNO) == SYS_IDYES)
        AGENT_Set(AGENT_State.NoUnknownSemiBox, 1);
    }
    return 1;
  }
  if (!_SetR0(R0)) {
    // The call is not done for the target: what it took stays for its
    // next call, and the core stays in the SWI rather than go on with R0
    // still the operation.
    _GiveBack();
    _ForgetTook();
    char ac[128];
    UTIL_snprintf(ac, sizeof(ac),
                  "Semi hosting error: Could not write the result of operation 0x%.2X to R0.", Op);
    AGENT_Error(ac);
    return SEMIHOST_NOT_RETURNED;
  }
  _ForgetTook();
  return 0;
}
