/*
 * ondara: the sampling and graphing application's program.
 */
#include "main_window.h"

#include <QApplication>
#include <QFont>

int main(int argc, char** argv) {
  QApplication App(argc, argv);
  QFont Font = QApplication::font();
  Font.setPointSize(8);
  QApplication::setFont(Font, "QWidget");
  int r;
  {
    MainWindow Window(argc, argv);
    r = App.exec();
  }
  return r;
}
