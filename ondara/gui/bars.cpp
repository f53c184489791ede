/*
 * Tool bar and trigger bar widgets.
 */
#include "bars.h"

#include "graph_view.h"
#include "gui_bridge.h"
#include "gui_logic.h"
#include "widgets.h"

#include <QDoubleValidator>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLocale>
#include <QStandardItemModel>

#include <string.h>

/*********************************************************************
 * Trigger bar
 */
TriggerWidget::TriggerWidget(QWidget* pParent) : QWidget(pParent) {
  QHBoxLayout* pLayout = new QHBoxLayout(this);
  pLayout->setContentsMargins(5, 5, 5, 0);
  pLayout->addWidget(GUIUTIL_CreateLabel(this, "Trigger control: "));
  QToolBar* pEdges = new QToolBar(this);
  static const char* _asTip[3] = {"Trigger Rising Edge", "Trigger Falling Edge",
                                  "Trigger Both Edges"};
  static const char* _asText[3] = {"Rising", "Falling", "Both"};
  for (int i = 0; i < 3; i++) {
    _apEdge[i] = pEdges->addAction(QString::fromLatin1(_asText[i]));
    _apEdge[i]->setCheckable(true);
    _apEdge[i]->setToolTip(QString::fromLatin1(_asTip[i]));
    connect(_apEdge[i], &QAction::toggled, this, [this, i](bool On) { _SlotOnEdge(i, On); });
  }
  GUIUTIL_TabFocusToolButtons(pEdges);
  pLayout->addWidget(pEdges);
  pLayout->addWidget(GUIUTIL_CreateLabel(this, "Symbol: "));
  _pBox = GUIUTIL_CreateComboBox(this, NULL, 0);
  _pBox->setMinimumContentsLength(30);
  pLayout->addWidget(_pBox);
  pLayout->addWidget(GUIUTIL_CreateLabel(this, "Threshold: "));
  _pThreshold = new QLineEdit(this);
  // The validator and the conversion share the C locale: under a ','
  // locale the field took "1,5" and the level became 0. The C locale's ','
  // is its group separator, which the validator lets through unless told
  // otherwise, and the conversion stops at it.
  QDoubleValidator* pValidator = new QDoubleValidator(_pThreshold);
  QLocale C = QLocale::c();
  C.setNumberOptions(QLocale::RejectGroupSeparator);
  pValidator->setLocale(C);
  _pThreshold->setValidator(pValidator);
  pLayout->addWidget(_pThreshold);
  connect(_pBox, &QComboBox::currentIndexChanged, this, &TriggerWidget::_SlotOnCurrentIndexChanged);
  connect(_pThreshold, &QLineEdit::textChanged, this, &TriggerWidget::_SlotOnTextChanged);
  // A level typed is in force once the field is left or Return pressed, so
  // what the field shows is what the next run uses.
  connect(_pThreshold, &QLineEdit::editingFinished, this, &TriggerWidget::ApplyTrigger);
  _pThreshold->installEventFilter(this);
  LockControls();
  resize(sizeHint());
}

// The edge buttons' images, by edge: normal, greyed.
static const int _aEdgeIcon[3][2] = {{24, 25}, {22, 23}, {20, 21}};

void TriggerWidget::LockControls() {
  if (!_Unlocked) {
    return;
  }
  for (int i = 0; i < 3; i++) {
    _apEdge[i]->setEnabled(false);
    _apEdge[i]->setIcon(APP_GetIcon(_aEdgeIcon[i][1]));
  }
  _pBox->setEnabled(false);
  _pThreshold->setEnabled(false);
  _Unlocked = false;
}

void TriggerWidget::UnlockControls() {
  if (_Unlocked) {
    return;
  }
  for (int i = 0; i < 3; i++) {
    _apEdge[i]->setEnabled(true);
    _apEdge[i]->setIcon(APP_GetIcon(_aEdgeIcon[i][0]));
  }
  _pBox->setEnabled(true);
  _pThreshold->setEnabled(true);
  _Unlocked = true;
}

// The field's text when it is a level; a text left half typed is no level,
// and the field shows the one in force again.
void TriggerWidget::_TakeThreshold() {
  if (_pThreshold->hasAcceptableInput()) {
    _Working.Level = TRIGGER_ParseLevel(_pThreshold->text().toLatin1().constData());
  } else {
    _RestoreLevel();
  }
}

void TriggerWidget::_RestoreLevel() {
  PRJ_TRIGGER InForce;
  PRJ_GetTrigger(&InForce);
  _Working.Level = InForce.Level;
  _ShowLevel();
}

