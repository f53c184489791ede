"""The agent's windows run in a process of their own, a child of the host,
and the host keeps what it owns. Hosts written apart from the agent, each
way in processes of its own, on the display the script runs under (and on
X servers of the script's own where the display is to end), with the
settings of a scratch folder. The ways come in groups, one a run:
 - host: a C host without Qt with the window up has no Qt library mapped
   and no thread of Qt's, and its window is shown by a child process; that
   child has none of the host's descriptors but its channel (the host
   holds a file, a pipe and a socket pair open across exec), and its
   standard error is the host's;
 - locale: with a comma-decimal locale named in LC_ALL, the threads of a C
   host that never chose a locale read "C" and print 1.5 as "1.5" while
   the agent loads, shows its window and unloads, in every one of twenty
   processes (control: the fake agent);
 - xlib: the host's own Xlib error and IO-error handlers, set before the
   load, are still its own with the window up and after the unload; a host
   with a window of its own on a display that ends under the agent's
   window reaches its own handler and ends with 0 (control: the fake
   agent);
 - memory: after the unload, 40,000 changes of a root window property made
   by another X client grow the host by under 1 MB (control: the fake
   agent);
 - qt-first: with a system tray on the display (the status window starts
   in it), a host that made a QObject before the load gets keys typed into
   the agent's configuration sheet shown within 200 ms (median of six;
   control: the C host); a PyQt6 host that makes its QApplication once the
   agent's window is up shows a widget of its own and ends with 0 (control:
   one that made its QApplication first; both left out without PyQt6);
 - life: the window process ends when its host is killed; killed under an
   open sheet, WinRDI_Config returns as after Cancel, the agent says so once
   and goes on; killed under a box, the call returns with the box's answer
   as without a display; 200 rounds of load and unload leave no child and
   no descriptor; every load shows a window; a host that reaps every child
   or ignores SIGCHLD still gets its windows; with the window process
   stopped, reads that log and update the status go on and the host's
   memory stays flat; a host that leads its process group and catches
   SIGINT and SIGQUIT sent to that group keeps its window, which the
   unload still ends; with a display that takes the connection and never
   answers, WinRDI_Config returns as after Cancel within 30 s.
Every process the script started, and every window process left behind
(the script takes them in as a subreaper), must have ended after each way.
argv: the C host, the Qt host, the X client, the agent, the fake agent,
the stand-in's profile folder, the group. Exits 77 when the locale group
cannot run here (no comma-decimal locale can be made)."""
import ctypes
import os
import queue
import select
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import traceback

import separate_ways

(window_host, qt_first_host, x_client_exe, agent, fake_agent, profiles,
 group) = sys.argv[1:8]
here = os.path.dirname(os.path.abspath(__file__))

if not os.environ.get("DISPLAY"):
    print("no display: run under xvfb-run")
    sys.exit(2)

# Window processes whose host ended come to this script, which sees them
# end (or not) and reaps them.
PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

root, base_env = separate_ways.scratch_env("rdiagent-window-")
WINDOW_NAME = "TrovikRDIWindow"
# Bounds against a hang only: each of these states comes within seconds.
BOUND_S = 120
WINDOW_BOUND_S = 60


