// Archive and apply messages: archive state and sending progress, the
// archive lists, the archive array, last recovery, parallel sending and
// recovery, redo-log apply information, apply statistics and RAFT members.
#include <string.h>

#include <initializer_list>

#include "cfg_dll/nmsg.h"
#include "cfg_dll/nmsg_io.h"

using nmsg_io::Rd;
using nmsg_io::set;
using nmsg_io::Wr;

namespace {

// Room for a name of NMSG_NAME_LEN bytes and its terminator. Arrays of names passed in by callers
// are laid out at this stride.
constexpr udint4 kSlot = NMSG_NAME_LEN + 1;
// Longest f3 text that still leaves one byte for the terminator in the record's own array.
constexpr udint4 kF3Max = sizeof(((nmsg_arch_send_info *)nullptr)->f3) - 1;

// The reader keeps a failure in its bad flag, so a parser can do a run of reads and turn the flag
// into the error code once, at the end. Otherwise ok, usually the number of bytes consumed, is
// passed through.
sdint4 done(const Rd &r, sdint4 ok) { return r.bad ? NMSG_EC_BAD_MSG : ok; }

// The encoded size varies, because only the members in use are written. byte2 and word are not
// part of this encoding; nmsg_udp_fill_arch_info_ex sends them itself.
void write_state(Wr &w, const nmsg_arch_state &s) {
  // Clamped so that the count on the wire agrees with the members that follow and the loop stays
  // inside the member array.
  udbyte k = s.n_member <= NMSG_ARCH_MEMBERS ? s.n_member : NMSG_ARCH_MEMBERS;
  w.u8(k);
  w.bytes(s.name, NMSG_NAME_LEN);
  for (udint4 i = 0; i < k; i++) {
    w.bytes(s.member[i], NMSG_NAME_LEN);
    w.u8(s.member_stat[i]);
  }
  w.u64(s.value);
  w.u8(s.byte1);
}

// Parses into a local record and copies it out only if every read succeeded, so a broken message
// leaves *s as it was. With a null s the bytes are still consumed, which keeps the reader in step
// for the next entry.
void read_state(Rd &r, nmsg_arch_state *s) {
  nmsg_arch_state t;
  memset(&t, 0, sizeof t);
  t.n_member = r.u8();
  // A larger count would run past the member arrays. It fails the reader instead of being clamped,
  // since the position of the fields after the list depends on the true count.
  if (t.n_member > NMSG_ARCH_MEMBERS) r.fail();
  r.text(t.name, NMSG_NAME_LEN, kSlot);
  for (udint4 i = 0; i < t.n_member && !r.bad; i++) {
    r.text(t.member[i], NMSG_NAME_LEN, kSlot);
    t.member_stat[i] = r.u8();
  }
  t.value = r.u64();
  t.byte1 = r.u8();
  if (s && !r.bad) {
    // Keep what the caller's record holds beyond the carried fields.
    s->n_member = t.n_member;
    // The whole arrays are copied, so slots past n_member come out as zeros and no members of an
    // earlier state linger.
    memcpy(s->member, t.member, sizeof t.member);
    memcpy(s->member_stat, t.member_stat, sizeof t.member_stat);
    memcpy(s->name, t.name, sizeof t.name);
    s->value = t.value;
    s->byte1 = t.byte1;
  }
}

// Embeds a send-info block in a larger message: the public fill writes at the current position and
// returns its byte count, which moves the writer on.
void write_send_info(Wr &w, const nmsg_arch_send_info &s) {
  char f3[kF3Max + 1];
  // The text is copied and ended by hand, so the fill gets a terminated string even when the
  // record's array is full.
  memcpy(f3, s.f3, kF3Max);
  f3[kF3Max] = 0;
  // f13 comes right after f3 in the argument list as well as on the wire, so the arguments are not
  // in numeric order.
  w.pos += nmsg_udp_arch_send_info_fill(w.p + w.pos, s.f1, s.f2, f3, s.f13, s.f4, s.f5, s.f6, s.f7,
                                        s.f8, s.f9, s.f10, s.f11, s.f12, s.f14, s.f15, s.f16, s.f17,
                                        s.f18, s.f19, s.f20, s.f21, s.f22, s.f23);
}

// Hands the unread rest of the message to the public parser, then skips what it consumed. A
// negative result fails the outer reader, which stops the caller's loop.
void read_send_info(Rd &r, nmsg_arch_send_info *s) {
  if (r.bad) return;
  sdint4 k = nmsg_udp_arch_send_info_get(r.p + r.pos, r.n - r.pos, s);
  if (k < 0)
    r.fail();
  else
    r.pos += (udint4)k;
}

// An output array of slots items must hold n of them.
bool fits(const void *out, udint4 n, udint4 slots) { return !out || n <= slots; }

}  // namespace

