// Screenshots of the live windows (run under Xvfb): the five pages of the
// sheet, the three tabs of the status window, the About box and the tray
// menu, written as PNG files into the folder given and each checked to
// show more than a blank area at the window's size.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMenu>

#include <filesystem>
#include <set>
#include <string>

#include "gui_widgets.h"
#include "qt_warnings.h"

static int _Failures = 0;

static void _Save(QWidget* p, const QString& sDir, const QString& sName) {
  QApplication::processEvents();
  QImage Image = p->grab().toImage();
  std::set<QRgb> Colours;
  for (int y = 0; y < Image.height() && Colours.size() < 8; y += 3)
    for (int x = 0; x < Image.width() && Colours.size() < 8; x += 3)
      Colours.insert(Image.pixel(x, y));
  QString sFile = sDir + "/" + sName + ".png";
  bool Ok = Image.save(sFile) && Image.width() >= 40 && Image.height() >= 20 && Colours.size() >= 4;
  printf("%s %s (%dx%d)\n", Ok ? "ok  " : "FAIL", qPrintable(sFile), Image.width(), Image.height());
  if (!Ok)
    _Failures++;
}

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  QString sDir = argv[1];
  std::filesystem::create_directories(argv[1]);
  std::string root = MakeTestHome("rdiagent-screens");
  qInstallMessageHandler(FailOnQtWarnings);
  QApplication App(argc, argv);
  AGENT_Set(AGENT_State.Connected, 1);
  AGENT_Set(AGENT_State.ScanLen, 5);
  AGENT_Set(AGENT_State.CoreId, 0x0792603F);
  AGENT_Set(AGENT_State.VTarget, 3296);
  AGENT_Set(AGENT_State.Speed, 4000);
  AGENT_Set(AGENT_State.NumDevices, 1);
  AGENT_Set(AGENT_State.DownloadCount, 2048);
  AGENT_Set(AGENT_State.VCHostMask, 0x05);
  AGENT_Set(AGENT_State.SemiEnabled, 1);
  AGENT_Set(AGENT_State.SemiVector, 8);
  AGENT_Set(AGENT_State.ArmSWI, 0x123456);
  AGENT_Set(AGENT_State.ThumbSWI, 0xAB);
  STATUS_Printf("TROVIK_OpenAgentProc(Type = 0x%.2X)", 0x0D);
  {
    ConfigSheet Sheet(nullptr);
    Sheet.show();
    for (int i = 0; i < Sheet.Tabs()->count(); i++) {
      Sheet.Tabs()->setCurrentIndex(i);
      _Save(&Sheet, sDir, "sheet-" + Sheet.Tabs()->tabText(i));
    }
    AboutBox About(&Sheet, AGENT_GetTitle(), "using TrovikARM.dll V6.12a",
                   "Kelvane Trovik ARM JTAG: the RDI agent for Trovik probes.");
    About.show();
    _Save(&About, sDir, "about");
  }
  {
    StatusWindow W;
    W.ShowWindow();
    W.Tick();
    for (int i = 0; i < W.Tabs()->count(); i++) {
      W.Tabs()->setCurrentIndex(i);
      W.Tick();
      _Save(&W, sDir, "status-" + QString(W.Tabs()->tabText(i)).replace('/', '-'));
    }
    W.TrayMenu()->popup(W.geometry().center());
    _Save(W.TrayMenu(), sDir, "tray-menu");
    W.TrayMenu()->hide();
    W.End();
  }
  std::filesystem::remove_all(root);
  return _Failures ? 1 : 0;
}
