#!/usr/bin/python3
"""pravel-gdbserver end to end: Debian's gdb-multiarch in batch mode against
the server on a free loopback port, over the simulated probe and chip.

    gdb_sim_session.py SCENARIO SERVER PROXY PROGRAMMER FIRMWARE PROFILES GDB [ROOT BUILD]

The server finds its driver library the way an installed one does
(native/win_x86/ under its working folder): there sits the unplug proxy in
front of the simulator's stand-in driver, so a scenario can pull the probe's
plug by creating the file "unplugged" in the simulator's state folder. The
programming tool with its flash-loader files sits at the server's default
place (../QuorraTessaroProgrammer/bin/), so the memory map comes from them.
"""
import contextlib
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from server_harness import FAILURES, ServerRun, check, free_port, server_folders  # noqa: E402

SCENARIO, SERVER, PROXY, PROGRAMMER, FIRMWARE, PROFILES, GDB = sys.argv[1:8]
EXTRA = sys.argv[8:]


class Sim:
    """A simulator state folder and a working folder for the server."""

    def __init__(self, probes, extra=""):
        self.base = tempfile.mkdtemp(prefix="gdbsrv_e2e_")
        self.state, self.work = server_folders(self.base, PROXY, PROGRAMMER)
        for i, p in enumerate(probes):
            shutil.copy(os.path.join(PROFILES, p), os.path.join(self.state, p))
            if i == 0 and extra:
                with open(os.path.join(self.state, p), "a") as f:
                    f.write("\n" + extra + "\n")
        self.log = os.path.join(self.base, "server.log")

    def unplug(self):
        open(os.path.join(self.state, "unplugged"), "w").close()

    def cleanup(self):
        shutil.rmtree(self.base, ignore_errors=True)


class Server(ServerRun):
    def __init__(self, sim, args, address_space=None):
        """`address_space`: a limit in bytes on the server's address space."""
        limit = None
        if address_space is not None:
            def limit():
                resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        super().__init__([SERVER] + args, sim.work, dict(os.environ, PRAVEL_SIM_DIR=sim.state),
                         preexec_fn=limit)

    def wait_exit(self, timeout=20):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(2)
        return code

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            if self.wait_exit(10) is None:
                self.proc.kill()
                self.proc.wait()
        self.reader.join(2)


@contextlib.contextmanager
def listening_server(probes, args=()):
    """A server on a free port over a fresh simulator with `probes`, checked
    to listen; stopped, and its folders removed, when the block is left."""
    sim = Sim(probes)
    port = free_port()
    server = Server(sim, ["-p", str(port)] + list(args))
    try:
        check(server.wait_listening(), "server listens", server.text())
        yield sim, server, port
    finally:
        server.stop()
        sim.cleanup()


def _no_core_file():
    # A GDB that fails on an internal error offers a core file; a test that
    # looks for that failure leaves none behind.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def gdb(port, commands, elf, interrupt_after=None, on_marker=None, timeout=180,
        remotetimeout=30):
    """Runs GDB in batch mode. At the line MARK in its output, after
    `interrupt_after` seconds, GDB gets a SIGINT (a Ctrl-C at its terminal,
    which it passes to the target as the interrupt byte), or `on_marker` is
    called. `remotetimeout` None leaves GDB's own default."""
    args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off"]
    if remotetimeout is not None:
        args += ["-ex", "set remotetimeout %d" % remotetimeout]
    args += ["-ex", "target remote 127.0.0.1:%d" % port]
    for c in commands:
        args += ["-ex", c]
    if elf:
        args.append(elf)
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            bufsize=1, preexec_fn=_no_core_file)
    out = []
    timer = threading.Timer(timeout, proc.kill)
    timer.start()
    try:
        for line in proc.stdout:
            out.append(line)
            if line.strip() == "MARK":
                if on_marker is not None:
                    threading.Timer(interrupt_after or 0, on_marker).start()
                elif interrupt_after is not None:
                    threading.Timer(interrupt_after,
                                    lambda: proc.poll() is None and
                                    proc.send_signal(signal.SIGINT)).start()
        proc.wait()
    finally:
        timer.cancel()
    return "".join(out), proc.returncode


def value(text, name):
    """The last `$N = value` line that follows `echo <name>\\n`."""
    m = re.findall(r"(?m)^" + re.escape(name) + r"\n\$\d+ = ([^\n]*)", text)
    return m[-1] if m else None


def firmware(core):
    return os.path.join(FIRMWARE, "firmware_%s.elf" % core)


# ---------------------------------------------------------------- scenarios

def scenario_session():
    """Registers, memory, run and interrupt, variables, breakpoints, steps."""
    with listening_server(["m3.probe"]) as (sim, server, port):
        elf = firmware("m3")
        text, code = gdb(port, [
            "info registers",
            "echo PC\\n", "p $pc",
            "set $r0 = 0x12345678",
            "echo R0\\n", "p/x $r0",
            "x/8xw 0x08000000",
            "info mem",
            "info threads",
            "maint print remote-registers",
            "break main", "continue", "delete",
            "echo BEFORE\\n", "p counter",
            "echo MARK\\n", "continue",
            "echo AFTER\\n", "p counter",
            "set var counter = 4242",
            "echo SET\\n", "p counter",
            "break tick", "continue",
            "echo TICKPC\\n", "p/x $pc",
            "echo TICKCOUNTER\\n", "p counter",
            "delete",
            "set debug remote 1",
            "break ram_function", "continue",
            "set debug remote 0",
            "echo RAMPC\\n", "p/x $pc",
            "echo RAMADDR\\n", "p/x (unsigned int) ram_function",
            "delete",
            "echo STEP0\\n", "p/x $pc",
            "stepi",
            "echo STEP1\\n", "p/x $pc",
            "detach",
        ], elf, interrupt_after=0.6)
        check(code == 0, "gdb batch session ends without error (status %s)" % code, text)
        for reg in ("r0 ", "r12 ", "sp ", "lr ", "pc ", "xpsr "):
            check(re.search(r"^%s\s+0x" % reg, text, re.M) is not None,
                  "info registers shows %s" % reg.strip())
        check((value(text, "PC") or "").startswith("(void (*)()) 0x8"),
              "p $pc at the reset handler in flash: %s" % value(text, "PC"), text)
        check(value(text, "R0") == "0x12345678", "set $r0 round-trips", text)
        check(re.search(r"0x8000000[^:]*:\s+0x20020000", text) is not None,
              "x/8xw reads the vector table (initial SP first)", text)
        check(re.search(r"0x08000000 0x08100000 flash blocksize 0x800", text) is not None,
              "info mem shows the flash region of the loader file", text)
        check(re.search(r"^\* 1\s+Thread 1", text, re.M) is not None, "info threads", text)
        check(re.search(r"^ xpsr\s+25\s+25", text, re.M) is not None and
              "target description" not in text.lower(),
              "maint print remote-registers: target description accepted", text)
        before, after = value(text, "BEFORE"), value(text, "AFTER")
        check(before is not None and after is not None and int(after) > int(before),
              "counter advances across continue + Ctrl-C (%s -> %s)" % (before, after), text)
        check("received signal SIGINT" in text, "the interrupt stops the target with SIGINT", text)
        check(value(text, "SET") == "4242", "set var writes the variable", text)
        check(re.search(r"Breakpoint \d+, tick \(\)", text) is not None, "break tick stops there",
              text)
        check(value(text, "TICKCOUNTER") == "4242", "the written value is what the firmware sees",
              text)
        check(re.search(r"Z1,800012e|\$Z1,8", text) is not None or
              "automatically using hardware breakpoints" in text,
              "a flash breakpoint is a hardware breakpoint", text)
        check(re.search(r"Sending packet: \$Z0,2000", text) is not None,
              "a breakpoint in RAM code is a software breakpoint (Z0)", text)
        check(value(text, "RAMPC") is not None and value(text, "RAMPC") == value(text, "RAMADDR"),
              "the software breakpoint in ram_function is hit", text)
        check(re.search(r"Packet received: T05[^\n]*swbreak", text) is not None,
              "its stop reply says swbreak", text)
        s0, s1 = value(text, "STEP0"), value(text, "STEP1")
        check(s0 is not None and s1 is not None and s0 != s1,
              "stepi moves the pc (%s -> %s)" % (s0, s1), text)
        check(server.wait_exit(10) is not None,
              "the server ends with its last session", server.text())


