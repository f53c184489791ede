/*
 * The process's link to the agent: set by the window program (its channel)
 * or by a test. Until then the windows get nothing from it, and change
 * nothing: the window program holds no agent of its own to ask.
 */
#include "gui_widgets.h"

namespace {
class NoAgent : public GuiLink {
public:
  void ReadState(STATUS_SNAPSHOT* pSnap) override { memset(pSnap, 0, sizeof(*pSnap)); }
  bool PollProbe(unsigned*, std::vector<STATUS_BP_INFO>* paBP,
                 std::vector<STATUS_WP_INFO>* paWP) override {
    paBP->clear();
    paWP->clear();
    return true;
  }
  U32 GetLogChangeCount() override { return 0; }
  std::string GetLog() override { return std::string(); }
  void ClearLog() override {}
  bool SetOverride(bool) override { return false; }
  bool SetVectorBoxes(U32) override { return false; }
  void ShowConfig(QWidget*) override {}
  int IsConnected() override { return 0; }
  void GetSettingsFileName(char* sBuffer, unsigned BufferSize) override {
    if (BufferSize)
      sBuffer[0] = 0;
  }
  void ProbeShowConfig() override {}
  U32 GetProbeDLLVersion() override { return 0; }
};
} // namespace

static GuiLink* _pLink;

GuiLink& GUI_Link(void) {
  static NoAgent _None;
  return _pLink ? *_pLink : _None;
}

void GUI_SetLink(GuiLink* pLink) { _pLink = pLink; }
