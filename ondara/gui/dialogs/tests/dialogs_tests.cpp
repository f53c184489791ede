// Ondara's dialogs with QTest on the offscreen platform (Fusion style,
// scale factor 1). Each case runs in its own process (see CMakeLists.txt);
// any Qt warning fails it.
#include "about_dialog.h"
#include "cust_msg_box.h"
#include "device_dialog.h"
#include "filter_header.h"
#include "gui_headless.h"
#include "new_project_dialog.h"
#include "symbol_selection.h"
#include "welcome_dialog.h"

#include <QFileDialog>
#ifdef TROVIK_DIR
#include "../../../../sim/trovik_arm/device_list.h"
#include <dlfcn.h>
#endif
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QScreen>

#include <QRegularExpression>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTableView>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyleFactory>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <filesystem>
#include <functional>

#include <stdio.h>
#include <sys/stat.h>
#include <string.h>

#include <vector>
#include <stdlib.h>

static void _FailOnQtWarnings(QtMsgType Type, const QMessageLogContext&, const QString& s) {
  fprintf(stderr, "Qt: %s\n", s.toLocal8Bit().constData());
  if (Type != QtDebugMsg && Type != QtInfoMsg) {
    abort();
  }
}

// The worker and the settings for the cases that need them: a scratch
// settings folder and registry store, the headless front end, and a
// message-box hook that records each box.
static std::vector<std::string> g_Boxes;
static int _BoxHook(void*, const char* sText, const char*, U32 Style) {
  g_Boxes.push_back(sText ? sText : "");
  return SYS_MessageBoxGetDefaultAnswer(Style);
}
static void _StartApp() {
  char acDir[] = "/tmp/ondara-dialogs-app-XXXXXX";
  if (mkdtemp(acDir) == NULL)
    abort();
  std::string d = acDir;
  // Through Qt's environment lock: QtTest's watchdog thread reads the
  // environment as each case begins, and a plain setenv() moving the
  // variables under it crashed that thread now and then.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(d + "/config"));
  qputenv("KELVANE_REG_HKCU", QByteArray::fromStdString(d + "/HKCU.reg"));
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (d + "/HKCU.reg").c_str());
  SYS_MessageBoxSetHook(_BoxHook, NULL);
  GUI_HEADLESS_Install();
  static char acProg[] = "ondara";
  static char* apArgv[] = {acProg, NULL};
  GUI_HEADLESS_Start(1, apArgv);
}
static bool _SawBox(const char* part) {
  for (const std::string& s : g_Boxes) {
    if (s.find(part) != std::string::npos)
      return true;
  }
  return false;
}
/* Rejects the next file dialog once it shows. */
static void _CancelNextFileDialog() {
  QTimer::singleShot(50, [] {
    QFileDialog* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (f) {
      f->reject();
    } else {
      _CancelNextFileDialog();
    }
  });
}

/* Types the path into the next file dialog once it shows and accepts it. */
static void _ChooseInNextFileDialog(const std::string& path) {
  QTimer::singleShot(10, [path] {
    QFileDialog* f = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (f == nullptr) {
      _ChooseInNextFileDialog(path);
      return;
    }
    f->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
    QMetaObject::invokeMethod(f, "accept");
  });
}

class UrlCatcher : public QObject {
  Q_OBJECT
public:
  QList<QUrl> urls;
public slots:
  void open(const QUrl& u) { urls.append(u); }
};

class DialogsTest : public QObject {
  Q_OBJECT
private:
  static DIALOG_MSG_BOX_REC Rec(const char* title, const char* text, const char* b0, const char* b1,
                                int kind, int timeout) {
    DIALOG_MSG_BOX_REC r = {};
    r.sTitle = title;
    r.sText = text;
    r.sBtn0 = b0;
    r.sBtn1 = b1;
    r.IconKind = kind;
    r.TimeoutMs = timeout;
    r.DefaultResult = 1;
    return r;
  }

private slots:
  // Every case starts from the core as a process has it: no project, no
  // variables (a case that ran the worker lets it finish first).
  void cleanup() {
    if (!WORKER_HasEnded()) {
      GUI_HEADLESS_Sync();
    }
    APP_ResetCore();
  }

  void msgBoxCountdown() {
    // Ticks driven by hand: each is one 10 ms step.
    DIALOG_MSG_BOX_REC r = Rec("Box", "Text", "Yes", "No", 512, 3000);
    QPointer<DIALOG_CustMsgBox> box = new DIALOG_CustMsgBox(nullptr, &r);
    QCOMPARE(r.Result, 1);
    box->_SlotOnTimer();
    QCOMPARE(box->windowTitle(), QString("Box (closing in 3 seconds)"));
    while (r.TimeoutMs > 1990)
      box->_SlotOnTimer();
    QCOMPARE(box->windowTitle(), QString("Box (closing in 2 seconds)"));
    while (r.TimeoutMs > 990)
      box->_SlotOnTimer();
    QCOMPARE(box->windowTitle(), QString("Box (closing in 1 seconds)"));
    while (r.TimeoutMs > 10)
      box->_SlotOnTimer();
    QVERIFY(box->isVisible());
    box->_SlotOnTimer();
    QCOMPARE(box->windowTitle(), QString("Box (closing now)"));
    QVERIFY(!box->isVisible());
    QCOMPARE(r.TimeoutMs, 0);
    QCOMPARE(r.Result, 1);
    QCOMPARE(r.Cancelled, (U8)0);
    QTRY_VERIFY(box.isNull()); // deleted on close

    // The real timer through the bridge's entry: 25 ms gives the default.
    CUST_MSG_BOX_PARA p = {"Auto", "closes itself", "A", "B", 1, NULL, NULL, 1024, 9, 25};
    QCOMPARE(DIALOG_ShowCustMsgBox(nullptr, &p), 1);
  }

