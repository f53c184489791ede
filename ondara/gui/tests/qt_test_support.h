// What the window tests share: Qt's messages stay visible and every warning
// is counted so a case fails on it; a runtime folder of the test's own; the
// Fusion style.
#pragma once

#include "app.h"
#include "gui_bridge.h"
#include "sys/sys.h"

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <stdio.h>
#include <stdlib.h>

inline std::atomic<int> _NumQtWarnings;

inline void _MessageHandler(QtMsgType Type, const QMessageLogContext&, const QString& s) {
  fprintf(stderr, "Qt: %s\n", qPrintable(s));
  if (Type != QtDebugMsg && Type != QtInfoMsg) {
    _NumQtWarnings++;
  }
}

// QTest installs a message handler of its own when a run starts; called
// from initTestCase, this counts the warnings that reach it. The offscreen
// platform's notes on what it cannot do are not ours and are not counted.
inline QtMessageHandler _pfQTestHandler;

inline void _CountingHandler(QtMsgType Type, const QMessageLogContext& Context, const QString& s) {
  if (Type != QtDebugMsg && Type != QtInfoMsg && !s.startsWith("This plugin does not support")) {
    _NumQtWarnings++;
  }
  if (_pfQTestHandler) {
    _pfQTestHandler(Type, Context, s);
  }
}

inline void CountQtWarnings() {
  QtMessageHandler pfOld = qInstallMessageHandler(_CountingHandler);
  if (pfOld != _CountingHandler) {
    _pfQTestHandler = pfOld;
  }
}

// Calls pfAnswer with the next modal dialog of the given class once it is
// up (a timer looks every 10 ms; one that never comes leaves the timer to
// the application).
template <class DIALOG> void WhenModalShows(std::function<void(DIALOG*)> pfAnswer) {
  auto* pTimer = new QTimer(qApp);
  QObject::connect(pTimer, &QTimer::timeout, [=]() {
    DIALOG* p = qobject_cast<DIALOG*>(QApplication::activeModalWidget());
    if (p == nullptr) {
      return;
    }
    pTimer->stop();
    pTimer->deleteLater();
    pfAnswer(p);
  });
  pTimer->start(10);
}

// Chooses a file in an open file dialog as the user does: the name typed
// into the name field, then accept. selectFile() leaves a focused name field
// as it is, and whether it has the focus yet depends on the machine's load:
// the dialog then took the folder and stayed open.
inline void ChooseFile(QFileDialog* p, const QString& sName) {
  QLineEdit* pName = p->findChild<QLineEdit*>("fileNameEdit");
  QVERIFY(pName != nullptr);
  pName->setText(sName);
  QMetaObject::invokeMethod(p, "accept");
}

// A configuration folder and registry store of the test's own inside Dir,
// for the cases that run the application core. The variables are set
// through Qt's environment lock, which QtTest's watchdog thread takes when
// it reads the environment as each case begins.
inline void UseScratchSettings(const QDir& Dir) {
  qputenv("XDG_CONFIG_HOME", Dir.filePath("config").toLocal8Bit());
  qputenv("KELVANE_REG_HKCU", Dir.filePath("HKCU.reg").toLocal8Bit());
  SYS_REG_SetRootFile(SYS_HKEY_CURRENT_USER, Dir.filePath("HKCU.reg").toLocal8Bit().constData());
}
inline void UseScratchSettings(const QTemporaryDir& Dir) {
  UseScratchSettings(QDir(Dir.path()));
}

// Settings of the case's own, in a new folder inside Dir: a case before
// may have left a last project, recent files or a start option there.
inline void UseCaseSettings(const QTemporaryDir& Dir) {
  static int NumCases;
  QString sCase = Dir.filePath(QString("case%1").arg(++NumCases));
  QDir().mkpath(sCase);
  UseScratchSettings(QDir(sCase));
}

// Waits until the worker has run every job posted before the call, with
// their completions (a box one shows has been answered by then); false when
// it has ended or has not got there within the guard.
struct WORKER_SYNC_JOB {
  APP_JOB Job;
  std::shared_ptr<std::atomic<int>> pDone;
};
inline bool WaitForWorker(int TimeoutMs = 60000) {
  auto pDone = std::make_shared<std::atomic<int>>(0);
  WORKER_SYNC_JOB* p = new WORKER_SYNC_JOB();
  p->pDone = pDone;
  p->Job.pfCompletion = [](APP_JOB* pJob) {
    WORKER_SYNC_JOB* q = (WORKER_SYNC_JOB*)pJob->pParam;
    *q->pDone = 1;
    delete q;
  };
  p->Job.pParam = p;
  p->Job.ActionIndex = 0xFFFFFFFFu; // no action: only the completion runs
  if (WORKER_HasEnded() || WORKER_PostJob(&p->Job) != 0) {
    delete p;
    return false;
  }
  return QTest::qWaitFor([&] { return pDone->load() == 1; }, TimeoutMs);
}

// Ends a case's main window as the user closes it, so that the next case
// starts one afresh: the project is let go without the save prompt (a box
// no case answers), the worker ends unless the case ended it, and the core
// is left as a process starts with it.
template <class WINDOW> void EndWindow(WINDOW*& pWindow) {
  if (pWindow == nullptr) {
    return;
  }
  if (!WORKER_HasEnded()) {
    // A job still running (new settings, a save) would count a change after
    // the count is cleared, and the close would wait for an answer to the
    // save prompt.
    WaitForWorker();
    GUI_Lock();
    PRJ_SetModified(0);
    GUI_Unlock();
    pWindow->close();
  }
  delete pWindow;
  pWindow = nullptr;
  APP_ResetCore();
  // The close ends the application's event loop, after which every loop
  // (a dialog's) ends at once until the application's loop runs again.
  QTimer::singleShot(0, qApp, []() { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

template <class TEST> int RunQtTest(int argc, char** argv) {
  // Qt warns without a runtime folder of its own.
  char acRuntime[] = "/tmp/ondara-gui-test-XXXXXX";
  if (getenv("XDG_RUNTIME_DIR") == nullptr && mkdtemp(acRuntime)) {
    setenv("XDG_RUNTIME_DIR", acRuntime, 1);
  }
  qInstallMessageHandler(_MessageHandler);
  QApplication App(argc, argv);
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  TEST Test;
  return QTest::qExec(&Test, argc, argv);
}
