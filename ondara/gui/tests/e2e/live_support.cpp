/*
 * The live scenarios' shared steps.
 */
#include "live_support.h"

#include "live_driver.h"

#include "symbol_selection.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest>

#include <string.h>

namespace live {

bool OpenedByArgument(MainWindow* w) {
  if (!WaitUntil(
          [w]() {
            return w->IsInitDone() && PRJ_IsOpen() && !APP_IsELFParsePending() &&
                   APP_GetTreeRoot() != nullptr;
          },
          120000, "the project of the command line, opened and parsed")) {
    return false;
  }
  bool Ok = CheckInsideScreen(w);
  // The parse's progress box closes, and the X server shows the window as it
  // is now, not the last frame of the parse.
  Ok &= WaitUntil([]() { return FindDialog("QProgressDialog") == nullptr; }, 60000,
                      "the parse's progress box to close");
  QWidget* pTable = w->GetWatchArea();
  Ok &= WaitUntil([pTable]() { return ScreenShows(pTable); }, 60000,
                  "the screen to show the watch table after the parse");
  if (!Ok) {
    Shot(w, "after-parse");
    SaveScreen(w, "after-parse-on-screen");
  }
  return Activate(w) && Ok;
}

bool CheckInsideScreen(QWidget* w) {
  QRect Avail = w->screen()->availableGeometry();
  return Check(Avail.contains(w->frameGeometry()),
               QString("the window %1,%2 %3x%4 lies inside the screen's available area %5x%6")
                   .arg(w->frameGeometry().x())
                   .arg(w->frameGeometry().y())
                   .arg(w->frameGeometry().width())
                   .arg(w->frameGeometry().height())
                   .arg(Avail.width())
                   .arg(Avail.height()));
}

// What the X server has of a widget's area: the pixels a user sees.
static QImage _ScreenPixels(QWidget* p) {
  QPoint At = p->mapTo(p->window(), QPoint(0, 0));
  return p->screen()
      ->grabWindow(p->window()->winId(), At.x(), At.y(), p->width(), p->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

bool ScreenShows(QWidget* p) {
  QImage Fresh = p->grab().toImage().convertToFormat(QImage::Format_RGB32);
  return !Fresh.isNull() && _ScreenPixels(p) == Fresh;
}

void SaveScreen(QWidget* p, const QString& sName) {
  _ScreenPixels(p).save(QDir(Artefacts()).filePath(sName + ".png"));
}

bool Activate(QWidget* w) {
  if (w->isActiveWindow()) {
    return true;
  }
  w->raise();
  w->activateWindow();
  // Without a window manager the focus does not come back by itself when a
  // dialog closes, and the X server may hand it over late: Qt is told at
  // once, and the wait is for the state, not for the X server's pace.
  QApplication::setActiveWindow(w);
  return WaitUntil([w]() { return w->isActiveWindow(); }, 60000,
                   "the window " + w->windowTitle() + " to be active");
}

SYMBOL_NODE* FindLeaf(SYMBOL_NODE* p, const char* sFullName) {
  for (; p; p = p->pNextSibling) {
    if (p->pFirstChild == nullptr && p->sFullName && strcmp(p->sFullName, sFullName) == 0) {
      return p;
    }
    if (SYMBOL_NODE* f = FindLeaf(p->pFirstChild, sFullName)) {
      return f;
    }
  }
  return nullptr;
}

void SelectThroughCore(std::initializer_list<const char*> asName) {
  GUI_Lock();
  for (const char* s : asName) {
    SYMBOL_NODE* p = FindLeaf(APP_GetTreeRoot(), s);
    if (Check(p != nullptr, QString("a leaf %1 in the tree").arg(s))) {
      APP_SelectSymbol(p);
    }
  }
  GUI_Unlock();
  GUI_AssignColors();
  GUI_UpdateGUI();
}

SYMBOL_NODE* Selected(int n) {
  GUI_Lock();
  APP_SEL_CELL* p = APP_GetSelection();
  for (; p && n > 0; n--) {
    p = p->pNext;
  }
  SYMBOL_NODE* r = p ? p->pNode : nullptr;
  GUI_Unlock();
  return r;
}

int TableRow(QTableWidget* pTable, const QString& sName) {
  for (int r = 0; r < pTable->rowCount(); r++) {
    if (pTable->item(r, 2) && pTable->item(r, 2)->text() == sName) {
      return r;
    }
  }
  return -1;
}

void ClickAction(QAction* pAction) {
  for (QObject* p : pAction->associatedObjects()) {
    QToolButton* pButton = qobject_cast<QToolButton*>(p);
    if (pButton && pButton->isVisible()) {
      QTest::mouseClick(pButton, Qt::LeftButton);
      return;
    }
  }
  Fail("no button shows the action " + pAction->text());
}

void ChooseFromMenu(MainWindow* w, int Entry, const QString& sShot) {
  QAction* pAction = w->GetMenuBar()->GetAction(Entry);
  QMenu* pMenu = nullptr;
  for (QObject* o : pAction->associatedObjects()) {
    if (qobject_cast<QMenu*>(o))
      pMenu = qobject_cast<QMenu*>(o);
  }
  if (!Check(pMenu != nullptr, "the menu of " + pAction->text())) {
    return;
  }
  QMenuBar* pBar = w->GetMenuBar();
  QTest::mouseClick(pBar, Qt::LeftButton, {}, pBar->actionGeometry(pMenu->menuAction()).center());
  if (!WaitUntil([pMenu]() { return pMenu->isVisible(); }, 60000, "the menu open")) {
    return;
  }
  Check(pAction->isEnabled(), pAction->text() + " enabled");
  Shot(pMenu, sShot);
  QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pAction).center());
}

bool CheckSymbol(SymbolSelection* p, const char* sFullName) {
  QTreeWidget* pTree = p->GetTree();
  int Select = -1;
  for (int c = 0; c < pTree->columnCount(); c++) {
    if (pTree->headerItem()->text(c) == "Select")
      Select = c;
  }
  GUI_Lock();
  SYMBOL_NODE* pNode = FindLeaf(APP_GetTreeRoot(), sFullName);
  QString sShort = pNode ? QString::fromLocal8Bit(pNode->acName) : QString();
  GUI_Unlock();
  QTreeWidgetItem* pItem = pNode ? p->GetItem(pNode) : nullptr;
  if (!Check(pItem != nullptr, QString("%1 in the symbol tree").arg(sFullName))) {
    return false;
  }
  // An array element's own name is its index: filter by the array's name.
  QString sFilter = sShort;
  if (sShort.startsWith('[')) {
    sFilter = QString::fromLocal8Bit(sFullName).section('[', 0, 0).section('.', -1);
  }
  QTest::keyClicks(p->GetFilter(), sFilter);
  Check(!pItem->isHidden(), QString("%1 shown by the filter").arg(sFullName));
  pTree->scrollToItem(pItem);
  QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, pTree->visualItemRect(pItem).center());
  pTree->setCurrentItem(pItem, Select);
  QTest::keyClick(pTree, Qt::Key_Space);
  return Check(pItem->checkState(Select) == Qt::Checked, QString("%1 checked").arg(sFullName));
}

