#!/bin/sh
# srec_matches_objcopy.sh SREC_FROM_ELF ELF...
# For each firmware ELF, the S-record file written from its loadable blocks
# must hold the same bytes at the same addresses as the cross toolchain's
# S-record output of the same ELF (srec_cmp compares contents, not layout).
set -eu
tool=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for elf in "$@"; do
  ours=$("$tool" "$elf" "$work")
  # The download image carries no entry point (its termination record has
  # address 0), so the reference is made without one too.
  arm-none-eabi-objcopy -O srec --set-start 0 "$elf" "$work/reference.srec"
  if ! srec_cmp "$ours" "$work/reference.srec"; then
    srec_cmp "$ours" "$work/reference.srec" -Verbose 2>&1 | head -20 || true
    echo "FAIL: $elf: $ours differs from objcopy's S-records" >&2
    exit 1
  fi
  # Our own records must also be well formed for the programming tool.
  srec_info "$ours" >/dev/null
  echo "ok: $elf"
done
