"""A Python host without Qt, on a display, loads the agent, reads its RDI
level, sets it to 151 and lets the library go, twenty rounds at once after
each other: each load answers 150 first and brings its status window up
(the window process, a child of the host's). Each way of doing it runs in
a process of its own:
all on the main thread; loaded and called on a worker, let go on the main
thread; first called from a worker while the main thread, which loaded
it, lets go once the worker is done; first called by four workers at
once. A last way keeps the library a worker loaded and leaves through
exit() as its window has just come up and draws itself for the first
time: the process ends with code 0.
argv: the agent library [a way's name, run in this process]."""
import ctypes
import os
import sys
import threading

import _ctypes

import separate_ways

agent = sys.argv[1]


def threads():
    return len(os.listdir("/proc/self/task"))


def load():
    return ctypes.CDLL(agent)


def unload(lib):
    handle = lib._handle
    del lib
    _ctypes.dlclose(handle)


def on_worker(f):
    out = []
    t = threading.Thread(target=lambda: out.append(f()))
    t.start()
    t.join()
    return out[0]


def round_main():
    lib = load()
    first = lib.WinRDI_GetVersion()
    lib.WinRDI_SetVersion(151)
    return lib, first


def round_worker():
    return on_worker(round_main)


def round_loaded_here_called_there():
    lib = load()
    first = on_worker(lambda: lib.WinRDI_GetVersion())
    on_worker(lambda: lib.WinRDI_SetVersion(151))
    return lib, first


EXIT_WAY = "exit with the library a worker loaded"
def round_first_calls_at_once():
    lib = load()
    out = []
    workers = [threading.Thread(target=lambda: out.append(lib.WinRDI_GetVersion()))
               for _ in range(4)]
    for t in workers:
        t.start()
    for t in workers:
        t.join()
    lib.WinRDI_SetVersion(151)
    return lib, out[0] if len(set(out)) == 1 else out


WAYS = {
    "main thread": round_main,
    "worker, let go on the main thread": round_worker,
    "loaded here, called from a worker": round_loaded_here_called_there,
    "four workers make the first call at once": round_first_calls_at_once,
}


def exit_loaded_from_worker():
    kept = []
    before = threads()
    on_worker(lambda: kept.append(load()) or kept[0].WinRDI_GetVersion())
    if threads() <= before:
        print("no status thread")
        return 3
    sys.exit(0)


def run_way(name):
    if name == EXIT_WAY:
        return exit_loaded_from_worker()
    before = threads()
    answers = []
    for i in range(20):
        lib, first = WAYS[name]()
        if threads() <= before or separate_ways.window_process() is None:
            print("%s: no status window in load %d (threads %d, %d before; children: %s)"
                  % (name, i + 1, threads(), before, separate_ways.what_was_seen()))
            return 3
        answers.append(first)
        unload(lib)
    if any(a != 150 for a in answers):
        print("%s: the loads answered %s" % (name, answers))
        return 1
    return 0


if len(sys.argv) > 2:
    sys.exit(run_way(sys.argv[2]))

sys.exit(separate_ways.run_each(__file__, agent, list(WAYS) + [EXIT_WAY], 300))
