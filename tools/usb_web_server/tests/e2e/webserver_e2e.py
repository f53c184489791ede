#!/usr/bin/python3
"""End-to-end tests of TrovikUSBWebServer with real peers (curl, chromium,
gzip, xmllint) against the stand-in probe library.

The program's port is fixed (19680), so every case runs in a network
namespace of its own: the script re-runs itself under `unshare --net` and
brings the loopback interface up. Each case gets a temporary folder with a
copy of the program (the probe library is searched beside it), a state
directory for the stand-in, a registry store of its own and an opener that
records the URL instead of starting a browser.

usage: webserver_e2e.py CASE --exe FILE --site DIR --artefacts DIR
                        [--dll DIR] [--dump FILE]
"""
import argparse
import os
import resource
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

PORT = 19680
URL = "http://127.0.0.1:%d" % PORT
SERIAL = 600012345


# The exit code of a case this machine cannot run.
SKIPPED = 77


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_for(pred, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(0.02)
    raise Failure("timed out waiting for " + what)


class Server:
    """One program instance with its own files."""

    def __init__(self, args, dll=True, profile=None, probe=True, name="server", nofile=None):
        """nofile: the program's limit of open files."""
        self.args = args
        self.nofile = nofile
        self.tmp = tempfile.mkdtemp(prefix="webserver-e2e-")
        self.bin = os.path.join(self.tmp, "bin")
        os.makedirs(self.bin)
        self.exe = os.path.join(self.bin, "TrovikUSBWebServer")
        shutil.copy(args.exe, self.exe)
        if dll:
            os.symlink(os.path.join(args.dll, "libTrovikARM.so"),
                       os.path.join(self.bin, "libTrovikARM.so"))
        self.state = os.path.join(self.tmp, "state")
        os.makedirs(self.state)
        if profile is not None:
            with open(os.path.join(self.state, "a.trovik"), "w") as f:
                f.write(profile)
        self.opened = os.path.join(self.tmp, "opened.txt")
        opener = os.path.join(self.tmp, "open.sh")
        # Records the URL instead of starting a browser.
        with open(opener, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(opener, 0o755)
        self.opener = opener
        self.env = dict(os.environ)
        self.env.update({
            "KELVANE_SHELL_OPEN": opener,
            "KELVANE_REG_HKCU": os.path.join(self.tmp, "HKCU.reg"),
            "KELVANE_REG_HKLM": os.path.join(self.tmp, "HKLM.reg"),
            "HOME": self.tmp,
            "XDG_CONFIG_HOME": os.path.join(self.tmp, "config"),
        })
        if probe:
            self.env["TROVIK_SIM_DIR"] = self.state
        else:
            self.env.pop("TROVIK_SIM_DIR", None)
        self.log_path = os.path.join(self.tmp, "stdout.txt")
        self.proc = None
        self.keeper = None
        self.pinger = None

    def start(self, keeper=True, pinger=None, wait_opened=True):
        """keeper: a connection made as soon as the program listens, as the
        browser it opened would make; the program closes it at its idle
        limit (2 s in tunnel mode). pinger (default: as keeper): a short
        connection every 0.2 s until drop_keeper(), as an open browser keeps
        the program up, so a step between two requests that is slow to start
        on a loaded machine (curl, the dump tool, chromium) does not find it
        gone: from the first connection on, the program ends after two
        accept waits of a second without one. wait_opened: return once the
        opener has the URL."""
        self.log_file = open(self.log_path, "wb")
        limit = None
        if self.nofile is not None:
            def limit(n=self.nofile):
                resource.setrlimit(resource.RLIMIT_NOFILE, (n, n))
        self.proc = subprocess.Popen([self.exe], env=self.env, stdout=self.log_file,
                                     stderr=subprocess.STDOUT, cwd=self.tmp, preexec_fn=limit)
        if keeper:
            self.keeper = self._connect_once_listening()
        if pinger is None:
            pinger = keeper
        if pinger:
            self.pinger_stop = threading.Event()
            self.pinger = threading.Thread(target=self._ping, args=(self.pinger_stop,))
            self.pinger.start()
        if wait_opened:
            wait_for(self._opened_a_url, 30, "the browser to be opened")
        return self

    def _opened_a_url(self):
        # The opener makes the file before it writes the line.
        try:
            with open(self.opened) as f:
                return f.read().endswith("\n")
        except FileNotFoundError:
            return False

    def _connect_once_listening(self):
        end = time.monotonic() + 30
        while True:
            try:
                return socket.create_connection(("127.0.0.1", PORT), timeout=10)
            except ConnectionRefusedError:
                if self.proc.poll() is not None or time.monotonic() > end:
                    raise Failure("the program ended before it listened")
                time.sleep(0.005)

    @staticmethod
    def _ping(stop):
        while not stop.wait(0.2):
            try:
                socket.create_connection(("127.0.0.1", PORT), timeout=5).close()
            except OSError:
                pass

    def drop_keeper(self):
        """From now on the program ends about two seconds after the last
        connection closed."""
        if self.pinger:
            self.pinger_stop.set()
            self.pinger.join()
            self.pinger = None
        if self.keeper:
            self.keeper.close()
            self.keeper = None

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            raise Failure("the program did not end")

    def output(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("latin-1")

    def opened_urls(self):
        with open(self.opened) as f:
            return f.read().split()

    def tunnel_log(self):
        p = os.path.join(self.state, "tunnel.log")
        if not os.path.exists(p):
            return []
        with open(p) as f:
            return f.read().splitlines()

    def close(self):
        self.drop_keeper()
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def curl(*args, timeout=60):
    r = subprocess.run(["curl", "-s", "--max-time", "30"] + list(args), capture_output=True,
                       timeout=timeout)
    return r


def raw_get(request, timeout=30):
    """The exact bytes the server sends for one request, until it closes."""
    s = socket.create_connection(("127.0.0.1", PORT), timeout=timeout)
    s.sendall(request)
    data = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        data += b
    s.close()
    return data


def server_unread(client):
    """Bytes of a connection that the program has not read yet (the receive
    queue of its end), or None when the connection is gone."""
    peer = "127.0.0.1:%d" % client.getsockname()[1]
    out = subprocess.run(["ss", "-tnH", "state", "established"], capture_output=True,
                         text=True).stdout
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 4 and f[2] == "127.0.0.1:%d" % PORT and f[3] == peer:
            return int(f[0])
    return None


class Crowd:
    """n clients that connect at once and each send the start of a request,
    as many browser tabs opening together; the program holds each until the
    request has had its time to arrive. The connections are made without
    waiting, since those beyond the listener's queue wait for room."""

    HOLD = b"GET / HTTP/1.1\r\nX-Hold: "

    def __init__(self, n):
        self.socks = []
        for _ in range(n):
            c = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            c.setblocking(False)
            c.connect_ex(("127.0.0.1", PORT))
            self.socks.append(c)
        self.ports = {c.getsockname()[1] for c in self.socks}
        self.sent = set()  # ports whose bytes went out; only this thread adds
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._send_once_connected)
        self.thread.start()

    def _send_once_connected(self):
        waiting = list(self.socks)
        while waiting and not self.stop.is_set():
            _, ready, _ = select.select([], waiting, [], 0.1)
            for c in ready:
                waiting.remove(c)
                try:
                    c.send(self.HOLD)
                    self.sent.add(c.getsockname()[1])
                except OSError:
                    pass

    def all_taken(self):
        """Whether the program has taken every connection: its end of each
        has read the bytes sent (they wait in that end until the program
        reads them), or the program has closed it already."""
        if len(self.sent) < len(self.ports):
            return False
        out = subprocess.run(["ss", "-tanH"], capture_output=True, text=True).stdout
        server = "127.0.0.1:%d" % PORT
        taken = set()
        for line in out.splitlines():
            f = line.split()
            if len(f) < 5:
                continue
            state, unread, local, peer = f[0], f[1], f[3], f[4]
            if local == server and state == "ESTAB" and unread == "0":
                port = int(peer.rsplit(":", 1)[1])
            elif peer == server and state == "CLOSE-WAIT":
                port = int(local.rsplit(":", 1)[1])
            else:
                continue
            if port in self.ports:
                taken.add(port)
        return taken == self.ports

    def let_go(self):
        self.stop.set()
        self.thread.join()
        for c in self.socks:
            c.close()


def accept_failures_case(args, make_server, served, rows):
    """rows: (clients, whether the program runs out of descriptors). The
    crowd connects; once the program has taken every connection, or said
    that an accept failed, the crowd lets go, and a new GET / must be answered. The
    program still ends by itself with status 0 afterwards. Each run of
    failed accepts is told once, and its end once."""
    for clients, runs_out in rows:
        s = make_server()
        try:
            s.start()
            crowd = Crowd(clients)
            try:
                wait_for(lambda: crowd.all_taken() or "Accept failed" in s.output()
                         or s.proc.poll() is not None, 120,
                         "%d clients to be taken or an accept to fail" % clients)
            finally:
                crowd.let_go()
            check(s.proc.poll() is None, "%d clients: the program ended with status %s: %s"
                  % (clients, s.proc.poll(), s.output()[-600:]))
            served(args, s)
            out = s.output()
            failed = out.count("Accept failed")
            check(("Accept failed" in out) == runs_out,
                  "%d clients: %d failed accepts told" % (clients, failed))
            check("cannot be used any more" not in out, "a passing failure ended the listener")
            check("Closed listener" not in out, "%d clients: the listener was closed" % clients)
            s.drop_keeper()
            check(s.wait() == 0, "%d clients: exit code" % clients)
            out = s.output()
            runs, ends = out.count("Accept failed"), out.count(" failed accepts")
            check(runs == ends, "%d clients: runs of failures not told once each: %d begun, %d "
                  "ended" % (clients, runs, ends))
            print("%d clients: %d runs of failed accepts" % (clients, runs))
        finally:
            s.close()


def case_tunnel_accept_failures(args):
    """With 64 open files a crowd of 100 or 200 browsers makes accepts fail
    (EMFILE): the program goes on listening and serves the next browser;
    6 are served without a failure."""
    def served(args, s):
        got = raw_get(b"GET / HTTP/1.1\r\n\r\n", timeout=60)
        check(b"S/N %d" % SERIAL in got, "a GET / after the crowd was not served by the probe")
    accept_failures_case(args, lambda: tunnel_server(args, nofile=64), served,
                         [(6, False), (100, True), (200, True)])


def case_local_accept_failures(args):
    """The same for the status page: with 12 open files the connections run
    out of descriptors below the cap of 16."""
    def served(args, s):
        local_page_check(args, s, "#808080", "Failed to open connection to Trovik")
    accept_failures_case(args, lambda: Server(args, dll=False, nofile=12), served,
                         [(3, False), (30, True), (100, True)])


def case_listener_lost(args):
    """A listener that can no longer work (destroyed from outside, as by an
    administrator's ss -K) ends the program with status 1 in either mode."""
    makers = [("local", lambda: Server(args, dll=False))]
    if args.dll:
        makers.append(("tunnel", lambda: tunnel_server(args)))
    for mode, make in makers:
        s = make()
        try:
            s.start()
            subprocess.run(["ss", "-K", "-tH", "state", "listening", "sport", "=", ":%d" % PORT],
                           capture_output=True)
            listening = subprocess.run(["ss", "-tlnH", "sport", "=", ":%d" % PORT],
                                       capture_output=True, text=True).stdout
            if listening.strip():
                print("skipped: this kernel cannot destroy a socket (ss -K)")
                sys.exit(SKIPPED)
            check(s.wait() == 1, "%s mode: exit code after the listener was lost" % mode)
            out = s.output()
            check("The listener cannot be used any more" in out, "%s mode: no line" % mode)
            check("Closed listener. Shutdown" in out, "%s mode: no shutdown line" % mode)
        finally:
            s.close()


class Dribbler:
    """A client that sends the start of a request and then one byte every
    half second, as a slow or hostile browser, until the program closes the
    connection (or 60 s have passed)."""

    def __init__(self, start=b"GET / HTTP/1.1\r\nX-Slow: "):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=60)
        self.sock.sendall(start)
        self.closed = threading.Event()
        self.thread = threading.Thread(target=self._run)
        self.thread.start()

    def _run(self):
        end = time.monotonic() + 60
        while time.monotonic() < end:
            try:
                self.sock.sendall(b"x")
            except OSError:
                break
            # The program's close shows as readable: the end of the data or
            # a reset.
            r, _, _ = select.select([self.sock], [], [], 0.5)
            if r:
                try:
                    if self.sock.recv(4096) == b"":
                        break
                except OSError:
                    break
        else:
            return
        self.closed.set()

    def join(self):
        self.thread.join()
        self.sock.close()
        return self.closed.is_set()


def flood_headers(total=1 << 20):
    """Sends a request whose header lines go on for `total` bytes as fast as
    the program reads them: the bytes sent before the program cut the
    connection off (total when it never did), and what came back."""
    c = socket.create_connection(("127.0.0.1", PORT), timeout=60)
    line = b"X-Fill: " + b"f" * 90 + b"\r\n"
    sent = 0
    try:
        c.sendall(b"GET / HTTP/1.1\r\n")
        while sent < total:
            c.sendall(line)
            sent += len(line)
        c.sendall(b"\r\n")
    except OSError:
        pass
    got = b""
    try:
        while True:
            b = c.recv(65536)
            if not b:
                break
            got += b
    except OSError:
        pass
    c.close()
    return sent, got


# Linux: the wall-clock time the kernel received a segment, with recvmsg.
SO_TIMESTAMPNS = 35


def connect_stamped():
    """A connection whose reads tell when the kernel received the bytes."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.settimeout(30)
    s.connect(("127.0.0.1", PORT))
    return s


def recv_until_closed_stamped(s):
    """Every byte until the peer closes: (bytes, when the last of them
    arrived, when the close was seen), both on the wall clock. The arrival
    is the kernel's stamp where it gives one: this thread may run late and
    find the last bytes well after they came, which would shorten a wait
    measured from its own reading."""
    stamp = struct.Struct("@ll")  # struct timespec
    data, t_last = b"", None
    while True:
        b, ancillary, _, _ = s.recvmsg(65536, 256)
        now = time.time()
        if not b:
            return data, t_last, now
        data += b
        t_last = now
        for level, kind, value in ancillary:
            if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= stamp.size:
                sec, nsec = stamp.unpack(value[:stamp.size])
                t_last = sec + nsec / 1e9


def dechunk(body):
    out = b""
    while True:
        line, _, rest = body.partition(b"\r\n")
        n = int(line, 16)
        if n == 0:
            return out
        out += rest[:n]
        check(rest[n:n + 2] == b"\r\n", "chunk not followed by CR LF")
        body = rest[n + 2:]


# ----------------------------------------------------------------- PNG

def png_pixels(path):
    """(width, height, rows of RGB tuples) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file")
    pos, idat, width, height, ctype = 8, b"", 0, 0, 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", chunk)
            check(depth == 8 and ctype in (2, 6) and interlace == 0, "unexpected PNG format")
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + n
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        ft = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ft == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ft == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ft == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ft == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pr = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pr) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        prev = line
    return width, height, rows


