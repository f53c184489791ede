/*
 * SymbolSelection.
 */
#include "symbol_selection.h"

#include "util/util.h"
#include "widgets.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <unordered_set>

enum { _COL_NAME, _COL_TYPE, _COL_SIZE, _COL_ADDR, _COL_SELECT, _NUM_COLS };
static const int _aMaxWidth[_NUM_COLS] = {500, 500, 50, 120, 300};
/* Deeper than the variable tree is ever built. */
#define _MAX_DEPTH 64
/* Rows made below the variables when the dialog opens (some 120 MB); the
 * rows of a variable with more nodes below it than are left are made when
 * it is expanded or the filter shows them. */
#define _ROW_BUDGET 100000u
/* Rows the dialog holds at most, made at the start, by expansions and by
 * the filter: a row costs some 1.3 kB, so expanding everything of a type
 * that branches (a binary tree 40 levels deep) would take all memory. Past
 * it an expansion makes no rows and the status line says what it left out;
 * the filter reaches any node by its name. */
#define _ROW_LIMIT 160000u
/* Rows a filter keystroke finds room for before it starts: when fewer are
 * left, the rows made since the start are dropped first (a filter decides
 * anyway which rows are shown and expanded). */
#define _FILTER_ROOM 40000u
/* Nodes one filter keystroke looks at, those its types give below a node,
 * made before or made aside one at a time (about the time it takes to walk
 * a tree at its node budget); subtrees whose types hold no text the filter
 * may match are skipped without being counted. */
#define _SEARCH_BUDGET 2000000u

/* A node that gets a row: a named one or a source file. */
static bool _HasRow(const SYMBOL_NODE* p) {
  return p->acName[0] || p->acFile[0];
}

/* Nodes the parse made below one, counted up to one more than Limit. */
static U64 _CountBelow(const SYMBOL_NODE* pNode, U64 Limit) {
  U64 n = 0;
  std::vector<const SYMBOL_NODE*> Stack{pNode->pFirstChild};
  while (!Stack.empty() && n <= Limit) {
    const SYMBOL_NODE* p = Stack.back();
    Stack.pop_back();
    for (; p && n <= Limit; p = p->pNextSibling) {
      if (p->IsMadeLater) {
        continue;
      }
      n++;
      if (p->pFirstChild) {
        Stack.push_back(p->pFirstChild);
      }
    }
  }
  return n;
}

static SYMBOL_NODE* _NodeOf(const QTreeWidgetItem* pItem) {
  return pItem ? (SYMBOL_NODE*)pItem->data(_COL_NAME, Qt::UserRole).value<void*>() : nullptr;
}

/* Shown at once like the main window's progress, without a cancel button. */
static void _SetUpProgress(QProgressDialog* pProgress) {
  pProgress->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  pProgress->setMinimumDuration(0);
}

