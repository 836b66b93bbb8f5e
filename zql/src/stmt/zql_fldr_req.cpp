// Fast-loader, XA, link, subscription-log, LOB-release and RIO requests.
// See zql_fldr_req.h.
#include "zql/src/stmt/zql_fldr_req.h"

#include <string.h>

#include "base/kx_le.h"
#include "zql/src/core/zql_diag.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/net/zql_login_priv.h"
#include "zql/src/net/zql_msgrd.h"
#include "zql/src/stmt/zql_req.h"

namespace {

// Lays out the requests behind the fast-loader, XA, link, subscription and RIO calls, one builder
// for each message form. A builder starts the message, sets fields in the head, appends the body
// in a fixed order and sets the length last. It returns the buffer's status, a negative code that
// its caller has still to record, or -1 when a bad name has already been recorded on the
// connection. That split must be kept, because the caller records codes other than -1 itself.
constexpr udint4 kNoStmtId = 0xFFFFFFFFu;
// The largest length that a u16 count ahead of a name can hold.
constexpr udint4 kU16Max = 0xFFFF;

// The number is set after zql_req_begin, which is given no statement here, so that the request
// carries kNoStmtId.
void begin(msgbuf *buf, udint2 cmd) {
  zql_req_begin(buf, nullptr, cmd);
  msgbuf_set_stmt_id(buf, kNoStmtId);
}

sdint4 finish(msgbuf *buf) {
  msgbuf_set_nlen(buf);
  return msgbuf_status(buf);
}

bool fits(const msgbuf *buf, udint8 n) {
  // Widened before adding, so a 32-bit length cannot wrap and seem to fit.
  return static_cast<udint8>(buf->used) + n <= ZQL_MSG_MAX_LEN;
}

// A name converted by the connection's outgoing mode, written u16-counted.
// false when it does not convert whole, does not fit the work buffer or
// (unconverted) passes the u16 count.
bool put_name(dhcon *con, msgbuf *buf, const char *name, udint4 len) {
  const con_cnvt_info &ci = con->cnvt_info;
  // Modes 1 to 3 convert; in a different mode the name goes out byte for byte.
  if (ci.c2s_mode >= 1 && ci.c2s_mode <= 3) {
    char work[ZQL_FLDR_NAME_WORK];
    const sdint4 n = zql_login_impl::conv_c2s(ci, name, len, work, sizeof work);
    if (n < 0) return false;
    // The count is that of the converted bytes, which can differ from len.
    msgbuf_write_2bytes(buf, (udint2)n);
    msgbuf_write(buf, work, (udint4)n);
    return true;
  }
  // Written as it is; a count cannot tell more than 65,535 bytes.
  if (len > kU16Max || !fits(buf, 2ull + len)) return false;
  msgbuf_write_2bytes(buf, (udint2)len);
  msgbuf_write(buf, name, len);
  return true;
}

// A null name counts as empty, so it is sent as a zero length and not refused.
udint4 text_len(const char *s) { return s ? (udint4)strlen(s) : 0; }

// Writes the pair in the order the table requests share. The two error codes tell the caller which
// name failed, and the -1 returned marks the error as recorded.
sdint4 schema_table(dhcon *con, msgbuf *buf, const char *schema, const char *table) {
  if (!put_name(con, buf, schema ? schema : "", text_len(schema)))
    return zql_diag(con, EC_ZQL_INVALID_SCHEMA_NAME);
  if (!put_name(con, buf, table ? table : "", text_len(table)))
    return zql_diag(con, EC_ZQL_INVALID_TABLE_NAME);
  return 0;
}

void settings_head(msgbuf *buf, const zql_fldr_settings *set, bool with_b) {
  // The ten words fill head offsets 20 to 59, and the two u16 fields follow directly at 60 and 62.
  for (int i = 0; i < 10; i++) {
    udint4 v = set->s[i];
    // b shares the sixth word, above its low byte. With s[5] = 1 and b = 2 the word becomes 0x201.
    // The byte is sign-extended, so 0xFF sets all the upper 24 bits.
    if (i == 5 && with_b) v |= (udint4)((sdint4)(sdbyte)set->b << 8);
    msgbuf_set_field_4bytes(buf, 20 + 4 * i, v);
  }
  msgbuf_set_field_2bytes(buf, 60, set->w1);
  msgbuf_set_field_2bytes(buf, 62, set->w2);
}

// A caller's name for the link requests: u16-counted as it stands.
bool put_raw_name(msgbuf *buf, const char *name) {
  const udint4 n = text_len(name);
  // A longer name would have its count cut: 65,536 would be sent as 0.
  if (n > kU16Max) return false;
  msgbuf_write_2bytes(buf, (udint2)n);
  if (n) msgbuf_write(buf, name, n);
  return true;
}

// Appends a last block and finishes the message. The block has no count of its own, so nothing may
// be written after it.
sdint4 bytes_request(msgbuf *buf, const void *data, udint4 len) {
  if (!fits(buf, len)) return EC_ZQL_MSG_TOO_LONG;
  if (len) msgbuf_write(buf, data, len);
  return finish(buf);
}

}  // namespace

