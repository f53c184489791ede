/*
 * Drawing one curve of the graph, per sample and by pixel columns.
 */
#include "graph_curve.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <limits.h>
#include <math.h>
#include <string.h>

void GRAPH_DrawCurvePerSample(QPainter& P, const SYMBOL_NODE* pNode,
                              const GRAPH_CURVE_VIEW* pView) {
  bool HavePrev = false;
  int px = 0, py = 0;
  for (U32 i = pView->First; i < pView->Last; i++) {
    const U64* pSlot = APP_GetSample(pNode, i);
    if (pSlot == NULL) {
      continue;
    }
    int x, y;
    if (!GRAPH_MapPoint(pView->pGeo, pView->ViewStart, pView->TimePerDiv, APP_GetTimestamp(i),
                        GRAPH_SlotToDouble(pNode, pSlot), pNode->pVar->YResolution,
                        pNode->pVar->YOffset, &x, &y)) {
      // The curve breaks at a point that cannot be drawn; the point before
      // it still shows.
      if (HavePrev) {
        P.drawPoint(px, py);
      }
      HavePrev = false;
      continue;
    }
    if (!HavePrev) {
      HavePrev = true;
      px = x;
      py = y;
      continue;
    }
    if (x == px && y == py) {
      continue;
    }
    if (pNode->pVar->DrawStyle == 0) {
      P.drawLine(px, py, x, y);
    } else {
      P.drawPoint(px, py);
    }
    px = x;
    py = y;
  }
}

/*********************************************************************
 * By columns
 */

// Rows this far outside the widget are still collected per column; beyond
// them points are drawn as they come (they set no pixel either way).
#define _ROW_MARGIN 16

/* The physical ring slot of a logical index, taken from the ring accessor of
 * any variable that has a ring (all rings share one layout); -1 when none. */
static I64 _PhysicalSlot(U32 i) {
  for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
    const SYMBOL_NODE* pNode = c->pNode;
    const U64* pSlot = APP_GetSample(pNode, i);
    if (pSlot) {
      return pSlot - pNode->pVar->pBuffer;
    }
  }
  return -1;
}

void GRAPH_COLUMN_DRAWER::Prepare(const GRAPH_CURVE_VIEW* pView) {
  _View = *pView;
  _aRun.clear();
  const U32* pTs = APP_GetTimestamps();
  I64 Slot0 = _PhysicalSlot(pView->First);
  if (pView->First >= pView->Last || pTs == NULL || Slot0 < 0) {
    return;
  }
  U32 n = pView->Last - pView->First;
  auto Ts = [&](U32 k) { return pTs[(Slot0 + k) % APP_RING_LEN]; };
  // Two samples share a column when both map to the same x or both to none.
  auto Key = [&](U32 k, int* px) {
    return GRAPH_MapX(pView->pGeo, pView->ViewStart, pView->TimePerDiv, Ts(k), px);
  };
  auto Same = [&](U32 k, int Ok, int x) {
    int x2 = 0;
    int Ok2 = Key(k, &x2);
    return Ok2 == Ok && (!Ok || x2 == x);
  };
  bool IsMonotone = true;
  for (U32 k = 1; k < n && IsMonotone; k++) {
    IsMonotone = Ts(k - 1) <= Ts(k);
  }
  U32 k = 0;
  while (k < n) {
    int x = 0;
    int Ok = Key(k, &x);
    U32 End;
    if (IsMonotone) {
      // Rising timestamps give rising columns: the column's end is found by
      // galloping, not by visiting each of its samples.
      U32 Lo = k, Hi = n, Step = 1;
      while (Step <= n - k - 1) {
        U32 j = k + Step;
        if (!Same(j, Ok, x)) {
          Hi = j;
          break;
        }
        Lo = j;
        Step *= 2;
      }
      while (Hi - Lo > 1) {
        U32 Mid = Lo + (Hi - Lo) / 2;
        if (Same(Mid, Ok, x)) {
          Lo = Mid;
        } else {
          Hi = Mid;
        }
      }
      End = Hi;
    } else {
      End = k + 1;
      while (End < n && Same(End, Ok, x)) {
        End++;
      }
    }
    _aRun.push_back({x, Ok, k, End});
    k = End;
  }
}

/* First, last, lowest and highest value of the samples Begin .. End of a
 * ring; whether all of them lie within +-SafeV (a NaN does not). Written
 * without early exits so the compiler keeps it tight. */
typedef struct {
  double First, Last, Min, Max;
} _EXTREMES;

template <class CONV>
static bool _ScanColumn(const U64* pBuf, U64 Slot0, U32 Begin, U32 End, double SafeV, CONV Conv,
                        _EXTREMES* p) {
  double v = Conv(pBuf[(Slot0 + Begin) % APP_RING_LEN]);
  p->First = v;
  // Four lanes, so the minimum and maximum do not wait on each other.
  double Min0 = v, Min1 = v, Min2 = v, Min3 = v, Max0 = v, Max1 = v, Max2 = v, Max3 = v;
  int Ok0 = fabs(v) <= SafeV, Ok1 = 1, Ok2 = 1, Ok3 = 1; // a NaN is not
  U32 k = Begin + 1;
  for (; k + 4 <= End; k += 4) {
    double w0 = Conv(pBuf[(Slot0 + k) % APP_RING_LEN]);
    double w1 = Conv(pBuf[(Slot0 + k + 1) % APP_RING_LEN]);
    double w2 = Conv(pBuf[(Slot0 + k + 2) % APP_RING_LEN]);
    double w3 = Conv(pBuf[(Slot0 + k + 3) % APP_RING_LEN]);
    Min0 = w0 < Min0 ? w0 : Min0;
    Min1 = w1 < Min1 ? w1 : Min1;
    Min2 = w2 < Min2 ? w2 : Min2;
    Min3 = w3 < Min3 ? w3 : Min3;
    Max0 = w0 > Max0 ? w0 : Max0;
    Max1 = w1 > Max1 ? w1 : Max1;
    Max2 = w2 > Max2 ? w2 : Max2;
    Max3 = w3 > Max3 ? w3 : Max3;
    Ok0 &= fabs(w0) <= SafeV;
    Ok1 &= fabs(w1) <= SafeV;
    Ok2 &= fabs(w2) <= SafeV;
    Ok3 &= fabs(w3) <= SafeV;
  }
  for (; k < End; k++) {
    double w = Conv(pBuf[(Slot0 + k) % APP_RING_LEN]);
    Min0 = w < Min0 ? w : Min0;
    Max0 = w > Max0 ? w : Max0;
    Ok0 &= fabs(w) <= SafeV;
  }
  p->Last = Conv(pBuf[(Slot0 + End - 1) % APP_RING_LEN]);
  p->Min = fmin(fmin(Min0, Min1), fmin(Min2, Min3));
  p->Max = fmax(fmax(Max0, Max1), fmax(Max2, Max3));
  return Ok0 && Ok1 && Ok2 && Ok3;
}

