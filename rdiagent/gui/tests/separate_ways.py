"""For the host scripts: runs a script once for each of its ways, each in a
process of its own, on the display the script runs under, with the settings
of a scratch folder. Names each way that fails and returns 1 if any did.
Also finds the agent's window process."""
import os
import subprocess
import sys
import tempfile
import time


def _children():
    """The children of this process, not yet reaped: (pid, program, state,
    its threads' names) each."""
    me = os.getpid()
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            comm = stat[stat.index("(") + 1:stat.rindex(")")]
            state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
            if int(ppid) != me:
                continue
            threads = []
            for tid in os.listdir("/proc/%s/task" % name):
                with open("/proc/%s/task/%s/comm" % (name, tid)) as f:
                    threads.append(f.read().strip())
            yield int(name), comm, state, threads
        except (OSError, ValueError):
            pass  # a process that ended meanwhile


def _window_child():
    """The agent's window process: a child of this process that runs
    TrovikRDIWindow, not yet ended, with Qt's thread for its connection to
    the display (QXcbEventQueue) running; its pid, or None."""
    for pid, comm, state, threads in _children():
        if comm == "TrovikRDIWindow" and state != "Z" and "QXcbEventQueue" in threads:
            return pid
    return None


def what_was_seen():
    """What a failed wait for the window saw: the children of this process,
    their program, state and threads' names."""
    seen = ["%d %s %s threads %s" % (pid, comm, state, ",".join(threads))
            for pid, comm, state, threads in _children()]
    return "; ".join(seen) if seen else "no child"


def window_process(bound_s=60):
    """Waits until the agent's window process is up on the display: its
    pid, or None when none came up within the bound (a guard against a hang
    only; a window comes up within a second or so)."""
    end = time.monotonic() + bound_s
    while time.monotonic() < end:
        pid = _window_child()
        if pid:
            return pid
        time.sleep(0.005)
    return None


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