def scenario_detach_kill():
    """detach leaves the target running; a second client kills it."""
    with listening_server(["m3.probe"], ["-e"]) as (sim, server, port):
        elf = firmware("m3")
        text, code = gdb(port, ["break main", "continue", "delete",
                                "echo C1\\n", "p counter", "detach"], elf)
        check(code == 0 and "Inferior 1 (Remote target) detached" in text, "detach", text)
        time.sleep(0.5)
        text2, code2 = gdb(port, ["echo C2\\n", "p counter", "kill"], elf)
        c1, c2 = value(text, "C1"), value(text2, "C2")
        check(c1 is not None and c2 is not None and int(c2) > int(c1) + 10,
              "the detached target kept running (%s -> %s)" % (c1, c2), text + text2)
        check(code2 == 0 and "killed" in text2, "kill", text2)
        check(server.proc.poll() is None, "a persistent server outlives its sessions",
              server.text())


def scenario_two_clients():
    """A second client connects and works while the first is attached."""
    with listening_server(["m3.probe"], ["-e"]) as (sim, server, port):
        elf = firmware("m3")
        results = {}

        def first():
            results["a"] = gdb(port, ["echo A1\\n", "p/x $sp", "shell sleep 2",
                                      "echo A2\\n", "p/x $sp", "detach"], elf)

        t = threading.Thread(target=first)
        t.start()
        time.sleep(0.8)
        text_b, code_b = gdb(port, ["echo B\\n", "p/x $sp", "x/2xw 0x08000000", "disconnect"],
                             elf)
        t.join(30)
        text_a, code_a = results.get("a", ("", -1))
        check(code_b == 0 and value(text_b, "B") == "0x20020000",
              "the second client reads the target", text_b + server.text())
        check(code_a == 0 and value(text_a, "A1") == "0x20020000" and
              value(text_a, "A2") == "0x20020000",
              "the first client keeps working", text_a)
        check(server.text().count("Debugger connected") >= 2, "two sessions", server.text())


def scenario_lost_probe():
    """The probe goes away while the target runs: the session ends."""
    with listening_server(["m3.probe"]) as (sim, server, port):
        text, code = gdb(port, ["break main", "continue", "delete", "echo MARK\\n", "continue"],
                         firmware("m3"), interrupt_after=0.5, on_marker=sim.unplug, timeout=180)
        check("Remote connection closed" in text or "Remote communication error" in text,
              "GDB sees the connection end", text)
        check(gdb_failed_inside(text, code) is None,
              "GDB ends by itself (%s)" % gdb_failed_inside(text, code), text)
        code = server.wait_exit(30)
        out = server.text()
        check("GDB session terminated: Device connection lost" in out,
              "the session ends with 'Device connection lost'", out)
        check(code is not None, "the server ends after its last session (status %s)" % code, out)


def scenario_lost_probe_points():
    """The probe is lost after the N-th record of the stand-in, for several N:
    at the first client's breakpoint stops, its run and its Ctrl-C, with a
    second client connected that asks nothing. Both sessions end, the second
    client is let go, and the server ends with its last session."""
    for after in (150, 400, 900, 1600, 2800):
        sim = Sim(["m3.probe"], "fault.usb_after = %d" % after)
        port = free_port()
        server = Server(sim, ["-p", str(port)])
        second = None
        try:
            check(server.wait_listening(), "usb_after %d: server listens" % after, server.text())
            second = socket.create_connection(("127.0.0.1", port), timeout=5)
            second.sendall(b"$?#3f")
            second.settimeout(120)  # a hang guard: the end is waited for below
            commands = ["break tick"] + ["continue"] * 12 + [
                "delete", "echo MARK\\n", "continue", "continue"]
            text, code = gdb(port, commands, firmware("m3"), interrupt_after=0.3, timeout=180)
            check(code != -9 and ("Remote connection closed" in text or
                                  "Remote communication error" in text or
                                  "E31" in text or "not being run" in text),
                  "usb_after %d: the first client's session ends" % after, text)
            failed = gdb_failed_inside(text, code)
            check(failed is None, "usb_after %d: GDB ends by itself (%s)" % (after, failed), text)
            released = False
            try:
                while second.recv(4096):
                    pass
                released = True
            except OSError:
                pass
            check(released, "usb_after %d: the second client is let go" % after, server.text())
            exit_code = server.wait_exit(120)
            out = server.text()
            check(exit_code == 0, "usb_after %d: the server ends with its last session (%s)"
                  % (after, exit_code), out)
            check(out.count("GDB session terminated") == 2 and
                  "GDB session terminated: Device connection lost" in out,
                  "usb_after %d: both sessions end, the probe's loss told" % after, out)
        finally:
            if second is not None:
                second.close()
            server.stop()
            sim.cleanup()


def gdb_failed_inside(text, code):
    """Why GDB itself failed, or None: an internal error or assertion (it
    then aborts), or a signal."""
    for sign in ("internal-error", "Assertion `", "A problem internal to GDB"):
        if sign in text:
            return sign
    if code is None or code < 0:
        return "ended by signal %s" % (-code if code is not None else "?")
    return None


def check_ends_with_the_loss(server, name):
    """The server's one session ended with the probe's loss, and the server
    with it."""
    exit_code = server.wait_exit(120)
    out = server.text()
    check(exit_code == 0, name + ": the server ends with its session (%s)" % exit_code, out)
    check("GDB session terminated: Device connection lost" in out,
          name + ": the session ends with the probe's loss", out)


def scenario_lost_probe_resume():
    """The probe is lost at a chosen record of a session that stops at a
    breakpoint again and again: at a resume from a stop (the run, and the
    step over the breakpoint that comes before it), at the register read
    right after a stop, at a memory read (GDB reads the code at each stop it
    shows), and, the control, behind the resume of a core that then runs
    freely. Whatever GDB was doing, it ends with the connection
    closed, never with an internal error or a reply it takes for a stop, and
    the server's session ends with the probe's loss. GDB's own reply time-out
    (2 s) is the one a new user has; the longer one is for a slow link."""
    commands = ["break tick"] + ["continue"] * 8 + ["delete", "echo FREE\\n", "continue"]
    # kind, record, GDB's remotetimeout (None: its default)
    # (the 9th run is the one after "delete": the core then runs freely)
    cases = [
        ("run", 2, None), ("run", 6, 20),
        ("step", 1, None), ("step", 5, 20),
        ("registers", 3, None), ("registers", 7, 20),
        ("memory", 12, None), ("memory", 40, 20),
        ("after-run", 4, None), ("after-run", 9, None),
    ]
    for kind, at, remotetimeout in cases:
        name = "%s %d (remotetimeout %s)" % (kind, at, remotetimeout or "default")
        sim = Sim(["m3.probe"])
        with open(os.path.join(sim.state, "unplug_at"), "w") as f:
            f.write("%s %d\n" % (kind, at))
        port = free_port()
        server = Server(sim, ["-p", str(port)])
        try:
            check(server.wait_listening(), name + ": server listens", server.text())
            text, code = gdb(port, commands, firmware("m3"), timeout=240,
                             remotetimeout=remotetimeout)
            out = server.text()
            check("unplug proxy: the probe is unplugged" in out,
                  name + ": the session reached the planned loss", out + text)
            failed = gdb_failed_inside(text, code)
            check(failed is None, name + ": GDB ends by itself (%s)" % failed, text)
            check("Remote connection closed" in text or "Remote communication error" in text,
                  name + ": GDB says the connection ended", text)
            check("Remote failure reply" not in text and "Could not read registers" not in text,
                  name + ": no error reply reaches GDB for the lost probe", text)
            check_ends_with_the_loss(server, name)
        finally:
            server.stop()
            sim.cleanup()