/* Calls f with the value conversion of the variable's type, so loops over
 * many samples make no choice per sample. */
template <class F> static auto _WithConversion(const SYMBOL_NODE* pNode, F f) {
  switch (pNode->TypeId) {
  case APP_TYPE_FLOAT:
    return f([](U64 w) {
      float v;
      U32 u = (U32)w;
      memcpy(&v, &u, sizeof(v));
      return (double)v;
    });
  case APP_TYPE_I32:
    return f([](U64 w) { return (double)(I32)w; });
  case APP_TYPE_U32:
    return f([](U64 w) { return (double)(U32)w; });
  case APP_TYPE_I16:
    return f([](U64 w) { return (double)(I16)w; });
  case APP_TYPE_U16:
    return f([](U64 w) { return (double)(U16)w; });
  default:
    return f([pNode](U64 w) { return GRAPH_WordToDouble(pNode, w); });
  }
}

static bool _Scan(const SYMBOL_NODE* pNode, U64 Slot0, U32 Begin, U32 End, double SafeV,
                  _EXTREMES* p) {
  return _WithConversion(pNode, [&](auto Conv) {
    return _ScanColumn(pNode->pVar->pBuffer, Slot0, Begin, End, SafeV, Conv, p);
  });
}

/* Values within SafeV surely map to a row: |trunc(v / res * 100)| stays near
 * 1e9 and the row below 2^31. -1 when an offset leaves no such values. */
static double _SafeValue(const GRAPH_GEOMETRY* pGeo, U32 YRes, double YOffset) {
  if (isfinite(YOffset) && fabs(YOffset * 100) + abs(pGeo->ZeroY) < 1e9) {
    return (YRes ? YRes : 1) * 1e7;
  }
  return -1;
}

struct _PEN_SHAPES;

// Wider pens than this are not learnt.
#define _MAX_PEN_WIDTH 8

static int _PenWidth(const SYMBOL_NODE* pNode) {
  return pNode->pVar->IsHighlighted ? 4 : 2;
}

/* The scratch of one thread that works out curves' shapes. */
class _COLLECTOR {
public:
  /* apPen: per pen width the pixels its shapes set, learnt beforehand
   * (NULL: the curves are stroked). */
  _COLLECTOR(const GRAPH_CURVE_VIEW& View, const std::vector<GRAPH_COLUMN_RUN>& aRun,
             const _PEN_SHAPES* const* apPen)
      : _View(View), _aRun(aRun), _apPen(apPen) {}
  void Collect(const SYMBOL_NODE* pNode, GRAPH_COLUMN_DRAWER::SHAPES* pOut);

private:
  /* A curve's ring and scale as its columns read them. */
  typedef struct {
    const U64* pBuf;
    U64 Slot0; /* ring slot of the first visible sample */
    const GRAPH_GEOMETRY* pGeo;
    U32 YRes;
    double YOffset;
    double SafeV;
  } _CURVE;
  _CURVE _Curve(const SYMBOL_NODE* pNode) const;
  void _Lines(const SYMBOL_NODE* pNode);
  void _Points(const SYMBOL_NODE* pNode);
  void _AddPoint(int x, int y);
  void _MarkRows(const SYMBOL_NODE* pNode, U64 Slot0, U32 Begin, U32 End, const _EXTREMES& e,
                 int yTop, int yBottom);
  void _FlushColumn();
  void _Fill(const _PEN_SHAPES& Pen, int PenWidth, bool IsJoined,
             GRAPH_COLUMN_DRAWER::SHAPES* pOut);

  const GRAPH_CURVE_VIEW& _View;
  const std::vector<GRAPH_COLUMN_RUN>& _aRun;
  const _PEN_SHAPES* const* _apPen;
  /* Per pixel column the rows being gathered into one span; Top > Bottom
   * when none. */
  std::vector<int> _aSpanTop, _aSpanBottom;
  std::vector<QLine> _aLine;
  std::vector<QPoint> _aPoint;
  /* Rows collected in the current column, a bit each: a column's rows are
   * read back as runs a word at a time. Only rows _RowMin .. _RowMax (plus
   * the margin) are ever set, and they are cleared as they are read. */
  std::vector<U64> _aRowBits;
  size_t _NumRows = 0;
  int _ColumnX = 0;
  int _HaveColumn = 0;
  int _RowMin = 0, _RowMax = 0;
};

void _COLLECTOR::Collect(const SYMBOL_NODE* pNode, GRAPH_COLUMN_DRAWER::SHAPES* pOut) {
  _aLine.clear();
  _aPoint.clear();
  // A translucent colour darkens where the per-sample drawing paints a
  // pixel twice; only that drawing gives its exact pixels.
  pOut->IsPerSample = (pNode->pVar->Color >> 24) != 0xFF;
  if (!pOut->IsPerSample && !_aRun.empty() && APP_GetSample(pNode, _View.First) != NULL) {
    _HaveColumn = 0;
    size_t NumRows = (size_t)_View.pGeo->H + 2 * _ROW_MARGIN;
    if (_NumRows != NumRows) {
      _NumRows = NumRows;
      _aRowBits.assign((NumRows + 63) / 64, 0);
    }
    if (pNode->pVar->DrawStyle == 0) {
      _Lines(pNode);
    } else {
      _Points(pNode);
    }
    _FlushColumn();
  }
  pOut->aLine.swap(_aLine);
  pOut->aPoint.swap(_aPoint);
  const _PEN_SHAPES* pPen = _apPen && !pOut->IsPerSample ? _apPen[_PenWidth(pNode)] : NULL;
  pOut->IsFilled = pPen != NULL;
  if (pPen) {
    _Fill(*pPen, _PenWidth(pNode), pNode->pVar->DrawStyle == 0, pOut);
  }
}

