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


def _is_relative(p):
    if not p:
        return False
    if p[0] == '.':
        return True
    q = p.lstrip(' ')
    drive = len(q) >= 2 and (q[0].isalpha() or q[0] == '_') and q[1] == ':'
    return not drive and p[0] not in '\\/'


def _join(*parts):
    return '/'.join(x for x in parts if x)


def _text(b):
    return b.decode('latin-1') if isinstance(b, bytes) else b


def py_lines(path):
    out = []
    with open(path, 'rb') as f:
        elf = ELFFile(f)
        dwarf = elf.get_dwarf_info()
        for cu in dwarf.iter_CUs():
            out.append('UNIT 0x%x' % cu.cu_offset)
            lp = dwarf.line_program_for_CU(cu)
            if lp is None:
                continue
            entries = lp.get_entries()  # also adds the files of DW_LNE_define_file
            top = cu.get_top_DIE()
            comp = top.attributes.get('DW_AT_comp_dir')
            comp = _text(comp.value) if comp is not None else None
            dirs = [_text(d) for d in lp['include_directory']]
            for fe in lp['file_entry']:
                name = _text(fe.name)
                idx = fe.dir_index
                full = None
                if _is_relative(name):
                    if lp['version'] >= 5:
                        d = dirs[idx]
                        d0 = dirs[0] if idx != 0 and _is_relative(d) else None
                        if d or d0:
                            full = _join(d0, d, name)
                    else:
                        d = dirs[idx - 1] if idx >= 1 else None
                        base = None if (d is not None and not _is_relative(d)) else comp
                        if base is not None or d is not None:
                            full = _join(base, d, name)
                out.append('FILE ' + quote(full if full is not None else name))
            for e in entries:
                st = e.state
                if st is None or st.end_sequence:
                    continue
                out.append('ROW 0x%x file %d line %d col %d stmt %d' % (
                    st.address, st.file, st.line, st.column, 1 if st.is_stmt else 0))
    return out


_SIGNED_A = {'DW_OP_consts', 'DW_OP_fbreg', 'DW_OP_const1s', 'DW_OP_const2s', 'DW_OP_const4s',
             'DW_OP_const8s', 'DW_OP_skip', 'DW_OP_bra'} | {'DW_OP_breg%d' % i for i in range(32)}
_BLOCK = {'DW_OP_implicit_value', 'DW_OP_entry_value', 'DW_OP_GNU_entry_value',
          'DW_OP_const_type', 'DW_OP_GNU_const_type'}
_ALWAYS_ARG = {'DW_OP_addr', 'DW_OP_const1u', 'DW_OP_const2u', 'DW_OP_const4u', 'DW_OP_constu',
               'DW_OP_plus_uconst', 'DW_OP_piece', 'DW_OP_regx', 'DW_OP_addrx',
               'DW_OP_GNU_parameter_ref'}


# The attributes whose values the reader reads as locations.
_LOC_ATTRS = {'DW_AT_location', 'DW_AT_string_length', 'DW_AT_return_addr',
              'DW_AT_data_member_location', 'DW_AT_frame_base', 'DW_AT_segment',
              'DW_AT_static_link', 'DW_AT_use_location', 'DW_AT_vtable_elem_location'}


def _ops_text(parser, expr):
    parts = []
    for op in parser.parse_expr(expr):
        name = op.op_name
        args = op.args
        if name in _BLOCK:
            parts.append(name + '(blk)')
        elif len(args) >= 2:
            parts.append('%s(%d,%d)' % (name, args[0], args[1]))
        elif len(args) == 1 and (args[0] != 0 or name in _SIGNED_A or name in _ALWAYS_ARG):
            parts.append('%s(%d)' % (name, args[0]))
        else:
            parts.append(name)
    return ' '.join(parts)


