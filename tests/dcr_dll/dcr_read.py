#!/usr/bin/python3
"""A second reader of cluster-resource disks, written from the layout tables
with struct and crcmod: prints each group record of the disk (type, name,
endpoint and failed lists) and exits 1 when a disk header, the control
header or a group record fails its checksum.

    dcr_read.py DISK          a version-1 disk (area at 8 MiB, or 9 MiB
                              once its header says 4100)
    dcr_read.py COPY BASE     the area at byte BASE of a set's copy: the
                              control header's fields and each group's
                              endpoints are printed too, the endpoints
                              checked over their whole 64 KiB record
"""
import struct
import sys

import crcmod

crc16 = crcmod.predefined.mkCrcFun("crc-16")

EP_AREA = {2: 0x101000, 3: 0x201000, 4: 0x301000}
EP_LEN = 0x10000


def checksum(data):
    return crc16(bytes(reversed(data))) | 0x80000000


def text(b):
    return b.split(b"\0")[0].decode()


def endpoints(f, base, typ, eps):
    bad = 0
    for s in eps:
        f.seek(base + EP_AREA[typ] + s * EP_LEN)
        e = f.read(EP_LEN)
        grp_seqno, seqno = struct.unpack_from("<HH", e, 0)
        port, = struct.unpack_from("<I", e, 0x280)
        check_port, = struct.unpack_from("<H", e, 0x304)
        ts, = struct.unpack_from("<Q", e, 0x306)
        shm_key, shm_size = struct.unpack_from("<II", e, 0x400)
        ok = struct.unpack_from("<I", e, EP_LEN - 4)[0] == checksum(e[:EP_LEN - 4])
        print(f"ep type={typ} slot={s} grp_seqno={grp_seqno} seqno={seqno} "
              f"name={text(e[4:0x84])} host={text(e[0x200:0x280])} port={port} "
              f"vip={text(e[0x284:0x304])} check_port={check_port} "
              f"netmask={text(e[0x30E:0x38E])} shm={shm_key}/{shm_size} "
              f"load={text(e[0x600:0x700])} ts={ts} sum={'ok' if ok else 'bad'}")
        bad += not ok
    return bad


def main(path, base=None):
    bad = 0
    with open(path, "rb") as f:
        if base is None:
            disk = f.read(512)
            gid, = struct.unpack_from("<H", disk, 0)
            ver, magic = struct.unpack_from("<II", disk, 8)
            area = (0x100000 if ver == 4100 else 0) + 0x800000
            if struct.unpack_from("<I", disk, 508)[0] != checksum(disk[:508]):
                print("disk header checksum failed")
                bad += 1
        else:
            area = base
        f.seek(area)
        ctl = f.read(4096)
        sig, hver, n_group = struct.unpack_from("<IHH", ctl, 0)
        if base is None:
            print(f"gid={gid} ver={ver} magic={magic:#x} sig={sig:#x} hver={hver} n_group={n_group}")
        else:
            oguid, = struct.unpack_from("<Q", ctl, 266)
            print(f"sig={sig:#x} hver={hver} n_group={n_group} oguid={oguid} vtd={text(ctl[8:264])}")
        if struct.unpack_from("<I", ctl, 4092)[0] != checksum(ctl[:4092]):
            print("control header checksum failed")
            bad += 1
        for g in range(n_group):
            f.seek(area + 0x1000 + g * 0x1000)
            r = f.read(4096)
            typ, = struct.unpack_from("<H", r, 0)
            name = text(r[2:130])
            n_ep, n_err = r[130], r[147]
            stored, = struct.unpack_from("<I", r, 4092)
            ok = stored == 0 or stored == checksum(r[:4092])
            eps = list(r[131:131 + n_ep])
            errs = list(r[148:148 + n_err])
            line = f"group {g} type={typ} name={name} eps={eps} errs={errs}"
            if base is not None:
                ts, = struct.unpack_from("<Q", r, 176)
                line += f" ts={ts}"
            print(f"{line} sum={'ok' if ok else 'bad'}")
            bad += not ok
            if base is not None and typ in EP_AREA:
                bad += endpoints(f, area, typ, eps)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2], 0) if len(sys.argv) > 2 else None))