/* The pixels a pen sets for a vertical line or a point: a rectangle whose
 * edges lie Left and Right of the x, Top above the upper end and Bottom
 * below the lower end. Found by drawing lines and a point with the pen, so
 * a rectangle filled in their place sets the same pixels; NULL when the pen
 * draws no plain rectangle. Window thread only. */
typedef struct {
  int Left, Right, Top, Bottom;
} _PEN_BOX;

static bool _Probe(const QPen& Pen, QLine Line, QRect* pBox) {
  QImage Img(64, 64, QImage::Format_ARGB32_Premultiplied);
  Img.fill(0);
  QPainter P(&Img);
  P.setPen(Pen);
  if (Line.p1() == Line.p2()) {
    P.drawPoint(Line.p1());
  } else {
    P.drawLine(Line);
  }
  P.end();
  int x0 = INT_MAX, y0 = INT_MAX, x1 = INT_MIN, y1 = INT_MIN, n = 0;
  for (int y = 0; y < Img.height(); y++) {
    for (int x = 0; x < Img.width(); x++) {
      if (qAlpha(Img.pixel(x, y))) {
        n++;
        x0 = x < x0 ? x : x0;
        x1 = x > x1 ? x : x1;
        y0 = y < y0 ? y : y0;
        y1 = y > y1 ? y : y1;
      }
    }
  }
  *pBox = QRect(QPoint(x0, y0), QPoint(x1, y1));
  return n > 0 && n == (x1 - x0 + 1) * (y1 - y0 + 1);
}

static const _PEN_BOX* _GetPenBox(const QPen& Pen) {
  enum { MAX_WIDTH = 8 };
  static signed char _aState[MAX_WIDTH + 1]; // 0: not probed, 1: box, -1: none
  static _PEN_BOX _aBox[MAX_WIDTH + 1];
  int w = Pen.width();
  if (w < 1 || w > MAX_WIDTH || Pen.style() != Qt::SolidLine || Pen.capStyle() != Qt::SquareCap ||
      Pen.isCosmetic()) {
    return NULL;
  }
  if (_aState[w] == 0) {
    QPen Probe(Qt::red, w, Qt::SolidLine, Pen.capStyle(), Pen.joinStyle());
    QRect a, b, c;
    // Both directions, a long and a short line, at even and odd x.
    bool Ok = _Probe(Probe, QLine(30, 20, 30, 40), &a) &&
              _Probe(Probe, QLine(30, 40, 30, 20), &b) &&
              _Probe(Probe, QLine(31, 20, 31, 21), &c) && a == b;
    _PEN_BOX Box = {a.left() - 30, a.right() - 30, a.top() - 20, a.bottom() - 40};
    Ok = Ok &&
         c == QRect(QPoint(31 + Box.Left, 20 + Box.Top), QPoint(31 + Box.Right, 21 + Box.Bottom));
    // A point is the line of no length.
    QRect d;
    Ok = Ok && _Probe(Probe, QLine(31, 20, 31, 20), &d) &&
         d == QRect(QPoint(31 + Box.Left, 20 + Box.Top), QPoint(31 + Box.Right, 20 + Box.Bottom));
    _aBox[w] = Box;
    _aState[w] = Ok ? 1 : -1;
  }
  return _aState[w] > 0 ? &_aBox[w] : NULL;
}

/* The pixels a pen sets for a line one column across, from (0, 0) to
 * (1, Rise): columns of rows as rectangles relative to the line's start.
 * Learnt per rise by drawing such a line, so rectangles filled in its place
 * set the same pixels. Window thread only. */
typedef struct {
  bool IsPlain; // every column's rows lie together
  std::vector<QRect> aSpan;
} _SLANT;

// Rises beyond this are stroked: their probe would need a tall image.
#define _MAX_PROBED_RISE 2048

static const _SLANT* _GetSlant(const QPen& Pen, int Rise) {
  static std::unordered_map<int, _SLANT> _aMap[9];
  int w = Pen.width();
  if (w < 1 || w > 8 || Rise < -_MAX_PROBED_RISE || Rise > _MAX_PROBED_RISE) {
    return NULL;
  }
  auto It = _aMap[w].find(Rise);
  if (It != _aMap[w].end()) {
    return It->second.IsPlain ? &It->second : NULL;
  }
  const int Margin = 8;
  int x0 = Margin, y0 = Margin + (Rise < 0 ? -Rise : 0);
  QImage Img(2 * Margin + 2, 2 * Margin + abs(Rise) + 1, QImage::Format_ARGB32_Premultiplied);
  Img.fill(0);
  QPainter P(&Img);
  P.setPen(QPen(Qt::red, w, Qt::SolidLine, Pen.capStyle(), Pen.joinStyle()));
  P.drawLine(x0, y0, x0 + 1, y0 + Rise);
  P.end();
  _SLANT S = {true, {}};
  for (int x = 0; x < Img.width(); x++) {
    int Top = -1, Bottom = -1, n = 0;
    for (int y = 0; y < Img.height(); y++) {
      if (qAlpha(Img.pixel(x, y))) {
        Top = Top < 0 ? y : Top;
        Bottom = y;
        n++;
      }
    }
    if (n == 0) {
      continue;
    }
    // A touch of the image's edge means the probe was too small to hold it.
    S.IsPlain &= n == Bottom - Top + 1 && x > 0 && x < Img.width() - 1 && Top > 0 &&
                 Bottom < Img.height() - 1;
    S.aSpan.push_back(QRect(x - x0, Top - y0, 1, n));
  }
  S.IsPlain &= !S.aSpan.empty();
  const _SLANT& r = _aMap[w][Rise] = S;
  return r.IsPlain ? &r : NULL;
}

