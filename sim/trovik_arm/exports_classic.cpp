// The exports of the classic ARM cores (EmbeddedICE registers, CP15, ETM,
// breakpoint and watchpoint details, trace). A Cortex-M target has none of
// these units: there every export answers "not supported".
#include <algorithm>
#include <cstring>
#include <vector>

#include "target_classic.h"
#include "trovik_sim.h"

using sim::trovik::Call;
using sim::trovik::ClassicTarget;

namespace {

constexpr int kNotSupported = -1;

// The open probe's classic target, once the target is connected; NULL for
// a Cortex-M target or without a connection (the Call reports why).
ClassicTarget* _Classic(Call& c) {
  if (!c.targetReady())
    return nullptr;
  return dynamic_cast<ClassicTarget*>(c.state().target());
}

// The same without connecting: for questions about the probe's set-up.
ClassicTarget* _ClassicIfOpen(Call& c) {
  if (!c.probeReady())
    return nullptr;
  return dynamic_cast<ClassicTarget*>(c.state().target());
}

} // namespace

TROVIK_SIM_EXPORT int TROVIKARM_CP15_IsPresent(void) {
  Call c("TROVIKARM_CP15_IsPresent");
  ClassicTarget* t = _ClassicIfOpen(c);
  return c.ret(t && t->chip().profile().hasCp15() ? 1 : 0);
}
TROVIK_SIM_EXPORT int TROVIKARM_CP15_ReadEx(U32 CRn, U32 CRm, U32 Op1, U32 Op2, U32* pData) {
  Call c("TROVIKARM_CP15_ReadEx", CRn, CRm, Op1, Op2, pData);
  ClassicTarget* t = _Classic(c);
  uint32_t v = 0;
  if (!pData || !t || !t->chip().cp15Read(CRn, CRm, Op1, Op2, v))
    return c.ret(kNotSupported);
  *pData = v;
  return c.ret(0);
}
TROVIK_SIM_EXPORT int TROVIKARM_CP15_WriteEx(U32 CRn, U32 CRm, U32 Op1, U32 Op2, U32 Data) {
  Call c("TROVIKARM_CP15_WriteEx", CRn, CRm, Op1, Op2, Data);
  ClassicTarget* t = _Classic(c);
  if (!t || WriteRefused(c.state(), "cp15", CRn) || !t->chip().cp15Write(CRn, CRm, Op1, Op2, Data))
    return c.ret(kNotSupported);
  return c.ret(0);
}
// Non-zero when an ETM is fitted: its version, major in bits 7:4.
TROVIK_SIM_EXPORT char TROVIKARM_ETM_IsPresent(void) {
  Call c("TROVIKARM_ETM_IsPresent");
  ClassicTarget* t = _ClassicIfOpen(c);
  return c.ret(char(t ? t->chip().etmVersion() : 0));
}
TROVIK_SIM_EXPORT U32 TROVIKARM_ETM_ReadReg(U32 RegIndex) {
  Call c("TROVIKARM_ETM_ReadReg", RegIndex);
  ClassicTarget* t = _Classic(c);
  return c.ret(t ? t->chip().etmRead(RegIndex) : 0u);
}
TROVIK_SIM_EXPORT int TROVIKARM_ETM_WriteReg(U32 RegIndex, U32 Data, int AllowDelay) {
  Call c("TROVIKARM_ETM_WriteReg", RegIndex, Data, AllowDelay);
  ClassicTarget* t = _Classic(c);
  if (!t || WriteRefused(c.state(), "etm", RegIndex) || !t->chip().etmWrite(RegIndex, Data))
    return c.ret(kNotSupported);
  return c.ret(0);
}
TROVIK_SIM_EXPORT U32 TROVIKARM_ReadICEReg(int RegIndex) {
  Call c("TROVIKARM_ReadICEReg", RegIndex);
  ClassicTarget* t = _Classic(c);
  if (!t || RegIndex < 0 || RegIndex > 31)
    return c.ret(0u);
  return c.ret(t->chip().readIce(unsigned(RegIndex)));
}
TROVIK_SIM_EXPORT int TROVIKARM_WriteICEReg(int RegIndex, U32 Value, int AllowDelay) {
  Call c("TROVIKARM_WriteICEReg", RegIndex, Value, AllowDelay);
  ClassicTarget* t = _Classic(c);
  if (!t || RegIndex < 0 || RegIndex > 31 || WriteRefused(c.state(), "ice", uint32_t(RegIndex)))
    return c.ret(kNotSupported);
  t->chip().writeIce(unsigned(RegIndex), Value);
  return c.ret(0);
}
// -1 for a handle the probe does not know, else the implementation flags.
TROVIK_SIM_EXPORT int TROVIKARM_GetBPInfo(int BPHandle) {
  Call c("TROVIKARM_GetBPInfo", BPHandle);
  ClassicTarget* t = _Classic(c);
  return c.ret(t ? t->breakpointFlags(BPHandle) : kNotSupported);
}
namespace {

// The record exports: index -1 answers the count; an index gives the
// record's N words (memcpy: the caller's buffer may sit anywhere) and 0, or
// -1 past the end.
template <size_t N, class Count, class Info>
int _Records(Call& c, int index, void* out, Count count, Info info) {
  ClassicTarget* t = _Classic(c);
  if (!t)
    return kNotSupported;
  if (index == -1)
    return (t->*count)();
  uint32_t words[N];
  if (!out || !(t->*info)(index, words))
    return kNotSupported;
  std::memcpy(out, words, sizeof words);
  return 0;
}

} // namespace

