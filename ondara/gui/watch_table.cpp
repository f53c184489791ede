/*
 * The watch table.
 */
#include "watch_table.h"

#include "graph_view.h"
#include "gui_bridge.h"
#include "widgets.h"

#include <QAction>
#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>

#include <math.h>

static const GUIUTIL_TABLE_COLUMN _aColumn[WATCH_NUM_COLUMNS] = {
    {"", 0},    {"Color", 0}, {"Name", 0}, {"Address", 0},        {"Size", 0},
    {"Type", 0}, {"Value", 0}, {"Min", 0},  {"Max", 0},            {"Moving Average", 0},
    {"Y Resolution", 0}, {"Y Offset", 0}, {"", 0}};

static const int _aWidth[WATCH_NUM_COLUMNS] = {0, 50, 100, 100, 50, 100, 100,
                                               100, 100, 100, 100, 50, 1};

typedef void (TableWidget::*WATCH_SLOT)();

// The slot of each context-menu entry, in the entries' order.
static const WATCH_SLOT _apMenuSlot[WATCH_NUM_MENU] = {
    &TableWidget::_SlotOnReleasedShowHide,    &TableWidget::_SlotOnReleasedYOffsetUp,
    &TableWidget::_SlotOnReleasedYOffsetDown, &TableWidget::_SlotOnReleasedYResUp,
    &TableWidget::_SlotOnReleasedYResDown,    &TableWidget::_SlotOnReleasedDrawLine,
    &TableWidget::_SlotOnReleasedRemoveSymbol};

// The keys, by the context-menu entry they stand for (Show and Draw Line have none).
static const char* _asShortcut[WATCH_NUM_MENU] = {NULL, "Ctrl++", "Ctrl+-", "+", "-", NULL,
                                                  "Del"};

// A statistic: whole numbers in full (six digits made 4e+09 of a 32-bit
// maximum), others to ten digits.
static QString _Number(double v) {
  if (v == floor(v) && fabs(v) < 9007199254740992.0) {
    return QString::number((qlonglong)v);
  }
  return QString::number(v, 'g', 10);
}

// A cell of the value and statistics columns holds the number itself (by
// the variable's type) and sorts as a number: as text 31701.2 came before
// 49.47. Texts ("N/A", "true") sort after every number, among themselves as
// texts, so that a column of mixed cells has one order.
class _NumberItem : public QTableWidgetItem {
public:
  explicit _NumberItem(const QVariant& v) { setData(Qt::DisplayRole, v); }
  QTableWidgetItem* clone() const override { return new _NumberItem(*this); }
  bool operator<(const QTableWidgetItem& Other) const override {
    return WATCH_IsLess(data(Qt::DisplayRole), Other.data(Qt::DisplayRole));
  }
};

// Shows the numbers of those cells the way the table always wrote them,
// whatever the locale: integers in full, floats to six digits, statistics
// through _Number.
class _NumberDelegate : public QStyledItemDelegate {
public:
  _NumberDelegate(QObject* pParent, bool IsStatistic)
      : QStyledItemDelegate(pParent), _IsStatistic(IsStatistic) {}
  QString displayText(const QVariant& v, const QLocale& Locale) const override {
    switch (v.typeId()) {
    case QMetaType::Float:
      return QString::number(v.toFloat(), 'g', 6);
    case QMetaType::Double:
      return _IsStatistic ? _Number(v.toDouble()) : QString::number(v.toDouble(), 'g', 6);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return v.toString();
    default:
      return QStyledItemDelegate::displayText(v, Locale);
    }
  }

private:
  bool _IsStatistic;
};

bool WATCH_IsLess(const QVariant& a, const QVariant& b) {
  auto IsNumber = [](const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Float:
    case QMetaType::Double:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return true;
    default:
      return false;
    }
  };
  bool NumA = IsNumber(a), NumB = IsNumber(b);
  if (NumA && NumB) {
    return a.toDouble() < b.toDouble();
  }
  if (NumA != NumB) {
    return NumA;
  }
  return a.toString() < b.toString();
}