udint4 nmsg_udp_arch_send_info_fill(udbyte *p, udbyte f1, sdint4 f2, const char *f3, sdint4 f13,
                                    udint8 f4, udint8 f5, udint8 f6, udint8 f7, udint8 f8,
                                    udint8 f9, sdint4 f10, sdint4 f11, udint8 f12, udint8 f14,
                                    udint8 f15, udint8 f16, sdint4 f17, sdint4 f18, udint8 f19,
                                    udint8 f20, udint8 f21, udint8 f22, udint8 f23) {
  // Field order here is the wire format, and nmsg_udp_arch_send_info_get must read in the same
  // order. Adding, moving or resizing a field means changing both, along with the length
  // calculations.
  Wr w{p, 0};
  w.u8(f1);
  w.i32(f2);
  nmsg_io::short_text(w, f3, kF3Max);
  w.i32(f13);
  for (udint8 v : {f4, f5, f6, f7, f8, f9}) w.u64(v);
  w.i32(f10);
  w.i32(f11);
  w.u64(f12);
  for (udint8 v : {f14, f15, f16}) w.u64(v);
  w.i32(f17);
  w.i32(f18);
  for (udint8 v : {f19, f20, f21, f22, f23}) w.u64(v);
  return w.pos;
}

sdint4 nmsg_udp_arch_send_info_get(const udbyte *p, udint4 len, nmsg_arch_send_info *out) {
  Rd r(p, len);
  nmsg_arch_send_info s;
  memset(&s, 0, sizeof s);
  s.f1 = r.u8();
  s.f2 = r.i32();
  nmsg_io::read_text16(r, s.f3, sizeof s.f3, kF3Max);
  s.f13 = r.i32();
  for (udint8 *v : {&s.f4, &s.f5, &s.f6, &s.f7, &s.f8, &s.f9}) *v = r.u64();
  s.f10 = r.i32();
  s.f11 = r.i32();
  s.f12 = r.u64();
  for (udint8 *v : {&s.f14, &s.f15, &s.f16}) *v = r.u64();
  s.f17 = r.i32();
  s.f18 = r.i32();
  for (udint8 *v : {&s.f19, &s.f20, &s.f21, &s.f22, &s.f23}) *v = r.u64();
  // Nothing reaches *out until the whole block has been read, so a short message leaves the
  // caller's record untouched.
  if (r.bad) return NMSG_EC_BAD_MSG;
  if (out) *out = s;
  // The count of bytes consumed is what read_send_info uses to find the next entry; the size is
  // not fixed because f3 varies in length.
  return (sdint4)r.pos;
}

// The 6 is for the three 16-bit words in front. The result depends on n alone, while a state
// shrinks with fewer members, so take the real length from the fill's return value. Here n is the
// number of entries written, which can be either a or b.
udint4 nmsg_udp_arch_info_len_calc_ex(udint4 n) { return 301 * n + 6; }

udint4 nmsg_udp_fill_arch_info_ex(udbyte *p, udint2 value, udint2 a, udint2 b, const udbyte *kinds,
                                  const nmsg_arch_state *st, udint4 mode) {
  Wr w{p, 0};
  w.u16(value);
  w.u16(a);
  w.u16(b);
  // In mode 1 an a of zero hands the entry count over to b. With a = 0 and b = 3, mode 1 writes 3
  // entries and mode 0 writes none; with a = 2 and b = 3 both write 2. The mode is not sent, so
  // the reader has to be called with the same one.
  udint4 d = (mode == 1 && a == 0) ? b : a;
  for (udint4 i = 0; i < d; i++) {
    w.u8(kinds[i]);
    write_state(w, st[i]);
    w.u8(st[i].byte2);
    // Only the low byte of word travels: 300 would arrive as 44.
    w.u8((udbyte)st[i].word);
  }
  return w.pos;
}

sdint4 nmsg_udp_get_arch_info_ex(const udbyte *p, udint4 len, udint2 *value, udint2 *a, udint2 *b,
                                 udbyte *kinds, nmsg_arch_state *st, udint4 slots, udint4 mode) {
  Rd r(p, len);
  udint2 v = r.u16(), ca = r.u16(), cb = r.u16();
  udint4 d = (mode == 1 && ca == 0) ? cb : ca;
  // Capacity is checked before any output is touched. An output passed as null passes the check,
  // since nothing is stored through it.
  if (r.bad || !fits(kinds, d, slots) || !fits(st, d, slots)) return NMSG_EC_BAD_MSG;
  set(value, v);
  set(a, ca);
  set(b, cb);
  for (udint4 i = 0; i < d && !r.bad; i++) {
    udbyte k = r.u8();
    // The byte is read whether or not the caller wants it, because skipping the read would shift
    // the rest of the entry.
    if (kinds) kinds[i] = k;
    read_state(r, st ? &st[i] : nullptr);
    udbyte b2 = r.u8(), wd = r.u8();
    // read_state leaves these two fields alone, so they are filled in here, and only when the
    // entry was read in full.
    if (st && !r.bad) {
      st[i].byte2 = b2;
      st[i].word = wd;
    }
  }
  // An error found inside the loop comes after the counts and earlier entries were stored, so the
  // outputs mean something only when the result is not negative.
  return done(r, (sdint4)r.pos);
}

