#!/usr/bin/python3
"""End-to-end tests of TrovikXVCDServer against the stand-in probe library.

  xvc_e2e.py GROUP --server PATH --dll-dir DIR [--peer openFPGALoader]

Groups: startup (version line, report lines per knob, refusals), cmdline
(options and the selection in the call log), peer (openFPGALoader as the
XVC client), raw (requests from a socket client, TDO checked against a TAP
model of its own, a listener lost), signals (SIGINT and SIGTERM endings).
"""
import argparse
import os
import random
import re
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from xvc_harness import (Failures, Server, Setup, closed_by_peer, connect, free_port,  # noqa: E402
                         le32, nothing_more, recv_exact, shift_request, start_listening)
from tap_model import TapChain  # noqa: E402

ARGS = None
F = Failures()

PROBE = "serial = 123456\nnickname = MyProbe\nip = probe.example\n"
LOW_VOLTAGE = "target_voltage = 0.5\n"


def setup(probes=None, conf=None, with_dll=True):
    if probes is None:
        probes = {"a.trovik": PROBE}
    return Setup(ARGS.server, ARGS.dll_dir, probes, conf, with_dll)


def run_to_end(s, args, timeout=60):
    srv = Server(s, args)
    return srv, srv.finish()


# ------------------------------------------------------------------ startup

