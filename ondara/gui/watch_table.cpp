/*
 * The watch table.
 */
#include "watch_table.h"

#include "bars_logic.h"
#include "graph_logic.h"
#include "graph_view.h"
#include "gui_bridge.h"

#include <QAction>
#include <QGridLayout>
#include <QHeaderView>

#include <math.h>

static const struct {
  const char* sHeader;
  int Width;
} _aColumn[13] = {{"", 0},      {"Color", 50},           {"Name", 100},         {"Address", 100},
                  {"Size", 50}, {"Type", 100},           {"Value", 100},        {"Min", 100},
                  {"Max", 100}, {"Moving Average", 100}, {"Y Resolution", 100}, {"Y Offset", 50},
                  {"", 1}};

TableWidget::TableWidget(QWidget* pParent, GraphWidget* pGraph)
    : QWidget(pParent), _pGraph(pGraph) {
  QGridLayout* pLayout = new QGridLayout(this);
  pLayout->setContentsMargins(0, 0, 0, 0);
  _pTable = new QTableWidget(1, 13, this);
  QStringList Headers;
  for (int i = 0; i < 13; i++) {
    Headers << QString::fromLatin1(_aColumn[i].sHeader);
  }
  _pTable->setHorizontalHeaderLabels(Headers);
  _pTable->setEditTriggers(QAbstractItemView::DoubleClicked);
  for (int i = 0; i < 13; i++) {
    _pTable->setColumnWidth(i, _aColumn[i].Width);
  }
  _pTable->horizontalHeader()->setMinimumSectionSize(10);
  _pTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft);
  _pTable->horizontalHeader()->setStretchLastSection(true);
  pLayout->addWidget(_pTable);
  QAction* pRemove = new QAction(this);
  pRemove->setShortcut(QKeySequence(Qt::Key_Delete));
  addAction(pRemove);
  connect(pRemove, &QAction::triggered, this, &TableWidget::_SlotOnReleasedRemoveSymbol);
  connect(_pTable, &QTableWidget::itemChanged, this, &TableWidget::_SlotOnItemChanged);
}

void TableWidget::Reset() {
  QSignalBlocker Block(_pTable);
  _pTable->clearContents();
  _pTable->setRowCount(1);
  _aRowNode.clear();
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

static QTableWidgetItem* _Item(const QString& s, bool Editable = false) {
  QTableWidgetItem* p = new QTableWidgetItem(s);
  if (!Editable) {
    p->setFlags(p->flags() & ~Qt::ItemIsEditable);
  }
  return p;
}

void TableWidget::_RebuildRows() {
  QSignalBlocker Block(_pTable);
  _pTable->clearContents();
  _aRowNode.clear();
  GUI_Lock();
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    _aRowNode.push_back(p->pNode);
  }
  _pTable->setRowCount((int)_aRowNode.size() + 1);
  for (int r = 0; r < (int)_aRowNode.size(); r++) {
    SYMBOL_NODE* n = _aRowNode[r];
    QTableWidgetItem* pShow = new QTableWidgetItem();
    pShow->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    pShow->setCheckState(n->ShowInGraph ? Qt::Checked : Qt::Unchecked);
    _pTable->setItem(r, 0, pShow);
    _pTable->setItem(r, 2, _Item(QString::fromLatin1(n->sFullName ? n->sFullName : n->acName)));
    _pTable->setItem(r, 3, _Item(QString::number(n->Addr, 16)));
    _pTable->setItem(r, 4, _Item(QString::number(n->Size)));
    _pTable->setItem(r, 5, _Item(QString::fromLatin1(n->acTypeName)));
    _pTable->setItem(r, 6, _Item(QStringLiteral("0")));
    for (int c = 7; c <= 9; c++) {
      _pTable->setItem(r, c, _Item(QStringLiteral("N/A")));
    }
    _pTable->setItem(r, 10, _Item(QString::fromLatin1(WATCH_FormatYRes(n->YResolution).c_str())));
    _pTable->setItem(r, 11, _Item(QString::number(n->YOffset, 'g', 6), true));
    _pTable->setItem(r, 12, _Item(QString()));
  }
  GUI_Unlock();
}

void TableWidget::_UpdateValues() {
  int c = _pGraph ? _pGraph->GetSampleIndexAtCursor() : -1;
  QSignalBlocker Block(_pTable);
  GUI_Lock();
  for (int r = 0; r < (int)_aRowNode.size(); r++) {
    SYMBOL_NODE* n = _aRowNode[r];
    _pTable->item(r, 0)->setCheckState(n->ShowInGraph ? Qt::Checked : Qt::Unchecked);
    _pTable->item(r, 10)->setText(QString::fromLatin1(WATCH_FormatYRes(n->YResolution).c_str()));
    n->YOffset = WATCH_SnapYOffset(n->YOffset);
    _pTable->item(r, 11)->setText(QString::number(n->YOffset, 'g', 6));
    if (!n->HasData) {
      for (int k = 7; k <= 9; k++) {
        _pTable->item(r, k)->setText(QStringLiteral("N/A"));
      }
      continue;
    }
    const U64* pSlot = c >= 0 ? APP_GetSample(n, (U32)c) : NULL;
    if (pSlot == NULL) {
      _pTable->item(r, 6)->setText(QStringLiteral("N/A"));
    } else if (n->TypeId == APP_TYPE_BOOL) {
      _pTable->item(r, 6)->setText((*pSlot & 0xFF) ? QStringLiteral("true")
                                                   : QStringLiteral("false"));
    } else if (n->TypeId != APP_TYPE_U64 && n->TypeId != APP_TYPE_I64) {
      _pTable->item(r, 6)->setText(QString::number(GRAPH_SlotToDouble(n, pSlot), 'g', 6));
    }
    _pTable->item(r, 7)->setText(QString::number(n->Min, 'g', 6));
    _pTable->item(r, 8)->setText(QString::number(n->Max, 'g', 6));
    _pTable->item(r, 9)->setText(QString::number(n->Avg, 'g', 6));
  }
  GUI_Unlock();
}

void TableWidget::_SlotOnItemChanged(QTableWidgetItem* pItem) {
  if (!_RowsBuilt || pItem->row() >= (int)_aRowNode.size()) {
    return;
  }
  SYMBOL_NODE* n = _aRowNode[pItem->row()];
  bool Changed = false;
  GUI_Lock();
  if (pItem->column() == 11) {
    double v;
    if (WATCH_ParseYOffset(pItem->text().toLatin1().constData(), &v) == 0) {
      if (fabs(v - n->YOffset) >= 0.01) {
        n->YOffset = v;
        Changed = true;
      }
    } else {
      QSignalBlocker Block(_pTable);
      pItem->setText(QString::number(n->YOffset, 'g', 6));
    }
  } else if (pItem->column() == 0) {
    n->ShowInGraph = pItem->checkState() == Qt::Checked;
    Changed = true;
  }
  GUI_Unlock();
  if (Changed) {
    GUI_UpdateGUI();
  }
}

void TableWidget::_SlotOnReleasedRemoveSymbol() {
  QTableWidgetItem* pItem = _pTable->currentItem();
  if (pItem == NULL || pItem->row() >= (int)_aRowNode.size()) {
    return;
  }
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  if (!WATCH_CanRemove(Core.IsHXTSession, APP_IsSampling())) {
    return;
  }
  GUI_Lock();
  APP_UnselectSymbol(_aRowNode[pItem->row()]);
  GUI_Unlock();
  GUI_UpdateGUI();
}
