// The status thread as a host without Qt sees it: started, the sheet shown
// on the thread while the caller waits, stopped and joined; without a
// display no window and WinRDI_Config's sheet returns as after Cancel.
// Any Qt warning fails the run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>

#include "gui_runtime.h"
#include "gui_widgets.h"
#include "qt_warnings.h"

static int _Failures = 0;
#define CHECK(c)                                                                                   \
  do {                                                                                             \
    if (!(c)) {                                                                                    \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #c);                        \
      _Failures++;                                                                                 \
    }                                                                                              \
  } while (0)

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  char tmpl[] = "/tmp/rdiagent-thread-XXXXXX";
  std::string root = mkdtemp(tmpl);
  setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  setenv("KELVANE_REG_HKCU", (root + "/HKCU.reg").c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  qInstallMessageHandler(FailOnQtWarnings);
  if (strcmp(argv[1], "offscreen") == 0) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    GUI_StatusStart();
    CHECK(GUI_IsRunning());
    GUI_StatusStart(); // once only
    // The sheet runs on the status thread while this thread waits; a timer
    // there closes it once it is up.
    for (int i = 0; i < 2; i++) {
      QMetaObject::invokeMethod(
          qApp,
          [] {
            auto* pTimer = new QTimer(qApp);
            QObject::connect(pTimer, &QTimer::timeout, pTimer, [pTimer] {
              if (ConfigSheet* p = CONFIG_GetOpenSheet()) {
                p->reject();
                pTimer->deleteLater();
              }
            });
            pTimer->start(10);
          },
          Qt::QueuedConnection);
      CHECK(GUI_Config(0) == 1);
    }
    GUI_StatusStop();
    CHECK(!GUI_IsRunning());
    CHECK(QCoreApplication::instance() == nullptr);
  } else {
    unsetenv("QT_QPA_PLATFORM");
    CHECK(!GUI_HasDisplay());
    GUI_StatusStart();
    CHECK(!GUI_IsRunning());
    CHECK(GUI_Config(1) == 1);
    GUI_StatusStop();
  }
  std::filesystem::remove_all(root);
  return _Failures ? 1 : 0;
}
