/*
 * SYS: helpers shared by the files of the module, not part of its interface.
 */
#ifndef SYS_SYS_INT_H
#define SYS_SYS_INT_H

#include "sys/sys.h"

#include <signal.h>

/* Sets the thread's last error from an errno value. For ENOENT the path
 * tells "file not found" (its folder exists) from "path not found". */
void _SYS_SetErrorFromErrno(int Errno, const char* sPath);
/* A NUL-terminated copy of a path with every '\' turned into '/'; NULL when
 * it does not fit (the last error is then SYS_ERROR_FILENAME_EXCED_RANGE). */
char* _SYS_ToNativePath(const char* sPath, char* sBuffer, unsigned BufferSize);

/* The folder of this user's lock files (made when missing, only this user
 * may write it) in $XDG_RUNTIME_DIR, or with InTmp (or without that
 * variable) in /tmp: 0, or -1 with the last error set. */
int _SYS_GetUserLockDir(char* sBuffer, unsigned BufferSize, int InTmp);

/* Removes the new files of the replacements still pending in this process;
 * safe inside a signal handler. */
void _SYS_RemovePendingReplacements(void);
/* Removes the new files beside sTarget (a native path, links resolved) that
 * replacements of it left when their process was killed: those whose
 * writer no longer runs. For a save that holds the target's save lock. */
void _SYS_RemoveStaleReplacements(const char* sTarget);
/* Holds the signals off that another process may send to end this one,
 * for a step that must not be left half done: where the program took its
 * signals, the handler defers one that comes meanwhile, on any thread (the
 * holding one too, whose syscalls may then see EINTR) into one record of
 * the process; any other handler's signals are blocked on the holding
 * thread. A release while other threads still hold leaves the record to
 * them; the last hold to end sends each kind in it again once, in the order
 * they first came, to the thread that took it, or to the process where that
 * thread cannot take it now (it ended, or it holds the signal off), and
 * returns once each was dealt with or after a bound. Safe to call from a
 * library inside a host: it only changes the thread's own mask. */
void _SYS_HoldSignals(sigset_t* pOld);
void _SYS_ReleaseSignals(const sigset_t* pOld);
/* The signals (bit Sig - 1) that came while a thread held them off, taken
 * by a handler into the record and not yet handled. */
unsigned long long _SYS_DeferredSignals(void);
/* Called at the steps of a replacement a test acts at ("created": the new
 * file beside the target is there, not yet among the pending ones;
 * "written": a block of the new contents went to the disk; "writing over":
 * the first part of them is over the target; "held back": a hold waits for
 * a handler that may end the program; "ending": inside the signal handler,
 * just before it removes the pending files and ends the program;
 * "deferred", "merged": inside the signal handler, as it returns having left
 * a signal to the holder, or merged it with the same one that waits there
 * already); NULL otherwise. */
extern void (*_SYS_pfReplaceStep)(const char* sStep);
/* How long a change of the registry store waits for another program's
 * (10 s, as a save of a settings file); a test makes it short. */
extern U32 _SYS_REG_LockWaitMs;

#endif
