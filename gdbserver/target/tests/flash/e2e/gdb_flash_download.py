#!/usr/bin/python3
"""GDB's `load` through pravel-gdbserver and the simulated programming tool.

    gdb_flash_download.py SERVER PROXY PROGRAMMER FIRMWARE PROFILES GDB TOOL_TREE

An erased simulated chip gets its firmware by `load`; `compare-sections`
must match and the chip must run it. A failing tool is an error to GDB and
the target stays usable; --erase-all hands an erase to the tool. A loader
the memory map refuses is not handed to the tool. SIGTERM or SIGINT while
the tool runs ends the server and the tool with it. A launcher in the
tool's place (TOOL_TREE: it starts a helper, the helper a daemon in a session
of its own, then the tool) leaves nothing of its tree behind, whether the
download succeeds, fails, or is stopped by a signal, also one it ignores.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "tests", "e2e"))
from server_harness import FAILURES, ServerRun, check, free_port  # noqa: E402

SERVER, PROXY, PROGRAMMER, FIRMWARE, PROFILES, GDB, TOOL_TREE = [
    os.path.abspath(a) for a in sys.argv[1:8]]
TOOL_NAME = "Quorra_Programmer_CLI"
ELF = os.path.join(FIRMWARE, "firmware_m3.elf")


class Setup:
    """Simulator state (an erased M3 chip), the server's working folder with
    the driver at native/win_x86/ and the tool at its default place, and a
    private temporary folder. With `launcher` (a TOOL_TREE way to end), the
    tool's place holds a launcher that runs the tool that way, and writes
    the process ids of its helper and daemon to `launcher_pids`."""

    def __init__(self, probe_extra="", launcher=None):
        self.base = tempfile.mkdtemp(prefix="gdbsrv_flash_e2e_")
        self.state = os.path.join(self.base, "sim")
        self.work = os.path.join(self.base, "work")
        self.temp = os.path.join(self.base, "temp")
        for d in (self.state, self.temp, os.path.join(self.work, "native", "win_x86"),
                  os.path.join(self.base, "QuorraTessaroProgrammer")):
            os.makedirs(d)
        os.symlink(PROXY, os.path.join(self.work, "native", "win_x86", "libPravelUSBDriver.so"))
        tool_dir = os.path.join(self.base, "QuorraTessaroProgrammer", "bin")
        self.launcher_pids = os.path.join(self.state, "launcher.pids")
        if launcher is None:
            os.symlink(PROGRAMMER, tool_dir)
        else:
            os.makedirs(tool_dir)
            for name in os.listdir(PROGRAMMER):
                if name != TOOL_NAME:
                    os.symlink(os.path.join(PROGRAMMER, name), os.path.join(tool_dir, name))
            script = os.path.join(tool_dir, TOOL_NAME)
            with open(script, "w") as f:
                f.write('#!/bin/sh\nexec "%s" "%s" %s "%s" "$@"\n'
                        % (TOOL_TREE, self.launcher_pids, launcher,
                           os.path.join(PROGRAMMER, TOOL_NAME)))
            os.chmod(script, 0o755)
        with open(os.path.join(PROFILES, "m3.chip")) as f:
            chip = f.read()
        with open(os.path.join(self.state, "erased.chip"), "w") as f:
            f.write(chip + "\nfirmware = none\n")
        with open(os.path.join(self.state, "test.probe"), "w") as f:
            f.write("serial = SIMPRAVELFLASHE2E00000001\nchip = erased.chip\n" + probe_extra + "\n")

    def env(self):
        return dict(os.environ, PRAVEL_SIM_DIR=self.state, TEMP=self.temp)

    def tool_calls(self):
        path = os.path.join(self.state, "programmer-calls.txt")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [c.split("\n") for c in f.read().split("\n\n") if c.strip()]

    def tree(self):
        """Process ids of the launcher's helper and daemon."""
        try:
            with open(self.launcher_pids) as f:
                return [int(line.split()[1]) for line in f if line.startswith(("child ", "grandchild "))]
        except FileNotFoundError:
            return []

    def tree_left(self):
        return [pid for pid in self.tree() if not process_gone(pid)]

    def cleanup(self):
        # Whatever failed, none of the launcher's processes stays behind;
        # only a process still running its "sleep 100000" is killed, never
        # one that took a freed id.
        for pid in self.tree_left():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if f.read() == b"sleep\x00100000\x00":
                        os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        shutil.rmtree(self.base, ignore_errors=True)


