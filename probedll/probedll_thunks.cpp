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

static void* _Bind(int Slot, const char* sName) {
  void* pFunc = __atomic_load_n(&_Api.apFunc[Slot], __ATOMIC_ACQUIRE);
  if (pFunc == NULL) {
    pFunc = PROBEDLL_GetFunc(sName);
    if (pFunc) {
      __atomic_store_n(&_Api.apFunc[Slot], pFunc, __ATOMIC_RELEASE);
    }
  }
  return pFunc;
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