def colour_count(rows, rgb, tol=6):
    n = 0
    for row in rows:
        for p in row:
            if all(abs(p[i] - rgb[i]) <= tol for i in range(3)):
                n += 1
    return n


def screenshot(args, server, url, name):
    out = os.path.join(args.artefacts, name)
    if os.path.exists(out):
        os.remove(out)
    profile = os.path.join(server.tmp, "chromium")
    r = subprocess.run(["chromium", "--headless", "--no-sandbox", "--disable-gpu",
                        "--user-data-dir=" + profile, "--window-size=900,700",
                        "--hide-scrollbars", "--screenshot=" + out, url],
                       capture_output=True, timeout=120, env=server.env)
    check(os.path.exists(out), "chromium made no screenshot: " + r.stderr.decode()[-2000:])
    return png_pixels(out)


def hexrgb(s):
    return tuple(int(s[i:i + 2], 16) for i in (1, 3, 5))


# ----------------------------------------------------------- local mode

def local_page_check(args, server, background, content):
    r = curl("-v", URL + "/")
    check(r.returncode == 0, "curl failed: %d" % r.returncode)
    err = r.stderr.decode()
    body = r.stdout.decode()
    check("< Transfer-Encoding: chunked" in err, "the page is not chunked")
    check("< Content-Type: text/html" in err, "content type")
    check("< Cache-Control: no-cache" in err, "the page may be cached")
    check("background-color: %s;" % background in body, "background is not " + background)
    check(content in body, "page lacks: " + content)
    check(body.count("Trovik USB Web Server") >= 3, "ServerName included three times")
    check('src="Kelvane.svg"' in body, "the footer shows no logo")
    check("<!--#exec" not in body, "an include was left in the page")
    return body


