"""Runs TrovikXVCDServer against the stand-in probe library.

Each run gets a fresh folder: a copy of the program (the probe DLL is looked
for beside the executable's real path) with the stand-in library linked
beside it, a state directory with the probe profiles of the case, and
registry files of its own so no installed library is found.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile

# The console reader the end-to-end harnesses share.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "..", "..", "scripts", "tests"))
from output_lines import OutputLines  # noqa: E402

HANG_GUARD_S = 60


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Setup:
    def __init__(self, server, dll_dir, probes=None, conf=None, with_dll=True):
        self.root = tempfile.mkdtemp(prefix="xvc-e2e-")
        self.bin = os.path.join(self.root, "bin")
        self.state = os.path.join(self.root, "state")
        os.makedirs(self.bin)
        os.makedirs(self.state)
        self.exe = os.path.join(self.bin, "TrovikXVCDServer")
        shutil.copy2(server, self.exe)
        if with_dll:
            os.symlink(os.path.join(dll_dir, "libTrovikARM.so"),
                       os.path.join(self.bin, "libTrovikARM.so"))
        for name, text in (probes or {}).items():
            with open(os.path.join(self.state, name), "w") as f:
                f.write(text)
        if conf is not None:
            with open(os.path.join(self.state, "trovikarm.conf"), "w") as f:
                f.write(conf)
        self.env = dict(os.environ)
        self.env.update({
            "TROVIK_SIM_DIR": self.state,
            "KELVANE_REG_HKCU": os.path.join(self.root, "hkcu.reg"),
            "KELVANE_REG_HKLM": os.path.join(self.root, "hklm.reg"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
        })
        # A sanitizer build of the program: the leak checker cannot walk the
        # thread-local storage of a library still loaded at exit (it
        # crashes), so it runs without; the loader's records of loaded
        # libraries and the CPU emulator's own blocks are not our leaks.
        supp = os.path.join(self.root, "lsan.supp")
        with open(supp, "w") as f:
            f.write("leak:libunicorn.so\nleak:_dl_map_object_deps\n")
        self.env["LSAN_OPTIONS"] = ":".join(
            x for x in [self.env.get("LSAN_OPTIONS", ""), "use_tls=0", "suppressions=" + supp] if x)

    def calls(self):
        path = os.path.join(self.state, "calls.log")
        if not os.path.exists(path):
            return ""
        with open(path) as f:
            return f.read()

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Server(OutputLines):
    """A running TrovikXVCDServer with its output collected line by line."""

    def __init__(self, setup, args):
        self.proc = subprocess.Popen(
            [setup.exe] + list(args), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=setup.env, cwd=setup.root)
        self._collect_output()

    def stop(self, sig=signal.SIGINT):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.finish()

    def finish(self):
        try:
            code = self.proc.wait(timeout=HANG_GUARD_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = "hung"
        self._join_output(10)
        return code


def start_listening(setup, extra_args=()):
    """A server listening on a free loopback port: (server, port)."""
    for _ in range(5):
        port = free_port()
        srv = Server(setup, ["-Port", str(port)] + list(extra_args))
        line = srv.wait_for(r"Waiting for XVC connection|Failed to listen|failed", 60)
        if line and "Waiting" in line:
            return srv, port
        srv.stop()
        if not line or "Failed to listen" not in line:
            raise AssertionError("server did not start:\n" + srv.text() + srv.stderr)
    raise AssertionError("no free port")


def connect(port):
    s = socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD_S)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def recv_exact(s, n):
    out = b""
    while len(out) < n:
        chunk = s.recv(n - len(out))
        if not chunk:
            break
        out += chunk
    return out


def closed_by_peer(s):
    try:
        return s.recv(1) == b""
    except ConnectionResetError:
        return True


def nothing_more(s, wait_s=0.2):
    s.settimeout(wait_s)
    try:
        data = s.recv(1)
    except socket.timeout:
        return True
    finally:
        s.settimeout(HANG_GUARD_S)
    return False if data else True


def le32(v):
    return (v & 0xFFFFFFFF).to_bytes(4, "little")


def shift_request(nbits, tms, tdi):
    return b"shift:" + le32(nbits) + bytes(tms) + bytes(tdi)


class Failures:
    def __init__(self):
        self.items = []

    def check(self, cond, what):
        if not cond:
            self.items.append(what)
            print("FAIL:", what, flush=True)

    def report(self):
        if self.items:
            print("%d failure(s)" % len(self.items))
            return 1
        print("all passed")
        return 0