def scenario_lost_probe_stopped():
    """The probe is lost while GDB is stopped, and the first request that
    meets the loss is of each kind: a breakpoint insertion, a memory read or
    write, a register write, a monitor command, a step over a breakpoint,
    the run itself. GDB learns of the loss at the first request where it
    can take a closed connection: the first "continue" at the latest, never
    a breakpoint error blamed on the user, never its own failure; the
    server's session ends with the probe's loss. The probe goes (gdb's own
    shell pulls the plug) only once GDB shows the stop, so nothing races."""
    continues = []
    for n in range(1, 7):
        continues += ["echo CONTINUE %d\\n" % n, "continue"]
    # name, commands after the stop, before the loss; commands after it;
    # where the connection must be closed at the latest (the marker printed
    # just after that command)
    at_main = ["break main", "continue", "delete"]
    at_tick = ["break tick", "continue"]
    cases = [
        ("breakpoint", at_main, ["break tick"] + continues, "CONTINUE 2"),
        ("memory read", at_main, ["x/4x &counter", "break tick"] + continues, "CONTINUE 2"),
        ("memory write", at_main, ["set var counter = 5", "echo NEXT\\n", "break tick"] + continues,
         "NEXT"),
        ("register write", at_main, ["set $r0 = 1", "break tick"] + continues, "CONTINUE 2"),
        ("monitor command", at_main, ["monitor reset", "echo NEXT\\n", "break tick"] + continues,
         "NEXT"),
        ("step over a breakpoint", at_tick, continues, "CONTINUE 2"),
        ("stepped", at_main + ["stepi"], ["break tick"] + continues, "CONTINUE 2"),
        # The control: the probe goes while the core runs.
        ("during continue", at_main, None, "NEXT"),
    ]
    for name, before, after, latest in cases:
        sim = Sim(["m3.probe"])
        port = free_port()
        server = Server(sim, ["-p", str(port)])
        try:
            check(server.wait_listening(), name + ": server listens", server.text())
            if after is not None:
                unplug = "shell touch %s" % os.path.join(sim.state, "unplugged")
                text, code = gdb(port, before + ["echo LOST\\n", unplug] + after,
                                 firmware("m3"), timeout=240, remotetimeout=None)
            else:
                text, code = gdb(port, before + ["echo LOST\\n", "echo MARK\\n", "continue",
                                                 "echo NEXT\\n", "continue"],
                                 firmware("m3"), interrupt_after=0.5, on_marker=sim.unplug,
                                 timeout=240, remotetimeout=None)
            failed = gdb_failed_inside(text, code)
            check(failed is None, name + ": GDB ends by itself (%s)" % failed, text)
            shown = text.split("LOST\n", 1)[-1]
            closed = re.search(r"Remote connection closed|Remote communication error", shown)
            check(closed is not None and "LOST\n" in text and
                  (latest not in shown or closed.start() < shown.index(latest)),
                  name + ": the connection closes before '%s'" % latest, text)
            blamed = shown.count("too many hardware breakpoints")
            check(blamed == 0, name + ": no breakpoint is blamed (%d)" % blamed, text)
            check("Remote failure reply" not in shown or name == "register write",
                  name + ": no error reply but a register write's", text)
            check_ends_with_the_loss(server, name)
        finally:
            server.stop()
            sim.cleanup()


class LossRelay:
    """Relays GDB's connection to the server and pulls the probe's plug as
    it passes on the K-th request GDB sends after a stop: the first stop
    reply matching `stop` once GDB has sent the packet "qARMED" (which the
    server answers empty). `requests` holds what GDB sent from that stop on,
    `lost_at` the request the plug was pulled at."""

    def __init__(self, server_port, sim, stop, k, at_packet=None, hold_until=None):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.server_port, self.sim, self.stop, self.k = server_port, sim, re.compile(stop), k
        self.at_packet = at_packet  # or: pull the plug at the first packet starting so
        # and pass that packet on only once this answers true (bounded)
        self.hold_until = hold_until
        self.watching = self.armed = False
        self.requests = []
        self.lost_at = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.listener.settimeout(120)
        try:
            client, _ = self.listener.accept()
        except OSError:
            return
        finally:
            self.listener.close()
        upstream = socket.create_connection(("127.0.0.1", self.server_port))
        back = threading.Thread(target=self._back, args=(upstream, client), daemon=True)
        back.start()
        pending = b""
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                pending += data
                while pending:
                    if pending[:1] == b"$":
                        end = pending.find(b"#")
                        if end < 0 or len(pending) < end + 3:
                            break
                        packet, pending = pending[:end + 3], pending[end + 3:]
                        self._request(packet.decode("latin1"))
                    else:
                        packet, pending = pending[:1], pending[1:]
                        if packet == b"\x03":
                            self._request("\x03")
                    upstream.sendall(packet)
        except OSError:
            pass
        for s_ in (upstream, client):
            with contextlib.suppress(OSError):
                s_.shutdown(socket.SHUT_RDWR)
        back.join(10)
        client.close()
        upstream.close()

    def _request(self, packet):
        if "qARMED" in packet:
            self.watching = True
        if self.at_packet is not None and self.lost_at is None and \
                packet.startswith(self.at_packet):
            self.lost_at = packet
            self.sim.unplug()
            end = time.monotonic() + 60
            while self.hold_until is not None and not self.hold_until() and \
                    time.monotonic() < end:
                time.sleep(0.02)
        if not self.armed or self.lost_at is not None:
            return
        self.requests.append(packet)
        if len(self.requests) == self.k:
            self.lost_at = packet
            self.sim.unplug()

    def _back(self, upstream, client):
        try:
            while True:
                data = upstream.recv(65536)
                if not data:
                    break
                if self.watching and not self.armed and \
                        self.stop.search(data.decode("latin1")):
                    self.armed = True
                client.sendall(data)
        except OSError:
            pass
        with contextlib.suppress(OSError):
            client.shutdown(socket.SHUT_RDWR)


def scenario_lost_probe_at_stops():
    """The probe is lost at each request GDB sends while it handles a stop of
    each kind: a breakpoint, each kind of watchpoint (GDB checks the value,
    removes the watchpoint and steps over the access before it shows the
    stop), a step, a signal (a breakpoint instruction GDB did not set), and
    Ctrl-C. Wherever the loss comes, GDB ends without an internal error,
    with its connection closed, and the session ends with the probe's loss."""
    interrupt = "shell (sleep 1; kill -INT $PPID) &"
    at_tick = ["break tick", "continue", "delete"]
    # kind, commands before the stop, the stop reply, commands from the stop
    # on, the requests to lose the probe at (1 = the first after the stop)
    kinds = [
        ("breakpoint", ["break tick", "continue"], r"\$T05", ["continue", "continue"], 8),
        ("watch", at_tick + ["watch counter"], r"T05watch", ["continue", "continue"], 9),
        ("rwatch", at_tick + ["rwatch counter"], r"T05rwatch", ["continue", "continue"], 9),
        ("awatch", at_tick + ["awatch counter"], r"T05awatch", ["continue", "continue"], 9),
        ("stepi", at_tick, r"\$T05", ["stepi", "stepi"], 3),
        ("signal", at_tick + ["set var bkpt_request = 1"], r"\$T05", ["continue", "continue"], 4),
        ("Ctrl-C", ["break main", "continue", "delete", interrupt], r"\$S02",
         ["continue", "continue"], 4),
    ]
    for kind, before, stop, after, count in kinds:
        for k in range(1, count + 1):
            sim = Sim(["m3.probe"])
            port = free_port()
            server = Server(sim, ["-p", str(port)])
            try:
                check(server.wait_listening(), "%s %d: server listens" % (kind, k), server.text())
                relay = LossRelay(port, sim, stop, k)
                text, code = gdb(relay.port, before + ["maint packet qARMED"] + after,
                                 firmware("m3"), timeout=240, remotetimeout=None)
                name = "%s, lost at request %d (%s)" % (kind, k, (relay.lost_at or "-")[:24])
                check(relay.lost_at is not None, name + ": the loss came", text)
                failed = gdb_failed_inside(text, code)
                check(failed is None, name + ": GDB ends by itself (%s)" % failed, text)
                check("Remote connection closed" in text or "Remote communication error" in text,
                      name + ": GDB says the connection ended", text)
                check_ends_with_the_loss(server, name)
            finally:
                server.stop()
                sim.cleanup()


def plan_glitch(sim, kind, records, answers=False, at=1):
    """A gdb command that has the probe's link fail `records` records from
    the `at`-th next record of `kind` on (0: for good); with `answers` the
    records reach the probe, which does them, and only their answers are
    lost. The plan appears whole (written aside, then renamed): the proxy
    takes up the file at its next record, which may come while it is being
    written."""
    path = os.path.join(sim.state, "glitch_at")
    return "shell echo '%s %d %d%s' > %s.part && mv %s.part %s" % (
        kind, at, records, " answers" if answers else "", path, path, path)


