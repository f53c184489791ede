// The configuration sheet opened by WinRDI_Config while a debug session
// holds the probe: the session's connection stays as it is, and its reads
// and writes still reach the target afterwards. Without a session the
// sheet opens the probe for its own dialog and closes it again. Widgets on
// the offscreen platform; any Qt warning fails the run.
#include <QApplication>
#include <QTimer>

#include "agent_fixture.h"
#include "gui_widgets.h"
#include "qt_test_app.h"

namespace rdiagent_test {
namespace {

class SheetSessionTest : public AgentTest {
protected:
  // Shows the sheet as WinRDI_Config does and closes it once it is up.
  static void ShowAndClose() {
    QTimer Poll;
    bool Seen = false;
    QObject::connect(&Poll, &QTimer::timeout, [&] {
      if (auto* p = qobject_cast<ConfigSheet*>(QApplication::activeModalWidget())) {
        Seen = true;
        p->reject();
      }
    });
    Poll.start(10);
    EXPECT_TRUE(CONFIG_Show(nullptr, 1));
    EXPECT_TRUE(Seen);
  }
  std::vector<std::string> callsSince(size_t from) const {
    auto all = calls();
    return std::vector<std::string>(all.begin() + (long)std::min(from, all.size()), all.end());
  }
};

TEST_F(SheetSessionTest, SessionKeepsItsProbe) {
  EnsureTestApplication("rdiagent_sheet_session_tests");
  open();
  size_t before = calls().size();
  ShowAndClose();
  EXPECT_EQ(find(callsSince(before), "TROVIKARM_Close"), -1);
  setReg(255, 0, 0x12345678);
  EXPECT_EQ(reg(255, 0), 0x12345678u);
  U32 data = 0xA5C3E1F0, back = 0;
  unsigned n = 4;
  EXPECT_EQ(TROVIK_WriteProc(AGENT_HANDLE_ARM, &data, 0x00200100, &n, 3), 0);
  EXPECT_EQ(TROVIK_ReadProc(AGENT_HANDLE_ARM, 0x00200100, &back, &n, 3), 0);
  EXPECT_EQ(back, data);
  RDI_ModuleHandle h = AGENT_HANDLE_ARM;
  EXPECT_EQ(TROVIK_StepProc(nullptr, &h, 0, 1, nullptr), 0);
  EXPECT_GE(find(callsSince(before), "TROVIKARM_StepComposite"), 0);
}

TEST_F(SheetSessionTest, WithoutASessionTheSheetOpensAndClosesTheProbe) {
  EnsureTestApplication("rdiagent_sheet_session_tests");
  makeState();
  defaults();
  ShowAndClose();
  auto v = calls();
  int at = find(v, "TROVIKARM_Open");
  EXPECT_GE(at, 0);
  EXPECT_GE(find(v, "TROVIKARM_Close", at), 0);
}

} // namespace
} // namespace rdiagent_test
