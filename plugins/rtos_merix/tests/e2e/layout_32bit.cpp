// Compiled for a 32-bit target only: the header's asserts check the host table
// and the symbol rows; these pin the offsets a 32-bit host relies on.
#include "RTOS.h"

static_assert(sizeof(void*) == 4, "compile this file for a 32-bit target");
static_assert(offsetof(RTOS_HOST_API, pfAlloc) == 4);
static_assert(offsetof(RTOS_HOST_API, pfErrorOutf) == 24);
static_assert(offsetof(RTOS_HOST_API, pfReadMem) == 28);
static_assert(offsetof(RTOS_HOST_API, pfReadU8) == 32);
static_assert(offsetof(RTOS_HOST_API, pfReadU32) == 40);
static_assert(offsetof(RTOS_HOST_API, pfLoad32TE) == 68);
static_assert(sizeof(RTOS_SYMBOL_ENTRY) == 12);
