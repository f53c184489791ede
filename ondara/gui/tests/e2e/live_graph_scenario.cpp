/*
 * Scenario "graph": the program started with a project as its argument,
 * sampling the firmware's ramp (first, red) and counter (blue), selected
 * through the core. What the window shows is checked against the rings:
 * the curve moves while sampling, ramp's pixels lie between the rows of its
 * smallest and largest sample at the resolution automatic scaling picks,
 * the watch table's minimum and maximum are those samples, the status bar's
 * rate follows the period, after F9 the last repaint request is answered by
 * a frame that draws the ring up to its end and is what the screen shows
 * and the rate reads 0. Then a trigger set in the trigger bar goes through
 * Tools > Options (a new session without variables): the bar names the
 * trigger's variable as not sampled, F5 with another variable is refused
 * with a box naming it, and with the variable selected again the run
 * starts at its edge. The close asks to save the modified project.
 */
#include "live_driver.h"
#include "live_support.h"

#include "main_window.h"
#include "new_project_dialog.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextDocument>
#include <QtTest>

#include <math.h>

using namespace live;

namespace {

// Ramp's samples in the ring, as the firmware wrote them (floats).
struct RingRange {
  U32 N = 0;
  double Min = 0, Max = 0;
};

RingRange _RampRange(SYMBOL_NODE* pRamp) {
  RingRange r;
  GUI_Lock();
  r.N = APP_GetNumSamples();
  for (U32 i = 0; i < r.N; i++) {
    const U64* p = APP_GetSample(pRamp, i);
    float v;
    memcpy(&v, p, sizeof(v));
    if (i == 0 || v < r.Min)
      r.Min = v;
    if (i == 0 || v > r.Max)
      r.Max = v;
  }
  GUI_Unlock();
  return r;
}

// The 1-2-5 value automatic scaling settles on for a value per division.
U32 _AutoResolution(double Max, double Min, int H) {
  double m = 2 * fmax(Max, fabs(Min)) / (H / 100);
  U32 Res = 1;
  while ((U32)m > Res) {
    U32 Decade = 1;
    while (Res / Decade >= 10)
      Decade *= 10;
    U32 Lead = Res / Decade;
    Res = Lead == 1 ? 2 * Decade : Lead == 2 ? 5 * Decade : 10 * Decade;
  }
  return Res;
}

void _Run() {
  MainWindow* w = Window();
  if (!OpenedByArgument(w)) {
    return;
  }
  Shot(w, "opened");
  SelectThroughCore({"ramp", "counter"});
  QTableWidget* pTable = w->GetWatchArea()->GetTable();
  WaitUntil([&]() { return pTable->rowCount() == 3; }, 30000, "two rows in the watch table");
  SYMBOL_NODE* pRamp = Selected(0);
  if (!Check(pRamp && strcmp(pRamp->sFullName, "ramp") == 0, "ramp is the first variable")) {
    return;
  }
  Check(pRamp->pVar->Color == 0xFFFF0000u,
        QString("ramp is red (%1)").arg(pRamp->pVar->Color, 8, 16));
  Check(Selected(1) && Selected(1)->pVar->Color == 0xFF0000FFu, "counter is blue");
  Shot(w, "selected");

  GraphWidget* pGraph = w->GetGraphArea()->GetGraph();
  PaintLog Log(pGraph);
  QTest::keyClick(w, Qt::Key_F5);
  if (!WaitUntil([]() { return APP_IsSampling() && APP_GetNumSamples() > 300; }, 120000,
                 "sampling after F5")) {
    return;
  }
  Shot(w, "sampling");

  // Two shots, the second once the red curve has moved: red is in both.
  int Paints = pGraph->GetNumPaints();
  WaitUntil([&]() { return pGraph->GetNumPaints() > Paints + 2; }, 30000,
            "repaints while sampling");
  QImage A = Shot(pGraph, "graph-a");
  auto RedMoved = [&A](const QImage& B) {
    QSet<quint64> SetA;
    for (const QPoint& p : RedPixels(A, 6).aPoint)
      SetA.insert(((quint64)p.x() << 32) | (quint32)p.y());
    for (const QPoint& p : RedPixels(B, 6).aPoint)
      if (!SetA.contains(((quint64)p.x() << 32) | (quint32)p.y()))
        return true;
    return false;
  };
  WaitUntil(
      [&]() {
        return RedMoved(pGraph->grab().toImage().convertToFormat(QImage::Format_RGB32));
      },
      60000, "the red curve to move while sampling");
  QImage B = Shot(pGraph, "graph-b");
  Check(A != B, "the graph area changed while sampling");
  PixelSet RedA = RedPixels(A, 6), RedB = RedPixels(B, 6);
  Check(RedA.Count > 20 && RedB.Count > 20,
        QString("red pixels in both shots (%1, %2)").arg(RedA.Count).arg(RedB.Count));
  QSet<quint64> SetA;
  for (const QPoint& p : RedA.aPoint)
    SetA.insert(((quint64)p.x() << 32) | (quint32)p.y());
  int Moved = 0;
  for (const QPoint& p : RedB.aPoint)
    Moved += !SetA.contains(((quint64)p.x() << 32) | (quint32)p.y());
  Check(Moved > 0, "the red curve moved between the shots");

  // The rate in the status bar, read while sampling runs. The period is
  // counted on the target's clock: the simulated chip may fall behind the
  // wall clock on a loaded machine, as no real target does, so the expected
  // rate is 1,000,000 / period scaled by how far the target's time went.
  PRJ_CORE Core;
  PRJ_GetSettings(&Core);
  QList<double> aRate;
  QElapsedTimer Wall;
  Wall.start();
  U32 T0 = APP_GetLatestTimestamp();
  U64 C0 = *APP_GetSample(Selected(1), APP_GetNumSamples() - 1);
  // The bar shows the records stored over the last second; the probe
  // delivers them in batches of varying size, so a single reading may be a
  // batch off, and the mean of many readings is compared.
  for (int i = 0; i < 300; i++) {
    Spend(20);
    double r = ParseRate(w->GetStatusBar()->GetRateText());
    if (r >= 0)
      aRate << r;
  }
  double WallUs = Wall.nsecsElapsed() / 1000.0;
  double TargetUs = APP_GetLatestTimestamp() - T0;
  U64 Ticks = *APP_GetSample(Selected(1), APP_GetNumSamples() - 1) - C0;
  double Expected = 1e6 / Core.SamplingPeriod * (TargetUs / WallUs);
  double Mean = 0;
  for (double r : aRate)
    Mean += r / aRate.size();
  Note(QString("status bar rate: mean %1 over %2 readings, expected %3: period %4 us, the "
               "target's clock went %5 us in %6 us (%7 ticks/s)")
           .arg(Mean)
           .arg(aRate.size())
           .arg(Expected)
           .arg(Core.SamplingPeriod)
           .arg(TargetUs)
           .arg(WallUs)
           .arg(Ticks * 1e6 / TargetUs));
  Check(aRate.size() >= 200 && fabs(Mean - Expected) <= 0.1 * Expected,
        QString("status bar rate %1 within 10 % of %2").arg(Mean).arg(Expected));
  Check(TargetUs > 0.5 * WallUs, "the simulated chip kept at least half the wall clock's pace");

  // F9: the last request is answered with a frame of the final ring.
  QTest::keyClick(w, Qt::Key_F9);
  WaitUntil([]() { return !APP_IsSampling(); }, 60000, "the stop after F9");
  WaitUntil([w]() { return w->GetStatusBar()->GetRateText() == "0 Samples/s"; }, 30000,
            "the rate to read 0 after the stop");
  U32 NFinal = APP_GetNumSamples();
  Log.CheckFinalFrame(NFinal, APP_GetTargetFPS());
  QImage F = Shot(pGraph, "graph-stopped");
  Shot(w, "stopped");

  // Ramp between the rows of its extremes at the automatic resolution.
  RingRange R = _RampRange(pRamp);
  int H = pGraph->height(), W = pGraph->width();
  U32 Res = _AutoResolution(R.Max, R.Min, H);
  GUI_Lock();
  U32 CoreRes = pRamp->pVar->YResolution;
  GUI_Unlock();
  Check(CoreRes == Res, QString("ramp's resolution %1, expected %2").arg(CoreRes).arg(Res));
  int NumDivV = H / 100, Top = (H - NumDivV * 100) / 2, ZeroY = Top + (NumDivV / 2) * 100;
  int Left = (W % 100) / 2;
  int RowMax = ZeroY - (int)(R.Max / Res * 100), RowMin = ZeroY - (int)(R.Min / Res * 100);
  PixelSet Red = RedPixels(F, qMax(Left, 6));
  Note(QString("ramp: %1 samples from %2 to %3, %4/div; rows %5..%6, red pixels in rows %7..%8")
           .arg(R.N)
           .arg(R.Min)
           .arg(R.Max)
           .arg(Res)
           .arg(RowMax)
           .arg(RowMin)
           .arg(Red.MinY)
           .arg(Red.MaxY));
  // The pen is two pixels wide.
  Check(Red.Count > 20 && Red.MinY >= RowMax - 1 && Red.MaxY <= RowMin + 1,
        QString("ramp's red pixels in rows %1..%2 lie within %3..%4")
            .arg(Red.MinY)
            .arg(Red.MaxY)
            .arg(RowMax)
            .arg(RowMin));

  // The watch table's minimum and maximum are the ring's.
  int Row = TableRow(pTable, "ramp");
  if (Check(Row >= 0, "ramp's row in the watch table")) {
    double TMin = pTable->item(Row, 7)->data(Qt::DisplayRole).toDouble();
    double TMax = pTable->item(Row, 8)->data(Qt::DisplayRole).toDouble();
    Check(TMin == R.Min && TMax == R.Max,
          QString("table Min %1 Max %2, ring %3 .. %4").arg(TMin).arg(TMax).arg(R.Min).arg(R.Max));
    Check(TMin >= 0 && TMax <= 99.5 && fmod(TMin * 2, 1) == 0 && fmod(TMax * 2, 1) == 0,
          "ramp's extremes are multiples of 0.5 within 0 .. 99.5");
    Check(pTable->item(Row, 10)->text() == QString("%1/div").arg(Res),
          "the table's Y resolution " + pTable->item(Row, 10)->text());
  }

  // A rising trigger on ramp at 50 set in the trigger bar, then Tools >
  // Options with another period: the new settings start a new run that
  // keeps the variables, their watch rows and the trigger. A session reset
  // then leaves no variables, and the trigger keeps its variable (as a
  // project naming a trigger variable it does not sample). The bar says so;
  // with counter selected alone F5 is refused with a box naming ramp (the
  // bar showed counter, and the run waited for ever for an edge of ramp).
  // With ramp selected again the run starts at ramp's edge.
  TriggerWidget* pTrig = w->GetTriggerBar();
  QAction* pRising = pTrig->GetEdgeAction(0);
  WaitUntil([pRising]() { return pRising->isEnabled(); }, 30000, "the trigger bar after the stop");
  ClickAction(pRising);
  QTest::mouseClick(pTrig->GetThreshold(), Qt::LeftButton);
  pTrig->GetThreshold()->selectAll();
  QTest::keyClicks(pTrig->GetThreshold(), "50");
  QTest::keyClick(pTrig->GetThreshold(), Qt::Key_Return);
  PRJ_TRIGGER t;
  PRJ_GetTrigger(&t);
  Check(QString(t.acSymbol) == "ramp" && t.On && t.Rise && !t.Fall && t.Level == 50,
        QString("the trigger: %1 at %2, on %3").arg(t.acSymbol).arg(t.Level).arg(t.On));
  Check(pTrig->GetShownVariable() == "ramp", "the trigger bar shows " + pTrig->GetShownVariable());
  Shot(w, "trigger-ramp-50");
  OnDialog("NewProjectDialog", [](QDialog* pDialog) {
    auto* p = qobject_cast<NewProjectDialog*>(pDialog);
    Shot(p, "options");
    Check(p->windowTitle() == "Options", "the options dialog's title " + p->windowTitle());
    p->GetPeriodField()->selectAll();
    QTest::keyClicks(p->GetPeriodField(), "4000");
    QTest::mouseClick(p->GetOKButton(), Qt::LeftButton);
  });
  ChooseFromMenu(w, MENU_OPTIONS, "menu-options");
  if (!WaitUntil(
          [pTable]() {
            PRJ_CORE c;
            PRJ_GetSettings(&c);
            return c.SamplingPeriod == 4000 && APP_GetNumSamples() == 0 &&
                   APP_GetNumSelected() == 2 && pTable->rowCount() == 3;
          },
          60000, "the new period, a new run and the variables kept")) {
    return;
  }
  Check(QString(APP_GetFullName(Selected(0))) == "ramp" &&
            QString(APP_GetFullName(Selected(1))) == "counter",
        "ramp and counter kept in their order");
  WaitUntil([pTrig]() { return pTrig->GetShownVariable() == "ramp"; }, 30000,
            "the trigger bar to show ramp over the new settings");
  WaitUntil([w]() { return w->GetToolBar()->GetStartAction()->isEnabled(); }, 30000,
            "Start enabled over the new settings");
  APP_ResetSession();
  WaitUntil([pTrig]() { return pTrig->GetShownVariable() == "ramp (not sampled)"; }, 30000,
            "the trigger bar to say ramp is not sampled");
  PRJ_GetTrigger(&t);
  Check(QString(t.acSymbol) == "ramp" && t.On, "the trigger keeps ramp over the new session");
  OnDialog("SymbolSelection", [](QDialog* p) { ChooseSymbols(p, {"counter"}); });
  QTest::mouseClick(w->GetWatchArea()->GetAddButton(), Qt::LeftButton);
  WaitUntil([pTable]() { return APP_GetNumSelected() == 1 && pTable->rowCount() == 2; }, 120000,
            "counter selected alone");
  Check(pTrig->GetShownVariable() == "ramp (not sampled)",
        "with counter alone the trigger bar shows " + pTrig->GetShownVariable());
  Activate(w);
  Shot(w, "trigger-not-sampled");
  ExpectBox("O.K.");
  int NumBefore = AnsweredBoxTexts().size();
  QTest::keyClick(w, Qt::Key_F5);
  WaitForAnsweredBoxes(60000);
  QStringList asBox;
  for (const QString& sHtml : AnsweredBoxTexts().mid(NumBefore)) {
    QTextDocument Doc;
    Doc.setHtml(sHtml);
    asBox << Doc.toPlainText();
  }
  Check(asBox.size() == 1 &&
            asBox[0] == "The trigger waits for an edge of 'ramp', which is not sampled.\nSelect "
                        "it for sampling, choose another trigger variable or switch the trigger "
                        "off.",
        "the refused start's one box: " + asBox.join(" | "));
  Check(!APP_IsSampling(), "no run after the refused start");
  OnDialog("SymbolSelection", [](QDialog* p) { ChooseSymbols(p, {"ramp"}); });
  QTest::mouseClick(w->GetWatchArea()->GetAddButton(), Qt::LeftButton);
  WaitUntil([pTable]() { return APP_GetNumSelected() == 2 && pTable->rowCount() == 3; }, 120000,
            "ramp selected again");
  WaitUntil([pTrig]() { return pTrig->GetShownVariable() == "ramp"; }, 30000,
            "the trigger bar to show ramp again");
  Shot(w, "trigger-sampled-again");
  Activate(w);
  QTest::keyClick(w, Qt::Key_F5);
  // ramp rises through 50 once in each of its cycles.
  if (WaitUntil([]() { return APP_IsSampling() && APP_GetNumSamples() > 20; }, 120000,
                "sampling from ramp's edge")) {
    SYMBOL_NODE* pRamp2 = Selected(1);
    GUI_Lock();
    float v0 = 0, v1 = 0;
    memcpy(&v0, APP_GetSample(pRamp2, 0), 4);
    memcpy(&v1, APP_GetSample(pRamp2, 1), 4);
    GUI_Unlock();
    Check(v0 < 50 && v1 >= 50, QString("the ring starts at ramp's edge: %1 then %2").arg(v0).arg(v1));
    Shot(w, "sampling-from-the-edge");
  }
  QTest::keyClick(w, Qt::Key_F9);
  WaitUntil([]() { return !APP_IsSampling(); }, 60000, "the stop after F9");
  QAction* pExit = w->GetMenuBar()->GetAction(MENU_EXIT);
  WaitUntil([pExit]() { return pExit->isEnabled(); }, 30000, "the menu after the stop");
  WaitUntil([w]() { return w->windowTitle().endsWith(" *]"); }, 30000,
            "the title marking the project modified");
  ExpectBox("Yes");
  Activate(w);
  QTest::keyClick(w, Qt::Key_X, Qt::AltModifier);
  WaitForAnsweredBoxes(60000);
  Check(!AnsweredBoxTexts().isEmpty() &&
            AnsweredBoxTexts().last().contains("The Ondara project has been modified"),
        "the save prompt at the close");
  WaitUntil([]() { return WORKER_HasEnded(); }, 60000, "the worker's end");
}

Scenario _Graph("graph", &_Run);

} // namespace
