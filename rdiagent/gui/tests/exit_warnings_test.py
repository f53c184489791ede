"""The agent's host ends through exit() with the status window up on a
display: nothing of Qt complains on the way out (a timer of the window's
thread stopped from the exiting thread printed "Timers cannot be stopped
from another thread"). Run under xvfb-run; argv: host, agent library,
the stand-in's probe profile."""
import os
import shutil
import subprocess
import sys
import tempfile

host, agent, profile = sys.argv[1:4]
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
    failed = False
    for run in range(4):
        # A hang guard only: a run ends within seconds.
        p = subprocess.run([host, agent, "2"], env=env, capture_output=True, text=True,
                           timeout=120)
        if p.returncode != 0 or "cannot be stopped from another thread" in p.stderr:
            print("run %d: exit code %d\n%s" % (run, p.returncode, p.stderr))
            failed = True
    sys.exit(1 if failed else 0)
finally:
    shutil.rmtree(root, ignore_errors=True)
