"""Downloads S-record files written by srec_cat (an independent writer, with
count records and several record lengths) through the stand-in programming
tool, and compares the flash image with srec_cat's own binary rendering."""
import os
import subprocess
import sys
import tempfile

tool, srec = sys.argv[1], sys.argv[2]
flash_base = 0x08000000
serial = "SIMPRAVEL0000000000000001"

with tempfile.TemporaryDirectory() as state:
    env = dict(os.environ, PRAVEL_SIM_DIR=state)
    expected = os.path.join(state, "expected.bin")
    subprocess.run(["srec_cat", srec, "-Motorola", "-offset", f"-{flash_base:#x}",
                    "-o", expected, "-binary"], check=True)
    want = open(expected, "rb").read()
    for i, extra in enumerate([[], ["-Output_Block_Size", "16"], ["-Output_Block_Size", "250"],
                               ["-Data_Only"]]):
        out = os.path.join(state, f"out{i}.srec")
        subprocess.run(["srec_cat", srec, "-Motorola", "-o", out, "-Motorola"] + extra, check=True)
        log = os.path.join(state, "tool.log")
        run = subprocess.run([tool, "--connect", "port=SWD", "--erase", "all", "--download", out,
                              "--verify", "--quietmode", "--log", log], env=env)
        assert run.returncode == 0, open(log).read()
        flash = open(os.path.join(state, serial + ".flash"), "rb").read()
        assert flash[:len(want)] == want, f"flash differs for {extra}"
        assert set(flash[len(want):]) == {0xFF}, "rest of flash erased"
    # A record whose checksum srec_cat would not write is refused.
    out = os.path.join(state, "out0.srec")
    lines = open(out).read().splitlines()
    data = next(n for n, l in enumerate(lines) if l[:2] in ("S1", "S2", "S3"))
    last = lines[data][-2:]
    lines[data] = lines[data][:-2] + ("00" if last != "00" else "01")
    open(out, "w").write("\n".join(lines) + "\n")
    run = subprocess.run([tool, "--connect", "port=SWD", "--download", out, "--quietmode"], env=env)
    assert run.returncode != 0, "damaged file accepted"
print("srec_cat downloads ok")
