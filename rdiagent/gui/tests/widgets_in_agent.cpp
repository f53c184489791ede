/*
 * The widgets' tests run the windows in the agent's own process: their
 * questions are answered by the agent directly, and the sheet uses the
 * agent's settings. Linked into those tests only (as objects: set up
 * before main).
 */
#include "gui_widgets.h"
#include "ini.h"
#include "agent_for_windows.h"

namespace {
class AgentLink : public GuiLink {
public:
  void ReadState(STATUS_SNAPSHOT* pSnap) override { STATUS_ReadState(&AGENT_State, pSnap); }
  bool PollProbe(unsigned* pTickCount, std::vector<STATUS_BP_INFO>* paBP,
                 std::vector<STATUS_WP_INFO>* paWP) override {
    return LINK_PollProbe(pTickCount, paBP, paWP);
  }
  U32 GetLogChangeCount() override { return STATUS_GetChangeCount(); }
  std::string GetLog() override { return LINK_GetLog(); }
  void ClearLog() override { STATUS_ClearLog(); }
  bool SetOverride(bool On) override { return LINK_SetOverride(On); }
  bool SetVectorBoxes(U32 Mask) override { return LINK_SetVectorBoxes(Mask); }
  void ShowConfig(QWidget* pParent) override { CONFIG_Show(pParent, 0); }
  int IsConnected() override { return AGENT_IsConnected(); }
  void GetSettingsFileName(char* sBuffer, unsigned BufferSize) override {
    INI_GetFileName(sBuffer, BufferSize);
  }
  void ProbeShowConfig() override { LINK_ProbeShowConfig(); }
  U32 GetProbeDLLVersion() override { return probe::TROVIKARM_GetDLLVersion(); }
  bool OpenProbeForSheet(int OpenProbe) override { return LINK_OpenProbeForSheet(OpenProbe); }
  void CloseProbeAfterSheet(bool Opened) override { LINK_CloseProbeAfterSheet(Opened); }
};

struct SetUp {
  SetUp() {
    static AgentLink _Link;
    GUI_SetLink(&_Link);
    CONFIG_SetStore(LINK_AgentStore());
  }
} _SetUp;
} // namespace