  void msgBoxEscapeStopsCountdown() {
    DIALOG_MSG_BOX_REC r = Rec("Esc", "Text", "Yes", NULL, 768, 3000);
    QPointer<DIALOG_CustMsgBox> box = new DIALOG_CustMsgBox(nullptr, &r);
    QTimer::singleShot(100, box, [&]() { QTest::keyClick(box, Qt::Key_Escape); });
    box->exec();
    QCOMPARE(r.Cancelled, (U8)1);
    int left = r.TimeoutMs;
    QVERIFY(left > 0 && left < 3000);
    QTest::qWait(100);
    QCOMPARE(r.TimeoutMs, left); // the timer stopped with the box
    // Through the bridge a cancelled box gives the close result.
    CUST_MSG_BOX_PARA p = {"Cap", "Text", "Yes", "No", 0, NULL, NULL, 512, 42, -1};
    QTimer::singleShot(50,
                       [] { QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Escape); });
    QCOMPARE(DIALOG_ShowCustMsgBox(nullptr, &p), 42);
  }

  void msgBoxIcons() {
    int kinds[] = {256, 512, 768, 1024, 0, 1, 2048};
    for (int k : kinds) {
      DIALOG_MSG_BOX_REC r = Rec("Icon", "Text", "OK", NULL, k, 0);
      DIALOG_CustMsgBox* box = new DIALOG_CustMsgBox(nullptr, &r);
      QLabel* icon = box->findChild<QLabel*>("MsgBoxIcon");
      if (k >= 256 && k <= 1024) {
        QVERIFY2(icon && !icon->pixmap().isNull(), qPrintable(QString::number(k)));
        QVERIFY(icon->pixmap().width() <= 64);
      } else {
        QVERIFY2(icon == nullptr, qPrintable(QString::number(k)));
      }
      box->close();
      delete box;
    }
  }

  void msgBoxLinkOpens() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    DIALOG_MSG_BOX_REC r = Rec("Link", "https://example.org/help", "OK", NULL, 1024, 0);
    DIALOG_CustMsgBox* box = new DIALOG_CustMsgBox(nullptr, &r);
    QLabel* text = box->findChild<QLabel*>("MsgBoxText");
    QVERIFY(text->text().contains("<a href=\"https://example.org/help\">"));
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QPoint at(text->contentsRect().left() + 20, text->contentsRect().center().y());
    QTest::mouseClick(text, Qt::LeftButton, Qt::NoModifier, at);
    QTRY_COMPARE(catcher.urls.size(), 1);
    QCOMPARE(catcher.urls[0], QUrl("https://example.org/help"));
    QVERIFY(box->isVisible()); // a link leaves the box open
    QDesktopServices::unsetUrlHandler("https");
    box->close();
    delete box;
  }

  void msgBoxCopyText() {
    const QString d = "---------------------------\r\n";
    struct {
      const char* text;
      const char* b0;
      QString plain;
    } cases[] = {
        {"a < b & c\r\nline 2", "O.K.", "a < b & c\nline 2"},
        {"/tmp/\xC3\x84rger/x.ondara", "O.K.", QString::fromUtf8("/tmp/\xC3\x84rger/x.ondara")},
        {"no buttons", NULL, "no buttons"},
    };
    for (const auto& c : cases) {
      DIALOG_MSG_BOX_REC r = Rec("Copy", c.text, c.b0, NULL, 0, 0);
      DIALOG_CustMsgBox* box = new DIALOG_CustMsgBox(nullptr, &r);
      QApplication::clipboard()->clear();
      box->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(box));
      QTest::keyClick(box, Qt::Key_C, Qt::ControlModifier);
      QString want = d + "Copy\r\n" + d + c.plain + "\r\n" + d;
      if (c.b0)
        want += QString(c.b0) + "   \r\n" + d;
      QCOMPARE(QApplication::clipboard()->text(), want);
      box->close();
      delete box;
    }
  }

  // A box of a long name (a project's function of 10,000 characters, a
  // path, many words) wraps within the screen's available width: its
  // button is on the screen, its label tall enough for every line, and the
  // copy has the text as it was given. (It was one line, as wide as the
  // text, its button off the screen.)
  void msgBoxFitsTheScreen() {
    const std::string word10000(10000, 'f');
    const std::string path = "/" + std::string(258, 'p');
    std::string words;
    while (words.size() < 3000) words += "count (locals.c, f_a) ";
    const std::string named = "The project's trigger variable 'count (locals.c, " +
                              std::string(1000, 'g') + ")' of the source file [" + path +
                              "] is not among its selected variables.";
    struct {
      const char* name;
      std::string text;
      bool copied; // the copy holds it whole (2,047 characters at most)
    } cases[] = {
        {"one word of 10,000 characters", word10000, false},
        {"a path", "Failed to open project file [" + path + "].", true},
        {"words", words, false},
        {"a long name among words", named, true},
    };
    for (const auto& c : cases) {
      DIALOG_MSG_BOX_REC r = Rec("Ondara", c.text.c_str(), "O.K.", NULL, 768, 0);
      DIALOG_CustMsgBox* box = new DIALOG_CustMsgBox(nullptr, &r);
      QVERIFY2(QTest::qWaitForWindowExposed(box), c.name);
      const QRect avail = box->screen()->availableGeometry();
      QVERIFY2(box->frameGeometry().width() <= avail.width(),
               qPrintable(QString("%1: %2 > %3").arg(c.name).arg(box->frameGeometry().width())
                              .arg(avail.width())));
      QLabel* text = box->findChild<QLabel*>("MsgBoxText");
      QVERIFY2(text->height() >= text->heightForWidth(text->width()), c.name);
      QPushButton* button = box->findChild<QPushButton*>();
      QVERIFY2(button && box->rect().contains(QRect(button->mapTo(box, QPoint(0, 0)),
                                                    button->size())),
               c.name);
      if (c.copied) {
        QApplication::clipboard()->clear();
        box->_SlotOnCopy();
        QVERIFY2(QApplication::clipboard()->text().contains(QString::fromStdString(c.text)),
                 c.name);
      }
      box->close();
      delete box;
    }
  }

  void msgBoxTitleWidth() {
    DIALOG_MSG_BOX_REC r = Rec("A rather long title of a box", "x", NULL, NULL, 0, 100000);
    DIALOG_CustMsgBox* box = new DIALOG_CustMsgBox(nullptr, &r);
    QVERIFY(box->width() >= box->fontMetrics().horizontalAdvance(box->windowTitle()) + 150);
    box->_SlotOnTimer();
    QVERIFY(box->windowTitle().endsWith("(closing in 100 seconds)"));
    QVERIFY(box->minimumWidth() >= box->fontMetrics().horizontalAdvance(box->windowTitle()) + 150);
    QVERIFY(box->width() >= box->fontMetrics().horizontalAdvance(box->windowTitle()) + 150);
    box->close();
    delete box;
  }

  void msgBoxButtonsAndCheckBox() {
    DIALOG_MSG_BOX_REC r = Rec("Ask", "Save?", "Yes", "No", 512, 0);
    r.sCheckBox = "Do not ask again";
    r.CheckBoxInit = 1;
    r.DefaultResult = 0;
    DIALOG_CustMsgBox* box = new DIALOG_CustMsgBox(nullptr, &r);
    QCheckBox* check = box->findChild<QCheckBox*>();
    QVERIFY(check && check->isChecked());
    check->setChecked(false);
    QList<QPushButton*> buttons = box->findChildren<QPushButton*>();
    QCOMPARE(buttons.size(), 2);
    QPushButton* no = buttons[0]->text() == "No" ? buttons[0] : buttons[1];
    QTimer::singleShot(50, no, [no] { QTest::mouseClick(no, Qt::LeftButton); });
    box->exec();
    QCOMPARE(r.Result, 1);
    QCOMPARE(r.Cancelled, (U8)0);
    QCOMPARE(r.CheckBoxResult, 0);
  }

  /*******************************************************************
   * Filter header
   */
  void filterHeader() {
    QTableView view;
    QStandardItemModel model(3, 4);
    model.setHorizontalHeaderLabels({"A", "B", "C", "D"});
    view.setModel(&model);
    view.setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    UtilFilterHeader* h = new UtilFilterHeader(
        UFH_FLAG_MENU_FILTER | UFH_FLAG_MENU_COLUMNS | UFH_FLAG_LIVE_FILTER, Qt::Horizontal, &view);
    view.setHorizontalHeader(h);
    h->setStretchLastSection(true);
    h->SetNumColumns(4);
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    int plain = h->height();
    QCOMPARE(h->sizeHint().height(), h->QHeaderView::sizeHint().height());
    QVERIFY(!h->GetEditor(0)->isVisible());
    h->GetFilterAction()->setChecked(true);
    int editorH = h->GetEditor(0)->sizeHint().height();
    QTRY_COMPARE(h->height(), plain + editorH + 4);
    QVERIFY(h->GetEditor(0)->isVisible());
    // Editors sit under their sections and follow resizing.
    auto x = [&](int c) { return h->GetEditor(c)->x(); };
    QCOMPARE(x(1), h->sectionViewportPosition(1) + 1);
    int before = x(2);
    h->resizeSection(1, h->sectionSize(1) + 40);
    QCOMPARE(x(2), before + 40);
    QCOMPARE(h->GetEditor(1)->width(), h->sectionSize(1));
    // The stretched last editor fills the rest; moving a column to the far right makes it last.
    QVERIFY(h->GetEditor(3)->width() >= h->sectionSize(3) - 1);
    h->moveSection(h->visualIndex(0), 3);
    QCOMPARE(h->GetLastVisibleSection(), 3);
    QCOMPARE(h->logicalIndex(3), 0);
    // Scrolling moves the editors with their sections.
    h->setStretchLastSection(false);
    for (int c = 0; c < 4; c++)
      h->resizeSection(c, 300);
    QTRY_VERIFY(view.horizontalScrollBar()->maximum() > 0);
    int x1 = x(1);
    view.horizontalScrollBar()->setValue(100);
    QCOMPARE(x(1), x1 - 100);
    // Hiding: the last visible moves left; the only visible column stays.
    h->setStretchLastSection(true);
    QVERIFY(h->SetColumnShown(0, false)); // logical 0 is the last visible now
    QCOMPARE(h->GetLastVisibleSection(), 2);
    QVERIFY(h->SetColumnShown(1, false));
    QVERIFY(h->SetColumnShown(2, false));
    QCOMPARE(h->GetNumVisibleColumns(), 1);
    QVERIFY(!h->SetColumnShown(3, false));
    QVERIFY(!h->isSectionHidden(3));
    QCOMPARE(h->GetNumVisibleColumns(), 1);
    // Combo filters: the empty entry first, a second call replaces the entries.
    QSignalSpy changed(h, &UtilFilterHeader::SignalFilterChanged);
    h->SetComboFilter(2, {"A", "B"}, "B", {}, {});
    QComboBox* combo = qobject_cast<QComboBox*>(h->GetEditor(2));
    QVERIFY(combo);
    QCOMPARE(combo->count(), 3);
    QCOMPARE(combo->itemText(0), QString(""));
    QCOMPARE(combo->currentText(), QString("B"));
    h->SetComboFilter(2, {"X", "Y", "Z"}, "", {}, {});
    QCOMPARE(combo->count(), 4);
    QCOMPARE(qobject_cast<QComboBox*>(h->GetEditor(2)), combo);
    QVERIFY(!h->GetFilterValue(7).isValid());
    QTest::keyClicks(h->GetEditor(1), "ab");
    QVERIFY(changed.count() >= 2);
    QCOMPARE(h->GetFilterValue(1).toString(), QString("ab"));
  }

  /*******************************************************************
   * Device dialog
   */
  static std::vector<DEVSEL_DEVICE_REC> Devices() {
    // name, maker, core id, flash text, bytes
    struct {
      const char* name;
      const char* maker;
      U32 core;
      const char* flash;
      U32 bytes;
    } rows[] = {
        {"QM4F-1024", "Quorra", 0x0E0000FF, "1 MB", 0x100000},
        {"QM3-512", "Quorra", 0x030000FF, "512 KB", 0x80000},
        {"ZX-2048", "Acme", 0x0E0000FF, "2 MB", 0x200000},
        {"Cortex-M4", "Unspecified", 0x0E0000FF, "-", 0},
        {"AB-256", "Acme", 0x030000FF, "256 KB", 0x40000},
        {"QM33X-512", "Beta", 0x0E0200FF, "512 KB", 0x80000},
    };
    std::vector<DEVSEL_DEVICE_REC> v;
    for (const auto& r : rows) {
      DEVSEL_DEVICE_REC d = {};
      strcpy(d.acName, r.name);
      strcpy(d.acManufacturer, r.maker);
      strcpy(d.acFlashSize, r.flash);
      d.Core = r.core;
      d.FlashBytes = r.bytes;
      v.push_back(d);
    }
    return v;
  }
  static QStringList Column(CDeviceSelectionDialog* d, int c) {
    QStringList l;
    QAbstractItemModel* m = d->GetTable()->model();
    for (int r = 0; r < m->rowCount(); r++)
      l << m->index(r, c).data().toString();
    return l;
  }

  void deviceDialogFilters() {
    std::vector<DEVSEL_DEVICE_REC> v = Devices();
    CDeviceSelectionDialog* d = new CDeviceSelectionDialog(nullptr, v.data(), v.size(), "ZX-2048");
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QVERIFY(!d->windowIcon().isNull());
    QCOMPARE(d->GetTable()->currentIndex().data().toString(), QString("Acme")); // ZX's row
    QCOMPARE(
        d->GetTable()->model()->index(d->GetTable()->currentIndex().row(), 1).data().toString(),
        QString("ZX-2048"));
    UtilFilterHeader* h = d->GetFilterHeader();
    // Typing goes into the Device filter at once and narrows with every key.
    QCOMPARE(QApplication::focusWidget(), h->GetEditor(1));
    QTest::keyClicks(QApplication::focusWidget(), "qm");
    QCOMPARE(Column(d, 1).size(), 3);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_4);
    QCOMPARE(Column(d, 1).size(), 1);
    QVERIFY(!d->GetTable()->currentIndex().isValid()); // ZX is filtered out
    struct {
      int col;
      const char* filter;
      int rows;
    } cases[] = {
        {4, "*KB", 3}, {1, "qm*", 3}, {1, "*512", 2}, {1, "20", 1},
        {1, "x-", 3},  {4, "mb", 2},  {1, "", 6},
    };
    for (const auto& c : cases) {
      static_cast<QLineEdit*>(h->GetEditor(1))->clear();
      static_cast<QLineEdit*>(h->GetEditor(4))->clear();
      static_cast<QLineEdit*>(h->GetEditor(c.col))->setText(c.filter);
      QVERIFY2(Column(d, 1).size() == c.rows,
               qPrintable(Column(d, 1).join(",") + " / " + c.filter));
    }
    // The core combo keeps suffixed names.
    QComboBox* core = qobject_cast<QComboBox*>(h->GetEditor(2));
    QVERIFY(core);
    QCOMPARE(core->itemText(0), QString(""));
    int m3 = core->findText(Column(d, 2)[Column(d, 1).indexOf("QM3-512")]);
    QVERIFY(m3 > 0);
    core->setCurrentIndex(m3);
    QStringList names = Column(d, 1);
    QVERIFY2(names.contains("QM3-512") && names.contains("QM33X-512") &&
                 !names.contains("QM4F-1024"),
             qPrintable(names.join(",")));
    QComboBox* maker = qobject_cast<QComboBox*>(h->GetEditor(0));
    QCOMPARE(maker->count(), 5); // "", Quorra, Acme, Unspecified, Beta
    delete d;
  }

  void deviceDialogKeysAndSorting() {
    std::vector<DEVSEL_DEVICE_REC> v = Devices();
    CDeviceSelectionDialog* d = new CDeviceSelectionDialog(nullptr, v.data(), v.size(), "");
    QTimer::singleShot(0, d, [&] {
      QVERIFY(QTest::qWaitForWindowActive(d));
      // Escape in a filter focuses the table; a second one closes the dialog.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
      QCOMPARE(QApplication::focusWidget(), (QWidget*)d->GetTable());
      QVERIFY(d->isVisible());
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    });
    QCOMPARE(d->exec(), (int)QDialog::Rejected);
    QCOMPARE(d->GetResult().IsAccepted, 0);
    QCOMPARE(d->GetResult().DeviceIndex, -1);
    QVERIFY(d->GetResult().sName.isEmpty());
    // Sorting: Unspecified first; ties keep the previous column's order.
    QCOMPARE(Column(d, 0).first(), QString("Unspecified"));
    QCOMPARE(Column(d, 0),
             QStringList({"Unspecified", "Acme", "Acme", "Beta", "Quorra", "Quorra"}));
    d->GetTable()->sortByColumn(3, Qt::AscendingOrder); // NumCores: all equal
    QCOMPARE(Column(d, 0),
             QStringList({"Unspecified", "Acme", "Acme", "Beta", "Quorra", "Quorra"}));
    d->GetTable()->sortByColumn(4, Qt::AscendingOrder);
    QCOMPARE(Column(d, 4), QStringList({"-", "256 KB", "512 KB", "512 KB", "1 MB", "2 MB"}));
    QCOMPARE(Column(d, 1)[2], QString("QM33X-512")); // Beta before Quorra among the 512 KB
    d->GetTable()->sortByColumn(4, Qt::DescendingOrder);
    QCOMPARE(Column(d, 4), QStringList({"2 MB", "1 MB", "512 KB", "512 KB", "256 KB", "-"}));
    d->GetTable()->sortByColumn(0, Qt::AscendingOrder);
    d->GetTable()->sortByColumn(2, Qt::AscendingOrder); // equal cores by manufacturer
    QStringList cores = Column(d, 2), makers = Column(d, 0);
    for (int r = 1; r < cores.size(); r++) {
      if (cores[r] == cores[r - 1]) {
        QVERIFY(DEVSEL_CompareCells(0, makers[r - 1].toStdString(), makers[r].toStdString(), 0,
                                    0) <= 0);
      }
    }
    // A double click accepts its row; OK acts on press.
    d->show();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QTableView* t = d->GetTable();
    int row = Column(d, 1).indexOf("AB-256");
    QRect r = t->visualRect(t->model()->index(row, 1));
    QTimer::singleShot(0, d, [&] {
      QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
      QTest::mouseDClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    });
    QCOMPARE(d->exec(), (int)QDialog::Accepted);
    QCOMPARE(d->GetResult().sName, QString("AB-256"));
    QCOMPARE(d->GetResult().DeviceIndex, 4);
    QCOMPARE(d->GetResult().Core, 0x030000FFu);
    QTimer::singleShot(0, d, [&] { QTest::mousePress(d->GetOKButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), (int)QDialog::Accepted);
    QTest::mouseRelease(d->GetOKButton(), Qt::LeftButton);
    QCOMPARE(d->GetResult().IsAccepted, 1);
    delete d;
    // An empty list opens empty; OK gives an empty name.
    CDeviceSelectionDialog* e = new CDeviceSelectionDialog(nullptr, nullptr, 0, "");
    QCOMPARE(e->GetTable()->model()->rowCount(), 0);
    QTimer::singleShot(0, e, [&] { QTest::mousePress(e->GetOKButton(), Qt::LeftButton); });
    e->exec();
    QCOMPARE(e->GetResult().IsAccepted, 1);
    QVERIFY(e->GetResult().sName.isEmpty());
    delete e;
  }

  /*******************************************************************
   * Symbol selection
   */
  static SYMBOL_NODE* Find(SYMBOL_NODE* p, const char* full) {
    for (; p; p = p->pNextSibling) {
      if (p->sFullName && strcmp(p->sFullName, full) == 0)
        return p;
      if (SYMBOL_NODE* q = Find(p->pFirstChild, full))
        return q;
    }
    return nullptr;
  }

  void symbolSelection() {
#ifdef SAMPLING_ELF
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(SAMPLING_ELF, 0), 0);
    SYMBOL_NODE* root = APP_GetTreeRoot();
    SYMBOL_NODE *counter = Find(root, "counter"), *ramp = Find(root, "ramp"),
                *u64 = Find(root, "u64"), *s64 = Find(root, "s64"), *f64 = Find(root, "f64"),
                *bits = Find(root, "bits"), *value = Find(root, "sample.value"),
                *hist3 = Find(root, "history[3]"), *saw = Find(root, "saw");
    QVERIFY(counter && ramp && u64 && s64 && f64 && bits && value && hist3 && saw);
    APP_SelectSymbol(saw);
    SymbolSelection* d = new SymbolSelection(nullptr);
    QCOMPARE(d->windowTitle(), QString("Select Symbols"));
    for (SYMBOL_NODE* n : {u64, s64}) {
      QTreeWidgetItem* it = d->GetItem(n);
      QVERIFY(it->isDisabled());
      QCOMPARE(it->text(4), QString("Symbol type is not supported"));
      QVERIFY(!it->data(4, Qt::CheckStateRole).isValid());
    }
    QCOMPARE(d->GetItem(saw)->checkState(4), Qt::Checked);
    QCOMPARE(d->GetPending().size(), (size_t)1);
    // Filters as a table: which variables stay visible.
    auto visible = [&](SYMBOL_NODE* n) { return d->IsShown(n) != 0; };
    char addr[16];
    snprintf(addr, sizeof(addr), "0X%X", counter->Addr);
    struct {
      const char* filter;
      SYMBOL_NODE* shown;
      SYMBOL_NODE* hidden;
    } cases[] = {
        {"0X2000", counter, nullptr}, {addr, counter, ramp}, {"RAMP", ramp, counter},
        {"double", f64, counter},     {"12", bits, nullptr}, {"VALUE", value, counter},
        // pasted with blanks and a line end around it, which the field hides
        {" ramp \n", ramp, counter}, {"\tRAMP ", ramp, counter},
        {"", counter, nullptr},
    };
    for (const auto& c : cases) {
      d->GetFilter()->setText(c.filter);
      QVERIFY2(visible(c.shown), c.filter);
      if (c.hidden)
        QVERIFY2(!visible(c.hidden), c.filter);
    }
    // Cleared: everything shown, only the top level expanded, the file rows
    // spanned again.
    QVERIFY(d->GetTree()->topLevelItem(0)->isExpanded());
    QVERIFY(d->GetTree()->topLevelItem(0)->isFirstColumnSpanned());
    QVERIFY(!d->GetItem(bits)->isExpanded());
    for (SYMBOL_NODE* n : {counter, ramp, f64, bits, value, saw})
      QVERIFY(visible(n));
    // Sorted by a column, the rows the filter puts back come in that order.
    d->GetTree()->sortByColumn(0, Qt::DescendingOrder);
    d->GetFilter()->setText("a");
    d->GetFilter()->setText("");
    QTreeWidgetItem* file = d->GetTree()->topLevelItem(0);
    for (int i = 1; i < d->GetTree()->topLevelItemCount(); i++)
      if (d->GetTree()->topLevelItem(i)->childCount() > file->childCount())
        file = d->GetTree()->topLevelItem(i);
    QVERIFY(file->childCount() > 2);
    for (int i = 1; i < file->childCount(); i++)
      QVERIFY(file->child(i - 1)->text(0) >= file->child(i)->text(0));
    d->GetTree()->sortByColumn(-1, Qt::AscendingOrder);
    // Check, uncheck and check again: to the end.
    d->GetItem(counter)->setCheckState(4, Qt::Checked);
    d->GetItem(ramp)->setCheckState(4, Qt::Checked);
    d->GetItem(counter)->setCheckState(4, Qt::Unchecked);
    d->GetItem(counter)->setCheckState(4, Qt::Checked);
    std::vector<SYMBOL_NODE*> want = {saw, ramp, counter};
    QVERIFY(d->GetPending() == want);
    // Cancel changes nothing.
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetCancelButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), (int)QDialog::Rejected);
    QCOMPARE(APP_GetNumSelected(), 1u);
    QCOMPARE(APP_GetSelection()->pNode, saw);
    delete d;
    // OK with the selection as it was changes nothing of the project.
    QCOMPARE(PRJ_Create(nullptr), 0);
    PRJ_SetModified(0);
    d = new SymbolSelection(nullptr);
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetOKButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), (int)QDialog::Accepted);
    QCOMPARE(PRJ_GetModifiedCount(), 0u);
    delete d;
    // OK takes the pending list in its order, asks for colours and counts
    // as a change of the project, whose file holds the selection.
    d = new SymbolSelection(nullptr);
    for (SYMBOL_NODE* n : {ramp, counter, value, hist3})
      d->GetItem(n)->setCheckState(4, Qt::Checked);
    GUI_HEADLESS_COUNTS before, after;
    GUI_HEADLESS_GetCounts(&before);
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetOKButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), (int)QDialog::Accepted);
    GUI_HEADLESS_GetCounts(&after);
    QCOMPARE(after.NumAssignColors, before.NumAssignColors + 1);
    std::vector<SYMBOL_NODE*> got;
    for (APP_SEL_CELL* c = APP_GetSelection(); c; c = c->pNext)
      got.push_back(c->pNode);
    want = {saw, ramp, counter, value, hist3};
    QVERIFY(got == want);
    QVERIFY(PRJ_GetModifiedCount() > 0);
    delete d;
    APP_ClearVariables();
