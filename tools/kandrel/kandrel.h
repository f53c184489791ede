/*
 * Kandrel: provisions a device in one run. Opens the probe through the
 * probe DLL, selects the target interface and its speed, takes a script
 * file (text that the probe DLL compiles, or an image it compiled before,
 * marked "PCV2"), makes a script instance, registers the key-value
 * settings of the command line with it and runs one named entry point.
 */
#ifndef KANDREL_KANDREL_H
#define KANDREL_KANDREL_H

#include "probedll.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Longest values of -Operation and -ScriptFile; a longer one is refused. */
#define KANDREL_MAX_OPERATION_LEN 127
#define KANDREL_MAX_SCRIPT_PATH_LEN 259
/* The first compile error text is kept in this many bytes. */
#define KANDREL_COMPILE_ERROR_SIZE 128
/* Largest precompiled ("PCV2") image read: an image holds one provisioning
 * script, far smaller, and is read whole into memory. */
#define KANDREL_MAX_IMAGE_SIZE (16u * 1024u * 1024u)

/* Start values of the interface and the speed. */
#define KANDREL_TIF_NONE (-1)
#define KANDREL_SPEED_NONE 0xFFFEu
#define KANDREL_SPEED_ADAPTIVE 0xFFFFu

/* The script functions of the probe DLL, by their TROVIK_GetpFunc index. */
#define KANDREL_FUNC_COMPILE 61
#define KANDREL_FUNC_CREATE_INSTANCE 62
#define KANDREL_FUNC_FREE_INSTANCE 63
#define KANDREL_FUNC_HAS_ENTRY 64
#define KANDREL_FUNC_EXECUTE 65
#define KANDREL_FUNC_SET_CONFIG_VAL 71

/* Callbacks handed to the compile function. */
typedef void(SYS_STDCALL* SCRIPT_TEXT_FUNC)(const char* sText);
typedef void*(SYS_STDCALL* SCRIPT_ALLOC_FUNC)(U32 NumBytes);

/* The record handed to the compile function (61). Its layout is shared with
 * the probe DLL: 20 bytes on a 32-bit host; on a 64-bit host the pointers
 * take 8 bytes and the record 40. */
typedef struct {
  const char* sScriptFile;      /* the script's path */
  SCRIPT_TEXT_FUNC pfErrorOut;  /* compile errors, one text each */
  SCRIPT_ALLOC_FUNC pfAlloc;    /* where the image is allocated */
  void* pImage;                 /* out: the compiled image */
  U32 ImageSize;                /* out: its size in bytes */
} SCRIPT_COMPILE_PARA;

/* The script functions' signatures (callee-cleanup convention, as the
 * TROVIK_ exports). Instances are handles >= 0. */
typedef int(SYS_STDCALL* SCRIPT_COMPILE_FUNC)(SCRIPT_COMPILE_PARA* pPara);
typedef int(SYS_STDCALL* SCRIPT_CREATE_INSTANCE_FUNC)(const void* pImage, U32 NumBytes);
typedef void(SYS_STDCALL* SCRIPT_FREE_INSTANCE_FUNC)(int hInstance);
typedef int(SYS_STDCALL* SCRIPT_HAS_ENTRY_FUNC)(int hInstance, const char* sName);
typedef int(SYS_STDCALL* SCRIPT_EXECUTE_FUNC)(int hInstance, const char* sName, int* pResult,
                                              int Reserved0, int Reserved1);
typedef int(SYS_STDCALL* SCRIPT_SET_CONFIG_VAL_FUNC)(int hInstance, const char* sKey,
                                                     const char* sValue);

/* One -SetConfigVal pair; the list holds the pairs newest first. */
typedef struct CONFIG_VAL_ITEM {
  const char* sKey;
  const char* sValue;
  struct CONFIG_VAL_ITEM* pNext;
} CONFIG_VAL_ITEM;

/* The program's main sequence; returns the exit code (0 success, -1
 * failure). */
int KANDREL_Main(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
