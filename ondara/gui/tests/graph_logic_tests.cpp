// The graph's arithmetic: geometry, sample pixels, visible range, cursor
// labels, zoom, scroll units and the frame limiter.
#include "graph_logic.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <math.h>
#include <string.h>
#include <vector>

TEST(OndaraGraphLogic, Geometry) {
  GRAPH_GEOMETRY g;
  GRAPH_CalcGeometry(1000, 800, &g);
  EXPECT_EQ(g.NumDivH, 10);
  EXPECT_EQ(g.NumDivV, 8);
  EXPECT_EQ(g.LeftMargin, 0);
  EXPECT_EQ(g.TopMargin, 0);
  EXPECT_EQ(g.ZeroY, 400);
  EXPECT_EQ(g.MiddleX, 500);
  GRAPH_CalcGeometry(1050, 750, &g);
  EXPECT_EQ(g.LeftMargin, 25);
  EXPECT_EQ(g.TopMargin, 25);
  EXPECT_EQ(g.ZeroY, 25 + 3 * 100);
  EXPECT_EQ(GRAPH_GetSpan(&g, 1000), 10 * 1000.0);
}

TEST(OndaraGraphLogic, CursorLabels) {
  struct {
    U64 T;
    double TPD;
    const char* s;
  } a[] = {
      {1234567, 1000000, "1.234 s"},    {500000, 1000000, "0.500 s"},
      {2000345, 500000, "2000.345 ms"}, {5123, 500000, "0005.123 ms"},
      {1234567, 500000, "1234.567 ms"}, {0, 1000000, "0.000 s"},
  };
  for (auto& c : a)
    EXPECT_EQ(GRAPH_FormatCursorLabel(c.T, c.TPD), c.s) << c.T;
}

TEST(OndaraGraphLogic, SamplePixelsAndValuesThatCannotBeDrawn) {
  GRAPH_GEOMETRY g;
  GRAPH_CalcGeometry(1000, 800, &g);
  int x = -1, y = -1;
  // 1 s/div: 10,000 us per pixel; value 5 at 2/div is 250 px above the zero line
  ASSERT_TRUE(GRAPH_MapPoint(&g, 0, 1000000, 250000, 5.0, 2, 0, &x, &y));
  EXPECT_EQ(x, 25);
  EXPECT_EQ(y, 400 - 250);
  ASSERT_TRUE(GRAPH_MapPoint(&g, 100000, 1000000, 250000, -1.0, 1, 1.5, &x, &y));
  EXPECT_EQ(x, 15);
  EXPECT_EQ(y, 400 + 100 - 150);
  const double aBad[] = {NAN, INFINITY, -INFINITY, 1e300};
  for (double v : aBad) {
    EXPECT_FALSE(GRAPH_MapPoint(&g, 0, 1000000, 0, v, 1, 0, &x, &y)) << v;
    EXPECT_FALSE(GRAPH_MapPoint(&g, 0, 1000000, 0, 1, 1, v, &x, &y)) << v;
  }
  // a view far past the samples at 1 us/div puts x outside int
  EXPECT_FALSE(GRAPH_MapPoint(&g, 4e9, 1, 0, 1, 1, 0, &x, &y));
}

TEST(OndaraGraphLogic, SixtyFourBitIntegersLieOnTheZeroLine) {
  SYMBOL_NODE n = {};
  U64 w = 0x7FFFFFFFFFFFFFFFull;
  const U32 aType[] = {APP_TYPE_U64, APP_TYPE_I64, APP_TYPE_UNSUPPORTED};
  for (U32 t : aType) {
    n.TypeId = t;
    EXPECT_EQ(GRAPH_SlotToDouble(&n, &w), 0.0);
  }
  n.TypeId = APP_TYPE_I16;
  w = 0xFFFF;
  EXPECT_EQ(GRAPH_SlotToDouble(&n, &w), -1.0);
  n.TypeId = APP_TYPE_FLOAT;
  float f = 2.5f;
  w = 0;
  memcpy(&w, &f, 4);
  EXPECT_EQ(GRAPH_SlotToDouble(&n, &w), 2.5);
}

// A bit field of a signed type is drawn at its signed value.
TEST(OndaraGraphLogic, SignedBitFieldsLieBelowTheZeroLine) {
  SYMBOL_NODE n = {};
  n.TypeId = APP_TYPE_BITFIELD;
  n.BitSize = 6;
  n.BitOffset = 16;
  U64 w = 0xFFC0FFFFull | (59ull << 16);
  struct { U8 IsSigned; double Value; } aCase[] = {{1, -5.0}, {0, 59.0}};
  for (auto& c : aCase) {
    n.IsSigned = c.IsSigned;
    EXPECT_EQ(GRAPH_SlotToDouble(&n, &w), c.Value);
  }
}

static std::vector<U32> _Ts;
static U32 _Get(U32 i) {
  return i < _Ts.size() ? _Ts[i] : (_Ts.empty() ? 0 : _Ts.back());
}

