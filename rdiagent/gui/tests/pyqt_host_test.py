"""A Python host that runs Qt (PyQt6) loads the agent on a worker thread,
reads its RDI level, sets it to 151, lets the library go and goes on
loading libraries as imports do, twenty rounds, while the GUI thread runs
timers that want the interpreter's lock. Every round ends, and each load
answers 150 first. A second run has the GUI thread join the worker that
unloads, a third lets the worker unload after the event loop has ended.
argv: the agent library. Exits 77 (skipped) without PyQt6."""
import ctypes
import os
import sys
import tempfile
import threading
import time

try:
    import _bz2
    import _ctypes
    import importlib.machinery
    import importlib.util
    from PyQt6.QtCore import QTimer
    from PyQt6.QtWidgets import QApplication
except ImportError:
    print("PyQt6 is not installed: skipped")
    sys.exit(77)

agent = sys.argv[1]
_bz2_path = _bz2.__file__
root = tempfile.mkdtemp(prefix="rdiagent-pyqt-")
os.environ["XDG_CONFIG_HOME"] = root
os.environ["KELVANE_REG_HKCU"] = os.path.join(root, "HKCU.reg")
os.environ.setdefault("QT_QPA_PLATFORM", "offscreen")
runtime = os.path.join(root, "runtime")
os.makedirs(runtime, mode=0o700)
os.environ["XDG_RUNTIME_DIR"] = runtime

# A bound on the whole run: a hung round never ends otherwise. It is no
# timing of the rounds, which end within seconds.
BOUND_S = 120


def watchdog():
    time.sleep(BOUND_S)
    sys.stderr.write("never ended: a round hung\n")
    sys.stderr.flush()
    os._exit(3)


threading.Thread(target=watchdog, daemon=True).start()

app = QApplication([sys.argv[0]])
answers = []


def one_round(between=None):
    lib = ctypes.CDLL(agent)
    first = lib.WinRDI_GetVersion()
    lib.WinRDI_SetVersion(151)
    after = lib.WinRDI_GetVersion()
    if between:
        between()
    handle = lib._handle
    del lib
    _ctypes.dlclose(handle)
    # Imports go on loading libraries, the interpreter's lock held.
    import_extension()
    answers.append((first, after))


EXTENSION = importlib.machinery.EXTENSION_SUFFIXES[0]
imports = [0]


def import_extension():
    """Loads an extension module's library as an import does; under a new
    name each time, so the loader is asked again (the module's init is not
    found under that name, which is all the same here)."""
    imports[0] += 1
    path = os.path.join(os.path.dirname(_bz2_path), "_bz2" + EXTENSION)
    found = importlib.util.spec_from_file_location("_bz2_%d" % imports[0], path)
    try:
        importlib.util.module_from_spec(found)
    except ImportError:
        pass


def timers_while(worker):
    ticks = [0]

    def tick():
        ticks[0] += 1
        if not worker.is_alive():
            app.quit()

    t = QTimer()
    t.timeout.connect(tick)
    t.start(1)
    worker.start()
    app.exec()
    t.stop()
    worker.join()
    return ticks[0]


def rounds_on_worker():
    worker = threading.Thread(target=lambda: [one_round() for _ in range(20)])
    timers_while(worker)


def gui_waits(join_from_loop):
    for _ in range(20):
        loaded = threading.Event()
        unload = threading.Event()

        def between():
            loaded.set()
            unload.wait()

        worker = threading.Thread(target=one_round, args=(between,))
        worker.start()

        def when_loaded():
            if loaded.is_set():
                app.quit()

        t = QTimer()
        t.timeout.connect(when_loaded)
        t.start(1)
        app.exec()  # whatever the load queued for this thread has run
        t.stop()
        if join_from_loop:
            QTimer.singleShot(0, lambda: (unload.set(), worker.join(), app.quit()))
            app.exec()
        else:
            unload.set()  # the loop has ended
            worker.join()


for name, run in (("worker while timers run", rounds_on_worker),
                  ("GUI thread joins the worker", lambda: gui_waits(True)),
                  ("unload after the loop ended", lambda: gui_waits(False))):
    answers.clear()
    run()
    if len(answers) != 20 or any(a != (150, 151) for a in answers):
        print("%s: rounds answered %s" % (name, answers))
        sys.exit(1)
sys.exit(0)