class Failed(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failed(what)


class Host:
    """A host process with its standard output read line by line and its
    standard error kept."""

    def __init__(self, argv, env=None, group=False):
        self.argv = argv
        self.p = subprocess.Popen(argv, env=env or base_env, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                  errors="backslashreplace", process_group=0 if group else None)
        self.pid = self.p.pid
        self.lines = queue.Queue()
        self.out = []
        self.err = []
        threading.Thread(target=self._read, args=(self.p.stdout, self.out, self.lines),
                         daemon=True).start()
        self.err_done = threading.Thread(target=self._read, args=(self.p.stderr, self.err, None),
                                         daemon=True)
        self.err_done.start()

    @staticmethod
    def _read(f, keep, q):
        for line in f:
            keep.append(line)
            if q is not None:
                q.put(line.rstrip("\n"))
        if q is not None:
            q.put(None)

    def expect(self, prefix):
        """The next line, which must start with prefix."""
        try:
            line = self.lines.get(timeout=BOUND_S)
        except queue.Empty:
            raise Failed("%s: no line %r in %d s" % (self.name(), prefix, BOUND_S))
        if line is None or not line.startswith(prefix):
            try:
                code = self.finish()
            except Failed:
                code = "never"
            raise Failed("%s: %r where %r was due; ended with %s\n%s" % (
                self.name(), line, prefix, code, self.stderr()))
        return line

    def go(self):
        try:
            self.p.stdin.write("go\n")
            self.p.stdin.flush()
        except BrokenPipeError:
            pass  # the host ended: its next line tells

    def finish(self):
        """The exit code, once the host has ended."""
        try:
            self.p.stdin.close()
        except BrokenPipeError:
            pass
        try:
            self.p.wait(timeout=BOUND_S)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            raise Failed("%s: never ended" % self.name())
        self.err_done.join(BOUND_S)  # a child that kept the pipe is named later
        return self.p.returncode

    def must_end_with(self, code):
        got = self.finish()
        check(got == code, "%s: ended with %s, not %s\n%s" % (self.name(), got, code,
                                                             self.stderr()))

    def stderr(self):
        return "".join(self.err)

    def name(self):
        return " ".join(os.path.basename(a) for a in self.argv)

    def kill(self):
        if self.p.poll() is None:
            self.p.kill()
        self.p.wait()


hosts = []


def host(argv, env=None, group=False):
    h = Host(argv, env, group)
    hosts.append(h)
    return h


def x_client(args, env=None, bound=BOUND_S):
    try:
        p = subprocess.run([x_client_exe] + [str(a) for a in args], env=env or base_env,
                           capture_output=True, text=True, timeout=bound)
    except subprocess.TimeoutExpired:
        raise Failed("x_client %s: nothing in %d s" % (" ".join(map(str, args)), bound))
    return p.returncode, p.stdout + p.stderr


def window_of(h, suffix=" Status", children_only=True, not_pid=None, env=None):
    """The pid of the process whose window, titled ...suffix, is up for
    host h (the host's own or a child's): with children_only, one of the
    host's children. Windows of process not_pid are passed over (by default
    the host's own, with children_only)."""
    if not_pid is None:
        not_pid = h.pid if children_only else 0
    try:
        code, out = x_client(["window", h.pid, suffix, not_pid], env=env, bound=WINDOW_BOUND_S)
    except Failed:
        raise Failed("no window ...%s shown for host %d %sin %d s" % (
            suffix, h.pid, "by a child " if children_only else "", WINDOW_BOUND_S))
    check(code == 0, "no window ...%s for host %d: %s" % (suffix, h.pid, out))
    pid = int(out.split()[0])
    if children_only:
        check(pid != h.pid and parent_of(pid) == h.pid,
              "the window ...%s of host %d is shown by process %d, not by a child" % (
                  suffix, h.pid, pid))
    return pid


def proc_stat(pid):
    """(name, state, parent) of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            s = f.read()
    except OSError:
        return None
    name = s[s.index("(") + 1:s.rindex(")")]
    rest = s[s.rindex(")") + 2:].split()
    return name, rest[0], int(rest[1])


def parent_of(pid):
    st = proc_stat(pid)
    return st[2] if st else -1


def children_of(pid):
    out = []
    for e in os.listdir("/proc"):
        if e.isdigit():
            st = proc_stat(int(e))
            if st and st[2] == pid:
                out.append((int(e), st[0], st[1]))
    return out


def wait_until(cond, what, bound=BOUND_S):
    """Looks at a state until it holds; fails after the bound."""
    end = time.monotonic() + bound
    while not cond():
        if time.monotonic() > end:
            raise Failed("%s: not in %d s" % (what, bound))
        time.sleep(0.02)


def wait_for_end(pid, what, bound=BOUND_S):
    """Waits for process pid to end (this script reaps it later)."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return
    try:
        r, _, _ = select.select([fd], [], [], bound)
        check(r, "%s: process %d still runs after %d s" % (what, pid, bound))
    finally:
        os.close(fd)


def reap_strays():
    """Every child of the script has ended, but the display's holder:
    hosts, servers and window processes left behind. Names and ends what is
    still there."""
    for h in hosts:
        h.kill()
    hosts.clear()
    left = []
    end = time.monotonic() + BOUND_S
    while True:
        kids = [k for k in children_of(os.getpid()) if k[0] != holder.pid]
        if not kids:
            return left
        for k in kids:
            try:
                os.waitpid(k[0], os.WNOHANG)
            except ChildProcessError:
                pass  # reaped by its Popen meanwhile
        if time.monotonic() > end:
            for k in kids:
                if k[2] != "Z":
                    left.append(k)
                    os.kill(k[0], signal.SIGKILL)
            end = time.monotonic() + BOUND_S
        time.sleep(0.02)


def targets(pid):
    """What each descriptor of a process refers to: {fd: target}."""
    out = {}
    d = "/proc/%d/fd" % pid
    for e in os.listdir(d):
        try:
            out[int(e)] = os.readlink(os.path.join(d, e))
        except OSError:
            pass
    return out


# ---------------------------------------------------------------- host


def way_no_qt_in_host():
    h = host([window_host, agent, "--pause"])
    h.expect("up 1")
    window_of(h, children_only=False)
    with open("/proc/%d/maps" % h.pid) as f:
        qt = sorted({line.split()[-1] for line in f if "/libQt6" in line})
    threads = []
    for t in os.listdir("/proc/%d/task" % h.pid):
        try:
            with open("/proc/%d/task/%s/comm" % (h.pid, t)) as f:
                threads.append(f.read().strip())
        except OSError:
            pass
    qt_threads = [t for t in threads if t.startswith("Q") or "pooled" in t]
    h.go()
    h.must_end_with(0)
    check(not qt, "%d Qt libraries mapped in the host with the window up: %s" % (
        len(qt), ", ".join(os.path.basename(q) for q in qt)))
    check(not qt_threads, "Qt's threads in the host: %s" % qt_threads)


def way_window_process_descriptors():
    h = host([window_host, agent, "--pause", "--spare"])
    spare = [int(x) for x in h.expect("spare").split()[1:]]
    h.expect("up 1")
    child = window_of(h)
    check(proc_stat(child)[0] == WINDOW_NAME, "the window process is named %r" % (
        proc_stat(child)[0],))
    mine = targets(h.pid)
    theirs = targets(child)
    h.go()
    h.must_end_with(0)
    inherited = {fd: t for fd, t in theirs.items() if t in [mine.get(s) for s in spare]}
    check(not inherited, "the window process holds the host's own descriptors: %r" % inherited)
    check(theirs.get(2) == mine.get(2), "the window process's standard error is %r, "
          "the host's %r" % (theirs.get(2), mine.get(2)))


# ---------------------------------------------------------------- locale


def comma_locale():
    """An environment naming a locale whose decimal point is a comma, made
    in the scratch folder from the C library's sources (Debian's locales
    package); None where it cannot be made."""
    folder = os.path.join(root, "locale")
    os.makedirs(folder, exist_ok=True)
    made = subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8",
                           os.path.join(folder, "de_DE.UTF-8")], capture_output=True, text=True)
    env = dict(base_env)
    env["LOCPATH"] = folder
    env["LC_ALL"] = "de_DE.UTF-8"
    try:
        shown = subprocess.run(["/usr/bin/printf", "%.1f", "1.5"], env=env, capture_output=True,
                               text=True).stdout
    except OSError:
        shown = ""
    if shown != "1,5":
        print("no comma-decimal locale can be made here (localedef: %s): skipped" %
              (made.stderr.strip() or made.returncode))
        return None
    return env


