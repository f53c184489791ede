"""Checks the sampling firmware with gdb-multiarch and pyelftools, independently
of the simulator and of the probe stand-in: that every sampled type is there
with the shape samplers rely on, that the HXT control block has the layout
sim/README.md documents, that each build names its data channel, and that the
control block's marker never appears in the image as it stands (the probe's
search would otherwise find the constant in flash)."""
import re
import subprocess
import sys

from elftools.elf.elffile import ELFFile

MARKER = b"HXT-Control-Blk\0"

# (expression, expected value) evaluated by gdb on each ELF.
LAYOUT = [
    # The control block: offsets of the documented layout.
    ("sizeof(struct HxtControlBlock)", 72),
    ("(int)&((struct HxtControlBlock*)0)->marker", 0),
    ("(int)&((struct HxtControlBlock*)0)->up_count", 16),
    ("(int)&((struct HxtControlBlock*)0)->down_count", 20),
    ("(int)&((struct HxtControlBlock*)0)->up", 24),
    ("sizeof(struct HxtChannel)", 24),
    ("(int)&((struct HxtChannel*)0)->name", 0),
    ("(int)&((struct HxtChannel*)0)->buffer", 4),
    ("(int)&((struct HxtChannel*)0)->size", 8),
    ("(int)&((struct HxtChannel*)0)->write", 12),
    ("(int)&((struct HxtChannel*)0)->read", 16),
    ("(int)&((struct HxtChannel*)0)->dropped", 20),
    ("(int)&hxt_control % 16", 0),
    # Sampled types: sizes as a sampler sees them (the bare-metal ABI packs
    # enums into the smallest integer that holds them).
    ("sizeof(flag)", 1), ("sizeof(mode)", 1), ("sizeof(u8)", 1), ("sizeof(s8)", 1),
    ("sizeof(u16)", 2), ("sizeof(s16)", 2), ("sizeof(u32)", 4), ("sizeof(s32)", 4),
    ("sizeof(u64)", 8), ("sizeof(s64)", 8), ("sizeof(f32)", 4), ("sizeof(f64)", 8),
    ("sizeof(cursor)", 4), ("sizeof(counter)", 4), ("sizeof(ramp)", 4), ("sizeof(watched)", 4),
    ("sizeof(saw)", 4), ("sizeof(history)", 32), ("sizeof(matrix)", 24), ("sizeof(matrix[0])", 8),
    ("sizeof(bits)", 12), ("(int)&bits.wide - (int)&bits", 4), ("sizeof(status)", 8),
    ("(int)&outer.seq - (int)&outer", 12), ("(int)&outer.pos.y - (int)&outer", 8),
    ("(int)&outer.inner.b - (int)&outer", 4), ("(int)&sample.value - (int)&sample", 4),
]

# (expression, regular expression its `ptype` must match).
TYPES = [
    ("flag", r"type = volatile _Bool"),
    ("mode", r"type = volatile enum Mode \{MODE_IDLE, MODE_RUN, MODE_HOLD, MODE_FAULT\}"),
    ("f32", r"type = volatile float"),
    ("f64", r"type = volatile double"),
    ("cursor", r"type = volatile (long|int) \* volatile"),
    ("s64", r"type = volatile (long long|int64_t)"),
    ("bits", r"uint32_t wide : 32;"),
    ("bits", r"int32_t delta : 6;"),
    ("status", r"uint32_t low : 7;"),
    ("outer", r"struct \{\s*uint32_t seq;\s*float gain;\s*\};"),  # the unnamed member
    ("outer", r"struct Inner inner;"),
]


def gdb(elf, commands):
    argv = ["gdb-multiarch", "-nx", "-batch"]
    for c in commands:
        argv += ["-ex", c]
    argv.append(elf)
    out = subprocess.run(argv, capture_output=True, text=True, timeout=60)
    return out.stdout + out.stderr


def check_layout(elf):
    out = gdb(elf, [f"print {e}" for e, _ in LAYOUT])
    values = [int(v) for v in re.findall(r"^\$\d+ = (-?\d+)$", out, re.M)]
    assert len(values) == len(LAYOUT), f"{elf}: gdb answered {len(values)} of {len(LAYOUT)}:\n{out}"
    for (expr, want), got in zip(LAYOUT, values):
        assert got == want, f"{elf}: {expr} = {got}, expected {want}"


def check_types(elf):
    commands = []
    for i, (expr, _) in enumerate(TYPES):
        commands += [f"echo @@{i}\\n", f"ptype {expr}"]
    parts = re.split(r"^@@\d+$", gdb(elf, commands), flags=re.M)[1:]
    assert len(parts) == len(TYPES), f"{elf}: gdb answered {len(parts)} of {len(TYPES)}"
    for (expr, pattern), out in zip(TYPES, parts):
        assert re.search(pattern, out), f"{elf}: ptype {expr} does not match {pattern}:\n{out}"


def check_image(elf, channel):
    with open(elf, "rb") as f:
        e = ELFFile(f)
        loaded = b"".join(s.data() for s in e.iter_segments() if s["p_type"] == "PT_LOAD")
        syms = {s.name: s for s in e.get_section_by_name(".symtab").iter_symbols()}
    assert MARKER not in loaded, f"{elf}: the marker stands in the image"
    assert channel.encode() + b"\0" in loaded, f"{elf}: no channel name {channel}"
    assert b"Terminal\0" in loaded
    ram = syms["hxt_control"]["st_value"]
    assert 0x20000000 <= ram < 0x20020000, "control block in RAM"
    for name in ("counter", "tick", "ramp", "watched", "history", "sample", "samples", "saw",
                 "firmware_name", "Reset_Handler", "hxt_control", "matrix", "bits", "status",
                 "outer"):
        assert name in syms, f"{elf}: no symbol {name}"


def main(firmware_dir):
    builds = [(f"{firmware_dir}/sampling_{c}.elf", "Ondara_t4f4i2") for c in ("m3", "m4f", "m33")]
    builds.append((f"{firmware_dir}/sampling_f4u2_m4f.elf", "Ondara_f4u2"))
    for elf, channel in builds:
        check_layout(elf)
        check_types(elf)
        check_image(elf, channel)
    print("sampling fixtures ok")


if __name__ == "__main__":
    main(sys.argv[1])