def py_loc(path):
    from elftools.dwarf.locationlists import (LocationParser, LocationExpr, LocationEntry,
                                              BaseAddressEntry)
    from elftools.dwarf.ranges import RangeEntry, BaseAddressEntry as RangeBase
    from elftools.dwarf.dwarf_expr import DWARFExprParser
    out = []
    with open(path, 'rb') as f:
        elf = ELFFile(f)
        dwarf = elf.get_dwarf_info()
        locparser = LocationParser(dwarf.location_lists())
        ranges = dwarf.range_lists()
        for cu in dwarf.iter_CUs():
            ver = cu['version']
            exprparser = DWARFExprParser(cu.structs)
            top = cu.get_top_DIE()
            low = top.attributes.get('DW_AT_low_pc')
            cu_base = low.value if low is not None else 0
            for die in cu.iter_DIEs():
                for name, attr in die.attributes.items():
                    if name == 'DW_AT_ranges':
                        rl = ranges.get_range_list_at_offset(attr.value, cu=cu)
                        out.append('RNG 0x%x' % die.offset)
                        base = cu_base
                        for e in rl:
                            if isinstance(e, RangeBase):
                                base = e.base_address
                            elif e.is_absolute:
                                out.append('  [0x%x,0x%x)' % (e.begin_offset, e.end_offset))
                            else:
                                out.append('  [0x%x,0x%x)' % (base + e.begin_offset, base + e.end_offset))
                        continue
                    if name not in _LOC_ATTRS or not LocationParser.attribute_has_location(attr, ver):
                        continue
                    loc = locparser.parse_from_attribute(attr, ver, die)
                    if isinstance(loc, LocationExpr):
                        if loc.loc_expr:
                            out.append('EXPR 0x%x 0x%x %s' % (die.offset, code_of(ENUM_DW_AT, name),
                                                             _ops_text(exprparser, loc.loc_expr)))
                        continue
                    out.append('LOC 0x%x 0x%x' % (die.offset, code_of(ENUM_DW_AT, name)))
                    base = cu_base
                    for e in loc:
                        if isinstance(e, BaseAddressEntry):
                            base = e.base_address
                        elif isinstance(e, LocationEntry):
                            lo, hi = e.begin_offset, e.end_offset
                            if not e.is_absolute:
                                lo, hi = lo + base, hi + base
                            out.append('  [0x%x,0x%x) %s' % (lo, hi, _ops_text(exprparser, e.loc_expr)))
    return out


def py_frames(path):
    from elftools.dwarf.callframe import FDE, RegisterRule
    out = []
    with open(path, 'rb') as f:
        elf = ELFFile(f)
        dwarf = elf.get_dwarf_info()
        if not dwarf.has_CFI():
            return out
        for e in dwarf.CFI_entries():
            if not isinstance(e, FDE):
                continue
            lo = e.header['initial_location']
            hi = lo + e.header['address_range']
            out.append('FDE 0x%x [0x%x,0x%x) cie 0x%x' % (e.offset, lo, hi, e.header['CIE_pointer']))
            rows = {}
            order = []
            for row in e.get_decoded().table:
                if row['pc'] >= hi:
                    continue
                if row['pc'] not in rows:
                    order.append(row['pc'])
                rows[row['pc']] = row
            last = None
            for pc in order:
                row = rows[pc]
                cfa = row['cfa']
                text = 'cfa expr' if cfa.expr is not None else 'cfa r%d%+d' % (cfa.reg, cfa.offset)
                for reg in sorted(k for k in row if isinstance(k, int)):
                    rule = row[reg]
                    t = rule.type
                    if t == RegisterRule.OFFSET:
                        text += ' r%d=c%+d' % (reg, rule.arg)
                    elif t == RegisterRule.VAL_OFFSET:
                        text += ' r%d=v%+d' % (reg, rule.arg)
                    elif t == RegisterRule.REGISTER:
                        text += ' r%d=r%d' % (reg, rule.arg)
                    elif t == RegisterRule.EXPRESSION:
                        text += ' r%d=e' % reg
                    elif t == RegisterRule.VAL_EXPRESSION:
                        text += ' r%d=ve' % reg
                    elif t == RegisterRule.UNDEFINED:
                        text += ' r%d=u' % reg
                out.append('  ROW 0x%x %s' % (pc, text))
    return out


# ---- readelf views ----

_RE_CIE = re.compile(r'^([0-9a-f]+) [0-9a-f]+ [0-9a-f]+ CIE .* ra=(\d+)')
_RE_FDE = re.compile(r'^([0-9a-f]+) [0-9a-f]+ ([0-9a-f]+) FDE cie=([0-9a-f]+) pc=([0-9a-f]+)\.\.([0-9a-f]+)')


def _readelf_rule(reg, v):
    if v in ('u', 's'):
        return ''  # readelf shows initial rules as 'u' too; the dump leaves both out
    if v.startswith('c'):
        return ' r%d=c%+d' % (reg, int(v[1:]))
    if v.startswith('v'):
        return ' r%d=v%+d' % (reg, int(v[1:]))
    if v.startswith('r'):
        return ' r%d=%s' % (reg, v)
    if v == 'exp':
        return ' r%d=e' % reg
    if v == 'vexp':
        return ' r%d=ve' % reg
    return ' r%d=?%s' % (reg, v)


