/*
 * Ondara's main window, its menu bar and status bar, and the Qt bridge.
 */
#include "main_window.h"

#include "about_dialog.h"
#include "cust_msg_box.h"
#include "new_project_dialog.h"
#include "symbol_selection.h"
#include "util/util.h"
#include "welcome_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QProgressDialog>
#include <QScreen>
#include <QSplitter>
#include <QUrl>
#include <QVBoxLayout>

#include <string.h>

#include <vector>

static MainWindow* _pMainWindow;

static const char _sUserGuideUrl[] = "https://www.kelvane.com/ondara/userguide";

/*********************************************************************
 * Menu bar
 */
MenuBar::MenuBar(QWidget* pParent) : QMenuBar(pParent) {
  hide();
  typedef void (MenuBar::*SLOT_FUNC)();
  // The slot table is indexed by the same entry index as MENU_GetEntry and _apAction, so its order
  // must follow the MENU_ entry order; a reordered entry list connects each action to the wrong
  // handler.
  static const SLOT_FUNC _apSlot[MENU_NUM_ACTIONS] = {
      &MenuBar::_OnActionNewProjectDialog,
      &MenuBar::_OnActionOpenProjectDialog,
      &MenuBar::_OnActionSaveProject,
      &MenuBar::_OnActionSaveProjectAs,
      &MenuBar::_OnActionExportData,
      &MenuBar::_OnActionExportRaw,
      &MenuBar::_OnActionImportRaw,
      &MenuBar::_OnActionExit,
      &MenuBar::_OnActionGraphWindow,
      &MenuBar::_OnActionWatchWindow,
      &MenuBar::_OnActionOptions,
      &MenuBar::_OnActionSelectSymbols,
      &MenuBar::_OnActionUserGuide,
      &MenuBar::_OnActionAbout,
  };
  // Each menu covers a contiguous run of entry indices from First to First+Count-1; a menu
  // reported with First 8 and Count 2 gets entries 8 and 9, and its actions land in _apAction[8]
  // and _apAction[9].
  for (int m = 0; m < MENU_GetNumMenus(); m++) {
    int First, Count;
    const char* sTitle = MENU_GetTitle(m, &First, &Count);
    QMenu* pMenu = addMenu(QString::fromLatin1(sTitle));
    for (int i = First; i < First + Count; i++) {
      const MENU_ENTRY* p = MENU_GetEntry(i);
      QAction* pAction = new QAction(QString::fromLatin1(p->sText), this);
      // A null shortcut leaves the action without one.
      if (p->sShortcut) {
        pAction->setShortcut(QKeySequence(QString::fromLatin1(p->sShortcut)));
      }
      pAction->setStatusTip(QString::fromLatin1(p->sStatusTip));
      connect(pAction, &QAction::triggered, this, _apSlot[i]);
      pMenu->addAction(pAction);
      // Kept by entry index so that UpdateState and the view toggles can find each action without
      // searching the menus.
      _apAction[i] = pAction;
    }
  }
  // Both view entries start checked, matching the two areas, which are visible when the window is
  // built. Their slots read the check state after Qt has toggled it.
  _apAction[MENU_GRAPH_WINDOW]->setCheckable(true);
  _apAction[MENU_GRAPH_WINDOW]->setChecked(true);
  _apAction[MENU_WATCH_WINDOW]->setCheckable(true);
  _apAction[MENU_WATCH_WINDOW]->setChecked(true);
  show();
}

// Each action's current enabled flag is the starting point. MENU_ComputeState rewrites the flags
// from the sampling state, the open project and the selection count. Select Symbols is then forced
// off where needed, and only the final set is applied, so an action never flickers between two
// states.
void MenuBar::UpdateState() {
  bool aEnabled[MENU_NUM_ACTIONS];
  for (int i = 0; i < MENU_NUM_ACTIONS; i++) {
    aEnabled[i] = _apAction[i]->isEnabled();
  }
  // The selection count is read under the window lock, the same lock under which the selection is
  // changed elsewhere.
  GUI_Lock();
  U32 NumSelected = APP_GetNumSelected();
  GUI_Unlock();
  MENU_ComputeState(aEnabled, APP_IsSampling(), PRJ_IsOpen(), NumSelected);
  // As the watch table's "+": an HXT session's variables are its channel's.
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  if (Core.IsHXTSession || !WATCH_CanAdd(PRJ_IsOpen(), APP_IsSampling())) {
    aEnabled[MENU_SELECT_SYMBOLS] = false;
  }
  for (int i = 0; i < MENU_NUM_ACTIONS; i++) {
    _apAction[i]->setEnabled(aEnabled[i]);
  }
}

