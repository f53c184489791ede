"""What the end-to-end runs of pravel-gdbserver over the simulated probe have
in common: the pass/fail lines, a free loopback port, the folders the server
and the simulator need, the server's output gathered while it runs, and its
peak resident size.

A script elsewhere in the tree imports it after putting this folder on
sys.path.
"""
import os
import shutil
import socket
import subprocess
import threading
import time

FAILURES = []

LISTENING_LINE = "Waiting for debugger connection"


def check(condition, what, context=""):
    print(("ok   " if condition else "FAIL ") + what)
    if not condition:
        if context:
            print("---- context ----\n" + context + "\n-----------------")
        FAILURES.append(what)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def peak_kb(pid):
    """The peak resident size (VmHWM) of a running process, -1 once it is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def server_folders(base, driver, programmer):
    """Under `base`: the simulator's state folder and the server's working
    folder, with `driver` where an installed server finds its driver
    (native/win_x86/) and the programming tool's folder `programmer` at the
    server's default place (../QuorraTessaroProgrammer/bin). Returns
    (state, work)."""
    state = os.path.join(base, "sim")
    work = os.path.join(base, "work")
    os.makedirs(state)
    os.makedirs(os.path.join(work, "native", "win_x86"))
    os.makedirs(os.path.join(base, "QuorraTessaroProgrammer"))
    os.symlink(driver, os.path.join(work, "native", "win_x86", "libPravelUSBDriver.so"))
    os.symlink(programmer, os.path.join(base, "QuorraTessaroProgrammer", "bin"))
    return state, work


def realtime_folders(base, driver, programmer, profiles):
    """server_folders with the default probe, its chip running in real time
    as scripts/sim-gdbserver runs it."""
    state, work = server_folders(base, driver, programmer)
    shutil.copy(os.path.join(profiles, "default.probe"), state)
    with open(os.path.join(state, "default.probe"), "a") as f:
        f.write("\npace = realtime\n")
    return state, work


def tick_session(gdb, port, elf):
    """A short gdb-multiarch session: a breakpoint on tick hit, a step, the
    counter read, a detach."""
    return subprocess.run(
        [gdb, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
         "-ex", "target remote 127.0.0.1:%d" % port, "-ex", "break tick",
         "-ex", "continue", "-ex", "next", "-ex", "print counter", "-ex", "detach", elf],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)


class ServerRun:
    """A server process whose output a reader thread gathers in `lines`;
    `listening` is set once the server waits for a debugger."""

    def __init__(self, args, cwd, env, **popen):
        self.proc = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, **popen)
        self.lines = []
        self.listening = threading.Event()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(line)
            if LISTENING_LINE in line:
                self.listening.set()

    def text(self):
        return "".join(list(self.lines))

    def wait_listening(self, timeout=180):
        """Whether the server listens; the wait ends early when the server
        does (its last output read first). `timeout` bounds only a hang."""
        end = time.monotonic() + timeout
        while not self.listening.is_set() and self.proc.poll() is None \
                and time.monotonic() < end:
            self.listening.wait(0.05)
        if not self.listening.is_set() and self.proc.poll() is not None:
            self.reader.join(2)
        return self.listening.is_set()
