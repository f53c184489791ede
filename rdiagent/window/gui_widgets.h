/*
 * TrovikRDI's windows on Qt widgets: the configuration sheet, the About
 * box and the status window with its tray icon. Widgets draw what the
 * models compute and forward input; they live on one thread only.
 */
#ifndef RDIAGENT_GUI_WIDGETS_H
#define RDIAGENT_GUI_WIDGETS_H

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <string>
#include <vector>

#include "config_model.h"
#include "host.h"
#include "status_model.h"

/*
 * What the windows ask of the agent. In the agent's own process (the
 * widgets' tests) the agent answers directly; in the window process the
 * channel carries each question to the agent, which applies it there.
 */
class GuiLink {
public:
  virtual ~GuiLink() = default;
  virtual void ReadState(STATUS_SNAPSHOT* pSnap) = 0;
  /* A tick of the shown window: polls the probe (its voltage and speed
   * every tenth tick) and reads its points; false when the probe was busy. */
  virtual bool PollProbe(unsigned* pTickCount, std::vector<STATUS_BP_INFO>* paBP,
                         std::vector<STATUS_WP_INFO>* paWP) = 0;
  virtual U32 GetLogChangeCount() = 0;
  /* Counts the controls' changes the agent has applied, refused or not:
   * each new count shows the state again, which may read as before the
   * change. */
  virtual U32 GetAppliedCount() { return 0; }
  virtual std::string GetLog() = 0;
  virtual void ClearLog() = 0;
  /* The vector catch's controls; true when the probe took the catch as
   * asked (the state then tells what it holds). */
  virtual bool SetOverride(bool On) = 0;
  virtual bool SetVectorBoxes(U32 Mask) = 0;
  virtual void ShowConfig(QWidget* pParent) = 0;
  virtual void WindowHidden(bool Hidden) { (void)Hidden; }
  /* For the sheet. */
  virtual int IsConnected() = 0;
  virtual void GetSettingsFileName(char* sBuffer, unsigned BufferSize) = 0;
  virtual void ProbeShowConfig() = 0;
  virtual U32 GetProbeDLLVersion() = 0;
  /* Around a sheet that opens the probe for the probe library's own
   * dialog: true when the probe was opened for it, to be closed after. */
  virtual bool OpenProbeForSheet(int OpenProbe) {
    (void)OpenProbe;
    return false;
  }
  virtual void CloseProbeAfterSheet(bool Opened) { (void)Opened; }
};
/* The process's link: the window program's channel to the agent, or a
 * test's; one that answers nothing until one is set. */
GuiLink& GUI_Link(void);
void GUI_SetLink(GuiLink* pLink);

/* Our own drawings of the window icon (10), the tray icons (420-423) and
 * the bitmaps of the General page (402) and the About box (15). */
QIcon GUI_GetIcon(int Id);
QPixmap GUI_GetBitmap(int Id);

/* The About box. */
class AboutBox : public QDialog {
  Q_OBJECT
public:
  AboutBox(QWidget* pParent, const QString& sFirst, const QString& sSecond, const QString& sText);
};

/* The configuration sheet: five pages over the working copy. */
class ConfigSheet : public QDialog {
  Q_OBJECT
public:
  explicit ConfigSheet(QWidget* pParent);
  ConfigModel& Model() { return _Model; }
  QTabWidget* Tabs() const { return _pTabs; }
  QPushButton* ApplyButton() const { return _pApply; }
  /* Applies the working copy; false when Apply was refused or failed. */
  bool ApplyNow();
  void Refill();

public slots:
  void accept() override;

private:
  void _MarkChanged();
  void _Changed(std::function<void(AGENT_SETTINGS&)> f);
  QWidget* _CreateGeneralPage();
  QWidget* _CreateInitPage();
  QWidget* _CreateJTAGPage();
  QWidget* _CreateCPUPage();
  QWidget* _CreateLogPage();
  void _Browse(QLineEdit* pField, const QString& sFilter, bool FileMustExist);
  void _ShowAbout();
  void _ShowHostInfo();
  void _ResetConfig();