void MenuBar::_OnActionUserGuide() {
  // If the desktop cannot open the guide, a warning shows the address that was tried. There is no
  // other fallback.
  if (!QDesktopServices::openUrl(QUrl(QString::fromLatin1(_sUserGuideUrl)))) {
    char ac[388];
    UTIL_snprintf(ac, sizeof(ac), "Failed to open Ondara User Guide at:\n\"%s\"", _sUserGuideUrl);
    APP_ShowWarning(ac);
  }
}

void MenuBar::_OnActionAbout() {
  // The dialog is modal: exec blocks until it closes, and the dialog is deleted right after that.
  AboutDialog* pDialog = new AboutDialog(parentWidget(), APP_GetProductName());
  pDialog->exec();
  delete pDialog;
}

// Exit closes the window like the title bar's button, so the close protocol
// (save prompt, end of the worker and the probe) always runs.
void MenuBar::_OnActionExit() {
  if (parentWidget()) {
    parentWidget()->window()->close();
  }
}

void MenuBar::_OnActionNewProjectDialog() {
  GUI_NewProjectDialog();
}
void MenuBar::_OnActionSaveProject() {
  APP_SaveProject();
}
void MenuBar::_OnActionSaveProjectAs() {
  APP_SaveProjectAs();
}
void MenuBar::_OnActionOpenProjectDialog() {
  APP_OpenProjFile(NULL, NULL, NULL, NULL);
}
void MenuBar::_OnActionExportData() {
  DATA_ExportCSV();
}
void MenuBar::_OnActionExportRaw() {
  DATA_ExportRaw();
}
void MenuBar::_OnActionImportRaw() {
  DATA_ImportRawDialog(GUI_GetWindow());
}
void MenuBar::_OnActionOptions() {
  GUI_OptionsDialog();
}
void MenuBar::_OnActionSelectSymbols() {
  GUI_ShowSymbolSelection();
}

void MenuBar::_OnActionGraphWindow() {
  // Guarded because _pMainWindow is null before the window is constructed and after it is
  // destroyed; in both cases the toggle does nothing.
  if (_pMainWindow) {
    _pMainWindow->GetGraphArea()->setVisible(_apAction[MENU_GRAPH_WINDOW]->isChecked());
  }
}

void MenuBar::_OnActionWatchWindow() {
  if (_pMainWindow) {
    _pMainWindow->GetWatchArea()->setVisible(_apAction[MENU_WATCH_WINDOW]->isChecked());
  }
}

/*********************************************************************
 * Status bar
 */
StatusBar::StatusBar(QWidget* pParent) : QStatusBar(pParent) {
  // The three labels become permanent widgets on the bar's right side, in the order rate, buffer,
  // FPS.
  _pRate = new QLabel(this);
  _pBuffer = new QLabel(this);
  _pFPS = new QLabel(this);
  addPermanentWidget(_pRate);
  addPermanentWidget(_pBuffer);
  addPermanentWidget(_pFPS);
  setSizeGripEnabled(true);
}

// The FPS text pairs the target rate with the rate actually drawn. The selection count and buffer
// fill are read under one lock so the buffer text pairs them consistently. The sample rate is read
// without the lock.
void StatusBar::Update() {
  _pFPS->setText(QString::fromStdString(STATUS_FormatFPS(APP_GetTargetFPS(), APP_GetGraphFPS())));
  GUI_Lock();
  U32 NumSelected = APP_GetNumSelected();
  double Fill = APP_GetFillPercent();
  GUI_Unlock();
  _pBuffer->setText(QString::fromStdString(STATUS_FormatBuffer(NumSelected, Fill)));
  _pRate->setText(QString::fromStdString(STATUS_FormatRate(APP_GetSampleRate())));
}

/*********************************************************************
 * Main window
 */
MainWindow* MainWindow::Instance() {
  // Returns the most recently constructed window, or NULL once that window has been destroyed.
  return _pMainWindow;
}

