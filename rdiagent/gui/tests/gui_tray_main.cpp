// The status window's tray icon in a real system tray (run under Xvfb with
// a tray program beside it): started minimised only the icon shows; the
// icon drawn in the tray follows the state (not connected, connected,
// probe error); a click on it shows the window; its menu opens on a right
// click, "&Always on Top" toggles the window's stacking and "&Open" shows
// the window. The screen with the open menu is kept as a PNG in the folder
// given. Any Qt warning fails the run.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMenu>
#include <QScreen>
#include <QTest>

#include <filesystem>
#include <functional>
#include <string>

#include "gui_widgets.h"
#include "qt_warnings.h"


// Events are processed until the condition holds; the bound is a hang guard.
static bool _WaitFor(const std::function<bool()>& f) {
  QElapsedTimer t;
  t.start();
  while (!f()) {
    if (t.elapsed() > 20000)
      return false;
    QTest::qWait(20);
  }
  return true;
}

// The tray's own rendering of our icon, read back from the screen.
static QImage _GrabTrayIcon(QSystemTrayIcon* pTray) {
  QRect r = pTray->geometry();
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, r.x(), r.y(), r.width(), r.height())
      .toImage();
}

static bool _Shows(const QImage& Image, QColor c) {
  for (int y = 0; y < Image.height(); y++)
    for (int x = 0; x < Image.width(); x++) {
      QColor p = Image.pixelColor(x, y);
      if (abs(p.red() - c.red()) < 12 && abs(p.green() - c.green()) < 12 &&
          abs(p.blue() - c.blue()) < 12)
        return true;
    }
  return false;
}

static QWidget* _TrayIconWidget(void) {
  for (QWidget* p : QApplication::topLevelWidgets())
    if (QByteArray(p->metaObject()->className()) == "QSystemTrayIconSys")
      return p;
  return nullptr;
}

// Opens the tray menu with a right click on the icon and clicks one item.
static void _ClickMenuItem(QWidget* pIcon, QMenu* pMenu, QAction* pAction, const QString& sDir,
                           const char* sShot) {
  QTest::mouseClick(pIcon, Qt::RightButton, {}, pIcon->rect().center());
  CHECK(_WaitFor([pMenu] { return pMenu->isVisible(); }));
  if (sShot) {
    QTest::qWait(100); // let the menu paint before the screen is read
    QImage Screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QString sFile = sDir + "/" + sShot + ".png";
    CHECK(Screen.save(sFile));
    printf("saved %s\n", qPrintable(sFile));
  }
  QTest::mouseClick(pMenu, Qt::LeftButton, {}, pMenu->actionGeometry(pAction).center());
  CHECK(_WaitFor([pMenu] { return !pMenu->isVisible(); }));
}

int main(int argc, char** argv) {
  if (argc != 2)
    return 2;
  QString sDir = argv[1];
  std::filesystem::create_directories(argv[1]);
  std::string root = MakeTestHome("rdiagent-tray");
  qInstallMessageHandler(FailOnQtWarnings);
  QApplication App(argc, argv);
  // The tray program starts beside us; wait until it owns the tray.
  CHECK(_WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
  {
    // No stored options: StartMinimized is 1, so only the icon shows.
    StatusWindow W;
    CHECK(W.Tray() != nullptr);
    if (W.Tray() == nullptr) {
      std::filesystem::remove_all(root);
      return 1;
    }
    CHECK(W.IsHiddenInTray());
    CHECK(!W.isVisible());
    CHECK(W.Tray()->isVisible());
    CHECK(_WaitFor([&W] { return W.Tray()->geometry().width() > 0; }));

    struct {
      U32 Connected, OpenFailed;
      int Icon;
      QColor Led;
    } aCase[] = {
        {0, 0, STATUS_ICON_NOT_CONNECTED, QColor(150, 150, 150)},
        {1, 0, STATUS_ICON_CONNECTED, QColor(0, 240, 0)},
        {1, 1, STATUS_ICON_ERROR, QColor(240, 0, 0)},
        {0, 0, STATUS_ICON_NOT_CONNECTED, QColor(150, 150, 150)},
    };
    for (const auto& c : aCase) {
      AGENT_Set(AGENT_State.Connected, c.Connected);
      AGENT_Set(AGENT_State.OpenFailed, c.OpenFailed);
      W.Tick();
      CHECK(W.TrayIconId() == c.Icon);
      bool Drawn = _WaitFor([&] { return _Shows(_GrabTrayIcon(W.Tray()), c.Led); });
      if (!Drawn)
        fprintf(stderr, "icon %d: its colour never showed in the tray\n", c.Icon);
      CHECK(Drawn);
    }

    QWidget* pIcon = _TrayIconWidget();
    CHECK(pIcon != nullptr);
    if (pIcon) {
      // A click on the icon shows the window.
      QTest::mouseClick(pIcon, Qt::LeftButton, {}, pIcon->rect().center());
      CHECK(_WaitFor([&W] { return W.isVisible(); }));
      CHECK(!W.IsHiddenInTray());
      W.HideToTray();
      CHECK(!W.isVisible());

      QList<QAction*> aAction = W.TrayMenu()->actions();
      CHECK(aAction.size() == 3);
      QAction* pOpen = aAction.value(0);
      QAction* pTop = aAction.value(2);
      CHECK(W.TrayMenu()->defaultAction() == pOpen);
      // "&Always on Top" toggles the option and the window's stacking.
      bool Before = W.Options().StayOnTop != 0;
      CHECK(pTop->isChecked() == Before);
      _ClickMenuItem(pIcon, W.TrayMenu(), pTop, sDir, "tray-menu-live");
      CHECK((W.Options().StayOnTop != 0) == !Before);
      CHECK(W.windowFlags().testFlag(Qt::WindowStaysOnTopHint) == !Before);
      CHECK(pTop->isChecked() == !Before);
      // "&Open" shows the window.
      _ClickMenuItem(pIcon, W.TrayMenu(), pOpen, sDir, nullptr);
      CHECK(_WaitFor([&W] { return W.isVisible(); }));
      CHECK(!W.IsHiddenInTray());
    }
    W.End();
  }
  std::filesystem::remove_all(root);
  return g_CheckFailures ? 1 : 0;
}