// Depends on the counts alone, whereas real entries vary with their member count and f3 text. Use
// the fill's return value as the message length.
udint4 nmsg_udp_arch_info_len_calc(udint4 a, udint4 b, udint4 c, udint4 d) {
  return 960 * a + 959 * b + 958 * c + 1218 * d + 12;
}

udint4 nmsg_udp_fill_arch_info(udbyte *p, udint2 value, udint2 a, const udbyte *kinds,
                               const nmsg_arch_state *st1, const nmsg_arch_send_info *si1, udint2 b,
                               const nmsg_arch_state *st2, const nmsg_arch_send_info *si2) {
  // Writes two lists back to back, each behind its own 16-bit count. Entries of the first list
  // start with a kind byte and those of the second do not.
  Wr w{p, 0};
  w.u16(value);
  w.u16(a);
  for (udint4 i = 0; i < a; i++) {
    w.u8(kinds[i]);
    write_state(w, st1[i]);
    write_send_info(w, si1[i]);
  }
  w.u16(b);
  for (udint4 i = 0; i < b; i++) {
    write_state(w, st2[i]);
    write_send_info(w, si2[i]);
  }
  return w.pos;
}

sdint4 nmsg_udp_get_arch_info(const udbyte *p, udint4 len, udint2 *value, udint2 *a, udbyte *kinds,
                              nmsg_arch_state *st1, nmsg_arch_send_info *si1, udint4 slots1,
                              udint2 *b, nmsg_arch_state *st2, nmsg_arch_send_info *si2,
                              udint4 slots2) {
  Rd r(p, len);
  set(value, r.u16());
  udint2 ca = r.u16();
  // The three output arrays of the first list share the capacity slots1, and the count is checked
  // against it before any entry is stored.
  if (r.bad || !fits(kinds, ca, slots1) || !fits(st1, ca, slots1) || !fits(si1, ca, slots1))
    return NMSG_EC_BAD_MSG;
  set(a, ca);
  for (udint4 i = 0; i < ca && !r.bad; i++) {
    udbyte k = r.u8();
    if (kinds) kinds[i] = k;
    read_state(r, st1 ? &st1[i] : nullptr);
    read_send_info(r, si1 ? &si1[i] : nullptr);
  }
  // The second count lies behind the variable-length first list, so it can be checked only now. If
  // it is refused, value, a and the first list have already been stored.
  udint2 cb = r.u16();
  if (r.bad || !fits(st2, cb, slots2) || !fits(si2, cb, slots2)) return NMSG_EC_BAD_MSG;
  set(b, cb);
  for (udint4 i = 0; i < cb && !r.bad; i++) {
    read_state(r, st2 ? &st2[i] : nullptr);
    read_send_info(r, si2 ? &si2[i] : nullptr);
  }
  return done(r, (sdint4)r.pos);
}

udint4 nmsg_udp_fill_sync_arch_info(udbyte *p, udint2 n, const udbyte *kinds,
                                    const nmsg_arch_state *st, const nmsg_arch_send_info *si) {
  // The entries have the same form as the first list of nmsg_udp_fill_arch_info, but only a count
  // precedes them.
  Wr w{p, 0};
  w.u16(n);
  for (udint4 i = 0; i < n; i++) {
    w.u8(kinds[i]);
    write_state(w, st[i]);
    write_send_info(w, si[i]);
  }
  return w.pos;
}

sdint4 nmsg_udp_get_sync_arch_info(const udbyte *p, udint4 len, udint2 *n, udbyte *kinds,
                                   nmsg_arch_state *st, nmsg_arch_send_info *si, udint4 slots) {
  Rd r(p, len);
  udint2 c = r.u16();
  if (r.bad || !fits(kinds, c, slots) || !fits(st, c, slots) || !fits(si, c, slots))
    return NMSG_EC_BAD_MSG;
  set(n, c);
  for (udint4 i = 0; i < c && !r.bad; i++) {
    udbyte k = r.u8();
    if (kinds) kinds[i] = k;
    read_state(r, st ? &st[i] : nullptr);
    read_send_info(r, si ? &si[i] : nullptr);
  }
  return done(r, (sdint4)r.pos);
}

udint4 nmsg_udp_fill_subscb_arch_info(udbyte *p, udint2 n, const nmsg_arch_state *st,
                                      const nmsg_arch_send_info *si, udint2 value, udint2 np,
                                      const udint8 *pa, const udint8 *pb) {
  Wr w{p, 0};
  w.u16(n);
  // value, np and the pairs are repeated after every entry, which costs 4 + 16 * np bytes each
  // time: 52 bytes for 3 pairs. With n = 0 they are not sent at all.
  for (udint4 i = 0; i < n; i++) {
    write_state(w, st[i]);
    write_send_info(w, si[i]);
    w.u16(value);
    w.u16(np);
    for (udint4 j = 0; j < np; j++) {
      w.u64(pa[j]);
      w.u64(pb[j]);
    }
  }
  return w.pos;
}

