/*
 * The status thread.
 */
#include "gui_runtime.h"

#include <stdlib.h>

#include <QApplication>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "gui_widgets.h"

static std::mutex _Lock;
static std::condition_variable _Ready;
static std::thread _Thread;
static bool _Started = false;
static QPointer<StatusWindow> _pWindow;
static QApplication* _pOwnApp = nullptr;

int GUI_HasDisplay(void) {
  for (const char* s : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* v = getenv(s);
    if (v && *v)
      return 1;
  }
  return 0;
}

static void _ThreadProc(void) {
  static int argc = 1;
  static char acName[] = "TrovikRDI";
  static char* argv[] = {acName, nullptr};
  {
    QApplication App(argc, argv);
    App.setQuitOnLastWindowClosed(false);
    StatusWindow* pWindow = new StatusWindow;
    {
      std::lock_guard<std::mutex> g(_Lock);
      _pOwnApp = &App;
      _pWindow = pWindow;
    }
    _Ready.notify_all();
    App.exec();
    {
      std::lock_guard<std::mutex> g(_Lock);
      _pWindow = nullptr;
      _pOwnApp = nullptr;
    }
    delete pWindow;
  }
  _Ready.notify_all();
}

void GUI_StatusStart(void) {
  std::unique_lock<std::mutex> g(_Lock);
  if (_Started || !GUI_HasDisplay())
    return;
  _Started = true;
  if (QCoreApplication::instance()) {
    // The host runs Qt: the window lives on the host's GUI thread.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] {
      std::lock_guard<std::mutex> g2(_Lock);
      _pWindow = new StatusWindow;
    });
    return;
  }
  _Thread = std::thread(_ThreadProc);
  // Hang guard only: the window comes up within a moment.
  _Ready.wait_for(g, std::chrono::seconds(30), [] { return _pWindow != nullptr; });
}

void GUI_StatusStop(void) {
  std::thread Thread;
  {
    std::lock_guard<std::mutex> g(_Lock);
    if (!_Started)
      return;
    _Started = false;
    if (_pOwnApp && _pWindow) {
      QPointer<StatusWindow> p = _pWindow;
      QApplication* pApp = _pOwnApp;
      QMetaObject::invokeMethod(pApp, [p, pApp] {
        if (p)
          p->End();
        pApp->quit();
      });
    } else if (_pWindow) {
      QPointer<StatusWindow> p = _pWindow;
      QMetaObject::invokeMethod(QCoreApplication::instance(), [p] { delete p.data(); });
    }
    Thread = std::move(_Thread);
  }
  // The library's code must stay mapped while the thread runs: wait for it.
  if (Thread.joinable())
    Thread.join();
}

int GUI_IsRunning(void) {
  std::lock_guard<std::mutex> g(_Lock);
  return _pWindow != nullptr;
}

int GUI_Config(int OpenProbe) {
  QObject* pTarget;
  bool OwnThread;
  {
    std::lock_guard<std::mutex> g(_Lock);
    pTarget = _pWindow.data();
    OwnThread = _Thread.joinable() && _Thread.get_id() == std::this_thread::get_id();
  }
  if (pTarget == nullptr)
    return 1; // no windows: as after Cancel
  // A thread of the host's that Qt has never seen is not asked for its
  // QThread: Qt would keep a record of it for good.
  if (OwnThread || (!_Thread.joinable() && QThread::currentThread() == pTarget->thread()))
    return CONFIG_Show(nullptr, OpenProbe) ? 1 : 0;
  std::mutex Lock;
  std::condition_variable Done;
  bool IsDone = false;
  int r = 1;
  QMetaObject::invokeMethod(
      pTarget,
      [&] {
        int v = CONFIG_Show(nullptr, OpenProbe) ? 1 : 0;
        std::lock_guard<std::mutex> g(Lock);
        r = v;
        IsDone = true;
        Done.notify_all();
      },
      Qt::QueuedConnection);
  std::unique_lock<std::mutex> g(Lock);
  Done.wait(g, [&] { return IsDone; });
  return r;
}