MainWindow::MainWindow(int Argc, char** ppArgv) {
  _pMainWindow = this;
  setWindowTitle(QString::fromLatin1(APP_GetFullTitle()));
  // The bridge methods compare the calling thread with this id. On the GUI thread they run their
  // dialog directly; from any other thread they post a signal and wait.
  _GUIThreadId = SYS_THREAD_GetCurrentId();
  // An empty title is ignored by _SlotOnUpdateGUI, so the initial title set above stays until the
  // bridge reports a real one.
  memset(_acTitle, 0, sizeof(_acTitle));
  QWidget* pCentral = new QWidget(this);
  QVBoxLayout* pLayout = new QVBoxLayout(pCentral);
  pLayout->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(pCentral);
  setGeometry(0, 0, 1000, 990);
  setMinimumSize(800, 800);
  _pMenuBar = new MenuBar(this);
  setMenuBar(_pMenuBar);
  // The trigger widget is created before the tool bar because the tool bar takes it as an
  // argument.
  _pTrigger = new TriggerWidget(pCentral);
  _pToolBar = new ToolBar(this, _pTrigger);
  _pToolBar->setMovable(false);
  addToolBar(_pToolBar);
  pLayout->addWidget(_pTrigger);
  _pSplitter = new QSplitter(Qt::Vertical, pCentral);
  _pSplitter->setContentsMargins(0, 0, 0, 0);
  _pGraphArea = new GraphContainer(_pSplitter);
  _pGraphArea->setObjectName(QStringLiteral("GraphArea"));
  // The watch table and the tool bar both receive the graph that the graph area owns, so all three
  // work on the same graph.
  _pWatchArea = new TableWidget(_pSplitter, _pGraphArea->GetGraph());
  _pWatchArea->setObjectName(QStringLiteral("WatchArea"));
  _pToolBar->SetGraph(_pGraphArea->GetGraph());
  _pSplitter->addWidget(_pGraphArea);
  _pSplitter->addWidget(_pWatchArea);
  pLayout->addWidget(_pSplitter);
  _pStatusBar = new StatusBar(pCentral);
  pLayout->addWidget(_pStatusBar);
  // Centred by its size hint, the 990-pixel window ran past the bottom of a
  // 1024-pixel screen, status bar and all: it is placed by its own size,
  // inside the screen's available area.
  if (QScreen* pScreen = screen()) {
    QRect Avail = pScreen->availableGeometry();
    // The frame is what the window system has told so far (nothing before
    // the first show).
    QSize Frame = frameGeometry().size() - size();
    // The helper receives the screen's available rectangle, the current and minimum sizes, and the
    // frame's extra width and height. It returns the position and size actually applied.
    GUI_RECT r = GUI_PlaceMainWindow({Avail.x(), Avail.y(), Avail.width(), Avail.height()},
                                     width(), height(), minimumWidth(), minimumHeight(),
                                     Frame.width(), Frame.height());
    resize(r.w, r.h);
    move(r.x, r.y);
  }
  // Every second the timer runs _SlotOnTimeout, which checks whether the ELF file has been
  // modified.
  _Timer.setInterval(1000);
  connect(&_Timer, &QTimer::timeout, this, &MainWindow::_SlotOnTimeout);
  _Timer.start();
  show();

  // The queued connections always run their slot later from the event loop, even when the signal
  // is emitted on the GUI thread. Because this one is queued, _SlotOnFinAsyncAppInit runs only
  // once the constructor has returned and App.exec is running, however early init finishes.
  connect(this, &MainWindow::_SignalFinAsyncAppInit, this, &MainWindow::_SlotOnFinAsyncAppInit,
          Qt::QueuedConnection);
  // These auto connections call the slot directly when the signal is emitted on the GUI thread,
  // and queue it when the signal comes from another thread.
  connect(this, &MainWindow::_SignalUpdateGUI, this, &MainWindow::_SlotOnUpdateGUI);
  connect(this, &MainWindow::_SignalUpdateData, this, &MainWindow::_SlotOnUpdateData);
  connect(this, &MainWindow::_SignalNewProjectDialog, this, &MainWindow::_SlotOnNewProjectDialog,
          Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalOptionsDialog, this, &MainWindow::_SlotOptionsDialog,
          Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalShowSymbolSelection, this,
          &MainWindow::_SlotOnShowSymbolSelection, Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalShowCustMsgBox, this, &MainWindow::_SlotOnShowCustMsgBox,
          Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalUpdateProgBar, this, &MainWindow::_SlotOnUpdateProgBar,
          Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalAssignColors, this, &MainWindow::_SlotOnAssignColors);
  connect(this, &MainWindow::_SignalReset, this, &MainWindow::_SlotOnReset);
  connect(this, &MainWindow::_SignalClose, this, &MainWindow::_SlotOnClose, Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalShowFileDialogOpen, this,
          &MainWindow::_SlotOnShowFileDialogOpen, Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalShowFileDialogSave, this,
          &MainWindow::_SlotOnShowFileDialogSave, Qt::QueuedConnection);
  connect(this, &MainWindow::_SignalSetUpdatesEnabled, this, &MainWindow::_SlotOnSetUpdatesEnabled,
          Qt::QueuedConnection);

  // The bridge is installed before APP_Init, so any bridge call made during init already reaches
  // this window.
  GUI_QT_Install(this);
  // Zeroing _Startup makes Close, ShowWelcome, ShowNewProject and StartMode read as 0 unless
  // APP_Init sets them.
  memset(&_Startup, 0, sizeof(_Startup));
  _Startup.Argc = Argc;
  _Startup.ppArgv = ppArgv;
  // The lambda has no captures, so it converts to a plain callback. It receives the pointer passed
  // as APP_Init's first argument, which is this window.
  APP_Init(this, &_Startup, [](void* pWindow) {
    GUI_FinAsyncAppInit(pWindow);
    return 0;
  });
}

