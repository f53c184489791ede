#!/usr/bin/python3
"""scripts/sim-trovik end to end: each Trovik program run through the
script against the stand-in probe, with a real peer where it has one.

  sim_trovik_test.py CASE --root SOURCE_TREE --build BUILD_TREE

Cases: list (the profiles and the refusals, a profile whose chip or
firmware the tree cannot make among them), xvc (openFPGALoader detects
the chain; Ctrl-C at the terminal ends the server in order; the folder is
gone), kandrel (a serial provisioned from a script named relative to the
caller; --keep keeps the folder, with the flash image), webserver (the
probe's page fetched by curl through the server, in a network namespace of
its own: root; a browser that outlives the server is waited for, or its
folder left and named), ondara (its welcome dialog on an X server of its
own; its data dialogs start in the caller's folder), rdi_host (a
semihosting run on the ARM9 on an X server of its own, its image and
console input named relative to the caller, the file the target wrote
left there, the agent's status window up meanwhile).

Every program runs in the caller's folder.

Each run gets a TMPDIR of its own, so the script's folder is the only thing
that can appear there.
"""
import argparse
import fcntl
import glob
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from output_lines import OutputLines

HANG_GUARD_S = 120
ARGS = None


class Failure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise Failure(what)


def wait_until(pred, what, timeout=HANG_GUARD_S):
    end = time.monotonic() + timeout
    while not pred():
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.05)


class Run(OutputLines):
    """The script running with its output collected line by line. It is
    started in a session of its own, as a terminal's foreground job is in a
    process group of its own."""

    def __init__(self, args, cwd=None, env=None, stdin=subprocess.DEVNULL, terminal=False):
        self.tmp = tempfile.mkdtemp(prefix="sim-trovik-test-")
        self.tmpdir = os.path.join(self.tmp, "tmp")
        os.makedirs(self.tmpdir)
        self.env = dict(os.environ)
        self.env.update(env or {})
        self.env["KV_BUILD_DIR"] = ARGS.build
        self.env["TMPDIR"] = self.tmpdir
        self.proc = subprocess.Popen(
            [os.path.join(ARGS.root, "scripts", "sim-trovik")] + list(args),
            cwd=cwd or self.tmp, env=self.env, stdin=stdin,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
            # Standard input, a terminal, becomes the session's controlling
            # one, with the script in its foreground process group.
            preexec_fn=(lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0)) if terminal else None)
        self._collect_output()

    def finish(self, timeout=HANG_GUARD_S):
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            code = "hung"
        self._join_output(30)
        return code

    def program_pid(self):
        """The program: the script's child that runs from the folder's bin/."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % pid) as f:
                    stat = f.read()
                exe = os.readlink("/proc/%s/exe" % pid)
            except OSError:
                continue
            fields = stat[stat.rindex(")") + 2:].split()
            if int(fields[1]) == self.proc.pid and exe.startswith(self.tmpdir):
                return int(pid)
        return None

    def check_cwd(self, want):
        """The program runs in the caller's folder."""
        pid = self.program_pid()
        check(pid is not None, "the program is not the script's child")
        cwd = os.readlink("/proc/%d/cwd" % pid)
        check(os.path.realpath(cwd) == os.path.realpath(want),
              "the program runs in %s, not the caller's %s" % (cwd, want))

    def left_behind(self):
        return os.listdir(self.tmpdir)

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


def firmware(name):
    return os.path.join(ARGS.build, "sim", "firmware", name)


def check_ended(run, code, want, what):
    check(code == want, "%s: exit %r, want %r\n%s\n%s" % (what, code, want, run.text(), run.stderr))
    check(run.left_behind() == [], "%s: left behind %s" % (what, run.left_behind()))


# ------------------------------------------------------------------- list