TableWidget::TableWidget(QWidget* pParent, GraphWidget* pGraph)
    : QWidget(pParent), _pGraph(pGraph) {
  hide();
  QGridLayout* pLayout = new QGridLayout(this);
  pLayout->setContentsMargins(0, 0, 0, 0);
  _pTable = GUIUTIL_CreateTable(this, _aColumn, WATCH_NUM_COLUMNS, 0);
  pLayout->addWidget(_pTable);
  _pTable->setEditTriggers(QAbstractItemView::DoubleClicked);
  // Tab goes on to the next control, as from any other widget; the arrow
  // keys move between the cells.
  _pTable->setTabKeyNavigation(false);
  _pTable->setRowCount(1);
  for (int i = 0; i < WATCH_NUM_COLUMNS; i++) {
    _pTable->setColumnWidth(i, _aWidth[i]);
  }
  // Rows stay in the selection's order until the user sorts by a header.
  _pTable->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  _EnableSorting();
  _pTable->setContentsMargins(0, 0, 0, 0);
  _pTable->horizontalHeader()->setMinimumSectionSize(10);
  _pTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
  _pTable->horizontalHeader()->setStretchLastSection(true);
  for (int i = 0; i < WATCH_NUM_MENU; i++) {
    if (_asShortcut[i]) {
      _apShortcut[i] =
          GUIUTIL_CreateAction(this, NULL, NULL, _asShortcut[i], this, _apMenuSlot[i]);
      addAction(_apShortcut[i]);
    }
  }
  _pTable->setItemDelegateForColumn(WATCH_COL_VALUE, new _NumberDelegate(_pTable, false));
  for (int c = WATCH_COL_MIN; c <= WATCH_COL_AVG; c++) {
    _pTable->setItemDelegateForColumn(c, new _NumberDelegate(_pTable, true));
  }
  setContextMenuPolicy(Qt::CustomContextMenu);
  setFocusPolicy(Qt::NoFocus);
  _pTable->setMouseTracking(true);
  connect(_pTable, &QTableWidget::itemChanged, this, &TableWidget::_SlotOnItemChanged);
  connect(_pTable, &QTableWidget::itemClicked, this, &TableWidget::_SlotOnItemClicked);
  connect(this, &QWidget::customContextMenuRequested, this,
          &TableWidget::_SlotOnContextMenuRequested);
  _pTable->resizeColumnsToContents();
  resize(sizeHint());
  show();
}

/*********************************************************************
 * Rows
 */
bool TableWidget::_IsHXTSession() {
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  return Core.IsHXTSession != 0;
}

SYMBOL_NODE* TableWidget::_NodeOfItem(const QTableWidgetItem* pNameItem) {
  if (pNameItem == NULL) {
    return NULL;
  }
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    if (p->pNode->pVar->pWatchRow == pNameItem) {
      return p->pNode;
    }
  }
  return NULL;
}

SYMBOL_NODE* TableWidget::_NodeOfRow(int Row) {
  return Row >= 0 ? _NodeOfItem(_pTable->item(Row, WATCH_COL_NAME)) : NULL;
}

SYMBOL_NODE* TableWidget::_SelectedNode() {
  QList<QTableWidgetItem*> aItem = _pTable->selectedItems();
  QTableWidgetItem* pItem = aItem.isEmpty() ? _pTable->currentItem() : aItem.first();
  return pItem ? _NodeOfRow(pItem->row()) : NULL;
}

QPushButton* TableWidget::GetColorButton(int Row) const {
  QWidget* p = _pTable->cellWidget(Row, WATCH_COL_COLOR);
  return p ? p->findChild<QPushButton*>() : NULL;
}

int TableWidget::_ButtonSide() const {
  int h = _pTable->rowCount() ? _pTable->rowHeight(0)
                              : _pTable->verticalHeader()->defaultSectionSize();
  return h > 4 ? h - 2 : 2;
}

// Turning sorting on shows the header's sort indicator again, which this
// table keeps hidden.
void TableWidget::_EnableSorting() {
  _pTable->setSortingEnabled(true);
  _pTable->horizontalHeader()->setSortIndicatorShown(false);
}

void TableWidget::_SetButtonColor(QPushButton* pButton, U32 Color) {
  if (pButton == NULL || Color == 0) {
    return;
  }
  QPalette Palette = pButton->palette();
  Palette.setColor(QPalette::All, QPalette::Button, QColor::fromRgba(Color));
  pButton->setPalette(Palette);
  pButton->setAutoFillBackground(true);
}

