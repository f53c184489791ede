/*
 * The graph view's widgets.
 */
#include "graph_view.h"

#include "app_private.h"
#include "gui_bridge.h"
#include "gui_logic.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <math.h>

/*********************************************************************
 * GraphWidget
 */
GraphWidget::GraphWidget(QWidget* pParent) : QWidget(pParent) {
  // Each shortcut in the table below is a child of the widget and calls its slot when the key is
  // pressed.
  setMinimumSize(800, 400);
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  struct {
    Qt::Key Key;
    void (GraphWidget::*pfSlot)();
  } aKey[] = {{Qt::Key_Right, &GraphWidget::_OnTriggeredMoveGraphToRight},
              {Qt::Key_Left, &GraphWidget::_OnTriggeredMoveGraphToLeft},
              {Qt::Key_Home, &GraphWidget::_OnTriggeredMoveGraphToStart},
              {Qt::Key_End, &GraphWidget::_OnTriggeredMoveGraphToEnd}};
  for (auto& k : aKey) {
    QShortcut* p = new QShortcut(QKeySequence(k.Key), this);
    connect(p, &QShortcut::activated, this, k.pfSlot);
  }
  // Update requests go through the frame limiter in _UpdateScreen instead of straight to update().
  connect(this, &GraphWidget::UpdateRequest, this, &GraphWidget::_UpdateScreen);
  _LateRepaint.setSingleShot(true);
  // A coarse timer may fire early and let a repaint in before the period ends.
  _LateRepaint.setTimerType(Qt::PreciseTimer);
  // The limiter learns of the repaint before it is asked for, so requests arriving during it start
  // their own period.
  connect(&_LateRepaint, &QTimer::timeout, this, [this]() {
    _Limiter.OnScheduled(SYS_TIME_TicksToUs(SYS_TIME_GetTicks()));
    update();
  });
  // Geometry is valid before the first resize or paint.
  GRAPH_CalcGeometry(width(), height(), &_Geo);
}

void GraphWidget::resizeEvent(QResizeEvent*) {
  GRAPH_CalcGeometry(width(), height(), &_Geo);
}

void GraphWidget::_UpdateScreen() {
  U64 Delay = 0;
  // PAINT_NOW repaints at once; SCHEDULED starts the one-shot timer in whole milliseconds rounded
  // up (5001 us gives 6 ms); ALREADY_SCHEDULED leaves the pending timer to do it.
  int r = _Limiter.Request(SYS_TIME_TicksToUs(SYS_TIME_GetTicks()), APP_GetTargetFPS(), &Delay);
  if (r == GRAPH_FRAME_LIMITER::PAINT_NOW) {
    update();
  } else if (r == GRAPH_FRAME_LIMITER::SCHEDULED) {
    _LateRepaint.start((int)((Delay + 999) / 1000));
  }
}

U32 GraphWidget::_NewestTimestamp() const {
  // The slot before the write index; the last slot when the index is 0.
  const U32* pTs = APP_GetTimestamps();
  if (pTs == NULL || APP_GetNumSamples() == 0) {
    return 0;
  }
  U32 w = APP_GetWriteIndex();
  // The ring wraps, so a write index of 0 means the newest sample sits in the last slot.
  return pTs[w ? w - 1 : APP_RING_LEN - 1];
}

U64 GraphWidget::GetCursorTime() const {
  GRAPH_GEOMETRY Geo;
  // Geometry comes from the current size rather than from _Geo.
  GRAPH_CalcGeometry(width(), height(), &Geo);
  return GRAPH_GetCursorTime(&Geo, _ViewStart, _TimePerDiv, _CursorX);
}

int GraphWidget::GetSampleIndexAtCursor() {
  GRAPH_GEOMETRY Geo;
  GRAPH_CalcGeometry(width(), height(), &Geo);
  double End = _ViewStart + GRAPH_GetSpan(&Geo, _TimePerDiv);
  // The lock covers the search because it reads the timestamp ring.
  GUI_Lock();
  int r = GRAPH_FindIndexAt(APP_GetTimestamp, APP_GetNumSamples(), _ViewStart, End, GetCursorTime(),
                            APP_GetLatestTimestamp());
  GUI_Unlock();
  return r;
}