#else
    QSKIP("the sampling firmware is not built");
#endif
  }

  void deviceDialogStandInList() {
#ifdef TROVIK_DIR
    // The chooser's rows against the stand-in library's own list, read here
    // with the stand-in's layout table.
    char acDir[] = "/tmp/ondara-devices-XXXXXX";
    QVERIFY(mkdtemp(acDir));
    std::string d = acDir;
    QVERIFY(mkdir((d + "/sim").c_str(), 0700) == 0);
    qputenv("TROVIK_SIM_DIR", QByteArray::fromStdString(d + "/sim"));
    SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, (d + "/HKCU.reg").c_str());
    SYS_HKEY k = SYS_REG_CreateKey(SYS_HKEY_CURRENT_USER, "Software\\Kelvane\\Trovik");
    QCOMPARE(SYS_REG_SetValue(k, "InstallPath", SYS_REG_SZ, TROVIK_DIR, strlen(TROVIK_DIR) + 1), 0);
    SYS_REG_CloseKey(k);
    int n = 0;
    DEVSEL_DEVICE_REC* pa = DEVSEL_ReadDeviceList(NULL, &n);
    QVERIFY(pa != nullptr);
    void* h = dlopen(TROVIK_DIR "/libTrovikARM.so", RTLD_NOW);
    QVERIFY(h);
    typedef int (*GetInfo)(int, void*);
    GetInfo f = (GetInfo)dlsym(h, "TROVIKARM_DEVICE_GetInfo");
    QVERIFY(f);
    QCOMPARE(n, f(-1, NULL));
    QVERIFY(n >= 39);
    const auto& L = sim::trovik::kHostLayout;
    QStringList names, makers;
    for (int i = 0; i < n; i++) {
      alignas(8) unsigned char rec[sim::trovik::kDeviceRecordSize] = {};
      uint32_t size = sim::trovik::kDeviceRecordSize;
      memcpy(rec, &size, 4);
      QCOMPARE(f(i, rec), 0);
      const char *name, *maker;
      memcpy(&name, rec + L.name, sizeof(name));
      memcpy(&maker, rec + L.manufacturer, sizeof(maker));
      names << name;
      makers << maker;
      QCOMPARE(QString(pa[i].acName), QString(name));
      QCOMPARE(QString(pa[i].acManufacturer), QString(maker));
    }
    QVERIFY(names.contains("QM4F-1024"));
    QVERIFY(makers.contains("Unspecified"));
    CDeviceSelectionDialog* dlg = new CDeviceSelectionDialog(nullptr, pa, (unsigned)n, "QM4F-1024");
    QAbstractItemModel* m = dlg->GetTable()->model();
    QCOMPARE(m->rowCount(), n);
    QStringList shown;
    for (int r = 0; r < n; r++)
      shown << m->index(r, 1).data().toString();
    QStringList a = shown, b = names;
    a.sort();
    b.sort();
    QCOMPARE(a, b);
    QCOMPARE(m->index(dlg->GetTable()->currentIndex().row(), 1).data().toString(),
             QString("QM4F-1024"));
    QCOMPARE(Column(dlg, 0).first(), QString("Unspecified"));
    delete dlg;
    SYS_MEM_Free(pa);
