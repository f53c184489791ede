/*
 * Drawing one curve of the graph. Two ways that set the same pixels: per
 * sample (a drawing call for every sample that lands on a new pixel; the
 * reference) and by pixel columns (the samples of one column folded into
 * their first, last, lowest and highest value before anything is drawn),
 * which keeps a paint over a full ring within a frame.
 */
#ifndef GUI_GRAPH_CURVE_H
#define GUI_GRAPH_CURVE_H

#include "graph_logic.h"

#include <QImage>
#include <QLine>
#include <QPoint>
#include <QRect>

#include <vector>

class QPainter;

/* What a paint shows: the geometry, the time window and the logical sample
 * indices First .. Last (Last not included). */
typedef struct {
  const GRAPH_GEOMETRY* pGeo;
  double ViewStart;
  double TimePerDiv;
  U32 First, Last;
} GRAPH_CURVE_VIEW;

/* The curve with the painter's pen, one drawing call per new pixel. Reads the
 * rings and the variable record; the caller holds the window lock. */
void GRAPH_DrawCurvePerSample(QPainter& P, const SYMBOL_NODE* pNode, const GRAPH_CURVE_VIEW* pView);

/* The pen of a curve: its colour, wider while highlighted. */
void GRAPH_SetCurvePen(QPainter& P, const SYMBOL_NODE* pNode);

/* Consecutive visible samples that map to one column (IsOk) or to none. */
typedef struct {
  int x;
  int IsOk;
  U32 Begin, End; /* offsets from the first visible sample */
} GRAPH_COLUMN_RUN;

/* The same pixels by columns. The split of the visible samples into columns
 * is made once per paint (Prepare) and serves every curve. */
class GRAPH_COLUMN_DRAWER {
public:
  void Prepare(const GRAPH_CURVE_VIEW* pView);
  /* Draws the curves in the order given, each in its pen. With many samples
   * the columns of several curves, and the rectangles their pens set, are
   * worked out on helper threads (they only read the rings and the records,
   * under the caller's lock), and a curve is drawn as soon as it and those
   * before it are worked out; all drawing stays on the calling thread. */
  void DrawCurves(QPainter& P, const std::vector<const SYMBOL_NODE*>& apNode);

  /* What one curve draws, or that only drawing per sample gives its pixels. */
  typedef struct {
    bool IsPerSample;
    std::vector<QLine> aLine;
    std::vector<QPoint> aPoint;
    /* Where the pen's pixels are known (IsFilled): the rectangles it sets
     * within the widget, inside Bounds; the lines stroked instead; steep
     * lines one column across, whose pixels are looked up as they are
     * drawn. */
    bool IsFilled;
    std::vector<QRect> aSpan;
    QRect Bounds;
    std::vector<QLine> aStroke, aFar;
  } SHAPES;

private:
  GRAPH_CURVE_VIEW _View = {};
  std::vector<GRAPH_COLUMN_RUN> _aRun;
  std::vector<SHAPES> _aShapes;
  std::vector<QLine> _aSlanted;
  U8 _LayerIndex(QPainter& P, QRgb Color);
  void _FlushLayer(QPainter& P);
  void _FlushLayer(QPainter& P, const QRect& Area);
  void _FlushUnder(QPainter& P, const std::vector<QLine>& aLine, int PenWidth);
  std::vector<U8> _aLayer; /* per pixel an index into _aPalette, column by column */
  QRgb _aPalette[256];
  int _NumColors = 0;
  int _xDirty0 = 0, _xDirty1 = -1, _yDirty0 = 0, _yDirty1 = -1; /* set since last drawn */
  QImage _Image; /* the layer in colours, as it is drawn */
};

#endif