sdint4 nmsg_udp_get_subscb_arch_info(const udbyte *p, udint4 len, udint2 *n, nmsg_arch_state *st,
                                     nmsg_arch_send_info *si, udint4 slots, udint2 *value,
                                     udint2 *np, udint8 *pa, udint8 *pb, udint4 pair_slots) {
  Rd r(p, len);
  udint2 c = r.u16();
  if (r.bad || !fits(st, c, slots) || !fits(si, c, slots)) return NMSG_EC_BAD_MSG;
  set(n, c);
  for (udint4 i = 0; i < c && !r.bad; i++) {
    read_state(r, st ? &st[i] : nullptr);
    read_send_info(r, si ? &si[i] : nullptr);
    // There is one set of outputs for value, np and the pairs, so each entry overwrites the one
    // before and the caller ends up with those of the last entry. For an empty list they are left
    // unset.
    udint2 v = r.u16(), cp = r.u16();
    // The pair count is new in each entry, so it must be checked against pair_slots every time
    // before the pairs are stored.
    if (r.bad || !fits(pa, cp, pair_slots) || !fits(pb, cp, pair_slots)) return NMSG_EC_BAD_MSG;
    set(value, v);
    set(np, cp);
    for (udint4 j = 0; j < cp; j++) {
      udint8 x = r.u64(), y = r.u64();
      if (pa) pa[j] = x;
      if (pb) pb[j] = y;
    }
  }
  return done(r, (sdint4)r.pos);
}

sdint4 nmsg_udp_get_arch_arr_info(const udbyte *msg, udint4 len, udint2 *cmd, udbyte *n,
                                  char *names, udbyte *stat1, udbyte *stat2) {
  // The count sits at offset 64 and the entries start at 65, so at least 65 bytes are needed
  // before anything is read.
  if (len < 65) return NMSG_EC_BAD_MSG;
  set(cmd, kx_le_get_u16(msg + 5));
  udbyte c = msg[64];
  set(n, c);
  // An empty array is a valid message. Unlike the list parsers above, this one returns 0 for
  // success and not a length.
  if (c == 0) return 0;
  if (c > NMSG_ARCH_ARR_MAX) return NMSG_EC_BAD_MSG;
  udint4 total = kx_le_get_u16(msg);  // the length word, as 16 bits
  // The message does not say how many status bytes an entry has; the pointers passed decide it.
  // Both given means two bytes per entry, only stat1 means one, and no stat1 means none even if
  // stat2 is given. They must match the command, or status bytes would be taken for name text.
  udint4 n_stat = stat1 ? (stat2 ? 2 : 1) : 0;
  // Parsing ends at the smaller of the bytes received and the message's own length. With 200 bytes
  // received and a length word of 120, the last 80 are ignored.
  Rd r(msg, len < total ? len : total, 65);
  for (udint4 i = 0; i < c; i++) {
    if (r.at_end()) return NMSG_EC_BAD_MSG;
    udbyte l = r.u8();
    // A longer name would not fit its slot of kSlot bytes.
    if (l > NMSG_NAME_LEN) return NMSG_EC_BAD_MSG;
    if (n_stat >= 1) stat1[i] = r.u8();
    if (n_stat >= 2) stat2[i] = r.u8();
    r.text(names ? names + kSlot * i : nullptr, l, kSlot);
    if (r.bad) return NMSG_EC_BAD_MSG;
  }
  return 0;
}

udint4 nmsg_udp_fill_last_recov_info(udbyte *p, udint2 n, const udint8 *v, const sdint4 *a,
                                     const sdint4 *b, const sdint4 *c, const char *texts) {
  Wr w{p, 0};
  w.u16(n);
  for (udint4 i = 0; i < n; i++) {
    // A constant zero word opens each entry; the parser reads it and drops it.
    w.u16(0);
    w.u64(v[i]);
    w.i32(a[i]);
    w.i32(b[i]);
    w.i32(c[i]);
    const char *t = texts ? texts + NMSG_RECOV_TEXT * i : nullptr;
    // Texts lie in blocks of NMSG_RECOV_TEXT bytes and may fill a block with no terminator, so the
    // search for the end must stop at the block's edge. A null texts sends length 0 for each
    // entry.
    udint4 l = t ? (udint4)strnlen(t, NMSG_RECOV_TEXT) : 0;
    w.u16((udint2)l);
    w.bytes(t, l);
  }
  return w.pos;
}

sdint4 nmsg_udp_get_last_recov_info(const udbyte *p, udint4 len, udint2 *n, udint8 *v, sdint4 *a,
                                    sdint4 *b, sdint4 *c, char *texts, udint4 slots) {
  Rd r(p, len);
  udint2 cnt = r.u16();
  // One given output is enough to make the slots limit apply. With none the call only checks the
  // entries and returns their length.
  bool out = v || a || b || c || texts;
  if (r.bad || (out && cnt > slots)) return NMSG_EC_BAD_MSG;
  set(n, cnt);
  for (udint4 i = 0; i < cnt && !r.bad; i++) {
    r.u16();
    udint8 x = r.u64();
    sdint4 y = r.i32(), z = r.i32(), q = r.i32();
    udint2 t = r.u16();
    if (t > NMSG_RECOV_TEXT) r.fail();
    r.bytes(texts ? texts + NMSG_RECOV_TEXT * i : nullptr, t);
    // Values are stored only after the entry's text was read too, so a cut-off entry leaves no
    // partial numbers.
    if (r.bad) break;
    if (v) v[i] = x;
    if (a) a[i] = y;
    if (b) b[i] = z;
    if (c) c[i] = q;
  }
  return done(r, (sdint4)r.pos);
}

