// The main window with the worker: bridge calls from the worker and the GUI
// thread, the menu and status bar following the core, and the close
// protocol. Each case has a window of its own, from start-up to its end.
#include "cust_msg_box.h"
#include "main_window.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QtTest>
#include "qt_test_support.h"
#include "sample_feed.h"

#include <atomic>
#include <functional>
#include <stdlib.h>
#include <thread>
#include <vector>

#ifdef TROVIK_DIR
// The stand-in probe library runs the chip on a CPU emulator that keeps
// blocks it never frees, some through GLib, whose frames end the stacks.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libunicorn.so\nleak:libglib-2.0.so\n";
}
#endif

// The message box that is open now, or none.
static DIALOG_CustMsgBox* _OpenBox() {
  for (QWidget* p : QApplication::topLevelWidgets()) {
    if (DIALOG_CustMsgBox* pBox = qobject_cast<DIALOG_CustMsgBox*>(p)) {
      if (pBox->isVisible()) {
        return pBox;
      }
    }
  }
  return nullptr;
}

// The box's text as the user reads it.
static QString _BoxText(DIALOG_CustMsgBox* pBox) {
  QTextDocument Doc;
  Doc.setHtml(pBox->findChild<QLabel*>("MsgBoxText")->text());
  // Without the breaks the box may put into a long word.
  return Doc.toPlainText().remove(QChar(0x200B));
}

// Answers the next message box with the button of that text ("" closes it
// without an answer), once the box is up.
static void _AnswerBox(const QString& sButton, QString* psText = nullptr,
                       std::function<void()> pfOnSeen = nullptr) {
  auto* pTimer = new QTimer(qApp); // a box that never comes leaves the timer to the application
  QObject::connect(pTimer, &QTimer::timeout, [=]() {
    DIALOG_CustMsgBox* pBox = _OpenBox();
    if (pBox == nullptr) {
      return;
    }
    pTimer->stop();
    pTimer->deleteLater();
    if (psText) {
      *psText = _BoxText(pBox);
    }
    if (pfOnSeen) {
      pfOnSeen();
    }
    if (sButton.isEmpty()) {
      pBox->reject();
      return;
    }
    for (QPushButton* p : pBox->findChildren<QPushButton*>()) {
      if (p->text() == sButton) {
        p->click();
        return;
      }
    }
    QFAIL("no such button");
  });
  pTimer->start(10);
}

// Every message box while it lives: its title and text are kept and its
// first button is pressed.
class BoxRecorder : public QObject {
public:
  QStringList asSeen; // "title: text"
  BoxRecorder() {
    QObject::connect(&_Timer, &QTimer::timeout, this, [this]() {
      DIALOG_CustMsgBox* pBox = _OpenBox();
      if (pBox == nullptr) {
        return;
      }
      asSeen << pBox->windowTitle() + ": " + _BoxText(pBox);
      QList<QPushButton*> apButton = pBox->findChildren<QPushButton*>();
      if (apButton.isEmpty()) {
        pBox->reject();
      } else {
        apButton[0]->click();
      }
    });
    _Timer.start(10);
  }

private:
  QTimer _Timer;
};

// What the window offers for sampling: the tool bar's start and stop, the
// File menu and Options, the trigger bar.
static QString _SamplingLook(MainWindow* w) {
  ToolBar* pBar = w->GetToolBar();
  QStringList as;
  as << QString("start %1 \"%2\"")
            .arg(pBar->GetStartAction()->isEnabled() ? "on" : "off")
            .arg(pBar->GetStartAction()->text());
  as << QString("stop %1").arg(pBar->GetStopAction()->isEnabled() ? "on" : "off");
  int NumMenuOn = 0;
  for (int i = MENU_NEW_PROJECT; i <= MENU_EXIT; i++) {
    NumMenuOn += w->GetMenuBar()->GetAction(i)->isEnabled();
  }
  as << QString("file menu %1 of %2 on").arg(NumMenuOn).arg(MENU_EXIT - MENU_NEW_PROJECT + 1);
  as << QString("options %1")
            .arg(w->GetMenuBar()->GetAction(MENU_OPTIONS)->isEnabled() ? "on" : "off");
  as << QString("trigger bar %1").arg(w->GetTriggerBar()->IsUnlocked() ? "open" : "locked");
  return as.join(", ");
}

class MainWindowTest : public QObject {
  Q_OBJECT
private:
  QTemporaryDir _Dir;
  MainWindow* _pWindow = nullptr;

