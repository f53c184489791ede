/*
 * The graph view's arithmetic without widgets: grid geometry, where a sample
 * lands in pixels, the visible index range, the cursor time and its label,
 * zoom, automatic scaling, scroll units and the frame limiter.
 */
#ifndef GUI_GRAPH_LOGIC_H
#define GUI_GRAPH_LOGIC_H

#include "app.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include <string>

typedef struct {
  int W, H;
  int NumDivV, NumDivH;
  int ZeroY, MiddleX;
  int LeftMargin, TopMargin;
} GRAPH_GEOMETRY;

void GRAPH_CalcGeometry(int W, int H, GRAPH_GEOMETRY* p);
/* The visible time span in microseconds. */
double GRAPH_GetSpan(const GRAPH_GEOMETRY* p, double TimePerDiv);

/* A slot's value as the graph draws it: the 64-bit integers and unknown
 * types give 0. */
double GRAPH_SlotToDouble(const SYMBOL_NODE* pNode, const U64* pSlot);
static inline double GRAPH_WordToDouble(const SYMBOL_NODE* pNode, U64 w) {
  switch (pNode->TypeId) {
  case APP_TYPE_FLOAT: {
    float f;
    U32 u = (U32)w;
    memcpy(&f, &u, sizeof(f));
    return f;
  }
  case APP_TYPE_DOUBLE: {
    double d;
    memcpy(&d, &w, sizeof(d));
    return d;
  }
  case APP_TYPE_BOOL:
  case APP_TYPE_U8:
    return (U8)w;
  case APP_TYPE_U16:
    return (U16)w;
  case APP_TYPE_U32:
    return (U32)w;
  case APP_TYPE_I8:
    return (I8)w;
  case APP_TYPE_I16:
    return (I16)w;
  case APP_TYPE_I32:
    return (I32)w;
  case APP_TYPE_BITFIELD:
    return APP_GetBitFieldNumber(w, pNode);
  default:
    return 0;
  }
}

/* Whether a pixel coordinate (already truncated) fits an int. A NaN, an
 * infinity or a huge value never reaches a conversion to int. */
static inline int GRAPH_FitsInt(double v) {
  return isfinite(v) && v > (double)INT_MIN && v < (double)INT_MAX;
}

/* trunc() without a library call: beyond 2^52 every double is whole, and a
 * NaN or an infinity stays what it is. */
static inline double GRAPH_Trunc(double v) {
  return fabs(v) < 4503599627370496.0 ? (double)(I64)v : v;
}

/* Column of a timestamp; 0 when it falls outside the int range. */
static inline int GRAPH_MapX(const GRAPH_GEOMETRY* pGeo, double ViewStart, double TimePerDiv,
                             U32 Timestamp, int* px) {
  double x = GRAPH_Trunc(((double)Timestamp - ViewStart) / (TimePerDiv / 100) + pGeo->LeftMargin);
  if (!GRAPH_FitsInt(x)) {
    return 0;
  }
  *px = (int)x;
  return 1;
}

/* Row of a value; 0 when the value or the offset is not finite or puts the
 * point outside the int range. The row never rises with the value. */
static inline int GRAPH_MapY(const GRAPH_GEOMETRY* pGeo, double v, U32 YRes, double YOffset,
                             int* py) {
  if (YRes == 0) {
    YRes = 1;
  }
  double Scaled = GRAPH_Trunc(v / YRes * 100);
  if (!GRAPH_FitsInt(Scaled) || !isfinite(YOffset)) {
    return 0;
  }
  double y = GRAPH_Trunc((pGeo->ZeroY - Scaled) - YOffset * 100);
  if (!GRAPH_FitsInt(y)) {
    return 0;
  }
  *py = (int)y;
  return 1;
}

/* Pixel of one sample; 0 when the point cannot be drawn. */
int GRAPH_MapPoint(const GRAPH_GEOMETRY* pGeo, double ViewStart, double TimePerDiv, U32 Timestamp,
                   double v, U32 YRes, double YOffset, int* px, int* py);

/* First and last index to draw (last not included) of N samples whose
 * timestamps come from pfGet; the accessor stands for APP_GetTimestamp. */
typedef U32 (*GRAPH_TIMESTAMP_FUNC)(U32 i);
void GRAPH_FindRange(GRAPH_TIMESTAMP_FUNC pfGet, U32 N, double ViewStart, double ViewEnd,
                     U32* pFirst, U32* pLastHi);
/* The index under the cursor time T, or -1. */
int GRAPH_FindIndexAt(GRAPH_TIMESTAMP_FUNC pfGet, U32 N, double ViewStart, double ViewEnd, U64 T,
                      U32 Latest);

U64 GRAPH_GetCursorTime(const GRAPH_GEOMETRY* p, double ViewStart, double TimePerDiv, int CursorX);
std::string GRAPH_FormatCursorLabel(U64 T, double TimePerDiv);

/* The value per division that automatic scaling aims at (before the 1-2-5 step). */
double GRAPH_AutoScaleTarget(double Max, double Min, int H);

/* The view start after a zoom from OldTPD to NewTPD around the cursor. */
double GRAPH_Zoom(const GRAPH_GEOMETRY* pGeo, double ViewStart, double OldTPD, double NewTPD,
                  int CursorX, U32 Latest);

/* Scroll bar units: a whole number of microseconds per step that keeps
 * every time up to 2^32 us inside the bar's int range. */
U32 GRAPH_ScrollUnit(double TimePerDiv);
int GRAPH_ToScroll(double Us, U32 Unit);

/* Repaint pacing: at most one repaint per period; a request inside the
 * period is not lost but answered by one repaint at the period's end. */
class GRAPH_FRAME_LIMITER {
public:
  enum { PAINT_NOW = 0, SCHEDULED = 1, ALREADY_SCHEDULED = 2 };
  /* What to do with a request at time Now (us); *pDelayUs for SCHEDULED. */
  int Request(U64 NowUs, U32 FPS, U64* pDelayUs);
  /* The scheduled repaint is due (called by its timer). */
  void OnScheduled(U64 NowUs);

private:
  U64 _LastUs = 0;
  bool _HasPainted = false;
  bool _Scheduled = false;
};

#endif
