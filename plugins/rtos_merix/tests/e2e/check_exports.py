"""Checks that a built RTOS plug-in exports exactly the twelve RTOS_ functions.

Reads the dynamic symbol table of the shared object with pyelftools and
compares the defined global function symbols against the fixed list.
"""
import sys

from elftools.elf.elffile import ELFFile

EXPECTED = {
    "RTOS_GetVersion", "RTOS_Init", "RTOS_GetSymbols", "RTOS_UpdateThreads",
    "RTOS_GetNumThreads", "RTOS_GetCurrentThreadId", "RTOS_GetThreadId",
    "RTOS_GetThreadDisplay", "RTOS_GetThreadReg", "RTOS_GetThreadRegList",
    "RTOS_SetThreadReg", "RTOS_SetThreadRegList",
}


def main(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        dynsym = elf.get_section_by_name(".dynsym")
        if dynsym is None:
            print("no dynamic symbol table in", path)
            return 1
        exported = set()
        for sym in dynsym.iter_symbols():
            defined = sym["st_shndx"] != "SHN_UNDEF"
            visible = sym["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK")
            if defined and visible and sym.name:
                exported.add(sym.name)
                if sym["st_info"]["type"] != "STT_FUNC":
                    print("export is not a function:", sym.name)
                    return 1
    missing = EXPECTED - exported
    extra = exported - EXPECTED
    for name in sorted(missing):
        print("missing export:", name)
    for name in sorted(extra):
        print("unexpected export:", name)
    if missing or extra:
        return 1
    print("exports:", ", ".join(sorted(exported)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
