#!/usr/bin/env bash
# TrovikUSBWebServer's local mode under wrk, side by side with nginx serving
# the same bytes, and the tunnel's throughput through the stand-in probe.
#
#   bench/usb_web_server/run.sh        (needs scripts/setup --bench; run as root:
#                                       everything runs in a network namespace)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KV_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac

command -v wrk >/dev/null || { echo "run.sh: wrk missing (scripts/setup --bench)" >&2; exit 2; }
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] ||
  { echo "run.sh: nginx missing (scripts/setup --bench)" >&2; exit 2; }
exe=$build/tools/usb_web_server/TrovikUSBWebServer
dll=$build/sim/trovik_arm/full/libTrovikARM.so
if [ ! -x "$exe" ] || [ ! -f "$dll" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$(nproc)" --target TrovikUSBWebServer sim_trovik_arm_full >/dev/null
fi
exec unshare --net /usr/bin/python3 "$root/bench/usb_web_server/bench.py" "$exe" "$dll"
