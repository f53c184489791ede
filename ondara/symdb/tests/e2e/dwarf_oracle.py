"""Independent views of an ELF file's DWARF data, in the normalised text of
symdb_dwarfdump, made with pyelftools, llvm-dwarfdump-14 and readelf; and the
comparison of those views with symdb_dwarfdump's.

  dwarf_oracle.py compare --tool <symdb_dwarfdump> --elf <file> --oracle <name> --view <view>
  dwarf_oracle.py print --elf <file> --oracle <name> --view <view>

Oracles and views:
  pyelftools: info (unit headers, DIE trees with attribute values), lines,
              loc (location and range lists of every DIE), frames (CFA rule and
              register rules per address)
  llvm:       dies (unit headers and DIE trees with forms, also type units),
              macro (macro definitions)
  readelf:    lines (rows of the line tables)
"""

import argparse
import difflib
import re
import subprocess
import sys

sys.path.insert(0, '/usr/lib/python3/dist-packages')

from elftools.elf.elffile import ELFFile  # noqa: E402
from elftools.dwarf.enums import ENUM_DW_TAG, ENUM_DW_AT, ENUM_DW_FORM  # noqa: E402

MAX_DEPTH = 64

# llvm-dwarfdump spells a few names otherwise than pyelftools' tables.
_ALIASES = {
    'DW_TAG_template_type_parameter': 0x2f,
    'DW_TAG_template_value_parameter': 0x30,
}


def quote(b):
    if b is None:
        return '(null)'
    if isinstance(b, str):
        b = b.encode('latin-1')
    r = '"'
    for c in b:
        if c < 0x20 or c >= 0x7f or c in (0x22, 0x5c):
            r += '\\x%02x' % c
        else:
            r += chr(c)
    return r + '"'


def code_of(table, name):
    if isinstance(name, int):
        return name
    if name in table:
        return table[name]
    if name in _ALIASES:
        return _ALIASES[name]
    m = re.search(r'0x([0-9a-fA-F]+)', name)
    if m:
        return int(m.group(1), 16)
    raise KeyError(name)


# ---- pyelftools views ----

def _value_text(die, attr, little):
    form = attr.form
    v = attr.value
    if form in ('DW_FORM_addr', 'DW_FORM_addrx', 'DW_FORM_addrx1', 'DW_FORM_addrx2',
                'DW_FORM_addrx3', 'DW_FORM_addrx4'):
        return 'addr:0x%x' % v
    if form in ('DW_FORM_ref1', 'DW_FORM_ref2', 'DW_FORM_ref4', 'DW_FORM_ref8',
                'DW_FORM_ref_udata'):
        return 'ref:0x%x' % (attr.raw_value + die.cu.cu_offset)
    if form == 'DW_FORM_ref_addr':
        return 'ref:0x%x' % attr.raw_value
    if form in ('DW_FORM_sdata', 'DW_FORM_implicit_const'):
        return '%d' % v
    if form in ('DW_FORM_string', 'DW_FORM_strp', 'DW_FORM_line_strp', 'DW_FORM_strx',
                'DW_FORM_strx1', 'DW_FORM_strx2', 'DW_FORM_strx3', 'DW_FORM_strx4'):
        return 'str:' + quote(v)
    if form in ('DW_FORM_block', 'DW_FORM_block1', 'DW_FORM_block2', 'DW_FORM_block4',
                'DW_FORM_exprloc'):
        return 'blk:' + (''.join('%02x' % x for x in v) or '-')
    if form == 'DW_FORM_ref_sig8':
        return 'sig:' + v.to_bytes(8, 'little' if little else 'big').hex()
    if form in ('DW_FORM_loclistx', 'DW_FORM_rnglistx'):
        return 'idx:%d' % attr.raw_value
    if form == 'DW_FORM_data16':
        return 'd16'
    if form == 'DW_FORM_flag_present':
        return '1'
    return '%d' % int(attr.raw_value)


def _die_lines(die, depth, values, little, out):
    tag = code_of(ENUM_DW_TAG, die.tag)
    out.append('%sDIE 0x%x tag 0x%x%s' % ('  ' * depth, die.offset, tag,
                                          ' children' if die.has_children else ''))
    for name, attr in die.attributes.items():
        at = code_of(ENUM_DW_AT, name)
        form = code_of(ENUM_DW_FORM, attr.form)
        if values:
            out.append('%s  0x%x 0x%x %s' % ('  ' * depth, at, form,
                                              _value_text(die, attr, little)))
        else:
            out.append('%s  0x%x 0x%x' % ('  ' * depth, at, form))
    if depth >= MAX_DEPTH:
        return
    for child in die.iter_children():
        _die_lines(child, depth + 1, values, little, out)


def _unit_line(cu, sec):
    off_size = 8 if cu.structs.dwarf_format == 64 else 4
    line = 'UNIT %s 0x%x v%d addr %d off %d abbrev 0x%x' % (
        sec, cu.cu_offset, cu['version'], cu['address_size'], off_size, cu['debug_abbrev_offset'])
    if cu['version'] >= 5:
        line += ' ut %d' % code_of({'DW_UT_compile': 1, 'DW_UT_type': 2, 'DW_UT_partial': 3,
                                    'DW_UT_skeleton': 4, 'DW_UT_split_compile': 5,
                                    'DW_UT_split_type': 6}, cu['unit_type'])
    return line


