/*
 * Ondara's main window: menu bar, status bar and the worker-to-GUI bridge.
 *
 * The worker reaches the window only through the GUI_ bridge. Calls that
 * need no answer store their parameters under the window lock and emit a
 * queued signal; calls that need one (message box, progress, file dialog)
 * additionally wait on an event that the slot sets. The bridge's slots
 * copy what they need under the window lock and run their dialogs without
 * it, so a worker that asks while it holds the lock never waits on a slot
 * that waits on it. The options and symbol-selection dialogs read the
 * project's settings and variable tree, so they run under the lock: a
 * worker that asks meanwhile waits until they close, and these slots never
 * wait on the worker while they hold it.
 */
#ifndef GUI_MAIN_WINDOW_H
#define GUI_MAIN_WINDOW_H

#include "app.h"
#include "gui_bridge.h"
#include "bars.h"
#include "graph_view.h"
#include "gui_logic.h"
#include "watch_table.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>

#include <mutex>

class QAction;
class QMenu;
class QProgressDialog;
class QSplitter;
class QVBoxLayout;

class MenuBar : public QMenuBar {
  Q_OBJECT
public:
  explicit MenuBar(QWidget* pParent);
  void UpdateState();
  QAction* GetAction(int Index) const { return _apAction[Index]; }

private slots:
  void _OnActionUserGuide();
  void _OnActionAbout();
  void _OnActionExit();
  void _OnActionNewProjectDialog();
  void _OnActionSaveProject();
  void _OnActionSaveProjectAs();
  void _OnActionOpenProjectDialog();
  void _OnActionExportData();
  void _OnActionExportRaw();
  void _OnActionImportRaw();
  void _OnActionGraphWindow();
  void _OnActionWatchWindow();
  void _OnActionOptions();
  void _OnActionSelectSymbols();

private:
  QAction* _apAction[MENU_NUM_ACTIONS];
};

class StatusBar : public QStatusBar {
  Q_OBJECT
public:
  explicit StatusBar(QWidget* pParent);
  void Update();
  QString GetRateText() const { return _pRate->text(); }
  QString GetBufferText() const { return _pBuffer->text(); }
  QString GetFPSText() const { return _pFPS->text(); }

private:
  QLabel* _pRate;
  QLabel* _pBuffer;
  QLabel* _pFPS;
};

class MainWindow : public QMainWindow {
  Q_OBJECT
public:
  MainWindow(int Argc, char** ppArgv);
  ~MainWindow() override;
  static MainWindow* Instance();

  MenuBar* GetMenuBar() const { return _pMenuBar; }
  StatusBar* GetStatusBar() const { return _pStatusBar; }
  ToolBar* GetToolBar() const { return _pToolBar; }
  TriggerWidget* GetTriggerBar() const { return _pTrigger; }
  GraphContainer* GetGraphArea() const { return _pGraphArea; }
  TableWidget* GetWatchArea() const { return _pWatchArea; }
  QTimer* GetTimer() { return &_Timer; }
  int IsInitDone() const { return _InitDone; }
  /* The welcome dialog's result (0 opened, 1 created, 3 cancelled), or the
   * core's start mode when no welcome dialog ran. */
  int GetStartMode() const { return _Startup.StartMode; }
  int GetCloseState() const { return _CloseState.load(); }

  // The bridge's entry points (any thread).
  void BridgeSetTitle(const char* sTitle);
  void BridgeSetRecentLists(const char* const* papList, int Count);
  void BridgeSetCloseState(int State) { _CloseState = State; }
  int BridgeShowCustMsgBox(const CUST_MSG_BOX_PARA* pPara);
  void* BridgeUpdateProgBar(void* pDialog, const char* sLabel, int Max, int Value);
  int BridgeShowFileDialog(int Save, char* sBuffer, unsigned Size, const char* sCaption,
                           const char* sFilter, const char* sSelFilter);

  /* The message box itself, on the GUI thread. */
  static int ShowMsgBox(QWidget* pParent, const CUST_MSG_BOX_PARA* pPara);

signals:
  void _SignalFinAsyncAppInit();
  void _SignalUpdateGUI();
  void _SignalUpdateData();
  void _SignalNewProjectDialog();
  void _SignalOptionsDialog();
  void _SignalShowSymbolSelection();
  void _SignalShowCustMsgBox();
  void _SignalUpdateProgBar();
  void _SignalAssignColors();
  void _SignalReset();
  void _SignalClose();
  void _SignalShowFileDialogOpen();
  void _SignalShowFileDialogSave();
  void _SignalSetUpdatesEnabled(bool OnOff);

public slots:
  void _SlotOnFinAsyncAppInit();
  void _SlotOnUpdateGUI();
  void _SlotOnUpdateData();
  void _SlotOnNewProjectDialog();
  void _SlotOptionsDialog();
  void _SlotOnShowSymbolSelection();
  void _SlotOnShowCustMsgBox();
  void _SlotOnUpdateProgBar();
  void _SlotOnAssignColors();
  void _SlotOnReset();
  void _SlotOnClose();
  void _SlotOnSetUpdatesEnabled(bool OnOff);
  void _SlotOnShowFileDialogOpen();
  void _SlotOnShowFileDialogSave();
  void _SlotOnTimeout();

protected:
  void closeEvent(QCloseEvent* pEvent) override;

private:
  void _ShowFileDialog(int Save);
  int _Wait(SYS_HANDLE hEvent);

  MenuBar* _pMenuBar;
  StatusBar* _pStatusBar;
  ToolBar* _pToolBar;
  TriggerWidget* _pTrigger;
  QSplitter* _pSplitter;
  GraphContainer* _pGraphArea;
  TableWidget* _pWatchArea;
  QTimer _Timer;
  U64 _GUIThreadId;
  char _acTitle[GUI_TITLE_SIZE];
  QString _sShownTitle;
  APP_STARTUP _Startup;
  int _InitDone = 0;
  int _ExitCode = 0; // the event loop's, when the window closes
  std::atomic<int> _CloseState{0};
  int _ColorIndex = 0;
  // The recent project files as the worker last reported them (list 1).
  enum { _NUM_RECENT = 10 };
  char _aacRecent[_NUM_RECENT][APP_PATH_SIZE] = {};
  // One waiting bridge call at a time: the parameter blocks below are
  // shared by all callers.
  std::mutex _WaitCall;
  struct {
    const CUST_MSG_BOX_PARA* pPara;
    int Result;
    SYS_HANDLE hEvent;
  } _MsgBox = {};
  struct {
    void* pDialog;
    QString sLabel;
    int Max, Value;
    SYS_HANDLE hEvent;
  } _Progress = {};
  struct {
    QString sCaption, sFilter, sSelFilter;
    char* sBuffer;
    unsigned Size;
    int Result;
    SYS_HANDLE hEvent;
  } _FileDlg = {};
};

/* Installs the Qt bridge for a window (the headless one stays for the core's tests). */
void GUI_QT_Install(MainWindow* pWindow);

#endif
