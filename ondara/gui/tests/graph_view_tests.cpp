// The graph widget drawing injected samples of known values: where the
// curve's pixels lie (computed here from the drawing formulas), values that
// cannot be drawn, 64-bit integers on the zero line, and the tooltip.
#include "app_private.h"
#include "bars.h"
#include "bars_logic.h"
#include "graph_view.h"
#include "gui_logic.h"
#include "watch_table.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPicture>
#include <QStyleFactory>
#include <QtTest>
#include "qt_test_support.h"
#include "sample_feed.h"

#include <atomic>
#include <functional>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

static SYMBOL_NODE* _Var(const char* sName, U32 Size, U32 Type, U32 Color) {
  return FEED_AddVar(sName, Size, Type, Color);
}

// Stores records {timestamp, one value per selected variable}.
static void _Store(const std::vector<std::vector<U64>>& aRow) {
  std::vector<U8> Bytes;
  for (const auto& Row : aRow) {
    U32 Ts = (U32)Row[0];
    Bytes.insert(Bytes.end(), (U8*)&Ts, (U8*)&Ts + 4);
    size_t i = 1;
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext, i++) {
      for (U32 k = 0; k < c->pNode->Size; k++)
        Bytes.push_back((U8)(Row[i] >> (8 * k)));
    }
  }
  _APP_StoreRecords((U32)Bytes.size(), Bytes.data());
}

// Stores N generated records in chunks: a timestamp and one value per
// selected variable, each of its variable's size.
static void _StoreGen(U32 N, const std::function<U32(U32)>& Ts,
                      const std::function<U64(U32, int)>& Value) {
  std::vector<U8> Bytes;
  const U32 Chunk = 65536;
  for (U32 i0 = 0; i0 < N; i0 += Chunk) {
    Bytes.clear();
    for (U32 i = i0; i < N && i < i0 + Chunk; i++) {
      U32 t = Ts(i);
      Bytes.insert(Bytes.end(), (U8*)&t, (U8*)&t + 4);
      int k = 0;
      for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext, k++) {
        U64 w = Value(i, k);
        for (U32 b = 0; b < c->pNode->Size; b++)
          Bytes.push_back((U8)(w >> (8 * b)));
      }
    }
    _APP_StoreRecords((U32)Bytes.size(), Bytes.data());
  }
}

static void _Begin() { FEED_BeginRun(); }

static void _Mouse(QWidget& W, QEvent::Type Type, QPoint Pos, Qt::MouseButtons Buttons) {
  Qt::MouseButton Button = Type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent e(Type, QPointF(Pos), W.mapToGlobal(QPointF(Pos)), Button, Buttons, Qt::NoModifier);
  QApplication::sendEvent(&W, &e);
}

// An untitled project for the time of a case: the graph follows the mouse
// only while a project is open.
struct OPEN_PROJECT {
  OPEN_PROJECT() { PRJ_Create(""); }
  ~OPEN_PROJECT() {
    PRJ_SetModified(0);
    PRJ_Close();
  }
};

static bool _IsRed(QRgb c) {
  return qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
}

static QImage _Shot(GraphWidget& G, const char* sName) {
  QImage Img = G.grab().toImage();
  QDir().mkpath(ONDARA_ARTEFACTS);
  Img.save(QString(ONDARA_ARTEFACTS) + "/" + sName + ".png");
  return Img;
}

// Rows of red pixels in one column.
static std::vector<int> _RedRows(const QImage& Img, int x) {
  std::vector<int> a;
  for (int y = 0; y < Img.height(); y++) {
    if (_IsRed(Img.pixel(x, y)))
      a.push_back(y);
  }
  return a;
}

// "" when two paints set the same pixels; otherwise how many differ and
// where the first lies, with both pictures kept as sName_reference and
// sName_drawn.
static QString _Differences(const QImage& Ref, const QImage& Img, const char* sName) {
  int NumDiffering = 0, FirstX = -1, FirstY = -1;
  for (int y = 0; y < Ref.height(); y++) {
    for (int x = 0; x < Ref.width(); x++) {
      if (Ref.pixel(x, y) != Img.pixel(x, y) && NumDiffering++ == 0) {
        FirstX = x;
        FirstY = y;
      }
    }
  }
  if (NumDiffering == 0) {
    return QString();
  }
  QDir().mkpath(ONDARA_ARTEFACTS);
  Ref.save(QString(ONDARA_ARTEFACTS) + "/" + sName + "_reference.png");
  Img.save(QString(ONDARA_ARTEFACTS) + "/" + sName + "_drawn.png");
  return QString("%1 pixels differ, first at %2,%3").arg(NumDiffering).arg(FirstX).arg(FirstY);
}

class GraphViewTest : public QObject {
  Q_OBJECT
private slots:
  void cleanup() {
    QCOMPARE(_NumQtWarnings.load(), 0);
    GUI_Lock();
    APP_ClearVariables();
    GUI_Unlock();
  }