def group_startup():
    # The revision suffix: r = 0, 1, 26, 27.
    for version, text in [(79800, "V7.98,"), (79801, "V7.98a,"), (79826, "V7.98z,"),
                          (79827, "V7.98z01,")]:
        s = setup({"a.trovik": PROBE + LOW_VOLTAGE},
                  conf="dll_version = %d\ncompile_text = Jan  2 2025 03:04:05\n" % version)
        srv, code = run_to_end(s, ["-Port", "3000"])
        F.check(("DLL version %s compiled Jan  2 2025 03:04:05\n" % text) in srv.text(),
                "version %d: %r" % (version, srv.text()[:300]))
        F.check(srv.text().startswith("Kelvane XVCD Server V1.00 (compiled "),
                "banner: %r" % srv.text()[:80])
        s.cleanup()

    # Report lines per knob; every case ends at the low voltage (exit 1) except
    # the last ones, which go on to listen.
    cases = [
        ("uptime counted", "uptime = 93784\n",
         ["Trovik uptime (since boot): 1d 02h 03m 04s\n"], []),
        ("uptime not counted", "uptime = none\n",
         ["Trovik uptime (since boot): N/A (Not supported by this model)\n"], []),
        ("fixed address", "caps_ex = 38\nconfig_ip = 0xC0A80102\n", ["IP-Addr: 192.168.1.2\n"], []),
        ("DHCP address", "caps_ex = 38\nconfig_ip = 0xFFFFFFFF\ndhcp_ip = 0x0A000005\n",
         ["IP-Addr: 10.0.0.5 (DHCP)\n"], []),
        ("DHCP waiting", "caps_ex = 38\nconfig_ip = 0xFFFFFFFF\ndhcp_ip = 0\n",
         ["IP-Addr: DHCP (no addr. received yet)\n"], []),
        ("configuration not supported", "caps_ex = 38\nconfig_mem = no\n",
         ["This feature is not supported by connected Trovik.\nIP-Addr: INVALID\n"], []),
        ("configuration read fails", "caps_ex = 38\nfault.config_mem = yes\n",
         ["Failed to read configuration.\nIP-Addr: INVALID\n"], []),
        ("no Ethernet", "caps_ex = 53\n", [], ["IP-Addr"]),
        ("trace", "emu_caps = 0x40000040\n", ["Emulator has Trace capability\n"], ["RAWTRACE"]),
        ("raw trace", "emu_caps = 0x40000000\n", ["Emulator has RAWTRACE capability\n"], []),
        ("no trace", "emu_caps = 0\n", [], ["capability"]),
        ("OEM and USB mode", "oem = ACME\nusb_speed_mode = 5\n",
         ["OEM: ACME\n", "USB speed mode: Super speed+ (10 GBit/s)\n"], []),
        ("USB mode out of range", "usb_speed_mode = 6\n", [], ["USB speed mode"]),
        ("identity", "hardware_version = 120345\nfirmware_text = FW text\n",
         ["Firmware: FW text\n", "Hardware version: V12.03\n", "S/N: 123456\n"], ["OEM:"]),
        # The probe's texts are echoed as input is: a control byte would
        # drive the terminal.
        ("texts with controls", "firmware_text = FW\x1b]0;T\x07\x9b2J\noem = A\x1b[2J\n",
         ["Firmware: FW\\x1B]0;T\\x07\\xC2\\x9B2J\n", "OEM: A\\x1B[2J\n"], ["\x1b"]),
        # So are the library's own texts (an error here), each a line.
        ("a library text with controls", "fault.error_after = 1 bad\x1b[31m\x07\x7f\x9b\n",
         ["bad\\x1B[31m\\x07\\x7F\\xC2\\x9B\n"], ["\x1b", "\x07", "\x7f"]),
    ]
    for what, knobs, want, unwanted in cases:
        s = setup({"a.trovik": PROBE + LOW_VOLTAGE + knobs})
        srv, code = run_to_end(s, ["-Port", "3000"])
        out = srv.text()
        for w in want:
            F.check(w in out, "%s: %r not in %r" % (what, w, out))
        for u in unwanted:
            F.check(u not in out, "%s: %r in %r" % (what, u, out))
        F.check(code == 1, "%s: exit %r" % (what, code))
        s.cleanup()

    # The voltage: too low ends the run; otherwise "VTref" with " (fixed)"
    # only for a kept voltage equal to the measured one.
    for what, knobs, line, code_want in [
        ("too low", "target_voltage = 0.999\n", "Target voltage too low.", 1),
        ("measured", "target_voltage = 3.3\n", "VTref=3.300V\n", 0),
        ("fixed", "target_voltage = 3.3\ncaps_ex = 68\nconfig_mem = yes\nfixed_voltage = 33\n",
         "VTref=3.300V (fixed)\n", 0),
        ("fixed elsewhere", "target_voltage = 1.8\ncaps_ex = 68\nconfig_mem = yes\nfixed_voltage = 33\n",
         "VTref=1.800V\n", 0),
    ]:
        s = setup({"a.trovik": PROBE + knobs})
        # A port found free can be taken by another test before the server
        # binds it: another one is tried, as start_listening does.
        for _ in range(5):
            srv = Server(s, ["-Port", str(free_port())])
            line = srv.wait_for(r"Waiting for XVC|XVCD Server will be closed", 60)
            if "Failed to listen" not in srv.text():
                break
            srv.finish()
        code = srv.stop() if line and "Waiting" in line else srv.finish()
        out = srv.text()
        F.check(line in out, "voltage %s: %r" % (what, out))
        F.check(code == code_want, "voltage %s: exit %r" % (what, code))
        if code_want == 1:
            F.check("Target interface" not in out, "voltage %s: went on" % what)
            F.check("TROVIK_Close()" in s.calls(), "voltage %s: probe not closed" % what)
            F.check("TROVIK_TIF_Select" not in s.calls(), "voltage %s: JTAG selected" % what)
        s.cleanup()

    # A probe without JTAG refuses the selection.
    s = setup({"a.trovik": PROBE + "interfaces = 1\n"})
    srv, code = run_to_end(s, ["-Port", "3000"])
    out = srv.text()
    F.check("Setting target interface to JTAG failed.\n" in out, "refused JTAG: %r" % out)
    F.check("Connecting to target failed. Connected correctly?\n" in out, "refused JTAG: %r" % out)
    F.check(code == 1, "refused JTAG: exit %r" % code)
    F.check("TROVIK_Close()" in s.calls(), "refused JTAG: probe not closed")
    s.cleanup()

    # No probe library: the loader's message, then the connection failure.
    s = setup(with_dll=False)
    srv, code = run_to_end(s, ["-Port", "3000"])
    F.check("Connecting to Trovik failed. Connected correctly?\n" in srv.text(),
            "no DLL: %r" % srv.text())
    F.check("not found" in srv.stderr, "no DLL: loader message %r" % srv.stderr)
    F.check("DLL version" not in srv.text(), "no DLL: version line printed")
    F.check(code == 1, "no DLL: exit %r" % code)
    s.cleanup()

    # The usage, and a typo, are told before the probe library is looked
    # for: neither needs it, and the usage starts no server.
    usage = ("Usage: TrovikXVCDServer > [-Port <PortNo>][-USB <SerialNo/Nickname> | "
             "-IP <IPAddr/Tunnel/Nickname>]\n\n"
             "  -Port <PortNo>\n"
             "      the TCP port to serve on 127.0.0.1, 1-65535 (default 2542)\n")
    for words, code_want, text in ((["-h"], 0, ""), (["-?"], 0, ""), (["--help"], 0, ""),
                                   (["-Port", "3000", "-H"], 0, ""),
                                   (["-Prot", "3000"], 1,
                                    "Invalid argument specified.\nUnknown option -Prot.\n")):
        what = " ".join(words)
        s = setup(with_dll=False)
        srv, code = run_to_end(s, words)
        out = srv.text()
        F.check(code == code_want, "%s: exit %r\n%s" % (what, code, out))
        F.check(text + usage in out, "%s: %r" % (what, out))
        F.check(srv.stderr == "", "%s: the library was looked for: %r" % (what, srv.stderr))
        F.check("Listening" not in out and "Connecting" not in out, "%s: started" % what)
        F.check(("will be closed" in out) == (code_want != 0), "%s: end line %r" % (what, out))
        s.cleanup()

    # Started without arguments: "Press any key" ends at the end of input.
    s = setup({"a.trovik": PROBE + LOW_VOLTAGE})
    srv, code = run_to_end(s, [])
    F.check(srv.text().endswith("XVCD Server will be closed...\n\nPress any key to exit"),
            "press any key: %r" % srv.text()[-120:])
    F.check(code == 1, "press any key: exit %r" % code)
    s.cleanup()


