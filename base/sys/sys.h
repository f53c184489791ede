/*
 * SYS: the operating-system layer of the Trovik tools.
 *
 * Everything the tools need from the system goes through here: locks,
 * events, named threads and time; files, directories, paths, the registry
 * and the system version; dynamic libraries; message boxes; the heap.
 * The tools were designed on Windows, so results, flags and error codes
 * keep their Windows meaning (lock waits give 0 or 258, SYS_GetLastError
 * gives Windows error numbers); this file maps them onto POSIX.
 *
 * Results: 0 success, negative failure, unless a function says otherwise.
 * No start-up call is needed; time bases and tables are set on first use.
 */
#ifndef SYS_SYS_H
#define SYS_SYS_H

#include "util/util.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*********************************************************************
 * Calling conventions. The probe DLL's TROVIK_ exports and thread entries
 * use the callee-cleanup convention on 32-bit x86; elsewhere there is only
 * one convention and the macros are empty.
 */
#if defined(__i386__)
#define SYS_STDCALL __attribute__((stdcall))
#define SYS_CDECL __attribute__((cdecl))
#else
#define SYS_STDCALL
#define SYS_CDECL
#endif

/*********************************************************************
 * Errors: Windows error numbers, as the callers' message tables know them.
 */
#define SYS_ERROR_SUCCESS 0
#define SYS_ERROR_FILE_NOT_FOUND 2
#define SYS_ERROR_PATH_NOT_FOUND 3
#define SYS_ERROR_ACCESS_DENIED 5
#define SYS_ERROR_INVALID_HANDLE 6
#define SYS_ERROR_NOT_ENOUGH_MEMORY 8
#define SYS_ERROR_INVALID_DATA 13
#define SYS_ERROR_INVALID_DRIVE 15
#define SYS_ERROR_WRITE_PROTECT 19
#define SYS_ERROR_SHARING_VIOLATION 32
#define SYS_ERROR_FILE_EXISTS 80
#define SYS_ERROR_INVALID_PARAMETER 87
#define SYS_ERROR_DISK_FULL 112
#define SYS_ERROR_INVALID_NAME 123
#define SYS_ERROR_DIR_NOT_EMPTY 145
#define SYS_ERROR_ALREADY_EXISTS 183
#define SYS_ERROR_FILENAME_EXCED_RANGE 206
#define SYS_ERROR_FILE_TOO_LARGE 223 /* past the file size the process may write */
#define SYS_ERROR_MORE_DATA 234
#define SYS_ERROR_NO_SYSTEM_RESOURCES 1450 /* the registry store has no room for it */
#define SYS_ERROR_BADDB 1009               /* the registry store holds a line it cannot read */
#define SYS_ERROR_TIMEOUT 1460             /* a wait's bound passed */
/* The layer's own, with the bit the system leaves to applications: a path
 * that names a pipe, a device or a socket where a file on a disk is meant. */
#define SYS_ERROR_NOT_A_FILE 0x20000001u
/* A file that another put in place of the one a replacement began on. */
#define SYS_ERROR_FILE_REPLACED 0x20000002u

/* The calling thread's last error, set by every SYS function that fails. */
U32 SYS_GetLastError(void);
void SYS_SetLastError(U32 Error);

/*********************************************************************
 * Locks, events, threads and time
 */
#define SYS_WAIT_OBJECT_0 0
#define SYS_WAIT_TIMEOUT 258
#define SYS_WAIT_FAILED 0xFFFFFFFFu
#define SYS_INFINITE 0xFFFFFFFFu

/* A lock: a process-local critical section (no name) or a named lock that
 * excludes across processes. Both are recursive for the owning thread. A
 * named lock whose owner process died is taken as if released. */
typedef struct SYS_MUTEX_INFO* SYS_MUTEX;
/* An event or a thread; NULL means none. */
typedef void* SYS_HANDLE;
typedef int(SYS_STDCALL* SYS_THREAD_FUNC)(void* pContext);