def case_local_no_probe_library(args):
    """No probe library: the status page says so, the opener got the URL,
    and the program ends about two seconds after the last connection."""
    s = Server(args, dll=False)
    try:
        s.start()
        local_page_check(args, s, "#808080", "Failed to open connection to Trovik")
        check("S/N" not in curl(URL + "/").stdout.decode(), "a serial number without a probe")
        check(s.opened_urls() == ["http://localhost:19680"], "opened %r" % s.opened_urls())
        # Read before the keeper closes: the program may see the close before
        # this thread runs again.
        t0 = time.monotonic()
        s.drop_keeper()
        check(s.wait() == 0, "exit code")
        t = time.monotonic() - t0
        # Two accept waits of a second each, after the keeper's thread ended.
        check(0.9 <= t <= 8, "ended %.2f s after the last connection" % t)
        out = s.output()
        check("Kelvane Trovik USB Web Server" in out, "banner")
    finally:
        s.close()


def case_local_no_probe(args):
    """The library is there but finds no probe."""
    s = Server(args, probe=False)
    try:
        s.start()
        local_page_check(args, s, "#808080", "Failed to open connection to Trovik")
    finally:
        s.close()


def warning_case(args, profile, serial, log_line=None):
    s = Server(args, profile=profile)
    try:
        s.start()
        body = local_page_check(args, s, "#2C5B9C", '<span class="WarningIcon"></span>')
        want = ('The connected Trovik (S/N %u) does not support the "Trovik USB Web Server" '
                "feature" % serial)
        check(want in body, "page lacks: " + want)
        if log_line:
            check(log_line in s.output(), "log lacks: " + log_line)
    finally:
        s.close()


