// Server and watcher messages: server information, detach, VLX, public key,
// MPP control, watcher global and endpoint segments, SQL, state and
// single-value messages, archive-mode change, last log buffer, broadcast,
// log information, suspension check and the error text of a reply.
#include <string.h>

#include "cfg_dll/nmsg.h"
#include "cfg_dll/nmsg_io.h"

using nmsg_io::Rd;
using nmsg_io::set;
using nmsg_io::tlen;
using nmsg_io::Wr;

namespace {

// Stride and capacity of a name buffer in memory: the name field plus one byte for a closing zero.
// The detach sender is the exception, as it takes names packed at 16 bytes with no zero between
// them.
constexpr udint4 kSlot = NMSG_NAME_LEN + 1;

// The reader remembers a failed read in r.bad, so a getter can take field after field and test
// once at the end. Some outputs may have been stored by then, so they count for something only
// when the result is not NMSG_EC_BAD_MSG.
sdint4 done(const Rd &r, sdint4 ok) { return r.bad ? NMSG_EC_BAD_MSG : ok; }

// A text of a uint8 length (at most 255 bytes) into out, no zero added.
void read_text8(Rd &r, char *out, udint4 cap) {
  // The length byte is consumed before the capacity is looked at. With a null out there is nothing
  // to overrun, so the capacity test is skipped and the text is merely stepped over, which keeps
  // the fields after it in place.
  udbyte l = r.u8();
  if (out && l > cap) r.fail();
  r.bytes(out, l);
}

// The count is capped at 255 before it is narrowed to a byte, so the length byte and the copied
// bytes agree. A text of 300 bytes goes out as length 255 and its first 255 bytes; a null text
// goes out as a lone 0.
void write_text8(Wr &w, const char *s) {
  size_t l = s ? strnlen(s, 255) : 0;
  w.u8((udbyte)l);
  w.bytes(s, (udint4)l);
}

// A uint16 length (null: 0) and a text of at most 65535 bytes.
void write_text16(Wr &w, const char *s) { nmsg_io::short_text(w, s, 0xFFFF); }

// Must come after the last field, since w.pos is by then the size of the whole message, header
// included. That size is both stored in the message and returned.
udint4 finish(udbyte *msg, const Wr &w) {
  nmsg_udp_set_len(msg, w.pos);
  return w.pos;
}

}  // namespace

// Reads the fields in message order, which differs from the parameter order: v5 follows v4
// directly, while v6 comes after b5. Swapping the calls to match the signature would shift the
// values between outputs.
sdint4 nmsg_udp_get_svr_info(const udbyte *msg, udint4 len, udint2 *cmd, udint4 *word, char *name,
                             udint8 *v1, udint8 *v2, udint8 *v3, udint8 *v4, udint8 *v6, udint8 *v5,
                             udbyte *b1, udbyte *b2, udbyte *b3, udint4 *w1, udbyte *b4, udint4 *w2,
                             udbyte *b5, char *name1, udint4 *w3, char *name2) {
  // 161 is the exact end of this form: five 8-byte values take 64 to 104, b1 to b3 reach 107, w1
  // 111, b4 112, w2 116, b5 117, v6 125, then a 16-byte name, a 4-byte value and another 16-byte
  // name.
  if (len < 161) return NMSG_EC_BAD_MSG;
  nmsg_udp_get_msg_header(msg, cmd, word, name, nullptr, nullptr);
  Rd r(msg, len, 64);
  set(v1, r.u64());
  set(v2, r.u64());
  set(v3, r.u64());
  set(v4, r.u64());
  set(v5, r.u64());
  set(b1, r.u8());
  set(b2, r.u8());
  set(b3, r.u8());
  set(w1, r.u32());
  set(b4, r.u8());
  set(w2, r.u32());
  set(b5, r.u8());
  set(v6, r.u64());
  // The field has a fixed width in the message and no closing zero is counted for it, so the
  // output buffer needs kSlot bytes.
  r.text(name1, NMSG_NAME_LEN, kSlot);
  set(w3, r.u32());
  r.text(name2, NMSG_NAME_LEN, kSlot);
  return done(r, 161);
}

// Builds a fixed 512-byte form addressed by offset instead of by a cursor. v1, v2, v3, b1, b2 and
// b4 sit where nmsg_udp_get_svr_info reads them (64, 72, 80, 104, 105, 111), and the added fields
// start at 161, the point where the shorter form ends. Moving one of the shared offsets would
// break that match.
udint4 nmsg_udp_fill_svr_info_new(udbyte *msg, udint2 cmd, udint4 word, const char *name, udint8 v1,
                                  udint8 v7, udint8 v2, udint8 v8, udint8 v3, udbyte b1, udbyte b2,
                                  udbyte b4, udint4 w4, udbyte b6, udbyte b7, udbyte b8, udint4 w5,
                                  const char *text, udbyte b9) {
  nmsg_udp_fill_msg_header(msg, cmd, word, name);
  // The bytes this form leaves unused go out as zeros, not as what the
  // buffer held before.
  memset(msg + 64, 0, 512 - 64);
  kx_le_put_u64(msg + 64, v1);
  // v7 and v8 belong to the added part: 168 follows the three single bytes at 165 to 167, and 176
  // leads up to w5 at 184. The stores are thus not in ascending order, which is harmless because
  // each has its own offset.
  kx_le_put_u64(msg + 168, v7);
  kx_le_put_u64(msg + 72, v2);
  kx_le_put_u64(msg + 176, v8);
  kx_le_put_u64(msg + 80, v3);
  msg[104] = b1;
  msg[105] = b2;
  msg[111] = b4;
  kx_le_put_u32(msg + 161, w4);
  msg[165] = b6;
  msg[166] = b7;
  msg[167] = b8;
  kx_le_put_u32(msg + 184, w5);
  // A writer set up at 188 just for the 64-byte text field, which ends at 252, where b9 goes. The
  // bytes from 253 to 511 keep the zeros of the memset.
  Wr w{msg, 188};
  w.fixed(text, 64);
  msg[252] = b9;
  nmsg_udp_set_len(msg, 512);
  return 512;
}