def scenario_link_glitch():
    """A glitch of the probe's link: K records fail from the one a memory
    read, a memory write, a breakpoint insertion or a resume sends, then the
    link works again. The session rides it out, from a single failed record
    on, and goes on with right values. A probe whose plug is pulled for good
    at the same requests ends the session within a bound (the session's own
    reads take about a second; the poll's retries ten)."""
    # packet, record kind, commands from the glitch on, the value the last
    # print shows (from the counter printed before)
    cases = [
        ("m", "memory", ["print counter"], lambda counter: counter),
        ("X", "write", ["set var counter = 4321", "print counter"], lambda counter: 4321),
        ("Z1", "breakpoint", ["break tick", "continue", "print counter"],
         lambda counter: counter + 1),
        ("vCont;c", "run", ["continue", "print counter"], lambda counter: counter + 1),
    ]
    for packet, kind, commands, expected in cases:
        for records in (1, 2, 3, 0):
            name = "%s, %s" % (packet, "%d failed records" % records if records else "unplugged")
            sim = Sim(["m3.probe"])
            port = free_port()
            server = Server(sim, ["-p", str(port)])
            try:
                check(server.wait_listening(), name + ": server listens", server.text())
                script = ["break tick", "continue", "delete", "echo BEFORE\\n", "print counter"]
                script += ["break tick"] if packet == "vCont;c" else []
                script += [plan_glitch(sim, kind, records)] + commands
                script += ["echo AFTER\\n", "print counter"]
                if not records:
                    script += ["continue"]  # a request where GDB takes the close
                started = time.monotonic()
                text, code = gdb(port, script, firmware("m3"), timeout=240, remotetimeout=None)
                out = server.text()
                failed = gdb_failed_inside(text, code)
                check(failed is None, name + ": GDB ends by itself (%s)" % failed, text)
                check("unplug proxy: " in out, name + ": the link failed where planned", out)
                first = value(text, "BEFORE")
                shown = re.findall(r"(?m)^\$\d+ = (\d+)$", text)
                if records:
                    want = expected(int(first) if first is not None else -1)
                    check(len(shown) == 3 and int(shown[1]) == want and int(shown[2]) == want,
                          name + ": the session goes on with right values (%s, %d wanted)" %
                          (shown, want), text)
                    check("Remote connection closed" not in text and "Device connection lost"
                          not in out and "Cannot" not in text and "Remote failure" not in text,
                          name + ": the session is kept and the command succeeds", text + out)
                else:
                    check("Remote connection closed" in text or
                          "Remote communication error" in text,
                          name + ": GDB says the connection ended", text)
                    ended = time.monotonic() - started
                    check(ended < 15, name + ": the session ends within 15 s (%.1f s)" % ended,
                          out)
                    check_ends_with_the_loss(server, name)
            finally:
                server.stop()
                sim.cleanup()


def cycles_line(label):
    """A gdb command that prints the PC and the cycle counter on one line."""
    return 'printf "%s %%x %%u\\n", $pc, *(unsigned *)0xE0001004' % label


def scenario_lost_answers():
    """The probe takes a request's records and only their answers are lost
    (1, 2 and 3 of them): a stepi runs exactly one instruction (the PC moves
    on by one instruction, the cycle counter by one); a memory write by M
    and by X to a RAM variable is written and right; a software breakpoint
    whose insertion lost its answers leaves the firmware's code under it
    once it is removed. GDB is told of no failure in any of them."""
    for lost in (1, 2, 3):
        with listening_server(["m3.probe"]) as (sim, server, port):
            name = "stepi, %d lost" % lost
            script = ["break tick", "continue", "delete",
                      "set *(unsigned *)0xE000EDFC |= 0x1000000",
                      "set *(unsigned *)0xE0001000 |= 1",
                      cycles_line("A"), "stepi", cycles_line("B"),
                      plan_glitch(sim, "step", lost, answers=True), "stepi", cycles_line("C")]
            text, code = gdb(port, script, firmware("m3"), timeout=240)
            out = server.text()
            check(gdb_failed_inside(text, code) is None, name + ": GDB ends by itself", text)
            check("lost answers" in out, name + ": the answers were lost where planned", out)
            lines = dict((m[0], (int(m[1], 16), int(m[2])))
                         for m in re.findall(r"(?m)^([ABC]) ([0-9a-f]+) (\d+)$", text))
            check(len(lines) == 3, name + ": the PC and the counter are shown", text)
            if len(lines) == 3:
                check(lines["B"][1] - lines["A"][1] == 1,
                      name + ": a step without a glitch counts one instruction", text)
                check(lines["C"][1] - lines["B"][1] == 1 and lines["C"][0] != lines["B"][0],
                      name + ": exactly one instruction is run (%s)" % lines, text + out)
            check("Remote failure" not in text and "Cannot" not in text,
                  name + ": GDB is told of no failure", text)

        for packet, setting in (("M", "set remote binary-download-packet off"),
                                ("X", "set remote binary-download-packet on")):
            with listening_server(["m3.probe"]) as (sim, server, port):
                name = "%s, %d lost" % (packet, lost)
                want = 7000 + lost
                script = [setting, "break tick", "continue", "delete",
                          plan_glitch(sim, "write", lost, answers=True),
                          "set var counter = %d" % want, "echo VALUE\\n", "print counter"]
                text, code = gdb(port, script, firmware("m3"), timeout=240)
                out = server.text()
                check(gdb_failed_inside(text, code) is None, name + ": GDB ends by itself", text)
                check("lost answers" in out, name + ": the answers were lost where planned", out)
                check(value(text, "VALUE") == str(want),
                      name + ": the value is written and right (%s)" % value(text, "VALUE"),
                      text + out)
                check("Cannot access memory" not in text, name + ": GDB is told of no failure",
                      text)

        with listening_server(["m3.probe"]) as (sim, server, port):
            name = "Z0, %d lost" % lost
            script = ["break main", "continue", "delete",
                      "echo CODE\\n", "print/x *(unsigned short *)ram_function",
                      plan_glitch(sim, "write", lost, answers=True),
                      "break *ram_function", "continue", "delete",
                      "echo AFTER\\n", "print/x *(unsigned short *)ram_function"]
            text, code = gdb(port, script, firmware("m3"), timeout=240)
            out = server.text()
            check(gdb_failed_inside(text, code) is None, name + ": GDB ends by itself", text)
            check("lost answers" in out, name + ": the answers were lost where planned", out)
            check("Cannot insert breakpoint" not in text and "ram_function" in text,
                  name + ": the breakpoint is set and hit", text + out)
            code_before = value(text, "CODE")
            check(code_before is not None and code_before != "0xbebe" and
                  value(text, "AFTER") == code_before,
                  name + ": the firmware's code is under the breakpoint after the z0 (%s, %s)" %
                  (code_before, value(text, "AFTER")), text + out)


    # A continue whose answers were lost, at its run record or from the
    # record before it (the halt causes cleared, after GDB's step off the
    # breakpoint), runs the target once: GDB shows the stop, never an error.
    for stop, setup, shown in (("break tick", ["break tick"], "Breakpoint"),
                               ("watch", ["watch watched"], "watchpoint")):
        for kind, at, lost in (("run", 1, 1), ("run", 1, 2), ("run", 1, 3),
                               ("dfsr", 2 if stop == "break tick" else 1, 3)):
            name = "continue at %s, %d lost from the %s record" % (stop, lost, kind)
            with listening_server(["m3.probe"]) as (sim, server, port):
                script = ["break main", "continue", "delete"] + setup + [
                    "continue", "echo BEFORE\\n", "print counter",
                    plan_glitch(sim, kind, lost, answers=True, at=at),
                    "continue", "echo AFTER\\n", "print counter"]
                text, code = gdb(port, script, firmware("m3"), timeout=240)
                out = server.text()
                check(gdb_failed_inside(text, code) is None, name + ": GDB ends by itself", text)
                check("lost answers" in out, name + ": the answers were lost where planned", out)
                before, after = value(text, "BEFORE"), value(text, "AFTER")
                check(before is not None and after is not None and
                      int(after) == int(before) + 1,
                      name + ": the target ran once (%s, %s)" % (before, after), text + out)
                check(text.count(shown) >= 2 and "Remote failure" not in text,
                      name + ": GDB shows the stop, not an error", text + out)

    # An unaligned 6-byte write to RAM goes in three records (a byte head, a
    # halfword, a byte tail): one of them failed or its answer lost, the
    # write ends well with every byte right.
    for record in (1, 2, 3):
        for answers in (False, True):
            name = "6-byte M, %s at record %d" % ("answer lost" if answers else "failed", record)
            with listening_server(["m3.probe"]) as (sim, server, port):
                script = ["set remote binary-download-packet off", "break tick", "continue",
                          "delete", "set var counter = 0x44332211",
                          plan_glitch(sim, "write", 1, answers=answers, at=record),
                          "set {unsigned char[6]}((char *)&counter + 1) = "
                          "{0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6}",
                          "echo BYTES\\n", "print/x *(unsigned char (*)[7])&counter"]
                text, code = gdb(port, script, firmware("m3"), timeout=240)
                out = server.text()
                check(gdb_failed_inside(text, code) is None, name + ": GDB ends by itself", text)
                check("unplug proxy: a glitch" in out, name + ": the link failed where planned",
                      out)
                check(value(text, "BYTES") == "{0x11, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6}" and
                      "Cannot access memory" not in text,
                      name + ": the write ends well and right (%s)" % value(text, "BYTES"),
                      text + out)


