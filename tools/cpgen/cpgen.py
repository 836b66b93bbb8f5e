#!/usr/bin/env python3
"""Code-page table generator.

Draws every local code page from glibc iconv (through ctypes, so the mapping is
the C library's own), applies the rules of this system where it departs from
iconv, checks the pair counts and writes pub/mbs/mbs_cp_data.cpp: one byte blob
of run-compressed {local code, code point} lists that the library expands into
its sorted pair tables on first use.

Usage: python3 tools/cpgen/cpgen.py [output.cpp]

Blob layout, per code page (all integers LEB128 varints, signed ones zig-zag):
  id, flags (bit 0: an explicit reverse list follows; else the reverse is the
  inverse of the forward list)
  forward runs: count, then per run (key delta from the previous run's last
    key, signed code-point delta from the previous run's last code point, n);
    run k covers key+i -> cp+i for i < n
  raw pairs (local code -> packed UTF-8 that is not one code point): count,
    then (key, value)
  reverse runs (when flagged): count, then per run (cp delta, signed key
    delta, n), in the order the reverse table keeps them
"""
import ctypes
import sys
from collections import Counter

libc = ctypes.CDLL(None, use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
ERR = ctypes.c_size_t(-1).value


class Iconv:
    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            raise OSError('iconv_open %s -> %s' % (frm, to))
        self.out = ctypes.create_string_buffer(64)

    def __call__(self, data):
        libc.iconv(self.cd, None, None, None, None)
        inb = ctypes.create_string_buffer(data, len(data))
        ip = ctypes.c_char_p(ctypes.addressof(inb))
        il = ctypes.c_size_t(len(data))
        op = ctypes.c_char_p(ctypes.addressof(self.out))
        ol = ctypes.c_size_t(64)
        if libc.iconv(self.cd, ctypes.byref(ip), ctypes.byref(il), ctypes.byref(op), ctypes.byref(ol)) == ERR or il.value:
            return None
        if libc.iconv(self.cd, None, None, ctypes.byref(op), ctypes.byref(ol)) == ERR:
            return None
        return self.out.raw[:64 - ol.value]


def decode(charset, codes):
    """{local code: [code points]} for the codes iconv accepts as one unit."""
    cv = Iconv('UTF-32BE', charset)
    res = {}
    for code in codes:
        n = 1 if code < 0x100 else 2 if code < 0x10000 else 3 if code < 0x1000000 else 4
        out = cv(code.to_bytes(n, 'big'))
        if out:
            res[code] = [int.from_bytes(out[i:i + 4], 'big') for i in range(0, len(out), 4)]
    return res


def encode(charset, cps):
    cv = Iconv(charset, 'UTF-32BE')
    res = {}
    for cp in cps:
        out = cv(cp.to_bytes(4, 'big'))
        if out:
            res[cp] = int.from_bytes(out, 'big')
    return res


def utf8_packed(cps):
    return int.from_bytes(''.join(map(chr, cps)).encode('utf-8', 'surrogatepass'), 'big')


def two_byte(leads, trails):
    return [(a << 8) | b for a in leads for b in trails]


def single_cp(d):
    return {k: v[0] for k, v in d.items() if len(v) == 1}


def is_pua(cp):
    return 0xE000 <= cp <= 0xF8FF


# ---------------------------------------------------------------- code pages

def gbk():
    codes = two_byte(range(0x81, 0xFF), [b for b in range(0x40, 0xFF) if b != 0x7F])
    fwd = single_cp(decode('CP936', codes))
    # The single byte 0x80 is the euro sign, and the user-defined codes
    # FE50-FEA0 (FE7F excepted) map onto U+E815-U+E864 in order.
    fwd[0x80] = 0x20AC
    pua = [c for c in range(0xFE50, 0xFEA1) if c != 0xFE7F]
    assert not any(c in fwd for c in pua)
    for i, c in enumerate(pua):
        fwd[c] = 0xE815 + i
    return fwd


def big5():
    codes = two_byte(range(0x81, 0xFF), range(0x40, 0xFF))
    d = decode('BIG5-HKSCS', codes)
    fwd = single_cp(d)
    raw = {k: utf8_packed(v) for k, v in d.items() if len(v) > 1}
    # Reverse: every code point of the forward list, both codes kept where the
    # character set codes a box-drawing character twice.
    rev = sorted((cp, k) for k, cp in fwd.items())
    return fwd, raw, rev


def iso8859_9():
    return single_cp(decode('ISO-8859-9', range(0x80, 0x100)))


def euc_jp():
    codes = (two_byte(range(0xA1, 0xFF), range(0xA1, 0xFF)) + [0x8E00 | b for b in range(0xA1, 0xE0)]
             + [(0x8F << 16) | (a << 8) | b for a in range(0xA1, 0xFF) for b in range(0xA1, 0xFF)])
    d = single_cp(decode('EUC-JP-MS', codes))
    # The user-defined rows (private use) and JIS X 0212 beyond 0x8FF4FE stay out.
    fwd = {k: cp for k, cp in d.items() if not is_pua(cp) and not (k > 0xFFFF and k > 0x8FF4FE)}
    # Reverse: what iconv encodes back for every code point of the forward
    # list, plus the code points that iconv folds onto the same codes.
    cps = set(fwd.values())
    back = encode('EUC-JP-MS', sorted(cps))
    extra = encode('EUC-JP-MS', [0x00A2, 0x00A3, 0x00A6, 0x00AC, 0x2014, 0x2016, 0x2212, 0x301C])
    back.update({cp: v for cp, v in extra.items() if v >= 0x80})
    rev = sorted((cp, v) for cp, v in back.items() if v >= 0x80)
    return fwd, {}, rev


def euc_kr():
    codes = two_byte(range(0x81, 0xFF), range(0x41, 0xFF))
    return single_cp(decode('CP949', codes))


def koi8():
    return single_cp(decode('KOI8-U', range(0x80, 0x100)))


def iso8859_11():
    return single_cp(decode('CP874', range(0x80, 0x100)))


# GB18030 two-byte codes that iconv maps above U+FFFF: the code set keeps
# them on their private-use code points.
GB18030_PUA_KEEP = {0xFE51: 0xE816, 0xFE52: 0xE817, 0xFE53: 0xE818, 0xFE6C: 0xE831, 0xFE76: 0xE83B, 0xFE91: 0xE855}

# Code points above U+FFFF that have a four-byte entry.
GB18030_SUPP = [(0x11660, 0x1166C), (0x16F00, 0x16F9F),
                (0x20000, 0x2A6DF), (0x2A700, 0x2B73F), (0x2B740, 0x2B81F), (0x2B820, 0x2CEAF),
                (0x2CEB0, 0x2EBEF), (0x2F800, 0x2FA1F), (0x30000, 0x3134F), (0x31350, 0x323AF)]


GB18030_ICONV_REFUSED = []


def gb_four(n):
    """Linear index -> four-byte code."""
    b3 = 0x30 + n % 10; n //= 10
    b2 = 0x81 + n % 126; n //= 126
    b1 = 0x30 + n % 10; n //= 10
    return ((0x81 + n) << 24) | (b1 << 16) | (b2 << 8) | b3


def gb_supp_code(cp):
    n = cp - 0x10000
    return ((0x90 + n // 12600) << 24) | ((0x30 + n % 12600 // 1260) << 16) | ((0x81 + n % 1260 // 10) << 8) | (0x30 + n % 10)


def gb18030():
    codes = two_byte(range(0x81, 0xFF), [b for b in range(0x40, 0xFF) if b != 0x7F])
    fwd = single_cp(decode('GB18030', codes))
    assert len(fwd) == 23940
    for k, cp in GB18030_PUA_KEEP.items():
        assert fwd[k] > 0xFFFF
        fwd[k] = cp
    used = set(fwd.values())
    assert len(used) == 23940 and max(used) <= 0xFFFF
    # Four-byte codes 0x81308130-0x8431A439 cover the rest of the BMP
    # (surrogates aside). iconv gives all but the 18 codes whose characters
    # moved to two-byte codes in the 2022 edition.
    codes4 = [gb_four(i) for i in range(39420)]
    assert codes4[-1] == 0x8431A439
    four = single_cp(decode('GB18030', codes4))
    assert not (set(four.values()) & used) and max(four.values()) <= 0xFFFF
    used |= set(four.values())
    refused = [c for c in codes4 if c not in four]
    # Each refused code held, before the 2022 edition, a character that a
    # two-byte code now holds; it takes the private-use code point that this
    # two-byte code had (Python's codec keeps the 2005 edition).
    enc2022 = {cp: k for k, cp in fwd.items()}
    for c in refused:
        old = ord(c.to_bytes(4, 'big').decode('gb18030'))
        two = enc2022[old]
        four[c] = ord(two.to_bytes(2, 'big').decode('gb18030'))
        assert is_pua(four[c]) and four[c] not in used
    used |= set(four[c] for c in refused)
    assert len(used) == 23940 + 39420
    fwd.update(four)
    GB18030_ICONV_REFUSED[:] = refused
    for lo, hi in GB18030_SUPP:
        for cp in range(lo, hi + 1):
            fwd[gb_supp_code(cp)] = cp
    return fwd


# ---------------------------------------------------------------- encoding

def varint(v, out):
    assert v >= 0
    while True:
        b = v & 0x7F
        v >>= 7
        if v:
            out.append(b | 0x80)
        else:
            out.append(b)
            return


def zig(v):
    return (v << 1) if v >= 0 else ((-v << 1) - 1)


def runs(pairs):
    """[(a, b)] in order -> [(a0, b0, n)] with a and b both stepping by 1."""
    res = []
    for a, b in pairs:
        if res and res[-1][0] + res[-1][2] == a and res[-1][1] + res[-1][2] == b:
            res[-1][2] += 1
        else:
            res.append([a, b, 1])
    return res


def emit_runs(rs, out, signed_first):
    varint(len(rs), out)
    pa = pb = 0
    for a, b, n in rs:
        da = a - pa
        db = b - pb
        if signed_first:
            varint(zig(da), out)
        else:
            varint(da, out)
        varint(zig(db), out)
        varint(n, out)
        pa, pb = a + n - 1, b + n - 1


def main():
    out_path = sys.argv[1] if len(sys.argv) > 1 else 'pub/mbs/mbs_cp_data.cpp'
    pages = []  # (id, fwd, raw, rev or None)
    pages.append((2, gbk(), {}, None))
    f, r, v = big5()
    pages.append((3, f, r, v))
    pages.append((4, iso8859_9(), {}, None))
    f, r, v = euc_jp()
    pages.append((5, f, r, v))
    pages.append((6, euc_kr(), {}, None))
    pages.append((7, koi8(), {}, None))
    pages.append((10, gb18030(), {}, None))
    pages.append((11, iso8859_11(), {}, None))

    blob = bytearray()
    report = []
    for pid, fwd, raw, rev in pages:
        blob.append(pid)
        blob.append(1 if rev is not None else 0)
        fpairs = sorted(fwd.items())
        emit_runs(runs(fpairs), blob, False)
        varint(len(raw), blob)
        for k in sorted(raw):
            varint(k, blob)
            varint(raw[k], blob)
        if rev is not None:
            emit_runs(runs(rev), blob, False)
            nrev = len(rev)
        else:
            assert len(set(fwd.values())) == len(fwd), pid
            nrev = len(fwd)
        report.append((pid, len(fwd) + len(raw), nrev))

    lines = ['// Generated by tools/cpgen/cpgen.py from glibc iconv; do not edit.',
             '// Code-page tables: run-compressed {local code, code point} lists.',
             '#include "base/kx_base.h"', '', '#include <cstddef>', '',
             'extern const unsigned char mbs_cp_blob[];', 'extern const size_t mbs_cp_blob_len;', '']
    lines.append('// pairs per code page (local to Unicode, Unicode to local):')
    for pid, a, b in report:
        lines.append('//   %2d: %d, %d' % (pid, a, b))
    lines.append('alignas(8) const unsigned char mbs_cp_blob[] =')
    for i in range(0, len(blob), 40):
        lines.append('    "' + ''.join('\\x%02x' % c for c in blob[i:i + 40]) + '"')
    lines[-1] += ';'
    lines.append('const size_t mbs_cp_blob_len = %d;' % len(blob))
    with open(out_path, 'w') as fh:
        fh.write('\n'.join(lines) + '\n')
    for pid, a, b in report:
        print('id %2d: %6d local->unicode, %6d unicode->local' % (pid, a, b))
    print('blob', len(blob), 'bytes')


if __name__ == '__main__':
    main()
