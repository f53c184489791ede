// The dialogs as the real main window shows them, with the worker running:
// the welcome dialog at start, the new-project and options dialogs from the
// menus, the device chooser from the new-project dialog, symbol selection
// after a project is created, the About box, and the bridge's message box.
// Each case starts a window of its own; any Qt warning fails it.
#include "about_dialog.h"
#include "bars.h"
#include "watch_table.h"
#include "cust_msg_box.h"
#include "device_dialog.h"
#include "main_window.h"
#include "new_project_dialog.h"
#include "symbol_selection.h"
#include "welcome_dialog.h"

#include "../../tests/qt_test_support.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolButton>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string.h>
#include <thread>

static QString _BoxText(DIALOG_CustMsgBox* pBox) {
  QTextDocument Doc;
  Doc.setHtml(pBox->findChild<QLabel*>("MsgBoxText")->text());
  // Without the breaks the box may put into a long word.
  return Doc.toPlainText().remove(QChar(0x200B));
}

static QPushButton* _Button(QWidget* pDialog, const QString& sText) {
  for (QPushButton* p : pDialog->findChildren<QPushButton*>()) {
    if (p->text() == sText) {
      return p;
    }
  }
  return nullptr;
}

// Answers the next message box that has the button with it and keeps its
// text. A box without that button is another one, which a busy machine can
// bring first: it is named in a warning, closed as its window's close
// button closes it, and the wait goes on for the box asked for.
static void _AnswerBox(const QString& sButton, QString* psText) {
  WhenModalShows<DIALOG_CustMsgBox>([=](DIALOG_CustMsgBox* pBox) {
    QPushButton* pButton = _Button(pBox, sButton);
    if (pButton == nullptr) {
      qWarning("A box without \"%s\" came first: %s", qPrintable(sButton),
               qPrintable(_BoxText(pBox)));
      pBox->reject();
      _AnswerBox(sButton, psText);
      return;
    }
    *psText = _BoxText(pBox);
    pButton->click();
  });
}

// The labels of the progress dialogs as they show.
class ProgressWatcher : public QObject {
public:
  QStringList asLabel;
  bool eventFilter(QObject* pObject, QEvent* pEvent) override {
    if (pEvent->type() == QEvent::Show) {
      if (QProgressDialog* p = qobject_cast<QProgressDialog*>(pObject)) {
        asLabel.append(p->labelText());
      }
    }
    return false;
  }
};

static SYMBOL_NODE* _Find(SYMBOL_NODE* p, const char* sFullName) {
  for (; p; p = p->pNextSibling) {
    if (p->sFullName && strcmp(p->sFullName, sFullName) == 0) {
      return p;
    }
    if (SYMBOL_NODE* q = _Find(p->pFirstChild, sFullName)) {
      return q;
    }
  }
  return nullptr;
}

// The key goes where the keyboard sends it: to the window's focus widget.
static void _Key(QWidget* pWindow, int Key, Qt::KeyboardModifiers Mod = Qt::NoModifier) {
  QWidget* p = pWindow->focusWidget();
  QTest::keyClick(p ? p : pWindow, (Qt::Key)Key, Mod);
}

// Shows the window and waits until it has the keyboard.
static bool _Activate(QWidget* pWindow) {
  pWindow->activateWindow();
  // The platform can call the window active before the application made it
  // its active window, which is where the window's first control gets the
  // focus (seen with a modal dialog on a slow build): wait for both.
  return QTest::qWaitForWindowActive(pWindow) &&
         QTest::qWaitFor([&] { return QApplication::activeWindow() == pWindow->window(); },
                         30000);
}

// Closes a dialog still open when a check in its handler returned early,
// so that a failure does not leave the case waiting on it.
struct CloseOnReturn {
  QDialog* pDialog;
  bool* pDone;
  ~CloseOnReturn() {
    if (pDialog->isVisible()) {
      pDialog->reject();
    }
    *pDone = true;
  }
};

// What a user works with: buttons, boxes, fields, lists and the graph;
// not the views' own headers, scroll bars or a tool bar's overflow button.
static bool _IsControl(QWidget* p) {
  if (qobject_cast<QHeaderView*>(p) || p->objectName() == "qt_toolbar_ext_button") {
    return false;
  }
  return qobject_cast<QAbstractButton*>(p) || qobject_cast<QComboBox*>(p) ||
         qobject_cast<QLineEdit*>(p) || qobject_cast<QAbstractItemView*>(p) ||
         qobject_cast<QAbstractSpinBox*>(p) || qobject_cast<QTextEdit*>(p) ||
         p->inherits("GraphWidget");
}

// Walks the window's Tab chain from its focus widget (three times as many
// Tabs as it has widgets that take the focus by Tab: a label with links
// takes a Tab per link) and returns the controls shown and enabled that it
// never reached, by class and text, apart from the exempt ones.
static QStringList _NotReachedByTab(QWidget* pWindow, const QList<QWidget*>& Exempt = {}) {
  QSet<QWidget*> Reached;
  int NumTabs = 10;
  for (QWidget* c : pWindow->findChildren<QWidget*>()) {
    NumTabs += (c->focusPolicy() & Qt::TabFocus) ? 3 : 0;
  }
  for (int i = 0; i < NumTabs; i++) {
    if (QWidget* p = pWindow->focusWidget()) {
      Reached.insert(p);
    }
    _Key(pWindow, Qt::Key_Tab);
  }
  QStringList Missed;
  for (QWidget* c : pWindow->findChildren<QWidget*>()) {
    if (c->window() != pWindow || !c->isVisibleTo(pWindow) || !c->isEnabled() ||
        !_IsControl(c) || Exempt.contains(c)) {
      continue;
    }
    // A combo box's line edit takes its focus for it.
    QWidget* pProxy = c->focusProxy() ? c->focusProxy() : c;
    // Tab enters a group of exclusive radio buttons at its checked one and
    // the arrow keys move in it.
    bool InReachedGroup = false;
    if (auto* r = qobject_cast<QRadioButton*>(c); r && r->autoExclusive()) {
      for (QWidget* w : Reached) {
        auto* o = qobject_cast<QRadioButton*>(w);
        InReachedGroup |= o && o->autoExclusive() && o->parentWidget() == r->parentWidget();
      }
    }
    if (!Reached.contains(c) && !Reached.contains(pProxy) && !InReachedGroup) {
      QString sText;
      if (auto* b = qobject_cast<QAbstractButton*>(c)) {
        sText = b->text().isEmpty() ? b->toolTip() : b->text();
      }
      Missed.append(QString("%1 \"%2\"").arg(c->metaObject()->className(), sText));
    }
  }
  return Missed;
}

