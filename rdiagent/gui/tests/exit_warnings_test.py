"""The agent's host ends through exit() on a display: nothing of Qt
complains on the way out. The host "up" exits with the status window up
and drawn (a timer of the window's thread left running, the flush timer of
Qt's pixmap cache, was stopped from the exiting thread: "Timers cannot be
stopped from another thread"); the host "unload" lets the library go
before it exits, the window up or not by then; the host "worker" loads and
uses the library on a thread of its own and exits from its first thread
as the window has just come up (the window's first drawing made Qt data
that went at exit while the window drew). Run under xvfb-run; argv:
host, agent library, the stand-in's probe profile."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

host, agent, profile = sys.argv[1:4]
# What Qt says: "QObject::killTimer: ...", "QThread::...: ...".
qt_complaint = re.compile(r"^Q[A-Za-z]+::|another thread", re.M)
failed = False
for way in ("up", "unload", "worker"):
    root = tempfile.mkdtemp(prefix="rdiagent-exit-")
    try:
        state = os.path.join(root, "state")
        runtime = os.path.join(root, "runtime")
        os.makedirs(state)
        os.makedirs(runtime, mode=0o700)
        shutil.copy(profile, state)
        env = dict(os.environ, TROVIK_SIM_DIR=state, XDG_CONFIG_HOME=root,
                   XDG_RUNTIME_DIR=runtime, KELVANE_REG_HKCU=os.path.join(root, "HKCU.reg"))
        env.pop("QT_QPA_PLATFORM", None)
        # A hang guard only: a run ends within seconds.
        p = subprocess.run([host, agent, way], env=env, capture_output=True, text=True,
                           timeout=120)
        if p.returncode != 0 or qt_complaint.search(p.stderr):
            print("%s: exit code %d\n%s" % (way, p.returncode, p.stderr))
            failed = True
    finally:
        shutil.rmtree(root, ignore_errors=True)
sys.exit(1 if failed else 0)
