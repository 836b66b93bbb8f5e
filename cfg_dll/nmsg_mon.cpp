// Monitor messages: the monitor message with its own envelope, the monitor
// confirmation and the group-monitor message.
#include <string.h>

#include "base/os_prcs.h"
#include "cfg_dll/nmsg.h"
#include "cfg_dll/nmsg_io.h"
#include "pub/utl_misc.h"
#include "zql/zql_version.h"

using nmsg_io::Rd;
using nmsg_io::set;
using nmsg_io::Wr;

namespace {

// This build's version text, as the start-up message reports it.
const char kBuildVersionText[] = "V" ZQL_VERSION_STRING ".0";

}  // namespace

// The write order is the wire format and must match the reads in nmsg_udp_get_monitor_msg. The
// fixed fields run from 64 to 184, where the length of t2 stands; a 5-byte t2 then fills 188 to
// 192, glen follows at 193 and data at 197. The caller's buffer must also have room for the
// envelope parts.
udint4 nmsg_udp_fill_monitor_msg(udbyte *msg, const void *blob1, const void *blob2, udint2 len1,
                                 udint2 len2, const void *block, udint8 v1, sdint4 w3, udint8 v2,
                                 udint4 word, sdint4 w1, udint2 cmd, const char *name,
                                 const char *mname, sdint4 w2, udint2 h1, udint8 pval, udint2 h2,
                                 const char *t1, const char *t2, udint4 glen, const void *data,
                                 sdint4 env_word) {
  Wr w = nmsg_io::header(msg, cmd, word, name);
  // For this command the caller's pval is replaced, so this has to come before pval is written.
  // The version number goes into header space that the header fill has just zeroed.
  if (cmd == NMSG_CMD_MON_STARTUP2) {
    kx_le_put_u32(msg + 33, utl_version_to_number(kBuildVersionText));
    // Going through udint4 keeps the upper 32 bits zero instead of extending a sign.
    pval = (udint8)(udint4)os_prcs_get_cur_id();
  }
  w.u64(v1);
  w.i32(w1);
  w.i32(w2);
  w.u16(h1);
  w.u64(pval);
  w.fixed(mname, NMSG_NAME_LEN);
  w.u16(h2);
  w.fixed(t1, 64);
  w.i32(w3);
  w.u64(v2);
  udint4 l = (udint4)nmsg_io::tlen(t2);
  w.u32(l);
  w.bytes(t2, l);
  w.u32(glen);
  // Null data with a nonzero glen is sent as glen zero bytes.
  w.bytes(data, glen);
  nmsg_udp_set_len(msg, w.pos);
  return nmsg_udp_envelope(msg, w.pos, env_word, blob1, blob2, len1, len2, block);
}

// Expects a buffer already restored by nmsg_udp_unenvelope. mname, t1, t2 and data are filled
// while parsing, so their content means nothing after an error; the other outputs are set only
// once all checks have passed. mname needs NMSG_NAME_LEN + 1 bytes and t1 needs 65.
sdint4 nmsg_udp_get_monitor_msg(const udbyte *msg, udint4 len, char *blob1, udint4 cap1,
                                udint2 *len1, char *blob2, udint4 cap2, udint2 *len2, udbyte *block,
                                udint2 *block_len, udint8 *v1, sdint4 *w3, udint8 *v2,
                                sdint4 *env_word, udint4 *word, sdint4 *w1, udint2 *cmd, char *name,
                                char *mname, sdint4 *w2, udint2 *h1, udint8 *pval, udint2 *h2,
                                char *t1, char *t2, udint4 t2_cap, udint4 *glen, udint4 *data_off,
                                udbyte *data, udint4 data_cap) {
  nmsg_envelope env;
  if (nmsg_udp_get_envelope(msg, len, &env) != 0) return NMSG_EC_BAD_MSG;
  // The body ends where the envelope starts. The envelope call above has already refused an offset
  // beyond len, and an offset under 64 makes the reader bad from the start.
  udint4 end = kx_le_get_u16(msg + 31);
  Rd r(msg, end, 64);
  udint8 x1 = r.u64();
  sdint4 y1 = r.i32(), y2 = r.i32();
  udint2 z1 = r.u16();
  udint8 pv = r.u64();
  r.text(mname, NMSG_NAME_LEN, NMSG_NAME_LEN + 1);
  udint2 z2 = r.u16();
  r.text(t1, 64, 65);
  sdint4 y3 = r.i32();
  udint8 x2 = r.u64();
  udint4 l = r.u32();
  // With a null t2 the limit becomes l + 1, so the text is skipped but still bounds-checked. With
  // a slot of 6 bytes, at most 5 characters fit beside the zero.
  r.text(t2, l, t2 ? t2_cap : l + 1);
  udint4 g = r.u32();
  // Lets a caller that passes no data buffer find the bytes inside msg.
  udint4 off = r.pos;
  // data gets no terminating zero, so a length equal to data_cap is accepted here, unlike the
  // blobs below.
  if (data && g > data_cap) r.fail();
  r.bytes(data, g);
  // Each blob gets a terminating zero: 10 bytes need a capacity of at least 11.
  if ((blob1 && env.len1 >= cap1) || (blob2 && env.len2 >= cap2)) r.fail();
  if (r.bad) return NMSG_EC_BAD_MSG;
  if (blob1) {
    memcpy(blob1, env.blob1, env.len1);
    blob1[env.len1] = 0;
  }
  set(len1, env.len1);
  if (blob2) {
    memcpy(blob2, env.blob2, env.len2);
    blob2[env.len2] = 0;
  }
  set(len2, env.len2);
  // Without a block the caller's buffer stays untouched and block_len tells 0.
  if (block && env.block) memcpy(block, env.block, env.block_len);
  set(block_len, env.block_len);
  set(v1, x1);
  set(w3, y3);
  set(v2, x2);
  sdint4 ew;
  nmsg_udp_get_msg_header(msg, cmd, word, name, &ew, nullptr);
  set(env_word, ew);
  set(w1, y1);
  set(w2, y2);
  set(h1, z1);
  set(pval, pv);
  set(h2, z2);
  set(glen, g);
  set(data_off, off);
  return 0;
}

