// The watch table over variables selected through the core and samples
// stored without the worker: the "+" row, colour buttons, the context menu,
// the keys and sorting, and the images of the tool bar and the trigger bar.
// A bridge of the test's own counts what the table asks of the main window.
#include "app_private.h"
#include "bars.h"
#include "graph_view.h"
#include "watch_table.h"
#include "widgets.h"

#include "qt_test_support.h"
#include "sample_feed.h"

#include <QAction>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

static int _NumUpdateGUI, _NumUpdateData, _NumSymbolSelection;

static const GUI_BRIDGE _Bridge = {
    [](void*) { _NumUpdateGUI++; },       [](void*) { _NumUpdateData++; }, nullptr, nullptr,
    [](void*) { _NumSymbolSelection++; }, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
    [](void*, const CUST_MSG_BOX_PARA*) { return 1; }, // "No" to any save prompt
    nullptr, nullptr,
};

static SYMBOL_NODE* _Var(const char* sName, U32 Size, U32 Type, U32 Color) {
  return FEED_AddVar(sName, Size, Type, Color);
}

// Stores 100 records, 100 ms apart: each variable's value is its base plus
// a step times the record's index.
static void _Store(const std::vector<std::pair<U64, U64>>& aBaseStep) {
  FEED_BeginRun();
  std::vector<U8> Bytes;
  for (U32 i = 0; i < 100; i++) {
    U32 Ts = i * 100000u;
    Bytes.insert(Bytes.end(), (U8*)&Ts, (U8*)&Ts + 4);
    size_t k = 0;
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext, k++) {
      U64 v = aBaseStep[k].first + aBaseStep[k].second * i;
      for (U32 b = 0; b < c->pNode->Size; b++)
        Bytes.push_back((U8)(v >> (8 * b)));
    }
  }
  _APP_StoreRecords((U32)Bytes.size(), Bytes.data());
}

static U64 _FloatBits(float f) {
  U32 u;
  memcpy(&u, &f, sizeof(u));
  return u;
}

// Answers the next colour dialog with a colour (invalid: cancel).
static void _AnswerColorDialog(QColor Color) {
  WhenModalShows<QColorDialog>([=](QColorDialog* p) {
    if (Color.isValid()) {
      p->setCurrentColor(Color);
      QMetaObject::invokeMethod(p, "accept");
    } else {
      QMetaObject::invokeMethod(p, "reject");
    }
  });
}

class WatchTableTest : public QObject {
  Q_OBJECT
  GraphWidget* _pGraph = nullptr;
  TableWidget* _pTable = nullptr;

  static void _OpenProject(int IsHXT) {
    PRJ_SetModified(0);
    QCOMPARE(PRJ_Create(nullptr), 0);
    PRJ_CORE Core;
    PRJ_GetSettings(&Core);
    Core.IsHXTSession = (U8)IsHXT;
    PRJ_SetCoreSettings(&Core);
  }
  QTableWidget* _Tab() { return _pTable->GetTable(); }
  // The row of a variable's name, -1 when none.
  int _Row(const char* sName) {
    for (int r = 0; r < _Tab()->rowCount(); r++) {
      QTableWidgetItem* p = _Tab()->item(r, WATCH_COL_NAME);
      if (p && p->text() == sName) {
        return r;
      }
    }
    return -1;
  }
  // Selects a variable's row and opens the context menu on it.
  QMenu* _MenuOn(const char* sName) {
    int r = _Row(sName);
    _Tab()->selectRow(r);
    QRect Rect = _Tab()->visualItemRect(_Tab()->item(r, WATCH_COL_NAME));
    QPoint Pos = _Tab()->viewport()->mapTo(_pTable, Rect.center());
    _pTable->_SlotOnContextMenuRequested(Pos);
    return _pTable->GetLastMenu();
  }
  static QAction* _Entry(QMenu* pMenu, const char* sText) {
    for (QAction* p : pMenu->actions()) {
      if (p->text() == sText) {
        return p;
      }
    }
    return nullptr;
  }

private slots:
  void initTestCase() {
    CountQtWarnings();
    GUI_SetBridge(&_Bridge, (void*)&_Bridge);
    _pGraph = new GraphWidget(nullptr);
    _pGraph->resize(1000, 800);
    _pGraph->SetAutoscroll(false);
    _pGraph->SetCursorX(50);
    _pTable = new TableWidget(nullptr, _pGraph);
    _pTable->resize(1200, 300);
    QVERIFY(QTest::qWaitForWindowExposed(_pTable));
    // no project yet: the "+" button is there, disabled
    _pTable->Update();
    QCOMPARE(_Tab()->rowCount(), 1);
    QVERIFY(_pTable->GetAddButton() != nullptr);
    QVERIFY(!_pTable->GetAddButton()->isEnabled());
  }
  void init() {
    APP_ClearSelection();
    _OpenProject(0);
    _pTable->Update();
    _Tab()->sortItems(-1); // no user sort
    _Tab()->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  }
  void cleanup() { QCOMPARE(_NumQtWarnings.load(), 0); }
  void cleanupTestCase() {
    APP_ClearSelection();
    delete _pTable;
    delete _pGraph;
    GUI_SetBridge(nullptr, nullptr);
  }

