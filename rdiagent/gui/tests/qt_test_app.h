// One QApplication for a GoogleTest program of window tests, made on first
// use, on the offscreen platform unless the caller chose one, with a
// runtime folder of its own and Qt warnings failing the run.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include <string>

#include "qt_warnings.h"

inline void EnsureTestApplication(const char* sName) {
  static int argc = 1;
  static std::string Name;
  static char* argv[2] = {nullptr, nullptr};
  static std::string Runtime;
  if (QApplication::instance())
    return;
  Name = sName;
  argv[0] = Name.data();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_SCALE_FACTOR", "1", 0);
  char acTemplate[] = "/tmp/rdiagent-xdg-XXXXXX";
  Runtime = mkdtemp(acTemplate);
  setenv("XDG_RUNTIME_DIR", Runtime.c_str(), 1);
  qInstallMessageHandler(FailOnQtWarnings);
  static QApplication App(argc, argv);
}