  ConfigModel _Model;
  bool _Filling = false;
  QTabWidget* _pTabs;
  QPushButton* _pApply;
  // General
  QLabel* _pActive;
  QRadioButton *_pUSB, *_pTCP;
  QCheckBox* _pUseSerial;
  QLineEdit *_pSerial, *_pHost;
  QPushButton* _pInfo;
  QLineEdit* _pConfigFile;
  // Init
  QCheckBox *_pUseSetup, *_pSetupAfterReset;
  QLineEdit* _pSetupFile;
  QPushButton* _pSetupBrowse;
  // JTAG
  QRadioButton *_pAuto, *_pAdaptive, *_pFixed;
  QComboBox* _pSpeed;
  QCheckBox* _pMulti;
  QComboBox* _pPosition;
  QLineEdit* _pIRLen;
  QWidget* _pChain;
  // CPU
  QRadioButton *_pLittle, *_pBig;
  QComboBox* _pReset;
  QLabel* _pResetText;
  QLineEdit* _pResetDelay;
  // Log
  QCheckBox *_pARMLog, *_pRDILog;
  QLineEdit *_pARMLogFile, *_pRDILogFile;
  QPushButton *_pARMBrowse, *_pRDIBrowse;
};

/* Shows the sheet (modal), or raises the one already open; returns true. */
bool CONFIG_Show(QWidget* pParent, int OpenProbe);
/* The sheet open now, or NULL. */
ConfigSheet* CONFIG_GetOpenSheet(void);

/* The status window. */
class StatusWindow : public QWidget {
  Q_OBJECT
public:
  StatusWindow();
  ~StatusWindow() override;
  /* One timer tick (the timer calls it; tests call it directly). */
  void Tick();
  void ShowWindow();
  void HideToTray();
  bool IsHiddenInTray() const { return _HiddenInTray; }
  int TimerInterval() const { return _Timer.interval(); }
  const STATUS_OPTIONS& Options() const { return _Options; }
  QSystemTrayIcon* Tray() const { return _pTray; }
  QMenu* TrayMenu() const { return _pMenu; }
  QTabWidget* Tabs() const { return _pTabs; }
  int TrayIconId() const { return _TrayIconId; }
  /* Ends the window: the tray icon goes, the event loop is told to quit. */
  void End();

protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

private:
  void _CreateControls();
  void _Redraw();
  void _RefreshLists();
  void _ApplyStayOnTop();
  void _SetStayOnTop(bool On);
  void _OnVectorBox();
  void _VectorCatchSet(bool AsAsked);

  STATUS_OPTIONS _Options;
  STATUS_SNAPSHOT _Snap{};
  STATUS_VIEW _View{};
  bool _HiddenInTray = false;
  bool _FirstShow = true;
  bool _InTick = false;
  bool _Ending = false;
  unsigned _TickCount = 0;
  U32 _LogChangeCount = 0xFFFFFFFFu;
  U32 _AppliedCount = 0;
  int _TrayIconId = 0;
  std::vector<STATUS_BP_INFO> _aBP;
  std::vector<STATUS_WP_INFO> _aWP;
  QTimer _Timer;
  QSystemTrayIcon* _pTray = nullptr;
  QMenu* _pMenu = nullptr;
  QAction *_pOpenAction, *_pTopAction;
  QTabWidget* _pTabs;
  QStatusBar* _pStatusBar;
  QLabel* _apBar[3];
  QCheckBox *_pStayOnTop, *_pStartMin;
  QLabel *_pTarget, *_pTargetInd, *_pVTarget, *_pVTargetInd, *_pEndian, *_pSpeed;
  QCheckBox* _pSemiEnabled;
  QLabel *_pSemiVector, *_pArmSWI, *_pThumbSWI;
  QGroupBox *_pVCGroup, *_pVCARM7;
  QCheckBox* _pOverride;
  QCheckBox* _apVector[STATUS_NUM_VECTORS];
  QTreeWidget *_pBPList, *_pWPList;
  QCheckBox* _apLogBox[8];
  QPlainTextEdit* _pLog;
};

#endif
