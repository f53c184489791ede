#!/bin/sh
# The printed memory maps are well-formed XML, valid under GDB's memory-map
# grammar, for plain devices, both flash-alias kinds, a device without a
# loader, external loaders, and loaders that repeat or overlap. A catalog
# maps the document's public and system identifiers to the local copy of the
# grammar, so the identifiers must be exactly GDB's and nothing is fetched.
# Usage: memory_map_xmllint.sh PRINT_TOOL PROGRAMMER_DIR FIXTURE_DIR DTD
set -eu
tool=$1 programmer=$2 fixtures=$3 dtd=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dtd=$(cd "$(dirname "$dtd")" && pwd)/$(basename "$dtd")
cat > "$work/catalog.xml" <<CATALOG
<?xml version="1.0"?>
<catalog xmlns="urn:oasis:names:tc:entity:xmlns:xml:catalog">
  <public publicId="+//IDN gnu.org//DTD GDB Memory Map V1.0//EN" uri="file://$dtd"/>
  <system systemId="http://sourceware.org/gdb/gdb-memory-map.dtd" uri="file://$dtd"/>
</catalog>
CATALOG
export XML_CATALOG_FILES="$work/catalog.xml"

check() {
  name=$1
  shift
  "$tool" map "$programmer" "$@" > "$work/$name.xml"
  if ! xmllint --noout --nonet --valid "$work/$name.xml" 2> "$work/$name.err" ||
     [ -s "$work/$name.err" ]; then
    cat "$work/$name.err"
    echo "FAIL: $name"
    cat "$work/$name.xml"
    exit 1
  fi
  echo "ok: $name"
}

check plain 6a3
check alias-00200000 620
check alias-0C000000 630
check no-loader 123
check external 6a3 SpiFlash.kovlo Sdram.kovlo "$fixtures/name100.elf" "$fixtures/two_segments.elf"
check repeated 620 SpiFlash.kovlo SpiFlash.kovlo
check not-a-loader 6a3 ReadMe.txt Missing.kovlo

# The document must say what it is.
grep -q '<!DOCTYPE memory-map' "$work/plain.xml"
grep -q 'type="flash" start="0x8000000" length="0x100000"' "$work/plain.xml"
