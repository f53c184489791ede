// The raw exchange with the probe that carries the web tunnel. Until the
// probe's site is built this answers like a probe without it.
#include "trovik_sim.h"

using sim::trovik::Call;

TROVIK_SIM_EXPORT int TROVIKARM_CommunicateEx(const void* pWrite, int NumBytesWrite, void* pRead,
                                              int NumBytesRead, int IsCommand) {
  Call c("TROVIKARM_CommunicateEx", pWrite, NumBytesWrite, pRead, NumBytesRead, IsCommand);
  return c.ret(-1);
}
