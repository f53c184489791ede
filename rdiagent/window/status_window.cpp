/*
 * The status window and its tray icon.
 */
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "gui_widgets.h"

// While the window is shown, the timer fires every 40 ms. While it sits in the tray, it fires
// every 1000 ms; Tick then skips the lists and the log but still reads the state, so the tray icon
// keeps following it.
static const int _TIMER_SHOWN_MS = 40;
static const int _TIMER_HIDDEN_MS = 1000;

// A 16×16 coloured square. Auto-fill is needed so that the palette's Window colour set by
// _SetColor is actually painted behind the empty label.
static QLabel* _Indicator(QWidget* pParent) {
  auto* p = new QLabel(pParent);
  p->setFixedSize(16, 16);
  p->setAutoFillBackground(true);
  return p;
}

// RGB is packed as 0xRRGGBB. For example, 0x00C800 splits into red 0, green 200, blue 0.
static void _SetColor(QLabel* p, U32 RGB) {
  QPalette Pal = p->palette();
  Pal.setColor(QPalette::Window, QColor((RGB >> 16) & 0xFF, (RGB >> 8) & 0xFF, RGB & 0xFF));
  p->setPalette(Pal);
}

// The controls must exist before _ApplyStayOnTop and _Redraw touch them. The state is read before
// the first _Redraw, so the window opens showing the agent's state rather than zeros.
StatusWindow::StatusWindow() : QWidget(nullptr) {
  STATUS_LoadOptions(AGENT_GetRegKey(), &_Options);
  _CreateControls();
  _ApplyStayOnTop();
  GUI_Link().ReadState(&_Snap);
  _Redraw();
  connect(&_Timer, &QTimer::timeout, this, &StatusWindow::Tick);
  _Timer.start(_TIMER_SHOWN_MS);
  // The first placing shows the window, or leaves only the tray icon.
  if (_Options.StartMinimized && QSystemTrayIcon::isSystemTrayAvailable())
    HideToTray();
  else if (_Options.StartMinimized)
    showMinimized();
  else
    ShowWindow();
}

// Hides the tray icon so it does not stay behind once the window is gone.
StatusWindow::~StatusWindow() {
  if (_pTray)
    _pTray->hide();
}

