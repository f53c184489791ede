/*
 * Module state shared by the files of the application core.
 */
#ifndef APP_APP_PRIVATE_H
#define APP_APP_PRIVATE_H

#include "app.h"
#include "gui_bridge.h"

#include <stdio.h>

/* Jobs with a payload */
typedef struct {
  APP_JOB Job;
  /* One more than a path may have: a path too long comes through too long
   * and is refused where it is opened, instead of cut to another one. */
  char acPath[APP_PATH_SIZE + 1];
  U8 Rematch;
  int* pResult;
  APP_INIT_CALLBACK pfCallback;
} APP_JOB_PATH;

typedef struct {
  APP_JOB Job;
  PROJECT_SETTINGS Settings;
} APP_JOB_SETTINGS;

typedef struct {
  APP_JOB Job;
  APP_STARTUP* pStartup;
  APP_INIT_CALLBACK pfCallback;
} APP_JOB_INIT;

typedef struct {
  APP_JOB Job;
  int Option;
} APP_JOB_OPTION;

/* Action handlers */
int _APP_ExecInit(APP_JOB* pJob);
int _APP_ExecExit(APP_JOB* pJob);
int _APP_ExecCreateProject(APP_JOB* pJob);
int _APP_ExecInitProjSettings(APP_JOB* pJob);
int _APP_ExecParseELFFile(APP_JOB* pJob);
int _APP_ExecRead(APP_JOB* pJob);
int _APP_ExecReadStart(APP_JOB* pJob);
int _APP_ExecReadPause(APP_JOB* pJob);
int _APP_ExecReadStop(APP_JOB* pJob);
int _APP_ExecSaveProject(APP_JOB* pJob);
int _APP_ExecSaveProjectAs(APP_JOB* pJob);
int _APP_ExecOpenProjFile(APP_JOB* pJob);
int _APP_ExecImportRaw(APP_JOB* pJob);
int _APP_ExecCheckELFModifications(APP_JOB* pJob);
int _APP_ExecUpdateProjSettings(APP_JOB* pJob);
int _APP_ExecSetAppStartAction(APP_JOB* pJob);

void _APP_FreeJob(APP_JOB* pJob);
/* The result of a start or resume that the project's own settings refuse
 * (the trigger's variable), the reason shown already. */
#define _APP_START_REFUSED (-10)
/* 1 while a "Reading data" job is queued or running (one read chain). */
void _APP_SetReadChain(int OnOff);
int _APP_GetReadChain(void);
int _APP_GetNumReadJobs(void);

/* Formats into a caller buffer with the C library's formatter ("%g" and the like). */
void _APP_Format(char* sBuffer, size_t Size, const char* sFormat, ...)
    __attribute__((format(printf, 3, 4)));

/* The reason of the thread's last file error as the settings box gives it
 * ("File not found!"), or NULL for an error without one; *pIsReadOnly is 1
 * when a write (IsWrite) was denied to a read-only file the user may read. */
const char* _APP_FileErrorReason(const char* sPath, int IsWrite, int* pIsReadOnly);
/* Says that sWhat ("the list of recent projects") could not be written to
 * the registry, with the reason of the thread's last error. */
void _APP_ShowRegistryError(const char* sWhat);
/* "Could not open ELF file [path]!" and why, from the symbol database's
 * error code (0: none reported). */
void _APP_ELFOpenErrorText(const char* sPath, int Code, char* sBuffer, size_t Size);

/* The HXT-started flag of the session (cleared by the session reset). */
int _APP_IsHXTStarted(void);
void _APP_ResetHXT(void);
void _APP_ResetProbeSession(void);
int _APP_IsExistingSession(void);
void _APP_SetFrozen(int OnOff);
void _APP_WarnNoTimestamp(void);
void _APP_SetTargetRunning(int OnOff);
/* The newest error text the probe DLL reported since the last take ("" for
 * none); taking it clears it. */
void _APP_TakeDLLError(char* sBuffer, unsigned Size);

/* Nodes and texts of a variable tree, freed together with it. Share keeps
 * equal texts once; Add and Alloc keep a text of their own; AllocRecord
 * gives room for a node. NULL when out of memory; Share gives "" for an
 * empty or NULL text. */
typedef struct APP_TREE_POOL APP_TREE_POOL;
APP_TREE_POOL* APP_POOL_Create(void);
void APP_POOL_Free(APP_TREE_POOL* pPool);
const char* APP_POOL_Share(APP_TREE_POOL* pPool, const char* s);
const char* APP_POOL_Add(APP_TREE_POOL* pPool, const char* s);
char* APP_POOL_Alloc(APP_TREE_POOL* pPool, size_t NumBytes);
void* APP_POOL_AllocRecord(APP_TREE_POOL* pPool, size_t NumBytes);
/* A pool for nodes made aside for a moment: texts are not shared, and what
 * was taken after a mark is given back at once. */
APP_TREE_POOL* APP_POOL_CreateScratch(void);
typedef struct {
  void* pBlock;
  size_t Used;
} APP_POOL_MARK;
APP_POOL_MARK APP_POOL_GetMark(APP_TREE_POOL* pPool);
void APP_POOL_Release(APP_TREE_POOL* pPool, APP_POOL_MARK Mark);

#endif