def case_list():
    r = Run(["--list"])
    try:
        check(r.finish() == 0, "--list: exit\n" + r.stderr)
        shipped = sorted(os.path.basename(p)[:-len(".trovik")] for p in
                         glob.glob(os.path.join(ARGS.root, "sim", "trovik_arm", "profiles", "*.trovik")))
        listed = [re.match(r"(\S+)\s+(.*)", l) for l in r.lines]
        check(all(listed), "--list lines: %r" % r.lines)
        check([m.group(1) for m in listed] == shipped, "--list names: %r" % r.lines)
        # One line each, a whole sentence from the profile's comment.
        for m in listed:
            check(m.group(2).endswith(".") and "#" not in m.group(2), "--list: %r" % m.group(0))
        check(r.left_behind() == [], "--list made a folder")
    finally:
        r.close()

    # Refusals: nothing runs, nothing is built or made, and the shipped
    # profiles are named where a profile was not found.
    profiles = tempfile.mkdtemp(prefix="sim-trovik-profiles-")
    try:
        no_firmware = os.path.join(profiles, "nofw.trovik")
        with open(no_firmware, "w") as f:
            f.write("serial = 600012345\nfirmware = nosuch_m4f.elf\n")
        gone_firmware = os.path.join(profiles, "gonefw.trovik")
        with open(gone_firmware, "w") as f:
            f.write("serial = 600012345\nfirmware = %s\n" % os.path.join(profiles, "gone.elf"))
        no_chip = os.path.join(profiles, "nochip.trovik")
        with open(no_chip, "w") as f:
            f.write("serial = 600012345\nchip = nosuch.chip\n")
        for args, said in [
            (["--profile", no_firmware, "Kandrel"], "names firmware 'nosuch_m4f.elf', which this tree"),
            (["--profile", gone_firmware, "TrovikXVCDServer"], "gone.elf, which is not there"),
            (["--profile", no_chip, "ondara"], "names chip 'nosuch.chip'"),
            (["NoSuchProgram"], "unknown program 'NoSuchProgram'"),
            (["--profile", "nosuch", "Kandrel"], "no probe profile 'nosuch'"),
            (["--profile"], "--profile needs a name"),
            (["--bogus", "Kandrel"], "unknown option '--bogus'"),
            ([], "usage: sim-trovik"),
        ]:
            r = Run(args)
            try:
                code = r.finish()
                check(code == 2 and said in r.stderr and r.text() == "",
                      "%s: exit %r\n%s" % (args, code, r.stderr))
                check("building" not in r.stderr, "%s: built first\n%s" % (args, r.stderr))
                if "profile '" in said:
                    check("sampling " in r.stderr, "%s: the profiles are not listed" % args)
                if "this tree" in said:
                    check("\n  sampling_m4f.elf\n" in r.stderr,
                          "%s: what the tree makes is not listed\n%s" % (args, r.stderr))
                check(r.left_behind() == [], "%s: left behind %s" % (args, r.left_behind()))
            finally:
                r.close()
    finally:
        shutil.rmtree(profiles, ignore_errors=True)


# -------------------------------------------------------------------- xvc

def in_network_namespace():
    """Runs this case again in a network namespace of its own (as root),
    with the loopback interface up, where the programs' fixed ports are
    free."""
    if os.environ.get("SIM_TROVIK_NETNS") != "1":
        env = dict(os.environ, SIM_TROVIK_NETNS="1")
        r = subprocess.run(["unshare", "--net", sys.executable] + sys.argv, env=env)
        sys.exit(r.returncode)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def case_xvc():
    in_network_namespace()
    # Without arguments the server takes port 2542 (a namespace of its own
    # has it free) and waits for a key at its end: started from a terminal,
    # as a user would, that wait must not stop it.
    master, slave = os.openpty()
    r = Run(["TrovikXVCDServer"], stdin=slave, terminal=True)
    os.close(slave)
    try:
        line = r.wait_for(r"Waiting for XVC connection|failed")
        check(line and "Waiting" in line, "the server did not start:\n%s%s" % (r.text(), r.stderr))
        check(r.lines[0] == firmware("firmware_m4f.elf") + "\n", "first line %r" % r.lines[0])
        p = subprocess.run(["openFPGALoader", "-c", "xvc-client", "--ip", "127.0.0.1", "--port", "2542",
                            "--detect"],
                           capture_output=True, text=True, timeout=HANG_GUARD_S)
        out = p.stdout + p.stderr
        check(p.returncode == 0, "openFPGALoader: exit %d\n%s" % (p.returncode, out))
        check(re.search(r"idcode\s+0x4ba00477", out, re.I), "openFPGALoader saw no DAP:\n" + out)
        check(r.wait_for(r"New XVC connection \(127\.0\.0\.1:"), "no connection told:\n" + r.text())
        r.wait_for(r"Waiting for XVC connection")

        # A Ctrl-C at the terminal goes to the foreground process group: the
        # script's. The program is outside it and hears it once, from the
        # script, and shuts down in order.
        pid = r.program_pid()
        check(pid is not None, "the program is not the script's child")
        r.check_cwd(r.tmp)
        check(os.getpgid(pid) != os.getpgid(r.proc.pid), "the program shares the script's process group")
        os.killpg(r.proc.pid, signal.SIGINT)
        code = r.finish()
        check_ended(r, code, 0, "Ctrl-C")
        check(r.text().count("XVCD Server will be closed...\n") == 1, "closing line:\n" + r.text())
        check(r.text().endswith("Press any key to exit"), "no key wait at the end:\n" + r.text())
    finally:
        r.close()
        os.close(master)


