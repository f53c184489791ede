/*
 * The live driver's frame: start-up hook, waits, screenshots, the message
 * box watcher and the failure record.
 */
#include "live_driver.h"

#include "main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <map>
#include <mutex>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

namespace live {
namespace {

// A function-local static, so the map exists before any Scenario object's constructor fills it
// during static initialisation, whatever order the translation units start in.
std::map<std::string, void (*)()>& _Scenarios() {
  static std::map<std::string, void (*)()> m;
  return m;
}

// Guards _NumFailures and the append to failures.txt, since Fail is also reached from the Qt
// message handler, which Qt may call on any thread.
std::mutex _FailMutex;
int _NumFailures;
// Numbers the screenshots in the order they are taken; it is never reset, so names run 01-...,
// 02-... across the whole scenario.
int _NumShots;

struct Expected {
  QString sButton;
};
// Answers are consumed first in, first out, one for each box that appears; boxes are matched by
// order, not by their text.
QList<Expected> _aExpected;
// Every answered box's text is kept for the whole run, so a caller takes the count first and
// slices off the newer entries.
QStringList _asAnswered;
struct DialogHook {
  QByteArray Class;
  std::function<void(QDialog*)> Fn;
};
// Hooks are one-shot: the first visible dialog of the class takes its hook and removes it.
QList<DialogHook> _aHook;
QSet<QDialog*> _Claimed; // dialogs handed to a hook: the watcher leaves them alone

void _Append(const QString& sFile, const QString& sLine) {
  QFile f(QDir(Artefacts()).filePath(sFile));
  if (f.open(QIODevice::Append | QIODevice::Text)) {
    f.write(sLine.toUtf8() + "\n");
  }
}

// Every message is echoed; anything above debug and info level counts as a failure of the
// scenario.
void _MessageHandler(QtMsgType Type, const QMessageLogContext&, const QString& s) {
  fprintf(stderr, "Qt: %s\n", qPrintable(s));
  if (Type != QtDebugMsg && Type != QtInfoMsg) {
    Fail("Qt warning: " + s);
  }
}

// The project's own box is recognised by its class name string.
bool _IsMsgBox(QWidget* p) {
  const char* s = p->metaObject()->className();
  return qobject_cast<QMessageBox*>(p) || strcmp(s, "DIALOG_CustMsgBox") == 0;
}

QString _BoxText(QWidget* p) {
  if (QMessageBox* pBox = qobject_cast<QMessageBox*>(p)) {
    return pBox->text();
  }
  // For other boxes the text is their non-empty labels joined by " | ".
  QStringList as;
  for (QLabel* pLabel : p->findChildren<QLabel*>()) {
    if (!pLabel->text().isEmpty()) {
      // Without the breaks the box may put into a long word.
      as << QString(pLabel->text()).remove(QChar(0x200B));
    }
  }
  return as.join(" | ");
}

// Answers expected boxes, closes unexpected ones and hands dialogs to their
// hooks. Hooks run from a timer of their own, so this one keeps ticking
// (and answering boxes) while a hook waits.
void _Watch() {
  // Starts on the watcher's first tick, so the deadline counts from roughly the scenario's start.
  static QElapsedTimer _Clock;
  if (!_Clock.isValid()) {
    _Clock.start();
  }
  const char* sDeadline = getenv("ONDARA_LIVE_DEADLINE_S");
  // Seconds from the environment, 400 by default; atoll gives 0 for text it cannot read.
  qint64 DeadlineMs = (sDeadline ? atoll(sDeadline) : 400) * 1000;
  if (_Clock.elapsed() > DeadlineMs) {
    // A modal loop that never ends keeps every wait below it from seeing
    // its own time-out: record what is shown and end.
    Fail(QString("the scenario did not end within %1 s").arg(DeadlineMs / 1000));
    for (QWidget* p : QApplication::topLevelWidgets()) {
      if (p->isVisible()) {
        Note(QString("shown at the deadline: %1 \"%2\"")
                 .arg(p->metaObject()->className())
                 .arg(p->windowTitle()));
        Shot(p, "deadline");
      }
    }
    // _exit skips destructors and Qt's shutdown, which a modal loop that never ends could block;
    // exit code 2 lets the harness tell this end apart.
    _exit(2);
  }
  for (QWidget* p : QApplication::topLevelWidgets()) {
    QDialog* pDialog = qobject_cast<QDialog*>(p);
    // Claimed dialogs are skipped, so the watcher never presses Escape on a dialog a hook is still
    // working on.
    if (pDialog == nullptr || !pDialog->isVisible() || _Claimed.contains(pDialog)) {
      continue;
    }
    for (int i = 0; i < _aHook.size(); i++) {
      if (_aHook[i].Class == pDialog->metaObject()->className()) {
        auto Fn = _aHook[i].Fn;
        // The hook is removed before the return, so the loop's index is not used after the change;
        // one dialog is served per tick.
        _aHook.removeAt(i);
        _Claimed.insert(pDialog);
        // Drops the claim when the dialog is destroyed, so a later dialog that gets the same
        // address is not skipped.
        QObject::connect(pDialog, &QObject::destroyed, [pDialog]() { _Claimed.remove(pDialog); });
        // The guard turns null if the dialog is gone before the zero-delay timer fires, and then
        // the hook is not run.
        QPointer<QDialog> pGuard(pDialog);
        QTimer::singleShot(0, [Fn, pGuard]() {
          if (pGuard) {
            Fn(pGuard);
          }
        });
        return;
      }
    }
    // A dialog that is neither hooked nor a box is left for the scenario to drive.
    if (!_IsMsgBox(pDialog)) {
      continue;
    }
    QString sText = _BoxText(pDialog);
    // A box with no answer queued is recorded and closed with Escape, so the program is not left
    // blocked behind it.
    if (_aExpected.isEmpty()) {
      Shot(pDialog, "unexpected-box");
      Fail("unexpected message box: " + sText);
      QTest::keyClick(pDialog, Qt::Key_Escape);
      return;
    }
    Expected e = _aExpected.takeFirst();
    _asAnswered << sText;
    Note("box \"" + pDialog->windowTitle() + "\": " + sText + " -> " +
         (e.sButton.isEmpty() ? QString("closed") : e.sButton));
    Shot(pDialog, "box");
    if (e.sButton.isEmpty()) {
      QTest::keyClick(pDialog, Qt::Key_Escape);
    } else if (!ClickButton(pDialog, e.sButton)) {
      Fail("the box has no button " + e.sButton + ": " + sText);
      QTest::keyClick(pDialog, Qt::Key_Escape);
    }
    // One box per tick; any further box is handled on the next tick, 50 ms later.
    return;
  }
}

// The scenario's end when it stopped half way: the window closes, every
// save question answered "No", so the program still ends.
void _EndProgram() {
  MainWindow* w = MainWindow::Instance();
  // Nothing to do if the window never appeared or the worker has already ended.
  if (w == nullptr || WORKER_HasEnded()) {
    return;
  }
  // Queues four "No" answers for the save questions the close may ask.
  for (int i = 0; i < 4; i++) {
    ExpectBox("No");
  }
  w->close();
}

void _Run(void (*pfRun)()) {
  // Waits up to 60 s for the window; exit code 3 if it never comes.
  if (!WaitUntil([]() { return MainWindow::Instance() != nullptr; }, 60000, "the main window")) {
    QCoreApplication::exit(3);
    return;
  }
  // The program sets up Qt's diagnostics itself (discarded for a user); its
  // handler stands in front of ours and passes every message on.
  QtMessageHandler pfInForce = qInstallMessageHandler(nullptr);
  // Reading the handler in force means replacing it, so it is put back at once.
  qInstallMessageHandler(pfInForce);
  Check(pfInForce != _MessageHandler, "the program installs its own handler of Qt's messages");
  pfRun();
  _EndProgram();
  Note(QString("scenario ended with %1 failure(s)").arg(NumFailures()));
}

// Without ONDARA_LIVE_SCENARIO the program runs as it normally would.
void _Startup() {
  const char* sName = getenv("ONDARA_LIVE_SCENARIO");
  if (sName == nullptr || sName[0] == 0) {
    return;
  }
  qInstallMessageHandler(_MessageHandler);
  auto it = _Scenarios().find(sName);
  if (it == _Scenarios().end()) {
    Fail(QString("no scenario ") + sName);
    return;
  }
  QDir().mkpath(Artefacts());
  // Files of an earlier run are removed, so the harness reads only this run's failures and log.
  QFile::remove(QDir(Artefacts()).filePath("failures.txt"));
  QFile::remove(QDir(Artefacts()).filePath("log.txt"));
  auto* pWatch = new QTimer(qApp);
  QObject::connect(pWatch, &QTimer::timeout, &_Watch);
  // The watcher ticks every 50 ms on a timer owned by the application object.
  pWatch->start(50);
  void (*pfRun)() = it->second;
  // The scenario starts from the event loop, after this start-up hook has returned.
  QTimer::singleShot(0, [pfRun]() { _Run(pfRun); });
}

} // namespace

// A second scenario of the same name replaces the first.
Scenario::Scenario(const char* sName, void (*pfRun)()) {
  _Scenarios()[sName] = pfRun;
}

void Fail(const QString& sWhat) {
  std::lock_guard<std::mutex> g(_FailMutex);
  _NumFailures++;
  fprintf(stderr, "LIVE FAILURE: %s\n", qPrintable(sWhat));
  _Append("failures.txt", sWhat);
}

bool Check(bool Ok, const QString& sWhat) {
  if (!Ok) {
    Fail(sWhat);
  }
  // Ok is returned so callers can branch on the check.
  return Ok;
}

int NumFailures() {
  std::lock_guard<std::mutex> g(_FailMutex);
  return _NumFailures;
}

void Note(const QString& sWhat) {
  fprintf(stderr, "live: %s\n", qPrintable(sWhat));
  _Append("log.txt", sWhat);
}

bool WaitUntil(const std::function<bool()>& Cond, int TimeoutMs, const QString& sWhat) {
  QElapsedTimer t;
  t.start();
  // Cond is tested before any events are processed, so a condition that already holds returns at
  // once; each round processes events for up to 10 ms and then sleeps 2 ms.
  while (!Cond()) {
    if (t.elapsed() > TimeoutMs) {
      Fail("timed out waiting for " + sWhat);
      return false;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

void Spend(int Ms) {
  QElapsedTimer t;
  t.start();
  // Unlike WaitUntil, this never records a failure.
  while (t.elapsed() < Ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
}

QString Artefacts() {
  const char* s = getenv("ONDARA_LIVE_ARTEFACTS");
  return QString::fromLocal8Bit(s ? s : "test-artefacts");
}

QString WorkDir() {
  const char* s = getenv("ONDARA_LIVE_WORK");
  return QString::fromLocal8Bit(s ? s : ".");
}

MainWindow* Window() {
  return MainWindow::Instance();
}

QImage Shot(QWidget* pWidget, const QString& sName) {
  QImage Img = pWidget->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // A two-digit, zero-padded counter, then the name, e.g. 03-sampling.png.
  QString sFile = QString("%1-%2.png").arg(++_NumShots, 2, 10, QChar('0')).arg(sName);
  Img.save(QDir(Artefacts()).filePath(sFile));
  // A blank grab has one or two colours; a window shows many.
  QSet<QRgb> Colours;
  // Every third pixel of every third row is sampled; counting stops at 16 colours, and fewer than
  // 4 colours marks the grab as blank.
  for (int y = 0; y < Img.height(); y += 3) {
    const QRgb* p = (const QRgb*)Img.constScanLine(y);
    for (int x = 0; x < Img.width() && Colours.size() < 16; x += 3) {
      Colours.insert(p[x]);
    }
  }
  Check(!Img.isNull() && Colours.size() >= 4,
        QString("%1 looks blank (%2 colours)").arg(sFile).arg(Colours.size()));
  return Img;
}

void ExpectBox(const QString& sButton) {
  _aExpected.append({sButton});
}

bool WaitForAnsweredBoxes(int TimeoutMs) {
  // True once every queued answer has been used; otherwise a time-out failure.
  return WaitUntil([]() { return _aExpected.isEmpty(); }, TimeoutMs, "the expected message box");
}

QStringList AnsweredBoxTexts() {
  return _asAnswered;
}

QDialog* FindDialog(const char* sClass, const QString& sTitle) {
  for (QWidget* p : QApplication::topLevelWidgets()) {
    QDialog* pDialog = qobject_cast<QDialog*>(p);
    if (pDialog && pDialog->isVisible() &&
        strcmp(pDialog->metaObject()->className(), sClass) == 0 &&
        (sTitle.isEmpty() || pDialog->windowTitle().contains(sTitle))) {
      return pDialog;
    }
  }
  return nullptr;
}

QDialog* WaitForDialog(const char* sClass, int TimeoutMs, const QString& sTitle) {
  QDialog* p = nullptr;
  // After a failed wait p holds the last lookup, which is null.
  WaitUntil([&]() { return (p = FindDialog(sClass, sTitle)) != nullptr; }, TimeoutMs,
            QString("a dialog ") + sClass + " " + sTitle);
  return p;
}

bool ClickButton(QWidget* pParent, const QString& sText) {
  for (QAbstractButton* p : pParent->findChildren<QAbstractButton*>()) {
    // Mnemonic '&' signs are removed, so "&Yes" matches "Yes"; only the first visible match is
    // clicked.
    if (p->isVisible() && p->text().remove('&') == sText) {
      QTest::mouseClick(p, Qt::LeftButton);
      return true;
    }
  }
  return false;
}

void OnDialog(const char* sClass, std::function<void(QDialog*)> Fn) {
  _aHook.append({QByteArray(sClass), std::move(Fn)});
}

bool IsRed(QRgb c) {
  // Red means a red channel of at least 200 with green and blue at most 60.
  return qRed(c) >= 200 && qGreen(c) <= 60 && qBlue(c) <= 60;
}

PixelSet RedPixels(const QImage& Img, int FromX) {
  PixelSet s;
  for (int y = 0; y < Img.height(); y++) {
    const QRgb* p = (const QRgb*)Img.constScanLine(y);
    // Columns left of FromX are skipped; with no red pixel, MinY and MaxY keep their starting
    // values 1 << 30 and -1.
    for (int x = FromX; x < Img.width(); x++) {
      if (IsRed(p[x])) {
        s.Count++;
        s.MinY = qMin(s.MinY, y);
        s.MaxY = qMax(s.MaxY, y);
        s.aPoint.append(QPoint(x, y));
      }
    }
  }
  return s;
}

} // namespace live

static void _LiveStartup() {
  live::_Startup();
}
// Qt calls the registered function when the core application object is constructed.
Q_COREAPP_STARTUP_FUNCTION(_LiveStartup)