// Window lock held: how many selected variables have each full name.
static QHash<QByteArray, int> _CountNames() {
  QHash<QByteArray, int> Num;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    Num[QByteArray(APP_GetFullName(p->pNode))]++;
  }
  return Num;
}

// Window lock held: the variable's name as the trigger bar lists it, with
// what tells apart statics of one name in two source files.
static QString _ShownName(const SYMBOL_NODE* n, const QHash<QByteArray, int>& NumOfName) {
  const char* sName = APP_GetFullName(n);
  if (NumOfName.value(QByteArray(sName)) < 2) {
    return QString::fromLatin1(sName);
  }
  char ac[APP_NAME_SIZE + APP_PATH_SIZE];
  APP_GetNodeShownName(n, NULL, ac, sizeof(ac));
  return QString::fromLatin1(ac);
}

// A colour button has no text: its name and tooltip say whose colour it is,
// for the screen reader and for the user who reaches it by Tab.
static void _NameColorButton(QPushButton* pButton, const QString& sName) {
  if (pButton && pButton->accessibleName() != sName) {
    pButton->setAccessibleName(sName);
    pButton->setToolTip(QStringLiteral("Color of %1").arg(sName));
  }
}

void TableWidget::Reset() {
  QSignalBlocker Block(_pTable);
  _pTable->clearContents();
  _pTable->setRowCount(1);
  _pAddButton = nullptr;
  _RowsBuilt = false;
}

void TableWidget::Update() {
  GUI_Lock();
  if (APP_SymbolListChanged()) {
    _RowsBuilt = false;
  }
  bool Empty = APP_GetSelection() == NULL;
  GUI_Unlock();
  if (!Empty && _RowsBuilt) {
    _UpdateValues();
  } else {
    _RebuildRows();
    _RowsBuilt = !Empty;
    if (_RowsBuilt) {
      _UpdateValues();
    }
  }
}

static QTableWidgetItem* _NonEditable(QTableWidgetItem* p) {
  p->setFlags(p->flags() & ~Qt::ItemIsEditable);
  return p;
}

static QTableWidgetItem* _Item(const QString& s) {
  return _NonEditable(new QTableWidgetItem(s));
}

void TableWidget::_RebuildRows() {
  QSignalBlocker Block(_pTable);
  // Built in the selection's order; the user's sort, if any, comes back at the end.
  _pTable->setSortingEnabled(false);
  _pTable->clearContents();
  _pAddButton = nullptr;
  bool IsHXT = _IsHXTSession();
  GUI_Lock();
  int NumRows = 0;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    NumRows++;
  }
  _pTable->setRowCount(NumRows + 1);
  int Side = _ButtonSide();
  QHash<QByteArray, int> NumOfName = _CountNames();
  int r = 0;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext, r++) {
    SYMBOL_NODE* n = p->pNode;
    QTableWidgetItem* pShow = new QTableWidgetItem();
    pShow->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    pShow->setCheckState(n->pVar->ShowInGraph ? Qt::Checked : Qt::Unchecked);
    _pTable->setItem(r, WATCH_COL_SHOW, pShow);
    QWidget* pBox = new QWidget();
    QHBoxLayout* pBoxLayout = new QHBoxLayout(pBox);
    pBoxLayout->setContentsMargins(0, 0, 0, 0);
    QPushButton* pButton = new QPushButton(pBox);
    pButton->setFlat(true);
    pButton->setFixedSize(Side, Side);
    _SetButtonColor(pButton, n->pVar->Color);
    QString sShown = _ShownName(n, NumOfName);
    _NameColorButton(pButton, sShown);
    pBoxLayout->addWidget(pButton, 0, Qt::AlignCenter);
    connect(pButton, &QPushButton::clicked, this, &TableWidget::_SlotOnColorBtnClicked);
    _pTable->setCellWidget(r, WATCH_COL_COLOR, pBox);
    // Named as the trigger bar and the exports name it: statics of one name
    // by what tells them apart.
    QTableWidgetItem* pName = _Item(sShown);
    _pTable->setItem(r, WATCH_COL_NAME, pName);
    n->pVar->pWatchRow = pName;
    _pTable->setItem(r, 3, _Item(QString::number(n->Addr, 16)));
    _pTable->setItem(r, 4, _Item(QString::number(n->Size)));
    _pTable->setItem(r, 5, _Item(QString::fromLatin1(n->acTypeName)));
    _pTable->setItem(r, WATCH_COL_VALUE, _NonEditable(new _NumberItem(0)));
    for (int c = WATCH_COL_MIN; c <= WATCH_COL_AVG; c++) {
      _pTable->setItem(r, c, _NonEditable(new _NumberItem(QStringLiteral("N/A"))));
    }
    _pTable->setItem(r, WATCH_COL_YRES,
                     _Item(QString::fromLatin1(WATCH_FormatYRes(n->pVar->YResolution).c_str())));
    _pTable->setItem(r, WATCH_COL_YOFFSET,
                     new QTableWidgetItem(QString::number(n->pVar->YOffset, 'g', 6)));
    _pTable->setItem(r, 12, _Item(QString()));
  }
  GUI_Unlock();
  if (!IsHXT) {
    _pAddButton = new QPushButton(QStringLiteral("+"));
    _pAddButton->setStyleSheet(QStringLiteral("font-weight: bold;"));
    _pAddButton->setFlat(true);
    QPalette Palette = _pAddButton->palette();
    Palette.setColor(QPalette::All, QPalette::Button, Qt::lightGray);
    _pAddButton->setPalette(Palette);
    _pAddButton->setAutoFillBackground(true);
    _pAddButton->setFixedSize(Side, Side);
    _pAddButton->setEnabled(WATCH_CanAdd(PRJ_IsOpen(), APP_IsSampling()));
    connect(_pAddButton, &QPushButton::clicked, this, &TableWidget::_SlotOnAddBtnClicked);
    _pTable->setCellWidget(NumRows, WATCH_COL_SHOW, _pAddButton);
  }
  _pTable->resizeColumnsToContents();
  _EnableSorting();
}