  // The last row holds the "+" button outside HXT sessions, and it asks the
  // main window for the symbol selection; without a project it is disabled.
  void plusRow() {
    struct {
      const char* sWhat;
      int HXT, NumVars;
      bool HasButton, Enabled;
    } aCase[] = {
        {"no variable: one row with the button", 0, 0, true, true},
        {"two variables and the button's row", 0, 2, true, true},
        {"HXT: no button, the last row stays empty", 1, 2, false, false},
        {"HXT without variables", 1, 0, false, false},
    };
    for (auto& c : aCase) {
      APP_ClearSelection();
      _OpenProject(c.HXT);
      for (int i = 0; i < c.NumVars; i++) {
        _Var(i ? "b" : "a", 4, APP_TYPE_I32, 0xFFFF0000u);
      }
      _pTable->Update();
      QVERIFY2(_Tab()->rowCount() == c.NumVars + 1, c.sWhat);
      QWidget* pLast = _Tab()->cellWidget(c.NumVars, WATCH_COL_SHOW);
      QVERIFY2((pLast != nullptr) == c.HasButton, c.sWhat);
      for (int col = 0; col < WATCH_NUM_COLUMNS; col++) {
        QVERIFY2(_Tab()->item(c.NumVars, col) == nullptr, c.sWhat);
      }
      if (c.HasButton) {
        QPushButton* p = _pTable->GetAddButton();
        QCOMPARE((QWidget*)p, pLast);
        QCOMPARE(p->text(), QString("+"));
        QVERIFY2(p->isEnabled() == c.Enabled, c.sWhat);
        int Before = _NumSymbolSelection;
        QTest::mouseClick(p, Qt::LeftButton);
        QVERIFY2(_NumSymbolSelection == Before + (c.Enabled ? 1 : 0), c.sWhat);
      }
    }
  }

  // Each row's button shows its variable's colour; a colour chosen in the
  // dialog goes to the button and the variable, a cancel changes nothing.
  void colorButtons() {
    SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    SYMBOL_NODE* b = _Var("b", 4, APP_TYPE_I32, 0xFF0000FFu);
    _pTable->Update();
    QCOMPARE(_pTable->GetColorButton(0)->palette().color(QPalette::Button), QColor(Qt::red));
    QCOMPARE(_pTable->GetColorButton(1)->palette().color(QPalette::Button), QColor(Qt::blue));
    QCOMPARE(_pTable->GetColorButton(2), nullptr);
    _AnswerColorDialog(QColor(10, 200, 30));
    QTest::mouseClick(_pTable->GetColorButton(1), Qt::LeftButton);
    QCOMPARE(b->pVar->Color, QColor(10, 200, 30).rgba());
    QCOMPARE(a->pVar->Color, 0xFFFF0000u);
    QCOMPARE(_pTable->GetColorButton(1)->palette().color(QPalette::Button), QColor(10, 200, 30));
    _AnswerColorDialog(QColor());
    QTest::mouseClick(_pTable->GetColorButton(0), Qt::LeftButton);
    QCOMPARE(a->pVar->Color, 0xFFFF0000u);
    // a colour set elsewhere reaches the button at the next refresh
    a->pVar->Color = 0xFF00FF00u;
    _pTable->Update();
    QCOMPARE(_pTable->GetColorButton(0)->palette().color(QPalette::Button), QColor(Qt::green));
  }

  // A colour button has no text: its accessible name and tooltip say whose
  // colour it is (a keyboard or screen-reader user reached six nameless
  // buttons by Tab), statics of one name with their source files (and
  // functions), and they follow the row's variable when it changes. The
  // Name column names them so too (it showed "twin" twice).
  void colorButtonsSayWhoseColorTheyAre() {
    SYMBOL_NODE* a = _Var("motor.speed", 4, APP_TYPE_I32, 0xFFFF0000u);
    SYMBOL_NODE* t1 = _Var("twin", 4, APP_TYPE_I32, 0xFF0000FFu);
    SYMBOL_NODE* t2 = _Var("twin", 4, APP_TYPE_I32, 0xFF00FF00u);
    SYMBOL_NODE* c1 = _Var("count", 4, APP_TYPE_U32, 0xFF00FFFFu);
    SYMBOL_NODE* c2 = _Var("count", 4, APP_TYPE_U32, 0xFFFF00FFu);
    APP_SetNodeFile(t1, "src/motor.c");
    APP_SetNodeFile(t2, "src/pump.c");
    APP_SetNodeFile(c1, "src/locals.c");
    APP_SetNodeFile(c2, "src/locals.c");
    APP_SetNodeFunction(c1, "f_a");
    APP_SetNodeFunction(c2, "f_b");
    t1->Addr = 0x20000010;
    t2->Addr = 0x20000020;
    c1->Addr = 0x20004398;
    c2->Addr = 0x2000439C;
    _pTable->Update();
    auto Cells = [this]() {
      QStringList as;
      for (int r = 0; _Tab()->item(r, WATCH_COL_NAME); r++) {
        as << _Tab()->item(r, WATCH_COL_NAME)->text();
      }
      return as;
    };
    QCOMPARE(Cells(), (QStringList{"motor.speed", "twin (motor.c)", "twin (pump.c)",
                                   "count (locals.c, f_a)", "count (locals.c, f_b)"}));
    APP_UnselectSymbol(c2);
    APP_UnselectSymbol(c1);
    _pTable->Update();
    auto Names = [this]() {
      QStringList as;
      for (int r = 0; _pTable->GetColorButton(r); r++) {
        QPushButton* p = _pTable->GetColorButton(r);
        as << p->accessibleName() + " | " + p->toolTip();
        if (!(p->focusPolicy() & Qt::TabFocus)) {
          as << "no Tab";
        }
      }
      return as;
    };
    QCOMPARE(Names(), (QStringList{"motor.speed | Color of motor.speed",
                                   "twin (motor.c) | Color of twin (motor.c)",
                                   "twin (pump.c) | Color of twin (pump.c)"}));
    // the row's variable renamed in place (no rebuild of the rows)
    APP_SetFullName(a, "motor.rpm");
    _pTable->Update();
    QCOMPARE(_pTable->GetColorButton(0)->accessibleName(), QString("motor.rpm"));
    // one twin gone: the other is the only one of its name
    APP_UnselectSymbol(t2);
    _pTable->Update();
    QCOMPARE(Names(), (QStringList{"motor.rpm | Color of motor.rpm", "twin | Color of twin"}));
    QCOMPARE(Cells(), (QStringList{"motor.rpm", "twin"}));
  }