// Breakpoints: handle, address, type, implementation flags, use count.
TROVIK_SIM_EXPORT int TROVIKARM_GetBPInfoEx(int Index, void* pBPInfo) {
  Call c("TROVIKARM_GetBPInfoEx", Index, pBPInfo);
  return c.ret(_Records<5>(c, Index, pBPInfo, &ClassicTarget::breakpointCount,
                           &ClassicTarget::breakpointInfo));
}
// Watchpoints: handle, address, address mask, data, data mask, control,
// control mask.
TROVIK_SIM_EXPORT int TROVIKARM_GetWPInfoEx(int Index, void* pWPInfo) {
  Call c("TROVIKARM_GetWPInfoEx", Index, pWPInfo);
  return c.ret(_Records<7>(c, Index, pWPInfo, &ClassicTarget::watchpointCount,
                           &ClassicTarget::watchpointInfo));
}
TROVIK_SIM_EXPORT int TROVIKARM_TRACE_Control(U32 Cmd, void* pData) {
  Call c("TROVIKARM_TRACE_Control", Cmd, pData);
  ClassicTarget* t = _Classic(c);
  if (!t)
    return c.ret(kNotSupported);
  // The caller's word may sit anywhere: copied, not dereferenced in place.
  uint32_t word = 0;
  if (pData)
    std::memcpy(&word, pData, 4);
  int result = t->traceControl(Cmd, pData ? &word : nullptr);
  if (pData && result == 0)
    std::memcpy(pData, &word, 4);
  return c.ret(result);
}
// Up to *pNumItems executed addresses (U32 each) from the Offset-th oldest
// on; *pNumItems becomes the number copied.
TROVIK_SIM_EXPORT int TROVIKARM_TRACE_Read(void* pData, U32 Offset, U32* pNumItems) {
  Call c("TROVIKARM_TRACE_Read", pData, Offset, pNumItems);
  ClassicTarget* t = _Classic(c);
  if (!t || !pNumItems || (!pData && *pNumItems))
    return c.ret(kNotSupported);
  std::vector<uint32_t> items(std::min(*pNumItems, t->chip().traceCount()));
  uint32_t n = items.empty() ? 0 : t->chip().readTrace(Offset, items.data(), uint32_t(items.size()));
  if (n)
    std::memcpy(pData, items.data(), 4 * size_t(n));
  *pNumItems = n;
  return c.ret(0);
}
