/*
 * SymbolSelection: the "Select Symbols" dialog. The variable tree as a
 * five-column tree with a check box per selectable variable, a filter field
 * and OK / Cancel. The choice is kept in a pending list while the dialog is
 * open; OK makes it the selected-variable list and has the main window
 * assign colours. Run it under the window lock (it reads the tree).
 */
#ifndef DIALOG_SYMBOL_SELECTION_H
#define DIALOG_SYMBOL_SELECTION_H

#include "dialog_logic.h"

#include <QDialog>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class SymbolSelection : public QDialog {
  Q_OBJECT
public:
  /* pRoot: the tree's first top-level node (the application's tree by default). */
  explicit SymbolSelection(QWidget* pParent, SYMBOL_NODE* pRoot = APP_GetTreeRoot());
  QTreeWidget* GetTree() const { return _pTree; }
  QLineEdit* GetFilter() const { return _pFilter; }
  QPushButton* GetOKButton() const { return _pBtnOK; }
  QPushButton* GetCancelButton() const { return _pBtnCancel; }
  /* The line under the tree that says what the dialog left out. */
  QLabel* GetStatus() const { return _pStatus; }
  /* Rows the dialog holds, shown or filtered out. */
  size_t GetNumRows() const { return _Items.size(); }
  ~SymbolSelection() override;
  QTreeWidgetItem* GetItem(const SYMBOL_NODE* pNode) const;
  /* 1 when the node's row is in the tree, not filtered out (a filtered-out
   * row is taken out of the tree, not hidden in it). */
  int IsShown(const SYMBOL_NODE* pNode) const;
  const std::vector<SYMBOL_NODE*>& GetPending() const { return _apPending; }

public slots:
  void _SlotOnTreeItemChanged(QTreeWidgetItem* pItem, int Column);
  void _SlotOnTextChangedLineEditSearch(const QString& sText);
  void _SlotOnReleaseBtnOK();
  void _SlotOnReleaseBtnCancel();
  void _SlotOnTreeWidgetItemDoubleClicked(QTreeWidgetItem* pItem, int Column);
  void _SlotOnItemExpanded(QTreeWidgetItem* pItem);

protected:
  bool eventFilter(QObject* pObject, QEvent* pEvent) override;

private:
  QTreeWidgetItem* _MakeItem(SYMBOL_NODE* pNode);
  void _AddChildren(SYMBOL_NODE* pNode, QTreeWidgetItem* pItem, int Depth, U64* pBudget);
  static int _Matches(void* pContext, const SYMBOL_NODE* pNode);
  static int _Look(void* pContext, const SYMBOL_NODE* pNode);
  static int _Take(void* pContext, SYMBOL_NODE* pNode);
  static int _MayMatchText(void* pContext, const char* sText);
  bool _MatchesTexts(const SYMBOL_NODE* pNode, const std::string& sText) const;
  void _MakeOpeningRows(bool WithProgress);
  void _FilterRows(const char* sText);
  void _DropRows();
  bool _HasRoom(const SYMBOL_NODE* pNode, U64 NumRows);
  void _UpdateStatus();

  QGridLayout* _pLayout;
  QTreeWidget* _pTree;
  QLineEdit* _pFilter;
  QPushButton* _pBtnOK;
  QPushButton* _pBtnCancel;
  QLabel* _pStatus;
  std::vector<SYMBOL_NODE*> _apPending;
  QWidget* _pMainWindow;
  SYMBOL_NODE* _pRoot;
  // A node's item, its texts for the filter lower-cased once, and what the
  // filter wants of it.
  struct _ITEM {
    QTreeWidgetItem* pItem;
    std::string sMatch;
    bool IsHidden;
    bool WantExpanded;
    bool IsHeading;
    int Group;
    bool RowsDue;    // children without rows, made when the row is expanded
    bool IsInner;    // listed in _apInner
    bool HasNewRows; // listed in _apNewParents
  };
  // The children of one item (or of the tree's root) in tree order; the
  // filter puts back only those it shows, when any of them changed.
  struct _GROUP {
    QTreeWidgetItem* pParent;
    std::vector<_ITEM*> apChild;
    bool IsDirty;
  };
  int _GroupIndex(QTreeWidgetItem* pParent);
  void _MarkInner(_ITEM* pEntry);
  void _BuildGroups();
  void _AddGroups(QTreeWidgetItem* pTop);
  void _ShowChildItems(SYMBOL_NODE* pNode, const SYMBOL_NODE* pOnly, bool FollowFilter,
                       bool Bounded = true);
  bool _ShowMatch(SYMBOL_NODE* pNode);
  _ITEM* _ParentEntry(const SYMBOL_NODE* pNode, const _ITEM* pEntry);
  void _PlaceNewRows();
  void _NoteDepthCut(const SYMBOL_NODE* pNode);
  void _NoteDepthCutBelow(const SYMBOL_NODE* pNode);
  void _MarkRowsDue(_ITEM* pEntry);
  bool _IsInMatch(const SYMBOL_NODE* pNode);
  bool _AnyMatch(const SYMBOL_NODE* pNode);
  void _Regroup();
  void _ApplyItemState(_ITEM* pEntry, bool Shown, bool Expanded);
  std::vector<_GROUP> _aGroup;
  std::unordered_map<QTreeWidgetItem*, int> _GroupOf;
  std::vector<_ITEM*> _apInner; // items with children and headings, in tree order
  _ITEM* _FindEntry(const SYMBOL_NODE* pNode);
  const SYMBOL_NODE* _pLastNode = nullptr;
  _ITEM* _pLastEntry = nullptr;
  std::unordered_map<const SYMBOL_NODE*, _ITEM> _Items;
  std::string _sFilter; // lower-cased
  std::string _sTyped;  // as typed, when it may be a full name
  size_t _NumOpeningRows = 0;
  // What the dialog left out since the filter last changed.
  bool _IsLeftOut = false; // an expansion found no room for rows
  std::string _sLeftOutBelow;
  bool _IsFilterFull = false; // the filter found no room for more matches
  bool _IsSearchCut = false;  // the filter's look at nodes not made yet ended early
  std::string _sDepthCut;     // a row whose members lie deeper than the tree goes
  std::string _sPastEnd;      // an array whose end the full name typed lies past
  U64 _PastEndIndex = 0;
  U64 _PastEndNumElems = 0;
  std::string _sElemsCut; // an array expanded with the first of its elements
  U64 _ElemsCutNum = 0;
  // Rows whose children got rows the filter has yet to place among them.
  std::vector<SYMBOL_NODE*> _apNewParents;
  bool _IsFiltering = false;
};

#endif
