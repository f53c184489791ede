/*
 * The watch table: one row per selected variable with its name, address,
 * size, type, the value under the graph's cursor, running minimum, maximum
 * and average, Y resolution and Y offset. GUI thread only; it reads the
 * variable records under the window lock.
 */
#ifndef GUI_WATCH_TABLE_H
#define GUI_WATCH_TABLE_H

#include "app.h"

#include <QTableWidget>
#include <QWidget>

#include <vector>

class GraphWidget;

class TableWidget : public QWidget {
  Q_OBJECT
public:
  TableWidget(QWidget* pParent, GraphWidget* pGraph);
  void Update();
  void Reset();
  QTableWidget* GetTable() const { return _pTable; }

private slots:
  void _SlotOnItemChanged(QTableWidgetItem* pItem);
  void _SlotOnReleasedRemoveSymbol();

private:
  void _RebuildRows();
  void _UpdateValues();
  SYMBOL_NODE* _NodeOfRow(int Row);
  QTableWidget* _pTable;
  GraphWidget* _pGraph;
  std::vector<SYMBOL_NODE*> _aRowNode; // list order; valid while the list is unchanged
  bool _RowsBuilt = false;
};

#endif
