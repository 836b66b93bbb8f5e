"""Reference vectors of the application-value conversions: C doubles, 64-bit
integers and text into database TINYINT, SMALLINT, INT, BIGINT, BIT,
BOOLEAN, FLOAT and DOUBLE, and 64-bit integers, text, C DOUBLE and C FLOAT
into DEC(p,s),
computed with Python's exact integers and decimal module from a fixed seed.

Each line: kind, target, input, expected code, expected value, separated by
tabs. Kinds: dbl (a C DOUBLE, given by repr), flt (a C FLOAT, given by the
repr of its value), sb and ub (a C SBIGINT or
UBIGINT), chr (text, read with '.' as decimal character). Targets: the
database types, or DEC(p,s). Values: integers; the repr of the double for
FLOAT (the float widened) and DOUBLE; plain decimal text for DEC; '-' when
the code is an error.

Run through convvec.py: convvec.py --c2d [path]   (default:
tests/zql_conv/vectors/c2d.tsv; '-' writes to standard output)
"""
import decimal
import math
import os
import random
import struct
import sys

SEED = 20240612
N_DBL = 300
N_INT = 300
N_CHR = 300
N_DEC = 400

OK, LOST_SCALE = 70000, 70005
OUT_OF_RANGE, CONVERT_FAILURE, INVALID_STR = -70012, -70013, -70011

INT_TARGETS = {
    'TINYINT': (-128, 127),
    'SMALLINT': (-2**15, 2**15 - 1),
    'INT': (-2**31, 2**31 - 1),
    'BIGINT': (-2**63, 2**63 - 1),
}

ctx = decimal.Context(prec=200, rounding=decimal.ROUND_HALF_UP)


def to_float(x):
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


def dbl_rows(x):
    rows = []
    for tgt, (lo, hi) in INT_TARGETS.items():
        # The source itself in the closed range; 2^63 is the first double
        # past BIGINT.
        if math.isnan(x) or not (lo <= x and (x < 2.0**63 if tgt == 'BIGINT' else x <= hi)):
            rows.append((tgt, OUT_OF_RANGE, '-'))
            continue
        v = math.trunc(x)
        rows.append((tgt, LOST_SCALE if v != x else OK, str(v)))
    rows.append(('BIT', OK, '1' if not math.isfinite(x) or math.trunc(x) != 0 else '0'))
    rows.append(('DOUBLE', OK, repr(x)))
    rows.append(('FLOAT', OK, repr(to_float(x))))
    return rows


def int_rows(v):
    rows = []
    for tgt, (lo, hi) in INT_TARGETS.items():
        rows.append((tgt, OK, str(v)) if lo <= v <= hi else (tgt, OUT_OF_RANGE, '-'))
    rows.append(('BIT', OK, str(int(v != 0))))
    rows.append(('BOOLEAN', OK, str(v)) if v in (0, 1) else ('BOOLEAN', OUT_OF_RANGE, '-'))
    d = float(v)  # correctly rounded, as the C conversion of a 64-bit integer
    rows.append(('DOUBLE', OK, repr(d)))
    rows.append(('FLOAT', OK, repr(to_float(d))))
    return rows


def round_half_up(d):
    return int(d.quantize(decimal.Decimal(1), rounding=decimal.ROUND_HALF_UP, context=ctx))


def chr_rows(text):
    t = text.strip(' \t')
    d = decimal.Decimal(t)
    v = round_half_up(d)
    rows = []
    for tgt, (lo, hi) in INT_TARGETS.items():
        if not -2**63 <= v <= 2**63 - 1:
            rows.append((tgt, INVALID_STR, '-'))  # the reader refuses it
        elif lo <= v <= hi:
            rows.append((tgt, OK, str(v)))
        else:
            rows.append((tgt, OUT_OF_RANGE, '-'))
    rows.append(('BIT', OK, str(int(v != 0))) if -2**63 <= v <= 2**63 - 1
                else ('BIT', INVALID_STR, '-'))
    x = float(t)
    rows.append(('DOUBLE', OK, repr(x)))
    rows.append(('FLOAT', OK, repr(to_float(x))))
    return rows


def plain(d):
    s = format(d, 'f')
    if '.' in s:
        s = s.rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s


def int_digits(d):
    d = abs(d)
    return 0 if d < 1 else len(str(int(d)))


