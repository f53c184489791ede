/*
 * The watch table: one row per selected variable with a show box, a colour
 * button, its name, address, size, type, the value under the graph's
 * cursor, running minimum, maximum and average, Y resolution and Y offset,
 * and a last row whose "+" button adds variables. The context menu and the
 * keys change the selected variable's display or remove it.
 *
 * GUI thread only. Every read or change of the variable records and the
 * selection happens under the window lock (the worker frees and rebuilds
 * them under it); a row finds its variable through the Name item that the
 * variable remembers, so sorted rows keep their variables.
 */
#ifndef GUI_WATCH_TABLE_H
#define GUI_WATCH_TABLE_H

#include "app.h"
#include "bars_logic.h"

#include <QTableWidget>
#include <QWidget>

class GraphWidget;
class QAction;
class QMenu;
class QPushButton;

#define WATCH_NUM_COLUMNS 13
enum { WATCH_COL_SHOW = 0, WATCH_COL_COLOR = 1, WATCH_COL_NAME = 2, WATCH_COL_VALUE = 6,
       WATCH_COL_MIN = 7, WATCH_COL_MAX = 8, WATCH_COL_AVG = 9, WATCH_COL_YRES = 10,
       WATCH_COL_YOFFSET = 11 };

/* The order of two cells of the value and statistics columns: numbers by
 * their values, before any text; texts as texts. */
bool WATCH_IsLess(const QVariant& a, const QVariant& b);

class TableWidget : public QWidget {
  Q_OBJECT
public:
  TableWidget(QWidget* pParent, GraphWidget* pGraph);
  void Update();
  void Reset();
  QTableWidget* GetTable() const { return _pTable; }
  QPushButton* GetAddButton() const { return _pAddButton; }
  /* The row's colour button (NULL for the last row). */
  QPushButton* GetColorButton(int Row) const;
  QMenu* GetLastMenu() const { return _pMenu; }
  QAction* GetShortcut(int MenuEntry) const { return _apShortcut[MenuEntry]; }

public slots:
  void _SlotOnContextMenuRequested(const QPoint& Pos);
  void _SlotOnItemChanged(QTableWidgetItem* pItem);
  void _SlotOnItemClicked(QTableWidgetItem* pItem);
  void _SlotOnReleasedShowHide();
  void _SlotOnReleasedYOffsetUp();
  void _SlotOnReleasedYOffsetDown();
  void _SlotOnReleasedYResUp();
  void _SlotOnReleasedYResDown();
  void _SlotOnReleasedDrawLine();
  void _SlotOnReleasedRemoveSymbol();
  void _SlotOnColorBtnClicked();
  void _SlotOnAddBtnClicked();

private:
  void _RebuildRows();
  void _UpdateValues();
  void _EnableSorting();
  void _SetButtonColor(QPushButton* pButton, U32 Color);
  int _ButtonSide() const;
  /* Window lock held: the variable of a row or of a Name item, NULL when
   * the row holds none (the "+" row, or a variable no longer selected). */
  SYMBOL_NODE* _NodeOfRow(int Row);
  SYMBOL_NODE* _NodeOfItem(const QTableWidgetItem* pNameItem);
  /* Window lock held: the variable whose Name item is the first selected item. */
  SYMBOL_NODE* _SelectedNode();
  bool _IsHXTSession();
  template <class CHANGE>
  void _ChangeSelected(bool DataOnly, CHANGE Change, bool EditsProject = true);

  QTableWidget* _pTable;
  GraphWidget* _pGraph;
  QPushButton* _pAddButton = nullptr; // in the last row outside HXT sessions
  QAction* _apShortcut[WATCH_NUM_MENU] = {};
  QMenu* _pMenu = nullptr; // the last context menu
  QAction* _pActDrawLine = nullptr;
  bool _RowsBuilt = false;
};

#endif