#define SYS_THREAD_FLAG_SUSPENDED 1u /* created suspended; runs after SYS_THREAD_Resume */

SYS_MUTEX SYS_MUTEX_Create(const char* sName);
void SYS_MUTEX_Delete(SYS_MUTEX* ppMutex);
int SYS_MUTEX_Lock(SYS_MUTEX pMutex, U32 TimeoutMs); /* 0 taken, 258 time-out passed */
void SYS_MUTEX_Unlock(SYS_MUTEX pMutex);

SYS_HANDLE SYS_EVENT_Create(int ManualReset, int InitialState);
void SYS_EVENT_Set(SYS_HANDLE hEvent);
void SYS_EVENT_Reset(SYS_HANDLE hEvent);
/* Waits for an event or for a thread to end: 0 signalled, 258 time-out. */
int SYS_EVENT_Wait(SYS_HANDLE hObject, U32 TimeoutMs);
void SYS_CloseHandle(SYS_HANDLE h);

SYS_HANDLE SYS_THREAD_Create(SYS_THREAD_FUNC pfFunc, void* pContext, U64* pThreadId,
                             const char* sName, U32 Flags);
int SYS_THREAD_Resume(SYS_HANDLE hThread);
/* Names a thread (at most 63 characters are kept); 0 or -1. */
int SYS_THREAD_SetName(SYS_HANDLE hThread, const char* sName);
/* The name given to a thread of this layer; empty when none. */
void SYS_THREAD_GetName(SYS_HANDLE hThread, char* sBuffer, unsigned BufferSize);
/* The thread function's result once it has ended; -1 while it runs. */
int SYS_THREAD_GetExitCode(SYS_HANDLE hThread, int* pExitCode);
U64 SYS_THREAD_GetCurrentId(void);
/* A process's or thread's start time (field 22 of its /proc stat line,
 * clock ticks since the boot) from the line sStat, and its state letter
 * in *pState (pState may be NULL); 0 where the line has none. Calls only
 * what a signal handler may call. */
unsigned long long SYS_ParseStatStartTime(const char* sStat, char* pState);
void SYS_Sleep(U32 Ms);

U64 SYS_TIME_GetTicks(void); /* monotonic ticks since the first call; the first call gives 0 */
U64 SYS_TIME_TicksToUs(U64 Ticks);
U64 SYS_TIME_GetUsSince(U64 Ticks);
U32 SYS_TIME_GetMs(void); /* milliseconds since the first call, wrapping at 2^32 */

/*********************************************************************
 * Files
 */
typedef intptr_t SYS_FILE_HANDLE;
#define SYS_FILE_INVALID_HANDLE ((SYS_FILE_HANDLE)-1)

typedef U32 SYS_FILE_FLAGS;
#define SYS_FILE_READ 0x01u
#define SYS_FILE_WRITE 0x02u
#define SYS_FILE_SHARE_READ 0x04u
#define SYS_FILE_SHARE_WRITE 0x08u
#define SYS_FILE_CREATE 0x10u
#define SYS_FILE_TRUNCATE 0x20u
#define SYS_FILE_APPEND 0x40u
#define SYS_FILE_EXCLUSIVE 0x80u
#define SYS_FILE_SHARE_DELETE 0x100u
#define SYS_FILE_OVERLAPPED 0x200u
#define SYS_FILE_BACKUP_SEMANTICS 0x400u
/* Only a file on a disk opens; anything else (a pipe, a device) fails with
 * SYS_ERROR_ACCESS_DENIED at once, where opening a pipe would wait for its
 * other end. */
#define SYS_FILE_DISK_ONLY 0x800u

/* Attribute bits of SYS_FILE_GetAttributes. */
#define SYS_FILE_ATTRIBUTE_READONLY 0x01u
#define SYS_FILE_ATTRIBUTE_DIRECTORY 0x10u
#define SYS_FILE_ATTRIBUTE_ARCHIVE 0x20u
#define SYS_FILE_ATTRIBUTE_NORMAL 0x80u
#define SYS_FILE_INVALID_ATTRIBUTES 0xFFFFFFFFu