# ---------------------------------------------------------------- kandrel

def case_kandrel():
    caller = tempfile.mkdtemp(prefix="sim-trovik-caller-")
    try:
        shutil.copy(os.path.join(ARGS.root, "tools", "kandrel", "tests", "fixtures", "prov.txt"), caller)
        r = Run(["--keep", "Kandrel", "-Operation", "Provision", "-ScriptFile", "prov.txt",
                 "-SetConfigVal", "SerialNo=0x12345678", "-SetConfigVal", "BoardRev=3",
                 "-TIF", "SWD", "-Speed", "4000"], cwd=caller)
        try:
            code = r.finish()
            check(code == 0, "exit %r\n%s\n%s" % (code, r.text(), r.stderr))
            check(r.lines[0] == firmware("firmware_m4f.elf") + "\n", "first line %r" % r.lines[0])
            check("Trovik log: provisioned serial 305419896\n" in r.text(), "not provisioned:\n" + r.text())
            m = re.search(r"^sim-trovik: kept (\S+)$", r.stderr, re.M)
            check(m, "--keep did not say where:\n" + r.stderr)
            kept = m.group(1)
            check(os.path.dirname(kept) == r.tmpdir and os.path.isdir(kept), "kept %s" % kept)
            # The serial is in the chip's flash, as the probe saved it.
            images = glob.glob(os.path.join(kept, "state", "*.flash"))
            check(len(images) == 1, "flash images %s" % images)
            with open(images[0], "rb") as f:
                f.seek(0x080FF800 - 0x08000000)
                check(struct.unpack("<II", f.read(8)) == (0x12345678, 3), "the flash's words")
            check(sorted(os.listdir(caller)) == ["prov.txt"], "the caller's folder changed")
        finally:
            r.close()
    finally:
        shutil.rmtree(caller, ignore_errors=True)


# -------------------------------------------------------------- webserver

# Stands in for the browser and returns at once, as an opener that hands
# the page to a browser does. The browser fetches the page, then writes its
# profile into the configuration folder it was given (the script's) for as
# long as the server runs and after it: for a moment ("linger") or for good
# ("stay"); either until the test makes the file "stop". It was started by
# the server, so it knows the server as its opener's parent.
OPENER = """#!/bin/bash
out=@OUT@
mode=@MODE@
printf '%s\\n' "$1" >"$out/url"
server=$PPID
(
  curl -s --max-time 60 -o "$out/page" "$1"
  echo $? >"$out/curl.status"
  : >"$out/fetched"
  profile=$XDG_CONFIG_HOME/browser
  n=0
  while kill -0 "$server" 2>/dev/null && [ ! -e "$out/stop" ]; do
    mkdir -p "$profile" && : >"$profile/state.$n"
    n=$((n + 1))
    sleep 0.05
  done
  : >"$out/server.gone"
  i=0
  goes_on() { [ ! -e "$out/stop" ] && { [ "$mode" = stay ] || [ $i -lt 5 ]; }; }
  while goes_on; do
    mkdir -p "$profile" && : >"$profile/late.$i" && : >"$out/wrote.late"
    i=$((i + 1))
    sleep 0.1
  done
  : >"$out/browser.ended"
) </dev/null >/dev/null 2>&1 &
exit 0
"""


