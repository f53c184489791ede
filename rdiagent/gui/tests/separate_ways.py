"""For the host scripts: runs a script once for each of its ways, each in a
process of its own (only the first load of the agent in a process has a
status window), on the display the script runs under, with the settings
of a scratch folder. Names each way that fails and returns 1 if any did."""
import os
import subprocess
import sys
import tempfile


def scratch_env(prefix):
    """A scratch folder and the environment that puts the agent's settings,
    the registry store and Qt's runtime files there, on the display's own
    platform: (folder, environment)."""
    root = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ)
    env.pop("QT_QPA_PLATFORM", None)  # the display's own platform
    env["XDG_CONFIG_HOME"] = root
    env["KELVANE_REG_HKCU"] = os.path.join(root, "HKCU.reg")
    runtime = os.path.join(root, "runtime")
    os.makedirs(runtime, mode=0o700)
    env["XDG_RUNTIME_DIR"] = runtime
    return root, env


def run_each(script, agent, names, bound_s):
    if not os.environ.get("DISPLAY"):
        print("no display: run under xvfb-run")
        return 2
    root, env = scratch_env("rdiagent-host-")
    failed = 0
    for name in names:
        # A bound against a hang only; a way ends within seconds.
        try:
            code = subprocess.run([sys.executable, script, agent, name], env=env,
                                  timeout=bound_s).returncode
        except subprocess.TimeoutExpired:
            print("%s: never ended" % name)
            code = 9
        if code != 0:
            print("%s: ended with %d" % (name, code))
            failed = 1
    return failed
