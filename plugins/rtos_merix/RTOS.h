// RTOS-awareness plug-in interface: what a GDB server hands to a plug-in that
// shows the tasks of a real-time operating system as GDB threads, and the
// twelve functions the plug-in exports to it.
//
// The host loads the plug-in at run time, finds the exports by name and calls
// them from one thread, in this order: RTOS_GetVersion, RTOS_Init (with the
// core id), RTOS_GetSymbols (the host fills in the symbol addresses), then on
// every halt RTOS_UpdateThreads followed by any of the queries.
//
// Both records below cross the boundary between host and plug-in, so their
// layout is part of the interface: on a 32-bit build every slot is 4 bytes;
// on a 64-bit build only the pointer slots widen. The asserts at the end pin
// both forms down.
//
// The header needs only the freestanding C headers, so a 32-bit compile of it
// alone is enough to check the 32-bit layout.
#ifndef RTOS_H
#define RTOS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define RTOS_API __declspec(dllexport)
#else
#define RTOS_API __attribute__((visibility("default")))
#endif

// Version the plug-in reports through RTOS_GetVersion (1.00).
#define RTOS_PLUGIN_VERSION 100

// Text buffer the host passes to RTOS_GetThreadDisplay.
#define RTOS_DISPLAY_BUF_SIZE 256

// Function table of the host. Target addresses are 32 bits wide; every read
// goes to the halted target through the host's probe connection.
typedef struct RTOS_HOST_API {
  void (*pfFree)(void* p);                        // Frees what pfAlloc returned
  void* (*pfAlloc)(unsigned NumBytes);            // NULL when out of memory
  void* (*pfRealloc)(void* p, unsigned NumBytes); // Not used by the Merix plug-in
  void (*pfLogOutf)(const char* sFormat, ...);    // Not used
  void (*pfDebugOutf)(const char* sFormat, ...);  // Not used
  void (*pfWarnOutf)(const char* sFormat, ...);   // Not used
  void (*pfErrorOutf)(const char* sFormat, ...);  // printf-style; shown to the user
  // Returns the number of bytes read from the start of the range (0 when
  // nothing could be read).
  int (*pfReadMem)(uint32_t Addr, char* pData, unsigned NumBytes);
  // The single-item reads return 0 on success, else the host's error code.
  int (*pfReadU8)(uint32_t Addr, uint8_t* pData);
  int (*pfReadU16)(uint32_t Addr, uint16_t* pData); // Not used
  int (*pfReadU32)(uint32_t Addr, uint32_t* pData);
  // Target writes: not used, the plug-in never changes the target.
  int (*pfWriteMem)(uint32_t Addr, const char* pData, unsigned NumBytes);
  void (*pfWriteU8)(uint32_t Addr, uint8_t Data);
  void (*pfWriteU16)(uint32_t Addr, uint16_t Data);
  void (*pfWriteU32)(uint32_t Addr, uint32_t Data);
  // Values from bytes in the target's byte order; only the 32-bit one is used.
  uint32_t (*pfLoad16TE)(const uint8_t* p);
  uint32_t (*pfLoad24TE)(const uint8_t* p);
  uint32_t (*pfLoad32TE)(const uint8_t* p);
} RTOS_HOST_API;

// One symbol the plug-in needs; the host fills in Address (0: not found).
// The table ends with a row whose name is NULL.
typedef struct RTOS_SYMBOL_ENTRY {
  const char* sName;
  int IsOptional;   // 0: the plug-in cannot work without it
  uint32_t Address; // Filled in by the host
} RTOS_SYMBOL_ENTRY;

RTOS_API int RTOS_GetVersion(void);
// Returns 1 when the plug-in supports the core, else 0.
RTOS_API int RTOS_Init(const RTOS_HOST_API* pAPI, uint32_t Core);
RTOS_API RTOS_SYMBOL_ENTRY* RTOS_GetSymbols(void);
// Walks the task list of the halted target. 0 on success, else a negative
// value or the host's error code; after a failure there are no threads.
RTOS_API int RTOS_UpdateThreads(void);
RTOS_API uint32_t RTOS_GetNumThreads(void);
RTOS_API uint32_t RTOS_GetCurrentThreadId(void);
// Returns 0 for an index outside the list.
RTOS_API uint32_t RTOS_GetThreadId(uint32_t Index);
// pDisplay holds RTOS_DISPLAY_BUF_SIZE bytes; returns the text's length.
RTOS_API int RTOS_GetThreadDisplay(char* pDisplay, uint32_t ThreadId);
// Writes one register of a suspended task as hexadecimal digits in target
// byte order (8 digits, 16 for a D register). Returns 0, or -1 when the host
// is to use the live registers of the core.
RTOS_API int RTOS_GetThreadReg(char* pHexRegVal, uint32_t RegIndex, uint32_t ThreadId);
// Not supported: all three return -1.
RTOS_API int RTOS_GetThreadRegList(char* pHexRegList, uint32_t ThreadId);
RTOS_API int RTOS_SetThreadReg(char* pHexRegVal, uint32_t RegIndex, uint32_t ThreadId);
RTOS_API int RTOS_SetThreadRegList(char* pHexRegList, uint32_t ThreadId);

#ifdef __cplusplus
} // extern "C"

#define RTOS_PTR_SLOT_ ((sizeof(void*) == 4) ? 4u : 8u)
static_assert(sizeof(void*) == 4 || sizeof(void*) == 8, "32- or 64-bit hosts only");
// The plug-in relies on these slots being where the host puts them.
static_assert(offsetof(RTOS_HOST_API, pfFree) == 0 * RTOS_PTR_SLOT_);
static_assert(offsetof(RTOS_HOST_API, pfAlloc) == 1 * RTOS_PTR_SLOT_);
static_assert(offsetof(RTOS_HOST_API, pfErrorOutf) == 6 * RTOS_PTR_SLOT_);
static_assert(offsetof(RTOS_HOST_API, pfReadMem) == 7 * RTOS_PTR_SLOT_);
static_assert(offsetof(RTOS_HOST_API, pfReadU8) == 8 * RTOS_PTR_SLOT_);
static_assert(offsetof(RTOS_HOST_API, pfReadU32) == 10 * RTOS_PTR_SLOT_);
static_assert(offsetof(RTOS_HOST_API, pfLoad32TE) == 17 * RTOS_PTR_SLOT_);
static_assert(sizeof(RTOS_HOST_API) == 18 * RTOS_PTR_SLOT_);
static_assert(sizeof(void*) != 4 || offsetof(RTOS_HOST_API, pfErrorOutf) == 24);
static_assert(sizeof(void*) != 4 || offsetof(RTOS_HOST_API, pfLoad32TE) == 68);
static_assert(offsetof(RTOS_SYMBOL_ENTRY, IsOptional) == RTOS_PTR_SLOT_);
static_assert(offsetof(RTOS_SYMBOL_ENTRY, Address) == RTOS_PTR_SLOT_ + 4);
static_assert(sizeof(RTOS_SYMBOL_ENTRY) == RTOS_PTR_SLOT_ + 8);
#undef RTOS_PTR_SLOT_
#endif // __cplusplus

#endif // RTOS_H