def scenario_connect_glitch():
    """A second client connects while the first is stopped at a breakpoint
    and the probe's link fails K records at the connection's status read:
    it is served (K = 2 and 5). With the probe unplugged there for good,
    the connection ends with its reason in the log, within a bound."""
    for records in (2, 5, 0):
        name = "%d failed records" % records if records else "unplugged"
        with listening_server(["m3.probe"], ["-e"]) as (sim, server, port):
            elf = firmware("m3")
            stopped = os.path.join(sim.base, "stopped")
            done = os.path.join(sim.base, "second_done")
            results = {}

            def first():
                results["a"] = gdb(port, ["break tick", "continue", "shell touch " + stopped,
                                          "shell while [ ! -e %s ]; do sleep 0.05; done" % done,
                                          "detach"], elf, timeout=240)

            t = threading.Thread(target=first)
            t.start()
            try:
                end = time.monotonic() + 120
                while not os.path.exists(stopped) and time.monotonic() < end and t.is_alive():
                    time.sleep(0.05)
                check(os.path.exists(stopped), name + ": the first client is stopped",
                      server.text())
                with open(os.path.join(sim.state, "glitch_at.part"), "w") as f:
                    f.write("status 1 %d\n" % records)
                os.replace(os.path.join(sim.state, "glitch_at.part"),
                           os.path.join(sim.state, "glitch_at"))
                started = time.monotonic()
                text, code = gdb(port, ["echo B\\n", "print counter", "disconnect"], elf,
                                 timeout=240, remotetimeout=None)
                took = time.monotonic() - started
            finally:
                open(done, "w").close()
                t.join(240)
            out = server.text()
            check("unplug proxy: " in out, name + ": the link failed where planned", out)
            if records:
                check(code == 0 and value(text, "B") is not None and
                      "Remote connection closed" not in text,
                      name + ": the second client is served", text + out)
            else:
                check("Remote connection closed" in text or
                      "Remote communication error" in text,
                      name + ": GDB says the connection ended", text)
                check(took < 15, name + ": the connection ends within 15 s (%.1f s)" % took,
                      out)
                check("the probe does not answer at the client's connection" in out or
                      "Device connection lost" in out,
                      name + ": the session ends with its reason in the log", out)


def scenario_shutdown_unplugged():
    """SIGTERM while the probe is unplugged and the poll retries its status
    read ends the server at once: neither the shut-down nor the device's
    close waits out the retries (ten seconds). With a client connected and
    without one. The bound is generous; the retries alone take ten."""
    for with_client in (False, True):
        name = "with a client" if with_client else "without a client"
        sim = Sim(["m3.probe"])
        port = free_port()
        server = Server(sim, ["-p", str(port), "-e"])
        client = None
        try:
            check(server.wait_listening(), name + ": server listens", server.text())
            if with_client:
                client = socket.create_connection(("127.0.0.1", port), timeout=30)
                client.sendall(b"$?#3f")
                client.recv(64)
            sim.unplug()
            end = time.monotonic() + 60
            while "Target is not responding, retrying" not in server.text() and \
                    time.monotonic() < end:
                time.sleep(0.05)
            check("Target is not responding, retrying" in server.text(),
                  name + ": the poll retries", server.text())
            started = time.monotonic()
            server.proc.send_signal(signal.SIGTERM)
            code = server.wait_exit(60)
            took = time.monotonic() - started
            check(code == 0, name + ": the server exits with 0 (%s)" % code, server.text())
            check(took < 5, name + ": the shut-down takes %.1f s, under 5 s" % took,
                  server.text())
        finally:
            if client is not None:
                client.close()
            server.stop()
            sim.cleanup()


def scenario_lost_before_flash_done():
    """The probe goes during a load, just before GDB's vFlashDone, which
    reaches the server once the poll has met the loss and waits to retry:
    the session ends with the probe's loss without waiting out the poll's
    retries, and no programming tool is started on the lost probe."""
    sim = Sim(["m3.probe"])
    port = free_port()
    server = Server(sim, ["-p", str(port)])
    try:
        check(server.wait_listening(), "server listens", server.text())
        relay = LossRelay(port, sim, r"^$", 0, at_packet="$vFlashDone",
                          hold_until=lambda: "Target is not responding, retrying" in
                          server.text())
        started = time.monotonic()
        text, code = gdb(relay.port, ["load"], firmware("m3"), timeout=240, remotetimeout=None)
        check(relay.lost_at is not None, "the loss came at vFlashDone", text)
        failed = gdb_failed_inside(text, code)
        check(failed is None, "GDB ends by itself (%s)" % failed, text)
        check("Remote connection closed" in text or "Remote communication error" in text,
              "GDB says the connection ended", text)
        exit_code = server.wait_exit(60)
        took = time.monotonic() - started
        out = server.text()
        check(exit_code == 0 and "GDB session terminated: Device connection lost" in out,
              "the session ends with the probe's loss, and the server with it", out)
        check(took < 8, "the load ends in %.1f s, without the retries' ten" % took, out)
        check("Switching to QuorraTessaroProgrammer" not in out and
              not os.path.exists(os.path.join(sim.state, "programmer-calls.txt")),
              "no programming tool is started", out)
    finally:
        server.stop()
        sim.cleanup()


def scenario_lockup():
    """A lock-up of the core is a stop: GDB keeps control, the fault status
    tells why, and monitor reset starts the firmware again."""
    with listening_server(["default.probe"], ["-e"]) as (sim, server, port):
        elf = firmware("m4f")
        text, code = gdb(port, [
            "break tick", "continue", "delete",
            "set var fault_request = 1",
            "continue",
            "echo CFSR\\n", "p/x *(unsigned int *) 0xE000ED28",
            "echo FAULTPC\\n", "p/x $pc",
            "stepi",
            "echo STEPPED\\n", "p/x $pc",
            "monitor reset",
            "break tick", "continue",
            "detach",
        ], elf, timeout=180)
        check("Remote connection closed" not in text and code == 0,
              "GDB keeps its connection through the lock-up (status %s)" % code, text)
        check(re.search(r"Program (received|stopped)", text) is not None,
              "the lock-up is reported as a stop", text)
        check(value(text, "CFSR") not in (None, "0x0"),
              "the fault status tells why (CFSR %s)" % value(text, "CFSR"), text)
        check(value(text, "STEPPED") is not None, "stepi on the locked-up core answers", text)
        check(re.search(r"Breakpoint 2, tick", text) is not None,
              "after monitor reset the firmware runs to tick again", text)
        check("Device connection lost" not in server.text(), "no session ends as lost",
              server.text())
        # A second client after the lock-up has working run control.
        text2, code2 = gdb(port, ["break tick", "continue", "stepi", "echo S\\n", "p/x $pc",
                                  "detach"], elf, timeout=180)
        check(code2 == 0 and re.search(r"Breakpoint \d+, tick", text2) is not None and
              value(text2, "S") is not None,
              "a later client steps and continues", text2)


