/*
 * SYS: helpers shared by the files of the module, not part of its interface.
 */
#ifndef SYS_SYS_INT_H
#define SYS_SYS_INT_H

#include "sys/sys.h"

/* Sets the thread's last error from an errno value. For ENOENT the path
 * tells "file not found" (its folder exists) from "path not found". */
void _SYS_SetErrorFromErrno(int Errno, const char* sPath);
/* A NUL-terminated copy of a path with every '\' turned into '/'; NULL when
 * it does not fit (the last error is then SYS_ERROR_FILENAME_EXCED_RANGE). */
char* _SYS_ToNativePath(const char* sPath, char* sBuffer, unsigned BufferSize);

/* Removes the new files of the replacements still pending in this process;
 * safe inside a signal handler. */
void _SYS_RemovePendingReplacements(void);
/* Lets SIGINT, SIGTERM and SIGHUP, where the process left them to their
 * default, remove the pending replacements before they end the process, and
 * catches the file-size limit's signal where it is left to its default, so
 * a write past the limit fails instead. Once per process; later calls do
 * nothing. */
void _SYS_ArmTerminationCleanup(void);

#endif
