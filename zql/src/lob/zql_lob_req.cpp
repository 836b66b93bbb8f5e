// LOB and bfile requests. See zql_lob_req.h and docs/requests.md.
#include "zql/src/lob/zql_lob_req.h"

#include <string.h>

#include "pub/mbs/kx_rowid.h"
#include "zql/src/net/zql_exch.h"
#include "zql/src/net/zql_layouts.h"
#include "zql/src/stmt/zql_param_row.h"
#include "zql/src/stmt/zql_req.h"

namespace {

// Builds the request messages for LOB locators, bfiles and fetched LOB columns. A locator builder
// takes the capabilities of the server it addresses, refuses a position or rowid that server
// cannot take, and only then begins the message, so such a refusal leaves the buffer untouched.
// The body is a fixed sequence of fields, some of which change width or drop out with the
// capabilities. Field writes are not checked one by one: each builder ends in a finish call that
// sets the length and reads the buffer's status once.
constexpr udint8 kU32Max = 0xFFFFFFFFu;

// What a server without wide lengths expects behind the fields it knows.
void write_trailer(msgbuf *buf) {
  msgbuf_write_2bytes(buf, 0xFFFF);
  msgbuf_write_2bytes(buf, 0xFFFF);
  msgbuf_write_4bytes(buf, 0xFFFFFFFFu);
}

void write_first_pos(msgbuf *buf, const lob_info &i) {
  msgbuf_write_2bytes(buf, i.first_group);
  msgbuf_write_2bytes(buf, i.first_file);
  msgbuf_write_4bytes(buf, i.first_page);
}

// Unlike the first position this has no group, and the offset within the page stays behind; only
// zql_req_get_data sends that.
void write_cur_pos(msgbuf *buf, const lob_info &i) {
  msgbuf_write_2bytes(buf, i.cur_file);
  msgbuf_write_4bytes(buf, i.cur_page);
}

// A position or new length the request can carry: any with wide lengths,
// else one of 32 bits.
bool fits(udint8 v, const lob_req_caps &caps) { return caps.wide_len || v <= kU32Max; }

// Must come after the last field, as it fixes the message length. ok is the caller's own success
// code: 70000 for the locator builders, 0 for the bfile read.
sdint4 finish(msgbuf *buf, sdint4 ok) {
  msgbuf_set_nlen(buf);
  return msgbuf_status(buf) == 0 ? ok : EC_ZQL_OUT_OF_MEMORY;
}

// Room for the longer form; len tells how many bytes really go out, so with the 8-byte form the
// last four stay zero and unsent.
struct rowid_form {
  udbyte bytes[LOB_ROWID_LEN];
  udint4 len;
};

}  // namespace

