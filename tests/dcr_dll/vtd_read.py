#!/usr/bin/python3
"""A second reader of version-1 voting disks, written from the layout tables
with struct and crcmod: prints the voting header, each group's base
information and summary and each used slot's sectors, and exits 1 when the
disk header or the voting header fails its checksum.

    vtd_read.py DISK [HEAD_SIZE]
"""
import struct
import sys

import crcmod

crc16 = crcmod.predefined.mkCrcFun("crc-16")


def checksum(data):
    return crc16(bytes(reversed(data))) | 0x80000000


def main(path, head):
    bad = 0
    with open(path, "rb") as f:
        disk = f.read(512)
        gid, = struct.unpack_from("<H", disk, 0)
        ver, magic = struct.unpack_from("<II", disk, 8)
        d = 0x100000 if ver == 4100 and magic == 0x75658377 else 0
        stored, = struct.unpack_from("<I", disk, 508)
        print(f"disk gid={gid} ver={ver} magic={magic:#x} sum={'ok' if stored == checksum(disk[:508]) else 'bad'}")
        bad += stored != checksum(disk[:508])
        f.seek(d + head)
        v = f.read(1024)
        sig = v[0:5].decode("latin-1")
        vver, = struct.unpack_from("<i", v, 5)
        n_group, = struct.unpack_from("<H", v, 17)
        vsum, = struct.unpack_from("<I", v, 1020)
        ok = vsum == checksum(v[:1020])
        print(f"vote sig={sig} ver={vver} n_group={n_group} sum={'ok' if ok else 'bad'}")
        bad += not ok
        for g in range(min(n_group, 20)):
            base = d + head + 1024 + g * 0x21000
            f.seek(base)
            h = f.read(4096)
            b0, b1, b2, value = struct.unpack_from("<BBBQ", h, 0)
            p0, p1 = struct.unpack_from("<QQ", h, 11)
            s0, s1 = h[512], h[513]
            typ, n_ep = struct.unpack_from("<hH", h, 1024)
            print(f"group {g} type={typ} n_ep={n_ep & 0xFF} sta={s0},{s1} "
                  f"eps={b0},{b1},{b2} value={value} pair={p0:#x},{p1:#x}")
            for e in range(16):
                f.seek(base + 4096 + e * 8192)
                s = f.read(4096)
                if s[0] == 0 and s[1] == 0 and not any(s[2:130]) and not any(s[512:528]):
                    continue
                name = s[2:130].split(b"\0")[0].decode("latin-1")
                guid, flag, pid = struct.unpack_from("<Qh2xi", s, 130)
                ts, sys_st, vtd_st = struct.unpack_from("<Qii", s, 512)
                rid, cmd, arg, r0, r1 = struct.unpack_from("<QhQBB", s, 1024)
                rcmd, rword, rcode, resid = struct.unpack_from("<hhiQ", s, 1536)
                lost = list(s[2560:2576])
                print(f"  slot {e} seqno={s[0]},{s[1]} name={name} guid={guid} ep_flag={flag} "
                      f"pid={pid} ts={ts} sys={sys_st} vtd={vtd_st} req={rid:#x},{cmd},{arg},{r0},{r1} "
                      f"res={rcmd},{rword},{rcode},{resid} crash_over={s[2048]} lost={lost} "
                      f"mark={s[2576]} master={s[3072]} work={s[3584]}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2], 0) if len(sys.argv) > 2 else 0x800000))
