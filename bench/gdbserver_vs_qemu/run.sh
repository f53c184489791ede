#!/usr/bin/env bash
# pravel-gdbserver over the simulated probe and chip, side by side with QEMU's
# gdbstub, on the same firmware (the simulator's Cortex-M4F test firmware,
# linked for flash at 0x08000000 and RAM at 0x20000000, which QEMU's
# netduinoplus2 board provides). One run of each: 1,000 stepi, a dump of
# 64 KiB of RAM, the median of 20 breakpoint hits (continue to a breakpoint
# in the main loop). Prints the figures and the ratios server/QEMU.
#
#   bench/gdbserver_vs_qemu/run.sh        (needs scripts/setup --bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/gdbserver_vs_qemu
build=${KV_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
PY=/usr/bin/python3

command -v qemu-system-arm >/dev/null || { echo "run.sh: qemu-system-arm missing (scripts/setup --bench)" >&2; exit 2; }
elf=$build/sim/firmware/firmware_m4f.elf
if [ ! -x "$build/gdbserver/pravel-gdbserver" ] || [ ! -f "$elf" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$(nproc)" --target pravel-gdbserver sim_pravel_driver_full \
    sim_firmware sim_programmer_cli >/dev/null
fi

free_port() {
  "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
out=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; rm -rf "$out"' EXIT

measure() {  # name port
  gdb-multiarch -nx -batch -ex "set pagination off" -ex "set confirm off" \
    -ex "target remote 127.0.0.1:$2" -ex "source $here/gdb_timings.py" -ex "kill" "$elf" \
    >"$out/$1.txt" 2>&1 || true
  sed -n 's/^TIMINGS //p' "$out/$1.txt"
}

port=$(free_port)
KV_BUILD_DIR=$build "$root/scripts/sim-gdbserver" --chip m4 -p "$port" -l 0 >"$out/server.txt" 2>&1 &
pids+=($!)
for _ in $(seq 1 500); do grep -q "Waiting for debugger" "$out/server.txt" 2>/dev/null && break; sleep 0.02; done
ours=$(measure pravel "$port")

port=$(free_port)
qemu-system-arm -M netduinoplus2 -nographic -monitor none -serial none -S \
  -gdb "tcp:127.0.0.1:$port" -kernel "$elf" >"$out/qemu.txt" 2>&1 &
pids+=($!)
sleep 0.5
theirs=$(measure qemu "$port")

if [ -z "$ours" ] || [ -z "$theirs" ]; then
  echo "run.sh: a measurement failed" >&2
  tail -20 "$out/pravel.txt" "$out/qemu.txt" >&2
  exit 1
fi
"$PY" - "$ours" "$theirs" <<'PYEOF'
import json, sys
ours, theirs = json.loads(sys.argv[1]), json.loads(sys.argv[2])
rows = [("stepi x1000", "stepi_1000_s"), ("dump 64 KiB RAM", "dump_64k_s"),
        ("breakpoint hit (median)", "breakpoint_hit_s")]
print("%-26s %14s %14s %10s" % ("operation", "pravel (ms)", "qemu (ms)", "ratio"))
for name, key in rows:
    a, b = ours[key] * 1000, theirs[key] * 1000
    print("%-26s %14.2f %14.2f %9.1fx" % (name, a, b, a / b if b else float("inf")))
print("bytes dumped: pravel %d, qemu %d" % (ours["dump_bytes"], theirs["dump_bytes"]))
PYEOF
