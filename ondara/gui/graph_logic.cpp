/*
 * Graph view: arithmetic without widgets.
 */
#include "graph_logic.h"

#include "util/util.h"

#include <limits.h>
#include <math.h>
#include <string.h>

// Divisions are 100 pixels each and the leftover pixels are split into equal margins. Example
// W=850, H=430: NumDivH 8, NumDivV 4, LeftMargin 50/2=25, TopMargin (430-400)/2=15, ZeroY
// 15+2*100=215 (the middle grid line), MiddleX 25+4*100=425.
void GRAPH_CalcGeometry(int W, int H, GRAPH_GEOMETRY* p) {
  p->W = W;
  p->H = H;
  p->NumDivV = H / 100;
  p->NumDivH = W / 100;
  p->LeftMargin = (W % 100) / 2;
  p->TopMargin = (H - p->NumDivV * 100) / 2;
  p->ZeroY = p->TopMargin + (p->NumDivV / 2) * 100;
  p->MiddleX = p->LeftMargin + (W / 200) * 100;
}

// Counts W/100 divisions, the same as NumDivH; W=850 at 1000 us per division gives 8000 us.
double GRAPH_GetSpan(const GRAPH_GEOMETRY* p, double TimePerDiv) {
  return (double)(p->W / 100) * TimePerDiv;
}

double GRAPH_SlotToDouble(const SYMBOL_NODE* pNode, const U64* pSlot) {
  return GRAPH_WordToDouble(pNode, *pSlot);
}

int GRAPH_MapPoint(const GRAPH_GEOMETRY* pGeo, double ViewStart, double TimePerDiv, U32 Timestamp,
                   double v, U32 YRes, double YOffset, int* px, int* py) {
  int x, y;
  if (!GRAPH_MapX(pGeo, ViewStart, TimePerDiv, Timestamp, &x) ||
      !GRAPH_MapY(pGeo, v, YRes, YOffset, &y)) {
    return 0;
  }
  *px = x;
  *py = y;
  return 1;
}

