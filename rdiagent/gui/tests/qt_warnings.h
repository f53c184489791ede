// Qt warnings fail the test programs instead of being swallowed.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <QString>
#include <QtGlobal>

inline void FailOnQtWarnings(QtMsgType Type, const QMessageLogContext&, const QString& s) {
  fprintf(stderr, "Qt: %s\n", qPrintable(s));
  // The offscreen platform cannot raise a window or pass on size hints; it
  // says so, and that is no fault of ours.
  if (s.startsWith("This plugin does not support "))
    return;
  if (Type != QtDebugMsg && Type != QtInfoMsg)
    abort();
}
