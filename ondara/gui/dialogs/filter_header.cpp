/*
 * UtilFilterHeader.
 */
#include "filter_header.h"

#include <QAbstractItemView>
#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>

// Each flag bit becomes its own bool. The "Filter" action starts checked as the row starts
// visible, so the menu toggle and the row agree from the start. The editors follow section
// resizes, section moves and, only when pView is an item view, its horizontal scrolling.
UtilFilterHeader::UtilFilterHeader(unsigned Flags, Qt::Orientation Orientation, QWidget* pView)
    : QHeaderView(Orientation, pView), _pView(pView) {
  _ShowFilter = (Flags & UFH_FLAG_SHOW_FILTER) != 0;
  _MenuFilter = (Flags & UFH_FLAG_MENU_FILTER) != 0;
  _MenuColumns = (Flags & UFH_FLAG_MENU_COLUMNS) != 0;
  _ContextMenu = (Flags & UFH_FLAG_CONTEXT_MENU) != 0;
  _LiveFilter = (Flags & UFH_FLAG_LIVE_FILTER) != 0;
  _pFilterAction = new QAction("Filter", this);
  _pFilterAction->setCheckable(true);
  _pFilterAction->setChecked(_ShowFilter);
  connect(_pFilterAction, &QAction::toggled, this, &UtilFilterHeader::OnToggleFilter);
  connect(this, &QHeaderView::sectionResized, this, &UtilFilterHeader::AdjustPositions);
  connect(this, &QHeaderView::sectionMoved, this, &UtilFilterHeader::OnSectionMoved);
  if (QAbstractItemView* pItemView = qobject_cast<QAbstractItemView*>(pView)) {
    connect(pItemView->horizontalScrollBar(), &QScrollBar::valueChanged, this,
            &UtilFilterHeader::AdjustPositions);
  }
  // The signal is connected whatever the flags say, but the header only emits it under
  // Qt::CustomContextMenu, and only UFH_FLAG_CONTEXT_MENU sets that policy.
  connect(this, &QWidget::customContextMenuRequested, this, &UtilFilterHeader::OnContextMenu);
  if (_ContextMenu) {
    setContextMenuPolicy(Qt::CustomContextMenu);
  }
}

// pWidget is a QPointer, so an editor that the view has already deleted reads as null here, and
// deleting null does nothing.
UtilFilterHeader::~UtilFilterHeader() {
  for (Editor& e : _aEditor) {
    delete e.pWidget;
  }
}

// Pressing Return and leaving the field both report a change; with UFH_FLAG_LIVE_FILTER every
// change of text reports one too.
void UtilFilterHeader::_ConnectLineEdit(QWidget* pWidget) {
  QLineEdit* pEdit = static_cast<QLineEdit*>(pWidget);
  connect(pEdit, &QLineEdit::returnPressed, this, &UtilFilterHeader::OnEditorChanged);
  connect(pEdit, &QLineEdit::editingFinished, this, &UtilFilterHeader::OnEditorChanged);
  if (_LiveFilter) {
    connect(pEdit, &QLineEdit::textChanged, this, &UtilFilterHeader::OnEditorChanged);
  }
}

// A negative count or the current count is ignored. Shrinking deletes the editors past n, and
// growing adds line edits parented to the view. Either way every column counts as shown again: for
// n = 5, _NumVisible becomes 5 and _LastVisible becomes 4. Editors below n, combo boxes included,
// are kept.
void UtilFilterHeader::SetNumColumns(int n) {
  if (n < 0 || n == _NumColumns) {
    return;
  }
  for (size_t i = (size_t)n; i < _aEditor.size(); i++) {
    delete _aEditor[i].pWidget;
  }
  size_t Old = _aEditor.size();
  _aEditor.resize((size_t)n);
  for (size_t i = Old; i < (size_t)n; i++) {
    QLineEdit* pEdit = new QLineEdit(_pView);
    pEdit->setPlaceholderText("Filter");
    _ConnectLineEdit(pEdit);
    _aEditor[i] = {0, pEdit};
    pEdit->setVisible(_ShowFilter);
  }
  _NumColumns = n;
  _NumVisible = n;
  _LastVisible = n - 1;
  AdjustPositions();
}

