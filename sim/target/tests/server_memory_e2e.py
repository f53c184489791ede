#!/usr/bin/python3
"""pravel-gdbserver over the stand-in probe and simulated chip: through a
GDB session and its end on SIGTERM (which closes the chip) the server's
resident memory stays below 200 MB, as the kernel accounts for the ended
process.

    server_memory_e2e.py SERVER DRIVER PROGRAMMER FIRMWARE_DIR PROFILES GDB

The server runs on a free loopback port over a fresh simulator state in a
temporary folder (removed at the end), the chip in real time.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVER, DRIVER, PROGRAMMER, FIRMWARE_DIR, PROFILES, GDB = sys.argv[1:7]
BOUND_KB = 200 * 1024
FAILURES = []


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
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def main():
    base = tempfile.mkdtemp(prefix="server_memory_")
    server = None
    try:
        state = os.path.join(base, "sim")
        work = os.path.join(base, "work")
        os.makedirs(state)
        os.makedirs(os.path.join(work, "native", "win_x86"))
        os.makedirs(os.path.join(base, "QuorraTessaroProgrammer"))
        os.symlink(DRIVER, os.path.join(work, "native", "win_x86", "libPravelUSBDriver.so"))
        os.symlink(PROGRAMMER, os.path.join(base, "QuorraTessaroProgrammer", "bin"))
        shutil.copy(os.path.join(PROFILES, "default.probe"), state)
        with open(os.path.join(state, "default.probe"), "a") as f:
            f.write("\npace = realtime\n")
        port = free_port()
        server = subprocess.Popen([SERVER, "-p", str(port)], cwd=work,
                                  env=dict(os.environ, PRAVEL_SIM_DIR=state),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        output = []
        listening = threading.Event()

        def read():
            for line in server.stdout:
                output.append(line)
                if "Waiting for debugger connection" in line:
                    listening.set()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        # Bounded only against a hang: whichever comes first, the line or
        # the server's end.
        end = time.monotonic() + 180
        while not listening.is_set() and server.poll() is None and time.monotonic() < end:
            listening.wait(0.05)
        check(listening.is_set(), "server listens", "".join(output))
        if not listening.is_set():
            return 1
        elf = os.path.join(FIRMWARE_DIR, "firmware_m4f.elf")
        gdb = subprocess.run(
            [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
             "-ex", "target remote 127.0.0.1:%d" % port, "-ex", "break tick",
             "-ex", "continue", "-ex", "next", "-ex", "print counter", "-ex", "detach", elf],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)
        check("Breakpoint 1, tick" in gdb.stdout, "the session stops at tick", gdb.stdout)
        session_kb = peak_kb(server.pid)
        check(0 <= session_kb < BOUND_KB,
              "below %d MB during the session (%d kB)" % (BOUND_KB // 1024, session_kb))
        server.send_signal(signal.SIGTERM)
        _, status, usage = os.wait4(server.pid, 0)
        server.returncode = os.waitstatus_to_exitcode(status)
        reader.join(5)
        check(server.returncode == 0, "the server ends with status 0 (%d)" % server.returncode,
              "".join(output))
        check(usage.ru_maxrss < BOUND_KB,
              "below %d MB over its whole life, the end included (%d kB)"
              % (BOUND_KB // 1024, usage.ru_maxrss))
    finally:
        if server is not None and server.returncode is None:
            server.kill()
            server.wait()
        shutil.rmtree(base, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