def dec_text_row(text, p, s, code_bad):
    d = decimal.Decimal(text.strip(' '))
    q = d.quantize(decimal.Decimal(1).scaleb(-s), rounding=decimal.ROUND_HALF_UP, context=ctx)
    if int_digits(q) > p - s:
        return (code_bad, '-')
    return (OK, plain(q))


def dec_int_row(v, p, s):
    # The integer builder tests the integer digits only when p - s <= 9.
    if p - s <= 9 and int_digits(decimal.Decimal(v)) > p - s:
        return (CONVERT_FAILURE, '-')
    return (OK, str(v))


def rand_digits(rng, n):
    return ''.join(rng.choice('0123456789') for _ in range(n)).lstrip('0') or '0'


def gen_dbl(rng):
    k = rng.random()
    if k < 0.05:
        return rng.choice([math.inf, -math.inf, math.nan, -0.0, 0.0])
    if k < 0.5:
        b = rng.choice([127, 128, 32767, 32768, 2**31 - 1, 2**31, 2**63, 2**53, 1])
        return rng.choice([-1, 1]) * (b + rng.choice([-1.0, -0.5, -0.9, 0.0, 0.5, 0.9, 0.25]))
    if k < 0.6:
        return rng.choice([-1, 1]) * math.ldexp(rng.random() + 0.5, rng.randint(-140, 140))
    return rng.choice([-1, 1]) * rng.random() * 10 ** rng.randint(0, 20)


def gen_int(rng, unsigned):
    k = rng.random()
    if k < 0.4:
        b = rng.choice([0, 1, 2, 127, 128, 32767, 32768, 2**31 - 1, 2**31, 2**53, 2**63 - 1])
        v = b + rng.choice([-1, 0, 1])
        v = v if unsigned else rng.choice([-1, 1]) * v
    else:
        v = rng.getrandbits(rng.randint(1, 64))
        if not unsigned:
            v -= 2**63 if v >= 2**63 else 0
            v = rng.choice([-1, 1]) * v
    lo, hi = (0, 2**64 - 1) if unsigned else (-2**63, 2**63 - 1)
    return max(lo, min(hi, v))


def gen_chr(rng):
    sign = rng.choice(['', '-', '+'])
    text = sign + rand_digits(rng, rng.randint(1, 20))
    if rng.random() < 0.5:
        text += '.' + ''.join(rng.choice('0123456789') for _ in range(rng.randint(1, 6)))
    if rng.random() < 0.1:
        text = sign + rand_digits(rng, rng.randint(1, 3)) + 'e' + str(rng.randint(0, 10))
    pad = lambda: rng.choice(['', ' ', '  '])
    return pad() + text + pad()


def gen_dec_text(rng, p):
    sign = rng.choice(['', '-'])
    ip = rand_digits(rng, rng.randint(0, min(p + 1, 30)))
    fp = ''.join(rng.choice('0123456789') for _ in range(rng.randint(0, 8)))
    if rng.random() < 0.15:  # a carry into the next digit
        ip, fp = '9' * rng.randint(1, min(p, 12)), '9' * rng.randint(1, 4)
    return sign + ip + ('.' + fp if fp else '')


# ---- C FLOAT and DOUBLE into DEC(p,s) ----
#
# The decimal builders read a double through its text: 15 significant
# digits after the point ("%.15e") when the magnitude is 1e15 or more or
# below 1e-4, else "%.15g"; a float widened to double by "%.8e" (the
# process-wide DOUBLE_TO_DEC_MASK 1). The decimal is then rounded half away
# from zero to the column's scale; more integer digits than p - s is
# -70013, as are NaN, the infinities and magnitudes of 1e126 and more (a
# subnormal is 0). A column without a precision keeps every digit when its
# scale is 0, else rounds to the scale without a test.
DEC_SEED = 20240613
N_DEC_DBL = 400
N_DEC_FLT = 200


def dbl_text(x):
    a = abs(x)
    return ('%.15e' if a >= 1e15 or a < 1e-4 else '%.15g') % x