def start_server(setup, server_args=()):
    """The server on a free port, its output gathered in `lines` by a reader
    thread that sets `ready` once the server waits for a debugger."""
    port = free_port()
    run = ServerRun([SERVER, "-p", str(port)] + list(server_args), setup.work, setup.env())
    return port, run.proc, run.lines, run.listening, run.reader


def serve_and_debug(setup, commands, server_args=()):
    port, server, lines, ready, reader = start_server(setup, server_args)
    out = ""
    try:
        # A probing connection would be a session of its own, whose end
        # stops a server that is not persistent.
        if not ready.wait(20):
            return "server did not start:\n" + "".join(lines)
        args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
                "-ex", "target remote 127.0.0.1:%d" % port]
        for c in commands:
            args += ["-ex", c]
        args.append(ELF)
        out = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                             timeout=90).stdout
    finally:
        if server.poll() is None:
            server.send_signal(signal.SIGINT)
        try:
            server.wait(15)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        reader.join(2)
        setup.server_text = "".join(lines)
    return out


def download_runs():
    s = Setup()
    try:
        out = serve_and_debug(s, ["load", "compare-sections", "break tick", "continue",
                                  "continue", "print counter", "print firmware_name"])
        check(out.count("matched.") == 4 and "MIS-MATCHED" not in out,
              "compare-sections matches every section after load", out)
        check("$1 = 1" in out, "the downloaded firmware runs", out)
        check('"m3"' in out, "its data is in place", out)
        calls = s.tool_calls()
        check(len(calls) == 1 and "--download" in calls[0], "one download through the tool",
              repr(calls))
        check(os.listdir(s.temp) == [], "no temporary file left", repr(os.listdir(s.temp)))
    finally:
        s.cleanup()


def failing_tool():
    s = Setup("fault.programmer_exit = 7")
    try:
        out = serve_and_debug(s, ["load", "echo MARK\\n", "x/wx 0x08000000"])
        after = out.split("MARK", 1)[-1]
        check("Error finishing flash operation" in out, "a failing tool is an error to GDB", out)
        # Nothing was programmed, and the reconnected target answers.
        check("0xffffffff" in after and "Cannot access" not in after,
              "the target is usable after the failed download", out)
    finally:
        s.cleanup()


