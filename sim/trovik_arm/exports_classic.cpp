// The exports of the classic ARM cores (EmbeddedICE registers, CP15, ETM,
// breakpoint and watchpoint details, trace). A Cortex-M target has none of
// these units: every export answers "not supported".
#include "trovik_sim.h"

using sim::trovik::Call;

namespace {
constexpr int kNotSupported = -1;
} // namespace

TROVIK_SIM_EXPORT int TROVIKARM_CP15_IsPresent(void) {
  Call c("TROVIKARM_CP15_IsPresent");
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_CP15_ReadEx(U32 CRn, U32 CRm, U32 Op1, U32 Op2, U32* pData) {
  Call c("TROVIKARM_CP15_ReadEx", CRn, CRm, Op1, Op2, pData);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT int TROVIKARM_CP15_WriteEx(U32 CRn, U32 CRm, U32 Op1, U32 Op2, U32 Data) {
  Call c("TROVIKARM_CP15_WriteEx", CRn, CRm, Op1, Op2, Data);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT char TROVIKARM_ETM_IsPresent(void) {
  Call c("TROVIKARM_ETM_IsPresent");
  return c.ret(char(0));
}
TROVIK_SIM_EXPORT U32 TROVIKARM_ETM_ReadReg(U32 RegIndex) {
  Call c("TROVIKARM_ETM_ReadReg", RegIndex);
  return c.ret(0u);
}
TROVIK_SIM_EXPORT int TROVIKARM_ETM_WriteReg(U32 RegIndex, U32 Data, int AllowDelay) {
  Call c("TROVIKARM_ETM_WriteReg", RegIndex, Data, AllowDelay);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT U32 TROVIKARM_ReadICEReg(int RegIndex) {
  Call c("TROVIKARM_ReadICEReg", RegIndex);
  return c.ret(0u);
}
TROVIK_SIM_EXPORT int TROVIKARM_WriteICEReg(int RegIndex, U32 Value, int AllowDelay) {
  Call c("TROVIKARM_WriteICEReg", RegIndex, Value, AllowDelay);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT int TROVIKARM_GetBPInfo(int BPHandle) {
  Call c("TROVIKARM_GetBPInfo", BPHandle);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT int TROVIKARM_GetBPInfoEx(int Index, void* pBPInfo) {
  Call c("TROVIKARM_GetBPInfoEx", Index, pBPInfo);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT int TROVIKARM_GetWPInfoEx(int Index, void* pWPInfo) {
  Call c("TROVIKARM_GetWPInfoEx", Index, pWPInfo);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT int TROVIKARM_TRACE_Control(U32 Cmd, void* pData) {
  Call c("TROVIKARM_TRACE_Control", Cmd, pData);
  return c.ret(kNotSupported);
}
TROVIK_SIM_EXPORT int TROVIKARM_TRACE_Read(void* pData, U32 Offset, U32* pNumItems) {
  Call c("TROVIKARM_TRACE_Read", pData, Offset, pNumItems);
  return c.ret(kNotSupported);
}