MainWindow::~MainWindow() {
  // The bridge is detached first, so a later worker call no longer reaches the widgets being
  // destroyed. The static is cleared only if it still names this window.
  GUI_SetBridge(NULL, NULL);
  if (_pMainWindow == this) {
    _pMainWindow = NULL;
  }
}

void MainWindow::_SlotOnFinAsyncAppInit() {
  // _InitDone is set before the early exit, so IsInitDone also reports 1 for a run that closes at
  // once.
  _InitDone = 1;
  if (_Startup.Close) {
    // The command line was refused (said on standard error): the run failed.
    _ExitCode = 1;
    // close goes through closeEvent, which ends the event loop with _ExitCode, so main returns 1.
    close();
    return;
  }
  _SlotOnUpdateGUI();
  if (_Startup.ShowWelcome) {
    const char* apRecent[_NUM_RECENT];
    // The pointers refer to _aacRecent, which BridgeSetRecentLists rewrites under the lock. The
    // lock is held while the dialog is built from them and released before exec, so the worker can
    // use the bridge while the dialog is open.
    GUI_Lock();
    for (int i = 0; i < _NUM_RECENT; i++) {
      apRecent[i] = _aacRecent[i];
    }
    WelcomeDialog Dialog(this, apRecent, _NUM_RECENT);
    GUI_Unlock();
    // The dialog's result replaces the start mode, as GetStartMode describes.
    _Startup.StartMode = Dialog.exec();
  } else if (_Startup.ShowNewProject) {
    _SlotOnNewProjectDialog();
  }
}

void MainWindow::_SlotOnUpdateGUI() {
  _pMenuBar->UpdateState();
  _pTrigger->UpdateFromProject();
  // Open while a run is paused: what is set then is in force at the resume.
  if (!PRJ_IsOpen() || (APP_IsSampling() && !APP_IsFrozen())) {
    _pTrigger->LockControls();
  } else {
    _pTrigger->UnlockControls();
  }
  _pToolBar->UpdateState();
  _pWatchArea->Update();
  _pGraphArea->UpdateView();
  _pStatusBar->Update();
  GUI_Lock();
  // The title is copied under the lock because BridgeSetTitle writes it from any thread.
  // setWindowTitle is called only when the copy is non-empty and differs from the title already
  // shown.
  QString sTitle = QString::fromLocal8Bit(_acTitle);
  GUI_Unlock();
  if (!sTitle.isEmpty() && sTitle != _sShownTitle) {
    _sShownTitle = sTitle;
    setWindowTitle(sTitle);
  }
}

// A lighter refresh for new data: the graph, table and status bar are redrawn, while the menus,
// trigger, tool bar and title are left as they are.
void MainWindow::_SlotOnUpdateData() {
  _pGraphArea->UpdateView();
  _pWatchArea->Update();
  _pStatusBar->Update();
}

void MainWindow::_SlotOnNewProjectDialog() {
  NewProjectDialog* pDialog = new NewProjectDialog(this, NEWPRJ_MODE_CREATE);
  pDialog->exec();
  delete pDialog;
}

// The dialog writes its edits into the copy, which then goes to the worker;
// Cancel leaves both the copy and the project as they were.
void MainWindow::_SlotOptionsDialog() {
  PROJECT_SETTINGS Settings;
  GUI_Lock();
  PRJ_GetAllSettings(&Settings);
  NewProjectDialog* pDialog = new NewProjectDialog(this, NEWPRJ_MODE_OPTIONS, &Settings);
  int r = pDialog->exec();
  delete pDialog;
  GUI_Unlock();
  if (r == QDialog::Accepted) {
    APP_UpdateProjSettings(&Settings);
  }
  // The refresh runs whether the dialog was accepted or cancelled. Emitted on the GUI thread
  // through an auto connection, it runs directly here.
  emit _SignalUpdateGUI();
}

