#!/usr/bin/env python3
"""Second reader of kxmpp.ctl, written from its layout with struct alone.

    mpp_ctl_read.py FILE   prints the header, error sites, site records and a
                           summary of both maps; exit 0 valid, 1 refused.

The check tool (zql_ctlcheck --mpp) prints the same lines from the server's
own reader, so the two can be compared line by line.
"""
import struct
import sys

HDR = 1024
REC = 258
SLOTS = 10000


def refuse(why):
    print("refused: " + why)
    sys.exit(1)


def text(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def map_line(tag, entries):
    counts = {}
    for e in entries:
        counts[e] = counts.get(e, 0) + 1
    first = ",".join(str(e) for e in entries[:12])
    per = ",".join("%d:%d" % (k, counts[k]) for k in sorted(counts))
    return "%s first=%s counts=%s" % (tag, first, per)


def main():
    data = open(sys.argv[1], "rb").read()
    if len(data) < HDR:
        refuse("short header")
    body_len, state, twopc, n_site, n_err, check, failover = struct.unpack_from("<HHBHHBB", data, 0)
    x = 0
    for b in data[0:9]:
        x ^= b
    if body_len == 0 or x != check:
        refuse("header")
    if not 1 <= n_site <= 1024:
        refuse("n_site")
    want = 2 * n_err + REC * n_site + 4 * SLOTS
    if body_len != want or len(data) != HDR + want:
        refuse("body length")
    print("header: body_len=%d state=%d twopc=%d n_site=%d n_err=%d check=0x%02x failover=%d"
          % (body_len, state, twopc, n_site, n_err, check, failover))
    off = HDR
    errs = struct.unpack_from("<%dH" % n_err, data, off)
    off += 2 * n_err
    print("err:" + "".join(" %d" % e for e in errs))
    for _ in range(n_site):
        name, inst, seqno = struct.unpack_from("<128s128sH", data, off)
        off += REC
        print("site seqno=%d name=%s inst=%s" % (seqno, text(name), text(inst)))
    cur = list(struct.unpack_from("<%dH" % SLOTS, data, off))
    off += 2 * SLOTS
    old = list(struct.unpack_from("<%dH" % SLOTS, data, off))
    print(map_line("cur_map", cur))
    print(map_line("old_map", old))
    print("valid")


if __name__ == "__main__":
    main()
