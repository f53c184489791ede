# Runs inside gdb-multiarch (source it after "target remote"): times single
# instruction steps, breakpoint hits and a dump of 1 MiB of flash, counts the
# remote packets of a step and of a hit, and prints one line
# "TIMINGS <json>".
import json
import os
import tempfile
import time

import gdb

STEPS = int(os.environ.get("BENCH_STEPS", "200"))
HITS = int(os.environ.get("BENCH_HITS", "20"))
COUNTED_STEPS = 20
COUNTED_HITS = 5
DUMP_START = 0x08000000
DUMP_BYTES = 1 << 20


def run(command):
    gdb.execute(command, to_string=True)


def timed(command):
    start = time.perf_counter()
    run(command)
    return time.perf_counter() - start


def packets(command, repeat):
    """Packets GDB sends for `command`, per run, over `repeat` runs: the
    remote protocol's debug lines come back with the command's output."""
    run("set debug remote 1")
    sent = 0
    for _ in range(repeat):
        sent += gdb.execute(command, to_string=True).count("Sending packet:")
    run("set debug remote 0")
    return sent / repeat


# Past the start-up code, so RAM and the main loop are in place.
run("break main")
run("continue")
run("delete")

result = {}
result["stepi_s"] = timed("stepi %d" % STEPS) / STEPS
result["packets_per_stepi"] = packets("stepi", COUNTED_STEPS)

dump = tempfile.NamedTemporaryFile(delete=False)
dump.close()
result["dump_1m_s"] = timed("dump binary memory %s 0x%x 0x%x" %
                            (dump.name, DUMP_START, DUMP_START + DUMP_BYTES))
result["dump_bytes"] = os.path.getsize(dump.name)
os.unlink(dump.name)

run("break tick")
run("continue")
hits = sorted(timed("continue") for _ in range(HITS))
result["hit_s"] = hits[len(hits) // 2]
result["packets_per_hit"] = packets("continue", COUNTED_HITS)
run("delete")
print("TIMINGS " + json.dumps(result))
