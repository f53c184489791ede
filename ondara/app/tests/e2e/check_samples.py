# Checks an exported CSV and ORAW pair of a VSR run of the sampling firmware:
# every row has a field under every header, the firmware's relations hold
# (within one tick of skew) on every row, paused ones too, the ORAW file
# decodes to the same samples, and numbers use '.'. Prints "ok <rows>" or the first fault.
import csv
import struct
import sys

csv_path, raw_path, period = sys.argv[1], sys.argv[2], int(sys.argv[3])
rows = list(csv.reader(open(csv_path, newline=''), delimiter=';'))
head, body = rows[0], rows[1:]
assert head[:1] == ['Timestamp'], head
for r in body:
    assert len(r) == len(head), ('fields', r)
col = {name: i for i, name in enumerate(head)}
prev_c, prev_t = -1, None
for r in body:
    # A paused record repeats the values of the one before it, so the
    # relations hold on every row; a row of zeros breaks them.
    c = int(r[col['counter']])
    assert c >= prev_c, ('counter decreased', prev_c, c)
    prev_c = c
    t = int(r[0])
    if prev_t is not None:
        assert 0 < t - prev_t <= 3 * period, ('timestamp step', prev_t, t)
    prev_t = t
    skew = lambda a, b: abs(a - b) <= 3 * 1 + 1e-9
    ramp = float(r[col['ramp']])
    assert ',' not in r[col['ramp']], 'decimal comma'
    ok_ramp = any(abs(ramp - 0.5 * ((c + d) % 200)) < 1e-6 for d in (-1, 0, 1))
    assert ok_ramp, ('ramp', c, ramp)
    w = int(r[col['watched']])
    assert w in (3 * (c - 1), 3 * c, 3 * (c + 1)), ('watched', c, w)
    v = int(r[col['sample.value']])
    assert v in (-(c - 1), -c, -(c + 1)), ('sample.value', c, v)
# The ORAW: timestamp, counter u32, ramp f32, watched u32, sample.value i32, saw u32.
d = open(raw_path, 'rb').read()
rs = 4 + 4 + 4 + 4 + 4 + 4
assert len(d) == rs * len(body), ('oraw size', len(d), len(body))
for i, r in enumerate(body):
    t, c, ramp, w, v, saw = struct.unpack_from('<IIfIiI', d, i * rs)
    assert (t, c, w, v, saw) == (int(r[0]), int(r[col['counter']]), int(r[col['watched']]),
                                 int(r[col['sample.value']]), int(r[col['saw']])), i
    assert abs(ramp - float(r[col['ramp']])) < 1e-6
print('ok', len(body))
