"""A Python host that runs a GLib main loop (as a GTK debugger does) loads
the agent on a display before its loop runs, from a callback of the loop,
or from a worker while the loop runs, and lets it go from a callback of the
loop or from a worker, twenty rounds each way. Every call returns, each
load answers 150 first, every unload ends, and every load brings the
status window up (its process, a child of the host's). The host's callbacks, among them a timer that
ticks through every round, run only on the host's own threads: the window's
event loop shares nothing with the host's. Each way runs in a process of
its own.
argv: the agent library [a way's name]. Exits 77 (skipped) without
PyQt's sibling for GLib, python3-gi."""
import ctypes
import itertools
import os
import sys
import threading

import _ctypes

import separate_ways

try:
    from gi.repository import GLib
except ImportError:
    print("python3-gi is not installed: skipped")
    sys.exit(77)

agent = sys.argv[1]
ROUNDS = 20


def qt_threads():
    """The host's own threads of Qt's connection to a display: none, as
    the agent's window runs in a process of its own."""
    n = 0
    for tid in os.listdir("/proc/self/task"):
        try:
            with open("/proc/self/task/%s/comm" % tid) as f:
                n += f.read().strip() == "QXcbEventQueue"
        except OSError:
            pass  # a thread that ended meanwhile
    return n


class Host:
    def __init__(self):
        self.loop = GLib.MainLoop()
        self.answers = []
        self.windows = []
        self.host_threads = {threading.get_ident()}
        self.callback_threads = set()
        self.failure = None
        GLib.timeout_add(1, self.callback(lambda: True))

    def callback(self, f):
        """f as a callback of the loop, noting the thread it runs on."""
        def run(*args):
            self.callback_threads.add(threading.get_ident())
            try:
                return f(*args)
            except Exception as e:  # a failure ends the loop, not the process
                self.failure = "%r" % e
                self.loop.quit()
                return False
        return run

    def worker(self, f):
        def run():
            try:
                f()
            except Exception as e:  # a failure ends the loop, not the process
                self.failure = "%r" % e
                GLib.idle_add(self.loop.quit)
        t = threading.Thread(target=run)
        t.start()
        self.host_threads.add(t.ident)

    def load(self):
        lib = ctypes.CDLL(agent)
        self.answers.append(lib.WinRDI_GetVersion())
        self.windows.append(1 if separate_ways.window_process() else 0)
        self.windows[-1] += 10 * qt_threads()
        lib.WinRDI_SetVersion(151)
        return lib

    def unload_and_quit(self, lib):
        handle = lib._handle
        del lib
        _ctypes.dlclose(handle)
        GLib.idle_add(self.callback(self.loop.quit))
        return False

    def run(self, start):
        """Runs the loop, start called from its first callback, until a
        round quits it."""
        GLib.idle_add(self.callback(lambda: start() and False))
        self.loop.run()


def way(load_at, unload_from):
    """A host that loads at load_at ("before", "callback", "worker") and
    lets go from unload_from ("callback", "worker"), a round each run of
    its loop."""
    host = Host()

    def let_go(lib):
        if unload_from == "callback":
            GLib.idle_add(host.callback(lambda: host.unload_and_quit(lib)))
        else:
            host.worker(lambda: host.unload_and_quit(lib))

    for _ in range(ROUNDS):
        if load_at == "before":
            lib = host.load()
            host.run(lambda lib=lib: let_go(lib))
            del lib
        elif load_at == "callback":
            host.run(lambda: let_go(host.load()))
        else:
            host.run(lambda: host.worker(lambda: let_go(host.load())))
        if host.failure:
            break
    return host


WAYS = {"%s load, %s unload" % pair: pair
        for pair in itertools.product(["before", "callback", "worker"], ["callback", "worker"])}

if len(sys.argv) > 2:
    host = way(*WAYS[sys.argv[2]])
    failed = False
    for what, bad in [
        ("a callback failed: %s" % host.failure, host.failure),
        ("the loads answered %s" % host.answers, host.answers != [150] * ROUNDS),
        ("the loads' windows (1 each, in a process of its own): %s" % host.windows,
         host.windows != [1] * len(host.answers)),
        ("callbacks ran on threads of the agent's",
         not host.callback_threads <= host.host_threads),
    ]:
        if bad:
            print("%s: %s" % (sys.argv[2], what))
            failed = True
    sys.exit(1 if failed else 0)

sys.exit(separate_ways.run_each(__file__, agent, list(WAYS), 240))
