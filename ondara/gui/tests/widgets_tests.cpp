// The widget kit, the text view and the dock title bar on the offscreen
// platform, without the worker.
#include "gui_bridge.h"
#include "gui_headless.h"
#include "text_view.h"
#include "widgets.h"

#include "qt_test_support.h"

#include <QAction>
#include <QClipboard>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QRegularExpressionValidator>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolBar>

#include <string>
#include <thread>
#include <vector>

// Filled by the line callback set in textViewFindCopyClear and cleared just before the clear-all
// step, so the final comparison sees only what that step delivered.
static std::vector<std::string> _aLastLine; // what the text area's line callback got

// A parent with a slot of its own for the speed box.
struct SpeedParent : QWidget {
  // Counts calls to OnSpeedChanged; the speed box test expects exactly one after a single
  // SetSpeedKHz, so the box must call the parent's slot once per change.
  int NumCalls = 0;
  void OnSpeedChanged() { NumCalls++; }
};

// Asks the edit for its cursor rectangle through the input-method query; comparing it between a
// CustLineEdit and a plain QLineEdit shows whether both laid their text out alike.
static QRect _CursorRect(QLineEdit* p) {
  return p->inputMethodQuery(Qt::ImCursorRectangle).toRect();
}

// Run by RunQtTest: each private slot is one case, initTestCase runs once before them all, and
// cleanup runs after each case and fails it if any Qt warning was counted.
class WidgetKitTest : public QObject {
  Q_OBJECT
  QTemporaryDir _Dir;
  // Reset by controlsConnectTheirOneSignal and expected to rise by one per control triggered, so
  // each factory must connect its one signal exactly once.
  int _NumSlotCalls = 0;