  // Points of a fixed-resolution curve land on the pixels of the formulas:
  // x = (t - start) / (tpd / 100) + left margin, y = zero line - v / res * 100 - offset * 100.
  void curvePixelsFollowTheFormulas() {
    SYMBOL_NODE* v = _Var("ramp", 4, APP_TYPE_I32, 0xFFFF0000u);
    v->pVar->IsAutoConfig = 1; // a resolution the user chose: no automatic scaling
    v->pVar->YResolution = 10;
    v->pVar->YOffset = 0.5;
    v->pVar->DrawStyle = 1; // points
    _Begin();
    std::vector<std::vector<U64>> aRow;
    std::vector<int> aValue;
    for (U32 i = 0; i < 200; i++) {
      int Val = (int)(i % 7) * 10 - 30;
      aValue.push_back(Val);
      aRow.push_back({i * 40000u, (U64)(U32)Val});
    }
    _Store(aRow);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetAutoscroll(false);
    QImage Img = _Shot(G, "graph_points");
    // At 1 s/div one pixel is 10,000 us: each sample has a column of its
    // own. The curve stops two samples short of the newest and draws each
    // point when the next one comes, so points 0 .. 195 are drawn.
    // (columns 0 to 5 hold the offset marker)
    for (int i = 2; i < 196; i++) {
      int x = (int)(i * 40000 / 10000);
      int y = 400 - (int)trunc(aValue[i] / 10.0 * 100) - 50;
      std::vector<int> Rows = _RedRows(Img, x);
      QVERIFY2(!Rows.empty(), qPrintable(QString("no red in column %1").arg(x)));
      for (int r : Rows) {
        QVERIFY2(abs(r - y) <= 1,
                 qPrintable(QString("column %1 row %2, expected %3").arg(x).arg(r).arg(y)));
      }
    }
    // nothing right of the last drawn point
    QVERIFY(_RedRows(Img, 196 * 4 + 1).empty());
  }

  // Not-a-number, infinite and huge values are left out; the rest is drawn.
  void valuesThatCannotBeDrawnAreLeftOut() {
    SYMBOL_NODE* f = _Var("f", 4, APP_TYPE_FLOAT, 0xFFFF0000u);
    f->pVar->IsAutoConfig = 1;
    f->pVar->DrawStyle = 1;
    _Begin();
    const float aBad[] = {NAN, INFINITY, -INFINITY, 3e38f};
    std::vector<std::vector<U64>> aRow;
    for (U32 i = 0; i < 100; i++) {
      float Val = (i % 2) ? aBad[(i / 2) % 4] : 1.0f;
      U32 u;
      memcpy(&u, &Val, 4);
      aRow.push_back({i * 100000u, u});
    }
    _Store(aRow);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetAutoscroll(false);
    QImage Img = _Shot(G, "graph_nan");
    // value 1 at 1/div: one division above the zero line
    for (int x = 20; x < 960; x += 20)
      QVERIFY(!_RedRows(Img, x).empty());
    for (int x = 6; x < 1000; x++) {
      for (int r : _RedRows(Img, x)) {
        QVERIFY2(abs(r - 300) <= 1, qPrintable(QString("stray red at %1,%2").arg(x).arg(r)));
      }
    }
  }

  void sixtyFourBitIntegersOnTheZeroLine() {
    SYMBOL_NODE* q = _Var("q", 8, APP_TYPE_I64, 0xFFFF0000u);
    q->pVar->IsAutoConfig = 1;
    _Begin();
    std::vector<std::vector<U64>> aRow;
    for (U32 i = 0; i < 50; i++)
      aRow.push_back({i * 100000u, 0x7FFFFFFFFFFFFFFFull - i});
    _Store(aRow);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetAutoscroll(false);
    QImage Img = _Shot(G, "graph_i64");
    int NumRed = 0;
    for (int x = 6; x < 1000; x++) {
      for (int r : _RedRows(Img, x)) {
        QVERIFY(abs(r - 400) <= 1);
        NumRed++;
      }
    }
    QVERIFY(NumRed > 0);
  }

  // Automatic scaling raises the resolution through 1-2-5 until the largest
  // magnitude fits in half the height.
  void automaticScalingSteps() {
    SYMBOL_NODE* v = _Var("v", 4, APP_TYPE_I32, 0xFFFF0000u);
    _Begin();
    std::vector<std::vector<U64>> aRow;
    for (U32 i = 0; i < 10; i++)
      aRow.push_back({i * 1000u, (U64)(U32)(i * 100)});
    _Store(aRow);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.grab();
    // max 900 over 8 divisions: 2 * 900 / 8 = 225 -> 500
    QCOMPARE(v->pVar->YResolution, 500u);
  }