def scenario_vanished_client():
    """A client killed while its breakpoint is armed leaves nothing behind
    that stops the next client."""
    with listening_server(["default.probe"], ["-e"]) as (sim, server, port):
        elf = firmware("m4f")
        args = [GDB, "-nx", "-batch", "-ex", "set pagination off", "-ex", "set confirm off",
                "-ex", "target remote 127.0.0.1:%d" % port,
                "-ex", "break main", "-ex", "continue", "-ex", "delete",
                "-ex", "set breakpoint always-inserted on", "-ex", "break tick",
                "-ex", "echo MARK\\n", "-ex", "shell sleep 60", elf]
        a = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seen = []
        timer = threading.Timer(60, a.kill)
        timer.start()
        for line in a.stdout:
            seen.append(line)
            if line.strip() == "MARK":
                a.kill()  # SIGKILL: no z packet, no detach
                break
        a.wait()
        timer.cancel()
        check(any("Breakpoint 2 at" in l for l in seen), "client A set its breakpoint",
              "".join(seen))
        deadline = time.time() + 10
        while time.time() < deadline and "GDB session terminated" not in server.text():
            time.sleep(0.05)
        text, code = gdb(port, ["set debug remote 1", "echo MARK\\n", "continue",
                                "set debug remote 0", "detach"], elf, interrupt_after=1.5)
        stops = re.findall(r"Packet received: T05[^\n]*hwbreak", text)
        check(len(stops) == 0, "no stop at the vanished client's breakpoint (%d)" % len(stops),
              server.text())
        check("received signal SIGINT" in text, "the continue runs until the interrupt", text[-3000:])


def scenario_hw_step():
    """GDB steps with vCont;s, one packet per stepi, also in flash with every
    breakpoint comparator in use."""
    with listening_server(["default.probe"]) as (sim, server, port):
        elf = firmware("m4f")
        # Six hardware breakpoints (all comparators of the chip) at places
        # the steps never reach.
        spare = ["break *0x%x" % a for a in (0x8000000 + 4 * i for i in range(2, 8))]
        text, code = gdb(port, [
            "break tick", "continue", "delete",
            "echo S0\\n", "p/x $pc",
        ] + spare + [
            "set debug remote 1",
            "stepi", "stepi", "stepi",
            "set debug remote 0",
            "echo S3\\n", "p/x $pc",
            "delete", "detach",
        ], elf)
        log = text.split("set debug remote 1")[-1]
        steps = re.findall(r"Sending packet: \$vCont;s", text)
        check(code == 0 and len(steps) == 3, "each stepi is one vCont;s (%d)" % len(steps), text)
        check(re.search(r"Sending packet: \$Z1,8000(13|14)", text) is None,
              "no single-step breakpoint is inserted", text)
        check("Could not insert" not in text and "Cannot insert" not in text,
              "stepping in flash works with every comparator in use", text)
        s0, s3 = value(text, "S0"), value(text, "S3")
        check(s0 is not None and s3 is not None and int(s3, 16) > int(s0, 16),
              "the pc moved (%s -> %s)" % (s0, s3), text)


def scenario_it_block_step():
    """A hardware breakpoint on an instruction of an IT block whose condition
    fails, continue, the breakpoint removed, stepi: the step ends on the next
    instruction, never past the one after the block, round after round on
    each instruction of the block; in both paces of the core. GDB moves a
    breakpoint inside a block to the block's IT instruction (and ignores a
    halt at a breakpoint it does not know), so those inside are set, run to
    and removed with raw packets; GDB's own hbreak, on the IT, steps into the
    block's first instruction."""
    labels = ["it_skip_1", "it_skip_2", "it_skip_3", "it_skip_after"]
    rounds = 4
    for pace in ("", "pace = realtime"):
        name = pace or "request pace"
        sim = Sim(["default.probe"], pace)
        port = free_port()
        server = Server(sim, ["-p", str(port)])
        try:
            check(server.wait_listening(), "server listens (%s)" % name, server.text())
            commands = ["echo ADDR\\n", "p/x &it_block_skip"]
            for label in labels:
                commands += ["echo ADDR\\n", "p/x &%s" % label]
            step = ["echo AT\\n", "p/x $pc", "stepi", "echo STEP\\n", "p/x $pc"]
            for n in range(rounds):
                commands += ["hbreak *&it_skip_2", "continue", "delete"] + step
                for label in labels[:-1]:
                    commands += ["eval \"maint packet Z1,%%x,2\", &%s" % label,
                                 "maint packet vCont;c",
                                 "eval \"maint packet z1,%%x,2\", &%s" % label,
                                 "maint flush register-cache"] + step
            commands += ["detach"]
            text, code = gdb(port, commands, firmware("m4f"))
            addresses = [int(a, 16) for a in
                         re.findall(r"(?m)^ADDR\n\$\d+ = (?:\(.*?\) )?(0x[0-9a-f]+)", text)]
            ats = [int(a, 16) for a in re.findall(r"(?m)^AT\n\$\d+ = (0x[0-9a-f]+)", text)]
            steps = [int(a, 16) for a in re.findall(r"(?m)^STEP\n\$\d+ = (0x[0-9a-f]+)", text)]
            check(code == 0 and len(addresses) == len(labels) + 1,
                  "the block's addresses are known", text[-3000:])
            if len(addresses) != len(labels) + 1:
                continue
            it = addresses[0] + 4  # movs, cmp, then the IT instruction
            block = addresses[1:]
            wanted_at = ([it] + block[:-1]) * rounds
            wanted_steps = block * rounds
            check(ats == wanted_at, "each continue halts on the breakpoint (%s)" % name,
                  "halts %s, breakpoints %s\n%s" % (list(map(hex, ats)),
                                                   list(map(hex, wanted_at)), text[-3000:]))
            wrong = [(hex(a), hex(s)) for a, s, w in zip(ats, steps, wanted_steps) if s != w]
            check(len(steps) == len(wanted_steps) and not wrong,
                  "each stepi ends on the next instruction (%s): %d of %d wrong %s" %
                  (name, len(wrong), len(steps), wrong[:6]), text[-3000:])
        finally:
            server.stop()
            sim.cleanup()


def scenario_flash_dump():
    """GDB dumps the whole flash (run-length encoded replies) and gets the
    chip's flash image byte for byte."""
    with listening_server(["default.probe"]) as (sim, server, port):
        dump = os.path.join(sim.base, "dump.bin")
        text, code = gdb(port, ["dump binary memory %s 0x08000000 0x08100000" % dump, "detach"],
                         firmware("m4f"))
        images = [f for f in os.listdir(sim.state) if f.endswith(".flash")]
        check(code == 0 and len(images) == 1 and os.path.exists(dump), "the dump is written",
              text)
        if images and os.path.exists(dump):
            with open(os.path.join(sim.state, images[0]), "rb") as f:
                image = f.read()
            with open(dump, "rb") as f:
                got = f.read()
            check(got == image, "the dump equals the flash image (%d of %d bytes)"
                  % (len(got), len(image)))


def repeated_name_loader(path, count, name_size=1 << 20):
    """Writes an external loader (SPI flash at 0x70000000) whose symbol table
    names one string of `name_size` letters `count` times: a file of about
    `name_size` bytes whose names add up to `count` times that."""
    record = bytearray(200)
    record[0:7] = b"Hostile"
    struct.pack_into("<HxxIII", record, 100, 7, 0x70000000, 0x1000, 0x100)
    strtab = b"\0StorageInfo\0" + b"n" * name_size + b"\0"
    symtab = bytes(16) + struct.pack("<IIIBBH", 1, 0x20000000, 200, 0x11, 0, 1)
    symtab += struct.pack("<IIIBBH", 13, 0, 0, 0x11, 0, 0xFFF1) * count
    shstrtab = b"\0.rodata\0.strtab\0.symtab\0.shstrtab\0"
    body = bytearray(52)
    offsets = []
    for data in (bytes(record), strtab, symtab, shstrtab):
        while len(body) % 4:
            body.append(0)
        offsets.append(len(body))
        body += data
    while len(body) % 4:
        body.append(0)
    shoff = len(body)
    headers = [bytes(40),
               struct.pack("<10I", 1, 1, 2, 0x20000000, offsets[0], len(record), 0, 0, 4, 0),
               struct.pack("<10I", 9, 3, 0, 0, offsets[1], len(strtab), 0, 0, 1, 0),
               struct.pack("<10I", 17, 2, 0, 0, offsets[2], len(symtab), 2, 1, 4, 16),
               struct.pack("<10I", 25, 3, 0, 0, offsets[3], len(shstrtab), 0, 0, 1, 0)]
    for h in headers:
        body += h
    struct.pack_into("<4sBBB9xHHIIIIIHHHHHH", body, 0, b"\x7fELF", 1, 1, 1, 2, 40, 1, 0, 0,
                     shoff, 0, 52, 0, 0, 40, len(headers), len(headers) - 1)
    with open(path, "wb") as f:
        f.write(body)