QTreeWidgetItem* SymbolSelection::_MakeItem(SYMBOL_NODE* pNode) {
  QTreeWidgetItem* pItem;
  if (pNode->acName[0]) {
    pItem = new QTreeWidgetItem();
    pItem->setText(_COL_NAME, QString::fromLocal8Bit(pNode->acName));
  } else if (pNode->acFile[0]) {
    pItem = new QTreeWidgetItem();
    pItem->setText(_COL_NAME, QString::fromLocal8Bit(pNode->acFile));
    pItem->setBackground(_COL_NAME, QColor(Qt::lightGray));
  } else {
    return nullptr;
  }
  pItem->setData(_COL_NAME, Qt::UserRole, QVariant::fromValue((void*)pNode));
  if (pNode->acTypeName[0]) {
    pItem->setText(_COL_TYPE, QString::fromLocal8Bit(pNode->acTypeName));
  }
  if (pNode->Size) {
    pItem->setData(_COL_SIZE, Qt::DisplayRole, (uint)pNode->Size);
  }
  if (pNode->IsPast4GB) {
    pItem->setText(_COL_ADDR, "past 4 GB");
    pItem->setText(_COL_SELECT, "Lies past 4 GB: cannot be sampled");
  } else if (pNode->Addr) {
    char ac[16];
    UTIL_snprintf(ac, sizeof(ac), "0x%X", pNode->Addr);
    pItem->setText(_COL_ADDR, ac);
  }
  // Children not made yet are made when the row is expanded.
  if (APP_HasChildrenDue(pNode)) {
    pItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  U64 NumChildren = APP_GetNumChildren(pNode);
  if (pNode->IsArray && NumChildren > APP_LISTED_ELEMENTS) {
    char ac[300];
    UTIL_snprintf(ac, sizeof(ac),
                  "Lists the first %u of %llu elements; type an element's full name in the "
                  "filter (as %s[%llu]) to list it.",
                  APP_LISTED_ELEMENTS, (unsigned long long)NumChildren, pNode->acName,
                  (unsigned long long)(NumChildren - 1));
    pItem->setToolTip(_COL_NAME, QString::fromLocal8Bit(ac));
  }
  if (SYMSEL_IsUnsupported(pNode) && SYMSEL_IsSelectable(pNode)) {
    pItem->setDisabled(true);
    pItem->setText(_COL_SELECT, "Symbol type is not supported");
  } else if (SYMSEL_IsSelectable(pNode)) {
    bool Pending = std::find(_apPending.begin(), _apPending.end(), pNode) != _apPending.end();
    pItem->setCheckState(_COL_SELECT, Pending ? Qt::Checked : Qt::Unchecked);
  }
  // Column 1 shows the node's type name as it stands.
  _Items[pNode] = {pItem, SYMSEL_GetMatchText(pNode, pNode->acTypeName, 1), false, false,
                   pNode->acName[0] == 0, -1, false, false, false};
  _pLastNode = nullptr; // the entry remembered may be this node's absence
  return pItem;
}

/* A row shown of a node whose type has members or elements that the tree
 * does not make, nested too deep: the status line says so. */
void SymbolSelection::_NoteDepthCut(const SYMBOL_NODE* pNode) {
  if (_sDepthCut.empty() && APP_IsCutByDepth(pNode)) {
    _sDepthCut = APP_GetFullName(pNode);
  }
}

/* The same for the children of a row expanded. */
void SymbolSelection::_NoteDepthCutBelow(const SYMBOL_NODE* pNode) {
  for (const SYMBOL_NODE* c = pNode->pFirstChild; c && _sDepthCut.empty(); c = c->pNextSibling) {
    _NoteDepthCut(c);
  }
}

void SymbolSelection::_MarkRowsDue(_ITEM* pEntry) {
  pEntry->RowsDue = true;
  pEntry->pItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

/* The rows below a node: all of them with no budget (a subtree that fits),
 * else its children's, and of each child's subtree what the budget holds.
 * Rows of the nodes the parse made: made again, or in a dialog opened
 * later, they are the same whatever nodes were made since. */
void SymbolSelection::_AddChildren(SYMBOL_NODE* pNode, QTreeWidgetItem* pItem, int Depth,
                                   U64* pBudget) {
  if (Depth > _MAX_DEPTH) {
    return;
  }
  QList<QTreeWidgetItem*> Children;
  bool Skipped = false;
  for (SYMBOL_NODE* p = pNode->pFirstChild; p; p = p->pNextSibling) {
    if (p->IsMadeLater) {
      Skipped = Skipped || _HasRow(p);
      continue;
    }
    QTreeWidgetItem* pChild = _MakeItem(p);
    if (pChild == nullptr) {
      continue;
    }
    Children.append(pChild);
    if (p->pFirstChild == nullptr) {
      continue;
    }
    if (pBudget) {
      U64 n = _CountBelow(p, *pBudget);
      if (n > *pBudget) {
        _MarkRowsDue(&_Items[p]);
        continue;
      }
      *pBudget -= n;
    }
    _AddChildren(p, pChild, Depth + 1, nullptr);
  }
  if (pItem) {
    pItem->addChildren(Children);
  }
  if (Skipped) {
    _MarkRowsDue(&_Items[pNode]);
  }
}

SymbolSelection::SymbolSelection(QWidget* pParent, SYMBOL_NODE* pRoot)
    : QDialog(pParent), _pMainWindow(pParent), _pRoot(pRoot) {
  setWindowTitle("Select Symbols");
  // The filter asks for the entry of every node, most of them without a row
  // on a large tree: most buckets stay empty so an absent node costs no
  // look at an entry.
  _Items.max_load_factor(0.25f);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  _pLayout = new QGridLayout(this);
  _pTree = new QTreeWidget(this);
  _pTree->setColumnCount(_NUM_COLS);
  _pTree->setHeaderLabels({"Name", "Type", "Size", "Address", "Select"});
  // Tree order until the user sorts by a column.
  _pTree->header()->setSortIndicator(-1, Qt::AscendingOrder);
  _pTree->setSortingEnabled(true);
  _pTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _pTree->setUniformRowHeights(true);
  // The pending list starts with the selected variables in tree order,
  // rows made now or later.
  std::unordered_set<const SYMBOL_NODE*> Selected;
  for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
    Selected.insert(c->pNode);
  }
  std::vector<std::pair<SYMBOL_NODE*, int>> Stack;
  for (SYMBOL_NODE* p = Selected.empty() ? nullptr : pRoot; p; p = p->pNextSibling) {
    Stack.push_back({p, 0});
    while (!Stack.empty()) {
      SYMBOL_NODE* q = Stack.back().first;
      int Depth = Stack.back().second;
      Stack.pop_back();
      size_t Pos = Stack.size();
      for (SYMBOL_NODE* k = Depth < _MAX_DEPTH ? q->pFirstChild : nullptr; k; k = k->pNextSibling) {
        Stack.push_back({k, Depth + 1});
      }
      std::reverse(Stack.begin() + (std::ptrdiff_t)Pos, Stack.end());
      if (Selected.count(q) && _HasRow(q) && SYMSEL_IsSelectable(q) && !SYMSEL_IsUnsupported(q)) {
        _apPending.push_back(q);
      }
    }
  }
  _MakeOpeningRows(true);
  int Width = 60;
  for (int c = 0; c < _NUM_COLS; c++) {
    _pTree->resizeColumnToContents(c);
    if (_pTree->columnWidth(c) > _aMaxWidth[c]) {
      _pTree->setColumnWidth(c, _aMaxWidth[c]);
    }
    Width += _pTree->columnWidth(c);
  }
  resize(Width, 20 * _pTree->header()->sizeHint().height());
  connect(_pTree, &QTreeWidget::itemChanged, this, &SymbolSelection::_SlotOnTreeItemChanged);
  connect(_pTree, &QTreeWidget::itemDoubleClicked, this,
          &SymbolSelection::_SlotOnTreeWidgetItemDoubleClicked);
  connect(_pTree, &QTreeWidget::itemExpanded, this, &SymbolSelection::_SlotOnItemExpanded);
  _pTree->installEventFilter(this);
  _pLayout->addWidget(_pTree, 1, 0, 1, 5);
  _pStatus = new QLabel(this);
  _pStatus->setWordWrap(true);
  _pStatus->hide();
  _pLayout->addWidget(_pStatus, 2, 0, 1, 5);
  _pFilter = GUIUTIL_CreateLineEdit(this, NULL, 0);
  _pFilter->setPlaceholderText("Filter symbols");
  connect(_pFilter, &QLineEdit::textChanged, this,
          &SymbolSelection::_SlotOnTextChangedLineEditSearch);
  _pLayout->addWidget(_pFilter, 3, 0, 1, 5);
  _pBtnOK = GUIUTIL_CreatePushButton(this, "OK");
  _pBtnCancel = GUIUTIL_CreatePushButton(this, "Cancel");
  _pBtnOK->setAutoDefault(false);
  _pBtnCancel->setAutoDefault(false);
  connect(_pBtnOK, &QPushButton::released, this, &SymbolSelection::_SlotOnReleaseBtnOK);
  connect(_pBtnCancel, &QPushButton::released, this, &SymbolSelection::_SlotOnReleaseBtnCancel);
  _pLayout->addWidget(_pBtnOK, 4, 1);
  _pLayout->addWidget(_pBtnCancel, 4, 3);
}

/* Space ticks the focused row's Select box as a click does: the tree's own
 * key handling reaches only the current cell, which the keyboard cannot
 * move off the Name column. */
bool SymbolSelection::eventFilter(QObject* pObject, QEvent* pEvent) {
  if (pObject == _pTree && pEvent->type() == QEvent::KeyPress) {
    QKeyEvent* pKey = static_cast<QKeyEvent*>(pEvent);
    if ((pKey->key() == Qt::Key_Space || pKey->key() == Qt::Key_Select) &&
        (pKey->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
      QTreeWidgetItem* pItem = _pTree->currentItem();
      if (pItem && (pItem->flags() & Qt::ItemIsEnabled) &&
          (pItem->flags() & Qt::ItemIsUserCheckable) &&
          pItem->data(_COL_SELECT, Qt::CheckStateRole).isValid()) {
        pItem->setCheckState(_COL_SELECT, pItem->checkState(_COL_SELECT) == Qt::Checked
                                              ? Qt::Unchecked
                                              : Qt::Checked);
        return true;
      }
    }
  }
  return QDialog::eventFilter(pObject, pEvent);
}

/* The rows of the files and variables, and below them whole subtrees while
 * the budget holds them. */
void SymbolSelection::_MakeOpeningRows(bool WithProgress) {
  int NumTop = 0;
  for (SYMBOL_NODE* p = _pRoot; p; p = p->pNextSibling) {
    NumTop++;
  }
  QWidget* pParent = _pMainWindow;
  std::unique_ptr<QProgressDialog> pProgress;
  if (WithProgress) {
    pProgress.reset(new QProgressDialog("Preparing Symbols ...", QString(), 0, NumTop, pParent));
    _SetUpProgress(pProgress.get());
  }
  QList<QTreeWidgetItem*> Top;
  U64 Budget = _ROW_BUDGET;
  int i = 0;
  for (SYMBOL_NODE* p = _pRoot; p; p = p->pNextSibling, i++) {
    if (pProgress) {
      pProgress->setValue(i);
    }
    QTreeWidgetItem* pItem = _MakeItem(p);
    if (pItem) {
      _AddChildren(p, pItem, 1, &Budget);
      Top.append(pItem);
    }
  }
  _pTree->addTopLevelItems(Top);
  if (pProgress) {
    pProgress->setValue(NumTop);
    pProgress->close();
    // Source-file headings span the row and start expanded.
    pProgress.reset(new QProgressDialog("Finishing Symbols ...", QString(), 0, NumTop, pParent));
    _SetUpProgress(pProgress.get());
  }
  for (auto& e : _Items) {
    if (e.second.IsHeading) {
      e.second.pItem->setFirstColumnSpanned(true);
      e.second.pItem->setExpanded(true);
    }
  }
  _BuildGroups();
  if (pProgress) {
    pProgress->setValue(NumTop);
    pProgress->close();
  }
  _NumOpeningRows = _Items.size();
}

/* Drops every row and makes those of the start again. */
void SymbolSelection::_DropRows() {
  // Rows out of the tree (filtered out, or made by a filter and not placed
  // yet) go with the topmost of them.
  std::vector<QTreeWidgetItem*> apOut;
  for (auto& e : _Items) {
    QTreeWidgetItem* pItem = e.second.pItem;
    if (pItem->parent() == nullptr && pItem->treeWidget() == nullptr) {
      apOut.push_back(pItem);
    }
  }
  for (QTreeWidgetItem* pItem : apOut) {
    delete pItem;
  }
  _pTree->clear();
  _Items.clear();
  _aGroup.clear();
  _GroupOf.clear();
  _apInner.clear();
  _pLastNode = nullptr;
  _MakeOpeningRows(false);
}

/* 1 when the dialog holds room for NumRows more; else rows below the node
 * are left out. */
bool SymbolSelection::_HasRoom(const SYMBOL_NODE* pNode, U64 NumRows) {
  if (_Items.size() + NumRows <= _ROW_LIMIT) {
    return true;
  }
  _IsLeftOut = true;
  const char* sName = pNode->sFullName ? pNode->sFullName : pNode->acName[0] ? pNode->acName : pNode->acFile;
  _sLeftOutBelow = sName ? sName : "";
  return false;
}

void SymbolSelection::_UpdateStatus() {
  QStringList Lines;
  // What was left out is not counted: below a type that branches it may
  // be more nodes than any count the dialog could make.
  if (_IsLeftOut) {
    Lines << QString("The list holds at most %L1 rows: rows below \"%2\" were left out. Type a "
                     "name into the filter to list what it finds.")
                 .arg(_ROW_LIMIT)
                 .arg(QString::fromLocal8Bit(_sLeftOutBelow.c_str()));
  }
  if (_IsFilterFull) {
    Lines << QString("The list holds at most %L1 rows: the filter stopped there, with the "
                     "matches that fit listed in order; further matches were left out. Type more "
                     "of the name.")
                 .arg(_ROW_LIMIT);
  }
  if (!_sPastEnd.empty()) {
    Lines << QString("\"%1\" has %L2 elements, the last %1[%3]: the index %4 is past its end, "
                     "so the name typed lists nothing.")
                 .arg(QString::fromLocal8Bit(_sPastEnd.c_str()))
                 .arg((qulonglong)_PastEndNumElems)
                 .arg((qulonglong)(_PastEndNumElems - 1))
                 .arg((qulonglong)_PastEndIndex);
  }
  if (!_sElemsCut.empty()) {
    Lines << QString("\"%1\" lists the first %L2 of its %L3 elements: type an element's full "
                     "name into the filter (as %1[%4]) to list it.")
                 .arg(QString::fromLocal8Bit(_sElemsCut.c_str()))
                 .arg(APP_LISTED_ELEMENTS)
                 .arg((qulonglong)_ElemsCutNum)
                 .arg((qulonglong)(_ElemsCutNum - 1));
  }
  if (_IsSearchCut) {
    Lines << QString("The filter looked at %L1 symbols and stopped there: matches "
                     "further on are not shown. Type more of the name.")
                 .arg(_SEARCH_BUDGET);
  }
  if (!_sDepthCut.empty()) {
    Lines << QString("Types nest deeper than the %1 levels the list shows: \"%2\" is listed "
                     "without its members.")
                 .arg(APP_MAX_DEPTH)
                 .arg(QString::fromLocal8Bit(_sDepthCut.c_str()));
  }
  QString s = Lines.join("\n");
  _pStatus->setText(s);
  _pStatus->setVisible(!s.isEmpty());
}

/* The filter asks for a node's entry twice in a row (match, then state):
 * the second time comes from the one remembered. */
SymbolSelection::_ITEM* SymbolSelection::_FindEntry(const SYMBOL_NODE* pNode) {
  if (pNode != _pLastNode) {
    auto it = _Items.find(pNode);
    _pLastNode = pNode;
    _pLastEntry = it == _Items.end() ? nullptr : &it->second;
  }
  return _pLastEntry;
}

/* Groups in tree order: a parent's group comes before its children's. */
/* The group of an item's children, made when it has none yet. */
int SymbolSelection::_GroupIndex(QTreeWidgetItem* pParent) {
  auto it = _GroupOf.find(pParent);
  if (it == _GroupOf.end()) {
    it = _GroupOf.emplace(pParent, (int)_aGroup.size()).first;
    _aGroup.push_back({pParent, {}, false});
  }
  return it->second;
}

/* A flag, not a search: a bulk expansion adds tens of thousands. */
void SymbolSelection::_MarkInner(_ITEM* pEntry) {
  if (!pEntry->IsInner) {
    pEntry->IsInner = true;
    _apInner.push_back(pEntry);
  }
}

void SymbolSelection::_BuildGroups() {
  _AddGroups(_pTree->invisibleRootItem());
}

/* Adds the groups of the items below one that has none yet. */
void SymbolSelection::_AddGroups(QTreeWidgetItem* pTop) {
  auto Add = [&](QTreeWidgetItem* pParent, _ITEM* pEntry) {
    int Group = _GroupIndex(pParent);
    pEntry->Group = Group;
    _aGroup[Group].apChild.push_back(pEntry);
  };
  std::vector<QTreeWidgetItem*> Stack;
  for (int i = pTop->childCount() - 1; i >= 0; i--) {
    Stack.push_back(pTop->child(i));
  }
  while (!Stack.empty()) {
    QTreeWidgetItem* pItem = Stack.back();
    Stack.pop_back();
    _ITEM* pEntry = _FindEntry(_NodeOf(pItem));
    Add(pItem->parent() ? pItem->parent() : pTop, pEntry);
    if (pItem->childCount() || pEntry->IsHeading || pEntry->RowsDue) {
      pEntry->WantExpanded = pItem->isExpanded();
      _MarkInner(pEntry);
    }
    for (int i = pItem->childCount() - 1; i >= 0; i--) {
      Stack.push_back(pItem->child(i));
    }
  }
  _pLastNode = nullptr;
}

/* Hiding tens of thousands of rows one by one costs the view a persistent
 * index each; taking a parent's children out and putting back those shown,
 * in tree order, costs one change per parent. The view's own state of a row
 * put back (expanded, spanned) is set again. */
void SymbolSelection::_Regroup() {
  bool AnyDirty = false;
  for (const _GROUP& g : _aGroup) {
    AnyDirty = AnyDirty || g.IsDirty;
  }
  if (AnyDirty) {
    bool Sorting = _pTree->isSortingEnabled();
    _pTree->setSortingEnabled(false); // else each child put back is sorted in alone
    for (_GROUP& g : _aGroup) {
      if (!g.IsDirty) {
        continue;
      }
      g.pParent->takeChildren();
      QList<QTreeWidgetItem*> Shown;
      for (_ITEM* e : g.apChild) {
        if (!e->IsHidden) {
          Shown.append(e->pItem);
        }
      }
      g.pParent->addChildren(Shown);
      g.IsDirty = false;
    }
    _pTree->setSortingEnabled(Sorting); // sorts again by the user's column, if any
  }
  // Rows are expanded deepest first: a row whose parent is still collapsed
  // is expanded without the view laying out anything, and each row above
  // then lays out what it shows once. A span makes the view lay out the
  // rows at once: the headings are spanned after.
  std::vector<std::pair<int, QTreeWidgetItem*>> aExpand;
  std::vector<QTreeWidgetItem*> apHeading;
  for (_ITEM* e : _apInner) {
    QTreeWidgetItem* pItem = e->pItem;
    if (pItem->treeWidget() == nullptr) {
      continue;
    }
    if (e->IsHeading) {
      apHeading.push_back(pItem);
    }
    if (pItem->childCount() && pItem->isExpanded() != e->WantExpanded) {
      if (!e->WantExpanded) {
        pItem->setExpanded(false);
        continue;
      }
      int Depth = 0;
      for (QTreeWidgetItem* p = pItem->parent(); p; p = p->parent()) {
        Depth++;
      }
      aExpand.push_back({Depth, pItem});
    }
  }
  std::stable_sort(aExpand.begin(), aExpand.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  for (const auto& x : aExpand) {
    x.second->setExpanded(true);
  }
  for (QTreeWidgetItem* pItem : apHeading) {
    if (!pItem->isFirstColumnSpanned()) {
      pItem->setFirstColumnSpanned(true);
    }
  }
}

SymbolSelection::~SymbolSelection() {
  // Rows the filter took out belong to no tree: each is the root of what
  // went out with it.
  for (auto& e : _Items) {
    if (e.second.IsHidden) {
      delete e.second.pItem;
    }
  }
}

int SymbolSelection::IsShown(const SYMBOL_NODE* pNode) const {
  QTreeWidgetItem* pItem = GetItem(pNode);
  return pItem && pItem->treeWidget() == _pTree;
}

QTreeWidgetItem* SymbolSelection::GetItem(const SYMBOL_NODE* pNode) const {
  auto it = _Items.find(pNode);
  return it == _Items.end() ? nullptr : it->second.pItem;
}

void SymbolSelection::_SlotOnTreeItemChanged(QTreeWidgetItem* pItem, int Column) {
  SYMBOL_NODE* pNode = _NodeOf(pItem);
  if (pNode == nullptr || pNode->NumDims || Column != _COL_SELECT) {
    return;
  }
  if (!SYMSEL_IsSelectable(pNode) || SYMSEL_IsUnsupported(pNode)) {
    return; // no check box to honour (the table refuses these types)
  }
  auto it = std::find(_apPending.begin(), _apPending.end(), pNode);
  Qt::CheckState State = pItem->checkState(_COL_SELECT);
  if (State == Qt::Checked && it == _apPending.end()) {
    _apPending.push_back(pNode);
  } else if (State == Qt::Unchecked && it != _apPending.end()) {
    _apPending.erase(it);
  }
}

void SymbolSelection::_SlotOnTreeWidgetItemDoubleClicked(QTreeWidgetItem* pItem, int Column) {
  if (Column == _COL_SELECT) {
    _pTree->editItem(pItem, Column);
  }
}

/* 1 when the filter shows a node's whole subtree: it or a node above it matches. */
bool SymbolSelection::_IsInMatch(const SYMBOL_NODE* pNode) {
  for (const SYMBOL_NODE* p = pNode; p; p = p->pParent) {
    if (_Matches(this, p)) {
      return true;
    }
  }
  return false;
}

/* 1 when the node or one below it matches the filter. */
bool SymbolSelection::_AnyMatch(const SYMBOL_NODE* pNode) {
  if (_Matches(this, pNode)) {
    return true;
  }
  for (const SYMBOL_NODE* p = pNode->pFirstChild; p; p = p->pNextSibling) {
    if (_AnyMatch(p)) {
      return true;
    }
  }
  return false;
}

/* Gives the children of a node's row that lack rows (or only pOnly) theirs,
 * one level (a child's own children get theirs when it is expanded), in tree
 * order among the rows they have. FollowFilter: a new row is shown as the
 * filter shows it (made on the user's expansion, not by the filter).
 * Bounded: within the rows the dialog holds (the filter counts the room
 * it needs before). */
void SymbolSelection::_ShowChildItems(SYMBOL_NODE* pNode, const SYMBOL_NODE* pOnly,
                                      bool FollowFilter, bool Bounded) {
  _ITEM* pEntry = _FindEntry(pNode);
  if (pEntry == nullptr) {
    return;
  }
  QTreeWidgetItem* pItem = pEntry->pItem;
  int ShowAll = -1; // whether the filter shows all below the node, found once
  std::vector<_ITEM*> apAll;
  std::vector<bool> aIsNew;
  bool Any = false;
  bool Due = false;
  for (SYMBOL_NODE* c = pNode->pFirstChild; c; c = c->pNextSibling) {
    auto it = _Items.find(c);
    bool IsNew = it == _Items.end();
    // A row the filter took out, under a row expanded by hand: shown as
    // the filter shows a new one (the filter lists the rows below its
    // matches when they are expanded).
    if (!IsNew && FollowFilter && !_sFilter.empty() && it->second.IsHidden &&
        it->second.pItem->parent() == nullptr && it->second.pItem->treeWidget() == nullptr) {
      if (ShowAll < 0) {
        ShowAll = _IsInMatch(pNode);
      }
      if (ShowAll || _AnyMatch(c)) {
        it->second.IsHidden = false;
        it->second.WantExpanded = false;
        IsNew = true; // put back as a new one
        Any = true;
      }
      apAll.push_back(&it->second);
      aIsNew.push_back(IsNew);
      continue;
    }
    if (IsNew && pOnly && c != pOnly) {
      Due = Due || _HasRow(c);
      continue;
    }
    if (IsNew) {
      if (_HasRow(c) && Bounded && !_HasRoom(pNode, 1)) {
        Due = true;
        continue;
      }
      if (_MakeItem(c) == nullptr) {
        continue;
      }
      it = _Items.find(c);
      if (c->pFirstChild) {
        _MarkRowsDue(&it->second);
      }
      if (FollowFilter && !_sFilter.empty()) {
        if (ShowAll < 0) {
          ShowAll = _IsInMatch(pNode);
        }
        it->second.IsHidden = !ShowAll && !_AnyMatch(c);
      }
      Any = true;
    }
    apAll.push_back(&it->second);
    aIsNew.push_back(IsNew);
  }
  _pLastNode = nullptr;
  pEntry = &_Items[pNode];
  pEntry->RowsDue = Due;
  if (Due && !pOnly) {
    pItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  }
  if (!Any) {
    return;
  }
  int Group = _GroupIndex(pItem);
  _MarkInner(pEntry);
  _aGroup[Group].apChild = apAll;
  bool Sorting = _pTree->isSortingEnabled();
  _pTree->setSortingEnabled(false);
  int Pos = 0;
  for (size_t i = 0; i < apAll.size(); i++) {
    _ITEM* e = apAll[i];
    e->Group = Group;
    if (aIsNew[i] && !e->IsHidden) {
      pItem->insertChild(Pos, e->pItem);
      if (e->pItem->isExpanded()) {
        e->pItem->setExpanded(false);
      }
    }
    Pos += e->pItem->parent() == pItem;
  }
  _pTree->setSortingEnabled(Sorting);
}

void SymbolSelection::_SlotOnItemExpanded(QTreeWidgetItem* pItem) {
  SYMBOL_NODE* pNode = _NodeOf(pItem);
  _ITEM* pEntry = pNode ? _FindEntry(pNode) : nullptr;
  if (pEntry && !_IsFiltering && _sDepthCut.empty()) {
    _NoteDepthCutBelow(pNode);
    if (!_sDepthCut.empty()) {
      _UpdateStatus();
    }
  }
  // An array of more elements than a list shows: said where the rows are,
  // not only in the row's tooltip (a bulk expansion passes many).
  if (pEntry && !_IsFiltering && _sElemsCut.empty() && pNode->IsArray &&
      APP_GetNumChildren(pNode) > APP_LISTED_ELEMENTS) {
    _sElemsCut = APP_GetFullName(pNode);
    _ElemsCutNum = APP_GetNumChildren(pNode);
    _UpdateStatus();
  }
  // The filter makes the rows it shows itself; under it, the rows it took
  // out below a row expanded by hand are put back.
  bool Due = pEntry && (pEntry->RowsDue || APP_HasChildrenDue(pNode));
  if (pEntry == nullptr || _IsFiltering || !(Due || !_sFilter.empty())) {
    return;
  }
  // Full: no nodes either, which only rows would show.
  if (Due && !_HasRoom(pNode, 1)) {
    _UpdateStatus();
    if (_sFilter.empty()) {
      return;
    }
    Due = false;
  }
  // One level: a bulk expansion makes as many nodes as it makes rows.
  if (Due) {
    APP_MakeChildrenWithin(pNode, 0);
  }
  bool WasLeftOut = _IsLeftOut;
  bool WasCut = !_sDepthCut.empty();
  _ShowChildItems(pNode, nullptr, true);
  _NoteDepthCutBelow(pNode);
  if (_IsLeftOut != WasLeftOut || _sDepthCut.empty() == WasCut) {
    _UpdateStatus();
  }
  pEntry = _FindEntry(pNode);
  pEntry->WantExpanded = true;
  if (!APP_HasChildrenDue(pNode) && !pEntry->RowsDue) {
    pItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  }
}

/* The filter in a node's texts, or the filter the node's full name. */
bool SymbolSelection::_MatchesTexts(const SYMBOL_NODE* pNode, const std::string& sText) const {
  if (sText.find(_sFilter) != std::string::npos) {
    return true;
  }
  return !_sTyped.empty() && pNode->sFullName &&
         UTIL_CompareStringNoCase(pNode->sFullName, _sTyped.c_str()) == 0;
}

/* The texts a node's row shows, or would show: a node without a row has its
 * file and name alone. */
static std::string _RowTexts(const SYMBOL_NODE* pNode) {
  return _HasRow(pNode) ? SYMSEL_GetMatchText(pNode, pNode->acTypeName, 1)
                        : SYMSEL_GetMatchText(pNode, NULL, 0);
}

int SymbolSelection::_Matches(void* pContext, const SYMBOL_NODE* pNode) {
  SymbolSelection* p = (SymbolSelection*)pContext;
  _ITEM* pEntry = p->_FindEntry(pNode);
  return p->_MatchesTexts(pNode, pEntry ? pEntry->sMatch : _RowTexts(pNode));
}

int SymbolSelection::_MayMatchText(void* pContext, const char* sText) {
  SymbolSelection* p = (SymbolSelection*)pContext;
  return SYMSEL_LowerFilter(sText).find(p->_sFilter) != std::string::npos;
}

/* The filter's walk takes the nodes that match, with whatever lies below
 * them, and looks below the others. */
int SymbolSelection::_Look(void* pContext, const SYMBOL_NODE* pNode) {
  return _HasRow(pNode) && _Matches(pContext, pNode) ? APP_WALK_TAKE : APP_WALK_DOWN;
}

int SymbolSelection::_Take(void* pContext, SYMBOL_NODE* pNode) {
  return ((SymbolSelection*)pContext)->_ShowMatch(pNode);
}

/* The entry of the row above a node's: a variable's is its source file's. */
SymbolSelection::_ITEM* SymbolSelection::_ParentEntry(const SYMBOL_NODE* pNode,
                                                      const _ITEM* pEntry) {
  if (pNode->pParent) {
    return _FindEntry(pNode->pParent);
  }
  if (pEntry->Group < 0) {
    return nullptr;
  }
  SYMBOL_NODE* pAbove = _NodeOf(_aGroup[pEntry->Group].pParent);
  return pAbove ? _FindEntry(pAbove) : nullptr;
}

/* Shows a match with the rows above it expanded, making the rows it lacks;
 * false when the rows it would list do not fit (nothing is made then). New
 * rows are placed among their siblings' once the filter ends.
 * What a match lists is its type's, not what the tree or the dialog happen
 * to have made before: a match of members or of an array of no more
 * elements than a list shows is expanded with a row for each of its
 * children, collapsed (the rows held below them stay under them); a larger
 * array is listed collapsed, as it is when first shown, its elements
 * listed when it is expanded. */
bool SymbolSelection::_ShowMatch(SYMBOL_NODE* pNode) {
  if (!_HasRow(pNode)) {
    return true;
  }
  std::vector<SYMBOL_NODE*> apPath;
  for (SYMBOL_NODE* p = pNode; p && _FindEntry(p) == nullptr; p = p->pParent) {
    apPath.push_back(p);
  }
  if (!apPath.empty() && apPath.back()->pParent == nullptr) {
    return true; // not below a row of the dialog
  }
  // A source file's heading lists the variables the parse made.
  U64 NumChildren = APP_GetNumChildren(pNode);
  if (NumChildren == 0) {
    for (const SYMBOL_NODE* c = pNode->pFirstChild; c; c = c->pNextSibling) {
      NumChildren++;
    }
  }
  bool HasChildren = NumChildren && (pNode->pFirstChild || APP_HasChildrenDue(pNode));
  bool Expand = HasChildren && !(pNode->IsArray && NumChildren > APP_LISTED_ELEMENTS);
  // The rows it would add to the list, counted before any is made: those
  // above it not listed yet, its own and its children's. The rows held
  // besides can only be more than a fresh dialog's: where they leave no
  // room, the filter runs again on those of a fresh one.
  size_t NumNew = Expand ? (size_t)NumChildren : 0;
  for (const SYMBOL_NODE* p = pNode; p; p = p->pParent) {
    const _ITEM* e = _FindEntry(p);
    if (e && !e->IsHidden && (p == pNode || e->WantExpanded)) {
      break;
    }
    NumNew++;
  }
  if (_Items.size() + NumNew > _ROW_LIMIT) {
    _IsFilterFull = true;
    return false;
  }
  for (auto it = apPath.rbegin(); it != apPath.rend(); ++it) {
    SYMBOL_NODE* p = *it;
    if (_MakeItem(p) == nullptr) {
      return true;
    }
    _ITEM* pAbove = _FindEntry(p->pParent);
    if (!pAbove->HasNewRows) {
      pAbove->HasNewRows = true;
      _apNewParents.push_back(p->pParent);
    }
    if (p->pFirstChild) {
      _MarkRowsDue(_FindEntry(p));
    }
  }
  _ITEM* pEntry = _FindEntry(pNode);
  _ApplyItemState(pEntry, true, Expand);
  _NoteDepthCut(pNode);
  for (_ITEM* a = _ParentEntry(pNode, pEntry); a; a = _ParentEntry(_NodeOf(a->pItem), a)) {
    if (!a->IsHidden && a->WantExpanded) {
      break; // and so are the rows above it
    }
    _ApplyItemState(a, true, true);
  }
  if (Expand) {
    APP_MakeChildrenWithin(pNode, 0);
    _ShowChildItems(pNode, nullptr, false, false); // room counted above
    _NoteDepthCutBelow(pNode);
    // The rows below them stay out of the list until a row is expanded.
    for (SYMBOL_NODE* c = pNode->pFirstChild; c; c = c->pNextSibling) {
      if (_ITEM* e = _FindEntry(c)) {
        _ApplyItemState(e, true, false);
      }
    }
  }
  return true;
}

/* The rows made by the filter join their siblings' in tree order, one list
 * per parent row however many joined it. */
void SymbolSelection::_PlaceNewRows() {
  for (SYMBOL_NODE* pParent : _apNewParents) {
    _ITEM* pEntry = _FindEntry(pParent);
    pEntry->HasNewRows = false;
    std::vector<_ITEM*> apAll;
    bool Due = false;
    for (SYMBOL_NODE* c = pParent->pFirstChild; c; c = c->pNextSibling) {
      auto it = _Items.find(c);
      if (it == _Items.end()) {
        Due = Due || _HasRow(c);
      } else {
        apAll.push_back(&it->second);
      }
    }
    QTreeWidgetItem* pItem = pEntry->pItem;
    int Group = _GroupIndex(pItem);
    _MarkInner(pEntry);
    for (_ITEM* e : apAll) {
      e->Group = Group;
    }
    _aGroup[Group].apChild = std::move(apAll);
    _aGroup[Group].IsDirty = true;
    pEntry->RowsDue = Due;
    if (Due) {
      pItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    }
  }
  _apNewParents.clear();
  _pLastNode = nullptr;
}

/* Only records what the filter wants; _Regroup applies it where it changed. */
void SymbolSelection::_ApplyItemState(_ITEM* pEntry, bool Shown, bool Expanded) {
  if (pEntry->IsHidden == Shown) {
    pEntry->IsHidden = !Shown;
    if (pEntry->Group >= 0) {
      _aGroup[pEntry->Group].IsDirty = true;
    }
  }
  pEntry->WantExpanded = Expanded;
}

void SymbolSelection::_SlotOnTextChangedLineEditSearch(const QString& sText) {
  char ac[256];
  // Blanks and line ends around a pasted text are not seen in the field
  // and are part of no name.
  UTIL_CopyString(ac, sText.trimmed().toLocal8Bit().constData(), sizeof(ac));
  _sFilter = SYMSEL_LowerFilter(ac);
  // A full name of a member shows that member, not only its own name.
  _sTyped = strchr(ac, '.') || strchr(ac, '[') ? ac : "";
  _IsFiltering = true;
  _IsLeftOut = false;
  _IsFilterFull = false;
  _IsSearchCut = false;
  _sDepthCut.clear();
  _sPastEnd.clear();
  _sElemsCut.clear();
  _pTree->setUpdatesEnabled(false);
  // Sorted once, at the end, not at each group of rows the filter lists.
  bool Sorting = _pTree->isSortingEnabled();
  _pTree->setSortingEnabled(false);
  if (_sFilter.empty()) {
    for (auto& e : _Items) {
      _ApplyItemState(&e.second, true, false);
    }
    if (!_aGroup.empty()) { // the first group is the top level
      for (_ITEM* e : _aGroup[0].apChild) {
        e->WantExpanded = true;
      }
    }
  } else {
    if (_Items.size() > _NumOpeningRows && _Items.size() + _FILTER_ROOM > _ROW_LIMIT) {
      _DropRows();
    }
    bool HeldMore = _Items.size() > _NumOpeningRows;
    _FilterRows(ac);
    // Rows made since the start left no room for what a fresh dialog lists:
    // they are dropped, and the filter lists it again on the rows of the start.
    if (_IsFilterFull && HeldMore) {
      _apNewParents.clear();
      _DropRows();
      _IsFilterFull = false;
      _IsSearchCut = false;
      _sDepthCut.clear();
      _sPastEnd.clear();
      _FilterRows(ac);
    }
  }
  // The view lays out its rows once, at the next paint, instead of at each
  // expansion and each list put back (tens of thousands of each, every one
  // moving all the rows after it). Expansions and spans are set again below.
  _pTree->reset();
  _Regroup();
  _pTree->setSortingEnabled(Sorting); // by the user's column, if any
  _pTree->setUpdatesEnabled(true);
  _IsFiltering = false;

  _UpdateStatus();
}

/* The rows of a filter text: what the walk over the tree finds, as each
 * match lists it, whatever rows or nodes were made before. */
void SymbolSelection::_FilterRows(const char* ac) {
  for (auto& e : _Items) {
    _ApplyItemState(&e.second, false, false);
  }
  // A full name typed is made first, in every source file that has it:
  // the walk below may stop before it, and meets only the nodes it makes.
  bool AnyTyped = false;
  for (SYMBOL_NODE* f = _pRoot; f; f = f->pNextSibling) {
    for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling) {
      if (SYMBOL_NODE* pTyped = APP_MakeNodeBelow(v, ac)) {
        AnyTyped = true;
        _ShowMatch(pTyped);
      }
    }
  }
  char acArray[APP_NAME_SIZE * 2];
  if (!AnyTyped &&
      APP_FindPastEnd(ac, acArray, sizeof(acArray), &_PastEndIndex, &_PastEndNumElems)) {
    _sPastEnd = acArray;
  }
  APP_TREE_WALK Walk = {};
  Walk.pContext = this;
  Walk.pfLook = _Look;
  Walk.pfTake = _Take;
  Walk.pfMayMatch = SYMSEL_MayMatchAnyNode(_sFilter) ? nullptr : _MayMatchText;
  Walk.Budget = _SEARCH_BUDGET;
  if (!APP_WalkTree(_pRoot, &Walk) && !_IsFilterFull) {
    _IsSearchCut = true;
  }
  _PlaceNewRows();
}

void SymbolSelection::_SlotOnReleaseBtnOK() {
  bool Same = true;
  size_t i = 0;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext, i++) {
    Same = Same && i < _apPending.size() && _apPending[i] == p->pNode;
  }
  Same = Same && i == _apPending.size();
  APP_ClearSelection();
  for (SYMBOL_NODE* p : _apPending) {
    APP_SelectSymbol(p);
  }
  if (!Same) {
    PRJ_SelectionEdited();
  }
  GUI_AssignColors();
  GUI_UpdateGUI();
  accept();
}

void SymbolSelection::_SlotOnReleaseBtnCancel() {
  reject();
}