static QPen _CurvePen(const SYMBOL_NODE* pNode) {
  QPen Pen(QColor::fromRgba(pNode->pVar->Color));
  Pen.setWidth(_PenWidth(pNode));
  return Pen;
}

void GRAPH_SetCurvePen(QPainter& P, const SYMBOL_NODE* pNode) {
  P.setPen(_CurvePen(pNode));
}

// Rises up to this are learnt before the helpers start; the rest is looked
// up as drawn.
#define _NEAR_RISE 64

/* A rectangle cut to a W x H area; false when nothing of it is left. */
static bool _Clip(int W, int H, I64* px0, I64* py0, I64* px1, I64* py1) {
  *px0 = *px0 < 0 ? 0 : *px0;
  *px1 = *px1 >= W ? W - 1 : *px1;
  *py0 = *py0 < 0 ? 0 : *py0;
  *py1 = *py1 >= H ? H - 1 : *py1;
  return *px0 <= *px1 && *py0 <= *py1;
}

/* What a pen sets for the shapes of a curve, as the helpers read it. */
struct _PEN_SHAPES {
  const _PEN_BOX* pBox;
  const _SLANT* apNear[2 * _NEAR_RISE + 1]; /* per rise; NULL: stroked */
};

/* The shapes of one curve as the rectangles its pen sets within the
 * widget: those of its points, vertical lines and lines one column across
 * (those reaching near the widget's edge are stroked, since clipping moves
 * their pixels). For a curve of lines (IsJoined) they are joined per pixel
 * column where their rows overlap or touch, and neighbouring columns alike
 * into one: a column's vertical line and the lines joining it to its
 * neighbours mostly cover rows next to each other. A curve of points has
 * its squares joined per column already. */
void _COLLECTOR::_Fill(const _PEN_SHAPES& Pen, int PenWidth, bool IsJoined,
                       GRAPH_COLUMN_DRAWER::SHAPES* pOut) {
  const int W = _View.pGeo->W, H = _View.pGeo->H;
  const _PEN_BOX* pBox = Pen.pBox;
  std::vector<QRect>& aSpan = pOut->aSpan;
  aSpan.clear();
  pOut->aStroke.clear();
  pOut->aFar.clear();
  _aSpanTop.assign((size_t)W, INT_MAX);
  _aSpanBottom.assign((size_t)W, INT_MIN);
  int* pTop = _aSpanTop.data();
  int* pBottom = _aSpanBottom.data();
  int xMin = INT_MAX, xMax = INT_MIN, yMin = INT_MAX, yMax = INT_MIN;
  auto Rect = [&](I64 x0, I64 y0, I64 x1, I64 y1) {
    if (!_Clip(W, H, &x0, &y0, &x1, &y1)) {
      return;
    }
    const int Top = (int)y0, Bottom = (int)y1;
    yMin = Top < yMin ? Top : yMin;
    yMax = Bottom > yMax ? Bottom : yMax;
    xMin = (int)x0 < xMin ? (int)x0 : xMin;
    xMax = (int)x1 > xMax ? (int)x1 : xMax;
    if (!IsJoined) {
      aSpan.push_back(QRect(QPoint((int)x0, Top), QPoint((int)x1, Bottom)));
      return;
    }
    for (int x = (int)x0; x <= (int)x1; x++) {
      int& t = pTop[x];
      int& b = pBottom[x];
      if (t > b) {
        t = Top;
        b = Bottom;
      } else if (Top <= b + 1 && Bottom + 1 >= t) {
        t = Top < t ? Top : t;
        b = Bottom > b ? Bottom : b;
      } else {
        // Apart from the span so far: that one is complete.
        aSpan.push_back(QRect(QPoint(x, t), QPoint(x, b)));
        t = Top;
        b = Bottom;
      }
    }
  };
  const int Edge = PenWidth + 2;
  const int xIn0 = Edge, xIn1 = W - 1 - Edge;
  const int yIn0 = Edge, yIn1 = H - 1 - Edge;
  for (const QLine& l : pOut->aLine) {
    if (l.x2() == l.x1() + 1) {
      bool IsInside = l.x1() >= xIn0 && l.x2() <= xIn1 && l.y1() >= yIn0 && l.y1() <= yIn1 &&
                      l.y2() >= yIn0 && l.y2() <= yIn1;
      // Both rows inside: their difference does not overflow.
      int Rise = IsInside ? l.y2() - l.y1() : 0;
      if (!IsInside) {
        pOut->aStroke.push_back(l);
      } else if (Rise < -_NEAR_RISE || Rise > _NEAR_RISE) {
        pOut->aFar.push_back(l);
      } else if (const _SLANT* pSlant = Pen.apNear[Rise + _NEAR_RISE]) {
        for (const QRect& r : pSlant->aSpan) {
          Rect((I64)l.x1() + r.left(), (I64)l.y1() + r.top(), (I64)l.x1() + r.right(),
               (I64)l.y1() + r.bottom());
        }
      } else {
        pOut->aStroke.push_back(l);
      }
    } else if (l.x1() != l.x2()) {
      pOut->aStroke.push_back(l);
    } else {
      I64 y0 = l.y1() < l.y2() ? l.y1() : l.y2(), y1 = l.y1() < l.y2() ? l.y2() : l.y1();
      Rect((I64)l.x1() + pBox->Left, y0 + pBox->Top, (I64)l.x1() + pBox->Right, y1 + pBox->Bottom);
    }
  }
  for (const QPoint& Pt : pOut->aPoint) {
    Rect((I64)Pt.x() + pBox->Left, (I64)Pt.y() + pBox->Top, (I64)Pt.x() + pBox->Right,
         (I64)Pt.y() + pBox->Bottom);
  }
  size_t NumApart = aSpan.size();
  for (int x = xMin; IsJoined && x <= xMax; x++) {
    int t = pTop[x], b = pBottom[x];
    if (t > b) {
      continue;
    }
    if (aSpan.size() > NumApart && aSpan.back().right() == x - 1 && aSpan.back().top() == t &&
        aSpan.back().bottom() == b) {
      aSpan.back().setRight(x);
    } else {
      aSpan.push_back(QRect(QPoint(x, t), QPoint(x, b)));
    }
  }
  pOut->Bounds = xMin <= xMax ? QRect(QPoint(xMin, yMin), QPoint(xMax, yMax)) : QRect();
}

