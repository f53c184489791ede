#!/usr/bin/env bash
# pravel-gdbserver over the simulated probe and chip (running in real time),
# side by side with QEMU's gdbstub, on the same firmware (the simulator's
# Cortex-M4F test firmware, linked for flash at 0x08000000 and RAM at
# 0x20000000, which QEMU's netduinoplus2 board provides). Five runs of each,
# interleaved, every run against a freshly started server: per stepi, per
# breakpoint hit (continue to a breakpoint in the main loop), a dump of
# 1 MiB of flash, and the packets GDB sends per stepi and per hit. Prints the
# medians, the ratios server/QEMU and the aims, and a Markdown table.
#
#   bench/gdbserver_vs_qemu/run.sh        (needs scripts/setup --bench)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/bench/gdbserver_vs_qemu
build=${KV_BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
PY=/usr/bin/python3
RUNS=${BENCH_RUNS:-5}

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
pid=
stop() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=
  fi
}
trap 'stop; rm -rf "$out"' EXIT

measure() {  # name port run
  gdb-multiarch -nx -batch -ex "set pagination off" -ex "set confirm off" \
    -ex "target remote 127.0.0.1:$2" -ex "source $here/gdb_timings.py" -ex "detach" "$elf" \
    >"$out/$1.$3.txt" 2>&1 || true
  sed -n 's/^TIMINGS //p' "$out/$1.$3.txt" >>"$out/$1.json"
  if ! grep -q '^TIMINGS ' "$out/$1.$3.txt"; then
    echo "run.sh: the $1 measurement of run $3 failed" >&2
    tail -20 "$out/$1.$3.txt" >&2
    exit 1
  fi
}

for run in $(seq 1 "$RUNS"); do
  port=$(free_port)
  KV_BUILD_DIR=$build "$root/scripts/sim-gdbserver" --chip m4 -p "$port" -l 0 \
    >"$out/server.$run.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 500); do
    grep -q "Waiting for debugger" "$out/server.$run.txt" 2>/dev/null && break
    sleep 0.02
  done
  measure pravel "$port" "$run"
  stop

  port=$(free_port)
  qemu-system-arm -M netduinoplus2 -nographic -monitor none -serial none -S \
    -gdb "tcp:127.0.0.1:$port" -kernel "$elf" >"$out/qemu.$run.txt" 2>&1 &
  pid=$!
  for _ in $(seq 1 500); do
    "$PY" -c 'import socket,sys; socket.create_connection(("127.0.0.1",int(sys.argv[1])),0.2).close()' \
      "$port" 2>/dev/null && break
    sleep 0.02
  done
  measure qemu "$port" "$run"
  stop
done

"$PY" - "$out/pravel.json" "$out/qemu.json" "$RUNS" <<'PYEOF'
import json, os, statistics, sys, time
def load(path):
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]
ours, theirs, runs = load(sys.argv[1]), load(sys.argv[2]), int(sys.argv[3])
def med(rows, key):
    return statistics.median(r[key] for r in rows)
o = {k: med(ours, k) for k in ours[0]}
q = {k: med(theirs, k) for k in theirs[0]}
mib = 1 << 20
rows = [
    ("per `stepi`", "%.2f ms" % (o["stepi_s"] * 1e3), "%.2f ms" % (q["stepi_s"] * 1e3),
     "%.1fx" % (o["stepi_s"] / q["stepi_s"]),
     "<= QEMU + 5 ms: %s" % ("met" if o["stepi_s"] <= q["stepi_s"] + 0.005 else "missed")),
    ("per breakpoint hit", "%.2f ms" % (o["hit_s"] * 1e3), "%.2f ms" % (q["hit_s"] * 1e3),
     "%.1fx" % (o["hit_s"] / q["hit_s"]),
     "<= 12 ms: %s" % ("met" if o["hit_s"] <= 0.012 else "missed")),
    ("dump 1 MiB of flash", "%.1f ms (%.1f MiB/s)" % (o["dump_1m_s"] * 1e3, o["dump_bytes"] / mib / o["dump_1m_s"]),
     "%.1f ms (%.1f MiB/s)" % (q["dump_1m_s"] * 1e3, q["dump_bytes"] / mib / q["dump_1m_s"]),
     "%.1fx" % (o["dump_1m_s"] / q["dump_1m_s"]),
     ">= 2x QEMU's rate: %s" % ("met" if 2 * o["dump_1m_s"] <= q["dump_1m_s"] else "missed")),
    ("packets per `stepi`", "%.1f" % o["packets_per_stepi"], "%.1f" % q["packets_per_stepi"], "", ""),
    ("packets per hit", "%.1f" % o["packets_per_hit"], "%.1f" % q["packets_per_hit"], "", ""),
]
print("Medians of %d interleaved runs, %s, %d cores" % (runs, time.strftime("%Y-%m-%d"), os.cpu_count()))
print()
print("| operation | pravel-gdbserver | QEMU | ratio | aim |")
print("|---|---|---|---|---|")
for r in rows:
    print("| " + " | ".join(r) + " |")
if ours[0]["dump_bytes"] != mib or theirs[0]["dump_bytes"] != mib:
    print("note: bytes dumped: pravel %d, qemu %d" % (ours[0]["dump_bytes"], theirs[0]["dump_bytes"]))
PYEOF