  // Runs a file dialog that the timer answers: the file name to choose, or
  // an empty one to cancel.
  static void _AnswerFileDialog(const QString& sName) {
    // The lambda captures the name by value because the dialog is answered later, while the
    // caller's blocking dialog call runs, after this function has returned.
    WhenModalShows<QFileDialog>([=](QFileDialog* p) {
      // Rejecting is what the file-name helpers must report as a cancel.
      if (sName.isEmpty()) {
        p->reject();
        return;
      }
      ChooseFile(p, sName);
    });
  }

public slots:
  // Public so the factories can connect to it by member pointer.
  void _OnSlot() { _NumSlotCalls++; }

private slots:
  void initTestCase() {
    // Sets up the count that cleanup requires to be zero after every case.
    CountQtWarnings();
    // The folder holds the registry root file and the files the dialog cases choose.
    QVERIFY(_Dir.isValid());
    // A machine that reports Windows 10, for the disabled look of the line
    // edit; the version is read once, at the first line edit.
    if (getenv("ONDARA_TEST_WIN10")) {
      // The HKLM root is backed by a file in the temporary folder; the value "10.0" is written
      // with length 5, the terminating zero included. This has to run before any line edit exists,
      // since the version is read only once, at the first one.
      QString sFile = _Dir.filePath("HKLM.reg");
      SYS_REG_SetRootFile(SYS_HKEY_LOCAL_MACHINE, sFile.toLocal8Bit().constData());
      SYS_HKEY hKey = SYS_REG_CreateKey(SYS_HKEY_LOCAL_MACHINE,
                                        "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
      QVERIFY(hKey != nullptr);
      QCOMPARE(SYS_REG_SetValue(hKey, "CurrentVersion", SYS_REG_SZ, "10.0", 5), 0);
      SYS_REG_CloseKey(hKey);
      QCOMPARE(SYS_GetWindowsVersion(), SYS_WINVER_10);
    }
  }
  // Any warning counted during a case makes it fail here.
  void cleanup() { QCOMPARE(_NumQtWarnings.load(), 0); }

  /*********************************************************************
   * Factory
   */
  void lineEditReadOnlyOnlyForOne() {
    // Only flag 1 gives a read-only edit; 0, 2 and -1 all stay editable.
    struct {
      int Flag;
      bool ReadOnly;
    } aCase[] = {{0, false}, {1, true}, {2, false}, {-1, false}};
    QWidget Parent;
    for (auto& c : aCase) {
      QLineEdit* p = GUIUTIL_CreateLineEdit(&Parent, "text", c.Flag);
      QCOMPARE(p->isReadOnly(), c.ReadOnly);
      QCOMPARE(p->text(), QString("text"));
      QCOMPARE(p->minimumWidth(), 150);
      QVERIFY(dynamic_cast<CustLineEdit*>(p) != nullptr);
      // A read-only edit gets a transparent base colour in the active palette; an editable one
      // does not.
      QCOMPARE(p->palette().color(QPalette::Active, QPalette::Base) == QColor(Qt::transparent),
               c.ReadOnly);
    }
  }

  void comboBoxEntries() {
    // The second field is ignored: item data stays invalid.
    static const GUIUTIL_COMBO_ENTRY _aIF[] = {{"JTAG", 0}, {"SWD", 1}, {"FINE", 3}};
    // The null text at index 1 stops the adding, so of three entries only "a" is added and the
    // count goes from 3 to 4.
    static const GUIUTIL_COMBO_ENTRY _aCut[] = {{"a", 0}, {nullptr, 0}, {"c", 0}};
    QWidget Parent;
    QComboBox* p = GUIUTIL_CreateComboBox(&Parent, _aIF, 3);
    QVERIFY(!p->isEditable());
    QCOMPARE(p->count(), 3);
    QCOMPARE(p->itemText(2), QString("FINE"));
    QVERIFY(!p->itemData(2).isValid()); // the kit reads only the text
    GUIUTIL_AddComboItems(p, _aCut, 3); // an entry without text ends the adding
    QCOMPARE(p->count(), 4);
    // A null array and a zero count each add nothing.
    GUIUTIL_AddComboItems(p, nullptr, 3);
    QCOMPARE(p->count(), 4);
    QCOMPARE(GUIUTIL_CreateComboBox(&Parent, _aIF, 0)->count(), 0);
  }

  void controlsConnectTheirOneSignal() {
    QWidget Parent;
    _NumSlotCalls = 0;
    // One click must call the slot once; the button is auto-default.
    QPushButton* pButton = GUIUTIL_CreatePushButton(&Parent, "Go", this, &WidgetKitTest::_OnSlot);
    QVERIFY(pButton->autoDefault());
    QTest::mouseClick(pButton, Qt::LeftButton);
    QCOMPARE(_NumSlotCalls, 1);
    // Equal minimum and maximum sizes mean the button cannot be resized by a layout.
    QPushButton* pFixed = GUIUTIL_CreateFixedPushButton(&Parent, "Fixed");
    QCOMPARE(pFixed->minimumSize(), pFixed->maximumSize());
    // The check box connects the signal passed in; setChecked(true) emits stateChanged once,
    // bringing the count to 2.
    QCheckBox* pCheck = GUIUTIL_CreateCheckBox(&Parent, "Autoscroll", &QCheckBox::stateChanged,
                                               this, &WidgetKitTest::_OnSlot);
    pCheck->setChecked(true);
    QCOMPARE(_NumSlotCalls, 2);
    // Created with 1 the radio starts checked without calling the slot: only the unchecking raises
    // the count, to 3.
    QRadioButton* pRadio =
        GUIUTIL_CreateRadioButton(&Parent, "HXT", 1, this, &WidgetKitTest::_OnSlot);
    QVERIFY(pRadio->isChecked());
    pRadio->setChecked(false);
    QCOMPARE(_NumSlotCalls, 3);
    QMenuBar Bar;
    // The menu is added to the bar as its one action.
    QMenu* pMenu = GUIUTIL_CreateMenu(&Parent, "&File", &Bar);
    QCOMPARE(Bar.actions().size(), 1);
    // "Ctrl+C" is parsed into the shortcut; triggering the action calls the slot, count 4.
    QAction* pAction = GUIUTIL_CreateAction(&Parent, pMenu, "Copy", "Ctrl+C", this,
                                            &WidgetKitTest::_OnSlot);
    QCOMPARE(pAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(pMenu->actions().size(), 1);
    pAction->trigger();
    QCOMPARE(_NumSlotCalls, 4);
    const int aMargin[4] = {1, 2, 3, 4};
    // Margins go left, top, right, bottom: {1, 2, 3, 4} becomes QMargins(1, 2, 3, 4). The null
    // parent leaves the layout free for the group box to take.
    QGridLayout* pGrid = GUIUTIL_CreateGridLayoutEx(nullptr, aMargin);
    QCOMPARE(pGrid->contentsMargins(), QMargins(1, 2, 3, 4));
    QGroupBox* pGroup = GUIUTIL_CreateGroupBox(&Parent, "Target", pGrid);
    QCOMPARE(pGroup->layout(), (QLayout*)pGrid);
    QCOMPARE(pGroup->title(), QString("Target"));
  }

  void tableFromColumns() {
    // The second field is the header's alignment; 0 leaves the default.
    static const GUIUTIL_TABLE_COLUMN _aCol[] = {{"Name", 0}, {"Address", Qt::AlignRight}};
    QWidget Parent;
    // The last argument becomes the table's minimum width.
    QTableWidget* p = GUIUTIL_CreateTable(&Parent, _aCol, 2, 300);
    QCOMPARE(p->columnCount(), 2);
    QCOMPARE(p->rowCount(), 0);
    QCOMPARE(p->minimumWidth(), 300);
    QCOMPARE(p->horizontalHeaderItem(0)->text(), QString("Name"));
    QCOMPARE(p->horizontalHeaderItem(1)->textAlignment(), (int)Qt::AlignRight);
    // Read-only rows chosen one at a time, with no row header and no grid.
    QCOMPARE(p->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(p->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(p->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(p->verticalHeader()->isHidden());
    QVERIFY(!p->showGrid());
    QCOMPARE(p->horizontalHeader()->minimumSectionSize(), 1);
  }

  void textsAndPixmaps() {
    char ac[6];
    // A 6-byte buffer holds five characters and the terminating zero, so "0123456789" is cut to
    // "01234".
    GUIUTIL_ToLocal8Bit(ac, QString("0123456789"), sizeof(ac));
    QCOMPARE(QByteArray(ac), QByteArray("01234"));
    // A null pointer gives a null QString.
    QCOMPARE(GUIUTIL_FromLocal8Bit(nullptr), QString());
    QPixmap Pixmap;
    // Success returns 0 with a pixmap no larger than asked; a 6 by 6 request and a null icon both
    // return -1.
    QCOMPARE(GUIUTIL_IconToPixmap(APP_GetIcon(8), &Pixmap, 16, 16), 0);
    QVERIFY(Pixmap.width() <= 16 && Pixmap.height() <= 16 && !Pixmap.isNull());
    QCOMPARE(GUIUTIL_IconToPixmap(APP_GetIcon(8), &Pixmap, 6, 6), -1);
    QCOMPARE(GUIUTIL_IconToPixmap(QIcon(), &Pixmap, 32, 32), -1);
    QWidget w;
    // The stay-on-top flag is set by 1 and cleared by 0.
    GUIUTIL_SetStayOnTop(&w, 1);
    QVERIFY(w.windowFlags() & Qt::WindowStaysOnTopHint);
    GUIUTIL_SetStayOnTop(&w, 0);
    QVERIFY(!(w.windowFlags() & Qt::WindowStaysOnTopHint));
  }

  // The application set-up discards Qt's diagnostics, or passes them on to a
  // handler that was installed before it, and gives widgets the 8-point font.
  void initApplication() {
    // Saved so the end can undo the 8-point font for the cases that follow.
    QFont Old = QApplication::font("QWidget");
    // Replacing our handler with nullptr returns it, so InitApplication finds no earlier handler
    // and installs its discarding one.
    QtMessageHandler pfOurs = qInstallMessageHandler(nullptr);
    GUIUTIL_InitApplication();
    int NumBefore = _NumQtWarnings.load();
    qWarning("discarded");
    // Swapping ours back returns the kit's handler; the unchanged count shows "discarded" reached
    // neither handler.
    QtMessageHandler pfKit = qInstallMessageHandler(pfOurs);
    QVERIFY(pfKit != pfOurs && pfKit != nullptr);
    QCOMPARE(_NumQtWarnings.load(), NumBefore);
    QCOMPARE(QApplication::font("QWidget").pointSize(), 8);
    // A handler installed before (a harness's) keeps getting every message.
    qInstallMessageHandler(pfOurs);
    GUIUTIL_InitApplication();
    qWarning("passed on");
    QCOMPARE(_NumQtWarnings.load(), NumBefore + 1);
    // Undoes this case's own warning so that cleanup still sees zero.
    _NumQtWarnings = NumBefore; // this case's own warning
    // The kit's handler was still installed, so putting ours back must return a different one.
    QVERIFY(qInstallMessageHandler(pfOurs) != pfOurs);
    QApplication::setFont(Old, "QWidget");
  }

  // The save dialog's path with the selected filter's extension for a bare
  // name; a wildcard filter adds nothing; a cancel empties the buffer.
  void saveFileNameExtension() {
    struct {
      const char* sName;
      const char* sSelFilter;
      const char* sExpect; // in the folder; NULL: cancelled
    } aCase[] = {
        {"data", "CSV (*.csv)", "data.csv"},
        {"data.txt", "CSV (*.csv)", "data.txt"},
        {"raw", "All files (*.*)", "raw"},
        {"", "CSV (*.csv)", nullptr},
    };
    for (auto& c : aCase) {
      // The same buffer gives the start path and receives the answer.
      char acPath[512];
      QString sStart = _Dir.filePath("start");
      GUIUTIL_ToLocal8Bit(acPath, sStart, sizeof(acPath));
      // The dialog is answered from the event loop while GetSaveFileName blocks.
      _AnswerFileDialog(c.sName);
      // "data" with the CSV filter gains ".csv"; "data.txt" keeps its own extension; the "*.*"
      // filter adds nothing, so "raw" stays; an empty name cancels with -1 and a zeroed first
      // byte.
      int r = GUIUTIL_GetSaveFileName(nullptr, acPath, sizeof(acPath), "Save", acPath,
                                      "CSV (*.csv);;All files (*.*)", c.sSelFilter);
      if (c.sExpect == nullptr) {
        QCOMPARE(r, -1);
        QCOMPARE(acPath[0], 0);
      } else {
        QCOMPARE(r, 0);
        QCOMPARE(QString::fromLocal8Bit(acPath), _Dir.filePath(c.sExpect));
      }
    }
  }

  // A path longer than the buffer holds is not cut to a start that names
  // another file: the error box gives the reason and the answer is a cancel.
  // The save form counts the extension it adds; one character less goes on.
  void fileNameThatDoesNotFit() {
    // Static so the captureless lambda, passed as a plain function pointer, can reach it.
    static std::vector<std::string> s_Boxes;
    s_Boxes.clear();
    // Each box text is recorded and answered with OK, so error boxes never block the case.
    SYS_MessageBoxSetHook(
        [](void*, const char* sText, const char*, U32) {
          s_Boxes.push_back(sText);
          return SYS_IDOK;
        },
        NULL);
    // Installs the headless bridge that GUI_SetBridge(NULL, NULL) takes down at the end.
    GUI_HEADLESS_Install();
    // An empty x.csv exists so the open dialog has a real file to choose.
    QFile Existing(_Dir.filePath("x.csv"));
    QVERIFY(Existing.open(QIODevice::WriteOnly));
    Existing.close();
    // The native-separator path in local 8-bit; Len counts its characters without the terminating
    // zero.
    QByteArray Whole = QDir::toNativeSeparators(_Dir.filePath("x.csv")).toLocal8Bit();
    unsigned Len = (unsigned)Whole.size();
    // Size Len + 1 holds the path and its zero; Size Len is one short. On save, the chosen "x"
    // becomes "x.csv" only after ".csv" is added, and that length is what must fit.
    struct {
      int Save;
      const char* sName;
      unsigned Size;
      int Result;
    } aCase[] = {
        {0, "x.csv", Len + 1, 0}, {0, "x.csv", Len, -1},
        {1, "x", Len + 1, 0},     {1, "x", Len, -1}, // "x" fits, "x.csv" does not
    };
    for (auto& c : aCase) {
      // Filling with 'z' makes a partly written path show up as a wrong answer.
      std::vector<char> aBuffer(c.Size, 'z');
      aBuffer[c.Size - 1] = 0;
      s_Boxes.clear();
      _AnswerFileDialog(c.sName);
      QByteArray Start = _Dir.path().toLocal8Bit();
      int r = c.Save ? GUIUTIL_GetSaveFileName(nullptr, aBuffer.data(), c.Size, "Save",
                                               Start.constData(), "CSV (*.csv)", "CSV (*.csv)")
                     : GUIUTIL_GetOpenFileName(nullptr, aBuffer.data(), c.Size, "Open",
                                               Start.constData(), "All (*)", "");
      QCOMPARE(r, c.Result);
      if (c.Result == 0) {
        QCOMPARE(QByteArray(aBuffer.data()), Whole);
        QVERIFY(s_Boxes.empty());
      } else {
        // A cancel leaves an empty string and one box naming the limit and the length: with Size =
        // Len, the limit is Len - 1 and the path has Len characters.
        QCOMPARE(aBuffer[0], 0);
        QCOMPARE(s_Boxes.size(), size_t(1));
        QString sExpect = QString("The path is longer than the %1 characters a path can have.\n"
                                  "The chosen path has %2 characters.")
                              .arg(c.Size - 1)
                              .arg(Len);
        QCOMPARE(QString::fromLocal8Bit(s_Boxes[0].c_str()), sExpect);
      }
    }
    // Removes the bridge and the box hook so later cases see neither.
    GUI_SetBridge(NULL, NULL);
    SYS_MessageBoxSetHook(NULL, NULL);
  }

  /*********************************************************************
   * Built-in images
   */
  void iconsAndTheirGreyedTwins() {
    // Every index from 0 to APP_NUM_ICONS - 1 must give an icon; -1 and APP_NUM_ICONS give null
    // ones.
    for (int i = 0; i < APP_NUM_ICONS; i++) {
      QVERIFY2(!APP_GetIcon(i).isNull(), qPrintable(QString::number(i)));
    }
    QVERIFY(APP_GetIcon(-1).isNull());
    QVERIFY(APP_GetIcon(APP_NUM_ICONS).isNull());
    // Counts pixels at 32 by 32 with alpha above 128 and HSV saturation above 80 on Qt's 0 to 255
    // scale.
    auto Saturated = [](int n) {
      QImage Image = APP_GetIcon(n).pixmap(32, 32).toImage();
      int Count = 0;
      for (int y = 0; y < Image.height(); y++) {
        for (int x = 0; x < Image.width(); x++) {
          QColor c = Image.pixelColor(x, y);
          Count += c.alpha() > 128 && c.hsvSaturation() > 80;
        }
      }
      return Count;
    };
    // the pairs the tool bar and the trigger bar switch between
    static const struct {
      int Normal, Greyed;
    } _aPair[] = {{6, 7}, {8, 9}, {13, 14}, {15, 16}, {20, 21}, {22, 23}, {24, 25}};
    // A normal icon needs more than 20 such pixels; its greyed twin must have none.
    for (auto& c : _aPair) {
      QVERIFY2(Saturated(c.Normal) > 20, qPrintable(QString::number(c.Normal)));
      QVERIFY2(Saturated(c.Greyed) == 0, qPrintable(QString::number(c.Greyed)));
    }
    // the zoom glass is dark, its greyed twin lighter
    for (int n : {27, 29}) {
      QImage a = APP_GetIcon(n).pixmap(32, 32).toImage();
      QImage b = APP_GetIcon(n + 1).pixmap(32, 32).toImage();
      QVERIFY(a != b);
    }
  }

  /*********************************************************************
   * CustComboBox
   */
  void custComboBoxStorage() {
    QWidget Parent;
    CustComboBox Box(&Parent);
    QSignalSpy Changed(&Box, &QComboBox::currentIndexChanged);
    // With no items there is no current record, so the pointer is null.
    QCOMPARE(Box.GetCurItemData(), nullptr);
    struct {
      int NumItems; // after adding up to this many
      int Capacity;
    } aStep[] = {{1, 16}, {16, 16}, {17, 32}, {33, 48}, {128, 128}};
    int n = 0;
    for (auto& s : aStep) {
      for (; n < s.NumItems; n++) {
        // Item n carries 1000 + n, so item 127 carries 1127.
        QCOMPARE(Box.AddItem(qPrintable(QString("item %1").arg(n)), 1000u + n), 0);
      }
      QCOMPARE(Box.GetCapacity(), s.Capacity);
      QCOMPARE(Box.count(), s.NumItems);
    }
    // The 129th add fails and the count stays at 128.
    QCOMPARE(Box.AddItem("one too many", 1), -1);
    QCOMPARE(Box.count(), 128);
    QCOMPARE(Changed.count(), 0); // adding never changes the selection visibly
    Box.setCurrentIndex(127);
    QCOMPARE(*Box.GetCurItemData(), 1127u);
    QCOMPARE(Box.currentText(), QString("item 127"));
    *Box.GetCurItemData() = 7;
    QCOMPARE(Box.GetRecord(127)->Data, 7u);

    CustComboBox Long(&Parent);
    std::string s(400, 'w');
    // The 400-character text is stored cut to 323 characters, and the item text matches the stored
    // one.
    QCOMPARE(Long.AddItem(s.c_str(), 5), 0);
    QCOMPARE(strlen(Long.GetRecord(0)->acText), (size_t)323);
    QCOMPARE(Long.itemText(0), QString(323, 'w'));
    // The first item added becomes current.
    QCOMPARE(*Long.GetCurItemData(), 5u);
  }

  /*********************************************************************
   * CustLineEdit
   */
  // Change events reach the line edit: it lays its text out in a new font
  // like a plain one (they were swallowed, and the cursor stayed where the
  // old font put it).
  void custLineEditPassesChangesOn() {
    QWidget Parent;
    CustLineEdit Cust(&Parent);
    QLineEdit Plain(&Parent);
    // Both edits get the same size, text and cursor at the end, so their cursor rectangles can be
    // compared.
    for (QLineEdit* p : {(QLineEdit*)&Cust, &Plain}) {
      p->resize(400, 60);
      p->setText("WWWWWW");
      p->setCursorPosition(6);
    }
    Parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Parent));
    QRect Before = _CursorRect(&Cust);
    for (QLineEdit* p : {(QLineEdit*)&Cust, &Plain}) {
      QFont f = p->font();
      f.setPointSize(30);
      p->setFont(f);
    }
    // Raising the font to 30 points must move the cursor and place it where the plain edit puts
    // it.
    QVERIFY(_CursorRect(&Cust) != Before);
    QCOMPARE(_CursorRect(&Cust), _CursorRect(&Plain));
  }

  void custLineEditDisabledLook() {
    // Win10 holds only when initTestCase wrote the registry value.
    bool Win10 = SYS_GetWindowsVersion() == SYS_WINVER_10;
    QWidget Parent;
    CustLineEdit Edit(&Parent);
    Edit.setEnabled(false);
    // Disabling adds the border rule only on that version; enabling empties the style sheet
    // entirely.
    QCOMPARE(Edit.styleSheet().contains("1px solid #CCCCCC"), Win10);
    Edit.setEnabled(true);
    QVERIFY(Edit.styleSheet().isEmpty());
  }

  /*********************************************************************
   * TIFSpeedComboBox
   */
  void tifSpeedComboBox() {
    enum { SET_KHZ, SET_HZ, TYPE, TYPE_RETURN, CHOOSE };
    struct STEP {
      int Op;
      U32 Value;           // speed, or for CHOOSE the entry's kHz text
      const char* sTyped;  // TYPE
      const char* sCurrent;
      int Count;
      U32 CustomKHz;
    };
    // Each case uses a new box; after every step the current text, the count, the custom kHz and
    // GetSpeedKHz are checked. The table has 33 entries, and a custom one at the top makes 34;
    // 1234567 Hz rounds to a custom 1235 kHz; 0xFFFFFFFF leaves both setters without effect.
    struct {
      const char* sWhat;
      std::vector<STEP> aStep;
    } aCase[] = {
        {"a table speed is selected", {{SET_KHZ, 4000, nullptr, "4000", 33, 0}}},
        {"1334 kHz is in the table", {{SET_HZ, 1334000, nullptr, "1334", 33, 0}}},
        {"a speed outside the table becomes the custom entry at the top",
         {{SET_KHZ, 1234, nullptr, "1234", 34, 1234}, {CHOOSE, 4000, nullptr, "4000", 34, 1234}}},
        {"custom speeds are whole kHz", {{SET_HZ, 1234567, nullptr, "1235", 34, 1235}}},
        {"empty text selects 1 kHz, the custom entry stays",
         {{SET_KHZ, 1234, nullptr, "1234", 34, 1234}, {TYPE, 0, "", "1", 34, 1234}}},
        {"typing 0 removes the custom entry",
         {{SET_KHZ, 1234, nullptr, "1234", 34, 1234}, {TYPE, 0, "0", "1", 33, 0}}},
        {"typing 0 without one changes nothing",
         {{SET_KHZ, 4000, nullptr, "4000", 33, 0}, {TYPE, 0, "0", "4000", 33, 0}}},
        {"typing the custom speed again keeps the selection",
         {{SET_KHZ, 777, nullptr, "777", 34, 777}, {CHOOSE, 50000, nullptr, "50000", 34, 777},
          {TYPE, 0, "777", "50000", 34, 777}}},
        {"and so does Return",
         {{SET_KHZ, 777, nullptr, "777", 34, 777}, {CHOOSE, 50000, nullptr, "50000", 34, 777},
          {TYPE_RETURN, 0, "777", "50000", 34, 777}}},
        {"Return takes a typed speed", {{TYPE_RETURN, 0, "2345", "2345", 34, 2345}}},
        {"a typed speed replaces the custom one",
         {{SET_KHZ, 777, nullptr, "777", 34, 777}, {TYPE, 0, "888", "888", 34, 888}}},
        {"a typed table speed is selected from the table", {{TYPE, 0, "12000", "12000", 33, 0}}},
        {"-1 leaves the box as it is",
         {{SET_KHZ, 20000, nullptr, "20000", 33, 0}, {SET_KHZ, 0xFFFFFFFFu, nullptr, "20000", 33, 0},
          {SET_HZ, 0xFFFFFFFFu, nullptr, "20000", 33, 0}}},
    };
    for (auto& c : aCase) {
      QWidget Parent;
      TIFSpeedComboBox Box(&Parent);
      QSignalSpy Changed(&Box, &TIFSpeedComboBox::SignalSpeedChanged);
      for (const STEP& s : c.aStep) {
        int NumBefore = Changed.count();
        switch (s.Op) {
        case SET_KHZ:
          Box.SetSpeedKHz(s.Value);
          break;
        case SET_HZ:
          Box.SetSpeedHz(s.Value);
          break;
        case CHOOSE:
          Box.setCurrentIndex(Box.findText(QString::number(s.Value)));
          break;
        case TYPE:
          Box.lineEdit()->setText(s.sTyped);
          // Emitting editingFinished stands for the edit losing focus; each end of editing must
          // emit SignalSpeedChanged, even when the selection stays.
          emit Box.lineEdit()->editingFinished();
          QVERIFY2(Changed.count() > NumBefore, c.sWhat); // every end of editing
          break;
        case TYPE_RETURN:
          Box.lineEdit()->setText(s.sTyped);
          QTest::keyClick(Box.lineEdit(), Qt::Key_Return);
          QVERIFY2(Changed.count() > NumBefore, c.sWhat);
          break;
        }
        QVERIFY2(Box.currentText() == s.sCurrent, c.sWhat);
        QVERIFY2(Box.count() == s.Count, c.sWhat);
        QVERIFY2(Box.GetCustomKHz() == s.CustomKHz, c.sWhat);
        QVERIFY2(Box.GetSpeedKHz() == (I32)QString(s.sCurrent).toUInt(), c.sWhat);
        U32 Hz = Box.GetSpeedHz();
        // Only with a custom entry selected at index 0 must the Hz be its kHz times 1000, such as
        // 1235000 for 1235, not the 1234567 that was set.
        QVERIFY2(s.CustomKHz && Box.currentIndex() == 0 ? Hz == s.CustomKHz * 1000 : true, c.sWhat);
      }
    }
    // the table's kHz texts, and at most five digits can be typed
    QWidget Parent;
    TIFSpeedComboBox Box(&Parent);
    // Entries run from "1" at index 0 to "50000" at index 32.
    QCOMPARE(Box.itemText(0), QString("1"));
    QCOMPARE(Box.itemText(18), QString("2667"));
    QCOMPARE(Box.itemText(32), QString("50000"));
    Box.setCurrentIndex(15);
    QCOMPARE(Box.GetSpeedHz(), 1334000);
    // Up to five digits and the empty text are accepted; six digits, letters and a minus sign are
    // rejected.
    const QValidator* pValidator = Box.lineEdit()->validator();
    QVERIFY(pValidator != nullptr);
    struct {
      const char* sText;
      QValidator::State State;
    } aInput[] = {{"12345", QValidator::Acceptable},
                  {"", QValidator::Acceptable},
                  {"123456", QValidator::Invalid},
                  {"12a", QValidator::Invalid},
                  {"-1", QValidator::Invalid}};
    for (auto& c : aInput) {
      QString s = c.sText;
      int Pos = 0;
      QCOMPARE(pValidator->validate(s, Pos), c.State);
    }
    // a parent's slot hears every change
    SpeedParent Owner;
    // Owner, as parent, deletes the box; one SetSpeedKHz must call the given slot exactly once.
    TIFSpeedComboBox* pConnected = new TIFSpeedComboBox(&Owner, &SpeedParent::OnSpeedChanged);
    pConnected->SetSpeedKHz(4000);
    QCOMPARE(Owner.NumCalls, 1);
    // The largest U32 gives 4294967 kHz, 4294967295 / 1000, without wrapping to a small value.
    QCOMPARE(TIF_HzToKHz(0xFFFFFFFFu), 4294967u);
  }

  /*********************************************************************
   * Text view
   */
  void textViewFindCopyClear() {
    // A top-level view; autoscroll is off so scrolling does not move the view during the case.
    CustTextView View(nullptr);
    View.resize(400, 200);
    View.SetAutoScroll(false);
    View.GetArea()->SetLineCallback([](const char* s, unsigned Len) {
      _aLastLine.push_back(std::string(s, Len));
    });
    QSignalSpy Updated(&View, &CustTextView::SignalTextUpdated);
    for (const char* s : {"Connecting to probe", "probe found", "Probe ready"}) {
      View.AddLine(s);
    }
    View.show();
    QVERIFY(QTest::qWaitForWindowExposed(&View));
    // The three lines added before showing arrive in one refresh, which QTRY_COMPARE waits for in
    // the event loop.
    QTRY_COMPARE(Updated.count(), 1); // one refresh for the three lines
    // copy: all lines, CR LF between them
    View._OnSelectAll();
    View._OnCopy();
    QCOMPARE(QApplication::clipboard()->text(),
             QString("Connecting to probe\r\nprobe found\r\nProbe ready"));
    // find: seeded with the selection's first line; forwards, backwards, wrapping
    View.GetArea()->SetSelection({1, 0}, {1, 5});
    View._SlotOnActFind();
    QVERIFY(View.GetFindBar()->isVisible());
    QCOMPARE(View.GetFindEdit()->text(), QString("probe"));
    struct {
      int Forward;
      TEXTVIEW_POS Expect;
    } aFind[] = {{1, {0, 14}}, {1, {1, 0}}, {1, {2, 0}}, {1, {0, 14}}, {0, {2, 0}}, {0, {1, 0}}};
    for (auto& f : aFind) {
      f.Forward ? View._SlotOnActFindNext() : View._SlotOnActFindPrev();
      QVERIFY(View.IsMatchShown());
      QCOMPARE(View.GetMatch().Line, f.Expect.Line);
      QCOMPARE(View.GetMatch().Col, f.Expect.Col);
      TEXTVIEW_POS From, To;
      View.GetArea()->GetSelection(&From, &To);
      QCOMPARE(From.Line, f.Expect.Line);
      // Each match is selected, five columns wide.
      QCOMPARE(To.Col - From.Col, 5);
      QVERIFY(!View.IsFindFieldMarked());
    }
    // no hit: the field turns yellow and the match goes; a hit again clears it
    View.GetFindEdit()->setText("flash");
    View._SlotOnActFindNext();
    QVERIFY(View.IsFindFieldMarked());
    QVERIFY(!View.IsMatchShown());
    View.GetFindEdit()->setText("READY");
    View._SlotOnActFindPrev();
    QVERIFY(!View.IsFindFieldMarked());
    QCOMPARE(View.GetMatch().Line, 2);
    // the match is painted in its colour over the cells it covers
    {
      QImage Image = View.GetArea()->grab().toImage();
      QSize Cell = View.GetArea()->GetCellSize();
      QRect Match(TEXTAREA_MARGIN + 6 * Cell.width(), TEXTAREA_MARGIN + 2 * Cell.height(),
                  5 * Cell.width(), Cell.height());
      int NumMatch = 0, NumElsewhere = 0;
      for (int y = 0; y < Image.height(); y++) {
        for (int x = 0; x < Image.width(); x++) {
          bool Is = Image.pixelColor(x, y) == QColor(244, 208, 63);
          (Match.contains(x, y) ? NumMatch : NumElsewhere) += Is;
        }
      }
      QVERIFY(NumMatch > Match.width() * Match.height() / 3);
      QCOMPARE(NumElsewhere, 0);
    }
    // Escape with the find bar up hides it and keeps the selection; again clears it
    View._SlotOnEscape();
    QVERIFY(!View.GetFindBar()->isVisible());
    QVERIFY(View.GetArea()->HasSelection());
    View._SlotOnEscape();
    QVERIFY(!View.GetArea()->HasSelection());
    // the context menu offers Copy only with a selection
    View._OnContextMenuRequest(QPoint(10, 10));
    QVERIFY(!View.GetCopyAction()->isEnabled());
    View.GetMenu()->hide();
    View._OnSelectAll();
    View._OnContextMenuRequest(QPoint(10, 10));
    QVERIFY(View.GetCopyAction()->isEnabled());
    View.GetMenu()->hide();
    // clear: the line callback gets the last line, nothing is left to copy
    _aLastLine.clear();
    View._SlotOnClearAll();
    QCOMPARE(_aLastLine, std::vector<std::string>{"Probe ready"});
    QCOMPARE(View.GetArea()->GetNumLines(), 0);
    QVERIFY(!View.GetArea()->HasSelection());
    QApplication::clipboard()->setText("kept");
    View._OnCopy();
    QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
    View.GetFindEdit()->setText("probe");
    View._SlotOnActFindNext();
    QVERIFY(View.IsFindFieldMarked());
  }

  // A full ring drops its oldest lines, and the selection moves with the text.
  void textViewRingAndLinesFromAnotherThread() {
    // The second argument gives a ring of three lines.
    CustTextView View(nullptr, 3);
    View.AddLine("one");
    View.AddLine("two");
    View.GetArea()->SetSelection({1, 0}, {1, 3});
    View.AddLine("three");
    View.AddLine("four");
    QCOMPARE(View.GetArea()->GetLines(), (std::vector<std::string>{"two", "three", "four"}));
    View._OnCopy();
    QCOMPARE(QApplication::clipboard()->text(), QString("two"));
    View.AddLine("five"); // "two" goes, and the selection with it
    QVERIFY(!View.GetArea()->HasSelection());
    QSignalSpy Updated(&View, &CustTextView::SignalTextUpdated);
    // AddLine is called from another thread; after the join, the refresh reaches the view through
    // the event loop, and the ring keeps the last three lines.
    std::thread Writer([&]() {
      for (int i = 0; i < 100; i++) {
        View.AddLine("from the worker");
      }
    });
    Writer.join();
    QTRY_VERIFY(Updated.count() >= 1);
    QCOMPARE(View.GetArea()->GetLines(),
             (std::vector<std::string>(3, "from the worker")));
    // the area grows with the longest line
    QTRY_VERIFY(View.GetArea()->minimumWidth() >=
                15 * View.GetArea()->GetCellSize().width() + 2 * TEXTAREA_MARGIN);
  }

  void dockTitleBar() {
    QMainWindow Window;
    QDockWidget* pDock = new QDockWidget("Log", &Window);
    pDock->setWidget(new CustTextView(pDock));
    Window.addDockWidget(Qt::BottomDockWidgetArea, pDock);
    // The title bar installs itself as the dock's title bar widget.
    CustDockWidgetTitleBar* pBar = new CustDockWidgetTitleBar(pDock);
    QCOMPARE(pDock->titleBarWidget(), (QWidget*)pBar);
    Window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&Window));
    QVERIFY(pBar->GetTitle()->isVisible());
    // The docked look uses this grey.
    QVERIFY(pBar->styleSheet().contains("rgb(200, 200, 200)"));
    struct {
      bool Floating;
    } aStep[] = {{true}, {false}};
    // The float button toggles: floating first, then docked again. The title is hidden while
    // floating, "white" appears only then, and the padding rule is there in both states.
    for (auto& s : aStep) {
      pBar->_SlotOnBtnFloat();
      QCOMPARE(pDock->isFloating(), s.Floating);
      QTRY_COMPARE(pBar->GetTitle()->isVisibleTo(pBar), !s.Floating);
      QCOMPARE(pBar->styleSheet().contains("white"), s.Floating);
      QVERIFY(pBar->styleSheet().contains("QToolButton{padding: -1px;}"));
    }
    // The close button hides the dock.
    pBar->_SlotOnBtnClose();
    QVERIFY(!pDock->isVisible());
  }
};

// RunQtTest runs every case of WidgetKitTest with the command-line arguments.
int main(int argc, char** argv) {
  return RunQtTest<WidgetKitTest>(argc, argv);
}

#include "widgets_tests.moc"
