/*
 * The graph view: GraphContainer stacks the cursor-time label, the drawing
 * surface GraphWidget and a horizontal scroll bar. GUI thread only; every
 * read of the variable records, the selection and the rings is made under
 * the window lock, since the worker frees and rebuilds them under it.
 */
#ifndef GUI_GRAPH_VIEW_H
#define GUI_GRAPH_VIEW_H

#include "graph_curve.h"
#include "graph_logic.h"

#include <QImage>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QWidget>

class GraphWidget : public QWidget {
  Q_OBJECT
public:
  explicit GraphWidget(QWidget* pParent);
  void SetTimePerDiv(U32 Us);
  int GetTimePerDiv() const { return (int)_TimePerDiv; }
  void SetAutoscroll(bool OnOff) { _Autoscroll = OnOff; }
  bool GetAutoscroll() const { return _Autoscroll; }
  double GetViewStart() const { return _ViewStart; }
  void SetViewStart(double Us) { _ViewStart = Us; }
  int GetCursorX() const { return _CursorX; }
  void SetCursorX(int x) { _CursorX = x; }
  U64 GetCursorTime() const;
  int GetSampleIndexAtCursor();
  int GetNumPaints() const { return _NumPaints; }
  /* The tooltip's text for the sample under the cursor ("" when none). */
  QString GetToolTipText();
  const GRAPH_GEOMETRY& GetGeometry() const { return _Geo; }
  /* Curves drawn sample by sample instead of by pixel columns (the same
   * pixels, slower); for comparing the two. */
  void SetPerSampleDrawing(bool OnOff) { _PerSample = OnOff; }

signals:
  void UpdateRequest();
  /* Drag, keys and zoom end autoscroll; the tool bar's box follows. */
  void AutoscrollCleared();
  void CursorMoved();
  /* The wheel walks the tool bar's zoom list. */
  void WheelZoomIn();
  void WheelZoomOut();

public slots:
  void _UpdateScreen();
  void _OnTriggeredMoveGraphToRight();
  void _OnTriggeredMoveGraphToLeft();
  void _OnTriggeredMoveGraphToStart();
  void _OnTriggeredMoveGraphToEnd();

protected:
  void paintEvent(QPaintEvent* pEvent) override;
  void mousePressEvent(QMouseEvent* pEvent) override;
  void mouseMoveEvent(QMouseEvent* pEvent) override;
  void mouseReleaseEvent(QMouseEvent* pEvent) override;
  void wheelEvent(QWheelEvent* pEvent) override;
  void resizeEvent(QResizeEvent* pEvent) override;

private:
  void _ClearAutoscroll();
  void _DrawCurves(class QPainter& P);
  void _DrawMarkers(class QPainter& P);
  void _DrawGrid(class QPainter& B);
  void _RefreshToolTip();
  U32 _NewestTimestamp() const;

  bool _MarkerGrabbed = false;
  bool _ButtonDown = false;
  bool _Autoscroll = true;
  SYMBOL_NODE* _pGrabbed = nullptr;
  int _LastMouseY = 0, _LastMouseX = 0;
  double _ViewStart = 0;
  int _CursorX = 0;
  double _TimePerDiv = 1000000;
  GRAPH_GEOMETRY _Geo = {};
  GRAPH_FRAME_LIMITER _Limiter;
  QTimer _LateRepaint;
  int _NumPaints = 0;
  bool _PerSample = false;
  GRAPH_COLUMN_DRAWER _Columns;
  QImage _Background;
};

class GraphContainer : public QWidget {
  Q_OBJECT
public:
  explicit GraphContainer(QWidget* pParent);
  void UpdateView();
  void UpdateCursorLabel();
  void SetScrollPos(double Us);
  GraphWidget* GetGraph() const { return _pGraph; }
  QLabel* GetCursorLabel() const { return _pCursorLabel; }
  QScrollBar* GetScrollBar() const { return _pScrollBar; }

private slots:
  void _OnScrollValueChanged(int Value);

private:
  QLabel* _pCursorLabel;
  QWidget* _pLabelBar;
  GraphWidget* _pGraph;
  QScrollBar* _pScrollBar;
  U32 _ScrollUnit = 1;
};

#endif
