#!/usr/bin/python3
"""GDB's `monitor` commands end to end: gdb-multiarch in batch mode against
pravel-gdbserver on a free loopback port, over the simulated probe and the
Cortex-M4F, with the exact reply texts GDB shows.

    monitor_gdb_session.py SERVER DRIVER PROGRAMMER FIRMWARE PROFILES GDB

Exits 77 (skipped) while the server does not carry the monitor module yet:
the device creates it and the session hands qRcmd to it.
"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "tests", "e2e"))
from server_harness import FAILURES, ServerRun, check, server_folders  # noqa: E402

SERVER, DRIVER, PROGRAMMER, FIRMWARE, PROFILES, GDB = sys.argv[1:7]
SKIP = 77


def free_port():
    # The trace server listens on the GDB port plus one: both must be free.
    for _ in range(50):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        if port < 65535:
            t = socket.socket()
            try:
                t.bind(("127.0.0.1", port + 1))
                return port
            except OSError:
                pass
            finally:
                t.close()
    raise RuntimeError("no free pair of ports")


def server_is_wired():
    with open(SERVER, "rb") as f:
        image = f.read()
    return (b"Supported monitor commands are:" in image and
            b"Monitor commands are not available" not in image)


def run_gdb(port, commands, elf):
    """Runs GDB; returns {name: output} for every ("name", command) pair,
    the output being what GDB printed for that command alone."""
    args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
            "-ex", "set remotetimeout 10", "-ex", "target remote 127.0.0.1:%d" % port]
    for name, command in commands:
        args += ["-ex", "echo @@%s\\n" % name, "-ex", command]
    args += ["-ex", "echo @@end\\n", elf]
    proc = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=90)
    sections = {}
    for m in re.finditer(r"(?s)@@(\S+)\n(.*?)(?=@@\S+\n|\Z)", proc.stdout):
        sections[m.group(1)] = m.group(2)
    return sections, proc.stdout


def main():
    if not server_is_wired():
        print("skipped: the server does not hand monitor commands to the monitor module yet")
        return SKIP

    base = tempfile.mkdtemp(prefix="monitor_e2e_")
    state, work = server_folders(base, DRIVER, PROGRAMMER)
    shutil.copy(os.path.join(PROFILES, "default.probe"), os.path.join(state, "default.probe"))
    calls = os.path.join(state, "programmer-calls.txt")

    port = free_port()
    env = dict(os.environ, PRAVEL_SIM_DIR=state)
    server = ServerRun([SERVER, "-p", str(port)], work, env)
    proc = server.proc
    try:
        check(server.wait_listening(20), "server listens", server.text())
        if FAILURES:
            return 1

        elf = os.path.join(FIRMWARE, "firmware_m4f.elf")
        flush = "maintenance flush register-cache"
        commands = [
            ("help", "monitor help"),
            ("help_reset", "monitor help reset"),
            ("vendor", "monitor vendor"),
            ("halt", "monitor halt"),
            ("ap_idr", "monitor ReadAPEx 0 0xFC"),
            ("ap_wide", "monitor ReadAPEx 0 0x100FC"),
            ("ap_usage", "monitor ReadAPEx 1"),
            ("vectors_gdb", "x/2xw 0x08000000"),
            ("vectors", "monitor ReadMemAP 0 0x08000000 2 0"),
            ("mem_many", "monitor ReadMemAP 0 0x20000000 256 0"),
            ("blink", "monitor led blink"),
            ("parallelism", "monitor flash set_parallelism_mode"),
            ("swv_none", "monitor swv"),
            ("swv_foo", "monitor swv foo"),
            ("swv_zero", "monitor swv start 0"),
            ("swv_wrap", "monitor swv start 418938"),
            ("swv_start", "monitor swv start 3e8"),
            ("swv_info", "monitor swv info"),
            # Away from the reset handler, then a command that only looks
            # like a reset.
            ("step", "stepi 3"),
            ("pc_before", "p/x $pc"),
            ("resetx", "monitor resetx"),
            ("flush1", flush),
            ("pc_resetx", "p/x $pc"),
            ("reset_core", "monitor reset core"),
            ("reset_hw", "monitor reset hardware"),
            ("reset_bad", "monitor reset  core"),
            ("reset", "monitor reset"),
            ("flush2", flush),
            ("pc_reset", "info symbol $pc"),
            ("erase_bang", "monitor flash mass_erase!"),
            ("swv_stop", "monitor swv stop"),
            ("erase", "monitor flash mass_erase"),
        ]
        s, text = run_gdb(port, commands, elf)
        rcmd_error = "Protocol error with Rcmd"

        check(s.get("help") == "Supported monitor commands are:\nhelp\nreset\nflash mass_erase\n"
              "flash set_parallelism_mode\nled blink\nReadAPEx\nReadMemAP\nhalt\nswv\n"
              "Type \"monitor help <command>\" for a command's syntax.\n",
              "monitor help lists nine commands", text)
        check(s.get("help_reset", "").startswith("Usage: monitor reset [hardware|core]\n"),
              "monitor help reset", text)
        check(s.get("vendor") == "Vendor JEP106ID = 0x4b\n", "monitor vendor", text)
        check(s.get("halt") == "Trying to halt core...\n", "monitor halt", text)
        check(s.get("ap_idr") == "O.K.:0x24770011\n", "monitor ReadAPEx reads the AP's IDR", text)
        check(s.get("ap_wide", "").startswith("ERROR: ReadAPEx, parameter error.\n"
                                              "Usage: ReadAPEx apBaseAddress regAddr\n") and
              rcmd_error in s.get("ap_wide", ""),
              "monitor ReadAPEx refuses a register beyond 16 bits", text)
        check(s.get("ap_usage", "").startswith("ERROR: ReadAPEx, wrong number of parameters.\n"),
              "monitor ReadAPEx with one word", text)
        m = re.search(r":\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)", s.get("vectors_gdb", ""))
        check(m is not None and s.get("vectors") == "O.K.:0x%x,0x%x\n" %
              (int(m.group(1), 16), int(m.group(2), 16)),
              "monitor ReadMemAP gives the words GDB reads", text)
        check(s.get("mem_many", "").startswith("ERROR: ReadMemAP, parameter error.\n"),
              "monitor ReadMemAP refuses 256 items", text)
        check(s.get("blink") == "LED Blink\n", "monitor led blink", text)
        check(s.get("parallelism") == "Redundant argument set parallelism\n",
              "monitor flash set_parallelism_mode", text)
        check(s.get("swv_none") == "Missing argument\n"
              "Usage: monitor swv start <clock>|stop|info\n", "monitor swv", text)
        check(s.get("swv_foo", "").startswith('Invalid argument "foo"\n'), "monitor swv foo", text)
        for name in ("swv_zero", "swv_wrap"):
            check(s.get(name, "").startswith("Invalid argument\n") and
                  rcmd_error in s.get(name, ""), "monitor %s refused" % name, text)
        if s.get("swv_start", "").startswith("SWV trace server not available\n"):
            # The server has not registered its trace server with the modules.
            print("note monitor swv start: no trace server registered")
        else:
            check(s.get("swv_start") == "OK\n", "monitor swv start 3e8", text)
        check(s.get("swv_info") == "OK:7d0;2;7d0,1,1;3e8,1,1;\n", "monitor swv info", text)

        check(rcmd_error in s.get("resetx", "") and "reset" not in s.get("resetx", ""),
              "monitor resetx is no command", text)
        pc = [re.sub(r"^\$\d+ = ", "", s.get(n, "").strip()) for n in ("pc_before", "pc_resetx")]
        check(pc[0].startswith("0x") and pc[0] == pc[1],
              "monitor resetx leaves the core where it was", text)
        check(s.get("reset_core") ==
              "Quorra Successfully completed reset operation (Core reset)\n",
              "monitor reset core", text)
        check(s.get("reset_hw") ==
              "Quorra Successfully completed reset operation (Hardware reset)\n",
              "monitor reset hardware", text)
        check(s.get("reset_bad", "").startswith("Unknown reset option\n"
                                                "Usage: monitor reset [hardware|core]\n"),
              "monitor reset with two blanks", text)
        check(s.get("reset") == "Quorra Successfully completed reset operation (System reset)\n",
              "monitor reset", text)
        check(s.get("pc_reset", "").startswith("Reset_Handler"),
              "the system reset leaves the core at the reset handler", text)

        check(rcmd_error in s.get("erase_bang", "") and
              "Mass erase" not in s.get("erase_bang", ""),
              "monitor flash mass_erase! is no command", text)
        if s.get("swv_stop", "").startswith("SWV trace server not available\n"):
            print("note monitor swv stop: no trace server registered")
        else:
            check(s.get("swv_stop") == "OK\n", "monitor swv stop", text)
        erase = s.get("erase", "")
        if erase.startswith("Mass erase failure\n"):
            # The device's hand-off to the programming tool is not built yet.
            print("note monitor flash mass_erase: the device reports the erase as failed")
            check(rcmd_error in erase, "a failed mass erase is an error", text)
        else:
            check(erase == "Completed Mass erase of all pages\n", "monitor flash mass_erase", text)
            # One tool run for the erase: "mass_erase!" must not have been another.
            runs = open(calls).read().count("--erase\nall\n") if os.path.exists(calls) else 0
            check(runs == 1, "the programming tool was asked to erase once", text)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGINT)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
        server.reader.join(2)
        shutil.rmtree(base, ignore_errors=True)
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