def scenario_repeated_name_loader():
    """An external loader whose symbols all name one long string is refused
    with its reason when GDB asks for the memory map; the map, this client
    and the next go on without it."""
    sim = Sim(["m3.probe"])
    loader = os.path.join(sim.base, "repeated.kovlo")
    repeated_name_loader(loader, 100)
    port = free_port()
    server = Server(sim, ["-p", str(port), "-e", "-el", loader])
    try:
        check(server.wait_listening(), "server listens with the loader given", server.text())
        elf = firmware("m3")
        text, code = gdb(port, ["info mem", "echo PC\\n", "p/x $pc", "detach"], elf)
        out = server.text()
        check("Couldn't parse external memory loader '%s': its section and symbol names add up"
              % loader in out, "the loader is refused with its reason", out)
        check(code == 0 and re.search(r"0x08000000 0x08100000 flash blocksize 0x800", text)
              is not None and "0x70000000" not in text,
              "info mem shows the internal flash without the refused loader", text)
        text2, code2 = gdb(port, ["info mem", "echo PC\\n", "p/x $pc", "detach"], elf)
        check(code2 == 0 and value(text2, "PC") is not None and
              "flash blocksize 0x800" in text2,
              "a second client gets the map and the target", text2)
        check(server.proc.poll() is None, "the server keeps serving", server.text())
    finally:
        server.stop()
        sim.cleanup()


def repeated_header_loader(path, count, block_size):
    """Writes an external loader of one code block of `block_size` bytes and
    `count` loadable program headers over it: a file about as large as the
    block whose segments add up to `count` times it."""
    block = bytes((i * 7 + 1) & 0xFF for i in range(block_size))
    offset = 52 + 32 * count
    body = bytearray(52)
    struct.pack_into("<4sBBB9xHHIIIIIHHHHHH", body, 0, b"\x7fELF", 1, 1, 1, 2, 40, 1,
                     0x20000001, 52, 0, 0, 52, 32, count, 40, 0, 0)
    header = struct.pack("<8I", 1, offset, 0x20000000, 0x20000000, block_size, block_size, 5, 4)
    body += header * count
    body += block
    with open(path, "wb") as f:
        f.write(body)


def scenario_repeated_header_loader():
    """An external loader run at start-up whose program headers all point at
    one block is refused at start with the configuration's error, in a
    server whose address space is bounded well above what a sound loader
    needs, not ended by running out of memory."""
    sim = Sim(["m3.probe"])
    loader = os.path.join(sim.base, "headers.kovlo")
    repeated_header_loader(loader, 8000, 256 << 10)
    server = Server(sim, ["-p", str(free_port()), "-ei", loader], address_space=1536 << 20)
    try:
        code = server.wait_exit(60)
        out = server.text()
        check(code == 253, "the server ends with the configuration's status (%s)" % code, out)
        check("ERROR: Couldn't parse external memory loader '%s'" % loader in out,
              "the loader is refused with the configuration's error", out)
        check("Waiting for debugger connection" not in out, "no client is accepted", out)
    finally:
        server.stop()
        sim.cleanup()