sdint4 nmsg_udp_get_svr_info_new(const udbyte *msg, udint4 len, udint2 *cmd, udint4 *word,
                                 char *name, udint8 *v1, udint8 *v7, udint8 *v2, udint8 *v8,
                                 udint8 *v3, udbyte *b1, udbyte *b2, udbyte *b4, udint4 *w4,
                                 udbyte *b6, udbyte *b7, udbyte *b8, udint4 *w5, char *text,
                                 udbyte *b9) {
  // One length test covers the direct reads below, the highest of which is at 252. A message
  // longer than 512 bytes is accepted and its tail ignored.
  if (len < 512) return NMSG_EC_BAD_MSG;
  nmsg_udp_get_msg_header(msg, cmd, word, name, nullptr, nullptr);
  set(v1, kx_le_get_u64(msg + 64));
  set(v7, kx_le_get_u64(msg + 168));
  set(v2, kx_le_get_u64(msg + 72));
  set(v8, kx_le_get_u64(msg + 176));
  set(v3, kx_le_get_u64(msg + 80));
  set(b1, msg[104]);
  set(b2, msg[105]);
  set(b4, msg[111]);
  set(w4, kx_le_get_u32(msg + 161));
  set(b6, msg[165]);
  set(b7, msg[166]);
  set(b8, msg[167]);
  set(w5, kx_le_get_u32(msg + 184));
  if (text) {
    // The field may be filled to its last byte, so the zero is put behind it and text must have
    // room for 65 bytes.
    memcpy(text, msg + 188, 64);
    text[64] = 0;
  }
  set(b9, msg[252]);
  return 512;
}

// Size of the segment that nmsg_udp_fill_detach_info writes. NMSG_DETACH_ALL in place of a count
// means that no names follow, so the size is 2; for three names it is 2 + 48 = 50.
udint4 nmsg_udp_detach_info_len_calc(udint2 n) { return n == NMSG_DETACH_ALL ? 2 : 2 + 16u * n; }

// Input names lie 16 bytes apart here, whereas nmsg_udp_get_detach_info stores them kSlot bytes
// apart. An array filled by the getter can't be passed back to this call as it is.
udint4 nmsg_udp_fill_detach_info(udbyte *p, udint2 n, const char *names) {
  Wr w{p, 0};
  w.u16(n);
  if (n != NMSG_DETACH_ALL)
    for (udint4 i = 0; i < n; i++) w.bytes(names ? names + 16 * i : nullptr, 16);
  return w.pos;
}

// Returns the number of bytes consumed, so a caller can go on with what follows the segment. The
// count is stored before the checks, so *n may be set although the call fails.
sdint4 nmsg_udp_get_detach_info(const udbyte *p, udint4 len, udint2 *n, char *names, udint4 slots) {
  Rd r(p, len);
  udint2 c = r.u16();
  set(n, c);
  // A count of 0 and NMSG_DETACH_ALL both end after the two count bytes. Without this exit the
  // marker value would be taken as a number of names.
  if (r.bad || c == 0 || c == NMSG_DETACH_ALL) return done(r, 2);
  // The slot limit matters only when names are to be stored. With names null the loop below still
  // steps over them, which checks that they are present and yields the right end position.
  if (names && c > slots) return NMSG_EC_BAD_MSG;
  for (udint4 i = 0; i < c; i++) r.text(names ? names + kSlot * i : nullptr, 16, kSlot);
  return done(r, (sdint4)r.pos);
}

// The 6 is made of b1 to b4 and the two length bytes. The 255 limit has to stay equal to the one
// in write_text8, or the computed size and the written size part. With "ab" and a null text the
// result is 8.
udint4 nmsg_udp_vlx_info_len_calc(const char *t1, const char *t2) {
  // Computed from the texts: a fixed reservation overflows with longer ones.
  return 6 + (udint4)(t1 ? strnlen(t1, 255) : 0) + (udint4)(t2 ? strnlen(t2, 255) : 0);
}

// A segment without a message header, written at p. The return value equals
// nmsg_udp_vlx_info_len_calc for the same two texts, so a buffer of that size is filled exactly.
udint4 nmsg_udp_fill_vlx_info(udbyte *p, udbyte b1, udbyte b2, udbyte b3, const char *t1,
                              const char *t2, udbyte b4) {
  Wr w{p, 0};
  w.u8(b1);
  w.u8(b2);
  w.u8(b3);
  write_text8(w, t1);
  write_text8(w, t2);
  w.u8(b4);
  return w.pos;
}