void TableWidget::_UpdateValues() {
  int c = _pGraph ? _pGraph->GetSampleIndexAtCursor() : -1;
  QSignalBlocker Block(_pTable);
  GUI_Lock();
  QHash<QByteArray, int> NumOfName = _CountNames();
  for (APP_SEL_CELL* pCell = APP_GetSelection(); pCell; pCell = pCell->pNext) {
    SYMBOL_NODE* n = pCell->pNode;
    QTableWidgetItem* pName = (QTableWidgetItem*)n->pVar->pWatchRow;
    int r = pName ? pName->row() : -1;
    if (r < 0) {
      continue;
    }
    // A change in the column the user sorted by moves the row at once: the
    // row's cells are taken before any of them changes.
    QTableWidgetItem* apItem[WATCH_NUM_COLUMNS];
    for (int k = 0; k < WATCH_NUM_COLUMNS; k++) {
      apItem[k] = _pTable->item(r, k);
    }
    _SetButtonColor(GetColorButton(r), n->pVar->Color);
    // The row's variable may be another now (a rematch, another variable
    // of its name selected or removed beside it).
    QString sShown = _ShownName(n, NumOfName);
    _NameColorButton(GetColorButton(r), sShown);
    if (apItem[WATCH_COL_NAME]->text() != sShown) {
      apItem[WATCH_COL_NAME]->setText(sShown);
    }
    apItem[WATCH_COL_SHOW]->setCheckState(n->pVar->ShowInGraph ? Qt::Checked : Qt::Unchecked);
    apItem[WATCH_COL_YRES]->setText(
        QString::fromLatin1(WATCH_FormatYRes(n->pVar->YResolution).c_str()));
    n->pVar->YOffset = WATCH_SnapYOffset(n->pVar->YOffset);
    apItem[WATCH_COL_YOFFSET]->setText(QString::number(n->pVar->YOffset, 'g', 6));
    if (!n->pVar->HasData) {
      // A new run (an import, new settings, an open, a start) has emptied
      // the rings: a value of the run before would claim it is sampled.
      for (int k = WATCH_COL_VALUE; k <= WATCH_COL_AVG; k++) {
        apItem[k]->setText(QStringLiteral("N/A"));
      }
      continue;
    }
    const U64* pSlot = c >= 0 ? APP_GetSample(n, (U32)c) : NULL;
    QTableWidgetItem* pValue = apItem[WATCH_COL_VALUE];
    if (pSlot == NULL) {
      pValue->setText(QStringLiteral("N/A"));
    } else {
      int Ok = 0;
      double v = APP_GetSlotValue(n, pSlot, &Ok);
      QVariant Value;
      switch (n->TypeId) {
      case APP_TYPE_FLOAT:
        Value = (float)v;
        break;
      case APP_TYPE_DOUBLE:
        Value = v;
        break;
      case APP_TYPE_BOOL:
        Value = (*pSlot & 0xFF) ? QStringLiteral("true") : QStringLiteral("false");
        break;
      case APP_TYPE_U64:
      case APP_TYPE_I64:
        break; // no value of their own in the table
      case APP_TYPE_U32:
        if (Ok && isfinite(v)) {
          Value = (uint)v;
        }
        break;
      case APP_TYPE_BITFIELD:
        if (Ok && isfinite(v)) {
          Value = n->IsSigned ? QVariant((qlonglong)v) : QVariant((uint)v);
        }
        break;
      default:
        if (Ok && isfinite(v)) {
          Value = (int)v;
        }
        break;
      }
      if (Value.isValid()) {
        pValue->setData(Qt::DisplayRole, Value);
      }
    }
    // Before the first value is taken (a trigger still waits, or the type
    // keeps no statistics) the figures are the starting extremes
    // (+-1.797693135e+308) and an average of nothing: none is shown.
    bool HasStat = n->pVar->NumStat > 0;
    apItem[WATCH_COL_MIN]->setData(Qt::DisplayRole, HasStat ? QVariant(n->pVar->Min) : QVariant());
    apItem[WATCH_COL_MAX]->setData(Qt::DisplayRole, HasStat ? QVariant(n->pVar->Max) : QVariant());
    apItem[WATCH_COL_AVG]->setData(Qt::DisplayRole, HasStat ? QVariant(n->pVar->Avg) : QVariant());
  }
  GUI_Unlock();
  // Resized to their contents when the rows were built (a "0" and "N/A"),
  // the columns cut a large value to "10...": they grow to what they show,
  // and never shrink while values come and go.
  for (int k = WATCH_COL_VALUE; k <= WATCH_COL_AVG; k++) {
    int w = static_cast<QAbstractItemView*>(_pTable)->sizeHintForColumn(k);
    if (w > _pTable->columnWidth(k)) {
      _pTable->setColumnWidth(k, w);
    }
  }
  if (_pAddButton) {
    _pAddButton->setEnabled(WATCH_CanAdd(PRJ_IsOpen(), APP_IsSampling()));
  }
}