extern "C" {

lob_req_caps zql_lob_req_caps(const dhloblctr *loc, sdint4 primary) {
  // A locator not yet filled has server -1 and so falls to entry 0, the primary's, as does any
  // request made with primary set.
  const sdint4 standby = !primary && loc->lctr.server > 0;
  const con_svr_info &s = loc->con->svr_info[standby ? 1 : 0];
  return lob_req_caps{s.login_flag43 ? udbyte(1) : udbyte(0),
                      s.login_flag51 ? udbyte(1) : udbyte(0)};
}

// out needs room for 12 bytes whichever form results.
sdint4 zql_lob_req_rowid(const dhcon *con, const udbyte *rowid, udbyte *out, udint4 *len_out) {
  const con_login_state &g = con->login;
  if (g.protocol_level >= PROTO_LEVEL_ROWID) {
    memcpy(out, rowid, LOB_ROWID_LEN);
    *len_out = LOB_ROWID_LEN;
    return 0;
  }
  // The old form packs the rowid by the bit counts and maxima of this connection's login, so the
  // result is good for this connection only. On failure neither out nor *len_out is set.
  udint8 old = 0;
  if (kxrd_bin_to_old_rowid(static_cast<udint2>(g.rowid_epno_bits),
                            static_cast<sdint4>(g.rowid_real_bits), g.rowid_max_hpno,
                            static_cast<udint2>(g.rowid_max_epno), rowid, &old) < 0)
    return EC_ZQL_ROWID_VERSION_MISMATCH;
  kx_le_put_u64(out, old);
  *len_out = 8;
  return 0;
}

sdint4 zql_req_get_lob_len(dhloblctr *loc, msgbuf *buf, udbyte clob) {
  const lob_info &i = loc->lctr.info;
  const lob_req_caps caps = zql_lob_req_caps(loc, 0);
  rowid_form rid{};
  // The rowid is converted only when it will travel, so a server without row identity never causes
  // a rowid mismatch here.
  if (caps.row_identity) {
    sdint4 rc = zql_lob_req_rowid(loc->con, i.rowid, rid.bytes, &rid.len);
    if (rc < 0) return rc;
  }
  zql_req_begin(buf, nullptr, CMD_GET_LOB_LEN);
  msgbuf_write_1byte(buf, clob);
  msgbuf_write_8bytes(buf, static_cast<udint8>(i.lob_id));
  write_first_pos(buf, i);
  if (caps.row_identity) {
    msgbuf_write_4bytes(buf, i.table_id);
    msgbuf_write_2bytes(buf, i.col_id);
    msgbuf_write(buf, rid.bytes, rid.len);
    // The trailer depends on row identity too: without it the message ends after the first
    // position.
    if (!caps.wide_len) write_trailer(buf);
  }
  return finish(buf, EC_ZQL_SUCCESS);
}

sdint4 zql_req_read_lob(dhloblctr *loc, msgbuf *buf, udint8 offset, udbyte clob) {
  const lob_info &i = loc->lctr.info;
  const lob_req_caps caps = zql_lob_req_caps(loc, 0);
  // Without wide lengths 4,294,967,295 still passes, while 4,294,967,296 is refused: cut to 32
  // bits it would become 0 and read from the start.
  if (!fits(offset, caps)) return EC_ZQL_LOB_TOO_LONG;
  rowid_form rid{};
  if (caps.row_identity) {
    sdint4 rc = zql_lob_req_rowid(loc->con, i.rowid, rid.bytes, &rid.len);
    if (rc < 0) return rc;
  }
  zql_req_begin(buf, nullptr, CMD_GET_LOB_DATA);
  // The bfile read shares this command code, and this byte tells the two bodies apart, so both
  // builders set it explicitly.
  msgbuf_set_field_1byte(buf, RQL_LOB_READ_BFILE, 0);
  msgbuf_write_1byte(buf, clob);
  // Table and column id go out unconditionally here, unlike in the length request; only the rowid
  // below waits for row identity.
  msgbuf_write_4bytes(buf, i.table_id);
  msgbuf_write_2bytes(buf, i.col_id);
  msgbuf_write_8bytes(buf, static_cast<udint8>(i.lob_id));
  write_first_pos(buf, i);
  write_cur_pos(buf, i);
  msgbuf_write_lob_len(buf, static_cast<udint8>(i.lob_len), caps.wide_len);
  msgbuf_write_lob_len(buf, offset, caps.wide_len);
  msgbuf_write_4bytes(buf, clob ? LOB_READ_PIECE_CLOB : LOB_READ_PIECE_BLOB);
  if (caps.row_identity) {
    msgbuf_write(buf, rid.bytes, rid.len);
    if (!caps.wide_len) write_trailer(buf);
  }
  return finish(buf, EC_ZQL_SUCCESS);
}

// The size check adds in 64 bits, so a length near 4 GiB cannot wrap round and pass as a small
// one.
sdint4 zql_req_lob_write(dhloblctr *loc, msgbuf *buf, udbyte first_piece, udbyte last_piece,
                         udint8 offset, const void *data, udint4 length, udbyte clob) {
  const lob_info &i = loc->lctr.info;
  const lob_req_caps caps = zql_lob_req_caps(loc, 1);
  if (!fits(offset, caps)) return EC_ZQL_LOB_TOO_LONG;
  // The fields around the data, their widest form: 1 + 1 + 8 + 8 + 6 + 8 +
  // 4 + 2 + 12 + 8 + 4, and the trailer.
  if (MSG_HEAD_SIZE + 62u + 8u + static_cast<udint8>(length) > ZQL_MSG_MAX_LEN)
    return EC_ZQL_MSG_TOO_LONG;
  rowid_form rid{};
  // Row identity is not consulted for a write: the rowid is always sent, so one that the old form
  // cannot hold always refuses the request.
  sdint4 rc = zql_lob_req_rowid(loc->con, i.rowid, rid.bytes, &rid.len);
  if (rc < 0) return rc;
  zql_req_begin(buf, nullptr, CMD_SET_LOB_DATA);
  msgbuf_write_1byte(buf, clob);
  // A write made in one piece carries both bits, 0x01 | 0x02 = 0x03; a middle piece carries 0.
  msgbuf_write_1byte(buf, static_cast<udbyte>((first_piece ? LOB_WRITE_FIRST_PIECE : 0) |
                                              (last_piece ? LOB_WRITE_LAST_PIECE : 0)));
  msgbuf_write_8bytes(buf, static_cast<udint8>(i.lob_id));
  write_first_pos(buf, i);
  write_cur_pos(buf, i);
  msgbuf_write_lob_len(buf, static_cast<udint8>(i.lob_len), caps.wide_len);
  msgbuf_write_4bytes(buf, i.table_id);
  msgbuf_write_2bytes(buf, i.col_id);
  msgbuf_write(buf, rid.bytes, rid.len);
  msgbuf_write_lob_len(buf, offset, caps.wide_len);
  msgbuf_write_4bytes(buf, length);
  msgbuf_write(buf, data, length);
  // Behind the data, not before it; these are the 8 bytes the size check adds to the 62.
  if (!caps.wide_len) write_trailer(buf);
  return finish(buf, EC_ZQL_SUCCESS);
}

// Sends neither the current position nor the current length, only the value's identity and the
// length it is to have. As with a write, the rowid always travels.
sdint4 zql_req_lob_trunc(dhloblctr *loc, msgbuf *buf, udint8 new_length, udbyte clob) {
  const lob_info &i = loc->lctr.info;
  const lob_req_caps caps = zql_lob_req_caps(loc, 1);
  if (!fits(new_length, caps)) return EC_ZQL_LOB_TOO_LONG;
  rowid_form rid{};
  sdint4 rc = zql_lob_req_rowid(loc->con, i.rowid, rid.bytes, &rid.len);
  if (rc < 0) return rc;
  zql_req_begin(buf, nullptr, CMD_LOB_TRUNCATE);
  msgbuf_write_1byte(buf, clob);
  msgbuf_write_8bytes(buf, static_cast<udint8>(i.lob_id));
  write_first_pos(buf, i);
  msgbuf_write_4bytes(buf, i.table_id);
  msgbuf_write_2bytes(buf, i.col_id);
  msgbuf_write(buf, rid.bytes, rid.len);
  msgbuf_write_lob_len(buf, new_length, caps.wide_len);
  if (!caps.wide_len) write_trailer(buf);
  return finish(buf, EC_ZQL_SUCCESS);
}

sdint4 zql_req_read_bfile(const bfile_name *bfile, msgbuf *buf, udint8 offset, udint4 length,
                          udbyte flag) {
  // The names are bounded by the record (128 and 256 bytes), so their
  // counts always fit.
  const udint2 dir_len = static_cast<udint2>(strnlen(bfile->dir, BFILE_DIR_MAX));
  // strnlen stops at the end of the array, so a name that fills it without a terminating zero is
  // still sent whole and nothing beyond it is read.
  const udint2 file_len = static_cast<udint2>(strnlen(bfile->file, BFILE_FILE_MAX));
  zql_req_begin(buf, nullptr, CMD_GET_LOB_DATA);
  msgbuf_set_field_1byte(buf, RQL_LOB_READ_BFILE, 1);
  msgbuf_write_1byte(buf, flag);
  // Always 8 bytes wide: no capabilities are looked up for a bfile, hence no range check on the
  // offset.
  msgbuf_write_8bytes(buf, offset);
  msgbuf_write_4bytes(buf, length);
  msgbuf_write_2bytes(buf, dir_len);
  msgbuf_write(buf, bfile->dir, dir_len);
  msgbuf_write_2bytes(buf, file_len);
  msgbuf_write(buf, bfile->file, file_len);
  msgbuf_write_4bytes(buf, bfile->open_id);
  return finish(buf, 0);
}

}  // extern "C"