void GraphWidget::SetTimePerDiv(U32 Us) {
  if (Us == 0) {
    return;
  }
  GRAPH_GEOMETRY Geo;
  GRAPH_CalcGeometry(width(), height(), &Geo);
  GUI_Lock();
  U32 Latest = APP_GetLatestTimestamp();
  GUI_Unlock();
  double Old = _ViewStart;
  // GRAPH_Zoom needs the old time per division, so the new one is stored only after it.
  _ViewStart = GRAPH_Zoom(&Geo, _ViewStart, _TimePerDiv, Us, _CursorX, Latest);
  _TimePerDiv = Us;
  emit UpdateRequest();
  // Autoscroll ends only when the zoom actually moved the start.
  if (_ViewStart != Old) {
    _ClearAutoscroll();
  }
}

void GraphWidget::_ClearAutoscroll() {
  _Autoscroll = false;
  emit AutoscrollCleared();
}

void GraphWidget::_OnTriggeredMoveGraphToRight() {
  _ClearAutoscroll();
  // One tenth of the span in whole microseconds: an 8000 us span moves by 800.
  _ViewStart += trunc(GRAPH_GetSpan(&_Geo, _TimePerDiv) / 10);
  GUI_UpdateGUI();
}

void GraphWidget::_OnTriggeredMoveGraphToLeft() {
  _ClearAutoscroll();
  _ViewStart -= trunc(GRAPH_GetSpan(&_Geo, _TimePerDiv) / 10);
  if (_ViewStart < 0) {
    _ViewStart = 0;
  }
  GUI_UpdateGUI();
}

void GraphWidget::_OnTriggeredMoveGraphToStart() {
  _ClearAutoscroll();
  _ViewStart = 0;
  GUI_UpdateGUI();
}

void GraphWidget::_OnTriggeredMoveGraphToEnd() {
  _ClearAutoscroll();
  GUI_Lock();
  double Latest = APP_GetLatestTimestamp();
  GUI_Unlock();
  // Puts the newest timestamp at the right edge of the grid.
  _ViewStart = Latest - GRAPH_GetSpan(&_Geo, _TimePerDiv);
  if (_ViewStart < 0) {
    _ViewStart = 0;
  }
  GUI_UpdateGUI();
}

static QColor _Color(U32 c) {
  return QColor::fromRgba(c);
}

// Runs inside paintEvent with the GUI lock held. It picks the visible index range, orders the
// curves, lets unconfigured variables raise their resolution, draws per sample or by columns, and
// moves the view for autoscroll.
void GraphWidget::_DrawCurves(QPainter& P) {
  APP_SEL_CELL* pSel = APP_GetSelection();
  if (pSel == NULL) {
    return;
  }
  U32 N = APP_GetNumSamples();
  double End = _ViewStart + GRAPH_GetSpan(&_Geo, _TimePerDiv);
  U32 F, Hi;
  GRAPH_FindRange(APP_GetTimestamp, N, _ViewStart, End, &F, &Hi);
  // The view's last index is one below Hi, and 0 when Hi is 0.
  U32 L = Hi > 0 ? Hi - 1 : 0;
  GRAPH_CURVE_VIEW View = {&_Geo, _ViewStart, _TimePerDiv, F, L};
  // The list's order, the highlighted variable last (on top).
  std::vector<const SYMBOL_NODE*> apNode;
  SYMBOL_NODE* pHighlighted = NULL;
  SYMBOL_NODE* pLast = NULL;
  for (APP_SEL_CELL* p = pSel; p; p = p->pNext) {
    SYMBOL_NODE* pNode = p->pNode;
    pLast = pNode;
    if (!pNode->pVar->ShowInGraph || !pNode->pVar->HasData) {
      continue;
    }
    // IsAutoConfig is set once the user chose a resolution in the watch
    // table; until then the curve scales itself.
    if (!pNode->pVar->IsAutoConfig) {
      double m = GRAPH_AutoScaleTarget(pNode->pVar->Max, pNode->pVar->Min, _Geo.H);
      if (isfinite(m) && m >= 1) {
        // The target is capped at 2e9 to fit a U32; the resolution is only ever stepped up here.
        U32 Target = m >= 2e9 ? 2000000000u : (U32)m;
        if (Target > pNode->pVar->YResolution) {
          APP_StepYResUp(pNode, Target);
        }
      }
    }
    // The highlighted node is held back and appended after the loop, so it is drawn after the
    // others.
    if (pNode->pVar->IsHighlighted) {
      pHighlighted = pNode;
    } else {
      apNode.push_back(pNode);
    }
  }
  if (pHighlighted) {
    apNode.push_back(pHighlighted);
  }
  // _PerSample chooses between the per-sample drawing and the column drawer, which needs Prepare
  // before DrawCurves.
  if (_PerSample) {
    for (const SYMBOL_NODE* pNode : apNode) {
      GRAPH_SetCurvePen(P, pNode);
      GRAPH_DrawCurvePerSample(P, pNode, &View);
    }
  } else {
    _Columns.Prepare(&View);
    _Columns.DrawCurves(P, apNode);
  }
  double Span = GRAPH_GetSpan(&_Geo, _TimePerDiv);
  U32 Newest = _NewestTimestamp();
  // Autoscroll keys on the last selected variable having a current sample and on the newest
  // timestamp lying more than one span in.
  if (pLast && pLast->pVar->pCurSample && _Autoscroll && Newest > Span &&
      Newest - Span != _ViewStart) {
    _ViewStart = Newest - Span;
    // The new start shows from the next paint on; once the samples stop
    // coming (a stop) nothing else would ask for it, and the newest ones
    // stayed past the view's end.
    QMetaObject::invokeMethod(this, &GraphWidget::UpdateRequest, Qt::QueuedConnection);
  }
}

