"""Checks the cross-compiled fixtures with pyelftools, independently of the
simulator's own ELF reader: the firmware symbols that tests rely on, and the
loader files' StorageInfo record (200 bytes inside a non-allocated PROGBITS
section, outside every loadable segment) and their Init routine."""
import struct
import sys

from elftools.elf.elffile import ELFFile


def symbols(elf):
    table = elf.get_section_by_name(".symtab")
    return {s.name: s for s in table.iter_symbols()}


def check_firmware(path):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        syms = symbols(elf)
        for name in ("counter", "tick", "ramp", "watched", "history", "sample", "samples",
                     "ram_function", "fault_request", "bkpt_request", "firmware_name", "Reset_Handler"):
            assert name in syms, f"{path}: no symbol {name}"
        assert 0x20000000 <= syms["ram_function"]["st_value"] < 0x20020000, "ram_function runs from RAM"
        assert syms["tick"]["st_value"] & 1, "Thumb function"
        assert syms["counter"]["st_size"] == 4
        assert syms["history"]["st_size"] == 32


def check_loader(path, expect_type, expect_start):
    with open(path, "rb") as f:
        elf = ELFFile(f)
        syms = symbols(elf)
        info = syms["StorageInfo"]["st_value"]
        holder = None
        for sec in elf.iter_sections():
            if sec["sh_type"] == "SHT_PROGBITS" and sec["sh_addr"] <= info and info + 200 <= sec["sh_addr"] + sec["sh_size"]:
                holder = sec
                break
        assert holder is not None, f"{path}: no PROGBITS section holds StorageInfo"
        assert not holder["sh_flags"] & 2, f"{path}: StorageInfo must not be allocated"
        data = holder.data()[info - holder["sh_addr"]:][:200]
        name = data[:100].split(b"\0")[0].decode()
        dev_type, start, size, page = struct.unpack_from("<H2xIII", data, 100)
        assert name, f"{path}: empty device name"
        assert dev_type == expect_type and start == expect_start, (path, dev_type, hex(start))
        assert size and page
        loads = [s for s in elf.iter_segments() if s["p_type"] == "PT_LOAD"]
        assert loads, f"{path}: no loadable segment"
        for seg in loads:
            assert not (seg["p_paddr"] <= info < seg["p_paddr"] + seg["p_memsz"]), "record is not loaded"
        assert "Init" in syms and syms["Init"]["st_value"] & 1


def main(firmware_dir, programmer_dir):
    for core in ("m3", "m4f", "m33"):
        check_firmware(f"{firmware_dir}/firmware_{core}.elf")
    for mode in ("ok", "fail", "hang"):
        check_loader(f"{firmware_dir}/loader_init_{mode}.elf", 7, 0x90000000)
    check_loader(f"{programmer_dir}/ExternalLoader/SimSpiFlash.kovlo", 7, 0x90000000)
    for device in ("6a3", "6a4", "6b3"):
        check_loader(f"{programmer_dir}/FlashLoader/0x{device}.kovlo", 1, 0x08000000)
    print("fixtures ok")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