# ------------------------------------------------------------------ cmdline

def group_cmdline():
    probes = {"a.trovik": "serial = 111\n",
              "b.trovik": PROBE}
    p = free_port()
    cases = [
        # (words, exit, output lines, call-log entries, port listened on or None)
        (["-Port", str(p), "-USB", "123456"], 0, [],
         ["TROVIK_EMU_SelectByUSBSN(0x1E240) = 0", "TROVIKARM_GetSN() = 123456"], p),
        (["-USB", "MyProbe"], 0, [], ['TROVIK_EMU_SelectByUSBNickname("MyProbe") = 0'], 2542),
        (["-IP", "probe.example"], 0, [], ['TROVIK_SelectIP("probe.example", 0) = 0'], 2542),
        (["-p", "0x1000"], 0, [], [], 4096),
        (["-pOrT", str(p), "-usb", "123456"], 0, [], ["TROVIK_EMU_SelectByUSBSN(0x1E240)"], p),
        (["-Port", str(p), "-USB"], 0, [], [], p),  # a trailing single word is ignored
        (["-Port", "1", "-USB", "2", "-IP"], 1,
         ["Too many arguments specified.\nAt most two options, each with its value.\n"], [], None),
        # Each refusal names the argument and what it takes.
        (["-Foo", "1"], 1, ["Invalid argument specified.\nUnknown option -Foo.\n"], [], None),
        (["-Port", "0"], 1, ["Invalid argument specified.\n-Port 0: must be a port number, "
                             "1-65535.\n"], [], None),
        (["-Port", "99999"], 1, ["-Port 99999: must be a port number, 1-65535.\n"], [], None),
        (["-Port", "65536"], 1, ["-Port 65536: must be"], [], None),
        (["-Port", "4294970296"], 1, ["-Port 4294970296: must be"], [], None),
        (["-Port", "30x"], 1, ["-Port 30x: must be"], [], None),
        (["-p", "0", "-IP", "x"], 1, ["-p 0: must be a port number"], [], None),
        (["-USB", "99999999999"], 1, ["Invalid argument specified.\n-USB 99999999999: must be a "
                                      "serial number (at most 4294967295) or a nickname.\n"],
         [], None),
        (["-Port", str(p), "-USB", "999"], 1,
         ["Connecting to Trovik failed. Connected correctly?\n"],
         ["TROVIK_EMU_SelectByUSBSN(0x3E7) = -1"], None),
        (["-Port", str(p), "-USB", "NoSuchProbe"], 1,
         ["Connecting to Trovik failed. Connected correctly?\n"], [], None),
    ]
    usage = ("Usage: TrovikXVCDServer > [-Port <PortNo>][-USB <SerialNo/Nickname> | "
             "-IP <IPAddr/Tunnel/Nickname>]\n\n")
    for words, code_want, lines, calls, port in cases:
        what = " ".join(words)
        s = setup(probes)
        srv = Server(s, words)
        if port is not None:
            line = srv.wait_for(r"Listening on TCP/IP port|Failed to listen on TCP/IP port", 60)
            # The default port may be taken on a busy machine: trying it is enough.
            F.check(line is not None and line.rstrip().endswith(" %d" % port),
                    "%s: port line %r" % (what, line))
            srv.wait_for(r"Waiting for XVC|will be closed", 60)
            busy = line is not None and "Failed" in line
            code = srv.stop()
            if busy:
                code_want = 1
        else:
            code = srv.finish()
        out = srv.text()
        F.check(code == code_want, "%s: exit %r\n%s" % (what, code, out))
        for ln in lines:
            F.check(ln in out, "%s: %r not in %r" % (what, ln, out))
        if code_want == 1 and port is None and not calls and "Connecting" not in "".join(lines):
            F.check(usage in out, "%s: no usage" % what)
            F.check("Connecting to Trovik" not in out, "%s: went on" % what)
            F.check(s.calls() == "", "%s: the probe was called" % what)
        for c in calls:
            F.check(c in s.calls(), "%s: %r not in the call log\n%s" % (what, c, s.calls()))
        s.cleanup()


