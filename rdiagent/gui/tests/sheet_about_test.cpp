// The About box opened from the sheet's General page names the probe
// library's version as the stand-in reports it, with its letter. Widgets on
// the offscreen platform; any Qt warning fails the run.
#include <stdlib.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "agent_fixture.h"
#include "gui_widgets.h"
#include "qt_test_app.h"

namespace rdiagent_test {
namespace {

// The texts of the labels of the About box "A&bout" opens, read while it
// is up and then closed.
QStringList AboutLines(ConfigSheet& Sheet) {
  QStringList Lines;
  bool Seen = false;
  QTimer::singleShot(0, [&] {
    auto* pBox = qobject_cast<AboutBox*>(QApplication::activeModalWidget());
    if (pBox == nullptr)
      return;
    Seen = true;
    for (QLabel* p : pBox->findChildren<QLabel*>())
      if (!p->text().isEmpty())
        Lines << p->text();
    pBox->accept();
  });
  QPushButton* pAbout = nullptr;
  for (QPushButton* p : Sheet.findChildren<QPushButton*>())
    if (p->text() == "A&bout")
      pAbout = p;
  EXPECT_NE(pAbout, nullptr);
  if (pAbout)
    pAbout->click();
  EXPECT_TRUE(Seen);
  return Lines;
}

class SheetAboutTest : public AgentTest {};

TEST_F(SheetAboutTest, ProbeLibraryVersionWithItsLetter) {
  EnsureTestApplication("rdiagent_sheet_about_tests");
  struct {
    U32 version;
    const char* line;
  } cases[] = {
      {61200, "using TrovikARM.dll V6.12"},
      {61201, "using TrovikARM.dll V6.12a"},
      {61226, "using TrovikARM.dll V6.12z"},
      {61227, "using TrovikARM.dll V6.12z01"},
  };
  for (const auto& c : cases) {
    if (!dir.empty())
      std::filesystem::remove_all(dir);
    makeState("\ndll_version = " + std::to_string(c.version) + "\n");
    defaults();
    ASSERT_EQ(openAgent(), 0) << c.version;
    {
      ConfigSheet Sheet(nullptr);
      QStringList Lines = AboutLines(Sheet);
      EXPECT_EQ(Lines.value(0).toStdString(), AGENT_GetTitle()) << c.version;
      EXPECT_EQ(Lines.value(1).toStdString(), "Compiled 15:46:34 on May 29 2024") << c.version;
      EXPECT_EQ(Lines.value(2).toStdString(), c.line) << c.version;
    }
    TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
  }
}

} // namespace
} // namespace rdiagent_test