// Below this many samples in all curves a paint is quick without helpers.
#define _MIN_SAMPLES_FOR_HELPERS 200000u
#define _MAX_HELPERS 3
// From this many samples on (points over full rings want each sample's row)
// the work outweighs starting more threads by far.
#define _MIN_SAMPLES_FOR_MORE_HELPERS 8000000u
#define _MAX_MORE_HELPERS 7

void GRAPH_COLUMN_DRAWER::DrawCurves(QPainter& P, const std::vector<const SYMBOL_NODE*>& apNode) {
  size_t n = apNode.size();
  if (_aShapes.size() < n) {
    _aShapes.resize(n);
  }
  U64 NumSamples = (U64)(_View.Last > _View.First ? _View.Last - _View.First : 0) * n;
  unsigned NumHelpers = 0;
  if (NumSamples >= _MIN_SAMPLES_FOR_HELPERS && n > 1) {
    unsigned Cores = std::thread::hardware_concurrency();
    NumHelpers = Cores > 1 ? Cores - 1 : 0;
    unsigned Max = NumSamples >= _MIN_SAMPLES_FOR_MORE_HELPERS ? _MAX_MORE_HELPERS : _MAX_HELPERS;
    NumHelpers = NumHelpers > Max ? Max : NumHelpers;
    NumHelpers = NumHelpers > n - 1 ? (unsigned)(n - 1) : NumHelpers;
  }
  // Curves are drawn in order while the helpers still work out later ones;
  // the calling thread works one out itself whenever the next to draw is
  // not ready and some are left.
  std::atomic<size_t> Next(0);
  std::mutex Mutex;
  std::condition_variable Ready;
  std::vector<char> aIsReady(n, 0);
  auto CollectOne = [&](_COLLECTOR& C) {
    size_t i = Next++;
    if (i >= n) {
      return false;
    }
    C.Collect(apNode[i], &_aShapes[i]);
    std::lock_guard<std::mutex> Lock(Mutex);
    aIsReady[i] = 1;
    Ready.notify_all();
    return true;
  };
  // Vertical lines, lines one column across and points are set as the
  // rectangles the pen would fill, in a layer of the widget's size drawn in
  // one call: a fraction of the cost of stroking each, or of filling each
  // through the painter. A pixel of the layer is opaque or untouched, and
  // either goes onto the device unblended. The pen's shapes were learnt on
  // the raster engine without transformation, so only there do the
  // rectangles set its pixels; a shift by whole pixels moves them alike (a
  // widget inside a window paints shifted to its place in the window's
  // image). They are learnt here, on the window thread, for the helpers to
  // turn the curves into rows of pixel columns.
  const QTransform& Device = P.deviceTransform();
  const bool CanFill = Device.type() <= QTransform::TxTranslate &&
                       Device.dx() == floor(Device.dx()) && Device.dy() == floor(Device.dy()) &&
                       !P.testRenderHint(QPainter::Antialiasing) && P.paintEngine() &&
                       P.paintEngine()->type() == QPaintEngine::Raster &&
                       P.compositionMode() == QPainter::CompositionMode_SourceOver &&
                       P.opacity() == 1.0;
  _PEN_SHAPES aPenShapes[_MAX_PEN_WIDTH + 1];
  const _PEN_SHAPES* apPen[_MAX_PEN_WIDTH + 1] = {};
  bool aIsLearnt[_MAX_PEN_WIDTH + 1] = {};
  for (size_t i = 0; i < n && CanFill; i++) {
    int w = _PenWidth(apNode[i]);
    if (w > _MAX_PEN_WIDTH || aIsLearnt[w]) {
      continue;
    }
    aIsLearnt[w] = true;
    const QPen Pen = _CurvePen(apNode[i]);
    _PEN_SHAPES& Shapes = aPenShapes[w];
    Shapes.pBox = _GetPenBox(Pen);
    if (Shapes.pBox) {
      for (int r = -_NEAR_RISE; r <= _NEAR_RISE; r++) {
        Shapes.apNear[r + _NEAR_RISE] = _GetSlant(Pen, r);
      }
      apPen[w] = &Shapes;
    }
  }
  auto Work = [&]() {
    _COLLECTOR C(_View, _aRun, CanFill ? apPen : NULL);
    while (CollectOne(C)) {
    }
  };
  std::vector<std::thread> aHelper;
  for (unsigned h = 0; h < NumHelpers; h++) {
    aHelper.emplace_back(Work);
  }
  _COLLECTOR Own(_View, _aRun, CanFill ? apPen : NULL);
  auto WaitFor = [&](size_t i) {
    for (;;) {
      {
        std::unique_lock<std::mutex> Lock(Mutex);
        if (aIsReady[i]) {
          return;
        }
        if (Next.load() >= n) {
          Ready.wait(Lock, [&]() { return aIsReady[i] != 0; });
          return;
        }
      }
      CollectOne(Own);
    }
  };
  if (CanFill && _Image.size() != QSize(_View.pGeo->W, _View.pGeo->H)) {
    _Image = QImage(_View.pGeo->W, _View.pGeo->H, QImage::Format_ARGB32_Premultiplied);
    _aLayer.assign((size_t)_View.pGeo->W * _View.pGeo->H, 0);
    _aPalette[0] = 0; // untouched
  }
  _NumColors = 0;
  _xDirty0 = _yDirty0 = INT_MAX;
  _xDirty1 = _yDirty1 = INT_MIN;
  for (size_t i = 0; i < n; i++) {
    WaitFor(i);
    const SYMBOL_NODE* pNode = apNode[i];
    const SHAPES& S = _aShapes[i];
    GRAPH_SetCurvePen(P, pNode);
    if (S.IsPerSample) {
      _FlushLayer(P);
      GRAPH_DrawCurvePerSample(P, pNode, &_View);
      continue;
    }
    if (!S.IsFilled) {
      _FlushLayer(P);
      if (!S.aLine.empty()) {
        P.drawLines(S.aLine.data(), (int)S.aLine.size());
      }
      if (!S.aPoint.empty()) {
        P.drawPoints(S.aPoint.data(), (int)S.aPoint.size());
      }
      continue;
    }
    const QPen Pen = P.pen();
    const U8 Index = _LayerIndex(P, Pen.color().rgba());
    U8* const pLayer = _aLayer.data();
    const int W = _View.pGeo->W, H = _View.pGeo->H;
    // Within the widget already: a few bytes next to each other per column,
    // set as two stores that may overlap rather than one by one.
    const U64 Pattern = Index * 0x0101010101010101ull;
    for (const QRect& r : S.aSpan) {
      const size_t Height = (size_t)(r.bottom() - r.top() + 1);
      U8* pColumn = pLayer + (size_t)r.left() * H + r.top();
      for (int x = r.left(); x <= r.right(); x++, pColumn += H) {
        if (Height >= 8 && Height <= 16) {
          memcpy(pColumn, &Pattern, 8);
          memcpy(pColumn + Height - 8, &Pattern, 8);
        } else if (Height >= 4 && Height < 8) {
          memcpy(pColumn, &Pattern, 4);
          memcpy(pColumn + Height - 4, &Pattern, 4);
        } else if (Height < 4) {
          pColumn[0] = Index;
          pColumn[Height / 2] = Index;
          pColumn[Height - 1] = Index;
        } else {
          memset(pColumn, Index, Height);
        }
      }
    }
    if (!S.Bounds.isEmpty()) {
      _xDirty0 = S.Bounds.left() < _xDirty0 ? S.Bounds.left() : _xDirty0;
      _xDirty1 = S.Bounds.right() > _xDirty1 ? S.Bounds.right() : _xDirty1;
      _yDirty0 = S.Bounds.top() < _yDirty0 ? S.Bounds.top() : _yDirty0;
      _yDirty1 = S.Bounds.bottom() > _yDirty1 ? S.Bounds.bottom() : _yDirty1;
    }
    // Steep lines one column across: their shapes are looked up here.
    _aSlanted.assign(S.aStroke.begin(), S.aStroke.end());
    for (const QLine& l : S.aFar) {
      const _SLANT* pSlant = _GetSlant(Pen, l.y2() - l.y1());
      if (pSlant == NULL) {
        _aSlanted.push_back(l);
        continue;
      }
      for (const QRect& r : pSlant->aSpan) {
        I64 x0 = (I64)l.x1() + r.left(), x1 = (I64)l.x1() + r.right();
        I64 y0 = (I64)l.y1() + r.top(), y1 = (I64)l.y1() + r.bottom();
        if (!_Clip(W, H, &x0, &y0, &x1, &y1)) {
          continue;
        }
        for (I64 x = x0; x <= x1; x++) {
          memset(pLayer + (size_t)x * H + y0, Index, (size_t)(y1 - y0 + 1));
        }
        _xDirty0 = x0 < _xDirty0 ? (int)x0 : _xDirty0;
        _xDirty1 = x1 > _xDirty1 ? (int)x1 : _xDirty1;
        _yDirty0 = y0 < _yDirty0 ? (int)y0 : _yDirty0;
        _yDirty1 = y1 > _yDirty1 ? (int)y1 : _yDirty1;
      }
    }
    if (!_aSlanted.empty()) {
      _FlushUnder(P, _aSlanted, Pen.width());
      P.drawLines(_aSlanted.data(), (int)_aSlanted.size());
    }
  }
  _FlushLayer(P);
  for (std::thread& t : aHelper) {
    t.join();
  }
}

