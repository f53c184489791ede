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
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "gdbserver", "tests", "e2e"))
from server_harness import (ServerRun, free_port, peak_kb, realtime_folders,  # noqa: E402
                            tick_session)

SERVER, DRIVER, PROGRAMMER, FIRMWARE_DIR, PROFILES, GDB = sys.argv[1:7]
ROUNDS = int(sys.argv[7]) if len(sys.argv) > 7 else 3

BOUND_KB = 200 * 1024
BOUND_END_S = 1.5


def one_round():
    base = tempfile.mkdtemp(prefix="server_close_")
    try:
        state, work = realtime_folders(base, DRIVER, PROGRAMMER, PROFILES)
        port = free_port()
        server = ServerRun([SERVER, "-e", "-p", str(port)], work,
                           dict(os.environ, PRAVEL_SIM_DIR=state))
        if not server.listening.wait(120):
            server.proc.kill()
            server.proc.wait()
            sys.exit("the server did not listen:\n" + server.text())
        gdb = tick_session(GDB, port, os.path.join(FIRMWARE_DIR, "firmware_m4f.elf"))
        if "Breakpoint 1, tick" not in gdb.stdout:
            print(gdb.stdout)
        session_kb = peak_kb(server.proc.pid)
        begun = time.monotonic()
        server.proc.send_signal(signal.SIGTERM)
        _, status, usage = os.wait4(server.proc.pid, 0)
        took = time.monotonic() - begun
        server.proc.returncode = os.waitstatus_to_exitcode(status)
        server.reader.join(5)
        return session_kb, usage.ru_maxrss, took, server.proc.returncode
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