#else
    QSKIP("the stand-in probe library is not built");
#endif
  }

  // Nodes the parse left to be made get their rows when the row above is
  // expanded (an array lists its first elements) or when the filter names
  // one in full; such a row is selected like any other.
  void symbolSelectionMakesRowsWhenAsked() {
#ifdef TREE_BIG_FIXTURE
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(TREE_BIG_FIXTURE, 0), 0);
    SYMBOL_NODE* root = APP_GetTreeRoot();
    SYMBOL_NODE* buf = Find(root, "sdram_buf");
    QVERIFY(buf && buf->pFirstChild == nullptr);
    SymbolSelection* d = new SymbolSelection(nullptr);
    QTreeWidgetItem* it = d->GetItem(buf);
    QCOMPARE(it->childCount(), 0);
    QCOMPARE(it->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    QVERIFY(it->toolTip(0).contains("8388608 elements"));
    it->setExpanded(true);
    QCOMPARE(it->childCount(), (int)APP_LISTED_ELEMENTS);
    QCOMPARE(it->child(0)->text(0), QString("sdram_buf[0]"));
    QCOMPARE(it->child(9999)->text(0), QString("sdram_buf[9999]"));
    QVERIFY(it->child(3)->data(4, Qt::CheckStateRole).isValid());
    d->GetFilter()->setText("sdram_buf[5000000]");
    SYMBOL_NODE* e = Find(root, "sdram_buf[5000000]");
    QVERIFY(e != nullptr);
    QVERIFY(d->IsShown(e));
    QVERIFY(!d->IsShown(Find(root, "sdram_buf[1]")));
    d->GetItem(e)->setCheckState(4, Qt::Checked);
    QVERIFY(d->GetPending() == std::vector<SYMBOL_NODE*>{e});
    d->GetFilter()->setText("");
    QCOMPARE(it->childCount(), (int)APP_LISTED_ELEMENTS + 1);
    QCOMPARE(it->child(it->childCount() - 1)->text(0), QString("sdram_buf[5000000]"));
    // A member the parse's budget left: its row gets its children when expanded.
    SYMBOL_NODE* due = nullptr;
    for (SYMBOL_NODE* p = Find(root, "chain"); p && !due; p = p->pFirstChild)
      for (SYMBOL_NODE* q = p; q && !due; q = q->pNextSibling)
        if (APP_HasChildrenDue(q) && d->GetItem(q))
          due = q;
    if (due == nullptr) { // the first branch is whole: take one of the second
      SYMBOL_NODE* p = Find(root, "chain");
      while (p && !APP_HasChildrenDue(p))
        p = p->pFirstChild ? p->pFirstChild->pNextSibling : nullptr;
      due = p;
    }
    QVERIFY(due != nullptr);
    QTreeWidgetItem* di = d->GetItem(due);
    QVERIFY(di != nullptr);
    QCOMPARE(di->childCount(), 0);
    di->setExpanded(true);
    QCOMPARE(di->childCount(), 2);
    QCOMPARE(di->child(1)->text(0), QString("b"));
    QVERIFY(d->GetItem(due->pFirstChild->pNextSibling) == di->child(1));
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetOKButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), (int)QDialog::Accepted);
    QCOMPARE(APP_GetNumSelected(), 1u);
    QCOMPARE(APP_GetSelection()->pNode, e);
    delete d;
    APP_ClearVariables();
#else
    QSKIP("the variable tree's fixtures are not built");
#endif
  }

  // On a tree as full as a parse makes it, rows are made for what the dialog
  // shows: a variable beyond the rows made at the start gets its children's
  // rows when expanded, and the filter makes rows for what it finds and the
  // rows above them, checked when selected.
  void symbolSelectionRowsFollowWhatIsShown() {
#ifdef BRANCHING_FIXTURE
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(BRANCHING_FIXTURE, 0), 0);
    SYMBOL_NODE* root = APP_GetTreeRoot();
    QVERIFY(CountNodes(root) > 1000000);
    // The last variable the parse made whole down to its needle (those
    // after it are left to be made when asked for).
    SYMBOL_NODE *last = nullptr, *needle = nullptr;
    QString name;
    for (int n = 47; n >= 0 && needle == nullptr; n--) {
      name = QString("chain%1").arg(n);
      last = Find(root, qPrintable(name));
      needle = Find(root, qPrintable(name + ".deep.x.x.x.needle"));
    }
    QVERIFY(last && needle);
    QVERIFY(name != "chain0" && name != "chain1");
    APP_SelectSymbol(needle);
    SymbolSelection* d = new SymbolSelection(nullptr);
    size_t rows = 0;
    for (QTreeWidgetItemIterator it(d->GetTree()); *it; ++it)
      rows++;
    QVERIFY2(rows < 200000, qPrintable(QString::number(rows)));
    QVERIFY(d->GetPending() == std::vector<SYMBOL_NODE*>{needle});
    QTreeWidgetItem* it = d->GetItem(last);
    QVERIFY(it != nullptr);
    QCOMPARE(it->childCount(), 0);
    QCOMPARE(it->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    QVERIFY(d->GetItem(needle) == nullptr);
    // The filter finds the member deep in the variable, and only it.
    d->GetFilter()->setText("needle");
    QVERIFY(d->IsShown(needle));
    QCOMPARE(d->GetItem(needle)->checkState(4), Qt::Checked);
    for (QTreeWidgetItem* p = d->GetItem(needle)->parent(); p; p = p->parent())
      QVERIFY(p->isExpanded());
    QVERIFY(d->IsShown(Find(root, "chain0.deep.x.x.x.needle")));
    QVERIFY(!d->IsShown(Find(root, qPrintable(name + ".a"))));
    QCOMPARE(it->childCount(), 1);
    // Expanded under the filter, the rows it makes are shown as the filter shows them.
    it->setExpanded(false);
    it->setExpanded(true);
    QCOMPARE(it->childCount(), 1);
    QVERIFY(!d->IsShown(Find(root, qPrintable(name + ".b"))));
    d->GetFilter()->setText("");
    QCOMPARE(it->childCount(), 3);
    QCOMPARE(it->child(0)->text(0), QString("deep"));
    QCOMPARE(it->child(2)->text(0), QString("b"));
    // Without a filter, a row expanded gets its children's rows, one level.
    QTreeWidgetItem* a = it->child(1);
    QCOMPARE(a->childCount(), 0);
    a->setExpanded(true);
    QCOMPARE(a->childCount(), 2);
    QCOMPARE(a->child(1)->text(0), QString("b"));
    QCOMPARE(a->child(1)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetOKButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), (int)QDialog::Accepted);
    QCOMPARE(APP_GetNumSelected(), 1u);
    QCOMPARE(APP_GetSelection()->pNode, needle);
    delete d;
    APP_ClearVariables();
#else
    QSKIP("the symbol dialog's fixture is not built");