def case_local_without_capability(args):
    warning_case(args, "serial = 600000011\ncaps_ex = 53\n", 600000011)


def case_local_reservation_refused(args):
    warning_case(args, "serial = 600000012\ntunnel.refuse = yes\n", 600000012,
                 "Failed to allocate resources in Trovik")


def case_local_curl(args):
    """HTTP/1.0, HEAD twice on one connection, the gzip logo, two URLs on one
    connection."""
    s = Server(args, dll=False)
    try:
        s.start()
        # HTTP/1.0: not chunked, and the server closes the connection.
        r = curl("-v", "--http1.0", URL + "/index.htm")
        err = r.stderr.decode()
        check(r.returncode == 0, "curl --http1.0 failed")
        check("Transfer-Encoding" not in err, "chunked on HTTP/1.0")
        check("Closing connection" in err or "closing connection" in err.lower(),
              "connection not closed after HTTP/1.0")
        check(r.stdout.decode().rstrip().endswith("</html>"), "HTTP/1.0 page cut")

        # HEAD twice on one connection, then a GET on it.
        r = curl("-v", "-I", URL + "/", URL + "/index.htm")
        err = r.stderr.decode()
        check(r.returncode == 0, "curl -I failed: %d %s" % (r.returncode, err[-500:]))
        check(err.count("HTTP/1.1 200 OK") == 2, "two HEAD answers")
        check("Re-using existing connection" in err, "HEAD left the connection unusable")
        check(r.stdout.count(b"0\r\n\r\n") == 0, "a chunk terminator after HEAD")
        raw = socket.create_connection(("127.0.0.1", PORT), timeout=10)
        raw.sendall(b"HEAD / HTTP/1.1\r\n\r\nGET /index.htm HTTP/1.1\r\n\r\n")
        got = b""
        while not got.endswith(b"\r\n0\r\n\r\n"):
            b = raw.recv(65536)
            if not b:
                break
            got += b
        raw.close()
        first_end = got.index(b"\r\n\r\n") + 4
        check(got[first_end:].startswith(b"HTTP/1.1 200 OK\r\n"),
              "the GET after a HEAD was not answered right after its header")

        # The logo, compressed.
        hdr = os.path.join(s.tmp, "svg.hdr")
        raw_body = os.path.join(s.tmp, "Kelvane.svg.gz")
        r = curl("-H", "Accept-Encoding: gzip", "-D", hdr, "-o", raw_body, URL + "/Kelvane.svg")
        check(r.returncode == 0, "logo download failed")
        headers = open(hdr, newline="").read()
        check("Content-Encoding: gzip\r\n" in headers, "logo not gzip-encoded")
        check("Content-Type: image/svg+xml\r\n" in headers, "logo content type")
        check("Expires: Thu, 01 Jan 2099 00:00:00 GMT\r\n" in headers, "logo Expires: " + headers)
        check(subprocess.run(["gzip", "-t", raw_body]).returncode == 0, "gzip -t failed")
        r = curl("--compressed", "-o", os.path.join(s.tmp, "Kelvane.svg"), URL + "/Kelvane.svg")
        check(r.returncode == 0, "curl --compressed failed")
        svg = open(os.path.join(s.tmp, "Kelvane.svg"), "rb").read()
        check(svg == open(os.path.join(args.site, "Kelvane.svg"), "rb").read(),
              "the stored logo is not site/Kelvane.svg compressed")
        x = subprocess.run(["xmllint", "--noout", os.path.join(s.tmp, "Kelvane.svg")],
                           capture_output=True)
        check(x.returncode == 0, "xmllint: " + x.stderr.decode())

        # Two URLs on one connection.
        r = curl("-v", URL + "/", URL + "/Kelvane.svg", "--compressed")
        err = r.stderr.decode()
        check(r.returncode == 0, "two URLs failed")
        check("Re-using existing connection" in err, "the connection was not reused")
        check(r.stdout.count(b"</html>") == 1 and r.stdout.count(b"</svg>") == 1,
              "both bodies")

        # Unknown files and methods.
        r = curl("-v", URL + "/nothing.htm")
        check("HTTP/1.1 404 Not Found" in r.stderr.decode(), "404")
        r = curl("-v", "-X", "PUT", URL + "/")
        check("HTTP/1.1 501 Not Implemented" in r.stderr.decode(), "501")
    finally:
        s.close()


