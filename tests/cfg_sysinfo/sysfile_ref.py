#!/usr/bin/env python3
"""Second reader of SYSTEM.DBF images, written from the offset tables of pages
0 and 4 with struct and zlib alone: prints the header fields, the page-4
fields the tests set, and whether each page's check codes hold.

    python3 tests/cfg_sysinfo/sysfile_ref.py FILE
"""
import struct
import sys
import zlib

BLOCK = 4096


def u16(p, o): return struct.unpack_from("<H", p, o)[0]
def u32(p, o): return struct.unpack_from("<I", p, o)[0]


def codes_hold(page, policy, unchecked):
    size = len(page)
    if policy == 0 or size == BLOCK:
        word = u32(page, 24)
        body = bytearray(page[:size - 8])
        struct.pack_into("<I", body, 24, 0)
        return word == zlib.crc32(bytes(body)) or (word == 0 and unchecked)
    n = size // BLOCK
    last = page[BLOCK * (n - 1):]
    if zlib.crc32(bytes(last[:BLOCK - 12])) != u32(page, size - 12):
        return False
    for i in range(n - 1):
        blk = page[BLOCK * i:BLOCK * (i + 1)]
        word = u32(blk, BLOCK - 4)
        if zlib.crc32(bytes(blk[:BLOCK - 4])) == word:
            continue
        if not (unchecked and word == u32(page, size - 8 - 4 * (n - i))):
            return False
    return True


def main(path):
    data = open(path, "rb").read()
    size = u32(data, 132)
    p0, p4 = data[:size], data[4 * size:5 * size]
    policy = u16(p4, 3313)
    policy = 1 if policy else 0
    check = p4[516]
    print("page_size=%d extent=%d log_page=%d" % (size, u16(p0, 136), u16(p0, 138)))
    print("policy=%d page_check=%d" % (u16(p4, 3313), check))
    print("page0=%s page4=%s" % (codes_hold(p0, policy, check == 0),
                                 codes_hold(p4, policy, check == 0)))


if __name__ == "__main__":
    main(sys.argv[1])
