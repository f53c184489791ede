/*
 * ondara: the sampling and graphing application's program.
 */
#include "main_window.h"
#include "widgets.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  GUIUTIL_InitApplication();
  int r;
  {
    MainWindow Window(argc, argv);
    r = App.exec();
  }
  return r;
}
