# Runs inside gdb-multiarch (source it after "target remote"): times 1,000
# single instruction steps, a dump of 64 KiB of RAM and breakpoint hits, and
# prints one line "TIMINGS <json>".
import json
import os
import tempfile
import time

import gdb

BREAKPOINT_HITS = int(os.environ.get("BENCH_HITS", "20"))


def timed(command):
    start = time.perf_counter()
    gdb.execute(command, to_string=True)
    return time.perf_counter() - start


# Past the start-up code, so RAM and the main loop are in place.
gdb.execute("break main", to_string=True)
gdb.execute("continue", to_string=True)
gdb.execute("delete", to_string=True)

result = {}
result["stepi_1000_s"] = timed("stepi 1000")
dump = tempfile.NamedTemporaryFile(delete=False)
dump.close()
result["dump_64k_s"] = timed("dump binary memory %s 0x20000000 0x20010000" % dump.name)
result["dump_bytes"] = os.path.getsize(dump.name)
os.unlink(dump.name)
gdb.execute("break tick", to_string=True)
gdb.execute("continue", to_string=True)
hits = [timed("continue") for _ in range(BREAKPOINT_HITS)]
result["breakpoint_hit_s"] = sorted(hits)[len(hits) // 2]
gdb.execute("delete", to_string=True)
print("TIMINGS " + json.dumps(result))
