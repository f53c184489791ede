// Screenshots of the live windows (run under Xvfb): the five pages of the
// sheet, the three tabs of the status window, the About box and the tray
// menu, written as PNG files into the folder given and each checked to
// show more than a blank area at the window's size. Where the stand-in
// probe library is built, the agent is connected to its ARM9 first, so the
// Break/Watch tab lists the breakpoint and the watchpoint set through the
// RDI procs.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QTreeWidget>

#include <filesystem>
#include <set>
#include <string>

#include "gui_widgets.h"
#include "ini.h"
#include "qt_warnings.h"

static int _Failures = 0;

static void _Check(bool Ok, const char* sWhat) {
  if (!Ok) {
    printf("FAIL %s\n", sWhat);
    _Failures++;
  }
}

#ifdef SIM_TROVIK_FULL_DIR
// The agent opened against the stand-in's ARM9, with one breakpoint and one
// watchpoint set; the state folder is removed with the test home.
static void _ConnectWithPoints(const std::string& sRoot) {
  SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
  std::string sFolder = std::string(SIM_TROVIK_FULL_DIR) + "/";
  SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, sFolder.c_str(), (U32)sFolder.size() + 1);
  SYS_REG_CloseKey(k);
  std::string sState = sRoot + "/sim";
  std::filesystem::create_directories(sState);
  std::filesystem::copy_file(std::string(SIM_TROVIK_PROFILE_DIR) + "/arm9.trovik",
                             sState + "/arm9.trovik");
  setenv("TROVIK_SIM_DIR", sState.c_str(), 1);
  SETTINGS_BindFile();
  INI_SetInt("CPU", "ResetType", 0);
  static HOST_OS_INTERFACE Host{};
  RDI_ModuleHandle hAgent = 0;
  RDI_PointHandle hBP = 0, hWP = 0;
  _Check(TROVIK_OpenAgentProc(&hAgent, 0, nullptr, &Host, nullptr) == 0, "agent open");
  _Check(TROVIK_OpenProc(AGENT_HANDLE_ARM, 0, nullptr, &Host, nullptr) == 0, "ARM open");
  _Check(TROVIK_SetBreakProc(AGENT_HANDLE_ARM, 0x100, RDIPoint_EQ, 0, nullptr, &hBP) == 0,
         "breakpoint");
  _Check(TROVIK_SetWatchProc(AGENT_HANDLE_ARM, 0x200, RDIPoint_EQ, 32, 0, nullptr, &hWP) == 0,
         "watchpoint");
}
#endif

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
#ifdef SIM_TROVIK_FULL_DIR
  _ConnectWithPoints(root);
#endif
  // The words a session would show beyond what the open sets.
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
#ifdef SIM_TROVIK_FULL_DIR
      // The Break/Watch tab is taken with its point in each list.
      if (W.Tabs()->tabText(i) == "Break/Watch") {
        QList<QTreeWidget*> aList = W.findChildren<QTreeWidget*>();
        _Check(aList.size() == 2, "two point lists");
        for (QTreeWidget* pList : aList)
          _Check(pList->topLevelItemCount() == 1, "one point listed in each list");
      }
#endif
      _Save(&W, sDir, "status-" + QString(W.Tabs()->tabText(i)).replace('/', '-'));
    }
    W.TrayMenu()->popup(W.geometry().center());
    _Save(W.TrayMenu(), sDir, "tray-menu");
    W.TrayMenu()->hide();
    W.End();
  }
#ifdef SIM_TROVIK_FULL_DIR
  TROVIK_CloseAgentProc(AGENT_HANDLE_AGENT);
#endif
  std::filesystem::remove_all(root);
  return _Failures ? 1 : 0;
}
