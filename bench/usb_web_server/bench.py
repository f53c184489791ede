#!/usr/bin/python3
"""Runs inside a network namespace of its own (see run.sh).

wrk against local mode ("/" with its includes; "/Kelvane.svg" with gzip) at
-t1 -c1 and -t2 -c10 for 5 s each, the server started for each run since it
ends when idle; the same against nginx serving the bytes saved with curl on
another loopback port. Then the tunnel: a 1 MiB probe page fetched through
the stand-in probe, in MiB/s.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

PORT = 19680
NGINX_PORT = 19681


def wait_port(port, timeout=20):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    raise SystemExit("nothing listens on port %d" % port)


def start_server(tmp, exe, env):
    p = subprocess.Popen([exe], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         cwd=tmp)
    wait_port(PORT)
    return p


def wrk(url, threads, conns, gzip):
    cmd = ["wrk", "-t%d" % threads, "-c%d" % conns, "-d5s"]
    if gzip:
        cmd += ["-H", "Accept-Encoding: gzip"]
    out = subprocess.run(cmd + [url], capture_output=True, text=True).stdout
    m = re.search(r"Requests/sec:\s*([0-9.]+)", out)
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    if errors:
        print("   wrk %s: %s" % (url, errors.group(0)))
    return float(m.group(1)) if m else 0.0


def main():
    exe, dll = sys.argv[1], sys.argv[2]
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    tmp = tempfile.mkdtemp(prefix="webserver-bench-")
    try:
        env = dict(os.environ, KELVANE_SHELL_OPEN="/bin/true", HOME=tmp,
                   KELVANE_REG_HKCU=tmp + "/HKCU.reg", KELVANE_REG_HKLM=tmp + "/HKLM.reg")
        env.pop("TROVIK_SIM_DIR", None)
        local_exe = os.path.join(tmp, "TrovikUSBWebServer")
        shutil.copy(exe, local_exe)  # no probe library beside it: local mode

        # The bytes nginx serves: the page as the server makes it, the logo
        # as stored (gzip).
        www = os.path.join(tmp, "www")
        os.makedirs(www)
        p = start_server(tmp, local_exe, env)
        subprocess.run(["curl", "-s", "-o", www + "/index.htm", "http://127.0.0.1:%d/" % PORT],
                       check=True)
        subprocess.run(["curl", "-s", "-H", "Accept-Encoding: gzip", "-o", www + "/Kelvane.svg",
                        "http://127.0.0.1:%d/Kelvane.svg" % PORT], check=True)
        p.wait()
        # nginx's workers drop root's rights.
        os.chmod(tmp, 0o755)
        conf = os.path.join(tmp, "nginx.conf")
        with open(conf, "w") as f:
            f.write("""worker_processes auto;
pid %(tmp)s/nginx.pid;
error_log %(tmp)s/nginx-error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path %(tmp)s/body; proxy_temp_path %(tmp)s/proxy;
  fastcgi_temp_path %(tmp)s/fcgi; uwsgi_temp_path %(tmp)s/uwsgi; scgi_temp_path %(tmp)s/scgi;
  server {
    listen 127.0.0.1:%(port)d;
    root %(www)s;
    location = / { default_type text/html; try_files /index.htm =404; }
    location = /Kelvane.svg { default_type image/svg+xml; add_header Content-Encoding gzip; }
  }
}
""" % {"tmp": tmp, "port": NGINX_PORT, "www": www})
        nginx = shutil.which("nginx") or "/usr/sbin/nginx"
        subprocess.run([nginx, "-c", conf, "-p", tmp], check=True)
        wait_port(NGINX_PORT)
        for path in ["/", "/Kelvane.svg"]:
            r = subprocess.run(["curl", "-s", "-H", "Accept-Encoding: gzip", "-o", "/dev/null",
                                "-w", "%{http_code}", "http://127.0.0.1:%d%s" % (NGINX_PORT, path)],
                               capture_output=True, text=True)
            if r.stdout != "200":
                raise SystemExit("nginx answers %s to %s" % (r.stdout, path))

        print("%-28s %12s %12s %7s" % ("requests/s", "web server", "nginx", "ratio"))
        for path, gzip in [("/", False), ("/Kelvane.svg", True)]:
            for threads, conns in [(1, 1), (2, 10)]:
                p = start_server(tmp, local_exe, env)
                ours = wrk("http://127.0.0.1:%d%s" % (PORT, path), threads, conns, gzip)
                p.wait()
                theirs = wrk("http://127.0.0.1:%d%s" % (NGINX_PORT, path), threads, conns, gzip)
                name = "%s%s -t%d -c%d" % (path, " (gzip)" if gzip else "", threads, conns)
                print("%-28s %12.0f %12.0f %7.2f" % (name, ours, theirs,
                                                     ours / theirs if theirs else 0))
        subprocess.run([nginx, "-c", conf, "-p", tmp, "-s", "stop"])

        # The tunnel: the probe library beside the program, a fresh state.
        tun = os.path.join(tmp, "tunnel")
        os.makedirs(tun + "/state")
        shutil.copy(exe, tun)
        os.symlink(dll, tun + "/libTrovikARM.so")
        tenv = dict(env, TROVIK_SIM_DIR=tun + "/state")
        p = start_server(tun, tun + "/TrovikUSBWebServer", tenv)
        n = 8
        t0 = time.monotonic()
        for _ in range(n):
            r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{size_download}",
                                "http://127.0.0.1:%d/mib.bin" % PORT], capture_output=True,
                               text=True)
            if r.stdout.strip() != str(1 << 20):
                raise SystemExit("tunnel page incomplete: %s bytes" % r.stdout)
        t = time.monotonic() - t0
        p.wait()
        print("tunnel: %d x 1 MiB in %.2f s = %.1f MiB/s" % (n, t, n / t))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
