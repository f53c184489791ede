// VSR sampling and the HXT terminal channel. Until they are built these
// answer like a probe without the features.
#include "trovik_sim.h"

using sim::trovik::Call;

namespace {
constexpr int kNotSupported = -4;
} // namespace

TROVIK_SIM_EXPORT int TROVIK_VSR_GetCaps(void* pCaps) {
  Call c("TROVIK_VSR_GetCaps", pCaps);
  return c.ret(-1);
}
TROVIK_SIM_EXPORT int TROVIK_VSR_Start(const void* paDesc, U32 NumDescs, U32 PeriodUs, U32 Flags) {
  Call c("TROVIK_VSR_Start", paDesc, NumDescs, PeriodUs, Flags);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT int TROVIK_VSR_Read(U8* pBuffer, U32 BufferSize) {
  Call c("TROVIK_VSR_Read", pBuffer, BufferSize);
  return c.ret(-1);
}
TROVIK_SIM_EXPORT int TROVIK_VSR_Stop(void) {
  Call c("TROVIK_VSR_Stop");
  return c.ret(-1);
}
TROVIK_SIM_EXPORT int TROVIK_HXTERMINAL_Control(U32 Cmd, void* pData) {
  Call c("TROVIK_HXTERMINAL_Control", Cmd, pData);
  return c.ret(-1);
}
TROVIK_SIM_EXPORT int TROVIK_HXTERMINAL_Read(U32 ChannelIndex, char* pBuffer, U32 BufferSize) {
  Call c("TROVIK_HXTERMINAL_Read", ChannelIndex, pBuffer, BufferSize);
  return c.ret(-1);
}