/*********************************************************************
 * Edits, clicks, menu and keys
 */
// Changes the selected variable under the window lock, then asks for a data
// refresh or a GUI update; nothing happens without a selected variable. The
// variable's display settings are the project's (its file holds them).
template <class CHANGE>
void TableWidget::_ChangeSelected(bool DataOnly, CHANGE Change, bool EditsProject) {
  GUI_Lock();
  SYMBOL_NODE* n = _SelectedNode();
  if (n) {
    Change(n);
  }
  GUI_Unlock();
  if (n == NULL) {
    return;
  }
  if (EditsProject) {
    PRJ_SelectionEdited();
  }
  if (DataOnly) {
    GUI_UpdateData();
  } else {
    GUI_UpdateGUI();
  }
}

void TableWidget::_SlotOnItemChanged(QTableWidgetItem* pItem) {
  if (!_RowsBuilt) {
    return;
  }
  bool Changed = false;
  GUI_Lock();
  SYMBOL_NODE* n = _NodeOfRow(pItem->row());
  if (n && pItem->column() == WATCH_COL_YOFFSET) {
    double v;
    if (WATCH_ParseYOffset(pItem->text().toLatin1().constData(), &v) == 0) {
      if (fabs(v - n->pVar->YOffset) >= 0.01) {
        n->pVar->YOffset = v;
        Changed = true;
      }
    } else {
      QSignalBlocker Block(_pTable);
      pItem->setText(QString::number(n->pVar->YOffset, 'g', 6));
    }
  } else if (n && pItem->column() == WATCH_COL_SHOW) {
    U8 Shown = pItem->checkState() == Qt::Checked;
    Changed = Shown != n->pVar->ShowInGraph;
    n->pVar->ShowInGraph = Shown;
  }
  GUI_Unlock();
  if (Changed) {
    PRJ_SelectionEdited();
    GUI_UpdateGUI();
  }
}

// The clicked row's curve is drawn wide and on top.
void TableWidget::_SlotOnItemClicked(QTableWidgetItem*) {
  _ChangeSelected(false, APP_HighlightSymbol, false);
}

