"""Hosts written apart from the agent, each in processes of its own on the
display the script runs under, with the settings of a scratch folder:
 - a C host whose threads read the environment and write variables of
   their own while it loads and lets go the agent, twenty processes: each
   survives, and no one but the host writes the environment (controls:
   the same host without its threads, which must still see its own
   writes, and a fake agent that does nothing); the host's locale, which
   it never chose, is still the C library's own afterwards;
 - a host that runs its work on QtConcurrent, before, while and after the
   agent is loaded, with a task still running as the agent goes (control:
   the fake agent);
 - the C host on a display of its own (an X server of this script's own)
   that stays while the window is up: the host pauses with the window (its
   process, a child of the host's) up and no Qt library mapped into the
   host, lets the agent go and ends with 0;
   with the server ended under the window, ten rounds: the window process
   ends, and the host goes on and ends with 0 each time;
 - the C host with the window up sends SIGPIPE to every thread but its
   own, as the kernel does to a thread that writes to a peer gone away:
   the host, which leaves the signal at its default, goes on (the agent's
   threads hold every signal off);
 - the C host after the unload: Xlib's handler for a broken connection,
   one for the process, is the one it had before the load, and one the
   host set while the window was up is still its own;
 - the C host without a display, on Qt platforms not known to show
   anything to a person: the agent, alone in a folder without its probe
   library, says so in a box, which goes to standard error with its
   default answer, and the host ends with 0 (control: no platform named).
argv: the C host, the Qt host, the agent, the fake agent."""
import os
import shutil
import subprocess
import sys

import separate_ways

env_host, concurrent_host, agent, fake_agent = sys.argv[1:5]

if not os.environ.get("DISPLAY"):
    print("no display: run under xvfb-run")
    sys.exit(2)

root, env = separate_ways.scratch_env("rdiagent-process-")
env["LC_ALL"] = "C.UTF-8"  # a locale the hosts never choose: it must not become theirs

failed = 0


def run(what, argv):
    global failed
    # A bound against a hang only; a process ends within seconds.
    try:
        p = subprocess.run(argv, env=env, timeout=300, capture_output=True, text=True)
        code, out = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        code, out = "never ended", ""
    if code != 0:
        print("%s: %s\n%s" % (what, code, out))
        failed = 1


for i in range(20):
    run("agent, threads reading and writing, process %d" % i,
        [env_host, agent, "3", "readers"])
run("agent, no threads", [env_host, agent, "3", "none"])
run("fake agent, threads reading and writing", [env_host, fake_agent, "3", "readers"])
run("QtConcurrent host, agent", [concurrent_host, agent])
run("QtConcurrent host, fake agent", [concurrent_host, fake_agent])
run("agent, SIGPIPE on the agent's threads", [env_host, agent, "1", "sigpipe"])
run("agent, Xlib's handler after the unload", [env_host, agent, "1", "xlib"])
run("agent, the host's Xlib handler set while the window is up",
    [env_host, agent, "1", "xlib-own"])


def display_goes_away(kill):
    """The host loads the agent on a server of its own; once the window is
    up the server is ended, or kept for the control."""
    global failed
    what = "display %s while the window is up" % ("gone" if kill else "kept")
    r, w = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp",
                               "-screen", "0", "1024x768x24"], pass_fds=[w],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    with os.fdopen(r) as f:
        number = f.readline().strip()
    host_env = dict(env)
    host_env["DISPLAY"] = ":" + number
    host = subprocess.Popen([env_host, agent, "2", "pause"], env=host_env,
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    lines = []
    for _ in range(2):
        lines.append(host.stdout.readline())
        if kill and server.poll() is None:
            server.terminate()
            server.wait()
        try:
            host.stdin.write("go\n")
            host.stdin.flush()
        except BrokenPipeError:
            break  # the host ended: told below
    try:
        out, err = host.communicate(timeout=300)
    except subprocess.TimeoutExpired:
        host.kill()
        out, err = host.communicate()
        print("%s: never ended" % what)
        failed = 1
    except BrokenPipeError:
        host.wait()
        out, err = host.stdout.read(), host.stderr.read()
    if server.poll() is None:
        server.terminate()
        server.wait()
    went_on = host.returncode == 0 and lines == ["up\n", "up\n"]
    if not went_on:
        print("%s: %s %r\n%s%s" % (what, host.returncode, lines, out, err))
        failed = 1


display_goes_away(False)
for _ in range(10):
    display_goes_away(True)

alone = os.path.join(root, "alone")
os.makedirs(alone)
alone_agent = os.path.join(alone, os.path.basename(agent))
shutil.copy(agent, alone_agent)
for platform in [None, "vkkhrdisplay", "linuxfb", "eglfs", "minimalegl", "linuxfb;offscreen"]:
    what = "no display, QT_QPA_PLATFORM=%s" % platform
    host_env = dict(env)
    host_env.pop("DISPLAY", None)
    host_env.pop("WAYLAND_DISPLAY", None)
    if platform:
        host_env["QT_QPA_PLATFORM"] = platform
    # A box that waits for an answer no one gives would hold the host for
    # good; a bound against that hang only.
    try:
        p = subprocess.run([env_host, alone_agent, "2", "box"], env=host_env, timeout=120,
                           capture_output=True, text=True)
        code, out, err = p.returncode, p.stdout, p.stderr
    except subprocess.TimeoutExpired:
        code, out, err = "never ended", "", ""
    if code != 0 or out.count("answered") != 2 or err.count("not found !") != 2:
        print("%s: %s\n%s%s" % (what, code, out, err))
        failed = 1
sys.exit(failed)