typedef struct {
  U16 Year;
  U16 Month; /* 1..12 */
  U16 Day;
  U16 Hour;
  U16 Minute;
  U16 Second;
  U16 Millisecond;
} SYS_DATE_TIME;

/*
 * Opening. Sharing is kept among the opens of these tools through advisory
 * whole-file locks: an open that shares neither reading nor writing holds
 * the file exclusively, one that shares reading only holds it shared, one
 * that shares writing holds nothing. An open that conflicts fails with
 * SYS_ERROR_SHARING_VIOLATION and is retried Retries times, DelayMs apart.
 */
SYS_FILE_HANDLE SYS_FILE_OpenEx(const char* sName, SYS_FILE_FLAGS Flags, U32 Retries, U32 DelayMs);
SYS_FILE_HANDLE SYS_FILE_Open(const char* sName, SYS_FILE_FLAGS Flags);
/* Opens a file a user named, to read it: as SYS_FILE_OpenEx, but a named
 * pipe or a device is opened without waiting for a writer or a carrier,
 * and anything but a regular file (a directory too) is refused with
 * SYS_ERROR_NOT_A_FILE, so a reader never blocks on what it cannot read. */
SYS_FILE_HANDLE SYS_FILE_OpenToRead(const char* sName, SYS_FILE_FLAGS Flags, U32 Retries,
                                    U32 DelayMs);
/* Why reading sPath failed with the last error Error, where the reason is
 * the kind of file: "Not a regular file but a named pipe" (a directory, a
 * device, a socket); NULL for any other error. No final punctuation. */
const char* SYS_FILE_GetReadReason(const char* sPath, U32 Error);
/* Why opening sPath to read it failed with the last error Error, always a
 * text: its kind as SYS_FILE_GetReadReason names it, else "File not found",
 * "Link to a missing file", "Path not found", "Access is denied", ... or
 * "System error <n>". No final punctuation. */
const char* SYS_FILE_GetOpenReason(const char* sPath, U32 Error);
/* 1 when sPath is a symbolic link, wherever (or nowhere) it leads. */
int SYS_FILE_IsLink(const char* sPath);
/* Creates the file's folder first when Flags hold SYS_FILE_CREATE. */
SYS_FILE_HANDLE SYS_FILE_OpenCreatePath(const char* sName, SYS_FILE_FLAGS Flags);
void SYS_FILE_Close(SYS_FILE_HANDLE hFile);
int SYS_FILE_Read(SYS_FILE_HANDLE hFile, void* pBuffer, U32 NumBytes); /* bytes, 0 at end, -1 */
int SYS_FILE_Write(SYS_FILE_HANDLE hFile, const void* pData, U32 NumBytes); /* bytes or -1 */
int SYS_FILE_Flush(SYS_FILE_HANDLE hFile);                        /* to the disk; 0 or -1 */
int SYS_FILE_Seek(SYS_FILE_HANDLE hFile, I64 Offset, int Whence); /* SEEK_SET etc.; 0 or -1 */
U32 SYS_FILE_GetSize(SYS_FILE_HANDLE hFile);   /* low 32 bits, all ones on failure */
I64 SYS_FILE_GetSize64(SYS_FILE_HANDLE hFile); /* -1 on failure */
/* What an open handle reads from: a file on a disk, a character device (a
 * console, the null device) or a pipe; unknown on failure. */
#define SYS_FILE_TYPE_UNKNOWN 0
#define SYS_FILE_TYPE_DISK 1
#define SYS_FILE_TYPE_CHAR 2
#define SYS_FILE_TYPE_PIPE 3
int SYS_FILE_GetType(SYS_FILE_HANDLE hFile);
int SYS_FILE_GetTime(SYS_FILE_HANDLE hFile, SYS_DATE_TIME* pLastAccess, SYS_DATE_TIME* pLastWrite);
U32 SYS_FILE_GetAttributes(const char* sPath);
int SYS_FILE_Exists(const char* sPath); /* 1 for an existing entry that is not a directory */
/* 1 when the file carries the read-only attribute and the calling user may
 * read it: a write denied to it was denied because it is read only. 0 for a
 * file the user may not even read (its reason is the denied access), a
 * directory and a missing path. */
