"""Hosts written apart from the agent, each in processes of its own on the
display the script runs under, with the settings of a scratch folder:
 - a C host whose threads read the environment and write variables of
   their own while it loads and lets go the agent, twenty processes: each
   survives, and no one but the host writes the environment (controls:
   the same host without its threads, which must still see its own
   writes, and a fake agent that does nothing);
 - a host that runs its work on QtConcurrent, before, while and after the
   agent is loaded, with a task still running as the agent goes (control:
   the fake agent).
argv: the C host, the Qt host, the agent, the fake agent."""
import os
import subprocess
import sys
import tempfile

env_host, concurrent_host, agent, fake_agent = sys.argv[1:5]

if not os.environ.get("DISPLAY"):
    print("no display: run under xvfb-run")
    sys.exit(2)

root = tempfile.mkdtemp(prefix="rdiagent-process-")
env = dict(os.environ)
env.pop("QT_QPA_PLATFORM", None)  # the display's own platform
env["XDG_CONFIG_HOME"] = root
env["KELVANE_REG_HKCU"] = os.path.join(root, "HKCU.reg")
runtime = os.path.join(root, "runtime")
os.makedirs(runtime, mode=0o700)
env["XDG_RUNTIME_DIR"] = runtime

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
sys.exit(failed)