  void toolTipTexts() {
    SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    SYMBOL_NODE* b = _Var("b", 1, APP_TYPE_BOOL, 0xFF0000FFu);
    (void)a;
    (void)b;
    _Begin();
    std::vector<std::vector<U64>> aRow;
    for (U32 i = 0; i < 100; i++)
      aRow.push_back({i * 100000u, (U64)(U32)(i * 3), i % 2});
    _Store(aRow);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetAutoscroll(false);
    G.SetCursorX(50); // 0.5 s at 1 s/div: sample 5
    QCOMPARE(G.GetSampleIndexAtCursor(), 5);
    QCOMPARE(G.GetToolTipText(), QString("a: 15\nb: true"));
    G.SetCursorX(999); // 9.99 s, beyond the newest sample at 9.9 s
    QCOMPARE(G.GetSampleIndexAtCursor(), -1);
    QCOMPARE(G.GetToolTipText(), QString());
  }

  // The watch table: values at the cursor, "N/A" beyond the newest sample
  // with the statistics kept, and the Y offset edits.
  void watchTableValuesAndOffsetEdits() {
    SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    a->pVar->YResolution = 2000000;
    _Begin();
    std::vector<std::vector<U64>> aRow;
    for (U32 i = 0; i < 100; i++)
      aRow.push_back({i * 100000u, (U64)(U32)(i * 3)});
    _Store(aRow);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetAutoscroll(false);
    G.SetCursorX(50);
    TableWidget T(nullptr, &G);
    T.Update();
    QTableWidget* pTab = T.GetTable();
    QCOMPARE(pTab->rowCount(), 2);
    QCOMPARE(pTab->item(0, 2)->text(), QString("a"));
    QCOMPARE(pTab->item(0, 6)->text(), QString("15"));
    QCOMPARE(pTab->item(0, 8)->text(), QString("297"));
    QCOMPARE(pTab->item(0, 10)->text(), QString("2M/div"));
    G.SetCursorX(999);
    T.Update();
    QCOMPARE(pTab->item(0, 6)->text(), QString("N/A"));
    QCOMPARE(pTab->item(0, 8)->text(), QString("297"));
    pTab->item(0, 11)->setText("1.5");
    QCOMPARE(a->pVar->YOffset, 0.0);
    QCOMPARE(pTab->item(0, 11)->text(), QString("0"));
    pTab->item(0, 11)->setText("-2");
    QCOMPARE(a->pVar->YOffset, -2.0);
    pTab->item(0, 11)->setText("");
    QCOMPARE(a->pVar->YOffset, 0.0);
    a->pVar->YOffset = 0.004;
    T.Update();
    QCOMPARE(a->pVar->YOffset, 0.0);
  }