void MainWindow::_SlotOnShowSymbolSelection() {
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  // There is nothing to choose when no project is open or the session is HXT, whose variables come
  // from its channel.
  if (!PRJ_IsOpen() || Core.IsHXTSession) {
    return;
  }
  GUI_Lock();
  int HaveTree = APP_GetTreeRoot() != NULL;
  GUI_Unlock();
  if (!HaveTree) {
    // Matched in it: a selection not yet matched (the ELF file could not be
    // read when the project opened or came back from HXT) is the user's.
    APP_SetELFParsePending(1);
    if (APP_ParseELFFile(Core.acELFFile, 1) != 0) {
      // A parse that fails to start clears the flag itself, since the wait would otherwise only
      // end when the worker ends.
      APP_SetELFParsePending(0);
    }
    // The parse reports its progress through the bridge: keep answering.
    while (APP_IsELFParsePending() && !WORKER_HasEnded()) {
      // Events are pumped roughly every 10 ms until the flag drops or the worker has ended.
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      SYS_Sleep(10);
    }
  }
  // The dialog reads the tree, which the worker frees and rebuilds only
  // under the window lock.
  GUI_Lock();
  // The dialog opens only if a tree exists now; a parse that produced none shows nothing.
  if (APP_GetTreeRoot()) {
    SymbolSelection* pDialog = new SymbolSelection(this);
    pDialog->exec();
    delete pDialog;
  }
  GUI_Unlock();
}

void MainWindow::_SlotOnReset() {
  _pTrigger->Reset();
  _pWatchArea->Reset();
}

void MainWindow::_SlotOnAssignColors() {
  // Red, blue, green, yellow, cyan, magenta, in this order.
  static const U32 _aColor[6] = {0xFFFF0000u, 0xFF0000FFu, 0xFF00FF00u,
                                 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
  GUI_Lock();
  APP_SEL_CELL* pSel = APP_GetSelection();
  // The colour index restarts at the first colour when nothing is selected or the first selected
  // variable has no colour yet, as after a reset.
  if (pSel == NULL || pSel->pNode->pVar->Color == 0) {
    _ColorIndex = 0;
  }
  for (APP_SEL_CELL* p = pSel; p; p = p->pNext) {
    // Variables that already have a colour keep it. Example: three uncoloured variables get
    // colours 0, 1 and 2 and leave the index at 3; an uncoloured variable added later, while the
    // first still has its colour, gets colour 3. After the sixth colour the index wraps to 0.
    if (p->pNode->pVar->Color == 0) {
      p->pNode->pVar->Color = _aColor[_ColorIndex];
      _ColorIndex = (_ColorIndex + 1) % 6;
    }
  }
  GUI_Unlock();
}

// Qt keeps the window's pending repaints while its updates are off (the
// expose of the closed progress box, the table's new rows) but no longer
// asks for them once they are on again: without a repaint here the screen
// kept the last frame of the parse until a resize or a menu.
void MainWindow::_SlotOnSetUpdatesEnabled(bool OnOff) {
  setUpdatesEnabled(OnOff);
  if (OnOff) {
    repaint();
  }
}

void MainWindow::_SlotOnClose() {
  // The close arrives through a queued signal, so a close requested from the worker happens on the
  // GUI thread, from the event loop.
  close();
}

void MainWindow::_SlotOnTimeout() {
  GUI_Lock();
  // The check is started only while idle: not sampling, no parse pending and no earlier check
  // pending. A check that started keeps its flag set, so later ticks skip it until the flag drops.
  if (!APP_IsSampling() && !APP_IsELFParsePending() && !APP_IsELFCheckPending()) {
    APP_SetELFCheckPending(1);
    // A check that fails to start clears its flag at once, so the next tick tries again.
    if (APP_CheckELFModifications() != 0) {
      APP_SetELFCheckPending(0);
    }
  }
  GUI_Unlock();
}

int MainWindow::_Wait(SYS_HANDLE hEvent) {
  // Blocks with no timeout. Every caller waits only when it is not on the GUI thread, because the
  // slot that sets the event runs there.
  return SYS_EVENT_Wait(hEvent, SYS_INFINITE);
}

void MainWindow::closeEvent(QCloseEvent* pEvent) {
  // Once the worker has ended there is nothing to stop, and the window simply closes.
  if (WORKER_HasEnded()) {
    pEvent->accept();
    return;
  }
  // The check timer posts into the queue that the close tears down.
  _Timer.stop();
  // _CloseState values: 1 means waiting for the worker's answer, 0 means stay open, and any other
  // value means go on closing; BridgeSetCloseState sets the answer from the worker. If APP_Exit
  // fails, 2 forces the close.
  _CloseState = 1;
  if (APP_Exit() == 0) {
    // The loop also ends if the worker ends while the state is still 1, and the close then
    // proceeds.
    while (_CloseState.load() == 1 && !WORKER_HasEnded()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      SYS_Sleep(10);
    }
  } else {
    _CloseState = 2;
  }
  if (_CloseState.load() == 0) {
    // The close was refused: the window stays open and the check timer is restarted.
    pEvent->ignore();
    _Timer.start();
    return;
  }
  // The worker may still ask the window while it ends (a probe warning).
  APP_TerminateWorker(this, [](void*) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, APP_WAIT_HOOK_MS);
  });
  pEvent->accept();
  // Ends App.exec with 0, or with 1 when the command line was refused at startup.
  QCoreApplication::exit(_ExitCode);
}