// Markers whose zero line is above or below the grid line up along the top or bottom edge, each 10
// px right of the one before; the others sit on the left edge at their zero line. mousePressEvent
// repeats this layout for its hit test.
void GraphWidget::_DrawMarkers(QPainter& P) {
  P.setRenderHint(QPainter::Antialiasing, true);
  int t = 5, b = 5;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    SYMBOL_NODE* pNode = p->pNode;
    if (pNode->pVar->Color == 0) {
      // The loop ends at the first variable with colour 0; the ones after it get no marker.
      break;
    }
    QColor c = _Color(pNode->pVar->Color);
    P.setPen(c);
    P.setBrush(c);
    double y0 = _Geo.ZeroY - pNode->pVar->YOffset * 100;
    if (!isfinite(y0)) {
      continue;
    }
    if (y0 < _Geo.TopMargin) {
      QPoint a[3] = {{t, 0}, {t - 5, 5}, {t + 5, 5}};
      P.drawPolygon(a, 3);
      t += 10;
    } else if (y0 > _Geo.H - _Geo.TopMargin) {
      QPoint a[3] = {{b, _Geo.H}, {b - 5, _Geo.H - 5}, {b + 5, _Geo.H - 5}};
      P.drawPolygon(a, 3);
      b += 10;
    } else {
      int y = (int)y0;
      QPoint a[3] = {{0, y + 5}, {0, y - 5}, {5, y}};
      P.drawPolygon(a, 3);
    }
  }
  P.setRenderHint(QPainter::Antialiasing, false);
}

void GraphWidget::_DrawGrid(QPainter& B) {
  const GRAPH_GEOMETRY& G = _Geo;
  B.fillRect(rect(), Qt::black);
  B.setPen(QColor(255, 255, 255, 60));
  for (int i = 0; i <= G.NumDivH; i++) {
    int x = G.LeftMargin + i * 100;
    B.drawLine(x, G.TopMargin, x, G.H - G.TopMargin);
  }
  for (int i = 0; i <= G.NumDivV; i++) {
    int y = G.TopMargin + i * 100;
    B.drawLine(G.LeftMargin, y, G.W - G.LeftMargin, y);
  }
  B.setPen(QColor(192, 192, 192));
  B.drawLine(G.LeftMargin, G.ZeroY, G.W - G.LeftMargin, G.ZeroY);
  B.drawLine(G.MiddleX, G.TopMargin, G.MiddleX, G.H - G.TopMargin);
  // Ticks every 20 px along both axes up to the far grid edge: with 8 divisions k runs 0..40.
  for (int k = 0; k * 20 < G.NumDivH * 100 + 20; k++) {
    int x = G.LeftMargin + k * 20;
    B.drawLine(x, G.ZeroY - 5, x, G.ZeroY + 5);
  }
  for (int k = 0; k * 20 < G.NumDivV * 100 + 20; k++) {
    int y = G.TopMargin + k * 20;
    B.drawLine(G.MiddleX - 5, y, G.MiddleX + 5, y);
  }
}