  // Drawing by pixel columns sets exactly the pixels of drawing sample by
  // sample: dense and sparse columns, lines and points, a highlighted
  // (wider) curve, a translucent one, gaps from values that cannot be drawn,
  // offsets that move a curve off the area or out of range, lines cut by the
  // widget's edge, swings between rows near both ends of the int range, a
  // wrapped ring and timestamps that step back.
  void columnDrawingSetsThePixelsOfPerSampleDrawing() {
    enum { SINE, STEPS, RAMP, SINE_WITH_BAD, TENTHS, JUMPS_AT_BAD, FAR_SWINGS };
    struct CURVE {
      U32 Type, Size, Style;
      int Wave;
      U32 Color;
      double YOffset;
      U32 YRes; // 0: automatic scaling
      bool Highlighted;
    };
    struct CASE {
      const char* sName;
      U32 NumRecords, PeriodUs;
      bool StepsBack;
      std::vector<std::pair<U32, double>> aView; // time per division, view start
      std::vector<CURVE> aCurve;
    };
    const U32 RED = 0xFFFF0000u, GREEN = 0xFF00FF00u, BLUE = 0xFF4040FFu, YELLOW = 0xFFFFFF00u;
    // clang-format off
    const CASE aCase[] = {
        {"dense columns", 200000, 50, false,
         {{1000000, 0}, {200000, 3.3e6}, {5000000, 0}},
         {{APP_TYPE_I32, 4, 0, SINE, RED, 0, 0, false},
          {APP_TYPE_FLOAT, 4, 1, SINE_WITH_BAD, GREEN, 1.5, 0, false},
          {APP_TYPE_I16, 2, 0, STEPS, BLUE, -2, 0, true},
          {APP_TYPE_U8, 1, 1, RAMP, YELLOW, 0, 2, false}}},
        {"sparse columns", 20000, 1000, false,
         {{100000, 2.5e6}, {20000, 1e7}, {1000, 1.9e7}, {10000000, 0}},
         {{APP_TYPE_DOUBLE, 8, 0, SINE_WITH_BAD, RED, 0, 0, false},
          {APP_TYPE_I8, 1, 1, SINE, GREEN, 0, 0, true},
          {APP_TYPE_U16, 2, 1, STEPS, BLUE, 0, 0, false},
          {APP_TYPE_I32, 4, 0, RAMP, YELLOW, 0.37, 5, false},
          {APP_TYPE_I32, 4, 0, FAR_SWINGS, 0xFFFF8000u, 0, 1, false}}},
        {"offsets", 50000, 100, false,
         {{500000, 0}, {50000, 1e6}},
         {{APP_TYPE_I32, 4, 0, SINE, RED, 3.5, 10, false},
          {APP_TYPE_I32, 4, 1, SINE, GREEN, -3.5, 10, false},
          {APP_TYPE_I32, 4, 0, SINE, BLUE, 1e12, 10, false},
          {APP_TYPE_FLOAT, 4, 0, SINE_WITH_BAD, YELLOW, 0, 1, false},
          {APP_TYPE_I32, 4, 0, STEPS, 0x80FF00FFu, 0, 0, false}}},
        {"wrapped ring", APP_RING_LEN + 54321, 10, false,
         {{1000000, 0}, {50000, 5e6}},
         {{APP_TYPE_FLOAT, 4, 0, SINE_WITH_BAD, RED, 0, 0, false},
          {APP_TYPE_I32, 4, 1, SINE, GREEN, 0, 0, false}}},
        // v / res * 100 lands next to whole numbers, where its rounding
        // decides the row
        {"values on row boundaries", 100000, 100, false,
         {{1000000, 0}, {20000, 3e6}},
         {{APP_TYPE_DOUBLE, 8, 1, TENTHS, RED, 0, 5, false},
          {APP_TYPE_FLOAT, 4, 1, TENTHS, GREEN, 0.5, 2, false},
          {APP_TYPE_DOUBLE, 8, 0, TENTHS, BLUE, -1, 50, false}}},
        // a break's point and the line after it share pixel columns but lie
        // far apart in them; the curves run past the widget's top and bottom
        {"far jumps at breaks", 20000, 100, false,
         {{4000, 5e5}, {10000, 3e5}, {200000, 0}},
         {{APP_TYPE_FLOAT, 4, 0, JUMPS_AT_BAD, RED, 0, 0, false},
          {APP_TYPE_DOUBLE, 8, 0, JUMPS_AT_BAD, GREEN, 0.5, 0, true}}},
        {"timestamps stepping back", 100000, 100, true,
         {{1000000, 0}, {20000, 4e6}},
         {{APP_TYPE_I32, 4, 0, SINE, RED, 0, 0, false},
          {APP_TYPE_FLOAT, 4, 1, SINE_WITH_BAD, GREEN, 0, 0, false}}},
    };
    // clang-format on
    for (const CASE& c : aCase) {
      GUI_Lock();
      APP_ClearVariables();
      std::vector<SYMBOL_NODE*> aNode;
      for (const CURVE& v : c.aCurve) {
        SYMBOL_NODE* n = _Var("v", v.Size, v.Type, v.Color);
        n->pVar->DrawStyle = v.Style;
        n->pVar->YOffset = v.YOffset;
        n->pVar->IsAutoConfig = v.YRes != 0;
        n->pVar->YResolution = v.YRes ? v.YRes : 1;
        aNode.push_back(n);
      }
      _Begin();
      GUI_Unlock();
      // Timestamps stepping back: every 97th sample lies 150 us before its
      // predecessor.
      auto Ts = [&](U32 i) { return i * c.PeriodUs - ((c.StepsBack && i % 97 == 0) ? 150 : 0); };
      U32 Seed = 1;
      auto Value = [&](U32 i, int k) -> U64 {
        const CURVE& v = c.aCurve[k];
        Seed = Seed * 1664525u + 1013904223u;
        double Noise = (double)(Seed >> 8) / (1 << 24) - 0.5;
        double d = 0;
        switch (v.Wave) {
        case SINE:
        case SINE_WITH_BAD:
          d = 100 * sin(i / (300.0 + 50 * k)) + 20 * Noise;
          break;
        case STEPS:
          d = ((i / 700) % 5) * 30 - 60;
          break;
        case RAMP:
          d = i % 250;
          break;
        case TENTHS:
          d = ((int)((i * 7919u) % 1601) - 800) * 0.05 * (k + 1);
          break;
        case JUMPS_AT_BAD:
          d = i % (23 + 4 * k) == 0 ? NAN : ((i / (23 + 4 * k)) % 2 ? 80 : -80) + 5 * Noise;
          break;
        case FAR_SWINGS: // rows of about -2.1e9 and +2.1e9 at 1 per division
          d = i % 2 ? 21000000 : -21000000;
          break;
        }
        if (v.Wave == SINE_WITH_BAD && i % 401 < 3) {
          const double aBad[] = {NAN, INFINITY, -1e300};
          d = aBad[i % 401];
        }
        if (v.Type == APP_TYPE_FLOAT) {
          float f = (float)d;
          U32 u;
          memcpy(&u, &f, 4);
          return u;
        }
        if (v.Type == APP_TYPE_DOUBLE) {
          U64 u;
          memcpy(&u, &d, 8);
          return u;
        }
        return (U64)(I64)(isfinite(d) ? d : 0);
      };
      _StoreGen(c.NumRecords, Ts, Value);
      for (size_t k = 0; k < c.aCurve.size(); k++) {
        if (c.aCurve[k].Highlighted)
          APP_HighlightSymbol(aNode[k]);
      }
      for (const auto& View : c.aView) {
        QWidget Window; // outlives G, which it holds for a while
        GraphWidget G(nullptr);
        G.resize(1000, 800);
        G.SetAutoscroll(false);
        G.SetTimePerDiv(View.first);
        G.SetViewStart(View.second);
        G.grab(); // settles the automatic scaling
        G.SetPerSampleDrawing(true);
        QImage Ref = G.grab().toImage();
        G.SetPerSampleDrawing(false);
        QImage Img = G.grab().toImage();
        QString sWhere =
            QString("%1 at %2 us/div from %3 us").arg(c.sName).arg(View.first).arg(View.second);
        int NumCurvePixels = 0;
        for (int y = 0; y < Ref.height(); y++) {
          for (int x = 0; x < Ref.width(); x++) {
            QRgb a = Ref.pixel(x, y);
            for (const CURVE& v : c.aCurve)
              NumCurvePixels += (a | 0xFF000000u) == (v.Color | 0xFF000000u);
          }
        }
        QString sDiff = _Differences(Ref, Img, "columns");
        QVERIFY2(sDiff.isEmpty(), qPrintable(sWhere + ": " + sDiff));
        // Inside a window, the graph paints shifted to its place in the
        // window's image.
        G.setParent(&Window);
        G.move(13, 29);
        Window.resize(1030, 840);
        G.SetPerSampleDrawing(true);
        Ref = Window.grab().toImage();
        G.SetPerSampleDrawing(false);
        Img = Window.grab().toImage();
        sDiff = _Differences(Ref, Img, "columns_in_window");
        QVERIFY2(sDiff.isEmpty(), qPrintable(sWhere + " in a window: " + sDiff));
        G.setParent(nullptr);
        QVERIFY2(NumCurvePixels > 500, qPrintable(sWhere + ": too few curve pixels to compare"));
      }
    }
  }