def dec_real_row(text, p, s):
    if text.lstrip('-') in ('inf', 'nan'):
        return (CONVERT_FAILURE, '-')
    d = decimal.Decimal(text)
    # Beyond the decimal's range: refused when large, 0 when tiny.
    if abs(d) >= decimal.Decimal('1e126'):
        return (CONVERT_FAILURE, '-')
    if abs(d) < decimal.Decimal('1e-200'):
        d = decimal.Decimal(0)
    if p == 0 and s == 0:
        return (OK, plain(d))
    q = d.quantize(decimal.Decimal(1).scaleb(-s), rounding=decimal.ROUND_HALF_UP, context=ctx)
    if p != 0 and int_digits(q) > p - s:
        return (CONVERT_FAILURE, '-')
    return (OK, plain(q))


def gen_dec_real(rng, p, s):
    k = rng.random()
    if k < 0.06:
        return rng.choice([math.inf, -math.inf, math.nan, -0.0, 0.0, 1e-5, 1e15, 5e-324,
                           1.7976931348623157e308])
    sign = rng.choice([-1, 1])
    if k < 0.3:
        # Around the column's largest value: 10^(p-s) less half a unit of
        # the scale and its neighbours.
        top = 10 ** (max(p, 1) - s)
        unit = 10.0 ** -s
        return sign * (top + rng.choice([-1, -0.5, -0.49, -0.51, 0, 0.5]) * unit)
    if k < 0.5:
        # A digit 5 just past the scale: the text, not the binary value,
        # decides the rounding.
        digits = rand_digits(rng, rng.randint(1, 8))
        frac = ''.join(rng.choice('0123456789') for _ in range(s)) + '5'
        return sign * float(digits + '.' + frac)
    if k < 0.7:
        return sign * rng.random() * 10.0 ** rng.randint(-8, 40)
    return sign * math.ldexp(rng.random() + 0.5, rng.randint(-60, 130))


def gen_dec_col(rng):
    p = 0 if rng.random() < 0.1 else rng.randint(1, 38)
    s = rng.randint(0, min(max(p, 8), 10) if p == 0 else min(p, 10))
    return p, s


def dec_real_lines(rng):
    lines = []
    for _ in range(N_DEC_DBL):
        p, s = gen_dec_col(rng)
        x = gen_dec_real(rng, p, s)
        c, v = dec_real_row(dbl_text(x), p, s)
        lines.append('dbl\tDEC(%d,%d)\t%s\t%d\t%s' % (p, s, repr(x), c, v))
    for _ in range(N_DEC_FLT):
        p, s = gen_dec_col(rng)
        f = to_float(gen_dec_real(rng, p, s))
        c, v = dec_real_row('%.8e' % f, p, s)
        lines.append('flt\tDEC(%d,%d)\t%s\t%d\t%s' % (p, s, repr(f), c, v))
    return lines


def main(args):
    out = args[0] if args else os.path.join(os.path.dirname(__file__), '..', '..', 'tests',
                                            'zql_conv', 'vectors', 'c2d.tsv')
    rng = random.Random(SEED)
    lines = ['# Generated by tools/convvec/convvec.py --c2d (seed %d); do not edit.' % SEED]
    for _ in range(N_DBL):
        x = gen_dbl(rng)
        lines += ['dbl\t%s\t%s\t%d\t%s' % (t, repr(x), c, v) for t, c, v in dbl_rows(x)]
    for _ in range(N_INT):
        kind = rng.choice(['sb', 'ub'])
        v = gen_int(rng, kind == 'ub')
        lines += ['%s\t%s\t%d\t%d\t%s' % (kind, t, v, c, r) for t, c, r in int_rows(v)]
    for _ in range(N_CHR):
        text = gen_chr(rng)
        lines += ['chr\t%s\t%s\t%d\t%s' % (t, text, c, v) for t, c, v in chr_rows(text)]
    for _ in range(N_DEC):
        p = rng.randint(1, 38)
        s = rng.randint(0, min(p, 10))
        tgt = 'DEC(%d,%d)' % (p, s)
        if rng.random() < 0.6:
            text = gen_dec_text(rng, p)
            c, v = dec_text_row(text, p, s, INVALID_STR)
            lines.append('chr\t%s\t%s\t%d\t%s' % (tgt, text, c, v))
        else:
            v0 = gen_int(rng, False)
            c, v = dec_int_row(v0, p, s)
            lines.append('sb\t%s\t%d\t%d\t%s' % (tgt, v0, c, v))
    lines += dec_real_lines(random.Random(DEC_SEED))
    data = '\n'.join(lines) + '\n'
    if out == '-':
        sys.stdout.write(data)
    else:
        with open(out, 'w') as f:
            f.write(data)
