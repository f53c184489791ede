#!/usr/bin/python3
"""pravel-gdbserver over the stand-in probe and simulated chip: through a
GDB session and its end on SIGTERM (which closes the chip) the server's
resident memory stays below 200 MB, as the kernel accounts for the ended
process.

    server_memory_e2e.py SERVER DRIVER PROGRAMMER FIRMWARE_DIR PROFILES GDB

The server runs persistent (so that it is still there for the SIGTERM
after GDB detaches) on a free loopback port over a fresh simulator state in a
temporary folder (removed at the end), the chip in real time.
"""
import os
import shutil
import signal
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "gdbserver", "tests", "e2e"))
from server_harness import (FAILURES, ServerRun, check, free_port, peak_kb,  # noqa: E402
                            realtime_folders, tick_session)

SERVER, DRIVER, PROGRAMMER, FIRMWARE_DIR, PROFILES, GDB = sys.argv[1:7]
BOUND_KB = 200 * 1024


def main():
    base = tempfile.mkdtemp(prefix="server_memory_")
    server = None
    try:
        state, work = realtime_folders(base, DRIVER, PROGRAMMER, PROFILES)
        port = free_port()
        server = ServerRun([SERVER, "-e", "-p", str(port)], work,
                           dict(os.environ, PRAVEL_SIM_DIR=state))
        check(server.wait_listening(180), "server listens", server.text())
        if not server.listening.is_set():
            return 1
        gdb = tick_session(GDB, port, os.path.join(FIRMWARE_DIR, "firmware_m4f.elf"))
        check("Breakpoint 1, tick" in gdb.stdout, "the session stops at tick", gdb.stdout)
        session_kb = peak_kb(server.proc.pid)
        check(0 <= session_kb < BOUND_KB,
              "below %d MB during the session (%d kB)" % (BOUND_KB // 1024, session_kb))
        server.proc.send_signal(signal.SIGTERM)
        _, status, usage = os.wait4(server.proc.pid, 0)
        server.proc.returncode = os.waitstatus_to_exitcode(status)
        server.reader.join(5)
        check(server.proc.returncode == 0,
              "the server ends with status 0 (%d)" % server.proc.returncode, server.text())
        check(usage.ru_maxrss < BOUND_KB,
              "below %d MB over its whole life, the end included (%d kB)"
              % (BOUND_KB // 1024, usage.ru_maxrss))
    finally:
        if server is not None and server.proc.returncode is None:
            server.proc.kill()
            server.proc.wait()
        shutil.rmtree(base, ignore_errors=True)
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