  void _Start() {
    char* apArg[] = {(char*)"ondara", nullptr};
    static char** ppArgv = apArg;
    _pWindow = new MainWindow(1, ppArgv);
    QTRY_VERIFY_WITH_TIMEOUT(_pWindow->IsInitDone(), 60000);
  }
  // A key as the user presses it: the window is active, so the tool bar's
  // shortcuts take it.
  void _Press(Qt::Key Key) {
    _pWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_pWindow));
    QTest::keyClick(_pWindow, Key);
  }
  // F5 refused before the run: the warning alone (a second box said the
  // start failed), and the window offers the start again with the trigger
  // bar open.
  void _PressF5Refused(const QString& sWarning) {
    const QString sShort = QString::fromLatin1(APP_GetShortTitle());
    {
      BoxRecorder Boxes;
      _Press(Qt::Key_F5);
      QTRY_COMPARE_WITH_TIMEOUT(Boxes.asSeen.size(), 1, 60000);
      QVERIFY(WaitForWorker());
      QCOMPARE(Boxes.asSeen, QStringList{sShort + " Warning: " + sWarning});
    }
    QTRY_COMPARE_WITH_TIMEOUT(_SamplingLook(_pWindow),
                              QString("start on \"Start\", stop off, file menu 8 of 8 on, "
                                      "options on, trigger bar open"),
                              30000);
    QVERIFY(!APP_IsSampling());
  }
  void _OpenNewProject() {
    QString sPath = _Dir.filePath("x.ondara");
    APP_CreateProject(sPath.toLocal8Bit().constData());
    QTRY_VERIFY_WITH_TIMEOUT(PRJ_IsOpen(), 60000);
  }
  static CUST_MSG_BOX_PARA _Para(const char* sText, int AutoCloseMs = -1) {
    CUST_MSG_BOX_PARA p = {};
    p.sCaption = "Ondara";
    p.sText = sText;
    p.sButton1 = "Yes";
    p.sButton2 = "No";
    p.DefaultResult = 0;
    p.Kind = APP_MB_QUESTION;
    p.CloseResult = -1;
    p.AutoCloseMs = AutoCloseMs;
    return p;
  }