// cap1 and cap2 limit the text bytes alone. No zero is added and the text lengths are not handed
// back, so a caller that wants strings has to clear its buffers first and keep a byte beyond each
// capacity.
sdint4 nmsg_udp_get_vlx_info(const udbyte *p, udint4 len, udbyte *b1, udbyte *b2, udbyte *b3,
                             char *t1, udint4 cap1, char *t2, udint4 cap2, udbyte *b4) {
  Rd r(p, len);
  set(b1, r.u8());
  set(b2, r.u8());
  set(b3, r.u8());
  read_text8(r, t1, cap1);
  read_text8(r, t2, cap2);
  set(b4, r.u8());
  return done(r, (sdint4)r.pos);
}

// The leading bytes match the segment above, but there is one text and no trailing byte, so the
// size is 4 plus the text. The two layouts can't be read with each other's getter.
udint4 nmsg_udp_fill_primary_vlx_info(udbyte *p, udbyte b1, udbyte b2, udbyte b3, const char *t) {
  Wr w{p, 0};
  w.u8(b1);
  w.u8(b2);
  w.u8(b3);
  write_text8(w, t);
  return w.pos;
}

sdint4 nmsg_udp_get_primary_vlx_info(const udbyte *p, udint4 len, udbyte *b1, udbyte *b2,
                                     udbyte *b3, char *t, udint4 cap) {
  Rd r(p, len);
  set(b1, r.u8());
  set(b2, r.u8());
  set(b3, r.u8());
  read_text8(r, t, cap);
  return done(r, (sdint4)r.pos);
}

// The key takes its 64 bytes even when the pointer is null, as eight zero words, so the layout
// after the name does not depend on it.
udint4 nmsg_udp_fill_pub_key_info(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                  const char *inst, const udbyte *key) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  nmsg_io::short_text(w, inst, NMSG_NAME_LEN);
  for (int i = 0; i < 8; i++) w.u64(key ? kx_le_get_u64(key + 8 * i) : 0);
  return finish(msg, w);
}

// The key comes behind a name of variable length, so its offset is known only once the name has
// been read. inst needs kSlot bytes and key needs 64.
sdint4 nmsg_udp_get_pub_key_info(const udbyte *msg, udint4 len, char *inst, udbyte *key) {
  Rd r(msg, len, 64);
  nmsg_io::read_text16(r, inst, kSlot, NMSG_NAME_LEN);
  r.bytes(key, 64);
  return done(r, 0);
}

// Announces n bytes that this call does not write. They start at 70, after the header (64), the
// count (4) and the value (2), and both the stored length and the result include them, so the
// buffer must hold 70 + n bytes.
udint4 nmsg_udp_fill_mpp_ctl_info(udbyte *msg, udint2 cmd, udint4 word, const char *name, udint4 n,
                                  udint2 value) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.u32(n);
  w.u16(value);
  nmsg_udp_set_len(msg, 70 + n);
  return 70 + n;
}

sdint4 nmsg_udp_get_mpp_ctl_info_len(const udbyte *msg, udint4 len, udint4 *n, udint2 *value) {
  Rd r(msg, len, 64);
  udint4 c = r.u32();
  udint2 v = r.u16();
  // The order of the tests matters: with r.bad clear the six bytes after the header were there, so
  // len is at least 70 and the subtraction can't wrap. With len 100 a count up to 30 passes.
  if (!r.bad && c > len - 70) r.fail();
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(n, c);
  set(value, v);
  return 0;
}

// In contrast to nmsg_udp_fill_mpp_ctl_info, the data is copied in here, and finish takes the
// total from the writer: 72 + n.
udint4 nmsg_udp_fill_mppctl_update_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                       sdint4 value, udint4 n, const void *data) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(value);
  w.u32(n);
  w.bytes(data, n);
  return finish(msg, w);
}

// Hands back where the data lies in msg instead of copying it, so the result is usable as long as
// msg is.
sdint4 nmsg_udp_get_mppctl_update_msg(const udbyte *msg, udint4 len, sdint4 *value, udint4 *n,
                                      udint4 *data_off) {
  Rd r(msg, len, 64);
  sdint4 v = r.i32();
  udint4 c = r.u32();
  // Steps over the data without storing it, so a count larger than the rest of the message is
  // caught before the count is given to the caller. The offset 72 is the header plus the two
  // 4-byte fields.
  r.bytes(nullptr, c);
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(value, v);
  set(n, c);
  set(data_off, 72);
  return 0;
}

