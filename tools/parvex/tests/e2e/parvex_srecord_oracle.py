"""Checks Parvex against the srecord tools.

For random images made by srec_cat (several address ranges, with holes), in
Intel HEX, S-record and binary form, Parvex's output must hold exactly the
input's data (both sides canonicalised by srec_cat), srec_info must accept
it, and every multiple of the block alignment must fall on a line start.

Usage: parvex_srecord_oracle.py <Parvex executable> <work folder>
"""
import os
import random
import shutil
import subprocess
import sys


def run(args, cwd=None, check=True):
    res = subprocess.run(args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if check and res.returncode != 0:
        raise SystemExit(f"{args} failed ({res.returncode}):\n{res.stdout}\n{res.stderr}")
    return res


def canonical(path, fmt, offset=None):
    """The data of a file as srec_cat sees it: S-records of 16 bytes, sorted, no header."""
    args = ["srec_cat", path, fmt]
    if offset is not None:
        args += ["-offset", hex(offset)]
    args += ["-o", "-", "-motorola", "-obs=16", "-disable=header", "-disable=exec-start-address",
             "-disable=data-count"]
    return run(args).stdout


def check_alignment(path, block):
    data = open(path, "rb").read()
    for pos in range(block, len(data), block):
        if data[pos - 2:pos] != b"\r\n":
            raise SystemExit(f"{path}: offset {pos} (block {block}) is not a line start")
    for line in data.split(b"\r\n"):
        if len(line) > 2 + 2 * (1 + 4 + 32 + 1):
            raise SystemExit(f"{path}: line longer than a 32-byte record: {line[:20]!r}")


def write_top(path, start, rng):
    """S3 records of random bytes from start up to and including 0xFFFFFFFF,
    written here because srec_cat's generator cannot reach the last address."""
    with open(path, "w") as f:
        for addr in range(start, 1 << 32, 32):
            data = [rng.randrange(256) for _ in range(min(32, (1 << 32) - addr))]
            rec = list(addr.to_bytes(4, "big")) + data
            count = len(rec) + 1
            total = (count + sum(rec)) & 0xFF
            f.write("S3%02X%s%02X\n" % (count, "".join("%02X" % b for b in rec), ~total & 0xFF))
    return path


def generate(folder, name, ranges, rng):
    """An S-record image of random bytes in the given [start, end) ranges."""
    src = os.path.join(folder, name + ".gen.srec")
    if ranges[-1][1] == 1 << 32:
        return write_top(src, ranges[0][0], rng)
    args = ["srec_cat"]
    for start, end in ranges:
        args += ["-generate", hex(start), hex(end), "-random"]
    args += ["-o", src, "-motorola", "-obs=32"]
    run(args)
    return src


def main():
    parvex, work = os.path.abspath(sys.argv[1]), sys.argv[2]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    rng = random.Random(20261214)
    cases = []
    # (name, ranges, block alignment, line alignment)
    cases.append(("small16", [(0x0, 0x300), (0x400, 0x4F3)], 8192, 8))
    cases.append(("cross64k", [(0xFF00, 0x10400)], 0x200, 8))
    cases.append(("flash", [(0x08000000, 0x08006000), (0x08010000, 0x08010123)], 0x1000, 4))
    cases.append(("top", [(0xFFFFF000, 0x100000000)], 0x400, 16))
    for i in range(4):
        ranges = []
        addr = rng.randrange(0, 0x20000000)
        for _ in range(1 if i == 0 else rng.randrange(1, 6)):
            length = rng.randrange(1, 0x3000)
            ranges.append((addr, addr + length))
            addr += length + rng.randrange(1, 0x2000)
        block = rng.choice([0x100, 0x200, 0x400, 0x2000, 80, 100])
        cases.append((f"random{i}", ranges, block, rng.choice([2, 4, 8, 16])))

    for name, ranges, block, line in cases:
        src = generate(work, name, ranges, rng)
        expect = canonical(src, "-motorola")
        base = ranges[0][0]
        inputs = []
        # Intel HEX and S-record forms of the same image.
        hex_path = os.path.join(work, name + ".hex")
        run(["srec_cat", src, "-motorola", "-o", hex_path, "-intel", "-obs=32"])
        inputs.append((hex_path, []))
        for ext, width in ((".s19", None), (".s37", "-address-length=4")):
            path = os.path.join(work, name + ext)
            args = ["srec_cat", src, "-motorola", "-o", path, "-motorola", "-obs=24"]
            if width:
                args.append(width)
            if ext == ".s19" and ranges[-1][1] > 0x10000:
                continue
            run(args)
            inputs.append((path, []))
        # Binary form: one contiguous range only (a binary file has no holes).
        if len(ranges) == 1:
            bin_path = os.path.join(work, name + ".bin")
            run(["srec_cat", src, "-motorola", "-offset", hex(-base & 0xFFFFFFFF), "-o",
                 bin_path, "-binary"])
            inputs.append((bin_path, ["-a", hex(base)]))

        for path, extra in inputs:
            # The command line takes at most two options besides the input:
            # the output goes beside the input, as <name>.srec.
            if extra:
                args = [parvex] + extra + ["-balign", "%x" % block, path]
                used_line = 8
            else:
                args = [parvex, "-balign", "%x" % block, "-lalign", "%x" % line, path]
                used_line = line
            res = run(args, check=False)
            if res.returncode != 0:
                raise SystemExit(f"Parvex {args} failed ({res.returncode}):\n{res.stdout}")
            out = os.path.splitext(path)[0] + ".srec"
            got = canonical(out, "-motorola")
            if got != expect:
                raise SystemExit(f"{path}: Parvex output {out} holds other data than the input")
            info = run(["srec_info", out, "-motorola"], check=False)
            if info.returncode != 0:
                raise SystemExit(f"srec_info refuses {out}:\n{info.stderr}")
            check_alignment(out, block)
            print(f"ok {os.path.basename(path)} (block {block}, line {used_line})")
            os.remove(out)

    # A reader error gives exit code 1 and leaves no output behind.
    bad = os.path.join(work, "bad.hex")
    with open(bad, "w") as f:
        f.write(":0400000001020304F2\n:0400000001020304F2\n")
    res = run([parvex, "-o", os.path.join(work, "bad_out"), bad], check=False)
    if res.returncode != 1 or os.path.exists(os.path.join(work, "bad_out.srec")):
        raise SystemExit(f"overlapping input: exit {res.returncode}\n{res.stdout}")
    # Started without any argument it asks for a key and ends at the end of input.
    res = run([parvex], check=False)
    if res.returncode != 1 or "No source file specified." not in res.stdout or \
            "Press any key to exit" not in res.stdout:
        raise SystemExit(f"no argument: exit {res.returncode}\n{res.stdout}")
    shutil.rmtree(work, ignore_errors=True)
    print("all ok")


if __name__ == "__main__":
    main()