int SYS_FILE_IsReadOnly(const char* sPath);
int SYS_FILE_Delete(const char* sPath);
/* Replaces sTo by sFrom in one step (readers see the old or the new file). */
int SYS_FILE_Rename(const char* sFrom, const char* sTo);
void SYS_GetSystemTime(SYS_DATE_TIME* pTime); /* now, UTC */

/*
 * Replacing a file's contents as one step: SYS_FILE_ReplaceBegin, then
 * SYS_FILE_ReplaceWrite as often as needed, then SYS_FILE_ReplaceCommit (or
 * SYS_FILE_ReplaceAbort, which leaves everything as it was).
 *
 * The new contents go to a file of their own, created beside the target
 * under a name no existing entry has (the name fits the folder however long
 * the target's is); the commit puts it in the target's place, so readers and
 * a failure at any point see the old or the whole new file. Until then the
 * new file is readable and writable by the user alone; the commit gives it
 * the old one's access rights and, where the system lets the user, its
 * owner (a file that is new gets what the user's mask allows). A target
 * that is a symbolic link has the file it leads to replaced, the link
 * stays, as far as the system itself follows links: another user's link in
 * a folder anyone may write with the sticky bit (as /tmp) is refused with
 * SYS_ERROR_ACCESS_DENIED. A target the user may not write, or that carries
 * the read-only attribute, is refused so at the begin, as is a folder; a
 * pipe, a device or a socket with SYS_ERROR_NOT_A_FILE.
 * Where the folder takes no new file (or, in a folder with the sticky bit,
 * no renaming over another owner's file) but the target may be written, the
 * contents are prepared whole in the temporary folder ($TMPDIR, else /tmp)
 * and the commit writes them over the target itself: only into the file
 * seen at the begin, opened without following a link, and only while its
 * name still leads to it (else SYS_ERROR_FILE_REPLACED, and nothing is
 * written). The signals another process sends to end this one wait until
 * that write is done; only an I/O error during it can leave it damaged.
 *
 * Every failure sets the last error; a failure in the temporary folder gets
 * a reason that names that folder (SYS_FILE_GetWriteReason). A write past
 * the process's file-size limit fails with SYS_ERROR_FILE_TOO_LARGE before
 * it is made, so the limit's signal is never sent for it. After a failed
 * begin or commit nothing of the replacement is left on the disk, and
 * neither is it when a signal ends a program that took its signals
 * (SYS_TakeTerminationSignals): the new files still pending are removed
 * before the signal takes its course. A library a host loads takes no
 * signal: a host killed during a replacement may keep its new file. The new
 * file is locked (flock) while it is written, and the system lets go of
 * that lock however its writer ends: the next SYS_FILE_LockSave of the
 * target removes such files once no writer holds them.
 */
typedef struct SYS_FILE_REPLACE_INFO* SYS_FILE_REPLACE;

SYS_FILE_REPLACE SYS_FILE_ReplaceBegin(const char* sPath); /* NULL on failure */
/* Appends to the new contents. Pieces are gathered and written in blocks,
 * so a line at a time costs no system call each; a failure may show at a
 * later write, the flush or the commit, and sticks. 0 or -1. */
int SYS_FILE_ReplaceWrite(SYS_FILE_REPLACE pRep, const void* pData, U32 NumBytes);
/* Writes what has been gathered: 0, or -1 when a write of the contents
 * failed (the commit would then refuse). */
