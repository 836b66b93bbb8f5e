#!/usr/bin/env python3
"""Reference vectors of the comparators, searches and cell fitting.

Writes tests/cmp/cmp_ref.inc, C++ initialisers computed here from Python's
own library and never from the C++ code:
  - search cases: a sorted array of distinct integers, a key, the position
    bisect.bisect_left gives and whether the key is in the array;
  - DATE fractions: three dates and (value - low) / (high - low) over
    datetime.date.toordinal (1.0 when low and high are one day);
  - cut characters: a text encoded with codecs (utf-8 or gb18030), cut
    after some bytes, with the whole characters codecs decodes and the bytes
    of the cut last character.

Usage: tools/cmpref/cmp_ref.py [output]
"""
import bisect
import codecs
import datetime
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "tests", "cmp", "cmp_ref.inc")


def search_cases(rng):
    out = []
    arrays = [[1, 5, 9, 13], [], [7], [2, 4]]
    for _ in range(12):
        n = rng.randint(1, 40)
        arrays.append(sorted(rng.sample(range(-1000, 1000), n)))
    for a in arrays:
        keys = set([-2000, 2000] + a[:3] + [x + 1 for x in a[:3]])
        keys |= set(rng.randint(-1100, 1100) for _ in range(6))
        for k in sorted(keys):
            pos = bisect.bisect_left(a, k)
            found = 1 if pos < len(a) and a[pos] == k else 0
            out.append((a, k, pos, found))
    return out


def date_cases(rng):
    fixed = [((2000, 1, 1), (2000, 1, 11), (2000, 1, 21)),
             ((2000, 1, 1), (2000, 3, 1), (2000, 1, 1)),
             ((1999, 12, 31), (2001, 1, 1), (2000, 12, 31)),
             ((1900, 2, 28), (1900, 3, 1), (1904, 2, 29))]
    out = list(fixed)
    for _ in range(10):
        ds = [datetime.date.fromordinal(rng.randint(600000, 800000)) for _ in range(3)]
        out.append(tuple((d.year, d.month, d.day) for d in ds))
    res = []
    for lo, v, hi in out:
        o = [datetime.date(*d).toordinal() for d in (lo, v, hi)]
        frac = 1.0 if o[0] == o[2] else (o[1] - o[0]) / (o[2] - o[0])
        res.append((lo, v, hi, frac))
    return res


def whole_and_cut(enc, data):
    """Whole characters of data, the bytes of a cut last character, and the
    byte offset of each whole character's end (0 first)."""
    dec = codecs.getincrementaldecoder(enc)()
    text = dec.decode(data, final=False)
    pending = dec.getstate()[0]
    ends = [0]
    for ch in text:
        ends.append(ends[-1] + len(codecs.encode(ch, enc)))
    return len(text), len(pending), ends


def cut_cases():
    texts = {"utf-8": ["ab\u00e9\u4e2d\u6587x", "\u4e2d\u6587\u5b57\u7b26\u4e32",
                       "a\U0001F600b\U0001F601"],
             "gb18030": ["ab\u4e2d\u6587x", "\u4e2d\u6587\u5b57\u7b26\u4e32",
                         "a\u20acb\U0001F600c"]}
    res = []
    for enc, ts in texts.items():
        for t in ts:
            b = codecs.encode(t, enc)
            for n in range(1, len(b) + 1):
                m, h, ends = whole_and_cut(enc, b[:n])
                res.append((enc, b[:n], m, h, ends))
    return res


def c_bytes(b):
    return '"' + "".join("\\x%02x" % x for x in b) + '"'


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else OUT
    rng = random.Random(57)
    lines = ["// Written by tools/cmpref/cmp_ref.py; do not edit.", ""]
    lines.append("// {array}, key, bisect_left position, found")
    lines.append("static const RefSearch kRefSearch[] = {")
    for a, k, pos, found in search_cases(rng):
        lines.append("    {{%s}, %d, %d, %d}," % (", ".join(map(str, a)), k, pos, found))
    lines.append("};")
    lines.append("")
    lines.append("// low, value, high as {y, m, d}; toordinal fraction")
    lines.append("static const RefDate kRefDate[] = {")
    for lo, v, hi, f in date_cases(rng):
        lines.append("    {{%d, %d, %d}, {%d, %d, %d}, {%d, %d, %d}, %r}," % (*lo, *v, *hi, f))
    lines.append("};")
    lines.append("")
    lines.append("// charset (1 utf-8, 0 gb18030), bytes, length, whole characters, cut bytes,"
                 " {byte offset after each whole character}")
    lines.append("static const RefCut kRefCut[] = {")
    for enc, b, m, h, ends in cut_cases():
        lines.append("    {%d, %s, %d, %d, %d, {%s}}," % (1 if enc == "utf-8" else 0, c_bytes(b),
                                                          len(b), m, h,
                                                          ", ".join(map(str, ends))))
    lines.append("};")
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
