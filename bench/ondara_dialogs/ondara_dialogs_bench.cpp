// Symbol selection on a firmware of many globals: the time until the dialog
// shows, and per filter keystroke. Prints figures; not a test.
//
//   ondara_dialogs_bench ELF [KEYS [VARIABLE]]
//
// KEYS are typed into the filter one by one (default "g1234"); VARIABLE,
// when given, is expanded in the dialog before the first.
#include "gui_headless.h"
#include "symbol_selection.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string.h>

static long _PeakMiB(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

/* What the process holds now, as the peak only grows. */
static long _ResidentMiB(void) {
  long Pages = 0, Resident = 0;
  FILE* f = fopen("/proc/self/statm", "r");
  if (f) {
    if (fscanf(f, "%ld %ld", &Pages, &Resident) != 2) {
      Resident = 0;
    }
    fclose(f);
  }
  return Resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

static double _Ms(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: ondara_dialogs_bench <elf>\n");
    return 2;
  }
  QApplication App(argc, argv);
  GUI_HEADLESS_Install();
  auto t0 = std::chrono::steady_clock::now();
  if (APP_ParseELF(argv[1], 0) != 0) {
    fprintf(stderr, "cannot parse %s\n", argv[1]);
    return 1;
  }
  printf("parse: %.0f ms, peak %ld MiB\n", _Ms(t0), _PeakMiB());
  t0 = std::chrono::steady_clock::now();
  SymbolSelection* d = new SymbolSelection(nullptr);
  d->show();
  QApplication::processEvents();
  printf("dialog shown: %.0f ms (aim under 2000), peak %ld MiB\n", _Ms(t0), _PeakMiB());
  const char* keys = argc > 2 ? argv[2] : "g1234";
  if (argc > 3) {
    SYMBOL_NODE* pOpen = nullptr;
    for (SYMBOL_NODE* f = APP_GetTreeRoot(); f && !pOpen; f = f->pNextSibling) {
      for (SYMBOL_NODE* v = f->pFirstChild; v && !pOpen; v = v->pNextSibling) {
        pOpen = strcmp(v->acName, argv[3]) == 0 ? v : nullptr;
      }
    }
    if (pOpen == nullptr || d->GetItem(pOpen) == nullptr) {
      fprintf(stderr, "no variable %s\n", argv[3]);
      return 1;
    }
    t0 = std::chrono::steady_clock::now();
    d->GetItem(pOpen)->setExpanded(true);
    QApplication::processEvents();
    printf("%s opened: %.0f ms, %zu rows\n", argv[3], _Ms(t0), d->GetNumRows());
  }
  QString s;
  double worst = 0;
  bool Filled = false;
  for (const char* k = keys; *k; k++) {
    s += QChar(*k);
    t0 = std::chrono::steady_clock::now();
    d->GetFilter()->setText(s);
    QApplication::processEvents();
    double ms = _Ms(t0);
    worst = ms > worst ? ms : worst;
    printf("filter \"%s\": %.1f ms, %zu rows, resident %ld MiB, peak %ld MiB\n",
           s.toLatin1().constData(), ms, d->GetNumRows(), _ResidentMiB(), _PeakMiB());
    if (!d->GetStatus()->isHidden()) {
      Filled = true;
      printf("  status: %s\n", d->GetStatus()->text().toLocal8Bit().constData());
    }
  }
  t0 = std::chrono::steady_clock::now();
  d->GetFilter()->clear();
  QApplication::processEvents();
  printf("filter cleared: %.1f ms\n", _Ms(t0));
  // A keystroke that fills the list to its bound makes that many rows;
  // one that matches a few hundred makes a few hundred.
  printf("worst keystroke: %.1f ms (aim under %d), peak %ld MiB\n", worst,
         Filled ? 2000 : 100, _PeakMiB());
  // Expand-all (the '*' key) on the first file row: the dialog's row bound
  // ends it on a tree that branches.
  QTreeWidget* pTree = d->GetTree();
  if (pTree->topLevelItemCount() > 0) {
    pTree->setCurrentItem(pTree->topLevelItem(0));
    t0 = std::chrono::steady_clock::now();
    QTest::keyClick(pTree, Qt::Key_Asterisk);
    QApplication::processEvents();
    printf("expand-all: %.0f ms, %zu rows, peak %ld MiB (aim under 600); %s\n", _Ms(t0),
           d->GetNumRows(), _PeakMiB(), d->GetStatus()->text().toLocal8Bit().constData());
  }
  delete d;
  APP_ClearVariables();
  return 0;
}