int SYS_FILE_ReplaceFlush(SYS_FILE_REPLACE pRep);
/* Puts the contents in the target's place; 0 or -1. Frees pRep either way. */
int SYS_FILE_ReplaceCommit(SYS_FILE_REPLACE pRep);
/* Drops the contents; the target stays as it was. Frees pRep; NULL is fine. */
void SYS_FILE_ReplaceAbort(SYS_FILE_REPLACE pRep);
/* The whole contents in one call: begin, write, commit. 0 or -1. */
int SYS_FILE_ReplaceContents(const char* sPath, const void* pData, U32 NumBytes);

/*
 * A save lock: what the processes that save one file by reading it, changing
 * it and writing it back share, held from the read to the commit of the
 * replacement. A second save waits for the first and then reads what the
 * first wrote, so neither loses the other's change. The file itself cannot
 * carry the lock, since a replacement puts a new file in its place: the lock
 * is a file beside it, "<name>.lock", locked with flock. It is there while
 * the lock is held and removed at the unlock; one its holder left when it
 * died is free (the system drops a dead holder's lock), and the next save
 * takes it over. Where no lock file can be made beside the file (a folder
 * that takes no new file), one named after the file in this user's lock
 * folder stands in. The path is taken as the system resolves it, so a link
 * and the file it leads to share one lock. Once taken, the new files that
 * replacements of the file left beside it when their process was killed
 * (SYS_FILE_ReplaceBegin's, whose writer no longer runs) are removed; a
 * running writer's, in any process, is not.
 * SYS_FILE_LockSave waits up to TimeoutMs (0: one try; SYS_INFINITE: no
 * bound) and gives NULL when it could not take the lock: SYS_ERROR_TIMEOUT
 * while another holds it, else the error that kept the lock file from
 * being made. Not recursive: a second take in one process waits as another
 * process's does.
 */
typedef struct SYS_FILE_SAVE_LOCK_INFO* SYS_FILE_SAVE_LOCK;
SYS_FILE_SAVE_LOCK SYS_FILE_LockSave(const char* sPath, U32 TimeoutMs);
void SYS_FILE_UnlockSave(SYS_FILE_SAVE_LOCK pLock); /* NULL is fine */

/* Why writing sPath failed with the last error Error, for the reasons every
 * tool names alike: "File has read only attribute" (access was denied to a
 * file the user may read that carries the attribute), "Not a regular file",
 * "Disk full", "File too large"; NULL for any other error, which each tool
 * names in its own words. A replacement's own failures have their reasons
 * too: "File was replaced while it was written", a failure in the temporary
 * folder that names it ("Disk full in the temporary folder /tmp"), and
 * another user's link in a shared folder. No final punctuation: the tool
 * adds its own. */
const char* SYS_FILE_GetWriteReason(const char* sPath, U32 Error);

/*********************************************************************
 * Directories and folders
 */
#define SYS_MAX_PATH 260

/* Creates the directory and every missing parent; 0 when the directory
 * exists afterwards, -1 otherwise (also for an existing file). */
int SYS_CreateDirRecursive(const char* sPath);
/* The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config)
 * followed by "/Kelvane", created when missing. */
int SYS_GetAppDataDir(char* sBuffer, unsigned BufferSize);
void SYS_GetModuleFileName(char* sBuffer, unsigned BufferSize); /* the executable */
void SYS_GetModuleDir(char* sBuffer, unsigned BufferSize);      /* its folder, with a final '/' */
/* Where a tool keeps its logs: the executable's folder when a file can be
 * made there, else the application-data folder; ends with '/'. 0 or -1. */
int SYS_GetWorkDir(char* sBuffer, unsigned BufferSize);

/*********************************************************************
 * Paths. Both '\' and '/' are read as separators; composed paths use '/'.
 */
int SYS_PATH_Split(const char* sPath, char* sDrive, unsigned DriveSize, char* sDir,
                   unsigned DirSize, char* sName, unsigned NameSize, char* sExt, unsigned ExtSize);
void SYS_PATH_Make(char* sBuffer, unsigned BufferSize, const char* sDrive, const char* sDir,
                   const char* sName, const char* sExt);
