/*
 * The agent's side of what the windows ask: the same for the windows of
 * the agent's own process (the widgets' tests) and for the window process.
 */
#include "agent_for_windows.h"

#include <string.h>

#include "config_model.h"
#include "ini.h"

/*********************************************************************
 * The agent's state and the probe's points, as the windows show them
 */
void STATUS_ReadState(const AGENT_STATE* pState, STATUS_SNAPSHOT* pSnap) {
  const AGENT_WORD* pWord = &pState->Connected;
  for (size_t i = 0; i < STATUS_NUM_WORDS; i++)
    pSnap->aWord[i] = AGENT_Get(pWord[i]);
}

int STATUS_TakeSnapshot(const AGENT_STATE* pState, STATUS_SNAPSHOT* pSnap) {
  STATUS_SNAPSHOT Now;
  STATUS_ReadState(pState, &Now);
  if (memcmp(&Now, pSnap, sizeof(Now)) == 0)
    return 0;
  *pSnap = Now;
  return 1;
}

// Index -1 answers the count; a record read past the end ends the list
// (a point cleared between the two calls).
template <typename INFO>
static int _ReadInfos(int (*pfGet)(int, void*), INFO* paInfo, int Max) {
  if (AGENT_Get(AGENT_State.Connected) == 0 || probe::TROVIKARM_IsOpen() == 0)
    return 0;
  int n = pfGet(-1, NULL);
  if (n > Max)
    n = Max;
  int i = 0;
  for (; i < n; i++) {
    memset(&paInfo[i], 0, sizeof(INFO));
    if (pfGet(i, &paInfo[i]) < 0)
      break;
  }
  return i;
}

int STATUS_ReadBPInfos(STATUS_BP_INFO* paInfo, int Max) {
  return _ReadInfos([](int i, void* p) { return probe::TROVIKARM_GetBPInfoEx(i, p); }, paInfo,
                    Max);
}

int STATUS_ReadWPInfos(STATUS_WP_INFO* paInfo, int Max) {
  return _ReadInfos([](int i, void* p) { return probe::TROVIKARM_GetWPInfoEx(i, p); }, paInfo,
                    Max);
}


bool LINK_PollProbe(unsigned* pTickCount, std::vector<STATUS_BP_INFO>* paBP,
                    std::vector<STATUS_WP_INFO>* paWP) {
  // The probe lock is only tried: its holder may be waiting for a box, and
  // a busy probe is polled at a later tick.
  probe::TryGuard Lock;
  if (!Lock.Held)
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


/*********************************************************************
 * The sheet's settings: the agent's own
 */
namespace {
class AgentStore : public ConfigStore {
public:
  void Load(AGENT_SETTINGS* pLoaded) override { SETTINGS_LoadCopy(pLoaded); }
  void Saved(AGENT_SETTINGS* pLoaded) override { SETTINGS_GetLoadedCopy(pLoaded); }
  int IsSetKeyUnsaved(const SETTINGS_SET_KEYS* pSet) override {
    return SETTINGS_IsSetKeyUnsaved(pSet);
  }
  void GetDefaults(AGENT_SETTINGS* p) override { SETTINGS_SetDefaults(p); }
  CONFIG_APPLY_RESULT Apply(const AGENT_SETTINGS* pWorking, const SETTINGS_SET_KEYS* pSet,
                            const AGENT_SETTINGS* pLoaded) override {
    // The keys the user set or changed are written; every other line
    // stays as the file has it when Apply is pressed.
    SETTINGS_SET_KEYS Write = *pSet;
    SETTINGS_MarkChangedKeys(pWorking, pLoaded, &Write);
    if (SETTINGS_SaveCopy(pWorking, &Write) != 0) {
      // The file does not hold the working copy: Apply stays possible.
      char acFile[SYS_MAX_PATH];
      INI_GetFileName(acFile, sizeof(acFile));
      STATUS_ErrorPrintf(CONFIG_TEXT_SAVE_FAILED, acFile);
      return CONFIG_APPLY_SAVE_FAILED;
    }
    return AGENT_IsConnected() ? CONFIG_APPLY_SAVED_RESTART : CONFIG_APPLY_SAVED;
  }
  std::string SaveFailure() override {
    char ac[512];
    SETTINGS_GetSaveError(ac, sizeof(ac));
    return ac;
  }
};
} // namespace

ConfigStore* LINK_AgentStore(void) {
  static AgentStore _Store;
  return &_Store;
}