  // The column drawing keeps the curves' order however many it draws in one
  // paint: four crossing curves drawn over and over (more times than one
  // layer of colours holds) onto an image, and drawn once onto an image
  // shifted by whole pixels (clipped to the graph's area as a widget inside
  // a window is, and not: then the painter reaches past the area), and through
  // a recording played back onto one (a device the pen's rectangles were
  // not learnt on); all samples in view and zoomed in so far that lines are
  // stroked between far columns.
  void columnDrawingKeepsTheCurvesOrder() {
    const U32 aColor[] = {0xFFFF0000u, 0xFF00FF00u, 0xFF4040FFu, 0xFFFFFF00u};
    GUI_Lock();
    APP_ClearVariables();
    std::vector<SYMBOL_NODE*> aNode;
    for (int k = 0; k < 4; k++) {
      SYMBOL_NODE* n = _Var("v", 4, APP_TYPE_I32, aColor[k]);
      n->pVar->DrawStyle = k == 1 ? 1 : 0;
      n->pVar->IsAutoConfig = 1;
      n->pVar->YResolution = 50;
      aNode.push_back(n);
    }
    _Begin();
    GUI_Unlock();
    _StoreGen(
        4000, [](U32 i) { return i * 1000; },
        [](U32 i, int k) { return (U64)(I64)(150 * sin(i / (40.0 + 7 * k)) + 10 * (i % 7)); });
    GRAPH_GEOMETRY Geo;
    GRAPH_CalcGeometry(1000, 800, &Geo);
    const struct {
      const char* sDevice;
      bool IsRecorded;
      QPoint Shift;
      bool IsClipped;
      size_t NumCurves;
      U32 TimePerDiv;
      double ViewStart;
    } aCase[] = {
        {"image", false, {0, 0}, false, 4, 500000, 0},
        {"image", false, {0, 0}, false, 300, 500000, 0},
        {"image", false, {0, 0}, false, 300, 20000, 1e6},
        {"shifted clipped image", false, {37, 21}, true, 4, 500000, 0},
        {"shifted clipped image", false, {37, 21}, true, 4, 20000, 1e6},
        {"shifted image", false, {37, 21}, false, 4, 500000, 0},
        {"recording", true, {0, 0}, false, 4, 500000, 0},
        {"recording", true, {0, 0}, false, 4, 20000, 1e6},
    };
    for (const auto& c : aCase) {
      GUI_Lock();
      U32 First, LastHi;
      GRAPH_FindRange(APP_GetTimestamp, APP_GetNumSamples(), c.ViewStart,
                      c.ViewStart + GRAPH_GetSpan(&Geo, c.TimePerDiv), &First, &LastHi);
      GRAPH_CURVE_VIEW View = {&Geo, c.ViewStart, (double)c.TimePerDiv, First,
                               LastHi > 0 ? LastHi - 1 : 0};
      // Not a cycle of four: the same colour is not drawn again at the
      // same place in the next layer.
      std::vector<const SYMBOL_NODE*> apNode;
      for (size_t k = 0; k < c.NumCurves; k++)
        apNode.push_back(aNode[(k + k / 7) % 4]);
      auto Paint = [&](bool IsPerSample) {
        QImage Img(1000 + c.Shift.x(), 800 + c.Shift.y(), QImage::Format_RGB32);
        Img.fill(Qt::black);
        QPicture Recording;
        QPainter P;
        if (c.IsRecorded) {
          P.begin(&Recording);
        } else {
          P.begin(&Img);
        }
        P.translate(c.Shift);
        if (c.IsClipped)
          P.setClipRect(0, 0, 1000, 800);
        if (IsPerSample) {
          for (const SYMBOL_NODE* pNode : apNode) {
            GRAPH_SetCurvePen(P, pNode);
            GRAPH_DrawCurvePerSample(P, pNode, &View);
          }
        } else {
          GRAPH_COLUMN_DRAWER D;
          D.Prepare(&View);
          D.DrawCurves(P, apNode);
        }
        P.end();
        if (c.IsRecorded) {
          QPainter R(&Img);
          R.drawPicture(0, 0, Recording);
        }
        // Beyond the graph's area the column drawing leaves out what a
        // widget would not show.
        return Img.copy(QRect(c.Shift, QSize(1000, 800)));
      };
      QImage Ref = Paint(true);
      QImage Img = Paint(false);
      GUI_Unlock();
      QString sWhere = QString("%1 curves onto %2 at %3 us/div")
                           .arg(c.NumCurves)
                           .arg(c.sDevice)
                           .arg(c.TimePerDiv);
      std::vector<int> aNumOfColor(4, 0);
      for (int y = 0; y < Ref.height(); y++) {
        for (int x = 0; x < Ref.width(); x++) {
          for (int k = 0; k < 4; k++)
            aNumOfColor[k] += Ref.pixel(x, y) == aColor[k];
        }
      }
      QString sDiff = _Differences(Ref, Img, "order");
      QVERIFY2(sDiff.isEmpty(), qPrintable(sWhere + ": " + sDiff));
      for (int k = 0; k < 4; k++)
        QVERIFY2(aNumOfColor[k] > 200, qPrintable(sWhere + ": a curve is hidden or missing"));
    }
  }

