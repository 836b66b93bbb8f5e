#!/usr/bin/env python3
"""Expected DEC(p, s) fits for tests/bdta/adjust_dec_ref.inc: the value
rounded half up to s places, refused (overflow) when more than p - s integer
digits remain. Written with Python's decimal module, independent of the C++
code. Run from the repository root; writes the table to stdout."""
from decimal import Decimal, ROUND_HALF_UP, getcontext

getcontext().prec = 60

CASES = [
    ("123.456", 5, 2), ("12345.6", 5, 2), ("999.995", 5, 2), ("999.994", 5, 2),
    ("-123.455", 5, 2), ("-999.995", 5, 2), ("1.5", 2, 0), ("2.5", 2, 0),
    ("-2.5", 2, 0), ("99.5", 2, 0), ("12.3449", 6, 3), ("7.77777777", 10, 7),
    ("123456789012345678.5", 18, 0), ("1234567890123456789", 18, 0),
    ("-1.05", 3, 1), ("10.95", 3, 1), ("5", 1, 0), ("15.0001", 4, 2),
]


def fit(text, p, s):
    q = Decimal(text).quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP)
    digits = len(str(abs(q).to_integral_value(rounding="ROUND_DOWN"))) if abs(q) >= 1 else 0
    if digits > p - s:
        return None
    out = format(q, "f")
    if "." in out:
        out = out.rstrip("0").rstrip(".")
    return out


print("// Written by tools/decref/adjust_dec_ref.py (Python's decimal, ROUND_HALF_UP).")
for text, p, s in CASES:
    r = fit(text, p, s)
    print('{"%s", %d, %d, %s},' % (text, p, s, "nullptr" if r is None else '"%s"' % r))