/* The layer's number for a curve's colour. A byte per pixel keeps the
 * layer small enough to stay near the core while the curves sweep it. */
U8 GRAPH_COLUMN_DRAWER::_LayerIndex(QPainter& P, QRgb Color) {
  if (_NumColors == 255) {
    _FlushLayer(P);
  }
  _aPalette[++_NumColors] = Color;
  return (U8)_NumColors;
}

/* What the layer holds within Area goes onto the painter's device in its
 * colours and is cleared there: before anything is drawn with the painter,
 * so the curves keep their order, and at the end. */
void GRAPH_COLUMN_DRAWER::_FlushLayer(QPainter& P, const QRect& Area) {
  if (Area.contains(QRect(QPoint(_xDirty0, _yDirty0), QPoint(_xDirty1, _yDirty1)))) {
    _NumColors = 0; // nothing of the palette is left in the layer
  }
  const int x0 = Area.left() > _xDirty0 ? Area.left() : _xDirty0;
  const int x1 = Area.right() < _xDirty1 ? Area.right() : _xDirty1;
  const int y0 = Area.top() > _yDirty0 ? Area.top() : _yDirty0;
  const int y1 = Area.bottom() < _yDirty1 ? Area.bottom() : _yDirty1;
  if (x0 > x1 || y0 > y1) {
    return;
  }
  // The layer holds columns, the image rows: eight rows at a time, so each
  // column gives eight bytes next to each other.
  const int H = _View.pGeo->H;
  const size_t Stride = (size_t)_Image.bytesPerLine() / sizeof(QRgb);
  for (int y = y0; y <= y1; y += 8) {
    const int n = y1 - y + 1 < 8 ? y1 - y + 1 : 8;
    const U8* pIndex = _aLayer.data() + (size_t)x0 * H + y;
    QRgb* pPixel = (QRgb*)_Image.scanLine(y) + x0;
    for (int x = x0; x <= x1; x++, pIndex += H, pPixel++) {
      for (int k = 0; k < n; k++) {
        pPixel[k * Stride] = _aPalette[pIndex[k]];
      }
    }
  }
  for (int x = x0; x <= x1; x++) {
    memset(_aLayer.data() + (size_t)x * H + y0, 0, (size_t)(y1 - y0 + 1));
  }
  QRect Part(QPoint(x0, y0), QPoint(x1, y1));
  P.drawImage(Part, _Image, Part);
  if (_NumColors == 0) {
    _xDirty0 = _yDirty0 = INT_MAX;
    _xDirty1 = _yDirty1 = INT_MIN;
  }
}