namespace {

// Shared body of the parallel-sending and recovery messages: header, value, then instance text.
// The length is set last because it is known only once the text has been written.
udint4 fill_named(udbyte *msg, udint2 cmd, udint4 word, const char *name, sdint4 value,
                  const char *inst) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(value);
  nmsg_io::short_text(w, inst, 0xFFFF);
  nmsg_udp_set_len(msg, w.pos);
  return w.pos;
}

sdint4 get_named(const udbyte *msg, udint4 len, sdint4 *value, char *inst) {
  // The body starts at offset 64, behind the header. inst needs kSlot bytes, and success is 0, not
  // a length.
  Rd r(msg, len, 64);
  sdint4 v = r.i32();
  nmsg_io::read_text16(r, inst, kSlot, NMSG_NAME_LEN);
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(value, v);
  return 0;
}

}  // namespace

udint4 nmsg_udp_fill_arch_send_pll_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                       sdint4 value, const char *inst) {
  return fill_named(msg, cmd, word, name, value, inst);
}

sdint4 nmsg_udp_get_arch_send_pll_msg(const udbyte *msg, udint4 len, sdint4 *value, char *inst) {
  return get_named(msg, len, value, inst);
}

udint4 nmsg_udp_fill_recovery_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                  sdint4 value, const char *inst) {
  return fill_named(msg, cmd, word, name, value, inst);
}

sdint4 nmsg_udp_get_recovery_msg(const udbyte *msg, udint4 len, sdint4 *value, char *inst) {
  return get_named(msg, len, value, inst);
}

// With pairs the fixed part is 4 + 4 + 2 + 4 + 2 = 16 bytes and each pair adds 16, so n = 3 gives
// 64. Without pairs the message stops after the count, at 10 bytes.
udint4 nmsg_rlog_apply_info_calc(udint2 n) { return n ? 16u * (n + 1) : 10; }

// The parser keeps only the low byte of the count, so n has to stay at 255 or below to be read
// back as sent.
udint4 nmsg_rlog_apply_info_fill(udbyte *p, sdint4 v1, sdint4 v2, udint2 n, sdint4 v3, udint2 v4,
                                 const udint8 *a, const udint8 *b) {
  Wr w{p, 0};
  w.i32(v1);
  w.i32(v2);
  w.u16(n);
  // v3 and v4 are left out when there are no pairs; the length calculation and the parser both
  // rely on that.
  if (n == 0) return w.pos;
  w.i32(v3);
  w.u16(v4);
  for (udint4 i = 0; i < n; i++) {
    w.u64(a[i]);
    w.u64(b[i]);
  }
  return w.pos;
}

namespace {

// Pairs are interleaved on the wire as a[0], b[0], a[1], b[1] and split into two arrays here.
// Either array may be null; its values are then read and dropped.
void read_pairs(Rd &r, udint4 n, udint8 *a, udint8 *b) {
  for (udint4 i = 0; i < n && !r.bad; i++) {
    udint8 x = r.u64(), y = r.u64();
    if (a) a[i] = x;
    if (b) b[i] = y;
  }
}

}  // namespace

sdint4 nmsg_rlog_apply_info_parse(const udbyte *p, udint4 len, sdint4 *v1, sdint4 *v2, udbyte *n,
                                  sdint4 *v3, udbyte *v4, udint8 *a, udint8 *b, udint4 slots) {
  Rd r(p, len);
  set(v1, r.i32());
  set(v2, r.i32());
  udbyte c = (udbyte)r.u16();  // the low byte is the count
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(n, c);
  // 10 is the size of v1, v2 and the count. v3, v4 and the arrays keep whatever the caller had in
  // them.
  if (c == 0) return 10;
  if (!fits(a, c, slots) || !fits(b, c, slots)) return NMSG_EC_BAD_MSG;
  set(v3, r.i32());
  set(v4, (udbyte)r.u16());
  read_pairs(r, c, a, b);
  return done(r, (sdint4)r.pos);
}

// Same scheme without the two leading integers: 2 + 4 + 2 = 8 bytes plus 16 per pair, so n = 3
// gives 56, and an empty message is just the 2-byte count.
udint4 nmsg_primary_rlog_apply_info_calc(udint2 n) { return n ? 16u * n + 8 : 2; }

udint4 nmsg_primary_rlog_apply_info_fill(udbyte *p, udint2 n, sdint4 v1, udint2 v2, const udint8 *a,
                                         const udint8 *b) {
  Wr w{p, 0};
  w.u16(n);
  if (n == 0) return w.pos;
  w.i32(v1);
  w.u16(v2);
  for (udint4 i = 0; i < n; i++) {
    w.u64(a[i]);
    w.u64(b[i]);
  }
  return w.pos;
}

