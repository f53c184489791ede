// What the window tests share: Qt's messages stay visible and every warning
// is counted so a case fails on it; a runtime folder of the test's own; the
// Fusion style.
#pragma once

#include <QApplication>
#include <QStyleFactory>
#include <QtTest>

#include <atomic>
#include <stdio.h>
#include <stdlib.h>

inline std::atomic<int> _NumQtWarnings;

inline void _MessageHandler(QtMsgType Type, const QMessageLogContext&, const QString& s) {
  fprintf(stderr, "Qt: %s\n", qPrintable(s));
  if (Type != QtDebugMsg && Type != QtInfoMsg) {
    _NumQtWarnings++;
  }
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