void StatusWindow::_CreateControls() {
  char ac[128];
  // The title is cut to fit the 128-byte buffer.
  UTIL_snprintf(ac, sizeof(ac), "%s Status", AGENT_GetTitle());
  setWindowTitle(ac);
  setWindowIcon(GUI_GetIcon(STATUS_ICON_WINDOW));
  resize(556, 370);
  setMinimumSize(556, 370);
  // Places the window at the top right of the screen's free area, with a 5-pixel margin from its
  // right and top edges.
  if (QScreen* pScreen = screen()) {
    QRect Work = pScreen->availableGeometry();
    move(Work.right() - 556 - 5, Work.top() + 5);
  }
  auto* pLayout = new QVBoxLayout(this);
  pLayout->setContentsMargins(4, 4, 4, 0);
  _pTabs = new QTabWidget(this);
  pLayout->addWidget(_pTabs, 1);
  _pStatusBar = new QStatusBar(this);
  _pStatusBar->showMessage("Ready");
  for (int i = 0; i < 3; i++) {
    _apBar[i] = new QLabel(_pStatusBar);
    _apBar[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  }
  // Fields 1 and 2 have fixed widths; field 0 takes the remaining width through its stretch of 1.
  _apBar[1]->setFixedWidth(170);
  _apBar[2]->setFixedWidth(150);
  _pStatusBar->addPermanentWidget(_apBar[0], 1);
  _pStatusBar->addPermanentWidget(_apBar[1]);
  _pStatusBar->addPermanentWidget(_apBar[2]);
  pLayout->addWidget(_pStatusBar);

  // General
  auto* pGeneral = new QWidget;
  auto* pGrid = new QGridLayout(pGeneral);
  auto* pPicture = new QLabel(pGeneral);
  pPicture->setPixmap(GUI_GetBitmap(402));
  pGrid->addWidget(pPicture, 0, 0, 3, 1, Qt::AlignTop);
  _pStayOnTop = new QCheckBox("Always on &Top", pGeneral);
  _pStartMin = new QCheckBox("Start &minimized", pGeneral);
  auto* pConfig = new QPushButton("&Configuration", pGeneral);
  pGrid->addWidget(_pStayOnTop, 0, 1);
  pGrid->addWidget(_pStartMin, 1, 1);
  pGrid->addWidget(pConfig, 2, 1, Qt::AlignLeft);
  auto* pFields = new QGridLayout;
  _pTarget = new QLabel(pGeneral);
  _pTargetInd = _Indicator(pGeneral);
  _pVTarget = new QLabel(pGeneral);
  _pVTargetInd = _Indicator(pGeneral);
  _pEndian = new QLabel(pGeneral);
  _pSpeed = new QLabel(pGeneral);
  int Row = 0;
  // One row per field. Endian and JTAG speed have no indicator, so column 1 stays empty in their
  // rows.
  for (auto [sName, pText, pInd] :
       {std::tuple{"Target", _pTarget, _pTargetInd}, std::tuple{"VTarget", _pVTarget, _pVTargetInd},
        std::tuple{"Endian", _pEndian, (QLabel*)nullptr},
        std::tuple{"JTAG speed", _pSpeed, (QLabel*)nullptr}}) {
    pFields->addWidget(new QLabel(sName, pGeneral), Row, 0);
    if (pInd)
      pFields->addWidget(pInd, Row, 1);
    pFields->addWidget(pText, Row, 2);
    Row++;
  }
  pFields->setColumnStretch(2, 1);
  pGrid->addLayout(pFields, 3, 0, 1, 3);
  pGrid->setRowStretch(4, 1);
  pGrid->setColumnStretch(2, 1);
  _pTabs->addTab(pGeneral, "General");
  connect(_pStayOnTop, &QCheckBox::clicked, this, [this](bool On) { _SetStayOnTop(On); });
  // Saved at once; the option only takes effect when the next window is constructed.
  connect(_pStartMin, &QCheckBox::clicked, this, [this](bool On) {
    _Options.StartMinimized = On;
    STATUS_SaveOptions(AGENT_GetRegKey(), &_Options);
  });
  connect(pConfig, &QPushButton::clicked, this, [this] { GUI_Link().ShowConfig(this); });

  // Break/Watch
  auto* pBW = new QWidget;
  auto* pBWLayout = new QVBoxLayout(pBW);
  auto* pTop = new QHBoxLayout;
  auto* pSemi = new QGroupBox("Semihosting", pBW);
  auto* pSemiGrid = new QGridLayout(pSemi);
  _pSemiEnabled = new QCheckBox("Enabled", pSemi);
  // Disabled because the box only shows the agent's semihosting state and takes no input.
  _pSemiEnabled->setEnabled(false);
  _pSemiVector = new QLabel(pSemi);
  _pArmSWI = new QLabel(pSemi);
  _pThumbSWI = new QLabel(pSemi);
  pSemiGrid->addWidget(_pSemiEnabled, 0, 0, 1, 2);
  pSemiGrid->addWidget(new QLabel("Vector address", pSemi), 1, 0);
  pSemiGrid->addWidget(_pSemiVector, 1, 1);
  pSemiGrid->addWidget(new QLabel("ARM SWI", pSemi), 2, 0);
  pSemiGrid->addWidget(_pArmSWI, 2, 1);
  pSemiGrid->addWidget(new QLabel("Thumb SWI", pSemi), 3, 0);
  pSemiGrid->addWidget(_pThumbSWI, 3, 1);
  pTop->addWidget(pSemi);
  _pVCGroup = new QGroupBox("Vector Catch", pBW);
  auto* pVCGrid = new QGridLayout(_pVCGroup);
  _pOverride = new QCheckBox("Override", _pVCGroup);
  // Override spans the whole row of vector boxes below it.
  pVCGrid->addWidget(_pOverride, 0, 0, 1, STATUS_NUM_VECTORS);
  for (int i = 0; i < STATUS_NUM_VECTORS; i++) {
    _apVector[i] = new QCheckBox(STATUS_acVectorLabel[i], _pVCGroup);
    pVCGrid->addWidget(_apVector[i], 1, i);
    connect(_apVector[i], &QCheckBox::clicked, this, &StatusWindow::_OnVectorBox);
  }
  // After the request, Tick reads the state at once, so the boxes reflect what the agent reports
  // rather than waiting for the next timer tick.
  connect(_pOverride, &QCheckBox::clicked, this, [this](bool On) {
    _VectorCatchSet(GUI_Link().SetOverride(On));
    Tick();
  });
  _pVCARM7 = new QGroupBox("Vector Catch", pBW);
  auto* pARM7Layout = new QVBoxLayout(_pVCARM7);
  pARM7Layout->addWidget(new QLabel("Not available on ARM7 cores!", _pVCARM7));
  pTop->addWidget(_pVCGroup, 1);
  pTop->addWidget(_pVCARM7, 1);
  pBWLayout->addLayout(pTop);
  // Builds a titled list with n columns, taking headers and widths from the first n entries of the
  // given arrays. Each list gets a stretch of 1, so the two lists share the free height.
  auto MakeList = [pBW, pBWLayout](const char* sTitle, const char* const* asCol, const int* aWidth,
                                   int n) {
    pBWLayout->addWidget(new QLabel(sTitle, pBW));
    auto* p = new QTreeWidget(pBW);
    p->setRootIsDecorated(false);
    p->setSelectionBehavior(QAbstractItemView::SelectRows);
    p->setColumnCount(n);
    QStringList Headers;
    for (int i = 0; i < n; i++)
      Headers << asCol[i];
    p->setHeaderLabels(Headers);
    for (int i = 0; i < n; i++)
      p->setColumnWidth(i, aWidth[i]);
    pBWLayout->addWidget(p, 1);
    return p;
  };
  _pBPList = MakeList("Breakpoints:", STATUS_acBPColumn, STATUS_aBPColumnWidth, STATUS_BP_COLUMNS);
  _pWPList = MakeList("Watchpoints:", STATUS_acWPColumn, STATUS_aWPColumnWidth, STATUS_WP_COLUMNS);
  _pTabs->addTab(pBW, "Break/Watch");

  // Log
  auto* pLogPage = new QWidget;
  auto* pLogLayout = new QVBoxLayout(pLogPage);
  auto* pBoxes = new QGridLayout;
  const char* asBox[] = {"Register write", "Register read", "Memory write", "Memory read",
                         "BP set",         "BP clear",      "Step",         "Go"};
  // Laid out in two rows of four: i / 4 gives the row and i % 4 the column, so box 5 ("BP clear")
  // lands at row 1, column 1.
  for (int i = 0; i < 8; i++) {
    auto* p = new QCheckBox(asBox[i], pLogPage);
    _apLogBox[i] = p;
    pBoxes->addWidget(p, i / 4, i % 4);
    // Shown only: the agent logs everything, and a box clicked goes back
    // to what the agent does.
    connect(p, &QCheckBox::clicked, this, [this] { _Redraw(); });
  }
  pLogLayout->addLayout(pBoxes);
  auto* pClear = new QPushButton("&Clear log", pLogPage);
  pLogLayout->addWidget(pClear, 0, Qt::AlignLeft);
  _pLog = new QPlainTextEdit(pLogPage);
  _pLog->setReadOnly(true);
  _pLog->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  _pLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  pLogLayout->addWidget(_pLog, 1);
  _pTabs->addTab(pLogPage, "Log");
  // Tick right after the request picks up the new change count the link reports and reloads the
  // log.
  connect(pClear, &QPushButton::clicked, this, [this] {
    GUI_Link().ClearLog();
    Tick();
  });

  // Tray
  _pMenu = new QMenu(this);
  _pOpenAction = _pMenu->addAction("&Open");
  _pMenu->setDefaultAction(_pOpenAction);
  _pMenu->addSeparator();
  _pTopAction = _pMenu->addAction("&Always on Top");
  _pTopAction->setCheckable(true);
  connect(_pOpenAction, &QAction::triggered, this, &StatusWindow::ShowWindow);
  connect(_pTopAction, &QAction::triggered, this, [this](bool On) { _SetStayOnTop(On); });
  // Without a system tray, _pTray stays null. HideToTray and changeEvent test for that and fall
  // back to a minimized window.
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    _pTray = new QSystemTrayIcon(GUI_GetIcon(STATUS_ICON_ADDED), this);
    _pTray->setToolTip(windowTitle());
    _pTray->setContextMenu(_pMenu);
    connect(_pTray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      // A single click or a double click opens the window; other activations, such as the context
      // click, leave it to the menu.
      if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick)
        ShowWindow();
    });
    _pTray->show();
  }
}