  // The wheel walks the tool bar's zoom list, one entry per notch, and stays
  // at either end.
  void wheelWalksTheZoomList() {
    TriggerWidget T(nullptr);
    ToolBar B(nullptr, &T);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    B.SetGraph(&G);
    QComboBox* pZoom = B.GetZoomBox();
    QCOMPARE(pZoom->currentIndex(), TOOLBAR_DEFAULT_ZOOM);
    const struct {
      int Delta, Notches, Index;
      int TimePerDiv;
    } aStep[] = {
        {120, 1, TOOLBAR_DEFAULT_ZOOM - 1, 500000},
        {-120, 1, TOOLBAR_DEFAULT_ZOOM, 1000000},
        {120, TOOLBAR_DEFAULT_ZOOM, 0, 1},
        {120, 1, 0, 1}, // the finest entry stays
        {-120, TOOLBAR_NUM_ZOOM - 1, TOOLBAR_NUM_ZOOM - 1, 500000000},
        {-120, 1, TOOLBAR_NUM_ZOOM - 1, 500000000}, // the coarsest entry stays
        {-15, 1, TOOLBAR_NUM_ZOOM - 1, 500000000},
        {15, 1, TOOLBAR_NUM_ZOOM - 2, 200000000}, // a fine wheel's step counts too
    };
    for (const auto& s : aStep) {
      for (int i = 0; i < s.Notches; i++) {
        QPointF Pos(500, 300);
        QWheelEvent e(Pos, G.mapToGlobal(Pos), QPoint(), QPoint(0, s.Delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&G, &e);
      }
      QCOMPARE(pZoom->currentIndex(), s.Index);
      QCOMPARE(G.GetTimePerDiv(), s.TimePerDiv);
    }
  }

  // Dragging an offset marker: from the top edge into the area the offset
  // becomes H / 200 at once, from the bottom edge minus the divisions below
  // the zero line, at the left edge it follows the mouse by 1/100 per pixel.
  // The cursor stays, the variable stays highlighted after the release.
  void markerDrag() {
    OPEN_PROJECT Project;
    const struct {
      double Offset;
      QPoint Press, Move;
      double Expected;
    } aCase[] = {
        // 1000 x 850: top margin 25, zero line at 425
        {10, {5, 2}, {5, 200}, 850 / 200},
        {10, {5, 2}, {5, 20}, 10 + (2 - 20) / 100.0}, // still above the area
        {-10, {5, 848}, {5, 600}, -4},
        {0, {2, 427}, {2, 377}, 0.5},
        {1.5, {3, 275}, {3, 300}, 1.25},
    };
    for (const auto& c : aCase) {
      SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
      a->pVar->YOffset = c.Offset;
      GraphWidget G(nullptr);
      G.resize(1000, 850);
      G.grab();
      G.SetCursorX(300);
      _Mouse(G, QEvent::MouseButtonPress, c.Press, Qt::LeftButton);
      QVERIFY(a->pVar->IsHighlighted);
      _Mouse(G, QEvent::MouseMove, c.Move, Qt::LeftButton);
      _Mouse(G, QEvent::MouseButtonRelease, c.Move, Qt::NoButton);
      QCOMPARE(a->pVar->YOffset, c.Expected);
      QCOMPARE(G.GetCursorX(), 300);
      QVERIFY(a->pVar->IsHighlighted);
      // released: moving no longer drags
      _Mouse(G, QEvent::MouseMove, c.Move + QPoint(0, 50), Qt::NoButton);
      QCOMPARE(a->pVar->YOffset, c.Expected);
      GUI_Lock();
      APP_ClearVariables();
      GUI_Unlock();
    }
  }

  // The tooltip's value for each kind of variable, "N/A" for a variable
  // without a sample at that index, and a line per selected variable.
  void toolTipValueTexts() {
    const struct {
      U32 Type, Size;
      U64 Raw;
      const char* sText;
    } aCase[] = {
        {APP_TYPE_BOOL, 1, 0, "false"},
        {APP_TYPE_BOOL, 1, 2, "true"},
        {APP_TYPE_U8, 1, 255, "255"},
        {APP_TYPE_I8, 1, 0xFF, "-1"},
        {APP_TYPE_I16, 2, 0x8000, "-32768"},
        {APP_TYPE_U32, 4, 4000000000u, "4e+09"},
        {APP_TYPE_I32, 4, 1234567, "1.23457e+06"},
        {APP_TYPE_FLOAT, 4, 0x3DCCCCCDu, "0.1"}, // 0.1f
        {APP_TYPE_DOUBLE, 8, 0xC004000000000000ull, "-2.5"},
        {APP_TYPE_I64, 8, 0x7FFFFFFFFFFFFFFFull, "0"},
    };
    for (const auto& c : aCase) {
      _Var("v", c.Size, c.Type, 0xFFFF0000u);
      _Begin();
      std::vector<std::vector<U64>> aRow;
      for (U32 i = 0; i < 20; i++)
        aRow.push_back({i * 100000u, c.Raw});
      _Store(aRow);
      GraphWidget G(nullptr);
      G.resize(1000, 800);
      G.SetAutoscroll(false);
      G.SetCursorX(50);
      QCOMPARE(G.GetToolTipText(), QString("v: ") + c.sText);
      GUI_Lock();
      APP_ClearVariables();
      GUI_Unlock();
    }
    // d: data; b: selected after the rings were made (no ring: N/A);
    // c: no data yet (its entry is empty)
    _Var("d", 4, APP_TYPE_I32, 0xFF00FF00u);
    _Begin();
    std::vector<std::vector<U64>> aRow;
    for (U32 i = 0; i < 20; i++)
      aRow.push_back({i * 100000u, 100 + i});
    _Store(aRow);
    SYMBOL_NODE* b = _Var("b", 4, APP_TYPE_I32, 0xFF0000FFu);
    b->pVar->HasData = 1;
    _Var("c", 4, APP_TYPE_I32, 0xFFFFFF00u);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetAutoscroll(false);
    G.SetCursorX(50);
    QCOMPARE(G.GetToolTipText(), QString("d: 105\nb: N/A\n"));
  }

  // The label above the graph shows the time under the cursor as the mouse
  // moves.
  void cursorLabelFollowsTheMouse() {
    OPEN_PROJECT Project;
    GraphContainer C(nullptr);
    C.resize(1000, 900);
    C.show();
    QVERIFY(QTest::qWaitForWindowExposed(&C));
    GraphWidget* G = C.GetGraph();
    QCOMPARE(G->width(), 1000);
    // clang-format off
    const struct {
      U32 TimePerDiv;
      double ViewStart;
      int x;
      const char* sLabel;
    } aCase[] = {
        {1000000, 0, 50, "0.500 s"},
        {1000000, 1234000, 0, "1.234 s"},
        {500000, 345, 400, "2000.345 ms"},
        {1000, 5123, 0, "0005.123 ms"},
        {10000, 0, 1000, "0100.000 ms"},
    };
    // clang-format on
    for (const auto& c : aCase) {
      G->SetTimePerDiv(c.TimePerDiv);
      G->SetViewStart(c.ViewStart);
      _Mouse(*G, QEvent::MouseMove, QPoint(c.x, 100), Qt::NoButton);
      QCOMPARE(C.GetCursorLabel()->text(), QString(c.sLabel));
    }
  }

  // At 30 frames per second a burst of update requests repaints at most once
  // per 33,333 us, and the requests dropped at the end of the burst still
  // bring one repaint after the last of them.
  void repaintsAreCappedAtTheFrameRate() {
    struct PAINT_LOG : QObject {
      QElapsedTimer Clock;
      std::vector<qint64> aUs;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint)
          aUs.push_back(Clock.nsecsElapsed() / 1000);
        return false;
      }
    } Log;
    Log.Clock.start();
    U32 OldFPS = APP_GetTargetFPS();
    APP_SetTargetFPS(30);
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.show();
    QVERIFY(QTest::qWaitForWindowExposed(&G));
    G.installEventFilter(&Log);
    qint64 t0 = Log.Clock.nsecsElapsed() / 1000;
    qint64 tLast = t0;
    while (tLast - t0 < 300000) {
      emit G.UpdateRequest();
      tLast = Log.Clock.nsecsElapsed() / 1000;
      QTest::qWait(2);
    }
    // the repaint that follows the last request
    QTRY_VERIFY_WITH_TIMEOUT(!Log.aUs.empty() && Log.aUs.back() >= tLast, 10000);
    qint64 tEnd = Log.aUs.back();
    int NumPaints = 0;
    for (qint64 t : Log.aUs)
      NumPaints += t >= t0;
    // one at the first request, then at most one per period begun
    QVERIFY2(NumPaints <= (tEnd - t0) / 33333 + 2,
             qPrintable(QString("%1 paints in %2 us").arg(NumPaints).arg(tEnd - t0)));
    QVERIFY(NumPaints >= 2);
    G.removeEventFilter(&Log);
    APP_SetTargetFPS(OldFPS);
  }

  // The keys move the view by a tenth of the span (Right past the newest
  // sample, Left not below 0), Home to the start, End to the newest sample
  // less a span or 0; each ends autoscroll.
  void keysMoveTheView() {
    const struct {
      U32 NumSamples;
      double Start;
      Qt::Key Key;
      double Expected;
    } aCase[] = {
        // 1 s/div, a span of 10 s; samples every 100 ms
        {100, 0, Qt::Key_Right, 1e6},      {100, 9e6, Qt::Key_Right, 10e6},
        {100, 1.5e6, Qt::Key_Left, 0.5e6}, {100, 0.5e6, Qt::Key_Left, 0},
        {100, 7e6, Qt::Key_Home, 0},       {100, 3e6, Qt::Key_End, 0},
        {1000, 3e6, Qt::Key_End, 89.9e6},  {1000, 95e6, Qt::Key_End, 89.9e6},
    };
    for (const auto& c : aCase) {
      _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
      _Begin();
      std::vector<std::vector<U64>> aRow;
      for (U32 i = 0; i < c.NumSamples; i++)
        aRow.push_back({i * 100000u, i});
      _Store(aRow);
      GraphWidget G(nullptr);
      G.resize(1000, 800);
      G.SetAutoscroll(false); // no paint moves the view meanwhile
      G.show();
      G.activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(&G));
      G.SetViewStart(c.Start);
      G.SetAutoscroll(true);
      QSignalSpy Cleared(&G, &GraphWidget::AutoscrollCleared);
      QTest::keyClick(&G, c.Key);
      QCOMPARE(G.GetViewStart(), c.Expected);
      QCOMPARE(Cleared.count(), 1);
      QVERIFY(!G.GetAutoscroll());
      GUI_Lock();
      APP_ClearVariables();
      GUI_Unlock();
    }
  }

  // With no variable the grid, axes and cursor are drawn, no curve.
  void emptyGraphDrawsGridOnly() {
    GraphWidget G(nullptr);
    G.resize(1000, 800);
    G.SetCursorX(300);
    QImage Img = _Shot(G, "graph_empty");
    QCOMPARE(QColor(Img.pixel(300, 200)), QColor(255, 165, 0));
    QCOMPARE(QColor(Img.pixel(250, 400)), QColor(192, 192, 192));
    for (int x = 0; x < 1000; x += 7)
      QVERIFY(_RedRows(Img, x).empty());
  }
};

int main(int argc, char** argv) {
  return RunQtTest<GraphViewTest>(argc, argv);
}

#include "graph_view_tests.moc"
