"""Parvex, the program itself, ended while it writes its output.

- Under a file-size limit below the output's size (`ulimit -f`): Parvex is
  not ended by the limit's signal; it fails with exit code 1, says the file
  is too large, and the old output stays with nothing beside it.
- Ended by a signal that ends a program by its default (SIGINT, SIGTERM,
  SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM) once its new output
  file is there: it ends by that signal, and no new file outlives it; the
  old output stays.
- Writing over another user's output in a shared folder (root's, mode
  1777; run as root, with the users nobody and daemon): a signal sent once
  the output has begun to change ends Parvex only when the output is whole,
  never half old, half new; nothing is left beside it.

Usage: parvex_write_ends.py <Parvex executable> <work folder>
"""
import os
import pwd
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


def no_core():
    # SIGQUIT leaves a core file by its default; the folder is compared.
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def ended_while_writing(parvex, folder, sig):
    # The larger the input, the longer the new output is being written; a
    # run that ends before its new file was seen is tried with a larger one.
    for size in (16 << 20, 32 << 20, 64 << 20):
        fresh(folder, size)
        proc = subprocess.Popen([parvex, "-a", "8000000", "app.bin"], cwd=folder,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                preexec_fn=no_core)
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


def ended_while_writing_over(parvex, work, sig):
    """As nobody onto daemon's 0666 output in a shared folder: the output is
    written over in place; the signal comes once it has begun to change."""
    nobody, daemon = pwd.getpwnam("nobody"), pwd.getpwnam("daemon")

    def as_nobody():
        no_core()
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)

    for size in (8 << 20, 32 << 20, 64 << 20):
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
        os.chmod(work, 0o755)
        shared = os.path.join(work, "shared")
        os.makedirs(shared)
        os.chmod(shared, 0o1777)
        data = random.Random(size).randbytes(size)
        # The output as a run that is not ended writes it.
        control = os.path.join(work, "control")
        os.makedirs(control)
        with open(os.path.join(control, "app.bin"), "wb") as f:
            f.write(data)
        subprocess.run([parvex, "-a", "8000000", "app.bin"], cwd=control, check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        with open(os.path.join(control, "app.srec"), "rb") as f:
            whole = f.read()
        with open(os.path.join(shared, "app.bin"), "wb") as f:
            f.write(data)
        os.chmod(os.path.join(shared, "app.bin"), 0o644)
        out = os.path.join(shared, "out.srec")
        with open(out, "wb") as f:
            f.write(OLD * (len(whole) // len(OLD) + 1))  # longer than the new
        os.chown(out, daemon.pw_uid, daemon.pw_gid)
        os.chmod(out, 0o666)
        proc = subprocess.Popen([parvex, "-a", "8000000", "-o", "out", "app.bin"], cwd=shared,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                preexec_fn=as_nobody)
        deadline = time.monotonic() + STATE_TIMEOUT_S
        seen = False
        while proc.poll() is None and time.monotonic() < deadline:
            with open(out, "rb") as f:
                if f.read(len(OLD)) != OLD:
                    seen = True
                    break
        if seen:
            proc.send_signal(sig)
        code = proc.wait(timeout=STATE_TIMEOUT_S)
        if not seen or code == 0:
            continue  # done before the signal came: a larger output
        if code != -sig:
            raise SystemExit(f"shared {sig.name}: exit {code}, wanted the signal's end")
        with open(out, "rb") as f:
            got = f.read()
        if got != whole:
            raise SystemExit(f"shared {sig.name}: the output is left half written "
                             f"({len(got)} bytes, {len(whole)} wanted)")
        if sorted(os.listdir(shared)) != ["app.bin", "out.srec"]:
            raise SystemExit(f"shared {sig.name}: left {sorted(os.listdir(shared))}")
        return
    raise SystemExit(f"shared {sig.name}: Parvex never was seen writing over the output")


def has_users():
    try:
        pwd.getpwnam("nobody")
        pwd.getpwnam("daemon")
    except KeyError:
        return False
    return os.geteuid() == 0


ENDING = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE,
          signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM)


def main():
    parvex, work = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    try:
        size_limit(parvex, os.path.join(work, "limit"))
        for sig in ENDING:
            ended_while_writing(parvex, os.path.join(work, sig.name), sig)
        if has_users():
            for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP, signal.SIGQUIT):
                ended_while_writing_over(parvex, os.path.join(work, "shared-" + sig.name), sig)
        else:
            print("skipped the shared folder: needs root and the users nobody and daemon")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")


if __name__ == "__main__":
    main()