// The checkbox and the menu action are both kept in step with the option. Changing a window flag
// hides a visible widget, so the window is shown again afterwards. The flag is only touched when
// it differs, which avoids a needless hide and show.
void StatusWindow::_ApplyStayOnTop() {
  bool On = _Options.StayOnTop != 0;
  _pStayOnTop->setChecked(On);
  _pTopAction->setChecked(On);
  if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != On) {
    bool Visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, On);
    if (Visible)
      show();
  }
}

void StatusWindow::_SetStayOnTop(bool On) {
  _Options.StayOnTop = On;
  _ApplyStayOnTop();
}

// Collects all the boxes, not just the clicked one, and sends them as a single mask.
void StatusWindow::_OnVectorBox() {
  int ab[STATUS_NUM_VECTORS];
  for (int i = 0; i < STATUS_NUM_VECTORS; i++)
    ab[i] = _apVector[i]->isChecked();
  _VectorCatchSet(GUI_Link().SetVectorBoxes(STATUS_VectorMaskOfBoxes(ab)));
  Tick();
}

/*
 * The probe may refuse the catch register while the target runs. The boxes
 * then show what the probe holds, with Override on, so that no box claims
 * a catch the core does not make.
 */
void StatusWindow::_VectorCatchSet(bool AsAsked) {
  // When the probe took the catch, nothing is done here; the next state read shows it.
  if (AsAsked)
    return;
  // The boxes were clicked, the words may read as before: redraw from them.
  GUI_Link().ReadState(&_Snap);
  _Redraw();
}