def case_webserver():
    """The probe's page reaches the browser the server opened, through the
    tunnel. The browser outlives the server and writes into the script's
    folder: the script waits for it and removes the folder, or, when it
    stays too long, leaves the folder and says so; either way the exit
    status is the server's."""
    in_network_namespace()
    for mode in ["linger", "stay"]:
        browser = tempfile.mkdtemp(prefix="sim-trovik-browser-")
        opener = os.path.join(browser, "open.sh")
        with open(opener, "w") as f:
            f.write(OPENER.replace("@OUT@", browser).replace("@MODE@", mode))
        os.chmod(opener, 0o755)
        r = Run(["TrovikUSBWebServer"], env={"KELVANE_SHELL_OPEN": opener})
        try:
            fetched = os.path.join(browser, "fetched")
            wait_until(lambda: os.path.exists(fetched) or r.proc.poll() is not None, "the page")
            check(os.path.exists(fetched), "the server ended first:\n%s%s" % (r.text(), r.stderr))
            with open(os.path.join(browser, "curl.status")) as f:
                check(f.read().strip() == "0", "curl failed")
            with open(os.path.join(browser, "url")) as f:
                url = f.read()
                check(re.match(r"http://(localhost|127\.0\.0\.1):19680", url), "the opener's URL %r" % url)
            # The probe's own page, through the tunnel: it shows the serial.
            with open(os.path.join(browser, "page"), "rb") as f:
                page = f.read()
            check(b"600012345" in page, "the page: %r" % page[:300])
            code = r.finish()
            browser_ended = os.path.exists(os.path.join(browser, "browser.ended"))
            check(r.lines[0] == firmware("firmware_m4f.elf") + "\n", "first line %r" % r.lines[0])
            if mode == "linger":
                check(browser_ended, "the script ended before the browser")
                check(os.path.exists(os.path.join(browser, "wrote.late")),
                      "the browser wrote nothing after the server ended")
                check_ended(r, code, 0, "a browser that outlives the server")
                check("sim-trovik:" not in r.stderr and "rm:" not in r.stderr,
                      "standard error:\n" + r.stderr)
            else:
                check(os.path.exists(os.path.join(browser, "wrote.late")),
                      "the browser wrote nothing after the server ended")
                check(code == 0, "exit %r\n%s" % (code, r.stderr))
                left = r.left_behind()
                check(len(left) == 1, "left behind %s" % left)
                folder = os.path.join(r.tmpdir, left[0])
                check(re.search(r"^sim-trovik: left %s: what TrovikUSBWebServer started still runs"
                                % re.escape(folder), r.stderr, re.M),
                      "the folder left is not named:\n" + r.stderr)
                open(os.path.join(browser, "stop"), "w").close()
                wait_until(lambda: os.path.exists(os.path.join(browser, "browser.ended")),
                           "the browser to end")
        finally:
            # A browser left running would write on into removed folders.
            open(os.path.join(browser, "stop"), "w").close()
            if os.path.exists(os.path.join(browser, "fetched")):
                try:
                    wait_until(lambda: os.path.exists(os.path.join(browser, "browser.ended")),
                               "the browser to end", timeout=30)
                except Failure:
                    pass
            r.close()
            shutil.rmtree(browser, ignore_errors=True)


# ----------------------------------------------------------------- ondara