def readelf_frames(path):
    text = subprocess.run(['readelf', '--debug-dump=frames-interp', path], check=True,
                          capture_output=True, text=True).stdout
    out = []
    cie_rows = {}
    cie_ra = {}
    cur = None      # ('cie', offset) or ('fde', lo)
    cols = []
    ra = 14
    fde_has_rows = False
    fde_lo = 0
    fde_cie = None

    def close_fde():
        if cur is not None and cur[0] == 'fde' and not fde_has_rows and fde_cie in cie_rows:
            out.append('  ROW 0x%x %s' % (fde_lo, cie_rows[fde_cie]))

    for raw in text.splitlines():
        m = _RE_CIE.match(raw)
        if m:
            close_fde()
            cur = ('cie', int(m.group(1), 16))
            cie_ra[cur[1]] = int(m.group(2))
            continue
        m = _RE_FDE.match(raw)
        if m:
            close_fde()
            fde_lo = int(m.group(4), 16)
            fde_cie = int(m.group(3), 16)
            cur = ('fde', fde_lo)
            ra = cie_ra.get(fde_cie, 14)
            fde_has_rows = False
            out.append('FDE 0x%x [0x%x,0x%x) cie 0x%x' % (int(m.group(1), 16), fde_lo,
                                                        int(m.group(5), 16), fde_cie))
            continue
        parts = raw.split()
        if not parts or cur is None:
            continue
        if parts[0] == 'LOC':
            cols = parts[2:]
            continue
        if re.match(r'^[0-9a-f]{8,16}$', parts[0]) and len(parts) >= 2:
            cfa = parts[1]
            m2 = re.match(r'^r(\d+)([+-]\d+)$', cfa)
            text_row = ('cfa r%d%+d' % (int(m2.group(1)), int(m2.group(2)))) if m2 else 'cfa expr'
            regs = []
            for name, v in zip(cols, parts[2:]):
                reg = ra if name == 'ra' else int(name[1:])
                regs.append((reg, v))
            for reg, v in sorted(regs):
                text_row += _readelf_rule(reg, v)
            if cur[0] == 'cie':
                cie_rows[cur[1]] = text_row
            else:
                fde_has_rows = True
                out.append('  ROW 0x%x %s' % (int(parts[0], 16), text_row))
    close_fde()
    return out


def readelf_macro(path):
    text = subprocess.run(['readelf', '--debug-dump=macro', path], check=True,
                          capture_output=True, text=True).stdout
    out = []
    for raw in text.splitlines():
        if raw.strip().startswith('Offset:') and 'into' not in raw:
            out.append('SET')
            continue
        m = re.match(r'^\s*DW_MACRO_(\w+)(?: - (.*))?$', raw)
        if not m:
            continue
        kind, rest = m.group(1), m.group(2) or ''
        if kind.startswith('define') or kind.startswith('undef'):
            m2 = re.match(r'lineno ?: (\d+) macro ?: (.*)$', rest)
            out.append('%s %s %s' % ('DEF' if kind.startswith('define') else 'UNDEF', m2.group(1),
                                     quote(m2.group(2))))
        elif kind == 'start_file':
            m2 = re.match(r'lineno: (\d+) filenum: (\d+)', rest)
            out.append('START %s %s' % (m2.group(1), m2.group(2)))
        elif kind == 'end_file':
            out.append('END')
        elif kind.startswith('import'):
            m2 = re.search(r'0x([0-9a-f]+)', rest)
            out.append('IMPORT 0x%x' % int(m2.group(1), 16))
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


_RE_MAC = re.compile(r'^\s*(DW_MACRO\w*|DW_MACINFO\w*)(?: - (.*))?$')