/*********************************************************************
 * Waiting bridge calls
 */
// One file question on the GUI thread, through the widget kit's dialogs;
// the buffer gives the start folder and takes the answer (emptied when the
// user cancels, or when the path does not fit). 0 chosen, -1 cancelled.
static int _RunFileDialog(QWidget* pParent, int Save, char* sBuffer, unsigned Size,
                          const QString& sCaption, const QString& sFilter, QString sSelFilter) {
  // The byte arrays keep the local-8-bit strings alive until the call returns, so the constData
  // pointers stay valid. sBuffer serves both as the start folder and as the place the answer goes.
  QByteArray Caption = sCaption.toLocal8Bit(), Filter = sFilter.toLocal8Bit();
  QByteArray SelFilter = sSelFilter.toLocal8Bit();
  return Save ? GUIUTIL_GetSaveFileName(pParent, sBuffer, Size, Caption.constData(), sBuffer,
                                        Filter.constData(), SelFilter.constData())
              : GUIUTIL_GetOpenFileName(pParent, sBuffer, Size, Caption.constData(), sBuffer,
                                        Filter.constData(), SelFilter.constData());
}
int MainWindow::ShowMsgBox(QWidget* pParent, const CUST_MSG_BOX_PARA* pPara) {
  return DIALOG_ShowCustMsgBox(pParent, pPara);
}

int MainWindow::BridgeShowCustMsgBox(const CUST_MSG_BOX_PARA* pPara) {
  // On the GUI thread the box runs directly and without _WaitCall, because the GUI thread never
  // waits on an event here.
  if (SYS_THREAD_GetCurrentId() == _GUIThreadId) {
    return ShowMsgBox(this, pPara);
  }
  std::lock_guard<std::mutex> Call(_WaitCall);
  SYS_HANDLE hEvent = SYS_EVENT_Create(0, 0);
  if (hEvent == NULL) {
    // If no event can be made, the caller gets CloseResult, as if the box had been dismissed.
    return pPara->CloseResult;
  }
  GUI_Lock();
  _MsgBox.pPara = pPara;
  // The result is preset to CloseResult, so that is what the caller reads if the slot never stores
  // one.
  _MsgBox.Result = pPara->CloseResult;
  _MsgBox.hEvent = hEvent;
  GUI_Unlock();
  emit _SignalShowCustMsgBox();
  _Wait(hEvent);
  SYS_CloseHandle(hEvent);
  GUI_Lock();
  int r = _MsgBox.Result;
  // The handle is cleared once the call is done, so a slot still queued for it returns without
  // showing anything.
  _MsgBox.hEvent = NULL;
  GUI_Unlock();
  return r;
}

void MainWindow::_SlotOnShowCustMsgBox() {
  GUI_Lock();
  const CUST_MSG_BOX_PARA* pPara = _MsgBox.pPara;
  SYS_HANDLE hEvent = _MsgBox.hEvent;
  GUI_Unlock();
  // A null handle means no call is waiting for this slot (the request was already answered), so
  // nothing is shown.
  if (hEvent == NULL) {
    return;
  }
  int r = ShowMsgBox(this, pPara);
  GUI_Lock();
  _MsgBox.Result = r;
  GUI_Unlock();
  SYS_EVENT_Set(hEvent);
}