def scenario_hostile_inputs():
    """A log-file path that would retitle and clear the terminal, 5,000
    bytes long, and an -ei loader of 4 GiB (sparse): the path is named as
    every input is echoed (its controls as \\xNN, cut with the mark of its
    length), and the loader is refused by its size, with the bound named,
    before any of it is read: the server's peak resident size stays far
    below the 64 MiB it would read first."""
    sim = Sim(["m3.probe"])
    try:
        head = b"\x1b]0;TITLE\x07\x1b[2J\xc2\x9b\x9b"
        log = os.path.join(os.fsencode(sim.base), b"no-such-folder", head + b"L" * 5000)
        big = os.path.join(sim.base, "big.kovlo")
        with open(big, "wb") as f:
            f.truncate(4 << 30)
        proc = subprocess.Popen([os.fsencode(SERVER), b"-p", str(free_port()).encode(),
                                 b"-f", log, b"-ei", os.fsencode(big)],
                                cwd=sim.work, env=dict(os.environ, PRAVEL_SIM_DIR=sim.state),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            out, _ = proc.communicate(timeout=120)  # a hang guard only
        except subprocess.TimeoutExpired:
            proc.kill()
            out, _ = proc.communicate()
        text = out.decode("utf-8", "replace")
        peak_mb = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024
        check(proc.returncode == 253, "the server ends with the configuration's status (%s)"
              % proc.returncode, text)
        shown = (os.fsencode(sim.base) + b"/no-such-folder/\\x1B]0;TITLE\\x07\\x1B[2J"
                 b"\\xC2\\x9B\\x9B")
        cut = 300 - len(os.path.join(os.fsencode(sim.base), b"no-such-folder", head))
        check(b"Error in opening Log File " + shown + b"L" * cut +
              b"... (%d bytes in all)\n" % len(log) in out,
              "the log file is named escaped and cut", text)
        check(not any(c < 0x20 and c not in b"\t\n" or c == 0x7f for c in out)
              and b"\x9b" not in out,
              "no control byte reaches the terminal", repr(out[-600:]))
        check("Couldn't parse external memory loader '%s': larger than any loader file "
              "(at most 67108864 bytes)" % big in text, "the loader is refused with the bound",
              text)
        check(peak_mb < 40, "the loader is not read (peak %.1f MB)" % peak_mb, text)
    finally:
        sim.cleanup()


def scenario_connection_failures():
    """Start-up connection failures, each with its exit status and message;
    the probe is closed before the process ends, never from its exit
    handlers (the proxy tells a driver call made while the process exits)."""
    cases = [
        ("two probes, no serial", ["m3.probe", "m33.probe"], "", [], 16,
         "Multiple debuggers detected."),
        ("foreign maker", ["foreign.probe"], "", [], 18, "Could not verify Orvandt device"),
        ("enumeration fails", ["m3.probe"], "fault.enumerate = fail", [], 2,
         "Pravel enumeration failed: the driver reported an error"),
        # A chip the Pravel driver cannot reach: it enumerates no probe.
        ("classic ARM chip", ["m3.probe"], "chip = arm926.chip", [], 2,
         "Pravel enumeration failed: the driver found no Pravel probe"),
        # A core behind an access port the chip does not have: the probe is
        # open when the connection fails.
        ("no core on the access port", ["m3.probe"], "", ["-m", "1"], 255,
         "Unknown. Please check power and cabling to target."),
    ]
    help_text = subprocess.run([SERVER, "--help"], capture_output=True, text=True).stdout
    if "serial-number" in help_text:
        cases.append(("unknown serial", ["m3.probe"], "", ["-i", "SIMPRAVELNOSUCHPROBE0001"], 17,
                      "SIMPRAVELNOSUCHPROBE0001 not found."))
    else:
        print("note: this server build takes no serial number option; the unknown-serial case "
              "is covered by the device tests")
    for name, probes, extra, args, status, message in cases:
        sim = Sim(probes, extra)
        server = Server(sim, ["-p", str(free_port())] + args)
        try:
            code = server.wait_exit(20)
            out = server.text()
            check(code == status and message in out,
                  "%s: exit status %s (%s), '%s'" % (name, code, status, message), out)
            check("Waiting for debugger connection" not in out,
                  "%s: no client is accepted" % name, out)
            check("called while the process exits" not in out,
                  "%s: the driver is left alone at exit" % name, out)
        finally:
            server.stop()
            sim.cleanup()


def scenario_sim_gdbserver_script():
    """scripts/sim-gdbserver: first line the ELF, then a usable server that
    runs in the caller's folder: a config file and the log file it names by
    relative paths are the caller's, and the log is there after the end. A
    folder that holds a driver library of its own, which the server would
    load first, is refused before anything runs."""
    root, build = EXTRA[0], EXTRA[1]
    port = free_port()
    env = dict(os.environ, KV_BUILD_DIR=build)
    script = os.path.join(root, "scripts", "sim-gdbserver")
    caller = tempfile.mkdtemp(prefix="sim_gdbserver_caller_")
    try:
        with open(os.path.join(caller, "sim.cfg"), "w") as f:
            f.write("-f server.log\n-l 31\n")
        proc = subprocess.Popen([script, "--chip", "m3", "-p", str(port), "-c", "sim.cfg"],
                                cwd=caller, env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        lines = []
        try:
            first = proc.stdout.readline().strip()
            check(first == firmware("m3"), "first line is the firmware ELF: %s" % first)
            for line in proc.stdout:
                lines.append(line)
                if "Waiting for debugger connection" in line:
                    break
            text, code = gdb(port, ["break tick", "continue", "echo C\\n", "p counter", "detach"],
                             first)
            check(code == 0 and re.search(r"Breakpoint \d+, tick", text) is not None,
                  "a GDB session through the script's server", text + "".join(lines))
            try:
                status = proc.wait(15)
            except subprocess.TimeoutExpired:
                status = None
            check(status == 0, "the script ends with the server (status %s)" % status)
        finally:
            if proc.poll() is None:
                proc.send_signal(signal.SIGINT)
                proc.wait(10)
        log = os.path.join(caller, "server.log")
        check(os.path.isfile(log) and os.path.getsize(log) > 0,
              "the log file named relative to the caller is in the caller's folder: %s"
              % sorted(os.listdir(caller)), "".join(lines))
        check(sorted(os.listdir(caller)) == ["server.log", "sim.cfg"],
              "nothing else written into the caller's folder: %s" % sorted(os.listdir(caller)))

        driver_dir = os.path.join(caller, "native", "win_x86")
        os.makedirs(driver_dir)
        open(os.path.join(driver_dir, "libPravelUSBDriver.so"), "w").close()
        # --help: a server started there all the same ends at once.
        r = subprocess.run([script, "--chip", "m3", "--help"], cwd=caller, env=env,
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 2 and "holds a driver library of its own" in r.stderr
              and r.stdout == "",
              "a folder with a driver library of its own is refused (status %d)" % r.returncode,
              r.stdout + r.stderr)
    finally:
        shutil.rmtree(caller, ignore_errors=True)


def scenario_sim_gdbserver_ctrl_c():
    """scripts/sim-gdbserver -e at a terminal: one Ctrl-C shuts the server
    down in order and the script ends with status 0."""
    import pty
    root, build = EXTRA[0], EXTRA[1]
    port = free_port()
    env = dict(os.environ, KV_BUILD_DIR=build)
    pid, master = pty.fork()
    if pid == 0:
        # The child leads a new session on the terminal: its process group is
        # the terminal's foreground group, as in a shell.
        os.execve(os.path.join(root, "scripts", "sim-gdbserver"),
                  ["sim-gdbserver", "--chip", "m3", "-e", "-p", str(port)], env)
    output = b""

    def read_until(marker, timeout):
        nonlocal output
        end = time.time() + timeout
        while marker not in output and time.time() < end:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            output += chunk
        return marker in output

    status = None
    try:
        check(read_until(b"Waiting for debugger connection", 60), "the server listens",
              output.decode(errors="replace"))
        os.write(master, b"\x03")  # the terminal turns it into SIGINT for its foreground group
        read_until(b"Exit.", 20)
        end = time.time() + 20
        while time.time() < end:
            done, raw = os.waitpid(pid, os.WNOHANG)
            if done:
                status = os.waitstatus_to_exitcode(raw)
                break
            time.sleep(0.05)
        try:
            while True:
                chunk = os.read(master, 4096)
                if not chunk:
                    break
                output += chunk
        except OSError:
            pass
        text = output.decode(errors="replace")
        check(status == 0, "the script ends with status 0 (%s)" % status, text)
        check("Shutting down..." in text and "Exit." in text, "the orderly shut-down", text)
    finally:
        if status is None:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(master)


def itm_port_text(stream, port):
    """The payload bytes of one ITM stimulus port in a raw SWO byte stream:
    a source packet is a header (size in bits 0-1, port in bits 3-7, bit 2
    clear) followed by 1, 2 or 4 bytes; other packets carry no port data."""
    out = bytearray()
    i = 0
    while i < len(stream):
        h = stream[i]
        size = {1: 1, 2: 2, 3: 4}.get(h & 3, 0)
        if size and not h & 4:
            if h >> 3 == port:
                out += stream[i + 1:i + 1 + size]
            i += 1 + size
        elif h & 0x80:
            # Extension or timestamp packets: continuation bit in bit 7.
            i += 1
            while i < len(stream) and stream[i] & 0x80:
                i += 1
            i += 1
        else:
            i += 1
    return bytes(out)


def scenario_swv_trace():
    """The firmware's ITM text arrives on the trace port while GDB runs it."""
    sim = Sim(["default.probe"])
    port = free_port()
    trace_port = free_port()
    server = Server(sim, ["-p", str(port), "-z", str(trace_port), "-d",
                          "-a", "72000000", "-b", "36"])
    received = bytearray()
    done = threading.Event()

    def read_trace():
        deadline = time.time() + 30
        while time.time() < deadline and not done.is_set():
            try:
                with socket.create_connection(("127.0.0.1", trace_port), timeout=2) as t:
                    t.settimeout(0.2)
                    while not done.is_set() and time.time() < deadline:
                        try:
                            chunk = t.recv(4096)
                        except socket.timeout:
                            continue
                        if not chunk:
                            break
                        received.extend(chunk)
            except OSError:
                time.sleep(0.1)

    reader = threading.Thread(target=read_trace, daemon=True)
    try:
        check(server.wait_listening(), "server listens", server.text())
        reader.start()
        text, code = gdb(port, ["echo MARK\\n", "continue", "detach"], firmware("m4f"),
                         interrupt_after=2.0)
        time.sleep(0.5)
        done.set()
        reader.join(5)
        check(code == 0, "gdb session ends without error (status %s)" % code, text)
        text_port0 = itm_port_text(bytes(received), 0)
        check(b"tick " in text_port0,
              "the firmware's ITM text arrives on the trace port (%d bytes: %r)"
              % (len(received), text_port0[:40]), server.text())
    finally:
        done.set()
        server.stop()
        sim.cleanup()


SCENARIOS = {
    "lost_probe_at_stops": scenario_lost_probe_at_stops,
    "link_glitch": scenario_link_glitch,
    "lost_answers": scenario_lost_answers,
    "connect_glitch": scenario_connect_glitch,
    "shutdown_unplugged": scenario_shutdown_unplugged,
    "lost_before_flash_done": scenario_lost_before_flash_done,
    "session": scenario_session,
    "detach_kill": scenario_detach_kill,
    "two_clients": scenario_two_clients,
    "lost_probe": scenario_lost_probe,
    "lost_probe_points": scenario_lost_probe_points,
    "lost_probe_resume": scenario_lost_probe_resume,
    "lost_probe_stopped": scenario_lost_probe_stopped,
    "connection_failures": scenario_connection_failures,
    "lockup": scenario_lockup,
    "vanished_client": scenario_vanished_client,
    "hw_step": scenario_hw_step,
    "it_block_step": scenario_it_block_step,
    "flash_dump": scenario_flash_dump,
    "sim_gdbserver_script": scenario_sim_gdbserver_script,
    "sim_gdbserver_ctrl_c": scenario_sim_gdbserver_ctrl_c,
    "swv_trace": scenario_swv_trace,
    "repeated_name_loader": scenario_repeated_name_loader,
    "repeated_header_loader": scenario_repeated_header_loader,
    "hostile_inputs": scenario_hostile_inputs,
}

if __name__ == "__main__":
    SCENARIOS[SCENARIO]()
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        sys.exit(1)
    print("all checks passed")
