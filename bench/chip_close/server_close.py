#!/usr/bin/python3
"""pravel-gdbserver on the simulated probe: its memory during one GDB
session and when it ends on SIGTERM, and how long the end takes.

    server_close.py SERVER DRIVER PROGRAMMER FIRMWARE_DIR PROFILES GDB [ROUNDS]

Each round starts the server on a free loopback port over a fresh simulator
state (the chip in real time, as scripts/sim-gdbserver runs it), runs a short
gdb-multiarch session (a breakpoint on tick hit, a step, counter read, a
detach), reads the server's peak resident size (VmHWM) before the signal,
sends SIGTERM and waits for it: the peak over the whole life comes from the
kernel's account of the ended process (wait4). Prints the figures; exits 1
when a round passed the bounds (200 MB at the end, 200 MB during the
session, 1.5 s from the signal to the end).
"""
import os
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SERVER, DRIVER, PROGRAMMER, FIRMWARE_DIR, PROFILES, GDB = sys.argv[1:7]
ROUNDS = int(sys.argv[7]) if len(sys.argv) > 7 else 3

BOUND_KB = 200 * 1024
BOUND_END_S = 1.5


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


def one_round():
    base = tempfile.mkdtemp(prefix="server_close_")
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
        env = dict(os.environ, PRAVEL_SIM_DIR=state)
        server = subprocess.Popen([SERVER, "-p", str(port)], cwd=work, env=env,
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
        if not listening.wait(120):
            server.kill()
            server.wait()
            sys.exit("the server did not listen:\n" + "".join(output))
        elf = os.path.join(FIRMWARE_DIR, "firmware_m4f.elf")
        gdb = subprocess.run(
            [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
             "-ex", "target remote 127.0.0.1:%d" % port, "-ex", "break tick",
             "-ex", "continue", "-ex", "next", "-ex", "print counter", "-ex", "detach", elf],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=180)
        if "Breakpoint 1, tick" not in gdb.stdout:
            print(gdb.stdout)
        session_kb = peak_kb(server.pid)
        begun = time.monotonic()
        server.send_signal(signal.SIGTERM)
        _, status, usage = os.wait4(server.pid, 0)
        took = time.monotonic() - begun
        server.returncode = os.waitstatus_to_exitcode(status)
        reader.join(5)
        return session_kb, usage.ru_maxrss, took, server.returncode
    finally:
        shutil.rmtree(base, ignore_errors=True)


def main():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    failed = False
    print("round  session peak  peak at the end  SIGTERM to end  status")
    for r in range(ROUNDS):
        session_kb, end_kb, took, code = one_round()
        over = session_kb > BOUND_KB or end_kb > BOUND_KB or took > BOUND_END_S or code != 0
        failed = failed or over
        print("%5d  %9.1f MB  %12.1f MB  %12.2f s  %6d%s" %
              (r + 1, session_kb / 1024.0, end_kb / 1024.0, took, code,
               "  over a bound" if over else ""))
    print("bounds: %d MB during the session and at the end, %.1f s from SIGTERM to the end"
          % (BOUND_KB // 1024, BOUND_END_S))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
