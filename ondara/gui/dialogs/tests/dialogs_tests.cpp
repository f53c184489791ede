// Ondara's dialogs with QTest on the offscreen platform (Fusion style,
// scale factor 1). Each case runs in its own process (see CMakeLists.txt);
// any Qt warning fails it.
#include "about_dialog.h"
#include "cust_msg_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTimer>

#include <stdio.h>
#include <stdlib.h>

static void _FailOnQtWarnings(QtMsgType Type, const QMessageLogContext&, const QString& s) {
  fprintf(stderr, "Qt: %s\n", s.toLocal8Bit().constData());
  if (Type != QtDebugMsg && Type != QtInfoMsg) {
    abort();
  }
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
