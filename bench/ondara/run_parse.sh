#!/bin/sh
# usage: run_parse.sh <ondara_bench> <work dir> <units>
# Generates (once) the symbol-database benchmark's firmware, then parses it
# into the variable tree.
set -e
elf=$(/usr/bin/python3 "$(dirname "$0")/../symdb/gen_firmware.py" "$2" "$3")
exec "$1" parse "$elf"