void TableWidget::_SlotOnContextMenuRequested(const QPoint& Pos) {
  QPoint PosInView = _pTable->viewport()->mapFrom(this, Pos);
  if (_pTable->rowAt(PosInView.y()) < 0) {
    return;
  }
  bool IsHXT = _IsHXTSession();
  WATCH_MENU_ENTRY aEntry[WATCH_NUM_MENU];
  GUI_Lock();
  WATCH_ComputeMenu(aEntry, _SelectedNode(), IsHXT, APP_IsSampling());
  GUI_Unlock();
  if (_pMenu) {
    _pMenu->deleteLater();
  }
  _pMenu = GUIUTIL_CreateMenu(this, NULL, NULL);
  _pActDrawLine = nullptr;
  for (int i = 0; i < WATCH_NUM_MENU; i++) {
    const WATCH_MENU_ENTRY& e = aEntry[i];
    if (!e.Present) {
      continue;
    }
    QAction* p = GUIUTIL_CreateAction(_pMenu, _pMenu, e.sText, NULL, this, _apMenuSlot[i]);
    p->setCheckable(e.Checkable);
    p->setChecked(e.Checked);
    p->setEnabled(e.Enabled);
    if (i == WATCH_MENU_DRAW_LINE) {
      _pActDrawLine = p;
    }
  }
  _pMenu->popup(mapToGlobal(Pos));
}

void TableWidget::_SlotOnReleasedShowHide() {
  _ChangeSelected(false, [](SYMBOL_NODE* n) { n->pVar->ShowInGraph = !n->pVar->ShowInGraph; });
}

void TableWidget::_SlotOnReleasedYOffsetUp() {
  _ChangeSelected(true, [](SYMBOL_NODE* n) { n->pVar->YOffset += 0.5; });
}

void TableWidget::_SlotOnReleasedYOffsetDown() {
  _ChangeSelected(true, [](SYMBOL_NODE* n) { n->pVar->YOffset -= 0.5; });
}

// A resolution the user chose turns the automatic scaling off.
void TableWidget::_SlotOnReleasedYResUp() {
  _ChangeSelected(true, [](SYMBOL_NODE* n) {
    n->pVar->IsAutoConfig = 1;
    APP_StepYResUp(n, n->pVar->YResolution + 1);
  });
}

void TableWidget::_SlotOnReleasedYResDown() {
  _ChangeSelected(true, [](SYMBOL_NODE* n) {
    n->pVar->IsAutoConfig = 1;
    APP_StepYResDown(n, n->pVar->YResolution - 1);
  });
}

void TableWidget::_SlotOnReleasedDrawLine() {
  bool Line = _pActDrawLine && _pActDrawLine->isChecked();
  _ChangeSelected(false, [Line](SYMBOL_NODE* n) { n->pVar->DrawStyle = Line ? 0 : 1; });
}

void TableWidget::_SlotOnReleasedRemoveSymbol() {
  if (WATCH_CanRemove(_IsHXTSession(), APP_IsSampling())) {
    _ChangeSelected(false, APP_UnselectSymbol);
  }
}

void TableWidget::_SlotOnColorBtnClicked() {
  QPushButton* pButton = qobject_cast<QPushButton*>(sender());
  if (pButton == NULL) {
    return;
  }
  // The dialog runs without the window lock: the worker may ask the window
  // meanwhile. The variable is looked up again afterwards.
  QColorDialog Dialog(pButton->palette().color(QPalette::Button), _pTable);
  if (Dialog.exec() != QDialog::Accepted) {
    return;
  }
  QColor Color = Dialog.selectedColor();
  for (int r = 0; r < _pTable->rowCount(); r++) {
    if (GetColorButton(r) != pButton) {
      continue;
    }
    _SetButtonColor(pButton, Color.rgba());
    GUI_Lock();
    SYMBOL_NODE* n = _NodeOfRow(r);
    bool Changed = n && n->pVar->Color != Color.rgba();
    if (n) {
      n->pVar->Color = Color.rgba();
    }
    GUI_Unlock();
    if (Changed) {
      PRJ_SelectionEdited();
    }
    break;
  }
}

void TableWidget::_SlotOnAddBtnClicked() {
  GUI_ShowSymbolSelection();
}
