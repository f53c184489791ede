"""Loads every target description of the register modules into
gdb-multiarch and checks that GDB accepts it as an Arm description and
numbers the registers, and lays out the g packet, exactly as the register
modules write their g text; each file must also be well-formed XML.

usage: check_target_descriptions.py TDESC_DUMP GDB XMLLINT
"""
import subprocess
import sys
import tempfile

CORE = [("r%d" % i, i, 4) for i in range(13)] + [
    ("sp", 13, 4), ("lr", 14, 4), ("pc", 15, 4), ("xpsr", 25, 4)]
FPU = [("d%d" % i, 26 + i, 8) for i in range(16)] + [("fpscr", 42, 4)]
SYSTEM = [("primask", 93, 4), ("basepri", 94, 4), ("faultmask", 95, 4),
          ("control", 96, 4), ("msp", 97, 4), ("psp", 98, 4)]
SECEXT = [(name, 99 + i, 4) for i, name in enumerate(
    ["msp_ns", "psp_ns", "msp_s", "psp_s", "msplim_s", "psplim_s",
     "msplim_ns", "psplim_ns", "primask_s", "basepri_s", "faultmask_s",
     "control_s", "primask_ns", "basepri_ns", "faultmask_ns", "control_ns"])]

# File, register order of the g text, its length in hex digits.
SETS = [
    ("core.xml", CORE + SYSTEM, 184),
    ("fpu.xml", CORE + FPU + SYSTEM, 448),
    ("secext.xml", CORE + SYSTEM + SECEXT, 312),
    ("fpu_secext.xml", CORE + FPU + SYSTEM + SECEXT, 576),
]


def remote_registers(gdb, path):
    out = subprocess.run(
        [gdb, "-batch", "-nx", "-ex", "set tdesc filename " + path,
         "-ex", "show architecture", "-ex", "maint print remote-registers"],
        capture_output=True, text=True, timeout=60)
    if out.returncode != 0 or "warning" in out.stderr.lower() or "error" in out.stderr.lower():
        raise AssertionError("%s: gdb said:\n%s%s" % (path, out.stdout, out.stderr))
    if '(currently "arm")' not in out.stdout:
        raise AssertionError("%s: not taken as an Arm description:\n%s" % (path, out.stdout))
    table = {}
    for line in out.stdout.splitlines():
        f = line.split()
        # Name Nr Rel Offset Size Type Rmt-Nr g/G-Offset: rows that the
        # remote protocol carries have all eight columns.
        if len(f) == 8 and f[0] != "Name" and f[6].isdigit():
            table[f[0]] = (int(f[6]), int(f[7]), int(f[4]))
    return table


def main():
    dump, gdb, xmllint = sys.argv[1:4]
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        subprocess.run([dump, tmp], check=True)
        for name, layout, digits in SETS:
            path = tmp + "/" + name
            lint = subprocess.run([xmllint, "--noout", path], capture_output=True, text=True)
            if lint.returncode != 0:
                print("FAIL %s: xmllint: %s" % (name, lint.stderr))
                failures += 1
                continue
            try:
                table = remote_registers(gdb, path)
            except AssertionError as e:
                print("FAIL", e)
                failures += 1
                continue
            expected = {}
            offset = 0
            for reg, number, size in layout:
                expected[reg] = (number, offset, size)
                offset += size
            if table != expected:
                print("FAIL %s:\n  gdb      %s\n  expected %s" % (name, sorted(table.items()),
                                                               sorted(expected.items())))
                failures += 1
            elif offset * 2 != digits:
                print("FAIL %s: g text of %d digits, layout of %d" % (name, digits, offset * 2))
                failures += 1
            else:
                print("ok %s: %d registers, %d bytes" % (name, len(table), offset))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
