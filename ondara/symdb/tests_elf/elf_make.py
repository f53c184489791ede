"""Writes ELF files for the loader tests that no compiler makes:
many_sections_<le32|be32|le64|be64>.elf: an executable with more than 0xFFFF
sections (count in section 0's size, string-table index in section 0's link)
whose symbol table names the last section through ".symtab_shndx". A dynamic
symbol table with a string table of its own comes first, so symbol names and
extended indices must be taken per table."""
import struct
import sys

NUM_SECTIONS = 70000


def build(is64, big):
    e = ">" if big else "<"
    ehsize, shent = (64, 64) if is64 else (52, 40)
    names = b"\0.shstrtab\0.symtab\0.strtab\0.symtab_shndx\0.s\0.last\0.dynsym\0.dynstr\0"
    n_shstr, n_symtab, n_strtab, n_shndx = 1, 11, 19, 27
    n_dynsym, n_dynstr = names.index(b".dynsym\0"), names.index(b".dynstr\0")
    dynstr = b"\0dyn_only_name\0"
    n_s, n_last = names.index(b".s\0"), names.index(b".last\0")
    strtab = b"\0first_sym\0last_sym\0"
    # Symbols: null, first_sym in section 5, last_sym in the last section via SHN_XINDEX.
    last = NUM_SECTIONS - 1
    syms = [(0, 0, 0, 0), (1, 0x1000, 5, 0x11), (11, 0x2000, 0xFFFF, 0x11)]
    def table(syms):
        data = b""
        for name, value, shndx, info in syms:
            if is64:
                data += struct.pack(e + "IBBHQQ", name, info, 0, shndx, value, 4)
            else:
                data += struct.pack(e + "IIIBBH", name, value, 4, info, 0, shndx)
        return data

    dynsymdata = table([(0, 0, 0, 0), (1, 0x3000, 6, 0x11)])
    symdata = b""
    for name, value, shndx, info in syms:
        if is64:
            symdata += struct.pack(e + "IBBHQQ", name, info, 0, shndx, value, 4)
        else:
            symdata += struct.pack(e + "IIIBBH", name, value, 4, info, 0, shndx)
    shndx = struct.pack(e + "III", 0, 0, last)
    body = bytearray(b"\0" * ehsize)
    off_names = len(body); body += names
    off_strtab = len(body); body += strtab
    while len(body) % 8: body += b"\0"
    off_sym = len(body); body += symdata
    off_shndx = len(body); body += shndx
    off_dynstr = len(body); body += dynstr
    while len(body) % 8: body += b"\0"
    off_dynsym = len(body); body += dynsymdata
    while len(body) % 8: body += b"\0"
    shoff = len(body)

    def sh(name, typ, flags, addr, off, size, link, info, align, ent):
        if is64:
            return struct.pack(e + "IIQQQQIIQQ", name, typ, flags, addr, off, size, link, info,
                               align, ent)
        return struct.pack(e + "IIIIIIIIII", name, typ, flags, addr, off, size, link, info, align,
                           ent)

    ent = 24 if is64 else 16
    shdrs = [sh(0, 0, 0, 0, 0, NUM_SECTIONS, 1, 0, 0, 0),
             sh(n_shstr, 3, 0, 0, off_names, len(names), 0, 0, 1, 0),
             sh(n_dynsym, 11, 2, 0, off_dynsym, len(dynsymdata), 3, 1, 8, ent),
             sh(n_dynstr, 3, 2, 0, off_dynstr, len(dynstr), 0, 0, 1, 0),
             sh(n_symtab, 2, 0, 0, off_sym, len(symdata), 5, 1, 8, ent),
             sh(n_strtab, 3, 0, 0, off_strtab, len(strtab), 0, 0, 1, 0),
             sh(n_shndx, 18, 0, 0, off_shndx, len(shndx), 4, 0, 4, 4)]
    plain = sh(n_s, 1, 2, 0x1000, 0, 0, 0, 0, 1, 0)
    shdrs += [plain] * (NUM_SECTIONS - 1 - len(shdrs))
    shdrs.append(sh(n_last, 1, 2, 0x2000, 0, 0, 0, 0, 1, 0))
    body += b"".join(shdrs)
    ident = b"\x7fELF" + bytes([2 if is64 else 1, 2 if big else 1, 1]) + b"\0" * 9
    if is64:
        hdr = struct.pack(e + "HHIQQQIHHHHHH", 2, 62, 1, 0, 0, shoff, 0, ehsize, 0, 0, shent, 0,
                          0xFFFF)
    else:
        hdr = struct.pack(e + "HHIIIIIHHHHHH", 2, 40, 1, 0, 0, shoff, 0, ehsize, 0, 0, shent, 0,
                          0xFFFF)
    body[0:ehsize] = ident + hdr
    return bytes(body)


out = sys.argv[1]
for tag, is64, big in (("le32", False, False), ("be32", False, True), ("le64", True, False),
                       ("be64", True, True)):
    with open("%s/many_sections_%s.elf" % (out, tag), "wb") as f:
        f.write(build(is64, big))