void GRAPH_COLUMN_DRAWER::_FlushLayer(QPainter& P) {
  _FlushLayer(P, QRect(QPoint(INT_MIN / 2, INT_MIN / 2), QPoint(INT_MAX / 2, INT_MAX / 2)));
}

/* Before lines are stroked over the layer, the layer's pixels they could
 * cover go onto the device, and only those: a line sets no pixel farther
 * from its ends than its pen's width. The lines come along the curve, so
 * neighbours are flushed together. */
void GRAPH_COLUMN_DRAWER::_FlushUnder(QPainter& P, const std::vector<QLine>& aLine, int PenWidth) {
  const int Reach = PenWidth + 2;
  QRect Area;
  for (const QLine& l : aLine) {
    QRect r = QRect(l.p1(), l.p2()).normalized().adjusted(-Reach, -Reach, Reach, Reach);
    if (!Area.isNull() && !Area.adjusted(-16, -16, 16, 16).intersects(r)) {
      _FlushLayer(P, Area);
      Area = QRect();
    }
    Area = Area.isNull() ? r : Area.united(r);
  }
  _FlushLayer(P, Area);
}

_COLLECTOR::_CURVE _COLLECTOR::_Curve(const SYMBOL_NODE* pNode) const {
  const GRAPH_GEOMETRY* pGeo = _View.pGeo;
  const APP_VAR* v = pNode->pVar;
  U64 Slot0 = (U64)(APP_GetSample(pNode, _View.First) - v->pBuffer);
  return {v->pBuffer,     Slot0,      pGeo,
          v->YResolution, v->YOffset, _SafeValue(pGeo, v->YResolution, v->YOffset)};
}

void _COLLECTOR::_Lines(const SYMBOL_NODE* pNode) {
  const _CURVE c = _Curve(pNode);
  bool HavePrev = false;
  int px = 0, py = 0;
  auto Break = [&]() {
    if (HavePrev) {
      _aPoint.push_back(QPoint(px, py));
    }
    HavePrev = false;
  };
  // The row falls as the value rises, so the per-sample segments of a column
  // cover exactly the rows between its extremes.
  auto Column = [&](int x, const _EXTREMES& e) {
    int yFirst = 0, yLast = 0, yTop = 0, yBottom = 0;
    GRAPH_MapY(c.pGeo, e.First, c.YRes, c.YOffset, &yFirst);
    GRAPH_MapY(c.pGeo, e.Last, c.YRes, c.YOffset, &yLast);
    GRAPH_MapY(c.pGeo, e.Max, c.YRes, c.YOffset, &yTop);
    GRAPH_MapY(c.pGeo, e.Min, c.YRes, c.YOffset, &yBottom);
    if (HavePrev) {
      _aLine.push_back(QLine(px, py, x, yFirst));
    }
    if (yTop != yBottom) {
      _aLine.push_back(QLine(x, yTop, x, yBottom));
    }
    HavePrev = true;
    px = x;
    py = yLast;
  };
  for (const GRAPH_COLUMN_RUN& r : _aRun) {
    if (!r.IsOk) {
      Break();
      continue;
    }
    _EXTREMES e;
    if (_Scan(pNode, c.Slot0, r.Begin, r.End, c.SafeV, &e)) {
      Column(r.x, e);
      continue;
    }
    // A column with values far out or not drawable: sample by sample, in
    // pieces between the values that break the curve.
    U32 k = r.Begin;
    while (k < r.End) {
      bool Have = false;
      for (; k < r.End; k++) {
        double v = GRAPH_WordToDouble(pNode, c.pBuf[(c.Slot0 + k) % APP_RING_LEN]);
        int y;
        if (!GRAPH_MapY(c.pGeo, v, c.YRes, c.YOffset, &y)) {
          break;
        }
        if (!Have) {
          Have = true;
          e.First = e.Min = e.Max = v;
        }
        e.Min = v < e.Min ? v : e.Min;
        e.Max = v > e.Max ? v : e.Max;
        e.Last = v;
      }
      if (Have) {
        Column(r.x, e);
      }
      if (k < r.End) {
        Break();
        k++;
      }
    }
  }
}

void _COLLECTOR::_Points(const SYMBOL_NODE* pNode) {
  const _CURVE c = _Curve(pNode);
  bool HavePrev = false;
  int px = 0, py = 0;
  for (size_t ir = 0; ir < _aRun.size(); ir++) {
    const GRAPH_COLUMN_RUN& r = _aRun[ir];
    if (!r.IsOk) {
      if (HavePrev) {
        _AddPoint(px, py);
      }
      HavePrev = false;
      continue;
    }
    // A column followed by another shows every row it holds: each point is
    // drawn once the next one (in this column or the next) moves on. Only
    // the newest point stays undrawn, so the last column goes sample by
    // sample, as does a column with values far out or not drawable.
    _EXTREMES e;
    if (ir + 1 < _aRun.size() && _Scan(pNode, c.Slot0, r.Begin, r.End, c.SafeV, &e)) {
      if (HavePrev) {
        _AddPoint(px, py);
      }
      HavePrev = false;
      int yTop = 0, yBottom = 0;
      GRAPH_MapY(c.pGeo, e.Max, c.YRes, c.YOffset, &yTop);
      GRAPH_MapY(c.pGeo, e.Min, c.YRes, c.YOffset, &yBottom);
      _AddPoint(r.x, yTop);
      if (yTop != yBottom) {
        _MarkRows(pNode, c.Slot0, r.Begin, r.End, e, yTop, yBottom);
      }
      continue;
    }
    double vLast = NAN;
    int yLast = 0;
    for (U32 k = r.Begin; k < r.End; k++) {
      double v = GRAPH_WordToDouble(pNode, c.pBuf[(c.Slot0 + k) % APP_RING_LEN]);
      int y = yLast;
      if (!(v == vLast)) {
        if (!GRAPH_MapY(c.pGeo, v, c.YRes, c.YOffset, &y)) {
          if (HavePrev) {
            _AddPoint(px, py);
          }
          HavePrev = false;
          vLast = NAN;
          continue;
        }
        vLast = v;
        yLast = y;
      }
      if (HavePrev && (r.x != px || y != py)) {
        _AddPoint(px, py);
      }
      HavePrev = true;
      px = r.x;
      py = y;
    }
  }
}

