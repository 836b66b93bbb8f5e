#!/usr/bin/env python3
"""Expected bytes of the inter-server messages, written from the message tables
with struct alone, for nmsg_golden.inc (the C++ test builds the same messages
with the same inputs and compares) and the fuzz seeds in fuzz/corpus/.

    python3 tests/cfg_dll/nmsg_golden.py            # rewrites nmsg_golden.inc
    python3 tests/cfg_dll/nmsg_golden.py --seeds    # and the fuzz seeds
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORD, NAME = 0xA1B2C3D4, b"node_a"


def u8(v): return struct.pack("<B", v & 0xFF)
def u16(v): return struct.pack("<H", v & 0xFFFF)
def u32(v): return struct.pack("<I", v & 0xFFFFFFFF)
def i32(v): return struct.pack("<i", v)
def u64(v): return struct.pack("<Q", v)
def pad(b, n): return b[:n] + bytes(n - len(b[:n]))
def t16(b): return u16(len(b)) + b
def t8(b): return u8(len(b)) + b


def header(cmd, word=WORD, name=NAME):
    h = bytearray(64)
    h[5:7] = u16(cmd)
    h[7:11] = u32(word)
    h[11:27] = pad(name, 16)
    return h


def with_len(m):
    m = bytearray(m)
    m[0:4] = u32(len(m))
    return bytes(m)


def envelope(m, env_word=0, b1=None, b2=None, block=None):
    m = bytearray(m)
    end = len(m)
    m[27:31] = i32(env_word)
    m[31:33] = u16(end)
    m += (u16(64) + block) if block is not None else u16(0)
    for b in (b1, b2):
        m += t16(b) if b is not None else u16(0)
    m[0:4] = u32(len(m))
    c = sum(m[5:]) & 0xFF
    m[4] = c
    for i in range(5, len(m)):
        m[i] ^= c
    return bytes(m)


def hdr_msg(cmd, body, set_len=True):
    m = bytes(header(cmd)) + body
    return with_len(m) if set_len else m


# Archive records shared by the archive segments.
def state_entry():
    k = 2
    b = u8(k) + pad(b"dest_a", 16)
    for name, st in ((b"m1", 1), (b"m2", 2)):
        b += pad(name, 16) + u8(st)
    return b + u64(0x99) + u8(3)


def send_info():
    b = u8(1) + i32(2) + t16(b"dest_a") + i32(13)
    b += b"".join(u64(v) for v in range(4, 10)) + i32(10) + i32(11) + u64(12)
    b += b"".join(u64(v) for v in (14, 15, 16)) + i32(17) + i32(18)
    return b + b"".join(u64(v) for v in range(19, 24))


def kinds():
    k = {}
    c = iter(range(150, 250))
    m = bytearray(header(48))
    m[0:4] = u32(512)
    m += bytes(512 - 64)
    for off, fmt, v in ((64, "<Q", 1), (168, "<Q", 7), (72, "<Q", 2), (176, "<Q", 8),
                        (80, "<Q", 3), (104, "<B", 0x11), (105, "<B", 0x12), (111, "<B", 0x14),
                        (161, "<I", 0x44), (165, "<B", 0x16), (166, "<B", 0x17),
                        (167, "<B", 0x18), (184, "<I", 0x55), (252, "<B", 0x19)):
        struct.pack_into(fmt, m, off, v)
    m[188:252] = pad(b"alpha", 64)
    k["svr_info_new"] = (48, bytes(m))
    k["detach"] = (next(c), u16(2) + pad(b"inst1", 16) + pad(b"inst2", 16))
    k["vlx"] = (next(c), u8(1) + u8(2) + u8(3) + t8(b"vlx-a") + t8(b"vlx-bb") + u8(4))
    k["primary_vlx"] = (next(c), u8(5) + u8(6) + u8(7) + t8(b"pv"))
    k["pub_key"] = (next(c), hdr_msg(0, t16(b"inst1") + bytes(range(64))))
    k["mpp_ctl_info"] = (next(c), hdr_msg(0, u32(4) + u16(0x0203) + b"\x01\x02\x03\x04"))
    k["mppctl_update"] = (next(c), hdr_msg(0, i32(-5) + u32(3) + b"xyz"))
    g = t16(b"g0") + pad(b"item24", 24) + u8(1) + u8(2) + u64(0x1122334455667788)
    g += u32(10) + u32(11) + u16(12) + u16(13) + u16(14) + u32(15) + u16(16) + u8(17) + u8(18)
    g += t16(b"t1") + t16(b"") + t16(b"t3x") + u32(19) + u32(20) + u32(21) + t16(b"")
    g += t16(b"t5") + u16(22)
    k["watch_global"] = (next(c), hdr_msg(0, g, set_len=False))
    k["primary_global"] = (next(c), u32(7) + t16(b"pg") + u8(8) + u16(9) + u16(10) + u16(11))
    e = t16(b"ep1") + u8(1) + u8(2) + u8(3) + u32(4) + u8(5) + u8(6) + u8(7)
    e += u64(8) + u64(9) + u64(10) + u64(11) + u32(12) + u32(13) + u32(14) + t16(b"ept")
    k["watch_ep"] = (next(c), e)
    k["primary_ep"] = (next(c), t16(b"pe") + bytes([1, 2, 3, 4]) +
                       b"".join(u64(v) for v in (5, 6, 7, 8)))
    k["sql"] = (next(c), hdr_msg(0, i32(3) + t16(b"select 1")))
    k["dw_stat"] = (next(c), hdr_msg(0, i32(1) + i32(2) + i32(3)))
    k["inst_shutdown"] = (next(c), hdr_msg(0, i32(9)))
    k["chk_login"] = (next(c), hdr_msg(0, i32(-2)))
    k["hfs_data_send"] = (next(c), hdr_msg(0, i32(1)))
    k["clear"] = (next(c), hdr_msg(0, i32(5) + i32(6)))
    k["rarch_send"] = (next(c), hdr_msg(0, i32(2) + u64(3)))
    k["svr_bro"] = (next(c), hdr_msg(0, i32(4) + u16(5)))
    k["chg_march"] = (next(c), hdr_msg(0, i32(1) + u8(2) + i32(3) + u16(2) + t16(b"arch_a") +
                                        t16(b"arch_b")))
    k["last_log_buf"] = (next(c), hdr_msg(0, i32(4) + u16(5) + t16(b"inst1") + u16(2) +
                                          u8(1) + u64(10) + u64(11) + u8(0) + u64(20) + u64(21)))
    b = i32(1) + u16(2) + u16(3) + i32(4) + u16(5) + u16(6) + u16(7) + i32(8) + u16(9)
    b += u16(10) + u16(11) + u16(2) + i32(100) + i32(-100) + u16(1)
    b += u8(0xFF) + u64(12) + i32(13) + u64(14) + pad(b"e24", 24) + pad(b"e64", 64)
    b += t16(b"entry") + u16(15) + i32(16)
    k["svr2_bro"] = (next(c), hdr_msg(0, b))
    k["log_info"] = (next(c), hdr_msg(0, t16(b"inst1") + t16(b"log text")))
    k["check_suspend"] = (next(c), hdr_msg(0, i32(1) + t16(b"inst1") + i32(2) + u16(1) +
                                           u64(3) + u64(4)))
    k["arch_send_info"] = (next(c), send_info())
    k["arch_info_ex"] = (next(c), u16(1) + u16(1) + u16(0) + u8(2) + state_entry() + u8(4) +
                         u8(5))
    k["arch_info"] = (next(c), u16(7) + u16(1) + u8(1) + state_entry() + send_info() + u16(1) +
                      state_entry() + send_info())
    k["sync_arch"] = (next(c), u16(1) + u8(3) + state_entry() + send_info())
    k["subscb_arch"] = (next(c), u16(1) + state_entry() + send_info() + u16(9) + u16(2) +
                        u64(1) + u64(3) + u64(2) + u64(4))
    r = u16(2)
    for v, a, b_, c_, t in ((1, 3, 5, 7, b"r1"), (2, 4, 6, 8, b"rec2")):
        r += u16(0) + u64(v) + i32(a) + i32(b_) + i32(c_) + t16(t)
    k["last_recov"] = (next(c), r)
    k["arch_send_pll"] = (next(c), hdr_msg(0, i32(5) + t16(b"inst1")))
    k["recovery"] = (next(c), hdr_msg(0, i32(6) + t16(b"inst2")))
    k["rlog_apply"] = (next(c), i32(1) + i32(2) + u16(2) + i32(3) + u16(4) +
                       u64(5) + u64(7) + u64(6) + u64(8))
    k["primary_rlog_apply"] = (next(c), u16(2) + i32(1) + u16(2) + u64(3) + u64(5) + u64(4) +
                               u64(6))
    s = i32(1) + b"".join(u64(v) for v in range(2, 12)) + i32(12) + i32(13)
    s += u64(14) + u64(15) + u64(16) + i32(17) + i32(18)
    s += b"".join(u64(v) for v in range(19, 24)) + pad(b"inst1", 16) + u8(24)
    s += b"".join(u64(v) for v in range(25, 29)) + i32(29) + u64(30) + u32(3)
    s += u64(31) + u64(32) + u64(33) + u64(34) + u64(35)
    k["apply_stat"] = (next(c), s)
    f = u32(2)
    for n, a, b_, c_, t, d in ((b"r_a", 1, 3, 5, b"t_a", 7), (b"r_bb", 2, 4, 6, b"t_bb", 8)):
        f += t16(n) + i32(a) + i32(b_) + i32(c_) + t16(t) + i32(d)
    k["raft"] = (next(c), f + i32(9) + i32(10) + u8(11))
    mc = next(c)
    mb = u64(1) + i32(4) + i32(5) + u16(6) + u64(7) + pad(b"mon_a", 16) + u16(8)
    mb += pad(b"text one", 64) + i32(2) + u64(3) + u32(5) + b"text2" + u32(4) + b"DATA"
    k["monitor"] = (mc, envelope(hdr_msg(mc, mb), 9, b"b1", b"blob2", bytes([0x5A]) * 64))
    cc = next(c)
    cm = bytearray(header(cc)) + pad(b"ok", 16) + i32(3) + bytes(44)
    k["monitor_confirm"] = (cc, bytes(cm))
    gc = next(c)
    gm = bytearray(header(gc, name=b"")) + i32(5) + u8(1) + u8(0) + pad(b"grp_a", 16)
    gm += bytes(42) + u32(2) + b"gm"
    k["gmon"] = (gc, envelope(gm, -1))
    # Segments and header messages take their command code from the table.
    out = {}
    for name, (cmd, b) in k.items():
        if len(b) >= 64 and b[11:17] == NAME and name not in ("monitor", "gmon"):
            b = bytearray(b)
            b[5:7] = u16(cmd)
            b = bytes(b)
        out[name] = (cmd, b)
    return out


# The frame cases of the guide, besides the message kinds.
def frame_cases():
    f = {}
    f["env_70"] = envelope(bytes(header(3, 0, b"")))
    f["env_178"] = envelope(bytes(header(3, 0, b"")) + bytes(range(36)), 7, b"abc", b"defgh",
                            bytes(range(64, 128)))
    f["unenv_8_ok"] = bytes([8, 0, 0, 0, 6, 7, 4, 5])
    f["bro_off_82"] = envelope(hdr_msg(47, i32(1) + u16(2) + u16(3) + i32(4) + u16(5) +
                                       u16(6) + u16(7)))
    return f


def main():
    k = kinds()
    lines = ["// Generated by nmsg_golden.py from the message tables; do not edit.",
             "// {name, command code, hex}"]
    for name, (cmd, b) in k.items():
        lines.append('{"%s", %d, "%s"},' % (name, cmd, b.hex()))
    for name, b in frame_cases().items():
        lines.append('{"%s", 0, "%s"},' % (name, b.hex()))
    with open(os.path.join(HERE, "nmsg_golden.inc"), "w") as fh:
        fh.write("\n".join(lines) + "\n")
    if "--seeds" in sys.argv:
        fam = {"nmsg_mon": ("monitor", "monitor_confirm", "gmon")}
        fam["nmsg_arch"] = ("arch_send_info", "arch_info_ex", "arch_info", "sync_arch",
                            "subscb_arch", "last_recov", "arch_send_pll", "recovery",
                            "rlog_apply", "primary_rlog_apply", "apply_stat", "raft")
        for fname in ("nmsg_frame", "nmsg_svr", "nmsg_arch", "nmsg_mon"):
            d = os.path.join(ROOT, "fuzz", "corpus", fname)
            os.makedirs(d, exist_ok=True)
            for name in k:
                in_fam = name in fam.get(fname, ()) or (
                    fname == "nmsg_svr" and all(name not in v for v in fam.values()))
                b = k[name][1]
                if fname == "nmsg_frame":
                    # As sent: enveloped at the body end.
                    b = b if name in ("monitor", "gmon") else envelope(
                        b if len(b) >= 64 and b[11:17] == NAME else bytes(header(k[name][0])) + b)
                if fname == "nmsg_frame" or in_fam:
                    with open(os.path.join(d, name), "wb") as fh:
                        fh.write(b)
            if fname == "nmsg_frame":
                for name, b in frame_cases().items():
                    with open(os.path.join(d, name), "wb") as fh:
                        fh.write(b)


if __name__ == "__main__":
    main()