void TriggerWidget::_ShowLevel() {
  QString sLevel = QString::number(_Working.Level, 'g', QLocale::FloatingPointShortest);
  if (_pThreshold->text() != sLevel) {
    QSignalBlocker Block(_pThreshold);
    _pThreshold->setText(sLevel);
  }
}

bool TriggerWidget::eventFilter(QObject* pObject, QEvent* pEvent) {
  if (pObject == _pThreshold && pEvent->type() == QEvent::FocusOut &&
      !_pThreshold->hasAcceptableInput()) {
    _RestoreLevel();
  }
  return QWidget::eventFilter(pObject, pEvent);
}

void TriggerWidget::ApplyTrigger() {
  _TakeThreshold();
  PRJ_SetTrigger(&_Working);
}

void TriggerWidget::Reset() {
  LockControls();
  QSignalBlocker Block(_pBox);
  _pBox->clear();
}

QString TriggerWidget::GetShownVariable() const {
  return _pBox->currentIndex() >= 0 ? _pBox->currentText() : _pBox->placeholderText();
}

void TriggerWidget::_SlotOnEdge(int Edge, bool Checked) {
  if (_SyncingEdges) {
    return;
  }
  if (Checked) {
    for (int i = 0; i < 3; i++) {
      if (i != Edge && _apEdge[i]->isChecked()) {
        _apEdge[i]->setChecked(false); // its own slot clears and applies first
      }
    }
    // The edge is for the variable the box shows: a choice made there while
    // no edge was checked reaches no record, and the trigger went on with
    // the variable of before, or none.
    _TakeShownVariable();
  }
  TRIGGER_SetEdge(&_Working, Edge, Checked);
  ApplyTrigger();
}

// The box's current entry becomes the working record's trigger variable;
// true when that changed it.
bool TriggerWidget::_TakeShownVariable() {
  int i = _pBox->currentIndex();
  if (i < 0) {
    return false;
  }
  GUI_Lock();
  APP_SEL_CELL* p = APP_GetSelection();
  for (int k = 0; p && k < i; k++) {
    p = p->pNext;
  }
  bool Changed = false;
  if (p) {
    // Another static of the same full name is another variable.
    PRJ_TRIGGER New = _Working;
    PRJ_SetTriggerSymbol(&New, p->pNode);
    Changed = !PRJ_SameTriggerSymbol(&New, &_Working);
    _Working = New;
  }
  GUI_Unlock();
  return Changed;
}

void TriggerWidget::_SlotOnCurrentIndexChanged(int i) {
  if (i < 0 || !_Working.On) {
    return;
  }
  if (_TakeShownVariable()) {
    ApplyTrigger();
  }
}

void TriggerWidget::_SlotOnTextChanged(const QString& s) {
  _Working.Level = TRIGGER_ParseLevel(s.toLatin1().constData());
}

void TriggerWidget::UpdateFromProject() {
  // A paused run leaves the bar open; only a run that stores keeps it as it is.
  if (APP_IsSampling() && !APP_IsFrozen()) {
    return;
  }
  // The names are copied under the window lock: the worker frees the
  // records they live in under it.
  GUI_Lock();
  PRJ_GetTrigger(&_Working);
  _ENTRIES Entries;
  Entries.Gather();
  char acTrigger[PRJ_TRIGGER_NAME_SIZE];
  PRJ_GetTriggerShownName(&_Working, acTrigger, sizeof(acTrigger));
  GUI_Unlock();
  // What the trigger names: its full name, source file, function and address.
  QByteArray Trigger = QByteArray(_Working.acSymbol) + '\0' + QByteArray(_Working.acFile) + '\0' +
                       QByteArray(_Working.acFunction) + '\0' +
                       QByteArray::number(_Working.HasFunction) + '\0' +
                       QByteArray::number(_Working.Addr);
  bool HasTrigger = _Working.acSymbol[0] != 0;
  // The field shows the level in force, unless the user is typing there.
  if (!_pThreshold->hasFocus()) {
    _ShowLevel();
  }
  // Refilled for another selection or another trigger variable (the
  // count alone missed a selection replaced by as many others, and the
  // trigger variable changed by a project or the worker).
  bool Refill = _pBox->count() == 0 || Entries.aText != _aNameAtRefill ||
                Entries.aCanTrigger != _aCanTriggerAtRefill || Trigger != _TriggerAtRefill ||
                !HasTrigger;
  if (Refill) {
    _Refill(Entries, Trigger, acTrigger);
  }
  // The edge in force, whatever else changed (a project opened with the
  // same variables kept the edge of the one before). The record is the
  // project's already: the slots, which apply what the user checks, stay
  // out, or the edge unchecked on the way counted as a change.
  int Edge = TRIGGER_GetEdge(&_Working);
  _SyncingEdges = true;
  for (int i = 0; i < 3; i++) {
    _apEdge[i]->setChecked(i == Edge);
  }
  _SyncingEdges = false;
}

