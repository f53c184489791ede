/*
 * ondara: the sampling and graphing application's program.
 */
#include "main_window.h"
#include "widgets.h"

#include <QApplication>
#include "sys/sys.h"

int main(int argc, char** argv) {
  /* Before any thread, Qt's included: a file being replaced is not left
   * behind by the signal that ends the program. */
  SYS_TakeTerminationSignals();
  QApplication App(argc, argv);
  GUIUTIL_InitApplication();
  int r;
  {
    MainWindow Window(argc, argv);
    r = App.exec();
  }
  return r;
}
