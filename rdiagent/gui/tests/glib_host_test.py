"""A Python host that runs a GLib main loop (as a GTK debugger does) loads
the agent on a display: from a callback of its loop, and from a worker
while its loop runs. Every call returns, each load answers 150 first, and
every unload ends: a status window whose Qt waited for the loop's context
would hang the unload. Each way runs in a process of its own.
argv: the agent library [a way's name]. Exits 77 (skipped) without
PyQt's sibling for GLib, python3-gi."""
import ctypes
import os
import subprocess
import sys
import tempfile
import threading

import _ctypes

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

root = tempfile.mkdtemp(prefix="rdiagent-glib-")
env = dict(os.environ)
env.pop("QT_QPA_PLATFORM", None)  # the display's own platform
env["XDG_CONFIG_HOME"] = root
env["KELVANE_REG_HKCU"] = os.path.join(root, "HKCU.reg")
runtime = os.path.join(root, "runtime")
os.makedirs(runtime, mode=0o700)
env["XDG_RUNTIME_DIR"] = runtime
if not env.get("DISPLAY"):
    print("no display: run under xvfb-run")
    sys.exit(2)
failed = 0
for name in WAYS:
    # A bound against a hang only; the rounds end within seconds.
    try:
        code = subprocess.run([sys.executable, __file__, agent, name], env=env,
                              timeout=120).returncode
    except subprocess.TimeoutExpired:
        print("%s: never ended" % name)
        code = 9
    if code != 0:
        print("%s: ended with %d" % (name, code))
        failed = 1
sys.exit(failed)