// Returns the end offset but does not store it in the message, unlike the fills that go through
// finish. The offset is counted from msg, so more can be put at msg plus the result, and the final
// length is left to whoever completes the message.
udint4 nmsg_udp_fill_watch_global_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                      const char *t0, const char *item24, udbyte b1, udbyte b2,
                                      udint8 v1, udint4 w1, udint4 w2, udint2 h1, udint2 h2,
                                      udint2 h3, udint4 w3, udint2 h4, udbyte b3, udbyte b4,
                                      const char *t1, const char *t2, const char *t3, udint4 w4,
                                      udint4 w5, udint4 w6, const char *t4, const char *t5,
                                      udint2 h5) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  write_text16(w, t0);
  // A fixed field of 24 bytes with no length in front. The getter reads the same width and needs
  // 25 bytes for it, one for the zero.
  w.bytes(item24, 24);
  w.u8(b1);
  w.u8(b2);
  w.u64(v1);
  w.u32(w1);
  w.u32(w2);
  w.u16(h1);
  w.u16(h2);
  w.u16(h3);
  w.u32(w3);
  w.u16(h4);
  w.u8(b3);
  w.u8(b4);
  write_text16(w, t1);
  write_text16(w, t2);
  write_text16(w, t3);
  w.u32(w4);
  w.u32(w5);
  w.u32(w6);
  write_text16(w, t4);
  write_text16(w, t5);
  w.u16(h5);
  return w.pos;
}

// Has to mirror nmsg_udp_fill_watch_global_msg field by field: the layout has no tags, and five of
// its fields are texts of variable length, so one field added or resized on one side shifts the
// ones behind it. The result is an offset from msg, with the 64 header bytes in it.
sdint4 nmsg_udp_get_watch_global_msg(const udbyte *msg, udint4 len, char *t0, udint4 cap0,
                                     char *f24, udbyte *b1, udbyte *b2, udint8 *v1, udint4 *w1,
                                     udint4 *w2, udint2 *h1, udint2 *h2, udint2 *h3, udint4 *w3,
                                     udint2 *h4, udbyte *b3, udbyte *b4, char *t1, udint4 cap1,
                                     char *t2, udint4 cap2, char *t3, udint4 cap3, udint4 *w4,
                                     udint4 *w5, udint4 *w6, char *t4, udint4 cap4, char *t5,
                                     udint4 cap5, udint2 *h5) {
  Rd r(msg, len, 64);
  nmsg_io::read_text16(r, t0, cap0, 0xFFFF);
  r.text(f24, 24, 25);
  set(b1, r.u8());
  set(b2, r.u8());
  set(v1, r.u64());
  set(w1, r.u32());
  set(w2, r.u32());
  set(h1, r.u16());
  set(h2, r.u16());
  set(h3, r.u16());
  set(w3, r.u32());
  set(h4, r.u16());
  set(b3, r.u8());
  set(b4, r.u8());
  nmsg_io::read_text16(r, t1, cap1, 0xFFFF);
  nmsg_io::read_text16(r, t2, cap2, 0xFFFF);
  nmsg_io::read_text16(r, t3, cap3, 0xFFFF);
  set(w4, r.u32());
  set(w5, r.u32());
  set(w6, r.u32());
  nmsg_io::read_text16(r, t4, cap4, 0xFFFF);
  nmsg_io::read_text16(r, t5, cap5, 0xFFFF);
  set(h5, r.u16());
  return done(r, (sdint4)r.pos);
}

// A bare segment: positions count from p, so the result is its size, 13 bytes plus the text. Those
// 13 are wd (4), the text length (2), b (1) and three 2-byte values.
udint4 nmsg_udp_fill_primary_global_msg(udbyte *p, udint4 wd, const char *t, udbyte b, udint2 h1,
                                        udint2 h2, udint2 h3) {
  Wr w{p, 0};
  w.u32(wd);
  write_text16(w, t);
  w.u8(b);
  w.u16(h1);
  w.u16(h2);
  w.u16(h3);
  return w.pos;
}

// The result is the size consumed from p, not an offset in the whole message, so the caller adds
// it to its own position.
sdint4 nmsg_udp_get_primary_global_msg(const udbyte *p, udint4 len, udint4 *wd, char *t, udint4 cap,
                                       udbyte *b, udint2 *h1, udint2 *h2, udint2 *h3) {
  Rd r(p, len);
  set(wd, r.u32());
  nmsg_io::read_text16(r, t, cap, 0xFFFF);
  set(b, r.u8());
  set(h1, r.u16());
  set(h2, r.u16());
  set(h3, r.u16());
  return done(r, (sdint4)r.pos);
}

// One endpoint as a bare segment, 58 bytes plus the two texts. Since it starts at p and returns
// its size, several can be laid one behind another by moving p on by each result.
udint4 nmsg_udp_fill_watch_ep_msg(udbyte *p, const char *ep, udbyte b1, udbyte b2, udbyte b3,
                                  udint4 w1, udbyte b4, udbyte b5, udbyte b6, udint8 v1, udint8 v2,
                                  udint8 v3, udint8 v4, udint4 w2, udint4 w3, udint4 w4,
                                  const char *text) {
  Wr w{p, 0};
  write_text16(w, ep);
  w.u8(b1);
  w.u8(b2);
  w.u8(b3);
  w.u32(w1);
  w.u8(b4);
  w.u8(b5);
  w.u8(b6);
  w.u64(v1);
  w.u64(v2);
  w.u64(v3);
  w.u64(v4);
  w.u32(w2);
  w.u32(w3);
  w.u32(w4);
  write_text16(w, text);
  return w.pos;
}

