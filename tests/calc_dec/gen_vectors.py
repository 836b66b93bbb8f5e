#!/usr/bin/env python3
"""Writes fixtures/xdec_vectors.txt: decimal operations on random operands at
the edges of the 38- and 40-digit capacity, with results computed by Python's
decimal module (round half up = half away from zero on magnitudes).

Line format:  <op> <C> <a> <b> <expected>
  C is the working length (20: 38 digits; 21: 40, or 39 when the result's
  first base-100 pair has one digit). expected is the plain text of the
  result or E<code>. The seed is fixed; rerun to regenerate the same file.

Modelled rules of the decimal type:
  - results keep prec(C, result) significant digits, rounded half up;
  - in addition and subtraction the operand with the smaller weight is first
    cut (truncated) to the C base-100 positions of the other one;
  - the remainder is exact (a - b * trunc(a / b), the sign of a);
  - weights (floor(exponent / 2)) lie in -64..62 (positive), -64..61
    (negative); a product whose weight sum leaves -64..62 overflows at once.
"""
import os
import random
from decimal import Decimal, Context, ROUND_HALF_UP, ROUND_DOWN, localcontext

EXACT = Context(prec=400, rounding=ROUND_HALF_UP, Emax=99999, Emin=-99999)


def weight(v):
    return v.adjusted() // 2


def prec_for(v, c):
    if c == 20:
        return 38
    return 40 if v.adjusted() % 2 == 1 else 39


def rnd(v, c):
    if v == 0:
        return Decimal(0)
    p = prec_for(v, c)
    r = Context(prec=p, rounding=ROUND_HALF_UP, Emax=99999, Emin=-99999).plus(v)
    return r


def in_range(v):
    if v == 0:
        return True
    w = weight(v)
    return -64 <= w <= (62 if v > 0 else 61)


def cut(s, lw, c):
    q = Decimal(1).scaleb(2 * (lw - c + 1))
    with localcontext(EXACT):
        return s.quantize(q, rounding=ROUND_DOWN)


def plain(v):
    if v == 0:
        return "0"
    t = format(v.normalize(EXACT), "f")
    return t


def add(a, b, c):
    if a == 0:
        return b
    if b == 0:
        return a
    if weight(a) >= weight(b):
        big, small = a, b
    else:
        big, small = b, a
    small = cut(small, weight(big), c)
    return rnd(EXACT.add(big, small), c)


def mul(a, b, c):
    if a == 0 or b == 0:
        return Decimal(0)
    ws = weight(a) + weight(b)
    if ws < -64 or ws > 62:
        return "E-6102"
    p = EXACT.multiply(a, b)
    if weight(p) > 62:
        return "E-6102"
    return rnd(p, c)


def div(a, b, c):
    if b == 0:
        return "E-6103"
    if a == 0:
        return Decimal(0)
    q0 = Context(prec=80, rounding=ROUND_DOWN, Emax=99999, Emin=-99999).divide(a, b)
    # Precision by the truncated quotient's first pair (its leading digit
    # position does not move with rounding except to a power of ten).
    p = prec_for(q0, c)
    return Context(prec=p, rounding=ROUND_HALF_UP, Emax=99999, Emin=-99999).divide(a, b)


def mod(a, b, c):
    if b == 0:
        return "E-6103"
    if a == 0:
        return Decimal(0)
    with localcontext(EXACT):
        r = a % b
    return rnd(r, c)


def finish(v):
    if isinstance(v, str):
        return v
    if not in_range(v):
        return "E-6102"
    return plain(v)


def operand(rng, c):
    kind = rng.random()
    maxd = 38 if c == 20 else 40
    if kind < 0.35:
        nd = rng.choice([maxd - 2, maxd - 1, maxd, 38, 39, 40, 30, 20])
    else:
        nd = rng.randint(1, maxd)
    pat = rng.random()
    if pat < 0.15:
        digits = "9" * nd
    elif pat < 0.25:
        digits = "1" + "0" * (nd - 2) + "5" if nd > 1 else "5"
    elif pat < 0.35:
        digits = "".join(rng.choice("0459") for _ in range(nd))
        digits = "1" + digits[1:]
    else:
        digits = "".join(rng.choice("0123456789") for _ in range(nd))
        digits = str(rng.randint(1, 9)) + digits[1:]
    e = rng.choice([rng.randint(-40, 40), rng.randint(-120, 120), rng.randint(-20, 20)])
    v = Decimal((rng.random() < 0.5, tuple(int(d) for d in digits), e))
    v = rnd(v, c)
    if not in_range(v):
        v = Decimal((0, tuple(int(d) for d in digits), 0))
        v = rnd(v, c)
    return v