private slots:
  void initTestCase() {
    CountQtWarnings();
    QVERIFY(_Dir.isValid());
  }
  // Each case has a window of its own from start-up to its end.
  void init() {
    UseCaseSettings(_Dir);
    // Start with the last project (there is none) rather than the welcome dialog.
    APP_SetStartOption(1);
    _Start();
  }
  void cleanup() {
    EndWindow(_pWindow);
    QCOMPARE(_NumQtWarnings.load(), 0);
  }
  void cleanupTestCase() {
    if (_pWindow == nullptr) {
      return;
    }
    if (!WORKER_HasEnded()) {
      _AnswerBox("No");
      _pWindow->close();
    }
    QVERIFY(WORKER_HasEnded());
    delete _pWindow;
  }

  // The worker waits for the answer, and it may ask while it holds the
  // window lock: the slot shows the box without taking it.
  void msgBoxFromWorkerWaitsForItsAnswer() {
    std::atomic<int> Result{100};
    std::atomic<bool> Done{false};
    CUST_MSG_BOX_PARA Para = _Para("From the worker");
    QString sShown;
    _AnswerBox("No", &sShown);
    std::thread Asker([&]() {
      GUI_Lock();
      Result = GUI_ShowCustMsgBox(&Para);
      GUI_Unlock();
      Done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(Done.load(), 30000);
    Asker.join();
    QCOMPARE(Result.load(), 1);
    QCOMPARE(sShown, QString("From the worker"));
    // closed without an answer: the close result
    Done = false;
    Para.CloseResult = 7;
    _AnswerBox("");
    std::thread Asker2([&]() {
      Result = GUI_ShowCustMsgBox(&Para);
      Done = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(Done.load(), 30000);
    Asker2.join();
    QCOMPARE(Result.load(), 7);
  }

  // On the GUI thread the box is shown at once; an auto-closing box gives
  // the default result.
  void msgBoxOnGuiThreadShowsDirectly() {
    CUST_MSG_BOX_PARA Para = _Para("Direct", 50);
    Para.DefaultResult = 1;
    QCOMPARE(GUI_ShowCustMsgBox(&Para), 1);
    Para.AutoCloseMs = -1;
    _AnswerBox("Yes");
    QCOMPARE(GUI_ShowCustMsgBox(&Para), 0);
  }

  // The worker's progress waits for the window to show it, also when the
  // worker asks under the window lock.
  void progressFromWorker() {
    void* pDialog = nullptr;
    std::atomic<int> Step{0};
    std::thread Worker([&]() {
      GUI_Lock();
      pDialog = GUI_UpdateProgBar(nullptr, "Parsing", 10, 3);
      GUI_Unlock();
      Step = 1;
    });
    QTRY_COMPARE_WITH_TIMEOUT(Step.load(), 1, 30000);
    Worker.join();
    QProgressDialog* p = _pWindow->findChild<QProgressDialog*>();
    QVERIFY(p != nullptr);
    QCOMPARE((void*)p, pDialog);
    QCOMPARE(p->value(), 3);
    QCOMPARE(p->maximum(), 10);
    QCOMPARE(p->labelText(), QString("Parsing"));
    std::thread Closer([&]() {
      pDialog = GUI_UpdateProgBar(pDialog, "", 0, -1);
      Step = 2;
    });
    QTRY_COMPARE_WITH_TIMEOUT(Step.load(), 2, 30000);
    Closer.join();
    QCOMPARE(pDialog, nullptr);
    QCOMPARE(_pWindow->findChild<QProgressDialog*>(), nullptr);
  }

  void fileDialogCancelled() {
    char acPath[260] = "/tmp/start";
    std::atomic<int> Result{100};
    std::thread Worker([&]() {
      Result =
          GUI_ShowFileDialogSave(acPath, sizeof(acPath), "Save as", "CSV (*.csv)", "CSV (*.csv)");
    });
    // The dialog runs its own loop: a timer inside it cancels it.
    QTimer Closer;
    QObject::connect(&Closer, &QTimer::timeout, [&]() {
      if (QDialog* p = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
        p->reject();
      }
    });
    Closer.start(10);
    QTRY_COMPARE_WITH_TIMEOUT(Result.load(), -1, 30000);
    Worker.join();
    QCOMPARE(acPath[0], 0);
    // a save question without a filter is refused before any dialog
    QCOMPARE(GUI_ShowFileDialogSave(acPath, sizeof(acPath), "Save", nullptr, nullptr), -1);
  }

  // The worker's file questions wait for the answer in Qt's file dialog,
  // also when asked under the window lock (the window takes the lock to
  // hand the answer over); a saved name typed without extension takes the
  // selected filter's.
  void fileDialogFromWorkerAnswered() {
    QFile Existing(_Dir.filePath("in.elf"));
    QVERIFY(Existing.open(QIODevice::WriteOnly));
    Existing.close();
    const struct {
      int Save;
      const char* sTyped;
      const char* sAnswer;
    } aCase[] = {
        {1, "w", "w.csv"},
        {1, "w2.csv", "w2.csv"},
        {0, "in.elf", "in.elf"},
    };
    for (const auto& c : aCase) {
      char acPath[260] = "";
      UTIL_CopyString(acPath, _Dir.path().toLocal8Bit().constData(), sizeof(acPath));
      std::atomic<int> Result{100};
      std::atomic<bool> Done{false};
      QString sCaption;
      WhenModalShows<QFileDialog>([&](QFileDialog* f) {
        sCaption = f->windowTitle();
        ChooseFile(f, _Dir.filePath(c.sTyped));
      });
      std::thread Worker([&]() {
        GUI_Lock();
        Result = c.Save ? GUI_ShowFileDialogSave(acPath, sizeof(acPath), "Save as", "CSV (*.csv)",
                                                 "CSV (*.csv)")
                        : GUI_ShowFileDialogOpen(acPath, sizeof(acPath), "Open", "ELF (*.elf)",
                                                 "ELF (*.elf)");
        GUI_Unlock();
        Done = true;
      });
      QTRY_VERIFY_WITH_TIMEOUT(Done.load(), 30000);
      Worker.join();
      QCOMPARE(Result.load(), 0);
      QCOMPARE(sCaption, QString(c.Save ? "Save as" : "Open"));
      QCOMPARE(QString::fromLocal8Bit(acPath), _Dir.filePath(c.sAnswer));
    }
  }

  // File > Export Data and Export Raw ask for the file on the GUI thread,
  // in Qt's file dialog, and write it there (the bridge answered a question
  // from the GUI thread -1, so neither export wrote anything). A name typed
  // without extension takes the filter's.
  void exportFromTheFileMenu() {
    _OpenNewProject();
    GUI_Lock();
    FEED_AddVar("a", 2, APP_TYPE_U16, 0xFFFF0000u);
    FEED_AddVar("b", 4, APP_TYPE_I32, 0xFF0000FFu);
    FEED_BeginRun();
    std::vector<U8> Bytes;
    for (U32 i = 0; i < 3; i++) {
      U32 Ts = 1000 * i;
      U16 a = (U16)(10 + i);
      I32 b = -5 * (I32)i;
      Bytes.insert(Bytes.end(), (U8*)&Ts, (U8*)&Ts + 4);
      Bytes.insert(Bytes.end(), (U8*)&a, (U8*)&a + 2);
      Bytes.insert(Bytes.end(), (U8*)&b, (U8*)&b + 4);
    }
    _APP_StoreRecords((U32)Bytes.size(), Bytes.data());
    GUI_Unlock();
    _pWindow->_SlotOnUpdateGUI();
    const struct {
      int Menu;
      const char* sTyped;
      const char* sWritten;
      QByteArray Content;
      const char* sBox; // the note the export shows, if any
    } aCase[] = {
        {MENU_EXPORT_DATA, "data", "data.csv",
         "Timestamp;a;b\r\n0;10;0\r\n1000;11;-5\r\n2000;12;-10\r\n", nullptr},
        {MENU_EXPORT_RAW, "raw", "raw.oraw", QByteArray((const char*)Bytes.data(), Bytes.size()),
         "Raw data exported in the order:\nTimestamp\na\nb"},
    };
    for (const auto& c : aCase) {
      QAction* pAction = _pWindow->GetMenuBar()->GetAction(c.Menu);
      QVERIFY(pAction->isEnabled());
      QString sCaption, sShown;
      WhenModalShows<QFileDialog>([&](QFileDialog* f) {
        sCaption = f->windowTitle();
        ChooseFile(f, _Dir.filePath(c.sTyped));
      });
      if (c.sBox) {
        _AnswerBox("OK", &sShown);
      }
      pAction->trigger();
      QCOMPARE(sCaption, QString("Export Data"));
      QFile File(_Dir.filePath(c.sWritten));
      QVERIFY2(File.open(QIODevice::ReadOnly), c.sWritten);
      QCOMPARE(File.readAll(), c.Content);
      QCOMPARE(sShown, QString(c.sBox ? c.sBox : ""));
    }
    PRJ_CORE Core;
    PRJ_GetSettings(&Core);
    QCOMPARE(QString::fromLocal8Bit(Core.acDataFile), _Dir.filePath("data.csv"));
    QCOMPARE(QString::fromLocal8Bit(Core.acRawFile), _Dir.filePath("raw.oraw"));
  }

  void menuAndStatusFollowTheCore() {
    MenuBar* pMenu = _pWindow->GetMenuBar();
    _pWindow->_SlotOnUpdateGUI();
    QVERIFY(pMenu->GetAction(MENU_OPEN_PROJECT)->isEnabled());
    QVERIFY(!pMenu->GetAction(MENU_SAVE_PROJECT)->isEnabled());
    QVERIFY(!pMenu->GetAction(MENU_OPTIONS)->isEnabled());
    QCOMPARE(_pWindow->GetStatusBar()->GetBufferText(),
             QString("Buffer: 0 Byte (1048576 samples), 0 %"));
    QCOMPARE(_pWindow->GetStatusBar()->GetRateText(), QString("0 Samples/s"));
    _OpenNewProject();
    _pWindow->_SlotOnUpdateGUI();
    QVERIFY(pMenu->GetAction(MENU_SAVE_PROJECT)->isEnabled());
    QVERIFY(pMenu->GetAction(MENU_OPTIONS)->isEnabled());
    QVERIFY(!pMenu->GetAction(MENU_EXPORT_DATA)->isEnabled());
    QCOMPARE(pMenu->GetAction(MENU_SAVE_PROJECT)->shortcut(), QKeySequence("Ctrl+S"));
    QVERIFY(pMenu->GetAction(MENU_SAVE_PROJECT_AS)->shortcut().isEmpty());
    // the title the worker set reaches the window
    QTRY_VERIFY_WITH_TIMEOUT(_pWindow->windowTitle().contains("x.ondara"), 30000);
    // unchecking "Watch window" hides the watch area
    pMenu->GetAction(MENU_WATCH_WINDOW)->trigger();
    QVERIFY(!_pWindow->GetWatchArea()->isVisible());
    QVERIFY(_pWindow->GetGraphArea()->isVisible());
  }

  // Started on a project with a settings file over its bound: the settings
  // file's box, then one that names the project not opened and why, and the
  // window stays without a project (it said nothing of the project, and the
  // window stayed empty with Start off).
  void startWithSettingsTooLargeNamesTheProjectNotOpened() {
    _OpenNewProject();
    PRJ_CORE Core;
    PRJ_GetSettings(&Core);
    Core.SamplingPeriod = 1000;
    PRJ_SetCoreSettings(&Core);
    APP_SaveProject();
    QTRY_COMPARE_WITH_TIMEOUT(PRJ_GetModifiedCount(), 0u, 30000);
    static QByteArray sProject = QString(PRJ_GetPath()).toLocal8Bit();
    QVERIFY(QFile::exists(sProject));
    EndWindow(_pWindow);
    QFile Settings(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) +
                   "/Kelvane/OndaraSettings.ini");
    QVERIFY(Settings.open(QIODevice::WriteOnly));
    Settings.write(QByteArray(30001, ' '));
    Settings.close();
    const QString sShort = QString::fromLatin1(APP_GetShortTitle());
    BoxRecorder Boxes;
    static char* apArg[] = {(char*)"ondara", sProject.data(), nullptr};
    _pWindow = new MainWindow(2, apArg);
    QTRY_VERIFY_WITH_TIMEOUT(_pWindow->IsInitDone(), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(Boxes.asSeen.size(), 2, 60000);
    QVERIFY(WaitForWorker());
    QCOMPARE(Boxes.asSeen.size(), 2);
    QVERIFY2(Boxes.asSeen[0].startsWith(sShort + " Error: Could not open file [" +
                                        Settings.fileName() + "]"),
             qPrintable(Boxes.asSeen[0]));
    QVERIFY2(Boxes.asSeen[0].contains("File too large"), qPrintable(Boxes.asSeen[0]));
    QCOMPARE(Boxes.asSeen[1],
             sShort + " Error: Failed to initialize Ondara: its settings file could not be "
                      "read.\nNot opened: the project [" + QString::fromLocal8Bit(sProject) +
                 "] named on the command line.");
    _pWindow->_SlotOnUpdateGUI();
    QVERIFY(!PRJ_IsOpen());
    QVERIFY(!_pWindow->windowTitle().contains(QString::fromLocal8Bit(sProject)));
    QVERIFY(!_pWindow->GetToolBar()->GetStartAction()->isEnabled());
  }

  // The tool bar and the trigger bar follow the project: all off without
  // one; with a project but no variables only the zoom buttons.
  void toolBarAndTriggerBarFollowTheProject() {
    _pWindow->_SlotOnUpdateGUI();
    ToolBar* pBar = _pWindow->GetToolBar();
    QCOMPARE(pBar->GetState(), (int)TOOLBAR_STATE_NO_PROJECT);
    QVERIFY(!pBar->GetStartAction()->isEnabled());
    QVERIFY(!pBar->GetZoomInAction()->isEnabled());
    QVERIFY(!_pWindow->GetTriggerBar()->IsUnlocked());
    _OpenNewProject();
    _pWindow->_SlotOnUpdateGUI();
    QCOMPARE(pBar->GetState(), (int)TOOLBAR_STATE_NO_VARIABLES);
    QVERIFY(!pBar->GetStartAction()->isEnabled());
    QVERIFY(pBar->GetZoomInAction()->isEnabled());
    QVERIFY(_pWindow->GetTriggerBar()->IsUnlocked());
    // the watch table of no variable has exactly one row
    QCOMPARE(_pWindow->GetWatchArea()->GetTable()->rowCount(), 1);
    // zoom list ends, and the graph follows the list
    pBar->GetZoomBox()->setCurrentIndex(1);
    pBar->_OnActionZoomIn();
    pBar->_OnActionZoomIn();
    QCOMPARE(pBar->GetZoomBox()->currentIndex(), 0);
    QCOMPARE(_pWindow->GetGraphArea()->GetGraph()->GetTimePerDiv(), 1);
    // checking an edge stores the trigger in the project; unchecking turns it off
    TriggerWidget* pTrig = _pWindow->GetTriggerBar();
    pTrig->GetThreshold()->setText("1.5");
    pTrig->GetEdgeAction(TRIGGER_EDGE_RISING)->setChecked(true);
    pTrig->GetEdgeAction(TRIGGER_EDGE_BOTH)->setChecked(true);
    QVERIFY(!pTrig->GetEdgeAction(TRIGGER_EDGE_RISING)->isChecked());
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    QVERIFY(t.On && t.Rise && t.Fall);
    QCOMPARE(t.Level, 1.5);
    pTrig->GetEdgeAction(TRIGGER_EDGE_BOTH)->setChecked(false);
    PRJ_GetTrigger(&t);
    QCOMPARE((int)t.On, 0);
  }

  // The threshold field shows the level in force, from the project at a
  // refresh; a level typed there is in force once the field is left or
  // Return is pressed, and a refresh keeps it. The options dialog's record
  // then goes through the reset of the run and the bar still names the
  // trigger's variable.
  void thresholdShowsTheLevelInForce() {
    _OpenNewProject();
    GUI_Lock();
    SYMBOL_NODE* pSaw = FEED_AddVar("saw", 4, APP_TYPE_I32, 0xFFFF0000u);
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, pSaw);
    t.Level = 500; t.On = 1; t.Rise = 1;
    PRJ_SetTrigger(&t);
    GUI_Unlock();
    _pWindow->_SlotOnUpdateGUI();
    TriggerWidget* pTrig = _pWindow->GetTriggerBar();
    QLineEdit* pField = pTrig->GetThreshold();
    QCOMPARE(pField->text(), QString("500"));
    QVERIFY(pTrig->GetEdgeAction(TRIGGER_EDGE_RISING)->isChecked());
    _pWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(_pWindow));
    pField->setFocus();
    QTRY_VERIFY(pField->hasFocus());
    pField->selectAll();
    QTest::keyClicks(pField, "700");
    _pWindow->GetWatchArea()->GetTable()->setFocus(); // the user clicks a row
    QTRY_VERIFY(!pField->hasFocus());
    PRJ_GetTrigger(&t);
    QCOMPARE(t.Level, 700.0);
    _pWindow->_SlotOnUpdateGUI();
    QCOMPARE(pField->text(), QString("700"));
    PRJ_GetTrigger(&t);
    QCOMPARE(t.Level, 700.0);
    pField->setFocus();
    QTRY_VERIFY(pField->hasFocus());
    pField->selectAll();
    QTest::keyClicks(pField, "-12.5");
    QTest::keyClick(pField, Qt::Key_Return);
    PRJ_GetTrigger(&t);
    QCOMPARE(t.Level, -12.5);
    // a text that is no level is not shown once the field is left
    pField->selectAll();
    QTest::keyClicks(pField, "-");
    _pWindow->GetWatchArea()->GetTable()->setFocus();
    QTRY_VERIFY(!pField->hasFocus());
    QCOMPARE(pField->text(), QString("-12.5"));
    // Options: the whole record through the worker's reset of the run,
    // which keeps the selection
    PROJECT_SETTINGS All;
    PRJ_GetAllSettings(&All);
    All.Core.SamplingPeriod = 1;
    APP_UpdateProjSettings(&All);
    QTRY_COMPARE_WITH_TIMEOUT(
        [] {
          PRJ_CORE c;
          PRJ_GetSettings(&c);
          return c.SamplingPeriod;
        }(),
        1u, 60000);
    QCOMPARE(APP_GetNumSelected(), 1u);
    _pWindow->_SlotOnUpdateGUI();
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("saw"));
    QCOMPARE(pField->text(), QString("-12.5"));
  }

  // A session reset empties the selection and the trigger keeps its
  // variable (as a project that names a trigger variable it does not
  // sample): the bar
  // says that variable, not one of the new selection, and F5 is refused
  // with a box naming it, as other start problems are (the bar showed the
  // first variable selected, and the run waited for ever for an edge of a
  // variable it did not sample). A variable chosen in the bar then starts.
  void startWithTheTriggerOnAVariableNotSampled() {
    _OpenNewProject();
    GUI_Lock();
    FEED_AddVar("ramp", 4, APP_TYPE_I32, 0xFFFF0000u);
    FEED_AddVar("saw", 4, APP_TYPE_I32, 0xFF0000FFu);
    GUI_Unlock();
    _pWindow->_SlotOnUpdateGUI();
    TriggerWidget* pTrig = _pWindow->GetTriggerBar();
    // a variable chosen with no edge checked is the one the edge takes
    pTrig->GetVariableBox()->setCurrentIndex(1);
    pTrig->GetEdgeAction(TRIGGER_EDGE_RISING)->setChecked(true);
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("saw"));
    QVERIFY(t.On && t.Rise);
    APP_ResetSession();
    QCoreApplication::sendPostedEvents(); // the views' reset
    _pWindow->_SlotOnUpdateGUI();
    QCOMPARE(pTrig->GetShownVariable(), QString("saw (not sampled)"));
    GUI_Lock();
    FEED_AddVar("ramp", 4, APP_TYPE_I32, 0xFFFF0000u);
    GUI_Unlock();
    _pWindow->_SlotOnUpdateGUI();
    QCOMPARE(pTrig->GetShownVariable(), QString("saw (not sampled)"));
    QVERIFY(pTrig->GetEdgeAction(TRIGGER_EDGE_RISING)->isChecked());
    _PressF5Refused("The trigger waits for an edge of 'saw', which is not sampled.\nSelect it "
                    "for sampling, choose another trigger variable or switch the trigger off.");
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("saw"));
    QCOMPARE(pTrig->GetShownVariable(), QString("saw (not sampled)"));
    pTrig->GetVariableBox()->setCurrentIndex(0);
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("ramp"));
    _pWindow->_SlotOnUpdateGUI();
    QCOMPARE(pTrig->GetShownVariable(), QString("ramp"));
  }

  // A variable whose type the trigger never compares (a 64-bit value, a
  // bool) is listed in the bar but cannot be chosen there; a trigger on one,
  // as a project may name it, is said in place of an entry, and F5 is
  // refused with a box naming it (the run waited for ever with its buffer at
  // 0 %, while the bar offered it as any other).
  void startWithTheTriggerOnATypeThatCannotFire() {
    _OpenNewProject();
    GUI_Lock();
    SYMBOL_NODE* pBig = FEED_AddVar("big", 8, APP_TYPE_U64, 0xFFFF0000u);
    FEED_AddVar("ramp", 4, APP_TYPE_I32, 0xFF00FF00u);
    FEED_AddVar("flag", 1, APP_TYPE_BOOL, 0xFF0000FFu);
    FEED_AddVar("saw", 4, APP_TYPE_I32, 0xFF00FFFFu);
    GUI_Unlock();
    _pWindow->_SlotOnUpdateGUI();
    TriggerWidget* pTrig = _pWindow->GetTriggerBar();
    QComboBox* pBox = pTrig->GetVariableBox();
    QCOMPARE(pBox->count(), 4);
    auto IsOffered = [pBox](int i) {
      return (pBox->model()->flags(pBox->model()->index(i, 0)) & Qt::ItemIsEnabled) != 0;
    };
    QVERIFY(!IsOffered(0) && IsOffered(1) && !IsOffered(2) && IsOffered(3));
    // no trigger yet: the first variable an edge of can start a run
    QCOMPARE(pTrig->GetShownVariable(), QString("ramp"));
    // a trigger on the u64, as a project file names it
    PRJ_TRIGGER t = {};
    GUI_Lock();
    PRJ_SetTriggerSymbol(&t, pBig);
    GUI_Unlock();
    t.On = 1; t.Rise = 1;
    PRJ_SetTrigger(&t);
    _pWindow->_SlotOnUpdateGUI();
    QCOMPARE(pTrig->GetShownVariable(), QString("big (type cannot trigger)"));
    QVERIFY(pTrig->GetEdgeAction(TRIGGER_EDGE_RISING)->isChecked());
    _PressF5Refused("The trigger waits for an edge of 'big', whose type cannot start a "
                    "trigger.\nChoose a trigger variable of another type or switch the trigger "
                    "off.");
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("big"));
    // a variable that can fire, chosen in the bar, takes its place
    pBox->setCurrentIndex(3);
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("saw"));
    _pWindow->_SlotOnUpdateGUI();
    QCOMPARE(pTrig->GetShownVariable(), QString("saw"));
  }

  // File > Exit runs the close protocol: the save prompt of the modified
  // project, then the worker ends (it quit the event loop and left both
  // running).
  void exitRunsTheCloseProtocol() {
    _OpenNewProject();
    PRJ_SetModified(1);
    QString sShown;
    _AnswerBox("No", &sShown);
    QSignalSpy Quit(qApp, &QCoreApplication::aboutToQuit);
    _pWindow->GetMenuBar()->GetAction(MENU_EXIT)->trigger();
    QVERIFY(sShown.contains("has been modified"));
    QVERIFY(WORKER_HasEnded());
    QVERIFY(!_pWindow->isVisible());
  }

  // A refused close keeps the window and restarts the check timer, which is
  // stopped while the close runs.
  void closeRefusedKeepsWindowAndTimer() {
    _OpenNewProject();
    PRJ_SetModified(1);
    bool TimerRanDuringClose = true;
    _AnswerBox("", nullptr, [&]() { TimerRanDuringClose = _pWindow->GetTimer()->isActive(); });
    QVERIFY(!_pWindow->close());
    QVERIFY(!TimerRanDuringClose);
    QVERIFY(_pWindow->isVisible());
    QVERIFY(_pWindow->GetTimer()->isActive());
    QVERIFY(!WORKER_HasEnded());
    QCOMPARE(_pWindow->GetCloseState(), 0);
  }

  // With autoscroll a paint moves the view to the newest samples for the
  // next paint only. When no further samples come (after the last batch of
  // a run, or a stop), nothing else asks for that paint: the graph asks for
  // it itself, so the newest samples are drawn without a further request.
  void autoscrollDrawsTheNewestWithoutAFurtherRequest() {
    _OpenNewProject();
    _pWindow->GetTimer()->stop(); // no requests but the one below
    GraphWidget* pGraph = _pWindow->GetGraphArea()->GetGraph();
    QVERIFY(pGraph->GetAutoscroll());
    GUI_Lock();
    FEED_AddVar("a", 4, APP_TYPE_U32, 0xFFFF0000u);
    FEED_BeginRun();
    // 30 s of samples, 10 ms apart: three times the view's span at 1 s/div.
    std::vector<U8> Bytes;
    for (U32 i = 0; i < 3000; i++) {
      U32 Ts = 10000 * i;
      Bytes.insert(Bytes.end(), (U8*)&Ts, (U8*)&Ts + 4);
      Bytes.insert(Bytes.end(), (U8*)&i, (U8*)&i + 4);
    }
    _APP_StoreRecords((U32)Bytes.size(), Bytes.data());
    U32 Newest = APP_GetLatestTimestamp();
    GUI_Unlock();
    // The view start each paint draws from, taken just before it draws.
    struct PaintWatch : QObject {
      GraphWidget* pGraph;
      QList<double> aStart;
      bool eventFilter(QObject* pObj, QEvent* pEvent) override {
        if (pObj == pGraph && pEvent->type() == QEvent::Paint) {
          aStart << pGraph->GetViewStart();
        }
        return false;
      }
    } Watch;
    Watch.pGraph = pGraph;
    pGraph->installEventFilter(&Watch);
    double Span = pGraph->width() / 100 * (double)pGraph->GetTimePerDiv();
    emit pGraph->UpdateRequest();
    auto Drawn = [&]() { return Watch.aStart.contains(Newest - Span); };
    (void)QTest::qWaitFor(Drawn, 10000); // a hang guard
    QStringList asStart;
    for (double d : Watch.aStart) {
      asStart << QString::number(d, 'f', 0);
    }
    QVERIFY2(Drawn(), qPrintable(QString("no paint from %1 us (the newest less the span); paints "
                                         "from %2")
                                     .arg(Newest - Span, 0, 'f', 0)
                                     .arg(asStart.join(", "))));
    pGraph->removeEventFilter(&Watch);
  }

  // F5 after a failed start: the user is told why, the window is back where
  // a stop leaves it, and F5 once the cause is gone starts sampling (the
  // tool bar's started flag outlived a failed start, so that F5 "paused" a
  // run that never began). The causes in turn: no probe library, a probe
  // that refuses the open, a target that refuses the connection.
  void f5AfterAFailedStart() {
#ifndef TROVIK_DIR
    QSKIP("the stand-in probe library is not built");
#else
    _OpenNewProject();
    PRJ_CORE Core;
    PRJ_GetSettings(&Core);
    UTIL_CopyString(Core.acDevice, "QM4F-1024", sizeof(Core.acDevice));
    Core.Interface = PRJ_IF_SWD;
    Core.Speed = 4000;
    Core.SamplingPeriod = 1000;
    Core.ConnectionKind = PRJ_CONN_USB;
    PRJ_SetCoreSettings(&Core);
    GUI_Lock();
    SYMBOL_NODE* pVar = FEED_AddVar("v", 4, APP_TYPE_U32, 0xFFFF0000u);
    pVar->Addr = 0x20000000u; // the chip's RAM
    GUI_Unlock();
    _pWindow->_SlotOnUpdateGUI();
    ToolBar* pBar = _pWindow->GetToolBar();
    QVERIFY(pBar->GetStartAction()->isEnabled());
    const QString sShort = QString::fromLatin1(APP_GetShortTitle());
    const QString sStartFailed = sShort + " Error: Failed to start data sampling.";
    const struct {
      const char* sProbeLine; // in the stand-in's profile; none: no probe library at all
      const char* sTold;
    } aCase[] = {
        {nullptr, "Failed to load Trovik library."},
        {"fault.open = Probe in use by another program",
         "Failed to connect to Trovik: Probe in use by another program"},
        {"fault.connect = yes", "Failed to establish connection to target."},
        {"", nullptr},
    };
    // Where a stop leaves the window: sampling offered, the rest open.
    const QString sStopped("start on \"Start\", stop off, file menu 8 of 8 on, options on, "
                           "trigger bar open");
    for (const auto& c : aCase) {
      QString sCase = c.sProbeLine ? QString(c.sProbeLine) : QString("no library");
      if (c.sProbeLine) {
        // A state folder of its own: a fresh chip and probe for each.
        QString sSim = _Dir.filePath(QString("sim%1").arg(&c - aCase));
        QVERIFY(QDir().mkpath(sSim));
        QFile Profile(sSim + "/a.trovik");
        QVERIFY(Profile.open(QIODevice::WriteOnly));
        Profile.write(QByteArray("serial = 600012345\nchip = m4f.chip\ncaps_ex = 53\n") +
                      c.sProbeLine + "\n");
        Profile.close();
        qputenv("TROVIK_SIM_DIR", sSim.toLocal8Bit());
        SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
        QVERIFY(hKey != nullptr);
        QCOMPARE(SYS_REG_SetValue(hKey, "InstallPath", SYS_REG_SZ, TROVIK_DIR,
                                  (U32)strlen(TROVIK_DIR) + 1),
                 0);
        SYS_REG_CloseKey(hKey);
      }
      BoxRecorder Boxes;
      _Press(Qt::Key_F5);
      if (c.sTold == nullptr) {
        QTRY_VERIFY2_WITH_TIMEOUT(APP_IsSampling() && APP_GetNumSamples() > 10, qPrintable(sCase),
                                  60000);
        QTRY_COMPARE_WITH_TIMEOUT(_SamplingLook(_pWindow),
                                  QString("start on \"Pause\", stop on, file menu 0 of 8 on, "
                                          "options off, trigger bar locked"),
                                  30000);
        _Press(Qt::Key_F9);
        QTRY_VERIFY_WITH_TIMEOUT(!APP_IsSampling(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(_SamplingLook(_pWindow), sStopped, 30000);
        QCOMPARE(Boxes.asSeen, QStringList());
        break;
      }
      // The worker's warning, then the failed start; each waited for its answer.
      QTRY_COMPARE_WITH_TIMEOUT(Boxes.asSeen.size(), 2, 60000);
      QCOMPARE(Boxes.asSeen[0], sShort + " Warning: " + c.sTold);
      QCOMPARE(Boxes.asSeen[1], sStartFailed);
      QTRY_COMPARE_WITH_TIMEOUT(_SamplingLook(_pWindow), sStopped, 30000);
      QVERIFY2(!APP_IsSampling() && !APP_IsConnected(), qPrintable(sCase));
    }
#endif
  }

  // The worker may still ask the window something after the exit job, while
  // the window waits for it to end (a warning as the probe closes): the
  // window keeps answering while it waits, so the close neither hangs nor
  // leaves the question unanswered.
  void questionWhileTheWorkerEnds() {
    static std::atomic<int> Result{100};
    static CUST_MSG_BOX_PARA Para = _Para("While ending");
    // Goes to the back of the queue until the exit job has run, so it runs
    // after the exit and before the end.
    static APP_JOB Job = {};
    Job.pfCompletion = [](APP_JOB* p) {
      if (MainWindow::Instance()->GetCloseState() != 2) {
        SYS_Sleep(1);
        if (WORKER_PostJob(p) != 0) {
          Result = -100;
        }
        return;
      }
      Result = GUI_ShowCustMsgBox(&Para);
    };
    Job.ActionIndex = 0xFFFF; // no action, only the completion
    QString sShown;
    _AnswerBox("Yes", &sShown);
    QCOMPARE(WORKER_PostJob(&Job), 0);
    QVERIFY(_pWindow->close());
    QVERIFY(WORKER_HasEnded());
    QCOMPARE(Result.load(), 0);
    QCOMPARE(sShown, QString("While ending"));
  }
};

int main(int argc, char** argv) {
  return RunQtTest<MainWindowTest>(argc, argv);
}

#include "main_window_tests.moc"
