"""Parvex, the program itself, ended while it writes its output.

- Under a file-size limit below the output's size (`ulimit -f`): Parvex is
  not ended by the limit's signal; it fails with exit code 1, says the file
  is too large, and the old output stays with nothing beside it.
- Ended by SIGINT, SIGTERM or SIGHUP once its new output file is there: it
  ends by that signal, and no new file outlives it; the old output stays.

Usage: parvex_write_ends.py <Parvex executable> <work folder>
"""
import os
import random
import resource
import shutil
import signal
import subprocess
import sys
import time

OLD = b"old output\r\n"
# A generous bound for a state that comes at once on an idle machine.
STATE_TIMEOUT_S = 120


def fresh(folder, size):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(os.path.join(folder, "app.bin"), "wb") as f:
        f.write(random.Random(size).randbytes(size))
    with open(os.path.join(folder, "app.srec"), "wb") as f:
        f.write(OLD)


def left_as_it_was(folder):
    names = sorted(os.listdir(folder))
    if names != ["app.bin", "app.srec"]:
        raise SystemExit(f"{folder}: left {names}")
    with open(os.path.join(folder, "app.srec"), "rb") as f:
        if f.read() != OLD:
            raise SystemExit(f"{folder}: the old output was changed")


def size_limit(parvex, folder):
    fresh(folder, 1 << 20)
    limit = 256 * 1024

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

    res = subprocess.run([parvex, "-a", "8000000", "app.bin"], cwd=folder, preexec_fn=limited,
                         stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if res.returncode != 1:
        raise SystemExit(f"size limit: exit {res.returncode}, wanted 1\n{res.stdout}{res.stderr}")
    if "Error writing file. File too large." not in res.stdout:
        raise SystemExit(f"size limit: the reason is not told:\n{res.stdout}{res.stderr}")
    left_as_it_was(folder)


def new_file_is_there(folder):
    return any(n.startswith(".app.srec.") and n.endswith(".tmp") for n in os.listdir(folder))


def ended_while_writing(parvex, folder, sig):
    # The larger the input, the longer the new output is being written; a
    # run that ends before its new file was seen is tried with a larger one.
    for size in (16 << 20, 32 << 20, 64 << 20):
        fresh(folder, size)
        proc = subprocess.Popen([parvex, "-a", "8000000", "app.bin"], cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        deadline = time.monotonic() + STATE_TIMEOUT_S
        seen = False
        while proc.poll() is None and time.monotonic() < deadline:
            if new_file_is_there(folder):
                seen = True
                break
        if seen:
            proc.send_signal(sig)
        code = proc.wait(timeout=STATE_TIMEOUT_S)
        if not seen:
            continue
        if code != -sig:
            raise SystemExit(f"{sig.name}: exit {code}, wanted the signal's end")
        left_as_it_was(folder)
        return
    raise SystemExit(f"{sig.name}: Parvex never was seen writing")


def main():
    parvex, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        size_limit(parvex, os.path.join(work, "limit"))
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            ended_while_writing(parvex, os.path.join(work, sig.name), sig)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
