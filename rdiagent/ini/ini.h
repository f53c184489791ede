/*
 * INI: the settings-file engine of TrovikRDI and Ondara.
 *
 * The whole file is kept as one text image in memory. Keys are read from
 * the image; every write edits the image and writes the whole file back,
 * through a temporary file that then replaces the old one, so an
 * interrupted write never leaves a damaged or half file behind.
 *
 * File format: lines end in CR LF (LF alone is read too). "[Name]" at the
 * start of a line opens a section, which runs to the next line whose first
 * non-blank character is '['. Integers are written "Key = 123", texts
 * Key="text"; reading accepts blanks and tabs around '=' and a sign before
 * the digits. Section names compare with case, key names without.
 *
 * Every write reads the file again first and puts its change into the file
 * as it is then, under the file's save lock (SYS_FILE_LockSave), which the
 * processes sharing the file hold from that read to the file's
 * replacement: a save that comes meanwhile waits, then reads what the first
 * wrote, so two processes saving at once keep both changes. A save that
 * cannot take the lock within INI_SAVE_LOCK_MS is refused and reported,
 * and the file stays as the other left it.
 *
 * Only ASCII or UTF-8 text is read (PARSE_CheckText): a file in UTF-16 or
 * UTF-32, or with the UTF-8 mark twice, is reported and neither read nor
 * written over. A file that cannot be read leaves the image as it was.
 *
 * One engine per process, bound to one file at a time; errors reach the
 * callback given to INI_SetFile as texts. The image holds at most
 * INI_IMAGE_SIZE characters: a larger file is refused, and so is a write
 * that would not fit, leaving file and image as they were.
 */
#ifndef INI_INI_H
#define INI_INI_H

#include "sys/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

#define INI_PATH_SIZE 260    /* bound path, with its NUL */
#define INI_IMAGE_SIZE 30000 /* characters of file text the image holds */
#define INI_LINE_SIZE 2000   /* one key line as written */

/* Load states */
#define INI_STATE_NEVER_LOADED 0
#define INI_STATE_LOADED 1
#define INI_STATE_RELOAD 100   /* load before the next access (path changed, or a load failed) */
#define INI_STATE_INVALID (-1) /* no usable path: every access fails */

typedef void (*INI_ERROR_FUNC)(const char* sText);

typedef struct {
  char acPath[INI_PATH_SIZE];
  char acImage[INI_IMAGE_SIZE + 1]; /* the file text, always terminated */
  int Length;                       /* characters in acImage */
  int LoadState;                    /* INI_STATE_* */
  SYS_MUTEX pLock;                  /* from the first load (or INI_Lock) to INI_OnExit */
  INI_ERROR_FUNC pfError;           /* may be NULL */
} INI_STATE;

/* Binds the engine to a file; a different path makes the next access load
 * it. A path that does not fit INI_PATH_SIZE is refused (accesses fail). */
void INI_SetFile(const char* sPath, INI_ERROR_FUNC pfError);
void INI_GetFileName(char* sBuffer, unsigned BufferSize);

/* 0 found (also after a syntax error, which goes to the callback and leaves
 * *pValue as it was); 1 when the key is missing or the file cannot be
 * loaded. A missing section is added to the image, not to the file. */
int INI_GetInt(const char* sSection, const char* sKey, int* pValue);
/* 0, or -1 when missing, unloadable or malformed (reported). */
int INI_GetString(const char* sSection, const char* sKey, char* sBuffer, int BufferSize);
/* The same reads, telling what they found: INI_KEY_READ the whole value,
 * INI_KEY_MISSING no line for the key (or the file cannot be loaded), and
 * INI_KEY_NOT_WHOLE a line that does not give the whole value (damaged, a
 * NUL byte in it, or a text longer than the buffer takes): reported to the
 * callback, *pValue left as it was and the buffer emptied. */