void GRAPH_FindRange(GRAPH_TIMESTAMP_FUNC pfGet, U32 N, double ViewStart, double ViewEnd,
                     U32* pFirst, U32* pLastHi) {
  // Both searches cover indices 0..N-2 and expect rising timestamps. The first keeps at hi an
  // index whose timestamp is at or past ViewStart, or A when none is, and stops once lo and hi are
  // adjacent.
  U32 A = N >= 2 ? N - 2 : 0;
  U32 lo = 0, hi = A;
  while (lo != hi && lo != hi - 1) {
    U32 mid = lo + (hi - lo) / 2;
    if (pfGet(mid) >= ViewStart) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  *pFirst = hi;
  lo = 0;
  hi = A;
  // The end search stops early as soon as the timestamp at hi is nonzero and within ViewEnd; a
  // zero timestamp never ends it early.
  for (;;) {
    U32 t = pfGet(hi);
    if ((t != 0 && t <= ViewEnd) || lo == hi || lo == hi - 1) {
      break;
    }
    U32 mid = lo + (hi - lo) / 2;
    if (pfGet(mid) >= ViewEnd) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  *pLastHi = hi;
}

int GRAPH_FindIndexAt(GRAPH_TIMESTAMP_FUNC pfGet, U32 N, double ViewStart, double ViewEnd, U64 T,
                      U32 Latest) {
  // No index for fewer than two samples, for a time beyond 32 bits or for a time later than the
  // newest sample.
  if (N < 2 || T > 0xFFFFFFFFull || T > Latest) {
    return -1;
  }
  U32 lo, hi;
  GRAPH_FindRange(pfGet, N, ViewStart, ViewEnd, &lo, &hi);
  // Narrows the visible range to the first index whose timestamp is not below T; hi is that index.
  while (lo != hi && lo != hi - 1) {
    U32 mid = lo + (hi - lo) / 2;
    if (pfGet(mid) < T) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return (int)hi;
}

// Linear over the grid's width W-2*LeftMargin. With W=850, LeftMargin 25 and an 8000 us span,
// CursorX 425 gives ViewStart+4000; a negative time gives 0.
U64 GRAPH_GetCursorTime(const GRAPH_GEOMETRY* p, double ViewStart, double TimePerDiv, int CursorX) {
  double Span = GRAPH_GetSpan(p, TimePerDiv);
  int Width = p->W - 2 * p->LeftMargin;
  if (Width <= 0) {
    return 0;
  }
  double T = ViewStart + Span * (CursorX - p->LeftMargin) / Width;
  return T > 0 ? (U64)T : 0;
}

std::string GRAPH_FormatCursorLabel(U64 T, double TimePerDiv) {
  char ac[32];
  // T=1234567 splits into 1 s, 234 ms, 567 us. Below one second per division it reads "1234.567
  // ms", otherwise "1.234 s"; "%.d" prints nothing for 0 seconds, so 234567 reads "234.567 ms".
  int s = (int)(T / 1000000u), ms = (int)((T / 1000u) % 1000u), us = (int)(T % 1000u);
  if (TimePerDiv < 1000000) {
    UTIL_snprintf(ac, sizeof(ac), "%.d%.3d.%.3d ms", s, ms, us);
  } else {
    UTIL_snprintf(ac, sizeof(ac), "%.d.%.3d s", s, ms);
  }
  return ac;
}

// Twice the larger magnitude spread over the divisions, at least one. Max 300, Min -500, H 430: 4
// divisions, 2*500/4 = 250.
double GRAPH_AutoScaleTarget(double Max, double Min, int H) {
  int Divs = H / 100;
  if (Divs <= 0) {
    Divs = 1;
  }
  return 2 * fmax(Max, fabs(Min)) / Divs;
}

double GRAPH_Zoom(const GRAPH_GEOMETRY* pGeo, double ViewStart, double OldTPD, double NewTPD,
                  int CursorX, U32 Latest) {
  double T = (double)GRAPH_GetCursorTime(pGeo, ViewStart, OldTPD, CursorX);
  double S = ViewStart;
  // Zooming in moves the start halfway toward the cursor time. Zooming out moves it back by half
  // the distance to the time the cursor would show at the new scale. The result is then kept from
  // running past Latest and from going below 0.
  if (OldTPD > NewTPD) {
    S = ViewStart + (T - ViewStart) / 2;
  } else {
    double T2 = (double)GRAPH_GetCursorTime(pGeo, ViewStart, NewTPD, CursorX);
    S = ViewStart - (T2 - ViewStart) / 2;
  }
  double Span = GRAPH_GetSpan(pGeo, NewTPD);
  if (S >= (double)Latest - Span) {
    S = (double)Latest - Span;
  }
  return S < 0 ? 0 : S;
}

U32 GRAPH_ScrollUnit(double TimePerDiv) {
  // Pixel steps where they fit; never so fine that 2^32 us overflows the bar.
  double Unit = TimePerDiv / 100;
  // 1000 us per division gives 10 us per step; 100 would give 1 and is raised to 4, so 2^32 us is
  // at most 2^30 steps.
  if (Unit < 4) {
    Unit = 4;
  }
  return (U32)Unit;
}

// A zero unit counts as 1; a NaN or a non-positive time gives 0, and anything beyond INT_MAX
// saturates.
int GRAPH_ToScroll(double Us, U32 Unit) {
  double v = Us / (Unit ? Unit : 1);
  if (!(v > 0)) {
    return 0;
  }
  return v >= (double)INT_MAX ? INT_MAX : (int)v;
}

int GRAPH_FRAME_LIMITER::Request(U64 NowUs, U32 FPS, U64* pDelayUs) {
  // FPS 50 gives a 20000 us period; FPS 0 counts as 1.
  U64 Period = 1000000u / (FPS ? FPS : 1);
  // A timer that fires late leaves a request after the period's end to the
  // repaint it brings; painting now as well made two repaints in a period.
  if (_Scheduled) {
    return ALREADY_SCHEDULED;
  }
  if (!_HasPainted || NowUs - _LastUs >= Period) {
    _HasPainted = true;
    _LastUs = NowUs;
    return PAINT_NOW;
  }
  // Dropping the request lost the last frame of a burst: one repaint at
  // the end of the period draws it.
  _Scheduled = true;
  *pDelayUs = Period - (NowUs - _LastUs);
  return SCHEDULED;
}

void GRAPH_FRAME_LIMITER::OnScheduled(U64 NowUs) {
  // The scheduled repaint starts a new period at the time it fires.
  _Scheduled = false;
  _HasPainted = true;
  _LastUs = NowUs;
}