static std::vector<std::string> _SelectedNames() {
  std::vector<std::string> v;
  GUI_Lock();
  for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext) {
    v.push_back(c->pNode->sFullName ? c->pNode->sFullName : "");
  }
  GUI_Unlock();
  return v;
}

class WindowDialogsTest : public QObject {
  Q_OBJECT
private:
  QTemporaryDir _Dir;
  MainWindow* _pWindow = nullptr;

  // StartOption: 0 shows the welcome dialog, 1 opens the last project (none here).
  void _Start(int StartOption) {
    APP_SetStartOption(StartOption);
    char* apArg[] = {(char*)"ondara", nullptr};
    static char** ppArgv = apArg;
    _pWindow = new MainWindow(1, ppArgv);
    QTRY_VERIFY_WITH_TIMEOUT(_pWindow->IsInitDone(), 60000);
  }
  // A new project of the sampling firmware; Answer handles the symbol
  // selection that its creation shows.
  void _CreateProject(const QString& sPath, std::function<void(SymbolSelection*)> Answer) {
    PROJECT_SETTINGS s = {};
    s.Core = _Core(1000);
    bool Done = false;
    WhenModalShows<SymbolSelection>([&](SymbolSelection* d) {
      Answer(d);
      Done = true;
    });
    APP_CreateProject(sPath.toLocal8Bit().constData());
    APP_InitProjSettings(&s);
    QTRY_VERIFY_WITH_TIMEOUT(Done, 60000);
  }
  // A new project of the program as first built, with these variables
  // chosen in the symbol dialog that its creation shows, and a rising
  // trigger on counter.
  void _CreateRebuiltProject(const QString& sPath, std::vector<const char*> asChoose,
                             const char* sDevice = "") {
    PROJECT_SETTINGS s = {};
    s.Core = _Core(1000);
    UTIL_CopyString(s.Core.acELFFile, REBUILT_FIXTURE, sizeof(s.Core.acELFFile));
    UTIL_CopyString(s.Core.acDevice, sDevice, sizeof(s.Core.acDevice));
    WhenModalShows<SymbolSelection>([=](SymbolSelection* d) { _Choose(d, asChoose, "OK"); });
    APP_CreateProject(sPath.toLocal8Bit().constData());
    APP_InitProjSettings(&s);
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames().size(), asChoose.size(), 60000);
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    UTIL_CopyString(t.acSymbol, "counter", sizeof(t.acSymbol));
    t.On = 1;
    t.Rise = 1;
    PRJ_SetTrigger(&t);
  }
  // Tools > Options: Edit changes the dialog's fields, then the button is
  // clicked; the box the change brings, when psBox is given, is answered
  // "O.K." and its text kept there.
  void _Options(std::function<void(NewProjectDialog*)> Edit, const char* sButton,
                QString* psBox) {
    bool Done = false;
    WhenModalShows<NewProjectDialog>([&](NewProjectDialog* n) {
      Edit(n);
      _Button(n, sButton)->click();
      Done = true;
    });
    if (psBox) {
      _AnswerBox("O.K.", psBox);
    }
    _pWindow->GetMenuBar()->GetAction(MENU_OPTIONS)->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(Done, 30000);
  }
  static PRJ_CORE _Core(U32 Period) {
    PRJ_CORE c = {};
    UTIL_CopyString(c.acELFFile, SAMPLING_ELF, sizeof(c.acELFFile));
    c.ConnectionKind = PRJ_CONN_USB;
    c.Interface = PRJ_IF_SWD;
    c.Speed = 4000;
    c.SamplingPeriod = Period;
    return c;
  }
  // A project file of the firmware, at the head of the recent projects
  // when asked.
  QString _WriteProject(const char* sName, bool Recent) {
    QString sPath = _Dir.filePath(sName);
    // Written as text: with no project open the settings cannot be set, and
    // a save wrote a project of none (a period of 0, which no file may hold).
    QFile File(sPath);
    if (!File.open(QIODevice::WriteOnly)) {
      return QString();
    }
    File.write(QString("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\n"
                       "<OndaraProject><FileVersion major=\"1\" minor=\"1\" /><Project>"
                       "<Configuration><Trovik><Options Connection=\"1\" SamplingPeriod=\"1000\" "
                       "TargetDevice=\"\" TargetInterface=\"SWD\" InterfaceSpeed=\"4000\" />"
                       "</Trovik><ElfFile Name=\"%1\" /><Scope><Options "
                       "TimeResolutionUs=\"1000000\" /></Scope></Configuration><Windows><Graph "
                       "Show=\"1\" /><Watch Show=\"1\" /></Windows></Project></OndaraProject>\n")
                   .arg(SAMPLING_ELF)
                   .toUtf8());
    File.close();
    if (Recent) {
      RECENT_Load(1, NULL, 10);
      RECENT_Add(1, sPath.toLocal8Bit().constData());
    }
    return sPath;
  }
  // Checks the named variables in the open symbol selection and presses a button.
  static void _Choose(SymbolSelection* d, std::vector<const char*> asName, const char* sButton) {
    for (const char* s : asName) {
      QTreeWidgetItem* pItem = d->GetItem(_Find(APP_GetTreeRoot(), s));
      QVERIFY(pItem);
      pItem->setCheckState(4, pItem->checkState(4) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
    _Button(d, sButton)->click();
  }

private slots:
  void initTestCase() {
    CountQtWarnings();
    QVERIFY(_Dir.isValid());
    UseScratchSettings(_Dir);
  }
  void init() { UseCaseSettings(_Dir); }
  // Each case starts its own window; the one before is closed first.
  void cleanup() {
    EndWindow(_pWindow);
    QCOMPARE(_NumQtWarnings.load(), 0);
  }
  void cleanupTestCase() {
    if (_pWindow == nullptr) {
      return;
    }
    if (!WORKER_HasEnded()) {
      WhenModalShows<DIALOG_CustMsgBox>([](DIALOG_CustMsgBox* p) { _Button(p, "No")->click(); });
      _pWindow->close();
    }
    QVERIFY(WORKER_HasEnded());
    delete _pWindow;
  }

  // Without a project and without a stored start option the welcome dialog
  // comes up at start; Escape leaves the empty window (result 3).
  void welcomeCancelled() {
    bool Seen = false, RecentShown = true;
    QString sTitle;
    WhenModalShows<WelcomeDialog>([&](WelcomeDialog* d) {
      Seen = true;
      sTitle = d->windowTitle();
      RecentShown = d->GetRecentBox()->isVisible();
      QTest::keyClick(d, Qt::Key_Escape);
    });
    _Start(0);
    QTRY_VERIFY_WITH_TIMEOUT(Seen, 30000);
    QCOMPARE(sTitle, QString("Welcome to %1").arg(APP_GetProductName()));
    QVERIFY(!RecentShown);
    QCOMPARE(_pWindow->GetStartMode(), (int)WELCOME_CANCELLED);
    QVERIFY(!PRJ_IsOpen());
    QVERIFY(_pWindow->isVisible());
  }

  // The recent project the worker reported is offered; Start opens it and
  // the dialog closes with 0 once the open job has reported success.
  void welcomeOpensRecentProject() {
    QString sPath = _WriteProject("recent.ondara", true);
    QVERIFY(!sPath.isEmpty());
    QString sItem, sTip;
    WhenModalShows<WelcomeDialog>([&](WelcomeDialog* d) {
      sItem = d->GetRecentBox()->currentText();
      sTip = d->GetRecentBox()->currentData(Qt::ToolTipRole).toString();
      d->GetStartButton()->click();
    });
    _Start(0);
    QTRY_COMPARE_WITH_TIMEOUT(_pWindow->GetStartMode(), (int)WELCOME_OPENED, 60000);
    QCOMPARE(sItem, QString("recent.ondara"));
    QCOMPARE(sTip, sPath);
    QVERIFY(PRJ_IsOpen());
    QCOMPARE(QString::fromLocal8Bit(PRJ_GetPath()), sPath);
    QTRY_VERIFY_WITH_TIMEOUT(_pWindow->windowTitle().contains("recent.ondara"), 30000);
  }

  // Without recent projects, "Other..." asks for a file in Qt's file dialog;
  // the chosen project opens and the dialog closes with 0.
  void welcomeOpensAnotherFile() {
    QString sPath = _WriteProject("other.ondara", false);
    QVERIFY(!sPath.isEmpty());
    QString sCaption;
    WhenModalShows<WelcomeDialog>([&](WelcomeDialog* d) {
      WhenModalShows<QFileDialog>([&](QFileDialog* f) {
        sCaption = f->windowTitle();
        ChooseFile(f, sPath);
      });
      d->GetOtherButton()->click();
    });
    _Start(0);
    QTRY_VERIFY_WITH_TIMEOUT(PRJ_IsOpen(), 60000);
    QCOMPARE(_pWindow->GetStartMode(), (int)WELCOME_OPENED);
    QCOMPARE(sCaption, QString("Open Ondara project file"));
    QCOMPARE(QString::fromLocal8Bit(PRJ_GetPath()), sPath);
  }

  // With "create a new project" as the stored start option the new-project
  // dialog comes up at start instead of the welcome dialog; Cancel leaves
  // the empty window.
  void newProjectAtStartWhenChosen() {
    QString sTitle;
    WhenModalShows<NewProjectDialog>([&](NewProjectDialog* n) {
      sTitle = n->windowTitle();
      _Button(n, "Cancel")->click();
    });
    _Start(2);
    QTRY_COMPARE_WITH_TIMEOUT(sTitle, QString("Create new project"), 30000);
    QVERIFY(!PRJ_IsOpen());
    QVERIFY(_pWindow->isVisible());
  }

  // "Create new project" runs the new-project dialog over the welcome
  // dialog; its OK creates the project, the welcome dialog closes with 1,
  // and symbol selection follows over the parsed firmware.
  void welcomeCreatesProject() {
    WhenModalShows<WelcomeDialog>([&](WelcomeDialog* d) {
      d->GetNewRadio()->setChecked(true);
      WhenModalShows<NewProjectDialog>([](NewProjectDialog* n) {
        QCOMPARE(n->windowTitle(), QString("Create new project"));
        n->GetELFField()->setText(SAMPLING_ELF);
        n->GetOKButton()->click();
      });
      d->GetStartButton()->click();
    });
    std::vector<std::string> asPending;
    WhenModalShows<SymbolSelection>([&](SymbolSelection* d) { _Choose(d, {"ramp"}, "OK"); });
    _Start(0);
    QTRY_COMPARE_WITH_TIMEOUT(_pWindow->GetStartMode(), (int)WELCOME_CREATED, 60000);
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), std::vector<std::string>{"ramp"}, 60000);
    PRJ_CORE c;
    PRJ_GetSettings(&c);
    QCOMPARE(QString::fromLocal8Bit(c.acELFFile), QString(SAMPLING_ELF));
  }

  // File > New Project: OK without an ELF file warns and keeps the dialog;
  // the device chooser opens from "..." (the probe library is absent here,
  // so its list is empty) and Cancel there keeps the field; with the file
  // the project is created and symbol selection comes up. Checked
  // variables become the selection, coloured red and blue in that order.
  void newProjectFromMenuThenSymbolSelection() {
    _Start(1);
    QString sWarning, sDeviceTitle;
    int NumDeviceRows = -1;
    WhenModalShows<NewProjectDialog>([&](NewProjectDialog* n) {
      n->GetDeviceField()->setText("Keep me");
      WhenModalShows<CDeviceSelectionDialog>([&](CDeviceSelectionDialog* d) {
        sDeviceTitle = d->windowTitle();
        NumDeviceRows = d->GetProxy()->rowCount();
        d->GetCancelButton()->click();
      });
      n->GetTargetButton()->click();
      _AnswerBox("O.K.", &sWarning);
      n->GetOKButton()->click();
      QVERIFY(n->isVisible());
      n->GetELFField()->setText(SAMPLING_ELF);
      n->GetOKButton()->click();
    });
    WhenModalShows<SymbolSelection>([&](SymbolSelection* d) { _Choose(d, {"counter", "saw"}, "OK"); });
    ProgressWatcher Progress;
    qApp->installEventFilter(&Progress);
    _pWindow->GetMenuBar()->GetAction(MENU_NEW_PROJECT)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), (std::vector<std::string>{"counter", "saw"}),
                              60000);
    qApp->removeEventFilter(&Progress);
    // the dialog prepares its items, then finishes the source-file rows
    QVERIFY(Progress.asLabel.contains("Preparing Symbols ..."));
    QVERIFY(Progress.asLabel.contains("Finishing Symbols ..."));
    QVERIFY(Progress.asLabel.indexOf("Preparing Symbols ...") <
            Progress.asLabel.indexOf("Finishing Symbols ..."));
    QVERIFY(sWarning.contains("No ELF file selected."));
    QCOMPARE(NumDeviceRows, 0);
    QVERIFY(!sDeviceTitle.isEmpty());
    PRJ_CORE c;
    PRJ_GetSettings(&c);
    QCOMPARE(QString(c.acDevice), QString("Keep me"));
    GUI_Lock();
    APP_SEL_CELL* pSel = APP_GetSelection();
    QCOMPARE(pSel->pNode->pVar->Color, 0xFFFF0000u);
    QCOMPARE(pSel->pNext->pNode->pVar->Color, 0xFF0000FFu);
    GUI_Unlock();
    // Asked again (the watch table's "+"), the dialog starts from the
    // selection: Cancel keeps it; unchecking and checking again moves a
    // variable to the end.
    struct {
      const char* sButton;
      std::vector<const char*> asToggle;
      std::vector<std::string> asExpected;
    } aCase[] = {
        {"Cancel", {"counter", "ramp"}, {"counter", "saw"}},
        {"OK", {"counter", "counter", "ramp"}, {"saw", "counter", "ramp"}},
        // the dialog starts from the selection in tree order
        {"OK", {"counter"}, {"ramp", "saw"}},
    };
    for (auto& Case : aCase) {
      bool Done = false;
      WhenModalShows<SymbolSelection>([&](SymbolSelection* d) {
        _Choose(d, Case.asToggle, Case.sButton);
        Done = true;
      });
      GUI_ShowSymbolSelection();
      QTRY_VERIFY_WITH_TIMEOUT(Done, 30000);
      QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), Case.asExpected, 30000);
    }
  }

  // From a fresh project, the keyboard alone opens Select Symbols (Insert,
  // the entry beside Options), ticks counter (type-ahead, then Space),
  // confirms, and Tab then leaves the watch table that lists it. The same
  // with the mouse on the "+" and the box is the control. Space left the
  // box unticked and Tab went round the table's cells for ever.
  void selectSymbolsByKeyboardOrMouse_data() {
    QTest::addColumn<bool>("Keyboard");
    QTest::newRow("keyboard") << true;
    QTest::newRow("mouse") << false;
  }
  void selectSymbolsByKeyboardOrMouse() {
    QFETCH(bool, Keyboard);
    _Start(1);
    _CreateProject(_Dir.filePath("keys.ondara"), [](SymbolSelection* d) { d->reject(); });
    QVERIFY(_Activate(_pWindow));
    QAction* pMenu = _pWindow->GetMenuBar()->GetAction(MENU_SELECT_SYMBOLS);
    QTRY_VERIFY_WITH_TIMEOUT(pMenu->isEnabled(), 30000);
    TableWidget* pWatch = _pWindow->GetWatchArea();
    QTRY_VERIFY_WITH_TIMEOUT(pWatch->GetAddButton() && pWatch->GetAddButton()->isEnabled(), 30000);
    bool Done = false;
    WhenModalShows<SymbolSelection>([&](SymbolSelection* d) {
      CloseOnReturn Guard{d, &Done};
      QTreeWidget* pTree = d->GetTree();
      QTreeWidgetItem* pItem = d->GetItem(_Find(APP_GetTreeRoot(), "counter"));
      QVERIFY(pItem);
      if (Keyboard) {
        QVERIFY(_Activate(d));
        QCOMPARE(d->focusWidget(), pTree);
        QTest::keyClicks(pTree, "counter");
        QCOMPARE(pTree->currentItem(), pItem);
        _Key(d, Qt::Key_Space);
        QCOMPARE(pItem->checkState(4), Qt::Checked);
        for (int i = 0; i < 10 && d->focusWidget() != d->GetOKButton(); i++) {
          _Key(d, Qt::Key_Tab);
        }
        QCOMPARE(d->focusWidget(), d->GetOKButton());
        _Key(d, Qt::Key_Space);
      } else {
        pTree->scrollToItem(pItem);
        QRect Cell = pTree->visualItemRect(pItem);
        Cell.setLeft(pTree->header()->sectionViewportPosition(4));
        Cell.setWidth(pTree->header()->sectionSize(4));
        QStyleOptionViewItem Option;
        Option.initFrom(pTree);
        Option.rect = Cell;
        Option.features |= QStyleOptionViewItem::HasCheckIndicator;
        QRect Box = pTree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &Option,
                                                   pTree);
        QTest::mouseClick(pTree->viewport(), Qt::LeftButton, {}, Box.center());
        QCOMPARE(pItem->checkState(4), Qt::Checked);
        QTest::mouseClick(d->GetOKButton(), Qt::LeftButton);
      }
    });
    if (Keyboard) {
      _Key(_pWindow, Qt::Key_Insert);
    } else {
      QTest::mouseClick(pWatch->GetAddButton(), Qt::LeftButton);
    }
    QTRY_VERIFY_WITH_TIMEOUT(Done, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), std::vector<std::string>{"counter"}, 30000);
    QTableWidget* pTable = pWatch->GetTable();
    QTRY_VERIFY_WITH_TIMEOUT(pTable->item(0, 2) && pTable->item(0, 2)->text() == "counter", 30000);
    if (Keyboard) {
      for (int i = 0; i < 60 && _pWindow->focusWidget() != pTable; i++) {
        _Key(_pWindow, Qt::Key_Tab);
      }
    } else {
      QTest::mouseClick(pTable->viewport(), Qt::LeftButton, {},
                        pTable->visualItemRect(pTable->item(0, 2)).center());
    }
    QCOMPARE(_pWindow->focusWidget(), (QWidget*)pTable);
    _Key(_pWindow, Qt::Key_Tab);
    QVERIFY(_pWindow->focusWidget() != pTable);
  }

  // A trigger set on sample.value beside samples[1].value (both named
  // value) is on sample.value again when the saved project is opened, in
  // the project and in the trigger bar; it came back on samples[1].value.
  void triggerComesBackOnItsVariable() {
    _Start(1);
    QString sPath = _Dir.filePath("values.ondara");
    const std::vector<std::string> asChosen{"counter", "sample.value", "samples[1].value"};
    _CreateProject(sPath, [](SymbolSelection* d) {
      _Choose(d, {"counter", "sample.value", "samples[1].value"}, "OK");
    });
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), asChosen, 30000);
    GUI_Lock();
    SYMBOL_NODE* pValue = APP_FindSelected("sample.value");
    GUI_Unlock();
    QVERIFY(pValue);
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, pValue);
    t.On = 1;
    t.Rise = 1;
    PRJ_SetTrigger(&t);
    _pWindow->GetMenuBar()->GetAction(MENU_SAVE_PROJECT)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(PRJ_GetModifiedCount(), 0u, 30000);
    APP_OpenProjFile(nullptr, sPath.toLocal8Bit().constData(), nullptr, nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(_SelectedNames() == asChosen && !APP_IsELFParsePending(), 30000);
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("sample.value"));
    QTRY_COMPARE_WITH_TIMEOUT(_pWindow->GetTriggerBar()->GetShownVariable(),
                              QString("sample.value"), 30000);
  }

  // A project whose trigger's function (and a variable's) has 10,000
  // characters is refused at the open with its reason, in a box that fits
  // the screen, and left byte for byte; one whose names of 10,000 and 1,000
  // characters the program keeps names them in boxes that fit the screen,
  // cut with their mark. (Two boxes of one line each, some 2,800 px wide,
  // their button off the screen.)
  void longNamesAreToldInBoxesThatFitTheScreen() {
    _Start(1);
    QString sPath = _Dir.filePath("long.ondara");
    _CreateProject(sPath, [](SymbolSelection* d) { _Choose(d, {"counter", "ramp"}, "OK"); });
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames().size(), (size_t)2, 30000);
    GUI_Lock();
    SYMBOL_NODE* pCounter = APP_FindSelected("counter");
    GUI_Unlock();
    QVERIFY(pCounter);
    PRJ_TRIGGER t = {};
    PRJ_SetTriggerSymbol(&t, pCounter);
    t.On = 1;
    t.Rise = 1;
    PRJ_SetTrigger(&t);
    _pWindow->GetMenuBar()->GetAction(MENU_SAVE_PROJECT)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(PRJ_GetModifiedCount(), 0u, 30000);
    QFile File(sPath);
    QVERIFY(File.open(QIODevice::ReadOnly));
    const QByteArray Saved = File.readAll();
    File.close();
    QVERIFY(Saved.contains("SymbolFunction=\"\"") && Saved.contains(" Function=\"\""));
    struct {
      const char* sName;
      QByteArray Text;
      QStringList asTold; // a part of each box, in their order
    } aCase[] = {
        {"a function of 10,000 characters",
         QByteArray(Saved)
             .replace("SymbolFunction=\"\"", "SymbolFunction=\"" + QByteArray(10000, 'f') + "\"")
             .replace(" Function=\"\"", " Function=\"" + QByteArray(10000, 'f') + "\""),
         {"The value of \"SymbolFunction\" is longer than the 255 characters a name can have."}},
        {"names of 10,000 and 1,000 characters",
         QByteArray(Saved)
             .replace("NameWithParents=\"counter\"",
                      "NameWithParents=\"" + QByteArray(10000, 'n') + "\"")
             .replace("SymbolWithParents=\"counter\"",
                      "SymbolWithParents=\"" + QByteArray(1000, 'w') + "\""),
         {"... (1000 bytes in all)' of the source file", "... (10000 bytes in all)"}},
    };
    for (const auto& c : aCase) {
      QVERIFY2(c.Text != Saved, c.sName);
      QVERIFY(File.open(QIODevice::WriteOnly | QIODevice::Truncate));
      File.write(c.Text);
      File.close();
      // Every box as it shows: its frame within the screen's width, its
      // text whole in its label; then answered.
      QStringList asBox;
      QStringList asFault;
      auto* pTimer = new QTimer(qApp);
      QObject::connect(pTimer, &QTimer::timeout, [&]() {
        auto* p = qobject_cast<DIALOG_CustMsgBox*>(QApplication::activeModalWidget());
        if (p == nullptr || !p->isVisible()) {
          return;
        }
        const int Avail = p->screen()->availableGeometry().width();
        if (p->frameGeometry().width() > Avail) {
          asFault << QString("%1 px wide on a screen of %2").arg(p->frameGeometry().width())
                         .arg(Avail);
        }
        QLabel* pText = p->findChild<QLabel*>("MsgBoxText");
        if (pText->height() < pText->heightForWidth(pText->width())) {
          asFault << "its text is cut off";
        }
        asBox << _BoxText(p);
        _Button(p, "O.K.")->click();
      });
      pTimer->start(10);
      APP_OpenProjFile(nullptr, sPath.toLocal8Bit().constData(), nullptr, nullptr);
      QTRY_VERIFY2_WITH_TIMEOUT(asBox.size() >= c.asTold.size() && !APP_IsELFParsePending(),
                                c.sName, 60000);
      delete pTimer;
      QVERIFY2(asFault.isEmpty(), qPrintable(asFault.join("; ")));
      QCOMPARE(asBox.size(), c.asTold.size());
      for (int i = 0; i < c.asTold.size(); i++) {
        QVERIFY2(asBox[i].contains(c.asTold[i]), qPrintable(asBox[i]));
      }
      QVERIFY(File.open(QIODevice::ReadOnly));
      QVERIFY2(File.readAll() == c.Text, "the file changed");
      File.close();
    }
  }

  // Tab reaches every control of the main window, with a project, a
  // variable and the trigger bar unlocked, and of each dialog it shows.
  // The tool bar's zoom and frame-rate boxes take no focus, so the zoom
  // keys reach the graph wherever the focus is.
  void tabReachesEveryControl() {
    QStringList WelcomeMissed;
    bool WelcomeDone = false;
    WhenModalShows<WelcomeDialog>([&](WelcomeDialog* d) {
      CloseOnReturn Guard{d, &WelcomeDone};
      QVERIFY(_Activate(d));
      WelcomeMissed = _NotReachedByTab(d);
    });
    _Start(0);
    QTRY_VERIFY_WITH_TIMEOUT(WelcomeDone, 30000);
    QVERIFY2(WelcomeMissed.isEmpty(), qPrintable("welcome: " + WelcomeMissed.join(", ")));
    QString sMissed;
    _CreateProject(_Dir.filePath("tabs.ondara"), [&](SymbolSelection* d) {
      bool Shown = false;
      CloseOnReturn Guard{d, &Shown};
      QVERIFY(_Activate(d));
      sMissed += "Select Symbols: " + _NotReachedByTab(d).join(", ");
      _Choose(d, {"counter", "saw"}, "OK");
    });
    QVERIFY(_Activate(_pWindow));
    QTRY_VERIFY_WITH_TIMEOUT(_pWindow->GetTriggerBar()->GetVariableBox()->isEnabled(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(_pWindow->GetWatchArea()->GetTable()->rowCount() == 3, 30000);
    ToolBar* pBar = _pWindow->GetToolBar();
    QStringList Missed = _NotReachedByTab(_pWindow, {pBar->GetZoomBox(), pBar->GetFPSBox()});
    QVERIFY2(Missed.isEmpty(), qPrintable("main window: " + Missed.join(", ")));
    QVERIFY2(sMissed == "Select Symbols: ", qPrintable(sMissed));
    // The dialogs of the menus, each walked where it shows.
    struct {
      const char* sName;
      int Action;
    } aMenu[] = {{"Options", MENU_OPTIONS}, {"About", MENU_ABOUT}};
    for (auto& m : aMenu) {
      bool Done = false;
      QStringList DialogMissed;
      WhenModalShows<QDialog>([&](QDialog* d) {
        CloseOnReturn Guard{d, &Done};
        QVERIFY(_Activate(d));
        if (auto* n = qobject_cast<NewProjectDialog*>(d)) {
          // the device chooser, from the dialog's own button
          WhenModalShows<CDeviceSelectionDialog>([&](CDeviceSelectionDialog* s) {
            bool Shown = false;
            CloseOnReturn Guard{s, &Shown};
            QVERIFY(_Activate(s));
            DialogMissed += _NotReachedByTab(s);
          });
          n->GetTargetButton()->click();
        }
        DialogMissed += _NotReachedByTab(d);
      });
      _pWindow->GetMenuBar()->GetAction(m.Action)->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(Done, 30000);
      QVERIFY2(DialogMissed.isEmpty(), qPrintable(QString(m.sName) + ": " + DialogMissed.join(", ")));
    }
    // A message box from the worker.
    bool Done = false;
    QStringList BoxMissed;
    WhenModalShows<DIALOG_CustMsgBox>([&](DIALOG_CustMsgBox* b) {
      CloseOnReturn Guard{b, &Done};
      QVERIFY(_Activate(b));
      BoxMissed = _NotReachedByTab(b);
    });
    std::thread Worker([] {
      APP_ShowMessage("Tab round the box", "Yes", "No", 0, APP_MB_QUESTION, -1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(Done, 30000);
    Worker.join();
    QVERIFY2(BoxMissed.isEmpty(), qPrintable("message box: " + BoxMissed.join(", ")));
  }

  // Tools > Options edits the open project: OK hands the edits to the
  // worker and creates no new project; Cancel changes nothing.
  void optionsEditTheOpenProject() {
    _Start(1);
    QString sPath = _Dir.filePath("options.ondara");
    PROJECT_SETTINGS s = {};
    s.Core = _Core(1000);
    s.Core.Interface = PRJ_IF_FINE;
    s.Core.SerialNo = 123456;
    WhenModalShows<SymbolSelection>([&](SymbolSelection* d) { _Choose(d, {"counter"}, "OK"); });
    APP_CreateProject(sPath.toLocal8Bit().constData());
    APP_InitProjSettings(&s);
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), std::vector<std::string>{"counter"}, 60000);
    struct {
      const char* sButton;
      const char* sPeriod;
      U32 ExpectedPeriod;
    } aCase[] = {{"Cancel", "250", 1000}, {"OK", "250", 250}, {"OK", "2000", 2000}};
    // (new settings start a new run; the selection stays)
    for (auto& Case : aCase) {
      bool Done = false;
      QString sTitle, sSerial, sInterface;
      WhenModalShows<NewProjectDialog>([&](NewProjectDialog* n) {
        sTitle = n->windowTitle();
        sSerial = n->GetSerialField()->text();
        sInterface = n->GetInterfaceBox()->currentText();
        n->GetPeriodField()->setText(Case.sPeriod);
        _Button(n, Case.sButton)->click();
        Done = true;
      });
      _pWindow->GetMenuBar()->GetAction(MENU_OPTIONS)->trigger();
      QTRY_VERIFY_WITH_TIMEOUT(Done, 30000);
      QCOMPARE(sTitle, QString("Options"));
      QCOMPARE(sSerial, QString("123456"));
      QCOMPARE(sInterface, QString("FINE"));
      QTRY_COMPARE_WITH_TIMEOUT(
          [] {
            PRJ_CORE c;
            PRJ_GetSettings(&c);
            return c.SamplingPeriod;
          }(),
          Case.ExpectedPeriod, 30000);
      // still the same project
      QCOMPARE(QString::fromLocal8Bit(PRJ_GetPath()), sPath);
      QCOMPARE(_SelectedNames(), std::vector<std::string>{"counter"});
      PRJ_CORE c;
      PRJ_GetSettings(&c);
      QCOMPARE(c.Interface, (I32)PRJ_IF_FINE);
      QCOMPARE(c.SerialNo, 123456u);
    }
  }

  // Tools > Options keeps the selection: Cancel, a new period or no change
  // keep every variable with its watch row, the trigger on its variable and
  // Start; another ELF file (the program rebuilt) keeps the variables it
  // still has, at their new addresses, after a warning that names the one it
  // lacks. Ctrl+S then saves the kept variables with the new settings.
  void optionsKeepTheSelection() {
    _Start(1);
    QString sPath = _Dir.filePath("kept.ondara");
    _CreateRebuiltProject(sPath, {"counter", "dropped", "ramp"});
    if (QTest::currentTestFailed()) {
      return;
    }
    const std::vector<std::string> asAll = _SelectedNames();
    std::vector<std::string> asKept = asAll;
    asKept.erase(std::find(asKept.begin(), asKept.end(), "dropped"));
    PRJ_TRIGGER t;
    GUI_Lock();
    U32 OldAddr = _Find(APP_GetTreeRoot(), "counter")->Addr;
    GUI_Unlock();
    struct {
      const char* sButton;
      const char* sPeriod;
      const char* sELF; // nullptr: as it is
      const std::vector<std::string>* pasExpected;
      U32 ExpectedPeriod;
      const char* sWarning; // nullptr: none
    } aCase[] = {
        {"Cancel", "250", nullptr, &asAll, 1000, nullptr},
        {"OK", "2000", nullptr, &asAll, 2000, nullptr},
        {"OK", "2000", nullptr, &asAll, 2000, nullptr},
        {"OK", "2000", REBUILT_FIXTURE_NEW, &asKept, 2000,
         "1 of the project's 3 variables was not found in the ELF file [" REBUILT_FIXTURE_NEW
         "]: dropped."},
    };
    for (auto& Case : aCase) {
      QString sWarning;
      _Options(
          [&](NewProjectDialog* n) {
            n->GetPeriodField()->setText(Case.sPeriod);
            if (Case.sELF) {
              n->GetELFField()->setText(Case.sELF);
            }
          },
          Case.sButton, Case.sWarning ? &sWarning : nullptr);
      if (QTest::currentTestFailed()) {
        return;
      }
      QTRY_COMPARE_WITH_TIMEOUT(
          [] {
            PRJ_CORE c;
            PRJ_GetSettings(&c);
            return c.SamplingPeriod;
          }(),
          Case.ExpectedPeriod, 30000);
      QTRY_VERIFY_WITH_TIMEOUT(!APP_IsELFParsePending(), 60000);
      if (Case.sWarning) {
        QTRY_VERIFY_WITH_TIMEOUT(!sWarning.isEmpty(), 30000);
        QVERIFY2(sWarning.contains(Case.sWarning), qPrintable(sWarning));
      }
      QCOMPARE(_SelectedNames(), *Case.pasExpected);
      // a row per variable and the empty row below them
      QTRY_COMPARE_WITH_TIMEOUT(_pWindow->GetWatchArea()->GetTable()->rowCount(),
                                (int)Case.pasExpected->size() + 1, 30000);
      QTRY_VERIFY_WITH_TIMEOUT(_pWindow->GetToolBar()->GetStartAction()->isEnabled(), 30000);
      QCOMPARE(_pWindow->GetTriggerBar()->GetShownVariable(), QString("counter"));
      PRJ_GetTrigger(&t);
      QCOMPARE(QString(t.acSymbol), QString("counter"));
      QVERIFY(t.On && t.Rise);
      GUI_Lock();
      U32 Addr = _Find(APP_GetTreeRoot(), "counter")->Addr;
      GUI_Unlock();
      QCOMPARE(Addr != OldAddr, Case.sELF != nullptr);
    }
    QAction* pSave = _pWindow->GetMenuBar()->GetAction(MENU_SAVE_PROJECT);
    QCOMPARE(pSave->shortcut(), QKeySequence("Ctrl+S"));
    pSave->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(PRJ_GetModifiedCount(), 0u, 30000);
    QFile File(sPath);
    QVERIFY(File.open(QIODevice::ReadOnly));
    QString sText = QString::fromUtf8(File.readAll());
    QCOMPARE(sText.count("<Symbol>"), (int)asKept.size());
    for (const std::string& sName : asKept) {
      QVERIFY(sText.contains(QString("NameWithParents=\"%1\"").arg(sName.c_str())));
    }
    QVERIFY(sText.contains("SamplingPeriod=\"2000\""));
    QVERIFY(sText.contains(REBUILT_FIXTURE_NEW));
  }

  // Tools > Options naming the program rebuilt without the trigger's
  // variable: the warning that names the variables left out names the
  // trigger dropped, and the trigger bar shows none (no edge checked, the
  // first variable offered) with Start as without a trigger. (The rising
  // edge stayed checked beside an empty variable box and the first F5 said
  // the variable was not sampled.)
  void optionsDropTheTriggerOnAVariableTheELFLacks() {
    _Start(1);
    QString sPath = _Dir.filePath("dropped.ondara");
    _CreateRebuiltProject(sPath, {"counter", "dropped", "ramp"});
    if (QTest::currentTestFailed()) {
      return;
    }
    PRJ_TRIGGER t;
    PRJ_GetTrigger(&t);
    UTIL_CopyString(t.acSymbol, "dropped", sizeof(t.acSymbol));
    PRJ_SetTrigger(&t);
    TriggerWidget* pTrig = _pWindow->GetTriggerBar();
    QAction* pStart = _pWindow->GetToolBar()->GetStartAction();
    QTRY_COMPARE_WITH_TIMEOUT(pTrig->GetShownVariable(), QString("dropped"), 30000);
    QVERIFY(pTrig->GetEdgeAction(TRIGGER_EDGE_RISING)->isChecked());
    QTRY_VERIFY_WITH_TIMEOUT(pStart->isEnabled(), 30000);
    QString sWarning;
    _Options([&](NewProjectDialog* n) { n->GetELFField()->setText(REBUILT_FIXTURE_NEW); }, "OK",
             &sWarning);
    if (QTest::currentTestFailed()) {
      return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(!sWarning.isEmpty(), 60000);
    QCOMPARE(sWarning,
             QString("1 of the project's 3 variables was not found in the ELF file [" REBUILT_FIXTURE_NEW
                     "]: dropped.\nThey are left out of the selection; saving the project drops "
                     "them from it.\nThe trigger on 'dropped' is removed, as that variable is not "
                     "sampled; choose a trigger variable and an edge to trigger again."));
    QTRY_VERIFY_WITH_TIMEOUT(!APP_IsELFParsePending(), 60000);
    QCOMPARE(_SelectedNames(), (std::vector<std::string>{"counter", "ramp"}));
    QTRY_COMPARE_WITH_TIMEOUT(pTrig->GetShownVariable(), QString("counter"), 30000);
    for (int Edge : {TRIGGER_EDGE_RISING, TRIGGER_EDGE_FALLING, TRIGGER_EDGE_BOTH}) {
      QVERIFY(!pTrig->GetEdgeAction(Edge)->isChecked());
    }
    QVERIFY(pTrig->IsUnlocked());
    QTRY_VERIFY_WITH_TIMEOUT(pStart->isEnabled(), 30000);
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString());
    QCOMPARE((int)t.On, 0);
    // An edge checked now triggers on the variable the bar shows.
    pTrig->GetEdgeAction(TRIGGER_EDGE_FALLING)->setChecked(true);
    PRJ_GetTrigger(&t);
    QCOMPARE(QString(t.acSymbol), QString("counter"));
    QVERIFY(t.On && t.Fall && !t.Rise);
  }

  // Tools > Options to HXT and back: in HXT the watch table and the trigger
  // bar hold none of the user's variables and Ctrl+S writes no trigger on
  // one; back in VSR the variables come back in their order with their
  // rows, the trigger on counter and Start (they were gone without a word,
  // and the file kept a trigger on a variable it did not select). The
  // trigger's variable removed from the watch table then leaves the saved
  // file without a trigger.
  void optionsToHXTAndBackKeepTheSelection() {
    _Start(1);
    QString sPath = _Dir.filePath("hxt.ondara");
    // (HXT asks for a device)
    _CreateRebuiltProject(sPath, {"counter", "ramp"}, "KM4F-1024");
    if (QTest::currentTestFailed()) {
      return;
    }
    const std::vector<std::string> asChosen = _SelectedNames();
    PRJ_TRIGGER t;
    QTableWidget* pTable = _pWindow->GetWatchArea()->GetTable();
    // Ctrl+S, then the file as it was written.
    auto Save = [&]() {
      _pWindow->GetMenuBar()->GetAction(MENU_SAVE_PROJECT)->trigger();
      QTRY_COMPARE_WITH_TIMEOUT(PRJ_GetModifiedCount(), 0u, 30000);
    };
    auto Saved = [&]() -> QString {
      QFile File(sPath);
      return File.open(QIODevice::ReadOnly) ? QString::fromUtf8(File.readAll()) : QString();
    };
    struct {
      bool HXT;
      const char* sBox; // the box OK brings, nullptr: none
    } aCase[] = {
        // no probe library here: the HXT session's values never come
        {true, "Failed to load Trovik library."},
        {false, nullptr},
        {true, "Failed to load Trovik library."},
        {false, nullptr},
    };
    for (auto& Case : aCase) {
      QString sBox;
      _Options(
          [&](NewProjectDialog* n) {
            (Case.HXT ? n->GetHXTRadio() : n->GetVSRRadio())->setChecked(true);
          },
          "OK", Case.sBox ? &sBox : nullptr);
      if (QTest::currentTestFailed()) {
        return;
      }
      QTRY_COMPARE_WITH_TIMEOUT(
          [] {
            PRJ_CORE c;
            PRJ_GetSettings(&c);
            return (bool)c.IsHXTSession;
          }(),
          Case.HXT, 30000);
      if (Case.sBox) {
        QTRY_COMPARE_WITH_TIMEOUT(sBox, QString(Case.sBox), 30000);
      }
      if (Case.HXT) {
        QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), std::vector<std::string>{}, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(pTable->rowCount(), 1, 30000);
        PRJ_GetTrigger(&t);
        QCOMPARE(QString(t.acSymbol), QString());
        Save();
        QString sText = Saved();
        int Kept = sText.indexOf("<VSRSelection>");
        QVERIFY2(Kept > 0, qPrintable(sText));
        QCOMPARE(sText.indexOf("<Trigger>"), sText.indexOf("<Trigger>", Kept));
        QCOMPARE(sText.mid(Kept).count("<Symbol>"), 2);
        continue;
      }
      // given back, then matched in the ELF file
      QTRY_VERIFY_WITH_TIMEOUT(
          [&] {
            GUI_Lock();
            bool HaveTree = APP_GetTreeRoot() != nullptr;
            GUI_Unlock();
            return HaveTree && !APP_IsELFParsePending() && _SelectedNames() == asChosen;
          }(),
          60000);
      QTRY_COMPARE_WITH_TIMEOUT(pTable->rowCount(), 3, 30000);
      QTRY_VERIFY_WITH_TIMEOUT(_pWindow->GetToolBar()->GetStartAction()->isEnabled(), 30000);
      QTRY_COMPARE_WITH_TIMEOUT(_pWindow->GetTriggerBar()->GetShownVariable(), QString("counter"),
                                30000);
      PRJ_GetTrigger(&t);
      QCOMPARE(QString(t.acSymbol), QString("counter"));
      QVERIFY(t.On && t.Rise);
      Save();
      QString sText = Saved();
      QVERIFY2(sText.contains("Symbol=\"counter\""), qPrintable(sText));
      QCOMPARE(sText.count("<Symbol>"), 2);
      QVERIFY(!sText.contains("<VSRSelection"));
    }
    // counter's row removed with its context menu's entry
    TableWidget* pWatch = _pWindow->GetWatchArea();
    int Row = -1;
    for (int r = 0; r < pTable->rowCount(); r++) {
      if (pTable->item(r, WATCH_COL_NAME) && pTable->item(r, WATCH_COL_NAME)->text() == "counter") {
        Row = r;
      }
    }
    QVERIFY(Row >= 0);
    pTable->selectRow(Row);
    QRect Rect = pTable->visualItemRect(pTable->item(Row, WATCH_COL_NAME));
    pWatch->_SlotOnContextMenuRequested(pTable->viewport()->mapTo(pWatch, Rect.center()));
    QAction* pRemove = nullptr;
    for (QAction* p : pWatch->GetLastMenu()->actions()) {
      if (p->text().contains("Remove")) {
        pRemove = p;
      }
    }
    QVERIFY(pRemove != nullptr);
    pRemove->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(_SelectedNames(), std::vector<std::string>{"ramp"}, 30000);
    Save();
    QString sText = Saved();
    QVERIFY2(!sText.contains("<Trigger>"), qPrintable(sText));
    QCOMPARE(sText.count("<Symbol>"), 1);
  }

  // Help > About: the frameless About box with the product's name; Escape closes it.
  void aboutFromHelpMenu() {
    _Start(1);
    bool Seen = false, Frameless = false;
    QString sProduct;
    WhenModalShows<AboutDialog>([&](AboutDialog* d) {
      Seen = true;
      Frameless = d->windowFlags().testFlag(Qt::FramelessWindowHint);
      sProduct = d->findChild<QLabel*>("AboutProduct")->text();
      QTest::keyClick(d, Qt::Key_Escape);
    });
    _pWindow->GetMenuBar()->GetAction(MENU_ABOUT)->trigger();
    QVERIFY(Seen); // the action returns once the box has closed
    QVERIFY(Frameless);
    QVERIFY(sProduct.contains(APP_GetProductName()));
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  // The worker's message boxes are the project's own box: its icon, its
  // check box (the state goes back), and its countdown's default result.
  void msgBoxFromWorkerIsTheProjectsBox() {
    _Start(1);
    int CheckState = 0;
    CUST_MSG_BOX_PARA Para = {};
    Para.sCaption = "Ondara - Warning";
    Para.sText = "Disk <full>";
    Para.sButton1 = "O.K.";
    Para.sCheckBox = "Do not warn again";
    Para.pCheckState = &CheckState;
    Para.Kind = APP_MB_WARNING;
    Para.CloseResult = -1;
    Para.AutoCloseMs = -1;
    bool HasIcon = false;
    QString sText;
    WhenModalShows<DIALOG_CustMsgBox>([&](DIALOG_CustMsgBox* p) {
      HasIcon = p->findChild<QLabel*>("MsgBoxIcon") != nullptr;
      sText = _BoxText(p);
      p->findChild<QCheckBox*>()->setChecked(true);
      _Button(p, "O.K.")->click();
    });
    std::atomic<int> Result{100};
    std::thread Asker([&] { Result = GUI_ShowCustMsgBox(&Para); });
    QTRY_COMPARE_WITH_TIMEOUT(Result.load(), 0, 30000);
    Asker.join();
    QVERIFY(HasIcon);
    QCOMPARE(sText, QString("Disk <full>"));
    QCOMPARE(CheckState, 1);
    // a countdown that runs out gives the default result
    Para.sButton2 = "Cancel";
    Para.DefaultResult = 1;
    Para.AutoCloseMs = 100;
    Result = 100;
    std::thread Asker2([&] { Result = GUI_ShowCustMsgBox(&Para); });
    QTRY_COMPARE_WITH_TIMEOUT(Result.load(), 1, 30000);
    Asker2.join();
  }
};

int main(int argc, char** argv) {
  return RunQtTest<WindowDialogsTest>(argc, argv);
}

#include "window_dialogs_tests.moc"
