/*
 * PROBEDLL: one thunk per bound export. A thunk looks its export up at its
 * first call, keeps the address in its slot and forwards every call with
 * the caller's arguments and result unchanged; while the export is missing
 * it answers 0 (false, NULL).
 *
 * Built once per tool (PROBEDLL_TOOL_*), so each tool carries the thunks of
 * its own exports only.
 */
#include "probedll.h"

static PROBEDLL_API _Api; /* slots fill once and are never cleared */

static_assert(PROBEDLL_NUM_EXPORTS == 109, "bound exports");
static_assert(PROBEDLL_NUM_ONDARA == 28, "exports of Ondara");
static_assert(PROBEDLL_NUM_RDI == 70, "exports of TrovikRDI");
static_assert(PROBEDLL_NUM_XVC == 21, "exports of TrovikXVCDServer");
static_assert(PROBEDLL_NUM_KANDREL == 5, "exports of Kandrel");
static_assert(PROBEDLL_NUM_WEBSERVER == 8, "exports of TrovikUSBWebServer");

/* The threads that may not take the loader's lock, by id: a few at most.
 * No thread-local storage, which a library loaded late may not be given
 * room for. */
static U64 _aNoBinding[4];

void PROBEDLL_NoBindingOnThisThread(int On) {
  U64 Me = SYS_THREAD_GetCurrentId();
  for (U64& Tid : _aNoBinding) {
    U64 Expected = On ? 0 : Me;
    if (__atomic_compare_exchange_n(&Tid, &Expected, On ? Me : 0, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE) ||
        (On && Expected == Me)) {
      return;
    }
  }
}

static bool _MayBind(void) {
  U64 Me = 0;
  for (const U64& Tid : _aNoBinding) {
    U64 t = __atomic_load_n(&Tid, __ATOMIC_ACQUIRE);
    if (t != 0 && t == (Me ? Me : (Me = SYS_THREAD_GetCurrentId()))) {
      return false;
    }
  }
  return true;
}

static void* _Bind(int Slot, const char* sName) {
  void* pFunc = __atomic_load_n(&_Api.apFunc[Slot], __ATOMIC_ACQUIRE);
  if (pFunc == NULL && _MayBind()) {
    pFunc = PROBEDLL_GetFunc(sName);
    if (pFunc) {
      __atomic_store_n(&_Api.apFunc[Slot], pFunc, __ATOMIC_RELEASE);
    }
  }
  return pFunc;
}

/* This tool's exports, by slot: NULL for another tool's. */
static const char* const _asName[PROBEDLL_NUM_EXPORTS] = {
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) PROBEDLL_PICK Users ? #Name : NULL,
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
};

int PROBEDLL_BindAll(void) {
  if (PROBEDLL_IsLoaded() == 0) {
    return 0;
  }
  int n = 0;
  for (int Slot = 0; Slot < PROBEDLL_NUM_EXPORTS; Slot++) {
    if (_asName[Slot] == NULL) {
      continue;
    }
    void* pFunc = __atomic_load_n(&_Api.apFunc[Slot], __ATOMIC_ACQUIRE);
    if (pFunc == NULL) {
      pFunc = PROBEDLL_FindFunc(_asName[Slot]);
      if (pFunc) {
        __atomic_store_n(&_Api.apFunc[Slot], pFunc, __ATOMIC_RELEASE);
      }
    }
    n += pFunc != NULL;
  }
  return n;
}

/* (Ret)0 is 0, false or NULL, and for a void result a plain return. */
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args)                                      \
  PROBEDLL_IF(                                                                                     \
      PROBEDLL_PICK Users, Ret Conv Name Params {                                                  \
        typedef Ret(Conv* THUNK_FUNC) Params;                                                      \
        THUNK_FUNC pf = (THUNK_FUNC)_Bind(PROBEDLL_SLOT_##Name, #Name);                            \
        if (pf == NULL) {                                                                          \
          return (Ret)0;                                                                           \
        }                                                                                          \
        return pf Args;                                                                            \
      })
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