// Takes one segment and returns its size, so a run of them is walked by advancing p and reducing
// len by that amount. The closing text has its own length, without which the start of the next
// segment would be unknown.
sdint4 nmsg_udp_get_watch_ep_msg(const udbyte *p, udint4 len, char *ep, udint4 ep_cap, udbyte *b1,
                                 udbyte *b2, udbyte *b3, udint4 *w1, udbyte *b4, udbyte *b5,
                                 udbyte *b6, udint8 *v1, udint8 *v2, udint8 *v3, udint8 *v4,
                                 udint4 *w2, udint4 *w3, udint4 *w4, char *text, udint4 text_cap) {
  Rd r(p, len);
  nmsg_io::read_text16(r, ep, ep_cap, 0xFFFF);
  set(b1, r.u8());
  set(b2, r.u8());
  set(b3, r.u8());
  set(w1, r.u32());
  set(b4, r.u8());
  set(b5, r.u8());
  set(b6, r.u8());
  set(v1, r.u64());
  set(v2, r.u64());
  set(v3, r.u64());
  set(v4, r.u64());
  set(w2, r.u32());
  set(w3, r.u32());
  set(w4, r.u32());
  nmsg_io::read_text16(r, text, text_cap, 0xFFFF);
  return done(r, (sdint4)r.pos);
}

// Shorter than the watcher's endpoint segment: four bytes and four 8-byte values after the text,
// 38 bytes plus ep in all. There is no closing text.
udint4 nmsg_udp_fill_primary_ep_msg(udbyte *p, const char *ep, udbyte b1, udbyte b2, udbyte b3,
                                    udbyte b4, udint8 v1, udint8 v2, udint8 v3, udint8 v4) {
  Wr w{p, 0};
  write_text16(w, ep);
  w.u8(b1);
  w.u8(b2);
  w.u8(b3);
  w.u8(b4);
  w.u64(v1);
  w.u64(v2);
  w.u64(v3);
  w.u64(v4);
  return w.pos;
}

// On success the result is 38 plus the length of ep, the size that nmsg_udp_fill_primary_ep_msg
// returned for it.
sdint4 nmsg_udp_get_primary_ep_msg(const udbyte *p, udint4 len, char *ep, udint4 ep_cap, udbyte *b1,
                                   udbyte *b2, udbyte *b3, udbyte *b4, udint8 *v1, udint8 *v2,
                                   udint8 *v3, udint8 *v4) {
  Rd r(p, len);
  nmsg_io::read_text16(r, ep, ep_cap, 0xFFFF);
  set(b1, r.u8());
  set(b2, r.u8());
  set(b3, r.u8());
  set(b4, r.u8());
  set(v1, r.u64());
  set(v2, r.u64());
  set(v3, r.u64());
  set(v4, r.u64());
  return done(r, (sdint4)r.pos);
}

// The text is bounded here just by its 16-bit length, while nmsg_udp_get_dw_sql_msg reads it
// against NMSG_SQL_MAX. The tighter limit is thus applied at the receiving end.
udint4 nmsg_udp_fill_sql_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name, sdint4 value,
                             const char *sql) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(value);
  write_text16(w, sql);
  return finish(msg, w);
}

sdint4 nmsg_udp_get_dw_sql_msg(const udbyte *msg, udint4 len, sdint4 *value, char *sql) {
  Rd r(msg, len, 64);
  set(value, r.i32());
  // There is no capacity parameter, so sql must point to NMSG_SQL_MAX + 1 bytes.
  nmsg_io::read_text16(r, sql, NMSG_SQL_MAX + 1, NMSG_SQL_MAX);
  return done(r, 0);
}

udint4 nmsg_udp_fill_set_dw_stat_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                     sdint4 a, sdint4 b, sdint4 c) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(a);
  w.i32(b);
  w.i32(c);
  return finish(msg, w);
}

sdint4 nmsg_udp_get_dw_stat_msg(const udbyte *msg, udint4 len, sdint4 *a, sdint4 *b, sdint4 *c) {
  Rd r(msg, len, 64);
  // The initializers run from left to right, so x, y and z are taken in message order. Reading all
  // three before storing leaves the caller's values alone when the message is too short.
  sdint4 x = r.i32(), y = r.i32(), z = r.i32();
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(a, x);
  set(b, y);
  set(c, z);
  return 0;
}

namespace {

// Common body of the single-value messages: header plus a 4-byte value, 68 bytes. Receivers can
// tell them apart by cmd alone, so a change of layout here reaches the shutdown, login-check and
// data-send fills together and must be made in get_one too.
udint4 fill_one(udbyte *msg, udint2 cmd, udint4 word, const char *name, sdint4 v) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(v);
  return finish(msg, w);
}

// Stores the value only after a good read, so *v keeps its old content on NMSG_EC_BAD_MSG.
sdint4 get_one(const udbyte *msg, udint4 len, sdint4 *v) {
  Rd r(msg, len, 64);
  sdint4 x = r.i32();
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(v, x);
  return 0;
}

}  // namespace

udint4 nmsg_udp_fill_inst_shutdown_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                       sdint4 v) {
  return fill_one(msg, cmd, word, name, v);
}

sdint4 nmsg_udp_get_inst_shutdown_msg(const udbyte *msg, udint4 len, sdint4 *v) {
  return get_one(msg, len, v);
}

udint4 nmsg_udp_fill_chk_login_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                   sdint4 v) {
  return fill_one(msg, cmd, word, name, v);
}