def related(rng, a, c):
    """A second operand near a (cancellation and window edges)."""
    r = rng.random()
    if r < 0.3:
        return operand(rng, c)
    if r < 0.5:
        return EXACT.minus(a)
    if r < 0.7:
        shift = rng.randint(1, 45)
        return rnd(Decimal((rng.random() < 0.5, (1,), a.adjusted() - shift)), c)
    if r < 0.85:
        return rnd(EXACT.add(a, Decimal((0, (1,), a.adjusted() - rng.randint(30, 42)))), c)
    return rnd(EXACT.multiply(a, Decimal((0, (1,), rng.randint(-5, 5)))), c)


def sci(v):
    t = v.normalize(EXACT)
    s = "{:E}".format(t)
    return s


def main():
    rng = random.Random(20261226)
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "fixtures", "xdec_vectors.txt")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    lines = []
    n = 1200
    for c in (20, 21):
        for _ in range(n):
            a = operand(rng, c)
            b = related(rng, a, c)
            if not in_range(b):
                b = operand(rng, c)
            A, B = sci(a), sci(b)
            lines.append("add %d %s %s %s" % (c, A, B, finish(add(a, b, c))))
            lines.append("sub %d %s %s %s" % (c, A, B, finish(add(a, EXACT.minus(b), c))))
            lines.append("mul %d %s %s %s" % (c, A, B, finish(mul(a, b, c))))
            lines.append("div %d %s %s %s" % (c, A, B, finish(div(a, b, c))))
            if a != 0 and b != 0 and abs(a.adjusted() - b.adjusted()) < 60:
                lines.append("mod %d %s %s %s" % (c, A, B, finish(mod(a, b, c))))
            s = rng.randint(-10, 45)
            with localcontext(EXACT):
                r = a.quantize(Decimal(1).scaleb(-s), rounding=ROUND_HALF_UP) if a.adjusted() + s < 300 else a
                t = a.quantize(Decimal(1).scaleb(-s), rounding=ROUND_DOWN) if a.adjusted() + s < 300 else a
            lines.append("round %d %s %d %s" % (c, A, s, finish(r)))
            lines.append("trunc %d %s %d %s" % (c, A, s, finish(t)))
            bp = rng.randint(1, 126)
            dd = bp * 30103 // 100000 + 1
            f = Context(prec=dd, rounding=ROUND_HALF_UP, Emax=99999, Emin=-99999).plus(a)
            lines.append("float %d %s %d %s" % (c, A, bp, finish(f)))
            # Text longer than the capacity: the parser rounds half up.
            nd = rng.randint(35, 60)
            digits = str(rng.randint(1, 9)) + "".join(rng.choice("0123456789459") for _ in range(nd - 1))
            pt = rng.randint(0, min(nd, 38))
            txt = ("-" if rng.random() < 0.3 else "") + digits[:pt] + "." + digits[pt:]
            lines.append("parse %d %s 0 %s" % (c, txt, finish(rnd(Decimal(txt), c))))
        # Powers of non-integers: squarings, each product rounded.
        for _ in range(200):
            nd = rng.randint(1, 12)
            digits = str(rng.randint(1, 9)) + "".join(rng.choice("0123456789") for _ in range(nd - 1))
            x = Decimal(digits[:1] + "." + digits[1:] + "1")
            if rng.random() < 0.5:
                x = -x
            e = rng.randint(2, 60)

            def pw(v, k):
                if k == 0:
                    return Decimal(1)
                if k == 1:
                    return v
                h = pw(v, k // 2)
                if isinstance(h, str):
                    return h
                r = mul(h, h, c)
                if isinstance(r, str) or k % 2 == 0:
                    return r
                return mul(r, v, c)

            lines.append("pow %d %s %d %s" % (c, sci(x), e, finish(pw(x, e))))
    with open(out, "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