sdint4 nmsg_primary_rlog_apply_info_parse(const udbyte *p, udint4 len, udbyte *n, sdint4 *v1,
                                          udbyte *v2, udint8 *a, udint8 *b, udint4 slots) {
  Rd r(p, len);
  udbyte c = (udbyte)r.u16();
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(n, c);
  // Only the count was sent, so v1, v2 and the arrays are not set.
  if (c == 0) return 2;
  if (!fits(a, c, slots) || !fits(b, c, slots)) return NMSG_EC_BAD_MSG;
  set(v1, r.i32());
  set(v2, (udbyte)r.u16());
  read_pairs(r, c, a, b);
  return done(r, (sdint4)r.pos);
}

// The numbers outside the value list take 229 bytes, which leaves 16 for the instance name; each
// value adds 8.
udint4 nmsg_udp_apply_stat_calc(udint4 n) { return 8 * n + 245; }

udint4 nmsg_udp_apply_stat_fill(udbyte *p, sdint4 n_sample, udint8 r1, udint8 r2, udint8 a1,
                                udint8 a2, udint8 r3, udint8 w1, udint8 a3, udint8 r4, udint8 w2,
                                udint8 a4, sdint4 a5, sdint4 last_res_i, udint8 last_res_u,
                                udint8 last_wait_u, udint8 last_apply_u, sdint4 last_apply_i,
                                sdint4 a8, udint8 r5, udint8 r6, udint8 w3, udint8 a7, udint8 a6,
                                const char *inst, udbyte g1, udint8 g2, udint8 g3, udint8 g4,
                                udint8 g5, sdint4 g6, udint8 g7, udint4 n, const udint8 *vals,
                                udint8 g8, udint8 g9) {
  Wr w{p, 0};
  w.i32(n_sample);
  // The mixed order of r, a and w fields is the wire order. The list in nmsg_udp_apply_stat_get
  // must stay identical: all are 64-bit, so a swap would go unnoticed and deliver values under the
  // wrong names.
  for (udint8 v : {r1, r2, a1, a2, r3, w1, a3, r4, w2, a4}) w.u64(v);
  w.i32(a5);
  w.i32(last_res_i);
  for (udint8 v : {last_res_u, last_wait_u, last_apply_u}) w.u64(v);
  w.i32(last_apply_i);
  w.i32(a8);
  for (udint8 v : {r5, r6, w3, a7, a6}) w.u64(v);
  w.fixed(inst, NMSG_NAME_LEN);
  w.u8(g1);
  for (udint8 v : {g2, g3, g4, g5}) w.u64(v);
  w.i32(g6);
  w.u64(g7);
  w.u32(n);
  for (udint4 i = 0; i < n; i++) w.u64(vals[i]);
  w.u64(g8);
  w.u64(g9);
  return w.pos;
}

sdint4 nmsg_udp_apply_stat_get(const udbyte *p, udint4 len, sdint4 *n_sample, udint8 *r1,
                               udint8 *r2, udint8 *a1, udint8 *a2, udint8 *r3, udint8 *w1,
                               udint8 *a3, udint8 *r4, udint8 *w2, udint8 *a4, sdint4 *a5,
                               sdint4 *last_res_i, udint8 *last_res_u, udint8 *last_wait_u,
                               udint8 *last_apply_u, sdint4 *last_apply_i, sdint4 *a8, udint8 *r5,
                               udint8 *r6, udint8 *w3, udint8 *a7, udint8 *a6, char *inst,
                               udbyte *g1, udint8 *g2, udint8 *g3, udint8 *g4, udint8 *g5,
                               sdint4 *g6, udint8 *g7, udint4 *n, udint8 *vals, udint4 slots,
                               udint8 *g8, udint8 *g9) {
  Rd r(p, len);
  set(n_sample, r.i32());
  for (udint8 *v : {r1, r2, a1, a2, r3, w1, a3, r4, w2, a4}) set(v, r.u64());
  set(a5, r.i32());
  set(last_res_i, r.i32());
  for (udint8 *v : {last_res_u, last_wait_u, last_apply_u}) set(v, r.u64());
  set(last_apply_i, r.i32());
  set(a8, r.i32());
  for (udint8 *v : {r5, r6, w3, a7, a6}) set(v, r.u64());
  r.text(inst, NMSG_NAME_LEN, kSlot);
  set(g1, r.u8());
  for (udint8 *v : {g2, g3, g4, g5}) set(v, r.u64());
  set(g6, r.i32());
  set(g7, r.u64());
  udint4 c = r.u32();
  // The count is held to the protocol's maximum even when vals is null, and to the caller's room
  // when it is not. The fields before it have already been stored by this point.
  if (r.bad || c > NMSG_RAPPLY_VALUES || !fits(vals, c, slots)) return NMSG_EC_BAD_MSG;
  set(n, c);
  for (udint4 i = 0; i < c; i++) {
    udint8 v = r.u64();
    if (vals) vals[i] = v;
  }
  set(g8, r.u64());
  set(g9, r.u64());
  return done(r, (sdint4)r.pos);
}