#endif
  }

  static size_t CountNodes(SYMBOL_NODE* root) {
    size_t n = 0;
    std::vector<SYMBOL_NODE*> stack{root};
    while (!stack.empty()) {
      SYMBOL_NODE* p = stack.back();
      stack.pop_back();
      for (; p; p = p->pNextSibling, n++)
        if (p->pFirstChild)
          stack.push_back(p->pFirstChild);
    }
    return n;
  }

  // Every way of expanding rows in bulk, on types that branch (a binary tree
  // 40 levels deep, a four-dimensional array): the rows and the nodes made
  // stop at the dialog's bound, the status line says what was left out,
  // and the filter still lists any element by its name.
  void symbolSelectionBulkExpansionsStayBounded() {
#ifdef TREE_BIG_FIXTURE
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(TREE_BIG_FIXTURE, 0), 0);
    SYMBOL_NODE* root = APP_GetTreeRoot();
    SYMBOL_NODE* chain = Find(root, "chain");
    SYMBOL_NODE* chainFile = nullptr;
    for (SYMBOL_NODE* f = root; f && !chainFile; f = f->pNextSibling)
      for (SYMBOL_NODE* v = f->pFirstChild; v; v = v->pNextSibling)
        if (v == chain)
          chainFile = f;
    QVERIFY(chain && chainFile);
    const size_t kRowBound = 160000; // the dialog's own, with the rows it makes at the start
    struct {
      const char* way;
      std::function<void(SymbolSelection*, QTreeWidgetItem*)> expand;
    } ways[] = {
        {"* key", [](SymbolSelection* d, QTreeWidgetItem* file) {
           d->GetTree()->setCurrentItem(file);
           QTest::keyClick(d->GetTree(), Qt::Key_Asterisk);
         }},
        {"expandAll", [](SymbolSelection* d, QTreeWidgetItem*) { d->GetTree()->expandAll(); }},
        {"expandRecursively", [](SymbolSelection* d, QTreeWidgetItem* file) {
           d->GetTree()->expandRecursively(d->GetTree()->indexFromItem(file));
         }},
    };
    for (const auto& w : ways) {
      size_t nodesBefore = CountNodes(root);
      SymbolSelection* d = new SymbolSelection(nullptr);
      QVERIFY(d->GetStatus()->isHidden());
      QTreeWidgetItem* file = d->GetItem(chainFile);
      QVERIFY2(file != nullptr, w.way);
      // Without a bound the expansion would not end: past three times the
      // bound the dialog hears of no more expansions, so the case fails.
      bool runaway = false;
      connect(d->GetTree(), &QTreeWidget::itemExpanded, d, [&] {
        if (d->GetNumRows() > 3 * kRowBound) {
          runaway = true;
          d->GetTree()->blockSignals(true);
        }
      });
      w.expand(d, file);
      d->GetTree()->blockSignals(false);
      QVERIFY2(!runaway, w.way);
      QVERIFY2(d->GetNumRows() <= kRowBound, qPrintable(QString("%1: %2 rows").arg(w.way).arg(d->GetNumRows())));
      size_t made = CountNodes(root) - nodesBefore;
      QVERIFY2(made <= kRowBound, qPrintable(QString("%1: %2 nodes made").arg(w.way).arg(made)));
      QVERIFY2(!d->GetStatus()->isHidden(), w.way);
      QVERIFY2(d->GetStatus()->text().contains("rows below") &&
                   d->GetStatus()->text().contains("were left out"),
               qPrintable(d->GetStatus()->text()));
      // No count: below a type that branches it would be far from the truth.
      QVERIFY2(!d->GetStatus()->text().contains(QRegularExpression("[0-9] rows below")),
               qPrintable(d->GetStatus()->text()));
      // The filter makes room for what it lists.
      d->GetFilter()->setText("cube[99][98][97][96]");
      SYMBOL_NODE* e = Find(root, "cube[99][98][97][96]");
      QVERIFY2(e && d->IsShown(e), w.way);
      QVERIFY(d->GetNumRows() <= kRowBound);
      d->GetFilter()->setText("");
      QVERIFY2(d->GetStatus()->isHidden(), qPrintable(d->GetStatus()->text()));
      delete d;
    }
    APP_ClearVariables();
#else
    QSKIP("the variable tree's fixtures are not built");
#endif
  }

  // A full name typed into the filter shows that node, its rows above and
  // its check box, whatever its own name.
  void symbolSelectionFilterShowsFullNames() {
#ifdef SAMPLING_ELF
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(SAMPLING_ELF, 0), 0);
    SYMBOL_NODE* root = APP_GetTreeRoot();
    SymbolSelection* d = new SymbolSelection(nullptr);
    for (const char* name : {"samples[1].value", "outer.pos.x", "OUTER.POS", "samples[1]"}) {
      d->GetFilter()->setText(name);
      SYMBOL_NODE* n = nullptr;
      for (SYMBOL_NODE* f = root; f && !n; f = f->pNextSibling)
        for (SYMBOL_NODE* p = f->pFirstChild; p && !n; p = p->pNextSibling)
          n = Find(p, QString(name).toLower().toLocal8Bit().constData());
      QVERIFY2(n != nullptr, name);
      QVERIFY2(d->IsShown(n), name);
      for (QTreeWidgetItem* p = d->GetItem(n)->parent(); p; p = p->parent())
        QVERIFY2(p->isExpanded(), name);
    }
    SYMBOL_NODE* x = Find(root, "outer.pos.x");
    d->GetFilter()->setText("outer.pos.x");
    d->GetItem(x)->setCheckState(4, Qt::Checked);
    QVERIFY(d->GetPending() == std::vector<SYMBOL_NODE*>{x});
    delete d;
    APP_ClearVariables();
#else
    QSKIP("the sampling firmware is not built");
#endif
  }

  // On a tree at its node budget the filter finds matches in nodes not made
  // yet, and says so where it stopped looking.
  void symbolSelectionFilterLooksBelowNodesNotMade() {
#ifdef BRANCHING_FIXTURE
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(BRANCHING_FIXTURE, 0), 0);
    SYMBOL_NODE* root = APP_GetTreeRoot();
    int notMade = 0;
    for (int n = 0; n < 48; n++)
      notMade += Find(root, qPrintable(QString("chain%1.deep.x.x.x.needle").arg(n))) == nullptr;
    QVERIFY(notMade > 0);
    size_t nodesBefore = CountNodes(root);
    SymbolSelection* d = new SymbolSelection(nullptr);
    d->GetFilter()->setText("needle");
    for (int n = 0; n < 48; n++) {
      QString name = QString("chain%1.deep.x.x.x.needle").arg(n);
      SYMBOL_NODE* needle = Find(root, qPrintable(name));
      QVERIFY2(needle && d->IsShown(needle), qPrintable(name));
    }
    QVERIFY2(d->GetStatus()->isHidden(), qPrintable(d->GetStatus()->text()));
    // Only the way to each: no subtree the types rule out is made.
    QVERIFY(CountNodes(root) - nodesBefore < 10000);
    // A text in every leaf: the look stops at its bound and says so.
    d->GetFilter()->setText("leaf");
    QVERIFY(d->GetNumRows() <= 160000);
    QVERIFY2(d->GetStatus()->text().contains("stopped"), qPrintable(d->GetStatus()->text()));
    QVERIFY(CountNodes(root) - nodesBefore < 1000000);
    d->GetFilter()->setText("");
    QVERIFY(d->GetStatus()->isHidden());
    delete d;
    APP_ClearVariables();
#else
    QSKIP("the symbol dialog's fixture is not built");
#endif
  }

  // A large array of structures the tree lists in part: typed letter by
  // letter, the filter lists the matches from the array's first element
  // on, in order, with the array opened before or not, up to the dialog's
  // bound (the same matches either way), which the status line tells; one
  // of them selected and OK samples it at its address.
  void symbolSelectionFilterListsEveryMatchInOrder() {
#ifdef TREE_STRUCT_ARRAY_FIXTURE
    GUI_HEADLESS_Install();
    const U32 kArrBase = 0xC0000000u;
    size_t numShown = 0; // where the bound stops the list: the same either way
    for (const char* way : {"fresh", "opened"}) {
      bool opened = strcmp(way, "opened") == 0;
      APP_ClearVariables();
      QCOMPARE(APP_ParseELF(TREE_STRUCT_ARRAY_FIXTURE, 0), 0);
      SYMBOL_NODE* arr = Find(APP_GetTreeRoot(), "arr");
      QVERIFY(arr && APP_HasChildrenDue(arr));
      SymbolSelection* d = new SymbolSelection(nullptr);
      if (opened) {
        d->GetItem(arr)->setExpanded(true);
        QCOMPARE(d->GetItem(arr)->childCount(), (int)APP_LISTED_ELEMENTS);
      }
      for (const char* typed : {"b", "be", "bet", "beta"})
        d->GetFilter()->setText(typed);
      std::vector<std::string> shown;
      for (QTreeWidgetItemIterator it(d->GetTree()); *it; ++it) {
        SYMBOL_NODE* n = (SYMBOL_NODE*)(*it)->data(0, Qt::UserRole).value<void*>();
        if (n && strcmp(n->acName, "beta") == 0)
          shown.push_back(APP_GetFullName(n));
      }
      QVERIFY2(shown.size() > 40000, qPrintable(QString::number(shown.size())));
      if (numShown == 0)
        numShown = shown.size();
      QVERIFY2(shown.size() == numShown, qPrintable(QString("%1: %2 matches, not %3")
                                                       .arg(way).arg(shown.size()).arg(numShown)));
      QVERIFY(shown.size() < 20000 * 4);
      for (size_t k = 0; k < shown.size(); k++) {
        std::string want = "arr[" + std::to_string(k / 4) + "].l[" + std::to_string(k % 4) + "].beta";
        QVERIFY2(shown[k] == want, qPrintable(QString("%1 at %2, not %3")
                                                 .arg(shown[k].c_str()).arg(k).arg(want.c_str())));
      }
      QVERIFY(d->GetNumRows() <= 160000);
      QVERIFY(!d->GetStatus()->isHidden());
      QVERIFY2(d->GetStatus()->text().contains("160,000 rows") &&
                   d->GetStatus()->text().contains("stopped"),
               qPrintable(d->GetStatus()->text()));
      SYMBOL_NODE* pick = Find(APP_GetTreeRoot(), "arr[1].l[2].beta");
      QVERIFY(pick && d->IsShown(pick));
      d->GetItem(pick)->setCheckState(4, Qt::Checked);
      QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetOKButton(), Qt::LeftButton); });
      QCOMPARE(d->exec(), (int)QDialog::Accepted);
      QCOMPARE(APP_GetNumSelected(), 1u);
      QCOMPARE(APP_GetSelection()->pNode, pick);
      QCOMPARE(pick->Addr, kArrBase + 32 * 1 + 8 * 2 + 4);
      QCOMPARE(pick->TypeId, (U8)APP_TYPE_I32);
      delete d;
    }
    APP_ClearVariables();
#else
    QSKIP("the variable tree's fixtures are not built");
