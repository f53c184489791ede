"""GDB takes the printed memory maps as they are: a minimal remote target on
a loopback port serves one map through qXfer:memory-map:read, and
gdb-multiarch's "info mem" must list every region of the document, flash
regions with their block size, without the overlap warning with which GDB
throws a whole map away. A hand-made map with overlapping regions shows
that the check sees that warning.

Usage: memory_map_gdb.py PRINT_TOOL PROGRAMMER_DIR FIXTURE_DIR
"""
import re
import socket
import subprocess
import sys
import threading

GDB = "gdb-multiarch"


def checksum(data):
    return "%02x" % (sum(data) & 0xFF)


def escape(data):
    out = bytearray()
    for b in data:
        if b in b"#$}*":
            out += bytes([0x7D, b ^ 0x20])
        else:
            out.append(b)
    return bytes(out)


class Target(threading.Thread):
    """Answers just enough of the remote protocol for GDB to connect, read
    the memory map, and detach."""

    def __init__(self, document):
        super().__init__(daemon=True)
        self.document = document.encode()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(30)
        self.port = self.listener.getsockname()[1]
        self.asked_for_map = False

    def reply(self, packet):
        if packet.startswith(b"qSupported"):
            return b"PacketSize=4000;qXfer:memory-map:read+"
        if packet.startswith(b"qXfer:memory-map:read::"):
            self.asked_for_map = True
            offset, length = (int(x, 16) for x in packet[23:].split(b","))
            chunk = self.document[offset:offset + length]
            more = offset + length < len(self.document)
            return (b"m" if more else b"l") + escape(chunk)
        if packet == b"?":
            return b"S05"
        if packet == b"g":
            return b"00" * 64
        if packet.startswith(b"m"):
            length = int(packet[1:].split(b",")[1], 16)
            return b"00" * length
        if packet.startswith(b"H") or packet == b"D" or packet.startswith(b"qSymbol"):
            return b"OK"
        if packet == b"qAttached":
            return b"1"
        return b""

    def run(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(30)
        buffer = b""
        with conn:
            while True:
                try:
                    data = conn.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                buffer += data
                while True:
                    buffer = buffer.lstrip(b"+-")
                    start = buffer.find(b"$")
                    end = buffer.find(b"#", start)
                    if start < 0 or end < 0 or len(buffer) < end + 3:
                        break
                    packet = buffer[start + 1:end]
                    buffer = buffer[end + 3:]
                    answer = self.reply(packet)
                    conn.sendall(b"+$" + answer + b"#" + checksum(answer).encode())
                    if packet == b"D":
                        return


def info_mem(document):
    target = Target(document)
    target.start()
    result = subprocess.run(
        [GDB, "-nx", "-batch", "-ex", "set architecture arm",
         "-ex", "target remote 127.0.0.1:%d" % target.port,
         "-ex", "info mem", "-ex", "detach"],
        capture_output=True, text=True, timeout=60, check=False)
    target.join(10)
    return result.stdout + result.stderr, target.asked_for_map


def regions_of(document):
    """(type, low, high, blocksize) of every region of a map document."""
    regions = []
    pattern = re.compile(r'<memory type="(\w+)" start="0x([0-9a-f]+)" length="0x([0-9a-f]+)"'
                         r'(?:>\s*<property name="blocksize">0x([0-9a-f]+)</property>)?')
    for m in pattern.finditer(document):
        low = int(m.group(2), 16)
        regions.append((m.group(1), low, low + int(m.group(3), 16),
                        int(m.group(4), 16) if m.group(4) else None))
    return regions


def check_accepted(name, document):
    text, asked = info_mem(document)
    problems = []
    if not asked:
        problems.append("GDB never asked for the memory map")
    complaints = [line for line in text.splitlines()
                  if "Overlapping" in line or "memory map" in line or "XML" in line]
    if complaints:
        problems.append("GDB complained: " + " | ".join(complaints))
    listed = re.findall(r"^\d+\s+y\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(.*?)\s*$", text, re.M)
    # GDB does not list the empty region that ends a map at 0xFFFFFFFF.
    expected = [r for r in regions_of(document) if r[2] > r[1]]
    if len(listed) != len(expected):
        problems.append("GDB lists %d regions, the document has %d" % (len(listed), len(expected)))
    for (kind, low, high, block), (glow, ghigh, attrs) in zip(expected, listed):
        if int(glow, 16) != low or (int(ghigh, 16) or 1 << 32) != high:
            problems.append("region %#x-%#x listed as %s-%s" % (low, high, glow, ghigh))
        if kind == "flash" and "flash blocksize %#x" % block not in attrs:
            problems.append("flash region %#x listed as '%s'" % (low, attrs))
    if problems:
        print("FAIL: %s: %s\n%s\n%s" % (name, "; ".join(problems), document, text))
        return False
    print("ok: %s (%d regions)" % (name, len(listed)))
    return True


OVERLAPPING = """<?xml version="1.0"?>
<memory-map>
<memory type="ram" start="0x0" length="0x8010000"/>
<memory type="flash" start="0x8000000" length="0x20000">
<property name="blocksize">0x400</property>
</memory>
</memory-map>"""


def main():
    tool, programmer, fixtures = sys.argv[1:4]
    ok = True
    cases = [
        ("plain", ["6a3"]),
        ("alias-00200000", ["620"]),
        ("alias-0C000000", ["630"]),
        ("no loader", ["123"]),
        ("external and repeated", ["620", "SpiFlash.kovlo", "SpiFlash.kovlo",
                                             fixtures + "/two_segments.elf", "Sdram.kovlo"]),
    ]
    for name, args in cases:
        document = subprocess.run([tool, "map", programmer] + args, capture_output=True,
                                  text=True, check=True).stdout
        ok = check_accepted(name, document) and ok

    text, _ = info_mem(OVERLAPPING)
    if "Overlapping regions" not in text:
        print("FAIL: GDB did not warn about a map with overlapping regions:\n" + text)
        ok = False
    else:
        print("ok: an overlapping map is refused by GDB, as the check expects")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