// The dialog handle makes a round trip. A caller passes NULL and gets back the dialog that was
// created, then passes that dialog on each update; a negative Value deletes it and returns NULL.
// Example: NULL with Max 100 and Value 0 creates the dialog, the same dialog with Value 50 moves
// the bar, and Value -1 closes it.
void* MainWindow::BridgeUpdateProgBar(void* pDialog, const char* sLabel, int Max, int Value) {
  std::lock_guard<std::mutex> Call(_WaitCall);
  SYS_HANDLE hEvent = SYS_EVENT_Create(0, 0);
  if (hEvent == NULL) {
    return pDialog;
  }
  GUI_Lock();
  _Progress.pDialog = pDialog;
  _Progress.sLabel = QString::fromLocal8Bit(sLabel ? sLabel : "");
  _Progress.Max = Max;
  _Progress.Value = Value;
  _Progress.hEvent = hEvent;
  GUI_Unlock();
  // On the GUI thread the slot runs directly and the event is set without anyone waiting on it. It
  // is still created, so the slot's handle check passes.
  if (SYS_THREAD_GetCurrentId() == _GUIThreadId) {
    _SlotOnUpdateProgBar();
  } else {
    emit _SignalUpdateProgBar();
    _Wait(hEvent);
  }
  SYS_CloseHandle(hEvent);
  GUI_Lock();
  void* p = _Progress.pDialog;
  _Progress.hEvent = NULL;
  GUI_Unlock();
  return p;
}