namespace {

// The index of the latest sample of a ring, or -1 when there is none.
sdint4 latest(const nmsg_rapply_stat *s) {
  if (s->n_sample <= 0) return -1;
  // ring_pos is one past the latest sample. At 3 the latest is index 2; at 0 the ring has wrapped,
  // so with n_sample = 5 the latest is index 4.
  return s->ring_pos != 0 ? s->ring_pos - 1 : s->n_sample - 1;
}

// Gives 0 when there is no ring or latest found no sample, so callers need no check of their own.
template <class T>
T ring_at(const T *ring, sdint4 i) {
  return ring && i >= 0 ? ring[i] : 0;
}

}  // namespace

// With no samples every result is 0, whatever the record's totals hold. The wait and apply getters
// below follow the same rule.
void rapply_stat_res_time_get(const nmsg_rapply_stat *s, udint8 *r1, udint8 *r2, udint8 *r3,
                              udint8 *r4, udint8 *r5, udint8 *r6, sdint4 *last_i, udint8 *last_u) {
  sdint4 i = latest(s);
  bool z = i < 0;
  set(r1, z ? 0 : s->r1);
  set(r2, z ? 0 : s->r2);
  set(r3, z ? 0 : s->r3);
  set(r4, z ? 0 : s->r4);
  set(r5, z ? 0 : s->r5);
  set(r6, z ? 0 : s->r6);
  set(last_i, ring_at(s->res_ring_i, i));
  set(last_u, ring_at(s->res_ring_u, i));
}

void rapply_stat_wait_time_get(const nmsg_rapply_stat *s, udint8 *w1, udint8 *w2, udint8 *w3,
                               udint8 *last_u) {
  sdint4 i = latest(s);
  bool z = i < 0;
  set(w1, z ? 0 : s->w1);
  set(w2, z ? 0 : s->w2);
  set(w3, z ? 0 : s->w3);
  set(last_u, ring_at(s->wait_ring_u, i));
}

void rapply_stat_apply_time_get(const nmsg_rapply_stat *s, udint8 *a1, udint8 *a2, udint8 *a3,
                                udint8 *a4, sdint4 *a5, udint8 *a6, udint8 *a7, sdint4 *a8,
                                sdint4 *last_i, udint8 *last_u) {
  sdint4 i = latest(s);
  bool z = i < 0;
  set(a1, z ? 0 : s->a1);
  set(a2, z ? 0 : s->a2);
  set(a3, z ? 0 : s->a3);
  set(a4, z ? 0 : s->a4);
  set(a5, z ? 0 : s->a5);
  set(a6, z ? 0 : s->a6);
  set(a7, z ? 0 : s->a7);
  set(a8, z ? 0 : s->a8);
  set(last_i, ring_at(s->apply_ring_i, i));
  set(last_u, ring_at(s->apply_ring_u, i));
}

// These fields do not depend on samples and are copied as they stand. inst needs kSlot bytes, and
// vals needs room for up to NMSG_RAPPLY_VALUES entries as no capacity is passed.
void rapply_stat_get(const nmsg_rapply_stat *s, char *inst, udbyte *g1, udint8 *g2, udint8 *g3,
                     udint8 *g4, udint8 *g5, sdint4 *g6, udint8 *g7, udint4 *n, udint8 *vals,
                     udint8 *g8, udint8 *g9) {
  if (inst) {
    memcpy(inst, s->inst, NMSG_NAME_LEN);
    inst[NMSG_NAME_LEN] = 0;
  }
  set(g1, s->g1);
  set(g2, s->g2);
  set(g3, s->g3);
  set(g4, s->g4);
  set(g5, s->g5);
  set(g6, s->g6);
  set(g7, s->g7);
  // Clamped to the size of the record's array, which is also the largest count
  // nmsg_udp_apply_stat_get accepts.
  udint4 c = s->n_val <= NMSG_RAPPLY_VALUES ? s->n_val : NMSG_RAPPLY_VALUES;
  set(n, c);
  if (vals) memcpy(vals, s->val, sizeof(udint8) * c);
  set(g8, s->g8);
  set(g9, s->g9);
}

// Goes through the getters so that a record without samples is sent with zero times. The last_
// values sent are taken from the rings at the latest sample, not from the record's own last_
// fields.
udint4 nmsg_apply_stat_fill(udbyte *p, const nmsg_rapply_stat *s) {
  udint8 w1, w2, w3, lw;
  rapply_stat_wait_time_get(s, &w1, &w2, &w3, &lw);
  udint8 a1, a2, a3, a4, a6, a7, lau;
  sdint4 a5, a8, lai;
  rapply_stat_apply_time_get(s, &a1, &a2, &a3, &a4, &a5, &a6, &a7, &a8, &lai, &lau);
  udint8 r1, r2, r3, r4, r5, r6, lru;
  sdint4 lri;
  rapply_stat_res_time_get(s, &r1, &r2, &r3, &r4, &r5, &r6, &lri, &lru);
  char inst[kSlot];
  udbyte g1;
  udint8 g2, g3, g4, g5, g7, g8, g9;
  sdint4 g6;
  udint4 n;
  // The values are not copied out here; only the clamped count n is needed, and the fill reads
  // that many straight from s->val.
  rapply_stat_get(s, inst, &g1, &g2, &g3, &g4, &g5, &g6, &g7, &n, nullptr, &g8, &g9);
  return nmsg_udp_apply_stat_fill(p, s->n_sample, r1, r2, a1, a2, r3, w1, a3, r4, w2, a4, a5, lri,
                                  lru, lw, lau, lai, a8, r5, r6, w3, a7, a6, inst, g1, g2, g3, g4,
                                  g5, g6, g7, n, s->val, g8, g9);
}