void _COLLECTOR::_MarkRows(const SYMBOL_NODE* pNode, U64 Slot0, U32 Begin, U32 End,
                           const _EXTREMES& e, int yTop, int yBottom) {
  const U64* pBuf = pNode->pVar->pBuffer;
  const GRAPH_GEOMETRY* pGeo = _View.pGeo;
  double Res = pNode->pVar->YResolution ? pNode->pVar->YResolution : 1;
  double ZeroY = pGeo->ZeroY, Offset = pNode->pVar->YOffset * 100;
  I64 Last = (I64)_NumRows - 1;
  U64* pBits = _aRowBits.data();
  // The row as GRAPH_MapY computes it for values known to map: there the
  // products stay within +-2^31, so casts to int truncate as trunc() does.
  // Rows beyond the margin are folded onto its edge, where a point sets no
  // pixel of the widget.
  //
  // v * (100 / res) stands in for v / res * 100, a division saved: the two
  // differ by a few units in the last place, which changes the truncation
  // only next to a whole number, and there the exact form is taken. One
  // margin serves the whole column: the one of its largest magnitude, so no
  // sample's own margin is wider.
  double Factor = 100 / Res;
  double Margin = fmax(fabs(e.Min), fabs(e.Max)) * Factor * 1e-15;
  double HalfInside = 0.5 - Margin;
  // The column's rows lie between the rows of its extremes (the row never
  // rises with the value), which bound the rows marked below.
  _WithConversion(pNode, [&](auto Conv) {
    for (U32 k = Begin; k < End; k++) {
      double v = Conv(pBuf[(Slot0 + k) % APP_RING_LEN]);
      double t = v * Factor;
      double Scaled = (double)(int)t;
      // |t - Scaled| lies in [0, 1): near 0 or 1 it is next to a whole number.
      if (!(fabs(fabs(t - Scaled) - 0.5) < HalfInside)) {
        Scaled = (double)(int)(v / Res * 100);
      }
      I64 Row = (I64)(int)((ZeroY - Scaled) - Offset) + _ROW_MARGIN;
      Row = Row < 0 ? 0 : (Row > Last ? Last : Row);
      pBits[Row >> 6] |= (U64)1 << (Row & 63);
    }
    return 0;
  });
  int Min = yTop < -_ROW_MARGIN ? -_ROW_MARGIN
                                : (yTop > Last - _ROW_MARGIN ? (int)Last - _ROW_MARGIN : yTop);
  int Max = yBottom < -_ROW_MARGIN
                ? -_ROW_MARGIN
                : (yBottom > Last - _ROW_MARGIN ? (int)Last - _ROW_MARGIN : yBottom);
  _RowMin = Min < _RowMin ? Min : _RowMin;
  _RowMax = Max > _RowMax ? Max : _RowMax;
}

void _COLLECTOR::_AddPoint(int x, int y) {
  if (!_HaveColumn || x != _ColumnX) {
    _FlushColumn();
    _HaveColumn = 1;
    _ColumnX = x;
    _RowMin = INT_MAX;
    _RowMax = INT_MIN;
  }
  I64 Row = (I64)y + _ROW_MARGIN;
  if (Row < 0 || Row >= (I64)_NumRows) {
    _aPoint.push_back(QPoint(x, y));
    return;
  }
  _aRowBits[(size_t)Row >> 6] |= (U64)1 << (Row & 63);
  _RowMin = y < _RowMin ? y : _RowMin;
  _RowMax = y > _RowMax ? y : _RowMax;
}

void _COLLECTOR::_FlushColumn() {
  if (_HaveColumn && _RowMin <= _RowMax) {
    // Rows next to each other in one column make one vertical line: its
    // square caps cover the same pixels as the points' squares.
    const size_t w0 = (size_t)(_RowMin + _ROW_MARGIN) >> 6;
    const size_t w1 = (size_t)(_RowMax + _ROW_MARGIN) >> 6;
    U64* pBits = _aRowBits.data();
    size_t w = w0;
    U64 Bits = pBits[w];
    for (;;) {
      while (Bits == 0 && w < w1) {
        Bits = pBits[++w];
      }
      if (Bits == 0) {
        break;
      }
      int Start = (int)(w * 64) + __builtin_ctzll(Bits);
      // The run ends at the first clear bit after its start.
      U64 Clear = ~Bits & (~(U64)0 << (Start & 63));
      while (Clear == 0 && w < w1) {
        Bits = pBits[++w];
        Clear = ~Bits;
      }
      int End = Clear == 0 ? (int)((w + 1) * 64) : (int)(w * 64) + __builtin_ctzll(Clear);
      int y0 = Start - _ROW_MARGIN, y1 = End - 1 - _ROW_MARGIN;
      if (y0 == y1) {
        _aPoint.push_back(QPoint(_ColumnX, y0));
      } else {
        _aLine.push_back(QLine(_ColumnX, y0, _ColumnX, y1));
      }
      // The bits of the run are dropped from the word being read.
      Bits = Clear == 0 ? 0 : Bits & (~(U64)0 << (End & 63));
    }
    std::fill(pBits + w0, pBits + w1 + 1, 0);
  }
  _HaveColumn = 0;
}
