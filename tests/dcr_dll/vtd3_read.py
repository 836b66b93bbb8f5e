#!/usr/bin/python3
"""A second reader of one copy of a version-3 mirrored set, written from the
layout tables with struct and crcmod: checks the disk header, the AU
descriptor, the path table, voting directory entries 13..17 and the
descriptor of the area's first AU, and prints what it found. Exits 1 when a
check fails or no voting area is found.

    vtd3_read.py COPY [SECTORS]

With SECTORS, also prints the write sequence, kind and checksum verdict of
that many sectors from the start of the voting area.
"""
import struct
import sys

import crcmod

crc16 = crcmod.predefined.mkCrcFun("crc-16")
MIB = 1 << 20


def checksum(data):
    return crc16(bytes(reversed(data))) | 0x80000000


def sealed(sec, n):
    return struct.unpack_from("<I", sec, n)[0] == checksum(sec[:n])


def main(path, sectors=0):
    with open(path, "rb") as f:
        def at(off, n=512):
            f.seek(off)
            return f.read(n)

        hdr = at(0)
        au_mib, index = struct.unpack_from("<HH", hdr, 0)
        ver, magic, gid, gen = struct.unpack_from("<iIHI", hdr, 8)
        ok = sealed(hdr, 252) and ver == 12289 and magic == 0x21352811 and gid == 126
        print("header %s index %d au %d generation %x" % ("ok" if ok else "BAD", index, au_mib, gen))
        au = au_mib * MIB
        aud = at(au)
        counter, = struct.unpack_from("<I", aud, 6)
        n_copy, = struct.unpack_from("<H", aud, 52)
        dir_au, = struct.unpack_from("<I", aud, 58)
        aok = sealed(aud, 508) and struct.unpack_from("<H", aud, 10)[0] == 2 and \
            struct.unpack_from("<H", aud, 0)[0] == 126 and \
            struct.unpack_from("<I", aud, 2)[0] == gen and struct.unpack_from("<H", aud, 44)[0] == au_mib
        print("au descriptor %s counter %d copies %d" % ("ok" if aok else "BAD", counter, n_copy))
        table = at(MIB + 1024, 2560)
        for k in range(5):
            p = table[k * 512:(k + 1) * 512].split(b"\0", 1)[0].decode()
            if p:
                print("slot %d path %s" % (k, p))
        area = None
        for k in range(13, 18):
            ent = at(dir_au * au + (k - 1) * 512)
            if not sealed(ent, 508) or struct.unpack_from("<H", ent, 0)[0] != k:
                continue
            if struct.unpack_from("<H", ent, 263)[0] > 4:
                continue
            x, = struct.unpack_from("<I", ent, 265)
            per = au // 32
            desc = at((x - x % per) * au + (x % per) * 32, 32)
            owner, = struct.unpack_from("<H", desc, 24)
            check, = struct.unpack_from("<H", desc, 30)
            if check != ((checksum(desc[:30]) & 0xFFFF) + 0x1111) & 0xFFFF:
                print("entry %d descriptor BAD" % k)
                continue
            if 13 <= owner <= 17 and desc[26:29] == b"\0\0\0":
                area = x * au
                print("entry %d area %d" % (k, area))
                break
        for i in range(sectors if area is not None else 0):
            sec = at(area + i * 512)
            seq, = struct.unpack_from("<Q", sec, 0)
            kind, = struct.unpack_from("<i", sec, 504)
            print("sector %d seq %d kind %d %s" % (i, seq, kind, "ok" if sealed(sec, 508) else "BAD"))
        own = table[index * 512:(index + 1) * 512].split(b"\0", 1)[0].decode() if index < 5 else ""
        print("index %d path %s" % (index, own))
        return 0 if ok and aok and area is not None else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0))