  // Statics of one name in the trigger bar: each entry names its source
  // file, the one chosen becomes the trigger's variable (the full names
  // are equal, and the choice was taken for no change: the box went back to
  // the other one), the project file names its file, and the project read
  // again has the trigger on it.
  void triggerBarTellsStaticsOfOneNameApart() {
    SYMBOL_NODE* t1 = _Var("twin", 4, APP_TYPE_I32, 0xFF0000FFu);
    SYMBOL_NODE* t2 = _Var("twin", 4, APP_TYPE_I32, 0xFF00FF00u);
    _Var("counter", 4, APP_TYPE_U32, 0xFFFF0000u);
    APP_SetNodeFile(t1, "src/motor.c");
    APP_SetNodeFile(t2, "src/pump.c");
    t1->Addr = 0x20000010;
    t2->Addr = 0x20000020;
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, t2);
    t.On = 1;
    t.Rise = 1;
    t.Level = 3;
    PRJ_SetTrigger(&t);
    TriggerWidget Trigger(nullptr);
    Trigger.UnlockControls();
    Trigger.UpdateFromProject();
    QComboBox* pBox = Trigger.GetVariableBox();
    QCOMPARE(pBox->count(), 3);
    QCOMPARE(pBox->itemText(0), QString("twin (motor.c)"));
    QCOMPARE(pBox->itemText(1), QString("twin (pump.c)"));
    QCOMPARE(pBox->itemText(2), QString("counter"));
    QCOMPARE(pBox->currentIndex(), 1);
    pBox->setCurrentIndex(0); // the user picks the first
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acFile), QString("src/motor.c"));
    QCOMPARE(t.Addr, 0x20000010u);
    Trigger.UpdateFromProject();
    QCOMPARE(Trigger.GetShownVariable(), QString("twin (motor.c)"));
    PRJ_CORE Core;
    PRJ_GetSettings(&Core);
    UTIL_CopyString(Core.acDevice, "KM4F-1024", sizeof(Core.acDevice));
    Core.Interface = PRJ_IF_SWD;
    Core.Speed = 4000;
    Core.SamplingPeriod = 1000;
    Core.ConnectionKind = PRJ_CONN_USB;
    PRJ_SetCoreSettings(&Core); // a project that reads back
    QTemporaryDir Dir;
    QString sPath = Dir.filePath("twins.ondara");
    QCOMPARE(PRJFILE_Save(sPath.toLocal8Bit().constData()), 0);
    QFile File(sPath);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QByteArray Text = File.readAll();
    QVERIFY2(Text.contains("SymbolWithParents=\"twin\" SymbolFile=\"src/motor.c\" "
                           "SymbolAddress=\"0x20000010\""),
             Text.constData());
    // read again: the trigger on the first, the box showing it
    QVERIFY2(PRJFILE_Load(sPath.toLocal8Bit().constData()) == 0, PRJFILE_GetError());
    PRJ_GetTrigger(&t);
    SYMBOL_NODE* pOn = APP_FindTriggerVariable(&t);
    QVERIFY(pOn != nullptr);
    QCOMPARE(QString(pOn->acFile), QString("src/motor.c"));
    Trigger.UpdateFromProject();
    QCOMPARE(Trigger.GetShownVariable(), QString("twin (motor.c)"));
    QCOMPARE(pBox->currentIndex(), 0);
    // the second one chosen: the trigger follows it
    pBox->setCurrentIndex(1);
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acFile), QString("src/pump.c"));
    APP_ClearSelection();
    t = PRJ_TRIGGER{};
    PRJ_SetTrigger(&t); // the next case starts without a trigger
  }

  // The context menu acts on the selected variable.
  void contextMenu() {
    SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    SYMBOL_NODE* b = _Var("b", 4, APP_TYPE_I32, 0xFF0000FFu);
    b->pVar->YResolution = 2;
    _pTable->Update();
    QMenu* pMenu = _MenuOn("b");
    QStringList Texts;
    for (QAction* p : pMenu->actions())
      Texts << p->text();
    QCOMPARE(Texts, QStringList({"Show", "Y-Offset up", "Y-Offset down", "Y-Resolution up",
                                 "Y-Resolution down", "Draw Line", "Remove Symbol"}));
    QVERIFY(_Entry(pMenu, "Show")->isChecked());
    QVERIFY(_Entry(pMenu, "Draw Line")->isChecked());
    struct {
      const char* sEntry;
      double YOffset;
      U32 YRes;
      U8 Shown;
      U32 DrawStyle;
      bool Data; // asks for a data refresh (else a GUI one)
    } aStep[] = {
        {"Y-Offset up", 0.5, 2, 1, 0, true},        {"Y-Offset up", 1.0, 2, 1, 0, true},
        {"Y-Offset down", 0.5, 2, 1, 0, true},      {"Y-Resolution up", 0.5, 5, 1, 0, true},
        {"Y-Resolution up", 0.5, 10, 1, 0, true},   {"Y-Resolution down", 0.5, 5, 1, 0, true},
        {"Show", 0.5, 5, 0, 0, false},              {"Draw Line", 0.5, 5, 0, 1, false},
    };
    for (auto& s : aStep) {
      int Data = _NumUpdateData, GUI = _NumUpdateGUI;
      _Entry(_MenuOn("b"), s.sEntry)->trigger();
      QCOMPARE(b->pVar->YOffset, s.YOffset);
      QCOMPARE(b->pVar->YResolution, s.YRes);
      QCOMPARE(b->pVar->ShowInGraph, s.Shown);
      QCOMPARE(b->pVar->DrawStyle, s.DrawStyle);
      QCOMPARE(_NumUpdateData - Data, s.Data ? 1 : 0);
      QCOMPARE(_NumUpdateGUI - GUI, s.Data ? 0 : 1);
      _pMenu()->hide();
    }
    QCOMPARE(b->pVar->IsAutoConfig, (U8)1); // a chosen resolution ends the automatic one
    QCOMPARE(a->pVar->YOffset, 0.0);        // the other variable untouched
    QCOMPARE(a->pVar->YResolution, 1u);
    // the menu shows the state: hidden, points
    QMenu* p = _MenuOn("b");
    QVERIFY(!_Entry(p, "Show")->isChecked());
    QVERIFY(!_Entry(p, "Draw Line")->isChecked());
    _Entry(p, "Draw Line")->trigger();
    QCOMPARE(b->pVar->DrawStyle, 0u);
    _Entry(_MenuOn("b"), "Remove Symbol")->trigger();
    QCOMPARE(APP_GetNumSelected(), 1u);
    QCOMPARE(APP_GetSelection()->pNode, a);
    _pTable->Update();
    QCOMPARE(_Tab()->rowCount(), 2);
    // an HXT session's menu has no Remove Symbol
    PRJ_CORE Core;
    PRJ_GetSettings(&Core);
    Core.IsHXTSession = 1;
    PRJ_SetCoreSettings(&Core);
    QVERIFY(_Entry(_MenuOn("a"), "Remove Symbol") == nullptr);
    _pMenu()->hide();
  }
  QMenu* _pMenu() { return _pTable->GetLastMenu(); }

  // What the project file holds of the selection changes the project:
  // each edit of a variable's display settings and a removal count as a
  // change (title " *", save prompt); a click that only highlights, a
  // cancelled colour and a refresh do not.
  void editsOfTheSelectionChangeTheProject() {
    _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    _Var("b", 4, APP_TYPE_I32, 0xFF0000FFu);
    _pTable->Update();
    struct {
      const char* sWhat;
      std::function<void()> Do;
      bool Changes;
    } aCase[] = {
        {"refresh", [&] { _pTable->Update(); }, false},
        {"highlight", [&] { _pTable->_SlotOnItemClicked(_Tab()->item(_Row("b"), WATCH_COL_NAME)); },
         false},
        {"Y-Offset up", [&] { _Entry(_MenuOn("b"), "Y-Offset up")->trigger(); }, true},
        {"Y-Resolution up", [&] { _Entry(_MenuOn("b"), "Y-Resolution up")->trigger(); }, true},
        {"Show", [&] { _Entry(_MenuOn("b"), "Show")->trigger(); }, true},
        {"Draw Line", [&] { _Entry(_MenuOn("b"), "Draw Line")->trigger(); }, true},
        {"offset typed", [&] { _Tab()->item(_Row("a"), WATCH_COL_YOFFSET)->setText("3"); }, true},
        {"colour cancelled", [&] {
           _AnswerColorDialog(QColor());
           QTest::mouseClick(_pTable->GetColorButton(0), Qt::LeftButton);
         }, false},
        {"colour chosen", [&] {
           _AnswerColorDialog(QColor(10, 200, 30));
           QTest::mouseClick(_pTable->GetColorButton(0), Qt::LeftButton);
         }, true},
        {"Remove Symbol", [&] { _Entry(_MenuOn("b"), "Remove Symbol")->trigger(); }, true},
    };
    for (auto& c : aCase) {
      PRJ_SetModified(0);
      c.Do();
      if (_pMenu()) {
        _pMenu()->hide();
      }
      QVERIFY2((PRJ_GetModifiedCount() > 0) == c.Changes, c.sWhat);
    }
  }


  // The keys: Ctrl++ / Ctrl+- move the offset, + and - step the resolution,
  // Delete removes, except in an HXT session.
  void keys() {
    SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    _Var("b", 4, APP_TYPE_I32, 0xFF0000FFu);
    a->pVar->YResolution = 5;
    _pTable->Update();
    _pTable->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_pTable));
    _Tab()->setFocus();
    _Tab()->selectRow(_Row("a"));
    struct {
      int Key;
      Qt::KeyboardModifiers Mod;
      double YOffset;
      U32 YRes;
    } aKey[] = {
        {Qt::Key_Plus, Qt::ControlModifier, 0.5, 5},
        {Qt::Key_Minus, Qt::ControlModifier, 0.0, 5},
        {Qt::Key_Minus, Qt::ControlModifier, -0.5, 5},
        {Qt::Key_Plus, Qt::NoModifier, -0.5, 10},
        {Qt::Key_Minus, Qt::NoModifier, -0.5, 5},
        {Qt::Key_Minus, Qt::NoModifier, -0.5, 2},
    };
    for (auto& k : aKey) {
      QTest::keyClick(_Tab(), (Qt::Key)k.Key, k.Mod);
      QCOMPARE(a->pVar->YOffset, k.YOffset);
      QCOMPARE(a->pVar->YResolution, k.YRes);
    }
    // Delete in an HXT session removes nothing
    PRJ_CORE Core;
    PRJ_GetSettings(&Core);
    Core.IsHXTSession = 1;
    PRJ_SetCoreSettings(&Core);
    QTest::keyClick(_Tab(), Qt::Key_Delete);
    QCOMPARE(APP_GetNumSelected(), 2u);
    Core.IsHXTSession = 0;
    PRJ_SetCoreSettings(&Core);
    QTest::keyClick(_Tab(), Qt::Key_Delete);
    QCOMPARE(APP_GetNumSelected(), 1u);
    QVERIFY(APP_GetSelection()->pNode != a);
  }

  // The tool bar and the trigger bar show the built-in images of their state.
  void barsShowTheirImages() {
    auto Is = [](const QAction* p, int n) { return p->icon().cacheKey() == APP_GetIcon(n).cacheKey(); };
    TriggerWidget Trigger(nullptr);
    ToolBar Bar(nullptr, &Trigger);
    // no project yet as far as the bar knows: greyed play, stop and zoom
    QCOMPARE(Bar.GetState(), (int)TOOLBAR_STATE_NO_PROJECT);
    QVERIFY(Is(Bar.GetStartAction(), 9));
    QVERIFY(Is(Bar.GetStopAction(), 16));
    QVERIFY(Is(Bar.GetZoomInAction(), 28));
    Bar.UpdateState(); // a project without variables: the zoom buttons come alive
    QCOMPARE(Bar.GetState(), (int)TOOLBAR_STATE_NO_VARIABLES);
    QVERIFY(Is(Bar.GetStartAction(), 8));
    QVERIFY(Is(Bar.GetZoomInAction(), 27));
    QVERIFY(Is(Bar.GetStopAction(), 16));
    // the edges: greyed while locked, coloured when unlocked
    static const int _aIcon[3][2] = {{24, 25}, {22, 23}, {20, 21}};
    for (int Locked : {1, 0, 1}) {
      Locked ? Trigger.LockControls() : Trigger.UnlockControls();
      for (int e = 0; e < 3; e++) {
        QVERIFY(Is(Trigger.GetEdgeAction(e), _aIcon[e][Locked]));
        QCOMPARE(Trigger.GetEdgeAction(e)->isEnabled(), !Locked);
      }
    }
  }

  // Under a ',' locale (the user's default) the threshold field still takes
  // '.' and refuses ',', as the conversion to the level does: the field took
  // "1,5" and the level became 0.
  void thresholdFieldUnderACommaLocale() {
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    TriggerWidget Trigger(nullptr);
    QLocale::setDefault(QLocale::c());
    Trigger.UnlockControls();
    Trigger.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Trigger));
    const struct {
      const char* sTyped;
      const char* sShown;
      double Level;
    } aCase[] = {
        {"1.5", "1.5", 1.5},
        {"1,5", "15", 15},
        {"-2.25", "-2.25", -2.25},
    };
    QAction* pRise = Trigger.GetEdgeAction(TRIGGER_EDGE_RISING);
    for (const auto& c : aCase) {
      Trigger.GetThreshold()->clear();
      QTest::keyClicks(Trigger.GetThreshold(), c.sTyped);
      QCOMPARE(Trigger.GetThreshold()->text(), QString(c.sShown));
      pRise->setChecked(true);
      PRJ_TRIGGER t;
      PRJ_GetTrigger(&t);
      QCOMPARE(t.Level, c.Level);
      pRise->setChecked(false);
    }
  }

  // A reset empties the table; the next refresh builds the rows again,
  // although the selection did not change.
  void resetThenRebuild() {
    _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    _pTable->Update();
    QCOMPARE(_Tab()->rowCount(), 2);
    _pTable->Reset();
    QCOMPARE(_Tab()->rowCount(), 1);
    QVERIFY(_Tab()->item(0, WATCH_COL_NAME) == nullptr);
    QVERIFY(_pTable->GetAddButton() == nullptr);
    _pTable->Update();
    QCOMPARE(_Tab()->rowCount(), 2);
    QCOMPARE(_Tab()->item(0, WATCH_COL_NAME)->text(), QString("a"));
    QVERIFY(_pTable->GetAddButton() != nullptr);
  }

  // Clicking a row highlights its variable for the graph.
  void clickHighlights() {
    SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    SYMBOL_NODE* b = _Var("b", 4, APP_TYPE_I32, 0xFF0000FFu);
    _pTable->Update();
    QRect Rect = _Tab()->visualItemRect(_Tab()->item(_Row("b"), WATCH_COL_NAME));
    QTest::mouseClick(_Tab()->viewport(), Qt::LeftButton, {}, Rect.center());
    QVERIFY(b->pVar->IsHighlighted && !a->pVar->IsHighlighted);
  }

  // A sort by a header survives refreshes and rebuilds, and every row keeps
  // its own variable's values; integers are shown in full.
  void sortingKeepsRowsAndValues() {
    SYMBOL_NODE* z = _Var("zeta", 4, APP_TYPE_U32, 0xFFFF0000u);
    SYMBOL_NODE* a = _Var("alpha", 4, APP_TYPE_I32, 0xFF0000FFu);
    (void)z;
    (void)a;
    _Store({{4000000000ull, 1}, {(U64)(U32)-100, 3}});
    _pTable->Update();
    QCOMPARE(_Row("zeta"), 0);
    QHeaderView* pHeader = _Tab()->horizontalHeader();
    QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, {},
                      QPoint(pHeader->sectionViewportPosition(WATCH_COL_NAME) + 5, 5));
    QCOMPARE(_Row("alpha"), 0);
    _pTable->Update();
    QCOMPARE(_Row("alpha"), 0);
    int c = _pGraph->GetSampleIndexAtCursor();
    QVERIFY(c >= 0);
    QCOMPARE(_Tab()->item(_Row("zeta"), WATCH_COL_VALUE)->text(),
             QString::number(4000000000ull + c));
    QCOMPARE(_Tab()->item(_Row("alpha"), WATCH_COL_VALUE)->text(), QString::number(-100 + 3 * c));
    QCOMPARE(_Tab()->item(_Row("zeta"), 8)->text(), QString("4000000099")); // Max in full
    // The first sample (-100) is in no statistics, as in a file's import.
    QCOMPARE(_Tab()->item(_Row("alpha"), 7)->text(), QString("-97"));
    QCOMPARE(_Tab()->item(_Row("alpha"), 9)->text(), QString("50"));
    // a new variable rebuilds the rows; the sort stays the user's
    _Var("beta", 4, APP_TYPE_I32, 0xFF00FF00u);
    _pTable->Update();
    QCOMPARE(_Row("alpha"), 0);
    QCOMPARE(_Row("beta"), 1);
    QCOMPARE(_Row("zeta"), 2);
    QVERIFY(_Tab()->cellWidget(3, WATCH_COL_SHOW) == _pTable->GetAddButton());
    // an edit in a sorted row reaches that row's variable
    _Tab()->item(_Row("zeta"), WATCH_COL_YOFFSET)->setText("-3");
    QCOMPARE(z->pVar->YOffset, -3.0);
    QCOMPARE(a->pVar->YOffset, 0.0);
  }

  // The value and statistics cells hold numbers by the variable's type and
  // sort as numbers (as texts 31701.2 came before 49.47), texts after them;
  // a row that moves while its cells are refreshed keeps its own figures;
  // the columns are wide enough for what they show; the sort indicator
  // stays hidden across rebuilds.
  void numbersSortAsNumbers() {
    struct {
      const char* sName;
      U32 Size, Type;
      U64 Bits; // every sample
      int ValueType;
    } aVar[] = {
        {"f-small", 4, APP_TYPE_FLOAT, _FloatBits(0.4953f), QMetaType::Float},
        {"f-large", 4, APP_TYPE_FLOAT, _FloatBits(31701.2f), QMetaType::Float},
        {"f-mid", 4, APP_TYPE_FLOAT, _FloatBits(49.47f), QMetaType::Float},
        {"i-neg", 4, APP_TYPE_I32, (U32)-5, QMetaType::Int},
        {"u-big", 4, APP_TYPE_U32, 4000000000u, QMetaType::UInt},
        {"b-true", 1, APP_TYPE_BOOL, 1, QMetaType::QString},
    };
    std::vector<SYMBOL_NODE*> aNode;
    std::vector<std::pair<U64, U64>> aBaseStep;
    for (auto& v : aVar) {
      aNode.push_back(_Var(v.sName, v.Size, v.Type, 0xFFFF0000u));
      aBaseStep.push_back({v.Bits, 0});
    }
    _pTable->Update();
    QHeaderView* pHeader = _Tab()->horizontalHeader();
    QVERIFY(!pHeader->isSortIndicatorShown());
    auto ClickHeader = [&](int Col) {
      QTest::mouseClick(pHeader->viewport(), Qt::LeftButton, {},
                        QPoint(pHeader->sectionViewportPosition(Col) + pHeader->sectionSize(Col) / 2, 5));
      QCOMPARE(pHeader->sortIndicatorSection(), Col);
    };
    auto Order = [&]() {
      QStringList as;
      for (int r = 0; r + 1 < _Tab()->rowCount(); r++) {
        as << _Tab()->item(r, WATCH_COL_NAME)->text();
      }
      return as.join(" ");
    };
    // Sorted by value before the values come: every refresh moves rows.
    ClickHeader(WATCH_COL_VALUE);
    _Store(aBaseStep);
    _pTable->Update();
    QVERIFY(!pHeader->isSortIndicatorShown());
    QCOMPARE(Order(), QString("i-neg f-small f-mid f-large u-big b-true"));
    for (size_t i = 0; i < aNode.size(); i++) {
      int r = _Row(aVar[i].sName);
      QVERIFY(r >= 0);
      QCOMPARE(_Tab()->item(r, WATCH_COL_VALUE)->data(Qt::DisplayRole).typeId(),
               aVar[i].ValueType);
      const double aStat[3] = {aNode[i]->pVar->Min, aNode[i]->pVar->Max, aNode[i]->pVar->Avg};
      for (int k = 0; k < 3; k++) {
        QVariant v = _Tab()->item(r, WATCH_COL_MIN + k)->data(Qt::DisplayRole);
        QCOMPARE(v.typeId(), (int)QMetaType::Double);
        QVERIFY2(v.toDouble() == aStat[k], aVar[i].sName);
      }
    }
    QCOMPARE(_Tab()->item(_Row("b-true"), WATCH_COL_VALUE)->text(), QString("true"));
    ClickHeader(WATCH_COL_VALUE);
    QCOMPARE(Order(), QString("b-true u-big f-large f-mid f-small i-neg"));
    ClickHeader(WATCH_COL_MAX);
    QCOMPARE(Order(), QString("i-neg f-small b-true f-mid f-large u-big"));
    // shown as before: floats to six digits, integers in full
    auto Shown = [&](const char* sName, int Col) {
      auto* pDelegate = qobject_cast<QStyledItemDelegate*>(_Tab()->itemDelegateForColumn(Col));
      return pDelegate->displayText(_Tab()->item(_Row(sName), Col)->data(Qt::DisplayRole),
                                    QLocale());
    };
    QCOMPARE(Shown("f-large", WATCH_COL_VALUE), QString("31701.2"));
    QCOMPARE(Shown("u-big", WATCH_COL_VALUE), QString("4000000000"));
    QCOMPARE(Shown("u-big", WATCH_COL_MAX), QString("4000000000"));
    QCOMPARE(Shown("f-small", WATCH_COL_AVG), QString("0.4952999949"));
    for (int c = WATCH_COL_VALUE; c <= WATCH_COL_AVG; c++) {
      QAbstractItemView* pView = _Tab();
      QVERIFY2(pView->sizeHintForColumn(c) <= _Tab()->columnWidth(c), qPrintable(QString::number(c)));
    }
    // a rebuild keeps the sort and the hidden indicator
    _Var("added", 4, APP_TYPE_I32, 0xFF00FF00u);
    _pTable->Update();
    QVERIFY(!pHeader->isSortIndicatorShown());
    QCOMPARE(pHeader->sortIndicatorSection(), WATCH_COL_MAX);
  }

  // Min, Max and Average show nothing until a value is taken: while the
  // trigger waits (they showed the starting extremes, -1.797693135e+308 as
  // the maximum), and ever for a type that keeps no statistics.
  void statisticsWaitForTheFirstValue() {
    SYMBOL_NODE* a = _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    _Var("w", 8, APP_TYPE_U64, 0xFF0000FFu);
    FEED_BeginRun();
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, a);
    t.On = 1;
    t.Rise = 1;
    t.Level = 1000;
    _APP_SetRunTrigger(&t);
    auto Store = [](std::initializer_list<I32> aValue) {
      std::vector<U8> Bytes;
      U32 Ts = 0;
      for (I32 v : aValue) {
        U64 w = 7;
        Ts += 100;
        Bytes.insert(Bytes.end(), (U8*)&Ts, (U8*)&Ts + 4);
        Bytes.insert(Bytes.end(), (U8*)&v, (U8*)&v + 4);
        Bytes.insert(Bytes.end(), (U8*)&w, (U8*)&w + 8);
      }
      _APP_StoreRecords((U32)Bytes.size(), Bytes.data());
    };
    auto Stats = [&](const char* sName) {
      QStringList as;
      for (int k = WATCH_COL_MIN; k <= WATCH_COL_AVG; k++) {
        as << _Tab()->item(_Row(sName), k)->text();
      }
      return as.join(" ");
    };
    Store({5, 8, 12});
    _pTable->Update();
    QCOMPARE(APP_GetNumSamples(), 1u); // waiting
    QCOMPARE(Stats("a"), QString("  "));
    QCOMPARE(Stats("w"), QString("  "));
    Store({900, 1000, 990});
    _pTable->Update();
    QCOMPARE(Stats("a"), QString("990 1000 995"));
    QCOMPARE(Stats("w"), QString("  "));
  }

  // Every way a new run empties the rings leaves no figure of the run
  // before in the row: the value goes with Min, Max and Average (an
  // imported file of no records left "4291467249" beside an empty graph).
  void aNewRunLeavesNoValueOfTheRunBefore() {
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    const std::string sProject = Dir.filePath("run.ondara").toStdString();
    const struct {
      const char* sWay;
      std::function<void()> Begin;
    } aCase[] = {
        {"an import of no records", [] { APP_InjectRawData(0, nullptr); }},
        {"new settings",
         [] {
           PROJECT_SETTINGS s;
           PRJ_GetAllSettings(&s);
           s.Core.SamplingPeriod += 1000;
           PRJ_SetSettings(&s);
         }},
        {"a start", [] { FEED_BeginRun(); }},
        {"a project's open",
         [&] {
           QCOMPARE(PRJFILE_Save(sProject.c_str()), 0);
           QCOMPARE(PRJFILE_Load(sProject.c_str()), 0);
         }},
    };
    for (const auto& c : aCase) {
      APP_ClearSelection();
      _Var("counter", 4, APP_TYPE_U32, 0xFFFF0000u);
      _Var("ramp", 2, APP_TYPE_I16, 0xFF0000FFu);
      _Store({{4291467249ull, 0}, {7, 1}});
      _pTable->Update();
      QCOMPARE(_Tab()->item(_Row("counter"), WATCH_COL_VALUE)->text(), QString("4291467249"));
      c.Begin();
      _pTable->Update();
      for (const char* sName : {"counter", "ramp"}) {
        QVERIFY2(_Row(sName) >= 0, c.sWay);
        for (int k = WATCH_COL_VALUE; k <= WATCH_COL_AVG; k++) {
          QVERIFY2(_Tab()->item(_Row(sName), k)->text() == "N/A",
                   qPrintable(QString("%1: %2 column %3 shows %4")
                                  .arg(QString(c.sWay), QString(sName))
                                  .arg(k)
                                  .arg(_Tab()->item(_Row(sName), k)->text())));
        }
      }
    }
  }

  // A bit field of a signed type shows a signed number, its statistics too;
  // one of an unsigned type the bits it holds. Both hold 59 in bits 16 to 21
  // of a word whose other bits are set.
  void signedBitFieldsShowNegativeValues() {
    struct {
      const char* sName;
      U8 IsSigned;
      const char* sValue;
      const char* sStats;
    } aVar[] = {{"signed", 1, "-5", "-5 -5 -5"}, {"unsigned", 0, "59", "59 59 59"}};
    std::vector<std::pair<U64, U64>> aBaseStep;
    for (auto& v : aVar) {
      SYMBOL_NODE* p = _Var(v.sName, 4, APP_TYPE_BITFIELD, 0xFFFF0000u);
      p->IsSigned = v.IsSigned;
      p->BitSize = 6;
      p->BitOffset = 16;
      aBaseStep.push_back({0xFFC0FFFFull | (59ull << 16), 0});
    }
    _Store(aBaseStep);
    _pTable->Update();
    for (auto& v : aVar) {
      int r = _Row(v.sName);
      QVERIFY(r >= 0);
      QCOMPARE(_Tab()->item(r, WATCH_COL_VALUE)->text(), QString(v.sValue));
      QStringList as;
      for (int k = WATCH_COL_MIN; k <= WATCH_COL_AVG; k++) {
        as << _Tab()->item(r, k)->text();
      }
      QCOMPARE(as.join(" "), QString(v.sStats));
    }
  }

  // The graph's paint, its tooltip, the watch table and the trigger bar read
  // the variable records, the selection and the rings under the window lock:
  // while another thread holds it (the worker frees and remakes them under
  // it) each waits for its end. The holder keeps the lock a while after the
  // reader is known to be on its way; a reader that does not wait comes back
  // before the holder lets go. (On a loaded machine the reader may start
  // late and the case then passes without showing anything, never fails.)
  void readersWaitForTheWindowLock() {
    _Var("a", 4, APP_TYPE_I32, 0xFFFF0000u);
    _Store({{1, 1}});
    _pGraph->SetCursorX(300);
    TriggerWidget Trigger(nullptr);
    TableWidget Table(nullptr, nullptr); // the graph's own reads kept apart
    const struct {
      const char* sWhat;
      std::function<void()> pfRead;
    } aCase[] = {
        {"graph paint", [&] { _pGraph->grab(); }},
        {"tooltip", [&] { QVERIFY(_pGraph->GetToolTipText().startsWith("a: ")); }},
        {"watch table", [&] { Table.Update(); }},
        {"trigger bar", [&] { Trigger.UpdateFromProject(); }},
    };
    for (const auto& c : aCase) {
      std::atomic<bool> Held{false}, LetGo{false};
      std::thread Holder([&] {
        GUI_Lock();
        Held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        LetGo = true;
        GUI_Unlock();
      });
      while (!Held) {
        std::this_thread::yield();
      }
      c.pfRead();
      bool Waited = LetGo;
      Holder.join();
      QVERIFY2(Waited, c.sWhat);
    }
    QCOMPARE(Table.GetTable()->item(0, WATCH_COL_NAME)->text(), QString("a"));
  }
};

int main(int argc, char** argv) {
  return RunQtTest<WatchTableTest>(argc, argv);
}

#include "watch_table_tests.moc"
