"""Generates a large firmware ELF for the symbol-database benchmark: many
units that share a header of structures, unions, enums, bit fields and arrays
(as real firmware shares its device headers), each with globals, functions
and -g3 macros; half the units DWARF 4, half DWARF 5, all -O2 -g3.

usage: gen_firmware.py <work dir> [units]   (prints the ELF's path)"""
import concurrent.futures
import os
import subprocess
import sys

GCC = "arm-none-eabi-gcc"
ARCH = ["-mcpu=cortex-m4", "-mthumb"]
NUM_TYPES = 400


def header():
    out = ["#ifndef BENCH_TYPES_H", "#define BENCH_TYPES_H", "#include <stdint.h>"]
    for t in range(NUM_TYPES):
        out.append("#define BENCH_REG%d_ADDR 0x%08Xu" % (t, 0x40000000 + t * 0x400))
        out.append("typedef enum { E%d_A = -1, E%d_B, E%d_C = 7 } bench_enum%d;" % (t, t, t, t))
        out.append("typedef struct bench_bits%d { unsigned a : 3; unsigned b : 9; signed c : 5;"
                   " unsigned d : 15; } bench_bits%d;" % (t, t))
        prev = "struct bench_s%d *" % t if t == 0 else "struct bench_s%d *" % (t - 1)
        out.append("typedef struct bench_s%d { uint32_t id; int16_t v[4][3]; bench_bits%d bits;"
                   " bench_enum%d mode; union { float f; uint8_t raw[4]; } u; %s prev;"
                   " const volatile uint32_t *reg; double scale; } bench_s%d;"
                   % (t, t, t, prev, t))
    out.append("#endif")
    return "\n".join(out) + "\n"


def unit(i):
    out = ['#include "bench_types.h"']
    # Every unit repeats the shared types (as each unit of a firmware does).
    for t in range(NUM_TYPES):
        out.append("bench_s%d g_u%d_t%d;" % (t, i, t))
    for k in range(10):
        t = (i * 7 + k) % NUM_TYPES
        out.append("static bench_bits%d s_u%d_b%d;" % (t, i, k))
        out.append("int f_u%d_%d(int x) { static int calls; calls += x;"
                   " s_u%d_b%d.b = (unsigned)x; g_u%d_t%d.id += (uint32_t)calls;"
                   " for (int j = 0; j < x; j++) { g_u%d_t%d.v[j & 3][j %% 3] += (int16_t)j; }"
                   " return calls + s_u%d_b%d.c; }" % (i, k, i, k, i, t, i, t, i, k))
    if i == 0:
        out.append("int main(void) { return 0; }")
    return "\n".join(out) + "\n"


def main():
    work = sys.argv[1]
    units = int(sys.argv[2]) if len(sys.argv) > 2 else 330
    os.makedirs(work, exist_ok=True)
    elf = os.path.join(work, "bench_firmware_%d.elf" % units)
    if os.path.exists(elf):
        print(elf)
        return
    with open(os.path.join(work, "bench_types.h"), "w") as f:
        f.write(header())

    def build(i):
        src = os.path.join(work, "u%d.c" % i)
        obj = src[:-2] + ".o"
        with open(src, "w") as f:
            f.write(unit(i))
        version = "-gdwarf-4" if i % 2 else "-gdwarf-5"
        subprocess.check_call([GCC] + ARCH + ["-O2", "-g3", version, "-c", "-o", obj, src])
        return obj

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as ex:
        objs = list(ex.map(build, range(units)))
    subprocess.check_call([GCC] + ARCH + ["-nostdlib", "-Wl,-e,main", "-o", elf] + objs)
    print(elf)


main()
