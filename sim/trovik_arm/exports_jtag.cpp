// Raw JTAG shifts. Until the TAP chain is modelled this answers like a
// probe that cannot shift.
#include "trovik_sim.h"

using sim::trovik::Call;

TROVIK_SIM_EXPORT int TROVIK_JTAG_StoreGetRaw(const U8* pTDI, U8* pTDO, const U8* pTMS,
                                              U32 NumBits) {
  Call c("TROVIK_JTAG_StoreGetRaw", pTDI, pTDO, pTMS, NumBits);
  return c.ret(-1);
}
