#!/usr/bin/env python3
"""A second model of the batch folds, for reference vectors.

Writes tests/bop/fold_vectors.txt: random batches of string, integer,
BIGINT, DOUBLE and date-time columns, with and without a row selector and
with and without null rows, and the folds this model computes for them.
Deterministic (fixed seed). Usage: python3 tools/foldref/foldref.py [out]

File format, one record a line:
  batch <fold> <element size> <all_not_null> <rows>
  row <state> <hex bytes> [<blank count>]   (strings: the stored bytes)
  sel - | sel <row> <row> ...
  out <hash> <hash> ...   (decimal)
"""
import random
import struct
import sys

M = 0xFFFFFFFF
PRIME = 16777619
FNV_NULL = 0xFFFFE8F3


def up(b):
    return b - 0x20 if b >= 0x61 else b


def sb(b):
    return b - 256 if b >= 128 else b


def trim(s):
    while s and s[-1] == 0x20:
        s = s[:-1]
    return s


def mix(h, b, j):
    return (h ^ (((h << 8) & M) + b * ((h & 63) + 4 + 3 * j))) & M


def sampled(s, fold_byte):
    n = len(s)
    stride = n // 64
    q = (n % 64) // stride
    pairs = 32 + q // 2
    mid = n // 2
    seq = []
    for k in range(pairs):
        seq.append(s[mid - 1 - k * stride])
        seq.append(s[mid + k * stride])
    h = 1
    for j, b in enumerate(seq):
        h = mix(h, fold_byte(b), j)
    return h


def C(s):
    n = len(s)
    if n == 0:
        return 1
    if n == 2:
        return s[0] | s[1] << 8
    if n > 64:
        return sampled(s, sb)
    h = 1
    for j, b in enumerate(s):
        h = mix(h, sb(b), j)
    return h


def CI(s):
    n = len(s)
    if n == 0:
        return 1
    if n == 1:
        return up(s[0])
    if n == 2:
        return up(s[0]) | up(s[1]) << 8
    if n > 64:
        return sampled(s, up)
    h = 1
    for j, b in enumerate(s):
        h = mix(h, up(b), j)
    return h


def fnv(s, f=lambda b: b):
    h = 0
    for b in s:
        h = ((h ^ f(b)) * PRIME) & M
    return h


def F(s):
    if len(s) == 0:
        return 0
    if len(s) == 1:
        return s[0]
    m = trim(s)
    if not m:
        return 0
    if len(m) == 2:
        return m[0] | m[1] << 8
    return fnv(m)


def FI(s):
    m = trim(s)
    if not m:
        return 0
    if len(m) == 1:
        return up(m[0])
    if len(m) == 2:
        return up(m[0]) | up(m[1]) << 8
    return fnv(m, up)


def rule_a(s, t):
    if not s:
        return 0
    if len(s) == 1:
        return s[0]
    return C(trim(s))


def rule_b(s, t):
    return 0 if not s else CI(trim(s))


def with_blank(plain, image_rule):
    def rule(s, t):
        if t == 0:
            return plain(s, t)
        if not s:
            return 0
        return image_rule(s + b" " * t)
    return rule


def g_image(img):
    return img[0] | img[1] << 8 if len(img) == 2 else fnv(img)


def h_image(img):
    return up(img[0]) | up(img[1]) << 8 if len(img) == 2 else fnv(img, up)


STRING_FOLDS = {
    "bfd_varlen_cs": (rule_a, 0),
    "bfd_varlen_ncs": (rule_b, 0),
    "bfd_varlen_cs_fnv1a": (lambda s, t: F(s), 0),
    "bfd_varlen_ncs_fnv1a": (lambda s, t: FI(s), 0),
    "bfd_varlen_with_blank_cs": (with_blank(rule_a, C), FNV_NULL),
    "bfd_varlen_with_blank_ncs": (with_blank(rule_b, CI), FNV_NULL),
    "bfd_varlen_cs_with_blank_fnv1a": (with_blank(lambda s, t: F(s), g_image), FNV_NULL),
    "bfd_varlen_ncs_with_blank_fnv1a": (with_blank(lambda s, t: FI(s), h_image), FNV_NULL),
}


def u32(b, o=0):
    return struct.unpack_from("<I", b, o)[0]


def u64(b):
    return struct.unpack_from("<Q", b)[0]


def dbl(b, lpq):
    bits = struct.unpack_from("<Q", b)[0]
    if bits & 0x7FFFFFFFFFFFFFFF == 0:
        return 0
    lo, hi = bits & M, bits >> 32
    return (((lo >> 16) if lpq else lo) + hi) & M


def date_fold(b):
    y, mo, d = struct.unpack_from("<hBB", b)
    return (d | d << 17 | mo << 22 | (y & 7) << 26) & M