void GraphWidget::paintEvent(QPaintEvent*) {
  U64 t0 = SYS_TIME_GetTicks();
  _NumPaints++;
  GRAPH_CalcGeometry(width(), height(), &_Geo);
  const GRAPH_GEOMETRY& G = _Geo;
  QPainter P(this);
  // Grid and axes change only with the size: drawn once, then copied.
  qreal Ratio = devicePixelRatioF();
  // The cache is rebuilt when either the size or the device pixel ratio changes.
  if (_Background.size() != size() * Ratio || _Background.devicePixelRatio() != Ratio) {
    _Background = QImage(size() * Ratio, QImage::Format_RGB32);
    _Background.setDevicePixelRatio(Ratio);
    QPainter B(&_Background);
    _DrawGrid(B);
  }
  P.drawImage(0, 0, _Background);
  // Curves and markers are drawn under separate locks; the cursor between them reads no shared
  // data.
  GUI_Lock();
  _DrawCurves(P);
  GUI_Unlock();
  QColor Orange(255, 165, 0);
  P.setPen(Orange);
  P.drawLine(_CursorX, G.TopMargin, _CursorX, G.H - G.TopMargin);
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setBrush(Orange);
  QPoint aTri[3] = {
      {_CursorX - 5, G.TopMargin}, {_CursorX + 5, G.TopMargin}, {_CursorX, G.TopMargin + 5}};
  P.drawPolygon(aTri, 3);
  P.setRenderHint(QPainter::Antialiasing, false);
  GUI_Lock();
  _DrawMarkers(P);
  GUI_Unlock();
  U64 d = SYS_TIME_GetUsSince(t0);
  if (d) {
    // Frames per second from the paint time: 4000 us gives 250.
    APP_SetGraphFPS((U32)(1000000u / d));
  }
  _RefreshToolTip();
}

QString GraphWidget::GetToolTipText() {
  // Resolves the index before taking the lock, since GetSampleIndexAtCursor takes the lock itself.
  int c = GetSampleIndexAtCursor();
  if (c < 0) {
    return QString();
  }
  QString s;
  GUI_Lock();
  // One entry per selected variable, empty without data, each but the last
  // ending in a line break.
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    SYMBOL_NODE* pNode = p->pNode;
    if (pNode->pVar->HasData) {
      char acName[APP_NAME_SIZE + APP_PATH_SIZE];
      APP_GetNodeShownName(pNode, NULL, acName, sizeof(acName));
      s += QString::fromLatin1(acName) + ": ";
      const U64* pSlot = APP_GetSample(pNode, (U32)c);
      if (pSlot == NULL) {
        s += "N/A";
      } else if (pNode->TypeId == APP_TYPE_BOOL) {
        // A bool shows from the slot's lowest byte only.
        s += (*pSlot & 0xFF) ? "true" : "false";
      } else {
        s += QString::number(GRAPH_SlotToDouble(pNode, pSlot), 'g', 6);
      }
    }
    if (p->pNext) {
      s += "\n";
    }
  }
  GUI_Unlock();
  return s;
}

void GraphWidget::_RefreshToolTip() {
  QWidget* pWindow = window();
  // Only the active window under the mouse shows a tooltip; an empty text hides it.
  if (pWindow == nullptr || !pWindow->isActiveWindow() || !underMouse()) {
    return;
  }
  QString s = GetToolTipText();
  if (s.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(QCursor::pos(), s, this);
  }
}

