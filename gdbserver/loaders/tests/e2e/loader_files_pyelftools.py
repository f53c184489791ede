"""What the server reads of each loader fixture equals what pyelftools reads:
the StorageInfo record, every loadable segment with its file bytes, and the
value of the Init symbol.

Usage: loader_files_pyelftools.py PRINT_TOOL FILE...
"""
import struct
import subprocess
import sys

from elftools.elf.elffile import ELFFile
from elftools.elf.sections import SymbolTableSection

TYPE_NAMES = ["MCU_FLASH", "NAND_FLASH", "NOR_FLASH", "SRAM", "PSRAM", "PC_CARD",
              "SPI_FLASH", "I2C_FLASH", "SDRAM", "I2C_EEPROM"]
FLASH_TYPES = {1, 2, 3, 6, 7, 8, 10}


def first_symbol(elf, name):
    for section in elf.iter_sections():
        if section["sh_type"] == "SHT_SYMTAB":
            for symbol in section.iter_symbols():
                if symbol.name == name:
                    return symbol["st_value"]
    return None


def expected_lines(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        value = first_symbol(elf, "StorageInfo")
        record = None
        for section in elf.iter_sections():
            start = section["sh_addr"]
            if (section["sh_type"] == "SHT_PROGBITS" and start <= value
                    and value + 200 <= start + section["sh_size"]):
                record = section.data()[value - start:value - start + 200]
                break
        name = record[:100].split(b"\0")[0].decode()
        kind, start, size, page = struct.unpack_from("<H2xIII", record, 100)
        lines = [
            "name " + name,
            "type %u" % kind,
            "typename " + (TYPE_NAMES[kind - 1] if 1 <= kind <= 10 else "Unknown type"),
            "memory " + ("flash" if kind in FLASH_TYPES else "ram"),
            "start 0x%x" % start,
            "size 0x%x" % size,
            "page 0x%x" % page,
        ]
        for segment in elf.iter_segments():
            if segment["p_type"] == "PT_LOAD":
                lines.append("segment 0x%x 0x%x 0x%x %s" % (
                    segment["p_paddr"], segment["p_memsz"], segment["p_filesz"],
                    segment.data().hex()))
        init = first_symbol(elf, "Init")
        lines.append("init 0x%x" % (init if init is not None else 0xFFFFFFFFFFFFFFFF))
        return lines


def main():
    tool, files = sys.argv[1], sys.argv[2:]
    failures = 0
    for path in files:
        got = subprocess.run([tool, "loader", path], capture_output=True, text=True,
                             check=False).stdout.splitlines()
        want = expected_lines(path)
        if got != want:
            failures += 1
            print("FAIL: %s\n  server:     %s\n  pyelftools: %s" % (path, got, want))
        else:
            print("ok: %s (%d segments)" % (path, sum(l.startswith("segment") for l in got)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
