#!/usr/bin/python3
"""A second reader of version-1 cluster-resource disks, written from the
layout tables with struct and crcmod: prints each group record of the disk
(type, name, endpoint and failed lists) and exits 1 when a disk header,
the control header or a group record fails its checksum.

    dcr_read.py DISK
"""
import struct
import sys

import crcmod

crc16 = crcmod.predefined.mkCrcFun("crc-16")


def checksum(data):
    return crc16(bytes(reversed(data))) | 0x80000000


def main(path):
    bad = 0
    with open(path, "rb") as f:
        disk = f.read(512)
        gid, = struct.unpack_from("<H", disk, 0)
        ver, magic = struct.unpack_from("<II", disk, 8)
        d = 0x100000 if ver == 4100 else 0
        if struct.unpack_from("<I", disk, 508)[0] != checksum(disk[:508]):
            print("disk header checksum failed")
            bad += 1
        f.seek(d + 0x800000)
        ctl = f.read(4096)
        sig, hver, n_group = struct.unpack_from("<IHH", ctl, 0)
        print(f"gid={gid} ver={ver} magic={magic:#x} sig={sig:#x} hver={hver} n_group={n_group}")
        if struct.unpack_from("<I", ctl, 4092)[0] != checksum(ctl[:4092]):
            print("control header checksum failed")
            bad += 1
        for g in range(n_group):
            f.seek(d + 0x800000 + 0x1000 + g * 0x1000)
            r = f.read(4096)
            typ, = struct.unpack_from("<H", r, 0)
            name = r[2:130].split(b"\0")[0].decode()
            n_ep, n_err = r[130], r[147]
            stored, = struct.unpack_from("<I", r, 4092)
            ok = stored == 0 or stored == checksum(r[:4092])
            eps = list(r[131:131 + n_ep])
            errs = list(r[148:148 + n_err])
            print(f"group {g} type={typ} name={name} eps={eps} errs={errs} sum={'ok' if ok else 'bad'}")
            bad += not ok
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