// ---- LOB values of fetched columns -------------------------------------------------

namespace {

// Passes the buffer's status on unchanged, where the two-argument finish turns a failure into the
// out-of-memory code.
sdint4 finish(msgbuf *buf) {
  msgbuf_set_nlen(buf);
  return msgbuf_status(buf);
}

// Takes loose values because both lob_info and lob_req_elem carry a first position.
void write_first_pos(msgbuf *buf, udint2 group, udint2 file, udint4 page) {
  msgbuf_write_2bytes(buf, group);
  msgbuf_write_2bytes(buf, file);
  msgbuf_write_4bytes(buf, page);
}

}  // namespace

extern "C" {

// Begins the message with the statement, where the locator builders pass null, since the value
// belongs to that statement's cursor.
sdint4 zql_req_get_data(msgbuf *buf, const lob_info *info, dhstmt *stmt, udbyte clob,
                        udint4 length) {
  zql_req_begin(buf, stmt, CMD_GET_DATA);
  msgbuf_write_1byte(buf, clob);
  msgbuf_write_4bytes(buf, info->table_id);
  msgbuf_write_2bytes(buf, info->col_id);
  msgbuf_write_8bytes(buf, static_cast<udint8>(info->lob_id));
  write_first_pos(buf, info->first_group, info->first_file, info->first_page);
  msgbuf_write_2bytes(buf, info->cur_file);
  msgbuf_write_4bytes(buf, info->cur_page);
  // The message has 16 bits for the offset, so the low half of the 32-bit field goes out; offsets
  // up to 65,535 are unchanged.
  msgbuf_write_2bytes(buf, static_cast<udint2>(info->cur_offset & 0xFFFFu));
  msgbuf_write_4bytes(buf, length);
  return finish(buf);
}

sdint4 zql_req_get_data_arr(msgbuf *buf, udint4 count, const lob_req_elem *entries, dhstmt *stmt,
                            udint4 size_kb) {
  // Checked before the cast below, which would announce 65,536 entries as 0.
  if (count > 0xFFFFu) return EC_ZQL_MSG_TOO_LONG;
  zql_req_begin(buf, stmt, CMD_GET_DATA_ARR);
  msgbuf_set_field_4bytes(buf, RQL_GET_DATA_ARR_SIZE_KB, size_kb);
  // The count travels in the head, so the body is just the entries back to back.
  msgbuf_set_field_2bytes(buf, RQL_GET_DATA_ARR_COUNT, static_cast<udint2>(count));
  for (udint4 k = 0; k < count; k++) {
    const lob_req_elem &e = entries[k];
    // Each entry takes 1 + 4 + 2 + 8 + 8 = 23 bytes, so 100 entries make a body of 2,300.
    msgbuf_write_1byte(buf, e.clob);
    msgbuf_write_4bytes(buf, e.table_id);
    msgbuf_write_2bytes(buf, e.col_id);
    msgbuf_write_8bytes(buf, static_cast<udint8>(e.lob_id));
    write_first_pos(buf, e.first_group, e.first_file, e.first_page);
  }
  return finish(buf);
}

}  // extern "C"