void GraphWidget::mousePressEvent(QMouseEvent* pEvent) {
  QPoint Pos = pEvent->position().toPoint();
  GUI_Lock();
  // A press clears the highlight; a marker within 5 px of the press is grabbed and highlighted,
  // and when markers overlap the later one in the selection wins.
  APP_HighlightSymbol(NULL);
  int t = 5, b = 5;
  for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
    SYMBOL_NODE* pNode = p->pNode;
    double y0 = _Geo.ZeroY - pNode->pVar->YOffset * 100;
    double mx, my;
    if (y0 < _Geo.TopMargin) {
      mx = t, my = 0;
      t += 10;
    } else if (y0 > _Geo.H - _Geo.TopMargin) {
      mx = b, my = _Geo.H;
      b += 10;
    } else {
      mx = 0, my = y0;
    }
    if (fabs(Pos.x() - mx) <= 5 && fabs(Pos.y() - my) <= 5) {
      _MarkerGrabbed = true;
      _pGrabbed = pNode;
      APP_HighlightSymbol(pNode);
    }
  }
  GUI_Unlock();
  _ButtonDown = true;
  _LastMouseX = Pos.x();
  _LastMouseY = Pos.y();
  GUI_UpdateGUI();
}

void GraphWidget::mouseMoveEvent(QMouseEvent* pEvent) {
  if (!PRJ_IsOpen()) {
    return;
  }
  QPoint Pos = pEvent->position().toPoint();
  if (_MarkerGrabbed && _pGrabbed) {
    GUI_Lock();
    // The grabbed variable may have left the selection meanwhile.
    bool Found = false;
    for (APP_SEL_CELL* p = APP_GetSelection(); p; p = p->pNext) {
      Found |= p->pNode == _pGrabbed;
    }
    if (Found) {
      double y0 = _Geo.ZeroY - _pGrabbed->pVar->YOffset * 100;
      int y = Pos.y();
      // Pulling a marker from the top edge into the grid sets the offset to H/200 in whole
      // divisions (H=430 gives 2); from the bottom edge it gets the matching negative value.
      if (y0 < _Geo.TopMargin && y > _Geo.TopMargin) {
        _pGrabbed->pVar->YOffset = _Geo.H / 200;
      } else if (y0 > _Geo.H - _Geo.TopMargin && y < _Geo.H - _Geo.TopMargin) {
        _pGrabbed->pVar->YOffset = -((_Geo.H - _Geo.TopMargin - _Geo.ZeroY) / 100);
      } else {
        // Otherwise each 100 px of vertical drag moves the offset by one division, upward being
        // positive.
        _pGrabbed->pVar->YOffset += (_LastMouseY - y) / 100.0;
      }
    } else {
      _MarkerGrabbed = false;
      _pGrabbed = nullptr;
    }
    GUI_Unlock();
    _LastMouseY = Pos.y();
  } else if (_ButtonDown) {
    _ClearAutoscroll();
    _CursorX = Pos.x();
    // Panning: dragging 50 px left at 1000 us per division moves the start 500 us later.
    _ViewStart += (_TimePerDiv / 100) * (_LastMouseX - Pos.x());
    if (_ViewStart < 0) {
      _ViewStart = 0;
    }
    _LastMouseX = Pos.x();
  } else {
    _CursorX = Pos.x();
  }
  // The cursor stays within the grid's left and right margins.
  if (_CursorX < _Geo.LeftMargin) {
    _CursorX = _Geo.LeftMargin;
  }
  if (_CursorX > _Geo.W - _Geo.LeftMargin) {
    _CursorX = _Geo.W - _Geo.LeftMargin;
  }
  _RefreshToolTip();
  emit CursorMoved();
  GUI_UpdateGUI();
}

void GraphWidget::mouseReleaseEvent(QMouseEvent*) {
  _MarkerGrabbed = false;
  _ButtonDown = false;
}

void GraphWidget::wheelEvent(QWheelEvent* pEvent) {
  // A positive vertical wheel delta zooms in; zero or negative zooms out.
  if (pEvent->angleDelta().y() > 0) {
    emit WheelZoomIn();
  } else {
    emit WheelZoomOut();
  }
}

/*********************************************************************
 * GraphContainer
 */
