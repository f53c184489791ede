"""A Python host that runs a GLib main loop (as a GTK debugger does) loads
the agent on a display: from a callback of its loop, and from a worker
while its loop runs. Every call returns, each load answers 150 first, and
every unload ends: a status window whose Qt waited for the loop's context
would hang the unload. Each way runs in a process of its own.
argv: the agent library [a way's name]. Exits 77 (skipped) without
PyQt's sibling for GLib, python3-gi."""
import ctypes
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
ROUNDS = 3


def one_round(answers):
    lib = ctypes.CDLL(agent)
    answers.append(lib.WinRDI_GetVersion())
    lib.WinRDI_SetVersion(151)
    return lib


def unload(lib):
    handle = lib._handle
    del lib
    _ctypes.dlclose(handle)


def from_callbacks():
    """Each round loads in an idle callback and lets go in a later one."""
    loop = GLib.MainLoop()
    answers = []
    left = [ROUNDS]

    def load():
        lib = one_round(answers)
        GLib.idle_add(lambda: let_go(lib))
        return False

    def let_go(lib):
        unload(lib)
        left[0] -= 1
        if left[0]:
            GLib.idle_add(load)
        else:
            loop.quit()
        return False

    GLib.idle_add(load)
    loop.run()
    return answers


def from_worker():
    """A worker loads, calls and lets go while the main loop runs."""
    loop = GLib.MainLoop()
    answers = []

    def work():
        for _ in range(ROUNDS):
            unload(one_round(answers))
        GLib.idle_add(loop.quit)

    GLib.idle_add(lambda: threading.Thread(target=work).start() and False)
    loop.run()
    return answers


WAYS = {"from the loop's callbacks": from_callbacks, "from a worker": from_worker}

if len(sys.argv) > 2:
    answers = WAYS[sys.argv[2]]()
    if answers != [150] * ROUNDS:
        print("%s: the loads answered %s" % (sys.argv[2], answers))
        sys.exit(1)
    sys.exit(0)

sys.exit(separate_ways.run_each(__file__, agent, list(WAYS), 120))