TEST(OndaraGraphLogic, VisibleRangeAndIndexAtCursor) {
  _Ts.clear();
  for (U32 i = 0; i < 1000; i++)
    _Ts.push_back(i * 1000);
  U32 F, Hi;
  GRAPH_FindRange(_Get, 1000, 100000, 200000, &F, &Hi);
  EXPECT_EQ(F, 100u);
  EXPECT_EQ(Hi, 200u);
  EXPECT_EQ(GRAPH_FindIndexAt(_Get, 1000, 0, 1e6, 150000, 999000), 150);
  EXPECT_EQ(GRAPH_FindIndexAt(_Get, 1000, 0, 1e6, 150500, 999000), 151);
  // beyond the newest timestamp, or fewer than two samples: none
  EXPECT_EQ(GRAPH_FindIndexAt(_Get, 1000, 0, 1e6, 999001, 999000), -1);
  EXPECT_EQ(GRAPH_FindIndexAt(_Get, 1, 0, 1e6, 0, 0), -1);
  EXPECT_EQ(GRAPH_FindIndexAt(_Get, 1000, 0, 1e6, 0x100000000ull, 0xFFFFFFFFu), -1);
}

TEST(OndaraGraphLogic, ZoomKeepsTheViewInsideTheData) {
  GRAPH_GEOMETRY g;
  GRAPH_CalcGeometry(1000, 800, &g);
  // zooming in with the cursor at the left margin keeps the start
  EXPECT_EQ(GRAPH_Zoom(&g, 2e6, 1e6, 5e5, 0, 100000000), 2e6);
  // zooming in around the middle moves the start halfway to the cursor
  EXPECT_EQ(GRAPH_Zoom(&g, 0, 1e6, 5e5, 500, 100000000), 2.5e6);
  // never past the newest sample's span, never below 0
  EXPECT_EQ(GRAPH_Zoom(&g, 9e6, 1e6, 2e6, 500, 10000000), 0.0);
  EXPECT_EQ(GRAPH_Zoom(&g, 0, 1e6, 2e6, 500, 1000), 0.0);
}

TEST(OndaraGraphLogic, ScrollUnitsKeepLongRunsPositive) {
  // 36 minutes and more of sampling: 2^31 us and up
  const double aTpd[] = {1, 100, 1000, 1e6, 5e8};
  for (double Tpd : aTpd) {
    U32 Unit = GRAPH_ScrollUnit(Tpd);
    int v = GRAPH_ToScroll(4294967295.0, Unit);
    EXPECT_GT(v, 0) << Tpd;
    EXPECT_GE(GRAPH_ToScroll(2147483648.0, Unit), GRAPH_ToScroll(2147483647.0, Unit));
    EXPECT_NEAR((double)v * Unit, 4294967295.0, Unit) << Tpd;
  }
  EXPECT_EQ(GRAPH_ToScroll(-5, 4), 0);
  EXPECT_EQ(GRAPH_ToScroll(NAN, 4), 0);
}

TEST(OndaraGraphLogic, FrameLimiterLetsOneRepaintPerPeriodAndDrawsTheLast) {
  GRAPH_FRAME_LIMITER L;
  U64 Delay = 0;
  EXPECT_EQ(L.Request(1000000, 30, &Delay), GRAPH_FRAME_LIMITER::PAINT_NOW);
  // a burst inside the period: one repaint at the period's end, not lost
  EXPECT_EQ(L.Request(1000100, 30, &Delay), GRAPH_FRAME_LIMITER::SCHEDULED);
  EXPECT_EQ(Delay, 33333u - 100u);
  EXPECT_EQ(L.Request(1020000, 30, &Delay), GRAPH_FRAME_LIMITER::ALREADY_SCHEDULED);
  L.OnScheduled(1033333);
  EXPECT_EQ(L.Request(1033334, 30, &Delay), GRAPH_FRAME_LIMITER::SCHEDULED);
  L.OnScheduled(1066666);
  EXPECT_EQ(L.Request(1066666 + 33333, 30, &Delay), GRAPH_FRAME_LIMITER::PAINT_NOW);
  // a late timer: the period has passed, but the scheduled repaint is still
  // to come, and it is the only one
  GRAPH_FRAME_LIMITER Late;
  Late.Request(1000000, 30, &Delay);
  EXPECT_EQ(Late.Request(1000100, 30, &Delay), GRAPH_FRAME_LIMITER::SCHEDULED);
  EXPECT_EQ(Late.Request(1034000, 30, &Delay), GRAPH_FRAME_LIMITER::ALREADY_SCHEDULED);
  Late.OnScheduled(1035000);
  EXPECT_EQ(Late.Request(1035100, 30, &Delay), GRAPH_FRAME_LIMITER::SCHEDULED);
  EXPECT_EQ(Delay, 33333u - 100u);
  // at 60 FPS the period is 16,666 us
  GRAPH_FRAME_LIMITER L60;
  EXPECT_EQ(L60.Request(0, 60, &Delay), GRAPH_FRAME_LIMITER::PAINT_NOW);
  EXPECT_EQ(L60.Request(16665, 60, &Delay), GRAPH_FRAME_LIMITER::SCHEDULED);
  GRAPH_FRAME_LIMITER L60b;
  L60b.Request(0, 60, &Delay);
  EXPECT_EQ(L60b.Request(16666, 60, &Delay), GRAPH_FRAME_LIMITER::PAINT_NOW);
}

TEST(OndaraGraphLogic, AutoScaleTarget) {
  EXPECT_EQ(GRAPH_AutoScaleTarget(99.5, 0, 800), 2 * 99.5 / 8);
  EXPECT_EQ(GRAPH_AutoScaleTarget(10, -40, 800), 10.0);
}