// Sends a fixed 128 bytes with no envelope, so the length and checksum bytes stay zero. The text
// stands at 64 and the value at 80.
udint4 nmsg_udp_fill_monitor_confirm_msg(udbyte *msg, udint4 word, udint2 cmd, const char *name,
                                         const char *text, sdint4 value) {
  // All 128 bytes are written: what the buffer held before stays off the wire.
  memset(msg, 0, 128);
  Wr w = nmsg_io::header(msg, cmd, word, name);
  w.fixed(text, NMSG_NAME_LEN);
  w.i32(value);
  return 128;
}

sdint4 nmsg_udp_get_monitor_confirm_msg(const udbyte *msg, udint4 len, const void *unused,
                                        udint4 *word, udint2 *cmd, char *name, sdint4 *env_word,
                                        char *text, sdint4 *value) {
  // The value ends at byte 84, so the zero tail up to 128 is not required.
  if (len < 84) return NMSG_EC_BAD_MSG;
  nmsg_udp_get_msg_header(msg, cmd, word, name, env_word, nullptr);
  if (text) {
    memcpy(text, msg + 64, NMSG_NAME_LEN);
    text[NMSG_NAME_LEN] = 0;
  }
  set(value, kx_le_get_i32(msg + 80));
  return 0;
}

// item16 is copied at full width without looking for a zero, so it must point to NMSG_NAME_LEN
// readable bytes. With 5 data bytes the envelope starts at 137, and its three zero lengths bring
// the total to 143.
udint4 nmsg_udp_fill_gmon_msg(udbyte *msg, udint2 cmd, udint4 word, sdint4 value, sdint4 flag1,
                              sdint4 flag2, const char *item16, const char *data, udint4 n) {
  memset(msg, 0, 128);
  nmsg_udp_fill_msg_header(msg, cmd, word, nullptr);
  kx_le_put_i32(msg + 64, value);
  msg[68] = flag1 != 0;
  msg[69] = flag2 != 0;
  if (item16) memcpy(msg + 70, item16, NMSG_NAME_LEN);
  // Data that begins with a zero byte counts as empty, whatever n says.
  if (n == 0 || !data || !data[0]) n = 0;
  kx_le_put_u32(msg + 128, n);
  if (n) memcpy(msg + 132, data, n);
  return nmsg_udp_envelope(msg, 132 + n, -1, nullptr, nullptr, 0, 0, nullptr);
}

// Returns the number of bytes used up to the end of the data, without looking at the envelope
// behind it. word, value, the flags and name may already be set when the data is refused.
sdint4 nmsg_udp_get_gmon_msg(const udbyte *msg, udint4 len, udint4 *word, sdint4 *value,
                             udbyte *flag1, udbyte *flag2, char *name, char *data, udint4 *n,
                             udint4 data_cap) {
  if (len < 132) return NMSG_EC_BAD_MSG;
  set(word, kx_le_get_u32(msg + 7));
  set(value, kx_le_get_i32(msg + 64));
  set(flag1, msg[68] != 0);
  set(flag2, msg[69] != 0);
  if (name) {
    memcpy(name, msg + 70, NMSG_NAME_LEN);
    name[NMSG_NAME_LEN] = 0;
  }
  // Without both data and n the count at 128 is neither checked nor included in the result.
  if (!data || !n) return 128;
  udint4 c = kx_le_get_u32(msg + 128);
  // len is at least 132 here, so the subtraction cannot wrap, whereas 132 + c could. Refusing c
  // equal to data_cap keeps a byte for the zero.
  if (c > len - 132 || c >= data_cap) return NMSG_EC_BAD_MSG;
  memcpy(data, msg + 132, c);
  data[c] = 0;
  *n = c;
  return (sdint4)(132 + c);
}