// The minimized bit is cleared before show(), so a window restored from minimized comes back at
// its normal size. The fast timer rate returns with it.
void StatusWindow::ShowWindow() {
  _HiddenInTray = false;
  GUI_Link().WindowHidden(false);
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  _Timer.setInterval(_TIMER_SHOWN_MS);
}

// The link is told the window is hidden, and the timer slows to 1000 ms.
void StatusWindow::HideToTray() {
  if (_pTray == nullptr) {
    // Without a tray a hidden window could never come back.
    showMinimized();
    return;
  }
  _HiddenInTray = true;
  GUI_Link().WindowHidden(true);
  hide();
  _Timer.setInterval(_TIMER_HIDDEN_MS);
}

// _Ending must be set before close(), because closeEvent accepts the close only when that flag is
// set.
void StatusWindow::End() {
  _Ending = true;
  _Timer.stop();
  if (_pTray)
    _pTray->hide();
  close();
}

// Any other close, such as the title-bar button, is refused and turns into hiding in the tray.
void StatusWindow::closeEvent(QCloseEvent* e) {
  if (_Ending) {
    e->accept();
    return;
  }
  e->ignore();
  HideToTray();
}

// Minimizing while a tray exists sends the window to the tray. The hide is deferred to the event
// loop rather than done inside the state-change event.
void StatusWindow::changeEvent(QEvent* e) {
  QWidget::changeEvent(e);
  if (e->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && _pTray)
    QTimer::singleShot(0, this, &StatusWindow::HideToTray);
}

void StatusWindow::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  _FirstShow = false;
}

// Guards against a second Tick starting while one runs. That can happen when the vector-box or
// Clear handlers call Tick, or when events are processed during a link call.
void StatusWindow::Tick() {
  if (_InTick)
    return;
  _InTick = true;
  if (!_HiddenInTray) {
    _RefreshLists();
    // _LogChangeCount starts at 0xFFFFFFFF, which neither link reports at the start, so the first
    // shown Tick always loads the log.
    U32 Changes = GUI_Link().GetLogChangeCount();
    if (Changes != _LogChangeCount) {
      _LogChangeCount = Changes;
      std::string Log = GUI_Link().GetLog();
      // The log is decoded as local 8-bit text, and CRLF line ends become LF.
      _pLog->setPlainText(QString::fromLocal8Bit(Log.c_str()).replace("\r\n", "\n"));
      _pLog->moveCursor(QTextCursor::End);
      _pLog->verticalScrollBar()->setValue(_pLog->verticalScrollBar()->maximum());
    }
  }
  STATUS_SNAPSHOT Now;
  GUI_Link().ReadState(&Now);
  // After the agent applied a control's change the boxes show its state
  // again, also when it reads as before: a change it refused.
  U32 Applied = GUI_Link().GetAppliedCount();
  // Redraws when any byte of the snapshot changed, or when the applied count moved even though the
  // state reads the same as before.
  if (memcmp(&Now, &_Snap, sizeof(Now)) != 0 || Applied != _AppliedCount) {
    _Snap = Now;
    _AppliedCount = Applied;
    _Redraw();
  }
  _InTick = false;
}