void ClearSymbolFilter(SymbolSelection* p) {
  p->GetFilter()->selectAll();
  QTest::keyClick(p->GetFilter(), Qt::Key_Delete);
}

void ChooseSymbols(QDialog* pDialog, std::initializer_list<const char*> asFullName) {
  auto* p = qobject_cast<SymbolSelection*>(pDialog);
  if (!Check(p != nullptr, "the symbol selection")) {
    return;
  }
  for (const char* sName : asFullName) {
    CheckSymbol(p, sName);
    ClearSymbolFilter(p);
  }
  QTest::mouseClick(p->GetOKButton(), Qt::LeftButton);
}

double ParseRate(const QString& s) {
  QRegularExpressionMatch m = QRegularExpression("(\\d+) (k?)Samples/s").match(s);
  if (!m.hasMatch()) {
    return -1;
  }
  return m.captured(1).toDouble() * (m.captured(2).isEmpty() ? 1 : 1000);
}

PaintLog::PaintLog(GraphWidget* pGraph) : _pGraph(pGraph) {
  _Clock.start();
  pGraph->installEventFilter(this);
  connect(pGraph, &GraphWidget::UpdateRequest, this, [this]() {
    _aRequest.push_back({_Clock.nsecsElapsed() / 1000, APP_GetNumSamples()});
  });
}

// Runs just before the graph's own paint, on the same thread: the view start
// is the one the paint draws from (it moves it for the next one only).
bool PaintLog::eventFilter(QObject* pObj, QEvent* pEvent) {
  if (pObj != _pGraph || pEvent->type() != QEvent::Paint) {
    return false;
  }
  Paint e = {};
  e.Us = _Clock.nsecsElapsed() / 1000;
  GRAPH_GEOMETRY Geo;
  GRAPH_CalcGeometry(_pGraph->width(), _pGraph->height(), &Geo);
  e.ViewStart = _pGraph->GetViewStart();
  e.ViewEnd = e.ViewStart + GRAPH_GetSpan(&Geo, _pGraph->GetTimePerDiv());
  GUI_Lock();
  e.N = APP_GetNumSamples();
  U32 First;
  GRAPH_FindRange(APP_GetTimestamp, e.N, e.ViewStart, e.ViewEnd, &First, &e.Hi);
  // The curves run from First while the index is below Hi - 1.
  e.LastDrawn = e.Hi >= 2 && e.Hi - 2 >= First ? (I64)e.Hi - 2 : -1;
  e.LastDrawnUs = e.LastDrawn >= 0 ? APP_GetTimestamp((U32)e.LastDrawn) : 0;
  GUI_Unlock();
  _aPaint.push_back(e);
  return false;
}

