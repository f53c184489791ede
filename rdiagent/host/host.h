/*
 * HOST: what the agent learns about the RDI host that loaded it.
 *
 * Some hosts (executables whose name begins with "RVD" or "TVS") want an
 * agent that looks like a multi-ICE server with an APC controller, and keep
 * their target configuration in a tree of their own configuration library.
 * That library belongs to the host: the agent only uses it when the host has
 * already loaded it, and looks each function up on every call.
 *
 * Also here: the status window's options in the registry store.
 */
#ifndef RDIAGENT_HOST_H
#define RDIAGENT_HOST_H

#include "util/util.h"

/* The file name without folder and extension ("/opt/x/RVDhost.exe" -> "RVDhost"). */
void HOST_GetBaseName(const char* sPath, char* sBuffer, unsigned BufferSize);
/* The running executable's base name, from /proc/self/exe; "" when unknown. */
void HOST_GetExeName(char* sBuffer, unsigned BufferSize);
/* 1 when a base name begins with "RVD" or "TVS", whatever the case. */
int HOST_IsRVDName(const char* sBaseName);
/* HOST_IsRVDName of the running executable. */
int HOST_Detect(void);

/* The host's configuration library, as this platform names its file. */
#define TOOLCONF_LIB_NAME "toolconf"

/* A function of the configuration library when the host has loaded it; NULL otherwise. */
void* _GetToolConfFunc(const char* sName);
/* Forwarders: 0 or NULL when the library or the function is missing. */
int ToolConf_Add(void* pNode, const char* sKeyValue);
int ToolConf_Update(void* pNode, const char* sKeyValue);
int ToolConf_AddChild(void* pNode, const char* sName);
int ToolConf_AddTagged(void* pNode, const char* sTag, const char* sValue);
void* ToolConf_Child(void* pNode, const char* sName);

/* The agent's entries in the host's tree; nothing unless IsRVDHost. */
void TOOLCONF_AddTargetProcessor(void* pNode, int IsRVDHost);
void TOOLCONF_SetControllerOptions(void* pNode, int IsRVDHost);

/* Status window options, DWORD values under HKEY_CURRENT_USER\<RegKey>. */
typedef struct {
  int StayOnTop;
  int StartMinimized;
  int LogWriteReg;
  int LogReadReg;
} STATUS_OPTIONS;
void STATUS_SetDefaultOptions(STATUS_OPTIONS* p);
/* Defaults, then each value read; a missing value is written with its default. */
void STATUS_LoadOptions(const char* sRegKey, STATUS_OPTIONS* p);
/* All four values; 0 or the store's error. */
int STATUS_SaveOptions(const char* sRegKey, const STATUS_OPTIONS* p);

#endif