// The view is derived from _Snap alone. Controls are only set here, never read, so each redraw
// overwrites any click the agent did not confirm.
void StatusWindow::_Redraw() {
  STATUS_VIEW v;
  STATUS_MakeView(&_Snap, &v);
  // The icon is rebuilt only when the id changes. _TrayIconId starts at 0, so the first view with
  // a non-zero id sets it.
  if (v.TrayIcon != _TrayIconId) {
    _TrayIconId = v.TrayIcon;
    if (_pTray)
      _pTray->setIcon(GUI_GetIcon(v.TrayIcon));
  }
  _pTarget->setText(v.acTarget);
  _SetColor(_pTargetInd, v.TargetColor);
  _pVTarget->setText(v.acVTarget);
  _SetColor(_pVTargetInd, v.VTargetColor);
  _pEndian->setText(v.acEndian);
  _pSpeed->setText(v.acSpeed);
  _pStartMin->setChecked(_Options.StartMinimized != 0);
  _pVCGroup->setVisible(v.IsARM9);
  _pVCARM7->setVisible(!v.IsARM9);
  _pOverride->setChecked(v.VCOverride);
  _pOverride->setEnabled(v.IsARM9);
  for (int i = 0; i < STATUS_NUM_VECTORS; i++) {
    _apVector[i]->setChecked(v.abVector[i]);
    _apVector[i]->setEnabled(v.VectorsEnabled);
  }
  _pSemiEnabled->setChecked(v.SemiEnabled);
  // Boxes 0 and 1 are cleared and boxes 2 to 7 are checked on every redraw, which undoes any click
  // on them.
  for (int i = 0; i < 8; i++)
    _apLogBox[i]->setChecked(i >= 2);
  _pSemiVector->setText(v.acSemiVector);
  _pArmSWI->setText(v.acArmSWI);
  _pThumbSWI->setText(v.acThumbSWI);
  for (int i = 0; i < 3; i++) {
    // Text is only set when it changed, which spares the status bar a relayout on each 40 ms tick.
    if (_apBar[i]->text() != v.aacBar[i])
      _apBar[i]->setText(v.aacBar[i]);
  }
  _View = v;
}

// Rebuilds a list only when its rows changed, keeping the current and
// selected rows.
template <typename INFO, typename MAKE>
static void _UpdateList(QTreeWidget* pList, std::vector<INFO>& aCached,
                        const std::vector<INFO>& aNew, int NumColumns, MAKE pfMake) {
  // Equal sizes with equal bytes, or both lists empty, leave the widget untouched, so selection
  // and scrolling are not disturbed.
  if (aNew.size() == aCached.size() &&
      (aNew.empty() || memcmp(aNew.data(), aCached.data(), aNew.size() * sizeof(INFO)) == 0))
    return;
  aCached = aNew;
  int Current = pList->currentIndex().row();
  std::vector<int> aSelected;
  for (const QModelIndex& i : pList->selectionModel()->selectedRows())
    aSelected.push_back(i.row());
  pList->clear();
  for (size_t i = 0; i < aNew.size(); i++) {
    // There are room for 8 cells per row, so NumColumns must not exceed 8.
    STATUS_CELL aCell[8];
    pfMake((int)i, &aNew[i], aCell);
    auto* pItem = new QTreeWidgetItem(pList);
    for (int c = 0; c < NumColumns; c++)
      pItem->setText(c, aCell[c]);
  }
  // The current row is restored only if it still exists. For example, current row 3 with 2 new
  // rows leaves no current item.
  if (Current >= 0 && Current < (int)aNew.size())
    pList->setCurrentItem(pList->topLevelItem(Current));
  // Selected rows past the end of the new list are dropped.
  for (int r : aSelected) {
    if (r < (int)aNew.size())
      pList->topLevelItem(r)->setSelected(true);
  }
}

// A busy probe is polled at a later tick.
void StatusWindow::_RefreshLists() {
  std::vector<STATUS_BP_INFO> aBP;
  std::vector<STATUS_WP_INFO> aWP;
  // The link receives _TickCount, which it may advance. A false return keeps both lists and their
  // caches as they are, to be tried again on a later tick.
  if (!GUI_Link().PollProbe(&_TickCount, &aBP, &aWP))
    return;
  _UpdateList(_pBPList, _aBP, aBP, STATUS_BP_COLUMNS, STATUS_MakeBPRow);
  _UpdateList(_pWPList, _aWP, aWP, STATUS_WP_COLUMNS, STATUS_MakeWPRow);
}
