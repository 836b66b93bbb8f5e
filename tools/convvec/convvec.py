#!/usr/bin/env python3
"""Writes the reference vectors of the numeric fetch conversions: decimals,
texts and doubles into the C integer types, BIT, FLOAT and DOUBLE, computed
with Python's exact integers and decimal module from a fixed seed.

Each line: kind, C target, input, expected code, expected value, separated
by tabs. Kinds: dec (a stored decimal, given as its text), chr (text padded with blanks, read
with '.' as decimal character), dbl (a DOUBLE, given by repr). Values are
integers for the integer targets and the repr of the double for FLOAT
(the float widened) and DOUBLE; '-' when the code is an error.

With --numeric it writes the vectors of the fetches into the NUMERIC
structure instead (tests/zql_conv/vectors/numeric.tsv, its own seed): kind,
input, expected code, precision, scale, sign and magnitude (decimal); '-'
for the fields of an error.

Usage: convvec.py [--numeric] [output path]   (default: the file of the
mode under tests/zql_conv/vectors; '-' writes to standard output)
"""
import decimal
import math
import os
import random
import struct
import sys

SEED = 20240611
N_DEC = 300
N_CHR = 300
N_DBL = 300

OK, LOST_SCALE = 70000, 70005
OUT_OF_RANGE, CONVERT_FAILURE, INVALID_STR = -70012, -70013, -70011

INT_TARGETS = {
    'SSHORT': (-2**15, 2**15 - 1),
    'USHORT': (0, 2**16 - 1),
    'SLONG': (-2**31, 2**31 - 1),
    'ULONG': (0, 2**32 - 1),
    'STINYINT': (-128, 127),
    'UTINYINT': (0, 255),
    'SBIGINT': (-2**63, 2**63 - 1),
    'UBIGINT': (0, 2**64 - 1),
    'BIT': None,
}
FLT_MIN_NORMAL = 1.1754943508222875e-38
FLT_MAX = 3.4028234663852886e38

ctx = decimal.Context(prec=200, rounding=decimal.ROUND_HALF_UP)


def round_half_up(d):
    return int(d.quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_UP, context=ctx))


def to_float(x):
    return struct.unpack('<f', struct.pack('<f', x))[0]


def single_range_ok(x):
    a = abs(x)
    return not (x != 0 and (a < FLT_MIN_NORMAL or a > FLT_MAX))


def fmt_real(x):
    return repr(x)


def dec_rows(text):
    d = decimal.Decimal(text)
    rows = []
    for tgt, rng in INT_TARGETS.items():
        if tgt == 'UBIGINT':
            if d < 0:
                rows.append((tgt, CONVERT_FAILURE, '-'))
                continue
            v = round_half_up(d)
            rows.append((tgt, OK, str(v)) if v <= 2**64 - 1 else (tgt, CONVERT_FAILURE, '-'))
            continue
        v = round_half_up(d)
        if not -2**63 <= v <= 2**63 - 1:
            rows.append((tgt, CONVERT_FAILURE, '-'))
        elif rng is None:
            rows.append((tgt, OK, str(int(v != 0))))
        elif rng[0] <= v <= rng[1]:
            rows.append((tgt, OK, str(v)))
        else:
            rows.append((tgt, OUT_OF_RANGE, '-'))
    x = float(d)
    rows.append(('FLOAT', OK, fmt_real(to_float(x))) if single_range_ok(x)
                else ('FLOAT', OUT_OF_RANGE, '-'))
    rows.append(('DOUBLE', OK, fmt_real(x)))
    return rows


def chr_rows(text):
    t = text.strip(' \t')
    d = decimal.Decimal(t)
    rows = []
    v = round_half_up(d)
    for tgt, rng in INT_TARGETS.items():
        if not -2**63 <= v <= 2**63 - 1:
            rows.append((tgt, INVALID_STR, '-'))
        elif rng is None:
            rows.append((tgt, OK, str(int(v != 0))))
        elif rng[0] <= v <= rng[1]:
            rows.append((tgt, OK, str(v)))
        else:
            rows.append((tgt, OUT_OF_RANGE, '-'))
    x = float(t)
    rows.append(('FLOAT', OK, fmt_real(to_float(x)) if abs(x) <= FLT_MAX or math.isinf(x)
                 else fmt_real(math.copysign(math.inf, x))))
    rows.append(('DOUBLE', OK, fmt_real(x)))
    return rows


