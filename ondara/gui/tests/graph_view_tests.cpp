// The graph widget drawing injected samples of known values: where the
// curve's pixels lie (computed here from the drawing formulas), values that
// cannot be drawn, 64-bit integers on the zero line, and the tooltip.
#include "app_private.h"
#include "graph_view.h"
#include "gui_logic.h"
#include "watch_table.h"

#include <QApplication>
#include <QDir>
#include <QStyleFactory>
#include <QtTest>
#include "qt_test_support.h"

#include <atomic>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <vector>

static SYMBOL_NODE* _Var(const char* sName, U32 Size, U32 Type, U32 Color) {
  SYMBOL_NODE* n = APP_NewNode();
  UTIL_CopyString(n->acName, sName, sizeof(n->acName));
  APP_SetFullName(n, sName);
  n->Size = Size;
  n->TypeId = Type;
  n->IsOwnedBySelection = 1;
  n->ShowInGraph = 1;
  n->Color = Color;
  n->YResolution = 1;
  APP_SelectSymbol(n);
  return n;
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

static void _Begin() {
  PRJ_TRIGGER Off = {};
  _APP_SetRunTrigger(&Off);
  _APP_CalcRecordLayout();
  _APP_AllocSampleBuffers();
  _APP_ClearSampleBuffers();
  _APP_SetFrozen(0);
}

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
    v->IsAutoConfig = 1; // a resolution the user chose: no automatic scaling
    v->YResolution = 10;
    v->YOffset = 0.5;
    v->DrawStyle = 1; // points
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
    f->IsAutoConfig = 1;
    f->DrawStyle = 1;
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
    q->IsAutoConfig = 1;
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
    QCOMPARE(v->YResolution, 500u);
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
    a->YResolution = 2000000;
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
    QCOMPARE(a->YOffset, 0.0);
    QCOMPARE(pTab->item(0, 11)->text(), QString("0"));
    pTab->item(0, 11)->setText("-2");
    QCOMPARE(a->YOffset, -2.0);
    pTab->item(0, 11)->setText("");
    QCOMPARE(a->YOffset, 0.0);
    a->YOffset = 0.004;
    T.Update();
    QCOMPARE(a->YOffset, 0.0);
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
