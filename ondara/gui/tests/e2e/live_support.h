/*
 * What the live scenarios share beyond the driver: the program's start with
 * a project, selection through the core, the watch table's rows, the status
 * bar's rate and the graph's paint log.
 */
#ifndef ONDARA_LIVE_SUPPORT_H
#define ONDARA_LIVE_SUPPORT_H

#include "main_window.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTableWidget>

#include <initializer_list>
#include <vector>

namespace live {

/* Waits until the start-up job is done, the project named on the command
 * line is open and its ELF file parsed, and the window is active. */
bool OpenedByArgument(MainWindow* w);
/* Makes a window the active one, so its shortcuts take keys. */
bool Activate(QWidget* w);

SYMBOL_NODE* FindLeaf(SYMBOL_NODE* pNode, const char* sFullName);
/* Selects leaves by full name as the symbol selection's OK does. */
void SelectThroughCore(std::initializer_list<const char*> asName);
/* The n-th selected variable or none (read under the window lock). */
SYMBOL_NODE* Selected(int n);

/* The row whose Name column reads sName, or -1. */
int TableRow(QTableWidget* pTable, const QString& sName);

/* Clicks the tool button that shows an action. */
void ClickAction(QAction* pAction);

/* The status bar's rate text in samples per second, -1 when it reads none. */
double ParseRate(const QString& s);

/* Every repaint request and every paint of the graph, with the sample count
 * at that moment. */
class PaintLog : public QObject {
public:
  explicit PaintLog(GraphWidget* pGraph);
  /* After a stop: the paint that shows the last samples follows the first
   * request that carried them, with no request later than one frame period
   * after it (the limiter answered the dropped request itself). */
  void CheckFinalFrame(U32 NFinal, U32 FPS);

protected:
  bool eventFilter(QObject* pObj, QEvent* pEvent) override;

private:
  struct Entry {
    qint64 Us;
    U32 N;
  };
  GraphWidget* _pGraph;
  QElapsedTimer _Clock;
  std::vector<Entry> _aRequest, _aPaint;
};

} // namespace live

#endif