def dbl_rows(x):
    rows = []
    for tgt, rng in INT_TARGETS.items():
        if rng is None:
            rows.append((tgt, OK, str(int(x != 0))))
            continue
        if math.isnan(x) or math.isinf(x):
            rows.append((tgt, OUT_OF_RANGE, '-'))
            continue
        if tgt in ('STINYINT', 'UTINYINT'):
            if not -2147483649.0 < x < 2147483648.0:
                rows.append((tgt, OUT_OF_RANGE, '-'))
                continue
            v = math.trunc(x)
            rows.append((tgt, LOST_SCALE, str(v)) if rng[0] <= v <= rng[1]
                        else (tgt, OUT_OF_RANGE, '-'))
            continue
        # The value itself in the closed range; 2^63 and 2^64 are the first
        # doubles past the 64-bit ranges.
        lo, hi = rng
        ok = x >= lo and (x < hi + 1 if tgt in ('SBIGINT', 'UBIGINT') else x <= hi)
        rows.append((tgt, LOST_SCALE, str(math.trunc(x))) if ok else (tgt, OUT_OF_RANGE, '-'))
    if math.isnan(x):
        rows.append(('FLOAT', OK, 'nan'))
    elif single_range_ok(x):
        rows.append(('FLOAT', OK, fmt_real(to_float(x))))
    else:
        rows.append(('FLOAT', OUT_OF_RANGE, '-'))
    rows.append(('DOUBLE', OK, fmt_real(x)))
    return rows


def rand_digits(rng, n):
    return ''.join(rng.choice('0123456789') for _ in range(n)).lstrip('0') or '0'


def gen_dec(rng):
    sign = rng.choice(['', '-'])
    kind = rng.random()
    if kind < 0.3:  # near a boundary, with a half
        b = rng.choice([127, 128, 255, 256, 32767, 32768, 65535, 65536, 2**31 - 1, 2**31,
                        2**32 - 1, 2**32, 2**63 - 1, 2**63, 2**64 - 1, 2**64])
        frac = rng.choice(['', '.5', '.49', '.4', '.51', '.0001'])
        return '%s%d%s' % (sign, b + rng.choice([-1, 0, 1]), frac)
    ip = rand_digits(rng, rng.randint(0, 22))
    fp = rand_digits(rng, rng.randint(0, 12)).rjust(rng.randint(0, 12), '0')
    text = sign + ip + ('.' + fp if fp.strip('0') else '')
    if kind > 0.9:  # large or tiny magnitudes
        text = sign + rand_digits(rng, rng.randint(1, 15)) + 'E' + str(rng.randint(-60, 60))
        text = str(decimal.Decimal(text).normalize(ctx))
    return text


def gen_chr(rng):
    sign = rng.choice(['', '-', '+'])
    ip = rand_digits(rng, rng.randint(1, 20))
    fp = ''.join(rng.choice('0123456789') for _ in range(rng.randint(0, 6)))
    text = sign + ip + ('.' + fp if fp else '')
    if rng.random() < 0.15:
        text = sign + rand_digits(rng, rng.randint(1, 4)) + 'e' + str(rng.randint(0, 12))
    pad = lambda: rng.choice(['', ' ', '  '])
    return pad() + text + pad()


def gen_dbl(rng):
    k = rng.random()
    if k < 0.05:
        return rng.choice([math.inf, -math.inf, math.nan, -0.0, 0.0])
    if k < 0.4:
        b = rng.choice([127, 128, 255, 256, 32767, 32768, 65535, 65536, 2**31, 2**32, 2**63,
                        2**64, 2**24, 2**53])
        return rng.choice([-1, 1]) * (b + rng.choice([-1.0, -0.5, -0.9, 0.0, 0.5, 0.9]))
    if k < 0.55:
        return rng.choice([-1, 1]) * math.ldexp(rng.random() + 0.5, rng.randint(-140, 140))
    return rng.choice([-1, 1]) * rng.random() * 10 ** rng.randint(0, 21)


# ---- the NUMERIC structure ----

SEED_NUMERIC = 20240612
N_NUMERIC = 400
NUM_FAIL = (CONVERT_FAILURE, '-', '-', '-', '-')


