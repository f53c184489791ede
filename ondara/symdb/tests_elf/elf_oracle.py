"""Independent view of an ELF file for the symbol-database tests: header,
sections, segments and symbols as pyelftools reads them, one record a line."""
import sys

from elftools.elf.elffile import ELFFile
from elftools.elf.sections import SymbolTableSection


def main():
    with open(sys.argv[1], "rb") as f:
        elf = ELFFile(f)
        print("HDR %d %d %d" % (elf.elfclass, 1 if elf.little_endian else 2, elf.num_sections()))
        tables = []
        for s in elf.iter_sections():
            print("SEC %s %d %d %d %d" % (s.name or "-", s["sh_addr"], s["sh_size"],
                                          s["sh_flags"], s["sh_link"]))
            if isinstance(s, SymbolTableSection):
                tables.append(s)
        for p in elf.iter_segments():
            print("SEG %d %d %d %d %d %d" % (
                p["p_vaddr"], p["p_paddr"], p["p_filesz"], p["p_memsz"], p["p_flags"],
                {"PT_NULL": 0, "PT_LOAD": 1, "PT_DYNAMIC": 2, "PT_INTERP": 3, "PT_NOTE": 4,
                 "PT_SHLIB": 5, "PT_PHDR": 6, "PT_TLS": 7}.get(p["p_type"], -1)))
        for s in tables:
            for sym in s.iter_symbols():
                print("SYM %s %d %d" % (sym.name or "-", sym["st_value"],
                                        sym["st_info"]["type"] == "STT_FILE"))


main()