void TriggerWidget::_ENTRIES::Gather() {
  // Full names shared by several variables (statics of one name in two
  // source files) are listed with what tells them apart; the others as
  // they are, without a look at the rest of the list.
  QHash<QByteArray, int> NumOfName;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    NumOfName[QByteArray(APP_GetFullName(p->pNode))]++;
  }
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    const SYMBOL_NODE* n = p->pNode;
    QByteArray Name(APP_GetFullName(n));
    aName.push_back(Name);
    aFile.push_back(QByteArray(n->acFile));
    const char* sFunction = APP_GetFunction(n);
    aFunction.push_back(QByteArray(sFunction ? sFunction : ""));
    aHasFunction.push_back(sFunction != NULL);
    aAddr.push_back(n->Addr);
    aCanTrigger.push_back((U8)APP_CanTrigger(n));
    if (NumOfName.value(Name) > 1) {
      char ac[APP_NAME_SIZE + APP_PATH_SIZE];
      APP_GetNodeShownName(n, NULL, ac, sizeof(ac));
      aText.push_back(QByteArray(ac));
    } else {
      aText.push_back(Name);
    }
  }
}

void TriggerWidget::_Refill(const _ENTRIES& Entries, const QByteArray& Trigger,
                            const char* sTriggerName) {
  _aNameAtRefill = Entries.aText;
  _aCanTriggerAtRefill = Entries.aCanTrigger;
  _TriggerAtRefill = Trigger;
  int n = (int)Entries.aName.size();
  std::vector<TRIGGER_ENTRY> aEntry(n);
  for (int i = 0; i < n; i++) {
    aEntry[i] = {Entries.aName[i].constData(), Entries.aFile[i].constData(), Entries.aAddr[i],
                 Entries.aCanTrigger[i],
                 Entries.aHasFunction[i] ? Entries.aFunction[i].constData() : NULL};
  }
  std::string sInPlace;
  int Cur = TRIGGER_GetShownEntry(aEntry.data(), n, &_Working, sTriggerName, &sInPlace);
  // Left alone when it shows this already: the refill may come from the
  // box's own signal, through the project change that its choice made.
  QStandardItemModel* pModel = qobject_cast<QStandardItemModel*>(_pBox->model());
  bool Same = _pBox->count() == n && _pBox->currentIndex() == Cur &&
              _pBox->placeholderText() == QString::fromLatin1(sInPlace.c_str());
  for (int i = 0; Same && i < n; i++) {
    Same = _pBox->itemText(i) == QString::fromLatin1(Entries.aText[i]) &&
           (pModel == NULL || pModel->item(i)->isEnabled() == (Entries.aCanTrigger[i] != 0));
  }
  if (!Same) {
    QSignalBlocker Block(_pBox);
    _pBox->clear();
    for (int i = 0; i < n; i++) {
      _pBox->addItem(QString::fromLatin1(Entries.aText[i]));
      // Listed, so that the entries follow the selection, but not to be
      // chosen: a trigger on one would wait for an edge that never comes.
      if (!Entries.aCanTrigger[i] && pModel) {
        QStandardItem* pItem = pModel->item(i);
        pItem->setEnabled(false);
        pItem->setToolTip(QStringLiteral("Its type cannot start a trigger"));
      }
    }
    _pBox->setPlaceholderText(QString::fromLatin1(sInPlace.c_str()));
    _pBox->setCurrentIndex(Cur);
  }
}

/*********************************************************************
 * Tool bar
 */