void SYS_PATH_GetExtension(const char* sPath, char* sBuffer, unsigned BufferSize);
void SYS_PATH_GetBaseName(const char* sPath, char* sBuffer, unsigned BufferSize);
void SYS_PATH_Combine(const char* sBase, const char* sRel, char* sBuffer, unsigned BufferSize);
/* 1 for a path that does not depend on a current folder: "/..", "\\..",
 * or one holding a drive ':'. */
int SYS_PATH_IsAbsolute(const char* sPath);

/*********************************************************************
 * Registry: a small file-backed store of keys and typed values.
 *
 * The two roots are files: HKEY_CURRENT_USER is
 * <SYS_GetAppDataDir>/registry/HKCU.reg, HKEY_LOCAL_MACHINE
 * <SYS_GetAppDataDir>/registry/HKLM.reg. The environment variables
 * KELVANE_REG_HKCU and KELVANE_REG_HKLM, or SYS_REG_SetRootFile, name other
 * files (tests point them into a temporary folder). Key paths take '\' or
 * '/' and compare without regard to case, as the system's do.
 * Results are the system's statuses: 0, SYS_ERROR_FILE_NOT_FOUND for a
 * missing key or value, SYS_ERROR_MORE_DATA when the buffer is too small,
 * SYS_ERROR_NO_SYSTEM_RESOURCES for a change (a value, a new key) that would
 * take the store past the size it is read up to (1 MiB), SYS_ERROR_BADDB
 * for a change to a store that holds a line it cannot read (it is read for
 * the rest, but a write would lose that line), SYS_ERROR_INVALID_NAME for a
 * new key whose path holds a line break, SYS_ERROR_TIMEOUT for a change
 * while another program has held the store's save lock for 10 s (a read
 * takes no lock and never waits). A refused change changes nothing: the
 * store keeps what it had, byte for byte. Blanks around a line and a UTF-8
 * mark at the start of the file (an editor's) are read as nothing; a change
 * writes the store in its own form, the mark kept first.
 */
typedef struct SYS_REG_KEY_INFO* SYS_HKEY;
#define SYS_HKEY_CURRENT_USER ((SYS_HKEY)(uintptr_t)0x80000001u)
#define SYS_HKEY_LOCAL_MACHINE ((SYS_HKEY)(uintptr_t)0x80000002u)

#define SYS_REG_NONE 0u
#define SYS_REG_SZ 1u
#define SYS_REG_BINARY 3u
#define SYS_REG_DWORD 4u

void SYS_REG_SetRootFile(SYS_HKEY hRoot, const char* sFile); /* NULL: back to the default */
SYS_HKEY SYS_REG_CreateKey(SYS_HKEY hParent, const char* sSubKey);
SYS_HKEY SYS_REG_OpenKey(SYS_HKEY hParent, const char* sSubKey); /* NULL when missing */
void SYS_REG_CloseKey(SYS_HKEY hKey);
int SYS_REG_QueryValue(SYS_HKEY hKey, const char* sName, U32* pType, void* pData, U32* pNumBytes);
int SYS_REG_SetValue(SYS_HKEY hKey, const char* sName, U32 Type, const void* pData, U32 NumBytes);
int SYS_REG_DeleteValue(SYS_HKEY hKey, const char* sName);
/* Several values of one key set in one change: all of them, or (refused)
 * none. */
typedef struct {
  const char* sName;
  U32 Type;
  const void* pData;
  U32 NumBytes;
} SYS_REG_VALUE;
int SYS_REG_SetValues(SYS_HKEY hKey, const SYS_REG_VALUE* paValue, unsigned NumValues);
/* The reason a change of the store was refused, for a message; NULL for an
 * error that is no refusal of the store's own. For the last refusal of the
 * calling thread it names the store's file and, for a line it cannot read,
 * the first such line, both by the echo rule (CONSOLE_EchoText), and what
 * to do. No final punctuation. */
const char* SYS_REG_GetErrorText(int Error);

/*********************************************************************
 * System version
 */