def numeric_dec(text):
    # A decimal keeps its own precision and scale; more than 38 digits fail.
    d = decimal.Decimal(text)
    if d == 0:
        return (OK, 1, 0, 1, 0)
    sign, digits, exp = d.normalize(ctx).as_tuple()
    rscale = max(0, -exp)
    int_digits = max(0, len(digits) + exp)
    ndigits = int_digits + rscale
    if ndigits > 38:
        return NUM_FAIL
    prec = rscale + 1 if ndigits == rscale else ndigits
    mag = int(d.copy_abs().scaleb(rscale, ctx))
    return (OK, prec, rscale, 0 if sign else 1, mag)


def numeric_int_text(text):
    # Read at precision 38 and scale 0: the integer part, truncated.
    t = text.strip(' \t\n\r\a')
    sign = 1
    if t[:1] in '+-' and t:
        sign = 0 if t[0] == '-' else 1
        t = t[1:]
    ip, _, _ = t.partition('.')
    if not t or not all(c in '0123456789' for c in ip) or (ip == '' and not t[1:2].isdigit()):
        return NUM_FAIL
    if len(ip.lstrip('0')) > 38:
        return NUM_FAIL
    return (OK, 38, 0, sign, int(ip or '0'))


def numeric_dbl(x):
    # The integer part of the value at 15 significant digits, never an
    # exponent form.
    if math.isinf(x) or math.isnan(x):
        return NUM_FAIL
    m, _, e = ('%.14e' % x).partition('e')
    sign = 0 if m.startswith('-') else 1
    digits = m.lstrip('-').replace('.', '')
    e = int(e)
    if e < 0:
        return (OK, 38, 0, sign, 0)
    if e + 1 > 38:
        return NUM_FAIL
    return (OK, 38, 0, sign, int(digits[:e + 1].ljust(e + 1, '0')))


def numeric_lines():
    rng = random.Random(SEED_NUMERIC)
    lines = ['# Generated by tools/convvec/convvec.py --numeric (seed %d); do not edit.' %
             SEED_NUMERIC]
    for kind, gen, rule, show in (('dec', gen_dec, numeric_dec, str),
                                  ('chr', gen_chr, numeric_int_text, str),
                                  ('dbl', gen_dbl, numeric_dbl, repr)):
        for _ in range(N_NUMERIC):
            v = gen(rng)
            lines.append('\t'.join([kind, show(v)] + [str(f) for f in rule(v)]))
    return lines


def main():
    import convvec_c2d  # application values into database values: convvec.py --c2d [path]
    args = sys.argv[1:]
    if args[:1] == ['--c2d']:
        return convvec_c2d.main(args[1:])
    if not args:  # no argument: every committed file
        convvec_c2d.main([])
        write(os.path.join(os.path.dirname(__file__), '..', '..', 'tests', 'zql_conv', 'vectors',
                           'numeric.tsv'), numeric_lines())
    numeric = bool(args) and args[0] == '--numeric'
    if numeric:
        args = args[1:]
    out = args[0] if args else os.path.join(
        os.path.dirname(__file__), '..', '..', 'tests', 'zql_conv', 'vectors',
        'numeric.tsv' if numeric else 'num.tsv')
    if numeric:
        return write(out, numeric_lines())
    rng = random.Random(SEED)
    lines = ['# Generated by tools/convvec/convvec.py (seed %d); do not edit.' % SEED]
    for _ in range(N_DEC):
        text = gen_dec(rng)
        lines += ['dec\t%s\t%s\t%d\t%s' % (t, text, c, v) for t, c, v in dec_rows(text)]
    for _ in range(N_CHR):
        text = gen_chr(rng)
        lines += ['chr\t%s\t%s\t%d\t%s' % (t, text, c, v) for t, c, v in chr_rows(text)]
    for _ in range(N_DBL):
        x = gen_dbl(rng)
        lines += ['dbl\t%s\t%s\t%d\t%s' % (t, repr(x), c, v) for t, c, v in dbl_rows(x)]
    write(out, lines)


def write(out, lines):
    data = '\n'.join(lines) + '\n'
    if out == '-':
        sys.stdout.write(data)
    else:
        with open(out, 'w') as f:
            f.write(data)


if __name__ == '__main__':
    main()