// An existing combo box is cleared and reused; any other editor is replaced by a new editable
// combo box. A first empty entry lets the user clear the filter. Icons and data are used only when
// the icon list is not empty and all three lists have the same length. Otherwise only the texts
// are added. The popup is made as wide as its widest entry plus the scroll bar and 4 pixels, so
// entries are not elided. Current is selected only on an exact, case-sensitive match.
void UtilFilterHeader::SetComboFilter(int Column, const QStringList& Items, const QString& Current,
                                      const QList<QIcon>& Icons, const QList<QVariant>& Data) {
  if (Column < 0 || Column >= _NumColumns) {
    return;
  }
  Editor& e = _aEditor[(size_t)Column];
  QComboBox* pCombo;
  if (e.Kind == 1) {
    pCombo = static_cast<QComboBox*>(e.pWidget.data());
    pCombo->clear();
  } else {
    delete e.pWidget;
    pCombo = new QComboBox(_pView);
    pCombo->setEditable(true);
    pCombo->setAutoFillBackground(true);
    pCombo->view()->setTextElideMode(Qt::ElideNone);
    connect(pCombo, &QComboBox::currentTextChanged, this, &UtilFilterHeader::OnEditorChanged);
    connect(pCombo, &QComboBox::editTextChanged, this, &UtilFilterHeader::OnEditorChanged);
    e = {1, pCombo};
    pCombo->setVisible(_ShowFilter);
  }
  if (!Items.isEmpty()) {
    pCombo->addItem("");
    bool WithData = !Icons.isEmpty() && Icons.size() == Items.size() && Data.size() == Items.size();
    for (int i = 0; i < Items.size(); i++) {
      if (WithData) {
        pCombo->addItem(Icons[i], Items[i], Data[i]);
      } else {
        pCombo->addItem(Items[i]);
      }
    }
  }
  pCombo->view()->setMinimumWidth(pCombo->view()->sizeHintForColumn(0) +
                                  pCombo->view()->verticalScrollBar()->sizeHint().width() + 4);
  AdjustPositions();
  if (!Current.isEmpty()) {
    int i = pCombo->findText(Current, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (i >= 0) {
      pCombo->setCurrentIndex(i);
    }
  }
}

// An editor that has been destroyed gives an empty string rather than an invalid value.
QVariant UtilFilterHeader::GetFilterValue(int Column) const {
  if (Column < 0 || Column >= _NumColumns) {
    return QVariant();
  }
  const Editor& e = _aEditor[(size_t)Column];
  if (e.Kind == 1) {
    return e.pWidget ? static_cast<QComboBox*>(e.pWidget.data())->currentText() : QString();
  }
  return e.pWidget ? static_cast<QLineEdit*>(e.pWidget.data())->text() : QString();
}

void UtilFilterHeader::SetFilterFocus(int Column) {
  if (Column >= 0 && Column < _NumColumns) {
    if (QWidget* p = _aEditor[(size_t)Column].pWidget) {
      p->setFocus(Qt::OtherFocusReason);
    }
  }
}

QWidget* UtilFilterHeader::GetEditor(int Column) const {
  return (Column >= 0 && Column < _NumColumns) ? _aEditor[(size_t)Column].pWidget : nullptr;
}

// The row's height comes from column 0's editor alone, plus the spacing; it is 0 while the row is
// hidden or there is no editor.
int UtilFilterHeader::_ExtraHeight() const {
  if (!_ShowFilter || _aEditor.empty() || !_aEditor[0].pWidget) {
    return 0;
  }
  return _aEditor[0].pWidget->sizeHint().height() + _Spacing;
}

QSize UtilFilterHeader::sizeHint() const {
  QSize s = QHeaderView::sizeHint();
  s.setHeight(s.height() + _ExtraHeight());
  return s;
}

void UtilFilterHeader::updateGeometries() {
  // The bottom viewport margin keeps the labels at their own height and leaves the strip under
  // them free for the editors.
  setViewportMargins(0, 0, 0, _ExtraHeight());
  QHeaderView::updateGeometries();
  AdjustPositions();
}

void UtilFilterHeader::OnEditorChanged() {
  emit SignalFilterChanged();
}

// Each editor goes under its section, shifted by the scroll offset. When the last section
// stretches, the last visible column is placed after the loop: it gets the wider of its section
// width less 1 and the viewport width left over by the others. Example: with a 500-pixel viewport,
// other sections of 100 and 150 pixels, and a 240-pixel stretch section, its editor becomes 250
// pixels wide.
void UtilFilterHeader::AdjustPositions() {
  int Remaining = viewport()->width();
  int y = _Spacing / 2 + QHeaderView::sizeHint().height();
  int StretchColumn = -1;
  for (int i = 0; i < _NumColumns; i++) {
    if (stretchLastSection() && visualIndex(i) == _LastVisible) {
      StretchColumn = i;
      continue;
    }
    QWidget* pEdit = _aEditor[(size_t)i].pWidget;
    if (pEdit == nullptr) {
      continue;
    }
    int x = sectionPosition(i) - offset() + 1;
    pEdit->move(x, y);
    pEdit->resize(sectionSize(i), pEdit->sizeHint().height());
    Remaining -= sectionSize(i);
  }
  if (StretchColumn >= 0 && _aEditor[(size_t)StretchColumn].pWidget) {
    QWidget* pEdit = _aEditor[(size_t)StretchColumn].pWidget;
    int x = sectionPosition(StretchColumn) - offset() + 1;
    pEdit->move(x, y);
    pEdit->resize(qMax(sectionSize(StretchColumn) - 1, Remaining), pEdit->sizeHint().height());
  }
}

void UtilFilterHeader::OnToggleFilter(bool Show) {
  _ShowFilter = Show;
  for (Editor& e : _aEditor) {
    if (e.pWidget) {
      e.pWidget->setVisible(Show);
    }
  }
  // The view is told the header's geometry changed, because _ExtraHeight now gives another height.
  emit geometriesChanged();
}

// A section moved to or past the last visible position becomes the last one. When the last one
// moves left, the walk goes back from its old position, skipping hidden sections, to find the new
// last one.
void UtilFilterHeader::OnSectionMoved(int Logical, int OldVisual, int NewVisual) {
  (void)Logical;
  if (NewVisual >= _LastVisible) {
    _LastVisible = NewVisual;
  } else if (OldVisual == _LastVisible) {
    int v = OldVisual;
    while (v >= 0 && isSectionHidden(logicalIndex(v))) {
      v--;
    }
    _LastVisible = v;
  }
  AdjustPositions();
}

void UtilFilterHeader::OnContextMenu(const QPoint& Pos) {
  // The menu is built anew each time, with one checkable entry per model column that carries the
  // column number. It is deleted after exec. The shared "Filter" action belongs to the header, so
  // it outlives the menu.
  QMenu* pMenu = new QMenu(this);
  if (_MenuColumns && model()) {
    for (int c = 0; c < model()->columnCount(); c++) {
      QAction* pAction = pMenu->addAction(model()->headerData(c, Qt::Horizontal).toString());
      pAction->setCheckable(true);
      pAction->setChecked(!isSectionHidden(c));
      pAction->setData(c);
      connect(pAction, &QAction::toggled, this, &UtilFilterHeader::OnToggleColumn);
    }
  }
  if (_MenuFilter) {
    pMenu->addSeparator();
    pMenu->addAction(_pFilterAction);
  }
  if (!pMenu->isEmpty()) {
    pMenu->exec(mapToGlobal(Pos));
  }
  delete pMenu;
}

// When the column already has the asked state, nothing changes and true is returned. Hiding is
// refused while only one column is visible. Example: columns 0, 1 and 3 are visible, 2 is hidden
// and the last is 3; hiding 3 walks past 2 and makes 1 the last.
bool UtilFilterHeader::SetColumnShown(int Column, bool Show) {
  if (Show == !isSectionHidden(Column)) {
    return true;
  }
  if (!Show && _NumVisible <= 1) {
    return false;
  }
  _NumVisible += Show ? 1 : -1;
  setSectionHidden(Column, !Show);
  int v = visualIndex(Column);
  if (Show && v > _LastVisible) {
    _LastVisible = v;
  } else if (!Show && v == _LastVisible) {
    int w = v - 1;
    while (w >= 0 && isSectionHidden(logicalIndex(w))) {
      w--;
    }
    _LastVisible = w;
  }
  AdjustPositions();
  return true;
}

void UtilFilterHeader::OnToggleColumn(bool Show) {
  QAction* pAction = qobject_cast<QAction*>(sender());
  if (pAction == nullptr) {
    return;
  }
  if (!SetColumnShown(pAction->data().toInt(), Show)) {
    // The entry is checked again with its signals blocked, so undoing the refused toggle does not
    // call this slot once more.
    const QSignalBlocker Block(pAction);
    pAction->setChecked(true);
  }
}