void PaintLog::CheckFinalFrame(U32 NFinal, U32 FPS) {
  // The curves stop three samples short of the ring's count (two for the
  // worker's appends, one for the segment's end); a frame that reaches that
  // far, with the view's end not cutting them, shows the final ring. Later
  // frames may follow (a resize); the wait is a hang guard only.
  const Paint* pFinal = nullptr;
  auto Drawn = [&]() {
    pFinal = nullptr;
    for (const Paint& e : _aPaint) {
      if (e.N == NFinal && NFinal >= 4 && e.Hi == NFinal - 2 && e.LastDrawn == (I64)NFinal - 4) {
        pFinal = &e;
        break;
      }
    }
    return pFinal != nullptr;
  };
  bool Ok = WaitUntil(Drawn, 30000, "a frame that draws the final samples up to the ring's end");
  const Paint F = Ok ? *pFinal : _aPaint.back();
  qint64 FirstFinalRequestUs = -1;
  for (const Request& r : _aRequest) {
    if (r.N >= NFinal) {
      FirstFinalRequestUs = r.Us;
      break;
    }
  }
  GUI_Lock();
  U32 NewestUs = NFinal ? APP_GetTimestamp(NFinal - 1) : 0;
  U32 ReachableUs = NFinal >= 4 ? APP_GetTimestamp(NFinal - 4) : 0;
  GUI_Unlock();
  Note(QString("final frame: %1 samples, view %2 .. %3 us, drawn up to sample %4 at %5 us; the "
               "ring's newest is sample %6 at %7 us; %8 requests, %9 paints; painted %10 us "
               "after the first request with the final samples (frame period %11 us)")
           .arg(NFinal)
           .arg(F.ViewStart, 0, 'f', 0)
           .arg(F.ViewEnd, 0, 'f', 0)
           .arg(F.LastDrawn)
           .arg(F.LastDrawnUs)
           .arg((qint64)NFinal - 1)
           .arg(NewestUs)
           .arg(_aRequest.size())
           .arg(_aPaint.size())
           .arg(FirstFinalRequestUs >= 0 ? F.Us - FirstFinalRequestUs : -1)
           .arg(1000000 / (FPS ? FPS : 1)));
  if (!Ok) {
    return;
  }
  Check(F.LastDrawnUs == ReachableUs && NewestUs <= F.ViewEnd,
        QString("the final frame's last sample is at %1 us (the ring's %2) and its view ends at "
                "%3 us, past the newest sample at %4 us")
            .arg(F.LastDrawnUs)
            .arg(ReachableUs)
            .arg(F.ViewEnd, 0, 'f', 0)
            .arg(NewestUs));
  // The last repaint request is answered too (the limiter dropped the last
  // request of a burst).
  WaitUntil([&]() { return _aRequest.empty() || _aPaint.back().Us >= _aRequest.back().Us; }, 30000,
            "a paint after the last repaint request");
  // What the X server shows is the last paint itself; a fresh rendering of
  // the same state must look the same. The pointer may rest on the graph:
  // its tooltip, a window of its own, covers part of the screen's pixels
  // (looked for before and after the grab, as it may come or go).
  QRegion Covered;
  auto AddToolTips = [&]() {
    for (QWidget* p : QApplication::topLevelWidgets()) {
      if (p->isVisible() && p->windowType() == Qt::ToolTip) {
        Covered += QRect(_pGraph->mapFromGlobal(p->geometry().topLeft()), p->size());
      }
    }
  };
  AddToolTips();
  QPoint At = _pGraph->mapTo(_pGraph->window(), QPoint(0, 0));
  QImage Screen = _pGraph->screen()
                      ->grabWindow(_pGraph->window()->winId(), At.x(), At.y(), _pGraph->width(),
                                   _pGraph->height())
                      .toImage()
                      .convertToFormat(QImage::Format_RGB32);
  AddToolTips();
  Screen.save(QDir(Artefacts()).filePath("final-frame-on-screen.png"));
  QImage Fresh = Shot(_pGraph, "final-frame-rendered");
  int Differ = -1;
  if (Screen.size() == Fresh.size()) {
    Differ = 0;
    for (int y = 0; y < Screen.height(); y++) {
      const QRgb* a = (const QRgb*)Screen.constScanLine(y);
      const QRgb* b = (const QRgb*)Fresh.constScanLine(y);
      for (int x = 0; x < Screen.width(); x++) {
        Differ += a[x] != b[x] && !Covered.contains(QPoint(x, y));
      }
    }
  }
  Check(Differ == 0, QString("the screen shows the final frame (%1 pixels differ from a fresh "
                             "rendering, sizes %2x%3 and %4x%5)")
                         .arg(Differ)
                         .arg(Screen.width())
                         .arg(Screen.height())
                         .arg(Fresh.width())
                         .arg(Fresh.height()));
}

} // namespace live
