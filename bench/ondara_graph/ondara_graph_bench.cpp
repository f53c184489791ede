// The graph's paint over full sample rings: 1,048,576 samples per curve,
// 10 and 50 curves, lines and points, everything in view and zoomed to
// 1 s/div, painted into a 1000 x 800 offscreen image. Prints ms per paint;
// not a test.
#include "app_private.h"
#include "graph_view.h"
#include "sample_feed.h"

#include <QApplication>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

// Samples every millisecond, one more ring-full than fits, so the ring has
// wrapped as in a long run.
static const U32 _PERIOD_US = 1000;
static const U32 _NUM_RECORDS = APP_RING_LEN + 4321;
static int _NumPaints = 7;

static const U32 _aColor[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu,
                              0xFFFF00FFu, 0xFFFFFFFFu, 0xFF808080u, 0xFFFF8000u, 0xFF8000FFu};

// A sine of its own period per curve with noise on top: nearly every sample
// lands on a pixel of its own, the worst case for drawing per sample.
static void _FillRings(int NumCurves) {
  GUI_Lock();
  APP_ClearVariables();
  for (int k = 0; k < NumCurves; k++) {
    char ac[32];
    snprintf(ac, sizeof(ac), "curve%d", k);
    FEED_AddVar(ac, 4, (k % 2) ? APP_TYPE_FLOAT : APP_TYPE_I32, _aColor[k % 10]);
  }
  FEED_BeginRun();
  GUI_Unlock();
  const U32 Chunk = 65536;
  const U32 RecSize = 4 + 4 * (U32)NumCurves;
  std::vector<U8> Bytes((size_t)Chunk * RecSize);
  U32 Seed = 12345;
  for (U32 i0 = 0; i0 < _NUM_RECORDS; i0 += Chunk) {
    U32 n = std::min(Chunk, _NUM_RECORDS - i0);
    for (U32 j = 0; j < n; j++) {
      U32 i = i0 + j;
      U8* p = &Bytes[(size_t)j * RecSize];
      U32 Ts = i * _PERIOD_US;
      memcpy(p, &Ts, 4);
      for (int k = 0; k < NumCurves; k++) {
        Seed = Seed * 1664525u + 1013904223u;
        double Noise = (double)(Seed >> 8) / (double)(1u << 24) - 0.5;
        double v = 1000 * sin(2 * M_PI * i / (2000.0 + 777 * k)) + 100 * Noise + 50 * k;
        if (k % 2) {
          float f = (float)v;
          memcpy(p + 4 + 4 * k, &f, 4);
        } else {
          I32 w = (I32)v;
          memcpy(p + 4 + 4 * k, &w, 4);
        }
      }
    }
    _APP_StoreRecords(n * RecSize, Bytes.data());
  }
}

static void _SetStyle(U32 DrawStyle) {
  GUI_Lock();
  for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
    c->pNode->pVar->DrawStyle = DrawStyle;
  }
  GUI_Unlock();
}

// Best and median of several paints of W (the graph, or a window holding
// it), in ms.
static void _Time(QWidget& G, double* pBest, double* pMedian) {
  QImage Img(G.size(), QImage::Format_RGB32);
  G.render(&Img); // the first paint also settles the automatic scaling
  std::vector<double> a;
  for (int r = 0; r < _NumPaints; r++) {
    auto t0 = std::chrono::steady_clock::now();
    G.render(&Img);
    a.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(a.begin(), a.end());
  *pBest = a[0];
  *pMedian = a[a.size() / 2];
}

int main(int argc, char** argv) {
  char acRuntime[] = "/tmp/ondara-graph-bench-XXXXXX";
  if (getenv("XDG_RUNTIME_DIR") == nullptr && mkdtemp(acRuntime)) {
    setenv("XDG_RUNTIME_DIR", acRuntime, 1);
  }
  QApplication App(argc, argv);
  // Optional: a number of curves, a style, "per-sample" for the drawing the
  // column drawing is held to (seconds per paint over full rings), a view
  // ("all", "zoomed", "window"; "every" for all three) and a number of
  // paints (many, so that a profile of the run is mostly paints, not the
  // filling of the rings).
  int OnlyCurves = argc > 1 ? atoi(argv[1]) : 0;
  const char* sOnlyStyle = argc > 2 && strcmp(argv[2], "all") != 0 ? argv[2] : NULL;
  bool PerSample = argc > 3 && strcmp(argv[3], "per-sample") == 0;
  const char* sOnlyView = argc > 4 && strcmp(argv[4], "every") != 0 ? argv[4] : NULL;
  if (argc > 5 && atoi(argv[5]) > 0) {
    _NumPaints = atoi(argv[5]);
  }
  // All samples in view: the smallest whole number of seconds per division
  // whose ten divisions hold the ring.
  const U32 AllTPD = ((APP_RING_LEN * _PERIOD_US / 10) / 1000000 + 1) * 1000000;
  printf("graph paint%s, 1000 x 800, %u samples per curve, ms per paint (best / median of %d)\n",
         PerSample ? " per sample" : "", APP_RING_LEN, _NumPaints);
  printf("%-7s %-7s %-22s %-18s %s\n", "curves", "style", "view", "ms", "aim");
  {
    // What every paint costs before the first curve: grid, axes, cursor.
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    double Best, Median;
    _Time(G, &Best, &Median);
    printf("%-7d %-7s %-22s %7.2f / %-8.2f\n", 0, "-", "grid only", Best, Median);
  }
  for (int NumCurves : {10, 50}) {
    if (OnlyCurves && NumCurves != OnlyCurves) {
      continue;
    }
    _FillRings(NumCurves);
    // The graph inside a window paints shifted to its place in the
    // window's image, as in the program.
    QWidget Window;
    Window.resize(1040, 850);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetAutoscroll(false);
    G.SetPerSampleDrawing(PerSample);
    for (U32 Style : {0u, 1u}) {
      if (sOnlyStyle && strcmp(sOnlyStyle, Style ? "points" : "lines") != 0) {
        continue;
      }
      _SetStyle(Style);
      struct {
        const char* sKey;
        const char* sView;
        U32 TPD;
        double Start;
        double Aim;
        bool InWindow;
      } aView[] = {{"all", "all in view", AllTPD, 0, NumCurves == 10 ? 33.0 : 100.0, false},
                   {"zoomed", "1 s/div at 500 s", 1000000, 500e6, 5.0, false},
                   {"window", "1 s/div, in a window", 1000000, 500e6, 5.0, true}};
      for (auto& v : aView) {
        if (sOnlyView && strcmp(sOnlyView, v.sKey) != 0) {
          continue;
        }
        G.SetTimePerDiv(v.TPD);
        G.SetViewStart(v.Start);
        G.setParent(v.InWindow ? &Window : nullptr);
        G.move(20, 40);
        double Best, Median;
        if (v.InWindow) {
          _Time(Window, &Best, &Median);
        } else {
          _Time(G, &Best, &Median);
        }
        printf("%-7d %-7s %-22s %7.2f / %-8.2f %5.0f %s\n", NumCurves, Style ? "points" : "lines",
               v.sView, Best, Median, v.Aim, Median < v.Aim ? "" : "(missed)");
        fflush(stdout);
      }
    }
  }
  GUI_Lock();
  APP_ClearVariables();
  GUI_Unlock();
  return 0;
}
