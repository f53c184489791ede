/*
 * The agent's side of what the windows ask: the same for the windows of
 * the agent's own process (the widgets' tests) and for the window process.
 */
#include "window_link.h"

#include "ini.h"

bool LINK_PollProbe(unsigned* pTickCount, std::vector<STATUS_BP_INFO>* paBP,
                    std::vector<STATUS_WP_INFO>* paWP) {
  // The probe lock is only tried: its holder may be waiting for a box, and
  // a busy probe is polled at a later tick.
  if (!AGENT_ProbeTryLock())
    return false;
  if (AGENT_Get(AGENT_State.Connected) && (++*pTickCount % 10) == 0 &&
      !probe::TROVIKARM_HasError()) {
    U8 abHW[8] = {0};
    if (probe::TROVIKARM_GetHWStatus(abHW) == 0)
      AGENT_Set(AGENT_State.VTarget, (U32)abHW[0] | ((U32)abHW[1] << 8));
    AGENT_Set(AGENT_State.Speed, probe::TROVIKARM_GetSpeed() & 0xFFFF);
  }
  paBP->resize(STATUS_MAX_POINTS);
  paWP->resize(STATUS_MAX_POINTS);
  paBP->resize((size_t)STATUS_ReadBPInfos(paBP->data(), STATUS_MAX_POINTS));
  paWP->resize((size_t)STATUS_ReadWPInfos(paWP->data(), STATUS_MAX_POINTS));
  AGENT_ProbeUnlock();
  return true;
}

// The probe may refuse the catch register while the target runs: the
// state then tells what the probe holds, with Override on.
static bool _ApplyVectorCatch(void) {
  U32 Asked = AGENT_Get(AGENT_State.VCOverrideOn) ? AGENT_Get(AGENT_State.VCOverrideMask)
                                                  : AGENT_Get(AGENT_State.VCHostMask);
  if (AGENT_UpdateVectorCatch() == 0)
    return true;
  AGENT_TakeHeldVectorCatch(Asked);
  return false;
}

bool LINK_SetOverride(bool On) {
  AGENT_Set(AGENT_State.VCOverrideMask, AGENT_Get(AGENT_State.VCHostMask));
  AGENT_Set(AGENT_State.VCOverrideOn, On);
  return _ApplyVectorCatch();
}

bool LINK_SetVectorBoxes(U32 Mask) {
  AGENT_Set(AGENT_State.VCOverrideMask, Mask);
  return _ApplyVectorCatch();
}

void LINK_ProbeShowConfig(void) {
  char ac[256] = "";
  probe::TROVIKARM_ExecCommand("ShowConfig", ac, sizeof(ac));
}

// Closing the session's connection would lose its writes behind its back,
// so only a probe the sheet opened is closed.
bool LINK_OpenProbeForSheet(int OpenProbe) {
  if (!OpenProbe)
    return false;
  probe::Guard g;
  if (AGENT_IsConnected())
    return false;
  probe::TROVIKARM_Open();
  return true;
}

void LINK_CloseProbeAfterSheet(bool Opened) {
  if (!Opened)
    return;
  probe::Guard g;
  if (!AGENT_IsConnected()) // a session that began meanwhile owns it now
    probe::TROVIKARM_Close();
}

std::string LINK_GetLog(void) {
  std::vector<char> Log(STATUS_LOG_MAX + 1);
  STATUS_GetLog(Log.data(), (unsigned)Log.size());
  return std::string(Log.data());
}

