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

#endif
