/*
 * PROBEDLL: the binding to the Trovik probe DLL.
 *
 * The tools never link against the probe DLL. It is found and loaded at the
 * first call of one of its exports, and each export is bound by name at its
 * own first call: for every export a tool uses there is a thunk with the
 * export's name and signature, so calling code reads as if it were linked.
 *
 * Search order: the folder of the module that holds this code, the folder of
 * the module registered with PROBEDLL_SetModuleHandle (the executable when
 * none is), then the folder named by the registry value "InstallPath" under
 * "Software\Kelvane\Trovik" (or, when that key is missing,
 * "Software\Kelvane\Fendrik"), HKEY_CURRENT_USER before HKEY_LOCAL_MACHINE.
 *
 * A missing DLL or export is reported in a box captioned "Trovik Error" and
 * the thunk returns 0 (false, NULL); the other thunks keep working. A DLL
 * that is there and could not be loaded (no descriptor left, no library)
 * is reported with the loader's reason.
 *
 * Each tool builds with the thunks it uses: the CMake targets
 * probedll_ondara, probedll_rdi, probedll_xvc, probedll_kandrel and
 * probedll_webserver declare and define only their tool's exports;
 * probedll has all of them.
 */
#ifndef PROBEDLL_PROBEDLL_H
#define PROBEDLL_PROBEDLL_H

#include "sys/sys.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The probe DLL's file name on this platform. */
#define PROBEDLL_FILE_NAME SYS_DLL_FILE_NAME("TrovikARM")

/* Registry keys and value that name the install folder. */
#define PROBEDLL_REG_KEY "Software\\Kelvane\\Trovik"
#define PROBEDLL_REG_KEY_ALT "Software\\Kelvane\\Fendrik"
#define PROBEDLL_REG_VALUE "InstallPath"

/* One tool's column of the users of an export in probedll_exports.h. */
#define PROBEDLL_COLUMN_O(o, r, x, k, w) o
#define PROBEDLL_COLUMN_R(o, r, x, k, w) r
#define PROBEDLL_COLUMN_X(o, r, x, k, w) x
#define PROBEDLL_COLUMN_K(o, r, x, k, w) k
#define PROBEDLL_COLUMN_W(o, r, x, k, w) w

/* Which tool this build serves: define one of PROBEDLL_TOOL_ONDARA,
 * PROBEDLL_TOOL_RDI, PROBEDLL_TOOL_XVC, PROBEDLL_TOOL_KANDREL or
 * PROBEDLL_TOOL_WEBSERVER (the probedll_<tool> CMake targets do), or none
 * for every export. PROBEDLL_PICK selects the tool's column of the table. */
#if defined(PROBEDLL_TOOL_ONDARA)
#define PROBEDLL_PICK PROBEDLL_COLUMN_O
#elif defined(PROBEDLL_TOOL_RDI)
#define PROBEDLL_PICK PROBEDLL_COLUMN_R
#elif defined(PROBEDLL_TOOL_XVC)
#define PROBEDLL_PICK PROBEDLL_COLUMN_X
#elif defined(PROBEDLL_TOOL_KANDREL)
#define PROBEDLL_PICK PROBEDLL_COLUMN_K
#elif defined(PROBEDLL_TOOL_WEBSERVER)
#define PROBEDLL_PICK PROBEDLL_COLUMN_W
#else
#define PROBEDLL_PICK(o, r, x, k, w) 1
#endif
/* PROBEDLL_IF(Flag, ...) expands to its rest when Flag is 1. */
#define PROBEDLL_IF(Flag, ...) PROBEDLL_IF_(Flag, __VA_ARGS__)
#define PROBEDLL_IF_(Flag, ...) PROBEDLL_IF_##Flag(__VA_ARGS__)
#define PROBEDLL_IF_1(...) __VA_ARGS__
#define PROBEDLL_IF_0(...)

/* An 8-bit truth value, the result type of the exports that answer yes/no. */
typedef char PROBEDLL_RESULT_BOOL;

/* Text callbacks handed to the DLL: log and error output, one text each. */
typedef void(SYS_STDCALL* TROVIK_LOG_FUNC)(const char* sText);
typedef void(SYS_CDECL* TROVIKARM_LOG_FUNC)(const char* sText);

/* Registers the module whose folder is searched second (NULL: the
 * executable). The RDI agent registers itself. */
void PROBEDLL_SetModuleHandle(SYS_MODULE hModule);
/* 0 when the DLL is (or now is) loaded, 1 when it was found nowhere; with
 * ShowError the "Target DLL ... not found !" box is shown then. */
int PROBEDLL_Load(int ShowError);
/* The address of an export, or NULL after the box that reports it. */
void* PROBEDLL_GetFunc(const char* sName);
/* Binds every export of this build's tool that the loaded DLL has, at
 * once and without a box; nothing while the DLL is not loaded. The number
 * of exports bound. Called on a host's thread (at a connect, say), so that
 * a thread of the tool's own finds its calls bound. */
int PROBEDLL_BindAll(void);
/* 1 once the DLL is loaded; the address of an export of the loaded DLL,
 * or NULL (no load, no box). */
int PROBEDLL_IsLoaded(void);
void* PROBEDLL_FindFunc(const char* sName);
/* For a thread that an unload may wait for, and so may never take the
 * loader's lock (held by the unload), On 1: from now on, a call on this
 * thread of an export not yet bound answers 0 (false, NULL) without
 * loading the DLL or looking the export up, and shows no box. On 0 before
 * the thread ends (its id may be given to another). A few such threads
 * at most. */
void PROBEDLL_NoBindingOnThisThread(int On);
#if !defined(PROBEDLL_TOOL_RDI) && !defined(PROBEDLL_TOOL_XVC) &&                                  \
    !defined(PROBEDLL_TOOL_KANDREL) && !defined(PROBEDLL_TOOL_WEBSERVER)
/* PROBEDLL_Load without a box: 0 loaded, -1 not found (Ondara's). */
int PROBEDLL_TryLoad(void);
#define PROBEDLL_HAS_TRYLOAD 1
#endif

/* One slot per export, in the order of probedll_exports.h. */
enum {
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) PROBEDLL_SLOT_##Name,
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
  PROBEDLL_NUM_EXPORTS
};

/* The cached entry points: a slot is NULL until its export was found. */
typedef struct {
  void* apFunc[PROBEDLL_NUM_EXPORTS];
} PROBEDLL_API;

/* The thunks of this build's tool; a call of another export does not
 * compile. */
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args)                                      \
  PROBEDLL_IF(PROBEDLL_PICK Users, Ret Conv Name Params;)
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT

/* How many exports each tool binds. */
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) +PROBEDLL_COLUMN_O Users
enum {
  PROBEDLL_NUM_ONDARA = 0
#include "probedll_exports.h"
  ,
#undef PROBEDLL_EXPORT
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) +PROBEDLL_COLUMN_R Users
  PROBEDLL_NUM_RDI = 0
#include "probedll_exports.h"
  ,
#undef PROBEDLL_EXPORT
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) +PROBEDLL_COLUMN_X Users
  PROBEDLL_NUM_XVC = 0
#include "probedll_exports.h"
  ,
#undef PROBEDLL_EXPORT
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) +PROBEDLL_COLUMN_K Users
  PROBEDLL_NUM_KANDREL = 0
#include "probedll_exports.h"
  ,
#undef PROBEDLL_EXPORT
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) +PROBEDLL_COLUMN_W Users
  PROBEDLL_NUM_WEBSERVER = 0
#include "probedll_exports.h"
};
#undef PROBEDLL_EXPORT

#ifdef __cplusplus
}
#endif

#endif