ToolBar::ToolBar(QWidget* pParent, TriggerWidget* pTrigger)
    : QToolBar(pParent), _pTrigger(pTrigger) {
  _pCaptionSampling = addAction(QStringLiteral("Sampling:"));
  _pStart = addAction(QStringLiteral("Start"));
  _pStart->setToolTip(QStringLiteral("Start/Resume Sampling (F5)"));
  _pStart->setShortcut(QKeySequence(Qt::Key_F5));
  _pStop = addAction(QStringLiteral("Stop"));
  _pStop->setToolTip(QStringLiteral("Stop Sampling (F9)"));
  _pStop->setShortcut(QKeySequence(Qt::Key_F9));
  addSeparator();
  _pCaptionTarget = addAction(QStringLiteral("Target:"));
  _pTarget = addAction(QStringLiteral("Go"));
  _pTarget->setToolTip(QStringLiteral("Start Target"));
  _pReset = addAction(QStringLiteral("Reset"));
  _pReset->setToolTip(QStringLiteral("Reset Target"));
  QWidget* pSpacer = new QWidget(this);
  pSpacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  addWidget(pSpacer);
  _pZoomIn = addAction(QStringLiteral("+"));
  _pZoomIn->setToolTip(QStringLiteral("Zoom In"));
  _pZoomIn->setShortcut(QKeySequence(Qt::Key_Up));
  _pZoomOut = addAction(QStringLiteral("-"));
  _pZoomOut->setToolTip(QStringLiteral("Zoom Out"));
  _pZoomOut->setShortcut(QKeySequence(Qt::Key_Down));
  _pZoomBox = new QComboBox(this);
  for (int i = 0; i < TOOLBAR_NUM_ZOOM; i++) {
    _pZoomBox->addItem(QString::fromLatin1(TOOLBAR_GetZoomText(i).c_str()),
                       QVariant((uint)TOOLBAR_GetZoomValue(i)));
  }
  _pZoomBox->setCurrentIndex(TOOLBAR_DEFAULT_ZOOM);
  _pZoomBox->setFocusPolicy(Qt::NoFocus);
  addWidget(_pZoomBox);
  addSeparator();
  addWidget(GUIUTIL_CreateLabel(this, "Target FPS: "));
  _pFPSBox = new QComboBox(this);
  for (int i = 0; i < TOOLBAR_NUM_FPS; i++) {
    _pFPSBox->addItem(QString::number(TOOLBAR_GetFPSValue(i)),
                      QVariant((uint)TOOLBAR_GetFPSValue(i)));
  }
  _pFPSBox->setCurrentIndex(TOOLBAR_DEFAULT_FPS);
  _pFPSBox->setFocusPolicy(Qt::NoFocus);
  APP_SetTargetFPS(30);
  addWidget(_pFPSBox);
  addSeparator();
  _pAutoscroll = GUIUTIL_CreateCheckBox(this, "Autoscroll");
  _pAutoscroll->setChecked(true);
  addWidget(_pAutoscroll);
  GUIUTIL_TabFocusToolButtons(this);
  connect(_pStart, &QAction::triggered, this, &ToolBar::_OnActionPauseStartSampling);
  connect(_pStop, &QAction::triggered, this, &ToolBar::_OnActionStopSampling);
  connect(_pZoomIn, &QAction::triggered, this, &ToolBar::_OnActionZoomIn);
  connect(_pZoomOut, &QAction::triggered, this, &ToolBar::_OnActionZoomOut);
  connect(_pTarget, &QAction::triggered, this, &ToolBar::_OnActionStartStopTarget);
  connect(_pReset, &QAction::triggered, this, &ToolBar::_OnActionResetTarget);
  connect(_pZoomBox, &QComboBox::currentIndexChanged, this, &ToolBar::_OnZoomCurrentIndexChanged);
  connect(_pFPSBox, &QComboBox::currentIndexChanged, this, &ToolBar::_OnFPSCurrentIndexChanged);
  connect(_pAutoscroll, &QCheckBox::stateChanged, this, &ToolBar::_OnCheckedAutoscroll);
  _Apply(TOOLBAR_STATE_NO_PROJECT);
}

void ToolBar::SetGraph(GraphWidget* pGraph) {
  _pGraph = pGraph;
  connect(pGraph, &GraphWidget::AutoscrollCleared, this, [this]() { SetAutoscrollChecked(false); });
  connect(pGraph, &GraphWidget::WheelZoomIn, this, &ToolBar::_OnActionZoomIn);
  connect(pGraph, &GraphWidget::WheelZoomOut, this, &ToolBar::_OnActionZoomOut);
}