sdint4 nmsg_udp_get_chk_login_msg(const udbyte *msg, udint4 len, sdint4 *v) {
  return get_one(msg, len, v);
}

udint4 nmsg_udp_fill_hfs_data_send_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                       sdint4 v) {
  return fill_one(msg, cmd, word, name, v);
}

udint4 nmsg_udp_fill_clear_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name, sdint4 a,
                               sdint4 b) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(a);
  w.i32(b);
  return finish(msg, w);
}

sdint4 nmsg_udp_get_clear_msg(const udbyte *msg, udint4 len, sdint4 *a, sdint4 *b) {
  Rd r(msg, len, 64);
  // Both values are read before either is stored, so a message cut between them changes neither
  // output.
  sdint4 x = r.i32(), y = r.i32();
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(a, x);
  set(b, y);
  return 0;
}

// The second value is 8 bytes wide, which makes this message 76 bytes long, against 72 for the
// clear message.
udint4 nmsg_udp_fill_rarch_send_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                    sdint4 a, udint8 b) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(a);
  w.u64(b);
  return finish(msg, w);
}

// word comes before cmd in this signature, the reverse of the other fills except
// nmsg_upd_fill_svr2_bro_msg. Both are integers, so exchanged arguments would compile.
udint4 nmsg_upd_fill_svr_bro_msg(udbyte *msg, udint4 word, udint2 cmd, const char *name, sdint4 a,
                                 udint2 b) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(a);
  w.u16(b);
  return finish(msg, w);
}

udint4 nmsg_udp_fill_chg_march_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name, sdint4 a,
                                   udbyte b, sdint4 c, udint2 n, const char *names) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(a);
  w.u8(b);
  w.i32(c);
  w.u16(n);
  // Names are read kSlot bytes apart but written with their real length. names has no null check,
  // so it must be valid when n is above 0.
  for (udint4 i = 0; i < n; i++) nmsg_io::short_text(w, names + kSlot * i, NMSG_NAME_LEN);
  return finish(msg, w);
}

sdint4 nmsg_udp_get_chg_march_msg(const udbyte *msg, udint4 len, sdint4 *a, udbyte *b, sdint4 *c,
                                  udint2 *n, char *names, udint4 slots) {
  Rd r(msg, len, 64);
  set(a, r.i32());
  set(b, r.u8());
  set(c, r.i32());
  udint2 cnt = r.u16();
  set(n, cnt);
  if (r.bad) return NMSG_EC_BAD_MSG;
  // Refuses the message when the names do not fit, rather than storing the first few. With names
  // null the loop just walks them, so a truncated list is still noticed.
  if (names && cnt > slots) return NMSG_EC_BAD_MSG;
  for (udint4 i = 0; i < cnt && !r.bad; i++)
    nmsg_io::read_text16(r, names ? names + kSlot * i : nullptr, kSlot, NMSG_NAME_LEN);
  return done(r, 0);
}

// Each entry is 17 bytes, one flag and two 8-byte values, gathered from three parallel arrays. All
// three must hold n elements.
udint4 nmsg_udp_mdw_fill_last_log_buf_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                          sdint4 value, udint2 half, const char *inst, udint2 n,
                                          const udbyte *flags, const udint8 *a, const udint8 *b) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(value);
  w.u16(half);
  nmsg_io::short_text(w, inst, NMSG_NAME_LEN);
  w.u16(n);
  for (udint4 i = 0; i < n; i++) {
    w.u8(flags[i]);
    w.u64(a[i]);
    w.u64(b[i]);
  }
  return finish(msg, w);
}

sdint4 nmsg_udp_mdw_get_last_log_buf_msg(const udbyte *msg, udint4 len, sdint4 *value, udint2 *half,
                                         char *inst, udint2 *n, udbyte *flags, udint8 *a, udint8 *b,
                                         udint4 slots) {
  Rd r(msg, len, 64);
  set(value, r.i32());
  set(half, r.u16());
  nmsg_io::read_text16(r, inst, kSlot, NMSG_NAME_LEN);
  udint2 cnt = r.u16();
  // One slot count stands for the three output arrays, so each one passed in needs that many
  // elements. The count is given out after this test, unlike in nmsg_udp_get_chg_march_msg.
  if (r.bad || ((flags || a || b) && cnt > slots)) return NMSG_EC_BAD_MSG;
  set(n, cnt);
  for (udint4 i = 0; i < cnt && !r.bad; i++) {
    // The entry is read in full even if some of the arrays are null, as skipping a field would
    // misplace the next entry. When a later entry is cut off, the earlier ones have already been
    // stored.
    udbyte f = r.u8();
    udint8 x = r.u64(), y = r.u64();
    if (flags) flags[i] = f;
    if (a) a[i] = x;
    if (b) b[i] = y;
  }
  return done(r, 0);
}