def datetime_fold(b):
    y, mo, d, hh, mi, ss, ns0 = struct.unpack_from("<hBBBBBB", b)
    return (mi << 6 | (ss + d) | hh << 12 | d << 17 | mo << 22 | (y & 7) << 26 |
            (ns0 & 7) << 29) & M


# fold: (element size, hash of the element bytes, null fold)
FIXED_FOLDS = {
    "bfd_l4": (4, u32, 0),
    "bfd_ge4": (4, u32, 0),
    "bfd_int64": (8, u32, 0),
    "bfd_double": (8, lambda b: dbl(b, False), 0),
    "bfd_double_lpq": (8, lambda b: dbl(b, True), 0),
    "bfd_date": (13, date_fold, 0),
    "bfd_datetime": (13, datetime_fold, 0),
    "bfd_time": (13, lambda b: u32(b, 4), 0),
    "bfd_l4_fnv1a": (4, lambda b: F(b[:4]), FNV_NULL),
    "bfd_int64_fnv1a": (8, lambda b: F(b[:8]), FNV_NULL),
    "bfd_double_fnv1a": (8, lambda b: 0 if u64(b) & 0x7FFFFFFFFFFFFFFF == 0 else F(b[:8]),
                         FNV_NULL),
    "bfd_date_fnv1a": (13, lambda b: F(b[:4]), FNV_NULL),
}


def rand_str(rng):
    kind = rng.random()
    if kind < 0.15:
        n = 0
    elif kind < 0.6:
        n = rng.randint(1, 12)
    elif kind < 0.9:
        n = rng.randint(13, 70)
    else:
        n = rng.randint(100, 300)
    alphabet = [0x20, 0x20, 0x41, 0x61, 0x7B, 0x5B, 0x00, 0x80, 0xE9, 0xFF]
    s = bytes(rng.choice(alphabet) if rng.random() < 0.4 else rng.randint(0, 255)
              for _ in range(n))
    if n and rng.random() < 0.3:
        s = s + b" " * rng.randint(1, 3)
    t = rng.choice([0, 0, 0, 1, 2, 7])
    return s, t


def rand_fixed(rng, size):
    if size == 13:
        y = rng.randint(1, 9999)
        ns = rng.randint(0, 999999999)
        return struct.pack("<hBBBBB", y, rng.randint(1, 12), rng.randint(1, 31),
                           rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59)) + \
            struct.pack("<I", ns)[:3] + struct.pack("<h", 0) + struct.pack("<I", ns)[3:]
    if size == 8 and rng.random() < 0.5:
        return struct.pack("<d", rng.choice([0.0, -0.0, 1.0, 0.1, -2.5, 1e300,
                                             rng.uniform(-1e6, 1e6)]))
    b = bytes(rng.choice([0x20, 0, 0xFF]) if rng.random() < 0.3 else rng.randint(0, 255)
              for _ in range(size))
    return b


def layout(rng, rows):
    ann = rng.random() < 0.4
    states = [1 if ann or rng.random() < 0.7 else rng.choice([0, 8, 2, 3, 5, 6])
              for _ in range(rows)]
    sel = None
    r = rng.random()
    if r < 0.4:
        sel = [rng.randrange(rows) for _ in range(rng.randint(1, rows * 2))]
    elif r < 0.5:
        sel = [rng.randrange(rows)] * rng.randint(2, 9)
    return ann, states, sel


def emit(out, fold, size, ann, states, cells, sel, hashes):
    out.append(f"batch {fold} {size} {int(ann)} {len(states)}")
    for st, c in zip(states, cells):
        if isinstance(c, tuple):
            out.append(f"row {st} {c[0].hex() or '-'} {c[1]}")
        else:
            out.append(f"row {st} {c.hex()}")
    out.append("sel -" if sel is None else "sel " + " ".join(map(str, sel)))
    out.append("out " + " ".join(map(str, hashes)))


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "tests/bop/fold_vectors.txt"
    rng = random.Random(20261227)
    out = ["# Generated by tools/foldref/foldref.py; do not edit."]
    for fold, (rule, null) in STRING_FOLDS.items():
        for _ in range(12):
            rows = rng.randint(1, 24)
            ann, states, sel = layout(rng, rows)
            cells = [rand_str(rng) for _ in range(rows)]
            chosen = sel if sel is not None else range(rows)
            hashes = [rule(*cells[r]) if ann or states[r] == 1 else null for r in chosen]
            emit(out, fold, 16, ann, states, cells, sel, hashes)
    for fold, (size, h, null) in FIXED_FOLDS.items():
        for _ in range(8):
            rows = rng.randint(1, 40)
            ann, states, sel = layout(rng, rows)
            cells = [rand_fixed(rng, size) for _ in range(rows)]
            chosen = sel if sel is not None else range(rows)
            hashes = [h(cells[r]) if ann or states[r] == 1 else null for r in chosen]
            emit(out, fold, size, ann, states, cells, sel, hashes)
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