def locale_ways():
    env = comma_locale()
    if env is None:
        shutil.rmtree(root, ignore_errors=True)
        sys.exit(77)

    def rounds(lib, processes):
        def way():
            for i in range(processes):
                h = host([window_host, lib, "--readers", "--pause"], env)
                h.expect("up 1")
                if lib == agent:
                    window_of(h, children_only=False, env=env)
                h.go()
                bad = h.expect("bad reads")
                check(h.finish() == 0, "process %d of %d: %s\n%s" % (i + 1, processes, bad,
                                                                    h.stderr()))
        return way

    return {"C host's threads read their own locale, agent, 20 processes": rounds(agent, 20),
            "C host's threads read their own locale, fake agent": rounds(fake_agent, 3)}


# ---------------------------------------------------------------- xlib


def xlib_handlers_stay(lib):
    def way():
        h = host([window_host, lib, "--xlib", "--pause", "--rounds", "2"])
        for i in range(2):
            h.expect("up %d" % (i + 1))
            if lib == agent:
                window_of(h, children_only=False)
            h.go()
        h.must_end_with(0)
    return way


class Server:
    """An X server of the script's own."""

    def __init__(self):
        r, w = os.pipe()
        self.p = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp",
                                   "-screen", "0", "1024x768x24"], pass_fds=[w],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        with os.fdopen(r) as f:
            self.display = ":" + f.readline().strip()

    def end(self):
        if self.p.poll() is None:
            self.p.terminate()
        self.p.wait()