// The fixed part ends at 94, after n. Then come n values, m entries of 111 bytes plus text, one
// 2-byte value per entry, and w4. The 2-byte values form a run behind the entries, which lets the
// getter accept a body that stops before them.
udint4 nmsg_upd_fill_svr2_bro_msg(udbyte *msg, udint4 word, udint2 cmd, const char *name, sdint4 w1,
                                  udint2 h1, udint2 h2, sdint4 w2, udint2 h3, udint2 h4, udint2 h5,
                                  sdint4 w3, udint2 h6, udint2 h7, udint2 h8, udint2 n,
                                  const sdint4 *vals, udint2 m, const sdint4 *ebyte,
                                  const udint8 *ea, const sdint4 *ew, const udint8 *eb,
                                  const char *item24, const char *item64, const char *const *texts,
                                  const udint2 *halves, sdint4 w4) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(w1);
  w.u16(h1);
  w.u16(h2);
  w.i32(w2);
  w.u16(h3);
  w.u16(h4);
  w.u16(h5);
  w.i32(w3);
  w.u16(h6);
  w.u16(h7);
  w.u16(h8);
  w.u16(n);
  for (udint4 i = 0; i < n; i++) w.i32(vals[i]);
  w.u16(m);
  for (udint4 i = 0; i < m; i++) {
    // The caller keeps this value in 4 bytes but the message carries its low byte, so 256 would
    // arrive as 0.
    w.u8((udbyte)ebyte[i]);
    w.u64(ea[i]);
    w.i32(ew[i]);
    w.u64(eb[i]);
    w.bytes(item24 ? item24 + 24 * i : nullptr, 24);
    w.bytes(item64 ? item64 + 64 * i : nullptr, 64);
    write_text16(w, texts ? texts[i] : nullptr);
  }
  for (udint4 i = 0; i < m; i++) w.u16(halves ? halves[i] : 0);
  w.i32(w4);
  return finish(msg, w);
}

// Accepts bodies of several lengths. It stops after h5, after the values, after the entries, after
// the halves or after w4, and fills in some defaults on the way. Outputs behind the stopping point
// without a default keep what the caller had, so n, m and w4 should be preset.
sdint4 nmsg_upd_get_svr2_bro_msg(const udbyte *msg, udint4 len, udint4 *word, udint2 *cmd,
                                 char *name, sdint4 *w1, udint2 *h1, udint2 *h2, sdint4 *w2,
                                 udint2 *h3, udint2 *h4, udint2 *h5, sdint4 *w3, sdint2 *h6,
                                 sdint2 *h7, sdint2 *h8, udint2 *n, sdint4 *vals, udint4 val_slots,
                                 udint2 *m, udbyte *ebyte, udint8 *ea, sdint4 *ew, udint8 *eb,
                                 char *f25, char *f65, char *texts, udint4 entry_slots,
                                 udint2 *halves, sdint4 *w4) {
  // 82 is the end of h5: 64 plus w1 (4), h1 and h2 (4), w2 (4) and h3 to h5 (6). These fields are
  // required in each form.
  if (len < 82) return NMSG_EC_BAD_MSG;
  nmsg_udp_get_msg_header(msg, cmd, word, name, nullptr, nullptr);
  udint4 end = kx_le_get_u16(msg + 31);
  Rd r(msg, len, 64);
  set(w1, r.i32());
  set(h1, r.u16());
  set(h2, r.u16());
  set(w2, r.i32());
  set(h3, r.u16());
  set(h4, r.u16());
  set(h5, r.u16());
  // A body from an older sender ends early; the envelope offset says where.
  if (end < 83) {
    set(w3, 65535);
    set(h6, -1);
    set(h7, -1);
    set(h8, -1);
    return 0;
  }
  // The end offset comes from the message itself, so it is held against the received length before
  // it becomes the reader's limit. From then on at_end refers to the body and not to the buffer.
  if (end > len) return NMSG_EC_BAD_MSG;
  r.n = end;
  set(w3, r.i32());
  set(h6, r.u16());
  set(h7, r.u16());
  set(h8, r.u16());
  udint2 cn = r.u16();
  if (r.bad || (vals && cn > val_slots)) return NMSG_EC_BAD_MSG;
  set(n, cn);
  for (udint4 i = 0; i < cn; i++) {
    sdint4 v = r.i32();
    if (vals) vals[i] = v;
  }
  if (r.bad) return NMSG_EC_BAD_MSG;
  // A body may end right after the values. It then has no entry count at all, which is reported as
  // m = 0.
  if (r.at_end()) {
    set(m, 0);
    return 0;
  }
  udint2 cm = r.u16();
  // Room for entries is demanded if at least one output array is given. A caller that passes none
  // can still learn the count and have the entries checked.
  bool out = ebyte || ea || ew || eb || f25 || f65 || texts || halves;
  if (r.bad || (out && cm > entry_slots)) return NMSG_EC_BAD_MSG;
  set(m, cm);
  for (udint4 i = 0; i < cm && !r.bad; i++) {
    udbyte by = r.u8();
    udint8 x = r.u64();
    sdint4 y = r.i32();
    udint8 z = r.u64();
    if (ebyte) ebyte[i] = by;
    if (ea) ea[i] = x;
    if (ew) ew[i] = y;
    if (eb) eb[i] = z;
    // Fixed fields of 24 and 64 bytes are spread to strides of 25 and 65, so that each element
    // gets its closing zero. Texts lie NMSG_BRO_TEXT_MAX + 1 bytes apart.
    r.text(f25 ? f25 + 25 * i : nullptr, 24, 25);
    r.text(f65 ? f65 + 65 * i : nullptr, 64, 65);
    nmsg_io::read_text16(r, texts ? texts + (NMSG_BRO_TEXT_MAX + 1) * i : nullptr,
                         NMSG_BRO_TEXT_MAX + 1, NMSG_BRO_TEXT_MAX);
  }
  if (r.bad) return NMSG_EC_BAD_MSG;
  if (r.at_end()) {
    // Entries without the run of 2-byte values count as having 0 for each. w4 is left alone on
    // this path, whereas a body that ends after the run gives 255.
    if (halves)
      for (udint4 i = 0; i < cm; i++) halves[i] = 0;
    return 0;
  }
  for (udint4 i = 0; i < cm; i++) {
    udint2 h = r.u16();
    if (halves) halves[i] = h;
  }
  if (r.bad) return NMSG_EC_BAD_MSG;
  if (r.at_end()) {
    if (cm > 0) set(w4, 255);
    return 0;
  }
  set(w4, r.i32());
  return done(r, 0);
}