typedef enum {
  SYS_WINVER_UNKNOWN = 0x1000,
  SYS_WINVER_2000 = 0x1001, /* "5.0" */
  SYS_WINVER_XP = 0x1002,   /* "5.1" */
  SYS_WINVER_2003 = 0x1003, /* "5.2" */
  SYS_WINVER_VISTA = 0x1004,
  SYS_WINVER_7 = 0x1005,
  SYS_WINVER_8 = 0x1006,
  SYS_WINVER_8_1 = 0x1007,
  SYS_WINVER_10 = 0x1008,
  SYS_WINVER_11 = 0x1009,
} SYS_WINVER;

/* Read from HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows NT\CurrentVersion"
 * of the store above; unknown on a machine that has none. */
SYS_WINVER SYS_GetWindowsVersion(void);

/*********************************************************************
 * Dynamic libraries
 */
typedef void* SYS_MODULE; /* NULL stands for the executable where a module is asked for */

/* A shared library's file name on this platform: "TrovikARM" -> "libTrovikARM.so". */
#define SYS_DLL_FILE_NAME(sBase) "lib" sBase ".so"

SYS_MODULE SYS_LIB_Load(const char* sPath); /* NULL on failure */
/* SYS_LIB_Load that says why it failed: sError holds the loader's reason
 * where the file is there and could not be loaded, and is empty where
 * there is no such file. */
SYS_MODULE SYS_LIB_LoadWithError(const char* sPath, char* sError, unsigned ErrorSize);
void* SYS_LIB_GetProc(SYS_MODULE hModule, const char* sName);
/* The module that holds an address; NULL for the executable or when unknown. */
SYS_MODULE SYS_LIB_GetModuleOfAddress(const void* pAddr);
/* Full path of a module's file (NULL: the executable); 0 or -1. */
int SYS_LIB_GetFileName(SYS_MODULE hModule, char* sBuffer, unsigned BufferSize);

/*********************************************************************
 * Message boxes. Without a hook, the box is written to standard error as
 * "caption: text" and the default button is the answer. GUI programs and
 * tests install a hook that shows the box or records it and answers.
 */
#define SYS_MB_OK 0x0u
#define SYS_MB_OKCANCEL 0x1u
#define SYS_MB_ABORTRETRYIGNORE 0x2u
#define SYS_MB_YESNOCANCEL 0x3u
#define SYS_MB_YESNO 0x4u
#define SYS_MB_RETRYCANCEL 0x5u
#define SYS_MB_ICONERROR 0x10u
#define SYS_MB_ICONQUESTION 0x20u
#define SYS_MB_ICONWARNING 0x30u
#define SYS_MB_ICONINFORMATION 0x40u
#define SYS_MB_DEFBUTTON1 0x000u
#define SYS_MB_DEFBUTTON2 0x100u
#define SYS_MB_DEFBUTTON3 0x200u
#define SYS_MB_TASKMODAL 0x2000u
#define SYS_MB_SETFOREGROUND 0x10000u
#define SYS_MB_TOPMOST 0x40000u

#define SYS_IDOK 1
#define SYS_IDCANCEL 2
#define SYS_IDABORT 3
#define SYS_IDRETRY 4
#define SYS_IDIGNORE 5
#define SYS_IDYES 6
#define SYS_IDNO 7

typedef int (*SYS_MSGBOX_HOOK)(void* pContext, const char* sText, const char* sCaption, U32 Style);

int SYS_MessageBox(void* hOwner, const char* sText, const char* sCaption, U32 Style);
/* Installs a hook (NULL: back to standard error); returns the previous one. */
SYS_MSGBOX_HOOK SYS_MessageBoxSetHook(SYS_MSGBOX_HOOK pfHook, void* pContext);
/* The hook installed now (NULL: none) and its context. */
SYS_MSGBOX_HOOK SYS_MessageBoxGetHook(void** ppContext);
/* The answer a box of this style gives when nobody clicks: its default button. */
int SYS_MessageBoxGetDefaultAnswer(U32 Style);

