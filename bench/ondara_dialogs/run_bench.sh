#!/bin/sh
# usage: run_bench.sh <bench program> <work dir> <globals>
set -e
elf=$(/usr/bin/python3 "$(dirname "$0")/gen_globals.py" "$2" "$3")
QT_QPA_PLATFORM=offscreen "$1" "$elf"