sdint4 nmsg_rapply_stat_parse(const udbyte *p, udint4 len, nmsg_rapply_stat *recs, udint4 slots,
                              udint2 *count) {
  Rd r(p, len);
  udint2 c = r.u16();
  if (r.bad || !fits(recs, c, slots)) return NMSG_EC_BAD_MSG;
  set(count, c);
  for (udint4 i = 0; i < c; i++) {
    nmsg_rapply_stat t;
    // The rings and ring_pos are not sent, so they are zero in a parsed record. The newest sample
    // is found in its last_ fields instead.
    memset(&t, 0, sizeof t);
    sdint4 k = nmsg_udp_apply_stat_get(
        p + r.pos, len - r.pos, &t.n_sample, &t.r1, &t.r2, &t.a1, &t.a2, &t.r3, &t.w1, &t.a3, &t.r4,
        &t.w2, &t.a4, &t.a5, &t.last_res_i, &t.last_res_u, &t.last_wait_u, &t.last_apply_u,
        &t.last_apply_i, &t.a8, &t.r5, &t.r6, &t.w3, &t.a7, &t.a6, t.inst, &t.g1, &t.g2, &t.g3,
        &t.g4, &t.g5, &t.g6, &t.g7, &t.n_val, t.val, NMSG_RAPPLY_VALUES, &t.g8, &t.g9);
    if (k < 0) return NMSG_EC_BAD_MSG;
    // Records follow one another without a length of their own, so the start of the next is known
    // only from what this one consumed.
    r.pos += (udint4)k;
    // The caller's whole record is replaced, unlike in read_state. If a later record is broken,
    // the earlier ones and the count have already been stored.
    if (recs) recs[i] = t;
  }
  return (sdint4)r.pos;
}

udint4 nmsg_udp_fill_mraft_info(udbyte *p, udint4 n, const char *names, const sdint4 *a,
                                const sdint4 *b, const sdint4 *c, const char *texts,
                                const sdint4 *d, sdint4 e, sdint4 f, udbyte g) {
  Wr w{p, 0};
  w.u32(n);
  // names is an array of kSlot-byte slots and texts one of 65-byte slots, 64 for text and one for
  // the terminator. The reader uses the same strides.
  for (udint4 i = 0; i < n; i++) {
    nmsg_io::short_text(w, names + kSlot * i, NMSG_NAME_LEN);
    w.i32(a[i]);
    w.i32(b[i]);
    w.i32(c[i]);
    nmsg_io::short_text(w, texts + 65 * i, 64);
    w.i32(d[i]);
  }
  w.i32(e);
  w.i32(f);
  w.u8(g);
  return w.pos;
}

sdint4 nmsg_udp_get_mraft_info(const udbyte *p, udint4 len, udint4 *n, char *names, sdint4 *a,
                               sdint4 *b, sdint4 *c, char *texts, sdint4 *d, udint4 slots,
                               sdint4 *e, sdint4 *f, udbyte *g) {
  Rd r(p, len);
  // The 20 bytes per member are two 2-byte text lengths and four 4-byte integers, with both texts
  // empty. For len = 64 at most (64 - 4) / 20 = 3 members are possible. The bad flag has to be
  // tested first, as len - 4 would wrap around for a message under 4 bytes.
  udint4 cnt = r.u32();
  bool out = names || a || b || c || texts || d;
  // Each member takes at least 20 bytes: a count beyond what arrived is refused at once.
  if (r.bad || (out && cnt > slots) || cnt > (len - 4) / 20) return NMSG_EC_BAD_MSG;
  set(n, cnt);
  for (udint4 i = 0; i < cnt && !r.bad; i++) {
    nmsg_io::read_text16(r, names ? names + kSlot * i : nullptr, kSlot, NMSG_NAME_LEN);
    sdint4 x = r.i32(), y = r.i32(), z = r.i32();
    nmsg_io::read_text16(r, texts ? texts + 65 * i : nullptr, 65, 64);
    sdint4 q = r.i32();
    // Stops before the numbers of a cut-off member are stored.
    if (r.bad) break;
    if (a) a[i] = x;
    if (b) b[i] = y;
    if (c) c[i] = z;
    if (d) d[i] = q;
  }
  set(e, r.i32());
  set(f, r.i32());
  set(g, r.u8());
  // e, f and g were set without a check in between, so they count only when the result is not
  // negative.
  return done(r, (sdint4)r.pos);
}