def case_local_chromium(args):
    """The status page in a real browser: grey background, logo drawn."""
    s = Server(args, dll=False)
    try:
        s.start()
        w, h, rows = screenshot(args, s, URL + "/", "local_status_page.png")
        grey = colour_count(rows, hexrgb("#808080"))
        blue = colour_count(rows, hexrgb("#2C5B9C"), tol=10)
        orange = colour_count(rows, hexrgb("#E8731A"), tol=10)
        check(grey > w * h // 4, "background is not grey (%d pixels)" % grey)
        # The logo's tile and tip (100 px wide) are drawn.
        check(blue > 300, "the logo's blue tile is not drawn (%d pixels)" % blue)
        check(orange > 40, "the logo's orange tip is not drawn (%d pixels)" % orange)
        s2 = Server(args, dll=bool(args.dll), probe=bool(args.dll),
                    profile="serial = 600000013\ncaps_ex = 53\n")
        try:
            s.drop_keeper()
            s.wait()
            s2.start()
            if args.dll:
                w, h, rows = screenshot(args, s2, URL + "/", "local_warning_page.png")
                check(colour_count(rows, hexrgb("#2C5B9C")) > w * h // 4, "background not blue")
                check(colour_count(rows, hexrgb("#F5C400"), tol=10) > 30, "no warning icon")
        finally:
            s2.close()
    finally:
        s.close()


def case_local_idle_and_cap(args):
    """A connection that sends nothing is closed; above 16 connections the
    engine's 503 page."""
    s = Server(args, dll=False)
    try:
        s.start(pinger=False)  # its connections would take places below the cap
        # The keeper and 14 idle connections: 15 served, so one more is too.
        idle = [socket.create_connection(("127.0.0.1", PORT), timeout=30) for _ in range(14)]
        r = curl("-v", URL + "/")
        check(r.returncode == 0 and "503" not in r.stderr.decode(), "refused below the cap")
        # Three more: whether or not curl's connection has ended yet, at
        # least the last is beyond the 16 served at once.
        more = [socket.create_connection(("127.0.0.1", PORT), timeout=30) for _ in range(3)]
        refused = []
        for c in more:
            got = b""
            while True:
                b = c.recv(4096)
                if not b:
                    break
                got += b
            if got:
                check(got.startswith(b"HTTP/1.1 503 Service unavailable\r\n"),
                      "not a 503: %r" % got[:80])
                check(b"The max. number of simultaneous connections" in got, "503 text")
                refused.append(c)
            else:
                idle.append(c)
        check(more[-1] in refused, "the connection beyond the cap was not refused")
        t0 = time.monotonic()
        for c in idle:
            if c not in more:
                check(c.recv(10) == b"", "an idle connection got data")
        t = time.monotonic() - t0
        check(t < 20, "idle connections closed after %.1f s" % t)
        check(s.wait() == 0, "exit code")
    finally:
        s.close()


def fetching_opener(s, delay=0):
    """Makes the server's opener a browser run in the foreground: it notes
    the URL, waits `delay` seconds (a browser coming up slowly), fetches the
    page and ends. Returns the page's file and the file made at its end."""
    page = os.path.join(s.tmp, "page.html")
    done = os.path.join(s.tmp, "fetched")
    with open(s.opener, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n%s'
                'curl -s --max-time 60 -o "%s" "$1"\ntouch "%s"\n'
                % (s.opened, "sleep %d\n" % delay if delay else "", page, done))
    return page, done


def opener_modes(args):
    """Both modes for an opener's browser: the server's arguments and what
    the page shows in each (the status page without a probe library)."""
    modes = [("local", {"dll": False}, b"Failed to open connection to Trovik")]
    if args.dll:
        modes.append(("tunnel", {"profile": TUNNEL_PROFILE}, b"S/N %d" % SERIAL))
    return modes


def case_opener_fetches_the_page(args):
    """The program serves the browser it opened while that browser runs: the
    opener fetches the page itself before it ends, as a browser run in the
    foreground does where there is no desktop session."""
    for mode, kw, want in opener_modes(args):
        s = Server(args, **kw)
        try:
            page, done = fetching_opener(s)
            s.start()
            wait_for(lambda: os.path.exists(done), 90, mode + ": the opener to end")
            got = open(page, "rb").read() if os.path.exists(page) else b""
            check(want in got, "%s: the opener got %d bytes without %r" % (mode, len(got), want))
            s.drop_keeper()
            check(s.wait() == 0, mode + ": exit code")
        finally:
            s.close()


WAIT_LINE = "Waiting up to 30 s for the browser to connect to http://localhost:19680"


def case_opener_slow_browser(args):
    """A browser that needs seconds to come up (here 3 s, the opener's own
    wait) is served, in both modes: until the browser the program opened
    first connects, the program waits longer than its idle rule; from that
    connection on the idle rule holds again."""
    for mode, kw, want in opener_modes(args):
        s = Server(args, **kw)
        try:
            page, done = fetching_opener(s, delay=3)
            s.start(keeper=False)
            wait_for(lambda: os.path.exists(done) or s.proc.poll() is not None, 90,
                     mode + ": the opener to end")
            got = open(page, "rb").read() if os.path.exists(page) else b""
            check(want in got, "%s: the browser got %d bytes without %r\n%s"
                  % (mode, len(got), want, s.output()))
            t0 = time.monotonic()
            check(s.wait() == 0, mode + ": exit code")
            t = time.monotonic() - t0
            # The idle rule ends it about 2 s on; the wait for the browser would
            # have gone on for some 27 s more.
            check(t < 20, "%s: ended %.1f s after the browser's connection" % (mode, t))
            # Said at most once; not at all when the browser came within the
            # idle rule after all (a machine too busy to run the program).
            check(s.output().count(WAIT_LINE) <= 1, mode + ": the wait told more than once")
        finally:
            s.close()


FAILED_LINE = "Failed to open the browser at http://localhost:19680"
END_LINE = "Closed listener. Shutdown"


def failing_opener(s, script):
    """Makes the server's opener one that notes the URL, then runs `script`
    (shell) and ends with its status."""
    with open(s.opener, "w") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n%s\n' % (s.opened, script))


def case_no_browser(args):
    """Without a browser the program still ends by itself and says so:
    after waiting for the one it opened (30 s, told once) when the opener
    ended with 0 (it may have handed the address to a browser that runs
    already); by the idle rule when it could not start the opener at all,
    or from the moment the opener ended with a failure, before or during
    the wait, in both modes."""
    waits = Server(args, dll=False)
    try:
        t0 = time.monotonic()
        waits.start(keeper=False)
        check(waits.wait(120) == 0, "exit code")
        t = time.monotonic() - t0
        out = waits.output()
        check(t >= 25, "waited only %.1f s for the browser" % t)
        check(out.count(WAIT_LINE) == 1, "the wait told %d times:\n%s" % (out.count(WAIT_LINE), out))
        check(FAILED_LINE not in out, "an opener that ended with 0 taken as failed:\n" + out)
        check(out.rstrip().endswith(END_LINE), "no end line:\n" + out)
        check(waits.opened_urls() == ["http://localhost:19680"], "opened %r" % waits.opened_urls())
    finally:
        waits.close()

    # (what, opener: None for one that cannot start, a shell script, or a
    # program; the end of the failure line)
    cases = [
        ("cannot start", None, ""),
        ("/bin/false", "/bin/false", " (the opener ended with status 1)"),
        # xdg-open without a browser, here once the program waits.
        ("status 3 during the wait", 'i=0; while ! grep -q "%s" "$LOG" && [ $i -lt 1200 ]; do '
         'sleep 0.05; i=$((i+1)); done; exit 3' % WAIT_LINE, " (the opener ended with status 3)"),
        ("a signal", "kill -9 $$", " (signal 9 ended the opener)"),
    ]
    for mode, kw, _ in opener_modes(args):
        for what, opener, reason in cases:
            name = "%s, %s" % (mode, what)
            s = Server(args, **kw)
            try:
                if opener is None:
                    s.env["KELVANE_SHELL_OPEN"] = os.path.join(s.tmp, "no-such-opener")
                elif opener.startswith("/"):
                    s.env["KELVANE_SHELL_OPEN"] = opener
                else:
                    s.env["LOG"] = s.log_path
                    failing_opener(s, opener)
                s.start(keeper=False, wait_opened=False)
                wait_for(lambda: FAILED_LINE in s.output() or s.proc.poll() is not None, 90,
                         name + ": the failure")
                t0 = time.monotonic()
                check(s.wait(120) == 0, name + ": exit code")
                t = time.monotonic() - t0
                out = s.output()
                check(out.count(FAILED_LINE + reason + "\n") == 1,
                      "%s: the failure not told once:\n%s" % (name, out))
                # From the failure on, two idle waits; not the rest of the 30 s.
                check(t < 20, "%s: ended %.1f s after the failure" % (name, t))
                if "during the wait" in what:
                    check(out.index(WAIT_LINE) < out.index(FAILED_LINE), name + ": order:\n" + out)
                elif opener is None:
                    check(WAIT_LINE not in out, name + ": waited for a browser it could not open")
                check(END_LINE in out and out.index(FAILED_LINE) < out.index(END_LINE),
                      "%s: no end line after the failure:\n%s" % (name, out))
            finally:
                s.close()


def case_local_slow_clients(args):
    """Clients that send slowly are cut off once a request has had its time
    to arrive, so they neither keep the others on the 503 page nor keep the
    program from ending; a client whose header lines never end is cut off."""
    s = Server(args, dll=False)
    try:
        s.start(pinger=False)  # its connections would take places below the cap
        # With the keeper they take every place.
        slow = [Dribbler() for _ in range(16)]
        served = []

        def served_now():
            r = curl("-s", "-o", "/dev/null", "-w", "%{http_code}", URL + "/")
            served.append(r.stdout)
            return r.stdout == b"200"

        wait_for(served_now, 60, "a client to be served beside the slow ones")
        for d in slow:
            check(d.join(), "a slow client was never cut off")
        sent, got = flood_headers()
        check(sent < 1 << 20, "1 MB of header lines was read to its end")
        check(got == b"", "a request with endless header lines was answered")
        s.drop_keeper()
        check(s.wait() == 0, "exit code")
    finally:
        s.close()


def case_local_second_instance(args):
    """A second instance only opens the browser on the first one's pages,
    says why, and ends with a failure: it served nothing."""
    a = Server(args, dll=False)
    b = Server(args, dll=False)
    try:
        a.start()
        b.start(keeper=False)
        check(b.wait(30) == 1, "second instance exit code")
        check(b.opened_urls() == ["http://localhost:19680"], "second instance opened nothing")
        check("Failed to put socket into listener state\nPort 19680 of 127.0.0.1 is taken, most "
              "likely by another TrovikUSBWebServer; the browser is opened on it.\n" in b.output(),
              "no listener message: %r" % b.output())
        r = curl(URL + "/")
        check("Failed to open connection to Trovik" in r.stdout.decode(),
              "the first instance stopped serving")
    finally:
        b.close()
        a.close()


def case_local_port_taken(args):
    """A port another program listens on: told, and a failure."""
    occupant = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s = Server(args, dll=False)
    try:
        occupant.bind(("127.0.0.1", PORT))
        occupant.listen(1)
        s.start(keeper=False)
        check(s.wait(30) == 1, "exit code")
        check("Port 19680 of 127.0.0.1 is taken" in s.output(), "no port message: %r" % s.output())
    finally:
        s.close()
        occupant.close()


# ---------------------------------------------------------- tunnel mode

def site_answer(args, request):
    r = subprocess.run([args.dump, str(SERIAL)], input=request, capture_output=True)
    check(r.returncode == 0, "dump tool failed")
    return r.stdout


TUNNEL_PROFILE = "serial = %d\n" % SERIAL


def tunnel_server(args, extra="", nofile=None):
    return Server(args, profile=TUNNEL_PROFILE + extra, nofile=nofile)


def check_tunnel_log(s):
    log = s.tunnel_log()
    check(log and log[0] == "reserve", "no reservation in the tunnel log")
    check(not any(l.startswith("! unlocked") for l in log), "an exchange without the probe lock")
    return log


def case_tunnel_pages(args):
    """Browser bytes reach the probe and the probe's bytes reach the
    browser exactly: index, large page, a page that needs polls."""
    s = tunnel_server(args)
    try:
        s.start()
        for target in ["/", "/large.htm", "/slow.htm", "/nothing"]:
            req = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1:19680\r\n\r\n" % target).encode()
            got = raw_get(req)
            want = site_answer(args, req)
            check(got == want, "%s: %d bytes, want %d" % (target, len(got), len(want)))
        # curl as the peer: body and header exact.
        req_any = b"GET /large.htm HTTP/1.1\r\n\r\n"
        want = site_answer(args, req_any)
        body = os.path.join(s.tmp, "large.htm")
        hdr = os.path.join(s.tmp, "large.hdr")
        r = curl("-D", hdr, "-o", body, URL + "/large.htm")
        check(r.returncode == 0, "curl of the large page failed")
        got = open(hdr, "rb").read() + open(body, "rb").read()
        check(got == want, "curl's large page differs (%d / %d bytes)" % (len(got), len(want)))
        check(len(open(body, "rb").read()) == 40000, "large page size")
        # The echo page shows the bytes of the request as the probe got them.
        req = b"POST /echo.htm?x=1 HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world"
        got = raw_get(req)
        check(got.endswith(b"\r\n\r\n" + req), "the probe saw other request bytes")
        log = check_tunnel_log(s)
        slow = log.index("request /slow.htm")
        done = log.index("complete /slow.htm")
        polls = [l for l in log[slow:done] if l == "data 0"]
        check(len(polls) >= 4, "the slow page needed %d polls" % len(polls))
        out = s.output()
        check("New request started" in out and "Request complete" in out, "log lines")
        s.drop_keeper()
        t0 = time.monotonic()
        check(s.wait() == 0, "exit code")
        check(time.monotonic() - t0 <= 8, "did not end")
        check("Closed listener. Shutdown" in s.output(), "no shutdown line")
    finally:
        s.close()


def case_tunnel_chromium(args):
    s = tunnel_server(args)
    try:
        s.start()
        w, h, rows = screenshot(args, s, URL + "/", "tunnel_probe_index.png")
        check(colour_count(rows, hexrgb("#1B7F4C")) > w * 30, "the probe's title bar is missing")
        check(colour_count(rows, hexrgb("#F4F4F0")) > w * h // 3, "the probe's page background")
    finally:
        s.close()


def case_tunnel_close_delay(args):
    """The probe asks for 500 ms: the connection stays open that long after
    the request completed."""
    s = tunnel_server(args)
    try:
        s.start()
        want = site_answer(args, b"GET /delay.htm HTTP/1.1\r\n\r\n")
        times = []
        for target, delay in [("/delay.htm", True), ("/", False)]:
            c = connect_stamped()
            c.sendall(("GET %s HTTP/1.1\r\n\r\n" % target).encode())
            got, t_last, t_close = recv_until_closed_stamped(c)
            c.close()
            check(got, "no answer to " + target)
            if delay:
                check(got == want, "delay page bytes")
            times.append(t_close - t_last)
        check(times[0] >= 0.45, "closed %.3f s after the last byte" % times[0])
        check(times[0] < 3, "close delay far too long: %.3f s" % times[0])
        check(times[1] < times[0], "a page without a delay waited too")
        print("close delay measured: %.3f s (without: %.3f s)" % tuple(times))
    finally:
        s.close()


LARGE_POST = b"POST /echo.htm HTTP/1.1\r\nContent-Length: 40000\r\n\r\n"


def case_tunnel_cancel(args):
    """A browser that goes away mid-request makes the stand-in see the cancel
    record, and the next request is served; a browser that stalls is
    cancelled after the time limit, releasing the program for others. The
    requests are larger than the send buffer, so they reach the probe before
    they are whole."""
    s = tunnel_server(args)
    try:
        s.start()
        c = socket.create_connection(("127.0.0.1", PORT), timeout=30)
        c.sendall(LARGE_POST + b"a" * 20000)
        wait_for(lambda: "data 16378" in s.tunnel_log(), 30, "the first part of the request")
        c.close()
        wait_for(lambda: "cancel" in s.tunnel_log(), 30, "the cancel record")
        check("Browser communication breakdown" in s.output(), "no breakdown line")
        got = raw_get(b"GET / HTTP/1.1\r\n\r\n")
        check(b"S/N %d" % SERIAL in got, "the next request was not served")

        stalled = socket.create_connection(("127.0.0.1", PORT), timeout=60)
        n_cancel = s.tunnel_log().count("cancel")
        n_part = s.tunnel_log().count("data 16378")
        stalled.sendall(LARGE_POST + b"b" * 20000)
        wait_for(lambda: s.tunnel_log().count("data 16378") > n_part, 30, "the stalled request")
        t0 = time.monotonic()
        got = raw_get(b"GET /index.htm HTTP/1.1\r\n\r\n", timeout=60)
        t = time.monotonic() - t0
        check(b"S/N %d" % SERIAL in got, "the request behind the stalled one failed")
        check(3 <= t <= 30, "served %.1f s after the stall began" % t)
        check(s.tunnel_log().count("cancel") == n_cancel + 1, "the stalled request was not cancelled")
        check(stalled.recv(10) == b"", "the stalled browser was not closed")
        stalled.close()
        check_tunnel_log(s)
    finally:
        s.close()


def case_tunnel_slow_browser(args):
    """A browser that sends its request slowly holds nobody up: the probe
    sees nothing of it while it is incomplete, another browser is served
    meanwhile, and it is cut off once the request has had its time to
    arrive. A request whose header lines never end is cut off too."""
    s = tunnel_server(args)
    try:
        s.start()
        slow = Dribbler()
        wait_for(lambda: server_unread(slow.sock) == 0, 30, "the program to read the slow request")
        got = raw_get(b"GET / HTTP/1.1\r\n\r\n")
        check(b"S/N %d" % SERIAL in got, "the request beside the slow one was not served")
        check(slow.join(), "the slow browser was never cut off")
        check("Request incomplete after" in s.output(), "no line for the slow request")
        sent, got = flood_headers()
        check(sent < 1 << 20, "1 MB of header lines was relayed")
        check(got == b"", "a request with endless header lines was answered")
        log = check_tunnel_log(s)
        check(log.count("request /") == 1 and "cancel" not in log,
              "the slow or endless request reached the probe: %r" % log)
    finally:
        s.close()


def case_tunnel_stalled_reader(args):
    """A browser that stops reading mid-page is given up after the time
    limit: the request is cancelled and the next one is served."""
    s = tunnel_server(args)
    try:
        s.start()
        stalled = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        stalled.settimeout(60)
        stalled.connect(("127.0.0.1", PORT))
        stalled.sendall(b"GET /huge.bin HTTP/1.1\r\n\r\n")
        wait_for(lambda: "request /huge.bin" in s.tunnel_log(), 30, "the huge page's request")
        got = raw_get(b"GET / HTTP/1.1\r\n\r\n", timeout=120)
        check(b"S/N %d" % SERIAL in got, "the request behind the stalled reader failed")
        log = check_tunnel_log(s)
        begin = log.index("request /huge.bin")
        check("cancel" in log[begin:], "the stalled reader's request was not cancelled")
        check("complete /huge.bin" not in log, "the huge page completed without a reader")
        check("Browser communication breakdown" in s.output(), "no breakdown line")
        stalled.close()
    finally:
        s.close()


def case_tunnel_concurrent(args):
    """Requests of concurrent browsers never interleave at the probe."""
    s = tunnel_server(args)
    try:
        s.start()
        results = {}

        def fetch(i):
            out = os.path.join(s.tmp, "echo%d.txt" % i)
            r = curl("-o", out, "-H", "X-Id: %d" % i, URL + "/echo.htm?id=%d" % i)
            results[i] = (r.returncode, open(out, "rb").read() if os.path.exists(out) else b"")

        threads = [threading.Thread(target=fetch, args=(i,)) for i in range(12)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for i, (rc, body) in results.items():
            check(rc == 0, "curl %d failed with %d" % (i, rc))
            check(body.startswith(b"GET /echo.htm?id=%d HTTP/1.1\r\n" % i), "echo %d" % i)
            check(b"X-Id: %d\r\n" % i in body and body.count(b"GET ") == 1,
                  "request %d mixed with another" % i)
        log = check_tunnel_log(s)
        open_request = None
        for l in log:
            if l.startswith("request "):
                check(open_request is None, "request %s began inside %s" % (l, open_request))
                open_request = l[8:]
            elif l.startswith("complete ") or l == "cancel":
                open_request = None
        check(sum(1 for l in log if l.startswith("complete /echo.htm")) == 12, "12 completions")
    finally:
        s.close()


def case_tunnel_failed_exchange(args):
    """An exchange that fails ends the request with the cancel record; the
    browser gets nothing made up."""
    # reserve, the data record, then the read of its reply bytes fails.
    s = tunnel_server(args, "tunnel.fail_after = 2\n")
    try:
        s.start()
        got = raw_get(b"GET / HTTP/1.1\r\n\r\n")
        check(got == b"", "the browser got %d bytes after a failed exchange" % len(got))
        log = check_tunnel_log(s)
        check(log[-2:] == ["! failed: exchange 3 (read)", "! failed: exchange 4 (cancel)"],
              "log ends %r" % log[-2:])
        check("Communication with Trovik failed" in s.output(), "no failure line")
    finally:
        s.close()


def case_tunnel_usb_lost(args):
    """After the probe's USB link is lost, the browser whose request met the
    loss gets nothing made up, and every later one the status page that
    tells the probe is gone."""
    # The open and the reservation take five calls of the probe library, a
    # request for the index page four: the link goes with the second request.
    s = tunnel_server(args, "fault.usb_after = 9\n")
    try:
        s.start()
        got = raw_get(b"GET / HTTP/1.1\r\n\r\n")
        check(b"S/N %d" % SERIAL in got, "the first request was not served by the probe")
        check(raw_get(b"GET / HTTP/1.1\r\n\r\n") == b"", "the request that met the loss got bytes")
        check("Trovik does not answer" in s.output(), "no line for the lost probe")
        for _ in range(2):
            local_page_check(args, s, "#808080", "Failed to open connection to Trovik")
        r = curl("-H", "Accept-Encoding: gzip", "-D", "-", "-o", "/dev/null", URL + "/Kelvane.svg")
        check(b"Content-Encoding: gzip\r\n" in r.stdout, "the logo of the status page")
        check_tunnel_log(s)
        s.drop_keeper()
        check(s.wait() == 0, "exit code")
    finally:
        s.close()


def case_tunnel_oversize(args):
    """An answer announcing more than the reply buffer is forwarded in pieces."""
    s = tunnel_server(args, "tunnel.oversize = yes\n")
    try:
        s.start()
        req = b"GET /large.htm HTTP/1.1\r\n\r\n"
        got = raw_get(req)
        check(got == site_answer(args, req), "large page bytes through an oversize answer")
        log = check_tunnel_log(s)
        reads = [int(l[5:]) for l in log if l.startswith("read ")]
        check(max(reads) <= 16384 and sum(reads) == len(got), "reads %r" % reads)
        check(len([l for l in log if l.startswith("data ")]) == 1, "one data answer only")
    finally:
        s.close()


def case_tunnel_probe_texts(args):
    """The probe library's texts reach the log by the rule of every echo: no
    control byte reaches the terminal."""
    # The open and the reservation take five calls of the probe library: the
    # error comes with the first request.
    s = tunnel_server(args, "fault.error_after = 6 gone\x1b[2J\x07\x7f\x9b\n")
    try:
        s.start()
        raw_get(b"GET / HTTP/1.1\r\n\r\n")
        wait_for(lambda: "ERROR: gone" in s.output(), 30, "the library's error in the log")
        out = s.output()
        check("ERROR: gone\\x1B[2J\\x07\\x7F\\xC2\\x9B\n" in out, "the error as shown: %r" % out)
        check(not any(c in out for c in "\x1b\x07\x7f\x9b"), "a raw control byte: %r" % out)
    finally:
        s.close()


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--exe", required=True)
    p.add_argument("--site", required=True)
    p.add_argument("--artefacts", required=True)
    p.add_argument("--dll")
    p.add_argument("--dump")
    args = p.parse_args()
    if os.environ.get("WEBSERVER_E2E_NETNS") != "1":
        env = dict(os.environ, WEBSERVER_E2E_NETNS="1")
        r = subprocess.run(["unshare", "--net", sys.executable] + sys.argv, env=env)
        return r.returncode
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    os.makedirs(args.artefacts, exist_ok=True)
    try:
        CASES[args.case](args)
    except Failure as e:
        print("FAILED: %s" % e)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