extern "C" {

sdint4 zql_req_fldr_get_tab_info(dhcon *con, msgbuf *buf, udbyte byte1, const char *schema,
                                 const char *table, udint2 inout, udbyte byte2) {
  begin(buf, CMD_FLDR_GET_TABLE_INFO);
  // Sent in the head, so it can be set before the names without affecting the order of the body.
  msgbuf_set_field_2bytes(buf, 20, inout);
  if (schema_table(con, buf, schema, table) < 0) return -1;
  msgbuf_write_1byte(buf, byte1);
  msgbuf_write_1byte(buf, byte2);
  return finish(buf);
}

sdint4 zql_req_fldr_get_index_info(dhcon *con, msgbuf *buf, const char *schema, const char *table,
                                   udbyte byte1, udbyte byte2, udint4 setting) {
  begin(buf, CMD_FLDR_GET_INDEX_INFO);
  if (schema_table(con, buf, schema, table) < 0) return -1;
  msgbuf_write_1byte(buf, byte1);
  msgbuf_write_1byte(buf, byte2);
  msgbuf_write_4bytes(buf, setting);
  return finish(buf);
}

sdint4 zql_req_fldr_get_col_info(dhcon *con, msgbuf *buf, const char *schema, const char *table) {
  begin(buf, CMD_FLDR_GET_COL_INFO);
  if (schema_table(con, buf, schema, table) < 0) return -1;
  return finish(buf);
}

sdint4 zql_req_fldr_col_fun_info(dhcon *con, msgbuf *buf, const udbyte *block, udint4 block_len) {
  begin(buf, CMD_FLDR_GET_COL_DEFAULT);
  // The caller's block: u16 value, then two u16-counted names within it.
  if (block == nullptr || block_len < 4) return zql_diag(con, EC_ZQL_INVALID_SCHEMA_NAME);
  const udint4 sl = kx_le_get_u16(block + 2);
  // Tests that the schema name and the table's count lie inside the block before that count is
  // read. For names of 3 and 2 bytes, the count sits at offset 7, the table name at 9, and the
  // block needs 6 + 3 + 2 = 11 bytes.
  if (4ull + sl + 2 > block_len) return zql_diag(con, EC_ZQL_INVALID_SCHEMA_NAME);
  const udint4 tl = kx_le_get_u16(block + 4 + sl);
  if (6ull + sl + tl > block_len) return zql_diag(con, EC_ZQL_INVALID_TABLE_NAME);
  // The names are counted again by put_name, since conversion can change their lengths, so the
  // block cannot be copied across whole.
  msgbuf_write_2bytes(buf, kx_le_get_u16(block));
  if (!put_name(con, buf, (const char *)block + 4, sl))
    return zql_diag(con, EC_ZQL_INVALID_SCHEMA_NAME);
  if (!put_name(con, buf, (const char *)block + 6 + sl, tl))
    return zql_diag(con, EC_ZQL_INVALID_TABLE_NAME);
  return finish(buf);
}

sdint4 zql_req_fldr_get_mpp_info(dhcon *con, msgbuf *buf, udbyte mode, const char *schema,
                                 const char *table, udbyte byte1, udbyte byte2) {
  begin(buf, CMD_FLDR_GET_TABLE_MPP_INFO);
  msgbuf_set_field_1byte(buf, 20, byte1);
  msgbuf_set_field_1byte(buf, 21, byte2);
  if (schema_table(con, buf, schema, table) < 0) return -1;
  msgbuf_write_1byte(buf, mode);
  return finish(buf);
}

sdint4 zql_req_fldr_set2(dhcon *con, msgbuf *buf, const char *schema, const char *table,
                         const zql_fldr_settings *set, const char *third, udint2 map_n,
                         const udbyte *map, const udbyte *counts, const udbyte *lenblock) {
  begin(buf, CMD_FLDR_SET2);
  settings_head(buf, set, true);
  if (schema_table(con, buf, schema, table) < 0) return -1;
  // A bad third name is reported with the schema's code.
  if (!put_name(con, buf, third ? third : "", text_len(third)))
    return zql_diag(con, EC_ZQL_INVALID_SCHEMA_NAME);
  msgbuf_write_1byte(buf, set->a);
  msgbuf_write_1byte(buf, set->c);
  // Without counts the body ends after the two bytes above.
  if (counts != nullptr) {
    msgbuf_write_2bytes(buf, map_n);
    if (map_n > 0 && map != nullptr) msgbuf_write(buf, map, 6u * map_n);
    // The block starts with a u32 number of entries, each 9 bytes long: 2 entries make 4 + 18 = 22
    // bytes. Held in 64 bits, the product cannot wrap before it is tested.
    const udint8 cn = kx_le_get_u32(counts);
    if (!fits(buf, 4 + 9 * cn)) return EC_ZQL_MSG_TOO_LONG;
    msgbuf_write(buf, counts, (udint4)(4 + 9 * cn));
    if (lenblock != nullptr) {
      const udint4 ln = kx_le_get_u32(lenblock);
      // The first u32 is the size of the whole block including itself, so a value under 4 cannot
      // be right.
      if (ln < 4 || !fits(buf, ln)) return EC_ZQL_MSG_TOO_LONG;
      msgbuf_write(buf, lenblock, ln);
    }
  }
  return finish(buf);
}

sdint4 zql_req_fldr_set_huge_sub(dhcon *con, msgbuf *buf, const char *schema, const char *table,
                                 const zql_fldr_settings *set) {
  begin(buf, CMD_FLDR_SET_HUGE_SUB);
  // False leaves b out of the sixth word.
  settings_head(buf, set, false);
  if (schema_table(con, buf, schema, table) < 0) return -1;
  return finish(buf);
}

sdint4 zql_req_fldr_fresh_identity(dhcon *con, msgbuf *buf, const char *schema, const char *table,
                                   udint8 value) {
  begin(buf, CMD_FLDR_REFRESH_IDENTITY);
  if (schema_table(con, buf, schema, table) < 0) return -1;
  msgbuf_write_8bytes(buf, value);
  return finish(buf);
}

sdint4 zql_req_fldr_insert(dhcon *, msgbuf *buf, udint4 batch, const void *rows, udint4 len) {
  begin(buf, CMD_FLDR_SEND_ROWS);
  // The batch number goes in the head, leaving the body to the rows alone.
  msgbuf_set_field_4bytes(buf, 20, batch);
  return bytes_request(buf, rows, len);
}

sdint4 zql_req_fldr_clear(dhcon *, msgbuf *buf, udint4 value) {
  begin(buf, CMD_FLDR_CLR);
  msgbuf_set_field_4bytes(buf, 20, value);
  return finish(buf);
}

sdint4 zql_req_fldr_nset(dhcon *, msgbuf *buf, udint2 value, const void *block, udint4 len) {
  begin(buf, CMD_FLDR_SET_BLOCK);
  msgbuf_set_field_2bytes(buf, 20, value);
  return bytes_request(buf, block, len);
}

sdint4 zql_req_fldr_nset_huge_sub(dhcon *, msgbuf *buf, udint2 value, const void *block,
                                  udint4 len) {
  begin(buf, CMD_FLDR_SET_HUGE_SUB_BLOCK);
  msgbuf_set_field_2bytes(buf, 20, value);
  return bytes_request(buf, block, len);
}

sdint4 zql_req_fldr_lob_put(msgbuf *buf, const char *schema, const char *table, udint2 col,
                            const udbyte *head, udbyte flag, const void *data, udint4 len) {
  // The u32 after the first RPL_LOB_HEAD_LEN bytes is the length so far; all ones marks the wide
  // head. head must be readable up to the end of this field.
  const udint4 w = zql::msg_reader(head, RPL_LOB_HEAD_LEN + 4).u32_at(RPL_LOB_HEAD_LEN);
  const bool wide_head = w == 0xFFFFFFFFu;
  // The long command is also used when this piece would take the total past 2,147,483,647. With w
  // = 2,147,483,000, a piece of 647 bytes keeps the short command and one of 648 does not.
  const bool long_form = wide_head || (udint8)w + len > 2147483647ull;
  begin(buf, long_form ? CMD_FLDR_LOB_PUT2 : CMD_FLDR_LOB_PUT);
  const udint4 sl = text_len(schema), tl = text_len(table);
  // The size follows the head's own form, not the command: a long command chosen by the total
  // still carries 21 bytes.
  const udint4 hl = wide_head ? 29 : 21;
  // Adds up the writes below in their order, with both names counted by u32 here. A new field in
  // the body must be added to this sum too.
  if (!fits(buf, 4ull + sl + 4 + tl + 2 + hl + 1 + 4 + len)) return EC_ZQL_MSG_TOO_LONG;
  msgbuf_write_4bytes(buf, sl);
  if (sl) msgbuf_write(buf, schema, sl);
  msgbuf_write_4bytes(buf, tl);
  if (tl) msgbuf_write(buf, table, tl);
  msgbuf_write_2bytes(buf, col);
  msgbuf_write(buf, head, hl);
  msgbuf_write_1byte(buf, flag);
  msgbuf_write_4bytes(buf, len);
  if (len) msgbuf_write(buf, data, len);
  return finish(buf);
}

sdint4 zql_req_interval(dhcon *, msgbuf *buf, udint4 v1, udint4 v2, udbyte b, const void *data,
                        udint4 len) {
  begin(buf, CMD_FLDR_INTERVAL_DATA);
  msgbuf_write_4bytes(buf, v1);
  msgbuf_write_4bytes(buf, v2);
  msgbuf_write_1byte(buf, b);
  return bytes_request(buf, data, len);
}

sdint4 zql_req_xa(msgbuf *buf, udint4 op, udint4 flags, const udbyte *xid) {
  begin(buf, CMD_XA);
  msgbuf_write_4bytes(buf, op);
  udbyte zero[ZQL_XA_XID_LEN] = {};
  // The field is always sent at full size, so flags stays at the same offset whether or not an xid
  // is given.
  msgbuf_write(buf, xid ? xid : zero, ZQL_XA_XID_LEN);
  msgbuf_write_4bytes(buf, flags);
  return finish(buf);
}

sdint4 zql_req_link_get_tv(dhcon *, msgbuf *buf, const char *name1, const char *name2,
                           udint2 value) {
  begin(buf, CMD_DBLINK_DESC_TABLE);
  msgbuf_set_field_2bytes(buf, 20, value);
  // Names are written in order, and the first that is too long stops the rest.
  if (!put_raw_name(buf, name1) || !put_raw_name(buf, name2)) return EC_ZQL_MSG_TOO_LONG;
  msgbuf_write_4bytes(buf, 1);
  return finish(buf);
}

sdint4 zql_req_link_get_proc(dhcon *, msgbuf *buf, const char *name1, const char *name2,
                             const char *name3, udint2 value16, udint2 value) {
  begin(buf, CMD_DBLINK_DESC_PROC);
  msgbuf_set_field_2bytes(buf, 20, value);
  if (!put_raw_name(buf, name1) || !put_raw_name(buf, name2) || !put_raw_name(buf, name3))
    return EC_ZQL_MSG_TOO_LONG;
  // Comes after the three names in the body, while value is in the head.
  msgbuf_write_2bytes(buf, value16);
  msgbuf_write_4bytes(buf, 1);
  return finish(buf);
}

sdint4 zql_req_set_subscribe_log(dhstmt *stmt, msgbuf *buf, udint4 v1, udint2 v2, udint8 v3,
                                 udint8 v4, udint8 v5, udint8 v6, udint4 v7, udint4 v8) {
  // Begun with the statement itself and not through begin, so the message is not marked with
  // kNoStmtId.
  zql_req_begin(buf, stmt, CMD_SET_SUBSCRIBE_LOG);
  msgbuf_write_4bytes(buf, v1);
  msgbuf_write_2bytes(buf, v2);
  msgbuf_write_8bytes(buf, v3);
  msgbuf_write_8bytes(buf, v4);
  msgbuf_write_8bytes(buf, v5);
  msgbuf_write_8bytes(buf, v6);
  msgbuf_write_4bytes(buf, v7);
  msgbuf_write_4bytes(buf, v8);
  return finish(buf);
}

sdint4 zql_req_subscribe_log_cmd(dhstmt *stmt, msgbuf *buf, udint2 command, udint4 size,
                                 udint2 value) {
  zql_req_begin(buf, stmt, command);
  msgbuf_set_field_2bytes(buf, 21, 1);
  // The clear command sends all ones here, whatever size the caller gave.
  msgbuf_write_4bytes(buf, command == CMD_CLEAR_SUBSCRIBE ? 0xFFFFFFFFu : size);
  // Only the single form uses value; the other commands send 0xFFFF in the same place.
  msgbuf_write_2bytes(buf, command == CMD_GET_SUBSCRIBE_SINGLELY ? value : 0xFFFF);
  return finish(buf);
}

sdint4 zql_req_clear_blob(msgbuf *buf, dhstmt *stmt) {
  return zql_req_nsimple(buf, CMD_CLEAR_BLOB, stmt);
}

sdint4 zql_req_rio(msgbuf *buf, udint2 sub, const void *data, udint4 len, void *side,
                   udint4 side_len) {
  begin(buf, CMD_RIO);
  msgbuf_write_2bytes(buf, sub);
  if (data != nullptr && len) {
    if (!fits(buf, len)) return EC_ZQL_MSG_TOO_LONG;
    msgbuf_write(buf, data, len);
  }
  // The side block is attached by pointer, not copied, so the caller must keep it until the
  // message has been sent.
  if (sub == 7 && side != nullptr) {
    buf->side_data = side;
    buf->side_len = side_len;
  } else {
    // A block that is not attached must not be counted in the length below.
    side_len = 0;
  }
  // The body length counts the side block; the chunks hold only what was
  // written, so nothing reads past them.
  kx_le_put_u32(msgbuf_head(buf) + MSG_HEAD_OFF_LEN, buf->used - MSG_HEAD_SIZE + side_len);
  return msgbuf_status(buf);
}

}  // extern "C"