void ToolBar::_Apply(int State) {
  if (State == _State) {
    return;
  }
  _State = State;
  TOOLBAR_LOOK L;
  TOOLBAR_GetLook(State, &L);
  if (L.StartEnabled >= 0)
    _pStart->setEnabled(L.StartEnabled);
  if (L.StopEnabled >= 0)
    _pStop->setEnabled(L.StopEnabled);
  if (L.ZoomEnabled >= 0) {
    _pZoomIn->setEnabled(L.ZoomEnabled);
    _pZoomOut->setEnabled(L.ZoomEnabled);
  }
  if (L.TargetEnabled >= 0) {
    _pTarget->setEnabled(L.TargetEnabled);
    _pReset->setEnabled(L.TargetEnabled);
  }
  if (L.sStartToolTip)
    _pStart->setToolTip(QString::fromLatin1(L.sStartToolTip));
  if (L.StartIcon >= 0)
    _pStart->setIcon(APP_GetIcon(L.StartIcon));
  if (L.StopIcon >= 0)
    _pStop->setIcon(APP_GetIcon(L.StopIcon));
  if (L.ZoomEnabled >= 0) {
    _pZoomIn->setIcon(APP_GetIcon(L.ZoomEnabled ? 27 : 28));
    _pZoomOut->setIcon(APP_GetIcon(L.ZoomEnabled ? 29 : 30));
  }
  if (L.TargetEnabled >= 0) {
    _pTarget->setIcon(APP_GetIcon(L.TargetEnabled ? 8 : 9));
    _pReset->setIcon(APP_GetIcon(L.TargetEnabled ? 13 : 14));
  }
  _pStart->setText(L.StartIcon == 6 ? QStringLiteral("Pause") : QStringLiteral("Start"));
  if (State == TOOLBAR_STATE_NO_PROJECT) {
    _pCaptionSampling->setEnabled(false);
    _pCaptionTarget->setEnabled(false);
  }
}

void ToolBar::UpdateState() {
  GUI_Lock();
  bool HasVars = APP_GetSelection() != NULL;
  GUI_Unlock();
  int State = TOOLBAR_ComputeState(HasVars, PRJ_IsOpen(), APP_IsConnected(), APP_IsFrozen());
  // Stop's look stays until a run begins again.
  if (!(_State == TOOLBAR_STATE_STOPPED && State == TOOLBAR_STATE_PAUSED)) {
    _Apply(State);
  }
  bool Running = APP_IsTargetRunning();
  _pTarget->setText(Running ? QStringLiteral("Halt") : QStringLiteral("Go"));
  _pTarget->setIcon(APP_GetIcon(Running ? 6 : 8));
}

void ToolBar::_OnActionPauseStartSampling() {
  if (TOOLBAR_F5Pauses(APP_IsSampling(), APP_IsFrozen())) {
    _Apply(TOOLBAR_STATE_PAUSED);
    _pTrigger->UnlockControls();
    APP_ReadPause();
    return;
  }
  _pTrigger->LockControls();
  _pTrigger->ApplyTrigger();
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  if (Core.IsHXTWithTimestamp) {
    SetAutoscrollChecked(true);
  }
  APP_ReadStart();
}

void ToolBar::_OnActionStopSampling() {
  _Apply(TOOLBAR_STATE_STOPPED);
  _pTrigger->UnlockControls();
  APP_ReadStop();
}

void ToolBar::_OnActionZoomIn() {
  _pZoomBox->setCurrentIndex(TOOLBAR_StepZoom(_pZoomBox->currentIndex(), -1));
}

void ToolBar::_OnActionZoomOut() {
  _pZoomBox->setCurrentIndex(TOOLBAR_StepZoom(_pZoomBox->currentIndex(), 1));
}

void ToolBar::_OnZoomCurrentIndexChanged(int i) {
  if (_pGraph && i >= 0) {
    _pGraph->SetTimePerDiv(_pZoomBox->itemData(i).toUInt());
  }
  GUI_UpdateGUI();
}

void ToolBar::_OnFPSCurrentIndexChanged(int i) {
  if (i >= 0) {
    APP_SetTargetFPS(_pFPSBox->itemData(i).toUInt());
  }
  GUI_UpdateGUI();
}

void ToolBar::_OnCheckedAutoscroll(int State) {
  if (_pGraph) {
    _pGraph->SetAutoscroll(State != 0);
  }
}

void ToolBar::_OnActionStartStopTarget() {
  if (APP_IsTargetRunning()) {
    _pTarget->setText(QStringLiteral("Go"));
    _pTarget->setIcon(APP_GetIcon(8));
    _pTarget->setToolTip(QStringLiteral("Start Target"));
    APP_HaltTarget();
  } else {
    _pTarget->setText(QStringLiteral("Halt"));
    _pTarget->setIcon(APP_GetIcon(6));
    _pTarget->setToolTip(QStringLiteral("Stop Target"));
    APP_GoTarget();
  }
}

void ToolBar::_OnActionResetTarget() {
  _pTarget->setText(QStringLiteral("Go"));
  _pTarget->setIcon(APP_GetIcon(8));
  _pTarget->setToolTip(QStringLiteral("Start Target"));
  APP_ResetTarget();
}