# --------------------------------------------------------------------- peer

PEER_CHAIN = "jtag_chain = 0x0362D093:6 0x4BA00477:4\n"


def group_peer():
    s = setup({"a.trovik": PROBE + PEER_CHAIN})
    srv, port = start_listening(s)
    base = [ARGS.peer, "-c", "xvc-client", "--ip", "127.0.0.1", "--port", str(port), "--detect"]
    # The client sends the period 1e9 / Hz in whole ns (166 ns by default); the
    # probe is asked the nearest whole kHz of that period.
    def khz_of(hz):
        period = 10**9 // hz
        return (10**6 + period // 2) // period

    runs = [([], khz_of(6000000)), (["--freq", "1000000"], khz_of(1000000)),
            (["--freq", "15000000"], khz_of(15000000))]
    for run, (extra, khz) in enumerate(runs, 1):
        before = s.calls()
        t0 = time.monotonic()
        p = subprocess.run(base + extra, capture_output=True, text=True, timeout=120)
        dt = time.monotonic() - t0
        out = p.stdout + p.stderr
        what = "openFPGALoader %s" % " ".join(extra)
        F.check(p.returncode == 0, "%s: exit %d\n%s" % (what, p.returncode, out))
        ids = [int(x, 16) for x in re.findall(r"idcode\s+0x([0-9a-fA-F]+)", out)]
        irs = [int(x) for x in re.findall(r"irlength\s+(\d+)", out)]
        F.check(sorted(ids) == sorted([0x0362D093, 0x4BA00477]), "%s: idcodes %s\n%s" % (what, ids, out))
        F.check(sorted(zip(ids, irs)) == sorted([(0x0362D093, 6), (0x4BA00477, 4)]),
                "%s: IR lengths %s %s" % (what, ids, irs))
        new_calls = s.calls()[len(before):]
        F.check("TROVIK_JTAG_StoreGetRaw" in new_calls, "%s: no shift reached the probe" % what)
        if khz is not None:
            F.check("Target interface speed: %dkHz\n" % khz in srv.text(),
                    "%s: speed line\n%s" % (what, srv.text()))
            F.check("TROVIK_SetSpeed(0x%X) = 0" % khz in new_calls,
                    "%s: SetSpeed not in the call log" % what)
        print("%s: %.3f s" % (what, dt))
        # Each run is told and its end too (the first waiting line came
        # before any run) before the next run starts.
        told = srv.wait_count("New XVC connection (127.0.0.1:", run)
        idle = srv.wait_count("Waiting for XVC connection", run + 1)
        F.check(told == run and idle == run + 1,
                "%s: connections not told (%d new, %d waiting)" % (what, told, idle))
    F.check(srv.stop() == 0, "peer: exit")
    s.cleanup()


# ---------------------------------------------------------------------- raw

RAW_CHAIN_SPEC = [(0x1234567B, 5), (0x2BA01477, 4), (0x0ABCDEF1, 8)]  # nearest TDI first
RAW_CHAIN = "jtag_chain = %s\n" % " ".join("%#x:%d" % d for d in RAW_CHAIN_SPEC)


def group_raw():
    s = setup({"a.trovik": PROBE + RAW_CHAIN})
    srv, port = start_listening(s)
    info = b"xvcServer_v1.0:2048\n"

    def close_and_wait(sock):
        """Closes a served client and waits until the server is idle again."""
        idle = srv.text().count("Waiting for XVC connection")
        sock.close()
        deadline = time.monotonic() + 30
        while srv.text().count("Waiting for XVC connection") == idle and time.monotonic() < deadline:
            time.sleep(0.005)

    def fresh():
        told = srv.text().count("New XVC connection")
        c = connect(port)
        deadline = time.monotonic() + 30
        while srv.text().count("New XVC connection") == told and time.monotonic() < deadline:
            time.sleep(0.005)
        return c

    c = fresh()
    c.sendall(b"getinfo:")
    F.check(recv_exact(c, 20) == info and nothing_more(c), "getinfo: exactly 20 bytes")
    c.sendall(b"GETINFO:")
    F.check(recv_exact(c, 20) == info, "GETINFO in capitals")

    # settck 100: 10000 kHz asked, the probe's own step answers.
    before = len(s.calls())
    c.sendall(b"settck:" + le32(100))
    period = int.from_bytes(recv_exact(c, 4), "little")
    F.check("Target interface speed: 10000kHz" in (srv.wait_for("Target interface speed") or ""),
            "settck: speed line")
    calls = s.calls()[before:]
    F.check("TROVIK_SetSpeed(0x2710) = 0" in calls, "settck: SetSpeed(10000) %r" % calls)
    m = re.search(r"TROVIK_GetSpeed\(\) = (0x[0-9A-Fa-f]+|\d+)", calls)
    khz = int(m.group(1), 0) if m else 0
    F.check(khz != 0 and period == (1000000 + khz // 2) // khz,
            "settck: answered %d for %d kHz" % (period, khz))
    F.check(period != 100, "settck: the answer is the probe's step, not an echo")

    model = TapChain([d for d in reversed(RAW_CHAIN_SPEC)])  # the model lists from TDO

    def shift(sock, nbits, tms, tdi, one_byte_at_a_time=False):
        req = shift_request(nbits, tms, tdi)
        if one_byte_at_a_time:
            for i in range(len(req)):
                sock.sendall(req[i:i + 1])
                time.sleep(0.001)
        else:
            sock.sendall(req)
        return recv_exact(sock, (nbits + 7) // 8)

    # shift n = 9: 2 + 2 bytes in, 2 bytes out; into Test-Logic-Reset first.
    tms = [0xFF, 0x01]
    tdi = [0x00, 0x00]
    out = shift(c, 9, tms, tdi)
    F.check(len(out) == 2 and out == model.shift(9, tms, tdi) and nothing_more(c),
            "shift n=9: %r" % out)

    # One byte at a time: answered once.
    tms, tdi = [0x02, 0x00, 0x00, 0x00, 0x00], [0x11, 0x22, 0x33, 0x44, 0x55]
    out = shift(c, 37, tms, tdi, one_byte_at_a_time=True)
    F.check(out == model.shift(37, tms, tdi) and nothing_more(c), "byte at a time: %r" % out)

    # Two commands in one send; 100 pipelined shifts answered in order.
    c.sendall(b"getinfo:" + shift_request(8, [0], [0xA5]))
    F.check(recv_exact(c, 20) == info, "two in one send: getinfo")
    F.check(recv_exact(c, 1) == model.shift(8, [0], [0xA5]), "two in one send: shift")
    rng = random.Random(24)
    reqs, want = b"", b""
    for i in range(100):
        tdi = [rng.randrange(256) for _ in range(4)]
        reqs += shift_request(32, [0, 0, 0, 0], tdi)
        want += model.shift(32, [0, 0, 0, 0], tdi)
    c.sendall(reqs)
    F.check(recv_exact(c, 400) == want, "100 pipelined shifts")

    # Random TMS/TDI sequences against the model.
    bad = 0
    for i in range(300):
        n = rng.randrange(1, 300)
        nb = (n + 7) // 8
        tms = [rng.choice([0, 0, 0, 1, 2, 0x80, rng.randrange(256)]) for _ in range(nb)]
        tdi = [rng.randrange(256) for _ in range(nb)]
        if shift(c, n, tms, tdi) != model.shift(n, tms, tdi):
            bad += 1
    F.check(bad == 0, "random sequences: %d of 300 differ from the model" % bad)
    # A shift of 0 bits answers nothing and holds nothing up.
    c.sendall(shift_request(0, [], []) + b"getinfo:")
    F.check(recv_exact(c, 20) == info, "0-bit shift then getinfo")

    # A second client is closed at once and not told; the first goes on.
    told = srv.text().count("New XVC connection")
    second = connect(port)
    F.check(closed_by_peer(second), "second client not closed")
    second.close()
    c.sendall(b"getinfo:")
    F.check(recv_exact(c, 20) == info, "first client after the second")
    time.sleep(0.1)
    F.check(srv.text().count("New XVC connection") == told, "second client was told")
    close_and_wait(c)

    # A tool run again and again connects the moment its previous run closed:
    # every run is served and told, and so is every end.
    told = srv.text().count("New XVC connection (127.0.0.1:")
    ended = srv.text().count("XVC connection closed.")
    refused = 0
    for i in range(100):
        q = connect(port)
        q.sendall(b"getinfo:")
        refused += recv_exact(q, 20) != info
        q.close()
    F.check(refused == 0, "quick reconnects: %d of 100 refused" % refused)
    now_told = srv.wait_count("New XVC connection (127.0.0.1:", told + 100)
    now_ended = srv.wait_count("XVC connection closed.", ended + 100)
    F.check(now_told == told + 100 and now_ended == ended + 100,
            "quick reconnects: %d told, %d ends told of 100" % (now_told - told, now_ended - ended))

    # A client that vanishes mid-request: the next one is served.
    c = fresh()
    c.sendall(shift_request(64, [0] * 8, [1] * 8)[:-5])
    close_and_wait(c)
    c = fresh()
    c.sendall(b"getinfo:")
    F.check(recv_exact(c, 20) == info, "after a vanished client")
    # A shift that can never fit ends this connection at once.
    c.sendall(b"shift:" + le32(0xFFFFFFFF))
    F.check(closed_by_peer(c), "a shift near 2^32 bits did not end the connection")
    c.close()
    F.check(srv.stop() == 0, "raw: exit")
    told = srv.text().count("New XVC connection (127.0.0.1:")
    F.check(told == 103, "raw: %d connections told\n%s" % (told, srv.text()))
    s.cleanup()

    # The probe stops answering after 3 shifts: the connection ends, nothing
    # is answered as if shifted, and the server listens on.
    s = setup({"a.trovik": PROBE + RAW_CHAIN + "fault.jtag_after = 3\n"})
    srv, port = start_listening(s)
    c = fresh()
    for i in range(3):
        c.sendall(shift_request(8, [0], [0]))
        F.check(len(recv_exact(c, 1)) == 1, "fault: shift %d answered" % i)
    c.sendall(shift_request(8, [0], [0]))
    F.check(closed_by_peer(c), "fault: the failed shift was answered")
    close_and_wait(c)
    c = fresh()
    c.sendall(b"getinfo:")
    F.check(recv_exact(c, 20) == info, "fault: the server listens on")
    c.close()
    F.check(srv.stop() == 0, "fault: exit")
    s.cleanup()

    # The listener destroyed from outside (an administrator's ss -K) can no
    # longer work: the server says so and ends with a failure, whether a
    # client is connected or not.
    for with_client in (False, True):
        s = setup()
        srv, port = start_listening(s)
        c = connect(port) if with_client else None
        if c:
            c.sendall(b"getinfo:")
            F.check(len(recv_exact(c, 20)) == 20, "listener lost: the client was not served")
        subprocess.run(["ss", "-K", "-tH", "state", "listening", "sport", "=", ":%d" % port],
                       capture_output=True)
        listening = subprocess.run(["ss", "-tlnH", "sport", "=", ":%d" % port],
                                   capture_output=True, text=True).stdout
        if listening.strip():
            print("listener lost: not checked, this kernel cannot destroy a socket (ss -K)")
            srv.stop()
        else:
            code = srv.finish()
            F.check(code == 1, "listener lost: exit %r\n%s" % (code, srv.text()[-400:]))
            F.check("The listener cannot be used any more" in srv.text(),
                    "listener lost: not told: %r" % srv.text()[-400:])
            F.check(srv.text().endswith("XVCD Server will be closed...\n"),
                    "listener lost: %r" % srv.text()[-80:])
            F.check(s.calls().rstrip().endswith("TROVIK_Close() = 0"),
                    "listener lost: probe not closed last")
        if c:
            c.close()
        s.cleanup()


# ------------------------------------------------------------------ signals

# What a sanitizer tree's program reports; a ThreadSanitizer report does not
# stop the program.
SANITIZER_REPORT = re.compile(r"(ERROR|WARNING): \w+Sanitizer")


def group_signals():
    for sig in (signal.SIGINT, signal.SIGHUP):
        s = setup()
        srv, port = start_listening(s)
        code = srv.stop(sig)
        F.check(code == 0, "%s: exit %r" % (sig.name, code))
        F.check(not SANITIZER_REPORT.search(srv.stderr), "%s: %s" % (sig.name, srv.stderr[-2000:]))
        F.check(srv.text().endswith("XVCD Server will be closed...\n"), "%s: %r" % (sig.name, srv.text()[-80:]))
        F.check(s.calls().rstrip().endswith("TROVIK_Close() = 0"), "%s: probe not closed last" % sig.name)
        s.cleanup()

    # SIGTERM during a stream of shifts.
    s = setup()
    srv, port = start_listening(s)
    c = connect(port)
    stop = threading.Event()
    answered = [0]

    def stream():
        try:
            while not stop.is_set():
                c.sendall(shift_request(2048 * 8, [0] * 2048, [0x5A] * 2048))
                if len(recv_exact(c, 2048)) != 2048:
                    break
                answered[0] += 1
        except OSError:
            pass

    t = threading.Thread(target=stream)
    t.start()
    deadline = time.monotonic() + 60
    while answered[0] < 20 and time.monotonic() < deadline and t.is_alive():
        time.sleep(0.01)
    code = srv.stop(signal.SIGTERM)
    stop.set()
    c.close()
    t.join(timeout=60)
    F.check(answered[0] >= 20, "SIGTERM: only %d shifts before the signal" % answered[0])
    F.check(code == 0, "SIGTERM: exit %r\n%s\n%s" % (code, srv.text()[-300:], srv.stderr[-2000:]))
    F.check("XVCD Server will be closed...\n" in srv.text(), "SIGTERM: no closing line")
    calls = s.calls().rstrip().splitlines()
    F.check(calls and calls[-1].startswith("TROVIK_Close()"), "SIGTERM: probe not closed last")
    F.check(not SANITIZER_REPORT.search(srv.stderr), "SIGTERM: " + srv.stderr[-2000:])
    s.cleanup()


def main():
    global ARGS
    ap = argparse.ArgumentParser()
    ap.add_argument("group", choices=["startup", "cmdline", "peer", "raw", "signals"])
    ap.add_argument("--server", required=True)
    ap.add_argument("--dll-dir", required=True)
    ap.add_argument("--peer", default="openFPGALoader")
    ARGS = ap.parse_args()
    globals()["group_" + ARGS.group]()
    return F.report()


if __name__ == "__main__":
    sys.exit(main())