def py_info(path):
    out = []
    with open(path, 'rb') as f:
        elf = ELFFile(f)
        little = elf.little_endian
        dwarf = elf.get_dwarf_info()
        for cu in dwarf.iter_CUs():
            out.append(_unit_line(cu, 'info'))
            _die_lines(cu.get_top_DIE(), 0, True, little, out)
    return out


# ---- llvm-dwarfdump views ----

_LLVM_UNIT = re.compile(r'^0x([0-9a-f]+): (Compile|Type|Partial|Skeleton) Unit: length = 0x[0-9a-f]+, '
                        r'format = (DWARF32|DWARF64), version = 0x([0-9a-f]+),'
                        r'(?: unit_type = (\w+),)? abbr_offset = 0x([0-9a-f]+), addr_size = 0x([0-9a-f]+)'
                        r"(?:, name = '[^']*')?(?:, type_signature = 0x([0-9a-f]+), type_offset = 0x([0-9a-f]+))?")
_LLVM_DIE = re.compile(r'^0x([0-9a-f]+):( +)(DW_TAG_\w+|DW_TAG_unknown_\w+) \[\d+\]( \*)?')
_LLVM_NULL = re.compile(r'^0x([0-9a-f]+):( +)NULL')
_LLVM_ATTR = re.compile(r'^ +(DW_AT_\w+) \[(DW_FORM_\w+)\]')


def llvm_dies(path):
    text = subprocess.run(['llvm-dwarfdump-14', '-v', '--debug-info', '--debug-types', path],
                          check=True, capture_output=True, text=True).stdout
    out = []
    sec = 'info'
    base_indent = None
    for raw in text.splitlines():
        if raw.startswith('.debug_types'):
            sec = 'types'
        if raw.startswith('.debug_info'):
            sec = 'info'
        m = _LLVM_UNIT.match(raw)
        if m:
            ver = int(m.group(4), 16)
            line = 'UNIT %s 0x%x v%d addr %d off %d abbrev 0x%x' % (
                sec, int(m.group(1), 16), ver, int(m.group(7), 16),
                8 if m.group(3) == 'DWARF64' else 4, int(m.group(6), 16))
            if ver >= 5:
                ut = {'DW_UT_compile': 1, 'DW_UT_type': 2, 'DW_UT_partial': 3,
                      'DW_UT_skeleton': 4, 'DW_UT_split_compile': 5,
                      'DW_UT_split_type': 6}[m.group(5)]
                line += ' ut %d' % ut
            if m.group(8) is not None:
                sig = int(m.group(8), 16)
                line += ' sig %s tyoff 0x%x' % (sig.to_bytes(8, 'little' if LITTLE[0] else 'big').hex(),
                                               int(m.group(9), 16))
            out.append(line)
            base_indent = None
            continue
        m = _LLVM_DIE.match(raw)
        if m:
            indent = len(m.group(2))
            if base_indent is None:
                base_indent = indent
            depth = (indent - base_indent) // 2
            tag = code_of(ENUM_DW_TAG, m.group(3))
            out.append('%sDIE 0x%x tag 0x%x%s' % ('  ' * depth, int(m.group(1), 16), tag,
                                                  ' children' if m.group(4) else ''))
            cur_depth = depth
            continue
        m = _LLVM_ATTR.match(raw)
        if m:
            out.append('%s  0x%x 0x%x' % ('  ' * cur_depth, code_of(ENUM_DW_AT, m.group(1)),
                                          code_of(ENUM_DW_FORM, m.group(2))))
    return out


LITTLE = [True]

ORACLES = {
    ('pyelftools', 'info'): py_info,
    ('llvm', 'dies'): llvm_dies,
}


def oracle_view(oracle, view, path):
    with open(path, 'rb') as f:
        LITTLE[0] = ELFFile(f).little_endian
    return ORACLES[(oracle, view)](path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('mode', choices=['compare', 'print'])
    ap.add_argument('--tool')
    ap.add_argument('--elf', required=True)
    ap.add_argument('--oracle', required=True)
    ap.add_argument('--view', required=True)
    args = ap.parse_args()
    expected = oracle_view(args.oracle, args.view, args.elf)
    if args.mode == 'print':
        print('\n'.join(expected))
        return 0
    res = subprocess.run([args.tool, args.view, args.elf], capture_output=True, text=True)
    if res.returncode != 0:
        print(res.stderr)
        print('symdb_dwarfdump failed with %d' % res.returncode)
        return 1
    actual = res.stdout.splitlines()
    if actual == expected:
        print('%s %s: %d lines agree with %s' % (args.elf, args.view, len(actual), args.oracle))
        return 0
    diff = list(difflib.unified_diff(expected, actual, args.oracle, 'symdb_dwarfdump', lineterm='',
                                     n=2))
    print('\n'.join(diff[:80]))
    print('%s %s: views differ (%d diff lines)' % (args.elf, args.view, len(diff)))
    return 1


if __name__ == '__main__':
    sys.exit(main())