def llvm_macro(path):
    text = subprocess.run(['llvm-dwarfdump-14', '--debug-macro', path], check=True,
                          capture_output=True, text=True).stdout
    out = []
    for raw in text.splitlines():
        if re.match(r'^0x[0-9a-f]+:\s*$', raw):
            out.append('SET')
            continue
        m = _RE_MAC.match(raw)
        if not m:
            continue
        kind = m.group(1).split('_', 2)[2]
        rest = m.group(2) or ''
        if kind in ('define', 'define_strp', 'define_strx', 'define_sup', 'undef', 'undef_strp',
                    'undef_strx', 'undef_sup'):
            m2 = re.match(r'lineno: (\d+) macro: (.*)$', rest)
            out.append('%s %s %s' % ('DEF' if kind.startswith('define') else 'UNDEF', m2.group(1),
                                     quote(m2.group(2))))
        elif kind == 'start_file':
            m2 = re.match(r'lineno: (\d+) filenum: (\d+)', rest)
            out.append('START %s %s' % (m2.group(1), m2.group(2)))
        elif kind == 'end_file':
            out.append('END')
        elif kind in ('import', 'import_sup'):
            m2 = re.search(r'0x([0-9a-f]+)', rest)
            out.append('IMPORT 0x%x' % int(m2.group(1), 16))
    return out


def _last_quoted(line):
    m = re.search(r'"((?:[^"\\]|\\.)*)"\s*$', line)
    return m.group(1) if m else None


def llvm_lines(path):
    # Which unit owns which table, and its compilation directory, from pyelftools.
    owners = []
    with open(path, 'rb') as f:
        dwarf = ELFFile(f).get_dwarf_info()
        for cu in dwarf.iter_CUs():
            top = cu.get_top_DIE()
            sl = top.attributes.get('DW_AT_stmt_list')
            comp = top.attributes.get('DW_AT_comp_dir')
            owners.append((cu.cu_offset, sl.value if sl is not None else None,
                           _text(comp.value) if comp is not None else None))
    text = subprocess.run(['llvm-dwarfdump-14', '--debug-line', path], check=True,
                          capture_output=True, text=True).stdout
    tables = {}
    cur = None
    for raw in text.splitlines():
        m = re.match(r'^debug_line\[0x([0-9a-f]+)\]', raw)
        if m:
            cur = {'version': 0, 'dirs': {}, 'files': [], 'rows': []}
            tables[int(m.group(1), 16)] = cur
            continue
        if cur is None:
            continue
        m = re.match(r'^\s+version: (\d+)', raw)
        if m:
            cur['version'] = int(m.group(1))
            continue
        m = re.match(r'^include_directories\[\s*(\d+)\] = ', raw)
        if m:
            cur['dirs'][int(m.group(1))] = _last_quoted(raw)
            continue
        if raw.startswith('file_names['):
            cur['files'].append([None, 0])
            continue
        m = re.match(r'^\s+name: ', raw)
        if m and cur['files']:
            cur['files'][-1][0] = _last_quoted(raw)
            continue
        m = re.match(r'^\s+dir_index: (\d+)', raw)
        if m and cur['files']:
            cur['files'][-1][1] = int(m.group(1))
            continue
        m = re.match(r'^0x([0-9a-f]{16})\s+(\d+)\s+(\d+)\s+(\d+)\s+\d+\s+\d+\s*(.*)$', raw)
        if m:
            flags = m.group(5).split()
            if 'end_sequence' in flags:
                continue
            cur['rows'].append('ROW 0x%x file %d line %d col %d stmt %d' % (
                int(m.group(1), 16), int(m.group(4)), int(m.group(2)), int(m.group(3)),
                1 if 'is_stmt' in flags else 0))
    out = []
    for cu_off, stmt, comp in owners:
        out.append('UNIT 0x%x' % cu_off)
        t = tables.get(stmt)
        if t is None:
            continue
        for name, idx in t['files']:
            full = None
            if _is_relative(name):
                if t['version'] >= 5:
                    d = t['dirs'].get(idx)
                    d0 = t['dirs'].get(0) if idx != 0 and _is_relative(d) else None
                    if d or d0:
                        full = _join(d0, d, name)
                else:
                    d = t['dirs'].get(idx) if idx >= 1 else None
                    base = None if (d is not None and not _is_relative(d)) else comp
                    if base is not None or d is not None:
                        full = _join(base, d, name)
            out.append('FILE ' + quote(full if full is not None else name))
        out.extend(t['rows'])
    return out


LITTLE = [True]

ORACLES = {
    ('pyelftools', 'info'): py_info,
    ('pyelftools', 'lines'): py_lines,
    ('pyelftools', 'loc'): py_loc,
    ('pyelftools', 'frames'): py_frames,
    ('llvm', 'dies'): llvm_dies,
    ('llvm', 'macro'): llvm_macro,
    ('llvm', 'lines'): llvm_lines,
    ('readelf', 'frames'): readelf_frames,
    ('readelf', 'macro'): readelf_macro,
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
