/*
 * The live scenarios' shared steps.
 */
#include "live_support.h"

#include "live_driver.h"

#include <QApplication>
#include <QEvent>
#include <QRegularExpression>
#include <QToolButton>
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
  return Activate(w);
}

bool Activate(QWidget* w) {
  if (w->isActiveWindow()) {
    return true;
  }
  w->raise();
  w->activateWindow();
  // Without a window manager the focus does not come back by itself when a
  // dialog closes, and the X server may not hand it over at once.
  QElapsedTimer t;
  t.start();
  while (!w->isActiveWindow() && t.elapsed() < 2000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  if (!w->isActiveWindow()) {
    QApplication::setActiveWindow(w);
  }
  return Check(w->isActiveWindow(), "the window " + w->windowTitle() + " is active");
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

bool PaintLog::eventFilter(QObject* pObj, QEvent* pEvent) {
  if (pObj == _pGraph && pEvent->type() == QEvent::Paint) {
    _aPaint.push_back({_Clock.nsecsElapsed() / 1000, APP_GetNumSamples()});
  }
  return false;
}

void PaintLog::CheckFinalFrame(U32 NFinal, U32 FPS) {
  qint64 PeriodUs = 1000000 / (FPS ? FPS : 1);
  auto FirstRequest = [&]() -> const Entry* {
    for (const Entry& e : _aRequest) {
      if (e.N >= NFinal)
        return &e;
    }
    return nullptr;
  };
  auto FinalPaint = [&]() -> const Entry* {
    const Entry* r = FirstRequest();
    for (const Entry& e : _aPaint) {
      if (r && e.N >= NFinal && e.Us >= r->Us)
        return &e;
    }
    return nullptr;
  };
  if (!WaitUntil([&]() { return FinalPaint() != nullptr; }, 30000, "the final frame")) {
    return;
  }
  const Entry* pReq = FirstRequest();
  const Entry* pPaint = FinalPaint();
  int Later = 0;
  for (const Entry& e : _aRequest) {
    if (e.Us > pReq->Us + PeriodUs && e.Us < pPaint->Us)
      Later++;
  }
  Note(QString("final frame: painted %1 us after the first request with the last of %2 "
               "samples (frame period %3 us), %4 request(s) after that period before it")
           .arg(pPaint->Us - pReq->Us)
           .arg(NFinal)
           .arg(PeriodUs)
           .arg(Later));
  Check(Later == 0, "the final frame waited for a later request");
}

} // namespace live
