/*
 * SymbolSelection.
 */
#include "symbol_selection.h"

#include "util/util.h"
#include "widgets.h"

#include <QGridLayout>
#include <QHeaderView>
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
/* Rows a filter keystroke finds room for: when fewer are left, the rows
 * made since the start are dropped and made again as the filter shows
 * them (a filter decides anyway which rows are shown and expanded). */
#define _FILTER_ROOM 40000u
/* Nodes not made yet that one filter keystroke looks at, made aside one at
 * a time (about the time it takes to walk a tree at its node budget);
 * subtrees whose types hold no text the filter may match are skipped
 * without being counted. */
#define _SEARCH_BUDGET 2000000u

/* A node that gets a row: a named one or a source file. */
static bool _HasRow(const SYMBOL_NODE* p) {
  return p->acName[0] || p->acFile[0];
}

/* Nodes below one, counted up to one more than Limit. */
static U64 _CountBelow(const SYMBOL_NODE* pNode, U64 Limit) {
  U64 n = 0;
  std::vector<const SYMBOL_NODE*> Stack{pNode->pFirstChild};
  while (!Stack.empty() && n <= Limit) {
    const SYMBOL_NODE* p = Stack.back();
    Stack.pop_back();
    for (; p && n <= Limit; p = p->pNextSibling) {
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
  if (pNode->Addr) {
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
                   pNode->acName[0] == 0, -1, false, false};
  _pLastNode = nullptr; // the entry remembered may be this node's absence
  return pItem;
}

void SymbolSelection::_MarkRowsDue(_ITEM* pEntry) {
  pEntry->RowsDue = true;
  pEntry->pItem->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
}

/* The rows below a node: all of them with no budget (a subtree that fits),
 * else its children's, and of each child's subtree what the budget holds. */
void SymbolSelection::_AddChildren(SYMBOL_NODE* pNode, QTreeWidgetItem* pItem, int Depth,
                                   U64* pBudget) {
  if (Depth > _MAX_DEPTH) {
    return;
  }
  QList<QTreeWidgetItem*> Children;
  for (SYMBOL_NODE* p = pNode->pFirstChild; p; p = p->pNextSibling) {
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
  for (auto& e : _Items) {
    if (e.second.IsHidden) {
      delete e.second.pItem;
    }
  }
  _pTree->clear();
  _Items.clear();
  _aGroup.clear();
  _GroupOf.clear();
  _apInner.clear();
  _pLastNode = nullptr;
  _MakeOpeningRows(false);
}

/* 1 when the dialog holds room for NumRows more; else they are counted as
 * left out below the node. */
bool SymbolSelection::_HasRoom(const SYMBOL_NODE* pNode, U64 NumRows) {
  if (_Items.size() + NumRows <= _ROW_LIMIT) {
    return true;
  }
  _NumLeftOut += NumRows;
  const char* sName = pNode->sFullName ? pNode->sFullName : pNode->acName[0] ? pNode->acName : pNode->acFile;
  _sLeftOutBelow = sName ? sName : "";
  return false;
}

void SymbolSelection::_UpdateStatus() {
  QString s;
  if (_NumLeftOut) {
    s = QString("The list holds at most %L1 rows: %L2 rows below \"%3\" were left out. Type a "
                "name into the filter to list what it finds.")
            .arg(_ROW_LIMIT)
            .arg((qulonglong)_NumLeftOut)
            .arg(QString::fromLocal8Bit(_sLeftOutBelow.c_str()));
  }
  if (_IsSearchCut) {
    if (!s.isEmpty()) {
      s += "\n";
    }
    s += QString("The filter looked at %L1 symbols not listed yet and stopped there: matches "
                 "further on are not shown. Type more of the name.")
             .arg(_SEARCH_BUDGET);
  }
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
void SymbolSelection::_BuildGroups() {
  _AddGroups(_pTree->invisibleRootItem());
}

/* Adds the groups of the items below one that has none yet. */
void SymbolSelection::_AddGroups(QTreeWidgetItem* pTop) {
  auto Add = [&](QTreeWidgetItem* pParent, _ITEM* pEntry) {
    auto it = _GroupOf.find(pParent);
    if (it == _GroupOf.end()) {
      it = _GroupOf.emplace(pParent, (int)_aGroup.size()).first;
      _aGroup.push_back({pParent, {}, false});
    }
    pEntry->Group = it->second;
    _aGroup[it->second].apChild.push_back(pEntry);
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
      if (!pEntry->IsInner) {
        pEntry->IsInner = true;
        _apInner.push_back(pEntry);
      }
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
  for (_ITEM* e : _apInner) {
    QTreeWidgetItem* pItem = e->pItem;
    if (pItem->treeWidget() == nullptr) {
      continue;
    }
    if (e->IsHeading && !pItem->isFirstColumnSpanned()) {
      pItem->setFirstColumnSpanned(true);
    }
    if (pItem->childCount() && pItem->isExpanded() != e->WantExpanded) {
      pItem->setExpanded(e->WantExpanded);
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
 * filter shows it (made on the user's expansion, not by the filter). */
void SymbolSelection::_ShowChildItems(SYMBOL_NODE* pNode, const SYMBOL_NODE* pOnly,
                                      bool FollowFilter) {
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
    if (IsNew && pOnly && c != pOnly) {
      Due = Due || _HasRow(c);
      continue;
    }
    if (IsNew) {
      if (_HasRow(c) && !_HasRoom(pNode, 1)) {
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
  auto g = _GroupOf.find(pItem);
  if (g == _GroupOf.end()) {
    g = _GroupOf.emplace(pItem, (int)_aGroup.size()).first;
    _aGroup.push_back({pItem, {}, false});
    // A flag, not a search: a bulk expansion adds tens of thousands.
    if (!pEntry->IsInner) {
      pEntry->IsInner = true;
      _apInner.push_back(pEntry);
    }
  }
  _aGroup[g->second].apChild = apAll;
  bool Sorting = _pTree->isSortingEnabled();
  _pTree->setSortingEnabled(false);
  int Pos = 0;
  for (size_t i = 0; i < apAll.size(); i++) {
    _ITEM* e = apAll[i];
    e->Group = g->second;
    if (aIsNew[i] && !e->IsHidden) {
      pItem->insertChild(Pos, e->pItem);
    }
    Pos += e->pItem->parent() == pItem;
  }
  _pTree->setSortingEnabled(Sorting);
}

void SymbolSelection::_SlotOnItemExpanded(QTreeWidgetItem* pItem) {
  SYMBOL_NODE* pNode = _NodeOf(pItem);
  _ITEM* pEntry = pNode ? _FindEntry(pNode) : nullptr;
  // The filter makes the rows it shows itself.
  if (pEntry == nullptr || _IsFiltering || !(pEntry->RowsDue || APP_HasChildrenDue(pNode))) {
    return;
  }
  // Full: no nodes either, which only rows would show.
  if (!_HasRoom(pNode, 1)) {
    U64 n = APP_GetNumChildren(pNode);
    U64 Have = (U64)pItem->childCount() + 1; // and the one _HasRoom counted
    n = n < APP_LISTED_ELEMENTS ? n : APP_LISTED_ELEMENTS;
    _NumLeftOut += n > Have ? n - Have : 0;
    _UpdateStatus();
    return;
  }
  // One level: a bulk expansion makes as many nodes as it makes rows.
  APP_MakeChildrenWithin(pNode, 0);
  U64 Before = _NumLeftOut;
  _ShowChildItems(pNode, nullptr, true);
  if (_NumLeftOut != Before) {
    _UpdateStatus();
  }
  pEntry = _FindEntry(pNode);
  pEntry->WantExpanded = true;
  if (!APP_HasChildrenDue(pNode) && !pEntry->RowsDue) {
    pItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
  }
}

/* Gives a node and the nodes above it their rows; WithChildren: its
 * children's too. */
void SymbolSelection::_ShowRowPath(const SYMBOL_NODE* pNode, bool WithChildren) {
  std::vector<const SYMBOL_NODE*> apPath;
  for (const SYMBOL_NODE* p = pNode; p && GetItem(p) == nullptr; p = p->pParent) {
    apPath.push_back(p);
  }
  for (auto it = apPath.rbegin(); it != apPath.rend(); ++it) {
    if ((*it)->pParent) {
      _ShowChildItems((*it)->pParent, *it, false);
    }
  }
  _ITEM* pEntry = WithChildren ? _FindEntry(pNode) : nullptr;
  if (pEntry && pEntry->RowsDue) {
    _ShowChildItems((SYMBOL_NODE*)pNode, nullptr, false);
  }
}

/* A typed full name of a node not made yet (an element of a large array)
 * makes it, and gives it and the nodes above it their rows. */
void SymbolSelection::_ShowTypedName(const char* sName) {
  SYMBOL_NODE* pNode = APP_FindNode(NULL, sName);
  if (pNode) {
    _ShowRowPath(pNode, false);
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
  bool Match = p->_MatchesTexts(pNode, pEntry ? pEntry->sMatch : _RowTexts(pNode));
  p->_pLastMatched = Match ? pNode : nullptr;
  return Match;
}

int SymbolSelection::_MayMatchText(void* pContext, const char* sText) {
  SymbolSelection* p = (SymbolSelection*)pContext;
  return SYMSEL_LowerFilter(sText).find(p->_sFilter) != std::string::npos;
}

/* A node made aside: one that matches is kept by its name, made in the tree
 * once the look below its due ancestor ends. */
int SymbolSelection::_VisitDue(void* pContext, const SYMBOL_NODE* pNode) {
  SymbolSelection* p = (SymbolSelection*)pContext;
  if (!p->_MatchesTexts(pNode, _RowTexts(pNode))) {
    return 0;
  }
  if (pNode->sFullName && _HasRow(pNode)) {
    if (p->_Items.size() + p->_asFound.size() >= _ROW_LIMIT) {
      p->_Walk.Budget = 0; // no row for more: the look ends here
      p->_NumLeftOut++;
      return 1;
    }
    p->_asFound.push_back(pNode->sFullName);
  }
  return 1;
}

/* Before the walk looks at a node's children, those not made yet are looked
 * at aside (once below any node), and the matches made with their way. */
void SymbolSelection::_SearchDue(void* pContext, SYMBOL_NODE* pNode) {
  SymbolSelection* p = (SymbolSelection*)pContext;
  for (const SYMBOL_NODE* q = pNode; q; q = q->pParent) {
    if (p->_Searched.count(q)) {
      return;
    }
  }
  p->_Searched.insert(pNode);
  if (p->_Walk.Budget == 0) {
    p->_IsSearchCut = true;
    return;
  }
  p->_asFound.clear();
  if (!APP_WalkDue(pNode, &p->_Walk)) {
    p->_IsSearchCut = true;
  }
  for (const std::string& sName : p->_asFound) {
    APP_MakeNodeBelow(pNode, sName.c_str());
  }
  p->_asFound.clear();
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

void SymbolSelection::_SetItem(void* pContext, const SYMBOL_NODE* pNode, int Shown, int Expanded) {
  SymbolSelection* p = (SymbolSelection*)pContext;
  // A row shown expanded shows its children: a match all of them, a node
  // above one the matching ones, whose rows came before.
  if (Shown && Expanded) {
    p->_ShowRowPath(pNode, pNode == p->_pLastMatched);
  }
  if (_ITEM* pEntry = p->_FindEntry(pNode)) {
    p->_ApplyItemState(pEntry, Shown != 0, Expanded != 0);
  }
}

void SymbolSelection::_SlotOnTextChangedLineEditSearch(const QString& sText) {
  char ac[256];
  UTIL_CopyString(ac, sText.toLocal8Bit().constData(), sizeof(ac));
  _sFilter = SYMSEL_LowerFilter(ac);
  // A full name of a member shows that member, not only its own name.
  _sTyped = strchr(ac, '.') || strchr(ac, '[') ? ac : "";
  _IsFiltering = true;
  _NumLeftOut = 0;
  _IsSearchCut = false;
  if (_Items.size() > _NumOpeningRows && _Items.size() + _FILTER_ROOM > _ROW_LIMIT) {
    _DropRows();
  }
  _ShowTypedName(ac);
  _pTree->setUpdatesEnabled(false);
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
    _Walk = {};
    _Walk.pContext = this;
    _Walk.pfVisit = _VisitDue;
    _Walk.pfMayMatch = SYMSEL_MayMatchAnyNode(_sFilter) ? nullptr : _MayMatchText;
    _Walk.Budget = _SEARCH_BUDGET;
    _Searched.clear();
    SYMSEL_FILTER_OPS Ops = {this, _Matches, _SetItem, _SearchDue};
    SYMSEL_ApplyFilter(_pRoot, &Ops);
    APP_EndWalkDue(&_Walk);
    _Searched.clear();
    _pLastNode = nullptr;
  }
  _Regroup();
  _pTree->setUpdatesEnabled(true);
  _IsFiltering = false;
  _UpdateStatus();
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