/*********************************************************************
 * Heap. Every block of the tools comes from here; running out shows a box
 * and gives NULL. Heap-debug mode frames each block with a header and a
 * 32-byte guard and checks both when the block is freed.
 */
#define SYS_MEM_SIGNATURE 0xDEADBEEFu
#define SYS_MEM_GUARD_SIZE 32
#define SYS_MEM_GUARD_BYTE 0xCE

typedef struct SYS_MEM_BLOCK {
  U32 NumBytes;                /* size the caller asked for */
  U32 Signature;               /* SYS_MEM_SIGNATURE */
  const char* sDescription;    /* the caller's constant text; not copied */
  struct SYS_MEM_BLOCK* pNext; /* next older live block */
  struct SYS_MEM_BLOCK* pPrev; /* next newer live block */
} SYS_MEM_BLOCK;

void* SYS_MEM_Alloc(size_t NumBytes);
void* SYS_MEM_AllocEx(size_t NumBytes, const char* sDescription);
/* As SYS_MEM_AllocEx, the block filled with zeros; a large block comes
 * zeroed from the system, so its pages are only touched when first used. */
void* SYS_MEM_AllocZeroedEx(size_t NumBytes, const char* sDescription);
void* SYS_MEM_Realloc(void* p, size_t NumBytes);
void SYS_MEM_Free(void* p);
/* 0 when intact (also for NULL), -1 after a warning box. */
int _SYS_MEM_CheckBlock(SYS_MEM_BLOCK* pHeader);
/* Heap-debug switch, off by default. Switch it only while no block is live. */
void SYS_MEM_SetDebugMode(int OnOff);
int SYS_MEM_GetDebugMode(void);

/*********************************************************************
 * Console and shell
 */
int SYS_Getch(void); /* one key from the console without echo; -1 at the end of input */
/* Opens a document or URL with the desktop's handler ("xdg-open", or the
 * program named by KELVANE_SHELL_OPEN) and returns without waiting for it:
 * 0 when the handler was started, -1 when it could not be. */
int SYS_ShellOpen(const char* sWhat);
/* How the opener ended, called on the thread that reaps it: its exit status
 * (0 to 255), or minus the number of the signal that ended it. */
typedef void (*SYS_SHELL_OPEN_END)(void* pContext, int Status);
/* As SYS_ShellOpen; pfOnEnd (may be NULL) is told when the opener ends, at
 * any time after the return, also after the caller stopped caring: its
 * context has to live as long as the process. */
int SYS_ShellOpenEx(const char* sWhat, SYS_SHELL_OPEN_END pfOnEnd, void* pContext);

/*********************************************************************
 * Console control events: SIGINT is Ctrl+C, SIGHUP closing the console,
 * SIGTERM shut-down. The handler runs inside the signal: it may only set
 * flags (plain words or lock-free atomics) and give 1 (handled); 0 lets the
 * signal end the process as without a handler. NULL removes it. 0 or -1.
 */
#define SYS_CTRL_C_EVENT 0u
#define SYS_CTRL_BREAK_EVENT 1u
#define SYS_CTRL_CLOSE_EVENT 2u
#define SYS_CTRL_LOGOFF_EVENT 5u
#define SYS_CTRL_SHUTDOWN_EVENT 6u

typedef int (*SYS_CTRL_HANDLER)(U32 Event);

int SYS_SetConsoleCtrlHandler(SYS_CTRL_HANDLER pfHandler);

/* Takes the signals a program is ended by, where it left them to their
 * default, so that the files it was replacing are removed before the signal
 * ends it as it would have (a core file where it leaves one); a signal that
 * arrives while a file is being written over waits until that is done. The
 * file-size limit's signal is caught: a write past it fails instead. Called
 * once by a program's main before it starts any thread; never by a library
 * that a host loads, which leaves the host's signals alone. */
void SYS_TakeTerminationSignals(void);

#ifdef __cplusplus
}
#endif

#endif
