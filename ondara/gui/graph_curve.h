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

#include <QLine>
#include <QPoint>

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

/* The same pixels by columns. The split of the visible samples into columns
 * is made once per paint (Prepare) and serves every curve. */
class GRAPH_COLUMN_DRAWER {
public:
  void Prepare(const GRAPH_CURVE_VIEW* pView);
  void Draw(QPainter& P, const SYMBOL_NODE* pNode);

private:
  /* Consecutive samples that map to one column (IsOk) or to none. */
  typedef struct {
    int x;
    int IsOk;
    U32 Begin, End; /* offsets from First */
  } RUN;

  void _DrawLines(const SYMBOL_NODE* pNode);
  void _DrawPoints(const SYMBOL_NODE* pNode);
  void _AddPoint(int x, int y);
  void _MarkRows(const SYMBOL_NODE* pNode, U64 Slot0, U32 Begin, U32 End);
  void _FlushColumn();

  GRAPH_CURVE_VIEW _View = {};
  std::vector<RUN> _aRun;
  std::vector<QLine> _aLine;
  std::vector<QPoint> _aPoint;
  /* Rows already collected in the current column: a row is taken when its
   * stamp equals the column's. */
  std::vector<U32> _aRowStamp;
  U32 _Stamp = 0;
  int _ColumnX = 0;
  int _HaveColumn = 0;
  int _RowMin = 0, _RowMax = 0;
};

#endif