#endif
  }

  // Nesting deeper than the tree goes: the deepest row, a structure listed
  // without its members, says so in the status line, reached by expanding
  // row after row or by its name in the filter.
  void symbolSelectionSaysWhereNestingIsCut() {
#ifdef TREE_CHAIN_FIXTURE
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(TREE_CHAIN_FIXTURE, 0), 0);
    std::string deepest = "top";
    for (int i = 0; i < APP_MAX_DEPTH + 1; i++)
      deepest += ".a";
    SymbolSelection* d = new SymbolSelection(nullptr);
    QVERIFY(d->GetStatus()->isHidden());
    QTreeWidgetItem* it = d->GetItem(Find(APP_GetTreeRoot(), "top"));
    QVERIFY(it);
    for (int i = 0; i < APP_MAX_DEPTH + 1; i++) {
      QVERIFY2(d->GetStatus()->isHidden(), qPrintable(d->GetStatus()->text()));
      it->setExpanded(true);
      QVERIFY(it->childCount() == 1);
      it = it->child(0);
    }
    SYMBOL_NODE* n = (SYMBOL_NODE*)it->data(0, Qt::UserRole).value<void*>();
    QCOMPARE(std::string(APP_GetFullName(n)), deepest);
    QCOMPARE(it->childIndicatorPolicy(), QTreeWidgetItem::DontShowIndicatorWhenChildless);
    QVERIFY(!d->GetStatus()->isHidden());
    QVERIFY2(d->GetStatus()->text().contains(QString::fromStdString(deepest)) &&
                 d->GetStatus()->text().contains("32 levels"),
             qPrintable(d->GetStatus()->text()));
    d->GetFilter()->setText("");
    d->GetFilter()->setText("x");
    QVERIFY2(d->GetStatus()->isHidden(), qPrintable(d->GetStatus()->text()));
    d->GetFilter()->setText(QString::fromStdString(deepest));
    QVERIFY(d->IsShown(n));
    QVERIFY2(d->GetStatus()->text().contains(QString::fromStdString(deepest)),
             qPrintable(d->GetStatus()->text()));
    delete d;
    APP_ClearVariables();
#else
    QSKIP("the variable tree's fixtures are not built");
#endif
  }

  // The rows a dialog lists as the user sees them: each row shown, one
  // level deeper under an expanded one, with its name, whether it is
  // expanded or may be ("+"), and the status line.
  static QStringList ListedRows(SymbolSelection* d) {
    QStringList out;
    std::function<void(QTreeWidgetItem*, int)> add = [&](QTreeWidgetItem* parent, int depth) {
      for (int i = 0; i < parent->childCount(); i++) {
        QTreeWidgetItem* it = parent->child(i);
        bool more = it->childCount() || it->childIndicatorPolicy() == QTreeWidgetItem::ShowIndicator;
        out << QString(depth, ' ') + it->text(0) + (it->isExpanded() ? " -" : more ? " +" : "");
        if (it->isExpanded())
          add(it, depth + 1);
      }
    };
    add(d->GetTree()->invisibleRootItem(), 0);
    out << "status: " + (d->GetStatus()->isHidden() ? QString() : d->GetStatus()->text());
    return out;
  }

  static bool SameRows(const QStringList& got, const QStringList& want, const QString& what) {
    for (int i = 0; i < std::max(got.size(), want.size()); i++) {
      QString g = i < got.size() ? got[i] : "(none)", w = i < want.size() ? want[i] : "(none)";
      if (g != w) {
        qWarning("%s: %lld rows, not %lld; row %d is \"%s\", not \"%s\"", qPrintable(what),
                 (long long)got.size(), (long long)want.size(), i, qPrintable(g), qPrintable(w));
        return false;
      }
    }
    return true;
  }

  // A filter text lists the same rows, in the same order, expanded alike and
  // with the same status line, however it was reached: typed into a fresh
  // dialog at once or letter by letter, after other texts, after BackSpace,
  // after rows were expanded by hand, on arrays of more elements than a list
  // shows, whose elements an earlier text made in the tree.
  void symbolSelectionFilterRowsFollowTheTextAlone() {
#ifdef LARGE_ARRAYS_FIXTURE
    GUI_HEADLESS_Install();
    auto type = [](SymbolSelection* d, const QString& text) { d->GetFilter()->setText(text); };
    auto expand = [](SymbolSelection* d, const char* name) {
      QTreeWidgetItem* it = d->GetItem(Find(APP_GetTreeRoot(), name));
      QVERIFY2(it != nullptr, name);
      it->setExpanded(true);
    };
    struct {
      const char* path;
      std::function<void(SymbolSelection*, const QString&)> before;
    } paths[] = {
        {"typed letter by letter",
         [&](SymbolSelection* d, const QString& t) {
           for (int n = 1; n < t.size() && t.size() <= 3; n++)
             type(d, t.left(n));
         }},
        {"after b, BackSpace",
         [&](SymbolSelection* d, const QString&) { type(d, "b"); type(d, ""); }},
        {"after other texts",
         [&](SymbolSelection* d, const QString&) {
           for (const char* t : {"b", "big[20000]", "hayloft[19999]"})
             type(d, t);
         }},
        {"after rows expanded by hand",
         [&](SymbolSelection* d, const QString&) {
           expand(d, "big");
           expand(d, "hayloft");
           expand(d, "big[3]");
           expand(d, "a");
           expand(d, "a.b");
         }},
        {"after rows expanded under a filter",
         [&](SymbolSelection* d, const QString&) {
           type(d, "hay");
           expand(d, "hayloft");
           type(d, "big[7]");
           expand(d, "big");
         }},
    };
    for (const char* target : {"hay", "big[20000]", "big[30000].needle", "a.b[7][2]"}) {
      // The rows of a fresh dialog on a tree as the parse made it.
      QCOMPARE(APP_ParseELF(LARGE_ARRAYS_FIXTURE, 0), 0);
      SymbolSelection* fresh = new SymbolSelection(nullptr);
      type(fresh, target);
      QStringList want = ListedRows(fresh);
      delete fresh;
      for (const auto& p : paths) {
        SymbolSelection* d = new SymbolSelection(nullptr);
        p.before(d, target);
        type(d, target);
        QVERIFY2(SameRows(ListedRows(d), want, QString("%1, %2").arg(target).arg(p.path)),
                 qPrintable(QString("%1, %2").arg(target).arg(p.path)));
        delete d;
      }
    }
    APP_ClearVariables();
#else
    QSKIP("the symbol dialog's fixture is not built");
#endif
  }

  // The same through the shown dialog, keystroke by keystroke: "b",
  // BackSpace, an element's name far on, BackSpace down to "hay" lists what
  // "hay" lists in a fresh dialog (the array alone, collapsed, not the
  // elements the earlier texts made); a name past an array's end says so.
  void symbolSelectionTypedFilterRowsFollowTheTextAlone() {
#ifdef LARGE_ARRAYS_FIXTURE
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(LARGE_ARRAYS_FIXTURE, 0), 0);
    SYMBOL_NODE* hayloft = Find(APP_GetTreeRoot(), "hayloft");
    QVERIFY(hayloft);
    auto open = [] {
      SymbolSelection* d = new SymbolSelection(nullptr);
      d->show();
      if (!QTest::qWaitForWindowExposed(d))
        qWarning("the dialog was not shown");
      d->GetFilter()->setFocus();
      return d;
    };
    SymbolSelection* fresh = open();
    QTest::keyClicks(fresh->GetFilter(), "hay");
    QStringList want = ListedRows(fresh);
    delete fresh;
    QVERIFY2(want.contains(" hayloft +"), qPrintable(want.join("\n")));
    SymbolSelection* d = open();
    QTest::keyClicks(d->GetFilter(), "b");
    QVERIFY(d->IsShown(Find(APP_GetTreeRoot(), "big")));
    QTest::keyClick(d->GetFilter(), Qt::Key_Backspace);
    QCOMPARE(d->GetFilter()->text(), QString());
    d->GetFilter()->setText("hayloft[19999]"); // pasted
    QVERIFY(d->IsShown(Find(APP_GetTreeRoot(), "hayloft[19999]")));
    while (d->GetFilter()->text() != "hay")
      QTest::keyClick(d->GetFilter(), Qt::Key_Backspace);
    QVERIFY(SameRows(ListedRows(d), want, "b, BackSpace, hayloft[19999], BackSpace to hay"));
    QCOMPARE(d->GetItem(hayloft)->isExpanded(), false);
    d->GetFilter()->setText("big[30000].needle");
    QCOMPARE(ListedRows(d).size(), 1);
    QVERIFY(!d->GetStatus()->isHidden());
    QVERIFY2(d->GetStatus()->text().contains("\"big\" has 30,000 elements, the last big[29999]") &&
                 d->GetStatus()->text().contains("30000 is past its end"),
             qPrintable(d->GetStatus()->text()));
    delete d;
    APP_ClearVariables();
#else
    QSKIP("the symbol dialog's fixture is not built");