def erase_all():
    s = Setup()
    try:
        r = subprocess.run([SERVER, "--erase-all"], cwd=s.work, env=s.env(),
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
        calls = s.tool_calls()
        check(len(calls) == 1 and calls[0][5:7] == ["--erase", "all"]
              and "--download" not in calls[0], "--erase-all hands an erase to the tool",
              repr(calls) + "\n" + r.stdout)
    finally:
        s.cleanup()


def refused_loader_left_out():
    s = Setup()
    try:
        loader = os.path.join(s.base, "text.kovlo")
        with open(loader, "w") as f:
            f.write("no loader\n")
        out = serve_and_debug(s, ["load", "compare-sections"], ["-el", loader])
        check(out.count("matched.") == 4 and "MIS-MATCHED" not in out,
              "the download with a refused loader programs the flash", out)
        calls = s.tool_calls()
        check(len(calls) == 1 and "--download" in calls[0] and "--extload" not in calls[0],
              "the refused loader is not handed to the tool", repr(calls))
        check("Leaving out external memory loader '%s': not an ELF file" % loader
              in s.server_text, "the server says why it left the loader out", s.server_text)
    finally:
        s.cleanup()


def wait_until(condition, bound):
    """Waits for a state; the bound is a hang guard only."""
    end = time.monotonic() + bound
    while not condition():
        if time.monotonic() > end:
            return False
        time.sleep(0.02)
    return True


def process_gone(pid):
    return not os.path.exists("/proc/%d" % pid)


def launcher_tree_ends_with_the_hand_off():
    """A download through a launcher, and one whose tool fails: once GDB's
    load is over, and the server still runs, nothing of the launcher's tree
    is left."""
    for probe_extra, what in (("", "a download"), ("fault.programmer_exit = 7", "a failed download")):
        s = Setup(probe_extra, launcher="run")
        try:
            listed = "awk '/child /{print $2}' %s" % s.launcher_pids
            out = serve_and_debug(s, [
                "load", "shell echo TREE $(%s | wc -l); for p in $(%s); do "
                "test -e /proc/$p && echo ALIVE $p; done; echo CHECKED" % (listed, listed)])
            check("TREE 2" in out and "CHECKED" in out,
                  "the launcher ran its helper and daemon (%s)" % what, out)
            check("ALIVE" not in out, "nothing of the tool's tree outlives %s" % what, out)
            calls = s.tool_calls()
            check(len(calls) == 1 and "--download" in calls[0],
                  "the launcher ran the tool (%s)" % what, repr(calls))
        finally:
            s.cleanup()


def stop_while_the_tool_runs(sig, launcher=None):
    """A tool that never finishes holds GDB's load; the signal ends the
    server promptly, and the tool with it, and with a launcher in the tool's
    place the launcher's whole tree, also when the launcher ignores SIGTERM
    (SIGKILL after the grace)."""
    s = Setup("fault.programmer_hang = yes", launcher)
    port, server, lines, ready, reader = start_server(s)
    gdb = None
    tool = 0
    name = signal.Signals(sig).name + (" through the launcher (%s)" % launcher if launcher else "")
    pid_file = os.path.join(s.state, "programmer.pid")
    try:
        if not ready.wait(60):
            check(False, "server starts (%s)" % name, "".join(lines))
            return
        gdb = subprocess.Popen([GDB, "-nx", "-batch", "-ex", "set pagination off",
                                "-ex", "set confirm off", "-ex", "target remote 127.0.0.1:%d" % port,
                                "-ex", "load", ELF],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

        def tool_waits():
            try:
                with open(pid_file) as f:
                    text = f.read()
                return text.endswith("\n")
            except FileNotFoundError:
                return False

        if not wait_until(tool_waits, 120):
            check(False, "the tool runs and waits (%s)" % name, "".join(lines))
            return
        with open(pid_file) as f:
            tool = int(f.read())
        server.send_signal(sig)
        try:
            code = server.wait(60)
        except subprocess.TimeoutExpired:
            code = None
        check(code == 0, "%s ends the server while the tool runs (status %s)" % (name, code),
              "".join(lines))
        check(process_gone(tool), "no tool process is left after %s" % name, "".join(lines))
        if launcher:
            check(len(s.tree()) == 2 and not s.tree_left(),
                  "nothing of the launcher's tree is left after %s" % name,
                  "tree %r, left %r" % (s.tree(), s.tree_left()))
        check(os.listdir(s.temp) == [], "no temporary file is left after %s" % name,
              repr(os.listdir(s.temp)))
        try:
            gdb_out = gdb.communicate(timeout=60)[0]
        except subprocess.TimeoutExpired:
            gdb.kill()
            gdb_out = gdb.communicate()[0]
        check("Transfer rate" not in gdb_out,
              "GDB does not take the load as done (%s)" % name, gdb_out)
    finally:
        # Whatever failed, nothing of the case stays behind.
        for proc in (server, gdb):
            if proc is not None and proc.poll() is None:
                proc.kill()
                proc.wait()
        if tool and not process_gone(tool):
            os.kill(tool, signal.SIGKILL)
        reader.join(2)
        s.cleanup()


download_runs()
failing_tool()
erase_all()
refused_loader_left_out()
launcher_tree_ends_with_the_hand_off()
for stop_signal in (signal.SIGTERM, signal.SIGINT):
    stop_while_the_tool_runs(stop_signal)
    stop_while_the_tool_runs(stop_signal, "run")
stop_while_the_tool_runs(signal.SIGTERM, "run-ignore-term")
if FAILURES:
    print("%d check(s) failed" % len(FAILURES))
    sys.exit(1)