udint4 nmsg_udp_fill_log_info(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                              const char *inst, const char *log) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  nmsg_io::short_text(w, inst, NMSG_NAME_LEN);
  write_text16(w, log);
  return finish(msg, w);
}

sdint4 nmsg_udp_get_log_info(const udbyte *msg, udint4 len, char *inst, char *log, udint4 log_cap,
                             udint2 *log_len) {
  Rd r(msg, len, 64);
  nmsg_io::read_text16(r, inst, kSlot, NMSG_NAME_LEN);
  // Remembers where the length of the log text stands, because read_text16 does not hand the
  // length back. It is read again from msg once r.bad has shown that both texts were complete.
  udint4 at = r.pos;
  nmsg_io::read_text16(r, log, log_cap, 0xFFFF);
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(log_len, kx_le_get_u16(msg + at));
  return 0;
}

// a and b are read without a null check, so each needs n elements. An entry is 16 bytes, the a
// value followed by the b value.
udint4 nmsg_udp_fill_check_suspend_msg(udbyte *msg, udint2 cmd, udint4 word, const char *name,
                                       sdint4 value, const char *inst, sdint4 wd, udint2 n,
                                       const udint8 *a, const udint8 *b) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.i32(value);
  write_text16(w, inst);  // checked as a short name by the receiver only
  w.i32(wd);
  w.u16(n);
  for (udint4 i = 0; i < n; i++) {
    w.u64(a[i]);
    w.u64(b[i]);
  }
  return finish(msg, w);
}

// Two results: *status tells whether the message was good, and the return value is the end offset
// on success. *status starts as NMSG_EC_BAD_MSG, so the early exits need not set it.
sdint4 nmsg_udp_parse_check_suspend_msg(const udbyte *msg, udint4 len, sdint4 *value, char *inst,
                                        sdint4 *wd, udint2 *n, udint8 *a, udint8 *b, udint4 slots,
                                        sdint4 *status) {
  set(status, NMSG_EC_BAD_MSG);
  Rd r(msg, len, 64);
  set(value, r.i32());
  udint2 l = r.u16();
  if (r.bad) return NMSG_EC_BAD_MSG;
  // An overlong name stops the parse at 70, the offset right after the length field (64 + 4 + 2).
  // The result looks like an ordinary offset, so the caller has to look at *status, which still
  // holds the error.
  if (l > NMSG_NAME_LEN) return 70;
  r.text(inst, l, kSlot);
  set(wd, r.i32());
  udint2 cnt = r.u16();
  if (r.bad || ((a || b) && cnt > slots)) return NMSG_EC_BAD_MSG;
  set(n, cnt);
  for (udint4 i = 0; i < cnt && !r.bad; i++) {
    udint8 x = r.u64(), y = r.u64();
    if (a) a[i] = x;
    if (b) b[i] = y;
  }
  if (r.bad) return NMSG_EC_BAD_MSG;
  set(status, 0);
  return (sdint4)r.pos;
}

// The error text is the fourth of four fields, each with a 4-byte signed length in front. The
// first three are stepped over by their lengths.
sdint4 nmsg_resp_get_err_msg(const udbyte *msg, udint4 len, char *out) {
  Rd r(msg, len, 64);
  for (int i = 0; i < 3; i++) {
    sdint4 l = r.i32();
    // A negative length would turn into a huge unsigned count in the cast below, so the reader is
    // marked as failed first.
    if (l < 0) r.fail();
    r.bytes(nullptr, (udint4)l);
  }
  sdint4 l = r.i32();
  if (l < 0) r.fail();
  // need only checks that the text is there. The position does not move, so r.pos still marks the
  // first byte for the copy.
  if (r.bad || !r.need((udint4)l)) return NMSG_EC_BAD_MSG;
  // Up to 2047 bytes whole; a longer text as its first 2048.
  udint4 k = (udint4)l <= NMSG_ERR_TEXT_CAP - 2 ? (udint4)l : NMSG_ERR_TEXT_CAP - 1;
  if (out) {
    // k never exceeds l, so the copy stays within the bytes just checked, and out needs at most
    // NMSG_ERR_TEXT_CAP bytes with the zero.
    memcpy(out, msg + r.pos, k);
    out[k] = 0;
  }
  return 0;
}