#endif
  }

  // Where a list leaves elements out, the status line says so: an index
  // past an array's end, of each dimension and below a member, lists
  // nothing and names the array; an expansion, one row or all at once,
  // lists the first elements of a larger array and names it.
  void symbolSelectionSaysWhatArraysLeaveOut() {
#ifdef LARGE_ARRAYS_FIXTURE
    GUI_HEADLESS_Install();
    QCOMPARE(APP_ParseELF(LARGE_ARRAYS_FIXTURE, 0), 0);
    SymbolSelection* d = new SymbolSelection(nullptr);
    struct {
      const char* typed;
      const char* says; // empty: nothing past an end
    } cases[] = {
        {"big[30000].needle", "\"big\" has 30,000 elements, the last big[29999]: the index 30000"},
        {"big[30000]", "\"big\" has 30,000 elements"},
        {"BIG[4294967296]", "the index 4294967296 is past its end"},
        {"a.b[7][2]", "\"a.b\" has 5 elements, the last a.b[4]: the index 7"},
        {"a.b[3][4]", "\"a.b[3]\" has 4 elements, the last a.b[3][3]: the index 4"},
        {"hayloft[20000].hay", "\"hayloft\" has 20,000 elements"},
        {"big[29999].needle", ""},
        {"a.b[4][3]", ""},
        {"big[12", ""},
    };
    for (const auto& c : cases) {
      d->GetFilter()->setText(c.typed);
      QString status = d->GetStatus()->isHidden() ? QString() : d->GetStatus()->text();
      if (c.says[0]) {
        QVERIFY2(status.contains(c.says) && status.contains("past its end"),
                 qPrintable(QString("%1: %2").arg(c.typed).arg(status)));
        QCOMPARE(ListedRows(d).size(), 1); // no row, the status line alone
      } else {
        QVERIFY2(!status.contains("past its end"), qPrintable(QString("%1: %2").arg(c.typed).arg(status)));
      }
    }
    d->GetFilter()->setText("");
    QVERIFY(d->GetStatus()->isHidden());
    delete d;
    const char* bigSays = "\"big\" lists the first 10,000 of its 30,000 elements";
    struct {
      const char* way;
      std::function<void(SymbolSelection*)> expand;
    } ways[] = {
        {"one row", [](SymbolSelection* d) {
           d->GetItem(Find(APP_GetTreeRoot(), "big"))->setExpanded(true);
         }},
        {"expandAll", [](SymbolSelection* d) { d->GetTree()->expandAll(); }},
        {"* key", [](SymbolSelection* d) {
           d->GetTree()->setCurrentItem(d->GetItem(Find(APP_GetTreeRoot(), "big")));
           QTest::keyClick(d->GetTree(), Qt::Key_Asterisk);
         }},
    };
    for (const auto& w : ways) {
      d = new SymbolSelection(nullptr);
      QVERIFY(d->GetStatus()->isHidden());
      w.expand(d);
      QVERIFY2(!d->GetStatus()->isHidden() && d->GetStatus()->text().contains(bigSays),
               qPrintable(QString("%1: %2").arg(w.way).arg(d->GetStatus()->text())));
      QVERIFY(d->GetStatus()->text().contains("(as big[29999])"));
      d->GetFilter()->setText("x");
      d->GetFilter()->setText("");
      QVERIFY2(d->GetStatus()->isHidden(), qPrintable(d->GetStatus()->text()));
      delete d;
    }
    APP_ClearVariables();
#else
    QSKIP("the symbol dialog's fixture is not built");
#endif
  }

  void symbolSelectionRefusesTypeZero() {
    // A leaf the sampler cannot store (an odd size) is refused like a 64-bit integer.
    auto leaf = [](const char* name, U32 size, U32 addr, U32 type) {
      SYMBOL_NODE* n = APP_NewNode();
      APP_SetNodeName(n, name);
      n->Size = size;
      n->Addr = addr;
      n->IsTyped = 1;
      n->TypeId = type;
      return n;
    };
    SYMBOL_NODE* file = APP_NewNode();
    SYMBOL_NODE* odd = leaf("triple", 3, 0x20000000, APP_TYPE_UNSUPPORTED);
    SYMBOL_NODE* ok = leaf("word", 4, 0x20000004, APP_TYPE_U32);
    APP_SetNodeFile(file, "odd.c");
    file->pFirstChild = odd;
    odd->pNextSibling = ok;
    SymbolSelection* d = new SymbolSelection(nullptr, file);
    QVERIFY(d->GetItem(odd)->isDisabled());
    QCOMPARE(d->GetItem(odd)->text(4), QString("Symbol type is not supported"));
    QVERIFY(!d->GetItem(ok)->isDisabled());
    d->GetItem(odd)->setCheckState(4, Qt::Checked); // even when forced, it is not taken
    QVERIFY(d->GetPending().empty());
    delete d;
    APP_FreeNode(ok);
    APP_FreeNode(odd);
    APP_FreeNode(file);
  }

  /*******************************************************************
   * New-project dialog
   */
  void newProjectDefaults() {
    _StartApp();
    NewProjectDialog* d = new NewProjectDialog(nullptr, NEWPRJ_MODE_CREATE);
    QCOMPARE(d->windowTitle(), QString("Create new project"));
    QVERIFY(d->GetUSBRadio()->isChecked());
    QVERIFY(d->GetVSRRadio()->isChecked());
    QCOMPARE(d->GetInterfaceBox()->currentText(), QString("JTAG"));
    QCOMPARE(d->GetSpeedBox()->GetSpeedKHz(), 4000);
    QCOMPARE(d->GetPeriodField()->text(), QString("100"));
    QCOMPARE(d->GetRateLabel()->text(), QString("us, Sample Rate: 10 kHz"));
    QVERIFY(d->GetSerialCheck()->isVisible() && !d->GetSerialField()->isVisible());
    struct {
      const char* text;
      const char* label;
    } rates[] = {{"3", "us, Sample Rate: 333kHz"},
                 {"1", "us, Sample Rate: 1000kHz"},
                 {"1500", "us, Sample Rate: 666Hz"},
                 {"0", "us, Sample Rate: 0Hz"},
                 {"text", "us, Sample Rate: 0Hz"}};
    // The dialog keeps its width while the period is typed, and the label
    // has room for its whole text.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    int Width = d->width();
    for (const auto& r : rates) {
      d->GetPeriodField()->setText(r.text);
      QCOMPARE(d->GetRateLabel()->text(), QString(r.label));
      QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
      QCOMPARE(d->width(), Width);
      QVERIFY2(d->GetRateLabel()->width() >= d->GetRateLabel()->sizeHint().width(), r.text);
    }
    // Group titles show their '&' as it stands (a single one marks a shortcut).
    for (QGroupBox* g : d->findChildren<QGroupBox*>()) {
      QVERIFY2(!QString(g->title()).remove("&&").contains('&'), qPrintable(g->title()));
    }
    QTest::mouseClick(d->GetOKButton(), Qt::LeftButton);
    QVERIFY(_SawBox("No ELF file selected."));
    QVERIFY(d->isVisible());
    // HXT hides two groups and makes the device mandatory.
    d->GetHXTRadio()->setChecked(true);
    QVERIFY(!d->GetRateGroup()->isVisible() && !d->GetELFGroup()->isVisible());
    QTest::mouseClick(d->GetOKButton(), Qt::LeftButton);
    QVERIFY(_SawBox("In HXT mode specifying the target device is mandatory."));
    QVERIFY(d->isVisible());
    d->GetVSRRadio()->setChecked(true);
    QVERIFY(d->GetRateGroup()->isVisible() && d->GetELFGroup()->isVisible());
    // A cancelled ELF file dialog empties the field.
    d->GetELFField()->setText("/tmp/x.elf");
    _CancelNextFileDialog();
    QTest::mouseClick(d->GetELFButton(), Qt::LeftButton);
    QCOMPARE(d->GetELFField()->text(), QString(""));
    // TCP/IP shows the IP field; the serial box shows its field.
    d->GetTCPIPRadio()->setChecked(true);
    QVERIFY(d->GetIPField()->isVisible() && !d->GetSerialCheck()->isVisible());
    d->GetUSBRadio()->setChecked(true);
    d->GetSerialCheck()->setChecked(true);
    QVERIFY(d->GetSerialField()->isVisible() && !d->GetIPField()->isVisible());
    delete d;
    GUI_HEADLESS_Close();
  }

  // The ELF and script file dialogs refuse a path longer than the field
  // holds with the reason, as a cancel: cut to fit, its start named another
  // file, which the project then took. One of 259 characters is taken.
  void newProjectFilePathsThatDoNotFit() {
    _StartApp();
    char acDir[] = "/tmp/ondara-dialogs-files-XXXXXX";
    QVERIFY(mkdtemp(acDir) != NULL);
    std::string sub = std::string(acDir) + "/" + std::string(150, 'd');
    QVERIFY(mkdir(sub.c_str(), 0700) == 0);
    auto InSub = [&](char c, size_t len) { return sub + "/" + std::string(len - sub.size() - 1, c); };
    NewProjectDialog* d = new NewProjectDialog(nullptr, NEWPRJ_MODE_CREATE);
    struct {
      const char* name;
      std::function<void()> press;
      std::function<const char*()> taken;
    } cases[] = {
        {"ELF file", [d] { d->_SlotOnReleaseBtnElfFile(); },
         [d] { return d->GetSettings().Core.acELFFile; }},
        {"script file", [d] { d->_SlotOnReleaseBtnScript(); },
         [d] { return d->GetSettings().Core.acScriptFile; }},
    };
    for (auto& c : cases) {
      for (size_t len : {size_t(300), size_t(259)}) {
        std::string path = InSub(len == 300 ? 'f' : 'g', len);
        for (const std::string& p : {path, path.substr(0, 259)}) {
          FILE* f = fopen(p.c_str(), "w");
          QVERIFY2(f != NULL, c.name);
          fclose(f);
        }
        g_Boxes.clear();
        _ChooseInNextFileDialog(path);
        c.press();
        if (len == 300) {
          QVERIFY2(_SawBox("The path is longer than the 259 characters a path can have.\n"
                           "The chosen path has 300 characters."),
                   c.name);
          QCOMPARE(QString(c.taken()), QString(""));
        } else {
          QVERIFY2(g_Boxes.empty(), c.name);
          QCOMPARE(QString(c.taken()), QString::fromStdString(path));
        }
      }
    }
    delete d;
    GUI_HEADLESS_Close();
    std::filesystem::remove_all(acDir);
  }

  // A path typed into the ELF or script field that the project cannot hold
  // is refused at OK as the file dialogs refuse one: the dialog stays and
  // nothing is taken. One of 259 characters is taken whole.
  void newProjectTypedPathsThatDoNotFit() {
    _StartApp();
    struct {
      const char* name;
      QLineEdit* (NewProjectDialog::*field)() const;
      char (PRJ_CORE::*taken)[APP_PATH_SIZE];
    } fields[] = {{"ELF file", &NewProjectDialog::GetELFField, &PRJ_CORE::acELFFile},
                  {"script file", &NewProjectDialog::GetScriptField, &PRJ_CORE::acScriptFile}};
    for (auto& f : fields) {
      for (size_t len : {size_t(289), size_t(259)}) {
        PROJECT_SETTINGS s = {};
        strcpy(s.Core.acELFFile, "/tmp/fw.elf");
        strcpy(s.Core.acScriptFile, "/tmp/probe.pex");
        s.Core.SamplingPeriod = 1000;
        PROJECT_SETTINGS before = s;
        NewProjectDialog* d = new NewProjectDialog(nullptr, NEWPRJ_MODE_OPTIONS, &s);
        std::string path = "/" + std::string(len - 1, 'p');
        (d->*f.field)()->setText(QString::fromStdString(path));
        g_Boxes.clear();
        d->_SlotOnReleaseBtnOK();
        if (len == 289) {
          QVERIFY2(_SawBox("The path is longer than the 259 characters a path can have.\n"
                           "The chosen path has 289 characters."),
                   f.name);
          QVERIFY2(d->isVisible(), f.name);
          QVERIFY2(memcmp(&before, &s, sizeof(s)) == 0, f.name);
        } else {
          QVERIFY2(g_Boxes.empty(), f.name);
          QVERIFY2(!d->isVisible(), f.name);
          QCOMPARE(QString(s.Core.*f.taken), QString::fromStdString(path));
        }
        delete d;
      }
    }
    GUI_HEADLESS_Close();
  }

  void newProjectOptionsEditsTheCallersCopy() {
    _StartApp();
    PROJECT_SETTINGS s = {};
    s.Core.Interface = PRJ_IF_FINE;
    s.Core.SerialNo = 123456;
    strcpy(s.Core.acDevice, "QM4F-1024");
    strcpy(s.Core.acELFFile, "/tmp/fw.elf");
    s.Core.SamplingPeriod = 1000;
    s.Core.Speed = 1234;
    s.Core.ConnectionKind = PRJ_CONN_USB;
    s.View.TimeResolutionUs = 777;
    NewProjectDialog* d = new NewProjectDialog(nullptr, NEWPRJ_MODE_OPTIONS, &s);
    QCOMPARE(d->windowTitle(), QString("Options"));
    QCOMPARE(d->GetInterfaceBox()->currentText(), QString("FINE"));
    QCOMPARE(d->GetSerialField()->text(), QString("123456"));
    QCOMPARE(d->GetDeviceField()->text(), QString("QM4F-1024"));
    QCOMPARE(d->GetSpeedBox()->GetSpeedKHz(), 1234);
    QCOMPARE(d->GetRateLabel()->text(), QString("us, Sample Rate: 1kHz"));
    // A serial number beyond 32 bits is refused and changes nothing.
    d->GetSerialField()->setText("4294967296");
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetOKButton(), Qt::LeftButton); });
    QTimer::singleShot(200, d, [d] { d->reject(); });
    QCOMPARE(d->exec(), (int)QDialog::Rejected);
    QVERIFY(_SawBox("serial number"));
    QCOMPARE(s.Core.SerialNo, 123456u);
    // So is a period that samples nothing, which a project file cannot hold.
    d->show();
    d->GetSerialField()->setText("123456");
    d->GetPeriodField()->setText("0.5");
    bool StayedOpen = false;
    QTimer::singleShot(0, d, [d, &StayedOpen] {
      QTest::mouseClick(d->GetOKButton(), Qt::LeftButton);
      StayedOpen = d->isVisible();
      d->reject();
    });
    QCOMPARE(d->exec(), (int)QDialog::Rejected);
    QVERIFY(StayedOpen);
    // The box says what the field takes: a fraction is dropped, as below.
    QVERIFY(_SawBox("The sampling period must be 1 microsecond or more. A fraction is dropped: "
                    "12.7 samples every 12 microseconds."));
    QCOMPARE(s.Core.SamplingPeriod, 1000u);
    // OK writes the edits into the caller's copy and creates no project.
    d->show();
    d->GetSerialField()->setText("600012345");
    d->GetPeriodField()->setText("250.7");
    size_t boxes = g_Boxes.size();
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetOKButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), (int)QDialog::Accepted);
    QCOMPARE(s.Core.SamplingPeriod, 250u);
    QCOMPARE(s.Core.SerialNo, 600012345u);
    QCOMPARE(s.Core.Interface, (I32)PRJ_IF_FINE);
    QCOMPARE(s.Core.Speed, 1234);
    QCOMPARE(s.View.TimeResolutionUs, 777u);
    GUI_HEADLESS_Sync();
    QVERIFY(!PRJ_IsOpen());
    QCOMPARE(g_Boxes.size(), boxes); // no prompt of a new project
    // Cancel changes nothing.
    PROJECT_SETTINGS before = s;
    d->GetPeriodField()->setText("5");
    QTimer::singleShot(0, d, [d] { d->reject(); });
    d->exec();
    QVERIFY(memcmp(&before, &s, sizeof(s)) == 0);
    delete d;
    GUI_HEADLESS_Close();
  }

  /*******************************************************************
   * Welcome dialog
   */
  void welcomeWithoutRecentProjects() {
    _StartApp();
    WelcomeDialog* d = new WelcomeDialog(nullptr, nullptr, 0);
    QCOMPARE(d->windowTitle(), QString("Welcome to ") + APP_GetProductName());
    QVERIFY(!d->GetRecentBox()->isVisible());
    int row, col, rs, cs;
    d->GetLayout()->getItemPosition(d->GetLayout()->indexOf(d->GetOtherButton()), &row, &col, &rs,
                                    &cs);
    QCOMPARE(row, 1);
    QCOMPARE(col, 1);
    QTimer::singleShot(0, d, [d] { QTest::keyClick(d, Qt::Key_Escape); });
    QCOMPARE(d->exec(), 3);
    // Start with the recent radio and no entries asks for a file; cancelled: 3.
    d->show();
    _CancelNextFileDialog();
    QTimer::singleShot(0, d, [d] { QTest::mouseClick(d->GetStartButton(), Qt::LeftButton); });
    QCOMPARE(d->exec(), 3);
    delete d;
    GUI_HEADLESS_Close();
  }

  void welcomeStartOptionOnlyWhenToggled() {
    _StartApp();
    const char* recent[] = {"/tmp/none/a.ondara", NULL};
    WelcomeDialog* d = new WelcomeDialog(nullptr, recent, 10);
    QCOMPARE(d->GetRecentBox()->count(), 1);
    QCOMPARE(d->GetRecentBox()->itemText(0), QString("a.ondara"));
    QCOMPARE(d->GetRecentBox()->itemData(0, Qt::ToolTipRole).toString(), QString(recent[0]));
    d->GetNewRadio()->setChecked(true);
    d->GetCheckBox()->setChecked(true);
    GUI_HEADLESS_Sync();
    QCOMPARE(APP_GetStartOption(), 2);
    d->GetRecentRadio()->setChecked(true);
    GUI_HEADLESS_Sync();
    QCOMPARE(APP_GetStartOption(), 2);
    d->GetCheckBox()->setChecked(false);
    GUI_HEADLESS_Sync();
    QCOMPARE(APP_GetStartOption(), 0);
    d->GetCheckBox()->setChecked(true);
    GUI_HEADLESS_Sync();
    QCOMPARE(APP_GetStartOption(), 1);
    delete d;
    GUI_HEADLESS_Close();
  }

  void welcomeFailedOpenKeepsTheDialog() {
    _StartApp();
    const char* recent[] = {"/tmp/none/missing.ondara"};
    WelcomeDialog* d = new WelcomeDialog(nullptr, recent, 1);
    QTest::mouseClick(d->GetStartButton(), Qt::LeftButton);
    GUI_HEADLESS_Sync();
    QTRY_COMPARE(WelcomeDialog::GetNumOpenJobsInFlight(), 0);
    QTest::qWait(50);
    QVERIFY(d->isVisible());
    // Closed and deleted while its open job is still queued: the job's
    // result and report reach no deleted dialog.
    QTest::mouseClick(d->GetStartButton(), Qt::LeftButton);
    QTest::keyClick(d, Qt::Key_Escape);
    QCOMPARE(d->result(), 3);
    delete d;
    GUI_HEADLESS_Sync();
    QTRY_COMPARE(WelcomeDialog::GetNumOpenJobsInFlight(), 0);
    GUI_HEADLESS_Close();
  }

  // A project chosen with "Other..." whose path is too long to keep is
  // refused with the reason, and the dialog stays; cut to fit, the path
  // named another project, which opened.
  void welcomeRefusesAProjectPathTooLong() {
    _StartApp();
    char acDir[] = "/tmp/ondara-dialogs-long-XXXXXX";
    QVERIFY(mkdtemp(acDir) != NULL);
    std::string fits = std::string(acDir) + "/" + std::string(259 - strlen(acDir) - 1, 'p');
    std::string tooLong = fits + ".ondara";
    for (const std::string& path : {fits, tooLong}) {
      FILE* f = fopen(path.c_str(), "w");
      QVERIFY(f != NULL);
      fputs("<OndaraProject><FileVersion major=\"1\" minor=\"1\"/><Project><Configuration>"
            "<Trovik><Options Connection=\"4\"/></Trovik><Scope><Options "
            "TimeResolutionUs=\"5\"/></Scope></Configuration><Windows/></Project>"
            "</OndaraProject>", f);
      fclose(f);
    }
    WelcomeDialog* d = new WelcomeDialog(nullptr, nullptr, 0);
    _ChooseInNextFileDialog(tooLong);
    emit d->GetOtherButton()->released();
    GUI_HEADLESS_Sync();
    QTRY_COMPARE(WelcomeDialog::GetNumOpenJobsInFlight(), 0);
    QVERIFY(_SawBox("The path is longer than the 259 characters a path can have."));
    QVERIFY(!PRJ_IsOpen());
    QVERIFY(d->isVisible());
    delete d;
    GUI_HEADLESS_Close();
    std::filesystem::remove_all(acDir);
  }

  void aboutBox() {
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("https", &catcher, "open");
    AboutDialog* about = new AboutDialog(nullptr, "Ondara");
    QVERIFY(about->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(about->windowTitle(), QString("About"));
    QVERIFY(about->findChild<QLabel*>("AboutProduct")->text().contains("<a href=\"https://"));
    QVERIFY(about->findChild<QLabel*>("AboutRights")->text().contains("<a href=\"https://"));
    QVERIFY(about->findChild<QLabel*>("AboutProduct")->text().startsWith("Ondara<br>Compiled: "));
    QCOMPARE(about->minimumSize(), about->maximumSize());
    // OK, Enter on the focused OK, and Escape each close it.
    QTimer::singleShot(50, about,
                       [about] { QTest::mouseClick(about->GetOKButton(), Qt::LeftButton); });
    about->exec();
    QVERIFY(!about->isVisible());
    about->show();
    QTimer::singleShot(50, about, [about] {
      about->GetOKButton()->setFocus();
      QTest::keyClick(about->GetOKButton(), Qt::Key_Return);
    });
    about->exec();
    QVERIFY(!about->isVisible());
    about->show();
    QTimer::singleShot(50, about, [about] { QTest::keyClick(about, Qt::Key_Escape); });
    about->exec();
    QVERIFY(!about->isVisible());
    delete about;
    QDesktopServices::unsetUrlHandler("https");
  }
};

int main(int argc, char** argv) {
  // Qt warns about a missing runtime folder; give it a private one.
  char acRuntime[] = "/tmp/ondara-dialogs-XXXXXX";
  if (getenv("XDG_RUNTIME_DIR") == NULL && mkdtemp(acRuntime)) {
    setenv("XDG_RUNTIME_DIR", acRuntime, 1);
  }
  qInstallMessageHandler(_FailOnQtWarnings);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication app(argc, argv);
  QFont f("DejaVu Sans");
  f.setPointSize(9);
  QApplication::setFont(f);
  DialogsTest t;
  return QTest::qExec(&t, argc, argv);
}

#include "dialogs_tests.moc"