def display_ends(lib, rounds):
    def way():
        for i in range(rounds):
            server = Server()
            env = dict(base_env)
            env["DISPLAY"] = server.display
            try:
                h = host([window_host, lib, "--xlib", "--own-window"], env)
                h.expect("up 1")
                if lib == agent:
                    window_of(h, children_only=False, env=env)
                server.end()
                h.expect("host's handler ran")
                check(h.finish() == 0, "round %d: %s" % (i + 1, h.stderr()))
            finally:
                server.end()
    return way


# ---------------------------------------------------------------- memory


def property_changes(lib):
    def way():
        h = host([window_host, lib, "--pause", "--props"])
        h.expect("up 1")
        if lib == agent:
            window_of(h, children_only=False)
        h.go()
        watched = h.expect("ready").split()[1]
        code, out = x_client(["props", 40000, watched])
        check(code == 0, "x_client props: %s" % out)
        line = h.expect("changes read")
        print("  " + line)
        check(h.finish() == 0, "the host grew by 1 MB or more: %s" % line)
    return way


# ---------------------------------------------------------------- qt-first


class Tray:
    """A system tray on the display, as a person's desktop has one: the
    agent's status window starts in it, hidden, and only the sheet shows."""

    def __enter__(self):
        self.p = subprocess.Popen(
            ["trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
             "120", "--heighttype", "pixel", "--height", "32", "--transparent", "false",
             "--SetDockType", "true", "--expand", "false"],
            env=base_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        code, out = x_client(["tray"])
        check(code == 0, "no system tray: %s" % out)
        return self

    def __exit__(self, *exc):
        self.p.terminate()
        self.p.wait()


def keys_shown(argv):
    """With the status window in a system tray, keys typed into the
    configuration sheet (Ctrl+Tab to its next page) are shown within 200
    ms: the median of six, after its five pages have turned once. The sheet
    ends with Escape, as after Cancel."""
    def way():
        with Tray():
            h = host(argv)
            h.expect("up 1")
            h.go()
            h.expect("sheet")
            code, out = x_client(["latency", h.pid, " Configuration", 5, 6, 200])
            print("  " + out.strip())
            key, said = x_client(["key", h.pid, " Configuration", "Escape"])
            check(key == 0, "Escape: %s" % said)
            h.expect("config 1")
            h.must_end_with(0)
        check(code == 0, "keys shown too late: %s" % out.strip())
    return way


def pyqt_app(when):
    def way():
        h = host(["/usr/bin/python3", os.path.join(here, "pyqt_app_host.py"), agent, when])
        h.expect("up 1")
        if when == "later":
            window_of(h, children_only=False)
        h.go()
        h.expect("widget shown")
        h.must_end_with(0)
    return way


def qt_first_ways():
    ways = {"QObject before the load: keys shown within 200 ms": keys_shown([qt_first_host, agent]),
            "C host: keys shown within 200 ms":
                keys_shown([window_host, agent, "--pause", "--sheet", "--once"])}
    probe = subprocess.run(["/usr/bin/python3", "-c", "import PyQt6.QtWidgets, PyQt6.QtTest"],
                           capture_output=True)
    if probe.returncode == 0:
        ways["PyQt6 host makes its QApplication after the window is up"] = pyqt_app("later")
        ways["PyQt6 host makes its QApplication first"] = pyqt_app("first")
    else:
        print("PyQt6 is not installed: its hosts are skipped")
    return ways


# ---------------------------------------------------------------- life


def way_host_killed():
    h = host([window_host, agent, "--pause"])
    h.expect("up 1")
    child = window_of(h)
    os.kill(h.pid, signal.SIGKILL)
    h.p.wait()
    wait_for_end(child, "the window process of a host that was killed")


def settings_file():
    path = os.path.join(root, "Kelvane", "TrovikRDISettings.ini")
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def agent_said_so_once(h, what):
    lines = [line for line in h.stderr().splitlines() if line.strip()]
    check(lines, "%s: the agent said nothing on standard error" % what)
    twice = sorted({line for line in lines if lines.count(line) > 1})
    check(not twice, "%s: said more than once: %r" % (what, twice))


def way_terminal_signals():
    # The host leads a process group of its own, as a shell's foreground
    # job: a terminal's Ctrl-C and Ctrl-\ go to the whole group.
    h = host([window_host, agent, "--pause", "--catch"], group=True)
    h.expect("up 1")
    child = window_of(h)
    for sig in (signal.SIGINT, signal.SIGQUIT):
        os.killpg(h.pid, sig)
        check(h.expect("caught ") == "caught %d" % (sig % 10), "the host did not catch %s" % sig)
    st = proc_stat(child)
    check(st is not None and st[1] not in "ZXT", "the window process ended or stopped: %r" % (st,))
    check(window_of(h) == child, "the window is no longer shown by the same process")
    h.go()
    h.must_end_with(0)
    wait_for_end(child, "the window process after the unload")


def way_display_never_answers():
    # A loopback display whose listener takes connections and never
    # answers: the sheet returns as after Cancel within 30 s.
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    for n in range(50, 200):
        try:
            listener.bind(("127.0.0.1", 6000 + n))
            break
        except OSError:
            continue
    else:
        raise Failed("no free loopback display port")
    listener.listen(8)
    try:
        env = dict(base_env)
        env["DISPLAY"] = "127.0.0.1:%d" % n
        h = host([window_host, agent, "--sheet", "--once"], env)
        h.expect("sheet")
        start = time.monotonic()
        check(h.expect("config ") == "config 1", "WinRDI_Config did not return as after Cancel")
        took = time.monotonic() - start
        print("  the sheet returned after %.1f s" % took)
        check(took < 30, "the sheet returned after %.1f s" % took)
        h.must_end_with(0)
        agent_said_so_once(h, "a display that never answers")
    finally:
        listener.close()


def way_killed_mid_sheet():
    before = settings_file()
    h = host([window_host, agent, "--pause", "--sheet"])
    h.expect("up 1")
    child = window_of(h)
    h.go()
    h.expect("sheet")
    check(window_of(h, " Configuration") == child, "the sheet is not the window process's")
    os.kill(child, signal.SIGKILL)
    check(h.expect("config ") == "config 1", "WinRDI_Config did not return as after Cancel")
    check(h.expect("config again") == "config again 1",
          "WinRDI_Config without the window process")
    h.must_end_with(0)
    check(settings_file() == before, "the settings file changed")
    agent_said_so_once(h, "window process killed under the sheet")


def way_killed_under_box():
    # The agent alone in a folder (with its window program where it has
    # one), without its probe library: the capability words ask for it and
    # a box says it is missing.
    alone = os.path.join(root, "alone")
    os.makedirs(alone, exist_ok=True)
    alone_agent = os.path.join(alone, os.path.basename(agent))
    shutil.copy(agent, alone_agent)
    beside = os.path.join(os.path.dirname(agent), WINDOW_NAME)
    if os.path.exists(beside):
        shutil.copy(beside, os.path.join(alone, WINDOW_NAME))
    headless_env = dict(base_env)
    headless_env.pop("DISPLAY", None)
    headless = host([window_host, alone_agent, "--box"], headless_env)
    answer = headless.expect("answered")
    headless.must_end_with(0)
    h = host([window_host, alone_agent, "--box"])
    child = window_of(h, " Error")
    os.kill(child, signal.SIGKILL)
    check(h.expect("answered") == answer, "the box's answer differs from %r" % answer)
    h.must_end_with(0)
    agent_said_so_once(h, "window process killed under a box")


def way_200_rounds_leave_no_child():
    # A window looked for at the first round and the last, and the host
    # still there at the end to be looked at.
    h = host([window_host, agent, "--rounds", "200", "--fds", "--pause", "--hold"])
    for i in range(200):
        h.expect("up %d" % (i + 1))
        if i in (0, 199):
            window_of(h)
        h.go()
    h.expect("done")
    wait_until(lambda: not children_of(h.pid), "no child of host %d after 200 rounds" % h.pid)
    h.go()
    check(h.finish() == 0, "200 rounds: %s" % h.stderr())


def every_load_shows_a_window(options, rounds=4):
    def way():
        h = host([window_host, agent, "--pause", "--rounds", str(rounds)] + options)
        last = 0
        for i in range(rounds):
            h.expect("up %d" % (i + 1))
            child = window_of(h, not_pid=last or h.pid)
            check(child != last, "round %d shows the window of round %d" % (i + 1, i))
            last = child
            h.go()
        h.must_end_with(0)
    return way


def way_window_process_stopped():
    state = os.path.join(root, "state")
    os.makedirs(state, exist_ok=True)
    shutil.copy(os.path.join(profiles, "arm9.trovik"), os.path.join(state, "arm9.trovik"))
    env = dict(base_env)
    env["TROVIK_SIM_DIR"] = state
    h = host([window_host, agent, "--pause", "--reads", "300000"], env)
    h.expect("up 1")
    child = window_of(h)
    os.kill(child, signal.SIGSTOP)
    try:
        h.go()
        line = h.expect("rss")
    finally:
        os.kill(child, signal.SIGCONT)
    print("  " + line)
    h.go()
    h.must_end_with(0)
    a, b = (int(x) for x in line.split()[1:3])
    check(b - a < 1024, "the host grew by %d kB over 270,000 reads with the window process "
          "stopped" % (b - a))


GROUPS = {
    "host": lambda: {
        "plain C host with the window up: no Qt library, no Qt thread": way_no_qt_in_host,
        "the window process: no descriptor of the host's, the host's standard error":
            way_window_process_descriptors,
    },
    "locale": locale_ways,
    "xlib": lambda: {
        "the host's Xlib handlers stay its own, agent": xlib_handlers_stay(agent),
        "the host's Xlib handlers stay its own, fake agent": xlib_handlers_stay(fake_agent),
        "display ends under a host with its own window, agent, 5 rounds": display_ends(agent, 5),
        "display ends under a host with its own window, fake agent": display_ends(fake_agent, 1),
    },
    "memory": lambda: {
        "root property changes after the unload, agent": property_changes(agent),
        "root property changes after the unload, fake agent": property_changes(fake_agent),
    },
    "qt-first": qt_first_ways,
    "life": lambda: {
        "host killed: the window process ends": way_host_killed,
        "window process killed under the sheet": way_killed_mid_sheet,
        "window process killed under a box": way_killed_under_box,
        "200 rounds of load and unload: no child left, descriptors flat":
            way_200_rounds_leave_no_child,
        "every load shows a window": every_load_shows_a_window([]),
        "a host that reaps every child": every_load_shows_a_window(["--reap"], 3),
        "a host that ignores SIGCHLD": every_load_shows_a_window(["--ignore-chld"], 3),
        "window process stopped: reads go on, memory flat": way_window_process_stopped,
        "the host's group gets SIGINT and SIGQUIT: the window stays, the unload ends it":
            way_terminal_signals,
        "a display that takes the connection and never answers: the sheet returns":
            way_display_never_answers,
    },
}

# A connection to the display for the whole run: an X server resets when
# its last client leaves, and a host or x_client that connected just then
# would be refused.
holder = subprocess.Popen([x_client_exe, "hold"], env=base_env, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
check(holder.stdout.readline() == "held\n", "x_client cannot hold the display")

failed = 0
for name, way in GROUPS[group]().items():
    print("%s ..." % name, flush=True)
    try:
        way()
        result = "ok"
    except Failed as e:
        result = "FAILED: %s" % e
        failed = 1
    except Exception:
        traceback.print_exc()
        result = "FAILED: the way broke off"
        failed = 1
    left = reap_strays()
    if left:
        result += "; processes left behind: %r" % left
        failed = 1
    print("%s: %s" % (name, result), flush=True)
holder.stdin.close()
holder.wait()
shutil.rmtree(root, ignore_errors=True)
sys.exit(failed)
