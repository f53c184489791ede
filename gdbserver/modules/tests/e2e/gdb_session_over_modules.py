"""Drives gdb-multiarch against the modules' test stub on each simulated
chip: registers with the served target description (integer, floating
point, security extension), register writes, a flash breakpoint and
write, read and access watchpoints of the test firmware.

usage: gdb_session_over_modules.py STUB DRIVER_DIR GDB PROFILE_DIR FIRMWARE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

COMMON = [
    "set pagination off",
    "set confirm off",
    "info registers r0 sp pc xpsr",
    "set $r0 = 0x12345678",
    "p/x $r0",
    "p/x $xpsr",
    "break tick",
    "continue",
    "p $pc == (char*)tick",
    "delete",
    "watch watched",
    "continue",
    "delete",
    "rwatch counter",
    "continue",
    "delete",
    "awatch ram_result",
    "continue",
    "delete",
    "info all-registers",
]
FPU = ["set $d0 = 1.5", "p $d0", "info registers s1", "p/x $fpscr"]
# d0's high half is S1: the halves of each D register in their order.
FPU_EXPECT = [r"\$\d+ = 1\.5\b", r"s1\s+1\.9375\s+\(raw 0x3ff80000\)", r"\bd15 ", r"\bfpscr "]
SECEXT = ["p/x $msp_s", "set $psplim_ns = 0x20001000", "p/x $psplim_ns", "p/x $control_ns"]

CHIPS = [
    # probe profile (None: default M4F), firmware, extra commands, expected text
    ("m3.probe", "firmware_m3.elf", [], []),
    (None, "firmware_m4f.elf", FPU, FPU_EXPECT),
    ("m33tz.probe", "firmware_m33.elf", FPU + SECEXT,
     FPU_EXPECT + [r"\$\d+ = 0x20001000\b", r"\bmsp_ns ", r"\bcontrol_s "]),
]

EXPECT_ALL = [
    r"\$1 = 0x12345678",
    r"\$2 = 0x1[0-9a-f]{6}\b",      # xPSR keeps the Thumb bit
    r"Breakpoint 1, (0x[0-9a-f]+ in )?tick \(\)",
    r"\$3 = 1",
    r"Hardware watchpoint 2: watched\s+Old value = \d+\s+New value = \d+",
    r"Hardware read watchpoint 3: counter\s+Value = \d+",
    r"Hardware access \(read/write\) watchpoint 4: ram_result\s+(Old value|Value) = \d+",
    r"\bprimask ", r"\bmsp ", r"\bpsp ",
]


def run_chip(stub, driver, gdb, profiles, firmware_dir, probe, elf, extra, expected):
    state = tempfile.mkdtemp(prefix="modules_gdb_")
    try:
        if probe:
            shutil.copy(os.path.join(profiles, probe), os.path.join(state, "a.probe"))
        env = dict(os.environ, PRAVEL_SIM_DIR=state)
        server = subprocess.Popen([stub, driver], stdout=subprocess.PIPE, env=env, text=True)
        try:
            port = server.stdout.readline().strip()
            if not port.isdigit():
                return "stub did not start"
            args = [gdb, "-batch", "-nx", "-ex", "file " + os.path.join(firmware_dir, elf),
                    "-ex", "target remote 127.0.0.1:" + port]
            for c in COMMON + extra + ["kill"]:
                args += ["-ex", c]
            out = subprocess.run(args, capture_output=True, text=True, timeout=120)
            text = out.stdout + out.stderr
            missing = [e for e in EXPECT_ALL + expected if not re.search(e, text)]
            if missing:
                return "missing %s in:\n%s" % (missing, text)
            return None
        finally:
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
    finally:
        shutil.rmtree(state, ignore_errors=True)


def main():
    stub, driver, gdb, profiles, firmware_dir = sys.argv[1:6]
    failures = 0
    for probe, elf, extra, expected in CHIPS:
        error = run_chip(stub, driver, gdb, profiles, firmware_dir, probe, elf, extra, expected)
        print(("FAIL %s: %s" % (elf, error)) if error else "ok " + elf)
        failures += error is not None
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
