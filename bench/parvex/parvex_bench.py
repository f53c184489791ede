"""Parvex conversion speed beside srec_cat and objcopy.

Makes an 8 MiB image of random bytes as Intel HEX with 32-byte records (about
20 MB of text) in three record orders (ascending, descending, shuffled) and
times, for each order, Parvex's conversion to aligned S-records beside a plain
Intel HEX to S-record conversion of the same file by srec_cat and by objcopy.
Prints the best wall time of a few runs and the peak resident memory of each
tool; checks that Parvex's output holds the input's data (srec_cmp).

Usage: parvex_bench.py <Parvex executable> <work folder> [runs]

A tool that needs more than TIMEOUT_S seconds for one run is stopped and
reported as such (objcopy needs minutes for shuffled records).
"""
import os
import random
import shutil
import subprocess
import sys
import time

IMAGE_SIZE = 8 << 20
RECORD_SIZE = 32
BASE = 0x08000000
TIMEOUT_S = 60


def hex_record(rtype, addr, data):
    rec = bytes([len(data), (addr >> 8) & 0xFF, addr & 0xFF, rtype]) + data
    return ":" + rec.hex().upper() + "%02X\n" % (-sum(rec) & 0xFF)


def write_hex(path, records):
    """records: (address, bytes); an 04 record goes before each record whose
    upper address half differs from the one in force."""
    upper = None
    with open(path, "w") as f:
        for addr, data in records:
            if addr >> 16 != upper:
                upper = addr >> 16
                f.write(hex_record(4, 0, upper.to_bytes(2, "big")))
            f.write(hex_record(0, addr & 0xFFFF, data))
        f.write(hex_record(1, 0, b""))


def run_timed(args):
    """Wall time in seconds and peak resident memory in MiB of one run."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    while True:
        pid, status, usage = os.wait4(proc.pid, os.WNOHANG)
        if pid != 0:
            break
        if time.perf_counter() - start > TIMEOUT_S:
            proc.kill()
            os.wait4(proc.pid, 0)
            raise TimeoutError(f"stopped after {TIMEOUT_S} s")
        time.sleep(0.005)
    elapsed = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    proc.returncode = code
    if code != 0:
        raise RuntimeError(f"exit code {code}")
    return elapsed, usage.ru_maxrss / 1024.0


def best_of(args, runs):
    results = [run_timed(args) for _ in range(runs)]
    return min(r[0] for r in results), max(r[1] for r in results)


def generate(work):
    """Writes the three input files. Run in a child process, so that the
    measuring process stays small (a child's peak memory counts from the
    process it was forked from)."""
    rng = random.Random(8)
    image = rng.randbytes(IMAGE_SIZE)
    records = [(BASE + off, image[off:off + RECORD_SIZE])
               for off in range(0, IMAGE_SIZE, RECORD_SIZE)]
    write_hex(os.path.join(work, "ascending.hex"), records)
    write_hex(os.path.join(work, "descending.hex"), records[::-1])
    rng.shuffle(records)
    write_hex(os.path.join(work, "shuffled.hex"), records)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--generate":
        generate(sys.argv[2])
        return
    parvex = os.path.abspath(sys.argv[1])
    work = os.path.abspath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([sys.executable, os.path.abspath(__file__), "--generate", work], check=True)
    orders = ["ascending", "descending", "shuffled"]
    have_srec_cat = shutil.which("srec_cat") is not None
    have_objcopy = shutil.which("objcopy") is not None
    have_srec_cmp = shutil.which("srec_cmp") is not None
    print(f"image: {IMAGE_SIZE >> 20} MiB of random bytes at 0x{BASE:08X}, "
          f"{IMAGE_SIZE // RECORD_SIZE} records of {RECORD_SIZE} bytes; best of {runs} runs")
    print(f"{'order':<11} {'input MB':>8}  {'tool':<28} {'time s':>8} {'MB/s':>7} {'peak MiB':>9}")
    for name in orders:
        src = os.path.join(work, f"{name}.hex")
        size_mb = os.path.getsize(src) / 1e6
        tools = [("Parvex (aligned S-records)",
                  [parvex, "-o", os.path.join(work, f"{name}_parvex"), src])]
        if have_srec_cat:
            tools.append(("srec_cat (plain)", ["srec_cat", src, "-intel", "-o",
                                               os.path.join(work, f"{name}_srec_cat.srec"),
                                               "-motorola", "-obs=32"]))
        if have_objcopy:
            tools.append(("objcopy (plain)", ["objcopy", "-I", "ihex", "-O", "srec",
                                              src, os.path.join(work, f"{name}_objcopy.srec")]))
        for label, args in tools:
            try:
                secs, peak = best_of(args, runs)
                print(f"{name:<11} {size_mb:8.1f}  {label:<28} {secs:8.3f} {size_mb / secs:7.1f} "
                      f"{peak:9.1f}", flush=True)
            except (RuntimeError, TimeoutError) as e:
                print(f"{name:<11} {size_mb:8.1f}  {label:<28} failed: {e}", flush=True)
        out = os.path.join(work, f"{name}_parvex.srec")
        if have_srec_cmp:
            res = subprocess.run(["srec_cmp", src, "-intel", out, "-motorola"],
                                 capture_output=True, text=True)
            verdict = "same data" if res.returncode == 0 else "DIFFERENT DATA: " + res.stderr[:200]
            print(f"{name:<11} Parvex output vs input (srec_cmp): {verdict}")
        for f in os.listdir(work):
            if f.startswith(name + "_"):
                os.remove(os.path.join(work, f))
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
