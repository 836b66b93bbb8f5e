#!/usr/bin/env python3
"""A second reading of the control-file layout, written from the layout
description alone with struct (no code shared with the C++ reader).

  ctl_ref.py dump FILE    prints the file as canonical lines; exit 1 on a failed check
  ctl_ref.py golden OUT   writes the hand-built golden image (and OUT.inc, a C array)
"""
import struct
import sys

HDR = 2048


def u8(b, o): return b[o]
def u16(b, o): return struct.unpack_from('<H', b, o)[0]
def u32(b, o): return struct.unpack_from('<I', b, o)[0]
def u64(b, o): return struct.unpack_from('<Q', b, o)[0]


def text(raw):
    return raw.split(b'\0', 1)[0].decode('latin-1')


def stamp(b, o):
    year, mon, day, hh, mi, ss = struct.unpack_from('<hBBBBB', b, o)
    us = b[o + 7] | b[o + 8] << 8 | b[o + 9] << 16
    tz = struct.unpack_from('<h', b, o + 10)[0]
    return '%04d-%02d-%02d %02d:%02d:%02d.%06d %+d' % (year, mon, day, hh, mi, ss, us, tz)


class Bad(Exception):
    pass


def dump(data):
    out = []
    if len(data) < HDR:
        raise Bad('short header')
    body_len = u32(data, 0)
    if body_len == 0 or body_len > 0x4000000 or len(data) < HDR + body_len:
        raise Bad('length')
    ts_count, gv, dv, mode = u16(data, 132), u32(data, 143), u32(data, 147), u32(data, 135)
    if ts_count == 0 or gv == 0 or dv == 0 or mode > 2:
        raise Bad('header')
    body = data[HDR:HDR + body_len]
    x = 0
    for c in body:
        x ^= c
    if x != data[134]:
        raise Bad('checksum')
    out.append('name=%s mode=%d oguid=%d gv=%d dv=%d sguid=%d next_tsid=%d hpc=%d' % (
        text(data[4:132]), mode, u32(data, 139), gv, dv, u32(data, 151), u16(data, 155),
        u32(data, 157)))
    out.append('pseg=%d startup=%d last=%s sys=%d rpkg=%d next_htsid=%d' % (
        u32(data, 166), u64(data, 170), stamp(data, 178), u32(data, 190), u32(data, 194),
        u16(data, 262)))
    time_ok = data[161] == 0xAA
    time_off, hts_off, mdir_off = u32(data, 162), u32(data, 258), u32(data, 266)
    flag_byte, mdir = data[264] != 0, data[265] == 31
    pos = 0
    stamps_wanted = []
    for _ in range(ts_count):
        r = body[pos:pos + 288]
        if len(r) < 288:
            raise Bad('ts record')
        nf, nh = u16(r, 262), r[276]
        line = 'ts id=%d state=%d name=%s text2=%s seqno=%d w=%d b=%d hflag=%d h=%d c=%d' % (
            u32(r, 0) & 0xFFFF, u16(r, 4), text(r[6:134]), text(r[134:262]), u16(r, 264),
            u16(r, 268), r[270], r[271], u16(r, 274), r[277])
        pos += 288
        if r[266]:
            el = r[267] or 148
            line += ' extra=%s/%s' % (text(body[pos:pos + 128]), body[pos + 128:pos + 128 + el].hex())
            pos += 128 + el
        out.append(line)
        stamps_wanted.append('ts')
        for _ in range(nf):
            f = body[pos:pos + 284]
            moff = u32(f, 269)
            mirror = text(body[moff:moff + 256]) if moff else ''
            out.append(' file id=%d path=%s mirror=%s b=%d a1=%d a2=%d flag=%d a3=%d' % (
                u32(f, 0), text(f[4:260]), mirror, f[260], u32(f, 261), u32(f, 265), f[273] & 1,
                u32(f, 274)))
            stamps_wanted.append(' file')
            pos += 284
        for _ in range(nh):
            out.append(' hpath %s' % text(body[pos:pos + 256]))
            stamps_wanted.append(' hpath')
            pos += 268
    p, m = hts_off, mdir_off
    for _ in range(u16(data, 256)):
        hid, nl = u16(body, p), u16(body, p + 2)
        name = body[p + 4:p + 4 + nl].decode('latin-1')
        p += 4 + nl
        pl = u16(body, p)
        paths = [body[p + 2:p + 2 + pl].decode('latin-1')]
        p += 2 + pl
        flag = 0
        if flag_byte:
            flag = body[p]
            p += 1
        dfs = ''
        if paths[0].startswith('$/'):
            dfs = ' dfs=%d/%d' % (u16(body, p), u32(body, p + 2))
            p += 6
        if mdir:
            n = u16(body, m)
            m += 2
            for _ in range(n):
                ln = u16(body, m)
                paths.append(body[m + 2:m + 2 + ln].decode('latin-1'))
                m += 2 + ln
        out.append('hts id=%d name=%s flag=%d%s paths=%s' % (hid, name, flag, dfs, ','.join(paths)))
        stamps_wanted.append('hts')
    if time_ok:
        t = time_off
        for what in stamps_wanted:
            out.append('%s times %s | %s' % (what, stamp(body, t), stamp(body, t + 12)))
            t += 24
    return out