#define INI_KEY_READ 0
#define INI_KEY_MISSING 1
#define INI_KEY_NOT_WHOLE (-1)
int INI_ReadInt(const char* sSection, const char* sKey, int* pValue);
int INI_ReadString(const char* sSection, const char* sKey, char* sBuffer, int BufferSize);
/* Replaces the key's line by a new first line of the section of the file
 * as it is now (read again under the save lock) and writes it: 0, 1 when
 * the write failed or did not fit (the image then stays as the file has
 * it), -1 when the file cannot be read or its save lock cannot be had. */
int INI_SetInt(const char* sSection, const char* sKey, int Value);
/* As INI_SetInt; a text holding a double quote or a line break cannot be
 * stored and gives 1. */
int INI_SetString(const char* sSection, const char* sKey, const char* sText);

/* Reads the bound file into the image again, for readers that must see
 * what others wrote since: 0, or -1 when it cannot be read (reported; the
 * next access tries again). */
int INI_Reload(void);
/* Several changes as one: INI_BeginChanges takes the file's save lock and
 * reads the file again, so the changes go into the file as it is now (0,
 * or -1 when the lock cannot be had or the file cannot be read: nothing
 * is written then); until INI_EndChanges, which lets go of the lock, the
 * setters change the image only,
 * and other threads' accesses wait. INI_EndChanges(1) writes the file once:
 * 0, or 1 when a change did not fit or the write failed. INI_EndChanges(0),
 * or any failure, leaves image and file as they were before the first
 * change. */
int INI_BeginChanges(void);
int INI_EndChanges(int Keep);

/* How long a save waits for the save lock another process holds. */
#define INI_SAVE_LOCK_MS 10000
/* The save lock alone, for a writer of its own over the same image
 * (Ondara's), which holds INI_Lock around it: INI_BeginSave takes it, 0,
 * or -1 after a report (another process held it past the bound, or no lock
 * file could be made); INI_EndSave lets go of it, telling whether the file
 * was written. Read the file between the two (and put back the sections
 * accesses added, INI_PutBackAddedSections), write it before the end. */
int INI_BeginSave(void);
void INI_EndSave(int IsWritten);
/* Adds the sections that accesses added to the image since the last write
 * (the file lacked them) to an image read again, so the next write puts
 * them into the file as it did before. Hold INI_Lock. */
void INI_PutBackAddedSections(void);
/* The stages of a save, for a test that acts between them: the lock is
 * held by another process and this save is about to wait for it; the file
 * was read again under the lock and the new one is not yet written. */
#define INI_SAVE_WAITING 0
#define INI_SAVE_READ 1
typedef void (*INI_SAVE_HOOK)(int Stage);
/* Installs the hook (NULL: none) and the save lock's bound in ms. */
void INI_SetSaveHook(INI_SAVE_HOOK pfHook, U32 LockWaitMs);
/* Calls the hook, for a writer of its own at its stages. */
void INI_CallSaveHook(int Stage);

/* The line end of the image's first line, CR LF for an image without
 * one: the line end of every line the engine adds, and of those a reader of
 * its own adds (hold INI_Lock). */
const char* INI_GetLineEnd(void);
/* Appends "[Name]" and the line end to the image; the position behind it,
 * or NULL when it does not fit. */
char* INI_AddSection(const char* sName);
void INI_Lock(void);
void INI_Unlock(void);
/* At-exit handler: frees the lock. */
void INI_OnExit(void);
/* The engine's state, for a reader of its own over the same image
 * (Ondara's); hold INI_Lock while using it. */
INI_STATE* INI_GetState(void);

#ifdef __cplusplus
}

/* INI_Lock for a scope: given back however the scope ends, a throw
 * included, or before with Unlock(). Keep() leaves it held past the scope
 * (INI_BeginChanges holds it until INI_EndChanges). */
class INI_LockGuard {
public:
  INI_LockGuard() { INI_Lock(); }
  ~INI_LockGuard() { Unlock(); }
  void Unlock() {
    if (_Held)
      INI_Unlock();
    _Held = false;
  }
  void Keep() { _Held = false; }
  INI_LockGuard(const INI_LockGuard&) = delete;
  INI_LockGuard& operator=(const INI_LockGuard&) = delete;

private:
  bool _Held = true;
};
#endif

#endif