GraphContainer::GraphContainer(QWidget* pParent) : QWidget(pParent) {
  // Stacks the cursor label bar, the graph and a horizontal scroll bar that stays hidden until
  // sampling stops.
  QVBoxLayout* pLayout = new QVBoxLayout(this);
  pLayout->setContentsMargins(0, 0, 0, 0);
  pLayout->setSpacing(0);
  _pLabelBar = new QWidget(this);
  QPalette Pal = _pLabelBar->palette();
  Pal.setColor(QPalette::All, QPalette::Window, Qt::gray);
  _pLabelBar->setPalette(Pal);
  _pLabelBar->setAutoFillBackground(true);
  QHBoxLayout* pBarLayout = new QHBoxLayout(_pLabelBar);
  pBarLayout->setContentsMargins(0, 5, 0, 5);
  pBarLayout->setAlignment(Qt::AlignCenter);
  _pCursorLabel = new QLabel(QStringLiteral("Cursor"), _pLabelBar);
  pBarLayout->addWidget(_pCursorLabel);
  _pGraph = new GraphWidget(this);
  _pScrollBar = new QScrollBar(Qt::Horizontal, this);
  _pScrollBar->setRange(0, 100);
  _pScrollBar->hide();
  pLayout->addWidget(_pLabelBar);
  pLayout->addWidget(_pGraph);
  pLayout->addWidget(_pScrollBar);
  resize(800, 800);
  _pLabelBar->setFixedHeight(_pLabelBar->sizeHint().height());
  connect(_pScrollBar, &QScrollBar::valueChanged, this, &GraphContainer::_OnScrollValueChanged);
  connect(_pGraph, &GraphWidget::CursorMoved, this, &GraphContainer::UpdateCursorLabel);
}

void GraphContainer::UpdateView() {
  GUI_Lock();
  APP_SEL_CELL* pSel = APP_GetSelection();
  bool FirstHasData = pSel && pSel->pNode->pVar->HasData;
  const U32* pTs = APP_GetTimestamps();
  U32 w = APP_GetWriteIndex();
  // The newest timestamp is the slot before the write index, and 0 when that index is 0.
  U32 Newest = (pTs && w) ? pTs[w - 1] : 0;
  GUI_Unlock();
  _ScrollUnit = GRAPH_ScrollUnit(_pGraph->GetTimePerDiv());
  // While sampling, the bar is hidden and the graph repaints; when sampling stops, the bar's range
  // runs up to the newest time, in scroll units.
  if (APP_IsSampling()) {
    _pScrollBar->hide();
    emit _pGraph->UpdateRequest();
    if (!FirstHasData) {
      SetScrollPos(0);
    }
  } else {
    // Scaled units: times beyond 2^31 us turned the bar negative.
    QSignalBlocker Block(_pScrollBar);
    _pScrollBar->setRange(0, GRAPH_ToScroll(Newest, _ScrollUnit));
    _pScrollBar->setSingleStep(GRAPH_ToScroll(_pGraph->GetTimePerDiv(), _ScrollUnit));
    _pScrollBar->show();
  }
  UpdateCursorLabel();
  // Without data in the first selected variable, the view goes back to time 0.
  if (!FirstHasData) {
    _pGraph->SetViewStart(0);
  }
  emit _pGraph->UpdateRequest();
  SetScrollPos(_pGraph->GetViewStart());
}

void GraphContainer::UpdateCursorLabel() {
  _pCursorLabel->setText(QString::fromLatin1(
      GRAPH_FormatCursorLabel(_pGraph->GetCursorTime(), _pGraph->GetTimePerDiv()).c_str()));
}

void GraphContainer::SetScrollPos(double Us) {
  // Blocking signals keeps a position set here from reaching _OnScrollValueChanged and moving the
  // view again.
  QSignalBlocker Block(_pScrollBar);
  _pScrollBar->setValue(GRAPH_ToScroll(Us, _ScrollUnit));
  _pScrollBar->setSingleStep(GRAPH_ToScroll(_pGraph->GetTimePerDiv(), _ScrollUnit));
}

void GraphContainer::_OnScrollValueChanged(int Value) {
  // Scroll units back to microseconds: value 800 at 10 us per unit is 8000 us.
  _pGraph->SetViewStart((double)Value * _ScrollUnit);
  emit _pGraph->UpdateRequest();
}
