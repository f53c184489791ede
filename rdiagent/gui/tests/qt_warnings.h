// Qt warnings fail the test programs instead of being swallowed.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <QString>
#include <QtGlobal>

#include <string>

inline void FailOnQtWarnings(QtMsgType Type, const QMessageLogContext&, const QString& s) {
  fprintf(stderr, "Qt: %s\n", qPrintable(s));
  // The offscreen platform cannot raise a window or pass on size hints; it
  // says so, and that is no fault of ours.
  if (s.startsWith("This plugin does not support "))
    return;
  if (Type != QtDebugMsg && Type != QtInfoMsg)
    abort();
}

// The test programs without a test framework count failed checks and go on.
inline int g_CheckFailures = 0;
#define CHECK(c)                                                                                   \
  do {                                                                                             \
    if (!(c)) {                                                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c);                        \
      g_CheckFailures++;                                                                           \
    }                                                                                              \
  } while (0)

// A fresh folder for the settings, the registry store and Qt's runtime
// files of one run; the caller removes it.
inline std::string MakeTestHome(const char* sName) {
  std::string Template = std::string("/tmp/") + sName + "-XXXXXX";
  std::string Root = mkdtemp(Template.data());
  setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", Root.c_str(), 1);
  setenv("KELVANE_REG_HKCU", (Root + "/HKCU.reg").c_str(), 1);
  return Root;
}