def window_viewable(title):
    """A window whose title matches the pattern is shown on the display."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for wid in re.findall(r"^\s*(0x[0-9a-f]+) \"%s\"" % title, tree, re.M):
        info = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
        if "Map State: IsViewable" in info:
            return True
    return False


def on_x_server():
    """Runs this case again on an X server of its own, with Qt on its
    platform for it."""
    if os.environ.get("SIM_TROVIK_XVFB"):
        return
    env = dict(os.environ, SIM_TROVIK_XVFB="1")
    env.pop("QT_QPA_PLATFORM", None)
    for _ in range(3):
        r = subprocess.run(["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", sys.executable]
                           + sys.argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = r.stdout.decode(errors="replace")
        sys.stdout.write(out)
        # Parallel runs may race for a display number: try another one.
        if r.returncode != 0 and "Xvfb failed to start" in out:
            continue
        sys.exit(r.returncode)
    raise Failure("Xvfb did not start")


def case_ondara():
    """Ondara's welcome dialog comes up. It runs in the caller's folder,
    where its save dialogs start, and its data dialogs (export, import) start
    there too, not in the folder of the script's copy of the program."""
    on_x_server()
    caller = tempfile.mkdtemp(prefix="sim-trovik-caller-")
    r = Run(["--keep", "ondara"], cwd=caller)
    try:
        wait_until(lambda: window_viewable("Welcome to Ondara") or r.proc.poll() is not None,
                   "the welcome dialog")
        check(r.proc.poll() is None, "ondara ended:\n%s%s" % (r.text(), r.stderr))
        check(r.lines[0] == firmware("sampling_m4f.elf") + "\n", "first line %r" % r.lines[0])
        r.check_cwd(caller)
        os.killpg(r.proc.pid, signal.SIGINT)
        code = r.finish()
        check(code != "hung", "ondara did not end at Ctrl-C")
        m = re.search(r"^sim-trovik: kept (\S+)$", r.stderr, re.M)
        check(m, "--keep did not say where:\n" + r.stderr)
        with open(os.path.join(m.group(1), "config", "Kelvane", "OndaraSettings.ini")) as f:
            settings = f.read()
        check('DataFiles="%s/"' % caller in settings, "the data folder:\n" + settings)
        check(os.listdir(caller) == [], "ondara wrote into the caller's folder: %s" % os.listdir(caller))
    finally:
        r.close()
        shutil.rmtree(caller, ignore_errors=True)


# --------------------------------------------------------------- rdi_host

def case_rdi_host():
    """A semihosting run through TrovikRDI with its windows: the status
    window comes up while the target waits for a console line, shown by the
    window program the script put beside the agent. The run takes its image
    and console input by names relative to the caller, and the file the
    target writes is left in the caller's folder."""
    on_x_server()
    caller = tempfile.mkdtemp(prefix="sim-trovik-caller-")
    fifo = None
    try:
        shutil.copy(firmware("firmware_arm9.elf"), caller)
        # The console input is a pipe this test writes only once the window
        # is up; held open here, the host's open of it does not wait.
        os.mkfifo(os.path.join(caller, "input.fifo"))
        fifo = os.open(os.path.join(caller, "input.fifo"), os.O_RDWR)
        # printf, a console line read, the target's file, Thumb SWI 0xAB,
        # printf again, exit.
        r = Run(["rdi_host", "--stdin", "input.fifo"] +
                [a for n in (1, 2, 3, 7, 1, 6) for a in ("--scenario", str(n))] +
                ["firmware_arm9.elf", "alpha"], cwd=caller)
        try:
            wait_until(lambda: (len(r.lines) >= 2 and window_viewable(r"[^\"]* Status"))
                       or r.proc.poll() is not None, "the status window")
            check(r.proc.poll() is None, "rdi_host ended:\n%s%s" % (r.text(), r.stderr))
            r.check_cwd(caller)
            os.write(fifo, b"typed line\n")
            os.close(fifo)
            fifo = None
            code = r.finish()
            check_ended(r, code, 0, "rdi_host")
            want = [firmware("firmware_arm9.elf") + "\n", "hello from arm9, counter 1\n",
                    "thumb says hi\n", "hello from arm9, counter 5\n"]
            check(r.lines == want, "output %r\n%s" % (r.lines, r.stderr))
            check("(ARM9)" in r.stderr, "not the ARM9:\n" + r.stderr)
            check("could not be started" not in r.stderr and "without windows" not in r.stderr,
                  "the agent ran without windows:\n" + r.stderr)
            # The target's file, by its relative name, in the caller's folder.
            check(sorted(os.listdir(caller)) == ["classic_test.txt", "firmware_arm9.elf", "input.fifo"],
                  "the caller's folder: %s" % os.listdir(caller))
        finally:
            r.close()
    finally:
        if fifo is not None:
            os.close(fifo)
        shutil.rmtree(caller, ignore_errors=True)


def main():
    global ARGS
    cases = {n[5:]: f for n, f in globals().items() if n.startswith("case_")}
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(cases))
    ap.add_argument("--root", required=True)
    ap.add_argument("--build", required=True)
    ARGS = ap.parse_args()
    try:
        cases[ARGS.case]()
    except Failure as e:
        print("FAIL: %s" % e)
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
