#!/usr/bin/python3
"""rdi_host end to end: the ARM9 semihosting firmware run through the agent
library as an RDI debugger loads it, its console output compared byte for
byte, its console input from a file, its file in the semihosting folder;
rdi_host's arguments as the target's argv (blanks, quotes, empty words, the
longest line the target asks for); and the agent without a probe library
beside it or in the registry.

usage: rdi_host_test.py RDI_HOST AGENT_LIB PROFILE_DIR FIRMWARE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

rdi_host, agent, profiles, firmware = sys.argv[1:5]
failures = []
FOREIGN_SWI_BOX = "Software interrupt (SWI) 0x42 occured in ARM mode"


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAIL:", what)


def run(tmp, args, agent_lib, platform_env=None):
    env = dict(os.environ)
    if platform_env is not None:
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "TROVIKRDI_HEADLESS_WINDOWS"):
            env.pop(name, None)
        env.update(platform_env)
        env["XDG_RUNTIME_DIR"] = os.path.join(tmp, "runtime")
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
    env["TROVIK_SIM_DIR"] = os.path.join(tmp, "state")
    env["XDG_CONFIG_HOME"] = os.path.join(tmp, "config")
    env["KELVANE_REG_HKCU"] = os.path.join(tmp, "HKCU.reg")
    env["KELVANE_REG_HKLM"] = os.path.join(tmp, "HKLM.reg")
    os.makedirs(env["XDG_CONFIG_HOME"], exist_ok=True)
    work = os.path.join(tmp, "work")
    os.makedirs(work, exist_ok=True)
    return subprocess.run([rdi_host, "--agent", agent_lib] + args, cwd=work, env=env,
                          capture_output=True, timeout=240)


# The library shows the twelve WinRDI_ exports and nothing else.
nm = subprocess.run(["nm", "-D", "--defined-only", agent], capture_output=True, text=True)
exports = sorted(line.split()[-1] for line in nm.stdout.splitlines() if line.strip())
check(exports == sorted(["WinRDI_Config", "WinRDI_Download", "WinRDI_GetRDIProcVec",
                         "WinRDI_GetVersion", "WinRDI_Get_DLL_Description", "WinRDI_Info",
                         "WinRDI_Initialise", "WinRDI_Register_Yield_Callback",
                         "WinRDI_SetProgressFunc", "WinRDI_SetVersion", "WinRDI_Valid_RDI_DLL",
                         "WinRDI_ZeroProgressValues"]),
      "the twelve exports alone: %r" % exports)

with tempfile.TemporaryDirectory(prefix="rdi-host-") as tmp:
    os.makedirs(os.path.join(tmp, "state"))
    shutil.copy(os.path.join(profiles, "arm9.trovik"), os.path.join(tmp, "state"))
    with open(os.path.join(tmp, "input.txt"), "wb") as f:
        f.write(b"typed line\n")
    elf = os.path.join(firmware, "firmware_arm9.elf")
    # printf, a console line read, the file, Thumb SWI 0xAB, printf again, exit.
    r = run(tmp, ["--stdin", os.path.join(tmp, "input.txt"), "--scenario", "1", "--scenario", "2",
                  "--scenario", "3", "--scenario", "7", "--scenario", "1", "--scenario", "6",
                  elf, "alpha", "beta"], agent)
    sys.stderr.write(r.stderr.decode(errors="replace"))
    check(r.returncode == 0, "the run ends through the target's exit (status %d)" % r.returncode)
    # The breakpoint at every `tick` makes the counter values exact.
    want = b"hello from arm9, counter 1\nthumb says hi\nhello from arm9, counter 5\n"
    check(r.stdout == want, "console output byte for byte: %r" % r.stdout)
    path = os.path.join(tmp, "work", "classic_test.txt")
    check(os.path.exists(path), "the target's file in the semihosting folder")
    if os.path.exists(path):
        with open(path, "rb") as f:
            check(f.read() == b"written by the target\n", "the target's file's bytes")

    # The arguments given to rdi_host reach the target's argv through
    # SYS_GET_CMDLINE and newlib's start-up code, which splits the line at
    # blanks and takes a quoted word whole. (args, the argv printed, or None
    # where rdi_host refuses the arguments; the image's name comes first.)
    name = "firmware_arm9.elf"
    cases = [
        (["alpha", "beta"], [name, "alpha", "beta"]),
        (["a b", "c"], [name, "a b", "c"]),
        ([""], [name, ""]),
        (["  two leading", "trailing  "], [name, "  two leading", "trailing  "]),
        (["it's", 'say "hi"', "don't stop"], [name, "it's", 'say "hi"', "don't stop"]),
        (['"quoted"', "'single'"], [name, '"quoted"', "'single'"]),
        (["tab\there", "--not-an-option"], [name, "tab\there", "--not-an-option"]),
        (["x" * 236], [name, "x" * 236]),  # 254 characters: the longest line newlib asks for
        (["x" * 237], []),                  # 255: the agent answers "Buffer too small."
        (["both ' and \" with a blank"], None),
        (["y" * 1100], None),               # longer than the agent keeps
    ]
    for args, argv in cases:
        r = run(tmp, ["--scenario", "12", "--scenario", "6", elf] + args, agent)
        err = r.stderr.decode(errors="replace")
        what = "argv %r" % [a[:20] for a in args]
        if argv is None:
            check(r.returncode == 2 and r.stdout == b"", "%s refused (status %d)" % (what, r.returncode))
            continue
        check(r.returncode == 0, "%s: the run ends through the target's exit (status %d)" % (what, r.returncode))
        want = "argc %d\n" % len(argv) + "".join("argv[%d] [%s]\n" % (k, a) for k, a in enumerate(argv))
        check(r.stdout == want.encode(), "%s: the target's argv %r" % (what, r.stdout[:300]))
        check(("SYS_GET_CMDLINE: Buffer too small." in err) == (argv == []),
              "%s: the agent's error only for a line that does not fit" % what)

    # The image's name with a blank in it stays one word.
    spaced = os.path.join(tmp, "my firmware.elf")
    shutil.copy(elf, spaced)
    r = run(tmp, ["--scenario", "12", "--scenario", "6", spaced, "x"], agent)
    check(r.stdout == b"argc 2\nargv[0] [my firmware.elf]\nargv[1] [x]\n",
          "an image name with a blank: %r" % r.stdout)

    # A foreign SWI raises a box. Where nothing is shown to a person (a
    # platform that shows nothing, or no display) the box is a line on
    # standard error with its default answer, and the run goes on to the
    # target's exit; a box on such a platform waited for good.
    for platform_env in [{"QT_QPA_PLATFORM": "offscreen"}, {"QT_QPA_PLATFORM": "minimal"},
                         {"QT_QPA_PLATFORM": "offscreen", "DISPLAY": ":1987"}, {}]:
        what = "a foreign SWI's box with %r" % platform_env
        try:
            r = run(tmp, ["--scenario", "8", "--scenario", "6", elf], agent, platform_env)
        except subprocess.TimeoutExpired:
            check(False, "%s: the run never ended" % what)
            continue
        err = r.stderr.decode(errors="replace")
        check(r.returncode == 0, "%s: the run ends through the target's exit (status %d)"
              % (what, r.returncode))
        check(FOREIGN_SWI_BOX in err, "%s: the box's text on standard error: %s" % (what, err))

    # A settings file the agent refuses (another encoding, too large) where
    # no window is seen: the refusal is on standard error, as a box is
    # there, and the run goes on with the defaults.
    settings = os.path.join(tmp, "config", "Kelvane", "TrovikRDISettings.ini")
    os.makedirs(os.path.dirname(settings), exist_ok=True)
    refusals = [
        ("UTF-16 without a mark", b"[\0J\0T\0A\0G\0]\0\r\0\n\0", "UTF-16"),
        ("a NUL at byte 1", b"[\0JTAG]\r\n", "It holds"),
        ("1 GiB", None, "File too large"),
    ]
    for what, text, told in refusals:
        with open(settings, "wb") as f:
            if text is None:
                f.truncate(1 << 30)  # sparse: nothing written
            else:
                f.write(text)
        for platform_env in [{}, {"QT_QPA_PLATFORM": "offscreen"}]:
            r = run(tmp, ["--report", "--scenario", "1", "--scenario", "6", elf], agent,
                    platform_env)
            err = r.stderr.decode(errors="replace")
            case = "a settings file of %s with %r" % (what, platform_env)
            check(r.returncode == 0, "%s: the run ends through the target's exit (status %d)"
                  % (case, r.returncode))
            check("TrovikRDI: Could not" in err and told in err,
                  "%s: the refusal on standard error: %s" % (case, err))
        os.remove(settings)

    # The agent alone in a folder: no probe library beside it, none in the
    # registry. The open fails with 242 and the loader's message.
    lone = os.path.join(tmp, "lone")
    os.makedirs(lone)
    shutil.copy(agent, lone)
    r = run(tmp, [elf], os.path.join(lone, os.path.basename(agent)))
    err = r.stderr.decode(errors="replace")
    check(r.returncode == 3, "a missing probe library fails the open (status %d)" % r.returncode)
    check("openagent returned 242" in err, "242 from openagent: " + err)
    check("not found !" in err, "the loader's message: " + err)

if failures:
    sys.exit(1)
print("rdi_host end to end: all passed")
