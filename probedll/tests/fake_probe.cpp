// A stand-in for the probe DLL, built twice under probedll/tests: complete
// (full/) and without some exports (partial/, through a version script).
// Every export answers something recognisable; a few check that their
// arguments arrive unchanged.
#include "probedll.h"

#include <stdio.h>
#include <type_traits>
#include <string.h>

namespace {

// One name per entry of probedll_exports.h, in the order the slots follow, so DefaultResult can
// index it by slot.
const char* const kNames[] = {
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args) #Name,
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
};

// Picks the answer by return type: a string answers with the export's own name, a pointer with a
// non-null address, a bool with 1, and anything else with 1000 plus the slot (slot 37 gives 1037).
template <typename Ret> Ret DefaultResult(int slot) {
  const char* name = kNames[slot];
  if constexpr (std::is_same_v<Ret, const char*>) {
    return name;
  } else if constexpr (std::is_same_v<Ret, void*>) {
    return (void*)&DefaultResult<int>;
  } else if constexpr (std::is_same_v<Ret, PROBEDLL_RESULT_BOOL>) {
    return 1;
  } else {
    return (Ret)(1000 + slot);
  }
}

// Exports with their own behaviour specialise this.
template <int Slot> struct Fake {
  template <typename Ret, typename... Args> static Ret Call(Args...) {
    return DefaultResult<Ret>(Slot);
  }
};

template <> struct Fake<PROBEDLL_SLOT_TROVIKARM_WriteU32> {
  // 0x12345678 ^ 0xFFFF0000 gives 0xEDCB5678, so a lost or swapped argument shows.
  template <typename Ret> static Ret Call(U32 addr, U32 data) { return (Ret)(addr ^ data); }
};

template <> struct Fake<PROBEDLL_SLOT_TROVIKARM_SetWP> {
  template <typename Ret> static Ret Call(U32 a, U32 am, U32 d, U32 dm, U32 c, U32 cm) {
    // Each argument has its own weight, so a swapped pair changes the sum: 1..6 give
    // 1+4+9+16+25+36 = 91.
    return (Ret)(a + 2 * am + 3 * d + 4 * dm + 5 * c + 6 * cm);
  }
};

template <> struct Fake<PROBEDLL_SLOT_TROVIK_JTAG_StoreGetRaw> {
  template <typename Ret> static Ret Call(const U8* tdi, U8* tdo, const U8* tms, U32 numBits) {
    // Bits round up to whole bytes: 12 bits cover 2 bytes, F0^FF=0F and 0F^01=0E.
    for (U32 i = 0; i < (numBits + 7) / 8; i++) {
      tdo[i] = (U8)(tdi[i] ^ tms[i]);
    }
    return (Ret)numBits;
  }
};

template <> struct Fake<PROBEDLL_SLOT_TROVIK_OpenEx> {
  template <typename Ret> static Ret Call(TROVIK_LOG_FUNC log, TROVIK_LOG_FUNC error) {
    log("fake log");
    error("fake error");
    return NULL;
  }
};

template <> struct Fake<PROBEDLL_SLOT_TROVIKARM_ExecCommand> {
  template <typename Ret> static Ret Call(const char* in, char* error, int errorSize) {
    // snprintf cuts the text to errorSize, so an 8-byte buffer holds "got:Set".
    snprintf(error, (size_t)errorSize, "got:%s", in);
    return 0;
  }
};

template <> struct Fake<PROBEDLL_SLOT_TROVIK_GetDLLVersion> {
  template <typename Ret> static Ret Call() { return 79610; }
};

} // namespace

// Every export gets its declared signature and hands its arguments unchanged to its slot's Fake.
#define PROBEDLL_EXPORT(Users, Conv, Ret, Name, Params, Args)                                      \
  Ret Conv Name Params {                                                                           \
    return Fake<PROBEDLL_SLOT_##Name>::template Call<Ret> Args;                                    \
  }
#include "probedll_exports.h"
#undef PROBEDLL_EXPORT
