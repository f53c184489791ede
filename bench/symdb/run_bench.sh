#!/bin/sh
# usage: run_bench.sh <symdb_bench> <work dir> <units>
# Generates the firmware once (kept in the work dir), then runs the benchmark.
set -e
elf=$(/usr/bin/python3 "$(dirname "$0")/gen_firmware.py" "$2" "$3")
exec "$1" "$elf"
