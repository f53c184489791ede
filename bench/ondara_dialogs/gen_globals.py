"""Writes and cross-compiles a firmware of many globals for the symbol
selection benchmark: scalars of every sampled type, small structures and
arrays, spread over a few source files as real firmware is.

usage: gen_globals.py <work dir> [globals]   (prints the ELF's path)"""
import os
import subprocess
import sys

TYPES = ["uint32_t", "int16_t", "float", "uint8_t", "double", "int32_t", "uint64_t"]


def main():
    work = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 50000
    os.makedirs(work, exist_ok=True)
    elf = os.path.join(work, "globals_%d.elf" % count)
    if os.path.exists(elf):
        print(elf)
        return
    files = 10
    sources = []
    for f in range(files):
        out = ["#include <stdint.h>", "struct pair { uint32_t a; float b; };"]
        for i in range(f, count, files):
            if i % 50 == 0:
                out.append("volatile struct pair g%d;" % i)
            elif i % 50 == 1:
                out.append("volatile uint16_t g%d[4];" % i)
            else:
                out.append("volatile %s g%d;" % (TYPES[i % len(TYPES)], i))
        if f == 0:
            out.append("void _start(void) { for (;;) { } }")
        path = os.path.join(work, "unit%d.c" % f)
        with open(path, "w") as fh:
            fh.write("\n".join(out) + "\n")
        sources.append(path)
    subprocess.check_call(["arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-g", "-O0",
                           "-nostdlib", "-Wl,-e,_start", "-Wl,-Ttext=0x08000000",
                           "-Wl,-Tbss=0x20000000", "-o", elf] + sources)
    print(elf)


main()
