/*
 * What the live scenarios share beyond the driver: the program's start with
 * a project, selection through the core, the watch table's rows, the status
 * bar's rate and the graph's paint log.
 */
#ifndef ONDARA_LIVE_SUPPORT_H
#define ONDARA_LIVE_SUPPORT_H

#include "main_window.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QObject>
#include <QTableWidget>

#include <initializer_list>
#include <vector>

class SymbolSelection;

namespace live {

/* Waits until the start-up job is done, the project named on the command
 * line is open and its ELF file parsed, the parse's progress box is gone and
 * the screen shows the window as it now is, and the window is active. */
bool OpenedByArgument(MainWindow* w);
/* The window with its frame lies inside its screen's available area. */
bool CheckInsideScreen(QWidget* w);
/* The screen's pixels of a widget equal a fresh rendering of it: what was
 * last painted has reached the X server. */
bool ScreenShows(QWidget* p);
/* Saves the screen's pixels of a widget as <artefacts>/<name>.png. */
void SaveScreen(QWidget* p, const QString& sName);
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
/* Opens the menu bar's menu of an entry with the mouse, shoots it and
 * clicks the entry. */
void ChooseFromMenu(MainWindow* w, int Entry, const QString& sShot);
/* In the symbol selection: the variable found by its own name in the
 * filter (an array element by its array's), its row clicked and checked
 * with Space; false when it is not there or stays unchecked. The filter
 * keeps the name. */
bool CheckSymbol(SymbolSelection* p, const char* sFullName);
void ClearSymbolFilter(SymbolSelection* p);
/* CheckSymbol for each variable, clearing the filter after each; then OK. */
void ChooseSymbols(QDialog* pDialog, std::initializer_list<const char*> asFullName);

/* The status bar's rate text in samples per second, -1 when it reads none. */
double ParseRate(const QString& s);

/* Every repaint request and every paint of the graph, with the samples
 * each paint draws: the view it starts from and the ring at that moment give
 * the range of the curves (the graph's own range search), so the log knows
 * the last sample a frame drew. */
class PaintLog : public QObject {
public:
  explicit PaintLog(GraphWidget* pGraph);
  /* After a stop, once the ring holds NFinal samples for good: a frame
   * draws the ring up to its end (the last sample the curves reach and its
   * time are the ring's, the newest sample lies in its view; a view moved
   * by autoscroll showed only from a paint that never came), the last
   * repaint request is answered by a paint (the limiter dropped the last
   * request of a burst), and the screen shows the final frame (the X
   * server's pixels of the graph equal a fresh rendering). Saves both. */
  void CheckFinalFrame(U32 NFinal, U32 FPS);

protected:
  bool eventFilter(QObject* pObj, QEvent* pEvent) override;

private:
  struct Request {
    qint64 Us;
    U32 N;
  };
  struct Paint {
    qint64 Us;
    U32 N;
    double ViewStart, ViewEnd;
    U32 Hi;        // the range search's end: N - 2 when nothing past the view cut it
    I64 LastDrawn; // the last sample the curves reach, -1 for none
    U32 LastDrawnUs;
  };
  GraphWidget* _pGraph;
  QElapsedTimer _Clock;
  std::vector<Request> _aRequest;
  std::vector<Paint> _aPaint;
};

} // namespace live

#endif
