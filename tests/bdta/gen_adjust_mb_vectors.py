#!/usr/bin/env python3
"""Expected character-length fits of VARCHAR values under GB18030 and UTF-8,
for tests/bdta/adjust_mb_vectors.inc. Characters are counted by glibc iconv
(through ctypes: a sequence cut at the end stops it with EINVAL and its
bytes are what is left) and the count is checked against Python's codecs;
the cut keeps the bytes of the first C characters. Writes the table to
stdout; run from the repository root:

  python3 tests/bdta/gen_adjust_mb_vectors.py > tests/bdta/adjust_mb_vectors.inc

The rules the rows follow:
- fixed character length C (precision word 8): k characters; k > C is cut
  to C characters under fault tolerance, else refused; k <= C gets C - k
  blanks. The general step's cut moves its trailing blanks into the blank
  count; the loaders' step (CHAR) keeps them as bytes, blank count 0.
- character length C (precision word 7) only checks: a value of at most C
  bytes with its blanks passes; otherwise complete characters plus the bytes
  of a cut last one plus the blanks above C is refused.
"""
import codecs
import ctypes
import ctypes.util
import errno

libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t), ctypes.POINTER(ctypes.c_char_p),
                       ctypes.POINTER(ctypes.c_size_t)]
libc.iconv_close.argtypes = [ctypes.c_void_p]

ICONV_NAME = {"gb18030": b"GB18030", "utf-8": b"UTF-8"}
CHARSET = {"gb18030": 0, "utf-8": 1}  # the library's character-set numbers


def iconv_count(data, enc):
    """(complete characters, bytes of a cut last character) by glibc iconv."""
    cd = libc.iconv_open(b"UTF-32LE", ICONV_NAME[enc])
    assert cd != ctypes.c_void_p(-1).value
    inbuf = ctypes.create_string_buffer(data, len(data))
    out = ctypes.create_string_buffer(4 * len(data) + 8)
    pin = ctypes.c_char_p(ctypes.addressof(inbuf))
    pout = ctypes.c_char_p(ctypes.addressof(out))
    nin = ctypes.c_size_t(len(data))
    nout = ctypes.c_size_t(len(out))
    r = libc.iconv(cd, ctypes.byref(pin), ctypes.byref(nin), ctypes.byref(pout), ctypes.byref(nout))
    err = ctypes.get_errno()
    libc.iconv_close(cd)
    if r == ctypes.c_size_t(-1).value:
        assert err == errno.EINVAL, err  # only a cut end, never a bad byte
    return (len(out) - nout.value) // 4, nin.value


def codec_count(data, enc):
    dec = codecs.getincrementaldecoder(enc)()
    text = dec.decode(data, final=False)
    return len(text), len(data) - len(text.encode(enc))


def blanks_at_end(b):
    return len(b) - len(b.rstrip(b" "))


# (text, bytes of a cut character appended, C, blanks, fault tolerance)
FIXED = [
    ("中文abc", 3, 0, True), ("中文abc", 5, 0, False), ("中文abc", 9, 2, False),
    ("中文abc", 3, 0, False), ("a€b", 2, 0, True), ("a€b", 4, 0, False),
    ("😀x😀", 2, 0, True), ("😀x😀", 3, 1, False), ("ßü한", 2, 0, True),
    ("ßü한", 6, 0, False), ("ab  中文", 4, 0, True), ("中 文", 2, 0, True),
    ("\u0080\uffff\U0010ffff", 2, 0, True), ("", 3, 0, False), ("abcdef", 4, 0, True),
]
CHECK = [
    ("中文abc", b"", 5, 0), ("中文abc", b"", 4, 0), ("中文abc", b"", 5, 1),
    ("😀😀", b"", 2, 0), ("😀😀", b"", 1, 0), ("a€", b"", 2, 0), ("ß한x", b"", 3, 0),
    ("ß한x", b"", 2, 0), ("ab", b"", 2, 0), ("ab", b"", 1, 3),
]
CUT = {"gb18030": [b"\xd6", b"\x81\x30", b"\x81\x30\x81"], "utf-8": [b"\xe4", b"\xe4\xb8"]}


def fixed_row(enc, text, C, blanks, fault):
    """rc, then length and blanks after the general step and after the loaders'."""
    data = text.encode(enc)
    k, cut = iconv_count(data, enc)
    assert (k, cut) == codec_count(data, enc) and cut == 0 and k == len(text)
    if k > C:
        if not fault:
            return -6108, len(data), blanks, len(data), blanks
        kept = text[:C].encode(enc)
        b = blanks_at_end(kept)
        return 0, len(kept) - b, b, len(kept), 0
    return 0, len(data), C - k, len(data), C - k


def check_row(enc, data, C, blanks):
    if len(data) + blanks <= C:
        return 0
    k, cut = iconv_count(data, enc)
    assert (k, cut) == codec_count(data, enc)
    return -6108 if k + cut + blanks > C else 0


def hexs(b):
    return "".join("\\x%02x" % x for x in b)


print("// Written by tests/bdta/gen_adjust_mb_vectors.py (glibc iconv, Python's codecs).")
print("// {charset, bytes, length, precision word, C, blanks, fault, rc, len, blanks,")
print("//  len and blanks after the loaders' step (fixed character length only)}")
for enc in ("gb18030", "utf-8"):
    for text, C, blanks, fault in FIXED:
        data = text.encode(enc)
        rc, ln, bl, bln, blb = fixed_row(enc, text, C, blanks, fault)
        print('{%d, "%s", %d, 8, %d, %d, %d, %d, %d, %d, %d, %d},' %
              (CHARSET[enc], hexs(data), len(data), C, blanks, int(fault), rc, ln, bl, bln, blb))
    rows = [(t.encode(enc) + tail, C, bl) for t, tail, C, bl in CHECK]
    rows += [("中".encode(enc) + c, C, 0) for c in CUT[enc] for C in (1, 2, 3)]
    for data, C, blanks in rows:
        rc = check_row(enc, data, C, blanks)
        print('{%d, "%s", %d, 7, %d, %d, 0, %d, %d, %d, 0, 0},' %
              (CHARSET[enc], hexs(data), len(data), C, blanks, rc, len(data), blanks))