void MainWindow::_SlotOnUpdateProgBar() {
  GUI_Lock();
  QProgressDialog* pDialog = (QProgressDialog*)_Progress.pDialog;
  QString sLabel = _Progress.sLabel;
  int Max = _Progress.Max, Value = _Progress.Value;
  SYS_HANDLE hEvent = _Progress.hEvent;
  GUI_Unlock();
  if (hEvent == NULL) {
    return;
  }
  if (Value < 0) {
    delete pDialog;
    pDialog = NULL;
  } else {
    if (pDialog == NULL) {
      // The dialog has no cancel button and no context-help button in its title bar, so the user
      // cannot stop the operation from it.
      pDialog = new QProgressDialog(sLabel, QString(), 0, Max, this);
      pDialog->setCancelButton(NULL);
      pDialog->setWindowFlags(pDialog->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    }
    pDialog->setLabelText(sLabel);
    pDialog->setMaximum(Max);
    pDialog->setValue(Value);
    pDialog->show();
  }
  GUI_Lock();
  _Progress.pDialog = pDialog;
  GUI_Unlock();
  SYS_EVENT_Set(hEvent);
}

int MainWindow::BridgeShowFileDialog(int Save, char* sBuffer, unsigned Size, const char* sCaption,
                                     const char* sFilter, const char* sSelFilter) {
  if (SYS_THREAD_GetCurrentId() == _GUIThreadId) {
    // The menu's exports ask on the GUI thread: the dialog shows at once,
    // apart from the block that a waiting worker's question uses.
    return _RunFileDialog(this, Save, sBuffer, Size,
                          QString::fromLocal8Bit(sCaption ? sCaption : ""),
                          QString::fromLocal8Bit(sFilter ? sFilter : ""),
                          QString::fromLocal8Bit(sSelFilter ? sSelFilter : ""));
  }
  std::lock_guard<std::mutex> Call(_WaitCall);
  // If no event can be made, -1 is returned as for a cancel, and the caller's buffer is left
  // untouched.
  SYS_HANDLE hEvent = SYS_EVENT_Create(0, 0);
  if (hEvent == NULL) {
    return -1;
  }
  GUI_Lock();
  _FileDlg.sCaption = QString::fromLocal8Bit(sCaption ? sCaption : "");
  _FileDlg.sFilter = QString::fromLocal8Bit(sFilter ? sFilter : "");
  _FileDlg.sSelFilter = QString::fromLocal8Bit(sSelFilter ? sSelFilter : "");
  _FileDlg.sBuffer = sBuffer;
  _FileDlg.Size = Size;
  // Preset to -1, so a slot that never runs reads as a cancel.
  _FileDlg.Result = -1;
  _FileDlg.hEvent = hEvent;
  GUI_Unlock();
  if (Save) {
    emit _SignalShowFileDialogSave();
  } else {
    emit _SignalShowFileDialogOpen();
  }
  _Wait(hEvent);
  SYS_CloseHandle(hEvent);
  GUI_Lock();
  int r = _FileDlg.Result;
  _FileDlg.hEvent = NULL;
  GUI_Unlock();
  return r;
}

void MainWindow::_SlotOnShowFileDialogOpen() {
  _ShowFileDialog(0);
}
void MainWindow::_SlotOnShowFileDialogSave() {
  _ShowFileDialog(1);
}

void MainWindow::_ShowFileDialog(int Save) {
  GUI_Lock();
  SYS_HANDLE hEvent = _FileDlg.hEvent;
  QString sCaption = _FileDlg.sCaption, sFilter = _FileDlg.sFilter;
  QString sSelFilter = _FileDlg.sSelFilter;
  // The path is copied into a local buffer so the dialog runs without the lock; a Size of 0 still
  // gets a one-byte buffer.
  std::vector<char> aBuffer(_FileDlg.Size ? _FileDlg.Size : 1, 0);
  if (_FileDlg.sBuffer) {
    UTIL_CopyString(aBuffer.data(), _FileDlg.sBuffer, (unsigned)aBuffer.size());
  }
  GUI_Unlock();
  if (hEvent == NULL) {
    return;
  }
  int r = _RunFileDialog(this, Save, aBuffer.data(), (unsigned)aBuffer.size(), sCaption, sFilter,
                         sSelFilter);
  GUI_Lock();
  // The caller waits, so its buffer is still there.
  UTIL_CopyString(_FileDlg.sBuffer, aBuffer.data(), _FileDlg.Size);
  _FileDlg.Result = r;
  GUI_Unlock();
  SYS_EVENT_Set(hEvent);
}

void MainWindow::BridgeSetTitle(const char* sTitle) {
  GUI_Lock();
  // The title is truncated to fit _acTitle, and a null title is stored as empty, which
  // _SlotOnUpdateGUI ignores.
  UTIL_CopyString(_acTitle, sTitle ? sTitle : "", sizeof(_acTitle));
  GUI_Unlock();
  emit _SignalUpdateGUI();
}

void MainWindow::BridgeSetRecentLists(const char* const* papList, int Count) {
  GUI_Lock();
  for (int i = 0; i < _NUM_RECENT; i++) {
    // All ten slots are rewritten every time. Example: Count 3 fills slots 0 to 2 and empties 3 to
    // 9. Null entries and entries past the tenth are dropped.
    const char* s = (papList && i < Count && papList[i]) ? papList[i] : "";
    UTIL_CopyString(_aacRecent[i], s, sizeof(_aacRecent[i]));
  }
  GUI_Unlock();
  emit _SignalUpdateGUI();
}

/*********************************************************************
 * The Qt bridge
 */
static MainWindow* _W(void* p) {
  // Every bridge entry receives the window as the void pointer that GUI_QT_Install registered with
  // GUI_SetBridge.
  return (MainWindow*)p;
}

// The entries are positional, so their order must match GUI_BRIDGE's member order. Entries that
// only emit return at once; the message box, progress and file entries return the answer they wait
// for.
static const GUI_BRIDGE _Bridge = {
    [](void* p) { emit _W(p)->_SignalUpdateGUI(); },
    [](void* p) { emit _W(p)->_SignalUpdateData(); },
    [](void* p) { emit _W(p)->_SignalReset(); },
    [](void* p) { emit _W(p)->_SignalAssignColors(); },
    [](void* p) { emit _W(p)->_SignalShowSymbolSelection(); },
    [](void* p) { emit _W(p)->_SignalNewProjectDialog(); },
    [](void* p) { emit _W(p)->_SignalOptionsDialog(); },
    [](void* p) { emit _W(p)->_SignalClose(); },
    [](void* p) { emit _W(p)->_SignalFinAsyncAppInit(); },
    [](void* p, const char* s) { _W(p)->BridgeSetTitle(s); },
    [](void* p, const char* const* pa, int n) { _W(p)->BridgeSetRecentLists(pa, n); },
    [](void* p, int OnOff) { emit _W(p)->_SignalSetUpdatesEnabled(OnOff != 0); },
    [](void* p, int State) { _W(p)->BridgeSetCloseState(State); },
    [](void* p, const CUST_MSG_BOX_PARA* pPara) { return _W(p)->BridgeShowCustMsgBox(pPara); },
    [](void* p, void* pDialog, const char* sLabel, int Max, int Value) {
      return _W(p)->BridgeUpdateProgBar(pDialog, sLabel, Max, Value);
    },
    [](void* p, int Save, char* sBuffer, unsigned Size, const char* sCaption, const char* sFilter,
       const char* sSelFilter) {
      return _W(p)->BridgeShowFileDialog(Save, sBuffer, Size, sCaption, sFilter, sSelFilter);
    },
};

void GUI_QT_Install(MainWindow* pWindow) {
  // The window pointer is handed back as the first argument of every bridge entry.
  GUI_SetBridge(&_Bridge, pWindow);
}