def org(y, mo, d, h, mi, s, us, tz=0):
    return struct.pack('<hBBBBB', y, mo, d, h, mi, s) + bytes(
        [us & 0xFF, us >> 8 & 0xFF, us >> 16]) + struct.pack('<h', tz)


def golden():
    """Two tablespaces (one with an extra block), three files (one mirrored), one
    huge path and one huge tablespace with two paths, laid out by hand."""
    t0, t1 = org(2024, 1, 2, 3, 4, 5, 600007), org(2025, 12, 31, 23, 59, 58, 1)
    body = bytearray()

    def ts(tid, state, name, text2, nf, seqno, extra, w, b, hflag, h, nh, c):
        r = bytearray(288)
        struct.pack_into('<IH', r, 0, tid, state)
        r[6:6 + len(name)] = name
        r[134:134 + len(text2)] = text2
        struct.pack_into('<HH', r, 262, nf, seqno)
        if extra:
            r[266], r[267] = 1, len(extra[1])
        struct.pack_into('<H', r, 268, w)
        r[270], r[271] = b, hflag
        struct.pack_into('<H', r, 274, h)
        r[276], r[277] = nh, c
        body.extend(r)
        if extra:
            body.extend(extra[0].ljust(128, b'\0'))
            body.extend(extra[1])

    fixups = []

    def fil(fid, path, b, a1, a2, flag, a3, mirror):
        r = bytearray(284)
        struct.pack_into('<I', r, 0, fid)
        r[4:4 + len(path)] = path
        r[260] = b
        struct.pack_into('<II', r, 261, a1, a2)
        r[273] = flag
        struct.pack_into('<I', r, 274, a3)
        if mirror:
            fixups.append((len(body) + 269, mirror))
        body.extend(r)

    ts(0, 1, b'SYSTEM', b'', 2, 0, None, 7, 1, 0, 0, 0, 3)
    fil(0, b'/db/SYSTEM.DBF', 1, 100, 200, 1, 9, b'/mirror/SYSTEM.DBF')
    fil(1, b'/db/SYSTEM2.DBF', 0, 0, 0, 0, 0, None)
    ts(7, 0, b'USERS', b'second', 1, 0, (b'EXTRA', bytes(range(1, 11))), 0, 0, 1, 5, 1, 0)
    fil(3, b'/db/USERS.DBF', 2, 3, 4, 0, 0, None)
    r = bytearray(268)
    r[0:8] = b'/huge/u1'
    body.extend(r)
    hts_off = len(body)
    body.extend(struct.pack('<HH', 130, 4) + b'HTS1' + struct.pack('<H', 8) + b'/hts/one' + b'\x02')
    for at, mirror in fixups:
        struct.pack_into('<I', body, at, len(body))
        body.extend(mirror.ljust(256, b'\0'))
    time_off = len(body)
    for _ in range(6):  # ts0, 2 files, ts7, 1 file, 1 hpath
        body.extend(t0 + t1)
    body.extend(t1 + t0)  # the huge tablespace
    mdir_off = len(body)
    body.extend(struct.pack('<HH', 1, 8) + b'/hts/two')
    body.extend(b'\0' * (-len(body) % 512))
    h = bytearray(HDR)
    struct.pack_into('<I', h, 0, len(body))
    h[4:8] = b'GOLD'
    struct.pack_into('<H', h, 132, 2)
    x = 0
    for c in body:
        x ^= c
    h[134] = x
    struct.pack_into('<IIIIIHI', h, 135, 1, 11, 0x09000102, 22, 33, 8, 1)
    h[161] = 0xAA
    struct.pack_into('<IIQ', h, 162, time_off, 44, 55)
    h[178:190] = t1
    struct.pack_into('<II', h, 190, 66, 2)
    struct.pack_into('<HIH', h, 256, 1, hts_off, 131)
    h[264], h[265] = 1, 31
    struct.pack_into('<I', h, 266, mdir_off)
    return bytes(h) + bytes(body)


def main():
    if sys.argv[1] == 'dump':
        try:
            print('\n'.join(dump(open(sys.argv[2], 'rb').read())))
        except (Bad, struct.error) as e:
            print('refused: %s' % e)
            return 1
        return 0
    img = golden()
    open(sys.argv[2], 'wb').write(img)
    with open(sys.argv[2] + '.inc', 'w') as f:
        f.write('// Written by ctl_ref.py golden; do not edit.\n')
        for i in range(0, len(img), 16):
            f.write(''.join('0x%02x,' % c for c in img[i:i + 16]) + '\n')
    return 0


if __name__ == '__main__':
    sys.exit(main())
